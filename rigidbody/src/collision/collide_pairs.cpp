// The body-pair pass.
#include <cmath>
#include <cstring>

#include "broadphase/broadphase.h"
#include "collision/collision_internal.h"
#include "narrowphase/narrowphase.h"
#include "sensors/line_sensor.h"

namespace rigidbody {

namespace {

// Turns the broad phase's overlap records into contacts. CollideBodyPairs drops pairs that need no
// test, fills one SolverRow on the stack from the geometry test or from a client callback, and
// passes it first to RespondToContact and then to the report callback. The other functions convert
// between client structures and the solver row. Reports are all written into this one static
// object, so a returned pointer shows its contact until the next report is filled.
CollisionReport g_report;

// Code 0 is kept for terrain, which FillTerrainReport passes directly.
int32_t KindCode(const BodyRecord* b) { return b->kind == kBodyRigid ? 1 : 2; }

}  // namespace

bool NormalCounts(const PhysVector& n) {
    // The finite test has to come first: comparisons with NaN are false, so a NaN normal would
    // otherwise pass the size test below.
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return false;
    return !(std::fabs(n.x) < 1e-6f && std::fabs(n.y) < 1e-6f && std::fabs(n.z) < 1e-6f);
}

// The result's points are in world space and must be in (a, b) order. Subtracting each body's
// origin gives the lever arms, and the inverse rotation turns those into body space for axis1 and
// axis2.
void ContactFromCustomResult(SolverRow& c, BodyRecord* a, BodyRecord* b, const CustomPairResult& r) {
    const PhysVector pa = PhysVec(r.pointA[0], r.pointA[1], r.pointA[2], r.pointA[3]);
    const PhysVector pb = PhysVec(r.pointB[0], r.pointB[1], r.pointB[2], r.pointB[3]);
    const PhysMatrix& ta = a->Transform();
    const PhysMatrix& tb = b->Transform();
    c.rA = PhysVec(pa.x - ta.row[3].x, pa.y - ta.row[3].y, pa.z - ta.row[3].z);
    c.rB = PhysVec(pb.x - tb.row[3].x, pb.y - tb.row[3].y, pb.z - tb.row[3].z);
    c.axis1 = PhysRotateInverse(ta, c.rA);
    c.axis2 = PhysRotateInverse(tb, c.rB);
    // These two fields carry the world contact points, and FillReport reads them back as pointA
    // and pointB.
    c.error = pa;
    c.point2 = pb;
    PhysVector n = PhysVec(r.normal[0], r.normal[1], r.normal[2], r.normal[3]);
    c.basis.row[2] = n;
    PerpendicularBasis(n, c.basis.row[0], c.basis.row[1]);
    c.depth = r.depth;
    // Materials arrive as floats and are cut toward zero, so 2.9 becomes 2.
    c.materialA = static_cast<int32_t>(r.materialA);
    c.materialB = static_cast<int32_t>(r.materialB);
    c.touching = 1;
    c.bodyA = a;
    c.bodyB = b;
    c.geomA = c.geomB = nullptr;
}

namespace {

// Fills the shared report with what every contact carries; the callers add
// who touched whom. The client sees its own objects: body A's SimBody and,
// for the second body, its SimBody or the terrain's mesh geometry.
CollisionReport* FillReport(const SolverRow& c, BodyRecord* a, void* b, int32_t kindA, int32_t kindB,
                            GeometryRecord* geometryB) {
    CollisionReport& r = g_report;
    r.bodyA = a->self;
    r.bodyB = b;
    r.kindA = kindA;
    r.kindB = kindB;
    r.geometryA = c.geomA;
    r.geometryB = geometryB;
    r.materialA = c.materialA;
    r.materialB = c.materialB;
    r.leverA = c.axis1;
    r.leverB = c.axis2;
    r.pointA = c.error;
    r.pointB = c.point2;
    r.relativeVelocity = c.relVel;
    r.normal = c.normal();
    return &r;
}

}  // namespace

CollisionReport* FillPairReport(const SolverRow& c, BodyRecord* a, BodyRecord* b) {
    return FillReport(c, a, b->self, KindCode(a), KindCode(b), c.geomB);
}

// For a terrain contact the row's second geometry is the terrain's mesh: it
// stands in for the second body, and there is no second convex geometry.
CollisionReport* FillTerrainReport(const SolverRow& c, BodyRecord* body) {
    // The pointer is brought to ConvexGeometry before it becomes a void pointer, because the
    // client must cast it back to that same type.
    return FillReport(c, body, static_cast<ConvexGeometry*>(c.geomB), 1, 0, nullptr);
}

void Simulation::CollideBodyPairs() {
    BroadPhaseOverlap* next = nullptr;
    for (BroadPhaseOverlap* o = broadPhase->FirstOverlap(); o; o = next) {
        // The link is read before the pair is handled, so the walk does not depend on this record
        // still being in the list afterwards.
        next = o->pool.next;
        BodyRecord* a = o->a;
        BodyRecord* b = o->b;
        // From here on at least one body is rigid, which the casts in the mixed branches rely on.
        if (!a->IsRigid() && !b->IsRigid()) continue;
        const int32_t response = responses.Lookup(a->collisionClass, b->collisionClass);
        if (response == 0) continue;
        // Pairs that are not tested at all are passed over before any contact
        // record is set up.
        if (a->IsRigid() && b->IsRigid()) {
            RigidRecord* ra = static_cast<RigidRecord*>(a);
            RigidRecord* rb = static_cast<RigidRecord*>(b);
            const bool bothRest = ra->restState == kRestResting && rb->restState == kRestResting;
            // Within one constraint set both bodies must allow inside collisions, and a resting
            // pair is skipped even if one is marked testedWhileResting. Outside a shared set that
            // mark on either body is enough to keep a resting pair tested.
            if (ra->constraintSet && ra->constraintSet == rb->constraintSet) {
                if (!(ra->collideInsideSet && rb->collideInsideSet)) continue;
                if (bothRest) continue;
            } else if (bothRest && !ra->testedWhileResting && !rb->testedWhileResting) {
                continue;
            }
        } else {
            RigidRecord* r = static_cast<RigidRecord*>(a->IsRigid() ? a : b);
            AnimatedRecord* n = static_cast<AnimatedRecord*>(a->IsRigid() ? b : a);
            // A resting body is tested again once the animated body has moved, or when it was
            // itself marked for testing.
            if (r->restState == kRestResting && !r->testedWhileResting && !n->moved) continue;
        }
        SolverRow contact;
        // Cleared here because a client test that reports no hit leaves the row unfilled, and the
        // check after the branches reads this flag.
        contact.touching = 0;
        bool custom = false;
        const PhysMatrix& ta = a->Transform();
        const PhysMatrix& tb = b->Transform();
        if (a->IsRigid() && b->IsRigid()) {
            if (!a->customTest && !b->customTest) {
                CollideGeometrySets(contact, a->bounds, ta, b->bounds, tb);
                // Sensors run whether or not the geometries touched, each body's list against the
                // other body's geometry.
                LineSensor::TestList(a->sensorHead, ta, b->bounds, tb, b);
                LineSensor::TestList(b->sensorHead, tb, a->bounds, ta, a);
            } else {
                // There is no fallback to the geometry test: without a callback, a pair with a
                // custom body gets no contact.
                if (!customRigidRigid) continue;
                CustomPairResult result;
                // Fields the callback leaves alone read as zero. A normal left at zero then fails
                // NormalCounts, so no impulse follows.
                std::memset(&result, 0, sizeof(result));
                if (customRigidRigid(a, b, &result)) ContactFromCustomResult(contact, a, b, result);
                custom = true;
            }
        } else {
            RigidRecord* r = static_cast<RigidRecord*>(a->IsRigid() ? a : b);
            AnimatedRecord* n = static_cast<AnimatedRecord*>(a->IsRigid() ? b : a);
            if (!a->customTest && !b->customTest) {
                CollideGeometrySets(contact, a->bounds, ta, b->bounds, tb);
                LineSensor::TestList(r->sensorHead, r->Transform(), n->bounds, n->transform, n);
            } else {
                if (!customRigidAnimated) continue;
                CustomPairResult result;
                std::memset(&result, 0, sizeof(result));
                if (customRigidAnimated(r, n, &result)) {
                    // The overlap record may hold the animated body first, while the callback gets
                    // the rigid one first. A normal of (0, 1, 0) then becomes (0, -1, 0); depth is
                    // the same from both sides and stays.
                    if (a == n) {  // the result speaks of (rigid, animated): turn it round
                        for (int i = 0; i < 3; ++i) result.normal[i] = -result.normal[i];
                        for (int i = 0; i < 4; ++i) {
                            float t = result.pointA[i];
                            result.pointA[i] = result.pointB[i];
                            result.pointB[i] = t;
                        }
                        float m = result.materialA;
                        result.materialA = result.materialB;
                        result.materialB = m;
                    }
                    ContactFromCustomResult(contact, a, b, result);
                }
                custom = true;
            }
        }
        if (!contact.touching) continue;
        contact.bodyA = a;
        contact.bodyB = b;
        // Two held bodies exchange no impulse, but their contact can still be reported.
        const bool held = a->IsRigid() && b->IsRigid() && static_cast<RigidRecord*>(a)->restState == kRestHeld &&
                          static_cast<RigidRecord*>(b)->restState == kRestHeld;
        // This runs before the report because RespondToContact can write the relative velocity
        // that the report copies. The two response bits are independent, so a pair may have either
        // one alone.
        if ((response & ResponseImpulse) && !held && NormalCounts(contact.normal())) RespondToContact(a, b, &contact);
        if ((response & ResponseReport) && collisionReport && !custom) collisionReport(FillPairReport(contact, a, b));
    }
}

}  // namespace rigidbody
