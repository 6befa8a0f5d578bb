// The vertex-shader generator and its cache.
//
// Pipelines that draw through vertex shaders describe what they need in a
// 4-byte descriptor (lights of each kind, texture sets, skinning, morphing,
// pre-lit colours, normals, fog, one of eleven texture effects). The
// generator writes vertex-shader assembly for it (vs_1_1, vs_2_0 or vs_2_x,
// as the device allows), the assembler turns the text into tokens and the
// device makes the shader. Results are cached by descriptor (256 entries,
// sorted, with a most-recently-returned shortcut), so each descriptor is
// generated once; a failed descriptor is cached as null and callers fall
// back to fixed-function drawing.
//
// Constant registers of every generated shader: c0-c3 world x view x
// projection (transposed), c4 the ambient colour, from c5 the lights
// (directional: direction, colour; point groups of four: reciprocal radii,
// then position, colour per light; spot groups of four: reciprocal radii,
// then position, direction, cone factors, colour per light), then the
// material colour, the fog constants and the morph weights when used, then
// the bone matrices (three rows each) or, without skinning, the effect
// registers. With skinning the effect registers sit at the top of the
// constant file. GpD9ShaderSlots tells the caller where each block went.
//
// Lifetime: a shader returned by a lookup belongs to the cache. Eviction
// (the least recently used entry when a 257th descriptor arrives) releases
// it and unbinds it from the device and the bind cache; a caller that keeps
// a shader in its own records across frames takes its own reference.
#pragma once
#include <string>

#include "graphics/gxd3d9.h"

// The descriptor, also compared as one little-endian 32-bit word (byte 0 lowest).
struct GpD9ShaderDesc {
    uint8_t lights;     // bits 0-3 directional lights D, bits 4-7 point lights P
    uint8_t spotsTex;   // bits 0-3 spot lights S, bits 4-7 texture-coordinate sets T
    uint8_t vertex;     // GpD9ShaderVertexBit
    uint8_t fogEffect;  // bits 0-1 fog type (0 none, 1 linear, 2 exp, 3 exp2), bits 2-7 effect type E
};
static_assert(sizeof(GpD9ShaderDesc) == 4, "the descriptor is one word");

enum GpD9ShaderVertexBit : uint8_t {
    gpD9SHADERMORPH = 0x01,
    gpD9SHADERWEIGHTSHIFT = 1,  // bits 1-3: bone weights per vertex W (0: no skinning)
    gpD9SHADERPRELIT = 0x10,
    gpD9SHADERNORMALS = 0x20,
    gpD9SHADERRENORMALIZE = 0x40,
    gpD9SHADERMODULATE = 0x80,
};

// Fog types (the descriptor's fogEffect bits 0-1).
enum GpD9ShaderFog : int32_t {
    gpD9SHADERFOGNONE = 0,
    gpD9SHADERFOGLINEAR = 1,
    gpD9SHADERFOGEXP = 2,
    gpD9SHADERFOGEXP2 = 3
};

// Texture effects (the descriptor's fogEffect bits 2-7): what a shader
// writes into its texture outputs besides passing sets through.
enum GpD9ShaderEffect : int32_t {
    gpD9SHADEREFFECTNONE = 0,               // every texture set passed through
    gpD9SHADEREFFECTBUMP = 1,               // set 0, and set 0 moved by the normal (emboss bump)
    gpD9SHADEREFFECTENVMAP = 2,             // the normal through a 2 x 4 matrix (after set 0 when present)
    gpD9SHADEREFFECTBUMPENVMAP = 3,         // the environment map into unit 2, then the bump
    gpD9SHADEREFFECTSECONDSET = 4,          // the second texture set alone
    gpD9SHADEREFFECTDUAL = 5,               // set 0 into units 0 and 1
    gpD9SHADEREFFECTUVTRANSFORM = 6,        // set 0 through a 2 x 4 matrix
    gpD9SHADEREFFECTUVTRANSFORMSECOND = 7,  // set 1 through a 2 x 4 matrix
    gpD9SHADEREFFECTTANGENTLIGHT = 8,       // the light in tangent space packed into unit 2
    gpD9SHADEREFFECTTANGENTFRAME = 9,       // the light in tangent space as a colour, the frame into units 2, 3
    gpD9SHADEREFFECTREFLECTION = 10,        // the reflection vector through a 3 x 3 matrix
    gpD9SHADEREFFECTBUMPREFLECTION = 11,    // the bump, then the reflection into unit 2
    gpD9SHADEREFFECTCOUNT = 12
};

// The descriptor's fields by name.
inline int32_t GpD9ShaderDirectionalLights(GpD9ShaderDesc d) { return d.lights & 15; }
inline int32_t GpD9ShaderPointLights(GpD9ShaderDesc d) { return d.lights >> 4; }
inline int32_t GpD9ShaderSpotLights(GpD9ShaderDesc d) { return d.spotsTex & 15; }
inline int32_t GpD9ShaderTexCoordSets(GpD9ShaderDesc d) { return d.spotsTex >> 4; }
inline int32_t GpD9ShaderBoneWeights(GpD9ShaderDesc d) { return (d.vertex >> gpD9SHADERWEIGHTSHIFT) & 7; }
inline int32_t GpD9ShaderFogType(GpD9ShaderDesc d) { return d.fogEffect & 3; }
inline int32_t GpD9ShaderEffectType(GpD9ShaderDesc d) { return d.fogEffect >> 2; }

// Levels of vertex-shader support.
enum GpD9ShaderLevel { gpD9SHADERNONE = 0, gpD9SHADERVS11 = 10, gpD9SHADERVS20 = 20, gpD9SHADERVS2X = 25 };

uint32_t GpD9ShaderDescWord(GpD9ShaderDesc desc);
GpD9ShaderDesc GpD9ShaderDescFromWord(uint32_t word);

// Where the variable constant blocks of a shader went; 0xFF: not used.
struct GpD9ShaderSlots {
    uint8_t materialColour;
    uint8_t fog;
    uint8_t effect;  // first effect register
    uint8_t morph;
    uint8_t bones;  // first bone-matrix register
    uint8_t unused[3];
};
enum { gpD9SHADERNOSLOT = 0xFF };

// Empties the cache, chooses the level and the constant limit from the
// device capabilities (narrowing the declaration types the fills use on
// vs_1_1 devices).
void GpD9ShaderCacheOpen();
// Releases every cached shader and empties the cache.
void GpD9ShaderCacheClose();
// The cached shader of a descriptor, generating it on first use (null: none).
IDirect3DVertexShader9* GpD9ShaderFind(GpD9ShaderDesc desc, GpD9ShaderSlots* slots);
IDirect3DVertexShader9* GpD9ShaderFindCallback(void* unused, GpD9ShaderDesc desc, GpD9ShaderSlots* slots);
// Generates, assembles and creates the shader of a descriptor (no caching).
IDirect3DVertexShader9* GpD9ShaderGenerate(GpD9ShaderDesc desc, GpD9ShaderSlots* slots);
// The program text of a descriptor and its slots; FALSE at level 0 and for
// more than four bone weights (a vertex blends at most four bones).
GxBool GpD9ShaderProgramText(GpD9ShaderDesc desc, GpD9ShaderSlots* slots, std::string* text);
// Registers the shader's constants take (the fog register counted even on W-fog devices).
int32_t GpD9ShaderConstantCount(GpD9ShaderDesc desc);

int32_t GpD9ShaderLevelGet();
int32_t GpD9ShaderConstantLimitGet();
// Overrides for tests and tools: the level, the constant limit and W fog.
void GpD9ShaderLevelSet(int32_t level, int32_t constantLimit, GxBool wFog);
// Entries in the cache now.
int32_t GpD9ShaderCacheCount();
