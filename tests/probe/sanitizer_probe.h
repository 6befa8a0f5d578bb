// What the tests ask of the sanitizers, answered by code compiled with the
// build's own library flags (instrumented in a sanitizer build), not with the
// tests' code: the sanitizer pass links test code compiled once in the plain
// pass (cmake/KsTests.cmake), so a test cannot ask its own compile whether it
// runs sanitized, and a fault it makes in its own code is not checked there.
#pragma once

namespace ks_probe {

// True when this build runs under AddressSanitizer and LeakSanitizer (the
// sanitizer pass: the libraries, the game and this probe are instrumented).
bool Sanitized();

// Allocates three blocks of 4321 bytes, a size nothing else allocates, and
// drops them: a leak of 12963 bytes in 3 objects. Only under the sanitizers.
void PlantLeak();

// Runs the leak check now (it stops the process when it finds a leak). Only
// under the sanitizers.
void CheckLeaksNow();

// Writes one byte past a 48-byte heap block, from instrumented code: a
// sanitized process stops with a heap-buffer-overflow report. Only under the
// sanitizers (elsewhere the write is undefined behaviour).
void PlantOverflow();

}  // namespace ks_probe
