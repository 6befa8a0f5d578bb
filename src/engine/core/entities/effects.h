// Effect entities: particle systems ("partsys", 33), tracers ("fx_tracer",
// 34), muzzle fire ("fx_gunfire", 35), shell-case emitters
// ("fx_brassemitter", 36) and physical particle effects ("fx_ps_phys", 37).
//
// Effect entities get no 3D object (type ids 32 to 255): they draw through
// the scene's effect visuals. What is here is their place in the class
// family (the registration triples); their visuals come with the weapons'
// and effects' own work.
#pragma once
#include <cstdint>

#include "core/entities/base.h"

class CEPartSys : public CEBase {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "partsys"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEPartSys::CreateFunc; }
    static constexpr int32_t kTypeId = 33;
};

class CEFXTracer : public CEPartSys {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "fx_tracer"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEFXTracer::CreateFunc; }
    static constexpr int32_t kTypeId = 34;
};

class CEFXGunFire : public CEPartSys {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "fx_gunfire"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEFXGunFire::CreateFunc; }
    static constexpr int32_t kTypeId = 35;
};

class CEFXBrassEmitter : public CEPartSys {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "fx_brassemitter"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEFXBrassEmitter::CreateFunc; }
    static constexpr int32_t kTypeId = 36;
};

class CEFXPSPhys : public CEBase {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "fx_ps_phys"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEFXPSPhys::CreateFunc; }
    static constexpr int32_t kTypeId = 37;
};
