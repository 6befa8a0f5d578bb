// The AI as the built program runs it: a developer start of the sample level,
// headless, small frames at a fixed 0.05 s a frame, the player driven by the
// keys of an input script, the people's places read from the dump commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "program_copy.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

// The lines of `text` that start with `prefix`, in order.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

struct Place {
    float x = 0, y = 0, z = 0;
};

// The standing points of the named NPC in the run's dev_dumpnpcs lines, in
// order.
std::vector<Place> NpcPlaces(const std::string& err, const std::string& name) {
    std::vector<Place> places;
    for (const std::string& line : LinesStartingWith(err, "npc: " + name + " ")) {
        Place p;
        const size_t at = line.find(" trunk ");
        if (at != std::string::npos && std::sscanf(line.c_str() + at, " trunk %f %f %f", &p.x, &p.y, &p.z) == 3)
            places.push_back(p);
    }
    return places;
}

// The player's ground points in the run's dev_dumpplayer lines, in order.
std::vector<Place> PlayerPlaces(const std::string& err) {
    std::vector<Place> places;
    for (const std::string& line : LinesStartingWith(err, "player: origin ")) {
        Place p;
        if (std::sscanf(line.c_str(), "player: origin %f %f %f", &p.x, &p.y, &p.z) == 3) places.push_back(p);
    }
    return places;
}

// Replaces the first `from` in `text` (which must hold it) by `to`.
void ReplaceOnce(std::string* text, const std::string& from, const std::string& to) {
    const size_t at = text->find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text->replace(at, from.size(), to);
}

float Flat(const Place& a, const Place& b) { return std::hypot(a.x - b.x, a.z - b.z); }

}  // namespace

// The hunter (guard_crates, brain "hunter") waits north of the low barrier
// inside the gate (0.85 high, x 20.5 to 23, z 7.2 to 7.8), facing south; the
// player starts south of the barrier in its sight, facing south, and runs
// out through the gate (x 21 to 26 in the south wall at z 0), then west along
// the road behind the wall and stops there. The hunter runs after him to
// where it last saw him and on: round the barrier and out through the gate,
// where the straight way from its post to the player runs into the barrier
// and the wall. The dock's guard is left out of this copy of the map.
// f10 reports the NPCs every 4 frames (0.2 s), f9 the player at the end.
TEST(AIProgram, TheHunterRunsRoundTheBarrierAndOutOfTheGateAfterThePlayer) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    std::ofstream(game.Dir() / "data" / "default.cfg", std::ios::trunc)
        << "com_developer 1\nbind w forward\nbind a moveleft\nbind shift mod_run\nbind f10 dev_dumpnpcs\n";

    const fs::path mapPath = game.Dir() / "data" / "maps" / "sample.map";
    std::string map = ReadFile(mapPath);
    // The player: south of the barrier, facing south, tough enough for the
    // hunter's shots.
    ReplaceOnce(
        &map, "origin      { 24 0 -5 }\n    angles      { 0 0 0 }\n    race        human\n    health      100\n",
        "origin      { 23.5 0 3.5 }\n    angles      { 180 0 0 }\n    race        human\n    health      100000\n");
    // The hunter: north of the barrier, facing south.
    ReplaceOnce(&map, "origin      { 28 0 8 }\n    angles      { 240 0 0 }",
                "origin      { 21.7 0 9.5 }\n    angles      { 180 0 0 }");
    // No dock guard.
    const size_t dock = map.find("entity npc\n{\n    name        guard_dock");
    ASSERT_NE(dock, std::string::npos);
    const size_t next = map.find("entity npc\n", dock + 1);
    ASSERT_NE(next, std::string::npos);
    map.erase(dock, next - dock);
    std::ofstream(mapPath, std::ios::trunc) << map;

    // Stand 0.5 s in the hunter's sight, run south 1.5 s (w, shift) out of
    // the gate, then 3 s along the road behind the wall (a: to the player's
    // left while he faces south, towards x 5), then stand there.
    const long kEnd = 260;
    std::vector<std::pair<long, std::string>> events = {{10, "down w"},        {10, "down shift"}, {40, "up w"},
                                                        {40, "down a"},        {100, "up a"},      {100, "up shift"},
                                                        {kEnd - 2, "down f9"}, {kEnd - 1, "up f9"}};
    for (long frame = 4; frame < kEnd - 2; frame += 4) {
        events.push_back({frame, "down f10"});
        events.push_back({frame + 1, "up f10"});
    }
    std::stable_sort(
        events.begin(), events.end(),
        [](const std::pair<long, std::string>& a, const std::pair<long, std::string>& b) { return a.first < b.first; });
    std::string script = "kestrane input script\nversion 1\nbuild 624\nmission none\n";
    for (const auto& e : events) script += std::to_string(e.first) + " " + e.second + "\n";
    script += std::to_string(kEnd) + " end\n";
    std::ofstream(game.Dir() / "chase.ksi") << script;

    const pid_t pid =
        game.Start({"KS_HEADLESS_STEP=0.05", "KS_HEADLESS_FRAMES=400"}, "run.err",
                   {"-map", "maps/sample.map", "-frametime", "0.05", "-demo", (game.Dir() / "chase.ksi").string()});
    ASSERT_EQ(ProgramCopy::Wait(pid, kLevelRunSeconds), 0) << game.Err("run.err");
    const std::string err = game.Err("run.err");

    const std::vector<Place> hunter = NpcPlaces(err, "guard_crates");
    const std::vector<Place> player = PlayerPlaces(err);
    ASSERT_GT(hunter.size(), 50u) << err;
    ASSERT_EQ(player.size(), 1u) << err;
    EXPECT_TRUE(LinesStartingWith(err, "npc: guard_dock ").empty()) << "the dock guard is left out";
    const Place post = hunter.front(), hidden = player.back();
    EXPECT_NEAR(post.x, 21.7f, 0.3f);
    EXPECT_NEAR(post.z, 9.5f, 0.3f);
    // The player got out of the yard and west behind the wall.
    EXPECT_LT(hidden.z, -1.0f);
    EXPECT_LT(hidden.x, 20.0f);

    bool intoTheBarrier = false;
    const Place* firstOut = nullptr;
    for (const Place& p : hunter) {
        // Its body (radius 0.35) may touch the barrier, never sink into it.
        const float r = 0.3f;
        if (p.z > 7.2f - r && p.z < 7.8f + r && p.x > 20.5f - r && p.x < 23.0f + r) intoTheBarrier = true;
        if (!firstOut && p.z < 0.0f) firstOut = &p;
    }
    EXPECT_FALSE(intoTheBarrier);
    // Out of the yard through the gate, not the wall beside it (samples
    // 0.2 s apart, about a metre at a run).
    ASSERT_NE(firstOut, nullptr) << "it left the yard";
    EXPECT_GT(firstOut->x, 20.5f);
    EXPECT_LT(firstOut->x, 26.5f);
    const Place last = hunter.back();
    EXPECT_LT(last.z, 0.0f) << "it ended on the road";
    EXPECT_LT(Flat(last, hidden), 6.0f) << "close to the player";
}
