// Fuzz target: the chunk-stream reader. Walks an arbitrary byte string as a
// tree of chunks the way the library's loaders do: container chunks are
// entered, strings, matrices, chunk groups and extension containers are read
// with the library's readers, and every child must fit its parent. An input
// counts as read once the walk takes a chunk (a header of a version the
// library reads, whose length fits).
#include "fuzz_target.h"
#include <cstdint>
#include <cstring>
#include <vector>
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxmath.h"
#include "graphics/gxplugin.h"
#include "graphics/gxstream.h"

namespace {

// A device that answers only the stage requests: the reader needs no display.
GxDeviceRecord g_record;
GxBool Request(GxDeviceRecord*, int32_t request, void* out, void*, int32_t number) {
    switch (request) {
        case gxDEVICEREGISTER: *static_cast<GxDeviceRecord*>(out) = g_record; return GX_TRUE;
        case gxDEVICESTANDARDS: std::memset(out, 0, sizeof(GxStandardFunction) * number); return GX_TRUE;
        case gxDEVICEOPEN:
        case gxDEVICECLOSE:
        case gxDEVICESTART:
        case gxDEVICESTOP: return GX_TRUE;
        default: return GX_FALSE;
    }
}
GxDeviceRecord* RecordGet() {
    g_record.request = Request;
    g_record.gamma = 1.0f;
    return &g_record;
}
GxBool AttachChunkPlugins() { return GX_TRUE; }

// An object class with two streamed extensions.
GxExtensionRegistry g_objects = GX_EXTENSION_REGISTRY(16);
GxStream* ReadExt(GxStream* s, int32_t len, void* o, int32_t off, int32_t size) {
    uint8_t* dst = static_cast<uint8_t*>(o) + off;
    int32_t keep = len < size ? len : size;
    if (GxStreamReadBytes(s, dst, keep) != static_cast<uint32_t>(keep)) return nullptr;
    return GxStreamSkip(s, len - keep);
}

bool SetupChunkStreams() {
    GxEngineSetDriver(RecordGet, AttachChunkPlugins);
    if (!GxEngineInit(nullptr, 0, 0)) {
        KsFuzzSetupFailed("GxEngineInit");
        return false;
    }
    if (GxExtensionRegistryAdd(&g_objects, 8, 0x11f, nullptr, nullptr, nullptr) < 0 ||
        GxExtensionRegistryAdd(&g_objects, 12, 0x120, nullptr, nullptr, nullptr) < 0 ||
        GxExtensionRegistryAddStream(&g_objects, 0x11f, ReadExt, nullptr, nullptr) < 0 ||
        GxExtensionRegistryAddStream(&g_objects, 0x120, ReadExt, nullptr, nullptr) < 0) {
        KsFuzzSetupFailed("the object class's two extensions");
        return false;
    }
    GxEngineOpenArgs args = {nullptr};
    if (GxEngineOpen(&args) && GxEngineStart()) return true;
    KsFuzzSetupFailed("GxEngineOpen and GxEngineStart");
    return false;
}

// Reads the chunk's payload into memory and hands `read` a buffer stream over
// it; with `withHeader` the stream starts with the chunk's own header rebuilt,
// for readers that begin at the header. False when the payload runs short.
template <typename Read>
bool ReadPayload(GxStream* s, const GxChunkHead& head, bool withHeader, Read read) {
    const uint32_t headerSize = withHeader ? gxCHUNKHEADERSIZE : 0;
    std::vector<uint8_t> raw(headerSize + head.length);
    if (GxStreamReadBytes(s, raw.data() + headerSize, head.length) != head.length) return false;
    if (withHeader) {
        GxPutLE32(raw.data(), head.type);
        GxPutLE32(raw.data() + 4, head.length);
        GxPutLE32(raw.data() + 8, GxStreamStampEncode(head.version, head.buildNum));
    }
    GxMemoryBuffer mb = {raw.data(), static_cast<uint32_t>(raw.size())};
    GxStream* inner = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (inner) {
        read(inner);
        GxStreamClose(inner, nullptr);
    }
    return true;
}

// Walks `length` bytes of chunks, counting in *taken the chunks whose header
// it took; false stops the walk.
bool Walk(GxStream* s, uint32_t length, int depth, int32_t* taken) {
    while (length >= gxCHUNKHEADERSIZE) {
        GxChunkHead head;
        if (!GxStreamReadChunkHead(s, &head)) return false;
        length -= gxCHUNKHEADERSIZE;
        if (head.length > length) return false;  // a child may not outrun its parent
        length -= head.length;
        if (head.version < gxMINVERSION || head.version > gxMAXVERSION) return false;
        ++*taken;
        bool ok = true;
        if (head.isComplex && depth < 32) {
            ok = Walk(s, head.length, depth + 1, taken);
        } else if (head.type == gxID_TEXT || head.type == gxID_WIDETEXT) {
            // Re-read the string through the string reader from its header.
            ok = ReadPayload(s, head, true, [](GxStream* inner) {
                char name[32];
                GxStringChunkRead(name, sizeof(name), inner);
            });
        } else if (head.type == gxID_MATRIXDEF) {
            ok = ReadPayload(s, head, false, [](GxStream* inner) {
                GxMatrix m;
                GxMatrixStreamLoad(inner, &m);
            });
        } else if (head.type == gxID_PLUGINDATA) {
            ok = ReadPayload(s, head, true, [](GxStream* inner) {
                alignas(8) uint8_t object[64];
                GxExtensionRegistryReadChunks(&g_objects, inner, object);
            });
        } else if (head.type == gxID_GROUPOPEN) {
            GxChunkGroup* g = GxChunkGroupBeginStreamRead(s);
            GxChunkGroupDispose(g);
            return false;  // the group reader consumed an unknown amount
        } else {
            ok = GxStreamSkip(s, head.length) != nullptr;
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = SetupChunkStreams();
    if (!ready || size > (1u << 20)) return 0;
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    int32_t taken = 0;
    Walk(s, static_cast<uint32_t>(size), 0, &taken);
    if (taken > 0) KsFuzzReached();
    // The search path too: find a matrix anywhere at the top level.
    GxStreamClose(s, nullptr);
    s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    uint32_t length = 0;
    if (GxStreamFindChunk(s, gxID_MATRIXDEF, &length, nullptr)) {
        GxMatrix m;
        GxMatrixStreamLoad(s, &m);
    }
    GxStreamClose(s, nullptr);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
