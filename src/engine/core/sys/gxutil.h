// Small helpers through which the game uses the graphics library: the
// plug-in attach list run before the library opens, clump loading and
// destruction, atomic ids from modeller user data and bounding boxes.
#pragma once
#include <cstdint>

struct GpAtomic;
struct GpClump;
struct GpLamp;
struct GpMtl;
struct GpWorld;
struct GxFrame;
struct GxBoundBox;
struct GxCamera;
struct GxMatrix;
struct GxRaster;
struct GxTexture;

// Attaches the world plug-in and then the other plug-ins the game needs, in
// a fixed order; stops at the first failure with its message. 1 / 0.
int32_t AttachPlugins();
// Reads the first clump chunk of a file; null (after its message) on failure, the stream always closed.
GpClump* LoadClump(const char* fileName);
// A new clump with an identity frame of its own.
GpClump* CreateEmptyClump();
// Detaches the frame, destroys the lights, leaves the world (when given),
// destroys the atomics and then the clump.
GpClump* DestroyClumpAndContents(GpClump* clump, GpWorld* world);
// Takes the atomic out of the world (when one is given), then destroys it.
// Returns the atomic's address (no longer an atomic).
GpAtomic* DestroyAtomic(GpAtomic* atomic, GpWorld* world);
// An atomic with a frame of its own: the frame detached and destroyed, then
// DestroyAtomic with the world the atomic is bound to.
GpAtomic* DestroyLooseAtomic(GpAtomic* atomic);
// Detaches a frame from its parent and disposes of it.
int32_t DestroyFrame(GxFrame* frame);
// World-walk callbacks.
GpLamp* RemoveLightFromWorld(GpLamp* lamp, void* world);
GpClump* RemoveClumpFromWorld(GpClump* clump, void* world);
// The first decimal digit of text, or null.
const char* StrFindDigit(const char* text);
// The id a text carries from its first digit on, read in base 10 (0 when there is none).
int32_t ParseAtomicIdText(const char* text);
// Entry `index` of the first user-data array of the atomic's geometry that
// has the format (1 integers, 2 floats, 3 strings) and more than `index`
// entries, written to *value as an int32_t, a float or a const char*.
// 1 found, 0 not.
int32_t GetAtomicUserData(GpAtomic* atomic, int32_t format, int32_t index, void* value);
// The id of a trigger atomic: the number its first string user datum holds
// from its first digit on; 0 when it has none.
int32_t GetAtomicId(GpAtomic* atomic);
// Material-walk callbacks: a material with UV animations joins (or leaves)
// the world's list of UV-animated materials when a world exists.
GpMtl* AddMaterToUvList(GpMtl* material, void* unused);
GpMtl* RemoveMaterFromUvList(GpMtl* material, void* unused);
// AddMaterToUvList on every material of every atomic of the clump. 1.
int32_t StoreUvAnimatedMaterials(GpClump* clump);
// Atomic-walk callback: RemoveMaterFromUvList on its geometry's materials.
GpAtomic* ForgetUvAnimatedMaterials(GpAtomic* atomic, void* unused);
// Atomic-walk callback: grows box (sup, inf) by the atomic's vertices in world space.
GpAtomic* GetAtomicBBox(GpAtomic* atomic, void* box);
// The type of the file's first chunk group (GetGroupType of its name), found
// past any chunks before it; 0 when it has none or cannot be read.
int32_t ReadFileGroupType(const char* fileName);
// Atomic-walk callback: builds the collision tree of the atomic's geometry
// (atomics without geometry are skipped).
GpAtomic* BuildAtomicCollisionData(GpAtomic* atomic, void* unused);
// Copies the position and the rows right, up, at (each only when given)
// into the matrix and notes it changed. Returns matrix.
GxMatrix* SetFrameMatrix(GxMatrix* matrix, const float pos[3], const float rot[9]);
// SetFrameMatrix on the frame's modelling matrix (the frame is flagged for sync).
GxMatrix* SetFrameModellingMatrix(GxFrame* frame, const float pos[3], const float rot[9]);
// Material-walk callback: the material takes the texture (a GxTexture*).
GpMtl* SetMaterialTexture(GpMtl* material, void* texture);
// Atomic-walk callback: every material of the atomic's geometry takes the
// texture (a GxTexture*) and the geometry is flagged textured.
GpAtomic* SetAtomicTexture(GpAtomic* atomic, void* texture);
// A camera with a new frame, a camera-texture raster of the size and depth
// and, with the flag, a depth raster of the same size; parallel projection.
// Null (nothing left behind) when a part cannot be made.
GxCamera* CreateRenderCamera(int32_t width, int32_t height, int32_t depth, int32_t withDepthRaster);
// The library's debug font in white on a faint black shade.
GxRaster* CreateDebugTextFont();
