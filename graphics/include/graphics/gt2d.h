// The 2D toolkit: flat vector and text graphics drawn into a camera's view.
//
// Every 2D primitive becomes a batch of immediate-mode 3D vertices on a plane
// in front of the bound camera (GxIm3DTransform / RenderIndexedPrimitive /
// Finish). The toolkit keeps one process-wide state: the bound camera, a
// logical area, a 32-slot transformation stack (CTM) and a shared vertex
// batch. Objects (fonts, brushes, paths, shapes and scenes) come from the
// toolkit's free lists and are to be destroyed before it closes.
//
// 2D coordinates are y-up; with the logical area (0, 0, 1, 1) the unit
// square covers the whole view, (0, 0) at the bottom-left corner.
#pragma once
#include "graphics/gxcamera.h"
#include "graphics/gxgrowarray.h"
#include "graphics/gxim3d.h"
#include "graphics/gxmath.h"
#include "graphics/gxtexture.h"
#include "graphics/gxtypes.h"

enum {
    gt2dMODULECORE = 0x190,
    gt2dMODULEFONT = 0x199,
    gt2dMODULEPATH = 0x1A1,
    gt2dMODULEBRUSH = 0x1A2,
    gt2dMODULEELEMENT = 0x1A3,
    gt2dMODULENODES = 0x1A4,
    gt2dSTACKSLOTS = 32,
    gt2dBATCHVERTICES = 256,
    gt2dGLYPHSPERBATCH = 64,
    // Error code of the path module: Gt2dPathFill met a closed sub-path that
    // is not convex ("only convex paths fill").
    gt2dERRNOTCONVEX = 1,
};

// ---------------------------------------------------------------- core

GxBool Gt2dToolkitOpen(GxCamera* camera);
GxBool Gt2dToolkitClose();
GxBool Gt2dDeviceSetCamera(GxCamera* camera);
GxCamera* Gt2dDeviceCamera();
GxBool Gt2dDeviceSetLogicalArea(float x, float y, float width, float height);
// The logical area {x, y, width, height}.
const float* Gt2dDeviceLogicalArea();
GxBool Gt2dDevicePixelSteps(GxV2d* xStep, GxV2d* yStep, GxV2d* origin);
GxMatrix* Gt2dDeviceObjectToWorld();
float Gt2dPixelToleranceSquared();
float Gt2dLayerDepth();

GxBool Gt2dMatrixStackPush();
GxBool Gt2dMatrixStackPushMultiply(const GxMatrix* matrix);
GxBool Gt2dMatrixStackPushLoad(const GxMatrix* matrix);
GxBool Gt2dMatrixStackPop();
GxBool Gt2dMatrixStackSetIdentity();
GxBool Gt2dMatrixStackScale(float x, float y);
GxBool Gt2dMatrixStackTranslate(float x, float y);
GxMatrix* Gt2dMatrixStackTop();
int32_t Gt2dMatrixStackDepth();

// The shared identity (0..255) and glyph-quad index tables.
const uint16_t* Gt2dIdentityIndices();
const uint16_t* Gt2dGlyphQuadIndices();
// The shared vertex batch (256 vertices).
GxIm3DVertex* Gt2dVertexBatch();

// ---------------------------------------------------------------- brushes and paths

struct Gt2dBrushEdge {
    float colour[4];  // R, G, B, A in 0-255 at s = 0
    float uv[2];
    float colourDelta[4];
    float uvDelta[2];
};

enum { gt2dBRUSHGRADIENT = 1, gt2dBRUSHTEXTURED = 2 };

struct Gt2dBrush {
    Gt2dBrushEdge top;     // corner 3 -> corner 2
    Gt2dBrushEdge bottom;  // corner 0 -> corner 1
    uint8_t solid[4];      // R, G, B, A (corner 3)
    uint32_t flags;
    GxTexture* texture;
    float halfWidth;
    int32_t refCount;
};

struct Gt2dRGBA {
    uint8_t r, g, b, a;
};

Gt2dBrush* Gt2dBrushCreate();
GxBool Gt2dBrushDelete(Gt2dBrush* brush);
Gt2dBrush* Gt2dBrushSetRGBA(Gt2dBrush* brush, const Gt2dRGBA* c0, const Gt2dRGBA* c1, const Gt2dRGBA* c2,
                            const Gt2dRGBA* c3);
Gt2dBrush* Gt2dBrushSetUV(Gt2dBrush* brush, const GxV2d* uv0, const GxV2d* uv1, const GxV2d* uv2, const GxV2d* uv3);
Gt2dBrush* Gt2dBrushSetTexture(Gt2dBrush* brush, GxTexture* texture);
// Each of the sixteen edge colour values becomes value x multiplier + offset (0-255 units), clamped.
Gt2dBrush* Gt2dBrushModulate(Gt2dBrush* brush, const float multiplier[4], const float offset[4]);

enum { gt2dSEGSTART = 0, gt2dSEGLINE = 1, gt2dSEGCURVE = 2 };

struct Gt2dSegment {
    int32_t kind;
    float x, y;
    float nx, ny;
    float distance;
};

struct Gt2dPath {
    union {
        GxGrowArray* grow;   // while open for editing
        Gt2dSegment* plain;  // once closed for editing
    } segments;
    int32_t count;  // -1 while open for editing
    int32_t closed;
    int32_t flat;
    float inset;
    Gt2dPath* next;
    Gt2dPath* current;
};

Gt2dPath* Gt2dPathCreate();
GxBool Gt2dPathDelete(Gt2dPath* path);
Gt2dPath* Gt2dPathLock(Gt2dPath* path);
Gt2dPath* Gt2dPathUnlock(Gt2dPath* path);
Gt2dPath* Gt2dPathMoveTo(Gt2dPath* path, float x, float y);
Gt2dPath* Gt2dPathLineTo(Gt2dPath* path, float x, float y);
Gt2dPath* Gt2dPathCurveTo(Gt2dPath* path, float x1, float y1, float x2, float y2, float x3, float y3);
Gt2dPath* Gt2dPathClose(Gt2dPath* path);
Gt2dPath* Gt2dPathRect(Gt2dPath* path, float x, float y, float width, float height);
Gt2dPath* Gt2dPathDropEmpty(Gt2dPath* path);
// box: min x, min y, max x, max y.
Gt2dPath* Gt2dPathExtent(const Gt2dPath* path, float box[4]);
Gt2dPath* Gt2dPathFlatten(Gt2dPath* scratch, const Gt2dPath* subPath);
// Fills the closed sub-paths. Only convex ones fill: when any closed
// sub-path turns both ways or winds round more than once, nothing is drawn
// and the call answers null with {gt2dMODULEPATH, gt2dERRNOTCONVEX}.
Gt2dPath* Gt2dPathFill(Gt2dPath* path, Gt2dBrush* brush);
Gt2dPath* Gt2dPathStroke(Gt2dPath* path, Gt2dBrush* brush);
// The points of one sub-path (either form); *count receives their number.
Gt2dSegment* Gt2dPathSegments(const Gt2dPath* subPath, int32_t* count);

// ---------------------------------------------------------------- fonts

struct Gt2dFont;
struct Gt2dBox {
    float x, y, width, height;
};
typedef Gt2dFont* (*Gt2dFontRenderFn)(Gt2dFont* font, const char* string, float height, GxV2d* position,
                                      Gt2dBrush* brush);

struct Gt2dGlyph {
    float advance;
    GxTexture* texture;
    float u0, v0, u1, v1;  // left, top, right, bottom
    Gt2dPath* path;
    uint8_t textureIndex;
};

enum { gt2dFONTWIDE = 2 };

struct Gt2dFont {
    int32_t outline;
    float height;
    float baselineRatio;
    float glyphGap;
    uint32_t flags;
    GxTexture* textures[4];
    int16_t map[128];
    int32_t extFirst;
    int32_t extCount;
    int16_t* extMap;
    int32_t glyphCount;
    GxGrowArray* glyphs;
    Gt2dFontRenderFn render;
};

const char* Gt2dFontSetPath(const char* path);
Gt2dFont* Gt2dFontRead(const char* name);
// Why the last Gt2dFontRead failed ("" after a success), as "<name>.met: line N: reason".
const char* Gt2dFontLastError();
// How many messages the last successful Gt2dFontRead left about damage it
// passed over (lines it could not read, a file cut inside a line, a font
// without glyphs); 0 after a clean read or a failure.
int32_t Gt2dFontWarningCount();
// Message `index` of the last read, "<name>.met: line N: what was wrong and
// what the reader did"; null for an index out of range.
const char* Gt2dFontWarning(int32_t index);
GxBool Gt2dFontDelete(Gt2dFont* font);
Gt2dFont* Gt2dFontDrawString(Gt2dFont* font, const char* string, float height, GxV2d* position, Gt2dBrush* brush);
float Gt2dFontStringWidth(const Gt2dFont* font, const char* string, float height);
float Gt2dFontLineHeight(const Gt2dFont* font);
Gt2dFont* Gt2dFontLayoutInBox(Gt2dFont* font, const char* string, float height, const Gt2dBox* box,
                              int32_t justification, Gt2dBrush* brush);
// The glyph of a code, or null.
const Gt2dGlyph* Gt2dFontGlyph(const Gt2dFont* font, int32_t code);

// ---------------------------------------------------------------- shapes and scenes

enum {
    gt2dELEMENTSCENE = 1,
    gt2dELEMENTSHAPE = 2,
    gt2dELEMENTPICK = 3,
    gt2dELEMENTTEXT = 4,
    gt2dELEMENTOPEN = 1,
    gt2dELEMENTCHANGED = 2,
    gt2dELEMENTVISIBLE = 4,
    gt2dELEMENTTEXTHIDDEN = 0x1000000,
    gt2dSHAPENODEFLAGSOLID = 1,
};

struct Gt2dShapeNode {
    uint32_t flags;
    Gt2dPath* path;
    Gt2dBrush* brush;
};

struct Gt2dNodeList {
    GxGrowArray* nodes;  // Gt2dShapeNode
    int32_t refCount;
    void* reserved;
};

struct Gt2dElement;
struct Gt2dDrawOrder {
    Gt2dElement* element;
    int32_t depth;
};

struct Gt2dFontEntry {
    const char* name;
    Gt2dFont* font;
};

struct Gt2dElement {
    int32_t type;
    int32_t depth;
    uint32_t flags;
    GxMatrix modelling;
    GxMatrix composite;
    float multiplier[4];
    float offset[4];
    union {
        struct {
            GxGrowArray* children;  // element pointers while open, element records after unlocking
            int32_t childCount;
            GxGrowArray* order;  // Gt2dDrawOrder
            int32_t resort;
        } scene;
        struct {
            Gt2dNodeList* list;
        } shape;
        struct {
            Gt2dPath* path;
            GxMatrix* inverse;
        } pick;
        struct {
            char* string;
            Gt2dBrush* brush;
            float height;
            Gt2dFontEntry* font;
        } text;
    } u;
};

Gt2dElement* Gt2dSceneCreate();
Gt2dElement* Gt2dSceneAddChild(Gt2dElement* scene, Gt2dElement* element);
Gt2dElement* Gt2dSceneUnlock(Gt2dElement* scene);
GxBool Gt2dSceneDelete(Gt2dElement* scene);
Gt2dElement* Gt2dShapeCreate();
Gt2dElement* Gt2dShapeAddNode(Gt2dElement* shape, uint32_t flags, Gt2dPath* path, Gt2dBrush* brush);
Gt2dElement* Gt2dElementResetMatrix(Gt2dElement* element);
Gt2dElement* Gt2dElementScale(Gt2dElement* element, float x, float y);
Gt2dElement* Gt2dElementTranslate(Gt2dElement* element, float x, float y);
Gt2dElement* Gt2dElementDraw(Gt2dElement* scene);
Gt2dElement* Gt2dElementRender(Gt2dElement* element, const float multiplier[4], const float offset[4]);
GxBool Gt2dElementDestroyContents(Gt2dElement* element);
