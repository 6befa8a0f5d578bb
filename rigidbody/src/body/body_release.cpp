// Giving bodies back to their pools.
#include "rigidbody/body.h"

#include "body/body_internal.h"
#include "broadphase/broadphase.h"
#include "core/messages.h"
#include "rigidbody/simulation.h"
#include "simulation/simulation_internal.h"

int32_t PhysicsSimulation::ReleaseBody(SimBody* body) {
    if (!body) return 0;
    // Check the pointer against the pool of its kind before touching anything else.
    RigidBody* rigid = nullptr;
    AnimatedBody* animated = nullptr;
    PhysicsPool<RigidBody>* rigidPool = nullptr;
    if (body->kind == kBodyRigid) {
        rigid = static_cast<RigidBody*>(body);
        bool particle = rigid->particle != 0;
        rigidPool = particle ? &particlePool : &rigidBodyPool;
        if (!rigidPool->Owns(rigid)) {
            FormatPhysicsMessage(particle ? physmsg::kInvalidParticle : physmsg::kInvalidRigidBody);
            return EmitLog(1);
        }
    } else {
        animated = static_cast<AnimatedBody*>(body);
        if (!animatedBodyPool.Owns(animated)) {
            FormatPhysicsMessage(physmsg::kInvalidAnimatedBody);
            return EmitLog(1);
        }
    }

    ReleaseBodyAttachments(this, body);
    if (body->broadPhaseRecord) broadPhase->Remove(body);
    while (ConvexGeometry* g = body->bounds.first) {
        UnlinkGeometry(body, g);
        geometryPool.Release(g);
    }
    body->geometryIterator = nullptr;
    // Whatever still points at a freed body (a remembered support) sees it inactive.
    const bool wasActive = body->active != 0;
    body->active = 0;

    if (rigid) {
        while (ForceHook* h = rigid->forceHookHead) {
            rigid->forceHookHead = h->next;
            h->next = h->prev = nullptr;
            forceHookPool.Release(h);
        }
        RigidListOf(this, rigid, wasActive).Unlink(rigid);
        rigidPool->Release(rigid);
        return rigidPool->usedCount;
    }
    AnimatedListOf(this, wasActive).Unlink(animated);
    animatedBodyPool.Release(animated);
    return animatedBodyPool.usedCount;
}

void ReleaseAllBodies(PhysicsSimulation* sim) {
    BodyList<RigidBody>* rigidLists[4] = {&sim->activeRigid, &sim->inactiveRigid, &sim->activeParticles,
                                          &sim->inactiveParticles};
    for (BodyList<RigidBody>* list : rigidLists)
        while (list->head) sim->ReleaseBody(list->head);
    while (sim->activeAnimated.head) sim->ReleaseBody(sim->activeAnimated.head);
    while (sim->inactiveAnimated.head) sim->ReleaseBody(sim->inactiveAnimated.head);
}
