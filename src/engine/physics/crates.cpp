// Developer crates dropped over the level, and their rest reports.
#include "physics/crates.h"

#include <cmath>

#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"

using rigidbody::PhysMatrix;
using rigidbody::PhysVec;
using rigidbody::PhysVector;

CPhysCrate::CPhysCrate(int32_t number, rigidbody::PhysicsSimulation* simulation, rigidbody::RigidBody* body)
    : m_Number(number), m_Simulation(simulation), m_Body(body) {
    GetPosition(m_Last);
}

CPhysCrate::~CPhysCrate() {
    Hide();
    if (m_Simulation && m_Body) m_Simulation->ReleaseBody(m_Body);
}

void CPhysCrate::ReleaseEntityRef() {
    if (--m_Refs <= 0) delete this;
}

void CPhysCrate::GetPosition(float out[3]) const {
    PhysMatrix pose;
    m_Body->ReadPose(&pose);
    out[0] = pose.row[3].x;
    out[1] = pose.row[3].y;
    out[2] = pose.row[3].z;
}

int32_t CPhysCrate::Show() {
    if (m_Visual) return 1;
    if (!g_pWorld || !g_pWorld->m_World) return 0;
    auto* visual = new C3dObject;
    if (!visual->Load(kModel)) {
        delete visual;
        return 0;
    }
    m_Visual = visual;
    m_Visual->SetInWorld(1);
    PlaceVisual();
    return 1;
}

void CPhysCrate::Hide() {
    if (!m_Visual) return;
    delete m_Visual;  // leaves the render world first
    m_Visual = nullptr;
}

void CPhysCrate::PlaceVisual() {
    GxFrame* frame = m_Visual ? m_Visual->Frame() : nullptr;
    if (!frame) return;
    // The model is a unit box standing on its origin; the body is a box of
    // kSize about its centre: scale the axes and drop the origin half a side
    // along the body's up axis.
    PhysMatrix pose;
    m_Body->ReadPose(&pose);
    GxMatrix* m = GxFrameGetMatrix(frame);
    auto axis = [](const PhysVector& v, float s) { return GxV3d{v.x * s, v.y * s, v.z * s}; };
    m->right = axis(pose.row[0], kSize);
    m->up = axis(pose.row[1], kSize);
    m->at = axis(pose.row[2], kSize);
    const float h = 0.5f * kSize;
    m->pos =
        GxV3d{pose.row[3].x - h * pose.row[1].x, pose.row[3].y - h * pose.row[1].y, pose.row[3].z - h * pose.row[1].z};
    GxMatrixMarkChanged(m);
    GxFrameMarkDirty(frame);
}

void CPhysCrate::CheckRagdollTime() {
    PlaceVisual();
    if (m_Rests || m_Lost || !g_pPhysics) return;
    // Motion is measured per library step: frames that ran no step say nothing.
    const int64_t steps = g_pPhysics->GetStepsRun();
    if (m_LastSteps < 0) m_LastSteps = steps;
    const int64_t ran = steps - m_LastSteps;
    if (ran <= 0) return;
    m_LastSteps = steps;
    const float simulated = static_cast<float>(ran) * CPhysics::kSimStep;
    m_Age += simulated;
    float p[3];
    GetPosition(p);
    const float dx = p[0] - m_Last[0], dy = p[1] - m_Last[1], dz = p[2] - m_Last[2];
    const float moved = std::sqrt(dx * dx + dy * dy + dz * dz);
    m_Last[0] = p[0];
    m_Last[1] = p[1];
    m_Last[2] = p[2];
    if (!(p[1] >= kLostHeight)) {
        m_Lost = 1;
        ReportMessage(TempFormat("WARNING: crate %d fell out of the level (%.2f, %.2f, %.2f)", m_Number,
                                 static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])));
        return;
    }
    m_StillTime = moved < kStillDistance * static_cast<float>(ran) ? m_StillTime + simulated : 0.0f;
    if (m_StillTime >= kStillTime) {
        m_Rests = 1;
        ReportMessage(TempFormat("crate %d rests at (%.2f, %.2f, %.2f) after %.2f s", m_Number,
                                 static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
                                 static_cast<double>(m_Age)));
    }
}

// Each crate's body and box are made together; a failure releases the body and ends the drop.
int32_t CPhysics::DropCrates(int32_t count) {
    if (!m_Simulation) return 0;
    int32_t dropped = 0;
    for (int32_t k = 0; k < count; ++k) {
        rigidbody::RigidBody* body = m_Simulation->NewRigidBody();
        if (!body) break;
        rigidbody::ConvexGeometry* box = body->AttachNewGeometry();
        if (!box) {
            m_Simulation->ReleaseBody(body);
            break;
        }
        box->MakeBox(CPhysCrate::kSize, CPhysCrate::kSize, CPhysCrate::kSize);
        box->SetLocalFrame(rigidbody::PhysIdentityMatrix());
        box->SetMaterialSlot(0);
        body->SetCollisionClass(0);
        body->RefreshBounds();
        body->AssignMass(CPhysCrate::kMass);
        PhysVector inertia;
        rigidbody::BoxInertiaDiagonal(&inertia, CPhysCrate::kSize, CPhysCrate::kSize, CPhysCrate::kSize,
                                      CPhysCrate::kMass);
        body->AssignInertia(inertia);
        body->SetLinearDrag(0.1f);
        body->SetAngularDrag(0.1f);
        // Ten to a row over the open part of the yard (clear of the ramp), at
        // staggered heights and turned a little about the vertical, so they
        // land at different moments and angles.
        const int32_t i = k % 10, j = (k / 10) % 10, layer = k / 100;
        const float angle = 0.15f * static_cast<float>(k % 7);
        rigidbody::PhysMatrix3 turn;
        turn.row[0] = PhysVec(std::cos(angle), 0.0f, -std::sin(angle));
        turn.row[1] = PhysVec(0.0f, 1.0f, 0.0f);
        turn.row[2] = PhysVec(std::sin(angle), 0.0f, std::cos(angle));
        body->Orient(turn);
        body->MoveTo(PhysVec(2.0f + 1.7f * static_cast<float>(i),
                             1.5f + 0.4f * static_cast<float>((i + j) % 3) + 1.5f * static_cast<float>(layer),
                             2.0f + 2.9f * static_cast<float>(j)));
        auto* crate = new CPhysCrate(static_cast<int32_t>(m_Crates.size()), m_Simulation, body);
        m_Crates.push_back(crate);
        AddObject(crate);
        body->SetUserPointer(crate);
        crate->Show();
        ++dropped;
    }
    return dropped;
}

void CPhysics::HideCrates() {
    for (CPhysCrate* crate : m_Crates) crate->Hide();
}
