// The team's five vertex shaders, assembled from text when the engine opens:
// two-bone skinning with the bones' rows at c9 + index (the indices arrive
// multiplied by three), one directional light over an ambient term, and the
// planar-shadow variants that only place the vertex. One text set is written
// for vs_1_1 (a0 loaded with mov) and one for vs_2_0 (mova); both compute the same.
// The design stores the two sets as finished token streams in the program; we
// keep them as text and assemble them with the driver's own assembler, so the
// tokens always match the dialect the driver reads and the text stays legible.
#include <string>

#include "graphics/gpteam.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9bind.h"
#include "platform/d3dx9.h"

namespace {

IDirect3DVertexShader9* g_shaders[gpTEAMSHADERCOUNT] = {};

// Inputs, the blended bone rows in r0-r2 and the skinned position in r4.
std::string SkinnedPosition(bool vs20, bool normals, int texSets) {
    std::string t = vs20 ? "vs_2_0\n" : "vs_1_1\n";
    t += "dcl_position0 v0\ndcl_blendweight0 v1\ndcl_blendindices0 v2\n";
    if (normals) t += "dcl_normal0 v3\n";
    if (texSets >= 1) t += "dcl_texcoord0 v5\n";
    if (texSets >= 2) t += "dcl_texcoord1 v6\n";
    const char* load = vs20 ? "mova" : "mov";
    t += std::string(load) + " a0.x, v2.x\n";
    t += "mul r0, v1.x, c[a0.x + 9]\nmul r1, v1.x, c[a0.x + 10]\nmul r2, v1.x, c[a0.x + 11]\n";
    t += std::string(load) + " a0.x, v2.y\n";
    t += "mad r0, v1.y, c[a0.x + 9], r0\nmad r1, v1.y, c[a0.x + 10], r1\nmad r2, v1.y, c[a0.x + 11], r2\n";
    t += "dp4 r4.x, r0, v0\ndp4 r4.y, r1, v0\ndp4 r4.z, r2, v0\nmov r4.w, v0.w\n";
    t += "dp4 oPos.x, c0, r4\ndp4 oPos.y, c1, r4\ndp4 oPos.z, c2, r4\ndp4 oPos.w, c3, r4\n";
    return t;
}

std::string SkinShader(bool vs20, int shader) {
    const int sets = shader == gpTEAMSHADERSKIN2 ? 2 : 1;
    std::string t = SkinnedPosition(vs20, true, sets);
    t += "dp4 oFog, c3, r4\n";
    // The normal through the blended rows, normalised.
    t += "dp3 r5.x, r0, v3\ndp3 r5.y, r1, v3\ndp3 r5.z, r2, v3\n";
    t += "dp3 r5.w, r5, r5\nrsq r5.w, r5.w\nmul r5.xyz, r5, r5.w\n";
    // Ambient plus the directional light's colour times max(c5.w, -(N . L)).
    // (vs_1_1 reads one constant per instruction.)
    t += "dp3 r6.x, r5, c5\nmax r6.x, c5.w, -r6.x\nmul r6.xyz, c6, r6.x\nadd oD0.xyz, r6, c4\nmov oD0.w, c4.w\n";
    t += "mov oT0.xy, v5\n";
    if (shader == gpTEAMSHADERSKIN1) t += "mov oT1.xy, v5\n";
    if (shader == gpTEAMSHADERSKIN2) t += "mov oT1.xy, v6\n";
    if (shader == gpTEAMSHADERSKINENV) t += "mov r7.xyz, r5\nmov r7.w, v0.w\ndp4 oT1.x, r7, c7\ndp4 oT1.y, r7, c8\n";
    return t;
}

}  // namespace

const char* GpTeamShaderName(int32_t shader) {
    static const char* const kNames[gpTEAMSHADERCOUNT] = {"one-set skin", "two-set skin", "environment skin",
                                                          "fog shadow", "shadow"};
    return shader >= 0 && shader < gpTEAMSHADERCOUNT ? kNames[shader] : "";
}

std::string GpTeamShaderText(int32_t shader, GxBool vs20) {
    switch (shader) {
        case gpTEAMSHADERSKIN1:
        case gpTEAMSHADERSKIN2:
        case gpTEAMSHADERSKINENV: return SkinShader(vs20 != 0, shader);
        case gpTEAMSHADERSHADOWFOG: return SkinnedPosition(vs20 != 0, false, 0) + "dp4 oFog, c3, r4\n";
        case gpTEAMSHADERSHADOW: return SkinnedPosition(vs20 != 0, false, 0);
        default: return std::string();
    }
}

GxBool GpTeamShadersCreate() {
    GpTeamShadersRelease();
    const D3DCAPS9* caps = GxD9DeviceCapsGet();
    if (!caps) return GX_FALSE;
    const bool vs20 = (caps->VertexShaderVersion & 0xFFFF) >= 0x200;
    for (int32_t s = 0; s < gpTEAMSHADERCOUNT; ++s) {
        const std::string text = GpTeamShaderText(s, vs20 ? GX_TRUE : GX_FALSE);
        ID3DXBuffer* tokens = nullptr;
        if (FAILED(D3DXAssembleShader(text.c_str(), UINT(text.size()), nullptr, nullptr, 0, &tokens, nullptr)) ||
            !tokens || !GxD9VertexShaderMake(static_cast<const DWORD*>(tokens->GetBufferPointer()), &g_shaders[s])) {
            if (tokens) tokens->Release();
            g_shaders[s] = nullptr;
            GpTeamShadersRelease();
            return GX_FALSE;
        }
        tokens->Release();
    }
    return GX_TRUE;
}

void GpTeamShadersRelease() {
    for (IDirect3DVertexShader9*& s : g_shaders)
        if (s) {
            s->Release();
            s = nullptr;
        }
}

IDirect3DVertexShader9* GpTeamShaderGet(int32_t shader) {
    return shader >= 0 && shader < gpTEAMSHADERCOUNT ? g_shaders[shader] : nullptr;
}
