// Shader token streams (vs_1_1, vs_2_0, vs_2_x and ps_1_1, as the device's
// assembler writes them) translated to GLSL once, at creation.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "d3d9/gl/ffp.h"
#include "platform/d3d9_types.h"

namespace ksd3d {
namespace gl {

struct TranslatedShader {
    bool ok = false;
    bool pixel = false;
    unsigned serial = 0;  // tells programs apart
    // Vertex: the whole GLSL vertex shader (constants in uC[], inputs at the
    // location of their v register). Pixel: the body that leaves the colour
    // in `cur` (constants in uPC[]).
    std::string glsl;
    uint8_t inputUsage[16] = {}, inputIndex[16] = {};
    uint16_t inputMask = 0;    // v registers declared
    uint32_t samplerMask = 0;  // pixel: stages sampled
    // The attribute location of a declaration element (-1: the shader reads
    // no such input).
    int LocationOf(uint8_t usage, uint8_t index) const {
        for (int r = 0; r < 16; ++r)
            if ((inputMask & (1u << r)) && inputUsage[r] == usage && inputIndex[r] == index) return r;
        return -1;
    }
};

bool TranslateVertexShader(const std::vector<DWORD>& tokens, TranslatedShader* out, std::string* error);
bool TranslatePixelShader(const std::vector<DWORD>& tokens, TranslatedShader* out, std::string* error);
// The complete fragment shader of a translated pixel shader: its body, then
// fog and the alpha test of `key`.
std::string PixelShaderGlsl(const TranslatedShader& ps, const FixedKey& key);

}  // namespace gl
}  // namespace ksd3d
