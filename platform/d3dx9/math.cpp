// Matrix and vector helpers and the byte buffer of the utility library.
#include <cstring>
#include <vector>

#include "platform/d3dx9.h"

// Supplies a reference-counted block of bytes and the 4x4 matrix and vector routines that treat a
// vector as a row multiplied from the left, with translation in the fourth row. The matrix
// functions other than identity, and the two vector transforms, finish reading their inputs before
// they write the result, so the output may be one of the inputs. They return the output pointer,
// which lets calls be nested.
const IID IID_ID3DXBuffer = {0x4b530100u, 0x3d39, 0x0009, {0x6b, 0x65, 0x73, 0x74, 0x72, 0x61, 0x6e, 0x65}};

namespace {

class Buffer : public ID3DXBuffer {
public:
    explicit Buffer(DWORD size) : bytes_(size, 0) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (KsGuidEqual(riid, IID_ID3DXBuffer)) {
            *ppv = static_cast<ID3DXBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG r = --refs_;
        if (r == 0) delete this;
        return r;
    }
    void* GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
    DWORD GetBufferSize() override { return DWORD(bytes_.size()); }

private:
    std::vector<unsigned char> bytes_;
    // The creator owns this first reference, so D3DXCreateBuffer hands the object out without an
    // AddRef, and one Release frees it.
    ULONG refs_ = 1;
};

}  // namespace

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = new Buffer(size);
    return D3D_OK;
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
    std::memset(out, 0, sizeof(*out));
    out->_11 = out->_22 = out->_33 = out->_44 = 1.0f;
    return out;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] =
                a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] + a->m[i][3] * b->m[3][j];
    *out = r;
    return out;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
    *out = r;
    return out;
}

D3DXMATRIX* D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    D3DXMATRIX r;
    D3DXMatrixMultiply(&r, a, b);
    return D3DXMatrixTranspose(out, &r);
}

// Leaves out the fourth row, so translation has no effect on a direction. The result isn't
// normalised: a matrix that scales by 2 doubles the length.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    D3DXVECTOR3 r = {v->x * m->_11 + v->y * m->_21 + v->z * m->_31, v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
                     v->x * m->_13 + v->y * m->_23 + v->z * m->_33};
    *out = r;
    return out;
}

D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    float x = v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + m->_41;
    float y = v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + m->_42;
    float z = v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + m->_43;
    float w = v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + m->_44;
    // Divides by w to return from homogeneous coordinates: (2, 4, 6) with w = 2 becomes (1, 2, 3).
    // A w of zero gives a factor of 0 instead of a division by zero.
    float inv = w != 0.0f ? 1.0f / w : 0.0f;
    *out = {x * inv, y * inv, z * inv};
    return out;
}
