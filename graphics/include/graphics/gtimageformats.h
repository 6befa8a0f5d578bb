// Image file readers and the BMP writer.
//
// The image module reads image files through readers registered by
// extension (gximage.h); these are the readers of BMP, PNG and TIFF files
// and the writer of BMP files. Each reader takes a file name, opens it
// through the file-system manager and returns a new image that owns its
// pixels, or null with an error record of the reader's own module (0x19D
// BMP, 0x10D PNG, 0x19B TIFF). Files are data a player can replace: every
// size in them is checked before it is used, and a reader never leaves a
// file open or an image behind when it fails.
//
// BMP: 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed or RLE8, 12-byte
// and 40-byte (or longer) info headers, bit-field masks for 16 and 32 bits
// (16 bits default to 5-5-5), bottom-up and top-down rows. PNG through
// libpng: grey, grey with alpha, RGB, RGBA and palette images of every bit
// depth (16-bit samples reduced to 8). TIFF through libtiff: 8 bits per
// sample, one sample (grey or palette) or three or four (RGB, RGBA), in
// strips or tiles.
#pragma once
#include "graphics/gximage.h"

enum { gtBMPPLUGINID = 0x19D, gtPNGPLUGINID = 0x10D, gtTIFFPLUGINID = 0x19B };

// Largest width or height the readers accept.
enum { gtIMAGEMAXSIDE = 16384 };
// Most pixels of a picture the readers accept: the largest texture the
// device makes, 4096 x 4096 (64 MB at 32 bits). A larger picture would be
// read whole only to be shrunk to that (8192 x 8192 took 0.69 GB on its way
// to the screen); the game's own pictures are 1024 x 1024 at most.
enum { gtIMAGEMAXSQUARE = 4096, gtIMAGEMAXPIXELS = gtIMAGEMAXSQUARE * gtIMAGEMAXSQUARE };

// The readers' check of a picture's size as its file gives it: true when
// both sides lie in 1 .. gtIMAGEMAXSIDE and the pixels are at most
// gtIMAGEMAXPIXELS. Otherwise the refusal is posted under the reader's id
// with its reason, the size and the limit it breaks (GxErrorPostReason),
// and the result is false. `shown` is the size as the file writes it when
// that differs from width x height (a BMP's negative height), else null.
GxBool GtImageSizeAccepted(int32_t pluginID, int64_t width, int64_t height, const char* shown = nullptr);

GxImage* GtBMPImageRead(const char* fileName);
// Writes an uncompressed BMP (24-bit, or 4/8-bit with the palette); the image, or null on any failure.
GxImage* GtBMPImageSave(GxImage* image, const char* fileName);
GxImage* GtPNGImageRead(const char* fileName);
GxImage* GtTIFFImageRead(const char* fileName);
