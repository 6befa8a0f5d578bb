// The TIFF reader's platform layer: the open over the file-system manager and
// the procedures handed to libtiff for file access and memory.
#pragma once

#include <tiffio.h>

// Opens a TIFF through the file-system manager (named apart from libtiff's
// own open); null, with a file-open error posted, when the file cannot be opened.
TIFF* GtTIFFOpen(const char* name, const char* mode);
// File access of an open TIFF: GtFileRead / GtFileWrite of n one-byte items,
// seek (-1 on failure) and close (always 1).
tmsize_t GtTIFFReadProc(thandle_t h, void* buffer, tmsize_t n);
tmsize_t GtTIFFWriteProc(thandle_t h, void* buffer, tmsize_t n);
toff_t GtTIFFSeekProc(thandle_t h, toff_t offset, int origin);
int GtTIFFCloseProc(thandle_t h);
// Memory of the reader's own buffers, through the library's allocator.
void* GtTIFFMemAlloc(tmsize_t n);
void* GtTIFFMemRealloc(void* p, tmsize_t n);
void GtTIFFMemFree(void* p);
void GtTIFFMemSet(void* p, int v, tmsize_t n);
void GtTIFFMemCopy(void* d, const void* s, tmsize_t n);
// The difference of the first differing unsigned byte pair; 0 when all n are equal.
int GtTIFFMemCompare(const void* a, const void* b, tmsize_t n);
