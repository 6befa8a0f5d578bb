// The human body, its skeleton, outfits, walk and crowd parts, built in code.
//
// The body is made of tubes: each part (head, neck, torso, hips, upper arms,
// forearms, hands, thighs, shins, feet) is a ring of points swept along its
// bone with its own widths, closed at its ends, and its vertices follow its
// bone (near the joint with its parent half and half with the parent bone,
// so the skin bends instead of tearing). Every part takes its own rectangle
// of the outfit's picture: across it runs round the part (the back at its
// edges, the front in its middle), down it runs from the part's top to its
// bottom (tools/images/people.cpp draws the pictures on the same layout).
#include "human.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/gpskin.h"
#include "graphics/gxtexture.h"
#include "graphics/gtquat.h"
#include "graphics/gxv3dops.h"
#include "samples.h"

namespace ks_samples {

const HumanBone kHumanSkeleton[kHumanBones] = {
    {"pelvis", -1, {0, 0.98f, 0}},       {"spine", 0, {0, 0.10f, 0}},
    {"chest", 1, {0, 0.22f, 0}},         {"neck", 2, {0, 0.26f, 0}},
    {"head", 3, {0, 0.09f, 0}},          {"clavicle_l", 2, {0.04f, 0.20f, 0}},
    {"upperarm_l", 5, {0.15f, 0, 0}},    {"forearm_l", 6, {0.03f, -0.28f, 0}},
    {"hand_l", 7, {0.02f, -0.25f, 0}},   {"clavicle_r", 2, {-0.04f, 0.20f, 0}},
    {"upperarm_r", 9, {-0.15f, 0, 0}},   {"forearm_r", 10, {-0.03f, -0.28f, 0}},
    {"hand_r", 11, {-0.02f, -0.25f, 0}}, {"thigh_l", 0, {0.09f, -0.04f, 0}},
    {"shin_l", 13, {0, -0.44f, 0}},      {"foot_l", 14, {0, -0.42f, 0}},
    {"thigh_r", 0, {-0.09f, -0.04f, 0}}, {"shin_r", 16, {0, -0.44f, 0}},
    {"foot_r", 17, {0, -0.42f, 0}},
};

namespace {

constexpr float kPi = 3.14159265f;
constexpr int32_t kFirstNodeID = 1;
enum Bone {
    kPelvis,
    kSpine,
    kChest,
    kNeck,
    kHead,
    kClavicleL,
    kUpperArmL,
    kForearmL,
    kHandL,
    kClavicleR,
    kUpperArmR,
    kForearmR,
    kHandR,
    kThighL,
    kShinL,
    kFootL,
    kThighR,
    kShinR,
    kFootR
};

// Each bone's origin in the pelvis' space, in the rest pose.
void Origins(GxV3d* out) {
    for (int i = 0; i < kHumanBones; ++i)
        out[i] = kHumanSkeleton[i].parent < 0 ? GxV3d{0, 0, 0}
                                              : GxV3dAdd(out[kHumanSkeleton[i].parent], kHumanSkeleton[i].offset);
}

// Push and pop flags of the depth-first node order.
void NodeFlags(int32_t* flags) {
    for (int i = 0; i < kHumanBones; ++i) {
        bool hasChild = false, laterSibling = false;
        for (int j = i + 1; j < kHumanBones; ++j) {
            if (kHumanSkeleton[j].parent == i) hasChild = true;
            if (kHumanSkeleton[j].parent == kHumanSkeleton[i].parent && kHumanSkeleton[i].parent >= 0)
                laterSibling = true;
        }
        flags[i] = (hasChild ? 0 : gpHANIMPOPPARENTMATRIX) | (laterSibling ? gpHANIMPUSHPARENTMATRIX : 0);
    }
}

struct SkinMesh {
    std::vector<GxV3d> pos, normal;
    std::vector<GpTexCoords> uv;
    std::vector<GpGeomTriangle> tris;
    std::vector<uint32_t> bones;
    std::vector<float> weights;
};

// A ring of a part: where along the part (0 its top, 1 its bottom), its
// centre's shift off the part's line, its half widths across (x) and from
// back to front, and how much of the ring follows the part's own bone (the
// rest follows `blendBone`).
struct Ring {
    float t;
    GxV3d shift;
    float across, depth;
    float own;
};

// The rectangle of the outfit picture a part wears.
struct Patch {
    float u0, v0, u1, v1;
};

// Sweeps the rings from `top` to `bottom`; `front` is the way the part's
// front faces, across the rings' widths. The rings' first and last close
// onto a point on the line when `capTop` / `capBottom`.
void Tube(SkinMesh* m, int bone, int blendBone, GxV3d top, GxV3d bottom, GxV3d front, const std::vector<Ring>& rings,
          int sides, Patch patch, bool capTop, bool capBottom) {
    const GxV3d axis = GxV3dUnit(GxV3dSub(bottom, top));
    // The front direction made square to the line, and the side axis.
    const GxV3d f = GxV3dUnit(GxV3dSub(front, GxV3dScale(axis, GxV3dDot(front, axis))));
    const GxV3d side = GxV3dCross(f, axis);
    const uint32_t first = uint32_t(m->pos.size());
    auto weigh = [&](float own) {
        if (own >= 0.999f || blendBone < 0) {
            m->bones.push_back(uint32_t(bone));
            m->weights.insert(m->weights.end(), {1, 0, 0, 0});
        } else {
            m->bones.push_back(uint32_t(bone) | uint32_t(blendBone) << 8);
            m->weights.insert(m->weights.end(), {own, 1 - own, 0, 0});
        }
    };
    for (const Ring& r : rings) {
        const GxV3d centre = GxV3dAdd(GxV3dAdd(top, GxV3dScale(GxV3dSub(bottom, top), r.t)), r.shift);
        for (int i = 0; i <= sides; ++i) {
            // Round from the back (u at the patch's edges) through the front (its middle).
            const float a = 2 * kPi * float(i) / float(sides) - kPi;
            const float c = std::cos(a), s = std::sin(a);
            const GxV3d p = GxV3dAdd(centre, GxV3dAdd(GxV3dScale(side, r.across * s), GxV3dScale(f, r.depth * c)));
            const GxV3d n = GxV3dUnit(
                GxV3dAdd(GxV3dScale(side, s / std::max(r.across, 1e-3f)), GxV3dScale(f, c / std::max(r.depth, 1e-3f))));
            m->pos.push_back(p);
            m->normal.push_back(n);
            m->uv.push_back(
                {patch.u0 + (patch.u1 - patch.u0) * float(i) / float(sides), patch.v0 + (patch.v1 - patch.v0) * r.t});
            weigh(r.own);
        }
    }
    const int ringCount = int(rings.size());
    auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
        // Wound counter-clockwise seen from outside: the face's normal along the corners' normals.
        const GxV3d faceN = GxV3dCross(GxV3dSub(m->pos[b], m->pos[a]), GxV3dSub(m->pos[c], m->pos[a]));
        const GxV3d out = GxV3dAdd(GxV3dAdd(m->normal[a], m->normal[b]), m->normal[c]);
        if (GxV3dDot(faceN, out) < 0) std::swap(b, c);
        m->tris.push_back({{uint16_t(a), uint16_t(b), uint16_t(c)}, 0});
    };
    for (int j = 0; j + 1 < ringCount; ++j)
        for (int i = 0; i < sides; ++i) {
            const uint32_t a = first + uint32_t(j * (sides + 1) + i), b = a + 1, c = a + uint32_t(sides + 1), d = c + 1;
            tri(a, c, d);
            tri(a, d, b);
        }
    auto cap = [&](int ring, bool atTop) {
        const Ring& r = rings[size_t(ring)];
        const GxV3d centre = GxV3dAdd(GxV3dAdd(top, GxV3dScale(GxV3dSub(bottom, top), r.t)), r.shift);
        const GxV3d n = atTop ? GxV3dScale(axis, -1) : axis;
        const uint32_t pole = uint32_t(m->pos.size());
        m->pos.push_back(GxV3dAdd(centre, GxV3dScale(n, 0.2f * std::min(r.across, r.depth))));
        m->normal.push_back(n);
        m->uv.push_back({0.5f * (patch.u0 + patch.u1), patch.v0 + (patch.v1 - patch.v0) * r.t});
        weigh(r.own);
        const uint32_t base = first + uint32_t(ring * (sides + 1));
        for (int i = 0; i < sides; ++i) {
            const uint32_t a = base + uint32_t(i), b = a + 1;
            const GxV3d faceN = GxV3dCross(GxV3dSub(m->pos[b], m->pos[a]), GxV3dSub(m->pos[pole], m->pos[a]));
            if (GxV3dDot(faceN, n) >= 0)
                m->tris.push_back({{uint16_t(a), uint16_t(b), uint16_t(pole)}, 0});
            else
                m->tris.push_back({{uint16_t(a), uint16_t(pole), uint16_t(b)}, 0});
        }
    };
    if (capTop) cap(0, true);
    if (capBottom) cap(ringCount - 1, false);
}

// The outfit picture's layout (fractions of the picture), shared with the picture's generator.
const Patch kHeadPatch = {0, 0, 0.5f, 0.25f}, kTorsoPatch = {0.5f, 0, 1, 0.375f}, kHipsPatch = {0.5f, 0.375f, 1, 0.5f},
            kNeckPatch = {0, 0.25f, 0.25f, 0.375f}, kHandPatch = {0.25f, 0.25f, 0.5f, 0.375f},
            kUpperArmPatch = {0, 0.375f, 0.25f, 0.625f}, kForearmPatch = {0.25f, 0.375f, 0.5f, 0.625f},
            kThighPatch = {0, 0.625f, 0.25f, 1}, kShinPatch = {0.25f, 0.625f, 0.5f, 1},
            kFootPatch = {0.5f, 0.625f, 0.75f, 0.875f};

// The body in the pelvis' space (the pelvis' origin at 0).
SkinMesh BodyMesh() {
    GxV3d o[kHumanBones];
    Origins(o);
    SkinMesh m;
    const GxV3d frontZ = {0, 0, 1}, up = {0, 1, 0};
    const float hip = 0.98f;  // the pelvis' height: world heights below are made pelvis-relative
    auto at = [&](float x, float y, float z) { return GxV3d{x, y - hip, z}; };
    // Head: an egg from the jaw to the crown, the face pushed a little forward.
    Tube(&m, kHead, kNeck, at(0, 1.875f, -0.008f), at(0, 1.60f, 0.0f), frontZ,
         {{0.00f, {0, 0, 0}, 0.018f, 0.022f, 1},
          {0.07f, {0, 0, 0}, 0.055f, 0.063f, 1},
          {0.18f, {0, 0, 0.004f}, 0.080f, 0.092f, 1},
          {0.35f, {0, 0, 0.012f}, 0.088f, 0.101f, 1},
          {0.52f, {0, 0, 0.016f}, 0.086f, 0.102f, 1},
          {0.70f, {0, 0, 0.016f}, 0.080f, 0.096f, 1},
          {0.86f, {0, 0, 0.014f}, 0.066f, 0.082f, 1},
          {1.00f, {0, 0, 0.004f}, 0.040f, 0.050f, 0.6f}},
         14, kHeadPatch, true, true);
    Tube(&m, kNeck, kChest, at(0, 1.66f, 0), at(0, 1.49f, 0), frontZ,
         {{0, {0, 0, 0}, 0.046f, 0.050f, 1}, {1, {0, 0, -0.004f}, 0.054f, 0.058f, 0.5f}}, 10, kNeckPatch, false, false);
    // Torso: shoulders to waist; the lower third follows the spine, the upper the chest.
    Tube(&m, kChest, kSpine, at(0, 1.545f, -0.005f), at(0, 1.00f, 0), frontZ,
         {{0.00f, {0, 0, 0}, 0.070f, 0.060f, 1},
          {0.07f, {0, 0, 0}, 0.165f, 0.095f, 1},
          {0.16f, {0, 0, 0}, 0.190f, 0.110f, 1},
          {0.38f, {0, 0, 0.008f}, 0.188f, 0.120f, 1},
          {0.58f, {0, 0, 0.006f}, 0.168f, 0.110f, 0.5f},
          {0.80f, {0, 0, 0}, 0.152f, 0.100f, 0.0f},
          {1.00f, {0, 0, 0}, 0.152f, 0.100f, 0.0f}},
         14, kTorsoPatch, true, false);
    // Hips: on the pelvis, their top shared with the spine.
    Tube(&m, kPelvis, kSpine, at(0, 1.05f, 0), at(0, 0.84f, 0), frontZ,
         {{0.0f, {0, 0, 0}, 0.152f, 0.100f, 0.6f},
          {0.35f, {0, 0, -0.004f}, 0.165f, 0.108f, 1},
          {0.75f, {0, 0, -0.006f}, 0.165f, 0.108f, 1},
          {1.0f, {0, 0, 0}, 0.120f, 0.085f, 1}},
         14, kHipsPatch, false, true);
    for (int side = 0; side < 2; ++side) {
        const float sx = side ? -1.0f : 1.0f;
        const int upper = side ? kUpperArmR : kUpperArmL, fore = side ? kForearmR : kForearmL,
                  hand = side ? kHandR : kHandL, clav = side ? kClavicleR : kClavicleL,
                  thigh = side ? kThighR : kThighL, shin = side ? kShinR : kShinL, foot = side ? kFootR : kFootL;
        const GxV3d shoulder = o[upper], elbow = o[fore], wrist = o[hand];
        const GxV3d tip = GxV3dAdd(wrist, GxV3d{sx * 0.01f, -0.19f, 0.0f});
        Tube(&m, upper, clav, GxV3dAdd(shoulder, GxV3d{-sx * 0.01f, 0.01f, 0}), elbow, frontZ,
             {{0.0f, {0, 0, 0}, 0.044f, 0.048f, 0.6f},
              {0.12f, {0, 0, 0}, 0.056f, 0.060f, 1},
              {0.55f, {0, 0, 0}, 0.052f, 0.054f, 1},
              {1.0f, {0, 0, 0}, 0.045f, 0.047f, 1}},
             10, kUpperArmPatch, true, false);
        Tube(&m, fore, upper, elbow, wrist, frontZ,
             {{0.0f, {0, 0, 0}, 0.045f, 0.047f, 0.5f},
              {0.3f, {0, 0, 0}, 0.046f, 0.048f, 1},
              {1.0f, {0, 0, 0}, 0.032f, 0.036f, 1}},
             10, kForearmPatch, false, false);
        Tube(&m, hand, fore, wrist, tip, frontZ,
             {{0.0f, {0, 0, 0}, 0.022f, 0.034f, 0.5f},
              {0.35f, {0, 0, 0.004f}, 0.026f, 0.046f, 1},
              {0.75f, {0, 0, 0.004f}, 0.020f, 0.043f, 1},
              {1.0f, {0, 0, 0}, 0.010f, 0.022f, 1}},
             8, kHandPatch, false, true);
        const GxV3d hipJoint = o[thigh], knee = o[shin], ankle = o[foot];
        Tube(&m, thigh, kPelvis, GxV3dAdd(hipJoint, GxV3d{0, 0.06f, 0}), knee, frontZ,
             {{0.0f, {0, 0, 0}, 0.088f, 0.092f, 0.5f},
              {0.15f, {0, 0, 0.006f}, 0.096f, 0.098f, 1},
              {0.55f, {0, 0, 0.005f}, 0.080f, 0.083f, 1},
              {1.0f, {0, 0, 0}, 0.056f, 0.058f, 1}},
             12, kThighPatch, false, false);
        Tube(&m, shin, thigh, knee, ankle, frontZ,
             {{0.0f, {0, 0, 0}, 0.056f, 0.058f, 0.5f},
              {0.25f, {0, 0, -0.008f}, 0.058f, 0.064f, 1},
              {0.7f, {0, 0, -0.002f}, 0.046f, 0.050f, 1},
              {1.0f, {0, 0, 0}, 0.043f, 0.046f, 1}},
             12, kShinPatch, false, false);
        // The shoe, heel to toe along +z, its top the ring's "front".
        const GxV3d heel = GxV3d{ankle.x, -hip + 0.05f, -0.075f}, toe = GxV3d{ankle.x, -hip + 0.05f, 0.215f};
        Tube(&m, foot, shin, heel, toe, up,
             {{0.0f, {0, 0, 0}, 0.035f, 0.040f, 1},
              {0.12f, {0, 0.012f, 0}, 0.046f, 0.058f, 0.7f},
              {0.45f, {0, 0.0f, 0}, 0.050f, 0.050f, 1},
              {0.78f, {0, -0.012f, 0}, 0.048f, 0.038f, 1},
              {1.0f, {0, -0.018f, 0}, 0.030f, 0.030f, 1}},
             10, kFootPatch, true, true);
    }
    return m;
}

GpMtl* Textured(const char* texture) {
    GpMtl* m = GpMtlNew();
    if (!m) return nullptr;
    GxTexture* t = GxTextureCreate(nullptr);
    if (t) {
        GxTextureRename(t, texture);
        t->filterAddressing = uint32_t(gxFILTERLINEARMIPLINEAR) | uint32_t(gxTEXTUREADDRESSCLAMP) << 8 |
                              uint32_t(gxTEXTUREADDRESSCLAMP) << 12;
        GpMtlSetTexture(m, t);
        GxTextureDispose(t);
    }
    return m;
}

// The skinned geometry of the body in an outfit; null on failure.
GpGeom* BodyGeometry(HumanOutfit outfit) {
    const SkinMesh m = BodyMesh();
    GpGeom* g = GpGeomNew(int32_t(m.pos.size()), int32_t(m.tris.size()),
                          gpGEOMPOSITIONS | gpGEOMNORMALS | gpGEOMLIGHT | gpGEOMTEXTURED | gpGEOMMODULATEMTLCOLOR);
    if (!g) return nullptr;
    GpMtl* mtl = Textured(HumanOutfitTexture(outfit));
    std::memcpy(g->poses[0].positions, m.pos.data(), m.pos.size() * sizeof(GxV3d));
    std::memcpy(g->poses[0].normals, m.normal.data(), m.normal.size() * sizeof(GxV3d));
    std::memcpy(g->texCoords[0], m.uv.data(), m.uv.size() * sizeof(GpTexCoords));
    for (size_t t = 0; t < m.tris.size(); ++t) {
        g->triangles[t] = m.tris[t];
        GpGeomTriangleSetMtl(g, &g->triangles[t], mtl);
    }
    if (mtl) GpMtlDispose(mtl);
    GpGeomComputeSphere(g, 0);
    // Grown so that the sphere holds every pose of the walk.
    g->poses[0].sphere.radius *= 1.3f;
    GxV3d o[kHumanBones];
    Origins(o);
    GxMatrix bind[kHumanBones];
    for (int i = 0; i < kHumanBones; ++i) {
        std::memset(&bind[i], 0, sizeof bind[i]);
        bind[i].right = {1, 0, 0};
        bind[i].up = {0, 1, 0};
        bind[i].at = {0, 0, 1};
        bind[i].pos = {-o[i].x, -o[i].y, -o[i].z};
    }
    GpSkinData* skin = GpSkinDataCreate(kHumanBones, int32_t(m.pos.size()), 2, m.bones.data(), m.weights.data(), bind);
    if (!skin || !GpGeomUnlock(g)) {
        GpSkinDataDestroy(skin);
        GpGeomDispose(g);
        return nullptr;
    }
    GpSkinGeometryAssignSkin(g, skin);
    return g;
}

// One key of the walk for every bone: a rotation and the pelvis' lift.
struct Pose {
    GtQuaternion q[kHumanBones];
    float lift;
};

GtQuaternion AboutX(float degrees) {
    const float h = 0.5f * degrees * kPi / 180.0f;
    return {std::sin(h), 0, 0, std::cos(h)};
}
GtQuaternion AboutY(float degrees) {
    const float h = 0.5f * degrees * kPi / 180.0f;
    return {0, std::sin(h), 0, std::cos(h)};
}

// A leg's angles at phase p (0 the heel strikes in front, 0.5 the leg is behind and lifts):
// thigh (negative swings it forward), knee (bends back), foot (negative lifts the toes).
void Leg(float p, float* thigh, float* knee, float* foot) {
    p -= std::floor(p);
    *thigh = -24.0f * std::cos(2 * kPi * p);
    if (p < 0.5f) {
        *knee = 10.0f * std::sin(kPi * p / 0.5f);  // a little give as the weight comes on
    } else {
        *knee = 55.0f * std::sin(kPi * (p - 0.5f) / 0.5f);
    }
    if (p < 0.12f)
        *foot = -12.0f * (1 - p / 0.12f);
    else if (p < 0.4f)
        *foot = 0.0f;
    else if (p < 0.6f)
        *foot = 22.0f * std::sin(kPi * (p - 0.4f) / 0.2f);
    else
        *foot = -6.0f * std::sin(kPi * (p - 0.6f) / 0.4f);
}

void WalkAngles(float t, float degrees[kHumanBones], float* lift) {
    for (int i = 0; i < kHumanBones; ++i) degrees[i] = 0;
    float thighL, kneeL, footL, thighR, kneeR, footR;
    Leg(t, &thighL, &kneeL, &footL);
    Leg(t + 0.5f, &thighR, &kneeR, &footR);
    degrees[kThighL] = thighL, degrees[kShinL] = kneeL, degrees[kFootL] = footL;
    degrees[kThighR] = thighR, degrees[kShinR] = kneeR, degrees[kFootR] = footR;
    // The arms swing against the legs, the elbows a little bent, more when swinging forward.
    degrees[kUpperArmL] = -0.75f * thighL;
    degrees[kUpperArmR] = -0.75f * thighR;
    degrees[kForearmL] = -12.0f - 0.5f * std::max(0.0f, thighL);
    degrees[kForearmR] = -12.0f - 0.5f * std::max(0.0f, thighR);
    degrees[kSpine] = -3.0f;  // leaning into the walk
    *lift = 0.028f * (0.5f - 0.5f * std::cos(4 * kPi * t)) - 0.02f;
}

}  // namespace

const char* HumanOutfitTexture(HumanOutfit outfit) {
    static const char* const names[kOutfitCount] = {"char_player", "char_enemy1", "char_enemy2", "char_civilian"};
    return names[outfit < 0 || outfit >= kOutfitCount ? 0 : outfit];
}

GpClump* MakeHuman(HumanOutfit outfit) {
    GxV3d o[kHumanBones];
    Origins(o);
    GpClump* c = GpClumpNew();
    if (!c) return nullptr;
    // The clump's frame stands on the ground; the skeleton hangs under it from the pelvis.
    GxFrame* root = GxFrameCreate();
    GpClumpSetFrame(c, root);
    GxFrame* frames[kHumanBones];
    int32_t ids[kHumanBones], flags[kHumanBones];
    NodeFlags(flags);
    for (int i = 0; i < kHumanBones; ++i) {
        frames[i] = GxFrameCreate();
        GxFrameTranslate(frames[i], &kHumanSkeleton[i].offset, gxCOMBINEREPLACE);
        GxFrameAddChild(kHumanSkeleton[i].parent < 0 ? root : frames[kHumanSkeleton[i].parent], frames[i]);
        ids[i] = kFirstNodeID + i;
        GpHAnimFrameSetID(frames[i], ids[i]);
    }
    GpHAnimHierarchy* h = GpHAnimHierarchyNew(kHumanBones, flags, ids, 0, int32_t(sizeof(GpHAnimInterpFrame)));
    if (h) GpHAnimFrameAssignHierarchy(frames[0], h);
    GpGeom* g = BodyGeometry(outfit);
    if (g) {
        GpAtomic* a = GpAtomicNew();
        GpAtomicAttachFrame(a, frames[0]);
        GpAtomicSetGeom(a, g, 0);
        GpClumpInsertAtomic(c, a);
        GpSkinAtomicBindHierarchy(a, h);
        GpSkinAtomicPipelineChoose(a, gpSKINPIPEGENERIC);
        GpGeomDispose(g);
    }
    return c;
}

GpHAnimHierarchy* MakeHumanHierarchy() {
    int32_t ids[kHumanBones], flags[kHumanBones];
    NodeFlags(flags);
    for (int i = 0; i < kHumanBones; ++i) ids[i] = kFirstNodeID + i;
    return GpHAnimHierarchyNew(kHumanBones, flags, ids, 0, int32_t(sizeof(GpHAnimInterpFrame)));
}

void HumanWalkPose(float t, float degrees[kHumanBones], float* lift) { WalkAngles(t, degrees, lift); }

namespace {

// An animation of one second through the poses (equally spaced, the last at the end), every bone at the rest
// offset but for the pelvis' lift. Keyframe order the toolkit plays: every node's first two keys, then the later
// keys in the order the running time reaches their predecessors (here: key by key).
GtAnimAnimation* FromPoses(const Pose* poses, int keyCount) {
    const int32_t count = keyCount * kHumanBones;
    GtAnimAnimation* a = GtAnimAnimationNew(gpHANIMKEYFRAMETYPEID, count, 0, 1.0f);
    if (!a) return nullptr;
    auto* keys = static_cast<GpHAnimQuatKeyFrame*>(a->pFrames);
    std::vector<int32_t> slot(static_cast<size_t>(count), 0);
    int32_t j = 0;
    for (int k = 0; k < keyCount; ++k)
        for (int i = 0; i < kHumanBones; ++i, ++j) {
            slot[size_t(k * kHumanBones + i)] = j;
            keys[j].time = float(k) / float(keyCount - 1);
            keys[j].q = poses[k].q[i];
            const GxV3d off = kHumanSkeleton[i].offset;
            keys[j].t = {off.x, off.y + (i == kPelvis ? poses[k].lift : 0.0f), off.z};
            keys[j].prevFrame = k > 0 ? &keys[slot[size_t((k - 1) * kHumanBones + i)]] : nullptr;
        }
    return a;
}

}  // namespace

GtAnimAnimation* MakeHumanStill() {
    Pose poses[2];
    for (Pose& p : poses) {
        for (GtQuaternion& q : p.q) q = {0, 0, 0, 1};
        p.lift = 0;
    }
    return FromPoses(poses, 2);
}

GtAnimAnimation* MakeHumanWalk() {
    constexpr int kKeys = 9;  // every eighth of the second, the last the first again
    Pose poses[kKeys];
    for (int k = 0; k < kKeys; ++k) {
        float deg[kHumanBones], lift;
        WalkAngles(float(k) / float(kKeys - 1), deg, &lift);
        for (int i = 0; i < kHumanBones; ++i) poses[k].q[i] = AboutX(deg[i]);
        // The hips turn with the stride, the chest against them.
        const float twist = 5.0f * std::cos(2 * kPi * float(k) / float(kKeys - 1));
        const GtQuaternion turn = AboutY(twist), back = AboutY(-0.8f * twist);
        auto mul = [](GtQuaternion a, GtQuaternion b) {
            return GtQuaternion{
                a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
        };
        poses[k].q[kPelvis] = mul(turn, poses[k].q[kPelvis]);
        poses[k].q[kChest] = mul(back, poses[k].q[kChest]);
        poses[k].lift = lift;
    }
    return FromPoses(poses, kKeys);
}

GpTeamDictionary* MakeHumanCrowdParts() {
    GpTeamDictionary* d = GpTeamDictionaryCreate(kCrowdParts);
    if (!d) return nullptr;
    const HumanOutfit bodies[3] = {kOutfitCivilian, kOutfitEnemyA, kOutfitEnemyB};
    for (int e = 0; e < 3; ++e) {
        GpAtomic* a = nullptr;
        if (GpClump* c = MakeHuman(bodies[e])) {
            GpClumpForAllAtomics(
                c,
                [](GpAtomic* at, void* out) {
                    *static_cast<GpAtomic**>(out) = at;
                    return at;
                },
                &a);
            if (a) {
                GpClumpExtractAtomic(c, a);
                GpAtomicAttachFrame(a, nullptr);
                GpSkinAtomicBindHierarchy(a, nullptr);
            }
            GpClumpDestroy(c);
        }
        GpTeamDictionarySetElement(d, uint32_t(e), 0, a, gpTEAMELEMENTSKINNED);
    }
    const int32_t head = kFirstNodeID + kHead, chest = kFirstNodeID + kChest;
    // A flat cap and a helmet on the head bone (its origin at the jaw, the crown 0.22 above).
    GpTeamDictionarySetElement(
        d, 3, 0, MakeNodeBox({0, 0.205f, 0.0f}, {0.094f, 0.03f, 0.104f}, {48, 62, 96, 255}, head), gpTEAMELEMENTSTATIC);
    GpTeamDictionarySetElement(d, 4, 0,
                               MakeNodeBox({0, 0.19f, -0.005f}, {0.104f, 0.052f, 0.118f}, {70, 78, 56, 255}, head),
                               gpTEAMELEMENTSTATIC);
    // Scarves round the neck, on the chest bone.
    GpTeamDictionarySetElement(d, 5, 0,
                               MakeNodeBox({0, 0.215f, 0.01f}, {0.095f, 0.03f, 0.085f}, {176, 40, 36, 255}, chest),
                               gpTEAMELEMENTSTATIC);
    GpTeamDictionarySetElement(d, 6, 0,
                               MakeNodeBox({0, 0.215f, 0.01f}, {0.095f, 0.03f, 0.085f}, {214, 200, 160, 255}, chest),
                               gpTEAMELEMENTSTATIC);
    for (uint32_t e = 0; e < d->numEntries; ++e)
        if (!d->entries[e].elements[0]) {
            GpTeamDictionaryDelete(d);
            return nullptr;
        }
    return d;
}

}  // namespace ks_samples
