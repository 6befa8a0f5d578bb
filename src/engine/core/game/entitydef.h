// Entity definitions: the record every entity is spawned from.
//
// What it is for. One record type, TEntityDef, describes any entity of any
// class: where it stands (the visual record `esi`), what it looks like
// (`vis_data`), how it collides, what it carries (nested `entity` children
// and `fragment` pieces), how it sounds, fights, thinks and animates. Each
// key of a definition block fills one field whether or not the entity's
// class reads it; every class's Init copies what it needs, so the record
// can be freed right after the spawn.
//
// How data flows. A text block (level files, the materials file, mission
// files) is read by ParseEntityDef on the script tokenizer into a record
// made by CGame::NewEntityDef with every default set; CGame::SpawnEntity
// creates the entity through the entity factory by the block's type name,
// gives it a 3D object built from `esi` and runs its Init; the reader of
// the block then frees the record with CGame::FreeEntityDef. Nested blocks
// become child records (at most kEntityDefMaxChildren), spawned by the
// parent's SpawnChildren (sounds here, the rest by the physical classes).
//
// Who owns what. The record owns every text, sub-record and child record;
// CGame::FreeEntityDef releases them all, recursively (a child with its keep
// flag set survives). The 3D object the spawner stores in the record belongs
// to the entity, not to the record. A record whose keep flag is set (the
// "$physgun" definition, the effect definitions a material keeps) survives
// CGame::FreeEntityDef until its keeper clears the flag.
//
// Bad input. A key the block's class set does not know, a missing value, a
// broken vector or an `origin` that is no place in the world refuses the
// whole block (its partial record is freed) with the tokenizer's message and
// a line naming the file and line; the rest of the file reads on. Limits the record has are checked and a key beyond
// them is refused with a warning while the block goes on: animation ids 0 to
// 255, 32 children, 10 firings per marker handler, 10 parameters per firing,
// 255 characters per animation file name. Every number is checked against
// its key's range (the table beside the reader) and a value outside it is
// refused with the file, the line and the range; the default stays.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/sys/objects/visualdef.h"
#include "core/util/utlvector.h"
#include "physics/physics.h"

class CParser;
class CEBase;
class I3dObject;
struct TColInfo;

// Room of the record's fixed tables.
const int32_t kEntityDefMaxChildren = 32;
const int32_t kEntityDefMaxAnims = 256;    // animation ids 0..255
const int32_t kAnimFileNameSize = 256;     // 255 characters and the terminator
const int32_t kAnimMarkerMaxFirings = 10;  // firings of one marker handler
const int32_t kAnimMarkerMaxParams = 10;   // parameters of one firing
// Marker handler ids: the slots of a character's handler table (0 .. 31).
const int32_t kAnimMarkerHandlerSlots = 32;
const int32_t kEntityDefMaxPatterns = 10;  // room reserved for the pattern names
// The farthest an entity may stand from the world's origin on any axis, in
// metres: an `origin` beyond it (or one that is no number) refuses its block.
const float kMaxEntityCoordinate = 100000.0f;

// Type ids of the entity classes (the factory's table).
enum : int32_t {
    kEntityTypeNone = -1,
    kEntityTypeBase = 16,
    kEntityTypeSound = 17,
    kEntityTypePartSys = 33,
    kEntityTypeFxTracer = 34,
    kEntityTypeFxGunFire = 35,
    kEntityTypeFxBrassEmitter = 36,
    kEntityTypeFxPsPhys = 37,
    kEntityTypePhysical = 256,
    kEntityTypeItem = 257,
    kEntityTypeWeapon = 258,
    kEntityTypeMeleeWeapon = 259,
    kEntityTypeAnimated = 4096,
    kEntityTypeNpc = 4097,
    kEntityTypePlayer = 4098,
};

// Effect entities (32..255) get no 3D object.
inline bool IsEffectType(int32_t typeId) { return typeId >= 32 && typeId <= 255; }
// Characters: the player and NPCs.
inline bool IsCharacterType(int32_t typeId) { return typeId > kEntityTypeAnimated; }

// The sound keys.
struct TSoundDef {
    int32_t is3D;
    float volume;
    float minDist;
    float maxDist;
    int32_t looped;
    int32_t muteAtMaxDist;
    int32_t coneInsideAngle;
    int32_t coneOutsideAngle;
    float coneOutsideVol;
    char* path;
    int32_t stream;
    int32_t reserved;
    float replayMax;  // no key sets the random replay interval
    float replayMin;
    int32_t playImm;
};

// The item and weapon keys.
struct TItemDef {
    int32_t id;
    int32_t slot;
    float firePoint[3];
    float coolDownTime;
    float coolDownMinimum;
    int32_t ammoType;
    int32_t clipSize;
    float flashLasting;
    int32_t ammoPerShot;
    int32_t pelletsPerShot;
    int32_t animatrixType;
    float damage;
    float spreadBase;
    float spreadWalkMul;
    float spreadRunMul;
    float spreadSnipeMul;
    char* highlight;
    int32_t maxAmmo;
    int32_t noClip;
    int32_t droppable;
    float offsetX;
    float offsetY;
    float offsetTimeIn;
    float offsetTimeBack;
    float offsetMaxMult;
};

// The particle keys (type 37 only).
struct TPartSysDef {
    char* FileName;
    float speed, speedBias;
    float spreadDegree, spreadDegreeBias;
    float gravity, gravityBias;
    int32_t numParts, numPartsBias;
    float duration, durationBias;
    float lifeTime, lifeTimeBias;
    float rotationSpeed[3], rotationSpeedBias[3];
    float numReflections, numReflectionsBias;
    uint8_t randomOrientation;
    float initialDelay;
};

// One marker handler of an animation: up to ten firings, each with a time
// and up to ten parameters.
struct TAnimMarker {
    int32_t handlerId;
    int32_t count;
    float times[kAnimMarkerMaxFirings];
    float params[kAnimMarkerMaxFirings][kAnimMarkerMaxParams];
    int32_t paramCounts[kAnimMarkerMaxFirings];
};

// The markers of one animation id.
struct TAnimTableEntry {
    CUtlVector<TAnimMarker> markers;
    CUtlVector<TAnimMarker> inverseMarkers;
};

// The animation files of a record by animation id (0 .. kEntityDefMaxAnims - 1),
// "" for an id that names none. Only the ids a block names take room: a
// record is made for every entity and nested entity of a level (sounds,
// effects, weapons), and most name no animation at all.
class CAnimFileTable {
public:
    // The file of the id, or "" (also for an id out of range).
    const char* operator[](int32_t id) const {
        for (const auto& entry : m_Files)
            if (entry.first == id) return entry.second.c_str();
        return "";
    }
    // Names the id's file, replacing an earlier one ("" clears it).
    void Set(int32_t id, const char* file) {
        for (auto& entry : m_Files)
            if (entry.first == id) {
                entry.second = file ? file : "";
                return;
            }
        if (file && file[0]) m_Files.emplace_back(id, file);
    }

private:
    std::vector<std::pair<int32_t, std::string>> m_Files;
};

struct TEntityDef {
    int32_t keep;        // survives CGame::FreeEntityDef while set
    int32_t isNested;    // read from a nested `entity` block
    int32_t isFragment;  // read from a nested `fragment` block
    char* typeName;
    int32_t typeId;
    int32_t flags;
    int32_t groupId;
    int32_t shadowGroup;
    TVisualDef esi;
    TSoundDef sound;
    int32_t crowdHead, crowdTorso, crowdLegs;  // `p_head`, `p_torso`, `p_legs`
    I3dObject* object;                         // made by the spawner, owned by the entity
    TEntityDef* children[kEntityDefMaxChildren];
    int32_t childCount;
    char* animatrix;
    CAnimFileTable animFiles;
    TAnimTableEntry anims[kEntityDefMaxAnims];
    int32_t hookBone;
    float hookOrigin[3];
    float hookAngles[3];
    TItemDef item;
    char* animTransform;
    TPhysObjectDesc phys;
    int32_t meleeCombo1, meleeCombo2;
    int32_t meleeActionL, meleeActionR;
    float health;
    char* brainType;
    char* aiConfig;
    float lookDist;
    float fireThrottle;
    TPartSysDef partSys;
    char* healthBar;
    int32_t preselectedWeapon;
    int32_t speechKillsNeeded;
    int32_t race;  // 1 human, 2 dog
    float colCenter[3];
    float colRadius;
    float colHeight;
    float bumpCenter[3];
    float bumpRadius;
    float bumpHeight;
    CUtlVector<char*> patterns;
    char* subtitle;
};

// Hook bone id of an entity that hangs on nothing.
const int32_t kNoHookBone = -100;

// Reads one definition block (the tokenizer stands before its type name)
// into a new unregistered record. Null when the block is refused (reported;
// the partial record is freed).
TEntityDef* ParseEntityDef(CParser* parser);
// Reads the rest of a type-37 block (from its "{") with the particle key set.
// 0 read, 1 refused (reported; the caller frees the record).
int32_t ParsePartSysDef(CParser* parser, TEntityDef* def);
// Appends the names of a `patterns` list (the tokenizer stands after its
// opening brace) up to its "}". 0, or 1 when the text ends first.
int32_t ParseEntityPatterns(CParser* parser, TEntityDef* def);

// Fills a record with the defaults of an empty block (texts null, type -1).
void InitEntityDef(TEntityDef* def);
// Frees everything a record owns (children with a keep flag survive) and
// the record itself. Counting and registration are the game object's
// (CGame::FreeEntityDef); this is the release alone.
void ReleaseEntityDef(TEntityDef* def);
// Replaces an owned text with a copy of text (null clears it).
void SetDefString(char** field, const char* text);
