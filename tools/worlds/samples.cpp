// The sample models and level, built in code.
#include "samples.h"
#include <cmath>
#include "graphics/gpuvanim.h"
#include "graphics/gxengine.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "graphics/gxv3dops.h"

namespace ks_samples {

namespace {

// Vertices and triangles of a shape under construction.
struct Mesh {
    // The three arrays run in parallel: index i names one vertex in pos, normal and uv. Vertex
    // appends to them together, and Geometry copies them by the same index, so adding to one alone
    // would shift the attributes of later vertices.
    std::vector<GxV3d> pos, normal;
    std::vector<GpTexCoords> uv;
    std::vector<GpGeomTriangle> tris;  // mtl = index into the shape's materials

    // Returns the new vertex's index, which goes into triangles as 16 bits. A shape has to stay
    // within 65536 vertices, because the cast would wrap silently beyond that.
    uint16_t Vertex(GxV3d p, GxV3d n, GpTexCoords t) {
        pos.push_back(p);
        normal.push_back(n);
        uv.push_back(t);
        return static_cast<uint16_t>(pos.size() - 1);
    }
    // A quad a, b, c, d (counter-clockwise seen from outside) as two triangles.
    void Quad(const GxV3d (&q)[4], GxV3d n, uint16_t mtl) {
        // v runs downwards: the first two corners get v = 1 and the last two v = 0. Passing the
        // bottom edge first therefore keeps the picture upright.
        const GpTexCoords t[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        uint16_t i[4];
        // The four vertices belong to this quad alone, so neighbouring faces keep their own
        // normals and the edge between them stays sharp.
        for (int k = 0; k < 4; ++k) i[k] = Vertex(q[k], n, t[k]);
        tris.push_back({{i[0], i[1], i[2]}, mtl});
        tris.push_back({{i[0], i[2], i[3]}, mtl});
    }
    // Builds the box from its centre c and half sizes h. P picks a corner by three signs: with c.y
    // = 0.5 and h.y = 0.5, sy = -1 gives y = 0 and sy = 1 gives y = 1. Each face has its own quad,
    // so a box costs 24 vertices and 12 triangles.
    void Box(GxV3d c, GxV3d h, uint16_t mtl) {
        auto P = [&](int sx, int sy, int sz) { return GxV3d{c.x + sx * h.x, c.y + sy * h.y, c.z + sz * h.z}; };
        Quad({P(-1, -1, 1), P(1, -1, 1), P(1, 1, 1), P(-1, 1, 1)}, {0, 0, 1}, mtl);
        Quad({P(1, -1, -1), P(-1, -1, -1), P(-1, 1, -1), P(1, 1, -1)}, {0, 0, -1}, mtl);
        Quad({P(1, -1, 1), P(1, -1, -1), P(1, 1, -1), P(1, 1, 1)}, {1, 0, 0}, mtl);
        Quad({P(-1, -1, -1), P(-1, -1, 1), P(-1, 1, 1), P(-1, 1, -1)}, {-1, 0, 0}, mtl);
        Quad({P(-1, 1, 1), P(1, 1, 1), P(1, 1, -1), P(-1, 1, -1)}, {0, 1, 0}, mtl);
        Quad({P(-1, -1, -1), P(1, -1, -1), P(1, -1, 1), P(-1, -1, 1)}, {0, -1, 0}, mtl);
    }
};

// A material of a colour, textured with the named sample texture when given.
GpMtl* Material(GxRGBA colour, const char* texture) {
    GpMtl* m = GpMtlNew();
    if (!m) return nullptr;
    m->colour = colour;
    if (texture) {
        // The texture is created on nullptr, so it carries a name and no picture. The local hold
        // on it is given up only after the material has been given the texture.
        GxTexture* t = GxTextureCreate(nullptr);
        GxTextureRename(t, texture);
        GpMtlSetTexture(m, t);
        GxTextureDispose(t);
    }
    return m;
}

// A lit, textured geometry of the mesh with its materials; strips when asked.
GpGeom* Geometry(const Mesh& mesh, const std::vector<GpMtl*>& mtls, bool strips) {
    uint32_t format =
        gpGEOMNORMALS | gpGEOMLIGHT | gpGEOMTEXTURED | gpGEOMMODULATEMTLCOLOR | (strips ? gpGEOMTRISTRIP : 0u);
    GpGeom* g = GpGeomNew(static_cast<int32_t>(mesh.pos.size()), static_cast<int32_t>(mesh.tris.size()), format);
    if (!g) return nullptr;
    for (size_t i = 0; i < mesh.pos.size(); ++i) {
        g->poses[0].positions[i] = mesh.pos[i];
        g->poses[0].normals[i] = mesh.normal[i];
        g->texCoords[0][i] = mesh.uv[i];
    }
    for (size_t t = 0; t < mesh.tris.size(); ++t) {
        g->triangles[t] = mesh.tris[t];
        // The copy above brings along the shape's own material index. This call then sets the
        // material through the geometry, which is why the index is read from mesh.tris and not
        // from the triangle just written.
        GpGeomTriangleSetMtl(g, &g->triangles[t], mtls[mesh.tris[t].mtl]);
    }
    // The sphere is computed from the positions, so it has to follow the loop that fills them.
    GpGeomComputeSphere(g, 0);
    if (!GpGeomUnlock(g)) {
        GpGeomDispose(g);
        return nullptr;
    }
    return g;
}

// Hangs an atomic with the geometry on the frame and puts it in the clump.
void AddAtomic(GpClump* c, GxFrame* f, GpGeom* g) {
    GpAtomic* a = GpAtomicNew();
    GpAtomicAttachFrame(a, f);
    GpAtomicSetGeom(a, g, 0);
    GpClumpInsertAtomic(c, a);
}

// Takes over the materials: they are disposed of here once the geometry has been built, so callers
// pass freshly made ones and must not use them afterwards. Their order in the list is what the mtl
// numbers in the mesh refer to.
GpClump* SingleAtomic(const Mesh& mesh, const std::vector<GpMtl*>& mtls, bool strips) {
    GpClump* c = GpClumpNew();
    GxFrame* root = GxFrameCreate();
    GpClumpSetFrame(c, root);
    GpGeom* g = Geometry(mesh, mtls, strips);
    if (g) AddAtomic(c, root, g);
    GpGeomDispose(g);
    for (GpMtl* m : mtls) GpMtlDispose(m);
    return c;
}

// A sphere of radius r around the origin, `rings` bands of `sides` quads;
// faces turned inwards when `inside`.
Mesh Sphere(float r, int rings, int sides, bool inside) {
    // The grid has rings + 1 rows of sides + 1 vertices. The last column repeats the positions of
    // the first with u = 1 instead of 0; sharing them would squeeze the whole texture backwards
    // into the last band. With 12 rings and 24 sides that is 13 * 25 = 325 vertices and 576
    // triangles.
    Mesh mesh;
    const float pi = 3.14159265f;
    const float top = pi / 2, bottom = -pi / 2;
    for (int j = 0; j <= rings; ++j) {
        // Latitude falls from the upper pole at j = 0 to the lower one at j = rings, matching v
        // from 0 to 1. With 12 rings, j = 6 is the equator with v = 0.5.
        const float lat = top - (top - bottom) * float(j) / float(rings);
        for (int i = 0; i <= sides; ++i) {
            const float lon = 2 * pi * float(i) / float(sides);
            GxV3d n{std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon)};
            GxV3d p{r * n.x, r * n.y, r * n.z};
            // The normal is turned round only after p has been derived from it; doing it earlier
            // would mirror the position as well.
            if (inside) n = {-n.x, -n.y, -n.z};
            mesh.Vertex(p, n, {float(i) / float(sides), float(j) / float(rings)});
        }
    }
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < sides; ++i) {
            // b follows a along the ring, and c and d lie one row below them. A row is sides + 1
            // long: with 24 sides, j = 1 and i = 2 give a = 27, b = 28, c = 52 and d = 53.
            const auto a = static_cast<uint16_t>(j * (sides + 1) + i), b = static_cast<uint16_t>(a + 1),
                       c = static_cast<uint16_t>(a + sides + 1), d = static_cast<uint16_t>(c + 1);
            // Longitude grows to the left when seen from outside, so a, b, d is counter-clockwise
            // there. The inside case swaps the last two corners of each triangle, which makes the
            // faces turn towards the centre along with the normals.
            if (inside) {
                mesh.tris.push_back({{a, d, b}, 0});
                mesh.tris.push_back({{a, c, d}, 0});
            } else {
                mesh.tris.push_back({{a, b, d}, 0});
                mesh.tris.push_back({{a, d, c}, 0});
            }
        }
    return mesh;
}

}  // namespace

// Builds its geometry itself because the colours are stored per vertex, which Geometry has no
// place for. The mesh is a whole sphere around the origin, not a half one, and its faces look
// inwards.
GpClump* MakeSkyDome() {
    const Mesh mesh = Sphere(5.0f, 12, 24, true);
    GpGeom* g = GpGeomNew(static_cast<int32_t>(mesh.pos.size()), static_cast<int32_t>(mesh.tris.size()),
                          gpGEOMPRELIT | gpGEOMNORMALS);
    if (!g) return nullptr;
    GpMtl* mtl = Material({255, 255, 255, 255}, nullptr);
    for (size_t i = 0; i < mesh.pos.size(); ++i) {
        g->poses[0].positions[i] = mesh.pos[i];
        g->poses[0].normals[i] = mesh.normal[i];
        // Deep blue overhead to a pale haze at the horizon.
        float t = mesh.pos[i].y / 5.0f;
        // The divisor above has to equal the radius passed to Sphere, so that t reaches 1 at the
        // top. Below the horizon y is negative; the clamp keeps the square root defined and gives
        // the lower half the horizon colour.
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        const float k = std::sqrt(t);
        // The root makes the blue come in quickly above the horizon. At y = 1.25, t is 0.25 and k
        // is 0.5, which gives (125, 157, 215), halfway between the horizon's (200, 215, 230) and
        // the zenith's (50, 100, 200).
        g->prelit[i] = {static_cast<uint8_t>(200 - 150 * k), static_cast<uint8_t>(215 - 115 * k),
                        static_cast<uint8_t>(230 - 30 * k), 255};
    }
    for (size_t t = 0; t < mesh.tris.size(); ++t) {
        g->triangles[t] = mesh.tris[t];
        GpGeomTriangleSetMtl(g, &g->triangles[t], mtl);
    }
    GpMtlDispose(mtl);
    GpGeomComputeSphere(g, 0);
    if (!GpGeomUnlock(g)) {
        GpGeomDispose(g);
        return nullptr;
    }
    GpClump* c = GpClumpNew();
    GxFrame* root = GxFrameCreate();
    GpClumpSetFrame(c, root);
    AddAtomic(c, root, g);
    GpGeomDispose(g);
    return c;
}

GpClump* MakeDecal(float size) {
    // A square of that size one centimetre in front of the surface (the
    // decal's -z side), both faces, so the winding never hides it; the splat
    // picture carries the colour and the shape (alpha), the material stays
    // white so the pools' fade can set its alpha.
    const float h = size / 2;
    // size is the full edge length: 0.5 puts the corners at -0.25 and 0.25 around the origin.
    const GxV3d q[4] = {{-h, -h, -0.01f}, {h, -h, -0.01f}, {h, h, -0.01f}, {-h, h, -0.01f}};
    const GpTexCoords t[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    Mesh mesh;
    for (int k = 0; k < 4; ++k) mesh.Vertex(q[k], {0, 0, -1}, t[k]);
    for (int k = 0; k < 4; ++k) mesh.Vertex(q[k], {0, 0, 1}, t[k]);
    mesh.tris = {{{0, 1, 2}, 0}, {{0, 2, 3}, 0}, {{5, 4, 7}, 0}, {{5, 7, 6}, 0}};
    // Geometry is not used here because its format always asks for lighting; this one leaves
    // gpGEOMLIGHT out.
    GpGeom* g = GpGeomNew(static_cast<int32_t>(mesh.pos.size()), static_cast<int32_t>(mesh.tris.size()),
                          gpGEOMNORMALS | gpGEOMTEXTURED | gpGEOMMODULATEMTLCOLOR);
    if (!g) return nullptr;
    GpMtl* mtl = Material({255, 255, 255, 255}, "fx_blood");
    for (size_t i = 0; i < mesh.pos.size(); ++i) {
        g->poses[0].positions[i] = mesh.pos[i];
        g->poses[0].normals[i] = mesh.normal[i];
        g->texCoords[0][i] = mesh.uv[i];
    }
    for (size_t i = 0; i < mesh.tris.size(); ++i) {
        g->triangles[i] = mesh.tris[i];
        GpGeomTriangleSetMtl(g, &g->triangles[i], mtl);
    }
    GpMtlDispose(mtl);
    GpGeomComputeSphere(g, 0);
    if (!GpGeomUnlock(g)) {
        GpGeomDispose(g);
        return nullptr;
    }
    GpClump* c = GpClumpNew();
    GxFrame* root = GxFrameCreate();
    GpClumpSetFrame(c, root);
    AddAtomic(c, root, g);
    GpGeomDispose(g);
    return c;
}

GpClump* MakeShowcaseCube(const char* texture) {
    Mesh mesh;
    // The centre is as high as the half size, so the cube, 0.8 along each edge, stands on y = 0.
    mesh.Box({0, 0.4f, 0}, {0.4f, 0.4f, 0.4f}, 0);
    return SingleAtomic(mesh, {Material({255, 255, 255, 255}, texture)}, false);
}

GpClump* MakeShowcaseSphere(const char* texture) {
    Mesh mesh = Sphere(0.45f, 16, 32, false);
    for (size_t i = 0; i < mesh.pos.size(); ++i) {
        // Lifting by the radius rests the sphere on y = 0. The normals need no change, since
        // moving a shape does not turn its surface.
        mesh.pos[i].y += 0.45f;
        // The way round the equator is twice the way from pole to pole, about 2.83 against 1.41
        // here. Letting u run to 2 repeats the picture twice around, so it is not stretched
        // sideways at the equator.
        mesh.uv[i].u *= 2;
    }
    return SingleAtomic(mesh, {Material({255, 255, 255, 255}, texture)}, false);
}

GpClump* MakePistol() {
    // Steel slide and frame, a dark grip, the trigger guard, a muzzle; the grip's top at the origin.
    Mesh mesh;
    mesh.Box({0, 0.035f, 0.06f}, {0.014f, 0.016f, 0.095f}, 0);     // slide
    // The frame's top at y = 0.020 reaches a millimetre into the slide, whose underside is at
    // 0.019, so no gap shows between them.
    mesh.Box({0, 0.012f, 0.05f}, {0.013f, 0.008f, 0.08f}, 0);      // frame
    mesh.Box({0, -0.048f, -0.004f}, {0.015f, 0.052f, 0.021f}, 1);  // grip
    mesh.Box({0, -0.012f, 0.045f}, {0.004f, 0.012f, 0.016f}, 0);   // trigger guard
    mesh.Box({0, 0.057f, -0.025f}, {0.008f, 0.005f, 0.004f}, 0);   // rear sight
    mesh.Box({0, 0.055f, 0.148f}, {0.003f, 0.004f, 0.003f}, 0);    // front sight
    // The slide ends at z = 0.155 and this box at 0.1575. The small step forward keeps the dark
    // square in front of the steel instead of hidden inside it.
    mesh.Box({0, 0.035f, 0.156f}, {0.006f, 0.006f, 0.0015f}, 2);   // muzzle
    return SingleAtomic(mesh,
                        {Material({255, 255, 255, 255}, "gunmetal01"), Material({110, 110, 110, 255}, "gunmetal01"),
                         Material({10, 10, 10, 255}, nullptr)},
                        false);
}

GpClump* MakeRifle() {
    // Receiver, barrel and sights in steel, stock and handguard in wood, a magazine and a pistol grip; the
    // grip's top at the origin, the muzzle along +z.
    Mesh mesh;
    mesh.Box({0, 0.04f, 0.12f}, {0.024f, 0.04f, 0.17f}, 0);         // receiver
    mesh.Box({0, 0.058f, 0.55f}, {0.009f, 0.009f, 0.2f}, 0);        // barrel
    // The long parts join end to end along z: stock from -0.35 to -0.05, receiver to 0.29,
    // handguard to 0.51. Resizing one means moving its neighbours. The barrel starts at 0.35,
    // inside the handguard, so its rear end is covered.
    mesh.Box({0, 0.045f, 0.4f}, {0.022f, 0.03f, 0.11f}, 1);         // handguard
    mesh.Box({0, 0.015f, -0.2f}, {0.02f, 0.045f, 0.15f}, 1);        // stock
    mesh.Box({0, -0.012f, -0.33f}, {0.021f, 0.07f, 0.02f}, 0);      // butt plate
    mesh.Box({0, -0.07f, 0.16f}, {0.012f, 0.07f, 0.032f}, 0);       // magazine
    mesh.Box({0, -0.045f, 0.0f}, {0.014f, 0.05f, 0.019f}, 1);       // grip
    mesh.Box({0, -0.01f, 0.055f}, {0.004f, 0.012f, 0.022f}, 0);     // trigger guard
    mesh.Box({0, 0.092f, 0.04f}, {0.006f, 0.012f, 0.012f}, 0);      // rear sight
    mesh.Box({0, 0.08f, 0.72f}, {0.003f, 0.016f, 0.004f}, 0);       // front sight
    // Narrower than the barrel and ending at z = 0.7525, just past the barrel's end at 0.75, so it
    // reads as a dark bore in a steel rim.
    mesh.Box({0, 0.058f, 0.751f}, {0.0055f, 0.0055f, 0.0015f}, 2);  // muzzle
    return SingleAtomic(mesh,
                        {Material({255, 255, 255, 255}, "gunmetal01"), Material({255, 255, 255, 255}, "gunwood01"),
                         Material({10, 10, 10, 255}, nullptr)},
                        false);
}

GpClump* MakeClub() {
    // A wooden club thickening from the grip to a heavy head, the grip wound
    // with dark tape and capped by a knob below the hand; the grip's top at
    // the origin, the head along +z.
    Mesh mesh;
    mesh.Box({0, 0, -0.11f}, {0.022f, 0.022f, 0.012f}, 1);  // knob
    mesh.Box({0, 0, -0.04f}, {0.016f, 0.016f, 0.06f}, 1);   // taped grip
    // From here on each box begins where the one before it ends: shaft 0.02 to 0.22, swell to
    // 0.40, head to 0.54, rounded end to 0.55. The half width grows in steps, 0.019, 0.025 and
    // 0.032, and the end box narrows again.
    mesh.Box({0, 0, 0.12f}, {0.019f, 0.019f, 0.1f}, 0);     // shaft
    mesh.Box({0, 0, 0.31f}, {0.025f, 0.025f, 0.09f}, 0);    // swell
    mesh.Box({0, 0, 0.47f}, {0.032f, 0.032f, 0.07f}, 0);    // head
    mesh.Box({0, 0, 0.545f}, {0.026f, 0.026f, 0.005f}, 0);  // rounded end
    return SingleAtomic(mesh, {Material({255, 255, 255, 255}, "gunwood01"), Material({40, 36, 32, 255}, nullptr)},
                        false);
}

GpClump* MakeDebugSphere() {
    // With a radius of one, a scale applied to the model is the radius it shows.
    return SingleAtomic(Sphere(1.0f, 8, 12, false), {Material({255, 220, 60, 255}, nullptr)}, false);
}

GpClump* MakeShellCase() {
    Mesh mesh;
    mesh.Box({0, 0, 0}, {0.012f, 0.012f, 0.03f}, 0);
    return SingleAtomic(mesh, {Material({230, 180, 60, 255}, nullptr)}, false);
}

GpClump* MakeTracer() {
    // One unit along y, thin across x, seen from both sides.
    Mesh mesh;
    const float w = 0.04f;
    mesh.Quad({{-w, 0, 0}, {w, 0, 0}, {w, 1, 0}, {-w, 1, 0}}, {0, 0, 1}, 0);
    // The same strip with its left and right corners exchanged, which reverses the winding and
    // makes it face -z. Starting at y = 0 and being one unit long, the strip can be stretched
    // along y to a wanted length without moving its start.
    mesh.Quad({{w, 0, 0}, {-w, 0, 0}, {-w, 1, 0}, {w, 1, 0}}, {0, 0, -1}, 0);
    return SingleAtomic(mesh, {Material({255, 240, 150, 200}, nullptr)}, false);
}

GpClump* MakeMuzzleFlash() {
    // A flat cross of two quads in the xy plane, both sides.
    Mesh mesh;
    // Half length and half width of an arm: each bar of the cross is 0.5 by 0.16, and the two
    // overlap in the middle.
    const float a = 0.25f, b = 0.08f;
    for (int side = 0; side < 2; ++side) {
        float n = side ? -1.0f : 1.0f;
        mesh.Quad({{-a, -b, 0}, {a, -b, 0}, {a, b, 0}, {-a, b, 0}}, {0, 0, n}, 0);
        mesh.Quad({{-b, -a, 0}, {b, -a, 0}, {b, a, 0}, {-b, a, 0}}, {0, 0, n}, 0);
    }
    return SingleAtomic(mesh, {Material({255, 200, 80, 255}, nullptr)}, false);
}

GpClump* MakeCrate() {
    Mesh mesh;
    // The origin is in the middle of the bottom face, so a crate placed at y = 0 stands on the
    // floor, as SaveLevel in main.cpp relies on.
    mesh.Box({0, 0.5f, 0}, {0.5f, 0.5f, 0.5f}, 0);
    // MakeEffectCrate in main.cpp changes material 0 of the atomic it finds, so the whole crate
    // gets the effect as long as it stays one atomic with one material.
    return SingleAtomic(mesh, {Material({255, 255, 255, 255}, "crate01")}, false);
}

GpClump* MakeWoodCrate() {
    Mesh mesh;
    mesh.Box({0, 0.5f, 0}, {0.5f, 0.5f, 0.5f}, 0);
    return SingleAtomic(mesh, {Material({255, 255, 255, 255}, "cratewood01")}, false);
}

GpClump* MakeDebrisStone() {
    // A squashed octahedron, its corners pushed about a little, flat-shaded.
    const GxV3d corner[6] = {{0.035f, 0.016f, 0.004f},  {-0.03f, 0.014f, -0.006f}, {0.003f, 0.018f, 0.028f},
                             {-0.005f, 0.012f, -0.03f}, {0.002f, 0.034f, 0.001f},  {0.001f, 0.0f, -0.002f}};
    const int faces[8][3] = {{4, 0, 2}, {4, 2, 1}, {4, 1, 3}, {4, 3, 0}, {5, 2, 0}, {5, 1, 2}, {5, 3, 1}, {5, 0, 3}};
    Mesh mesh;
    for (const auto& f : faces) {
        const GxV3d a = corner[f[0]], b = corner[f[1]], c = corner[f[2]];
        // The cross product gives one normal for the whole face, but its sign depends on the order
        // in which the corners are listed.
        GxV3d n = GxV3dUnit(GxV3dCross(GxV3dSub(b, a), GxV3dSub(c, a)));
        // Wound to face away from the stone's middle.
        const GxV3d out = {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3 - 0.017f, (a.z + b.z + c.z) / 3};
        // out leads from the stone's middle, taken at half its height of 0.034, to the face's
        // centre. A negative dot product means the normal points inwards. The first face {4, 0, 2}
        // is such a case: its normal has three negative components while out has three positive
        // ones.
        const bool flip = n.x * out.x + n.y * out.y + n.z * out.z < 0;
        if (flip) n = {-n.x, -n.y, -n.z};
        // Each face gets three vertices of its own, 24 in all, because shared corners could hold
        // just one normal and the facets would blur. The texture coordinates stay zero as the
        // material has no texture.
        const uint16_t i = mesh.Vertex(a, n, {0, 0}), j = mesh.Vertex(b, n, {0, 0}), k = mesh.Vertex(c, n, {0, 0});
        // A flipped face swaps its last two corners as well, so the winding agrees with the
        // negated normal.
        mesh.tris.push_back({{i, flip ? k : j, flip ? j : k}, 0});
    }
    return SingleAtomic(mesh, {Material({112, 104, 94, 255}, nullptr)}, false);
}

GpClump* MakeDebrisLeaf() {
    // Two halves folded a little along the stem, lying just above the ground.
    Mesh mesh;
    const GxV3d tip = {0, 0.004f, 0.035f}, stem = {0, 0.004f, -0.035f}, left = {-0.02f, 0.008f, 0.002f},
                right = {0.02f, 0.008f, -0.002f};
    const GxV3d up = {0, 1, 0};
    // The halves share the two stem vertices, and the four normals point straight up, so the fold
    // shows in the outline and not in the shading.
    const uint16_t a = mesh.Vertex(tip, up, {0, 0}), b = mesh.Vertex(stem, up, {0, 0}),
                   c = mesh.Vertex(left, up, {0, 0}), d = mesh.Vertex(right, up, {0, 0});
    // Counter-clockwise seen from above.
    mesh.tris.push_back({{a, b, c}, 0});
    mesh.tris.push_back({{a, d, b}, 0});
    return SingleAtomic(mesh, {Material({104, 76, 40, 255}, nullptr)}, false);
}

GpClump* MakeBarrel() {
    Mesh mesh;
    const int sides = 16;
    const float r = 0.4f, height = 1.2f, pi = 3.14159265f;
    for (int i = 0; i < sides; ++i) {
        // The last panel ends at the full circle with u1 = 1 instead of wrapping to 0; for i = 15
        // u runs from 0.9375 to 1. Each panel has its own four vertices, but neighbours get
        // matching normals along their common edge, so the side looks round.
        float a0 = 2 * pi * i / sides, a1 = 2 * pi * (i + 1) / sides;
        GxV3d n0 = {std::cos(a0), 0, std::sin(a0)}, n1 = {std::cos(a1), 0, std::sin(a1)};
        float u0 = float(i) / sides, u1 = float(i + 1) / sides;
        uint16_t b0 = mesh.Vertex({r * n0.x, 0, r * n0.z}, n0, {u0, 1});
        uint16_t b1 = mesh.Vertex({r * n1.x, 0, r * n1.z}, n1, {u1, 1});
        uint16_t t1 = mesh.Vertex({r * n1.x, height, r * n1.z}, n1, {u1, 0});
        uint16_t t0 = mesh.Vertex({r * n0.x, height, r * n0.z}, n0, {u0, 0});
        // The side uses material 0 and is added before the caps. MakeScrollingBarrel in main.cpp
        // takes material 0 as the side, so the effect would land elsewhere if this order changed.
        mesh.tris.push_back({{b0, t0, t1}, 0});
        mesh.tris.push_back({{b0, t1, b1}, 0});
    }
    for (int cap = 0; cap < 2; ++cap) {
        float y = cap ? height : 0;
        GxV3d n = {0, cap ? 1.0f : -1.0f, 0};
        // The caps have vertices of their own because their normals point along y, unlike those of
        // the side at the same rim. Their texture coordinates cut a circle of radius 0.5 from the
        // middle of the picture.
        uint16_t centre = mesh.Vertex({0, y, 0}, n, {0.5f, 0.5f});
        for (int i = 0; i < sides; ++i) {
            float a0 = 2 * pi * i / sides, a1 = 2 * pi * (i + 1) / sides;
            uint16_t p0 = mesh.Vertex({r * std::cos(a0), y, r * std::sin(a0)}, n,
                                      {0.5f + 0.5f * std::cos(a0), 0.5f + 0.5f * std::sin(a0)});
            uint16_t p1 = mesh.Vertex({r * std::cos(a1), y, r * std::sin(a1)}, n,
                                      {0.5f + 0.5f * std::cos(a1), 0.5f + 0.5f * std::sin(a1)});
            // Angles run from +x towards +z, which is clockwise seen from above. The top therefore
            // lists the rim backwards to face up, and the bottom takes it in order to face down.
            if (cap)
                mesh.tris.push_back({{centre, p1, p0}, 1});
            else
                mesh.tris.push_back({{centre, p0, p1}, 1});
        }
    }
    return SingleAtomic(mesh, {Material({255, 255, 255, 255}, "panel01"), Material({180, 140, 90, 255}, "crate01")},
                        true);
}

// The character's parts, in depth-first order.
namespace {
// One box of the character and the joint it hangs on. The box touches the joint with one end, so
// turning the joint's frame swings the box about that end.
struct Part {
    const char* name;
    int parent;
    GxV3d offset;  // from the parent's origin
    GxV3d half;    // half size of the part's box, hanging below (or above) its origin
    float dir;     // +1: the box extends up from the joint, -1: down
};
// A parent has to come before its children, because MakeCharacter and CharacterColliders look up
// the parent's result while walking the table once. MakeCharacter also picks the bare parts and
// the lamp's place by row number, so inserting a row means changing those numbers too.
const Part kCharacterParts[kCharacterFrames] = {
    {"pelvis", -1, {0, 1.0f, 0}, {0.18f, 0.1f, 0.1f}, 1},
    {"spine", 0, {0, 0.1f, 0}, {0.16f, 0.12f, 0.09f}, 1},
    {"chest", 1, {0, 0.24f, 0}, {0.2f, 0.14f, 0.11f}, 1},
    {"neck", 2, {0, 0.28f, 0}, {0.05f, 0.05f, 0.05f}, 1},
    {"head", 3, {0, 0.1f, 0}, {0.1f, 0.12f, 0.11f}, 1},
    {"upperarm_l", 2, {-0.26f, 0.24f, 0}, {0.05f, 0.14f, 0.05f}, -1},
    {"forearm_l", 5, {0, -0.28f, 0}, {0.045f, 0.13f, 0.045f}, -1},
    {"upperarm_r", 2, {0.26f, 0.24f, 0}, {0.05f, 0.14f, 0.05f}, -1},
    {"forearm_r", 7, {0, -0.28f, 0}, {0.045f, 0.13f, 0.045f}, -1},
    {"thigh_l", 0, {-0.1f, -0.05f, 0}, {0.07f, 0.2f, 0.07f}, -1},
    {"shin_l", 9, {0, -0.42f, 0}, {0.06f, 0.2f, 0.06f}, -1},
    {"thigh_r", 0, {0.1f, -0.05f, 0}, {0.07f, 0.2f, 0.07f}, -1},
    {"shin_r", 11, {0, -0.42f, 0}, {0.06f, 0.2f, 0.06f}, -1},
};
}  // namespace

GpClump* MakeCharacter() { return MakeCharacter({70, 90, 120, 255}, false); }

// Builds one frame and one rigid atomic for each row of the table. The two materials are shared by
// the parts and released after the loop.
GpClump* MakeCharacter(GxRGBA shirt, bool standing) {
    GpClump* c = GpClumpNew();
    GpMtl* cloth = Material(shirt, nullptr);
    GpMtl* skin = Material({220, 180, 150, 255}, nullptr);
    GxFrame* frames[kCharacterFrames];
    // A standing character's clump frame is its ground point, the pelvis a metre above it.
    GxFrame* feet = nullptr;
    // Without the extra frame the pelvis frame is the clump's own. PutPlacedClump in main.cpp
    // overwrites that frame's transform, the pelvis offset included, which is why the level passes
    // y = 1.0 for this character where a crate gets 0.
    if (standing) {
        feet = GxFrameCreate();
        GxFrameSetIdentity(feet);
        GpClumpSetFrame(c, feet);
    }
    for (int i = 0; i < kCharacterFrames; ++i) {
        const Part& p = kCharacterParts[i];
        frames[i] = GxFrameCreate();
        GxFrameTranslate(frames[i], &p.offset, gxCOMBINEREPLACE);
        if (p.parent >= 0)
            GxFrameAddChild(frames[p.parent], frames[i]);
        else if (feet)
            GxFrameAddChild(feet, frames[i]);
        else
            GpClumpSetFrame(c, frames[i]);
        Mesh mesh;
        // Shifting the centre by half the height puts the joint at the end of the box. An upper
        // arm with half height 0.14 and dir -1 spans y from -0.28 to 0, and the forearm's offset
        // of -0.28 places the elbow exactly at its lower end.
        mesh.Box({0, p.dir * p.half.y, 0}, p.half, 0);
        // The head and the two forearms show skin; the other parts wear the shirt colour.
        bool bare = i == 4 || i == 6 || i == 8;
        GpGeom* g = Geometry(mesh, {bare ? skin : cloth}, true);
        if (g) AddAtomic(c, frames[i], g);
        GpGeomDispose(g);
    }
    GpMtlDispose(cloth);
    GpMtlDispose(skin);
    GpLamp* lamp = GpLampNew(gpLAMPPOINT);
    lamp->radius = 2.0f;
    GpColourF warm = {1.0f, 0.9f, 0.7f, 1.0f};
    GpLampSetColour(lamp, &warm);
    // The lamp hangs on the head's frame, so it moves with the head when the character is
    // animated.
    GpLampSetFrame(lamp, frames[4]);
    GpClumpInsertLamp(c, lamp);
    return c;
}

// Gives the parts' boxes in the space of the ground point, as MakeCharacter places them when
// standing. The frames there have no rotation, so adding up the offsets is enough. For the chest
// the origin is at 1.0 + 0.1 + 0.24 = 1.34 and the box's centre at 1.34 + 0.14 = 1.48.
std::vector<ColliderBox> CharacterColliders() {
    std::vector<ColliderBox> boxes;
    GxV3d origin[kCharacterFrames];
    for (int i = 0; i < kCharacterFrames; ++i) {
        const Part& p = kCharacterParts[i];
        const GxV3d base = p.parent < 0 ? GxV3d{0, 0, 0} : origin[p.parent];
        origin[i] = {base.x + p.offset.x, base.y + p.offset.y, base.z + p.offset.z};
        boxes.push_back({p.name, {origin[i].x, origin[i].y + p.dir * p.half.y, origin[i].z}, p.half});
    }
    return boxes;
}

// The centres are given directly from the ground point, with no tree of parents. A leg spans y
// from 0 to 0.34 and so reaches slightly into the body, whose underside is at 0.33. The names
// become part of the file names in main.cpp.
std::vector<ColliderBox> DogColliders() {
    // A dog about 0.9 long, its back 0.55 above the ground, facing +z.
    return {{"body", {0, 0.45f, 0}, {0.14f, 0.12f, 0.3f}},
            {"neck", {0, 0.58f, 0.32f}, {0.06f, 0.08f, 0.06f}},
            {"head", {0, 0.66f, 0.45f}, {0.08f, 0.08f, 0.11f}},
            {"leg_fl", {-0.1f, 0.17f, 0.22f}, {0.04f, 0.17f, 0.04f}},
            {"leg_fr", {0.1f, 0.17f, 0.22f}, {0.04f, 0.17f, 0.04f}},
            {"leg_bl", {-0.1f, 0.17f, -0.22f}, {0.04f, 0.17f, 0.04f}},
            {"leg_br", {0.1f, 0.17f, -0.22f}, {0.04f, 0.17f, 0.04f}},
            {"tail", {0, 0.52f, -0.38f}, {0.02f, 0.02f, 0.1f}}};
}

GpClump* MakeColliderBox(const ColliderBox& box) {
    Mesh mesh;
    // The offset goes into the vertices and the frame stays at the origin, so the separately saved
    // parts line up when they are placed at one common point.
    mesh.Box(box.centre, box.half, 0);
    return SingleAtomic(mesh, {Material({255, 255, 255, 255}, nullptr)}, false);
}

GpClump* MakeWeapon() {
    Mesh mesh;
    mesh.Box({0, 0.06f, 0}, {0.04f, 0.06f, 0.35f}, 0);
    // The grip's top at y = 0.03 lies inside the body, which starts at 0, so the two boxes look
    // joined.
    mesh.Box({0, -0.05f, -0.12f}, {0.03f, 0.08f, 0.04f}, 0);
    return SingleAtomic(mesh, {Material({50, 52, 58, 255}, nullptr)}, false);
}

GpClump* MakeAmmoBox() {
    Mesh mesh;
    // Half height and centre are equal, so the box rests on y = 0.
    mesh.Box({0, 0.12f, 0}, {0.2f, 0.12f, 0.14f}, 0);
    return SingleAtomic(mesh, {Material({90, 110, 60, 255}, nullptr)}, false);
}

std::vector<uint8_t> SampleWorldBytes() {
    std::vector<GxV3d> pos;
    std::vector<GpTexCoords> uv;
    std::vector<GpGeomTriangle> tris;
    // Adds four new vertices and two triangles; us and vs say how often the texture repeats across
    // and up. The whole level makes 256 + 64 + 2 = 322 quads, or 1288 vertices, well within the
    // 16-bit indices.
    auto quad = [&](GxV3d a, GxV3d b, GxV3d c, GxV3d d, float us, float vs, uint16_t mtl) {
        // Read before the corners are added, so it is the index of a.
        auto base = static_cast<uint16_t>(pos.size());
        for (GxV3d p : {a, b, c, d}) pos.push_back(p);
        for (GpTexCoords t : {GpTexCoords{0, vs}, GpTexCoords{us, vs}, GpTexCoords{us, 0}, GpTexCoords{0, 0}})
            uv.push_back(t);
        tris.push_back({{base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)}, mtl});
        tris.push_back({{base, static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)}, mtl});
    };
    // Floor: 16 x 16 tiles of 2 units, material 0, facing up.
    const int n = 16;
    const float s = 2.0f, size = n * s;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            float x = i * s, z = j * s;
            // Starting on the far z side makes the corners counter-clockwise seen from above,
            // which turns the tile upwards.
            quad({x, 0, z + s}, {x + s, 0, z + s}, {x + s, 0, z}, {x, 0, z}, 1, 1, 0);
        }
    // Four walls, 4 units high, material 1, facing inwards, in 2-unit panels.
    const float h = 4.0f;
    for (int i = 0; i < n; ++i) {
        float a = i * s, b = a + s;
        // A panel is 2 wide and 4 high, so the texture repeats once across and twice up and keeps
        // its proportions. Opposite walls run their corners in opposite directions, so that each
        // faces into the room.
        quad({a, 0, 0}, {b, 0, 0}, {b, h, 0}, {a, h, 0}, 1, 2, 1);
        quad({b, 0, size}, {a, 0, size}, {a, h, size}, {b, h, size}, 1, 2, 1);
        quad({0, 0, b}, {0, 0, a}, {0, h, a}, {0, h, b}, 1, 2, 1);
        quad({size, 0, a}, {size, 0, b}, {size, h, b}, {size, h, a}, 1, 2, 1);
    }
    // A ramp rising 2 units over 8 along x, 4 wide, with a wall-material side.
    quad({20, 0, 14}, {20, 0, 18}, {28, 2, 18}, {28, 2, 14}, 4, 2, 0);
    quad({28, 0, 14}, {28, 0, 18}, {28, 2, 18}, {28, 2, 14}, 2, 1, 1);
    GpMtlArray mats;
    GpMtlArrayInit(&mats);
    GpMtl* floor = Material({255, 255, 255, 255}, "panel01");
    GpMtl* wall = Material({230, 220, 200, 255}, "crate01");
    // The order sets the numbers: the floor becomes material 0 and the wall material 1, as the
    // quads above already assume.
    GpMtlArrayAppend(&mats, floor);
    GpMtlArrayAppend(&mats, wall);
    GpMtlDispose(floor);
    GpMtlDispose(wall);
    // The description holds pointers into pos, uv and tris and to mats. These have to stay alive
    // and unchanged until WriteToMemory returns, so mats is cleared only after that.
    GpWorldDesc d = {
        pos.data(),  static_cast<int32_t>(pos.size()),  uv.data(), nullptr,
        tris.data(), static_cast<int32_t>(tris.size()), &mats,     gpGEOMNORMALS | gpGEOMLIGHT | gpGEOMTRISTRIP,
        64};
    std::vector<uint8_t> bytes = WriteToMemory(
        [](GxStream* stream, const void* desc) {
            return GpWorldDescStreamSave(static_cast<const GpWorldDesc*>(desc), stream) != 0;
        },
        &d);
    GpMtlArrayClear(&mats);
    return bytes;
}

// Runs write on a memory stream and returns the bytes, or an empty vector on failure, which Save
// in main.cpp refuses to write. write is a plain function pointer, so a lambda passed here cannot
// capture; what it needs comes through object.
std::vector<uint8_t> WriteToMemory(bool (*write)(GxStream*, const void*), const void* object) {
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    if (!s) return {};
    // A failure is only noted here, because the stream still has to be closed and its buffer
    // released. Returning at once would leak both.
    bool ok = write(s, object);
    GxMemoryBuffer out = {nullptr, 0};
    // Closing hands the written block over through out. The bytes are copied before the block goes
    // back to the library's allocator, and the copy is dropped if the write failed.
    GxStreamClose(s, &out);
    std::vector<uint8_t> bytes(out.start, out.start + out.length);
    GxEngineFreeMemory(out.start);
    return ok ? bytes : std::vector<uint8_t>{};
}

GtAnimAnimation* MakeUVScroll(const char* name, float du, float dv, float seconds) {
    GtAnimAnimation* a = GpUVAnimCreate(gpUVANIMLINEARKEYFRAME, 2, seconds, name);
    if (!a) return nullptr;
    auto* k = static_cast<GpUVAnimKeyFrame*>(a->pFrames);
    k[0] = {{nullptr, 0.0f}, {1, 0, 0, 1, 0, 0}};
    // The second key links back to the first and differs only in the offset. With du = 0, dv = 1
    // and 4 seconds, the offset is (0, 0.5) after two seconds. A whole number at the end lets the
    // loop restart without a jump on a repeating texture; a fraction would show one.
    k[1] = {{&k[0], seconds}, {1, 0, 0, 1, du, dv}};
    GpUVAnimGetInfo(a)->channel[0] = 0;
    return a;
}

bool PutUVDictionary(GxStream* s, GtAnimAnimation* animation) {
    GtDictionary* d = GtDictionaryNew(GpUVAnimGetDictSchema());
    const bool ok = d && animation && GtDictionaryAddEntry(d, animation) && GtDictionaryStreamWrite(d, s);
    // The dictionary lives just for this write and goes away on success and failure alike. The
    // caller still releases its own hold on the animation, as PutUVDictionary in main.cpp does.
    if (d) GtDictionaryDelete(d);
    return ok;
}

bool PutGroupOpen(GxStream* s, const char* name) {
    // These four bytes are the first 4 in the length below, so a change of the field's size has to
    // be made in both places.
    uint8_t field[4] = {0, 0, 0, 0};
    // The length covers the field and the whole name chunk (its 12-byte head too), so readers can skip the group start.
    return GxStreamPutChunkHead(s, gxID_GROUPOPEN, 4 + 12 + GxStringChunkSize(name), gxLIBRARYVERSION,
                                gxLIBRARYBUILD) &&
           GxStreamWriteBytes(s, field, 4) && GxStringChunkWrite(name, s);
}

bool PutGroupClose(GxStream* s) {
    // The closing chunk is a bare head with length 0. Each PutGroupOpen needs one after its
    // contents, since the length of the opening chunk does not cover the objects in the group.
    return GxStreamPutChunkHead(s, gxID_GROUPCLOSE, 0, gxLIBRARYVERSION, gxLIBRARYBUILD);
}

}  // namespace ks_samples
