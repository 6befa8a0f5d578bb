// Effect entities: particle systems ("partsys", 33), tracers ("fx_tracer",
// 34), muzzle fire ("fx_gunfire", 35), shell-case emitters
// ("fx_brassemitter", 36) and physical particle effects ("fx_ps_phys", 37).
//
// Effect entities get no 3D object (type ids 32 to 255): each owns an effect
// visual of the scene (core/sys/effects/fxvisual.h) made at OnCreate, loaded
// from the definition's vis_data / vis_data2 at Init, and forwards its
// position, direction, ends, attachment, start (show) and stop (hide) to it;
// its frame runs the entity's life time, then the visual's update. Angles
// mean nothing to an effect. "fx_ps_phys" drives a physical particle emitter
// configured by the definition's particle record instead: once emitted it
// removes itself in the first frame after its last particle expired (unless
// its owner, a weapon's clip effect, keeps it).
//
// How they are used: a surface's impact effect is spawned at the hit point,
// turned along the hit normal, given its own duration as life time and
// started; a shot's tracer is spawned with its two ends and half a second
// of life; a weapon's muzzle flash and shell emitter hang on the weapon and
// are started per shot.
#pragma once
#include <cstdint>

#include "core/entities/base.h"

class CFXVisual;
class CPhysParticleEmitter;

class CEPartSys : public CEBase {
public:
    ~CEPartSys() override;
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "partsys"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEPartSys::CreateFunc; }
    // CEBase::OnCreate, then the class's visual, initialised. 0.
    int32_t OnCreate() override;
    // CEBase::Init; the visual loads the definition's files. 0.
    int32_t Init(TEntityDef* def) override;
    int32_t Destroy() override;
    // Life time, then the visual's update. 0.
    int32_t Frame() override;
    void SetPosition(const float pos[3], int32_t flag = 0) override;
    void GetPosition(float pos[3]) override;
    void SetAngles(const float[3]) override {}
    void GetAngles(float[3]) override {}

    void AttachTo(I3dObject* object, const THook* hook);
    void SetDirection(const float direction[3]);
    void SetEnds(const float start[3], const float end[3]);
    // A particle system's life time; 0 for the other visuals.
    float GetDuration();
    void Start();
    void Stop();
    CFXVisual* Visual() const { return m_pVisual; }
    // Starts since the entity was made (for checks).
    int32_t StartCount() const { return m_Starts; }

    static constexpr int32_t kTypeId = 33;

protected:
    // The class's visual.
    virtual CFXVisual* MakeVisual();
    CFXVisual* m_pVisual = nullptr;
    int32_t m_Starts = 0;
};

class CEFXTracer : public CEPartSys {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "fx_tracer"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEFXTracer::CreateFunc; }
    static constexpr int32_t kTypeId = 34;

protected:
    CFXVisual* MakeVisual() override;
};

class CEFXGunFire : public CEPartSys {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "fx_gunfire"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEFXGunFire::CreateFunc; }
    static constexpr int32_t kTypeId = 35;

protected:
    CFXVisual* MakeVisual() override;
};

class CEFXBrassEmitter : public CEPartSys {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "fx_brassemitter"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEFXBrassEmitter::CreateFunc; }
    static constexpr int32_t kTypeId = 36;

protected:
    CFXVisual* MakeVisual() override;
};

class CEFXPSPhys : public CEBase {
public:
    ~CEFXPSPhys() override;
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "fx_ps_phys"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEFXPSPhys::CreateFunc; }
    // CEBase::OnCreate; the emitter; not started; removes itself. 0.
    int32_t OnCreate() override;
    // CEBase::Init; the emitter takes the definition's particle record. 0.
    int32_t Init(TEntityDef* def) override;
    int32_t Destroy() override;
    // Life time, the emitter's step; gone once emitted and every particle expired.
    int32_t Frame() override;
    void SetParent(CEBase* parent) override;
    void SetPosition(const float[3], int32_t = 0) override {}
    void GetPosition(float[3]) override {}
    void SetAngles(const float[3]) override {}
    void GetAngles(float[3]) override {}

    // Starts the emitter at the position along the direction.
    void Emit(const float position[3], const float direction[3]);
    void SetAutoRemove(int32_t on) { m_AutoRemove = on; }
    int32_t IsStarted() const { return m_Started; }
    CPhysParticleEmitter* Emitter() const { return m_pEmitter; }
    // Whether no particle is alive or still to come.
    bool IsSpent() const;

    static constexpr int32_t kTypeId = 37;

private:
    CPhysParticleEmitter* m_pEmitter = nullptr;
    int32_t m_AutoRemove = 1;
    int32_t m_Started = 0;
};
