// Effect visuals: tracers, muzzle flashes and shell cases.
#include "core/sys/effects/fxvisual.h"

#include <algorithm>
#include <cmath>

#include "core/sys/effects/fxmath.h"

#include "core/sys/camera/camera.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/gxutil.h"
#include "core/sys/readfailure.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "core/sys/render/render.h"
#include "graphics/gpclump.h"
#include "graphics/gpprtstd.h"
#include "graphics/gpptank.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"
#include "graphics/gxstream.h"
#include "core/host.h"

// Shows the short-lived visuals of effects: particle systems, tracers, muzzle flashes and ejected
// shell cases. Each class goes through the same cycle: Init, Load from a TFXVisualDef, placement
// by position, direction or hook, Show, an Update per frame that advances by g_FrameTime or
// rebuilds the matrices, and Unload. Particle atomics are also entered in g_pWorld's
// m_ParticleAtomics and must leave that list before they are destroyed. Tracers and flashes are
// turned towards g_pCamera on each Update, while shells move on their own and bounce off what
// g_pColDetShot reports.
int32_t g_MaxBrassCount = 100;
// Each emitter read by ReadPsData takes the next value as its seed, so two copies of one effect do
// not start from the same seed.
int32_t g_EmitterSeed = 814;

namespace {

// v - k (v . n) n
GxV3d Reflect(GxV3d v, GxV3d n, float k) { return GxV3dSub(v, GxV3dScale(n, k * GxV3dDot(v, n))); }

void CameraForward(GxV3d* f) {
    // Without a camera the view is taken to run along +Z.
    float fwd[3] = {0.0f, 0.0f, 1.0f};
    if (g_pCamera) g_pCamera->GetFrameVectors(nullptr, fwd, nullptr, nullptr);
    *f = fxmath::V(fwd);
}

GpWorld* RenderWorld() { return g_pWorld ? g_pWorld->m_World : nullptr; }

// Must follow any direct write to a frame's matrix: the matrix is marked as changed and the frame
// as needing an update.
void Changed(GxFrame* frame) {
    GxMatrixMarkChanged(GxFrameGetMatrix(frame));
    GxFrameMarkDirty(frame);
}

// Opens a file and loads a 3D object from it. 1 loaded, 0 failed (reported with the given texts, the file's
// name and why).
int32_t LoadObject(C3dObject* object, const char* fileName, const char* openText, const char* loadText) {
    CReadFileScope scope(fileName);
    GxStream* stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, fileName);
    scope.SetStream(stream);
    if (!stream) {
        ReportReadFailure(openText);
        return 0;
    }
    // C3dObject::Load returns 0 for success, the reverse of this function's own result.
    int32_t ok = object->Load(stream) == 0;
    if (!ok) ReportReadFailure(loadText);
    // The stream is closed after a failed load too, and a failed close turns a successful load
    // into a failure.
    if (!GxStreamClose(stream, nullptr)) {
        KS_ERROR("GxStreamClose(Stream,NULL)");
        ok = 0;
    }
    return ok;
}

bool Named(const char* name) { return name && *name; }

// The walk goes on over the remaining atomics, so the first is kept by testing for null. The
// caller must set the pointer to null beforehand.
GpAtomic* FirstAtomic(GpAtomic* atomic, void* out) {
    GpAtomic** first = static_cast<GpAtomic**>(out);
    if (!*first) *first = atomic;
    return atomic;
}

}  // namespace

// Builds the three axes and leaves the position as it is. The direction is copied without
// normalising, so its length becomes that of the at axis.
void MatrixFromDirection(const float d[3], GxMatrix* m) {
    GxV3d at = fxmath::V(d);
    GxV3d right = GxV3dCross(at, {0.0f, 1.0f, 0.0f});
    // A vertical direction gives no cross product with Y, so Z takes over. For (0, 1, 0) right
    // becomes (1, 0, 0) and up (0, 0, 1).
    if (GxV3dDot(right, right) == 0.0f) right = GxV3dCross(at, {0.0f, 0.0f, 1.0f});
    right = fxmath::Unit(right);
    m->at = at;
    m->right = right;
    m->up = fxmath::Unit(GxV3dCross(right, at));
    GxMatrixMarkChanged(m);
}

// Works up the chain of parent hooks and combines each with its parent, so the result is relative
// to the object that carries the outermost hook. A null hook gives the identity. The chain must
// end in a null parent, or the recursion would not stop.
void HookMatrix(const THook* hook, GxMatrix* m) {
    GxMatrixSetIdentity(m);
    if (!hook) return;
    // The nine rotation floats are three axes in the order right, up, at.
    m->right = fxmath::V(&hook->rotation[0]);
    m->up = fxmath::V(&hook->rotation[3]);
    m->at = fxmath::V(&hook->rotation[6]);
    m->pos = fxmath::V(hook->position);
    GxMatrixMarkChanged(m);
    if (hook->parent) {
        // The product goes to a separate matrix because m is still one of its inputs.
        GxMatrix parent, product;
        HookMatrix(hook->parent, &parent);
        GxMatrixProduct(&product, m, &parent);
        *m = product;
    }
}

// ---- particle set-up ----

GpAtomic* CB_AtomicSetRenderPartSys(GpAtomic* atomic, void* data) {
    // An atomic without emitters is returned unchanged, not null, so the walk over the clump
    // continues.
    if (!atomic || !GpPrtStdAtomicHasEmitters(atomic) || !g_pWorld) return atomic;
    const TPsBlendMode fallback = {1, gxBLENDSRCALPHA, gxBLENDONE};
    const TPsBlendMode* mode = data ? static_cast<const TPsBlendMode*>(data) : &fallback;
    std::vector<GpAtomic*>& list = g_pWorld->m_ParticleAtomics;
    // An atomic set up a second time is not listed twice.
    if (std::find(list.begin(), list.end(), atomic) == list.end()) list.push_back(atomic);
    GpPrtStdAtomicAdvance(atomic, 0.0f);
    if (GpPrtStdEmitter* e = GpPrtStdAtomicFirstEmitter(atomic)) {
        auto* tb = static_cast<GpPrtStdEmitterTankBlock*>(GpPrtStdEmitterBlock(e, gpPRTSTDPROPPTANK));
        if (tb) {
            // The blend mode is stored in the emitter's tank block and, if a tank already exists,
            // in its store as well. The change flag marks the store's blending as altered.
            tb->vertexAlpha = mode->vertexAlpha;
            tb->srcBlend = mode->src;
            tb->dstBlend = mode->dst;
            if (GpPTankStore* store = tb->tank ? GpPTankAtomicStore(tb->tank) : nullptr) {
                store->desc.vertexAlpha = mode->vertexAlpha;
                store->desc.srcBlend = mode->src;
                store->desc.dstBlend = mode->dst;
                store->changeFlags |= gpPTANKIFLAGALPHABLENDING;
            }
        }
    }
    int list_ = kListPSAddAlpha;
    TAtomicRenderFn cb = RenderCB_PS_Add_Alpha;
    // The order of the tests matters. A destination of zero means multiply whatever the source is;
    // a destination of one means plain add only if the source is one too, and otherwise the
    // add-alpha default stands.
    if (mode->dst == gxBLENDZERO) {
        list_ = kListPSMul, cb = RenderCB_PS_Mul;
    } else if (mode->dst == gxBLENDONE && mode->src == gxBLENDONE) {
        list_ = kListPSAdd, cb = RenderCB_PS_Add;
    } else if (mode->dst == gxBLENDINVSRCALPHA) {
        list_ = kListPSAlpha, cb = RenderCB_PS_Alpha;
    } else if (mode->dst != gxBLENDONE) {
        // A destination that matches none of the cases is reported, and the atomic is still drawn
        // as add-alpha.
        KS_ERROR("!\"wrong blend mode for particles\"");
        ReportMessage("wrong blend mode for particles");
    }
    g_SavedRenderCB[list_] = atomic->render;
    atomic->render = cb;
    return atomic;
}

int32_t SetupClumpPartSys(GpClump* clump, const TPsBlendMode* mode) {
    // A null mode is passed on, and the callback then uses its own add-alpha default. The cast
    // only satisfies the walk's void pointer; the callback does not write through it.
    if (!clump || !GpClumpForAllAtomics(clump, CB_AtomicSetRenderPartSys, const_cast<TPsBlendMode*>(mode))) {
        KS_ERROR("GpClumpForAllAtomics (Clump,CB_AtomicSetRenderPartSys,data)");
        return 0;
    }
    return 1;
}

// Atomics that are not listed are left alone, so Hide and Unload can both run this on the same
// clump.
GpAtomic* RemoveFromPsList(GpAtomic* atomic, void*) {
    if (!g_pWorld) return atomic;
    std::vector<GpAtomic*>& list = g_pWorld->m_ParticleAtomics;
    list.erase(std::remove(list.begin(), list.end(), atomic), list.end());
    return atomic;
}

// ---- particle system ----

namespace {

GpPrtStdEmitter* ReadPsData(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    auto* main = static_cast<GpPrtStdEmitterMain*>(GpPrtStdEmitterBlock(e, gpPRTSTDPROPEMITTERSTD));
    if (!main) return e;
    auto* ps = static_cast<CPartSysFX::TPsData*>(data);
    // The times must be read before intervalVar is zeroed below. With intervalVar 0.5, life 1 and
    // lifeVar 0.2, duration is 0.5 and total 1.7. If there are several emitters, the last one
    // visited determines both.
    ps->duration = main->intervalVar;
    ps->total = main->lifeVar + main->life + main->intervalVar;
    main->seed = static_cast<uint32_t>(g_EmitterSeed++);
    main->intervalVar = 0.0f;
    return e;
}

GpAtomic* GetPsData(GpAtomic* atomic, void* data) {
    if (GpPrtStdAtomicHasEmitters(atomic)) GpPrtStdAtomicVisitEmitters(atomic, ReadPsData, data);
    return atomic;
}

// The first emitter of every particle atomic waits the given gap between emissions.
GpAtomic* StopEmitting(GpAtomic* atomic, void* data) {
    // Only emitters with a standard block are changed; data points to the gap in seconds.
    GpPrtStdEmitter* e = GpPrtStdAtomicHasEmitters(atomic) ? GpPrtStdAtomicFirstEmitter(atomic) : nullptr;
    if (!e) return atomic;
    if (auto* main = static_cast<GpPrtStdEmitterMain*>(GpPrtStdEmitterBlock(e, gpPRTSTDPROPEMITTERSTD)))
        main->interval = *static_cast<const float*>(data);
    return atomic;
}

}  // namespace

CPartSysFX::~CPartSysFX() {
    if (m_Clump) Unload();
}

int32_t CPartSysFX::Init() {
    // The pointer is reset without releasing a clump, so after a Load this may be called only once
    // Unload has run.
    m_Clump = nullptr;
    m_PsData = {0.0f, 0.0f};
    m_Elapsed = 0.0f;
    m_BlendType = 0;
    return 0;
}

int32_t CPartSysFX::Load(const TFXVisualDef* def) {
    // The low 16 bits of the flags choose the blend mode in Show.
    m_BlendType = static_cast<uint16_t>(def ? def->flags & 0xFFFF : 0);
    m_Clump = def && Named(def->FileName) ? LoadClump(def->FileName) : nullptr;
    if (!m_Clump) {
        KS_ERROR("m_Clump=LoadClump(gesi->esi->FileName)");
        return 1;
    }
    // Besides collecting the times, this walk changes the emitters: each gets a new seed and loses
    // its intervalVar. If it fails the clump stays and is released by Unload.
    if (!GpClumpForAllAtomics(m_Clump, GetPsData, &m_PsData)) {
        KS_ERROR("GpClumpForAllAtomics(m_Clump,GetPsData,&m_PsData)");
        return 1;
    }
    return 0;
}

void CPartSysFX::Show() {
    // Restarts the clock that Update compares with the emission time.
    m_Elapsed = 0.0f;
    if (!m_Clump) return;
    // Blend types not listed in the switch keep this mode, source alpha added to the picture.
    TPsBlendMode mode = {1, gxBLENDSRCALPHA, gxBLENDONE};
    switch (m_BlendType) {
        case 1: mode.src = gxBLENDONE, mode.dst = gxBLENDZERO; break;
        case 2: mode.src = gxBLENDSRCALPHA, mode.dst = gxBLENDINVSRCALPHA; break;
        case 4: mode.src = gxBLENDDESTCOLOR, mode.dst = gxBLENDZERO; break;
        case 8: mode.src = gxBLENDONE, mode.dst = gxBLENDONE; break;
        default: break;
    }
    if (!SetupClumpPartSys(m_Clump, &mode)) {
        KS_ERROR("SetupClumpPartSys(m_Clump,&Mode)");
        return;
    }
    GpWorld* world = RenderWorld();
    // A clump that is already in the render world is not added again.
    if (!world || GpClumpWorld(m_Clump) == world) return;
    if (!GpWorldAddClump(world, m_Clump)) KS_ERROR("GpWorldAddClump(*g_pWorld,m_Clump)");
}

int32_t CPartSysFX::Update() {
    m_Elapsed += g_FrameTime;
    // Once the emission time is over, the gap between emissions is set to the effect's whole
    // length. With duration 0.5 and total 1.7, emitters wait 1.7 between emissions from then on,
    // while particles already out live to their end.
    if (m_Clump && m_Elapsed > m_PsData.duration) GpClumpForAllAtomics(m_Clump, StopEmitting, &m_PsData.total);
    return 0;
}

void CPartSysFX::SetPosition(const float* p) {
    GxFrame* frame = m_Clump ? GpClumpGetFrame(m_Clump) : nullptr;
    if (!frame) return;
    GxFrameGetMatrix(frame)->pos = fxmath::V(p);
    Changed(frame);
}

void CPartSysFX::GetPosition(float* p) {
    // Without a clump the caller's array is left as it was, so it should hold usable values
    // beforehand.
    GxFrame* frame = m_Clump ? GpClumpGetFrame(m_Clump) : nullptr;
    if (!frame) return;
    const GxV3d& pos = GxFrameGetMatrix(frame)->pos;
    p[0] = pos.x, p[1] = pos.y, p[2] = pos.z;
}

void CPartSysFX::SetDirection(const float* d) {
    GxFrame* frame = m_Clump ? GpClumpGetFrame(m_Clump) : nullptr;
    if (!frame) return;
    // Only the axes are rewritten, so SetPosition and SetDirection can be called in either order.
    MatrixFromDirection(d, GxFrameGetMatrix(frame));
    Changed(frame);
}

void CPartSysFX::Hide() {
    if (!g_pWorld) {
        KS_ERROR("g_pWorld");
        return;
    }
    if (!m_Clump) return;
    // The clump is asked for its own world, so hiding one that is not shown removes nothing. The
    // clump itself is kept for the next Show.
    if (GpWorld* world = GpClumpWorld(m_Clump)) {
        if (!GpWorldRemoveClump(world, m_Clump)) {
            KS_ERROR("GpWorldRemoveClump(*g_pWorld,m_Clump)");
            return;
        }
    }
    GpClumpForAllAtomics(m_Clump, RemoveFromPsList, nullptr);
}

int32_t CPartSysFX::Unload() {
    if (m_Clump) {
        // Order matters: the clump leaves the render world and its atomics leave the particle list
        // before destruction, because the list holds plain pointers. The world argument is null
        // below since the clump is no longer in one.
        if (GpWorld* world = GpClumpWorld(m_Clump)) GpWorldRemoveClump(world, m_Clump);
        GpClumpForAllAtomics(m_Clump, RemoveFromPsList, nullptr);
        DestroyClumpAndContents(m_Clump, nullptr);
        m_Clump = nullptr;
    }
    return 1;
}

// ---- tracer ----

int32_t CTracerFX::Init() {
    m_Shown = 0;
    return 0;
}

int32_t CTracerFX::Load(const TFXVisualDef* def) {
    const char* name = def ? def->FileName : nullptr;
    if (!LoadObject(&m_Tracer, name ? name : "",
                    "ERROR Stream=GxStreamOpen(gxSTREAMFILENAME,gxSTREAMREAD,gesi->esi->FileName)",
                    "ERROR m_Tracer.Load(Stream)"))
        return 1;
    // The trail must have a clump that accepts the alpha group; without it the load counts as
    // failed and returns 1.
    if (!m_Tracer.m_Clump || !ChunkApplyGroup(m_Tracer.m_Clump, kGroupAlpha)) {
        KS_ERROR("ChunkApplyGroup(m_Tracer.GetClump(),CGT_ALPHA)");
        return 1;
    }
    return 0;
}

int32_t CTracerFX::Unload() {
    m_Tracer.Destroy();
    m_Shown = 0;
    return 1;
}

// Only stores the ends; the model is moved and stretched at the next Update.
void CTracerFX::SetEnds(const float* a, const float* b) {
    for (int i = 0; i < 3; ++i) m_Start[i] = a[i], m_End[i] = b[i];
}
// Moves the start alone. The end stays, so the trail changes its length and direction.
void CTracerFX::SetPosition(const float* p) {
    for (int i = 0; i < 3; ++i) m_Start[i] = p[i];
}
void CTracerFX::GetPosition(float* p) {
    for (int i = 0; i < 3; ++i) p[i] = m_Start[i];
}

void CTracerFX::Show() {
    // The flag makes repeated calls harmless, and Hide does the same for removal.
    if (m_Shown) return;
    m_Tracer.SetInWorld(1);
    m_Shown = 1;
}

void CTracerFX::Hide() {
    if (!m_Shown) return;
    m_Tracer.SetInWorld(0);
    m_Shown = 0;
}

namespace {

// The stretch [*from, *to] (distances from the start along the unit
// direction u, at most length) of a tracer that lies outside the sphere of
// the given radius about the eye: the part before the sphere when the trail
// comes through it, the part after it when the trail starts inside it.
// False when the whole trail lies inside.
bool TracerOutsideEye(GxV3d start, GxV3d u, float length, GxV3d eye, float radius, float* from, float* to) {
    *from = 0.0f;
    *to = length;
    // Solves |w + t u| = radius for t, which gives -b plus or minus sqrt(b * b - c). This holds
    // only for a u of unit length.
    const GxV3d w = GxV3dSub(start, eye);
    const float b = GxV3dDot(w, u), c = GxV3dDot(w, w) - radius * radius;
    const float disc = b * b - c;
    // The line misses the sphere or just touches it, so nothing is cut.
    if (disc <= 0.0f) return true;
    const float enter = -b - std::sqrt(disc), leave = -b + std::sqrt(disc);
    // The sphere lies entirely behind the start or beyond the end.
    if (leave <= 0.0f || enter >= length) return true;
    // With radius 3, a trail of 20 starting 10 in front of the eye and aimed at it has enter 7 and
    // leave 13, so 0 to 7 is kept and the part past the eye dropped. Starting at the eye, enter is
    // -3 and leave 3, so 3 to 20 is kept. At length 2 the trail ends before it leaves the sphere,
    // and nothing remains.
    if (enter > 0.0f)
        *to = enter;
    else if (leave < length)
        *from = leave;
    else
        return false;
    return true;
}

// How near the eye a tracer is drawn: a trail that passes the camera is
// cut where it comes this near. Its quad keeps its width in the world, so
// the stretch by the lens once filled the screen as a band.
const float kTracerEyeClearance = 3.0f;

}  // namespace

int32_t CTracerFX::Update() {
    GxFrame* frame = m_Tracer.m_Clump ? GpClumpGetFrame(m_Tracer.m_Clump) : nullptr;
    if (!frame) return 0;
    GxV3d start = fxmath::V(m_Start);
    GxV3d v = GxV3dSub(fxmath::V(m_End), start);
    float length = std::sqrt(GxV3dDot(v, v));
    // A trail of zero length keeps a zero direction, which avoids the division.
    GxV3d u = length > 0.0f ? GxV3dScale(v, 1.0f / length) : v;
    float eye[3] = {0.0f, 0.0f, 0.0f}, fwd[3] = {0.0f, 0.0f, 1.0f}, camUp[3] = {0.0f, 1.0f, 0.0f};
    if (g_pCamera) g_pCamera->GetFrameVectors(eye, fwd, camUp, nullptr);
    float from = 0.0f, to = length;
    // If the whole trail is too near the eye, from and to meet at its end and the model is scaled
    // to length zero. Without a camera nothing is cut.
    if (g_pCamera && length > 0.0f &&
        !TracerOutsideEye(start, u, length, fxmath::V(eye), kTracerEyeClearance, &from, &to))
        from = to = length;
    // Start and length must both follow the cut, since the matrix takes its position from one and
    // its stretch from the other.
    start = GxV3dAdd(start, GxV3dScale(u, from));
    length = to - from;
    const GxV3d f = fxmath::V(fwd);
    GxMatrix* m = GxFrameGetMatrix(frame);
    m->up = u;
    // Across the trail and the view; a trail along the view line turns
    // its flat side by the camera's up instead of an arbitrary one.
    GxV3d across = GxV3dCross(u, f);
    // The squared length of the cross product of two unit vectors is the squared sine of their
    // angle, so the limit is reached at about 0.001 radians.
    if (GxV3dDot(across, across) < 1e-6f) across = GxV3dCross(u, fxmath::V(camUp));
    m->right = fxmath::Unit(across);
    m->at = fxmath::Unit(GxV3dCross(m->up, m->right));
    // Axes and position are all written anew on each Update, so the stretch applied below does not
    // build up from frame to frame.
    m->pos = start;
    GxMatrixMarkChanged(m);
    // The model's unit length along Y spans from start to end.
    const GxV3d scale = {1.0f, length, 1.0f};
    GxMatrixApplyScale(m, &scale, gxCOMBINEINNER);
    Changed(frame);
    return 0;
}

// ---- muzzle flash ----

int32_t CGunFireFX::Init() {
    m_Shown = 0;
    m_Loaded = 0;
    // Until SetDirection is called, the flash points along the hook's own Z axis.
    m_Direction[0] = 0.0f, m_Direction[1] = 0.0f, m_Direction[2] = 1.0f;
    GxMatrixSetIdentity(&m_Hook);
    m_ParentFrame = nullptr;
    return 0;
}

int32_t CGunFireFX::Load(const TFXVisualDef* def) {
    // Bit 1 stands for m_AFire, read from FileName2, and bit 2 for m_BFire, read from FileName.
    // Either may be missing, and the result is 0 even if neither loads; the other methods test the
    // bits before touching a clump.
    m_Loaded = 0;
    if (!def) return 0;
    if (Named(def->FileName2) &&
        LoadObject(&m_AFire, def->FileName2,
                   "ERROR Stream=GxStreamOpen(gxSTREAMFILENAME,gxSTREAMREAD,gesi->esi->FileName2)",
                   "ERROR m_AFire.Load(Stream)") &&
        m_AFire.m_Clump)
        m_Loaded |= 1;
    if (Named(def->FileName) &&
        LoadObject(&m_BFire, def->FileName,
                   "ERROR Stream=GxStreamOpen(gxSTREAMFILENAME,gxSTREAMREAD,gesi->esi->FileName)",
                   "ERROR m_BFire.Load(Stream)") &&
        m_BFire.m_Clump)
        m_Loaded |= 2;
    return 0;
}

int32_t CGunFireFX::Unload() {
    m_AFire.Destroy();
    m_BFire.Destroy();
    m_Loaded = 0;
    m_Shown = 0;
    return 0;
}

void CGunFireFX::Attach(I3dObject* parent, const THook* hook) {
    // Only the frame pointer is kept, so the parent's frame must outlive this attachment. Without
    // a parent the hook's matrix is used as a world matrix.
    m_ParentFrame = parent ? parent->Frame() : nullptr;
    HookMatrix(hook, &m_Hook);
}

// Overwrites the hook's position. While a parent frame is attached, the value is therefore
// relative to that frame, not to the world.
void CGunFireFX::SetPosition(const float* p) { m_Hook.pos = fxmath::V(p); }
void CGunFireFX::GetPosition(float* p) { p[0] = m_Hook.pos.x, p[1] = m_Hook.pos.y, p[2] = m_Hook.pos.z; }
void CGunFireFX::SetDirection(const float* d) {
    for (int i = 0; i < 3; ++i) m_Direction[i] = d[i];
}

void CGunFireFX::Show() {
    if (m_Shown) return;
    if (m_Loaded & 1) m_AFire.SetInWorld(1);
    if (m_Loaded & 2) {
        m_BFire.SetInWorld(1);
        // A flat flash gets a new turn each time; a particle flash keeps its own.
        if ((m_BFire.m_ClumpGroupType & 0xF0) != kGroupParticle) {
            if (GxFrame* frame = GpClumpGetFrame(m_BFire.m_Clump)) {
                const GxV3d z = {0.0f, 0.0f, 1.0f};
                // The turn is about the flash's own Z axis. Update derives the new axes from the
                // current right axis, so the turn chosen here lasts while the flash is shown.
                GxFrameTurn(frame, &z, RandomUnit() * 360.0f, gxCOMBINEINNER);
            }
        }
    }
    m_Shown = 1;
}

void CGunFireFX::Hide() {
    // Runs without testing m_Shown, so it can be called at any time.
    m_AFire.SetInWorld(0);
    m_BFire.SetInWorld(0);
    m_Shown = 0;
}

int32_t CGunFireFX::Update() {
    GxMatrix m = m_Hook;
    // Worked out afresh on each Update, so the flash follows the weapon's movement while it is
    // visible.
    if (m_ParentFrame) GxMatrixProduct(&m, &m_Hook, GxFrameGetLTM(m_ParentFrame));
    GxV3d dir = fxmath::V(m_Direction), w;
    // The direction is given in the hook's space and becomes a world direction here.
    GxV3dMapVector(&w, &dir, &m);
    GxV3d p = m.pos, f;
    CameraForward(&f);
    if (m_Loaded & 1) {
        if (GxFrame* frame = GpClumpGetFrame(m_AFire.m_Clump)) {
            GxMatrix* a = GxFrameGetMatrix(frame);
            // The first flash is a streak: its up axis follows the firing direction and its flat
            // side is turned to the view, like a tracer.
            a->up = w;
            a->right = fxmath::Unit(GxV3dCross(w, f));
            a->at = fxmath::Unit(GxV3dCross(a->up, a->right));
            a->pos = p;
            Changed(frame);
        }
        m_AFire.Update(g_FrameTime);
    }
    if (m_Loaded & 2) {
        if (GxFrame* frame = GpClumpGetFrame(m_BFire.m_Clump)) {
            GxMatrix* b = GxFrameGetMatrix(frame);
            // The second flash faces the camera. Up is made from the previous right axis, and
            // right is then made from up, which amounts to laying the old right axis into the
            // plane across the view. The random turn given by Show survives that way.
            b->at = GxV3dScale(f, -1.0f);
            b->up = fxmath::Unit(GxV3dCross(b->right, b->at));
            b->right = fxmath::Unit(GxV3dCross(b->at, b->up));
            b->pos = p;
            Changed(frame);
        }
        m_BFire.Update(g_FrameTime);
    }
    return 0;
}

// ---- shell cases ----

CBrassFX::~CBrassFX() {
    // Shells can exist apart from the clump, so either one calls for Unload.
    if (m_Clump || !m_Shells.empty()) Unload();
}

int32_t CBrassFX::Init() {
    m_Clump = nullptr;
    m_BaseAtomic = nullptr;
    // Default values apply until InitParams is called with others; a null there reports an error
    // and changes nothing.
    InitParams(&kDefaultBrassParams);
    m_Capacity = 0;
    m_Cursor = 0;
    m_Owner = nullptr;
    return 0;
}

int32_t CBrassFX::InitParams(const TBrassParams* params) {
    if (!params) {
        KS_ERROR("brass: no shell parameters were given");
        return 1;
    }
    m_Speed = params->speed;
    m_SpinSpeed = params->spinSpeed;
    m_Randomness = params->randomness;
    return 0;
}

int32_t CBrassFX::Load(const TFXVisualDef* def) {
    SetCapacity(g_MaxBrassCount);
    m_Clump = def && Named(def->FileName) ? LoadClump(def->FileName) : nullptr;
    if (!m_Clump) {
        KS_ERROR("m_Clump=LoadClump(gesi->esi->FileName)");
        return 1;
    }
    // The clump serves as template and launch point. Only copies of its first atomic are put into
    // the render world, one per shell.
    m_BaseAtomic = nullptr;
    GpClumpForAllAtomics(m_Clump, FirstAtomic, &m_BaseAtomic);
    if (!m_BaseAtomic) {
        KS_ERROR("GpClumpForAllAtomics(m_Clump,GetFirstAtomic,&m_BaseAtomic)");
        return 1;
    }
    return 0;
}

void CBrassFX::Attach(I3dObject* parent, const THook* hook) {
    // The owner is a physical entity (items, weapons, characters) or none.
    void* owner = parent ? parent->owner : nullptr;
    // Any other kind of owner is recorded as none. This happens before the early return below, so
    // the owner is updated even when there is no model.
    m_Owner = ColEntityTypeId(owner) >= kBrassOwnerTypeMin ? owner : nullptr;
    if (!m_Clump || !parent) return;
    GxFrame* frame = GpClumpGetFrame(m_Clump);
    GxFrame* parentFrame = parent->Frame();
    if (!frame || !parentFrame) return;
    // A clump attached earlier leaves its old parent first, so Attach can be called again to move
    // it to another weapon.
    if (GxFrameGetParent(frame)) GxFrameDetach(frame);
    GxFrameAddChild(parentFrame, frame);
    // The hook matrix replaces the clump's local one, so Show can read the place of ejection from
    // the frame's world matrix.
    HookMatrix(hook, GxFrameGetMatrix(frame));
    GxFrameMarkDirty(frame);
}

void CBrassFX::Show() {
    if (!m_Clump || !m_BaseAtomic) return;
    GxFrame* frame = GpClumpGetFrame(m_Clump);
    if (!frame) return;
    // Copied by value, as the shell keeps this matrix as its own starting place.
    const GxMatrix w = *GxFrameGetLTM(frame);
    float r[4];
    // Four separate deviations centred on zero: two tilt the direction, one changes the speed and
    // one the spin. With m_Randomness 0.2 and a draw of 1 the value is 0.1, so a speed of 3
    // becomes 3.3.
    for (float& value : r) value = (RandomUnit() - 0.5f) * m_Randomness;
    GxV3d direction = GxV3dAdd(GxV3dAdd(w.at, GxV3dScale(w.up, r[0])), GxV3dScale(w.right, r[1]));
    GxV3d velocity = GxV3dScale(direction, (1.0f + r[2]) * m_Speed);
    const GxV3d axis = GxFrameGetMatrix(frame)->up;
    const float v[3] = {velocity.x, velocity.y, velocity.z}, a[3] = {axis.x, axis.y, axis.z};
    AddShell(&w, v, a, (1.0f + r[3]) * m_SpinSpeed);
}

void CBrassFX::SetCapacity(int32_t capacity) {
    // An empty pool would have no slot to fill: one shell at least.
    if (capacity < 1) capacity = 1;
    if (static_cast<int32_t>(m_Shells.size()) > capacity) {
        // The atomics are destroyed before resize drops the slots that point to them.
        for (size_t i = static_cast<size_t>(capacity); i < m_Shells.size(); ++i) DestroyShell(&m_Shells[i]);
        m_Shells.resize(static_cast<size_t>(capacity));
        // The cursor may have pointed into the part cut off. When the capacity grows it stays
        // where it is, and AddShell adds the new slots one by one.
        m_Cursor = 0;
    }
    m_Capacity = capacity;
    if (m_Cursor >= m_Capacity) m_Cursor = 0;
}

void CBrassFX::AddShell(const GxMatrix* w, const float velocity[3], const float axis[3], float spin) {
    if (!m_BaseAtomic) return;
    // Without a Load the capacity is still 0; this call raises it to 1, so there is a slot to
    // index below.
    if (m_Capacity < 1) SetCapacity(m_Capacity);
    // A new slot is added at the end, while the cursor chooses the slot to fill. In the first
    // round these are the same; later the shell under the cursor is reused, with its atomic, for
    // the new one.
    if (static_cast<int32_t>(m_Shells.size()) < m_Capacity) m_Shells.push_back(TShell{});
    TShell& shell = m_Shells[static_cast<size_t>(m_Cursor)];
    if (!shell.atomic) {
        GpAtomic* atomic = GpAtomicDuplicate(m_BaseAtomic);
        GxFrame* frame = atomic ? GxFrameCreate() : nullptr;
        if (!frame) {
            // The copy is given back and the cursor does not advance, so the next shell tries this
            // slot again.
            if (atomic) GpAtomicDispose(atomic);
            KS_ERROR("brass: a shell's copy of the model could not be made");
            return;
        }
        if (GxFrame* baseFrame = GpAtomicGetFrame(m_BaseAtomic))
            *GxFrameGetMatrix(frame) = *GxFrameGetMatrix(baseFrame);
        GpAtomicAttachFrame(atomic, frame);
        if (GpWorld* world = RenderWorld()) GpAtomicBindWorld(world, atomic);
        // Shells are drawn only; other flags copied from the model are cleared.
        atomic->head.object.flags = gpATOMICRENDER;
        shell.atomic = atomic;
    }
    for (int i = 0; i < 3; ++i) {
        // The launch velocity and the falling speed are kept apart, because StepShell adds gravity
        // only to the second and reflects each by its own random amount.
        shell.launch[i] = velocity[i];
        shell.fall[i] = 0.0f;
        shell.axis[i] = axis[i];
    }
    shell.spin = spin;
    // A reused slot may hold a shell that had come to rest; without this it would never move
    // again.
    shell.settled = 0;
    GxFrame* frame = GpAtomicGetFrame(shell.atomic);
    *GxFrameGetMatrix(frame) = *w;
    Changed(frame);
    if (++m_Cursor >= m_Capacity) m_Cursor = 0;
}

void CBrassFX::StepShell(TShell* shell, float dt) {
    // Empty slots and shells at rest cost no trace.
    if (!shell->atomic || shell->settled) return;
    GxFrame* frame = GpAtomicGetFrame(shell->atomic);
    if (!frame) return;
    GxMatrix* m = GxFrameGetMatrix(frame);
    GxV3d launch = fxmath::V(shell->launch), fall = fxmath::V(shell->fall);
    // Gravity is 10 units per second squared. It is added before the move, so a step of 0.1 s from
    // rest gives a speed of -1 and a drop of 0.1.
    fall.y -= 10.0f * dt;
    const GxV3d position = m->pos;
    GxV3d target = GxV3dAdd(position, GxV3dScale(GxV3dAdd(launch, fall), dt));
    int32_t settledNow = 0;
    TTraceResult hit = {};
    const float from[3] = {position.x, position.y, position.z}, to[3] = {target.x, target.y, target.z};
    if (g_pColDetShot && g_pColDetShot->World() &&
        g_pColDetShot->Trace(from, to, TF_STATIC_WORLD | TF_GROUP_1 | TF_ANY_HIT, &hit)) {
        // The first trace accepts any hit and only decides whether there is something in the way.
        // Its result is wiped, and the second trace supplies the point and normal used for the
        // bounce.
        hit = TTraceResult{};
        if (g_pColDetShot->Trace(from, to, TF_STATIC_WORLD | TF_GROUP_1, &hit)) {
            const GxV3d h = fxmath::V(hit.hitPoint), n = fxmath::V(hit.normal);
            // The target is mirrored back out of the surface, the velocities reflected, each by its own amount.
            target = GxV3dSub(target, GxV3dScale(n, (1.0f + RandomUnit() * 0.5f) * GxV3dDot(GxV3dSub(target, h), n)));
            // A factor of 1 removes the part of the velocity that goes into the surface; 1.5 sends
            // half of it back. Falling at -2 onto level ground, that gives -2 + 3 = 1 upwards.
            launch = Reflect(launch, n, 1.0f + RandomUnit() * 0.5f);
            fall = Reflect(fall, n, 1.0f + RandomUnit() * 0.5f);
            // Each bounce takes up to 30 percent off both velocities and the spin, so that a shell
            // comes to rest after some bounces.
            launch = GxV3dScale(launch, 1.0f - RandomUnit() * 0.3f);
            fall = GxV3dScale(fall, 1.0f - RandomUnit() * 0.3f);
            shell->spin *= 1.0f - RandomUnit() * 0.3f;
            // The shell lies down in the surface plane.
            GxV3d a = GxV3dSub(m->at, GxV3dScale(n, GxV3dDot(m->at, n)));
            // If the at axis runs along the normal, nothing is left in the plane to align to, and
            // the shell keeps its attitude.
            if (GxV3dDot(a, a) > 0.0f) {
                a = fxmath::Unit(a);
                GxV3d right = fxmath::Unit(GxV3dCross(m->up, a));
                m->right = right;
                m->up = fxmath::Unit(GxV3dCross(a, right));
                m->at = a;
            }
            // A shell rests only on ground within about 26 degrees of level, and only when both
            // speeds are under 0.01, since squares are compared with 0.0001. On steeper surfaces
            // it keeps moving.
            if (n.y > 0.9f && GxV3dDot(launch, launch) < 0.0001f && GxV3dDot(fall, fall) < 0.0001f) {
                shell->spin = 0.0f;
                shell->settled = 1;
                settledNow = 1;
            }
        }
    }
    if (shell->spin != 0.0f) {
        const GxV3d axis = fxmath::V(shell->axis);
        GxMatrixTurn(m, &axis, dt * shell->spin, gxCOMBINEINNER);
    }
    // Lifts the resting shell slightly off the surface. It happens once, because a settled shell
    // returns early from later steps.
    if (settledNow) target.y += 0.01f;
    m->pos = target;
    for (int i = 0; i < 3; ++i) {
        shell->launch[i] = (&launch.x)[i];
        shell->fall[i] = (&fall.x)[i];
    }
    Changed(frame);
}

int32_t CBrassFX::Update() {
    // The limit is read again on each update, so a lower g_MaxBrassCount takes effect at once:
    // going from 100 to 20 destroys the shells in slots 20 to 99.
    SetCapacity(g_MaxBrassCount);
    for (TShell& shell : m_Shells) StepShell(&shell, g_FrameTime);
    return 0;
}

void CBrassFX::DestroyShell(TShell* shell) {
    GpAtomic* atomic = shell->atomic;
    if (!atomic) return;
    DestroyLooseAtomic(atomic);
    // The slot stays usable: with a null atomic, AddShell makes a new copy and StepShell passes it
    // over.
    shell->atomic = nullptr;
}

int32_t CBrassFX::Unload() {
    for (TShell& shell : m_Shells) DestroyShell(&shell);
    m_Shells.clear();
    m_Shells.shrink_to_fit();
    m_Cursor = 0;
    if (m_Clump) {
        GxFrame* frame = GpClumpGetFrame(m_Clump);
        // The clump hangs on the weapon's frame after Attach and must be taken off before it is
        // destroyed.
        if (frame && GxFrameGetParent(frame)) GxFrameDetach(frame);
        DestroyClumpAndContents(m_Clump, GpClumpWorld(m_Clump));
        m_Clump = nullptr;
    }
    // This atomic belonged to the clump just destroyed. With the pointer null, Show and AddShell
    // do nothing until the next Load.
    m_BaseAtomic = nullptr;
    return 0;
}
