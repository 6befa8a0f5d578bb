// The animation layer of C3dObject (see objectanim.h).
#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "graphics/gpclump.h"
#include "graphics/gphanim.h"
#include "graphics/gpskin.h"
#include "graphics/gtanim.h"
#include "graphics/gtquat.h"
#include "core/host.h"

// Plays animations on a 3D object's bone hierarchy in one of two modes, told apart by m_MultiSlot:
// a single looping animation on the base interpolator, or a list of weighted slots that have their
// own interpolators. AddAnimation gives a slot its playing state but does not list it;
// UpdateAnimation visits only the slots found in m_AnimList. Each update sorts the slots by time,
// blends the whole-body ones into the base pose, then blends tagged slots into their
// sub-hierarchies. Bone requests wait in maps keyed by bone id and are written into the keyframes
// after blending and before the matrices are built.
float g_LastAnimStep = 0.0f;

namespace {

// A null slot is reported as index 0 and tag 0, so a failing step can be logged without a check at
// the call.
void ReportSlot(const char* step, const TAnimSlot* slot, int32_t animNodes, int32_t hierNodes) {
    ReportMessage(step);
    ReportMessage(TempFormat("index %d tag %d anim-nodes %d hier-nodes %d", slot ? slot->index : 0,
                             slot ? slot->chunkId : 0, animNodes, hierNodes));
}

GpHAnimInterpFrame* Node(GtAnimInterpolator* inter, int32_t index) {
    return static_cast<GpHAnimInterpFrame*>(GtAnimInterpolatorGetNode(inter, index));
}

// Can be called again without harm: a frame on the first node is taken as proof that the hierarchy
// is already attached. Otherwise the flags are replaced as a whole, not added to, before the
// attach.
bool AttachFrameHier(GpHAnimHierarchy* hierarchy) {
    if (!hierarchy || hierarchy->numNodes <= 0) return false;
    if (hierarchy->pNodeInfo[0].pFrame) return true;
    hierarchy->flags = gpHANIMHIERARCHYUPDATEMODELLINGMATRICES;
    return GpHAnimHierarchyAttach(hierarchy) != nullptr;
}

}  // namespace

// Returns 0 on success and 1 on failure. The chain stops at the first failed condition, so the
// node counts are compared before AttachFrameHier changes the hierarchy, and the animation is set
// only on an attached one.
int32_t C3dObject::SetAnimation(GtAnimAnimation* animation, int32_t) {
    GpHAnimHierarchy* hierarchy = Hier();
    bool ok = false;
    if (!animation) {
        KS_ERROR("NewAnim");
    } else if (!hierarchy) {
        KS_ERROR("animation: the object has no bone hierarchy to play it on");
    } else if (hierarchy->numNodes != GtAnimAnimationGetNumNodes(animation)) {
        KS_ERROR("NumNodes == GtAnimAnimationGetNumNodes(NewAnim)");
    } else if (!AttachFrameHier(hierarchy)) {
        KS_ERROR("AttachFrameHier(m_Hierarhy)");
    } else if (!GtAnimInterpolatorSetCurrentAnim(hierarchy->currentAnim, animation)) {
        KS_ERROR("animation: the bone hierarchy could not be set to play it");
    } else {
        ok = true;
    }
    if (!ok) {
        ReportMessage("ERROR : cannot C3dObject::SetAnimation");
        return 1;
    }
    BindSkins();
    // Leaves slot mode: from here UpdateAnimation steps the base interpolator alone, and new bone
    // requests are ignored until AddAnimation succeeds again.
    m_MultiSlot = 0;
    return 0;
}

// Does its work once per object. The flag is set only when both clump and hierarchy exist, so an
// earlier call without them does not use up the one chance.
void C3dObject::BindSkins() {
    if (m_SkinsBound || !m_Clump || !m_Hierarhy) return;
    m_SkinsBound = 1;
    GpClumpForAllAtomics(
        m_Clump,
        [](GpAtomic* atomic, void* hierarchy) {
            GpGeom* geometry = atomic->geometry;
            // Atomics without skin data are passed over, and one that already has a hierarchy
            // keeps it.
            if (geometry && GpSkinGeometryQuerySkin(geometry) && !GpSkinAtomicGetHierarchy(atomic))
                GpSkinAtomicBindHierarchy(atomic, static_cast<GpHAnimHierarchy*>(hierarchy));
            return atomic;
        },
        m_Hierarhy);
}

TSubAnim* C3dObject::FindSubAnim(int32_t tag) {
    for (TSubAnim* sub : m_SubAnimList)
        if (sub->tag == tag) return sub;
    return nullptr;
}

// Builds the playing state for a slot: picks the base or a sub-hierarchy by tag, checks that the
// node counts agree, then creates an interpolator at the start time. Returns 0 on success and 1 on
// failure. The caller keeps ownership of the slot and has to place it in the object's list itself.
int32_t C3dObject::AddAnimation(TAnimSlot* slot) {
    if (!slot) {
        KS_ERROR("Anim");
        return 1;
    }
    // A failing step names its call with the slot: the game's own texts.
    GtAnimAnimation* animation = slot->anim;
    if (!animation) {
        ReportSlot("ERROR Animation=(GtAnimAnimation *)Anim->anim", slot, 0, 0);
        return 1;
    }
    const int32_t animNodes = GtAnimAnimationGetNumNodes(animation);
    GpHAnimHierarchy* base = Hier();
    if (!base) {
        ReportSlot("ERROR Hier()", slot, animNodes, 0);
        return 1;
    }
    GpHAnimHierarchy* target = base;
    if (slot->chunkId != kAllTag) {
        TSubAnim* sub = FindSubAnim(slot->chunkId);
        // The first slot with a given tag creates the sub-hierarchy, and later slots with that tag
        // share it. It stays in m_SubAnimList even if a later step here fails, and
        // DestroyAnimation deletes it.
        if (!sub) {
            const int32_t node = GpHAnimHierarchyFindNodeIndex(base, slot->chunkId);
            if (node == -1) {
                KS_ERROR("frameID != -1");
                ReportSlot("ERROR CurHier=m_SubAnimList.GetHier(Anim->chunkId,Hier())", slot, animNodes, 0);
                return 1;
            }
            GpHAnimHierarchy* subHier = GpHAnimSubHierarchyNew(base, node, base->flags & ~gpHANIMHIERARCHYSUBHIERARCHY,
                                                               base->currentAnim->maxInterpKeyFrameSize);
            if (!subHier) {
                ReportSlot("ERROR m_SubHier=GpHAnimSubHierarchyNew(Hier,NodeIndex,Hier->flags,KeyFrameSize)", slot,
                           animNodes, 0);
                return 1;
            }
            sub = new TSubAnim;
            sub->tag = slot->chunkId;
            sub->m_SubHier = subHier;
            sub->owner = this;
            m_SubAnimList.push_back(sub);
        }
        target = sub->m_SubHier;
    }
    if (target->numNodes != animNodes) {
        ReportSlot("ERROR CurHier->numNodes == GtAnimAnimationGetNumNodes(Animation)", slot, animNodes,
                   target->numNodes);
        return 1;
    }
    auto* aux = new TAnimAux;
    aux->Inter = GtAnimInterpolatorCreate(target->numNodes, animation->interpInfo->interpKeyFrameSize);
    if (!aux->Inter) {
        ReportSlot("ERROR Aux->Inter=GtAnimInterpolatorCreate(CurHier->numNodes, InterInfo->interpKeyFrameSize)", slot,
                   animNodes, target->numNodes);
        delete aux;
        return 1;
    }
    // A backward slot counts its offset from the end: with length 2 and offset 0.5 it starts at
    // 1.5 and runs down, while a forward slot starts at 0.5.
    const float start = slot->index < 0 ? slot->length - slot->tmStOffset : slot->tmStOffset;
    if (!GtAnimInterpolatorSetCurrentAnim(aux->Inter, animation) ||
        !GtAnimInterpolatorSetCurrentTime(aux->Inter, start)) {
        ReportSlot("ERROR GtAnimInterpolatorSetCurrentAnim(Aux->Inter,Animation)", slot, animNodes, target->numNodes);
        GtAnimInterpolatorDestroy(aux->Inter);
        delete aux;
        return 1;
    }
    // The old playing state is freed only once the new one is complete, so a failure above leaves
    // the slot as it was.
    if (slot->aux) FreeAnimation(slot);
    slot->aux = aux;
    BindSkins();
    m_MultiSlot = 1;
    return 0;
}

// Frees only the playing state. The slot and its place in m_AnimList remain, and the cleared
// pointer makes a second call do nothing.
void C3dObject::FreeAnimation(TAnimSlot* slot) {
    if (!slot || !slot->aux) return;
    if (slot->aux->Inter) GtAnimInterpolatorDestroy(slot->aux->Inter);
    delete slot->aux;
    slot->aux = nullptr;
}

float C3dObject::GetAnimDuration(GtAnimAnimation* animation) {
    if (!animation) {
        KS_ERROR("anim");
        return 0.0f;
    }
    return animation->duration;
}

// Gives the time left to play, not the time elapsed. A forward slot at 1 of 3 seconds returns 2; a
// backward slot runs down to 0, so its current time already is the remainder.
float C3dObject::GetAnimTime(TAnimSlot* slot) {
    if (!slot || !slot->anim || !slot->aux || !slot->aux->Inter) return 0.0f;
    const GtAnimInterpolator* inter = slot->aux->Inter;
    return slot->index >= 0 ? slot->anim->duration - inter->currentTime : inter->currentTime;
}

// Empties the slot lists but keeps the sub-hierarchies themselves, so that a later AddAnimation
// with the same tag finds them again. DestroyAnimation is the call that deletes them.
void C3dObject::FreeSubHierarchies() {
    if (!m_MultiSlot) return;
    for (TAnimSlot* slot : m_AnimList) FreeAnimation(slot);
    m_AnimList.clear();
    m_ReleaseSlots.clear();
    m_ActiveSlots.clear();
    for (TSubAnim* sub : m_SubAnimList) sub->slots.clear();
}

void C3dObject::DestroyAnimation() {
    for (TAnimSlot* slot : m_AnimList) FreeAnimation(slot);
    m_AnimList.clear();
    m_ReleaseSlots.clear();
    m_ActiveSlots.clear();
    for (TSubAnim* sub : m_SubAnimList) {
        if (sub->m_SubHier) GpHAnimHierarchyDelete(sub->m_SubHier);
        delete sub;
    }
    m_SubAnimList.clear();
    if (m_Inter) GtAnimInterpolatorDestroy(m_Inter);
    m_Inter = nullptr;
    m_RotRequests.clear();
    m_PosRequests.clear();
    m_MultiSlot = 0;
    m_BlendWeight = 0.0f;
}

// Queues a turn for one update, with angles about x, y and z. Turns and held quaternions share one
// entry per bone, so this replaces a hold on the same bone, and the last call before the update
// wins.
void C3dObject::QueueBoneRequest1(int32_t boneId, float a, float b, float c) {
    if (!m_MultiSlot) return;
    TBoneRequest& r = m_RotRequests[boneId];
    r.type = 1;
    r.v[0] = a;
    r.v[1] = b;
    r.v[2] = c;
    r.v[3] = 0.0f;
}

// Queues an offset that is added to the bone's translation. Unlike a turn, it is not dropped at
// the end of the update: it is applied again until replaced, and queuing three zeros removes it.
void C3dObject::QueueBoneRequest2(int32_t boneId, float a, float b, float c) {
    if (!m_MultiSlot) return;
    TBoneRequest& r = m_PosRequests[boneId];
    r.type = 1;
    r.v[0] = a;
    r.v[1] = b;
    r.v[2] = c;
    r.v[3] = 0.0f;
}

// With a reference, the turn applied is the matrix multiplied by the inverse of the reference;
// without one, the matrix is used as it is.
void C3dObject::RotateBone(int32_t boneId, const GxMatrix* matrix, const GxMatrix* reference) {
    if (!matrix) return;
    if (!reference) {
        ApplyBoneRotation(boneId, matrix);
        return;
    }
    GxMatrix inverse, relative;
    GxMatrixInverse(&inverse, reference);
    GxMatrixProduct(&relative, matrix, &inverse);
    ApplyBoneRotation(boneId, &relative);
}

// Takes the matrix apart into axis and angle, remaps the axis for the given bone id, and holds the
// result as a quaternion. Bone id 0 is ignored.
void C3dObject::ApplyBoneRotation(int32_t boneId, const GxMatrix* matrix) {
    if (boneId == 0 || !matrix) return;
    GtQuaternion q;
    GtQuatSetFromMatrix(&q, matrix);
    GxV3d a{0.0f, 0.0f, 0.0f};
    float theta = 0.0f;
    GtQuatGetAxisAngle(&q, &a, &theta);
    auto nonZero = [](const GxV3d& v) { return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f; };
    switch (boneId) {
        case 21:
        case 22:
        case 555: {
            // Swaps the x and y axes. For example, 30 degrees about x (1,0,0) becomes -30 about
            // (0,-1,0), which is 30 degrees about y. A zero axis is not a valid turn, so q then
            // keeps the value from the matrix.
            const GxV3d axis{a.y, -a.x, a.z};
            if (nonZero(axis)) GtQuatApplyAxisAngle(&q, &axis, -theta, gtQUATREPLACE);
            break;
        }
        case 321:
        case 322: {
            const GxV3d y{0.0f, 1.0f, 0.0f}, x{1.0f, 0.0f, 0.0f};
            const GxV3d axis{a.y, a.x, -a.z};
            // The first half turn replaces q, so the matrix's own turn survives only in the axis
            // and angle read earlier. With a zero axis the two half turns alone are held.
            GtQuatApplyAxisAngle(&q, &y, 180.0f, gtQUATREPLACE);
            GtQuatApplyAxisAngle(&q, &x, 180.0f, gtQUATPOST);
            if (nonZero(axis)) GtQuatApplyAxisAngle(&q, &axis, theta, gtQUATPOST);
            break;
        }
        case 411: {
            const GxV3d axis{a.x, a.y, -a.z}, z{0.0f, 0.0f, 1.0f};
            if (theta != 0.0f) GtQuatApplyAxisAngle(&q, &axis, -theta, gtQUATREPLACE);
            // The quarter turn about z is applied even when the matrix holds no rotation.
            GtQuatApplyAxisAngle(&q, &z, 90.0f, gtQUATPRE);
            break;
        }
        case 412: {
            const GxV3d z{0.0f, 0.0f, 1.0f};
            if (theta != 0.0f) GtQuatApplyAxisAngle(&q, &a, theta, gtQUATREPLACE);
            GtQuatApplyAxisAngle(&q, &z, -90.0f, gtQUATPRE);
            break;
        }
        case 421: {
            const GxV3d axis{a.y, a.x, -a.z};
            if (nonZero(axis)) GtQuatApplyAxisAngle(&q, &axis, -theta, gtQUATREPLACE);
            break;
        }
        case 422: {
            const GxV3d axis{a.y, a.x, -a.z};
            if (theta != 0.0f) GtQuatApplyAxisAngle(&q, &axis, -theta, gtQUATREPLACE);
            break;
        }
        // An unknown id is only reported; the unmapped quaternion from the matrix is still held
        // below.
        default: ReportMessage(TempFormat("unknown bone id %d", boneId)); break;
    }
    HoldBoneQuaternion(boneId, q.x, q.y, q.z, q.w);
}

// Holds the matrix's rotation as it is, without the per-bone axis remapping of ApplyBoneRotation.
void C3dObject::HoldBoneRotation(int32_t boneId, const GxMatrix* matrix) {
    if (boneId == 0 || !matrix) return;
    GtQuaternion q;
    GtQuatSetFromMatrix(&q, matrix);
    HoldBoneQuaternion(boneId, q.x, q.y, q.z, q.w);
}

// Erases the one-update turns and leaves the held quaternions. Erasing yields the next iterator,
// so the loop advances only when an entry is kept.
void C3dObject::DropFrameTurns() {
    for (auto it = m_RotRequests.begin(); it != m_RotRequests.end();)
        it = it->second.type == 1 ? m_RotRequests.erase(it) : std::next(it);
}

void C3dObject::ReleaseBoneHolds() {
    for (auto it = m_RotRequests.begin(); it != m_RotRequests.end();)
        it = it->second.type == 2 ? m_RotRequests.erase(it) : std::next(it);
}

// Replaces the bone's rotation on every update until ReleaseBoneHolds, a new request for the same
// bone, or DestroyAnimation. Ignored outside slot mode.
void C3dObject::HoldBoneQuaternion(int32_t boneId, float x, float y, float z, float w) {
    if (!m_MultiSlot) return;
    TBoneRequest& r = m_RotRequests[boneId];
    r.type = 2;
    r.v[0] = x;
    r.v[1] = y;
    r.v[2] = z;
    r.v[3] = w;
}

// Writes the queued requests into the current keyframes of one hierarchy. It runs for the base and
// again for each active sub-hierarchy, so requests for bones not found here must stay queued.
void C3dObject::ApplyBoneRequests(GpHAnimHierarchy* hierarchy) {
    if (!hierarchy || !hierarchy->currentAnim) return;
    GtAnimInterpolator* inter = hierarchy->currentAnim;
    for (auto it = m_RotRequests.begin(); it != m_RotRequests.end();) {
        bool swap = false;
        const int32_t node = ObjectBoneRequestNode(hierarchy, it->first, &swap);
        TBoneRequest& r = it->second;
        if (node < 0) {  // not in this hierarchy
            ++it;
            continue;
        }
        GpHAnimInterpFrame* frame = Node(inter, node);
        if (r.type == 1) {
            if (r.v[0] != 0.0f || r.v[1] != 0.0f || r.v[2] != 0.0f) {
                const GxV3d z{0.0f, 0.0f, 1.0f}, y{0.0f, 1.0f, 0.0f}, x{1.0f, 0.0f, 0.0f};
                // Rotations do not commute, so the order z, y, x is part of the result. With swap
                // set, the first value turns about y and the second about x.
                GtQuatApplyAxisAngle(&frame->q, &z, r.v[2], gtQUATPRE);
                GtQuatApplyAxisAngle(&frame->q, &y, swap ? r.v[0] : r.v[1], gtQUATPRE);
                GtQuatApplyAxisAngle(&frame->q, &x, swap ? r.v[1] : r.v[0], gtQUATPRE);
            }
            // The turn stays queued because a sub-hierarchy may hold the same bone; DropFrameTurns
            // removes it at the end of the update.
            ++it;
        } else if (r.type == 2) {
            // A hold overwrites the animated rotation, whereas a turn is combined with it.
            frame->q = GtQuaternion{r.v[0], r.v[1], r.v[2], r.v[3]};
            ++it;
        } else {
            it = m_RotRequests.erase(it);
        }
    }
    for (auto it = m_PosRequests.begin(); it != m_PosRequests.end();) {
        const int32_t node = GpHAnimHierarchyFindNodeIndex(hierarchy, it->first);
        TBoneRequest& r = it->second;
        if (node < 0) {
            ++it;
            continue;
        }
        // A zero offset serves as the cancel request and erases its entry.
        if (r.type == 1 && (r.v[0] != 0.0f || r.v[1] != 0.0f || r.v[2] != 0.0f)) {
            GpHAnimInterpFrame* frame = Node(inter, node);
            frame->t.x += r.v[0];
            frame->t.y += r.v[1];
            frame->t.z += r.v[2];
            ++it;
        } else {
            it = m_PosRequests.erase(it);
        }
    }
}

// Moves the slot's time by dt and returns true only when a looping animation wraps. One that does
// not loop stops at its last pose: the duration when forward, 0 when backward. The slot must have
// its playing state and interpolator.
bool C3dObject::AdvanceSlot(TAnimSlot* slot, float dt) {
    GtAnimInterpolator* inter = slot->aux->Inter;
    const float duration = inter->currentAnim ? inter->currentAnim->duration : 0.0f;
    const bool loops = slot->aux->state == -1;
    if (slot->index >= 0) {
        // x is the overshoot past the end. With duration 2, time 1.9 and dt 0.2 it is 0.1, and a
        // looping slot goes on from there, so no time is lost at the wrap.
        const float x = inter->currentTime + dt - duration;
        if (x < 0.0f) {
            GtAnimInterpolatorAdvanceTime(inter, dt);
            return false;
        }
        GtAnimInterpolatorSetCurrentTime(inter, loops ? x : duration);
        return loops;
    }
    const float x = inter->currentTime - dt;
    if (x > 0.0f) {
        GtAnimInterpolatorSetCurrentTime(inter, x);
        return false;
    }
    // Here x is zero or negative: time 0.1 less dt 0.3 gives -0.2, which with duration 2 wraps to
    // 1.8.
    GtAnimInterpolatorSetCurrentTime(inter, loops ? x + duration : 0.0f);
    return loops;
}

// Scales the slot's target weight by its fades at the current total time. Fade-in applies to every
// state, fade-out only to timed slots (state 1), and only after the fade-in is over.
float C3dObject::GetSlotWeight(TAnimSlot* slot) {
    if (!slot || !slot->aux) return 0.0f;
    const float w = slot->weight, t = g_TotalTime, s = slot->startTime, e = slot->endTime;
    const TAnimAux* aux = slot->aux;
    if (s > t) {
        KS_ERROR("0");
        return 0.0f;
    }
    // A play-once slot standing at time 0 has no weight. One played backwards stops there, so it
    // leaves the blend when it is done.
    if (aux->state == 0 && aux->Inter && aux->Inter->currentTime == 0.0f) return 0.0f;
    if (aux->state == 1 && s + slot->fadeIn <= t) {
        if (e - slot->fadeOut > t) return w;
        if (e <= t) return 0.0f;
        if (slot->fadeOut <= 0.0f) return w;
        // With weight 0.8, end 10 and fade-out 2, the weight at time 9.5 is 0.5 / 2 * 0.8 = 0.2.
        return (e - t) / slot->fadeOut * w;
    }
    if (s + slot->fadeIn < t) return w;
    if (slot->fadeIn <= 0.0f) return w;
    // With weight 0.8, start 10 and fade-in 2, the weight at time 10.5 is 0.5 / 2 * 0.8 = 0.2.
    return (t - s) / slot->fadeIn * w;
}

// Adds one slot to a running weighted mean held in m_Inter, with the result in the base
// interpolator. Index 0 starts a new mean, so the slots of one update must come in order from 0.
void C3dObject::BlendInterpolators(TAnimSlot* slot, int32_t blendIndex) {
    GpHAnimHierarchy* base = Hier();
    TAnimAux* aux = slot->aux;
    if (blendIndex == 0) {
        m_BlendWeight = 0.0f;
        if (!m_Inter) m_Inter = GtAnimInterpolatorCreate(base->numNodes, aux->Inter->currentInterpKeyFrameSize);
        if (!m_Inter || !GtAnimInterpolatorCopy(m_Inter, aux->Inter)) {
            KS_ERROR("GtAnimInterpolatorCopy(m_Inter,Aux->Inter)");
            return;
        }
        // The base interpolator takes the first slot's animation when it has
        // none, so that its keyframe operations exist for the blend and the
        // matrix update.
        if (!base->currentAnim->currentAnim) GtAnimInterpolatorSetCurrentAnim(base->currentAnim, slot->anim);
    }
    // Besides saving work, this prevents a division of 0 by 0 when no slot so far has had weight.
    if (aux->weight <= 0.0f) return;
    m_BlendWeight += aux->weight;
    // Dividing by the weight so far makes the end result a true weighted mean. Weights 1, 1 and 2
    // give factors 1, 1/2 and 2/4, so the slots end with shares of 1/4, 1/4 and 1/2.
    const float factor = aux->weight / m_BlendWeight;
    if (!GtAnimInterpolatorBlend(base->currentAnim, m_Inter, aux->Inter, factor)) {
        KS_ERROR("GtAnimInterpolatorBlend(Hier()->currentAnim,m_Inter,Aux->Inter,Factor)");
        return;
    }
    // The result goes back to m_Inter so that the next slot blends against all slots before it.
    if (!GtAnimInterpolatorCopy(m_Inter, base->currentAnim))
        KS_ERROR("GtAnimInterpolatorCopy(m_Inter,Hier()->currentAnim)");
}

// Blends the slots gathered for one tag, then combines the result with the base pose. The base
// must already be posed for this update, which is why UpdateAnimation calls this after
// UpdateAnimSlots.
void C3dObject::BlendSubHierarchy(TSubAnim* sub, float dt) {
    GpHAnimHierarchy* subHier = sub->m_SubHier;
    float sum = 0.0f;
    for (TAnimSlot* slot : sub->slots) {
        if (!slot->aux) {
            KS_ERROR("animation: a part-body slot without its playing state is passed over");
            continue;
        }
        float w = std::min(GetSlotWeight(slot), 1.0f);
        AdvanceSlot(slot, dt);
        const float next = sum + w;
        float factor;
        // While no weight has been gathered, the next slot takes over completely with factor 1.
        // After that the mean runs on: weights 1 and 0.5 give factors 1 and 0.5 / 1.5 = 1/3.
        if (sum == 0.0f) {
            GtAnimInterpolatorSetCurrentAnim(subHier->currentAnim, slot->anim);
            factor = 1.0f;
        } else {
            factor = w / next;
        }
        GtAnimInterpolatorBlend(subHier->currentAnim, subHier->currentAnim, slot->aux->Inter, factor);
        sum = next;
    }
    GpHAnimHierarchy* base = Hier();
    // The last argument chooses the source: 1 takes the blended slots, 0 falls back to the base
    // pose when no slot had any weight.
    if (sum > 0.0f) {
        if (!GpHAnimHierarchyBlendSubHierarchy(subHier, base, subHier, 1.0f))
            KS_ERROR("GpHAnimHierarchyBlendSubHierarchy(m_SubHier,BaseHier,m_SubHier,1)");
    } else if (!GpHAnimHierarchyBlendSubHierarchy(subHier, base, subHier, 0.0f)) {
        KS_ERROR("GpHAnimHierarchyBlendSubHierarchy(m_SubHier,BaseHier,m_SubHier,0)");
    }
}

// The playing state is freed before the events are told, so slot->aux is already null inside
// OnRelease. The slot is still read after each callback, so a handler must not delete it or change
// its event list.
void C3dObject::ReleaseSlot(TAnimSlot* slot) {
    FreeAnimation(slot);
    for (IAnimSlotEvent* e : slot->events) {
        if (!e) continue;
        e->OnRelease(slot, -1.0f);
        e->OnLoop();
    }
    m_AnimList.erase(std::remove(m_AnimList.begin(), m_AnimList.end(), slot), m_AnimList.end());
}

// Tells the slots' events their time, blends the whole-body slots and poses the base hierarchy.
// Tagged slots are only advanced and blended later, in BlendSubHierarchy.
void C3dObject::UpdateAnimSlots(float dt) {
    const float now = g_TotalTime;
    int32_t blendIndex = 0;
    for (TAnimSlot* slot : m_ActiveSlots) {
        if (slot->weight < 0.0f) KS_ERROR("Slot->weight >= 0.0f");
        if (!slot->events.empty()) {
            float t = now - slot->startTime;
            // A slot without a period has no wrap-around of its event time.
            if (slot->length > 0.0f && t > slot->length) t = std::fmod(t, slot->length);
            for (IAnimSlotEvent* e : slot->events)
                if (e) e->OnTime(slot, t);
        }
        if (slot->chunkId == kAllTag) {
            slot->aux->weight = 1.0f;
            if (AdvanceSlot(slot, dt)) {
                for (IAnimSlotEvent* e : slot->events)
                    if (e) e->OnLoop();
            }
            slot->aux->weight = GetSlotWeight(slot);
            // The index counts only whole-body slots, so a tagged slot earlier in the list cannot
            // use up the index 0 that resets the blend.
            BlendInterpolators(slot, blendIndex++);
        } else if (TSubAnim* sub = FindSubAnim(slot->chunkId)) {
            sub->slots.push_back(slot);
        }
    }
    GpHAnimHierarchy* base = Hier();
    if (!base) return;
    // Must follow the blend, which would overwrite the requests, and precede the matrix update,
    // which reads the keyframes.
    ApplyBoneRequests(base);
    if (base->currentAnim->currentAnim) {
        if (GpHAnimHierarchyUpdateMatrices(base))
            m_BonesPosed = true;
        else
            KS_ERROR("GpHAnimHierarchyUpdateMatrices(Hier())");
    }
}

// Advances the object by dt, to be called once per step. Slot start and end are judged by
// g_TotalTime, while the animation times move by dt.
void C3dObject::UpdateAnimation(float dt) {
    g_LastAnimStep = dt;
    if (!m_MultiSlot) {
        GpHAnimHierarchy* base = m_Hierarhy ? m_Hierarhy : nullptr;
        if (base && base->currentAnim && base->currentAnim->currentAnim) {
            GtAnimInterpolator* inter = base->currentAnim;
            const float x = inter->currentTime + dt - inter->currentAnim->duration;
            // Wraps by carrying the overshoot: at 3.9 of 4 seconds, a dt of 0.3 continues from
            // 0.2.
            if (x > 0.0f)
                GtAnimInterpolatorSetCurrentTime(inter, x);
            else
                GtAnimInterpolatorAdvanceTime(inter, dt);
            if (GpHAnimHierarchyUpdateMatrices(base))
                m_BonesPosed = true;
            else
                KS_ERROR("GpHAnimHierarchyUpdateMatrices(Hier())");
        }
    } else {
        // Sort the slots by their times.
        const float now = g_TotalTime;
        m_ActiveSlots.clear();
        m_ReleaseSlots.clear();
        for (TAnimSlot* slot : m_AnimList) {
            if (!slot || !slot->anim || !slot->aux) {
                KS_ERROR("animation: a slot without its animation or playing state is passed over");
                continue;
            }
            if (slot->startTime > now) continue;
            // The special end times 0 and -1 are compared exactly and have to be tested before the
            // expiry check, which would otherwise release such slots as long past.
            if (slot->endTime == 0.0f) {
                slot->aux->state = 0;
            } else if (slot->endTime == -1.0f) {
                slot->aux->state = -1;
            } else if (slot->endTime < now) {
                m_ReleaseSlots.push_back(slot);
                continue;
            } else {
                slot->aux->state = 1;
            }
            m_ActiveSlots.push_back(slot);
        }
        // ReleaseSlot erases from m_AnimList, so the expired slots are gathered first and released
        // only after the loop over that list has ended.
        for (TAnimSlot* slot : m_ReleaseSlots) ReleaseSlot(slot);
        m_ReleaseSlots.clear();
        UpdateAnimSlots(dt);
    }
    for (TSubAnim* sub : m_SubAnimList) {
        if (sub->slots.empty()) continue;
        BlendSubHierarchy(sub, dt);
        ApplyBoneRequests(sub->m_SubHier);
        if (!GpHAnimHierarchyUpdateMatrices(sub->m_SubHier)) KS_ERROR("GpHAnimUpdateHierarchyMatrices(m_SubHier)");
        // The list is filled anew by UpdateAnimSlots on each update; without this clear a slot
        // would be advanced and blended twice.
        sub->slots.clear();
    }
    // Comes last so that the base and all sub-hierarchies have had their chance to apply the
    // turns.
    DropFrameTurns();
}
