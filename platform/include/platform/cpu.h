// Processor services: the x87 control word, the SSE control/status register
// and CPUID.
//
// Only the platform layer touches the processor's control words. The
// graphics library saves, narrows and restores the x87 precision around
// device work and reads the feature flags to pick its transform routines;
// both go through these calls. CPUID can be overridden so tests can present
// any processor (no SSE, SSE2, 3DNow! ...).
#pragma once
#include <cstdint>

// Current x87 control word (fnstcw).
uint16_t PlatformX87GetControlWord();
// Loads a new x87 control word (fldcw).
void PlatformX87SetControlWord(uint16_t word);
// Current SSE control/status register (MXCSR).
uint32_t PlatformGetMxcsr();
// Loads a new MXCSR value.
void PlatformSetMxcsr(uint32_t value);

// Fills regs with EAX, EBX, ECX, EDX of CPUID leaf `leaf` (sub-leaf 0).
// Answers false when the processor does not know the leaf.
bool PlatformCpuid(uint32_t leaf, uint32_t regs[4]);

// Replaces the processor's answers (null restores the real instruction).
typedef bool (*PlatformCpuidFn)(uint32_t leaf, uint32_t regs[4]);
void PlatformSetCpuidOverride(PlatformCpuidFn fn);
