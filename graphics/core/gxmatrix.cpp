// Matrices: pool, classification, products, inverses, rotations and the matrix chunk.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "core/gxmodules.h"
#include "core/gxobjects.h"
#include "graphics/gxv3dops.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxmath.h"
#include "graphics/gxstream.h"

namespace {

// The matrix's memory tag.
constexpr uint32_t kMatrixTag = 0xD;

// Limits on sums of squared errors, not on lengths: one row of length 1.04 gives (1.0816 - 1)
// squared, about 0.0067, and passes; 1.05 gives about 0.0105 and fails.
constexpr GxMatrixTolerance kDefaultTolerance = {0.01f, 0.01f, 0.01f};

// The module's data lives in the engine instance while the module is open.
// Closed, the module works from a record of its own: no pool, and the routine
// and tolerances it had when it last closed (the generic ones before any open).
int32_t g_matrixOffset = -1;
int32_t g_matrixOpen = 0;
GxMatrixModuleData g_matrixClosed = {nullptr, {}, GxMatrixGenericMultiply, kDefaultTolerance};
// Points at one of the two records at all times, so callers test its pool, not the pointer.
GxMatrixModuleData* g_matrix = &g_matrixClosed;

const char kInvalidCombine[] = "Invalid combination type";

void Identity(GxMatrix* m) {
    m->right = {1, 0, 0};
    m->up = {0, 1, 0};
    m->at = {0, 0, 1};
    m->pos = {0, 0, 0};
    m->flags = gxMATRIXINTERNALIDENTITY;
    m->pad1 = m->pad2 = m->pad3 = 0;
}

// out = a x b with flags taken care of by the caller; out may alias a or b.
void Multiply(GxMatrix* out, const GxMatrix* a, const GxMatrix* b) {
    // The routine may write out while still reading a and b, so an aliased result is built aside.
    // Starting from *out preserves fields the routine does not set.
    if (out == a || out == b) {
        GxMatrix tmp = *out;
        g_matrix->multiply(&tmp, a, b);
        std::memcpy(out, &tmp, sizeof(GxMatrix));
        return;
    }
    g_matrix->multiply(out, a, b);
}

// Product honouring identity flags; the result's flags are a.flags & b.flags.
void FlaggedProduct(GxMatrix* out, const GxMatrix* a, const GxMatrix* b) {
    // With an identity on one side the other operand is copied whole, flags included.
    if (a->flags & gxMATRIXIDENTITY) {
        *out = *b;
    } else if (b->flags & gxMATRIXIDENTITY) {
        *out = *a;
    } else {
        uint32_t flags = a->flags & b->flags;
        Multiply(out, a, b);
        out->flags = flags;
    }
}

bool ValidOp(int32_t op) { return op == gxCOMBINEREPLACE || op == gxCOMBINEINNER || op == gxCOMBINEOUTER; }

}  // namespace

GxMatrixModuleData* GxMatrixModuleDataGet() { return g_matrix; }

// The first open creates the pool; if that fails, the closed record stays in use and the count
// stays 0. Nested opens share the pool but still reset routine and tolerances.
void* GxMatrixModuleOpen(void* instance, int32_t offset, int32_t) {
    if (g_matrixOpen == 0) {
        g_matrixOffset = offset;
        auto* d = static_cast<GxMatrixModuleData*>(GxModuleDataAt(instance, offset));
        *d = {};
        d->pool = GxModulePoolNew(sizeof(GxMatrix), 256, &d->poolStorage, gxHINTGLOBAL | kMatrixTag);
        if (!d->pool) return nullptr;
        g_matrix = d;
    }
    g_matrix->multiply = GxMatrixGenericMultiply;
    g_matrix->tolerance = kDefaultTolerance;
    ++g_matrixOpen;
    return instance;
}

void* GxMatrixModuleClose(void* instance, int32_t, int32_t) {
    if (g_matrixOpen > 0 && --g_matrixOpen == 0) {
        GxBlockPoolDispose(g_matrix->pool);
        g_matrix->pool = nullptr;
        // Products and classification after halt keep what the engine last used.
        g_matrixClosed.multiply = g_matrix->multiply;
        g_matrixClosed.tolerance = g_matrix->tolerance;
        g_matrix = &g_matrixClosed;
    }
    return instance;
}

GxMatrix* GxMatrixNew() {
    if (!g_matrix->pool) return nullptr;
    auto* m = static_cast<GxMatrix*>(GxEngineTake(g_matrix->pool, gxHINTOBJECT | kMatrixTag));
    if (!m) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    Identity(m);
    return m;
}

GxBool GxMatrixDispose(GxMatrix* m) {
    if (m && g_matrix->pool) GxEngineGive(g_matrix->pool, m);
    return GX_TRUE;
}

// Null restores the generic routine. An installed one can rely on out being neither a nor b, and
// need not set flags, as the callers here do that afterwards.
GxBool GxMatrixInstallMultiplyRoutine(GxMatrixMultiplyFn routine) {
    g_matrix->multiply = routine ? routine : GxMatrixGenericMultiply;
    return GX_TRUE;
}

GxMatrixMultiplyFn GxMatrixInstalledMultiply() { return g_matrix->multiply; }

// Points are row vectors, so the product applies a first, then b: a translation by (1, 0, 0)
// followed by a scale of 2 ends with pos (2, 0, 0). Flags are not written, and out must not be a
// or b.
void GxMatrixGenericMultiply(GxMatrix* out, const GxMatrix* a, const GxMatrix* b) {
    const GxV3d* rows[3] = {&a->right, &a->up, &a->at};
    GxV3d* outRows[3] = {&out->right, &out->up, &out->at};
    for (int i = 0; i < 3; ++i) {
        const GxV3d& r = *rows[i];
        *outRows[i] = {r.x * b->right.x + r.y * b->up.x + r.z * b->at.x,
                       r.x * b->right.y + r.y * b->up.y + r.z * b->at.y,
                       r.x * b->right.z + r.y * b->up.z + r.z * b->at.z};
    }
    const GxV3d& p = a->pos;
    out->pos = {p.x * b->right.x + p.y * b->up.x + p.z * b->at.x + b->pos.x,
                p.x * b->right.y + p.y * b->up.y + p.z * b->at.y + b->pos.y,
                p.x * b->right.z + p.y * b->up.z + p.z * b->at.z + b->pos.z};
}

GxMatrix* GxMatrixProduct(GxMatrix* out, const GxMatrix* a, const GxMatrix* b) {
    FlaggedProduct(out, a, b);
    return out;
}

GxMatrix* GxMatrixSetIdentity(GxMatrix* m) {
    Identity(m);
    return m;
}

float GxMatrixDet3(const GxMatrix* m) { return GxV3dDot(m->right, GxV3dCross(m->up, m->at)); }

float GxMatrixScaleMeasure(const GxMatrix* m) {
    float r = GxV3dDot(m->right, m->right) - 1.0f, u = GxV3dDot(m->up, m->up) - 1.0f, a = GxV3dDot(m->at, m->at) - 1.0f;
    return r * r + u * u + a * a;
}

float GxMatrixSkewMeasure(const GxMatrix* m) {
    float ru = GxV3dDot(m->right, m->up), ua = GxV3dDot(m->up, m->at), ar = GxV3dDot(m->at, m->right);
    return ru * ru + ua * ua + ar * ar;
}

// Position counts too: an offset of 0.2 adds 0.04, enough to miss the default limit of 0.01.
float GxMatrixIdentityMeasure(const GxMatrix* m) {
    const float e[9] = {m->right.x - 1, m->right.y, m->right.z, m->up.x,    m->up.y - 1,
                        m->up.z,        m->at.x,    m->at.y,    m->at.z - 1};
    float sum = 0;
    for (float v : e) sum += v * v;
    return sum + GxV3dDot(m->pos, m->pos);
}

// Works the flags out from the numbers, with the module's tolerances if tol is null. Old
// classification bits are cleared first so that none outlives a change; identity requires all
// three tests to pass.
GxMatrix* GxMatrixClassify(GxMatrix* m, const GxMatrixTolerance* tol) {
    const GxMatrixTolerance& t = tol ? *tol : g_matrix->tolerance;
    float n = GxMatrixScaleMeasure(m), o = GxMatrixSkewMeasure(m), i = GxMatrixIdentityMeasure(m);
    uint32_t flags = m->flags & ~static_cast<uint32_t>(gxMATRIXINTERNALIDENTITY);
    if (n <= t.normal) flags |= gxMATRIXNORMAL;
    if (o <= t.orthogonal) flags |= gxMATRIXORTHOGONAL;
    if (n <= t.normal && o <= t.orthogonal && i <= t.identity) flags |= gxMATRIXIDENTITY;
    m->flags = flags;
    return m;
}

// Needed after writing rows or position directly: products and inverses choose shortcuts by flags
// and would act on outdated ones.
GxMatrix* GxMatrixMarkChanged(GxMatrix* m) {
    m->flags &= ~static_cast<uint32_t>(gxMATRIXINTERNALIDENTITY);
    return m;
}

GxMatrix* GxMatrixNoteChanged(GxMatrix* m) { return GxMatrixMarkChanged(m); }

// Rebuilds the axes as unit vectors from cross products and keeps the position. Scale is lost, and
// the result is right-handed, so a mirrored input comes back with an axis reversed. in is copied
// first, so out may be in.
GxMatrix* GxMatrixOrthoNormalize(GxMatrix* out, const GxMatrix* in) {
    GxMatrix m = *in;
    float sr = GxTableInvSqrt(GxV3dDot(m.right, m.right));
    float su = GxTableInvSqrt(GxV3dDot(m.up, m.up));
    float sa = GxTableInvSqrt(GxV3dDot(m.at, m.at));
    GxV3d r = GxV3dScale(m.right, sr), u = GxV3dScale(m.up, su), a = GxV3dScale(m.at, sa);
    enum { KeepUp, KeepAt, KeepRight } keep;
    // A zero scale marks a row without length; it is rebuilt from the other two.
    if (sr == 0.0f) {
        keep = KeepUp;
    } else if (su == 0.0f) {
        keep = KeepAt;
    } else if (sa == 0.0f) {
        keep = KeepRight;
    } else {
        // The pair closest to perpendicular is trusted and the third axis derived from it. Dots of
        // 0.3 (up, at), 0.1 (at, right) and 0.2 (right, up) choose KeepAt; a full tie chooses
        // KeepRight.
        float dua = std::fabs(GxV3dDot(u, a)), dar = std::fabs(GxV3dDot(a, r)), dru = std::fabs(GxV3dDot(r, u));
        if (dua < dar && dua < dru)
            keep = KeepUp;
        else if (dua >= dar && dar < dru)
            keep = KeepAt;
        else
            keep = KeepRight;
    }
    switch (keep) {
        case KeepUp:  // keep up: right from up and at, at from right and up
            r = GxV3dTableUnit(GxV3dCross(u, a));
            a = GxV3dTableUnit(GxV3dCross(r, u));
            break;
        case KeepAt:
            u = GxV3dTableUnit(GxV3dCross(a, r));
            r = GxV3dTableUnit(GxV3dCross(u, a));
            break;
        case KeepRight:
            a = GxV3dTableUnit(GxV3dCross(r, u));
            u = GxV3dTableUnit(GxV3dCross(a, r));
            break;
    }
    // Remaining flag bits come from out, not from in.
    uint32_t flags = out->flags;
    out->right = r;
    out->up = u;
    out->at = a;
    out->pos = m.pos;
    out->flags = (flags & ~static_cast<uint32_t>(gxMATRIXIDENTITY)) | gxMATRIXORTHONORMAL;
    return out;
}

// Divides the adjugate by the determinant. For a uniform scale of 2, c0 is (4, 0, 0) and det is 8,
// so right becomes (0.5, 0, 0), and pos (6, 0, 0) becomes (-3, 0, 0). A singular input still
// overwrites out, but returns null.
GxMatrix* GxMatrixInverseGeneral(GxMatrix* out, const GxMatrix* in) {
    GxMatrix m = *in;
    // Cofactor columns: out's rows are the columns of the adjugate.
    GxV3d c0 = GxV3dCross(m.up, m.at), c1 = GxV3dCross(m.at, m.right), c2 = GxV3dCross(m.right, m.up);
    float det = GxV3dDot(m.right, c0);
    GxMatrix r;
    r.right = {c0.x, c1.x, c2.x};
    r.up = {c0.y, c1.y, c2.y};
    r.at = {c0.z, c1.z, c2.z};
    uint32_t detBits;
    std::memcpy(&detBits, &det, 4);
    // Masking the sign bit catches 0 and -0 alone; a tiny determinant is still divided by.
    bool singular = (detBits & 0x7fffffffu) == 0;
    if (!singular) {
        float inv = 1.0f / det;
        r.right = GxV3dScale(r.right, inv);
        r.up = GxV3dScale(r.up, inv);
        r.at = GxV3dScale(r.at, inv);
    }
    const GxV3d& p = m.pos;
    r.pos = {-(p.x * r.right.x + p.y * r.up.x + p.z * r.at.x), -(p.x * r.right.y + p.y * r.up.y + p.z * r.at.y),
             -(p.x * r.right.z + p.y * r.up.z + p.z * r.at.z)};
    r.flags = 0;
    r.pad1 = r.pad2 = r.pad3 = 0;
    *out = r;
    if (singular) {
        // The undivided cofactors are no inverse: say so.
        GxErrorPostCore(gxERRSINGULARMATRIX, "singular matrix");
        return nullptr;
    }
    return out;
}

// Picks its route by in's flags, not its numbers, so they must be up to date. out may be in.
GxMatrix* GxMatrixInverse(GxMatrix* out, const GxMatrix* in) {
    if (in->flags & gxMATRIXIDENTITY) {
        *out = *in;
        return out;
    }
    // For orthonormal rows the transpose is the inverse, so no division is needed; the new
    // position is the negated dot of the old one with each row.
    if ((in->flags & gxMATRIXORTHONORMAL) == gxMATRIXORTHONORMAL) {
        GxMatrix m = *in;
        out->right = {m.right.x, m.up.x, m.at.x};
        out->up = {m.right.y, m.up.y, m.at.y};
        out->at = {m.right.z, m.up.z, m.at.z};
        out->pos = {-GxV3dDot(m.pos, m.right), -GxV3dDot(m.pos, m.up), -GxV3dDot(m.pos, m.at)};
        out->flags = gxMATRIXORTHONORMAL;
        return out;
    }
    return GxMatrixInverseGeneral(out, in);
}

namespace {
// Inner applies t before m, outer after it. Any op other than replace and inner counts as outer,
// so callers validate op first.
GxMatrix* CombineWith(GxMatrix* m, const GxMatrix& t, int32_t op) {
    if (op == gxCOMBINEREPLACE) {
        *m = t;
    } else if (op == gxCOMBINEINNER) {
        GxMatrix old = *m;
        FlaggedProduct(m, &t, &old);
    } else {
        GxMatrix old = *m;
        FlaggedProduct(m, &old, &t);
    }
    return m;
}
}  // namespace

// k is 1 - cosine and s the sine; axis must have unit length, which is not checked. A quarter turn
// about z (k = 1, s = 1) gives right (0, 1, 0) and up (-1, 0, 0).
GxMatrix* GxMatrixRotateCosSin(GxMatrix* m, const GxV3d* axis, float k, float s, int32_t op) {
    if (!ValidOp(op)) {
        GxErrorPostCore(gxERRINVALIDCOMBINE, kInvalidCombine);
        return nullptr;
    }
    float x = axis->x, y = axis->y, z = axis->z;
    GxMatrix r;
    r.right = {1 - k * (1 - x * x), k * x * y + s * z, k * x * z - s * y};
    r.up = {k * x * y - s * z, 1 - k * (1 - y * y), k * y * z + s * x};
    r.at = {k * x * z + s * y, k * y * z - s * x, 1 - k * (1 - z * z)};
    r.pos = {0, 0, 0};
    r.flags = gxMATRIXORTHONORMAL;
    r.pad1 = r.pad2 = r.pad3 = 0;
    // Rotating an identity is the rotation itself, whatever the op.
    if (op == gxCOMBINEREPLACE || (m->flags & gxMATRIXIDENTITY)) {
        *m = r;
        return m;
    }
    uint32_t flags = m->flags & gxMATRIXORTHONORMAL;
    GxMatrix old = *m;
    if (op == gxCOMBINEINNER)
        Multiply(m, &r, &old);
    else
        Multiply(m, &old, &r);
    m->flags = flags;
    return m;
}

// Normalizes the axis and converts degrees, as GxMatrixRotateCosSin expects.
GxMatrix* GxMatrixTurn(GxMatrix* m, const GxV3d* axis, float degrees, int32_t op) {
    GxV3d unit = GxV3dScale(*axis, GxTableInvSqrt(GxV3dDot(*axis, *axis)));
    float theta = degrees * 0.017453292f;
    return GxMatrixRotateCosSin(m, &unit, 1.0f - std::cos(theta), std::sin(theta), op);
}

// Inner scales the rows and leaves pos alone; outer scales the components, pos included. With x
// scaled by 2, pos (4, 0, 0) stays put for inner and becomes (8, 0, 0) for outer.
GxMatrix* GxMatrixApplyScale(GxMatrix* m, const GxV3d* s, int32_t op) {
    switch (op) {
        case gxCOMBINEREPLACE:
            Identity(m);
            m->right.x = s->x;
            m->up.y = s->y;
            m->at.z = s->z;
            break;
        case gxCOMBINEINNER:
            m->right = GxV3dScale(m->right, s->x);
            m->up = GxV3dScale(m->up, s->y);
            m->at = GxV3dScale(m->at, s->z);
            break;
        case gxCOMBINEOUTER:
            for (GxV3d* row : {&m->right, &m->up, &m->at, &m->pos}) {
                row->x *= s->x;
                row->y *= s->y;
                row->z *= s->z;
            }
            break;
        default: GxErrorPostCore(gxERRINVALIDCOMBINE, kInvalidCombine); return nullptr;
    }
    m->flags &= ~static_cast<uint32_t>(gxMATRIXINTERNALIDENTITY);
    return m;
}

// Inner moves along the matrix's own axes, outer along the parent's. If right is (0, 1, 0), a
// translation of (1, 0, 0) adds (0, 1, 0) for inner and (1, 0, 0) for outer.
GxMatrix* GxMatrixApplyTranslation(GxMatrix* m, const GxV3d* t, int32_t op) {
    switch (op) {
        case gxCOMBINEREPLACE:
            Identity(m);
            m->pos = *t;
            m->flags |= gxMATRIXORTHONORMAL;
            break;
        case gxCOMBINEINNER:
            m->pos.x += t->x * m->right.x + t->y * m->up.x + t->z * m->at.x;
            m->pos.y += t->x * m->right.y + t->y * m->up.y + t->z * m->at.y;
            m->pos.z += t->x * m->right.z + t->y * m->up.z + t->z * m->at.z;
            break;
        case gxCOMBINEOUTER:
            m->pos.x += t->x;
            m->pos.y += t->y;
            m->pos.z += t->z;
            break;
        default: GxErrorPostCore(gxERRINVALIDCOMBINE, kInvalidCombine); return nullptr;
    }
    // The rows are unchanged by a move, so just the identity mark is dropped.
    m->flags &= ~static_cast<uint32_t>(gxMATRIXIDENTITY);
    return m;
}

GxMatrix* GxMatrixCombine(GxMatrix* m, const GxMatrix* t, int32_t op) {
    if (!ValidOp(op)) {
        GxErrorPostCore(gxERRINVALIDCOMBINE, kInvalidCombine);
        return nullptr;
    }
    return CombineWith(m, *t, op);
}

// Counts the inner chunk's header and its record, twelve floats and one flag word (48 + 4), but
// not the outer header.
uint32_t GxMatrixStreamSize(const GxMatrix*) { return gxCHUNKHEADERSIZE + 52; }

GxMatrix* GxMatrixStreamSave(const GxMatrix* m, GxStream* stream) {
    GxMatrix copy = *m;
    // Removes rounding drift from the copy that is written; the caller's matrix is not altered.
    if ((copy.flags & gxMATRIXORTHONORMAL) == gxMATRIXORTHONORMAL) GxMatrixOrthoNormalize(&copy, &copy);
    uint8_t rec[52];
    const GxV3d* rows[4] = {&copy.right, &copy.up, &copy.at, &copy.pos};
    for (int i = 0; i < 4; ++i) {
        GxPutLEFloat(rec + i * 12, rows[i]->x);
        GxPutLEFloat(rec + i * 12 + 4, rows[i]->y);
        GxPutLEFloat(rec + i * 12 + 8, rows[i]->z);
    }
    GxPutLE32(rec + 48, copy.flags & gxMATRIXORTHONORMAL);
    if (!GxStreamPutChunkHead(stream, gxID_MATRIXDEF, GxMatrixStreamSize(m), gxLIBRARYVERSION, gxLIBRARYBUILD) ||
        !GxStreamPutChunkHead(stream, gxID_FIELDS, 52, gxLIBRARYVERSION, gxLIBRARYBUILD) ||
        !GxStreamWriteBytes(stream, rec, 52)) {
        GxErrorPostCore(gxERRWRITE);
        return nullptr;
    }
    return const_cast<GxMatrix*>(m);
}

// Fills m, or a new matrix the caller then owns if m is null. All reading is finished before
// either is touched, so a short stream leaves m as it was.
GxMatrix* GxMatrixStreamLoad(GxStream* stream, GxMatrix* m) {
    uint32_t length = 0;
    if (!GxStreamFindChunk(stream, gxID_FIELDS, &length, nullptr)) return nullptr;
    if (length < 52) {
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    uint8_t rec[52];
    if (GxStreamReadBytes(stream, rec, 52) != 52) {
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    // A longer record is read for its first 52 bytes; the rest is skipped.
    if (length > 52 && !GxStreamSkip(stream, length - 52)) return nullptr;
    GxMatrix* out = m ? m : GxMatrixNew();
    if (!out) return nullptr;
    GxV3d* rows[4] = {&out->right, &out->up, &out->at, &out->pos};
    for (int i = 0; i < 4; ++i)
        *rows[i] = {GxGetLEFloat(rec + i * 12), GxGetLEFloat(rec + i * 12 + 4), GxGetLEFloat(rec + i * 12 + 8)};
    // An identity mark is not taken from the stream, so a loaded identity goes through full
    // products until it is classified.
    out->flags = GxGetLE32(rec + 48) & gxMATRIXORTHONORMAL;
    out->pad1 = out->pad2 = out->pad3 = 0;
    if (out->flags == gxMATRIXORTHONORMAL) GxMatrixOrthoNormalize(out, out);
    return out;
}
