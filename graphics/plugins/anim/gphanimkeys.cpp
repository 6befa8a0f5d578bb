// Keyframe scheme 1: rotation quaternion and translation per key.
#include <cmath>
#include <cstddef>
#include <cstring>
#ifdef __SSE2__
#include <xmmintrin.h>
#endif
#include "graphics/gphanim.h"
#include "graphics/gxerror.h"
#include "plugins/anim/gphanimrot.h"

namespace {

// Above this dot product the rotations are mixed linearly.
constexpr float kLinearThreshold = 0.999f;
// Written for a first keyframe, which has no predecessor.
constexpr uint32_t kNoPredecessor = 0xffffffffu;

// Odd polynomial for sin on 0..pi/2 (no range reduction needed there).
constexpr float kS1 = -0.16666667f, kS2 = 0.008333334f, kS3 = -0.0001984127f, kS4 = 2.7557314e-6f, kS5 = -2.505076e-8f,
                kS6 = 1.589691e-10f;
// Arc cosine on 0..1 (the slerp's range after the hemisphere flip): sqrt(1 - x) times a degree-7 polynomial,
// within 2e-7 of the true angle in single precision, several times cheaper than the library call.
constexpr float kA0 = 1.5707963050f, kA1 = -0.2145988016f, kA2 = 0.0889789874f, kA3 = -0.0501743046f,
                kA4 = 0.0308918810f, kA5 = -0.0170881256f, kA6 = 0.0066700901f, kA7 = -0.0012624911f;

float Dot(const GtQuaternion& a, const GtQuaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

#ifdef __SSE2__
inline __m128 Splat(float v) { return _mm_set1_ps(v); }

// The polynomials in powers of their argument's square (Estrin's scheme): the
// same coefficients in fewer dependent steps than nesting them one by one.
inline __m128 PolySin4(__m128 x) {
    __m128 y = _mm_mul_ps(x, x);
    __m128 y2 = _mm_mul_ps(y, y);
    __m128 q01 = _mm_add_ps(Splat(kS1), _mm_mul_ps(Splat(kS2), y));
    __m128 q23 = _mm_add_ps(Splat(kS3), _mm_mul_ps(Splat(kS4), y));
    __m128 q45 = _mm_add_ps(Splat(kS5), _mm_mul_ps(Splat(kS6), y));
    __m128 q = _mm_add_ps(q01, _mm_mul_ps(y2, _mm_add_ps(q23, _mm_mul_ps(y2, q45))));
    return _mm_add_ps(x, _mm_mul_ps(_mm_mul_ps(x, y), q));
}

inline __m128 AcosUnit4(__m128 v) {
    __m128 v2 = _mm_mul_ps(v, v);
    __m128 v4 = _mm_mul_ps(v2, v2);
    __m128 p01 = _mm_add_ps(Splat(kA0), _mm_mul_ps(Splat(kA1), v));
    __m128 p23 = _mm_add_ps(Splat(kA2), _mm_mul_ps(Splat(kA3), v));
    __m128 p45 = _mm_add_ps(Splat(kA4), _mm_mul_ps(Splat(kA5), v));
    __m128 p67 = _mm_add_ps(Splat(kA6), _mm_mul_ps(Splat(kA7), v));
    __m128 p = _mm_add_ps(_mm_add_ps(p01, _mm_mul_ps(v2, p23)), _mm_mul_ps(v4, _mm_add_ps(p45, _mm_mul_ps(v2, p67))));
    return _mm_mul_ps(_mm_sqrt_ps(_mm_sub_ps(Splat(1.0f), v)), p);
}

// The slerp weights of four key pairs side by side, d already made non-negative:
// linear at or above the threshold, else sin((1 - u) theta) / sin theta and sin(u theta) / sin theta.
// The single-pair slerp runs the same instructions in one lane, so both give identical bits.
inline __attribute__((always_inline)) void Weights4(__m128 d, __m128 u, __m128* wa, __m128* wb) {
    __m128 linear = _mm_cmpge_ps(d, Splat(kLinearThreshold));
    __m128 oneMinusU = _mm_sub_ps(Splat(1.0f), u);
    __m128 theta = AcosUnit4(d);
    // sin theta straight from d = cos theta, beside the arc cosine rather than after it.
    __m128 inv =
        _mm_div_ps(Splat(1.0f), _mm_sqrt_ps(_mm_mul_ps(_mm_sub_ps(Splat(1.0f), d), _mm_add_ps(Splat(1.0f), d))));
    __m128 sa = _mm_mul_ps(PolySin4(_mm_mul_ps(oneMinusU, theta)), inv);
    __m128 sb = _mm_mul_ps(PolySin4(_mm_mul_ps(u, theta)), inv);
    *wa = _mm_or_ps(_mm_and_ps(linear, oneMinusU), _mm_andnot_ps(linear, sa));
    *wb = _mm_or_ps(_mm_and_ps(linear, u), _mm_andnot_ps(linear, sb));
}
#else
inline float PolySin(float x) {
    float y = x * x, y2 = y * y;
    return x + (x * y) * ((kS1 + kS2 * y) + y2 * ((kS3 + kS4 * y) + y2 * (kS5 + kS6 * y)));
}
inline float AcosUnit(float v) {
    float v2 = v * v, v4 = v2 * v2;
    float p = ((kA0 + kA1 * v) + v2 * (kA2 + kA3 * v)) + v4 * ((kA4 + kA5 * v) + v2 * (kA6 + kA7 * v));
    return std::sqrt(1.0f - v) * p;
}
#endif

// Spherical mix of a and b. A negative dot product flips a copy of b only,
// never the caller's keyframe.
// Kept inline: passed and returned through registers, a quaternion goes by halves through the stack.
inline __attribute__((always_inline)) GtQuaternion Slerp(const GtQuaternion& a, const GtQuaternion& far, float u) {
    GtQuaternion b = far;
    float d = Dot(a, b);
    if (d < 0.0f) {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    float wa, wb;
#ifdef __SSE2__
    __m128 va, vb;
    Weights4(_mm_set_ss(d), _mm_set_ss(u), &va, &vb);
    wa = _mm_cvtss_f32(va);
    wb = _mm_cvtss_f32(vb);
#else
    if (d >= kLinearThreshold) {
        wa = 1.0f - u;
        wb = u;
    } else {
        float theta = AcosUnit(d);
        float inv = 1.0f / std::sqrt((1.0f - d) * (1.0f + d));
        wa = PolySin((1.0f - u) * theta) * inv;
        wb = PolySin(u * theta) * inv;
    }
#endif
    return {wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
}

GxV3d Lerp(const GxV3d& a, const GxV3d& b, float u) {
    return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u};
}

GpHAnimQuatKeyFrame* KeyFrames(const GtAnimAnimation* a) { return static_cast<GpHAnimQuatKeyFrame*>(a->pFrames); }

// Keyframes 0 to n - 1 are the nodes' first keyframes, and keyframe n is the
// first to name keyframe 0 as its predecessor. A first keyframe has none, and
// nothing ever follows the field it was stored with (a writer may leave any
// value there), so the reader does not look at it either; every later
// keyframe must name an earlier one.
GtAnimAnimation* StreamRead(GxStream* stream, GtAnimAnimation* a) {
    GpHAnimQuatKeyFrame* keys = KeyFrames(a);
    bool firstKeys = true;
    for (int32_t i = 0; i < a->numFrames; ++i) {
        uint8_t rec[gpHANIMKEYFRAMESTREAMSIZE];
        if (GxStreamReadBytes(stream, rec, sizeof(rec)) != sizeof(rec)) return nullptr;
        GpHAnimQuatKeyFrame& k = keys[i];
        k.time = GxGetLEFloat(rec);
        k.q = {GxGetLEFloat(rec + 4), GxGetLEFloat(rec + 8), GxGetLEFloat(rec + 12), GxGetLEFloat(rec + 16)};
        k.t = {GxGetLEFloat(rec + 20), GxGetLEFloat(rec + 24), GxGetLEFloat(rec + 28)};
        uint32_t offset = GxGetLE32(rec + 32);
        if (i > 0 && offset == 0) firstKeys = false;
        if (firstKeys || offset == kNoPredecessor) {
            k.prevFrame = nullptr;
            continue;
        }
        // A predecessor is a whole keyframe earlier in the same animation.
        if (offset % gpHANIMKEYFRAMESTREAMSIZE != 0 || offset / gpHANIMKEYFRAMESTREAMSIZE >= static_cast<uint32_t>(i)) {
            GxErrorPostCode(gtANIMPLUGINID, gtANIMERRBADKEYFRAMES, "keyframe predecessor out of range");
            return nullptr;
        }
        k.prevFrame = &keys[offset / gpHANIMKEYFRAMESTREAMSIZE];
    }
    if (firstKeys && a->numFrames > 0) {
        GxErrorPostCode(gtANIMPLUGINID, gtANIMERRBADKEYFRAMES, "no keyframe follows a node's first");
        return nullptr;
    }
    return a;
}

GxBool StreamWrite(const GtAnimAnimation* a, GxStream* stream) {
    const GpHAnimQuatKeyFrame* keys = KeyFrames(a);
    for (int32_t i = 0; i < a->numFrames; ++i) {
        const GpHAnimQuatKeyFrame& k = keys[i];
        float values[8] = {k.time, k.q.x, k.q.y, k.q.z, k.q.w, k.t.x, k.t.y, k.t.z};
        if (!GxStreamWriteConverted(stream, values, sizeof(values))) return GX_FALSE;
        uint32_t offset =
            k.prevFrame ? static_cast<uint32_t>(k.prevFrame - keys) * gpHANIMKEYFRAMESTREAMSIZE : kNoPredecessor;
        uint8_t word[4];
        GxPutLE32(word, offset);
        if (!GxStreamWriteBytes(stream, word, 4)) return GX_FALSE;
    }
    return GX_TRUE;
}

int32_t StreamSize(const GtAnimAnimation* a) { return gpHANIMKEYFRAMESTREAMSIZE * a->numFrames; }

const GtAnimKeyFrameScheme kScheme = {
    gpHANIMKEYFRAMETYPEID,
    static_cast<int32_t>(sizeof(GpHAnimInterpFrame)),
    static_cast<int32_t>(sizeof(GpHAnimQuatKeyFrame)),
    GpHAnimKeyFrameApply,
    GpHAnimKeyFrameBlend,
    GpHAnimKeyFrameInterpolate,
    GpHAnimKeyFrameAdd,
    GpHAnimKeyFrameMulRecip,
    StreamRead,
    StreamWrite,
    StreamSize,
    0,
    gpHANIMINTERPFRAMESTOREDSIZE,
};

}  // namespace

const GtAnimKeyFrameScheme* GpHAnimKeyFrameScheme() { return &kScheme; }

void GpHAnimKeyFrameApply(GxMatrix* m, const void* interpFrame) {
    const auto* f = static_cast<const GpHAnimInterpFrame*>(interpFrame);
    GpHAnimRotationRows r = GpHAnimRotationOf(f->q);
    m->right = {r.m[0][0], r.m[0][1], r.m[0][2]};
    m->up = {r.m[1][0], r.m[1][1], r.m[1][2]};
    m->at = {r.m[2][0], r.m[2][1], r.m[2][2]};
    m->pos = f->t;
    m->flags = gxMATRIXORTHONORMAL;
}

void GpHAnimKeyFrameInterpolate(void* out, const void* start, const void* end, float time, const void*) {
    auto* o = static_cast<GpHAnimInterpFrame*>(out);
    const auto* a = static_cast<const GpHAnimQuatKeyFrame*>(start);
    const auto* b = static_cast<const GpHAnimQuatKeyFrame*>(end);
    float span = b->time - a->time;
    // Two keys at the same time: the time has reached the later one.
    float u = span != 0.0f ? (time - a->time) / span : 1.0f;
    o->t = Lerp(a->t, b->t, u);
    o->q = Slerp(a->q, b->q, u);
}

// The whole-array routine reads a keyframe's time, rotation and translation as two runs of four floats.
static_assert(offsetof(GpHAnimQuatKeyFrame, q) == offsetof(GpHAnimQuatKeyFrame, time) + 4 &&
                  offsetof(GpHAnimQuatKeyFrame, t) == offsetof(GpHAnimQuatKeyFrame, q) + 16 &&
                  sizeof(GpHAnimQuatKeyFrame) >= offsetof(GpHAnimQuatKeyFrame, t) + 12,
              "keyframe fields side by side");

void GpHAnimKeyFrameInterpolateNodes(void* nodes, int32_t stride, int32_t numNodes, float time, const void* custom) {
    auto* base = static_cast<uint8_t*>(nodes);
    auto at = [&](int32_t i) { return reinterpret_cast<GpHAnimInterpFrame*>(base + static_cast<size_t>(i) * stride); };
#ifdef __SSE2__
    // Four nodes at a time, lane l holding node i + l; a last group of fewer
    // nodes repeats its last node in the spare lanes and stores only its own.
    // Per lane the operations are those of GpHAnimKeyFrameInterpolate.
    for (int32_t i = 0; i < numNodes; i += 4) {
        int32_t lanes = numNodes - i < 4 ? numNodes - i : 4;
        GpHAnimInterpFrame* o[4];
        // Per keyframe two loads of four floats, {time, x, y, z} and {w, translation}, turned into one vector
        // per field over the four lanes.
        __m128 a0[4], a1[4], b0[4], b1[4];
        for (int l = 0; l < 4; ++l) {
            o[l] = at(i + (l < lanes ? l : lanes - 1));
            const GpHAnimQuatKeyFrame* a = o[l]->keyFrame1;
            const GpHAnimQuatKeyFrame* b = o[l]->keyFrame2;
            a0[l] = _mm_loadu_ps(&a->time);
            a1[l] = _mm_loadu_ps(&a->q.w);
            b0[l] = _mm_loadu_ps(&b->time);
            b1[l] = _mm_loadu_ps(&b->q.w);
        }
        _MM_TRANSPOSE4_PS(a0[0], a0[1], a0[2], a0[3]);
        _MM_TRANSPOSE4_PS(a1[0], a1[1], a1[2], a1[3]);
        _MM_TRANSPOSE4_PS(b0[0], b0[1], b0[2], b0[3]);
        _MM_TRANSPOSE4_PS(b1[0], b1[1], b1[2], b1[3]);
        const __m128 tA = a0[0], tB = b0[0];
        __m128 aq[4] = {a0[1], a0[2], a0[3], a1[0]};
        __m128 bq[4] = {b0[1], b0[2], b0[3], b1[0]};
        const __m128* at4 = a1;  // [1..3]: the translation
        const __m128* bt4 = b1;
        __m128 span = _mm_sub_ps(tB, tA);
        // Two keys at the same time: the time has reached the later one.
        __m128 hasSpan = _mm_cmpneq_ps(span, _mm_setzero_ps());
        __m128 u = _mm_div_ps(_mm_sub_ps(Splat(time), tA),
                              _mm_or_ps(_mm_and_ps(hasSpan, span), _mm_andnot_ps(hasSpan, Splat(1.0f))));
        u = _mm_or_ps(_mm_and_ps(hasSpan, u), _mm_andnot_ps(hasSpan, Splat(1.0f)));
        __m128 t[3];
        for (int c = 0; c < 3; ++c) t[c] = _mm_add_ps(at4[c + 1], _mm_mul_ps(_mm_sub_ps(bt4[c + 1], at4[c + 1]), u));
        __m128 d = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(aq[0], bq[0]), _mm_mul_ps(aq[1], bq[1])), _mm_mul_ps(aq[2], bq[2])),
            _mm_mul_ps(aq[3], bq[3]));
        // The far key's rotation flipped in a register where the dot product is negative.
        __m128 flip = _mm_and_ps(_mm_cmplt_ps(d, _mm_setzero_ps()), Splat(-0.0f));
        d = _mm_xor_ps(d, flip);
        for (__m128& c : bq) c = _mm_xor_ps(c, flip);
        __m128 wa, wb;
        Weights4(d, u, &wa, &wb);
        __m128 q[4];
        for (int c = 0; c < 4; ++c) q[c] = _mm_add_ps(_mm_mul_ps(wa, aq[c]), _mm_mul_ps(wb, bq[c]));
        __m128 t3 = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(q[0], q[1], q[2], q[3]);
        _MM_TRANSPOSE4_PS(t[0], t[1], t[2], t3);
        __m128 tl[4] = {t[0], t[1], t[2], t3};
        for (int l = 0; l < lanes; ++l) {
            _mm_storeu_ps(&o[l]->q.x, q[l]);
            _mm_storel_pi(reinterpret_cast<__m64*>(&o[l]->t.x), tl[l]);
            _mm_store_ss(&o[l]->t.z, _mm_movehl_ps(tl[l], tl[l]));
        }
    }
#else
    for (int32_t i = 0; i < numNodes; ++i) {
        GpHAnimInterpFrame* o = at(i);
        GpHAnimKeyFrameInterpolate(o, o->keyFrame1, o->keyFrame2, time, custom);
    }
#endif
    (void)custom;
}

void GpHAnimKeyFrameBlend(void* out, const void* in1, const void* in2, float alpha) {
    auto* o = static_cast<GpHAnimInterpFrame*>(out);
    const auto* a = static_cast<const GpHAnimInterpFrame*>(in1);
    const auto* b = static_cast<const GpHAnimInterpFrame*>(in2);
    GxV3d t = Lerp(a->t, b->t, alpha);
    GtQuaternion q = Slerp(a->q, b->q, alpha);
    o->t = t;
    o->q = q;
}

void GpHAnimKeyFrameAdd(void* out, const void* in1, const void* in2) {
    auto* o = static_cast<GpHAnimInterpFrame*>(out);
    const auto* a = static_cast<const GpHAnimInterpFrame*>(in1);
    const auto* b = static_cast<const GpHAnimInterpFrame*>(in2);
    GtQuaternion q = GtQuatMultiply(a->q, b->q);
    GxV3d t = {a->t.x + b->t.x, a->t.y + b->t.y, a->t.z + b->t.z};
    o->q = q;
    o->t = t;
}

void GpHAnimKeyFrameMulRecip(void* frame, const void* start) {
    auto* k = static_cast<GpHAnimQuatKeyFrame*>(frame);
    const auto* s = static_cast<const GpHAnimQuatKeyFrame*>(start);
    float n = Dot(s->q, s->q);
    // A zero quaternion has no inverse: the rotation is left as it is.
    if (n > 0.0f) {
        float inv = 1.0f / n;
        GtQuaternion r = {-s->q.x * inv, -s->q.y * inv, -s->q.z * inv, s->q.w * inv};
        k->q = GtQuatMultiply(r, k->q);
    }
    k->t = {k->t.x - s->t.x, k->t.y - s->t.y, k->t.z - s->t.z};
}
