// Keyframe scheme 1: rotation quaternion and translation per key.
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <xmmintrin.h>
#endif
#include "graphics/gphanim.h"
#include "graphics/gxerror.h"

namespace {

// Above this dot product the rotations are mixed linearly.
constexpr float kLinearThreshold = 0.999f;
// Written for a first keyframe, which has no predecessor.
constexpr uint32_t kNoPredecessor = 0xffffffffu;

// Odd polynomial for sin on 0..pi/2 (no range reduction needed there).
constexpr float kS1 = -0.16666667f, kS2 = 0.008333334f, kS3 = -0.0001984127f, kS4 = 2.7557314e-6f, kS5 = -2.505076e-8f,
                kS6 = 1.589691e-10f;
[[maybe_unused]] inline float PolySin(float x) {
    float x2 = x * x;
    return x + x * x2 * (kS1 + x2 * (kS2 + x2 * (kS3 + x2 * (kS4 + x2 * (kS5 + x2 * kS6)))));
}

// Arc cosine on 0..1 (the slerp's range after the hemisphere flip): sqrt(1 - x) times a degree-7 polynomial,
// within 2e-8 of the true angle, several times cheaper than the library call.
inline float AcosUnit(float x) {
    constexpr double A0 = 1.5707963050, A1 = -0.2145988016, A2 = 0.0889789874, A3 = -0.0501743046, A4 = 0.0308918810,
                     A5 = -0.0170881256, A6 = 0.0066700901, A7 = -0.0012624911;
    double v = x;
    double p = A0 + v * (A1 + v * (A2 + v * (A3 + v * (A4 + v * (A5 + v * (A6 + v * A7))))));
    return static_cast<float>(std::sqrt(1.0 - v) * p);
}

float Dot(const GtQuaternion& a, const GtQuaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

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
    if (d >= kLinearThreshold) {
        wa = 1.0f - u;
        wb = u;
    } else {
        float theta = AcosUnit(d);
#ifdef __SSE2__
        // The three sines side by side: the same operations per lane as PolySin.
        __m128 x = _mm_setr_ps(theta, (1.0f - u) * theta, u * theta, 0.0f);
        __m128 x2 = _mm_mul_ps(x, x);
        __m128 p = _mm_mul_ps(x2, _mm_set1_ps(kS6));
        p = _mm_mul_ps(x2, _mm_add_ps(_mm_set1_ps(kS5), p));
        p = _mm_mul_ps(x2, _mm_add_ps(_mm_set1_ps(kS4), p));
        p = _mm_mul_ps(x2, _mm_add_ps(_mm_set1_ps(kS3), p));
        p = _mm_mul_ps(x2, _mm_add_ps(_mm_set1_ps(kS2), p));
        p = _mm_add_ps(_mm_set1_ps(kS1), p);
        __m128 sines = _mm_add_ps(x, _mm_mul_ps(_mm_mul_ps(x, x2), p));
        alignas(16) float sv[4];
        _mm_store_ps(sv, sines);
        float inv = 1.0f / sv[0];
        wa = sv[1] * inv;
        wb = sv[2] * inv;
#else
        float inv = 1.0f / PolySin(theta);
        wa = PolySin((1.0f - u) * theta) * inv;
        wb = PolySin(u * theta) * inv;
#endif
    }
    return {wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
}

GxV3d Lerp(const GxV3d& a, const GxV3d& b, float u) {
    return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u};
}

GpHAnimQuatKeyFrame* KeyFrames(const GtAnimAnimation* a) { return static_cast<GpHAnimQuatKeyFrame*>(a->pFrames); }

GtAnimAnimation* StreamRead(GxStream* stream, GtAnimAnimation* a) {
    GpHAnimQuatKeyFrame* keys = KeyFrames(a);
    for (int32_t i = 0; i < a->numFrames; ++i) {
        uint8_t rec[gpHANIMKEYFRAMESTREAMSIZE];
        if (GxStreamReadBytes(stream, rec, sizeof(rec)) != sizeof(rec)) return nullptr;
        GpHAnimQuatKeyFrame& k = keys[i];
        k.time = GxGetLEFloat(rec);
        k.q = {GxGetLEFloat(rec + 4), GxGetLEFloat(rec + 8), GxGetLEFloat(rec + 12), GxGetLEFloat(rec + 16)};
        k.t = {GxGetLEFloat(rec + 20), GxGetLEFloat(rec + 24), GxGetLEFloat(rec + 28)};
        uint32_t offset = GxGetLE32(rec + 32);
        if (offset == kNoPredecessor) {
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
    float x = f->q.x, y = f->q.y, z = f->q.z, w = f->q.w;
    m->right = {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w)};
    m->up = {2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w)};
    m->at = {2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y)};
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
