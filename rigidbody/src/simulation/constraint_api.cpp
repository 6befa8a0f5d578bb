// Constraints, constraint sets and stack groups taken from the simulation.
#include "core/messages.h"
#include "islands/stack_record.h"
#include "rigidbody/joints.h"
#include "rigidbody/simulation.h"

namespace {

using AttachmentLinks = MemberLinks<ConstraintAttachment, &ConstraintAttachment::next, &ConstraintAttachment::prev>;

void AppendAttachment(SimBody* body, ConstraintAttachment* node) {
    node->body = body;
    ListPushBack<AttachmentLinks>(body->attachmentHead, body->attachmentTail, node);
    body->attachmentCount += 1;
}

void UnlinkAttachment(ConstraintAttachment* node) {
    SimBody* body = node->body;
    if (!body) return;
    ListUnlink<AttachmentLinks>(body->attachmentHead, body->attachmentTail, node);
    node->body = nullptr;
    body->attachmentCount -= 1;
}

}  // namespace

Constraint* PhysicsSimulation::NewConstraint(SimBody* a, SimBody* b) {
    if (!a || !b) return nullptr;
    Constraint* c = constraintPool.Take();
    if (!c) {
        Log(physmsg::kConstraints);
        return nullptr;
    }
    c->Init();
    c->simulation = this;
    c->bodyA = a;
    c->bodyB = b;
    c->attachA.owner = c;
    c->attachB.owner = c;
    AppendAttachment(a, &c->attachA);
    AppendAttachment(b, &c->attachB);
    return c;
}

void PhysicsSimulation::ReleaseConstraint(Constraint* c) {
    if (!constraintPool.Owns(c)) return;
    UnlinkAttachment(&c->attachA);
    UnlinkAttachment(&c->attachB);
    // Only the set whose list actually holds the constraint loses it.
    if (ConstraintSet* set = c->set) {
        set->RemoveConstraint(c);
        set->state = 2;
    }
    while (ForceHook* h = c->hookHead) {
        c->hookHead = h->next;
        h->next = h->prev = nullptr;
        forceHookPool.Release(h);
    }
    c->bodyA = c->bodyB = nullptr;
    constraintPool.Release(c);
}

ConstraintSet* PhysicsSimulation::NewConstraintSet() {
    ConstraintSet* set = constraintSetPool.Take();
    if (!set) return nullptr;
    set->first = set->last = nullptr;
    set->bodyFirst = set->bodyLast = nullptr;
    set->bodyCount = 0;
    set->state = 1;
    set->solved = 0;
    return set;
}

StackRecord* PhysicsSimulation::NewStackGroup(StackRecord* firstMember) {
    StackRecord* group = stackGroupPool.Take();
    if (!group) return nullptr;
    PoolLinks<StackRecord> links = group->pool;
    group->ClearRecord();
    group->pool = links;
    group->simulation = this;
    if (firstMember) group->Append(firstMember);
    return group;
}
