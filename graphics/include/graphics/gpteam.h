// Teams (plug-in id 0x124): crowds of players that share one dictionary of
// body parts, the elements.
//
// A player is an animation hierarchy on a frame of its own plus one
// dictionary entry per element slot. An entry is static (a rigid atomic
// carried by one bone of the player's hierarchy) or skinned (an atomic
// deformed by the player's bone palette), with up to seven atomics, one per
// level of detail. Drawing goes by entry: for every entry worn by an active
// player the team keeps a group of {matrix, player} items, rebuilt on the
// commit that follows a change, so one element's geometry is drawn for all
// its players in a row. Each frame GpTeamUpdateAndDraw chooses the levels of
// detail, culls the players against the camera (their planar shadows too),
// computes the visible players' bone palettes and draws.
//
// A dictionary travels as a chunk of its own (GpTeamDictionaryStreamWrite):
// the entry table followed by a clump chunk that holds the element atomics.
#pragma once
#include <string>

#include "graphics/gpclump.h"
#include "graphics/gphanim.h"
#include "graphics/gpskin.h"

enum {
    gpTEAMPLUGINID = 0x124,
    gpTEAMMAXLODS = 7,
    gpTEAMMAXSHADOWS = 4,
    gpTEAMDICTIONARYCHUNK = 0x124,  // chunk type of a stored dictionary
    gpTEAMERRNOMEMORY = static_cast<int32_t>(0x80000013),
    gpTEAMERRBADDICTIONARY = static_cast<int32_t>(0x80000124),
};

// Element types (bits of a player's type word).
enum GpTeamElementType { gpTEAMELEMENTSTATIC = 1, gpTEAMELEMENTSKINNED = 2 };
// Player flags.
enum { gpTEAMPLAYERACTIVE = 1, gpTEAMPLAYERVISIBLE = 2, gpTEAMPLAYERSHADOWS = 4 };
// Steps of GpTeamUpdateAndDraw.
enum { gpTEAMSTEPLOD = 1, gpTEAMSTEPVISIBILITY = 2, gpTEAMSTEPPALETTES = 4, gpTEAMSTEPRENDER = 8 };
// Pending-change bits.
enum { gpTEAMCHANGESTATIC = 2, gpTEAMCHANGESKINNED = 4, gpTEAMCHANGEREBUILD = 0x10 };

struct GpTeam;
struct GpTeamPlayer;

struct GpTeamDictionaryEntry {
    GpAtomic* elements[gpTEAMMAXLODS];  // one atomic per level of detail (null: none)
    uint32_t type;                      // GpTeamElementType, 0 unused
    uint32_t useCount;                  // slots of any player that refer to the entry
};

struct GpTeamDictionary {
    uint32_t numEntries;
    GpTeamDictionaryEntry* entries;
    uint32_t* groupIndex;  // per entry its group in the last rebuilt list
};

// The caller's shadow set-up (the team keeps the pointer).
struct GpTeamShadowSettings {
    GxFrame* lights[gpTEAMMAXSHADOWS];
    float strength[gpTEAMMAXSHADOWS];  // 0-1
    GxFrame* groundPlane;              // up vector: the plane normal; position: a point of the plane
    uint32_t numLights;                // at most 4
    uint32_t shadowLOD;                // level-of-detail slot drawn for shadows
};

// A bone palette: 16-byte aligned 64-byte matrices. In the shader form
// (palette within the bone limit) each entry holds three rows of four floats.
struct GpTeamPalette {
    void* block;
    GxMatrix* matrices;
    uint32_t count;
    // Set by GpTeamPlayerComputePalette: the render frame of the last
    // palette made, whether it was made (valid), relative to the player's
    // frame, and in 3 x 4 rows.
    uint32_t frame;
    uint8_t valid, relative, rows3x4;
};

typedef GpAtomic* (*GpTeamPlayerRenderFn)(GpTeam* team, uint32_t player, GpAtomic* atomic, void* data);
// Level of detail 0-4 of a player.
typedef uint32_t (*GpTeamLODFn)(GpTeam* team, uint32_t player, void* data);
// 0 outside, 1 crossing, 2 inside.
typedef uint32_t (*GpTeamVisibilityFn)(GpTeam* team, uint32_t player, GxCamera* camera, const GxSphere* sphere,
                                       void* data);

struct GpTeamPlayer {
    GxV3d localPlaneNormal, localPlanePoint;  // ground plane in the hierarchy's space
    GxV3d localShadowDirs[gpTEAMMAXSHADOWS];
    GxV3d planeNormal, planePoint;  // ground plane in world space
    GxV3d shadowDirs[gpTEAMMAXSHADOWS];
    float shadowStrength[gpTEAMMAXSHADOWS];
    uint32_t numShadows;
    uint32_t shadowClipBits;  // bit k: shadow k crosses the view frustum
    uint32_t visibility;      // 0 not visible, 1 wholly inside, 3 crossing the sides
    GpTeamShadowSettings* shadowSettings;
    GxSphere sphere;  // in the hierarchy frame's space
    uint32_t flags;
    uint32_t typeBits;
    uint32_t lod;
    uint32_t autoLOD;
    GpTeam* team;
    int32_t* elements;  // M entry indices, -1 empty
    GxFrame* hierarchyFrame;
    GpTeamPalette palette;
    GpTeamPlayerRenderFn preRender, postRender;
    void* callbackData;
};

struct GpTeamGroupItem {
    const GxMatrix* matrix;  // a bone matrix (static) or the palette (skinned)
    GpTeamPlayer* player;
};
struct GpTeamGroup {
    uint32_t count;
    uint32_t added;
    uint32_t entry;
    GpTeamGroupItem* items;
};
struct GpTeamListState {
    uint32_t valid;
    uint32_t numGroups;
    GpTeamGroup* groups;
};

struct GpTeam {
    GxLink link;  // in the engine's team list
    uint32_t pending;
    uint32_t numSlots;    // M
    uint32_t numPlayers;  // N
    GpTeamListState staticList;
    GpTeamListState skinnedList;
    GpSkinData* skin;  // skin of the first skinned element: the default for palettes
    GxCamera* lodCamera;
    float lodFactor;
    GpTeamLODFn lodCallback;
    void* lodData;
    GpTeamDictionary* dictionary;
    void* elementData;
    GpTeamPlayer* players;
    GpTeamShadowSettings* shadowSettings;
    GpTeamVisibilityFn visibilityCallback;
    void* visibilityData;
    GpLamp* ambient;
    GpLamp* directional;
};

// Registers the engine, material and atomic extensions. TRUE, or FALSE when
// the engine or material registration fails. Before the engine opens.
GxBool GpTeamPluginAttach();
// Teams alive (engine data).
uint32_t GpTeamCount();

GpTeam* GpTeamCreate(uint32_t numPlayers, uint32_t numSlots);
GxBool GpTeamDelete(GpTeam* team);
// Frees the element data; with a dictionary lays it out anew (null and error
// {0x124, 0x80000013} when memory is short). The team otherwise.
GpTeam* GpTeamSetDictionary(GpTeam* team, GpTeamDictionary* dictionary);
GpTeamPlayer* GpTeamGetPlayer(GpTeam* team, uint32_t index);
GpTeam* GpTeamMarkDirty(GpTeam* team, uint32_t bits);
// Rebuilds the invalid element lists when static or skinned changes are
// pending. The team when bit 2, 4 or 0x10 was pending, else null.
GpTeam* GpTeamCommitChanges(GpTeam* team);
GpTeam* GpTeamAssignShadowSettings(GpTeam* team, GpTeamShadowSettings* settings);
GpTeam* GpTeamUpdateAndDraw(GpTeam* team, uint32_t steps);
// The lists' groups for a kind (1 static, 2 skinned); null when invalid.
const GpTeamListState* GpTeamListGet(const GpTeam* team, uint32_t kind);
// The distance level of detail and the frustum test the team starts with.
uint32_t GpTeamDefaultLOD(GpTeam* team, uint32_t player, void* data);
uint32_t GpTeamDefaultVisibility(GpTeam* team, uint32_t player, GxCamera* camera, const GxSphere* sphere, void* data);
// Runs the visibility test of one player (shadows included): the new
// visibility class plus the shadow count.
uint32_t GpTeamPlayerTestVisibility(GpTeam* team, uint32_t player, GxCamera* camera);

// Slot -1 empties it. Null for a slot or entry out of range (nothing changed).
GpTeamPlayer* GpTeamPlayerSetElement(GpTeamPlayer* player, uint32_t slot, int32_t entry);
// Takes the frame (destroying the previous one's subtree) and allocates a
// palette for its hierarchy. Null when memory is short or the frame has no hierarchy.
GpTeamPlayer* GpTeamPlayerSetHierarchyFrame(GpTeamPlayer* player, GxFrame* frame);
GxFrame* GpTeamPlayerQueryHierarchyFrame(GpTeamPlayer* player);
GpTeamPlayer* GpTeamPlayerActivate(GpTeamPlayer* player, uint32_t active);
GpTeamPlayer* GpTeamPlayerSetShadowCasting(GpTeamPlayer* player, uint32_t flag);
GpTeamPlayer* GpTeamPlayerSetAutoLOD(GpTeamPlayer* player, uint32_t flag);
GxSphere* GpTeamPlayerBoundingSphere(GpTeamPlayer* player);
uint32_t GpTeamPlayerIndex(const GpTeamPlayer* player);
// The bone palette of a hierarchy on its frame. FALSE (palette untouched)
// when the palette or the skin's bone matrices are fewer than the nodes.
GxBool GpTeamPlayerComputePalette(GpSkinData* skin, GxFrame* frame, GpHAnimHierarchy* hierarchy,
                                  GpTeamPalette* palette);
// TRUE when the last palette built is relative to the player's frame, and
// when it is stored as three rows per bone.
GxBool GpTeamPaletteRelative();
GxBool GpTeamPalette3x4();
// The vertex-shader bone limit palettes are built for (0: processor skinning).
int32_t GpTeamBoneLimit();
void GpTeamBoneLimitSet(int32_t limit);

// a x b (a first) as three rows of four floats: row r holds component r of
// the product's right, up, at and position rows.
void GpTeamPaletteMatrixProduct(float* out, const GxMatrix* a, const GxMatrix* b);

// ---- pipelines ----
// Slots: 1 static, 2 skinned, 3 static with material effects, 4 skinned
// with material effects, 5 static shadow, 6 skinned shadow. Built when the
// engine opens; an atomic granted rights 0x124 with a slot takes its pipeline.
enum { gpTEAMMAXPIPELINES = 10 };
typedef void (*GpTeamPipelineHook)(void);
// The first free registry entry, -1 when all are taken.
int32_t GpTeamPipelineRegister(GxRenderPipe* pipeline, GpTeamPipelineHook begin, GpTeamPipelineHook end);
// Disposes of the entry's pipeline and frees the entry.
void GpTeamPipelineUnregister(int32_t index);
// The pipeline of a slot, or null when it was not built.
GxRenderPipe* GpTeamPipelineGet(int32_t slot);

// ---- vertex shaders ----
// The five shaders of the hardware path: skinned and lit with one texture
// set, two sets, environment-mapped second set; planar shadows with and without fog.
enum GpTeamShader {
    gpTEAMSHADERSKIN1,
    gpTEAMSHADERSKIN2,
    gpTEAMSHADERSKINENV,
    gpTEAMSHADERSHADOWFOG,
    gpTEAMSHADERSHADOW,
    gpTEAMSHADERCOUNT
};
// Inputs: v0 position, v1 weights (x, y), v2 bone register offsets (x, y:
// bone x 3), v3 normal, v5/v6 texture sets. Constants: c0-c3 object to clip
// (transposed), c4 ambient, c5 light direction (w 0), c6 light colour,
// c7-c8 environment rows, c9 on three rows per bone.
std::string GpTeamShaderText(int32_t shader, GxBool vs20);
const char* GpTeamShaderName(int32_t shader);
// Assembles and creates all five for the device's shader level; FALSE (none
// kept) when any fails.
GxBool GpTeamShadersCreate();
void GpTeamShadersRelease();
IDirect3DVertexShader9* GpTeamShaderGet(int32_t shader);
// The bone limit after the shaders were asked for: S, or 0 when the device
// refused one of them (created on first use while the engine is started).
int32_t GpTeamHardwareBoneLimit();

// ---- the skinned pipeline (slot 2) ----
// Builds the skinned pipeline and registers it: its registry index, -1 on failure.
int32_t GpTeamSkinPipelineCreate();
// The skinned shadow pipeline (slot 6): the same node body drawing the player's planar shadows.
int32_t GpTeamSkinShadowPipelineCreate();
// The shadow pipelines: the skinned one (slot 6), then the static one (slot
// 5: the driver's atomic node drawing the current player's shadows of a rigid
// part, no lighting). Their registry indices, -1 for one not built.
void GpTeamShadowPipelinesCreate(int32_t* skinned, int32_t* statics);
// Frees the bone-row scratch after the pipeline was unregistered.
void GpTeamSkinPipelineRelease();
// The material-effects pipelines: slot 3 (the driver's atomic node with the
// team's material-effects render) and slot 4 (the skinned node with it).
// Their registry entries, -1 for one not built.
void GpTeamMatFXPipelinesCreate(int32_t* staticEntry, int32_t* skinnedEntry);
int32_t GpTeamMatFXSkinPipelineCreate();
// The slot an element takes for a static (1) or skinned (2) slot: 3 or 4
// when the atomic draws with material effects and that pipeline exists.
int32_t GpTeamSlotFor(const GpAtomic* atomic, int32_t slot);
// The player being drawn (null outside a team draw).
GpTeamPlayer* GpTeamCurrentPlayer();
// TRUE when the last skinned element was drawn with a team vertex shader.
GxBool GpTeamSkinHardware();

// The team's lights for one render: found bit 1 a directional light, bit 2
// an ambient light; direction (x, y, z, 0), colours (r, g, b, 1).
struct GpTeamLighting {
    float direction[4];
    float colour[4];
    float ambient[4];
    uint32_t found;
};
// Takes the team's own lights, else the current world's global lights that light atomics.
void GpTeamLightingSetup(GpTeam* team);
const GpTeamLighting* GpTeamLightingGet();
// The lighting callback of the team's lit pipelines: lighting on with an
// ambient light; otherwise no ambient, and lighting only with a directional light.
void GpTeamLightingSwitch(void* object);

// ---- per-player materials ----
// A material may hold one record per team with a texture and a colour for
// each of the team's players (a dual-pass material, effect type 4, also a
// second-pass texture per player: the second half of the textures, player p
// at index textureCount - p - 1). What a player wears is drawn with the
// record's texture and colour for it; without a record (or a texture in it)
// the material's own are used. Records travel with a copied material.
struct GpTeamMaterialRecord {
    const GpTeam* team;
    GxTexture* defaultTexture;  // for players without a texture of their own
    uint32_t textureCount;      // N, or 2N for a dual-pass material
    GxTexture** textures;       // one reference each, null: none
    GxRGBA* colours;            // N, white at creation
};
struct GpTeamMaterialData {
    uint32_t count;
    GpTeamMaterialRecord* records;
};
// The material's records (null before the plug-in is attached).
GpTeamMaterialData* GpTeamMaterialDataGet(const GpMtl* material);
// The material's record for the team, made when missing (textures none,
// colours white). Null and error {0x124, 0x80000013} when memory is short.
GpTeamMaterialRecord* GpTeamMaterialRecordAdd(GpMtl* material, const GpTeam* team);
// The material's record for the team, or null.
GpTeamMaterialRecord* GpTeamMaterialRecordFind(const GpMtl* material, const GpTeam* team);
// Setters of a record (the texture takes a reference; null clears it).
// FALSE for an index outside the record.
GxBool GpTeamMaterialRecordSetTexture(GpTeamMaterialRecord* record, uint32_t index, GxTexture* texture);
GxBool GpTeamMaterialRecordSetDefaultTexture(GpTeamMaterialRecord* record, GxTexture* texture);
GxBool GpTeamMaterialRecordSetColour(GpTeamMaterialRecord* record, uint32_t player, GxRGBA colour);
// What a player wears for a material: its texture (else the record's default
// texture, else the material's), its second-pass texture (else `fallback`,
// the material's own) and its colour (else the material's).
GxTexture* GpTeamMaterialPlayerTexture(const GpMtl* material, const GpTeamPlayer* player);
GxTexture* GpTeamMaterialPlayerDualTexture(const GpMtl* material, const GpTeamPlayer* player, GxTexture* fallback);
GxRGBA GpTeamMaterialPlayerColour(const GpMtl* material, const GpTeamPlayer* player);

// ---- dictionaries ----
GpTeamDictionary* GpTeamDictionaryCreate(uint32_t numEntries);
// Puts an atomic into an entry's level-of-detail slot (it is the
// dictionary's now) and sets the entry's type. Null out of range.
GpTeamDictionary* GpTeamDictionarySetElement(GpTeamDictionary* dict, uint32_t entry, uint32_t lod, GpAtomic* atomic,
                                             uint32_t type);
uint32_t GpTeamDictionaryEntryCount(const GpTeamDictionary* dict);
GxBool GpTeamDictionaryDelete(GpTeamDictionary* dict);
// A whole dictionary chunk. The dictionary or null.
const GpTeamDictionary* GpTeamDictionaryStreamWrite(const GpTeamDictionary* dict, GxStream* stream);
// Reads a dictionary chunk's contents (after its header). Null with an error
// on a malformed chunk; nothing is left allocated.
GpTeamDictionary* GpTeamDictionaryStreamRead(GxStream* stream);
