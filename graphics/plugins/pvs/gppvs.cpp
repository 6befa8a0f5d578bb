// Visibility sets: per-sector bit sets read with a world, and the sector
// renderer that filters by the set of the sector holding the camera.
#include "graphics/gppvs.h"

#include <cmath>
#include <cstring>

#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"

namespace {

constexpr uint32_t kHint = 0x30000u | gpPVSPLUGINID;

int32_t g_worldOffset = -1;
int32_t g_sectorOffset = -1;
GpWorld* g_current = nullptr;
float g_currentDiagonal = 0.0f;  // the length of g_current's box diagonal
GpWorldLeaf* g_viewSector = nullptr;
GpWorld* g_viewWorld = nullptr;  // the world the view sector belongs to

GpPVSWorldInfo* WorldInfo(void* world, int32_t offset) {
    return reinterpret_cast<GpPVSWorldInfo*>(static_cast<uint8_t*>(world) + offset);
}
GpPVSSectorInfo* SectorInfo(void* sector, int32_t offset) {
    return reinterpret_cast<GpPVSSectorInfo*>(static_cast<uint8_t*>(sector) + offset);
}
GpPVSSectorInfo* SectorInfo(GpWorldLeaf* sector) { return SectorInfo(sector, g_sectorOffset); }

float Diagonal(const GxBoundBox& b) {
    const float x = b.sup.x - b.inf.x, y = b.sup.y - b.inf.y, z = b.sup.z - b.inf.z;
    return std::sqrt(x * x + y * y + z * z);
}

// Makes the world the current one and keeps the length of its box diagonal
// with it (0 for none).
void MakeCurrent(GpWorld* world) {
    g_current = world;
    const GxBoundBox* box = world ? GpWorldGetBBox(world) : nullptr;
    g_currentDiagonal = box ? Diagonal(*box) : 0.0f;
}

// The exponent that scales an axis of `extent` to the largest one: 0 for the
// largest, -1 for one half or a third as long. A flat axis gets the smallest
// exponent an int32 grid can use, and so does an axis 2^31 times shorter (the
// design's log2 of largest / 0 has no integer part).
int32_t GridExponent(float largest, float extent) {
    if (!(extent > 0.0f)) return -31;
    const float e = std::floor(std::log2(largest / extent));
    if (!(e >= 0.0f)) return 0;  // a region of no finite size
    return e >= 31.0f ? -31 : -static_cast<int32_t>(e);
}

GpWorldLeaf* CountSector(GpWorldLeaf* sector, void* data) {
    if (!sector) {
        GxErrorPostCode(gpPVSPLUGINID, GxErrorCodePass(gxERRNULLARG));
        return nullptr;
    }
    ++*static_cast<int32_t*>(data);
    return sector;
}

// A sector's region is its partition box: the world's box cut by each plane
// above it at the side's own extent (the largest coordinate the left side
// reaches, the smallest the right side does). The design cuts both sides at
// the plane's value instead; our worlds put a plane at the middle triangle's
// centre, so that value lies inside one side's floor and a camera standing on
// that floor would be placed in the sector beside it.
GpWorldLeaf* PrepareSector(GpWorldLeaf* sector, void*) {
    GpPVSSectorInfo* s = SectorInfo(sector);
    s->box = sector->partitionBox;
    s->own = sector->bbox;
    s->diagonal = Diagonal(s->box);
    s->centre = {(s->box.sup.x + s->box.inf.x) * 0.5f, (s->box.sup.y + s->box.inf.y) * 0.5f,
                 (s->box.sup.z + s->box.inf.z) * 0.5f};
    const float ext[3] = {s->box.sup.x - s->box.inf.x, s->box.sup.y - s->box.inf.y, s->box.sup.z - s->box.inf.z};
    float largest = ext[0] > ext[1] ? ext[0] : ext[1];
    largest = largest > ext[2] ? largest : ext[2];
    for (int a = 0; a < 3; ++a) s->gridExponent[a] = GridExponent(largest, ext[a]);
    return sector;
}

// Counts the sectors and derives their regions; the has-data flag read from
// the stream stays.
void Prepare(GpWorld* world) {
    GpPVSWorldInfo* info = WorldInfo(world, g_worldOffset);
    const int32_t hasData = info->hasData;
    *info = GpPVSWorldInfo{};
    info->hasData = hasData;
    MakeCurrent(world);
    GpWorldVisitLeaves(world, CountSector, &info->sectorCount);
    GpWorldVisitLeaves(world, PrepareSector, nullptr);
}

void* WorldConstruct(void* world, int32_t offset, int32_t) {
    *WorldInfo(world, offset) = GpPVSWorldInfo{};
    // A world is made whole (sectors read) before its extensions are built.
    if (static_cast<GpWorld*>(world)->root) Prepare(static_cast<GpWorld*>(world));
    return world;
}

void* WorldDestruct(void* world, int32_t offset, int32_t) {
    GpPVSWorldInfo* info = WorldInfo(world, offset);
    auto* w = static_cast<GpWorld*>(world);
    if (info->hooked) {
        GpWorldSetLeafRenderCB(w, info->savedRender);
        info->hooked = 0;
    }
    if (g_current == w) MakeCurrent(nullptr);
    if (g_viewWorld == w) {
        g_viewWorld = nullptr;
        g_viewSector = nullptr;
    }
    return world;
}

GxStream* WorldRead(GxStream* s, int32_t length, void* world, int32_t offset, int32_t) {
    uint8_t b[8];
    if (length != 8 || GxStreamReadBytes(s, b, 8) != 8) {
        GxErrorPostCode(gpPVSPLUGINID, GxErrorCodePass(2, "visibility world data is not 8 bytes"));
        return nullptr;
    }
    GpPVSWorldInfo* info = WorldInfo(world, offset);
    info->hasData = static_cast<int32_t>(GxGetLE32(b));
    info->hooked = 0;  // a hook never survives a file
    Prepare(static_cast<GpWorld*>(world));
    return s;
}

GxStream* WorldWrite(GxStream* s, int32_t, const void* world, int32_t offset, int32_t) {
    const GpPVSWorldInfo* info = WorldInfo(const_cast<void*>(world), offset);
    if (!info->hasData) return s;
    uint8_t b[8];
    GxPutLE32(b, static_cast<uint32_t>(info->hasData));
    GxPutLE32(b + 4, static_cast<uint32_t>(info->hooked));
    return GxStreamWriteBytes(s, b, 8);
}

int32_t WorldSize(const void* world, int32_t offset, int32_t) {
    return WorldInfo(const_cast<void*>(world), offset)->hasData ? 8 : 0;
}

void* SectorConstruct(void* sector, int32_t offset, int32_t) {
    *SectorInfo(sector, offset) = GpPVSSectorInfo{};
    SectorInfo(sector, offset)->index = -1;
    return sector;
}

void* SectorDestruct(void* sector, int32_t offset, int32_t) {
    GpPVSSectorInfo* s = SectorInfo(sector, offset);
    GxEngineFreeMemory(s->bits);
    s->bits = nullptr;
    s->length = 0;
    s->index = -1;
    s->word = 0;
    return sector;
}

GxStream* SectorRead(GxStream* s, int32_t length, void* sector, int32_t offset, int32_t) {
    uint8_t head[12];
    GpPVSSectorInfo* info = SectorInfo(sector, offset);
    if (length < 12 || GxStreamReadBytes(s, head, 12) != 12) {
        GxErrorPostCode(gpPVSPLUGINID, GxErrorCodePass(2, "visibility sector data is short"));
        return nullptr;
    }
    const int32_t index = static_cast<int32_t>(GxGetLE32(head));
    const int32_t bytes = static_cast<int32_t>(GxGetLE32(head + 4));
    // The design allocates and reads L bytes whatever the chunk holds; a set
    // that does not fill its chunk exactly, or a negative index or length, is
    // refused.
    if (index < -1 || bytes < 0 || bytes != length - 12) {
        GxErrorPostCode(gpPVSPLUGINID, GxErrorCodePass(2, "visibility sector data does not fit its chunk"));
        return nullptr;
    }
    uint8_t* bits = nullptr;
    if (bytes > 0) {
        bits = static_cast<uint8_t*>(GxEngineMalloc(static_cast<size_t>(bytes), kHint));
        if (!bits) {
            GxErrorPostCode(gpPVSPLUGINID, GxErrorCodePass(0x80000013u));
            return nullptr;
        }
        if (GxStreamReadBytes(s, bits, static_cast<uint32_t>(bytes)) != static_cast<uint32_t>(bytes)) {
            GxEngineFreeMemory(bits);
            return nullptr;
        }
    }
    GxEngineFreeMemory(info->bits);
    info->index = index;
    info->length = bytes;
    info->word = static_cast<int32_t>(GxGetLE32(head + 8));
    info->bits = bits;
    return s;
}

GxStream* SectorWrite(GxStream* s, int32_t, const void* sector, int32_t offset, int32_t) {
    const GpPVSSectorInfo* info = SectorInfo(const_cast<void*>(sector), offset);
    if (info->index == -1) return s;
    uint8_t head[12];
    GxPutLE32(head, static_cast<uint32_t>(info->index));
    GxPutLE32(head + 4, static_cast<uint32_t>(info->length));
    GxPutLE32(head + 8, static_cast<uint32_t>(info->word));
    if (!GxStreamWriteBytes(s, head, 12)) return nullptr;
    return info->length > 0 ? GxStreamWriteBytes(s, info->bits, static_cast<uint32_t>(info->length)) : s;
}

int32_t SectorSize(const void* sector, int32_t offset, int32_t) {
    const GpPVSSectorInfo* info = SectorInfo(const_cast<void*>(sector), offset);
    return info->index == -1 ? 0 : 12 + info->length;
}

// May the view sector see a sector with this bit? A bit beyond the view
// sector's set (a set shorter than the sector count) or a sector without
// data is drawn rather than lost: the design reads bit b of the set whatever
// its length, past its end.
bool Visible(const GpPVSSectorInfo* view, int32_t bit) {
    if (bit < 0 || bit >= view->length * 8 || !view->bits) return true;
    return (view->bits[bit / 8] & (1u << (bit % 8))) != 0;
}

// The sector render callback. The design tests against the current world (the
// last one asked about) and the view sector; here the sector's own world is
// the one asked, so a second world drawn between a locate and the render (the
// collision worlds) takes no other world's set. With no view sector in that
// world (the camera outside every region) every sector is drawn, which the
// design leaves open (it has no set to test).
GpWorldLeaf* Filter(GpWorldLeaf* sector) {
    GpWorld* world = GpWorldOfLeaf(sector);
    if (!world) world = g_current;
    GpPVSWorldInfo* info = world ? WorldInfo(world, g_worldOffset) : nullptr;
    GpWorldLeafRenderFn render = info && info->savedRender ? info->savedRender : GpWorldLeafDefaultRender;
    if (!info || !info->hooked) return render(sector);
    const bool drawn =
        world != g_viewWorld || !g_viewSector || Visible(SectorInfo(g_viewSector), SectorInfo(sector)->index);
    info->polygonsConsidered += sector->triangleCount;
    if (!drawn) return sector;
    info->polygonsRendered += sector->triangleCount;
    return render(sector);
}

struct Locate {
    GxV3d point;
    GpWorldLeaf* found;
};

// The design clears each sector's fifth word and tests the point against words
// 8 and 9, which hold the diagonal and the centre rather than a box: that
// would overwrite the region's upper x and find the wrong sector. The region
// itself (its two corners) is tested, and nothing is cleared.
GpWorldLeaf* LocateStep(GpWorldLeaf* sector, void* data) {
    auto* l = static_cast<Locate*>(data);
    if (l->found) return sector;
    const GxBoundBox& b = SectorInfo(sector)->box;
    const GxV3d& p = l->point;
    if (b.inf.x <= p.x && p.x <= b.sup.x && b.inf.y <= p.y && p.y <= b.sup.y && b.inf.z <= p.z && p.z <= b.sup.z)
        l->found = sector;
    return sector;
}

}  // namespace

GxBool GpPVSPluginAttach() {
    g_worldOffset = GpWorldAddExtension(sizeof(GpPVSWorldInfo), gpPVSPLUGINID, WorldConstruct, WorldDestruct, nullptr);
    if (g_worldOffset < 0) return GX_FALSE;
    if (GpWorldAddExtensionStream(gpPVSPLUGINID, WorldRead, WorldWrite, WorldSize) < 0) return GX_FALSE;
    g_sectorOffset =
        GpWorldLeafAddExtension(sizeof(GpPVSSectorInfo), gpPVSPLUGINID, SectorConstruct, SectorDestruct, nullptr);
    if (g_sectorOffset < 0) return GX_FALSE;
    if (GpWorldLeafAddExtensionStream(gpPVSPLUGINID, SectorRead, SectorWrite, SectorSize) < 0) return GX_FALSE;
    return GX_TRUE;
}

GpPVSWorldInfo* GpPVSWorldInfoOf(GpWorld* world) {
    return world && g_worldOffset >= 0 ? WorldInfo(world, g_worldOffset) : nullptr;
}

GpPVSSectorInfo* GpPVSSectorInfoOf(GpWorldLeaf* sector) {
    return sector && g_sectorOffset >= 0 ? SectorInfo(sector) : nullptr;
}

GpWorldLeaf* GpPVSViewSector() { return g_viewSector; }

float GpPVSCurrentWorldDiagonal() { return g_currentDiagonal; }

GxBool GpPVSWorldHasData(GpWorld* world) {
    GpPVSWorldInfo* info = GpPVSWorldInfoOf(world);
    if (!info) return GX_FALSE;
    MakeCurrent(world);
    return info->hasData ? GX_TRUE : GX_FALSE;
}

GpWorld* GpPVSHook(GpWorld* world) {
    GpPVSWorldInfo* info = GpPVSWorldInfoOf(world);
    if (!info || !info->hasData || info->hooked) return world;
    info->hooked = 1;
    info->savedRender = GpWorldGetLeafRenderCB(world);
    GpWorldSetLeafRenderCB(world, Filter);
    return world;
}

GpWorldLeaf* GpPVSLocateViewSector(GpWorld* world, const GxV3d* point) {
    g_viewSector = nullptr;
    g_viewWorld = nullptr;
    if (!GpPVSWorldInfoOf(world) || !point) return nullptr;
    MakeCurrent(world);
    Locate l = {*point, nullptr};
    GpWorldVisitLeaves(world, LocateStep, &l);
    g_viewSector = l.found;
    g_viewWorld = l.found ? world : nullptr;
    return l.found;
}

GxBool GpPVSSetSectorData(GpWorldLeaf* sector, int32_t index, const uint8_t* bits, int32_t length) {
    GpPVSSectorInfo* info = GpPVSSectorInfoOf(sector);
    if (!info || index < -1 || length < 0 || (length > 0 && !bits)) return GX_FALSE;
    uint8_t* copy = nullptr;
    if (length > 0) {
        if (!(copy = static_cast<uint8_t*>(GxEngineMalloc(static_cast<size_t>(length), kHint)))) return GX_FALSE;
        std::memcpy(copy, bits, static_cast<size_t>(length));
    }
    GxEngineFreeMemory(info->bits);
    info->index = index;
    info->length = length;
    info->bits = copy;
    return GX_TRUE;
}

GxBool GpPVSSetWorldHasData(GpWorld* world, GxBool hasData) {
    GpPVSWorldInfo* info = GpPVSWorldInfoOf(world);
    if (!info) return GX_FALSE;
    info->hasData = hasData ? 1 : 0;
    return GX_TRUE;
}
