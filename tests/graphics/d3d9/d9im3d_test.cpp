// Immediate-mode 3D through the driver's nodes: compact vertices in the
// ring, the shared index buffer and its wrap, the fallback from the
// caller's memory, per-batch states, and the buffers across a device reset.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "d3d9/gxd3d9frame.h"
#include "graphics/gxd3d9im3d.h"
#include "support/graphics_fixture.h"

namespace {

// Draws batches through the immediate-mode API and checks what reached the device by looking at
// the recorded draw calls. The fixture installs the Direct3D 9 nodes, opens a scene for each test
// and sets the nodes back to null at the end. A batch follows a fixed order: GxIm3DTransform with
// the vertices, one or more indexed renders, then GxIm3DFinish. The index position carries over
// from batch to batch, so an expected start index depends on what was drawn before.
class D9Im3DTest : public ks_test::GraphicsEngineTest {
protected:
    void Configure() override { GxIm3DSetDeviceNodes(GxD9Im3DDeviceNodes()); }
    void SetUp() override {
        ks_test::GraphicsEngineTest::SetUp();
        // Drawing belongs between the begin and end of a scene. A fatal failure in SetUp also
        // keeps the test body from running.
        ASSERT_TRUE(GxD9SceneBegin());
    }
    void TearDown() override {
        // The base teardown runs while the nodes are still installed; they are removed afterwards
        // so that a later fixture does not inherit them.
        ks_test::GraphicsEngineTest::TearDown();
        GxIm3DSetDeviceNodes(nullptr);
    }
    IDirect3DDevice9* Device() { return GxD9DeviceStateGet()->device; }
    // Needs at least one recorded draw, since back() on an empty list is undefined. The reference
    // points into the recorder's list, so fetch it again after drawing more.
    const ksd3d::DrawRecord& LastDraw() { return ksd3d::Draws(Device()).back(); }

    static GxIm3DVertex Vertex(float x, float y, float z, uint32_t colour, float u, float v) {
        GxIm3DVertex out{};
        out.position = {x, y, z};
        out.colour = colour;
        out.u = u;
        out.v = v;
        return out;
    }
};

TEST_F(D9Im3DTest, ASmallTexturedBatchIsExpandedIntoCompactVertices) {
    GxIm3DVertex v[3] = {Vertex(0, 0, 0, 0xFF102030, 0, 0), Vertex(1, 0, 0, 0xFF405060, 1, 0),
                         Vertex(0, 1, 0, 0x80708090, 0, 1)};
    const uint16_t indices[3] = {0, 1, 2};
    // Removes earlier records so that the count of one below belongs to this batch.
    ksd3d::ClearDraws(Device());
    ASSERT_NE(GxIm3DTransform(v, 3, nullptr, gxIM3D_VERTEXUV), nullptr);
    ASSERT_TRUE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, indices, 3));
    GxIm3DFinish();
    ASSERT_EQ(ksd3d::Draws(Device()).size(), 1u);
    const ksd3d::DrawRecord& d = LastDraw();
    // Primitive, not IndexedPrimitive: for this three-index batch the vertices are written out in
    // index order, so the draw needs no index buffer.
    EXPECT_EQ(d.kind, ksd3d::DrawRecord::Primitive);
    EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.primitiveCount, 1u);
    // 12 bytes of position, 4 of colour and 8 of texture coordinates make 24. A batch without
    // gxIM3D_VERTEXUV has a stride of 16, as the wrap test shows.
    EXPECT_EQ(d.streams[0].stride, 24u);
    ASSERT_EQ(d.declaration.size(), 4u) << "position, colour, texture coordinates, end";
    EXPECT_EQ(d.declaration[1].Offset, 12);
    ASSERT_GE(d.streams[0].bytes.size(), 72u);
    for (int i = 0; i < 3; ++i) {
        const uint8_t* p = d.streams[0].bytes.data() + 24 * i;
        float pos[3], uv[2];
        uint32_t colour;
        std::memcpy(pos, p, 12);
        std::memcpy(&colour, p + 12, 4);
        std::memcpy(uv, p + 16, 8);
        EXPECT_EQ(pos[0], v[i].position.x);
        EXPECT_EQ(pos[1], v[i].position.y);
        EXPECT_EQ(colour, v[i].colour);
        EXPECT_EQ(uv[0], v[i].u);
        EXPECT_EQ(uv[1], v[i].v);
    }
    EXPECT_EQ(GxD9Im3DIndexPosition(), 0u) << "the index buffer is not touched";
}

TEST_F(D9Im3DTest, IndicesWrapToTheStartWithADiscardingLock) {
    std::vector<GxIm3DVertex> v(1000);
    for (int i = 0; i < 1000; ++i) v[size_t(i)] = Vertex(float(i), 0, 0, 0xFFFFFFFF, 0, 0);
    std::vector<uint16_t> indices(999);
    for (int i = 0; i < 999; ++i) indices[size_t(i)] = uint16_t(i);
    // Each batch adds 999 indices (333 triangles), so 65 batches take 64935 entries and the last
    // of them starts at 64 * 999 = 63936.
    for (int batch = 0; batch < 65; ++batch) {
        ASSERT_NE(GxIm3DTransform(v.data(), 1000, nullptr, 0), nullptr);
        ASSERT_TRUE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, indices.data(), 999));
        GxIm3DFinish();
    }
    EXPECT_EQ(GxD9Im3DIndexPosition(), 65u * 999);
    ASSERT_EQ(LastDraw().kind, ksd3d::DrawRecord::IndexedPrimitive);
    EXPECT_EQ(LastDraw().startIndex, 64u * 999);
    EXPECT_EQ(LastDraw().streams[0].stride, 16u);
    // 64935 + 999 passes 65535: the next batch starts over at 0.
    ASSERT_NE(GxIm3DTransform(v.data(), 1000, nullptr, 0), nullptr);
    ASSERT_TRUE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, indices.data(), 999));
    GxIm3DFinish();
    EXPECT_EQ(LastDraw().startIndex, 0u);
    EXPECT_EQ(GxD9Im3DIndexPosition(), 999u);
    // Confirms that the wrapped batch's own indices arrived, not just that its start position is
    // right.
    EXPECT_EQ(LastDraw().indices[998], 998u);
}

TEST_F(D9Im3DTest, BatchesTheBuffersCannotTakeAreDrawnFromTheirOwnMemory) {
    GxIm3DVertex v[3] = {Vertex(0, 0, 0, 0xFFFFFFFF, 0, 0), Vertex(1, 0, 0, 0xFFFFFFFF, 0, 0),
                         Vertex(0, 1, 0, 0xFFFFFFFF, 0, 0)};
    std::vector<uint16_t> many(66000);
    // Each index stays within the three vertices, so the batch is kept out of the buffers by its
    // count of 66000 and not by a bad index. As a triangle list it makes 66000 / 3 = 22000
    // primitives.
    for (size_t i = 0; i < many.size(); ++i) many[i] = uint16_t(i % 3);
    ASSERT_NE(GxIm3DTransform(v, 3, nullptr, 0), nullptr);
    ASSERT_TRUE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, many.data(), int32_t(many.size())));
    EXPECT_EQ(LastDraw().kind, ksd3d::DrawRecord::IndexedPrimitiveUP);
    EXPECT_EQ(LastDraw().primitiveCount, 22000u);
    EXPECT_EQ(LastDraw().declaration.size(), 5u) << "the full 36-byte layout";
    // A failing ring lock falls back too.
    const uint16_t strip[4] = {0, 1, 2, 0};
    // Without the forced lock failure this strip would be small enough for the buffers. The
    // vertices from the transform above still apply, as no GxIm3DFinish has come in between. Four
    // strip indices make 4 - 2 = 2 triangles.
    ksd3d::FailNext(ksd3d::Fault::Lock, D3DERR_INVALIDCALL);
    ASSERT_TRUE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRISTRIP, strip, 4));
    EXPECT_EQ(LastDraw().kind, ksd3d::DrawRecord::IndexedPrimitiveUP);
    EXPECT_EQ(LastDraw().type, D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(LastDraw().primitiveCount, 2u);
    // An index past the batch is refused, nothing drawn.
    size_t draws = ksd3d::Draws(Device()).size();
    const uint16_t bad[3] = {0, 1, 7};
    EXPECT_FALSE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, bad, 3));
    EXPECT_EQ(ksd3d::Draws(Device()).size(), draws);
    GxIm3DFinish();
}

TEST_F(D9Im3DTest, FlagsSwitchVertexAlphaAndClippingForOneBatchOnly) {
    GxIm3DVertex v[3] = {Vertex(0, 0, 0, 0x80FFFFFF, 0, 0), Vertex(1, 0, 0, 0x80FFFFFF, 0, 0),
                         Vertex(0, 1, 0, 0x80FFFFFF, 0, 0)};
    const uint16_t indices[3] = {0, 1, 2};
    // The vertices carry alpha 0x80, which would switch blending on, but gxIM3D_ALLOPAQUE
    // overrides that. The second batch uses the same vertices with no flags, so its states show
    // whether the first batch's settings leaked.
    ASSERT_NE(GxIm3DTransform(v, 3, nullptr, gxIM3D_ALLOPAQUE | gxIM3D_NOCLIP), nullptr);
    ASSERT_TRUE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, indices, 3));
    GxIm3DFinish();
    EXPECT_EQ(LastDraw().renderStates[D3DRS_CLIPPING], 0u);
    EXPECT_EQ(LastDraw().renderStates[D3DRS_ALPHABLENDENABLE], 0u);
    EXPECT_EQ(LastDraw().renderStates[D3DRS_LIGHTING], 0u);
    ASSERT_NE(GxIm3DTransform(v, 3, nullptr, 0), nullptr);
    ASSERT_TRUE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, indices, 3));
    GxIm3DFinish();
    EXPECT_EQ(LastDraw().renderStates[D3DRS_CLIPPING], 1u);
    EXPECT_EQ(LastDraw().renderStates[D3DRS_ALPHABLENDENABLE], 1u);
}

TEST_F(D9Im3DTest, ADeviceResetMakesTheIndexBufferAgain) {
    IDirect3DIndexBuffer9* before = GxD9Im3DIndexBuffer();
    ASSERT_NE(before, nullptr);
    GxD9RasterPresent(nullptr, nullptr, 0);  // the frame ends; the device is lost before the next
    // In this state the device is lost but ready to be reset, so the next GxD9SceneBegin has to
    // reset it before the scene can open.
    ksd3d::SetDeviceState(Device(), ksd3d::DeviceState::NotReset);
    ASSERT_TRUE(GxD9SceneBegin());
    ASSERT_NE(GxD9Im3DIndexBuffer(), nullptr) << "made again after the reset";
    std::vector<GxIm3DVertex> v(20, Vertex(0, 0, 0, 0xFFFFFFFF, 0, 0));
    // Eighteen indices are enough to take the indexed path. A three-index batch, as in the first
    // test, would be expanded instead and prove nothing about the new buffer.
    std::vector<uint16_t> indices(18);
    for (int i = 0; i < 18; ++i) indices[size_t(i)] = uint16_t(i);
    ASSERT_NE(GxIm3DTransform(v.data(), 20, nullptr, 0), nullptr);
    ASSERT_TRUE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, indices.data(), 18));
    GxIm3DFinish();
    ASSERT_FALSE(ksd3d::Draws(Device()).empty());
    EXPECT_EQ(LastDraw().kind, ksd3d::DrawRecord::IndexedPrimitive) << "drawn through the new buffer";
    EXPECT_EQ(GxD9Im3DIndexPosition(), 18u);
}

}  // namespace
