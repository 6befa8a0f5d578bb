// Animation matrices: what an animated entity plays when an event happens.
//
// A matrix has rows (situations) and columns (events). Each cell lists up
// to five animation requests, each with the way it joins the channel it
// plays on (its kind: queue, blend, replace, nothing, end of the list,
// stop), and the row the entity moves to afterwards. The matrices are read
// once from "scripts/ani_matrix.c" (ParseAniMatrix) and kept by the
// animation manager; animated entities play copies of the cells.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/sys/objects/objectanim.h"

struct GtAnimAnimation;
class CAnimMarkerHandler;

// Request flags.
enum : int32_t {
    kAnimReqProlong = 0x02,    // the same animation playing: only its end moves
    kAnimReqExclusive = 0x04,  // defers the channel's next requests until its fade-out
    kAnimReqFadeAll = 0x10,    // fades the other requests of all five channels
    kAnimReqStopFirst = 0x20,  // a queued start stops the channel first
    kAnimReqRestart = 0x40,    // the same animation playing: new weight, restarted
};

// How an entry joins its channel.
enum : int32_t {
    kAnimKindQueue = 0,
    kAnimKindBlend = 1,
    kAnimKindReplace = 2,
    kAnimKindNone = 3,
    kAnimKindEnd = 4,
    kAnimKindStop = 5,
};

// One entry of a matrix cell, or the own request of a direct play; the 3D
// object reads it as its playing slot.
struct TAnimRequest {
    int32_t animIndex = -1;  // -1 empty; negative plays entry |index| backwards
    int32_t flags = 0;
    float duration = 0.0f;  // seconds, from the animation
    int32_t layer = -1;     // hierarchy tag; -1 the whole hierarchy
    int32_t channel = 0;    // 0..4
    float value = 1.0f;     // the number after the flags
    float weight = 1.0f;    // the matrix's "blend"
    float initialWeight = 1.0f;
    float targetWeight = -1.0f;  // -1: no fade under way
    float savedWeight = -1.0f;   // -1: none saved
    float reserved = -1.0f;
    float weightRate = 0.0f;  // per second
    int32_t loopMode = 1;     // 0 loop, 1 once, other hold (2 on input: the default)
    float startTime = 0.0f;
    float startOffset = 0.0f;
    float endTime = 0.0f;   // 0 loops until stopped, -1 holds, else when it ends
    float fadeIn = -1.0f;   // the matrix's "timein"
    float fadeOut = -1.0f;  // the matrix's "timeout"
    int32_t fadeRefCount = 0;
    int32_t defaultLoopMode = 1;
    float defaultFadeOut = 0.0f;
    float defaultFadeIn = 0.0f;
    // Copies of the entity's marker handlers for this request (owned by the
    // animated entity that made them).
    std::vector<CAnimMarkerHandler*> markerCopies;
    GtAnimAnimation* animation = nullptr;
    // What the 3D object plays for this request: its playing slot, written
    // from the fields above whenever they change (its aux is the object's).
    TAnimSlot slot;
};

const int32_t kAnimCellEntries = 5;

struct TAnimCell {
    int32_t nextRow = -1;  // -1: stay
    int32_t savedRow = -1;
    TAnimRequest entries[kAnimCellEntries];
    // The kind of each entry; the kind of entry 0 is the cell's operand.
    // Entries after the last one given end the list.
    int32_t kinds[kAnimCellEntries] = {kAnimKindEnd, kAnimKindEnd, kAnimKindEnd, kAnimKindEnd, kAnimKindEnd};
};

// The state matrix's type.
const int32_t kAnimMatrixStateType = 100;
const int32_t kAnimMatrixMaxRows = 100;
const int32_t kAnimMatrixMaxColumns = 100;
const int32_t kAnimMatrixMaxCount = 128;

struct TAnimMatix {
    std::string name;  // the id name; several matrices may share one
    int32_t type = 0;
    int32_t rows = 0;
    int32_t columns = 0;
    std::vector<TAnimCell> cells;  // rows x columns, row after row

    TAnimCell* Cell(int32_t row, int32_t column) {
        return row >= 0 && row < rows && column >= 0 && column < columns ? &cells[row * columns + column] : nullptr;
    }
    const TAnimCell* Cell(int32_t row, int32_t column) const {
        return const_cast<TAnimMatix*>(this)->Cell(row, column);
    }
};

// Reads the matrix blocks of a script file into table (appended). 0, or 1
// when the file cannot be opened or a block is malformed (the file, line and
// reason are reported; the table is then left empty).
int32_t ReadAniMatrixFile(const char* path, std::vector<TAnimMatix>& table);
// The same for a text in memory (the messages name "(memory)").
int32_t ReadAniMatrixText(const char* text, std::vector<TAnimMatix>& table);
