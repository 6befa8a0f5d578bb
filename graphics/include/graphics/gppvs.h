// Visibility sets: for each world sector of a static world, a bit set of the
// sectors that can be seen from it, read with the world and used to filter
// its rendering. Once a world is hooked, a sector is drawn only when the
// sector holding the camera (located each frame) has that sector's bit set.
// The sets come with the world file; this library does not compute them.
//
// Stream form (extension sub-chunks of plug-in id 0x12A, little-endian):
//   world  (only when it has data):       int32 has-data, int32 hooked
//   sector (only when its index is set):  int32 index, int32 L, int32 word,
//                                         L bytes of bit set (bit i: byte i/8,
//                                         value 1 << (i % 8))
// A sector sub-chunk whose length disagrees with L, or whose index is below
// -1, fails the world's read.
#pragma once
#include "graphics/gpworld.h"

enum { gpPVSPLUGINID = 0x12A };

struct GpPVSSectorInfo {
    int32_t index;            // the sector's bit in every set; -1: no visibility data
    int32_t length;           // bytes of `bits`
    int32_t word;             // kept with the data, no role here
    uint8_t* bits;            // owned, or null
    GxBoundBox box;           // the region the split tree gives the sector
    GxBoundBox own;           // the sector's own box, as the sector holds it
    float diagonal;           // length of box's diagonal
    GxV3d centre;             // centre of box
    int32_t gridExponent[3];  // per axis: -floor(log2(largest extent / this extent))
};

// The design also keeps a build-data flag (after has-data) and a list of
// build-data records (before the saved renderer) that the plug-in only frees
// when the world goes. Nothing makes those records: the sets come with the
// world file and this library builds none, so the record leaves both out and
// a world's destruction has no list to free.
struct GpPVSWorldInfo {
    int32_t hasData;
    int32_t sectorCount;
    int32_t polygonsConsidered;  // grows by each sector the filter looks at
    int32_t polygonsRendered;    // grows by each sector the filter lets through
    int32_t hooked;
    GpWorldLeafRenderFn savedRender;  // the world's sector renderer before the hook
};

// Registers the world and world-sector extensions with their streams. 1 on
// success, 0 when a registration fails.
GxBool GpPVSPluginAttach();

// Makes the world current; its has-data flag.
GxBool GpPVSWorldHasData(GpWorld* world);
// Installs the filter as the world's sector renderer when the world has data
// and is not hooked yet (the earlier renderer is kept and called for the
// sectors that pass). Returns the world in every case.
GpWorld* GpPVSHook(GpWorld* world);
// Makes the world current and finds the sector whose region holds the point
// (bounds inclusive; the first in visiting order on a shared face). That
// sector's set filters the following renders. Null when the point lies in no
// sector: the filter then lets every sector through.
GpWorldLeaf* GpPVSLocateViewSector(GpWorld* world, const GxV3d* point);

// The plug-in's records of a world or sector (null before the plug-in is
// attached or for a null object).
GpPVSWorldInfo* GpPVSWorldInfoOf(GpWorld* world);
GpPVSSectorInfo* GpPVSSectorInfoOf(GpWorldLeaf* sector);
// The sector the last locate found, or null.
GpWorldLeaf* GpPVSViewSector();
// The length of the current visibility world's box diagonal, kept with it
// when a world becomes current (prepared when made or read, asked for its
// data, or located in); 0 while no world is current.
float GpPVSCurrentWorldDiagonal();

// For the tools that make worlds: gives a sector its index and a copy of its
// set (length bytes), and marks the world as having data. FALSE on a bad
// argument or when memory fails.
GxBool GpPVSSetSectorData(GpWorldLeaf* sector, int32_t index, const uint8_t* bits, int32_t length);
GxBool GpPVSSetWorldHasData(GpWorld* world, GxBool hasData);
