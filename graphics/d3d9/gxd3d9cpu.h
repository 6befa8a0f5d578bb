// Processor features and the SSE transform routines of the Direct3D 9
// driver.
//
// The driver tests the processor when the device opens (MMX, SSE, SSE2,
// 3DNow!, through CPUID) and at the end of start installs two sets of SSE
// routines for points and directions in place of the library's own: set B
// on processors with SSE and SSE2 and no 3DNow!, set A on any other SSE
// processor. Each routine loads the matrix rows once (aligned loads when the
// matrix sits on 16 bytes), replaces each row's fourth word by its z so no
// flag or pad reaches the arithmetic, and sums x*right + y*up + z*at (+ pos
// for points). Set A stores x, y with one 64-bit store and z with a 32-bit
// one, set B with three 32-bit stores; nothing beyond the 12 bytes of each
// output vector is written, and output may be the input array.
#pragma once
#include "graphics/gxmath.h"

// 1 when the processor has the feature, else 0.
int32_t GxD9CpuidMmx();
int32_t GxD9CpuidSse();  // SSE or SSE2
int32_t GxD9CpuidSse2();
int32_t GxD9Cpuid3DNow();

GxV3d* GxD9SseTransformPointA(GxV3d* out, const GxV3d* in, const GxMatrix* m);
GxV3d* GxD9SseTransformPointsA(GxV3d* out, const GxV3d* in, int32_t count, const GxMatrix* m);
GxV3d* GxD9SseTransformVectorA(GxV3d* out, const GxV3d* in, const GxMatrix* m);
GxV3d* GxD9SseTransformVectorsA(GxV3d* out, const GxV3d* in, int32_t count, const GxMatrix* m);
GxV3d* GxD9SseTransformPointB(GxV3d* out, const GxV3d* in, const GxMatrix* m);
GxV3d* GxD9SseTransformPointsB(GxV3d* out, const GxV3d* in, int32_t count, const GxMatrix* m);
GxV3d* GxD9SseTransformVectorB(GxV3d* out, const GxV3d* in, const GxMatrix* m);
GxV3d* GxD9SseTransformVectorsB(GxV3d* out, const GxV3d* in, int32_t count, const GxMatrix* m);
