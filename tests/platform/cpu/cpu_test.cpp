// Processor services: control words, MXCSR and CPUID with its override.
#include <gtest/gtest.h>

#include "platform/cpu.h"

// Clearing bits 8-9 and setting bits 0-5 turns a saved 0x037F into 0x007F. The word belongs to the
// running thread, so the saved value has to go back before other floating-point code runs on it.
TEST(Cpu, X87ControlWordRoundTrips) {
    const uint16_t saved = PlatformX87GetControlWord();
    // 24-bit precision (bits 8-9 = 00), all six exceptions masked.
    const uint16_t single = static_cast<uint16_t>((saved & ~0x0300u) | 0x003Fu);
    PlatformX87SetControlWord(single);
    // EXPECT rather than ASSERT, so that a mismatch still reaches the restore below.
    EXPECT_EQ(PlatformX87GetControlWord(), single);
    PlatformX87SetControlWord(saved);
    EXPECT_EQ(PlatformX87GetControlWord(), saved);
}

TEST(Cpu, MxcsrRoundTrips) {
    const uint32_t saved = PlatformGetMxcsr();
    PlatformSetMxcsr(saved | 0x8000u);  // flush to zero
    EXPECT_EQ(PlatformGetMxcsr() & 0x8000u, 0x8000u);
    PlatformSetMxcsr(saved);
    EXPECT_EQ(PlatformGetMxcsr(), saved);
}

TEST(Cpu, RealProcessorReportsSseAndOverrideReplacesIt) {
    uint32_t regs[4];
    ASSERT_TRUE(PlatformCpuid(1, regs));
    EXPECT_NE(regs[3] & (1u << 25), 0u) << "every x86-64 processor has SSE";

    // The override answers whatever leaf is asked for. Four zeros with a true result cannot be
    // mistaken for the processor's answer, whose SSE bit was just seen set.
    PlatformSetCpuidOverride([](uint32_t, uint32_t r[4]) {
        r[0] = r[1] = r[2] = r[3] = 0;
        return true;
    });
    ASSERT_TRUE(PlatformCpuid(1, regs));
    EXPECT_EQ(regs[3], 0u);
    PlatformSetCpuidOverride(nullptr);
    ASSERT_TRUE(PlatformCpuid(1, regs));
    EXPECT_NE(regs[3] & (1u << 25), 0u);
}

TEST(Cpu, UnknownLeafIsRefused) {
    // Filled with ones, so the zero checked below must have been written by the refused call.
    uint32_t regs[4] = {1, 1, 1, 1};
    EXPECT_FALSE(PlatformCpuid(0x7fffffffu, regs));
    EXPECT_EQ(regs[0], 0u);
}
