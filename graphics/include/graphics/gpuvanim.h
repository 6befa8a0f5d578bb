// UV animation: keyframe animations of a material's two texture matrices.
//
// A material holds up to eight animation slots, each an interpolator playing
// a UV animation, and up to two texture matrices. Every node of an animation
// drives one matrix, named by the animation's channel word for that node (0
// or 1; anything else drives none). Refreshing rebuilds both matrices from
// the slots' current keyframes. Materials name their animations in files;
// the names are looked up in the current dictionary of the "UVAnim" schema
// when the material is read, and a name missing there gets a placeholder
// that holds the identity.
//
// Two keyframe schemes: 0x1C0 stores a 2x2 matrix and an offset (right.x,
// right.y, up.x, up.y, offset.x, offset.y); 0x1C1 stores an angle, u and v
// scales, a skew and an offset, rotated about the texture's centre.
#pragma once
#include "graphics/gpgeom.h"
#include "graphics/gtanim.h"
#include "graphics/gtdict.h"

enum {
    gpUVANIMPLUGINID = 0x135,
    gpUVANIMLINEARKEYFRAME = 0x1C0,
    gpUVANIMPARAMKEYFRAME = 0x1C1,
    gpUVANIMMAXSLOTS = 8,
    gpUVANIMMAXNODES = 8,  // channel words an animation has
    gpUVANIMNAMELENGTH = 32,
    gpUVANIMDICTCHUNK = 0x2B,
};

// The six values of a keyframe, by scheme (see above).
struct GpUVAnimKeyFrame {
    GtAnimKeyFrameHeader head;
    float value[6];
};
struct GpUVAnimInterpFrame {
    GtAnimInterpFrameHeader head;
    float value[6];
};

// Custom data of every UV animation.
struct GpUVAnimInfo {
    char name[gpUVANIMNAMELENGTH];      // zero-terminated within
    int32_t channel[gpUVANIMMAXNODES];  // matrix (0 or 1) node i drives
    int32_t refCount;
};

struct GpUVAnimMaterialSlots {
    GxMatrix* matrix[2];                         // owned, or null
    GtAnimInterpolator* slot[gpUVANIMMAXSLOTS];  // owned, or null; plays a referenced animation
};

// Registers the engine extension (schemes and the dictionary schema live
// while an engine is open) and the material extension with its stream. TRUE
// or FALSE.
GxBool GpUVAnimPluginAttach();
// The "UVAnim" dictionary schema.
GtDictSchema* GpUVAnimGetDictSchema();

// A new UV animation of `frames` keyframes of the scheme, named (cut to 31
// characters), every channel word 0, reference count 1; keyframes
// uninitialised. Null on failure.
GtAnimAnimation* GpUVAnimCreate(int32_t scheme, int32_t frames, float duration, const char* name);
GpUVAnimInfo* GpUVAnimGetInfo(const GtAnimAnimation* animation);
GtAnimAnimation* GpUVAnimAddRef(GtAnimAnimation* animation);
// Drops a reference; the last one deletes the animation.
void GpUVAnimRelease(GtAnimAnimation* animation);

// The material's slots and matrices (null before the plug-in is attached).
GpUVAnimMaterialSlots* GpUVAnimMaterialGetSlots(GpMtl* material);
// Puts an animation into a slot (taking a reference), replacing what the
// slot held, and brings the matrices in line. The material, or null.
GpMtl* GpUVAnimMaterialSetAnim(GpMtl* material, int32_t slot, GtAnimAnimation* animation);
GxBool GpUVAnimMaterialHasAnims(GpMtl* material);
GpMtl* GpUVAnimMaterialSetTime(GpMtl* material, float time);
GpMtl* GpUVAnimMaterialAdvanceTime(GpMtl* material, float seconds);
// Rebuilds both matrices from the slots' current keyframes.
GpMtl* GpUVAnimMaterialRefreshMatrices(GpMtl* material);
// Texture matrix 0 or 1 of the material, or null.
const GxMatrix* GpUVAnimMaterialGetMatrix(GpMtl* material, int32_t index);
// Creates the matrices some slot's animation drives and frees the others.
GpMtl* GpUVAnimMaterialUpdateMatrices(GpMtl* material);

// The matrices of a keyframe of each scheme (for tests and tools).
void GpUVAnimLinearApply(GxMatrix* matrix, const void* interpFrame);
void GpUVAnimParamApply(GxMatrix* matrix, const void* interpFrame);
