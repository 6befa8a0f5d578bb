// Physical entities (see physical.h).
#include "core/entities/physical.h"

#include "core/cmdchan/damageinfo.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "graphics/gphanim.h"

#include <cmath>
#include <cstring>

#include "core/cms/missionscript.h"
#include "core/entities/characters.h"
#include "core/entities/sound.h"
#include "rigidbody/body.h"
#include "rigidbody/simulation.h"
#include "core/host.h"

CEBase* CEPhysical::CreateFunc() { return new CEPhysical; }

namespace {

const float kIdentityTransform[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

// Whether the current mission removes limp bodies once they sleep.
bool MissionRemovesLimpBodies() {
    const int32_t mission = g_pMissionScript ? g_pMissionScript->GetCurrentMission() : kCmsNoMission;
    return mission == kCmsMission02 || mission == kCmsMission05 || mission == kCmsMission09;
}

}  // namespace

CEPhysical::~CEPhysical() {
    // Normally Destroy has run; an entity deleted without it leaves nothing behind.
    ReleaseBody();
    if (m_Registered && g_pPhysics) g_pPhysics->RemoveObject(this);
    delete m_pShapes;
}

int32_t CEPhysical::OnCreate() {
    m_MaxHealth = 100.0f;
    m_Health = 100.0f;
    m_RagdollTime = -1.0f;
    return CEBase::OnCreate();
}

int32_t CEPhysical::Init(TEntityDef* def) {
    if (int32_t failed = CEBase::Init(def)) return failed;
    m_MaxHealth = def->health;
    m_Health = def->health;
    m_MaterialId = def->esi.materialId;
    CreateBody(&def->phys);
    return 0;
}

// The body's six steps run in order, each reading what the one before it set.
int32_t CEPhysical::CreateBody(const TPhysObjectDesc* record) {
    // 1. A fresh start.
    ReleaseBody();
    m_BodyFlags = kBodyPhysical;
    m_pPhysParent = nullptr;
    m_pAttachHook = nullptr;
    std::memcpy(m_BodyTransform, kIdentityTransform, sizeof(m_BodyTransform));
    std::memcpy(m_CurTransform, kIdentityTransform, sizeof(m_CurTransform));
    delete m_pShapes;
    m_pShapes = nullptr;
    if (!record) return 0;
    // 2. Flags.
    if (record->collide) m_BodyFlags |= kBodyCollide;
    if (record->isStatic) m_BodyFlags |= kBodyStatic;
    if (record->gravity) m_BodyFlags |= kBodyGravity;
    if (record->push) m_BodyFlags |= kBodyPush;
    if (record->sleep) m_BodyFlags |= kBodySleep;
    if (record->cantPush) m_BodyFlags |= kBodyCantPush;
    // 3. The record and what is read from it.
    m_PhysRecord = *record;
    m_DamageFactor = record->damageFactor;
    SetMass(record->mass);
    m_ColGroup = record->colGroup;
    m_BreakDamageFactor = record->breakDamageFactor;
    if (record->figure) {
        // 4. With a figure: simulated (its rigid body is built once the
        //    entity is placed, SpawnChildren) or a kinematic body.
        SetFigure(record->figure);
        if (record->rigid) {
            m_BodyFlags |= kBodySimulated;
            m_Ragdoll.Init(&m_PhysRecord, this);
            m_Ragdoll.SetMaterial(m_MaterialId);
        } else if (g_pPhysics) {
            m_pBody = g_pPhysics->CreateBody(nullptr, record->figure, m_ColGroup, m_MaterialId, this);
        }
    } else {
        // 5. Without: an empty shape record with the identity transform.
        m_pShapes = new TShapeRecord;
        std::memcpy(m_pShapes->transform, kIdentityTransform, sizeof(m_pShapes->transform));
    }
    // 6. Registered for stepping.
    if (g_pPhysics && !m_Registered) {
        g_pPhysics->AddObject(this);
        m_Registered = 1;
    }
    return 0;
}

void CEPhysical::SetFigure(const TFigure* figure) {
    if (!m_pShapes) {
        m_pShapes = new TShapeRecord;
        std::memcpy(m_pShapes->transform, kIdentityTransform, sizeof(m_pShapes->transform));
    }
    m_pShapes->shapes.RemoveAll();
    m_pShapes->joints.RemoveAll();
    if (!figure) return;
    for (int32_t i = 0; i < figure->boneCount; ++i) m_pShapes->shapes.AddToTail(figure->bones[i]);
    for (int32_t i = 0; i < figure->jointCount; ++i) m_pShapes->joints.AddToTail(figure->joints[i]);
}

void CEPhysical::ReleaseBody() {
    if (!m_pBody) return;
    rigidbody::PhysicsSimulation* simulation = g_pPhysics ? g_pPhysics->GetSimulation() : nullptr;
    if (simulation) {
        m_pBody->SetActiveState(0, nullptr);
        simulation->ReleaseBody(m_pBody);
    }
    m_pBody = nullptr;
}

int32_t CEPhysical::BuildRigidBody() {
    rigidbody::PhysicsSimulation* simulation = g_pPhysics ? g_pPhysics->GetSimulation() : nullptr;
    const TFigure* figure = m_PhysRecord.figure;
    if (!simulation || !figure || figure->boneCount <= 0) return 0;
    const float* pose = GetTransformRecord();
    return m_Ragdoll.BuildFromFigure(figure, pose, m_Mass, m_PhysRecord.linearDamping, m_PhysRecord.angularDamping);
}

int32_t CEPhysical::RespawnFragments(TEntityDef* def) {
    CEBase::SpawnChildren(def);
    for (int32_t i = 0; i < def->childCount; ++i) {
        TEntityDef* child = def->children[i];
        if (!child->isFragment) continue;
        CEBase* fragment = g_pGame ? g_pGame->SpawnEntity(child) : nullptr;
        if (!fragment) {
            ReportMessage(TempFormat("WARNING: entity '%s' couldn't respawn fragment entity '%s' with type '%s'",
                                     m_Name ? m_Name : "(null)", child->esi.name ? child->esi.name : "(null)",
                                     child->typeName ? child->typeName : "(null)"));
            continue;
        }
        fragment->SetActive(false);
        if (fragment->GetTypeId() >= kTypeId) m_Fragments.AddToTail(fragment);
    }
    // A simulated entity is placed now: its rigid body starts where it stands.
    if ((m_BodyFlags & kBodySimulated) && !(m_BodyFlags & kBodyRagdoll) && m_Ragdoll.IsPrepared() &&
        m_Ragdoll.BodyCount() == 0) {
        if (BuildRigidBody()) {
            m_Ragdoll.SetMaterial(m_MaterialId);
            if (!m_bActive) m_Ragdoll.Disable();
        }
    }
    return 0;
}

int32_t CEPhysical::Destroy() {
    delete m_pShapes;
    m_pShapes = nullptr;
    ReleaseBody();
    if (m_Registered && g_pPhysics) g_pPhysics->RemoveObject(this);
    m_Registered = 0;
    m_Ragdoll.Release();
    const int32_t result = CEBase::Destroy();
    m_Fragments.Purge();
    return result;
}

void CEPhysical::SetActive(bool active) {
    if ((active ? 1 : 0) == m_bActive) return;
    CEBase::SetActive(active);
    if (m_Ragdoll.IsPrepared()) {
        if (active)
            m_Ragdoll.Enable();
        else
            m_Ragdoll.Disable();
    }
    if (m_pBody) m_pBody->SetActiveState(active ? 1 : 0, nullptr);
    if (active)
        m_BodyFlags &= ~kBodySleep;
    else
        m_BodyFlags |= kBodySleep;
}

int32_t CEPhysical::OnAttach(CEBase* parent, const THook* hook) {
    CEBase::OnAttach(parent, hook);
    m_pPhysParent = parent && parent->GetTypeId() >= kTypeId ? parent : nullptr;
    m_pAttachHook = hook;
    if (!m_HookKeepSimulated) {
        if (m_Ragdoll.IsPrepared()) m_Ragdoll.Disable();
        if (m_pBody) m_pBody->SetActiveState(0, nullptr);
        m_BodyFlags |= kBodyAttached;
    }
    return 0;
}

int32_t CEPhysical::OnDetach(CEBase* parent, const THook* hook) {
    CEBase::OnDetach(parent, hook);
    m_pAttachHook = nullptr;
    if (m_BodyFlags & kBodyAttached) {
        m_BodyFlags &= ~kBodyAttached;
        if (m_Ragdoll.IsPrepared()) m_Ragdoll.Enable();
        if (m_pBody && m_bActive) m_pBody->SetActiveState(1, nullptr);
    }
    m_pPhysParent = nullptr;
    return 0;
}

void CEPhysical::SetShapeTransform(int32_t part, const float transform[12]) {
    if (part != 0 || !transform || !m_pShapes) return;
    std::memcpy(m_pShapes->transform, transform, sizeof(m_pShapes->transform));
}

void CEPhysical::RotateBone(int32_t, const float*, const float*) {}

void CEPhysical::PlaySoundSlot(int32_t slot) {
    m_LastSoundSlot = slot;
    if (m_pSoundSlots) m_pSoundSlots->Play(slot);
}

void CEPhysical::SetTransform(const float transform[12]) { CEBase::SetTransform(transform, transform + 3, 0); }

const float* CEPhysical::GetTransformRecord() {
    CEBase::GetTransform(m_CurTransform, m_CurTransform + 3);
    return m_CurTransform;
}

int32_t CEPhysical::GetBoneTransform(int32_t bone) {
    float pos[3], rot[9];
    I3dObject* object = Get3dObject();
    if (!object || !object->GetBoneMatrix(bone, pos, rot)) return 0;
    std::memcpy(m_BodyTransform, pos, sizeof(pos));
    std::memcpy(m_BodyTransform + 3, rot, sizeof(rot));
    return 1;
}

void CEPhysical::GetRootTransformInto(float out[12]) {
    // The design reads the root from the 3D object's bone alone. An object
    // without a skeleton (a crate, a rigid prop) or one no animation has
    // posed yet has no such bone and would leave the record as it was: its
    // root is the entity's own frame instead, where the object stands.
    I3dObject* object = Get3dObject();
    if (!object || !object->GetBoneMatrix(kBoneRoot, out, out + 3)) CEBase::GetTransform(out, out + 3);
    float ground[3];
    if (object && object->GetBoneMatrix(kBoneGround, ground, nullptr) && ground[1] < out[1]) out[1] = ground[1];
}

const float* CEPhysical::GetRootTransform() {
    GetRootTransformInto(m_BodyTransform);
    return m_BodyTransform;
}

void CEPhysical::Step(float step, float) {
    m_StepTime = step;
    if (m_BodyFlags & kBodyAttached) return;
    if ((m_BodyFlags & kBodySimulated) && m_Ragdoll.IsPrepared() && m_Ragdoll.BodyCount() > 0 && !m_FreshRagdoll) {
        if (m_BodyFlags & kBodyRagdoll) {
            // The entity stands 1.18 below the trunk, along the trunk's up axis.
            const float* trunk = m_Ragdoll.GetPartTransform(0);
            float placed[12];
            std::memcpy(placed, trunk, sizeof(placed));
            for (int i = 0; i < 3; ++i) placed[i] = trunk[i] - 1.18f * trunk[6 + i];
            SetShapeTransform(0, placed);
            m_Ragdoll.WriteBonePose();
        } else {
            m_Ragdoll.WriteObjectPose();
        }
        if (m_pShapes) SetTransform(m_pShapes->transform);
        return;
    }
    // A kinematic body follows the entity.
    if (m_pBody) {
        const float* t = GetTransformRecord();
        rigidbody::PhysMatrix frame;
        for (int r = 0; r < 3; ++r) frame.row[r] = rigidbody::PhysVec(t[3 + 3 * r], t[4 + 3 * r], t[5 + 3 * r]);
        frame.row[3] = rigidbody::PhysVec(t[0], t[1], t[2], 1.0f);
        m_pBody->SetTransform(frame);
    }
}

void CEPhysical::CheckRagdollTime() {
    if (m_RagdollTime == -1.0f) return;
    // The game-total time, read as the game clock as entity lifetimes read
    // it (CEBase::SetLifeTime): a pause does not age a limp body.
    const float now = g_GameTime;
    if (now > m_RagdollTime) m_FreshRagdoll = 0;
    if (now > m_RagdollTime + kRagdollSleepTime && m_Ragdoll.IsPrepared()) {
        m_BodyFlags |= kBodySleep;
        m_Ragdoll.Release();
        if (MissionRemovesLimpBodies()) {
            SetActive(false);
            ForgetAsTargetEverywhere(this);
            if (g_pGame) g_pGame->QueueRemoval(this);
        }
    }
    if (now > m_RagdollTime + kRagdollCheckEnd) m_RagdollTime = -1.0f;
}

int32_t CEPhysical::BecomeRagdoll(const TDamageInfo* info) {
    if (!info) return 0;
    // 2. The human figure, with the ragdoll's damping.
    const TFigure* figure = g_pPhysics ? g_pPhysics->FindFigure("ragdoll.0") : nullptr;
    const TPhysObjectDesc living = m_PhysRecord;
    m_PhysRecord.figure = figure;
    m_PhysRecord.linearDamping = 0.01f;
    m_PhysRecord.angularDamping = 0.1f;
    SetFigure(figure);
    // 3. Built at the victim's pose raised by 1.45 (before the kinematic
    //    body goes: a ragdoll that cannot be built leaves the entity as it was).
    m_Ragdoll.Release();
    m_Ragdoll.Init(&m_PhysRecord, this);
    float pose[12];
    std::memcpy(pose, info->pose, sizeof(pose));
    pose[1] += 1.45f;
    if (!m_Ragdoll.Build(pose)) {
        m_Ragdoll.Release();
        m_PhysRecord = living;
        SetFigure(living.figure);
        return 0;
    }
    m_LivingRecord = living;
    m_Ragdoll.SetMaterial(m_MaterialId);
    // 1. Limp and simulated; the kinematic body goes. The pose is the
    //    ragdoll's from now on: the clips stand still where they are (the
    //    death clip that starts with it would lay the body down a second
    //    time inside the limp one).
    m_PoseHeld = true;
    m_BodyFlags |= kBodyRagdoll | kBodySimulated;
    m_BodyFlags &= ~kBodySleep;
    ReleaseBody();
    // 4. The time it went limp.
    m_RagdollTime = g_GameTime;
    m_FreshRagdoll = 1;
    return 1;
}

void CEPhysical::StandUp(const float transform[12]) {
    if (!(m_BodyFlags & kBodyRagdoll)) return;
    m_Ragdoll.Release();
    m_RagdollTime = -1.0f;
    m_FreshRagdoll = 0;
    m_PoseHeld = false;
    if (auto* object = dynamic_cast<C3dObject*>(m_p3dObject)) object->ReleaseBoneHolds();
    // The body of the living (its flags too: no longer limp nor simulated).
    const TPhysObjectDesc living = m_LivingRecord;
    SetTransform(transform);
    CreateBody(&living);
}

void CEPhysical::ApplyRagdollImpulse(const float impulse[3], const float point[3]) {
    if (m_Ragdoll.IsPrepared() && m_Ragdoll.BodyCount() > 0) m_Ragdoll.ApplyImpulseAtPoint(impulse, point);
}

int32_t CEPhysical::OnDamage(TDamageInfo* info) {
    // 1. Only simulated entities take damage here (characters have their own).
    if (!info || !(m_BodyFlags & kBodySimulated)) return 0;
    // 2. The damage.
    m_Health -= info->damage;
    // 3. Broken: the fragments take this entity's place.
    if (m_Health <= 0.0f && m_Fragments.Count() > 0) {
        SetActive(false);
        for (int32_t i = 0; i < m_Fragments.Count(); ++i) {
            CEBase* fragment = m_Fragments[i];
            fragment->SetActive(true);
            const float* here = GetTransformRecord();
            auto* piece = static_cast<CEPhysical*>(fragment);
            if (piece->GetRagdoll().IsPrepared()) piece->GetRagdoll().PlaceAt(here);
        }
        return 0;
    }
    // 4. A push along the hit's normal (none for a ragdoll that just went limp).
    if (m_Ragdoll.IsPrepared() && m_Ragdoll.BodyCount() > 0 && !((m_BodyFlags & kBodyRagdoll) && m_FreshRagdoll)) {
        // A mass of 0 from data would divide by zero: the lightest mass counts.
        const float mass = m_Mass > kMinPushMass ? m_Mass : kMinPushMass;
        const float k = -1000.0f * m_DamageFactor * std::sqrt(1.2f / mass);
        const float push[3] = {k * info->normal[0], k * info->normal[1], k * info->normal[2]};
        m_Ragdoll.ApplyImpulse(push);
    }
    return 0;
}
