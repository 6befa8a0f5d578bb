// Constraints, constraint sets and stack groups taken from the simulation.
#include "core/checks.h"
#include "core/messages.h"
#include "islands/stack_record.h"
#include "constraints/constraint_record.h"
#include "simulation/simulation_record.h"
#include "simulation/validate.h"

namespace rigidbody {

namespace {

using AttachmentLinks = MemberLinks<ConstraintAttachment, &ConstraintAttachment::next, &ConstraintAttachment::prev>;

// The node lives inside its constraint, so attaching allocates nothing. Its body pointer is stored
// because UnlinkAttachment finds the list to edit through it. A constraint whose two ends name the
// same body adds two nodes there and raises the count by 2.
void AppendAttachment(BodyRecord* body, ConstraintAttachment* node) {
    node->body = body;
    ListPushBack<AttachmentLinks>(body->attachmentHead, body->attachmentTail, node);
    body->attachmentCount += 1;
}

void UnlinkAttachment(ConstraintAttachment* node) {
    BodyRecord* body = node->body;
    // A null body means the node hangs on no list, so unlinking it again leaves the lists and
    // counts alone.
    if (!body) return;
    ListUnlink<AttachmentLinks>(body->attachmentHead, body->attachmentTail, node);
    node->body = nullptr;
    body->attachmentCount -= 1;
}

}  // namespace

ConstraintRecord* Simulation::NewConstraint(BodyRecord* a, BodyRecord* b) {
    if (!a || !b) return nullptr;
    ConstraintRecord* c = constraintPool.Take();
    if (!c) {
        Log(physmsg::kConstraints);
        return nullptr;
    }
    c->Init();
    c->simulation = this;
    c->bodyA = a;
    c->bodyB = b;
    // Each attachment points back at its constraint, which is how a walk over a body's attachments
    // reaches the constraint.
    c->attachA.owner = c;
    c->attachB.owner = c;
    AppendAttachment(a, &c->attachA);
    AppendAttachment(b, &c->attachB);
    return c;
}

void Simulation::ReleaseConstraint(ConstraintRecord* c) {
    // Anything the pool does not count as in use is ignored before its fields are read.
    if (!constraintPool.Owns(c)) return;
    UnlinkAttachment(&c->attachA);
    UnlinkAttachment(&c->attachB);
    // Only the set whose list actually holds the constraint loses it.
    if (ConstraintSet* set = c->set) {
        set->RemoveConstraint(c);
        set->state = 2;
    }
    // Hooks are popped from the head: the list moves on to h->next before that link is cleared and
    // the hook goes back to its pool.
    while (ForceHook* h = c->hookHead) {
        c->hookHead = h->next;
        h->next = h->prev = nullptr;
        forceHookPool.Release(h);
    }
    c->bodyA = c->bodyB = nullptr;
    constraintPool.Release(c);
    // The check runs last, once the body lists, the set and the pools should agree again.
    RB_CHECK_STATE(CheckSimulation(this));
}

ConstraintSet* Simulation::NewConstraintSet() {
    ConstraintSet* set = constraintSetPool.Take();
    if (!set) return nullptr;
    set->first = set->last = nullptr;
    set->bodyFirst = set->bodyLast = nullptr;
    set->bodyCount = 0;
    set->state = 1;
    set->solved = 0;
    return set;
}

StackRecord* Simulation::NewStackGroup(StackRecord* firstMember) {
    StackRecord* group = stackGroupPool.Take();
    if (!group) return nullptr;
    // Take has already linked the record into the pool, so its links are saved around ClearRecord
    // and put back. Losing them would break the pool's own list.
    PoolLinks<StackRecord> links = group->pool;
    group->ClearRecord();
    group->pool = links;
    group->simulation = this;
    // Without a first member the group is handed out empty.
    if (firstMember) group->Append(firstMember);
    return group;
}

}  // namespace rigidbody
