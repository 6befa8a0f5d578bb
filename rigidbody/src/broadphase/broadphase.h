// Broad phase: sorted axes with an overlap-pair table.
//
// SortedAxisBroadPhase keeps, for every pair of bodies in it, whether their
// world boxes overlap. On each axis of its mask it keeps the minimum and
// maximum ends of every member's world box in one list sorted from the
// largest value (head) to the smallest (tail). Each sub-step the lists are
// re-sorted by insertion sort, nearly free when bodies move little; every
// time a minimum end passes a maximum end of another body, the pair's bit
// for that axis flips. A pair whose bits equal the mask overlaps and owns an
// overlap record (unless its collision response is 0); the collision pass
// walks the records in use, newest first.
//
// Pair state is a direct table lookup by body index: bodies i < j below N
// (rigid and animated) at j (j - 1) / 2 + i, a body i below N and a particle
// j at (j - N) + i P. Two particles have no entry and never pair. Overlap is
// strict: boxes that only touch do not overlap.
//
// New bodies are queued and inserted at the next update: their endpoints go
// straight to their places (the walk may start at a hint body's endpoints)
// and the body is tested directly against every member.
#pragma once

#include <cstdint>

#include "core/pool.h"

namespace rigidbody {

struct Simulation;
struct BodyRecord;

struct BroadPhaseEndpoint {
    uint8_t kind = 0;  // 0 minimum, 1 maximum
    float value = 0.0f;
    BodyRecord* body = nullptr;
    PoolLinks<BroadPhaseEndpoint> pool;  // links in the sorted axis list while in use
};

struct BroadPhaseMember {
    BodyRecord* body = nullptr;
    PoolLinks<BroadPhaseMember> pool;  // links in the member list while in use
};

struct BroadPhaseOverlap {
    BodyRecord* a = nullptr;
    BodyRecord* b = nullptr;
    PoolLinks<BroadPhaseOverlap> pool;  // links in the used list (newest first)
};

struct BroadPhasePair {
    uint8_t bits = 0;
    BroadPhaseOverlap* overlap = nullptr;
};

struct BroadPhaseQueueEntry {
    BodyRecord* body = nullptr;
    BodyRecord* hint = nullptr;
};

struct BroadPhaseAxis {
    PhysicsPool<BroadPhaseEndpoint> endpoints;
    BroadPhaseEndpoint* head = nullptr;  // largest value
    BroadPhaseEndpoint* tail = nullptr;  // smallest value
    int32_t axis = 0;
    uint8_t bit = 0;
};

struct SortedAxisBroadPhase {
    uint8_t mask = 7;
    Simulation* simulation = nullptr;
    int32_t rigidCount = 0;
    int32_t animatedCount = 0;
    int32_t bodyCount = 0;      // N = rigid + animated
    int32_t particleCount = 0;  // P
    BroadPhasePair* pairs = nullptr;
    BroadPhasePair* particlePairs = nullptr;
    BroadPhaseQueueEntry* queue = nullptr;
    int32_t queueCount = 0;
    PhysicsPool<BroadPhaseMember> members;
    BroadPhaseMember* memberHead = nullptr;
    BroadPhaseMember* memberTail = nullptr;
    PhysicsPool<BroadPhaseOverlap> overlaps;
    int32_t overlapLimit = 0;
    BroadPhaseAxis axes[3];
    PhysicsAllocator* allocator = nullptr;

    // Allocates every table and pool; false when a block could not be had.
    bool SetUp(Simulation* sim, uint8_t axisMask);
    // Gives every block back.
    void TearDown();
    // Makes the body a member and queues it for insertion at the next update.
    void Queue(BodyRecord* body, BodyRecord* hint);
    // Takes the body out: endpoints, membership, queue entry and its overlap records.
    void Remove(BodyRecord* body);
    // Re-sorts the axes, inserts the queued bodies and tests them directly.
    void Update();
    // One axis's insertion sort with pair-bit flips.
    void SortAxis(BroadPhaseAxis& axis);
    // Flips the axis bit of the pair (passed body, moving body).
    void FlipPairBit(BodyRecord* passed, BodyRecord* moving, uint8_t bit);
    // Places a body's two endpoints on an axis.
    void InsertEndpoints(BroadPhaseAxis& axis, BodyRecord* body, BodyRecord* hint);
    // Sets the pair bits of a new body against one member from their boxes.
    void TestNewPair(BodyRecord* fresh, BodyRecord* member);
    // The pair entry of two bodies (null for two particles or a bad index).
    BroadPhasePair* PairEntry(const BodyRecord* a, const BodyRecord* b);
    // The most recently created overlap record in use.
    BroadPhaseOverlap* FirstOverlap() const { return overlaps.usedHead; }

private:
    // Takes an overlap record for (a, b) or reports the full pool.
    BroadPhaseOverlap* NewOverlap(BodyRecord* a, BodyRecord* b);
    void ReleaseOverlap(BroadPhasePair* entry);
    void Unlink(BroadPhaseAxis& axis, BroadPhaseEndpoint* e);
    void LinkBefore(BroadPhaseAxis& axis, BroadPhaseEndpoint* e, BroadPhaseEndpoint* before);
};

}  // namespace rigidbody
