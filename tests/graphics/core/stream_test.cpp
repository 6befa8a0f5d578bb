// Chunk streams: memory, file and callback streams, headers, stamps, search and strings.
#include <cstring>
#include <string>
#include "gx_core_support.h"
#include "graphics/gxmath.h"
#include "graphics/gxstream.h"

using namespace gx_test;

namespace {

// Checks the chunk stream library by building byte sequences in memory, reading them back and
// comparing results, stream positions and error codes. Input comes either from the library's own
// writers, run through Written, or from Header, which assembles raw headers whose length need not
// match the payload. Reader opens either kind for reading. A chunk is a 12-byte header of type,
// payload length and stamp, in little-endian order, followed by the payload; a successful search
// leaves the stream at the payload's first byte. Where an error code matters, TakeError is called
// before the tested call to drop any older error.
class Streams : public CoreEngine {
protected:
    // Bytes written through fn into a memory stream.
    template <class Fn>
    std::vector<uint8_t> Written(Fn fn) {
        // With no buffer passed in, the stream allocates its own memory while it is written.
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        EXPECT_NE(s, nullptr);
        fn(s);
        GxMemoryBuffer written = {nullptr, 0};
        // Closing hands the stream's memory to the caller, so the bytes are copied out and the
        // block goes back to the engine's allocator, not to free or delete.
        EXPECT_TRUE(GxStreamClose(s, &written));
        std::vector<uint8_t> bytes(written.start, written.start + written.length);
        GxEngineFreeMemory(written.start);
        return bytes;
    }
    GxStream* Reader(std::vector<uint8_t>& bytes) {
        // mb points into the vector without copying it, so bytes must be completely filled before
        // this call and stay unchanged while the stream is read. Each call overwrites mb, which
        // serves one reader at a time.
        mb = {bytes.data(), static_cast<uint32_t>(bytes.size())};
        return GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    }
    // Appends only the 12 header bytes. The length is written as given and not compared with what
    // follows, which lets tests announce payloads that are missing or too short.
    static void Header(std::vector<uint8_t>& out, uint32_t type, uint32_t length, uint32_t stamp) {
        uint8_t h[12];
        GxPutLE32(h, type);
        GxPutLE32(h + 4, length);
        GxPutLE32(h + 8, stamp);
        out.insert(out.end(), h, h + 12);
    }
    GxMemoryBuffer mb;
};

TEST(StreamStamps, EncodeAndDecodeOnATableOfVersions) {
    struct Case {
        uint32_t version, build;
    } cases[] = {{0x37002, 14}, {0x35000, 0}, {0x36003, 0xffff}, {0x3ff3f, 1}, {0x34000, 7}};
    // Each pair must survive the round trip exactly, including build 0 and build 0xffff, the
    // largest that fits in 16 bits.
    for (const Case& c : cases) {
        uint32_t v = 0, b = 0;
        GxStreamStampDecode(GxStreamStampEncode(c.version, c.build), &v, &b);
        EXPECT_EQ(v, c.version) << std::hex << c.version;
        EXPECT_EQ(b, c.build);
    }
    // Old-style stamp: version in the low bits shifted by 8, no build.
    uint32_t v = 0, b = 99;
    // 0x310 shifted left by 8 gives 0x31000. The build starts at 99 so that the 0 expected below
    // proves the decoder wrote it.
    GxStreamStampDecode(0x310, &v, &b);
    EXPECT_EQ(v, 0x31000u);
    EXPECT_EQ(b, 0u);
}

// The accepted versions run from 0x35000 to 0x37002, both included. The table steps just outside
// each end, with 0x34fff and 0x37003, and repeats the check with old-style stamps, which are
// widened before they are compared. The build number plays no part in the choice.
TEST_F(Streams, FindChunkAcceptsOnlyTheVersionWindow) {
    struct Case {
        uint32_t stamp;
        bool accepted;
    } cases[] = {
        {GxStreamStampEncode(0x37002, 14), true},
        {GxStreamStampEncode(0x35000, 1), true},
        {GxStreamStampEncode(0x36003, 2), true},
        {GxStreamStampEncode(0x37003, 14), false},
        {GxStreamStampEncode(0x34fff, 14), false},
        {0x310, false},  // old style, 0x31000
        {0x350, true},   // old style, 0x35000
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        Header(bytes, 0x10, 4, c.stamp);
        // Four payload bytes match the announced length, so a refusal can only come from the
        // version and not from a short stream.
        bytes.resize(bytes.size() + 4);
        GxStream* s = Reader(bytes);
        uint32_t length = 0, version = 0;
        TakeError();
        EXPECT_EQ(GxStreamFindChunk(s, 0x10, &length, &version), c.accepted ? GX_TRUE : GX_FALSE)
            << std::hex << c.stamp;
        if (c.accepted) {
            EXPECT_EQ(length, 4u);
        } else {
            // The type does match here, so the search must report the bad version and not merely
            // that nothing was found.
            EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRBADVERSION);
        }
        GxStreamClose(s, nullptr);
    }
}

TEST_F(Streams, FindChunkSkipsOtherChunksWhole) {
    const uint32_t stamp = GxStreamStampEncode(0x37002, 14);
    std::vector<uint8_t> bytes;
    // The odd length of 5 shows that chunks follow each other without padding: the wanted header
    // starts at byte 17, right after 12 + 5. A search that looked into the payload would meet 0x10
    // there and take it for the wanted type.
    Header(bytes, 0x16, 5, stamp);
    for (int i = 0; i < 5; ++i) bytes.push_back(0x10);  // payload that looks like a type
    Header(bytes, 0x10, 2, stamp);
    bytes.push_back('o');
    bytes.push_back('k');
    GxStream* s = Reader(bytes);
    uint32_t length = 0;
    ASSERT_TRUE(GxStreamFindChunk(s, 0x10, &length, nullptr));
    char payload[2];
    // The search stops just behind the header, so the next read yields the payload itself.
    EXPECT_EQ(GxStreamReadBytes(s, payload, 2), 2u);
    EXPECT_EQ(std::string(payload, 2), "ok");
    // At the end there is nothing more to find.
    EXPECT_FALSE(GxStreamFindChunk(s, 0x10, nullptr, nullptr));
    GxStreamClose(s, nullptr);
}

TEST_F(Streams, ChunksThatRunPastTheStreamAreRefused) {
    const uint32_t stamp = GxStreamStampEncode(0x37002, 14);
    struct Case {
        const char* what;
        uint32_t skippedLength;  // length of a chunk before the wanted one
        uint32_t wantedLength;
        size_t payload;  // bytes actually present after the headers
    } cases[] = {
        {"wanted chunk longer than the file", 0, 100, 8},
        {"skipped chunk longer than the file", 1000, 4, 4},
        {"header cut short", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes;
        // Announces 1000 bytes although only the wanted header and its 4 bytes follow, 16 in all.
        // The search must fail on the skip and not find the chunk lying inside that range.
        if (c.skippedLength) Header(bytes, 0x22, c.skippedLength, stamp);
        if (std::strcmp(c.what, "header cut short") == 0) {
            // Five bytes hold the type and one byte of the length, so the 12-byte header cannot be
            // completed.
            bytes = {1, 0, 0, 0, 4};
        } else {
            Header(bytes, 0x10, c.wantedLength, stamp);
            bytes.resize(bytes.size() + c.payload);
        }
        GxStream* s = Reader(bytes);
        TakeError();
        EXPECT_FALSE(GxStreamFindChunk(s, 0x10, nullptr, nullptr));
        EXPECT_NE(static_cast<uint32_t>(TakeError().errorCode), gxERRNOERROR);
        GxStreamClose(s, nullptr);
    }
}

TEST_F(Streams, MemoryReadPastTheEndAndGrowthOnWrite) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    GxStream* s = Reader(bytes);
    uint8_t buf[10];
    ASSERT_EQ(GxStreamSkip(s, 2), s);
    TakeError();
    // After the skip, 4 of the 6 bytes remain. A request for 10 delivers those 4 and also raises
    // the end-of-stream error, so a short count comes together with an error.
    EXPECT_EQ(GxStreamReadBytes(s, buf, 10), 4u);
    GxErrorInfo e = TakeError();
    EXPECT_EQ(e.pluginID, 1);
    EXPECT_EQ(e.errorCode, gxERRENDOFSTREAM);
    EXPECT_EQ(buf[0], 3);
    // The short read consumed everything, so even a skip of one byte must fail.
    EXPECT_EQ(GxStreamSkip(s, 1), nullptr);
    GxStreamClose(s, nullptr);

    GxStream* w = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    std::vector<uint8_t> big(600, 0x42);
    ASSERT_EQ(GxStreamWriteBytes(w, big.data(), 600), w);
    // The capacity is the 600 bytes needed plus 512 spare. The length handed over at close is
    // still 600, the bytes written, and not the capacity.
    EXPECT_EQ(w->memory.capacity, 1112u);
    GxMemoryBuffer out = {nullptr, 0};
    GxStreamClose(w, &out);
    EXPECT_EQ(out.length, 600u);
    EXPECT_EQ(out.start[599], 0x42);
    GxEngineFreeMemory(out.start);
}

TEST_F(Streams, OpenErrors) {
    // Each call breaks one thing: an unknown stream type, an unknown access mode for a file and
    // for memory, then a file that does not exist. All return null, with an error code that tells
    // the cases apart.
    EXPECT_EQ(GxStreamOpen(7, gxSTREAMREAD, nullptr), nullptr);
    EXPECT_EQ(TakeError().errorCode, gxERRSTREAMTYPE);
    EXPECT_EQ(GxStreamOpen(gxSTREAMFILENAME, 4, "x"), nullptr);
    EXPECT_EQ(TakeError().errorCode, gxERRSTREAMACCESS);
    EXPECT_EQ(GxStreamOpen(gxSTREAMBUFFER, 5, nullptr), nullptr);
    EXPECT_EQ(TakeError().errorCode, gxERRSTREAMACCESS);
    EXPECT_EQ(GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, "missing.dat"), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRFILEOPEN);
}

TEST_F(Streams, StringChunks) {
    std::vector<uint8_t> bytes = Written([](GxStream* s) {
        GxStringChunkWrite("abcd", s);
        GxStringChunkWrite(nullptr, s);
    });
    // Payloads are padded with zeros to a multiple of 4. "abcd" with its terminator is 5 bytes and
    // becomes 8, and a null string is written as an empty one of 4 zero bytes. The second chunk
    // therefore starts at byte 20, with its length at byte 24.
    ASSERT_EQ(bytes.size(), 12u + 8 + 12 + 4);
    EXPECT_EQ(GxGetLE32(&bytes[4]), 8u);
    EXPECT_EQ(0, std::memcmp(&bytes[12], "abcd\0\0\0\0", 8));
    EXPECT_EQ(GxGetLE32(&bytes[20]), 2u);
    EXPECT_EQ(GxGetLE32(&bytes[24]), 4u);
    GxStream* s = Reader(bytes);
    // Without a buffer the reader allocates the string, and the caller must return it through the
    // engine's allocator.
    char* a = GxStringChunkRead(nullptr, 0, s);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "abcd");
    GxEngineFreeMemory(a);
    char small[3];
    // The 4-byte payload is larger than this 3-byte buffer, but the empty string still fits.
    EXPECT_STREQ(GxStringChunkRead(small, sizeof(small), s), "");
    GxStreamClose(s, nullptr);
}

TEST_F(Streams, StringIntoASmallBufferIsCutAndTerminated) {
    std::vector<uint8_t> bytes = Written([](GxStream* s) { GxStringChunkWrite("a rather long texture name", s); });
    bytes.push_back(0xEE);  // a byte after the chunk must stay unread
    GxStream* s = Reader(bytes);
    char buf[8];
    std::memset(buf, 'x', sizeof(buf));
    ASSERT_EQ(GxStringChunkRead(buf, sizeof(buf), s), buf);
    // Seven characters and the terminator fill the 8 bytes. The chunk holds 28, 26 characters plus
    // terminator and padding, so the reader must also skip the other 20 to reach the 0xEE behind
    // it.
    EXPECT_STREQ(buf, "a rathe");
    uint8_t next = 0;
    EXPECT_EQ(GxStreamReadBytes(s, &next, 1), 1u);
    EXPECT_EQ(next, 0xEE);
    GxStreamClose(s, nullptr);
}

TEST_F(Streams, WideStringKeepsTheLowBytes) {
    std::vector<uint8_t> bytes;
    Header(bytes, 0x13, 8, GxStreamStampEncode(0x37002, 14));
    // Four 16-bit units: 'a', 'b' and two zeros. Taking the low byte of each gives "ab", whereas
    // reading the payload as plain bytes would stop after "a".
    const uint8_t wide[8] = {'a', 0, 'b', 0, 0, 0, 0, 0};
    bytes.insert(bytes.end(), wide, wide + 8);
    GxStream* s = Reader(bytes);
    char buf[16];
    EXPECT_STREQ(GxStringChunkRead(buf, sizeof(buf), s), "ab");
    GxStreamClose(s, nullptr);
}

TEST_F(Streams, ChunkGroupNameIsCutToItsField) {
    // The group's data begins with a 4-byte integer, followed by the name as a string chunk.
    std::vector<uint8_t> bytes = {0, 0, 0, 0};
    std::string longName(60, 'g');
    std::vector<uint8_t> name = Written([&](GxStream* s) { GxStringChunkWrite(longName.c_str(), s); });
    bytes.insert(bytes.end(), name.begin(), name.end());
    GxStream* s = Reader(bytes);
    GxChunkGroup* g = GxChunkGroupBeginStreamRead(s);
    ASSERT_NE(g, nullptr);
    // Of the 60 characters 32 are kept, and the terminator comes after them.
    EXPECT_EQ(std::strlen(g->name), 32u);
    GxChunkGroupDispose(g);
    GxStreamClose(s, nullptr);
}

TEST_F(Streams, FileStreamsThroughTheFileSystemManager) {
    GxStream* w = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMOUTPUT, "test:chunks.dat");
    ASSERT_NE(w, nullptr);
    ASSERT_NE(GxStreamPutChunkHead(w, 0x10, 4, 0x37002, 14), nullptr);
    const float values[1] = {1.5f};
    // The size is given in bytes, not in elements: 4 for one float. With the 12-byte header the
    // file comes to 16.
    ASSERT_NE(GxStreamWriteConverted(w, values, 4), nullptr);
    ASSERT_TRUE(GxStreamClose(w, nullptr));
    EXPECT_EQ(ReadFile("chunks.dat").size(), 16u);

    GxStream* r = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, "chunks.dat");  // default file system
    ASSERT_NE(r, nullptr);
    uint32_t length = 0;
    ASSERT_TRUE(GxStreamFindChunk(r, 0x10, &length, nullptr));
    float back = 0;
    ASSERT_NE(GxStreamReadConverted(r, &back, 4), nullptr);
    EXPECT_EQ(back, 1.5f);
    TakeError();
    uint8_t more;
    EXPECT_EQ(GxStreamReadBytes(r, &more, 1), 0u);
    EXPECT_EQ(TakeError().errorCode, gxERRENDOFSTREAM);
    EXPECT_EQ(GxStreamSkip(r, 5), nullptr);
    GxStreamClose(r, nullptr);

    // A file that lies about a chunk length is refused before reading.
    std::vector<uint8_t> lie;
    // Announces 2^30 bytes while only 4 follow the header.
    Header(lie, 0x10, 1 << 30, GxStreamStampEncode(0x37002, 14));
    WriteFile("lie.dat", std::string(lie.begin(), lie.end()) + "abcd");
    r = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, "lie.dat");
    EXPECT_FALSE(GxStreamFindChunk(r, 0x10, nullptr, nullptr));
    GxStreamClose(r, nullptr);
}

struct CallbackSink {
    std::vector<uint8_t> bytes;
    size_t readPos = 0;
    bool closed = false;
};

TEST_F(Streams, CallbackStreams) {
    CallbackSink sink;
    GxStreamCallbacks cb;
    cb.data = &sink;
    cb.close = [](void* d) -> GxBool {
        static_cast<CallbackSink*>(d)->closed = true;
        return GX_TRUE;
    };
    cb.write = [](void* d, const void* b, uint32_t n) -> GxBool {
        auto* k = static_cast<CallbackSink*>(d);
        k->bytes.insert(k->bytes.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
        return GX_TRUE;
    };
    cb.read = [](void* d, void* b, uint32_t n) -> uint32_t {
        auto* k = static_cast<CallbackSink*>(d);
        // Hands out at most what is left, so a read at the end returns a short count instead of
        // running past the vector.
        uint32_t take = std::min<uint32_t>(n, static_cast<uint32_t>(k->bytes.size() - k->readPos));
        std::memcpy(b, k->bytes.data() + k->readPos, take);
        k->readPos += take;
        return take;
    };
    cb.skip = [](void* d, uint32_t n) -> GxBool {
        static_cast<CallbackSink*>(d)->readPos += n;
        return GX_TRUE;
    };
    GxStream* s = GxStreamOpen(gxSTREAMCALLBACKS, gxSTREAMOUTPUT, &cb);
    // An empty chunk ahead of the string: the string reader has to pass over it to reach "hi".
    GxStreamPutChunkHead(s, 0x29, 0, 0x37002, 14);
    GxStringChunkWrite("hi", s);
    GxStreamClose(s, nullptr);
    EXPECT_TRUE(sink.closed);
    // The same callbacks serve both directions, and reading starts at the first byte because
    // writing never moves readPos.
    s = GxStreamOpen(gxSTREAMCALLBACKS, gxSTREAMREAD, &cb);
    char buf[8];
    EXPECT_STREQ(GxStringChunkRead(buf, sizeof(buf), s), "hi");
    GxStreamClose(s, nullptr);
}

TEST_F(Streams, MatrixChunkRoundTrip) {
    GxMatrix ortho;
    GxMatrixSetIdentity(&ortho);
    GxV3d axis = {0, 1, 0}, t = {1, 2, 3};
    GxMatrixTurn(&ortho, &axis, 30, gxCOMBINEREPLACE);
    GxMatrixApplyTranslation(&ortho, &t, gxCOMBINEOUTER);
    GxMatrix shear;
    GxMatrixSetIdentity(&shear);
    shear.up = {0.5f, 1, 0};
    // The axis was changed directly in the struct, so the matrix has to be told that its flags no
    // longer describe it.
    GxMatrixMarkChanged(&shear);
    std::vector<uint8_t> bytes = Written([&](GxStream* s) {
        EXPECT_NE(GxMatrixStreamSave(&ortho, s), nullptr);
        EXPECT_NE(GxMatrixStreamSave(&shear, s), nullptr);
    });
    // Each matrix takes 76 bytes: an outer header, an inner header and 52 bytes of data. The outer
    // length counts the inner header too, 12 + 52 = 64.
    ASSERT_EQ(bytes.size(), 2u * (12 + 12 + 52));
    EXPECT_EQ(GxGetLE32(&bytes[4]), 64u);
    GxStream* s = Reader(bytes);
    GxMatrix a, b;
    ASSERT_TRUE(GxStreamFindChunk(s, gxID_MATRIXDEF, nullptr, nullptr));
    ASSERT_EQ(GxMatrixStreamLoad(s, &a), &a);
    ASSERT_TRUE(GxStreamFindChunk(s, gxID_MATRIXDEF, nullptr, nullptr));
    ASSERT_EQ(GxMatrixStreamLoad(s, &b), &b);
    // The turned and moved matrix comes back with both low flag bits set, the sheared one with
    // none, since its up axis is no longer perpendicular to right.
    EXPECT_EQ(a.flags, 3u);
    EXPECT_EQ(b.flags, 0u);
    EXPECT_NEAR(a.pos.z, 3.0f, 1e-6);
    EXPECT_NEAR(a.right.z, ortho.right.z, 1e-3);
    EXPECT_EQ(b.up.x, 0.5f);
    GxStreamClose(s, nullptr);
}

}  // namespace
