// The second peer library on the benchmark scenes: its discrete dynamics
// world with the sequential-impulse solver at default settings but for its
// iterations (as many as ours makes passes), friction 0.5 for every pair
// (0.707 per body, combined by product), no bounce.
#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "worlds.h"

namespace peers {
namespace {

// Builds a scene in Bullet, steps it and reports body states through the World interface. Build
// must come first, since Step and the destructor both go through world_. Bullet keeps raw pointers
// to what it is given, so this class owns every object and frees them in reverse order of
// dependence.
class BulletWorld : public World {
public:
    ~BulletWorld() override {
        // Constraints go before the bodies they refer to. Counting down keeps the remaining
        // indices valid as each removal shrinks the array.
        for (int i = world_->getNumConstraints() - 1; i >= 0; --i) {
            btTypedConstraint* c = world_->getConstraint(i);
            world_->removeConstraint(c);
            delete c;
        }
        // The ground body is in this array too; it has no motion state, hence the null test.
        for (int i = world_->getNumCollisionObjects() - 1; i >= 0; --i) {
            btCollisionObject* o = world_->getCollisionObjectArray()[i];
            btRigidBody* b = btRigidBody::upcast(o);
            if (b && b->getMotionState()) delete b->getMotionState();
            world_->removeCollisionObject(o);
            delete o;
        }
        delete world_;
        delete solver_;
        delete broadphase_;
        delete dispatcher_;
        delete config_;
        // Bodies share these shapes, so each is deleted once, after the last body. On a plane
        // scene mesh_ is still null and its delete does nothing.
        delete box_;
        delete cylinder_;
        delete ground_;
        delete mesh_;
    }

    void Build(const Scene& s) override {
        config_ = new btDefaultCollisionConfiguration();
        dispatcher_ = new btCollisionDispatcher(config_);
        broadphase_ = new btDbvtBroadphase();
        solver_ = new btSequentialImpulseConstraintSolver();
        world_ = new btDiscreteDynamicsWorld(dispatcher_, broadphase_, solver_, config_);
        world_->setGravity(btVector3(0, kGravity, 0));
        world_->getSolverInfo().m_numIterations = kSolverPasses;
        const float mu = std::sqrt(kFriction);
        terrain_ = s.terrain;
        if (s.plane) {
            ground_ = new btStaticPlaneShape(btVector3(0, 1, 0), 0);
        } else {
            // The mesh array below stores pointers, not copies, so verts_ must be full before
            // data() is taken and must not grow afterwards.
            for (const Vec3& v : terrain_.vertices) verts_.insert(verts_.end(), {v.x, v.y, v.z});
            mesh_ = new btTriangleIndexVertexArray(int(terrain_.indices.size() / 3), terrain_.indices.data(),
                                                   3 * sizeof(int), int(terrain_.vertices.size()), verts_.data(),
                                                   3 * sizeof(float));
            ground_ = new btBvhTriangleMeshShape(mesh_, true);
        }
        // Mass 0 makes the body static.
        btRigidBody* ground = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, ground_));
        ground->setFriction(mu);
        ground->setRestitution(0);
        world_->addRigidBody(ground);
        box_ = new btBoxShape(btVector3(0.5f, 0.5f, 0.5f));
        cylinder_ = new btCylinderShapeX(btVector3(0.2f, 0.1f, 0.1f));  // half extents
        for (const BodySpec& b : s.bodies) {
            btCollisionShape* shape = b.shape == Shape::Box ? static_cast<btCollisionShape*>(box_) : cylinder_;
            btVector3 inertia(0, 0, 0);
            // Without this inertia the body would keep a zero vector, which Bullet treats as
            // unable to rotate.
            shape->calculateLocalInertia(b.mass, inertia);
            btTransform t;
            t.setIdentity();
            t.setOrigin(btVector3(b.position.x, b.position.y, b.position.z));
            btRigidBody* body = new btRigidBody(
                btRigidBody::btRigidBodyConstructionInfo(b.mass, new btDefaultMotionState(t), shape, inertia));
            body->setFriction(mu);
            body->setRestitution(0);
            world_->addRigidBody(body);
            // Keeps scene order, so joint indices and the rows of State() match s.bodies.
            bodies_.push_back(body);
        }
        for (const JointSpec& j : s.joints) {
            btRigidBody* a = bodies_[size_t(j.a)];
            btRigidBody* b = bodies_[size_t(j.b)];
            btVector3 anchor(j.anchor.x, j.anchor.y, j.anchor.z);
            // Moves the world-space anchor into each body's frame: with a body at (2, 1, 0),
            // anchor (2.5, 1, 0) becomes (0.5, 0, 0).
            btVector3 pa = a->getCenterOfMassTransform().inverse() * anchor;
            btVector3 pb = b->getCenterOfMassTransform().inverse() * anchor;
            btTypedConstraint* c;
            if (j.hinge) {
                btVector3 axis(j.axis.x, j.axis.y, j.axis.z);
                // One axis serves both bodies because they start unrotated, so world and local
                // directions agree.
                btHingeConstraint* h = new btHingeConstraint(*a, *b, pa, pb, axis, axis);
                h->setLimit(j.low, j.high);
                c = h;
            } else {
                c = new btPoint2PointConstraint(*a, *b, pa, pb);
            }
            // True turns off collision between the two joined bodies.
            world_->addConstraint(c, true);
        }
    }

    // Zero substeps makes Bullet advance once by exactly kStep, with no time accumulator or
    // interpolation.
    void Step() override { world_->stepSimulation(kStep, 0); }

    std::vector<BodyState> State() const override {
        std::vector<BodyState> out;
        for (btRigidBody* b : bodies_) {
            const btVector3& p = b->getCenterOfMassPosition();
            const btVector3& v = b->getLinearVelocity();
            const btVector3& w = b->getAngularVelocity();
            // The casts keep this valid if btScalar is double; the last field is true for a
            // sleeping body.
            out.push_back({{float(p.x()), float(p.y()), float(p.z())},
                           {float(v.x()), float(v.y()), float(v.z())},
                           {float(w.x()), float(w.y()), float(w.z())},
                           !b->isActive()});
        }
        return out;
    }

private:
    btDefaultCollisionConfiguration* config_ = nullptr;
    btCollisionDispatcher* dispatcher_ = nullptr;
    btBroadphaseInterface* broadphase_ = nullptr;
    btSequentialImpulseConstraintSolver* solver_ = nullptr;
    btDiscreteDynamicsWorld* world_ = nullptr;
    btCollisionShape* ground_ = nullptr;
    btTriangleIndexVertexArray* mesh_ = nullptr;
    btBoxShape* box_ = nullptr;
    btCylinderShapeX* cylinder_ = nullptr;
    // Backing storage for mesh_, which points into terrain_.indices and verts_.
    Terrain terrain_;
    std::vector<float> verts_;
    std::vector<btRigidBody*> bodies_;
};

}  // namespace

// The caller owns the world and must call Build before anything else.
std::unique_ptr<World> MakeBulletWorld() { return std::unique_ptr<World>(new BulletWorld()); }

}  // namespace peers
