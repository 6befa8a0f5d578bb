// User data: named arrays of integers, floats or strings that model and world
// files attach to geometries, world sectors, frames, cameras, lights,
// materials and textures. The library only keeps, copies, reads and writes
// them; the game reads them back through the accessors below (for instance a
// geometry's string array naming what a trigger is).
//
// Every object of the seven kinds carries a table of arrays. An array has an
// optional name, a format and its elements; an array of format 0 holds
// nothing and is never written. The stream form is a sub-chunk of plug-in id
// 0x11F in each object's extension container:
//   int32 n                    arrays written (those whose format is not 0)
//   per array:
//     int32 L, L bytes         name length including its zero (0: no name)
//     int32 format, int32 c    format and element count
//     4c bytes                 integers or floats (little-endian), or
//     per string: int32 L, L bytes (0: no string)
// A sub-chunk that is short, or names another format, or counts more than it
// holds, fails the owner's read: nothing of it is kept.
#pragma once
#include "graphics/gxtypes.h"

struct GpGeom;

enum { gpUSERDATAPLUGINID = 0x11F };

enum GpUserDataFormat : int32_t {
    gpNAUSERDATA = 0,      // holds nothing
    gpINTUSERDATA = 1,     // int32 elements
    gpREALUSERDATA = 2,    // float elements
    gpSTRINGUSERDATA = 3,  // zero-terminated strings (each may be none)
};

struct GpUserDataBlock {
    char* name;      // owned, or null
    int32_t format;  // GpUserDataFormat
    int32_t count;   // elements
    void* data;      // owned: count int32s or floats, or count owned char* (each may be null); null when empty
};

// Registers the extension on the seven object kinds with its stream
// callbacks (engine data first). TRUE, or FALSE as soon as one fails.
GxBool GpUserDataPluginAttach();

// The geometry's arrays whose data is present.
int32_t GpUserDataGeometryArrayCount(const GpGeom* geometry);
// The geometry's array at `index` (counting every array, with or without
// data), or null when there is none.
GpUserDataBlock* GpUserDataGeometryArrayAt(const GpGeom* geometry, int32_t index);
// The same for any object of the seven kinds, given the extension's table:
// the arrays an object holds.
struct GpUserDataTable {
    int32_t count;
    GpUserDataBlock* arrays;  // count entries, owned
};
// The table of an object; `kind` is the registry the object belongs to.
enum GpUserDataKind : int32_t {
    gpUSERDATAGEOMETRY,
    gpUSERDATASECTOR,
    gpUSERDATAFRAME,
    gpUSERDATACAMERA,
    gpUSERDATALIGHT,
    gpUSERDATAMATERIAL,
    gpUSERDATATEXTURE,
};
GpUserDataTable* GpUserDataTableOf(GpUserDataKind kind, void* object);

// Appends to the table one new array of `count` elements of the
// format, all zero (strings none), with a copy of `name` (or none). Returns
// the new array's index, or -1 when memory fails.
int32_t GpUserDataTableAddArray(GpUserDataTable* table, const char* name, GpUserDataFormat format, int32_t count);
// Sets string element `index` of a string array to a copy of `text` (or
// none). FALSE when the array is not of strings, the index is out of range or
// memory fails.
GxBool GpUserDataArraySetString(GpUserDataBlock* array, int32_t index, const char* text);

GpUserDataFormat GpUserDataArrayQueryFormat(const GpUserDataBlock* array);
int32_t GpUserDataArrayQueryCount(const GpUserDataBlock* array);
// Elements by index; 0 (or null) for an index out of range or an array of
// another format.
float GpUserDataArrayFloatAt(const GpUserDataBlock* array, int32_t index);
int32_t GpUserDataArrayIntAt(const GpUserDataBlock* array, int32_t index);
const char* GpUserDataArrayStringAt(const GpUserDataBlock* array, int32_t index);
