// Chunk streams over files, memory and callbacks; chunk headers and stamps.
#include "graphics/gxstream.h"
#include <algorithm>
#include <cstring>
#include "core/gxmodules.h"
#include "core/gxobjects.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"

namespace {

// The string chunk's type, the tag of strings read.
constexpr uint32_t kStringChunkTag = 0x2;

// The stream module's number, its memory tag.
constexpr uint32_t kStreamModuleTag = 0x404;

// The chunk-group module's number, its memory tag.
constexpr uint32_t kChunkGroupModuleTag = 0x412;

// The module's data lives in the engine instance while the module is open;
// closed, its accessor answers a record with no pool.
int32_t g_streamOffset = -1;
// Opens nest: the first one sets up the pool and the last close disposes of it.
int32_t g_streamOpen = 0;
GxStreamModuleData g_streamClosed = {};
// Not null in either state. Closed, it points at the record without a pool, which is what
// GxStreamOpen tests for.
GxStreamModuleData* g_stream = &g_streamClosed;

// Both ends of the range are accepted. Reading a bare header does not apply this test;
// GxStreamFindChunk and GxStringChunkRead do.
bool VersionAccepted(uint32_t v) { return v >= gxMINVERSION && v <= gxMAXVERSION; }

const char* ModeOf(int32_t access) {
    switch (access) {
        case gxSTREAMREAD: return "rb";
        case gxSTREAMOUTPUT: return "wb";
        case gxSTREAMEXTEND: return "ab";
        default: return nullptr;
    }
}

}  // namespace

GxStreamModuleData* GxStreamModuleDataGet() { return g_stream; }

void* GxStreamModuleOpen(void* instance, int32_t offset, int32_t) {
    if (g_streamOpen == 0) {
        g_streamOffset = offset;
        auto* d = static_cast<GxStreamModuleData*>(GxModuleDataAt(instance, offset));
        *d = {};
        d->pool = GxModulePoolNew(sizeof(GxStream), 16, &d->poolStorage, gxHINTGLOBAL | kStreamModuleTag);
        // Leaves before the count and g_stream change, so after a failure the module still counts
        // as closed.
        if (!d->pool) return nullptr;
        g_stream = d;
    }
    ++g_streamOpen;
    return instance;
}

void* GxStreamModuleClose(void* instance, int32_t, int32_t) {
    // A close without a matching open does nothing, as the count does not go below zero.
    if (g_streamOpen > 0 && --g_streamOpen == 0) {
        GxBlockPoolDispose(g_stream->pool);
        g_stream->pool = nullptr;
        g_stream = &g_streamClosed;
    }
    return instance;
}

float GxGetLEFloat(const uint8_t* p) {
    uint32_t b = GxGetLE32(p);
    float f;
    // The bits are copied rather than converted, and memcpy avoids reading an integer through a
    // float pointer.
    std::memcpy(&f, &b, 4);
    return f;
}

void GxPutLEFloat(uint8_t* p, float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    GxPutLE32(p, b);
}

// The type decides what data points to: an open file, a file name, a GxMemoryBuffer or a
// GxStreamCallbacks. Failures inside the switch only clear ok, so the record is given back in one
// place below.
GxStream* GxStreamOpen(int32_t type, int32_t access, const void* data) {
    if (!g_stream->pool) {
        GxErrorPostCore(gxERRBADSTAGE);
        return nullptr;
    }
    if (type < gxSTREAMOSFILE || type > gxSTREAMCALLBACKS) {
        GxErrorPostCore(gxERRSTREAMTYPE);
        return nullptr;
    }
    // The record has to start out zeroed: a memory stream opened for output sets no buffer,
    // capacity or position and relies on the first write finding them empty.
    auto* s =
        static_cast<GxStream*>(GxPoolTakeCleared(g_stream->pool, sizeof(GxStream), gxHINTOBJECT | kStreamModuleTag));
    if (!s) return nullptr;
    s->type = type;
    s->access = access;
    s->owned = GX_TRUE;
    bool ok = true;
    switch (type) {
        case gxSTREAMOSFILE:
            s->file = static_cast<GtFile*>(const_cast<void*>(data));
            ok = s->file != nullptr;
            break;
        case gxSTREAMFILENAME: {
            const char* mode = ModeOf(access);
            if (!mode) {
                GxErrorPostCore(gxERRSTREAMACCESS);
                ok = false;
                break;
            }
            s->file = data ? GtFileOpen(static_cast<const char*>(data), mode) : nullptr;
            if (!s->file) {
                GxErrorPostCore(gxERRFILEOPEN, static_cast<const char*>(data));
                ok = false;
            }
            break;
        }
        case gxSTREAMBUFFER: {
            const auto* mb = static_cast<const GxMemoryBuffer*>(data);
            if (access == gxSTREAMREAD || access == gxSTREAMEXTEND) {
                if (!mb) {
                    GxErrorPostCore(gxERRNULLARG);
                    ok = false;
                    break;
                }
                // The stream works on the caller's bytes directly and makes no copy, so they must
                // stay in place while it is open.
                s->memory.buffer = mb->start;
                s->memory.capacity = mb->length;
                // Extending starts at the end with no room left, so the first write that carries
                // bytes reallocates the caller's block. The block must therefore come from the
                // engine's allocator, and the caller should take the new address from
                // GxStreamClose.
                s->memory.position = access == gxSTREAMREAD ? 0 : mb->length;
            } else if (access != gxSTREAMOUTPUT) {
                GxErrorPostCore(gxERRSTREAMACCESS);
                ok = false;
            }
            break;
        }
        case gxSTREAMCALLBACKS:
            if (!data) {
                GxErrorPostCore(gxERRNULLARG);
                ok = false;
                break;
            }
            // The table is copied, so the caller's struct may go away, but what its data pointer
            // leads to must outlive the stream.
            s->callbacks = *static_cast<const GxStreamCallbacks*>(data);
            break;
    }
    if (!ok) {
        GxEngineGive(g_stream->pool, s);
        return nullptr;
    }
    return s;
}

// Ends the stream and gives its record back, even when the type is unknown and the result is
// GX_FALSE. The buffer argument matters only for memory streams that were written.
GxBool GxStreamClose(GxStream* s, GxMemoryBuffer* buffer) {
    if (!s) return GX_FALSE;
    GxBool result = GX_TRUE;
    switch (s->type) {
        case gxSTREAMFILENAME: GtFileClose(s->file); break;
        case gxSTREAMOSFILE: break;  // the caller owns the file
        case gxSTREAMBUFFER:
            if (s->access == gxSTREAMOUTPUT || s->access == gxSTREAMEXTEND) {
                if (buffer) {
                    // The block now belongs to the caller. Its length is the number of bytes in
                    // use, not the larger capacity that growth may have left.
                    buffer->start = s->memory.buffer;
                    buffer->length = s->memory.position;
                } else if (s->access == gxSTREAMOUTPUT) {
                    GxEngineFreeMemory(s->memory.buffer);  // nobody takes it
                }
            }
            break;
        case gxSTREAMCALLBACKS:
            if (s->callbacks.close) s->callbacks.close(s->callbacks.data);
            break;
        default:
            GxErrorPostCore(gxERRSTREAMTYPE);
            result = GX_FALSE;
            break;
    }
    if (g_stream->pool) GxEngineGive(g_stream->pool, s);
    return result;
}

// Answers -1 when the end is not known, as for callbacks. Callers must test for that before
// comparing, and then go without the bounds check.
int64_t GxStreamRemaining(const GxStream* s) {
    switch (s->type) {
        case gxSTREAMBUFFER: return static_cast<int64_t>(s->memory.capacity) - s->memory.position;
        case gxSTREAMOSFILE:
        case gxSTREAMFILENAME:
            // A position outside the file's recorded size makes the difference meaningless, so it
            // counts as unknown.
            if (s->file && s->file->size >= 0 && s->file->position >= 0 && s->file->position <= s->file->size)
                return s->file->size - s->file->position;
            return -1;
        default: return -1;
    }
}

// Returns how many bytes were read, which may be fewer than asked. Files and memory post an error
// in that case; a callback's short count is passed on without one.
uint32_t GxStreamReadBytes(GxStream* s, void* buffer, uint32_t n) {
    if (!s) return 0;
    switch (s->type) {
        case gxSTREAMOSFILE:
        case gxSTREAMFILENAME: {
            // The item size is 1, so the count that comes back is in bytes.
            size_t got = GtFileRead(buffer, 1, n, s->file);
            if (got != n)
                GxErrorPostCore(GtFileAtEnd(s->file) ? static_cast<uint32_t>(gxERRENDOFSTREAM) : gxERRSHORTREAD);
            return static_cast<uint32_t>(got);
        }
        case gxSTREAMBUFFER: {
            // The position stays at or below the capacity, so this unsigned difference does not
            // wrap.
            uint32_t left = s->memory.capacity - s->memory.position;
            uint32_t take = n;
            if (left < n) {
                GxErrorPostCore(gxERRENDOFSTREAM);
                take = left;
            }
            if (take) std::memcpy(buffer, s->memory.buffer + s->memory.position, take);
            // A short read still takes what is left, which leaves the stream at its end.
            s->memory.position += take;
            return take;
        }
        case gxSTREAMCALLBACKS: return s->callbacks.read ? s->callbacks.read(s->callbacks.data, buffer, n) : 0;
        default: GxErrorPostCore(gxERRSTREAMTYPE); return 0;
    }
}

GxStream* GxStreamWriteBytes(GxStream* s, const void* buffer, uint32_t n) {
    if (!s) return nullptr;
    switch (s->type) {
        case gxSTREAMOSFILE:
        case gxSTREAMFILENAME:
            if (GtFileWrite(buffer, 1, n, s->file) != n) {
                GxErrorPostCore(gxERRWRITE);
                return nullptr;
            }
            return s;
        case gxSTREAMBUFFER: {
            // An output stream gets its buffer on the first write, even one of zero bytes.
            if (!s->memory.buffer) {
                s->memory.buffer = static_cast<uint8_t*>(GxEngineMalloc(512, gxHINTOBJECT | kStreamModuleTag));
                if (!s->memory.buffer) {
                    GxErrorPostCore(gxERRNOMEMORY);
                    return nullptr;
                }
                s->memory.capacity = 512;
            }
            if (s->memory.capacity - s->memory.position < n) {
                // Small writes grow the block by 512 to avoid a reallocation each time, larger
                // ones by their own size. At position 500 of 512, writing 100 bytes grows it to
                // 1024, and writing 2000 grows it to 2512. Either way the added room alone holds
                // n.
                uint32_t grown = n < 512 ? s->memory.capacity + 512 : s->memory.capacity + n;
                // The result is checked before it replaces the buffer, so a failed growth leaves
                // the stream with what it had written.
                void* nb = GxEngineRealloc(s->memory.buffer, grown, gxHINTRESIZE | gxHINTOBJECT | kStreamModuleTag);
                if (!nb) {
                    GxErrorPostCore(gxERRNOMEMORY);
                    return nullptr;
                }
                s->memory.buffer = static_cast<uint8_t*>(nb);
                s->memory.capacity = grown;
            }
            if (n) std::memcpy(s->memory.buffer + s->memory.position, buffer, n);
            s->memory.position += n;
            return s;
        }
        case gxSTREAMCALLBACKS:
            return (s->callbacks.write && s->callbacks.write(s->callbacks.data, buffer, n)) ? s : nullptr;
        default: GxErrorPostCore(gxERRSTREAMTYPE); return nullptr;
    }
}

GxStream* GxStreamSkip(GxStream* s, uint32_t n) {
    if (!s) return nullptr;
    // Skipping nothing succeeds for any type, so an empty chunk needs no skip callback.
    if (n == 0) return s;
    switch (s->type) {
        case gxSTREAMOSFILE:
        case gxSTREAMFILENAME: {
            // Never seek past the end of a file whose size is known.
            int64_t left = GxStreamRemaining(s);
            if (left >= 0 && n > left) {
                // Moves to the end before failing, the same as the memory case does.
                GtFileSeek(s->file, left, 1);
                GxErrorPostCore(gxERRENDOFSTREAM);
                return nullptr;
            }
            if (GtFileSeek(s->file, n, 1) != 0) {
                if (GtFileAtEnd(s->file)) GxErrorPostCore(gxERRENDOFSTREAM);
                return nullptr;
            }
            return s;
        }
        case gxSTREAMBUFFER:
            // Added in 64 bits, because a length taken from a damaged header could wrap: 100 +
            // 0xffffffff would come out as 99 in 32 bits and pass.
            if (static_cast<uint64_t>(s->memory.position) + n > s->memory.capacity) {
                s->memory.position = s->memory.capacity;
                GxErrorPostCore(gxERRENDOFSTREAM);
                return nullptr;
            }
            s->memory.position += n;
            return s;
        case gxSTREAMCALLBACKS: return (s->callbacks.skip && s->callbacks.skip(s->callbacks.data, n)) ? s : nullptr;
        default: GxErrorPostCore(gxERRSTREAMTYPE); return nullptr;
    }
}

// All or nothing for the caller: a short read gives null, though the bytes that did arrive are
// already in the buffer. Byte order is left alone; GxStreamReadConverted deals with that.
GxStream* GxStreamReadWords(GxStream* s, void* buffer, uint32_t n) {
    if (GxStreamReadBytes(s, buffer, n) != n) {
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    return s;
}

GxStream* GxStreamWriteWords(GxStream* s, const void* buffer, uint32_t n) {
    GxStreamWriteBytes(s, buffer, n);  // a failure is posted by the write
    return s;
}

// Writes 32-bit words in little-endian order, going through a small stage so the caller's values
// stay untouched.
GxStream* GxStreamWriteConverted(GxStream* s, const void* values, uint32_t n) {
    const auto* src = static_cast<const uint8_t*>(values);
    uint8_t stage[256];
    while (n > 0) {
        // Cut down to whole words. For n = 262 the passes write 256, 4 and 2 bytes; in the last
        // one the mask gives zero and the tail is taken whole.
        uint32_t chunk = std::min<uint32_t>(n, sizeof(stage)) & ~3u;
        if (chunk == 0) chunk = n;  // a tail shorter than a word goes as it is
        for (uint32_t i = 0; i + 4 <= chunk; i += 4) {
            uint32_t v;
            // Copied out because the source need not be aligned for a word.
            std::memcpy(&v, src + i, 4);
            GxPutLE32(stage + i, v);
        }
        // Only a last piece of one to three bytes gets here, and the word loop above has not run
        // for it.
        if (chunk % 4) std::memcpy(stage + (chunk & ~3u), src + (chunk & ~3u), chunk % 4);
        if (!GxStreamWriteBytes(s, stage, chunk)) return nullptr;
        src += chunk;
        n -= chunk;
    }
    return s;
}

// Converts in place after the read. One to three bytes behind the last whole word stay as they
// came.
GxStream* GxStreamReadConverted(GxStream* s, void* values, uint32_t n) {
    if (!GxStreamReadWords(s, values, n)) return nullptr;
    auto* p = static_cast<uint8_t*>(values);
    for (uint32_t i = 0; i + 4 <= n; i += 4) {
        uint32_t v = GxGetLE32(p + i);
        std::memcpy(p + i, &v, 4);
    }
    return s;
}

uint32_t GxStreamStampEncode(uint32_t v, uint32_t b) {
    // Adding 0x40000000 after the shift equals subtracting 0x300 from v >> 8, modulo 32 bits. For
    // v = 0x36003 and b = 0xffff the parts are 0x18000000, 0x30000 and 0xffff, together
    // 0x1803ffff. Only the low six bits of the version's last byte fit, so bits 6 and 7 are lost.
    return (((v >> 8) << 22) + 0x40000000u) | ((v << 16) & 0x3fffffu) | (b & 0xffffu);
}

void GxStreamStampDecode(uint32_t stamp, uint32_t* version, uint32_t* build) {
    uint32_t v, b;
    // With an empty upper half the stamp is the version without its low byte, and there is no
    // build: 0x310 gives 0x31000.
    if ((stamp >> 16) == 0) {
        v = stamp << 8;
        b = 0;
    } else {
        // Reverses the encoding: 0x1803ffff gives 0x6000 + 0x30000 from the upper bits and 3 from
        // the lower ones, so 0x36003.
        v = (((stamp >> 14) & 0x3ff00u) + 0x30000u) | ((stamp >> 16) & 0x3fu);
        b = stamp & 0xffffu;
    }
    if (version) *version = v;
    if (build) *build = b;
}

// A header is three little-endian words: type, payload length and stamp. Outputs that are null are
// left out. On success the stream stands at the payload's first byte.
GxBool GxStreamGetChunkHead(GxStream* s, uint32_t* type, uint32_t* length, uint32_t* version, uint32_t* build) {
    uint8_t h[gxCHUNKHEADERSIZE];
    if (GxStreamReadBytes(s, h, sizeof(h)) != sizeof(h)) {
        GxErrorPostCore(gxERRSHORTREAD);
        return GX_FALSE;
    }
    if (type) *type = GxGetLE32(h);
    if (length) *length = GxGetLE32(h + 4);
    GxStreamStampDecode(GxGetLE32(h + 8), version, build);
    return GX_TRUE;
}

GxStream* GxStreamReadChunkHead(GxStream* s, GxChunkHead* head) {
    if (!GxStreamGetChunkHead(s, &head->type, &head->length, &head->version, &head->buildNum)) return nullptr;
    // Not stored in the stream; it is worked out from the type just read.
    head->isComplex = GxChunkTypeIsContainer(head);
    return s;
}

// The length covers the payload only, since readers skip that many bytes after the header.
GxStream* GxStreamPutChunkHead(GxStream* s, uint32_t type, uint32_t length, uint32_t version, uint32_t build) {
    uint8_t h[gxCHUNKHEADERSIZE];
    GxPutLE32(h, type);
    GxPutLE32(h + 4, length);
    GxPutLE32(h + 8, GxStreamStampEncode(version, build));
    return GxStreamWriteBytes(s, h, sizeof(h));
}

// Searches forward from the current position, which must be at a chunk header, and leaves the
// stream at the payload of the match. Chunks passed on the way are gone for a stream that cannot
// go back.
GxBool GxStreamFindChunk(GxStream* s, uint32_t type, uint32_t* lengthOut, uint32_t* versionOut) {
    uint32_t t = 0, length = 0, version = 0;
    if (!GxStreamGetChunkHead(s, &t, &length, &version, nullptr)) return GX_FALSE;
    while (t != type) {
        if (!GxStreamSkip(s, length)) return GX_FALSE;
        // Running out of stream makes this read fail, which is what ends a search without a match.
        if (!GxStreamGetChunkHead(s, &t, &length, &version, nullptr)) return GX_FALSE;
    }
    // Only the matching chunk's version is tested, not those of the chunks skipped before it.
    if (!VersionAccepted(version)) {
        GxErrorPostCore(gxERRBADVERSION);
        return GX_FALSE;
    }
    int64_t left = GxStreamRemaining(s);
    // Stops a damaged length here, before callers size their loops or memory by it. Where the rest
    // of the stream is unknown the length is taken as it is.
    if (left >= 0 && length > left) {
        GxErrorPostCore(gxERRBADCHUNK, "chunk runs past the end of the stream");
        return GX_FALSE;
    }
    if (lengthOut) *lengthOut = length;
    if (versionOut) *versionOut = version;
    return GX_TRUE;
}

GxBool GxChunkTypeIsContainer(const GxChunkHead* head) {
    switch (head->type) {
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 14:
        case 15:
        case 16:
        case 18:
        case 20:
        case 26: return GX_TRUE;
        default: return GX_FALSE;
    }
}

uint32_t GxStringChunkSize(const char* str) {
    size_t len = str ? std::strlen(str) : 0;
    // Room for the text and at least one zero, rounded up to whole words: 3 characters take 4
    // bytes, 4 take 8, and an empty or null string takes 4.
    return static_cast<uint32_t>((len + 4) & ~static_cast<size_t>(3));
}

const char* GxStringChunkWrite(const char* str, GxStream* s) {
    // Null is written as an empty string, and the text returned is then not null either, so a null
    // result means failure alone.
    const char* text = str ? str : "";
    uint32_t size = GxStringChunkSize(text);
    size_t len = std::strlen(text);
    if (!GxStreamPutChunkHead(s, gxID_TEXT, size, gxLIBRARYVERSION, gxLIBRARYBUILD)) return nullptr;
    if (!GxStreamWriteBytes(s, text, static_cast<uint32_t>(len))) return nullptr;
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    // One to four zeros, which end the string and fill the last word. Four characters in a chunk
    // of 8 are followed by four zeros.
    if (!GxStreamWriteBytes(s, zeros, size - static_cast<uint32_t>(len))) return nullptr;
    return text;
}

// Finds the next string chunk and returns it as a terminated char string. With a null buffer the
// result is allocated and belongs to the caller; otherwise text that does not fit is cut off.
char* GxStringChunkRead(char* buffer, uint32_t bufferSize, GxStream* s) {
    uint32_t type = 0, length = 0, version = 0;
    for (;;) {
        if (!GxStreamGetChunkHead(s, &type, &length, &version, nullptr)) return nullptr;
        // Tested for every header met, so unlike GxStreamFindChunk an unacceptable version on a
        // skipped chunk ends the search too.
        if (!VersionAccepted(version)) {
            GxErrorPostCore(gxERRBADVERSION);
            return nullptr;
        }
        if (type == gxID_TEXT || type == gxID_WIDETEXT) break;
        if (!GxStreamSkip(s, length)) return nullptr;
    }
    int64_t left = GxStreamRemaining(s);
    // Comes before the allocation below, so a false length does not ask for a huge block when the
    // stream's size is known.
    if (left >= 0 && length > left) {
        GxErrorPostCore(gxERRBADCHUNK, "string chunk runs past the end of the stream");
        return nullptr;
    }
    bool wide = type == gxID_WIDETEXT;
    uint32_t chars = wide ? length / 2 : length;
    char* out = buffer;
    uint32_t capacity = bufferSize;
    bool allocated = false;
    if (!out) {
        // One more than the payload's characters, for the terminator.
        capacity = chars + 1;
        out = static_cast<char*>(GxEngineMalloc(capacity, gxHINTOBJECT | kStringChunkTag));
        if (!out) {
            GxErrorPostCore(gxERRNOMEMORY);
            return nullptr;
        }
        allocated = true;
    }
    // A caller's buffer of size zero has no room even for the terminator.
    if (capacity == 0) {
        GxErrorPostCore(gxERRNULLARG);
        return nullptr;
    }
    // Read the whole payload in pieces, keeping what fits and terminating.
    uint32_t kept = 0;
    uint32_t remaining = length;
    uint8_t piece[128];
    while (remaining > 0) {
        // Both limits fit the piece, and the wide one is even, so a two-byte character is not
        // split between two pieces.
        uint32_t n = std::min<uint32_t>(remaining, wide ? 128 : 64);
        if (GxStreamReadBytes(s, piece, n) != n) {
            // Only a block allocated above is freed; a caller's buffer stays the caller's.
            if (allocated) GxEngineFreeMemory(out);
            return nullptr;
        }
        if (wide) {
            for (uint32_t i = 0; i < n; i += 2)  // the low byte of each character
                if (kept + 1 < capacity) out[kept++] = static_cast<char>(piece[i]);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                if (kept + 1 < capacity) out[kept++] = static_cast<char>(piece[i]);
        }
        // Counts down even when nothing more fits, so the stream ends up at the next chunk however
        // short the buffer is.
        remaining -= n;
    }
    // The copy loops stop one short of the capacity, which keeps this index in range: with a
    // buffer of 4, abcdef becomes abc.
    out[kept] = 0;
    return out;
}

// ---- chunk groups ----

namespace {
int32_t g_groupOffset = -1;
int32_t g_groupOpen = 0;
GxChunkGroupModuleData g_groupClosed = {};
// Works as g_stream does: it points at a record without a pool until the module is open.
GxChunkGroupModuleData* g_group = &g_groupClosed;
}  // namespace

GxChunkGroupModuleData* GxChunkGroupModuleDataGet() { return g_group; }

void* GxChunkGroupModuleOpen(void* instance, int32_t offset, int32_t) {
    if (g_groupOpen == 0) {
        g_groupOffset = offset;
        auto* d = static_cast<GxChunkGroupModuleData*>(GxModuleDataAt(instance, offset));
        *d = {};
        d->pool = GxModulePoolNew(sizeof(GxChunkGroup), 16, &d->poolStorage, gxHINTGLOBAL | kChunkGroupModuleTag);
        // The count and g_group are still unchanged, so a failed open needs no close.
        if (!d->pool) return nullptr;
        g_group = d;
    }
    ++g_groupOpen;
    return instance;
}

void* GxChunkGroupModuleClose(void* instance, int32_t, int32_t) {
    if (g_groupOpen > 0 && --g_groupOpen == 0) {
        GxBlockPoolDispose(g_group->pool);
        g_group->pool = nullptr;
        g_group = &g_groupClosed;
    }
    return instance;
}

// Reads the payload of a group's opening chunk, four bytes and then a string chunk with the name.
// The caller must already have read the chunk's own header.
GxChunkGroup* GxChunkGroupBeginStreamRead(GxStream* s) {
    if (!g_group->pool) return nullptr;
    auto* g = static_cast<GxChunkGroup*>(GxEngineTake(g_group->pool, gxHINTOBJECT | kChunkGroupModuleTag));
    if (!g) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    // The block is taken without clearing, so the name is zeroed to leave no old bytes behind a
    // short one.
    std::memset(g->name, 0, sizeof(g->name));
    // These four bytes are read only to bring the stream to the name; their value is not kept.
    uint8_t field[4];
    // A name longer than the record's field is cut to fit.
    if (GxStreamReadBytes(s, field, 4) != 4 || !GxStringChunkRead(g->name, sizeof(g->name), s)) {
        GxEngineGive(g_group->pool, g);
        return nullptr;
    }
    return g;
}

GxBool GxChunkGroupDispose(GxChunkGroup* g) {
    // A null group is accepted, and once the module is closed there is no pool left to give the
    // record to.
    if (g && g_group->pool) GxEngineGive(g_group->pool, g);
    return GX_TRUE;
}
