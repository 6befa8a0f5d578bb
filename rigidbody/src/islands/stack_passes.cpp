// The two stack passes of a sub-step: the upkeep (which islands rest, which
// supports still hold, islands taken apart in turn) and the stack contact
// pass (lone bodies answered one by one, other islands solved as groups).
#include "solver/solver_state.h"

namespace rigidbody {

namespace {

// The body's back pointer is cleared while the record still names the body, because ClearRecord
// wipes that field. The record also leaves its island first, so no member list keeps a link to a
// released record.
void ReturnMember(Simulation* sim, StackRecord* m) {
    if (m->island) m->island->Remove(m);
    if (m->body) m->body->memberRecord = nullptr;
    m->ClearRecord();
    sim->stackMemberPool.Release(m);
}

// A member without a body does not count against rest, and an empty island counts as resting, so
// UpdateStacks leaves it to its final sweep.
bool IslandResting(const StackRecord* island) {
    for (const StackRecord* m = island->firstMember; m; m = m->memberNext) {
        const RigidRecord* b = m->body;
        if (b == nullptr) continue;
        if (b->restState != kRestResting || b->pushedOut) return false;
    }
    return true;
}

// A resting body outside a constraint set needs at least two counted supports to stay asleep; with
// one or none it is woken. A body in the lone-body island that has lost every support also gives
// its member record back. Records with isNew set are passed over, as they have no supports of
// their own to check.
void CheckSupports(Simulation* sim, BodyList<RigidRecord>& list) {
    StackRecord* lone = sim->loneBodyIsland;
    for (RigidRecord* b = list.head; b; b = b->pool.next) {
        StackRecord* m = b->memberRecord;
        if (m == nullptr || m->isNew) continue;
        int32_t r = b->StackCheck();
        b->pushedOut = 0;
        if (r > 1) continue;
        if (r == 0 && m->island == lone) ReturnMember(sim, m);
        if (b->restState == kRestResting && b->constraintSet == nullptr) b->Wake();
    }
}

}  // namespace

void Simulation::UpdateStacks() {
    PhysicsArray<void*>& collected = SetList(this);
    collected.Clear();
    // The rest flags are worked out before CheckSupports runs, because IslandResting reads
    // pushedOut and CheckSupports clears it.
    for (StackRecord* g = stackGroupPool.usedHead; g; g = g->pool.next) {
        g->allResting = IslandResting(g) ? 1 : 0;
        if (!g->allResting) collected.Append(g);
    }
    CheckSupports(this, activeRigid);
    CheckSupports(this, activeParticles);
    // One fifth of the collected islands is rebuilt per step. With 12 islands and stepCounter 7
    // the turn is 2, so entries 2 and 7 are taken apart.
    int32_t turn = int32_t(stepCounter % 5u);
    for (int32_t i = 0; i < collected.count; ++i) {
        if (i % 5 != turn) continue;
        StackRecord* g = static_cast<StackRecord*>(collected.data[i]);
        // An island merged away earlier in this loop is no longer in use.
        if (!stackGroupPool.Owns(g) || g->allResting) continue;
        g->TakeApart();
        stackGroupPool.Release(g);
    }
    collected.Clear();
    StackRecord* g = stackGroupPool.usedHead;
    while (g) {
        StackRecord* next = g->pool.next;
        if (g->memberCount == 0) stackGroupPool.Release(g);
        g = next;
    }
}

void Simulation::SolveStacks() {
    SolverState* st = SolverStateOf(this);
    StackRecord* lone = loneBodyIsland;
    contactRows.Clear();
    st->secondPass = 1;
    for (StackRecord* m = lone->firstMember; m; m = m->memberNext) {
        RigidRecord* b = m->body;
        // Bodies whose rows DrawStack has already queued have rowsPending cleared and are skipped
        // here.
        if (b == nullptr || b->restState == kRestResting || !b->rowsPending) continue;
        b->QueueStackRows(0);
        if (contactRows.count == 0) continue;
        for (int32_t r = 0; r < contactRows.count; ++r) {
            SolverRow& row = contactRows.data[r];
            AnswerContact(row.bodyA, row.bodyB, &row, 2, 1.0f);
        }
        BodyRecord* lastA = contactRows.data[contactRows.count - 1].bodyA;
        contactRows.Clear();
        RigidRecord* a = RigidOf(lastA);
        // The order matters: ContactsHold refuses a body without two or three counted contacts and
        // may reset supportShape, which SupportCheck then reads.
        if (a && a->SleepTest() && a->ContactsHold() && a->SupportCheck() != 0) a->PutToRest();
    }
    // Islands of one member are dissolved.
    StackRecord* g = stackGroupPool.usedHead;
    while (g) {
        StackRecord* next = g->pool.next;
        if (g->memberCount <= 1) {
            // A last member that was merely a support has no use for its record now; one with
            // supports of its own moves to the lone-body island.
            StackRecord* m = g->firstMember;
            if (m) {
                g->Remove(m);
                if (m->isNew)
                    ReturnMember(this, m);
                else
                    lone->Append(m);
            }
            stackGroupPool.Release(g);
        }
        g = next;
    }
    ConstraintSet& gathering = st->gatheringSet;
    for (g = stackGroupPool.usedHead; g; g = g->pool.next) {
        if (g->allResting || g->drawn) continue;
        ResetGroup(this);
        g->VisitIsland();
        SolvePasses(4);
        // The gathered bodies go to rest together or not at all.
        if (gathering.AllMaySleep()) gathering.PutToRest(true);
    }
    gathering.Clear();
    contactRows.Clear();
}

}  // namespace rigidbody
