// Vectors: square-root tables, the transform routines and their installation.
#include <cmath>
#include <cstring>
#include "core/gxmodules.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxmath.h"

namespace {

// The vector module's number, its memory tag.
constexpr uint32_t kVectorModuleTag = 0x401;

// The module's data lives in the engine instance while the module is open.
// Closed, the module works from a record of its own: no tables (square roots
// are computed directly) and the routines it had when it last closed (the
// generic ones before any open).
int32_t g_vectorOffset = -1;
// Counts opens not yet matched by a close: the first open builds the tables, the last close frees
// them.
int32_t g_vectorOpen = 0;
GxVectorModuleData g_vectorClosed = {
    nullptr, nullptr, GxV3dGenericMapPoint, GxV3dGenericMapPoints, GxV3dGenericMapVector, GxV3dGenericMapVectors};
// Starts at the closed record and returns to it on the last close, so the lookups and map calls
// below go through it without a null test.
GxVectorModuleData* g_vector = &g_vectorClosed;

// Fills a 4096-entry table from x = 1.0: entries 2048.. cover [1, 2) and
// entries 0.. cover [2, 4), each entry biased so that adding the halved
// exponent gives the result's bits.
void FillTable(uint32_t* table, bool inverse) {
    // Adding 0x1000 to the bits of x moves on one entry. The 2048 steps here add 0x800000, one
    // whole exponent, so the second loop carries on at 2.0 and stops just short of 4.0. The halves
    // need different biases because the halved exponent added at lookup still holds the low
    // exponent bit, which is set for [1, 2) and clear for [2, 4).
    uint32_t x = 0x3f800000u;
    for (int i = 0; i < 2048; ++i) {
        float v = GxBitsFloat(x);
        float r = inverse ? 1.0f / std::sqrt(v) : std::sqrt(v);
        table[2048 + i] = GxFloatBits(r) - (inverse ? 0x20000000u : 0x1fc00000u);
        x += 0x1000;
    }
    for (int i = 0; i < 2048; ++i) {
        float v = GxBitsFloat(x);
        float r = inverse ? 1.0f / std::sqrt(v) : std::sqrt(v);
        table[i] = GxFloatBits(r) - (inverse ? 0x1fc00000u : 0x20000000u);
        x += 0x1000;
    }
}

}  // namespace

// The record changes at the first open and the last close, so a pointer kept across either is
// stale.
GxVectorModuleData* GxVectorModuleDataGet() { return g_vector; }

void* GxVectorModuleOpen(void* instance, int32_t offset, int32_t) {
    if (g_vectorOpen == 0) {
        g_vectorOffset = offset;
        auto* d = static_cast<GxVectorModuleData*>(GxModuleDataAt(instance, offset));
        *d = {};
        d->sqrtTable = static_cast<uint32_t*>(GxEngineMalloc(4096 * sizeof(uint32_t), gxHINTGLOBAL | kVectorModuleTag));
        // A failure returns before g_vector moves and before the count rises, so the closed record
        // stays in use and a later open starts over.
        if (!d->sqrtTable) {
            GxErrorPostCore(gxERRNOMEMORY);
            return nullptr;
        }
        FillTable(d->sqrtTable, false);
        d->invSqrtTable =
            static_cast<uint32_t*>(GxEngineMalloc(4096 * sizeof(uint32_t), gxHINTGLOBAL | kVectorModuleTag));
        if (!d->invSqrtTable) {
            GxEngineFreeMemory(d->sqrtTable);
            d->sqrtTable = nullptr;
            GxErrorPostCore(gxERRNOMEMORY);
            return nullptr;
        }
        FillTable(d->invSqrtTable, true);
        // Switched only once both tables are filled, since the lookups take a non-null table as
        // ready for use.
        g_vector = d;
    }
    // Runs on nested opens too, so routines installed earlier must be installed again after any
    // open.
    GxV3dInstallTransformRoutines(nullptr, nullptr, nullptr, nullptr);
    ++g_vectorOpen;
    return instance;
}

void* GxVectorModuleClose(void* instance, int32_t, int32_t) {
    if (g_vectorOpen > 0 && --g_vectorOpen == 0) {
        GxEngineFreeMemory(g_vector->sqrtTable);
        GxEngineFreeMemory(g_vector->invSqrtTable);
        g_vector->sqrtTable = g_vector->invSqrtTable = nullptr;
        // Transforms after halt keep the routines the engine last used.
        g_vectorClosed.mapPoint = g_vector->mapPoint;
        g_vectorClosed.mapPoints = g_vector->mapPoints;
        g_vectorClosed.mapVector = g_vector->mapVector;
        g_vectorClosed.mapVectors = g_vector->mapVectors;
        // Comes last because the copies above still read the instance's record through g_vector.
        g_vector = &g_vectorClosed;
    }
    return instance;
}

float GxTableSqrt(float x) {
    uint32_t b = GxFloatBits(x);
    // The table would turn zero into a small positive number; an exact 0 lets GxV3dUnitize
    // recognise a zero vector.
    if (b == 0) return 0.0f;
    if (!g_vector->sqrtTable) return std::sqrt(x);
    // Half a table step is added so that x rounds to the nearest entry, and a carry reaches index
    // and exponent alike. For 4.0 (0x40800000), entry 2048 holds 0x1fc00000, the halved exponent
    // is 0x20400000, and their sum 0x40000000 is 2.0.
    uint32_t c = b + 0x800;
    return GxBitsFloat(g_vector->sqrtTable[(c >> 12) & 0xfff] + ((c >> 1) & 0x3fc00000u));
}

float GxTableInvSqrt(float x) {
    uint32_t b = GxFloatBits(x);
    // Gives 0 instead of infinity, so a zero vector scaled by the result stays zero.
    if (b == 0) return 0.0f;
    if (!g_vector->invSqrtTable) return 1.0f / std::sqrt(x);
    // Complementing the bits negates the halved exponent. For 4.0, entry 2048 holds 0x1f800000,
    // the exponent part is 0x1f800000 as well, and the sum 0x3f000000 is 0.5.
    uint32_t c = b + 0x800;
    return GxBitsFloat(g_vector->invSqrtTable[(c >> 12) & 0xfff] + ((~c >> 1) & 0x3fc00000u));
}

// Each null argument selects the generic routine for that slot alone. The current record is
// changed, so an install made while the module is closed is undone by the next open.
GxBool GxV3dInstallTransformRoutines(GxV3dMapPointFn point, GxV3dMapPointsFn points, GxV3dMapVectorFn vector,
                                     GxV3dMapVectorsFn vectors) {
    g_vector->mapPoint = point ? point : GxV3dGenericMapPoint;
    g_vector->mapPoints = points ? points : GxV3dGenericMapPoints;
    g_vector->mapVector = vector ? vector : GxV3dGenericMapVector;
    g_vector->mapVectors = vectors ? vectors : GxV3dGenericMapVectors;
    return GX_TRUE;
}

GxV3dMapPointFn GxV3dInstalledMapPoint() { return g_vector->mapPoint; }
GxV3dMapPointsFn GxV3dInstalledMapPoints() { return g_vector->mapPoints; }
GxV3dMapVectorFn GxV3dInstalledMapVector() { return g_vector->mapVector; }
GxV3dMapVectorsFn GxV3dInstalledMapVectors() { return g_vector->mapVectors; }

GxV3d* GxV3dMapPoint(GxV3d* out, const GxV3d* in, const GxMatrix* m) { return g_vector->mapPoint(out, in, m); }
GxV3d* GxV3dMapPoints(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m) {
    if (n <= 0) return out;
    return g_vector->mapPoints(out, in, n, m);
}
GxV3d* GxV3dMapVector(GxV3d* out, const GxV3d* in, const GxMatrix* m) { return g_vector->mapVector(out, in, m); }
GxV3d* GxV3dMapVectors(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m) {
    if (n <= 0) return out;
    return g_vector->mapVectors(out, in, n, m);
}

GxV3d* GxV3dGenericMapPoint(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    // The copy lets out and in be the same vector; without it the new x would enter the sums for y
    // and z.
    GxV3d v = *in;
    out->x = v.x * m->right.x + v.y * m->up.x + v.z * m->at.x + m->pos.x;
    out->y = v.x * m->right.y + v.y * m->up.y + v.z * m->at.y + m->pos.y;
    out->z = v.x * m->right.z + v.y * m->up.z + v.z * m->at.z + m->pos.z;
    return out;
}

GxV3d* GxV3dGenericMapPoints(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m) {
    // Mapping an array onto itself works, but an out that starts partway into in would overwrite
    // points not yet read.
    for (int32_t i = 0; i < n; ++i) GxV3dGenericMapPoint(out + i, in + i, m);
    return out;
}

// Leaves out pos, so directions turn and scale but do not move.
GxV3d* GxV3dGenericMapVector(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    GxV3d v = *in;
    out->x = v.x * m->right.x + v.y * m->up.x + v.z * m->at.x;
    out->y = v.x * m->right.y + v.y * m->up.y + v.z * m->at.y;
    out->z = v.x * m->right.z + v.y * m->up.z + v.z * m->at.z;
    return out;
}

GxV3d* GxV3dGenericMapVectors(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m) {
    for (int32_t i = 0; i < n; ++i) GxV3dGenericMapVector(out + i, in + i, m);
    return out;
}

// Returns the length from before scaling: (3, 0, 4) gives s = 25, returns about 5 and writes about
// (0.6, 0, 0.8). A zero vector writes zeros, posts gxERRZEROVECTOR and returns 0.
float GxV3dUnitize(GxV3d* out, const GxV3d* in) {
    float s = in->x * in->x + in->y * in->y + in->z * in->z;
    float length = GxTableSqrt(s);
    float inv = GxTableInvSqrt(s);
    out->x = in->x * inv;
    out->y = in->y * inv;
    out->z = in->z * inv;
    if (length <= 0.0f) GxErrorPostCore(gxERRZEROVECTOR);
    return length;
}

float GxV3dMagnitude(const GxV3d* v) { return GxTableSqrt(v->x * v->x + v->y * v->y + v->z * v->z); }

float GxPlanarMagnitude(const GxV2d* v) { return GxTableSqrt(v->x * v->x + v->y * v->y); }

// The colour module keeps no data: its open and close only count.
namespace {
int32_t g_colourOpen = 0;
}
void* GxColourModuleOpen(void* instance, int32_t, int32_t) {
    ++g_colourOpen;
    return instance;
}
void* GxColourModuleClose(void* instance, int32_t, int32_t) {
    --g_colourOpen;
    return instance;
}
