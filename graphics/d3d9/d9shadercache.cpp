// The vertex-shader cache: generated shaders kept sorted by descriptor.
#include <cstring>

#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9fill.h"
#include "graphics/gxd3d9shader.h"
#include "graphics/gxd3d9shaderconst.h"
#include "graphics/gxengine.h"

namespace {

constexpr int32_t kCacheSize = 256;
// Declaration types a vs_1_1 device keeps: UBYTE4, UDEC3 and DEC3N.
constexpr uint32_t kVs11DeclTypes = 0xC1;

struct Entry {
    uint32_t desc;
    uint32_t stamp;  // the frame of the last return, widened past the 16-bit counter
    IDirect3DVertexShader9* shader;
    GpD9ShaderSlots slots;
};

Entry g_entries[kCacheSize];
int32_t g_count = 0;
// The most recently returned entry, or the sentinel when the cache is empty.
Entry g_sentinel = {0xFFFFFFFFu, 0xFFFFFFFFu, nullptr, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, {0xFF, 0xFF, 0xFF}}};
Entry* g_recent = &g_sentinel;
// The render-frame counter widened to 32 bits, so that stamps keep their
// order when the engine's 16-bit counter wraps.
uint32_t g_frames = 0;
uint16_t g_lastFrame = 0;

uint32_t Stamp() {
    uint16_t now = GxEngineInstance ? GxEngineInstance->renderFrame : g_lastFrame;
    g_frames += uint16_t(now - g_lastFrame);
    g_lastFrame = now;
    return g_frames;
}

// Releases a shader the cache owned, first making sure neither the device
// nor the bind cache still names it.
void Drop(IDirect3DVertexShader9* shader) {
    if (!shader) return;
    GxD9BindCache* bind = GxD9BindCacheGet();
    if (bind->vertexShader == shader) {
        GxD9DeviceState* s = GxD9DeviceStateGet();
        if (s->device) s->device->SetVertexShader(nullptr);
        bind->vertexShader = kGxD9Unknown;
    }
    GxD9ComRelease(shader);
}

void Empty() {
    for (int32_t i = 0; i < g_count; ++i) Drop(g_entries[i].shader);
    g_count = 0;
    g_recent = &g_sentinel;
}

// First entry whose descriptor is not below `desc`.
int32_t LowerBound(uint32_t desc) {
    int32_t lo = 0, hi = g_count;
    while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        if (g_entries[mid].desc < desc)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

void GpD9ShaderCacheOpen() {
    Empty();
    g_lastFrame = GxEngineInstance ? GxEngineInstance->renderFrame : 0;
    const D3DCAPS9* caps = GxD9DeviceCapsGet();
    GpD9DeclTypeCapsForget();
    if (!caps) {
        GpD9ShaderLevelSet(gpD9SHADERNONE, 0, GX_FALSE);
        return;
    }
    const uint32_t version = caps->VertexShaderVersion & 0xFFFF;
    int32_t level = gpD9SHADERNONE;
    if (version >= 0x300) {
        level = gpD9SHADERVS2X;
    } else if (version >= 0x200) {
        level = caps->VS20Caps.DynamicFlowControlDepth > 0 ? gpD9SHADERVS2X : gpD9SHADERVS20;
    } else if (version >= 0x100) {
        level = gpD9SHADERVS11;
        GpD9DeclTypeCapsSet((caps->DeclTypes & ~0xFFu) | (caps->DeclTypes & kVs11DeclTypes));
    }
    const int32_t limit = caps->MaxVertexShaderConst > 256 ? 256 : int32_t(caps->MaxVertexShaderConst);
    GpD9ShaderLevelSet(level, limit, (caps->RasterCaps & D3DPRASTERCAPS_WFOG) ? GX_TRUE : GX_FALSE);
}

void GpD9ShaderCacheClose() {
    Empty();
    GpD9DeclTypeCapsForget();
    // The object's world matrix belonged to this engine's objects.
    GpD9ShaderWorldSet(nullptr);
}

int32_t GpD9ShaderCacheCount() { return g_count; }

IDirect3DVertexShader9* GpD9ShaderFind(GpD9ShaderDesc desc, GpD9ShaderSlots* slots) {
    const uint32_t word = GpD9ShaderDescWord(desc);
    Entry* entry = nullptr;
    if (g_recent != &g_sentinel && g_recent->desc == word) {
        entry = g_recent;
    } else {
        int32_t at = LowerBound(word);
        if (at < g_count && g_entries[at].desc == word) {
            entry = &g_entries[at];
        } else {
            Entry fresh;
            fresh.desc = word;
            fresh.shader = GpD9ShaderGenerate(desc, &fresh.slots);
            if (g_count == kCacheSize) {
                // Evict the least recently used entry (the first of equal stamps).
                int32_t victim = 0;
                for (int32_t i = 1; i < g_count; ++i)
                    if (g_entries[i].stamp < g_entries[victim].stamp) victim = i;
                Drop(g_entries[victim].shader);
                std::memmove(&g_entries[victim], &g_entries[victim + 1], sizeof(Entry) * size_t(g_count - victim - 1));
                --g_count;
                at = LowerBound(word);
            }
            std::memmove(&g_entries[at + 1], &g_entries[at], sizeof(Entry) * size_t(g_count - at));
            g_entries[at] = fresh;
            ++g_count;
            entry = &g_entries[at];
        }
    }
    g_recent = entry;
    entry->stamp = Stamp();
    if (slots) *slots = entry->slots;
    return entry->shader;
}

IDirect3DVertexShader9* GpD9ShaderFindCallback(void*, GpD9ShaderDesc desc, GpD9ShaderSlots* slots) {
    return GpD9ShaderFind(desc, slots);
}
