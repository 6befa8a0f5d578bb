// Physical entities ("physical", 256).
//
// A physical entity is a placed object that can be hurt and that has a body
// in the physics world. It keeps health and takes damage records
// (OnDamage), spawns its nested children and, when it breaks, its
// fragments. It has two faces: the entity interface of CEBase and
// IEntityBody (physics/physics.h), through which the physics singleton steps
// it every physics frame.
//
// Bodies. Usually the entity is kinematic: the physics singleton makes a
// body of its collision figure's shapes (CPhysics::CreateBody) that follows
// the entity at every step and moves the simulated bodies it meets. A
// definition with `phys.rigid` makes a simulated entity instead: its figure's
// shapes become one rigid body (the entity's ragdoll of one part) that the
// simulation moves and that damage pushes; the entity follows it. A dying
// character goes limp (BecomeRagdoll): its kinematic body goes away and the
// ten-part human ragdoll (ragdoll.h) takes over, posing the 3D object every
// step; 20 s later the ragdoll is given back and the body sleeps where it
// lies, and in the missions with index 1, 4 and 8 the entity is removed.
//
// Body flags (GetBodyFlags): see the kBody* constants below.
//
// The animated entity (animated.h) derives from it.
#pragma once
#include <cstdint>

#include "core/entities/base.h"
#include "core/entities/ragdoll.h"
#include "core/sys/world/mapfile.h"
#include "physics/physics.h"

struct TDamageInfo;
namespace rigidbody {
class AnimatedBody;
}

// Bits of a physical entity's body flags.
enum : int32_t {
    kBodyCollide = 0x1,
    kBodyStatic = 0x2,  // the physics singleton does not step it
    kBodySleep = 0x4,   // asleep: not stepped
    kBodyGravity = 0x8,
    kBodyPush = 0x10,
    kBodyFollowsRoot = 0x100,
    kBodyAttached = 0x400,  // hangs on a parent: not stepped, follows it
    kBodyPhysical = 0x1000,
    kBodySimulated = 0x2000,  // moved by rigid bodies (its ragdoll)
    kBodyCantPush = 0x4000,
    kBodyRagdoll = 0x10000,  // limp
};

// Gameplay's bone ids of the root transform (GetRootTransformInto): the
// skeleton's root, and the ground point whose height the root takes when it
// lies lower. On the human skeleton they are the pelvis and the left foot
// (ObjectBoneNode, core/sys/objects/object3d.h).
const int32_t kBoneRoot = 0;
const int32_t kBoneGround = 221;

// Seconds after going limp at which the ragdoll is given back (and, in the
// missions that ask for it, the body removed), and at which the check ends.
const float kRagdollSleepTime = 20.0f;
const float kRagdollCheckEnd = 25.0f;
// The lightest mass a damage push reckons with (a mass of 0 from data).
const float kMinPushMass = 0.01f;

// The shapes of an entity's collision figure and the transform the physics
// step last wrote (position, then three rotation rows).
struct TShapeRecord {
    CUtlVector<TFigureBone> shapes;
    CUtlVector<TFigureJoint> joints;
    float transform[12];
};

class CEPhysical : public CEBase, public IEntityBody {
public:
    CEPhysical() = default;
    ~CEPhysical() override;
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "physical"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEPhysical::CreateFunc; }
    // Max health and health 100; not limp.
    int32_t OnCreate() override;
    // CEBase::Init; health and max health from the definition; the material
    // id; the body (CreateBody). 0.
    int32_t Init(TEntityDef* def) override;
    // The sound children, then the fragments (spawned inactive).
    int32_t RespawnFragments(TEntityDef* def);
    // The entity's children: RespawnFragments (the entity interface's name
    // for the operation a physical entity overrides).
    int32_t SpawnChildren(TEntityDef* def) override { return RespawnFragments(def); }
    // Shape record, body, registration and ragdoll go; then CEBase::Destroy.
    int32_t Destroy() override;
    // The ragdoll's bodies follow the active switch; asleep while inactive.
    void SetActive(bool active) override;
    // A physical parent is remembered; unless the hook keeps it simulated the
    // entity stops being stepped (and its ragdoll parks) while attached.
    int32_t OnAttach(CEBase* parent, const THook* hook) override;
    int32_t OnDetach(CEBase* parent, const THook* hook) override;
    // The frame transform (the same as GetTransform).
    void GetWorldTransform(float pos[3], float rot[9]) override { GetTransform(pos, rot); }

    // ---- body ----
    // Flags from the record, a copy of it, the shapes of its figure and the
    // body (kinematic, or simulated for `phys.rigid`); registered with the
    // physics singleton. 0.
    virtual int32_t CreateBody(const TPhysObjectDesc* record);
    // A simulated entity loses the damage; a breaking one lets its fragments
    // out; a simulated one is pushed along the hit's normal. 0.
    virtual int32_t OnDamage(TDamageInfo* info);
    virtual void SetMaxHealth(float health) { m_MaxHealth = health; }
    // Stores the health, limited to the max health.
    virtual void SetHealth(float health) { m_Health = health < m_MaxHealth ? health : m_MaxHealth; }
    virtual float GetMaxHealth() const { return m_MaxHealth; }
    virtual float GetHealth() const { return m_Health; }

    // Goes limp: the kinematic body goes, the human ragdoll is built at the
    // record's pose raised by 1.45. 1 limp, 0 when no ragdoll could be built
    // (the entity stays as it was).
    int32_t BecomeRagdoll(const TDamageInfo* info);
    // The end of the limp state (a revived character): the ragdoll is given
    // back, the pose is the animations' again (no bone held), and the entity
    // stands at the transform (position, three rotation rows) with the body
    // it had before it went limp. Nothing for an entity that is not limp.
    void StandUp(const float transform[12]);
    // An impulse at a world point on the ragdoll's trunk (when prepared).
    void ApplyRagdollImpulse(const float impulse[3], const float point[3]);

    // ---- IEntityBody ----
    // The owning entity.
    CEBase* GetEntity() { return this; }
    // The entity's 3D object (Get3DObject, as the body face asks for it).
    I3dObject* Get3dObject() const { return Get3DObject(); }
    void CheckRagdollTime() override;
    void Step(float step, float count) override;
    int32_t IsStatic() override { return (m_BodyFlags & kBodyStatic) != 0; }
    int32_t IsSleeping() override { return (m_BodyFlags & kBodySleep) != 0; }
    void AddEntityRef() override { AddRef(); }
    void ReleaseEntityRef() override { Release(); }
    int32_t TestFlags(int32_t mask) const { return (m_BodyFlags & mask) != 0; }
    int32_t Collides() const { return TestFlags(kBodyCollide); }
    // Bit 0x100 (the program itself never sets it).
    int32_t FollowsRoot() const { return TestFlags(kBodyFollowsRoot); }
    int32_t CanPush() const { return TestFlags(kBodyPush); }
    void SetFlags(int32_t bits) { m_BodyFlags |= bits; }
    void ClearFlags(int32_t bits) { m_BodyFlags &= ~bits; }
    int32_t GetBodyFlags() const { return m_BodyFlags; }
    void SetMass(float mass) { m_Mass = mass; }
    float GetMass() const { return m_Mass; }
    int32_t GetColGroup() const { return m_ColGroup; }
    void SetColGroup(int32_t group) { m_ColGroup = group; }
    // Copies the figure's shapes and joints into the shape record (made when missing).
    void SetFigure(const TFigure* figure);
    const TShapeRecord* GetShapes() const { return m_pShapes; }
    // The push factor of hits (`phys.damagefactor`). The design names it
    // GetDamageFactor on the body face; the entity interface has its own
    // GetDamageFactor (the multiplier of a character's shots, which
    // characters answer), and one class with both faces can have only one
    // function of that name and signature: this one keeps its own name.
    float GetPushFactor() const { return m_DamageFactor; }
    CRagdoll& GetRagdoll() { return m_Ragdoll; }
    // Index 0 copies the transform (12 floats) into the shape record; other indices are ignored.
    virtual void SetShapeTransform(int32_t part, const float transform[12]);
    // A ragdoll joint's two part poses for the bone: nothing for a physical entity.
    virtual void RotateBone(int32_t bone, const float pose[12], const float reference[12]);
    // The entity's frame from a transform (12 floats), not re-orthonormalised.
    void SetTransform(const float transform[12]);
    using CEBase::SetTransform;
    // The entity's frame into the current-transform field; returns it.
    const float* GetTransformRecord();
    // The bone's world transform from the 3D object into the body-transform
    // field. 1 filled; 0 when the object has no such bone or is not posed
    // yet (the field keeps what it held).
    int32_t GetBoneTransform(int32_t bone);
    // The root transform into out (position, three rotation rows): that of
    // bone kBoneRoot, its height lowered to that of bone kBoneGround when that
    // bone lies lower; the entity's own frame for an object without them.
    void GetRootTransformInto(float out[12]);
    // The same into the body-transform field; returns it.
    const float* GetRootTransform();
    const float* GetBodyTransform() const { return m_BodyTransform; }

    // Plays the entity's sound slot (the last slot asked for is kept for checks).
    void PlaySoundSlot(int32_t slot);
    int32_t LastSoundSlot() const { return m_LastSoundSlot; }

    const TPhysObjectDesc& GetPhysRecord() const { return m_PhysRecord; }
    rigidbody::AnimatedBody* GetKinematicBody() const { return m_pBody; }
    float GetRagdollTime() const { return m_RagdollTime; }
    int32_t IsFreshRagdoll() const { return m_FreshRagdoll; }
    float GetStepTime() const { return m_StepTime; }
    CEBase* GetPhysicalParent() const { return m_pPhysParent; }
    int32_t GetMaterialId() const { return m_MaterialId; }
    const CUtlVector<CEBase*>& Fragments() const { return m_Fragments; }

    static constexpr int32_t kTypeId = 256;

protected:
    // Gives the kinematic body back to the simulation.
    void ReleaseBody();
    // Rigid bodies of the figure's shapes for a `phys.rigid` entity (one
    // body, a geometry per shape). 1 built.
    int32_t BuildRigidBody();

    TShapeRecord* m_pShapes = nullptr;
    float m_MaxHealth = 100.0f;
    float m_Health = 100.0f;
    float m_RagdollTime = -1.0f;
    float m_StepTime = 0.0f;
    TPhysObjectDesc m_PhysRecord = {};
    // The record of the body before the entity went limp (StandUp makes it again).
    TPhysObjectDesc m_LivingRecord = {};
    CEBase* m_pPhysParent = nullptr;
    const THook* m_pAttachHook = nullptr;
    float m_BodyTransform[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    float m_CurTransform[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    CUtlVector<CEBase*> m_Fragments;
    float m_BreakDamageFactor = 0.01f;
    float m_DamageFactor = 0.08f;
    uint8_t m_FreshRagdoll = 0;
    int32_t m_BodyFlags = kBodyPhysical;
    float m_Mass = 80.0f;
    int32_t m_ColGroup = 0;
    int32_t m_MaterialId = 0;
    CRagdoll m_Ragdoll;
    rigidbody::AnimatedBody* m_pBody = nullptr;
    int32_t m_Registered = 0;
    int32_t m_LastSoundSlot = -1;
};
