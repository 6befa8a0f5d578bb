// Fuzz target: the vertex-shader assembler. The input is the shader text; a
// shader that assembles must be whole tokens ending with the end token, and
// a refusal must come with its message. An input counts as read once the
// assembler took its version line.
#include "fuzz_target.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/d3dx9.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (64u << 10)) return 0;
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    // The empty input comes as a null pointer; the text itself is never null.
    const char* text = size ? reinterpret_cast<const char*>(data) : "";
    HRESULT hr = D3DXAssembleShader(text, static_cast<UINT>(size), nullptr, nullptr, 0, &shader, &errors);
    const char* why = errors && errors->GetBufferSize() ? static_cast<const char*>(errors->GetBufferPointer()) : "";
    if (SUCCEEDED(hr) || (!std::strstr(why, "unknown version") && !std::strstr(why, "no version line")))
        KsFuzzReached();
    if (SUCCEEDED(hr)) {
        DWORD bytes = shader ? shader->GetBufferSize() : 0;
        DWORD last = 0;
        if (bytes >= 8 && bytes % 4 == 0)
            std::memcpy(&last, static_cast<const uint8_t*>(shader->GetBufferPointer()) + bytes - 4, 4);
        if (last != 0x0000FFFFu) {
            std::fprintf(stderr, "assembled %u bytes without the end token\n", static_cast<unsigned>(bytes));
            std::abort();
        }
    } else if (!errors || errors->GetBufferSize() == 0) {
        std::fprintf(stderr, "a refused shader came without a message\n");
        std::abort();
    }
    if (shader) shader->Release();
    if (errors) errors->Release();
    return 0;
}
