// Worlds from a triangle soup: the median-split BSP and the world chunk it is written as.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include "graphics/gxv3dops.h"
#include "plugins/world/gpinternal.h"

using namespace gpw;

namespace {

// Kept below the 63 pending subtrees that the walks and ReadNode allow, so a tree built here can
// be read back.
constexpr int kMaxDepth = 60;

// One node of the tree before it is written. Splits use type and the three values and own their
// children; sectors use vertices, tris, box and meshList. The size is 0 until SectorBuilder::Size
// has run.
struct DescNode {
    bool leaf = false;
    int32_t type = 0;
    float value = 0, leftValue = 0, rightValue = 0;
    std::unique_ptr<DescNode> left, right;
    // A sector: its vertices (original indices) and triangles (local indices).
    std::vector<int32_t> vertices;
    // Indices here point into this node's vertices, not into the description's positions.
    std::vector<GpGeomTriangle> tris;
    GxBoundBox box = {};
    uint32_t size = 0;              // chunk payload bytes
    std::vector<uint8_t> meshList;  // a sector's mesh-list extension, or empty
};

// A sector's mesh list as the reader would build it from the same triangles
// and materials, each mesh's triangles in the order the device's instancing
// draws a triangle list in: by their three indices sorted ascending,
// smallest first, equal ones kept in order. Stored with the sector, it
// spares the reader the build and the instancing its sort (which a list in
// that order passes through once, only checking it). Strip worlds keep
// building theirs: the instancing turns strips into a list and sorts that
// list whatever order the strips came in. Empty when there is nothing to
// store or the build fails (the reader then builds the list as before).
std::vector<uint8_t> SortedMeshList(const std::vector<GpGeomTriangle>& tris, const GpMtlArray* materials) {
    if (tris.empty() || !materials || materials->count == 0) return {};
    // Material base 0 and no strips, matching the base that Write stores and the plain triangle
    // lists sorted below.
    GpMeshList* list = BuildMeshList(tris.data(), static_cast<int32_t>(tris.size()), materials, 0, false);
    if (!list) return {};
    if (list->meshCount == 0) {
        GpMeshListDispose(list);
        return {};
    }
    GpMesh* meshes = GpMeshListMeshes(list);
    std::vector<std::array<uint16_t, 3>> order;
    for (uint32_t i = 0; i < list->meshCount; ++i) {
        GpMesh& m = meshes[i];
        order.resize(m.indexCount / 3);
        // Treats the mesh's indices as groups of three, so sorting moves whole triangles and
        // leaves the order inside each one, and with it the facing, as it was.
        std::memcpy(order.data(), m.indices, order.size() * sizeof order[0]);
        // The key is a sorted copy. Triangle 7, 2, 5 gets the key 2, 5, 7 and goes before 3, 4, 9,
        // yet is still stored as 7, 2, 5.
        auto key = [](const std::array<uint16_t, 3>& t) {
            std::array<uint16_t, 3> k = t;
            std::sort(k.begin(), k.end());
            return k;
        };
        std::stable_sort(
            order.begin(), order.end(),
            [&](const std::array<uint16_t, 3>& a, const std::array<uint16_t, 3>& b) { return key(a) < key(b); });
        std::memcpy(m.indices, order.data(), order.size() * sizeof order[0]);
    }
    std::vector<uint8_t> out(GpMeshListStreamSize(list, GX_FALSE));
    GxMemoryBuffer buffer = {nullptr, 0};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    const bool ok = s && GpMeshListStreamSave(list, GX_FALSE, s, materials) != nullptr;
    if (s) GxStreamClose(s, &buffer);
    // The list counts as stored when the save succeeded and gave exactly the announced number of
    // bytes. Otherwise the result is empty and the sector goes out without a mesh list.
    if (ok && buffer.length == out.size())
        std::memcpy(out.data(), buffer.start, out.size());
    else
        out.clear();
    GxEngineFreeMemory(buffer.start);
    GpMeshListDispose(list);
    return out;
}

// Turns the description into a tree and then into chunks. Build needs the centroids, Write needs
// the sizes that Size leaves in the nodes and, if the format has normals, the result of
// FaceNormals. The description is held by reference and must outlive the builder.
struct SectorBuilder {
    const GpWorldDesc& d;
    std::vector<GxV3d> centroid;
    std::vector<GpPackedNormal> normals;
    int32_t leaves = 0, planes = 0, vertexTotal = 0;

    // Splits by triangle centroids, so each triangle ends up in exactly one sector and none is
    // cut. The entries of tris are reordered in the process.
    std::unique_ptr<DescNode> Build(std::vector<int32_t>& tris, int depth) {
        auto n = std::make_unique<DescNode>();
        GxBoundBox cb = {};
        if (!tris.empty()) GxBoundBoxFromPoint(&cb, &centroid[tris[0]]);
        for (int32_t t : tris) GxBoundBoxExtend(&cb, &centroid[t]);
        GxV3d ext = {cb.sup.x - cb.inf.x, cb.sup.y - cb.inf.y, cb.sup.z - cb.inf.z};
        // Takes the axis along which the centroids spread furthest; on a tie x wins over y and y
        // over z.
        int32_t axis = ext.x >= ext.y && ext.x >= ext.z ? 0 : (ext.y >= ext.z ? 4 : 8);
        // When all centroids coincide the extent is 0 and no plane could separate them, so such a
        // set becomes one sector whatever its size.
        bool split =
            static_cast<int32_t>(tris.size()) > d.maxTrianglesPerSector && depth < kMaxDepth && Axis(ext, axis) > 0;
        if (!split) return MakeLeaf(std::move(n), tris);
        // A split needs more triangles than a limit of at least 1, so there are two or more and
        // neither half is empty. Five triangles divide into 2 and 3.
        size_t half = tris.size() / 2;
        std::nth_element(tris.begin(), tris.begin() + half, tris.end(),
                         [&](int32_t a, int32_t b) { return Axis(centroid[a], axis) < Axis(centroid[b], axis); });
        std::vector<int32_t> lo(tris.begin(), tris.begin() + half), hi(tris.begin() + half, tris.end());
        n->type = axis;
        n->value = Axis(centroid[tris[half]], axis);
        // The limits come from the vertices, not the centroids, so each side covers its triangles
        // completely. If the left half spans 2 to 6 and the right half 5 to 9, leftValue is 6 and
        // rightValue 5, and the sides overlap. The infinities are replaced by the first vertex
        // compared.
        n->leftValue = -INFINITY;
        n->rightValue = INFINITY;
        for (int32_t t : lo)
            for (uint16_t v : d.triangles[t].v) n->leftValue = std::max(n->leftValue, Axis(d.positions[v], axis));
        for (int32_t t : hi)
            for (uint16_t v : d.triangles[t].v) n->rightValue = std::min(n->rightValue, Axis(d.positions[v], axis));
        ++planes;
        n->left = Build(lo, depth + 1);
        n->right = Build(hi, depth + 1);
        return n;
    }

    std::unique_ptr<DescNode> MakeLeaf(std::unique_ptr<DescNode> n, const std::vector<int32_t>& tris) {
        n->leaf = true;
        ++leaves;
        // Maps original vertex numbers to local ones in order of first use. Triangles 40, 7, 12
        // and 12, 7, 9 give the vertices 40, 7, 12, 9 and the local triangles 0, 1, 2 and 2, 1, 3.
        std::unordered_map<int32_t, uint16_t> local;
        for (int32_t t : tris) {
            GpGeomTriangle out = {{0, 0, 0}, d.triangles[t].mtl};
            for (int k = 0; k < 3; ++k) {
                int32_t v = d.triangles[t].v[k];
                auto it = local.find(v);
                if (it == local.end()) {
                    it = local.emplace(v, static_cast<uint16_t>(n->vertices.size())).first;
                    n->vertices.push_back(v);
                }
                out.v[k] = it->second;
            }
            n->tris.push_back(out);
        }
        for (size_t i = 0; i < n->vertices.size(); ++i) {
            const GxV3d& p = d.positions[n->vertices[i]];
            if (i == 0)
                GxBoundBoxFromPoint(&n->box, &p);
            else
                GxBoundBoxExtend(&n->box, &p);
        }
        // Vertices shared between sectors are stored in each of them, so this total can exceed the
        // description's vertexCount.
        vertexTotal += static_cast<int32_t>(n->vertices.size());
        if (!(d.format & gpGEOMTRISTRIP)) n->meshList = SortedMeshList(n->tris, d.materials);
        return n;
    }

    // The sector's extension chunk's payload: its mesh list when it has one.
    static uint32_t ExtensionsSize(const DescNode* n) {
        return n->meshList.empty() ? 0 : gxCHUNKHEADERSIZE + static_cast<uint32_t>(n->meshList.size());
    }

    // Must agree with what Write puts out per vertex and with the format flags set in
    // GpWorldDescStreamSave, from which the reader works out the same sum.
    uint32_t PerVertex() const {
        return 12 + ((d.format & gpGEOMNORMALS) ? 4 : 0) + (d.prelit ? 4 : 0) + (d.texCoords ? 8 : 0);
    }

    // Fills in the size of every node from the bottom up and has to run before Write, which puts
    // it in the chunk headers. A node's own header is not included; the parent adds one for each
    // child.
    uint32_t Size(DescNode* n) {
        if (n->leaf)
            n->size = gxCHUNKHEADERSIZE + 44 + PerVertex() * static_cast<uint32_t>(n->vertices.size()) +
                      8 * static_cast<uint32_t>(n->tris.size()) + gxCHUNKHEADERSIZE + ExtensionsSize(n);
        else
            n->size = gxCHUNKHEADERSIZE + 24 + 2 * gxCHUNKHEADERSIZE + Size(n->left.get()) + Size(n->right.get());
        return n->size;
    }

    // Writes node `n` (sizes from Size) and its subtrees as world sector chunks, a leaf with its own vertices and
    // triangles and an extension chunk holding its mesh list when it has one; false when a write fails.
    bool Write(const DescNode* n, GxStream* s) {
        if (!PutHead(s, n->leaf ? gxID_LEAFSECTOR : gxID_SPLITSECTOR, n->size)) return false;
        Bytes b;
        if (!n->leaf) {
            b.S32(n->type);
            b.F32(n->value);
            b.U32(n->left->leaf ? 1 : 0);
            b.U32(n->right->leaf ? 1 : 0);
            b.F32(n->leftValue);
            b.F32(n->rightValue);
            return PutStruct(s, b) && Write(n->left.get(), s) && Write(n->right.get(), s);
        }
        // With base 0, the material words of the triangles index the world's material list
        // directly.
        b.S32(0);
        b.S32(static_cast<int32_t>(n->tris.size()));
        b.S32(static_cast<int32_t>(n->vertices.size()));
        for (const GxV3d* v : {&n->box.inf, &n->box.sup}) {
            b.F32(v->x);
            b.F32(v->y);
            b.F32(v->z);
        }
        b.S32(0);
        b.S32(0);
        // Positions, and likewise the other arrays, are looked up by original vertex number and
        // come out in the sector's local order, which the triangle indices refer to.
        for (int32_t v : n->vertices) {
            b.F32(d.positions[v].x);
            b.F32(d.positions[v].y);
            b.F32(d.positions[v].z);
        }
        if (d.format & gpGEOMNORMALS)
            for (int32_t v : n->vertices) b.Raw(&normals[v], 4);
        if (d.prelit)
            for (int32_t v : n->vertices) b.Raw(&d.prelit[v], 4);
        if (d.texCoords)
            for (int32_t v : n->vertices) {
                b.F32(d.texCoords[v].u);
                b.F32(d.texCoords[v].v);
            }
        for (const GpGeomTriangle& t : n->tris) {
            b.U16(t.v[0]);
            b.U16(t.v[1]);
            b.U16(t.v[2]);
            b.U16(t.mtl);
        }
        // The extension chunk is written even when it is empty, because the reader expects one
        // after each sector struct and Size has counted its header.
        if (!PutStruct(s, b) || !PutHead(s, gxID_PLUGINDATA, ExtensionsSize(n))) return false;
        return n->meshList.empty() ||
               (PutHead(s, gxID_MESHLIST, static_cast<uint32_t>(n->meshList.size())) &&
                GxStreamWriteBytes(s, n->meshList.data(), static_cast<uint32_t>(n->meshList.size())) != nullptr);
    }

    // One normal per original vertex, summed over all triangles before the split, so copies of a
    // vertex in different sectors are shaded alike.
    void FaceNormals() {
        std::vector<GxV3d> sum(static_cast<size_t>(d.vertexCount), GxV3d{0, 0, 0});
        for (int32_t t = 0; t < d.triangleCount; ++t) {
            const GxV3d &a = d.positions[d.triangles[t].v[0]], &b = d.positions[d.triangles[t].v[1]],
                        &c = d.positions[d.triangles[t].v[2]];
            // The cross product is left at its full length, twice the triangle's area, so larger
            // triangles weigh more in the sum.
            const GxV3d n = GxV3dCross(GxV3dSub(b, a), GxV3dSub(c, a));
            for (uint16_t v : d.triangles[t].v) sum[v] = GxV3dAdd(sum[v], n);
        }
        normals.resize(sum.size());
        for (size_t i = 0; i < sum.size(); ++i) {
            float len = GxV3dLength(sum[i]);
            // Scales the sum to length 127 to fit signed bytes: 0, 0, 4 gives k = 31.75 and is
            // stored as 0, 0, 127. A vertex whose sum is zero, such as one no triangle uses, gets
            // a zero normal instead of a division by zero.
            float k = len > 0 ? 127.0f / len : 0.0f;
            normals[i] = {static_cast<int8_t>(std::lround(sum[i].x * k)),
                          static_cast<int8_t>(std::lround(sum[i].y * k)),
                          static_cast<int8_t>(std::lround(sum[i].z * k)), 0};
        }
    }
};

}  // namespace

GxBool GpWorldDescStreamSave(const GpWorldDesc* d, GxStream* s) {
    // The upper limit is 21845 triangles: with three separate vertices each they need 65535
    // vertices, which still fits the 16-bit counts of a sector.
    if (!d || !s || d->triangleCount <= 0 || d->vertexCount <= 0 || d->maxTrianglesPerSector < 1 ||
        d->maxTrianglesPerSector > 0xffff / 3) {
        GxErrorPostCore(gxERRNULLARG);
        return GX_FALSE;
    }
    // Checked before anything else, because the centroids, normals and tree all use these indices
    // on the positions without testing them again.
    for (int32_t t = 0; t < d->triangleCount; ++t)
        for (uint16_t v : d->triangles[t].v)
            if (v >= d->vertexCount) {
                BadData("triangle vertex outside the description");
                return GX_FALSE;
            }
    SectorBuilder b{*d, {}, {}};
    b.centroid.resize(static_cast<size_t>(d->triangleCount));
    for (int32_t t = 0; t < d->triangleCount; ++t) {
        const GxV3d &p = d->positions[d->triangles[t].v[0]], &q = d->positions[d->triangles[t].v[1]],
                    &r = d->positions[d->triangles[t].v[2]];
        b.centroid[t] = {(p.x + q.x + r.x) / 3, (p.y + q.y + r.y) / 3, (p.z + q.z + r.z) / 3};
    }
    if (d->format & gpGEOMNORMALS) b.FaceNormals();
    std::vector<int32_t> all(static_cast<size_t>(d->triangleCount));
    for (int32_t t = 0; t < d->triangleCount; ++t) all[t] = t;
    std::unique_ptr<DescNode> root = b.Build(all, 0);
    // The flags must describe what Write stores. Split extents are set because every split here
    // has its own left and right values, which ReadSplit ignores without that flag. The prelit and
    // texture flags follow from whether the description has those arrays.
    uint32_t format = (d->format & ~0xff0084u) | gpWORLDSPLITEXTENTS |
                      (d->prelit ? static_cast<uint32_t>(gpGEOMPRELIT) : 0u) |
                      (d->texCoords ? static_cast<uint32_t>(gpGEOMTEXTURED) : 0u);
    if (!d->prelit) format &= ~static_cast<uint32_t>(gpGEOMPRELIT);
    GxBoundBox box;
    GxBoundBoxOfPoints(&box, d->positions, d->vertexCount);
    // Has to come before the headers are written, since the world chunk's size depends on it.
    uint32_t rootSize = b.Size(root.get());
    GpMtlArray empty = {nullptr, 0, 0};
    const GpMtlArray* mats = d->materials ? d->materials : &empty;
    // World struct, material list, root node and the header of an empty extension chunk. The world
    // chunk's own header is not counted.
    uint32_t total = gxCHUNKHEADERSIZE + 64 + gxCHUNKHEADERSIZE + GpMtlArrayStreamSize(mats) + gxCHUNKHEADERSIZE +
                     rootSize + gxCHUNKHEADERSIZE;
    Bytes w;
    w.U32(root->leaf ? 1 : 0);
    w.F32(0);
    w.F32(0);
    w.F32(0);
    w.S32(d->triangleCount);
    // The number of vertices stored over all sectors, not the description's count: the reader
    // reserves its array space from this field.
    w.S32(b.vertexTotal);
    w.S32(b.planes);
    w.S32(b.leaves);
    w.S32(0);
    w.U32(format);
    for (const GxV3d* v : {&box.sup, &box.inf}) {
        w.F32(v->x);
        w.F32(v->y);
        w.F32(v->z);
    }
    // Stops at the first failed write, which can leave part of a world in the stream. The final
    // empty extension chunk is needed because the reader looks for the world's extensions after
    // the tree.
    bool ok = PutHead(s, gxID_WORLD, total) && PutStruct(s, w) && GpMtlArrayStreamSave(mats, s) &&
              b.Write(root.get(), s) && PutHead(s, gxID_PLUGINDATA, 0);
    return ok ? GX_TRUE : GX_FALSE;
}
