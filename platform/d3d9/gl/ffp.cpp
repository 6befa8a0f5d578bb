// GLSL text of the fixed-function pipeline, from a FixedKey.
//
// Conventions shared with the renderer: matrices arrive as Direct3D stores
// them (row vectors), which a GLSL mat4 reads as the transpose, so `M * v`
// computes Direct3D's `v * M`. Clip space is turned into OpenGL's at the
// end of the vertex shader: the half-pixel shift of Direct3D's pixel
// centres, y flipped (every target is stored top row first), z from 0..w to
// -w..w.
#include "d3d9/gl/ffp.h"

#include <cstdio>

#include "platform/d3d9_types.h"

namespace ksd3d {
namespace gl {

namespace {

std::string Num(int i) { return std::to_string(i); }

// The text is the same for every key, and texture set n sits at attribute location 7 + n. A
// uniform that the generated main does not use may be dropped by the GLSL compiler, so its
// location can come back as -1.
const char* kVertexHeader = R"(#version 330 core
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aColour0;
layout(location = 3) in vec4 aColour1;
layout(location = 4) in float aPointSize;
layout(location = 7) in vec4 aTex0;
layout(location = 8) in vec4 aTex1;
layout(location = 9) in vec4 aTex2;
layout(location = 10) in vec4 aTex3;
layout(location = 11) in vec4 aTex4;
layout(location = 12) in vec4 aTex5;
layout(location = 13) in vec4 aTex6;
layout(location = 14) in vec4 aTex7;
uniform mat4 uWorldView;
uniform mat4 uProjection;
uniform mat3 uNormalMatrix;
uniform vec4 uPixel;        // xy: half-pixel shift (1/width, 1/height); zw: 2/target width, 2/target height
uniform mat4 uTexMatrix[8];
uniform vec4 uLightDiffuse[8];
uniform vec4 uLightSpecular[8];
uniform vec4 uLightAmbient[8];
uniform vec3 uLightPosition[8];   // camera space
uniform vec3 uLightDirection[8];  // camera space, normalised
uniform vec4 uLightAtten[8];      // att0, att1, att2, range
uniform vec3 uLightSpot[8];       // cos(theta/2), cos(phi/2), falloff
uniform vec4 uMatDiffuse;
uniform vec4 uMatAmbient;
uniform vec4 uMatSpecular;
uniform vec4 uMatEmissive;
uniform float uMatPower;
uniform vec4 uAmbient;
uniform vec4 uFogParams;          // start, end, density
uniform vec4 uPointParams;        // size, min, max, viewport height
uniform vec3 uPointScale;         // A, B, C
)";

// Varyings() cuts this text into lines, so each declaration must end in a newline, the last one
// too. Without it the search would return npos, `end + 1` would wrap to 0 and the loop would start
// over without end.
const char* kVaryings = R"(vec4 vColour0;
FLAT vec4 vColour1;
vec4 vTex0;
vec4 vTex1;
vec4 vTex2;
vec4 vTex3;
vec4 vTex4;
vec4 vTex5;
vec4 vTex6;
vec4 vTex7;
float vFog;
)";

// The varyings block with a storage qualifier (in/out), colours flat when
// flat shading is asked for.
std::string Varyings(const char* io, bool flat) {
    // With "out" and flat set, "vec4 vColour0;" becomes "flat out vec4 vColour0;". Both shaders of
    // a program must be built with the same flat value, because GLSL 330 wants the interpolation
    // qualifiers of an output and its input to match.
    std::string out;
    std::string text = kVaryings;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        bool colour = line.find("vColour") != std::string::npos;
        // FLAT is only a marker and must not reach the GLSL. Whether a line is flat is decided by
        // its name and the `flat` argument.
        if (line.compare(0, 5, "FLAT ") == 0) line = line.substr(5);
        out += (colour && flat ? "flat " : "");
        out += io;
        out += " " + line + "\n";
    }
    return out;
}

// `s` says which material colour is wanted (0 diffuse, 1 ambient, 2 specular, anything else
// emissive) and `which` where it comes from: 1 and 2 take a vertex colour, any other value the
// material's uniform.
std::string Source(int s, int which) {
    switch (which) {
        case 1: return "aColour0";
        case 2: return "aColour1";
        default: break;
    }
    switch (s) {
        case 0: return "uMatDiffuse";
        case 1: return "uMatAmbient";
        case 2: return "uMatSpecular";
        default: return "uMatEmissive";
    }
}

// The factor is the share of the fragment's own colour that is kept: 1 is no fog, 0 is fog alone.
// Linear fog from 10 to 50 at distance 20 gives (50 - 20) / (50 - 10) = 0.75. The result can leave
// 0..1, so callers clamp it. `d` is pasted in as text, hence the parentheses around it.
std::string FogFactor(int mode, const std::string& d) {
    switch (mode) {
        case D3DFOG_EXP: return "exp(-(" + d + ") * uFogParams.z)";
        case D3DFOG_EXP2: return "exp(-((" + d + ") * uFogParams.z) * ((" + d + ") * uFogParams.z))";
        default: return "(uFogParams.y - (" + d + ")) / (uFogParams.y - uFogParams.x)";  // end != start
    }
}

}  // namespace

// GLSL 330 vertex shader doing the fixed-function transform, lighting, texture-coordinate generation and fog that
// `k` selects.
std::string FixedVertexGlsl(const FixedKey& k) {
    // Both branches below must declare P and N, and lighting must be done before the colours are
    // written, because the fog, texture-coordinate and point-size text that follows reads these
    // names whichever branch was taken.
    std::string s = kVertexHeader;
    s += Varyings("out", k.flat != 0);
    s += "void main() {\n";
    // A vertex without colours counts as opaque white with no specular, so modulating by the one
    // or adding the other changes nothing.
    s += "    vec4 diffuse = " + std::string(k.hasColour0 ? "aColour0" : "vec4(1.0)") + ";\n";
    s += "    vec4 specular = " + std::string(k.hasColour1 ? "aColour1" : "vec4(0.0)") + ";\n";
    if (k.pretransformed) {
        // The position's w holds the reciprocal of the clip-space w, so it is inverted here; 0
        // falls back to 1 to avoid a division by zero.
        s += "    float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;\n";
        // Already transformed vertices have no camera-space position or normal. These fixed values
        // only keep the later text valid.
        s += "    vec3 P = vec3(0.0);\n    vec3 N = vec3(0.0, 0.0, 1.0);\n";
        // Pixels become -1..1 and are then multiplied by w, which OpenGL's divide undoes while
        // still interpolating with perspective. On a target 640 wide, x = 319.5 gives 320 * 2/640
        // - 1 = 0, the centre. y needs no sign change, as row 0 lands at -1, the first stored row.
        s += "    gl_Position = vec4(((aPosition.x + 0.5) * uPixel.z - 1.0) * w, ((aPosition.y + 0.5) * uPixel.w - "
             "1.0) * w, (2.0 * aPosition.z - 1.0) * w, w);\n";
    } else {
        s += "    vec4 Pc = uWorldView * vec4(aPosition.xyz, 1.0);\n";
        s += "    vec3 P = Pc.xyz;\n";
        s += "    vec3 N = " + std::string(k.hasNormal ? "uNormalMatrix * aNormal" : "vec3(0.0)") + ";\n";
        // normalize() of a zero vector is undefined in GLSL, so a zero normal is left as it is.
        if (k.normalize && k.hasNormal) s += "    N = length(N) > 0.0 ? normalize(N) : N;\n";
        s += "    vec4 clip = uProjection * Pc;\n";
        // The half-pixel shift is multiplied by w so that it is the same size on screen at every
        // depth after the divide. For z = 1 and w = 2, Direct3D's depth 0.5 becomes 2 * 1 - 2 = 0,
        // the middle of OpenGL's range.
        s += "    gl_Position = vec4(clip.x + uPixel.x * clip.w, -clip.y + uPixel.y * clip.w, 2.0 * clip.z - clip.w, "
             "clip.w);\n";
        // Lighting replaces both colours set above. A vertex colour then counts only where one of
        // the four sources names it.
        if (k.lighting) {
            const char* names[4] = {"Cd", "Ca", "Cs", "Ce"};
            // The order must match the index Source() takes: diffuse, ambient, specular, emissive.
            const uint8_t sources[4] = {k.diffuseSource, k.ambientSource, k.specularSource, k.emissiveSource};
            for (int i = 0; i < 4; ++i)
                s += "    vec4 " + std::string(names[i]) + " = " + Source(i, sources[i]) + ";\n";
            s += "    vec3 V = " + std::string(k.localViewer ? "-normalize(P)" : "vec3(0.0, 0.0, 1.0)") + ";\n";
            // The sums hold light only. The material colours are applied once after the loop, so
            // they are not repeated for each light.
            s += "    vec3 dsum = vec3(0.0), asum = vec3(0.0), ssum = vec3(0.0);\n";
            for (int i = 0; i < k.lightCount; ++i) {
                std::string n = Num(i);
                // Each light gets its own braces so that L, att, d and the rest can be declared
                // again for the next one. A directional light keeps att at 1, having neither
                // falloff nor range.
                s += "    {\n        vec3 L; float att = 1.0;\n";
                if (k.lightTypes[i] == D3DLIGHT_DIRECTIONAL) {
                    s += "        L = -uLightDirection[" + n + "];\n";
                } else {
                    s += "        vec3 toLight = uLightPosition[" + n + "] - P;\n";
                    s += "        float d = length(toLight);\n";
                    // A vertex exactly at the light has no direction to it; a fixed one avoids
                    // dividing by zero.
                    s += "        L = d > 0.0 ? toLight / d : vec3(0.0, 0.0, 1.0);\n";
                    s += "        vec4 at = uLightAtten[" + n + "];\n";
                    s += "        float den = at.x + at.y * d + at.z * d * d;\n";
                    // Past the range the light gives nothing. With factors 1, 0, 0.25 and d = 2
                    // the denominator is 2 and att is 0.5. A denominator of 0 or less means no
                    // attenuation.
                    s += "        att = d > at.w ? 0.0 : (den > 0.0 ? 1.0 / den : 1.0);\n";
                    if (k.lightTypes[i] == D3DLIGHT_SPOT) {
                        s += "        vec3 sp = uLightSpot[" + n + "];\n";
                        s += "        float rho = dot(-L, uLightDirection[" + n + "]);\n";
                        // These are cosines, so a larger rho is nearer the axis: full light inside
                        // the inner cone, none outside the outer. With cosines 0.9 and 0.7 and
                        // falloff 1, rho = 0.8 gives 0.5. When both cosines are equal one of the
                        // first two cases always applies, so the division by their difference is
                        // not reached.
                        s += "        float spot = rho > sp.x ? 1.0 : (rho <= sp.y ? 0.0 : "
                             "pow((rho - sp.y) / (sp.x - sp.y), sp.z));\n";
                        s += "        att *= spot;\n";
                    }
                }
                // The clamp keeps surfaces turned away from subtracting light. Without a normal N
                // is zero, so such a vertex gets only ambient and emissive light.
                s += "        float NdotL = max(dot(N, L), 0.0);\n";
                s += "        asum += uLightAmbient[" + n + "].rgb * att;\n";
                s += "        dsum += uLightDiffuse[" + n + "].rgb * NdotL * att;\n";
                if (k.specular) {
                    s += "        vec3 H = normalize(L + V);\n";
                    s += "        float NdotH = max(dot(N, H), 0.0);\n";
                    // No highlight appears on a side facing away from the light. A power of 0 is
                    // handled apart because pow(0, 0) is undefined in GLSL.
                    s += "        float sf = NdotL > 0.0 ? (uMatPower > 0.0 ? pow(NdotH, uMatPower) : 1.0) : 0.0;\n";
                    s += "        ssum += uLightSpecular[" + n + "].rgb * sf * att;\n";
                }
                s += "    }\n";
            }
            // Lights change only rgb; alpha comes straight from the diffuse source.
            s += "    diffuse = vec4(Ce.rgb + Ca.rgb * (uAmbient.rgb + asum) + Cd.rgb * dsum, Cd.a);\n";
            s += "    specular = vec4(Cs.rgb * ssum, Cs.a);\n";
        }
    }
    // Saturating here, before interpolation, means the fragment shader blends between values
    // already in 0..1.
    s += "    vColour0 = clamp(diffuse, 0.0, 1.0);\n";
    s += "    vColour1 = clamp(specular, 0.0, 1.0);\n";

    // Fog factor.
    switch (k.fog) {
        case FogSource::Vertex:
            s += "    float fogD = " + std::string(k.rangeFog ? "length(P)" : "P.z") + ";\n";
            s += "    vFog = clamp(" + FogFactor(k.fogMode, "fogD") + ", 0.0, 1.0);\n";
            break;
        // This reads the clamped vColour1, so it has to come after that output is written.
        case FogSource::SpecularAlpha: s += "    vFog = vColour1.a;\n"; break;
        // Table fog also ends up here: FragmentTail works it out for each fragment and does not
        // read vFog.
        default: s += "    vFog = 1.0;\n"; break;
    }

    // Texture coordinates per slot.
    for (int t = 0; t < 8; ++t) {
        std::string n = Num(t);
        // All eight outputs are declared for every key, and reading one that was not written is
        // undefined, so unused slots get a constant.
        if (!(k.texOutMask & (1 << t))) {
            s += "    vTex" + n + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
            continue;
        }
        const FixedKey::Coord& c = k.coords[t];
        std::string v;
        // The generated kinds use the camera-space N and P: 1 is the normal, 2 the position, 3 the
        // reflection vector and 4 the sphere map. Anything else takes a texture set from the
        // vertex.
        switch (c.generate) {
            case 1: v = "vec4(N, 1.0)"; break;
            case 2: v = "vec4(P, 1.0)"; break;
            case 3: v = "vec4(reflect(normalize(P), N), 1.0)"; break;
            case 4:
                s += "    vec3 R" + n + " = reflect(normalize(P), N);\n";
                // For a reflection of (0, 0, 1), m is 2 * sqrt(4) = 4 and the coordinate is the
                // centre (0.5, 0.5). At (0, 0, -1) m is 0, which the max() below guards against.
                // The slot number in the names lets several slots do this within one main.
                s += "    float m" + n + " = 2.0 * sqrt(R" + n + ".x * R" + n + ".x + R" + n + ".y * R" + n +
                     ".y + (R" + n + ".z + 1.0) * (R" + n + ".z + 1.0));\n";
                v = "vec4(R" + n + ".xy / max(m" + n + ", 1e-20) + 0.5, 0.0, 1.0)";
                break;
            default: {
                int set = c.set & 7;
                std::string a = "aTex" + Num(set);
                // The component count matters because OpenGL fills a short attribute with 0, 0, 1,
                // which puts the 1 in w. A matrix for two components has its translation in the
                // third row, so (u, v) must go in as (u, v, 1, 0).
                int size = k.texSize[set];
                if (c.count) {
                    // A transformed coordinate gets 1 after its last component.
                    if (size <= 1)
                        v = "vec4(" + a + ".x, 1.0, 0.0, 0.0)";
                    else if (size == 2)
                        v = "vec4(" + a + ".xy, 1.0, 0.0)";
                    else if (size == 3)
                        v = "vec4(" + a + ".xyz, 1.0)";
                    else
                        v = a;
                } else {
                    v = a;
                }
                break;
            }
        }
        // The matrix is chosen by output slot and not by the vertex set read, so two slots can
        // transform the same set differently.
        if (c.count)
            s += "    vTex" + n + " = uTexMatrix[" + n + "] * " + v + ";\n";
        else
            s += "    vTex" + n + " = " + v + ";\n";
    }

    // Point size.
    s += "    float psize = " + std::string(k.hasPointSize ? "aPointSize" : "uPointParams.x") + ";\n";
    // With height 480, size 1 and factors 0, 0, 1, a point 4 away is 480 * sqrt(1 / 16) = 120
    // pixels. Pretransformed points are left out because their P is always zero and gives no
    // distance.
    if (k.pointScale && !k.pretransformed) {
        s += "    float De = length(P);\n";
        s += "    float scaleDen = uPointScale.x + uPointScale.y * De + uPointScale.z * De * De;\n";
        s += "    psize = uPointParams.w * psize * (scaleDen > 0.0 ? sqrt(1.0 / scaleDen) : 1.0);\n";
    }
    // OpenGL uses gl_PointSize only while GL_PROGRAM_POINT_SIZE is enabled.
    s += "    gl_PointSize = clamp(psize, uPointParams.y, uPointParams.z);\n";
    s += "}\n";
    return s;
}

namespace {

std::string Arg(const FixedKey& k, int stage, uint8_t arg) {
    std::string base;
    switch (arg & D3DTA_SELECTMASK) {
        case D3DTA_DIFFUSE: base = "diffuse"; break;
        // No stage has run before stage 0, so its current colour is the diffuse one.
        case D3DTA_CURRENT: base = stage == 0 ? "diffuse" : "cur"; break;
        case D3DTA_TEXTURE: base = "tex"; break;
        case D3DTA_TFACTOR: base = "uTFactor"; break;
        case D3DTA_SPECULAR: base = "specular"; break;
        case D3DTA_TEMP: base = "temp"; break;
        case D3DTA_CONSTANT: base = "uStageConstant[" + Num(stage) + "]"; break;
        default: base = "vec4(0.0)"; break;
    }
    (void)k;
    // The parentheses are needed because the next line may append ".a", which would otherwise bind
    // to the last operand alone. With both flags a texture argument becomes vec4((vec4(1.0) -
    // tex).a).
    if (arg & D3DTA_COMPLEMENT) base = "(vec4(1.0) - " + base + ")";
    if (arg & D3DTA_ALPHAREPLICATE) base = "vec4(" + base + ".a)";
    return base;
}

// One operation on `sw` (".rgb" or ".a") of the arguments a0, a1, a2.
std::string Op(int op, const std::string& sw, int stage) {
    // The returned text is neither clamped nor wrapped in parentheses: FragmentStage encloses it
    // in vec3() or float() and saturates the result. The case numbers are D3DTOP values, as the
    // same fields are compared with those names there.
    std::string a0 = "a0" + sw, a1 = "a1" + sw, a2 = "a2" + sw;
    std::string cur = stage == 0 ? "diffuse" : "cur";
    // `f` is the weight of a1: with a1 = 0.8, a2 = 0.2 and f = 0.25 the result is 0.2 + 0.15 =
    // 0.35.
    auto blend = [&](const std::string& f) { return a1 + " * " + f + " + " + a2 + " * (1.0 - " + f + ")"; };
    switch (op) {
        case 2: return a1;
        case 3: return a2;
        case 4: return a1 + " * " + a2;
        case 5: return "2.0 * " + a1 + " * " + a2;
        case 6: return "4.0 * " + a1 + " * " + a2;
        case 7: return a1 + " + " + a2;
        case 8: return a1 + " + " + a2 + " - 0.5";
        case 9: return "2.0 * (" + a1 + " + " + a2 + " - 0.5)";
        case 10: return a1 + " - " + a2;
        // Equal to a1 + a2 * (1 - a1), so inputs in 0..1 stay within it: 0.5 and 0.5 give 0.75.
        case 11: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
        case 12: return blend("diffuse.a");
        case 13: return blend("tex.a");
        case 14: return blend("uTFactor.a");
        case 15: return a1 + " + " + a2 + " * (1.0 - tex.a)";
        case 16: return blend(cur + ".a");
        case 17: return a1;  // premodulate: the result also multiplies the next stage's texel (FragmentStage)
        // This case and the next three mix a1's colour with its alpha, which has no meaning for
        // the alpha channel, so there a1 passes through.
        case 18: return sw == ".a" ? a1 : "a1.rgb + a1.a * a2.rgb";
        case 19: return sw == ".a" ? a1 : "a1.rgb * a2.rgb + a1.a";
        case 20: return sw == ".a" ? a1 : "(1.0 - a1.a) * a2.rgb + a1.rgb";
        case 21: return sw == ".a" ? a1 : "(1.0 - a1.rgb) * a2.rgb + a1.a";
        // Both vectors are stored as 0..1 with 0.5 for zero. (1, 0.5, 0.5) with itself gives 4 *
        // 0.25 = 1. The result is a single number, which the caller's vec3() spreads over the
        // three channels.
        case 24: return "4.0 * dot(a1.rgb - 0.5, a2.rgb - 0.5)";
        case 25: return a0 + " + " + a1 + " * " + a2;
        case 26: return a0 + " * " + a1 + " + (1.0 - " + a0 + ") * " + a2;
        default: return a1;
    }
}

// The text refers to `a` and `ref`, which FragmentTail declares just before using it. Any value
// not listed passes every fragment.
const char* CompareGlsl(int func) {
    switch (func) {
        case D3DCMP_NEVER: return "false";
        case D3DCMP_LESS: return "a < ref";
        case D3DCMP_EQUAL: return "a == ref";
        case D3DCMP_LESSEQUAL: return "a <= ref";
        case D3DCMP_GREATER: return "a > ref";
        case D3DCMP_NOTEQUAL: return "a != ref";
        case D3DCMP_GREATEREQUAL: return "a >= ref";
        default: return "true";
    }
}

}  // namespace

// The parts of a fragment shader after the colour is known: specular add,
// fog, alpha test. Shared with translated pixel shaders.
std::string FragmentTail(const FixedKey& k, bool addSpecular) {
    // The caller's main must have declared `cur`, and its shader the varyings and uniforms named
    // here. Specular is added before fog so that highlights fade with distance too. Both change
    // only rgb, so the alpha test sees the alpha the shader computed.
    std::string s;
    if (addSpecular) s += "    cur.rgb = clamp(cur.rgb + vColour1.rgb, 0.0, 1.0);\n";
    if (k.fog == FogSource::Table) {
        // gl_FragCoord.w holds 1 / w of clip space, so its reciprocal gives back w, the depth used
        // when fog does not go by device z.
        std::string d = k.fogDeviceZ ? "gl_FragCoord.z" : "(1.0 / gl_FragCoord.w)";
        s += "    float fogD = " + d + ";\n";
        s += "    float f = clamp(" + FogFactor(k.fogMode, "fogD") + ", 0.0, 1.0);\n";
        s += "    cur.rgb = mix(uFogColour.rgb, cur.rgb, f);\n";
    } else if (k.fog != FogSource::None) {
        s += "    cur.rgb = mix(uFogColour.rgb, cur.rgb, clamp(vFog, 0.0, 1.0));\n";
    }
    if (k.alphaFunc) {
        // Alpha is rounded to a whole step of 0..255, so 0.5 becomes 128 and an equality test can
        // succeed. uAlphaRef must therefore be on the same 0..255 scale.
        s += "    {\n        float a = floor(clamp(cur.a, 0.0, 1.0) * 255.0 + 0.5);\n        float ref = uAlphaRef;\n";
        s += "        if (!(" + std::string(CompareGlsl(k.alphaFunc)) + ")) discard;\n    }\n";
    }
    s += "    oColour = cur;\n";
    return s;
}

// uFogParams is declared in the vertex header too. In a linked program the two are one uniform, so
// their types must stay the same.
const char* kFragmentUniforms = R"(uniform vec4 uTFactor;
uniform vec4 uStageConstant[8];
uniform vec4 uBumpMatrix[8];     // per stage: M00, M01, M10, M11
uniform vec2 uBumpLuminance[8];  // per stage: scale, offset
uniform vec4 uFogColour;
uniform vec4 uFogParams;
uniform float uAlphaRef;
out vec4 oColour;
)";

namespace {

bool IsBumpOp(uint8_t op) { return op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE; }

// The coordinate stage `i` samples its texture at: the point-sprite corner,
// a cube direction, or two components (divided when projected), moved by the
// stage before when that one is a bump-environment stage.
std::string StageCoordinate(const FixedKey& k, int i) {
    const FixedKey::Stage& st = k.stages[i];
    const std::string n = Num(i);
    const FixedKey::Coord& c = k.coords[i];
    // Returning here skips the projection and the bump offset; cube directions likewise return
    // before both.
    if (k.pointSprite) return "gl_PointCoord";
    if (st.texture == 2) return "vTex" + n + ".xyz";
    std::string coord = "vTex" + n + ".xy";
    // The divisor is the last component the transform produced: a count of 3 divides by z, so (2,
    // 4, 2) samples at (1, 2).
    if (c.count && c.projected) {
        const char* last[4] = {".x", ".y", ".z", ".w"};
        coord = "(vTex" + n + ".xy / vTex" + n + last[(c.count - 1) & 3] + ")";
    }
    // u' = u + M00 du + M10 dv, v' = v + M01 du + M11 dv with the bump stage's
    // matrix (M00, M01, M10, M11) and its texel's du, dv.
    if (i > 0 && IsBumpOp(k.stages[i - 1].colourOp)) {
        // With a matrix of (0.1, 0, 0, 0.1), a bump texel of du = 0.5 and dv = 0.2 moves the
        // coordinate by (0.05, 0.02).
        const std::string m = "uBumpMatrix[" + Num(i - 1) + "]";
        coord = "(" + coord + " + vec2(" + m + ".x * bump.r + " + m + ".z * bump.g, " + m + ".y * bump.r + " + m +
                ".w * bump.g))";
    }
    return coord;
}

// One texture stage of the cascade: its texel (moved, scaled or
// premodulated by the stage before), the colour and alpha operations, the
// result into `cur` or `temp` and `last`.
std::string FragmentStage(const FixedKey& k, int i) {
    // The block works on main's tex, cur, temp, last and bump, which carry results from stage to
    // stage; the braces keep a0 to a2, rgb and alpha private to it. `bump` and `last` still hold
    // the previous stage's values until this block overwrites them, so the order of the steps
    // matters.
    const FixedKey::Stage& st = k.stages[i];
    const std::string n = Num(i);
    const std::string current = i == 0 ? "diffuse" : "cur";
    std::string s = "    {\n";
    if (st.texture) {
        s += "        tex = texture(uSampler" + n + ", " + StageCoordinate(k, i) + ");\n";
    } else {
        // White leaves the other operand as it is when a stage without a texture multiplies by its
        // texel.
        s += "        tex = vec4(1.0);\n";
    }
    if (i > 0) {
        const FixedKey::Stage& before = k.stages[i - 1];
        // A luminance bump stage scales the next texel's colour by
        // L * scale + offset, saturated.
        if (before.colourOp == D3DTOP_BUMPENVMAPLUMINANCE)
            s += "        tex.rgb *= clamp(bump.b * uBumpLuminance[" + Num(i - 1) + "].x + uBumpLuminance[" +
                 Num(i - 1) + "].y, 0.0, 1.0);\n";
        // A premodulating stage's result multiplies the next stage's texel.
        if (before.colourOp == D3DTOP_PREMODULATE) s += "        tex.rgb *= last.rgb;\n";
        if (before.alphaOp == D3DTOP_PREMODULATE) s += "        tex.a *= last.a;\n";
    }
    // The arguments are copies, so the changes to `tex` above must come first. Index 0 is the
    // extra argument, which only operations 25 and 26 read.
    s += "        vec4 a0 = " + Arg(k, i, st.colourArg[0]) + ";\n";
    s += "        vec4 a1 = " + Arg(k, i, st.colourArg[1]) + ";\n";
    s += "        vec4 a2 = " + Arg(k, i, st.colourArg[2]) + ";\n";
    if (IsBumpOp(st.colourOp)) {
        // The bump texel moves the next stage's coordinates; the colour
        // passes through.
        s += "        bump = tex;\n";
        s += "        vec3 rgb = " + current + ".rgb;\n";
    } else {
        s += "        vec3 rgb = vec3(" + Op(st.colourOp, ".rgb", i) + ");\n";
    }
    // The dot product fills alpha as well, whatever the alpha operation says; all three channels
    // hold the same number, so r serves.
    if (st.colourOp == D3DTOP_DOTPRODUCT3) {
        s += "        float alpha = rgb.r;\n";
    } else if (st.alphaOp == D3DTOP_DISABLE) {
        s += "        float alpha = " + current + ".a;\n";
    } else {
        // a0 to a2 can be reused because rgb has already been computed from the colour arguments.
        s += "        a0 = " + Arg(k, i, st.alphaArg[0]) + ";\n";
        s += "        a1 = " + Arg(k, i, st.alphaArg[1]) + ";\n";
        s += "        a2 = " + Arg(k, i, st.alphaArg[2]) + ";\n";
        s += "        float alpha = float(" + Op(st.alphaOp, ".a", i) + ");\n";
    }
    // Each stage saturates, so an excess does not reach the next: 4 * 0.5 * 0.8 = 1.6 is carried
    // on as 1.
    s += "        last = clamp(vec4(rgb, alpha), 0.0, 1.0);\n";
    // A result sent to temp leaves `cur` untouched, so the next stage still sees the earlier
    // colour as current, while `last` holds this result in either case.
    s += std::string("        ") + (st.resultTemp ? "temp" : "cur") + " = last;\n";
    s += "    }\n";
    return s;
}

}  // namespace

// GLSL 330 fragment shader running the texture stages of `k`, then specular add, fog and the alpha test.
std::string FixedFragmentGlsl(const FixedKey& k) {
    std::string s = "#version 330 core\n";
    s += Varyings("in", k.flat != 0);
    s += kFragmentUniforms;
    // A sampler is declared only for a stage with a texture, matching FragmentStage, which samples
    // only then; 1 is a 2D texture and 2 a cube map.
    for (int i = 0; i < k.stageCount; ++i) {
        if (k.stages[i].texture == 1) s += "uniform sampler2D uSampler" + Num(i) + ";\n";
        if (k.stages[i].texture == 2) s += "uniform samplerCube uSampler" + Num(i) + ";\n";
    }
    s += "void main() {\n    vec4 diffuse = vColour0;\n    vec4 specular = vColour1;\n";
    // With no stages at all `cur` goes to the tail unchanged, so the output is the interpolated
    // diffuse colour.
    s += "    vec4 cur = diffuse;\n    vec4 temp = vec4(0.0);\n    vec4 tex;\n";
    s += "    vec4 last = diffuse;\n    vec4 bump = vec4(0.0);\n";
    // Stages must be emitted in rising order, since each reads what the one before left behind.
    for (int i = 0; i < k.stageCount; ++i) s += FragmentStage(k, i);
    s += FragmentTail(k, k.specular != 0);
    s += "}\n";
    return s;
}

}  // namespace gl
}  // namespace ksd3d
