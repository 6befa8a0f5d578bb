// Brushes and paths of the 2D toolkit, and filling and stroking paths
// through the shared vertex batch.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "plugins/gt2d/gt2dinternal.h"

namespace {

// Builds 2D outlines and turns them into triangle strips. A path is a chain of sub-paths whose
// head remembers the one being drawn into; the building calls store join normals and running
// distances with the points, so stroking can read them straight off. Curves stay as control points
// until draw time, when they are flattened into the shared scratch path. Fill and stroke then
// colour the points from the brush's two edges and pass them through the shared vertex batch. The
// brush and path modules must be open first, because they create the pools, the batch and the
// scratch path used here.
const uint32_t kPathHint = gxHINTOBJECT | gt2dMODULEPATH;
const uint32_t kBrushHint = gxHINTOBJECT | gt2dMODULEBRUSH;
// Longest miter, in half widths: sharper corners are cut there.
const float kMiterLimit = 4.0f;

// Returns the unit vector (dy, -dx) / length and hands back the length too. From (0,0) to (2,0) it
// gives (0,-1) and length 2. Coincident points give a zero vector and length 0, which Miter reads
// as "no direction".
GxV2d Normal(float x0, float y0, float x1, float y1, float* length) {
    const float dx = x1 - x0, dy = y1 - y0;
    const float sq = dx * dx + dy * dy;
    if (sq <= 0) {
        *length = 0;
        return {0, 0};
    }
    const float inv = GxTableInvSqrt(sq);
    *length = sq * inv;
    return {dy * inv, -dx * inv};
}

// The normal where segments of normals a and b meet: m . a = m . b = 1,
// its length limited so that a turn back on itself stays finite.
GxV2d Miter(GxV2d a, GxV2d b) {
    // A zero normal comes from a zero-length segment, so the other side alone decides the join.
    if (a.x == 0 && a.y == 0) return b;
    if (b.x == 0 && b.y == 0) return a;
    // For a = (0,-1) and b = (1,0), s is (1,-1) and dot is 1, so the result is (1,-1): its length
    // of about 1.41 keeps both edges of the band at full distance round a right angle.
    GxV2d s = {a.x + b.x, a.y + b.y};
    const float dot = s.x * a.x + s.y * a.y;
    // |m| = 2 / |s| for unit normals; |s| = 2 dot / |s|... so |m| = |s| / dot.
    const float sq = s.x * s.x + s.y * s.y;
    if (dot * kMiterLimit < GxTableSqrt(sq) || dot <= 0) {
        if (sq < 1e-12f) return a;  // a full turn back: the band ends square
        // Keeps the direction of the sum but sets its length to the limit, so a very sharp corner
        // reaches at most four half widths out.
        const float k = kMiterLimit * GxTableInvSqrt(sq);
        return {s.x * k, s.y * k};
    }
    return {s.x / dot, s.y / dot};
}

// Leaves the record empty in its plain form: a count of zero or more means a plain array, a
// negative count means a growable one. The current pointer starts at the record itself, which
// makes a lone sub-path a complete path.
void SetupSubPath(Gt2dPath* p) {
    p->segments.grow = nullptr;
    p->count = 0;
    p->closed = 0;
    p->flat = 1;
    p->inset = 0;
    p->next = nullptr;
    p->current = p;
}

// Locks the new record at once so that points can be appended. If no growable array could be made,
// the pointer is still null and the record goes back to the pool.
Gt2dPath* NewSubPath() {
    Gt2dPath* p = static_cast<Gt2dPath*>(GxEngineTake(&gt2d.pathPool, kPathHint));
    if (!p) return nullptr;
    SetupSubPath(p);
    Gt2dPathLock(p);
    if (!p->segments.grow) {
        GxEngineGive(&gt2d.pathPool, p);
        return nullptr;
    }
    return p;
}

// Adds one uninitialised entry, turning a plain array growable first. That conversion frees the
// old block, so segment pointers fetched before this call must not be used after it; callers copy
// what they need beforehand.
Gt2dSegment* Append(Gt2dPath* sub) {
    if (sub->count >= 0) Gt2dPathLock(sub);
    return static_cast<Gt2dSegment*>(GxGrowArrayAppend(sub->segments.grow, kPathHint));
}

// Counts back from the end: 0 is the last entry, 1 the one before it. Gives null when the sub-path
// is too short.
Gt2dSegment* Last(Gt2dPath* sub, int32_t back = 0) {
    int32_t n;
    Gt2dSegment* s = Gt2dPathSegments(sub, &n);
    return n > back ? s + n - 1 - back : nullptr;
}

void SetNormal(Gt2dSegment* s, GxV2d n) {
    s->nx = n.x;
    s->ny = n.y;
}

// Frees the whole chain from p onwards, so a caller that wants to drop a single sub-path must cut
// its next link first. The sign of count decides how the segments are released.
Gt2dPath* FreeChain(Gt2dPath* p) {
    while (p) {
        Gt2dPath* next = p->next;
        if (p->count < 0)
            GxGrowArrayDispose(p->segments.grow);
        else
            GxEngineFreeMemory(p->segments.plain);
        GxEngineGive(&gt2d.pathPool, p);
        p = next;
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- brushes

GxBool Gt2dBrushModuleOpen() {
    // The batch made here is the one that fills and strokes of paths write into, so path drawing
    // depends on the brush module being open.
    gt2d.batch = static_cast<GxIm3DVertex*>(
        GxEngineCalloc(gt2dBATCHVERTICES, sizeof(GxIm3DVertex), gxHINTGLOBAL | gt2dMODULECORE));
    if (!gt2d.batch) return GX_FALSE;
    gt2d.brushPoolOpen =
        GxBlockPoolNewInPlace(sizeof(Gt2dBrush), 8, 16, 0, &gt2d.brushPool, gxHINTGLOBAL | gt2dMODULEBRUSH) != nullptr;
    return gt2d.brushPoolOpen;
}

void Gt2dBrushModuleClose() {
    if (gt2d.brushPoolOpen) GxBlockPoolDispose(&gt2d.brushPool);
    gt2d.brushPoolOpen = GX_FALSE;
    GxEngineFreeMemory(gt2d.batch);
    gt2d.batch = nullptr;
}

// A new brush is plain white with no texture and one reference. The setters also clear the
// gradient and textured flags, and a half width of 0.5 makes strokes one unit wide.
Gt2dBrush* Gt2dBrushCreate() {
    Gt2dBrush* b = static_cast<Gt2dBrush*>(GxEngineTake(&gt2d.brushPool, kBrushHint));
    if (!b) return nullptr;
    std::memset(b, 0, sizeof(*b));
    const Gt2dRGBA white = {255, 255, 255, 255};
    Gt2dBrushSetRGBA(b, &white, &white, &white, &white);
    const GxV2d zero = {0, 0};
    Gt2dBrushSetUV(b, &zero, &zero, &zero, &zero);
    b->halfWidth = 0.5f;
    b->refCount = 1;
    return b;
}

GxBool Gt2dBrushDelete(Gt2dBrush* brush) {
    if (!brush) return GX_FALSE;
    // The return value tells whether the brush is really gone: while other references remain the
    // count just drops and the answer is false.
    if (--brush->refCount > 0) return GX_FALSE;
    if (brush->texture) GxTextureDispose(brush->texture);
    GxEngineGive(&gt2d.brushPool, brush);
    return GX_TRUE;
}

Gt2dBrush* Gt2dBrushSetRGBA(Gt2dBrush* brush, const Gt2dRGBA* c0, const Gt2dRGBA* c1, const Gt2dRGBA* c2,
                            const Gt2dRGBA* c3) {
    if (!brush || !c0 || !c1 || !c2 || !c3) return nullptr;
    // An edge holds its start value and the difference to its end, so a point at fraction s is
    // start + delta * s. From 50 to 150 the delta is 100, and halfway gives 100.
    auto fill = [](Gt2dBrushEdge& e, const Gt2dRGBA* a, const Gt2dRGBA* b) {
        const uint8_t* pa = &a->r;
        const uint8_t* pb = &b->r;
        for (int k = 0; k < 4; ++k) {
            e.colour[k] = pa[k];
            e.colourDelta[k] = float(pb[k]) - float(pa[k]);
        }
    };
    // In a fill, c0 and c1 are the left and right corners at the smallest y, and c3 and c2 the
    // left and right corners at the largest y.
    fill(brush->top, c3, c2);
    fill(brush->bottom, c0, c1);
    // The flat colour comes from c3; it is used when the gradient flag is off, that is, when the
    // four corners are equal.
    std::memcpy(brush->solid, &c3->r, 4);
    const bool same = !std::memcmp(c0, c1, 4) && !std::memcmp(c0, c2, 4) && !std::memcmp(c0, c3, 4);
    if (same)
        brush->flags &= ~uint32_t(gt2dBRUSHGRADIENT);
    else
        brush->flags |= gt2dBRUSHGRADIENT;
    return brush;
}

// Corners are paired as in Gt2dBrushSetRGBA. The textured flag is set here when coordinates change
// along an edge, and Gt2dBrushSetTexture writes the same flag, so the later of the two calls
// decides it. Strokes look at the flag before writing coordinates; fills write them regardless.
Gt2dBrush* Gt2dBrushSetUV(Gt2dBrush* brush, const GxV2d* uv0, const GxV2d* uv1, const GxV2d* uv2, const GxV2d* uv3) {
    if (!brush || !uv0 || !uv1 || !uv2 || !uv3) return nullptr;
    brush->top.uv[0] = uv3->x;
    brush->top.uv[1] = uv3->y;
    brush->top.uvDelta[0] = uv2->x - uv3->x;
    brush->top.uvDelta[1] = uv2->y - uv3->y;
    brush->bottom.uv[0] = uv0->x;
    brush->bottom.uv[1] = uv0->y;
    brush->bottom.uvDelta[0] = uv1->x - uv0->x;
    brush->bottom.uvDelta[1] = uv1->y - uv0->y;
    const bool moves = brush->top.uvDelta[0] != 0 || brush->top.uvDelta[1] != 0 || brush->bottom.uvDelta[0] != 0 ||
                       brush->bottom.uvDelta[1] != 0;
    if (moves)
        brush->flags |= gt2dBRUSHTEXTURED;
    else
        brush->flags &= ~uint32_t(gt2dBRUSHTEXTURED);
    return brush;
}

Gt2dBrush* Gt2dBrushSetTexture(Gt2dBrush* brush, GxTexture* texture) {
    if (!brush) return nullptr;
    if (texture) {
        brush->flags |= gt2dBRUSHTEXTURED;
        // The new reference is taken before the old texture is released, so setting the texture
        // the brush already holds cannot drop its last reference.
        GxTextureAddRef(texture);
    } else {
        brush->flags &= ~uint32_t(gt2dBRUSHTEXTURED);
    }
    if (brush->texture) GxTextureDispose(brush->texture);
    brush->texture = texture;
    return brush;
}

// Scales and shifts the colours, clamping both ends of an edge to 0..255. With colour 100, delta
// 100 and multiplier 2, the ends become 200 and 255 (cut from 400), so the new delta is 55.
// Keeping the ends in range lets the later packing do without a clamp.
Gt2dBrush* Gt2dBrushModulate(Gt2dBrush* brush, const float multiplier[4], const float offset[4]) {
    if (!brush) return nullptr;
    auto clamp = [](float v) { return v < 0 ? 0.0f : v > 255 ? 255.0f : v; };
    for (Gt2dBrushEdge* e : {&brush->top, &brush->bottom})
        for (int k = 0; k < 4; ++k) {
            // Both ends of the edge are modulated; the delta follows them.
            const float a = clamp(e->colour[k] * multiplier[k] + offset[k]);
            const float b = clamp((e->colour[k] + e->colourDelta[k]) * multiplier[k] + offset[k]);
            e->colour[k] = a;
            e->colourDelta[k] = b - a;
        }
    // The flat colour follows the start of the top edge, the same corner it was first taken from.
    for (int k = 0; k < 4; ++k) brush->solid[k] = uint8_t(brush->top.colour[k]);
    return brush;
}

// ---------------------------------------------------------------- paths

GxBool Gt2dPathModuleOpen() {
    gt2d.pathPoolOpen =
        GxBlockPoolNewInPlace(sizeof(Gt2dPath), 32, 4, 0, &gt2d.pathPool, gxHINTGLOBAL | gt2dMODULEPATH) != nullptr;
    if (!gt2d.pathPoolOpen) return GX_FALSE;
    // The scratch path comes from the pool just opened, so this order matters; flattening of
    // curved paths writes into it.
    gt2d.scratch = Gt2dPathCreate();
    return gt2d.scratch != nullptr;
}

void Gt2dPathModuleClose() {
    // The scratch path goes back before its pool is disposed of.
    if (gt2d.scratch) Gt2dPathDelete(gt2d.scratch);
    gt2d.scratch = nullptr;
    if (gt2d.pathPoolOpen) GxBlockPoolDispose(&gt2d.pathPool);
    gt2d.pathPoolOpen = GX_FALSE;
}

Gt2dPath* Gt2dPathCreate() { return gt2d.pathPoolOpen ? NewSubPath() : nullptr; }

GxBool Gt2dPathDelete(Gt2dPath* path) {
    if (!path) return GX_FALSE;
    FreeChain(path);
    return GX_TRUE;
}

// Reads either storage form, so callers need not know whether a sub-path is locked. The pointer is
// good until the next append, lock or unlock.
Gt2dSegment* Gt2dPathSegments(const Gt2dPath* sub, int32_t* count) {
    if (sub->count < 0) {
        *count = sub->segments.grow->count;
        return reinterpret_cast<Gt2dSegment*>(sub->segments.grow->entries);
    }
    *count = sub->count;
    return sub->segments.plain;
}

// Converts plain sub-paths to growable ones, stopping at the first that is already growable. If
// memory runs out it returns null; the sub-paths before that point stay converted, and the one
// that failed keeps its plain array untouched.
Gt2dPath* Gt2dPathLock(Gt2dPath* path) {
    for (Gt2dPath* p = path; p && p->count >= 0; p = p->next) {
        GxGrowArray* a = GxGrowArrayNew(sizeof(Gt2dSegment), kPathHint);
        if (!a) return nullptr;
        if (p->count > 0) {
            void* to = GxGrowArrayAppendN(a, p->count, kPathHint);
            if (!to) {
                GxGrowArrayDispose(a);
                return nullptr;
            }
            std::memcpy(to, p->segments.plain, sizeof(Gt2dSegment) * size_t(p->count));
        }
        GxEngineFreeMemory(p->segments.plain);
        p->segments.grow = a;
        p->count = -1;
    }
    return path;
}

Gt2dPath* Gt2dPathUnlock(Gt2dPath* path) {
    for (Gt2dPath* p = path; p && p->count < 0; p = p->next) {
        // The count must be read before the release, which gives up the array and hands over its
        // storage.
        const int32_t n = p->segments.grow->count;
        p->segments.plain = static_cast<Gt2dSegment*>(GxGrowArrayRelease(p->segments.grow));
        p->count = p->segments.plain ? n : 0;
    }
    return path;
}

Gt2dPath* Gt2dPathMoveTo(Gt2dPath* path, float x, float y) {
    if (!path) return nullptr;
    Gt2dPath* sub = path->current;
    int32_t n;
    Gt2dPathSegments(sub, &n);
    // An empty current sub-path is reused, so a new path's first move does not leave an empty
    // record at the head. Otherwise a fresh one is linked on and becomes the target of later
    // calls.
    if (n > 0) {
        Gt2dPath* fresh = NewSubPath();
        if (!fresh) return nullptr;
        sub->next = fresh;
        path->current = fresh;
        sub = fresh;
    }
    Gt2dSegment* s = Append(sub);
    if (!s) return nullptr;
    *s = {gt2dSEGSTART, x, y, 0, 0, 0};
    return path;
}

// Appends a point and settles the join before it. For (0,0), (10,0), (10,10) the distances are 0,
// 10 and 20, and the middle point ends with normal (1,-1), joined from (0,-1) and (1,0).
Gt2dPath* Gt2dPathLineTo(Gt2dPath* path, float x, float y) {
    if (!path) return nullptr;
    Gt2dPath* sub = path->current;
    Gt2dSegment* prev = Last(sub);
    if (!prev) return Gt2dPathMoveTo(path, x, y);  // a line with no start begins the sub-path
    // Copied by value because the append below may replace the storage that prev points into.
    const Gt2dSegment p = *prev;
    float length;
    const GxV2d n = Normal(p.x, p.y, x, y, &length);
    int32_t count;
    Gt2dPathSegments(sub, &count);
    const bool first = count == 1;
    Gt2dSegment* s = Append(sub);
    if (!s) return nullptr;
    *s = {gt2dSEGLINE, x, y, n.x, n.y, p.distance + length};
    Gt2dSegment* before = Last(sub, 1);
    // The new end point keeps its own segment's normal until another segment follows. The start
    // point has no incoming segment, so it takes the outgoing normal unjoined.
    SetNormal(before, first ? n : Miter({p.nx, p.ny}, n));
    return path;
}

// Stores the two control points and the end point as three entries. Their normals and distances
// follow the control legs, so they stand in for the curve until it is flattened. With no start
// point, the curve begins at its own first control point.
Gt2dPath* Gt2dPathCurveTo(Gt2dPath* path, float x1, float y1, float x2, float y2, float x3, float y3) {
    if (!path) return nullptr;
    Gt2dPath* sub = path->current;
    if (!Last(sub)) Gt2dPathMoveTo(path, x1, y1);
    const Gt2dSegment p = *Last(sub);
    int32_t count;
    Gt2dPathSegments(sub, &count);
    const bool first = count == 1;
    const float xs[3] = {x1, x2, x3}, ys[3] = {y1, y2, y3};
    float px = p.x, py = p.y, d = p.distance;
    GxV2d firstLeg = {0, 0};
    for (int k = 0; k < 3; ++k) {
        float length;
        const GxV2d n = Normal(px, py, xs[k], ys[k], &length);
        if (k == 0) firstLeg = n;
        d += length;
        Gt2dSegment* s = Append(sub);
        if (!s) return nullptr;
        *s = {gt2dSEGCURVE, xs[k], ys[k], n.x, n.y, d};
        px = xs[k];
        py = ys[k];
    }
    // Three entries back is the point the curve started from; its join uses the direction of the
    // first control leg.
    Gt2dSegment* before = Last(sub, 3);
    SetNormal(before, first ? firstLeg : Miter({p.nx, p.ny}, firstLeg));
    // Marks the sub-path as needing Gt2dPathFlatten before it can be drawn.
    sub->flat = 0;
    return path;
}

Gt2dPath* Gt2dPathClose(Gt2dPath* path) {
    if (!path) return nullptr;
    Gt2dPath* sub = path->current;
    int32_t n;
    Gt2dSegment* s = Gt2dPathSegments(sub, &n);
    if (n == 0) return path;
    // The comparison is exact, so a path whose last point already equals the first gets no extra
    // closing line.
    if (s[n - 1].x != s[0].x || s[n - 1].y != s[0].y) {
        if (!Gt2dPathLineTo(path, s[0].x, s[0].y)) return nullptr;
        // Adding the line may have moved the segments and has changed the count, so both are
        // fetched again.
        s = Gt2dPathSegments(sub, &n);
    }
    if (n > 1) {
        // First and last point coincide, and giving both the same join normal makes the two ends
        // of a stroke meet without a gap.
        const GxV2d m = Miter({s[n - 1].nx, s[n - 1].ny}, {s[0].nx, s[0].ny});
        SetNormal(&s[0], m);
        SetNormal(&s[n - 1], m);
    }
    sub->closed = 1;
    return path;
}

// The corners run through (x, y), (x + width, y), (x + width, y + height) and (x, y + height). If
// the path already has points, the rectangle becomes a further sub-path.
Gt2dPath* Gt2dPathRect(Gt2dPath* path, float x, float y, float width, float height) {
    if (!Gt2dPathMoveTo(path, x, y) || !Gt2dPathLineTo(path, x + width, y) ||
        !Gt2dPathLineTo(path, x + width, y + height) || !Gt2dPathLineTo(path, x, y + height))
        return nullptr;
    return Gt2dPathClose(path);
}

// Removes sub-paths that hold a single point. The head itself may be freed, so the caller must go
// on with the returned pointer, which is null when nothing is left.
Gt2dPath* Gt2dPathDropEmpty(Gt2dPath* path) {
    Gt2dPath* head = nullptr;
    Gt2dPath* tail = nullptr;
    for (Gt2dPath* p = path; p;) {
        Gt2dPath* next = p->next;
        int32_t n;
        Gt2dPathSegments(p, &n);
        if (n == 1) {
            // Cut off first, or FreeChain would free the rest of the chain as well.
            p->next = nullptr;
            FreeChain(p);
        } else {
            if (tail)
                tail->next = p;
            else
                head = p;
            tail = p;
            p->next = nullptr;
        }
        p = next;
    }
    // The old current sub-path may have been freed, and a different record may now be the head, so
    // the pointer is set to the last survivor.
    if (head) head->current = tail;
    return head;
}

// Widens a box given as smallest x, smallest y, largest x, largest y. The caller must start it
// with sensible values. It covers this one sub-path, and for a curve that has not been flattened
// it takes in the control points too.
Gt2dPath* Gt2dPathExtent(const Gt2dPath* path, float box[4]) {
    int32_t n;
    const Gt2dSegment* s = Gt2dPathSegments(path, &n);
    for (int32_t i = 0; i < n; ++i) {
        if (s[i].x < box[0]) box[0] = s[i].x;
        if (s[i].y < box[1]) box[1] = s[i].y;
        if (s[i].x > box[2]) box[2] = s[i].x;
        if (s[i].y > box[3]) box[3] = s[i].y;
    }
    return const_cast<Gt2dPath*>(path);
}

namespace {

// Halves a cubic curve until its control points lie close to the chord, adding lines in path
// order. The start point must already be in the output. A limit of n allows at most 2 to the power
// n lines, which also bounds the recursion.
void Subdivide(Gt2dPath* out, GxV2d p0, GxV2d c1, GxV2d c2, GxV2d p3, int32_t limit, float tolerance) {
    if (--limit < 0) {
        Gt2dPathLineTo(out, p3.x, p3.y);
        return;
    }
    const GxV2d d = {p3.x - p0.x, p3.y - p0.y};
    const float D = d.x * d.x + d.y * d.y;
    auto close = [&](GxV2d c) {
        const GxV2d e = {c.x - p0.x, c.y - p0.y};
        const float along = e.x * d.x + e.y * d.y;
        // Compares squared distance from the chord's line with the tolerance, without dividing by
        // D. For a chord of length 10 and a control point 1 away at its middle, 2500 is not above
        // 100 * (26 - 0.25), so a tolerance of 0.25 splits. When both ends coincide the test is 0
        // > 0, so a loop is split rather than collapsed.
        return along * along > D * (e.x * e.x + e.y * e.y - tolerance);
    };
    if (close(c1) && close(c2)) {
        Gt2dPathLineTo(out, p3.x, p3.y);
        return;
    }
    auto mid = [](GxV2d a, GxV2d b) { return GxV2d{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; };
    const GxV2d m01 = mid(p0, c1), m12 = mid(c1, c2), m23 = mid(c2, p3);
    const GxV2d a = mid(m01, m12), b = mid(m12, m23), m = mid(a, b);
    Subdivide(out, p0, m01, a, m, limit, tolerance);
    Subdivide(out, m, b, m23, p3, limit, tolerance);
}

}  // namespace

// Rewrites one sub-path as straight lines in the scratch path, whose growable storage is kept for
// reuse. The previous contents are lost, so a result lasts until the next flattening.
// Gt2dPathLineTo rebuilds the normals and distances from the real line pieces.
Gt2dPath* Gt2dPathFlatten(Gt2dPath* scratch, const Gt2dPath* sub) {
    if (scratch->next) {
        FreeChain(scratch->next);
        scratch->next = nullptr;
    }
    if (scratch->count >= 0) Gt2dPathLock(scratch);
    GxGrowArrayClear(scratch->segments.grow);
    scratch->closed = 0;
    scratch->flat = 1;
    scratch->current = scratch;
    const float tolerance = Gt2dPixelToleranceSquared();
    int32_t n;
    const Gt2dSegment* s = Gt2dPathSegments(sub, &n);
    for (int32_t i = 0; i < n; ++i) {
        if (s[i].kind == gt2dSEGSTART) {
            Gt2dSegment* to = Append(scratch);
            if (to) *to = s[i];
        } else if (s[i].kind == gt2dSEGLINE || i + 2 >= n || i == 0) {
            Gt2dPathLineTo(scratch, s[i].x, s[i].y);
        } else {
            Subdivide(scratch, {s[i - 1].x, s[i - 1].y}, {s[i].x, s[i].y}, {s[i + 1].x, s[i + 1].y},
                      {s[i + 2].x, s[i + 2].y}, gt2d.subdivisionLimit, tolerance);
            // Together with the loop's own step this passes the curve's three entries.
            i += 2;
        }
    }
    // Closing again joins the normals of the two ends, which the rebuilt points do not have yet.
    if (sub->closed) Gt2dPathClose(scratch);
    return scratch;
}

// ---------------------------------------------------------------- fill and stroke

namespace {

// Must stay even so that a continued strip keeps its winding, and must not exceed the size of the
// shared batch or its index table.
const int32_t kStripMax = 254;

// Collects vertices in the shared batch and draws when it is full, so two strips must not be
// filled at the same time. The owner has to call Flush at the end; fewer than three vertices draw
// nothing.
struct Strip {
    const GxMatrix* matrix;
    uint32_t flags;
    int32_t count = 0;
    void Add(const GxIm3DVertex& v) {
        if (count == kStripMax) {
            Flush();
            // The strip goes on from its last two vertices; 252 triangles
            // were drawn, so the winding of the next one is unchanged.
            gt2d.batch[0] = gt2d.batch[kStripMax - 2];
            gt2d.batch[1] = gt2d.batch[kStripMax - 1];
            count = 2;
        }
        gt2d.batch[count++] = v;
    }
    void Flush() {
        if (count >= 3) Gt2dDrawBatch(count, matrix, flags, gxPRIMTYPETRISTRIP, gt2d.identity, count);
    }
};

void EdgeAt(const Gt2dBrushEdge& e, float s, float colour[4], float uv[2]) {
    for (int k = 0; k < 4; ++k) colour[k] = e.colour[k] + e.colourDelta[k] * s;
    uv[0] = e.uv[0] + e.uvDelta[0] * s;
    uv[1] = e.uv[1] + e.uvDelta[1] * s;
}

// Drops the fraction, so 127.9 becomes 127. There is no clamp: the values must lie in 0..255, as
// mixes of brush corner colours do.
uint32_t PackFloat(const float c[4]) {
    return Gt2dPack(uint32_t(int32_t(c[0])), uint32_t(int32_t(c[1])), uint32_t(int32_t(c[2])), uint32_t(int32_t(c[3])));
}

uint32_t Solid(const Gt2dBrush* b) { return Gt2dPack(b->solid[0], b->solid[1], b->solid[2], b->solid[3]); }

// Flat sub-paths are used as they are. A curved one is flattened into the shared scratch path, so
// the result must be used up before the next curved sub-path is asked for.
const Gt2dPath* Drawable(const Gt2dPath* sub) { return sub->flat ? sub : Gt2dPathFlatten(gt2d.scratch, sub); }

// True when the points of a closed sub-path turn one way only and go round
// once (a star's points also turn one way, but go round twice).
bool Convex(const Gt2dPath* sub) {
    const Gt2dPath* p = Drawable(sub);
    int32_t n;
    const Gt2dSegment* s = Gt2dPathSegments(p, &n);
    // Repeated points, including the closing point that equals the first, have no direction and
    // would spoil the turn test, so they are left out.
    auto same = [&](int32_t a, int32_t b) { return s[a].x == s[b].x && s[a].y == s[b].y; };
    std::vector<int32_t> at;
    at.reserve(size_t(n > 0 ? n : 0));
    for (int32_t i = 0; i < n; ++i)
        if (at.empty() || !same(i, at.back())) at.push_back(i);
    while (at.size() > 1 && same(at.back(), at.front())) at.pop_back();
    const size_t m = at.size();
    if (m < 3) return true;
    int sign = 0;
    double turning = 0;
    for (size_t k = 0; k < m; ++k) {
        const Gt2dSegment& a = s[at[(k + m - 1) % m]];
        const Gt2dSegment& b = s[at[k]];
        const Gt2dSegment& c = s[at[(k + 1) % m]];
        const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, vx = double(c.x) - b.x, vy = double(c.y) - b.y;
        const double cross = ux * vy - uy * vx, dot = ux * vx + uy * vy;
        // The threshold scales with both lengths, so it is the sine of the turn that is compared
        // with 1e-6. Nearly straight joins therefore do not set or contradict the direction.
        if (std::fabs(cross) > 1e-6 * std::hypot(ux, uy) * std::hypot(vx, vy)) {
            const int here = cross > 0 ? 1 : -1;
            if (sign != 0 && here != sign) return false;
            sign = here;
        }
        turning += std::atan2(cross, dot);
    }
    // A square turns by 4 * pi/2, about 6.28, and passes under the limit of about 9.42; a
    // five-pointed star turns by about 12.57 and fails.
    return std::fabs(turning) < 3 * 3.14159265358979;  // once round is 2 pi
}

void FillOne(const Gt2dPath* sub, const Gt2dBrush* brush, const GxMatrix* matrix) {
    const Gt2dPath* p = Drawable(sub);
    int32_t n;
    const Gt2dSegment* s = Gt2dPathSegments(p, &n);
    // The zigzag below needs at least two points: with one, its third step would read before the
    // array.
    if (n < 2) return;
    float box[4] = {s[0].x, s[0].y, s[0].x, s[0].y};
    Gt2dPathExtent(p, box);
    // A box without width or height gives the gradient parameter 0 along it.
    const float wx = box[2] - box[0], wy = box[3] - box[1];
    const float ix = wx > 0 ? 1 / wx : 0, iy = wy > 0 ? 1 / wy : 0;
    const float z = gt2d.layerDepth;
    Strip strip{matrix, brush->texture ? uint32_t(gxIM3D_VERTEXUV) : 0u};
    // Places the point in the bounding box as fractions fx and fy, reads both brush edges at fx,
    // then mixes from bottom to top by fy.
    auto emit = [&](const Gt2dSegment& q) {
        const float fx = (q.x - box[0]) * ix, fy = (q.y - box[1]) * iy;
        float top[4], bottom[4], tuv[2], buv[2], c[4];
        EdgeAt(brush->top, fx, top, tuv);
        EdgeAt(brush->bottom, fx, bottom, buv);
        GxIm3DVertex v{};
        v.position = {q.x, q.y, z};
        if (brush->flags & gt2dBRUSHGRADIENT) {
            for (int k = 0; k < 4; ++k) c[k] = bottom[k] + (top[k] - bottom[k]) * fy;
            v.colour = PackFloat(c);
        } else {
            v.colour = Solid(brush);
        }
        v.u = buv[0] + (tuv[0] - buv[0]) * fy;
        v.v = buv[1] + (tuv[1] - buv[1]) * fy;
        strip.Add(v);
    };
    // Walks inwards from both ends so that the strip zigzags across the convex outline and uses
    // each point once when there are three or more. Five points go out as 4, 0, 3, 1, 2.
    int32_t j = n - 1, i = 0;
    emit(s[j--]);
    emit(s[i++]);
    for (;;) {
        emit(s[j--]);
        if (j < i) break;
        emit(s[i++]);
        if (j < i) break;
    }
    strip.Flush();
}

// Lays a band along the points, two vertices per point, one on each side. The brush runs along the
// length: a point at distance 5 of 20 reads both edges at 0.25. The top edge colours the side
// against the normal, the bottom edge the side along it.
void StrokeOne(const Gt2dPath* sub, const Gt2dBrush* brush, const GxMatrix* matrix) {
    const Gt2dPath* p = Drawable(sub);
    int32_t n;
    const Gt2dSegment* s = Gt2dPathSegments(p, &n);
    if (n < 2) return;
    const float length = s[n - 1].distance;
    const float inv = length > 0 ? 1 / length : 0;
    const float h = brush->halfWidth, z = gt2d.layerDepth;
    const bool gradient = brush->flags & gt2dBRUSHGRADIENT, textured = brush->flags & gt2dBRUSHTEXTURED;
    Strip strip{matrix, brush->texture ? uint32_t(gxIM3D_VERTEXUV) : 0u};
    for (int32_t k = 0; k < n; ++k) {
        const float t = s[k].distance * inv;
        float top[4], bottom[4], tuv[2], buv[2];
        EdgeAt(brush->top, t, top, tuv);
        EdgeAt(brush->bottom, t, bottom, buv);
        GxIm3DVertex a{}, b{};
        // The join normals are longer than one at corners, which keeps the band's width even on
        // both sides of the bend.
        a.position = {s[k].x - s[k].nx * h, s[k].y - s[k].ny * h, z};
        b.position = {s[k].x + s[k].nx * h, s[k].y + s[k].ny * h, z};
        a.colour = gradient ? PackFloat(top) : Solid(brush);
        b.colour = gradient ? PackFloat(bottom) : Solid(brush);
        if (textured) {
            a.u = tuv[0];
            a.v = tuv[1];
            b.u = buv[0];
            b.v = buv[1];
        }
        strip.Add(a);
        strip.Add(b);
    }
    strip.Flush();
}

}  // namespace

// Fills the closed sub-paths and passes over open ones. All closed ones are tested before anything
// is drawn, so a concave outline posts an error and leaves no half-drawn path. Needs a current
// camera.
Gt2dPath* Gt2dPathFill(Gt2dPath* path, Gt2dBrush* brush) {
    if (!path || !brush || !gt2d.camera) return nullptr;
    for (const Gt2dPath* sub = path; sub; sub = sub->next)
        if (sub->closed && !Convex(sub)) {
            GxErrorPostCode(gt2dMODULEPATH, gt2dERRNOTCONVEX, "only convex paths fill");
            return nullptr;
        }
    const GxMatrix* matrix = Gt2dDeviceObjectToWorld();
    Gt2dSetTextureStates(brush->texture, GX_TRUE);
    for (const Gt2dPath* sub = path; sub; sub = sub->next)
        if (sub->closed) FillOne(sub, brush, matrix);
    return path;
}

// Strokes open and closed sub-paths alike, with no demand on their shape.
Gt2dPath* Gt2dPathStroke(Gt2dPath* path, Gt2dBrush* brush) {
    if (!path || !brush || !gt2d.camera) return nullptr;
    const GxMatrix* matrix = Gt2dDeviceObjectToWorld();
    Gt2dSetTextureStates(brush->texture, GX_TRUE);
    for (const Gt2dPath* sub = path; sub; sub = sub->next) StrokeOne(sub, brush, matrix);
    return path;
}
