// The skinned sample character and its walk, built in code: the thirteen
// parts of the rigid character as one geometry whose vertices follow the
// bones of a hierarchy, and a looping walk for that hierarchy.
#include <cmath>
#include <cstring>

#include "graphics/gpskin.h"
#include "graphics/gpteam.h"
#include "graphics/gtanim.h"
#include "samples.h"

namespace ks_samples {

namespace {

// One body part, which is also one bone and one hierarchy node: its index in kParts serves as
// frame index, bone index and node index alike, so the rows can't be reordered without changing
// the part numbers used in the walk and the crowd parts.
struct Part {
    // Index into kParts, -1 for the root. A parent stands before its children, which PartOrigins,
    // the frame building and NodeFlags all rely on.
    int parent;
    GxV3d offset;  // from the parent's origin
    GxV3d half;    // half size of the part's box
    // Also decides which end of the box lies on the joint, and so which corners are shared with
    // the parent bone.
    float dir;     // +1: the box extends up from the joint, -1: down
    bool bare;     // skin coloured (head, forearms)
};

// The rigid character's proportions, in depth-first order (the node order of the hierarchy).
const Part kParts[kCharacterFrames] = {
    {-1, {0, 1.0f, 0}, {0.18f, 0.1f, 0.1f}, 1, false},          // pelvis
    {0, {0, 0.1f, 0}, {0.16f, 0.12f, 0.09f}, 1, false},         // spine
    {1, {0, 0.24f, 0}, {0.2f, 0.14f, 0.11f}, 1, false},         // chest
    {2, {0, 0.28f, 0}, {0.05f, 0.05f, 0.05f}, 1, false},        // neck
    {3, {0, 0.1f, 0}, {0.1f, 0.12f, 0.11f}, 1, true},           // head
    {2, {-0.26f, 0.24f, 0}, {0.05f, 0.14f, 0.05f}, -1, false},  // upper arm, left
    {5, {0, -0.28f, 0}, {0.045f, 0.13f, 0.045f}, -1, true},     // forearm, left
    {2, {0.26f, 0.24f, 0}, {0.05f, 0.14f, 0.05f}, -1, false},   // upper arm, right
    {7, {0, -0.28f, 0}, {0.045f, 0.13f, 0.045f}, -1, true},     // forearm, right
    {0, {-0.1f, -0.05f, 0}, {0.07f, 0.2f, 0.07f}, -1, false},   // thigh, left
    {9, {0, -0.42f, 0}, {0.06f, 0.2f, 0.06f}, -1, false},       // shin, left
    {0, {0.1f, -0.05f, 0}, {0.07f, 0.2f, 0.07f}, -1, false},    // thigh, right
    {11, {0, -0.42f, 0}, {0.06f, 0.2f, 0.06f}, -1, false},      // shin, right
};

// Node ID of part i is kFirstNodeID + i. The character, the crowd hierarchy and the hat and scarf
// bones all derive their IDs from it, so they keep matching if it changes.
constexpr int32_t kFirstNodeID = 1;

GxV3d Add(GxV3d a, GxV3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Each part's origin relative to the pelvis, in the bind pose.
void PartOrigins(GxV3d* out) {
    // One pass is enough because a parent's origin is filled in before its children ask for it.
    // The root's own offset (1 m up) is left out, since it belongs to the pelvis frame and not to
    // the mesh. The head comes out at 0.1 + 0.24 + 0.28 + 0.1 = 0.72 above the pelvis.
    for (int i = 0; i < kCharacterFrames; ++i)
        out[i] = kParts[i].parent < 0 ? GxV3d{0, 0, 0} : Add(out[kParts[i].parent], kParts[i].offset);
}

// Push and pop flags of the depth-first node order.
void NodeFlags(int32_t* flags) {
    // A node without children pops, and a node with a later sibling pushes, so that the sibling
    // can start again from their common parent's matrix. The spine (1) pushes because the thighs
    // (9, 11) follow under the pelvis; the head (4) only pops; the right upper arm (7), last child
    // of the chest but with a forearm, gets 0.
    for (int i = 0; i < kCharacterFrames; ++i) {
        bool hasChild = false, laterSibling = false;
        // Looking only forwards finds every child, as children come after their parent in the
        // table.
        for (int j = i + 1; j < kCharacterFrames; ++j) {
            if (kParts[j].parent == i) hasChild = true;
            // The test on the parent keeps the root from ever counting as a sibling.
            if (kParts[j].parent == kParts[i].parent && kParts[i].parent >= 0) laterSibling = true;
        }
        flags[i] = (hasChild ? 0 : gpHANIMPOPPARENTMATRIX) | (laterSibling ? gpHANIMPUSHPARENTMATRIX : 0);
    }
}

// The mesh while it is being gathered. pos, normal and bones have one entry per vertex and weights
// has four, so they must grow together; the skin is later created straight from these arrays.
struct SkinnedMesh {
    std::vector<GxV3d> pos, normal;
    std::vector<GpGeomTriangle> tris;
    std::vector<uint32_t> bones;
    std::vector<float> weights;
};

// One part's box in pelvis space; vertices on the joint's plane are shared with the parent bone.
void PartBox(SkinnedMesh& m, int part, GxV3d origin) {
    const Part& p = kParts[part];
    // The centre is moved half a height from the joint, so one end of the box lies on it. The
    // spine, with its origin at 0.1 and a half height of 0.12, runs from 0.1 to 0.34; the left
    // thigh, pointing down from -0.05, ends at -0.45.
    const GxV3d c = {origin.x, origin.y + p.dir * p.half.y, origin.z};
    const GxV3d h = p.half;
    auto P = [&](int sx, int sy, int sz) { return GxV3d{c.x + sx * h.x, c.y + sy * h.y, c.z + sz * h.z}; };
    // Adds one face with four vertices of its own, because neighbouring faces need different
    // normals at the same corner. Corners go counterclockwise seen from outside, in line with the
    // normal. Six faces make 24 vertices and 12 triangles a part, 312 vertices in all, well within
    // the 16-bit indices.
    auto quad = [&](GxV3d a, GxV3d b, GxV3d cc, GxV3d d, GxV3d n) {
        const uint16_t base = uint16_t(m.pos.size());
        for (GxV3d v : {a, b, cc, d}) {
            m.pos.push_back(v);
            m.normal.push_back(n);
            // The tolerance absorbs the rounding from adding and subtracting the half height. The
            // root has no parent to share with, so its vertices stay wholly on its own bone.
            const bool joint = p.parent >= 0 && std::fabs(v.y - origin.y) < 1e-5f;
            if (joint) {
                // Bone indices are packed a byte each, lowest first, in the order of the weights:
                // the part itself takes 0.6 and its parent 0.4. For the left shin (10) under the
                // thigh (9) this gives 0x090A.
                m.bones.push_back(uint32_t(part) | uint32_t(p.parent) << 8);
                m.weights.insert(m.weights.end(), {0.6f, 0.4f, 0, 0});
            } else {
                m.bones.push_back(uint32_t(part));
                m.weights.insert(m.weights.end(), {1, 0, 0, 0});
            }
        }
        // Index into the two materials of MakeSkinnedCharacter: 0 is cloth, 1 is skin.
        const uint16_t mtl = p.bare ? 1 : 0;
        m.tris.push_back({{base, uint16_t(base + 1), uint16_t(base + 2)}, mtl});
        m.tris.push_back({{base, uint16_t(base + 2), uint16_t(base + 3)}, mtl});
    };
    quad(P(-1, -1, 1), P(1, -1, 1), P(1, 1, 1), P(-1, 1, 1), {0, 0, 1});
    quad(P(1, -1, -1), P(-1, -1, -1), P(-1, 1, -1), P(1, 1, -1), {0, 0, -1});
    quad(P(1, -1, 1), P(1, -1, -1), P(1, 1, -1), P(1, 1, 1), {1, 0, 0});
    quad(P(-1, -1, -1), P(-1, -1, 1), P(-1, 1, 1), P(-1, 1, -1), {-1, 0, 0});
    quad(P(-1, 1, 1), P(1, 1, 1), P(1, 1, -1), P(-1, 1, -1), {0, 1, 0});
    quad(P(-1, -1, -1), P(1, -1, -1), P(1, -1, 1), P(-1, -1, 1), {0, -1, 0});
}

// Returns null if no material can be made. The caller gives its reference back with GpMtlDispose.
GpMtl* Colour(GxRGBA c) {
    GpMtl* m = GpMtlNew();
    if (m) m->colour = c;
    return m;
}

// One key of the walk: a turn about x (degrees) and the bind offset.
struct WalkKey {
    float time;
    float degrees;
    float bob;  // extra height (pelvis only)
};

}  // namespace

// Builds the frames and hierarchy first, then the mesh in pelvis space, then the skin that ties
// the two together. Returns null only when the clump can't be made; if the geometry or the skin
// fails, the clump comes back without an atomic, so a caller that needs the body must look for
// one.
GpClump* MakeSkinnedCharacter() {
    GxV3d origins[kCharacterFrames];
    PartOrigins(origins);
    GpClump* c = GpClumpNew();
    if (!c) return nullptr;
    GxFrame* frames[kCharacterFrames];
    int32_t ids[kCharacterFrames], flags[kCharacterFrames];
    NodeFlags(flags);
    for (int i = 0; i < kCharacterFrames; ++i) {
        frames[i] = GxFrameCreate();
        // Each frame holds only its offset from the parent, so the pelvis frame stands 1 m above
        // the clump's origin.
        GxFrameTranslate(frames[i], &kParts[i].offset, gxCOMBINEREPLACE);
        if (kParts[i].parent < 0)
            GpClumpSetFrame(c, frames[i]);
        else
            GxFrameAddChild(frames[kParts[i].parent], frames[i]);
        ids[i] = kFirstNodeID + i;
        GpHAnimFrameSetID(frames[i], ids[i]);
    }
    GpHAnimHierarchy* h = GpHAnimHierarchyNew(kCharacterFrames, flags, ids, 0, int32_t(sizeof(GpHAnimInterpFrame)));
    if (h) GpHAnimFrameAssignHierarchy(frames[0], h);

    SkinnedMesh m;
    for (int i = 0; i < kCharacterFrames; ++i) PartBox(m, i, origins[i]);
    // The order must agree with the material index that PartBox stores in each triangle.
    GpMtl* mtls[2] = {Colour({70, 90, 120, 255}), Colour({220, 180, 150, 255})};
    GpGeom* g = GpGeomNew(int32_t(m.pos.size()), int32_t(m.tris.size()),
                          gpGEOMPOSITIONS | gpGEOMNORMALS | gpGEOMLIGHT | gpGEOMMODULATEMTLCOLOR);
    if (g) {
        // The vertices must be in place before the bounding sphere is computed from them.
        std::memcpy(g->poses[0].positions, m.pos.data(), m.pos.size() * sizeof(GxV3d));
        std::memcpy(g->poses[0].normals, m.normal.data(), m.normal.size() * sizeof(GxV3d));
        for (size_t t = 0; t < m.tris.size(); ++t) {
            g->triangles[t] = m.tris[t];
            GpGeomTriangleSetMtl(g, &g->triangles[t], mtls[m.tris[t].mtl]);
        }
        GpGeomComputeSphere(g, 0);
        // Grown so that the sphere holds every pose of the walk.
        g->poses[0].sphere.radius *= 1.5f;
        // Bone space of part i: the pelvis-space point less the part's origin.
        GxMatrix bind[kCharacterFrames];
        // The parts have no rotation in the bind pose, so each matrix is an identity with the
        // origin subtracted. The top of the head, 0.96 above the pelvis, becomes 0.24 above the
        // head bone; hats and scarves are placed in the same space.
        for (int i = 0; i < kCharacterFrames; ++i) {
            std::memset(&bind[i], 0, sizeof bind[i]);
            bind[i].right = {1, 0, 0};
            bind[i].up = {0, 1, 0};
            bind[i].at = {0, 0, 1};
            bind[i].pos = {-origins[i].x, -origins[i].y, -origins[i].z};
        }
        GpSkinData* skin =
            GpSkinDataCreate(kCharacterFrames, int32_t(m.pos.size()), 2, m.bones.data(), m.weights.data(), bind);
        if (!skin || !GpGeomUnlock(g)) {
            GpSkinDataDestroy(skin);
            GpGeomDispose(g);
            g = nullptr;
        } else {
            GpSkinGeometryAssignSkin(g, skin);
        }
    }
    // Gives up this function's own references, whether or not a geometry was built.
    for (GpMtl* mtl : mtls) GpMtlDispose(mtl);
    if (g) {
        GpAtomic* a = GpAtomicNew();
        // The mesh was built around the pelvis origin, so the atomic goes on the pelvis frame and
        // not on one of the limbs.
        GpAtomicAttachFrame(a, frames[0]);
        GpAtomicSetGeom(a, g, 0);
        GpClumpInsertAtomic(c, a);
        GpSkinAtomicBindHierarchy(a, h);
        GpSkinAtomicPipelineChoose(a, gpSKINPIPEGENERIC);
        GpGeomDispose(g);
    }
    return c;
}

// Lays out five keys for each of the 13 nodes, then writes them as one list of 65 keyframes, each
// linked to the key before it on the same node. The caller owns the result, which is null if the
// animation can't be made.
GtAnimAnimation* MakeWalkAnimation() {
    // Per node: swing keys about x over one second (0, 0.25, 0.5, 0.75, 1).
    const float swing = 28.0f, knee = 35.0f, arm = 22.0f;
    std::vector<std::vector<WalkKey>> nodes(kCharacterFrames);
    const float t[5] = {0, 0.25f, 0.5f, 0.75f, 1.0f};
    // Appends, so a node that already has its resting keys must be cleared first; otherwise the
    // new keys would land at 5 to 9 and never be read.
    auto curve = [&](int node, const float(&deg)[5], const float(&bob)[5]) {
        for (int k = 0; k < 5; ++k) nodes[size_t(node)].push_back({t[k], deg[k], bob[k]});
    };
    const float zero[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < kCharacterFrames; ++i) curve(i, zero, zero);
    nodes[0].clear();
    // First and last keys are equal in every curve, so the loop closes without a jump. The pelvis
    // is highest at 0.25 and 0.75, when both thighs pass through the vertical.
    curve(0, zero, {0, 0.03f, 0, 0.03f, 0});
    nodes[9].clear();
    curve(9, {swing, 0, -swing, 0, swing}, zero);
    nodes[11].clear();
    curve(11, {-swing, 0, swing, 0, -swing}, zero);
    nodes[10].clear();
    // Each knee bends while its own thigh swings from +28 to -28 degrees: the left at 0.25, the
    // right at 0.75.
    curve(10, {0, -knee, 0, 0, 0}, zero);
    nodes[12].clear();
    curve(12, {0, 0, 0, -knee, 0}, zero);
    nodes[5].clear();
    // Each arm swings against the leg on its side: the left arm starts at -22 degrees while the
    // left thigh starts at +28.
    curve(5, {-arm, 0, arm, 0, -arm}, zero);
    nodes[7].clear();
    curve(7, {arm, 0, -arm, 0, arm}, zero);

    // Keyframe order the toolkit plays: every node's first two keys, then the
    // later keys in the order the running time reaches their predecessors.
    struct Ref {
        int node, key;
    };
    std::vector<Ref> order;
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < kCharacterFrames; ++i) order.push_back({i, k});
    // Going round all nodes key by key gives the right order only because every node has the same
    // key times. Key k of node i lands at k * 13 + i; a node with times of its own would need a
    // real sort here.
    for (int k = 2; k < 5; ++k)
        for (int i = 0; i < kCharacterFrames; ++i) order.push_back({i, k});
    GtAnimAnimation* a = GtAnimAnimationNew(gpHANIMKEYFRAMETYPEID, int32_t(order.size()), 0, 1.0f);
    if (!a) return nullptr;
    auto* keys = static_cast<GpHAnimQuatKeyFrame*>(a->pFrames);
    // Where each node's keys landed in the list. A key's predecessor is always written earlier, so
    // the -1 is never used as an index.
    std::vector<std::vector<int>> slot(kCharacterFrames, std::vector<int>(5, -1));
    const float toRad = 3.14159265f / 180.0f;
    for (size_t j = 0; j < order.size(); ++j) {
        const Ref& r = order[j];
        const WalkKey& k = nodes[size_t(r.node)][size_t(r.key)];
        slot[size_t(r.node)][size_t(r.key)] = int(j);
        // A quaternion takes half the angle: 28 degrees gives sin 14 = 0.242 for x and cos 14 =
        // 0.970 for the real part.
        const float half = 0.5f * k.degrees * toRad;
        keys[j].time = k.time;
        keys[j].q = {std::sin(half), 0, 0, std::cos(half)};
        const GxV3d o = kParts[r.node].offset;
        // A key carries the whole offset from the parent, not a change to it; without the bind
        // offset the joints would collapse onto one another. The raised pelvis key has y = 1 +
        // 0.03.
        keys[j].t = {o.x, o.y + k.bob, o.z};
        keys[j].prevFrame = r.key > 0 ? &keys[slot[size_t(r.node)][size_t(r.key - 1)]] : nullptr;
    }
    return a;
}

}  // namespace ks_samples

namespace ks_samples {

namespace {

// The skinned character's atomic, taken out of its clump, its shirt recoloured.
GpAtomic* Body(GxRGBA shirt) {
    // Returns null if the clump is missing or came back without an atomic.
    GpClump* c = MakeSkinnedCharacter();
    if (!c) return nullptr;
    GpAtomic* a = nullptr;
    // The callback captures nothing, so the atomic is handed out through the data pointer.
    GpClumpForAllAtomics(
        c,
        [](GpAtomic* at, void* out) {
            *static_cast<GpAtomic**>(out) = at;
            return at;
        },
        &a);
    if (a) {
        // The atomic must let go of the clump, its frame and the hierarchy before the clump is
        // destroyed, or it would go on pointing into what is torn down with it.
        GpClumpExtractAtomic(c, a);
        GpAtomicAttachFrame(a, nullptr);
        GpSkinAtomicBindHierarchy(a, nullptr);
        // Entry 0 is taken to be the cloth material: the pelvis, whose triangles come first in the
        // mesh, wears it.
        if (a->geometry && a->geometry->materials.count > 0) a->geometry->materials.entries[0]->colour = shirt;
    }
    GpClumpDestroy(c);
    return a;
}

}  // namespace

// A box atomic of one colour on a frame of its own carrying a node ID.
GpAtomic* MakeNodeBox(GxV3d centre, GxV3d half, GxRGBA colour, int32_t nodeID) {
    // Only positions, normals and triangles are filled in; a static part has no skin, and the node
    // ID on its frame says which bone carries it.
    SkinnedMesh m;
    auto P = [&](int sx, int sy, int sz) {
        return GxV3d{centre.x + sx * half.x, centre.y + sy * half.y, centre.z + sz * half.z};
    };
    auto quad = [&](GxV3d a, GxV3d b, GxV3d c, GxV3d d, GxV3d n) {
        const uint16_t base = uint16_t(m.pos.size());
        for (GxV3d v : {a, b, c, d}) {
            m.pos.push_back(v);
            m.normal.push_back(n);
        }
        m.tris.push_back({{base, uint16_t(base + 1), uint16_t(base + 2)}, 0});
        m.tris.push_back({{base, uint16_t(base + 2), uint16_t(base + 3)}, 0});
    };
    quad(P(-1, -1, 1), P(1, -1, 1), P(1, 1, 1), P(-1, 1, 1), {0, 0, 1});
    quad(P(1, -1, -1), P(-1, -1, -1), P(-1, 1, -1), P(1, 1, -1), {0, 0, -1});
    quad(P(1, -1, 1), P(1, -1, -1), P(1, 1, -1), P(1, 1, 1), {1, 0, 0});
    quad(P(-1, -1, -1), P(-1, -1, 1), P(-1, 1, 1), P(-1, 1, -1), {-1, 0, 0});
    quad(P(-1, 1, 1), P(1, 1, 1), P(1, 1, -1), P(-1, 1, -1), {0, 1, 0});
    quad(P(-1, -1, -1), P(1, -1, -1), P(1, -1, 1), P(-1, -1, 1), {0, -1, 0});
    GpGeom* g = GpGeomNew(int32_t(m.pos.size()), int32_t(m.tris.size()),
                          gpGEOMPOSITIONS | gpGEOMNORMALS | gpGEOMLIGHT | gpGEOMMODULATEMTLCOLOR);
    if (!g) return nullptr;
    GpMtl* mtl = Colour(colour);
    std::memcpy(g->poses[0].positions, m.pos.data(), m.pos.size() * sizeof(GxV3d));
    std::memcpy(g->poses[0].normals, m.normal.data(), m.normal.size() * sizeof(GxV3d));
    for (size_t t = 0; t < m.tris.size(); ++t) {
        g->triangles[t] = m.tris[t];
        GpGeomTriangleSetMtl(g, &g->triangles[t], mtl);
    }
    GpMtlDispose(mtl);
    GpGeomComputeSphere(g, 0);
    GpGeomUnlock(g);
    GpAtomic* a = GpAtomicNew();
    GxFrame* f = GxFrameCreate();
    GpHAnimFrameSetID(f, nodeID);
    GpAtomicAttachFrame(a, f);
    GpAtomicSetGeom(a, g, 0);
    GpGeomDispose(g);
    return a;
}

GpTeamDictionary* MakeCrowdParts() {
    GpTeamDictionary* d = GpTeamDictionaryCreate(kCrowdParts);
    if (!d) return nullptr;
    // Parts 4 and 2 of kParts, so node IDs 5 and 3.
    const int32_t head = kFirstNodeID + 4, chest = kFirstNodeID + 2;
    GpTeamDictionarySetElement(d, 0, 0, Body({70, 90, 120, 255}), gpTEAMELEMENTSKINNED);
    GpTeamDictionarySetElement(d, 1, 0, Body({150, 40, 40, 255}), gpTEAMELEMENTSKINNED);
    GpTeamDictionarySetElement(d, 2, 0, Body({60, 130, 60, 255}), gpTEAMELEMENTSKINNED);
    // Hats sit on the head bone, scarves on the chest (bone-space boxes).
    GpTeamDictionarySetElement(d, 3, 0, MakeNodeBox({0, 0.26f, 0}, {0.13f, 0.03f, 0.13f}, {230, 200, 40, 255}, head),
                               gpTEAMELEMENTSTATIC);
    GpTeamDictionarySetElement(d, 4, 0, MakeNodeBox({0, 0.3f, 0}, {0.09f, 0.07f, 0.09f}, {30, 30, 30, 255}, head),
                               gpTEAMELEMENTSTATIC);
    // The chest's front face is at z = 0.11; the scarf reaches from 0.10 to 0.14 and so shows in
    // front of it, level with the top of the chest (0.22 to 0.28).
    GpTeamDictionarySetElement(d, 5, 0,
                               MakeNodeBox({0, 0.25f, 0.12f}, {0.16f, 0.03f, 0.02f}, {240, 240, 240, 255}, chest),
                               gpTEAMELEMENTSTATIC);
    GpTeamDictionarySetElement(
        d, 6, 0, MakeNodeBox({0, 0.25f, 0.12f}, {0.16f, 0.03f, 0.02f}, {40, 60, 200, 255}, chest), gpTEAMELEMENTSTATIC);
    // The builders' results are stored unchecked and tested here together, so the caller gets
    // either a full set or null.
    for (uint32_t e = 0; e < d->numEntries; ++e)
        if (!d->entries[e].elements[0]) {
            GpTeamDictionaryDelete(d);
            return nullptr;
        }
    return d;
}

GpHAnimHierarchy* MakeCrowdHierarchy() {
    // Flags and IDs must stay the same as in MakeSkinnedCharacter, since the bodies' bone indices
    // and the walk's keys count nodes in this order.
    int32_t ids[kCharacterFrames], flags[kCharacterFrames];
    NodeFlags(flags);
    for (int i = 0; i < kCharacterFrames; ++i) ids[i] = kFirstNodeID + i;
    return GpHAnimHierarchyNew(kCharacterFrames, flags, ids, 0, int32_t(sizeof(GpHAnimInterpFrame)));
}

}  // namespace ks_samples
