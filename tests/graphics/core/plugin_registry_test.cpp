// Plug-in registry: offsets, construction order and extension streaming.
#include <cstring>
#include "gx_core_support.h"
#include "graphics/gxplugin.h"
#include "graphics/gxstream.h"

using namespace gx_test;

namespace {

// A class of this test with a 20-byte fixed record.
GxExtensionRegistry g_things = GX_EXTENSION_REGISTRY(20);
// Constructors log their offset and destructors log it negated, so one list shows both the order
// and the kind of call. Offsets start at 20, so the two can never be confused.
std::vector<int> g_log;

// Returning the object means success, and null, as in FailingCtor, means failure. The fill covers
// only the extension's own bytes and marks them as constructed.
void* Ctor(void* o, int32_t off, int32_t size) {
    std::memset(static_cast<uint8_t*>(o) + off, 0x11, size);
    g_log.push_back(off);
    return o;
}
void* Dtor(void* o, int32_t off, int32_t) {
    g_log.push_back(-off);
    return o;
}
// Logs nothing, so a failed construction leaves no trace of its offset.
void* FailingCtor(void*, int32_t, int32_t) { return nullptr; }

// Registry tests run between init and open, when registration is allowed.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        InstallSubstituteDevice();
        ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
        g_log.clear();
    }
    void TearDown() override {
        // g_things is a global that every test here registers into, so the registrations must be
        // gone before the next test counts offsets from 20 again.
        UnwindEngine();
        EXPECT_EQ(g_things.sizeSoFar, 20u);  // the class is back to its base size
    }
};

TEST_F(Registry, OffsetsFollowRegistrationOrderInWholeWords) {
    // Sizes are rounded up to whole words of 4 bytes: 6 becomes 8, so the next extension starts at
    // 20 + 8 = 28.
    EXPECT_EQ(GxExtensionRegistryAdd(&g_things, 6, 0x101, nullptr, nullptr, nullptr), 20);
    EXPECT_EQ(g_things.sizeSoFar, 28u);
    EXPECT_EQ(GxExtensionRegistryAdd(&g_things, 4, 0x102, nullptr, nullptr, nullptr), 28);
    // A size of 0 is allowed. It gets the current end, 32, as its offset and does not move it.
    EXPECT_EQ(GxExtensionRegistryAdd(&g_things, 0, 0x103, nullptr, nullptr, nullptr), 32);
    EXPECT_EQ(g_things.sizeSoFar, 32u);
    // A second registration of an id posts and answers the first offset.
    TakeError();
    // If accepted, this would grow the object by 64 bytes; the size check below shows that the new
    // size is ignored.
    EXPECT_EQ(GxExtensionRegistryAdd(&g_things, 64, 0x102, nullptr, nullptr, nullptr), 28);
    EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERREXTENSIONREFUSED);
    EXPECT_EQ(g_things.sizeSoFar, 32u);
    EXPECT_EQ(GxExtensionRegistryOffsetOf(&g_things, 0x103), 32);
    // An id that was never registered answers -1, which cannot be mistaken for an offset.
    EXPECT_EQ(GxExtensionRegistryOffsetOf(&g_things, 0x104), -1);
}

TEST_F(Registry, RefusedForEveryClassOnceAnEngineIsOpen) {
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    // The error slot keeps the first error: one an earlier test left must not
    // stand in for the refusal.
    TakeError();
    // This class belongs to the test and not to the engine, yet it is closed to registration as
    // well.
    EXPECT_EQ(GxExtensionRegistryAdd(&g_things, 4, 0x101, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(GxEngineAddExtension(4, 0x101, nullptr, nullptr), -1);
    EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERREXTENSIONREFUSED);
}

TEST_F(Registry, ConstructorFailureUndoesEarlierExtensionsInReverse) {
    int32_t o1 = GxExtensionRegistryAdd(&g_things, 4, 1, Ctor, Dtor, nullptr);
    int32_t o2 = GxExtensionRegistryAdd(&g_things, 4, 2, Ctor, Dtor, nullptr);
    // It has a destructor too, so a wrongly undone failure would log -28. The two extensions after
    // it would log 32 and 36 if construction went on.
    GxExtensionRegistryAdd(&g_things, 4, 3, FailingCtor, Dtor, nullptr);
    GxExtensionRegistryAdd(&g_things, 4, 4, Ctor, Dtor, nullptr);
    GxExtensionRegistryAdd(&g_things, 4, 5, Ctor, Dtor, nullptr);
    // The buffer holds the 20 fixed bytes and all the extensions, here 20 + 5 * 4 = 40.
    std::vector<uint8_t> object(g_things.sizeSoFar);
    EXPECT_EQ(GxExtensionRegistryConstruct(&g_things, object.data()), nullptr);
    // With offsets 20 and 24 the log reads 20, 24, -24, -20: only what was constructed is undone,
    // the latest first.
    EXPECT_EQ(g_log, (std::vector<int>{o1, o2, -o2, -o1}));
}

TEST_F(Registry, DestructRunsLastRegisteredFirst) {
    int32_t o1 = GxExtensionRegistryAdd(&g_things, 4, 1, Ctor, Dtor, nullptr);
    int32_t o2 = GxExtensionRegistryAdd(&g_things, 4, 2, Ctor, Dtor, nullptr);
    std::vector<uint8_t> object(g_things.sizeSoFar);
    ASSERT_EQ(GxExtensionRegistryConstruct(&g_things, object.data()), &g_things);
    GxExtensionRegistryDestruct(&g_things, object.data());
    EXPECT_EQ(g_log, (std::vector<int>{o1, o2, -o2, -o1}));
    // Destruct only calls the callbacks; the extension's bytes keep what the constructor wrote.
    EXPECT_EQ(object[o1], 0x11);
}

// ---- extension streaming ----

struct Payload {
    uint32_t words[3];
};

// A short read turns into null, which is how a read callback reports failure to the registry.
GxStream* ReadPayload(GxStream* s, int32_t len, void* o, int32_t off, int32_t) {
    return GxStreamReadBytes(s, static_cast<uint8_t*>(o) + off, len) == static_cast<uint32_t>(len) ? s : nullptr;
}
GxStream* WritePayload(GxStream* s, int32_t len, const void* o, int32_t off, int32_t) {
    return GxStreamWriteBytes(s, static_cast<const uint8_t*>(o) + off, len);
}
// Reports the registered size, so the whole extension is written. SizeNothing reports 0, which
// keeps the extension out of the stream.
int32_t SizeOfPayload(const void*, int32_t, int32_t size) { return size; }
int32_t SizeNothing(const void*, int32_t, int32_t) { return 0; }
int g_afterReads = 0;
GxBool AfterRead(void*, int32_t, int32_t) {
    ++g_afterReads;
    return GX_TRUE;
}

class ExtensionStreams : public Registry {
protected:
    // Call this after all registrations, because opening the engine closes the registry.
    void Start() {
        GxEngineOpenArgs args = {nullptr};
        ASSERT_TRUE(GxEngineOpen(&args));
        ASSERT_TRUE(GxEngineStart());
    }
    // The stream starts with no buffer and allocates its own while writing. Closing it hands the
    // memory over through mb, so the bytes are copied out before the buffer goes back to the
    // engine.
    std::vector<uint8_t> Write(const void* object) {
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        EXPECT_NE(GxExtensionRegistryWriteChunks(&g_things, s, object), nullptr);
        GxMemoryBuffer mb = {nullptr, 0};
        GxStreamClose(s, &mb);
        std::vector<uint8_t> bytes(mb.start, mb.start + mb.length);
        GxEngineFreeMemory(mb.start);
        return bytes;
    }
    // The stream reads from the caller's vector, which must stay alive and unchanged until the
    // close. The result is the registry itself on success and null on failure.
    GxExtensionRegistry* Read(std::vector<uint8_t>& bytes, void* object) {
        GxMemoryBuffer mb = {bytes.data(), static_cast<uint32_t>(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
        GxExtensionRegistry* r = GxExtensionRegistryReadChunks(&g_things, s, object);
        GxStreamClose(s, nullptr);
        return r;
    }
};

TEST_F(ExtensionStreams, RoundTripSkipsForeignAndEmptyExtensions) {
    // The ids are deliberately out of numeric order, so the test can tell registration order from
    // id order in the written chunks.
    int32_t a = GxExtensionRegistryAdd(&g_things, 12, 0x120, nullptr, nullptr, nullptr);
    int32_t b = GxExtensionRegistryAdd(&g_things, 8, 0x11f, nullptr, nullptr, nullptr);
    int32_t c = GxExtensionRegistryAdd(&g_things, 4, 0x135, nullptr, nullptr, nullptr);
    GxExtensionRegistryAddStream(&g_things, 0x120, ReadPayload, WritePayload, SizeOfPayload);
    GxExtensionRegistryAddStream(&g_things, 0x11f, ReadPayload, WritePayload, SizeOfPayload);
    GxExtensionRegistryAddStream(&g_things, 0x135, ReadPayload, WritePayload, SizeNothing);
    GxExtensionRegistrySetAfterRead(&g_things, 0x11f, AfterRead);
    Start();
    std::vector<uint8_t> src(g_things.sizeSoFar, 0), dst(g_things.sizeSoFar, 0);
    for (int i = 0; i < 12; ++i) src[a + i] = static_cast<uint8_t>(i + 1);
    for (int i = 0; i < 8; ++i) src[b + i] = static_cast<uint8_t>(0xf0 + i);
    // A marker that would turn up in dst if this extension were written despite its size of 0.
    src[c] = 0x5a;
    std::vector<uint8_t> bytes = Write(src.data());
    // Container header + two sub-chunks (the third has nothing to write).
    ASSERT_EQ(bytes.size(), 12u + (12 + 12) + (12 + 8));
    EXPECT_EQ(GxGetLE32(bytes.data()), 3u);
    // The length leaves out the container's own 12-byte header: 56 - 12 = 44.
    EXPECT_EQ(GxGetLE32(bytes.data() + 4), 44u);
    // 0x120 comes before the smaller 0x11f, so chunks follow the order of registration.
    EXPECT_EQ(GxGetLE32(bytes.data() + 12), 0x120u);
    g_afterReads = 0;
    ASSERT_EQ(Read(bytes, dst.data()), &g_things);
    EXPECT_EQ(0, std::memcmp(&src[a], &dst[a], 12));
    EXPECT_EQ(0, std::memcmp(&src[b], &dst[b], 8));
    EXPECT_EQ(dst[c], 0);  // nothing was written for it: it keeps what it had
    // Only 0x11f has an after-read callback, so one read gives one call.
    EXPECT_EQ(g_afterReads, 1);
}

TEST_F(ExtensionStreams, UnknownIdIsSkippedAndEmptyContainerRunsAfterRead) {
    int32_t a = GxExtensionRegistryAdd(&g_things, 4, 0x120, nullptr, nullptr, nullptr);
    GxExtensionRegistryAddStream(&g_things, 0x120, ReadPayload, WritePayload, SizeOfPayload);
    GxExtensionRegistrySetAfterRead(&g_things, 0x120, AfterRead);
    Start();
    const uint32_t stamp = GxStreamStampEncode(0x37002, 14);
    // A container header of 12, an unknown chunk of 12 + 6, then a known chunk of 12 + 4. That
    // makes 46 bytes, of which the container's length field counts 34.
    std::vector<uint8_t> bytes(12 + 12 + 6 + 12 + 4);
    uint8_t* p = bytes.data();
    GxPutLE32(p, 3);
    GxPutLE32(p + 4, 12 + 6 + 12 + 4);
    GxPutLE32(p + 8, stamp);
    GxPutLE32(p + 12, 0x999);
    // Not a multiple of 4, so the next header begins at byte 30. A skip that rounded the length up
    // would miss it.
    GxPutLE32(p + 16, 6);
    GxPutLE32(p + 20, stamp);
    GxPutLE32(p + 30, 0x120);
    GxPutLE32(p + 34, 4);
    GxPutLE32(p + 38, stamp);
    GxPutLE32(p + 42, 0xcafef00d);
    std::vector<uint8_t> object(g_things.sizeSoFar, 0);
    g_afterReads = 0;
    ASSERT_EQ(Read(bytes, object.data()), &g_things);
    EXPECT_EQ(GxGetLE32(&object[a]), 0xcafef00du);
    std::vector<uint8_t> empty(12);
    GxPutLE32(empty.data(), 3);
    GxPutLE32(empty.data() + 4, 0);
    GxPutLE32(empty.data() + 8, stamp);
    ASSERT_EQ(Read(empty, object.data()), &g_things);
    // One call for each read: the callback runs even when the container holds no chunk for the
    // extension.
    EXPECT_EQ(g_afterReads, 2);
}

TEST_F(ExtensionStreams, WriterEmitsAnEmptyContainerWithoutData) {
    // No stream callbacks are added for this extension, so the writer emits only the container's
    // header, with a length of 0.
    GxExtensionRegistryAdd(&g_things, 4, 0x120, nullptr, nullptr, nullptr);
    Start();
    std::vector<uint8_t> object(g_things.sizeSoFar, 0);
    std::vector<uint8_t> bytes = Write(object.data());
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(GxGetLE32(bytes.data() + 4), 0u);
}

TEST_F(ExtensionStreams, LyingLengthsAreRefused) {
    int32_t a = GxExtensionRegistryAdd(&g_things, 8, 0x120, nullptr, nullptr, nullptr);
    GxExtensionRegistryAddStream(&g_things, 0x120, ReadPayload, WritePayload, SizeOfPayload);
    Start();
    const uint32_t stamp = GxStreamStampEncode(0x37002, 14);
    struct Case {
        const char* what;
        // The known chunk needs 12 + 8 = 20 bytes. A container of 16 leaves only 4 for its data,
        // 100 is more than the 20 the file still has, and 6 cannot hold a header. With 26, the
        // first chunk fits and the 6 bytes after it are too few for another header.
        uint32_t container;
        uint32_t sub;
        size_t fileBytes;
    } cases[] = {
        {"sub-chunk longer than its container", 12 + 4, 8, 12 + 12 + 8},
        {"container longer than the file", 100, 8, 12 + 12 + 8},
        {"container too short for a header", 6, 8, 12 + 12 + 8},
        {"second header cut by the container", 12 + 8 + 6, 8, 12 + 12 + 8 + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(c.fileBytes, 0x77);
        GxPutLE32(&bytes[0], 3);
        GxPutLE32(&bytes[4], c.container);
        GxPutLE32(&bytes[8], stamp);
        GxPutLE32(&bytes[12], 0x120);
        GxPutLE32(&bytes[16], c.sub);
        GxPutLE32(&bytes[20], stamp);
        std::vector<uint8_t> object(g_things.sizeSoFar, 0x77);
        // Clears the slot so that the error found after the read must come from the read.
        TakeError();
        EXPECT_EQ(Read(bytes, object.data()), nullptr);
        EXPECT_NE(static_cast<uint32_t>(TakeError().errorCode), gxERRNOERROR);
        EXPECT_EQ(object[a + 7], 0x77);  // never read past the given bytes
    }
}

// Stores the value before judging it, so the test can see that the handler ran and with what. A
// value of 0 counts as a refusal.
GxBool Rights(void* o, int32_t off, int32_t, uint32_t value) {
    GxPutLE32(static_cast<uint8_t*>(o) + off, value);
    return value != 0;
}

TEST_F(ExtensionStreams, GrantRightsCallsTheHandler) {
    int32_t a = GxExtensionRegistryAdd(&g_things, 4, 0x116, nullptr, nullptr, nullptr);
    GxExtensionRegistryAdd(&g_things, 4, 0x117, nullptr, nullptr, nullptr);
    GxExtensionRegistrySetRightsHandler(&g_things, 0x116, Rights);
    std::vector<uint8_t> object(g_things.sizeSoFar, 0);
    EXPECT_EQ(GxExtensionRegistryGrantRights(&g_things, 0x116, object.data(), 7), &g_things);
    EXPECT_EQ(GxGetLE32(&object[a]), 7u);
    // Three ways to get null: the handler refuses the value 0, 0x117 is registered but has no
    // handler, and 0x118 is not registered at all.
    EXPECT_EQ(GxExtensionRegistryGrantRights(&g_things, 0x116, object.data(), 0), nullptr);
    EXPECT_EQ(GxExtensionRegistryGrantRights(&g_things, 0x117, object.data(), 1), nullptr);
    EXPECT_EQ(GxExtensionRegistryGrantRights(&g_things, 0x118, object.data(), 1), nullptr);
}

}  // namespace
