// The reader of the animation-matrix script.
//
// The file is a list of blocks:
//
//   animatrix {
//       id human  type 1
//       stand { 2 { 0 { 3, 0, 0, 1, 0.2, 0.2, 4|16, 1 } } 3, 1  1 { 1 { 7 } 2 } }
//   }
//
// Every other token than "id", "type" and "}" starts a row: a label (read
// and ignored) and the row's cells in braces, columns in the order given.
// A cell is its kind; kinds 3 and 4 carry no entries, only an optional ","
// and next row; any other kind is followed by its entries in braces:
// [channel] { index, layer, loop, blend, timein, timeout, flags, value },
// a number between two entries being the kind of the next one and a number
// before the closing brace the next row.
#include "core/animator/animmatrix.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <string>

#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/util/utils.h"

namespace {

// Where the reading of one block is, for messages.
struct TMatrixReader {
    CParser* parser = nullptr;
    std::string id;
    int32_t type = -1;
    int32_t row = 0;
    int32_t column = 0;
    int32_t entry = 0;
    // Each next row read: its row, column and place, checked when the rows are known.
    struct TNextRow {
        int32_t row, column;
        std::string where;
    };
    std::vector<TNextRow> nextRows;

    std::string Info() const {
        return TempFormat("(matrixinfo: id=%s type=%i row=%i col=%i anim=%i)", id.c_str(), type, row, column, entry);
    }
    // Reports "ERROR: <what> <matrixinfo> (<file>, line <n>)"; always 1.
    int32_t Fail(const char* what) const {
        ReportMessage(TempFormat("ERROR: %s %s (%s)", what, Info().c_str(), parser->Where().c_str()));
        return 1;
    }
    // The next token; at the end of the text the tokenizer's error 2 and null.
    const char* Next() {
        const char* token = parser->ReadToken();
        if (!token) parser->Error(CParser::kErrorTokenExpected);
        return token;
    }
};

bool IsNumber(const char* token, double* out) {
    if (!token || !*token) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(token, &end);
    if (end == token || *end != '\0' || errno != 0 || !std::isfinite(value)) return false;
    *out = value;
    return true;
}

// The whole part of a number that an integer field holds; false beyond it.
bool ToInt(double number, int32_t* out) {
    if (!(number > -2147483649.0 && number < 2147483648.0)) return false;
    *out = static_cast<int32_t>(number);
    return true;
}

bool Is(const char* token, const char* text) { return token && std::string(token) == text; }

// The fields of an entry, in the order they are written; the last, a value,
// is read as a number like the blend and the times.
enum TMatrixField : int32_t {
    kFieldAnimIndex = 0,
    kFieldLayer = 1,
    kFieldLoopMode = 2,
    kFieldWeight = 3,
    kFieldFadeIn = 4,
    kFieldFadeOut = 5,
    kFieldFlags = 6,
    kFieldValue = 7,
    kFieldCount = 8
};

// The ranges of an entry's decimals (tunable): a blend is a weight from 0
// (nothing) to 1 (the whole pose); fades last up to a minute (-1, the
// default, leaves the fade to the call that plays the cell); the value
// after the flags (a rate, 1 by default) stays within a thousand either way.
// Outside them a number is said and the field keeps its default (departure:
// the design stores any number): beyond the float's range its conversion was
// undefined, and a blend of 1e30 or a fade
// of -5 plays no pose anyone asked for.
const TNumRange kAnimBlendRange = {0.0, 1.0};
const TNumRange kAnimFadeRange = {-1.0, 60.0};
const TNumRange kAnimValueRange = {-1000.0, 1000.0};

// A plain number of an entry field; flags are several integers joined by "|".
int32_t ReadField(TMatrixReader& r, const char* first, int32_t field, TAnimRequest& request) {
    double number = 0.0;
    if (!IsNumber(first, &number)) return r.Fail(TempFormat("number expected, got '%s'", first));
    const char* const kDecimalNames[] = {"blend", "timein", "timeout"};
    const TNumRange* range = field == kFieldWeight                             ? &kAnimBlendRange
                             : field == kFieldFadeIn || field == kFieldFadeOut ? &kAnimFadeRange
                             : field == kFieldValue                            ? &kAnimValueRange
                                                                               : nullptr;
    if (range && !InNumRange(number, *range)) {
        const char* name = field == kFieldValue ? "value" : kDecimalNames[field - kFieldWeight];
        ReportMessage(TempFormat("WARNING: %s %s is out of range (%s): the default is kept %s (%s)", name, first,
                                 NumRangeText(*range).c_str(), r.Info().c_str(), r.parser->Where().c_str()));
        return 0;
    }
    int32_t whole = 0;
    if ((field <= kFieldLoopMode || field == kFieldFlags) && !ToInt(number, &whole))
        return r.Fail(TempFormat("'%s' is beyond what an integer field holds", first));
    switch (field) {
        case kFieldAnimIndex: request.animIndex = whole; break;
        case kFieldLayer: request.layer = whole; break;
        case kFieldLoopMode: request.loopMode = whole; break;
        case kFieldWeight: request.weight = static_cast<float>(number); break;
        case kFieldFadeIn: request.fadeIn = static_cast<float>(number); break;
        case kFieldFadeOut: request.fadeOut = static_cast<float>(number); break;
        case kFieldFlags: {
            int32_t flags = whole;
            for (;;) {
                const char* token = r.parser->ReadToken();
                if (!Is(token, "|")) {
                    if (token) r.parser->RewindToken();
                    break;
                }
                token = r.Next();
                if (!token) return 1;
                if (!IsNumber(token, &number) || !ToInt(number, &whole))
                    return r.Fail(TempFormat("flag expected after '|', got '%s'", token));
                flags |= whole;
            }
            request.flags = flags;
            break;
        }
        default: request.value = static_cast<float>(number); break;
    }
    return 0;
}

// One entry after its "{": up to eight fields, trailing ones left out, empty
// ones (two commas) keeping their defaults.
int32_t ReadEntry(TMatrixReader& r, TAnimRequest& request) {
    static const char* const kAfter[] = {"',' expected after anim index",   "',' expected after layer param",
                                         "',' expected after loop param",   "',' expected after blend param",
                                         "',' expected after timein param", "',' expected after timeout param",
                                         "',' expected after flags param"};
    for (int32_t field = kFieldAnimIndex; field < kFieldCount; ++field) {
        const char* token = r.Next();
        if (!token) return 1;
        if (Is(token, "}")) {
            if (field == kFieldAnimIndex) return r.Fail("anim index expected. got '}' instead");
            return 0;
        }
        if (!Is(token, ",")) {
            if (ReadField(r, token, field, request)) return 1;
            token = r.Next();
            if (!token) return 1;
            if (Is(token, "}")) return 0;
            if (field == kFieldValue) return r.Fail("'}' expected");
            if (!Is(token, ",")) return r.Fail(kAfter[field]);
        }
    }
    // Eight fields and a comma after the last: only the brace may follow.
    const char* token = r.Next();
    if (!token) return 1;
    return Is(token, "}") ? 0 : r.Fail("'}' expected");
}

// One cell, its kind already read.
int32_t ReadCell(TMatrixReader& r, int32_t kind, TAnimCell& cell) {
    cell.kinds[0] = kind;
    if (kind == kAnimKindNone || kind == kAnimKindEnd) {
        const char* token = r.parser->ReadToken();
        if (!Is(token, ",")) {
            if (token) r.parser->RewindToken();
            return 0;
        }
        token = r.Next();
        if (!token) return 1;
        cell.nextRow = p_atoi(token);
        r.nextRows.push_back({r.row, r.column, r.parser->Where()});
        return 0;
    }
    const char* token = r.Next();
    if (!token) return 1;
    if (!Is(token, "{")) {
        ReportMessage(TempFormat("ERROR: '{' expected after anim state operand. matrix_type=%i row=%i col=%i (%s)",
                                 r.type, r.row, r.column, r.parser->Where().c_str()));
        return 1;
    }
    int32_t entries = 0;
    for (;;) {
        r.entry = entries;
        token = r.Next();
        if (!token) return 1;
        if (Is(token, "}")) return 0;
        // Without a number before it an entry takes the cell's operand.
        int32_t entryKind = kind;
        int32_t channel = 0;
        double number = 0.0;
        if (!Is(token, "{")) {
            if (!IsNumber(token, &number)) return r.Fail("'{' expected");
            const std::string first = token;
            token = r.Next();
            if (!token) return 1;
            if (Is(token, "}")) {
                cell.nextRow = p_atoi(first.c_str());
                r.nextRows.push_back({r.row, r.column, r.parser->Where()});
                return 0;
            }
            if (entries == 0) {
                // Before the first entry a number is its channel.
                if (!ToInt(number, &channel)) return r.Fail("channel 0..4 expected");
            } else {
                // Between entries: the kind of the next one, then maybe its channel.
                entryKind = p_atoi(first.c_str());
                if (!Is(token, "{")) {
                    if (!IsNumber(token, &number)) return r.Fail("'{' expected");
                    if (!ToInt(number, &channel)) return r.Fail("channel 0..4 expected");
                    token = r.Next();
                    if (!token) return 1;
                }
            }
            if (!Is(token, "{")) return r.Fail("'{' expected");
        }
        if (entries == kAnimCellEntries) return r.Fail("a cell holds at most 5 entries");
        TAnimRequest& request = cell.entries[entries];
        request.channel = channel;
        if (ReadEntry(r, request)) return 1;
        if (request.channel < 0 || request.channel > 4) return r.Fail("channel 0..4 expected");
        cell.kinds[entries] = entryKind;
        ++entries;
    }
}

// One block after "animatrix {". 0 read (matrix appended unless it lacks id
// or type), 1 malformed.
int32_t ReadMatrix(CParser& parser, std::vector<TAnimMatix>& table) {
    TMatrixReader r;
    r.parser = &parser;
    bool hasId = false, hasType = false;
    std::vector<std::vector<TAnimCell>> rows;
    for (;;) {
        r.column = 0;
        r.entry = 0;
        const char* token = r.Next();
        if (!token) return 1;
        if (Is(token, "}")) break;
        if (parser.TokenIs("id")) {
            if (!(token = r.Next())) return 1;
            r.id = token;
            hasId = true;
            continue;
        }
        if (parser.TokenIs("type")) {
            if (!(token = r.Next())) return 1;
            r.type = p_atoi(token);
            hasType = true;
            continue;
        }
        // A row: its label (ignored), then its cells.
        r.row = static_cast<int32_t>(rows.size());
        if (r.row == kAnimMatrixMaxRows) return r.Fail("a matrix holds at most 100 rows");
        if (!(token = r.Next())) return 1;
        if (!Is(token, "{")) {
            ReportMessage(TempFormat("ERROR: '{' expected after anim state id (%s)", parser.Where().c_str()));
            return 1;
        }
        rows.emplace_back();
        for (;;) {
            if (!(token = r.Next())) return 1;
            if (Is(token, "}")) break;
            r.column = static_cast<int32_t>(rows.back().size());
            if (r.column == kAnimMatrixMaxColumns) return r.Fail("a matrix holds at most 100 columns");
            double number = 0.0;
            int32_t kind = 0;
            if (!IsNumber(token, &number) || !ToInt(number, &kind))
                return r.Fail(TempFormat("anim state operand expected, got '%s'", token));
            rows.back().emplace_back();
            if (ReadCell(r, kind, rows.back().back())) return 1;
        }
    }
    if (!hasId) {
        ReportMessage("WARNING: 'id' parameter not set. matrix skipped");
        return 0;
    }
    if (!hasType) {
        ReportMessage("WARNING: 'type' parameter not set. matrix skipped");
        return 0;
    }
    // A next row is a row of the entity's matrices (the state matrix's
    // rows index the others' as well), so it may lie past this one's; past
    // the rows any matrix can hold, or below -1 (stay), it leaves the entity
    // where no event plays anything: said, and the cell stays in its row.
    const TNumRange nextRows = {-1.0, double(kAnimMatrixMaxRows - 1)};
    for (const TMatrixReader::TNextRow& next : r.nextRows) {
        TAnimCell& cell = rows[static_cast<size_t>(next.row)][static_cast<size_t>(next.column)];
        if (InNumRange(cell.nextRow, nextRows)) continue;
        ReportMessage(
            TempFormat("WARNING: next row %i is out of range (%s): the cell stays in its row "
                       "(matrixinfo: id=%s type=%i row=%i col=%i) (%s)",
                       cell.nextRow, NumRangeText(nextRows).c_str(), r.id.c_str(), r.type, next.row, next.column,
                       next.where.c_str()));
        cell.nextRow = -1;
    }
    TAnimMatix matrix;
    matrix.name = r.id;
    matrix.type = r.type;
    matrix.rows = static_cast<int32_t>(rows.size());
    for (const auto& row : rows) matrix.columns = std::max(matrix.columns, static_cast<int32_t>(row.size()));
    matrix.cells.resize(static_cast<size_t>(matrix.rows) * static_cast<size_t>(matrix.columns));
    for (int32_t i = 0; i < matrix.rows; ++i)
        for (size_t j = 0; j < rows[i].size(); ++j) matrix.cells[i * matrix.columns + j] = rows[i][j];
    table.push_back(std::move(matrix));
    return 0;
}

int32_t ReadBlocks(CParser& parser, std::vector<TAnimMatix>& table) {
    std::vector<TAnimMatix> read;
    for (;;) {
        const char* token = parser.ReadToken();
        if (!token) break;
        if (static_cast<int32_t>(read.size()) == kAnimMatrixMaxCount) {
            ReportMessage("WARNING: num simultaneous animatrices exceeded. extra animatrices skipped");
            break;
        }
        if (!parser.TokenIs("animatrix")) {
            ReportMessage(TempFormat("ERROR: 'animatrix' expected (%s)", parser.Where().c_str()));
            return 1;
        }
        token = parser.ReadToken();
        if (!token) {
            parser.Error(CParser::kErrorTokenExpected);
            return 1;
        }
        if (!Is(token, "{")) {
            ReportMessage(TempFormat("ERROR: '{' expected after 'animatrix' (%s)", parser.Where().c_str()));
            return 1;
        }
        if (ReadMatrix(parser, read)) return 1;
    }
    for (TAnimMatix& matrix : read) table.push_back(std::move(matrix));
    return 0;
}

}  // namespace

int32_t ReadAniMatrixFile(const char* path, std::vector<TAnimMatix>& table) {
    ReportMessage(TempFormat("parsing %s ....", path));
    CParser parser;
    if (parser.LoadFromFile(path) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", path));
        return 1;
    }
    return ReadBlocks(parser, table);
}

int32_t ReadAniMatrixText(const char* text, std::vector<TAnimMatix>& table) {
    CParser parser;
    parser.LoadFromMemory(text);
    return ReadBlocks(parser, table);
}
