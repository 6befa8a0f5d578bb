// The vertex-shader generator: a descriptor into assembly text, then tokens
// and a device shader.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "graphics/gxd3d9bind.h"
#include "graphics/gxd3d9shader.h"
#include "platform/d3dx9.h"

namespace {

// Registers of the effect types 0..11 (any other type: none).
const int32_t kEffectRegisters[12] = {0, 2, 2, 4, 0, 0, 2, 2, 0, 2, 4, 6};
// The register of the first light.
constexpr int32_t kFirstLight = 5;
constexpr int32_t kAmbient = 4;

int32_t g_level = gpD9SHADERNONE;
int32_t g_constantLimit = 0;
GxBool g_wFog = GX_FALSE;

int32_t EffectRegisters(int32_t effect) { return (effect >= 0 && effect < 12) ? kEffectRegisters[effect] : 0; }

// The descriptor's fields.
struct Fields {
    int32_t D, P, S, T, W, fog, E;
    bool morph, prelit, normals, renormalize, modulate;
};

Fields Split(GpD9ShaderDesc d) {
    Fields f;
    f.D = d.lights & 15;
    f.P = d.lights >> 4;
    f.S = d.spotsTex & 15;
    f.T = d.spotsTex >> 4;
    f.morph = d.vertex & gpD9SHADERMORPH;
    f.W = (d.vertex >> gpD9SHADERWEIGHTSHIFT) & 7;
    f.prelit = d.vertex & gpD9SHADERPRELIT;
    f.normals = d.vertex & gpD9SHADERNORMALS;
    f.renormalize = d.vertex & gpD9SHADERRENORMALIZE;
    f.modulate = d.vertex & gpD9SHADERMODULATE;
    f.fog = d.fogEffect & 3;
    f.E = d.fogEffect >> 2;
    return f;
}

// The program text, growing as needed.
class Text {
public:
    explicit Text(std::string* out) : out_(out) { out_->clear(); }
    void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[160];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        if (n > 0) out_->append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    }

private:
    std::string* out_;
};

const char kComp[4] = {'x', 'y', 'z', 'w'};
const char* const kMask[4] = {"x", "xy", "xyz", "xyzw"};
const char* const kReplicate3[4] = {"xxx", "yyy", "zzz", "www"};

// Writes the colour of one light: the last light writes oD0 directly unless
// the material colour modulates the result.
void LightColour(Text& t, int32_t colourReg, int32_t component, bool last, bool modulate) {
    if (last && !modulate)
        t("mad oD0, c[%d], r6.%c, r11\n", colourReg, kComp[component]);
    else
        t("mad r11.xyz, c[%d].xyz, r6.%s, r11.xyz\n", colourReg, kReplicate3[component]);
}

}  // namespace

uint32_t GpD9ShaderDescWord(GpD9ShaderDesc d) {
    return uint32_t(d.lights) | uint32_t(d.spotsTex) << 8 | uint32_t(d.vertex) << 16 | uint32_t(d.fogEffect) << 24;
}

GpD9ShaderDesc GpD9ShaderDescFromWord(uint32_t w) {
    return GpD9ShaderDesc{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
}

int32_t GpD9ShaderLevelGet() { return g_level; }
int32_t GpD9ShaderConstantLimitGet() { return g_constantLimit; }

void GpD9ShaderLevelSet(int32_t level, int32_t constantLimit, GxBool wFog) {
    g_level = level;
    g_constantLimit = constantLimit > 256 ? 256 : constantLimit;
    g_wFog = wFog;
}

int32_t GpD9ShaderConstantCount(GpD9ShaderDesc desc) {
    Fields f = Split(desc);
    int32_t n = kFirstLight + 2 * f.D;
    if (f.P) n += (f.P + 3) / 4 + 2 * f.P;
    if (f.S) n += (f.S + 3) / 4 + 4 * f.S;
    if (f.modulate) ++n;
    if (f.fog) ++n;
    n += EffectRegisters(f.E);
    if (f.morph) ++n;
    return n;
}

// The text of Algorithms of the generator: register allocation, the head,
// position and normal (morphing, skinning, fog, renormalisation), colour
// (ambient and the three light kinds) or the tangent-space path, then the
// texture outputs of the effect.
GxBool GpD9ShaderProgramText(GpD9ShaderDesc desc, GpD9ShaderSlots* slots, std::string* out) {
    GpD9ShaderSlots s;
    std::memset(&s, gpD9SHADERNOSLOT, sizeof s);
    if (slots) *slots = s;
    const int32_t level = g_level;
    if (level != gpD9SHADERVS11 && level != gpD9SHADERVS20 && level != gpD9SHADERVS2X) return GX_FALSE;
    const Fields f = Split(desc);
    const bool skin = f.W > 0;

    // Registers.
    int32_t d = kFirstLight + 2 * f.D;
    const int32_t pointBase = d;
    d += (f.P + 3) / 4 + 2 * f.P;
    const int32_t spotBase = d;
    d += (f.S + 3) / 4 + 4 * f.S;
    if (f.modulate) s.materialColour = uint8_t(d++);
    if (f.fog && !g_wFog) s.fog = uint8_t(d++);
    if (f.morph) s.morph = uint8_t(d++);
    if (skin) s.bones = uint8_t(d);
    const int32_t effectCount = EffectRegisters(f.E);
    if (effectCount) {
        if (skin) {
            s.effect = uint8_t(g_constantLimit - effectCount);
        } else {
            s.effect = uint8_t(d);
            d += effectCount;
        }
    }
    const bool reflective = f.E == 1 || f.E == 2 || f.E == 3 || f.E == 8 || f.E == 9 || f.E == 10 || f.E == 11;
    const int32_t lightCount = f.D + f.P + f.S;
    const bool normals = f.normals && (lightCount > 0 || reflective);
    const bool tangent = normals && (f.E == 8 || f.E == 9);
    const int32_t m = s.morph, b = s.bones, e = s.effect, fogReg = s.fog;

    Text t(out);
    // Head.
    t("%s\n", level == gpD9SHADERVS11 ? "vs_1_1" : level == gpD9SHADERVS20 ? "vs_2_0" : "vs_2_x");
    t("dcl_position0 v0\n");
    if (skin) {
        if (f.W > 1) t("dcl_blendweight0 v1\n");
        t("dcl_blendindices0 v2\n");
    }
    if (f.prelit) t("dcl_color0 v4\n");
    if (normals) t("dcl_normal0 v3\n");
    if (tangent) t("dcl_tangent0 v13\n");
    switch (f.E) {
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 10:
        case 11:
            if (f.T >= 1) t("dcl_texcoord0 v5\n");
            break;
        case 4:
        case 7:
            if (f.T >= 2) t("dcl_texcoord1 v6\n");
            break;
        default:
            for (int32_t i = 0; i < f.T; ++i) t("dcl_texcoord%u v%u\n", unsigned(i), unsigned(i + 5));
            break;
    }
    if (f.morph) {
        t("dcl_position1 v14\n");
        if (normals) t("dcl_normal1 v15\n");
    }

    // Position and normal.
    const char* p = "v0";
    const char* n = "v3";
    if (!f.morph && !skin) t("m4x4 oPos.xyzw, v0, c[0]\n");
    const char* skinPosition = "v0";
    const char* skinNormal = "v3";
    if (f.morph) {
        if (!skin) {
            t("mul r3, v0, c[%d].x\n", m);
            t("mad r3, v14, c[%d].y, r3\n", m);
            p = "r3";
            if (normals) {
                t("mul r5, v3, c[%d].x\n", m);
                t("mad r5, v15, c[%d].y, r5\n", m);
                n = "r5";
            }
        } else {
            t("mul r2, v0, c[%d].x\n", m);
            t("mad r2, v14, c[%d].y, r2\n", m);
            skinPosition = "r2";
            if (normals) {
                t("mul r4, v3, c[%d].x\n", m);
                t("mad r4, v15, c[%d].y, r4\n", m);
                skinNormal = "r4";
            }
        }
    }
    if (skin) {
        const bool vs11 = level == gpD9SHADERVS11;
        if (f.W == 1) {
            t(vs11 ? "mov a0.x, v2.x\n" : "mova a0.x, v2.x\n");
            t("m4x3 r3.xyz, %s, c[a0.x + %d]\n", skinPosition, b);
            if (normals) t("m3x3 r5.xyz, %s, c[a0.x + %d]\n", skinNormal, b);
        } else if (normals) {
            if (!vs11) t("mova a0.%s, v2\n", kMask[f.W - 1]);
            for (int32_t i = 0; i < f.W; ++i) {
                const char c = kComp[i];
                const char a = vs11 ? 'x' : c;
                if (vs11) t("mov a0.x, v2.%c\n", c);
                for (int32_t row = 0; row < 3; ++row) {
                    if (i == 0)
                        t("mul r%d, v1.%c, c[a0.%c + %d]\n", 8 + row, c, a, b + row);
                    else
                        t("mad r%d, v1.%c, c[a0.%c + %d], r%d\n", 8 + row, c, a, b + row, 8 + row);
                }
            }
            t("m4x3 r3.xyz, %s, r8\n", skinPosition);
            t("m3x3 r5.xyz, %s, r8\n", skinNormal);
        } else {
            if (!vs11) t("mova a0.%s, v2\n", kMask[f.W - 1]);
            for (int32_t i = 0; i < f.W; ++i) {
                const char c = kComp[i];
                if (vs11) {
                    t("mov a0.x, v2.%c\n", c);
                    t("m4x3 r5.xyz, %s, c[a0.x + %d]\n", skinPosition, b);
                } else {
                    t("m4x3 r5.xyz, %s, c[a0.%c + %d]\n", skinPosition, c, b);
                }
                if (i == 0)
                    t("mul r3.xyz, v1.%c, r5.xyz\n", c);
                else
                    t("mad r3.xyz, v1.%c, r5.xyz, r3.xyz\n", c);
            }
        }
        // The effects that read the normal's w need it after the 3x3 product.
        if (normals && (f.E == 2 || f.E == 3 || f.E == 10 || f.E == 11)) t("mov r5.w, v3.w\n");
    }
    if (f.morph || skin) {
        p = "r3";
        if (normals) n = "r5";
        t("mov r3.w, v0.w\n");
        t("m4x4 oPos.xyzw, r3, c[0]\n");
    }
    if (f.fog) {
        if (g_wFog) {
            t("dp4 oFog, %s, c[3]\n", p);
        } else {
            t("dp4 r0.w, %s, c[3]\n", p);
            // vs_1_1's expp leaves 1 in w; its approximate 2^x is in z.
            const char* power = level == gpD9SHADERVS11 ? "r0.z" : "r0.w";
            switch (f.fog) {
                case 1: t("mad oFog, r0.w, c[%d].x, c[%d].y\n", fogReg, fogReg); break;
                case 2:
                    t("mul r0.w, r0.w, c[%d].x\n", fogReg);
                    t("expp %s, r0.w\n", power);
                    t("rcp oFog, %s\n", power);
                    break;
                default:
                    t("mul r0.w, r0.w, c[%d].x\n", fogReg);
                    t("mul r0.w, r0.w, r0.w\n");
                    t("expp %s, r0.w\n", power);
                    t("rcp oFog, %s\n", power);
                    break;
            }
        }
    }
    if (f.renormalize && normals) {
        t("dp3 r5.w, %s, %s\n", n, n);
        t("rsq r5.w, r5.w\n");
        t("mul r5.xyz, %s, r5.w\n", n);
        n = "r5";
    }

    // Colour.
    if (!tangent) {
        if (normals && lightCount > 0) {
            t(f.prelit ? "add r11, v4, c[4]\n" : "mov r11, c[4]\n");
            int32_t done = 0;
            // Directional lights.
            for (int32_t g = 0; g < f.D; g += 4) {
                const int32_t k = f.D - g < 4 ? f.D - g : 4;
                for (int32_t i = 0; i < k; ++i) t("dp3 r6.%c, c[%d], %s\n", kComp[i], kFirstLight + 2 * (g + i), n);
                t("max r6.%s, c[5].w, -r6.%s\n", kMask[k - 1], kMask[k - 1]);
                for (int32_t i = 0; i < k; ++i)
                    LightColour(t, kFirstLight + 2 * (g + i) + 1, i, ++done == lightCount, f.modulate);
            }
            // Point lights.
            int32_t reg = pointBase;
            for (int32_t g = 0; g < f.P; g += 4) {
                const int32_t k = f.P - g < 4 ? f.P - g : 4;
                const char* mk = kMask[k - 1];
                for (int32_t i = 0; i < k; ++i) {
                    const char c = kComp[i];
                    t("add r7.xyz, -c[%d].xyz, %s.xyz\n", reg + 1 + 2 * i, p);
                    t("dp3 r1.%c, r7, r7\n", c);
                    t("rsq r1.%c, r1.%c\n", c, c);
                    t("dp3 r6.%c, %s, r7\n", c, n);
                }
                t("max r8.%s, c[%d].%s, r1.%s\n", mk, reg, mk, mk);
                t("max r6.%s, c[%d].wwww, -r6.%s\n", mk, reg + 1, mk);
                t("add r8.%s, -c[%d].%s, r8.%s\n", mk, reg, mk, mk);
                t("mul r6.%s, r6.%s, r8.%s\n", mk, mk, mk);
                for (int32_t i = 0; i < k; ++i) LightColour(t, reg + 2 + 2 * i, i, ++done == lightCount, f.modulate);
                reg += 1 + 2 * k;
            }
            // Spot lights.
            reg = spotBase;
            for (int32_t g = 0; g < f.S; g += 4) {
                const int32_t k = f.S - g < 4 ? f.S - g : 4;
                const char* mk = kMask[k - 1];
                for (int32_t i = 0; i < k; ++i) {
                    const char c = kComp[i];
                    t("add r7.xyz, -c[%d].xyz, %s.xyz\n", reg + 1 + 4 * i, p);
                    t("dp3 r1.%c, r7, r7\n", c);
                    t("rsq r1.%c, r1.%c\n", c, c);
                    t("dp3 r6.%c, %s, r7\n", c, n);
                    t("mul r7.xyz, r7.xyz, r1.%c\n", c);
                    t("dp3 r7.w, r7, c[%d]\n", reg + 2 + 4 * i);
                    t("mad r9.%c, r7.w, c[%d].x, c[%d].y\n", c, reg + 3 + 4 * i, reg + 3 + 4 * i);
                }
                t("max r8.%s, c[%d].%s, r1.%s\n", mk, reg, mk, mk);
                t("max r9.%s, c[%d].wwww, r9.%s\n", mk, reg + 1, mk);
                t("max r6.%s, c[%d].wwww, -r6.%s\n", mk, reg + 1, mk);
                t("add r8.%s, -c[%d].%s, r8.%s\n", mk, reg, mk, mk);
                t("mul r6.%s, r6.%s, r8.%s\n", mk, mk, mk);
                t("mul r6.%s, r6.%s, r9.%s\n", mk, mk, mk);
                for (int32_t i = 0; i < k; ++i) LightColour(t, reg + 4 + 4 * i, i, ++done == lightCount, f.modulate);
                reg += 1 + 4 * k;
            }
            if (f.modulate) t("mul oD0, r11, c[%d]\n", s.materialColour);
        } else if (f.modulate) {
            t(f.prelit ? "add r11, v4, c[4]\n" : "mov r11, c[4]\n");
            t("mul oD0, r11, c[%d]\n", s.materialColour);
        } else {
            t(f.prelit ? "add oD0, v4, c[4]\n" : "mov oD0, c[4]\n");
        }
    }

    // Tangent-space path.
    if (tangent) {
        if (skin) {
            if (f.W == 1)
                t("m3x3 r4.xyz, v13, c[a0.x + %d]\n", b);
            else
                t("m3x3 r4.xyz, v13, r8\n");
            if (f.renormalize) {
                t("dp3 r4.w, r4, r4\n");
                t("rsq r4.w, r4.w\n");
                t("mul r4.xyz, r4, r4.w\n");
            }
            t("slt r4.w, v13.w, v13.w\n");
        } else {
            t("mov r4, v13\n");
        }
        if (f.morph || skin) t("mov %s.w, v3.w\n", n);
        t("mul r2, r4.zxyw, %s.yzxw\n", n);
        t("mad r2, r4.yzxw, %s.zxyw, -r2\n", n);
        t("dp3 r2.w, r2, r2\n");
        t("rsq r2.w, r2.w\n");
        t("mul r2.xyz, r2, r2.w\n");
        if (f.prelit) t("mov oD0, v4\n");
        const char* scale = nullptr;
        if (f.D > 0) {
            t("dp3 r1.x, c[5], r4\n");
            t("dp3 r1.y, c[5], r2\n");
            t("dp3 r1.z, c[5], %s\n", n);
            t("dp3 r1.w, r1, r1\n");
            t("rsq r1.w, r1.w\n");
            t("mul r1.xyz, r1, r1.w\n");
            scale = "w";
        } else if (f.P > 0 || f.S > 0) {
            const bool spot = f.P == 0;
            t("add r7.xyz, c[1 + 5].xyz, -%s.xyz\n", p);
            t("dp3 r7.w, r7, r7\n");
            t("rsq r7.w, r7.w\n");
            t("mul r7.xyz, r7, r7.w\n");
            if (spot) {
                t("dp3 r9.w, r7, c[2 + 5]\n");
                t("mad r9.w, r9.w, c[3 + 5].x, c[3 + 5].y\n");
            }
            t("rcp r7.w, r7.w\n");
            t("mad r7.w, r7.w, c[5].x, c[5].y\n");
            t("max r7.w, r7.w, c[5].w\n");
            if (spot) t("max r9.w, r9.w, c[5].w\n");
            t("dp3 r1.x, r7, r4\n");
            t("dp3 r1.y, r7, r2\n");
            t("dp3 r1.z, r7, %s\n", n);
            t("dp3 r1.w, r1, r1\n");
            t("rsq r1.w, r1.w\n");
            t("mul r1.xyz, r1, r1.w\n");
            t("mul r1.xyz, r1, r7.w\n");
            if (spot) t("mul r1.xyz, r1, r9.w\n");
            scale = "z";
        }
        if (scale) {
            const char* target = f.E == 8 ? "oT2" : f.prelit ? "oD1" : "oD0";
            t("mad %s.xyz, r1, c[5].%s, c[5].%s\n", target, scale, scale);
        }
        if (f.E == 9) {
            for (int32_t row = 0; row < 2; ++row) {
                t("dp3 oT%d.x, c[%d], r4\n", 2 + row, e + row);
                t("dp3 oT%d.y, c[%d], r2\n", 2 + row, e + row);
                t("dp3 oT%d.z, c[%d], %s\n", 2 + row, e + row, n);
            }
        }
        t("mov oT0.xy, v%d\n", 4 + f.T);
        t("mov oT1.xy, v5\n");
    }

    // Texture outputs.
    auto reflection = [&](int32_t eye, int32_t rows, int32_t unit) {
        t("add r7.xyz, c[%d].xyz, -%s.xyz\n", eye, p);
        t("dp3 r7.w, r7, r7\n");
        t("rsq r7.w, r7.w\n");
        t("mul r7.xyz, r7, r7.w\n");
        t("dp3 r7.w, r7, %s\n", n);
        t("add r7.w, r7.w, r7.w\n");
        t("mad r7, r7.w, %s, -r7\n", n);
        for (int32_t i = 0; i < 3; ++i) t("dp3 oT%d.%c, r7, c[%d]\n", unit, kComp[i], rows + i);
    };
    auto normalOffset = [&]() {
        t("dp3 r9.x, %s, c[%d]\n", n, e);
        t("dp3 r9.y, %s, c[%d]\n", n, e + 1);
        t("mov oT0.xy, v5\n");
        t("add oT1.xy, r9.xy, v5.xy\n");
    };
    switch (f.E) {
        case 1: normalOffset(); break;
        case 2:
            if (f.T > 0) {
                t("mov oT0.xy, v5\n");
                t("dp4 oT1.x, %s, c[%d]\n", n, e);
                t("dp4 oT1.y, %s, c[%d]\n", n, e + 1);
            } else {
                t("dp4 oT0.x, %s, c[%d]\n", n, e);
                t("dp4 oT0.y, %s, c[%d]\n", n, e + 1);
            }
            break;
        case 3:
            t("dp4 oT2.x, %s, c[%d]\n", n, e + 2);
            t("dp4 oT2.y, %s, c[%d]\n", n, e + 3);
            normalOffset();
            break;
        case 4: t("mov oT0.xy, v6\n"); break;
        case 5:
            t("mov oT0.xy, v5\n");
            t("mov oT1.xy, v5\n");
            break;
        case 6:
            t("dp4 oT0.x, v5, c[%d]\n", e);
            t("dp4 oT0.y, v5, c[%d]\n", e + 1);
            break;
        case 7:
            t("dp4 oT0.x, v6, c[%d]\n", e);
            t("dp4 oT0.y, v6, c[%d]\n", e + 1);
            break;
        case 8:
        case 9: break;
        case 10:
            if (f.T > 0) {
                t("mov oT0.xy, v5\n");
                reflection(e, e + 1, 1);
            } else {
                reflection(e, e + 1, 0);
            }
            break;
        case 11:
            normalOffset();
            reflection(e + 2, e + 3, 2);
            break;
        default:
            for (int32_t i = 0; i < f.T; ++i) t("mov oT%u.xy, v%u\n", unsigned(i), unsigned(i + 5));
            break;
    }
    if (slots) *slots = s;
    return GX_TRUE;
}

IDirect3DVertexShader9* GpD9ShaderGenerate(GpD9ShaderDesc desc, GpD9ShaderSlots* slots) {
    std::string text;
    if (!GpD9ShaderProgramText(desc, slots, &text)) return nullptr;
    ID3DXBuffer* tokens = nullptr;
    if (FAILED(D3DXAssembleShader(text.c_str(), UINT(text.size()), nullptr, nullptr, D3DXSHADER_SKIPOPTIMIZATION,
                                  &tokens, nullptr)) ||
        !tokens)
        return nullptr;
    IDirect3DVertexShader9* shader = nullptr;
    if (!GxD9VertexShaderMake(static_cast<const DWORD*>(tokens->GetBufferPointer()), &shader)) shader = nullptr;
    tokens->Release();
    return shader;
}
