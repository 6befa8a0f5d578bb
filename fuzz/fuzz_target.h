// The one entry every fuzz target defines: libFuzzer (or the replay driver)
// calls it with each input; it returns 0.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
