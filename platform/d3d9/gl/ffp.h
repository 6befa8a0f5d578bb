// The fixed-function pipeline as generated GLSL. A FixedKey holds every
// state that changes the shader's text (not its uniform values); equal keys
// share one program. Attribute locations and varying names are fixed so the
// fixed-function halves also pair with translated shaders.
#pragma once
#include <cstdint>
#include <string>

namespace ksd3d {
namespace gl {

// Vertex attribute locations of the fixed-function vertex shader.
enum FixedAttribute : int {
    kAttrPosition = 0,
    kAttrNormal = 1,
    kAttrColour0 = 2,
    kAttrColour1 = 3,
    kAttrPointSize = 4,
    kAttrBlendWeight = 5,
    kAttrBlendIndices = 6,
    kAttrTexCoord0 = 7,  // .. 14 for sets 0..7
};

enum class FogSource : uint8_t { None, Vertex, Table, SpecularAlpha };

// Plain bytes: zero-filled before use and compared as bytes.
struct FixedKey {
    // Vertex input.
    uint8_t pretransformed, hasNormal, hasColour0, hasColour1, hasPointSize;
    uint8_t texSize[8];  // components of each vertex coordinate set (0: absent)
    // Lighting.
    uint8_t lighting, lightCount, lightTypes[8], specular, localViewer, normalize;
    uint8_t diffuseSource, ambientSource, specularSource, emissiveSource;  // 0 material, 1 colour 1, 2 colour 2
    // Fog.
    FogSource fog;
    uint8_t fogMode;     // D3DFOG_EXP, EXP2, LINEAR
    uint8_t rangeFog;    // vertex fog by distance, not depth
    uint8_t fogDeviceZ;  // table fog of an affine projection reads device depth
    // Points and shading.
    uint8_t pointScale, pointSprite, flat;
    // Texture coordinates per output slot (stage).
    uint8_t texOutMask;  // slots the vertex shader writes
    struct Coord {
        uint8_t set, generate;     // generate: 0 pass, 1 normal, 2 position, 3 reflection, 4 sphere map
        uint8_t count, projected;  // texture transform (count 0: none)
    } coords[8];
    // Texture stages (up to the first disabled colour operation).
    uint8_t stageCount;
    struct Stage {
        uint8_t colourOp, colourArg[3], alphaOp, alphaArg[3], resultTemp;
        uint8_t texture;  // 0 none, 1 2D, 2 cube
    } stages[8];
    uint8_t alphaFunc;   // D3DCMP_* when the alpha test is on, else 0
    uint8_t psCubeMask;  // with a pixel shader: bit s when stage s holds a cube texture
};

std::string FixedVertexGlsl(const FixedKey& key);
std::string FixedFragmentGlsl(const FixedKey& key);

// The end of every fragment shader once `cur` holds the colour: the
// specular add (when asked), fog and the alpha test of `key`, the output.
std::string FragmentTail(const FixedKey& key, bool addSpecular);
}  // namespace gl
}  // namespace ksd3d
