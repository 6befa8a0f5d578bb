// Writing a level's files.
#include "levelwrite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "bake.h"
#include "blocktex.h"
#include "graphics/gpclump.h"
#include "graphics/gpmatfx.h"
#include "graphics/gppvs.h"
#include "graphics/gpuserdata.h"
#include "graphics/gpuvanim.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "graphics/gxv3dops.h"
#include "levelmesh.h"
#include "pngfile.h"
#include "raygrid.h"
#include "samples.h"
#include "skytex.h"

namespace ks_level {

namespace {

constexpr float kPi = 3.14159265f;
// The drawn world's sectors: at most this many triangles each.
constexpr int32_t kSectorTriangles = 3000;
constexpr int32_t kCollisionSectorTriangles = 256;

uint32_t FilterWord(int32_t filter, int32_t addressU, int32_t addressV) {
    return uint32_t(filter) | uint32_t(addressU) << 8 | uint32_t(addressV) << 12;
}

// A white material carrying a texture of that name (only the name is written).
GpMtl* NamedMaterial(const std::string& texture, uint32_t filter) {
    GpMtl* m = GpMtlNew();
    if (!m) return nullptr;
    GxTexture* t = GxTextureCreate(nullptr);
    if (t) {
        GxTextureRename(t, texture.c_str());
        t->filterAddressing = filter;
        GpMtlSetTexture(m, t);
        GxTextureDispose(t);
    }
    return m;
}

// The texture a material with relief is drawn with: its colours, its heights in alpha.
std::string ReliefName(const std::string& texture) { return texture + "_relief"; }

// The materials of the level, each texture wrapped and mipmapped. While the
// list lives, a dictionary of textures of those names is the current one, so
// that a world read back finds its materials' textures.
struct MaterialList {
    GpMtlArray array;
    GxTexDictionary* dict;
    GxTexDictionary* saved;
    bool ok = true;  // false when a material's effects could not be given
    explicit MaterialList(const Level& level) : dict(GxTextureDictNew()), saved(GxTextureDictCurrent()) {
        GpMtlArrayInit(&array);
        if (dict) GxTextureDictMakeCurrent(dict);
        // The reflection the glass shows.
        if (dict) {
            GxTexture* env = GxTextureCreate(nullptr);
            if (env) {
                GxTextureRename(env, "reflect01");
                GxTextureDictInsert(dict, env);
            }
        }
        for (const WorldMaterial& w : WorldMaterials(level)) {
            GpMtl* m = NamedMaterial(w.texture,
                                     FilterWord(gxFILTERLINEARMIPLINEAR, gxTEXTUREADDRESSWRAP, gxTEXTUREADDRESSWRAP));
            if (m) {
                // The dictionary keeps a reference of its own.
                if (dict && m->texture && !GxTextureDictLookup(dict, w.texture.c_str()) && GxTextureAddRef(m->texture))
                    GxTextureDictInsert(dict, m->texture);
                if (!Effects(m, w)) ok = false;
                GpMtlArrayAppend(&array, m);
                GpMtlDispose(m);
            }
        }
    }
    ~MaterialList() {
        GpMtlArrayClear(&array);
        GxTextureDictMakeCurrent(saved);
        if (dict) GxTextureDictDispose(dict);
    }
    MaterialList(const MaterialList&) = delete;
    MaterialList& operator=(const MaterialList&) = delete;

private:
    // A shiny material reflects the sky ("reflect01") by its shine; one with
    // relief is drawn with its relief texture (ReliefName: the colours with
    // the heights in alpha, which the level file carries) shifted toward the
    // light by `bump` texels.
    bool Effects(GpMtl* m, const WorldMaterial& w) {
        if (w.shine <= 0 && w.bump <= 0) return true;
        const int32_t type = w.shine > 0 && w.bump > 0 ? gpMATFXBUMPENV : w.bump > 0 ? gpMATFXBUMP : gpMATFXENV;
        if (!dict || !GpMatFXMaterialChooseEffects(m, type)) return false;
        if (w.shine > 0) {
            GxTexture* env = GxTextureDictLookup(dict, "reflect01");
            if (!env || !GpMatFXMaterialSetEnvTexture(m, env) || !GpMatFXMaterialSetEnvCoefficient(m, w.shine))
                return false;
        }
        if (w.bump > 0) {
            const std::string name = ReliefName(w.texture);
            GxTexture* relief = GxTextureDictLookup(dict, name.c_str());
            if (!relief) {
                relief = GxTextureCreate(nullptr);
                if (!relief) return false;
                GxTextureRename(relief, name.c_str());
                relief->filterAddressing =
                    FilterWord(gxFILTERLINEARMIPLINEAR, gxTEXTUREADDRESSWRAP, gxTEXTUREADDRESSWRAP);
                GxTextureDictInsert(dict, relief);
            }
            GpMatFXSlot* slot = GpMatFXMaterialSlot(m, gpMATFXSLOTBUMP);
            if (!slot || !GxTextureAddRef(relief)) return false;
            slot->bump.bumpTexture = relief;
            GpMatFXMaterialSetBumpiness(m, w.bump);
        }
        return true;
    }
};

// True when a material of the list draws with effects.
bool HasEffects(const GpMtl* m) { return GpMatFXMaterialEffectType(m) != gpMATFXNONE; }

// Every sector holding a surface with effects draws through the effects'
// pipeline (the flag travels with the sector).
void EnableEffects(GpWorld* w) {
    GpWorldVisitLeaves(
        w,
        [](GpWorldLeaf* l, void* d) {
            const GpWorld* world = static_cast<const GpWorld*>(d);
            for (int32_t t = 0; t < l->triangleCount; ++t) {
                const int32_t index = int32_t(l->materialBase) + l->triangles[t].mtl;
                if (index < world->materials.count && HasEffects(world->materials.entries[index])) {
                    GpMatFXSectorEnable(l);
                    break;
                }
            }
            return l;
        },
        w);
}

// The world chunk of a mesh; prelit colours when given.
std::vector<uint8_t> WorldChunk(const Mesh& mesh, const std::vector<Rgba>* prelit, const GpMtlArray* materials,
                                int32_t perSector, bool normals) {
    std::vector<GxV3d> pos;
    std::vector<GpTexCoords> uv;
    std::vector<GxRGBA> colours;
    std::vector<GpGeomTriangle> tris;
    for (const Vertex& v : mesh.vertices) {
        pos.push_back({v.p.x, v.p.y, v.p.z});
        uv.push_back({v.u, v.v});
    }
    if (prelit)
        for (const Rgba& c : *prelit) colours.push_back({c.r, c.g, c.b, c.a});
    for (const Tri& t : mesh.tris)
        tris.push_back({{uint16_t(t.a), uint16_t(t.b), uint16_t(t.c)}, uint16_t(t.material)});
    GpWorldDesc d = {pos.data(),  int32_t(pos.size()),
                     uv.data(),   prelit ? colours.data() : nullptr,
                     tris.data(), int32_t(tris.size()),
                     materials,   uint32_t(gpGEOMTRISTRIP) | (normals ? uint32_t(gpGEOMNORMALS) : 0u),
                     perSector};
    return ks_samples::WriteToMemory(
        [](GxStream* s, const void* desc) {
            return GpWorldDescStreamSave(static_cast<const GpWorldDesc*>(desc), s) != 0;
        },
        &d);
}

GpWorld* ReadWorld(const std::vector<uint8_t>& bytes) {
    GxMemoryBuffer in = {const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
    GpWorld* w = s && GxStreamFindChunk(s, gxID_WORLD, nullptr, nullptr) ? GpWorldStreamRead(s) : nullptr;
    if (s) GxStreamClose(s, nullptr);
    return w;
}

// ---- visibility sets ----

// Where an eye may be in a sector's region: a grid across it at several heights.
std::vector<V3> Eyes(const GxBoundBox& b) {
    std::vector<V3> out;
    const float ys[4] = {b.inf.y + 0.6f, b.inf.y + 1.7f, 0.5f * (b.inf.y + b.sup.y), b.sup.y + 2.0f};
    for (float y : ys)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                const float fx = 0.1f + 0.4f * float(i), fz = 0.1f + 0.4f * float(j);
                out.push_back({b.inf.x + (b.sup.x - b.inf.x) * fx, y, b.inf.z + (b.sup.z - b.inf.z) * fz});
            }
    return out;
}

// Points just in front of a sector's surfaces: some of its triangles' middles.
std::vector<V3> Targets(const GpWorldLeaf* l) {
    std::vector<V3> out;
    const int32_t n = l->triangleCount, want = 40;
    const int32_t stride = std::max(1, n / want);
    for (int32_t i = 0; i < n; i += stride) {
        const uint16_t* v = l->triangles[i].v;
        const GxV3d &a = l->positions[v[0]], &b = l->positions[v[1]], &c = l->positions[v[2]];
        const GxV3d cross = GxV3dCross(GxV3dSub(b, a), GxV3dSub(c, a));
        const float len = GxV3dLength(cross);
        if (len <= 0) continue;
        const GxV3d nrm = GxV3dScale(cross, 1.0f / len);
        out.push_back({(a.x + b.x + c.x) / 3 + nrm.x * 0.05f, (a.y + b.y + c.y) / 3 + nrm.y * 0.05f,
                       (a.z + b.z + c.z) / 3 + nrm.z * 0.05f});
    }
    return out;
}

bool BoxesTouch(const GxBoundBox& a, const GxBoundBox& b) {
    const float e = 0.05f;
    return a.inf.x <= b.sup.x + e && b.inf.x <= a.sup.x + e && a.inf.y <= b.sup.y + e && b.inf.y <= a.sup.y + e &&
           a.inf.z <= b.sup.z + e && b.inf.z <= a.sup.z + e;
}

// Sector B may be seen from sector A when some eye point of A's region sees
// some point of B's surfaces past the level's solids; neighbours always see
// each other. Returns the number of sectors.
size_t ComputeVisibility(GpWorld* w, const RayGrid& occluders) {
    std::vector<GpWorldLeaf*> sectors;
    GpWorldVisitLeaves(
        w,
        [](GpWorldLeaf* l, void* d) {
            static_cast<std::vector<GpWorldLeaf*>*>(d)->push_back(l);
            return l;
        },
        &sectors);
    const int32_t n = int32_t(sectors.size());
    std::vector<std::vector<V3>> eyes, targets;
    for (GpWorldLeaf* l : sectors) {
        eyes.push_back(Eyes(l->partitionBox));
        targets.push_back(Targets(l));
    }
    const int32_t bytes = (n + 7) / 8;
    std::vector<std::vector<uint8_t>> sets(size_t(n), std::vector<uint8_t>(size_t(bytes), 0));
    auto sees = [&](int32_t a, int32_t b) {
        for (const V3& e : eyes[size_t(a)])
            for (const V3& t : targets[size_t(b)])
                if (!occluders.Blocked(e, t)) return true;
        return false;
    };
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = a; b < n; ++b) {
            const bool seen =
                a == b || BoxesTouch(sectors[size_t(a)]->bbox, sectors[size_t(b)]->bbox) || sees(a, b) || sees(b, a);
            if (!seen) continue;
            sets[size_t(a)][size_t(b / 8)] |= uint8_t(1u << (b % 8));
            sets[size_t(b)][size_t(a / 8)] |= uint8_t(1u << (a % 8));
        }
    for (int32_t i = 0; i < n; ++i) GpPVSSetSectorData(sectors[size_t(i)], i, sets[size_t(i)].data(), bytes);
    GpPVSSetWorldHasData(w, GX_TRUE);
    return size_t(n);
}

// ---- objects of the level file ----

GpLamp* AddLamp(GpClump* clump, int32_t kind, V3 colour, const GxMatrix* place, float radius) {
    GpLamp* lamp = GpLampNew(kind);
    if (!lamp) return nullptr;
    GpColourF c = {colour.x, colour.y, colour.z, 1.0f};
    GpLampSetColour(lamp, &c);
    if (radius > 0) lamp->radius = radius;
    GxFrame* f = GxFrameCreate();
    if (place) {
        *GxFrameGetMatrix(f) = *place;
        GxFrameMarkDirty(f);
    }
    GxFrameAddChild(GpClumpGetFrame(clump), f);
    GpLampSetFrame(lamp, f);
    GpClumpInsertLamp(clump, lamp);
    return lamp;
}

// The lights that light the level's models (the world itself carries its baked light): the sky's ambient light,
// the sun shining along -SunDirection, and the lamps.
GpClump* MakeLights(const Level& level) {
    GpClump* clump = GpClumpNew();
    GpClumpSetFrame(clump, GxFrameCreate());
    AddLamp(clump, gpLAMPAMBIENT, level.ambient, nullptr, 0);
    const V3 s = SunDirection(level);
    GxMatrix m;
    std::memset(&m, 0, sizeof m);
    m.at = {-s.x, -s.y, -s.z};
    // right = up x at with up = +y, normalised; then up = at x right.
    GxV3d r = {m.at.z, 0, -m.at.x};
    const float rl = std::sqrt(r.x * r.x + r.z * r.z);
    r = rl > 1e-6f ? GxV3d{r.x / rl, 0, r.z / rl} : GxV3d{1, 0, 0};
    m.right = r;
    m.up = {m.at.y * r.z - m.at.z * r.y, m.at.z * r.x - m.at.x * r.z, m.at.x * r.y - m.at.y * r.x};
    AddLamp(clump, gpLAMPDIRECTIONAL, level.sunColour, &m, 0);
    for (const Lamp& l : level.lamps) {
        GxMatrix p;
        std::memset(&p, 0, sizeof p);
        p.right = {1, 0, 0}, p.up = {0, 1, 0}, p.at = {0, 0, 1}, p.pos = {l.at.x, l.at.y, l.at.z};
        AddLamp(clump, gpLAMPPOINT, l.colour, &p, l.radius);
    }
    return clump;
}

// A box geometry over lo..hi whose string user data names the region.
GpGeom* RegionBox(const Region& r, GpMtl* material) {
    GpGeom* g = GpGeomNew(8, 12, gpGEOMPOSITIONS);
    if (!g) return nullptr;
    for (int i = 0; i < 8; ++i)
        g->poses[0].positions[i] = {(i & 1) ? r.hi.x : r.lo.x, (i & 2) ? r.hi.y : r.lo.y, (i & 4) ? r.hi.z : r.lo.z};
    const uint16_t faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                   {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (int t = 0; t < 12; ++t) {
        g->triangles[t] = {{faces[t][0], faces[t][1], faces[t][2]}, 0};
        GpGeomTriangleSetMtl(g, &g->triangles[t], material);
    }
    GpUserDataTable* table = GpUserDataTableOf(gpUSERDATAGEOMETRY, g);
    const int32_t slot = table ? GpUserDataTableAddArray(table, "region", gpSTRINGUSERDATA, 1) : -1;
    const std::string name = "region " + std::to_string(r.id);
    if (slot < 0 || !GpUserDataArraySetString(&table->arrays[slot], 0, name.c_str())) {
        GpGeomDispose(g);
        return nullptr;
    }
    GpGeomComputeSphere(g, 0);
    if (!GpGeomUnlock(g)) {
        GpGeomDispose(g);
        return nullptr;
    }
    return g;
}

GpClump* MakeRegions(const Level& level) {
    GpClump* clump = GpClumpNew();
    GxFrame* root = GxFrameCreate();
    GpClumpSetFrame(clump, root);
    GpMtl* mtl = GpMtlNew();
    bool ok = mtl != nullptr;
    for (const Region& r : level.regions) {
        GpGeom* g = ok ? RegionBox(r, mtl) : nullptr;
        if (!g) {
            ok = false;
            break;
        }
        GpAtomic* a = GpAtomicNew();
        GpAtomicAttachFrame(a, root);
        GpAtomicSetGeom(a, g, 0);
        GpClumpInsertAtomic(clump, a);
        GpGeomDispose(g);
    }
    if (mtl) GpMtlDispose(mtl);
    if (!ok) {
        GpClumpDestroy(clump);
        return nullptr;
    }
    return clump;
}

// One clump of flat panes, each seen from both sides, all of one material (the clump takes it).
GpClump* MakePanes(const std::vector<Panel>& panes, uint32_t format, GpMtl* material) {
    if (!material) return nullptr;
    const int32_t quads = int32_t(panes.size()) * 2;
    GpGeom* g = GpGeomNew(quads * 4, quads * 2, format);
    if (!g) {
        GpMtlDispose(material);
        return nullptr;
    }
    int32_t v = 0, t = 0;
    for (const Panel& p : panes) {
        V3 c[4], n;
        PanelCorners(p, 0.02f, c, &n);
        for (int side = 0; side < 2; ++side) {
            const float f = side ? -1.0f : 1.0f;
            const int order[4] = {0, side ? 3 : 1, 2, side ? 1 : 3};
            const GpTexCoords uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int k = 0; k < 4; ++k) {
                const V3& q = c[order[k]];
                g->poses[0].positions[v + k] = {q.x, q.y, q.z};
                if (g->poses[0].normals) g->poses[0].normals[v + k] = {n.x * f, n.y * f, n.z * f};
                if (g->prelit) g->prelit[v + k] = {255, 255, 255, 255};
                if (format & gpGEOMTEXTURED) g->texCoords[0][v + k] = uv[order[k]];
            }
            // Corners 0, 1, 2, 3 run clockwise seen from the front; wound counter-clockwise for the viewer.
            g->triangles[t++] = {{uint16_t(v), uint16_t(v + 2), uint16_t(v + 1)}, 0};
            g->triangles[t++] = {{uint16_t(v), uint16_t(v + 3), uint16_t(v + 2)}, 0};
            v += 4;
        }
    }
    for (int32_t k = 0; k < t; ++k) GpGeomTriangleSetMtl(g, &g->triangles[k], material);
    GpMtlDispose(material);
    GpGeomComputeSphere(g, 0);
    if (!GpGeomUnlock(g)) {
        GpGeomDispose(g);
        return nullptr;
    }
    GpClump* clump = GpClumpNew();
    GxFrame* root = GxFrameCreate();
    GpClumpSetFrame(clump, root);
    GpAtomic* a = GpAtomicNew();
    GpAtomicAttachFrame(a, root);
    GpAtomicSetGeom(a, g, 0);
    GpClumpInsertAtomic(clump, a);
    GpGeomDispose(g);
    GpMatFXAtomicEnable(a);
    return clump;
}

// Glass: pale and half see-through, lit, reflecting the sky ("reflect01").
GpClump* MakeGlass(const Level& level) {
    GpMtl* m = GpMtlNew();
    if (!m) return nullptr;
    m->colour = {120, 140, 150, 96};
    GxTexture* env = GxTextureDictLookup(GxTextureDictCurrent(), "reflect01");
    if (!env || !GpMatFXMaterialChooseEffects(m, gpMATFXENV) || !GpMatFXMaterialSetEnvTexture(m, env) ||
        !GpMatFXMaterialSetEnvCoefficient(m, 0.6f)) {
        GpMtlDispose(m);
        return nullptr;
    }
    return MakePanes(level.glass, gpGEOMPOSITIONS | gpGEOMNORMALS | gpGEOMLIGHT | gpGEOMMODULATEMTLCOLOR, m);
}

// Lit signs: "sign01" at full light, its picture running along it ("signscroll", one turn in two seconds).
GpClump* MakeSigns(const Level& level, GtAnimAnimation* scroll) {
    GpMtl* m = NamedMaterial("sign01", FilterWord(gxFILTERLINEAR, gxTEXTUREADDRESSWRAP, gxTEXTUREADDRESSCLAMP));
    if (!m) return nullptr;
    if (!GpMatFXMaterialChooseEffects(m, gpMATFXUVTRANSFORM) || !GpUVAnimMaterialSetAnim(m, 0, scroll)) {
        GpMtlDispose(m);
        return nullptr;
    }
    return MakePanes(level.signs, gpGEOMPOSITIONS | gpGEOMPRELIT | gpGEOMTEXTURED, m);
}

bool PutClump(GxStream* s, GpClump* clump) {
    if (!clump) return false;
    const bool ok = GpClumpStreamSave(clump, s) != nullptr;
    GpClumpDestroy(clump);
    return ok;
}

// The sky dome: a sphere of radius 5 seen from inside, white, carrying the sky's picture.
GpClump* MakeSkyDome(const std::string& texture) {
    const int rings = 16, sides = 32;
    const float radius = 5.0f;
    const int32_t vertices = (rings + 1) * (sides + 1), triangles = rings * sides * 2;
    GpGeom* g = GpGeomNew(vertices, triangles, gpGEOMPRELIT | gpGEOMTEXTURED);
    if (!g) return nullptr;
    GpMtl* mtl = NamedMaterial(texture, FilterWord(gxFILTERLINEAR, gxTEXTUREADDRESSWRAP, gxTEXTUREADDRESSCLAMP));
    for (int j = 0; j <= rings; ++j)
        for (int i = 0; i <= sides; ++i) {
            const float lat = kPi / 2 - kPi * float(j) / float(rings), lon = 2 * kPi * float(i) / float(sides);
            const int k = j * (sides + 1) + i;
            g->poses[0].positions[k] = {radius * std::cos(lat) * std::cos(lon), radius * std::sin(lat),
                                        radius * std::cos(lat) * std::sin(lon)};
            g->prelit[k] = {255, 255, 255, 255};
            g->texCoords[0][k] = {float(i) / float(sides), float(j) / float(rings)};
        }
    int32_t t = 0;
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < sides; ++i) {
            const uint16_t a = uint16_t(j * (sides + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + sides + 1),
                           d = uint16_t(c + 1);
            // Wound to face the middle.
            g->triangles[t++] = {{a, d, b}, 0};
            g->triangles[t++] = {{a, c, d}, 0};
        }
    for (int32_t k = 0; k < triangles; ++k) GpGeomTriangleSetMtl(g, &g->triangles[k], mtl);
    if (mtl) GpMtlDispose(mtl);
    GpGeomComputeSphere(g, 0);
    if (!GpGeomUnlock(g)) {
        GpGeomDispose(g);
        return nullptr;
    }
    GpClump* c = GpClumpNew();
    GxFrame* root = GxFrameCreate();
    GpClumpSetFrame(c, root);
    GpAtomic* a = GpAtomicNew();
    GpAtomicAttachFrame(a, root);
    GpAtomicSetGeom(a, g, 0);
    GpClumpInsertAtomic(c, a);
    GpGeomDispose(g);
    return c;
}

// ---- the node network ----

class Record {
public:
    void Count(int32_t n) { Int(n); }
    void Name(const char* s) { m_Bytes.insert(m_Bytes.end(), s, s + std::strlen(s) + 1); }
    void Int(int32_t v) {
        for (int k = 0; k < 4; ++k) m_Bytes.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    }
    void Float(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        Int(int32_t(u));
    }
    void Vector(V3 v) {
        Float(v.x);
        Float(v.y);
        Float(v.z);
    }
    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }

private:
    std::vector<uint8_t> m_Bytes;
};

// The node count, each node's record (its position), the hint count, each
// hint's record (name, type, position, yaw, node, zone radius).
std::vector<uint8_t> NodeNetwork(const Level& level, size_t* hintCount) {
    std::vector<Hint> hints = level.hints;
    const char* const kinds[] = {"player", "enemy", "civilian"};
    int counts[3] = {0, 0, 0};
    for (const Spawn& s : level.spawns) {
        const int k = int(s.kind);
        hints.push_back({"spawn_" + std::string(kinds[k]) + "_" + std::to_string(++counts[k]), kHintNone, s.at, s.yaw,
                         0.5f, s.line});
    }
    Record r;
    r.Count(int32_t(level.nodes.size()));
    for (const Node& n : level.nodes) {
        r.Count(1);
        r.Name("pos");
        r.Vector(n.at);
    }
    r.Count(int32_t(hints.size()));
    for (const Hint& h : hints) {
        // The hint belongs to the nearest node within 3 m.
        int32_t node = -1;
        float best = 9.0f;
        for (size_t i = 0; i < level.nodes.size(); ++i) {
            const V3& p = level.nodes[i].at;
            const float d =
                (p.x - h.at.x) * (p.x - h.at.x) + (p.y - h.at.y) * (p.y - h.at.y) + (p.z - h.at.z) * (p.z - h.at.z);
            if (d < best) best = d, node = int32_t(i);
        }
        r.Count(6);
        r.Name("name");
        r.Name(h.name.c_str());
        r.Name("type");
        r.Int(h.type);
        r.Name("pos");
        r.Vector(h.at);
        r.Name("yaw");
        r.Float(h.yaw);
        r.Name("nodeid");
        r.Int(node);
        r.Name("zoneradius");
        r.Float(h.radius);
    }
    *hintCount = hints.size();
    return r.Bytes();
}

// ---- textures ----

// The level's surface textures in block form, from the pictures beside the
// level (<data>/textures/<name>.png): every opaque picture whose sides are
// powers of two. A picture with alpha stays a picture (its edges would
// lose their alpha), and so does one not written yet, which the game then
// reads by its name as before.
std::vector<uint8_t> TextureDictionary(const Level& level, const std::string& dataRoot, size_t* count) {
    std::vector<ks_blocktex::Entry> entries;
    auto pow2 = [](uint32_t v) { return v >= 4 && (v & (v - 1)) == 0; };
    for (const WorldMaterial& w : WorldMaterials(level)) {
        bool seen = false;
        for (const ks_blocktex::Entry& e : entries) seen = seen || e.name == w.texture;
        if (seen) continue;
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> rgba;
        bool alpha = false;
        if (!ks_png::Read(dataRoot + "/textures/" + w.texture + ".png", &width, &height, &rgba, &alpha) || alpha ||
            !pow2(width) || !pow2(height))
            continue;
        ks_blocktex::Entry e;
        e.name = w.texture;
        e.filterAddressing = FilterWord(gxFILTERLINEARMIPLINEAR, gxTEXTUREADDRESSWRAP, gxTEXTUREADDRESSWRAP);
        e.picture.width = width;
        e.picture.height = height;
        e.picture.rgb.resize(size_t(width) * height * 3);
        for (size_t i = 0; i < size_t(width) * height; ++i)
            for (int k = 0; k < 3; ++k) e.picture.rgb[3 * i + size_t(k)] = rgba[4 * i + size_t(k)];
        if (w.bump > 0) {
            // The relief: the same colours, the brightness (stretched to the full range) as the height.
            ks_blocktex::Entry r = e;
            r.name = ReliefName(w.texture);
            const size_t n = size_t(width) * height;
            r.picture.alpha.resize(n);
            std::vector<float> lum(n);
            float lo = 255, hi = 0;
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* c = &e.picture.rgb[3 * i];
                lum[i] = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
                lo = std::min(lo, lum[i]);
                hi = std::max(hi, lum[i]);
            }
            const float span = hi > lo ? 255.0f / (hi - lo) : 0.0f;
            for (size_t i = 0; i < n; ++i) r.picture.alpha[i] = uint8_t(std::lround((lum[i] - lo) * span));
            entries.push_back(std::move(e));
            entries.push_back(std::move(r));
            continue;
        }
        entries.push_back(std::move(e));
    }
    *count = entries.size();
    return entries.empty() ? std::vector<uint8_t>{} : ks_blocktex::DictionaryChunk(entries);
}

// ---- files ----

bool SaveBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) ok = false;
    return ok;
}

}  // namespace

bool WriteLevel(const Level& level, const std::string& dataRoot, std::string* error, WriteReport* report) {
    auto fail = [&](const std::string& why) {
        *error = level.file + ": " + why;
        return false;
    };
    const Mesh drawn = BuildRenderMesh(level);
    const Mesh solid = BuildCollisionMesh(level);
    if (drawn.vertices.size() > 65535)
        return fail("the drawn world has " + std::to_string(drawn.vertices.size()) +
                    " vertices, more than 65535: give a larger 'detail'");
    if (solid.vertices.size() > 65535) return fail("the collision world has more than 65535 vertices");
    const RayGrid occluders(solid);
    const std::vector<Rgba> light = Bake(level, drawn, occluders);
    MaterialList materials(level);
    if (!materials.ok) return fail("the materials' reflections and relief cannot be given");

    // The drawn world (with normals, for the reflections and the relief), read
    // back to give it its visibility sets and its effects' sectors.
    std::vector<uint8_t> chunk = WorldChunk(drawn, &light, &materials.array, kSectorTriangles, true);
    GpWorld* world = chunk.empty() ? nullptr : ReadWorld(chunk);
    if (!world) return fail("the drawn world does not write and read back");
    const size_t sectors = ComputeVisibility(world, occluders);
    EnableEffects(world);
    std::vector<uint8_t> levelFile = ks_samples::WriteToMemory(
        [](GxStream* out, const void* w) { return GpWorldStreamSave(static_cast<const GpWorld*>(w), out) != nullptr; },
        world);
    GpWorldDispose(world);
    const std::vector<uint8_t> objects = ks_samples::WriteToMemory(
        [](GxStream* s, const void* l) {
            const Level& lv = *static_cast<const Level*>(l);
            bool ok =
                ks_samples::PutGroupOpen(s, "lights") && PutClump(s, MakeLights(lv)) && ks_samples::PutGroupClose(s);
            if (ok && !lv.glass.empty())
                ok = ks_samples::PutGroupOpen(s, "glass_alpha") && PutClump(s, MakeGlass(lv)) &&
                     ks_samples::PutGroupClose(s);
            if (ok && !lv.signs.empty()) {
                GtAnimAnimation* scroll = ks_samples::MakeUVScroll("signscroll", 1, 0, 2.0f);
                ok = scroll && ks_samples::PutGroupOpen(s, "glow_add") && ks_samples::PutUVDictionary(s, scroll) &&
                     PutClump(s, MakeSigns(lv, scroll)) && ks_samples::PutGroupClose(s);
                if (scroll) GpUVAnimRelease(scroll);
            }
            return ok;
        },
        &level);
    if (levelFile.empty() || objects.empty()) return fail("the level file does not write");
    levelFile.insert(levelFile.end(), objects.begin(), objects.end());
    // The textures go first: the world's materials find them when the world is read.
    size_t compressed = 0;
    const std::vector<uint8_t> textures = TextureDictionary(level, dataRoot, &compressed);
    levelFile.insert(levelFile.begin(), textures.begin(), textures.end());
    // The regions become triggers of the collision world, so the map reads them after it (add_data).
    const std::vector<uint8_t> regions = ks_samples::WriteToMemory(
        [](GxStream* s, const void* l) {
            return ks_samples::PutGroupOpen(s, "regions_trig") &&
                   PutClump(s, MakeRegions(*static_cast<const Level*>(l))) && ks_samples::PutGroupClose(s);
        },
        &level);
    if (regions.empty()) return fail("the regions do not write");

    const std::vector<uint8_t> collision =
        WorldChunk(solid, nullptr, &materials.array, kCollisionSectorTriangles, true);
    if (collision.empty()) return fail("the collision world does not write");
    const std::string skyTexture = "sky_" + level.name;
    GpClump* dome = MakeSkyDome(skyTexture);
    const std::vector<uint8_t> sky =
        dome ? ks_samples::WriteToMemory(
                   [](GxStream* s, const void* c) {
                       return GpClumpStreamSave(static_cast<const GpClump*>(c), s) != nullptr;
                   },
                   dome)
             : std::vector<uint8_t>{};
    if (dome) GpClumpDestroy(dome);
    if (sky.empty()) return fail("the sky dome does not write");
    size_t hints = 0;
    const std::vector<uint8_t> nodes = NodeNetwork(level, &hints);

    // Every file beside its place first; all of them moved in at the end.
    namespace fs = std::filesystem;
    const fs::path root = dataRoot;
    std::error_code ec;
    fs::create_directories(root / "worlds", ec);
    fs::create_directories(root / "textures", ec);
    const fs::path finals[6] = {
        root / "worlds" / (level.name + ".level"),         root / "worlds" / (level.name + "_col.world"),
        root / "worlds" / (level.name + "_regions.level"), root / "worlds" / (level.name + ".sky"),
        root / "worlds" / (level.name + ".nodes"),         root / "textures" / (skyTexture + ".png")};
    std::vector<fs::path> parts;
    for (const fs::path& f : finals) parts.push_back(fs::path(f.string() + ".part"));
    auto cleanUp = [&]() {
        for (const fs::path& p : parts) fs::remove(p, ec);
    };
    bool ok = SaveBytes(parts[0], levelFile) && SaveBytes(parts[1], collision) && SaveBytes(parts[2], regions) &&
              SaveBytes(parts[3], sky) && SaveBytes(parts[4], nodes) &&
              ks_png::Write(parts[5].string(), kSkyWidth, kSkyHeight, 3, DrawSky(level));
    if (!ok) {
        cleanUp();
        return fail("cannot write into " + (root / "worlds").string());
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        fs::rename(parts[i], finals[i], ec);
        if (ec) {
            cleanUp();
            return fail("cannot put " + finals[i].string() + " in place: " + ec.message());
        }
    }
    if (report) {
        report->vertices = drawn.vertices.size();
        report->triangles = drawn.tris.size();
        report->collisionTriangles = solid.tris.size();
        report->sectors = sectors;
        report->nodes = level.nodes.size();
        report->hints = hints;
        report->compressedTextures = compressed;
    }
    return true;
}

}  // namespace ks_level
