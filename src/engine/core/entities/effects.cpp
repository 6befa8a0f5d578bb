// Effect entities (see effects.h).
#include "core/entities/effects.h"

#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/sys/effects/fxvisual.h"
#include "core/sys/effects/particles.h"
#include "core/host.h"

// Puts particle, tracer, muzzle-fire and shell-case visuals, and physical particle emitters, into
// the game as entities. The first four kinds share one implementation and differ in the visual
// that MakeVisual returns, while the fifth drives an emitter of its own. OnCreate allocates the
// owned object, Init loads or configures it and Destroy releases it, so the calls forwarded in
// between test the pointer first.
CEBase* CEPartSys::CreateFunc() { return new CEPartSys; }
CEBase* CEFXTracer::CreateFunc() { return new CEFXTracer; }
CEBase* CEFXGunFire::CreateFunc() { return new CEFXGunFire; }
CEBase* CEFXBrassEmitter::CreateFunc() { return new CEFXBrassEmitter; }
CEBase* CEFXPSPhys::CreateFunc() { return new CEFXPSPhys; }

CFXVisual* CEPartSys::MakeVisual() { return new CPartSysFX; }
CFXVisual* CEFXTracer::MakeVisual() { return new CTracerFX; }
CFXVisual* CEFXGunFire::MakeVisual() { return new CGunFireFX; }
CFXVisual* CEFXBrassEmitter::MakeVisual() { return new CBrassFX; }

// Destroy nulls the pointer, so this frees only a visual whose entity went away without Destroy.
CEPartSys::~CEPartSys() { delete m_pVisual; }

int32_t CEPartSys::OnCreate() {
    CEBase::OnCreate();
    delete m_pVisual;
    // MakeVisual is virtual, so it has to run here and not in a constructor, where a derived
    // class's version would not be reached.
    m_pVisual = MakeVisual();
    m_pVisual->Init();
    return 0;
}

int32_t CEPartSys::Init(TEntityDef* def) {
    if (int32_t failed = CEBase::Init(def)) return failed;
    const TFXVisualDef visual = {static_cast<uint32_t>(def->flags), def->esi.FileName, def->esi.FileName2};
    if (m_pVisual) m_pVisual->Load(&visual);
    return 0;
}

int32_t CEPartSys::Destroy() {
    if (m_pVisual) {
        m_pVisual->Unload();
        delete m_pVisual;
        m_pVisual = nullptr;
    }
    return CEBase::Destroy();
}

int32_t CEPartSys::Frame() {
    CEBase::Frame();
    if (m_pVisual) m_pVisual->Update();
    return 0;
}

void CEPartSys::SetPosition(const float pos[3], int32_t) {
    if (m_pVisual) m_pVisual->SetPosition(pos);
}

// Without a visual, pos keeps whatever the caller put in it.
void CEPartSys::GetPosition(float pos[3]) {
    if (m_pVisual) m_pVisual->GetPosition(pos);
}

void CEPartSys::AttachTo(I3dObject* object, const THook* hook) {
    if (m_pVisual && object) m_pVisual->Attach(object, hook);
}

void CEPartSys::SetDirection(const float direction[3]) {
    if (m_pVisual) m_pVisual->SetDirection(direction);
}

void CEPartSys::SetEnds(const float start[3], const float end[3]) {
    if (m_pVisual) m_pVisual->SetEnds(start, end);
}

float CEPartSys::GetDuration() { return m_pVisual ? m_pVisual->GetParam() : 0.0f; }

// The start is counted even when there is no visual to show.
void CEPartSys::Start() {
    ++m_Starts;
    if (m_pVisual) m_pVisual->Show();
}

void CEPartSys::Stop() {
    if (m_pVisual) m_pVisual->Hide();
}

// ---- physical particles ----

CEFXPSPhys::~CEFXPSPhys() { delete m_pEmitter; }

int32_t CEFXPSPhys::OnCreate() {
    CEBase::OnCreate();
    delete m_pEmitter;
    m_pEmitter = new CPhysParticleEmitter;
    m_Started = 0;
    m_AutoRemove = 1;
    return 0;
}

int32_t CEFXPSPhys::Init(TEntityDef* def) {
    if (int32_t failed = CEBase::Init(def)) return failed;
    const TPartSysDef& p = def->partSys;
    TPhysParticleDef record = {};
    // A particle record without its own file falls back to the definition's general file name.
    record.vis_data = p.FileName ? p.FileName : def->esi.FileName;
    record.speed = p.speed;
    record.speedbias = p.speedBias;
    record.spreaddegree = p.spreadDegree;
    record.spreaddegreebias = p.spreadDegreeBias;
    record.gravity = p.gravity;
    record.gravitybias = p.gravityBias;
    record.numparts = p.numParts;
    record.numpartsbias = p.numPartsBias;
    record.duration = p.duration;
    record.durationbias = p.durationBias;
    record.lifetime = p.lifeTime;
    record.lifetimebias = p.lifeTimeBias;
    for (int i = 0; i < 3; ++i) {
        record.rotationspeed[i] = p.rotationSpeed[i];
        record.rotationspeedbias[i] = p.rotationSpeedBias[i];
    }
    record.numreflections = p.numReflections;
    record.numreflectionsbias = p.numReflectionsBias;
    record.randomorientation = p.randomOrientation;
    record.initialdelay = p.initialDelay;
    if (m_pEmitter) m_pEmitter->Init(record);
    return 0;
}

int32_t CEFXPSPhys::Destroy() {
    if (m_pEmitter) {
        m_pEmitter->Destroy();
        delete m_pEmitter;
        m_pEmitter = nullptr;
    }
    return CEBase::Destroy();
}

bool CEFXPSPhys::IsSpent() const {
    if (!m_pEmitter) return true;
    for (const TPhysParticle& p : m_pEmitter->m_Particles)
        if (p.alive || g_TotalTime <= p.deathTime) return false;
    return true;
}

int32_t CEFXPSPhys::Frame() {
    CEBase::Frame();
    if (m_pEmitter) m_pEmitter->Update();
    // m_Started keeps an effect that was never emitted from removing itself, since IsSpent can
    // already be true then. The removal is queued because this still runs inside the entity's own
    // Frame.
    if (m_AutoRemove && m_Started && IsSpent() && g_pGame) g_pGame->QueueRemoval(this);
    return 0;
}

void CEFXPSPhys::SetParent(CEBase* parent) {
    CEBase::SetParent(parent);
    // The parent's 3D object is read once, here; if the parent gets another one later, SetParent
    // has to be called again.
    if (m_pEmitter) m_pEmitter->m_Owner = parent ? parent->Get3DObject() : nullptr;
}

void CEFXPSPhys::Emit(const float position[3], const float direction[3]) {
    m_Started = 1;
    if (m_pEmitter) m_pEmitter->Start(position, direction);
}
