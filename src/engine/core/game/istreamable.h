// Field tables and IStreamable: objects that are written to and read from
// files describe their persistent fields in a static table (type, name,
// position in the object, size, flags), and IStreamable turns such a table
// into a self-describing record of named values and back.
//
// Record (little-endian): int32 N, the number of saved fields; then N times
// the field's name, zero-terminated, directly followed by its value: int32
// or float32 (4 bytes), a vector (3 x float32), a text (zero-terminated).
// Records carry no length and follow each other directly; the reader must
// know how many to expect. Names may come in any order; fields missing from
// a record keep the values the object had.
//
// Reading is checked: a name longer than 127 characters, a text longer than
// 2047, a field the table does not have (its value cannot be skipped: the
// record holds no sizes), a field count below 0 or beyond what the bytes can
// hold, or bytes that end inside a value stop the reading; the stream keeps
// the first such fault with the byte where it lies, and the caller refuses
// the rest of the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TFsHandle;

// One entry of a class's field table.
struct TFieldDesc {
    int32_t type;  // 0 end, 1 int, 2 text (an owned DupString copy or null), 3 float, 4 entity reference, 5 vector
    const char* name;
    int32_t offset;  // of the field in the object
    int32_t size;    // informational: the record takes the size from the type
    int32_t flags;   // bit 0: saved
};

enum : int32_t { kFieldEnd = 0, kFieldInt = 1, kFieldText = 2, kFieldFloat = 3, kFieldEntity = 4, kFieldVector = 5 };
const int32_t kFieldSaved = 1;

// What an object points at its field table with.
struct TDataMap {
    const TFieldDesc* fields;
    int32_t count;  // entries including the end entry: 1 .. 127
    int32_t reserved;
};

// The offset of a member, measured on an object (tables are made by the
// first object that asks, so classes with virtual functions need no offsetof).
template <typename T, typename M>
int32_t FieldOffset(const T* object, const M* member) {
    return int32_t(reinterpret_cast<const char*>(member) - reinterpret_cast<const char*>(object));
}

// Longest field name and longest text a record may hold.
const size_t kStreamNameMax = 127;
const size_t kStreamTextMax = 2047;

// Where records go and come from: a file of the file system or bytes in
// memory. The first fault is kept with the byte where it lies.
class CRecordStream {
public:
    // Writes to (and reads from) a file opened by the caller.
    explicit CRecordStream(TFsHandle* file) : m_File(file) {}
    // Reads from bytes in memory (kept by the caller).
    CRecordStream(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    // Writes into a growing buffer.
    explicit CRecordStream(std::vector<uint8_t>* out) : m_Out(out) {}

    bool Write(const void* bytes, size_t n);
    bool Read(void* bytes, size_t n);
    // A zero-terminated text of at most max characters.
    bool ReadText(std::string* out, size_t max, const char* what);
    bool WriteInt(int32_t v);
    bool ReadInt(int32_t* out);

    // Bytes left to read, when known (memory), else SIZE_MAX.
    size_t Left() const;
    size_t Position() const { return m_Pos; }
    bool Failed() const { return !m_Error.empty(); }
    const std::string& Error() const { return m_Error; }
    // Keeps the first fault; always false.
    bool Fail(const std::string& why);

private:
    TFsHandle* m_File = nullptr;
    const uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
    std::vector<uint8_t>* m_Out = nullptr;
    size_t m_Pos = 0;
    std::string m_Error;
};

class IStreamable {
public:
    IStreamable() = default;
    virtual ~IStreamable() = default;
    IStreamable(const IStreamable&) = default;
    IStreamable& operator=(const IStreamable&) = default;

    // Writes one record: 0, or 1 when the object has no table.
    virtual int32_t Save(TFsHandle* file);
    // Reads one record: 0, or 1 when the object has no table or the record
    // is refused (said with the file's name).
    virtual int32_t Load(TFsHandle* file);
    virtual TDataMap* GetDataMap() { return m_pDataMap; }
    virtual void InitDataMap() {}
    // Fields of type 4 and of unlisted types; the classes here write and
    // read nothing and answer 0.
    virtual int32_t SaveCustomField(const TFieldDesc* field, CRecordStream& stream);
    virtual int32_t LoadCustomField(const TFieldDesc* field, CRecordStream& stream);
    // Entries with the saved flag.
    virtual int32_t CountSavedFields();

    // The same on any stream: 0, 1 without a table; a refused record
    // answers 1 with the reason in the stream.
    int32_t SaveRecord(CRecordStream& stream);
    int32_t LoadRecord(CRecordStream& stream);

    TFsHandle* GetFile() const { return m_pFile; }

protected:
    TFsHandle* m_pFile = nullptr;
    TDataMap* m_pDataMap = nullptr;
};
