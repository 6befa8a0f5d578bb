// Vectors and matrices of the graphics library.
//
// GxV3d is three floats. GxMatrix is an affine 4x3 transform stored as four
// rows (right, up, at, pos) of three floats, each row followed by a fourth
// word; the word beside `right` is the matrix's flags, the others are pads
// and never take part in arithmetic. Points are row vectors: a point v maps
// to v.x*right + v.y*up + v.z*at + pos, a direction the same without pos. The
// product a x b applies a first, then b.
//
// The flags say what the numbers are known to be: 1 every row has unit
// length, 2 the rows are mutually perpendicular (3 together: orthonormal),
// 0x20000 the identity. Products and inverses use them to turn identities
// into copies and orthonormal inverses into transposes. A caller that edits
// the numbers directly clears them with GxMatrixMarkChanged.
//
// Square roots of lengths go through two 4096-entry tables indexed by the
// float's top mantissa bits and lowest exponent bit (about 11 good bits).
//
// Point and direction batches and the matrix product are routed through
// replaceable routines. The library installs its generic ones when the
// vector and matrix modules open; the device driver installs faster ones
// for the processor when the device has started.
#pragma once
#include "graphics/gxtypes.h"

struct GxV2d {
    float x, y;
};

struct GxV3d {
    float x, y, z;
};

struct GxMatrix {
    GxV3d right;
    uint32_t flags;
    GxV3d up;
    uint32_t pad1;
    GxV3d at;
    uint32_t pad2;
    GxV3d pos;
    uint32_t pad3;
};
static_assert(sizeof(GxMatrix) == 64, "GxMatrix is four rows of four words");

enum GxMatrixFlag : uint32_t {
    gxMATRIXNORMAL = 0x1,
    gxMATRIXORTHOGONAL = 0x2,
    gxMATRIXORTHONORMAL = 0x3,
    gxMATRIXIDENTITY = 0x20000,
    gxMATRIXINTERNALIDENTITY = 0x20003,
};

// How a new transform joins an existing matrix.
enum GxCombine {
    gxCOMBINEREPLACE = 0,  // the matrix becomes the new transform
    gxCOMBINEINNER = 1,    // the new transform applies first: new x old
    gxCOMBINEOUTER = 2,    // the new transform applies last: old x new
};

// Tolerances used to classify a matrix.
struct GxMatrixTolerance {
    float normal;
    float orthogonal;
    float identity;
};

// Replaceable routines: the driver installs processor-specific ones.
typedef GxV3d* (*GxV3dMapPointFn)(GxV3d* out, const GxV3d* in, const GxMatrix* m);
typedef GxV3d* (*GxV3dMapPointsFn)(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m);
typedef GxV3d* (*GxV3dMapVectorFn)(GxV3d* out, const GxV3d* in, const GxMatrix* m);
typedef GxV3d* (*GxV3dMapVectorsFn)(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m);
// Computes the 4x3 part of out = a x b; never touches out's flags.
typedef void (*GxMatrixMultiplyFn)(GxMatrix* out, const GxMatrix* a, const GxMatrix* b);

// ---- vectors ----

// Installs the four transform routines; a null argument installs the generic one. TRUE.
GxBool GxV3dInstallTransformRoutines(GxV3dMapPointFn point, GxV3dMapPointsFn points, GxV3dMapVectorFn vector,
                                     GxV3dMapVectorsFn vectors);
// The installed routines (for tests and the driver).
GxV3dMapPointFn GxV3dInstalledMapPoint();
GxV3dMapPointsFn GxV3dInstalledMapPoints();
GxV3dMapVectorFn GxV3dInstalledMapVector();
GxV3dMapVectorsFn GxV3dInstalledMapVectors();

// Maps one point (with translation) through the installed routine; returns out.
GxV3d* GxV3dMapPoint(GxV3d* out, const GxV3d* in, const GxMatrix* m);
// Maps n packed points; n = 0 writes nothing. Returns out.
GxV3d* GxV3dMapPoints(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m);
// Maps one direction (no translation); returns out.
GxV3d* GxV3dMapVector(GxV3d* out, const GxV3d* in, const GxMatrix* m);
// Maps n packed directions; returns out.
GxV3d* GxV3dMapVectors(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m);

// The portable routines.
GxV3d* GxV3dGenericMapPoint(GxV3d* out, const GxV3d* in, const GxMatrix* m);
GxV3d* GxV3dGenericMapPoints(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m);
GxV3d* GxV3dGenericMapVector(GxV3d* out, const GxV3d* in, const GxMatrix* m);
GxV3d* GxV3dGenericMapVectors(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m);

// out = in scaled to unit length; returns the length of in (zero vector: out 0, error 25).
float GxV3dUnitize(GxV3d* out, const GxV3d* in);
// Length of v.
float GxV3dMagnitude(const GxV3d* v);
// Length of (v.x, v.y).
float GxPlanarMagnitude(const GxV2d* v);
// Table square root and reciprocal square root (0 gives 0 for both).
float GxTableSqrt(float x);
float GxTableInvSqrt(float x);

// ---- matrices ----

// A pooled identity matrix (flags 0x20003), or null.
GxMatrix* GxMatrixNew();
// Returns a matrix to the pool. TRUE.
GxBool GxMatrixDispose(GxMatrix* m);
// Installs the product routine (null: the generic one). TRUE.
GxBool GxMatrixInstallMultiplyRoutine(GxMatrixMultiplyFn routine);
// The installed product routine.
GxMatrixMultiplyFn GxMatrixInstalledMultiply();
// The portable product routine.
void GxMatrixGenericMultiply(GxMatrix* out, const GxMatrix* a, const GxMatrix* b);
// out = a x b (a applies first); an identity factor makes it a copy of the other.
GxMatrix* GxMatrixProduct(GxMatrix* out, const GxMatrix* a, const GxMatrix* b);
// Sets or clears flags 1, 2 and 0x20000 by the tolerances (null: the module's). Returns m.
GxMatrix* GxMatrixClassify(GxMatrix* m, const GxMatrixTolerance* tol);
// Clears flags 0x20003 (identity, normal, orthogonal) after the numbers were
// edited, so products and inverses no longer take the matrix for what it
// was. Returns m.
GxMatrix* GxMatrixMarkChanged(GxMatrix* m);
// The core's own name for GxMatrixMarkChanged, kept for the code that calls
// it by that name: clears flags 0x20003 after a caller has edited the
// numbers. Returns m.
GxMatrix* GxMatrixNoteChanged(GxMatrix* m);
// Marks m as the identity matrix with the identity flags. Returns m.
GxMatrix* GxMatrixSetIdentity(GxMatrix* m);
// right . (up x at)
float GxMatrixDet3(const GxMatrix* m);
// Sum over rows of (|row|^2 - 1)^2.
float GxMatrixScaleMeasure(const GxMatrix* m);
// (right.up)^2 + (up.at)^2 + (at.right)^2.
float GxMatrixSkewMeasure(const GxMatrix* m);
// Squared distance of the 3x3 part from identity plus |pos|^2.
float GxMatrixIdentityMeasure(const GxMatrix* m);
// Makes the rotation part orthonormal (in and out may be the same). Returns out.
GxMatrix* GxMatrixOrthoNormalize(GxMatrix* out, const GxMatrix* in);
// Inverse using the flags (identity copy, orthonormal transpose, else general). Returns out.
GxMatrix* GxMatrixInverse(GxMatrix* out, const GxMatrix* in);
// Cofactor inverse; a zero determinant leaves the cofactors undivided. Returns out.
GxMatrix* GxMatrixInverseGeneral(GxMatrix* out, const GxMatrix* in);
// Rotation about a unit axis by (1 - cos, sin), combined by op. m or null (bad op).
GxMatrix* GxMatrixRotateCosSin(GxMatrix* m, const GxV3d* axis, float oneMinusCos, float sine, int32_t op);
// Rotation about an axis by degrees, combined by op. m or null.
GxMatrix* GxMatrixTurn(GxMatrix* m, const GxV3d* axis, float degrees, int32_t op);
// Scale combined by op. m or null.
GxMatrix* GxMatrixApplyScale(GxMatrix* m, const GxV3d* scale, int32_t op);
// Translation combined by op. m or null.
GxMatrix* GxMatrixApplyTranslation(GxMatrix* m, const GxV3d* t, int32_t op);
// Another matrix combined by op. m or null.
GxMatrix* GxMatrixCombine(GxMatrix* m, const GxMatrix* t, int32_t op);
// Writes a matrix chunk. m or null.
GxMatrix* GxMatrixStreamSave(const GxMatrix* m, GxStream* stream);
// Reads a matrix chunk into m (null: a new matrix). The matrix or null.
GxMatrix* GxMatrixStreamLoad(GxStream* stream, GxMatrix* m);
// Byte count of a matrix chunk without its outer header (64).
uint32_t GxMatrixStreamSize(const GxMatrix* m);

// ---- x87 routines of the library (installed by the driver without SSE) ----
GxV3d* GxX87MapPoint(GxV3d* out, const GxV3d* in, const GxMatrix* m);
GxV3d* GxX87MapPoints(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m);
GxV3d* GxX87MapVector(GxV3d* out, const GxV3d* in, const GxMatrix* m);
GxV3d* GxX87MapVectors(GxV3d* out, const GxV3d* in, int32_t n, const GxMatrix* m);
void GxX87MatrixProduct(GxMatrix* out, const GxMatrix* a, const GxMatrix* b);
void GxX87MatrixProductAlt(GxMatrix* out, const GxMatrix* a, const GxMatrix* b);

// Saves the x87 control word, then sets single precision with all exceptions masked.
void GxX87SinglePrecisionSave();
// Loads the control word saved by GxX87SinglePrecisionSave.
void GxX87ControlRestore();
// Sets single precision with all exceptions masked, saving nothing.
void GxX87SinglePrecision();
