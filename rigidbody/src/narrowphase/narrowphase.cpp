// The narrow phase: dispatch by primitive types and the deepest contact of
// two bodies' geometry lists.
#include "narrowphase/narrowphase.h"

#include <cmath>

namespace rigidbody {

namespace {

constexpr int kCandidateCapacity = 100;
// Candidate lists shared by every call (one thread runs the library).
const GeometryRecord* g_candidatesA[kCandidateCapacity];
// Both lists are refilled from index 0 by the call that uses them, and only the entries below that
// call's own counts are read. Pointers left from earlier calls stay behind them, so the arrays
// mean nothing outside one call.
const GeometryRecord* g_candidatesB[kCandidateCapacity];

// Reverses a contact computed with the primitives exchanged.
void Turn(SolverRow& c) {
    // Swapping the points and negating the normal go together: if rB = rA + normal * depth held
    // before, it still holds afterwards. The depth is the same seen from either side and stays as
    // it is.
    PhysVector t = c.rA;
    c.rA = c.rB;
    c.rB = t;
    c.normal() = narrow::Neg(c.normal());
}

}  // namespace

PhysMatrix GeometryWorldFrame(const GeometryRecord& g, const PhysMatrix& T) {
    PhysMatrix w;
    // The three axis rows are directions, so they are rotated only. The position row below is
    // rotated and then moved by the body's position: an offset of (1, 0, 0) on an unrotated body
    // at (5, 2, 0) lands at (6, 2, 0).
    for (int i = 0; i < 3; ++i) w.row[i] = PhysRotate(T, g.frame.row[i]);
    PhysVector p = PhysRotate(T, g.frame.row[3]) + T.row[3];
    p.w = 1.0f;
    w.row[3] = p;
    return w;
}

void CollidePrimitives(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                       const PhysMatrix& fb) {
    switch (a.type) {
        case ConvexBox:
            switch (b.type) {
                case ConvexBox: CollideBoxBox(c, a, fa, b, fb); return;
                case ConvexSphere: CollideBoxSphere(c, a, fa, b, fb); return;
                case ConvexCylinder: CollideBoxCylinder(c, a, fa, b, fb); return;
                case ConvexTriangleMesh: CollideBoxMesh(c, a, fa, b); return;
                default: return;
            }
        case ConvexSphere:
            switch (b.type) {
                case ConvexBox:
                    // The box comes first in this routine, so geometries and frames are exchanged
                    // together and Turn then puts the result back in the caller's order.
                    CollideBoxSphere(c, b, fb, a, fa);
                    Turn(c);
                    return;
                case ConvexSphere: CollideSphereSphere(c, a, fa, b, fb); return;
                case ConvexCylinder:
                    CollideCylinderSphere(c, b, fb, a, fa);
                    Turn(c);
                    return;
                case ConvexTriangleMesh: CollideSphereMesh(c, a, fa, b); return;
                default: return;
            }
        case ConvexCylinder:
            switch (b.type) {
                case ConvexBox:
                    CollideBoxCylinder(c, b, fb, a, fa);
                    Turn(c);
                    return;
                case ConvexSphere: CollideCylinderSphere(c, a, fa, b, fb); return;
                case ConvexCylinder: CollideCylinderCylinder(c, a, fa, b, fb); return;
                case ConvexTriangleMesh: CollideCylinderMesh(c, a, fa, b); return;
                default: return;
            }
        default: return;
    }
}

namespace {

// Frame of a geometry for the tests: meshes carry world vertices.
PhysMatrix FrameOf(const GeometryRecord& g, const PhysMatrix& T) {
    return g.type == ConvexTriangleMesh ? PhysIdentityMatrix() : GeometryWorldFrame(g, T);
}

// The deepest contact so far and the two geometries that gave it; a and b stay null until some
// pair is accepted. row.depth has no value set here and must get one before the first TryPair.
struct Best {
    SolverRow row;
    const GeometryRecord* a = nullptr;
    const GeometryRecord* b = nullptr;
};

void TryPair(Best& best, const GeometryRecord& a, const PhysMatrix& Ta, const GeometryRecord& b, const PhysMatrix& Tb) {
    SolverRow work;
    work.touching = 0;
    work.hasCentre = 0;
    CollidePrimitives(work, a, FrameOf(a, Ta), b, FrameOf(b, Tb));
    // Strictly greater, so of equally deep pairs the first one tried is kept: depths 0.02, 0.05,
    // 0.05 leave the second pair as best.
    if (work.touching && work.depth > best.row.depth) {
        best.row = work;
        best.a = &a;
        best.b = &b;
    }
}

// Turns a pair test's result r into the contact c (c and r may be the same
// record: every field of r is read before c's copy of it is written).
void Finish(SolverRow& c, const SolverRow& r, const GeometryRecord* geomA, const GeometryRecord* geomB,
            const BoundingGeometry& boundsB, const PhysMatrix& Ta, const PhysMatrix& Tb) {
    // Expects a touching result and non-null geometries. The world points are copied first because
    // rA and rB become offsets from the body positions: a point at (3, 1, 0) on a body at (2, 0,
    // 0) gives rA = (1, 1, 0). error and point2 keep the world points, axis1 and axis2 the offsets
    // in each body's own axes.
    PhysVector pa = r.rA, pb = r.rB;
    pa.w = pb.w = 0.0f;
    c.error = pa;
    c.point2 = pb;
    c.rA = pa - PhysVec(Ta.row[3].x, Ta.row[3].y, Ta.row[3].z);
    c.rB = pb - PhysVec(Tb.row[3].x, Tb.row[3].y, Tb.row[3].z);
    c.axis1 = PhysRotateInverse(Ta, c.rA);
    c.axis2 = PhysRotateInverse(Tb, c.rB);
    c.normal() = r.normal();
    c.depth = r.depth;
    c.touching = 1;
    c.kind = RowContact;
    c.materialA = geomA->material;
    // A mesh has a material per triangle, so the one the mesh test stored in the row is used
    // instead of the geometry's.
    c.materialB = boundsB.type == ConvexTriangleMesh ? r.materialB : geomB->material;
    c.hasCentre = r.hasCentre;
    c.centreA = r.centreA;
    c.centreB = r.centreB;
    c.geomA = const_cast<GeometryRecord*>(geomA);
    c.geomB = const_cast<GeometryRecord*>(geomB);
}

}  // namespace

void CollideGeometrySets(SolverRow& contact, const BoundingGeometry& boundsA, const PhysMatrix& Ta,
                         const BoundingGeometry& boundsB, const PhysMatrix& Tb) {
    // Cleared before anything else, so each early return below reports no contact.
    contact.touching = 0;
    if (boundsA.count <= 0 || boundsB.count <= 0 || boundsA.first == nullptr || boundsB.first == nullptr) return;
    if (boundsA.count == 1 && boundsB.count == 1) {
        // One geometry each: the pair test writes straight into the contact,
        // which is then finished in place.
        contact.hasCentre = 0;
        const GeometryRecord& a = *boundsA.first;
        const GeometryRecord& b = *boundsB.first;
        CollidePrimitives(contact, a, FrameOf(a, Ta), b, FrameOf(b, Tb));
        // Written as a negated comparison so that a NaN depth is rejected too.
        if (!contact.touching || !(contact.depth > -1e30f)) {
            contact.touching = 0;
            return;
        }
        Finish(contact, contact, &a, &b, boundsB, Ta, Tb);
        return;
    }
    Best best;
    // Coarse test of the two bounding boxes.
    {
        SolverRow coarse;
        coarse.touching = 0;
        // Only the touching flag is used. Bounds whose types have no pair test, such as a mesh as
        // A, also end here without contact.
        CollidePrimitives(coarse, boundsA, FrameOf(boundsA, Ta), boundsB, FrameOf(boundsB, Tb));
        if (!coarse.touching) return;
    }
    // Starting at zero means a pair from the lists counts only with a depth above zero.
    best.row.depth = 0.0f;
    best.row.touching = 0;
    if (boundsA.count == 1) {
        int n = 0;
        // The walk ends at the count or at the end of the chain, whichever comes first.
        for (const GeometryRecord* g = boundsB.first; g != nullptr && n < boundsB.count; g = g->next, ++n)
            TryPair(best, *boundsA.first, Ta, *g, Tb);
    } else if (boundsB.count == 1) {
        int n = 0;
        for (const GeometryRecord* g = boundsA.first; g != nullptr && n < boundsA.count; g = g->next, ++n)
            TryPair(best, *g, Ta, *boundsB.first, Tb);
    } else {
        // Pre-select the geometries that touch the other body's box. The lists
        // hold at most kCandidateCapacity geometries; further ones are not
        // collected.
        int na = 0, nb = 0, n = 0;
        // With 10 and 20 geometries of which 3 and 4 touch the other's box, this takes 30 box
        // tests and 12 pair tests instead of 200 pair tests. It relies on each box enclosing its
        // whole list, since a geometry sticking out could be dropped.
        PhysMatrix boxB = FrameOf(boundsB, Tb), boxA = FrameOf(boundsA, Ta);
        for (const GeometryRecord* g = boundsA.first; g != nullptr && n < boundsA.count && na < kCandidateCapacity;
             g = g->next, ++n) {
            SolverRow w;
            w.touching = 0;
            CollidePrimitives(w, *g, FrameOf(*g, Ta), boundsB, boxB);
            if (w.touching) g_candidatesA[na++] = g;
        }
        n = 0;
        for (const GeometryRecord* g = boundsB.first; g != nullptr && n < boundsB.count && nb < kCandidateCapacity;
             g = g->next, ++n) {
            SolverRow w;
            w.touching = 0;
            // A's box stays in first place, so a mesh in B's list still finds its test.
            CollidePrimitives(w, boundsA, boxA, *g, FrameOf(*g, Tb));
            if (w.touching) g_candidatesB[nb++] = g;
        }
        for (int i = 0; i < na; ++i)
            for (int j = 0; j < nb; ++j) TryPair(best, *g_candidatesA[i], Ta, *g_candidatesB[j], Tb);
    }
    // No pair was accepted, or one candidate list was empty; touching is still 0 from the start.
    if (best.a == nullptr) return;
    Finish(contact, best.row, best.a, best.b, boundsB, Ta, Tb);
}

}  // namespace rigidbody
