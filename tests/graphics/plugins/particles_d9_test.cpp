// Particle tanks on the Direct3D 9 stand-in: points or quads by the device's
// caps, the vertex writers, the shared index buffer, the draws with their
// states and chunks, and a sample smoke effect drawn as a picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/gpprtadv.h"
#include "plugins/particles/gpptankd9.h"
#include "graphics/gpworld.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"
#include "support/graphics_fixture.h"
#include "support/picture.h"
#include "support/sample_data.h"

namespace {

// The caps profiles the tests run under.
enum class Caps { PointSprites, NoPointSizes, QuadsOnly };

// Fixture that brings up the engine, its plugins and a camera for each test on a simulated device,
// and takes them down again. The device's caps come from Profile(), so a subclass reruns the same
// setup on weaker hardware by overriding that one method.
class TankOnDevice : public ::testing::Test {
protected:
    // SetUp calls this, not the constructor, so a subclass's override is already in force when the
    // caps are chosen.
    virtual Caps Profile() const { return Caps::PointSprites; }
    void SetUp() override {
        ksd3d::ResetAll();
        // The caps have to be edited and installed before the engine opens, because the plugin's
        // point size limits are expected to reflect them once the engine runs.
        ksd3d::Config config = ksd3d::DefaultConfig();
        D3DCAPS9& caps = config.adapters[0].caps;
        // Clears a single bit and leaves the other vertex format caps alone. The cast keeps the
        // complement in the width of the caps field.
        if (Profile() == Caps::NoPointSizes) caps.FVFCaps &= ~DWORD(D3DFVFCAPS_PSIZE);
        // A largest point size of one pixel makes points useless as particles, so tanks are
        // expected to fall back to quads under this profile.
        if (Profile() == Caps::QuadsOnly) caps.MaxPointSize = 1.0f;
        ksd3d::SetConfig(config);
        // Taken before the window and the engine exist, so the comparison at the end of TearDown
        // covers whatever the engine made on the device.
        liveBefore = ksd3d::LiveObjectCount();
        window = ks_test::MakeGraphicsWindow(width, height);
        ASSERT_TRUE(GxEngineInit(nullptr, 0, gxDEFAULTARENASIZE));
        // The hooks go in before the world plugin attaches and are cleared in TearDown after the
        // engine has finished.
        GpWorldSetDeviceHooks(GpD9WorldDeviceHooks());
        ASSERT_TRUE(GpWorldPluginAttach());
        ASSERT_TRUE(GpPTankPluginAttach());
        ASSERT_TRUE(GpPrtStdPluginAttach());
        ASSERT_TRUE(GpPrtAdvPluginAttach());
        GxEngineOpenArgs args{window};
        ASSERT_TRUE(GxEngineOpen(&args));
        ASSERT_TRUE(GxEngineStart());
        // Set only once open and start have both succeeded. A failed ASSERT leaves SetUp early but
        // TearDown still runs, and it uses this flag to decide whether there is anything to halt
        // and shut.
        started = true;
        camera = GxCameraCreate();
        frame = GxFrameCreate();
        colour = GxRasterCreate(width, height, 0, gxRASTERTYPECAMERA);
        depth = GxRasterCreate(width, height, 0, gxRASTERTYPEZBUFFER);
        ASSERT_TRUE(camera && frame && colour && depth);
        GxCameraSetFrame(camera, frame);
        GxCameraSetRaster(camera, colour);
        GxCameraSetZRaster(camera, depth);
        GxCameraSetFarClipPlane(camera, 100);
    }
    // Undoes SetUp from the inside out: tanks, camera, frame and rasters go while the engine still
    // runs, then the engine, then the window. The null checks matter because SetUp may have
    // stopped halfway.
    void TearDown() override {
        for (GpAtomic* a : tanks) GpAtomicDispose(a);
        if (camera) GxCameraDispose(camera);
        if (frame) GxFrameDispose(frame);
        if (colour) GxRasterDispose(colour);
        if (depth) GxRasterDispose(depth);
        if (started) {
            EXPECT_TRUE(GxEngineHalt());
            EXPECT_TRUE(GxEngineShut());
        }
        EXPECT_TRUE(GxEngineFinish());
        GpWorldSetDeviceHooks(nullptr);
        if (window) DestroyWindow(window);
        // Counted after the engine is down, so an object still held by a tank, a raster or the
        // shared index buffer shows up here as a leak.
        EXPECT_EQ(ksd3d::LiveObjectCount(), liveBefore) << "device objects outlived the engine";
        ksd3d::ResetAll();
    }
    IDirect3DDevice9* Device() { return GxD9DeviceStateGet()->device; }
    // Makes a tank and hands its ownership to the fixture, which disposes of it in TearDown, so a
    // test must not dispose of the result itself. A failed creation returns null and is not
    // recorded.
    GpAtomic* Tank(int32_t n, int32_t format, int32_t arg) {
        GpAtomic* t = GpPTankAtomicNew(n, format, arg);
        if (t) tanks.push_back(t);
        return t;
    }
    // Fills n particles: particle i at (i, 0, 0), colour (10, 20, 30, 40 + i).
    static void Fill(GpAtomic* t, int32_t n) {
        GpPTankStore* s = GpPTankAtomicStore(t);
        GpPTankLockedAttribute a;
        // Each attribute is written only if its lock succeeds, so one helper serves tanks of
        // different formats. Steps go by the stride the lock reports, not by the size of the
        // element.
        if (GpPTankAtomicLockAttribute(t, &a, gpPTANKDFLAGPOSITION, gpPTANKLFLAGWRITE))
            for (int32_t i = 0; i < n; ++i) {
                const float p[3] = {float(i), 0, 0};
                std::memcpy(static_cast<uint8_t*>(a.data) + i * a.stride, p, 12);
            }
        if (GpPTankAtomicLockAttribute(t, &a, gpPTANKDFLAGCOLOR, gpPTANKLFLAGWRITE))
            for (int32_t i = 0; i < n; ++i) {
                // The alpha is cut to a byte: particle 0 gets 40, particle 215 gets 255 and
                // particle 216 wraps round to 0. Tests that check colours look at the first
                // particle.
                const uint8_t c[4] = {10, 20, 30, uint8_t(40 + i)};
                std::memcpy(static_cast<uint8_t*>(a.data) + i * a.stride, c, 4);
            }
        if (GpPTankAtomicLockAttribute(t, &a, gpPTANKDFLAGSIZE, gpPTANKLFLAGWRITE))
            for (int32_t i = 0; i < n; ++i) {
                // Width grows with the index and height stays fixed, so particle 2 is 5 wide and 5
                // high. The point sprite test reads that width back as a point size.
                const float wh[2] = {3.0f + i, 5.0f};
                std::memcpy(static_cast<uint8_t*>(a.data) + i * a.stride, wh, 8);
            }
        GpPTankAtomicCommitLocks(t);
        // Rendering goes by this count, not by the tank's capacity, so n must not exceed the
        // number the tank was made for.
        s->inUse = n;
    }
    // The camera at the origin looking along +z (its right is +x).
    void LookAlongZ(GxV3d eye) {
        // The matrix is written in place, past any setter, so the orthonormal flag and the dirty
        // mark below have to be set by hand. Without the mark the camera could go on using the
        // earlier position.
        GxMatrix* m = GxFrameGetMatrix(frame);
        m->right = {1, 0, 0};
        m->up = {0, 1, 0};
        m->at = {0, 0, 1};
        m->pos = eye;
        m->flags = gxMATRIXORTHONORMAL;
        GxFrameMarkDirty(frame);
    }
    // Draws the tank inside a camera update; the draws it made.
    std::vector<ksd3d::DrawRecord> Draw(GpAtomic* t) {
        EXPECT_TRUE(GxCameraBeginUpdate(camera));
        // Cleared after the update has begun and read before it ends, so the records hold what the
        // tank's own render call drew and nothing from the camera's work.
        ksd3d::ClearDraws(Device());
        // The atomic's render callback is called directly; it reports success by returning the
        // atomic it was given.
        EXPECT_EQ(t->render(t), t);
        std::vector<ksd3d::DrawRecord> draws = ksd3d::Draws(Device());
        EXPECT_TRUE(GxCameraEndUpdate(camera));
        return draws;
    }

    // A 4 to 3 picture, which matches the view window of 0.5 by 0.375 used by the tests that look
    // at pixels.
    int width = 160, height = 120;
    HWND window = nullptr;
    bool started = false;
    int liveBefore = 0;
    GxCamera* camera = nullptr;
    GxFrame* frame = nullptr;
    GxRaster *colour = nullptr, *depth = nullptr;
    // Tanks handed out by Tank(), owned here until TearDown.
    std::vector<GpAtomic*> tanks;
};

class TankOnQuadsOnlyDevice : public TankOnDevice {
    Caps Profile() const override { return Caps::QuadsOnly; }
};
class TankOnDeviceWithoutPointSizes : public TankOnDevice {
    Caps Profile() const override { return Caps::NoPointSizes; }
};

// Reads a whole file as bytes. A file that can't be opened gives an empty vector and no error, so
// callers check for that or for the file's existence first.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The kind of tank shows in which begin function its store was given when it was created; a tank
// that isn't points is quads.
bool IsPoints(GpAtomic* t) { return GpPTankAtomicStore(t)->instanceFns.begin == GpPTankD9PointBegin; }

// One tank format with what it should turn into. The index into points is the profile number that
// the tests pass to ExpectChoices: 0, 1 or 2.
struct Choice {
    int32_t format, arg;
    bool points[3];     // under point sprites, without point sizes, quads only
    uint32_t geometry;  // geometry flags without the texture bit
};
// With arg 0 a tank is quads whatever the device can do. The row with 0x4, a size per particle, is
// the one that differs between the first two profiles, since its points need a size in each
// vertex. In the geometry flags 0x02 is common to all rows, colours add 0x08 and normals add 0x70,
// so normals with colours give 0x7A.
const Choice kChoices[] = {
    {0x1, 1, {true, true, false}, 0x02},
    {0x1, 0, {false, false, false}, 0x02},
    {0x1 | 0x2, 1, {true, true, false}, 0x0A},
    {0x1 | 0x4, 1, {true, false, false}, 0x02},
    {0x1 | 0x10 | 0x2, 1, {true, true, false}, 0x7A},
    {0x1 | 0x1000000 | 0x80000, 1, {true, true, false}, 0x02},
    {0x1 | 0x20, 1, {false, false, false}, 0x02},
    {0x8, 1, {false, false, false}, 0x02},
    {0x1 | 0x40, 1, {false, false, false}, 0x0A},
    {0x1 | 0x40000, 1, {false, false, false}, 0x0A},
    {0x1 | 0x80, 1, {false, false, false}, 0x02},
    {0x1 | 0x100, 1, {false, false, false}, 0x02},
};

// Creates each tank of the table, checks it under the given profile and disposes of it at once. It
// bypasses Tank() so that the fixture doesn't dispose of the same tank a second time.
void ExpectChoices(TankOnDevice* fixture, int profile) {
    (void)fixture;
    for (const Choice& c : kChoices) {
        SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << c.format << " arg " << c.arg);
        GpAtomic* t = GpPTankAtomicNew(8, c.format, c.arg);
        ASSERT_NE(t, nullptr);
        const bool points = c.points[profile];
        EXPECT_EQ(IsPoints(t), points);
        // Quads are textured until their begin finds no texture; points never are.
        EXPECT_EQ(t->geometry->format, c.geometry | (points ? 0u : 0x04u));
        GpMtl* m = GpMtlArrayGet(&t->geometry->materials, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(m->surface.ambient, 0.3f);
        // Called outside a camera update, unlike Draw(), which works because the tank has no
        // particles in use yet.
        EXPECT_EQ(t->render(t), t);  // nothing in use: nothing drawn
        GpAtomicDispose(t);
    }
}

TEST_F(TankOnDevice, PointSpritesWhenAskedAndTheFormatAllows) {
    EXPECT_FLOAT_EQ(GpPTankD9StateGet()->maxPointSize, 256.0f);
    EXPECT_EQ(GpPTankD9StateGet()->pointSizeCapable, 1);
    ExpectChoices(this, 0);
}
// Tanks of a constant size remain points here, since a render state can carry one size for the
// whole draw; a size per particle needs the vertex format cap that this profile removes.
TEST_F(TankOnDeviceWithoutPointSizes, SizedTanksAreQuads) { ExpectChoices(this, 1); }
TEST_F(TankOnQuadsOnlyDevice, EveryTankIsQuads) {
    EXPECT_FLOAT_EQ(GpPTankD9StateGet()->maxPointSize, 1.0f);
    ExpectChoices(this, 2);
}

TEST_F(TankOnDevice, TheSharedIndexBufferServesTheLargestTank) {
    ASSERT_NE(Tank(100, 0x1, 0), nullptr);
    // Six indices for each quad: 100 quads need 600.
    EXPECT_EQ(GpPTankD9StateGet()->quadIndexCapacity, 600);
    IDirect3DIndexBuffer9* first = GpPTankD9StateGet()->quadIndices;
    ASSERT_NE(first, nullptr);
    // Fifty quads need 300 indices, which fit, so both the capacity and the buffer itself must
    // stay as they were.
    ASSERT_NE(Tank(50, 0x1, 0), nullptr);
    EXPECT_EQ(GpPTankD9StateGet()->quadIndexCapacity, 600);
    EXPECT_EQ(GpPTankD9StateGet()->quadIndices, first);
    // Two hundred quads need 1,200 indices, more than the buffer holds, so it has to grow.
    GpAtomic* big = Tank(200, 0x1, 0);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(GpPTankD9StateGet()->quadIndexCapacity, 1200);
    // Points do not touch it.
    ASSERT_NE(Tank(5000, 0x1, 1), nullptr);
    EXPECT_EQ(GpPTankD9StateGet()->quadIndexCapacity, 1200);
    // The pattern: 0 1 2 0 2 3 for each quad.
    Fill(big, 2);
    LookAlongZ({0, 0, -10});
    const auto draws = Draw(big);
    ASSERT_EQ(draws.size(), 1u);
    // Two quads of six indices; the second repeats the first with 4 added, as each quad owns four
    // vertices.
    const std::vector<uint32_t> want = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    EXPECT_EQ(draws[0].indices, want);
}

// Copies the bytes out because a vertex field in a byte buffer may not be aligned for a float. The
// caller must make sure that four bytes follow the offset.
float FloatAt(const std::vector<uint8_t>& bytes, size_t at) {
    float f;
    std::memcpy(&f, bytes.data() + at, 4);
    return f;
}
uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + at, 4);
    return w;
}
// Direct3D keeps float render states as the raw bits in a DWORD, so they are reinterpreted here
// and not converted.
float FloatOfBits(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A camera-facing quad of size (2, 4) at the origin: corners -R - 2U, R - 2U,
// R + 2U, -R + 2U with R the negated camera right and U its up.
TEST_F(TankOnDevice, QuadsFaceTheCameraWithTheirStatesAndChunks) {
    // Made large enough for the chunk check at the end of the test, though the first draw uses a
    // single particle.
    GpAtomic* t = Tank(20000, 0x1 | 0x2, 0);
    ASSERT_NE(t, nullptr);
    GpPTankStore* s = GpPTankAtomicStore(t);
    // The extents are halved around the particle: width 2 gives 1 along R and height 4 gives 2
    // along U. Corner 0 is then -R - 2U = (1, -2, 0).
    s->desc.constSize[0] = 2;
    s->desc.constSize[1] = 4;
    // These values are expected on the device as D3DBLEND_SRCALPHA (5) and D3DBLEND_INVSRCALPHA
    // (6).
    s->desc.srcBlend = 5;
    s->desc.dstBlend = 6;
    s->desc.vertexAlpha = 1;
    Fill(t, 1);
    LookAlongZ({0, 0, -10});
    // The library's own modes are set to something other than the tank's, so that the check after
    // the draw can tell restored modes from leftover ones.
    GxRenderStateSet(gxRENDERSTATESRCBLEND, reinterpret_cast<void*>(intptr_t(2)));
    GxRenderStateSet(gxRENDERSTATEDESTBLEND, reinterpret_cast<void*>(intptr_t(2)));
    auto draws = Draw(t);
    ASSERT_EQ(draws.size(), 1u);
    const ksd3d::DrawRecord& d = draws[0];
    EXPECT_EQ(d.kind, ksd3d::DrawRecord::IndexedPrimitive);
    EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.fvf, DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE));
    EXPECT_EQ(d.primitiveCount, 2u);
    // Twelve bytes of position and four of colour make 16, and four corners make the 64 bytes
    // required below.
    ASSERT_EQ(d.streams[0].stride, 16u);
    ASSERT_GE(d.streams[0].bytes.size(), 64u);
    // R = (-1, 0, 0), U = (0, 1, 0).
    const float corners[4][3] = {{1, -2, 0}, {-1, -2, 0}, {-1, 2, 0}, {1, 2, 0}};
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(FloatAt(d.streams[0].bytes, 16 * k + 4 * c), corners[k][c]) << k;
        // Alpha 40 is 0x28 and goes in the top byte, followed by 10 = 0x0A, 20 = 0x14 and 30 =
        // 0x1E.
        EXPECT_EQ(WordAt(d.streams[0].bytes, 16 * k + 12), 0x280A141Eu) << "A8R8G8B8 of (10, 20, 30, 40)";
    }
    // Unlit with vertex colours: flat, the diffuse colour selected, blended by the tank's modes.
    EXPECT_EQ(d.renderStates[D3DRS_SHADEMODE], DWORD(D3DSHADE_FLAT));
    EXPECT_EQ(d.renderStates[D3DRS_NORMALIZENORMALS], DWORD(FALSE));
    EXPECT_EQ(d.renderStates[D3DRS_CLIPPING], DWORD(TRUE));
    EXPECT_EQ(d.renderStates[D3DRS_POINTSPRITEENABLE], DWORD(FALSE));
    EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
    EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
    // There is no texture to combine with, so the stage passes its second argument, the diffuse
    // colour, straight through.
    EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_SELECTARG2));
    EXPECT_EQ(d.stageStates[0][D3DTSS_ALPHAOP], DWORD(D3DTOP_SELECTARG2));
    EXPECT_EQ(d.stageStates[0][D3DTSS_COLORARG2], DWORD(D3DTA_DIFFUSE));
    EXPECT_EQ(d.stageStates[0][D3DTSS_ALPHAARG2], DWORD(D3DTA_DIFFUSE));
    EXPECT_EQ(d.vertexShader, nullptr);
    EXPECT_EQ(d.pixelShader, nullptr);
    // The blend modes the library had come back after the draw.
    void* src = nullptr;
    void* dst = nullptr;
    GxD9RenderStateRead(gxRENDERSTATESRCBLEND, &src);
    GxD9RenderStateRead(gxRENDERSTATEDESTBLEND, &dst);
    EXPECT_EQ(intptr_t(src), 2);
    EXPECT_EQ(intptr_t(dst), 2);

    // 20,000 quads: 65,532 vertices (32,766 triangles), then 14,468 (7,234), each from index 0.
    Fill(t, 20000);
    draws = Draw(t);
    ASSERT_EQ(draws.size(), 2u);
    // 65,532 is the largest multiple of four within 65,535, so no quad is split between draws. It
    // holds 16,383 quads; of the 80,000 vertices 14,468 remain, which are 3,617 quads or 7,234
    // triangles.
    EXPECT_EQ(draws[0].numVertices, 65532u);
    EXPECT_EQ(draws[0].primitiveCount, 32766u);
    EXPECT_EQ(draws[1].numVertices, 14468u);
    EXPECT_EQ(draws[1].primitiveCount, 7234u);
    for (const auto& dr : draws) {
        EXPECT_EQ(dr.minIndex, 0u);
        EXPECT_EQ(dr.startIndex, 0u);
    }
    // The chunks lie one after the other in the vertex buffer. The base vertex moves the second
    // one along, which lets both draws use the index pattern from its start.
    EXPECT_EQ(draws[1].baseVertex, draws[0].baseVertex + 65532);
    // The last quad: particle 19,999 at x = 19,999.
    const auto& last = draws[1].streams[0].bytes;
    // The first corner of the last quad, four vertices before the end of the second chunk. Corner
    // 0 lies at -R from the particle, hence the 1 added to x.
    const size_t at = size_t(16) * (14468 - 4);
    EXPECT_FLOAT_EQ(FloatAt(last, at), 19999.0f + 1.0f);
}

// The billboard axes: the constant matrix's rows, or the camera's axes turned by the constant rotation.
TEST_F(TankOnDevice, QuadAxesComeFromTheConstantMatrixOrTheTurnedCamera) {
    struct Case {
        const char* name;
        int32_t format;
        float rotation;
        float corner0[3];  // of a (2, 2) quad at the origin
    } cases[] = {
        // Camera axes R = (-1, 0, 0), U = (0, 1, 0): corner 0 = -R - U.
        {"camera", 0x1, 0, {1, -1, 0}},
        // A quarter turn: R' = -U = (0, -1, 0), U' = R = (-1, 0, 0): corner 0 = -R' - U' = (1, 1, 0).
        {"camera turned", 0x1 | 0x20000, 1.5707964f, {1, 1, 0}},
        // Rows right = (0, 0, 2), up = (0, 3, 0): corner 0 = -(0, 0, 2) - (0, 3, 0).
        {"constant matrix", 0x1 | 0x8000, 0, {0, -3, -2}},
    };
    LookAlongZ({0, 0, -10});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpAtomic* t = Tank(4, c.format, 0);
        ASSERT_NE(t, nullptr);
        GpPTankStore* s = GpPTankAtomicStore(t);
        // A size of 2 makes both half-extents 1, so corner 0 is simply minus the sum of the two
        // axes.
        s->desc.constSize[0] = s->desc.constSize[1] = 2;
        s->desc.constRotation = c.rotation;
        // Set for all three cases, so the camera cases also show that the matrix is ignored unless
        // the format has the 0x8000 bit.
        s->desc.constMatrix.right = {0, 0, 2};
        s->desc.constMatrix.up = {0, 3, 0};
        Fill(t, 1);
        const auto draws = Draw(t);
        ASSERT_EQ(draws.size(), 1u);
        // Compared with a tolerance because the sine and cosine of a rounded quarter turn aren't
        // exactly 1 and 0.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(FloatAt(draws[0].streams[0].bytes, 4 * k), c.corner0[k], 1e-5f) << k;
    }
}

// A ring lock that fails leaves nothing written, and nothing stale is drawn.
TEST_F(TankOnDevice, AFailedVertexLockDrawsNothing) {
    GpAtomic* t = Tank(10, 0x1 | 0x2, 0);
    ASSERT_NE(t, nullptr);
    Fill(t, 3);
    LookAlongZ({0, 0, -10});
    // Shows that this tank does draw, so the empty result below can be put down to the failed
    // lock.
    ASSERT_EQ(Draw(t).size(), 1u);
    // Armed for one failure, after the fill and a good draw, so that it strikes the vertex lock
    // made while rendering.
    ksd3d::FailNext(ksd3d::Fault::Lock, D3DERR_INVALIDCALL, 1);
    EXPECT_EQ(Draw(t).size(), 0u);
    // The failed lock must not leave the state marked as locked; the next draw then works as
    // usual.
    EXPECT_EQ(GpPTankD9StateGet()->locked, 0);
    EXPECT_EQ(Draw(t).size(), 1u);
}

// 70,000 points go as 65,535 and 4,465; the point states are queued around the draws.
TEST_F(TankOnDevice, PointSpritesCarryTheirSizesStatesAndChunks) {
    GpAtomic* t = Tank(70000, 0x1 | 0x4, 1);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(IsPoints(t));
    GpPTankStore* s = GpPTankAtomicStore(t);
    // The tank has a size per particle too. The constant size is still expected in the point size
    // state, while the vertices carry their own.
    s->desc.constSize[0] = 7;
    Fill(t, 70000);
    LookAlongZ({0, 0, -10});
    auto draws = Draw(t);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].kind, ksd3d::DrawRecord::Primitive);
    EXPECT_EQ(draws[0].type, D3DPT_POINTLIST);
    EXPECT_EQ(draws[0].primitiveCount, 65535u);
    EXPECT_EQ(draws[1].primitiveCount, 4465u);
    EXPECT_EQ(draws[1].startVertex, draws[0].startVertex + 65535);
    const ksd3d::DrawRecord& d = draws[0];
    EXPECT_EQ(d.fvf, DWORD(D3DFVF_XYZ | D3DFVF_PSIZE));
    // Twelve bytes of position and four of point size.
    ASSERT_EQ(d.streams[0].stride, 16u);
    // Vertex 2: particle 2 at (2, 0, 0), its width 3 + 2 as the point size.
    const size_t v2 = 16 * 2;
    EXPECT_FLOAT_EQ(FloatAt(d.streams[0].bytes, v2), 2.0f);
    EXPECT_FLOAT_EQ(FloatAt(d.streams[0].bytes, v2 + 12), 5.0f);
    EXPECT_EQ(d.renderStates[D3DRS_POINTSPRITEENABLE], DWORD(TRUE));
    EXPECT_EQ(d.renderStates[D3DRS_POINTSCALEENABLE], DWORD(TRUE));
    EXPECT_FLOAT_EQ(FloatOfBits(d.renderStates[D3DRS_POINTSIZE]), 7.0f);
    EXPECT_FLOAT_EQ(FloatOfBits(d.renderStates[D3DRS_POINTSIZE_MIN]), 0.0f);
    EXPECT_FLOAT_EQ(FloatOfBits(d.renderStates[D3DRS_POINTSIZE_MAX]), 256.0f);
    EXPECT_FLOAT_EQ(FloatOfBits(d.renderStates[D3DRS_POINTSCALE_A]), 0.0f);
    EXPECT_FLOAT_EQ(FloatOfBits(d.renderStates[D3DRS_POINTSCALE_B]), 0.0f);
    // Direct3D scales a point by the viewport height times its size over sqrt(A + B * d + C * d *
    // d). With A and B at zero the size falls off as one over the distance d, as perspective
    // needs.
    EXPECT_FLOAT_EQ(FloatOfBits(d.renderStates[D3DRS_POINTSCALE_C]), 0.5f);
    // Without colours and unlit: the constant colour (opaque black) through the texture factor.
    EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], 0xFF000000u);
    EXPECT_EQ(d.stageStates[0][D3DTSS_COLORARG2], DWORD(D3DTA_TFACTOR));
    EXPECT_EQ(d.renderStates[D3DRS_SHADEMODE], DWORD(D3DSHADE_FLAT));
    // Later draws see the point states off again.
    DWORD sprite = 1;
    GxD9RenderStatePeek(D3DRS_POINTSPRITEENABLE, &sprite);
    EXPECT_EQ(sprite, DWORD(FALSE));
}

// The stand-in rasterizes point sprites: squares of the scaled point size
// around each point, in the vertices' colour.
TEST_F(TankOnDevice, PointSpritesAreDrawnAsSquaresOfTheirScaledSize) {
    GpAtomic* t = Tank(4, 0x1 | 0x2, 1);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(IsPoints(t));
    GpPTankStore* s = GpPTankAtomicStore(t);
    // Half a unit wide, ten units away, 120 pixels high: 120 * 0.5 / (10 * sqrt(0.5)) = 8.5 pixels.
    s->desc.constSize[0] = 0.5f;
    // Without vertex alpha the sprite should cover the background in its plain colour, which the
    // exact pixel comparison below relies on.
    s->desc.vertexAlpha = 0;
    Fill(t, 1);
    GpPTankLockedAttribute c;
    // Replaces the dim colour that Fill gave particle 0 with one that stands out from the black
    // background.
    ASSERT_EQ(GpPTankAtomicLockAttribute(t, &c, gpPTANKDFLAGCOLOR, gpPTANKLFLAGWRITE), 1);
    const uint8_t yellow[4] = {255, 220, 0, 255};
    std::memcpy(c.data, yellow, 4);
    LookAlongZ({0, 0, -10});
    const GxV2d viewWindow = {0.5f, 0.375f};
    GxCameraSetViewWindow(camera, &viewWindow);
    ASSERT_TRUE(GxCameraBeginUpdate(camera));
    const GxRGBA black = {0, 0, 0, 255};
    GxCameraClear(camera, &black, gxCAMERACLEARIMAGE | gxCAMERACLEARZ);
    EXPECT_EQ(t->render(t), t);
    ASSERT_TRUE(GxCameraEndUpdate(camera));
    ASSERT_TRUE(GxCameraShowRaster(camera, window, 0));
    ksd3d::Image shown;
    ASSERT_TRUE(ksd3d::LastPresented(Device(), &shown));
    ASSERT_TRUE(
        ks_test::WritePng(ks_test::ArtifactPath("particles_point_sprite.png"), shown.width, shown.height, shown.argb));
    // Compares red, green and blue and leaves out alpha; 220 is 0xDC, so the yellow is 0xFFDC00.
    auto lit = [&](UINT x, UINT y) { return (shown.At(x, y) & 0xFFFFFF) == 0xFFDC00u; };
    // The particle is at the origin, straight ahead of the camera, so it lands in the middle of
    // the 160 by 120 picture.
    EXPECT_TRUE(lit(80, 60));
    int across = 0, down = 0;
    for (UINT x = 0; x < shown.width; ++x) across += lit(x, 60);
    for (UINT y = 0; y < shown.height; ++y) down += lit(80, y);
    // The calculated side is about 8.5 pixels; the range leaves room for how the edges fall on the
    // pixel grid.
    EXPECT_GE(across, 7);
    EXPECT_LE(across, 10);
    EXPECT_EQ(down, across) << "a square";
    size_t total = 0;
    for (uint32_t px : shown.argb) total += (px & 0xFFFFFF) != 0;
    // Counts all pixels that aren't black. Equality with the product means that the square has no
    // holes and that nothing was drawn outside its row and column spans.
    EXPECT_EQ(total, size_t(across) * size_t(down)) << "nothing drawn but the one square";
}

// ---- the writers themselves ----

struct WriterRig {
    // Input and output for calling one vertex writer without a tank or a draw: a separate array
    // for each attribute, a description pointing at them and a buffer for the vertices. The
    // description and the pair hold raw pointers into these vectors, so a copied rig would still
    // point into the first one.
    std::vector<uint8_t> attrs[gpPTANKATTRIBUTECOUNT];
    GpPTankDesc desc;
    std::vector<uint8_t> out;
    GpPTankD9Pair pair;
    WriterRig(int32_t particles, int32_t stride) {
        std::memset(&desc, 0, sizeof desc);
        // Bytes per particle, in attribute order. The tests below use 0 as position, 1 as matrix,
        // 2 as normal, 3 as size, 4 as colour, 5 as four corner colours, 6 as rotation, 7 as two
        // texture pairs and 8 as four.
        const int32_t sizes[gpPTANKATTRIBUTECOUNT] = {12, 64, 12, 8, 4, 16, 4, 16, 32};
        for (int a = 0; a < gpPTANKATTRIBUTECOUNT; ++a) {
            attrs[a].assign(size_t(sizes[a]) * particles, 0);
            desc.attributes[a] = {attrs[a].data(), sizes[a]};
        }
        // Four vertices for each particle, at the stride of the one field under test.
        out.assign(size_t(stride) * 4 * particles, 0);
        pair = {out.data(), stride};
    }
    // Copies v into particle i's slot of attribute a. An array argument is taken whole, so a
    // float[4] copies 16 bytes; v must not be larger than the attribute's stride, or the last
    // particle's copy would run past the end.
    template <typename T>
    void Set(int a, int32_t i, const T& v) {
        std::memcpy(attrs[a].data() + size_t(desc.attributes[a].stride) * i, &v, sizeof v);
    }
    // Reads from the start of the output and not through pair.data, because a writer moves that
    // pointer forward as it goes.
    GxV3d Corner(int k) const {
        GxV3d v;
        std::memcpy(&v, out.data() + size_t(pair.stride) * k, 12);
        return v;
    }
};

void ExpectCorners(const WriterRig& w, const float want[4][3], const char* name) {
    for (int k = 0; k < 4; ++k) {
        const GxV3d c = w.Corner(k);
        EXPECT_NEAR(c.x, want[k][0], 1e-5f) << name << " corner " << k;
        EXPECT_NEAR(c.y, want[k][1], 1e-5f) << name << " corner " << k;
        EXPECT_NEAR(c.z, want[k][2], 1e-5f) << name << " corner " << k;
    }
}

TEST_F(TankOnDevice, PositionWritersPlaceTheCornersByHand) {
    // Plain axes, not the negated camera right that a real draw passes, so corner 0 is at the
    // lower left: from (5, 5) with size (2, 4) it is (5 - 1, 5 - 2) = (4, 3).
    const GxV3d R = {1, 0, 0}, U = {0, 1, 0};
    // The centre is an offset in world units along the axes and isn't scaled by the size. In
    // rotated cases it follows the turned axes: a centre of (1, 0) moves the quad by R' = -U, so
    // corner 0 goes from (3, 6) to (3, 5).
    struct Case {
        const char* name;
        GpPTankD9PosWriterFn writer;
        float size[2], centre[2], rotation;
        float corners[4][3];
    } cases[] = {
        {"constant size", GpPTankD9QuadPos, {2, 4}, {0, 0}, 0, {{4, 3, 0}, {6, 3, 0}, {6, 7, 0}, {4, 7, 0}}},
        // A centred quad keeps its height: half-extents 1 and 2, shifted by 0.5 R - 1 U.
        {"constant size, centred",
         GpPTankD9QuadPosCentre,
         {2, 4},
         {0.5f, -1},
         0,
         {{4.5f, 2, 0}, {6.5f, 2, 0}, {6.5f, 6, 0}, {4.5f, 6, 0}}},
        {"per-particle size", GpPTankD9QuadPosSize, {6, 2}, {0, 0}, 0, {{2, 4, 0}, {8, 4, 0}, {8, 6, 0}, {2, 6, 0}}},
        {"per-particle size, centred",
         GpPTankD9QuadPosSizeCentre,
         {6, 2},
         {1, 1},
         0,
         {{3, 5, 0}, {9, 5, 0}, {9, 7, 0}, {3, 7, 0}}},
        // A quarter turn: R' = cos t R - sin t U = -U, U' = sin t R + cos t U = R.
        {"rotated", GpPTankD9QuadPosRot, {2, 4}, {0, 0}, 1.5707964f, {{3, 6, 0}, {3, 4, 0}, {7, 4, 0}, {7, 6, 0}}},
        {"rotated, centred",
         GpPTankD9QuadPosRotCentre,
         {2, 4},
         {1, 0},
         1.5707964f,
         {{3, 5, 0}, {3, 3, 0}, {7, 3, 0}, {7, 5, 0}}},
        {"rotated, sized",
         GpPTankD9QuadPosRotSize,
         {6, 2},
         {0, 0},
         1.5707964f,
         {{4, 8, 0}, {4, 2, 0}, {6, 2, 0}, {6, 8, 0}}},
        {"rotated, sized, centred",
         GpPTankD9QuadPosRotSizeCentre,
         {6, 2},
         {0, 2},
         1.5707964f,
         {{6, 8, 0}, {6, 2, 0}, {8, 2, 0}, {8, 8, 0}}},
    };
    for (const Case& c : cases) {
        WriterRig w(1, 12);
        w.Set(0, 0, GxV3d{5, 5, 0});
        // These four take the size from the particle. For them the constant size is filled with a
        // wrong value that would throw the corners far off if it were read.
        const bool sized = c.writer == GpPTankD9QuadPosSize || c.writer == GpPTankD9QuadPosSizeCentre ||
                           c.writer == GpPTankD9QuadPosRotSize || c.writer == GpPTankD9QuadPosRotSizeCentre;
        if (sized) {
            w.Set(3, 0, c.size);
            w.desc.constSize[0] = 100;  // must not be read
            w.desc.constSize[1] = 100;
        } else {
            w.desc.constSize[0] = c.size[0];
            w.desc.constSize[1] = c.size[1];
        }
        w.Set(6, 0, c.rotation);
        w.desc.centre[0] = c.centre[0];
        w.desc.centre[1] = c.centre[1];
        c.writer(&w.pair, &R, &U, 1, &w.desc);
        ExpectCorners(w, c.corners, c.name);
        // A writer leaves the pointer just past its last vertex: four corners of 12 bytes make 48.
        EXPECT_EQ(w.pair.data, w.out.data() + 48) << c.name;
    }
    // A particle's matrix: rows r = (2, 0, 0), u = (0, 3, 0) at (1, 1, 1), centre (1, 0) moves it by r.
    for (bool centred : {false, true}) {
        // The constant size stays zero here, so the extent has to come from the matrix rows: 2
        // wide and 3 high. Corner 0 is (1 + 1, 1 - 1.5, 1) = (2, -0.5, 1); the corners start on
        // the +x side, opposite to the table above. Centring then adds the whole right row, 2 in
        // x.
        WriterRig w(1, 12);
        GxMatrix m;
        std::memset(&m, 0, sizeof m);
        m.right = {2, 0, 0};
        m.up = {0, 3, 0};
        m.pos = {1, 1, 1};
        w.Set(1, 0, m);
        w.desc.centre[0] = 1;
        (centred ? GpPTankD9QuadPosMatrixCentre : GpPTankD9QuadPosMatrix)(&w.pair, &R, &U, 1, &w.desc);
        const float x = centred ? 3.0f : 1.0f;
        const float want[4][3] = {{x + 1, -0.5f, 1}, {x - 1, -0.5f, 1}, {x - 1, 2.5f, 1}, {x + 1, 2.5f, 1}};
        ExpectCorners(w, want, centred ? "matrix, centred" : "matrix");
    }
}

TEST_F(TankOnDevice, TextureColourAndNormalWritersFillEveryCorner) {
    // Two particles, of which just the second gets coordinates, so the check at vertices 4 to 7
    // also proves that the writer steps from one particle to the next.
    WriterRig w(2, 8);
    const float uv[4] = {0, 0, 1, 1};
    w.Set(7, 1, uv);
    GpPTankD9QuadUV2(&w.pair, 2, &w.desc);
    // The two pairs are opposite corners of a rectangle. Corner 0 takes u from the first and v
    // from the second, giving (0, 1), and the rest go round from there.
    const float want[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int k = 0; k < 4; ++k) {
        float got[2];
        std::memcpy(got, w.out.data() + 8 * (4 + k), 8);
        EXPECT_EQ(got[0], want[k][0]) << k;
        EXPECT_EQ(got[1], want[k][1]) << k;
    }
    // Four pairs: pair i to corner i.
    WriterRig w4(1, 8);
    const float four[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    w4.Set(8, 0, four);
    GpPTankD9QuadUV4(&w4.pair, 1, &w4.desc);
    // The four pairs are copied unchanged, so the 32 bytes can be compared directly.
    EXPECT_EQ(std::memcmp(w4.out.data(), four, 32), 0);
    // Textured without coordinates: the whole texture.
    WriterRig wd(1, 8);
    GpPTankD9QuadDefaultUV(&wd.pair, 1, &wd.desc);
    // The default is the same as the pairs (0, 0) and (1, 1) gave above.
    EXPECT_EQ(std::memcmp(wd.out.data(), want, 32), 0);
    // Colours as A8R8G8B8: per particle, per corner and constant.
    WriterRig wc(1, 4);
    const uint8_t rgba[4] = {1, 2, 3, 4};
    wc.Set(4, 0, rgba);
    GpPTankD9QuadColour(&wc.pair, 1, &wc.desc);
    // Red, green, blue, alpha in memory becomes one word with alpha on top: 1, 2, 3, 4 gives
    // 0x04010203.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(WordAt(wc.out, 4 * k), 0x04010203u) << k;
    WriterRig wv(1, 4);
    const uint8_t corners[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    wv.Set(5, 0, corners);
    GpPTankD9QuadVertexColours(&wv.pair, 1, &wv.desc);
    const uint32_t wantCorners[4] = {0x04010203u, 0x08050607u, 0x0C090A0Bu, 0x100D0E0Fu};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(WordAt(wv.out, 4 * k), wantCorners[k]) << k;
    WriterRig wk(1, 4);
    wk.desc.constColour = {200, 100, 50, 25};
    GpPTankD9QuadConstColour(&wk.pair, 1, &wk.desc);
    // 25 is 0x19, 200 is 0xC8, 100 is 0x64 and 50 is 0x32.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(WordAt(wk.out, 4 * k), 0x19C86432u) << k;
    WriterRig wn(1, 12);
    wn.Set(2, 0, GxV3d{0, 0, -1});
    GpPTankD9QuadNormal(&wn.pair, 1, &wn.desc);
    // Byte 8 of each 12-byte normal is its z, the one component that isn't zero.
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(FloatAt(wn.out, 12 * k + 8), -1.0f) << k;
}

// A tank with normals in a lit world: lit, the material of its first
// material applied, normals in the vertices.
TEST_F(TankOnDevice, TanksWithNormalsAreLitInAWorld) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::vector<uint8_t> bytes = ReadAll("data/worlds/sample.world");
    ASSERT_FALSE(bytes.empty()) << "build ks_data";
    // The stream reads out of this vector, so the bytes must stay alive until it is closed.
    GxMemoryBuffer mb = {bytes.data(), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    // Stays null when the file has no world chunk, which the ASSERT below catches once the stream
    // is closed.
    GpWorld* world = GxStreamFindChunk(s, gxID_WORLD, nullptr, nullptr) ? GpWorldStreamRead(s) : nullptr;
    GxStreamClose(s, nullptr);
    GxErrorInfo ignored;
    GxErrorTake(&ignored);  // the level's textures are not looked for here
    ASSERT_NE(world, nullptr);
    GpWorldAddCamera(world, camera);
    GpLamp* sun = GpLampNew(gpLAMPDIRECTIONAL);
    GxFrame* sunFrame = GxFrameCreate();
    GpLampSetFrame(sun, sunFrame);
    sun->head.object.flags = gpLAMPLIGHTATOMICS | gpLAMPLIGHTWORLD;
    const GpColourF white = {1, 1, 1, 1};
    GpLampSetColour(sun, &white);
    GpWorldAddLight(world, sun);
    GpLamp* sky = GpLampNew(gpLAMPAMBIENT);
    GxFrame* skyFrame = GxFrameCreate();
    GpLampSetFrame(sky, skyFrame);
    sky->head.object.flags = gpLAMPLIGHTATOMICS | gpLAMPLIGHTWORLD;
    const GpColourF half = {0.5f, 0.5f, 0.5f, 1};
    GpLampSetColour(sky, &half);
    GpWorldAddLight(world, sky);

    GpAtomic* t = Tank(4, 0x1 | 0x10, 0);
    ASSERT_NE(t, nullptr);
    // Position gives 0x02 and normals 0x70. The texture bit 0x04 is still set because no draw has
    // yet found the texture missing.
    EXPECT_EQ(t->geometry->format, 0x72u | 0x04u);
    GpMtl* m = GpMtlArrayGet(&t->geometry->materials, 0);
    m->colour = {200, 100, 50, 255};
    GpPTankLockedAttribute n;
    // Fill leaves normals alone, so the one particle in use gets its normal here, and Fill's
    // commit then ends this lock with the others.
    ASSERT_EQ(GpPTankAtomicLockAttribute(t, &n, gpPTANKDFLAGNORMAL, gpPTANKLFLAGWRITE), 1);
    const float normal[3] = {0, 0, -1};
    std::memcpy(n.data, normal, 12);
    Fill(t, 1);
    // The particle at z = 0 is behind this camera. That does no harm, as the test reads the
    // recorded draw and not the picture.
    LookAlongZ({16, 2, 10});
    const auto draws = Draw(t);
    ASSERT_EQ(draws.size(), 1u);
    const ksd3d::DrawRecord& d = draws[0];
    EXPECT_EQ(d.fvf, DWORD(D3DFVF_XYZ | D3DFVF_NORMAL));
    EXPECT_EQ(d.renderStates[D3DRS_LIGHTING], DWORD(TRUE));
    EXPECT_EQ(d.streams[0].stride, 24u);
    // The normal follows the 12 bytes of position, so its z is at 12 + 8 = 20 in each 24-byte
    // vertex.
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(FloatAt(d.streams[0].bytes, 24 * k + 20), -1.0f) << k;
    // The surface: diffuse 1.0 of the material's colour, ambient 0.3 of it in the world's ambient light 0.5.
    EXPECT_NEAR(d.material.Diffuse.r, 200 / 255.0f, 1e-3f);
    EXPECT_NEAR(d.material.Diffuse.g, 100 / 255.0f, 1e-3f);
    // Worked out: 0.3 * 0.5 * 200 / 255 is about 0.118.
    EXPECT_NEAR(d.material.Ambient.r, 0.3f * 0.5f * 200 / 255.0f, 1e-3f);
    EXPECT_FALSE(d.lights.empty());

    // Lamps leave the world and let go of their frames before they are disposed of, and the frames
    // go afterwards. The camera is taken out too, because the fixture still has to dispose of it
    // after the world is gone.
    for (GpLamp* l : {sun, sky}) {
        GpWorldRemoveLamp(world, l);
        GpLampSetFrame(l, nullptr);
        GpLampDispose(l);
    }
    GxFrameDispose(sunFrame);
    GxFrameDispose(skyFrame);
    GpWorldRemoveCamera(world, camera);
    GpWorldDispose(world);
}

// ---- the sample smoke, drawn ----

// Every effect of the sample set reads, runs and draws once per step.
TEST_F(TankOnDevice, SampleEffectsReadRunAndDraw) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const char* files[] = {"data/effects/smoke.prt", "data/effects/sparks.prt", "data/effects/blood.prt"};
    LookAlongZ({0, 1, -6});
    for (const char* path : files) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(std::filesystem::exists(path)) << "build ks_data";
        std::vector<uint8_t> bytes = ReadAll(path);
        GpAtomic* atomic = GpAtomicNew();
        GxFrame* at = GxFrameCreate();
        GpAtomicAttachFrame(atomic, at);
        GxMemoryBuffer mb = {bytes.data(), static_cast<uint32_t>(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
        // The emitter data is read into an atomic that already has its frame; the length given is
        // that of the whole file.
        ASSERT_NE(GpPrtStdAtomicStreamRead(s, int32_t(bytes.size()), atomic, 0, 0), nullptr);
        GxStreamClose(s, nullptr);
        int drawn = 0, steps = 0;
        // Sixty steps of 0.05 are 3 seconds of the effect.
        for (int i = 0; i < 60; ++i) {
            ASSERT_NE(GpPrtStdAtomicAdvance(atomic, 0.05f), nullptr);
            // A step without live particles has nothing to draw, so it is left out of the count
            // that the draws are compared with.
            if (GpPrtStdAtomicFirstEmitter(atomic)->particleCount == 0) continue;
            ++steps;
            ASSERT_TRUE(GxCameraBeginUpdate(camera));
            ksd3d::ClearDraws(Device());
            ASSERT_NE(GpPrtStdAtomicRenderEmitters(atomic), nullptr);
            drawn += int(ksd3d::Draws(Device()).size());
            ASSERT_TRUE(GxCameraEndUpdate(camera));
        }
        // Guards against an effect that emits next to nothing, for which drawn == steps would hold
        // without proving much.
        EXPECT_GT(steps, 10);
        EXPECT_EQ(drawn, steps);
        // The frame is detached first because the test disposes of it separately, after the
        // atomic.
        GpAtomicAttachFrame(atomic, nullptr);
        GpAtomicDispose(atomic);
        GxFrameDispose(at);
    }
}

TEST_F(TankOnDevice, SampleSmokeDrawsLikeItsReferencePicture) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const std::string path = "data/effects/smoke.prt";
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing beside the test program; build ks_data";
    std::vector<uint8_t> bytes = ReadAll(path);
    GpAtomic* atomic = GpAtomicNew();
    GxFrame* at = GxFrameCreate();
    GpAtomicAttachFrame(atomic, at);
    GxMemoryBuffer mb = {bytes.data(), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    ASSERT_NE(GpPrtStdAtomicStreamRead(s, int32_t(bytes.size()), atomic, 0, 0), nullptr);
    GxStreamClose(s, nullptr);
    // Fifty fixed steps, 2.5 seconds in all, bring the smoke to the moment that the reference
    // picture shows.
    for (int i = 0; i < 50; ++i) ASSERT_NE(GpPrtStdAtomicAdvance(atomic, 0.05f), nullptr);
    GpPrtStdEmitter* e = GpPrtStdAtomicFirstEmitter(atomic);
    ASSERT_GT(e->particleCount, 20);
    LookAlongZ({0, 1.4f, -5.5f});
    const GxV2d viewWindow = {0.5f, 0.375f};  // 160 x 120: square pixels
    GxCameraSetViewWindow(camera, &viewWindow);
    ASSERT_TRUE(GxCameraBeginUpdate(camera));
    // The sky has red 40 and a blue that is 50 higher, so it fails both parts of the smoke test
    // below.
    const GxRGBA sky = {40, 60, 90, 255};
    GxCameraClear(camera, &sky, gxCAMERACLEARIMAGE | gxCAMERACLEARZ);
    ksd3d::ClearDraws(Device());
    ASSERT_NE(GpPrtStdAtomicRenderEmitters(atomic), nullptr);
    EXPECT_EQ(ksd3d::Draws(Device()).size(), 1u);
    ASSERT_TRUE(GxCameraEndUpdate(camera));
    ASSERT_TRUE(GxCameraShowRaster(camera, window, 0));
    ksd3d::Image shown;
    ASSERT_TRUE(ksd3d::LastPresented(Device(), &shown));
    // Smoke lies over the sky in the middle of the picture.
    size_t greyish = 0;
    for (uint32_t c : shown.argb) {
        const int r = c >> 16 & 255, b = c & 255;
        // Smoke raises red above the sky's 40 and brings it closer to blue, so brighter and greyer
        // pixels count as smoke.
        if (r > 60 && std::abs(b - r) < 40) ++greyish;
    }
    // One pixel in fifty is 384 of the 19,200. This rough check tells an empty picture apart from
    // one that merely differs from the reference.
    EXPECT_GT(greyish, shown.argb.size() / 50) << "little smoke in the frame";
    EXPECT_TRUE(ks_test::MatchesReference("graphics/plugins/reference", "particles_smoke.png", shown.width,
                                          shown.height, shown.argb, 12, 0.01));
    GpAtomicAttachFrame(atomic, nullptr);
    GpAtomicDispose(atomic);
    GxFrameDispose(at);
}

}  // namespace
