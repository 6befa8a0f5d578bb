// Dictionaries: named entries of one kind, read from streams, one of each
// kind current. A schema describes the kind (its chunk types and the entry
// callbacks); dictionaries of the schema are read from a stream and stay in
// the schema's list until deleted. Entries are reference counted through the
// schema's callbacks: a dictionary keeps one reference to each entry.
#pragma once
#include "graphics/gxgrowarray.h"
#include "graphics/gxstream.h"
#include "graphics/gxtypes.h"

enum { gtDICTPLUGINID = 0x1BF };

struct GtDictionary;

struct GtDictSchema {
    const char* name;
    uint32_t dictChunkType;     // also the memory-hint id
    uint32_t entryChunkType;    // chunk of each entry
    uint32_t minVersion;        // older dictionary streams go to the legacy reader
    GxGrowArray* dictionaries;  // GtDictionary* entries; exists between prepare and release
    GtDictionary* current;
    void* (*addRef)(void* entry);
    void (*release)(void* entry);
    const char* (*entryName)(const void* entry);
    int32_t (*streamSize)(const void* entry);
    void* (*streamRead)(GxStream* stream);                                // reads an entry chunk's payload
    GtDictionary* (*legacyRead)(GtDictSchema* schema, GxStream* stream);  // may be null
    GxBool (*streamWrite)(const void* entry, GxStream* stream);           // writes a whole entry chunk
};

struct GtDictionary {
    GtDictSchema* schema;
    GxGrowArray* entries;  // void* entries
};

// Makes the schema's list of dictionaries and clears its current one; null
// when memory fails.
GtDictSchema* GtDictSchemaPrepare(GtDictSchema* schema);
// Disposes of the list (the dictionaries in it must have been deleted). TRUE.
GxBool GtDictSchemaRelease(GtDictSchema* schema);
GtDictSchema* GtDictSchemaSetCurrentDict(GtDictSchema* schema, GtDictionary* dictionary);
GtDictionary* GtDictSchemaGetCurrentDict(const GtDictSchema* schema);
// Reads a dictionary chunk's payload (its header consumed): the entry count,
// then that many entry chunks. The dictionary joins the schema's list but is
// not made current. Null on any failure, with nothing left behind.
GtDictionary* GtDictSchemaStreamReadDict(GtDictSchema* schema, GxStream* stream);
// Writes a whole dictionary chunk. TRUE or FALSE.
GxBool GtDictionaryStreamWrite(const GtDictionary* dictionary, GxStream* stream);
// A new empty dictionary in the schema's list (for tools), or null.
GtDictionary* GtDictionaryNew(GtDictSchema* schema);
// Appends an entry, taking a reference. TRUE, or FALSE when memory fails.
GxBool GtDictionaryAddEntry(GtDictionary* dictionary, void* entry);
// The first entry whose name equals `name` (case counts), or null.
void* GtDictionaryFindEntry(const GtDictionary* dictionary, const char* name);
int32_t GtDictionaryEntryCount(const GtDictionary* dictionary);
// Leaves the schema (not current any more), releases every entry and frees
// the dictionary. TRUE.
GxBool GtDictionaryDelete(GtDictionary* dictionary);
