// Fuzz target: the file-system manager's line reader. The first byte picks
// the buffer size; the rest is the file, read line by line to its end. Each
// call must make progress, take no more than fits the buffer, end its line
// with a zero and leave the file at its end when the lines run out. Any
// bytes are lines: an input counts as read once a line was read.
#include "fuzz_target.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gx_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup();
    if (!ready || size < 1 || size > (1u << 20)) return 0;
    const int32_t bufferSize = 2 + data[0];
    gx_fuzz::SetFile(data + 1, size - 1);
    GtFile* f = GtFileOpen("fuzz:lines.txt", "rb");
    if (!f) return 0;
    std::vector<char> buffer(static_cast<size_t>(bufferSize) + 16, '\x55');
    // Lines may hold zero bytes, so progress is measured by the file position.
    int64_t before = f->position;
    while (GtFileGetLine(buffer.data(), bufferSize, f)) {
        KsFuzzReached();
        const int64_t took = f->position - before;
        before = f->position;
        if (took <= 0 || took > bufferSize - 1) {
            std::fprintf(stderr, "a line took %lld bytes of the file with a buffer of %d\n",
                         static_cast<long long>(took), bufferSize);
            std::abort();
        }
        if (std::memchr(buffer.data(), 0, static_cast<size_t>(took) + 1) == nullptr) {
            std::fprintf(stderr, "a line was handed back without its terminator\n");
            std::abort();
        }
        if (buffer[static_cast<size_t>(bufferSize)] != '\x55') {
            std::fprintf(stderr, "the line reader wrote past its buffer\n");
            std::abort();
        }
    }
    if (f->position != f->size) {
        std::fprintf(stderr, "the line reader stopped at %lld of %lld bytes\n", static_cast<long long>(f->position),
                     static_cast<long long>(f->size));
        std::abort();
    }
    GtFileClose(f);
    return 0;
}
