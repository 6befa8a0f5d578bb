// State shared by the 2D toolkit's sub-modules.
#pragma once
#include "graphics/gt2d.h"
#include "graphics/gxmemory.h"

struct Gt2dState {
    GxMatrix* stack[gt2dSTACKSLOTS];
    int32_t depth;
    GxMatrix logicalMatrix;
    float area[4];
    GxCamera* camera;
    float viewWidth, viewHeight;
    float rasterWidth, rasterHeight;
    GxMatrix objectToCamera;
    GxMatrix cameraToObject;
    GxBool objectValid;
    GxBool inverseValid;
    GxMatrix objectToWorld;
    float layerDepth;
    float toleranceFactor;
    float tolerance;
    GxBool toleranceValid;
    int32_t subdivisionLimit;
    GxIm3DVertex* batch;
    uint16_t identity[gt2dBATCHVERTICES];
    uint16_t glyphQuads[gt2dGLYPHSPERBATCH * 6];
    GxBlockPool fontPool, brushPool, pathPool, elementPool;
    GxBool fontPoolOpen, brushPoolOpen, pathPoolOpen, elementPoolOpen;
    Gt2dPath* scratch;
};

extern Gt2dState gt2d;

GxBool Gt2dPathModuleOpen();
void Gt2dPathModuleClose();
GxBool Gt2dBrushModuleOpen();
void Gt2dBrushModuleClose();
GxBool Gt2dFontModuleOpen();
void Gt2dFontModuleClose();
GxBool Gt2dElementModuleOpen();
void Gt2dElementModuleClose();

// Packs R, G, B, A into the vertex colour word.
inline uint32_t Gt2dPack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return a << 24 | r << 16 | g << 8 | b; }
// Sets the texture states of a fill, stroke or bitmap text draw.
void Gt2dSetTextureStates(const GxTexture* texture, GxBool addressing);
// Draws the first `count` vertices of the shared batch as one primitive.
void Gt2dDrawBatch(int32_t count, const GxMatrix* matrix, uint32_t flags, int32_t primType, const uint16_t* indices,
                   int32_t indexCount);
