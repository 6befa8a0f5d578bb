// Draw calls of the stand-in device: checks against the bound buffers and
// the records a rasterizer would replay.
#include <algorithm>
#include <cstring>
#include <vector>

#include "d3d9_fixture.h"

namespace {

struct Vertex {
    float x, y, z;
    D3DCOLOR colour;
};

class D3D9DrawTest : public D3D9Test {
protected:
    void SetUp() override {
        D3D9Test::SetUp();
        Create(Windowed());
        std::vector<Vertex> vertices;
        // x equals the vertex number, so a copied vertex tells where it came from: x 5.0 is vertex
        // 5.
        for (int i = 0; i < 8; ++i) vertices.push_back({float(i), 0.0f, 0.0f, D3DCOLOR(0xFF000000 | i)});
        ASSERT_EQ(device->CreateVertexBuffer(UINT(vertices.size() * sizeof(Vertex)), D3DUSAGE_WRITEONLY, 0,
                                             D3DPOOL_MANAGED, &vb, nullptr),
                  D3D_OK);
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, vertices.data(), vertices.size() * sizeof(Vertex));
        vb->Unlock();
        // Start index 3 selects 5, 6, 7, the triangle the indexed tests draw. The last index, 9,
        // names no vertex of the eight.
        const uint16_t idx[] = {0, 1, 2, 5, 6, 7, 2, 3, 9};
        ASSERT_EQ(device->CreateIndexBuffer(sizeof(idx), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
        ib->Lock(0, 0, &p, 0);
        std::memcpy(p, idx, sizeof(idx));
        ib->Unlock();
    }
    // The buffers hold references to the device, so they go before the base TearDown, which
    // expects the device's own Release to return 0. A null pointer means the buffer was not
    // created or a test took over its reference.
    void TearDown() override {
        if (vb) vb->Release();
        if (ib) ib->Release();
        D3D9Test::TearDown();
    }
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
};

// Every index of a draw lies in the range it declares (minimum index, vertex
// count), in both index sizes: indices 5, 6, 7 fit 5..7 and 0..7, not 6..7
// (5 below) nor 5..6 (7 above); a 32-bit index past 65535 is read whole.
TEST_F(D3D9DrawTest, IndicesOutsideTheDeclaredRangeAreRefusedInBothSizes) {
    // 70001 vertices, so that index 70000 still has a vertex behind it.
    std::vector<Vertex> vertices(70001, Vertex{0.0f, 0.0f, 0.0f, 0xFFFFFFFF});
    const uint16_t small[] = {5, 6, 7};
    const uint32_t wide[] = {5, 6, 7};
    // Cut to 16 bits, 70000 would be 4464, which lies inside 5..69999, and the last case would be
    // accepted. Its refusal shows that the upper half is read.
    const uint32_t far[] = {5, 6, 70000};
    struct Case {
        const void* indices;
        D3DFORMAT format;
        UINT minIndex, vertexCount;
        HRESULT result;
    };
    const Case cases[] = {
        {small, D3DFMT_INDEX16, 5, 3, D3D_OK},
        {small, D3DFMT_INDEX16, 0, 8, D3D_OK},
        {small, D3DFMT_INDEX16, 6, 2, D3DERR_INVALIDCALL},
        {small, D3DFMT_INDEX16, 5, 2, D3DERR_INVALIDCALL},
        {wide, D3DFMT_INDEX32, 5, 3, D3D_OK},
        {wide, D3DFMT_INDEX32, 6, 2, D3DERR_INVALIDCALL},
        {wide, D3DFMT_INDEX32, 5, 2, D3DERR_INVALIDCALL},
        {far, D3DFMT_INDEX32, 5, 69996, D3D_OK},
        {far, D3DFMT_INDEX32, 5, 69995, D3DERR_INVALIDCALL},
    };
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    for (const Case& c : cases)
        EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, c.minIndex, c.vertexCount, 1, c.indices, c.format,
                                                 vertices.data(), sizeof(Vertex)),
                  c.result)
            << c.format << " " << c.minIndex << ".." << c.minIndex + c.vertexCount - 1;
    device->EndScene();
}

// The range check reads every index of a long 16-bit draw: 27 indices, all
// 40000 but one, which is the smallest or the largest wherever it stands (in
// the first eight, in a later eight, in the last three past them), also when
// it is 0 or 65535 (the ends of the range, on either side of 32768). The
// exact range is taken; one index less at either end is refused.
TEST_F(D3D9DrawTest, EveryIndexOfALongSixteenBitDrawIsInsideItsRange) {
    // Index 65535 needs 65536 vertices.
    std::vector<Vertex> vertices(65536, Vertex{0.0f, 0.0f, 0.0f, 0xFFFFFFFF});
    struct Case {
        UINT place;
        uint16_t value;
    };
    // Read as signed 16-bit values, 40000 would be -25536 and sort below 32767, so the cases on
    // both sides of 32768 catch a comparison of the wrong signedness.
    const Case cases[] = {{0, 39999}, {3, 0},      {7, 40001}, {8, 65535},  {12, 32767}, {15, 32768},
                          {16, 100},  {23, 65535}, {24, 0},    {25, 40001}, {26, 39999}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    for (const Case& c : cases) {
        std::vector<uint16_t> indices(27, 40000);
        indices[c.place] = c.value;
        // No case uses 40000 itself, so lo < hi and the narrowed ranges below keep at least one
        // index. Value 39999 gives 39999..40000, a count of 2; raising the low end leaves 40000
        // alone, a count of 1.
        const UINT lo = std::min<UINT>(c.value, 40000), hi = std::max<UINT>(c.value, 40000);
        // Turns an inclusive range into the minimum and count the call takes. Nine triangles use
        // all 27 indices.
        auto draw = [&](UINT first, UINT last) {
            return device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, first, last - first + 1, 9, indices.data(),
                                                  D3DFMT_INDEX16, vertices.data(), sizeof(Vertex));
        };
        EXPECT_EQ(draw(lo, hi), D3D_OK) << c.value << " at " << c.place;
        EXPECT_EQ(draw(lo + 1, hi), D3DERR_INVALIDCALL) << c.value << " at " << c.place;
        EXPECT_EQ(draw(lo, hi - 1), D3DERR_INVALIDCALL) << c.value << " at " << c.place;
    }
    device->EndScene();
}

// Makes four draw calls of which one is valid, so a single record also shows that refused draws
// leave none.
TEST_F(D3D9DrawTest, IndexedDrawIsRecordedWithRebasedIndicesAndStates) {
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->SetIndices(ib);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 1, 6, 3, 1), D3DERR_INVALIDCALL)
        << "drawing outside a scene";
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // Indices 5, 6 and 7 of vertices 1..7 with base vertex 1 reach vertices 6..8:
    // vertex 8 does not exist.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 1, 7, 3, 1), D3DERR_INVALIDCALL);
    // Base 0: indices 5, 6, 7 within min 5 .. 5+3.
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 5, 3, 3, 1), D3D_OK);
    // An index outside the declared range is refused.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 5, 2, 3, 1), D3DERR_INVALIDCALL);
    device->EndScene();
    // The size is asserted before the first record is touched, since indexing an empty list would
    // be undefined.
    const auto& draws = ksd3d::Draws(device);
    ASSERT_EQ(draws.size(), 1u);
    const ksd3d::DrawRecord& d = draws[0];
    EXPECT_EQ(d.kind, ksd3d::DrawRecord::IndexedPrimitive);
    EXPECT_EQ(d.fvf, DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE));
    ASSERT_EQ(d.vertexCount, 3u);
    // The record holds only the vertices of the declared range, and its indices count from the
    // minimum: 5, 6, 7 less 5.
    EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1, 2}));
    ASSERT_EQ(d.streams[0].bytes.size(), 3 * sizeof(Vertex));
    Vertex v;
    std::memcpy(&v, d.streams[0].bytes.data(), sizeof(v));
    EXPECT_EQ(v.x, 5.0f);
    EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
    EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
    // Not set by this test: the record carries the default states too, not just the changed ones.
    EXPECT_EQ(d.renderStates[D3DRS_CULLMODE], DWORD(D3DCULL_CCW));
    EXPECT_TRUE(d.inScene);
}

// Binds both buffers first, so that the draw from caller memory has something to unbind.
TEST_F(D3D9DrawTest, UserPointerDrawsUnbindStreamZeroAndIndices) {
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    device->SetVertexDeclaration(decl);
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->SetIndices(ib);
    device->BeginScene();
    Vertex quad[4] = {{0, 0, 0, 1}, {1, 0, 0, 2}, {1, 1, 0, 3}, {0, 1, 0, 4}};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, quad, sizeof(Vertex)),
              D3D_OK);
    device->EndScene();
    IDirect3DVertexBuffer9* bound = nullptr;
    UINT offset = 1, stride = 1;
    device->GetStreamSource(0, &bound, &offset, &stride);
    EXPECT_EQ(bound, nullptr);
    // Starts out non-null, so a null afterwards can only have been written by GetIndices.
    IDirect3DIndexBuffer9* indices = ib;
    device->GetIndices(&indices);
    EXPECT_EQ(indices, nullptr);
    const ksd3d::DrawRecord& d = ksd3d::Draws(device).at(0);
    // Two elements and the end marker.
    EXPECT_EQ(d.declaration.size(), 3u);
    EXPECT_EQ(d.indices.size(), 6u);
    EXPECT_EQ(d.streams[0].bytes.size(), sizeof(quad));
    decl->Release();
}

TEST_F(D3D9DrawTest, StreamOffsetsNeedTheCapAndDrawsRespectBufferEnds) {
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // An offset of one vertex leaves seven readable; a strip of five triangles needs 5 + 2 = 7.
    // Starting one later would need vertex 8 of the buffer.
    EXPECT_EQ(device->SetStreamSource(0, vb, sizeof(Vertex), sizeof(Vertex)), D3D_OK);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 5), D3D_OK);  // vertices 1..7
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 5), D3DERR_INVALIDCALL);
    device->SetStreamSource(0, nullptr, 0, 0);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
    device->EndScene();
    // Takes over the fixture's reference, so TearDown does not release the buffer a second time.
    IDirect3DVertexBuffer9* keep = vb;
    vb = nullptr;
    EXPECT_EQ(device->Release(), 2u);  // the buffer and the index buffer hold the device
    // Restores the reference just dropped for the count, which TearDown will release.
    device->AddRef();
    keep->Release();

    // The changed caps must be in place before the second device is created. With DevCaps2 at 0, a
    // non-zero stream offset is refused even for a null buffer.
    ksd3d::Config config = ksd3d::DefaultConfig();
    config.adapters[0].caps.DevCaps2 = 0;
    ksd3d::SetConfig(config);
    IDirect3D9* other = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = Windowed();
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(other->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
    EXPECT_EQ(dev->SetStreamSource(0, nullptr, 16, 16), D3DERR_INVALIDCALL);
    // TearDown knows only the fixture's own device, so this pair is released here.
    dev->Release();
    other->Release();
}

TEST_F(D3D9DrawTest, ShadersAndLightsAreCheckedAndRecorded) {
    // The three programs differ only in their first token, so that token alone decides which one
    // CreateVertexShader takes.
    const DWORD vs[] = {0xFFFE0101, 0x0000FFFF};
    const DWORD vs3[] = {0xFFFE0300, 0x0000FFFF};
    const DWORD ps[] = {0xFFFF0101, 0x0000FFFF};
    IDirect3DVertexShader9* shader = nullptr;
    EXPECT_EQ(device->CreateVertexShader(vs3, &shader), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVertexShader(ps, &shader), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->CreateVertexShader(vs, &shader), D3D_OK);
    const float c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(device->SetVertexShaderConstantF(255, c, 2), D3DERR_INVALIDCALL);
    // Eight floats fill registers 10 and 11, four each. Float 10 * 4 + 5 of the record is
    // therefore the second of register 11, c[5] = 6.
    ASSERT_EQ(device->SetVertexShaderConstantF(10, c, 2), D3D_OK);
    D3DLIGHT9 spot{};
    spot.Type = D3DLIGHT_SPOT;
    spot.Range = 10.0f;
    spot.Phi = 3.5f;  // wider than half a turn
    EXPECT_EQ(device->SetLight(2, &spot), D3DERR_INVALIDCALL);
    spot.Phi = 1.0f;
    spot.Theta = 0.5f;
    ASSERT_EQ(device->SetLight(2, &spot), D3D_OK);
    device->LightEnable(2, TRUE);
    // Light 4 is switched off without ever being set; the record lists enabled lights only, each
    // with its index, so light 2 stands alone.
    device->LightEnable(4, FALSE);
    device->SetVertexShader(shader);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitive(D3DPT_LINELIST, 0, 2), D3D_OK);
    device->EndScene();
    const ksd3d::DrawRecord& d = ksd3d::Draws(device).at(0);
    EXPECT_EQ(d.vertexShader, shader);
    EXPECT_EQ(d.vertexConstants[10 * 4 + 5], 6.0f);
    ASSERT_EQ(d.lights.size(), 1u);
    EXPECT_EQ(d.lights[0].first, 2u);
    EXPECT_EQ(ksd3d::CallCount(device, "DrawPrimitive"), 1u);
    device->SetVertexShader(nullptr);
    shader->Release();
}

}  // namespace
