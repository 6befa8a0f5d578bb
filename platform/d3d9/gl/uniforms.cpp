// The programs' uniforms (see renderer_impl.h): the fixed-function values
// worked out from the device's transforms, render and stage states, lights
// and material, and the shader constants, each sent only where it differs
// from what the program holds (one changed light sends that light only).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3d9/gl/renderer_impl.h"
#include "d3d9/gl/values.h"

namespace ksd3d {
namespace gl {

namespace {

// Gathers device state into float arrays and sends it to a GL program. FixedUniforms,
// LightUniforms and ShaderConstants work out the values, and SendUniform compares them with the
// copy held in the Program and passes the differing range to SendElements. Serial numbers kept in
// the Program let the callers skip even the gathering when nothing has moved. The glUniform calls
// write to the program in use, so `p` must be the current program before any of this runs.
enum class UniformKind : uint8_t { Float, Vec2, Vec3, Vec4, Mat3Transposed, Mat4 };

// The kind picks the GL call and `floats` sets how the value array is stepped, so the two must
// agree: a Vec3 entry with 4 floats would send every element after the first from the wrong place.
struct UniformInfo {
    const char* name;
    UniformKind kind;
    int floats;  // per element
};

// In UniformId's order.
const UniformInfo kUniformInfo[] = {
    {"uWorldView", UniformKind::Mat4, 16},
    {"uProjection", UniformKind::Mat4, 16},
    {"uNormalMatrix", UniformKind::Mat3Transposed, 9},
    {"uPixel", UniformKind::Vec4, 4},
    {"uTexMatrix", UniformKind::Mat4, 16},
    {"uAmbient", UniformKind::Vec4, 4},
    {"uFogParams", UniformKind::Vec4, 4},
    {"uFogColour", UniformKind::Vec4, 4},
    {"uPointParams", UniformKind::Vec4, 4},
    {"uPointScale", UniformKind::Vec3, 3},
    {"uTFactor", UniformKind::Vec4, 4},
    {"uStageConstant", UniformKind::Vec4, 4},
    {"uBumpMatrix", UniformKind::Vec4, 4},
    {"uBumpLuminance", UniformKind::Vec2, 2},
    {"uAlphaRef", UniformKind::Float, 1},
    {"uLightDiffuse", UniformKind::Vec4, 4},
    {"uLightSpecular", UniformKind::Vec4, 4},
    {"uLightAmbient", UniformKind::Vec4, 4},
    {"uLightPosition", UniformKind::Vec3, 3},
    {"uLightDirection", UniformKind::Vec3, 3},
    {"uLightAtten", UniformKind::Vec4, 4},
    {"uLightSpot", UniformKind::Vec3, 3},
    {"uMatDiffuse", UniformKind::Vec4, 4},
    {"uMatAmbient", UniformKind::Vec4, 4},
    {"uMatSpecular", UniformKind::Vec4, 4},
    {"uMatEmissive", UniformKind::Vec4, 4},
    {"uMatPower", UniformKind::Float, 1},
    {"uC", UniformKind::Vec4, 4},
    {"uPC", UniformKind::Vec4, 4},
};
// This checks the count only. Two entries in the wrong order still compile and send values to each
// other's uniforms.
static_assert(sizeof(kUniformInfo) / sizeof(kUniformInfo[0]) == size_t(UniformId::Count), "one entry per uniform");

// Matrices arrive row-major. Mat4 is sent untransposed, so its rows become GLSL columns and matrix
// times column vector equals D3D's row vector times matrix. The 3x3 kind is transposed on upload,
// so the shader sees the matrix as written; given an inverse, its product with a column normal
// amounts to the inverse transpose that normals need.
void SendElements(UniformKind kind, GLint location, GLsizei count, const float* v) {
    switch (kind) {
        case UniformKind::Float: glUniform1fv(location, count, v); break;
        case UniformKind::Vec2: glUniform2fv(location, count, v); break;
        case UniformKind::Vec3: glUniform3fv(location, count, v); break;
        case UniformKind::Vec4: glUniform4fv(location, count, v); break;
        case UniformKind::Mat3Transposed: glUniformMatrix3fv(location, count, GL_TRUE, v); break;
        case UniformKind::Mat4: glUniformMatrix4fv(location, count, GL_FALSE, v); break;
    }
}

// With row vectors the left matrix acts first, so Multiply(world, view) takes a point through
// world and then view.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

// The inverse of the upper 3x3 of m (row-major out); identity when singular.
void Inverse3(const D3DMATRIX& m, float out[9]) {
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    // Cofactors of the first row, which give the determinant and also become the first column of
    // the inverse.
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float det = a * A + b * B + c * C;
    // A world matrix that flattens an axis to zero has no inverse; the identity keeps infinities
    // and NaNs out of the uniform.
    if (det == 0.0f || !std::isfinite(det)) {
        const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(out, id, sizeof(id));
        return;
    }
    // The cofactors are stored transposed, so B, from row 0 column 1, goes to out[3]. For a
    // uniform scale of 2, det is 8 and A is 4, giving 0.5 on the diagonal.
    const float r = 1.0f / det;
    out[0] = A * r;
    out[1] = -(b * i - c * h) * r;
    out[2] = (b * f - c * e) * r;
    out[3] = B * r;
    out[4] = (a * i - c * g) * r;
    out[5] = -(a * f - c * d) * r;
    out[6] = C * r;
    out[7] = -(a * h - b * g) * r;
    out[8] = (a * e - b * d) * r;
}

}  // namespace

// `values` must hold `elements` times the uniform's float count. The location is looked up on
// first use, and a uniform the linked program lacks returns before anything is compared or stored.
void RendererImpl::SendUniform(Program& p, UniformId id, const float* values, int elements) {
    const UniformInfo& info = kUniformInfo[size_t(id)];
    UniformSlot& slot = p.uniforms[size_t(id)];
    if (slot.location == kUniformUnknown) slot.location = glGetUniformLocation(p.name, info.name);
    if (slot.location < 0) return;
    const size_t floats = size_t(elements) * size_t(info.floats);
    const size_t bytes = floats * sizeof(float);
    // The comparison is by bytes: an unchanged NaN counts as equal, and 0 against -0 only costs a
    // needless send.
    if (slot.held.size() == floats && std::memcmp(slot.held.data(), values, bytes) == 0) return;
    // The elements from the first to the last that differ.
    int first = 0, last = elements - 1;
    // A held copy of another size, as on the first send, leaves the whole range to go out.
    // Otherwise both ends close in on the changes: if only element 3 of 8 differs, first and last
    // both end at 3. Unchanged elements between two changed ones are sent too, which keeps it to
    // one GL call.
    if (slot.held.size() == floats) {
        const size_t each = size_t(info.floats) * sizeof(float);
        while (first < last && std::memcmp(&slot.held[size_t(first) * size_t(info.floats)],
                                           values + size_t(first) * size_t(info.floats), each) == 0)
            ++first;
        while (last > first && std::memcmp(&slot.held[size_t(last) * size_t(info.floats)],
                                           values + size_t(last) * size_t(info.floats), each) == 0)
            --last;
    }
    GLint location = slot.location;
    // GL starts writing at the location it is given, so a range that does not begin at element 0
    // needs the location of "name[first]"; the base location serves element 0.
    if (first > 0) {
        // An array element's own location (looked up once).
        if (slot.elements.size() < size_t(elements)) slot.elements.resize(size_t(elements), kUniformUnknown);
        GLint& element = slot.elements[size_t(first)];
        if (element == kUniformUnknown)
            element =
                glGetUniformLocation(p.name, (std::string(info.name) + "[" + std::to_string(first) + "]").c_str());
        location = element;
    }
    // An element can have no location when the linked program's array is shorter than the values;
    // nothing is sent then, but the held copy is still updated.
    if (location >= 0)
        SendElements(info.kind, location, GLsizei(last - first + 1), values + size_t(first) * size_t(info.floats));
    // The elements left out already matched, so the whole array can be recorded as held. This
    // stays true only while these uniforms are set through SendUniform alone.
    slot.held.assign(values, values + floats);
}

// Works out the first eight enabled lights (positions and directions in view space) and the material, and sends
// what changed.
void RendererImpl::LightUniforms(Program& p, const D3DMATRIX& view) {
    // Zeroed so that slots beyond the enabled lights send black lights. All eight go out each
    // time, which clears a light that was switched off and keeps the array size constant for
    // SendUniform's comparison.
    float diffuse[8][4] = {}, specular[8][4] = {}, ambient[8][4] = {}, position[8][3] = {}, direction[8][3] = {},
          atten[8][4] = {}, spot[8][3] = {};
    int n = 0;
    for (const auto& entry : device->lights) {
        // Enabled lights are packed without gaps, so if lights 0 and 5 are enabled they fill slots
        // 0 and 1. The limit also keeps n inside the arrays.
        if (!entry.second.enabled || n >= 8) continue;
        const D3DLIGHT9& l = entry.second.light;
        std::memcpy(diffuse[n], &l.Diffuse, 16);
        std::memcpy(specular[n], &l.Specular, 16);
        std::memcpy(ambient[n], &l.Ambient, 16);
        const float px = l.Position.x, py = l.Position.y, pz = l.Position.z;
        // A position takes the view's translation row; the direction below leaves it out, since
        // moving the camera must not turn a light.
        for (int c = 0; c < 3; ++c)
            position[n][c] = px * view.m[0][c] + py * view.m[1][c] + pz * view.m[2][c] + view.m[3][c];
        float d[3];
        for (int c = 0; c < 3; ++c)
            d[c] = l.Direction.x * view.m[0][c] + l.Direction.y * view.m[1][c] + l.Direction.z * view.m[2][c];
        float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A zero direction stays zero instead of being divided by its length.
        for (int c = 0; c < 3; ++c) direction[n][c] = len > 0 ? d[c] / len : 0.0f;
        atten[n][0] = l.Attenuation0;
        atten[n][1] = l.Attenuation1;
        atten[n][2] = l.Attenuation2;
        atten[n][3] = l.Range;
        // Theta and Phi are full cone angles, so half of each is measured from the axis: a Phi of
        // 90 degrees gives cos 45, about 0.707. The cosine can be compared with a dot product
        // directly.
        spot[n][0] = std::cos(l.Theta / 2);
        spot[n][1] = std::cos(l.Phi / 2);
        spot[n][2] = l.Falloff;
        ++n;
    }
    SendUniform(p, UniformId::LightDiffuse, &diffuse[0][0], 8);
    SendUniform(p, UniformId::LightSpecular, &specular[0][0], 8);
    SendUniform(p, UniformId::LightAmbient, &ambient[0][0], 8);
    SendUniform(p, UniformId::LightPosition, &position[0][0], 8);
    SendUniform(p, UniformId::LightDirection, &direction[0][0], 8);
    SendUniform(p, UniformId::LightAtten, &atten[0][0], 8);
    SendUniform(p, UniformId::LightSpot, &spot[0][0], 8);
    const D3DMATERIAL9& m = device->material;
    // The colour's four floats lie one after another, so the address of r serves as a vec4.
    SendUniform(p, UniformId::MatDiffuse, &m.Diffuse.r, 1);
    SendUniform(p, UniformId::MatAmbient, &m.Ambient.r, 1);
    SendUniform(p, UniformId::MatSpecular, &m.Specular.r, 1);
    SendUniform(p, UniformId::MatEmissive, &m.Emissive.r, 1);
    SendUniform(p, UniformId::MatPower, &m.Power, 1);
}

// Works out the fixed-function uniforms of `p` and sends what changed, skipping the work when neither the frame
// serial nor the lights moved since the program last saw them.
void RendererImpl::FixedUniforms(Program& p, const FixedKey& k) {
    const DWORD* rs = device->renderStates;
    const bool frameChanged = p.frame != device->frameSerial;
    // Lights are sent in view space, so a new frame serial makes them stale as well as a new light
    // serial. An unlit key never asks for them.
    const bool lightsChanged = k.lighting && (p.lights != device->lightSerial || p.lightFrame != device->frameSerial);
    // The serials are recorded before the early returns, so each change is worked through once per
    // program.
    p.frame = device->frameSerial;
    p.lights = device->lightSerial;
    p.lightFrame = device->frameSerial;
    if (!frameChanged && !lightsChanged) return;
    D3DMATRIX world = device->TransformOr(D3DTS_WORLD), view = device->TransformOr(D3DTS_VIEW);
    D3DMATRIX wv = Multiply(world, view);
    if (frameChanged) SendUniform(p, UniformId::WorldView, &wv.m[0][0], 1);
    if (lightsChanged) LightUniforms(p, view);
    // When only a light changed, the work ends here: the view matrix was needed for LightUniforms,
    // and everything below depends on the frame serial.
    if (!frameChanged) return;
    SendUniform(p, UniformId::Projection, &device->TransformOr(D3DTS_PROJECTION).m[0][0], 1);
    float normal[9];
    Inverse3(wv, normal);
    SendUniform(p, UniformId::NormalMatrix, normal, 1);
    const D3DVIEWPORT9& vp = device->viewport;
    Surface* rt = device->renderTargets[0];
    // The first pair is one over the viewport size, the second two over the target size, which is
    // one pixel in coordinates running from -1 to 1: a 1024-wide target gives 2/1024. An empty
    // viewport or a missing target counts as 1 to avoid dividing by zero.
    float pixel[4] = {1.0f / float(std::max<DWORD>(vp.Width, 1)), 1.0f / float(std::max<DWORD>(vp.Height, 1)),
                      2.0f / float(rt ? rt->width : 1), 2.0f / float(rt ? rt->height : 1)};
    SendUniform(p, UniformId::Pixel, pixel, 1);
    float texMatrices[8][16];
    // All eight matrices are sent whatever the key's stage count, 64 bytes being one 4x4 float
    // matrix.
    for (int i = 0; i < 8; ++i) std::memcpy(texMatrices[i], &device->TransformOr(D3DTS_TEXTURE0 + i).m[0][0], 64);
    SendUniform(p, UniformId::TexMatrix, &texMatrices[0][0], 8);
    float amb[4];
    ColourOf(rs[D3DRS_AMBIENT], amb);
    SendUniform(p, UniformId::Ambient, amb, 1);
    float fogStart = FloatOfState(rs[D3DRS_FOGSTART]), fogEnd = FloatOfState(rs[D3DRS_FOGEND]);
    if (fogEnd == fogStart) fogEnd = fogStart + 1e-6f;
    float fog[4] = {fogStart, fogEnd, FloatOfState(rs[D3DRS_FOGDENSITY]), 0.0f};
    SendUniform(p, UniformId::FogParams, fog, 1);
    float fogColour[4];
    ColourOf(rs[D3DRS_FOGCOLOR], fogColour);
    SendUniform(p, UniformId::FogColour, fogColour, 1);
    // The upper point size is held to the device's own limit, or to 64 when the caps report none.
    float maxSize = device->caps.MaxPointSize > 0 ? device->caps.MaxPointSize : 64.0f;
    float point[4] = {FloatOfState(rs[D3DRS_POINTSIZE]), FloatOfState(rs[D3DRS_POINTSIZE_MIN]),
                      std::min(FloatOfState(rs[D3DRS_POINTSIZE_MAX]), maxSize), float(vp.Height)};
    SendUniform(p, UniformId::PointParams, point, 1);
    float scale[3] = {FloatOfState(rs[D3DRS_POINTSCALE_A]), FloatOfState(rs[D3DRS_POINTSCALE_B]),
                      FloatOfState(rs[D3DRS_POINTSCALE_C])};
    SendUniform(p, UniformId::PointScale, scale, 1);
    float tf[4];
    ColourOf(rs[D3DRS_TEXTUREFACTOR], tf);
    SendUniform(p, UniformId::TFactor, tf, 1);
    float constants[8][4];
    for (int s = 0; s < 8; ++s) ColourOf(device->stageStates[s][D3DTSS_CONSTANT], constants[s]);
    SendUniform(p, UniformId::StageConstant, &constants[0][0], 8);
    // The bump arrays are gathered only when one of the key's stages uses a bump operation; then
    // all eight stages are sent so that the stage number indexes them directly.
    bool bumps = false;
    for (int st = 0; st < k.stageCount; ++st)
        bumps =
            bumps || k.stages[st].colourOp == D3DTOP_BUMPENVMAP || k.stages[st].colourOp == D3DTOP_BUMPENVMAPLUMINANCE;
    if (bumps) {
        float matrices[8][4], luminance[8][2];
        for (int st = 0; st < 8; ++st) {
            const DWORD* ts = device->stageStates[st];
            matrices[st][0] = FloatOfState(ts[D3DTSS_BUMPENVMAT00]);
            matrices[st][1] = FloatOfState(ts[D3DTSS_BUMPENVMAT01]);
            matrices[st][2] = FloatOfState(ts[D3DTSS_BUMPENVMAT10]);
            matrices[st][3] = FloatOfState(ts[D3DTSS_BUMPENVMAT11]);
            luminance[st][0] = FloatOfState(ts[D3DTSS_BUMPENVLSCALE]);
            luminance[st][1] = FloatOfState(ts[D3DTSS_BUMPENVLOFFSET]);
        }
        SendUniform(p, UniformId::BumpMatrix, &matrices[0][0], 8);
        SendUniform(p, UniformId::BumpLuminance, &luminance[0][0], 8);
    }
    // Only the low byte counts, and it stays on the 0 to 255 scale: a state of 0x180 sends 128.
    const float alphaRef = float(rs[D3DRS_ALPHAREF] & 255);
    SendUniform(p, UniformId::AlphaRef, &alphaRef, 1);
}

// One serial covers both constant sets and is recorded whichever flags are set, so a program must
// be passed the same flags on every call. Once the serial has moved, SendUniform still narrows the
// send to the registers that differ.
void RendererImpl::ShaderConstants(Program& p, bool vertexShader, bool pixelShader) {
    const Device& d = *device;
    if (p.constants == d.constantSerial) return;
    p.constants = d.constantSerial;
    // Four floats make one register, and at most 256 registers are sent even if the device holds
    // more.
    if (vertexShader)
        SendUniform(p, UniformId::VertexConstants, d.vsConstants.data(),
                    int(std::min<size_t>(256, d.vsConstants.size() / 4)));
    // Eight registers are always read, so psConstants must hold at least 32 floats.
    if (pixelShader) SendUniform(p, UniformId::PixelConstants, d.psConstants.data(), 8);
}

}  // namespace gl
}  // namespace ksd3d
