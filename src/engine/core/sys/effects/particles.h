// Particle matter that entities and characters put into the scene.
//
// C3dPartSys is a model with particle emitters kept out of the world until it
// is enabled, optionally hung under another object's frame. CAttachedPartSys
// follows a bone of its owner (a character's health bar) and carries an
// intensity between 0 and 1.
//
// CPhysParticleEmitter throws single copies of a model's atomic: each flies
// under its own gravity from a cone around the emitter's direction, bounces
// off the shot collision world a number of times and sticks where it lands on
// a floor, until its death time hides it. Emitters register with the world,
// whose frame advances them; an emitter steps at most once per engine frame,
// however many callers advance it.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/gxmath.h"

class C3dObject;
class I3dObject;
struct GpAtomic;
struct GpClump;

class C3dPartSys {
public:
    virtual ~C3dPartSys();
    // Object advanced by the frame time while enabled: 0; enabled without an object: 1.
    virtual int32_t Update();
    // Hangs the model under the object's frame. 0 / 1.
    virtual int32_t AttachTo(I3dObject* object);

    // No object, no parent, disabled.
    void Clear();
    // Loads the model into a fresh object (kept out of the world; one loaded
    // before is destroyed first). 0 / 1 (the object stays for Destroy).
    int32_t Load(const char* fileName);
    void Detach();
    void Destroy();
    // Puts the model into the world: 1 when it already was.
    int32_t Enable();
    // Takes it out: 0 when it was not in.
    int32_t Disable();

    I3dObject* m_ParentObject = nullptr;
    int32_t m_Enabled = 0;
    C3dObject* m_Object = nullptr;
};

// Where an attached particle object sits: a bone of its owner plus an offset.
struct TAttachedPartSysDesc {
    C3dObject* owner;
    int32_t boneId;
    float offset[3];
};

class CAttachedPartSys : public C3dPartSys {
public:
    int32_t Update() override;
    int32_t AttachTo(I3dObject*) override { return 1; }
    void SetParams(const TAttachedPartSysDesc& desc) { m_Desc = desc; }
    // value / maximum clamped to [0, 1]; a zero maximum keeps the old intensity (clamped).
    void SetIntensity(float value, float maximum);

    TAttachedPartSysDesc m_Desc = {nullptr, 0, {0.0f, 0.0f, 0.0f}};
    float m_Intensity = 0.0f;
};

// The particle keys of a physical particle effect's definition.
struct TPhysParticleDef {
    const char* vis_data;
    float speed, speedbias;
    float spreaddegree, spreaddegreebias;
    float gravity, gravitybias;
    int32_t numparts, numpartsbias;
    float duration, durationbias;
    float lifetime, lifetimebias;
    float rotationspeed[3];
    float rotationspeedbias[3];
    float numreflections, numreflectionsbias;
    uint8_t randomorientation;
    float initialdelay;
};

struct TPhysParticle {
    int32_t alive;
    GpAtomic* atomic;
    GxV3d velocity;
    GxV3d axis;
    float rotationSpeed;
    float spawnTime;
    float deathTime;
    float gravity;
    float reflections;
    int32_t stuck;
};

class CPhysParticleEmitter {
public:
    // Registers with the world.
    CPhysParticleEmitter();
    ~CPhysParticleEmitter();
    CPhysParticleEmitter(const CPhysParticleEmitter&) = delete;
    CPhysParticleEmitter& operator=(const CPhysParticleEmitter&) = delete;

    // Loads the model and makes the particles' atomics (hidden). 0 / 1.
    int32_t Init(const TPhysParticleDef& def);
    // Schedules every particle from now. 0.
    int32_t Start(const float position[3], const float direction[3]);
    // One step of every particle; a second call in the same engine frame does nothing.
    void Update();
    // Frees the model and the particles and leaves the world's list.
    void Destroy();

    void SetupEmitterMatrix(const float position[3], const float direction[3]);
    void SpawnParticle(TPhysParticle* particle);

    GpClump* m_Clump = nullptr;
    GpAtomic* m_BaseAtomic = nullptr;
    GxMatrix m_Matrix = {};
    I3dObject* m_Owner = nullptr;
    int32_t m_GroupType = 0;
    std::vector<TPhysParticle> m_Particles;
    float m_Duration = 0.0f, m_Lifetime = 0.0f, m_LifetimeBias = 0.0f;
    int32_t m_RandomOrientation = 0;
    float m_Bounciness = 0.5f;
    float m_EndTime = 0.0f;
    int32_t m_Active = 0;
    TPhysParticleDef m_Def = {};
    float m_StartPos[3] = {};
    float m_StartDir[3] = {};
    // Engine frame of the last step (the frame count of a frame that stepped).
    int32_t m_LastStepFrame = -1;
    int32_t m_Registered = 0;
};

// Turns the matrix so that its at row follows d (a zero d changes nothing).
void OrientAlongDirection(GxMatrix* m, const GxV3d& d);
