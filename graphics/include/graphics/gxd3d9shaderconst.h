// Vertex-shader constants: the matrices, lights, colours, fog and effect
// data the generated shaders read (gxd3d9shader.h gives the layout).
//
// The shader world matrix is remembered once per object (GpD9ShaderWorldSet)
// and every derived matrix is built from it on first use and kept until the
// next object: the inverse world, the inverse world's rotation made
// orthonormal (for light directions) and the world made orthonormal without
// translation. The view x projection product is kept until the next camera
// begin-update. An identity world (null, or flagged identity) makes object
// space world space.
//
// Light data reach the shader in object space: directions through the
// inverse rotation, positions through the inverse world and radii scaled by
// the inverse world's scale along the diagonal. Constants go to the device
// with SetVertexShaderConstantF at the registers the shader's slots name.
#pragma once
#include "graphics/gxd3d9shader.h"
#include "graphics/gxframe.h"
#include "graphics/gxmath.h"

// One constant register.
struct GpD9Float4 {
    float x, y, z, w;
};

// Remembers the world matrix of the object being drawn (null: none).
void GpD9ShaderWorldSet(const GxMatrix* world);
// world x view x projection, transposed (c0-c3).
void GpD9ShaderWvpGet(D3DMATRIX* out);
// The inverse of the world (identity without world).
void GpD9ShaderInverseWorldGet(D3DMATRIX* out);
// (world x m) transposed with the fourth row (0, 0, 0, 1); m alone without world.
void GpD9ShaderObjectMatrixGet(D3DMATRIX* out, const GxMatrix* m);
// As GpD9ShaderObjectMatrixGet with the world made orthonormal.
void GpD9ShaderRotationMatrixGet(D3DMATRIX* out, const GxMatrix* m);
// (view, or orthonormal world x view) x m with the w column (0, 0, 0, 1), transposed.
void GpD9ShaderViewMatrixGet(D3DMATRIX* out, const GxMatrix* m);
// The world's rotation (orthonormal), transposed; identity without world.
void GpD9ShaderEyeMatrixGet(D3DMATRIX* out);
void GpD9ShaderDirectionToObject(const GxV3d* direction, GxV3d* out);
void GpD9ShaderPointToObject(const GxV3d* point, GxV3d* out);
void GpD9ShaderRadiusToObject(float radius, float* out);

// Scales the light block's colours (ambient and per light, walking the
// descriptor's counts) and uploads it from c4.
void GpD9ShaderLightsUpload(const GpD9Float4* block, GpD9ShaderDesc desc, float ambientScale, float diffuseScale);
// {r, g, b, a} / 255 at the material-colour register.
void GpD9ShaderColourUpload(GxRGBA colour, const GpD9ShaderSlots* slots);
// The fog constants of the descriptor's fog type (nothing on W-fog devices).
void GpD9ShaderFogUpload(GpD9ShaderDesc desc, const GpD9ShaderSlots* slots);
// Two rows applying a texture matrix to (u, v, 0, 1), at the first effect register.
void GpD9ShaderUVMatrixUpload(const GxMatrix* m, const GpD9ShaderSlots* slots);
// The effect registers of the environment-map and reflection effects.
void GpD9ShaderEffectUpload(GxFrame* frame, GpD9ShaderDesc desc, const GpD9ShaderSlots* slots);
// Two rows mapping normals into an environment map seen from a frame (null: the camera's).
void GpD9ShaderEnvMatrixUpload(GxFrame* frame, float scale, const GpD9ShaderSlots* slots);

// Registers a light block of this descriptor takes (ambient included).
int32_t GpD9ShaderLightRegisterCount(GpD9ShaderDesc desc);

struct GpD9InstanceHeader;
struct GpD9MeshInstance;
// Gathers the lights that reach an atomic (object type 1) or a world sector
// (any other type) into a light block as the generated shaders read it,
// writes the light counts into the descriptor and answers the register past
// the last one written. Light data go to object space through the shader
// world matrix (set it first). At most 15 lights of each kind.
GpD9Float4* GpD9ShaderLightsCollect(void* object, int32_t objectType, GpD9Float4* block, GpD9ShaderDesc* desc);
// Draws one mesh of a block through its vertex shader.
void GpD9MeshRenderShader(GpD9InstanceHeader* header, GpD9MeshInstance* mesh, uint32_t unused);
