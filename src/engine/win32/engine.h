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
// The frame clocks and the interface the game sees are in core/host.h.
#pragma once
#include <cstdint>
#include <string>

#include "core/host.h"

class CCvar;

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
    int32_t IsPaused() const override { return m_Paused; }
    void ParseCommandLine(const char* text) override;
    void SetTimeScale(float scale) override { m_TimeScale = scale < 0.0f ? 0.0f : scale; }
    float GetTimeScale() override { return m_TimeScale; }
    int32_t StartGame(const char* mapName) override;
    void Unload() override;

    void GetOption(const char* option, char* output, size_t size) const override;
    // (An invalid count option was said by Init.)
    int32_t GetCountOption(const char* option) const override;
    void SetStartMap(const char* mapName) override;
    const char* GetStartMap() const override { return m_StartMap; }
    // The command line after the executable, or null.
    const char* GetCommandLineRest() const { return m_CommandLine; }
    // The data root: the executable's folder plus "/data/".
    const std::string& GetDataRoot() const { return m_DataRoot; }
    // The executable's folder, ending in '/' ("" before ParseCommandLine).
    const std::string& GetProgramFolder() const { return m_ProgramFolder; }

    int32_t IsGameLoaded() const override { return m_GameLoaded; }
    bool LauncherAccepted() const override { return m_LauncherAccepted != 0; }
    void Count(EEngineCount what) override;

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
    // An input script played from the main menu plays the campaign it was
    // made on: the one its "campaign" line names (a recording's), or one
    // without progress (a script that names its mission and no campaign, as
    // the shipped demos). campaign.sav's progress is kept aside for the run
    // (and one kept by an earlier run that did not end is put back first).
    // False when the script's campaign is none the game saves (said; the
    // run ends).
    bool KeepProgressAsideForDemo();
    // Puts back the progress KeepProgressAsideForDemo kept aside.
    void PutProgressBack();
    // A script that plays applies the settings its header names (the
    // player's configuration is held for the exit's write); a recording is
    // told the settings it starts with. False when a settings line cannot
    // be applied (said with its line; the run ends).
    bool ApplyScriptSettings();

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
    std::string m_ProgramFolder;
    bool m_ProgressKeptAside = false;
};
