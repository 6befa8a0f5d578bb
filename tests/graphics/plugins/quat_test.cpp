// Quaternion toolkit against GLM: matrix conversion, axis-angle composition and read-back.
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include "gp_plugin_support.h"
#include "graphics/gtquat.h"

using namespace gp_test;

namespace {

// Builds each expected result with GLM, runs the toolkit on the same rotation and compares
// components within a tolerance that fits the arithmetic used. GLM takes angles in radians and the
// toolkit in degrees, so the cases hold degrees and convert only for GLM. Rejected calls are
// checked by their return value and then by the error code taken from the engine.
class Quaternions : public PluginEngine {};

// A quaternion and its negation are the same rotation, so the largest component error is measured
// against both b and -b and the smaller wins. For (0,0,0,1) against (0,0,0,-1), d1 is 2, d2 is 0
// and the result is 0.
float QuatDiffUpToSign(const GtQuaternion& a, const glm::quat& b) {
    float d1 = 0, d2 = 0;
    float av[4] = {a.x, a.y, a.z, a.w}, bv[4] = {b.x, b.y, b.z, b.w};
    for (int i = 0; i < 4; ++i) {
        d1 = std::max(d1, std::fabs(av[i] - bv[i]));
        d2 = std::max(d2, std::fabs(av[i] + bv[i]));
    }
    return std::min(d1, d2);
}

GxMatrix FromGlmRotation(const glm::mat4& g) {
    GxMatrix m;
    GxMatrixSetIdentity(&m);
    // GLM indexes columns first, so g[0], g[1] and g[2] are the images of the x, y and z axes,
    // which are right, up and at here.
    m.right = {g[0][0], g[0][1], g[0][2]};
    m.up = {g[1][0], g[1][1], g[1][2]};
    m.at = {g[2][0], g[2][1], g[2][2]};
    m.flags = 3;
    return m;
}

// The trace of a rotation matrix is 1 + 2 cos(angle): about 2.73 at 30 degrees, 0 at 120 and -1 at
// 180. When it is negative, the largest diagonal entry belongs to the largest axis component.
TEST_F(Quaternions, MatrixToQuaternionTakesEveryBranch) {
    struct Case {
        float degrees;
        glm::vec3 axis;
    } cases[] = {
        {30, {0, 0, 1}},   // positive trace
        {179, {1, 0, 0}},  // x largest
        {179, {0, 1, 0}},  // y largest
        {179, {0, 0, 1}},  // z largest
        {180, {1, 1, 0}},  // equal r.x and u.y: y or z branch
        {120, {1, 1, 1}},  // trace 0
        {200, {0.3f, -0.5f, 0.8f}},
    };
    for (const Case& c : cases) {
        glm::quat ref = glm::angleAxis(glm::radians(c.degrees), glm::normalize(c.axis));
        GxMatrix m = FromGlmRotation(glm::mat4_cast(ref));
        GtQuaternion q;
        ASSERT_TRUE(GtQuatSetFromMatrix(&q, &m));
        // The table square root carries about 11 good bits.
        EXPECT_LT(QuatDiffUpToSign(q, ref), 2e-3f) << c.degrees;
    }
    GtQuaternion q;
    EXPECT_FALSE(GtQuatSetFromMatrix(&q, nullptr));
    EXPECT_EQ(gx_test::TakeError().errorCode, static_cast<int32_t>(gxERRNOERROR));
}

TEST_F(Quaternions, AxisAngleCombinesAsHamiltonProducts) {
    glm::quat start = glm::angleAxis(glm::radians(40.0f), glm::normalize(glm::vec3(1, 2, 3)));
    GxV3d axis = {0, 5, 0};  // any length
    glm::quat r = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    struct Case {
        int32_t combine;
        glm::quat expected;
    } cases[] = {{gtQUATREPLACE, r}, {gtQUATPRE, start * r}, {gtQUATPOST, r * start}};
    // The call changes q in place, so each case starts again from start. In start * r the rotation
    // r acts first, in r * start it acts last. Signs are compared directly here.
    for (const Case& c : cases) {
        GtQuaternion q = FromGlm(start);
        ASSERT_EQ(GtQuatApplyAxisAngle(&q, &axis, 90.0f, c.combine), &q);
        EXPECT_NEAR(q.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(q.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(q.z, c.expected.z, 1e-6f);
        EXPECT_NEAR(q.w, c.expected.w, 1e-6f);
    }
    // A rejected combine value must leave the quaternion as it was.
    GtQuaternion q = {1, 2, 3, 4};
    EXPECT_EQ(GtQuatApplyAxisAngle(&q, &axis, 10.0f, 3), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(gx_test::TakeError().errorCode), gxERRINVALIDCOMBINE);
    EXPECT_EQ(q.x, 1.0f);
    EXPECT_EQ(q.w, 4.0f);
    EXPECT_EQ(GtQuatApplyAxisAngle(nullptr, &axis, 10.0f, 0), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(gx_test::TakeError().errorCode), gxERRNULLARG);
}

// A unit quaternion holds axis * sin(angle / 2) and cos(angle / 2), so 0.5 in the second case
// reads back as 1 radian. In the third, (0.5, 0, 0, -0.866) is negated to (-0.5, 0, 0, 0.866),
// which gives 60 degrees.
TEST_F(Quaternions, AxisAngleReadBack) {
    struct Case {
        GtQuaternion q;
        GxV3d axis;
        float degrees;
    } cases[] = {
        {{0, 0, 0, 1}, {0, 0, 0}, 0},                                    // identity
        {{0, std::sin(0.5f), 0, std::cos(0.5f)}, {0, 1, 0}, 57.29578f},  // 1 rad about y
        // w < 0: the rotation by 300 degrees about x reads as 60 degrees about -x.
        {{std::sin(2.6179939f), 0, 0, std::cos(2.6179939f)}, {-1, 0, 0}, 60},
    };
    for (const Case& c : cases) {
        GxV3d axis;
        float degrees;
        ASSERT_EQ(GtQuatGetAxisAngle(&c.q, &axis, &degrees), &c.q);
        // The table square root carries about 11 good bits.
        EXPECT_NEAR(degrees, c.degrees, 0.05f);
        EXPECT_NEAR(axis.x, c.axis.x, 2e-3f);
        EXPECT_NEAR(axis.y, c.axis.y, 2e-3f);
        EXPECT_NEAR(axis.z, c.axis.z, 2e-3f);
    }
    GxV3d axis;
    EXPECT_EQ(GtQuatGetAxisAngle(&cases[0].q, &axis, nullptr), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(gx_test::TakeError().errorCode), gxERRNULLARG);
}

}  // namespace
