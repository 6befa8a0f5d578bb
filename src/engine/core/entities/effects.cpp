// Effect entities (see effects.h).
#include "core/entities/effects.h"

CEBase* CEPartSys::CreateFunc() { return new CEPartSys; }
CEBase* CEFXTracer::CreateFunc() { return new CEFXTracer; }
CEBase* CEFXGunFire::CreateFunc() { return new CEFXGunFire; }
CEBase* CEFXBrassEmitter::CreateFunc() { return new CEFXBrassEmitter; }
CEBase* CEFXPSPhys::CreateFunc() { return new CEFXPSPhys; }
