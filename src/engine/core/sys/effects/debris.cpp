// Debris scattered over the ground and faded with the distance from the camera.
#include "core/sys/effects/debris.h"

#include <cmath>
#include <map>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/camera/camera.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/effects/fxmath.h"
#include "core/sys/gxutil.h"
#include "core/sys/materials/materials.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxdevice.h"
#include "graphics/gxframe.h"

namespace {

// Scatters small models over collision triangles and fades them out with distance. Populate groups
// the triangles by material, makes one C3dTrashItem per trash block and lets PlaceOnTriangle spawn
// copies of its models. Each copy draws through RenderCallback, which draws near pieces at once,
// skips far ones and queues those in between. Render then draws the queue with blending and
// empties it. It also stores the camera position and radii in statics, so the callback works with
// the values of the last Render call, and before the first one these are zero.
C3dTrash g_Trash;

GpAtomic* FirstAtomicOf(GpAtomic* atomic, void* out) {
    GpAtomic** first = static_cast<GpAtomic**>(out);
    // The walk goes on after the first atomic, so later ones must not overwrite it.
    if (!*first) *first = atomic;
    return atomic;
}

GpWorld* RenderWorld() { return g_pWorld ? g_pWorld->m_World : nullptr; }

// The fallback stands in for a cvar that was not found.
float CvarValue(CCvar* cvar, float fallback) { return cvar ? cvar->GetFloatVal() : fallback; }

}  // namespace

C3dTrash* g_pTrash = &g_Trash;
GxV3d C3dTrash::s_Camera = {0.0f, 0.0f, 0.0f};
float C3dTrash::s_R1 = 0.0f, C3dTrash::s_R2 = 0.0f, C3dTrash::s_R1Sq = 0.0f, C3dTrash::s_R2Sq = 0.0f,
      C3dTrash::s_FadeScale = 0.0f;
GpAtomic* (*C3dTrash::s_DefaultRender)(GpAtomic*) = nullptr;

// ---- item types ----

void C3dTrashItem::Clear() {
    m_MaterialIndex = 0;
    m_Density = 0.0f;
    m_FactorSum = 0.0f;
}

void C3dTrashItem::Init(int32_t materialIndex, float density) {
    m_MaterialIndex = materialIndex;
    m_Density = density;
}

// Loads a model as a template: the clump is kept for copying and is not put into a world here. The
// entry owns the clump until Destroy.
int32_t C3dTrashItem::Load(float factor, const char* fileName) {
    TEntry entry = {factor, fileName ? fileName : "", nullptr, nullptr};
    entry.clump = LoadClump(entry.fileName.c_str());
    if (!entry.clump) {
        KS_ERROR("data.clump = LoadClump(data.item.FileName)");
        return 0;
    }
    GpClumpForAllAtomics(entry.clump, FirstAtomicOf, &entry.baseAtomic);
    if (!entry.baseAtomic) {
        KS_ERROR("GpClumpForAllAtomics( data.clump, GetFirstAtomic, & data.baseatomic)");
        DestroyClumpAndContents(entry.clump, nullptr);
        return 0;
    }
    m_Entries.push_back(entry);
    // Added after the model has loaded, so a failed one takes no share in the random choice.
    m_FactorSum += factor;
    return 1;
}

GpAtomic* C3dTrashItem::Spawn() {
    if (m_Entries.empty()) return nullptr;
    // Weighted choice by running sum. With factors 1 and 3 the total is 4; a random 0.5 gives r =
    // 2, which passes the first sum of 1 and stops at the second of 4. If rounding leaves r above
    // the last sum, the first model is used.
    const float r = RandomUnit() * m_FactorSum;
    GpAtomic* base = m_Entries[0].baseAtomic;
    float sum = 0.0f;
    for (const TEntry& e : m_Entries) {
        sum += e.factor;
        if (r <= sum) {
            base = e.baseAtomic;
            break;
        }
    }
    GpAtomic* atomic = GpAtomicDuplicate(base);
    GxFrame* frame = atomic ? GxFrameCreate() : nullptr;
    // Covers both failures: a copy that could not be made and a frame that could not be made. In
    // the second case the copy has to be disposed of here, as m_Spawned does not hold it yet.
    if (!frame) {
        if (atomic) GpAtomicDispose(atomic);
        KS_ERROR("debris: a piece's copy of the model could not be made");
        return nullptr;
    }
    // The piece gets a frame of its own so it can be placed alone, and starts from the template's
    // local matrix to keep its scale and orientation.
    if (GxFrame* baseFrame = GpAtomicGetFrame(base)) *GxFrameGetMatrix(frame) = *GxFrameGetMatrix(baseFrame);
    GpAtomicAttachFrame(atomic, frame);
    atomic->head.object.flags = gpATOMICRENDER;
    // The original callback has to be read before it is replaced. It is taken from the first piece
    // spawned and then serves the pieces of every item type.
    if (!C3dTrash::s_DefaultRender) C3dTrash::s_DefaultRender = atomic->render;
    atomic->render = C3dTrash::RenderCallback;
    if (GpWorld* world = RenderWorld()) GpAtomicBindWorld(world, atomic);
    // From here the item owns the piece and Destroy frees it; callers just borrow the pointer.
    m_Spawned.push_back(atomic);
    return atomic;
}

void C3dTrashItem::Destroy() {
    for (TEntry& e : m_Entries)
        if (e.clump) DestroyClumpAndContents(e.clump, nullptr);
    m_Entries.clear();
    for (GpAtomic* atomic : m_Spawned) DestroyLooseAtomic(atomic);
    m_Spawned.clear();
    m_FactorSum = 0.0f;
}

// ---- manager ----

int32_t C3dTrash::Create() {
    m_InitA = m_InitB = 0.0f;
    return 0;
}

int32_t C3dTrash::Init(float a, float b) {
    m_InitA = a;
    m_InitB = b;
    // Looked up once and kept; without a command manager the pointers are null and CvarValue
    // supplies the defaults.
    m_MinRadius = g_pCmdManager ? g_pCmdManager->FindCvar("r_trashminradius") : nullptr;
    m_MaxRadius = g_pCmdManager ? g_pCmdManager->FindCvar("r_trashmaxradius") : nullptr;
    m_DrawTrash = g_pCmdManager ? g_pCmdManager->FindCvar("r_drawtrash") : nullptr;
    RefreshDrawFlag();
    return m_DrawFlag;
}

// Copies the cvar into a flag, so a changed "r_drawtrash" reaches m_DrawFlag when this runs again.
// A missing cvar counts as off.
void C3dTrash::RefreshDrawFlag() { m_DrawFlag = CvarValue(m_DrawTrash, 0.0f) != 0.0f ? 1 : 0; }

C3dTrashItem* C3dTrash::NewItem(int32_t materialIndex, float density) {
    auto* item = new C3dTrashItem;
    item->Clear();
    item->Init(materialIndex, density);
    m_Items.push_back(item);
    return item;
}

void C3dTrash::Destroy() {
    for (C3dTrashItem* item : m_Items) delete item;
    m_Items.clear();
    // The queue points at pieces, so it must be emptied together with the items or Render would
    // draw freed atomics.
    m_Queue.clear();
}

void C3dTrash::PlaceOnTriangle(C3dTrashItem* item, const GxV3d& p1, const GxV3d& p2, const GxV3d& p3) {
    const GxV3d e1 = GxV3dSub(p2, p1), e2 = GxV3dSub(p3, p2);
    const GxV3d n = GxV3dCross(e1, e2);
    // The cross product's length is twice the area. Legs of 3 and 4 give length 12 and area 6, so
    // a density of 0.5 places 3 pieces. The cast rounds down, so a triangle of area 1 gets none at
    // that density.
    const int32_t count = static_cast<int32_t>(item->GetDensity() * std::sqrt(GxV3dDot(n, n)) * 0.5f);
    const GxV3d yAxis = {0.0f, 1.0f, 0.0f};
    for (int32_t i = 0; i < count; ++i) {
        GpAtomic* atomic = item->Spawn();
        // An item without loaded models also ends here, since Spawn returns null for it.
        if (!atomic) return;
        GxFrame* frame = GpAtomicGetFrame(atomic);
        GxFrameTurn(frame, &yAxis, RandomUnit() * 360.0f, gxCOMBINEINNER);
        float a = RandomUnit(), b = RandomUnit();
        // The point p1 + a * e1 + b * e2 lies inside the triangle when b is not above a, so pairs
        // from the other half are mirrored back. For example 0.2 and 0.7 become 0.8 and 0.3, which
        // weighs p1, p2 and p3 by 0.2, 0.5 and 0.3.
        if (b > a) a = 1.0f - a, b = 1.0f - b;
        GxMatrix* m = GxFrameGetMatrix(frame);
        m->pos = GxV3dAdd(p1, GxV3dAdd(GxV3dScale(e1, a), GxV3dScale(e2, b)));
        // The position was written straight into the matrix, so flags that described the old
        // matrix are cleared and the frame is marked dirty to have its world matrix worked out
        // again.
        m->flags = 0;
        GxFrameMarkDirty(frame);
    }
}

int32_t C3dTrash::Populate() {
    // Collision data loaded again replaces the debris of the last load.
    Destroy();
    // Checked after Destroy, so with drawing off the old debris goes and none replaces it.
    // Switching the cvar on later needs another Populate to bring pieces back.
    if (CvarValue(m_DrawTrash, 0.0f) == 0.0f) return 1;
    if (!g_pColDet || !g_pColDet->World()) return 1;
    std::map<uint32_t, std::vector<TColMaterialTriangle>> groups;
    float sphere[4];
    g_pColDet->CollectTrianglesByMaterial(sphere, &groups);
    // One item type per material with a trash block, made here from the
    // block the materials parser kept. The design has the parser make the
    // item types and load their models as it reads the block; they are made
    // at each populate instead so that collision data loaded again replaces
    // the debris whole, item types and models included, rather than
    // scattering a second set over the first, and so that no debris model
    // is loaded while "r_drawtrash" is off.
    std::map<const TTrashSet*, C3dTrashItem*> made;
    for (auto& group : groups) {
        CMaterial* material = g_Materials.FindById(static_cast<int32_t>(group.first));
        const TTrashSet* set = material ? material->m_Trash : nullptr;
        if (!set) continue;
        // A reference into the map, so the assignment below stores the new item. Materials that
        // point at the same trash block share one item.
        C3dTrashItem*& item = made[set];
        if (!item) {
            item = NewItem(set->materialIndex, set->density);
            for (const TTrashItem& entry : set->items) item->Load(entry.factor, entry.fileName.c_str());
        }
        for (const TColMaterialTriangle& t : group.second) {
            const GxV3d p1 = fxmath::V(t.v[0]), p2 = fxmath::V(t.v[1]), p3 = fxmath::V(t.v[2]);
            PlaceOnTriangle(item, p1, p2, p3);
        }
    }
    return 1;
}

GpAtomic* C3dTrash::RenderCallback(GpAtomic* atomic) {
    if (!g_pTrash || !g_pTrash->IsDrawEnabled()) return atomic;
    GxFrame* frame = GpAtomicGetFrame(atomic);
    if (!frame) return atomic;
    const GxV3d d = GxV3dSub(GxFrameGetLTM(frame)->pos, s_Camera);
    const float d2 = GxV3dDot(d, d);
    // Distances stay squared to avoid a root per piece.
    if (d2 > s_R2Sq) return atomic;
    if (d2 < s_R1Sq) {
        if (s_DefaultRender) s_DefaultRender(atomic);
        return atomic;
    }
    // The fade is linear in the squared distance. With radii 20 and 25 the squares are 400 and
    // 625; a piece at 22.5 has 506.25, so it keeps 1 - 106.25 / 225, about 0.53.
    float fade = 1.0f - (d2 - s_R1Sq) * s_FadeScale;
    if (fade < 0.0f) fade = 0.0f;
    if (fade > 1.0f) fade = 1.0f;
    GpMtl* material = nullptr;
    if (atomic->geometry && atomic->geometry->materials.count > 0)
        material = GpMtlArrayGet(&atomic->geometry->materials, 0);
    // Drawing waits for Render, which sets the blend states first. The first material alone is
    // handed over, so others in the geometry are not faded.
    g_pTrash->QueueFaded({atomic, fade, material});
    return atomic;
}

void C3dTrash::Render() {
    float position[3] = {0.0f, 0.0f, 0.0f};
    if (g_pCamera) g_pCamera->GetFrameVectors(position, nullptr, nullptr, nullptr);
    s_Camera = fxmath::V(position);
    s_R1 = CvarValue(m_MinRadius, 20.0f);
    s_R2 = CvarValue(m_MaxRadius, 25.0f);
    s_R1Sq = s_R1 * s_R1;
    s_R2Sq = s_R2 * s_R2;
    // Zero avoids a division by zero when the radii are equal; a piece exactly on that radius then
    // keeps a fade of 1.
    s_FadeScale = s_R2Sq > s_R1Sq ? 1.0f / (s_R2Sq - s_R1Sq) : 0.0f;
    if (!m_Queue.empty()) {
        GxRenderStateSet(gxRENDERSTATESRCBLEND, reinterpret_cast<void*>(static_cast<intptr_t>(gxBLENDSRCALPHA)));
        GxRenderStateSet(gxRENDERSTATEDESTBLEND, reinterpret_cast<void*>(static_cast<intptr_t>(gxBLENDINVSRCALPHA)));
    }
    for (const TFaded& record : m_Queue) {
        auto* material = static_cast<GpMtl*>(record.material);
        uint8_t alpha = 0;
        if (material) {
            // The alpha is lowered for a single draw and put back after it, since the material
            // belongs to the geometry and not to the piece. Alpha 200 with fade 0.5 draws at 100;
            // without the restore, it would shrink further with each draw.
            alpha = material->colour.alpha;
            material->colour.alpha = static_cast<uint8_t>(static_cast<float>(alpha) * record.fade);
        }
        // Calls the original callback directly; going through the piece's own would queue it again
        // while the queue is being walked.
        if (s_DefaultRender) s_DefaultRender(record.atomic);
        if (material) material->colour.alpha = alpha;
    }
    m_Queue.clear();
}
