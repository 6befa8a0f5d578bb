// Body life cycle: taking bodies from their pools, geometries, bounds,
// activation and parking, and giving bodies back.
#include "body/body_record.h"

#include <cmath>
#include <new>

#include "body/body_internal.h"
#include "broadphase/broadphase.h"
#include "core/messages.h"
#include "simulation/simulation_record.h"
#include "simulation/simulation_internal.h"

namespace rigidbody {

namespace {

// Common reset of the leading part (links, lists, bounds, flags).
void ResetLeading(BodyRecord* b) {
    b->bounds.Reset();
    b->bounds.first = nullptr;
    b->bounds.count = 0;
    b->bounds.largestExtent = 0.0f;
    // Rows 0 to 2 hold half sizes, so 0.5 on each axis makes a unit cube centred on the body's
    // origin, which holds until RefreshBounds builds a box from the geometries.
    b->boxMatrix = PhysMatrix();
    b->boxMatrix.row[0] = PhysVec(0.5f, 0, 0);
    b->boxMatrix.row[1] = PhysVec(0, 0.5f, 0);
    b->boxMatrix.row[2] = PhysVec(0, 0, 0.5f);
    b->boxMatrix.row[3] = PhysVec(0, 0, 0, 1);
}

}  // namespace

void ResetRigidBody(RigidRecord* body) {
    // The pool links live inside the record, so they are carried across the destroy and rebuild
    // below; otherwise the record would come up with default links while the pool still relies on
    // the old ones.
    PoolLinks<RigidRecord> links = body->pool;
    body->~RigidRecord();
    new (body) RigidRecord();
    body->pool = links;
    body->kind = kBodyRigid;
    ResetLeading(body);
    // Comes last so that the rest reference is taken from the default state just built.
    body->RefreshRestReference();
}

void ResetAnimatedBody(AnimatedRecord* body) {
    PoolLinks<AnimatedRecord> links = body->pool;
    body->~AnimatedRecord();
    new (body) AnimatedRecord();
    body->pool = links;
    body->kind = kBodyAnimated;
    ResetLeading(body);
}

// The particle flag picks the pair of lists, so it must be set before the first call and stay
// fixed while the body is listed, or Unlink would work on the wrong list.
BodyList<RigidRecord>& RigidListOf(Simulation* sim, RigidRecord* body, bool active) {
    if (body->particle) return active ? sim->activeParticles : sim->inactiveParticles;
    return active ? sim->activeRigid : sim->inactiveRigid;
}

BodyList<AnimatedRecord>& AnimatedListOf(Simulation* sim, bool active) {
    return active ? sim->activeAnimated : sim->inactiveAnimated;
}

void AppendGeometry(BodyRecord* body, GeometryRecord* g) {
    g->next = nullptr;
    g->prev = nullptr;
    if (!body->bounds.first) {
        body->bounds.first = g;
    } else {
        GeometryRecord* last = body->bounds.first;
        while (last->next) last = last->next;
        last->next = g;
        g->prev = last;
    }
    body->bounds.count += 1;
}

void UnlinkGeometry(BodyRecord* body, GeometryRecord* g) {
    // Without this, a removal halfway through a NextGeometry walk would leave the iterator on an
    // unlinked geometry whose next is null, ending the walk early.
    if (body->geometryIterator == g) body->geometryIterator = g->next;
    // A null prev is taken to mean that g is the head, so g must really belong to this body.
    if (g->prev)
        g->prev->next = g->next;
    else
        body->bounds.first = g->next;
    if (g->next) g->next->prev = g->prev;
    g->next = g->prev = nullptr;
    body->bounds.count -= 1;
}

RigidRecord* Simulation::NewBodyFromPool(bool particle) {
    PhysicsPool<RigidRecord>& pool = particle ? particlePool : rigidBodyPool;
    RigidRecord* b = pool.Take();
    if (!b) {
        Log(particle ? physmsg::kParticles : physmsg::kRigidBodies);
        return nullptr;
    }
    ResetRigidBody(b);
    // Set after the reset, which clears it, and before RigidListOf, which reads it to choose the
    // list.
    b->particle = particle ? 1 : 0;
    RigidListOf(this, b, true).Append(b);
    // With 10 rigid and 4 animated bodies, a particle at pool index 2 gets 10 + 4 + 2 = 16, while
    // a rigid body at pool index 2 simply gets 2.
    b->index = particle ? rigidCount + animatedCount + pool.IndexOf(b) : pool.IndexOf(b);
    b->simulation = this;
    b->gravityForce = gravity * b->mass;  // the first sub-step already falls
    return b;
}

AnimatedRecord* Simulation::NewAnimatedBody() {
    AnimatedRecord* b = animatedBodyPool.Take();
    if (!b) return nullptr;
    ResetAnimatedBody(b);
    b->moved = 0;
    activeAnimated.Append(b);
    b->index = rigidCount + animatedBodyPool.IndexOf(b);
    b->simulation = this;
    b->transform = PhysIdentityMatrix();
    return b;
}

GeometryRecord* BodyRecord::AttachNewGeometry() {
    GeometryRecord* g = simulation->geometryPool.Take();
    if (!g) {
        simulation->Log(physmsg::kGeometries);
        return nullptr;
    }
    g->Reset();
    AppendGeometry(this, g);
    // Covers a body that was not taking part until now: the append above made its count nonzero.
    // Parked bodies wait for SetActiveState, and a negative index has no place in the pair tables.
    if (active && !broadPhaseRecord && index >= 0) simulation->broadPhase->Queue(this, nullptr);
    return g;
}

void BodyRecord::RewindGeometries() { geometryIterator = bounds.first; }

GeometryRecord* BodyRecord::NextGeometry() {
    GeometryRecord* g = geometryIterator;
    // Advances before returning, so the caller may unlink the returned geometry without disturbing
    // the walk.
    if (g) geometryIterator = g->next;
    return g;
}

bool BodyRecord::SetCollisionClass(int32_t cls) {
    if (cls < 0 || cls >= kCollisionClassCount) return false;
    collisionClass = cls;
    return true;
}

void BodyRecord::SetCustomTest(int32_t flag) {
    customTest = flag;
    // Clearing the flag does not take the body out of the broad phase; only setting it can queue
    // one.
    if (flag && active && !broadPhaseRecord && index >= 0) simulation->broadPhase->Queue(this, nullptr);
}

const PhysMatrix& BodyRecord::Transform() const {
    if (kind == kBodyRigid) return static_cast<const RigidRecord*>(this)->state.frame;
    return static_cast<const AnimatedRecord*>(this)->transform;
}

void BodyRecord::UpdateWorldBox() {
    const PhysMatrix& t = Transform();
    const PhysVector& c = boxMatrix.row[3];
    PhysVector centre = PhysRotate(t, c) + t.row[3];
    PhysVector a[3];
    for (int i = 0; i < 3; ++i) a[i] = PhysRotate(t, boxMatrix.row[i]);
    float ext[3];
    // Each world half extent sums the absolute parts of the three rotated axes. Half sizes 1, 2, 3
    // turned 90 degrees about z give extents 2, 1, 3.
    ext[0] = std::fabs(a[0].x) + std::fabs(a[1].x) + std::fabs(a[2].x);
    ext[1] = std::fabs(a[0].y) + std::fabs(a[1].y) + std::fabs(a[2].y);
    ext[2] = std::fabs(a[0].z) + std::fabs(a[1].z) + std::fabs(a[2].z);
    worldMin = PhysVec(centre.x - ext[0], centre.y - ext[1], centre.z - ext[2]);
    worldMax = PhysVec(centre.x + ext[0], centre.y + ext[1], centre.z + ext[2]);
    const float mins[3] = {worldMin.x, worldMin.y, worldMin.z};
    const float maxs[3] = {worldMax.x, worldMax.y, worldMax.z};
    for (int k = 0; k < 3; ++k) {
        // Slots are null on axes the broad phase does not sort and for bodies not yet inserted.
        // Only the values change here; the order is restored by the next SortAxis.
        if (endpoints[kEndpointMaxX + k]) endpoints[kEndpointMaxX + k]->value = maxs[k];
        if (endpoints[kEndpointMinX + k]) endpoints[kEndpointMinX + k]->value = mins[k];
    }
}

void BodyRecord::SetActiveState(int32_t activate, BodyRecord* hint) {
    if (active) {
        if (activate) return;
        if (kind == kBodyRigid) {
            RigidRecord* r = static_cast<RigidRecord*>(this);
            RigidListOf(simulation, r, true).Unlink(r);
            RigidListOf(simulation, r, false).Append(r);
        } else {
            AnimatedRecord* a = static_cast<AnimatedRecord*>(this);
            simulation->activeAnimated.Unlink(a);
            simulation->inactiveAnimated.Append(a);
        }
        // Removal also drops overlap records and any pending queue entry, so a parked body yields
        // no pairs.
        if (broadPhaseRecord) simulation->broadPhase->Remove(this);
        active = 0;
        return;
    }
    if (!activate) return;
    if (kind == kBodyRigid) {
        RigidRecord* r = static_cast<RigidRecord*>(this);
        RigidListOf(simulation, r, false).Unlink(r);
        RigidListOf(simulation, r, true).Append(r);
    } else {
        AnimatedRecord* a = static_cast<AnimatedRecord*>(this);
        simulation->inactiveAnimated.Unlink(a);
        simulation->activeAnimated.Append(a);
    }
    active = 1;
    // The world box may be stale after parking; insertion recomputes it. A body with neither
    // geometries nor custom test stays out until it gains one.
    if (TakesPartInBroadPhase(this) && !broadPhaseRecord) simulation->broadPhase->Queue(this, hint);
}

}  // namespace rigidbody
