// The library's x87 routines and the x87 precision bracket.
//
// The transform and product routines here do their arithmetic in the x87
// unit (long double on this compiler and processor), so they run at the
// precision the control word sets; the driver installs them when the
// processor has no SSE. The control-word functions go through the platform
// layer, the only code that touches the processor's control words.
#include <platform/cpu.h>
#include "graphics/gxmath.h"

namespace {

uint16_t g_savedControlWord = 0x037f;

// Precision control bits 8-9 = 00 (24-bit mantissa), exception masks 0-5 set.
uint16_t SinglePrecisionWord(uint16_t word) { return static_cast<uint16_t>((word & ~0x0300u) | 0x003fu); }

typedef long double X87;

void MapOne(GxV3d* out, const GxV3d* in, const GxMatrix* m, bool point) {
    X87 x = in->x, y = in->y, z = in->z;
    X87 rx = x * m->right.x + y * m->up.x + z * m->at.x;
    X87 ry = x * m->right.y + y * m->up.y + z * m->at.y;
    X87 rz = x * m->right.z + y * m->up.z + z * m->at.z;
    if (point) {
        rx += m->pos.x;
        ry += m->pos.y;
        rz += m->pos.z;
    }
    out->x = static_cast<float>(rx);
    out->y = static_cast<float>(ry);
    out->z = static_cast<float>(rz);
}

void Product(GxMatrix* out, const GxMatrix* a, const GxMatrix* b, bool byColumns) {
    const GxV3d* ar[4] = {&a->right, &a->up, &a->at, &a->pos};
    GxV3d res[4];
    for (int i = 0; i < 4; ++i) {
        X87 x = ar[i]->x, y = ar[i]->y, z = ar[i]->z;
        X87 v[3];
        if (byColumns) {
            // Column by column: the same sums in a different evaluation order.
            v[0] = x * b->right.x + (y * b->up.x + z * b->at.x);
            v[1] = x * b->right.y + (y * b->up.y + z * b->at.y);
            v[2] = x * b->right.z + (y * b->up.z + z * b->at.z);
        } else {
            v[0] = x * b->right.x + y * b->up.x + z * b->at.x;
            v[1] = x * b->right.y + y * b->up.y + z * b->at.y;
            v[2] = x * b->right.z + y * b->up.z + z * b->at.z;
        }
        if (i == 3) {
            v[0] += b->pos.x;
            v[1] += b->pos.y;
            v[2] += b->pos.z;
        }
        res[i] = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    }
    out->right = res[0];
    out->up = res[1];
    out->at = res[2];
    out->pos = res[3];
}

}  // namespace

GxV3d* GxX87MapPoint(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    MapOne(out, in, m, true);
    return out;
}

GxV3d* GxX87MapPoints(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m) {
    for (int32_t i = 0; i < n; ++i) MapOne(out + i, in + i, m, true);
    return out;
}

GxV3d* GxX87MapVector(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    MapOne(out, in, m, false);
    return out;
}

GxV3d* GxX87MapVectors(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m) {
    for (int32_t i = 0; i < n; ++i) MapOne(out + i, in + i, m, false);
    return out;
}

void GxX87MatrixProduct(GxMatrix* out, const GxMatrix* a, const GxMatrix* b) { Product(out, a, b, false); }

void GxX87MatrixProductAlt(GxMatrix* out, const GxMatrix* a, const GxMatrix* b) { Product(out, a, b, true); }

void GxX87SinglePrecisionSave() {
    g_savedControlWord = PlatformX87GetControlWord();
    PlatformX87SetControlWord(SinglePrecisionWord(g_savedControlWord));
}

void GxX87ControlRestore() { PlatformX87SetControlWord(g_savedControlWord); }

void GxX87SinglePrecision() { PlatformX87SetControlWord(SinglePrecisionWord(PlatformX87GetControlWord())); }
