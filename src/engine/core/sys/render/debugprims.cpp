// The renderer's debug primitives: the list the debug-draw object queues
// into, and their wire frames drawn through immediate mode.
#include <cmath>
#include <cstring>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/gxutil.h"
#include "core/sys/render/render.h"
#include "core/util/utils.h"
#include "graphics/gpclump.h"
#include "graphics/gpworld.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxdevice.h"
#include "graphics/gxim3d.h"
#include "graphics/gxmath.h"
#include "graphics/gxv3dops.h"

namespace {

// Stores debug shapes for the renderer and draws them as coloured lines. NewPrim copies a caller's
// record into m_Prims and notes its place in m_PrimAt; DrawDebugPrims walks that list and DrawPrim
// turns a record into vertices and index pairs for DrawLines. Spheres differ: they own a clump
// that the world draws, so here only its atomics' flags are switched. Those clumps have to go
// before their world does, which is why DestroyPrimClumps can run apart from FreePrims.
const uint32_t kPrimFlags = gxIM3D_NOCLIP | gxIM3D_ALLOPAQUE | gxIM3D_VERTEXXYZ | gxIM3D_VERTEXRGBA;

const uint16_t kLineInds[2] = {0, 1};
// Four edges around corners 0 to 3, four around 4 to 7, then four joining corner i to i + 4; this
// relies on the corner order in BoxCorners.
const uint16_t kBoxInds[24] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};
const uint16_t kTriInds[6] = {0, 1, 1, 2, 2, 0};
const uint16_t kCircleInds[16] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 0};
// The circle's eight points (0.7 for the diagonals).
const float kCirclePoints[8][2] = {{-1.0f, 0.0f}, {-0.7f, 0.7f}, {0.0f, 1.0f},  {0.7f, 0.7f},
                                   {1.0f, 0.0f},  {0.7f, -0.7f}, {0.0f, -1.0f}, {-0.7f, -0.7f}};

GxV3d PrimV(const float p[3]) { return {p[0], p[1], p[2]}; }

// Overwrites the whole flag byte, so other flags of the atomic are lost too.
GpAtomic* SetAtomicFlags(GpAtomic* atomic, void* flags) {
    atomic->head.object.flags = *static_cast<uint8_t*>(flags);
    return atomic;
}

// The eight corners of a box from its minimum and maximum.
void BoxCorners(GxIm3DVertex* v, const float* lo, const float* hi) {
    const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
    // Corner i + 4 is corner i moved from the low x to the high x. From (0,0,0) to (1,2,3), corner
    // 2 is (0,2,3) and corner 6 is (1,2,3).
    const GxV3d c[8] = {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0},
                        {x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}};
    for (int i = 0; i < 8; ++i) v[i].position = c[i];
}

// Transforms and draws a line list; the failing call is reported.
void DrawLines(GxIm3DVertex* v, uint32_t count, const GxMatrix* matrix, const uint16_t* inds, int32_t n,
               const char* transformText, const char* renderText) {
    // A failed transform leaves no batch to close, hence the early return; a failed draw still
    // goes on to GxIm3DFinish.
    if (!GxIm3DTransform(v, count, matrix, kPrimFlags)) {
        ReportMessage(transformText);
        return;
    }
    if (!GxIm3DRenderIndexedPrimitive(gxPRIMTYPELINELIST, inds, n)) ReportMessage(renderText);
    // The vertices live on the caller's stack: the batch closes before they go.
    GxIm3DFinish();
}

}  // namespace

// The circle's frame: at = the normal, up = unit(x axis × normal), right =
// unit(normal × up); scaled by p1 and moved to p0.
void DbgCircleMatrix(const TDbgPrim& prim, GxMatrix* m) {
    const GxV3d n = PrimV(prim.p2);
    // The x axis crossed with n, written out. For n = (0,0,1) up is (0,-1,0) and right becomes
    // (1,0,0).
    const GxV3d up = GxV3dUnit(GxV3d{0.0f, -n.z, n.y});
    const GxV3d right = GxV3dUnit(GxV3dCross(n, up));
    GxMatrixSetIdentity(m);
    m->right = right;
    m->up = up;
    // The circle's points have z = 0, so the length of the normal does not affect the drawn shape.
    m->at = n;
    m->pos = {0.0f, 0.0f, 0.0f};
    // No flag set by GxMatrixSetIdentity may outlive the axes written since.
    m->flags = 0;
    const GxV3d scale = PrimV(prim.p1), at = PrimV(prim.p0);
    // Scale comes before the move, or the centre would be scaled as well: with p1 = (2,2,2) and p0
    // = (5,0,0) it would land at x = 10 instead of 5.
    GxMatrixApplyScale(m, &scale, gxCOMBINEOUTER);
    GxMatrixApplyTranslation(m, &at, gxCOMBINEOUTER);
}

// With remove 0 it adds a copy and returns that copy as the handle; the caller keeps its own
// record. Otherwise prim must be such a handle, not yet removed, because it is deleted here.
TDbgPrim* CRender::NewPrim(TDbgPrim* prim, int32_t remove) {
    if (!remove) {
        if (!prim) {
            KS_ERROR("NewPrim");
            return nullptr;
        }
        TDbgPrim* copy = new TDbgPrim(*prim);
        // The stored iterator has to survive other shapes coming and going, so m_Prims must remain
        // a container that guarantees this.
        m_PrimAt[copy] = m_Prims.insert(m_Prims.end(), copy);
        return copy;
    }
    if (auto at = m_PrimAt.find(prim); at != m_PrimAt.end()) {
        // The list entry goes first, as its iterator is read from the map entry.
        m_Prims.erase(at->second);
        m_PrimAt.erase(at);
    }
    if (prim) {
        if (prim->type == kPrimSphere && prim->clump) DestroyClumpAndContents(prim->clump, GpClumpWorld(prim->clump));
        delete prim;
    }
    return prim;
}

void CRender::DestroyPrimClumps() {
    for (TDbgPrim* prim : m_Prims) {
        if (prim->type == kPrimSphere && prim->clump) {
            DestroyClumpAndContents(prim->clump, GpClumpWorld(prim->clump));
            // The record stays in the list; null keeps a later removal or FreePrims from
            // destroying the clump twice.
            prim->clump = nullptr;
        }
    }
}

void CRender::FreePrims() {
    DestroyPrimClumps();
    for (TDbgPrim* prim : m_Prims) delete prim;
    m_Prims.clear();
    // Its keys and iterators point at what was just freed, so it is emptied along with the list.
    m_PrimAt.clear();
}

// The switch held in m_DebugDraw wins over a lookup by name; when neither yields a variable,
// drawing is on.
bool CRender::DebugDrawOn() const {
    const CCvar* var = m_DebugDraw ? m_DebugDraw : g_pCmdManager ? g_pCmdManager->FindCvar("r_debugdraw") : nullptr;
    return !var || var->GetFloatVal() != 0.0f;
}

int32_t CRender::DrawDebugPrims() {
    const bool on = DebugDrawOn();
    // The world draws the sphere models: they are shown only while debug drawing is.
    uint8_t sphereFlags = on ? static_cast<uint8_t>(gpATOMICRENDER) : 0;
    for (TDbgPrim* prim : m_Prims)
        if (prim->type == kPrimSphere && prim->clump) GpClumpForAllAtomics(prim->clump, SetAtomicFlags, &sphereFlags);
    // Leaves only after the loop above, which has to run when drawing is off in order to hide the
    // spheres.
    if (!on) return 1;
    GxRenderStateSet(gxRENDERSTATETEXTURERASTER, nullptr);
    for (TDbgPrim* prim : m_Prims)
        if (!DrawPrim(prim)) KS_ERROR("DrawPrim(*it)");
    if (!m_Prims.empty()) GxIm3DFinish();
    return 1;
}

int32_t CRender::DrawPrim(const TDbgPrim* prim) {
    GxIm3DVertex v[8];
    std::memset(v, 0, sizeof v);
    // Set for all eight vertices, the most a shape here uses; smaller shapes leave the rest
    // unused.
    for (GxIm3DVertex& vertex : v) vertex.colour = prim->colour;
    switch (prim->type) {
        case kPrimNone:
        case kPrimSphere:  // drawn by the world as a model
            return 1;
        // A failing transform or draw names its call, for each kind of
        // primitive: the game's own texts.
        case kPrimLine:
            v[0].position = PrimV(prim->p0);
            v[1].position = PrimV(prim->p1);
            DrawLines(v, 2, nullptr, kLineInds, 2,
                      "ERROR GxIm3DTransform(Vert,2,NULL,gxIM3D_NOCLIP |gxIM3D_ALLOPAQUE |gxIM3D_VERTEXXYZ "
                      "|gxIM3D_VERTEXRGBA )",
                      "ERROR GxIm3DRenderIndexedPrimitive (gxPRIMTYPELINELIST ,LineInds,2)");
            return 1;
        case kPrimBox:
        case kPrimOrientedBox:
            BoxCorners(v, prim->p0, prim->p1);
            // An oriented box keeps its corners in its own space and its matrix places them; a
            // plain box passes null because its corners need no transform.
            DrawLines(v, 8, prim->type == kPrimOrientedBox ? prim->matrix : nullptr, kBoxInds, 24,
                      "ERROR GxIm3DTransform(Vert,8,NULL,gxIM3D_NOCLIP |gxIM3D_ALLOPAQUE |gxIM3D_VERTEXXYZ "
                      "|gxIM3D_VERTEXRGBA )",
                      "ERROR GxIm3DRenderIndexedPrimitive (gxPRIMTYPELINELIST ,BoxInds,24)");
            return 1;
        case kPrimTriangle:
            v[0].position = PrimV(prim->p0);
            v[1].position = PrimV(prim->p1);
            v[2].position = PrimV(prim->p2);
            DrawLines(v, 3, nullptr, kTriInds, 6,
                      "ERROR GxIm3DTransform(Vert,3,NULL,gxIM3D_NOCLIP |gxIM3D_ALLOPAQUE |gxIM3D_VERTEXXYZ "
                      "|gxIM3D_VERTEXRGBA )",
                      "ERROR GxIm3DRenderIndexedPrimitive (gxPRIMTYPELINELIST ,TriInds,6)");
            return 1;
        case kPrimCircle: {
            for (int i = 0; i < 8; ++i) v[i].position = {kCirclePoints[i][0], kCirclePoints[i][1], 0.0f};
            GxMatrix m;
            DbgCircleMatrix(*prim, &m);
            DrawLines(v, 8, &m, kCircleInds, 16,
                      "ERROR GxIm3DTransform(Vert,8,&Matrix,gxIM3D_NOCLIP |gxIM3D_ALLOPAQUE |gxIM3D_VERTEXXYZ "
                      "|gxIM3D_VERTEXRGBA )",
                      "ERROR GxIm3DRenderIndexedPrimitive (gxPRIMTYPELINELIST ,CircleInds,16)");
            return 1;
        }
        // An unknown type is the one case that returns 0, which DrawDebugPrims reports; failures
        // inside DrawLines are reported there and still return 1.
        default: return 0;
    }
}
