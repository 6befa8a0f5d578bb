// The movie player behind the media control stand-in's "play ... wait".
//
// It shows an opened movie's pictures in a window through the Direct3D
// device that presents there (the window's own, or one it makes for the
// play when the window has none), each when its time comes, and plays its
// sound through the DirectSound stand-in (OpenAL Soft). The picture fills
// the part of the destination rectangle that lies in the window's client
// area, keeping its proportions (black bars beside or above it).
//
// Pace. On a desktop the movie runs at its own rate on the platform clock.
// Headless, every pass of the play is one idle pass of the headless backend
// (its frame clock moves by one step, its scripted keys arrive, its frame
// limit counts) and the movie time moves by that step, so a run plays every
// picture the same way on any machine, and a test that draws no frames
// plays a movie at once.
//
// It returns when the movie ends, when the break key goes down (its key
// messages are taken out of the queue, so the program does not see that
// press), or when the program is asked to close (WM_CLOSE or WM_QUIT waits
// in the queue; the message stays there for the program).
//
// With KS_MOVIE_PICTURES=<folder> set, a play also writes, for each whole
// second of the movie's time (0, 1, 2, ...), the first picture it shows at
// or after it into the folder, as <movie's file name without its
// extension>_<second>.bmp (24 bits, at the size shown): what a headless run
// showed, for a person or a test to look at.
#pragma once
#include <string>

#include "platform/mmsystem.h"
#include "platform/movie_reader.h"
#include "platform/win32_window.h"

namespace ks_mci {

struct PlayResult {
    bool broken = false;  // the break key ended it
    bool closed = false;  // the program's close (WM_CLOSE or WM_QUIT waiting) ended it
    long shown = 0;       // pictures presented
    long decoded = 0;     // pictures read (a headless step longer than a picture's time skips some)
    std::string fault;    // damage that ended it early (empty when none)
};

// Plays reader (opened, at its first picture) of `file` into window at dest
// (client coordinates); breakKey 0 sets no break key. After each picture
// shown, the picture hook (platform/mmsystem.h) is called when one is set.
PlayResult PlayMovie(PlatformMovieReader& reader, const std::string& file, HWND window, const RECT& dest, int breakKey);

}  // namespace ks_mci
