// Helpers the particle tests share: the emitter's random generator worked by
// hand, and emitters written to and read back from memory streams.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "../core/gx_core_support.h"
#include "graphics/gpprtstd.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"

namespace prt_test {

using Bytes = std::vector<uint8_t>;

// The emitter generator as its definition gives it.
struct Lcg {
    uint32_t seed;
    float next() {
        seed = seed * 196314165u + 907633515u;
        return static_cast<float>(seed / 4294967296.0);
    }
    float sgn() { return 2.0f * next() - 1.0f; }
    double uniform() {
        next();
        return static_cast<int32_t>(seed) / 4294967296.0 + 0.5;
    }
};

using gx_test::Written;

// Reads the particle data in `bytes` into `atomic`.
inline bool ReadInto(Bytes bytes, GpAtomic* atomic) {
    GxMemoryBuffer mb = {bytes.data(), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    bool ok = GpPrtStdAtomicStreamRead(s, static_cast<int32_t>(bytes.size()), atomic, 0, 0) != nullptr;
    GxStreamClose(s, nullptr);
    return ok;
}

// The particle data of `atomic` as it writes it.
inline Bytes WriteAtomic(GpAtomic* atomic) {
    return Written([&](GxStream* s) { return GpPrtStdAtomicStreamWrite(s, 0, atomic, 0, 0) != nullptr; });
}

}  // namespace prt_test
