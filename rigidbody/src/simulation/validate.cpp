// The validation walk of a simulation's bookkeeping: pools, body lists,
// geometry and attachment lists, constraint sets.
#include "simulation/validate.h"

#include "constraints/constraint_record.h"
#include "core/pool.h"
#include "islands/stack_record.h"
#include "sensors/line_sensor.h"

namespace rigidbody {

namespace {

using AttachmentLinks = MemberLinks<ConstraintAttachment, &ConstraintAttachment::next, &ConstraintAttachment::prev>;
using SetBodyLinks = MemberLinks<BodyRecord, &BodyRecord::setNext, &BodyRecord::setPrev>;

// All ten checks run while the array is filled, then the first fault in this order is returned.
// Null means no pool reported a fault.
const char* CheckPools(Simulation* sim) {
    const char* faults[] = {
        sim->constraintSetPool.Check(), sim->constraintPool.Check(), sim->forceHookPool.Check(),
        sim->stackMemberPool.Check(),   sim->stackGroupPool.Check(), sim->lineSensorPool.Check(),
        sim->geometryPool.Check(),      sim->rigidBodyPool.Check(),  sim->animatedBodyPool.Check(),
        sim->particlePool.Check(),
    };
    for (const char* fault : faults)
        if (fault) return fault;
    return nullptr;
}

// The geometries and constraint attachments hanging from one body.
const char* CheckBodyLinks(Simulation* sim, BodyRecord* b) {
    // The geometry list is walked by hand, comparing each back link with the element just visited
    // and counting along the way.
    int32_t n = 0;
    GeometryRecord* previous = nullptr;
    for (GeometryRecord* g = b->bounds.first; g; g = g->next) {
        // Ownership is tested before the geometry's links are read, so the walk does not follow an
        // element that has gone back to the pool.
        if (!sim->geometryPool.Owns(g)) return "body: geometry list holds a geometry that is not in use";
        if (g->prev != previous) return "body: geometry list back link does not match";
        // The count also bounds the walk: with a count of 3, a fourth element is reported at once,
        // so a cycle cannot loop forever.
        if (++n > b->bounds.count) return "body: geometry list longer than its count (or a cycle)";
        previous = g;
    }
    if (n != b->bounds.count) return "body: geometry list shorter than its count";
    if (const char* fault = CheckList<AttachmentLinks>(b->attachmentHead, b->attachmentTail, b->attachmentCount))
        return fault;
    for (ConstraintAttachment* a = b->attachmentHead; a; a = a->next) {
        // UnlinkAttachment picks the list to edit from this pointer. A node naming another body
        // would be cut from the wrong list and lower the wrong count.
        if (a->body != b) return "body: attachment names another body";
        if (!sim->constraintPool.Owns(a->owner)) return "body: attachment of a constraint that is not in use";
    }
    // A body in no constraint set is fine; only a non-null pointer has to name a set in use.
    if (b->constraintSet && !sim->constraintSetPool.Owns(b->constraintSet))
        return "body: points at a constraint set that is not in use";
    return nullptr;
}

// One walk serves rigid bodies, particles and animated bodies. The caller pairs each list with the
// pool its bodies come from and with the active state they must show.
template <class T>
const char* CheckBodyList(Simulation* sim, BodyList<T>& list, const PhysicsPool<T>& pool, bool active) {
    if (const char* fault = CheckList<PoolTraits<T>>(list.head, list.tail, list.count)) return fault;
    for (T* b = list.head; b; b = b->pool.next) {
        if (!pool.Owns(b)) return "body list: holds a body not in use in its pool";
        // The flag is reduced to true or false first, so any nonzero value counts as active.
        if ((b->active != 0) != active) return "body list: active flag does not match the list";
        if (const char* fault = CheckBodyLinks(sim, b)) return fault;
    }
    return nullptr;
}

const char* CheckBodies(Simulation* sim) {
    // The six lists are all walked before a result is looked at, and the first fault in this order
    // wins.
    const char* faults[] = {
        CheckBodyList(sim, sim->activeRigid, sim->rigidBodyPool, true),
        CheckBodyList(sim, sim->inactiveRigid, sim->rigidBodyPool, false),
        CheckBodyList(sim, sim->activeParticles, sim->particlePool, true),
        CheckBodyList(sim, sim->inactiveParticles, sim->particlePool, false),
        CheckBodyList(sim, sim->activeAnimated, sim->animatedBodyPool, true),
        CheckBodyList(sim, sim->inactiveAnimated, sim->animatedBodyPool, false),
    };
    for (const char* fault : faults)
        if (fault) return fault;
    // Every body in use is in exactly one list (the lists share the pool links).
    if (sim->activeRigid.count + sim->inactiveRigid.count != sim->rigidBodyPool.usedCount)
        return "bodies: rigid bodies in use and in the lists differ";
    // This catches a body taken from the pool but put on no list: 4 active and 2 inactive
    // particles against 7 in use is a fault.
    if (sim->activeParticles.count + sim->inactiveParticles.count != sim->particlePool.usedCount)
        return "bodies: particles in use and in the lists differ";
    if (sim->activeAnimated.count + sim->inactiveAnimated.count != sim->animatedBodyPool.usedCount)
        return "bodies: animated bodies in use and in the lists differ";
    return nullptr;
}

const char* CheckSets(Simulation* sim) {
    // Only sets in use are visited, and an empty one passes when both its lists are empty.
    for (ConstraintSet* s = sim->constraintSetPool.usedHead; s; s = s->pool.next) {
        if (const char* fault = CheckList<SetBodyLinks>(s->bodyFirst, s->bodyLast, s->bodyCount)) return fault;
        // Membership must agree both ways: the set lists the body and the body points back at the
        // set.
        for (BodyRecord* b = s->bodyFirst; b; b = b->setNext)
            if (b->constraintSet != s) return "constraint set: holds a body that points at another set";
        int32_t n = 0;
        ConstraintRecord* previous = nullptr;
        for (ConstraintRecord* c = s->first; c; c = c->setNext) {
            if (!sim->constraintPool.Owns(c)) return "constraint set: holds a constraint that is not in use";
            // ReleaseConstraint finds the set to edit through c->set, so a wrong pointer would
            // remove the constraint from a set that does not list it.
            if (c->set != s) return "constraint set: holds a constraint that points at another set";
            if (c->setPrev != previous) return "constraint set: constraint back link does not match";
            // A set keeps no count of its constraints, so the number in use in the whole pool is
            // the limit. With 5 in use, a sixth step can only mean that one was visited twice.
            if (++n > sim->constraintPool.usedCount) return "constraint set: constraint list has a cycle";
            previous = c;
        }
        // For a set without constraints previous is still null, so last must be null too, as
        // NewConstraintSet leaves it.
        if (previous != s->last) return "constraint set: last is not the last constraint";
    }
    return nullptr;
}

}  // namespace

// Returns the first fault as text, or null when none is found. The pools are checked first because
// the later walks rely on their ownership tests, used counts and used lists.
const char* CheckSimulation(Simulation* sim) {
    if (const char* fault = CheckPools(sim)) return fault;
    if (const char* fault = CheckBodies(sim)) return fault;
    return CheckSets(sim);
}

}  // namespace rigidbody
