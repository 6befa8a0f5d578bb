// Advanced particles: callback sets by type bits, emission shapes, keys,
// frames and sub-emitters against hand-computed values, their stream data
// and malformed streams.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>
#include "../core/gx_core_support.h"
#include "graphics/gpprtadv.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"
#include "particles_support.h"
#include "support/picture.h"

namespace {

using prt_test::Bytes;
using Sizes = std::vector<std::pair<int32_t, int32_t>>;

// The fixture attaches the world, tank, standard and advanced particle plugins in that order
// before a test body runs. Each ASSERT_TRUE returns from Attach on failure, so once one plugin
// fails to attach the later ones are not tried.
class ParticlesAdv : public gx_test::CoreEngine {
protected:
    void Attach() override {
        ASSERT_TRUE(GpWorldPluginAttach());
        ASSERT_TRUE(GpPTankPluginAttach());
        ASSERT_TRUE(GpPrtStdPluginAttach());
        ASSERT_TRUE(GpPrtAdvPluginAttach());
    }
};

using prt_test::Lcg;
using prt_test::ReadInto;
using prt_test::WriteAtomic;
using prt_test::Written;

// An emitter of the advanced types on an atomic (which it may share): emitter
// blocks 0, 1, 6 plus `extra`; particles with header, position and velocity
// plus `pextra`.
struct Rig {
    // A rig built on another rig's atomic leaves frame null and owner false. Code that needs the
    // frame has to go through the rig that created the atomic.
    GpAtomic* atomic = nullptr;
    GxFrame* frame = nullptr;
    bool owner = false;
    GpPrtStdEmitter* emitter = nullptr;
    GpPrtStdEmitterMain* main = nullptr;
    GpPrtStdEmitterTankBlock* tank = nullptr;

    // Builds both property maps and both types, creates the emitter from them and links it to a
    // new atomic or to `on`. If creation fails, emitter, main and tank stay null, which is why
    // tests assert on emitter before touching any block.
    Rig(int32_t typeID, int32_t particleID, Sizes extra = {}, Sizes pextra = {}, GpAtomic* on = nullptr) {
        // IDs and sizes are parallel arrays, so entry i of one describes entry i of the other. The
        // fixed blocks come first and extras follow in the order given, and the stream tests below
        // count on that order when they index the size table of a map.
        std::vector<int32_t> ids = {0, 1, 6}, sizes = {40, 172, 52};
        for (auto& e : extra) ids.push_back(e.first), sizes.push_back(e.second);
        std::vector<int32_t> pids = {0, 1, 6}, psizes = {16, 12, 12};
        for (auto& e : pextra) pids.push_back(e.first), psizes.push_back(e.second);
        GpPrtStdPropertyMap* em = GpPrtStdPropertyMapNew(int32_t(ids.size()), ids.data(), sizes.data());
        GpPrtStdPropertyMap* pm = GpPrtStdPropertyMapNew(int32_t(pids.size()), pids.data(), psizes.data());
        GpPrtStdEmitterType* et = GpPrtStdEmitterTypeNew();
        GpPrtStdParticleType* pt = GpPrtStdParticleTypeNew();
        // The IDs have to be in place before the Setup calls, because those choose the callback
        // sets from the ID bits. With the ID still unset, the advanced sets would be missing.
        et->id = typeID;
        pt->id = particleID;
        GpPrtStdTypeSetPropertyMap(et, em);
        GpPrtStdTypeSetPropertyMap(pt, pm);
        GpPrtAdvEmitterTypeSetup(et);
        GpPrtAdvParticleTypeSetup(pt);
        // The rig gives up only its own hold on maps and types here. The emitter goes on using
        // them: PBlock reads emitter->particleType->map long after the constructor has returned.
        GpPrtStdPropertyMapDestroy(em);
        GpPrtStdPropertyMapDestroy(pm);
        emitter = GpPrtStdEmitterCreate(et, pt, 64);
        GpPrtStdEmitterTypeDestroy(et);
        GpPrtStdParticleTypeDestroy(pt);
        if (on) {
            atomic = on;
        } else {
            owner = true;
            atomic = GpAtomicNew();
            frame = GxFrameCreate();
            GpAtomicAttachFrame(atomic, frame);
        }
        if (emitter) {
            GpPrtStdAtomicLinkEmitter(atomic, emitter);
            main = static_cast<GpPrtStdEmitterMain*>(GpPrtStdEmitterBlock(emitter, 1));
            tank = static_cast<GpPrtStdEmitterTankBlock*>(GpPrtStdEmitterBlock(emitter, 6));
            // Defaults for tests that don't care: particles outlive the few short steps a test
            // takes, and up to 100 may exist at once. Tests overwrite life and interval where ages
            // or repeated emission matter.
            main->maxParticles = 100;
            main->life = 10;
            main->interval = 1;
        }
    }
    ~Rig() {
        // Only the rig that created the atomic tears it down. Rigs sharing it must be declared
        // after the owner, so that reverse destruction order ends with the owner and no rig is
        // left pointing at a disposed atomic.
        if (!owner) return;
        // The frame is detached first, so the atomic no longer refers to it when the two are
        // disposed one after the other.
        GpAtomicAttachFrame(atomic, nullptr);
        GpAtomicDispose(atomic);
        GxFrameDispose(frame);
    }
    template <typename T>
    T* Block(int32_t id) const {
        // Returns the block by ID without checking its type, so T has to match the ID the caller
        // passes.
        return static_cast<T*>(GpPrtStdEmitterBlock(emitter, id));
    }
    // Particle i of the newest batch, and one of its blocks.
    uint8_t* Particle(int32_t i) const { return GpPrtStdBatchParticle(emitter->liveRing, i); }
    template <typename T>
    T* PBlock(int32_t i, int32_t id) const {
        // The offset comes from the particle type's map, so it stays right whatever extra blocks a
        // rig adds in front of the wanted one.
        return reinterpret_cast<T*>(Particle(i) + GpPrtStdPropertyMapFindOffset(emitter->particleType->map, id));
    }
    GxV3d TankPosition(int32_t i) const {
        GpPTankLockedAttribute a;
        // Locks the positions inside the tank, which are kept apart from the particle blocks.
        // Comparing both shows that an emission shape moved the particle in both places.
        // Successive particles lie a.stride bytes apart, so the index is scaled by that and not by
        // 12.
        GpPTankAtomicLockAttribute(tank->tank, &a, 0x1, 0);
        GxV3d v;
        std::memcpy(&v, static_cast<uint8_t*>(a.data) + i * a.stride, 12);
        return v;
    }
};

// Velocities go through the library's table square roots: about 1e-4 relative.
void ExpectV3(const GxV3d& got, const GxV3d& want, float tol, const char* what) {
    // The tolerance is absolute and applies to each axis by itself, not to the distance between
    // the points. A tolerance of 0 demands exact equality, which the restored frame is held to
    // further down.
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

// Divides by the length without a check, so a zero vector would give NaN. The callers pass
// directions with a nonzero component.
GxV3d Unit(GxV3d v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

// ---- callback sets ----

TEST_F(ParticlesAdv, TypeBitsChooseTheCallbackSetsInOrder) {
    using E = GpPrtStdEmitterCB;
    // The two lists are not parallel. Emit callbacks sit in the order standard, shape,
    // sub-emitter, keys, frames, while create callbacks are packed to the front with null behind
    // them. For 0x20800 set 1 emits circles but creates frames, because the circle has no create
    // callback. Shapes are values and not separate bits: 0x30000 gives one sphere set, not points
    // plus circle.
    struct EmitterCase {
        int32_t id;
        std::vector<E> emit;    // slot 0 across the sets
        std::vector<E> create;  // slot 5 across the sets
    } emitters[] = {
        {0x0, {GpPrtStdEmitterEmitCB}, {GpPrtStdEmitterCreateCB}},
        {0x20800,
         {GpPrtStdEmitterEmitCB, GpPrtAdvCircleEmitCB, GpPrtAdvUVFramesEmitCB},
         {GpPrtStdEmitterCreateCB, GpPrtAdvUVFramesCreateCB, nullptr}},
        {0x10000 | 0x400,
         {GpPrtStdEmitterEmitCB, GpPrtAdvPointListEmitCB, GpPrtAdvKeysEmitCB},
         {GpPrtStdEmitterCreateCB, GpPrtAdvPointListCreateCB, GpPrtAdvKeysCreateCB}},
        {0x30000 | 0x100 | 0x1000 | 0x800,
         {GpPrtStdEmitterEmitCB, GpPrtAdvSphereEmitCB, GpPrtAdvSubEmitEmitCB, GpPrtAdvKeysEmitCB,
          GpPrtAdvUVFramesEmitCB},
         {GpPrtStdEmitterCreateCB, GpPrtAdvKeysCreateCB, GpPrtAdvUVFramesCreateCB, nullptr, nullptr}},
        {0x40000 | 0x200, {GpPrtStdEmitterEmitCB, GpPrtAdvKeysEmitCB}, {GpPrtStdEmitterCreateCB, GpPrtAdvKeysCreateCB}},
    };
    for (const EmitterCase& c : emitters) {
        SCOPED_TRACE(c.id);
        GpPrtStdEmitterType* t = GpPrtStdEmitterTypeNew();
        t->id = c.id;
        GpPrtAdvEmitterTypeSetup(t);
        // This has to be an ASSERT: the loops below index the sets by the expected count and would
        // run past the end if fewer were installed.
        ASSERT_EQ(t->setCount, static_cast<int32_t>(c.emit.size()));
        GpPrtStdEmitterCallbackSet* sets = GpPrtStdEmitterTypeSets(t);
        for (size_t j = 0; j < c.emit.size(); ++j) {
            EXPECT_EQ(sets[j][0], c.emit[j]) << "emit, set " << j;
            EXPECT_EQ(sets[j][5], c.create[j]) << "create, set " << j;
        }
        // Every added set writes, reads, sizes and copies its own data.
        for (size_t j = 1; j < c.emit.size(); ++j)
            EXPECT_TRUE(sets[j][7] && sets[j][8] && sets[j][9] && sets[j][10]) << "set " << j;
        // The timer stays in slot 2 of the standard set whichever advanced bits are present.
        EXPECT_EQ(sets[0][2], GpPrtStdEmitterTimerCB);
        GpPrtStdEmitterTypeDestroy(t);
    }
    using P = GpPrtStdParticleCB;
    // Particle types put the standard update last, where emitter types put the standard set first.
    // Several key bits still give a single keys set: 0x1400 holds two of them and expects two sets
    // in total, keys and standard.
    struct ParticleCase {
        int32_t id;
        std::vector<P> update;
    } particles[] = {
        {0x0, {GpPrtStdParticleUpdateCB}},
        {0x900, {GpPrtAdvSubEmitParticleCB, GpPrtAdvUVFramesParticleCB, GpPrtStdParticleUpdateCB}},
        {0x1400, {GpPrtAdvKeysParticleCB, GpPrtStdParticleUpdateCB}},
        {0x30000, {GpPrtStdParticleUpdateCB}},  // shapes belong to emitter types only
    };
    for (const ParticleCase& c : particles) {
        SCOPED_TRACE(c.id);
        GpPrtStdParticleType* t = GpPrtStdParticleTypeNew();
        t->id = c.id;
        GpPrtAdvParticleTypeSetup(t);
        ASSERT_EQ(t->setCount, static_cast<int32_t>(c.update.size()));
        for (size_t j = 0; j < c.update.size(); ++j) EXPECT_EQ(GpPrtStdParticleTypeSets(t)[j][0], c.update[j]) << j;
        GpPrtStdParticleTypeDestroy(t);
    }
}

// ---- emission shapes ----

// Draws of the standard emission for one particle without ranges: life,
// direction (3), speed, position (3).
void SkipStandard(Lcg& g) {
    // The emitter draws these numbers even when the ranges are zero, so the reference generator
    // must use them up as well. One draw too few or too many would shift each value computed after
    // it.
    for (int i = 0; i < 8; ++i) g.next();
}

// Point i lies at (i, 10 + i, -i), so no two points share a coordinate and a wrong index shows at
// once. Directions alternate between -z for even and +z for odd points. The block must have room
// for n of both.
void FillPoints(GpPrtAdvPointList* pl, int n) {
    for (int i = 0; i < n; ++i) {
        pl->positions[i] = {float(i), 10.0f + i, -float(i)};
        pl->directions[i] = {0, 0, i % 2 ? 1.0f : -1.0f};
    }
}

// Replays the emitter's random draws with a second generator on the same seed and compares
// positions and velocities particle by particle. The expected values of a step are worked out
// before that step runs, so the order of the draws below is itself part of what is tested.
TEST_F(ParticlesAdv, PointListsHandOutPointsInTurnOrAtRandom) {
    struct Case {
        const char* name;
        int32_t random, useDirections;
        uint32_t seed;
        GxV3d posVar, dirVar, translate;
        float speedVar;
    } cases[] = {
        {"in turn", 0, 0, 1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0},
        {"in turn, varied and moved", 0, 0, 31, {0.5f, 0.25f, 0}, {0, 0, 0}, {5, 0, 0}, 0},
        {"at random", 1, 0, 4242, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0},
        {"at random along directions", 1, 1, 99, {0.1f, 0, 0.1f}, {0.5f, 0, 0}, {0, 2, 0}, 0.5f},
    };
    const int kPoints = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The point count is not set anywhere, it follows from the block size: a 24-byte header,
        // then 12 bytes of position and 12 of direction for each point. 24 + 24 * 3 = 96 bytes
        // give a count of 3.
        Rig rig(0x10000, 0, {{gpPRTADVPROPPOINTLIST, 24 + 24 * kPoints}});
        ASSERT_NE(rig.emitter, nullptr);
        auto* pl = rig.Block<GpPrtAdvPointList>(gpPRTADVPROPPOINTLIST);
        ASSERT_EQ(pl->count, kPoints);
        FillPoints(pl, kPoints);
        pl->random = c.random;
        pl->useDirections = c.useDirections;
        GpPrtStdEmitterMain& m = *rig.main;
        m.seed = c.seed;
        m.count = 2;
        // The interval equals the step length, so each of the three steps emits one group of two
        // particles.
        m.interval = 0.25f;
        m.speed = 2;
        m.speedVar = c.speedVar;
        m.posVar = c.posVar;
        m.dirVar = c.dirVar;
        m.dirBase = {1, 0, 0};
        GxFrameTranslate(rig.frame, &c.translate, gxCOMBINEREPLACE);
        Lcg g{c.seed};
        // Lives outside the step loop because the turn carries on between emissions: the three
        // steps take points 0 and 1, then 2 and 0, then 1 and 2.
        int32_t next = 0;
        std::vector<GxV3d> want, wantVelocity;
        for (int step = 0; step < 3; ++step) {
            g.next();  // the count variation
            // The draws run set by set and not particle by particle: the standard emission handles
            // both particles before the point list handles the first. Skipping and computing in a
            // single loop would pair the draws wrongly.
            for (int k = 0; k < 2; ++k) SkipStandard(g);
            for (int k = 0; k < 2; ++k) {
                // The index is drawn in both modes and simply ignored when points go in turn, so
                // the draw must stay outside the condition. At random, a draw of 0.5 gives 0.5 * 3
                // = 1.5, so point 1.
                int32_t i = int32_t(g.uniform() * kPoints);
                if (!c.random) i = next, next = (next + 1) % kPoints;
                GxV3d p = pl->positions[i];
                // The variation draws are taken for x, y and z even when posVar is zero. The frame
                // only translates, so adding its offset is enough to get world space.
                p.x += g.sgn() * c.posVar.x + c.translate.x;
                p.y += g.sgn() * c.posVar.y + c.translate.y;
                p.z += g.sgn() * c.posVar.z + c.translate.z;
                want.push_back(p);
                GxV3d v = {0, 0, 0};
                // Direction and speed draws happen only when the points' directions are used.
                // Otherwise the velocity is left to the standard emission and the zero vector
                // pushed here is not compared.
                if (c.useDirections) {
                    GxV3d d = pl->directions[i];
                    d.x += g.sgn() * c.dirVar.x;
                    d.y += g.sgn() * c.dirVar.y;
                    d.z += g.sgn() * c.dirVar.z;
                    d = Unit(d);
                    const float speed = 2 + g.sgn() * c.speedVar;
                    v = {d.x * speed, d.y * speed, d.z * speed};
                }
                wantVelocity.push_back(v);
            }
            g.next();  // the timer
            ASSERT_NE(GpPrtStdEmitterStep(rig.atomic, rig.emitter, 0.25f), nullptr);
            for (int k = 0; k < 2; ++k) {
                // Particles of earlier steps keep their places, since a life of 10 outlasts the
                // test, so new ones are found behind them: step 2 looks at indices 4 and 5.
                const int32_t at = step * 2 + k;
                // Freshly emitted particles have not moved yet.
                ExpectV3(*rig.PBlock<GxV3d>(at, 1), want[at], 1e-5f, "particle position");
                ExpectV3(rig.TankPosition(at), want[at], 1e-5f, "tank position");
                if (c.useDirections) ExpectV3(*rig.PBlock<GxV3d>(at, 6), wantVelocity[at], 1e-3f, "velocity");
            }
        }
    }
}

TEST_F(ParticlesAdv, RingsAndSpheresPlaceParticlesOnTheirShapes) {
    struct Case {
        const char* name;
        int32_t typeID;
        float radius, radiusVar, height, angle;
        int32_t useDirection;
        uint32_t seed;
    } cases[] = {
        {"flat ring", 0x20000, 2, 0, 0, 0, 0, 5},
        {"thick ring launched at 30 degrees", 0x20000, 1, 0.5f, 0.25f, 0.5235988f, 1, 77},
        {"sphere shell", 0x30000, 3, 0, 0, 0, 0, 11},
        {"sphere, varied and launched outwards", 0x30000, 1, 1, 0, 0, 1, 123},
    };
    const GxV3d at = {0, 5, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool ring = c.typeID == 0x20000;
        Rig rig(c.typeID, 0,
                {{ring ? gpPRTADVPROPCIRCLE : gpPRTADVPROPSPHERE, ring ? gpPRTADVSIZECIRCLE : gpPRTADVSIZESPHERE}});
        ASSERT_NE(rig.emitter, nullptr);
        if (ring) {
            auto* k = rig.Block<GpPrtAdvCircleSpawn>(gpPRTADVPROPCIRCLE);
            *k = {c.radius, c.radiusVar, c.height, c.useDirection, c.angle};
        } else {
            auto* k = rig.Block<GpPrtAdvSphereSpawn>(gpPRTADVPROPSPHERE);
            *k = {c.radius, c.radiusVar, c.useDirection};
        }
        GpPrtStdEmitterMain& m = *rig.main;
        m.seed = c.seed;
        m.count = 4;
        m.speed = 3;
        m.dirBase = {0, 1, 0};
        GxFrameTranslate(rig.frame, &at, gxCOMBINEREPLACE);
        Lcg g{c.seed};
        g.next();
        for (int k = 0; k < 4; ++k) SkipStandard(g);
        ASSERT_NE(GpPrtStdEmitterStep(rig.atomic, rig.emitter, 0.25f), nullptr);
        ASSERT_EQ(rig.emitter->particleCount, 4);
        for (int i = 0; i < 4; ++i) {
            // The angle spans plus or minus pi. The ring takes x from the sine and y from the
            // cosine, the sphere the other way round. Swapping them would still give points on the
            // shape, but not the ones the emitter computes.
            const float theta = g.sgn() * 3.1415925f;
            GxV3d local, dir = {0, 0, 0};
            if (ring) {
                // The radius draw only ever adds to the base radius, unlike the signed draws: the
                // thick ring runs from 1 to 1.5. It is taken for zero variation too, and the
                // height draw follows it.
                const float r = float(g.uniform()) * c.radiusVar + c.radius;
                local = {r * std::sin(theta), r * std::cos(theta), g.sgn() * c.height};
                if (c.useDirection) {
                    // The terms multiplied by 0 stand for the direction variation, which is zero
                    // in this test but still uses one draw per axis. At 30 degrees the launch
                    // direction is (0.5 sin theta, 0.5 cos theta, 0.866), leaning outwards from
                    // the z axis.
                    dir.x = g.sgn() * 0 + std::sin(c.angle) * std::sin(theta);
                    dir.y = g.sgn() * 0 + std::sin(c.angle) * std::cos(theta);
                    dir.z = std::cos(c.angle) + g.sgn() * 0;
                }
            } else {
                // Picks the height first and then the radius of the circle at that height: z = 0.6
                // gives mm = 0.8, and 0.64 + 0.36 = 1 puts the point on the unit sphere before r
                // scales it. The height draw comes before the radius draw.
                const float z = g.sgn();
                const float mm = std::sqrt(1 - z * z);
                const float r = float(g.uniform()) * c.radiusVar + c.radius;
                local = {mm * std::cos(theta) * r, mm * std::sin(theta) * r, z * r};
                // The sphere launches along the local offset without direction variation, so it
                // takes no draws here, where the ring takes three.
                dir = local;
            }
            const GxV3d want = {local.x + at.x, local.y + at.y, local.z + at.z};
            // A sphere's point takes the table square root too: about 1e-4 of its radius.
            const float tol = ring ? 1e-4f : 1e-4f * (c.radius + c.radiusVar);
            ExpectV3(*rig.PBlock<GxV3d>(i, 1), want, tol, "position");
            ExpectV3(rig.TankPosition(i), want, tol, "tank position");
            if (c.useDirection) {
                dir = Unit(dir);
                // Speed variation is zero, but its draw has to be used up, or the next particle's
                // angle would come from the wrong number.
                const float speed = 3 + g.sgn() * 0;
                ExpectV3(*rig.PBlock<GxV3d>(i, 6), {dir.x * speed, dir.y * speed, dir.z * speed}, 1e-3f, "velocity");
            }
            // On the shape: distance from the axis (ring) or the centre (sphere).
            const GxV3d d = {want.x - at.x, want.y - at.y, want.z - at.z};
            // Measures the hand-computed point, which was matched with the emitter's just above,
            // so a mistake copied into both formulas would still show as a point off its shape.
            // For a ring the height along z is left out.
            const float dist = ring ? std::sqrt(d.x * d.x + d.y * d.y) : std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            EXPECT_GE(dist, c.radius - 1e-4f);
            EXPECT_LE(dist, c.radius + c.radiusVar + 1e-4f);
        }
    }
}

// ---- keys and frames ----

// A particle with colour, texture-coordinate and size keys at 0.25 and 0.75 of
// its life follows start -> key 0 -> key 1 -> end in straight pieces.
TEST_F(ParticlesAdv, KeysMakeValuesFollowPiecewiseLinearPaths) {
    struct Case {
        const char* name;
        float t0, t1;
    } cases[] = {{"keys at a quarter and three quarters", 0.25f, 0.75f}, {"first key at birth", 0.0f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A list's size fixes its count again: 20 + 40 * 2 holds two colour keys in the emitter.
        // The particle's own copy needs 36 bytes per key: the time, four start values and four
        // slopes. Size keys have two channels, hence 24 and 20 bytes.
        Rig rig(0x200 | 0x400 | 0x1000, 0x200 | 0x400 | 0x1000,
                {{2, 64},
                 {3, 64},
                 {5, 32},
                 {gpPRTADVPROPCOLOURKEYS, 20 + 40 * 2},
                 {gpPRTADVPROPUVKEYS, 28 + 40 * 2},
                 {gpPRTADVPROPSIZEKEYS, 20 + 24 * 2}},
                {{2, 32},
                 {3, 32},
                 {5, 24},
                 {gpPRTADVPROPCOLOURKEYS, 4 + 36 * 2},
                 {gpPRTADVPROPUVKEYS, 4 + 36 * 2},
                 {gpPRTADVPROPSIZEKEYS, 4 + 20 * 2}});
        ASSERT_NE(rig.emitter, nullptr);
        GpPrtStdEmitterMain& m = *rig.main;
        m.count = 1;
        // With a life of 1 a key's time, a fraction of the life, equals the age at which it is
        // reached. The interval of 100 keeps a second particle from appearing during the test.
        m.life = 1;
        m.interval = 100;
        // Start 0 and end 240 on every channel; keys at 100 and 40.
        auto* cr = rig.Block<GpPrtStdEmitterColourRange>(2);
        auto* ur = rig.Block<GpPrtStdEmitterUVRange>(3);
        auto* sr = rig.Block<GpPrtStdEmitterSizeRange>(5);
        std::memset(cr, 0, sizeof *cr);
        std::memset(ur, 0, sizeof *ur);
        std::memset(sr, 0, sizeof *sr);
        for (float& v : cr->end) v = 240;
        for (int i : {4, 5, 12, 13}) ur->pairs[i] = 240;  // the end pairs of both corners
        sr->end[0] = sr->end[1] = 240;
        auto* ck = rig.Block<GpPrtAdvColourKeys>(gpPRTADVPROPCOLOURKEYS);
        auto* uk = rig.Block<GpPrtAdvUVKeys>(gpPRTADVPROPUVKEYS);
        auto* sk = rig.Block<GpPrtAdvSizeKeys>(gpPRTADVPROPSIZEKEYS);
        ASSERT_EQ(ck->count, 2);
        ASSERT_EQ(uk->count, 2);
        ASSERT_EQ(sk->count, 2);
        const float times[2] = {c.t0, c.t1}, values[2] = {100, 40};
        for (int k = 0; k < 2; ++k) {
            float* a = ck->keys + 10 * k;
            float* b = uk->keys + 10 * k;
            float* s = sk->keys + 6 * k;
            std::memset(a, 0, 40);
            std::memset(b, 0, 40);
            std::memset(s, 0, 24);
            // Float 0 of each entry is its time. Values begin at float 2, and the floats left at
            // zero hold their variations. Texture coordinates interleave the two: first corner,
            // its variation, second corner, its variation, hence indices 2, 3, 6 and 7.
            a[0] = b[0] = s[0] = times[k];
            for (int i : {2, 3, 4, 5}) a[i] = values[k];
            for (int i : {2, 3, 6, 7}) b[i] = values[k];
            s[2] = s[3] = values[k];
        }
        // The path by hand: 0 -> 100 at t0 -> 40 at t1 -> 240 at 1.
        auto path = [&](float t) {
            // A first key at time 0 has no piece in front of it, so the value at birth is 100 and
            // the division by zero is avoided. With keys at 0.25 and 0.75, age 0.5 gives 100 -
            // 0.25 * 60 / 0.5 = 70 and age 0.875 gives 40 + 0.125 * 200 / 0.25 = 140.
            if (t <= c.t0) return c.t0 > 0 ? 100 * t / c.t0 : 100.0f;
            if (t <= c.t1) return 100 + (t - c.t0) * (40 - 100) / (c.t1 - c.t0);
            return 40 + (t - c.t1) * (240 - 40) / (1 - c.t1);
        };
        const float dt = 0.125f;
        for (int step = 1; step <= 8; ++step) {
            ASSERT_NE(GpPrtStdEmitterStep(rig.atomic, rig.emitter, dt), nullptr);
            ASSERT_EQ(rig.emitter->particleCount, 1);
            // The particle is born within step 1 and is still at age 0 when that step returns.
            // Step 8 leaves it at 0.875, before its life of 1 runs out, so it can be read after
            // each step.
            const float age = (step - 1) * dt, want = path(age);
            SCOPED_TRACE(age);
            auto* col = rig.PBlock<GpPrtStdParticleColour>(0, 2);
            auto* uv = rig.PBlock<GpPrtStdParticleUV>(0, 3);
            auto* size = rig.PBlock<GpPrtStdParticleSize>(0, 5);
            for (int i = 0; i < 4; ++i) {
                // A particle stores each piece as a line through age 0, not from the key's time.
                // Between keys at 0.25 and 0.75 the slope is -120 and start must be 130, so that
                // 130 - 0.5 * 120 = 70. Moving on to the next key therefore has to change both
                // start and change.
                EXPECT_NEAR(col->start[i] + age * col->change[i], want, 1e-3f) << "colour " << i;
                EXPECT_NEAR(uv->start[i] + age * uv->change[i], want, 1e-3f) << "uv " << i;
            }
            // Size is kept as a current value and not as a line, so it is compared only from step
            // 2 on, once the particle has been through an update.
            if (step > 1) {
                EXPECT_NEAR(size->current[0], want, 1e-3f);
                EXPECT_NEAR(size->current[1], want, 1e-3f);
                // The tank's colour bytes follow the path too.
                GpPTankLockedAttribute a;
                ASSERT_EQ(GpPTankAtomicLockAttribute(rig.tank->tank, &a, 0x2, 0), 1);
                // The tank holds whole bytes, so the path can be matched only to within one unit.
                EXPECT_NEAR(static_cast<uint8_t*>(a.data)[0], want, 1.0f);
            }
        }
    }
}

TEST_F(ParticlesAdv, FramesSwitchTextureCoordinatesAtTheirTimes) {
    // Each frame takes 40 bytes in the emitter but 20 in the particle, which keeps only the time
    // and the four coordinates after variation. The count of 3 follows from the sizes.
    Rig rig(0x800, 0x800, {{3, 64}, {gpPRTADVPROPUVFRAMES, 28 + 40 * 3}},
            {{3, 32}, {gpPRTADVPROPUVFRAMES, 4 + 20 * 3}});
    ASSERT_NE(rig.emitter, nullptr);
    GpPrtStdEmitterMain& m = *rig.main;
    m.count = 1;
    m.life = 2;
    m.interval = 100;
    m.seed = 2024;
    auto* f = rig.Block<GpPrtAdvUVFrames>(gpPRTADVPROPUVFRAMES);
    ASSERT_EQ(f->count, 3);
    // Frame k at k/3 of the life, corners (k/4, 0) and (k/4 + 0.25, 1); frame 2 varied.
    for (int k = 0; k < 3; ++k) {
        float* q = f->frames + 10 * k;
        std::memset(q, 0, 40);
        q[0] = k / 3.0f;
        q[2] = 0.25f * k;
        q[6] = 0.25f * k + 0.25f;
        q[7] = 1;
    }
    f->frames[20 + 4] = 0.125f;  // u0 variation of frame 2
    auto* ur = rig.Block<GpPrtStdEmitterUVRange>(3);
    for (int i = 0; i < 16; ++i) ur->pairs[i] = 0.5f;  // a drift the frames must cancel
    Lcg g{2024};
    g.next();
    for (int i = 0; i < 8; ++i) g.next();  // life, direction, speed, position
    for (int i = 0; i < 8; ++i) g.next();  // the texture coordinates: 4 starts and 4 ends
    float u0[3], v0[3], u1[3], v1[3], t[3];
    for (int k = 0; k < 3; ++k) {
        // Frame times are fractions of the life of 2, so frames start at ages 0, 0.667 and 1.333.
        // Each frame takes five draws in the order time, u0, v0, u1, v1, and zero variations take
        // theirs too.
        t[k] = (k / 3.0f + g.sgn() * 0) * 2;
        u0[k] = 0.25f * k + g.sgn() * (k == 2 ? 0.125f : 0);
        v0[k] = 0 + g.sgn() * 0;
        u1[k] = 0.25f * k + 0.25f + g.sgn() * 0;
        v1[k] = 1 + g.sgn() * 0;
    }
    const float dt = 0.25f;
    for (int step = 1; step <= 8; ++step) {
        ASSERT_NE(GpPrtStdEmitterStep(rig.atomic, rig.emitter, dt), nullptr);
        const float age = (step - 1) * dt;
        // The frame reached last: the one with the largest time at or before the age.
        int k = 0;
        // Ages 0.25 and 0.5 show frame 0, ages 0.75 to 1.25 frame 1, and 1.5 and 1.75 frame 2.
        // Coordinates jump at these times and are not blended, so the checks below compare them
        // with a frame's own values.
        for (int j = 0; j < 3; ++j)
            if (t[j] <= age) k = j;
        auto* uv = rig.PBlock<GpPrtStdParticleUV>(0, 3);
        SCOPED_TRACE(age);
        if (step == 1) {
            // Emitted this step: the standard start, no drift; frame 0 is taken at the first update.
            for (float ch : uv->change) EXPECT_EQ(ch, 0.0f);
            continue;
        }
        EXPECT_FLOAT_EQ(uv->start[0], u0[k]);
        EXPECT_FLOAT_EQ(uv->start[1], v0[k]);
        EXPECT_FLOAT_EQ(uv->start[2], u1[k]);
        EXPECT_FLOAT_EQ(uv->start[3], v1[k]);
    }
}

// ---- sub-emitters ----

TEST_F(ParticlesAdv, SubEmittersFireAtParticlesAndRestoreTheirFlags) {
    Rig parent(0x100, 0x100, {{gpPRTADVPROPSUBEMITTER, gpPRTADVSIZESUBEMITTER}}, {{gpPRTADVPROPSUBEMITTER, 8}});
    ASSERT_NE(parent.emitter, nullptr);
    // Sharing the parent's atomic makes the child its next emitter, and that is how the
    // sub-emitter finds its target. The child is declared second, so the parent, which owns the
    // atomic, is destroyed last.
    Rig child(0, 0, {}, {}, parent.atomic);
    ASSERT_NE(child.emitter, nullptr);
    ASSERT_EQ(parent.emitter->next, child.emitter);
    parent.main->count = 1;
    parent.main->interval = 100;
    parent.main->speed = 4;
    parent.main->dirBase = {1, 0, 0};
    // The first particle fires at 0.3 and then every 0.5, both without variation. The emitter
    // pointer starts out null and is filled in during the run, as checked after the loop.
    auto* sub = parent.Block<GpPrtAdvSubEmitter>(gpPRTADVPROPSUBEMITTER);
    *sub = {0.3f, 0, 0.5f, 0, nullptr};
    child.main->count = 2;
    // At speed 0 the child's particles stay where they were fired, so their positions at the end
    // still tell where the parent's particle was each time.
    child.main->speed = 0;
    child.main->dirBase = {0, 1, 0};
    child.main->interval = 100;
    // Before it first fires the child neither emits on its own nor updates.
    child.emitter->flags &= ~(gpPRTSTDEMITTEREMIT | gpPRTSTDEMITTERUPDATEPARTICLE);
    const float dt = 0.25f;
    // The parent's particle is at 4 * age along x; it fires after its age passes 0.3, 0.8, ...
    const int expectCount[] = {0, 0, 0, 2, 2, 4};
    // Firing is judged by the age at the start of a step. Step 4 begins at 0.5, past 0.3, and
    // fires. Step 5 begins at 0.75, short of 0.8, and does not. Step 6 begins at 1.0 and fires
    // again. Each firing adds the child's count of 2.
    for (int step = 1; step <= 6; ++step) {
        ASSERT_NE(GpPrtStdAtomicAdvance(parent.atomic, dt), nullptr);
        EXPECT_EQ(child.emitter->particleCount, expectCount[step - 1]) << "step " << step;
    }
    EXPECT_EQ(sub->emitter, child.emitter);
    // Firing leaves the emit flag off, so the child still does not emit on its own, but turns
    // particle updates on, because it now has particles to move along.
    EXPECT_FALSE(child.emitter->flags & gpPRTSTDEMITTEREMIT);
    EXPECT_TRUE(child.emitter->flags & gpPRTSTDEMITTERUPDATEPARTICLE);
    // Fired at ages 0.5 and 1.0: x = 2 and x = 4.
    GpPrtStdBatch* b = child.emitter->liveRing;
    ASSERT_EQ(b->count, 4);
    const float xs[4] = {2, 2, 4, 4};
    for (int i = 0; i < 4; ++i) {
        GxV3d p;
        // The position lies right behind the 16-byte header, as the rig's particle map lays it
        // out.
        std::memcpy(&p, GpPrtStdBatchParticle(b, i) + 16, 12);
        ExpectV3(p, {xs[i], 0, 0}, 1e-5f, "child particle");
    }
    // The frame is back where it was.
    const GxMatrix* ltm = GxFrameGetLTM(parent.frame);
    // The tolerance is 0 because the frame has to be put back exactly. Any small remainder would
    // build up with each firing and move the parent's later emissions.
    ExpectV3(ltm->pos, {0, 0, 0}, 0, "frame");
    ExpectV3(ltm->right, {1, 0, 0}, 0, "frame");
}

// The frame a sub-emitter fires in faces along the particle's velocity and
// keeps lengths: a sub-emission one unit along the frame's right row lands
// one unit from the particle, across its path. A velocity along (1, 1, 1)
// gives h = x and right = x cross at, of length 0.82 before normalising.
TEST_F(ParticlesAdv, SubEmittersFireInAnOrthonormalFrame) {
    Rig parent(0x100, 0x100, {{gpPRTADVPROPSUBEMITTER, gpPRTADVSIZESUBEMITTER}}, {{gpPRTADVPROPSUBEMITTER, 8}});
    ASSERT_NE(parent.emitter, nullptr);
    Rig child(0, 0, {}, {}, parent.atomic);
    ASSERT_NE(child.emitter, nullptr);
    const float a = 1.0f / std::sqrt(3.0f);
    parent.main->count = 1;
    parent.main->interval = 100;
    parent.main->speed = 4;
    parent.main->dirBase = {a, a, a};
    *parent.Block<GpPrtAdvSubEmitter>(gpPRTADVPROPSUBEMITTER) = {0.3f, 0, 100, 0, nullptr};
    child.main->count = 1;
    child.main->speed = 0;
    child.main->interval = 100;
    // One unit along the frame's right row, so the child's offset from the parent's particle is
    // that row itself, and its length shows whether the row was normalised.
    child.main->posBase = {1, 0, 0};
    child.emitter->flags &= ~(gpPRTSTDEMITTEREMIT | gpPRTSTDEMITTERUPDATEPARTICLE);
    // Steps of 0.25 s: the particle is 0.5 s old, at 2 units along its path, when it fires.
    for (int step = 0; step < 4; ++step) ASSERT_NE(GpPrtStdAtomicAdvance(parent.atomic, 0.25f), nullptr);
    ASSERT_EQ(child.emitter->particleCount, 1);
    GxV3d p;
    std::memcpy(&p, GpPrtStdBatchParticle(child.emitter->liveRing, 0) + 16, 12);
    // Takes away the parent particle's position, speed 4 times age 0.5 = 2 units along (a, a, a),
    // and leaves the child's offset.
    const GxV3d from = {p.x - 2 * a, p.y - 2 * a, p.z - 2 * a};
    EXPECT_NEAR(std::sqrt(from.x * from.x + from.y * from.y + from.z * from.z), 1.0f, 1e-3f);
    // (1, 0, 0) cross (a, a, a) is (0, -a, a), of length a * sqrt(2) = 0.816. Divided by that it
    // becomes (0, -0.707, 0.707). Left unnormalised, the distance check above would see 0.82
    // instead of 1.
    ExpectV3(from, {0, -std::sqrt(0.5f), std::sqrt(0.5f)}, 1e-3f, "x cross the velocity, unit");
}

// An emitter alone on its atomic would be its own sub-emitter: nothing fires.
TEST_F(ParticlesAdv, AnEmitterAloneNeverSubEmitsIntoItself) {
    Rig rig(0x100, 0x100, {{gpPRTADVPROPSUBEMITTER, gpPRTADVSIZESUBEMITTER}}, {{gpPRTADVPROPSUBEMITTER, 8}});
    ASSERT_NE(rig.emitter, nullptr);
    rig.main->count = 1;
    rig.main->interval = 100;
    *rig.Block<GpPrtAdvSubEmitter>(gpPRTADVPROPSUBEMITTER) = {0, 0, 0, 0, nullptr};
    // With its times and variations at zero the sub-emitter is due from the start, so the count of
    // 1 below comes from there being no other emitter and not from a timer that has yet to run
    // out.
    for (int step = 0; step < 4; ++step) ASSERT_NE(GpPrtStdAtomicAdvance(rig.atomic, 0.25f), nullptr);
    EXPECT_EQ(rig.emitter->particleCount, 1);
}

// ---- streams ----

// Three emitters with every advanced block between them.
struct AdvancedSet {
    // The declaration order matters: points creates the atomic that ring and sphere are built on,
    // so it must be constructed first and, as the owner, destroyed last.
    Rig points, ring, sphere;
    // The four lists and the points have fixed counts: 4 points, 2 colour keys, 1
    // texture-coordinate key, 3 size keys and 2 frames. The malformed-stream test derives its byte
    // offsets from these, so a change here must be carried over there.
    AdvancedSet()
        : points(0x10000 | 0x100 | 0x200 | 0x400 | 0x1000 | 0x800, 0x100 | 0x200 | 0x400 | 0x1000 | 0x800,
                 {{2, 64},
                  {3, 64},
                  {5, 32},
                  {gpPRTADVPROPPOINTLIST, 24 + 24 * 4},
                  {gpPRTADVPROPSUBEMITTER, gpPRTADVSIZESUBEMITTER},
                  {gpPRTADVPROPCOLOURKEYS, 20 + 40 * 2},
                  {gpPRTADVPROPUVKEYS, 28 + 40 * 1},
                  {gpPRTADVPROPSIZEKEYS, 20 + 24 * 3},
                  {gpPRTADVPROPUVFRAMES, 28 + 40 * 2}},
                 {{2, 32},
                  {3, 32},
                  {5, 24},
                  {gpPRTADVPROPSUBEMITTER, 8},
                  {gpPRTADVPROPCOLOURKEYS, 4 + 36 * 2},
                  {gpPRTADVPROPUVKEYS, 4 + 36 * 1},
                  {gpPRTADVPROPSIZEKEYS, 4 + 20 * 3},
                  {gpPRTADVPROPUVFRAMES, 4 + 20 * 2}}),
          ring(0x20000, 0, {{gpPRTADVPROPCIRCLE, 20}}, {}, points.atomic),
          sphere(0x30000, 0, {{gpPRTADVPROPSPHERE, 12}}, {}, points.atomic) {
        if (!points.emitter || !ring.emitter || !sphere.emitter) return;
        auto* pl = points.Block<GpPrtAdvPointList>(gpPRTADVPROPPOINTLIST);
        FillPoints(pl, 4);
        pl->useDirections = 1;
        pl->random = 1;
        *points.Block<GpPrtAdvSubEmitter>(gpPRTADVPROPSUBEMITTER) = {0.5f, 0.25f, 1, 0.125f, nullptr};
        int i = 0;
        for (int32_t id : {gpPRTADVPROPCOLOURKEYS, gpPRTADVPROPUVKEYS, gpPRTADVPROPSIZEKEYS, gpPRTADVPROPUVFRAMES}) {
            auto* h = points.Block<GpPrtAdvColourKeys>(id);  // count and entries lead every list
            const int floats = id == gpPRTADVPROPSIZEKEYS ? 6 : 10;
            // The running number continues through the four lists, so each float differs from its
            // neighbours and a swapped or shifted field shows up in the round trip. The next line
            // then overwrites the times with 0.2, 0.5, 0.8, which keeps them ascending.
            for (int k = 0; k < h->count * floats; ++k) h->keys[k] = 0.01f * ++i;
            for (int k = 0; k < h->count; ++k) h->keys[k * floats] = 0.2f + 0.3f * k;
        }
        points.main->count = 3;
        *ring.Block<GpPrtAdvCircleSpawn>(gpPRTADVPROPCIRCLE) = {2, 0.5f, 0.25f, 1, 0.3f};
        *sphere.Block<GpPrtAdvSphereSpawn>(gpPRTADVPROPSPHERE) = {1.5f, 0.5f, 1};
        ring.main->count = 2;
        sphere.main->count = 2;
    }
};

TEST_F(ParticlesAdv, AdvancedEmittersWrittenAndReadBackAreByteIdentical) {
    AdvancedSet set;
    ASSERT_NE(set.sphere.emitter, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_NE(GpPrtStdAtomicAdvance(set.points.atomic, 0.25f), nullptr);
    const Bytes first = WriteAtomic(set.points.atomic);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(static_cast<int32_t>(first.size()), GpPrtStdAtomicStreamGetSize(set.points.atomic, 0, 0));
    // Kept as an artifact: a seed for the particle stream's fuzzing.
    if (FILE* f = std::fopen(ks_test::ArtifactPath("particles_advanced_set.prt").c_str(), "wb")) {
        std::fwrite(first.data(), 1, first.size(), f);
        std::fclose(f);
    }
    GpAtomic* a1 = GpAtomicNew();
    ASSERT_TRUE(ReadInto(first, a1));
    const Bytes second = WriteAtomic(a1);
    ASSERT_EQ(second.size(), first.size());
    // Only the flags words differ: a read emitter is marked as read.
    Bytes fixed = first;
    // The walk starts at the emitter after the first because that one is the point-list emitter,
    // whose data comes first in the stream. Starting elsewhere would patch the flags with another
    // emitter's value and add up the wrong sizes.
    GpPrtStdEmitter* e = GpPrtStdAtomicFirstEmitter(a1)->next;
    size_t at = 4;
    for (int k = 0; k < 3; ++k) {
        // The flags are the second of the five words that open each emitter's record.
        GxPutLE32(fixed.data() + at + 4, uint32_t(e->flags));
        int32_t size = 0;
        GpPrtStdEmitterCallbackSet* sets = GpPrtStdEmitterTypeSets(e->type);
        for (int32_t j = 0; j < e->type->setCount; ++j)
            if (sets[j][9]) {
                // Slot 9 reports how many bytes a set writes for this emitter. Adding up the sets
                // that have one gives the length of the data behind the type chunks.
                int32_t part = 0;
                sets[j][9](e->atomic, e, &part);
                size += part;
            }
        // One record is five words (20), a 12-byte header plus payload for each of the two maps,
        // two type chunks of 20 bytes each, and the data of the sets. The walk has to end exactly
        // at the end of the stream, which is checked after the loop.
        at += 20 + 12 + GpPrtStdPropertyMapStreamGetSize(e->particleType->map) + 12 +
              GpPrtStdPropertyMapStreamGetSize(e->type->map) + 40 + size;
        e = e->next;
    }
    EXPECT_EQ(at, first.size());
    EXPECT_EQ(second, fixed);
    // The point list and the keys came back as they were written.
    auto* pl = static_cast<GpPrtAdvPointList*>(
        GpPrtStdEmitterBlock(GpPrtStdAtomicFirstEmitter(a1)->next, gpPRTADVPROPPOINTLIST));
    ASSERT_NE(pl, nullptr);
    EXPECT_EQ(pl->count, 4);
    EXPECT_EQ(pl->random, 1);
    EXPECT_EQ(pl->positions[3].y, 13.0f);
    GpAtomic* a2 = GpAtomicNew();
    ASSERT_TRUE(ReadInto(second, a2));
    // No patching is needed this time: the flags were already marked as read in the second stream,
    // so another round trip changes nothing.
    EXPECT_EQ(WriteAtomic(a2), second);
    // A copy of the atomic writes what its source writes.
    GpAtomic* copy = GpAtomicDuplicate(a2);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(WriteAtomic(copy), second);
    for (GpAtomic* a : {a1, a2, copy}) GpAtomicDispose(a);
}

// Offsets of the advanced data of the first emitter (the point-list one) in a stream.
size_t AdvancedDataAt(const Bytes& b) {
    // count word, five emitter words, two maps and two type chunks, then 156 + the standard blocks.
    size_t at = 4 + 20;
    // Each chunk starts with a 12-byte header whose second word is the length of the payload
    // behind it.
    for (int chunk = 0; chunk < 4; ++chunk) at += 12 + GxGetLE32(b.data() + at + 4);
    // The 64, 64 and 32 are the colour, texture-coordinate and size range blocks that AdvancedSet
    // gives this emitter. The sum holds for that set of blocks only.
    return at + 156 + 64 + 64 + 32 + 20;
}

TEST_F(ParticlesAdv, MalformedAdvancedDataFailsTheReadCleanly) {
    AdvancedSet set;
    ASSERT_NE(set.sphere.emitter, nullptr);
    const Bytes good = WriteAtomic(set.points.atomic);
    ASSERT_FALSE(good.empty());
    const size_t at = AdvancedDataAt(good);
    // The point list first: n, flags, positions present, 4 points, directions present, 4 directions.
    ASSERT_EQ(GxGetLE32(good.data() + at), 4u);
    ASSERT_EQ(GxGetLE32(good.data() + at + 12), 1u);
    // The point list takes five words and two runs of 4 * 12 bytes, 116 in total. The sub-emitter
    // adds four floats, and each list a count word and its entries. Counted from `at`, the colour
    // keys start at 132, texture-coordinate keys at 216, size keys at 260 and frames at 336.
    const size_t sub = at + 20 + 2 * 48, colour = sub + 16, uv = colour + 4 + 80, size = uv + 4 + 40,
                 frames = size + 4 + 72;
    ASSERT_EQ(GxGetLE32(good.data() + colour), 2u);
    ASSERT_EQ(GxGetLE32(good.data() + uv), 1u);
    ASSERT_EQ(GxGetLE32(good.data() + size), 3u);
    ASSERT_EQ(GxGetLE32(good.data() + frames), 2u);
    // Each case changes a single word of a good stream, so a failed read can be put down to that
    // word. The huge count matters because 0x10000000 points of 12 bytes each are more bytes than
    // a signed 32-bit size can hold.
    struct Mutation {
        const char* name;
        size_t offset;
        uint32_t value;
    } mutations[] = {
        {"more points than the block holds", at, 5},
        {"a negative point count", at, 0xFFFFFFFF},
        {"a huge point count", at, 0x10000000},
        {"positions word neither 0 nor 1", at + 12, 2},
        {"directions word neither 0 nor 1", at + 16 + 48, 7},
        {"more colour keys than the block holds", colour, 3},
        {"a negative colour key count", colour, 0x80000000},
        {"more texture-coordinate keys than the block holds", uv, 2},
        {"more size keys than the block holds", size, 4},
        {"more frames than the block holds", frames, 3},
        {"a negative frame count", frames, 0xFFFFFFFE},
    };
    for (const Mutation& mu : mutations) {
        SCOPED_TRACE(mu.name);
        Bytes bad = good;
        GxPutLE32(bad.data() + mu.offset, mu.value);
        GpAtomic* a = GpAtomicNew();
        EXPECT_FALSE(ReadInto(bad, a));
        // After a failed read the atomic still has to be disposable, whatever the reader had built
        // before it gave up.
        GpAtomicDispose(a);
    }
    // Fewer entries than the block holds read, and write back as read.
    Bytes fewer = good;
    GxPutLE32(fewer.data() + size, 2u);
    // Removes the third 24-byte size key, bytes 48 to 72 behind the count word, so the stream
    // agrees with its lowered count and what follows still lines up.
    fewer.erase(fewer.begin() + static_cast<ptrdiff_t>(size + 4 + 48),
                fewer.begin() + static_cast<ptrdiff_t>(size + 4 + 72));
    GpAtomic* a = GpAtomicNew();
    ASSERT_TRUE(ReadInto(fewer, a));
    auto* sk =
        static_cast<GpPrtAdvSizeKeys*>(GpPrtStdEmitterBlock(GpPrtStdAtomicFirstEmitter(a)->next, gpPRTADVPROPSIZEKEYS));
    EXPECT_EQ(sk->count, 2);
    const Bytes back = WriteAtomic(a);
    // Only the length is compared, because the flags words now carry the mark of a read emitter.
    EXPECT_EQ(back.size(), fewer.size());
    GpAtomicDispose(a);
    // Every cut inside the advanced data fails.
    for (size_t cut = at; cut < frames + 4 + 80; cut += 3) {
        Bytes shorter(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
        GpAtomic* s = GpAtomicNew();
        EXPECT_FALSE(ReadInto(shorter, s)) << cut;
        GpAtomicDispose(s);
    }
}

// A version-2 stream: key blocks without their particle offsets in the
// emitter map, particle blocks 12 bytes longer, no rotation speed. It reads
// into this version's layout and writes back as version 3.
TEST_F(ParticlesAdv, VersionTwoStreamsWithKeysReadIntoThisLayout) {
    Rig rig(0x200, 0x200, {{2, 64}, {gpPRTADVPROPCOLOURKEYS, 20 + 40 * 2}},
            {{2, 32}, {gpPRTADVPROPCOLOURKEYS, 4 + 36 * 2}});
    ASSERT_NE(rig.emitter, nullptr);
    auto* ck = rig.Block<GpPrtAdvColourKeys>(gpPRTADVPROPCOLOURKEYS);
    for (int k = 0; k < 20; ++k) ck->keys[k] = 0.5f * k;
    const Bytes v3 = WriteAtomic(rig.atomic);
    ASSERT_FALSE(v3.empty());
    // Particle map chunk at 24, the emitter map chunk behind it; sizes follow the IDs.
    const size_t pmap = 24 + 12, emap = pmap + GxGetLE32(v3.data() + 24 + 4) + 12;
    // A map's payload is 8 bytes, then five IDs, then five sizes. The order is that of the rig, so
    // entry 1 is the block of 172 bytes and entry 4 the colour keys.
    const size_t pSizes = pmap + 8 + 4 * 5, eSizes = emap + 8 + 4 * 5;
    ASSERT_EQ(GxGetLE32(v3.data() + pSizes + 4 * 4), 76u);
    ASSERT_EQ(GxGetLE32(v3.data() + eSizes + 4 * 1), 172u);
    ASSERT_EQ(GxGetLE32(v3.data() + eSizes + 4 * 4), 100u);
    // Behind the emitter map's 8 bytes and its 40 of IDs and sizes come two type chunks of 20
    // bytes, then the emitter's data. The rotation speed is the word at 152 in it.
    const size_t main = emap + 8 + 40 + 2 * 20, rotation = main + 152;
    Bytes v2 = v3;
    // The first word carries the version in its top byte and the emitter count at the bottom, here
    // 2 and 1.
    GxPutLE32(v2.data(), 0x02000001u);
    // The older sizes: the particle's keys are 76 + 12 = 88, the emitter's block 1 is 172 - 4 =
    // 168 without the rotation speed, and the emitter's keys are 8 + 80 = 88 instead of 20 + 80 =
    // 100.
    GxPutLE32(v2.data() + pSizes + 4 * 4, 88u);
    GxPutLE32(v2.data() + eSizes + 4 * 1, 168u);
    GxPutLE32(v2.data() + eSizes + 4 * 4, 88u);
    // The data has to shrink along with the size set above, or the reader would take the rotation
    // speed for the start of the next block. The chunk lengths stay right, because this word lies
    // behind the last chunk.
    v2.erase(v2.begin() + static_cast<ptrdiff_t>(rotation), v2.begin() + static_cast<ptrdiff_t>(rotation + 4));
    GpAtomic* a = GpAtomicNew();
    ASSERT_TRUE(ReadInto(v2, a));
    GpPrtStdEmitter* e = GpPrtStdAtomicFirstEmitter(a);
    ASSERT_NE(e, nullptr);
    // The same layout as this version's emitter: the maps are shared.
    EXPECT_EQ(e->type->map, rig.emitter->type->map);
    EXPECT_EQ(e->particleType->map, rig.emitter->particleType->map);
    auto* read = static_cast<GpPrtAdvColourKeys*>(GpPrtStdEmitterBlock(e, gpPRTADVPROPCOLOURKEYS));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->count, 2);
    // The older stream does not carry these offsets, so reading has to work them out for two keys:
    // the starts follow the count and two times, 4 + 8 = 12, and the slopes follow two starts of
    // 16 bytes, 12 + 32 = 44.
    EXPECT_EQ(read->startsAt, 4 + 4 * 2);
    EXPECT_EQ(read->slopesAt, 4 + 20 * 2);
    EXPECT_EQ(read->keys[19], 9.5f);
    Bytes want = v3;
    // Only the flags word at byte 8, behind the count word and the first emitter word, may differ
    // from the version-3 stream. The rotation speed missing from the input must come back with the
    // value the rig's emitter had.
    GxPutLE32(want.data() + 8, uint32_t(rig.emitter->flags | gpPRTSTDEMITTERREAD));
    EXPECT_EQ(WriteAtomic(a), want);
    GpAtomicDispose(a);
}

// Maps from streams before version 3 get the key and frame blocks of this
// version; a map other emitters use is left as it is.
TEST_F(ParticlesAdv, OldMapsAreResizedWithoutTouchingSharedOnes) {
    const int32_t eids[5] = {0, gpPRTADVPROPCOLOURKEYS, gpPRTADVPROPUVKEYS, gpPRTADVPROPUVFRAMES, gpPRTADVPROPSIZEKEYS};
    // The older emitter lists have an 8-byte header in front of their single entry. The enlarged
    // sizes expected below keep the entry and widen the header to 20 bytes, or 28 for
    // texture-coordinate keys and frames: 20 + 40 = 60 and 28 + 40 = 68.
    const int32_t esizes[5] = {40, 8 + 40, 8 + 40, 8 + 40, 8 + 24};
    GpPrtStdPropertyMap* old = GpPrtStdPropertyMapNew(5, eids, esizes);
    ASSERT_NE(old, nullptr);
    // With a second reference the map may not be changed in place, so the fixup has to return a
    // different one and leave these sizes alone.
    ++old->refCount;  // another user
    GpPrtStdPropertyMap* fixed = GpPrtAdvMapReadFixup(old);
    ASSERT_NE(fixed, nullptr);
    EXPECT_NE(fixed, old);
    const int32_t want[5] = {40, 60, 68, 68, 44};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fixed->requested[i], want[i]) << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(old->requested[i], esizes[i]) << i;
    EXPECT_EQ(GpPrtAdvEntryCount(gpPRTADVPROPCOLOURKEYS, fixed->sizes[1]), 1);
    EXPECT_EQ(GpPrtAdvEntryCount(gpPRTADVPROPUVKEYS, fixed->sizes[2]), 1);
    EXPECT_EQ(GpPrtAdvEntryCount(gpPRTADVPROPSIZEKEYS, fixed->sizes[4]), 1);
    // The requested size is the one used in streams, while offsets follow the structure in memory,
    // which can be larger where pointers are wider. That is why the distance is taken from sizeof
    // and not from the 60 requested bytes.
    EXPECT_EQ(fixed->offsets[2] - fixed->offsets[1], static_cast<int32_t>(sizeof(GpPrtAdvColourKeys)) + 40);

    const int32_t pids[5] = {0, gpPRTADVPROPCOLOURKEYS, gpPRTADVPROPUVKEYS, gpPRTADVPROPUVFRAMES, gpPRTADVPROPSIZEKEYS};
    // Here the surplus sits on top of the wanted size: 12 bytes, or 20 for the texture-coordinate
    // keys. What remains for one entry is 4 + 36 = 40 or 4 + 20 = 24.
    const int32_t psizes[5] = {16, 40 + 12, 40 + 20, 24 + 12, 24 + 12};
    GpPrtStdPropertyMap* pold = GpPrtStdPropertyMapNew(5, pids, psizes);
    GpPrtStdPropertyMap* pfixed = GpPrtAdvMapReadFixup(pold);
    ASSERT_NE(pfixed, nullptr);
    const int32_t pwant[5] = {16, 40, 40, 24, 24};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pfixed->requested[i], pwant[i]) << i;
    // A particle map with the header only is left alone.
    const int32_t hid = 0, hsize = 16;
    GpPrtStdPropertyMap* header = GpPrtStdPropertyMapNew(1, &hid, &hsize);
    EXPECT_EQ(GpPrtAdvMapReadFixup(header), header);
    GpPrtStdPropertyMapDestroy(header);
    // The fixup takes over the reference passed to it, so pold is not destroyed here, only its
    // result. The old emitter map gets one destroy for the extra reference added by hand above.
    GpPrtStdPropertyMapDestroy(pfixed);
    GpPrtStdPropertyMapDestroy(fixed);
    GpPrtStdPropertyMapDestroy(old);
}

}  // namespace
