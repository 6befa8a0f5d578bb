// Bone-matrix palettes in their three layouts and the processor skinning
// routines: a portable family that transforms the point by each bone and
// blends the points, and an SSE family that blends the bone matrices and
// transforms once.
#include <cstring>

#include "graphics/gxd3d9.h"
#include "plugins/skin/gpskininternal.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <immintrin.h>
// Left undefined on other targets, where each #if below reads it as 0 and the SSE family drops out
// of the build.
#define GPSKIN_HAVE_SSE 1
#endif

namespace gpskin {

namespace {

// out = a x b (a applies first) on the 4x3 part; w words cleared.
inline void Product(GxMatrix* out, const GxMatrix& a, const GxMatrix& b) {
    const GxV3d* rows[4] = {&a.right, &a.up, &a.at, &a.pos};
    GxV3d* outs[4] = {&out->right, &out->up, &out->at, &out->pos};
    for (int r = 0; r < 4; ++r) {
        const GxV3d v = *rows[r];
        GxV3d o = {v.x * b.right.x + v.y * b.up.x + v.z * b.at.x, v.x * b.right.y + v.y * b.up.y + v.z * b.at.y,
                   v.x * b.right.z + v.y * b.up.z + v.z * b.at.z};
        // Only the position row takes b's translation. The three axis rows are directions and are
        // just rotated and scaled.
        if (r == 3) {
            o.x += b.pos.x;
            o.y += b.pos.y;
            o.z += b.pos.z;
        }
        *outs[r] = o;
    }
    // PaletteBuildSSE copies a matrix whole into the palette, so these words end up as the fourth
    // lane of its rows.
    out->flags = out->pad1 = out->pad2 = out->pad3 = 0;
}

}  // namespace

// inverseBind is the base of the bone array and is indexed by i here, so callers pass the whole
// array. The result is built in a local first, and out must not be the inverseWorld matrix because
// Product reads that while writing out.
void BoneMatrix(GxMatrix* out, const GxMatrix* inverseBind, const GpHAnimHierarchy* h, int32_t i,
                const GxMatrix* inverseWorld) {
    GxMatrix t;
    // With this flag the hierarchy's matrix array is not read. Each node's world matrix is taken
    // from its attached frame instead, and a node without a frame keeps its inverse bind matrix
    // alone.
    if (h->flags & gpHANIMHIERARCHYNOMATRICES) {
        GxFrame* f = h->pNodeInfo[i].pFrame;
        const GxMatrix* ltm = f ? GxFrameGetLTM(f) : nullptr;
        if (ltm)
            Product(&t, inverseBind[i], *ltm);
        else
            t = inverseBind[i];
    } else {
        Product(&t, inverseBind[i], h->pMatrixArray[i]);
        // Local-space matrices skip the inverse world step, even when the caller passes one.
        // Applying it here would take the atomic's transform out a second time.
        if (h->flags & gpHANIMHIERARCHYLOCALSPACEMATRICES) {
            *out = t;
            return;
        }
    }
    if (inverseWorld)
        Product(out, t, *inverseWorld);
    else
        *out = t;
}

// Multiplies first, then turns the result on its side so that each output row yields one
// coordinate by a dot product with (x, y, z, 1). A pure move by 5 along x gives a first row of (1,
// 0, 0, 5). Writes 12 floats.
void PaletteMatrixProduct(float* out, const GxMatrix* a, const GxMatrix* b) {
    GxMatrix m;
    Product(&m, *a, *b);
    const float rows[3][4] = {{m.right.x, m.up.x, m.at.x, m.pos.x},
                              {m.right.y, m.up.y, m.at.y, m.pos.y},
                              {m.right.z, m.up.z, m.at.z, m.pos.z}};
    std::memcpy(out, rows, sizeof rows);
}

// The smallest of the three limits wins: 70 nodes with 64 bones give 64 entries. The cap of 256
// also keeps the 64-byte layouts inside the palette buffer, as 256 x 64 is exactly 16384 bytes. A
// negative count becomes 0, so the builders write nothing.
int32_t PaletteEntryCount(const GpSkinData* skin, const GpHAnimHierarchy* h) {
    int32_t n = h->numNodes;
    if (n > skin->boneCount) n = skin->boneCount;
    if (n > kPaletteEntries) n = kPaletteEntries;
    return n < 0 ? 0 : n;
}

namespace {
// Same 12-float layout as PaletteMatrixProduct, for a matrix that is already complete.
void Transposed(float* out, const GxMatrix& m) {
    const float rows[12] = {m.right.x, m.up.x,  m.at.x,    m.pos.x, m.right.y, m.up.y,
                            m.at.y,    m.pos.y, m.right.z, m.up.z,  m.at.z,    m.pos.z};
    std::memcpy(out, rows, sizeof rows);
}
}  // namespace

// Entries are packed at 12 floats, three registers of four per bone, so bone 2 starts at float 24.
// The processor routines step by 16 floats and cannot read this layout.
float* PaletteBuildHardware(float* palette, const GpSkinData* skin, const GpHAnimHierarchy* h,
                            const GxMatrix* inverseWorld) {
    const int32_t n = PaletteEntryCount(skin, h);
    for (int32_t i = 0; i < n; ++i) {
        GxMatrix m;
        BoneMatrix(&m, skin->inverseBind, h, i, inverseWorld);
        Transposed(palette + 12 * i, m);
    }
    return palette;
}

// Uses the hardware builder's row layout but spaces the entries 16 floats apart. Only the first 12
// floats of an entry are written; the last four keep their old contents, and X87Transform does not
// read them. The cases follow BoneMatrix, with the last product written straight to the palette in
// transposed form.
float* PaletteBuildX87(float* palette, const GpSkinData* skin, const GpHAnimHierarchy* h,
                       const GxMatrix* inverseWorld) {
    const int32_t n = PaletteEntryCount(skin, h);
    for (int32_t i = 0; i < n; ++i) {
        if (h->flags & gpHANIMHIERARCHYNOMATRICES) {
            GxFrame* f = h->pNodeInfo[i].pFrame;
            const GxMatrix* ltm = f ? GxFrameGetLTM(f) : nullptr;
            GxMatrix t;
            if (ltm)
                Product(&t, skin->inverseBind[i], *ltm);
            else
                t = skin->inverseBind[i];
            if (inverseWorld)
                PaletteMatrixProduct(palette + 16 * i, &t, inverseWorld);
            else
                Transposed(palette + 16 * i, t);
        } else if (h->flags & gpHANIMHIERARCHYLOCALSPACEMATRICES || !inverseWorld) {
            PaletteMatrixProduct(palette + 16 * i, &skin->inverseBind[i], &h->pMatrixArray[i]);
        } else {
            GxMatrix t;
            Product(&t, skin->inverseBind[i], h->pMatrixArray[i]);
            PaletteMatrixProduct(palette + 16 * i, &t, inverseWorld);
        }
    }
    return palette;
}

// Keeps the matrices in row order, untransposed, because the SSE routines scale whole rows by x, y
// and z. A palette from this builder fits kSSERoutines only; kX87Routines would take its rows for
// the transposed ones.
float* PaletteBuildSSE(float* palette, const GpSkinData* skin, const GpHAnimHierarchy* h,
                       const GxMatrix* inverseWorld) {
    const int32_t n = PaletteEntryCount(skin, h);
    for (int32_t i = 0; i < n; ++i) {
        GxMatrix m;
        BoneMatrix(&m, skin->inverseBind, h, i, inverseWorld);
        std::memcpy(palette + 16 * i, &m, sizeof m);  // w words are 0
    }
    return palette;
}

// The result indexes kX87Routines and kSSERoutines. A maximum of 0 weights is handled like 1, and
// 3 weights go to the four-weight routine. Variant 0 ignores weights and indices and uses the
// usedBone0 argument for all vertices.
int32_t SkinVariant(const GpSkinData* skin) {
    if (skin->maxWeights <= 1) return skin->usedBoneCount == 1 ? 0 : 1;
    if (skin->maxWeights == 2) return 2;
    return 3;
}

// ---- portable family: 64-byte entries, rows r = (right r, up r, at r, pos r) ----

namespace {

// Index k sits in byte k, lowest first: for 0x0A050201, k = 2 gives 5. A byte cannot exceed 255,
// so the entry it selects stays within the 256-entry palette.
inline uint8_t Bone(uint32_t word, int k) { return uint8_t(word >> (8 * k)); }

// Running sums for one vertex. They must start at zero, which is why the routines create it with
// empty braces.
struct X87Vertex {
    float p[3], n[3];
};

// Adds one bone's share, w times the transformed point, to the sums. The normal leaves out row[3],
// the translation, and is not brought back to unit length afterwards.
inline void X87Transform(const float* e, const GxV3d& p, const GxV3d* n, float w, X87Vertex& acc) {
    for (int r = 0; r < 3; ++r) {
        const float* row = e + 4 * r;
        acc.p[r] += w * (row[0] * p.x + row[1] * p.y + row[2] * p.z + row[3]);
        if (n) acc.n[r] += w * (row[0] * n->x + row[1] * n->y + row[2] * n->z);
    }
}

// Copies exactly 12 bytes each, so other fields of an interleaved vertex survive, and memcpy puts
// no alignment demand on the destination.
inline void X87Store(const X87Vertex& v, uint8_t* pos, uint8_t* nrm) {
    std::memcpy(pos, v.p, 12);
    if (nrm) std::memcpy(nrm, v.n, 12);
}

void X87Single(int32_t count, const float*, const uint32_t*, const float* palette, void* posOut, const GxV3d* posIn,
               void* nrmOut, const GxV3d* nrmIn, int32_t stride, uint8_t used0) {
    // The entry is chosen once for the whole mesh, so the weight and index arrays are not read and
    // may be null.
    const float* e = palette + 16 * used0;
    auto* po = static_cast<uint8_t*>(posOut);
    auto* no = static_cast<uint8_t*>(nrmOut);
    for (int32_t k = 0; k < count; ++k) {
        X87Vertex v{};
        X87Transform(e, posIn[k], nrmIn ? &nrmIn[k] : nullptr, 1.0f, v);
        X87Store(v, po + size_t(k) * stride, no ? no + size_t(k) * stride : nullptr);
    }
}

// The weights are not read: the bone in the lowest index byte counts in full.
void X87OneBone(int32_t count, const float*, const uint32_t* idx, const float* palette, void* posOut,
                const GxV3d* posIn, void* nrmOut, const GxV3d* nrmIn, int32_t stride, uint8_t) {
    auto* po = static_cast<uint8_t*>(posOut);
    auto* no = static_cast<uint8_t*>(nrmOut);
    for (int32_t k = 0; k < count; ++k) {
        X87Vertex v{};
        X87Transform(palette + 16 * Bone(idx[k], 0), posIn[k], nrmIn ? &nrmIn[k] : nullptr, 1.0f, v);
        X87Store(v, po + size_t(k) * stride, no ? no + size_t(k) * stride : nullptr);
    }
}

// Weights are used as given and are not scaled to sum to 1. With weights 0.75 and 0.25 the result
// is 0.75 of the point moved by the first bone plus 0.25 of the point moved by the second.
template <bool Four>
void X87Weights(int32_t count, const float* w, const uint32_t* idx, const float* palette, void* posOut,
                const GxV3d* posIn, void* nrmOut, const GxV3d* nrmIn, int32_t stride, uint8_t) {
    auto* po = static_cast<uint8_t*>(posOut);
    auto* no = static_cast<uint8_t*>(nrmOut);
    for (int32_t k = 0; k < count; ++k) {
        const float* wk = w + 4 * k;
        const uint32_t b = idx[k];
        const GxV3d* n = nrmIn ? &nrmIn[k] : nullptr;
        X87Vertex v{};
        // A full first weight makes the vertex rigid: it is transformed once with exactly 1 and
        // its other weights are ignored.
        if (wk[0] >= 1.0f) {
            X87Transform(palette + 16 * Bone(b, 0), posIn[k], n, 1.0f, v);
        } else {
            X87Transform(palette + 16 * Bone(b, 0), posIn[k], n, wk[0], v);
            X87Transform(palette + 16 * Bone(b, 1), posIn[k], n, wk[1], v);
            // The third weight gates the fourth, so weights must fill the slots from the front.
            // With (0.5, 0.3, 0, 0.2) the last 0.2 would be dropped. The two-weight form never
            // looks at slots 2 and 3.
            if (Four && wk[2] > 0.0f) {
                X87Transform(palette + 16 * Bone(b, 2), posIn[k], n, wk[2], v);
                if (wk[3] > 0.0f) X87Transform(palette + 16 * Bone(b, 3), posIn[k], n, wk[3], v);
            }
        }
        X87Store(v, po + size_t(k) * stride, no ? no + size_t(k) * stride : nullptr);
    }
}

}  // namespace

const SkinFn kX87Routines[4] = {X87Single, X87OneBone, X87Weights<false>, X87Weights<true>};

// ---- SSE family: 64-byte entries in row order (right, up, at, pos; w = 0), 16-byte aligned ----

namespace {

#if GPSKIN_HAVE_SSE
// One bone matrix, or a weighted sum of several, held as four row registers.
struct Rows {
    __m128 r, u, a, p;
};

// These are aligned loads and fault on an address that is not a multiple of 16. Entries are 64
// bytes, so aligning the start of the palette aligns them all.
inline Rows Load(const float* e) {
    return {_mm_load_ps(e), _mm_load_ps(e + 4), _mm_load_ps(e + 8), _mm_load_ps(e + 12)};
}

inline void Accumulate(Rows& m, const float* e, __m128 w) {
    m.r = _mm_add_ps(m.r, _mm_mul_ps(_mm_load_ps(e), w));
    m.u = _mm_add_ps(m.u, _mm_mul_ps(_mm_load_ps(e + 4), w));
    m.a = _mm_add_ps(m.a, _mm_mul_ps(_mm_load_ps(e + 8), w));
    m.p = _mm_add_ps(m.p, _mm_mul_ps(_mm_load_ps(e + 12), w));
}

// Starts a blend by overwriting, so no zeroed matrix is needed; Accumulate then adds the further
// bones.
inline Rows Scaled(const float* e, __m128 w) {
    return {_mm_mul_ps(_mm_load_ps(e), w), _mm_mul_ps(_mm_load_ps(e + 4), w), _mm_mul_ps(_mm_load_ps(e + 8), w),
            _mm_mul_ps(_mm_load_ps(e + 12), w)};
}

// Writes x and y together, then z moved down from the high half. Exactly 12 bytes are touched and
// no alignment is needed.
inline void Store3(uint8_t* dst, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(dst), v);
    _mm_store_ss(reinterpret_cast<float*>(dst + 8), _mm_movehl_ps(v, v));
}

// Computes x*right + y*up + z*at + pos with whole rows, so no sums across a register are needed.
// The normal uses the same rows without pos. A non-null n requires a valid no.
inline void TransformStore(const Rows& m, const GxV3d& p, const GxV3d* n, uint8_t* po, uint8_t* no) {
    __m128 o = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m.r, _mm_set1_ps(p.x)), _mm_mul_ps(m.u, _mm_set1_ps(p.y))),
                          _mm_add_ps(_mm_mul_ps(m.a, _mm_set1_ps(p.z)), m.p));
    Store3(po, o);
    if (n) {
        __m128 q = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m.r, _mm_set1_ps(n->x)), _mm_mul_ps(m.u, _mm_set1_ps(n->y))),
                              _mm_mul_ps(m.a, _mm_set1_ps(n->z)));
        Store3(no, q);
    }
}

void SseSingle(int32_t count, const float*, const uint32_t*, const float* palette, void* posOut, const GxV3d* posIn,
               void* nrmOut, const GxV3d* nrmIn, int32_t stride, uint8_t used0) {
    // Loaded once outside the loop, since all vertices share this bone. This happens even when
    // count is 0, so the palette must be valid then too.
    const Rows m = Load(palette + 16 * used0);
    auto* po = static_cast<uint8_t*>(posOut);
    auto* no = static_cast<uint8_t*>(nrmOut);
    for (int32_t k = 0; k < count; ++k)
        TransformStore(m, posIn[k], nrmIn ? &nrmIn[k] : nullptr, po + size_t(k) * stride,
                       no ? no + size_t(k) * stride : nullptr);
}

void SseOneBone(int32_t count, const float*, const uint32_t* idx, const float* palette, void* posOut,
                const GxV3d* posIn, void* nrmOut, const GxV3d* nrmIn, int32_t stride, uint8_t) {
    auto* po = static_cast<uint8_t*>(posOut);
    auto* no = static_cast<uint8_t*>(nrmOut);
    for (int32_t k = 0; k < count; ++k)
        TransformStore(Load(palette + 16 * Bone(idx[k], 0)), posIn[k], nrmIn ? &nrmIn[k] : nullptr,
                       po + size_t(k) * stride, no ? no + size_t(k) * stride : nullptr);
}

// A point (x, y, z, -) read whole when more vectors follow it, else in two reads (nothing past the array).
inline __m128 LoadPoint(const GxV3d* p, bool more) {
    // The fourth lane then holds the x of the next vector. That does no harm, because callers use
    // only lanes 0 to 2.
    if (more) return _mm_loadu_ps(&p->x);
    // The low half receives x and y, and z is loaded on its own and moved to lane 2, leaving lane
    // 3 zero. Just 12 bytes are read.
    return _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)), _mm_load_ss(&p->z));
}

// The lane is a template argument because the shuffle needs its selector as a compile-time
// constant.
template <int K>
inline __m128 Splat(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(K, K, K, K));
}

template <bool Four>
void SseWeights(int32_t count, const float* w, const uint32_t* idx, const float* palette, void* posOut,
                const GxV3d* posIn, void* nrmOut, const GxV3d* nrmIn, int32_t stride, uint8_t) {
    auto* po = static_cast<uint8_t*>(posOut);
    auto* no = static_cast<uint8_t*>(nrmOut);
    // Normals right behind their positions: the position goes out as one 16-byte store whose last
    // word the normal then overwrites; with nothing else in the vertex, the normal's 16-byte store
    // spills into the next vertex's position, which is written after it.
    const bool packed = no && no == po + 12;
    // Stride 24 means position and normal fill the vertex. At stride 32, bytes 24 to 31 may hold
    // other data that a 16-byte normal store would damage, so that case stays with Store3.
    const bool tight = packed && stride == 24;
    for (int32_t k = 0; k < count; ++k) {
        const float* wk = w + 4 * k;
        const uint32_t b = idx[k];
        const bool more = k + 1 < count;
        Rows m;
        if (wk[0] >= 1.0f) {
            m = Load(palette + 16 * (b & 0xFF));
        } else {
            const __m128 wv = _mm_loadu_ps(wk);
            // Summing the weighted matrices and transforming once equals blending the transformed
            // points, as the transform is linear, apart from rounding. The weight tests match
            // X87Weights, so both families pick the same bones.
            m = Scaled(palette + 16 * (b & 0xFF), Splat<0>(wv));
            Accumulate(m, palette + 16 * ((b >> 8) & 0xFF), Splat<1>(wv));
            if (Four && wk[2] > 0.0f) {
                Accumulate(m, palette + 16 * ((b >> 16) & 0xFF), Splat<2>(wv));
                if (wk[3] > 0.0f) Accumulate(m, palette + 16 * (b >> 24), Splat<3>(wv));
            }
        }
        uint8_t* pd = po + size_t(k) * stride;
        const __m128 p = LoadPoint(posIn + k, more);
        const __m128 o = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m.r, Splat<0>(p)), _mm_mul_ps(m.u, Splat<1>(p))),
                                    _mm_add_ps(_mm_mul_ps(m.a, Splat<2>(p)), m.p));
        // The store covers bytes 0 to 15 of the vertex, and the normal starts at byte 12. The
        // position must therefore go out before the normal.
        if (packed)
            _mm_storeu_ps(reinterpret_cast<float*>(pd), o);
        else
            Store3(pd, o);
        if (no) {
            const __m128 n = LoadPoint(nrmIn + k, more);
            const __m128 q = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m.r, Splat<0>(n)), _mm_mul_ps(m.u, Splat<1>(n))),
                                        _mm_mul_ps(m.a, Splat<2>(n)));
            uint8_t* nd = no + size_t(k) * stride;
            // The last vertex has no successor to repair the spill, so it uses Store3 and nothing
            // is written past the end of the output.
            if (tight && more)
                _mm_storeu_ps(reinterpret_cast<float*>(nd), q);
            else
                Store3(nd, q);
        }
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define GPSKIN_HAVE_WIDE 1
// The same blend on processors with 256-bit registers and fused multiply-add: a bone matrix is two
// registers (right | up, at | pos), so a weight costs two fused operations instead of eight.
template <bool Four>
__attribute__((target("avx2,fma"))) void WideWeights(int32_t count, const float* w, const uint32_t* idx,
                                                     const float* palette, void* posOut, const GxV3d* posIn,
                                                     void* nrmOut, const GxV3d* nrmIn, int32_t stride, uint8_t) {
    auto* po = static_cast<uint8_t*>(posOut);
    auto* no = static_cast<uint8_t*>(nrmOut);
    const bool packed = no && no == po + 12;
    const bool tight = packed && stride == 24;
    // Low half 0, high half 1. Only the high half is used, as the multiplier that carries pos
    // through unchanged.
    const __m256 wOne = _mm256_setr_ps(0, 0, 0, 0, 1, 1, 1, 1);
    for (int32_t k = 0; k < count; ++k) {
        const float* wk = w + 4 * k;
        const uint32_t b = idx[k];
        const bool more = k + 1 < count;
        const float* e0 = palette + 16 * (b & 0xFF);
        __m256 ru, ap;
        if (wk[0] >= 1.0f) {
            // The palette promises 16-byte alignment only, so the 32-byte loads have to be the
            // unaligned kind.
            ru = _mm256_loadu_ps(e0);
            ap = _mm256_loadu_ps(e0 + 8);
        } else {
            const float* e1 = palette + 16 * ((b >> 8) & 0xFF);
            const __m256 w0 = _mm256_broadcast_ss(wk), w1 = _mm256_broadcast_ss(wk + 1);
            // The first product is rounded on its own and the second is fused into the sum, so
            // results can differ from SseWeights in the last bits.
            ru = _mm256_fmadd_ps(_mm256_loadu_ps(e1), w1, _mm256_mul_ps(_mm256_loadu_ps(e0), w0));
            ap = _mm256_fmadd_ps(_mm256_loadu_ps(e1 + 8), w1, _mm256_mul_ps(_mm256_loadu_ps(e0 + 8), w0));
            if (Four && wk[2] > 0.0f) {
                const float* e2 = palette + 16 * ((b >> 16) & 0xFF);
                const __m256 w2 = _mm256_broadcast_ss(wk + 2);
                ru = _mm256_fmadd_ps(_mm256_loadu_ps(e2), w2, ru);
                ap = _mm256_fmadd_ps(_mm256_loadu_ps(e2 + 8), w2, ap);
                if (wk[3] > 0.0f) {
                    const float* e3 = palette + 16 * (b >> 24);
                    const __m256 w3 = _mm256_broadcast_ss(wk + 3);
                    ru = _mm256_fmadd_ps(_mm256_loadu_ps(e3), w3, ru);
                    ap = _mm256_fmadd_ps(_mm256_loadu_ps(e3 + 8), w3, ap);
                }
            }
        }
        // x*right + y*up in one register, z*at + pos in the other; the halves summed.
        const __m128 p = LoadPoint(posIn + k, more);
        const __m256 xy = _mm256_set_m128(Splat<1>(p), Splat<0>(p));
        // The blend takes its high half from wOne, giving z in the low four lanes and 1 in the
        // high four.
        const __m256 z1 = _mm256_blend_ps(_mm256_castps128_ps256(Splat<2>(p)), wOne, 0xF0);
        // The low half becomes x*right + z*at and the high half y*up + pos, so adding the halves
        // gives the full point.
        const __m256 t = _mm256_fmadd_ps(ap, z1, _mm256_mul_ps(ru, xy));
        const __m128 o = _mm_add_ps(_mm256_castps256_ps128(t), _mm256_extractf128_ps(t, 1));
        uint8_t* pd = po + size_t(k) * stride;
        if (packed)
            _mm_storeu_ps(reinterpret_cast<float*>(pd), o);
        else
            Store3(pd, o);
        if (no) {
            const __m128 nv = LoadPoint(nrmIn + k, more);
            const __m256 nxy = _mm256_set_m128(Splat<1>(nv), Splat<0>(nv));
            const __m256 tn =
                _mm256_fmadd_ps(ru, nxy, _mm256_castps128_ps256(_mm_mul_ps(_mm256_castps256_ps128(ap), Splat<2>(nv))));
            // The high half of tn is y*up alone; the low half x*right + z*at.
            const __m128 q = _mm_add_ps(_mm256_castps256_ps128(tn), _mm256_extractf128_ps(tn, 1));
            uint8_t* nd = no + size_t(k) * stride;
            if (tight && more)
                _mm_storeu_ps(reinterpret_cast<float*>(nd), q);
            else
                Store3(nd, q);
        }
    }
}

// Both features are required. The processor is asked once and the answer is kept for later calls.
bool HasWide() {
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return wide;
}
#endif

// The routine table is constant, so the choice between the two forms is made here on each call.
// noWide is read each time and can be switched between calls, unlike the stored processor answer.
template <bool Four>
void SseWeightsBest(int32_t count, const float* w, const uint32_t* idx, const float* palette, void* posOut,
                    const GxV3d* posIn, void* nrmOut, const GxV3d* nrmIn, int32_t stride, uint8_t used0) {
#if GPSKIN_HAVE_WIDE
    if (HasWide() && !G().noWide) {
        WideWeights<Four>(count, w, idx, palette, posOut, posIn, nrmOut, nrmIn, stride, used0);
        return;
    }
#endif
    SseWeights<Four>(count, w, idx, palette, posOut, posIn, nrmOut, nrmIn, stride, used0);
}
#endif

}  // namespace

#if GPSKIN_HAVE_SSE
const SkinFn kSSERoutines[4] = {SseSingle, SseOneBone, SseWeightsBest<false>, SseWeightsBest<true>};
#else
// Keeps the symbol defined where the family is not built. UseSSE returns false in that case, so
// ask it before indexing this table.
const SkinFn kSSERoutines[4] = {nullptr, nullptr, nullptr, nullptr};
#endif

// The palette builder and the routine table must both follow this answer, since the two families
// read different entry layouts.
bool UseSSE() {
#if GPSKIN_HAVE_SSE
    // A forced value of 1 selects SSE without consulting the processor flag, and 0 selects the
    // portable family. Only a negative value reaches the device state below.
    if (G().forceFamily >= 0) return G().forceFamily == 1;
    return GxD9DeviceStateGet()->cpu.sse != 0;
#else
    // Here forceFamily has no effect, because the SSE table holds only null entries.
    return false;
#endif
}

}  // namespace gpskin
