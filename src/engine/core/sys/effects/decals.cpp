// Decal pools, blood sprays and blood droppers.
#include "core/sys/effects/decals.h"

#include <cmath>
#include <cstring>

#include "core/sys/collision/coldet.h"
#include "core/sys/gxutil.h"
#include "core/sys/materials/materials.h"
#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"
#include "graphics/gxmath.h"
#include "graphics/gxstream.h"
#include "graphics/gxv3dops.h"
#include "core/host.h"
#include "core/util/mathconst.h"

namespace {

// Lays, ages and removes flat decal models on surfaces, and produces the blood that asks for them.
// CDecalPool is a ring: Add loads a model, turns it onto the surface and puts it in the slot under
// the cursor, destroying what was there, while Update fades the slots that will be overwritten
// next. CFXBloodSpray and CFXBloodDropper trace random lines through g_pColDetShot and, where the
// material hit accepts decals, hand the hit to g_pWorld->AddDecal. The pool must be given its size
// with Init before Add has any effect, and a dropper needs Create and a positive rate before
// Update drips.
GxV3d DV(const float p[3]) { return {p[0], p[1], p[2]}; }

// Atomic walks of the pool.
GpAtomic* RenderOnlyAtomic(GpAtomic* atomic, void*) {
    // Assigned, not OR-ed, so any other flag the loaded atomic carried is cleared.
    atomic->head.object.flags = gpATOMICRENDER;
    return atomic;
}
// Puts an identity frame between the atomic and its old frame. Fade can then replace that frame's
// matrix with a scale and leave the model's own placement untouched.
GpAtomic* AddScaleFrame(GpAtomic* atomic, void*) {
    GxFrame* old = GpAtomicGetFrame(atomic);
    GxFrame* frame = GxFrameCreate();
    if (!old || !frame) return atomic;
    GxFrameSetIdentity(frame);
    GxFrameAddChild(old, frame);
    GpAtomicAttachFrame(atomic, frame);
    return atomic;
}
// data points to one alpha byte, which is written to every material of the geometry; empty
// material slots are skipped.
GpAtomic* SetMaterialAlpha(GpAtomic* atomic, void* data) {
    const uint8_t alpha = *static_cast<uint8_t*>(data);
    GpGeom* geometry = atomic->geometry;
    if (!geometry) return atomic;
    for (int32_t i = 0; i < geometry->materials.count; ++i)
        if (GpMtl* m = geometry->materials.entries[i]) m->colour.alpha = alpha;
    return atomic;
}
GpAtomic* ScaleAtomicFrame(GpAtomic* atomic, void* data) {
    const float s = *static_cast<float*>(data);
    GxFrame* frame = GpAtomicGetFrame(atomic);
    if (!frame) return atomic;
    // Only the two axes in the decal's plane are scaled. gxCOMBINEREPLACE keeps repeated fades
    // from multiplying up, as each call sets the size anew.
    const GxV3d scale{s, s, 1.0f};
    GxFrameApplyScale(frame, &scale, gxCOMBINEREPLACE);
    return atomic;
}
// Frames the pool made for scaled decals go with their clump.
GpAtomic* DestroyScaleFrame(GpAtomic* atomic, void* data) {
    // data is the clump's own frame. Only a different frame hanging directly below it is
    // destroyed.
    GxFrame* root = static_cast<GxFrame*>(data);
    GxFrame* frame = GpAtomicGetFrame(atomic);
    if (frame && frame != root && GxFrameGetParent(frame) == root) {
        // The atomic moves to the root first, so it never refers to a destroyed frame.
        GpAtomicAttachFrame(atomic, root);
        DestroyFrame(frame);
    }
    return atomic;
}

// The game material of a hit accepts decals.
bool AcceptsDecals(uint32_t materialId) {
    // An unknown material, a missing property and a value of 0 all refuse the decal.
    CMaterial* material = g_Materials.FindById(static_cast<int32_t>(materialId));
    if (!material) return false;
    CProp* prop = material->FindProp("RecieveDecals");
    return prop && prop->GetInt() != 0;
}

// Null becomes an empty name, and a name longer than kDecalNameMax is cut to that length.
std::string BoundedName(const char* name) {
    std::string s = name ? name : "";
    if (s.size() > kDecalNameMax) s.resize(kDecalNameMax);
    return s;
}

}  // namespace

// An empty entry is left alone, so calling this twice on one entry does no harm. The clump's frame
// leaves its parent before anything is destroyed, so the object it was stuck to keeps no link to
// it.
void DestroyWorldClump(CDecalPool::TEntry* entry) {
    if (!entry || !entry->clump) return;
    GpClump* clump = entry->clump;
    GxFrame* frame = GpClumpGetFrame(clump);
    if (frame && GxFrameGetParent(frame)) GxFrameDetach(frame);
    GpClumpForAllAtomics(clump, DestroyScaleFrame, frame);
    DestroyClumpAndContents(clump, GpClumpWorld(clump));
    entry->clump = nullptr;
    entry->scale = 0.0f;
}

// ---- decal pool ----

void CDecalPool::Init(int32_t size, int32_t fadeCount) {
    // The entries hold raw clump pointers, so the models must be destroyed before assign
    // overwrites them. A size of zero or less gives an empty ring, on which Add and Fade return at
    // once.
    Clear();
    m_Entries.assign(static_cast<size_t>(size > 0 ? size : 0), TEntry{nullptr, 0.0f});
    m_Cursor = 0;
    m_FadeCount = fadeCount;
}

// Empties the slots but keeps their number and the cursor, so the pool can go on being used.
void CDecalPool::Clear() {
    for (TEntry& entry : m_Entries) DestroyWorldClump(&entry);
}

void CDecalPool::Add(const float point[3], const float normal[3], GxFrame* parent, const char* fileName, float angle,
                     float scale) {
    if (m_Entries.empty()) return;
    const std::string name = BoundedName(fileName);
    GpClump* clump = LoadClump(name.c_str());
    // A decal that cannot be loaded takes no entry.
    if (!clump) return;
    // The blend group comes from the file and is applied further down, once the model has its
    // slot.
    const int32_t groupType = ReadFileGroupType(name.c_str());
    GxFrame* frame = GpClumpGetFrame(clump);
    GxV3d p = DV(point), n = DV(normal);
    if (parent) {
        // The frame becomes a child of parent, so the world-space point and normal are brought
        // into the parent's space first. The decal then follows the parent when it moves.
        GxMatrix inverse;
        GxMatrixInverse(&inverse, GxFrameGetLTM(parent));
        GxV3d local;
        GxV3dMapPoint(&local, &p, &inverse);
        p = local;
        GxV3dMapVector(&local, &n, &inverse);
        n = local;
        GxFrameAddChild(parent, frame);
    }
    GxMatrix* m = GxFrameGetMatrix(frame);
    // The model's at axis points into the surface, against the normal.
    const GxV3d at{-n.x, -n.y, -n.z};
    GxV3d right = GxV3dCross(m->up, at), up;
    // The model's up axis gives the reference direction. When it lies along the normal the cross
    // product is zero, and the right axis is used instead.
    if (GxV3dLength(right) > 0.0f) {
        right = GxV3dUnit(right);
        up = GxV3dUnit(GxV3dCross(at, right));
    } else {
        up = GxV3dUnit(GxV3dCross(m->right, at));
        right = GxV3dUnit(GxV3dCross(up, at));
    }
    m->right = right;
    m->up = up;
    m->at = at;
    m->flags = 0;
    if (angle != 0.0f) {
        // A negative angle costs one random number. CFXBloodSpray::Spray copies this rule for the
        // decals it leaves out, so a change here must be made there too.
        if (angle < 0.0f) angle = RandomUnit() * 360.0f;
        const GxV3d axis = m->at;
        GxMatrixTurn(m, &axis, angle, gxCOMBINEOUTER);
    }
    // Set after the turn, so whatever the turn does to the matrix's position is overwritten.
    m->pos = p;
    GxFrameMarkDirty(frame);

    // The slot is cleared only now, when the new model is loaded and placed; a failed load has
    // returned earlier and costs no old decal.
    TEntry& entry = m_Entries[static_cast<size_t>(m_Cursor)];
    DestroyWorldClump(&entry);
    entry = {clump, scale};
    // Any group other than add and alpha falls back to multiply.
    ChunkApplyGroup(clump, groupType == kGroupAdd ? kGroupAdd : groupType == kGroupAlpha ? kGroupAlpha : kGroupMul);
    // Fade scales atomics on the same test, scale != 1. The two conditions must agree, or Fade
    // would overwrite the matrix of a frame that belongs to the model.
    if (scale != 1.0f) GpClumpForAllAtomics(clump, AddScaleFrame, nullptr);
    GpClumpForAllAtomics(clump, RenderOnlyAtomic, nullptr);
    if (g_pWorld && g_pWorld->m_World) GpWorldAddClump(g_pWorld->m_World, clump);
    // Once the ring has filled, the cursor always rests on the oldest decal.
    if (++m_Cursor >= Size()) m_Cursor = 0;
}

void CDecalPool::Update() {
    if (m_FadeCount > 0) Fade(m_FadeCount);
}

void CDecalPool::Fade(int32_t m) {
    // A request for more than the pool's fade count is lowered to it.
    const int32_t n = std::min<int32_t>(static_cast<int16_t>(m), static_cast<int16_t>(m_FadeCount));
    if (n <= 0 || m_Entries.empty()) return;
    for (int32_t k = 0; k < n; ++k) {
        // k = 0 is the slot to be overwritten next, so it gets the lowest alpha. With n = 4 the
        // alphas from the cursor on are 0, 63, 127 and 191.
        TEntry& entry = m_Entries[static_cast<size_t>((m_Cursor + k) % Size())];
        // Slots not yet filled are passed over. In a ring of 8 with n = 4 and five decals, slots 5
        // to 7 are empty and only slot 0 fades, to 191.
        if (!entry.clump) continue;
        const float t = float(k) / float(n);
        uint8_t alpha = static_cast<uint8_t>(static_cast<int>(t * 255.0f));
        GpClumpForAllAtomics(entry.clump, SetMaterialAlpha, &alpha);
        // A decal of scale 1 keeps its placement: it has no frame of its own to scale.
        if (entry.scale != 1.0f) {
            // The square of the scale, and so the area, runs evenly from entry.scale squared at t
            // = 0 to 1 at t = 1. For entry.scale 0 and t = 0.25 this is sqrt(-0.75 + 1) = 0.5.
            float s = std::sqrt((entry.scale * entry.scale - 1.0f) * (1.0f - t) + 1.0f);
            GpClumpForAllAtomics(entry.clump, ScaleAtomicFrame, &s);
        }
    }
}

// ---- blood spray ----

float GetDecalAngle(const float a[3], const float b[3], const float n3[3]) {
    const GxV3d n = DV(n3), v{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    // The double cross product leaves the part of a->b that lies in the surface. If nothing is
    // left the result is -1, which Add takes as a random turn.
    GxV3d p = GxV3dCross(n, GxV3dCross(v, n));
    if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f) return -1.0f;
    p = GxV3dUnit(p);
    GxV3d r{0, 1, 0};
    float offset = 0.0f;
    // The angle is measured from world Y. On a level surface Y is the normal itself, so X serves
    // there, with 90 degrees added.
    if (!(n.x != 0.0f || n.z != 0.0f)) {
        r = {1, 0, 0};
        offset = 90.0f;
    }
    const GxV3d rp = GxV3dCross(r, p);
    float s = GxV3dLength(rp);
    // Rounding can push the length slightly above 1, where asin has no result.
    s = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
    float theta = std::asin(s) * kRadToDeg;
    // asin yields 0 to 90 degrees only; a negative dot product means the angle is obtuse. The next
    // test picks the side by the normal. On a floor with p = (0, 0, 1), theta is 90 and the result
    // 180.
    if (GxV3dDot(r, p) < 0.0f) theta = 180.0f - theta;
    if (GxV3dDot(n, rp) > 0.0f) theta = -theta;
    if (theta < 0.0f) theta += 360.0f;
    return offset + theta;
}

int32_t CFXBloodSpray::Init(const TBloodSprayDesc& desc) {
    m_DistMin = desc.distmin;
    m_DistMax = desc.distmax;
    // Halved because Spray measures the spread outwards from the centre line.
    m_HalfSize[0] = desc.sizemax[0] / 2;
    m_HalfSize[1] = desc.sizemax[1] / 2;
    m_NumDroplets = desc.numdroplets;
    m_Type = desc.type;
    m_FileName = BoundedName(desc.filename);
    return 0;
}

void CFXBloodSpray::Spray(const float point[3], const float direction[3], float factor) {
    m_Placed = 0;
    // The design throws droplet count x strength droplets. The product is
    // taken in double precision, where it cannot overflow, and a spray throws
    // at most kMaxSprayThrows of them: a hit of absurd strength (or a NaN)
    // would otherwise cast a value beyond the int's range, or trace millions
    // of lines for one hit.
    const double wanted = static_cast<double>(m_NumDroplets) * static_cast<double>(factor);
    // Written as a negated comparison so that a NaN leaves here too. Ten droplets at factor 0.05
    // give 0.5 and throw none.
    if (!(wanted >= 1.0) || !g_pColDetShot || !g_pWorld) return;
    const int32_t count = wanted >= kMaxSprayThrows ? kMaxSprayThrows : static_cast<int32_t>(wanted);
    const GxV3d n{-direction[0], -direction[1], -direction[2]};
    // A vector across the spray line, turned about that line for each droplet. Z serves as helper,
    // or X when the line runs along Z.
    GxV3d a = GxV3dCross(n, GxV3d{0, 0, 1});
    if (a.x == 0.0f && a.y == 0.0f && a.z == 0.0f) a = GxV3dCross(n, GxV3d{1, 0, 0});
    a = GxV3dUnit(a);
    float angle = -1.0f;
    for (int32_t i = 0; i < count; ++i) {
        const float s1[3] = {point[0] + m_DistMin * n.x, point[1] + m_DistMin * n.y, point[2] + m_DistMin * n.z};
        float s2[3] = {point[0] + m_DistMax * n.x, point[1] + m_DistMax * n.y, point[2] + m_DistMax * n.z};
        GxMatrix turn;
        GxMatrixSetIdentity(&turn);
        // Two random numbers are drawn per droplet, the turn here and the distance below, before
        // it is known whether the droplet hits.
        GxMatrixTurn(&turn, &n, RandomUnit() * 360.0f, gxCOMBINEREPLACE);
        GxV3d spread;
        GxV3dMapVector(&spread, &a, &turn);
        const float k = RandomUnit() * m_HalfSize[0];
        s2[0] += k * spread.x;
        s2[1] += k * spread.y;
        s2[2] += k * spread.z;
        TTraceResult hit{};
        if (!g_pColDetShot->Trace(s1, s2, TF_STATIC_WORLD | TF_MATERIAL_ID, &hit)) continue;
        if (!AcceptsDecals(hit.materialId)) continue;
        // Type 1 aligns the decal with the droplet's path; for other types the angle stays -1 and
        // the turn is random.
        if (m_Type == 1) angle = GetDecalAngle(s1, s2, hit.normal);
        // The design lays a decal for every droplet, droplets x strength of
        // them, and the characters pass their hit's damage as the strength.
        // This game counts damage in health points (a pistol shot takes 25 of
        // 100), so a hit laid 150 and 250 decals onto one spot, an opaque
        // blot, loading their file as often: a spray lays at most its
        // droplet count. The droplets beyond it are still thrown as above,
        // and the turn their decal would have drawn is drawn, so the game's
        // random sequence (that replays rely on) stays the design's.
        if (m_Placed >= m_NumDroplets) {
            // Mirrors the pool's Add, which draws only for a negative angle and a ring that has
            // slots.
            if (angle < 0.0f && g_pWorld->DecalPool(1).Size() > 0) RandomUnit();
            continue;
        }
        g_pWorld->AddDecal(hit.hitPoint, hit.normal, m_FileName.c_str(), angle, hit.hitAtomic, 1, 0.0f);
        ++m_Placed;
    }
}

// ---- blood dropper ----

CFXBloodDropper::CFXBloodDropper() {
    // Made here and not in Create, which reports an error if the frame is missing.
    m_Frame = GxFrameCreate();
    if (m_Frame) GxFrameSetIdentity(m_Frame);
}

int32_t CFXBloodDropper::Create(const TBloodDropperInfo* info) {
    if (!info) {
        KS_ERROR("Info");
        return 1;
    }
    if (!(m_Parent = info->Parent)) {
        KS_ERROR("m_Parent=Info->Parent");
        return 1;
    }
    // The entity's 3D object, through the collision side's entity access.
    I3dObject* parentObject = ColEntityObject(m_Parent);
    if (!parentObject) {
        KS_ERROR("ParentObject=Info->Parent->Get3DObject()");
        return 1;
    }
    GxFrame* parentFrame = parentObject->Frame();
    if (!parentFrame) {
        KS_ERROR("ParentFrame=ParentObject->Frame()");
        return 1;
    }
    // As a child of the object's frame, the hook moves with the object and Drop can read its world
    // position directly.
    if (!m_Frame || !GxFrameAddChild(parentFrame, m_Frame)) {
        KS_ERROR("GxFrameAddChild(ParentFrame,m_Frame)");
        return 1;
    }
    const GxV3d hook{info->Hook[0], info->Hook[1], info->Hook[2]};
    if (!GxFrameTranslate(m_Frame, &hook, gxCOMBINEREPLACE)) {
        KS_ERROR("GxFrameTranslate(m_Frame,(GxV3d*)Info->Hook,gxCOMBINEREPLACE)");
        return 1;
    }
    // The negated form also refuses a NaN. Update tests the period again, so a dropper that failed
    // here never divides by it.
    if (!((m_Period = info->DropletPeriod) > 0.0f)) {
        KS_ERROR("(m_Period = Info->DropletPeriod) > 0");
        return 1;
    }
    if (!info->DecalFileName) {
        KS_ERROR("Info->DecalFileName");
        return 1;
    }
    m_FileName = BoundedName(info->DecalFileName);
    // Kept within 0 to 1 because Drop multiplies it by 90 degrees.
    m_Randomization = info->Randomization < 0.0f ? 0.0f : (info->Randomization > 1.0f ? 1.0f : info->Randomization);
    return 0;
}

// The rate starts at 0, so nothing drips until this is called with a positive value.
void CFXBloodDropper::SetRate(float rate) { m_Rate = rate < 0.0f ? 0.0f : rate; }

void CFXBloodDropper::Update() {
    if (m_Rate <= 0.0f || !(m_Period > 0.0f)) return;
    m_Accum += g_FrameTime * m_Rate;
    // The remainder is carried over, so dripping does not depend on the frame rate. With period
    // 0.5 and 1.2 accumulated, two droplets fall and 0.2 stays.
    const int32_t n = static_cast<int32_t>(m_Accum / m_Period);
    for (int32_t i = 0; i < n; ++i) Drop();
    m_Accum -= float(n) * m_Period;
}

void CFXBloodDropper::Drop() {
    if (!m_Frame) return;
    const GxMatrix* ltm = GxFrameGetLTM(m_Frame);
    GxMatrix turn;
    GxMatrixSetIdentity(&turn);
    const GxV3d xAxis{1, 0, 0}, yAxis{0, 1, 0}, down{0, -1, 0};
    // World down is tilted by up to 90 degrees times the randomization, then swung around Y, which
    // gives a cone below the hook. At 0 each droplet goes straight down, whatever way the object
    // is turned.
    GxMatrixTurn(&turn, &xAxis, RandomUnit() * m_Randomization * 90.0f, gxCOMBINEREPLACE);
    GxMatrixTurn(&turn, &yAxis, RandomUnit() * 360.0f, gxCOMBINEOUTER);
    GxV3d dir;
    GxV3dMapVector(&dir, &down, &turn);
    const float start[3] = {ltm->pos.x, ltm->pos.y, ltm->pos.z};
    const float end[3] = {start[0] + 5 * dir.x, start[1] + 5 * dir.y, start[2] + 5 * dir.z};
    std::memcpy(m_LastStart, start, sizeof start);
    std::memcpy(m_LastEnd, end, sizeof end);
    // Counts each droplet thrown, including those that hit nothing.
    ++m_Dropped;
    if (!g_pColDetShot || !g_pWorld) return;
    TTraceResult hit{};
    hit.queryEntity = m_Parent;
    if (!g_pColDetShot->Trace(start, end, TF_STATIC_WORLD | TF_GROUP_1 | TF_GROUP_2 | TF_GROUP_3 | TF_MATERIAL_ID,
                              &hit))
        return;
    if (!AcceptsDecals(hit.materialId)) return;
    g_pWorld->AddDecal(hit.hitPoint, hit.normal, m_FileName.c_str(), -1.0f, hit.hitAtomic, 2, 0.0f);
}

// Clearing the pointer makes a second call harmless, as happens when the destructor follows an
// explicit Destroy. Drop does nothing afterwards.
void CFXBloodDropper::Destroy() {
    if (m_Frame) DestroyFrame(m_Frame);
    m_Frame = nullptr;
}
