// Vertex-shader constants and the matrices they are made of.
#include "d3d9/d9modules.h"
#include "graphics/gxd3d9shaderconst.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "graphics/gxd3d9bind.h"
#include "graphics/gpworld.h"
#include "d3d9/gxd3d9camera.h"
#include "graphics/gxd3d9instance.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxengine.h"
#include "platform/d3dx9.h"

namespace {

// 2^(x log2 e) = e^x: the exponential fog's density scale for the shader's 2^x.
constexpr float kLog2E = 1.442695f;
// The same for the squared exponent: (d k)^2 log2 e = (d k sqrt(log2 e))^2.
constexpr float kSqrtLog2E = 1.2011224f;
// Each component of a unit vector along the diagonal: three times its square is 1. It serves to
// measure how much a matrix scales lengths.
constexpr float kOneOverSqrt3 = 0.57735026f;
// The light block goes up in one piece from this register, ambient colour first.
constexpr int32_t kAmbientRegister = 4;
// Largest light block: ambient, 15 directional, 15 point and 15 spot lights.
constexpr int32_t kMaxLightRegisters = 1 + 2 * 15 + (4 + 2 * 15) + (4 + 4 * 15);

// The current object's world matrix and what is derived from it. The pointer is borrowed, so the
// matrix must stay alive and unchanged until the next GpD9ShaderWorldSet. The derived matrices are
// built on first use, and the flags tell which of them match the current world.
struct WorldState {
    const GxMatrix* world = nullptr;  // null: identity
    D3DMATRIX world4;
    bool inverseValid = false, directionValid = false, orthoValid = false;
    D3DMATRIX inverse;    // the inverse world
    D3DMATRIX direction;  // the inverse world's rotation, orthonormal, no translation
    GxMatrix ortho;       // the world made orthonormal, no translation
};
// Shared by the whole file: the matrix and light functions work for whichever world was set last,
// so it has to be set before they are called.
WorldState g_w;
// Kept apart from the world state because view and projection outlast a single object. Setting a
// world does not clear it.
bool g_viewProjectionValid = false;
D3DMATRIX g_viewProjection;

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Puts the axes in rows 1 to 3 and the position in row 4, the layout Direct3D uses for row
// vectors. The flags are not carried over.
D3DMATRIX From(const GxMatrix& m) {
    D3DMATRIX o{};
    o._11 = m.right.x, o._12 = m.right.y, o._13 = m.right.z;
    o._21 = m.up.x, o._22 = m.up.y, o._23 = m.up.z;
    o._31 = m.at.x, o._32 = m.at.y, o._33 = m.at.z;
    o._41 = m.pos.x, o._42 = m.pos.y, o._43 = m.pos.z, o._44 = 1.0f;
    return o;
}

// The reverse of From; the fourth column is dropped and the flags start at zero, so the result
// claims no special form.
GxMatrix ToGx(const D3DMATRIX& m) {
    GxMatrix o{};
    o.right = {m._11, m._12, m._13};
    o.up = {m._21, m._22, m._23};
    o.at = {m._31, m._32, m._33};
    o.pos = {m._41, m._42, m._43};
    return o;
}

bool HasWorld() { return g_w.world != nullptr; }
// Reads through the world pointer, so HasWorld has to be tested first.
bool Orthonormal() { return (g_w.world->flags & gxMATRIXORTHONORMAL) == gxMATRIXORTHONORMAL; }

const D3DMATRIX& InverseWorld() {
    if (g_w.inverseValid) return g_w.inverse;
    if (!HasWorld()) {
        g_w.inverse = Identity();
    } else if (Orthonormal()) {
        // For an orthonormal matrix the inverse rotation is the transpose, and the new translation
        // is minus the position measured along each axis. An unrotated world at (5, 0, 0) gives
        // _41 = -5.
        const GxMatrix& m = *g_w.world;
        D3DMATRIX& o = g_w.inverse;
        o = D3DMATRIX{};
        o._11 = m.right.x, o._12 = m.up.x, o._13 = m.at.x;
        o._21 = m.right.y, o._22 = m.up.y, o._23 = m.at.y;
        o._31 = m.right.z, o._32 = m.up.z, o._33 = m.at.z;
        auto dot = [](const GxV3d& a, const GxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
        o._41 = -dot(m.pos, m.right), o._42 = -dot(m.pos, m.up), o._43 = -dot(m.pos, m.at);
        o._44 = 1.0f;
    } else {
        GxMatrix inv;
        GxMatrixInverse(&inv, g_w.world);
        g_w.inverse = From(inv);
    }
    g_w.inverseValid = true;
    return g_w.inverse;
}

// Turns world directions into object directions. Scale is removed so that a unit vector stays a
// unit vector, which the full inverse would not ensure.
const D3DMATRIX& DirectionMatrix() {
    if (g_w.directionValid) return g_w.direction;
    if (HasWorld() && !Orthonormal()) {
        GxMatrix inv = ToGx(InverseWorld());
        inv.flags = 0;
        GxMatrixOrthoNormalize(&inv, &inv);
        inv.pos = {0, 0, 0};
        g_w.direction = From(inv);
    } else {
        // An identity or orthonormal world has an inverse with unit axes already, so only the
        // translation has to go.
        g_w.direction = InverseWorld();
        g_w.direction._41 = g_w.direction._42 = g_w.direction._43 = 0.0f;
    }
    g_w.directionValid = true;
    return g_w.direction;
}

// Needs a world to be set, as it normalises through the pointer; its callers test HasWorld first.
const GxMatrix& OrthoWorld() {
    if (!g_w.orthoValid) {
        GxMatrixOrthoNormalize(&g_w.ortho, g_w.world);
        g_w.ortho.pos = {0, 0, 0};
        g_w.ortho.flags &= ~uint32_t(gxMATRIXIDENTITY);
        g_w.orthoValid = true;
    }
    return g_w.ortho;
}

const D3DMATRIX& ViewProjection() {
    if (!g_viewProjectionValid) {
        D3DMATRIX view, projection;
        GxD9TransformFetch(D3DTS_VIEW, &view);
        GxD9TransformFetch(D3DTS_PROJECTION, &projection);
        // With row vectors the view stands on the left, so a point passes through the view first
        // and then the projection.
        D3DXMatrixMultiply(&g_viewProjection, &view, &projection);
        g_viewProjectionValid = true;
    }
    return g_viewProjection;
}

// The count is in registers of four floats, so the data must hold four times as many floats.
void Upload(int32_t reg, const void* data, int32_t count) {
    IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
    // A shader without a given constant has the no-slot value there. Filtering it here lets
    // callers pass slots on without testing them.
    if (!device || reg < 0 || reg == gpD9SHADERNOSLOT || count <= 0) return;
    device->SetVertexShaderConstantF(UINT(reg), static_cast<const float*>(data), UINT(count));
}

// The transposed 4 x 4 of (a x b) with the fourth row (0, 0, 0, 1).
void TransposedWithW(D3DMATRIX* out, const GxMatrix& product) {
    D3DMATRIX m = From(product);
    // The transpose moves the translation from the fourth row into the fourth column, so each of
    // the first three registers gives one coordinate by a dot product.
    D3DXMatrixTranspose(out, &m);
    out->_41 = out->_42 = out->_43 = 0.0f;
    out->_44 = 1.0f;
}

// Sends only the first two rows and puts w where the translation would be, so any translation in
// the matrix is ignored.
void WriteTwoRows(const D3DMATRIX& m, int32_t reg, float w) {
    const float rows[8] = {m._11, m._12, m._13, w, m._21, m._22, m._23, w};
    Upload(reg, rows, 2);
}

}  // namespace

// Has to be called when the view or projection transform changes; otherwise GpD9ShaderWvpGet goes
// on using the old product.
void GxD9ViewProjectionForget() { g_viewProjectionValid = false; }

void GpD9ShaderWorldSet(const GxMatrix* world) {
    // A matrix flagged as identity is treated like null, so later calls take the short path
    // without a multiplication.
    g_w.world = (world && !(world->flags & gxMATRIXIDENTITY)) ? world : nullptr;
    g_w.world4 = g_w.world ? From(*g_w.world) : Identity();
    // Cleared even when the same pointer is set again, so a matrix edited in place can be
    // announced by setting it once more.
    g_w.inverseValid = g_w.directionValid = g_w.orthoValid = false;
}

void GpD9ShaderWvpGet(D3DMATRIX* out) {
    // The product is world x view x projection, transposed for the shader registers.
    if (HasWorld())
        D3DXMatrixMultiplyTranspose(out, &g_w.world4, &ViewProjection());
    else
        D3DXMatrixTranspose(out, &ViewProjection());
}

void GpD9ShaderInverseWorldGet(D3DMATRIX* out) { *out = InverseWorld(); }

// The world is the first factor and m the second. Without a world the copy of m is used as it is.
void GpD9ShaderObjectMatrixGet(D3DMATRIX* out, const GxMatrix* m) {
    GxMatrix product = *m;
    if (HasWorld()) GxMatrixProduct(&product, g_w.world, m);
    TransposedWithW(out, product);
}

void GpD9ShaderRotationMatrixGet(D3DMATRIX* out, const GxMatrix* m) {
    GxMatrix product = *m;
    // A scaled or skewed world is replaced by its orthonormal form, so directions are turned but
    // not stretched.
    if (HasWorld()) GxMatrixProduct(&product, Orthonormal() ? g_w.world : &OrthoWorld(), m);
    TransposedWithW(out, product);
}

void GpD9ShaderViewMatrixGet(D3DMATRIX* out, const GxMatrix* m) {
    D3DMATRIX q;
    GxD9TransformFetch(D3DTS_VIEW, &q);
    if (HasWorld()) {
        D3DMATRIX w = From(OrthoWorld()), view = q;
        // Builds world x view x m, with the world reduced to its rotation so that its scale does
        // not reach the result.
        D3DXMatrixMultiply(&q, &w, &view);
    }
    D3DMATRIX mm = From(*m), r;
    D3DXMatrixMultiply(&r, &q, &mm);
    // Clears the fourth column before the transpose, so the fourth register comes out as (0, 0, 0,
    // 1).
    r._14 = r._24 = r._34 = 0.0f;
    r._44 = 1.0f;
    D3DXMatrixTranspose(out, &r);
}

void GpD9ShaderEyeMatrixGet(D3DMATRIX* out) {
    if (!HasWorld()) {
        *out = Identity();
        return;
    }
    D3DMATRIX m = Orthonormal() ? g_w.world4 : From(OrthoWorld());
    m._14 = m._24 = m._34 = 0.0f;
    m._44 = 1.0f;
    D3DXMatrixTranspose(out, &m);
}

void GpD9ShaderDirectionToObject(const GxV3d* direction, GxV3d* out) {
    if (!HasWorld()) {
        *out = *direction;
        return;
    }
    D3DXVECTOR3 in{direction->x, direction->y, direction->z}, r;
    // TransformNormal leaves out the translation, which has no meaning for a direction.
    D3DXVec3TransformNormal(&r, &in, &DirectionMatrix());
    *out = GxV3d{r.x, r.y, r.z};
}

void GpD9ShaderPointToObject(const GxV3d* point, GxV3d* out) {
    if (!HasWorld()) {
        *out = *point;
        return;
    }
    D3DXVECTOR3 in{point->x, point->y, point->z}, r;
    // Uses the full inverse, translation and scale included, unlike the direction above.
    D3DXVec3TransformCoord(&r, &in, &InverseWorld());
    *out = GxV3d{r.x, r.y, r.z};
}

void GpD9ShaderRadiusToObject(float radius, float* out) {
    if (!HasWorld() || Orthonormal()) {
        *out = radius;
        return;
    }
    // The inverse world's scale along the diagonal: a world that doubles
    // every length halves the light's reach in object units.
    D3DXVECTOR3 unit{kOneOverSqrt3, kOneOverSqrt3, kOneOverSqrt3}, r;
    // A world that doubles lengths has an inverse scale of 0.5, so the squared length here is
    // 0.25. With uneven scaling along the axes this gives one mean factor for all directions.
    D3DXVec3TransformNormal(&r, &unit, &InverseWorld());
    // The squared length times its inverse root is the length itself: 0.25 x 2 = 0.5, so a radius
    // of 10 becomes 5.
    const float squared = r.x * r.x + r.y * r.y + r.z * r.z;
    *out = radius * squared * GxTableInvSqrt(squared);
}

int32_t GpD9ShaderLightRegisterCount(GpD9ShaderDesc desc) {
    const int32_t D = GpD9ShaderDirectionalLights(desc), P = GpD9ShaderPointLights(desc),
                  S = GpD9ShaderSpotLights(desc);
    // One ambient register, two per directional, two per point and four per spot light, plus a
    // radii register for each started group of four point or spot lights. One directional, five
    // point and one spot light need 1 + 2 + 2 + 10 + 1 + 4 = 20.
    return 1 + 2 * D + (P + 3) / 4 + 2 * P + (S + 3) / 4 + 4 * S;
}

// Applies the material's factors to the lights. It walks the layout that GpD9ShaderLightsCollect
// writes, so the two must be changed together, and the descriptor must carry the counts of this
// very block.
void GpD9ShaderLightsUpload(const GpD9Float4* block, GpD9ShaderDesc desc, float ambientScale, float diffuseScale) {
    if (!block) return;
    const int32_t count = GpD9ShaderLightRegisterCount(desc);
    // Guards the local array, which holds 1 + 30 + 34 + 64 = 129 registers for 15 lights of each
    // kind.
    if (count > kMaxLightRegisters) return;
    GpD9Float4 scaled[kMaxLightRegisters];
    // Scales a copy, so the same block can be uploaded again with the factors of another material.
    std::memcpy(scaled, block, sizeof(GpD9Float4) * size_t(count));
    // Leaves w alone, since the ambient register keeps its prelit switch there.
    auto scale = [](GpD9Float4& c, float k) {
        c.x *= k;
        c.y *= k;
        c.z *= k;
    };
    scale(scaled[0], ambientScale);
    int32_t r = 1;
    const int32_t D = GpD9ShaderDirectionalLights(desc), P = GpD9ShaderPointLights(desc),
                  S = GpD9ShaderSpotLights(desc);
    // The direction is at r and the colour at r + 1; only the colour is scaled.
    for (int32_t i = 0; i < D; ++i, r += 2) scale(scaled[r + 1], diffuseScale);
    for (int32_t i = 0; i < P; ++i) {
        // With no directional lights and five point lights, the radii sit at 1 and 10, the first
        // four lights at 2 to 9 and the fifth at 11 and 12.
        if (i % 4 == 0) ++r;  // the group's radii
        scale(scaled[r + 1], diffuseScale);
        r += 2;
    }
    for (int32_t i = 0; i < S; ++i) {
        if (i % 4 == 0) ++r;
        // A spot light has position, direction, cone and colour in that order, so the colour is
        // three registers on.
        scale(scaled[r + 3], diffuseScale);
        r += 4;
    }
    Upload(kAmbientRegister, scaled, count);
}

void GpD9ShaderColourUpload(GxRGBA colour, const GpD9ShaderSlots* slots) {
    // Maps bytes to the range 0 to 1, with 255 giving exactly 1.0.
    const float c[4] = {colour.red / 255.0f, colour.green / 255.0f, colour.blue / 255.0f, colour.alpha / 255.0f};
    Upload(slots->materialColour, c, 1);
}

void GpD9ShaderFogUpload(GpD9ShaderDesc desc, const GpD9ShaderSlots* slots) {
    const D3DCAPS9* caps = GxD9DeviceCapsGet();
    // The constant is left unsent on devices with W fog, the same capability that
    // GpD9ShaderCacheOpen passes to the shader level.
    if (caps && (caps->RasterCaps & D3DPRASTERCAPS_WFOG)) return;
    const int32_t type = GpD9ShaderFogType(desc);
    if (type == gpD9SHADERFOGNONE) return;
    float c[4] = {0, 0, 0, 1.0f};
    if (type == gpD9SHADERFOGLINEAR) {
        const GxCamera* camera = GxEngineInstance ? GxEngineInstance->currentCamera : nullptr;
        if (!camera) return;
        const float f = camera->farPlane, g = camera->fogPlane;
        if (f > g) {
            // Gives a line in depth that is 1 at the fog plane and 0 at the far plane. With far
            // 100 and fog 50, c[0] is -0.02 and c[1] is 2: depth 50 gives 1 and depth 100 gives 0.
            c[0] = -1.0f / (f - g);
            c[1] = f / (f - g);
        } else {
            c[1] = 1.0f;  // no fog range: no fog
        }
    } else {
        DWORD bits = 0;
        GxD9RenderStatePeek(D3DRS_FOGDENSITY, &bits);
        float density;
        // Render states carry floats as raw bits in a DWORD, so the bits are copied rather than
        // converted.
        std::memcpy(&density, &bits, sizeof density);
        c[0] = density * (type == gpD9SHADERFOGEXP ? kLog2E : kSqrtLog2E);
    }
    Upload(slots->fog, c, 1);
}

void GpD9ShaderUVMatrixUpload(const GxMatrix* m, const GpD9ShaderSlots* slots) {
    // Two transposed rows, for the x and y results only, each with its translation in the last
    // component.
    const float rows[8] = {m->right.x, m->up.x, m->at.x, m->pos.x, m->right.y, m->up.y, m->at.y, m->pos.y};
    Upload(slots->effect, rows, 2);
}

void GpD9ShaderEffectUpload(GxFrame* frame, GpD9ShaderDesc desc, const GpD9ShaderSlots* slots) {
    // Halves x and y and flips y. A unit vector's components then lie between -0.5 and 0.5, and
    // adding the 0.5 sent as w brings them into 0 to 1 for texture lookup.
    static const GxMatrix kEnvScale = {{0.5f, 0, 0}, 0, {0, -0.5f, 0}, 0, {0, 0, 1}, 0, {0, 0, 0}, 0};
    const int32_t effect = GpD9ShaderEffectType(desc);
    const int32_t e = slots->effect;
    if (e == gpD9SHADERNOSLOT) return;
    if (effect == gpD9SHADEREFFECTENVMAP || effect == gpD9SHADEREFFECTBUMPENVMAP) {
        D3DMATRIX rows;
        // With a frame, the map is fixed to that frame through its inverse world matrix; without
        // one it follows the current view.
        if (frame) {
            GxMatrix inverse, m;
            GxMatrixInverse(&inverse, GxFrameGetLTM(frame));
            GxMatrixProduct(&m, &inverse, &kEnvScale);
            GpD9ShaderRotationMatrixGet(&rows, &m);
        } else {
            GpD9ShaderViewMatrixGet(&rows, &kEnvScale);
        }
        // The bump variant starts two registers further on and leaves e and e + 1 untouched here.
        WriteTwoRows(rows, effect == gpD9SHADEREFFECTENVMAP ? e : e + 2, 0.5f);
        return;
    }
    // Every effect type other than the two above ends up here, so the descriptor must name an
    // effect that expects an eye position and matrix. Without a camera the world origin serves as
    // the eye.
    const GxCamera* camera = GxEngineInstance ? GxEngineInstance->currentCamera : nullptr;
    GxFrame* cameraFrame = camera ? GxCameraGetFrame(camera) : nullptr;
    GxV3d world{0, 0, 0}, eye;
    if (cameraFrame) world = GxFrameGetLTM(cameraFrame)->pos;
    // The eye is moved into object space once, which spares the shader from moving each vertex
    // into world space for it.
    GpD9ShaderPointToObject(&world, &eye);
    D3DMATRIX r;
    GpD9ShaderEyeMatrixGet(&r);
    const float eye4[4] = {eye.x, eye.y, eye.z, 0};
    const float rows[12] = {r._11, r._12, r._13, r._14, r._21, r._22, r._23, r._24, r._31, r._32, r._33, r._34};
    // One eye register and three matrix rows follow each other, again two registers later when the
    // effect is not plain reflection.
    const int32_t at = effect == gpD9SHADEREFFECTREFLECTION ? e : e + 2;
    Upload(at, eye4, 1);
    Upload(at + 1, rows, 3);
}

void GpD9ShaderEnvMatrixUpload(GxFrame* frame, float scale, const GpD9ShaderSlots* slots) {
    // A null frame means the current camera's frame, and without a camera the identity is used.
    if (!frame) {
        const GxCamera* camera = GxEngineInstance ? GxEngineInstance->currentCamera : nullptr;
        frame = camera ? GxCameraGetFrame(camera) : nullptr;
    }
    GxMatrix inverse;
    if (frame)
        GxMatrixInverse(&inverse, GxFrameGetLTM(frame));
    else
        GxMatrixSetIdentity(&inverse);
    D3DMATRIX m;
    GpD9ShaderObjectMatrixGet(&m, &inverse);
    // The scale multiplies the rotation part only; the zeros drop the translation.
    const float rows[8] = {m._11 * scale, m._12 * scale, m._13 * scale, 0,
                           m._21 * scale, m._22 * scale, m._23 * scale, 0};
    Upload(slots->effect, rows, 2);
}

// ---- lights into the constant block ----

namespace {

// The descriptor keeps each light count in four bits, so 15 is the largest that fits.
constexpr int32_t kMaxLightsOfAKind = 15;
// The slope of a hard cone edge: brightness goes from 0 to 1 within about 0.001 of the cone's
// cosine.
constexpr float kHardEdge = 999.99994f;
// From this cosine on a soft edge would be as steep as the hard one, and at 1 its slope would
// divide by zero.
constexpr float kSoftEdgeLimit = 0.999f;

// Lights are sorted by kind before anything is written, because the block needs each kind together
// with its count known. The lamp pointers are borrowed for one collection.
struct Collected {
    GpLamp* directional[kMaxLightsOfAKind];
    GpLamp* point[kMaxLightsOfAKind];
    GpLamp* spot[kMaxLightsOfAKind];
    int32_t d = 0, p = 0, s = 0;
    const GxSphere* sphere = nullptr;  // atomics: only lights reaching it
    uint16_t stamp = 0;
    uint32_t flagBit = 0;
};

// Steps back from the link to the lamp that contains it, so it works only for links of the world's
// global lamp list.
GpLamp* LampOfLightLink(GxLink* link) {
    return reinterpret_cast<GpLamp*>(reinterpret_cast<uint8_t*>(link) - offsetof(GpLamp, inWorld));
}

void TakeLocal(Collected* c, GpLamp* lamp) {
    switch (lamp->head.object.subType) {
        case gpLAMPPOINT:
            // Once a kind is full, further lamps are dropped in the order they are met, regardless
            // of distance or brightness.
            if (c->p < kMaxLightsOfAKind) c->point[c->p++] = lamp;
            break;
        case gpLAMPSPOT:
        case gpLAMPSOFTSPOT:
            if (c->s < kMaxLightsOfAKind) c->spot[c->s++] = lamp;
            break;
        default: break;
    }
}

void VisitSector(GpWorldLeaf* sector, void* data) {
    auto* c = static_cast<Collected*>(data);
    // The list is circular and its head is not an entry, so reaching the head again ends the walk.
    for (GxLink* l = sector->lampTies.next; l != &sector->lampTies; l = l->next) {
        auto* tie = reinterpret_cast<GpWorldTie*>(reinterpret_cast<uint8_t*>(l) - offsetof(GpWorldTie, inSector));
        auto* lamp = static_cast<GpLamp*>(tie->member);
        // A lamp can be tied to several leaves; its stamp lets it be taken once per collection.
        if (lamp->lightingStamp == c->stamp || !(lamp->head.object.flags & c->flagBit)) continue;
        // Set before the distance test, so a lamp that is out of reach is not measured again in
        // the next leaf.
        lamp->lightingStamp = c->stamp;
        if (c->sphere) {
            GxFrame* f = GpLampGetFrame(lamp);
            if (!f) continue;
            const GxV3d& p = GxFrameGetLTM(f)->pos;
            const float dx = p.x - c->sphere->center.x, dy = p.y - c->sphere->center.y, dz = p.z - c->sphere->center.z;
            const float reach = lamp->radius + c->sphere->radius;
            // Compares squares to avoid a root. Radii of 3 and 2 reach each other when the centres
            // are less than 5 apart; mere touching does not count.
            if (!(reach * reach > dx * dx + dy * dy + dz * dz)) continue;
        }
        TakeLocal(c, lamp);
    }
}

GpD9Float4 Colour(const GpLamp* lamp) { return {lamp->colour.red, lamp->colour.green, lamp->colour.blue, 0}; }

GpD9Float4 Direction(GpLamp* lamp) {
    GxFrame* f = GpLampGetFrame(lamp);
    // A lamp without a frame shines along +z.
    GxV3d at = f ? GxFrameGetLTM(f)->at : GxV3d{0, 0, 1}, out;
    GpD9ShaderDirectionToObject(&at, &out);
    return {out.x, out.y, out.z, 0};
}

GpD9Float4 Position(GpLamp* lamp) {
    GxFrame* f = GpLampGetFrame(lamp);
    GxV3d pos = f ? GxFrameGetLTM(f)->pos : GxV3d{0, 0, 0}, out;
    GpD9ShaderPointToObject(&pos, &out);
    return {out.x, out.y, out.z, 0};
}

float ReciprocalRadius(const GpLamp* lamp) {
    float r = 0;
    GpD9ShaderRadiusToObject(lamp->radius, &r);
    // A zero radius gives 0 instead of a division by zero. A radius of 10 in a world that doubles
    // lengths gives 1 / 5 = 0.2.
    return r != 0 ? 1.0f / r : 0.0f;
}

}  // namespace

// Writes the light block for one atomic or world sector, stores the light counts in the descriptor
// and returns the position after the last register. The block needs room for up to
// kMaxLightRegisters entries. The object's world must be set beforehand, because positions,
// directions and radii are converted to object space here.
GpD9Float4* GpD9ShaderLightsCollect(void* object, int32_t objectType, GpD9Float4* block, GpD9ShaderDesc* desc) {
    desc->lights = 0;
    // Only the low four bits hold the spot count; the high four are kept.
    desc->spotsTex &= 0xF0;
    GpWorld* world = GxD9CurrentWorld();
    const bool atomic = objectType == 1;
    const GpGeom* geometry = atomic ? static_cast<GpAtomic*>(object)->geometry : nullptr;
    const uint32_t flags = atomic ? (geometry ? geometry->format : 0) : (world ? world->format : 0);
    GpD9Float4* out = block;
    *out = {0, 0, 0, (flags & gpGEOMPRELIT) ? 0.0f : 1.0f};
    // The reference keeps the first register within reach while the output moves on, so ambient
    // lamps can still be added to it.
    GpD9Float4& ambient = *out++;
    // The counts are still zero here, which matches a block of one ambient register.
    if (!(flags & gpGEOMLIGHT) || !world) return out;
    const bool normals = flags & gpGEOMNORMALS;
    Collected c;
    c.flagBit = atomic ? gpLAMPLIGHTATOMICS : gpLAMPLIGHTWORLD;
    for (GxLink* l = world->globalLamps.next; l != &world->globalLamps; l = l->next) {
        GpLamp* lamp = LampOfLightLink(l);
        if (!(lamp->head.object.flags & c.flagBit)) continue;
        if (lamp->head.object.subType == gpLAMPAMBIENT) {
            // Ambient lamps add up without limit and take no registers of their own.
            ambient.x += lamp->colour.red;
            ambient.y += lamp->colour.green;
            ambient.z += lamp->colour.blue;
        } else if (lamp->head.object.subType == gpLAMPDIRECTIONAL && (normals || !atomic) && c.d < kMaxLightsOfAKind) {
            c.directional[c.d++] = lamp;
        }
    }
    // Atomics without normals get ambient light only, while world sectors are collected without
    // this test.
    if (!atomic || normals) {
        // A new stamp makes the lamps seen in earlier collections count as new.
        c.stamp = GpLampNextLightingStamp();
        if (atomic) {
            c.sphere = GpAtomicWorldSphere(static_cast<GpAtomic*>(object));
            if (c.sphere) GpAtomicVisitTiedLeaves(static_cast<GpAtomic*>(object), VisitSector, &c);
        } else {
            // For a sector no sphere is set, so its tied lamps are taken without a distance test.
            VisitSector(static_cast<GpWorldLeaf*>(object), &c);
        }
    }
    if (c.d + c.p + c.s == 0) return out;
    for (int32_t i = 0; i < c.d; ++i) {
        *out++ = Direction(c.directional[i]);
        *out++ = Colour(c.directional[i]);
    }
    // Directional lights use the low four bits and point lights the high four: two and three give
    // 0x32.
    desc->lights = uint8_t(c.d | c.p << 4);
    for (int32_t g = 0; g < c.p; g += 4) {
        // The radii register comes before its group and is filled while the lights are written
        // behind it. Unused places stay zero.
        GpD9Float4& radii = *out++;
        radii = {0, 0, 0, 0};
        for (int32_t i = g; i < c.p && i < g + 4; ++i) {
            (&radii.x)[i - g] = ReciprocalRadius(c.point[i]);
            *out++ = Position(c.point[i]);
            *out++ = Colour(c.point[i]);
        }
    }
    for (int32_t g = 0; g < c.s; g += 4) {
        GpD9Float4& radii = *out++;
        radii = {0, 0, 0, 0};
        for (int32_t i = g; i < c.s && i < g + 4; ++i) {
            GpLamp* lamp = c.spot[i];
            (&radii.x)[i - g] = ReciprocalRadius(lamp);
            *out++ = Position(lamp);
            *out++ = Direction(lamp);
            const float cosine = std::cos(GpLampConeAngle(lamp));
            // The first two values are slope and offset over the cosine. A soft cone with cosine
            // 0.5 gets 2 and -1, which is 0 at the edge and 1 on the axis.
            if (lamp->head.object.subType == gpLAMPSPOT || cosine >= kSoftEdgeLimit)
                *out++ = {kHardEdge, -cosine * kHardEdge, 0.5f, 0};
            else
                *out++ = {1.0f / (1.0f - cosine), -cosine / (1.0f - cosine), 0.5f, 0};
            *out++ = Colour(lamp);
        }
    }
    desc->spotsTex = uint8_t((desc->spotsTex & 0xF0) | c.s);
    return out;
}

// Draws one mesh with its generated vertex shader. No shader constants are uploaded here, so they
// must be in place before the call.
void GpD9MeshRenderShader(GpD9InstanceHeader* header, GpD9MeshInstance* mesh, uint32_t) {
    // Without a pixel shader the fixed texture stages set below decide the colour.
    GxD9PixelShaderBind(nullptr);
    const GpMtl* mtl = mesh->material;
    if (mtl && mtl->texture) {
        GxD9StageTextureSet(mtl->texture, 0);
    } else {
        GxD9StageTextureSet(nullptr, 0);
    }
    GxD9StageTextureTimesDiffuse(mtl && mtl->texture);
    GxD9VertexShaderBind(mesh->vertexShader);
    // Sends the queued state changes, which have to reach the device before the draw call.
    GxD9StateQueueSend();
    IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
    // Comes after the bindings, so a mesh that is empty or outside the view still leaves its
    // texture and shader set.
    if (!device || mesh->primitiveCount == 0 || GpD9MeshOutsideView(header, mesh)) return;
    // With indices the base is added to each index; without them it is the first vertex to draw.
    if (header->indexBuffer)
        device->DrawIndexedPrimitive(header->primitiveType, INT(mesh->baseVertexIndex), 0, mesh->vertexCount,
                                     mesh->startIndex, mesh->primitiveCount);
    else
        device->DrawPrimitive(header->primitiveType, mesh->baseVertexIndex, mesh->primitiveCount);
}
