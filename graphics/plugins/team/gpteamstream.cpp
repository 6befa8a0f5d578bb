// The dictionary chunk: a fields chunk {entry count, per entry its type and
// seven atomic indices (-1 none)} followed by a clump chunk whose atomics,
// in file order, are the ones the indices name. A static element's frame
// carries the hierarchy node ID of the bone that holds it.
#include <cstring>
#include <vector>

#include "graphics/gpmatfx.h"
#include "graphics/gpteam.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"

namespace {

// With seven levels this is 4 + 28 = 32 bytes, so the fields of a two-entry dictionary take 4 + 64
// = 68 bytes.
constexpr uint32_t kEntryBytes = 4 + 4 * gpTEAMMAXLODS;
// The bound also keeps 4 + kEntryBytes * n within 32 bits: 65536 entries of 32 bytes are about 2
// MB.
constexpr uint32_t kMaxEntries = 0x10000;

void Fail(const char* why) { GxErrorPostCode(gpTEAMPLUGINID, uint32_t(gpTEAMERRBADDICTIONARY), why); }

// Distinct atomics of the dictionary in entry and level order.
std::vector<GpAtomic*> AtomicsOf(const GpTeamDictionary* d) {
    // An atomic named by several levels or entries is kept once, at its first appearance. Its
    // position here becomes the index that goes into the fields chunk.
    std::vector<GpAtomic*> v;
    for (uint32_t e = 0; e < d->numEntries; ++e)
        for (GpAtomic* a : d->entries[e].elements)
            if (a) {
                bool seen = false;
                for (GpAtomic* b : v) seen = seen || b == a;
                if (!seen) v.push_back(a);
            }
    return v;
}

int32_t IndexOf(const std::vector<GpAtomic*>& v, const GpAtomic* a) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == a) return int32_t(i);
    return -1;
}

// A clump of copies of the atomics, each on a frame of its own below one
// root; static elements' frames keep their node IDs.
GpClump* ClumpOf(const std::vector<GpAtomic*>& atomics) {
    GpClump* c = GpClumpNew();
    GxFrame* root = GxFrameCreate();
    // Both objects are requested before the test, so whichever one succeeded is released here.
    if (!c || !root) {
        if (c) GpClumpDestroy(c);
        if (root) GxFrameDispose(root);
        return nullptr;
    }
    GpClumpSetFrame(c, root);
    for (GpAtomic* a : atomics) {
        GpAtomic* copy = GpAtomicDuplicate(a);
        GxFrame* f = GxFrameCreate();
        if (!copy || !f) {
            // The copy and its frame are not linked to the clump yet, so they are released
            // separately from it.
            if (copy) GpAtomicDispose(copy);
            if (f) GxFrameDispose(f);
            GpClumpDestroy(c);
            return nullptr;
        }
        // The ID goes onto the new frame because the copy leaves its source's frame behind. An
        // atomic without a frame, as a skinned one may be, passes no ID on.
        if (GxFrame* own = GpAtomicGetFrame(a)) GpHAnimFrameSetID(f, GpHAnimFrameQueryID(own));
        GxFrameAddChild(root, f);
        GpAtomicAttachFrame(copy, f);
        GpClumpInsertAtomic(c, copy);
    }
    return c;
}

}  // namespace

const GpTeamDictionary* GpTeamDictionaryStreamWrite(const GpTeamDictionary* d, GxStream* s) {
    if (!d || !s) return nullptr;
    // The same list builds the clump and answers IndexOf, which is what ties the indices to the
    // clump's atomics.
    const std::vector<GpAtomic*> atomics = AtomicsOf(d);
    GpClump* c = ClumpOf(atomics);
    if (!c) return nullptr;
    const uint32_t fields = 4 + kEntryBytes * d->numEntries;
    // The clump's own chunk header is counted here; the header of the fields chunk is added where
    // the outer length is written.
    const uint32_t clumpBytes = gxCHUNKHEADERSIZE + GpClumpStreamSize(c);
    std::vector<uint8_t> b(fields);
    GxPutLE32(&b[0], d->numEntries);
    for (uint32_t e = 0; e < d->numEntries; ++e) {
        uint8_t* p = &b[4 + kEntryBytes * e];
        GxPutLE32(p, d->entries[e].type);
        for (int l = 0; l < gpTEAMMAXLODS; ++l) {
            const GpAtomic* a = d->entries[e].elements[l];
            // An empty level is stored as 0xFFFFFFFF, which the reader turns back into -1.
            GxPutLE32(p + 4 + 4 * l, uint32_t(a ? IndexOf(atomics, a) : -1));
        }
    }
    // The chain stops at the first failed write, so a null result can leave part of the chunk in
    // the stream.
    const bool ok = GxStreamPutChunkHead(s, gpTEAMDICTIONARYCHUNK, gxCHUNKHEADERSIZE + fields + clumpBytes,
                                         gxLIBRARYVERSION, gxLIBRARYBUILD) &&
                    GxStreamPutChunkHead(s, gxID_FIELDS, fields, gxLIBRARYVERSION, gxLIBRARYBUILD) &&
                    GxStreamWriteBytes(s, b.data(), fields) && GpClumpStreamSave(c, s);
    GpClumpDestroy(c);
    return ok ? d : nullptr;
}

// The work goes in stages: read the fields and the clump, check every index and type, then move
// the named atomics into a new dictionary. Until the checks pass the clump holds its atomics, so a
// rejected dictionary needs only the clump destroyed. The outer dictionary header is not looked
// for here.
GpTeamDictionary* GpTeamDictionaryStreamRead(GxStream* s) {
    uint32_t length = 0, version = 0;
    if (!GxStreamFindChunk(s, gxID_FIELDS, &length, &version)) {
        Fail("team dictionary without its fields");
        return nullptr;
    }
    uint8_t head[4];
    if (length < 4 || GxStreamReadBytes(s, head, 4) != 4) {
        Fail("team dictionary fields cut short");
        return nullptr;
    }
    const uint32_t n = GxGetLE32(head);
    // The length has to match exactly: two entries need 68 bytes. A dictionary of no entries is
    // refused, and n is bounded before it is multiplied.
    if (n == 0 || n > kMaxEntries || length != 4 + kEntryBytes * n) {
        Fail("team dictionary entry count does not match its fields");
        return nullptr;
    }
    std::vector<uint8_t> b(size_t(kEntryBytes) * n);
    if (GxStreamReadBytes(s, b.data(), uint32_t(b.size())) != b.size()) {
        Fail("team dictionary fields cut short");
        return nullptr;
    }
    if (!GxStreamFindChunk(s, gxID_CLUMP, nullptr, nullptr)) {
        Fail("team dictionary without its clump");
        return nullptr;
    }
    GpClump* c = GpClumpStreamRead(s);
    if (!c) return nullptr;
    // The clump's list holds its atomics in reverse file order.
    std::vector<GpAtomic*> atomics;
    GpClumpForAllAtomics(
        c,
        [](GpAtomic* a, void* data) {
            // Inserting at the front undoes the reversal: a file order of A, B, C is visited as C,
            // B, A and ends up as A, B, C again.
            static_cast<std::vector<GpAtomic*>*>(data)->insert(static_cast<std::vector<GpAtomic*>*>(data)->begin(), a);
            return a;
        },
        &atomics);
    const int32_t count = int32_t(atomics.size());
    // Holds the type of the entries that name an atomic, or -1 while none does. Entries of the
    // same type may share an atomic; static and skinned ones may not, since their atomics are
    // treated differently below.
    std::vector<int32_t> owner(atomics.size(), -1);
    // Level l of entry e sits at e * gpTEAMMAXLODS + l, so with seven levels entry 2, level 3 is
    // slot 17.
    std::vector<int32_t> index(size_t(n) * gpTEAMMAXLODS);
    const char* bad = nullptr;
    for (uint32_t e = 0; e < n && !bad; ++e) {
        const uint8_t* p = &b[kEntryBytes * e];
        const uint32_t type = GxGetLE32(p);
        bool any = false;
        for (int l = 0; l < gpTEAMMAXLODS && !bad; ++l) {
            const int32_t i = int32_t(GxGetLE32(p + 4 + 4 * l));
            index[e * gpTEAMMAXLODS + l] = i;
            if (i == -1) continue;
            any = true;
            if (i < 0 || i >= count)
                bad = "team element index outside the clump's atomics";
            else if (owner[i] >= 0 && owner[i] != int32_t(type))
                bad = "team element atomic shared by a static and a skinned entry";
            else
                owner[i] = int32_t(type);
            // The test of bad comes first because i may be out of range when it is set.
            if (!bad && type == gpTEAMELEMENTSKINNED &&
                (!atomics[i]->geometry || !GpSkinGeometryQuerySkin(atomics[i]->geometry)))
                bad = "skinned team element without a skin";
        }
        // Type 0 passes only for an entry whose levels are all empty.
        if (!bad && type != gpTEAMELEMENTSTATIC && type != gpTEAMELEMENTSKINNED && (type != 0 || any))
            bad = "team element of an unknown type";
    }
    GpTeamDictionary* d = bad ? nullptr : GpTeamDictionaryCreate(n);
    if (!d) {
        if (bad) Fail(bad);
        GpClumpDestroy(c);
        return nullptr;
    }
    // Take the named atomics out of the clump; static ones keep a frame of
    // their own with the node ID, skinned ones hang on a player's frame only
    // while they draw.
    bool ok = true;
    for (int32_t i = 0; i < count; ++i) {
        // Atomics that no entry names stay in the clump and go when it is destroyed.
        if (owner[i] < 0) continue;
        GpAtomic* a = atomics[i];
        GpClumpExtractAtomic(c, a);
        GxFrame* old = GpAtomicGetFrame(a);
        // The node ID has to be read before the atomic is detached from the frame that carries it.
        const int32_t id = old ? GpHAnimFrameQueryID(old) : -1;
        GpAtomicAttachFrame(a, nullptr);
        if (owner[i] == gpTEAMELEMENTSTATIC) {
            GxFrame* f = GxFrameCreate();
            if (!f) {
                // The loop goes on after a failure so that the other named atomics still leave the
                // clump and reach the dictionary deleted below. The cleared slot keeps the
                // disposed atomic out of its entries.
                ok = false;
                GpAtomicDispose(a);
                atomics[i] = nullptr;
                continue;
            }
            GpHAnimFrameSetID(f, id);
            GpAtomicAttachFrame(a, f);
            // Rigid parts draw through the team's static pipeline (with material effects, slot 3).
            if (!a->pipeline || a->pipeline == GpMatFXAtomicPipe())
                a->pipeline = GpTeamPipelineGet(GpTeamSlotFor(a, 1));
        }
    }
    // This has to follow the extraction, or the named atomics would still belong to the clump.
    GpClumpDestroy(c);
    for (uint32_t e = 0; e < n; ++e) {
        d->entries[e].type = GxGetLE32(&b[kEntryBytes * e]);
        for (int l = 0; l < gpTEAMMAXLODS; ++l) {
            const int32_t i = index[e * gpTEAMMAXLODS + l];
            // Levels that share an index receive the same atomic pointer.
            d->entries[e].elements[l] = i >= 0 ? atomics[i] : nullptr;
        }
    }
    // Deletion waits until the entries are filled, so that the dictionary already holds the
    // extracted atomics.
    if (!ok) {
        GpTeamDictionaryDelete(d);
        GxErrorPostCode(gpTEAMPLUGINID, uint32_t(gpTEAMERRNOMEMORY));
        return nullptr;
    }
    return d;
}
