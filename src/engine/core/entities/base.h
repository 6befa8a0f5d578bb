// CEBase: the root of every entity class.
//
// What it is for. An entity is a thing of the game that lives in a level:
// the player, an NPC, a weapon lying on the floor, a crate, an effect, a
// sound. CEBase joins an entity to its 3D object (the scene's I3dObject: a
// clump drawn in the world, or a bare frame for entities without a visual),
// gives it a name, a unique id, a place in a parent/child tree that follows
// the 3D objects' bone hooks, sound slots, a life time after which it asks
// to be removed, an active switch, and the common virtual interface through
// which the game object, the AI, mission scripts and other entities drive
// every entity. Classes of the family derive from it and override the
// operations below (their slot order is the table of the class family):
// physical entities (physical.h), characters (characters.h), items and
// weapons (items.h), effects (effects.h) and sounds (sound.h).
//
// How data flows. The game object spawns an entity from a definition
// (entitydef.h): the factory creates the object by its class name, OnCreate
// counts it, the spawner builds its 3D object from the definition's visual
// record and stores it in the definition, Init copies what the class needs
// from the definition (name, flags, hook, 3D object ...), the spawner places
// it (SetPosition, SetAngles) and lists it, then SpawnChildren spawns the
// nested children the class takes. Every game frame CGame::Frame calls
// Frame on every entity in spawn order; an entity whose life time has run
// out queues itself for removal (CGame::QueueRemoval) and is destroyed at
// the end of that frame.
//
// Who owns what. The game object owns every entity and is the only one to
// delete one (CGame::RemoveEntity, which calls Destroy first). An entity
// owns its 3D object, its sound slots, its name and subtitle copies and the
// list of its children; the children themselves belong to the game object,
// and Destroy removes them through it. AddRef and Release keep a use count
// that never frees anything.
//
// The scene reaches entities only through the owner pointer of their 3D
// objects (void*, always the CEBase* of the entity) and the access tables
// InstallEntityAccess registers while a game object exists: the type id, the
// 3D object, the parent and the collision group (the trace class).
#pragma once
#include <cstdint>

#include "core/game/entityfactory.h"
#include "core/game/istreamable.h"
#include "core/sys/objects/object3d.h"
#include "core/util/utlvector.h"

struct TEntityDef;
class CSoundSlots;
class I3dObject;

// Trace classes: the shot-collision group an entity is tested under.
enum : int32_t {
    kTraceClassPlain = 512,
    kTraceClassItem = 1024,
    kTraceClassAlive = 2048,
    kTraceClassDead = 4096,
};

// Life time of an entity that never removes itself.
const float kNoLifeTime = -1.0f;

class CEBase {
public:
    CEBase();
    virtual ~CEBase();
    CEBase(const CEBase&) = delete;
    CEBase& operator=(const CEBase&) = delete;

    static CEBase* CreateFunc();

    // 0-2: the class registration triple.
    virtual int32_t GetTypeId() { return kTypeId; }
    virtual const char* GetTypeName() { return "base"; }
    virtual TEntityCreateFunc GetCreateFunc() { return &CEBase::CreateFunc; }
    // 3-4: the field table.
    virtual TDataMap* GetDataMap() { return &m_DataMap; }
    virtual void InitDataMap();
    // 5: clears the script flags and the name; counts one entity created. 0.
    virtual int32_t OnCreate();
    // 6: takes what the entity needs from the definition. 0, non-zero fails the spawn.
    virtual int32_t Init(TEntityDef* def);
    // 7: spawns the nested sound children into the sound slots. 0.
    virtual int32_t SpawnChildren(TEntityDef* def);
    // 8: removes the children, releases the 3D object and the sound slots. 0.
    virtual int32_t Destroy();
    // 9: updates the 3D object and queues the removal when the life time is over. 0.
    virtual int32_t Frame();
    // 10: animated classes update their animation channels.
    virtual void UpdateAnimation() {}
    // 11-12: the use count (nothing is freed at zero).
    virtual void AddRef() { ++m_RefCount; }
    virtual void Release() { --m_RefCount; }
    // 13: into the world and its collision groups, or out of both.
    virtual void Show(bool show);
    // 14: the collision group shot traces test the entity under.
    virtual int32_t GetTraceClass() { return kTraceClassPlain; }
    // 15-16: hang a child on this entity's 3D object at the hook, or take it off. 0.
    virtual int32_t AttachChild(CEBase* child, const THook* hook);
    virtual int32_t DetachChild(CEBase* child, const THook* hook);
    // 17-18: told by the parent.
    virtual int32_t OnAttach(CEBase* parent, const THook* hook);
    virtual int32_t OnDetach(CEBase* parent, const THook* hook);
    // 19-20.
    virtual void SetParent(CEBase* parent) { m_pParent = parent; }
    virtual CEBase* GetParent() { return m_pParent; }
    // 21-27: the frame of the 3D object (the second argument of SetPosition
    // is for the physical classes).
    virtual void SetPosition(const float pos[3], int32_t flag = 0);
    virtual void GetPosition(float pos[3]);
    virtual void SetAngles(const float angles[3]);
    virtual void GetAngles(float angles[3]);
    virtual void GetTransform(float pos[3], float rot[9]);
    virtual void GetWorldTransform(float pos[3], float rot[9]);
    virtual void SetTransform(const float pos[3], const float rot[9], int32_t flag = 0);
    // 28: removes itself that many seconds of game-total time from now.
    virtual void SetLifeTime(float seconds);
    // 29: children first, then this entity shown or hidden.
    virtual void SetActive(bool active);
    // 30-32.
    virtual int32_t GetRace() { return 0; }
    virtual float GetDifficultyFactor() { return 1.0f; }
    virtual float GetDamageFactor() { return 1.0f; }

    I3dObject* Get3DObject() const { return m_p3dObject; }
    const char* GetName() const { return m_Name; }
    const char* GetSubtitle() const { return m_Subtitle; }
    int32_t GetUID() const { return m_UID; }
    int32_t GetGroupId() const { return m_GroupId; }
    void SetGroupId(int32_t id) { m_GroupId = id; }
    int32_t GetFlags() const { return m_Flags; }
    int32_t GetRefCount() const { return m_RefCount; }
    float GetLifeTime() const { return m_LifeTime; }
    bool IsActive() const { return m_bActive != 0; }
    const CUtlVector<CEBase*>& Children() const { return m_Children; }
    const THook& GetHook() const { return m_Hook; }
    void SetHook(const THook& hook) { m_Hook = hook; }
    int32_t GetHookKeepSimulated() const { return m_HookKeepSimulated; }
    void SetHookKeepSimulated(int32_t on) { m_HookKeepSimulated = on; }
    CSoundSlots* GetSoundSlots() const { return m_pSoundSlots; }
    int32_t m_ScriptFlags = 0;

    // The next unique id Init hands out (program-wide, from 0).
    static int32_t NextUID();
    static void SetNextUID(int32_t uid);

    static constexpr int32_t kTypeId = 16;

protected:
    // The slots hang their sounds on the owner with a bone-less hook.
    friend class CSoundSlots;
    TDataMap m_DataMap = {nullptr, 0, 0};
    char* m_Name = nullptr;
    CUtlVector<CEBase*> m_Children;
    int32_t m_UID = 0;
    int32_t m_GroupId = 0;
    int32_t m_Flags = 0;
    int32_t m_RefCount = 0;
    CEBase* m_pParent = nullptr;
    float m_Rot[9] = {};
    float m_Pos[3] = {};
    float m_Angles[3] = {};
    I3dObject* m_p3dObject = nullptr;
    CSoundSlots* m_pSoundSlots = nullptr;
    THook m_Hook = {kNoChildId, {}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, nullptr};
    int32_t m_HookWord = 0;
    int32_t m_HookKeepSimulated = 0;
    float m_LifeTime = kNoLifeTime;
    // The 3D object's animations stand still (a limp body's pose is its
    // ragdoll's, not a clip's): Frame updates it with no time passing.
    bool m_PoseHeld = false;
    int32_t m_bActive = 0;
    char* m_Subtitle = nullptr;
};

// The scene's view of an entity behind a 3D object's owner pointer.
inline CEBase* EntityOf(void* owner) { return static_cast<CEBase*>(owner); }

// Registers the entity access of the collision detector and the 3D objects
// (type id, 3D object, parent, collision group) and the console's character
// statements (core/cmd/charstatements.h): the game object does while it
// exists (entities live only then). Idempotent.
void InstallEntityAccess();
// Takes it away again: owners of 3D objects are no entities any more.
void RemoveEntityAccess();

// Yaw and pitch (degrees, roll 0) of a forward axis, as CEBase::GetAngles gives them.
void AnglesFromForward(const float forward[3], float angles[3]);
