// Projected shadows of objects on the level.
//
// Every frame the caster (with the children hung on it) is drawn black into
// the world's shared 128 x 128 shadow camera as seen from the dominant point
// light near it, darkened by how dominant that light is, and shrunk into the
// shadow's own 64 x 64 texture. The triangles of the shot collision world
// behind the caster (as seen from the light) and facing the light are
// collected with texture coordinates of that projection; drawing multiplies
// the screen by the texture over them and over the collision-enabled
// atomics found in the same box.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/gxim3d.h"
#include "graphics/gxmath.h"

class C3dObject;
struct GpAtomic;
struct GxTexture;

// The most vertices one shadow's list holds: the list is drawn with 16-bit indices.
const size_t kShadowMaxVertices = 65535;
// Room of the scratch arrays drawing on receiver atomics uses.
const int32_t kShadowScratchVertices = 1000;
const int32_t kShadowScratchIndices = 1000;

struct TShadowData {
    uint32_t colour;
    GxV3d direction;
    GxV3d offset;
    GxMatrix inverse;
    float uScale, vScale;
    std::vector<GxIm3DVertex> VertList;
    std::vector<uint16_t> indices;
    std::vector<GpAtomic*> receivers;
};

class CShadow {
public:
    explicit CShadow(C3dObject* caster) : m_Caster(caster) {}
    CShadow(const CShadow&) = delete;
    CShadow& operator=(const CShadow&) = delete;

    GxTexture* CreateRaster();
    int32_t DestroyRaster();
    void Update();
    void Draw();
    // The caster's receivers for the bounding sphere (centre, radius) and the light position.
    void CollectReceivers(const float sphere[4], const GxV3d& light, TShadowData* data);
    void RenderToRaster(const float sphere[4], const GxV3d& light);
    static void RenderCaster(C3dObject* object);

    float m_Strength = 0.0f;
    GxTexture* m_Texture = nullptr;
    C3dObject* m_Caster = nullptr;
    float m_Reach = 10.0f;
    GxMatrix m_Projection = {};
    TShadowData m_ShadowData = {};
    int32_t m_Level = 0;
    int32_t m_Valid = 0;
    int32_t m_CasterMoved = 0;
};

// A static collision triangle (unit normal, three corners) into the shadow's list.
void AddShadowTriangle(const GxV3d& normal, const GxV3d* const corners[3], TShadowData* data);
void AddShadowReceiver(GpAtomic* atomic, TShadowData* data);
// The atomic's vertices (projected) and the indices of its triangles that face
// the light with a corner behind the caster's centre, into arrays of the given
// room; the number of indices, -1 when the vertices do not fit.
int32_t CollectAtomicShadow(GpAtomic* atomic, const TShadowData* data, GxIm3DVertex* verts, uint8_t* flags,
                            int32_t maxVerts, uint16_t* inds, int32_t maxInds);
// Draws the shadow texture over the atomic's triangles that face the light. 1.
int32_t DrawShadowOnAtomic(GpAtomic* atomic, GxTexture* texture, TShadowData* data);
