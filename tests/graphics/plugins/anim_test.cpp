// Keyframe animation toolkit and quaternion keyframes: interpolation against
// GLM, playing through an animation, callbacks, blending, the chunk and bad input.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include "gp_plugin_support.h"

using namespace gp_test;

namespace {

class Animation : public PluginEngine {};

glm::quat Q(float degrees, glm::vec3 axis) { return glm::angleAxis(glm::radians(degrees), glm::normalize(axis)); }

float QDiff(const GtQuaternion& a, const glm::quat& b) {
    return std::max(std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y)),
                    std::max(std::fabs(a.z - b.z), std::fabs(a.w - b.w)));
}
float VDiff(const GxV3d& a, const glm::vec3& b) {
    return std::max(std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y)), std::fabs(a.z - b.z));
}

GpHAnimQuatKeyFrame K(float time, glm::quat q, glm::vec3 t) {
    GpHAnimQuatKeyFrame k = {};
    k.time = time;
    k.q = FromGlm(q);
    k.t = {t.x, t.y, t.z};
    return k;
}

// Interpolation and blending of key pairs, including opposite quaternions,
// nearly equal rotations and equal key times; the keys stay untouched.
TEST_F(Animation, InterpolationAndBlendMatchTheReference) {
    struct Case {
        const char* name;
        GpHAnimQuatKeyFrame a, b;
        float time;
    } cases[] = {
        {"quarter turn", K(0, Q(0, {0, 1, 0}), {0, 0, 0}), K(1, Q(90, {0, 1, 0}), {2, 4, 6}), 0.25f},
        {"general", K(0.5f, Q(30, {1, 2, 3}), {1, 0, 0}), K(2, Q(170, {-1, 0.5f, 2}), {0, 1, 0}), 1.1f},
        {"opposite hemisphere", K(0, Q(10, {0, 0, 1}), {}), K(1, -Q(120, {0, 0, 1}), {}), 0.6f},
        {"exactly opposite", K(0, Q(50, {1, 1, 0}), {}), K(1, -Q(50, {1, 1, 0}), {}), 0.5f},
        {"nearly equal (linear)", K(0, Q(20, {1, 0, 0}), {}), K(1, Q(21, {1, 0, 0}), {}), 0.3f},
        {"at the start key", K(2, Q(33, {0, 1, 1}), {5, 5, 5}), K(3, Q(99, {1, 0, 1}), {}), 2.0f},
        {"equal key times", K(1, Q(10, {0, 1, 0}), {1, 1, 1}), K(1, Q(80, {0, 1, 0}), {3, 3, 3}), 1.0f},
    };
    for (const Case& c : cases) {
        GpHAnimQuatKeyFrame a = c.a, b = c.b;
        GpHAnimInterpFrame out = {};
        GpHAnimKeyFrameInterpolate(&out, &a, &b, c.time, nullptr);
        EXPECT_EQ(std::memcmp(&a, &c.a, sizeof(a)), 0) << c.name << ": start key written";
        EXPECT_EQ(std::memcmp(&b, &c.b, sizeof(b)), 0) << c.name << ": end key written";
        float span = c.b.time - c.a.time;
        float u = span != 0 ? (c.time - c.a.time) / span : 1.0f;
        glm::quat rq = ReferenceMix(ToGlm(c.a.q), ToGlm(c.b.q), u);
        glm::vec3 rt = ToGlm(c.a.t) + (ToGlm(c.b.t) - ToGlm(c.a.t)) * u;
        EXPECT_LT(QDiff(out.q, rq), 1e-5f) << c.name;
        EXPECT_LT(VDiff(out.t, rt), 1e-5f) << c.name;
        // Blending two interpolated keyframes follows the same rule with alpha.
        GpHAnimInterpFrame in1 = {}, in2 = {}, blended = {};
        in1.q = c.a.q;
        in1.t = c.a.t;
        in2.q = c.b.q;
        in2.t = c.b.t;
        GpHAnimInterpFrame keep2 = in2;
        GpHAnimKeyFrameBlend(&blended, &in1, &in2, 0.7f);
        EXPECT_EQ(std::memcmp(&in2, &keep2, sizeof(in2)), 0) << c.name << ": blend input written";
        EXPECT_LT(QDiff(blended.q, ReferenceMix(ToGlm(c.a.q), ToGlm(c.b.q), 0.7f)), 1e-5f) << c.name;
    }
    // The apply rule is GLM's quaternion-to-matrix conversion (unnormalised) plus the translation.
    GpHAnimInterpFrame f = {};
    f.q = FromGlm(Q(77, {1, -2, 0.5f}) * 1.1f);
    f.t = {1, 2, 3};
    GxMatrix m;
    GpHAnimKeyFrameApply(&m, &f);
    glm::mat4 g = glm::mat4_cast(ToGlm(f.q));
    g[3] = glm::vec4(1, 2, 3, 1);
    EXPECT_LT(MatrixDiff(m, g), 1e-5f);
}

TEST_F(Animation, AddAndRelativeKeys) {
    glm::quat a = Q(30, {1, 0, 0}), b = Q(60, {0, 1, 1});
    GpHAnimInterpFrame in1 = {}, in2 = {}, out = {};
    in1.q = FromGlm(a);
    in1.t = {1, 2, 3};
    in2.q = FromGlm(b);
    in2.t = {10, 20, 30};
    GpHAnimKeyFrameAdd(&out, &in1, &in2);
    EXPECT_LT(QDiff(out.q, a * b), 1e-6f);
    EXPECT_LT(VDiff(out.t, {11, 22, 33}), 1e-6f);
    GpHAnimQuatKeyFrame k = K(0, a * b, {5, 5, 5}), s = K(0, a * 2.0f, {1, 1, 1});
    GpHAnimKeyFrameMulRecip(&k, &s);
    EXPECT_LT(QDiff(k.q, b * 0.5f), 1e-5f);  // (2a)^-1 = conj(a) / 2, so (2a)^-1 (x) ab = b / 2
    EXPECT_LT(VDiff(k.t, {4, 4, 4}), 1e-6f);
}

// Three nodes with keys at different times, played forwards and backwards,
// against the reference evaluated from the key lists alone.
TEST_F(Animation, PlayingMatchesTheKeyLists) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> ang(-180, 180), ax(-1, 1);
    auto rq = [&] { return Q(ang(rng), {ax(rng), ax(rng), ax(rng) + 2.5f}); };
    std::vector<std::vector<Key>> nodes = {
        {{0, rq(), {0, 0, 0}}, {0.3f, rq(), {1, 0, 0}}, {0.7f, rq(), {1, 1, 0}}, {1.0f, rq(), {0, 0, 0}}},
        {{0, rq(), {0, 0, 0}}, {0.5f, rq(), {0, 2, 0}}, {0.5f, rq(), {0, 3, 0}}, {1.0f, rq(), {0, 0, 0}}},
        {{0, rq(), {0, 0, 1}}, {1.0f, rq(), {0, 0, 2}}},
    };
    GtAnimAnimation* anim = MakeAnimation(nodes, 1.0f);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(GtAnimAnimationGetNumNodes(anim), 3);
    std::vector<uint8_t> keysBefore(
        static_cast<uint8_t*>(anim->pFrames),
        static_cast<uint8_t*>(anim->pFrames) + anim->numFrames * sizeof(GpHAnimQuatKeyFrame));
    GtAnimInterpolator* in = GtAnimInterpolatorCreate(3, sizeof(GpHAnimInterpFrame));
    ASSERT_TRUE(GtAnimInterpolatorSetCurrentAnim(in, anim));
    auto check = [&](float T) {
        for (int i = 0; i < 3; ++i) {
            glm::quat q;
            glm::vec3 t;
            ReferencePose(nodes[i], T, &q, &t);
            const void* node = GtAnimInterpolatorGetNode(in, i);
            EXPECT_LT(QDiff(*GpHAnimInterpFrameRotation(node), q), 1e-5f) << "node " << i << " at " << T;
            EXPECT_LT(VDiff(*GpHAnimInterpFrameTranslation(node), t), 1e-5f) << "node " << i << " at " << T;
        }
    };
    const float steps[] = {0.1f, 0.2f, 0.2f, 0.0f, 0.15f, 0.25f, 0.1f};  // ends exactly at 1.0: no wrap
    float T = 0;
    for (float s : steps) {
        ASSERT_TRUE(GtAnimInterpolatorAdvanceTime(in, s));
        T += s;
        EXPECT_NEAR(in->currentTime, T, 1e-6f);
        check(in->currentTime);
    }
    for (float target : {0.55f, 0.2f, 0.6f, 0.95f, 0.05f}) {
        ASSERT_TRUE(GtAnimInterpolatorSetCurrentTime(in, target));
        check(in->currentTime);
    }
    ASSERT_TRUE(GtAnimInterpolatorAdvanceTime(in, 2.5f));  // wraps twice
    EXPECT_NEAR(in->currentTime, 0.55f, 1e-5f);
    check(in->currentTime);
    EXPECT_EQ(std::memcmp(keysBefore.data(), anim->pFrames, keysBefore.size()), 0) << "playing wrote into the keys";
    GtAnimInterpolatorDestroy(in);
    GtAnimAnimationDelete(anim);
}

// Eleven nodes, interpolated four at a time by the scheme's whole-array
// routine (two full groups and a group of three): each node against the
// reference and bit for bit against the single-node callback on the same
// keys, with the awkward key pairs spread over different lanes.
TEST_F(Animation, ManyNodesPlayedTogetherMatchTheKeyLists) {
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> ang(-180, 180), ax(-1, 1), tm(0.05f, 0.95f);
    auto rq = [&] { return Q(ang(rng), {ax(rng), ax(rng), ax(rng) + 2.5f}); };
    auto rt = [&] { return glm::vec3(ax(rng), ax(rng), ax(rng)); };
    glm::quat half = Q(50, {1, 1, 0});
    std::vector<std::vector<Key>> nodes = {
        {{0, Q(10, {0, 0, 1}), rt()}, {0.4f, -Q(120, {0, 0, 1}), rt()}, {1, Q(40, {0, 0, 1}), rt()}},   // far side
        {{0, Q(20, {1, 0, 0}), rt()}, {0.5f, Q(20.5f, {1, 0, 0}), rt()}, {1, Q(21, {1, 0, 0}), rt()}},  // linear
        {{0, rq(), rt()}, {0.5f, rq(), rt()}, {0.5f, rq(), rt()}, {1, rq(), rt()}},  // two keys at one time
        {{0, half, rt()}, {1, -half, rt()}},                                         // exactly opposite
    };
    while (nodes.size() < 11) {
        std::vector<float> times = {0, 1};
        for (int k = std::uniform_int_distribution<int>(0, 3)(rng); k > 0; --k) times.push_back(tm(rng));
        std::sort(times.begin(), times.end());
        std::vector<Key> keys;
        for (float t : times) keys.push_back({t, rq(), rt()});
        nodes.push_back(keys);
    }
    std::swap(nodes[1], nodes[6]);  // the linear pair in the second group's third lane
    std::swap(nodes[3], nodes[9]);  // the opposite pair in the last, short group
    GtAnimAnimation* anim = MakeAnimation(nodes, 1.0f);
    ASSERT_NE(anim, nullptr);
    std::vector<uint8_t> keysBefore(
        static_cast<uint8_t*>(anim->pFrames),
        static_cast<uint8_t*>(anim->pFrames) + anim->numFrames * sizeof(GpHAnimQuatKeyFrame));
    GtAnimInterpolator* in = GtAnimInterpolatorCreate(11, sizeof(GpHAnimInterpFrame));
    ASSERT_TRUE(GtAnimInterpolatorSetCurrentAnim(in, anim));
    EXPECT_NE(in->keyFrameInterpolateNodesCB, nullptr);
    auto check = [&](const char* how) {
        float T = in->currentTime;
        for (int i = 0; i < 11; ++i) {
            glm::quat q;
            glm::vec3 t;
            ReferencePose(nodes[i], T, &q, &t);
            const auto* node = static_cast<const GpHAnimInterpFrame*>(GtAnimInterpolatorGetNode(in, i));
            EXPECT_LT(QDiff(node->q, q), 1e-5f) << how << ": node " << i << " at " << T;
            EXPECT_LT(VDiff(node->t, t), 1e-5f) << how << ": node " << i << " at " << T;
            GpHAnimInterpFrame one = {};
            GpHAnimKeyFrameInterpolate(&one, node->keyFrame1, node->keyFrame2, T, nullptr);
            EXPECT_EQ(std::memcmp(&one.q, &node->q, sizeof(one.q)), 0) << how << ": node " << i << " at " << T;
            EXPECT_EQ(std::memcmp(&one.t, &node->t, sizeof(one.t)), 0) << how << ": node " << i << " at " << T;
        }
    };
    check("set");
    for (float s : {0.1f, 0.3f, 0.1f, 0.05f, 0.2f, 0.17f}) {  // passes 0.4 and 0.5 exactly
        ASSERT_TRUE(GtAnimInterpolatorAdvanceTime(in, s));
        check("advanced");
    }
    ASSERT_TRUE(GtAnimInterpolatorSetCurrentTime(in, 0.45f));
    check("rewound");
    ASSERT_TRUE(GtAnimInterpolatorAdvanceTime(in, 0.3f));
    check("advanced after a rewind");
    ASSERT_TRUE(GtAnimInterpolatorAdvanceTime(in, 1.6f));
    check("wrapped");
    EXPECT_EQ(std::memcmp(keysBefore.data(), anim->pFrames, keysBefore.size()), 0) << "playing wrote into the keys";
    GtAnimInterpolatorDestroy(in);
    GtAnimAnimationDelete(anim);
}

struct Calls {
    int time = 0, loop = 0;
};
GtAnimInterpolator* OnTime(GtAnimInterpolator* in, void* d) {
    ++static_cast<Calls*>(d)->time;
    return in;
}
GtAnimInterpolator* OnLoop(GtAnimInterpolator* in, void* d) {
    ++static_cast<Calls*>(d)->loop;
    return in;
}

TEST_F(Animation, TimeAndLoopCallbacks) {
    std::vector<std::vector<Key>> nodes = {{{0, Q(0, {0, 1, 0}), {}}, {1, Q(90, {0, 1, 0}), {}}}};
    GtAnimAnimation* anim = MakeAnimation(nodes, 1.0f);
    GtAnimInterpolator* in = GtAnimInterpolatorCreate(1, sizeof(GpHAnimInterpFrame));
    ASSERT_TRUE(GtAnimInterpolatorSetCurrentAnim(in, anim));
    Calls calls;
    GtAnimInterpolatorSetTimeCallBack(in, OnTime, 0.5f, &calls);
    GtAnimInterpolatorSetLoopCallBack(in, OnLoop, &calls);
    struct Step {
        float from, to;  // advance (to > from) or rewind
        int time, loop;  // calls expected
    } steps[] = {
        {0.3f, 1.2f, 1, 1},   // passes 0.5 and wraps
        {0.9f, 1.2f, 0, 1},   // wraps without passing 0.5 again
        {0.7f, 0.2f, 1, 0},   // rewinding past 0.5
        {0.2f, 1.0f, 1, 0},   // exactly the duration: no wrap
        {0.1f, 7.3f, 1, 1},   // many durations at once: one loop call
        {0.2f, -0.1f, 0, 1},  // rewinding below 0 wraps to the end part
        {0.4f, 0.4f, 0, 0},   // nothing
    };
    for (const Step& s : steps) {
        GtAnimInterpolatorSetTimeCallBack(in, nullptr, 0, nullptr);
        GtAnimInterpolatorSetCurrentTime(in, s.from);
        GtAnimInterpolatorSetTimeCallBack(in, OnTime, 0.5f, &calls);
        calls = {};
        if (s.to >= s.from)
            GtAnimInterpolatorAdvanceTime(in, s.to - s.from);
        else
            GtAnimInterpolatorRewindTime(in, s.from - s.to);
        EXPECT_EQ(calls.time, s.time) << s.from << " -> " << s.to;
        EXPECT_EQ(calls.loop, s.loop) << s.from << " -> " << s.to;
    }
    EXPECT_NEAR(in->currentTime, 0.4f, 1e-6f);
    // Advancing by zero or a negative amount changes nothing.
    GpHAnimInterpFrame before = *static_cast<GpHAnimInterpFrame*>(GtAnimInterpolatorGetNode(in, 0));
    GtAnimInterpolatorAdvanceTime(in, 0.0f);
    GtAnimInterpolatorAdvanceTime(in, -0.3f);
    EXPECT_EQ(in->currentTime, 0.4f);
    EXPECT_EQ(std::memcmp(&before, GtAnimInterpolatorGetNode(in, 0), sizeof(before)), 0);
    // A callback returning null removes itself.
    GtAnimInterpolatorSetLoopCallBack(
        in,
        [](GtAnimInterpolator*, void* d) -> GtAnimInterpolator* {
            ++static_cast<Calls*>(d)->loop;
            return nullptr;
        },
        &calls);
    calls = {};
    GtAnimInterpolatorAdvanceTime(in, 1.0f);
    GtAnimInterpolatorAdvanceTime(in, 1.0f);
    EXPECT_EQ(calls.loop, 1);
    GtAnimInterpolatorDestroy(in);
    GtAnimAnimationDelete(anim);
}

TEST_F(Animation, SchemeTable) {
    GtAnimKeyFrameScheme s = *GpHAnimKeyFrameScheme();
    EXPECT_FALSE(GtAnimAddKeyFrameScheme(&s));  // type 1 is taken
    EXPECT_EQ(gx_test::TakeError().errorCode, gtANIMERRSCHEMETAKEN);
    for (int id = 100; id < 100 + gtANIMMAXSCHEMES - 1; ++id) {
        s.typeID = id;
        ASSERT_TRUE(GtAnimAddKeyFrameScheme(&s));
    }
    s.typeID = 999;
    EXPECT_FALSE(GtAnimAddKeyFrameScheme(&s));
    GxErrorInfo e = gx_test::TakeError();
    EXPECT_EQ(e.pluginID, gtANIMPLUGINID);
    EXPECT_EQ(e.errorCode, gtANIMERRSCHEMETABLE);
    EXPECT_EQ(GtAnimAnimationNew(55, 4, 0, 1.0f), nullptr);
    EXPECT_EQ(gx_test::TakeError().errorCode, gtANIMERRNOSCHEME);
}

// The interpolator refuses an animation that would loop forever or that is
// too small for it; a broken key order cannot hang the node search.
TEST_F(Animation, BadAnimationsAreRefusedOrBounded) {
    for (float d : {0.0f, -1.0f, NAN, INFINITY}) {
        EXPECT_EQ(GtAnimAnimationNew(gpHANIMKEYFRAMETYPEID, 2, 0, d), nullptr) << d;
        EXPECT_EQ(gx_test::TakeError().errorCode, gtANIMERRBADDURATION);
    }
    std::vector<std::vector<Key>> one = {{{0, Q(0, {1, 0, 0}), {}}, {1, Q(40, {1, 0, 0}), {}}}};
    GtAnimAnimation* small = MakeAnimation(one, 1.0f);
    GtAnimInterpolator* two = GtAnimInterpolatorCreate(2, sizeof(GpHAnimInterpFrame));
    EXPECT_FALSE(GtAnimInterpolatorSetCurrentAnim(two, small));
    GtAnimInterpolator* tiny = GtAnimInterpolatorCreate(1, sizeof(GtAnimInterpFrameHeader));
    EXPECT_FALSE(GtAnimInterpolatorSetCurrentAnim(tiny, small));
    // Two nodes; the fifth key names node 0's first key as predecessor, which
    // no node holds as its end key once playing started.
    std::vector<std::vector<Key>> nodes = {
        {{0, Q(0, {1, 0, 0}), {}}, {0.5f, Q(10, {1, 0, 0}), {}}, {1, Q(20, {1, 0, 0}), {}}},
        {{0, Q(0, {0, 1, 0}), {}}, {1, Q(10, {0, 1, 0}), {}}},
    };
    GtAnimAnimation* broken = MakeAnimation(nodes, 1.0f);
    auto* keys = static_cast<GpHAnimQuatKeyFrame*>(broken->pFrames);
    keys[4].prevFrame = &keys[0];
    ASSERT_TRUE(GtAnimInterpolatorSetCurrentAnim(two, broken));
    EXPECT_TRUE(GtAnimInterpolatorAdvanceTime(two, 0.75f));  // returns instead of searching forever
    EXPECT_EQ(two->nextFrame, GtAnimAnimationGetKeyFrame(broken, broken->numFrames));
    GtAnimInterpolatorDestroy(two);
    GtAnimInterpolatorDestroy(tiny);
    GtAnimAnimationDelete(small);
    GtAnimAnimationDelete(broken);
}

// Blending whole interpolators and a sub-interpolator into its parent's numbering.
TEST_F(Animation, BlendingInterpolators) {
    std::vector<std::vector<Key>> a, b;
    for (int i = 0; i < 4; ++i) {
        a.push_back({{0, Q(10.0f * i, {1, 0, 0}), {float(i), 0, 0}}, {1, Q(50, {0, 1, 0}), {0, 0, 0}}});
        b.push_back({{0, Q(-40.0f * i, {0, 0, 1}), {0, float(i), 0}}, {1, Q(5, {0, 1, 0}), {0, 0, 0}}});
    }
    GtAnimAnimation* animA = MakeAnimation(a, 1.0f);
    GtAnimAnimation* animB = MakeAnimation(b, 1.0f);
    GtAnimAnimation* animSub = MakeAnimation({b[1], b[2]}, 1.0f);
    int32_t size = sizeof(GpHAnimInterpFrame);
    GtAnimInterpolator* in1 = GtAnimInterpolatorCreate(4, size);
    GtAnimInterpolator* in2 = GtAnimInterpolatorCreate(4, size);
    GtAnimInterpolator* out = GtAnimInterpolatorCreate(4, size);
    GtAnimInterpolator* sub = GtAnimInterpolatorCreateChild(in1, 1, 2, -1);
    ASSERT_NE(sub, nullptr);
    GtAnimInterpolatorSetCurrentAnim(in1, animA);
    GtAnimInterpolatorSetCurrentAnim(in2, animB);
    GtAnimInterpolatorSetCurrentAnim(out, animA);
    GtAnimInterpolatorSetCurrentAnim(sub, animSub);
    GtAnimInterpolatorSetCurrentTime(in1, 0.25f);
    GtAnimInterpolatorSetCurrentTime(in2, 0.25f);
    GtAnimInterpolatorSetCurrentTime(sub, 0.25f);
    auto pose = [](const std::vector<Key>& keys) {
        glm::quat q;
        glm::vec3 t;
        ReferencePose(keys, 0.25f, &q, &t);
        return q;
    };
    ASSERT_TRUE(GtAnimInterpolatorBlend(out, in1, in2, 0.4f));
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(QDiff(*GpHAnimInterpFrameRotation(GtAnimInterpolatorGetNode(out, i)),
                        ReferenceMix(pose(a[i]), pose(b[i]), 0.4f)),
                  1e-5f);
    // in1 = the sub-interpolator over nodes 1..2: the rest comes from in2 (here the whole animation A).
    ASSERT_TRUE(GtAnimInterpolatorBlendChild(out, sub, in1, 0.5f));
    for (int i = 0; i < 4; ++i) {
        glm::quat expected = (i == 1 || i == 2) ? ReferenceMix(pose(b[i]), pose(a[i]), 0.5f) : pose(a[i]);
        EXPECT_LT(QDiff(*GpHAnimInterpFrameRotation(GtAnimInterpolatorGetNode(out, i)), expected), 1e-5f) << i;
    }
    // Copy takes the destination's node count.
    ASSERT_TRUE(GtAnimInterpolatorCopy(out, in2));
    EXPECT_EQ(std::memcmp(out->nodes, in2->nodes, 4 * sizeof(GpHAnimInterpFrame)), 0);
    for (GtAnimInterpolator* i : {in1, in2, out, sub}) GtAnimInterpolatorDestroy(i);
    for (GtAnimAnimation* an : {animA, animB, animSub}) GtAnimAnimationDelete(an);
}

std::vector<uint8_t> SaveAnim(const GtAnimAnimation* a) {
    return Written([&](GxStream* s) { EXPECT_TRUE(GtAnimAnimationStreamSave(a, s)); });
}

GtAnimAnimation* LoadAnim(std::vector<uint8_t>& bytes) {
    GtAnimAnimation* a = nullptr;
    ReadFrom(bytes, [&](GxStream* s) {
        if (GxStreamFindChunk(s, gxID_ANIMANIMATION, nullptr, nullptr)) a = GtAnimAnimationStreamRead(s);
    });
    return a;
}

TEST_F(Animation, ChunkWriteReadWriteIsIdentical) {
    std::vector<std::vector<Key>> nodes = {
        {{0, Q(5, {1, 0, 0}), {1, 2, 3}}, {0.4f, Q(50, {1, 1, 0}), {}}, {0.9f, Q(-5, {0, 0, 1}), {}}},
        {{0, Q(15, {0, 1, 0}), {}}, {0.9f, Q(80, {1, 0, 1}), {4, 5, 6}}},
    };
    GtAnimAnimation* a = MakeAnimation(nodes, 0.9f);
    a->flags = 0x1234;
    std::vector<uint8_t> first = SaveAnim(a);
    ASSERT_EQ(first.size(), 12u + 20u + 36u * 5u);
    EXPECT_EQ(static_cast<int32_t>(first.size() - 12), GtAnimAnimationStreamSize(a));
    // The scene's names for the writer and the size do the same.
    EXPECT_EQ(GtAnimAnimationStreamGetSize(a), 20 + 36 * 5);
    EXPECT_EQ(Written([&](GxStream* s) { EXPECT_TRUE(GtAnimAnimationStreamWrite(a, s)); }), first);
    // Chunk header, version, scheme, count, flags, duration.
    EXPECT_EQ(GxGetLE32(&first[0]), 0x1Bu);
    EXPECT_EQ(GxGetLE32(&first[12]), 0x100u);
    EXPECT_EQ(GxGetLE32(&first[16]), 1u);
    EXPECT_EQ(GxGetLE32(&first[20]), 5u);
    EXPECT_EQ(GxGetLE32(&first[24]), 0x1234u);
    EXPECT_EQ(GxGetLEFloat(&first[28]), 0.9f);
    // Keyframe 4 (node 0's third key) names keyframe 2 at byte offset 72.
    EXPECT_EQ(GxGetLE32(&first[32 + 4 * 36 + 32]), 72u);
    GtAnimAnimation* b = LoadAnim(first);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GtAnimAnimationGetNumNodes(b), 2);
    std::vector<uint8_t> second = SaveAnim(b);
    EXPECT_EQ(first, second);
    // The same chunk through a file by name.
    WriteFile("walk.anm", std::string(first.begin(), first.end()));
    GtAnimAnimation* fromFile = GtAnimAnimationRead("test:walk.anm");
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(SaveAnim(fromFile), first);
    GtAnimAnimationDelete(fromFile);
    EXPECT_EQ(GtAnimAnimationRead("test:missing.anm"), nullptr);
    gx_test::TakeError();
    GtAnimAnimationDelete(a);
    GtAnimAnimationDelete(b);
}

// A node's first keyframe has no predecessor and nothing follows the field
// stored with it, so whatever a writer left there (0, an offset past the end,
// one naming itself) reads as none: the animation reads, keeps its two nodes
// and writes out as the one with clean fields.
TEST_F(Animation, FirstKeyframesPredecessorFieldsAreNotRead) {
    std::vector<std::vector<Key>> nodes = {
        {{0, Q(5, {1, 0, 0}), {1, 2, 3}}, {0.4f, Q(50, {1, 1, 0}), {}}, {0.9f, Q(-5, {0, 0, 1}), {}}},
        {{0, Q(15, {0, 1, 0}), {}}, {0.9f, Q(80, {1, 0, 1}), {4, 5, 6}}},
    };
    GtAnimAnimation* a = MakeAnimation(nodes, 0.9f);
    const std::vector<uint8_t> clean = SaveAnim(a);
    GtAnimAnimationDelete(a);
    for (uint32_t first : {0u, 36u, 999999u}) {
        for (uint32_t second : {0xFFFFFFFFu, 36u, 72u}) {
            std::vector<uint8_t> bytes = clean;
            GxPutLE32(&bytes[32 + 0 * 36 + 32], first);   // node 0's first keyframe
            GxPutLE32(&bytes[32 + 1 * 36 + 32], second);  // node 1's first keyframe
            GtAnimAnimation* b = LoadAnim(bytes);
            ASSERT_NE(b, nullptr) << first << " " << second;
            EXPECT_EQ(static_cast<GpHAnimQuatKeyFrame*>(b->pFrames)[0].prevFrame, nullptr);
            EXPECT_EQ(static_cast<GpHAnimQuatKeyFrame*>(b->pFrames)[1].prevFrame, nullptr);
            EXPECT_EQ(GtAnimAnimationGetNumNodes(b), 2);
            EXPECT_EQ(SaveAnim(b), clean);
            GtAnimAnimationDelete(b);
        }
    }
}

// A duration outside a millisecond to an hour is refused where an animation
// is made or read, with the duration and the range as the error's reason: a
// duration of 1.2e-38 s wrapped at every step, one of 3.4e38 s never ended.
TEST_F(Animation, DurationsOutsideAMillisecondToAnHourAreRefusedWithTheirValue) {
    std::vector<std::vector<Key>> nodes = {{{0, Q(5, {1, 0, 0}), {}}, {1, Q(50, {1, 1, 0}), {}}}};
    GtAnimAnimation* a = MakeAnimation(nodes, 1.0f);
    const std::vector<uint8_t> good = SaveAnim(a);
    GtAnimAnimationDelete(a);
    const struct {
        float duration;
        const char* reason;  // null: read
    } cases[] = {
        {1.2e-38f, "its duration 1.2e-38 s is outside 0.001 to 3600 s"},
        {3.4e38f, "its duration 3.4e+38 s is outside 0.001 to 3600 s"},
        {0.0009f, "its duration 0.0009 s is outside 0.001 to 3600 s"},
        {3600.5f, "its duration 3600.5 s is outside 0.001 to 3600 s"},
        {-1.0f, "its duration -1 s is outside 0.001 to 3600 s"},
        {NAN, "its duration nan s is outside 0.001 to 3600 s"},
        {0.001f, nullptr},
        {3600.0f, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        std::vector<uint8_t> bytes = good;
        std::memcpy(&bytes[28], &c.duration, 4);  // the chunk's duration field
        gx_test::TakeError();
        GtAnimAnimation* read = LoadAnim(bytes);
        if (!c.reason) {
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->duration, c.duration);
            GtAnimAnimationDelete(read);
            continue;
        }
        EXPECT_EQ(read, nullptr);
        EXPECT_STREQ(GxErrorReason(), c.reason);
        const GxErrorInfo e = gx_test::TakeError();
        EXPECT_EQ(e.pluginID, gtANIMPLUGINID);
        EXPECT_EQ(e.errorCode, gtANIMERRBADDURATION);
        // Made rather than read: the same refusal.
        EXPECT_EQ(GtAnimAnimationNew(gpHANIMKEYFRAMETYPEID, 2, 0, c.duration), nullptr);
        EXPECT_STREQ(GxErrorReason(), c.reason);
        gx_test::TakeError();
    }
}

TEST_F(Animation, BadChunksReadAsNothing) {
    std::vector<std::vector<Key>> nodes = {
        {{0, Q(5, {1, 0, 0}), {}}, {1, Q(50, {1, 1, 0}), {}}, {2, Q(9, {0, 1, 0}), {}}}};
    GtAnimAnimation* a = MakeAnimation(nodes, 2.0f);
    const std::vector<uint8_t> good = SaveAnim(a);
    GtAnimAnimationDelete(a);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        int errorPosted;  // 0 none, 1 some, -1 either
    } cases[] = {
        {"version", [](std::vector<uint8_t>& b) { GxPutLE32(&b[12], 0x101); }, 0},
        {"unknown scheme", [](std::vector<uint8_t>& b) { GxPutLE32(&b[16], 77); }, 1},
        {"zero duration", [](std::vector<uint8_t>& b) { GxPutLEFloat(&b[28], 0.0f); }, 1},
        {"predecessor not earlier", [](std::vector<uint8_t>& b) { GxPutLE32(&b[32 + 2 * 36 + 32], 72); }, 1},
        {"predecessor not whole", [](std::vector<uint8_t>& b) { GxPutLE32(&b[32 + 2 * 36 + 32], 37); }, 1},
        {"keyframe count beyond the data", [](std::vector<uint8_t>& b) { GxPutLE32(&b[20], 1000000); }, 1},
        {"short",
         [](std::vector<uint8_t>& b) {
             b.resize(b.size() - 5);
             GxPutLE32(&b[4], static_cast<uint32_t>(b.size() - 12));
         },
         -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.spoil(bytes);
        gx_test::TakeError();
        EXPECT_EQ(LoadAnim(bytes), nullptr) << c.name;
        GxErrorInfo e = gx_test::TakeError();
        if (c.errorPosted == 0) {
            EXPECT_EQ(static_cast<uint32_t>(e.errorCode), gxERRNOERROR) << c.name;
        } else if (c.errorPosted == 1) {
            EXPECT_NE(static_cast<uint32_t>(e.errorCode), gxERRNOERROR) << c.name;
        }
    }
}

}  // namespace
