/*
 * Turns an object's field table into a record of named values and back, on a file or on bytes in
 * memory. Saving writes the count of flagged fields, then each name and value in table order;
 * loading looks each name up in the table and stores its value straight into the object. Both
 * directions run through one CRecordStream, whose first fault makes later reads and writes do
 * nothing, so a caller may test once at the end. Fields of other types go through the virtual
 * custom-field pair, whose two sides must agree on the bytes.
 */
#include "core/game/istreamable.h"

#include <cstring>

#include "core/util/utils.h"
#include "core/host.h"

// The stored text doubles as the failed flag, so a later fault cannot hide the first one. The
// constant false lets callers return the call directly.
bool CRecordStream::Fail(const std::string& why) {
    if (m_Error.empty()) m_Error = why + " at byte " + std::to_string(m_Pos);
    return false;
}

// The subtraction cannot wrap, because reads from memory never move m_Pos past m_Size.
size_t CRecordStream::Left() const { return m_Data ? m_Size - m_Pos : SIZE_MAX; }

bool CRecordStream::Write(const void* bytes, size_t n) {
    if (Failed()) return false;
    if (m_Out) {
        const uint8_t* b = static_cast<const uint8_t*>(bytes);
        m_Out->insert(m_Out->end(), b, b + n);
    } else if (!m_File || !g_pFileSystem || g_pFileSystem->Write(bytes, n, m_File) != n) {
        return Fail("the file cannot be written");
    }
    m_Pos += n;
    return true;
}

bool CRecordStream::Read(void* bytes, size_t n) {
    if (Failed()) return false;
    if (m_Data) {
        // Comparing with what is left avoids forming m_Pos + n, which could overflow for a huge n.
        if (Left() < n) return Fail("the file ends inside a value");
        std::memcpy(bytes, m_Data + m_Pos, n);
    } else if (!m_File || !g_pFileSystem || g_pFileSystem->Read(bytes, n, m_File) != n) {
        return Fail("the file ends inside a value");
    }
    // Moves only after a complete read, so a fault names the byte where the value starts.
    m_Pos += n;
    return true;
}

bool CRecordStream::WriteInt(int32_t v) {
    uint32_t u = 0;
    std::memcpy(&u, &v, 4);
    // Lowest byte first whatever the machine's order: 258 is written as 2, 1, 0, 0.
    const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    return Write(b, 4);
}

bool CRecordStream::ReadInt(int32_t* out) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    const uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    std::memcpy(out, &u, 4);
    return true;
}

bool CRecordStream::ReadText(std::string* out, size_t max, const char* what) {
    if (Failed()) return false;
    const size_t start = m_Pos;
    out->clear();
    for (;;) {
        char c = 0;
        if (m_Data) {
            if (m_Pos >= m_Size) {
                // Back to the start, so that the fault names where the text begins.
                m_Pos = start;
                return Fail(std::string("the file ends inside ") + what);
            }
            c = char(m_Data[m_Pos]);
        } else if (!m_File || !g_pFileSystem || g_pFileSystem->Read(&c, 1, m_File) != 1) {
            return Fail(std::string("the file ends inside ") + what);
        }
        ++m_Pos;
        // Tested before the length, so a text of exactly max characters passes: with 127, the
        // terminator may be the 128th byte.
        if (c == 0) return true;
        if (out->size() == max) {
            m_Pos = start;
            return Fail(std::string(what) + " longer than " + std::to_string(max) + " characters");
        }
        out->push_back(c);
    }
}

namespace {

// The data map's count must leave room for the end entry and stay below 128.
bool StreamMapUsable(const TDataMap* dm) {
    if (!dm || !dm->fields) return false;
    if (dm->count <= 0 || dm->count >= 128) {
        ReportMessage(
            TempFormat("ERROR: a field table of %d entries (1 to 127 allowed) in core/IStreamable", dm->count));
        return false;
    }
    return true;
}

template <typename T>
T* StreamField(IStreamable* object, const TFieldDesc* field) {
    // The offset counts from the IStreamable part of the object, so a table must be measured from
    // that same address.
    return reinterpret_cast<T*>(reinterpret_cast<char*>(object) + field->offset);
}

}  // namespace

int32_t IStreamable::CountSavedFields() {
    TDataMap* dm = GetDataMap();
    if (!StreamMapUsable(dm)) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < dm->count && dm->fields[i].type != kFieldEnd; ++i)
        if (dm->fields[i].flags & kFieldSaved) ++n;
    return n;
}

int32_t IStreamable::SaveCustomField(const TFieldDesc*, CRecordStream&) { return 0; }
int32_t IStreamable::LoadCustomField(const TFieldDesc*, CRecordStream&) { return 0; }

int32_t IStreamable::SaveRecord(CRecordStream& stream) {
    TDataMap* dm = GetDataMap();
    if (!StreamMapUsable(dm)) return 1;
    // This count must match the names written by the loop below; otherwise the reader would stop
    // early or take the next record's bytes for a field.
    stream.WriteInt(CountSavedFields());
    for (int32_t i = 0; i < dm->count && dm->fields[i].type != kFieldEnd; ++i) {
        const TFieldDesc* f = &dm->fields[i];
        if (!(f->flags & kFieldSaved)) continue;
        stream.Write(f->name, std::strlen(f->name) + 1);
        switch (f->type) {
            case kFieldInt:
            case kFieldFloat: stream.Write(StreamField<char>(this, f), 4); break;
            case kFieldVector: stream.Write(StreamField<char>(this, f), 12); break;
            case kFieldText: {
                // A field without a text is written as the empty text.
                const char* text = *StreamField<char*>(this, f);
                if (!text) text = "";
                stream.Write(text, std::strlen(text) + 1);
                break;
            }
            default: SaveCustomField(f, stream); break;
        }
    }
    // Write faults do not show in this answer; they stay in the stream, where Save looks for them.
    return 0;
}

// Each field is checked before it is read, so a damaged record stops at its first bad field.
int32_t IStreamable::LoadRecord(CRecordStream& stream) {
    TDataMap* dm = GetDataMap();
    if (!StreamMapUsable(dm)) return 1;
    int32_t count = 0;
    if (!stream.ReadInt(&count)) return 1;
    // A field is at least its name's terminator and a letter.
    if (count < 0 || (stream.Left() != SIZE_MAX && size_t(count) > stream.Left() / 2)) {
        stream.Fail("a record of " + std::to_string(count) + " fields");
        return 1;
    }
    std::string name, text;
    for (int32_t k = 0; k < count; ++k) {
        if (!stream.ReadText(&name, kStreamNameMax, "a field name")) return 1;
        const TFieldDesc* f = nullptr;
        // The saved flag is not asked for here, so a record may set any named field of the table.
        for (int32_t i = 0; i < dm->count && dm->fields[i].type != kFieldEnd; ++i)
            if (name == dm->fields[i].name) {
                f = &dm->fields[i];
                break;
            }
        if (!f) {
            // Without sizes in the record its value cannot be skipped.
            stream.Fail("the field \"" + PrintableText(name.c_str()) + "\" is no field of the record");
            return 1;
        }
        switch (f->type) {
            case kFieldInt:
            case kFieldFloat:
                // Goes directly into the object: when a later field is refused, the fields read
                // before it keep their new values.
                if (!stream.Read(StreamField<char>(this, f), 4)) return 1;
                break;
            case kFieldVector:
                if (!stream.Read(StreamField<char>(this, f), 12)) return 1;
                break;
            case kFieldText: {
                if (!stream.ReadText(&text, kStreamTextMax, "a text")) return 1;
                char** slot = StreamField<char*>(this, f);
                // The old text is released only after the new one was read whole, so a refused
                // text leaves the field as it was.
                FreeString(*slot);
                *slot = DupString(text.c_str());
                break;
            }
            default:
                LoadCustomField(f, stream);
                // The custom reader's own answer is ignored; it stops the record only by failing
                // the stream.
                if (stream.Failed()) return 1;
                break;
        }
    }
    return 0;
}

int32_t IStreamable::Save(TFsHandle* file) {
    if (!StreamMapUsable(GetDataMap())) return 1;
    m_pFile = file;
    CRecordStream stream(file);
    SaveRecord(stream);
    return stream.Failed() ? 1 : 0;
}

int32_t IStreamable::Load(TFsHandle* file) {
    if (!StreamMapUsable(GetDataMap())) return 1;
    m_pFile = file;
    // A new stream counts from 0, so the byte in the message below is relative to this record's
    // start, not the file's.
    CRecordStream stream(file);
    if (LoadRecord(stream) == 0) return 0;
    ReportMessage(TempFormat("ERROR: record of %s refused: %s", file && file->name ? file->name : "(no file)",
                             stream.Error().c_str()));
    return 1;
}
