// The platform's Direct3D 9 utility library: matrix and vector helpers and
// the byte buffer object the utilities hand out.
//
// Matrices are the device's row-major D3DMATRIX with row vectors: a point p
// maps to p x M. Products may write into one of their inputs.
#pragma once
#include "platform/d3d9.h"

typedef D3DMATRIX D3DXMATRIX;
typedef D3DVECTOR D3DXVECTOR3;
struct D3DXVECTOR4 {
    float x, y, z, w;
};

extern const IID IID_ID3DXBuffer;

// A block of bytes with a reference count (shader tokens, messages).
class ID3DXBuffer : public IUnknown {
public:
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;
};

// A new zeroed buffer of `size` bytes.
HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer);

// Shader assembly. The assembler reads vertex-shader text of the versions
// vs_1_1, vs_2_0 and vs_2_x: dcl_<usage><index> declarations; mov, mova,
// add, sub, mul, mad, dp3, dp4, min, max, rcp, rsq, exp, expp, log, logp,
// slt, sge, frc, lit, dst and the m4x4, m4x3, m3x4, m3x3, m3x2 macros; def
// for constants; registers r, v, c (also c[n] and c[a0.x + n]), a0, oPos,
// oFog, oPts, oD0-1, oT0-7 with write masks, swizzles and negation; comments
// after "//" or ";". It checks the rules of each version (vs_1_1: one
// constant register per instruction, no mova, a0.x only, 128 instruction
// slots; vs_2_0/vs_2_x: 256 slots; register ranges) and of every program:
// declarations first and once each, inputs read only when declared,
// temporaries and a0 components read only after they are written, macro
// rows inside the register file and the macro's exact write mask, one
// component for scalar sources. It writes the device's token stream
// (version token, instructions, end token); macros stay macro tokens.
#define D3DXSHADER_DEBUG 0x1
#define D3DXSHADER_SKIPVALIDATION 0x2
#define D3DXSHADER_SKIPOPTIMIZATION 0x4

struct D3DXMACRO {
    LPCSTR Name;
    LPCSTR Definition;
};
class ID3DXInclude;

// Assembles `length` bytes of text. Defines and include handlers are not
// supported (null). On success *shader holds the tokens; on failure the
// result is D3DERR_INVALIDCALL and *errors (when asked for) the message
// "line <n>: <reason>".
HRESULT D3DXAssembleShader(LPCSTR text, UINT length, const D3DXMACRO* defines, ID3DXInclude* include, DWORD flags,
                           ID3DXBuffer** shader, ID3DXBuffer** errors);

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
// out = a x b (a applies first).
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
// out = transpose(a x b).
D3DXMATRIX* D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m);
// The direction v x M (no translation).
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// The point (v, 1) x M divided by its w.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
