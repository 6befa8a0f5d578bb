// What a small draw's vertices prove about its pixels (see renderer_impl.h).
// The interface draws its pictures and glyphs as a few flat quads each; the
// rasterizer spends most of such a frame reading their textures and
// blending them. Two facts read off the vertices let a draw skip work that
// cannot change one of its pixels:
// - its texture is read at whole mip levels only (a picture drawn at half
//   its size reads the half-size level alone), so a linear mip filter
//   would weigh a second level by nothing: a point mip filter reads the
//   same texels;
// - every pixel leaves the texture stages with alpha 1 (an opaque texture
//   under opaque vertex colours), so blending by source alpha and its
//   complement gives the source itself.
// Only draws of up to kScanVertices vertices are read, as for the fog
// (TableFogUnseen), so a large draw costs a comparison or two.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "d3d9/gl/renderer_impl.h"
#include "d3d9/gl/values.h"

namespace ksd3d {
namespace gl {

namespace {

constexpr UINT kScanVertices = 64;
constexpr UINT kScanIndices = 3 * kScanVertices;
// How far a scale may be from a power of two and still read one level: a
// level of detail this close to a whole number weighs the next level by
// under 1/40000, which moves no 8-bit channel.
constexpr double kWholeLevelTolerance = 1.0 / 65536.0;

// One element of the draw's vertices: where vertex i's bytes start.
struct ElementReader {
    const uint8_t* first = nullptr;
    UINT stride = 0;
    const uint8_t* At(UINT i) const { return first + size_t(i) * stride; }
};

// The element of `usage` and `index` with one of `types` (0-terminated), read
// from a stream the draw reaches with the element inside its stride.
bool FindElement(const DrawArgs& a, const std::vector<D3DVERTEXELEMENT9>& elements, BYTE usage, BYTE index,
                 std::initializer_list<BYTE> types, BYTE* type, ElementReader* out) {
    for (const D3DVERTEXELEMENT9& e : elements) {
        if (e.Stream == 0xFF) break;
        if (e.Usage != usage || e.UsageIndex != index) continue;
        bool known = false;
        for (BYTE t : types) known = known || e.Type == t;
        if (!known || e.Stream >= 4 || !a.vertices[e.Stream]) return false;
        const UINT size = e.Type == D3DDECLTYPE_D3DCOLOR ? 4u : 4u * UINT(e.Type - D3DDECLTYPE_FLOAT1 + 1);
        if (e.Offset + size > a.strides[e.Stream]) return false;
        *type = e.Type;
        out->first = a.vertices[e.Stream] + e.Offset;
        out->stride = a.strides[e.Stream];
        return true;
    }
    return false;
}

float FloatAt(const uint8_t* p, int k) {
    float f;
    std::memcpy(&f, p + 4 * k, 4);
    return f;
}

}  // namespace

// Lists the draw's triangles as vertex numbers from the first vertex the
// draw reaches (false for points, lines, or a draw too large to read).
bool RendererImpl::SmallDrawTriangles(const DrawArgs& a, std::vector<uint32_t>* corners) const {
    if (a.vertexCount > kScanVertices || a.elementCount > kScanIndices) return false;
    if (a.type != D3DPT_TRIANGLELIST && a.type != D3DPT_TRIANGLESTRIP && a.type != D3DPT_TRIANGLEFAN) return false;
    const bool indexed = a.kind == DrawRecord::IndexedPrimitive || a.kind == DrawRecord::IndexedPrimitiveUP;
    const uint8_t* indexBytes = nullptr;
    UINT indexSize = 2;
    if (indexed) {
        if (a.kind == DrawRecord::IndexedPrimitiveUP) {
            indexBytes = static_cast<const uint8_t*>(a.upIndices);
            indexSize = a.upIndexFormat == D3DFMT_INDEX32 ? 4 : 2;
        } else {
            const IndexBuffer* ib = device->indices;
            if (!ib) return false;
            indexSize = ib->format == D3DFMT_INDEX32 ? 4 : 2;
            indexBytes = ib->memory.bytes.data() + size_t(a.startIndex) * indexSize;
        }
        if (!indexBytes) return false;
    }
    // The draw's checks held every index inside [minIndex, minIndex + numVertices).
    auto vertex = [&](UINT k) -> uint32_t {
        if (!indexed) return k;
        uint32_t i = 0;
        std::memcpy(&i, indexBytes + size_t(k) * indexSize, indexSize);
        return i - a.minIndex;
    };
    corners->clear();
    for (UINT t = 0; t < a.primitiveCount; ++t) {
        const UINT k0 = a.type == D3DPT_TRIANGLELIST ? 3 * t : a.type == D3DPT_TRIANGLEFAN ? 0 : t;
        const UINT k1 = a.type == D3DPT_TRIANGLELIST ? 3 * t + 1 : t + 1;
        const UINT k2 = a.type == D3DPT_TRIANGLELIST ? 3 * t + 2 : t + 2;
        for (UINT k : {k0, k1, k2}) {
            const uint32_t v = vertex(k);
            if (v >= a.vertexCount) return false;
            corners->push_back(v);
        }
    }
    return true;
}

// Where the draw's vertices land on the target, in pixels: pre-transformed
// positions as they are, others through world, view, projection and the
// viewport. False unless every vertex has the same w, so that a texture
// coordinate is an affine function of the pixel across each triangle.
bool RendererImpl::SmallDrawPlaces(const FixedKey& k, const DrawArgs& a, const std::vector<D3DVERTEXELEMENT9>& elements,
                                   std::vector<double>* xy) const {
    BYTE type = 0;
    ElementReader position;
    if (k.pretransformed ? !FindElement(a, elements, D3DDECLUSAGE_POSITIONT, 0, {D3DDECLTYPE_FLOAT4}, &type, &position)
                         : !FindElement(a, elements, D3DDECLUSAGE_POSITION, 0, {D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4},
                                        &type, &position))
        return false;
    // Row vectors through world, view and projection, as the device multiplies them.
    double m[4][4] = {};
    if (!k.pretransformed) {
        const D3DMATRIX &world = device->TransformOr(D3DTS_WORLD), &view = device->TransformOr(D3DTS_VIEW),
                        &projection = device->TransformOr(D3DTS_PROJECTION);
        double wv[4][4] = {};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                for (int j = 0; j < 4; ++j) wv[r][c] += double(world.m[r][j]) * view.m[j][c];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                for (int j = 0; j < 4; ++j) m[r][c] += wv[r][j] * projection.m[j][c];
    }
    const D3DVIEWPORT9& vp = device->viewport;
    xy->resize(2 * size_t(a.vertexCount));
    double firstW = 0.0;
    for (UINT v = 0; v < a.vertexCount; ++v) {
        const uint8_t* p = position.At(v);
        double x, y, w;
        if (k.pretransformed) {
            x = FloatAt(p, 0);
            y = FloatAt(p, 1);
            w = FloatAt(p, 3);  // 1 / w: equal when w is
        } else {
            const double in[4] = {FloatAt(p, 0), FloatAt(p, 1), FloatAt(p, 2),
                                  type == D3DDECLTYPE_FLOAT4 ? FloatAt(p, 3) : 1.0f};
            double c[4] = {};
            for (int j = 0; j < 4; ++j)
                for (int r = 0; r < 4; ++r) c[j] += in[r] * m[r][j];
            w = c[3];
            if (!(w > 0.0)) return false;
            x = (c[0] / w) * 0.5 * double(vp.Width);
            y = -(c[1] / w) * 0.5 * double(vp.Height);
        }
        if (v == 0) firstW = w;
        if (w != firstW || !std::isfinite(x) || !std::isfinite(y)) return false;
        (*xy)[2 * size_t(v)] = x;
        (*xy)[2 * size_t(v) + 1] = y;
    }
    return true;
}

// A linear mip filter blends the two levels around the level of detail
// log2(rho), rho the texels a pixel step crosses; the point filter reads
// the nearer one. Where rho is a power of two (or 1 and below, where the
// top level or the magnification filter is read alone) the two agree. So a
// draw whose every triangle maps pixels to texels at such a scale, along
// the texture's axes (where every way of working out rho agrees), reads the
// same texels with a point mip filter, and the rasterizer reads one level
// where it read two. A whole-number bias keeps the level whole; clamping
// to the base level or the last one clamps to a whole number. Below 1 rho
// is read alone only where the bias leaves the level at or under 0.
bool RendererImpl::ReadsWholeLevels(int stage, const FixedKey& k, const DrawArgs& a,
                                    const std::vector<D3DVERTEXELEMENT9>& elements) {
    const DWORD* s = device->samplerStates[stage];
    const DWORD mip = s[D3DSAMP_MIPFILTER], minFilter = s[D3DSAMP_MINFILTER], magFilter = s[D3DSAMP_MAGFILTER];
    if (mip != D3DTEXF_LINEAR || minFilter == D3DTEXF_ANISOTROPIC || magFilter == D3DTEXF_ANISOTROPIC) return false;
    const float bias = FloatOfState(s[D3DSAMP_MIPMAPLODBIAS]);
    if (bias != std::floor(bias)) return false;
    const FixedKey::Coord& c = k.coords[stage];
    if (k.pointSprite || k.stages[stage].texture != 1 || c.generate || c.count || k.texSize[c.set] < 2) return false;
    // A bump stage before moves the coordinates by its texels, pixel by
    // pixel: the vertices no longer say how far a pixel step goes.
    const uint8_t before = stage > 0 ? k.stages[stage - 1].colourOp : uint8_t(D3DTOP_DISABLE);
    if (before == D3DTOP_BUMPENVMAP || before == D3DTOP_BUMPENVMAPLUMINANCE) return false;
    IDirect3DBaseTexture9* t = device->textures[stage];
    if (!t || t->GetType() != D3DRTYPE_TEXTURE) return false;
    const Surface* top = static_cast<Texture*>(t)->levels[0].get();
    if (!top) return false;
    BYTE type = 0;
    ElementReader uv;
    if (!FindElement(a, elements, D3DDECLUSAGE_TEXCOORD, c.set,
                     {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4}, &type, &uv))
        return false;
    if (!SmallDrawTriangles(a, &scanCorners) || !SmallDrawPlaces(k, a, elements, &scanPlaces)) return false;
    const double width = double(top->width), height = double(top->height);
    for (size_t i = 0; i + 2 < scanCorners.size(); i += 3) {
        double x[3], y[3], u[3], v[3];
        for (int j = 0; j < 3; ++j) {
            const uint32_t n = scanCorners[i + size_t(j)];
            x[j] = scanPlaces[2 * size_t(n)];
            y[j] = scanPlaces[2 * size_t(n) + 1];
            u[j] = double(FloatAt(uv.At(n), 0)) * width;
            v[j] = double(FloatAt(uv.At(n), 1)) * height;
        }
        const double ex1 = x[1] - x[0], ey1 = y[1] - y[0], ex2 = x[2] - x[0], ey2 = y[2] - y[0];
        const double area = ex1 * ey2 - ex2 * ey1;
        if (!std::isfinite(area)) return false;
        if (std::fabs(area) < 1e-9) continue;  // no pixel lies inside
        const double du1 = u[1] - u[0], du2 = u[2] - u[0], dv1 = v[1] - v[0], dv2 = v[2] - v[0];
        const double dudx = (du1 * ey2 - du2 * ey1) / area, dudy = (du2 * ex1 - du1 * ex2) / area;
        const double dvdx = (dv1 * ey2 - dv2 * ey1) / area, dvdy = (dv2 * ex1 - dv1 * ex2) / area;
        const double rho = std::fmax(std::fabs(dudx), std::fabs(dvdy));
        if (!std::isfinite(rho)) return false;
        // Along the axes: u follows x alone and v follows y alone.
        if (std::fabs(dudy) > kWholeLevelTolerance * rho || std::fabs(dvdx) > kWholeLevelTolerance * rho) return false;
        // Magnified (level of detail log2(rho) + bias at most 0): the top
        // level alone. A positive bias can lift a magnified draw between levels.
        if (rho * std::exp2(bias) <= 1.0 + kWholeLevelTolerance) continue;
        const double power = std::exp2(std::round(std::log2(rho)));
        if (std::fabs(rho - power) > kWholeLevelTolerance * power) return false;
    }
    return true;
}

// The alpha every pixel of the draw leaves the texture stages with is 1
// when each stage's alpha is 1: a texture whose format has no alpha (GL
// reads it as one), vertex colours whose alpha is 255 (unlit), an opaque
// texture factor, and operations that keep 1 (select, modulate). Anything
// else (a shader, lighting, temporary results, complements) is not worked
// out and answers false.
bool RendererImpl::LeavesStagesOpaque(const FixedKey& k, const DrawArgs& a,
                                      const std::vector<D3DVERTEXELEMENT9>& elements) {
    if (k.lighting || !k.hasColour0 || k.stageCount == 0) return false;
    int diffuseOpaque = -1;  // not read yet
    auto diffuseIsOpaque = [&]() {
        if (diffuseOpaque < 0) {
            diffuseOpaque = 0;
            BYTE type = 0;
            ElementReader colours;
            if (a.vertexCount > kScanVertices ||
                !FindElement(a, elements, D3DDECLUSAGE_COLOR, 0, {D3DDECLTYPE_D3DCOLOR}, &type, &colours))
                return false;
            for (UINT v = 0; v < a.vertexCount; ++v)
                if (colours.At(v)[3] != 0xFF) return false;
            diffuseOpaque = 1;
        }
        return diffuseOpaque == 1;
    };
    bool current = false;  // the alpha the stage before left
    for (int i = 0; i < k.stageCount; ++i) {
        const FixedKey::Stage& st = k.stages[i];
        if (st.resultTemp || st.colourOp == D3DTOP_DOTPRODUCT3 || st.colourOp == D3DTOP_BUMPENVMAP ||
            st.colourOp == D3DTOP_BUMPENVMAPLUMINANCE || st.colourOp == D3DTOP_PREMODULATE ||
            st.alphaOp == D3DTOP_PREMODULATE)
            return false;
        auto argIsOpaque = [&](uint8_t arg) {
            if (arg & D3DTA_COMPLEMENT) return false;
            switch (arg & D3DTA_SELECTMASK) {
                case D3DTA_DIFFUSE: return diffuseIsOpaque();
                case D3DTA_CURRENT: return i == 0 ? diffuseIsOpaque() : current;
                case D3DTA_TFACTOR: return (device->renderStates[D3DRS_TEXTUREFACTOR] >> 24) == 0xFF;
                case D3DTA_TEXTURE: {
                    if (!st.texture) return true;  // no texture reads as opaque white
                    IDirect3DBaseTexture9* t = device->textures[i];
                    if (!t) return true;
                    Surface* top = t->GetType() == D3DRTYPE_CUBETEXTURE
                                       ? static_cast<CubeTexture*>(t)->faces[0][0].get()
                                       : static_cast<Texture*>(t)->levels[0].get();
                    return top && Mirror(top)->alphaOne;
                }
                default: return false;
            }
        };
        switch (st.alphaOp) {
            case D3DTOP_DISABLE: current = i == 0 ? diffuseIsOpaque() : current; break;
            case D3DTOP_SELECTARG1: current = argIsOpaque(st.alphaArg[1]); break;
            case D3DTOP_SELECTARG2: current = argIsOpaque(st.alphaArg[2]); break;
            case D3DTOP_MODULATE: current = argIsOpaque(st.alphaArg[1]) && argIsOpaque(st.alphaArg[2]); break;
            default: return false;
        }
        if (!current) return false;
    }
    return current;
}

}  // namespace gl
}  // namespace ksd3d
