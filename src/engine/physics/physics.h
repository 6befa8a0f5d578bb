// CPhysics: the game's side of the rigid-body library, reached through g_pPhysics.
//
// A game-level singleton: StartGame creates it (Create, Init) before the
// figures file and the map are read, Unload destroys it. It owns:
//   - the simulation, created by Init with the game's pool sizes, a fixed
//     gravity of (0, -9, 0) and one library material per game material;
//   - the terrain answer: whenever the library needs the static world around
//     a body it calls WorldTrianglesCallback with a box, and the collision
//     world's triangles inside that box are copied into arrays kept here;
//   - the figures: the two built-in sphere figures, then those of
//     "scripts/figures.c" (ParseFigures hands each one to AddFigure);
//   - the registered entity bodies (AddObject / RemoveObject).
//
// Time. Frame takes the frame delta (g_FrameTime) and runs the library in
// fixed steps of 0.01 s, carrying what is left to the next frame; a frame
// never runs more than kMaxSimStepsPerFrame steps (a large time scale drops
// the excess instead of piling up steps). The registered objects advance in
// steps of 0.05 s, at most five per frame.
//
// The simulator's gravity is a constant of its own: the characters' movement
// reads "cg_gravity" (9.8) itself, and changing that variable leaves the
// props' fall alone.
#pragma once
#include <cstdint>
#include <vector>

#include "core/isubsystem.h"
#include "core/sys/collision/coldet.h"
#include "core/util/utlvector.h"
#include "rigidbody/simulation.h"

struct TFigure;
struct TFigureBone;
class CCvar;
class CPhysCrate;

// The physics face of an entity (physical entities, items, weapons,
// characters) as the physics singleton steps it. The entity implements it;
// the singleton keeps pointers to it and holds a reference to its entity
// while it is registered.
class IEntityBody {
public:
    virtual ~IEntityBody() {}
    // The per-frame operation (ragdoll timing and the like); runs every frame.
    virtual void CheckRagdollTime() = 0;
    // Advances the entity `count` times by `step` seconds.
    virtual void Step(float step, float count) = 0;
    // Flag bit 0x2: the body does not move.
    virtual int32_t IsStatic() = 0;
    // Flag bit 0x4: the body sleeps.
    virtual int32_t IsSleeping() = 0;
    // Adds / gives up a reference to the owning entity.
    virtual void AddEntityRef() = 0;
    virtual void ReleaseEntityRef() = 0;
};

// The physical description of an entity definition (defaults from InitObjectDesc,
// then the definition's phys.* keys).
struct TPhysObjectDesc {
    float mass;
    float linearDamping;
    float angularDamping;
    float damageFactor;
    int32_t colGroup;
    uint8_t collide;
    uint8_t isStatic;
    uint8_t sleep;
    uint8_t push;
    uint8_t cantPush;
    uint8_t gravity;
    uint8_t rigid;
    float massCentre[3];
    const TFigure* figure;
    int32_t value;
    float breakDamageFactor;
};

class CPhysics : public ISubsystem {
public:
    // Entries the terrain arrays hold from Init on; a box holding more grows them.
    static constexpr int32_t kTerrainScratch = 10240;
    // The library's fixed step, and the most steps one frame runs.
    static constexpr float kSimStep = 0.01f;
    static constexpr int32_t kMaxSimStepsPerFrame = 25;
    // The objects' step and the most of them one frame runs.
    static constexpr float kObjectStep = 0.05f;
    static constexpr int32_t kMaxObjectSteps = 5;

    // Capacities of the constructor column.
    CPhysics();
    ~CPhysics() override;
    CPhysics(const CPhysics&) = delete;
    CPhysics& operator=(const CPhysics&) = delete;

    // Empties the body and figure arrays. 0.
    int32_t Create(void* ignored) override;
    // Simulation, materials, built-in figures, responses, scratch arrays. 0, or 1
    // when the simulation cannot be created (reported).
    int32_t Init() override;
    // Releases the bodies' references, the figures, the simulation. 0.
    int32_t Destroy() override;
    // One frame of g_FrameTime. 0.
    int32_t Frame() override;

    // The fixed library steps for a frame of dt seconds.
    void StepSimulator(float dt);
    // Every registered body (last to first) that is neither static nor asleep
    // steps (step, count), then (remainder, 1) when remainder > 0; every body's
    // per-frame operation runs after.
    void UpdateObjects(float step, float count, float remainder);

    // Makes WorldTrianglesCallback the library's terrain query.
    void InstallWorldCallback();
    // Fills the terrain answer with the collision world's triangles inside [lower, upper].
    void GatherWorldTriangles(const rigidbody::PhysVector* lower, const rigidbody::PhysVector* upper);
    // Copies a box answer of the collision side into the terrain answer (the
    // arrays grow when the answer is larger than they are).
    void TakeTriangleAnswer(const TColTriangles& answer);

    // A kinematic body of the figure's shapes (one geometry per bone) with the
    // class, material slot and user pointer. Null, with nothing left taken from
    // the library's pools, when a pool is exhausted or there is no simulation.
    rigidbody::AnimatedBody* CreateBody(rigidbody::SimBody* ignored, const TFigure* figure, int32_t collisionClass,
                                        int32_t materialSlot, void* userPointer);

    // Gives a geometry the shape of a figure's bone (box of full sizes,
    // sphere of radius size[0], cylinder of radius size[0] and half height
    // size[1]), placed at the bone's frame, with the material slot.
    static void MakeShapeGeometry(rigidbody::ConvexGeometry* geometry, const TFigureBone& bone, int32_t materialSlot);

    // Registers an entity body (its entity gets a reference).
    void AddObject(IEntityBody* body);
    // Removes the first entry of body (no reference change); its former index, or -1.
    int32_t RemoveObject(IEntityBody* body);

    // Takes ownership of a figure (appended after those already kept).
    void AddFigure(TFigure* figure);
    // The newest figure of that exact name, or null.
    const TFigure* FindFigure(const char* name) const;
    // Appends the built-in "TwoSphere" and "OneSphere" figures.
    void CreateSphereShapes();
    // Fills a description with its defaults; returns it.
    static TPhysObjectDesc* InitObjectDesc(TPhysObjectDesc* desc);

    rigidbody::PhysicsSimulation* GetSimulation() const { return m_Simulation; }
    const rigidbody::SimulationCapacities& GetCapacities() const { return m_Capacities; }
    // Seconds not simulated yet.
    float GetAccumulator() const { return m_Accumulator; }
    // Library steps run since Init.
    int64_t GetStepsRun() const { return m_StepsRun; }
    int32_t GetObjectCount() const { return m_Bodies.Count(); }
    int32_t GetFigureCount() const { return m_Figures.Count(); }
    const TFigure* GetFigure(int32_t index) const;

    // The last terrain answer (valid until the next query).
    int32_t GetTerrainTriangleCount() const { return m_TerrainTriangleCount; }
    const rigidbody::TerrainTriangle* GetTerrainTriangles() const { return m_TerrainTriangles.data(); }
    const rigidbody::PhysVector* GetTerrainVertices() const { return m_TerrainVertices.data(); }
    const int32_t* GetTerrainIndices() const { return m_TerrainIndices.data(); }

    // Developer crates ("-physcrates N" on the command line, read by Init): the
    // number InstallWorldCallback drops over a level with a collision world
    // (at most 500; 0 none).
    void SetDevCrates(int32_t count);
    int32_t GetDevCrates() const { return m_DevCrates; }
    // Drops count boxes over the level's
    // floor as registered objects that report when they come to rest. The
    // number dropped (0 without a simulation or when the body pool runs out first).
    int32_t DropCrates(int32_t count);
    // The crates' models leave the render world (before it is destroyed); the bodies stay.
    void HideCrates();
    int32_t GetCrateCount() const { return static_cast<int32_t>(m_Crates.size()); }
    const CPhysCrate* GetCrate(int32_t index) const { return m_Crates[index]; }

    // The library's terrain query: GatherWorldTriangles on g_pPhysics, then the answer.
    static void WorldTrianglesCallback(const rigidbody::PhysVector* lower, const rigidbody::PhysVector* upper,
                                       int32_t** indices, rigidbody::TerrainTriangle** triangles,
                                       rigidbody::PhysVector** vertices, int32_t* indexCount, int32_t* triangleCount,
                                       rigidbody::SimBody* body);

private:
    // Terrain answer handed to the library.
    std::vector<rigidbody::PhysVector> m_TerrainVertices;
    int32_t m_TerrainVertexCount = 0;
    std::vector<rigidbody::TerrainTriangle> m_TerrainTriangles;
    int32_t m_TerrainTriangleCount = 0;
    std::vector<int32_t> m_TerrainIndices;

    rigidbody::SimulationCapacities m_Capacities;
    rigidbody::PhysicsSimulation* m_Simulation = nullptr;
    TColTriangles m_ColAnswer = {nullptr, 0, nullptr, 0};
    CUtlVector<IEntityBody*> m_Bodies;
    CUtlVector<TFigure*> m_Figures;
    float m_Accumulator = 0.0f;
    int64_t m_StepsRun = 0;
    std::vector<CPhysCrate*> m_Crates;
    int32_t m_DevCrates = 0;

    CCvar* m_Gravity = nullptr;
    CCvar* m_Resistance = nullptr;
    CCvar* m_DebugDraw = nullptr;
};

extern CPhysics* g_pPhysics;

// The program's allocator object for the physics library.
rigidbody::MallocPhysicsAllocator* PhysicsAllocator();
