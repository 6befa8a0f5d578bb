// The root entity (see base.h).
#include "core/entities/base.h"

#include <cmath>
#include <cstddef>

#include "core/cmd/charstatements.h"
#include "core/entities/charstatements.h"
#include "core/animator/animmanager.h"
#include "core/entities/sound.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/mathutil.h"
#include "core/util/utils.h"
#include "sound/sound.h"
#include "core/host.h"

namespace {

int32_t g_NextUID = 0;

// The persistent fields of every entity (the field-table layout of
// IStreamable); the offsets are measured on the first entity that asks.
TFieldDesc g_BaseFields[] = {
    {kFieldInt, "m_UID", 0, 4, kFieldSaved},
    {kFieldInt, "m_RefCount", 0, 4, kFieldSaved},
    {kFieldEntity, "m_pParent", 0, static_cast<int32_t>(sizeof(void*)), kFieldSaved},
    {kFieldVector, "m_Pos", 0, 12, kFieldSaved},
    {kFieldVector, "m_Angles", 0, 12, kFieldSaved},
    {kFieldEnd, nullptr, 0, 0, 0},
};
bool g_BaseFieldsMeasured = false;

int32_t FieldOffset(const CEBase* entity, const void* field) {
    return static_cast<int32_t>(static_cast<const char*>(field) - reinterpret_cast<const char*>(entity));
}

// The scene's access to entities behind their 3D objects.
int32_t AccessTypeId(void* entity) { return EntityOf(entity)->GetTypeId(); }
I3dObject* AccessObject(void* entity) { return EntityOf(entity)->Get3DObject(); }
void* AccessParent(void* entity) { return EntityOf(entity)->GetParent(); }
int32_t AccessColGroup(void* entity) { return EntityOf(entity)->GetTraceClass(); }
void AccessDetachChild(void* parent, void* child) {
    CEBase* c = EntityOf(child);
    EntityOf(parent)->DetachChild(c, &c->GetHook());
}

// The engine's entity counters, when an engine runs.
void CountEntityCreated() {
    if (g_pEngine) g_pEngine->Count(EEngineCount::EntityCreated);
}
void CountEntityDestroyed() {
    if (g_pEngine) g_pEngine->Count(EEngineCount::EntityDestroyed);
}

}  // namespace

void InstallEntityAccess() {
    static const TColEntityAccess colAccess = {AccessTypeId, AccessObject};
    static const TObjectOwnerAccess ownerAccess = {AccessParent, AccessColGroup, AccessDetachChild};
    SetColEntityAccess(&colAccess);
    SetObjectOwnerAccess(&ownerAccess);
    g_pCharacterStatements = GameCharacterStatements();
}

void RemoveEntityAccess() {
    SetColEntityAccess(nullptr);
    SetObjectOwnerAccess(nullptr);
    g_pCharacterStatements = nullptr;
}

void AnglesFromForward(const float forward[3], float angles[3]) {
    const float x = forward[0], y = forward[1], z = forward[2];
    float yaw;
    if (z > 0.0f)
        yaw = -std::atan(x / z);
    else if (z < 0.0f)
        yaw = kPi - std::atan(x / z);
    else
        yaw = x < 0.0f ? kPi * 0.5f : -kPi * 0.5f;
    const float pitch = std::asin(y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y));
    angles[0] = yaw * kRadToDeg;
    angles[1] = pitch * kRadToDeg;
    angles[2] = 0.0f;
}

CEBase::CEBase() = default;

CEBase::~CEBase() {
    // Destroy releases everything; a never-initialised entity only has its lists.
    m_Children.Purge();
    FreeString(m_Name);
    FreeString(m_Subtitle);
    delete m_pSoundSlots;
}

CEBase* CEBase::CreateFunc() { return new CEBase; }

int32_t CEBase::NextUID() { return g_NextUID; }
void CEBase::SetNextUID(int32_t uid) { g_NextUID = uid; }

void CEBase::InitDataMap() {
    if (!g_BaseFieldsMeasured) {
        const void* fields[5] = {&m_UID, &m_RefCount, &m_pParent, m_Pos, m_Angles};
        for (int i = 0; i < 5; ++i) g_BaseFields[i].offset = FieldOffset(this, fields[i]);
        g_BaseFieldsMeasured = true;
    }
    m_DataMap.fields = g_BaseFields;
    m_DataMap.count = static_cast<int32_t>(sizeof g_BaseFields / sizeof g_BaseFields[0]);
    m_DataMap.reserved = 0;
}

// The engine's entity counters: the summary of the game's services has the
// base constructor and destructor count them, the entity's own description
// OnCreate and Destroy. The entity's own description is followed (here and
// in Destroy), so the counts are of entities the game created and destroyed,
// not of every object of an entity class.
int32_t CEBase::OnCreate() {
    m_ScriptFlags = 0;
    FreeString(m_Name);
    m_Name = nullptr;
    CountEntityCreated();
    return 0;
}

int32_t CEBase::Init(TEntityDef* def) {
    m_p3dObject = def->object;
    if (m_p3dObject) m_p3dObject->CreateShadow(def->shadowGroup);
    m_LifeTime = kNoLifeTime;
    m_UID = g_NextUID++;
    m_RefCount = 0;
    m_pParent = nullptr;
    m_Children.RemoveAll();
    m_Children.Extend(4);
    m_Children.RemoveAll();
    m_bActive = 1;
    AddRef();
    InitDataMap();
    delete m_pSoundSlots;
    m_pSoundSlots = new CSoundSlots(this);
    m_Flags = def->flags;
    m_GroupId = def->groupId;
    FreeString(m_Name);
    m_Name = DupString(def->esi.name);
    FreeString(m_Subtitle);
    m_Subtitle = DupString(def->subtitle);
    // The transform animation plays on the 3D object at once (the object
    // takes no blend time); one that does not load is reported and skipped.
    if (def->animTransform && m_p3dObject) {
        GtAnimAnimation* animation =
            g_pAnimManager ? g_pAnimManager->LoadAnimationFromFile(def->animTransform) : nullptr;
        if (!animation || m_p3dObject->SetAnimation(animation) != 0)
            ReportMessage(TempFormat("WARNING: couldn't load transform anim '%s' for entity '%s'", def->animTransform,
                                     m_Name ? m_Name : "(null)"));
    }
    m_HookWord = 0;
    m_HookKeepSimulated = 0;
    m_Hook.boneId = def->hookBone;
    m_Hook.parent = nullptr;
    if (def->hookBone != kNoHookBone) {
        VecCopy(m_Hook.position, def->hookOrigin);
        Mat3FromAngles(def->hookAngles, m_Hook.rotation);
    }
    return 0;
}

int32_t CEBase::SpawnChildren(TEntityDef* def) {
    for (int32_t i = 0; i < def->childCount; ++i) {
        TEntityDef* child = def->children[i];
        if (!child->isNested || child->typeId != CESound::kTypeId) continue;
        CEBase* sound = g_pGame ? g_pGame->SpawnEntity(child) : nullptr;
        if (sound) {
            m_pSoundSlots->Add(sound, sound->GetGroupId());
        } else if (SoundSystemRunning()) {
            ReportMessage(TempFormat("WARNING: entity '%s' couldn't spawn child entity '%s' with type '%s' (%s)",
                                     m_Name ? m_Name : "(null)", child->esi.name ? child->esi.name : "(null)",
                                     child->typeName ? child->typeName : "(null)",
                                     child->sound.path ? child->sound.path : "(null)"));
        }
    }
    return 0;
}

int32_t CEBase::Destroy() {
    CountEntityDestroyed();
    while (m_Children.Count() > 0) {
        CEBase* child = m_Children[0];
        DetachChild(child, &child->GetHook());
        // A child the detach could not take off the list is dropped from it here.
        m_Children.FindAndRemove(child);
        if (g_pGame)
            g_pGame->RemoveEntity(child);
        else
            child->m_pParent = nullptr;
    }
    m_Children.Purge();
    if (m_p3dObject) {
        I3dObject* object = m_p3dObject;
        m_p3dObject = nullptr;
        object->Destroy();
        delete object;
    }
    delete m_pSoundSlots;
    m_pSoundSlots = nullptr;
    FreeString(m_Name);
    m_Name = nullptr;
    FreeString(m_Subtitle);
    m_Subtitle = nullptr;
    return 0;
}

int32_t CEBase::Frame() {
    if (!m_bActive) return 0;
    if (m_p3dObject) m_p3dObject->Update(m_PoseHeld ? 0.0f : g_FrameTime);
    if (m_LifeTime != kNoLifeTime && g_GameTime > m_LifeTime && g_pGame) g_pGame->QueueRemoval(this);
    return 0;
}

void CEBase::Show(bool show) {
    if (m_p3dObject) m_p3dObject->SetInWorld(show ? 1 : 0);
}

int32_t CEBase::AttachChild(CEBase* child, const THook* hook) {
    if (!child) return 1;
    if (m_p3dObject && child->m_p3dObject) m_p3dObject->AttachChild(child->m_p3dObject, hook);
    child->OnAttach(this, hook);
    if (m_Children.Find(child) < 0) m_Children.AddToTail(child);
    return 0;
}

int32_t CEBase::DetachChild(CEBase* child, const THook* hook) {
    if (!child) return 1;
    if (m_p3dObject && child->m_p3dObject) m_p3dObject->DetachChild(child->m_p3dObject);
    child->OnDetach(this, hook);
    m_Children.FindAndRemove(child);
    return 0;
}

int32_t CEBase::OnAttach(CEBase* parent, const THook*) {
    m_pParent = parent;
    return 0;
}

int32_t CEBase::OnDetach(CEBase*, const THook*) {
    m_pParent = nullptr;
    return 0;
}

void CEBase::SetPosition(const float pos[3], int32_t) {
    if (m_p3dObject) m_p3dObject->SetPosition(pos);
}

void CEBase::GetPosition(float pos[3]) {
    GetTransform(m_Pos, m_Rot);
    VecCopy(pos, m_Pos);
}

void CEBase::SetAngles(const float angles[3]) {
    if (m_p3dObject) m_p3dObject->SetAngles(angles);
}

void CEBase::GetAngles(float angles[3]) {
    GetTransform(m_Pos, m_Rot);
    const float roll = m_Angles[2];
    AnglesFromForward(m_Rot + 6, m_Angles);
    m_Angles[2] = roll;
    VecCopy(angles, m_Angles);
}

void CEBase::GetTransform(float pos[3], float rot[9]) {
    if (m_p3dObject) m_p3dObject->GetTransform(pos, rot);
}

void CEBase::GetWorldTransform(float pos[3], float rot[9]) {
    if (m_p3dObject) m_p3dObject->GetWorldTransform(pos, rot);
}

void CEBase::SetTransform(const float pos[3], const float rot[9], int32_t flag) {
    if (m_p3dObject) m_p3dObject->SetTransform(pos, rot, flag);
}

// A lifetime runs on the game-total time, read as the game clock g_GameTime
// (the clock of a limp body's timing too, CEPhysical::CheckRagdollTime): it
// stands still while an interface screen pauses the game, so an effect or a
// tracer does not use its time up behind an open menu. (The engine's total
// time g_TotalTime goes on during a pause.)
void CEBase::SetLifeTime(float seconds) { m_LifeTime = g_GameTime + seconds; }

void CEBase::SetActive(bool active) {
    if ((active ? 1 : 0) == m_bActive) return;
    for (int32_t i = 0; i < m_Children.Count(); ++i) m_Children[i]->SetActive(active);
    m_bActive = active ? 1 : 0;
    Show(active);
}
