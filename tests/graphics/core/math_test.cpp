// Vectors and matrices: table square roots, products, inverses,
// orthonormalisation, classification and the replaceable routines.
#include <cmath>
#include <cstring>
#include <random>
#include "gx_core_support.h"
#include "graphics/gxmath.h"
#include <platform/cpu.h>

using namespace gx_test;

namespace {

// Adds nothing to CoreEngine; it gives the tests here their own suite name with the same set-up
// and tear-down.
class Maths : public CoreEngine {};

GxMatrix Identity() {
    GxMatrix m;
    GxMatrixSetIdentity(&m);
    return m;
}

// Builds a matrix from its right, up, at and position rows. Flags are 0, so the matrix claims to
// be neither identity nor orthonormal and routines have to work from the numbers; call
// GxMatrixClassify when a test needs real flags.
GxMatrix Rows(GxV3d r, GxV3d u, GxV3d a, GxV3d p) {
    GxMatrix m = Identity();
    m.right = r;
    m.up = u;
    m.at = a;
    m.pos = p;
    m.flags = 0;
    return m;
}

// A tolerance of 0 demands equal values, which several tests use for results that must be copied
// or left alone.
void ExpectNear(const GxV3d& a, const GxV3d& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Flags are not compared, so a test that cares about them checks them separately.
void ExpectMatrixNear(const GxMatrix& a, const GxMatrix& b, float tol) {
    ExpectNear(a.right, b.right, tol);
    ExpectNear(a.up, b.up, tol);
    ExpectNear(a.at, b.at, tol);
    ExpectNear(a.pos, b.pos, tol);
}

TEST_F(Maths, TableSquareRoots) {
    EXPECT_EQ(GxTableSqrt(4.0f), 2.0f);
    EXPECT_EQ(GxTableSqrt(1.0f), 1.0f);
    EXPECT_EQ(GxTableInvSqrt(4.0f), 0.5f);
    EXPECT_EQ(GxTableSqrt(0.0f), 0.0f);
    // The inverse root of zero is defined as 0 rather than infinity, so callers get a finite
    // number back.
    EXPECT_EQ(GxTableInvSqrt(0.0f), 0.0f);
    // About 11 good bits across many magnitudes.
    for (float x : {1e-6f, 0.02f, 0.5f, 3.0f, 7.9f, 123.4f, 9e5f, 3e12f}) {
        // The tolerance scales with the result: for 9e5 the root is about 948.7 and may be off by
        // about 0.95.
        EXPECT_NEAR(GxTableSqrt(x), std::sqrt(x), std::sqrt(x) * 1e-3f) << x;
        EXPECT_NEAR(GxTableInvSqrt(x), 1 / std::sqrt(x), 1e-3f / std::sqrt(x)) << x;
    }
}

TEST_F(Maths, UnitizeAndMagnitudes) {
    GxV3d v = {3, 0, 4}, out;
    // Returns the length before scaling. The allowed 5e-3 is the table's relative error of 1e-3
    // times the length 5.
    EXPECT_NEAR(GxV3dUnitize(&out, &v), 5.0f, 5e-3f);
    ExpectNear(out, {0.6f, 0, 0.8f}, 1e-3f);
    GxV3d zero = {0, 0, 0};
    TakeError();
    // A zero vector has no direction: the result is zero rather than a division by zero, the
    // returned length is 0 and an error is raised.
    EXPECT_EQ(GxV3dUnitize(&out, &zero), 0.0f);
    ExpectNear(out, zero, 0);
    EXPECT_EQ(TakeError().errorCode, gxERRZEROVECTOR);
    GxV2d p = {3, 4};
    EXPECT_NEAR(GxPlanarMagnitude(&p), 5.0f, 5e-3f);
}

TEST_F(Maths, ProductsOnATableOfCases) {
    GxV3d yAxis = {0, 1, 0};
    GxMatrix rot = Identity();
    GxMatrixTurn(&rot, &yAxis, 90, gxCOMBINEREPLACE);
    GxMatrix move = Identity();
    GxV3d t = {1, 2, 3};
    GxMatrixApplyTranslation(&move, &t, gxCOMBINEREPLACE);
    GxMatrix scale = Identity();
    GxV3d s = {2, 3, 4};
    GxMatrixApplyScale(&scale, &s, gxCOMBINEREPLACE);
    struct Case {
        const char* what;
        GxMatrix a, b;
        // In the first row, 90 degrees about y takes (1, 0, 0) to (0, 0, -1), and the move gives
        // (1, 2, 2). In the second the move comes first: (0, 0, 0) becomes (1, 2, 3), which turns
        // into (3, 2, -1). A product with swapped operands fails both.
        GxV3d point;     // mapped by a x b
        GxV3d expected;  // = point mapped by a, then by b
    } cases[] = {
        {"rotate then move", rot, move, {1, 0, 0}, {1, 2, 2}},
        {"move then rotate", move, rot, {0, 0, 0}, {3, 2, -1}},
        {"scale then move", scale, move, {1, 1, 1}, {3, 5, 7}},
        {"identity left", Identity(), scale, {1, 1, 1}, {2, 3, 4}},
        {"identity right", move, Identity(), {0, 0, 0}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GxMatrix ab;
        GxMatrixProduct(&ab, &c.a, &c.b);
        GxV3d out;
        GxV3dMapPoint(&out, &c.point, &ab);
        ExpectNear(out, c.expected, 1e-3f);
        GxV3d viaA, viaB;
        GxV3dMapPoint(&viaA, &c.point, &c.a);
        GxV3dMapPoint(&viaB, &viaA, &c.b);
        // Tighter than the check against hand-worked numbers, because both paths use the same
        // rotation matrix and any error in its entries cancels out.
        ExpectNear(out, viaB, 1e-4f);
    }
    // An identity factor is a copy, flags and all.
    GxMatrix out;
    GxMatrix id = Identity();
    GxMatrixProduct(&out, &id, &scale);
    EXPECT_EQ(0, std::memcmp(&out, &scale, sizeof(GxMatrix)));
    GxMatrixProduct(&out, &rot, &move);
    // A product keeps a property only when both factors have it, so the flags are combined with a
    // bitwise and.
    EXPECT_EQ(out.flags, rot.flags & move.flags);
    // Aliasing the output with an operand is allowed.
    GxMatrix alias = rot;
    // The output is also the first operand, so a routine that wrote rows straight into it would
    // read its own results; out holds the same product computed without overlap.
    GxMatrixProduct(&alias, &alias, &move);
    ExpectMatrixNear(alias, out, 1e-6f);
}

TEST_F(Maths, ClassificationAndIdentityFlag) {
    GxMatrix* m = GxMatrixNew();
    ASSERT_NE(m, nullptr);
    // 0x20000 marks the identity. Of the low two bits, 1 means rows of unit length and 2 means
    // rows at right angles, so 3 is orthonormal; the table below separates them.
    EXPECT_EQ(m->flags, 0x20003u);
    GxMatrixClassify(m, nullptr);
    EXPECT_EQ(m->flags, 0x20003u);
    m->pos.x = 1;
    GxMatrixClassify(m, nullptr);
    // A changed position ends the identity but leaves the three axis rows orthonormal, so 3
    // remains.
    EXPECT_EQ(m->flags, 3u);
    struct Case {
        const char* what;
        GxMatrix m;
        // Scaled rows are still at right angles but not of unit length, giving 2. The sheared up
        // row has length 1 but a dot product of 0.7071 with right, giving 1. Zero rows count as
        // perpendicular, so they also give 2.
        uint32_t flags;
    } cases[] = {
        {"identity within tolerance", Rows({1.001f, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}), 0x20003},
        {"scaled rows", Rows({2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}), 2},
        {"sheared", Rows({1, 0, 0}, {0.7071f, 0.7071f, 0}, {0, 0, 1}, {0, 0, 0}), 1},
        {"rotation", Rows({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0}), 3},
        {"zero", Rows({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}), 2},
    };
    for (Case& c : cases) {
        c.m.flags = 0x100;  // bits outside the classification stay
        GxMatrixClassify(&c.m, nullptr);
        EXPECT_EQ(c.m.flags, c.flags | 0x100) << c.what;
    }
    GxMatrixMarkChanged(m);
    EXPECT_EQ(m->flags, 0u);
    GxMatrixDispose(m);
    // Both names of the edit mark clear the identity and orthonormal flags
    // and no other bit, and hand the matrix back.
    for (GxMatrix* (*mark)(GxMatrix*) : {GxMatrixMarkChanged, GxMatrixNoteChanged}) {
        GxMatrix edited = Identity();
        edited.flags = 0x20003u | 0x100u;
        EXPECT_EQ(mark(&edited), &edited);
        EXPECT_EQ(edited.flags, 0x100u);
    }
}

TEST_F(Maths, InversesOnATableOfCases) {
    GxV3d axis = {1, 1, 0};
    GxMatrix rot = Identity();
    GxMatrixTurn(&rot, &axis, 40, gxCOMBINEREPLACE);
    GxV3d t = {4, -2, 1};
    GxMatrixApplyTranslation(&rot, &t, gxCOMBINEOUTER);
    // The determinant is 2 x 3 + 1 x 1 = 7, so this matrix can be inverted, yet it is neither
    // orthogonal nor of unit scale and needs the full inverse.
    GxMatrix general = Rows({2, 1, 0}, {0, 3, 1}, {1, 0, 1}, {5, 6, 7});
    GxMatrix scaled = Rows({0.5f, 0, 0}, {0, 4, 0}, {0, 0, 2}, {1, 1, 1});
    struct Case {
        const char* what;
        GxMatrix m;
        uint32_t flags;
    } cases[] = {{"orthonormal", rot, 3}, {"general", general, 0}, {"scaled", scaled, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GxMatrix inv;
        ASSERT_EQ(GxMatrixInverse(&inv, &c.m), &inv);
        EXPECT_EQ(inv.flags, c.flags);
        GxMatrix prod;
        // Calls the generic multiply directly, so the check depends neither on an installed
        // routine nor on the shortcut for identity factors.
        GxMatrixGenericMultiply(&prod, &c.m, &inv);
        ExpectMatrixNear(prod, Identity(), 1e-4f);
        // The inverse maps the matrix's position back to the origin.
        GxV3d back;
        GxV3dMapPoint(&back, &c.m.pos, &inv);
        ExpectNear(back, {0, 0, 0}, 1e-4f);
    }
    GxMatrix id = Identity(), inv;
    GxMatrixInverse(&inv, &id);
    // The inverse of an identity is the identity itself, compared byte for byte so the flags are
    // covered as well.
    EXPECT_EQ(0, std::memcmp(&inv, &id, sizeof(GxMatrix)));
}

TEST_F(Maths, SingularInverseIsReported) {
    GxMatrix flat = Rows({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 2, 3});
    GxMatrix out;
    TakeError();
    // Null signals failure, but out has been written by then, so a caller must not expect its old
    // contents to survive.
    EXPECT_EQ(GxMatrixInverse(&out, &flat), nullptr);
    EXPECT_EQ(TakeError().errorCode, gxERRSINGULARMATRIX);
    // The undivided cofactors are still what lands in out.
    EXPECT_EQ(out.at.z, 1.0f);
    EXPECT_EQ(out.right.x, 0.0f);
}

TEST_F(Maths, OrthoNormalizeRebuildsTheBadRow) {
    struct Case {
        const char* what;
        GxMatrix m;
        // The row after the bad one keeps its direction, wrapping round: bad right keeps up, bad
        // up keeps at, bad at keeps right. The skewed up row follows the same rule.
        int keptRow;  // 0 right, 1 up, 2 at: the row that keeps its direction
    } cases[] = {
        {"zero right", Rows({0, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 2, 3}), 1},
        {"zero up", Rows({5, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}), 2},
        {"zero at", Rows({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}), 0},
        {"skewed up", Rows({1, 0, 0}, {0.3f, 1, 0}, {0, 0, 1}, {0, 0, 0}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GxMatrix out = c.m;
        // Starts with a stale identity bit and an unrelated 0x40. The expected 0x43 shows the
        // first dropped, the second kept and the orthonormal bits added, even for "zero at", whose
        // result is numerically the identity.
        out.flags = 0x20000 | 0x40;
        GxMatrixOrthoNormalize(&out, &c.m);
        EXPECT_EQ(out.flags, 0x43u);
        EXPECT_LT(GxMatrixSkewMeasure(&out), 1e-5f);
        EXPECT_LT(GxMatrixScaleMeasure(&out), 1e-5f);
        // Perpendicular unit rows could still form a mirror image with determinant -1; +1 confirms
        // the rebuilt row points the right way.
        EXPECT_NEAR(GxMatrixDet3(&out), 1.0f, 1e-3f);
        ExpectNear(out.pos, c.m.pos, 0);
        const GxV3d* inRows[3] = {&c.m.right, &c.m.up, &c.m.at};
        const GxV3d* outRows[3] = {&out.right, &out.up, &out.at};
        GxV3d kept;
        GxV3dUnitize(&kept, inRows[c.keptRow]);
        ExpectNear(*outRows[c.keptRow], kept, 1e-3f);
    }
    // In place.
    GxMatrix m = Rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0});
    GxMatrixOrthoNormalize(&m, &m);
    ExpectMatrixNear(m, Identity(), 1e-3f);
}

TEST_F(Maths, CombineOperations) {
    GxV3d t = {1, 0, 0}, s = {2, 2, 2}, z = {0, 0, 1};
    GxMatrix m = Identity();
    GxMatrixApplyTranslation(&m, &t, gxCOMBINEREPLACE);
    EXPECT_EQ(m.flags, 3u);
    // Inner: the scale applies before the translation; outer: after.
    GxMatrix inner = m, outer = m;
    // Inner scales first: 1 x 2 + 1 = 3. Outer moves first: (1 + 1) x 2 = 4. Swapping the two
    // modes would swap these results.
    GxMatrixApplyScale(&inner, &s, gxCOMBINEINNER);
    GxMatrixApplyScale(&outer, &s, gxCOMBINEOUTER);
    GxV3d p = {1, 0, 0}, a, b;
    GxV3dMapPoint(&a, &p, &inner);
    GxV3dMapPoint(&b, &p, &outer);
    ExpectNear(a, {3, 0, 0}, 1e-6f);
    ExpectNear(b, {4, 0, 0}, 1e-6f);
    EXPECT_EQ(inner.flags & 0x20003u, 0u);
    GxMatrix turned = m;
    // Moving first gives (2, 0, 0), which turns to (0, 2, 0). With the inner mode below, (1, 0, 0)
    // turns to (0, 1, 0) and then moves to (1, 1, 0).
    GxMatrixTurn(&turned, &z, 90, gxCOMBINEOUTER);
    GxV3dMapPoint(&a, &p, &turned);
    ExpectNear(a, {0, 2, 0}, 1e-3f);
    GxMatrix pre = m;
    GxMatrixTurn(&pre, &z, 90, gxCOMBINEINNER);
    GxV3dMapPoint(&a, &p, &pre);
    ExpectNear(a, {1, 1, 0}, 1e-3f);
    // Every op other than 0, 1 and 2 is refused and changes nothing.
    for (int32_t op : {-1, 3, 99}) {
        GxMatrix before = turned;
        TakeError();
        EXPECT_EQ(GxMatrixTurn(&turned, &z, 10, op), nullptr);
        EXPECT_EQ(GxMatrixApplyScale(&turned, &s, op), nullptr);
        EXPECT_EQ(GxMatrixApplyTranslation(&turned, &t, op), nullptr);
        EXPECT_EQ(GxMatrixCombine(&turned, &m, op), nullptr);
        EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRINVALIDCOMBINE);
        // Compares the whole matrix, flags included, after all four refused calls, so none of them
        // may touch it before checking the op.
        EXPECT_EQ(0, std::memcmp(&before, &turned, sizeof(GxMatrix)));
    }
}

// The x87 routines and any installed routine must agree with the portable ones.
TEST_F(Maths, X87RoutinesMatchThePortableOnes) {
    // A fixed seed gives the same matrices and points on every run, so a failing trial can be
    // repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-10, 10);
    auto rv = [&] { return GxV3d{d(rng), d(rng), d(rng)}; };
    for (int trial = 0; trial < 50; ++trial) {
        GxMatrix a = Rows(rv(), rv(), rv(), rv()), b = Rows(rv(), rv(), rv(), rv());
        // Every bit except identity is set. Read as a float this pattern is a NaN, which would
        // spoil any result it entered and fail the comparisons; identity stays clear so that a is
        // not treated as one.
        a.flags = 0xffffffffu & ~0x20000u;  // flags are never arithmetic
        GxMatrix g, x, alt;
        GxMatrixGenericMultiply(&g, &a, &b);
        GxX87MatrixProduct(&x, &a, &b);
        GxX87MatrixProductAlt(&alt, &a, &b);
        ExpectMatrixNear(g, x, 1e-3f);
        ExpectMatrixNear(g, alt, 1e-3f);
        GxV3d in[5], gp[5], xp[5], gv[5], xv[5];
        for (GxV3d& v : in) v = rv();
        GxV3dGenericMapPoints(gp, in, 5, &a);
        GxX87MapPoints(xp, in, 5, &a);
        GxV3dGenericMapVectors(gv, in, 5, &a);
        GxX87MapVectors(xv, in, 5, &a);
        for (int i = 0; i < 5; ++i) {
            ExpectNear(gp[i], xp[i], 1e-3f);
            ExpectNear(gv[i], xv[i], 1e-3f);
            GxV3d one;
            // The single-item routines return their output pointer, so the result can be read
            // through it and compared with the batch result.
            ExpectNear(*GxX87MapPoint(&one, &in[i], &a), gp[i], 1e-3f);
            ExpectNear(*GxX87MapVector(&one, &in[i], &a), gv[i], 1e-3f);
        }
    }
}

TEST_F(Maths, InstalledRoutinesAreCalledAndNullRestoresGeneric) {
    GxV3dInstallTransformRoutines(GxX87MapPoint, GxX87MapPoints, GxX87MapVector, GxX87MapVectors);
    GxMatrixInstallMultiplyRoutine(GxX87MatrixProduct);
    EXPECT_EQ(GxV3dInstalledMapPoints(), GxX87MapPoints);
    EXPECT_EQ(GxMatrixInstalledMultiply(), GxX87MatrixProduct);
    GxV3d in = {1, 2, 3}, out = {9, 9, 9};
    GxMatrix m = Identity();
    // Clears the flags so that the call can't be answered by treating m as an identity.
    m.flags = 0;
    // n = 0 writes nothing.
    GxV3dMapPoints(&out, &in, 0, &m);
    ExpectNear(out, {9, 9, 9}, 0);
    // Installed routines stay in use until replaced, so they are reset here for later tests; the
    // null arguments select the generic versions.
    GxV3dInstallTransformRoutines(nullptr, nullptr, nullptr, nullptr);
    GxMatrixInstallMultiplyRoutine(nullptr);
    EXPECT_EQ(GxV3dInstalledMapPoint(), GxV3dGenericMapPoint);
    EXPECT_EQ(GxMatrixInstalledMultiply(), GxMatrixGenericMultiply);
}

TEST_F(Maths, X87ControlWordBracket) {
    // The control word affects all x87 arithmetic on this thread, so the value found here is put
    // back at the end.
    const uint16_t original = PlatformX87GetControlWord();
    PlatformX87SetControlWord(0x037f);  // extended precision, all masked
    GxX87SinglePrecisionSave();
    EXPECT_EQ(PlatformX87GetControlWord() & 0x0300, 0);  // 24-bit precision
    EXPECT_EQ(PlatformX87GetControlWord() & 0x003f, 0x3f);
    // Single precision really narrows x87 arithmetic.
    volatile long double one = 1.0L, three = 3.0L;
    volatile long double third = one / three;
    EXPECT_EQ(static_cast<double>(third), static_cast<double>(1.0f / 3.0f));
    GxX87ControlRestore();
    EXPECT_EQ(PlatformX87GetControlWord(), 0x037f);
    PlatformX87SetControlWord(0x027f);  // double precision
    GxX87SinglePrecision();
    // Only the precision bits change: 0x027f without 0x0300 is 0x007f, and the exception masks
    // stay set.
    EXPECT_EQ(PlatformX87GetControlWord(), 0x007f);
    // It saved nothing: restore still brings back the word saved before.
    GxX87ControlRestore();
    // The word comes back as 0x037f, saved by GxX87SinglePrecisionSave, and not 0x027f, which was
    // in force just before the second narrowing. The earlier restore did not use up the saved
    // value.
    EXPECT_EQ(PlatformX87GetControlWord(), 0x037f);
    PlatformX87SetControlWord(original);
}

}  // namespace
