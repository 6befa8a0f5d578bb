// A mission runtime over a stand-in game: characters are plain records the
// test fills in (name, health, dead, regions touched, brain), and every call
// the runtime makes on the game or the AI is written to a log the tests read.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/cms/cmstrigger.h"
#include "core/cms/gameenv.h"
#include "core/cms/missionai.h"
#include "core/cms/missionscript.h"
#include "core/parser/parser.h"
#include "core/sys/camera/cameramodes.h"
#include "../parser/test_fs.h"
#include "win32/engine.h"

namespace cms_test {

// One character (or any entity) of the stand-in game.
struct FakeEntity {
    // Key for Find, which returns the first record with this name, so a second record added under
    // the same name can't be reached by name.
    std::string name;
    float health = 100.0f;
    float maxHealth = 100.0f;
    // Independent of health: SetHealth to 0 doesn't raise it, so a test that wants a corpse sets
    // it by hand.
    bool dead = false;
    bool active = false;
    // Written by ShowHealthBar without a log line, so a test reads the field itself. Script flags
    // and the fire throttle work the same way.
    bool healthBar = false;
    bool hasBrain = true;
    bool character = true;
    int32_t flags = 0;
    std::vector<uint16_t> regions;
    // Brain state.
    std::string state;
    // Tells "no state yet" from a state with an empty name: GetStateName returns null until
    // SwitchState, or the test, sets this.
    bool hasState = false;
    CEBase* target = nullptr;
    float throttle = 0.5f;
    // Condition number to value; a number that isn't in the map reads as 0.
    std::map<int32_t, int32_t> conditions;
};

// The runtime gets the record's address as an opaque CEBase handle, and the fakes turn it back
// with AsFake. So AsFake must be given nothing but pointers that came from AsEntity, and no code
// may read a handle's members as those of a real CEBase.
inline CEBase* AsEntity(FakeEntity* e) { return reinterpret_cast<CEBase*>(e); }
inline FakeEntity* AsFake(CEBase* e) { return reinterpret_cast<FakeEntity*>(e); }
// Accepts null, so a call without an entity still gives a readable log line, such as "Target bob
// (none)" when a target is cleared.
inline std::string NameOf(CEBase* e) { return e ? AsFake(e)->name : std::string("(none)"); }

class FakeGame : public CGameEnv {
public:
    // Held by unique_ptr so that the addresses handed out as handles stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<FakeEntity>> entities;
    // Points at a record in entities and doesn't own it. While it is null, GetPlayer returns null.
    FakeEntity* player = nullptr;
    // One list for both sides, since FakeAI logs here too: the order of the lines is the order of
    // the calls across game and AI.
    std::vector<std::string> log;
    int32_t loadMapResult = 0;

    FakeEntity* Add(const std::string& name) {
        entities.push_back(std::make_unique<FakeEntity>());
        entities.back()->name = name;
        return entities.back().get();
    }
    FakeEntity* Find(const std::string& name) {
        for (auto& e : entities)
            if (e->name == name) return e.get();
        return nullptr;
    }
    // The log lines that begin with prefix.
    std::vector<std::string> Calls(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& s : log)
            if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
        return out;
    }
    void Log(const std::string& s) { log.push_back(s); }
    // %g drops trailing zeros, so {1, 2.5, 0} gives "1 2.5 0". Single floats in the log go through
    // std::to_string instead and carry six decimals: damage of 12.5 reads "12.500000". An expected
    // line must follow the form of the call it checks.
    static std::string Vec(const float v[3]) {
        char b[96];
        snprintf(b, sizeof b, "%g %g %g", static_cast<double>(v[0]), static_cast<double>(v[1]),
                 static_cast<double>(v[2]));
        return b;
    }

    int32_t LoadMap(const char* map) override {
        Log(std::string("LoadMap ") + (map ? map : ""));
        return loadMapResult;
    }
    void PrecacheEntitys(const char* file) override { Log(std::string("Precache ") + (file ? file : "")); }
    void PlaceEntity(CEBase* e, const float p[3], const float a[3]) override {
        Log("Place " + NameOf(e) + " " + Vec(p) + " / " + Vec(a));
    }
    void RemoveEntity(CEBase* e) override { Log("Remove " + NameOf(e)); }
    void NpcDamage(CEBase* e, float amount) override { Log("Damage " + NameOf(e) + " " + std::to_string(amount)); }
    void PlayScriptedAnim(CEBase* e, int32_t id, int32_t p) override {
        Log("Anim " + NameOf(e) + " " + std::to_string(id) + " " + std::to_string(p));
    }
    void StopScriptedAnim(CEBase* e) override { Log("StopAnim " + NameOf(e)); }
    void PlaySound(CEBase* e, int32_t slot) override { Log("Sound " + NameOf(e) + " " + std::to_string(slot)); }
    void ShowVictory() override { Log("Victory"); }
    void ShowDefeat() override { Log("Defeat"); }
    void ShowMissionSelect() override { Log("MissionSelect"); }

    CEBase* FindEntityByName(const char* name) override {
        FakeEntity* e = name ? Find(name) : nullptr;
        return e ? AsEntity(e) : nullptr;
    }
    // Looks at the first record of that name alone: if that one isn't a character the answer is
    // null, though FindEntityByName would still return it.
    CEBase* FindCharacterByName(const char* name) override {
        FakeEntity* e = name ? Find(name) : nullptr;
        return e && e->character ? AsEntity(e) : nullptr;
    }
    CEBase* GetPlayer() override { return player ? AsEntity(player) : nullptr; }
    // The pointer goes into the record's own string, so it holds only until the name is changed or
    // the record is destroyed.
    const char* GetEntityName(CEBase* e) override { return AsFake(e)->name.c_str(); }
    void SetEntityActive(CEBase* e, bool on) override {
        AsFake(e)->active = on;
        Log("Active " + NameOf(e) + " " + (on ? "1" : "0"));
    }
    int32_t IsCharacterDead(CEBase* e) override { return AsFake(e)->dead ? 1 : 0; }
    float GetHealth(CEBase* e) override { return AsFake(e)->health; }
    float GetMaxHealth(CEBase* e) override { return AsFake(e)->maxHealth; }
    void SetHealth(CEBase* e, float h) override {
        AsFake(e)->health = h;
        Log("Health " + NameOf(e) + " " + std::to_string(h));
    }
    void ShowHealthBar(CEBase* e, bool show) override { AsFake(e)->healthBar = show; }
    void ResetCharacterDriver(CEBase* e) override { Log("Driver " + NameOf(e)); }
    // Returns how many ids were written, not how many regions are touched: regions {3, 4, 5} with
    // a capacity of 2 write 3 and 4 and return 2.
    int32_t GetTouchedRegions(CEBase* e, uint16_t* ids, int32_t capacity) override {
        int32_t n = 0;
        for (uint16_t r : AsFake(e)->regions)
            if (n < capacity) ids[n++] = r;
        return n;
    }
    int32_t GetScriptFlags(CEBase* e) override { return AsFake(e)->flags; }
    void SetScriptFlags(CEBase* e, int32_t f) override { AsFake(e)->flags = f; }
    void PlayerSelectWeapon(int32_t slot) override { Log("SelectWeapon " + std::to_string(slot)); }
    void SetSoundVolume(CEBase* e, float v) override { Log("Volume " + NameOf(e) + " " + std::to_string(v)); }
    void PlayStream(CEBase* e) override { Log("Stream " + NameOf(e)); }
    void ApplyMusicVolume() override { Log("ApplyMusic"); }
    void ResetGame(int32_t kind) override { Log("ResetGame " + std::to_string(kind)); }
    void PrepareMapLoad() override { Log("PrepareMapLoad"); }
    void PlayMovie(const char* file) override { Log(std::string("Movie ") + (file ? file : "")); }
    void SetHudPortrait(const char* t) override { Log(std::string("Portrait ") + (t ? t : "")); }
    void ResetHud() override { Log("ResetHud"); }
    void HideMissionPicture() override { Log("HidePicture"); }
    void EnableProgressBar(bool on, int32_t lo, int32_t hi) override {
        // std::to_string takes the bool as an int, so switching on with the range 0 to 10 reads
        // "ProgressEnable 1 0 10".
        Log("ProgressEnable " + std::to_string(on) + " " + std::to_string(lo) + " " + std::to_string(hi));
    }
    void SetProgress(float f) override { Log("Progress " + std::to_string(f)); }
    void ShowProgressBar(bool on) override { Log("ProgressShow " + std::to_string(on)); }
};

// The AI's side: brains are the fake entities' fields; orders are logged.
class FakeAI : public IMissionAI {
public:
    // Keeps the pointer without owning it; the game must outlive this object.
    explicit FakeAI(FakeGame* game) : m_Game(game) {}
    bool present = true;
    bool squads = false;

    bool IsPresent() const override { return present; }
    bool HasBrain(CEBase* e) override { return e && AsFake(e)->hasBrain; }
    int32_t GetCondition(CEBase* e, int32_t c) override {
        auto& m = AsFake(e)->conditions;
        // Asks count first because operator[] would insert the number with value 0 just for being
        // asked about.
        return m.count(c) ? m[c] : 0;
    }
    void SwitchState(CEBase* e, const char* s) override {
        // A null name is stored as an empty one, yet hasState is set, so GetStateName then answers
        // "" and no longer null.
        AsFake(e)->state = s ? s : "";
        AsFake(e)->hasState = true;
        Log("Switch " + NameOf(e) + " " + (s ? s : ""));
    }
    const char* GetStateName(CEBase* e) override { return AsFake(e)->hasState ? AsFake(e)->state.c_str() : nullptr; }
    CEBase* GetTarget(CEBase* e) override { return AsFake(e)->target; }
    void SetTarget(CEBase* e, CEBase* t) override {
        AsFake(e)->target = t;
        Log("Target " + NameOf(e) + " " + NameOf(t));
    }
    void SetEnemy(CEBase* e, CEBase* t) override { Log("Enemy " + NameOf(e) + " " + NameOf(t)); }
    void SetHint(CEBase* e, const char* h) override { Log("Hint " + NameOf(e) + " " + (h ? h : "")); }
    void SetGait(CEBase* e, int32_t g) override { Log("Gait " + NameOf(e) + " " + std::to_string(g)); }
    void SetNearDistance(CEBase* e, float d) override { Log("Near " + NameOf(e) + " " + std::to_string(d)); }
    void SetGoalPos(CEBase* e, const float p[3]) override { Log("Goal " + NameOf(e) + " " + FakeGame::Vec(p)); }
    void ForceSchedule(CEBase* e, int32_t s) override { Log("Schedule " + NameOf(e) + " " + std::to_string(s)); }
    void StopNavigation(CEBase* e) override { Log("StopNav " + NameOf(e)); }
    void SetEnabled(CEBase* e, bool on) override { Log("AI " + NameOf(e) + " " + (on ? "on" : "off")); }
    void SetTauntSound(CEBase* e, int32_t s) override { Log("Taunt " + NameOf(e) + " " + std::to_string(s)); }
    float GetFireThrottle(CEBase* e) override { return AsFake(e)->throttle; }
    void SetFireThrottle(CEBase* e, float t) override { AsFake(e)->throttle = t; }
    void ResetFacing(CEBase* e) override { Log("Facing " + NameOf(e)); }
    void Event(CEBase* e, const char* ev, int32_t v) override {
        Log("Event " + NameOf(e) + " " + (ev ? ev : "") + " " + std::to_string(v));
    }
    void BroadcastEvent(const char* ev) override { Log(std::string("Broadcast ") + (ev ? ev : "")); }
    bool HasSquadManager() override { return squads; }
    void ClearSquads() override { Log("ClearSquads"); }
    // n is joined to a string directly, so it must not be null; the same holds for squad in
    // AddSquadMember.
    void AddSquad(const char* n) override { Log(std::string("Squad ") + n); }
    void AddSquadMember(const char* squad, CEBase* e) override {
        Log(std::string("SquadMember ") + squad + " " + NameOf(e));
    }

private:
    void Log(const std::string& s) { m_Game->Log(s); }
    FakeGame* m_Game;
};

// A mission runtime with the stand-ins installed, the console variables and
// a fresh data folder; the clocks start at 0.
class CmsTest : public ::testing::Test {
protected:
    ks_test::ScopedDataRoot data;
    // Declared before ai, which keeps a pointer to it: members are destroyed in reverse order, so
    // the game outlives the AI.
    FakeGame game;
    FakeAI ai{&game};
    CMissionScript ms;
    // The global manager found at SetUp, put back by TearDown so that other tests in the same
    // process get it unchanged.
    CCmdManager* savedManager = nullptr;
    CCmdManager manager;

    void SetUp() override {
        savedManager = g_pCmdManager;
        manager.Create(nullptr);
        cvars_init(&manager);
        g_pCmdManager = &manager;
        SetGameEnvOverride(&game);
        SetMissionAI(&ai);
        ms.Create(nullptr);
        g_GameTime = 0.0f;
        g_TotalTime = 0.0f;
        // A fixed starting state makes the draws of this generator repeat from run to run.
        SetRandomState(1);
    }
    void TearDown() override {
        ms.Destroy();
        SetMissionAI(nullptr);
        SetGameEnvOverride(nullptr);
        g_pCmdManager = savedManager;
        manager.Destroy();
        g_GameTime = 0.0f;
        g_TotalTime = 0.0f;
        // A view-level change asks the camera for a mode; with no modes read
        // it waits for the next test's InitCameraModes.
        ForgetCameraModes();
    }

    // Parses a script text into ms (after clearing it); what was reported.
    std::string Parse(const std::string& text, int32_t* result = nullptr) {
        // Lets one test call Parse many times, as the table tests do: each text starts without the
        // triggers and people of the one before.
        ms.ClearScript();
        CParser parser;
        parser.LoadFromMemory(text.c_str());
        // GoogleTest allows one stderr capture at a time, so a test must not hold its own open
        // while it calls Parse or Frame.
        testing::internal::CaptureStderr();
        const int32_t r = ms.ParseMissionText(&parser, "test.cms");
        if (result) *result = r;
        return testing::internal::GetCapturedStderr();
    }
    // Runs one frame, with the game clock advanced first; what was reported.
    std::string Frame(float seconds = 0.1f) {
        // The clocks move before the frame runs, so the first Frame() of a test sees 0.1 s and not
        // 0; Frame(0) runs a frame with no time passing.
        g_GameTime += seconds;
        g_TotalTime += seconds;
        testing::internal::CaptureStderr();
        ms.Frame();
        return testing::internal::GetCapturedStderr();
    }
    // The script's mission runs, as after the AI started it.
    void Run() { ms.SetMissionRunning(true); }
    CmsTrigger* Trigger(const char* name) { return ms.FindTrigger(name); }
    // Binds script NPC `name` to a fake entity of the same name (made if needed).
    FakeEntity* Spawn(const std::string& name) {
        FakeEntity* e = game.Find(name) ? game.Find(name) : game.Add(name);
        const int32_t i = ms.GetNpcIndex(name.c_str());
        EXPECT_GT(i, 0) << name;
        // EXPECT_GT reports a failure without stopping the test, so the index is checked again
        // before use. An unknown name gives -1 and _player is 0; neither is bound here.
        if (i > 0) ms.Npcs()[i]->Bind(AsEntity(e));
        return e;
    }
};

}  // namespace cms_test
