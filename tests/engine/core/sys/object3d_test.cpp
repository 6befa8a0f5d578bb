// 3D objects: loading from chunk streams, bounds, transforms, children and world membership.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "graphics/gxengine.h"
#include "graphics/gpclump.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"
#include "graphics/gxstream.h"
#include "scene_fixture.h"
#include "support/sample_data.h"

using ks_test::SceneTest;

namespace {

// The bytes of a file of the sample set.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives an empty vector, which SetUp turns into a failure.
    if (!f) return bytes;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

// Appends a 12-byte chunk header: type, length and library stamp, each a little-endian 32-bit
// value. The length counts only the bytes after the header, so callers must append exactly that
// many.
void PutHead(std::vector<uint8_t>& out, uint32_t type, uint32_t length) {
    uint8_t h[12];
    GxPutLE32(h, type);
    GxPutLE32(h + 4, length);
    GxPutLE32(h + 8, GxStreamStampEncode(gxLIBRARYVERSION, gxLIBRARYBUILD));
    out.insert(out.end(), h, h + 12);
}

// A group-start chunk named name: a 32-bit field, then a string chunk.
void PutGroup(std::vector<uint8_t>& out, const char* name) {
    const uint32_t len = static_cast<uint32_t>(std::strlen(name)) + 1;
    // Rounds the name with its terminator up to a multiple of four: "window_alpha" has 12
    // characters, so len is 13 and padded is 16.
    const uint32_t padded = (len + 3) & ~3u;
    // The group's length covers the 4-byte field, the inner string chunk's 12-byte header and its
    // padded text, 32 bytes for "window_alpha".
    PutHead(out, gxID_GROUPOPEN, 4 + 12 + padded);
    out.insert(out.end(), 4, 0);
    PutHead(out, gxID_TEXT, padded);
    out.insert(out.end(), name, name + len - 1);
    // These zeros are both terminator and padding; at least one is written, because padded is
    // never less than len.
    out.insert(out.end(), padded - (len - 1), 0);
}

// Starts a world with the test map and keeps the crate model's raw bytes, so each test can build
// its own streams around them.
class ObjectTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        StartWorld();
        std::string out;
        CMapTarget target;
        testing::internal::CaptureStderr();
        ASSERT_EQ(LoadMapFile("maps/testyard.map", &target), 0);
        out = testing::internal::GetCapturedStderr();
        crate = FileBytes("data/models/crate.clump");
        ASSERT_FALSE(crate.empty());
    }
    // Loads bytes into obj; the result of Load(stream) and the messages.
    int32_t LoadBytes(C3dObject& obj, std::vector<uint8_t>& bytes, std::string* out) {
        // The buffer points at the vector's own storage, so bytes must not be resized or destroyed
        // before the stream is closed.
        GxMemoryBuffer buffer = {bytes.data(), static_cast<uint32_t>(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &buffer);
        testing::internal::CaptureStderr();
        int32_t result = obj.Load(s);
        *out = testing::internal::GetCapturedStderr();
        GxStreamClose(s, nullptr);
        return result;
    }
    std::vector<uint8_t> crate;
};

}  // namespace

// Each case pairs a stream with the group type and message expected from it. Load must return 0
// for all of them, even when it reports an unknown chunk.
TEST_F(ObjectTest, AStreamOfGroupsAndClumpsGivesTheLastClumpItsGroupAndSkipsUnknownChunks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t groupType;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"plain", crate, 0, ""});
    {
        std::vector<uint8_t> b;
        // The group is left open, so the clump that follows takes the type derived from its name.
        PutGroup(b, "window_alpha");
        b.insert(b.end(), crate.begin(), crate.end());
        cases.push_back({"grouped", b, kGroupAlpha, ""});
    }
    {
        std::vector<uint8_t> b;
        PutGroup(b, "glow_add");
        // Closing the group before the clump arrives is what brings the expected type back to 0.
        PutHead(b, gxID_GROUPCLOSE, 0);
        // The header announces 4 bytes and the next line supplies them; the loader has to step
        // over exactly those to find the crate's header.
        PutHead(b, 0x77, 4);  // a chunk no object reads
        b.insert(b.end(), 4, 0);
        b.insert(b.end(), crate.begin(), crate.end());
        cases.push_back({"closed group, unknown chunk", b, 0, "ERROR !\"Bad GxStream Chunk ID\""});
    }
    {
        // Two clump chunks: the second replaces the first, which is freed.
        std::vector<uint8_t> b = crate;
        b.insert(b.end(), crate.begin(), crate.end());
        cases.push_back({"two clumps", b, 0, ""});
    }
    for (Case& c : cases) {
        C3dObject obj;
        std::string out;
        EXPECT_EQ(LoadBytes(obj, c.bytes, &out), 0) << c.name << "\n" << out;
        ASSERT_NE(obj.m_Clump, nullptr) << c.name;
        EXPECT_EQ(obj.m_ClumpGroupType, c.groupType) << c.name;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
        // One atomic also in the two-clump case shows that the second clump replaces the first
        // rather than being merged with it.
        EXPECT_EQ(GpClumpAtomicCount(obj.m_Clump), 1) << c.name;
    }
}

// A stream whose last bytes are fewer than a chunk's header was cut inside
// one: an object and a level's data stream (an "add_data" file) refuse it,
// with the file and where it stopped, instead of passing the stray bytes
// for the stream's end. The same stream whole loads.
TEST_F(ObjectTest, AStreamCutInsideAChunkHeaderIsRefused) {
    std::vector<uint8_t> cut = crate;
    // Five of a header's twelve bytes: the whole type field and the first byte of the length.
    const uint8_t start[] = {0x10, 0x00, 0x00, 0x00, 0x40};  // the start of another clump's header
    cut.insert(cut.end(), start, start + sizeof start);
    {
        C3dObject obj;
        std::string out;
        EXPECT_EQ(LoadBytes(obj, cut, &out), 1) << out;
        EXPECT_NE(out.find("ERROR GxStreamReadChunkHead(Stream, &Head)"), std::string::npos) << out;
    }
    // The process id keeps test processes running at the same time from writing the same file.
    const std::string name = "worlds/object3d_test_cut_" + std::to_string(getpid()) + ".level";
    // The whole stream goes first: its success shows that the path and the format are accepted, so
    // the second pass can fail only because of the added bytes.
    for (const bool whole : {true, false}) {
        const std::vector<uint8_t>& bytes = whole ? crate : cut;
        FILE* f = std::fopen((dataRoot + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        testing::internal::CaptureStderr();
        const int32_t added = g_pWorld->AddData(name.c_str());
        const std::string out = testing::internal::GetCapturedStderr();
        if (whole) {
            EXPECT_EQ(added, 0) << out;
        } else {
            EXPECT_EQ(added, 1) << out;
            EXPECT_NE(out.find("ERROR GxStreamReadChunkHead(Stream, &Head): " + name), std::string::npos) << out;
            EXPECT_NE(out.find("it ends in the middle of a record"), std::string::npos) << out;
        }
    }
    std::remove((dataRoot + name).c_str());
}

TEST_F(ObjectTest, BoundsTransformsAndWorldMembership) {
    C3dObject obj;
    std::string out;
    ASSERT_EQ(LoadBytes(obj, crate, &out), 0) << out;
    // The crate is a unit box standing on its origin.
    GxBoundBox box;
    // GetBBox returns non-zero when it has a box to give; an object without geometry returns 0.
    ASSERT_NE(obj.GetBBox(&box), 0);
    EXPECT_NEAR(box.inf.y, 0.0f, 1e-5f);
    EXPECT_NEAR(box.sup.y, 1.0f, 1e-5f);
    EXPECT_NEAR(box.inf.x, -0.5f, 1e-5f);
    float sphere[4];
    obj.GetBoundingSphere(sphere);
    // Elements 0 to 2 are the centre and element 3 is the radius: half the diagonal of a unit box,
    // 0.5 * sqrt(3), about 0.866.
    EXPECT_NEAR(sphere[1], 0.5f, 1e-5f);
    EXPECT_NEAR(sphere[3], 0.5f * std::sqrt(3.0f), 1e-5f);

    // Position and angles set in either order keep each other.
    const float pos[3] = {3, 4, 5}, angles[3] = {90, 0, 0};
    obj.SetAngles(angles);
    obj.SetPosition(pos);
    float p[3], r[9];
    obj.GetTransform(p, r);
    EXPECT_FLOAT_EQ(p[0], 3.0f);
    EXPECT_FLOAT_EQ(p[2], 5.0f);
    // A copy is needed because the next GetTransform overwrites r. Setting the same angles again
    // after the position must give this rotation back and leave the position alone.
    const float turned[9] = {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]};
    obj.SetAngles(angles);
    obj.GetTransform(p, r);
    EXPECT_FLOAT_EQ(p[1], 4.0f);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], turned[i], 1e-6f) << i;
    EXPECT_NEAR(std::fabs(r[0]), 0.0f, 1e-6f) << "a quarter turn about the up axis";
    obj.GetWorldTransform(nullptr, r);  // only the rotation
    // The setters leave the object marked as changed; Update clears the mark even with a time step
    // of zero.
    EXPECT_EQ(obj.changed, 1);
    obj.Update(0.0f);
    EXPECT_EQ(obj.changed, 0);

    // In the world once, however often asked; out again.
    int32_t before = 0;
    // The map may have put clumps in the world already, so later counts are compared with this
    // one. The callback raises the counter through the void pointer, and the comma operator then
    // makes the clump its result.
    GpWorldVisitClumps(
        g_pWorld->m_World, [](GpClump* c, void* n) { return ++*static_cast<int32_t*>(n), c; }, &before);
    obj.SetInWorld(1);
    // The repeated call must not link the clump a second time, which the count of before + 1
    // confirms.
    obj.SetInWorld(1);
    EXPECT_EQ(GpClumpWorld(obj.m_Clump), g_pWorld->m_World);
    int32_t after = 0;
    GpWorldVisitClumps(
        g_pWorld->m_World, [](GpClump* c, void* n) { return ++*static_cast<int32_t*>(n), c; }, &after);
    EXPECT_EQ(after, before + 1);
    obj.SetInWorld(0);
    EXPECT_EQ(GpClumpWorld(obj.m_Clump), nullptr);
    // Puts the object back so that Destroy has a membership to undo.
    obj.SetInWorld(1);
    // Destroy takes it out of the world.
    obj.Destroy();
    after = 0;
    GpWorldVisitClumps(
        g_pWorld->m_World, [](GpClump* c, void* n) { return ++*static_cast<int32_t*>(n), c; }, &after);
    EXPECT_EQ(after, before);
}

TEST_F(ObjectTest, ChildrenFollowAndCollisionDataLoads) {
    C3dObject parent, child;
    std::string out;
    ASSERT_EQ(LoadBytes(parent, crate, &out), 0);
    ASSERT_EQ(LoadBytes(child, crate, &out), 0);
    const float at[3] = {10, 0, 0};
    parent.SetPosition(at);
    // The hook sits 2 above the parent's origin with an identity rotation, so with the parent at
    // (10, 0, 0) the child belongs at (10, 2, 0).
    THook hook{-1, {0, 2, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, nullptr};
    testing::internal::CaptureStderr();
    // A missing hook is refused with 1 and a message, and the child stays unattached.
    EXPECT_EQ(parent.AttachChild(&child, nullptr), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR Hook"), std::string::npos);
    EXPECT_EQ(parent.AttachChild(&child, &hook), 0);
    EXPECT_EQ(parent.AttachChild(&child, &hook), 0);  // one record
    // Only the parent is updated; this call must carry its transform through the hook to the
    // child.
    parent.Update(0.0f);
    float p[3], r[9];
    child.GetWorldTransform(p, r);
    EXPECT_FLOAT_EQ(p[0], 10.0f);
    EXPECT_FLOAT_EQ(p[1], 2.0f);
    EXPECT_EQ(parent.FindChildId(&child), kNoChildId);
    EXPECT_EQ(parent.DetachChild(&child), 0);
    // The second detach finds nothing and returns 1, which proves that attaching twice kept a
    // single record.
    EXPECT_EQ(parent.DetachChild(&child), 1);
    child.GetWorldTransform(p, r);
    EXPECT_FLOAT_EQ(p[0], 10.0f) << "a detached child stays where it was";

    // The crate as shot collision data, from a file of its own beside the sample set.
    const std::string colName = "scene_test_collision.dat";
    FILE* f = std::fopen((dataRoot + colName).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(crate.data(), 1, crate.size(), f), crate.size());
    std::fclose(f);
    testing::internal::CaptureStderr();
    // LoadColData returns 1 for success and 0 for failure, the reverse of Load and AttachChild.
    const int32_t loaded = parent.LoadColData(colName.c_str(), 2);
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, 1) << out;
    std::remove((dataRoot + colName).c_str());
    EXPECT_NE(parent.GetColData(2), nullptr);
    // Each collision type has its own data: loading type 2 leaves type 1 empty.
    EXPECT_EQ(parent.GetColData(1), nullptr);
    testing::internal::CaptureStderr();
    // Both calls must fail, the first for its unknown type and the second for a file that does not
    // exist. One capture holds the messages of both.
    EXPECT_EQ(parent.LoadColData(colName.c_str(), 3), 0);
    EXPECT_EQ(parent.LoadColData("worlds/none.level", 1), 0);
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ERROR !\"unknown collision data type \""), std::string::npos) << out;
    // The first failure of the read, with the file and the reason, once.
    EXPECT_NE(
        out.find("ERROR Stream=GxStreamOpen( gxSTREAMFILENAME ,gxSTREAMREAD,FileName): worlds/none.level: missing"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("LoadClump(FileName)"), std::string::npos) << out;
    parent.SetCollisionEnabled(0x100, 2);  // only the low byte counts: off
    // Setting the group it already has succeeds again, and the value is kept whole, not cut to its
    // low byte as the enable flag is.
    EXPECT_EQ(parent.SetColGroup(0x200), 0);
    EXPECT_EQ(parent.SetColGroup(0x200), 0);
    EXPECT_EQ(parent.GetColGroup(), 0x200);
}

// Uses the plain SceneTest fixture, so neither the test map nor the crate is loaded. It fixes what
// the base object answers when there is no clump behind it.
TEST_F(SceneTest, AWorldObjectIsAFrameWithNothingAttached) {
    {
        CWorldObject obj;
        ASSERT_NE(obj.Frame(), nullptr);
        GxBoundBox box;
        // It counts as in the world though SetInWorld was never called.
        EXPECT_EQ(obj.IsInWorld(), 1);
        EXPECT_EQ(obj.FindChildId(&obj), kNoChildId);
        EXPECT_EQ(obj.GetBBox(&box), 0);
        EXPECT_EQ(obj.GetColGroup(), 0);
        // A base object cannot hold a collision group: the call returns 1, where an object with a
        // loaded clump returns 0.
        EXPECT_EQ(obj.SetColGroup(0x400), 1);
        EXPECT_EQ(obj.GetColData(1), nullptr);
        const float pos[3] = {1, 2, 3};
        obj.SetPosition(pos);
        float p[3], r[9];
        obj.GetTransform(p, r);
        EXPECT_FLOAT_EQ(p[2], 3.0f);
        EXPECT_FLOAT_EQ(r[0], 1.0f);
    }
}
