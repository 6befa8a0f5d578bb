// User data: named arrays on seven object kinds, kept, copied and streamed.
#include "graphics/gpuserdata.h"

#include <cstring>

#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxcamera.h"
#include "graphics/gxengine.h"
#include "graphics/gxframe.h"
#include "graphics/gxmemory.h"
#include "graphics/gxplugin.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"

namespace {

constexpr uint32_t kTableHint = 0x30000u | gpUSERDATAPLUGINID;
constexpr uint32_t kStringHint = 0x30002u;
// Relies on gpUSERDATATEXTURE being the last kind; the offsets below and the rows in
// GpUserDataPluginAttach follow this count.
constexpr int kKinds = gpUSERDATATEXTURE + 1;

// Byte offset of the table inside an object of each kind. While it is -1 the kind is not
// registered and GpUserDataTableOf returns null for it.
int32_t g_offsets[kKinds] = {-1, -1, -1, -1, -1, -1, -1};
int32_t g_userDataOffset = -1;
int32_t g_openEngines = 0;

GpUserDataTable* TableAt(void* object, int32_t offset) {
    return reinterpret_cast<GpUserDataTable*>(static_cast<uint8_t*>(object) + offset);
}
const GpUserDataTable* TableAt(const void* object, int32_t offset) {
    return reinterpret_cast<const GpUserDataTable*>(static_cast<const uint8_t*>(object) + offset);
}

// The length excludes the closing zero, which gets a byte of its own.
char* CopyText(const char* text, size_t length) {
    auto* copy = static_cast<char*>(GxEngineMalloc(length + 1, kStringHint));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Decides whether an array gets storage and whether it is streamed. An array of another format can
// still carry a name and a count.
bool HoldsElements(int32_t format) {
    return format == gpINTUSERDATA || format == gpREALUSERDATA || format == gpSTRINGUSERDATA;
}

// The strings go before the pointer array that leads to them. Resetting the block afterwards
// leaves no stale pointer or count behind.
void FreeArray(GpUserDataBlock* a) {
    GxEngineFreeMemory(a->name);
    if (a->format == gpSTRINGUSERDATA && a->data) {
        char** strings = static_cast<char**>(a->data);
        for (int32_t i = 0; i < a->count; ++i) GxEngineFreeMemory(strings[i]);
    }
    GxEngineFreeMemory(a->data);
    *a = GpUserDataBlock{};
}

// Leaves a valid empty table, so it serves destruction, refilling and the cleanup of half-built
// tables.
void ClearTable(GpUserDataTable* t) {
    for (int32_t i = 0; i < t->count; ++i) FreeArray(&t->arrays[i]);
    GxEngineFreeMemory(t->arrays);
    t->arrays = nullptr;
    t->count = 0;
}

// Element storage for `count` elements of `format`, zeroed (strings none).
void* NewElements(int32_t format, int32_t count) {
    // Null means either that no storage is needed or that the allocation failed. Callers therefore
    // rule out the first case before they treat null as an error.
    if (count <= 0 || !HoldsElements(format)) return nullptr;
    const size_t each = format == gpSTRINGUSERDATA ? sizeof(char*) : sizeof(int32_t);
    // Zeroed string slots let FreeArray run on an array whose strings were only partly filled in.
    return GxEngineCalloc(static_cast<size_t>(count), each, kTableHint);
}

// Expects a zeroed target. On failure the target keeps what was copied so far, and the caller
// frees it through ClearTable.
bool CopyArray(GpUserDataBlock* to, const GpUserDataBlock& from) {
    to->format = from.format;
    to->count = from.count;
    if (from.name && !(to->name = CopyText(from.name, std::strlen(from.name)))) return false;
    // Name, format and count are enough for an array without elements, so this is a success.
    if (!from.data || !HoldsElements(from.format) || from.count <= 0) return true;
    if (!(to->data = NewElements(from.format, from.count))) return false;
    if (from.format != gpSTRINGUSERDATA) {
        std::memcpy(to->data, from.data, static_cast<size_t>(from.count) * sizeof(int32_t));
        return true;
    }
    const auto* src = static_cast<char* const*>(from.data);
    auto* dst = static_cast<char**>(to->data);
    // A string that is null in the source stays null in the copy.
    for (int32_t i = 0; i < from.count; ++i)
        if (src[i] && !(dst[i] = CopyText(src[i], std::strlen(src[i])))) return false;
    return true;
}

// ---- extension callbacks ----

void* Construct(void* object, int32_t offset, int32_t) {
    *TableAt(object, offset) = GpUserDataTable{};
    return object;
}

void* Destruct(void* object, int32_t offset, int32_t) {
    ClearTable(TableAt(object, offset));
    return object;
}

void* Copy(void* dst, const void* src, int32_t offset, int32_t) {
    GpUserDataTable* to = TableAt(dst, offset);
    const GpUserDataTable* from = TableAt(src, offset);
    // The target's previous arrays are dropped first, so an empty source also empties the target.
    ClearTable(to);
    if (from->count <= 0 || !from->arrays) return dst;
    to->arrays = static_cast<GpUserDataBlock*>(
        GxEngineCalloc(static_cast<size_t>(from->count), sizeof(GpUserDataBlock), kTableHint));
    if (!to->arrays) return nullptr;
    // The count is set before the blocks are filled so that ClearTable reaches a partly copied
    // one; blocks not reached yet are still zero.
    to->count = from->count;
    for (int32_t i = 0; i < from->count; ++i) {
        if (!CopyArray(&to->arrays[i], from->arrays[i])) {
            ClearTable(to);
            return nullptr;
        }
    }
    return dst;
}

bool Written(const GpUserDataBlock& a) { return HoldsElements(a.format); }

// Counts the closing zero: "ab" gives 3, an empty text 1 and a null one 0, which keeps empty and
// null apart in the stream.
int32_t TextBytes(const char* s) { return s ? static_cast<int32_t>(std::strlen(s)) + 1 : 0; }

// Has to agree byte for byte with Write. An integer array named "ab" with three elements takes 4
// for the array count, 4 + 3 for the name, 8 for format and count and 12 for the data, 31 in all.
int32_t Size(const void* object, int32_t offset, int32_t) {
    const GpUserDataTable* t = TableAt(object, offset);
    int32_t bytes = 4, written = 0;
    for (int32_t i = 0; i < t->count; ++i) {
        const GpUserDataBlock& a = t->arrays[i];
        if (!Written(a)) continue;
        ++written;
        bytes += 4 + TextBytes(a.name) + 8;
        if (a.format == gpSTRINGUSERDATA) {
            const auto* strings = static_cast<char* const*>(a.data);
            // A missing string still costs the 4 bytes of its zero length.
            for (int32_t e = 0; e < a.count; ++e) bytes += 4 + TextBytes(strings ? strings[e] : nullptr);
        } else if (a.format == gpINTUSERDATA || a.format == gpREALUSERDATA) {
            bytes += 4 * a.count;
        }
    }
    // With no array to stream even the leading count is left out, as Write does.
    return written ? bytes : 0;
}

bool PutInt(GxStream* s, int32_t v) {
    uint8_t b[4];
    GxPutLE32(b, static_cast<uint32_t>(v));
    return GxStreamWriteBytes(s, b, 4) != nullptr;
}

bool PutText(GxStream* s, const char* text) {
    const int32_t n = TextBytes(text);
    return PutInt(s, n) && (n == 0 || GxStreamWriteBytes(s, text, static_cast<uint32_t>(n)));
}

GxStream* Write(GxStream* s, int32_t, const void* object, int32_t offset, int32_t) {
    const GpUserDataTable* t = TableAt(object, offset);
    int32_t written = 0;
    // The count goes ahead of the arrays, so it is taken in a separate pass with the same test
    // that skips arrays below.
    for (int32_t i = 0; i < t->count; ++i) written += Written(t->arrays[i]) ? 1 : 0;
    if (written == 0) return s;
    if (!PutInt(s, written)) return nullptr;
    for (int32_t i = 0; i < t->count; ++i) {
        const GpUserDataBlock& a = t->arrays[i];
        if (!Written(a)) continue;
        if (!PutText(s, a.name) || !PutInt(s, a.format) || !PutInt(s, a.count)) return nullptr;
        if (a.format == gpSTRINGUSERDATA) {
            const auto* strings = static_cast<char* const*>(a.data);
            for (int32_t e = 0; e < a.count; ++e)
                if (!PutText(s, strings ? strings[e] : nullptr)) return nullptr;
        } else if ((a.format == gpINTUSERDATA || a.format == gpREALUSERDATA) && a.count > 0) {
            if (a.data) {
                if (!GxStreamWriteConverted(s, a.data, 4u * static_cast<uint32_t>(a.count))) return nullptr;
            } else {
                // Size counts these elements whether or not there is storage, so zeros fill their
                // place.
                for (int32_t e = 0; e < a.count; ++e)
                    if (!PutInt(s, 0)) return nullptr;
            }
        }
    }
    return s;
}

// Reads within the sub-chunk's `left` bytes; every count is checked against
// what is left before anything is allocated for it.
struct UserDataReader {
    GxStream* s;
    // Wide and signed, so a negative length fails the first read and comparisons with 32-bit
    // counts do not wrap. Reads that bypass Int and Text have to lower it themselves.
    int64_t left;

    bool Int(int32_t* v) {
        uint8_t b[4];
        if (left < 4 || GxStreamReadBytes(s, b, 4) != 4) return false;
        left -= 4;
        *v = static_cast<int32_t>(GxGetLE32(b));
        return true;
    }
    // A counted text: length including the zero (0: none).
    bool Text(char** out) {
        int32_t n = 0;
        // A length beyond the remaining bytes is refused before any memory is requested for it.
        if (!Int(&n) || n < 0 || n > left) return false;
        *out = nullptr;
        if (n == 0) return true;
        // The extra byte is for the zero appended below, whether or not the stored text brings its
        // own.
        char* text = static_cast<char*>(GxEngineMalloc(static_cast<size_t>(n) + 1, kStringHint));
        if (!text) return false;
        if (GxStreamReadBytes(s, text, static_cast<uint32_t>(n)) != static_cast<uint32_t>(n)) {
            GxEngineFreeMemory(text);
            return false;
        }
        left -= n;
        text[n] = '\0';  // a text stored without its zero still ends
        *out = text;
        return true;
    }
};

// On failure the block keeps whatever was read so far; Read releases it with the rest of the
// table.
bool ReadArray(UserDataReader* r, GpUserDataBlock* a) {
    if (!r->Text(&a->name) || !r->Int(&a->format) || !r->Int(&a->count)) return false;
    if (!HoldsElements(a->format) || a->count < 0) return false;
    // Every element takes at least 4 bytes of the sub-chunk.
    if (a->count > r->left / 4) return false;
    if (a->count == 0) return true;
    if (!(a->data = NewElements(a->format, a->count))) return false;
    if (a->format != gpSTRINGUSERDATA) {
        const uint32_t bytes = 4u * static_cast<uint32_t>(a->count);
        // Integers and reals are both 4 bytes wide, so one block read serves either format.
        if (!GxStreamReadConverted(r->s, a->data, bytes)) return false;
        r->left -= bytes;
        return true;
    }
    auto* strings = static_cast<char**>(a->data);
    for (int32_t e = 0; e < a->count; ++e)
        if (!r->Text(&strings[e])) return false;
    return true;
}

// Replaces what the object held. When an array fails to read, the table ends up empty rather than
// partly filled.
GxStream* Read(GxStream* s, int32_t length, void* object, int32_t offset, int32_t) {
    GpUserDataTable* t = TableAt(object, offset);
    ClearTable(t);
    UserDataReader r = {s, length};
    int32_t n = 0;
    // Each array takes at least 12 bytes (name length, format, count).
    if (!r.Int(&n) || n < 0 || n > r.left / 12) return nullptr;
    if (n == 0) return s;
    t->arrays =
        static_cast<GpUserDataBlock*>(GxEngineCalloc(static_cast<size_t>(n), sizeof(GpUserDataBlock), kTableHint));
    if (!t->arrays) return nullptr;
    // Set before the arrays are read so that ClearTable can free those already loaded.
    t->count = n;
    for (int32_t i = 0; i < n; ++i) {
        if (!ReadArray(&r, &t->arrays[i])) {
            ClearTable(t);
            return nullptr;
        }
    }
    return s;
}

void* EngineOpen(void* instance, int32_t, int32_t) {
    ++g_openEngines;
    return instance;
}
void* EngineClose(void* instance, int32_t, int32_t) {
    --g_openEngines;
    return instance;
}

using AddFn = int32_t (*)(int32_t, int32_t, GxExtConstructor, GxExtDestructor, GxExtCopier);
using AddStreamFn = int32_t (*)(int32_t, GxExtReadFn, GxExtWriteFn, GxExtSizeFn);

}  // namespace

GxBool GpUserDataPluginAttach() {
    // The engine extension asks for no bytes of its own; it is registered for its open and close
    // callbacks.
    g_userDataOffset = GxEngineAddExtension(0, gpUSERDATAPLUGINID, EngineOpen, EngineClose);
    if (g_userDataOffset < 0) return GX_FALSE;
    // The row number is used as the kind when offsets are looked up, so the rows have to stay in
    // the order of GpUserDataKind.
    const struct {
        AddFn add;
        AddStreamFn stream;
    } kinds[kKinds] = {
        {GpGeomAddExtension, GpGeomAddExtensionStream},       {GpWorldLeafAddExtension, GpWorldLeafAddExtensionStream},
        {GxFrameAddExtension, GxFrameAddExtensionStream},     {GxCameraAddExtension, GxCameraAddExtensionStream},
        {GpLampAddExtension, GpLampAddExtensionStream},       {GpMtlAddExtension, GpMtlAddExtensionStream},
        {GxTextureAddExtension, GxTextureAddExtensionStream},
    };
    for (int k = 0; k < kKinds; ++k) {
        g_offsets[k] = kinds[k].add(sizeof(GpUserDataTable), gpUSERDATAPLUGINID, Construct, Destruct, Copy);
        // A failure ends the loop at once, and kinds registered earlier keep their offsets.
        if (g_offsets[k] < 0) return GX_FALSE;
        if (kinds[k].stream(gpUSERDATAPLUGINID, Read, Write, Size) < 0) return GX_FALSE;
    }
    return GX_TRUE;
}

// The kind has to match the real type of the object, since the offset is applied to an untyped
// pointer. The result points into the object and lasts no longer than it does.
GpUserDataTable* GpUserDataTableOf(GpUserDataKind kind, void* object) {
    if (!object || kind < 0 || kind >= kKinds || g_offsets[kind] < 0) return nullptr;
    return TableAt(object, g_offsets[kind]);
}

int32_t GpUserDataGeometryArrayCount(const GpGeom* geometry) {
    const GpUserDataTable* t = GpUserDataTableOf(gpUSERDATAGEOMETRY, const_cast<GpGeom*>(geometry));
    if (!t) return 0;
    int32_t n = 0;
    // Arrays without storage are not counted, while GpUserDataGeometryArrayAt indexes all slots.
    // Of three arrays where the middle one has no elements this gives 2, yet index 2 is valid.
    for (int32_t i = 0; i < t->count; ++i) n += t->arrays[i].data ? 1 : 0;
    return n;
}

GpUserDataBlock* GpUserDataGeometryArrayAt(const GpGeom* geometry, int32_t index) {
    GpUserDataTable* t = GpUserDataTableOf(gpUSERDATAGEOMETRY, const_cast<GpGeom*>(geometry));
    return t && index >= 0 && index < t->count ? &t->arrays[index] : nullptr;
}

// The new array is completed in a larger block list before the table is touched, so a failure
// returns -1 and leaves the table as it was. On success the old list is freed, which invalidates
// block pointers obtained earlier.
int32_t GpUserDataTableAddArray(GpUserDataTable* table, const char* name, GpUserDataFormat format, int32_t count) {
    if (!table || count < 0 || format < gpNAUSERDATA || format > gpSTRINGUSERDATA) return -1;
    auto* grown = static_cast<GpUserDataBlock*>(
        GxEngineCalloc(static_cast<size_t>(table->count) + 1, sizeof(GpUserDataBlock), kTableHint));
    if (!grown) return -1;
    GpUserDataBlock& a = grown[table->count];
    a.format = format;
    a.count = count;
    if ((name && !(a.name = CopyText(name, std::strlen(name)))) ||
        (count > 0 && HoldsElements(format) && !(a.data = NewElements(format, count)))) {
        // Only the new slot owns anything at this point; the old arrays have not been moved in
        // yet.
        FreeArray(&a);
        GxEngineFreeMemory(grown);
        return -1;
    }
    // The blocks are moved, not duplicated: names and data now belong to the new list, so the old
    // list is freed without FreeArray.
    if (table->count > 0) std::memcpy(grown, table->arrays, static_cast<size_t>(table->count) * sizeof(*grown));
    GxEngineFreeMemory(table->arrays);
    table->arrays = grown;
    // Returns the index of the new array, which is the count before the increment.
    return table->count++;
}

GxBool GpUserDataArraySetString(GpUserDataBlock* array, int32_t index, const char* text) {
    if (!array || array->format != gpSTRINGUSERDATA || !array->data || index < 0 || index >= array->count)
        return GX_FALSE;
    char* copy = nullptr;
    // Copying before the old string is freed keeps that string if memory runs out, and lets text
    // be the stored string itself. A null text clears the slot.
    if (text && !(copy = CopyText(text, std::strlen(text)))) return GX_FALSE;
    char** strings = static_cast<char**>(array->data);
    GxEngineFreeMemory(strings[index]);
    strings[index] = copy;
    return GX_TRUE;
}

GpUserDataFormat GpUserDataArrayQueryFormat(const GpUserDataBlock* array) {
    return array ? static_cast<GpUserDataFormat>(array->format) : gpNAUSERDATA;
}

int32_t GpUserDataArrayQueryCount(const GpUserDataBlock* array) { return array ? array->count : 0; }

namespace {
bool Holds(const GpUserDataBlock* a, int32_t format, int32_t index) {
    // The format has to match exactly; an integer array read as float counts as a miss and is not
    // converted.
    return a && a->format == format && a->data && index >= 0 && index < a->count;
}
}  // namespace

float GpUserDataArrayFloatAt(const GpUserDataBlock* array, int32_t index) {
    // A miss gives 0, which looks the same as a stored zero; callers that need the difference can
    // check format and count first.
    return Holds(array, gpREALUSERDATA, index) ? static_cast<const float*>(array->data)[index] : 0.0f;
}

int32_t GpUserDataArrayIntAt(const GpUserDataBlock* array, int32_t index) {
    return Holds(array, gpINTUSERDATA, index) ? static_cast<const int32_t*>(array->data)[index] : 0;
}

const char* GpUserDataArrayStringAt(const GpUserDataBlock* array, int32_t index) {
    // The text stays owned by the array and is valid until that slot is set again or the table is
    // cleared. Null means a miss or an unset string.
    return Holds(array, gpSTRINGUSERDATA, index) ? static_cast<char* const*>(array->data)[index] : nullptr;
}
