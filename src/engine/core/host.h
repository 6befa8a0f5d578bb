// The host: what the program around the game offers the folders below it.
//
// What it is for. The game layer (scene, animation, physics, sound, game,
// entities, command channel, AI, missions, interface, editor) runs inside a
// program that owns the window, the main loop, the files and the engine's
// life cycle (win32/). The folders below that program see it only through
// this header: the frame clocks, and three interfaces, each reached through
// a global typed by it. The concrete classes (CEngine, CWinApplication,
// CFileSystem) stay in win32/ and are named only there and by the program's
// own tests.
//
// Who owns what. The application creates the engine; the engine creates the
// file system and every other engine singleton (win32/engine.h gives the
// order). Each global is set before the object's Create runs and cleared
// after its Destroy; between those every call below may be made from the
// main thread. None of them may be called re-entrantly from inside the
// engine's own Create or Destroy.
//
// Time. The engine's Frame measures the time since the previous frame, lets
// a stall longer than 0.1 s count as 0.01 s, multiplies by the time scale and
// advances the clocks below. The sums are kept in double so that the clocks
// never stop advancing however long the program runs; the published values
// are floats. Game code reads time only from these clocks, never from a wall
// clock, so that a recorded input replays exactly.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/isubsystem.h"
#include "platform/wintypes.h"

// ---- the frame clocks ----

// Seconds of the current frame, scaled.
extern float g_FrameTime;
// Sum of every scaled frame time since start.
extern float g_TotalTime;
// Sum of the scaled frame times of frames no interface screen paused.
extern float g_GameTime;
// Calls of the engine's Frame, paused ones included.
extern int32_t g_FrameCount;
// 1 until the end of the engine's Init.
extern int32_t g_bEngineStarting;
// Milliseconds (timeGetTime) when the program entry started.
extern uint32_t g_StartTime;
// The program's exit code (EProgramExit).
extern int32_t g_ProgramExitCode;
// Why a run ended without doing its work, as its exit code says.
enum EProgramExit : int32_t {
    kExitDone = 0,
    kExitStartFailed = 1,         // the -map or -mission the run was started for could not be loaded
    kExitRefusedInput = 2,        // a headless limit or an input script was refused
    kExitInterfaceRefused = 3,    // the interface script lacks a screen the game needs, or no menu can be shown
    kExitAnotherCopyRuns = 4,     // another copy runs (for this user, or in this data folder)
    kExitMissionUndecided = 5,    // an input script ended with its mission neither won nor lost
    kExitDataFolderUnusable = 6,  // the data folder cannot be made, opened or locked against another copy
};

// The game's build number (the start-up report's "build 624"; input
// scripts name the build that made them).
const int32_t kGameBuild = 624;
// The program's name as a person reads it: window title, launcher, messages.
const char* const kProgramName = "Kestrane";

// The largest counts the developer options take; more is cut to these.
const int32_t kMaxDevCrates = 500;
const int32_t kMaxDevCrowd = 16;

// Sets the clocks and the frame count back to 0.
void ResetEngineClocks();

// Notes that a mission (1..10) was won or lost in this run.
void NoteMissionDecided(int32_t mission);
// True when the mission (1..10) was won or lost in this run.
bool MissionWasDecided(int32_t mission);
// Where campaign.sav's progress is kept while a demo plays the campaign
// as it was made (without progress).
extern const char* const kCampaignKeptFile;  // "campaign.sav.kept"

// ---- the engine ----

// What the entity code counts for the report at unload.
enum class EEngineCount : int32_t {
    EntityCreated,
    EntityDestroyed,
    GesiCreated,
    GesiDestroyed,
};

class IEngine : public ISubsystem {
public:
    // The window became active: resume.
    virtual void Activate() = 0;
    // The window became inactive: clear the input state, pause.
    virtual void Deactivate() = 0;
    // Stops the game clock's frames until Resume; the engine frame still runs.
    virtual void Pause() = 0;
    // Lets the frames run again after Pause.
    virtual void Resume() = 0;
    // 1 while paused.
    virtual int32_t IsPaused() const = 0;
    // Takes the process's full command line (executable first).
    virtual void ParseCommandLine(const char* text) = 0;
    // Stores the time scale; a negative value becomes 0.
    virtual void SetTimeScale(float scale) = 0;
    // The stored time scale (1 at start).
    virtual float GetTimeScale() = 0;
    // Loads a map with fresh game-level singletons: 0 loaded, non-zero failed.
    virtual int32_t StartGame(const char* mapName) = 0;
    // Releases a loaded game; nothing happens without one.
    virtual void Unload() = 0;
    // 1 from a successful StartGame until Unload.
    virtual int32_t IsGameLoaded() const = 0;
    // Copies the token that follows option (letter case ignored) in the kept
    // command line into output (at most size - 1 characters); empty when the
    // option or its value is missing.
    virtual void GetOption(const char* option, char* output, size_t size) const = 0;
    // The value of a count option ("-physcrates", "-crowd"): -1 when the
    // option is absent or its value is not a whole number of 0 or more.
    // Callers cut it to kMaxDevCrates or kMaxDevCrowd.
    virtual int32_t GetCountOption(const char* option) const = 0;
    // Stores a map to load at the end of start-up (cut at 255 characters).
    virtual void SetStartMap(const char* mapName) = 0;
    // The stored start map ("" without one); valid until the next SetStartMap.
    virtual const char* GetStartMap() const = 0;
    // Whether the launcher dialog was left with its start button.
    virtual bool LauncherAccepted() const = 0;
    // Adds one to a counter of the unload report.
    virtual void Count(EEngineCount what) = 0;
};

extern IEngine* g_pEngine;

// ---- the application ----

class IApplication : public ISubsystem {
public:
    // The main loop; returns 0 once the quit flag is set.
    virtual int32_t Run() = 0;
    // Sets the quit flag; the main loop ends at its next pass.
    virtual void Quit() = 0;
    // Takes and dispatches every waiting message once. Returns 0. Window
    // procedures run inside it, so callers hold no half-made state.
    virtual int32_t PumpMessages() = 0;
    // Puts text on the clipboard as plain text.
    virtual void CopyToClipboard(const char* text) = 0;
    // Shows the modeless "please wait" dialog (once; a second call does nothing).
    virtual void ShowWaitDialog() = 0;
    // Closes the wait dialog if it is shown.
    virtual void CloseWaitDialog() = 0;
    // Marks the window active (the main loop runs frames).
    virtual void SetActive() = 0;
    // Marks the window inactive (the main loop sleeps).
    virtual void ClearActive() = 0;
    // Gives the keyboard focus to the main window.
    virtual void SetFocus() = 0;
    // 1 once Quit was called.
    virtual int32_t IsQuitting() = 0;
    // 1 while the window is active.
    virtual int32_t IsActive() = 0;
    // Address of the {width, height} pair of the screen.
    virtual const int32_t* GetScreenSize() = 0;
    // Address of the {width, height} pair of the viewport (-1, -1 until known).
    virtual const int32_t* GetViewportSize() = 0;
    // Shows the system cursor.
    virtual void ShowCursor() = 0;
    // Hides the system cursor.
    virtual void HideCursor() = 0;
    // Takes the viewport size from the video mode `r_mode`.
    virtual void UpdateViewportSize() = 0;
    // The main window, the owner of the tools' dialogs (null before Create).
    virtual HWND GetMainWindow() const = 0;
};

extern IApplication* g_pApplication;

// The mouse cursor of a tool window (the editors' dialogs): shown however
// often the game had hidden it, so that the dialog can be clicked; returns
// the shows that took, which HideToolCursor takes back.
int32_t ShowToolCursor();
void HideToolCursor(int32_t shows);

// Longest intro-movie path kept (longer paths are refused).
const int kMaxIntroVideoPath = 259;
// Appends a movie to the intro queue; 0, or 1 when the path is too long.
int32_t QueueIntroVideo(const char* path);
// Plays the queued movies in order and empties the queue.
void PlayIntroVideos();
// Movies waiting in the intro queue.
int32_t IntroVideoCount();

// ---- the file system ----

// One record type for open files, cache entries and pack-directory entries.
struct TFsHandle {
    char* name;         // malloc'd copy (for pack files the entry's name)
    void* data;         // disk file: the FILE; pack file or cache entry: the bytes
    int32_t size;       // uncompressed size (pack files, cache and directory)
    int32_t pack;       // 1 for a file opened from the pack, 0 for a disk file
    int32_t position;   // read position inside a pack file
    int32_t hash;       // PackNameHash of the name (cache and directory)
    int32_t* useCount;  // cache entry's counter of open files using its bytes
};

// Every file the game reads or writes: the data directory on disk and the
// pack beside it, chosen by the name alone (win32/filesystem.h gives the
// rules). Results follow the game's rule: 0 success, 1 failure; failures
// are reported through ReportMessage.
class IFileSystem : public ISubsystem {
public:
    // Copies the base path (1 when longer than 255 characters; unchanged).
    virtual int32_t SetBasePath(const char* path) = 0;
    // The data directory as set ("" before SetBasePath).
    virtual const char* GetBasePath() const = 0;
    // Opens a file with an fopen mode; null when it cannot be opened or
    // leaves the data directory (said).
    virtual TFsHandle* Open(const char* name, const char* mode) = 0;
    // Closes a file; null is ignored.
    virtual void Close(TFsHandle* handle) = 0;
    // 1 when the name exists in its store, else 0.
    virtual int32_t Exists(const char* name) = 0;
    // Reads up to n bytes; returns the bytes read.
    virtual size_t Read(void* buffer, size_t n, TFsHandle* handle) = 0;
    // Writes n bytes to a disk file; returns the bytes written (0 for pack
    // files and null handles).
    virtual size_t Write(const void* buffer, size_t n, TFsHandle* handle) = 0;
    // Frees every cached pack entry that no open file uses.
    virtual void ReleaseUnusedCache() = 0;
    // Size in bytes (low 32 bits for disk files).
    virtual int32_t GetSize(TFsHandle* handle) = 0;
    // Moves the position (origin 0 start, 1 current, 2 end); 0 success, 1
    // failure. A pack file's position must stay within 0..size.
    virtual int32_t Seek(TFsHandle* handle, int32_t offset, int32_t origin) = 0;
    // The position as a 64-bit value.
    virtual int64_t GetPos(TFsHandle* handle) = 0;
    // The position as a 32-bit value.
    virtual int32_t Tell(TFsHandle* handle) = 0;
    // Creates every directory of a path; 0, or 1 when the path holds no
    // slash or a directory cannot be made.
    virtual int32_t MakeDirs(const char* path) = 0;
    // Makes this file system the graphics library's default one. 0, or 1 on
    // failure. Called once the graphics engine has started.
    virtual int32_t RW_Attach() = 0;
    // Takes it back from the graphics library and closes the pack. Returns 0.
    virtual int32_t RW_Detach() = 0;
    // What is wrong with the data pack in the folder, as first said (missing,
    // not a readable pack, a damaged directory or entry); empty when nothing
    // is. A folder whose files are all on disk has no pack: that is said
    // too, and matters only where a file needed is not on disk either.
    virtual const char* GetPackProblem() const { return ""; }
};

extern IFileSystem* g_pFileSystem;
