// The game camera: view window from the field of view, clip planes, frame
// placement and turns, and screenshots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "graphics/gxcamera.h"
#include "graphics/gxframe.h"
#include "scene_fixture.h"
#include "support/picture.h"
#include "support/support.h"
#include "support/sample_data.h"

using ks_test::SceneTest;

namespace {

class CameraTest : public SceneTest {
protected:
    CCamera* Cam() { return dynamic_cast<CCamera*>(g_pCamera); }
    GxMatrix* M() { return GxFrameGetMatrix(Cam()->GetFrame()); }
};

void ExpectVec(const GxV3d& v, float x, float y, float z, const char* what) {
    EXPECT_NEAR(v.x, x, 2e-3f) << what;
    EXPECT_NEAR(v.y, y, 2e-3f) << what;
    EXPECT_NEAR(v.z, z, 2e-3f) << what;
}

}  // namespace

TEST_F(CameraTest, FieldOfViewGivesALinearViewWindowAndClipPlanesHaveDefaults) {
    ASSERT_NE(Cam(), nullptr);
    CCamera fresh;
    fresh.Create(nullptr);
    EXPECT_EQ(fresh.GetFOV(), 45.0f);
    EXPECT_EQ(fresh.GetAspect(), 1.33333f);
    EXPECT_EQ(fresh.GetViewWindowHeight(), 0.0f);  // no library camera yet

    struct {
        float fov, halfWidth;
    } cases[] = {{90.0f, 1.0f}, {45.0f, 0.5f}, {60.0f, 0.6666667f}, {180.0f, 2.0f}};
    for (const auto& c : cases) {
        Cam()->SetFOV(c.fov);
        EXPECT_NEAR((**g_pCamera)->viewWindow.x, c.halfWidth, 1e-5f) << c.fov;
        EXPECT_NEAR((**g_pCamera)->viewWindow.y, c.halfWidth / 1.33333f, 1e-5f) << c.fov;
        EXPECT_NEAR(Cam()->GetViewWindowHeight(), 2.0f * c.halfWidth / 1.33333f, 1e-5f) << c.fov;
    }
    Cam()->ResetFOV();
    EXPECT_EQ(Cam()->GetFOV(), 60.0f);

    // cg_fov's change handler reaches the camera.
    g_pCmdManager->FindCvar("cg_fov")->SetFloat(90.0f);
    EXPECT_EQ(Cam()->GetFOV(), 90.0f);

    float n = 0, f = 0;
    Cam()->SetClipPlanes(0.0f, 0.0f);
    Cam()->GetClipPlanes(&n, &f);
    EXPECT_EQ(n, 1.0f);
    EXPECT_EQ(f, 100.0f);
    Cam()->SetClipPlanes(0.5f, 250.0f);
    Cam()->GetClipPlanes(&n, &f);
    EXPECT_EQ(n, 0.5f);
    EXPECT_EQ(f, 250.0f);
    Cam()->SetClipPlanes(-2.0f, -1.0f);
    Cam()->GetClipPlanes(&n, &f);
    EXPECT_EQ(n, 1.0f);
    EXPECT_EQ(f, 100.0f);
}

TEST_F(CameraTest, SetFrameTurnsTheShortestWayAndMovesLast) {
    ASSERT_NE(Cam(), nullptr);
    // Starts at the identity: right x, up y, forward z.
    const float same[3] = {0, 0, 1};
    Cam()->SetFrame(nullptr, same, nullptr);
    ExpectVec(M()->right, 1, 0, 0, "same forward: right");
    ExpectVec(M()->at, 0, 0, 1, "same forward: at");

    // Exactly opposite: half a turn about up (right flips, up stays).
    const float back[3] = {0, 0, -1};
    const float pos[3] = {3, 4, 5};
    Cam()->SetFrame(pos, back, nullptr);
    ExpectVec(M()->at, 0, 0, -1, "opposite: at");
    ExpectVec(M()->up, 0, 1, 0, "opposite: up");
    ExpectVec(M()->right, -1, 0, 0, "opposite: right");
    ExpectVec(M()->pos, 3, 4, 5, "opposite: pos");

    // A forward and an up: the rows follow them, the position is kept when null.
    struct {
        float f[3], u[3];
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}}, {{0, -1, 0}, {0, 0, 1}},  {{0.6f, 0, 0.8f}, {0, 1, 0}},
        {{0, 0, 1}, {1, 0, 0}}, {{-1, 0, 0}, {0, -1, 0}},
    };
    for (const auto& c : cases) {
        Cam()->SetFrame(nullptr, c.f, c.u);
        ExpectVec(M()->at, c.f[0], c.f[1], c.f[2], "at");
        ExpectVec(M()->up, c.u[0], c.u[1], c.u[2], "up");
        // right = up x at
        ExpectVec(M()->right, c.u[1] * c.f[2] - c.u[2] * c.f[1], c.u[2] * c.f[0] - c.u[0] * c.f[2],
                  c.u[0] * c.f[1] - c.u[1] * c.f[0], "right");
        ExpectVec(M()->pos, 3, 4, 5, "pos kept");
    }
    float p[3], f[3], u[3], r[3];
    Cam()->GetFrameVectors(p, f, u, r);
    EXPECT_NEAR(p[0], 3, 1e-5f);
    EXPECT_NEAR(f[0], -1, 2e-3f);
    EXPECT_NEAR(u[1], -1, 2e-3f);
}

TEST_F(CameraTest, RotateTurnsAboutTheCamerasOwnAxesAndKeepsThePosition) {
    ASSERT_NE(Cam(), nullptr);
    const float pos[3] = {1, 2, 3}, fwd[3] = {0, 0, 1}, up[3] = {0, 1, 0};
    // yaw 90: about up by -90 takes forward z to -x; pitch 90: about right by
    // -90 takes forward z to +y; roll 90: about forward takes up y to -x.
    struct {
        float yaw, pitch, roll;
        GxV3d at, upRow;
    } cases[] = {
        {90, 0, 0, {-1, 0, 0}, {0, 1, 0}}, {-90, 0, 0, {1, 0, 0}, {0, 1, 0}}, {0, 90, 0, {0, 1, 0}, {0, 0, -1}},
        {0, 0, 90, {0, 0, 1}, {-1, 0, 0}}, {90, 90, 0, {0, 1, 0}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        Cam()->SetFrame(pos, fwd, up);
        Cam()->Rotate(c.yaw, c.pitch, c.roll);
        ExpectVec(M()->at, c.at.x, c.at.y, c.at.z, "at");
        ExpectVec(M()->up, c.upRow.x, c.upRow.y, c.upRow.z, "up");
        ExpectVec(M()->pos, 1, 2, 3, "pos");
    }

    // LookAt keeps the position; straight above with up y leaves no right.
    Cam()->SetFrame(pos, fwd, up);
    const float target[3] = {4, 2, 7};
    Cam()->LookAt(target);
    ExpectVec(M()->at, 0.6f, 0, 0.8f, "look at");
    ExpectVec(M()->pos, 1, 2, 3, "look at pos");
    Cam()->SetFrame(pos, fwd, up);
    const float overhead[3] = {1, 12, 3};
    Cam()->LookAt(overhead);
    ExpectVec(M()->at, 0, 1, 0, "overhead at");
    ExpectVec(M()->right, 0, 0, 0, "overhead right");

    // RotateInBasis about a basis at the origin looking along z: the same as a
    // turn of the frame about the world's up by the first angle.
    Cam()->SetFrame(pos, fwd, up);
    const float origin[3] = {0, 0, 0}, angles[3] = {90, 0, 0};
    Cam()->RotateInBasis(origin, fwd, up, angles);
    ExpectVec(M()->at, 1, 0, 0, "basis at");
    ExpectVec(M()->pos, 3, 2, -1, "basis pos");
}

namespace {

bool Exists(const std::string& p) { return std::ifstream(p).good(); }

}  // namespace

TEST_F(CameraTest, ScreenshotsTakeTheNextFreeNumberAndHoldTheFrame) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    StartWorld();
    CMapTarget target;
    ASSERT_EQ(LoadMapFile("maps/testyard.map", &target), 0);
    ASSERT_EQ(g_pRender->Frame(), 0);
    ksd3d::Image shown;
    ASSERT_TRUE(ksd3d::LastPresented(Device(), &shown));

    // Screenshots go to the file system's root; point it at an empty folder
    // holding two earlier screenshots, the second of them with a gap before it.
    ks_test::TempDir dir;
    dir.write("ks0000.bmp", "earlier");
    dir.write("ks0002.bmp", "earlier too");
    g_pFileSystem->SetBasePath((dir.path() + "/").c_str());
    CCamera::ResetScreenshotCounter();

    ASSERT_EQ(Cam()->SaveScreenshot(), 0);  // 0000 is taken: 0001
    ASSERT_EQ(Cam()->SaveScreenshot(), 0);  // 0002 is taken: 0003
    // The command as a bound key runs it: 0004.
    CCmdBase* command = g_pCmdManager->FindCmd("screenshot");
    ASSERT_TRUE(command && command->IsCommand());
    static_cast<CCmd*>(command)->Execute();
    g_pFileSystem->SetBasePath(dataRoot.c_str());

    EXPECT_EQ(dir.read("ks0000.bmp"), "earlier");
    EXPECT_EQ(dir.read("ks0002.bmp"), "earlier too");
    for (const char* name : {"ks0001.bmp", "ks0003.bmp", "ks0004.bmp"})
        EXPECT_TRUE(Exists(dir.path() + "/" + name)) << name;
    EXPECT_FALSE(Exists(dir.path() + "/ks0005.bmp"));

    // The file reads back as the presented frame, pixel for pixel.
    unsigned w = 0, h = 0;
    std::vector<uint32_t> argb;
    ASSERT_TRUE(ks_test::ReadBmp24(dir.path() + "/ks0001.bmp", &w, &h, &argb));
    ASSERT_EQ(int(w), width);
    ASSERT_EQ(int(h), height);
    size_t differ = 0, covered = 0;
    for (size_t i = 0; i < argb.size(); ++i) {
        if ((argb[i] & 0xFFFFFFu) != (shown.argb[i] & 0xFFFFFFu)) ++differ;
        if (argb[i] & 0xFFFFFFu) ++covered;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(covered, argb.size() / 10);
    EXPECT_TRUE(ks_test::WritePng(ks_test::ArtifactPath("camera_screenshot.png"), unsigned(w), unsigned(h), argb));
}

// A screenshot that cannot be written (its folder is gone) is said in words
// with its file name, and the call fails.
TEST_F(CameraTest, AScreenshotThatCannotBeWrittenIsSaidWithItsName) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    StartWorld();
    CMapTarget target;
    ASSERT_EQ(LoadMapFile("maps/testyard.map", &target), 0);
    ASSERT_EQ(g_pRender->Frame(), 0);
    ks_test::TempDir dir;
    g_pFileSystem->SetBasePath((dir.path() + "/gone/").c_str());
    CCamera::ResetScreenshotCounter();
    testing::internal::CaptureStderr();
    const int32_t result = Cam()->SaveScreenshot();
    const std::string log = testing::internal::GetCapturedStderr();
    g_pFileSystem->SetBasePath(dataRoot.c_str());
    EXPECT_EQ(result, 1);
    EXPECT_NE(log.find("ERROR screenshot: ks0000.bmp could not be written"), std::string::npos) << log;
    EXPECT_EQ(log.find("screenshot ks0000.bmp written"), std::string::npos) << log;
}
