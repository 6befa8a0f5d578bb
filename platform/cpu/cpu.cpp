// Processor services: CPUID (with an override for tests), the x87 control word and MXCSR.
#include "platform/cpu.h"

#include <cpuid.h>
#include <xmmintrin.h>

namespace {
// While this is set, PlatformCpuid passes each query straight to it, without the range check
// below; null brings back the processor's own answers.
PlatformCpuidFn g_cpuidOverride = nullptr;
}

uint16_t PlatformX87GetControlWord() {
    uint16_t word = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

void PlatformX87SetControlWord(uint16_t word) { __asm__ __volatile__("fldcw %0" : : "m"(word)); }

uint32_t PlatformGetMxcsr() { return _mm_getcsr(); }

void PlatformSetMxcsr(uint32_t value) { _mm_setcsr(value); }

bool PlatformCpuid(uint32_t leaf, uint32_t regs[4]) {
    if (g_cpuidOverride) return g_cpuidOverride(leaf, regs);
    unsigned int a = 0, b = 0, c = 0, d = 0;
    // The mask keeps bit 31 alone, so the limit is that of the leaf's own range: leaf 0x80000001
    // is held against the highest extended leaf, leaf 7 against the highest basic one.
    unsigned int maxLeaf = __get_cpuid_max(leaf & 0x80000000u, nullptr);
    if (maxLeaf == 0 || leaf > maxLeaf) {
        regs[0] = regs[1] = regs[2] = regs[3] = 0;
        return false;
    }
    __cpuid_count(leaf, 0, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
    return true;
}

void PlatformSetCpuidOverride(PlatformCpuidFn fn) { g_cpuidOverride = fn; }
