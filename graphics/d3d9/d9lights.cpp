// Hardware lights: index allocation, gathering and the device light set.
#include "d3d9/gxd3d9lights.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "d3d9/d9modules.h"
#include "graphics/gxd3d9bind.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxengine.h"

namespace {

// Gives lights their device indices and keeps the set switched on in step with the object being
// drawn. A light gets its index when it is first gathered and stores it in extension data inside
// the light, so the extension must be attached before directional or local lights can work. The
// sector and atomic entry points sum ambient colours, load the other lights through two shared
// templates and collect their indices in `fresh`. The commit then compares `fresh` with `current`,
// switches lights off and on, and swaps the two sets. Everything lives in the single g_lights, so
// one object must be gathered and committed before the next begins.
constexpr uint32_t kTableHint = 0x103050D;
constexpr int32_t kStackGrowth = 256;
constexpr int32_t kSetGrowth = 8;
constexpr float kPi = 3.1415927f;
// The inner cone of a spot light is kept this much narrower than its outer one.
constexpr float kInnerConeGap = 0.001f;

// A growable array of light indices. Only the first `count` entries mean anything; `capacity` is
// the number allocated.
struct IndexSet {
    int32_t* entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

// The hardware lights' bookkeeping: one for the driver.
struct LightState {
    int32_t extOffset = -1;
    IndexSet stack;  // free indices
    // The lowest index not yet given out; IndexOf takes it when the free stack is empty.
    int32_t handedOut = 0;
    IndexSet fresh;    // gathered for the object being drawn
    IndexSet current;  // enabled on the device
    // All bits set stands for no limit, since no gathered count can exceed it in the unsigned
    // comparison at commit.
    uint32_t capacity = 0xFFFFFFFFu;
    GpColourF ambient = {0, 0, 0, 1};
    D3DLIGHT9 directional;
    D3DLIGHT9 local;
};
LightState g_lights;

void SetFree(IndexSet* s) {
    GxD9Free(s->entries);
    *s = IndexSet{};
}

// Appends a value, adding `growth` entries of room when the array is full. If memory runs out it
// returns false and the old block stays in place with its contents.
bool SetPush(IndexSet* s, int32_t value, int32_t growth) {
    if (s->count == s->capacity) {
        int32_t capacity = s->capacity + growth;
        void* grown = s->entries ? GxD9Resize(s->entries, sizeof(int32_t) * size_t(capacity), kTableHint)
                                 : GxD9Alloc(sizeof(int32_t) * size_t(capacity), kTableHint);
        if (!grown) return false;
        s->entries = static_cast<int32_t*>(grown);
        // Runs before the capacity is raised, because the old capacity marks where the new room
        // starts. The free stack's first growth clears entries 0 to 255, its second 256 to 511.
        std::memset(s->entries + s->capacity, 0, sizeof(int32_t) * size_t(growth));
        s->capacity = capacity;
    }
    s->entries[s->count++] = value;
    return true;
}

bool SetHas(const IndexSet& s, int32_t value) {
    for (int32_t i = 0; i < s.count; ++i)
        if (s.entries[i] == value) return true;
    return false;
}

// Sets what the add functions leave alone from light to light. Specular and ambient keep black
// colour with alpha 1, so a hardware light contributes diffuse light only; ambient light goes
// through the summed world ambient instead.
void TemplatesReset() {
    std::memset(&g_lights.directional, 0, sizeof g_lights.directional);
    g_lights.directional.Type = D3DLIGHT_DIRECTIONAL;
    g_lights.directional.Diffuse.a = 1;
    g_lights.directional.Specular.a = g_lights.directional.Ambient.a = 1;
    std::memset(&g_lights.local, 0, sizeof g_lights.local);
    g_lights.local.Type = D3DLIGHT_POINT;
    g_lights.local.Diffuse.a = 1;
    g_lights.local.Specular.a = g_lights.local.Ambient.a = 1;
    g_lights.local.Falloff = 1.0f;
}

void* ExtConstruct(void* object, int32_t offset, int32_t) {
    auto* ext = reinterpret_cast<GpD9LightExt*>(static_cast<uint8_t*>(object) + offset);
    *ext = GpD9LightExt{-1, 1.0f, 0.0f, 5.0f};
    return object;
}

// A light going away gives its index back; when every index handed out is
// free again, the counter starts over at 0.
void* ExtDestruct(void* object, int32_t offset, int32_t) {
    auto* ext = reinterpret_cast<GpD9LightExt*>(static_cast<uint8_t*>(object) + offset);
    // A light that was never gathered still has -1 and has nothing to give back.
    if (ext->index >= 0) {
        // The + 1 counts the light going away. With 3 indices handed out and 2 on the stack, this
        // light holds the last one, so the stack is dropped rather than pushed to.
        if (g_lights.stack.count + 1 >= g_lights.handedOut) {
            SetFree(&g_lights.stack);
            g_lights.handedOut = 0;
        } else {
            SetPush(&g_lights.stack, ext->index, kStackGrowth);
        }
        ext->index = -1;
    }
    return object;
}

void* ExtCopy(void* dst, const void* src, int32_t offset, int32_t) {
    std::memcpy(static_cast<uint8_t*>(dst) + offset, static_cast<const uint8_t*>(src) + offset, sizeof(GpD9LightExt));
    return dst;
}

// Returns the light's device index, allocating one on first use: the most recently freed index if
// there is one, otherwise the next new one. It gives -1 for a null light or when the extension is
// not attached.
int32_t IndexOf(GpLamp* lamp) {
    GpD9LightExt* ext = GpD9LightExtGet(lamp);
    if (!ext) return -1;
    if (ext->index < 0)
        ext->index = g_lights.stack.count > 0 ? g_lights.stack.entries[--g_lights.stack.count] : g_lights.handedOut++;
    return ext->index;
}

// The link is embedded in the light, so stepping back by the member's offset gives its owner. The
// list head has no owning light and must not be passed here.
GpLamp* LampOfWorldLink(GxLink* link) {
    return reinterpret_cast<GpLamp*>(reinterpret_cast<uint8_t*>(link) - offsetof(GpLamp, inWorld));
}
GpWorldTie* TieOfSectorLink(GxLink* link) {
    return reinterpret_cast<GpWorldTie*>(reinterpret_cast<uint8_t*>(link) - offsetof(GpWorldTie, inSector));
}

uint32_t LampFlags(const GpLamp* lamp) { return lamp->head.object.flags; }
int32_t LampKind(const GpLamp* lamp) { return lamp->head.object.subType; }

GxMatrix* LampMatrix(GpLamp* lamp) {
    GxFrame* frame = GpLampGetFrame(lamp);
    return frame ? GxFrameGetLTM(frame) : nullptr;
}

void AddAmbient(const GpLamp* lamp) {
    g_lights.ambient.red += lamp->colour.red;
    g_lights.ambient.green += lamp->colour.green;
    g_lights.ambient.blue += lamp->colour.blue;
}

// The sectors an atomic touches: each light tied to them that lights
// atomics and reaches the atomic's bounding sphere.
struct AtomicVisit {
    const GxSphere* sphere;
    // Marks this gathering pass; a light whose lightingStamp equals it has already been looked at.
    uint16_t stamp;
    GxBool added;
};

void VisitSectorForAtomic(GpWorldLeaf* sector, void* data) {
    auto* v = static_cast<AtomicVisit*>(data);
    // The list is circular with its head inside the sector, so an empty list ends at once.
    for (GxLink* l = sector->lampTies.next; l != &sector->lampTies; l = l->next) {
        auto* lamp = static_cast<GpLamp*>(TieOfSectorLink(l)->member);
        if (lamp->lightingStamp == v->stamp || !(LampFlags(lamp) & gpLAMPLIGHTATOMICS)) continue;
        // Stamped before the frame and distance tests, so a light tied to several of the atomic's
        // sectors is tested once and cannot be added twice.
        lamp->lightingStamp = v->stamp;
        const GxMatrix* m = LampMatrix(lamp);
        if (!m) continue;
        const float dx = m->pos.x - v->sphere->center.x, dy = m->pos.y - v->sphere->center.y,
                    dz = m->pos.z - v->sphere->center.z;
        // The spheres must overlap, not merely touch. A light radius of 3 and a sphere radius of 2
        // reach 5, so a squared distance of 24 passes and 25 does not. Comparing squares avoids a
        // square root.
        const float reach = lamp->radius + v->sphere->radius;
        if (reach * reach > dx * dx + dy * dy + dz * dz) v->added |= GpD9LocalLightAdd(lamp);
    }
}

}  // namespace

GxBool GpD9LightExtensionAttach() {
    g_lights.extOffset = GpLampAddExtension(sizeof(GpD9LightExt), gpD9LIGHTEXTID, ExtConstruct, ExtDestruct, ExtCopy);
    return g_lights.extOffset >= 0 ? GX_TRUE : GX_FALSE;
}

GpD9LightExt* GpD9LightExtGet(const GpLamp* lamp) {
    if (!lamp || g_lights.extOffset < 0) return nullptr;
    return reinterpret_cast<GpD9LightExt*>(reinterpret_cast<uint8_t*>(const_cast<GpLamp*>(lamp)) + g_lights.extOffset);
}

GxBool GpD9HardwareLightsOpen() {
    GpD9HardwareLightsClose();
    const D3DCAPS9* caps = GxD9DeviceCapsGet();
    // Missing caps or a reported maximum of 0 are treated as no limit.
    g_lights.capacity = (caps && caps->MaxActiveLights) ? caps->MaxActiveLights : 0xFFFFFFFFu;
    g_lights.ambient = GpColourF{0, 0, 0, 1};
    TemplatesReset();
    return GX_TRUE;
}

void GpD9HardwareLightsClose() {
    SetFree(&g_lights.stack);
    SetFree(&g_lights.fresh);
    SetFree(&g_lights.current);
}

const GpColourF* GpD9AmbientColourGet() { return &g_lights.ambient; }

// The array belongs to the light state. The next commit may swap it out for reuse and closing
// frees it, so callers should not hold on to the pointer.
const int32_t* GpD9EnabledLights(int32_t* count) {
    if (count) *count = g_lights.current.count;
    return g_lights.current.entries;
}

int32_t GpD9LightIndicesHandedOut() { return g_lights.handedOut; }

GxBool GpD9DirectionalLightAdd(GpLamp* lamp) {
    int32_t index = IndexOf(lamp);
    if (index < 0) return GX_FALSE;
    g_lights.directional.Diffuse = {lamp->colour.red, lamp->colour.green, lamp->colour.blue, 1.0f};
    if (const GxMatrix* m = LampMatrix(lamp)) g_lights.directional.Direction = {m->at.x, m->at.y, m->at.z};
    GxD9LightLoad(index, &g_lights.directional);
    SetPush(&g_lights.fresh, index, kSetGrowth);
    return GX_TRUE;
}

GxBool GpD9LocalLightAdd(GpLamp* lamp) {
    const int32_t kind = LampKind(lamp);
    // Rejecting a zero radius also protects the attenuation divisions below.
    if (lamp->radius == 0.0f) return GX_FALSE;
    if (kind != gpLAMPPOINT && kind != gpLAMPSPOT && kind != gpLAMPSOFTSPOT) return GX_FALSE;
    const GxMatrix* m = LampMatrix(lamp);
    int32_t index = IndexOf(lamp);
    if (index < 0 || !m) return GX_FALSE;
    // Cannot be null here: IndexOf returns a valid index only when the extension was found.
    const GpD9LightExt* ext = GpD9LightExtGet(lamp);
    D3DLIGHT9& l = g_lights.local;
    l.Diffuse = {lamp->colour.red, lamp->colour.green, lamp->colour.blue, 1.0f};
    l.Position = {m->pos.x, m->pos.y, m->pos.z};
    l.Range = lamp->radius;
    // The linear and quadratic terms are scaled by the radius, so the falloff has the same shape
    // for any light size. With factors 1, 0 and 5, a light of radius 10 gets 0.05 as its quadratic
    // term, and at distance 10 the divisor is 1 + 0.05 * 100 = 6.
    l.Attenuation0 = ext->attConstant;
    l.Attenuation1 = ext->attLinear / lamp->radius;
    l.Attenuation2 = ext->attQuadratic / (lamp->radius * lamp->radius);
    if (kind == gpLAMPPOINT) {
        l.Type = D3DLIGHT_POINT;
        l.Direction = {0, 0, 0};
        l.Theta = l.Phi = 0;
    } else {
        // The device takes cones up to pi; a wider cone is held at pi.
        l.Type = D3DLIGHT_SPOT;
        l.Direction = {m->at.x, m->at.y, m->at.z};
        // The light stores half the cone and the device wants all of it: 0.5 becomes a Phi of 1.0,
        // while 2.0 would give 4.0 and is held at pi.
        const float cone = 2.0f * GpLampConeAngle(lamp);
        l.Phi = cone < kPi ? cone : kPi;
        if (kind == gpLAMPSPOT)
            l.Theta = cone < kPi ? cone : kPi - kInnerConeGap;
        else
            l.Theta = 0;
    }
    GxD9LightLoad(index, &l);
    SetPush(&g_lights.fresh, index, kSetGrowth);
    return GX_TRUE;
}

// Starts the ambient sum over and gathers the world's global lights that share at least one bit
// with `flagMask`. Directional lights go to the device; the other kinds are added to the ambient
// colour. The result tells whether a light matched, even if it only added ambient.
GxBool GpD9WorldLightsAdd(uint32_t flagMask) {
    g_lights.ambient = GpColourF{0, 0, 0, 1};
    GpWorld* world = GxD9CurrentWorld();
    GxBool matched = GX_FALSE;
    if (world) {
        for (GxLink* l = world->globalLamps.next; l != &world->globalLamps; l = l->next) {
            GpLamp* lamp = LampOfWorldLink(l);
            if (!(LampFlags(lamp) & flagMask)) continue;
            matched = GX_TRUE;
            if (LampKind(lamp) == gpLAMPDIRECTIONAL)
                GpD9DirectionalLightAdd(lamp);
            else
                AddAmbient(lamp);
        }
    }
    if (!matched) GxD9RenderStatePut(D3DRS_AMBIENT, 0);
    GxD9WorldAmbientSet(g_lights.ambient.red, g_lights.ambient.green, g_lights.ambient.blue);
    return matched;
}

// Makes the gathered set the enabled one. With `enable` false only the lighting state changes:
// `current` is kept, because those lights remain switched on and a later commit has to know about
// them.
void GpD9HardwareLightsCommit(GxBool enable) {
    if (!enable) {
        GxD9RenderStatePut(D3DRS_LIGHTING, FALSE);
        return;
    }
    // Lights gathered last are dropped first: with room for 8 and 10 gathered, the last two go.
    // Cutting before the loop below lets it switch off a dropped light that was enabled earlier.
    if (uint32_t(g_lights.fresh.count) > g_lights.capacity) g_lights.fresh.count = int32_t(g_lights.capacity);
    for (int32_t i = 0; i < g_lights.current.count; ++i)
        if (!SetHas(g_lights.fresh, g_lights.current.entries[i]))
            GxD9LightSwitch(g_lights.current.entries[i], GX_FALSE);
    if (g_lights.fresh.count > 0) {
        for (int32_t i = 0; i < g_lights.fresh.count; ++i) GxD9LightSwitch(g_lights.fresh.entries[i], GX_TRUE);
        // Swapping keeps both allocations, so the old enabled set's memory serves the next
        // gathering.
        IndexSet swap = g_lights.current;
        g_lights.current = g_lights.fresh;
        g_lights.fresh = swap;
    } else {
        // Lighting can still be on with no hardware light, as when only ambient lights matched.
        g_lights.current.count = 0;
    }
    g_lights.fresh.count = 0;
    GxD9RenderStatePut(D3DRS_LIGHTING, TRUE);
}

// Lights a world sector with the global lights and those tied to the sector. Without a current
// world, or with one whose format lacks the lighting flag, lighting is switched off and nothing is
// gathered.
void GpD9SectorLighting(GpWorldLeaf* sector) {
    GpWorld* world = GxD9CurrentWorld();
    if (!world || !(world->format & gpGEOMLIGHT)) {
        GpD9HardwareLightsCommit(GX_FALSE);
        return;
    }
    GxBool result = GpD9WorldLightsAdd(gpLAMPLIGHTWORLD);
    const uint16_t stamp = GpLampNextLightingStamp();
    for (GxLink* l = sector->lampTies.next; l != &sector->lampTies; l = l->next) {
        auto* lamp = static_cast<GpLamp*>(TieOfSectorLink(l)->member);
        if (!(LampFlags(lamp) & gpLAMPLIGHTWORLD)) continue;
        lamp->lightingStamp = stamp;
        result |= GpD9LocalLightAdd(lamp);
    }
    GpD9HardwareLightsCommit(result);
}

void GpD9AtomicLighting(GpAtomic* atomic) {
    GpWorld* world = GxD9CurrentWorld();
    const GpGeom* geometry = atomic ? atomic->geometry : nullptr;
    if (!geometry || !(geometry->format & gpGEOMLIGHT) || !world) {
        GpD9HardwareLightsCommit(GX_FALSE);
        return;
    }
    const bool normals = geometry->format & gpGEOMNORMALS;
    g_lights.ambient = GpColourF{0, 0, 0, 1};
    GxBool used = GX_FALSE;
    for (GxLink* l = world->globalLamps.next; l != &world->globalLamps; l = l->next) {
        GpLamp* lamp = LampOfWorldLink(l);
        if (!(LampFlags(lamp) & gpLAMPLIGHTATOMICS)) continue;
        if (LampKind(lamp) == gpLAMPDIRECTIONAL) {
            // Shading by direction needs normals, so without them directional lights are skipped
            // and do not count as used. Ambient lights still apply.
            if (!normals) continue;
            GpD9DirectionalLightAdd(lamp);
        } else {
            AddAmbient(lamp);
        }
        used = GX_TRUE;
    }
    if (!used) GxD9RenderStatePut(D3DRS_AMBIENT, 0);
    GxD9WorldAmbientSet(g_lights.ambient.red, g_lights.ambient.green, g_lights.ambient.blue);
    AtomicVisit visit{nullptr, 0, GX_FALSE};
    // Local lights need normals too, and a fresh stamp, so that marks left by an earlier object do
    // not hide lights from this one.
    if (normals) {
        visit.sphere = GpAtomicWorldSphere(atomic);
        visit.stamp = GpLampNextLightingStamp();
        if (visit.sphere) GpAtomicVisitTiedLeaves(atomic, VisitSectorForAtomic, &visit);
    }
    GpD9HardwareLightsCommit(used || visit.added);
}
