// Fuzz target: a team dictionary chunk. A dictionary that was read is worn
// by a small team (every entry by some player), its lists are built and its
// palettes computed, so every element index and skin that passed the read
// is used; then it is written back and deleted.
#include "fuzz_target.h"
#include "gp_plugin_fuzz.h"
#include "graphics/gpskin.h"
#include "graphics/gpteam.h"
#include "graphics/gxstream.h"

namespace {

GxBool AttachTeam() {
    return GpWorldPluginAttach() && GtAnimInitialize() && GpHAnimPluginAttach() && GpSkinPluginAttach() &&
           GpTeamPluginAttach();
}

void Wear(GpTeamDictionary* d) {
    static const int32_t kFlags[4] = {0, 2, 1, 1};
    static const int32_t kIDs[4] = {10, 20, 30, 40};
    const uint32_t players = 4, slots = 3;
    GpTeam* t = GpTeamCreate(players, slots);
    if (!t) return;
    if (GpTeamSetDictionary(t, d)) {
        for (uint32_t p = 0; p < players; ++p) {
            GpTeamPlayer* pl = GpTeamGetPlayer(t, p);
            GxFrame* f = GxFrameCreate();
            GpHAnimHierarchy* h = GpHAnimHierarchyNew(4, kFlags, kIDs, 0, sizeof(GpHAnimInterpFrame));
            if (f && h) {
                GpHAnimFrameAssignHierarchy(f, h);
                GpTeamPlayerSetHierarchyFrame(pl, f);
            } else {
                if (h) GpHAnimHierarchyDelete(h);
                if (f) GxFrameDispose(f);
            }
            for (uint32_t s = 0; s < slots; ++s)
                GpTeamPlayerSetElement(pl, s, int32_t((p * slots + s) % d->numEntries));
            GpTeamPlayerActivate(pl, 1);
        }
        GpTeamMarkDirty(t, gpTEAMCHANGESTATIC | gpTEAMCHANGESKINNED);
        GpTeamCommitChanges(t);
        for (uint32_t p = 0; p < players; ++p) {
            GpTeamPlayer* pl = GpTeamGetPlayer(t, p);
            pl->flags |= gpTEAMPLAYERVISIBLE;
        }
        GpTeamUpdateAndDraw(t, gpTEAMSTEPPALETTES);
    }
    GpTeamDelete(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(AttachTeam);
    if (!ready || size > (1u << 20)) return 0;
    GxMemoryBuffer mb;
    GxStream* s = gp_fuzz::Reader(data, size, &mb);
    if (!s) return 0;
    GpTeamDictionary* d = GxStreamFindChunk(s, gpTEAMDICTIONARYCHUNK, nullptr, nullptr)
                              ? (KsFuzzReached(), GpTeamDictionaryStreamRead(s))
                              : nullptr;
    GxStreamClose(s, nullptr);
    if (d) {
        Wear(d);
        gp_fuzz::WriteAndDrop([&](GxStream* out) { GpTeamDictionaryStreamWrite(d, out); });
        GpTeamDictionaryDelete(d);
    }
    gp_fuzz::DropError();
    return 0;
}
