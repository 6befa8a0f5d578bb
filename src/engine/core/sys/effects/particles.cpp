// Particle objects and physical particle emitters.
#include "core/sys/effects/particles.h"

#include <cmath>

#include "core/sys/effects/fxmath.h"

#include "core/sys/collision/coldet.h"
#include "core/sys/effects/decals.h"
#include "core/sys/gxutil.h"
#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpuvanim.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"
#include "core/host.h"

namespace {

// The slot behind out is written only while it is null, so the caller must clear it before the
// walk, as Init does with m_BaseAtomic.
GpAtomic* FirstAtomic(GpAtomic* atomic, void* out) {
    GpAtomic** first = static_cast<GpAtomic**>(out);
    if (!*first) *first = atomic;
    return atomic;
}

// Call this after writing into a frame's own matrix in place: the matrix and the frame carry
// separate change marks, and both have to be set.
void Dirty(GxFrame* frame) {
    GxMatrixMarkChanged(GxFrameGetMatrix(frame));
    GxFrameMarkDirty(frame);
}

// Data points to a float, the time given to the materials with UV animations. Materials hang on
// the geometry, so atomics that share one geometry show the same time.
GpAtomic* SetAtomicUvTime(GpAtomic* atomic, void* data) {
    GpGeom* geom = atomic->geometry;
    if (!geom) return atomic;
    const float time = *static_cast<const float*>(data);
    for (int32_t i = 0; i < geom->materials.count; ++i) {
        GpMtl* material = GpMtlArrayGet(&geom->materials, i);
        if (!material || !GpUVAnimMaterialHasAnims(material)) continue;
        GpUVAnimMaterialSetTime(material, time);
        GpUVAnimMaterialRefreshMatrices(material);
    }
    return atomic;
}

}  // namespace

// ---- C3dPartSys ----

C3dPartSys::~C3dPartSys() { Destroy(); }

// Drops the pointers without freeing or detaching anything, so it suits only an object that holds
// nothing yet; Destroy is the call that releases.
void C3dPartSys::Clear() {
    m_Object = nullptr;
    m_ParentObject = nullptr;
    m_Enabled = 0;
}

int32_t C3dPartSys::Load(const char* fileName) {
    // A fresh object, reset, for every load. One loaded before goes first
    // (out of the world, off its parent, freed): the fresh object would
    // otherwise leave it behind, allocated and still shown.
    if (m_Object) Destroy();
    m_Object = new C3dObject;
    m_Object->Reset();
    if (!fileName || !m_Object->Load(fileName)) {
        KS_ERROR("m_Object->Load(FileName)");
        return 1;
    }
    // A loaded object starts out of the world; Enable puts it in.
    m_Object->SetInWorld(0);
    return 0;
}

// Being disabled is not an error and gives 0; 1 means enabled but without an object.
int32_t C3dPartSys::Update() {
    if (!m_Enabled) return 0;
    if (!m_Object) return 1;
    m_Object->Update(g_FrameTime);
    return 0;
}

// Hangs the clump's frame under the object's frame. The parent is stored before the frames are
// checked, so it can be set even when 1 is returned; it is not owned.
int32_t C3dPartSys::AttachTo(I3dObject* object) {
    m_ParentObject = object;
    if (!m_ParentObject) {
        KS_ERROR("m_ParentObject = Object");
        return 1;
    }
    GxFrame* frame = object->Frame();
    if (!frame) {
        KS_ERROR("Frame = Object->Frame()");
        return 1;
    }
    GxFrame* own = m_Object && m_Object->m_Clump ? GpClumpGetFrame(m_Object->m_Clump) : nullptr;
    if (!own || !GxFrameAddChild(frame, own)) {
        KS_ERROR("GxFrameAddChild(Frame,GpClumpGetFrame(m_Object->GetClump()))");
        return 1;
    }
    return 0;
}

void C3dPartSys::Detach() {
    if (!m_ParentObject) return;
    GxFrame* own = m_Object && m_Object->m_Clump ? GpClumpGetFrame(m_Object->m_Clump) : nullptr;
    // The frame may have no parent although m_ParentObject is set, because AttachTo stores the
    // parent before it links the frames.
    if (own && GxFrameGetParent(own)) GxFrameDetach(own);
    m_ParentObject = nullptr;
}

// Returns 1 both without an object and when already enabled, whereas Disable returns 0 when there
// is nothing to do.
int32_t C3dPartSys::Enable() {
    if (m_Enabled) return 1;
    if (!m_Object) return 1;
    m_Object->SetInWorld(1);
    m_Enabled = 1;
    return 0;
}

int32_t C3dPartSys::Disable() {
    if (!m_Enabled) return 0;
    if (m_Object) m_Object->SetInWorld(0);
    m_Enabled = 0;
    return 0;
}

// Detach reaches the frame through m_Object's clump, so it has to run before the delete. A second
// call finds null pointers and does nothing.
void C3dPartSys::Destroy() {
    if (m_Enabled) {
        if (m_Object) m_Object->SetInWorld(0);
        m_Enabled = 0;
    }
    Detach();
    delete m_Object;
    m_Object = nullptr;
}

// ---- CAttachedPartSys ----

void CAttachedPartSys::SetIntensity(float value, float maximum) {
    // A maximum of 0 keeps the previous intensity. Otherwise 30 of 120 gives 0.25, and 150 of 120
    // gives 1.25, clamped to 1 below.
    if (maximum != 0.0f) m_Intensity = value / maximum;
    // The negated comparison also catches NaN, which a plain "less than 0" would let through.
    if (!(m_Intensity >= 0.0f)) m_Intensity = 0.0f;
    if (m_Intensity > 1.0f) m_Intensity = 1.0f;
}

int32_t CAttachedPartSys::Update() {
    if (!m_Enabled || !m_Object) return 0;
    float position[3] = {0.0f, 0.0f, 0.0f};
    if (m_Desc.owner) m_Desc.owner->GetBoneMatrix(m_Desc.boneId, position, nullptr);
    // The offset is added component by component, so it does not turn with the bone. Without an
    // owner the position is the offset alone.
    for (int i = 0; i < 3; ++i) position[i] += m_Desc.offset[i];
    m_Object->SetPosition(position);
    m_Object->Update(g_FrameTime);
    // The intensity is the UV animations' time: the frame of that fraction shows.
    if (m_Object->m_Clump) GpClumpForAllAtomics(m_Object->m_Clump, SetAtomicUvTime, &m_Intensity);
    return 0;
}

// ---- CPhysParticleEmitter ----

CPhysParticleEmitter::CPhysParticleEmitter() {
    GxMatrixSetIdentity(&m_Matrix);
    // The design registers every emitter with the world. Without a world (a
    // tool or a check that builds an emitter alone) there is no list to
    // join: the emitter is then advanced by its owner's frame only.
    if (g_pWorld) {
        g_pWorld->RegisterFX(this, 0);
        m_Registered = 1;
    }
}

CPhysParticleEmitter::~CPhysParticleEmitter() { Destroy(); }

// Builds the whole pool of hidden particles up front; Start and Update only reuse it. Particle
// count and duration are drawn once here, so repeated Starts share them.
int32_t CPhysParticleEmitter::Init(const TPhysParticleDef& def) {
    m_Bounciness = 0.5f;
    m_Def = def;
    m_Clump = def.vis_data ? LoadClump(def.vis_data) : nullptr;
    if (!m_Clump) {
        ReportMessage(
            TempFormat("ERROR particles: the model '%s' could not be loaded", def.vis_data ? def.vis_data : ""));
        return 1;
    }
    m_BaseAtomic = nullptr;
    GpClumpForAllAtomics(m_Clump, FirstAtomic, &m_BaseAtomic);
    if (!m_BaseAtomic) {
        KS_ERROR("GpClumpForAllAtomics(m_Clump,GetFirstAtomic,&m_BaseAtomic)");
        return 1;
    }
    // The base atomic stays out of the clump while the copies pass through it for their render
    // group, and goes back at the end so that it is released with the clump.
    GpClumpExtractAtomic(m_Clump, m_BaseAtomic);
    m_GroupType = ReadFileGroupType(def.vis_data);
    // A drawn count below zero means no particles.
    int32_t count =
        static_cast<int32_t>(RandomSpread(static_cast<float>(def.numparts), static_cast<float>(def.numpartsbias)));
    // The cast truncates towards zero: a draw of 7.9 gives 7 particles, -0.4 gives 0 and -2.3
    // gives -2, which is raised to 0 here.
    if (count < 0) count = 0;
    m_Duration = RandomSpread(def.duration, def.durationbias);
    m_Lifetime = def.lifetime;
    m_LifetimeBias = def.lifetimebias;
    m_RandomOrientation = def.randomorientation;
    GpWorld* world = g_pWorld ? g_pWorld->m_World : nullptr;
    const GxFrame* baseFrame = GpAtomicGetFrame(m_BaseAtomic);
    // Value-initialised entries have a null atomic. One whose copy fails below keeps it, and
    // Update skips that entry.
    m_Particles.assign(static_cast<size_t>(count), TPhysParticle{});
    for (TPhysParticle& p : m_Particles) {
        GpAtomic* atomic = GpAtomicDuplicate(m_BaseAtomic);
        GxFrame* frame = atomic ? GxFrameCreate() : nullptr;
        if (!frame) {
            if (atomic) GpAtomicDispose(atomic);
            KS_ERROR("particles: a particle's copy of the model could not be made");
            continue;
        }
        if (baseFrame) *GxFrameGetMatrix(frame) = *GxFrameGetMatrix(const_cast<GxFrame*>(baseFrame));
        GpAtomicAttachFrame(atomic, frame);
        if (world) GpAtomicBindWorld(world, atomic);
        // Not drawn until Update sets the render flag at the particle's spawn.
        atomic->head.object.flags = 0;
        // The render group is given through the clump, the atomic taken out again.
        GpClumpInsertAtomic(m_Clump, atomic);
        ChunkApplyGroup(m_Clump, m_GroupType);
        GpClumpExtractAtomic(m_Clump, atomic);
        p.atomic = atomic;
    }
    GpClumpInsertAtomic(m_Clump, m_BaseAtomic);
    return 0;
}

// Position and direction are in the owner's space when it has a frame, otherwise in world space.
// The direction keeps its length, which carries into the at and up rows and so into the particle
// speed: length 2 doubles both rows.
void CPhysParticleEmitter::SetupEmitterMatrix(const float position[3], const float direction[3]) {
    GxV3d p = {position[0], position[1], position[2]}, d = {direction[0], direction[1], direction[2]};
    if (m_Owner && m_Owner->Frame()) {
        const GxMatrix* w = GxFrameGetLTM(m_Owner->Frame());
        GxV3d q, e;
        GxV3dMapPoint(&q, &p, w);
        GxV3dMapVector(&e, &d, w);
        p = q, d = e;
    }
    m_Matrix.pos = p;
    m_Matrix.at = d;
    GxV3d right = fxmath::Unit(GxV3dCross({0.0f, 1.0f, 0.0f}, d));
    // For d along Y the first cross product vanishes. With d = (0,1,0) this gives right = (0,0,1)
    // and then up = (1,0,0).
    if (GxV3dDot(right, right) == 0.0f) right = GxV3dCross({1.0f, 0.0f, 0.0f}, d);
    m_Matrix.right = right;
    m_Matrix.up = GxV3dCross(d, right);
    GxMatrixMarkChanged(&m_Matrix);
}

// Draws each particle's spawn and death time; Update does the rest. The untransformed position and
// direction are kept so that the matrix can be rebuilt when the owner has moved.
int32_t CPhysParticleEmitter::Start(const float position[3], const float direction[3]) {
    for (int i = 0; i < 3; ++i) m_StartPos[i] = position[i], m_StartDir[i] = direction[i];
    SetupEmitterMatrix(position, direction);
    const float t = g_TotalTime;
    for (TPhysParticle& p : m_Particles) {
        p.alive = 0;
        p.stuck = 0;
        p.spawnTime = t + m_Def.initialdelay + RandomUnit() * m_Duration;
        p.deathTime = p.spawnTime + RandomSpread(m_Lifetime, m_LifetimeBias);
    }
    // Uses the full duration, lifetime and bias instead of the individual draws: at t = 10 with
    // delay 0.5, bias 1, lifetime 3 and duration 2 the end is 16.5.
    m_EndTime = t + m_Def.initialdelay + m_LifetimeBias + m_Lifetime + m_Duration;
    m_Active = 1;
    return 0;
}

// Sets the particle up in emitter space, flying along z. The caller must then map frame, velocity
// and axis through m_Matrix, as Update does.
void CPhysParticleEmitter::SpawnParticle(TPhysParticle* p) {
    GxFrame* frame = GpAtomicGetFrame(p->atomic);
    GxFrame* baseFrame = GpAtomicGetFrame(m_BaseAtomic);
    GxMatrix* m = GxFrameGetMatrix(frame);
    // Starting again from the base matrix discards the position and rotation left by an earlier
    // run.
    if (baseFrame)
        *m = *GxFrameGetLTM(baseFrame);
    else
        GxMatrixSetIdentity(m);
    p->velocity = {0.0f, 0.0f, RandomSpread(m_Def.speed, m_Def.speedbias)};
    p->gravity = RandomSpread(m_Def.gravity, m_Def.gravitybias);
    p->reflections = RandomSpread(m_Def.numreflections, m_Def.numreflectionsbias);
    // A cone about z: tilted about x by up to half the spread, turned about z.
    GxMatrix cone;
    const GxV3d xAxis = {1, 0, 0}, yAxis = {0, 1, 0}, zAxis = {0, 0, 1};
    // The first turn must replace, since cone is uninitialised. A drawn tilt of 15 degrees turns a
    // speed of 10 into about 9.7 forward and 2.6 sideways.
    GxMatrixTurn(&cone, &xAxis, RandomSpread(m_Def.spreaddegree * 0.5f, m_Def.spreaddegreebias), gxCOMBINEREPLACE);
    GxMatrixTurn(&cone, &zAxis, RandomUnit() * 360.0f, gxCOMBINEOUTER);
    GxV3d v = p->velocity;
    GxV3dMapVector(&p->velocity, &v, &cone);
    p->axis = {0.0f, 0.0f, 0.0f};
    p->rotationSpeed = 0.0f;
    if (m_RandomOrientation) {
        GxV3d axis = {RandomSpread(m_Def.rotationspeed[0], m_Def.rotationspeedbias[0]),
                      RandomSpread(m_Def.rotationspeed[1], m_Def.rotationspeedbias[1]),
                      RandomSpread(m_Def.rotationspeed[2], m_Def.rotationspeedbias[2])};
        // The length of the drawn vector is the spin in degrees per second, taken before Unit
        // discards it: (90, 0, 120) gives 150.
        p->rotationSpeed = std::sqrt(GxV3dDot(axis, axis));
        axis = fxmath::Unit(axis);
        GxMatrix q;
        GxMatrixTurn(&q, &xAxis, RandomUnit() * 360.0f, gxCOMBINEREPLACE);
        GxMatrixTurn(&q, &yAxis, RandomUnit() * 360.0f, gxCOMBINEOUTER);
        // Copied because the turn rewrites q while it reads the axis.
        const GxV3d own = q.at;
        GxMatrixTurn(&q, &own, RandomUnit() * 360.0f, gxCOMBINEOUTER);
        GxFrameApplyMatrix(frame, &q, gxCOMBINEOUTER);
        // The axis gets the same rotation as the frame, so it keeps its place relative to the
        // model.
        GxV3dMapVector(&p->axis, &axis, &q);
    }
}

// Turns the at row to d and keeps the other rows close to their old directions, so the model does
// not roll abruptly between frames. A zero d changes nothing.
void OrientAlongDirection(GxMatrix* m, const GxV3d& d) {
    if (GxV3dDot(d, d) == 0.0f) return;
    const GxV3d at = fxmath::Unit(d);
    GxV3d up = GxV3dCross(at, m->right);
    // Here d lies along the old right row, so the old up row serves as the reference instead.
    if (GxV3dDot(up, up) == 0.0f) {
        m->right = fxmath::Unit(GxV3dCross(m->up, at));
        m->up = fxmath::Unit(GxV3dCross(at, m->right));
    } else {
        m->up = fxmath::Unit(up);
        m->right = fxmath::Unit(GxV3dCross(m->up, at));
    }
    m->at = at;
    GxMatrixMarkChanged(m);
}

void CPhysParticleEmitter::Update() {
    if (!m_Active) return;
    // The world's frame and the entity's frame both advance an emitter: only
    // the first call of an engine frame steps it.
    if (m_LastStepFrame == g_FrameCount) return;
    m_LastStepFrame = g_FrameCount;
    const float t = g_TotalTime, dt = g_FrameTime;
    for (TPhysParticle& p : m_Particles) {
        if (!p.atomic) continue;
        GxFrame* frame = GpAtomicGetFrame(p.atomic);
        // Expiry comes before the spawn test, which also demands t < deathTime, so an expired
        // particle stays dead until Start draws new times.
        if (p.alive && t > p.deathTime) {
            p.alive = 0;
            p.atomic->head.object.flags = 0;
        }
        if (!p.alive && p.spawnTime < t && t < p.deathTime) {
            p.alive = 1;
            // An owner may have moved since Start, so the matrix is rebuilt for each spawn.
            if (m_Owner) SetupEmitterMatrix(m_StartPos, m_StartDir);
            SpawnParticle(&p);
            p.atomic->head.object.flags = gpATOMICRENDER;
            GxFrameApplyMatrix(frame, &m_Matrix, gxCOMBINEOUTER);
            GxV3d v = p.velocity, a = p.axis;
            GxV3dMapVector(&p.velocity, &v, &m_Matrix);
            GxV3dMapVector(&p.axis, &a, &m_Matrix);
        }
        // A particle spawned above already moves in this frame. A stuck one is left in place and
        // stays drawn until its death time.
        if (!p.alive || p.stuck) continue;
        GxMatrix* m = GxFrameGetMatrix(frame);
        p.velocity.y -= dt * p.gravity;
        const GxV3d position = m->pos;
        GxV3d target = GxV3dAdd(position, GxV3dScale(p.velocity, dt));
        TTraceResult hit = {};
        const float from[3] = {position.x, position.y, position.z}, to[3] = {target.x, target.y, target.z};
        if (g_pColDetShot && g_pColDetShot->World() &&
            g_pColDetShot->Trace(from, to, TF_STATIC_WORLD | TF_GROUP_1, &hit)) {
            const GxV3d h = {hit.hitPoint[0], hit.hitPoint[1], hit.hitPoint[2]};
            const GxV3d n = {hit.normal[0], hit.normal[1], hit.normal[2]};
            p.reflections -= 1.0f;
            // With 2 reflections the first two hits bounce and the third brings the count to -1.
            // It then rests if the surface is within about 26 degrees of level; otherwise the
            // count becomes 0.5, so each later hit tests for a floor again.
            if (p.reflections < 0.0f) {
                if (n.y > 0.9f) {
                    p.stuck = 1;
                    m->pos = h;
                    Dirty(frame);
                    continue;
                }
                p.reflections = 0.5f;
            }
            const float k = 1.0f + m_Bounciness;
            // Mirrors the overshoot and the velocity about the hit plane, damped along the normal
            // only. With bounciness 0.5, k is 1.5: on a floor at y = 0 a target at -0.2 becomes
            // 0.1, and a fall of -4 becomes +2.
            target = GxV3dSub(target, GxV3dScale(n, k * GxV3dDot(GxV3dSub(target, h), n)));
            p.velocity = GxV3dSub(p.velocity, GxV3dScale(n, k * GxV3dDot(p.velocity, n)));
        }
        m->pos = target;
        if (m_RandomOrientation)
            GxMatrixTurn(m, &p.axis, dt * p.rotationSpeed, gxCOMBINEINNER);
        else
            OrientAlongDirection(m, p.velocity);
        Dirty(frame);
    }
    // Tested after the loop, so particles that expire in this last step are still hidden.
    if (t > m_EndTime) m_Active = 0;
}

void CPhysParticleEmitter::Destroy() {
    if (m_Clump) {
        DestroyClumpAndContents(m_Clump, GpClumpWorld(m_Clump));
        m_Clump = nullptr;
        m_BaseAtomic = nullptr;
    }
    // Init took the particles out of the clump, so releasing the clump does not cover them and
    // they are freed one by one.
    for (TPhysParticle& p : m_Particles) DestroyLooseAtomic(p.atomic);
    m_Particles.clear();
    m_Active = 0;
    if (m_Registered) {
        if (g_pWorld) g_pWorld->RegisterFX(this, 1);
        m_Registered = 0;
    }
}
