// Draw calls of the stand-in device: checked against the bound buffers and
// recorded, with copies of their vertices and indices and of every state in
// force, for tests and for a rasterizer.
#include <algorithm>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "d3d9/gl/renderer.h"
#include "d3d9/objects.h"

namespace ksd3d {

namespace {

UINT VerticesFor(D3DPRIMITIVETYPE type, UINT n) {
    switch (type) {
        case D3DPT_POINTLIST: return n;
        case D3DPT_LINELIST: return 2 * n;
        case D3DPT_LINESTRIP: return n + 1;
        case D3DPT_TRIANGLELIST: return 3 * n;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN: return n + 2;
    }
    return 0;
}

// Index i of 2- or 4-byte little-endian indices.
uint32_t IndexAt(const uint8_t* bytes, UINT size, UINT i) {
    return size == 4 ? uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                           uint32_t(bytes[4 * i + 3]) << 24
                     : uint32_t(bytes[2 * i]) | uint32_t(bytes[2 * i + 1]) << 8;
}

// The smallest and largest of `count` (> 0) indices of `size` bytes, read
// as native words (the indices are little-endian, as the host is).
template <class T>
void Bounds(const uint8_t* bytes, UINT count, uint32_t* lo, uint32_t* hi) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "indices are read as native words");
    T low = std::numeric_limits<T>::max(), high = 0;
    for (UINT i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, bytes + size_t(i) * sizeof(T), sizeof(T));
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    *lo = low;
    *hi = high;
}

#ifdef __SSE2__
// 16-bit indices eight at a time (every draw's indices are checked, and most
// are 16-bit): SSE2 compares signed words, so each index is moved into the
// signed range (its top bit flipped) and back.
template <>
void Bounds<uint16_t>(const uint8_t* bytes, UINT count, uint32_t* lo, uint32_t* hi) {
    const __m128i flip = _mm_set1_epi16(-0x8000);
    __m128i low = _mm_set1_epi16(0x7FFF), high = flip;
    UINT i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size_t(i) * 2)), flip);
        low = _mm_min_epi16(low, v);
        high = _mm_max_epi16(high, v);
    }
    int16_t lows[8], highs[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lows), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(highs), high);
    uint32_t l = 0xFFFF, h = 0;
    for (int k = 0; k < 8; ++k) {
        l = std::min<uint32_t>(l, uint16_t(lows[k]) ^ 0x8000u);
        h = std::max<uint32_t>(h, uint16_t(highs[k]) ^ 0x8000u);
    }
    for (; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, bytes + size_t(i) * 2, 2);
        l = std::min<uint32_t>(l, v);
        h = std::max<uint32_t>(h, v);
    }
    *lo = l;
    *hi = h;
}
#endif

}  // namespace

// Checks a draw, records it with the vertices, indices and state it uses (while records are kept), then draws it
// through the renderer if any; D3DERR_INVALIDCALL outside a scene, without a vertex format, or when streams or
// indices fall short.
HRESULT Device::RecordDraw(DrawRecord::Kind kind, D3DPRIMITIVETYPE type, UINT primitiveCount, INT baseVertex,
                           UINT minIndex, UINT numVertices, UINT startIndex, UINT startVertex, const void* upVertices,
                           UINT upStride, const void* upIndices, D3DFORMAT upIndexFormat) {
    if (!inScene) return D3DERR_INVALIDCALL;
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return D3DERR_INVALIDCALL;
    if (primitiveCount == 0) return D3D_OK;
    if (!declaration && fvf == 0) return D3DERR_INVALIDCALL;
    const bool up = kind == DrawRecord::PrimitiveUP || kind == DrawRecord::IndexedPrimitiveUP;
    const bool indexed = kind == DrawRecord::IndexedPrimitive || kind == DrawRecord::IndexedPrimitiveUP;
    UINT count = VerticesFor(type, primitiveCount);

    // Which streams the vertex input reads.
    bool used[4] = {false, false, false, false};
    if (declaration) {
        for (const D3DVERTEXELEMENT9& e : declaration->elements) {
            if (e.Stream == 0xFF) break;
            if (e.Stream >= 4) return D3DERR_INVALIDCALL;
            used[e.Stream] = true;
        }
    } else {
        used[0] = true;
    }
    if (up && (used[1] || used[2] || used[3])) return D3DERR_INVALIDCALL;

    // The indices, and the vertex range they may reach.
    int64_t first = 0;
    UINT vertexCount = count;
    const uint8_t* indexBytes = nullptr;
    UINT isize = 2;
    if (indexed) {
        if (up) {
            if (!upIndices || (upIndexFormat != D3DFMT_INDEX16 && upIndexFormat != D3DFMT_INDEX32))
                return D3DERR_INVALIDCALL;
            isize = upIndexFormat == D3DFMT_INDEX32 ? 4 : 2;
            indexBytes = static_cast<const uint8_t*>(upIndices);
        } else {
            if (!indices) return D3DERR_INVALIDCALL;
            isize = indices->format == D3DFMT_INDEX32 ? 4 : 2;
            if ((uint64_t(startIndex) + count) * isize > indices->memory.bytes.size()) return D3DERR_INVALIDCALL;
            indexBytes = indices->memory.bytes.data() + size_t(startIndex) * isize;
        }
        first = int64_t(up ? 0 : baseVertex) + minIndex;
        if (first < 0) return D3DERR_INVALIDCALL;
        // An index outside the range the call declared reads vertices the
        // caller never promised to provide.
        uint32_t lo = 0, hi = 0;
        if (isize == 4)
            Bounds<uint32_t>(indexBytes, count, &lo, &hi);
        else
            Bounds<uint16_t>(indexBytes, count, &lo, &hi);
        if (lo < minIndex || hi >= uint64_t(minIndex) + numVertices) return D3DERR_INVALIDCALL;
        vertexCount = numVertices;
    } else {
        first = up ? 0 : startVertex;
    }

    // The vertices of every stream the input reads must be there.
    const uint8_t* streamBytes[4] = {};
    UINT streamStrides[4] = {};
    for (int s = 0; s < 4; ++s) {
        if (!used[s]) continue;
        const uint8_t* base = nullptr;
        UINT stride = 0;
        uint64_t available = 0;
        if (up) {
            if (!upVertices || upStride == 0) return D3DERR_INVALIDCALL;
            base = static_cast<const uint8_t*>(upVertices);
            stride = upStride;
            available = uint64_t(stride) * (first + vertexCount);
        } else {
            const StreamBinding& b = streams[s];
            if (!b.buffer || b.stride == 0) return D3DERR_INVALIDCALL;
            base = b.buffer->memory.bytes.data() + b.offset;
            stride = b.stride;
            available = b.buffer->memory.bytes.size() - std::min<uint64_t>(b.offset, b.buffer->memory.bytes.size());
        }
        uint64_t need = uint64_t(stride) * (uint64_t(first) + vertexCount);
        if (need > available) return D3DERR_INVALIDCALL;
        streamBytes[s] = base + size_t(first) * stride;
        streamStrides[s] = stride;
    }

    if (DrawRecordLimit() > 0) {
        DrawRecord& r = NewDrawRecord();
        r.kind = kind;
        r.type = type;
        r.primitiveCount = primitiveCount;
        r.baseVertex = baseVertex;
        r.minIndex = minIndex;
        r.numVertices = numVertices;
        r.startIndex = startIndex;
        r.startVertex = startVertex;
        r.fvf = declaration ? 0 : fvf;
        if (declaration) r.declaration = declaration->elements;
        r.vertexCount = vertexCount;
        if (indexed) {
            r.indices.resize(count);
            for (UINT i = 0; i < count; ++i) r.indices[i] = IndexAt(indexBytes, isize, i) - minIndex;
        }
        for (int s = 0; s < 4; ++s) {
            DrawRecord::Stream& out = r.streams[s];
            out.bound = streamBytes[s] != nullptr;
            out.stride = streamStrides[s];
            if (out.bound) out.bytes.assign(streamBytes[s], streamBytes[s] + size_t(vertexCount) * streamStrides[s]);
        }
        std::copy(std::begin(renderStates), std::end(renderStates), r.renderStates);
        for (int i = 0; i < KS_D3D_STAGE_COUNT; ++i) {
            std::copy(stageStates[i], stageStates[i] + KS_D3D_STAGESTATE_COUNT, r.stageStates[i]);
            std::copy(samplerStates[i], samplerStates[i] + KS_D3D_SAMPLERSTATE_COUNT, r.samplerStates[i]);
            r.textures[i] = textures[i];
            r.textureTransforms[i] = TransformOr(D3DTS_TEXTURE0 + i);
        }
        r.world = TransformOr(D3DTS_WORLD);
        r.view = TransformOr(D3DTS_VIEW);
        r.projection = TransformOr(D3DTS_PROJECTION);
        r.viewport = viewport;
        r.scissor = scissor;
        r.renderTarget = renderTargets[0];
        r.depthStencil = depthStencil;
        r.material = material;
        for (const auto& l : lights)
            if (l.second.enabled) r.lights.emplace_back(l.first, l.second.light);
        r.vertexShader = vertexShader;
        r.pixelShader = pixelShader;
        if (vertexShader) r.vertexConstants = vsConstants;
        r.texturePalette = currentPalette;
        r.inScene = inScene;
    }
    if (renderer) {
        gl::DrawArgs args{kind,       type,        primitiveCount, count,    baseVertex, minIndex,      numVertices,
                          startIndex, startVertex, upVertices,     upStride, upIndices,  upIndexFormat, vertexCount,
                          {},         {}};
        std::copy(std::begin(streamBytes), std::end(streamBytes), args.vertices);
        std::copy(std::begin(streamStrides), std::end(streamStrides), args.strides);
        return renderer->Draw(args);
    }
    return D3D_OK;
}

// A record at the end of the list, its copies emptied: one the list gave up earlier is used again, with the memory
// its copies already hold. Past the limit the older records go down to half of it first.
DrawRecord& Device::NewDrawRecord() {
    const size_t limit = DrawRecordLimit();
    if (draws.size() >= limit) {
        const size_t drop = draws.size() - limit / 2;
        for (size_t i = 0; i < drop && spareDraws.size() < kMaxSpareDraws; ++i)
            spareDraws.push_back(std::move(draws[i]));
        draws.erase(draws.begin(), draws.begin() + drop);
    }
    if (spareDraws.empty()) {
        draws.emplace_back();
    } else {
        draws.push_back(std::move(spareDraws.back()));
        spareDraws.pop_back();
    }
    DrawRecord& r = draws.back();
    r.declaration.clear();
    r.indices.clear();
    r.lights.clear();
    r.vertexConstants.clear();
    for (DrawRecord::Stream& s : r.streams) s.bytes.clear();
    return r;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
    Count("DrawPrimitive");
    return RecordDraw(DrawRecord::Primitive, PrimitiveType, PrimitiveCount, 0, 0, 0, 0, StartVertex, nullptr, 0,
                      nullptr, D3DFMT_UNKNOWN);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE Type, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices,
                                     UINT startIndex, UINT primCount) {
    Count("DrawIndexedPrimitive");
    return RecordDraw(DrawRecord::IndexedPrimitive, Type, primCount, BaseVertexIndex, MinVertexIndex, NumVertices,
                      startIndex, 0, nullptr, 0, nullptr, D3DFMT_UNKNOWN);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexData,
                                UINT Stride) {
    Count("DrawPrimitiveUP");
    HRESULT hr = RecordDraw(DrawRecord::PrimitiveUP, PrimitiveType, PrimitiveCount, 0, 0, 0, 0, 0, pVertexData, Stride,
                            nullptr, D3DFMT_UNKNOWN);
    // Drawing from caller memory leaves stream 0 unbound.
    streams[0] = {nullptr, 0, 0};
    return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                       UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                       const void* pVertexData, UINT Stride) {
    Count("DrawIndexedPrimitiveUP");
    HRESULT hr = RecordDraw(DrawRecord::IndexedPrimitiveUP, PrimitiveType, PrimitiveCount, 0, MinVertexIndex,
                            NumVertices, 0, 0, pVertexData, Stride, pIndexData, IndexDataFormat);
    // ... and the index buffer unbound too.
    streams[0] = {nullptr, 0, 0};
    indices = nullptr;
    return hr;
}

}  // namespace ksd3d
