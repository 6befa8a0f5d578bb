// Particle tanks and standard particles: layouts, maps, emission and update
// against hand-computed values, the emitter stream and malformed streams.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "../core/gx_core_support.h"
#include "graphics/gpprtstd.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"
#include "particles_support.h"
#include "plugins/particles/gpprtinternal.h"

namespace {

using prt_test::Bytes;

// Fixture that attaches the world, tank and standard particle plug-ins and starts with an empty
// draw record. The tests mostly drive one atomic with GpPrtStdAtomicAdvance and compare emitter,
// tank and stream with values worked out by hand.
class Particles : public gx_test::CoreEngine {
protected:
    void Attach() override {
        // Each ASSERT leaves Attach at the first failure, so a plug-in further down is not
        // attached after one above it has failed.
        ASSERT_TRUE(GpWorldPluginAttach());
        ASSERT_TRUE(GpPTankPluginAttach());
        ASSERT_TRUE(GpPrtStdPluginAttach());
    }
    void SetUp() override {
        gx_test::CoreEngine::SetUp();
        // Tests read the number of recorded draws as an absolute count, so the record has to start
        // at zero.
        GpWorldRecordClear();
    }
};

using prt_test::Lcg;
using prt_test::ReadInto;
using prt_test::WriteAtomic;
using prt_test::Written;

// ---- tank ----

TEST_F(Particles, TankFlagsAreNormalised) {
    // In the first case the matrix bit 0x8 absorbs position 0x1, size 0x4 and rotation 0x20,
    // leaving 0x8. The second shows that a format with neither position nor matrix gains 0x1.
    // Where no layout bit is given 0x10000000 is added; a given 0x20000000 is kept, and colour 0x2
    // stays beside either kind of placement.
    struct Case {
        int32_t in, out;
    } cases[] = {
        {0x8 | 0x1 | 0x4 | 0x20, 0x8 | 0x10000000},
        {0x2, 0x2 | 0x1 | 0x10000000},
        {0x1 | 0x20000000, 0x1 | 0x20000000},
        {0x8 | 0x2 | 0x20000000, 0x8 | 0x2 | 0x20000000},
    };
    for (const Case& c : cases) EXPECT_EQ(GpPTankNormaliseFormat(c.in), c.out) << std::hex << c.in;
}

TEST_F(Particles, TankLayoutsPlaceAttributesAtTheirOffsets) {
    // 0x20000000 asks for one structure per particle: 12 bytes of position and 4 of colour make
    // the stride of 16, and both attributes step by that same stride.
    GpAtomic* st = GpPTankAtomicNew(10, 0x1 | 0x2 | 0x20000000, 0);
    ASSERT_NE(st, nullptr);
    const GpPTankFormat* f = GpPTankAtomicGetFormat(st);
    EXPECT_EQ(f->structStride, 16);
    EXPECT_EQ(f->attributeCount, 2);
    GpPTankLockedAttribute pos, col;
    ASSERT_EQ(GpPTankAtomicLockAttribute(st, &pos, 0x1, 0), 1);
    ASSERT_EQ(GpPTankAtomicLockAttribute(st, &col, 0x2, 0), 1);
    EXPECT_EQ(pos.stride, 16);
    EXPECT_EQ(col.stride, 16);
    // Within a structure the colour follows the three position floats, so the two locked pointers
    // are 12 bytes apart.
    EXPECT_EQ(static_cast<uint8_t*>(col.data) - static_cast<uint8_t*>(pos.data), 12);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pos.data) % 16, 0u);
    GpAtomicDispose(st);

    // With no layout bit each attribute gets an array of its own. The colours begin after 100
    // positions of 12 bytes, at 1200, and each pointer steps by its attribute's own size, 12 or 4.
    GpAtomic* ar = GpPTankAtomicNew(100, 0x1 | 0x2, 0);
    ASSERT_NE(ar, nullptr);
    ASSERT_EQ(GpPTankAtomicLockAttribute(ar, &pos, 0x1, 0), 1);
    ASSERT_EQ(GpPTankAtomicLockAttribute(ar, &col, 0x2, 0), 1);
    EXPECT_EQ(static_cast<uint8_t*>(col.data) - static_cast<uint8_t*>(pos.data), 1200);
    EXPECT_EQ(pos.stride, 12);
    EXPECT_EQ(col.stride, 4);
    // The format has no size attribute, so the lock must return 0 and also clear the output: a
    // caller that ignores the result finds a null pointer and a stride of 0, not leftovers from
    // the stack.
    GpPTankLockedAttribute none;
    EXPECT_EQ(GpPTankAtomicLockAttribute(ar, &none, 0x4, gpPTANKLFLAGWRITE), 0);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.stride, 0);
    // Defaults of the constants.
    GpPTankStore* s = GpPTankAtomicStore(ar);
    EXPECT_EQ(s->desc.constSize[0], 1.0f);
    EXPECT_EQ(s->desc.constColour.alpha, 255);
    EXPECT_EQ(s->desc.constUV[1].v, 1.0f);
    EXPECT_EQ(s->desc.constMatrix.flags, 0x20003u);
    GpAtomicDispose(ar);
}

TEST_F(Particles, TankLockCommitAndRender) {
    GpAtomic* t = GpPTankAtomicNew(8, 0x1 | 0x2, 0);
    ASSERT_NE(t, nullptr);
    GpPTankStore* s = GpPTankAtomicStore(t);
    // Clears whatever creation left in the change flags, so the equality below sees just what this
    // one lock and commit add.
    s->changeFlags = 0;
    GpPTankLockedAttribute col;
    ASSERT_EQ(GpPTankAtomicLockAttribute(t, &col, 0x2, gpPTANKLFLAGWRITE), 1);
    // The commit moves the pending lock flags, attribute bit and write bit together, into
    // changeFlags and empties lockFlags. The next render that draws hands them to the instance
    // callback.
    GpPTankAtomicCommitLocks(t);
    EXPECT_EQ(s->changeFlags, 0x2 | gpPTANKLFLAGWRITE);
    EXPECT_EQ(s->lockFlags, 0);

    // An instance callback sees the change flags once; nothing is drawn without particles.
    static int instances, lastFlags;
    // The counters are static because a lambda without captures cannot reach ordinary locals.
    // Statics keep their value when the test is repeated in one process, hence the explicit reset.
    instances = 0;
    s->callbacks.instance = [](GpAtomic*, GpPTankDesc*, int32_t, int32_t flags) {
        ++instances;
        lastFlags = flags;
        return 1;
    };
    GpWorldRecordClear();
    // With inUse still 0 the render must leave before instancing, and it must keep the change
    // flags. Were they cleared here, the edit would be lost to the first render that has
    // particles.
    t->render(t);
    EXPECT_EQ(instances, 0);
    EXPECT_EQ(s->changeFlags, 0x2 | gpPTANKLFLAGWRITE);
    int32_t n = 0;
    GpWorldRecordGet(&n);
    EXPECT_EQ(n, 0);
    // Setting inUse directly is enough for this test: it checks the callback, the flags and the
    // number of draws, not what the particles contain.
    s->inUse = 3;
    t->render(t);
    EXPECT_EQ(instances, 1);
    EXPECT_EQ(lastFlags, 0x2 | gpPTANKLFLAGWRITE);
    EXPECT_EQ(s->changeFlags, 0);
    GpWorldRecordGet(&n);
    EXPECT_EQ(n, 1);
    GpAtomicDispose(t);
}

TEST_F(Particles, TankRefusesCapacitiesOutsideItsRange) {
    // The edges on both sides: zero, negatives, one past the maximum and the largest int32_t. Each
    // must give null and not a tank of some clamped size.
    for (int32_t cap : {0, -1, -100000, gpPTANKMAXPARTICLES + 1, INT32_MAX})
        EXPECT_EQ(GpPTankAtomicNew(cap, 0x1, 0), nullptr) << cap;
}

// ---- maps and types ----

TEST_F(Particles, MapsAreSharedRegardlessOfOrderButNotForUnroundedSizes) {
    // Both requests name the same ID and size pairs in a different order. The first fixes the
    // layout: ID 0 at 0, ID 1 at 16, ID 6 at 16 + 12 = 28, and the end at 40.
    const int32_t ids1[3] = {0, 1, 6}, sizes1[3] = {16, 12, 12};
    const int32_t ids2[3] = {6, 0, 1}, sizes2[3] = {12, 16, 12};
    GpPrtStdPropertyMap* a = GpPrtStdPropertyMapNew(3, ids1, sizes1);
    GpPrtStdPropertyMap* b = GpPrtStdPropertyMapNew(3, ids2, sizes2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // Finding an existing map adds a reference to it, so each successful New needs its own
    // Destroy.
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(GpPrtStdPropertyMapFindOffset(a, 6), 28);  // the first order's offsets
    EXPECT_EQ(GpPrtStdPropertyMapFindOffset(a, 5), -1);
    // The offsets array has one entry more than there are properties; the last one is the total
    // size of the block.
    EXPECT_EQ(a->offsets[3], 40);
    // Key: ((3 + 1) * 16) | (7 >> 10) | (7 << 10).
    EXPECT_EQ(a->key, 64 | (7 << 10));
    // The size 6 is stored as 8 while requested keeps the 6. Two identical requests of this kind
    // give two maps, so code must not expect pointer equality for sizes that get rounded.
    const int32_t ids3[2] = {0, 2}, sizes3[2] = {16, 6};
    GpPrtStdPropertyMap* c = GpPrtStdPropertyMapNew(2, ids3, sizes3);
    GpPrtStdPropertyMap* d = GpPrtStdPropertyMapNew(2, ids3, sizes3);
    EXPECT_NE(c, d);
    EXPECT_EQ(c->sizes[1], 8);
    EXPECT_EQ(c->requested[1], 6);
    const int32_t bad[1] = {-4};
    // A negative size and a negative count are both refused with null, and destroying a null map
    // is harmless and returns 0.
    EXPECT_EQ(GpPrtStdPropertyMapNew(1, ids3, bad), nullptr);
    EXPECT_EQ(GpPrtStdPropertyMapNew(-1, ids3, sizes3), nullptr);
    EXPECT_EQ(GpPrtStdPropertyMapDestroy(nullptr), 0);
    // a and b are one map, so this loop drops both of its references. The search by key afterwards
    // proves that the second drop took the map off the list.
    for (GpPrtStdPropertyMap* m : {a, b, c, d}) EXPECT_EQ(GpPrtStdPropertyMapDestroy(m), 1);
    EXPECT_EQ(GpPrtStdPropertyMapFindByKey(64 | (7 << 10)), nullptr);
}

int g_mapsFreed = 0;
// Has to hand the map back, as the destroy callback's signature demands; the count is its one
// effect.
GpPrtStdPropertyMap* CountFreedMap(GpPrtStdPropertyMap* map) {
    ++g_mapsFreed;
    return map;
}

// The plug-in's close frees what its rings still hold, however many
// references it counts, the last member of a ring too: a particle type held
// twice, alone in its ring (the sanitizer pass's leak check sees it), and
// the map that type and two callers hold, which reaches the destroy callback.
TEST_F(Particles, CloseFreesWhatTheRingsStillHold) {
    const int32_t ids[2] = {0, 1}, sizes[2] = {16, 12};
    GpPrtStdPropertyMap* map = GpPrtStdPropertyMapNew(2, ids, sizes);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(GpPrtStdPropertyMapNew(2, ids, sizes), map);
    // The key is copied now because the map is gone after the close and may no longer be read.
    const int32_t key = map->key;
    GpPrtStdParticleType* type = GpPrtStdParticleTypeNew();
    ASSERT_NE(type, nullptr);
    type->id = 7;
    ++type->refCount;  // a second holder
    // The type takes a reference of its own beside the two from the New calls, which makes three.
    GpPrtStdTypeSetPropertyMap(type, map);
    EXPECT_EQ(map->refCount, 3);
    g_mapsFreed = 0;
    // Installed before the close so that the map's destruction passes through it. The count must
    // be exactly 1: three open references must neither keep the map alive nor free it more than
    // once.
    GpPrtStdSetPropertyMapDestroyCallback(CountFreedMap);
    EXPECT_EQ(GpPrtStdClose(GxEngineInstance, 0, 0), GxEngineInstance);
    EXPECT_EQ(g_mapsFreed, 1);
    EXPECT_EQ(GpPrtStdParticleTypeFindByID(7), nullptr);
    EXPECT_EQ(GpPrtStdPropertyMapFindByKey(key), nullptr);
}

TEST_F(Particles, EmitterBlocksHoldingPointersTakeTheirSizeInMemory) {
    // These are the block sizes as a stream states them. Blocks with pointers can be larger in
    // memory, so the map keeps the stated size in requested and spaces its offsets by the size of
    // the struct.
    const int32_t ids[4] = {0, 1, 8, 6}, sizes[4] = {40, 172, 116, 52};
    GpPrtStdPropertyMap* m = GpPrtStdPropertyMapNew(4, ids, sizes);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->requested[1], 172);
    EXPECT_GE(m->offsets[1], static_cast<int32_t>(sizeof(GpPrtStdEmitter)));
    EXPECT_GE(m->offsets[2] - m->offsets[1], static_cast<int32_t>(sizeof(GpPrtStdEmitterMain)));
    // The tank block holds pointers, so its offset must suit its alignment; the block before it is
    // 116 bytes, which is not a multiple of 8.
    EXPECT_EQ(m->offsets[3] % alignof(GpPrtStdEmitterTankBlock), 0);
    EXPECT_GE(m->offsets[4] - m->offsets[3], static_cast<int32_t>(sizeof(GpPrtStdEmitterTankBlock)));
    GpPrtStdPropertyMapDestroy(m);
}

// ---- emitters ----

// An atomic with one emitter of the standard types: emitter blocks 0, 1, 6
// plus `extra`, particles with header, position and velocity plus `pextra`.
struct EmitterRig {
    GpAtomic* atomic = nullptr;
    GxFrame* frame = nullptr;
    // These three stay null if the emitter cannot be created, so each test checks emitter before
    // it touches main or tank. The other two point into the emitter's own blocks and live no
    // longer than it does.
    GpPrtStdEmitter* emitter = nullptr;
    GpPrtStdEmitterMain* main = nullptr;
    GpPrtStdEmitterTankBlock* tank = nullptr;

    // extra and pextra are pairs of property ID and size. The particle type gets typeID + 1, so
    // rigs with different types need IDs at least two apart.
    EmitterRig(int32_t typeID, std::vector<std::pair<int32_t, int32_t>> extra = {},
               std::vector<std::pair<int32_t, int32_t>> pextra = {}, int32_t perBatch = 64) {
        // The base blocks are the emitter header (0), the main settings (1) and the tank block
        // (6). The particle map below uses the same numbers for other things: header, position and
        // velocity.
        std::vector<int32_t> ids = {0, 1, 6}, sizes = {40, 172, 52};
        for (auto& e : extra) ids.push_back(e.first), sizes.push_back(e.second);
        std::vector<int32_t> pids = {0, 1, 6}, psizes = {16, 12, 12};
        for (auto& e : pextra) pids.push_back(e.first), psizes.push_back(e.second);
        GpPrtStdPropertyMap* em = GpPrtStdPropertyMapNew(int32_t(ids.size()), ids.data(), sizes.data());
        GpPrtStdPropertyMap* pm = GpPrtStdPropertyMapNew(int32_t(pids.size()), pids.data(), psizes.data());
        GpPrtStdEmitterType* et = GpPrtStdEmitterTypeNew();
        GpPrtStdParticleType* pt = GpPrtStdParticleTypeNew();
        et->id = typeID;
        pt->id = typeID + 1;
        GpPrtStdTypeSetPropertyMap(et, em);
        GpPrtStdTypeSetPropertyMap(pt, pm);
        GpPrtStdEmitterTypeSetupDefault(et);
        GpPrtStdParticleTypeSetupDefault(pt);
        // The types hold their own references by now, so the constructor gives up the ones it got
        // from New. The same happens to the types once the emitter has been created from them.
        GpPrtStdPropertyMapDestroy(em);
        GpPrtStdPropertyMapDestroy(pm);
        emitter = GpPrtStdEmitterCreate(et, pt, perBatch);
        GpPrtStdEmitterTypeDestroy(et);
        GpPrtStdParticleTypeDestroy(pt);
        // The atomic and the frame are made even when the emitter failed, because the destructor
        // disposes of both without asking.
        atomic = GpAtomicNew();
        frame = GxFrameCreate();
        GpAtomicAttachFrame(atomic, frame);
        if (emitter) {
            // From here on the emitter belongs with the atomic; the rig never frees it separately.
            GpPrtStdAtomicLinkEmitter(atomic, emitter);
            main = static_cast<GpPrtStdEmitterMain*>(GpPrtStdEmitterBlock(emitter, 1));
            tank = static_cast<GpPrtStdEmitterTankBlock*>(GpPrtStdEmitterBlock(emitter, 6));
        }
    }
    // Takes the frame off the atomic before either is disposed of, so neither goes while the other
    // still refers to it.
    ~EmitterRig() {
        GpAtomicAttachFrame(atomic, nullptr);
        GpAtomicDispose(atomic);
        GxFrameDispose(frame);
    }
    // The tank's position of particle i.
    GxV3d TankPosition(int32_t i) const {
        GpPTankLockedAttribute a;
        GpPTankAtomicLockAttribute(tank->tank, &a, 0x1, 0);
        GxV3d v;
        // Stepping by the lock's stride keeps this right for both tank layouts. The copy of 12
        // bytes takes the three floats without assuming how they are aligned.
        std::memcpy(&v, static_cast<uint8_t*>(a.data) + i * a.stride, 12);
        return v;
    }
};

// One set of emitter settings together with how it is run: steps advances of dt seconds each. The
// values go both to the real emitter and to Reference, so each setting is written once.
struct EmitCase {
    const char* name;
    int32_t count, countVar;
    float life, lifeVar, interval, dt;
    int32_t steps;
    float speed, force;  // along +y and -y
    uint32_t seed;
    int32_t capacity;
};

// What the emitter must do, computed from its definition: the number of
// particles each step, their lives and their heights.
struct Expected {
    // One entry per step, taken after that step's deaths and emission.
    std::vector<int32_t> counts;
    std::vector<float> lives;    // of the survivors, oldest first
    std::vector<float> heights;  // of the survivors
};

// A small second implementation of the emitter. It has to draw random numbers in the same order
// and number as the real one, even where a variation is zero; a single draw too many or too few
// shifts the lives and counts that follow.
Expected Reference(const EmitCase& c) {
    struct P {
        float age, life, v, y;
    };
    std::vector<P> ps;
    Lcg g{c.seed};
    float time = 0, next = 0;
    Expected out;
    for (int step = 0; step < c.steps; ++step) {
        time += c.dt;
        std::vector<P> live;
        for (P p : ps) {
            // Tests the age from before this step, so a particle that reaches its life is still
            // counted for that step. With life 1 and dt 0.25 the four particles emitted in step 0
            // reach age 1.0 in step 4 and go in step 5: counts 4, 4, 4, 4, 4, 0.
            if (!(p.age < p.life)) continue;
            p.age += c.dt;
            // The velocity changes first and the position uses the new one. With speed 2, force 1
            // and dt 0.5 the first update gives v = 1.5 and y = 0.75; the other order would give y
            // = 1.
            p.v += c.dt * -c.force;
            p.y += c.dt * p.v;
            live.push_back(p);
        }
        ps = live;
        // next starts at 0, so the first step emits. In the steady case time runs 0.5, 1.0, 1.5,
        // 2.0 and next becomes 1.5 after step 0, so steps 0 and 2 emit and the counts are 3, 3, 6,
        // 6.
        if (time >= next) {
            // The variation is cut toward zero before the base count is added: for count 5 and
            // variation 3 a draw of 0.9 gives 0.8 * 3 = 2.4, cut to 2, so 7 particles.
            int32_t n = static_cast<int32_t>(std::trunc((2 * g.next() - 1) * c.countVar)) + c.count;
            // Emission stops at the room left. With capacity 20 and 8 per step the counts run 8,
            // 16, 20, 20, 20.
            if (n > c.capacity - int32_t(ps.size())) n = c.capacity - int32_t(ps.size());
            for (int32_t k = 0; k < n; ++k) {
                float life = c.life + (2 * g.next() - 1) * c.lifeVar;
                // These seven draws have no effect on the result here, but the emitter makes them
                // for every particle, so they must be used up.
                for (int d = 0; d < 4; ++d) g.next();  // direction and speed (no variation)
                for (int d = 0; d < 3; ++d) g.next();  // position (no variation)
                ps.push_back({0, life, c.speed, 0});
            }
            // The interval's variation is zero in these cases, yet its draw still happens, once
            // per emission and after the last particle.
            float r = g.next();
            next = time + c.interval + (2 * r - 1) * 0;
        }
        out.counts.push_back(int32_t(ps.size()));
    }
    for (const P& p : ps) {
        out.lives.push_back(p.life);
        out.heights.push_back(p.y);
    }
    return out;
}

TEST_F(Particles, EmissionAndUpdateFollowTheSettings) {
    const EmitCase cases[] = {
        {"steady", 3, 0, 10.0f, 0.0f, 1.0f, 0.5f, 4, 2.0f, 1.0f, 1, 100},
        {"all die at their life", 4, 0, 1.0f, 0.0f, 10.0f, 0.25f, 6, 1.0f, 0.0f, 1, 100},
        {"varied lives", 6, 0, 1.0f, 0.5f, 0.25f, 0.25f, 9, 1.0f, 2.0f, 12345, 100},
        {"varied counts", 5, 3, 3.0f, 1.0f, 0.5f, 0.25f, 12, 0.5f, 0.0f, 777, 100},
        {"tank capacity caps emission", 8, 0, 5.0f, 0.0f, 0.25f, 0.25f, 5, 0.0f, 0.0f, 1, 20},
    };
    for (const EmitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmitterRig rig(100);
        ASSERT_NE(rig.emitter, nullptr);
        GpPrtStdEmitterMain& m = *rig.main;
        // The settings go in before the first advance, and the seed is the one Reference starts
        // from, so both sides see the same sequence.
        m.seed = c.seed;
        m.maxParticles = c.capacity;
        m.count = c.count;
        m.countVar = c.countVar;
        m.life = c.life;
        m.lifeVar = c.lifeVar;
        m.interval = c.interval;
        m.speed = c.speed;
        m.dirBase = {0, 1, 0};
        m.force = {0, -c.force, 0};
        const Expected want = Reference(c);
        for (int32_t step = 0; step < c.steps; ++step) {
            ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, c.dt), nullptr);
            EXPECT_EQ(rig.emitter->particleCount, want.counts[step]) << "step " << step;
            // The tank's inUse must follow the emitter's count in every step, deaths included,
            // since the tank is what gets drawn.
            EXPECT_EQ(GpPTankAtomicStore(rig.tank->tank)->inUse, want.counts[step]) << "step " << step;
            EXPECT_EQ(GpPrtStdEmitterBatchesCheck(rig.emitter), nullptr) << "step " << step;
        }
        // The survivors, batch by batch, oldest first.
        std::vector<const uint8_t*> particles;
        if (GpPrtStdBatch* ring = rig.emitter->liveRing) {
            // liveRing points at the newest batch, and its next is the oldest because the ring is
            // closed. The loop therefore starts at next and tests for the head after using a
            // batch, so the head itself is read last, also when it is alone.
            GpPrtStdBatch* b = ring->next;
            while (true) {
                for (int32_t i = 0; i < b->count; ++i) particles.push_back(GpPrtStdBatchParticle(b, i));
                if (b == ring) break;
                b = b->next;
            }
        }
        ASSERT_EQ(particles.size(), want.lives.size());
        for (size_t i = 0; i < particles.size(); ++i) {
            GpPrtStdParticleHeader h;
            GxV3d pos;
            // The offsets follow from the rig's particle map: a header of 16 bytes, then the
            // position.
            std::memcpy(&h, particles[i], 16);
            std::memcpy(&pos, particles[i] + 16, 12);
            EXPECT_FLOAT_EQ(h.life, want.lives[i]) << i;
            EXPECT_NEAR(pos.y, want.heights[i], 1e-5f) << i;
            // The tank holds the particles in the same order as the batches, so index i names the
            // same particle in both.
            EXPECT_NEAR(rig.TankPosition(int32_t(i)).y, want.heights[i], 1e-5f) << i;
        }
    }
}

TEST_F(Particles, EmissionUsesTheFrameAndGrowsTheBoundingSphere) {
    EmitterRig rig(200);
    ASSERT_NE(rig.emitter, nullptr);
    GxV3d t = {10, 0, 0};
    GxFrameTranslate(rig.frame, &t, gxCOMBINEREPLACE);
    rig.main->maxParticles = 10;
    rig.main->count = 2;
    rig.main->life = 5;
    // An interval far longer than the test leaves a single emission, so the two particles checked
    // below are the first two.
    rig.main->interval = 100;
    rig.main->speed = 4;
    rig.main->dirBase = {0, 0, 1};
    rig.main->posBase = {0, 3, 0};
    ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.5f), nullptr);  // emits at (10, 3, 0)
    ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.5f), nullptr);  // moves 2 along z
    GxV3d p = rig.TankPosition(1);
    EXPECT_FLOAT_EQ(p.x, 10.0f);
    EXPECT_FLOAT_EQ(p.y, 3.0f);
    EXPECT_FLOAT_EQ(p.z, 2.0f);
    // Distance from the emitter's position (10, 0, 0): sqrt(9 + 4).
    EXPECT_NEAR(rig.atomic->boundingSphere.radius, std::sqrt(13.0f), 1e-5f);
}

TEST_F(Particles, InactiveEmittersKeepTheirParticlesAndEmptyBatchesAreRecycled) {
    EmitterRig rig(300);
    ASSERT_NE(rig.emitter, nullptr);
    rig.main->maxParticles = 10;
    rig.main->count = 3;
    rig.main->life = 0.5f;
    rig.main->interval = 100;
    ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.25f), nullptr);
    // Five advances of 0.25 s are well over the life of 0.5 s. That the three particles survive
    // shows that an inactive emitter does not age them at all.
    rig.emitter->flags &= ~gpPRTSTDEMITTERACTIVE;
    for (int i = 0; i < 5; ++i) ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.25f), nullptr);
    EXPECT_EQ(rig.emitter->particleCount, 3);
    rig.emitter->flags |= gpPRTSTDEMITTERACTIVE;
    // Kept for comparing identity: the same batch must turn up later in the free ring.
    GpPrtStdBatch* batch = rig.emitter->liveRing;
    for (int i = 0; i < 3; ++i) ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.25f), nullptr);
    // Ages 0.25, 0.5; at the third step all are dead and the batch is still live with count 0.
    EXPECT_EQ(rig.emitter->particleCount, 0);
    EXPECT_EQ(rig.emitter->liveRing, batch);
    EXPECT_EQ(batch->count, 0);
    // An emptied batch leaves the live ring one advance after its last particle died, so code that
    // walks the ring has to accept a batch with count 0.
    ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.25f), nullptr);
    EXPECT_EQ(rig.emitter->liveRing, nullptr);
    EXPECT_EQ(rig.emitter->freeRing, batch);
}

// The batch rings' validation walk names each way a ring can break: two
// live batches (newest at the head) and one free one, made by hand.
TEST(ParticleBatches, TheCheckWalkNamesBrokenRings) {
    GpPrtStdBatch a{}, b{}, c{};
    GpPrtStdEmitter e{};
    // Rebuilds the sound state before each case, so that one case's damage cannot be reported in
    // the next.
    auto reset = [&] {
        a = {&b, nullptr, 2, 4, -1, 0};
        b = {&a, nullptr, 3, 4, 1, 0};
        c = {&c, nullptr, 0, 4, 0, 0};
        e.liveRing = &b;
        e.freeRing = &c;
    };
    reset();
    EXPECT_EQ(GpPrtStdEmitterBatchesCheck(&e), nullptr);
    // In the loop case the walk goes from b to a and then stays on a, never meeting the head
    // again; a limit on its length is what ends it. For the overfull cases each batch has room for
    // 4, and b holds 3 particles, so a first new index of 4 lies past them.
    const struct {
        const char* what;
        std::function<void()> breakIt;
        const char* named;
    } cases[] = {
        {"open ring", [&] { a.next = nullptr; }, "null link"},
        {"loop that misses the head", [&] { a.next = &a; }, "longer than its limit"},
        {"batch in both rings", [&] { e.freeRing = &a; }, "both rings"},
        {"more particles than room", [&] { a.count = 5; }, "more particles than its room"},
        {"first new past the particles", [&] { b.firstNew = 4; }, "first new particle"},
        {"free batch overfull", [&] { c.count = 9; }, "more particles than its room"},
    };
    for (const auto& k : cases) {
        reset();
        k.breakIt();
        const char* fault = GpPrtStdEmitterBatchesCheck(&e);
        // fault is tested first because a std::string must not be built from a null pointer.
        EXPECT_TRUE(fault && std::string(fault).find(k.named) != std::string::npos)
            << k.what << ": " << (fault ? fault : "nothing found");
    }
}

TEST_F(Particles, ColoursSizesAndRotationsInterpolateIntoTheTank) {
    // The emitter's ranges and the particles' own values come in pairs under the same IDs: colour
    // 2, size 5 and rotation 4.
    EmitterRig rig(400, {{2, 64}, {5, 32}, {4, 16}}, {{2, 32}, {5, 24}, {4, 8}});
    ASSERT_NE(rig.emitter, nullptr);
    GpPrtStdEmitterMain& m = *rig.main;
    m.maxParticles = 4;
    m.count = 1;
    m.life = 2.0f;
    m.interval = 100;
    auto* c = static_cast<GpPrtStdEmitterColourRange*>(GpPrtStdEmitterBlock(rig.emitter, 2));
    auto* s = static_cast<GpPrtStdEmitterSizeRange*>(GpPrtStdEmitterBlock(rig.emitter, 5));
    auto* r = static_cast<GpPrtStdEmitterRotationRange*>(GpPrtStdEmitterBlock(rig.emitter, 4));
    // Start 254.9 writes 254; end values beyond the byte range clamp instead of wrapping.
    const float start[4] = {254.9f, 0.0f, 100.0f, 255.0f}, end[4] = {400.0f, -100.0f, 200.0f, 255.0f};
    std::memcpy(c->start, start, 16);
    std::memcpy(c->end, end, 16);
    s->start[0] = 1;
    s->start[1] = 2;
    s->end[0] = 3;
    s->end[1] = 6;
    r->start = 1.0f;
    r->end = 3.0f;
    // The first advance emits and does not age the new particle, so the tank shows the start
    // values.
    ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.5f), nullptr);
    GpAtomic* tank = rig.tank->tank;
    // The locks are taken once and their pointers read again after later advances, which relies on
    // the tank keeping its storage.
    GpPTankLockedAttribute col, size, rot;
    ASSERT_EQ(GpPTankAtomicLockAttribute(tank, &col, 0x2, 0), 1);
    ASSERT_EQ(GpPTankAtomicLockAttribute(tank, &size, 0x4, 0), 1);
    ASSERT_EQ(GpPTankAtomicLockAttribute(tank, &rot, 0x20, 0), 1);
    const uint8_t* cb = static_cast<uint8_t*>(col.data);
    EXPECT_EQ(cb[0], 254);
    EXPECT_EQ(cb[1], 0);
    EXPECT_EQ(cb[2], 100);
    float sz[2], angle;
    std::memcpy(sz, size.data, 8);
    std::memcpy(&angle, rot.data, 4);
    EXPECT_EQ(sz[0], 1.0f);
    EXPECT_EQ(sz[1], 2.0f);
    EXPECT_EQ(angle, 1.0f);
    // Two updates of 0.5 s more: t = 1.0 / 2.0 = 0.5 of the way; then all the way.
    ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.5f), nullptr);
    ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.5f), nullptr);
    std::memcpy(sz, size.data, 8);
    std::memcpy(&angle, rot.data, 4);
    // At t = 0.5 the sizes are 1 + 0.5 * 2 = 2 and 2 + 0.5 * 4 = 4, and the angle is 1 + 0.5 * 2 =
    // 2.
    EXPECT_FLOAT_EQ(sz[0], 2.0f);
    EXPECT_FLOAT_EQ(sz[1], 4.0f);
    EXPECT_FLOAT_EQ(angle, 2.0f);
    EXPECT_EQ(cb[0], 255);  // 254.9 + 0.5 * 145.1 = 327.45, clamped
    EXPECT_EQ(cb[1], 0);    // -50 clamped
    EXPECT_EQ(cb[2], 150);
    // The age goes from 1.0 to 2.5, past the life of 2. The particle was alive when the step
    // began, so it is still updated once, with t = 1 and not 1.25.
    ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 1.5f), nullptr);
    std::memcpy(sz, size.data, 8);
    EXPECT_FLOAT_EQ(sz[0], 3.0f);  // t is capped at 1
}

// The tank's matrix of a particle grows its axes with the particle's size and,
// when the emitter rotates its particles, turns by the emitter's matrix once
// per update. Expected axes worked by hand: emitted with at (0,0,1) and up
// (0,1,0) the matrix is right (-1,0,0) * 1, up (0,1,0) * 2; sizes (1,2) -> (3,4)
// over a 2 s life make right 1.5 and then 4/3 times longer per 0.5 s update,
// up 1.25 and then 1.2 times;
// the turn is a quarter turn about z (right -> (0,1,0), up -> (-1,0,0)).
TEST_F(Particles, TankMatricesFollowTheSizeAndTheEmitterTurn) {
    struct Case {
        const char* name;
        int32_t rotate;
        GxV3d right1, up1, right2, up2;  // after the first and the second update
    };
    // In the turned case the first update lengthens right to (-1.5, 0, 0) and turns it to (0,
    // -1.5, 0). The second makes that (0, -2, 0) and turns it to (2, 0, 0). The up axis goes by
    // (-2.5, 0, 0) to (0, -3, 0) in the same way.
    const Case cases[] = {
        {"kept upright", 0, {-1.5f, 0, 0}, {0, 2.5f, 0}, {-2, 0, 0}, {0, 3, 0}},
        {"turned each update", 1, {0, -1.5f, 0}, {-2.5f, 0, 0}, {2, 0, 0}, {0, -3, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The type ID changes with the case, 450 or 452, which also keeps the particle type IDs
        // 451 and 453 apart.
        EmitterRig rig(450 + 2 * k.rotate, {{5, 32}, {8, 116}}, {{5, 24}});
        ASSERT_NE(rig.emitter, nullptr);
        GpPrtStdEmitterMain& m = *rig.main;
        m.maxParticles = 2;
        m.count = 1;
        m.life = 2.0f;
        m.interval = 100;
        m.speed = 0;
        m.posBase = {1, 2, 3};
        auto* s = static_cast<GpPrtStdEmitterSizeRange*>(GpPrtStdEmitterBlock(rig.emitter, 5));
        s->start[0] = 1;
        s->start[1] = 2;
        s->end[0] = 3;
        s->end[1] = 4;
        auto* mb = static_cast<GpPrtStdEmitterMatrixBlock*>(GpPrtStdEmitterBlock(rig.emitter, 8));
        // Clears the matrix first, since just its three axes are set below.
        std::memset(&mb->matrix, 0, sizeof mb->matrix);
        mb->matrix.right = {0, 1, 0};
        mb->matrix.up = {-1, 0, 0};
        mb->matrix.at = {0, 0, 1};
        mb->atBase = {0, 0, 1};
        mb->upBase = {0, 1, 0};
        mb->rotate = k.rotate;
        ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.5f), nullptr);
        GpPTankLockedAttribute a;
        ASSERT_EQ(GpPTankAtomicLockAttribute(rig.tank->tank, &a, 0x8, 0), 1);
        // Copies the matrix out of the tank anew at each call, so every check sees the state after
        // the latest advance.
        auto matrix = [&] {
            GxMatrix mm;
            std::memcpy(&mm, a.data, 64);
            return mm;
        };
        auto expectV = [](const GxV3d& got, const GxV3d& want, const char* what) {
            SCOPED_TRACE(what);
            EXPECT_NEAR(got.x, want.x, 1e-5f);
            EXPECT_NEAR(got.y, want.y, 1e-5f);
            EXPECT_NEAR(got.z, want.z, 1e-5f);
        };
        expectV(matrix().right, {-1, 0, 0}, "right at emission");
        expectV(matrix().up, {0, 2, 0}, "up at emission");
        ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.5f), nullptr);
        expectV(matrix().right, k.right1, "right after one update");
        expectV(matrix().up, k.up1, "up after one update");
        // The turn applies to the axes alone: a rotation of the whole matrix would carry the
        // position from (1, 2, 3) to (-2, 1, 3).
        expectV(matrix().pos, {1, 2, 3}, "a particle at rest stays");
        ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.5f), nullptr);
        expectV(matrix().right, k.right2, "right after two updates");
        expectV(matrix().up, k.up2, "up after two updates");
        // The size has two components, for right and up; at is not scaled, and as the axis of the
        // turn it keeps its direction.
        expectV(matrix().at, {0, 0, 1}, "at");
    }
}

TEST_F(Particles, ClonesEmitTheSameParticles) {
    EmitterRig rig(500);
    ASSERT_NE(rig.emitter, nullptr);
    rig.main->maxParticles = 50;
    rig.main->count = 4;
    rig.main->countVar = 2;
    rig.main->life = 2;
    rig.main->lifeVar = 1;
    rig.main->speed = 1;
    rig.main->dirBase = {0, 1, 0};
    rig.main->dirVar = {1, 0, 1};
    rig.main->seed = 99;
    // Duplicated before any advance, so the copy starts with the same seed and settings and an
    // empty emitter.
    GpAtomic* copy = GpAtomicDuplicate(rig.atomic);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(GpPrtStdAtomicHasEmitters(copy));
    // The copy shares the rig's frame, since emission uses the frame's position. It is taken off
    // again below, before the rig disposes of the frame.
    GpAtomicAttachFrame(copy, rig.frame);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.25f), nullptr);
        ASSERT_NE(GpPrtStdAtomicAdvance(copy, 0.25f), nullptr);
    }
    GpPrtStdEmitter* e2 = GpPrtStdAtomicFirstEmitter(copy);
    ASSERT_EQ(e2->particleCount, rig.emitter->particleCount);
    GpPrtStdBatch* a = rig.emitter->liveRing;
    GpPrtStdBatch* b = e2->liveRing;
    ASSERT_EQ(a->count, b->count);
    // Compares the newest batch byte for byte over count * dataSize, so headers and velocities
    // must agree as well as positions.
    EXPECT_EQ(std::memcmp(GpPrtStdBatchParticle(a, 0), GpPrtStdBatchParticle(b, 0), a->count * a->type->dataSize), 0);
    GpAtomicAttachFrame(copy, nullptr);
    GpAtomicDispose(copy);
}

TEST_F(Particles, RenderingDrawsTheTankOnlyWithParticles) {
    EmitterRig rig(600);
    ASSERT_NE(rig.emitter, nullptr);
    rig.main->maxParticles = 5;
    rig.main->count = 0;
    rig.main->interval = 1;
    ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.25f), nullptr);
    GpWorldRecordClear();
    // Rendering without particles is a success that draws nothing, not a failure.
    ASSERT_NE(GpPrtStdAtomicRenderEmitters(rig.atomic), nullptr);
    int32_t n = -1;
    GpWorldRecordGet(&n);
    EXPECT_EQ(n, 0);
    rig.main->count = 2;
    // The first advance has already set the next emission about one interval ahead. Without this
    // reset the advance below, at time 0.5, would emit nothing.
    rig.main->nextEmit = 0;
    ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.25f), nullptr);
    ASSERT_NE(GpPrtStdAtomicRenderEmitters(rig.atomic), nullptr);
    const GpWorldRecord* rec = GpWorldRecordGet(&n);
    ASSERT_EQ(n, 1);
    // The object drawn is the tank's atomic, not the atomic the emitter is linked to.
    EXPECT_EQ(rec[0].object, rig.tank->tank);
}

// ---- stream ----

// A rich emitter: every standard block, a few particles in flight.
struct RichRig : EmitterRig {
    RichRig()
        : EmitterRig(700, {{2, 64}, {3, 64}, {4, 16}, {5, 32}, {8, 116}}, {{2, 32}, {3, 32}, {4, 8}, {5, 24}}, 16) {
        // Leaves the settings alone if the base could not make an emitter; the tests assert on
        // emitter right after construction.
        if (!emitter) return;
        main->maxParticles = 40;
        main->count = 3;
        main->life = 1.5f;
        main->force = {0, -9, 0};
        main->rotationSpeed = 0.5f;
        main->colour = {10, 20, 30, 40};
        auto* c = static_cast<GpPrtStdEmitterColourRange*>(GpPrtStdEmitterBlock(emitter, 2));
        // Each channel gets its own value, 50 to 53 and 200 to 197, so a block read from the wrong
        // place shows up.
        for (int i = 0; i < 4; ++i) c->start[i] = 50.0f + i, c->end[i] = 200.0f - i;
        auto* u = static_cast<GpPrtStdEmitterUVRange*>(GpPrtStdEmitterBlock(emitter, 3));
        // Multiples of 1/16 are exact in a float, so they survive the stream unchanged.
        for (int i = 0; i < 16; ++i) u->pairs[i] = 0.0625f * i;
        auto* mb = static_cast<GpPrtStdEmitterMatrixBlock*>(GpPrtStdEmitterBlock(emitter, 8));
        mb->matrix.right.x = mb->matrix.up.y = mb->matrix.at.z = 1.0f;
        mb->matrix.flags = 0x20003;
        mb->atBase = {0, 0, 1};
        mb->upBase = {0, 1, 0};
        mb->rotate = 0;
        tank->srcBlend = 5;
        tank->dstBlend = 6;
    }
};

TEST_F(Particles, EmittersWrittenAndReadBackAreByteIdentical) {
    RichRig rig;
    ASSERT_NE(rig.emitter, nullptr);
    ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.25f), nullptr);
    const Bytes first = WriteAtomic(rig.atomic);
    ASSERT_FALSE(first.empty());
    // The size announced in advance must equal the number of bytes really written.
    EXPECT_EQ(static_cast<int32_t>(first.size()), GpPrtStdAtomicStreamGetSize(rig.atomic, 0, 0));
    // Count word: version 3, one emitter; then type ID 700, the flags, particle type 701, 16 per batch, types follow.
    EXPECT_EQ(GxGetLE32(first.data()), 0x03000001u);
    EXPECT_EQ(GxGetLE32(first.data() + 4), 700u);
    EXPECT_EQ(GxGetLE32(first.data() + 8), 0x7Fu);
    EXPECT_EQ(GxGetLE32(first.data() + 12), 701u);
    EXPECT_EQ(GxGetLE32(first.data() + 16), 16u);
    EXPECT_EQ(GxGetLE32(first.data() + 20), 1u);

    GpAtomic* a1 = GpAtomicNew();
    ASSERT_TRUE(ReadInto(first, a1));
    // Reading must also install the render function, or the atomic would carry an emitter that is
    // never drawn.
    EXPECT_EQ(a1->render, GpPrtStdAtomicRenderEmitters);
    GpPrtStdEmitter* e1 = GpPrtStdAtomicFirstEmitter(a1);
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(e1->flags, 0x7F | 0x200);
    EXPECT_EQ(e1->type, rig.emitter->type);  // the type with the same map is reused
    auto* m1 = static_cast<GpPrtStdEmitterMain*>(GpPrtStdEmitterBlock(e1, 1));
    EXPECT_EQ(m1->rotationSpeed, 0.5f);
    EXPECT_EQ(m1->colour.green, 20);
    const Bytes second = WriteAtomic(a1);
    ASSERT_EQ(second.size(), first.size());
    // Reading adds 0x200 to the emitter's flags, so the second stream may differ from the first in
    // that one word, at byte 8. The expected bytes are the first stream with this word replaced.
    Bytes flagsFixed = first;
    GxPutLE32(flagsFixed.data() + 8, 0x7F | 0x200);
    EXPECT_EQ(second, flagsFixed);

    GpAtomic* a2 = GpAtomicNew();
    ASSERT_TRUE(ReadInto(second, a2));
    // With the flag already set, a further round trip must change nothing.
    EXPECT_EQ(WriteAtomic(a2), second);
    GpAtomicDispose(a1);
    GpAtomicDispose(a2);
}

TEST_F(Particles, MalformedStreamsFailTheReadCleanly) {
    RichRig rig;
    ASSERT_NE(rig.emitter, nullptr);
    const Bytes good = WriteAtomic(rig.atomic);
    ASSERT_FALSE(good.empty());
    // 4 count word, 20 emitter words; particle map chunk: 12 header, key, count, 8 IDs, 8 sizes.
    const size_t pmap = 24 + 12, emap = pmap + 8 + 7 * 8 + 12;
    // Byte offsets into the written stream: pmap = 36 and emap = 36 + 8 + 56 + 12 = 112, so the
    // emitter's sizes start at 112 + 8 + 32 = 152 and the main block at 112 + 8 + 64 + 40 = 224.
    const size_t emapSizes = emap + 8 + 4 * 8;  // 8 emitter properties
    const size_t types = emap + 8 + 8 * 8 + 2 * 20;
    const size_t main = types;
    // Proves the offsets before anything is changed. If the layout moved, the mutations would hit
    // other fields and could fail the read for the wrong reason.
    ASSERT_EQ(GxGetLE32(good.data() + pmap + 4), 7u);
    ASSERT_EQ(GxGetLE32(good.data() + emap + 4), 8u);
    ASSERT_EQ(GxGetLE32(good.data() + emapSizes + 4), 172u);
    ASSERT_EQ(GxGetLE32(good.data() + main + 4), 40u);  // maximum particles
    // Replaces one 32-bit word at byte offset at. The sizes stand in the order of the rig's IDs,
    // so emapSizes is the header, + 4 the main block and + 8 the tank block.
    struct Mutation {
        const char* name;
        size_t at;
        uint32_t value;
    } mutations[] = {
        {"negative particle map count", pmap + 4, 0xFFFFFFFFu},
        {"huge particle map count", pmap + 4, 0x40000000u},
        {"huge emitter map count", emap + 4, 0x7FFFFFFFu},
        {"main block of the wrong size", emapSizes + 4, 12u},
        {"emitter header of the wrong size", emapSizes, 8u},
        {"negative block size", emapSizes + 8, 0xFFFFFFF0u},
        {"zero particles per batch", 16, 0u},
        {"negative particles per batch", 16, 0xFFFFFFFFu},
        {"huge particles per batch", 16, 0x7FFFFFFFu},
        {"types-follow word other than 0 and 1", 20, 7u},
        {"negative tank capacity", main + 4, 0xFFFFFFFBu},
        {"huge tank capacity", main + 4, 0x7FFFFFFFu},
        {"texture word other than 0 and 1", main + 148, 2u},
        {"newer stream version", 0, 0x04000001u},
        {"more emitters than written", 0, 0x03000002u},
    };
    for (const Mutation& m : mutations) {
        Bytes bad = good;
        GxPutLE32(bad.data() + m.at, m.value);
        GpAtomic* a = GpAtomicNew();
        EXPECT_FALSE(ReadInto(bad, a)) << m.name;
        // The version of the stream being read is kept outside the atomic, so a failed read must
        // set it back to 0 or it would carry over into the next one.
        EXPECT_EQ(GpPrtStdStreamVersion(), 0) << m.name;
        GpAtomicDispose(a);
        gx_test::TakeError();
    }
    // Types named only by ID must exist: an unknown ID fails.
    {
        // Keeps the count word and the five emitter words, and clears the word at 20, so the
        // reader must look the types up by ID instead of reading them.
        Bytes bad(good.begin(), good.begin() + 24);
        GxPutLE32(bad.data() + 4, 424242);
        GxPutLE32(bad.data() + 20, 0);
        GpAtomic* a = GpAtomicNew();
        EXPECT_FALSE(ReadInto(bad, a));
        GpAtomicDispose(a);
    }
    // Every truncation fails.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // Runs from the empty stream to one byte short of the full one, with a new atomic for
        // each, so nothing from a failed read can help the next.
        GpAtomic* a = GpAtomicNew();
        EXPECT_FALSE(ReadInto(Bytes(good.begin(), good.begin() + cut), a)) << cut;
        GpAtomicDispose(a);
        gx_test::TakeError();
    }
}

}  // namespace

namespace {

TEST_F(Particles, VersionTwoStreamsGrowTheMainBlockAndReadWithoutRotationSpeed) {
    RichRig rig;
    ASSERT_NE(rig.emitter, nullptr);
    const Bytes v3 = WriteAtomic(rig.atomic);
    const size_t pmap = 24 + 12, emap = pmap + 8 + 7 * 8 + 12, emapSizes = emap + 8 + 4 * 8;
    const size_t main = emap + 8 + 8 * 8 + 2 * 20, rotation = main + 152;
    // Checks the two places that are about to be edited: the main block's size, and the rotation
    // speed at 224 + 152 = 376.
    ASSERT_EQ(GxGetLE32(v3.data() + emapSizes + 4), 172u);
    float speed;
    std::memcpy(&speed, v3.data() + rotation, 4);
    ASSERT_EQ(speed, 0.5f);
    // The same emitter as a version-2 stream: main block of 168 bytes, no rotation speed.
    Bytes v2 = v3;
    GxPutLE32(v2.data(), 0x02000001u);
    // The stated size and the bytes must shrink together, 172 to 168 and four bytes out at the
    // rotation speed; otherwise the blocks after main would be read four bytes off.
    GxPutLE32(v2.data() + emapSizes + 4, 168u);
    v2.erase(v2.begin() + rotation, v2.begin() + rotation + 4);
    GpAtomic* a = GpAtomicNew();
    ASSERT_TRUE(ReadInto(v2, a));
    GpPrtStdEmitter* e = GpPrtStdAtomicFirstEmitter(a);
    ASSERT_NE(e, nullptr);
    const GpPrtStdPropertyMap* m = e->type->map;
    const GpPrtStdPropertyMap* ref = rig.emitter->type->map;
    ASSERT_EQ(m->count, ref->count);
    // The reader grows the main block back to 172. The loop below runs to count inclusive, so the
    // total size must match too.
    EXPECT_EQ(m->requested[1], 172);
    for (int32_t i = 0; i <= m->count; ++i) EXPECT_EQ(m->offsets[i], ref->offsets[i]) << i;
    EXPECT_EQ(e->particleType->map, rig.emitter->particleType->map);  // particle maps are left alone
    auto* main1 = static_cast<GpPrtStdEmitterMain*>(GpPrtStdEmitterBlock(e, 1));
    EXPECT_EQ(main1->rotationSpeed, 0.0f);
    EXPECT_EQ(main1->maxParticles, 40);
    auto* c = static_cast<GpPrtStdEmitterColourRange*>(GpPrtStdEmitterBlock(e, 2));
    // These values sit behind the main block, so they come out right only if the reader took 168
    // bytes for main: 50 + 1 = 51 and 200 - 3 = 197.
    EXPECT_EQ(c->start[1], 51.0f);
    EXPECT_EQ(c->end[3], 197.0f);
    // Written back it is a version-3 stream with rotation speed 0.
    Bytes want = v3;
    // The flag word again gains 0x200 from the read, as in the round trip of a version-3 stream.
    GxPutLE32(want.data() + 8, 0x7F | 0x200);
    const float zero = 0.0f;
    std::memcpy(want.data() + rotation, &zero, 4);
    EXPECT_EQ(WriteAtomic(a), want);
    GpAtomicDispose(a);
}

}  // namespace
