// CRagdoll: the rigid bodies and joints with which a dying character goes limp.
//
// What it is for. Every physical entity embeds one. When a character dies it
// is built as a fixed human set of ten parts (trunk, head, two upper arms,
// two forearms, two thighs, two shins) held by nine joints (hinges for the
// neck, elbows and knees, limited ball joints for the shoulders and hips),
// all made in the physics singleton's simulation. The physics figure
// "ragdoll.0" of the figures file supplies what the entity needs to show
// it: the bone each part drives in the 3D object and the two parts each
// figure joint joins. Every physics step the owning entity reads the parts'
// poses back (GetPartTransform, WriteObjectPose, WriteBonePose).
//
// Transforms. A transform of 12 floats is a position followed by the three
// rows of a rotation (the x, y and z axes in world space): a local point v
// lies at v·R + position. y is up.
//
// Who owns what. The ragdoll owns its bodies and joints (given back to the
// simulation by Release, joints first); the figure and the owner are not
// owned. A build that finds the simulation's pools exhausted gives back what
// it took and leaves the ragdoll unbuilt and unprepared; every loop runs over
// the bodies and joints that exist, never over the figure's counts alone.
#pragma once
#include <cstdint>

#include "core/util/utlvector.h"

struct TFigure;
struct TPhysObjectDesc;
class CEPhysical;
namespace rigidbody {
class RigidBody;
class Constraint;
class PhysicsSimulation;
}  // namespace rigidbody

// out = b · a (3 × 3 rotations of nine floats, rows).
void Mat3Multiply(const float a[9], const float b[9], float out[9]);

class CRagdoll {
public:
    static constexpr int32_t kParts = 10;
    static constexpr int32_t kJoints = 9;
    // Every length and offset of the human set is scaled by this when built.
    static constexpr float kScale = 0.7f;

    CRagdoll() { Reset(); }
    ~CRagdoll() { Release(); }
    CRagdoll(const CRagdoll&) = delete;
    CRagdoll& operator=(const CRagdoll&) = delete;

    // No figure, owner, bodies or joints; not prepared (nothing released).
    void Reset();
    // Empties both lists (nothing released: only given a ragdoll without
    // bodies), stores the owner, takes the record's figure; prepared.
    void Init(const TPhysObjectDesc* record, CEPhysical* owner);
    // Makes the ten bodies and nine joints at the owner transform (12 floats)
    // in the physics singleton's simulation. 1 built; 0 when there is no
    // simulation or a pool ran out (everything taken is given back, the
    // ragdoll is released).
    int32_t Build(const float transform[12]);
    // One rigid body of a figure's shapes (a geometry per shape, placed as the
    // figure places it) at the transform, for a simulated object: mass and
    // damping as given, the inertia of the first shape. 1 built; 0 without a
    // simulation or when a pool ran out (everything taken is given back; the
    // ragdoll stays prepared without bodies).
    int32_t BuildFromFigure(const TFigure* figure, const float transform[12], float mass, float linearDamping,
                            float angularDamping);
    // Joints first, then bodies, back to the simulation; lists freed, owner
    // forgotten, not prepared. Nothing when not prepared.
    void Release();
    // Every body active / parked, then every joint enabled / disabled.
    void Enable();
    void Disable();
    // Every geometry of every body takes that simulation material.
    void SetMaterial(int32_t materialId);
    // Moves every body: position p -> p·R + t, rotation -> its rotation · R.
    void PlaceAt(const float transform[12]);
    void PartImpulse(int32_t part, const float impulse[3]);
    void PartImpulseAtPoint(int32_t part, const float impulse[3], const float point[3]);
    // Both act on part 0 (the trunk).
    void ApplyImpulse(const float impulse[3]);
    void ApplyImpulseAtPoint(const float impulse[3], const float point[3]);
    // The part's current pose as 12 floats (a scratch of the ragdoll), or
    // null for a part that was not built.
    const float* GetPartTransform(int32_t part);
    // Hands every part's pose to the owner's SetShapeTransform (index 0 for
    // part 0, the figure part's bone id for the others).
    void WriteObjectPose();
    // Hands every figure joint's two part poses to the owner's RotateBone
    // (the bone of the joint's first part).
    void WriteBonePose();
    // A part's (or anchor's) world placement: rotation L·R (L the turn of
    // `angle` radians about the local z axis, the identity for exactly 0),
    // position P + (scale·offset)·R. 12 floats, a scratch of the ragdoll.
    const float* PartPlacement(const float owner[12], const float offset[3], float angle, float scale);

    bool IsPrepared() const { return m_Prepared != 0; }
    int32_t BodyCount() const { return m_Bodies.Count(); }
    int32_t JointCount() const { return m_Joints.Count(); }
    rigidbody::RigidBody* Body(int32_t part) const;
    rigidbody::Constraint* Joint(int32_t joint) const;
    const TFigure* Figure() const { return m_Figure; }
    CEPhysical* Owner() const { return m_Owner; }

private:
    // Gives every joint, then every body back to the simulation; lists emptied.
    void FreeParts(rigidbody::PhysicsSimulation* simulation);

    float m_Placement[12] = {};
    float m_PartTransform[12] = {};
    uint8_t m_Prepared = 0;
    const TFigure* m_Figure = nullptr;
    CUtlVector<rigidbody::RigidBody*> m_Bodies;
    CUtlVector<rigidbody::Constraint*> m_Joints;
    CEPhysical* m_Owner = nullptr;
};
