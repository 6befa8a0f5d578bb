// The plug-in registry: extensions of the library's classes.
//
// Every class that plug-ins may extend owns a GxExtensionRegistry. A
// plug-in registers an extension with the class: a number of bytes that
// every object of the class carries behind its fixed record, with a
// constructor, destructor and copier run on each object, and optionally
// stream callbacks that read and write the extension's data as a sub-chunk
// of the object's extension container (chunk type 3). The plug-in id names
// the extension everywhere: registry key, sub-chunk type, memory-hint id and
// error-record module. Registration is accepted only while no engine is
// open; offsets are handed out in registration order, each size raised to a
// multiple of 4, and objects are allocated at the registry's total size.
// Streams carry plug-in ids, never offsets, so data written by plug-ins this
// program lacks is skipped on reading.
#pragma once
#include "graphics/gxtypes.h"

struct GxExtensionEntry;

typedef void* (*GxExtConstructor)(void* object, int32_t offset, int32_t size);
typedef void* (*GxExtDestructor)(void* object, int32_t offset, int32_t size);
typedef void* (*GxExtCopier)(void* dst, const void* src, int32_t offset, int32_t size);
typedef GxStream* (*GxExtReadFn)(GxStream* stream, int32_t length, void* object, int32_t offset, int32_t size);
typedef GxStream* (*GxExtWriteFn)(GxStream* stream, int32_t length, const void* object, int32_t offset, int32_t size);
typedef int32_t (*GxExtSizeFn)(const void* object, int32_t offset, int32_t size);
typedef GxBool (*GxExtAfterReadFn)(void* object, int32_t offset, int32_t size);
typedef GxBool (*GxExtRightsFn)(void* object, int32_t offset, int32_t size, uint32_t value);

struct GxExtensionRegistry {
    size_t sizeSoFar;  // fixed record plus every extension; objects are allocated at this size
    size_t baseSize;   // the fixed record's size
    size_t maxSize;    // 0: no limit
    GxExtensionEntry* first;
    GxExtensionEntry* last;
};

// A registry for a class whose fixed record is `baseSize` bytes.
#define GX_EXTENSION_REGISTRY(baseSize) \
    { (baseSize), (baseSize), 0, nullptr, nullptr }

struct GxExtensionEntry {
    int32_t offset;
    int32_t size;
    int32_t pluginID;
    GxExtReadFn read;
    GxExtWriteFn write;
    GxExtSizeFn getSize;
    GxExtAfterReadFn afterRead;
    GxExtRightsFn rights;
    GxExtConstructor construct;
    GxExtDestructor destruct;
    GxExtCopier copy;
    GxExtensionEntry* next;
    GxExtensionEntry* prev;
    GxExtensionRegistry* owner;
};

// Opens the extension system (the entry pool). TRUE on success.
GxBool GxExtensionSystemOpen();
// Frees every entry and resets every registry to its base size. TRUE.
GxBool GxExtensionSystemClose();
// Registers an extension; its data offset, or -1 (0x80000017 while an engine is open).
int32_t GxExtensionRegistryAdd(GxExtensionRegistry* reg, int32_t size, int32_t pluginID, GxExtConstructor construct,
                               GxExtDestructor destruct, GxExtCopier copy);
// Offset of the extension with this id, -1 when absent.
int32_t GxExtensionRegistryOffsetOf(const GxExtensionRegistry* reg, int32_t pluginID);
// Runs every constructor in order; on a failure undoes the earlier ones and returns null.
GxExtensionRegistry* GxExtensionRegistryConstruct(GxExtensionRegistry* reg, void* object);
// Runs every destructor, last registered first. Returns reg.
GxExtensionRegistry* GxExtensionRegistryDestruct(GxExtensionRegistry* reg, void* object);
// Runs every copier in order. Returns reg.
GxExtensionRegistry* GxExtensionRegistryCopy(GxExtensionRegistry* reg, void* dst, const void* src);
// Sets the stream callbacks of a registered extension; its offset or -1.
int32_t GxExtensionRegistryAddStream(GxExtensionRegistry* reg, int32_t pluginID, GxExtReadFn read, GxExtWriteFn write,
                                     GxExtSizeFn getSize);
// Sets the after-read callback; offset or -1.
int32_t GxExtensionRegistrySetAfterRead(GxExtensionRegistry* reg, int32_t pluginID, GxExtAfterReadFn fn);
// Sets the rights handler; offset or -1.
int32_t GxExtensionRegistrySetRightsHandler(GxExtensionRegistry* reg, int32_t pluginID, GxExtRightsFn fn);
// Reads an extension container into the object. reg or null.
GxExtensionRegistry* GxExtensionRegistryReadChunks(GxExtensionRegistry* reg, GxStream* stream, void* object);
// Writes the object's extension container. reg or null.
GxExtensionRegistry* GxExtensionRegistryWriteChunks(GxExtensionRegistry* reg, GxStream* stream, const void* object);
// Payload length of the object's extension container.
int32_t GxExtensionRegistryChunksSize(const GxExtensionRegistry* reg, const void* object);
// Skips the extension container of the object (read into nothing). reg or null.
GxExtensionRegistry* GxExtensionRegistrySkipChunks(GxExtensionRegistry* reg, GxStream* stream, void* object);
// Calls the rights handler of an extension. reg or null.
GxExtensionRegistry* GxExtensionRegistryGrantRights(GxExtensionRegistry* reg, int32_t pluginID, void* object,
                                                    uint32_t value);
// The engine instance's registry (core modules and plug-ins' engine data).
GxExtensionRegistry* GxEngineRegistry();
