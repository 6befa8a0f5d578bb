// Game materials: what a surface is made of.
//
// Every surface the player can shoot, walk on or throw something against
// belongs to a material. "scripts/materials.c" lists them at game start
// (LoadMaterialsFile); after each map load AttachToTextures gives every
// material's texture its id in the collision detector's texture -> material
// id table, so that a hit reports the id, and the material then tells the
// effects and the physics what to do (friction, restitution, decal, effect
// and sound entities, debris). A material's `entity` entries are entity
// definitions, told apart by their group (TMaterialEntityGroup below): its
// impact and footstep sounds are spawned as the sounds of the material's
// own entity; its spark, blood and particle effects are kept (not spawned)
// as its "FXSpark", "FXBlood" and "FXPSPhys" effects, freed with the
// material; any other is read and freed. A material keeps its attributes as typed
// properties (prop.h) in a list built by pushing each new one in front.
//
// The collision-info tables ("scripts/ci_human.c", "scripts/ci_dog.c") name
// the collider parts of human and dog characters: at most kColInfoEntries
// entries each; further entries are refused.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/sys/materials/prop.h"

class CParser;
class CEBase;

// The groups of a material's entity definitions. A sound child's group is
// also the sound slot of the material's entity it is added to and played
// from (EntitySlotAction).
enum TMaterialEntityGroup : int32_t {
    kMaterialSoundImpact = 17,    // a shot's impact on the surface
    kMaterialSoundFootstep = 20,  // a footstep on the surface
    kMaterialEffectSpark = 90,    // kept as "FXSpark"
    kMaterialEffectBlood = 91,    // kept as "FXBlood"
    kMaterialEffectPhys = 93,     // kept as "FXPSPhys", physical particles
};

// One debris model of a material and how often it appears.
struct TTrashItem {
    float factor;
    std::string fileName;
};

// The debris a material scatters: the material's index, a density and its items.
struct TTrashSet {
    int32_t materialIndex;
    float density;
    std::vector<TTrashItem> items;
};

class CMaterial {
public:
    CMaterial();
    ~CMaterial();
    CMaterial(const CMaterial&) = delete;
    CMaterial& operator=(const CMaterial&) = delete;

    // The property named exactly name (letter case counts), or null.
    CProp* FindProp(const char* name) const;
    // Shorthands for the properties every material has.
    const char* Name() const;
    int32_t Id() const;
    const char* Texture() const;
    float Friction() const;
    float Restitution() const;
    // The material's sound at a point: its entity moves there and plays its
    // impact slot or the given slot (kMaterialSoundFootstep: a footstep).
    void EntitySlotAction17(const float position[3]) { EntitySlotAction(position, kMaterialSoundImpact); }
    void EntitySlotAction(const float position[3], int32_t slot);
    // Keeps an effect definition (the game's, opaque here) as the reference
    // of the property name ("FXSpark", "FXBlood", "FXPSPhys"); an earlier one
    // there is freed, and so is effect when the material has no such property.
    void KeepEffect(const char* name, void* effect);

    CProp* m_Props = nullptr;  // head of the list
    TTrashSet* m_Trash = nullptr;
    // The material's own "base" entity, which carries its child sounds in
    // its sound slots; made when a game object exists, removed with the material.
    CEBase* m_Entity = nullptr;
};

// The materials of the game in file order; a material's index is its position.
class CMaterialList {
public:
    ~CMaterialList() { Destroy(); }
    void Init();
    void Add(CMaterial* material);
    void Destroy();
    // The first material whose "Id" equals id, or null.
    CMaterial* FindById(int32_t id) const;
    // Gives every material's texture its id (after each map load); the
    // renderer keeps those textures loaded for the next level's load.
    void AttachToTextures();
    int32_t Count() const { return static_cast<int32_t>(m_List.size()); }
    CMaterial* At(int32_t i) const { return m_List[i]; }

    std::vector<CMaterial*> m_List;
};

// The program's material list (the game object's until one exists).
extern CMaterialList g_Materials;

// Reads a materials file into list. 0 / 1; what was read stays usable either way.
int32_t LoadMaterialsFile(const char* fileName, CMaterialList* list = &g_Materials);
int32_t ParseMaterials(CParser* parser, CMaterialList* list = &g_Materials);

const int32_t kColInfoEntries = 32;

// A collider table: ids and names of a character's collider parts.
struct TColInfo {
    struct TEntry {
        int32_t id;
        char* name;
    };
    TEntry entries[kColInfoEntries];
    int32_t count;

    void Clear();
    // Appends an entry; 0 when the table is full.
    int32_t Add(int32_t id, const char* name);
    void Destroy();
};

int32_t ParseCollisionInfo(const char* fileName, TColInfo* table);
int32_t ParseColliders(CParser* parser, TColInfo* table);

// The two collider tables of the program: human and dog characters.
extern TColInfo g_ColInfoHuman;
extern TColInfo g_ColInfoDog;

// The two collider tables read anew ("scripts/ci_human.c",
// "scripts/ci_dog.c"). 0, or 1 when one did not read (reported; the other is
// still read).
int32_t LoadCollisionInfoTables();
// What the game object reads at game start: the collider tables, then the
// materials ("scripts/ci_human.c", "scripts/ci_dog.c", "scripts/materials.c").
// 0 / 1 (what was read stays usable).
int32_t LoadGameMaterials();
// Frees the materials and the collider tables.
void ReleaseGameMaterials();
