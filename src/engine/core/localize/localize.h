// CLocalize: conversion between the program's 8-bit texts and wide (UTF-16)
// texts.
//
// Both directions go through the platform's code-page calls with the
// system's ANSI code page and no flags, always converting the whole text
// with its terminator. The plain forms write into a caller buffer that must
// have room for the text's length + 1 units; the Alloc forms allocate that
// buffer (malloc) and hand it to the caller, who owns it also when the
// conversion fails. Every call answers 0 on success and 1 on failure.
#pragma once
#include <cstdint>

#include "core/isubsystem.h"
#include "platform/wintypes.h"

class CLocalize : public ISubsystem {
public:
    int32_t Create(void*) override { return 0; }
    int32_t Init() override { return 0; }
    int32_t Destroy() override { return 0; }
    int32_t Frame() override { return 0; }

    // Converts wide into a new buffer stored in *out, which must be null on
    // entry (else 1 and nothing is allocated).
    virtual int32_t ToAnsiAlloc(const WCHAR* wide, char** out);
    // Converts wide into out, which holds at least wide length + 1 bytes.
    virtual int32_t ToAnsi(const WCHAR* wide, char* out);
    // Converts text into a new buffer stored in *out, which must be null on
    // entry (else 1 and nothing is allocated).
    virtual int32_t ToWideAlloc(const char* text, WCHAR** out);
    // Converts text into out, which holds at least strlen + 1 wide units.
    virtual int32_t ToWide(const char* text, WCHAR* out);
};

extern CLocalize* g_pLocalize;
