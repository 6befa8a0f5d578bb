// The campaign: mission states, the unlock graph, "campaign.sav", the play
// time, and the difficulty table from "difficulty.c".
//
// "campaign.sav" holds the decimal text of one 32-bit value V: bit n - 1 set
// when mission n is done (bits 0..9); in bits 20..23 the number of done
// missions among 2, 4, 6, 8, 10 and in bits 24..27 among 1, 3, 5, 7, 9, so
// that a file that was not written by the game (or was damaged) rarely
// passes. Missions 1, 2 and 3 done: V = 7 + 1 * 2^20 + 2 * 2^24 = 34603015.
// The progress is rebuilt at start-up by replaying the completions in
// mission order. A save is written to a new file that then replaces the old
// one, so a save that fails half-way leaves the old progress. A file that is
// refused is said, kept beside as "campaign.sav.bad", and the campaign
// starts afresh. The bits the format leaves 0 (10..19, 28..31) must be 0: a
// value with any of them set is refused, where the bare format would pass
// it by. A save cut short between writing the new file and replacing the old
// one (the program killed) leaves "campaign.sav.new" behind: at the next
// start a complete, checked one is the newer progress and replaces the old
// file, any other is removed, and either is said.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cmd/cmdmanager.h"
#include "core/cms/missionscript.h"
#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/util/utils.h"
#include "core/host.h"

const char* const kCampaignFile = "campaign.sav";
const char* const kCampaignTempFile = "campaign.sav.new";
const char* const kCampaignBadFile = "campaign.sav.bad";
const char* const kDifficultyFile = "difficulty.c";

namespace {

// campaign.sav: the done bits and the two counts.
const uint32_t kDoneBits = 0x3ff;
const int32_t kEvenCountShift = 20;  // missions 2, 4, ... (odd indices)
const int32_t kOddCountShift = 24;   // missions 1, 3, ... (even indices)
// Longest campaign text read (the value fits in 11 characters).
const size_t kCampaignTextMax = 63;
// The mission (index) in which only NPCs named "o..." take the difficulty.
const int32_t kDifficultyNpcMission = kCmsMission09;
// A difficulty factor multiplies damage, weapon spread, rage or the fire
// throttle (tunable): from none to a thousandfold.
const TNumRange kDifficultyFactorRange = {0.0, 1000.0};

// Where a data-folder file lies on disk.
std::string DiskPath(const char* name) {
    std::string base = g_pFileSystem ? g_pFileSystem->GetBasePath() : "";
    if (!base.empty() && base.back() != '/') base += '/';
    return base + name;
}

// The values a campaign file's number may have: what "%i" reads into its
// 32 bits, as a signed or as an unsigned number.
const TNumRange kCampaignValueRange = {-2147483648.0, 4294967295.0};

// The "%i" reading of the whole text (sign, "0x" hex, leading-0 octal or
// decimal; blanks after it allowed). Null, or why the text is refused: no
// number, something after it, or a number outside kCampaignValueRange
// (said with its digits).
const char* ReadCampaignText(const char* text, uint32_t* value) {
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(text, &end, 0);
    if (end == text) return "no number";
    const std::string digits(text, static_cast<size_t>(end - text));
    const bool tooLarge = errno == ERANGE;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    if (*end) return "no number";
    if (tooLarge || v < INT32_MIN || v > UINT32_MAX)
        return TempFormat("the value %s is out of range (%s)", digits.c_str(),
                          NumRangeText(kCampaignValueRange).c_str());
    *value = static_cast<uint32_t>(v);
    return nullptr;
}

int32_t CountBits(uint32_t v, int32_t first) {
    int32_t n = 0;
    for (int32_t bit = first; bit < 10; bit += 2) n += (v >> bit) & 1;
    return n;
}

// The bits a campaign value may have set: the done bits and the two counts.
const uint32_t kUsedBits = kDoneBits | 0xfu << kEvenCountShift | 0xfu << kOddCountShift;

// Reads a campaign file's value; null, or why the file is refused.
const char* ReadCampaignFile(const char* name, uint32_t* v) {
    TFsHandle* file = g_pFileSystem->Open(name, "rt");
    if (!file) return "it cannot be opened";
    char text[kCampaignTextMax + 2];
    const size_t n = g_pFileSystem->Read(text, kCampaignTextMax + 1, file);
    g_pFileSystem->Close(file);
    text[n] = '\0';
    if (n > kCampaignTextMax || memchr(text, '\0', n)) return "not a campaign file";
    if (const char* refused = ReadCampaignText(text, v)) return refused;
    if (const char* fault = CMissionScript::CampaignValueFault(*v))
        return TempFormat("the value %u: %s", static_cast<unsigned>(*v), fault);
    return nullptr;
}

// A save cut short left its new file: a complete, checked one replaces the
// old file (it is the newer progress); any other is removed.
void TakeUnfinishedSave() {
    if (!g_pFileSystem->Exists(kCampaignTempFile)) return;
    const std::string temp = DiskPath(kCampaignTempFile);
    // A save leaves a plain file; anything else under the name (a link
    // planted there) is no progress and is not read through: the next save
    // clears the name.
    struct stat st;
    if (lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    uint32_t v = 0;
    const char* refused = ReadCampaignFile(kCampaignTempFile, &v);
    if (!refused && rename(temp.c_str(), DiskPath(kCampaignFile).c_str()) == 0) {
        ReportMessage(TempFormat("WARNING: %s, a save cut short, is complete: its progress (%u) replaces %s",
                                 kCampaignTempFile, v, kCampaignFile));
        return;
    }
    remove(temp.c_str());
    ReportMessage(TempFormat("WARNING: %s, a save cut short, removed (%s): %s keeps the progress saved before",
                             kCampaignTempFile, refused ? refused : "it cannot replace the old file", kCampaignFile));
}

}  // namespace

// ---------------------------------------------------------------- states

int32_t CMissionScript::GetMissionState(int32_t mission) const {
    if (mission < 1 || mission > kCampaignMissions) return kCmsMissionLocked;
    if (m_CampaignComplete) return kCmsMissionAvailable;
    return m_MissionStates[mission - 1];
}

void CMissionScript::ResetCampaign() {
    for (int32_t i = 0; i < kCampaignMissions; ++i)
        m_MissionStates[i] = i == 0 ? kCmsMissionAvailable : kCmsMissionLocked;
    m_CampaignComplete = 0;
    SaveCampaign();
}

void CMissionScript::CompleteMission() {
    if (m_CampaignComplete) return;
    // s(n): the state of mission n (1..10).
    auto s = [this](int32_t n) -> int32_t& { return m_MissionStates[n - 1]; };
    // A mission that is done stays done when an earlier one is played again.
    auto unlock = [&s](int32_t n) {
        if (s(n) != kCmsMissionDone) s(n) = kCmsMissionAvailable;
    };
    switch (m_CurrentMission) {
        case kCmsMission01: s(1) = kCmsMissionDone, unlock(2); break;
        case kCmsMission02: s(2) = kCmsMissionDone, unlock(3), unlock(4); break;
        case kCmsMission03: s(3) = kCmsMissionDone, unlock(5); break;
        case kCmsMission04: s(4) = kCmsMissionDone, unlock(6); break;
        case kCmsMission05: s(5) = kCmsMissionDone, unlock(7); break;
        case kCmsMission06:
            s(6) = kCmsMissionDone;
            if (s(7) == kCmsMissionDone && s(1) == kCmsMissionDone) unlock(8);
            break;
        case kCmsMission07:
            s(7) = kCmsMissionDone;
            if (s(6) == kCmsMissionDone && s(1) == kCmsMissionDone) unlock(8);
            break;
        case kCmsMission08: s(8) = kCmsMissionDone, unlock(9); break;
        case kCmsMission09: s(9) = kCmsMissionDone, unlock(10); break;
        case kCmsMission10:
            s(10) = kCmsMissionDone;
            m_CampaignComplete = 1;
            break;
        default: break;
    }
}

uint32_t CMissionScript::CampaignValue() const {
    uint32_t v = 0;
    for (int32_t n = 0; n < kCampaignMissions; ++n)
        if (m_MissionStates[n] == kCmsMissionDone) v |= 1u << n;
    return v | static_cast<uint32_t>(CountBits(v, 1)) << kEvenCountShift |
           static_cast<uint32_t>(CountBits(v, 0)) << kOddCountShift;
}

const char* CMissionScript::CampaignValueFault(uint32_t v) {
    if ((v & ~kUsedBits) != 0) return "bits the format leaves 0 are set";
    if (((v >> kEvenCountShift) & 0xf) != static_cast<uint32_t>(CountBits(v, 1)) ||
        ((v >> kOddCountShift) & 0xf) != static_cast<uint32_t>(CountBits(v, 0)))
        return "its check does not match";
    return nullptr;
}

// ---------------------------------------------------------------- the file

int32_t CMissionScript::SaveCampaign() {
    if (!g_pFileSystem) return 1;
    char text[16];
    const int length = snprintf(text, sizeof text, "%i", static_cast<int32_t>(CampaignValue()));
    // The design opens the file through the file system ("wt") in place.
    // Here a new file is made beside it on disk, anew (never written through
    // a link planted under its name: the game would write, or empty, a file
    // outside its folder), and every byte must reach the disk before it
    // replaces the old one. The first failing step's reason is said.
    std::string temp, why;
    FILE* f = CreateNewFile(DiskPath(kCampaignTempFile), &temp, &why);
    std::string failedPath = temp;
    if (f) {
        int failure = 0;
        if (fwrite(text, 1, static_cast<size_t>(length), f) != static_cast<size_t>(length)) failure = errno;
        if (fflush(f) != 0 && !failure) failure = errno;
        if (fsync(fileno(f)) != 0 && !failure) failure = errno;
        if (fclose(f) != 0 && !failure) failure = errno;
        if (!failure && rename(temp.c_str(), DiskPath(kCampaignFile).c_str()) == 0) return 0;
        if (!failure) {
            failure = errno;
            failedPath = DiskPath(kCampaignFile);
        }
        why = strerror(failure ? failure : EIO);
        remove(temp.c_str());
    }
    ReportMessage(TempFormat("ERROR: %s could not be written: %s: %s; the progress saved before stays", kCampaignFile,
                             failedPath.c_str(), why.c_str()));
    return 1;
}

void CMissionScript::LoadCampaign() {
    m_MissionStates[0] = kCmsMissionAvailable;
    if (!g_pFileSystem) return;
    TakeUnfinishedSave();
    if (!g_pFileSystem->Exists(kCampaignFile)) return;
    uint32_t v = 0;
    const char* refused = ReadCampaignFile(kCampaignFile, &v);
    if (refused) {
        // Kept for whoever wants to look at it; the next save starts afresh.
        const bool kept = rename(DiskPath(kCampaignFile).c_str(), DiskPath(kCampaignBadFile).c_str()) == 0;
        ReportMessage(TempFormat("WARNING: %s refused (%s): the campaign starts afresh%s", kCampaignFile, refused,
                                 kept ? TempFormat("; the file is kept as %s", kCampaignBadFile) : ""));
        return;
    }
    for (int32_t i = 0; i < kCampaignMissions; ++i) {
        if (!(v & kDoneBits & (1u << i))) continue;
        m_CurrentMission = i;
        CompleteMission();
    }
    m_CurrentMission = kCmsNoMission;
}

const char* CMissionScript::FormatPlayTime() const {
    const int32_t s = static_cast<int32_t>(g_GameTime);
    return TempFormat("%1i:%02i:%02i", s / 3600, (s / 60) % 60, s % 60);
}

// ---------------------------------------------------------------- difficulty

int32_t CMissionScript::ParseDifficultyTable(const char* file) {
    CParser parser;
    if (parser.LoadFromFile(file) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", file));
        return 1;
    }
    for (int32_t i = 0; i < kDifficultyFactors; ++i) {
        const char* token = parser.ReadToken();
        if (!token) {
            parser.Error(CParser::kErrorTokenExpected);
            break;
        }
        double value = 0.0;
        if (!WholeNumberOfText(token, &value)) {
            // Not a number: the factor keeps its value rather than becoming 0.
            ReportMessage(TempFormat("WARNING: %s: '%s' is no factor (%s): factor %d stays %g", file, token,
                                     parser.Where().c_str(), i, static_cast<double>(m_Difficulty[i])));
            continue;
        }
        if (!InNumRange(value, kDifficultyFactorRange)) {
            // A factor multiplies damage, spread and rage: 1e30 (or "nan")
            // would make every hit kill or no shot land. Departure: the
            // design stores every number read.
            ReportMessage(TempFormat("WARNING: %s: factor %s is out of range (%s) (%s): factor %d stays %g", file,
                                     token, NumRangeText(kDifficultyFactorRange).c_str(), parser.Where().c_str(), i,
                                     static_cast<double>(m_Difficulty[i])));
            continue;
        }
        m_Difficulty[i] = static_cast<float>(value);
    }
    return 0;
}

float CMissionScript::GetDifficultyFactor(int32_t kind, int32_t level) const {
    const float none = kind == 0 ? 0.0f : 1.0f;
    if (kind < 0 || kind >= kDifficultyKinds) return none;
    if (level < 0 || level >= kDifficultyLevels) return none;
    if (m_CurrentMission < 0 || m_CurrentMission >= kCampaignMissions) return none;
    return m_Difficulty[kind * kCampaignMissions * kDifficultyLevels + m_CurrentMission * kDifficultyLevels + level];
}

float CMissionScript::GetDifficultyFactorNow(int32_t kind) const {
    CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar("cg_difficulty") : nullptr;
    return GetDifficultyFactor(kind, var ? static_cast<int32_t>(var->GetFloatVal()) : 1);
}

bool CMissionScript::ScalesNpc(const char* name) const {
    return m_CurrentMission != kDifficultyNpcMission || (name && name[0] == 'o');
}
