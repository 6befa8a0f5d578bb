// CWorld: the game-level singleton behind g_pWorld that owns the loaded level.
//
// A map's visual file is one chunk stream: the world, then chunk groups of
// clumps, animations and texture dictionaries. LoadMap reads the world,
// places the camera in it and reads the same stream again for everything
// else (AddData), sorting each clump into the renderer's groups by the name
// of the chunk group around it (GetGroupType, ChunkApplyGroup). Everything
// read belongs to the world: the clumps stay in m_World, animated
// hierarchies are advanced by Frame, texture dictionaries are kept until the
// map is unloaded. UnloadMap destroys it all and leaves no world loaded; a
// failed LoadMap unloads whatever it had read.
//
// The collision worlds (m_ColDet, m_ColDetShot, core/sys/collision) are
// loaded and freed here, and so are the three decal pools; shadows, particles and UV animation come
// with their own subsystems.
#pragma once
#include <cstdint>
#include <vector>

#include "core/isubsystem.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/effects/decals.h"

struct GpAtomic;
struct GpClump;
struct GpWorld;
struct GpHAnimHierarchy;
struct GxStream;
struct GxTexDictionary;
struct GtDictionary;
struct GpMtl;
struct GtAnimAnimation;
class CCvar;
class CPhysParticleEmitter;
class CShadow;
struct GxCamera;

// Group-type bits of a chunk group's name.
enum : int32_t {
    kGroupAdd = 0x01,
    kGroupAlpha = 0x02,
    kGroupMul = 0x04,
    kGroupParticle = 0x10,
    kGroupBillboard = 0x20,
    kGroupAxisBillboard = 0x40,
    kGroupTrigger = 0x100,
    kGroupLit = 0x1000,
};

// Upper-cases name in place and classifies it by the words it contains.
int32_t GetGroupType(char* name);
// Reads a chunk-group start whose header was read: *groupType becomes the
// type its name gives. 0 when the group does not read (reported).
int32_t ReadChunkGroupType(GxStream* stream, int32_t* groupType);
// The group chunks of a 3D object's or a world data file's chunk loop, whose
// header was read: a group start sets *groupType from its name, a group end
// sets it back to 0 and is skipped. 1 when read, 0 when it does not read
// (reported), -1 when the chunk is not a group chunk (nothing read).
int32_t ReadGroupChunk(GxStream* stream, const GxChunkHead& head, int32_t* groupType);
// What reading the next chunk header of such a chunk loop found.
enum EChunkHeadRead : int32_t {
    kChunkHeadRead = 0,  // *head holds the next chunk's header
    kChunkHeadEnd = 1,   // the stream's end: no chunk is left
    kChunkHeadCut = 2,   // fewer bytes than a header are left: cut inside one (reported)
};
// Reads the next chunk header of a stream read chunk by chunk until its end.
// A stream that does not know its length ends where no header reads.
EChunkHeadRead ReadNextChunkHead(GxStream* stream, GxChunkHead* head);
// Reads a UV-animation dictionary chunk whose header was read and makes it
// the current one; null when it does not read (reported).
GtDictionary* ReadCurrentUvDictionary(GxStream* stream);
// Reads a texture dictionary chunk whose header (of type `type`: stored as
// images, 0x23, or in the device's form, 0x16) was read and makes it the
// current one; null when it does not read (reported).
GxTexDictionary* ReadCurrentTexDictionary(GxStream* stream, uint32_t type);
// Gives every atomic (or light) of the clump the set-up of its group type. 1 / 0 (unknown type, failed trigger set-up).
int32_t ChunkApplyGroup(GpClump* clump, int32_t groupType);
// The hierarchy stored in one of the clump frame's children, or null.
GpHAnimHierarchy* GetClumpHier(GpClump* clump);

class CGxTeam;
class C3dTeamObject;
class I3dObject;
struct TVisualDef;

class CWorld : public ISubsystem {
public:
    CWorld() = default;
    ~CWorld() override;
    CWorld(const CWorld&) = delete;
    CWorld& operator=(const CWorld&) = delete;

    int32_t Create(void* ignored) override;
    int32_t Init() override;
    int32_t Destroy() override;
    int32_t Frame() override;

    // Unloads, then loads the world of fileName and every other chunk of it. 0 / 1.
    int32_t LoadMap(const char* fileName);
    // Reads one more data stream into the loaded world. 0 / 1.
    int32_t AddData(const char* fileName);
    int32_t LoadColdet(const char* fileName);
    int32_t LoadColdetShot(const char* fileName);
    void UnloadMap();
    // Length of the world bounding box's diagonal; 0 without a world.
    float GetWorldSize();
    // Draws every shadow whose level is within "r_shadowmode". 1.
    int32_t RenderShadows();
    // Updates the same shadows (run by Frame).
    void UpdateShadows();
    void AddShadow(CShadow* shadow);
    void RemoveShadow(CShadow* shadow);
    const std::vector<CShadow*>& Shadows() const { return m_Shadows; }
    // The position of the dominant point light near a position, or null; *strength
    // (when given) = (best weight - second best) / 2, 0 without a light.
    const GxV3d* GetLightAt(const float position[3], float* strength);
    // The 128 x 128 camera every shadow is drawn with, made on first use.
    GxCamera* GetShadowCamera();
    void DestroyShadowCamera();
    int32_t ShadowMode() const;
    // Locates the camera's sector for the visibility sets of a world that has
    // them (the next frame's world render filters by it). Always 1.
    int32_t UpdatePVS();
    // remove 0 appends the emitter to the list Frame advances, non-zero takes it out.
    void RegisterFX(CPhysParticleEmitter* emitter, int32_t remove);
    const std::vector<CPhysParticleEmitter*>& Emitters() const { return m_Emitters; }
    // Keeps a texture dictionary until the map is unloaded.
    void KeepDictionary(GxTexDictionary* dict);
    // The UV-animated materials advanced every frame: a material is listed
    // once. 1.
    int32_t AddUvMaterial(GpMtl* material);
    const std::vector<GpMtl*>& UvMaterials() const { return m_UvMaterials; }
    int32_t RemoveUvMaterial(GpMtl* material);
    // Keeps a UV-animation dictionary until the map is unloaded. 1.
    int32_t AddDict(GtDictionary* dictionary);

    // The 3D object of a spawned entity from its visual record (worldobjects.cpp):
    // a C3dObject loaded from `vis_data` with its collision data, material and
    // group, put into the world; a bare CWorldObject without a visual file.
    // Null when the visual does not load (reported "cannot load file <...>").
    I3dObject* CreateObject(const TVisualDef* esi);

    // The reader of one data stream. 1 / 0.
    int32_t LoadWorldDataStream(GxStream* stream);

    // Decals: type 1 (blood spray) goes to pool 2, type 2 (blood drops) to
    // pool 3, any other to pool 1; the parent (a hit atomic) carries the decal.
    void AddDecal(const float point[3], const float normal[3], const char* fileName, float angle, GpAtomic* parent,
                  int32_t type, float scale);
    // Every pool "r_decal_poolsize" entries (256 without it), fading half of them.
    void InitDecalPools();
    // Releases every decal of the three pools.
    void ClearDecals();
    // Releases every decal of pool 1 (the marks of type 0), whose models may
    // hang on the level's collision atomics; the engine's unload runs it
    // before the world goes.
    void DestroyClumpEntries();
    // Rebuilds the pools when "r_decal_poolsize" changed; the maximum brass count ("r_maxbrasscount", 0 without it).
    int32_t UpdatePoolSizes();
    CDecalPool& DecalPool(int32_t i) { return m_DecalPools[i]; }

    GpWorld* m_World = nullptr;
    CColDet m_ColDet;
    CColDet m_ColDetShot;
    std::vector<GpAtomic*> m_ParticleAtomics;
    std::vector<GpHAnimHierarchy*> m_AnimHierarchies;
    // The crowd renderer, when a crowd was built; destroyed with the level.
    CGxTeam* m_Team = nullptr;

    // ---- the developer crowd (crowdsetup.cpp) ----
    // "-crowd N" on the command line (read by Init): after a level loads the
    // world fills its crowd renderer from the sample data and stands N
    // walking members in rows in view of the start camera. More than the
    // crowd's players is clamped (reported); below 0 is 0.
    void SetDevCrowd(int32_t count);
    int32_t DevCrowd() const { return m_DevCrowd; }
    // Builds the developer crowd over the loaded level (once per level).
    // The number of members made; 0 without a level, without an ask or when
    // the sample data does not read (reported).
    int32_t CreateDevCrowd();
    // Deletes the members, then the crowd renderer and the walk they played.
    void ReleaseCrowd();
    // Advances every member in the world by dt (run by Frame).
    void UpdateCrowd(float dt);
    const std::vector<C3dTeamObject*>& CrowdMembers() const { return m_CrowdMembers; }

private:
    // Clears g_pColDet and g_pColDetShot when they point at this world's instances.
    void ForgetColDetGlobals();
    // Reads the world of a map file. Texture dictionaries stored ahead of the
    // world are read first (and kept): its materials find their textures in them.
    GpWorld* LoadWorld(const char* fileName);
    int32_t InitCamera();
    int32_t AfterLoadWorld();

    std::vector<GxTexDictionary*> m_Dictionaries;
    // While LoadMap reads the rest of its world's file: the texture
    // dictionaries ahead of the world were read with it and are passed over.
    bool m_PassLeadingDictionaries = false;
    std::vector<CPhysParticleEmitter*> m_Emitters;
    std::vector<CShadow*> m_Shadows;
    GxCamera* m_ShadowCamera = nullptr;
    GxV3d m_LightAt = {0.0f, 0.0f, 0.0f};
    CDecalPool m_DecalPools[3];
    int32_t m_DecalPoolSize = 0;
    std::vector<GtAnimAnimation*> m_Animations;
    std::vector<GpMtl*> m_UvMaterials;
    std::vector<GtDictionary*> m_UvDicts;
    CCvar* m_ShadowLevel = nullptr;
    int32_t m_DevCrowd = 0;
    std::vector<C3dTeamObject*> m_CrowdMembers;
    GtAnimAnimation* m_CrowdWalk = nullptr;
};

extern CWorld* g_pWorld;
