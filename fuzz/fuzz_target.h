// The one entry every fuzz target defines: libFuzzer (or the replay driver)
// calls it with each input; it returns 0.
//
// What a target tells the program that runs it, so that a target which
// reads nothing cannot pass for one that reads everything:
//   KsFuzzSetupFailed(step): the target's one-time setup failed at `step`
//     (a started engine, a device, a data root ...), so no input can reach
//     its reader. A fuzzing run ends at once with exit code 1 and keeps no
//     input (none is to blame); the replay fails the target.
//   KsFuzzReached(): the reader has taken this input in: it accepted the
//     input's header (a chunk found, a magic number, a first keyword), or
//     read a record of it, not merely been handed the bytes. A target marks
//     it where it can see that, after or around the reader's call. The
//     replay fails a seed that does not get there, and random bytes that do
//     (unless the target's reader takes every byte string, fuzz/CMakeLists.txt);
//     a fuzzing run in which no input got there fails at its end.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

void KsFuzzSetupFailed(const char* step);
void KsFuzzReached();
