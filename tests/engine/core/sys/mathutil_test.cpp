// Three-float vector operations.
#include <gtest/gtest.h>

#include "core/sys/mathutil.h"

// Checks the float[3] helpers against small vectors with hand-worked results. The arithmetic tests
// work in place on one array, so each expectation builds on the calls before it and their order
// matters. The rotation tests fix the sign of a turn and the order in which three angles combine.
TEST(VecOps, ArithmeticChangesAndReturnsTheFirstArgument) {
    float a[3] = {1.0f, 2.0f, 3.0f};
    const float b[3] = {0.5f, -1.0f, 2.0f};
    EXPECT_EQ(VecAdd(a, b), a);
    EXPECT_FLOAT_EQ(a[0], 1.5f);
    EXPECT_FLOAT_EQ(a[1], 1.0f);
    EXPECT_FLOAT_EQ(a[2], 5.0f);
    EXPECT_EQ(VecSub(a, b), a);
    EXPECT_FLOAT_EQ(a[2], 3.0f);
    EXPECT_EQ(VecScale(a, -2.0f), a);
    EXPECT_FLOAT_EQ(a[0], -2.0f);
    EXPECT_FLOAT_EQ(a[1], -4.0f);
    EXPECT_FLOAT_EQ(a[2], -6.0f);
    // By now a is (-2, -4, -6), so the dot product with b is -9.
    EXPECT_FLOAT_EQ(VecDot(a, b), -1.0f + 4.0f - 12.0f);
}

TEST(VecOps, NormReturnsTheLengthAndLeavesAZeroVectorAlone) {
    float v[3] = {3.0f, 0.0f, 4.0f};
    EXPECT_FLOAT_EQ(VecNorm(v), 5.0f);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    EXPECT_FLOAT_EQ(v[2], 0.8f);
    // Dividing by a zero length would give NaN, so the exact comparisons demand untouched zeros.
    float zero[3] = {0.0f, 0.0f, 0.0f};
    EXPECT_EQ(VecNorm(zero), 0.0f);
    EXPECT_EQ(zero[0], 0.0f);
    EXPECT_EQ(zero[1], 0.0f);
    EXPECT_EQ(zero[2], 0.0f);
}

namespace {
void ExpectVec(const float* v, float x, float y, float z) {
    EXPECT_NEAR(v[0], x, 1e-5f);
    EXPECT_NEAR(v[1], y, 1e-5f);
    EXPECT_NEAR(v[2], z, 1e-5f);
}
}  // namespace

TEST(Rotation, VectorsTurnByMinusTheAngle) {
    const float pi = 3.14159265f;
    const float x[3] = {1.0f, 0.0f, 0.0f};
    float out[3];
    EXPECT_EQ(VecRotateY(x, pi / 2, out), out);
    ExpectVec(out, 0.0f, 0.0f, 1.0f);
    VecRotateY(x, -pi / 2, out);
    ExpectVec(out, 0.0f, 0.0f, -1.0f);
    // The axis need not be unit length.
    const float z[3] = {0.0f, 0.0f, 3.0f};
    const float y[3] = {0.0f, 2.0f, 0.0f};
    // A right-handed quarter turn about z would take y to -x; here it goes to +x and keeps its
    // length of 2.
    VecRotateAxis(y, z, pi / 2, out);
    ExpectVec(out, 2.0f, 0.0f, 0.0f);
    VecRotateAxis(x, z, 0.0f, out);
    ExpectVec(out, 1.0f, 0.0f, 0.0f);
}

// Angles are in degrees. For {90, 90, 0} the first turn gives rows (0,0,1), (0,1,0), (-1,0,0); the
// second, about the new first row, takes the others to (1,0,0) and (0,1,0).
TEST(Rotation, MatrixFromAnglesTurnsAboutUpThenOwnRightThenOwnAt) {
    struct Case {
        float angles[3];
        float rows[9];
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {{90, 0, 0}, {0, 0, 1, 0, 1, 0, -1, 0, 0}},
        {{90, 90, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
        {{0, 0, 90}, {0, 1, 0, -1, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        float rows[9];
        Mat3FromAngles(c.angles, rows);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(rows[i], c.rows[i], 1e-5f)
                << "angles " << c.angles[0] << " " << c.angles[1] << " " << c.angles[2] << ", element " << i;
    }
}
