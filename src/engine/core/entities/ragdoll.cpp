// The ragdoll (see ragdoll.h).
#include "core/entities/ragdoll.h"

#include <cmath>
#include <cstring>

#include "core/entities/physical.h"
#include "core/sys/mathutil.h"
#include "core/util/utils.h"
#include "core/sys/world/mapfile.h"
#include "physics/physics.h"
#include "rigidbody/body.h"
#include "rigidbody/joints.h"
#include "rigidbody/simulation.h"

using rigidbody::Constraint;
using rigidbody::ConvexGeometry;
using rigidbody::PhysMatrix;
using rigidbody::PhysMatrix3;
using rigidbody::PhysVec;
using rigidbody::PhysVector;
using rigidbody::RigidBody;

namespace {

// Builds the bodies and joints of a limp figure, or the single body of a simulated object, and
// carries poses between the physics simulation and the owning entity. Init binds figure and owner;
// Build then turns the two tables below into bodies and, once these exist, joints that refer to
// them by index. BuildFromFigure instead makes one body out of a figure's shapes. GetPartTransform
// reads poses back, and WriteObjectPose and WriteBonePose hand them to the owner. PartPlacement
// and GetPartTransform each return a buffer inside the object that their next call overwrites.
enum TPartShape : int32_t { kPartBox, kPartSphere, kPartCylinder };

// One part of the human set: shape, mass, turn about its z axis, offset in
// the figure's frame, sizes (box: three full sizes; sphere: diameter;
// cylinder: diameter, height along y).
struct TRagdollPart {
    TPartShape shape;
    float mass;
    float angle;
    float offset[3];
    float size[3];
};

// Row order fixes the part numbers used by the joint table and the callers, with the trunk as 0.
// Neighbouring limbs meet at the joint anchors: the +x upper arm, 0.4 long around x = 0.45, ends
// at 0.65, the elbow's anchor, and the forearm, 0.6 long around 0.9, spans 0.6 to 1.2. The turn of
// ±kPi / 2 lays the arms, whose long side is y, along x. The masses add up to 85.
const TRagdollPart kRagdollParts[CRagdoll::kParts] = {
    {kPartBox, 40.0f, 0.0f, {0.0f, 0.0f, 0.0f}, {0.55f, 0.7f, 0.3f}},            // trunk
    {kPartSphere, 5.0f, 0.0f, {0.0f, 0.55f, 0.0f}, {0.3f, 0.0f, 0.0f}},          // head
    {kPartCylinder, 5.0f, -kPi / 2, {-0.45f, 0.28f, 0.0f}, {0.2f, 0.4f, 0.0f}},  // upper arm -x
    {kPartCylinder, 5.0f, kPi / 2, {0.45f, 0.28f, 0.0f}, {0.2f, 0.4f, 0.0f}},    // upper arm +x
    {kPartBox, 5.0f, -kPi / 2, {-0.9f, 0.28f, 0.0f}, {0.19f, 0.6f, 0.24f}},      // forearm -x
    {kPartBox, 5.0f, kPi / 2, {0.9f, 0.28f, 0.0f}, {0.19f, 0.6f, 0.24f}},        // forearm +x
    {kPartCylinder, 5.0f, 0.0f, {-0.2f, -0.6f, 0.0f}, {0.27f, 0.7f, 0.0f}},      // thigh -x
    {kPartCylinder, 5.0f, 0.0f, {0.2f, -0.6f, 0.0f}, {0.27f, 0.7f, 0.0f}},       // thigh +x
    {kPartBox, 5.0f, 0.0f, {-0.2f, -1.3f, 0.0f}, {0.3f, 0.8f, 0.3f}},            // shin -x
    {kPartBox, 5.0f, 0.0f, {0.2f, -1.3f, 0.0f}, {0.3f, 0.8f, 0.3f}},             // shin +x
};

// One joint: the limb part, the part nearer the trunk, the anchor, the kind
// (0 ball, 2 hinge), the ball's turn about z, the first limit, the second
// limit (ball joints) and whether it is on.
struct TRagdollJoint {
    // Both are row numbers of kRagdollParts, which Build uses as indexes into m_Bodies.
    int32_t first;
    int32_t second;
    float anchor[3];
    int32_t kind;
    // Read for ball joints only; a hinge takes its turn from HingeTurn.
    float angle;
    float low;
    float high;
    int32_t secondOn;
    float secondLow;
};

// Limits are in radians: 1.2566371 is 72°, a knee runs from -90° to 0 and an elbow from 0 to 90°.
// HingeTurn and the hip branch in Build test row numbers, so moving or inserting a row means
// changing the 3, 4, 5 and 6 there too.
const TRagdollJoint kRagdollJoints[CRagdoll::kJoints] = {
    {1, 0, {0.0f, 0.35f, 0.0f}, rigidbody::ConstraintHinge, 0.0f, -kPi / 4, kPi / 4, 0, 0.0f},      // neck
    {2, 0, {-0.22f, 0.28f, 0.0f}, rigidbody::ConstraintBall, kPi, 0.0f, 1.2566371f, 1, 1.0f},       // shoulder -x
    {3, 0, {0.22f, 0.28f, 0.0f}, rigidbody::ConstraintBall, 0.0f, 0.0f, 1.2566371f, 1, 1.0f},       // shoulder +x
    {4, 2, {-0.65f, 0.28f, 0.0f}, rigidbody::ConstraintHinge, 0.0f, 0.0f, kPi / 2, 0, 0.0f},        // elbow -x
    {5, 3, {0.65f, 0.28f, 0.0f}, rigidbody::ConstraintHinge, 0.0f, 0.0f, kPi / 2, 0, 0.0f},         // elbow +x
    {6, 0, {-0.2f, -0.32f, 0.0f}, rigidbody::ConstraintBall, 3 * kPi / 4, 0.0f, kPi / 4, 1, 1.0f},  // hip
                                                                                                    // -x
    {7, 0, {0.2f, -0.32f, 0.0f}, rigidbody::ConstraintBall, kPi / 4, 0.0f, kPi / 4, 1, 1.0f},       // hip +x
    {8, 6, {-0.2f, -0.95f, 0.0f}, rigidbody::ConstraintHinge, 0.0f, -kPi / 2, 0.0f, 0, 0.0f},       // knee -x
    {9, 7, {0.2f, -0.95f, 0.0f}, rigidbody::ConstraintHinge, 0.0f, -kPi / 2, 0.0f, 0, 0.0f},        // knee +x
};

// The hinge frames' turn A (A · owner rotation) by joint.
void HingeTurn(int32_t joint, float out[9]) {
    static const float kStraight[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const float kReversed[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    static const float kSideways[9] = {0, 0, -1, -1, 0, 0, 0, 1, 0};
    // Rows 3 and 4 are the elbows; the neck and the knees share kSideways. kReversed is kStraight
    // after a half turn about z, so the same range of 0 to 90° serves both mirrored arms.
    const float* turn = joint == 3 ? kStraight : joint == 4 ? kReversed : kSideways;
    std::memcpy(out, turn, sizeof(float) * 9);
}

// The turn about the world z axis by a radians, as rows.
void TurnZ(float a, float out[9]) {
    const float c = std::cos(a), s = std::sin(a);
    // The rows are the turned axes, to suit v · M: for a = kPi / 2 the x axis becomes (0, 1, 0).
    const float m[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    std::memcpy(out, m, sizeof(m));
}

// A 12-float transform as a library frame.
PhysMatrix FrameOf(const float t[12]) {
    PhysMatrix f;
    // The position comes first in the 12 floats but last in the library frame, so the rotation
    // rows start at float 3.
    for (int r = 0; r < 3; ++r) f.row[r] = PhysVec(t[3 + 3 * r], t[4 + 3 * r], t[5 + 3 * r]);
    f.row[3] = PhysVec(t[0], t[1], t[2], 1.0f);
    return f;
}

// A library frame as a 12-float transform.
void TransformOf(const PhysMatrix& f, float out[12]) {
    out[0] = f.row[3].x;
    out[1] = f.row[3].y;
    out[2] = f.row[3].z;
    for (int r = 0; r < 3; ++r) {
        out[3 + 3 * r] = f.row[r].x;
        out[4 + 3 * r] = f.row[r].y;
        out[5 + 3 * r] = f.row[r].z;
    }
}

// v · M for a row vector and a rotation of rows.
void RowTimes(const float v[3], const float m[9], float out[3]) {
    // out must not overlap v, since components are written while v is still being read.
    for (int c = 0; c < 3; ++c) out[c] = v[0] * m[c] + v[1] * m[3 + c] + v[2] * m[6 + c];
}

void Transpose(const float m[9], float out[9]) {
    // out must be a separate array: in place, an element would be overwritten before its mirror is
    // read.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[3 * c + r] = m[3 * r + c];
}

// Null without the physics singleton; both builds then return 0, and Release only drops its lists.
rigidbody::PhysicsSimulation* Simulation() { return g_pPhysics ? g_pPhysics->GetSimulation() : nullptr; }

}  // namespace

// With row vectors, b is the turn applied first and a the one after it. The product is gathered in
// r, so out may be the same array as a or b.
void Mat3Multiply(const float a[9], const float b[9], float out[9]) {
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * i + j] = b[3 * i] * a[j] + b[3 * i + 1] * a[3 + j] + b[3 * i + 2] * a[6 + j];
    std::memcpy(out, r, sizeof(r));
}

void CRagdoll::Reset() {
    m_Prepared = 0;
    m_Figure = nullptr;
    m_Owner = nullptr;
    m_Bodies.RemoveAll();
    m_Joints.RemoveAll();
}

void CRagdoll::Init(const TPhysObjectDesc* record, CEPhysical* owner) {
    m_Bodies.RemoveAll();
    m_Joints.RemoveAll();
    m_Owner = owner;
    // Release leaves this pointer as it is; only Init and Reset change it.
    m_Figure = record ? record->figure : nullptr;
    m_Prepared = 1;
}

RigidBody* CRagdoll::Body(int32_t part) const {
    return part >= 0 && part < m_Bodies.Count() ? m_Bodies[part] : nullptr;
}

Constraint* CRagdoll::Joint(int32_t joint) const {
    return joint >= 0 && joint < m_Joints.Count() ? m_Joints[joint] : nullptr;
}

const float* CRagdoll::PartPlacement(const float owner[12], const float offset[3], float angle, float scale) {
    // owner must not be m_Placement itself: the new rotation is written there before the owner's
    // rotation is read again for the offset.
    const float* rotation = owner + 3;
    float local[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // kRadToDeg is applied because Mat3FromAngles works in degrees.
    if (angle != 0.0f) {
        const float angles[3] = {0.0f, 0.0f, angle * kRadToDeg};
        Mat3FromAngles(angles, local);
    }
    Mat3Multiply(rotation, local, m_Placement + 3);
    // Only the offset is scaled, not the owner's position: at scale 0.7 an x offset of 0.9 becomes
    // 0.63 before it is turned and added.
    const float scaled[3] = {offset[0] * scale, offset[1] * scale, offset[2] * scale};
    float turned[3];
    RowTimes(scaled, rotation, turned);
    for (int i = 0; i < 3; ++i) m_Placement[i] = owner[i] + turned[i];
    return m_Placement;
}

void CRagdoll::FreeParts(rigidbody::PhysicsSimulation* simulation) {
    // A joint refers to two bodies, so joints go back before the bodies they hold. Without a
    // simulation the pointers are simply dropped.
    if (simulation) {
        for (int32_t j = 0; j < m_Joints.Count(); ++j) simulation->ReleaseConstraint(m_Joints[j]);
        for (int32_t b = 0; b < m_Bodies.Count(); ++b) simulation->ReleaseBody(m_Bodies[b]);
    }
    m_Joints.Purge();
    m_Bodies.Purge();
}

// Parts and joints are made together so that any failure frees all of them at one place.
int32_t CRagdoll::Build(const float transform[12]) {
    // Both lists have to be empty on entry, because new parts are appended while the joints look
    // their bodies up from index 0.
    rigidbody::PhysicsSimulation* simulation = Simulation();
    if (!simulation) return 0;
    const float s = kScale;
    // Failures below leave through here, which returns what was made so far. With m_Prepared at 0
    // a later Release does nothing.
    auto giveUp = [&](const char* what) {
        ReportMessage(TempFormat("WARNING: ragdoll not built: %s", what));
        FreeParts(simulation);
        m_Owner = nullptr;
        m_Prepared = 0;
        return 0;
    };

    for (const TRagdollPart& part : kRagdollParts) {
        RigidBody* body = simulation->NewRigidBody();
        if (!body) return giveUp("no rigid body left");
        // Listed before the next step can fail, so that giveUp returns this body too.
        m_Bodies.AddToTail(body);
        body->SetCollideInsideSet(1);
        body->SetLinearDrag(0.01f);
        body->SetAngularDrag(0.01f);
        ConvexGeometry* geometry = body->AttachNewGeometry();
        if (!geometry) return giveUp("no geometry left");
        PhysVector inertia;
        switch (part.shape) {
            case kPartBox:
                geometry->MakeBox(part.size[0] * s, part.size[1] * s, part.size[2] * s);
                // Inertia uses the scaled sizes, as the geometry does, but the unscaled mass: the
                // trunk is a box of 0.385 × 0.49 × 0.21 with mass 40.
                rigidbody::BoxInertiaDiagonal(&inertia, part.size[0] * s, part.size[1] * s, part.size[2] * s,
                                              part.mass);
                break;
            case kPartSphere:
                geometry->MakeSphere(part.size[0] * s);
                rigidbody::SphereInertiaDiagonal(&inertia, part.size[0] * s, part.mass);
                break;
            case kPartCylinder:
                geometry->MakeCylinder(part.size[0] * s, part.size[1] * s);
                rigidbody::CylinderInertiaDiagonal(&inertia, part.size[0] * s, part.size[1] * s, part.mass);
                break;
        }
        body->RefreshBounds();
        body->AssignInertia(inertia);
        body->AssignMass(part.mass);
        // The result points into m_Placement and is used up before the next PartPlacement call
        // replaces it.
        const float* placed = PartPlacement(transform, part.offset, part.angle, s);
        body->MoveTo(PhysVec(placed[0], placed[1], placed[2], 1.0f));
        PhysMatrix3 rotation;
        for (int r = 0; r < 3; ++r) rotation.row[r] = PhysVec(placed[3 + 3 * r], placed[4 + 3 * r], placed[5 + 3 * r]);
        body->Orient(rotation);
    }

    const float* ownerRotation = transform + 3;
    // Joints wait until all bodies exist, because a row may name any two parts.
    for (int32_t j = 0; j < kJoints; ++j) {
        const TRagdollJoint& row = kRagdollJoints[j];
        Constraint* joint = simulation->NewConstraint(m_Bodies[row.first], m_Bodies[row.second]);
        if (!joint) return giveUp("no constraint left");
        m_Joints.AddToTail(joint);
        float world[3];
        // An anchor is placed like a part without a turn of its own. Only the position, the first
        // three floats, is copied; the frame's rotation is filled in below.
        std::memcpy(world, PartPlacement(transform, row.anchor, 0.0f, s), sizeof(world));
        float frame[12];
        std::memcpy(frame, world, sizeof(world));
        joint->SetKind(row.kind);
        if (row.kind == rigidbody::ConstraintBall) {
            TurnZ(row.angle, frame + 3);
        } else {
            float turn[9];
            HingeTurn(j, turn);
            // This is turn · owner rotation, so the hinge's axes follow the way the owner faces.
            Mat3Multiply(ownerRotation, turn, frame + 3);
        }
        joint->PlaceInWorld(FrameOf(frame));
        if (j == 5 || j == 6) {
            // The hips' frame on the trunk: a turn about z, tipped forward by 54°.
            PhysMatrix trunk;
            // The trunk's pose is read back from its body so that the hip frame can be expressed
            // in the trunk's own axes.
            m_Bodies[row.second]->ReadPose(&trunk);
            float b[12];
            TransformOf(trunk, b);
            float z[9];
            TurnZ(row.angle, z);
            const float theta = -0.9424778f;
            const float x[9] = {1, 0, 0, 0, std::cos(theta), std::sin(theta), 0, -std::sin(theta), std::cos(theta)};
            float f[9], bt[9], onBody[12];
            Mat3Multiply(x, z, f);  // F = Z · X
            Transpose(b + 3, bt);
            Mat3Multiply(bt, f, onBody + 3);  // F · Bᵀ
            // This inverts v · B + position: take the trunk's position off, then turn by Bᵀ. For
            // an unturned trunk at the origin the +x hip anchor comes out as (0.14, -0.224, 0).
            const float rel[3] = {world[0] - b[0], world[1] - b[1], world[2] - b[2]};
            RowTimes(rel, bt, onBody);
            joint->PlaceOnBodyA(FrameOf(onBody));
        }
        joint->SetLimitLow(row.low);
        joint->SetLimitHigh(row.high);
        joint->SetLimitOn(1);
        if (row.secondOn) {
            joint->SetSecondLimitLow(row.secondLow);
            joint->SetSecondLimitOn(1);
        }
        joint->SetSolverPasses(4);
        joint->SetEnabled(1);
    }
    m_Prepared = 1;
    return 1;
}

int32_t CRagdoll::BuildFromFigure(const TFigure* figure, const float transform[12], float mass, float linearDamping,
                                  float angularDamping) {
    rigidbody::PhysicsSimulation* simulation = Simulation();
    // The bone count must be positive because bones[0] supplies the inertia further down.
    if (!simulation || !figure || figure->boneCount <= 0) return 0;
    RigidBody* body = simulation->NewRigidBody();
    if (!body) return 0;
    for (int32_t i = 0; i < figure->boneCount; ++i) {
        ConvexGeometry* geometry = body->AttachNewGeometry();
        if (!geometry) {
            // The body is not in m_Bodies yet, so FreeParts would miss it and it is released
            // directly.
            simulation->ReleaseBody(body);
            ReportMessage(TempFormat("WARNING: no physics geometry left for figure '%s'", figure->name.c_str()));
            return 0;
        }
        CPhysics::MakeShapeGeometry(geometry, figure->bones[i], 0);
    }
    body->RefreshBounds();
    body->SetLinearDrag(linearDamping);
    body->SetAngularDrag(angularDamping);
    PhysVector inertia;
    // The whole mass is treated as if it sat in the first shape. A sphere's size[0] is doubled
    // because SphereInertiaDiagonal takes a diameter: 0.25 gives 0.5.
    const TFigureBone& first = figure->bones[0];
    switch (first.shapeType) {
        case 1: rigidbody::SphereInertiaDiagonal(&inertia, 2.0f * first.size[0], mass); break;
        case 2: rigidbody::CylinderInertiaDiagonal(&inertia, 2.0f * first.size[0], 0.5f * first.size[1], mass); break;
        default: rigidbody::BoxInertiaDiagonal(&inertia, first.size[0], first.size[1], first.size[2], mass); break;
    }
    body->AssignInertia(inertia);
    body->AssignMass(mass);
    body->MoveTo(PhysVec(transform[0], transform[1], transform[2], 1.0f));
    PhysMatrix3 rotation;
    for (int r = 0; r < 3; ++r)
        rotation.row[r] = PhysVec(transform[3 + 3 * r], transform[4 + 3 * r], transform[5 + 3 * r]);
    body->Orient(rotation);
    // The body becomes part 0 when the list was empty, so ApplyImpulse reaches it. m_Prepared is
    // not set here, and Release skips an unprepared ragdoll, so Init has to come first.
    m_Bodies.AddToTail(body);
    return 1;
}

void CRagdoll::Release() {
    // A second call ends here, which lets the destructor run after an explicit Release.
    if (!m_Prepared) return;
    FreeParts(Simulation());
    m_Owner = nullptr;
    m_Prepared = 0;
}

void CRagdoll::Enable() {
    for (int32_t b = 0; b < m_Bodies.Count(); ++b) m_Bodies[b]->SetActiveState(1, nullptr);
    for (int32_t j = 0; j < m_Joints.Count(); ++j) m_Joints[j]->SetEnabled(1);
}

void CRagdoll::Disable() {
    for (int32_t b = 0; b < m_Bodies.Count(); ++b) m_Bodies[b]->SetActiveState(0, nullptr);
    for (int32_t j = 0; j < m_Joints.Count(); ++j) m_Joints[j]->SetEnabled(0);
}

void CRagdoll::SetMaterial(int32_t materialId) {
    for (int32_t b = 0; b < m_Bodies.Count(); ++b) {
        RigidBody* body = m_Bodies[b];
        // The walk over the geometries keeps its place in the body, so it is rewound first; null
        // ends it.
        body->RewindGeometries();
        while (ConvexGeometry* geometry = body->NextGeometry()) geometry->SetMaterialSlot(materialId);
    }
}

void CRagdoll::PlaceAt(const float transform[12]) {
    // The transform is applied on top of the current poses and about the world origin, not the
    // trunk, so calls add up: a body at the origin placed twice with (5, 0, 0) and no turn ends at
    // (10, 0, 0).
    const float* r = transform + 3;
    for (int32_t b = 0; b < m_Bodies.Count(); ++b) {
        PhysMatrix pose;
        m_Bodies[b]->ReadPose(&pose);
        float t[12];
        TransformOf(pose, t);
        float p[3];
        // With an x row of (0, 1, 0), a body at (1, 0, 0) turns to (0, 1, 0); a transform position
        // of (5, 0, 0) then puts it at (5, 1, 0).
        RowTimes(t, r, p);
        float rotation[9];
        Mat3Multiply(r, t + 3, rotation);  // the body's rotation · R
        m_Bodies[b]->MoveTo(PhysVec(p[0] + transform[0], p[1] + transform[1], p[2] + transform[2], 1.0f));
        PhysMatrix3 m;
        for (int i = 0; i < 3; ++i) m.row[i] = PhysVec(rotation[3 * i], rotation[3 * i + 1], rotation[3 * i + 2]);
        m_Bodies[b]->Orient(m);
    }
}

void CRagdoll::PartImpulse(int32_t part, const float impulse[3]) {
    RigidBody* body = Body(part);
    if (!body) {
        ReportMessage(TempFormat("ragdoll: no part %d", part));
        return;
    }
    body->ImpulseAtCenter(PhysVec(impulse[0], impulse[1], impulse[2]));
}

void CRagdoll::PartImpulseAtPoint(int32_t part, const float impulse[3], const float point[3]) {
    RigidBody* body = Body(part);
    if (!body) {
        ReportMessage(TempFormat("ragdoll: no part %d", part));
        return;
    }
    body->ImpulseAtPoint(PhysVec(impulse[0], impulse[1], impulse[2]), PhysVec(point[0], point[1], point[2], 1.0f));
}

// For an object made by BuildFromFigure, part 0 is its only body.
void CRagdoll::ApplyImpulse(const float impulse[3]) { PartImpulse(0, impulse); }

void CRagdoll::ApplyImpulseAtPoint(const float impulse[3], const float point[3]) {
    PartImpulseAtPoint(0, impulse, point);
}

const float* CRagdoll::GetPartTransform(int32_t part) {
    RigidBody* body = Body(part);
    // Unlike the impulse methods, this gives no report for a missing part, and m_PartTransform
    // keeps the previous pose.
    if (!body) return nullptr;
    PhysMatrix pose;
    body->ReadPose(&pose);
    TransformOf(pose, m_PartTransform);
    return m_PartTransform;
}

void CRagdoll::WriteObjectPose() {
    if (!m_Owner) return;
    for (int32_t i = 0; i < m_Bodies.Count(); ++i) {
        const float* pose = GetPartTransform(i);
        const int32_t bone = i == 0 || !m_Figure || i >= m_Figure->boneCount ? 0 : m_Figure->bones[i].index;
        // Index 0 belongs to part 0, so another part that maps to 0 is skipped rather than
        // overwriting it. With a figure of 8 bones parts 8 and 9 are left out; without a figure
        // only part 0 is written.
        if (i != 0 && bone == 0) continue;
        m_Owner->SetShapeTransform(bone, pose);
    }
}

void CRagdoll::WriteBonePose() {
    if (!m_Owner || !m_Figure) return;
    for (int32_t j = 0; j < m_Figure->jointCount; ++j) {
        const TFigureJoint& joint = m_Figure->joints[j];
        // Body rejects negative and unbuilt parts. joint.a needs the further check because it also
        // indexes bones, which joint.b does not.
        if (!Body(joint.a) || !Body(joint.b) || joint.a >= m_Figure->boneCount) continue;
        float a[12], b[12];
        // Both calls return the same buffer, so without copies a and b would hold one pose.
        std::memcpy(a, GetPartTransform(joint.a), sizeof(a));
        std::memcpy(b, GetPartTransform(joint.b), sizeof(b));
        m_Owner->RotateBone(m_Figure->bones[joint.a].index, a, b);
    }
}
