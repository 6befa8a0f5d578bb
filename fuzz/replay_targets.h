// The fuzz targets linked into the replay program, by name (the table is
// made by fuzz/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>

struct KsFuzzTarget {
    const char* name;
    int (*entry)(const uint8_t* data, size_t size);
    // True for a target whose reader takes every byte string (text to
    // convert, lines, tokens, a world described byte by byte): random bytes
    // may reach it. For every other target, the replay feeds random bytes
    // too, and fails one that reaches its reader.
    bool readsAnyBytes;
};

extern const KsFuzzTarget kKsFuzzTargets[];
extern const size_t kKsFuzzTargetCount;
