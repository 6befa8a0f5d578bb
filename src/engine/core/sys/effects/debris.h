// Debris: small models scattered over the ground of a level.
//
// A game material may carry a trash block (a density and weighted model
// files). When the world's collision data has been loaded, every collision
// triangle of such a material receives density x area randomly placed and
// turned copies of those models, as render-only atomics of the render world.
// Their render callback fades them out between two distances from the
// camera: nearer than "r_trashminradius" they draw at once, beyond
// "r_trashmaxradius" not at all, in between they are queued with a fade and
// drawn alpha-blended when Render runs (after the world's own drawing).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/gxmath.h"

class CCvar;
struct GpAtomic;
struct GpClump;
struct TTrashSet;

class C3dTrashItem {
public:
    struct TEntry {
        float factor;
        std::string fileName;
        GpClump* clump;
        GpAtomic* baseAtomic;
    };
    virtual ~C3dTrashItem() { Destroy(); }
    virtual void Clear();
    virtual void Init(int32_t materialIndex, float density);
    virtual void Destroy();
    // Loads an entry's model; 0 (reported) when it cannot be read, else 1.
    virtual int32_t Load(float factor, const char* fileName);
    // A new copy of a model picked by the factors, in the render world. Null without entries.
    virtual GpAtomic* Spawn();
    virtual float GetDensity() { return m_Density; }

    int32_t m_MaterialIndex = 0;
    float m_Density = 0.0f;
    std::vector<TEntry> m_Entries;
    std::vector<GpAtomic*> m_Spawned;
    float m_FactorSum = 0.0f;
};

class C3dTrash {
public:
    struct TFaded {
        GpAtomic* atomic;
        float fade;
        void* material;
    };
    virtual ~C3dTrash() {}
    virtual int32_t Create();
    // The world passes 5 and 10 (kept); takes the variables; the draw flag.
    virtual int32_t Init(float a, float b);
    virtual void Destroy();
    // Draws the queued faded atomics and empties the queue; stores the camera and the radii.
    virtual void Render();
    virtual void Frame() {}
    virtual void Unload() {}
    virtual C3dTrashItem* NewItem(int32_t materialIndex, float density);
    // Scatters the items of every material with a trash block over the collision world. 1.
    virtual int32_t Populate();
    virtual void QueueFaded(const TFaded& record) { m_Queue.push_back(record); }
    virtual void RefreshDrawFlag();
    virtual int32_t IsDrawEnabled() { return m_DrawFlag; }

    // Places count items of the type on the triangle p1, p2, p3.
    void PlaceOnTriangle(C3dTrashItem* item, const GxV3d& p1, const GxV3d& p2, const GxV3d& p3);
    // The render callback of every debris atomic.
    static GpAtomic* RenderCallback(GpAtomic* atomic);

    float m_InitA = 0.0f, m_InitB = 0.0f;
    std::vector<C3dTrashItem*> m_Items;
    CCvar* m_MinRadius = nullptr;
    CCvar* m_MaxRadius = nullptr;
    CCvar* m_DrawTrash = nullptr;
    std::vector<TFaded> m_Queue;
    int32_t m_DrawFlag = 0;

    // Values of the last Render.
    static GxV3d s_Camera;
    static float s_R1, s_R2, s_R1Sq, s_R2Sq, s_FadeScale;
    static GpAtomic* (*s_DefaultRender)(GpAtomic*);
};

extern C3dTrash* g_pTrash;
