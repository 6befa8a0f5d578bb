// Vertex element fills: library vertex data written in any Direct3D 9
// declaration type.
//
// Every instance callback writes its vertices through these routines. Each
// takes a declaration type (D3DDECLTYPE), a destination inside a locked
// vertex buffer, a source array, a vertex count and the vertex stride,
// converts every item into the type and returns the type's size in bytes so
// callers can chain elements. Nothing is written for a count of 0 or less,
// nor for the half-float types (whose size is still returned).
//
// Conversions: "integer" types take the nearest integer (ties to even);
// normalised types scale first (255 bytes, 32767 signed shorts, 65535
// unsigned shorts, 511 DEC3N). Every converted value is clamped to its
// field's range, so an out-of-range input saturates instead of wrapping into
// a neighbouring field. UDEC3 and DEC3N pack x, y, z into bits 0-9, 10-19
// and 20-29. A D3DCOLOR is the word alpha << 24 | red << 16 | green << 8 |
// blue (memory order blue, green, red, alpha), so writing x to red makes the
// shader see x in its first component.
//
// Quantised blend weights of a vertex always add up to the type's full
// scale. Texture coordinates are measured to pick the most compact type the
// device accepts (its declaration-type capabilities, as narrowed by the
// vertex-shader cache on vs_1_1 devices).
#pragma once
#include "graphics/gxd3d9instance.h"
#include "graphics/gxmath.h"

enum { gpD9DECLTYPECOUNT = 17 };

// Bytes of a declaration type (0 for 17 and above).
int32_t GpD9DeclTypeSize(int32_t type);

// Vectors (x, y, z).
int32_t GpD9FillVectors(int32_t type, void* dst, const GxV3d* vectors, int32_t count, int32_t stride);
// Packed normals: four signed bytes (x, y, z, unused), each / 128.
int32_t GpD9FillPackedNormals(int32_t type, void* dst, const int8_t* packed, int32_t count, int32_t stride);
// start + (end - start) x factor; scaled types take the nearest integer to
// (1 - factor) x scaled start + factor x scaled end.
int32_t GpD9FillMorphedVectors(int32_t type, void* dst, const GxV3d* start, const GxV3d* end, float factor,
                               int32_t count, int32_t stride);
// Texture coordinates (u, v).
int32_t GpD9FillTexCoords(int32_t type, void* dst, const GxV2d* coords, int32_t count, int32_t stride);
// Blend weights: four floats per vertex.
int32_t GpD9FillWeights(int32_t type, void* dst, const float* weights, int32_t count, int32_t stride);
// Colours as D3DCOLOR words; TRUE when any alpha is not 255.
GxBool GpD9FillColours(void* dst, const GxRGBA* colours, int32_t count, int32_t stride);
// What a fill of lit, textured vertices read: the box of its positions
// (each coordinate's least and greatest, a zero of either sign read as +0),
// whether every coordinate was a finite number (the box means nothing
// otherwise), and the AND of its colours read as little-endian words (red,
// green, blue, alpha bytes): every alpha is 255 when the top byte is full.
struct GpD9VertexRunSummary {
    GxBoundBox box;
    GxBool finite;
    uint32_t colourAnd;
};
// The lit, pre-lit, textured vertex of 28 bytes in one pass, vertex after
// vertex: position (FLOAT3), packed normal (DEC3N), colour (D3DCOLOR) and
// texture coordinates (FLOAT2), the same bytes the element fills write.
// With `summary`, what it read (count above 0).
void GpD9FillLitTexturedVertices(void* dst, const GxV3d* positions, const int8_t* packed, const GxRGBA* colours,
                                 const GxV2d* coords, int32_t count, GpD9VertexRunSummary* summary = nullptr);
// Bone indices (four bytes per vertex) through a remap table: D3DCOLOR,
// UBYTE4, SHORT2 and SHORT4; other types write nothing.
int32_t GpD9FillBoneIndices(int32_t type, void* dst, const uint8_t* indices, const uint8_t* remap, int32_t count,
                            int32_t stride);

// Reads one element back into floats (the inverse of the fills; unknown types give zeros).
void GpD9DecodeVector(int32_t type, float out[3], const void* element);
void GpD9DecodeTexCoord(int32_t type, float out[2], const void* element);

// Component-wise bounds of u and v over the array.
void GpD9TexCoordBounds(const GxV2d* coords, int32_t count, GxV2d* minimum, GxV2d* maximum);
// The most compact type for the coordinates on the current device.
int32_t GpD9TexCoordTypePick(const GxV2d* coords, int32_t count);
// The declaration-type capability word the fills go by (the device's, narrowed on vs_1_1).
uint32_t GpD9DeclTypeCaps();
void GpD9DeclTypeCapsSet(uint32_t caps);
// Goes back to the device's own word.
void GpD9DeclTypeCapsForget();

// Per-vertex tangents from positions and texture coordinates over the
// block's triangles (indices through its index buffer, or in vertex order
// for an unindexed block), written in `type`. The element size, or 0 when
// the accumulator or the index lock could not be had (nothing written).
int32_t GpD9TangentsBuild(int32_t type, void* dst, const GxV3d* positions, const GxV2d* coords,
                          const GpD9InstanceHeader* header, int32_t stride);
