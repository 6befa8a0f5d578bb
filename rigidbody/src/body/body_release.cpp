// Giving bodies back to their pools.
#include "body/body_record.h"

#include "body/body_internal.h"
#include "broadphase/broadphase.h"
#include "core/checks.h"
#include "core/messages.h"
#include "simulation/simulation_record.h"
#include "simulation/simulation_internal.h"
#include "simulation/validate.h"

namespace rigidbody {

// Returns the number of bodies still in use in the pool that took the body back, 0 for null, or
// the result of EmitLog when the pool does not own the pointer.
int32_t Simulation::ReleaseBody(BodyRecord* body) {
    if (!body) return 0;
    // Check the pointer against the pool of its kind before touching anything else.
    RigidRecord* rigid = nullptr;
    AnimatedRecord* animated = nullptr;
    PhysicsPool<RigidRecord>* rigidPool = nullptr;
    if (body->kind == kBodyRigid) {
        rigid = static_cast<RigidRecord*>(body);
        bool particle = rigid->particle != 0;
        rigidPool = particle ? &particlePool : &rigidBodyPool;
        if (!rigidPool->Owns(rigid)) {
            FormatPhysicsMessage(particle ? physmsg::kInvalidParticle : physmsg::kInvalidRigidBody);
            return EmitLog(1);
        }
    } else {
        animated = static_cast<AnimatedRecord*>(body);
        if (!animatedBodyPool.Owns(animated)) {
            FormatPhysicsMessage(physmsg::kInvalidAnimatedBody);
            return EmitLog(1);
        }
    }

    // Attachments go while the body is still listed and its record intact, since releasing them
    // walks the body's own sensor, constraint and set links.
    ReleaseBodyAttachments(this, body);
    // Must come before the record returns to its pool: Remove needs the index to find the pair
    // entries and the endpoint slots to unlink them.
    if (body->broadPhaseRecord) broadPhase->Remove(body);
    while (GeometryRecord* g = body->bounds.first) {
        UnlinkGeometry(body, g);
        geometryPool.Release(g);
    }
    body->geometryIterator = nullptr;
    // Whatever still points at a freed body (a remembered support) sees it inactive.
    const bool wasActive = body->active != 0;
    body->active = 0;

    if (rigid) {
        // The head moves on before h is released, so the loop never reads a hook that the pool
        // already has.
        while (ForceHook* h = rigid->forceHookHead) {
            rigid->forceHookHead = h->next;
            h->next = h->prev = nullptr;
            forceHookPool.Release(h);
        }
        // The active flag is already 0 here, so the saved value names the list the body is really
        // in.
        RigidListOf(this, rigid, wasActive).Unlink(rigid);
        rigidPool->Release(rigid);
        RB_CHECK_STATE(CheckSimulation(this));
        return rigidPool->usedCount;
    }
    AnimatedListOf(this, wasActive).Unlink(animated);
    animatedBodyPool.Release(animated);
    RB_CHECK_STATE(CheckSimulation(this));
    return animatedBodyPool.usedCount;
}

// Takes the head afresh each time, because ReleaseBody unlinks it; a saved next pointer is not
// needed.
void ReleaseAllBodies(Simulation* sim) {
    BodyList<RigidRecord>* rigidLists[4] = {&sim->activeRigid, &sim->inactiveRigid, &sim->activeParticles,
                                            &sim->inactiveParticles};
    for (BodyList<RigidRecord>* list : rigidLists)
        while (list->head) sim->ReleaseBody(list->head);
    while (sim->activeAnimated.head) sim->ReleaseBody(sim->activeAnimated.head);
    while (sim->inactiveAnimated.head) sim->ReleaseBody(sim->inactiveAnimated.head);
}

}  // namespace rigidbody
