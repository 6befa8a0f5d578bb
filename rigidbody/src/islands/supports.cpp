// Supports of a rigid body: registering a support contact, checking the
// remembered supports, and queueing them as solver rows.
#include <cmath>
#include <new>

#include "core/messages.h"
#include "solver/solver_state.h"

namespace rigidbody {

namespace {

PhysVector Dir(const PhysVector& v) { return PhysVec(v.x, v.y, v.z); }

// The record comes back without an island, so the caller has to append it to one. The body must
// not have a record yet, because its pointer is overwritten. An exhausted pool gives null and a
// logged message.
StackRecord* NewMember(Simulation* sim, RigidRecord* body, int32_t isNew) {
    StackRecord* r = sim->stackMemberPool.Take();
    if (r == nullptr) {
        sim->Log(physmsg::kStackRecords);
        return nullptr;
    }
    r->ClearRecord();
    r->simulation = sim;
    r->body = body;
    r->isNew = isNew;
    body->memberRecord = r;
    return r;
}

void Detach(StackRecord* m) {
    if (m->island) m->island->Remove(m);
}

// A new island holding a then b; false (both left where they are) when the
// island pool is exhausted.
bool NewIsland(Simulation* sim, StackRecord* a, StackRecord* b) {
    StackRecord* group = sim->NewStackGroup(nullptr);
    if (group == nullptr) {
        sim->Log(physmsg::kStackRecords);
        return false;
    }
    // Both members leave their old islands only once the group exists, and they must leave,
    // because Append does not unlink them.
    Detach(a);
    group->Append(a);
    if (b) {
        Detach(b);
        group->Append(b);
    }
    return true;
}

ContactSlot SlotFromContact(RigidRecord* body, const SolverRow& c) {
    ContactSlot e;
    e.leverBody = Dir(c.axis1);
    e.leverSupport = Dir(c.axis2);
    // The normal is kept in the support's coordinates, so it turns with the support when
    // UpdateContactSlot rotates it back to world space.
    e.normal = PhysRotateInverse(c.bodyB->Transform(), c.normal());
    e.body = body;
    e.support = c.bodyB;
    e.depth = c.depth;
    e.materialBody = c.materialA;
    e.materialSupport = c.materialB;
    e.kind = c.bodyB->kind == kBodyRigid ? kSupportRigid : kSupportAnimated;
    return e;
}

bool SupportIsLive(Simulation* sim, BodyRecord* s) {
    // The terrain body is tested first because it is a member of the simulation and belongs to
    // none of the pools asked below.
    if (s == &sim->terrainBody) return true;
    if (!s->active) return false;
    if (s->kind == kBodyRigid) {
        RigidRecord* r = static_cast<RigidRecord*>(s);
        return r->particle ? sim->particlePool.Owns(r) : sim->rigidBodyPool.Owns(r);
    }
    return sim->animatedBodyPool.Owns(static_cast<AnimatedRecord*>(s));
}

void EmptySlot(ContactSlot& s) {
    s.kind = kSupportNone;
    s.support = nullptr;
}

// Derives the world fields of one remembered contact from the current
// transforms of its two bodies.
void UpdateContactSlot(ContactSlot& s) {
    const PhysMatrix& A = s.body->Transform();
    const PhysMatrix& B = s.support->Transform();
    // A negative normalSeparation means overlap, a positive one a gap; driftSq is the squared
    // sideways slip left after removing the normal part. For a separation of (0.03, 0.005, 0) and
    // normal (0, 1, 0) they are 0.005 and 0.0009.
    s.worldPointBody = PhysRotate(A, s.leverBody) + Dir(A.row[3]);
    s.worldNormal = PhysRotate(B, s.normal);
    s.worldPointSupport = PhysRotate(B, s.leverSupport) + Dir(B.row[3]);
    s.separation = s.worldPointBody - s.worldPointSupport;
    s.normalSeparation = PhysDot3(s.separation, s.worldNormal);
    PhysVector side = s.separation - s.worldNormal * s.normalSeparation;
    s.driftSq = PhysDot3(side, side);
}

}  // namespace

// The geometric fields keep their old values; kind is what marks a slot as empty, so readers must
// test it first.
void RigidRecord::ClearContactMemory() {
    for (ContactSlot& s : contactMemory.slots) {
        s.kind = kSupportNone;
        s.body = nullptr;
        s.support = nullptr;
        s.stamp = 0;
    }
}

// The calling body is the upper one and bodyB its support. The result is 1 when the contact and
// the island link are both in place, and 0 when there is no other body or a pool ran out.
int32_t RigidRecord::RegisterSupport(SolverRow* contact) {
    Simulation* sim = simulation;
    BodyRecord* S = contact->bodyB;
    if (S == nullptr || S == this) return 0;
    RigidRecord* SR = RigidOf(S);
    StackRecord* lone = sim->loneBodyIsland;
    StackRecord* A = memberRecord;
    if (A == nullptr) {
        // A body without a record may still hold slots from an earlier stack, so its memory starts
        // empty.
        ClearContactMemory();
        RememberContact(SlotFromContact(this, *contact));
        A = NewMember(sim, this, 0);
        if (A == nullptr) return 0;
        if (SR == nullptr) {
            // An animated or terrain support has no member record, so the body goes to the
            // lone-body island.
            lone->Append(A);
        } else if (SR->memberRecord && SR->memberRecord->island == lone) {
            // Two linked bodies may not stay in the lone-body island, so both move to a new one;
            // if none can be had, the upper body is stacked alone.
            if (!NewIsland(sim, A, SR->memberRecord)) lone->Append(A);
        } else if (SR->memberRecord && SR->memberRecord->island) {
            SR->memberRecord->island->Append(A);
        } else {
            StackRecord* SM = SR->memberRecord;
            if (SM == nullptr) {
                SR->ClearContactMemory();
                // The support gets a record marked isNew, which keeps CheckSupports from testing
                // it for supports it does not have.
                SM = NewMember(sim, SR, 1);
                if (SM == nullptr) {
                    lone->Append(A);
                    return 0;
                }
            }
            if (!NewIsland(sim, A, SM)) {
                lone->Append(A);
                return 0;
            }
        }
        return 1;
    }
    // The body was known only as a support and now rests on something itself. Clearing the mark
    // lets the upkeep check it from here on.
    if (A->isNew) {
        A->isNew = 0;
        ClearContactMemory();
    }
    RememberContact(SlotFromContact(this, *contact));
    if (SR == nullptr) return 1;
    StackRecord* SM = SR->memberRecord;
    if (SM == nullptr) {
        SR->ClearContactMemory();
        SM = NewMember(sim, SR, 1);
        if (SM == nullptr) return 0;
        if (A->island != nullptr && A->island != lone) {
            A->island->Append(SM);
        } else if (!NewIsland(sim, A, SM)) {
            lone->Append(SM);
            return 0;
        }
        return 1;
    }
    StackRecord* IA = A->island;
    StackRecord* IS = SM->island;
    // Having no island is treated like being in the lone-body island: neither may be merged, so
    // the member itself is moved.
    bool aLone = IA == nullptr || IA == lone;
    bool sLone = IS == nullptr || IS == lone;
    if (aLone && sLone) {
        if (!NewIsland(sim, A, SM)) return 0;
    } else if (sLone) {
        Detach(SM);
        IA->Append(SM);
    } else if (aLone) {
        Detach(A);
        IS->Append(A);
    } else if (IA != IS) {
        // Both bodies have real islands, so the support's members move over and its emptied island
        // is released at once. If the two islands are the same, nothing needs doing.
        IS->MergeInto(IA);
        sim->stackGroupPool.Release(IS);
    }
    return 1;
}

int32_t RigidRecord::ContactsHold() {
    StackRecord* m = memberRecord;
    if (m == nullptr || m->isNew) return 0;
    // Shape 1 stands for two counted contacts and shape 2 for three, as set by QueueStackRows; any
    // other value cannot hold the body at rest.
    int n = supportShape == 1 ? 2 : (supportShape == 2 ? 3 : 0);
    if (n == 0) return 0;
    for (int i = 0; i < n; ++i) {
        int idx = supportIndices[i];
        if (idx < 0 || idx > 2) return 0;
        ContactSlot& s = contactMemory.slots[idx];
        if (s.kind == kSupportNone || s.support == nullptr) {
            supportShape = 0;
            return 0;
        }
        // The points are worked out anew from the current frames, because the solve may have moved
        // the bodies since the slot's world fields were filled. The limit is a squared distance:
        // 0.002 allows about 0.045 between the points.
        PhysVector pa = PhysRotate(state.frame, s.leverBody) + Dir(state.frame.row[3]);
        const PhysMatrix& B = s.support->Transform();
        PhysVector pb = PhysRotate(B, s.leverSupport) + Dir(B.row[3]);
        PhysVector d = pa - pb;
        if (PhysDot3(d, d) > 0.002f) {
            EmptySlot(s);
            supportShape = 0;
            return 0;
        }
    }
    return 1;
}

namespace {

// Tests whether the origin lies inside the triangle, grown by a tenth about its centroid, by
// comparing the signs of three cross products; either winding will do. The growth admits an origin
// on the rim: for corners (0,0), (2,0), (0,2) the first moves to about (-0.067,-0.067) and all
// three products are negative. A product of zero fails.
bool SupportTriangleHolds(const float x[3], const float z[3]) {
    float cx = (x[0] + x[1] + x[2]) / 3.0f, cz = (z[0] + z[1] + z[2]) / 3.0f;
    float gx[3], gz[3];
    for (int i = 0; i < 3; ++i) {
        gx[i] = cx + 1.1f * (x[i] - cx);
        gz[i] = cz + 1.1f * (z[i] - cz);
    }
    float v0 = gz[0] * gx[1] - gz[1] * gx[0];
    float v1 = gz[1] * gx[2] - gz[2] * gx[1];
    float v2 = gz[2] * gx[0] - gz[0] * gx[2];
    return (v0 > 0 && v1 > 0 && v2 > 0) || (v0 < 0 && v1 < 0 && v2 < 0);
}

bool SupportMoving(const ContactSlot& s) {
    RigidRecord* r = RigidOf(s.support);
    return r != nullptr && r->restState != kRestResting;
}

}  // namespace

int32_t RigidRecord::SupportCheck() {
    const PhysVector& F = stepForce;
    // With practically no force there is nothing to tip the body over, so the contacts need no
    // test.
    if (std::fabs(F.x) < 1e-6f && std::fabs(F.y) < 1e-6f && std::fabs(F.z) < 1e-6f) return 3;
    float fl = PhysLength3(F);
    PhysVector d = fl == 0.0f ? PhysVec(0, 0, 0) : Dir(F) * (1.0f / fl);
    PhysVector t, b;
    // Contact points are projected onto the plane across the force, relative to the body's
    // position. The body is balanced when its own position, the origin of that plane, falls within
    // the support.
    PerpendicularBasis(d, t, b);
    PhysVector pos = Dir(state.frame.row[3]);
    if (supportShape == 2) {
        float x[3], z[3];
        for (int i = 0; i < 3; ++i) {
            const ContactSlot& s = contactMemory.slots[i];
            // A body may not go to rest on a rigid body that is still awake, so a stack falls
            // asleep from the bottom up.
            if (SupportMoving(s)) return 0;
            PhysVector r = s.worldPointBody - pos;
            x[i] = PhysDot3(r, t);
            z[i] = PhysDot3(r, b);
        }
        return SupportTriangleHolds(x, z) ? 3 : 0;
    }
    if (supportShape == 1) {
        PhysVector p[2];
        for (int i = 0; i < 2; ++i) {
            int idx = supportIndices[i];
            if (idx < 0 || idx > 2) return 0;
            const ContactSlot& s = contactMemory.slots[idx];
            if (SupportMoving(s)) return 0;
            PhysVector r = s.worldPointBody - pos;
            p[i] = PhysVec(PhysDot3(r, t), 0.0f, PhysDot3(r, b));
        }
        PhysVector ab = p[1] - p[0];
        float len = std::sqrt(PhysDot3(ab, ab));
        // With two contacts the origin must lie within 0.005 of the line through them. Points (-1,
        // 0.003) and (1, 0.003) leave an offset of 0.003 and pass. If the points coincide, the
        // direction is zero and the distance to the point itself counts.
        PhysVector e = len < 1e-6f ? PhysVec(0, 0, 0) : ab * (1.0f / len);
        PhysVector off = p[0] - e * PhysDot3(p[0], e);
        return std::sqrt(PhysDot3(off, off)) < 0.005f ? 2 : 0;
    }
    return 0;
}

int32_t RigidRecord::StackCheck() {
    StackRecord* m = memberRecord;
    if (m == nullptr) return 0;
    // A support that was released or parked holds nothing up any more: its
    // slot is emptied, so a body resting on it wakes and falls.
    for (ContactSlot& s : contactMemory.slots) {
        if (s.kind == kSupportNone || s.support == nullptr) continue;
        if (!SupportIsLive(simulation, s.support)) {
            EmptySlot(s);
            supportShape = 0;
        }
    }
    // For a body at rest the rest state of its supports is enough, and no contact is measured
    // again. An awake rigid support ends the count: resting, awake, resting gives 1, too few for
    // CheckSupports to let the body sleep. A moved animated support is merely left out.
    if (restState == kRestResting && !testedWhileResting) {
        int32_t count = 0;
        for (ContactSlot& s : contactMemory.slots) {
            if (s.kind == kSupportNone || s.support == nullptr) continue;
            if (s.support->kind != kBodyRigid) {
                if (static_cast<AnimatedRecord*>(s.support)->moved) continue;
                ++count;
                continue;
            }
            RigidRecord* r = static_cast<RigidRecord*>(s.support);
            if (r->restState == kRestResting && !r->testedWhileResting)
                ++count;
            else
                break;
        }
        return count;
    }
    int32_t count = 0;
    const PhysVector& g = simulation->gravityDirection;
    for (ContactSlot& s : contactMemory.slots) {
        if (s.kind == kSupportNone || s.support == nullptr) continue;
        UpdateContactSlot(s);
        // A contact counts while its normal does not point along gravity, the gap is at most 0.01
        // and the slip at most about 0.032 (0.001 squared). Otherwise it is forgotten, and the
        // support shape with it.
        if (PhysDot3(s.worldNormal, g) <= 0.0f && s.normalSeparation <= 0.01f && s.driftSq <= 0.001f) {
            ++count;
        } else {
            EmptySlot(s);
            supportShape = 0;
        }
    }
    // TakeApart reads this flag, so the support check has to come before islands are rebuilt.
    m->unsupported = count > 0 ? 0 : 1;
    return count;
}

int32_t RigidRecord::QueueStackRows(int32_t force) {
    Simulation* sim = simulation;
    int cand[3];
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        ContactSlot& s = contactMemory.slots[i];
        if (s.kind == kSupportNone) continue;
        if (s.support == nullptr || !SupportIsLive(sim, s.support)) {
            EmptySlot(s);
            continue;
        }
        UpdateContactSlot(s);
        // The slip allowed here is wider than in StackCheck: 0.025 squared is about 0.16.
        if (s.driftSq > 0.025f) {
            EmptySlot(s);
            supportShape = 0;
            continue;
        }
        cand[n++] = i;
    }
    if (n == 0) {
        supportShape = 0;
        return 0;
    }
    // Each row is built in place at the end of the contact row array and only
    // counted in when it is queued.
    PhysicsArray<SolverRow>& rows = sim->contactRows;
    auto queue = [&](int i) {
        // Without room for another row the contact is skipped, though the loop below still counts
        // it as a support.
        if (!rows.Reserve(rows.count + 1)) return;
        ContactSlot& s = contactMemory.slots[i];
        SolverRow& row = *new (rows.data + rows.count) SolverRow();
        row.kind = RowQueuedContact;
        row.bodyA = this;
        row.bodyB = s.support;
        row.rA = s.worldPointBody - Dir(state.frame.row[3]);
        row.rB = s.worldPointSupport - Dir(s.support->Transform().row[3]);
        row.error = s.worldPointBody;
        row.point2 = s.worldPointSupport;
        row.normal() = Dir(s.worldNormal);
        row.materialA = s.materialBody;
        row.materialB = s.materialSupport;
        row.depth = -s.normalSeparation;
        row.error2 = 1.0f;
        row.touching = 1;
        row.relVel = RowRelativeVelocity(row);
        row.relSpeed = PhysLength3(row.relVel);
        // The idle test may let go of a resting body; the impulse matrix is
        // still built with both, and an idle row is never prepared at all.
        BodyRecord* a = row.bodyA;
        BodyRecord* b = row.bodyB;
        // Returning before the count is raised discards the row; the next contact is built over
        // it.
        if (!force && row.IsIdle()) return;
        BodyRecord* keptA = row.bodyA;
        BodyRecord* keptB = row.bodyB;
        row.bodyA = a;
        row.bodyB = b;
        row.Prepare(false, false);
        row.bodyA = keptA;
        row.bodyB = keptB;
        ++rows.count;
    };
    if (particle) {
        // A particle is answered at one contact, the one with the largest normalSeparation: of
        // -0.02 and 0.001 the second is chosen.
        int best = cand[0];
        for (int k = 1; k < n; ++k)
            if (contactMemory.slots[cand[k]].normalSeparation > contactMemory.slots[best].normalSeparation)
                best = cand[k];
        queue(best);
        return 1;
    }
    // A single overlapping contact is queued directly and leaves no support shape, so ContactsHold
    // will not let the body rest on it.
    if (n == 1 && contactMemory.slots[cand[0]].normalSeparation < 0.0f) {
        queue(cand[0]);
        supportShape = 0;
        return 1;
    }
    int count = 0;
    for (int k = 0; k < n; ++k) {
        // A contact more than 0.01 apart gets no row but stays remembered, so it can count again
        // later.
        if (contactMemory.slots[cand[k]].normalSeparation > 0.01f) continue;
        queue(cand[k]);
        supportIndices[count++] = cand[k];
    }
    supportShape = count == 2 ? 1 : (count == 3 ? 2 : 0);
    return count;
}

void RigidRecord::DrawStack() {
    StackRecord* m = memberRecord;
    if (m == nullptr) return;
    if (m->island == nullptr || m->island->lone) {
        // Clearing the flag keeps SolveStacks from answering the same lone body a second time.
        if (rowsPending) {
            rowsPending = 0;
            QueueStackRows(1);
        }
        return;
    }
    // The drawn flag puts an island in the list once, however many of its members ask, and makes
    // SolveStacks pass it over.
    if (!m->island->drawn) {
        IslandList(simulation).Append(m->island);
        m->island->drawn = 1;
    }
}

}  // namespace rigidbody
