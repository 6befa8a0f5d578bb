// Developer crates: free rigid boxes the physics singleton drops over the
// level when the command line asks for them ("-physcrates N"), so that a run shows the simulation
// and the level's terrain at work without any entity. Each crate is a
// registered object of the singleton: its per-frame operation watches its
// body and reports once when it has come to rest (or fallen out of the level).
#pragma once
#include <cstdint>

#include "physics/physics.h"

class C3dObject;

class CPhysCrate : public IEntityBody {
public:
    // Full side length and mass of a crate.
    static constexpr float kSize = 0.8f;
    static constexpr float kMass = 20.0f;
    // A crate rests once it has moved less than kStillDistance per library step for kStillTime
    // seconds of simulated time.
    static constexpr float kStillDistance = 0.0005f;
    static constexpr float kStillTime = 0.5f;
    // Below this height a crate has left the level.
    static constexpr float kLostHeight = -5.0f;

    // Takes the body (owned from now on; given back to the simulation at the end).
    CPhysCrate(int32_t number, rigidbody::PhysicsSimulation* simulation, rigidbody::RigidBody* body);
    ~CPhysCrate() override;
    CPhysCrate(const CPhysCrate&) = delete;
    CPhysCrate& operator=(const CPhysCrate&) = delete;

    void CheckRagdollTime() override;
    void Step(float, float) override {}
    int32_t IsStatic() override { return 0; }
    int32_t IsSleeping() override { return m_Rests; }
    void AddEntityRef() override { ++m_Refs; }
    // Deletes the crate when the last reference goes.
    void ReleaseEntityRef() override;

    int32_t Rests() const { return m_Rests; }
    int32_t Lost() const { return m_Lost; }
    // Seconds simulated since the drop.
    float Age() const { return m_Age; }
    // The body's position now.
    void GetPosition(float out[3]) const;

    // The crate's look in the render world: the sample crate model, scaled
    // to the crate's size and placed on its body every frame. Without a
    // render world (or the model) a crate simulates unseen.
    static constexpr const char* kModel = "objects/crate.gxs";
    // Loads the model into the current render world. 1 shown, 0 not.
    int32_t Show();
    // Takes the model out of the render world and frees it (before the world goes).
    void Hide();
    const C3dObject* Visual() const { return m_Visual; }
    rigidbody::RigidBody* Body() const { return m_Body; }
    // Places the model on the body's pose.
    void PlaceVisual();

private:
    int32_t m_Number;
    rigidbody::PhysicsSimulation* m_Simulation;
    rigidbody::RigidBody* m_Body;
    int32_t m_Refs = 1;
    float m_Last[3] = {0, 0, 0};
    int64_t m_LastSteps = -1;
    float m_StillTime = 0.0f;
    float m_Age = 0.0f;
    int32_t m_Rests = 0;
    int32_t m_Lost = 0;
    C3dObject* m_Visual = nullptr;
};
