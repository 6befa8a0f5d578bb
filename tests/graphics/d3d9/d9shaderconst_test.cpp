// Vertex-shader constants: the shader matrices, object-space light data,
// the uploads, and a generated program run on its uploaded constants
// against the fixed-function lighting of the same light in world space.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9camera.h"
#include "graphics/gxd3d9shaderconst.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxengine.h"
#include "platform/d3dx9.h"
#include "support/graphics_fixture.h"
#include "vs_eval.h"

namespace {

// Checks the values that feed generated shaders by setting a world matrix and reading constants
// back from the device. The world set for the shaders is shared state: the object-space
// conversions, the combined transform and the light data all depend on it, so it is set before any
// of them is asked for. Expected results come from plain arithmetic in world space, or from
// running a generated program on the registers that were uploaded. The fixture opens the shader
// cache after the engine and closes it before the engine goes down.
class ShaderConstTest : public ks_test::GraphicsEngineTest {
protected:
    void SetUp() override {
        ks_test::GraphicsEngineTest::SetUp();
        device = GxD9DeviceStateGet()->device;
        GpD9ShaderCacheOpen();
    }
    void TearDown() override {
        // Cleared first, because the worlds that the tests set are mostly locals of a test body
        // that has already ended.
        GpD9ShaderWorldSet(nullptr);
        GpD9ShaderCacheClose();
        ks_test::GraphicsEngineTest::TearDown();
    }
    // Reads one register back from the device, so a test sees what was really uploaded and not
    // what the upload meant to send.
    GpD9Float4 Constant(int reg) {
        GpD9Float4 c{};
        device->GetVertexShaderConstantF(UINT(reg), &c.x, 1);
        return c;
    }
    IDirect3DDevice9* device = nullptr;
};

// A world matrix: turn about y by `degrees`, scale, then move.
GxMatrix World(float degrees, float scale, GxV3d move) {
    GxMatrix m;
    GxMatrixSetIdentity(&m);
    const GxV3d y{0, 1, 0}, s{scale, scale, scale};
    GxMatrixTurn(&m, &y, degrees, gxCOMBINEREPLACE);
    // Skipped for a scale of 1, which leaves the matrix a pure turn and move. The scale comes
    // before the move, so the translation is not scaled.
    if (scale != 1.0f) GxMatrixApplyScale(&m, &s, gxCOMBINEOUTER);
    GxMatrixApplyTranslation(&m, &move, gxCOMBINEOUTER);
    // Works out the flags from the finished matrix; the choice between the fast and the general
    // inverse rests on them.
    GxMatrixClassify(&m, nullptr);
    return m;
}

// Maps a point as a row vector, written out here so that the expected values do not depend on the
// engine's own transform code.
GxV3d MapPoint(const GxMatrix& m, GxV3d p) {
    return {p.x * m.right.x + p.y * m.up.x + p.z * m.at.x + m.pos.x,
            p.x * m.right.y + p.y * m.up.y + p.z * m.at.y + m.pos.y,
            p.x * m.right.z + p.y * m.up.z + p.z * m.at.z + m.pos.z};
}

TEST_F(ShaderConstTest, ObjectSpaceDataInvertTheWorld) {
    // Scale 1 takes the path for orthonormal matrices and scale 2 the general inverse; both must
    // give the same kind of answer.
    for (float scale : {1.0f, 2.0f}) {
        GxMatrix world = World(30, scale, {1, 2, 3});
        GpD9ShaderWorldSet(&world);
        EXPECT_EQ((world.flags & 3) == 3, scale == 1.0f) << "the fast path needs an orthonormal world";
        const GxV3d objectPoint{0.5f, -1, 2};
        GxV3d worldPoint = MapPoint(world, objectPoint), back;
        GpD9ShaderPointToObject(&worldPoint, &back);
        EXPECT_NEAR(back.x, objectPoint.x, 1e-4f) << scale;
        EXPECT_NEAR(back.y, objectPoint.y, 1e-4f) << scale;
        EXPECT_NEAR(back.z, objectPoint.z, 1e-4f) << scale;
        // Directions keep their length: the inverse rotation only.
        GxV3d dir{1, 0, 0}, objectDir;
        GpD9ShaderDirectionToObject(&dir, &objectDir);
        EXPECT_NEAR(std::sqrt(objectDir.x * objectDir.x + objectDir.y * objectDir.y + objectDir.z * objectDir.z), 1,
                    1e-3f);
        // Turns the object-space direction forward again with the rotation alone. Its length is 1,
        // so an x of 1 means that the whole vector is back at (1, 0, 0).
        GxV3d again = MapPoint(World(30, 1, {0, 0, 0}), objectDir);
        EXPECT_NEAR(again.x, 1, 1e-3f);
        // A radius shrinks by the world's scale; an orthonormal world keeps it.
        float radius = 0;
        GpD9ShaderRadiusToObject(10, &radius);
        // A radius of 10 stays 10 at scale 1 and becomes 5 at scale 2.
        EXPECT_NEAR(radius, 10 / scale, 0.02f) << scale;
    }
    // Without a world the conversions act as the identity, so points pass through unchanged.
    GpD9ShaderWorldSet(nullptr);
    GxV3d p{4, 5, 6}, q;
    GpD9ShaderPointToObject(&p, &q);
    EXPECT_EQ(q.y, 5.0f);
    D3DMATRIX inverse;
    GpD9ShaderInverseWorldGet(&inverse);
    EXPECT_EQ(inverse._11, 1.0f);
    EXPECT_EQ(inverse._41, 0.0f);
}

TEST_F(ShaderConstTest, WorldViewProjectionIsTheTransposedProduct) {
    D3DMATRIX view{}, projection{};
    view._11 = view._22 = view._33 = view._44 = 1;
    view._43 = 5;
    projection._11 = 2, projection._22 = 1.5f, projection._33 = 1.01f, projection._34 = 1, projection._43 = -0.1f;
    GxD9TransformLoad(D3DTS_VIEW, &view);
    GxD9TransformLoad(D3DTS_PROJECTION, &projection);
    // The view and projection were loaded directly, so any product kept from earlier has to be
    // dropped before it is asked for.
    GxD9ViewProjectionForget();
    GxMatrix world = World(90, 1, {1, 0, 0});
    GpD9ShaderWorldSet(&world);
    D3DMATRIX wvp;
    GpD9ShaderWvpGet(&wvp);
    // Object point (1, 0, 0): world (0, 0, -1) + (1, 0, 0) = (1, 0, -1); view z + 5 = 4.
    const float p[4] = {1, 0, 0, 1};
    float clip[4];
    for (int r = 0; r < 4; ++r)
        clip[r] = (&wvp._11)[r * 4] * p[0] + (&wvp._11)[r * 4 + 1] * p[1] + (&wvp._11)[r * 4 + 2] * p[2] +
                  (&wvp._11)[r * 4 + 3] * p[3];
    EXPECT_NEAR(clip[0], 2, 1e-5f);
    EXPECT_NEAR(clip[1], 0, 1e-5f);
    EXPECT_NEAR(clip[2], 4 * 1.01f - 0.1f, 1e-5f);
    EXPECT_NEAR(clip[3], 4, 1e-5f);
    // Without world: view x projection alone.
    GpD9ShaderWorldSet(nullptr);
    GpD9ShaderWvpGet(&wvp);
    // The view's last row (0, 0, 5, 1) times the projection's w column (0, 0, 1, 0) gives 5.
    EXPECT_NEAR(wvp._44, 5, 1e-6f) << "row 4 of the transpose is the w column";
    EXPECT_NEAR(wvp._34, 5 * 1.01f - 0.1f, 1e-5f);
}

TEST_F(ShaderConstTest, UploadsPutEachBlockAtItsRegister) {
    GpD9ShaderSlots slots;
    // Marks every slot as unused, then gives the three blocks under test registers of their own.
    std::memset(&slots, 0xFF, sizeof slots);
    slots.materialColour = 20, slots.fog = 21, slots.effect = 22;
    GpD9ShaderColourUpload(GxRGBA{255, 51, 0, 255}, &slots);
    GpD9Float4 c = Constant(20);
    EXPECT_FLOAT_EQ(c.x, 1);
    // 51 / 255 is 0.2, which shows that bytes are scaled to the range 0 to 1.
    EXPECT_FLOAT_EQ(c.y, 0.2f);
    EXPECT_FLOAT_EQ(c.w, 1);

    GxMatrix uv;
    GxMatrixSetIdentity(&uv);
    uv.right = {2, 0, 0};
    uv.pos = {0.25f, 0.5f, 0};
    // Each register holds one output coordinate with its offset in w, so here u becomes 2u + 0.25
    // and v becomes v + 0.5.
    GpD9ShaderUVMatrixUpload(&uv, &slots);
    GpD9Float4 u = Constant(22), v = Constant(23);
    EXPECT_FLOAT_EQ(u.x, 2);
    EXPECT_FLOAT_EQ(u.w, 0.25f);
    EXPECT_FLOAT_EQ(v.y, 1);
    EXPECT_FLOAT_EQ(v.w, 0.5f);

    // Exponential fog from the queued density; linear fog from the camera's planes.
    const DWORD rasterCaps = GxD9DeviceCapsGet()->RasterCaps;
    // With the W-fog bit set, the upload sends nothing, so the bit is cleared first and the saved
    // capabilities return at the end.
    GxD9DeviceCapsGet()->RasterCaps &= ~DWORD(D3DPRASTERCAPS_WFOG);
    // This render state carries the bit pattern of a float in an integer.
    GxD9RenderStatePut(D3DRS_FOGDENSITY, 0x3D4CCCCD);  // 0.05
    GpD9ShaderFogUpload(GpD9ShaderDesc{0, 0, 0, 2}, &slots);
    EXPECT_NEAR(Constant(21).x, 0.05f * 1.442695f, 1e-7f);
    GpD9ShaderFogUpload(GpD9ShaderDesc{0, 0, 0, 3}, &slots);
    EXPECT_NEAR(Constant(21).x, 0.05f * 1.2011224f, 1e-7f) << "exp2 squares d k sqrt(log2 e)";
    GxCamera* camera = GxCameraCreate();
    GxCameraSetFarClipPlane(camera, 100);
    GxCameraSetFogDistance(camera, 20);
    GxEngineInstance->currentCamera = camera;
    GpD9ShaderFogUpload(GpD9ShaderDesc{0, 0, 0, 1}, &slots);
    GpD9Float4 f = Constant(21);
    // The fog runs from 20 to 100, so the factor is (100 - w) / 80, split into a slope of -1/80
    // and an offset of 1.25. At a depth of 60 it is 0.5.
    EXPECT_FLOAT_EQ(f.x, -1.0f / 80);
    EXPECT_FLOAT_EQ(f.y, 100.0f / 80);
    EXPECT_FLOAT_EQ(f.w, 1);
    // The engine must not be left pointing at the camera disposed of on the next line.
    GxEngineInstance->currentCamera = nullptr;
    GxCameraDispose(camera);

    // A W-fog device takes its fog from the depth and gets nothing.
    GxD9DeviceCapsGet()->RasterCaps |= D3DPRASTERCAPS_WFOG;
    UINT before = ksd3d::CallCount(device, "SetVertexShaderConstantF");
    GpD9ShaderFogUpload(GpD9ShaderDesc{0, 0, 0, 2}, &slots);
    EXPECT_EQ(ksd3d::CallCount(device, "SetVertexShaderConstantF"), before);
    GxD9DeviceCapsGet()->RasterCaps = rasterCaps;
}

TEST_F(ShaderConstTest, LightBlockColoursAreScaledWhereTheLayoutPutsThem) {
    // Ambient, one directional, five point lights (two groups), one spot light.
    GpD9ShaderDesc desc{uint8_t(1 | 5 << 4), 1, 0, 0};
    const int count = GpD9ShaderLightRegisterCount(desc);
    // One for ambient, two for the directional light, a radii register for each of the two point
    // groups plus two per point light, and five for the spot: 20 in all, c4 to c23.
    ASSERT_EQ(count, 1 + 2 + (2 + 10) + (1 + 4));
    GpD9Float4 block[20];
    // Colours of 1 make any scaling visible, and w carries the entry's index, which shows that
    // each entry landed in its own register.
    for (int i = 0; i < count; ++i) block[i] = GpD9Float4{1, 1, 1, float(i)};
    GpD9ShaderLightsUpload(block, desc, 0.5f, 2.0f);
    // Point colours follow their positions: c9, c11, c13 and c15 after the radii in c7, then c18
    // after the radii in c16. Radii, positions and directions must stay unscaled.
    const int colours[] = {6, 9, 11, 13, 15, 18, 23};  // directional, five points, the spot
    for (int reg = 4; reg < 4 + count; ++reg) {
        GpD9Float4 c = Constant(reg);
        float want = reg == 4 ? 0.5f : 1.0f;
        for (int k : colours)
            if (reg == k) want = 2.0f;
        EXPECT_FLOAT_EQ(c.x, want) << "c" << reg;
        EXPECT_FLOAT_EQ(c.w, float(reg - 4)) << "w untouched";
    }
}

TEST_F(ShaderConstTest, GeneratedProgramOnUploadedConstantsLightsLikeTheFixedFunction) {
    // A world that turns the object, a light in world space, the vertex in object space.
    GxMatrix world = World(90, 1, {0, 0, 10});
    GpD9ShaderWorldSet(&world);
    D3DMATRIX identity{};
    // With view and projection both identity, the program's output position is simply the world
    // position and w stays 1.
    identity._11 = identity._22 = identity._33 = identity._44 = 1;
    GxD9TransformLoad(D3DTS_VIEW, &identity);
    GxD9TransformLoad(D3DTS_PROJECTION, &identity);
    GxD9ViewProjectionForget();
    GpD9ShaderDesc desc{1, 0, gpD9SHADERNORMALS, 0};
    GpD9ShaderSlots slots;
    IDirect3DVertexShader9* shader = GpD9ShaderFind(desc, &slots);
    ASSERT_NE(shader, nullptr);
    // Light block: ambient, the direction in object space, the colour.
    const GxV3d worldDirection{-1, 0, 0};
    GxV3d objectDirection;
    GpD9ShaderDirectionToObject(&worldDirection, &objectDirection);
    // The direction's w is 0 because the program clamps the light against it. The ambient entry
    // comes first, matching c4.
    GpD9Float4 block[3] = {
        {0.1f, 0.1f, 0.1f, 1}, {objectDirection.x, objectDirection.y, objectDirection.z, 0}, {0.8f, 0.6f, 0.4f, 0}};
    GpD9ShaderLightsUpload(block, desc, 1, 1);
    D3DMATRIX wvp;
    GpD9ShaderWvpGet(&wvp);
    device->SetVertexShaderConstantF(0, &wvp._11, 4);

    ks_test::VsMachine vm;
    // Takes the program's registers from the device, not from the local block, so the upload
    // itself is part of what is checked.
    for (int r = 0; r < 8; ++r) {
        GpD9Float4 c = Constant(r);
        vm.constant[r][0] = c.x, vm.constant[r][1] = c.y, vm.constant[r][2] = c.z, vm.constant[r][3] = c.w;
    }
    UINT size = 0;
    // Called twice: first with a null buffer to learn the size in bytes, then to fetch the tokens.
    shader->GetFunction(nullptr, &size);
    std::vector<uint32_t> tokens(size / 4);
    shader->GetFunction(tokens.data(), &size);
    const GxV3d objectNormal{0, 0, 1}, objectPosition{1, 2, 3};
    vm.input[0][0] = objectPosition.x, vm.input[0][1] = objectPosition.y, vm.input[0][2] = objectPosition.z;
    vm.input[0][3] = 1;
    vm.input[3][0] = objectNormal.x, vm.input[3][1] = objectNormal.y, vm.input[3][2] = objectNormal.z;
    ASSERT_TRUE(vm.Run(tokens)) << vm.error;

    // Fixed function in world space: N = world rotation of n, L = -direction.
    const GxMatrix turn = World(90, 1, {0, 0, 0});
    const GxV3d n = MapPoint(turn, objectNormal);
    const float nl = std::max(0.0f, -(n.x * worldDirection.x + n.y * worldDirection.y + n.z * worldDirection.z));
    // The normal (0, 0, 1) turns to (1, 0, 0) and faces the light fully, so red is 0.1 + 0.8 =
    // 0.9.
    EXPECT_NEAR(vm.colour[0][0], 0.1f + 0.8f * nl, 1e-4f);
    EXPECT_NEAR(vm.colour[0][1], 0.1f + 0.6f * nl, 1e-4f);
    EXPECT_NEAR(vm.colour[0][2], 0.1f + 0.4f * nl, 1e-4f);
    // If the light missed the surface, the colours would match on ambient alone and say nothing
    // about the direction.
    EXPECT_GT(nl, 0.9f) << "the light faces the turned normal";
    const GxV3d p = MapPoint(world, objectPosition);
    EXPECT_NEAR(vm.pos[0], p.x, 1e-4f);
    EXPECT_NEAR(vm.pos[1], p.y, 1e-4f);
    EXPECT_NEAR(vm.pos[2], p.z, 1e-4f);
    EXPECT_NEAR(vm.pos[3], 1, 1e-6f);
}

}  // namespace

namespace {

TEST_F(ShaderConstTest, ClosingTheCacheForgetsTheObjectsWorldMatrix) {
    // Allocated on the heap so that it can be destroyed before the last query, which must then do
    // without it.
    GxMatrix* world = new GxMatrix(World(30, 2.0f, {1, 2, 3}));
    GpD9ShaderWorldSet(world);
    D3DMATRIX withWorld, afterClose, viewProjection;
    GpD9ShaderWvpGet(&withWorld);
    GpD9ShaderWorldSet(nullptr);
    GpD9ShaderWvpGet(&viewProjection);
    GpD9ShaderWorldSet(world);
    // The matrix belonged to objects of the engine that closed; a later upload
    // without a world of its own must not read it.
    GpD9ShaderCacheClose();
    delete world;
    GpD9ShaderWvpGet(&afterClose);
    // The world has to make a difference to begin with; otherwise the equality below would hold
    // even if the matrix were still in use.
    EXPECT_NE(std::memcmp(&withWorld, &viewProjection, sizeof withWorld), 0);
    EXPECT_EQ(std::memcmp(&afterClose, &viewProjection, sizeof afterClose), 0);
    // Opened again so that the fixture's teardown finds the cache in the state that its setup
    // left.
    GpD9ShaderCacheOpen();
}

}  // namespace
