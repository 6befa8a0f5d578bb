// Camera modes (the table, its file, transitions between records) and the
// camera manager (follow, obstacle pass, move, track, free flight, kicks).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/parser/parser.h"
#include "core/sys/camera/campath.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/camera/cameramodes.h"
#include "graphics/gxframe.h"
#include "scene_fixture.h"
#include "support/graphics_fixture.h"
#include "support/picture.h"
#include "support/support.h"
#include "win32/engine.h"
#include "support/sample_data.h"

using ks_test::SceneTest;

namespace {

const float kDeg = 0.017453292f;

// A target standing at a position, facing +z, with the command-channel
// flags it is given.
class FakeTarget : public ICameraTarget {
public:
    void GetWorldTransform(float position[3], float rotation[9]) override {
        for (int i = 0; i < 3; ++i) position[i] = pos[i];
        const float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i) rotation[i] = r[i];
    }
    int32_t TestCmdFlag(int32_t mask) override { return mask & flags; }
    void SetAimAngles(float x, float y, float rate) override {
        aim[0] = x;
        aim[1] = y;
        aim[2] = rate;
        ++aimCalls;
    }
    int32_t IsDead() override { return dead; }
    void GetAimDirection(float out[3]) override {
        out[0] = out[1] = 0.0f;
        out[2] = 1.0f;
        ++aimAsked;
    }

    float pos[3] = {0, 0, 0};
    int32_t flags = 0;
    int32_t dead = 0;
    float aim[3] = {};
    int aimCalls = 0;
    int aimAsked = 0;
};

class CameraManagerTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        g_pCameraManager = &manager;
        manager.Create(nullptr);
        manager.Init();
        g_FrameTime = 0.0f;
        g_TotalTime = 0.0f;
        worldQuery = CCameraManager::GetSphereQuery();
    }
    void TearDown() override {
        manager.Destroy();
        g_pCameraManager = nullptr;
        CCameraManager::SetSphereQuery(worldQuery);
        g_FrameTime = 0.0f;
        g_TotalTime = 0.0f;
        SceneTest::TearDown();
    }
    CCamera* Cam() { return dynamic_cast<CCamera*>(g_pCamera); }
    GxMatrix* M() { return GxFrameGetMatrix(Cam()->GetFrame()); }
    CCvar* Var(const char* name) { return g_pCmdManager->FindCvar(name); }
    void Frames(int n, float dt) {
        for (int i = 0; i < n; ++i) {
            g_FrameTime = dt;
            g_TotalTime += dt;
            manager.Frame();
        }
    }
    void RunCommand(const char* name) {
        CCmdBase* cmd = g_pCmdManager->FindCmd(name);
        ASSERT_TRUE(cmd && cmd->IsCommand()) << name;
        static_cast<CCmd*>(cmd)->Execute();
    }

    CCameraManager manager;
    TCameraSphereQuery worldQuery = nullptr;
};

TCameraMode Follow(float fov, float dist, float transition) {
    TCameraMode m;
    m.type = kCamFollow;
    m.Field(4) = fov;
    m.Field(5) = -40;
    m.Field(6) = 45;
    m.Field(7) = dist;
    m.Field(10) = transition;
    return m;
}

TCameraMode Move(float fromFov, float toFov, float transition) {
    TCameraMode m;
    m.type = kCamMove;
    m.Field(1) = 1;
    m.Field(2) = 5;
    m.Field(3) = -3;
    m.Field(6) = 1;  // looking along +z
    m.Field(7) = fromFov;
    m.Field(8) = fromFov;
    m.Field(9) = toFov;
    m.Field(10) = 30;
    m.Field(11) = -30;
    m.Field(12) = 45;
    m.Field(13) = -45;
    m.Field(14) = 90;
    m.Field(15) = 90;
    m.Field(16) = transition;
    return m;
}

TCameraMode TrackKey(float start, float blend, float hold, float px, float fov) {
    TCameraMode m;
    m.type = kCamTrack;
    m.Field(1) = start;
    m.Field(2) = blend;
    m.Field(3) = hold;
    m.Field(4) = px;  // look point (px, 0, 10)
    m.Field(6) = 10;
    m.Field(7) = px;  // position (px, 2, 0)
    m.Field(8) = 2;
    m.Field(10) = fov;
    return m;
}

}  // namespace

TEST(CameraModesFile, ReadsFollowAndMoveBlocksAndStopsAtTheFirstError) {
    struct Case {
        const char* text;
        int32_t result;
        const char* message;  // expected in the reports ("" none)
        int firstKeptMode;    // a mode read before the stop (-1 none)
    } cases[] = {
        {"cameramode 6 { fov 55 viewdist 5 azimuth 10 transitiontime 0.5 } cameramode 7 { pos 1 2 3 azimuth 90 "
         "minfov 40 curfov 41 maxfov 50 maxvertangle 30 minvertangle -20 maxhorzangle 45 minhorzangle -44 "
         "maxvertangle_velocity 12 maxhorzangle_velocity 13 transition_time 2 }",
         0, "", 7},
        {"cameramode 7 { pos 1 2 3 } cameramode 5 { fov 10 }", 1, "ERROR: unsupported camera mode 5", 7},
        {"cameramode 13 { }", 1, "ERROR: unsupported camera mode 13", -1},
        {"cameramode 6 { fov 55 } camera 7", 1, "ParseCamera: WARNING: got 'camera' instead of 'cameramode'", 6},
        {"cameramode 6 fov 55 }", 1, "WARNING: '{' expected after camera mode", -1},
        {"cameramode 6 { fov 55 zoom 3 }", 1, "Camera mode 6 could NOT be parsed", -1},
        {"cameramode 8 { pos 1 2 }", 1, "Camera mode 8 could NOT be parsed", -1},
        {"cameramode 6 { fov 55 minfov 3 }", 1, "Camera mode 6 could NOT be parsed", -1},
        {"cameramode", 1, "", -1},
        {"sra_zoomtimeout 2.5", 0, "", -1},
        // A value that is no number, or outside its key's range, keeps the mode's value, and says so.
        {"cameramode 6 {\n fov wide viewdist 5 }", 0,
         "WARNING: camera modes: fov 'wide' is no number: the value stays 0 (scripts/cameramodes.c, line 2)", 6},
        {"cameramode 6 {\n fov 55 viewdist 1e99 }", 0,
         "WARNING: camera modes: viewdist 1e99 is out of range (0 to 1000): the value stays 0 (scripts/cameramodes.c, "
         "line 2)",
         6},
        {"cameramode 6 { fov 180 }", 0, "camera modes: fov 180 is out of range (1 to 179)", 6},
        {"cameramode 7 { curfov nan }", 0, "camera modes: curfov nan is out of range (1 to 179)", 7},
        {"cameramode 7 { pos 1 inf 3 }", 0, "camera modes: pos inf is out of range (-100000 to 100000)", 7},
        {"cameramode 7 { azimuth 1e30 }", 0, "camera modes: azimuth 1e30 is out of range (-3600 to 3600)", 7},
        {"cameramode 7 { transition_time -1 }", 0, "camera modes: transition_time -1 is out of range (0 to 3600)", 7},
        {"cameramode 6 { minpitch -91 }", 0, "camera modes: minpitch -91 is out of range (-90 to 90)", 6},
        {"sra_zoomtimeout 1e40", 0,
         "camera modes: sra_zoomtimeout 1e40 is out of range (0 to 3600): the value stays 1.5", -1},
    };
    for (const Case& c : cases) {
        TCameraMode table[kCameraModeCount];
        CParser parser;
        parser.LoadFromMemory(c.text, "scripts/cameramodes.c");
        g_CameraZoomTimeout = 1.5f;
        testing::internal::CaptureStderr();
        int32_t result = ParseCameraText(&parser, table);
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.text;
        if (c.message[0]) {
            EXPECT_NE(out.find(c.message), std::string::npos) << c.text << "\n" << out;
            // Every message names the file and the line.
            EXPECT_NE(out.find("(scripts/cameramodes.c, line "), std::string::npos) << c.text << "\n" << out;
        }
        if (c.firstKeptMode >= 0) {
            EXPECT_NE(table[c.firstKeptMode].type, 0) << c.text;
        }
        if (c.result == 0 && c.firstKeptMode < 0) {
            EXPECT_EQ(g_CameraZoomTimeout, c.message[0] ? 1.5f : 2.5f);
        }
    }

    // The first text field by field.
    TCameraMode table[kCameraModeCount];
    CParser parser;
    parser.LoadFromMemory(cases[0].text);
    ASSERT_EQ(ParseCameraText(&parser, table), 0);
    EXPECT_EQ(table[6].type, kCamFollow);
    EXPECT_EQ(table[6].Field(4), 55.0f);
    EXPECT_EQ(table[6].Field(7), 5.0f);
    EXPECT_EQ(table[6].Field(8), 10.0f);
    EXPECT_EQ(table[6].Field(9), 0.0f);  // no azimuthdelta: no azimuth limit
    EXPECT_EQ(table[6].Field(10), 0.5f);
    const TCameraMode& m = table[7];
    EXPECT_EQ(m.type, kCamMove);
    const float expected[17] = {2, 1, 2, 3, -1, 0, 0, 40, 41, 50, 30, -20, 45, -44, 12, 13, 2};
    for (int f = 1; f <= 16; ++f) EXPECT_NEAR(m.Field(f), expected[f], 1e-5f) << "field " << f;
    EXPECT_EQ(table[8].type, 0);
    EXPECT_EQ(ParseCamera("no/such/cameramodes.c", table), 1);
}

TEST_F(CameraManagerTest, TheTableComesFromTheVariablesAndTheSampleFile) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    Var("cg_fov")->SetFloat(70.0f);
    Var("cg_aimfov")->SetFloat(40.0f);
    Var("cg_camviewdist")->SetFloat(6.0f);
    InitCameraModes();
    Var("cg_fov")->SetFloat(60.0f);  // read once: the table keeps 70
    for (int n : {0, 1, 5}) EXPECT_EQ(g_CameraModes[n].type, 0) << n;
    EXPECT_EQ(g_CameraModes[4].type, kCamUndefined);
    for (int f = 1; f <= 16; ++f) EXPECT_EQ(g_CameraModes[4].Field(f), 0.0f);
    const TCameraMode& follow = g_CameraModes[2];
    EXPECT_EQ(follow.type, kCamFollow);
    EXPECT_FLOAT_EQ(follow.Field(1), -0.25f);
    EXPECT_FLOAT_EQ(follow.Field(2), 1.6f);
    EXPECT_FLOAT_EQ(follow.Field(3), 0.2f);
    EXPECT_EQ(follow.Field(4), 70.0f);
    EXPECT_EQ(follow.Field(5), -40.0f);
    EXPECT_EQ(follow.Field(6), 45.0f);
    EXPECT_EQ(follow.Field(7), 6.0f);
    EXPECT_FLOAT_EQ(follow.Field(10), 0.3f);
    EXPECT_EQ(g_CameraModes[3].Field(4), 40.0f);
    EXPECT_FLOAT_EQ(g_CameraModes[3].Field(7), 1.5f);
    // scripts/cameramodes.c of the sample set: a follow block and six move blocks.
    EXPECT_EQ(g_CameraModes[6].type, kCamFollow);
    EXPECT_EQ(g_CameraModes[6].Field(4), 55.0f);
    for (int n = 7; n <= 12; ++n) EXPECT_EQ(g_CameraModes[n].type, kCamMove) << n;
    EXPECT_NEAR(g_CameraModes[8].Field(4), -1.0f, 1e-5f);  // azimuth 90
    EXPECT_TRUE(CameraModeLocksInput(1) && CameraModeLocksInput(4) && CameraModeLocksInput(9));
    EXPECT_FALSE(CameraModeLocksInput(2) || CameraModeLocksInput(3) || CameraModeLocksInput(6));
}

// A field of view the file gives out of its range, where the mode has none
// of its own (modes 6 to 12 start at 0, which no camera can use), takes the
// camera's field of view "cg_fov"; one the block gave before stays.
TEST_F(CameraManagerTest, ARefusedFieldOfViewFallsBackToTheCamerasVariable) {
    Var("cg_fov")->SetFloat(70.0f);
    const struct {
        const char* text;
        int mode, field;
        float kept;
        const char* said;
    } cases[] = {
        {"cameramode 6 {\n fov nan }", 6, 4, 70.0f,
         "WARNING: camera modes: fov nan is out of range (1 to 179): the default 70 (cg_fov) is used "
         "(scripts/cameramodes.c, line 2)"},
        {"cameramode 7 { minfov wide }", 7, 7, 70.0f,
         "camera modes: minfov 'wide' is no number: the default 70 (cg_fov) is used"},
        {"cameramode 7 { curfov 0 }", 7, 8, 70.0f,
         "camera modes: curfov 0 is out of range (1 to 179): the default 70 (cg_fov) is used"},
        {"cameramode 7 { maxfov 1e9 }", 7, 9, 70.0f, "maxfov 1e9 is out of range (1 to 179): the default 70"},
        {"cameramode 6 { fov 50 fov inf }", 6, 4, 50.0f,
         "camera modes: fov inf is out of range (1 to 179): the value stays 50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TCameraMode table[kCameraModeCount];
        CParser parser;
        parser.LoadFromMemory(c.text, "scripts/cameramodes.c");
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseCameraText(&parser, table), 0);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_EQ(table[c.mode].Field(c.field), c.kept);
    }
    Var("cg_fov")->SetFloat(60.0f);
}

TEST_F(CameraManagerTest, ModeRecordsAndTheirTransitionTimes) {
    FakeTarget target;
    manager.SetTarget(&target);
    Cam()->SetFOV(60.0f);

    // Follow to follow: field of view 60 -> 90 and distance 4 -> 7 over 0.3 s.
    manager.SetMode(Follow(60, 4, 0.3f));
    manager.SetMode(Follow(90, 7, 0.3f));
    EXPECT_NEAR(manager.FovRate(), 100.0f, 1e-3f);
    EXPECT_NEAR(manager.ViewDistRate(), 10.0f, 1e-3f);
    Frames(15, 0.01f);
    EXPECT_NEAR(Cam()->GetFOV(), 75.0f, 0.01f);
    EXPECT_NEAR(manager.CurrentViewDist(), 5.5f, 0.01f);
    Frames(15, 0.01f);
    EXPECT_NEAR(Cam()->GetFOV(), 90.0f, 0.01f);
    EXPECT_NEAR(manager.CurrentViewDist(), 7.0f, 0.01f);
    Frames(5, 0.01f);
    EXPECT_NEAR(Cam()->GetFOV(), 90.0f, 0.01f);

    // A transition time of 0 counts as 0.1 s.
    manager.SetMode(Follow(80, 7, 0.0f));
    EXPECT_NEAR(manager.FovRate(), 100.0f, 1e-3f);

    // Move after follow: the transition runs over the record's own time
    // (field 16), from its start field of view to its end.
    manager.SetMode(Move(40, 60, 0.5f));
    EXPECT_EQ(manager.GetMode().type, kCamMove);
    EXPECT_FLOAT_EQ(manager.TransitionLeft(), 0.5f);
    for (float a : {manager.Angles()[0], manager.Angles()[1], manager.Angles()[2]}) EXPECT_EQ(a, 0.0f);
    Frames(1, 0.25f);  // 0.5 s left when this frame starts: the start value
    EXPECT_NEAR(Cam()->GetFOV(), 40.0f, 0.01f);
    Frames(1, 0.25f);  // 0.25 s left: half way
    EXPECT_NEAR(Cam()->GetFOV(), 50.0f, 0.01f);
    Frames(2, 0.25f);
    EXPECT_NEAR(Cam()->GetFOV(), 60.0f, 0.01f);
    // The camera stands at the record's point looking along its direction.
    EXPECT_NEAR(M()->pos.y, 5.0f, 1e-4f);
    EXPECT_NEAR(M()->at.z, 1.0f, 1e-3f);

    // Move after move: the new one starts where the last one ended (60).
    manager.SetMode(Move(20, 30, 0.0f));
    EXPECT_FLOAT_EQ(manager.TransitionLeft(), 0.1f);
    EXPECT_EQ(manager.GetMode().Field(7), 60.0f);
    EXPECT_EQ(manager.GetMode().Field(8), 60.0f);
    Frames(1, 0.05f);
    EXPECT_NEAR(Cam()->GetFOV(), 60.0f, 0.01f);
    Frames(1, 0.05f);
    EXPECT_NEAR(Cam()->GetFOV(), 45.0f, 0.01f);
    Frames(2, 0.05f);
    EXPECT_NEAR(Cam()->GetFOV(), 30.0f, 0.01f);

    // Track: a new type starts a track with the record's key; the same type
    // appends; a start of 0 follows the last key.
    g_TotalTime = 10.0f;
    manager.SetMode(TrackKey(0, 0, 1, 0, 50));
    manager.SetMode(TrackKey(0, 2, 1, 4, 70));
    manager.SetMode(TrackKey(20, 0, 1, 8, 80));
    ASSERT_EQ(manager.Track().size(), 3u);
    EXPECT_EQ(manager.Track()[0].start, 10.0f);
    EXPECT_EQ(manager.Track()[1].start, 11.0f);
    EXPECT_EQ(manager.Track()[2].start, 20.0f);
    manager.SetMode(Move(20, 30, 1.0f));
    manager.SetMode(TrackKey(0, 0, 1, 2, 50));
    EXPECT_EQ(manager.Track().size(), 1u);
}

TEST_F(CameraManagerTest, ATrackBlendsFromKeyToKeyAndHoldsTheLast) {
    FakeTarget target;
    manager.SetTarget(&target);
    g_TotalTime = 0.0f;
    manager.SetMode(TrackKey(0, 0, 1, 0, 50));  // 0: held 0 .. 1
    manager.SetMode(TrackKey(0, 2, 1, 4, 70));  // blends in 1 .. 3, held to 4
    manager.SetMode(TrackKey(0, 1, 5, 8, 30));  // blends in 4 .. 5, held to 10
    struct {
        float time, x, fov;
        size_t keysLeft;
    } cases[] = {
        // At the first key's start no key has started yet: the first key, not the last.
        {0.0f, 0, 50, 3}, {0.5f, 0, 50, 3}, {2.0f, 2, 60, 3},  {3.5f, 4, 70, 3},
        {4.5f, 6, 50, 2}, {7.0f, 8, 30, 2}, {30.0f, 8, 30, 1},
    };
    for (const auto& c : cases) {
        g_TotalTime = c.time;
        g_FrameTime = 0.01f;
        manager.Frame();
        EXPECT_NEAR(M()->pos.x, c.x, 1e-3f) << c.time;
        EXPECT_NEAR(M()->pos.y, 2.0f, 1e-3f) << c.time;
        EXPECT_NEAR(Cam()->GetFOV(), c.fov, 1e-3f) << c.time;
        EXPECT_NEAR(M()->at.z, 10.0f / std::sqrt(104.0f), 1e-3f) << c.time;  // from (x, 2, 0) to (x, 0, 10)
        EXPECT_EQ(manager.Track().size(), c.keysLeft) << c.time;
    }
    // Without a target the track falls into free flight.
    manager.SetTarget(nullptr);
    manager.Frame();
    EXPECT_EQ(Var("cg_freeflight")->GetFloatVal(), 1.0f);
}

TEST(CameraPathFile, ReadsTrackKeysAndRefusesKeysThatCannotBePlayed) {
    struct Case {
        const char* text;
        int32_t result;
        const char* message;  // expected in the reports ("" none)
        size_t keys;          // keys read (kept also after a failure)
    } cases[] = {
        {"trackkey { start 2 blend 1.5 hold 3 pos 1 2 3 look 4 5 6 fov 45 } trackkey { look 0 0 1 pos 0 1 0 }", 0, "",
         2},
        {"", 1, "ParseCameraPath: WARNING: no track key", 0},
        {"trackkey { pos 0 1 0 look 0 0 0 } camera { }", 1,
         "ParseCameraPath: WARNING: got 'camera' instead of 'trackkey'", 1},
        {"trackkey pos 0 1 0 }", 1, "WARNING: '{' expected after trackkey", 0},
        {"trackkey { pos 0 1 0 look 0 0 0 zoom 3 }", 1, "Track key 0 could NOT be parsed", 0},
        {"trackkey { pos 0 1 0 look 0 0 0 } trackkey { pos 0 1 }", 1, "Track key 1 could NOT be parsed", 1},
        {"trackkey { pos 0 1 0 look 0 0 0 fov", 1, "token expected after 'fov'", 0},
        {"trackkey { pos 0 1 0 look 0 0 0", 1, "Track key 0 could NOT be parsed", 0},
        {"trackkey { pos 0 1 0 }", 1, "WARNING: a track key needs 'pos' and 'look'", 0},
        {"trackkey { look 0 1 0 }", 1, "WARNING: a track key needs 'pos' and 'look'", 0},
        {"trackkey { pos 3 1 2 look 3 1 2 }", 1, "WARNING: a track key looks at its own position", 0},
        {"trackkey { pos 0 1 0 look 0 0 0 hold -1 }", 1, "WARNING: a track key's times may not be negative", 0},
        {"trackkey { pos 0 1 0 look 0 0 0 blend nan }", 1, "WARNING: a track key's times may not be negative", 0},
        {"trackkey { pos 0 1 0 look 0 0 0 fov 0 }", 1, "WARNING: a track key's fov must lie above 0", 0},
        {"trackkey { pos 0 1 0 look 0 0 0 fov 181 }", 1, "WARNING: a track key's fov must lie above 0", 0},
        // Values that are no numbers, or no finite place, are refused, and every refusal says where.
        {"trackkey { pos 0 1 0 look 0 0 0 hold abc }", 1, "WARNING: 'abc' after 'hold' is no number ((memory), line 1)",
         0},
        {"trackkey {\n pos 0 1 0\n look 0 0 1x\n}", 1, "WARNING: '1x' after 'look' is no number ((memory), line 3)", 0},
        {"trackkey { pos 0 nan 0 look 0 0 0 }", 1, "WARNING: a track key's pos and look must be finite", 0},
        {"trackkey { pos 0 1 0 look 0 0 inf }", 1, "WARNING: a track key's pos and look must be finite", 0},
        // Past the world's span, or a time past an hour: a key no flight reaches.
        {"trackkey { pos 0 1e30 0 look 0 0 0 }", 1,
         "WARNING: a track key's pos and look must be finite and within -100000 to 100000", 0},
        {"trackkey { pos 0 1 0 look 0 0 0 start 1e30 }", 1,
         "WARNING: a track key's times may not be negative or past 3600 s (0 to 3600)", 0},
        {"trackkey { pos 0 1 0 look 0 0 0 hold 3601 }", 1, "a track key's times may not be negative or past 3600 s", 0},
        {"trackkey\n{\n  pos 0 1 0\n}", 1, "WARNING: a track key needs 'pos' and 'look' ((memory), line 4)", 0},
        {"\ntrackkey pos", 1, "WARNING: '{' expected after trackkey ((memory), line 2)", 0},
    };
    for (const Case& c : cases) {
        CParser parser;
        parser.LoadFromMemory(c.text);
        std::vector<TTrackKey> keys;
        testing::internal::CaptureStderr();
        const int32_t result = ParseCameraPathText(&parser, &keys);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.text;
        if (c.message[0]) {
            EXPECT_NE(out.find(c.message), std::string::npos) << c.text << "\n" << out;
        }
        EXPECT_EQ(keys.size(), c.keys) << c.text;
    }

    // The first text key by key, and its track records; the second key takes
    // the defaults (start 0: after the previous key; no blend or hold; fov 60).
    CParser parser;
    parser.LoadFromMemory(cases[0].text);
    std::vector<TTrackKey> keys;
    ASSERT_EQ(ParseCameraPathText(&parser, &keys), 0);
    const float expected[2][11] = {{2, 1.5f, 3, 4, 5, 6, 1, 2, 3, 45}, {0, 0, 0, 0, 0, 1, 0, 1, 0, 60}};
    for (int k = 0; k < 2; ++k) {
        const TCameraMode record = TrackKeyRecord(keys[size_t(k)]);
        EXPECT_EQ(record.type, kCamTrack);
        for (int f = 1; f <= 10; ++f) EXPECT_EQ(record.Field(f), expected[k][f - 1]) << "key " << k << " field " << f;
        for (int f = 11; f <= 16; ++f) EXPECT_EQ(record.Field(f), 0.0f) << "key " << k << " field " << f;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseCameraPath("no/such/campath.c", &keys), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING: couldn't open no/such/campath.c"),
              std::string::npos);
    EXPECT_EQ(keys.size(), 2u);
}

// A path plays on the track with its marker as the target, from free flight
// too; the camera blends from key to key by the keys' times.
TEST_F(CameraManagerTest, APathPlaysOnTheTrackWithItsMarkerAsTarget) {
    Var("cg_freeflight")->SetFloat(1.0f);
    PlayCameraPath(&manager, {});
    EXPECT_EQ(manager.GetTarget(), nullptr);  // nothing to play, nothing changes
    EXPECT_EQ(Var("cg_freeflight")->GetFloatVal(), 1.0f);

    g_TotalTime = 5.0f;
    const std::vector<TTrackKey> keys = {
        {0, 0, 1, {0, 1, 0}, {0, 2, -6}, 50},  // held 5 .. 6
        {0, 2, 1, {0, 1, 0}, {6, 2, 0}, 70},   // blends in 6 .. 8, held to 9
    };
    PlayCameraPath(&manager, keys);
    EXPECT_EQ(Var("cg_freeflight")->GetFloatVal(), 0.0f);
    EXPECT_EQ(manager.GetMode().type, kCamTrack);
    ASSERT_NE(manager.GetTarget(), nullptr);
    float position[3], rotation[9];
    manager.GetTarget()->GetWorldTransform(position, rotation);
    EXPECT_EQ(position[0], 0.0f);  // the first key's look point
    EXPECT_EQ(position[1], 1.0f);
    EXPECT_EQ(position[2], 0.0f);
    ASSERT_EQ(manager.Track().size(), 2u);
    EXPECT_EQ(manager.Track()[0].start, 5.0f);
    EXPECT_EQ(manager.Track()[1].start, 6.0f);

    struct {
        float time;
        float pos[3];
        float fov;
    } cases[] = {
        {5.0f, {0, 2, -6}, 50},                                // the path's first frame
        {5.5f, {0, 2, -6}, 50},       {7.0f, {3, 2, -3}, 60},  // half way: (0, 2, -6) + (6, 0, 6) / 2
        {7.5f, {4.5f, 2, -1.5f}, 65}, {20.0f, {6, 2, 0}, 70},  // the last key stays
    };
    for (const auto& c : cases) {
        g_TotalTime = c.time;
        g_FrameTime = 0.02f;
        manager.Frame();
        EXPECT_EQ(Var("cg_freeflight")->GetFloatVal(), 0.0f) << c.time;
        float at[3];
        manager.GetCameraPosition(at);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(at[i], c.pos[i], 1e-4f) << c.time << " axis " << i;
        EXPECT_NEAR(Cam()->GetFOV(), c.fov, 1e-4f) << c.time;
        // Looking at the key's look point (0, 1, 0) from there.
        const float d[3] = {-c.pos[0], 1.0f - c.pos[1], -c.pos[2]};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        float forward[3];
        manager.GetCameraDirection(forward);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(forward[i], d[i] / len, 1e-4f) << c.time << " axis " << i;
    }
}

TEST_F(CameraManagerTest, AnUndefinedModeReportsAndFallsBackToTheDefaultFollowCamera) {
    InitCameraModes();
    for (int n : {0, 4}) {
        manager.Init();
        Var("cg_freeflight")->SetFloat(0.0f);
        SelectCameraMode(n);
        EXPECT_EQ(manager.GetMode().type, n == 4 ? kCamUndefined : 0);
        testing::internal::CaptureStderr();
        manager.Frame();
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("ERROR : Camera  mode undefined"), std::string::npos) << out;
        // No target: free flight.
        EXPECT_EQ(Var("cg_freeflight")->GetFloatVal(), 1.0f);
    }
    // With a target the default follow record is built from the variables.
    FakeTarget target;
    manager.Init();
    Var("cg_freeflight")->SetFloat(0.0f);
    manager.SetTarget(&target);
    SelectCameraMode(5);
    testing::internal::CaptureStderr();
    Frames(1, 0.01f);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(manager.GetMode().type, kCamFollow);
    EXPECT_EQ(manager.GetMode().Field(4), 60.0f);
    EXPECT_EQ(manager.GetMode().Field(7), 4.0f);
    EXPECT_EQ(Var("cg_freeflight")->GetFloatVal(), 0.0f);
}

// The fixed cameras of the view levels (move mode) ask the followed player
// where it aims once they are placed; the follow camera does not.
TEST_F(CameraManagerTest, AMoveCameraAsksItsTargetForItsAimEveryFrame) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    InitCameraModes();
    FakeTarget target;
    Var("cg_freeflight")->SetFloat(0.0f);
    manager.SetTarget(&target);
    SelectCameraMode(7);
    testing::internal::CaptureStderr();
    Frames(3, 0.01f);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(manager.GetMode().type, kCamMove);
    EXPECT_EQ(target.aimAsked, 3);
    SelectCameraMode(6);
    testing::internal::CaptureStderr();
    Frames(2, 0.01f);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(target.aimAsked, 3);
}

TEST_F(CameraManagerTest, FollowingPlacesTheCameraBehindAndAboveAndTurnsWithinTheAzimuth) {
    FakeTarget target;
    target.pos[0] = 2;
    target.pos[2] = 3;
    manager.SetTarget(&target);
    TCameraMode follow = Follow(60, 4, 0.3f);
    manager.SetMode(follow);
    Frames(1, 0.02f);
    // Pitch 10: the look direction (0, -sin 10, cos 10); the distance pulled
    // to 1 + (4 - 1) (1 - sin 10) by the height rule (cg_cammaxy 1).
    const float s = std::sin(10 * kDeg), c = std::cos(10 * kDeg);
    const float distance = 1.0f + 3.0f * (1.0f - s);
    const float tx = 2 - 0.25f, ty = 1.6f, tz = 3 + 0.2f;  // target shift
    EXPECT_NEAR(M()->pos.x, tx, 1e-3f);
    EXPECT_NEAR(M()->pos.y, ty + distance * s, 1e-3f);
    EXPECT_NEAR(M()->pos.z, tz - distance * c, 1e-3f);
    EXPECT_NEAR(M()->at.y, -s, 1e-3f);
    EXPECT_NEAR(M()->at.z, c, 1e-3f);
    EXPECT_EQ(target.aim[1], 10.0f);
    EXPECT_EQ(target.aim[2], 0.1f);

    // A turn key: yaw input 10 x 0.01 = 0.1 radian, the view direction turns
    // by -0.1 about up (towards -x); the aim shows pitch 0 while flag 16 is set.
    target.flags = 16;
    RunCommand("viewclose");  // id 14: the distance variable shrinks by m_wheelspeed
    EXPECT_EQ(Var("cg_camviewdist")->GetFloatVal(), 3.0f);
    manager.OnInputAction(8);
    Frames(1, 0.02f);
    EXPECT_NEAR(manager.ViewDir()[0], -std::sin(0.1f), 1e-4f);
    EXPECT_EQ(target.aim[1], 0.0f);

    // Azimuth limit of 30 about 0: turning on snaps to the edge.
    follow.Field(9) = 30;
    manager.SetMode(follow);
    for (int i = 0; i < 10; ++i) {
        manager.OnInputAction(8);
        Frames(1, 0.02f);
    }
    EXPECT_NEAR(CCameraManager::Heading(manager.ViewDir()) / kDeg, 30.0f, 0.01f);
    for (int i = 0; i < 20; ++i) {
        manager.OnInputAction(7);
        Frames(1, 0.02f);
    }
    EXPECT_NEAR(CCameraManager::Heading(manager.ViewDir()) / kDeg, 330.0f, 0.01f);
    // A centre far outside one turn is taken modulo 360 (and a huge one ends).
    follow.Field(8) = 720.0f;
    manager.SetMode(follow);
    Frames(1, 0.02f);
    EXPECT_NEAR(CCameraManager::Heading(manager.ViewDir()) / kDeg, 330.0f, 0.01f);
    follow.Field(8) = 8.9e9f;
    manager.SetMode(follow);
    Frames(1, 0.02f);

    // A dead target ignores the turn keys; flag 32 stops following.
    target.dead = 1;
    manager.OnInputAction(8);
    EXPECT_EQ(manager.LookInput()[0], 0.0f);
    target.flags = 32;
    const GxV3d before = M()->pos;
    target.pos[0] = 50;
    Frames(1, 0.02f);
    EXPECT_EQ(M()->pos.x, before.x);

    // Headings of the four axes.
    const float dirs[4][3] = {{0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {1, 0, 0}};
    const float headings[4] = {0, 90, 180, 270};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(CCameraManager::Heading(dirs[i]) / kDeg, headings[i], 1e-3f) << i;
}

namespace {

// An obstacle beyond z = -2 that only spheres of at least `g_MinRadius` touch.
float g_MinRadius = 0.0f;
int32_t WallQuery(const float centre[3], float radius, uint32_t mask) {
    EXPECT_EQ(mask, 0x300u);
    return radius >= g_MinRadius - 1e-6f && centre[2] - radius <= -2.0f;
}

int g_Tests = 0;
int32_t CountingQuery(const float*, float, uint32_t) {
    ++g_Tests;
    return 0;
}

}  // namespace

TEST_F(CameraManagerTest, TheObstaclePassPullsTheCameraInOnlyForObstaclesTheSmallSpheresTouch) {
    // The height rule first: straight down and straight up.
    Var("cg_camobstaclepassby")->SetFloat(0.0f);
    const float t[3] = {0, 0, 0};
    float down[3] = {0, -5, 0}, up[3] = {0, 5, 0}, level[3] = {0, 0, -9};
    manager.ObstaclePass(t, down);
    EXPECT_NEAR(down[1], -1.0f, 1e-5f);  // -cg_camminy
    manager.ObstaclePass(t, up);
    EXPECT_NEAR(up[1], 1.0f, 1e-5f);  // cg_cammaxy
    manager.ObstaclePass(t, level);
    EXPECT_NEAR(level[2], -4.0f, 1e-5f);  // the current view distance

    Var("cg_camobstaclepassby")->SetFloat(0.2f);
    CCameraManager::SetSphereQuery(WallQuery);
    struct {
        float minRadius;
        float lowZ, highZ;  // where the camera ends
    } cases[] = {
        {0.2f, -4.0f, -4.0f},     // only the largest sphere: not pulled in
        {0.0f, -1.91f, -1.88f},   // every sphere: at the hit distance (the last pass, radius ~0.1)
        {0.15f, -2.95f, -2.85f},  // half way between hit and camera
        {0.3f, -4.0f, -4.0f},     // nothing touched
    };
    for (const auto& c : cases) {
        g_MinRadius = c.minRadius;
        float p[3] = {0, 0, -4};
        manager.ObstaclePass(t, p);
        EXPECT_GE(p[2], c.lowZ - 1e-4f) << c.minRadius;
        EXPECT_LE(p[2], c.highZ + 1e-4f) << c.minRadius;
        EXPECT_NEAR(p[0], 0.0f, 1e-6f);
    }
    float look[3], radius = 0;
    manager.GetLookPoint(look, &radius);
    EXPECT_FLOAT_EQ(radius, 0.2f);

    // The sweep: a hit at the start returns the start.
    g_MinRadius = 0.0f;
    const float a[3] = {0, 0, -3}, b[3] = {0, 0, -6};
    float hit[3];
    ASSERT_TRUE(manager.SweepSphere(a, b, 0.2f, hit));
    EXPECT_EQ(hit[2], -3.0f);
    const float c0[3] = {0, 0, 5}, c1[3] = {0, 0, 1};
    EXPECT_FALSE(manager.SweepSphere(c0, c1, 0.2f, hit));

    // A sweep over any distance (a mode record's view distance can be any
    // number) tests the sphere a bounded number of times.
    CCameraManager::SetSphereQuery(CountingQuery);
    g_Tests = 0;
    const float far[3] = {0, 0, -1e9f};
    EXPECT_FALSE(manager.SweepSphere(t, far, 0.2f, hit));
    EXPECT_LE(g_Tests, 10002);
    EXPECT_GE(g_Tests, 10000);
}

TEST_F(CameraManagerTest, FreeFlightFollowsTheMovementCommands) {
    Var("cg_freeflight")->SetFloat(1.0f);
    const float pos[3] = {1, 2, 3}, fwd[3] = {0, 0, 1}, upv[3] = {0, 1, 0};
    Cam()->SetFrame(pos, fwd, upv);
    g_pCmdManager->SetInputMode(1);

    // "forward" sets its action flag; the frame moves a quarter unit along
    // forward and clears the flag.
    RunCommand("forward");
    Frames(1, 0.02f);
    EXPECT_NEAR(M()->pos.z, 3.25f, 1e-5f);
    EXPECT_EQ(g_pCmdManager->GetAction(kActForward), 0);
    Frames(1, 0.02f);
    EXPECT_NEAR(M()->pos.z, 3.25f, 1e-5f);

    // "moveup": the vertical axis 0.25 x cg_keyboardspeed (10), a quarter of it.
    RunCommand("moveup");
    Frames(1, 0.02f);
    EXPECT_NEAR(M()->pos.y, 2.0f + 0.625f, 1e-4f);
    RunCommand("movedown");
    Frames(1, 0.02f);
    EXPECT_NEAR(M()->pos.y, 2.0f, 1e-4f);
    // Side: forward x up = (0, 0, 1) x (0, 1, 0) = (-1, 0, 0) for "moveright".
    RunCommand("moveright");
    Frames(1, 0.02f);
    EXPECT_NEAR(M()->pos.x, 0.75f, 1e-4f);

    // Bank: a roll input of -10, a quarter of it given to Rotate; without
    // cg_ff_allowroll the up vector is put back upright.
    RunCommand("bankleft");
    Frames(1, 0.02f);
    EXPECT_NEAR(M()->up.y, 1.0f, 1e-3f);
    EXPECT_NEAR(M()->up.x, 0.0f, 1e-3f);
    Var("cg_ff_allowroll")->SetFloat(1.0f);
    RunCommand("bankleft");
    Frames(1, 0.02f);
    EXPECT_NEAR(M()->up.x, std::sin(2.5f * kDeg), 1e-3f);
    EXPECT_NEAR(M()->pos.x, 0.75f, 1e-4f);

    // The view commands: turning by a quarter of cg_keyboardspeed in degrees.
    Var("cg_ff_allowroll")->SetFloat(0.0f);
    const float fwd2[3] = {0, 0, 1};
    Cam()->SetFrame(nullptr, fwd2, upv);
    manager.OnInputAction(8);
    Frames(1, 0.02f);
    EXPECT_NEAR(M()->at.x, -std::sin(2.5f * kDeg), 1e-3f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(manager.MoveAxes()[i], 0.0f);

    // dev_dumpcamera reports the position and the angles.
    Cam()->SetFrame(pos, fwd2, upv);
    testing::internal::CaptureStderr();
    RunCommand("dev_dumpcamera");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("camera: origin 1.000 2.000 3.000 angles 0.000 0.000 0.000"), std::string::npos) << out;
}

TEST(RampValue, AKickRisesFallsAndItsStepsSumToZero) {
    CRampValue ramp;
    ramp.Init(2.0f, 0.1f, 0.2f, 3.0f);
    EXPECT_EQ(ramp.Update(0.05f), 0.0f);  // idle
    ramp.Kick();
    const float relative[] = {-1.0f, -1.0f, 1.0f, 1.0f, 0.0f};
    float sum = 0;
    for (float expected : relative) {
        float v = ramp.Update(expected == -1.0f ? 0.05f : 0.1f);
        EXPECT_NEAR(v, expected, 1e-5f);
        sum += v;
    }
    EXPECT_NEAR(sum, 0.0f, 1e-5f);

    ramp.SetAbsolute(true);
    ramp.Kick();
    const float absolute[] = {1.0f, 2.0f, 1.0f, 0.0f};
    const float steps[] = {0.05f, 0.05f, 0.1f, 0.1f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(ramp.Update(steps[i]), absolute[i], 1e-5f) << i;

    // Two kicks stop at the maximum.
    ramp.Kick();
    ramp.Update(0.1f);
    ramp.Kick();
    EXPECT_NEAR(ramp.Update(1.0f), 3.0f, 1e-5f);
    // A fall time of 0 comes back in the next update.
    ramp.Init(1.0f, 0.01f, 0.0f, 5.0f);
    ramp.Kick();
    EXPECT_NEAR(ramp.Update(0.01f), 1.0f, 1e-5f);
    EXPECT_NEAR(ramp.Update(0.01f), 0.0f, 1e-5f);
    EXPECT_EQ(ramp.State(), -1);
}

namespace {

// Walks where the camera looks, as a player does: forward along the
// camera's view direction at walking speed, facing that way.
class PathTarget : public ICameraTarget {
public:
    void GetWorldTransform(float position[3], float rotation[9]) override {
        for (int i = 0; i < 3; ++i) position[i] = pos[i];
        const float r[9] = {facing[2], 0, -facing[0], 0, 1, 0, facing[0], 0, facing[2]};
        for (int i = 0; i < 9; ++i) rotation[i] = r[i];
    }
    int32_t TestCmdFlag(int32_t) override { return 0; }
    void SetAimAngles(float, float, float) override {}
    int32_t IsDead() override { return 0; }
    void Walk(const float* viewDir, float distance) {
        facing[0] = viewDir[0];
        facing[2] = viewDir[2];
        pos[0] += facing[0] * distance;
        pos[2] += facing[2] * distance;
    }
    float pos[3] = {16, 0, 6};  // the floor is [0, 32] x [0, 32]
    float facing[3] = {0, 0, 1};
};

}  // namespace

TEST_F(CameraManagerTest, TheCameraFollowsAScriptedPathThroughTheSampleLevelAndAScreenshotShowsIt) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    // 300 frames of the level, of which only the camera and two screenshots are checked.
    ks_test::NoDrawRecords noRecords;
    StartWorld();
    CMapTarget map;
    ASSERT_EQ(LoadMapFile("maps/sample.map", &map), 0);
    InitCameraModes();
    PathTarget walker;
    manager.SetTarget(&walker);
    SelectCameraMode(2);
    ks_test::TempDir dir;
    CCamera::ResetScreenshotCounter();
    const float dt = 1.0f / 30.0f;
    int shots = 0;
    // The script: walk ahead for 100 frames, turn by 0.8 radian over 8
    // frames with the turn key, walk on.
    for (int frame = 0; frame < 300; ++frame) {
        if (frame >= 100 && frame < 108) manager.OnInputAction(8);
        g_FrameTime = dt;
        g_TotalTime += dt;
        ASSERT_EQ(manager.Frame(), 0);
        walker.Walk(manager.ViewDir(), 1.5f * dt);
        ASSERT_EQ(g_pRender->Frame(), 0);
        // The camera trails the walker: behind the target point along the
        // view direction, above it, at most the view distance away.
        const GxMatrix* m = M();
        const float* t = manager.TargetPoint();
        const float* v = manager.ViewDir();
        float to[3] = {m->pos.x - t[0], m->pos.y - t[1], m->pos.z - t[2]};
        const float along = to[0] * v[0] + to[2] * v[2];
        const float across = to[0] * v[2] - to[2] * v[0];
        EXPECT_LT(along, -2.5f) << frame;
        EXPECT_NEAR(across, 0.0f, 1e-3f) << frame;
        EXPECT_GT(to[1], 0.3f) << frame;
        EXPECT_LE(std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]), 4.0f + 1e-3f) << frame;
        if (frame == 60 || frame == 299) {
            g_pFileSystem->SetBasePath((dir.path() + "/").c_str());
            RunCommand("screenshot");
            g_pFileSystem->SetBasePath(dataRoot.c_str());
            ++shots;
        }
    }
    // Turned from +z towards -x and walked that way.
    EXPECT_NEAR(manager.ViewDir()[0], -std::sin(0.8f), 1e-3f);
    EXPECT_NEAR(manager.ViewDir()[2], std::cos(0.8f), 1e-3f);
    EXPECT_NEAR(walker.pos[0], 9.4f, 1.0f);  // about 9.5 units along the new heading
    EXPECT_EQ(Var("cg_freeflight")->GetFloatVal(), 0.0f);
    // Two pictures, 0000 and 0001, kept as artifacts.
    for (int i = 0; i < shots; ++i) {
        char name[32];
        snprintf(name, sizeof name, "ks%04d.bmp", i);
        std::string bytes = dir.read(name);
        ASSERT_GT(bytes.size(), 54u + 320u * 240u * 3u - 1u) << name;
        std::vector<uint32_t> argb(320 * 240);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data()) + 54;
        size_t covered = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const uint8_t* p = b + (239 - y) * 960 + x * 3;
                argb[size_t(y) * 320 + size_t(x)] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                if (p[0] | p[1] | p[2]) ++covered;
            }
        EXPECT_GT(covered, argb.size() / 2) << name;
        char png[64];
        snprintf(png, sizeof png, "camera_follow_path_%d.png", i);
        EXPECT_TRUE(ks_test::MatchesReference("engine/reference", png, 320, 240, argb, 12, 0.01));
    }
}

TEST_F(CameraManagerTest, TheSampleLevelsWallPullsTheCameraInFrontOfIt) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    StartWorld();
    CMapTarget map;
    ASSERT_EQ(LoadMapFile("maps/testyard.map", &map), 0);
    // The wall at x = 0 stands between the target point and the camera.
    const float t[3] = {2, 1.6f, 16};
    float p[3] = {-2, 1.6f, 16};
    manager.ObstaclePass(t, p);
    // Every sphere down to half the pass-by radius (0.1) touches it: the
    // camera ends where the smallest one stopped, in front of the wall.
    EXPECT_GT(p[0], 0.05f);
    EXPECT_LT(p[0], 0.25f);
    EXPECT_NEAR(p[1], 1.6f, 1e-4f);
    EXPECT_NEAR(p[2], 16.0f, 1e-4f);
    // In the open the camera stays where it is.
    float q[3] = {12, 1.6f, 16};
    manager.ObstaclePass(t, q);
    EXPECT_NEAR(q[0], 6.0f, 1e-4f);  // at the current view distance, 4
}
