// Matrix and vector helpers of the utility library.
#include <gtest/gtest.h>

#include "platform/d3dx9.h"

namespace {

// Builds small matrices with Translation and Scale, then checks products, point and direction
// transforms and the perspective divide against hand-worked values. A second test covers a byte
// buffer's size and reference count.
D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    m._41 = x, m._42 = y, m._43 = z;
    return m;
}

D3DXMATRIX Scale(float s) {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    m._11 = m._22 = m._33 = s;
    return m;
}

TEST(D3DXMath, ProductsApplyTheLeftMatrixFirstAndMayOverwriteAnInput) {
    D3DXMATRIX t = Translation(1, 2, 3), s = Scale(2);
    D3DXMATRIX ts;
    D3DXMatrixMultiply(&ts, &t, &s);  // translate, then scale
    D3DXVECTOR3 p = {1, 1, 1}, out;
    // Row vectors: (1, 1, 1) moves to (2, 3, 4), then doubles to (4, 6, 8). Scaling first would
    // give x = 3.
    D3DXVec3TransformCoord(&out, &p, &ts);
    EXPECT_FLOAT_EQ(out.x, 4.0f);
    EXPECT_FLOAT_EQ(out.z, 8.0f);
    D3DXVec3TransformNormal(&out, &p, &ts);
    EXPECT_FLOAT_EQ(out.y, 2.0f) << "directions ignore the translation";
    D3DXMatrixMultiply(&t, &t, &s);
    EXPECT_FLOAT_EQ(t._41, 2.0f);
    D3DXMATRIX tr;
    // The product holds 2 * 2 = 4 in _41; transposing moves it to _14.
    D3DXMatrixMultiplyTranspose(&tr, &ts, &s);
    EXPECT_FLOAT_EQ(tr._14, 4.0f);
    EXPECT_FLOAT_EQ(tr._41, 0.0f);
    D3DXMATRIX projective;
    D3DXMatrixIdentity(&projective);
    projective._34 = 1.0f;
    projective._44 = 0.0f;
    D3DXVECTOR3 q = {2, 4, 2};
    // w = z * _34 + _44 = 2, so x = 2 / 2 = 1.
    D3DXVec3TransformCoord(&out, &q, &projective);
    EXPECT_FLOAT_EQ(out.x, 1.0f) << "divided by w";
}

TEST(D3DXMath, BuffersHoldBytesAndCountReferences) {
    ID3DXBuffer* b = nullptr;
    ASSERT_EQ(D3DXCreateBuffer(16, &b), D3D_OK);
    EXPECT_EQ(b->GetBufferSize(), 16u);
    static_cast<unsigned char*>(b->GetBufferPointer())[15] = 7;
    b->AddRef();
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_EQ(b->Release(), 0u);
}

}  // namespace
