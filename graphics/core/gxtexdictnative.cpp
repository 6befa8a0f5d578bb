// Texture dictionaries stored in the device's own form.
#include <cstdint>

#include "graphics/gxdevice.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"

// Reads a count from the struct chunk, then has the device's native read routine build that many
// textures, each from its own chunk. If one of them fails, disposing the dictionary also releases
// the textures already inserted.
GxTexDictionary* GxTextureDictStreamRead(GxStream* stream) {
    if (!stream) return nullptr;
    uint32_t length = 0, version = 0;
    if (!GxStreamFindChunk(stream, gxID_FIELDS, &length, &version)) return nullptr;
    uint8_t head[4];
    if (length < sizeof(head) || GxStreamReadBytes(stream, head, sizeof(head)) != sizeof(head)) return nullptr;
    // A longer struct (a later writer's) keeps its extra bytes to itself.
    if (length > sizeof(head) && !GxStreamSkip(stream, length - uint32_t(sizeof(head)))) return nullptr;
    // Only the first two bytes count, low byte first: 02 01 gives 258.
    const uint32_t count = uint32_t(head[0]) | uint32_t(head[1]) << 8;
    GxTexDictionary* dict = GxTextureDictNew();
    if (!dict) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        GxTexture* texture = nullptr;
        if (!GxStreamFindChunk(stream, gxID_RASTERPAYLOAD, nullptr, nullptr) ||
            !GxEngineStdFunc(gxSTDNATIVETEXTUREREAD, stream, &texture, 0) || !texture) {
            GxTextureDictDispose(dict);
            return nullptr;
        }
        // Insertion is at the front, so the list ends up in reverse stream order.
        GxTextureDictInsert(dict, texture);
    }
    return dict;
}
