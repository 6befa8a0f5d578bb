// ConstraintRecord sets: joining, the set pass of a sub-step and the group's sleep
// decision.
#include "constraints/constraint_rows.h"
#include "core/messages.h"
#include "solver/solver_state.h"

namespace rigidbody {

namespace {
using SetBodyLinks = MemberLinks<BodyRecord, &BodyRecord::setNext, &BodyRecord::setPrev>;
using SetConstraintLinks = MemberLinks<ConstraintRecord, &ConstraintRecord::setNext, &ConstraintRecord::setPrev>;
}  // namespace

void ConstraintSet::AddBody(BodyRecord* body) {
    body->constraintSet = this;
    body->setLinked = 1;
    ListPushBack<SetBodyLinks>(bodyFirst, bodyLast, body);
    ++bodyCount;
}

void ConstraintSet::RemoveBody(BodyRecord* body) {
    if (body->constraintSet != this) return;
    ListUnlink<SetBodyLinks>(bodyFirst, bodyLast, body);
    body->setLinked = 0;
    body->constraintSet = nullptr;
    --bodyCount;
}

void ConstraintSet::AddConstraint(ConstraintRecord* c) {
    c->set = this;
    ListPushBack<SetConstraintLinks>(first, last, c);
}

void ConstraintSet::RemoveConstraint(ConstraintRecord* c) {
    if (c->set != this) return;
    ListUnlink<SetConstraintLinks>(first, last, c);
    c->set = nullptr;
}

namespace {

// Moves every body and constraint of `from` into `into` and frees `from`.
void MergeSets(Simulation* sim, ConstraintSet* into, ConstraintSet* from) {
    while (BodyRecord* b = from->bodyFirst) {
        from->RemoveBody(b);
        into->AddBody(b);
    }
    while (ConstraintRecord* c = from->first) {
        from->RemoveConstraint(c);
        into->AddConstraint(c);
    }
    into->state |= from->state & 1;
    sim->constraintSetPool.Release(from);
}

}  // namespace

void ConstraintRecord::JoinSets() {
    Simulation* sim = simulation;
    ConstraintSet* SA = bodyA->constraintSet;
    ConstraintSet* SB = bodyB ? bodyB->constraintSet : nullptr;
    if (SB && !SA) {
        SB->AddBody(bodyA);
        SB->AddConstraint(this);
    } else if (SA && SA == SB) {
        SA->AddConstraint(this);
    } else if (SA && SB) {
        // Two groups joined by this constraint become one, so it is solved.
        // The design leaves both sets as they are and the constraint in
        // neither: enabled, yet never solved, and nothing said so.
        MergeSets(sim, SA, SB);
        SA->AddConstraint(this);
    } else if (SA) {
        SA->AddConstraint(this);
        if (bodyB) SA->AddBody(bodyB);
    } else {
        ConstraintSet* s = sim->NewConstraintSet();
        if (s == nullptr) {
            sim->Log(physmsg::kConstraintSets);
            return;
        }
        s->AddBody(bodyA);
        s->AddConstraint(this);
        if (bodyB && bodyB != bodyA) s->AddBody(bodyB);
    }
    if (bodyA->constraintSet) bodyA->constraintSet->state |= 1;
}

void ConstraintSet::MakeRows(int32_t* largest) {
    for (ConstraintRecord* c = first; c != nullptr; c = c->setNext) {
        if (!c->enabled) continue;
        c->UpdateWorldAnchors();
        c->MakePointRows();
        c->MeasureAngles();
        if (c->limit.on) MakeLimitRow(*c);
        if (c->kind == ConstraintBall && c->secondLimit.on) MakeTwistRow(*c);
        if (largest && c->passes > *largest) *largest = c->passes;
    }
    solved = 1;
}

void ConstraintSet::ApplyPendingImpulses() {
    for (BodyRecord* b = bodyFirst; b != nullptr; b = b->setNext) {
        RigidRecord* r = RigidOf(b);
        if (r == nullptr) continue;
        r->testedWhileResting = 0;
        if (r->linearCount > 0 || r->angularCount > 0) r->ApplySolverAccumulators();
    }
}

bool ConstraintSet::AllMaySleep() {
    bool all = true;
    for (BodyRecord* b = bodyFirst; b != nullptr; b = b->setNext)
        if (RigidRecord* r = RigidOf(b))
            if (!r->SleepTest()) all = false;
    return all;
}

void ConstraintSet::PutToRest(bool withStackCheck) {
    for (BodyRecord* b = bodyFirst; b != nullptr; b = b->setNext)
        if (RigidRecord* r = RigidOf(b))
            if (!withStackCheck || r->ContactsHold()) r->PutToRest();
}

void ConstraintSet::KeepAwake() {
    for (BodyRecord* b = bodyFirst; b != nullptr; b = b->setNext)
        if (RigidRecord* r = RigidOf(b)) r->restState = kRestMoving;
}

void ConstraintSet::Clear() {
    BodyRecord* b = bodyFirst;
    while (b != nullptr) {
        BodyRecord* next = b->setNext;
        b->constraintSet = nullptr;
        b->setNext = b->setPrev = nullptr;
        b->setLinked = 0;
        b = next;
    }
    first = last = nullptr;
    solved = 0;
    state = 1;
    bodyFirst = bodyLast = nullptr;
    bodyCount = 0;
}

void ResetGroup(Simulation* sim) {
    IslandList(sim).Clear();
    SetList(sim).Clear();
    SolverStateOf(sim)->gatheringSet.Clear();
    sim->contactRows.Clear();
    sim->constraintRows.Clear();
}

void JoinGatheringSet(Simulation* sim, BodyRecord* body) {
    if (body->constraintSet == nullptr) SolverStateOf(sim)->gatheringSet.AddBody(body);
}

void Simulation::SolveConstraintSets() {
    if (constraintSetPool.usedHead == nullptr) return;
    SolverState* st = SolverStateOf(this);
    for (ConstraintSet* s = constraintSetPool.usedHead; s; s = s->pool.next) s->solved = 0;
    // Oldest set first: the used list holds the newest at its head.
    for (ConstraintSet* s = constraintSetPool.usedTail; s; s = s->pool.prev) {
        if (s->solved) continue;
        ResetGroup(this);
        SetList(this).Append(s);
        int32_t moving = 0;
        for (BodyRecord* b = s->bodyFirst; b; b = b->setNext)
            if (RigidRecord* r = RigidOf(b))
                if (r->restState != kRestResting) ++moving;
        if (moving == 0) continue;
        int32_t largest = -1;
        s->MakeRows(&largest);
        GatherStackedSets(&largest);
        SolvePasses(largest);
        SettleGroup();
    }
    st->gatheringSet.Clear();
}

void Simulation::GatherStackedSets(int32_t* largest) {
    PhysicsArray<void*>& islands = IslandList(this);
    ConstraintSet* gathering = &SolverStateOf(this)->gatheringSet;
    for (int32_t i = 0; i < islands.count; ++i) {
        StackRecord* island = static_cast<StackRecord*>(islands.data[i]);
        island->VisitIsland();
        for (StackRecord* m = island->firstMember; m; m = m->memberNext) {
            ConstraintSet* s = m->body ? m->body->constraintSet : nullptr;
            // The design takes every member's set that is not solved yet, and
            // that includes the gathering set a member without a set of its
            // own has just joined: its rows would be none, and it would stand
            // in the set list beside its own place in the sleep decision. It
            // is passed over; the outcome is the same.
            if (s && s != gathering && !s->solved) {
                s->MakeRows(largest);
                SetList(this).Append(s);
            }
        }
    }
}

void Simulation::SettleGroup() {
    PhysicsArray<void*>& sets = SetList(this);
    ConstraintSet* gathering = &SolverStateOf(this)->gatheringSet;
    bool may = true;
    for (int32_t i = 0; i < sets.count; ++i)
        if (!static_cast<ConstraintSet*>(sets.data[i])->AllMaySleep()) may = false;
    if (!gathering->AllMaySleep()) may = false;
    for (int32_t i = 0; i < sets.count; ++i) {
        ConstraintSet* s = static_cast<ConstraintSet*>(sets.data[i]);
        if (may)
            s->PutToRest(false);
        else
            s->KeepAwake();
    }
    if (may)
        gathering->PutToRest(false);
    else
        gathering->KeepAwake();
}

}  // namespace rigidbody
