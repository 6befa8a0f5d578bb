// A game with a level AI on a small collision world: brains read from text,
// NPCs and a player spawned from definition text, a manual clock for the
// AI budget, and frames of 0.02 s. The level has started when a test
// begins.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../game/game_fixture.h"
#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_brain.h"
#include "core/ai/senses/ai_senses.h"
#include "core/parser/parser.h"
#include "core/util/utils.h"
#include "support/sample_data.h"

namespace ks_test {

// The AI's measure clock in tests: advances by a step at every reading.
struct AIManualClock {
    static double& Now() {
        static double now = 0.0;
        return now;
    }
    static double& Step() {
        static double step = 0.0;
        return step;
    }
    static double Read() {
        const double t = Now();
        Now() += Step();
        return t;
    }
};

// Records the events a brain raises.
class AIEventLog : public IAI_EventSink {
public:
    void Event(const char* name) override { events.emplace_back(name); }
    void Update(float) override {}
    int Count(const std::string& name) const {
        int n = 0;
        for (const std::string& e : events) n += e == name;
        return n;
    }
    std::vector<std::string> events;
};

class AITest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        if (HasFatalFailure()) return;
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        g_pAI = new CAI_Main;
        g_pAI->Reset();
        // A level that has started: its brains think from the first frame
        // (a loaded level's AI, LoadSampleLevelWithItsAI, starts as the
        // game's does, on its third frame).
        g_pAI->m_FrameCounter = CAI_Main::kStartFrame + 1;
        AIManualClock::Now() = 0.0;
        AIManualClock::Step() = 0.0;
        AI_SetMeasureClock(&AIManualClock::Read);
        AI_ResetBudget();
        // Brains draw from the program's generator: every test starts it afresh.
        SetRandomState(1);
    }
    void TearDown() override {
        GameTest::TearDown();
        if (g_pAI) {
            g_pAI->Destroy();
            delete g_pAI;
            g_pAI = nullptr;
        }
        AI_SetMeasureClock(nullptr);
        AI_ResetBudget();
    }

    // The sample level with its own AI (the map's col_data makes it from the
    // sample brains in place of the fixture's); the load's messages in out.
    void LoadSampleLevelWithItsAI(std::string* out) {
        g_pAI->Destroy();
        delete g_pAI;
        g_pAI = nullptr;
        testing::internal::CaptureStderr();
        const int32_t loaded = LoadMapFile("maps/sample.map", g_pGame);
        *out = testing::internal::GetCapturedStderr();
        ASSERT_EQ(loaded, 0) << *out;
        ASSERT_NE(g_pAI, nullptr);
    }

    // Reads brain definitions from text; the messages it reported.
    static std::string Brains(const std::string& text, int32_t* result = nullptr) {
        CParser parser;
        parser.LoadFromMemory(text.c_str());
        testing::internal::CaptureStderr();
        const int32_t r = g_pAI->ParseBrains(&parser);
        if (result) *result = r;
        return testing::internal::GetCapturedStderr();
    }

    // Reads the shipped brains (scripts/ai/brains.c), which say no ERROR.
    static void ShippedBrains() {
        testing::internal::CaptureStderr();
        g_pAI->ReadBrainsFile("scripts/ai/brains.c");
        const std::string out = testing::internal::GetCapturedStderr();
        ASSERT_EQ(out.find("ERROR"), std::string::npos) << out;
    }

    // A floor over [-30, 30]^2 at y 0 in both collision worlds, and walls
    // given as boxes' fronts: quads facing -z at z (from x0 to x1, 3 high).
    void Ground(const std::vector<std::vector<GxV3d>>& walls = {}) {
        std::vector<std::vector<GxV3d>> quads = {FloorQuad(-30, -30, 30, 30, 0)};
        for (const auto& w : walls) quads.push_back(w);
        UseWorld(quads, g_pColDet);
        UseWorld(quads, g_pColDetShot);
    }
    // A wall facing -z at z (both sides, so it blocks either way).
    static std::vector<std::vector<GxV3d>> WallAcross(float x0, float x1, float z) {
        return {{{x0, 0, z}, {x0, 3, z}, {x1, 3, z}, {x1, 0, z}}, {{x1, 0, z}, {x1, 3, z}, {x0, 3, z}, {x0, 0, z}}};
    }

    // An NPC with the brain type, at x z facing yaw degrees, holding a rifle
    // (clip as given) unless clip < 0.
    static CENPC* Npc(const std::string& name, const std::string& brain, float x, float z, float yaw, int clip = 30) {
        std::string text = "npc { name " + name + " origin { " + std::to_string(x) + " 0 " + std::to_string(z) +
                           " } angles { " + std::to_string(yaw) + " 0 0 } ai.braintype " + brain;
        if (clip >= 0)
            text += " entity weapon { name " + name + "_rifle itm.id 1 itm.slot 1 itm.clipsize " +
                    std::to_string(clip) + " hook.bone -1 }";
        text += " }";
        CEBase* e = Spawn(text);
        return e ? static_cast<CENPC*>(e) : nullptr;
    }
    static CEBase* Player(float x, float z, float yaw = 0) {
        return Spawn("player { name hero origin { " + std::to_string(x) + " 0 " + std::to_string(z) + " } angles { " +
                     std::to_string(yaw) + " 0 0 } }");
    }
    static CAI_Brain2* BrainOf(CENPC* npc) { return npc ? static_cast<CAI_Brain2*>(npc->GetBrain()) : nullptr; }

    // Runs the game for that many seconds of frames.
    static void Run(float seconds) {
        const int frames = static_cast<int>(seconds / g_FrameTime + 0.5f);
        for (int i = 0; i < frames; ++i) RunFrame();
    }
};

}  // namespace ks_test
