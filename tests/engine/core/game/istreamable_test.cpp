// Field records: the bytes of the records, fields in any order, a count of
// 0, the custom fields, and every refusal of a damaged record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ai/nav/ai_nodenetwork.h"
#include "core/game/istreamable.h"
#include "core/util/utils.h"
#include "../parser/test_fs.h"
#include "record_bytes.h"

namespace {

using RecBytes = ks_test::RecordBytes;

// Every kind of field: a saved int, text, float, vector, an entity
// reference (custom, written as one marker byte) and a field not saved.
class CSample : public IStreamable {
public:
    // Called from the constructor, this runs CSample's own version. The table has to be set before
    // a record is saved or loaded, since an object without one answers 1.
    CSample() { InitDataMap(); }
    // The object owns its text, so a value put there must come from DupString or from loading, not
    // from a literal.
    ~CSample() override { FreeString(text); }
    // A copy would hold the same text pointer, and both destructors would free it.
    CSample(const CSample&) = delete;
    CSample& operator=(const CSample&) = delete;
    void InitDataMap() override;
    // The record writer has already written the field's name when it calls this, so just the value
    // is added: a single byte that is easy to find again in the result.
    int32_t SaveCustomField(const TFieldDesc* field, CRecordStream& stream) override {
        customSaved.push_back(field->name);
        const uint8_t marker = 0xE7;
        stream.Write(&marker, 1);
        return 0;
    }
    // Must take exactly as many bytes as SaveCustomField wrote, or the name of the next field
    // would be read from the wrong place.
    int32_t LoadCustomField(const TFieldDesc* field, CRecordStream& stream) override {
        customLoaded.push_back(field->name);
        uint8_t marker = 0;
        stream.Read(&marker, 1);
        return 0;
    }

    int32_t number = 5;
    char* text = nullptr;
    float value = 0.5f;
    float vec[3] = {1, 1, 1};
    void* entity = nullptr;
    int32_t scratch = 77;  // not saved
    std::vector<std::string> customSaved, customLoaded;
};

void CSample::InitDataMap() {
    // Static, so the offsets are worked out once from the first object and then serve later ones
    // too. That holds because a member lies at the same distance from the start in every CSample.
    static const TFieldDesc kFields[] = {
        {kFieldInt, "number", FieldOffset(this, &number), 4, kFieldSaved},
        {kFieldText, "text", FieldOffset(this, &text), 8, kFieldSaved},
        {kFieldFloat, "value", FieldOffset(this, &value), 4, kFieldSaved},
        {kFieldVector, "vec", FieldOffset(this, &vec), 12, kFieldSaved},
        {kFieldEntity, "entity", FieldOffset(this, &entity), 4, kFieldSaved},
        {kFieldInt, "scratch", FieldOffset(this, &scratch), 4, 0},
        {kFieldEnd, nullptr, 0, 0, 0},
    };
    // The 7 counts the end entry as well: six fields and the end. A record of this class still
    // says 5, because "scratch" lacks the saved flag.
    static TDataMap kMap = {kFields, 7, 0};
    m_pDataMap = &kMap;
}

// An object without a table.
class CNoTable : public IStreamable {};

// A table that claims 128 entries.
class CHugeTable : public IStreamable {
public:
    CHugeTable() {
        static const TFieldDesc kFields[] = {{kFieldEnd, nullptr, 0, 0, 0}};
        // The count claims far more than the one entry there is, so it has to be refused before
        // anything walks the table by it.
        static TDataMap kMap = {kFields, 128, 0};
        m_pDataMap = &kMap;
    }
};

std::vector<uint8_t> Saved(IStreamable& object) {
    // Given a vector, the stream writes and appends to it; the tests that load give it a pointer
    // and a size instead.
    std::vector<uint8_t> out;
    CRecordStream w(&out);
    EXPECT_EQ(object.SaveRecord(w), 0);
    return out;
}

}  // namespace

TEST(FieldRecords, TheHintAndNodeRecordsAreTheBytesOfTheirTables) {
    CAI_Hint door;
    door.SetName("door1");
    door.type = 2;
    door.pos = {1, 2, 3};
    door.yaw = 90.0f;
    door.nodeid = 7;
    door.zoneradius = 2.5f;
    EXPECT_EQ(door.CountSavedFields(), 6);
    // The layout is the number of fields, then name and value of each in table order. A text ends
    // with a zero byte, which is why "pos" takes 4 bytes in the node record below.
    const std::vector<uint8_t> want = RecBytes()
                                          .I(6)
                                          .T("name")
                                          .T("door1")
                                          .T("type")
                                          .I(2)
                                          .T("pos")
                                          .V(1, 2, 3)
                                          .T("yaw")
                                          .F(90)
                                          .T("nodeid")
                                          .I(7)
                                          .T("zoneradius")
                                          .F(2.5f)
                                          .b;
    EXPECT_EQ(Saved(door), want);

    CAI_Hint back;
    // Loaded from the bytes written out by hand and not from the saved ones, so that a mistake
    // shared by saving and loading would not go unseen.
    CRecordStream r(want.data(), want.size());
    ASSERT_EQ(back.LoadRecord(r), 0) << r.Error();
    EXPECT_STREQ(back.GetName(), "door1");
    EXPECT_EQ(back.type, 2);
    EXPECT_FLOAT_EQ(back.pos.z, 3.0f);
    EXPECT_FLOAT_EQ(back.yaw, 90.0f);
    EXPECT_EQ(back.nodeid, 7);
    EXPECT_FLOAT_EQ(back.zoneradius, 2.5f);
    EXPECT_EQ(r.Left(), 0u);

    // A node record is 4 + 4 + 12 bytes.
    CAI_Node node;
    node.SetPos({-1.5f, 0.25f, 8});
    EXPECT_EQ(Saved(node), RecBytes().I(1).T("pos").V(-1.5f, 0.25f, 8).b);
    EXPECT_EQ(Saved(node).size(), 20u);
}

TEST(FieldRecords, EveryKindOfFieldInAnyOrderAndACountOfZero) {
    CSample a;
    a.number = -3;
    a.text = DupString("hello");
    a.value = 1.25f;
    a.vec[2] = 9;
    a.scratch = 1;
    const std::vector<uint8_t> bytes = Saved(a);
    // Five saved fields; the entity is the custom marker byte.
    const std::vector<uint8_t> want =
        RecBytes().I(5).T("number").I(-3).T("text").T("hello").T("value").F(1.25f).T("vec").V(1, 1, 9).T("entity").b;
    std::vector<uint8_t> withMarker = want;
    withMarker.push_back(0xE7);
    EXPECT_EQ(bytes, withMarker);
    EXPECT_EQ(a.customSaved, std::vector<std::string>{"entity"});

    // The same values in another order, with the text given twice (the
    // second replaces the first, which is freed).
    const std::vector<uint8_t> shuffled = RecBytes()
                                              .I(5)
                                              .T("vec")
                                              .V(1, 1, 9)
                                              .T("text")
                                              .T("first")
                                              .T("value")
                                              .F(1.25f)
                                              .T("text")
                                              .T("hello")
                                              .T("number")
                                              .I(-3)
                                              .b;
    CSample b;
    b.scratch = 42;
    // The record says 5 although it names four different fields: the count is of entries, so the
    // repeated text counts twice and the entity is simply absent.
    CRecordStream r(shuffled.data(), shuffled.size());
    ASSERT_EQ(b.LoadRecord(r), 0) << r.Error();
    EXPECT_EQ(b.number, -3);
    EXPECT_STREQ(b.text, "hello");
    EXPECT_FLOAT_EQ(b.value, 1.25f);
    EXPECT_FLOAT_EQ(b.vec[2], 9.0f);
    EXPECT_EQ(b.scratch, 42);  // not in the record: unchanged
    // No entity entry stood in the record, so the custom loader was not called.
    EXPECT_TRUE(b.customLoaded.empty());

    // Count 0 reads nothing more and leaves the constructed values.
    const std::vector<uint8_t> zero = RecBytes().I(0).b;
    CSample c;
    CRecordStream rz(zero.data(), zero.size());
    ASSERT_EQ(c.LoadRecord(rz), 0);
    EXPECT_EQ(c.number, 5);
    EXPECT_EQ(c.text, nullptr);
    EXPECT_FLOAT_EQ(c.vec[0], 1.0f);

    // A field without a text is written as the empty text.
    CSample d;
    const std::vector<uint8_t> empty = Saved(d);
    const std::vector<uint8_t> head = RecBytes().I(5).T("number").I(5).T("text").T("").b;
    // Compares just the opening bytes, as far as the empty text; the fields after it are not
    // looked at here.
    EXPECT_TRUE(std::equal(head.begin(), head.end(), empty.begin()));
}

TEST(FieldRecords, ObjectsWithoutAUsableTableAnswerOneAndTouchNothing) {
    CNoTable none;
    std::vector<uint8_t> out;
    CRecordStream w(&out);
    EXPECT_EQ(none.SaveRecord(w), 1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(none.Save(nullptr), 1);
    EXPECT_EQ(none.Load(nullptr), 1);
    const std::vector<uint8_t> some = RecBytes().I(1).b;
    CRecordStream r(some.data(), some.size());
    EXPECT_EQ(none.LoadRecord(r), 1);
    // The stream has not moved: the missing table is noticed before even the count is read.
    EXPECT_EQ(r.Position(), 0u);

    testing::internal::CaptureStderr();
    CHugeTable huge;
    EXPECT_EQ(huge.SaveRecord(w), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("128"), std::string::npos) << said;
}

TEST(FieldRecords, DamagedRecordsAreRefusedWithTheirReason) {
    // One character more than the longest name (127) and the longest text (2047) a record may
    // hold.
    const std::string longName(128, 'n');
    const std::string longText(2048, 't');
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // The count is checked against the bytes that are there before a field is read: the case with
    // 1000 fields starts with a whole, valid one and is still refused for its count.
    const std::vector<Case> cases = {
        {"no count", RecBytes().b, "ends inside a value"},
        {"negative count", RecBytes().I(-1).b, "a record of -1 fields"},
        {"count beyond the bytes", RecBytes().I(1000).T("number").I(1).b, "a record of 1000 fields"},
        {"unknown field", RecBytes().I(1).T("colour").I(3).b, "\"colour\" is no field"},
        {"name cut off",
         [] {
             // Built byte by byte because T would add the closing zero. The first field is
             // complete; the second breaks off after "val".
             RecBytes b;
             b.I(2).T("number").I(1);
             for (char ch : std::string("val")) b.b.push_back(uint8_t(ch));
             return b.b;
         }(),
         "ends inside a field name"},
        {"name past 127 characters", RecBytes().I(1).T(longName).I(0).b, "field name longer than 127"},
        {"text past 2047 characters", RecBytes().I(1).T("text").T(longText).b, "text longer than 2047"},
        {"text cut off",
         [] {
             RecBytes b;
             b.I(1).T("text");
             b.b.push_back('x');
             return b.b;
         }(),
         "ends inside a text"},
        {"value cut off", RecBytes().I(1).T("vec").F(1).F(2).b, "ends inside a value"},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so nothing loaded by one refused record carries over into
        // the next.
        CSample s;
        CRecordStream r(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(s.LoadRecord(r), 1) << c.what;
        EXPECT_NE(r.Error().find(c.reason), std::string::npos) << c.what << ": " << r.Error();
        EXPECT_NE(r.Error().find("at byte"), std::string::npos) << c.what;
    }
    // The longest name and text the format holds are read.
    const std::string name127(127, 'n'), text2047(2047, 't');
    const std::vector<uint8_t> fits = RecBytes().I(1).T("text").T(text2047).b;
    CSample s;
    CRecordStream r(fits.data(), fits.size());
    EXPECT_EQ(s.LoadRecord(r), 0) << r.Error();
    EXPECT_EQ(std::strlen(s.text), 2047u);
    const std::vector<uint8_t> longest = RecBytes().I(1).T(name127).I(0).b;
    CRecordStream r2(longest.data(), longest.size());
    EXPECT_EQ(s.LoadRecord(r2), 1);
    // The name of 127 characters gets past the length check and fails at the lookup instead, which
    // shows where the limit lies.
    EXPECT_NE(r2.Error().find("is no field"), std::string::npos) << r2.Error();
}

TEST(FieldRecords, SaveAndLoadGoThroughAnOpenFile) {
    ks_test::ScopedDataRoot root;
    CSample a;
    a.number = 12;
    a.text = DupString("through the file");
    TFsHandle* out = g_pFileSystem->Open("rec.bin", "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(a.Save(out), 0);
    EXPECT_EQ(a.GetFile(), out);
    EXPECT_EQ(a.Save(out), 0);  // records follow each other directly
    g_pFileSystem->Close(out);

    TFsHandle* in = g_pFileSystem->Open("rec.bin", "rb");
    ASSERT_NE(in, nullptr);
    CSample b, c;
    EXPECT_EQ(b.Load(in), 0);
    // The handle keeps its place, so the second load takes up where the first ended and gets the
    // second record.
    EXPECT_EQ(c.Load(in), 0);
    EXPECT_EQ(c.number, 12);
    EXPECT_STREQ(c.text, "through the file");
    // Nothing is left: a third record is refused, said with the file's name.
    CSample d;
    testing::internal::CaptureStderr();
    // At the end of the file not even the count can be read, hence the same reason as for a record
    // without a count. Load prints it itself, while LoadRecord leaves it in the stream's Error.
    EXPECT_EQ(d.Load(in), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    g_pFileSystem->Close(in);
    EXPECT_NE(said.find("rec.bin"), std::string::npos) << said;
    EXPECT_NE(said.find("ends inside a value"), std::string::npos) << said;
}
