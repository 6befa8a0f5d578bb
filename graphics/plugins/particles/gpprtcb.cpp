// Standard particles: the standard emitter and particle callbacks.
#include <cmath>
#include <cstring>
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "graphics/gxv3dops.h"
#include "gpprtinternal.h"

namespace {

// Runs the life of a standard emitter through callbacks: set-up, emission, update, drawing,
// cloning, disposal and streaming. Emission and particle update share the emitter's main block
// (clock, seed, LTM) and its tank block, whose cursors both move on as they write, so one
// continues where the other stopped. A batch update starts with a quick loop for particles that
// only move and hands the rest to a per-particle path that closes the gaps left by the dead.
// Blocks are mostly found through cached offsets, which a callback refreshes for its emitter
// before using them. Stream size, write and read share one layout and must change together.
const float kParticlePi = 3.1415927f;
const float kTwoPi = 6.2831855f;

// Maps a draw from 0..1 onto base - variation .. base + variation. With base 10, variation 2 and a
// draw of 0.25 the result is 10 + (0.5 - 1) * 2 = 9. A draw is spent even when the variation is 0,
// so zeroing a variation does not shift the numbers that follow.
float Varied(float base, float variation, uint32_t* seed) {
    return base + (2.0f * GpPrtStdRandom(seed) - 1.0f) * variation;
}

// Takes three independent draws in the order x, y, z, so the result is spread over a box around
// `base`, not over a sphere.
GxV3d VariedV(const GxV3d& base, const GxV3d& variation, uint32_t* seed) {
    GxV3d v;
    v.x = Varied(base.x, variation.x, seed);
    v.y = Varied(base.y, variation.y, seed);
    v.z = Varied(base.z, variation.z, seed);
    return v;
}

// Takes off or adds a single turn, so the result lies within -pi..pi as long as the input is no
// more than three half turns from zero. 4.0 becomes 4.0 - 6.2831855, about -2.283.
float WrapAngle(float a) {
    if (a > kParticlePi)
        a -= kTwoPi;
    else if (a < -kParticlePi)
        a += kTwoPi;
    return a;
}

// Colour channel to byte: out-of-range values are clamped before the
// truncation, so that 256 and -1 do not wrap around.
uint8_t ChannelByte(float c) {
    // Written as a negated comparison so that a NaN also ends up as 0 and never reaches the
    // integer cast.
    if (!(c > 0.0f)) return 0;
    if (c >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int32_t>(c));
}

// Index of a tank attribute in the emitter's pointer arrays (bit order).
int32_t TankSlot(int32_t locked, int32_t bit) {
    if (!(locked & bit)) return -1;
    // The slot is the number of locked attributes with a lower bit. With locked = 0b1011 and bit =
    // 0b1000, the mask 0b0111 leaves 0b0011, so the slot is 2.
    return __builtin_popcount(static_cast<uint32_t>(locked & (bit - 1) & 0x1ff));
}

// Null when the particle class has no such block, which callers use as the test for an optional
// property. The lookup takes no emitter, so it depends on the offsets cached last.
template <typename T>
T* PBlock(uint8_t* particle, int32_t id) {
    int32_t o = ParticleOffset(id);
    return o < 0 ? nullptr : reinterpret_cast<T*>(particle + o);
}

// Stream helpers: fixed 32-bit little-endian fields.
bool PutWords(GxStream* s, const void* p, uint32_t n) { return GxStreamWriteWords(s, p, n) != nullptr; }
bool GetWords(GxStream* s, void* p, uint32_t n) { return GxStreamReadWords(s, p, n) != nullptr; }

// Null for an emitter without the standard block; the callbacks test for that before touching the
// clock or the seed.
GpPrtStdEmitterMain* MainOf(GpPrtStdEmitter* e) {
    return EmitterBlockAt<GpPrtStdEmitterMain>(e, gpPRTSTDPROPEMITTERSTD);
}

}  // namespace

// Linear congruential step; the unsigned multiplication wraps modulo 2^32 by design of the
// generator. Seed 1 becomes 1103947680, which gives about 0.257. The largest seeds round up to
// exactly 1.0f in the cast, so callers must not count on a result below 1.
float GpPrtStdRandom(uint32_t* seed) {
    *seed = *seed * 196314165u + 907633515u;
    return static_cast<float>(*seed * (1.0 / 4294967296.0));
}

// Schedules the next emission once the current one is due. It moves `nextEmit` forward, and
// emission tests that same field, so with a positive interval it has to run after
// GpPrtStdEmitterEmitCB in a pass; otherwise the emission would find its time already moved on.
GpPrtStdEmitter* GpPrtStdEmitterTimerCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    GpPrtStdCacheOffsets(e);
    GpPrtStdEmitterMain* m = MainOf(e);
    if (m && m->time >= m->nextEmit) {
        m->lastEmit = m->time;
        // Counted from the current time and not from the missed `nextEmit`, so a long step leads
        // to one emission, not to a burst that catches up.
        m->nextEmit = m->time + Varied(m->interval, m->intervalVar, &m->seed);
    }
    return e;
}

// Advances the emitter's clock by the float step in `data` and refreshes the matrix pointer that
// emission and particle update read. It therefore belongs before both of them in a pass.
GpPrtStdEmitter* GpPrtStdEmitterUpdateCB(GpAtomic* atomic, GpPrtStdEmitter* e, void* data) {
    GpPrtStdCacheOffsets(e);
    const float dt = *static_cast<float*>(data);
    GpPrtStdEmitterMain* m = MainOf(e);
    if (!m) return e;
    GxFrame* frame = atomic ? GpAtomicGetFrame(atomic) : nullptr;
    // A null LTM is a valid state: emission then leaves directions and positions in the emitter's
    // own space, and the particle update measures distances from the origin.
    m->ltm = frame ? GxFrameGetLTM(frame) : nullptr;
    m->time += dt;
    GpPrtStdEmitterTankBlock* tb = EmitterBlockAt<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK);
    // One rotation shared by the whole tank is turned here, once per emitter, and not per
    // particle. The change flag tells the tank that the value differs from the one it last used.
    if (tb && (tb->updateMask & gpPTANKDFLAGCNS2DROTATE) && tb->tank) {
        GpPTankStore* s = GpPTankAtomicStore(tb->tank);
        s->desc.constRotation = WrapAngle(s->desc.constRotation + dt * m->rotationSpeed);
        s->changeFlags |= gpPTANKIFLAGCNS2DROTATE;
    }
    return e;
}

// Once the emit time is reached, emits a varied count of particles (capped by the tank's room and one batch)
// into the live batch, writing the emitter's locked tank attributes as it goes; returns `e`.
GpPrtStdEmitter* GpPrtStdEmitterEmitCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    GpPrtStdCacheOffsets(e);
    GpPrtStdEmitterMain* m = MainOf(e);
    if (!m || m->time < m->nextEmit) return e;
    // Draws run on a copy that is stored back when the call ends normally or has nothing to emit.
    // If no batch can be had, `m->seed` stays as it was and the next call repeats the same draws.
    uint32_t seed = m->seed;
    const double variation = (2.0 * GpPrtStdRandom(&seed) - 1.0) * m->countVar;
    // The variation is truncated towards zero before it is added. With count 20, countVar 3 and a
    // draw of 0.25 it is -1.5, cut to -1, so 19 particles are asked for. The sum is kept in 64
    // bits so that large counts do not overflow before they are capped.
    int64_t n = static_cast<int64_t>(std::trunc(static_cast<float>(variation))) + m->count;
    GpPrtStdEmitterTankBlock* tb = EmitterBlockAt<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK);
    // With a capacity of 100 and 90 particles present, a request for 15 is cut to 10. A full tank
    // gives 0 and leaves through the next test.
    if (tb && tb->capacity < n + e->particleCount) n = static_cast<int64_t>(tb->capacity) - e->particleCount;
    if (n < 1) {
        // Storing the seed here lets the next call draw a different count instead of the same
        // empty one.
        m->seed = seed;
        return e;
    }
    GpPrtStdBatch* b = e->liveRing;
    // An emission is not split over two batches: if the whole request does not fit behind the
    // particles of the current batch, a new one is taken. With capacity 50 and 45 in use, a
    // request for 10 goes to a new batch and the five free places stay empty.
    if (!b || b->capacity < b->count + n) {
        b = GpPrtStdEmitterNewBatch(e);
        if (!b) return e;
        // Even an empty batch may be smaller than the request, and writing past its capacity would
        // run out of its memory.
        if (n > b->capacity) n = b->capacity;
    }
    GpPrtStdCacheOffsets(e);
    const int32_t locked = tb && tb->tank ? tb->locked & tb->emitMask : 0;
    const int32_t sPos = TankSlot(locked, gpPTANKDFLAGPOSITION), sMat = TankSlot(locked, gpPTANKDFLAGMATRIX),
                  sSize = TankSlot(locked, gpPTANKDFLAGSIZE), sCol = TankSlot(locked, gpPTANKDFLAGCOLOR),
                  sUV = TankSlot(locked, gpPTANKDFLAGVTX2TEXCOORDS), sRot = TankSlot(locked, gpPTANKDFLAG2DROTATE);
    auto* colourRange = EmitterBlockAt<GpPrtStdEmitterColourRange>(e, gpPRTSTDPROPCOLOUR);
    auto* uvRange = EmitterBlockAt<GpPrtStdEmitterUVRange>(e, gpPRTSTDPROPUV);
    auto* rotRange = EmitterBlockAt<GpPrtStdEmitterRotationRange>(e, gpPRTSTDPROPROTATE);
    auto* sizeRange = EmitterBlockAt<GpPrtStdEmitterSizeRange>(e, gpPRTSTDPROPSIZE);
    auto* matBlock = EmitterBlockAt<GpPrtStdEmitterMatrixBlock>(e, gpPRTSTDPROPMATRIX);
    for (int64_t k = 0; k < n; ++k) {
        // New particles go behind the existing ones. `b->count` stays unchanged during the loop,
        // so k alone selects the place.
        uint8_t* p = GpPrtStdBatchParticle(b, b->count + static_cast<int32_t>(k));
        auto* h = PBlock<GpPrtStdParticleHeader>(p, gpPRTSTDPPROPPARTICLE);
        h->age = 0.0f;
        h->life = Varied(m->life, m->lifeVar, &seed);
        // The reciprocal is stored so that the update gets the elapsed fraction with a
        // multiplication. A life of zero or less makes the particle count as dead at its first
        // update, before this value is used.
        h->invLife = 1.0f / h->life;
        GxV3d pos;
        if (auto* vel = PBlock<GxV3d>(p, gpPRTSTDPPROPVELOCITY)) {
            GxV3d dir = VariedV(m->dirBase, m->dirVar, &seed);
            // Unitized after the variation, so that the variation changes only where the particle
            // heads and the speed below is the sole source of its length. The vector mapping then
            // turns it without adding the emitter's position.
            GxV3dUnitize(&dir, &dir);
            if (m->ltm) GxV3dMapVector(&dir, &dir, m->ltm);
            // A draw of 0.75 with speed 5 and speedVar 1 gives 5 + 0.5 * 1 = 5.5.
            const float d = GpPrtStdRandom(&seed);
            *vel = GxV3dScale(dir, m->speed + (2.0f * d - 1.0f) * m->speedVar);
        }
        // Particles without a velocity take their emission position all the same.
        pos = VariedV(m->posBase, m->posVar, &seed);
        // Mapped as a point, so the emitter's translation is included, unlike for the direction
        // above.
        if (m->ltm) GxV3dMapPoint(&pos, &pos, m->ltm);
        if (auto* pp = PBlock<GxV3d>(p, gpPRTSTDPPROPPOSITION)) *pp = pos;
        if (auto* pm = PBlock<GxMatrix>(p, gpPRTSTDPPROPMATRIX)) {
            // Starts the particle's own matrix as identity, with its position cleared too. The
            // update uses this matrix to turn the tank matrix, so identity means no rotation until
            // something changes it.
            std::memset(pm, 0, sizeof *pm);
            pm->right.x = pm->up.y = pm->at.z = 1.0f;
            pm->flags = 0x20003;
        }
        // The emitter's fixed size applies when there is no size range. The same pattern of a
        // fixed value replaced by a varied one follows for colour and texture coordinates.
        float size[2] = {m->size[0], m->size[1]};
        if (sizeRange) {
            size[0] = Varied(sizeRange->start[0], sizeRange->startVar[0], &seed);
            size[1] = Varied(sizeRange->start[1], sizeRange->startVar[1], &seed);
            if (auto* ps = PBlock<GpPrtStdParticleSize>(p, gpPRTSTDPPROPSIZE)) {
                // `current` must start out equal to the size written to the tank, because the
                // first update scales the tank matrix by the ratio of the new size to this one.
                for (int c = 0; c < 2; ++c) ps->start[c] = ps->current[c] = size[c];
                // Stores the difference, not the end value, so that the update needs just start +
                // t * change. Start 1 and end 3 store 2, which gives size 2 halfway through the
                // life.
                for (int c = 0; c < 2; ++c)
                    ps->change[c] = Varied(sizeRange->end[c], sizeRange->endVar[c], &seed) - ps->start[c];
            }
        }
        float colour[4] = {float(m->colour.red), float(m->colour.green), float(m->colour.blue), float(m->colour.alpha)};
        if (colourRange) {
            // Channels stay unclamped floats on the 0 to 255 scale, so a variation may push them
            // outside it; ChannelByte limits them when the tank bytes are written.
            for (int c = 0; c < 4; ++c) colour[c] = Varied(colourRange->start[c], colourRange->startVar[c], &seed);
            if (auto* pc = PBlock<GpPrtStdParticleColour>(p, gpPRTSTDPPROPCOLOUR)) {
                for (int c = 0; c < 4; ++c) pc->start[c] = colour[c];
                for (int c = 0; c < 4; ++c)
                    pc->change[c] = Varied(colourRange->end[c], colourRange->endVar[c], &seed) - colour[c];
            }
        }
        float rotation = 0.0f;
        if (rotRange) {
            rotation = WrapAngle(Varied(rotRange->start, rotRange->startVar, &seed));
            if (auto* pr = PBlock<GpPrtStdParticleRotation>(p, gpPRTSTDPPROPROTATE)) {
                pr->start = rotation;
                pr->change = Varied(rotRange->end, rotRange->endVar, &seed) - rotation;
            }
        }
        float uv[4] = {m->uv[0], m->uv[1], m->uv[2], m->uv[3]};
        if (uvRange) {
            const float* q = uvRange->pairs;
            // Corner 1 from pairs 0 (start) and 1 (variation), corner 2 from pairs 4 and 5.
            const int startAt[4] = {0, 1, 8, 9};
            // Each corner takes eight floats: start, start variation, end, end variation, two
            // floats apiece. For c = 2 the start is q[8] with variation q[10], and the end is
            // q[12] with variation q[14].
            for (int c = 0; c < 4; ++c) uv[c] = Varied(q[startAt[c]], q[startAt[c] + 2], &seed);
            if (auto* pu = PBlock<GpPrtStdParticleUV>(p, gpPRTSTDPPROPUV)) {
                for (int c = 0; c < 4; ++c) pu->start[c] = uv[c];
                for (int c = 0; c < 4; ++c) pu->change[c] = Varied(q[startAt[c] + 4], q[startAt[c] + 6], &seed) - uv[c];
            }
        }
        if (sPos >= 0) {
            std::memcpy(tb->writePtrs[sPos], &pos, 12);
            // The cursor lives in the tank block, so it outlasts this call and the next writer
            // goes on behind this particle. The same holds for the attributes below.
            tb->writePtrs[sPos] += tb->strides[sPos];
        }
        if (sMat >= 0) {
            GxV3d at = matBlock ? VariedV(matBlock->atBase, matBlock->atVar, &seed) : GxV3d{0, 0, 1};
            GxV3d up = matBlock ? VariedV(matBlock->upBase, matBlock->upVar, &seed) : GxV3d{0, 1, 0};
            GxV3dUnitize(&at, &at);
            GxV3dUnitize(&up, &up);
            GxV3d right = GxV3dCross(at, up);
            // Recomputes up from the other two axes, since the varied at and up need not be at
            // right angles to each other.
            GxV3d up2 = GxV3dCross(right, at);
            GxMatrix mm;
            std::memset(&mm, 0, sizeof mm);
            // The size is built into the length of the right and up axes while at stays unscaled.
            // WriteTankMatrix relies on this when it rescales the axes by a size ratio.
            mm.right = GxV3dScale(right, size[0]);
            mm.up = GxV3dScale(up2, size[1]);
            mm.at = at;
            mm.pos = pos;
            std::memcpy(tb->writePtrs[sMat], &mm, 64);
            tb->writePtrs[sMat] += tb->strides[sMat];
        }
        if (sSize >= 0) {
            std::memcpy(tb->writePtrs[sSize], size, 8);
            tb->writePtrs[sSize] += tb->strides[sSize];
        }
        if (sCol >= 0) {
            uint8_t* c = tb->writePtrs[sCol];
            // Byte order in the tank is red, green, blue, alpha, the order in which the float
            // channels were filled.
            for (int i = 0; i < 4; ++i) c[i] = ChannelByte(colour[i]);
            tb->writePtrs[sCol] += tb->strides[sCol];
        }
        if (sUV >= 0) {
            std::memcpy(tb->writePtrs[sUV], uv, 16);
            tb->writePtrs[sUV] += tb->strides[sUV];
        }
        if (sRot >= 0) {
            std::memcpy(tb->writePtrs[sRot], &rotation, 4);
            tb->writePtrs[sRot] += tb->strides[sRot];
        }
    }
    // Counts emitted particles together with the updated ones; GpPrtStdEmitterRenderCB uses the
    // total to decide whether there is anything to draw.
    if (tb) tb->written += static_cast<int32_t>(n);
    // Must be set before the count grows: with 45 particles and 5 new ones, firstNew becomes 45
    // and count 50, so the new ones are 45 to 49.
    b->firstNew = b->count;
    b->count += static_cast<int32_t>(n);
    e->particleCount += static_cast<int32_t>(n);
    m->seed = seed;
    return e;
}

// ---- particle update ----
//
// The update ages a batch's particles, moves them, interpolates their
// attributes and rewrites the tank attributes the emitter keeps locked. Dead
// particles are dropped by copying the living ones down over them, so every
// tank cursor advances once per particle read and the write cursors once per
// particle kept.

namespace {

// What stays the same over one update of one batch: the step, the emitter's
// force and position, the particle block offsets, and the farthest squared
// distance from the emitter that a written tank position reached.
struct UpdateStep {
    float dt;
    GxV3d force, origin;
    const GpPrtStdEmitterMatrixBlock* matBlock;
    // Byte offsets of the blocks inside a particle, negative for a block the class does not have.
    // They are looked up once per batch instead of once per particle.
    int32_t oHead, oVel, oPos, oSize;
    float maxDist2;

    // Grows maxDist2 to take in a particle written at (x, y, z).
    void Reach(float x, float y, float z) {
        const float dx = x - origin.x, dy = y - origin.y, dz = z - origin.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 > maxDist2) maxDist2 = d2;
    }
};

// The tank attributes the emitter keeps locked, in flag-bit order: each one's
// flag, byte size, read and write cursor, and stride (0 for an attribute the
// update does not rewrite, so its cursors stay put). `posSlot` is the
// rewritten position attribute, -1 when there is none.
struct TankLanes {
    int32_t count = 0;
    int32_t bits[9] = {}, sizes[9] = {}, stride[9] = {};
    uint8_t* rp[9] = {};
    uint8_t* wp[9] = {};
    int32_t posSlot = -1;

    // For a dead particle: the read cursors pass it while the write cursors wait, so the next
    // living particle is written into its place.
    void SkipRead() {
        for (int32_t a = 0; a < count; ++a) rp[a] += stride[a];
    }
    // For kept particles: both cursors move by the same amount, so the gap opened by SkipRead
    // stays constant until another particle is dropped.
    void Advance(size_t particles) {
        for (int32_t a = 0; a < count; ++a) {
            rp[a] += particles * stride[a];
            wp[a] += particles * stride[a];
        }
    }
};

// Copies the cursors into a working set. The tank block itself is not changed here;
// GpPrtStdParticleUpdateCB writes the cursors back after the batch.
TankLanes LockedLanes(const GpPrtStdEmitterTankBlock* tb) {
    TankLanes l;
    const int32_t locked = tb && tb->tank ? tb->locked : 0;
    l.count = locked ? __builtin_popcount(static_cast<uint32_t>(locked & 0x1ff)) : 0;
    for (int32_t i = 0; i < l.count; ++i) {
        l.rp[i] = tb->readPtrs[i];
        l.wp[i] = tb->writePtrs[i];
        l.stride[i] = tb->strides[i];
    }
    // Walks the bits from low to high so that lane i belongs to the i-th set bit. Locked bits 0x1
    // and 0x4, for example, become lanes 0 and 1.
    for (int32_t bit = 1, i = 0; i < l.count && bit <= 0x100; bit <<= 1)
        if (locked & bit) {
            l.bits[i] = bit;
            l.sizes[i] = GpPTankAttributeSize(bit);
            // A locked attribute outside the update mask keeps its lane, since removing it would
            // shift the index of the lanes behind it. Stride 0 is what marks it as not rewritten
            // throughout the update.
            if (!(tb->updateMask & bit)) l.stride[i] = 0;
            ++i;
        }
    for (int32_t a = 0; a < l.count; ++a)
        if (l.bits[a] == gpPTANKDFLAGPOSITION && l.stride[a]) l.posSlot = a;
    return l;
}

// True when the batch's particles only move (header, velocity, position, no
// size) and the tank takes nothing of them but their positions.
bool OnlyMoving(const UpdateStep& s, const TankLanes& l) {
    // A size block rules the quick loop out even if the tank does not take sizes, because its
    // `current` value has to be interpolated at every update.
    if (s.oHead < 0 || s.oVel < 0 || s.oPos < 0 || s.oSize >= 0) return false;
    for (int32_t a = 0; a < l.count; ++a)
        if (l.stride[a] && a != l.posSlot) return false;
    return true;
}

// The common case, particles that only move: runs over the batch up to its
// first dead particle (nothing is compacted before it) without per-attribute
// work. Returns the index of that particle (the batch's count when none
// died); the tank cursors have passed the particles before it.
int32_t MoveRun(GpPrtStdBatch* b, uint8_t* first, int32_t dataSize, UpdateStep& s, TankLanes& l) {
    const float dt = s.dt;
    // The force's velocity gain is the same for the whole batch, so it is worked out once.
    const float fx = dt * s.force.x, fy = dt * s.force.y, fz = dt * s.force.z;
    const float ox = s.origin.x, oy = s.origin.y, oz = s.origin.z;
    const int32_t ts = l.posSlot >= 0 ? l.stride[l.posSlot] : 0;
    // Without a rewritten position lane both pointers stay null and the loop updates the particles
    // alone.
    const uint8_t* tr = l.posSlot >= 0 ? l.rp[l.posSlot] : nullptr;
    uint8_t* tw = l.posSlot >= 0 ? l.wp[l.posSlot] : nullptr;
    const int32_t n = b->count, oHead = s.oHead, oVel = s.oVel, oPos = s.oPos;
    float m2 = s.maxDist2;
    int32_t i = 0;
    for (; i < n; ++i) {
        uint8_t* p = first + static_cast<size_t>(i) * dataSize;
        float* h = reinterpret_cast<float*>(p + oHead);  // unused, age, life, 1/life
        // The same test as in UpdateParticle, made before anything is written, so the per-particle
        // path receives this particle untouched. The negated form also stops on a NaN.
        if (!(h[1] < h[2])) break;
        h[1] += dt;
        float* v = reinterpret_cast<float*>(p + oVel);
        float* q = reinterpret_cast<float*>(p + oPos);
        // The velocity is updated first and the new value moves the particle. From rest with a
        // force of -10 and dt 0.1, the velocity becomes -1 and the particle moves by -0.1 in this
        // same step.
        const float vx = v[0] + fx, vy = v[1] + fy, vz = v[2] + fz;
        v[0] = vx;
        v[1] = vy;
        v[2] = vz;
        const float sx = dt * vx, sy = dt * vy, sz = dt * vz;
        q[0] += sx;
        q[1] += sy;
        q[2] += sz;
        if (tw) {
            // The tank position is moved on from what the tank held, not copied from the particle,
            // so a class whose own position is changed elsewhere does not affect it here.
            const float* r = reinterpret_cast<const float*>(tr + static_cast<size_t>(i) * ts);
            float* w = reinterpret_cast<float*>(tw + static_cast<size_t>(i) * ts);
            const float x = r[0] + sx, y = r[1] + sy, z = r[2] + sz;
            w[0] = x;
            w[1] = y;
            w[2] = z;
            const float dx = x - ox, dy = y - oy, dz = z - oz;
            const float d2 = dx * dx + dy * dy + dz * dz;
            m2 = d2 > m2 ? d2 : m2;
        }
    }
    s.maxDist2 = m2;
    // The loop indexes from fixed cursors, so they have to be moved past the handled particles
    // before the per-particle path continues from them.
    l.Advance(static_cast<size_t>(i));
    return i;
}

// Velocity gains the force over the step, position the velocity.
void MoveParticle(uint8_t* p, const UpdateStep& s) {
    // Without a velocity block the particle stays where it is. The order of the two updates
    // matches MoveRun, as one batch can pass through both and its particles must move alike.
    if (s.oVel < 0) return;
    auto* vel = reinterpret_cast<GxV3d*>(p + s.oVel);
    vel->x += s.dt * s.force.x;
    vel->y += s.dt * s.force.y;
    vel->z += s.dt * s.force.z;
    if (s.oPos >= 0) {
        auto* pp = reinterpret_cast<GxV3d*>(p + s.oPos);
        pp->x += s.dt * vel->x;
        pp->y += s.dt * vel->y;
        pp->z += s.dt * vel->z;
    }
}

// The size `t` of the way from start to end; `old` keeps the size before.
void InterpolateSize(GpPrtStdParticleSize* ps, float t, float old[2]) {
    // The previous size has to be saved before it is overwritten, because the tank matrix is
    // scaled by the ratio between the two.
    old[0] = ps->current[0];
    old[1] = ps->current[1];
    for (int c = 0; c < 2; ++c) ps->current[c] = ps->start[c] + t * ps->change[c];
}

// ---- tank attributes, one writer each ----

void WriteTankPosition(const uint8_t* r, uint8_t* w, const GxV3d& step, UpdateStep& s) {
    const float* rf = reinterpret_cast<const float*>(r);
    float* wf = reinterpret_cast<float*>(w);
    // The sums are complete before the first write, since the read and write cursor may point at
    // the same place.
    const float x = rf[0] + step.x, y = rf[1] + step.y, z = rf[2] + step.z;
    wf[0] = x;
    wf[1] = y;
    wf[2] = z;
    s.Reach(x, y, z);
}

// The particle's matrix: its axes scaled by how much the size changed, turned
// by the particle's own matrix (or the emitter's when it rotates them), moved
// by the step.
void WriteTankMatrix(const uint8_t* r, uint8_t* w, uint8_t* p, const GpPrtStdParticleSize* ps, const float oldSize[2],
                     const GxV3d& step, UpdateStep& s) {
    GxMatrix rm;
    std::memcpy(&rm, r, 64);
    // The tank axes already contain the old size, so only the ratio is applied: from size 2 to 3
    // they grow by 1.5. An old size of 0 would divide by zero, and its axis is left as it is.
    const float sx = ps && oldSize[0] != 0.0f ? ps->current[0] / oldSize[0] : 1.0f;
    const float sy = ps && oldSize[1] != 0.0f ? ps->current[1] / oldSize[1] : 1.0f;
    // The particle's own matrix has priority; the emitter's is a fallback used when its `rotate`
    // flag is set.
    const GxMatrix* turn = PBlock<GxMatrix>(p, gpPRTSTDPPROPMATRIX);
    if (!turn && s.matBlock && s.matBlock->rotate) turn = &s.matBlock->matrix;
    GxMatrix out = rm;
    out.right = GxV3dScale(rm.right, sx);
    out.up = GxV3dScale(rm.up, sy);
    if (turn) {
        GxMatrix local = out;
        // The position is cleared before the product so that the particle turns about its own
        // centre and does not swing around the origin. Its old position and the step are added
        // afterwards, on top of any translation the turning matrix brings.
        local.pos = {0, 0, 0};
        local.flags = 0;
        GxMatrixProduct(&out, &local, turn);
        out.pos = {out.pos.x + rm.pos.x + step.x, out.pos.y + rm.pos.y + step.y, out.pos.z + rm.pos.z + step.z};
    } else {
        out.pos = {rm.pos.x + step.x, rm.pos.y + step.y, rm.pos.z + step.z};
    }
    std::memcpy(w, &out, 64);
    s.Reach(out.pos.x, out.pos.y, out.pos.z);
}

// Attributes without a particle block of their own keep what the tank holds.
void KeepTankAttribute(const uint8_t* r, uint8_t* w, int32_t bytes) {
    // Until a particle has been dropped the cursors may coincide and the value is already in
    // place. Afterwards it has to follow its particle down, or it would belong to another one.
    if (w != r) std::memmove(w, r, bytes);
}

// Takes `current`, which InterpolateSize has already brought up to date for this step.
void WriteTankSize(const uint8_t* r, uint8_t* w, const GpPrtStdParticleSize* ps) {
    if (ps)
        std::memcpy(w, ps->current, 8);
    else
        KeepTankAttribute(r, w, 8);
}

void WriteTankColour(const uint8_t* r, uint8_t* w, uint8_t* p, float t) {
    if (auto* pc = PBlock<GpPrtStdParticleColour>(p, gpPRTSTDPPROPCOLOUR)) {
        // Start 200 with change -100 gives 175 at a quarter of the life. The clamp matters here as
        // well, because start and end may lie outside 0 to 255.
        for (int c = 0; c < 4; ++c) w[c] = ChannelByte(pc->start[c] + t * pc->change[c]);
    } else {
        KeepTankAttribute(r, w, 4);
    }
}

void WriteTankUV(const uint8_t* r, uint8_t* w, uint8_t* p, float t) {
    if (auto* pu = PBlock<GpPrtStdParticleUV>(p, gpPRTSTDPPROPUV)) {
        float uv[4];
        for (int c = 0; c < 4; ++c) uv[c] = pu->start[c] + t * pu->change[c];
        std::memcpy(w, uv, 16);
    } else {
        KeepTankAttribute(r, w, 16);
    }
}

void WriteTankRotation(const uint8_t* r, uint8_t* w, uint8_t* p, float t) {
    if (auto* pr = PBlock<GpPrtStdParticleRotation>(p, gpPRTSTDPPROPROTATE)) {
        const float v = pr->start + t * pr->change;
        std::memcpy(w, &v, 4);
    } else {
        KeepTankAttribute(r, w, 4);
    }
}

// Writes every rewritten tank attribute of the particle at `p` (already in
// its kept place), `t` of the way through its life, moved by `step`.
void WriteTankAttributes(uint8_t* p, float t, const GpPrtStdParticleSize* ps, const float oldSize[2], const GxV3d& step,
                         UpdateStep& s, TankLanes& l) {
    // Position is handled through its known slot, ahead of the loop, which then passes over it;
    // handling it twice would count the step twice where both cursors coincide.
    if (l.posSlot >= 0) WriteTankPosition(l.rp[l.posSlot], l.wp[l.posSlot], step, s);
    for (int32_t a = 0; a < l.count; ++a) {
        if (!l.stride[a] || a == l.posSlot) continue;
        const uint8_t* r = l.rp[a];
        uint8_t* w = l.wp[a];
        switch (l.bits[a]) {
            case gpPTANKDFLAGMATRIX: WriteTankMatrix(r, w, p, ps, oldSize, step, s); break;
            case gpPTANKDFLAGSIZE: WriteTankSize(r, w, ps); break;
            case gpPTANKDFLAGCOLOR: WriteTankColour(r, w, p, t); break;
            case gpPTANKDFLAGVTX2TEXCOORDS: WriteTankUV(r, w, p, t); break;
            case gpPTANKDFLAG2DROTATE: WriteTankRotation(r, w, p, t); break;
            default: KeepTankAttribute(r, w, l.sizes[a]); break;
        }
    }
    // Moves the cursors once after the last attribute, so that the writers above see the same
    // particle in every lane.
    l.Advance(1);
}

// Updates the particle at index i of the batch and keeps it at index
// `write`: returns false for a particle already dead, which is dropped.
bool UpdateParticle(uint8_t* first, int32_t dataSize, int32_t i, int32_t write, UpdateStep& s, TankLanes& l) {
    uint8_t* p = first + static_cast<size_t>(i) * dataSize;
    auto* h = reinterpret_cast<GpPrtStdParticleHeader*>(p + s.oHead);
    // Death is tested before ageing, so a particle that outlives its life during this step is
    // still written once more. With life 1, age 0.95 and dt 0.1 the age becomes 1.05 and t is held
    // at 1; the next update drops it.
    if (!(h->age < h->life)) {
        l.SkipRead();
        return false;
    }
    h->age += s.dt;
    float t = h->age * h->invLife;
    if (t > 1.0f) t = 1.0f;
    MoveParticle(p, s);
    float oldSize[2] = {0, 0};
    if (s.oSize >= 0) InterpolateSize(reinterpret_cast<GpPrtStdParticleSize*>(p + s.oSize), t, oldSize);
    // `write` never exceeds `i`, so the target is an earlier, already handled place and the two
    // blocks do not overlap. The copy comes after moving and resizing, so it carries the new
    // state.
    if (write != i) {
        uint8_t* to = first + static_cast<size_t>(write) * dataSize;
        std::memcpy(to, p, dataSize);
        p = to;
    }
    // Pointers are taken from the particle's final place, hence after the copy.
    const GxV3d* vel = s.oVel < 0 ? nullptr : reinterpret_cast<const GxV3d*>(p + s.oVel);
    const auto* ps = s.oSize < 0 ? nullptr : reinterpret_cast<const GpPrtStdParticleSize*>(p + s.oSize);
    // Uses the velocity after the force was added, so the tank moves by the same step as the
    // particle itself.
    const GxV3d step = vel ? GxV3dScale(*vel, s.dt) : GxV3d{0, 0, 0};
    WriteTankAttributes(p, t, ps, oldSize, step, s, l);
    return true;
}

}  // namespace

// Ages the batch's particles by `*(float*)data` seconds, moves and interpolates the living ones, drops the dead,
// rewrites the locked tank attributes and grows `e->radius`; returns `b`.
GpPrtStdBatch* GpPrtStdParticleUpdateCB(GpPrtStdEmitter* e, GpPrtStdBatch* b, void* data) {
    GpPrtStdCacheOffsets(e);
    GpPrtStdEmitterMain* m = MainOf(e);
    GpPrtStdEmitterTankBlock* tb = EmitterBlockAt<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK);
    UpdateStep s;
    s.dt = *static_cast<float*>(data);
    s.force = m ? m->force : GxV3d{0, 0, 0};
    s.origin = m && m->ltm ? m->ltm->pos : GxV3d{0, 0, 0};
    s.matBlock = EmitterBlockAt<GpPrtStdEmitterMatrixBlock>(e, gpPRTSTDPROPMATRIX);
    s.oHead = ParticleOffset(gpPRTSTDPPROPPARTICLE);
    s.oVel = ParticleOffset(gpPRTSTDPPROPVELOCITY);
    s.oPos = ParticleOffset(gpPRTSTDPPROPPOSITION);
    s.oSize = ParticleOffset(gpPRTSTDPPROPSIZE);
    s.maxDist2 = 0.0f;
    TankLanes lanes = LockedLanes(tb);
    const int32_t dataSize = b->type->dataSize;
    uint8_t* const first = GpPrtStdBatchParticle(b, 0);
    // The quick loop covers the particles before the first dead one. Nothing has been dropped up
    // to there, so the per-particle loop starts with `write` equal to `i`.
    int32_t i = OnlyMoving(s, lanes) ? MoveRun(b, first, dataSize, s, lanes) : 0;
    int32_t write = i;
    for (; i < b->count; ++i)
        if (UpdateParticle(first, dataSize, i, write, s, lanes)) ++write;
    // Places from here on still hold old data, but no longer belong to the batch.
    b->count = write;
    if (tb && tb->tank) {
        tb->written += write;
        // Hands the moved cursors back, so the next batch or emission continues behind this one in
        // the tank.
        for (int32_t a = 0; a < lanes.count; ++a) {
            tb->readPtrs[a] = lanes.rp[a];
            tb->writePtrs[a] = lanes.wp[a];
        }
    }
    if (s.maxDist2 > e->radius) e->radius = s.maxDist2;
    return b;
}

// Draws the tank once for the emitter. No particles, or none written to the tank, counts as
// success; null is returned when there are particles but no tank block, or when the tank's render
// function reports failure.
GpPrtStdEmitter* GpPrtStdEmitterRenderCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    GpPrtStdCacheOffsets(e);
    if (e->particleCount <= 0) return e;
    GpPrtStdEmitterTankBlock* tb = EmitterBlockAt<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK);
    if (!tb) return nullptr;
    if (tb->written > 0 && tb->tank && !tb->tank->render(tb->tank)) return nullptr;
    return e;
}

// Gives the main block its starting values. The fixed seed makes new emitters produce the same
// sequence until a different seed is set, and the null texture is what the stream and destroy
// callbacks test for.
GpPrtStdEmitter* GpPrtStdEmitterCreateCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    GpPrtStdCacheOffsets(e);
    GpPrtStdEmitterMain* m = MainOf(e);
    if (!m) return e;
    e->flags |= 0x7F;
    m->seed = 1;
    m->maxParticles = 0;
    m->size[0] = m->size[1] = 1.0f;
    m->colour = {255, 255, 255, 255};
    // The first two corners span the whole texture, (0,0) to (1,1). Emission reads these four
    // values; the rest are cleared.
    const float uv[8] = {0, 0, 1, 1, 0, 0, 0, 0};
    std::memcpy(m->uv, uv, sizeof uv);
    m->rotationSpeed = 0.0f;
    m->texture = nullptr;
    return e;
}

GpPrtStdEmitter* GpPrtStdEmitterDestroyCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    GpPrtStdCacheOffsets(e);
    GpPrtStdEmitterMain* m = MainOf(e);
    // The texture is released only for an emitter carrying this flag; for others the pointer is
    // left alone. Clearing it afterwards keeps a second call from disposing of it again.
    if (m && (e->flags & gpPRTSTDEMITTERREAD) && m->texture) {
        GxTextureDispose(m->texture);
        m->texture = nullptr;
    }
    return e;
}

// `data` is the destination emitter, which must already have its memory. A block is copied only
// where both emitters have it, so their classes may differ.
GpPrtStdEmitter* GpPrtStdEmitterCloneCB(GpAtomic*, GpPrtStdEmitter* src, void* data) {
    GpPrtStdEmitter* dst = static_cast<GpPrtStdEmitter*>(data);
    auto both = [&](int32_t id, size_t bytes) {
        void* a = GpPrtStdEmitterBlock(src, id);
        void* b = GpPrtStdEmitterBlock(dst, id);
        if (a && b) std::memcpy(b, a, bytes);
        return b && a;
    };
    // The main block is copied whole, with clock and seed, so the clone continues the source's
    // random sequence. The copy also duplicates the texture pointer, and the extra reference
    // accounts for the second holder.
    if (both(gpPRTSTDPROPEMITTERSTD, sizeof(GpPrtStdEmitterMain))) {
        auto* m = static_cast<GpPrtStdEmitterMain*>(GpPrtStdEmitterBlock(dst, gpPRTSTDPROPEMITTERSTD));
        if (m->texture) ++m->texture->refCount;
    }
    both(gpPRTSTDPROPCOLOUR, sizeof(GpPrtStdEmitterColourRange));
    both(gpPRTSTDPROPUV, sizeof(GpPrtStdEmitterUVRange));
    both(gpPRTSTDPROPMATRIX, sizeof(GpPrtStdEmitterMatrixBlock));
    both(gpPRTSTDPROPSIZE, sizeof(GpPrtStdEmitterSizeRange));
    both(gpPRTSTDPROPROTATE, sizeof(GpPrtStdEmitterRotationRange));
    auto* a = static_cast<GpPrtStdEmitterTankBlock*>(GpPrtStdEmitterBlock(src, gpPRTSTDPROPPTANK));
    auto* b = static_cast<GpPrtStdEmitterTankBlock*>(GpPrtStdEmitterBlock(dst, gpPRTSTDPROPPTANK));
    // Copied field by field because the rest of the block, such as the tank pointer, cursors and
    // lock state, belongs to the source's own tank and must not be shared.
    if (a && b) {
        b->createArg = a->createArg;
        b->updateMask = a->updateMask;
        b->emitMask = a->emitMask;
        b->srcBlend = a->srcBlend;
        b->dstBlend = a->dstBlend;
        b->vertexAlpha = a->vertexAlpha;
    }
    return dst;
}

// ---- stream data ----

GpPrtStdEmitter* GpPrtStdEmitterStreamGetSizeCB(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    GpPrtStdCacheOffsets(e);
    int32_t size = 0;
    if (GpPrtStdEmitterMain* m = MainOf(e)) {
        // 100 bytes of words, 12 of size and colour, 4 of packed colour, 32 of texture
        // coordinates, 4 for the texture flag and 4 for the rotation speed make 156.
        size += 156;
        if (m->texture) size += 12 + static_cast<int32_t>(GxTextureStreamSize(m->texture));
    }
    if (EmitterOffset(gpPRTSTDPROPCOLOUR) >= 0) size += 64;
    if (EmitterOffset(gpPRTSTDPROPUV) >= 0) size += 64;
    // 48 bytes of at and up vectors and 4 for the rotate flag, which leaves 76 for the matrix
    // chunk.
    if (EmitterOffset(gpPRTSTDPROPMATRIX) >= 0) size += 128;
    if (EmitterOffset(gpPRTSTDPROPSIZE) >= 0) size += 32;
    if (EmitterOffset(gpPRTSTDPROPROTATE) >= 0) size += 16;
    if (EmitterOffset(gpPRTSTDPROPPTANK) >= 0) size += 20;
    *static_cast<int32_t*>(data) = size;
    return e;
}

// Writes the emitter's main block and each property block it has to the stream in `data`; null on a write error.
GpPrtStdEmitter* GpPrtStdEmitterStreamWriteCB(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    GxStream* s = static_cast<GxStream*>(data);
    GpPrtStdCacheOffsets(e);
    if (GpPrtStdEmitterMain* m = MainOf(e)) {
        uint32_t w[25];
        std::memcpy(&w[0], &m->seed, 4);
        std::memcpy(&w[1], &m->maxParticles, 4);
        // One copy covers several neighbouring fields, here three vectors of 12 bytes. This and
        // the copies below rely on the fields staying adjacent and in this order in the struct.
        // Together they fill 1 + 1 + 9 + 2 + 2 + 4 + 6 = 25 words.
        std::memcpy(&w[2], &m->force, 36);     // force, position base and variation
        std::memcpy(&w[11], &m->interval, 8);  // interval and its variation
        std::memcpy(&w[13], &m->count, 8);     // count and its variation
        std::memcpy(&w[15], &m->speed, 16);    // speed, variation, life, variation
        std::memcpy(&w[19], &m->dirBase, 24);  // direction base and variation
        uint8_t sizeColour[12];
        std::memcpy(sizeColour, m->size, 8);
        std::memcpy(sizeColour + 8, &m->colour, 4);
        // The colour goes out twice: as raw bytes behind the size and as this word, which the
        // reader uses. Red 255, green 128, blue 0 and alpha 255 pack to 0xFF8000FF.
        const uint32_t packed = uint32_t(m->colour.red) << 24 | uint32_t(m->colour.green) << 16 |
                                uint32_t(m->colour.blue) << 8 | m->colour.alpha;
        const int32_t hasTexture = m->texture ? 1 : 0;
        if (!PutWords(s, w, sizeof w) || !GxStreamWriteBytes(s, sizeColour, 12) || !PutWords(s, &packed, 4) ||
            !PutWords(s, m->uv, 32) || !PutWords(s, &hasTexture, 4))
            return nullptr;
        if (m->texture && !GxTextureStreamSave(m->texture, s)) return nullptr;
        if (!PutWords(s, &m->rotationSpeed, 4)) return nullptr;
    }
    // Nothing in the stream says which blocks follow, so the reading emitter's class needs the
    // same blocks, in this fixed order.
    if (auto* c = EmitterBlockAt<GpPrtStdEmitterColourRange>(e, gpPRTSTDPROPCOLOUR))
        if (!PutWords(s, c, 64)) return nullptr;
    if (auto* u = EmitterBlockAt<GpPrtStdEmitterUVRange>(e, gpPRTSTDPROPUV))
        if (!PutWords(s, u, 64)) return nullptr;
    if (auto* mb = EmitterBlockAt<GpPrtStdEmitterMatrixBlock>(e, gpPRTSTDPROPMATRIX))
        if (!GxMatrixStreamSave(&mb->matrix, s) || !PutWords(s, &mb->atBase, 48) || !PutWords(s, &mb->rotate, 4))
            return nullptr;
    if (auto* sz = EmitterBlockAt<GpPrtStdEmitterSizeRange>(e, gpPRTSTDPROPSIZE))
        if (!PutWords(s, sz, 32)) return nullptr;
    if (auto* r = EmitterBlockAt<GpPrtStdEmitterRotationRange>(e, gpPRTSTDPROPROTATE))
        if (!PutWords(s, r, 16)) return nullptr;
    if (auto* tb = EmitterBlockAt<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK)) {
        // Only the settings are stored. Pointers, cursors and counts describe a live tank and
        // would mean nothing after loading.
        const int32_t w[5] = {tb->updateMask, tb->emitMask, tb->srcBlend, tb->dstBlend, tb->vertexAlpha};
        if (!PutWords(s, w, 20)) return nullptr;
    }
    return e;
}

// Reads back what GpPrtStdEmitterStreamWriteCB wrote into `e`'s blocks; null on a short read, a particle count
// outside the tank's limits or a missing texture or matrix chunk.
GpPrtStdEmitter* GpPrtStdEmitterStreamReadCB(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    GxStream* s = static_cast<GxStream*>(data);
    GpPrtStdCacheOffsets(e);
    if (GpPrtStdEmitterMain* m = MainOf(e)) {
        uint32_t w[25];
        uint8_t sizeColour[12];
        uint32_t packed;
        int32_t hasTexture;
        // The head is read into locals first, apart from the texture coordinates, which go
        // straight into the block. A null return further down can leave the emitter partly filled.
        if (!GetWords(s, w, sizeof w) || GxStreamReadBytes(s, sizeColour, 12) != 12 || !GetWords(s, &packed, 4) ||
            !GetWords(s, m->uv, 32) || !GetWords(s, &hasTexture, 4))
            return nullptr;
        std::memcpy(&m->seed, &w[0], 4);
        std::memcpy(&m->maxParticles, &w[1], 4);
        std::memcpy(&m->force, &w[2], 36);
        std::memcpy(&m->interval, &w[11], 8);
        std::memcpy(&m->count, &w[13], 8);
        std::memcpy(&m->speed, &w[15], 16);
        std::memcpy(&m->dirBase, &w[19], 24);
        std::memcpy(m->size, sizeColour, 8);
        m->colour = {uint8_t(packed >> 24), uint8_t(packed >> 16), uint8_t(packed >> 8), uint8_t(packed)};
        // The tank capacity comes from here: a negative or oversized one is malformed.
        if (m->maxParticles < 0 || m->maxParticles > gpPTANKMAXPARTICLES) return nullptr;
        // Any other value shows that the reader is out of step with the data, so it stops before
        // looking for a chunk.
        if (hasTexture != 0 && hasTexture != 1) return nullptr;
        if (hasTexture) {
            if (!GxStreamFindChunk(s, gxID_TEXTUREDEF, nullptr, nullptr)) return nullptr;
            // The loaded texture is held by the emitter from here on; GpPrtStdEmitterDestroyCB
            // releases it if the emitter carries the read flag.
            m->texture = GxTextureStreamLoad(s);
            if (!m->texture) return nullptr;
        }
        // Streams before version 3 have no rotation speed. Reading one would swallow the first
        // word of the next block, so the field keeps its value, which is 0 after
        // GpPrtStdEmitterCreateCB.
        if (GpPrtStdStreamVersion() >= 3 && !GetWords(s, &m->rotationSpeed, 4)) return nullptr;
    }
    if (auto* c = EmitterBlockAt<GpPrtStdEmitterColourRange>(e, gpPRTSTDPROPCOLOUR))
        if (!GetWords(s, c, 64)) return nullptr;
    if (auto* u = EmitterBlockAt<GpPrtStdEmitterUVRange>(e, gpPRTSTDPROPUV))
        if (!GetWords(s, u, 64)) return nullptr;
    if (auto* mb = EmitterBlockAt<GpPrtStdEmitterMatrixBlock>(e, gpPRTSTDPROPMATRIX))
        if (!GxStreamFindChunk(s, gxID_MATRIXDEF, nullptr, nullptr) || !GxMatrixStreamLoad(s, &mb->matrix) ||
            !GetWords(s, &mb->atBase, 48) || !GetWords(s, &mb->rotate, 4))
            return nullptr;
    if (auto* sz = EmitterBlockAt<GpPrtStdEmitterSizeRange>(e, gpPRTSTDPROPSIZE))
        if (!GetWords(s, sz, 32)) return nullptr;
    if (auto* r = EmitterBlockAt<GpPrtStdEmitterRotationRange>(e, gpPRTSTDPROPROTATE))
        if (!GetWords(s, r, 16)) return nullptr;
    if (auto* tb = EmitterBlockAt<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK)) {
        // Read into a local array first, so a short read leaves the tank settings unchanged.
        int32_t w[5];
        if (!GetWords(s, w, 20)) return nullptr;
        tb->updateMask = w[0];
        tb->emitMask = w[1];
        tb->srcBlend = w[2];
        tb->dstBlend = w[3];
        tb->vertexAlpha = w[4];
    }
    return e;
}
