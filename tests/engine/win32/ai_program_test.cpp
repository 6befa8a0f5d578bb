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

// The player's health in the run's second dev_dumpplayer lines, in order.
std::vector<float> PlayerHealth(const std::string& err) {
    std::vector<float> health;
    for (const std::string& line : LinesStartingWith(err, "player: health ")) {
        float h = 0;
        if (std::sscanf(line.c_str(), "player: health %f", &h) == 1) health.push_back(h);
    }
    return health;
}

float Flat(const Place& a, const Place& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// The player's block of the sample map from its place to its health, and the
// text that stands there in this copy: the player at (x, 0, z) turned yaw,
// tough enough for the guards' shots.
const char* const kPlayerAt =
    "origin      { 24 0 -5 }\n    angles      { 0 0 0 }\n    race        human\n    health      100\n";
std::string PlayerAt(const std::string& x, const std::string& z, const std::string& yaw) {
    return "origin      { " + x + " 0 " + z + " }\n    angles      { " + yaw +
           " 0 0 }\n    race        human\n    health      100000\n";
}
// guard_crates' place in the sample map.
const char* const kCratesGuardAt = "origin      { 28 0 8 }\n    angles      { 240 0 0 }";

// A developer start of a copy of the sample level whose map had the given
// replacements made (and the dock guard left out when asked), the player
// driven by the events (w, a, shift bound; f10 reports the NPCs, f9 the
// player) until frame `end`, at 0.05 s a frame. Its standard error.
std::string RunLevel(const std::vector<std::pair<std::string, std::string>>& edits, bool withoutDockGuard,
                     std::vector<std::pair<long, std::string>> events, long end) {
    ProgramCopy game;
    EXPECT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    if (!game.Exists()) return "";
    SampleLevelCopy(game);
    std::ofstream(game.Dir() / "data" / "default.cfg", std::ios::trunc)
        << "com_developer 1\nbind w forward\nbind a moveleft\nbind shift mod_run\nbind f10 dev_dumpnpcs\n"
           "bind f9 dev_dumpplayer\n";
    const fs::path mapPath = game.Dir() / "data" / "maps" / "sample.map";
    std::string map = ReadFile(mapPath);
    for (const auto& e : edits) {
        const size_t at = map.find(e.first);
        EXPECT_NE(at, std::string::npos) << "the sample map no longer holds: " << e.first;
        if (at == std::string::npos) return "";
        map.replace(at, e.first.size(), e.second);
    }
    if (withoutDockGuard) {
        const size_t dock = map.find("entity npc\n{\n    name        guard_dock");
        const size_t next = dock == std::string::npos ? dock : map.find("entity npc\n", dock + 1);
        EXPECT_NE(next, std::string::npos) << "the dock guard's block";
        if (next == std::string::npos) return "";
        map.erase(dock, next - dock);
    }
    std::ofstream(mapPath, std::ios::trunc) << map;
    std::stable_sort(
        events.begin(), events.end(),
        [](const std::pair<long, std::string>& a, const std::pair<long, std::string>& b) { return a.first < b.first; });
    std::string script = "kestrane input script\nversion 1\nbuild 624\nmission none\n";
    for (const auto& e : events) script += std::to_string(e.first) + " " + e.second + "\n";
    script += std::to_string(end) + " end\n";
    std::ofstream(game.Dir() / "run.ksi") << script;
    const pid_t pid =
        // The squad is read from the run's lines, never from a picture.
        game.Start({"KS_HEADLESS_STEP=0.05", "KS_HEADLESS_FRAMES=" + std::to_string(end + 100), "KS_HEADLESS_NODRAW=1"},
                   "run.err",
                   {"-map", "maps/sample.map", "-frametime", "0.05", "-demo", (game.Dir() / "run.ksi").string()});
    EXPECT_EQ(ProgramCopy::Wait(pid, kLevelRunSeconds), 0) << game.Err("run.err");
    return game.Err("run.err");
}

// A key pressed for one frame every `every` frames from `first` to before `end`.
void Every(std::vector<std::pair<long, std::string>>* events, const char* key, long first, long every, long end) {
    for (long frame = first; frame < end; frame += every) {
        events->push_back({frame, std::string("down ") + key});
        events->push_back({frame + 1, std::string("up ") + key});
    }
}

}  // namespace

// The hunter (guard_crates, brain "hunter") waits north of the low barrier
// inside the gate (0.85 high, x 20.5 to 23, z 7.2 to 7.8), facing south; the
// player starts south of the barrier in its sight, facing south, and runs
// out through the gate (x 21 to 26 in the south wall at z 0), then west along
// the road behind the wall and stops there. The hunter runs after him to
// where it last saw him and on: round the barrier and out through the gate,
// where the straight way from its post to the player runs into the barrier
// and the wall. The dock's guard is left out of this copy of the map.
// The NPCs are reported every 4 frames (0.2 s), the player at the end.
TEST(AIProgram, TheHunterRunsRoundTheBarrierAndOutOfTheGateAfterThePlayer) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    // Stand 0.5 s in the hunter's sight, run south 1.5 s (w, shift) out of
    // the gate, then 3 s along the road behind the wall (a: to the player's
    // left while he faces south, towards x 5), then stand there.
    const long kEnd = 260;
    std::vector<std::pair<long, std::string>> events = {{10, "down w"},        {10, "down shift"}, {40, "up w"},
                                                        {40, "down a"},        {100, "up a"},      {100, "up shift"},
                                                        {kEnd - 2, "down f9"}, {kEnd - 1, "up f9"}};
    Every(&events, "f10", 4, 4, kEnd - 2);
    const std::string err = RunLevel({{kPlayerAt, PlayerAt("23.5", "3.5", "180")},
                                      {kCratesGuardAt, "origin      { 21.7 0 9.5 }\n    angles      { 180 0 0 }"}},
                                     true, events, kEnd);
    ASSERT_FALSE(HasFailure());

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

// The dock guard (brain "guard") walks its round on the dock; a second guard
// (guard_crates given the guard brain) walks its round in the field behind
// the buildings. The player starts on the road behind the wall west of the
// gate, out of sight, and at frame 40 runs east (a, shift) to stand before
// the gate (x about 22) at frame 65. The dock guard sees him through the
// gate and shoots him: his health goes down only after he showed himself.
// The field guard, with the warehouse between it and the road, walks on in
// the field. The NPCs and the player are reported every 10 frames.
TEST(AIProgram, AGuardShootsThePlayerInSightWhileOneOutOfSightWalksItsRound) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const long kEnd = 200;
    std::vector<std::pair<long, std::string>> events = {
        {40, "down a"}, {40, "down shift"}, {65, "up a"}, {65, "up shift"}};
    Every(&events, "f10", 5, 10, kEnd);
    Every(&events, "f9", 7, 10, kEnd);
    const std::string err = RunLevel({{kPlayerAt, PlayerAt("15", "-5", "0")},
                                      {kCratesGuardAt, "origin      { 20 0 40 }\n    angles      { 90 0 0 }"},
                                      {"ai.braintype hunter", "ai.braintype guard"}},
                                     false, events, kEnd);
    ASSERT_FALSE(HasFailure());
    const std::vector<Place> dock = NpcPlaces(err, "guard_dock"), field = NpcPlaces(err, "guard_crates");
    const std::vector<Place> player = PlayerPlaces(err);
    const std::vector<float> health = PlayerHealth(err);
    ASSERT_EQ(dock.size(), 20u) << err;
    ASSERT_EQ(field.size(), 20u) << err;
    ASSERT_EQ(player.size(), 20u) << err;
    ASSERT_EQ(health.size(), 20u) << err;
    // Frames 7 to 37: hidden, unhurt, and the dock guard walks its round.
    EXPECT_LT(player[3].x, 16.0f);
    EXPECT_GT(Flat(dock[0], dock[3]), 1.0f) << "the dock guard walks";
    for (int i = 0; i <= 6; ++i) EXPECT_EQ(health[size_t(i)], 100000.0f) << "frame " << 7 + 10 * i;
    // From frame 67 he stands before the gate; he is shot.
    EXPECT_GT(player[6].x, 21.0f);
    EXPECT_LT(player[6].z, -3.0f);
    EXPECT_LT(health.back(), 100000.0f) << "the guard who saw him shot him";
    // The field guard walked and never left the field.
    float walked = 0.0f;
    for (size_t i = 1; i < field.size(); ++i) walked += Flat(field[i - 1], field[i]);
    EXPECT_GT(walked, 3.0f);
    for (const Place& p : field) EXPECT_GT(p.z, 32.5f) << "in the field";
}
