// Bind caches, transforms, lights, shared declarations and frustum tests.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/gxcamera.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9bind.h"
#include "graphics/gxd3d9instance.h"
#include "d3d9/gxd3d9raster.h"
#include "platform/d3d9_standin.h"
#include "support/graphics_fixture.h"

namespace {

// Checks the layer between the engine and Direct3D 9, which remembers what it last sent and drops
// repeats. Most tests save a device call count, act, and compare the difference, because the
// counts run on through a test; where the value matters they read it back from the device. The
// caches hold plain state that outlasts a step, so tests unbind buffers before releasing them and
// reset the caches when a bind has to go through. The remaining tests cover culling of spheres and
// boxes, the latter also against the loaded transforms, and the conversion of a raster's format.
class D9BindTest : public ks_test::GraphicsEngineTest {
protected:
    IDirect3DDevice9* Device() { return GxD9DeviceStateGet()->device; }
    UINT Calls(const char* name) { return ksd3d::CallCount(Device(), name); }
};

TEST_F(D9BindTest, TransformsReachTheDeviceOnlyWhenTheyChange) {
    D3DMATRIX m{};
    // A diagonal of 2 keeps this matrix different from an identity that may already be loaded, so
    // the first load has something to send.
    m._11 = m._22 = m._33 = m._44 = 2.0f;
    UINT before = Calls("SetTransform");
    ASSERT_TRUE(GxD9TransformLoad(D3DTS_TEXTURE0, &m));
    ASSERT_TRUE(GxD9TransformLoad(D3DTS_TEXTURE0, &m));
    EXPECT_EQ(Calls("SetTransform"), before + 1);
    // World: an identity-flagged matrix after identity costs nothing.
    ASSERT_TRUE(GxD9WorldMatrixLoad(nullptr));
    // Counted after the null load, since that one may itself have had to send the identity.
    UINT afterWorld = Calls("SetTransform");
    GxMatrix identity;
    GxMatrixSetIdentity(&identity);
    ASSERT_TRUE(GxD9WorldMatrixLoad(&identity));
    EXPECT_EQ(Calls("SetTransform"), afterWorld);
    GxMatrix moved = identity;
    moved.pos = {1, 2, 3};
    // The copy still carries the identity flag. Left set, it would let the load pass for another
    // identity and lose the position.
    moved.flags = 0;
    ASSERT_TRUE(GxD9WorldMatrixLoad(&moved));
    ASSERT_TRUE(GxD9WorldMatrixLoad(&moved));
    EXPECT_EQ(Calls("SetTransform"), afterWorld + 1);
    D3DMATRIX world;
    Device()->GetTransform(D3DTS_WORLD, &world);
    // The position goes into the fourth row, so _42 is y, here 2, and _44 has to be 1 for a plain
    // move.
    EXPECT_EQ(world._42, 2.0f);
    EXPECT_EQ(world._44, 1.0f);
    // A transform the device refused is not remembered as sent.
    m._11 = 3.0f;
    ksd3d::FailNext(ksd3d::Fault::SetTransform, D3DERR_INVALIDCALL);
    EXPECT_FALSE(GxD9TransformLoad(D3DTS_TEXTURE0, &m));
    // Had the refused matrix been remembered, this load would be dropped as a repeat and the
    // device would still hold 2 in _11.
    ASSERT_TRUE(GxD9TransformLoad(D3DTS_TEXTURE0, &m));
    Device()->GetTransform(D3DTS_TEXTURE0, &world);
    EXPECT_EQ(world._11, 3.0f);
}

TEST_F(D9BindTest, LightsGrowTheTableAndSkipChangesTheDeviceIgnores) {
    D3DLIGHT9 point{};
    point.Type = D3DLIGHT_POINT;
    point.Diffuse = {1, 1, 1, 1};
    point.Range = 10.0f;
    point.Attenuation0 = 1.0f;
    // Loading index 5 grows the table to six entries, 0 to 5, and the five below it come out
    // disabled.
    ASSERT_TRUE(GxD9LightLoad(5, &point));
    int32_t count = 0;
    GxD9LightEntry* table = GxD9LightTable(&count);
    ASSERT_EQ(count, 6);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(table[i].enabled);
    UINT before = Calls("SetLight");
    point.Attenuation1 = 0.5f;  // not compared
    ASSERT_TRUE(GxD9LightLoad(5, &point));
    EXPECT_EQ(Calls("SetLight"), before);
    point.Range = 20.0f;
    ASSERT_TRUE(GxD9LightLoad(5, &point));
    EXPECT_EQ(Calls("SetLight"), before + 1);
    // Three switches make one LightEnable: the first turns light 5 on, the second finds it on
    // already, and the third lies past the six entries yet still returns true.
    UINT enables = Calls("LightEnable");
    ASSERT_TRUE(GxD9LightSwitch(5, GX_TRUE));
    ASSERT_TRUE(GxD9LightSwitch(5, GX_TRUE));
    ASSERT_TRUE(GxD9LightSwitch(9, GX_TRUE));  // beyond the table: nothing
    EXPECT_EQ(Calls("LightEnable"), enables + 1);
}

TEST_F(D9BindTest, EqualDeclarationsAreSharedAndRecreatedAfterRelease) {
    // The position takes three floats, 12 bytes, which is why the texture coordinates start at
    // offset 12.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9 *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_TRUE(GxD9VertexDeclAcquire(elements, &a));
    ASSERT_TRUE(GxD9VertexDeclAcquire(elements, &b));
    EXPECT_EQ(a, b);
    // One reference for each acquire; the sharing table adds none of its own.
    EXPECT_EQ(ksd3d::RefCount(a), 2u);
    GxD9VertexDeclRelease(a);
    // The last release destroys the declaration, so the table has to forget it too. Otherwise the
    // next acquire would hand out a dead pointer instead of creating one.
    GxD9VertexDeclRelease(b);
    UINT creations = Calls("CreateVertexDeclaration");
    ASSERT_TRUE(GxD9VertexDeclAcquire(elements, &c));
    EXPECT_EQ(Calls("CreateVertexDeclaration"), creations + 1);
    EXPECT_EQ(ksd3d::RefCount(c), 1u);
    // Stop releases whatever is left (the fixture checks nothing survives).
}

TEST_F(D9BindTest, BindCachesSkipRepeatedBindsAndRetryAfterAReset) {
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_TRUE(GxD9IndexBuffer16Make(6, &ib));
    UINT before = Calls("SetIndices");
    GxD9IndexBufferBind(ib);
    GxD9IndexBufferBind(ib);
    EXPECT_EQ(Calls("SetIndices"), before + 1);
    // Makes the cache forget what is bound, so the same buffer is sent once more. This is needed
    // whenever the device's state may no longer match the cache.
    GxD9BindCachesReset();
    GxD9IndexBufferBind(ib);
    EXPECT_EQ(Calls("SetIndices"), before + 2);
    // Unbound before the release, so that the cache does not keep the address of a buffer that is
    // gone; a later buffer at that address would be taken for it and skipped.
    GxD9IndexBufferBind(nullptr);
    ib->Release();
}

TEST_F(D9BindTest, StreamPairsBindWithOrWithoutOffsetsAndUnbindOnce) {
    IDirect3DVertexBuffer9 *a = nullptr, *b = nullptr;
    ASSERT_TRUE(SUCCEEDED(Device()->CreateVertexBuffer(4096, 0, 0, D3DPOOL_MANAGED, &a, nullptr)));
    ASSERT_TRUE(SUCCEEDED(Device()->CreateVertexBuffer(4096, 0, 0, D3DPOOL_MANAGED, &b, nullptr)));
    GxD9BindCachesReset();
    // GetStreamSource adds a reference to the buffer it returns, so that is released before the
    // pointers are compared. The 99s make outputs left unwritten show up as a mismatch.
    auto bound = [&](UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
        IDirect3DVertexBuffer9* got = nullptr;
        UINT gotOffset = 99, gotStride = 99;
        Device()->GetStreamSource(stream, &got, &gotOffset, &gotStride);
        if (got) got->Release();
        return got == buffer && gotOffset == offset && gotStride == stride;
    };
    // The first three values are the buffer, its byte offset and its stride.
    GpD9VertexStream pair[2] = {{a, 64, 32, 2, 1, 0}, {b, 128, 8, 0x10, 1, 0}};
    const UINT before = Calls("SetStreamSource");
    GxD9StreamPairBind(pair, GX_TRUE);
    EXPECT_TRUE(bound(0, a, 64, 32));
    EXPECT_TRUE(bound(1, b, 128, 8));
    GxD9StreamPairBind(pair, GX_TRUE);
    EXPECT_EQ(Calls("SetStreamSource"), before + 2) << "a repeated pair costs nothing";
    // Without offsets both streams are bound at 0 with their strides kept. That differs from what
    // is bound, so it costs two more calls, four in all.
    GxD9StreamPairBind(pair, GX_FALSE);
    EXPECT_TRUE(bound(0, a, 0, 32));
    EXPECT_TRUE(bound(1, b, 0, 8));
    EXPECT_EQ(Calls("SetStreamSource"), before + 4);
    // A second stream without a buffer unbinds stream 1, once.
    pair[1] = {nullptr, 0, 0, 0, 0, 0};
    GxD9StreamPairBind(pair, GX_FALSE);
    EXPECT_TRUE(bound(1, nullptr, 0, 0));
    GxD9StreamPairBind(pair, GX_FALSE);
    // Stream 0 has not changed, so the fifth call is the single unbind of stream 1, and the repeat
    // adds none.
    EXPECT_EQ(Calls("SetStreamSource"), before + 5);
    GxD9UnbindAll();
    GxD9BindCachesReset();
    a->Release();
    b->Release();
}

TEST_F(D9BindTest, FrustumHoldsSpheresAndBoxesOnATableOfPlacements) {
    GxCamera camera{};
    // A unit cube frustum: planes x = +-1, y = +-1, z = +-1 facing outwards.
    const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < 6; ++i) {
        GxFrustumPlane& p = camera.frustumPlanes[i];
        p.normal = {normals[i][0], normals[i][1], normals[i][2]};
        p.distance = 1.0f;
        // A flag is set where the normal's component is zero or positive: plane x = 1 has all
        // three set, and plane x = -1 has closestX clear and the other two set. They must agree
        // with the normal, as a camera's planes would.
        p.closestX = normals[i][0] >= 0;
        p.closestY = normals[i][1] >= 0;
        p.closestZ = normals[i][2] >= 0;
    }
    struct Case {
        float sphere[4];
        GxBool inside;
    };
    const Case cases[] = {
        {{0, 0, 0, 0.5f}, GX_TRUE},
        {{0.5f, 0, 0, 0.5f}, GX_TRUE},  // touching a plane from inside counts as inside
        {{0.6f, 0, 0, 0.5f}, GX_FALSE},
        {{0, 0, -3, 0.5f}, GX_FALSE},
    };
    // A sphere has to lie wholly inside: 0.5 + 0.5 just reaches the plane at 1 and passes, while
    // 0.6 + 0.5 = 1.1 fails.
    for (const Case& c : cases) EXPECT_EQ(GxD9FrustumHoldsSphere(&camera, c.sphere), c.inside) << c.sphere[0];
    // The larger corner comes first and the smaller second.
    GxV3d inside[2] = {{0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, -0.5f}};
    // One side at x = 1.5 is enough to fail, though most of the box is inside.
    GxV3d crossing[2] = {{1.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, -0.5f}};
    EXPECT_TRUE(GxD9FrustumHoldsBox(&camera, inside));
    EXPECT_FALSE(GxD9FrustumHoldsBox(&camera, crossing));
}

// A box is outside when every point of it lies outside one and the same plane
// of the clip volume (-w <= x <= w, -w <= y <= w, 0 <= z <= w) under the
// loaded world, view and projection. Two projections, the view identity:
// none (clip = (x, y, z, 1): the volume is the box -1..1, -1..1, 0..1) and a
// perspective with near 1 and far 11 (clip = (x, y, 1.1 z - 1.1, z)).
TEST_F(D9BindTest, BoxesWhollyOutsideOnePlaneOfTheClipVolumeAreFound) {
    D3DMATRIX flat{};
    flat._11 = flat._22 = flat._33 = flat._44 = 1.0f;
    D3DMATRIX perspective{};
    // Vectors are rows, so _33 and _43 make clip z and _34 copies z into w. The 1.1 is far / (far
    // - near) = 11 / 10: z = 1 gives 0, and z = 11 gives 11, equal to w.
    perspective._11 = perspective._22 = 1.0f;
    perspective._33 = 1.1f, perspective._34 = 1.0f, perspective._43 = -1.1f;
    struct Case {
        const char* what;
        const D3DMATRIX* projection;
        float worldX;  // the world transform's move along x
        // The case called empty has inf.x = 3 above sup.x = 2. It is expected not to count as
        // outside, although both ends lie beyond x = w.
        GxV3d inf, sup;
        bool outside;
    } cases[] = {
        {"inside", &flat, 0, {-0.5f, -0.5f, 0.2f}, {0.5f, 0.5f, 0.8f}, false},
        {"beyond x = w", &flat, 0, {2, 0, 0.2f}, {3, 0.5f, 0.8f}, true},
        {"beyond x = -w", &flat, 0, {-3, 0, 0.2f}, {-2, 0.5f, 0.8f}, true},
        {"beyond y = w", &flat, 0, {0, 2, 0}, {1, 3, 1}, true},
        {"beyond y = -w", &flat, 0, {0, -3, 0}, {1, -1.5f, 1}, true},
        {"before z = 0", &flat, 0, {0, 0, -2}, {1, 1, -1}, true},
        {"beyond z = w", &flat, 0, {0, 0, 1.5f}, {1, 1, 2}, true},
        {"across x = w", &flat, 0, {0.5f, -0.5f, 0.2f}, {1.5f, 0.5f, 0.8f}, false},
        {"touching x = w", &flat, 0, {1, 0, 0}, {2, 1, 1}, false},
        {"outside by less than rounding", &flat, 0, {1.000001f, 0, 0}, {2, 1, 1}, false},
        {"wider than the volume", &flat, 0, {-5, -5, -5}, {5, 5, 5}, false},
        {"empty", &flat, 0, {3, 0, 0}, {2, 1, 1}, false},
        {"moved out by the world", &flat, 3, {-0.5f, -0.5f, 0.2f}, {0.5f, 0.5f, 0.8f}, true},
        {"moved in by the world", &flat, -3, {2.5f, -0.5f, 0.2f}, {3.5f, 0.5f, 0.8f}, false},
        // x - w is at least 3 - 2 over the box.
        {"beside the view", &perspective, 0, {3, -0.5f, 1}, {4, 0.5f, 2}, true},
        // (1.5, 0, 2) is inside: x 1.5 <= w 2.
        {"across the side", &perspective, 0, {1.5f, -0.5f, 1}, {2.5f, 0.5f, 2}, false},
        // Clip z = 1.1 z - 1.1 is below 0 for z < 1.
        {"behind the eye", &perspective, 0, {-1, -1, -3}, {1, 1, -2}, true},
        {"between eye and near plane", &perspective, 0, {-0.1f, -0.1f, 0.2f}, {0.1f, 0.1f, 0.9f}, true},
        // z - w = 0.1 z - 1.1 is above 0 for z > 11.
        {"beyond the far plane", &perspective, 0, {-1, -1, 12}, {1, 1, 13}, true},
        {"across the eye", &perspective, 0, {-0.1f, -0.1f, -1}, {0.1f, 0.1f, 2}, false},
    };
    D3DMATRIX identity{};
    identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
    // The box test works from the transforms last loaded, so the view is set here once and the
    // other two for each case.
    ASSERT_TRUE(GxD9TransformLoad(D3DTS_VIEW, &identity));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(GxD9TransformLoad(D3DTS_PROJECTION, c.projection));
        GxMatrix world;
        GxMatrixSetIdentity(&world);
        // Cases without a move keep the identity flag and so cover that path too. A move of 3
        // takes a box from -0.5..0.5 to 2.5..3.5, beyond x = w.
        if (c.worldX != 0) {
            world.pos.x = c.worldX;
            world.flags = 0;
        }
        ASSERT_TRUE(GxD9WorldMatrixLoad(&world));
        GxBoundBox box;
        box.inf = c.inf;
        box.sup = c.sup;
        EXPECT_EQ(GxD9BoxOutsideClip(&box) != 0, c.outside);
    }
    // Puts the identity back as the world transform. A null box is reported as not outside, so a
    // caller without bounds would still draw.
    ASSERT_TRUE(GxD9WorldMatrixLoad(nullptr));
    EXPECT_FALSE(GxD9BoxOutsideClip(nullptr));
}

TEST_F(D9BindTest, ARasterMovesToAFormatTheDeviceSupportsKeepingItsPixels) {
    GxRaster* r = GxRasterCreate(4, 4, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT565);
    ASSERT_NE(r, nullptr);
    uint8_t* p = GxRasterOpenPixels(r, 0, gxRASTERLOCKWRITE);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // In 565 the top five bits are red, so 0xF800 is full red with no green or blue.
            uint16_t red = 0xF800;
            std::memcpy(p + y * r->stride + 2 * x, &red, 2);
        }
    GxRasterClosePixels(r);
    // The raster object stays the same but its format and stride change, so the pixels must be
    // opened again and addressed anew.
    ASSERT_TRUE(GxD9RasterToDeviceFormat(r));
    // The raster keeps the format constant shifted down by 8 bits, and the mask leaves its low
    // four.
    EXPECT_EQ(r->format & 0x0F, gxRASTERFORMAT888 >> 8);
    p = GxRasterOpenPixels(r, 0, gxRASTERLOCKREAD);
    uint32_t pixel;
    // Pixels are now four bytes wide, so this is the pixel at x = 1, y = 1.
    std::memcpy(&pixel, p + r->stride + 4, 4);
    GxRasterClosePixels(r);
    // The five red bits, 31, are shifted up by three to 0xF8 and the low bits stay zero, not
    // filled to 0xFF. Alpha comes out as 255.
    EXPECT_EQ(pixel, 0xFFF80000u);
    GxRasterDispose(r);
}

}  // namespace
