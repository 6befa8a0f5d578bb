# The sanitizers' run-time options, for every run of the sanitized tests or
# game: the test command's sanitizer pass (scripts/test.sh), the soak run
# (scripts/soak.sh) and the damaged-input sweep (tools/damage-sweep.sh)
# source this file, so that all of them check the same way. Use the same
# settings when running a sanitized test program or game by hand:
#   source scripts/sanitizer-env.sh
#
# intercept_tls_get_addr=0: this compiler's sanitizer runtime records the
# thread-local blocks of libraries loaded at run time (the GL driver among
# them) by guessing each block's bounds, and takes an allocator header for
# them whenever a block starts 16 bytes into a page. The leak check at exit
# then scans that bogus range and its tracer dies ("Tracer caught signal
# 11"), depending on the heap's layout, more often with more threads. Not
# recorded, those blocks are still scanned: they are heap blocks the
# threads' descriptors reach, and what the loader allocates is never
# reported as a leak.
# allocator_release_to_os_interval_ms=-1: the allocator keeps the pages of
# blocks it recycles instead of handing them back to the system every 5 s
# (each page given back is faulted in again when reused, and giving back
# flushes every core's address cache). What it checks is unchanged: the
# quarantine, red zones and leak check do not depend on it. Sanitized
# engine groups 12 and 15 side by side, 2 runs each: page faults -4 to -5 %,
# CPU -2 to -9 % (user+system).
# quarantine_size_mb=64 (the default is 256): a freed block waits in the
# quarantine, never handed out again, until 64 MB of later frees push it
# out, and its memory stays poisoned after that until the allocator hands
# it out again; a use after free is reported the same way as before, over
# a quarter of the window. In a game run the GL driver allocates and frees
# about 8 MB a frame of its own (its binning memory, in blocks of 64 to
# 128 KB), so the default window held about the last 30 frames' frees and
# this one holds about the last 8; with the default, every one of those
# blocks came from fresh pages until 256 MB had been freed, and a fresh
# page costs a fault. A sanitized mission test (three game runs of 100
# frames): page faults 442,000 -> 265,000; the whole sanitized CTest on
# two cores, twice each: CPU (user+system) 368 and 370 s -> 303 and 312 s.
ks_sanitizer_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0:allocator_release_to_os_interval_ms=-1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$ks_sanitizer_root/scripts/lsan.supp:print_suppressions=0
unset ks_sanitizer_root
