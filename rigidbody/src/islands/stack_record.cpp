// Island bookkeeping: member lists, merging, visiting an island for a solve
// and taking an island apart into the groups its support links still form.
#include "solver/solver_state.h"

namespace rigidbody {

// The pool links survive the wipe because the record stays chained in its pool; resetting them
// would cut that chain.
void StackRecord::ClearRecord() {
    PoolLinks<StackRecord> keep = pool;
    *this = StackRecord();
    pool = keep;
}

namespace {
using MemberListLinks = MemberLinks<StackRecord, &StackRecord::memberNext, &StackRecord::memberPrev>;
}  // namespace

// The member must not be in another island's list: its links are overwritten here without being
// unlinked first, so callers remove it beforehand.
void StackRecord::Append(StackRecord* m) {
    m->island = this;
    ListPushBack<MemberListLinks>(firstMember, lastMember, m);
    ++memberCount;
}

void StackRecord::Remove(StackRecord* m) {
    // A record that belongs elsewhere is left alone, which keeps memberCount and both lists
    // consistent.
    if (m->island != this) return;
    ListUnlink<MemberListLinks>(firstMember, lastMember, m);
    m->island = nullptr;
    --memberCount;
}

void StackRecord::MergeInto(StackRecord* target) {
    if (target == this || memberCount == 0) return;
    // Members are relabelled one by one, then the whole chain is spliced behind the target's last
    // member in its old order. Merging 2 members into an island of 4 leaves 6 there and 0 here;
    // releasing the emptied island is up to the caller.
    for (StackRecord* m = firstMember; m; m = m->memberNext) m->island = target;
    if (target->lastMember) {
        target->lastMember->memberNext = firstMember;
        firstMember->memberPrev = target->lastMember;
    } else {
        target->firstMember = firstMember;
    }
    target->lastMember = lastMember;
    target->memberCount += memberCount;
    firstMember = lastMember = nullptr;
    memberCount = 0;
}

void StackRecord::VisitMember(int32_t add) {
    // Marking the member before descending ends the recursion when supports form a loop. Supports
    // not yet visited queue their rows before this member does, so for C on B on A a visit to C
    // queues A, then B, then C. The recursion is as deep as the chain of supports.
    visited = 1;
    RigidRecord* b = body;
    if (b == nullptr) return;
    Simulation* sim = b->simulation;
    for (ContactSlot& slot : b->contactMemory.slots) {
        if (slot.kind == kSupportNone || slot.support == nullptr) continue;
        RigidRecord* s = RigidOf(slot.support);
        if (s == nullptr || s->memberRecord == nullptr || s->memberRecord->visited) continue;
        if (add && s->constraintSet == nullptr) JoinGatheringSet(sim, s);
        if (s->memberRecord->isNew == 0) s->memberRecord->VisitMember(add);
    }
    b->QueueStackRows(add);
}

void StackRecord::VisitIsland() {
    // All flags are cleared before the first visit, since VisitMember can reach members further
    // down the list.
    for (StackRecord* m = firstMember; m; m = m->memberNext) m->visited = 0;
    for (StackRecord* m = firstMember; m; m = m->memberNext) {
        if (m->visited || m->body == nullptr) continue;
        JoinGatheringSet(m->body->simulation, m->body);
        if (m->isNew == 0) m->VisitMember(1);
    }
}

// Empties this island and regroups its members by the supports they still rest on (new groups made, touching
// groups merged); members left without a group are released. Always true.
bool StackRecord::TakeApart() {
    Simulation* sim = simulation;
    PhysicsArray<void*>& list = IslandList(sim);
    // This array is shared with DrawStack, so islands it has gathered there are dropped by this
    // call.
    list.Clear();
    while (StackRecord* m = firstMember) {
        Remove(m);
        m->allResting = m->drawn = 0;
        list.Append(m);
    }
    StackRecord* loneIsland = sim->loneBodyIsland;
    for (int32_t i = 0; i < list.count; ++i) {
        StackRecord* R = static_cast<StackRecord*>(list.data[i]);
        // An unsupported member starts no group from its own contacts, but can still be drawn into
        // one as the support of another member.
        if (R->unsupported || R->body == nullptr) continue;
        for (ContactSlot& slot : R->body->contactMemory.slots) {
            if (slot.kind == kSupportNone) continue;
            RigidRecord* S = RigidOf(slot.support);
            if (S == nullptr || S->memberRecord == nullptr || S->memberRecord == R) continue;
            StackRecord* RS = S->memberRecord;
            // A support stacked alone joins this group rather than pulling it
            // into the lone-body island, which never merges or leaves.
            if (RS->island == loneIsland) loneIsland->Remove(RS);
            // Take A on B on C, listed in that order: A makes a group with B, then B brings C into
            // it. Contacts with animated bodies or the terrain link nothing here.
            if (RS->island == nullptr) {
                if (R->island == nullptr) {
                    StackRecord* group = sim->NewStackGroup(nullptr);
                    if (group == nullptr) continue;
                    group->drawn = drawn;
                    group->Append(R);
                    group->Append(RS);
                } else {
                    R->island->Append(RS);
                }
            } else if (R->island == nullptr) {
                RS->island->Append(R);
            } else if (R->island != RS->island) {
                StackRecord* gone = RS->island;
                gone->MergeInto(R->island);
                // The island merged away may be one that UpdateStacks has still to reach, hence
                // its test of pool ownership.
                sim->stackGroupPool.Release(gone);
            }
        }
    }
    for (int32_t i = 0; i < list.count; ++i) {
        StackRecord* R = static_cast<StackRecord*>(list.data[i]);
        // A body resting on the terrain alone ends up here; RegisterSupport gives it a new record
        // at its next support contact.
        if (R->island != nullptr) continue;
        if (R->body) R->body->memberRecord = nullptr;
        R->ClearRecord();
        sim->stackMemberPool.Release(R);
    }
    list.Clear();
    return true;
}

}  // namespace rigidbody
