// Our library on the benchmark scenes. The terrain reaches the library the
// way the game's does: through the terrain-fetch callback, answered here
// from the grid by the cells under the body's box.
#include <algorithm>
#include <cmath>

#include "support/game_capacities.h"
#include "rigidbody/joints.h"
#include "rigidbody/simulation.h"
#include "body/body_record.h"  // velocities and rest state for the checks
#include "worlds.h"

using namespace rigidbody;

namespace peers {
namespace {

// The one terrain the callback answers from (the callback has no context).
struct TerrainAnswer {
    // Points at the terrain_ member of the OurWorld built last, so only one such world can be
    // stepped at a time.
    const Terrain* terrain = nullptr;
    std::vector<PhysVector> vertices;
    std::vector<TerrainTriangle> triangles;
    // Refilled by every fetch, so the pointer handed out holds only until the next one.
    std::vector<int32_t> candidates;
} g_answer;

// Turns the box's x and z extent into a range of grid cells and lists the two triangles of each
// cell whose heights the box meets. The candidates are indices into the full triangle array, which
// is handed over whole along with the vertices.
void FetchTerrain(const PhysVector* lo, const PhysVector* hi, int32_t** candidates, TerrainTriangle** triangles,
                  PhysVector** vertices, int32_t* indexCount, int32_t* triangleCount, SimBody*) {
    const Terrain& t = *g_answer.terrain;
    g_answer.candidates.clear();
    // Floor, not truncation, keeps a box just outside the low edge outside: -0.3 gives cell -1,
    // where a plain cast would give 0. With origin -40 and cell 1, x from -6.5 to -5.5 covers
    // cells 33 and 34.
    int x0 = int(std::floor((lo->x - t.origin) / t.cell)), x1 = int(std::floor((hi->x - t.origin) / t.cell));
    int z0 = int(std::floor((lo->z - t.origin) / t.cell)), z1 = int(std::floor((hi->z - t.origin) / t.cell));
    // A box wholly off the grid ends with its low index above its high one, so the loops do not
    // run and the count is 0.
    x0 = std::max(x0, 0);
    z0 = std::max(z0, 0);
    x1 = std::min(x1, t.grid - 1);
    z1 = std::min(z1, t.grid - 1);
    for (int z = z0; z <= z1; ++z)
        for (int x = x0; x <= x1; ++x) {
            // Only cells whose height range meets the box's.
            int a = z * (t.grid + 1) + x;
            float h[4] = {t.vertices[size_t(a)].y, t.vertices[size_t(a + 1)].y, t.vertices[size_t(a + t.grid + 1)].y,
                          t.vertices[size_t(a + t.grid + 2)].y};
            float lowest = std::min(std::min(h[0], h[1]), std::min(h[2], h[3]));
            float highest = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
            if (lo->y > highest || hi->y < lowest) continue;
            // Cells number grid to a row but corners grid + 1. On an 80-cell grid, x = 33 and z =
            // 40 give corner 3273, cell 3233 and triangles 6466 and 6467, which relies on the
            // terrain's indices holding two triangles per cell in row order.
            int cell = z * t.grid + x;
            g_answer.candidates.push_back(2 * cell);
            g_answer.candidates.push_back(2 * cell + 1);
        }
    *candidates = g_answer.candidates.data();
    *triangles = g_answer.triangles.data();
    *vertices = g_answer.vertices.data();
    *indexCount = int32_t(g_answer.candidates.size());
    *triangleCount = int32_t(g_answer.triangles.size());
}

class OurWorld : public World {
public:
    ~OurWorld() override { PhysicsSimulation::Destroy(sim_); }

    // Bodies are made before joints, since joint specs refer to them by their index in the scene's
    // list.
    void Build(const Scene& s) override {
        const SimulationCapacities caps = phys_test::GameCapacities();
        PhysVector g = PhysVec(0, kGravity, 0);
        sim_ = PhysicsSimulation::Create(&caps, nullptr, &g);
        sim_->DefineMaterial(0, kFriction, 0.0f);
        terrain_ = s.terrain;
        // The callback needs terrain that outlives this call, so it gets the member copy and not
        // the caller's scene.
        g_answer.terrain = &terrain_;
        g_answer.vertices.clear();
        g_answer.triangles.clear();
        for (const Vec3& v : terrain_.vertices) g_answer.vertices.push_back(PhysVec(v.x, v.y, v.z, 1.0f));
        // Comparing i + 2 with the size copes with an empty list and drops an incomplete last
        // triple.
        for (size_t i = 0; i + 2 < terrain_.indices.size(); i += 3)
            g_answer.triangles.push_back(
                {{terrain_.indices[i], terrain_.indices[i + 1], terrain_.indices[i + 2]}, 0, 0, 0});
        g_answer.candidates.reserve(4096);
        sim_->SetTerrainFetchCallback(FetchTerrain);
        for (const BodySpec& b : s.bodies) bodies_.push_back(MakeBody(b));
        for (const JointSpec& j : s.joints) {
            Constraint* c = sim_->NewConstraint(bodies_[size_t(j.a)], bodies_[size_t(j.b)]);
            // A joint that gets no constraint is left out, and the rest of the scene is still
            // built.
            if (c == nullptr) continue;
            c->SetKind(j.hinge ? ConstraintHinge : ConstraintBall);
            PhysMatrix f = PhysIdentityMatrix();
            // Joint frame: y the hinge axis (world z), x along the chain.
            f.row[0] = PhysVec(1, 0, 0);
            f.row[1] = PhysVec(j.axis.x, j.axis.y, j.axis.z);
            // The rows form an orthonormal frame only if the hinge axis is a unit vector at right
            // angles to x. The chains' axis (0, 0, 1) meets this, and the third row becomes (0,
            // -1, 0).
            f.row[2] = PhysCross3(f.row[0], f.row[1]);
            f.row[3] = PhysVec(j.anchor.x, j.anchor.y, j.anchor.z, 1.0f);
            c->PlaceInWorld(f);
            if (j.hinge) {
                c->SetLimitLow(j.low);
                c->SetLimitHigh(j.high);
                c->SetLimitOn(1);
            }
            c->SetSolverPasses(kSolverPasses);
            c->SetEnabled(1);
        }
    }

    void Step() override { sim_->RunSteps(kStep, 1, nullptr); }

    std::vector<BodyState> State() const override {
        std::vector<BodyState> out;
        for (RigidBody* body : bodies_) {
            const RigidRecord* b = RigidRecord::Of(body);
            const PhysVector& p = b->state.frame.row[3];
            out.push_back({{p.x, p.y, p.z},
                           {b->velocity.x, b->velocity.y, b->velocity.z},
                           {b->angularVelocity.x, b->angularVelocity.y, b->angularVelocity.z},
                           b->restState == kRestResting});
        }
        return out;
    }

private:
    // Gives the body its shape, mass and inertia first and its world pose last. The size fields
    // differ by shape: full sides for a box, radius and half length for a cylinder.
    RigidBody* MakeBody(const BodySpec& s) {
        RigidBody* b = sim_->NewRigidBody();
        ConvexGeometry* g = b->AttachNewGeometry();
        PhysVector inertia;
        if (s.shape == Shape::Box) {
            g->MakeBox(s.size.x, s.size.y, s.size.z);
            BoxInertiaDiagonalPerAxis(&inertia, s.size.x, s.size.y, s.size.z, s.mass);
        } else {
            // Doubling turns radius and half length into diameter and full length: 0.1 and 0.2
            // become 0.2 and 0.4. The inertia call must get the same figures.
            g->MakeCylinder(2.0f * s.size.x, 2.0f * s.size.y);
            CylinderInertiaDiagonal(&inertia, 2.0f * s.size.x, 2.0f * s.size.y, s.mass);
        }
        b->AssignMass(s.mass);
        b->AssignInertia(inertia);
        b->RefreshBounds();
        if (s.alongX) {  // the cylinder's local y along world x
            PhysMatrix3 r;
            r.row[0] = PhysVec(0, -1, 0);
            // Each row is the world direction of a local axis: y goes to +x and x to -y, a quarter
            // turn about z.
            r.row[1] = PhysVec(1, 0, 0);
            r.row[2] = PhysVec(0, 0, 1);
            b->Orient(r);
        }
        b->MoveTo(PhysVec(s.position.x, s.position.y, s.position.z, 1.0f));
        return b;
    }

    PhysicsSimulation* sim_ = nullptr;
    Terrain terrain_;
    std::vector<RigidBody*> bodies_;
};

}  // namespace

std::unique_ptr<World> MakeOurWorld() { return std::unique_ptr<World>(new OurWorld()); }

}  // namespace peers
