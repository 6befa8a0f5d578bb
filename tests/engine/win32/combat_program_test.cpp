// The sample level's fight as the built program plays it: one headless run
// at a fixed 0.05 s a frame, the player driven by the keys of an input
// script, what happened read back from the developer dumps it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "program_copy.h"
#include "support/picture.h"

using namespace ks_program;

namespace {

// An input script: the header, then "<frame> <event>" lines in frame order.
class FightScript {
public:
    // The key held from `frame` for `frames` frames.
    void Hold(long frame, const std::string& key, long frames = 1) {
        m_Events.push_back({frame, "down " + key});
        m_Events.push_back({frame + frames, "up " + key});
    }
    std::string Text(long end) const {
        std::vector<std::pair<long, std::string>> events = m_Events;
        std::stable_sort(events.begin(), events.end(),
                         [](const std::pair<long, std::string>& a, const std::pair<long, std::string>& b) {
                             return a.first < b.first;
                         });
        std::string text = "kestrane input script\nversion 1\nbuild 624\nmission none\n";
        for (const auto& e : events) text += std::to_string(e.first) + " " + e.second + "\n";
        return text + std::to_string(end) + " end\n";
    }

private:
    std::vector<std::pair<long, std::string>> m_Events;
};

}  // namespace

// The sample level (developer start, 0.05 s a frame). f7 switches the
// guards' minds off at frame 5, so guard_crates stands where the map puts
// him, (28, 0, 8) facing 240 degrees, with 80 health and his hunter_rifle.
// The player runs (w and shift) from the spawn by the road through the yard
// past the shotgun lying at (6, 0.05, 21), which it picks up on the way,
// and stops about two metres west of the guard, facing him. The first click
// raises the weapon; the next clicks shoot (eight pellets of 9 a shot, six
// to the clip, 0.8 s between shots). The guard falls at the second shot,
// goes limp as the ten parts and nine joints of the ragdoll, and drops his
// rifle a second later, full, below the drop point (0.75 ahead of where he
// stood, heading 240: (0.866, -0.5), raised by 0.5): it lies on its side on
// the floor at (28.650, 0.024, 7.625). The player then takes the pistol (2),
// shoots once more and reloads (r): the pistol's spare rounds never run out,
// so its clip of 12 is full again. A step to the right and a look down
// frame the body for the screenshot (f12). f9 reports the player, f8 the
// NPCs and what lies to be picked up (dev_dumpnpcs).
TEST(CombatProgram, ThePlayerTakesTheShotgunAndKillsAGuardWhoGoesLimpAndDropsHisRifle) {
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    std::ofstream(game.Dir() / "data" / "dev.cfg", std::ios::app)
        << "bind f7 ai_enable\nbind f8 dev_dumpnpcs\nbind down lookdown\n";

    FightScript script;
    script.Hold(5, "f7");
    // The way to the guard: runs and turns (0.1 rad a frame), 2 frames apart.
    struct Leg {
        std::vector<std::string> keys;
        long frames;
    };
    const std::vector<std::string> running = {"w", "shift"};
    const Leg legs[] = {{running, 48},  {{"right"}, 15}, {running, 66},   {{"left"}, 15}, {running, 46},
                        {{"left"}, 30}, {running, 37},   {{"right"}, 13}, {running, 72},  {{"left"}, 1}};
    long frame = 10;
    for (const Leg& leg : legs) {
        for (const std::string& key : leg.keys) script.Hold(frame, key, leg.frames);
        frame += leg.frames + 2;
    }
    // Each dump: f9 (the player's two lines), then f8 (NPCs, pickups).
    std::vector<long> dumps;
    auto dump = [&](long at) {
        script.Hold(at, "f9");
        script.Hold(at, "f8");
        dumps.push_back(at);
    };
    const long arrived = frame;
    dump(arrived);                        // 0: arrived with the shotgun
    script.Hold(arrived + 2, "mouse1");   // raises the shotgun
    script.Hold(arrived + 22, "mouse1");  // shot 1
    dump(arrived + 32);                   // 1: the guard hurt
    const long killed = arrived + 42;
    script.Hold(killed, "mouse1");  // shot 2
    dump(killed + 5);               // 2: dead and limp, the rifle still his
    dump(killed + 25);              // 3: 1.25 s after: the rifle dropped
    // The pistol: its change takes half a second, in which the hands stay
    // raised, so the next click fires (one pistol shot).
    script.Hold(killed + 27, "2");
    script.Hold(killed + 37, "mouse1");
    dump(killed + 52);  // 4: the clip one short
    script.Hold(killed + 54, "r");
    dump(killed + 84);  // 5: reloaded
    script.Hold(killed + 86, "d", 22);
    script.Hold(killed + 110, "down", 4);
    const long last = killed + 116;
    dump(last);  // 6: the body at rest
    script.Hold(last, "f12");
    const long end = last + 2;

    const fs::path scriptPath = game.Dir() / "fight.ksi";
    std::ofstream(scriptPath) << script.Text(end);
    pid_t run = game.Start({"KS_HEADLESS_STEP=0.05", "KS_HEADLESS_FRAMES=" + std::to_string(end + 10), kViewFrame},
                           "run.err", {"-map", "maps/sample.map", "-frametime", "0.05", "-demo", scriptPath.string()});
    ASSERT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0) << game.Err("run.err");
    const std::string err = game.Err("run.err");
    EXPECT_NE(err.find("headless: run closed: input script ended (" + std::to_string(end - 1) + " frames)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    // Every limp bone is one of the body's own skeleton.
    EXPECT_EQ(err.find("unknown bone id"), std::string::npos) << err;

    const std::vector<std::string> players = LinesStartingWith(err, "player: health ");
    const std::vector<std::string> guards = LinesStartingWith(err, "npc: guard_crates ");
    ASSERT_EQ(players.size(), dumps.size()) << err;
    ASSERT_EQ(guards.size(), dumps.size()) << err;
    // The pickup lines of each dump (between one guard line and the next player line).
    std::vector<std::string> pickups(dumps.size());
    for (size_t i = 0, at = 0; i < dumps.size(); ++i) {
        at = err.find(guards[i], at);
        const size_t next = i + 1 < dumps.size() ? err.find(players[i + 1], at) : err.size();
        pickups[i] = err.substr(at, next - at);
    }

    // 0: the shotgun in hand, full, no longer lying in the yard; the guard
    // standing untouched with his rifle, drawn upright (feet to head).
    PlayerLine p = ReadPlayer(players[0]);
    EXPECT_STREQ(p.weapon, "shotgun") << players[0];
    EXPECT_EQ(p.clip, 6);
    EXPECT_EQ(p.shots, 0);
    EXPECT_EQ(pickups[0].find("pickup: shotgun "), std::string::npos) << pickups[0];
    EXPECT_NE(pickups[0].find("pickup: ammo_box "), std::string::npos) << pickups[0];
    NpcLine g = ReadNpc(guards[0]);
    EXPECT_EQ(g.health, 80.0f);
    EXPECT_EQ(g.dead, 0);
    EXPECT_EQ(g.parts, 0);
    EXPECT_STREQ(g.weapon, "hunter_rifle");
    EXPECT_NEAR(g.trunk[0], 28.0f, 1e-3f);
    EXPECT_NEAR(g.trunk[2], 8.0f, 1e-3f);
    EXPECT_LT(g.drawnLow, 0.2f) << guards[0];
    EXPECT_GT(g.drawnHigh, 1.5f) << guards[0];

    // 1: one shot of eight pellets (the raising click fired none); the
    // guard hurt, alive; the hits are pellets that struck him.
    p = ReadPlayer(players[1]);
    EXPECT_EQ(p.shots, 8) << players[1];
    EXPECT_EQ(p.clip, 5);
    EXPECT_GE(p.hits, 1);
    EXPECT_LE(p.hits, 8);
    const int hitsOfShot1 = p.hits;
    g = ReadNpc(guards[1]);
    EXPECT_LT(g.health, 80.0f) << guards[1];
    EXPECT_GT(g.health, 0.0f) << guards[1];
    EXPECT_EQ(g.dead, 0);

    // 2: the second shot killed him: limp as ten parts and nine joints, the
    // rifle not dropped yet.
    p = ReadPlayer(players[2]);
    EXPECT_EQ(p.shots, 16) << players[2];
    EXPECT_EQ(p.kills, 1);
    EXPECT_GT(p.hits, hitsOfShot1);
    g = ReadNpc(guards[2]);
    EXPECT_EQ(g.dead, 1) << guards[2];
    EXPECT_LE(g.health, 0.0f);
    EXPECT_EQ(g.parts, 10);
    EXPECT_EQ(g.joints, 9);
    EXPECT_STREQ(g.weapon, "hunter_rifle");
    EXPECT_EQ(pickups[2].find("pickup: hunter_rifle "), std::string::npos) << pickups[2];

    // 3: a second after his death the rifle lies on the ground below the drop
    // point, on its side: its origin (the middle of the rifle model's 4.8 cm
    // width) 2.4 cm above the floor.
    g = ReadNpc(guards[3]);
    EXPECT_STREQ(g.weapon, "none") << guards[3];
    float rifle[3] = {};
    const size_t dropped = pickups[3].find("pickup: hunter_rifle origin ");
    ASSERT_NE(dropped, std::string::npos) << pickups[3];
    ASSERT_EQ(std::sscanf(pickups[3].c_str() + dropped, "pickup: hunter_rifle origin %f %f %f", &rifle[0], &rifle[1],
                          &rifle[2]),
              3);
    const float dropPoint[3] = {28.650f, 0.024f, 7.625f};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rifle[k], dropPoint[k], 2e-3f) << pickups[3];

    // 4, 5: the pistol, one round spent, then reloaded to its 12; the
    // statistics count its one shot.
    p = ReadPlayer(players[4]);
    EXPECT_STREQ(p.weapon, "player_pistol") << players[4];
    EXPECT_EQ(p.clip, 11);
    EXPECT_EQ(p.shots, 17);
    p = ReadPlayer(players[5]);
    EXPECT_STREQ(p.weapon, "player_pistol") << players[5];
    EXPECT_EQ(p.clip, 12) << players[5];
    EXPECT_EQ(p.kills, 1);

    // 6: the body at rest on the ground (floor 0), slumped against the
    // barrels beside him: every part's centre within 0.6 above it, near
    // where he stood.
    g = ReadNpc(guards[6]);
    EXPECT_EQ(g.parts, 10) << guards[6];
    EXPECT_GT(g.low, 0.0f) << guards[6];
    EXPECT_LT(g.high, 0.6f) << guards[6];
    EXPECT_LT(std::hypot(g.trunk[0] - 28.0f, g.trunk[2] - 8.0f), 1.5f) << guards[6];
    // Drawn so: the skeleton's bones lie as low (standing, it is 1.65 high).
    EXPECT_GT(g.drawnLow, -0.1f) << guards[6];
    EXPECT_LT(g.drawnHigh, 0.75f) << guards[6];

    // The screenshot of that moment: the frame as drawn (320 x 240), kept
    // as an artifact.
    EXPECT_NE(err.find("screenshot ks0000.bmp written"), std::string::npos) << err;
    unsigned width = 0, height = 0;
    std::vector<uint32_t> argb;
    ASSERT_TRUE(ks_test::ReadBmp24((game.Dir() / "data" / "ks0000.bmp").string(), &width, &height, &argb));
    if (DrewSmallFramesInstead(width, height)) return;
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 240u);
    EXPECT_TRUE(ks_test::WritePng(ks_test::ArtifactPath("combat_program_limp_guard.png"), width, height, argb));
}
