// The engine's error slot: the first error since the last take stays.
#include "graphics/gxerror.h"
#include <cstdio>
#include "core/gxmodules.h"

namespace {
// The slot lives beside the error module rather than only inside the
// instance, so that errors of the stage calls themselves (an open before
// init, a refused registration) can still be read by the caller.
GxErrorInfo g_errorSlot = {0, static_cast<int32_t>(gxERRNOERROR)};
int32_t g_errorModuleOpen = 0;
int32_t g_errorOffset = -1;
// The reason posted with the pending error. The design keeps no text with
// an error (a message passed with a code is dropped); a reader's refusal
// keeps its reason here, so that the caller that names the file can say
// which of its numbers was refused and why.
char g_errorReason[256] = "";

bool SlotEmpty() { return g_errorSlot.pluginID == 0 && static_cast<uint32_t>(g_errorSlot.errorCode) == gxERRNOERROR; }
}  // namespace

GxErrorInfo* GxErrorPost(GxErrorInfo* record) {
    if (!record) return record;
    if (SlotEmpty()) {
        g_errorSlot = *record;
        if (static_cast<uint32_t>(record->errorCode) & 0x80000000u) g_errorSlot.pluginID = 0;
    }
    return record;
}

GxErrorInfo* GxErrorTake(GxErrorInfo* record) {
    if (record) *record = g_errorSlot;
    g_errorReason[0] = '\0';
    g_errorSlot.pluginID = 0;
    g_errorSlot.errorCode = static_cast<int32_t>(gxERRNOERROR);
    return record;
}

uint32_t GxErrorCodePass(uint32_t code, const char*) { return code; }

void GxErrorPostCode(int32_t pluginID, uint32_t code, const char* message) {
    GxErrorInfo e = {pluginID, static_cast<int32_t>(GxErrorCodePass(code, message))};
    GxErrorPost(&e);
}

void GxErrorPostReason(int32_t pluginID, uint32_t code, const char* reason) {
    const bool taken = SlotEmpty();
    GxErrorPostCode(pluginID, code, reason);
    if (taken && !SlotEmpty()) std::snprintf(g_errorReason, sizeof g_errorReason, "%s", reason ? reason : "");
}

const char* GxErrorReason() { return g_errorReason; }

// Engine extension: the error module.
void* GxErrorModuleOpen(void* instance, int32_t offset, int32_t) {
    g_errorOffset = offset;
    g_errorReason[0] = '\0';
    g_errorSlot.pluginID = 0;
    g_errorSlot.errorCode = static_cast<int32_t>(gxERRNOERROR);
    ++g_errorModuleOpen;
    return instance;
}

void* GxErrorModuleClose(void* instance, int32_t, int32_t) {
    --g_errorModuleOpen;
    return instance;
}
