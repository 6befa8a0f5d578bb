// Physical entities ("physical", 256) and animated entities ("animated", 4096).
//
// A physical entity is a placed object that can be hurt: it keeps health
// and takes damage records (OnDamage), and it spawns its nested children
// and, when it breaks, its fragments. The animated entity plays skeletal
// animations on its 3D object; characters (characters.h) derive from it.
//
// What is here is the part of both classes the game object, the command
// channel and the character physics rely on: the class triples, health and
// damage, the children and fragments. The kinematic bodies, damage pushes,
// ragdolls and animation channels come with their own work; until then an
// animated entity stands in the bind pose of its model.
#pragma once
#include <cstdint>

#include "core/entities/base.h"

struct TDamageInfo;

class CEPhysical : public CEBase {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "physical"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEPhysical::CreateFunc; }
    // Max health 100 before the definition is read.
    int32_t OnCreate() override;
    // CEBase::Init; health and max health from the definition. 0.
    int32_t Init(TEntityDef* def) override;
    // The sound children, then the fragments (spawned inactive).
    int32_t SpawnChildren(TEntityDef* def) override;

    // Takes the damage record's damage off the health (never below what the
    // record asks, never above the max health). 0.
    virtual int32_t OnDamage(TDamageInfo* info);
    virtual float GetHealth() const { return m_Health; }
    // Stores the health, limited to the max health.
    virtual void SetHealth(float health) { m_Health = health < m_MaxHealth ? health : m_MaxHealth; }
    virtual void SetMaxHealth(float health) { m_MaxHealth = health; }
    float GetMaxHealth() const { return m_MaxHealth; }
    int32_t GetMaterialId() const { return m_MaterialId; }
    const CUtlVector<CEBase*>& Fragments() const { return m_Fragments; }

    static constexpr int32_t kTypeId = 256;

protected:
    float m_Health = 100.0f;
    float m_MaxHealth = 100.0f;
    int32_t m_MaterialId = 0;
    CUtlVector<CEBase*> m_Fragments;
};

class CEAnimated : public CEPhysical {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "animated"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEAnimated::CreateFunc; }

    // The hands animation-matrix type of the current binding (0 until the
    // animation matrices are built).
    virtual int32_t GetHandsMatrixType() { return m_HandsMatrixType; }
    // An animation-matrix event (column, fade, sync, loop) of the state
    // controller; the length of what it starts (0: nothing plays yet).
    virtual float ApplyAnimEvent(int32_t column, float fade, int32_t sync, int32_t loop);
    // The last event applied (column), -1 before any.
    int32_t LastAnimEvent() const { return m_LastAnimEvent; }
    int32_t AnimEventCount() const { return m_AnimEventCount; }

    static constexpr int32_t kTypeId = 4096;

protected:
    int32_t m_HandsMatrixType = 0;
    int32_t m_LastAnimEvent = -1;
    int32_t m_AnimEventCount = 0;
};
