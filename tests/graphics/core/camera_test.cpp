// Cameras: depth mapping, projection, frustum corners and planes, sphere culling, chunk.
#include <cmath>
#include "gx_core_support.h"
#include "graphics/gxcamera.h"
#include "graphics/gxstream.h"

using namespace gx_test;

namespace {

// Checks a camera's derived values against numbers worked out by hand: depth scale and shift,
// frustum corners and box, sphere culling, the view matrix and loading from a stream. Each test
// gets a fresh camera attached to its own identity frame, with the near plane at 0.05, the far
// plane at 10 and a 1 x 1 window unless it sets others. Setters change the camera at once, but the
// frustum and view matrix are rebuilt by the frame sync, so tests call Sync between a change and a
// check.
class Cameras : public CoreEngine {
protected:
    void SetUp() override {
        CoreEngine::SetUp();
        camera = GxCameraCreate();
        frame = GxFrameCreate();
        ASSERT_TRUE(camera && frame);
        GxCameraSetFrame(camera, frame);
    }
    void TearDown() override {
        // The camera refers to the frame, so it goes first.
        GxCameraDispose(camera);
        GxFrameDisposeTree(frame);
        CoreEngine::TearDown();
    }
    void Sync() { GxFrameSyncAll(); }
    GxCamera* camera = nullptr;
    GxFrame* frame = nullptr;
};

TEST_F(Cameras, DepthMappingOfTheClipPlanes) {
    // Perspective depth is linear in 1/d. For planes at 0.05 and 10 the scale is -0.9998 / (20 -
    // 0.1), about -0.05024, and the shift about 1.00492, which gives 0.0001 at the near plane and
    // 0.9999 at the far one.
    auto depth = [&](float d) { return camera->zScale / d + camera->zShift; };
    EXPECT_NEAR(depth(0.05f), 0.0001f, 1e-6f);
    EXPECT_NEAR(depth(10.0f), 0.9999f, 1e-5f);
    GxCameraSetFarClipPlane(camera, 100.0f);
    EXPECT_NEAR(depth(100.0f), 0.9999f, 1e-5f);
    ASSERT_EQ(GxCameraSetProjection(camera, gxPARALLEL), camera);
    // A parallel projection is linear in d itself, so the scale multiplies the distance here.
    // Changing the projection must therefore recompute both values.
    EXPECT_NEAR(camera->zScale * 0.05f + camera->zShift, 0.0001f, 1e-5f);
    EXPECT_NEAR(camera->zScale * 100.0f + camera->zShift, 0.9999f, 1e-4f);
}

TEST_F(Cameras, InvalidProjectionsAreRefused) {
    for (int32_t p : {0, 3, -1}) {
        // Clears any earlier error, so the code read below belongs to this call.
        TakeError();
        EXPECT_EQ(GxCameraSetProjection(camera, p), nullptr);
        EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRINVALIDCOMBINE);
        EXPECT_EQ(camera->projection, gxPERSPECTIVE);
    }
}

TEST_F(Cameras, SphereVisibilityOnATableOfPlacements) {
    // Camera at the origin looking down +z (the identity frame), window 1 x 1.
    GxCameraSetFarClipPlane(camera, 10.0f);
    Sync();
    struct Case {
        const char* what;
        GxSphere sphere;
        int32_t expected;
    } cases[] = {
        {"inside, between the planes", {{0, 0, 5}, 0.5f}, gxSPHEREINSIDE},
        {"centre on the far plane", {{0, 0, 10}, 1.0f}, gxSPHEREBOUNDARY},
        {"beyond the far plane", {{0, 0, 12}, 1.0f}, gxSPHEREOUTSIDE},
        {"behind the camera", {{0, 0, -3}, 1.0f}, gxSPHEREOUTSIDE},
        {"crossing the near plane", {{0, 0, 0.05f}, 0.2f}, gxSPHEREBOUNDARY},
        {"far to the side", {{20, 0, 5}, 1.0f}, gxSPHEREOUTSIDE},
        {"far above", {{0, 20, 5}, 1.0f}, gxSPHEREOUTSIDE},
        {"touching a side plane", {{5, 0, 5}, 0.5f}, gxSPHEREBOUNDARY},
        {"large enough to contain the view", {{0, 0, 5}, 100.0f}, gxSPHEREBOUNDARY},
    };
    // With a 1 x 1 window the side planes lie at |x| = z, so the sphere at (5, 0, 5) has its
    // centre exactly on one. The first sphere is 5 / sqrt(2), about 3.5, from the sides, well over
    // its radius of 0.5. A sphere that encloses the whole view still crosses its planes and counts
    // as boundary.
    for (const Case& c : cases) EXPECT_EQ(GxCameraSphereVisibility(camera, &c.sphere), c.expected) << c.what;
    // A moved camera culls in world space.
    GxV3d t = {100, 0, 0};
    GxFrameTranslate(frame, &t, gxCOMBINEREPLACE);
    Sync();
    GxSphere s = {{100, 0, 5}, 0.5f};
    EXPECT_EQ(GxCameraSphereVisibility(camera, &s), gxSPHEREINSIDE);
    // This spot was in the middle of the view before the camera moved 100 units along x.
    s.center.x = 0;
    EXPECT_EQ(GxCameraSphereVisibility(camera, &s), gxSPHEREOUTSIDE);
}

TEST_F(Cameras, FrustumCornersAndViewOffset) {
    Sync();
    GxV3d before[8];
    // Copied out because the sync below rewrites the camera's own array. Corners 0 to 3 are on the
    // near plane, 4 to 7 on the far plane.
    for (int i = 0; i < 8; ++i) before[i] = camera->frustumCorners[i];
    EXPECT_NEAR(before[0].x, 0.05f, 1e-6f);  // A + Wx + Wy at the near distance
    EXPECT_NEAR(before[4].z, 10.0f, 1e-5f);
    GxV2d offset = {0.5f, 0};
    GxCameraShiftView(camera, &offset);
    Sync();  // the setter marked the frame: the sync rebuilt the frustum
    for (int i = 0; i < 4; ++i) {
        // The offset shears the view about distance 1, moving a corner at distance d by 0.5 * (d -
        // 1): 0.5 * (0.05 - 1) = -0.475 near and 0.5 * (10 - 1) = 4.5 far.
        EXPECT_NEAR(camera->frustumCorners[i].x - before[i].x, -0.475f, 1e-5f);
        EXPECT_NEAR(camera->frustumCorners[i + 4].x - before[i + 4].x, 4.5f, 1e-4f);
    }
    // The frustum box holds the corners.
    EXPECT_NEAR(camera->frustumBox.sup.z, 10.0f, 1e-5f);
    EXPECT_NEAR(camera->frustumBox.inf.z, 0.05f, 1e-6f);
}

TEST_F(Cameras, ParallelFrustumPlanesFaceOutward) {
    ASSERT_EQ(GxCameraSetProjection(camera, gxPARALLEL), camera);
    GxV2d window = {2, 3};
    GxCameraSetViewWindow(camera, &window);
    Sync();
    // The window holds half sizes, so the view spans |x| < 2 and |y| < 3 at every depth. The first
    // sphere is 0.5 inside both limits and the others 0.5 beyond one, all more than the radius of
    // 0.1. A plane facing the wrong way would swap these answers.
    GxSphere in = {{1.5f, 2.5f, 5}, 0.1f}, out = {{2.5f, 0, 5}, 0.1f}, above = {{0, 3.5f, 5}, 0.1f};
    EXPECT_EQ(GxCameraSphereVisibility(camera, &in), gxSPHEREINSIDE);
    EXPECT_EQ(GxCameraSphereVisibility(camera, &out), gxSPHEREOUTSIDE);
    EXPECT_EQ(GxCameraSphereVisibility(camera, &above), gxSPHEREOUTSIDE);
}

TEST_F(Cameras, ViewMatrixMapsTheWindowToUnitRange) {
    Sync();
    // A point on the view axis maps to the window centre.
    GxV3d p = {0, 0, 4}, v;
    GxV3dMapPoint(&v, &p, &camera->viewMatrix);
    // Both points in this test fit (1 - x/z) / 2: 0 gives 0.5 and 4/4 gives 0.
    EXPECT_NEAR(v.x / v.z, 0.5f, 1e-5f);
    EXPECT_NEAR(v.y / v.z, 0.5f, 1e-5f);
    // The window's +right and +up edges map to 0.
    GxV3d edge = {4, 4, 4};
    GxV3dMapPoint(&v, &edge, &camera->viewMatrix);
    EXPECT_NEAR(v.x / v.z, 0.0f, 1e-5f);
    EXPECT_NEAR(v.y / v.z, 0.0f, 1e-5f);
}

// Builds a record chunk followed by an empty chunk of id 3, each behind a 12-byte header of id,
// length and stamp. The full record is seven floats and the projection, 32 bytes. structBytes must
// not exceed that, since it is also the number of bytes copied from rec; 28 cuts off just the
// projection.
std::vector<uint8_t> CameraChunk(uint32_t structBytes, int32_t projection) {
    const uint32_t stamp = GxStreamStampEncode(0x37002, 14);
    uint8_t rec[32];
    float values[7] = {2, 1.5f, 0, 0, 0.1f, 50, 30};
    for (int i = 0; i < 7; ++i) GxPutLEFloat(rec + 4 * i, values[i]);
    GxPutLE32(rec + 28, static_cast<uint32_t>(projection));
    std::vector<uint8_t> out(12);
    GxPutLE32(&out[0], 1);
    GxPutLE32(&out[4], structBytes);
    GxPutLE32(&out[8], stamp);
    out.insert(out.end(), rec, rec + structBytes);
    uint8_t ext[12];
    GxPutLE32(ext, 3);
    GxPutLE32(ext + 4, 0);
    GxPutLE32(ext + 8, stamp);
    out.insert(out.end(), ext, ext + 12);
    return out;
}

TEST_F(Cameras, CameraChunkFieldsAndAShortRecord) {
    // A stored projection of 2 is kept. A record too short to hold one, or an unknown value such
    // as 7, falls back to 1 and the load still succeeds.
    for (auto [bytes, projection, expected] :
         {std::tuple<uint32_t, int32_t, int32_t>{32, 2, 2}, {28, 2, 1}, {32, 7, 1}}) {
        std::vector<uint8_t> chunk = CameraChunk(bytes, projection);
        GxMemoryBuffer mb = {chunk.data(), static_cast<uint32_t>(chunk.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
        GxCamera* c = GxCameraStreamLoad(s);
        // Closed before the assertion, so a failed load does not leave the stream open.
        GxStreamClose(s, nullptr);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->projection, expected) << bytes;
        EXPECT_EQ(c->viewWindow.x, 2.0f);
        // The file holds only the window size; the loader has to derive the reciprocal.
        EXPECT_EQ(c->recipViewWindow.y, 1 / 1.5f);
        EXPECT_EQ(c->farPlane, 50.0f);
        EXPECT_EQ(c->fogPlane, 30.0f);
        GxCameraDispose(c);
    }
}

}  // namespace
