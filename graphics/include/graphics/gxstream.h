// Chunk streams: the library's file format and the readers and writers over
// files, memory and caller callbacks.
//
// A chunk stream is a sequence of chunks, each a 12-byte little-endian
// header {type, payload length, library stamp} followed by its payload. An
// object's chunk holds a struct chunk (type 1), nested object chunks and an
// extension container (type 3). The stamp packs the library version and a
// build number; readers accept versions 0x35000 to 0x37002 and writers
// write 0x37002, build 14.
//
// Streams come from a pool of the stream module and must be opened while
// the engine is started. A file stream opened by name goes through the
// file-system manager (gtfile.h). A memory stream reads a caller buffer or
// writes a growing buffer that close hands back. A chunk's length is
// checked against what the stream still holds, so a lying header is refused
// instead of read past.
#pragma once
#include "graphics/gtfile.h"
#include "graphics/gxtypes.h"

enum GxStreamType {
    gxSTREAMNASTREAM = 0,
    gxSTREAMOSFILE = 1,
    gxSTREAMFILENAME = 2,
    gxSTREAMBUFFER = 3,
    gxSTREAMCALLBACKS = 4,
};

enum GxStreamAccess {
    gxSTREAMNASTREAMACCESS = 0,
    gxSTREAMREAD = 1,
    gxSTREAMOUTPUT = 2,
    gxSTREAMEXTEND = 3,
};

// What a memory stream is opened on and hands back at close.
struct GxMemoryBuffer {
    uint8_t* start;
    uint32_t length;
};

struct GxStreamCallbacks {
    GxBool (*close)(void* data);
    uint32_t (*read)(void* data, void* buffer, uint32_t length);
    GxBool (*write)(void* data, const void* buffer, uint32_t length);
    GxBool (*skip)(void* data, uint32_t offset);
    void* data;
};

struct GxStream {
    int32_t type;
    int32_t access;
    union {
        GtFile* file;
        struct {
            uint32_t position;
            uint32_t capacity;
            uint8_t* buffer;
        } memory;
        GxStreamCallbacks callbacks;
    };
    GxBool owned;
};

struct GxChunkHead {
    uint32_t type;
    uint32_t length;
    uint32_t version;
    uint32_t buildNum;
    GxBool isComplex;
};

enum { gxCHUNKHEADERSIZE = 12, gxMINVERSION = 0x35000, gxMAXVERSION = 0x37002 };

// Chunk types of the program.
enum GxChunkType : uint32_t {
    gxID_NAOBJECT = 0x00,
    gxID_FIELDS = 0x01,
    gxID_TEXT = 0x02,
    gxID_PLUGINDATA = 0x03,
    gxID_CAMERADEF = 0x05,
    gxID_TEXTUREDEF = 0x06,
    gxID_MTLDEF = 0x07,
    gxID_MTLARRAY = 0x08,
    gxID_LEAFSECTOR = 0x09,
    gxID_SPLITSECTOR = 0x0a,
    gxID_WORLD = 0x0b,
    gxID_MATRIXDEF = 0x0d,
    gxID_FRAMESET = 0x0e,
    gxID_GEOMDEF = 0x0f,
    gxID_CLUMP = 0x10,
    gxID_LAMPDEF = 0x12,
    gxID_WIDETEXT = 0x13,
    gxID_ATOMICDEF = 0x14,
    gxID_RASTERPAYLOAD = 0x15,
    gxID_TEXDICTIONARY = 0x16,
    gxID_IMAGEDEF = 0x18,
    gxID_GEOMSET = 0x1a,
    gxID_ANIMANIMATION = 0x1b,
    gxID_RENDERRIGHTS = 0x1f,
    gxID_PORTABLETEXDICT = 0x23,
    gxID_GROUPOPEN = 0x29,
    gxID_GROUPCLOSE = 0x2a,
    gxID_MESHLIST = 0x50e,
    gxID_NATIVEDATA = 0x510,
};

// Opens a stream; data is a GtFile* (1), a file name (2), a GxMemoryBuffer* (3)
// or a GxStreamCallbacks* (4). The stream, or null.
GxStream* GxStreamOpen(int32_t type, int32_t access, const void* data);
// Closes a stream; a written memory stream hands {buffer, bytes} to buffer (the caller owns it).
GxBool GxStreamClose(GxStream* stream, GxMemoryBuffer* buffer);
// Bytes read (short on failure, with error 5 at the end or 0x8000001a).
uint32_t GxStreamReadBytes(GxStream* stream, void* buffer, uint32_t n);
// Writes n bytes; stream or null.
GxStream* GxStreamWriteBytes(GxStream* stream, const void* buffer, uint32_t n);
// Skips n bytes; stream or null.
GxStream* GxStreamSkip(GxStream* stream, uint32_t n);
// Reads exactly n bytes of 32-bit values; stream or null.
GxStream* GxStreamReadWords(GxStream* stream, void* buffer, uint32_t n);
// Writes n bytes of 32-bit values; the failure is posted, the stream is returned.
GxStream* GxStreamWriteWords(GxStream* stream, const void* buffer, uint32_t n);
// Writes n bytes of 32-bit values little-endian, 256 bytes at a time; stream or null.
GxStream* GxStreamWriteConverted(GxStream* stream, const void* values, uint32_t n);
// Reads exactly n bytes of 32-bit values, converting from little-endian; stream or null.
GxStream* GxStreamReadConverted(GxStream* stream, void* values, uint32_t n);
// Bytes the stream still holds for reading, or -1 when unknown.
int64_t GxStreamRemaining(const GxStream* stream);

// Library stamp of a version and build.
uint32_t GxStreamStampEncode(uint32_t version, uint32_t build);
// Version and build of a stamp.
void GxStreamStampDecode(uint32_t stamp, uint32_t* version, uint32_t* build);

// Reads and decodes a header; any output may be null. FALSE on a short read.
GxBool GxStreamGetChunkHead(GxStream* stream, uint32_t* type, uint32_t* length, uint32_t* version, uint32_t* build);
// Reads a header into head; stream or null.
GxStream* GxStreamReadChunkHead(GxStream* stream, GxChunkHead* head);
// Writes a header; stream or null.
GxStream* GxStreamPutChunkHead(GxStream* stream, uint32_t type, uint32_t length, uint32_t version, uint32_t build);
// Skips chunks until one of `type`; TRUE when found with an accepted version
// and a length the stream can hold; the stream is at its payload.
GxBool GxStreamFindChunk(GxStream* stream, uint32_t type, uint32_t* length, uint32_t* version);
// TRUE for the chunk types that hold nested chunks.
GxBool GxChunkTypeIsContainer(const GxChunkHead* head);

// Payload length of a string chunk for s (null: the empty string).
uint32_t GxStringChunkSize(const char* s);
// Writes a string chunk; s or null (for a null s, the empty string is written and "" returned).
const char* GxStringChunkWrite(const char* s, GxStream* stream);
// Reads a string chunk (type 2 or wide 0x13). With a buffer of bufferSize
// bytes the text is cut to fit and always terminated; with a null buffer a
// new block is allocated (free with GxEngineFreeMemory). The string or null.
char* GxStringChunkRead(char* buffer, uint32_t bufferSize, GxStream* stream);

// A chunk group: a named run of chunks.
struct GxChunkGroup {
    char name[33];
};
// Reads a group-start chunk's payload (header already read); new group or null.
GxChunkGroup* GxChunkGroupBeginStreamRead(GxStream* stream);
// Frees a group (null accepted). TRUE.
GxBool GxChunkGroupDispose(GxChunkGroup* group);

// Writes v as 4 little-endian bytes / reads them (helpers for fixed records).
inline void GxPutLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t GxGetLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t GxGetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void GxPutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
float GxGetLEFloat(const uint8_t* p);
void GxPutLEFloat(uint8_t* p, float f);
