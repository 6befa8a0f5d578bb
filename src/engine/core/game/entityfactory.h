// CEntityFactory: the registry of entity classes, reached through g_pEntityFactory.
//
// Every entity class answers a triple through its first three virtual
// operations: its type id, its class name (the word definition files use,
// "npc", "weapon" ...) and a create function that only allocates and
// constructs an object of the class. The engine creates the factory with
// its other singletons (Create), registers the classes during start-up
// (Init, which builds one throw-away prototype of each class and reads its
// triple) and destroys it at exit (Destroy).
//
// The definition reader turns a block's class name into the type id
// (GetTypeId); the game object's spawner creates the entity by the name
// (CreateEntity) and then runs OnCreate and Init itself. Names compare
// exactly, letter case counting; a name registered twice keeps both
// records and lookups find the first. The factory owns its copies of the
// class names, never the entities it creates.
#pragma once
#include <cstdint>

#include "core/util/utlvector.h"

class CEBase;
typedef CEBase* (*TEntityCreateFunc)();

class CEntityFactory {
public:
    struct TClassRecord {
        char* name;  // owned copy
        int32_t typeId;
        TEntityCreateFunc create;
    };

    CEntityFactory() = default;
    ~CEntityFactory() { Destroy(); }
    CEntityFactory(const CEntityFactory&) = delete;
    CEntityFactory& operator=(const CEntityFactory&) = delete;

    // An empty list with room for 16 records. 0.
    int32_t Create();
    // Registers the fourteen entity classes in their fixed order. 0.
    int32_t Init();
    // Frees every class name and the list. 0.
    int32_t Destroy();
    // Appends a record with a copy of the name.
    void Register(const char* name, int32_t typeId, TEntityCreateFunc create);
    // A new object of the first class of that exact name, or null.
    CEBase* CreateEntity(const char* name) const;
    // The type id of the first class of that exact name, or -1.
    int32_t GetTypeId(const char* name) const;

    int32_t Count() const { return m_Classes.Count(); }
    const TClassRecord& Record(int32_t i) const { return m_Classes[i]; }

private:
    const TClassRecord* Find(const char* name) const;

    CUtlVector<TClassRecord> m_Classes;
};

extern CEntityFactory* g_pEntityFactory;
