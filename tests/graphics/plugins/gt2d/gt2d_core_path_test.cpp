// The 2D toolkit's device mapping and transformation stack, and the strips
// that paths filled and stroked with brushes become.
#include <cmath>
#include <utility>
#include <vector>

#include "graphics/gxerror.h"

#include "gt2d_fixture.h"

namespace {

using gt2d_test::DrawnVertex;
using gt2d_test::Toolkit2DTest;

GxV3d ToCamera(float x, float y) {
    GxV3d in = {x, y, Gt2dLayerDepth()}, out;
    GxV3dMapPoint(&out, &in, Gt2dDeviceObjectToWorld());
    return out;
}

TEST_F(Toolkit2DTest, TheLogicalAreaSpansTheViewWhateverItsAspect) {
    // Bound without an area: one unit is the shorter side, a 4:3 view spans (0, 0)-(4/3, 1).
    EXPECT_FLOAT_EQ(Gt2dDeviceLogicalArea()[2], 4.0f / 3);
    EXPECT_FLOAT_EQ(Gt2dDeviceLogicalArea()[3], 1.0f);
    GxV3d corner = ToCamera(4.0f / 3, 1);
    EXPECT_NEAR(corner.x, -1.0f, 1e-5);
    EXPECT_NEAR(corner.y, 0.75f, 1e-5);
    // With the unit area, (0, 0) and (1, 1) are the view window's opposite corners at the layer depth.
    ASSERT_TRUE(Gt2dDeviceSetLogicalArea(0, 0, 1, 1));
    struct {
        float x, y, cx, cy;
    } cases[] = {{0, 0, 1, -0.75f}, {1, 1, -1, 0.75f}, {0.5f, 0.5f, 0, 0}, {1, 0, -1, -0.75f}};
    for (const auto& c : cases) {
        GxV3d p = ToCamera(c.x, c.y);
        EXPECT_NEAR(p.x, c.cx, 1e-3) << c.x << "," << c.y;
        EXPECT_NEAR(p.y, c.cy, 1e-3) << c.x << "," << c.y;
        EXPECT_NEAR(p.z, 1.0f, 1e-6);
    }
    // One pixel of the 320 x 240 raster is 1/320 of the area across and 1/240 up.
    GxV2d xs, ys, origin;
    Gt2dDevicePixelSteps(&xs, &ys, &origin);
    EXPECT_NEAR(xs.x, 1.0f / 320, 1e-5);
    EXPECT_NEAR(ys.y, 1.0f / 240, 1e-5);
    EXPECT_NEAR(origin.x, 0, 1e-5);
    // Half a pixel across, squared.
    EXPECT_NEAR(Gt2dPixelToleranceSquared(), (0.5f / 320) * (0.5f / 320), 1e-9);
    // The camera moved: the object-to-world matrix follows its frame.
    GxV3d back = {0, 0, -5};
    GxFrameTranslate(frame, &back, gxCOMBINEREPLACE);
    EXPECT_NEAR(ToCamera(0.5f, 0.5f).z, -4.0f, 1e-5);
}

TEST_F(Toolkit2DTest, TheStackSurvivesPushesAndPopsPastItsEnds) {
    Gt2dMatrixStackTranslate(2, 3);
    for (int i = 1; i <= 31; ++i) ASSERT_TRUE(Gt2dMatrixStackPush()) << i;
    EXPECT_EQ(Gt2dMatrixStackDepth(), 31);
    GxMatrix ctm = *Gt2dMatrixStackTop();
    EXPECT_FALSE(Gt2dMatrixStackPush());
    EXPECT_FALSE(Gt2dMatrixStackPushLoad(&ctm));
    EXPECT_FALSE(Gt2dMatrixStackPushMultiply(nullptr));
    EXPECT_EQ(Gt2dMatrixStackDepth(), 31);
    EXPECT_EQ(0, std::memcmp(&ctm, Gt2dMatrixStackTop(), sizeof ctm));
    // The logical area needs a level of its own: refused at the top, the stack untouched.
    EXPECT_FALSE(Gt2dDeviceSetLogicalArea(0, 0, 1, 1));
    EXPECT_EQ(Gt2dMatrixStackDepth(), 31);
    EXPECT_EQ(Gt2dMatrixStackTop()->pos.x, 2.0f);
    for (int i = 0; i < 40; ++i) Gt2dMatrixStackPop();
    EXPECT_EQ(Gt2dMatrixStackDepth(), 0);
    EXPECT_EQ(Gt2dMatrixStackTop()->pos.y, 3.0f) << "the base level kept its translation";
    // Push-multiply applies the given matrix first, then the old CTM.
    GxMatrix scale;
    GxMatrixSetIdentity(&scale);
    GxV3d s = {10, 10, 1};
    GxMatrixApplyScale(&scale, &s, gxCOMBINEREPLACE);
    ASSERT_TRUE(Gt2dMatrixStackPushMultiply(&scale));
    GxV3d p = {1, 1, 0}, out;
    GxV3dMapPoint(&out, &p, Gt2dMatrixStackTop());
    EXPECT_FLOAT_EQ(out.x, 12.0f);
    EXPECT_FLOAT_EQ(out.y, 13.0f);
    // Pre-concatenated translation: applied before the scale.
    Gt2dMatrixStackTranslate(1, 0);
    GxV3dMapPoint(&out, &p, Gt2dMatrixStackTop());
    EXPECT_FLOAT_EQ(out.x, 22.0f);
    Gt2dMatrixStackPop();
}

TEST_F(Toolkit2DTest, RebindingACameraWrapsItsEndUpdateOnce) {
    GxCameraUpdateFn wrapped = camera->endUpdate;
    ASSERT_TRUE(Gt2dDeviceSetCamera(camera));
    EXPECT_EQ(camera->endUpdate, wrapped);
    // A second camera gets its own remembered callback; the first still forwards to its own.
    GxCamera* other = GxCameraCreate();
    GxRaster* raster = GxRasterCreate(64, 64, 0, gxRASTERTYPECAMERA);
    static int calls = 0;
    calls = 0;
    other->endUpdate = [](GxCamera* c) {
        ++calls;
        return c;
    };
    GxCameraSetRaster(other, raster);
    ASSERT_TRUE(Gt2dDeviceSetCamera(other));
    EXPECT_EQ(camera->endUpdate(camera), camera);
    EXPECT_EQ(calls, 0) << "the first camera's forwarding does not call the second's callback";
    other->endUpdate(other);
    EXPECT_EQ(calls, 1);
    // A camera without a raster is refused; the binding stays.
    GxCamera* bare = GxCameraCreate();
    EXPECT_FALSE(Gt2dDeviceSetCamera(bare));
    EXPECT_EQ(Gt2dDeviceCamera(), other);
    ASSERT_TRUE(Gt2dDeviceSetCamera(camera));
    GxCameraDispose(bare);
    GxCameraSetRaster(other, nullptr);
    GxCameraDispose(other);
    GxRasterDispose(raster);
}

TEST_F(Toolkit2DTest, PathsKeepPointsNormalsAndDistances) {
    Gt2dPath* rect = Gt2dPathRect(Gt2dPathCreate(), 0, 0, 1, 1);
    ASSERT_NE(rect, nullptr);
    int32_t n;
    const Gt2dSegment* s = Gt2dPathSegments(rect, &n);
    ASSERT_EQ(n, 5) << "the close adds the return to the start";
    const float r = 1.0f;
    struct {
        float x, y, nx, ny, d;
    } want[] = {{0, 0, -r, -r, 0}, {1, 0, r, -r, 1}, {1, 1, r, r, 2}, {0, 1, -r, r, 3}, {0, 0, -r, -r, 4}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s[i].x, want[i].x) << i;
        EXPECT_EQ(s[i].y, want[i].y) << i;
        EXPECT_NEAR(s[i].nx, want[i].nx, 2e-3) << i;
        EXPECT_NEAR(s[i].ny, want[i].ny, 2e-3) << i;
        EXPECT_NEAR(s[i].distance, want[i].d, 2e-3) << i;
    }
    EXPECT_TRUE(rect->closed);
    // A second move starts a new sub-path; unlocking turns the arrays plain, locking back again.
    Gt2dPathMoveTo(rect, 5, 5);
    Gt2dPathLineTo(rect, 6, 5);
    ASSERT_NE(rect->next, nullptr);
    EXPECT_EQ(rect->current, rect->next);
    Gt2dPathUnlock(rect);
    EXPECT_EQ(rect->count, 5);
    EXPECT_EQ(rect->next->count, 2);
    Gt2dPathLock(rect);
    EXPECT_EQ(rect->count, -1);
    EXPECT_EQ(Gt2dPathSegments(rect->next, &n)[1].x, 6.0f);
    // A turn straight back keeps a finite normal.
    Gt2dPath* back = Gt2dPathCreate();
    Gt2dPathMoveTo(back, 0, 0);
    Gt2dPathLineTo(back, 1, 0);
    Gt2dPathLineTo(back, 0, 0);
    s = Gt2dPathSegments(back, &n);
    EXPECT_TRUE(std::isfinite(s[1].nx) && std::isfinite(s[1].ny));
    EXPECT_LE(std::hypot(s[1].nx, s[1].ny), 4.01f);
    // Sub-paths of one point are dropped.
    Gt2dPath* lone = Gt2dPathCreate();
    Gt2dPathMoveTo(lone, 1, 1);
    Gt2dPathMoveTo(lone, 2, 2);  // the first sub-path still has one point: a second move re-uses nothing
    Gt2dPathLineTo(lone, 3, 2);
    Gt2dPath* kept = Gt2dPathDropEmpty(lone);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Gt2dPathSegments(kept, &n)[0].x, 2.0f);
    EXPECT_EQ(kept->next, nullptr);
    Gt2dPathDelete(kept);
    Gt2dPathDelete(back);
    Gt2dPathDelete(rect);
}

TEST_F(Toolkit2DTest, FilledAndStrokedSquaresBecomeTheseStrips) {
    ASSERT_TRUE(Gt2dDeviceSetLogicalArea(0, 0, 1, 1));
    Gt2dPath* rect = Gt2dPathRect(Gt2dPathCreate(), 0, 0, 1, 1);
    Gt2dBrush* brush = Gt2dBrushCreate();
    ASSERT_TRUE(rect && brush);
    const Gt2dRGBA red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255},
                   white = {255, 255, 255, 255};
    struct Case {
        const char* what;
        bool gradient;
        bool stroke;
        std::vector<DrawnVertex> want;
    } cases[] = {
        {"solid fill",
         false,
         false,
         {{0, 0, 1, 0xFFFFFFFF, 0, 0},
          {0, 0, 1, 0xFFFFFFFF, 0, 0},
          {0, 1, 1, 0xFFFFFFFF, 0, 0},
          {1, 0, 1, 0xFFFFFFFF, 0, 0},
          {1, 1, 1, 0xFFFFFFFF, 0, 0}}},
        // Corners 0-3 red, green, blue, white: red at (0, 0), green at (1, 0), blue at (1, 1), white at (0, 1).
        {"gradient fill",
         true,
         false,
         {{0, 0, 1, 0xFFFF0000, 0, 0},
          {0, 0, 1, 0xFFFF0000, 0, 0},
          {0, 1, 1, 0xFFFFFFFF, 0, 0},
          {1, 0, 1, 0xFF00FF00, 0, 0},
          {1, 1, 1, 0xFF0000FF, 0, 0}}},
        // Half width 0.5 along diagonal normals of length sqrt 2: 0.5 beyond each side.
        // Colours along the length: s = 0, 1/4, 1/2, 3/4, 1 of the top (3 -> 2) and bottom (0 -> 1) edges.
        {"gradient stroke",
         true,
         true,
         {{0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
          {-0.5f, -0.5f, 1, 0xFFFF0000, 0, 0},
          {0.5f, 0.5f, 1, 0xFFBFBFFF, 0, 0},
          {1.5f, -0.5f, 1, 0xFFBF3F00, 0, 0},
          {0.5f, 0.5f, 1, 0xFF7F7FFF, 0, 0},
          {1.5f, 1.5f, 1, 0xFF7F7F00, 0, 0},
          {0.5f, 0.5f, 1, 0xFF3F3FFF, 0, 0},
          {-0.5f, 1.5f, 1, 0xFF3FBF00, 0, 0},
          {0.5f, 0.5f, 1, 0xFF0000FF, 0, 0},
          {-0.5f, -0.5f, 1, 0xFF00FF00, 0, 0}}},
    };
    for (const Case& c : cases) {
        if (c.gradient)
            Gt2dBrushSetRGBA(brush, &red, &green, &blue, &white);
        else
            Gt2dBrushSetRGBA(brush, &white, &white, &white, &white);
        BeginFrame({0, 0, 0, 255});
        ASSERT_NE(c.stroke ? Gt2dPathStroke(rect, brush) : Gt2dPathFill(rect, brush), nullptr);
        EndFrame();
        std::vector<gt2d_test::Drawn> draws = Draws();
        ASSERT_EQ(draws.size(), 1u) << c.what;
        EXPECT_EQ(draws[0].type, D3DPT_TRIANGLESTRIP) << c.what;
        ASSERT_EQ(draws[0].vertices.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < c.want.size(); ++i) {
            const DrawnVertex& got = draws[0].vertices[i];
            EXPECT_NEAR(got.x, c.want[i].x, 2e-3) << c.what << " vertex " << i;
            EXPECT_NEAR(got.y, c.want[i].y, 2e-3) << c.what << " vertex " << i;
            EXPECT_EQ(got.z, c.want[i].z) << c.what << " vertex " << i;
            EXPECT_EQ(got.colour, c.want[i].colour) << c.what << " vertex " << i << std::hex << " 0x" << got.colour;
        }
    }
    // Open sub-paths are not filled; a null brush is refused.
    Gt2dPath* open = Gt2dPathCreate();
    Gt2dPathMoveTo(open, 0, 0);
    Gt2dPathLineTo(open, 1, 0);
    Gt2dPathLineTo(open, 1, 1);
    BeginFrame({0, 0, 0, 255});
    Gt2dPathFill(open, brush);
    EXPECT_EQ(Gt2dPathFill(rect, nullptr), nullptr);
    EndFrame();
    EXPECT_TRUE(Draws().empty());
    Gt2dPathDelete(open);

    // Only convex paths fill: an L (turns both ways) and a five-pointed star
    // (turns one way but goes round twice) draw nothing and say why, even
    // beside a convex sub-path; a convex pentagon fills.
    const struct {
        const char* what;
        std::vector<std::pair<float, float>> points;
        bool fills;
    } shapes[] = {
        {"L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, false},
        {"star", {{0, 1}, {0.59f, -0.81f}, {-0.95f, 0.31f}, {0.95f, 0.31f}, {-0.59f, -0.81f}}, false},
        {"pentagon", {{0, 1}, {-0.95f, 0.31f}, {-0.59f, -0.81f}, {0.59f, -0.81f}, {0.95f, 0.31f}}, true},
    };
    for (const auto& c : shapes) {
        Gt2dPath* shape = Gt2dPathCreate();
        Gt2dPathRect(shape, 5, 5, 1, 1);
        Gt2dPathMoveTo(shape, c.points[0].first, c.points[0].second);
        for (size_t i = 1; i < c.points.size(); ++i) Gt2dPathLineTo(shape, c.points[i].first, c.points[i].second);
        Gt2dPathClose(shape);
        GxErrorInfo none;
        GxErrorTake(&none);
        BeginFrame({0, 0, 0, 255});
        EXPECT_EQ(Gt2dPathFill(shape, brush) != nullptr, c.fills) << c.what;
        EndFrame();
        GxErrorInfo said;
        GxErrorTake(&said);
        if (c.fills) {
            EXPECT_EQ(Draws().size(), 2u) << c.what << ": the square and the shape";
            EXPECT_EQ(uint32_t(said.errorCode), uint32_t(gxERRNOERROR)) << c.what;
        } else {
            EXPECT_TRUE(Draws().empty()) << c.what;
            EXPECT_EQ(said.pluginID, gt2dMODULEPATH) << c.what;
            EXPECT_EQ(said.errorCode, gt2dERRNOTCONVEX) << c.what;
        }
        Gt2dPathDelete(shape);
    }
    Gt2dPathDelete(rect);
    EXPECT_TRUE(Gt2dBrushDelete(brush));
}

TEST_F(Toolkit2DTest, BrushesTrackTexturingAndReferences) {
    Gt2dBrush* b = Gt2dBrushCreate();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->flags, 0u);
    EXPECT_EQ(b->halfWidth, 0.5f);
    const GxV2d uv0 = {0, 1}, uv1 = {1, 1}, uv2 = {1, 0}, uv3 = {0, 0};
    Gt2dBrushSetUV(b, &uv0, &uv1, &uv2, &uv3);
    EXPECT_EQ(b->flags & gt2dBRUSHTEXTURED, uint32_t(gt2dBRUSHTEXTURED));
    EXPECT_EQ(b->top.uv[1], 0.0f);
    EXPECT_EQ(b->bottom.uvDelta[0], 1.0f);
    GxRaster* raster = GxRasterCreate(4, 4, 32, gxRASTERTYPETEXTURE);
    GxTexture* texture = GxTextureCreate(raster);
    ASSERT_NE(texture, nullptr);
    Gt2dBrushSetTexture(b, texture);
    EXPECT_EQ(texture->refCount, 2);
    Gt2dBrushSetUV(b, &uv0, &uv0, &uv0, &uv0);
    EXPECT_EQ(b->flags & gt2dBRUSHTEXTURED, 0u) << "equal coordinates clear the flag despite the texture";
    Gt2dBrushSetTexture(b, texture);
    EXPECT_EQ(b->flags & gt2dBRUSHTEXTURED, uint32_t(gt2dBRUSHTEXTURED));
    b->refCount += 2;  // two holders more
    EXPECT_FALSE(Gt2dBrushDelete(b));
    EXPECT_FALSE(Gt2dBrushDelete(b));
    EXPECT_TRUE(Gt2dBrushDelete(b));
    EXPECT_EQ(texture->refCount, 1) << "the brush's reference went with it";
    GxTextureDispose(texture);
}

TEST_F(Toolkit2DTest, CurvesFlattenToHalfAPixel) {
    ASSERT_TRUE(Gt2dDeviceSetLogicalArea(0, 0, 1, 1));
    Gt2dBrush* brush = Gt2dBrushCreate();
    brush->halfWidth = 0.001f;
    auto strokedPoints = [&](float x1, float y1, float x2, float y2, float x3, float y3) {
        Gt2dPath* p = Gt2dPathCreate();
        Gt2dPathMoveTo(p, 0, 0);
        Gt2dPathCurveTo(p, x1, y1, x2, y2, x3, y3);
        EXPECT_EQ(p->flat, 0);
        BeginFrame({0, 0, 0, 255});
        Gt2dPathStroke(p, brush);
        EndFrame();
        Gt2dPathDelete(p);
        // A strip longer than a batch goes on in the next one from its last pair.
        size_t n = 0;
        const std::vector<gt2d_test::Drawn> draws = Draws();
        for (size_t i = 0; i < draws.size(); ++i) {
            n += draws[i].vertices.size() - (i > 0 ? 2 : 0);
            if (i + 1 < draws.size()) {
                EXPECT_EQ(draws[i].vertices.size(), 254u);
            }
            if (i > 0) {
                EXPECT_EQ(draws[i].vertices[0].x, draws[i - 1].vertices[252].x);
                EXPECT_EQ(draws[i].vertices[1].y, draws[i - 1].vertices[253].y);
            }
        }
        return n / 2;
    };
    // Control points on the chord: one line, two points.
    EXPECT_EQ(strokedPoints(0.25f, 0, 0.5f, 0, 1, 0), 2u);
    // A bent curve: more lines the larger it is on screen.
    const size_t small = strokedPoints(0, 0.05f, 0.05f, 0.05f, 0.05f, 0);
    Gt2dMatrixStackScale(10, 10);
    const size_t large = strokedPoints(0, 0.05f, 0.05f, 0.05f, 0.05f, 0);
    Gt2dMatrixStackSetIdentity();
    EXPECT_GT(small, 2u);
    EXPECT_GT(large, small);
    // A loop back to its start is split; a curve of one repeated point never gets a chord and
    // is split down to the limit: 2^7 lines.
    EXPECT_GT(strokedPoints(0.5f, 0.5f, -0.5f, 0.5f, 0, 0), 8u);
    EXPECT_EQ(strokedPoints(0, 0, 0, 0, 0, 0), 129u);
    Gt2dBrushDelete(brush);
}

}  // namespace
