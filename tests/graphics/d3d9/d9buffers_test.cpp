// The vertex-buffer manager and immediate-mode 2D on the stand-in device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/gxd3d9.h"
#include "d3d9/gxd3d9frame.h"
#include "graphics/gxd3d9im2d.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxd3d9state.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "platform/d3d9_standin.h"
#include "support/graphics_fixture.h"

namespace {

class D9BufferTest : public ks_test::GraphicsEngineTest {
protected:
    IDirect3DDevice9* Device() { return GxD9DeviceStateGet()->device; }
    UINT Size(IDirect3DVertexBuffer9* vb) {
        D3DVERTEXBUFFER_DESC d;
        vb->GetDesc(&d);
        return d.Size;
    }
};

TEST_F(D9BufferTest, StaticSpaceIsSharedPerStrideAndMergesWhenFreed) {
    IDirect3DVertexBuffer9 *a = nullptr, *b = nullptr, *c = nullptr, *big = nullptr;
    UINT oa, ob, oc, obig;
    ASSERT_TRUE(GxD9StaticVertexAlloc(36, 360, &a, &oa));
    ASSERT_TRUE(GxD9StaticVertexAlloc(36, 720, &b, &ob));
    ASSERT_TRUE(GxD9StaticVertexAlloc(36, 360, &c, &oc));
    EXPECT_EQ(a, b);
    EXPECT_EQ(Size(a), 131076u);  // 0x20000 bytes raised to whole 36-byte vertices: 3641 of them
    EXPECT_EQ(ob, oa + 360);
    ASSERT_TRUE(GxD9StaticVertexAlloc(36, 196596, &big, &obig));  // 5461 vertices, beyond the default
    EXPECT_EQ(Size(big), 196596u) << "a request beyond the default makes a buffer of its size";
    // Taken while the tail behind the three pieces is still free. Freeing a adds a record, c at oa
    // + 1080 melts into the tail, and b then fills the 720 bytes between them, so the count
    // returns to this value.
    int32_t before = GxD9StaticFreeRecordCount(36);
    GxD9StaticVertexFree(36, 360, a, oa);
    GxD9StaticVertexFree(36, 360, c, oc);
    EXPECT_EQ(GxD9StaticFreeRecordCount(36), before + 1) << "c joins the tail of the buffer";
    GxD9StaticVertexFree(36, 720, b, ob);
    EXPECT_EQ(GxD9StaticFreeRecordCount(36), before) << "the middle joins both neighbours into one record";
    IDirect3DVertexBuffer9* again = nullptr;
    UINT offset = 1;
    // 1440 is 360 + 720 + 360, so the request fits at oa only if the three freed pieces became one
    // range again.
    ASSERT_TRUE(GxD9StaticVertexAlloc(36, 1440, &again, &offset));
    EXPECT_EQ(again, a);
    EXPECT_EQ(offset, oa);
}

TEST_F(D9BufferTest, DynamicRingAppendsDiscardsGrowsAndAdvances) {
    IDirect3DVertexBuffer9* vb = nullptr;
    void* data = nullptr;
    UINT base = 99;
    ASSERT_TRUE(GxD9DynamicSpaceLock(28, 10, &vb, &data, &base));
    EXPECT_EQ(base, 0u);
    GxD9VertexBufferUnlock(vb);
    IDirect3DVertexBuffer9* second = nullptr;
    // The base is counted in vertices of the requested stride, not in bytes: 280 / 32 is 8.75, so
    // the data starts at vertex 9, byte 288. A draw can then reach it with a whole vertex index
    // even though the stride changed.
    ASSERT_TRUE(GxD9DynamicSpaceLock(32, 4, &second, &data, &base));
    EXPECT_EQ(second, vb);
    EXPECT_EQ(base, 9u) << "280 bytes used, raised to the next whole 32-byte vertex";
    GxD9VertexBufferUnlock(second);
    // A request larger than a ring slot grows the slot it moves to.
    IDirect3DVertexBuffer9* huge = nullptr;
    // 0x50000 / 64 is 5120 vertices, or 327680 bytes in one lock.
    ASSERT_TRUE(GxD9DynamicSpaceLock(64, 0x50000 / 64, &huge, &data, &base));
    EXPECT_NE(huge, vb);
    EXPECT_GE(Size(huge), 0x50000u);
    EXPECT_EQ(base, 0u);
    GxD9VertexBufferUnlock(huge);
    // Buffers survive a reset: the ring starts over at 0 in a buffer of the
    // same size, and what is written there is what the buffer holds.
    IDirect3DVertexBuffer9* current = nullptr;
    ASSERT_TRUE(GxD9DynamicSpaceLock(28, 10, &current, &data, &base));
    const UINT sizeBefore = Size(current);
    GxD9VertexBufferUnlock(current);
    // NotReset is the state in which a lost device accepts a Reset, so the next GxD9SceneBegin
    // performs one.
    ksd3d::SetDeviceState(Device(), ksd3d::DeviceState::NotReset);
    ASSERT_TRUE(GxD9SceneBegin());
    EXPECT_EQ(ksd3d::CallCount(Device(), "Reset"), 1u);
    IDirect3DVertexBuffer9* after = nullptr;
    ASSERT_TRUE(GxD9DynamicSpaceLock(28, 10, &after, &data, &base));
    EXPECT_EQ(base, 0u);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(Size(after), sizeBefore);
    uint8_t pattern[280];
    // Neighbouring bytes differ and the values wrap at 256: byte 37 holds 259 - 256 = 3.
    for (int i = 0; i < 280; ++i) pattern[i] = uint8_t(i * 7);
    std::memcpy(data, pattern, sizeof(pattern));
    GxD9VertexBufferUnlock(after);
    void* back = nullptr;
    // Reading through a lock of its own shows that the pointer from the dynamic lock led into this
    // buffer, at byte 0.
    ASSERT_EQ(after->Lock(0, sizeof(pattern), &back, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(back, pattern, sizeof(pattern)), 0);
    after->Unlock();
    GxD9RasterPresent(nullptr, nullptr, 0);
}

class D9SoftwareBufferTest : public D9BufferTest {
protected:
    void Machine() override {
        ksd3d::ResetAll();
        // Zero capability bits leave out D3DDEVCAPS_HWTRANSFORMANDLIGHT, so vertices have to be
        // processed in software.
        ksd3d::CurrentConfig().adapters[0].caps.DevCaps = 0;
    }
};

TEST_F(D9SoftwareBufferTest, WithoutHardwareProcessingEveryLockDiscardsAtZero) {
    EXPECT_TRUE(GxD9Im2DHasOwnBuffer()) << "Im2D owns a buffer on a software device with texture memory";
    // A ring that appended would answer 0, 5 and 10 here. Base starts at 99 in each round, so a 0
    // must have been written by the call.
    for (int i = 0; i < 3; ++i) {
        IDirect3DVertexBuffer9* vb = nullptr;
        void* data = nullptr;
        UINT base = 99;
        ASSERT_TRUE(GxD9DynamicSpaceLock(28, 5, &vb, &data, &base));
        EXPECT_EQ(base, 0u);
        D3DVERTEXBUFFER_DESC d;
        vb->GetDesc(&d);
        EXPECT_EQ(d.Pool, DWORD(D3DPOOL_SYSTEMMEM));
        GxD9VertexBufferUnlock(vb);
    }
}

// Corners run from the top left to the right, down and back left, so 0,1,2 and 0,2,3 split the
// square into two triangles and the same order also works as a fan.
std::vector<GxIm2DVertex> Quad(float x, float y, float size) {
    return {{x, y, 0, 1, 0xFFFFFFFF, 0, 0},
            {x + size, y, 0, 1, 0xFFFFFFFF, 1, 0},
            {x + size, y + size, 0, 1, 0xFFFFFFFF, 1, 1},
            {x, y + size, 0, 1, 0xFFFFFFFF, 0, 1}};
}

TEST_F(D9BufferTest, Im2DIndexedQuadsUseTheIndexBufferAndShortListsAreExpanded) {
    ASSERT_TRUE(GxD9SceneBegin());
    ksd3d::ClearDraws(Device());
    std::vector<GxIm2DVertex> quad = Quad(10, 20, 5);
    uint16_t six[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(GxD9Im2DIndexedRender(gxPRIMTYPETRILIST, quad.data(), 4, six, 6));
    std::vector<GxIm2DVertex> more = Quad(0, 0, 1);
    more.push_back(more[0]);
    more.push_back(more[1]);
    // Index 5 is a copy of corner 1 at x = 1, while vertex 0 has x = 0. The first vertex drawn
    // therefore tells whether the vertices were copied in index order or just as they lay in the
    // array.
    uint16_t four[4] = {5, 0, 1, 2};
    ASSERT_TRUE(GxD9Im2DIndexedRender(gxPRIMTYPETRISTRIP, more.data(), 6, four, 4));
    // 10002 indices are 3334 whole triangles and each index is in range, so the count alone causes
    // the refusal.
    std::vector<uint16_t> tooMany(10002, 0);
    EXPECT_FALSE(GxD9Im2DIndexedRender(gxPRIMTYPETRILIST, quad.data(), 4, tooMany.data(), 10002));
    uint16_t outside[6] = {0, 1, 7, 0, 2, 3};
    EXPECT_FALSE(GxD9Im2DIndexedRender(gxPRIMTYPETRILIST, quad.data(), 4, outside, 6)) << "index past the vertices";
    const auto& draws = ksd3d::Draws(Device());
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].kind, ksd3d::DrawRecord::IndexedPrimitive);
    EXPECT_EQ(draws[0].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(draws[0].primitiveCount, 2u);
    GxIm2DVertex v;
    // Vertex 2 is the bottom right corner, so its x is 10 + 5 = 15.
    std::memcpy(&v, draws[0].streams[0].bytes.data() + 2 * sizeof(GxIm2DVertex), sizeof(v));
    EXPECT_EQ(v.x, 15.0f);
    EXPECT_EQ(draws[0].declaration.size(), 4u);
    EXPECT_EQ(draws[0].declaration[0].Usage, D3DDECLUSAGE_POSITIONT);
    EXPECT_EQ(draws[1].kind, ksd3d::DrawRecord::Primitive);
    EXPECT_EQ(draws[1].vertexCount, 4u);
    EXPECT_EQ(draws[1].primitiveCount, 2u);
    std::memcpy(&v, draws[1].streams[0].bytes.data(), sizeof(v));
    EXPECT_EQ(v.x, more[5].x);
    EXPECT_EQ(draws[1].renderStates[D3DRS_LIGHTING], DWORD(FALSE));
    EXPECT_EQ(draws[1].renderStates[D3DRS_CLIPPING], DWORD(FALSE));
    GxD9RasterPresent(nullptr, nullptr, 0);
}

TEST_F(D9BufferTest, Im2DShiftsVerticesByTheTargetOffsetAndSubmitsPointLists) {
    GxRaster* parent = GxRasterCreate(64, 64, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888);
    GxRaster* sub = GxRasterCreate(0, 0, 0, gxRASTERTYPETEXTURE | gxRASTERDONTALLOCATE);
    ASSERT_TRUE(parent && sub);
    // The raster has no pixels of its own; parent and offsets are set by hand to make it a window
    // into the parent that starts at (7, 3).
    sub->parent = parent;
    sub->nOffsetX = 7;
    sub->nOffsetY = 3;
    GxRasterPushTarget(sub);
    ASSERT_TRUE(GxD9SceneBegin());
    ksd3d::ClearDraws(Device());
    std::vector<GxIm2DVertex> quad = Quad(1, 1, 2);
    ASSERT_TRUE(GxD9Im2DPrimitiveRender(gxPRIMTYPETRIFAN, quad.data(), 4));
    GxD9Im2DPrimitiveRender(gxPRIMTYPEPOINTLIST, quad.data(), 4);
    GxRasterPopTarget();
    const auto& draws = ksd3d::Draws(Device());
    ASSERT_EQ(draws.size(), 1u) << "a point list goes with 0 primitives";
    GxIm2DVertex v;
    std::memcpy(&v, draws[0].streams[0].bytes.data(), sizeof(v));
    // The corner (1, 1) moves by (7, 3) to (8, 4).
    EXPECT_EQ(v.x, 8.0f);
    EXPECT_EQ(v.y, 4.0f);
    // The point list does reach the device as a second call, although it leaves no draw record.
    EXPECT_EQ(ksd3d::CallCount(Device(), "DrawPrimitive"), 2u);
    GxD9RasterPresent(nullptr, nullptr, 0);
    // The sub-raster goes first because it points to its parent.
    GxRasterDispose(sub);
    GxRasterDispose(parent);
}

}  // namespace
