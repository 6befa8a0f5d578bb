// The broad phase: sorted endpoint axes and the overlap-pair table they keep up to date.
#include "broadphase/broadphase.h"

#include "core/messages.h"
#include "simulation/simulation_record.h"

namespace rigidbody {

namespace {

float AxisValue(const PhysVector& v, int32_t axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Relies on particles being numbered after all other bodies; the terrain's index of -1 therefore
// counts as no particle.
bool IsParticle(const BodyRecord* b, int32_t bodyCount) { return b->index >= bodyCount; }

// A zero-filled table of n entries (their all-zero state is their empty one).
template <class T>
T* AllocateTable(PhysicsAllocator* a, size_t n) {
    // Null also means "nothing to allocate", which is why SetUp checks the count before treating
    // null as a failure.
    if (n == 0) return nullptr;
    return static_cast<T*>(a->AllocateZeroed(sizeof(T) * n, 0));
}

}  // namespace

bool SortedAxisBroadPhase::SetUp(Simulation* sim, uint8_t axisMask) {
    simulation = sim;
    mask = axisMask;
    allocator = sim->allocator;
    rigidCount = sim->rigidCount;
    animatedCount = sim->animatedCount;
    bodyCount = rigidCount + animatedCount;
    particleCount = sim->particleCount;
    const size_t n = static_cast<size_t>(bodyCount);
    const size_t p = static_cast<size_t>(particleCount);
    // One entry per unordered pair of distinct bodies: 4 bodies need 4 * 3 / 2 = 6.
    const size_t pairCount = n > 1 ? n * (n - 1) / 2 : 0;
    pairs = AllocateTable<BroadPhasePair>(allocator, pairCount);
    if (pairCount && !pairs) return false;
    particlePairs = AllocateTable<BroadPhasePair>(allocator, n * p);
    if ((n * p) != 0 && !particlePairs) return false;
    // One slot per body is enough, because Queue refuses a body that already has a member record
    // and Remove takes its entry out.
    queue = AllocateTable<BroadPhaseQueueEntry>(allocator, n + p);
    if (n + p && !queue) return false;
    queueCount = 0;
    if (!members.Create(allocator, bodyCount + particleCount, false)) return false;
    // The overlap pool is sized for every pair at once and mostly stays empty:
    // its elements are made as pairs start to overlap.
    if (!overlaps.Create(allocator, sim->capacities.overlapPairBufferCount, true, true)) return false;
    overlapLimit = overlaps.capacity;
    for (int32_t k = 0; k < 3; ++k) {
        axes[k].axis = k;
        axes[k].bit = static_cast<uint8_t>(1u << k);
        axes[k].head = axes[k].tail = nullptr;
        // An axis outside the mask gets no endpoint pool and is skipped by sorting, insertion and
        // removal alike.
        if (!(mask & axes[k].bit)) continue;
        if (!axes[k].endpoints.Create(allocator, 2 * (bodyCount + particleCount), false)) return false;
    }
    return true;
}

void SortedAxisBroadPhase::TearDown() {
    if (allocator) {
        if (pairs) allocator->Release(pairs);
        if (particlePairs) allocator->Release(particlePairs);
        if (queue) allocator->Release(queue);
    }
    // Nulling the tables keeps a second call from releasing them twice.
    pairs = particlePairs = nullptr;
    queue = nullptr;
    members.Destroy();
    overlaps.Destroy();
    for (BroadPhaseAxis& a : axes) a.endpoints.Destroy();
}

// The result does not depend on argument order. Null means the pair has no entry: the same body, a
// negative index, two particles, or a missing table.
BroadPhasePair* SortedAxisBroadPhase::PairEntry(const BodyRecord* a, const BodyRecord* b) {
    int32_t i = a->index, j = b->index;
    if (i < 0 || j < 0 || i == j) return nullptr;
    if (i > j) {
        int32_t t = i;
        i = j;
        j = t;
    }
    if (j < bodyCount) {
        if (!pairs) return nullptr;
        // Triangular layout, where row j holds the partners below j: the pair 1 and 3 lands at 3 *
        // 2 / 2 + 1 = 4, after one entry for j = 1 and two for j = 2.
        return pairs + static_cast<size_t>(j) * static_cast<size_t>(j - 1) / 2 + static_cast<size_t>(i);
    }
    if (i >= bodyCount || j >= bodyCount + particleCount || !particlePairs) return nullptr;
    // One row of particles per body: with 5 bodies and 10 particles, body 2 and particle index 8
    // give 3 + 2 * 10 = 23.
    return particlePairs + static_cast<size_t>(j - bodyCount) +
           static_cast<size_t>(i) * static_cast<size_t>(particleCount);
}

BroadPhaseOverlap* SortedAxisBroadPhase::NewOverlap(BodyRecord* a, BodyRecord* b) {
    BroadPhaseOverlap* o = overlaps.usedCount < overlapLimit ? overlaps.Take() : nullptr;
    if (!o) {
        simulation->Log(physmsg::kOverlapPairs);
        return nullptr;
    }
    o->a = a;
    o->b = b;
    return o;
}

// Does nothing for an entry without a record, so callers need not check whether the pair ever got
// one.
void SortedAxisBroadPhase::ReleaseOverlap(BroadPhasePair* entry) {
    if (!entry->overlap) return;
    entry->overlap->a = entry->overlap->b = nullptr;
    overlaps.Release(entry->overlap);
    entry->overlap = nullptr;
}

void SortedAxisBroadPhase::Unlink(BroadPhaseAxis& axis, BroadPhaseEndpoint* e) {
    ListUnlink<PoolTraits<BroadPhaseEndpoint>>(axis.head, axis.tail, e);
}

// The endpoint must be out of the list already, since its old neighbours are not repaired here.
void SortedAxisBroadPhase::LinkBefore(BroadPhaseAxis& axis, BroadPhaseEndpoint* e, BroadPhaseEndpoint* before) {
    if (!before) {  // append at the tail
        ListPushBack<PoolTraits<BroadPhaseEndpoint>>(axis.head, axis.tail, e);
        return;
    }
    e->pool.next = before;
    e->pool.prev = before->pool.prev;
    if (before->pool.prev)
        before->pool.prev->pool.next = e;
    else
        axis.head = e;
    before->pool.prev = e;
}

// Only registers the body; endpoints and pairs come with the next Update. The member record taken
// here is what makes a repeated call harmless, and it keeps queueCount within the table.
void SortedAxisBroadPhase::Queue(BodyRecord* body, BodyRecord* hint) {
    if (body->broadPhaseRecord) return;
    BroadPhaseMember* m = members.Take();
    if (!m) return;  // sized for every body at once: cannot happen
    queue[queueCount].body = body;
    queue[queueCount].hint = hint;
    ++queueCount;
    m->body = body;
    ListPushBack<PoolTraits<BroadPhaseMember>>(memberHead, memberTail, m);
    body->broadPhaseRecord = m;
}

void SortedAxisBroadPhase::Remove(BodyRecord* body) {
    for (BroadPhaseAxis& axis : axes) {
        if (!(mask & axis.bit)) continue;
        // References to the body's own slots, so nulling them below stops UpdateWorldBox from
        // writing to a released endpoint.
        BroadPhaseEndpoint*& mx = body->endpoints[kEndpointMaxX + axis.axis];
        BroadPhaseEndpoint*& mn = body->endpoints[kEndpointMinX + axis.axis];
        if (mx) {
            Unlink(axis, mx);
            axis.endpoints.Release(mx);
            mx = nullptr;
        }
        if (mn) {
            Unlink(axis, mn);
            axis.endpoints.Release(mn);
            mn = nullptr;
        }
    }
    // A body still waiting for insertion leaves the queue as well.
    int32_t kept = 0;
    // Compacts in place and keeps the order: removing B from A, B, C leaves A, C and blanks the
    // third slot.
    for (int32_t i = 0; i < queueCount; ++i)
        if (queue[i].body != body) queue[kept++] = queue[i];
    for (int32_t i = kept; i < queueCount; ++i) queue[i] = BroadPhaseQueueEntry();
    queueCount = kept;
    // A hint pointing at the removed body would have InsertEndpoints consult a body that is no
    // longer in the lists.
    for (int32_t i = 0; i < queueCount; ++i)
        if (queue[i].hint == body) queue[i].hint = nullptr;
    // Its overlap records go back; the pair bits stay until it is inserted again.
    for (BroadPhaseMember* m = memberHead; m; m = m->pool.next) {
        if (m->body == body) continue;
        if (BroadPhasePair* e = PairEntry(body, m->body)) ReleaseOverlap(e);
    }
    if (BroadPhaseMember* m = body->broadPhaseRecord) {
        ListUnlink<PoolTraits<BroadPhaseMember>>(memberHead, memberTail, m);
        m->body = nullptr;
        members.Release(m);
        body->broadPhaseRecord = nullptr;
    }
}

// Called when a minimum and a maximum of two bodies change places on one axis, which turns their
// overlap there on or off. The XOR is right only if the stored bits match the list order, which
// TestNewPair sets up for new bodies.
void SortedAxisBroadPhase::FlipPairBit(BodyRecord* passed, BodyRecord* moving, uint8_t bit) {
    if (IsParticle(passed, bodyCount) && IsParticle(moving, bodyCount)) return;
    BroadPhasePair* entry = PairEntry(passed, moving);
    if (!entry) return;
    uint8_t old = entry->bits;
    entry->bits = static_cast<uint8_t>(old ^ bit);
    // With mask 7, bits 3 flipped by 4 become 7 and the pair gains a record; flipping 4 again
    // finds old equal to 7 and releases it. A pair whose classes have no response keeps its bits
    // but gets no record.
    if (old == mask) {
        ReleaseOverlap(entry);
    } else if (entry->bits == mask &&
               simulation->responses.Lookup(passed->collisionClass, moving->collisionClass) != 0) {
        entry->overlap = NewOverlap(passed, moving);
    }
}

// An insertion sort over a list that runs from largest at the head to smallest at the tail.
// Endpoints are taken from the old tail and walked in from the new head, so a nearly sorted list
// costs little more than one pass. Kind 0 is a minimum, 1 a maximum, and passing the opposite kind
// of another body flips that pair's bit.
void SortedAxisBroadPhase::SortAxis(BroadPhaseAxis& axis) {
    BroadPhaseEndpoint* e = axis.tail;
    axis.head = axis.tail = nullptr;  // the new list
    while (e) {
        // Read before LinkBefore overwrites the endpoint's links.
        BroadPhaseEndpoint* nextOld = e->pool.prev;  // towards the larger values
        BroadPhaseEndpoint* p = axis.head;
        if (e->kind == 0) {
            while (p) {
                if (p->value > e->value) {
                    // The minimum used to lie above this maximum and now lies below it, so the two
                    // boxes start to overlap on this axis.
                    if (p->kind == 1 && p->body != e->body) FlipPairBit(p->body, e->body, axis.bit);
                } else if (p->body != e->body) {
                    // An equal value stops the walk too, leaving the minimum on the larger side:
                    // touching counts as apart.
                    break;
                }
                p = p->pool.next;
            }
        } else {
            // A maximum also passes minimum ends of equal value: boxes that only
            // touch do not overlap, whichever of the two ends moved.
            while (p) {
                // Keeps a body's maximum ahead of its own minimum, even when a flat box makes them
                // equal.
                if (p->body == e->body && p->kind == 0) break;
                const bool passes = p->value > e->value || (p->kind == 0 && p->value == e->value);
                if (!passes) break;
                // If A's maximum drops from 5 to 3 and B's minimum is 3, A passes it and the bit
                // is cleared.
                if (p->kind == 0) FlipPairBit(p->body, e->body, axis.bit);
                p = p->pool.next;
            }
        }
        LinkBefore(axis, e, p);
        e = nextOld;
    }
}

namespace {

// First endpoint (from the head) for which stop() holds, starting the walk at s.
template <class Stop>
BroadPhaseEndpoint* FindFrom(BroadPhaseEndpoint* s, Stop stop) {
    // Needs a non-null start and a test that, once true, stays true towards the tail. It then
    // finds the same endpoint from whichever start, so a hint changes only the length of the walk.
    // Null means no endpoint qualifies, and LinkBefore appends.
    if (stop(s)) {
        while (s->pool.prev && stop(s->pool.prev)) s = s->pool.prev;
        return s;
    }
    while (s && !stop(s)) s = s->pool.next;
    return s;
}

}  // namespace

void SortedAxisBroadPhase::InsertEndpoints(BroadPhaseAxis& axis, BodyRecord* body, BodyRecord* hint) {
    BroadPhaseEndpoint* mn = axis.endpoints.Take();
    BroadPhaseEndpoint* mx = axis.endpoints.Take();
    if (!mn || !mx) {  // sized for every body at once: cannot happen
        if (mn) axis.endpoints.Release(mn);
        if (mx) axis.endpoints.Release(mx);
        return;
    }
    mn->kind = 0;
    mx->kind = 1;
    mn->body = mx->body = body;
    body->endpoints[kEndpointMinX + axis.axis] = mn;
    body->endpoints[kEndpointMaxX + axis.axis] = mx;
    // Runs after the slots are filled, because it writes the new endpoints' values through them.
    body->UpdateWorldBox();
    const float vmin = mn->value, vmax = mx->value;
    // When the whole box lies at or above the current head, or the axis is empty, no search is
    // needed.
    if (axis.head && vmin < axis.head->value) {
        BroadPhaseEndpoint* start = axis.head;
        if (hint && hint->endpoints[kEndpointMinX + axis.axis] && AxisValue(hint->worldMin, axis.axis) != 0.0f)
            start = hint->endpoints[kEndpointMinX + axis.axis];
        // The maximum goes behind equal values and the minimum in front of them, as SortAxis would
        // leave them. Putting 2 to 5 into 9, 5, 2 gives 9, 5, new 5, new 2, 2.
        BroadPhaseEndpoint* before = FindFrom(start, [vmax](BroadPhaseEndpoint* p) { return p->value < vmax; });
        LinkBefore(axis, mx, before);
        before = FindFrom(start, [vmin](BroadPhaseEndpoint* p) { return p->value <= vmin; });
        LinkBefore(axis, mn, before);
    } else {
        // The minimum goes in first, so the maximum then lands ahead of it at the head.
        LinkBefore(axis, mn, axis.head);
        LinkBefore(axis, mx, axis.head);
    }
}

void SortedAxisBroadPhase::TestNewPair(BodyRecord* fresh, BodyRecord* member) {
    BroadPhasePair* entry = PairEntry(fresh, member);
    if (!entry) return;
    uint8_t bits = 0;
    for (const BroadPhaseAxis& axis : axes) {
        if (!(mask & axis.bit)) continue;
        float fMin = AxisValue(fresh->worldMin, axis.axis), fMax = AxisValue(fresh->worldMax, axis.axis);
        float mMin = AxisValue(member->worldMin, axis.axis), mMax = AxisValue(member->worldMax, axis.axis);
        // Strict on both sides, to agree with the sort: 0 to 2 against 1 to 3 overlaps, against 2
        // to 4 it does not.
        if (fMin < mMax && fMax > mMin) bits |= axis.bit;
    }
    // Overwrites rather than flips, since bits left from before an earlier removal may no longer
    // be true.
    entry->bits = bits;
    ReleaseOverlap(entry);
    if (bits != mask) return;
    BodyRecord* a = fresh;
    BodyRecord* b = member;
    bool freshParticle = IsParticle(fresh, bodyCount);
    bool memberRigid = member->kind == kBodyRigid && !IsParticle(member, bodyCount);
    // Puts the animated body second, and likewise a fresh particle that meets a rigid body.
    if (fresh->kind == kBodyAnimated || (freshParticle && memberRigid)) {
        a = member;
        b = fresh;
    }
    if (simulation->responses.Lookup(a->collisionClass, b->collisionClass) == 0) return;
    entry->overlap = NewOverlap(a, b);
}

// Sorting comes first, because insertion searches the lists and needs them in order. Box values of
// moved bodies must be written before this call.
void SortedAxisBroadPhase::Update() {
    for (BroadPhaseAxis& axis : axes)
        if (mask & axis.bit) SortAxis(axis);
    for (int32_t q = 0; q < queueCount; ++q) {
        BodyRecord* body = queue[q].body;
        if (!body || !body->broadPhaseRecord) continue;
        for (BroadPhaseAxis& axis : axes)
            if (mask & axis.bit) InsertEndpoints(axis, body, queue[q].hint);
        for (BroadPhaseMember* m = memberHead; m; m = m->pool.next) {
            BodyRecord* other = m->body;
            if (other == body) continue;
            bool hasEndpoints = false;
            for (const BroadPhaseAxis& axis : axes)
                if ((mask & axis.bit) && other->endpoints[kEndpointMinX + axis.axis]) hasEndpoints = true;
            // Members later in the queue have no endpoints yet. With A and B both queued, A skips
            // B, and B tests A on its own turn, so the pair is tested once.
            if (!hasEndpoints) continue;
            if (IsParticle(body, bodyCount) && IsParticle(other, bodyCount)) continue;
            TestNewPair(body, other);
        }
    }
    for (int32_t q = 0; q < queueCount; ++q) queue[q] = BroadPhaseQueueEntry();
    queueCount = 0;
}

}  // namespace rigidbody
