// The entity-class registry (see entityfactory.h).
#include "core/game/entityfactory.h"

#include <cstring>

#include "core/entities/base.h"
#include "core/entities/characters.h"
#include "core/entities/effects.h"
#include "core/entities/items.h"
#include "core/entities/physical.h"
#include "core/entities/sound.h"
#include "core/util/utils.h"

// Maps the class names used in definition blocks to type ids and create functions, through one
// list of records. Create empties the list, Init fills it from prototypes, and both lookups go
// through the same linear search, so they agree on which record a name means.
CEntityFactory* g_pEntityFactory = nullptr;

namespace {

// Registers a class by the triple a throw-away prototype answers.
template <typename T>
void RegisterClass(CEntityFactory* factory) {
    // Lives only for this call, without OnCreate or Init, so Register must copy the name.
    T prototype;
    factory->Register(prototype.GetTypeName(), prototype.GetTypeId(), prototype.GetCreateFunc());
}

}  // namespace

int32_t CEntityFactory::Create() {
    // Frees names left from an earlier Create, which RemoveAll alone would leak.
    Destroy();
    m_Classes.Extend(16);
    m_Classes.RemoveAll();
    return 0;
}

int32_t CEntityFactory::Init() {
    // Init appends without clearing, so a second run needs Create first to avoid duplicate
    // records.
    RegisterClass<CEBase>(this);
    RegisterClass<CESound>(this);
    RegisterClass<CEPhysical>(this);
    RegisterClass<CEAnimated>(this);
    RegisterClass<CENPC>(this);
    RegisterClass<CEPlayer>(this);
    RegisterClass<CEBaseItem>(this);
    RegisterClass<CEBaseWeapon>(this);
    RegisterClass<CEBaseMeleeWeapon>(this);
    RegisterClass<CEPartSys>(this);
    RegisterClass<CEFXTracer>(this);
    RegisterClass<CEFXGunFire>(this);
    RegisterClass<CEFXBrassEmitter>(this);
    RegisterClass<CEFXPSPhys>(this);
    return 0;
}

int32_t CEntityFactory::Destroy() {
    // Records hold raw pointers, so the names go before the list.
    for (int32_t i = 0; i < m_Classes.Count(); ++i) FreeString(m_Classes[i].name);
    m_Classes.Purge();
    return 0;
}

void CEntityFactory::Register(const char* name, int32_t typeId, TEntityCreateFunc create) {
    m_Classes.AddToTail({DupString(name), typeId, create});
}

// The result points into the list: use it before the next Register or Destroy.
const CEntityFactory::TClassRecord* CEntityFactory::Find(const char* name) const {
    if (!name) return nullptr;
    for (int32_t i = 0; i < m_Classes.Count(); ++i)
        if (m_Classes[i].name && std::strcmp(m_Classes[i].name, name) == 0) return &m_Classes[i];
    return nullptr;
}

CEBase* CEntityFactory::CreateEntity(const char* name) const {
    const TClassRecord* record = Find(name);
    return record && record->create ? record->create() : nullptr;
}

int32_t CEntityFactory::GetTypeId(const char* name) const {
    const TClassRecord* record = Find(name);
    // -1 equals kEntityTypeNone.
    return record ? record->typeId : -1;
}
