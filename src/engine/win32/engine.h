// CEngine: the engine object that owns the life of every engine singleton.
//
// The program entry creates the application, which creates the engine and
// calls, in order: Create (every engine singleton, in a fixed order, each
// stored in its global before its own Create runs), ParseCommandLine (the
// data root and the option text), Init (configuration, launcher, renderer,
// sound, interface, scripts, first screen), then Frame once per pass of the
// main loop while the window is active, and finally Destroy (the reverse of
// creation). A failing step of a singleton is reported with the text of the
// call and start-up or shutdown goes on with the next one.
//
// Each singleton has its place in each of these orders. A game (a map with the game-level singletons
// camera manager, world, command channel, game object and physics) is loaded by StartGame and released by Unload.
//
// Time. Frame measures the time since the previous frame with the timer, lets
// a stall longer than 0.1 s count as 0.01 s, multiplies by the time scale and
// advances the program-wide clocks below. The sums are kept in double so
// that the clocks never stop advancing however long the program runs; the
// published values are floats.
#pragma once
#include <cstdint>
#include <string>

#include "core/isubsystem.h"

class CCvar;

// Seconds of the current frame, scaled.
extern float g_FrameTime;
// Sum of every scaled frame time since start.
extern float g_TotalTime;
// Sum of the scaled frame times of frames no interface screen paused.
extern float g_GameTime;
// Calls of CEngine::Frame, paused ones included.
extern int32_t g_FrameCount;
// 1 until the end of CEngine::Init.
extern int32_t g_bEngineStarting;
// Milliseconds (timeGetTime) when the program entry started.
extern uint32_t g_StartTime;
// The program's exit code: 0, or 1 when the map the run was started for
// ("-map") could not be loaded.
extern int32_t g_ProgramExitCode;

// The game's build number (the start-up report's "build 624"; input
// scripts name the build that made them).
const int32_t kGameBuild = 624;
// The program's name as a person reads it: window title, launcher, messages.
const char* const kProgramName = "Kestrane";

// Sets the clocks and the frame count back to 0.
void ResetEngineClocks();

class IEngine : public ISubsystem {
public:
    // The window became active: resume.
    virtual void Activate() = 0;
    // The window became inactive: clear the input state, pause.
    virtual void Deactivate() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Takes the process's full command line (executable first).
    virtual void ParseCommandLine(const char* text) = 0;
    // Stores the time scale; a negative value becomes 0.
    virtual void SetTimeScale(float scale) = 0;
    virtual float GetTimeScale() = 0;
    // Loads a map with fresh game-level singletons: 0 loaded, non-zero failed.
    virtual int32_t StartGame(const char* mapName) = 0;
    // Releases a loaded game; nothing happens without one.
    virtual void Unload() = 0;
};

class CEngine : public IEngine {
public:
    static const int kMaxStartMap = 255;

    CEngine() = default;
    ~CEngine() override;
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;

    // Creates every engine singleton in the fixed order. Returns 0.
    int32_t Create(void* ignored) override;
    // Configuration, launcher, renderer, scripts, first screen. Returns 0.
    int32_t Init() override;
    // Destroys everything Create and Init made, in reverse. Returns 0.
    int32_t Destroy() override;
    // One engine frame. Returns 0.
    int32_t Frame() override;

    void Activate() override;
    void Deactivate() override;
    void Pause() override { m_Paused = 1; }
    void Resume() override { m_Paused = 0; }
    void ParseCommandLine(const char* text) override;
    void SetTimeScale(float scale) override { m_TimeScale = scale < 0.0f ? 0.0f : scale; }
    float GetTimeScale() override { return m_TimeScale; }
    int32_t StartGame(const char* mapName) override;
    void Unload() override;

    // Copies the token that follows option (letter case ignored) in the kept
    // command line into output (at most size - 1 characters); empty when the
    // option or its value is missing.
    void GetOption(const char* option, char* output, size_t size) const;
    // The value of a count option ("-physcrates", "-crowd"): -1 when the
    // option is absent or its value is not a whole number of 0 or more
    // (Init has said so).
    int32_t GetCountOption(const char* option) const;
    // Stores a map to load at the end of start-up (cut at 255 characters).
    void SetStartMap(const char* mapName);
    const char* GetStartMap() const { return m_StartMap; }
    // The command line after the executable, or null.
    const char* GetCommandLineRest() const { return m_CommandLine; }
    // The data root: the executable's folder plus "/data/".
    const std::string& GetDataRoot() const { return m_DataRoot; }

    int32_t IsPaused() const { return m_Paused; }
    int32_t IsGameLoaded() const { return m_GameLoaded; }
    bool LauncherAccepted() const { return m_LauncherAccepted != 0; }

    // Counters the entity code increments; reported by Unload.
    int32_t m_EntitiesCreated = 0;
    int32_t m_EntitiesDestroyed = 0;
    int32_t m_GesiCreated = 0;
    int32_t m_GesiDestroyed = 0;

private:
    // Runs the launcher dialog; sets m_LauncherAccepted.
    void RunLauncher();
    // Unload; the sound system is restarted unless the program is ending.
    void UnloadGame(bool restartSound);
    // Destroys whichever game-level singletons exist and clears their globals.
    void ReleaseGameSingletons();

    int32_t m_Paused = 0;
    float m_TimeScale = 1.0f;
    int32_t m_GameLoaded = 0;
    char m_StartMap[kMaxStartMap + 1] = {};
    int64_t m_LastTicks = 0;
    // Developer option "-frametime <s>": the seconds every frame after the
    // first counts, whatever the clock says (0: the clock's time).
    double m_FixedFrameTime = 0.0;
    char* m_CommandLine = nullptr;
    CCvar* m_DeveloperVar = nullptr;
    CCvar* m_FullscreenVar = nullptr;
    uint8_t m_LauncherAccepted = 0;
    std::string m_DataRoot;
};

extern CEngine* g_pEngine;
