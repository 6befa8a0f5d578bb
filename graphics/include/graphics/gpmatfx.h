// Material effects: up to two extra drawing effects per material.
//
// A material may carry an effect record (GpMatFXEffectSet) naming one of
// seven effect combinations; each combination lays out one or two slots:
// bump mapping (an emboss-style height effect), environment mapping (a
// reflection texture added over the colour), a dual texture (a second
// texture blended over the first) and a texture-coordinate transform.
//
// Atomics and world sectors have an effects-enabled flag; setting it (by
// GpMatFXAtomicEnable / GpMatFXSectorEnable, by reading a stream, or by
// copying) gives the object the material-effects pipeline, which draws each
// mesh with the passes of its material's effect type. The pipelines are
// built when the engine opens and use the Direct3D 9 driver.
//
// Streams: the material's record is written as extension 0x120 of the
// material (effect type, slot kinds, slot data with texture chunks);
// atomics and world sectors write their flag as extension 0x120 only when
// it is set. A record whose type or slot kinds are outside the known values,
// or whose slot kinds do not match its type, fails the read.
//
// Texture words hold one reference each; matrix pointers of the UV
// transform slot are not owned. Frames are never stored.
#pragma once
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"
#include "graphics/gxtexture.h"

enum { gpMATFXPLUGINID = 0x120 };

// Effect type of a material: its whole effect combination.
enum GpMatFXEffectType : int32_t {
    gpMATFXNONE = 0,
    gpMATFXBUMP = 1,
    gpMATFXENV = 2,
    gpMATFXBUMPENV = 3,
    gpMATFXDUAL = 4,
    gpMATFXUVTRANSFORM = 5,
    gpMATFXUVDUAL = 6,
};

// Kind of one slot.
enum GpMatFXSlotKind : int32_t {
    gpMATFXSLOTEMPTY = 0,
    gpMATFXSLOTBUMP = 1,
    gpMATFXSLOTENV = 2,
    gpMATFXSLOTDUAL = 4,
    gpMATFXSLOTUV = 5,
};

// Blend numbers (as Direct3D numbers its blend factors).
enum GpMatFXBlend : int32_t {
    gpBLENDZERO = 1,
    gpBLENDONE = 2,
    gpBLENDSRCCOLOR = 3,
    gpBLENDINVSRCCOLOR = 4,
    gpBLENDSRCALPHA = 5,
    gpBLENDINVSRCALPHA = 6,
    gpBLENDDESTALPHA = 7,
    gpBLENDINVDESTALPHA = 8,
    gpBLENDDESTCOLOR = 9,
    gpBLENDINVDESTCOLOR = 10,
    gpBLENDSRCALPHASAT = 11,
};

struct GpMatFXBumpData {
    GxFrame* frame;          // light frame; null: the current camera's frame
    GxTexture* bumpTexture;  // colour with height in alpha, what the pass draws
    GxTexture* bumpMap;      // the height map the bump texture was made from
    float bumpiness;         // stored negated: -b for a file value b
    float texelScale;        // 1 / width of the bump texture's raster
};

struct GpMatFXEnvData {
    GxFrame* frame;  // null: the current camera's frame
    GxTexture* texture;
    float coefficient;         // reflection strength, 0..1
    int32_t frameBufferAlpha;  // non-zero: the pass may rely on the frame buffer's alpha
};

struct GpMatFXDualData {
    GxTexture* texture;
    int32_t srcBlend;
    int32_t destBlend;
};

struct GpMatFXUVData {
    GxMatrix* baseTransform;  // not owned
    GxMatrix* dualTransform;  // not owned
};

struct GpMatFXSlot {
    union {
        GpMatFXBumpData bump;
        GpMatFXEnvData env;
        GpMatFXDualData dual;
        GpMatFXUVData uv;
    };
    int32_t kind;  // GpMatFXSlotKind
};

struct GpMatFXEffectSet {
    GpMatFXSlot slots[2];
    int32_t type;  // GpMatFXEffectType
};

// Registers the material, atomic, world-sector and engine extensions. Call
// after the world plug-in is attached and before the engine opens.
GxBool GpMatFXPluginAttach();

// ---- materials ----
// Sets the effect type, laying out the slot kinds of the type (a new or a
// different type releases the old effect data first; type 0 releases it
// all). Dual slots start with blends (5, 6). Null when no record can be had.
GpMtl* GpMatFXMaterialChooseEffects(GpMtl* material, int32_t effectType);
// The effect type; 0 when the material has no record.
int32_t GpMatFXMaterialEffectType(const GpMtl* material);
// The material's record, or null.
GpMatFXEffectSet* GpMatFXMaterialEffects(const GpMtl* material);
// The slot of that kind, or null when the type lays out none.
GpMatFXSlot* GpMatFXMaterialSlot(const GpMtl* material, int32_t kind);
// Takes the bump map (or none) and builds the bump texture from it and the
// material's texture; null when the bump texture cannot be made.
GpMtl* GpMatFXMaterialAssignBumpTexture(GpMtl* material, GxTexture* bumpMap);
// Bump slot's light frame and bumpiness (stored negated in the record).
GpMtl* GpMatFXMaterialSetBumpFrame(GpMtl* material, GxFrame* frame);
GpMtl* GpMatFXMaterialSetBumpiness(GpMtl* material, float bumpiness);
float GpMatFXMaterialBumpiness(const GpMtl* material);
// Environment slot: its frame, texture (one reference), coefficient and frame-buffer alpha flag.
GxFrame* GpMatFXMaterialEnvFrame(const GpMtl* material);
// The environment slot's frame under the name the scene uses for it.
inline GxFrame* GpMatFXMaterialEnvMapFrame(const GpMtl* material) { return GpMatFXMaterialEnvFrame(material); }
GpMtl* GpMatFXMaterialSetEnvFrame(GpMtl* material, GxFrame* frame);
GpMtl* GpMatFXMaterialSetEnvTexture(GpMtl* material, GxTexture* texture);
GpMtl* GpMatFXMaterialSetEnvCoefficient(GpMtl* material, float coefficient);
GpMtl* GpMatFXMaterialSetEnvFrameBufferAlpha(GpMtl* material, GxBool on);
// Dual slot: its texture (one reference) and its blend pair.
GpMtl* GpMatFXMaterialSetDualTexture(GpMtl* material, GxTexture* texture);
GpMtl* GpMatFXMaterialAssignDualBlend(GpMtl* material, int32_t srcBlend, int32_t destBlend);
// UV-transform slot: the two matrices (not owned; null for none).
void GpMatFXMaterialStoreUVTransforms(GpMtl* material, GxMatrix* base, GxMatrix* dual);
void GpMatFXMaterialFetchUVTransforms(const GpMtl* material, GxMatrix** base, GxMatrix** dual);

// ---- objects ----
// Give the object the material-effects pipeline and set its flag; the object.
GpAtomic* GpMatFXAtomicEnable(GpAtomic* atomic);
GpWorldLeaf* GpMatFXSectorEnable(GpWorldLeaf* sector);
GxBool GpMatFXAtomicEnabled(const GpAtomic* atomic);
GxBool GpMatFXSectorEnabled(const GpWorldLeaf* sector);

// Builds a bump texture: the material texture's colours (white without one)
// with the bump map's brightness, resampled to the colour texture's size, as
// alpha. Null for compressed rasters or when a raster cannot be made.
GxTexture* GpMatFXBumpTextureMake(GxTexture* texture, GxTexture* bumpMap);
// The bump texture's name: the two names interleaved two characters at a
// time, at most 31 characters (out holds 32).
void GpMatFXBumpTextureName(const char* a, const char* b, char out[32]);

// The material-effects atomic and sector pipelines (null before the engine opens).
GxRenderPipe* GpMatFXAtomicPipe();
GxRenderPipe* GpMatFXSectorPipe();
