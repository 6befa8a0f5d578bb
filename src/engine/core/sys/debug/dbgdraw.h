// CDbgDraw: timed debug shapes and labels in the 3D view (g_pDbgDraw).
//
// Game code adds lines, boxes, triangles, circles, spheres and text labels
// with a lifetime in seconds. The shapes are copied into the renderer's
// primitive list (CRender::NewPrim), which draws them as wire frames at the
// start of every 3D frame; this object counts their lifetimes down every game
// frame and takes them out when they run out. Spheres are a model put into
// the world (the collision world while the collision view is on). Labels are
// printed with the library's debug font at the projection of their point.
#pragma once
#include <cstdint>
#include <list>
#include <vector>

#include "core/isubsystem.h"

struct GpClump;
struct GxMatrix;
struct GxRaster;

// Primitive kinds.
enum EDbgPrimType {
    kPrimNone = 0,
    kPrimLine = 1,
    kPrimBox = 2,
    kPrimSphere = 3,
    kPrimOrientedBox = 4,
    kPrimTriangle = 5,
    kPrimCircle = 6,
};

// One debug primitive, copied whole into the renderer's list.
struct TDbgPrim {
    int32_t type;
    uint32_t colour;  // 0xAARRGGBB, copied into every vertex
    float p0[3];
    float p1[3];
    float p2[3];
    const GxMatrix* matrix;  // oriented box only
    GpClump* clump;          // sphere only
};

class CDbgDraw : public ISubsystem {
public:
    struct TEntry {
        float lifetime;
        TDbgPrim* prim;  // the renderer's copy
    };
    struct TLabel {
        int32_t kind;  // 1: anchored at a world point
        char* text;
        float position[3];
        uint8_t colour[4];  // red, green, blue, alpha
        float endTime;
    };

    ~CDbgDraw() override;
    int32_t Create(void* window) override;
    int32_t Init() override;
    // Frees the timed entries and the labels, takes the sphere models out of
    // their worlds, releases the font. 0.
    int32_t Destroy() override;
    // The renderer is shutting down: its primitive records and the library's
    // font raster go with it, so the entries and the font are dropped here.
    void OnRendererGone();
    // Counts every lifetime down by the frame time and removes what ran out. 0.
    int32_t Frame() override;

    void AddLine(const float p0[3], const float p1[3], uint32_t colour, float lifetime);
    void AddBox(const float position[3], const float minimum[3], const float maximum[3], uint32_t colour,
                float lifetime);
    void AddTriangle(const float a[3], const float b[3], const float c[3], uint32_t colour, float lifetime);
    void AddCircle(const float centre[3], const float normal[3], float radius, uint32_t colour, float lifetime);
    void AddSphere(const float centre[3], float radius, uint32_t colour, float lifetime);
    // The new number of labels.
    int32_t AddText(const float position[3], const char* text, uint32_t colour, float lifetime);
    // Prints the labels. 1.
    int32_t Render();
    // The pixel of a world point on the camera's raster; 0 for a point not in front of the camera.
    int32_t WorldToScreen(const float point[3], int32_t* x, int32_t* y);

    const std::list<TEntry*>& Entries() const { return m_Entries; }
    const std::list<TLabel>& Labels() const { return m_Labels; }

private:
    void Queue(const TDbgPrim& prim, float lifetime);

    std::list<TEntry*> m_Entries;
    std::vector<TEntry*> m_Expired;
    std::list<TLabel> m_Labels;
    GxRaster* m_Font = nullptr;
};

extern CDbgDraw* g_pDbgDraw;
