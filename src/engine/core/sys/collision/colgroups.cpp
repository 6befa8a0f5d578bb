// Collision groups and triggers of the collision detector.
#include <algorithm>

#include "core/sys/collision/coldet.h"
#include "core/sys/gxutil.h"
#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"

namespace {

// Sorts objects into four collision groups and finds the trigger volumes an entity touches. The
// position of an id in kGroupIds is also the index of its list in m_Groups, so GroupIndex leads
// from a group id to its list. AddToColGroup and RemoveFromColGroup edit those lists, while
// SetActiveGroups compares masks and switches collision for whole lists. Triggers take a separate
// path: CreateTriggers moves a clump into the detector's world and turns its atomics into
// world-space boxes, which GetTouchedTriggers later tests against an entity.
const int32_t kGroupIds[4] = {TF_GROUP_1, TF_GROUP_2, TF_GROUP_3, TF_GROUP_4};
// Radius of the sphere an entity stands in when triggers are asked about it.
const float kTriggerProbeRadius = 0.5f;

// Assigns the flags instead of adding to them, so whatever else was set on the atomic is dropped.
GpAtomic* SetTriggerFlags(GpAtomic* atomic, void*) {
    atomic->head.object.flags = gpATOMICRENDER;
    return atomic;
}

struct TriggerBuild {
    CColDet* colDet;
    bool failed;
};

// Atomics with the same id share one trigger, which gains a box from each. The id is cut to 16
// bits to fit the map's key. The atomic is returned even after an error, so the outcome travels
// back in the failed field.
GpAtomic* AddTriggerAtomicStep(GpAtomic* atomic, void* data) {
    auto* b = static_cast<TriggerBuild*>(data);
    int32_t id = GetAtomicId(atomic);
    CTrigger* trigger = b->colDet->m_Triggers.GetTrigger(static_cast<uint16_t>(id), 1);
    if (!trigger || !b->colDet->AddTriggerAtomic(trigger, atomic)) {
        KS_ERROR("g_pColDet->AddTriggerAtomic(atomic)");
        b->failed = true;
    }
    return atomic;
}

// Does the object hang on a parent: its entity on a parent entity, or its
// frame under another one?
bool HasOwnerParent(I3dObject* object) {
    if (object->GetOwnerParent()) return true;
    GxFrame* frame = object->Frame();
    return frame && GxFrameGetParent(frame);
}

}  // namespace

// ---- groups ----

int32_t CColDet::GroupIndex(int32_t group) const {
    for (int i = 0; i < 4; ++i)
        if (kGroupIds[i] == group) return i;
    return -1;
}

const std::vector<I3dObject*>& CColDet::GroupList(int32_t group) const {
    // A static empty list gives callers a valid reference for an unknown group id.
    static const std::vector<I3dObject*> none;
    int i = GroupIndex(group);
    return i < 0 ? none : m_Groups[i];
}

void CColDet::NotifyGroupList(std::vector<I3dObject*>& list, int32_t on) {
    for (I3dObject* object : list) object->SetCollisionEnabled(on, m_Id);
}

void CColDet::NotifyGroups(uint32_t groups, int32_t on) {
    // The walk goes 1, 3, 2, 4, which is not the order of kGroupIds, so the list has to be found
    // through GroupIndex and not by a loop counter.
    for (uint32_t group : {TF_GROUP_1, TF_GROUP_3, TF_GROUP_2, TF_GROUP_4})
        if (groups & group) NotifyGroupList(m_Groups[GroupIndex(static_cast<int32_t>(group))], on);
}

void CColDet::SetActiveGroups(uint32_t mask) {
    // Only groups whose state changes are notified. With groups 1 and 2 active and a mask of 2 and
    // 3, group 3 is switched on, group 1 is switched off and group 2 gets no call. The stored mask
    // must be replaced last, because both differences are taken against the old one.
    NotifyGroups(mask & TF_GROUPS & ~m_ActiveGroups, 1);
    NotifyGroups(m_ActiveGroups & ~mask, 0);
    m_ActiveGroups = mask & TF_GROUPS;
}

int32_t CColDet::AddToColGroup(I3dObject* object, int32_t group) {
    if (!object) {
        KS_ERROR("Object");
        return 0;
    }
    // Group 0 means no collision: the object is switched off, but lists it is already in keep it.
    if (group == 0) {
        object->SetCollisionEnabled(0, m_Id);
        return 1;
    }
    if (group == TF_STATIC_WORLD) {
        ReportMessage("ERROR : CColDet::AddToColGroup: TF_STATIC_WORLD - wrong collision group for object");
        return 0;
    }
    int i = GroupIndex(group);
    if (i < 0) {
        ReportMessage("ERROR : CColDet::AddToColGroup: wrong collision group ID ");
        return 0;
    }
    ColRememberEntity(object);
    // There is no check for an object already in the list; a second add stores a second entry, and
    // the object is then notified twice.
    m_Groups[i].push_back(object);
    // The object joins its list in any case, but collision goes on at once only if the group is
    // active and the object is in the world without a parent.
    if ((m_ActiveGroups & static_cast<uint32_t>(group)) && object->IsInWorld() && !HasOwnerParent(object))
        object->SetCollisionEnabled(1, m_Id);
    return 1;
}

int32_t CColDet::RemoveFromColGroup(I3dObject* object, int32_t group) {
    if (!object) {
        KS_ERROR("Object");
        return 0;
    }
    // Collision goes off before the group id is looked at, so it is off even when the call then
    // fails on a wrong id.
    object->SetCollisionEnabled(0, m_Id);
    if (group == 0) return 1;
    if (group == TF_STATIC_WORLD) {
        ReportMessage("ERROR : CColDet::RemoveFromColGroup: TF_STATIC_WORLD - wrong collision group for object");
        return 0;
    }
    int i = GroupIndex(group);
    if (i < 0) {
        ReportMessage("ERROR : CColDet::RemoveFromColGroup: wrong collision group ID ");
        return 0;
    }
    auto& list = m_Groups[i];
    // Takes out every entry of the object, including repeated ones. An object that is not in the
    // list still gives 1.
    list.erase(std::remove(list.begin(), list.end(), object), list.end());
    return 1;
}

// ---- triggers ----

CTrigger* CTriggerMap::GetTrigger(uint16_t id, int32_t create) {
    auto it = m_Map.find(id);
    if (it != m_Map.end()) return it->second.get();
    if (!create) return nullptr;
    CTrigger* trigger = m_ColDet ? m_ColDet->CreateTrigger(id) : new CTrigger(id);
    if (!trigger) {
        KS_ERROR("Trigger=m_ColDet->CreateTrigger(TriggerID)");
        return nullptr;
    }
    if (!AddTrigger(trigger)) {
        KS_ERROR("AddTrigger(Trigger)");
        return nullptr;
    }
    return trigger;
}

// The map takes ownership through its smart pointer. A different trigger already stored under the
// same id is deleted here, so pointers to it must not be kept.
int32_t CTriggerMap::AddTrigger(CTrigger* trigger) {
    m_Map[trigger->m_Id].reset(trigger);
    return 1;
}

void CTriggerMap::Clear() { m_Map.clear(); }

CTrigger* CColDet::CreateTrigger(uint16_t id) { return new CTrigger(id); }

int32_t CColDet::CreateTriggers(GpClump* clump) {
    if (!clump || !m_World) {
        KS_ERROR("GpWorldAddClump(m_World,Clump)");
        return 0;
    }
    // The clump moves over from whatever world read it; this world owns it from now on.
    if (GpWorld* current = GpClumpWorld(clump)) GpWorldRemoveClump(current, clump);
    if (!GpWorldAddClump(m_World, clump)) {
        KS_ERROR("GpWorldAddClump(m_World,Clump)");
        return 0;
    }
    // Recorded before the atomics are walked, so the clump stays listed even if one of the steps
    // below fails and 0 is returned.
    m_TriggerClumps.push_back(clump);
    // Render on, collision off: no query ever hits a trigger.
    if (!GpClumpForAllAtomics(clump, SetTriggerFlags, nullptr)) {
        KS_ERROR("GpClumpForAllAtomics(Clump,SetAtomicFlag,(void*)gpATOMICRENDER)");
        return 0;
    }
    TriggerBuild build = {this, false};
    if (!GpClumpForAllAtomics(clump, AddTriggerAtomicStep, &build) || build.failed) {
        KS_ERROR("GpClumpForAllAtomics(Clump, ::AddTriggerAtomic,NULL)");
        return 0;
    }
    return 1;
}

int32_t CColDet::AddTriggerAtomic(CTrigger* trigger, GpAtomic* atomic) {
    if (!atomic) {
        KS_ERROR("Atomic");
        return 0;
    }
    // The box is built from the first pose and the frame's matrix as they are now. It is not
    // updated here if the frame moves later.
    const GpGeom* geometry = atomic->geometry;
    if (!geometry || !geometry->poses || geometry->vertexCount <= 0) {
        KS_ERROR("Geo");
        return 0;
    }
    GxFrame* frame = GpAtomicGetFrame(atomic);
    const GxMatrix* ltm = frame ? GxFrameGetLTM(frame) : nullptr;
    GxBoundBox box = {};
    for (int32_t i = 0; i < geometry->vertexCount; ++i) {
        GxV3d p = geometry->poses[0].positions[i];
        if (ltm) GxV3dMapPoint(&p, &geometry->poses[0].positions[i], ltm);
        // The first vertex seeds both corners. Growing from the zeroed box would pull in the
        // origin: x values 5 and 7 must give 5 to 7, not 0 to 7.
        if (i == 0) {
            box = {p, p};
            continue;
        }
        box.sup = {std::max(box.sup.x, p.x), std::max(box.sup.y, p.y), std::max(box.sup.z, p.z)};
        box.inf = {std::min(box.inf.x, p.x), std::min(box.inf.y, p.y), std::min(box.inf.z, p.z)};
    }
    trigger->m_Boxes.push_back(box);
    return 1;
}

// Compares axis by axis, which amounts to testing the cube around the sphere. For a box from 0 to
// 1 and r 0.5, a centre at 1.5 on x still counts, since touching faces pass, while 1.6 does not.
int32_t SphereIntersectsBox(const float c[3], float r, const GxBoundBox& box) {
    if (c[0] + r < box.inf.x || c[1] + r < box.inf.y || c[2] + r < box.inf.z) return 0;
    if (c[0] - r > box.sup.x || c[1] - r > box.sup.y || c[2] - r > box.sup.z) return 0;
    return 1;
}

// Hands back the entity itself as the yes answer, and null when no box is touched or the entity
// has no object. The first box that matches ends the search.
void* CTrigger::Touches(void* entity) const {
    I3dObject* object = ColEntityObject(entity);
    if (!object) return nullptr;
    float pos[3], rot[9];
    object->GetWorldTransform(pos, rot);
    for (const GxBoundBox& box : m_Boxes)
        if (SphereIntersectsBox(pos, kTriggerProbeRadius, box)) return entity;
    return nullptr;
}

int32_t CColDet::GetTouchedTriggers(void* entity, uint16_t* ids, int32_t capacity) {
    int32_t written = 0;
    for (auto& entry : m_Triggers.m_Map) {
        // Keeps the writes inside ids. Once capacity is reached the remaining triggers are not
        // tested, so a result equal to capacity may leave some out.
        if (written >= capacity) break;
        if (entry.second->Touches(entity)) ids[written++] = entry.first;
    }
    return written;
}
