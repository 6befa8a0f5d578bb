// The first peer library on the benchmark scenes: its quick-step solver with
// as many iterations as ours makes passes, up to 4 contacts per pair,
// friction 0.5, no bounce, automatic disabling of still bodies.
#include <ode/ode.h>

#include "worlds.h"

namespace peers {
namespace {

// Runs the benchmark scenes in ODE. Construction starts the library; Build turns the scene into
// static ground, one body with its geom per spec, and the lasting joints. Each Step then finds
// contacts, solves, and discards them: the collision pass calls Near, which fills the contact
// group the solver reads in the same Step. Build must run once before Step or State, and joint
// indices resolve through bodies_, which keeps the scene's body order.
class OdeWorld : public World {
public:
    OdeWorld() { dInitODE2(0); }
    // Destroying the space also destroys its geoms, and destroying the world takes its bodies and
    // the joints made outside a group. dCloseODE comes last because the other calls need the
    // library running.
    ~OdeWorld() override {
        dJointGroupDestroy(contacts_);
        if (mesh_) dGeomTriMeshDataDestroy(mesh_);
        dSpaceDestroy(space_);
        dWorldDestroy(world_);
        dCloseODE();
    }

    void Build(const Scene& s) override {
        world_ = dWorldCreate();
        space_ = dHashSpaceCreate(0);
        contacts_ = dJointGroupCreate(0);
        dWorldSetGravity(world_, 0, kGravity, 0);
        dWorldSetAutoDisableFlag(world_, 1);
        dWorldSetQuickStepNumIterations(world_, kSolverPasses);
        terrain_ = s.terrain;
        if (s.plane) {
            dCreatePlane(space_, 0, 1, 0, 0);
        } else {
            for (const Vec3& v : terrain_.vertices) verts_.insert(verts_.end(), {v.x, v.y, v.z});
            for (int i : terrain_.indices) idx_.push_back(dTriIndex(i));
            mesh_ = dGeomTriMeshDataCreate();
            // The mesh data refers to these arrays instead of copying them, so both are members
            // and must not change or reallocate while the mesh exists.
            dGeomTriMeshDataBuildSingle(mesh_, verts_.data(), 3 * sizeof(float), int(terrain_.vertices.size()),
                                        idx_.data(), int(idx_.size()), 3 * sizeof(dTriIndex));
            dCreateTriMesh(space_, mesh_, nullptr, nullptr, nullptr);
        }
        for (const BodySpec& b : s.bodies) {
            dBodyID body = dBodyCreate(world_);
            dMass m;
            dGeomID g;
            if (b.shape == Shape::Box) {
                dMassSetBoxTotal(&m, b.mass, b.size.x, b.size.y, b.size.z);
                g = dCreateBox(space_, b.size.x, b.size.y, b.size.z);
            } else {
                // Direction 3 is the local z axis, and ODE takes the full length: a half length of
                // 0.2 becomes 0.4.
                dMassSetCylinderTotal(&m, b.mass, 3, b.size.x, 2.0f * b.size.y);
                g = dCreateCylinder(space_, b.size.x, 2.0f * b.size.y);
            }
            dBodySetMass(body, &m);
            dGeomSetBody(g, body);
            if (b.alongX) {  // the cylinder's local z along world x
                dMatrix3 R;
                dRFromAxisAndAngle(R, 0, 1, 0, kPi / 2);
                dBodySetRotation(body, R);
            }
            dBodySetPosition(body, b.position.x, b.position.y, b.position.z);
            bodies_.push_back(body);
        }
        for (const JointSpec& j : s.joints) {
            dJointID k;
            if (j.hinge) {
                k = dJointCreateHinge(world_, nullptr);
                // Attach comes first, because the anchor and axis setters convert world
                // coordinates to body-relative ones from the current poses.
                dJointAttach(k, bodies_[size_t(j.a)], bodies_[size_t(j.b)]);
                dJointSetHingeAnchor(k, j.anchor.x, j.anchor.y, j.anchor.z);
                dJointSetHingeAxis(k, j.axis.x, j.axis.y, j.axis.z);
                dJointSetHingeParam(k, dParamLoStop, j.low);
                dJointSetHingeParam(k, dParamHiStop, j.high);
            } else {
                k = dJointCreateBall(world_, nullptr);
                dJointAttach(k, bodies_[size_t(j.a)], bodies_[size_t(j.b)]);
                dJointSetBallAnchor(k, j.anchor.x, j.anchor.y, j.anchor.z);
            }
        }
    }

    void Step() override {
        dSpaceCollide(space_, this, &OdeWorld::Near);
        dWorldQuickStep(world_, kStep);
        // Contact joints serve one step only; left in the group they would pile up and be solved
        // again.
        dJointGroupEmpty(contacts_);
    }

    std::vector<BodyState> State() const override {
        std::vector<BodyState> out;
        for (dBodyID b : bodies_) {
            const dReal* p = dBodyGetPosition(b);
            const dReal* v = dBodyGetLinearVel(b);
            const dReal* w = dBodyGetAngularVel(b);
            out.push_back({{float(p[0]), float(p[1]), float(p[2])},
                           {float(v[0]), float(v[1]), float(v[2])},
                           {float(w[0]), float(w[1]), float(w[2])},
                           dBodyIsEnabled(b) == 0});
        }
        return out;
    }

private:
    static void Near(void* data, dGeomID a, dGeomID b) {
        OdeWorld* self = static_cast<OdeWorld*>(data);
        dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
        // Bodies linked by a hinge or ball do not collide. Contact joints are excluded, since they
        // must not count as such a link.
        if (ba && bb && dAreConnectedExcluding(ba, bb, dJointTypeContact)) return;
        dContact c[4];
        // The stride lets dCollide write directly into the geom part of each dContact; n is 0 when
        // the shapes do not touch.
        int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
        for (int i = 0; i < n; ++i) {
            // With this flag mu is a coefficient scaled by the normal force; without it, mu would
            // be a force limit.
            c[i].surface.mode = dContactApprox1;
            c[i].surface.mu = kFriction;
            dJointID j = dJointCreateContact(self->world_, self->contacts_, &c[i]);
            dJointAttach(j, ba, bb);
        }
    }

    dWorldID world_ = nullptr;
    dSpaceID space_ = nullptr;
    dJointGroupID contacts_ = nullptr;
    dTriMeshDataID mesh_ = nullptr;
    Terrain terrain_;
    std::vector<float> verts_;
    std::vector<dTriIndex> idx_;
    std::vector<dBodyID> bodies_;
};

}  // namespace

std::unique_ptr<World> MakeOdeWorld() { return std::unique_ptr<World>(new OdeWorld()); }

}  // namespace peers
