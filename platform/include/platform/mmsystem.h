// Multimedia services of the Windows stand-in: the millisecond clock and
// the media control interface's command strings.
//
// mciSendStringA understands the commands a movie player sends: "open
// <file> [alias <name>] [type <t>]", "window <dev> handle <n>", "put <dev>
// destination at <x> <y> <w> <h>", "break <dev> on <key>", "play <dev>
// [wait]", "stop <dev> [hold] [wait]", "status <dev> mode", "close <dev>" and
// "close all". Words are separated by any number of blanks; a device name
// with blanks is quoted. Opening a file that does not exist fails with
// MCIERR_FILE_NOT_FOUND (paths with '\' are also tried with '/'), one that
// is no playable movie (platform/movie_reader.h) with MCIERR_INVALID_FILE;
// either says so in one line, "movie: <file>: <reason>", on standard error
// or to the sink PlatformMciSetMessageSink installs.
// Commands for a device that is not open fail with
// MCIERR_INVALID_DEVICE_NAME. "play" shows the movie in the window given by
// "window" at the "put" rectangle and returns when it ends or the "break"
// key goes down (platform/mci/movie_player.h tells how, on a desktop and
// headless), and says in one line how it ended ("movie: <file>: played to
// its end (<n> of <m> pictures shown)" or "... broken by key <k> after <n>
// pictures shown").
// Every command and its result are logged for inspection (PlatformMciLog).
#pragma once
#include "platform/win32_window.h"

#include <functional>
#include <string>
#include <vector>

typedef DWORD MCIERROR;
typedef UINT MMRESULT;

#define TIMERR_NOERROR 0u

#define MCIERR_BASE 256u
#define MCIERR_INVALID_DEVICE_ID (MCIERR_BASE + 1)
#define MCIERR_UNRECOGNIZED_KEYWORD (MCIERR_BASE + 3)
#define MCIERR_UNRECOGNIZED_COMMAND (MCIERR_BASE + 5)
#define MCIERR_INVALID_DEVICE_NAME (MCIERR_BASE + 7)
#define MCIERR_DEVICE_OPEN (MCIERR_BASE + 9)
#define MCIERR_MISSING_PARAMETER (MCIERR_BASE + 17)
#define MCIERR_FILE_NOT_FOUND (MCIERR_BASE + 19)
#define MCIERR_INVALID_FILE (MCIERR_BASE + 22)
#define MCIERR_BAD_INTEGER (MCIERR_BASE + 14)
#define MCIERR_MISSING_DEVICE_NAME (MCIERR_BASE + 164)

// Milliseconds of the platform clock (wraps after about 49.7 days).
DWORD timeGetTime();

// Runs one command string. The answer (the device id for "open", the mode
// for "status", else empty) is copied into returnString when given.
// 0 on success, an MCIERR_* code otherwise.
MCIERROR mciSendStringA(LPCSTR command, LPSTR returnString, UINT returnLength, HWND callback);

// One logged command.
struct PlatformMciRecord {
    std::string command;
    MCIERROR result;
};
// Every command sent since the last PlatformMciClearLog, in order.
std::vector<PlatformMciRecord> PlatformMciLog();
void PlatformMciClearLog();

// Where the one-line messages about movies go (each without its line end):
// `sink`, or standard error again for null. A program that sends commands by
// the million (a fuzzer) drops them.
void PlatformMciSetMessageSink(void (*sink)(const char* line));

// Test control: called after each picture a play presents, with the
// movie's file, the picture's number among those shown (from 1) and its
// time in the movie (seconds from the first picture), on the playing thread
// (a test presses the break key from it). A play that falls behind its
// clock shows only the latest picture due, so on a busy machine the numbers
// shown by a given time vary; the time does not. A key pressed here is
// taken before the play ends unless this picture is the movie's last.
// An empty function removes it.
using PlatformMoviePictureHook = std::function<void(const std::string& file, long picture, double seconds)>;
void PlatformSetMoviePictureHook(PlatformMoviePictureHook hook);
