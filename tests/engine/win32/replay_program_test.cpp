// A recorded input replays exactly: the built program run headless three
// times on the sample level, twice with the same held keys and clicks and
// once with one key held for fewer frames. Headless runs take their time
// from the frame clock (no -frametime here), so the two same runs report the
// player at the same places, the crates at rest at the same places after the
// same time, the camera at the same place, and write the same sound
// recording byte for byte, however busy the machine; the third run follows
// them until its input differs and then goes elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_copy.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

struct ReplayRun {
    ProgramCopy game;
    pid_t pid = -1;
    std::string err, recording;
};

}  // namespace

// Developer start on the sample level with a dozen crates and the crowd.
// Keys: w and shift held for frames 30-150 (a run north through the gate),
// the left arrow for 160-175 (a turn to the east; 160-168 in the third run),
// w for 185-330 and d for 260-300 (a walk with a sidestep), space for 340
// (a jump); clicks in the middle of the screen for frames 350 (the pointer),
// 370 and 390 (two shots). f9 reports the player every 20 frames from 20 to
// 440, f11 the camera for frame 445.
TEST(Replay, TheSameInputGivesTheSamePathRestingCratesAndRecording) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string dumps;
    for (int frame = 20; frame <= 440; frame += 20) dumps += "," + std::to_string(frame) + "=f9";
    const std::string keys[3] = {
        "30-150=w,30-150=16,160-175=37,185-330=w,260-300=d,340=space,445=f11" + dumps,
        "30-150=w,30-150=16,160-175=37,185-330=w,260-300=d,340=space,445=f11" + dumps,
        "30-150=w,30-150=16,160-168=37,185-330=w,260-300=d,340=space,445=f11" + dumps,
    };
    ReplayRun runs[3];
    for (int i = 0; i < 3; ++i) {
        ReplayRun& r = runs[i];
        ASSERT_TRUE(r.game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(r.game));
        r.recording = (r.game.Dir() / "run.wav").string();
        // What is compared is read from the runs' lines and recordings, never
        // a picture: the draws leave their primitives out.
        r.pid = r.game.Start({"KS_HEADLESS_FRAMES=450", "KS_HEADLESS_NODRAW=1", "KS_HEADLESS_KEYS=" + keys[i],
                              "KS_HEADLESS_CLICKS=350=400:300,370=400:300,390=400:300", "KS_SOUND_OUT=" + r.recording},
                             "run.err", {"-map", "maps/sample.map", "-physcrates", "12", "-crowd", "16"});
        ASSERT_GT(r.pid, 0);
    }
    for (int i = 0; i < 3; ++i) {
        ReplayRun& r = runs[i];
        EXPECT_EQ(ProgramCopy::Wait(r.pid, kLevelRunSeconds), 0) << "run " << i + 1;
        r.err = r.game.Err("run.err");
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("headless: run closed: frame limit reached (450 frames)"), std::string::npos) << r.err;
    }

    const std::vector<std::string> players = LinesStartingWith(runs[0].err, "player: origin ");
    ASSERT_EQ(players.size(), 22u) << runs[0].err;
    EXPECT_NE(players.front(), players.back()) << "the player moved";
    const std::vector<std::string> crates = LinesStartingWith(runs[0].err, "crate ");
    EXPECT_EQ(crates.size(), 12u) << runs[0].err;
    const std::vector<std::string> camera = LinesStartingWith(runs[0].err, "camera: origin ");
    ASSERT_EQ(camera.size(), 1u) << runs[0].err;

    // The second run is the first again.
    EXPECT_EQ(LinesStartingWith(runs[1].err, "player: origin "), players);
    EXPECT_EQ(LinesStartingWith(runs[1].err, "crate "), crates);
    EXPECT_EQ(LinesStartingWith(runs[1].err, "camera: origin "), camera);
    const std::string sound = ReadFile(runs[0].recording);
    EXPECT_GT(sound.size(), 44u + 4u * 44100u) << "seconds of the run are recorded";
    EXPECT_TRUE(sound == ReadFile(runs[1].recording)) << "the recordings differ";

    // The third run is the same until its turn ends early (the reports for
    // frames 20 to 160), then elsewhere (the reports from frame 180 on).
    const std::vector<std::string> third = LinesStartingWith(runs[2].err, "player: origin ");
    ASSERT_EQ(third.size(), players.size()) << runs[2].err;
    for (size_t i = 0; i < third.size(); ++i) {
        const int frame = 20 * int(i + 1);
        if (frame <= 160)
            EXPECT_EQ(third[i], players[i]) << "frame " << frame;
        else
            EXPECT_NE(third[i], players[i]) << "frame " << frame;
    }
    EXPECT_FALSE(sound == ReadFile(runs[2].recording)) << "the third run sounds the same";
}
