// Basic types shared by every part of the graphics library.
//
// The library is plain procedural code: functions answer TRUE (non-zero) or
// FALSE, or an object pointer and null, and report the reason for a failure
// in the engine's error record (gxerror.h). GxBool is that 32-bit truth
// value. Colours travel as four bytes red, green, blue, alpha.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

typedef int32_t GxBool;
enum { GX_FALSE = 0, GX_TRUE = 1 };

// A colour or image pixel: red, green, blue, alpha bytes in this order.
struct GxRGBA {
    uint8_t red, green, blue, alpha;
};

// The bits of a float, and the float of some bits.
inline uint32_t GxFloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}
inline float GxBitsFloat(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// A rectangle of whole pixels.
struct GxRect {
    int32_t x, y, w, h;
};

// A two-link list node; a list head is a node that links to itself when empty.
struct GxLink {
    GxLink* next;
    GxLink* prev;
};
inline void GxLinkInit(GxLink* head) { head->next = head->prev = head; }
inline bool GxLinkEmpty(const GxLink* head) { return head->next == head; }
// Inserts node right after `after`.
inline void GxLinkInsertAfter(GxLink* after, GxLink* node) {
    node->next = after->next;
    node->prev = after;
    after->next->prev = node;
    after->next = node;
}
// Unlinks node and leaves it linking to itself.
inline void GxLinkRemove(GxLink* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = node;
}

// Objects of the library that several headers name before defining them.
struct GxRaster;
struct GxImage;
struct GxTexture;
struct GxTexDictionary;
struct GxCamera;
struct GxFrame;
struct GxStream;
struct GxEngineContext;
