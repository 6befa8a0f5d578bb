// The list of video modes the launcher offers.
#include "win32/videomodes.h"

#include <string>

#include "core/cmd/cmdexec.h"
#include "core/cmd/cmdmanager.h"
#include "core/sys/render/render.h"
#include "core/util/utils.h"

// Turns the renderer's mode array into a vector of plain records and prints that vector as a
// numbered table. The query gives an empty list when the renderer reports failure or hands back no
// array. The same printing routine is reached through two hook tables, one for a key's command and
// one for a statement, and installing and removing use the same tables so that both stay in step.
std::vector<TVideoModeInfo> QueryVideoModes() {
    std::vector<TVideoModeInfo> modes;
    TVideoMode* array = nullptr;
    int32_t count = 0;
    // A started renderer answers from its library; before that a temporary
    // library is opened and closed again for the question.
    if (g_pRender && g_pRender->IsEngineStarted()) {
        g_pRender->GetVideoModes(&array, &count);
    } else if (CRender::QueryVideoModes(&array, &count) != 0) {
        // A failed query may have written a count, so it is zeroed and the loop copies nothing.
        count = 0;
    }
    for (int32_t i = 0; i < count && array; ++i)
        modes.push_back({array[i].width, array[i].height, array[i].depth, array[i].fullscreen, array[i].refresh});
    // The array belongs to this function once the query returns; deleting null does nothing.
    delete[] array;
    return modes;
}

void CmdListModes() {
    const std::string line(47, '-');
    ReportMessage(line.c_str());
    ReportMessage("available vid modes");
    ReportMessage(line.c_str());
    std::vector<TVideoModeInfo> modes = QueryVideoModes();
    for (size_t i = 0; i < modes.size(); ++i) {
        const TVideoModeInfo& m = modes[i];
        // Entry 3 at 1024 by 768, 32 bits and 60 Hz prints as "03 1024x768x32@60 fullscreen".
        ReportMessage(TempFormat("%02i %ix%ix%i@%i %s", static_cast<int>(i), m.width, m.height, m.depth, m.refresh,
                                 m.fullscreen ? "fullscreen" : "windowed"));
    }
    ReportMessage(line.c_str());
}

namespace {

void CmdListModesBind(CCmd*) { CmdListModes(); }
void StatementListModes(const char*, const char*) { CmdListModes(); }

const TCmdHook kVideoModeCmdHooks[] = {{"r_listmodes", CmdListModesBind}};
const TStatementHook kVideoModeStatementHooks[] = {{"r_listmodes", StatementListModes}};

}  // namespace

void InstallVideoModeCommands() {
    InstallCmdHooks(kVideoModeCmdHooks);
    InstallStatementHooks(kVideoModeStatementHooks, 1);
}

void RemoveVideoModeCommands() {
    RemoveCmdHooks(kVideoModeCmdHooks);
    RemoveStatementHooks(kVideoModeStatementHooks, 1);
}
