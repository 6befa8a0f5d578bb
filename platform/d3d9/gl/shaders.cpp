// Shader translation: token streams to GLSL.
#include "d3d9/gl/shaders.h"

namespace ksd3d {
namespace gl {

bool TranslateVertexShader(const std::vector<DWORD>&, TranslatedShader*, std::string* error) {
    if (error) *error = "vertex shaders are not translated yet";
    return false;
}

bool TranslatePixelShader(const std::vector<DWORD>&, TranslatedShader*, std::string* error) {
    if (error) *error = "pixel shaders are not translated yet";
    return false;
}

std::string PixelShaderGlsl(const TranslatedShader& ps, const FixedKey&) { return ps.glsl; }

}  // namespace gl
}  // namespace ksd3d
