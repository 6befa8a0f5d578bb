// Grow arrays: arrays of fixed-size entries that grow by a quarter when full.
#pragma once
#include "graphics/gxtypes.h"

struct GxGrowArray {
    uint8_t* entries;
    int32_t count;
    int32_t capacity;
    size_t entrySize;
};

// A new array with room for 20 entries, or null.
GxGrowArray* GxGrowArrayNew(size_t entrySize, uint32_t hint);
// Count 0. Returns the array.
GxGrowArray* GxGrowArrayClear(GxGrowArray* a);
// Address of a new last entry, or null (the array unchanged).
void* GxGrowArrayAppend(GxGrowArray* a, uint32_t hint);
// Address of the first of n new entries, or null.
void* GxGrowArrayAppendN(GxGrowArray* a, int32_t n, uint32_t hint);
// Drops the last n entries. Returns the array.
GxGrowArray* GxGrowArrayDropLast(GxGrowArray* a, int32_t n);
// The entries, or null when the count is 0.
void* GxGrowArrayData(const GxGrowArray* a);
// Address of entry i.
void* GxGrowArrayEntry(const GxGrowArray* a, int32_t i);
// Address just past the last entry.
void* GxGrowArrayEnd(const GxGrowArray* a);
// Frees the entries and the record. TRUE.
GxBool GxGrowArrayDispose(GxGrowArray* a);
// Frees the record and hands over the entries (null, and freed, when empty).
void* GxGrowArrayRelease(GxGrowArray* a);
