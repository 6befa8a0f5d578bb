// Shapes and scenes of the 2D toolkit, and what the toolkit puts on the
// screen: a filled rounded shape and a label compared with pictures
// computed here from the geometry and the font's texture.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "../../core/gx_core_support.h"
#include "graphics/gtfile.h"
#include "graphics/gtimageformats.h"
#include "graphics/gximage.h"
#include "gt2d_fixture.h"
#include "support/support.h"
#include "support/sample_data.h"

namespace {

using gt2d_test::Toolkit2DTest;

// The caller holds the one reference a new brush starts with and must delete the brush itself. The
// same colour goes to all four corners, so each vertex drawn with it carries that colour, whatever
// the shape; an alpha of 255 keeps the red, green and blue bytes easy to compare.
Gt2dBrush* SolidBrush(uint8_t r, uint8_t g, uint8_t b) {
    Gt2dBrush* brush = Gt2dBrushCreate();
    const Gt2dRGBA c = {r, g, b, 255};
    Gt2dBrushSetRGBA(brush, &c, &c, &c, &c);
    return brush;
}

// The shape takes its own reference to the brush, so the caller still has to drop the one it
// created. The path is made in the call and no pointer to it is kept here, so it can be reached
// through the shape alone. The square spans (0, 0) to (1, 1), which makes a matrix applied to the
// corner (1, 1) simple to check by hand.
Gt2dElement* SquareShape(Gt2dBrush* brush, int32_t depth) {
    Gt2dElement* shape = Gt2dShapeCreate();
    Gt2dShapeAddNode(shape, gt2dSHAPENODEFLAGSOLID, Gt2dPathRect(Gt2dPathCreate(), 0, 0, 1, 1), brush);
    shape->depth = depth;
    return shape;
}

// The steps share one scene and build on each other: the child moved for the second draw stays
// moved, and the red offset has to be set back to 0 before the multiplier is tried. Colours are
// compared as alpha, red, green, blue from the high byte down, so a blue of 200 reads 0xFF0000C8.
TEST_F(Toolkit2DTest, ScenesDrawTheirChildrenByDepthWithTheirColours) {
    ASSERT_TRUE(Gt2dDeviceSetLogicalArea(0, 0, 1, 1));
    Gt2dBrush* red = SolidBrush(200, 0, 0);
    Gt2dBrush* green = SolidBrush(0, 200, 0);
    Gt2dBrush* blue = SolidBrush(0, 0, 200);
    Gt2dElement* scene = Gt2dSceneCreate();
    ASSERT_NE(scene, nullptr);
    // Depths 2, 2 and 1: the blue one first.
    ASSERT_EQ(Gt2dSceneAddChild(scene, SquareShape(red, 2)), scene);
    ASSERT_EQ(Gt2dSceneAddChild(scene, SquareShape(green, 2)), scene);
    ASSERT_EQ(Gt2dSceneAddChild(scene, SquareShape(blue, 1)), scene);
    // A null child is refused with a null result, and the draw below still finds exactly three
    // shapes.
    EXPECT_EQ(Gt2dSceneAddChild(scene, nullptr), nullptr);
    // One reference belongs to this test and one to the node of the red square.
    EXPECT_EQ(red->refCount, 2);
    // Unlocking clears the open flag, and from then on the list of children is fixed. Adding has
    // to come before this call.
    ASSERT_EQ(Gt2dSceneUnlock(scene), scene);
    EXPECT_EQ(scene->flags & gt2dELEMENTOPEN, 0u);
    Gt2dElement* late = Gt2dSceneCreate();
    EXPECT_EQ(Gt2dSceneAddChild(scene, late), nullptr) << "closed scenes take no children";
    // The refused scene never got a parent, so deleting the outer scene would not reach it; it is
    // closed and deleted here.
    Gt2dSceneUnlock(late);
    Gt2dSceneDelete(late);
    // The sprite's placement: reset, translate, scale.
    Gt2dElementResetMatrix(scene);
    // The order matters: a point is scaled first and then moved. With the calls swapped, the
    // translation itself would be scaled, and the corner (1, 1) would not land at (0.75, 0.75).
    Gt2dElementTranslate(scene, 0.25f, 0.5f);
    Gt2dElementScale(scene, 0.5f, 0.25f);
    BeginFrame({0, 0, 0, 255});
    ASSERT_EQ(Gt2dElementDraw(scene), scene);
    EndFrame();
    std::vector<gt2d_test::Drawn> draws = Draws();
    ASSERT_EQ(draws.size(), 3u);
    // Equal depths may change places: the blue one comes first, the others in either order.
    auto colours = [](const std::vector<gt2d_test::Drawn>& d, size_t from) {
        // Collects the first vertex colour of the draws from index `from` on and sorts them, so
        // that two shapes of equal depth compare the same in either order.
        std::vector<uint32_t> out;
        for (size_t i = from; i < d.size(); ++i) out.push_back(d[i].vertices[0].colour);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(draws[0].vertices[0].colour, 0xFF0000C8u);
    EXPECT_EQ(colours(draws, 1), (std::vector<uint32_t>{0xFF00C800u, 0xFFC80000u}));
    EXPECT_EQ(Gt2dMatrixStackDepth(), 0);
    // Children's composites follow the scene: (1, 1) of a child lands at 0.25 + 0.5, 0.5 + 0.25.
    Gt2dElement* first = static_cast<Gt2dDrawOrder*>(GxGrowArrayEntry(scene->u.scene.order, 0))->element;
    GxV3d p = {1, 1, 0}, out;
    GxV3dMapPoint(&out, &p, &first->composite);
    EXPECT_FLOAT_EQ(out.x, 0.75f);
    EXPECT_FLOAT_EQ(out.y, 0.75f);
    // Drawing brings the composite up to date and clears the changed flag; a later translate has
    // to be noticed for the new position below to come out.
    EXPECT_EQ(first->flags & gt2dELEMENTCHANGED, 0u);
    // Unchanged, a second draw loads the cached composites; a child's own change is taken up.
    Gt2dElementTranslate(first, 1, 0);
    BeginFrame({0, 0, 0, 255});
    Gt2dElementDraw(scene);
    EndFrame();
    // The child's own move is applied inside the scene's scale: x = 1 becomes 2 in the scene, then
    // 0.25 + 0.5 * 2 = 1.25.
    GxV3dMapPoint(&out, &p, &first->composite);
    EXPECT_FLOAT_EQ(out.x, 0.25f + 0.5f * 2);
    // The scene's offset of 255 red reaches every shape's brush, clamped; the brushes are restored after.
    scene->offset[0] = 255;
    BeginFrame({0, 0, 0, 255});
    Gt2dElementDraw(scene);
    EndFrame();
    draws = Draws();
    ASSERT_EQ(draws.size(), 3u);
    // Blue had no red, so 0 + 255 gives FF beside its C8. The red shape would reach 200 + 255 =
    // 455 and is held at 255, while green becomes FF, C8, 00.
    EXPECT_EQ(draws[0].vertices[0].colour, 0xFFFF00C8u);
    EXPECT_EQ(colours(draws, 1), (std::vector<uint32_t>{0xFFFF0000u, 0xFFFFC800u}));
    // The brushes are shared with their creators, so a tint left in them would add up from one
    // draw to the next.
    EXPECT_EQ(red->solid[0], 200) << "the solid colour is restored too";
    EXPECT_EQ(green->top.colour[0], 0.0f);
    // A multiplier halves the colours; invisible children are not drawn.
    scene->offset[0] = 0;
    // Index 1 is the green channel. The shape still visible at depth 2 is the green one, and 200 *
    // 0.5 = 100 gives 0x64; the blue shape has no green and keeps its colour.
    scene->multiplier[1] = 0.5f;
    static_cast<Gt2dDrawOrder*>(GxGrowArrayEntry(scene->u.scene.order, 2))->element->flags &=
        ~uint32_t(gt2dELEMENTVISIBLE);
    BeginFrame({0, 0, 0, 255});
    Gt2dElementDraw(scene);
    EndFrame();
    draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].vertices[0].colour, 0xFF0000C8u);
    EXPECT_EQ(draws[1].vertices[0].colour, 0xFF006400u);
    // Deleting the scene drops the shapes' references; the creators keep theirs.
    EXPECT_TRUE(Gt2dSceneDelete(scene));
    // The squares were never deleted by hand, so a count back at 1 shows that deleting the scene
    // deleted its children and released their brushes.
    EXPECT_EQ(red->refCount, 1);
    EXPECT_TRUE(Gt2dBrushDelete(red));
    EXPECT_TRUE(Gt2dBrushDelete(green));
    EXPECT_TRUE(Gt2dBrushDelete(blue));
    EXPECT_FALSE(Gt2dSceneDelete(nullptr));
}

TEST_F(Toolkit2DTest, ASpriteIsATexturedSquareInAScene) {
    // The interface sprite: a unit square, a textured brush with v running down, one solid node.
    ASSERT_TRUE(Gt2dDeviceSetLogicalArea(0, 0, 1, 1));
    GxRaster* raster = GxRasterCreate(8, 8, 32, gxRASTERTYPETEXTURE);
    GxTexture* texture = GxTextureCreate(raster);
    ASSERT_NE(texture, nullptr);
    Gt2dBrush* brush = SolidBrush(255, 255, 255);
    // The corners run bottom left, bottom right, top right, top left. Since v grows downwards in
    // the texture and y grows upwards here, the bottom corners take v = 1.
    const GxV2d uv0 = {0, 1}, uv1 = {1, 1}, uv2 = {1, 0}, uv3 = {0, 0};
    Gt2dBrushSetUV(brush, &uv0, &uv1, &uv2, &uv3);
    Gt2dBrushSetTexture(brush, texture);
    Gt2dElement* shape = Gt2dShapeCreate();
    ASSERT_EQ(Gt2dShapeAddNode(shape, gt2dSHAPENODEFLAGSOLID, Gt2dPathRect(Gt2dPathCreate(), 0, 0, 1, 1), brush),
              shape);
    Gt2dElement* scene = Gt2dSceneCreate();
    Gt2dSceneAddChild(scene, shape);
    Gt2dSceneUnlock(scene);
    Gt2dElementResetMatrix(scene);
    Gt2dElementTranslate(scene, 0.5f, 0.5f);
    Gt2dElementScale(scene, 0.25f, 0.25f);
    BeginFrame({0, 0, 0, 255});
    Gt2dElementDraw(scene);
    EndFrame();
    const std::vector<gt2d_test::Drawn> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    // The first corner is doubled, which gives a triangle without area, followed by the two that
    // fill the square. Positions are still those of the unit square although the scene is moved
    // and scaled, because the placement travels in the matrix and not in the vertices.
    ASSERT_EQ(draws[0].vertices.size(), 5u);
    // The strip (0, 0), (0, 0), (0, 1), (1, 0), (1, 1) with the corners' coordinates.
    const float want[5][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 1, 1}, {1, 1, 1, 0}};
    for (int i = 0; i < 5; ++i) {
        const gt2d_test::DrawnVertex& v = draws[0].vertices[size_t(i)];
        EXPECT_EQ(v.x, want[i][0]) << i;
        EXPECT_EQ(v.y, want[i][1]) << i;
        EXPECT_EQ(v.u, want[i][2]) << i;
        EXPECT_EQ(v.v, want[i][3]) << i;
        EXPECT_EQ(v.colour, 0xFFFFFFFFu) << i;
    }
    EXPECT_NE(ksd3d::Draws(Device()).back().textures[0], nullptr) << "drawn with the brush's texture";
    EXPECT_TRUE(Gt2dSceneDelete(scene));
    EXPECT_TRUE(Gt2dBrushDelete(brush));
    // With the scene and the brush gone, the creator's reference is the last one left, and the
    // dispose below gives it up.
    EXPECT_EQ(texture->refCount, 1);
    GxTextureDispose(texture);
}

TEST_F(Toolkit2DTest, DeepTreesStopAtTheStackLimitAndKeepItBalanced) {
    // 40 nested scenes: the levels past the stack's 31 are skipped, nothing is drawn wrongly placed.
    Gt2dBrush* brush = SolidBrush(255, 255, 255);
    Gt2dElement* inner = SquareShape(brush, 0);
    // Each scene is filled while open, closed, and then becomes the child of the next, so `inner`
    // ends as the outermost scene and the square lies 40 levels down.
    for (int i = 0; i < 40; ++i) {
        Gt2dElement* s = Gt2dSceneCreate();
        Gt2dSceneAddChild(s, inner);
        Gt2dSceneUnlock(s);
        inner = s;
    }
    // Marks the base level with a shift of 0.5. A pop too many, or a write to the wrong level,
    // would show as a different x after the draw, even if the depth came back to 0.
    Gt2dMatrixStackTranslate(0.5f, 0);
    BeginFrame({0, 0, 0, 255});
    Gt2dElementDraw(inner);
    EndFrame();
    EXPECT_TRUE(Draws().empty()) << "the shape lies past the limit";
    EXPECT_EQ(Gt2dMatrixStackDepth(), 0);
    EXPECT_EQ(Gt2dMatrixStackTop()->pos.x, 0.5f) << "the base level was not popped into";
    EXPECT_TRUE(Gt2dSceneDelete(inner));
    // Deleting the outermost scene goes down through all 40 levels, beyond the limit that stops
    // drawing; otherwise the square would still hold the brush.
    EXPECT_EQ(brush->refCount, 1);
    Gt2dBrushDelete(brush);
}

// ---------------------------------------------------------------- pictures

class PictureTest : public Toolkit2DTest {
protected:
    // The default file device is rooted at the data folder, so "fonts/cells.png" means
    // data/fonts/cells.png. It must be registered and made the default, and the PNG reader
    // registered, before a test reads a font or its texture.
    void SetUp() override {
        Toolkit2DTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        ASSERT_TRUE(std::filesystem::exists("data/fonts/cells.png"))
            << "the sample fonts are missing beside the test program; build the ks_data target";
        GtFileDeviceRegistryOpen(0);
        GtFileDevice* fs = gx_test::CreateFolderFileSystem("data", "DATA", "data:");
        ASSERT_NE(fs, nullptr);
        GtFileDeviceRegister(fs);
        GtFileDeviceSetDefault(fs);
        GxImageRegisterImageFormat("png", GtPNGImageRead, nullptr);
        Gt2dFontSetPath("fonts/");
        // One 2D unit per pixel, (0, 0) at the bottom-left corner.
        ASSERT_TRUE(Gt2dDeviceSetLogicalArea(0, 0, float(width), float(height)));
    }
    // GoogleTest runs this even when SetUp skipped or failed early, so it can be reached before
    // the registry was opened.
    void TearDown() override {
        GtFileDeviceRegistryClose();
        Toolkit2DTest::TearDown();
    }
    // Compares with a reference picture where `sure` says the pixel is not on an edge; both pictures kept.
    void Compare(const ksd3d::Image& shown, const std::vector<uint32_t>& want, const std::vector<bool>& sure,
                 const char* name, int tolerance, double allowedMisses) {
        // Both pictures are written before the checks, so they are there to look at when a check
        // fails.
        ks_test::WritePng(ks_test::ArtifactPath(std::string(name) + ".png"), shown.width, shown.height, shown.argb);
        ks_test::WritePng(ks_test::ArtifactPath(std::string(name) + "_reference.png"), shown.width, shown.height, want);
        ASSERT_EQ(shown.argb.size(), want.size());
        size_t checked = 0, misses = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            if (!sure[i]) continue;
            ++checked;
            // Blue, green and red are compared and alpha is ignored. The break counts a pixel
            // once, even if several channels are off.
            for (int shift : {0, 8, 16})
                if (std::abs(int((shown.argb[i] >> shift) & 255) - int((want[i] >> shift) & 255)) > tolerance) {
                    ++misses;
                    break;
                }
        }
        // Guards against a mask that excludes so much that the comparison would pass without
        // testing anything.
        EXPECT_GT(checked, want.size() / 2);
        EXPECT_LE(double(misses), allowedMisses * double(checked)) << misses << " of " << checked << " differ";
    }
};

uint32_t Mix(uint32_t under, uint32_t over, float a) {
    uint32_t out = 0xFF000000u;
    for (int shift : {0, 8, 16}) {
        const float u = float((under >> shift) & 255), o = float((over >> shift) & 255);
        out |= uint32_t(std::lround(u + (o - u) * a)) << shift;
    }
    return out;
}

TEST_F(PictureTest, AFilledRoundedShapeCoversItsOutline) {
    // A rounded rectangle 40..280 x 40..200 with corners of radius 30, each corner a cubic.
    const float x0 = 40, y0 = 40, x1 = 280, y1 = 200, r = 30, k = r * 0.5523f;
    Gt2dPath* path = Gt2dPathCreate();
    // The outline starts at the left end of the bottom edge and runs anticlockwise with y upwards.
    // The first corner goes from (250, 40) to (280, 70) with control points near (266.6, 40) and
    // (280, 53.4), which follows a quarter circle closely.
    Gt2dPathMoveTo(path, x0 + r, y0);
    Gt2dPathLineTo(path, x1 - r, y0);
    Gt2dPathCurveTo(path, x1 - r + k, y0, x1, y0 + r - k, x1, y0 + r);
    Gt2dPathLineTo(path, x1, y1 - r);
    Gt2dPathCurveTo(path, x1, y1 - r + k, x1 - r + k, y1, x1 - r, y1);
    Gt2dPathLineTo(path, x0 + r, y1);
    Gt2dPathCurveTo(path, x0 + r - k, y1, x0, y1 - r + k, x0, y1 - r);
    Gt2dPathLineTo(path, x0, y0 + r);
    Gt2dPathCurveTo(path, x0, y0 + r - k, x0 + r - k, y0, x0 + r, y0);
    Gt2dPathClose(path);
    Gt2dBrush* brush = SolidBrush(200, 120, 40);
    const GxRGBA clear = {10, 20, 30, 255};
    BeginFrame(clear);
    ASSERT_NE(Gt2dPathFill(path, brush), nullptr);
    const ksd3d::Image shown = EndFrame();
    // The reference: the signed distance of each pixel centre from the rounded outline.
    std::vector<uint32_t> want(size_t(width) * size_t(height));
    std::vector<bool> sure(want.size());
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) {
            // Image rows count from the top but 2D units from the bottom, so row 0 has its centre
            // at height - 0.5.
            const float X = float(px) + 0.5f, Y = float(height - py) - 0.5f;
            // (cx, cy) is the nearest point of the box 70..250 x 70..170 that holds the corner
            // centres. The pixel (50, 50) is 28.3 from (70, 70), so d is about -1.7: just inside
            // the corner.
            const float cx = std::fmin(std::fmax(X, x0 + r), x1 - r), cy = std::fmin(std::fmax(Y, y0 + r), y1 - r);
            const float d = std::hypot(X - cx, Y - cy) - r;  // inside the inner box: negative
            // Between the corners the nearest straight edge decides: at (160, 45) the largest of
            // the four differences is 40 - 45 = -5, five units inside.
            const float inside = (X > x0 + r && X < x1 - r) || (Y > y0 + r && Y < y1 - r)
                                     ? std::fmax(std::fmax(x0 - X, X - x1), std::fmax(y0 - Y, Y - y1))
                                     : d;
            const size_t i = size_t(py) * size_t(width) + size_t(px);
            want[i] = inside < 0 ? 0xFFC87828u : 0xFF0A141Eu;
            // Pixels within 1.5 units of the outline depend on rasterizing and on how the curves
            // are split into lines. Leaving them out is what allows the comparison to demand no
            // misses at all.
            sure[i] = std::fabs(inside) > 1.5f;
        }
    Compare(shown, want, sure, "gt2d_rounded_fill", 2, 0.0);
    Gt2dPathDelete(path);
    Gt2dBrushDelete(brush);
}

TEST_F(PictureTest, ALabelShowsTheGlyphsOfItsFont) {
    Gt2dFont* cells = Gt2dFontRead("cells");
    ASSERT_NE(cells, nullptr) << Gt2dFontLastError();
    // The texture is read a second time, apart from the font, so the reference does not depend on
    // the texture the font made.
    GxImage* texels = GtPNGImageRead("fonts/cells.png");
    ASSERT_NE(texels, nullptr);
    Gt2dBrush* brush = SolidBrush(255, 255, 255);
    const char* text = "HI 42!";
    const float h = 32, bx = 40, by = 100;  // two pixels per texel; baseline at y = 100
    const GxRGBA clear = {10, 20, 30, 255};
    BeginFrame(clear);
    GxV2d at = {bx, by};
    ASSERT_NE(Gt2dFontDrawString(cells, text, h, &at, brush), nullptr);
    const ksd3d::Image shown = EndFrame();
    // Six glyphs, the space included, advance 0.75 * 32 = 24 pixels each: 40 + 144 = 184.
    EXPECT_FLOAT_EQ(at.x, bx + 6 * 24);
    // The reference: each glyph's 12 x 16 cell of the texture at two pixels per texel, read at the
    // nearest texel (the texture's own filter mode).
    auto alpha = [&](float tx, float ty) {
        // Coordinates beyond the image count as transparent. The stride is in bytes, with four
        // bytes to a texel and alpha the last of them.
        auto texel = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= texels->width || y >= texels->height) return 0.0f;
            return float(texels->pixels[size_t(y) * size_t(texels->stride) + 4 * size_t(x) + 3]) / 255;
        };
        return texel(int(std::lround(tx)), int(std::lround(ty)));
    };
    // All pixels start as background and are checked, so anything drawn outside the glyph cells
    // counts as a miss.
    std::vector<uint32_t> want(size_t(width) * size_t(height), 0xFF0A141Eu);
    std::vector<bool> sure(want.size(), true);
    const std::string s = text;
    for (size_t j = 0; j < s.size(); ++j) {
        const Gt2dGlyph* g = Gt2dFontGlyph(cells, s[j]);
        ASSERT_NE(g, nullptr);
        // Takes the half texel back out of the glyph's coordinates: for 'A', u0 * 128 is 12.5,
        // giving 12. Rounding a position measured from there picks the same texel as cutting the
        // full coordinate down to a whole number.
        const int left = int(std::lround(g->u0 * 128 - 0.5f)), bottom = int(std::lround(g->v1 * 128 - 0.5f));
        // The cell reaches below the baseline by the font's descent, 2 of 16 texels, which is 4
        // pixels at this height.
        const float cellX = bx + 24 * float(j), cellBottom = by - 4;
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px) {
                const float X = float(px) + 0.5f, Y = float(height - py) - 0.5f;
                // The right and top limits are excluded, so neighbouring cells 24 pixels apart
                // never claim the same pixel.
                if (X < cellX || X >= cellX + 24 || Y < cellBottom || Y >= cellBottom + 32) continue;
                const float a = alpha(float(left) + (X - cellX) / 2, float(bottom) - (Y - cellBottom) / 2);
                const size_t i = size_t(py) * size_t(width) + size_t(px);
                want[i] = Mix(0xFF0A141Eu, 0xFFFFFFFFu, a);
                // Cell borders are where rounding may reach the neighbour's texels.
                sure[i] = X - cellX > 1 && cellX + 24 - X > 1 && Y - cellBottom > 1 && cellBottom + 32 - Y > 1;
            }
    }
    // A channel may differ by 8, and at most 1 in 200 checked pixels by more, which leaves room
    // for rounding at texel borders.
    Compare(shown, want, sure, "gt2d_label", 8, 0.005);
    GxImageDispose(texels);
    Gt2dFontDelete(cells);
    Gt2dBrushDelete(brush);
}

}  // namespace
