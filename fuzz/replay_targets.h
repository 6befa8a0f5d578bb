// The fuzz targets linked into the replay program, by name (the table is
// made by fuzz/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>

struct KsFuzzTarget {
    const char* name;
    int (*entry)(const uint8_t* data, size_t size);
};

extern const KsFuzzTarget kKsFuzzTargets[];
extern const size_t kKsFuzzTargetCount;
