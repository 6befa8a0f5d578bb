// The vertex-shader generator: a descriptor into assembly text, then tokens
// and a device shader.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "graphics/gxd3d9bind.h"
#include "graphics/gxd3d9shader.h"
#include "platform/d3dx9.h"

namespace {

// Registers of each effect type.
const int32_t kEffectRegisters[gpD9SHADEREFFECTCOUNT] = {0, 2, 2, 4, 0, 0, 2, 2, 0, 2, 4, 6};
// The register of the first light.
constexpr int32_t kFirstLight = 5;

// These three values are the generator's device state. GpD9ShaderLevelSet writes them together,
// and the text made for a descriptor depends on them as well as on the descriptor, so text and
// slots made before a change may not match later ones. Until a level is set, GpD9ShaderProgramText
// returns GX_FALSE.
int32_t g_level = gpD9SHADERNONE;
int32_t g_constantLimit = 0;
GxBool g_wFog = GX_FALSE;

// An effect number outside the table counts as needing no registers, so AllocateRegisters and
// GpD9ShaderConstantCount can both pass in the descriptor's field unchecked.
int32_t EffectRegisters(int32_t effect) {
    return (effect >= 0 && effect < gpD9SHADEREFFECTCOUNT) ? kEffectRegisters[effect] : 0;
}

// The descriptor's fields.
struct Fields {
    int32_t directional, point, spot, texCoordSets, boneWeights, fog, effect;
    bool morph, prelit, normals, renormalize, modulate;
};

Fields Split(GpD9ShaderDesc d) {
    Fields f;
    f.directional = GpD9ShaderDirectionalLights(d);
    f.point = GpD9ShaderPointLights(d);
    f.spot = GpD9ShaderSpotLights(d);
    f.texCoordSets = GpD9ShaderTexCoordSets(d);
    f.morph = d.vertex & gpD9SHADERMORPH;
    f.boneWeights = GpD9ShaderBoneWeights(d);
    f.prelit = d.vertex & gpD9SHADERPRELIT;
    f.normals = d.vertex & gpD9SHADERNORMALS;
    f.renormalize = d.vertex & gpD9SHADERRENORMALIZE;
    f.modulate = d.vertex & gpD9SHADERMODULATE;
    f.fog = GpD9ShaderFogType(d);
    f.effect = GpD9ShaderEffectType(d);
    return f;
}

// The program text, growing as needed.
class Text {
public:
    // The string stays the caller's and must outlive this object; whatever it held before is
    // dropped here.
    explicit Text(std::string* out) : out_(out) { out_->clear(); }
    // The attribute counts the implicit this as argument 1, hence 2 and 3. A line longer than 159
    // characters is cut to fit the buffer, which would also lose its newline, so an instruction
    // must stay below that length. A formatting error appends nothing.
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

// kComp and kReplicate3 are indexed by the light or bone within a group of four, kMask by the
// group's size minus one: three lights use kMask[2], "xyz".
const char kComp[4] = {'x', 'y', 'z', 'w'};
const char* const kMask[4] = {"x", "xy", "xyz", "xyzw"};
const char* const kReplicate3[4] = {"xxx", "yyy", "zzz", "www"};

// Writes the colour of one light: the last light writes oD0 directly unless
// the material colour modulates the result.
void LightColour(Text& t, int32_t colourReg, int32_t component, bool last, bool modulate) {
    // The direct form writes all four components of oD0, so alpha becomes r11.w plus the colour
    // register's w times the light's factor. The accumulating form masks to xyz and leaves r11.w
    // as the ambient step set it.
    if (last && !modulate)
        t("mad oD0, c[%d], r6.%c, r11\n", colourReg, kComp[component]);
    else
        t("mad r11.xyz, c[%d].xyz, r6.%s, r11.xyz\n", colourReg, kReplicate3[component]);
}

// One program's text, written stage by stage: registers, head, position
// and normal, colour, the tangent-space path, texture outputs.
class ProgramWriter {
public:
    ProgramWriter(GpD9ShaderDesc desc, int32_t level, std::string* out) : f_(Split(desc)), level_(level), t_(out) {
        // memset fills byte by byte, so a slot that AllocateRegisters doesn't assign keeps the
        // marker in each of its bytes.
        std::memset(&slots_, gpD9SHADERNOSLOT, sizeof slots_);
    }

    const GpD9ShaderSlots& Slots() const { return slots_; }

    // The order matters. AllocateRegisters settles the slots and the two flags that the later
    // stages test, and PositionAndNormal settles p_ and n_, the register names that lighting,
    // tangent and texture code print. TangentSpace replaces Colour, so the blended bone matrix in
    // r8 to r10 is still intact when it needs it.
    void Write() {
        AllocateRegisters();
        Head();
        PositionAndNormal();
        if (tangent_)
            TangentSpace();
        else
            Colour();
        TextureOutputs();
    }

private:
    bool Skinned() const { return f_.boneWeights > 0; }
    int32_t LightCount() const { return f_.directional + f_.point + f_.spot; }

    // Registers: the light blocks from c5, then the material colour, fog and
    // morph registers, then the bones; the effect's registers after them, or
    // at the top of the file with skinning.
    void AllocateRegisters() {
        // c0 to c3 hold the position transform and c4 the ambient colour. Example: one directional
        // and two point lights, material colour, fog without W-fog and a two-register effect,
        // unskinned. The directional light takes c5 and c6, the point block c7 to c11 (one shared
        // register plus two per light), the material c12, fog c13 and the effect c14 and c15.
        int32_t d = kFirstLight + 2 * f_.directional;
        pointBase_ = d;
        d += (f_.point + 3) / 4 + 2 * f_.point;
        spotBase_ = d;
        d += (f_.spot + 3) / 4 + 4 * f_.spot;
        if (f_.modulate) slots_.materialColour = uint8_t(d++);
        if (f_.fog && !g_wFog) slots_.fog = uint8_t(d++);
        if (f_.morph) slots_.morph = uint8_t(d++);
        // Bones come last because their number isn't known here: they grow upwards from d. The
        // effect's registers are therefore counted back from the device limit, so with a limit of
        // 256 and four registers they sit at c252 to c255. The caller has to keep the bone
        // matrices below that point.
        if (Skinned()) slots_.bones = uint8_t(d);
        const int32_t effectCount = EffectRegisters(f_.effect);
        if (effectCount) {
            if (Skinned()) {
                slots_.effect = uint8_t(g_constantLimit - effectCount);
            } else {
                slots_.effect = uint8_t(d);
                d += effectCount;
            }
        }
        const int32_t e = f_.effect;
        const bool reflective = e == gpD9SHADEREFFECTBUMP || e == gpD9SHADEREFFECTENVMAP ||
                                e == gpD9SHADEREFFECTBUMPENVMAP || e == gpD9SHADEREFFECTTANGENTLIGHT ||
                                e == gpD9SHADEREFFECTTANGENTFRAME || e == gpD9SHADEREFFECTREFLECTION ||
                                e == gpD9SHADEREFFECTBUMPREFLECTION;
        // A normal in the vertex format is used only if a light or the effect reads it. Otherwise
        // it is neither declared nor morphed nor skinned.
        normals_ = f_.normals && (LightCount() > 0 || reflective);
        tangent_ = normals_ && (e == gpD9SHADEREFFECTTANGENTLIGHT || e == gpD9SHADEREFFECTTANGENTFRAME);
    }

    // The version line and the input declarations.
    void Head() {
        // Anything but the first two levels prints as vs_2_x, so the level check in
        // GpD9ShaderProgramText must come first. The v numbers declared below are a fixed layout
        // that the later stages print literally; texture sets start at v5 and must stay below the
        // tangent at v13, which leaves room for eight.
        t_("%s\n", level_ == gpD9SHADERVS11 ? "vs_1_1" : level_ == gpD9SHADERVS20 ? "vs_2_0" : "vs_2_x");
        t_("dcl_position0 v0\n");
        if (Skinned()) {
            // With a single bone Skin doesn't read a weight, so v1 is left undeclared.
            if (f_.boneWeights > 1) t_("dcl_blendweight0 v1\n");
            t_("dcl_blendindices0 v2\n");
        }
        if (f_.prelit) t_("dcl_color0 v4\n");
        if (normals_) t_("dcl_normal0 v3\n");
        if (tangent_) t_("dcl_tangent0 v13\n");
        switch (f_.effect) {
            case gpD9SHADEREFFECTBUMP:
            case gpD9SHADEREFFECTENVMAP:
            case gpD9SHADEREFFECTBUMPENVMAP:
            case gpD9SHADEREFFECTDUAL:
            case gpD9SHADEREFFECTUVTRANSFORM:
            case gpD9SHADEREFFECTREFLECTION:
            case gpD9SHADEREFFECTBUMPREFLECTION:
                if (f_.texCoordSets >= 1) t_("dcl_texcoord0 v5\n");
                break;
            // TextureOutputs reads v6 for these two effects, so the descriptor needs at least two
            // coordinate sets.
            case gpD9SHADEREFFECTSECONDSET:
            case gpD9SHADEREFFECTUVTRANSFORMSECOND:
                if (f_.texCoordSets >= 2) t_("dcl_texcoord1 v6\n");
                break;
            default:
                for (int32_t i = 0; i < f_.texCoordSets; ++i) t_("dcl_texcoord%u v%u\n", unsigned(i), unsigned(i + 5));
                break;
        }
        if (f_.morph) {
            t_("dcl_position1 v14\n");
            if (normals_) t_("dcl_normal1 v15\n");
        }
    }

    // The position (morphed, skinned) into oPos, fog, and the normal's
    // register name, renormalised when asked.
    void PositionAndNormal() {
        // Without morph or skinning the input position goes straight to oPos, and p_ and n_ keep
        // naming v0 and v3. Otherwise the transform has to wait until r3 is complete.
        if (!f_.morph && !Skinned()) t_("m4x4 oPos.xyzw, v0, c[0]\n");
        const char* skinPosition = "v0";
        const char* skinNormal = "v3";
        if (f_.morph) Morph(&skinPosition, &skinNormal);
        if (Skinned()) Skin(skinPosition, skinNormal);
        if (f_.morph || Skinned()) {
            p_ = "r3";
            if (normals_) n_ = "r5";
            // Skin's m4x3 writes xyz alone, and a morph leaves a weighted sum in w. Restoring the
            // input's w gives the m4x4 below a defined fourth component.
            t_("mov r3.w, v0.w\n");
            t_("m4x4 oPos.xyzw, r3, c[0]\n");
        }
        if (f_.fog) Fog();
        if (f_.renormalize && normals_) {
            // Input registers can't be written, so the result goes to r5 even when n_ is still v3,
            // and n_ is then switched so that later stages read the unit normal.
            t_("dp3 r5.w, %s, %s\n", n_, n_);
            t_("rsq r5.w, r5.w\n");
            t_("mul r5.xyz, %s, r5.w\n", n_);
            n_ = "r5";
        }
    }

    // Two positions (and normals) blended by the morph weights; with
    // skinning into r2 and r4 for the bones to take.
    void Morph(const char** skinPosition, const char** skinNormal) {
        // The morph register's x weights the base shape and y the target, so weights of 0.75 and
        // 0.25 give three quarters base and one quarter target. The weights aren't forced to sum
        // to 1. Unskinned results go to r3 and r5, the registers Skin would fill, so the code
        // after both cases is the same.
        const int32_t m = slots_.morph;
        if (!Skinned()) {
            t_("mul r3, v0, c[%d].x\n", m);
            t_("mad r3, v14, c[%d].y, r3\n", m);
            p_ = "r3";
            if (normals_) {
                t_("mul r5, v3, c[%d].x\n", m);
                t_("mad r5, v15, c[%d].y, r5\n", m);
                n_ = "r5";
            }
        } else {
            t_("mul r2, v0, c[%d].x\n", m);
            t_("mad r2, v14, c[%d].y, r2\n", m);
            *skinPosition = "r2";
            if (normals_) {
                t_("mul r4, v3, c[%d].x\n", m);
                t_("mad r4, v15, c[%d].y, r4\n", m);
                *skinNormal = "r4";
            }
        }
    }

    // The position (and normal) through the weighted bone matrices into r3 (and r5).
    void Skin(const char* skinPosition, const char* skinNormal) {
        const int32_t b = slots_.bones;
        const bool vs11 = level_ == gpD9SHADERVS11;
        const int32_t weights = f_.boneWeights;
        // Three ways through, and two of them leave something for TangentSpace: one bone leaves
        // a0.x loaded, several bones with normals leave the blended matrix in r8 to r10. The v2
        // indices are added to the base unscaled, so they must already be register offsets: with
        // three-row matrices packed back to back, bone 4 is stored as 12.
        if (weights == 1) {
            t_(vs11 ? "mov a0.x, v2.x\n" : "mova a0.x, v2.x\n");
            t_("m4x3 r3.xyz, %s, c[a0.x + %d]\n", skinPosition, b);
            if (normals_) t_("m3x3 r5.xyz, %s, c[a0.x + %d]\n", skinNormal, b);
        } else if (normals_) {
            // vs_2_0 and up load the address components in one mova. vs_1_1 has only a0.x, filled
            // with mov, so there it is reloaded for each bone and must be loaded before the rows
            // that use it.
            if (!vs11) t_("mova a0.%s, v2\n", kMask[weights - 1]);
            for (int32_t i = 0; i < weights; ++i) {
                const char c = kComp[i];
                const char a = vs11 ? 'x' : c;
                if (vs11) t_("mov a0.x, v2.%c\n", c);
                for (int32_t row = 0; row < 3; ++row) {
                    // The first bone starts the sum with mul, as the temporaries hold nothing yet;
                    // the others add with mad. Weights are read from v1 as they are, with no last
                    // weight derived from the rest, so they should sum to 1 in the vertex data.
                    if (i == 0)
                        t_("mul r%d, v1.%c, c[a0.%c + %d]\n", 8 + row, c, a, b + row);
                    else
                        t_("mad r%d, v1.%c, c[a0.%c + %d], r%d\n", 8 + row, c, a, b + row, 8 + row);
                }
            }
            t_("m4x3 r3.xyz, %s, r8\n", skinPosition);
            t_("m3x3 r5.xyz, %s, r8\n", skinNormal);
        } else {
            if (!vs11) t_("mova a0.%s, v2\n", kMask[weights - 1]);
            // Without a normal, each bone moves the position on its own and the results are summed
            // in r3. r5 can serve as scratch because no normal lives there in this case.
            for (int32_t i = 0; i < weights; ++i) {
                const char c = kComp[i];
                if (vs11) {
                    t_("mov a0.x, v2.%c\n", c);
                    t_("m4x3 r5.xyz, %s, c[a0.x + %d]\n", skinPosition, b);
                } else {
                    t_("m4x3 r5.xyz, %s, c[a0.%c + %d]\n", skinPosition, c, b);
                }
                if (i == 0)
                    t_("mul r3.xyz, v1.%c, r5.xyz\n", c);
                else
                    t_("mad r3.xyz, v1.%c, r5.xyz, r3.xyz\n", c);
            }
        }
        // The effects that read the normal's w need it after the 3x3 product.
        const int32_t e = f_.effect;
        if (normals_ && (e == gpD9SHADEREFFECTENVMAP || e == gpD9SHADEREFFECTBUMPENVMAP ||
                         e == gpD9SHADEREFFECTREFLECTION || e == gpD9SHADEREFFECTBUMPREFLECTION))
            t_("mov r5.w, v3.w\n");
    }

    // The fog factor from the depth (c3): written by the device on W-fog
    // devices, else linear or exponential with the fog register.
    void Fog() {
        const int32_t fogReg = slots_.fog;
        // AllocateRegisters gives no fog register under this same condition, so the branch must
        // return before fogReg is printed.
        if (g_wFog) {
            t_("dp4 oFog, %s, c[3]\n", p_);
            return;
        }
        t_("dp4 r0.w, %s, c[3]\n", p_);
        // vs_1_1's expp leaves 1 in w; its approximate 2^x is in z.
        const char* power = level_ == gpD9SHADERVS11 ? "r0.z" : "r0.w";
        switch (f_.fog) {
            // The factor is depth times x plus y. For fog from 10 to 110, x = -0.01 and y = 1.1,
            // so a depth of 60 gives 0.5.
            case gpD9SHADERFOGLINEAR: t_("mad oFog, r0.w, c[%d].x, c[%d].y\n", fogReg, fogReg); break;
            case gpD9SHADERFOGEXP:
                // expp raises 2, not e, to the power, so the density in x has to be scaled for
                // base 2. The reciprocal turns growth into decay: a product of 1 gives 2 and then
                // a factor of 0.5.
                t_("mul r0.w, r0.w, c[%d].x\n", fogReg);
                t_("expp %s, r0.w\n", power);
                t_("rcp oFog, %s\n", power);
                break;
            default:
                t_("mul r0.w, r0.w, c[%d].x\n", fogReg);
                // Squaring the scaled depth is the sole difference from the exponential case: a
                // product of 2 becomes 4, and the factor is 1/16.
                t_("mul r0.w, r0.w, r0.w\n");
                t_("expp %s, r0.w\n", power);
                t_("rcp oFog, %s\n", power);
                break;
        }
    }

    // oD0: ambient, plus the lights in groups of up to four, modulated by
    // the material colour when asked.
    void Colour() {
        if (normals_ && LightCount() > 0) {
            t_(f_.prelit ? "add r11, v4, c[4]\n" : "mov r11, c[4]\n");
            // One count runs through the three light kinds, so the light that ends the sum is
            // found whatever its kind. With one directional and two point lights, the second point
            // light brings it to 3 and writes oD0, unless the material colour has still to be
            // multiplied in.
            int32_t done = 0;
            DirectionalLights(&done);
            PointLights(&done);
            SpotLights(&done);
            if (f_.modulate) t_("mul oD0, r11, c[%d]\n", slots_.materialColour);
        } else if (f_.modulate) {
            t_(f_.prelit ? "add r11, v4, c[4]\n" : "mov r11, c[4]\n");
            t_("mul oD0, r11, c[%d]\n", slots_.materialColour);
        } else {
            t_(f_.prelit ? "add oD0, v4, c[4]\n" : "mov oD0, c[4]\n");
        }
    }

    // Each light has a direction register followed by a colour register. Five lights make a group
    // of four and a group of one, whose direction is in c13 and colour in c14. The sign is flipped
    // because the direction points away from the light, and c5.w, the first direction's w, is the
    // floor for the factors.
    void DirectionalLights(int32_t* done) {
        for (int32_t g = 0; g < f_.directional; g += 4) {
            const int32_t k = f_.directional - g < 4 ? f_.directional - g : 4;
            for (int32_t i = 0; i < k; ++i) t_("dp3 r6.%c, c[%d], %s\n", kComp[i], kFirstLight + 2 * (g + i), n_);
            t_("max r6.%s, c[5].w, -r6.%s\n", kMask[k - 1], kMask[k - 1]);
            for (int32_t i = 0; i < k; ++i)
                LightColour(t_, kFirstLight + 2 * (g + i) + 1, i, ++*done == LightCount(), f_.modulate);
        }
    }

    // A group is one register holding a fall-off value per light, then a position and a colour for
    // each, so it spans 1 + 2k registers. Five lights take nine registers and then three, the
    // total AllocateRegisters reserved.
    void PointLights(int32_t* done) {
        int32_t reg = pointBase_;
        for (int32_t g = 0; g < f_.point; g += 4) {
            const int32_t k = f_.point - g < 4 ? f_.point - g : 4;
            const char* mk = kMask[k - 1];
            for (int32_t i = 0; i < k; ++i) {
                const char c = kComp[i];
                t_("add r7.xyz, -c[%d].xyz, %s.xyz\n", reg + 1 + 2 * i, p_);
                t_("dp3 r1.%c, r7, r7\n", c);
                t_("rsq r1.%c, r1.%c\n", c, c);
                t_("dp3 r6.%c, %s, r7\n", c, n_);
            }
            // r1 holds 1/distance, and r6 the unnormalised dot product, which still contains the
            // distance. Their product after subtracting the fall-off value v is cosine * (1 - v *
            // distance). With v = 0.1 and a distance of 4 that is 4 * (0.25 - 0.1) = 0.6 times the
            // cosine. The max makes it zero from distance 1/v onwards.
            t_("max r8.%s, c[%d].%s, r1.%s\n", mk, reg, mk, mk);
            t_("max r6.%s, c[%d].wwww, -r6.%s\n", mk, reg + 1, mk);
            t_("add r8.%s, -c[%d].%s, r8.%s\n", mk, reg, mk, mk);
            t_("mul r6.%s, r6.%s, r8.%s\n", mk, mk, mk);
            for (int32_t i = 0; i < k; ++i) LightColour(t_, reg + 2 + 2 * i, i, ++*done == LightCount(), f_.modulate);
            reg += 1 + 2 * k;
        }
    }

    // Same scheme as PointLights, with four registers per light after the shared one: position,
    // axis, cone scale and offset, colour. A group therefore spans 1 + 4k registers.
    void SpotLights(int32_t* done) {
        int32_t reg = spotBase_;
        for (int32_t g = 0; g < f_.spot; g += 4) {
            const int32_t k = f_.spot - g < 4 ? f_.spot - g : 4;
            const char* mk = kMask[k - 1];
            for (int32_t i = 0; i < k; ++i) {
                const char c = kComp[i];
                t_("add r7.xyz, -c[%d].xyz, %s.xyz\n", reg + 1 + 4 * i, p_);
                t_("dp3 r1.%c, r7, r7\n", c);
                t_("rsq r1.%c, r1.%c\n", c, c);
                t_("dp3 r6.%c, %s, r7\n", c, n_);
                // The vector is normalised only after r6 has taken its dot product, because the
                // fall-off below needs the distance still in r6, while the cone test needs a unit
                // vector.
                t_("mul r7.xyz, r7.xyz, r1.%c\n", c);
                t_("dp3 r7.w, r7, c[%d]\n", reg + 2 + 4 * i);
                // The cone factor is linear in the cosine to the axis. For zero at 0.5 and full
                // strength at 0.75, x = 4 and y = -2, so a cosine of 0.625 gives 0.5.
                t_("mad r9.%c, r7.w, c[%d].x, c[%d].y\n", c, reg + 3 + 4 * i, reg + 3 + 4 * i);
            }
            t_("max r8.%s, c[%d].%s, r1.%s\n", mk, reg, mk, mk);
            t_("max r9.%s, c[%d].wwww, r9.%s\n", mk, reg + 1, mk);
            t_("max r6.%s, c[%d].wwww, -r6.%s\n", mk, reg + 1, mk);
            t_("add r8.%s, -c[%d].%s, r8.%s\n", mk, reg, mk, mk);
            t_("mul r6.%s, r6.%s, r8.%s\n", mk, mk, mk);
            t_("mul r6.%s, r6.%s, r9.%s\n", mk, mk, mk);
            for (int32_t i = 0; i < k; ++i) LightColour(t_, reg + 4 + 4 * i, i, ++*done == LightCount(), f_.modulate);
            reg += 1 + 4 * k;
        }
    }

    // Effects 8 and 9: the tangent frame (tangent r4, binormal r2, normal),
    // the first light in it, packed as a colour, and the frame rows of effect 9.
    void TangentSpace() {
        const int32_t b = slots_.bones, e = slots_.effect;
        // The tangent goes through the matrix Skin used for the normal: directly through a0.x for
        // one bone, or the blend left in r8 to r10.
        if (Skinned()) {
            if (f_.boneWeights == 1)
                t_("m3x3 r4.xyz, v13, c[a0.x + %d]\n", b);
            else
                t_("m3x3 r4.xyz, v13, r8\n");
            if (f_.renormalize) {
                t_("dp3 r4.w, r4, r4\n");
                t_("rsq r4.w, r4.w\n");
                t_("mul r4.xyz, r4, r4.w\n");
            }
            // A value is not less than itself, so this writes 0. m3x3 fills xyz alone, and the
            // cross product below reads the whole register, so w needs a defined value; the same
            // holds for the normal's w set further down.
            t_("slt r4.w, v13.w, v13.w\n");
        } else {
            t_("mov r4, v13\n");
        }
        if (f_.morph || Skinned()) t_("mov %s.w, v3.w\n", n_);
        // The two instructions form the cross product tangent x normal: a tangent of (1,0,0) and a
        // normal of (0,0,1) give (0,-1,0). Swapping the operands would flip the binormal.
        t_("mul r2, r4.zxyw, %s.yzxw\n", n_);
        t_("mad r2, r4.yzxw, %s.zxyw, -r2\n", n_);
        t_("dp3 r2.w, r2, r2\n");
        t_("rsq r2.w, r2.w\n");
        t_("mul r2.xyz, r2, r2.w\n");
        if (f_.prelit) t_("mov oD0, v4\n");
        const char* scale = TangentLight();
        if (scale) {
            // Effect 8 passes the packed light as a texture coordinate. Effect 9 passes it as a
            // colour, moving to oD1 when the vertex colour already occupies oD0. With a scale of
            // 0.5 the mad maps -1 to 0 and 1 to 1.
            const char* target = f_.effect == gpD9SHADEREFFECTTANGENTLIGHT ? "oT2" : f_.prelit ? "oD1" : "oD0";
            t_("mad %s.xyz, r1, c[5].%s, c[5].%s\n", target, scale, scale);
        }
        if (f_.effect == gpD9SHADEREFFECTTANGENTFRAME) {
            for (int32_t row = 0; row < 2; ++row) {
                t_("dp3 oT%d.x, c[%d], r4\n", 2 + row, e + row);
                t_("dp3 oT%d.y, c[%d], r2\n", 2 + row, e + row);
                t_("dp3 oT%d.z, c[%d], %s\n", 2 + row, e + row, n_);
            }
        }
        // The first stage gets the last coordinate set and the second gets set 0: with two sets
        // that is v6 and v5, with one set both read v5.
        t_("mov oT0.xy, v%d\n", 4 + f_.texCoordSets);
        t_("mov oT1.xy, v5\n");
    }

    // The first light's direction in tangent space into r1 (directional, or
    // point or spot with their fall-off); the component of c5 that packs it
    // into 0..1, or null without a light.
    const char* TangentLight() {
        // A directional light wins over the others, then a point light, then a spot. Since the
        // chosen kind has none before it, its block starts at c5. For point and spot lights c5 is
        // read differently than in Colour: x and y scale and offset the distance, z packs the
        // vector, w is the floor.
        if (f_.directional > 0) {
            t_("dp3 r1.x, c[5], r4\n");
            t_("dp3 r1.y, c[5], r2\n");
            t_("dp3 r1.z, c[5], %s\n", n_);
            t_("dp3 r1.w, r1, r1\n");
            t_("rsq r1.w, r1.w\n");
            t_("mul r1.xyz, r1, r1.w\n");
            return "w";
        }
        if (f_.point == 0 && f_.spot == 0) return nullptr;
        const bool spot = f_.point == 0;
        t_("add r7.xyz, c[1 + 5].xyz, -%s.xyz\n", p_);
        t_("dp3 r7.w, r7, r7\n");
        t_("rsq r7.w, r7.w\n");
        t_("mul r7.xyz, r7, r7.w\n");
        if (spot) {
            t_("dp3 r9.w, r7, c[2 + 5]\n");
            t_("mad r9.w, r9.w, c[3 + 5].x, c[3 + 5].y\n");
        }
        // r7.w held 1/distance for the normalising, so its reciprocal gives the distance back for
        // the linear fall-off.
        t_("rcp r7.w, r7.w\n");
        t_("mad r7.w, r7.w, c[5].x, c[5].y\n");
        t_("max r7.w, r7.w, c[5].w\n");
        if (spot) t_("max r9.w, r9.w, c[5].w\n");
        t_("dp3 r1.x, r7, r4\n");
        t_("dp3 r1.y, r7, r2\n");
        t_("dp3 r1.z, r7, %s\n", n_);
        t_("dp3 r1.w, r1, r1\n");
        t_("rsq r1.w, r1.w\n");
        t_("mul r1.xyz, r1, r1.w\n");
        // Fall-off is applied after normalising, since rsq would otherwise divide it out again.
        // The packed vector thus shortens as the light fades.
        t_("mul r1.xyz, r1, r7.w\n");
        if (spot) t_("mul r1.xyz, r1, r9.w\n");
        return "z";
    }

    // The reflection of the eye vector (eye position register `eye`) about
    // the normal, through three rows from `rows`, into oT`unit`.
    void Reflection(int32_t eye, int32_t rows, int32_t unit) {
        // With v the unit vector to the eye, the result is 2(n.v)n - v: for n = (0,0,1) and v =
        // (0.6,0,0.8) it is (-0.6,0,0.8). r7 is overwritten here, so this must come after the
        // lights.
        t_("add r7.xyz, c[%d].xyz, -%s.xyz\n", eye, p_);
        t_("dp3 r7.w, r7, r7\n");
        t_("rsq r7.w, r7.w\n");
        t_("mul r7.xyz, r7, r7.w\n");
        t_("dp3 r7.w, r7, %s\n", n_);
        t_("add r7.w, r7.w, r7.w\n");
        t_("mad r7, r7.w, %s, -r7\n", n_);
        for (int32_t i = 0; i < 3; ++i) t_("dp3 oT%d.%c, r7, c[%d]\n", unit, kComp[i], rows + i);
    }

    // Set 0, and set 0 moved by the normal against two registers (the emboss shift).
    void NormalOffset() {
        const int32_t e = slots_.effect;
        t_("dp3 r9.x, %s, c[%d]\n", n_, e);
        t_("dp3 r9.y, %s, c[%d]\n", n_, e + 1);
        t_("mov oT0.xy, v5\n");
        t_("add oT1.xy, r9.xy, v5.xy\n");
    }

    void TextureOutputs() {
        const int32_t e = slots_.effect;
        switch (f_.effect) {
            case gpD9SHADEREFFECTBUMP: NormalOffset(); break;
            case gpD9SHADEREFFECTENVMAP:
                // Without a coordinate set for a base texture, the generated coordinates move down
                // to unit 0. The reflection effect below does the same.
                if (f_.texCoordSets > 0) {
                    t_("mov oT0.xy, v5\n");
                    t_("dp4 oT1.x, %s, c[%d]\n", n_, e);
                    t_("dp4 oT1.y, %s, c[%d]\n", n_, e + 1);
                } else {
                    t_("dp4 oT0.x, %s, c[%d]\n", n_, e);
                    t_("dp4 oT0.y, %s, c[%d]\n", n_, e + 1);
                }
                break;
            case gpD9SHADEREFFECTBUMPENVMAP:
                t_("dp4 oT2.x, %s, c[%d]\n", n_, e + 2);
                t_("dp4 oT2.y, %s, c[%d]\n", n_, e + 3);
                NormalOffset();
                break;
            case gpD9SHADEREFFECTSECONDSET: t_("mov oT0.xy, v6\n"); break;
            case gpD9SHADEREFFECTDUAL:
                t_("mov oT0.xy, v5\n");
                t_("mov oT1.xy, v5\n");
                break;
            case gpD9SHADEREFFECTUVTRANSFORM:
                // Direct3D fills a two-component coordinate out to (u, v, 0, 1), so with such data
                // the w of each row acts as the translation.
                t_("dp4 oT0.x, v5, c[%d]\n", e);
                t_("dp4 oT0.y, v5, c[%d]\n", e + 1);
                break;
            case gpD9SHADEREFFECTUVTRANSFORMSECOND:
                t_("dp4 oT0.x, v6, c[%d]\n", e);
                t_("dp4 oT0.y, v6, c[%d]\n", e + 1);
                break;
            case gpD9SHADEREFFECTTANGENTLIGHT:
            case gpD9SHADEREFFECTTANGENTFRAME: break;  // the tangent-space path wrote them
            case gpD9SHADEREFFECTREFLECTION:
                if (f_.texCoordSets > 0) {
                    t_("mov oT0.xy, v5\n");
                    Reflection(e, e + 1, 1);
                } else {
                    Reflection(e, e + 1, 0);
                }
                break;
            case gpD9SHADEREFFECTBUMPREFLECTION:
                // Six registers in a row: two for the offset, one for the eye position and three
                // rows. The effect's entry in kEffectRegisters must cover what is addressed here.
                NormalOffset();
                Reflection(e + 2, e + 3, 2);
                break;
            default:
                for (int32_t i = 0; i < f_.texCoordSets; ++i) t_("mov oT%u.xy, v%u\n", unsigned(i), unsigned(i + 5));
                break;
        }
    }

    const Fields f_;
    const int32_t level_;
    Text t_;
    GpD9ShaderSlots slots_;
    int32_t pointBase_ = 0, spotBase_ = 0;
    bool normals_ = false, tangent_ = false;
    const char* p_ = "v0";  // the position's register
    const char* n_ = "v3";  // the normal's register
};

}  // namespace

// Widening each byte before shifting keeps the top one out of the sign bit of an int. Bytes 1, 2,
// 3, 4 pack to 0x04030201.
uint32_t GpD9ShaderDescWord(GpD9ShaderDesc d) {
    return uint32_t(d.lights) | uint32_t(d.spotsTex) << 8 | uint32_t(d.vertex) << 16 | uint32_t(d.fogEffect) << 24;
}

// Reverses GpD9ShaderDescWord. The initialiser relies on the struct's member order, so reordering
// the members would break the round trip.
GpD9ShaderDesc GpD9ShaderDescFromWord(uint32_t w) {
    return GpD9ShaderDesc{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
}

int32_t GpD9ShaderLevelGet() { return g_level; }
int32_t GpD9ShaderConstantLimitGet() { return g_constantLimit; }

void GpD9ShaderLevelSet(int32_t level, int32_t constantLimit, GxBool wFog) {
    g_level = level;
    // The cap keeps an effect slot counted back from the limit within a byte: 256 - 2 = 254.
    g_constantLimit = constantLimit > 256 ? 256 : constantLimit;
    g_wFog = wFog;
}

// Follows the sums in AllocateRegisters and has to change with them. Bones aren't included, and a
// fog register is counted even under W-fog, where none is assigned, so the result can be one
// higher than the registers used.
int32_t GpD9ShaderConstantCount(GpD9ShaderDesc desc) {
    Fields f = Split(desc);
    int32_t n = kFirstLight + 2 * f.directional;
    if (f.point) n += (f.point + 3) / 4 + 2 * f.point;
    if (f.spot) n += (f.spot + 3) / 4 + 4 * f.spot;
    if (f.modulate) ++n;
    if (f.fog) ++n;
    n += EffectRegisters(f.effect);
    if (f.morph) ++n;
    return n;
}

// On failure the slots hold the empty marker and out is left as it was; on success out is
// replaced. slots may be null, but out may not.
GxBool GpD9ShaderProgramText(GpD9ShaderDesc desc, GpD9ShaderSlots* slots, std::string* out) {
    GpD9ShaderSlots none;
    std::memset(&none, gpD9SHADERNOSLOT, sizeof none);
    if (slots) *slots = none;
    const int32_t level = g_level;
    if (level != gpD9SHADERVS11 && level != gpD9SHADERVS20 && level != gpD9SHADERVS2X) return GX_FALSE;
    // A vertex blends at most four bones (x, y, z, w of its weights); a
    // descriptor asking for more has no program.
    if (GpD9ShaderBoneWeights(desc) > 4) return GX_FALSE;
    ProgramWriter writer(desc, level, out);
    writer.Write();
    if (slots) *slots = writer.Slots();
    return GX_TRUE;
}

// Returns null if the text, the assembly or the device shader fails. The slots are filled before
// assembling, so the returned pointer, not the slots, tells whether there is a shader.
IDirect3DVertexShader9* GpD9ShaderGenerate(GpD9ShaderDesc desc, GpD9ShaderSlots* slots) {
    std::string text;
    if (!GpD9ShaderProgramText(desc, slots, &text)) return nullptr;
    ID3DXBuffer* tokens = nullptr;
    if (FAILED(D3DXAssembleShader(text.c_str(), UINT(text.size()), nullptr, nullptr, D3DXSHADER_SKIPOPTIMIZATION,
                                  &tokens, nullptr)) ||
        !tokens)
        return nullptr;
    IDirect3DVertexShader9* shader = nullptr;
    // The token pointer refers to memory inside the buffer, so the shader has to be made before
    // the buffer is released.
    if (!GxD9VertexShaderMake(static_cast<const DWORD*>(tokens->GetBufferPointer()), &shader)) shader = nullptr;
    tokens->Release();
    return shader;
}
