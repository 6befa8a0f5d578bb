// Messages for files the graphics library could not read.
#include "core/sys/readfailure.h"

#include <cstdint>
#include <set>
#include <string>

#include "core/util/utils.h"
#include "graphics/gpgeom.h"
#include "graphics/gpprtstd.h"
#include "graphics/gtanim.h"
#include "graphics/gtfile.h"
#include "graphics/gxerror.h"
#include "graphics/gximage.h"
#include "graphics/gxstream.h"
#include "core/host.h"

namespace {

// Turns a failed library read into one line of text that names the file, the reason and, where
// known, the byte reached. Open scopes form a stack through m_Outer with g_Scope at its top, and
// ReportReadFailure speaks for that innermost one. It gets its reason from ReadFailureReason,
// which uses up the posted error record, so one failure can be explained only once.
CReadFileScope* g_Scope = nullptr;
// Holds names exactly as the scopes got them, so two spellings of one file count as two.
std::set<std::string> g_Reported;

// Returns the candidate to let the walk go on, or null to end it at the first one that exists.
const char* MarkImageFound(const char* candidate, void* found) {
    if (!GtFileExists(candidate)) return candidate;
    *static_cast<bool*>(found) = true;
    return nullptr;
}

}  // namespace

int32_t CUndrawnReadScope::s_Depth = 0;

// Keeps the pointer, not a copy, so the name must outlive the scope.
CReadFileScope::CReadFileScope(const char* fileName, GxStream* stream, bool isFileName)
    : m_File(fileName ? fileName : ""), m_Stream(stream), m_IsFileName(isFileName), m_Outer(g_Scope) {
    g_Scope = this;
    // An error posted before this read is not this file's reason.
    GxErrorInfo stale;
    // Drops the record: a caller that still needs an earlier error takes it before opening the
    // scope, as TextureReadHook does.
    GxErrorTake(&stale);
}

CReadFileScope::~CReadFileScope() { g_Scope = m_Outer; }

std::string ReadFailureReason(const char* fileName, bool isFileName) {
    // A reader that refused one of the file's numbers said which, and why.
    const std::string refused = GxErrorReason();
    GxErrorInfo error{0, static_cast<int32_t>(gxERRNOERROR)};
    // Taken even when the reader's own text wins, so the record does not linger into a later
    // failure.
    GxErrorTake(&error);
    // Only a leading "damaged" counts: a reason "width 9000" comes back as "refused: width 9000".
    if (!refused.empty()) return refused.rfind("damaged", 0) == 0 ? refused : "refused: " + refused;
    // The texture reader answers "not found" (or nothing) also when the file
    // is there and no image reader took it.
    if ((error.pluginID == gxPLUGINIDCORE && error.errorCode == gxERRTEXTURENOTFOUND) ||
        (!isFileName && static_cast<uint32_t>(error.errorCode) == gxERRNOERROR))
        return fileName && !ImageFileName(fileName).empty()
                   ? "damaged: no image reader could decode it"
                   : "no image of that name in the texture folders or the pack";
    // Asked before the codes below, so an absent file is called missing whichever of them was
    // posted.
    if (isFileName && g_pFileSystem && fileName && !g_pFileSystem->Exists(fileName))
        return "missing (neither in the pack nor in the data folder)";
    const uint32_t code = static_cast<uint32_t>(error.errorCode);
    switch (code) {
        // Only file names get here without an error; texture names were answered above.
        case gxERRNOERROR: return "malformed (not the chunks this reader expects)";
        case gxERRFILEOPEN: return "cannot be opened";
        case gxERRBADCHUNK: return "damaged: a chunk runs past its parent or the end of the file";
        case gxERRSHORTREAD: return "damaged: it ends in the middle of a record";
        case gxERRBADVERSION: return "written by a library version outside 0x35000..0x37002";
        case gxERRNOMEMORY: return "damaged: it asks for more memory than there is";
        default: break;
    }
    if (error.pluginID == gxPLUGINIDCORE && error.errorCode == gxERRENDOFSTREAM)
        return "damaged: it ends in the middle of a record";
    if (error.pluginID == gxPLUGINIDWORLD && error.errorCode == gpERRBADSTREAMDATA)
        return "damaged: its counts or indices disagree with its data";
    if (error.pluginID == gxPLUGINIDWORLD && error.errorCode == gpERRTOOMANYVERTS)
        return "damaged or too large: a geometry of 65536 vertices or more";
    if (error.pluginID == gpPRTSTDPLUGINID && code == gpPRTSTDERREMITTERTOOLARGE)
        return TempFormat(
            "damaged: a particle emitter asks for more than %d MiB (its record, a batch and the "
            "particles its tank holds), the most one may have",
            static_cast<int>(gpPRTSTDMAXEMITTERBYTES >> 20));
    if (error.pluginID == gtANIMPLUGINID) {
        switch (error.errorCode) {
            case gtANIMERRNOSCHEME: return "damaged: an animation of a kind no reader knows";
            case gtANIMERRBADDURATION: return "damaged: its duration is no positive number";
            case gtANIMERRBADLAYOUT:
            case gtANIMERRBADKEYFRAMES: return "damaged: its keyframes are inconsistent";
            default: break;
        }
    }
    return TempFormat("malformed (library error %d:0x%X)", error.pluginID, code);
}

void ReportReadFailure(const char* text, const char* outcome) {
    CReadFileScope* scope = g_Scope;
    const std::string then = outcome ? std::string(" - ") + outcome : std::string();
    if (!scope) {
        ReportMessage((text + then).c_str());
        return;
    }
    // A repeat leaves before ReadFailureReason, so its error record stays posted for the caller.
    if (!g_Reported.insert(scope->m_File).second) return;  // said once for this file
    std::string where = scope->m_File;
    // A texture name without its extension: say which file it was.
    if (!scope->m_IsFileName) {
        const std::string file = ImageFileName(scope->m_File);
        if (!file.empty()) where = file;
    }
    // Fetched before the file is opened again for its size, so that opening cannot change the
    // record.
    const std::string reason = ReadFailureReason(scope->m_File, scope->m_IsFileName);
    // Where the stream stopped: its length less what it still holds.
    int64_t size = -1;
    if (scope->m_Stream && scope->m_IsFileName && g_pFileSystem && g_pFileSystem->Exists(scope->m_File)) {
        if (TFsHandle* h = g_pFileSystem->Open(scope->m_File, "rb")) {
            size = g_pFileSystem->GetSize(h);
            g_pFileSystem->Close(h);
        }
    }
    const int64_t left = scope->m_Stream ? GxStreamRemaining(scope->m_Stream) : -1;
    // With size 1000 and 400 bytes left it says byte 600 of 1000; a remainder larger than the file
    // gives no position.
    if (size >= 0 && left >= 0 && left <= size)
        where += TempFormat(" (stopped at byte %lld of %lld)", static_cast<long long>(size - left),
                            static_cast<long long>(size));
    ReportMessage(TempFormat("%s: %s: %s%s", text, where.c_str(), reason.c_str(), then.c_str()));
}

bool ReadingTextureNamed(const char* name) {
    return g_Scope && !g_Scope->m_IsFileName && name && g_Scope->m_File == std::string(name);
}

void ForgetReadFailures() { g_Reported.clear(); }

// The pointer is the one the scope was given, or an empty string if that was null.
const char* ReadScopeFile() { return g_Scope ? g_Scope->m_File : nullptr; }

// Tries the name as it stands, then with a registered extension, so "crate" may give "crate.png".
// The folder it was found in is not part of the result.
std::string ImageFileName(const char* name) {
    if (!name || !*name) return std::string();
    bool found = false;
    GxImageWalkSearchPath(name, 0, MarkImageFound, &found);
    if (found) return name;
    const char* extension = GxImageFindInSearchPath(name);
    return extension ? std::string(name) + extension : std::string();
}
