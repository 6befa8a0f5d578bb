// The broad phase against brute force: overlaps recorded and forgotten.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "../simulation/sim_test_support.h"
#include "broadphase/broadphase.h"
#include "simulation/simulation_record.h"

using namespace rigidbody;

namespace {

using phys_test::LoggedMessages;
using phys_test::SimFixture;
using PairSet = std::set<std::pair<int32_t, int32_t>>;

// The program's own generator: x = x * 214013 + 2531011, (x >> 16) & 0x7fff.
struct Lcg {
    // The fixed seed makes each run draw the same numbers. From 12345 the first state is
    // 2644521496, whose upper bits give 40352, and the mask leaves 7584.
    uint32_t x = 12345;
    int Next() {
        x = x * 214013u + 2531011u;
        return static_cast<int>((x >> 16) & 0x7fff);
    }
    // Both ends can be reached, since Next() runs from 0 to 32767. A first draw of 7584 over -6 to
    // 6 gives about -3.22.
    float Uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next()) / 32767.0f; }
};

// Compares two answers to the same question: Recorded() reads the pairs the broad phase holds,
// BruteForce() works them out from the world boxes. Tests place bodies by hand and call Update()
// instead of stepping the simulation, so no body moves by gravity or contact between the two.
class BroadPhaseFixture : public SimFixture {
protected:
    void SetUp() override {
        LoggedMessages().clear();
        SimulationCapacities caps = phys_test::SmallCapacities();
        caps.rigidBodiesCount = 64;
        caps.geometriesCount = 128;
        // Room for each unordered pair of the 64 rigid bodies, 2016 records, so tests with rigid
        // bodies alone cannot run the overlap pool dry unless they lower this.
        caps.overlapPairBufferCount = 64 * 63 / 2;
        Create(caps, nullptr);
    }

    // A body with a box geometry of half sizes h at centre c.
    RigidRecord* Box(const PhysVector& c, const PhysVector& h) {
        // RigidBox takes full edge lengths, hence the doubling; a half size of 0.5 becomes a box
        // of edge 1.
        return RigidBox(c, PhysVec(2 * h.x, 2 * h.y, 2 * h.z));
    }
    RigidRecord* Particle(const PhysVector& c, float half) {
        RigidRecord* b = sim->NewBodyFromPool(true);
        GeometryRecord* g = b->AttachNewGeometry();
        g->MakeBox(2 * half, 2 * half, 2 * half);
        // The bounds are built from the attached geometry, so this has to follow MakeBox; the
        // world box is later derived from them and the pose.
        b->RefreshBounds();
        b->MoveTo(c);
        return b;
    }

    // World boxes of every active body, then the broad-phase update.
    void Update() {
        // MoveTo changes the pose, and the world box follows in UpdateWorldBox, so the boxes must
        // be refreshed before the broad phase compares them. Parked bodies are on neither of these
        // lists and keep their old box.
        for (RigidRecord* b = sim->activeRigid.head; b; b = b->pool.next) b->UpdateWorldBox();
        for (RigidRecord* b = sim->activeParticles.head; b; b = b->pool.next) b->UpdateWorldBox();
        sim->broadPhase->Update();
    }

    PairSet Recorded() {
        PairSet s;
        // A record may name its two bodies in either order. Sorting the indices makes the pair
        // comparable with BruteForce() and with the expected sets, which must therefore put the
        // smaller index first.
        for (BroadPhaseOverlap* o = sim->broadPhase->FirstOverlap(); o; o = o->pool.next)
            s.insert(std::minmax(o->a->index, o->b->index));
        return s;
    }

    // Every pair of active bodies whose world boxes overlap strictly.
    PairSet BruteForce() {
        std::vector<RigidRecord*> all;
        for (RigidRecord* b = sim->activeRigid.head; b; b = b->pool.next) all.push_back(b);
        for (RigidRecord* b = sim->activeParticles.head; b; b = b->pool.next) all.push_back(b);
        PairSet s;
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = i + 1; j < all.size(); ++j) {
                const RigidRecord* a = all[i];
                const RigidRecord* b = all[j];
                // The broad phase keeps no entry for two particles, so the reference answer must
                // leave them out as well.
                if (a->particle && b->particle) continue;
                // Strict comparisons make touching faces count as apart: unit boxes centred at x 0
                // and 1 meet at 0.5, and 0.5 > 0.5 is false. The response table is not consulted,
                // so tests that set a response to zero compare with hand-written sets instead.
                if (a->worldMin.x < b->worldMax.x && a->worldMax.x > b->worldMin.x && a->worldMin.y < b->worldMax.y &&
                    a->worldMax.y > b->worldMin.y && a->worldMin.z < b->worldMax.z && a->worldMax.z > b->worldMin.z)
                    s.insert(std::minmax(a->index, b->index));
            }
        return s;
    }
};

TEST_F(BroadPhaseFixture, TableOfLayoutsRecordsExactlyTheOverlaps) {
    struct Layout {
        const char* name;
        std::vector<std::pair<PhysVector, PhysVector>> boxes;  // centre, half sizes
        // Pairs of body indices, which equal the positions in boxes because the bodies are created
        // in that order in a fresh simulation.
        PairSet expected;
    };
    const PhysVector unit = PhysVec(0.5f, 0.5f, 0.5f);
    // In the chain, the outer boxes end at 0.5 and start at 1.1, so just the neighbours pair. In
    // the cross, the fourth box spans x from 2.4 to 3.4 and reaches the bar along x, which ends at
    // 3, but not the other two, which end at 0.2.
    const std::vector<Layout> layouts = {
        {"touching faces on x", {{PhysVec(0, 0, 0), unit}, {PhysVec(1, 0, 0), unit}}, {}},
        {"overlapping on every axis", {{PhysVec(0, 0, 0), unit}, {PhysVec(0.9f, 0.2f, -0.3f), unit}}, {{0, 1}}},
        {"apart on z only", {{PhysVec(0, 0, 0), unit}, {PhysVec(0.5f, 0.5f, 1.5f), unit}}, {}},
        {"contained", {{PhysVec(0, 0, 0), PhysVec(2, 2, 2)}, {PhysVec(0.1f, 0, 0), unit}}, {{0, 1}}},
        {"identical", {{PhysVec(3, 3, 3), unit}, {PhysVec(3, 3, 3), unit}}, {{0, 1}}},
        {"chain of three",
         {{PhysVec(0, 0, 0), unit}, {PhysVec(0.8f, 0, 0), unit}, {PhysVec(1.6f, 0, 0), unit}},
         {{0, 1}, {1, 2}}},
        {"cross",
         {{PhysVec(0, 0, 0), PhysVec(3, 0.2f, 0.2f)},
          {PhysVec(0, 0, 0), PhysVec(0.2f, 3, 0.2f)},
          {PhysVec(0, 0, 0), PhysVec(0.2f, 0.2f, 3)},
          {PhysVec(2.9f, 0, 0), unit}},
         {{0, 1}, {0, 2}, {1, 2}, {0, 3}}},
    };
    for (const Layout& layout : layouts) {
        // A new simulation per layout restarts the indices at 0 and leaves no endpoints or records
        // from the layout before.
        Create(sim->capacities, nullptr);
        for (const auto& box : layout.boxes) Box(box.first, box.second);
        Update();  // inserted by the direct tests
        EXPECT_EQ(Recorded(), layout.expected) << layout.name << " (inserted)";
        // Moved apart and back, the sorting alone must reach the same pairs.
        for (RigidRecord* b = sim->activeRigid.head; b; b = b->pool.next) {
            PhysVector p = b->state.frame.row[3];
            // Body 0 stays, body 1 moves by 100, body 2 by 200. The widest box is 6 long, so no
            // two can still touch and the records must all have been returned.
            b->MoveTo(PhysVec(p.x + 100.0f * b->index, p.y, p.z));
        }
        Update();
        EXPECT_TRUE(Recorded().empty()) << layout.name;
        for (RigidRecord* b = sim->activeRigid.head; b; b = b->pool.next) {
            PhysVector p = b->state.frame.row[3];
            // Adding and subtracting 100 can round fractions such as 0.9 by a few millionths, far
            // less than the overlaps in the table. The touching layout uses whole coordinates,
            // which come back exactly, so its faces still just meet.
            b->MoveTo(PhysVec(p.x - 100.0f * b->index, p.y, p.z));
        }
        Update();
        EXPECT_EQ(Recorded(), layout.expected) << layout.name << " (sorted)";
    }
}

TEST_F(BroadPhaseFixture, RandomMotionAgreesWithBruteForce) {
    Lcg rng;
    std::vector<RigidRecord*> bodies;
    for (int i = 0; i < 48; ++i) {
        PhysVector c = PhysVec(rng.Uniform(-6, 6), rng.Uniform(-6, 6), rng.Uniform(-6, 6));
        PhysVector h = PhysVec(rng.Uniform(0.2f, 1.5f), rng.Uniform(0.2f, 1.5f), rng.Uniform(0.2f, 1.5f));
        bodies.push_back(Box(c, h));
        // Updates after bodies 12, 24, 36 and 48, so later batches are inserted into axis lists
        // that already hold sorted endpoints.
        if (i % 12 == 11) Update();  // bodies arrive in several batches
    }
    Update();
    ASSERT_EQ(Recorded(), BruteForce());
    for (int frame = 0; frame < 60; ++frame) {
        for (RigidRecord* b : bodies) {
            PhysVector p = b->state.frame.row[3];
            // Frames 14, 29, 44 and 59 allow jumps of up to 6 per axis, which carry endpoints past
            // many others in one update.
            float jump = (frame % 15 == 14) ? 6.0f : 0.3f;  // mostly coherent, sometimes far
            b->MoveTo(PhysVec(p.x + rng.Uniform(-jump, jump), p.y + rng.Uniform(-jump, jump),
                              p.z + rng.Uniform(-jump, jump)));
        }
        if (frame % 10 == 5) bodies[frame % bodies.size()]->SetActiveState(0, nullptr);
        // Wakes the body parked three frames earlier: frame 5 parks body 5 and frame 8 computes (8
        // - 3) % 48, again 5. In between it keeps being given new positions while BruteForce()
        // leaves it out, as it is off the active lists.
        if (frame % 10 == 8) bodies[(frame - 3) % bodies.size()]->SetActiveState(1, bodies[0]);
        Update();
        // Stops at the first frame that disagrees, since the sorted lists carry over and later
        // frames would only repeat the damage.
        ASSERT_EQ(Recorded(), BruteForce()) << "frame " << frame;
    }
    // The axis lists stay sorted from the largest value down.
    for (const BroadPhaseAxis& axis : sim->broadPhase->axes)
        for (BroadPhaseEndpoint* e = axis.head; e && e->pool.next; e = e->pool.next)
            EXPECT_GE(e->value, e->pool.next->value);
}

TEST_F(BroadPhaseFixture, PassingThroughCreatesAndReturnsTheRecord) {
    const PhysVector unit = PhysVec(0.5f, 0.5f, 0.5f);
    Box(PhysVec(0, 0, 0), unit);
    RigidRecord* mover = Box(PhysVec(-3, 0, 0), unit);
    Update();
    std::vector<size_t> counts;
    // Steps of 0.25 are exact in binary, so the loop visits 25 positions including both ends. The
    // seven from -0.75 to 0.75 overlap; at -1 and 1 the faces merely touch.
    for (float x = -3.0f; x <= 3.0f; x += 0.25f) {
        mover->MoveTo(PhysVec(x, 0.1f, 0));
        Update();
        counts.push_back(Recorded().size());
        EXPECT_EQ(Recorded(), BruteForce()) << x;
    }
    // Apart until |x| < 1, overlapping while |x| < 1, apart again.
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 1u), 7);
    EXPECT_EQ(counts.front(), 0u);
    EXPECT_EQ(counts.back(), 0u);
    // Checks the pool's own count as well as the list, so a record that was unlinked but not given
    // back would show.
    EXPECT_EQ(sim->broadPhase->overlaps.usedCount, 0);
}

TEST_F(BroadPhaseFixture, ResponseZeroPairsAreNeverRecorded) {
    const PhysVector unit = PhysVec(0.5f, 0.5f, 0.5f);
    RigidRecord* still = Box(PhysVec(0, 0, 0), unit);
    RigidRecord* mover = Box(PhysVec(3, 0, 0), unit);
    RigidRecord* other = Box(PhysVec(0, 10, 0), unit);
    still->SetCollisionClass(1);
    mover->SetCollisionClass(2);
    other->SetCollisionClass(3);
    sim->ResponseTable()->Assign(1, 2, 0);  // (passed, moving) order
    sim->ResponseTable()->Assign(3, 2, 0);
    // With both orders of classes 2 and 3 at zero, these two bodies get no record whichever of
    // them is the moving one.
    sim->ResponseTable()->Assign(2, 3, 0);
    Update();
    mover->MoveTo(PhysVec(0.5f, 0, 0));
    Update();
    EXPECT_TRUE(Recorded().empty());
    BroadPhasePair* entry = sim->broadPhase->PairEntry(still, mover);
    EXPECT_EQ(entry->bits, 7);  // the pair overlaps, it just has no record
    // The mirrored entry alone does not block the record.
    sim->ResponseTable()->Assign(1, 2, 1);
    sim->ResponseTable()->Assign(2, 1, 0);
    // The mover leaves and returns so that the overlap begins anew under the changed responses;
    // until now the pair was already overlapping.
    mover->MoveTo(PhysVec(3, 0, 0));
    Update();
    mover->MoveTo(PhysVec(0.5f, 0, 0));
    Update();
    EXPECT_EQ(Recorded(), (PairSet{{still->index, mover->index}}));
    // A body inserted onto a response-0 partner gets no record either.
    other->SetActiveState(0, nullptr);
    // At x 0.4 this body overlaps both others, at 0 and 0.5. The pair with the mover stays blocked
    // by its zero response, so just the pair with the still body is added.
    other->MoveTo(PhysVec(0.4f, 0, 0));
    other->SetActiveState(1, nullptr);
    Update();
    EXPECT_EQ(Recorded(), (PairSet{{still->index, mover->index}, {still->index, other->index}}));
}

TEST_F(BroadPhaseFixture, ParticlesNeverPairWithEachOther) {
    RigidRecord* p1 = Particle(PhysVec(0, 0, 0), 0.5f);
    RigidRecord* p2 = Particle(PhysVec(0.2f, 0, 0), 0.5f);
    RigidRecord* r = Box(PhysVec(0.1f, 0, 0), PhysVec(0.5f, 0.5f, 0.5f));
    Update();
    // Rigid bodies are numbered before particles, so r comes first in both sorted pairs.
    EXPECT_EQ(Recorded(), (PairSet{{r->index, p1->index}, {r->index, p2->index}}));
    EXPECT_EQ(sim->broadPhase->PairEntry(p1, p2), nullptr);
    // A particle inserted next to a rigid body is the record's second body.
    for (BroadPhaseOverlap* o = sim->broadPhase->FirstOverlap(); o; o = o->pool.next) EXPECT_EQ(o->a, r);
    // Leaving and returning makes the pairs come from sorting rather than insertion, and the two
    // particles, now at the same place, must still not pair.
    p2->MoveTo(PhysVec(5, 0, 0));
    Update();
    p2->MoveTo(PhysVec(0, 0, 0));
    Update();
    EXPECT_EQ(Recorded(), BruteForce());
}

TEST_F(BroadPhaseFixture, FullOverlapPoolReportsAndSkipsThePair) {
    SimulationCapacities caps = sim->capacities;
    caps.overlapPairBufferCount = 1;
    Create(caps, nullptr);
    const PhysVector unit = PhysVec(0.5f, 0.5f, 0.5f);
    Box(PhysVec(0, 0, 0), unit);
    Box(PhysVec(0.5f, 0, 0), unit);
    Update();
    // Dropped here so that the check below sees the messages of the second update alone. The first
    // pair already holds the single record, and the pair near x 10 must be reported once, not once
    // per axis.
    LoggedMessages().clear();
    Box(PhysVec(10, 0, 0), unit);
    Box(PhysVec(10.5f, 0, 0), unit);
    Update();
    EXPECT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(LoggedMessages(), (std::vector<std::string>{"Overlap Pair buffer full. Increase buffer size.\n"}));
}

TEST_F(BroadPhaseFixture, BodyParkedWhileQueuedIsNeverInserted) {
    RigidRecord* a = Box(PhysVec(0, 0, 0), PhysVec(0.5f, 0.5f, 0.5f));
    RigidRecord* b = Box(PhysVec(0.2f, 0, 0), PhysVec(0.5f, 0.5f, 0.5f));
    b->SetActiveState(0, nullptr);  // queued, then taken out before the update
    Update();
    EXPECT_EQ(b->endpoints[kEndpointMinX], nullptr);
    EXPECT_TRUE(Recorded().empty());
    // Releasing a body that never got endpoints must work too; the 1 is the count of rigid bodies
    // still in use.
    EXPECT_EQ(sim->ReleaseBody(b), 1);
    // The axis lists hold only a's endpoints.
    int count = 0;
    for (BroadPhaseEndpoint* e = sim->broadPhase->axes[0].head; e; e = e->pool.next) {
        EXPECT_EQ(e->body, a);
        ++count;
    }
    // One minimum and one maximum endpoint for the single inserted body.
    EXPECT_EQ(count, 2);
}

TEST_F(BroadPhaseFixture, ReleaseReturnsTheBodysRecords) {
    const PhysVector unit = PhysVec(0.5f, 0.5f, 0.5f);
    RigidRecord* a = Box(PhysVec(0, 0, 0), unit);
    Box(PhysVec(0.4f, 0, 0), unit);
    // The outer boxes sit 0.8 apart, less than their edge of 1, so they overlap each other as
    // well: three pairs, of which one remains without a.
    Box(PhysVec(-0.4f, 0, 0), unit);
    Update();
    EXPECT_EQ(Recorded().size(), 3u);
    sim->ReleaseBody(a);
    // No update runs in between, so the release itself must return the two records that name the
    // body.
    EXPECT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(sim->broadPhase->overlaps.usedCount, 1);
    // The freed body comes back elsewhere and pairs afresh.
    RigidRecord* again = Box(PhysVec(20, 0, 0), unit);
    // The pool hands out the last released body first, so the same index is reused at x 20; pair
    // state left from its earlier life would appear as a wrong record in the comparison.
    EXPECT_EQ(again, a);
    Update();
    EXPECT_EQ(Recorded(), BruteForce());
}

}  // namespace
