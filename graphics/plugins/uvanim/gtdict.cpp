// Dictionaries of reference-counted entries, read and written as chunks.
#include "graphics/gtdict.h"

#include <cstring>

#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstring.h"

namespace {

// Keeps lists of entry pointers that are found by name, while a schema's callbacks do the work
// that depends on the entry type: counting references, naming, sizing, reading and writing.
// GtDictSchemaPrepare has to run first, because a new dictionary is entered in the schema's list
// and none can be made without it. A dictionary holds one reference for each time an entry was
// added and gives them back when it is deleted. Reading and writing share one layout: a fields
// chunk with the entry count, then one chunk per entry.
constexpr uint32_t kClassHint = 0x40000u;

uint32_t Hint(const GtDictSchema* s) { return kClassHint | s->dictChunkType; }

GtDictionary** Dictionaries(const GtDictSchema* s) {
    return static_cast<GtDictionary**>(GxGrowArrayData(s->dictionaries));
}

// Removal does not keep the list's order: taking A out of A, B, C leaves C, B. After
// GtDictSchemaRelease there is no list, and only the current pointer is looked at.
void Unlink(GtDictionary* d) {
    GtDictSchema* s = d->schema;
    if (s->current == d) s->current = nullptr;
    if (!s->dictionaries) return;
    GtDictionary** list = Dictionaries(s);
    const int32_t n = s->dictionaries->count;
    for (int32_t i = 0; i < n; ++i) {
        if (list[i] != d) continue;
        list[i] = list[n - 1];  // the last one moves into the gap
        GxGrowArrayDropLast(s->dictionaries, 1);
        return;
    }
}

GtDictionary* Make(GtDictSchema* s) {
    if (!s->dictionaries) return nullptr;
    auto* d = static_cast<GtDictionary*>(GxEngineMalloc(sizeof(GtDictionary), Hint(s)));
    if (!d) {
        GxErrorPostCode(gtDICTPLUGINID, GxErrorCodePass(0x80000013u));
        return nullptr;
    }
    d->schema = s;
    d->entries = GxGrowArrayNew(sizeof(void*), Hint(s));
    // A slot is asked for only once the entry array exists, so the single null test below catches
    // either failure and the clean-up frees just what was made.
    auto** slot = d->entries ? static_cast<GtDictionary**>(GxGrowArrayAppend(s->dictionaries, Hint(s))) : nullptr;
    if (!slot) {
        if (d->entries) GxGrowArrayDispose(d->entries);
        GxEngineFreeMemory(d);
        GxErrorPostCode(gtDICTPLUGINID, GxErrorCodePass(0x80000013u));
        return nullptr;
    }
    *slot = d;
    return d;
}

}  // namespace

GtDictSchema* GtDictSchemaPrepare(GtDictSchema* schema) {
    schema->current = nullptr;
    schema->dictionaries = GxGrowArrayNew(sizeof(GtDictionary*), Hint(schema));
    return schema->dictionaries ? schema : nullptr;
}

// Frees the list itself, not the dictionaries named in it. They can still be deleted afterwards,
// since Unlink accepts a missing list.
GxBool GtDictSchemaRelease(GtDictSchema* schema) {
    if (schema->dictionaries) GxGrowArrayDispose(schema->dictionaries);
    schema->dictionaries = nullptr;
    schema->current = nullptr;
    return GX_TRUE;
}

// Takes no reference. Deleting the current dictionary sets this pointer back to null, so lookups
// then find nothing.
GtDictSchema* GtDictSchemaSetCurrentDict(GtDictSchema* schema, GtDictionary* dictionary) {
    schema->current = dictionary;
    return schema;
}

GtDictionary* GtDictSchemaGetCurrentDict(const GtDictSchema* schema) { return schema->current; }

GtDictionary* GtDictionaryNew(GtDictSchema* schema) { return schema ? Make(schema) : nullptr; }

// The caller keeps its own reference and still has to release it. Names are not compared, so a
// second entry of the same name is stored but the lookup returns the earlier one.
GxBool GtDictionaryAddEntry(GtDictionary* d, void* entry) {
    auto** slot = static_cast<void**>(GxGrowArrayAppend(d->entries, Hint(d->schema)));
    if (!slot) return GX_FALSE;
    *slot = d->schema->addRef(entry);
    return GX_TRUE;
}

int32_t GtDictionaryEntryCount(const GtDictionary* d) { return d && d->entries ? d->entries->count : 0; }

void* GtDictionaryFindEntry(const GtDictionary* d, const char* name) {
    if (!d || !name) return nullptr;
    auto** entries = static_cast<void**>(GxGrowArrayData(d->entries));
    for (int32_t i = 0; i < d->entries->count; ++i) {
        // Case matters; the comparison goes through the engine's compare hook.
        const char* n = d->schema->entryName(entries[i]);
        if (n && GxStringHooksGet()->vecStrcmp(n, name) == 0) return entries[i];
    }
    return nullptr;
}

GxBool GtDictionaryDelete(GtDictionary* d) {
    if (!d) return GX_TRUE;
    // Unlinking comes first so that the schema never lists, or holds as current, a dictionary
    // whose memory is gone.
    Unlink(d);
    auto** entries = static_cast<void**>(GxGrowArrayData(d->entries));
    for (int32_t i = 0; i < d->entries->count; ++i) d->schema->release(entries[i]);
    GxGrowArrayDispose(d->entries);
    GxEngineFreeMemory(d);
    return GX_TRUE;
}

// The stream must already be past the dictionary's own header. The result is not made current; the
// caller does that.
GtDictionary* GtDictSchemaStreamReadDict(GtDictSchema* schema, GxStream* stream) {
    uint32_t length = 0, version = 0;
    if (!GxStreamFindChunk(stream, gxID_FIELDS, &length, &version)) return nullptr;
    if (version < schema->minVersion) {
        if (schema->legacyRead) return schema->legacyRead(schema, stream);
        GxErrorPostCode(gtDICTPLUGINID, GxErrorCodePass(0x80000004u));
        return nullptr;
    }
    // The struct holds the entry count; anything after it is skipped.
    uint8_t b[4];
    if (length < 4 || GxStreamReadBytes(stream, b, 4) != 4) return nullptr;
    if (length > 4 && !GxStreamSkip(stream, length - 4)) return nullptr;
    const int32_t count = static_cast<int32_t>(GxGetLE32(b));
    // Every entry is a chunk of at least a header.
    const int64_t remaining = GxStreamRemaining(stream);
    // The product is taken in 64 bits so a huge count cannot wrap to a small one. A negative
    // remainder turns the size test off.
    if (count < 0 || (remaining >= 0 && static_cast<int64_t>(count) * gxCHUNKHEADERSIZE > remaining)) {
        GxErrorPostCode(gtDICTPLUGINID, GxErrorCodePass(2, "dictionary entry count exceeds the stream"));
        return nullptr;
    }
    GtDictionary* d = Make(schema);
    if (!d) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        void* entry =
            GxStreamFindChunk(stream, schema->entryChunkType, nullptr, nullptr) ? schema->streamRead(stream) : nullptr;
        if (!entry || !GtDictionaryAddEntry(d, entry)) {
            // An entry that was read but not added still has the reader's reference, which the
            // dictionary's deletion would not drop.
            if (entry) schema->release(entry);
            GtDictionaryDelete(d);
            return nullptr;
        }
        schema->release(entry);  // the dictionary keeps the reference it took
    }
    return d;
}

GxBool GtDictionaryStreamWrite(const GtDictionary* d, GxStream* stream) {
    auto** entries = static_cast<void**>(GxGrowArrayData(d->entries));
    const int32_t n = d->entries->count;
    // Headers go out before their contents, so the length is summed first. With header size H,
    // entries of 100 and 200 bytes give (H + 4) + (H + 100) + (H + 200). streamSize therefore
    // reports an entry without its header, while streamWrite has to write that header too.
    uint32_t length = gxCHUNKHEADERSIZE + 4;
    for (int32_t i = 0; i < n; ++i)
        length += gxCHUNKHEADERSIZE + static_cast<uint32_t>(d->schema->streamSize(entries[i]));
    if (!GxStreamPutChunkHead(stream, d->schema->dictChunkType, length, gxLIBRARYVERSION, gxLIBRARYBUILD) ||
        !GxStreamPutChunkHead(stream, gxID_FIELDS, 4, gxLIBRARYVERSION, gxLIBRARYBUILD))
        return GX_FALSE;
    uint8_t b[4];
    GxPutLE32(b, static_cast<uint32_t>(n));
    if (!GxStreamWriteBytes(stream, b, 4)) return GX_FALSE;
    for (int32_t i = 0; i < n; ++i)
        if (!d->schema->streamWrite(entries[i], stream)) return GX_FALSE;
    return GX_TRUE;
}
