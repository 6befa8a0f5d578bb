// Resources of the stand-in device: lock rules, pixel operations between
// surfaces, format conversions and palettes.
#include <cstring>
#include <string>
#include <vector>

#include "d3d9_fixture.h"

namespace {

// Drives a Direct3D 9 device through its public interfaces and compares result codes, lock
// pointers and pixels with values worked out by hand. Pixel data enters through a locked
// system-memory surface, moves to a render target with UpdateSurface, passes between targets with
// StretchRect, and is decoded by ReadSurface into an Image for comparison. The device tests share
// the fixture's device, which exists only after Create, so a changed configuration has to be set
// before that call. The format test needs no device and calls the converters directly. Objects are
// released by the test that made them.
TEST_F(D3D9Test, LockRulesPerPoolUsageAndFlags) {
    Create(Windowed());
    IDirect3DVertexBuffer9* stat = nullptr;
    IDirect3DVertexBuffer9* dyn = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &stat, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &dyn, nullptr),
              D3D_OK);
    struct Case {
        IDirect3DVertexBuffer9* buffer;
        UINT offset, size;
        DWORD flags;
        HRESULT result;
    };
    // Offset 0 with size 0 asks for the whole buffer. In 64 bytes, 32 + 32 = 64 just fits, 60 + 8
    // = 68 runs over, and offset 65 starts past the end. DISCARD and NOOVERWRITE are accepted only
    // for the buffer made with D3DUSAGE_DYNAMIC.
    const Case cases[] = {
        {stat, 0, 0, 0, D3D_OK},
        {stat, 0, 0, D3DLOCK_DISCARD, D3DERR_INVALIDCALL},
        {stat, 0, 0, D3DLOCK_NOOVERWRITE, D3DERR_INVALIDCALL},
        {stat, 60, 8, 0, D3DERR_INVALIDCALL},
        {dyn, 0, 0, D3DLOCK_DISCARD, D3D_OK},
        {dyn, 32, 32, D3DLOCK_NOOVERWRITE, D3D_OK},
        {dyn, 65, 0, 0, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        void* p = nullptr;
        EXPECT_EQ(c.buffer->Lock(c.offset, c.size, &p, c.flags), c.result) << c.offset << " " << c.flags;
        if (c.result == D3D_OK) {
            EXPECT_NE(p, nullptr);
            // A buffer holds one lock at a time, so even a plain whole-buffer lock is refused
            // here. The Unlock that follows leaves the buffer free for the next case.
            void* again = nullptr;
            EXPECT_EQ(c.buffer->Lock(0, 0, &again, 0), D3DERR_INVALIDCALL) << "second lock";
            EXPECT_EQ(c.buffer->Unlock(), D3D_OK);
        }
    }
    // Each successful lock above was paired with an unlock, so nothing is locked now and one more
    // Unlock is an error.
    EXPECT_EQ(stat->Unlock(), D3DERR_INVALIDCALL);
    // The same arguments succeeded in the first case, so the refusal below comes from the armed
    // fault. The output pointer must still be null after it.
    ksd3d::FailNext(ksd3d::Fault::Lock, D3DERR_INVALIDCALL);
    void* p = nullptr;
    EXPECT_EQ(stat->Lock(0, 0, &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(p, nullptr);
    stat->Release();
    dyn->Release();

    // Textures: default pool only when dynamic, render targets never.
    IDirect3DTexture9* managed = nullptr;
    IDirect3DTexture9* target = nullptr;
    IDirect3DTexture9* dynamicTex = nullptr;
    // Two levels: level 0 is 8 x 8 with a 32-byte pitch, level 1 is 4 x 4.
    device->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr);
    device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr);
    device->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dynamicTex, nullptr);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(managed->LockRect(1, &lr, nullptr, 0), D3D_OK);
    // Four texels of 4 bytes each.
    EXPECT_EQ(lr.Pitch, 16);
    EXPECT_EQ(managed->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK) << "another level locks on its own";
    managed->UnlockRect(0);
    managed->UnlockRect(1);
    // Levels 0 and 1 exist, so 2 is the first index out of range.
    EXPECT_EQ(managed->LockRect(2, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(managed->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);
    // Left 2, top 3, right 4, bottom 5, with the right and bottom edges exclusive.
    RECT sub = {2, 3, 4, 5};
    ASSERT_EQ(managed->LockRect(0, &lr, &sub, 0), D3D_OK);
    D3DLOCKED_RECT whole;
    // The level must be unlocked before it can be locked whole. The address kept in lr is used
    // only for the subtraction below, which relies on the level's memory staying in place between
    // the two locks.
    managed->UnlockRect(0);
    managed->LockRect(0, &whole, nullptr, D3DLOCK_READONLY);
    // A partial lock points at its first texel, not at the level's start: three rows of 32 bytes
    // plus two texels of 4 give 104.
    EXPECT_EQ(static_cast<uint8_t*>(lr.pBits) - static_cast<uint8_t*>(whole.pBits), 3 * 32 + 2 * 4);
    managed->UnlockRect(0);
    EXPECT_EQ(target->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dynamicTex->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
    dynamicTex->UnlockRect(0);
    managed->Release();
    target->Release();
    dynamicTex->Release();
}

// Between 32-bit 8888 surfaces (frame copies into render textures): a 2 x 1
// row stretched to 4 x 1 with bilinear filtering; by hand, source x of
// destination x is (x + 0.5) / 2 - 0.5: -0.25 (clamped to pixel 0), 0.25,
// 0.75, 1.25 (clamped to pixel 1). An X8 destination stores alpha 0 (read as 255).
// Every new buffer, texture level and plain surface reads zero, also when
// it is made right after one of the same size was filled and released: a
// small block then comes back from the heap with the old bytes in it, a
// large one (a megabyte here) is fresh memory.
TEST_F(D3D9Test, NewBuffersAndSurfacesReadZeroAfterFilledOnesAreReleased) {
    Create(Windowed());
    // Returns the index of the first nonzero byte, or n when there is none, so a failed comparison
    // prints the offset of the stale byte.
    auto zeroFrom = [](const void* p, size_t n) -> size_t {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i)
            if (b[i]) return i;
        return n;
    };
    // Edge 8 gives 256 bytes per object and edge 512 gives 1048576.
    for (UINT edge : {8u, 512u}) {
        const UINT bytes = edge * edge * 4;
        // The first round leaves filled and released blocks behind; the later rounds are the ones
        // that can be handed them again.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("edge " + std::to_string(edge) + ", round " + std::to_string(round));
            IDirect3DVertexBuffer9* vb = nullptr;
            IDirect3DIndexBuffer9* ib = nullptr;
            IDirect3DTexture9* tex = nullptr;
            IDirect3DSurface9* plain = nullptr;
            ASSERT_EQ(device->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
            ASSERT_EQ(device->CreateIndexBuffer(bytes, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
            ASSERT_EQ(device->CreateTexture(edge, edge, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
            ASSERT_EQ(
                device->CreateOffscreenPlainSurface(edge, edge, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr),
                D3D_OK);
            void* data = nullptr;
            ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
            EXPECT_EQ(zeroFrom(data, bytes), bytes) << "vertex buffer";
            // The four objects get different nonzero fills, so leftover bytes cannot pass for
            // zero.
            std::memset(data, 0xA5, bytes);
            ASSERT_EQ(vb->Unlock(), D3D_OK);
            ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
            EXPECT_EQ(zeroFrom(data, bytes), bytes) << "index buffer";
            std::memset(data, 0x5A, bytes);
            ASSERT_EQ(ib->Unlock(), D3D_OK);
            D3DLOCKED_RECT lr{};
            ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
            // The scan and the fill treat the level as one unbroken run of bytes, which holds only
            // when rows have no padding. With a wider pitch they would cover the wrong bytes, so
            // the test stops here.
            ASSERT_EQ(lr.Pitch, INT(edge * 4));
            EXPECT_EQ(zeroFrom(lr.pBits, bytes), bytes) << "texture level";
            std::memset(lr.pBits, 0xC3, bytes);
            ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
            ASSERT_EQ(plain->LockRect(&lr, nullptr, 0), D3D_OK);
            ASSERT_EQ(lr.Pitch, INT(edge * 4));
            EXPECT_EQ(zeroFrom(lr.pBits, bytes), bytes) << "plain surface";
            std::memset(lr.pBits, 0x3C, bytes);
            ASSERT_EQ(plain->UnlockRect(), D3D_OK);
            // What was written stays until the object goes.
            ASSERT_EQ(vb->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
            EXPECT_EQ(static_cast<uint8_t*>(data)[bytes - 1], 0xA5);
            ASSERT_EQ(vb->Unlock(), D3D_OK);
            // A count of 0 shows that the last reference is gone. An object kept alive would hold
            // its block, and the next round could not get it back.
            EXPECT_EQ(plain->Release(), 0u);
            EXPECT_EQ(tex->Release(), 0u);
            EXPECT_EQ(ib->Release(), 0u);
            EXPECT_EQ(vb->Release(), 0u);
        }
    }
}

TEST_F(D3D9Test, StretchRectBetween8888SurfacesFiltersLinearlyAndKeepsAlphaRules) {
    Create(Windowed());
    IDirect3DSurface9* sys = nullptr;
    IDirect3DSurface9* src = nullptr;
    IDirect3DSurface9* dst8 = nullptr;
    IDirect3DSurface9* dstX = nullptr;
    // The 2 x 1 source is written here and uploaded, because a render target made with Lockable
    // FALSE cannot be locked.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(2, 1, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &src, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(4, 1, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &dst8, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(4, 1, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &dstX, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(sys->LockRect(&lr, nullptr, 0), D3D_OK);
    // The two pixels differ in alpha as well as colour, so filtering shows in both. A quarter of
    // the way across, alpha is 0.75 * 128 + 0.25 * 64 = 112.
    const D3DCOLOR row[2] = {0x80FF0000, 0x400000FF};
    // Two 4-byte pixels in a single row, so the pitch plays no part.
    std::memcpy(lr.pBits, row, 8);
    sys->UnlockRect();
    ASSERT_EQ(device->UpdateSurface(sys, nullptr, src, nullptr), D3D_OK);
    // A fatal assertion inside a helper returns only from the helper; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(ExpectTwoPixelRowStretchedBilinearly(device, src, dst8, dstX));
    ksd3d::Image a8;
    // Point sampling takes the nearest-left source pixel.
    ASSERT_EQ(device->StretchRect(src, nullptr, dst8, nullptr, D3DTEXF_POINT), D3D_OK);
    ASSERT_TRUE(ksd3d::ReadSurface(dst8, &a8));
    // Pixel centres scaled by 2 / 4: destination 1 maps to 1.5 / 2 = 0.75, in source pixel 0, and
    // destination 2 maps to 2.5 / 2 = 1.25, in source pixel 1.
    EXPECT_EQ(a8.At(1, 0), row[0]);
    EXPECT_EQ(a8.At(2, 0), row[1]);
    sys->Release();
    src->Release();
    dst8->Release();
    dstX->Release();
}

TEST_F(D3D9Test, StretchRectScalesAndConvertsBetweenFormats) {
    Create(Windowed());
    IDirect3DSurface9* src = nullptr;
    IDirect3DSurface9* dst = nullptr;
    IDirect3DSurface9* sys = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &src, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(2, 2, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, 0, FALSE, &dst, nullptr), D3D_OK);
    // Fill a system-memory surface with quadrant colours and upload it.
    D3DLOCKED_RECT lr;
    ASSERT_EQ(sys->LockRect(&lr, nullptr, 0), D3D_OK);
    // The channels are all 0 or 255, which R5G6B5 holds exactly, so the comparisons after the
    // conversion need no tolerance.
    const D3DCOLOR quad[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    // Integer division picks the quadrant: x 1, y 3 gives (3 / 2) * 2 + 1 / 2 = 2, blue. Rows are
    // stepped by the pitch, which the device chooses.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &quad[(y / 2) * 2 + x / 2], 4);
    sys->UnlockRect();
    ASSERT_EQ(device->UpdateSurface(sys, nullptr, src, nullptr), D3D_OK);
    ASSERT_EQ(device->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_POINT), D3D_OK);
    ksd3d::Image img;
    ASSERT_TRUE(ksd3d::ReadSurface(dst, &img));
    // Halving the size maps each destination pixel onto one 2 x 2 block of a single colour, so it
    // does not matter which texel of the block is sampled.
    EXPECT_EQ(img.At(0, 0), 0xFFFF0000u);
    EXPECT_EQ(img.At(1, 0), 0xFF00FF00u);
    EXPECT_EQ(img.At(0, 1), 0xFF0000FFu);
    EXPECT_EQ(img.At(1, 1), 0xFFFFFFFFu);
    // Rules: no system memory with StretchRect, same format for read-back.
    EXPECT_EQ(device->StretchRect(sys, nullptr, dst, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->GetRenderTargetData(dst, sys), D3DERR_INVALIDCALL);
    // Overwrites the quadrants in the target only. Finding this colour in sys afterwards proves
    // that the read-back copied it, since that pixel was white before.
    device->ColorFill(src, nullptr, 0x80402010);
    ASSERT_EQ(device->GetRenderTargetData(src, sys), D3D_OK);
    ASSERT_TRUE(ksd3d::ReadSurface(sys, &img));
    EXPECT_EQ(img.At(3, 3), 0x80402010u);
    // A 2 x 2 region. Placed at (0, 0) it fits the 4 x 4 target; placed at (3, 3) it would reach 5
    // and is refused.
    RECT r = {1, 1, 3, 3};
    POINT at = {0, 0};
    EXPECT_EQ(device->UpdateSurface(sys, &r, src, &at), D3D_OK);
    POINT outside = {3, 3};
    EXPECT_EQ(device->UpdateSurface(sys, &r, src, &outside), D3DERR_INVALIDCALL);
    src->Release();
    dst->Release();
    sys->Release();
}

TEST(D3D9Formats, PixelConversionsRoundTripExactly) {
    struct Case {
        D3DFORMAT format;
        D3DCOLOR argb;
        // The stored pixel read as a little-endian integer, with bytes beyond the format's size
        // left zero.
        uint32_t raw;
    };
    // Each colour survives its format's narrower channels, so the way back can be compared
    // exactly. Green in A1R5G5B5 is 0x8000 for alpha plus 31 << 5 = 0x03E0, giving 0x83E0.
    // A4R4G4B4 keeps one hex digit per channel: 88, FF, 00, 44 become 0x8F04. X formats store 0 in
    // the unused bits and read back as opaque.
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 0x11223344, 0x11223344},
        {D3DFMT_X8R8G8B8, 0xFF223344, 0x00223344},
        {D3DFMT_R5G6B5, 0xFFFF0000, 0xF800},
        {D3DFMT_R5G6B5, 0xFF0000FF, 0x001F},
        {D3DFMT_A1R5G5B5, 0xFF00FF00, 0x83E0},
        {D3DFMT_X1R5G5B5, 0xFFFFFFFF, 0x7FFF},
        {D3DFMT_A4R4G4B4, 0x88FF0044, 0x8F04},
        {D3DFMT_A8B8G8R8, 0x11223344, 0x11443322},
        {D3DFMT_L8, 0xFF808080, 0x80},
        {D3DFMT_A8L8, 0x40FFFFFF, 0x40FF},
        {D3DFMT_A8, 0x7F000000, 0x7F},
        {D3DFMT_R8G8B8, 0xFF010203, 0x010203},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        uint8_t pixel[8] = {};
        ASSERT_TRUE(ksd3d::ArgbToPixel(c.format, c.argb, pixel));
        uint32_t raw = 0;
        // Copies only the pixel's own bytes, for example 3 for R8G8B8 and 1 for L8. The rest of
        // raw must start at zero for the comparison to hold.
        std::memcpy(&raw, pixel, ksd3d::FormatBits(c.format) / 8);
        EXPECT_EQ(raw, c.raw);
        D3DCOLOR back = 0;
        ASSERT_TRUE(ksd3d::PixelToArgb(c.format, pixel, &back));
        // A8 stores no colour, so only its alpha is compared; the other formats must return all 32
        // bits.
        EXPECT_EQ(back & (c.format == D3DFMT_A8 ? 0xFF000000u : 0xFFFFFFFFu), c.argb);
    }
    uint8_t pixel[4];
    // DXT1 encodes 4 x 4 blocks and D24S8 holds depth and stencil, so neither has a single colour
    // pixel to write, and the converter reports false.
    EXPECT_FALSE(ksd3d::ArgbToPixel(D3DFMT_DXT1, 0, pixel));
    EXPECT_FALSE(ksd3d::ArgbToPixel(D3DFMT_D24S8, 0, pixel));
    EXPECT_TRUE(ksd3d::FormatHasAlpha(D3DFMT_DXT3));
    EXPECT_FALSE(ksd3d::FormatHasAlpha(D3DFMT_X8R8G8B8));
}

TEST_F(D3D9Test, CompressedAndCubeTexturesKeepBlockMemory) {
    Create(Windowed());
    IDirect3DTexture9* dxt = nullptr;
    // A level count of 0 asks for the full chain: 16 x 8, 8 x 4, 4 x 2, 2 x 1, 1 x 1. Level 4 is
    // therefore the last.
    ASSERT_EQ(device->CreateTexture(16, 8, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(dxt->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 4 * 8);  // four 8-byte blocks across
    dxt->UnlockRect(0);
    ASSERT_EQ(dxt->LockRect(4, &lr, nullptr, 0), D3D_OK);  // 1x1 still one block
    EXPECT_EQ(lr.Pitch, 8);
    dxt->UnlockRect(4);
    dxt->Release();
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube, nullptr),
              D3D_OK);
    IDirect3DSurface9* face = nullptr;
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &face), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, face), D3D_OK);
    // Clearing through the device and then reading the face shows that the surface shares the
    // cube's memory as a render target.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    ksd3d::Image img;
    ASSERT_TRUE(ksd3d::ReadSurface(face, &img));
    EXPECT_EQ(img.At(7, 7), 0xFF00FF00u);
    // Starts non-null so that the check below proves the failed call cleared it. This is a plain
    // pointer copy and holds no reference of its own.
    IDirect3DSurface9* none = face;
    EXPECT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(6), 0, &none), D3DERR_INVALIDCALL);
    EXPECT_EQ(none, nullptr);
    IDirect3DSurface9* back = nullptr;
    // Puts the back buffer in place of the face as target 0 before the cube is released, so the
    // device does not go on drawing into it. GetBackBuffer adds a reference, which the Release
    // below gives back.
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->SetRenderTarget(0, back);
    back->Release();
    face->Release();
    cube->Release();
}

TEST_F(D3D9Test, PalettesNeedOpaqueEntriesWithoutAlphaPaletteCaps) {
    ksd3d::Config config = ksd3d::DefaultConfig();
    // Clears this one capability bit and leaves the other texture caps as they are. It must happen
    // before Create for the device to be made with it.
    config.adapters[0].caps.TextureCaps &= ~DWORD(D3DPTEXTURECAPS_ALPHAPALETTE);
    ksd3d::SetConfig(config);
    Create(Windowed());
    PALETTEENTRY entries[256];
    // In a texture palette peFlags carries the alpha, so 0xFF makes every entry opaque.
    for (int i = 0; i < 256; ++i) entries[i] = {BYTE(i), 0, 0, 0xFF};
    // Palette 3 has no entries yet and cannot be selected; the same call succeeds once
    // SetPaletteEntries has filled it.
    EXPECT_EQ(device->SetCurrentTexturePalette(3), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->SetPaletteEntries(3, entries), D3D_OK);
    EXPECT_EQ(device->SetCurrentTexturePalette(3), D3D_OK);
    // One entry out of 256 with alpha below 255 is enough for the whole set to be refused.
    entries[9].peFlags = 0x80;
    EXPECT_EQ(device->SetPaletteEntries(4, entries), D3DERR_INVALIDCALL);
}

}  // namespace
