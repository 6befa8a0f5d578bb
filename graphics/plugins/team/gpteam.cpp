// Teams: creation, players and their elements, the per-entry element lists,
// levels of detail, visibility with planar shadows, bone palettes and the
// draw loop.
#include "graphics/gpteam.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "graphics/gpmatfx.h"
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9.h"
#include "d3d9/gxd3d9cpu.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxmath.h"
#include "graphics/gxmemory.h"
#include "graphics/gxpipeline.h"
#include "graphics/gxplugin.h"
#include "graphics/gxv3dops.h"
#include "core/gxcheck.h"
#include "plugins/team/gpteamcheck.h"
#include "plugins/team/gpteamrender.h"

namespace {

// Defined at the end of the file, where the same unnamed namespace is reopened. The plugin attach
// and GpTeamDelete need these two functions earlier.
GxBool MaterialExtensionRegister();
void MaterialRecordsForget(const GpTeam* team);

constexpr uint32_t kHintTeam = 0x3001C;
constexpr uint32_t kHintData = 0x30124;
// Compared with the distance from the light to the sphere centre along the plane's unit normal.
// The test also keeps the later division by that distance away from zero.
constexpr float kShadowEpsilon = 1e-4f;

// Engine data: the team list and its count.
struct TeamEngineData {
    GxLink teams;
    uint32_t count;
    uint32_t changed;
};

// State shared by all teams. An engineOffset of -1 means the plugin is not registered, and Data()
// then returns null.
struct Globals {
    int32_t engineOffset = -1;
    int32_t openCount = 0;
    // With a limit of 0 no hierarchy fits the hardware path, because GpTeamPlayerComputePalette
    // has already refused those with no nodes.
    int32_t boneLimit = 0;  // S
    // These two describe the palette computed last. Each palette also stores its own copy, since
    // the next player's palette may overwrite them.
    bool paletteRelative = false;
    bool palette3x4 = false;
    bool attached = false;
    int32_t sse = -1;  // the processor's answer, asked once (-1: not yet)
    bool shadersAsked = false;
};
Globals& G() {
    static Globals g;
    return g;
}

// The pipeline registry: the team's pipelines by slot (1-6) and the
// registry entries they were given.
struct PipelineEntry {
    // A null pipeline marks the entry as free. Either hook may be null and is tested before it is
    // called.
    GxRenderPipe* pipeline;
    GpTeamPipelineHook begin;
    GpTeamPipelineHook end;
};
PipelineEntry g_registry[gpTEAMMAXPIPELINES] = {};
int32_t g_lastEntry = -1;  // the registry entry the rendering step used last, -1 none
// Indexed by slot number, so element 0 stays unused. The values are indices into g_registry, with
// -1 for a slot that has no pipeline.
int32_t g_slotEntry[7] = {-1, -1, -1, -1, -1, -1, -1};

void PipelinesCreate() {
    g_slotEntry[2] = GpTeamSkinPipelineCreate();
    // Slot 1: the driver's atomic node, its default instancing, lit by the team's
    // lights (set up once per team render) and drawn in the players' materials.
    if (GxRenderPipe* p = gp_team::AtomicPipeMake(1, GpTeamStaticRender, GpTeamLightingSwitch)) {
        g_slotEntry[1] = GpTeamPipelineRegister(p, nullptr, nullptr);
        // A failed registration leaves the pipeline with the caller, so it is disposed here. After
        // a successful one GpTeamPipelineUnregister disposes it.
        if (g_slotEntry[1] < 0) GxRenderPipeDispose(p);
    }
    GpTeamShadowPipelinesCreate(&g_slotEntry[6], &g_slotEntry[5]);
    GpTeamMatFXPipelinesCreate(&g_slotEntry[3], &g_slotEntry[4]);
}

void PipelinesDestroy() {
    // Skinned, static, shadow, material effects.
    for (int32_t slot : {2, 1, 6, 5, 3, 4}) {
        if (g_slotEntry[slot] >= 0) GpTeamPipelineUnregister(g_slotEntry[slot]);
        g_slotEntry[slot] = -1;
    }
    GpTeamSkinPipelineRelease();
}

// Null before the plugin is registered or while there is no engine instance. Callers then work
// without the team list.
TeamEngineData* Data() {
    const int32_t off = G().engineOffset;
    if (off < 0 || !GxEngineInstance) return nullptr;
    return static_cast<TeamEngineData*>(GxEngineExtensionData(off));
}

void* TeamEngineOpen(void* instance, int32_t offset, int32_t) {
    Globals& g = G();
    // Only the first of nested opens sets up the data. Initialising the list again would lose the
    // teams already linked into it.
    if (g.openCount++ > 0) return instance;
    auto* d = reinterpret_cast<TeamEngineData*>(static_cast<uint8_t*>(instance) + offset);
    GxLinkInit(&d->teams);
    d->count = 0;
    d->changed = 0;
    // The vertex-shader bone limit: 9 fixed registers, then three rows a bone.
    g.boneLimit = 0;
    // The low 16 bits of the version hold major and minor, so the test asks for more than shader
    // version 1.0. With 256 constants the limit is (256 - 9) / 3 = 82 bones, and with the minimum
    // of 96 it is 29.
    if (const D3DCAPS9* caps = GxD9DeviceCapsGet())
        if ((caps->VertexShaderVersion & 0xFFFF) > 0x100 && caps->MaxVertexShaderConst >= 96)
            g.boneLimit = static_cast<int32_t>((caps->MaxVertexShaderConst - 9) / 3);
    PipelinesCreate();
    return instance;
}

void* TeamEngineClose(void* instance, int32_t, int32_t) {
    Globals& g = G();
    // Opens and closes are counted in pairs. The teardown runs only when the last one closes, and
    // a close without an open changes nothing.
    if (g.openCount <= 0 || --g.openCount > 0) return instance;
    PipelinesDestroy();
    GpTeamShadersRelease();
    // Clearing this lets GpTeamHardwareBoneLimit make the shaders again after the next open.
    g.shadersAsked = false;
    g.boneLimit = 0;
    return instance;
}

// Gives the atomic the team pipeline of the slot; a slot without one leaves it.
GxBool AtomicRights(void* object, int32_t, int32_t, uint32_t slot) {
    auto* atomic = static_cast<GpAtomic*>(object);
    if (GxRenderPipe* p = GpTeamPipelineGet(GpTeamSlotFor(atomic, int32_t(slot)))) atomic->pipeline = p;
    return GX_TRUE;
}

// Rounds an address up to a multiple of 16: 0x1001 becomes 0x1010, and 0x1010 stays as it is. The
// result can lie up to 15 bytes further on, so allocations aligned this way carry spare bytes.
void* Align16(void* p) { return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15)); }

// elementData starts with one counter per dictionary entry, holding how many slots of active
// players name that entry. It may be called only while elementData is allocated.
uint32_t* ActiveUse(GpTeam* team) { return static_cast<uint32_t*>(team->elementData); }

// The worst case for one list: an item for every slot of every player and a group for every entry,
// plus 16 bytes for aligning the items behind the groups.
size_t AreaBytes(const GpTeam* team) {
    const size_t entries = team->dictionary ? team->dictionary->numEntries : 0;
    return size_t(team->numSlots) * team->numPlayers * sizeof(GpTeamGroupItem) + entries * sizeof(GpTeamGroup) + 16;
}

// The element data holds the counters, then the static list's area, then the skinned list's area.
// GpTeamSetDictionary sizes the block to match, so a change to this layout must be made in both
// places.
GpTeamGroup* Area(GpTeam* team, uint32_t kind) {
    const size_t entries = team->dictionary->numEntries;
    auto* base = static_cast<uint8_t*>(Align16(static_cast<uint8_t*>(team->elementData) + entries * sizeof(uint32_t)));
    if (kind == gpTEAMELEMENTSKINNED) base += AreaBytes(team);
    return reinterpret_cast<GpTeamGroup*>(base);
}

GpTeamListState* ListOf(GpTeam* team, uint32_t kind) {
    return kind == gpTEAMELEMENTSTATIC ? &team->staticList : &team->skinnedList;
}

// Takes a mask, so one call can drop both lists. It sets no pending bit: a list comes back only
// when GpTeamCommitChanges runs with a static or skinned change pending, and until then TeamRender
// skips it.
void Invalidate(GpTeam* team, uint32_t kinds) {
    if (kinds & gpTEAMELEMENTSTATIC) team->staticList.valid = 0;
    if (kinds & gpTEAMELEMENTSKINNED) team->skinnedList.valid = 0;
}

// Builds one list in two passes over the entries and one over the players. The first pass numbers
// the used entries, the second gives each group its run of items, and the player pass fills those
// runs. Without a dictionary or element data the list stays invalid and empty.
void Rebuild(GpTeam* team, uint32_t kind) {
    GpTeamListState* list = ListOf(team, kind);
    list->valid = 0;
    list->numGroups = 0;
    list->groups = nullptr;
    GpTeamDictionary* dict = team->dictionary;
    if (!dict || !team->elementData) return;
    const uint32_t* use = ActiveUse(team);
    GpTeamGroup* groups = Area(team, kind);
    std::memset(groups, 0, AreaBytes(team) - 16);
    uint32_t numGroups = 0;
    // Groups are numbered in entry order without gaps: if entries 0, 2 and 5 are in use they
    // become groups 0, 1 and 2. groupIndex lets the player pass go from an entry straight to its
    // group.
    for (uint32_t e = 0; e < dict->numEntries; ++e)
        if (dict->entries[e].type == kind && use[e] > 0) dict->groupIndex[e] = numGroups++;
    // The items start behind the groups really used, not behind room for all entries.
    auto* items = reinterpret_cast<GpTeamGroupItem*>(Align16(groups + numGroups));
    uint32_t g = 0;
    for (uint32_t e = 0; e < dict->numEntries; ++e) {
        if (dict->entries[e].type != kind || use[e] == 0) continue;
        // Each group gets a consecutive run as long as its active use count. With counts 3 and 2
        // the first group owns items 0 to 2 and the second items 3 and 4.
        groups[g].count = use[e];
        groups[g].added = 0;
        groups[g].entry = e;
        groups[g].items = items;
        items += use[e];
        ++g;
    }
    for (uint32_t p = 0; p < team->numPlayers; ++p) {
        GpTeamPlayer* pl = &team->players[p];
        // typeBits is a quick rejection only. GpTeamPlayerSetElement adds bits without taking any
        // away, so the type of each slot's entry is still tested below.
        if (!(pl->flags & gpTEAMPLAYERACTIVE) || !(pl->typeBits & kind)) continue;
        for (uint32_t s = 0; s < team->numSlots; ++s) {
            const int32_t e = pl->elements[s];
            if (e < 0 || dict->entries[e].type != kind) continue;
            GpTeamGroup* grp = &groups[dict->groupIndex[e]];
            if (grp->added >= grp->count) continue;  // counts and slots disagree: never past the room
            const GxMatrix* m = nullptr;
            if (kind == gpTEAMELEMENTSTATIC) {
                GpAtomic* a = dict->entries[e].elements[0];
                GpHAnimHierarchy* h = pl->hierarchyFrame ? GpHAnimFrameQueryHierarchy(pl->hierarchyFrame) : nullptr;
                GxFrame* f = a ? GpAtomicGetFrame(a) : nullptr;
                // The element's own frame carries the ID of the bone it belongs to. The item keeps
                // a pointer into the hierarchy's matrix array, so new poses written there are seen
                // without rebuilding the list.
                if (h && h->pMatrixArray && f) {
                    const int32_t i = GpHAnimHierarchyFindNodeIndex(h, GpHAnimFrameQueryID(f));
                    if (i >= 0) m = h->pMatrixArray + i;
                }
                if (!m) continue;  // no bone carries it: nothing to draw for this player
            } else {
                // The first skin found is remembered for the team. GpTeamUpdateAndDraw falls back
                // on it for a player whose own slots give no skin.
                if (!team->skin)
                    if (GpAtomic* a = dict->entries[e].elements[0])
                        if (a->geometry) team->skin = GpSkinGeometryQuerySkin(a->geometry);
                m = pl->palette.matrices;
            }
            grp->items[grp->added++] = {m, pl};
        }
    }
    list->numGroups = numGroups;
    list->groups = groups;
    // Set last, when the groups and items are complete, since readers take this flag as leave to
    // follow the pointers.
    list->valid = 1;
}

// Moves one slot of a player from entry `from` to entry `to` in the counts.
void CountChange(GpTeamPlayer* p, int32_t entry, int32_t delta) {
    GpTeam* team = p->team;
    GpTeamDictionary* dict = team->dictionary;
    // An empty slot has nothing to count. Without a dictionary there are no counters, and
    // GpTeamSetDictionary counts the active players' slots when one arrives.
    if (entry < 0 || !dict) return;
    GpTeamDictionaryEntry* e = &dict->entries[entry];
    // useCount takes in inactive players too, while the counters in elementData cover active
    // players only. That is why the second update depends on the flag.
    e->useCount = uint32_t(int32_t(e->useCount) + delta);
    if (p->flags & gpTEAMPLAYERACTIVE) {
        if (team->elementData) ActiveUse(team)[entry] = uint32_t(int32_t(ActiveUse(team)[entry]) + delta);
        Invalidate(team, e->type);
    }
}

void PlayerClear(GpTeamPlayer* p) {
    // The player owns its hierarchy frame, so the whole tree goes with it. It is detached first so
    // that a parent does not keep a link to it.
    if (p->hierarchyFrame) {
        GxFrameDetach(p->hierarchyFrame);
        GxFrameDisposeTree(p->hierarchyFrame);
        p->hierarchyFrame = nullptr;
    }
    // Slots are emptied through GpTeamPlayerSetElement to keep the use counts right. GpTeamDelete
    // therefore clears the players before it frees the element data.
    if (p->team->dictionary)
        for (uint32_t s = 0; s < p->team->numSlots; ++s) GpTeamPlayerSetElement(p, s, -1);
    GxEngineFreeMemory(p->palette.block);
    p->palette = {};
}

// a x b (a first), the 4x3 part; flags and padding cleared. Palettes are
// built with this plain product once per bone and frame.
void Product(GxMatrix* out, const GxMatrix* a, const GxMatrix* b) {
    // The result is gathered in a local matrix, so out may be the same matrix as a or b.
    GxMatrix t;
    // w decides whether b's translation applies: 0 for the three axes, which are only rotated and
    // scaled, and 1 for the position.
    auto row = [&](const GxV3d& v, float w, GxV3d* o) {
        o->x = v.x * b->right.x + v.y * b->up.x + v.z * b->at.x + w * b->pos.x;
        o->y = v.x * b->right.y + v.y * b->up.y + v.z * b->at.y + w * b->pos.y;
        o->z = v.x * b->right.z + v.y * b->up.z + v.z * b->at.z + w * b->pos.z;
    };
    row(a->right, 0.0f, &t.right);
    row(a->up, 0.0f, &t.up);
    row(a->at, 0.0f, &t.at);
    row(a->pos, 1.0f, &t.pos);
    t.flags = 0;
    t.pad1 = t.pad2 = t.pad3 = 0;
    *out = t;
}

// The rows r of a x b written as columns: out[r*4 + c] = component r of row c.
void Rows3x4(float* out, const GxMatrix& m) {
    // Each source row becomes a column, so the position ends up in out[3], out[7] and out[11].
    // Exactly 12 floats are written.
    const GxV3d* rows[4] = {&m.right, &m.up, &m.at, &m.pos};
    for (int c = 0; c < 4; ++c) {
        out[c] = rows[c]->x;
        out[4 + c] = rows[c]->y;
        out[8 + c] = rows[c]->z;
    }
}

}  // namespace

// Registers the engine, material and atomic extensions and stops with GX_FALSE at the first one
// refused. engineOffset has to be stored because Data() finds the team list through it.
GxBool GpTeamPluginAttach() {
    Globals& g = G();
    g.engineOffset =
        GxEngineAddExtension(int32_t(sizeof(TeamEngineData)), gpTEAMPLUGINID, TeamEngineOpen, TeamEngineClose);
    if (g.engineOffset < 0) return GX_FALSE;
    if (!MaterialExtensionRegister()) return GX_FALSE;
    // The atomic extension has no bytes of its own. It enters the plugin's ID, under which the
    // rights handler is then set.
    if (GpAtomicAddExtension(0, gpTEAMPLUGINID, nullptr, nullptr, nullptr) < 0) return GX_FALSE;
    GpAtomicSetRightsHandler(gpTEAMPLUGINID, AtomicRights);
    g.attached = true;
    return GX_TRUE;
}

int32_t GpTeamPipelineRegister(GxRenderPipe* pipeline, GpTeamPipelineHook begin, GpTeamPipelineHook end) {
    // Takes the first free entry and returns its index, or -1 when the table is full. On success
    // the registry becomes responsible for disposing the pipeline.
    for (int32_t i = 0; i < gpTEAMMAXPIPELINES; ++i)
        if (!g_registry[i].pipeline) {
            g_registry[i] = {pipeline, begin, end};
            return i;
        }
    return -1;
}

// Disposes the pipeline and frees the entry. An index out of range or already free is ignored, so
// a second call does no harm.
void GpTeamPipelineUnregister(int32_t index) {
    if (index < 0 || index >= gpTEAMMAXPIPELINES || !g_registry[index].pipeline) return;
    GxRenderPipeDispose(g_registry[index].pipeline);
    g_registry[index] = {};
    // Without this, the next PipelineSwitch or PipelineFinish could call the end hook of whatever
    // was registered in this entry afterwards.
    if (index == g_lastEntry) g_lastEntry = -1;
}

// The pipeline stays the registry's, so callers must not dispose it. Slot 0 and slots without a
// pipeline give null.
GxRenderPipe* GpTeamPipelineGet(int32_t slot) {
    if (slot < 1 || slot > 6 || g_slotEntry[slot] < 0) return nullptr;
    return g_registry[g_slotEntry[slot]].pipeline;
}

uint32_t GpTeamCount() {
    TeamEngineData* d = Data();
    return d ? d->count : 0;
}

// Returns the stored limit without trying to make the shaders, unlike GpTeamHardwareBoneLimit.
int32_t GpTeamBoneLimit() { return G().boneLimit; }

// The design creates the five shaders with the skinned pipeline when the engine
// opens. The device that makes them exists only once the engine has started,
// so they are made here, the first time the limit is asked after the start;
// until then (and when any of them is refused) the limit is 0 and skinning
// runs on the processor.
int32_t GpTeamHardwareBoneLimit() {
    Globals& g = G();
    if (!g.shadersAsked && g.boneLimit > 0 && GxEngineInstance && GxEngineInstance->stage >= gxENGINESTAGESTART) {
        // Set before the attempt, so a device that refuses is asked once and not again on every
        // frame. Closing the engine clears it.
        g.shadersAsked = true;
        // A device that refuses any of the five skins on the processor.
        if (!GpTeamShadersCreate()) g.boneLimit = 0;
    }
    return g.boneLimit;
}
// A limit of 0 sends all later palettes down the processor path. Palettes already computed keep
// the form they have.
void GpTeamBoneLimitSet(int32_t limit) { G().boneLimit = limit < 0 ? 0 : limit; }
GxBool GpTeamPaletteRelative() { return G().paletteRelative ? GX_TRUE : GX_FALSE; }
GxBool GpTeamPalette3x4() { return G().palette3x4 ? GX_TRUE : GX_FALSE; }

GpTeam* GpTeamCreate(uint32_t numPlayers, uint32_t numSlots) {
    // The team, its players and all their slots share one block, so a single free releases them.
    // The header is rounded up to 16 and 15 bytes are added, which covers the furthest point at
    // which the aligned player array can start.
    const size_t header = (sizeof(GpTeam) + 15) & ~size_t(15);
    const size_t bytes =
        header + numPlayers * sizeof(GpTeamPlayer) + size_t(numPlayers) * numSlots * sizeof(int32_t) + 15;
    void* block = GxEngineMalloc(bytes, kHintTeam);
    if (!block) {
        GxErrorPostCode(gpTEAMPLUGINID, uint32_t(gpTEAMERRNOMEMORY));
        return nullptr;
    }
    std::memset(block, 0, bytes);
    auto* team = static_cast<GpTeam*>(block);
    team->players = static_cast<GpTeamPlayer*>(Align16(static_cast<uint8_t*>(block) + sizeof(GpTeam)));
    auto* indices = reinterpret_cast<int32_t*>(team->players + numPlayers);
    // The cleared block would read as entry 0 in every slot, so each one is set to -1, meaning
    // empty.
    for (size_t i = 0; i < size_t(numPlayers) * numSlots; ++i) indices[i] = -1;
    team->pending |= 0xFF;
    team->numPlayers = numPlayers;
    team->numSlots = numSlots;
    team->lodCallback = GpTeamDefaultLOD;
    team->visibilityCallback = GpTeamDefaultVisibility;
    for (uint32_t p = 0; p < numPlayers; ++p) {
        team->players[p].team = team;
        // Each player gets its own stretch of the shared index array. With 5 slots per player,
        // player 2 starts at index 10.
        team->players[p].elements = indices + size_t(p) * numSlots;
    }
    if (TeamEngineData* d = Data()) {
        GxLinkInsertAfter(&d->teams, &team->link);
        ++d->count;
        d->changed = 0;
    } else {
        // GpTeamDelete removes the link in every case, so it must be initialised even when there
        // is no list to join.
        GxLinkInit(&team->link);
    }
    return team;
}

// Undoes GpTeamCreate. The players are cleared first because emptying their slots still uses the
// dictionary and the counters, and the team block is freed last. The dictionary and the shadow
// settings are not freed here.
GxBool GpTeamDelete(GpTeam* team) {
    if (!team) return GX_FALSE;
    team->pending |= 0xFF;
    Invalidate(team, gpTEAMELEMENTSTATIC | gpTEAMELEMENTSKINNED);
    for (uint32_t p = 0; p < team->numPlayers; ++p) PlayerClear(&team->players[p]);
    GxEngineFreeMemory(team->elementData);
    team->elementData = nullptr;
    // Materials forget the team: a later team at the same address must not wear its records.
    MaterialRecordsForget(team);
    GxLinkRemove(&team->link);
    if (TeamEngineData* d = Data()) {
        // Guards the unsigned count against wrapping below zero.
        if (d->count) --d->count;
        d->changed = 0;
    }
    GxEngineFreeMemory(team);
    return GX_TRUE;
}

// Replaces the dictionary, or takes it away when dict is null. The players keep their slot
// numbers, which from now on name entries of the new dictionary. If memory runs out the team is
// left without a dictionary and null is returned.
GpTeam* GpTeamSetDictionary(GpTeam* team, GpTeamDictionary* dict) {
    GxEngineFreeMemory(team->elementData);
    team->elementData = nullptr;
    // Both lists point into the block just freed, so they are cleared along with it.
    team->staticList = {};
    team->skinnedList = {};
    team->dictionary = nullptr;
    if (dict) {
        // This must come before the size is worked out, because AreaBytes reads the entry count
        // from the team's dictionary.
        team->dictionary = dict;
        // One counter per entry, 16 bytes for aligning the first area, then one area for each kind
        // of list.
        const size_t bytes = dict->numEntries * sizeof(uint32_t) + 16 + 2 * AreaBytes(team);
        team->elementData = GxEngineCalloc(1, bytes, kHintData);
        if (!team->elementData) {
            team->dictionary = nullptr;
            GxErrorPostCode(gpTEAMPLUGINID, uint32_t(gpTEAMERRNOMEMORY));
            return nullptr;
        }
        // Slots assigned before: count them for the active players. A slot
        // naming an entry this dictionary does not have is emptied, so that no
        // later count or list reads past the entries.
        for (uint32_t p = 0; p < team->numPlayers; ++p)
            for (uint32_t s = 0; s < team->numSlots; ++s) {
                int32_t& e = team->players[p].elements[s];
                if (e >= 0 && uint32_t(e) >= dict->numEntries) e = -1;
                if (e >= 0 && (team->players[p].flags & gpTEAMPLAYERACTIVE)) ++ActiveUse(team)[e];
            }
    }
    return team;
}

GpTeamPlayer* GpTeamGetPlayer(GpTeam* team, uint32_t index) {
    return team && index < team->numPlayers ? &team->players[index] : nullptr;
}

// Plain pointer arithmetic, so the player must be an element of its team's own array.
uint32_t GpTeamPlayerIndex(const GpTeamPlayer* player) { return uint32_t(player - player->team->players); }

GpTeam* GpTeamMarkDirty(GpTeam* team, uint32_t bits) {
    // Bits add up until GpTeamCommitChanges takes them all at once.
    team->pending |= bits;
    return team;
}

// Tests the team's bookkeeping and returns a text naming the first disagreement found, or null
// when all is in order. It changes nothing. The use counts are made afresh from the slots and
// compared with the stored ones.
const char* GpTeamCheck(const GpTeam* team) {
    if (!team) return "team: null";
    if (team->numPlayers && !team->players) return "team: players missing";
    const GpTeamDictionary* dict = team->dictionary;
    if (dict && !team->elementData) return "team: a dictionary without element data";
    std::vector<uint32_t> use(dict ? dict->numEntries : 0, 0);
    for (uint32_t p = 0; p < team->numPlayers; ++p) {
        const GpTeamPlayer& pl = team->players[p];
        if (pl.team != team) return "team: a player names another team";
        if (!dict) continue;
        for (uint32_t s = 0; s < team->numSlots; ++s) {
            const int32_t e = pl.elements[s];
            // -1 is the only negative value a slot may hold.
            if (e < -1 || (e >= 0 && uint32_t(e) >= dict->numEntries))
                return "team: a player's slot names an entry past the dictionary";
            if (e >= 0 && (pl.flags & gpTEAMPLAYERACTIVE)) ++use[size_t(e)];
        }
    }
    if (!dict) return nullptr;
    const auto* counted = static_cast<const uint32_t*>(team->elementData);
    for (uint32_t e = 0; e < dict->numEntries; ++e)
        if (counted[e] != use[e]) return "team: an entry's active use count differs from the active players' slots";
    for (const uint32_t kind : {uint32_t(gpTEAMELEMENTSTATIC), uint32_t(gpTEAMELEMENTSKINNED)}) {
        const GpTeamListState& list = kind == gpTEAMELEMENTSTATIC ? team->staticList : team->skinnedList;
        // The pointers of an invalid list may be out of date, so they are not followed.
        if (!list.valid) continue;
        if (list.numGroups > dict->numEntries) return "team: a list has more groups than the dictionary has entries";
        for (uint32_t g = 0; g < list.numGroups; ++g) {
            const GpTeamGroup& grp = list.groups[g];
            if (grp.entry >= dict->numEntries) return "team: a group names an entry past the dictionary";
            if (dict->entries[grp.entry].type != kind) return "team: a group's entry is of the other kind";
            if (grp.added > grp.count) return "team: a group holds more items than its room";
            for (uint32_t k = 0; k < grp.added; ++k) {
                const GpTeamPlayer* pl = grp.items[k].player;
                if (pl < team->players || pl >= team->players + team->numPlayers)
                    return "team: a group item's player is not of the team";
            }
        }
    }
    return nullptr;
}

GpTeam* GpTeamCommitChanges(GpTeam* team) {
    // The pending bits are taken and cleared in one go. A static or a skinned change lets both
    // lists be rebuilt, but each one only if it was invalidated.
    const uint32_t pending = team->pending;
    team->pending = 0;
    if (pending & (gpTEAMCHANGESTATIC | gpTEAMCHANGESKINNED)) {
        if (!team->staticList.valid) Rebuild(team, gpTEAMELEMENTSTATIC);
        if (!team->skinnedList.valid) Rebuild(team, gpTEAMELEMENTSKINNED);
        GX_CHECK_STATE(GpTeamCheck(team));
        return team;
    }
    // Null tells the caller that nothing relevant was pending. The rebuild bit on its own yields
    // the team without touching the lists.
    return (pending & gpTEAMCHANGEREBUILD) ? team : nullptr;
}

const GpTeamListState* GpTeamListGet(const GpTeam* team, uint32_t kind) {
    const GpTeamListState* l = kind == gpTEAMELEMENTSTATIC ? &team->staticList : &team->skinnedList;
    // Null while the list waits to be rebuilt, so callers do not see outdated groups.
    return l->valid ? l : nullptr;
}

GpTeam* GpTeamAssignShadowSettings(GpTeam* team, GpTeamShadowSettings* settings) {
    // Only the pointer is kept, so the settings must outlive their use by the team. Players pick
    // them up at their next visibility test.
    team->shadowSettings = settings;
    return team;
}

// Puts a dictionary entry into a slot, or empties the slot with -1. A slot out of range, an entry
// the dictionary lacks, or an entry given without a dictionary returns null and changes nothing.
GpTeamPlayer* GpTeamPlayerSetElement(GpTeamPlayer* player, uint32_t slot, int32_t entry) {
    GpTeam* team = player->team;
    if (slot >= team->numSlots) return nullptr;
    if (entry >= 0 && (!team->dictionary || uint32_t(entry) >= team->dictionary->numEntries)) return nullptr;
    if (entry < -1) return nullptr;
    if (entry >= 0) player->typeBits |= team->dictionary->entries[entry].type;
    // The old entry is counted out while the slot still names it, then the new one is counted in.
    // For an active player this also invalidates the lists of the types concerned.
    CountChange(player, player->elements[slot], -1);
    player->elements[slot] = entry;
    CountChange(player, entry, +1);
    return player;
}

// Hands the frame to the player, which then owns it, and sizes a palette to its hierarchy. A null
// frame just removes what was there. On failure the player is left without a frame, and the one
// passed in still belongs to the caller.
GpTeamPlayer* GpTeamPlayerSetHierarchyFrame(GpTeamPlayer* player, GxFrame* frame) {
    // Giving the same frame again must not destroy it, so only a different one is disposed.
    if (player->hierarchyFrame && player->hierarchyFrame != frame) {
        GxFrameDetach(player->hierarchyFrame);
        GxFrameDisposeTree(player->hierarchyFrame);
    }
    player->hierarchyFrame = nullptr;
    GxEngineFreeMemory(player->palette.block);
    player->palette = {};
    if (!frame) return player;
    GpHAnimHierarchy* h = GpHAnimFrameQueryHierarchy(frame);
    if (!h || h->numNodes <= 0) return nullptr;
    // One matrix per node, with 15 spare bytes to align them. block keeps the address to free,
    // while matrices is the aligned start.
    void* block = GxEngineCalloc(1, size_t(h->numNodes) * sizeof(GxMatrix) + 15, kHintData);
    if (!block) {
        GxErrorPostCode(gpTEAMPLUGINID, uint32_t(gpTEAMERRNOMEMORY));
        return nullptr;
    }
    player->hierarchyFrame = frame;
    player->palette = {block, static_cast<GxMatrix*>(Align16(block)), uint32_t(h->numNodes), 0, 0, 0, 0};
    // Skinned items point at the palette: they must be made again.
    if (player->flags & gpTEAMPLAYERACTIVE) Invalidate(player->team, player->typeBits);
    return player;
}

GxFrame* GpTeamPlayerQueryHierarchyFrame(GpTeamPlayer* player) { return player->hierarchyFrame; }

// Switches a player on or off and corrects the active use counts of its entries. Null means
// nothing changed, either because the value was above 1 or because the player was already in that
// state.
GpTeamPlayer* GpTeamPlayerActivate(GpTeamPlayer* player, uint32_t active) {
    if (active > 1) return nullptr;
    const uint32_t now = (player->flags & gpTEAMPLAYERACTIVE) ? 1 : 0;
    if (now == active) return nullptr;
    GpTeam* team = player->team;
    if (active)
        player->flags |= gpTEAMPLAYERACTIVE;
    else
        player->flags &= ~uint32_t(gpTEAMPLAYERACTIVE);
    if (team->dictionary)
        for (uint32_t s = 0; s < team->numSlots; ++s) {
            const int32_t e = player->elements[s];
            if (e < 0) continue;
            // Adding uint32_t(-1) wraps around and so subtracts one: 3 becomes 2. The entry's
            // useCount stays, since it counts inactive players too.
            if (team->elementData) ActiveUse(team)[e] += active ? 1u : uint32_t(-1);
            Invalidate(team, team->dictionary->entries[e].type);
        }
    return player;
}

GpTeamPlayer* GpTeamPlayerSetShadowCasting(GpTeamPlayer* player, uint32_t flag) {
    if (flag)
        player->flags |= gpTEAMPLAYERSHADOWS;
    else
        player->flags &= ~uint32_t(gpTEAMPLAYERSHADOWS);
    return player;
}

GpTeamPlayer* GpTeamPlayerSetAutoLOD(GpTeamPlayer* player, uint32_t flag) {
    // With 0 the visibility and drawing steps go on using the level the player already has.
    player->autoLOD = flag;
    return player;
}

// Hands out the player's own sphere for reading or writing. It is in the space of the hierarchy
// frame; the visibility test maps its centre to the world.
GxSphere* GpTeamPlayerBoundingSphere(GpTeamPlayer* player) { return &player->sphere; }

// ---- per-frame steps ----

uint32_t GpTeamDefaultLOD(GpTeam* team, uint32_t index, void*) {
    GpTeamPlayer* p = &team->players[index];
    // The team's own LOD camera comes first, then the current one. Without a camera or a hierarchy
    // frame the finest level, 0, is used.
    GxCamera* cam = team->lodCamera ? team->lodCamera : GxCameraCurrent();
    if (!cam || !p->hierarchyFrame) return 0;
    const GxMatrix* pm = GxFrameGetLTM(p->hierarchyFrame);
    const GxMatrix* cm = GxFrameGetLTM(GxCameraGetFrame(cam));
    // Distance is measured along the camera's viewing axis, not in a straight line. A depth of 25
    // with a factor of 0.1 gives 2.5, which is cut to level 2.
    const float d = GxV3dDot(GxV3dSub(pm->pos, cm->pos), cm->at) * team->lodFactor;
    // Written as a negation so that a NaN also ends here and does not reach the conversion to an
    // integer, which is undefined for it.
    if (!(d > 0.0f)) return 0;
    if (d >= 4.0f) return 4;
    return uint32_t(d);
}

uint32_t GpTeamDefaultVisibility(GpTeam*, uint32_t, GxCamera* camera, const GxSphere* s, void*) {
    // Returns 2 for wholly inside, 1 for crossing a side plane and 0 for culled.
    uint32_t result = 2;
    for (int i = 0; i < 6; ++i) {
        const GxFrustumPlane& pl = camera->frustumPlanes[i];
        // Positive distances lie outside the plane. For a sphere of radius 1, 1.5 is culled, 0.4
        // crosses and -2 is inside.
        const float e = GxV3dDot(pl.normal, s->center) - pl.distance;
        if (e > s->radius) return 0;
        if (e > -s->radius) {
            // Crossing the far or the near plane culls the player.
            if (i < 2) return 0;
            result = 1;
        }
    }
    return result;
}

// Classifies one player against the camera and works out which of its planar shadows fall into
// view. The sum returned is nonzero even when the body is culled but a shadow is not, so
// GpTeamUpdateAndDraw still flags the player as visible.
uint32_t GpTeamPlayerTestVisibility(GpTeam* team, uint32_t index, GxCamera* camera) {
    GpTeamPlayer* p = &team->players[index];
    p->shadowSettings = team->shadowSettings;
    p->numShadows = 0;
    p->shadowClipBits = 0;
    // The shadow count has already been reset above, so a player without a frame leaves no shadows
    // from an earlier frame behind.
    if (!p->hierarchyFrame || !camera) {
        p->visibility = 0;
        return 0;
    }
    GxMatrix M = *GxFrameGetLTM(p->hierarchyFrame);
    // Works on a copy, because orthonormalising must not alter the frame's own matrix. It is
    // skipped when both low flag bits are set.
    if ((M.flags & 3) != 3) {
        GxMatrix o;
        GxMatrixOrthoNormalize(&o, &M);
        M = o;
    }
    GxSphere world;
    GxV3dMapPoint(&world.center, &p->sphere.center, &M);
    world.radius = p->sphere.radius;
    const GxV3d K = world.center;
    const float r = world.radius;
    const uint32_t cls = team->visibilityCallback
                             ? team->visibilityCallback(team, index, camera, &world, team->visibilityData)
                             : GpTeamDefaultVisibility(team, index, camera, &world, nullptr);
    // The callback's classes are recoded: 0 stays 0 for culled, 1 becomes 3 for crossing, and any
    // other value becomes 1.
    p->visibility = cls == 0 ? 0 : cls == 1 ? 3 : 1;
    GpTeamShadowSettings* ss = p->shadowSettings;
    if ((p->flags & gpTEAMPLAYERSHADOWS) && ss && ss->groundPlane) {
        const GxMatrix* Gm = GxFrameGetLTM(ss->groundPlane);
        // The ground frame gives the plane: its up axis is the normal and its position a point on
        // it.
        GxV3d n = Gm->up;
        GxV3dUnitize(&n, &n);
        const GxV3d P = Gm->pos;
        GxMatrix inv;
        // The plane and the shadow directions are stored in world space and also in the player's
        // local space, which this inverse leads into.
        GxMatrixInverse(&inv, &M);
        p->planeNormal = n;
        p->planePoint = P;
        GxV3dMapVector(&p->localPlaneNormal, &n, &inv);
        GxV3dUnitize(&p->localPlaneNormal, &p->localPlaneNormal);
        GxV3dMapPoint(&p->localPlanePoint, &P, &inv);
        const float sx = GxV3dMagnitude(&M.right), sy = GxV3dMagnitude(&M.up), sz = GxV3dMagnitude(&M.at);
        const uint32_t lights = ss->numLights < uint32_t(gpTEAMMAXSHADOWS) ? ss->numLights : uint32_t(gpTEAMMAXSHADOWS);
        for (uint32_t k = 0; k < lights; ++k) {
            if (!ss->lights[k]) continue;
            const GxV3d L = GxFrameGetLTM(ss->lights[k])->pos;
            // This vector runs from the light to the sphere centre, so its product with the normal
            // is negative when the light is above the centre.
            const GxV3d v = GxV3dSub(K, L);
            const float nv = GxV3dDot(n, v);
            // A light level with the plane or below it casts no shadow on it.
            if (nv >= -kShadowEpsilon) continue;
            // Dividing by nv gives a direction whose component along the normal is 1, so one
            // multiplication reaches the plane. With the plane through the origin facing up, K =
            // (0,1,0) and L = (3,4,0), v is (-3,-3,0), nv is -3, dir is (1,1,0) and Q is (-1,0,0).
            const float t = 1.0f / nv;
            const GxV3d dir = GxV3dScale(v, t);
            const GxV3d Q = GxV3dAdd(K, GxV3dScale(dir, GxV3dDot(n, GxV3dSub(P, K))));
            // The squared radius grows with the slant of the light. In the example above v squared
            // is 18 and nv squared is 9, which doubles it.
            const float radius2 = r * r * GxV3dDot(v, v) / (nv * nv);
            bool crosses = false, outside = false;
            for (int i = 0; i < 6 && !outside; ++i) {
                const GxFrustumPlane& pl = camera->frustumPlanes[i];
                const float e = GxV3dDot(pl.normal, Q) - pl.distance;
                const float c = GxV3dDot(pl.normal, n);
                // The factor 1 - c * c is the squared sine of the angle between the two planes, so
                // the left side is the squared reach of the flat shadow towards the frustum plane.
                // At right angles with radius2 = 2, a distance of 1 crosses and a distance of 2
                // lies outside. Comparing squares saves the roots.
                if ((1.0f - c * c) * radius2 > e * e)
                    crosses = true;
                else if (e > 0.0f)
                    outside = true;
            }
            if (outside) continue;
            // Shadows are packed without gaps. If light 0 is skipped, light 1 takes slot 0, so the
            // direction, strength and clip bit are all stored by slot and not by light.
            const uint32_t slot = p->numShadows++;
            p->shadowDirs[slot] = dir;
            const GxV3d scaled = {sx * dir.x, sy * dir.y, sz * dir.z};
            GxV3dMapVector(&p->localShadowDirs[slot], &scaled, &inv);
            p->shadowStrength[slot] = ss->strength[k];
            if (crosses) p->shadowClipBits |= 1u << slot;
        }
    }
    return p->visibility + p->numShadows;
}

// Writes 12 floats in the row layout that GpTeamPlayerComputePalette uses when the bones fit the
// hardware limit.
void GpTeamPaletteMatrixProduct(float* out, const GxMatrix* a, const GxMatrix* b) {
    GxMatrix m;
    Product(&m, a, b);
    Rows3x4(out, m);
}

// Fills a player's palette in one of two forms. If the nodes fit the bone limit, it holds
// world-space 3x4 rows. Otherwise it is relative to the hierarchy frame, as full matrices on a
// processor with SSE and as 3x4 rows without.
GxBool GpTeamPlayerComputePalette(GpSkinData* skin, GxFrame* frame, GpHAnimHierarchy* h, GpTeamPalette* palette) {
    // Dropped before any check, so a refused call leaves a palette that is marked unusable and not
    // one from an earlier frame.
    if (palette) palette->valid = 0;
    if (!skin || !h || !frame || !palette || !palette->matrices) return GX_FALSE;
    const int32_t n = h->numNodes;
    // A palette or a skin with fewer matrices than the hierarchy has nodes
    // would be read or written past its end.
    if (n <= 0 || uint32_t(n) > palette->count || skin->boneCount < n) return GX_FALSE;
    const bool noMatrices = (h->flags & gpHANIMHIERARCHYNOMATRICES) != 0;
    if (!noMatrices && !h->pMatrixArray) return GX_FALSE;
    const GxMatrix* B = GpSkinInverseBindMatrices(skin);
    const GxMatrix* R = GxFrameGetLTM(frame);
    const bool local = (h->flags & gpHANIMHIERARCHYLOCALSPACEMATRICES) != 0;
    Globals& g = G();
    // Gives the world matrix of node i whatever way the hierarchy stores its pose: from the node's
    // own frame, from a local matrix multiplied by the root, or straight from the array. A node
    // without a frame counts as identity.
    auto W = [&](int32_t i, GxMatrix* out) {
        if (noMatrices) {
            GxFrame* f = h->pNodeInfo[i].pFrame;
            if (f)
                *out = *GxFrameGetLTM(f);
            else
                GxMatrixSetIdentity(out);
        } else if (local) {
            Product(out, &h->pMatrixArray[i], R);
        } else {
            *out = h->pMatrixArray[i];
        }
    };
    // Stamps a finished palette with the current render frame and its form. Both successful paths
    // end here.
    const auto made = [&]() {
        palette->frame = GxEngineInstance ? GxEngineInstance->renderFrame : 0;
        palette->valid = 1;
        palette->relative = g.paletteRelative ? 1 : 0;
        palette->rows3x4 = g.palette3x4 ? 1 : 0;
        return GX_TRUE;
    };
    if (n <= g.boneLimit) {
        g.paletteRelative = false;
        g.palette3x4 = true;
        for (int32_t i = 0; i < n; ++i) {
            GxMatrix w;
            W(i, &w);
            // The rows fill the first 12 floats of each GxMatrix slot, so the bones stay one whole
            // matrix apart.
            GpTeamPaletteMatrixProduct(reinterpret_cast<float*>(&palette->matrices[i]), &B[i], &w);
        }
        return made();
    }
    g.paletteRelative = true;
    GxMatrix invR;
    GxMatrixInverse(&invR, R);
    if (g.sse < 0) g.sse = GxD9CpuidSse() ? 1 : 0;
    const bool sse = g.sse != 0;
    g.palette3x4 = !sse;
    for (int32_t i = 0; i < n; ++i) {
        GxMatrix m;
        // Local matrices are already relative to the root, so multiplying by R and then by its
        // inverse is left out.
        if (local) {
            Product(&m, &B[i], &h->pMatrixArray[i]);
        } else {
            GxMatrix w, bw;
            W(i, &w);
            Product(&bw, &B[i], &w);
            Product(&m, &bw, &invR);
        }
        if (sse) {
            m.flags = 0;
            m.pad1 = m.pad2 = m.pad3 = 0;
            palette->matrices[i] = m;
        } else {
            float* rows = reinterpret_cast<float*>(&palette->matrices[i]);
            // Only 12 floats are written below, so clearing the slot keeps old values out of the
            // rest.
            std::memset(rows, 0, sizeof(GxMatrix));
            Rows3x4(rows, m);
        }
    }
    return made();
}

namespace {

// Set only while an atomic is being drawn and null at other times. Code running inside the draw
// can thereby learn whose materials to use.
GpTeamPlayer* g_currentPlayer = nullptr;

// Ends the entry used last and begins the atomic's when they differ.
void PipelineSwitch(const GxRenderPipe* pipeline) {
    // A pipeline that is not in the registry, or none at all, gives -1: the previous entry is
    // ended and nothing is begun.
    int32_t entry = -1;
    for (int32_t i = 0; i < gpTEAMMAXPIPELINES && pipeline; ++i)
        if (g_registry[i].pipeline == pipeline) entry = i;
    // Consecutive draws through the same pipeline run between one begin and one end.
    if (entry == g_lastEntry) return;
    if (g_lastEntry >= 0 && g_registry[g_lastEntry].end) g_registry[g_lastEntry].end();
    if (entry >= 0 && g_registry[entry].begin) g_registry[entry].begin();
    g_lastEntry = entry;
}

// Ends whatever is still open. Resetting the entry makes the next team's first draw call its begin
// hook again.
void PipelineFinish() {
    if (g_lastEntry >= 0 && g_registry[g_lastEntry].end) g_registry[g_lastEntry].end();
    g_lastEntry = -1;
}
}  // namespace

GpTeamPlayer* GpTeamCurrentPlayer() { return g_currentPlayer; }

namespace {

void RenderAtomic(GpTeam* team, GpTeamPlayer* p, GpAtomic* a, bool callbacks) {
    const uint32_t index = GpTeamPlayerIndex(p);
    GpAtomic* r = nullptr;
    // The value returned by preRender only decides whether postRender is called. The atomic is
    // drawn either way, and without a preRender there is no postRender.
    if (callbacks && p->preRender) r = p->preRender(team, index, a, p->callbackData);
    // Set before the switch, so a begin hook can already ask for the current player.
    g_currentPlayer = p;
    PipelineSwitch(a->pipeline);
    GpAtomicRender(a);
    g_currentPlayer = nullptr;
    if (callbacks && p->postRender && r) p->postRender(team, index, a, p->callbackData);
}

// Hangs a skinned atomic on the player's hierarchy frame for one draw.
void SkinnedDraw(GpTeam* team, GpTeamPlayer* p, GpAtomic* a, bool callbacks) {
    // The atomic belongs to the dictionary and is shared by all players with this entry. It is
    // lent to one player for the draw, after which its pipeline is put back and its frame and
    // hierarchy are taken off.
    GpHAnimHierarchy* h = GpHAnimFrameQueryHierarchy(p->hierarchyFrame);
    GpSkinAtomicBindHierarchy(a, h);
    GpAtomicAttachFrame(a, p->hierarchyFrame);
    // The bounding sphere was worked out for the previous player's place, so it must be computed
    // again.
    a->head.object.privateFlags |= gpATOMICSPHERESTALE;
    // Elements that carry no team pipeline of their own draw through the skinned slot.
    GxRenderPipe* own = a->pipeline;
    GxRenderPipe* skinned = GpTeamPipelineGet(GpTeamSlotFor(a, 2));
    if (skinned && (!own || own->pluginID != int32_t(gpTEAMPLUGINID))) a->pipeline = skinned;
    RenderAtomic(team, p, a, callbacks);
    a->pipeline = own;
    GpAtomicAttachFrame(a, nullptr);
    GpSkinAtomicBindHierarchy(a, nullptr);
}

void StaticDraw(GpTeam* team, GpTeamPlayer* p, GpAtomic* a, const GxMatrix* bone, bool callbacks) {
    // A rigid element keeps its own frame. The bone's matrix is written over it before each draw,
    // and marking it dirty makes the frame's derived matrix follow.
    GxFrame* f = GpAtomicGetFrame(a);
    if (!f || !bone) return;
    GxMatrix* m = GxFrameGetMatrix(f);
    *m = *bone;
    GxFrameMarkDirty(f);
    a->head.object.privateFlags |= gpATOMICSPHERESTALE;
    RenderAtomic(team, p, a, callbacks);
}

// Draws the skinned elements, then the static ones, then the shadows of each. It relies on the
// valid lists and on the results of the earlier steps. The lights are set up once, ahead of the
// first draw.
void TeamRender(GpTeam* team) {
    GpTeamDictionary* dict = team->dictionary;
    if (!dict) return;
    GpTeamHardwareBoneLimit();
    GpTeamLightingSetup(team);
    if (team->skinnedList.valid)
        for (uint32_t g = 0; g < team->skinnedList.numGroups; ++g) {
            const GpTeamGroup& grp = team->skinnedList.groups[g];
            for (uint32_t i = 0; i < grp.added; ++i) {
                GpTeamPlayer* p = grp.items[i].player;
                if (!(p->flags & gpTEAMPLAYERVISIBLE) || !p->hierarchyFrame) continue;
                // A level past the table falls back to level 0. A level within the table but
                // without an atomic draws nothing.
                GpAtomic* a = dict->entries[grp.entry].elements[p->lod < gpTEAMMAXLODS ? p->lod : 0];
                if (a) SkinnedDraw(team, p, a, true);
            }
        }
    if (team->staticList.valid)
        for (uint32_t g = 0; g < team->staticList.numGroups; ++g) {
            const GpTeamGroup& grp = team->staticList.groups[g];
            for (uint32_t i = 0; i < grp.added; ++i) {
                GpTeamPlayer* p = grp.items[i].player;
                // Tests the visibility class and not the flag, so the rigid parts of a player kept
                // only for its shadow are skipped.
                if (p->visibility == 0) continue;
                GpAtomic* a = dict->entries[grp.entry].elements[p->lod < gpTEAMMAXLODS ? p->lod : 0];
                if (a) StaticDraw(team, p, a, grp.items[i].matrix, true);
            }
        }
    // Planar shadows of skinned elements drawn with the team's shaders.
    GpTeamShadowSettings* shadows = team->shadowSettings;
    GxRenderPipe* shadowPipe = GpTeamPipelineGet(6);
    // Skinned shadows need a bone limit above zero and are left out when skinning runs on the
    // processor. All of them use the one level chosen in the settings, whatever level the player
    // is at.
    if (shadows && shadowPipe && GpTeamHardwareBoneLimit() > 0 && team->skinnedList.valid &&
        shadows->shadowLOD < gpTEAMMAXLODS)
        for (uint32_t g = 0; g < team->skinnedList.numGroups; ++g) {
            const GpTeamGroup& grp = team->skinnedList.groups[g];
            GpAtomic* a = dict->entries[grp.entry].elements[shadows->shadowLOD];
            if (!a) continue;
            for (uint32_t i = 0; i < grp.added; ++i) {
                GpTeamPlayer* p = grp.items[i].player;
                // The visible flag is not asked for here, because numShadows already tells whether
                // a shadow falls into view.
                if (!(p->flags & gpTEAMPLAYERSHADOWS) || p->numShadows == 0 || !p->hierarchyFrame) continue;
                GxRenderPipe* own = a->pipeline;
                a->pipeline = shadowPipe;
                // The player's callbacks are left out, so they run for the body's draws and not
                // again for each shadow.
                SkinnedDraw(team, p, a, false);
                a->pipeline = own;
            }
        }
    // Planar shadows of rigid parts through the static shadow slot.
    GxRenderPipe* staticShadowPipe = GpTeamPipelineGet(5);
    if (shadows && staticShadowPipe && team->staticList.valid && shadows->shadowLOD < gpTEAMMAXLODS)
        for (uint32_t g = 0; g < team->staticList.numGroups; ++g) {
            const GpTeamGroup& grp = team->staticList.groups[g];
            GpAtomic* a = dict->entries[grp.entry].elements[shadows->shadowLOD];
            if (!a) continue;
            // The pipeline is exchanged once for the whole group and put back after its last item,
            // since the atomic is also used for normal drawing.
            GxRenderPipe* own = a->pipeline;
            a->pipeline = staticShadowPipe;
            for (uint32_t i = 0; i < grp.added; ++i) {
                GpTeamPlayer* p = grp.items[i].player;
                if ((p->flags & gpTEAMPLAYERSHADOWS) && p->numShadows > 0)
                    StaticDraw(team, p, a, grp.items[i].matrix, false);
            }
            a->pipeline = own;
        }
    PipelineFinish();
}

}  // namespace

// Runs the chosen steps in a fixed order, because each uses what came before: palettes are
// computed only for players flagged visible, and rendering reads the level and the palette. The
// lists are not rebuilt here, so GpTeamCommitChanges has to run after changes to players or
// elements.
GpTeam* GpTeamUpdateAndDraw(GpTeam* team, uint32_t steps) {
    if (steps & gpTEAMSTEPLOD)
        for (uint32_t i = 0; i < team->numPlayers; ++i) {
            GpTeamPlayer* p = &team->players[i];
            if ((p->flags & gpTEAMPLAYERACTIVE) && p->autoLOD)
                p->lod = team->lodCallback ? team->lodCallback(team, i, team->lodData) : 0;
        }
    if (steps & gpTEAMSTEPVISIBILITY) {
        GxCamera* cam = GxCameraCurrent();
        for (uint32_t i = 0; i < team->numPlayers; ++i) {
            GpTeamPlayer* p = &team->players[i];
            // Cleared for everyone first, so a player deactivated since the last pass does not
            // stay visible.
            p->flags &= ~uint32_t(gpTEAMPLAYERVISIBLE);
            if ((p->flags & gpTEAMPLAYERACTIVE) && GpTeamPlayerTestVisibility(team, i, cam))
                p->flags |= gpTEAMPLAYERVISIBLE;
        }
    }
    // Asked before the first palette. If the shaders are refused the limit drops to 0, and
    // palettes must not have been made in the hardware form by then.
    if (steps & gpTEAMSTEPPALETTES) GpTeamHardwareBoneLimit();
    if (steps & gpTEAMSTEPPALETTES)
        for (uint32_t i = 0; i < team->numPlayers; ++i) {
            GpTeamPlayer* p = &team->players[i];
            if (!(p->flags & gpTEAMPLAYERVISIBLE) || !p->hierarchyFrame) continue;
            GpSkinData* skin = nullptr;
            if (team->dictionary)
                for (uint32_t s = 0; s < team->numSlots && !skin; ++s) {
                    const int32_t e = p->elements[s];
                    if (e < 0 || team->dictionary->entries[e].type != gpTEAMELEMENTSKINNED) continue;
                    GpAtomic* a = team->dictionary->entries[e].elements[0];
                    if (a && a->geometry) skin = GpSkinGeometryQuerySkin(a->geometry);
                }
            if (!skin) skin = team->skin;
            // The result needs no test: a refused palette is left marked as not valid.
            GpTeamPlayerComputePalette(skin, p->hierarchyFrame, GpHAnimFrameQueryHierarchy(p->hierarchyFrame),
                                       &p->palette);
        }
    if (steps & gpTEAMSTEPRENDER) TeamRender(team);
    return team;
}

// ---- dictionaries ----

GpTeamDictionary* GpTeamDictionaryCreate(uint32_t numEntries) {
    // Refuses zero entries and more than 65536 without posting an error.
    if (numEntries == 0 || numEntries > 0x10000) return nullptr;
    // Header, entries and group indices share one cleared block, so new entries have type 0 and no
    // atomics, and one free releases everything.
    const size_t bytes = sizeof(GpTeamDictionary) + numEntries * (sizeof(GpTeamDictionaryEntry) + sizeof(uint32_t));
    void* block = GxEngineCalloc(1, bytes, kHintData);
    if (!block) {
        GxErrorPostCode(gpTEAMPLUGINID, uint32_t(gpTEAMERRNOMEMORY));
        return nullptr;
    }
    auto* d = static_cast<GpTeamDictionary*>(block);
    d->numEntries = numEntries;
    d->entries = reinterpret_cast<GpTeamDictionaryEntry*>(d + 1);
    d->groupIndex = reinterpret_cast<uint32_t*>(d->entries + numEntries);
    return d;
}

GpTeamDictionary* GpTeamDictionarySetElement(GpTeamDictionary* dict, uint32_t entry, uint32_t lod, GpAtomic* atomic,
                                             uint32_t type) {
    // The type belongs to the whole entry, so the last call decides it for every level. An atomic
    // replaced here is not disposed, and the dictionary disposes those it still holds when it is
    // deleted.
    if (!dict || entry >= dict->numEntries || lod >= gpTEAMMAXLODS) return nullptr;
    if (type != gpTEAMELEMENTSTATIC && type != gpTEAMELEMENTSKINNED) return nullptr;
    dict->entries[entry].elements[lod] = atomic;
    dict->entries[entry].type = type;
    return dict;
}

uint32_t GpTeamDictionaryEntryCount(const GpTeamDictionary* dict) { return dict ? dict->numEntries : 0; }

// Disposes the atomics together with the dictionary. Teams hold a plain pointer to it, so they
// must have been given another dictionary or none beforehand.
GxBool GpTeamDictionaryDelete(GpTeamDictionary* dict) {
    if (!dict) return GX_FALSE;
    for (uint32_t e = 0; e < dict->numEntries; ++e) {
        GpTeamDictionaryEntry* en = &dict->entries[e];
        for (int l = 0; l < gpTEAMMAXLODS; ++l) {
            GpAtomic* a = en->elements[l];
            if (!a) continue;
            // An atomic may sit in several slots: destroy it once.
            for (uint32_t e2 = e; e2 < dict->numEntries; ++e2)
                for (int l2 = 0; l2 < gpTEAMMAXLODS; ++l2)
                    if ((e2 != e || l2 != l) && dict->entries[e2].elements[l2] == a)
                        dict->entries[e2].elements[l2] = nullptr;
            // The frame of a static element belongs to the element and goes with it. A skinned one
            // hangs on a player's hierarchy frame, which the player owns, so it is only detached.
            if (GxFrame* f = GpAtomicGetFrame(a)) {
                GpAtomicAttachFrame(a, nullptr);
                if (en->type == gpTEAMELEMENTSTATIC) GxFrameDisposeTree(f);
            }
            GpAtomicDispose(a);
            en->elements[l] = nullptr;
        }
        en->type = 0;
    }
    GxEngineFreeMemory(dict);
    return GX_TRUE;
}

// ---- per-player materials ----

namespace {

int32_t g_materialOffset = -1;
// The materials that hold records, so that a deleted team's records can be dropped.
std::vector<GpMtl*> g_recordHolders;

// Keeps each material in the list once, so one removal is enough to take it out.
void HolderAdd(GpMtl* m) {
    for (GpMtl* h : g_recordHolders)
        if (h == m) return;
    g_recordHolders.push_back(m);
}
void HolderRemove(const GpMtl* m) {
    for (size_t i = 0; i < g_recordHolders.size(); ++i)
        if (g_recordHolders[i] == m) {
            // The last holder fills the gap, so the order is not kept. A loop that removes while
            // it runs must allow for that.
            g_recordHolders[i] = g_recordHolders.back();
            g_recordHolders.pop_back();
            return;
        }
}

GpTeamMaterialData* MaterialData(const GpMtl* material) {
    // Before registration there is no offset, and callers get null. The data can be written even
    // through a const material.
    if (!material || g_materialOffset < 0) return nullptr;
    return reinterpret_cast<GpTeamMaterialData*>(reinterpret_cast<uint8_t*>(const_cast<GpMtl*>(material)) +
                                                 g_materialOffset);
}

// Textures and colours of a record in one block: the texture words, then the colours.
GxBool RecordArraysMake(GpTeamMaterialRecord* r, uint32_t players, uint32_t textures) {
    const size_t bytes = size_t(textures) * sizeof(GxTexture*) + size_t(players) * sizeof(GxRGBA);
    // At least one byte is requested, so a record for a team without players cannot look like a
    // failed allocation.
    void* block = GxEngineCalloc(1, bytes ? bytes : 1, kHintData);
    if (!block) return GX_FALSE;
    r->textures = static_cast<GxTexture**>(block);
    // With 4 textures the colours start right behind the fourth pointer. Pointers come first
    // because they need the stricter alignment.
    r->colours = reinterpret_cast<GxRGBA*>(r->textures + textures);
    r->textureCount = textures;
    for (uint32_t p = 0; p < players; ++p) r->colours[p] = {255, 255, 255, 255};
    return GX_TRUE;
}

// Gives back one reference for each texture held. The colours lie in the same block as the
// textures and are freed with it.
void RecordRelease(GpTeamMaterialRecord* r) {
    for (uint32_t t = 0; t < r->textureCount; ++t)
        if (r->textures[t]) GxTextureDispose(r->textures[t]);
    if (r->defaultTexture) GxTextureDispose(r->defaultTexture);
    GxEngineFreeMemory(r->textures);
    *r = {};
}

void MaterialRecordsRelease(GpTeamMaterialData* d) {
    for (uint32_t i = 0; i < d->count; ++i) RecordRelease(&d->records[i]);
    GxEngineFreeMemory(d->records);
    d->count = 0;
    d->records = nullptr;
}

// Grows the record array by one; the new record, cleared, or null.
GpTeamMaterialRecord* RecordAppend(GpTeamMaterialData* d) {
    // The array moves each time it grows, so record pointers handed out earlier are no longer
    // valid after an append. If memory runs out the old array stays as it was.
    auto* grown = static_cast<GpTeamMaterialRecord*>(
        GxEngineMalloc((size_t(d->count) + 1) * sizeof(GpTeamMaterialRecord), kHintData));
    if (!grown) return nullptr;
    // A plain byte copy moves the records with their texture references, so no counts change.
    if (d->count) std::memcpy(grown, d->records, size_t(d->count) * sizeof(GpTeamMaterialRecord));
    GxEngineFreeMemory(d->records);
    d->records = grown;
    GpTeamMaterialRecord* r = &d->records[d->count++];
    *r = {};
    return r;
}

// Reads through the team pointer, so a record must not outlive its team. GpTeamDelete sees to that
// by calling MaterialRecordsForget before it frees the team.
uint32_t PlayersOf(const GpTeamMaterialRecord* r) { return r->team ? r->team->numPlayers : 0; }

void* MaterialConstruct(void* object, int32_t offset, int32_t) {
    auto* d = reinterpret_cast<GpTeamMaterialData*>(static_cast<uint8_t*>(object) + offset);
    d->count = 0;
    d->records = nullptr;
    return object;
}

void* MaterialDestruct(void* object, int32_t offset, int32_t) {
    auto* d = reinterpret_cast<GpTeamMaterialData*>(static_cast<uint8_t*>(object) + offset);
    // Removed from the holders first, so that no later team deletion reaches a destroyed material.
    HolderRemove(static_cast<GpMtl*>(object));
    MaterialRecordsRelease(d);
    return object;
}

// The destination gets a record for each of the source's teams with the
// same textures (a reference each) and colours.
void* MaterialCopy(void* dst, const void* src, int32_t offset, int32_t) {
    auto* to = reinterpret_cast<GpTeamMaterialData*>(static_cast<uint8_t*>(dst) + offset);
    const auto* from = reinterpret_cast<const GpTeamMaterialData*>(static_cast<const uint8_t*>(src) + offset);
    // Copying onto itself would release the very records that are to be copied.
    if (to == from) return dst;
    MaterialRecordsRelease(to);
    HolderRemove(static_cast<GpMtl*>(dst));
    for (uint32_t i = 0; i < from->count; ++i) {
        const GpTeamMaterialRecord& s = from->records[i];
        GpTeamMaterialRecord* r = RecordAppend(to);
        if (!r) {
            GxErrorPostCode(gpTEAMPLUGINID, uint32_t(gpTEAMERRNOMEMORY));
            return nullptr;
        }
        r->team = s.team;
        if (!RecordArraysMake(r, PlayersOf(&s), s.textureCount)) {
            // The new record holds no textures or block yet, so lowering the count is enough to
            // drop it.
            --to->count;
            GxErrorPostCode(gpTEAMPLUGINID, uint32_t(gpTEAMERRNOMEMORY));
            return nullptr;
        }
        for (uint32_t t = 0; t < s.textureCount; ++t)
            r->textures[t] = s.textures[t] ? GxTextureAddRef(s.textures[t]) : nullptr;
        r->defaultTexture = s.defaultTexture ? GxTextureAddRef(s.defaultTexture) : nullptr;
        // The new block holds white colours by now. They are replaced by the source's, one for
        // each player of the team.
        std::memcpy(r->colours, s.colours, size_t(PlayersOf(&s)) * sizeof(GxRGBA));
    }
    if (to->count) HolderAdd(static_cast<GpMtl*>(dst));
    return dst;
}

void MaterialRecordsForget(const GpTeam* team) {
    // Runs backwards because HolderRemove puts the last holder into the gap. That one has already
    // been dealt with, so none is missed.
    for (size_t i = g_recordHolders.size(); i-- > 0;) {
        GpTeamMaterialData* d = MaterialData(g_recordHolders[i]);
        uint32_t kept = 0;
        for (uint32_t k = 0; k < d->count; ++k) {
            // Released records are closed up in place. Forgetting team A in a list A, B, A leaves
            // B at index 0 and a count of 1.
            if (d->records[k].team == team)
                RecordRelease(&d->records[k]);
            else
                d->records[kept++] = d->records[k];
        }
        d->count = kept;
        if (kept == 0) {
            GxEngineFreeMemory(d->records);
            d->records = nullptr;
            HolderRemove(g_recordHolders[i]);
        }
    }
}

GxBool MaterialExtensionRegister() {
    // Starts with an empty list, so holders from an earlier registration are not visited.
    g_recordHolders.clear();
    g_materialOffset = GpMtlAddExtension(int32_t(sizeof(GpTeamMaterialData)), gpTEAMPLUGINID, MaterialConstruct,
                                         MaterialDestruct, MaterialCopy);
    return g_materialOffset >= 0 ? GX_TRUE : GX_FALSE;
}

}  // namespace

GpTeamMaterialData* GpTeamMaterialDataGet(const GpMtl* material) { return MaterialData(material); }

GpTeamMaterialRecord* GpTeamMaterialRecordFind(const GpMtl* material, const GpTeam* team) {
    GpTeamMaterialData* d = MaterialData(material);
    // A linear search finds the one record a team can have, since GpTeamMaterialRecordAdd returns
    // an existing one. The pointer holds good until records are added to or dropped from the
    // material.
    if (!d || !team) return nullptr;
    for (uint32_t i = 0; i < d->count; ++i)
        if (d->records[i].team == team) return &d->records[i];
    return nullptr;
}

GpTeamMaterialRecord* GpTeamMaterialRecordAdd(GpMtl* material, const GpTeam* team) {
    GpTeamMaterialData* d = MaterialData(material);
    if (!d || !team) return nullptr;
    if (GpTeamMaterialRecord* r = GpTeamMaterialRecordFind(material, team)) return r;
    const uint32_t N = team->numPlayers;
    // A dual-pass material gets two textures per player, any other gets one. The choice is made
    // once here, and a later change of effect does not resize the record.
    const uint32_t textures = GpMatFXMaterialEffectType(material) == gpMATFXDUAL ? 2 * N : N;
    GpTeamMaterialRecord* r = RecordAppend(d);
    if (!r) {
        GxErrorPostCode(gpTEAMPLUGINID, uint32_t(gpTEAMERRNOMEMORY));
        return nullptr;
    }
    r->team = team;
    if (!RecordArraysMake(r, N, textures)) {
        --d->count;
        GxErrorPostCode(gpTEAMPLUGINID, uint32_t(gpTEAMERRNOMEMORY));
        return nullptr;
    }
    HolderAdd(material);
    return r;
}

GxBool GpTeamMaterialRecordSetTexture(GpTeamMaterialRecord* r, uint32_t index, GxTexture* texture) {
    if (!r || index >= r->textureCount) return GX_FALSE;
    // The new reference is taken before the old one is released. Setting the same texture again
    // could otherwise destroy it in between.
    if (texture) GxTextureAddRef(texture);
    if (r->textures[index]) GxTextureDispose(r->textures[index]);
    r->textures[index] = texture;
    return GX_TRUE;
}

GxBool GpTeamMaterialRecordSetDefaultTexture(GpTeamMaterialRecord* r, GxTexture* texture) {
    if (!r) return GX_FALSE;
    // The same order as for the player textures, for the same reason. A null texture clears the
    // default.
    if (texture) GxTextureAddRef(texture);
    if (r->defaultTexture) GxTextureDispose(r->defaultTexture);
    r->defaultTexture = texture;
    return GX_TRUE;
}

GxBool GpTeamMaterialRecordSetColour(GpTeamMaterialRecord* r, uint32_t player, GxRGBA colour) {
    // The team's player count is the length of the colour array, so it sets the bound.
    if (!r || player >= PlayersOf(r)) return GX_FALSE;
    r->colours[player] = colour;
    return GX_TRUE;
}

GxTexture* GpTeamMaterialPlayerTexture(const GpMtl* material, const GpTeamPlayer* player) {
    if (!material) return nullptr;
    if (const GpTeamMaterialRecord* r = player ? GpTeamMaterialRecordFind(material, player->team) : nullptr) {
        const uint32_t p = GpTeamPlayerIndex(player);
        // The player's own texture wins, then the record's default, then the material's. In a dual
        // record the first half, indices 0 to N - 1, is the one read here.
        if (p < r->textureCount && r->textures[p]) return r->textures[p];
        if (r->defaultTexture) return r->defaultTexture;
    }
    return material->texture;
}

GxTexture* GpTeamMaterialPlayerDualTexture(const GpMtl* material, const GpTeamPlayer* player, GxTexture* fallback) {
    const GpTeamMaterialRecord* r = material && player ? GpTeamMaterialRecordFind(material, player->team) : nullptr;
    // Only a record with a second half holds second-pass textures.
    if (r && r->textureCount == 2 * PlayersOf(r)) {
        const uint32_t p = GpTeamPlayerIndex(player);
        // The second half is stored back to front. With 3 players and 6 textures, player 0 uses
        // index 5 and player 2 uses index 3. An empty place gives the fallback.
        if (p < PlayersOf(r) && r->textures[r->textureCount - p - 1]) return r->textures[r->textureCount - p - 1];
    }
    return fallback;
}

GxRGBA GpTeamMaterialPlayerColour(const GpMtl* material, const GpTeamPlayer* player) {
    // White without a material. Without a record for the player's team, the material's own colour
    // is used.
    if (!material) return {255, 255, 255, 255};
    if (const GpTeamMaterialRecord* r = player ? GpTeamMaterialRecordFind(material, player->team) : nullptr) {
        const uint32_t p = GpTeamPlayerIndex(player);
        if (p < PlayersOf(r)) return r->colours[p];
    }
    return material->colour;
}
