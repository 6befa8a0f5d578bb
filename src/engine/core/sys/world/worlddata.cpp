// World data streams: chunk groups of clumps, animations and texture
// dictionaries, and the classification of clumps into render groups by the
// words in their group's name.
#include <cctype>
#include <cstring>

#include "core/sys/effects/fxvisual.h"
#include "core/sys/gxutil.h"
#include "core/sys/readfailure.h"
#include "core/sys/render/render.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gxdevice.h"
#include "graphics/gphanim.h"
#include "graphics/gpuvanim.h"
#include "graphics/gpworld.h"
#include "graphics/gtanim.h"
#include "graphics/gttexdict.h"
#include "graphics/gxframe.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"

namespace {

// Chunk types of a data stream that carry nothing the world reads.
const uint32_t kChunkSkip24 = 0x24;
const uint32_t kChunkSkip2D = 0x2D;
const uint32_t kChunkUvDictionary = 0x2B;

// Callback for GpClumpForAllAtomics, whose one untyped argument carries the render function; the
// cast back must name the same type that SetupAtomics cast from.
GpAtomic* SetRender(GpAtomic* atomic, void* fn) {
    atomic->render = reinterpret_cast<TAtomicRenderFn>(fn);
    return atomic;
}

// Overwrites the render callback of the clump's atomics. The constant 1 lets ChunkApplyGroup
// return this call's result directly as its own success.
int32_t SetupAtomics(GpClump* clump, TAtomicRenderFn fn) {
    GpClumpForAllAtomics(clump, SetRender, reinterpret_cast<void*>(fn));
    return 1;
}

GpLamp* SetLampLitOnly(GpLamp* lamp, void*) {
    // Flag 1: the light lights atomics only, not the static world.
    lamp->head.object.flags = 1;
    return lamp;
}

// Depth-first search through the frames below a start frame. The first hierarchy found wins: once
// *out is set, later visits return at once and leave it alone. The caller must therefore start
// with a null pointer behind out.
GxFrame* FindHierarchy(GxFrame* frame, void* out) {
    GpHAnimHierarchy** found = static_cast<GpHAnimHierarchy**>(out);
    if (*found) return frame;
    *found = GpHAnimFrameQueryHierarchy(frame);
    if (!*found) GxFrameVisitChildren(frame, FindHierarchy, out);
    return frame;
}

}  // namespace

// Reads the opening chunk of a group and turns its name into a group type. On failure *groupType
// keeps its old value.
int32_t ReadChunkGroupType(GxStream* stream, int32_t* groupType) {
    GxChunkGroup* group = GxChunkGroupBeginStreamRead(stream);
    if (!group) {
        KS_READ_ERROR("Group=GxChunkGroupBeginStreamRead(Stream)");
        return 0;
    }
    *groupType = GetGroupType(group->name);
    // The type is a plain number by now, so nothing refers to the group's name any more.
    GxChunkGroupDispose(group);
    return 1;
}

// Three results: 1 when the chunk was a group's start or end and has been consumed, 0 when reading
// it failed, -1 when it is some other chunk, whose body is still unread and left to the caller. A
// close sets the type to 0 and does not bring back an outer one, so groups are treated as flat,
// not nested.
int32_t ReadGroupChunk(GxStream* stream, const GxChunkHead& head, int32_t* groupType) {
    if (head.type == gxID_GROUPOPEN) return ReadChunkGroupType(stream, groupType);
    if (head.type != gxID_GROUPCLOSE) return -1;
    *groupType = 0;
    if (!GxStreamSkip(stream, head.length)) {
        KS_READ_ERROR("GxStreamSkip(Stream,Head.length)");
        return 0;
    }
    return 1;
}

EChunkHeadRead ReadNextChunkHead(GxStream* stream, GxChunkHead* head) {
    // Taken before the header is read, because the outcome of a failed read is judged by what was
    // left ahead of it.
    const int64_t left = GxStreamRemaining(stream);
    if (left == 0) return kChunkHeadEnd;
    if (GxStreamReadChunkHead(stream, head)) return kChunkHeadRead;
    if (left < 0) return kChunkHeadEnd;  // a stream that does not know its length ends here
    // Fewer bytes than a chunk's header: the file was cut inside one, and
    // what it held is lost. The design reads headers until none is left, and
    // a cut one passed for none, the stream's end: we refuse it, as any
    // other cut chunk.
    KS_READ_ERROR("GxStreamReadChunkHead(Stream, &Head)");
    return kChunkHeadCut;
}

// Reads a UV animation dictionary and makes it the schema's current one. The caller owns the
// result; if it cannot be made current it is deleted here, so a null leaves nothing to release.
GtDictionary* ReadCurrentUvDictionary(GxStream* stream) {
    GtDictionary* dict = GtDictSchemaStreamReadDict(GpUVAnimGetDictSchema(), stream);
    if (!dict) {
        KS_READ_ERROR("UvDict=GtDictSchemaStreamReadDict(GpUVAnimGetDictSchema(),Stream)");
        return nullptr;
    }
    if (!GtDictSchemaSetCurrentDict(GpUVAnimGetDictSchema(), dict)) {
        KS_ERROR("GtDictSchemaSetCurrentDict(GpUVAnimGetDictSchema(), UvDict)");
        GtDictionaryDelete(dict);
        return nullptr;
    }
    return dict;
}

// Any type but gxID_TEXDICTIONARY goes to the GtPI reader, so callers must pass one of the two
// dictionary types only. When reading fails, the dictionary that was current before stays so.
GxTexDictionary* ReadCurrentTexDictionary(GxStream* stream, uint32_t type) {
    GxTexDictionary* dict = nullptr;
    if (type == gxID_TEXDICTIONARY) {
        dict = GxTextureDictStreamRead(stream);
        if (!dict) KS_READ_ERROR("the texture dictionary could not be read");
    } else {
        dict = GtPITexDictionaryStreamRead(stream);
        if (!dict) KS_READ_ERROR("TexDic=GtPITexDictionaryStreamRead(Stream)");
    }
    // Its textures are found through it while the following objects are read.
    if (dict) GxTextureDictMakeCurrent(dict);
    return dict;
}

// Upper-cases the caller's buffer in place, then looks for the words anywhere in the name. For
// example "glass_bb_alpha" becomes "GLASS_BB_ALPHA": "_BB" sets the billboard kind with add as its
// default, then "_ALPHA" replaces that default, giving kGroupBillboard | kGroupAlpha. A null name
// counts as no group.
int32_t GetGroupType(char* name) {
    if (!name) return 0;
    for (char* p = name; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    // Trigger and lit come first and return alone, so kind and blend words in the same name have
    // no effect.
    if (std::strstr(name, "_TRIG")) return kGroupTrigger;
    if (std::strstr(name, "_LIT")) return kGroupLit;
    int32_t kind = 0, blend = 0;
    // "_ABB" does not contain "_BB", since an A follows its underscore, so the two tests cannot be
    // mistaken for each other.
    if (std::strstr(name, "_BB")) {
        kind = kGroupBillboard;
        blend = kGroupAdd;
    } else if (std::strstr(name, "_ABB")) {
        kind = kGroupAxisBillboard;
        blend = kGroupAlpha;
    } else if (std::strstr(name, "_PART")) {
        kind = kGroupParticle;
    }
    // A blend word in the name beats the default of its kind; with several, add wins over alpha
    // and alpha over mul.
    if (std::strstr(name, "_ADD")) return kind | kGroupAdd;
    if (std::strstr(name, "_ALPHA")) return kind | kGroupAlpha;
    if (std::strstr(name, "_MUL")) return kind | kGroupMul;
    // "_PART" without a blend word ends here as kGroupParticle alone, which has its own case in
    // ChunkApplyGroup.
    return kind | blend;
}

// Applies a type from GetGroupType to a clump. Returns 1 on success and 0 on failure, which makes
// LoadWorldDataStream give up. A new combination of kind and blend needs its own case here, or it
// falls to the default and fails the load.
int32_t ChunkApplyGroup(GpClump* clump, int32_t groupType) {
    switch (groupType) {
        // Outside a group, or in one whose name has none of the words, the atomics keep their
        // render callbacks.
        case 0: return 1;
        case kGroupAdd: return SetupAtomics(clump, RenderCB_Add);
        case kGroupAlpha: return SetupAtomics(clump, RenderCB_Alpha);
        case kGroupMul: return SetupAtomics(clump, RenderCB_Mul);
        case kGroupBillboard | kGroupAdd: return SetupAtomics(clump, RenderCB_BB_Add);
        case kGroupBillboard | kGroupAlpha: return SetupAtomics(clump, RenderCB_BB_Alpha);
        case kGroupBillboard | kGroupMul: return SetupAtomics(clump, RenderCB_BB_Mul);
        case kGroupAxisBillboard | kGroupAdd: return SetupAtomics(clump, RenderCB_ABB_Add);
        case kGroupAxisBillboard | kGroupAlpha: return SetupAtomics(clump, RenderCB_ABB_Alpha);
        case kGroupAxisBillboard | kGroupMul: return SetupAtomics(clump, RenderCB_ABB_Mul);
        case kGroupLit: GpClumpVisitLamps(clump, SetLampLitOnly, nullptr); return 1;
        // Particle atomics (those with emitters) go into the world's particle
        // list and the particle render list of their blend.
        case kGroupParticle: {
            // Source times its alpha, added to the destination: at alpha 0.5 half the colour is
            // added. The kGroupAdd variant below adds the full colour whatever the alpha.
            const TPsBlendMode mode = {1, gxBLENDSRCALPHA, gxBLENDONE};
            return SetupClumpPartSys(clump, &mode);
        }
        case kGroupParticle | kGroupAdd: {
            const TPsBlendMode mode = {1, gxBLENDONE, gxBLENDONE};
            return SetupClumpPartSys(clump, &mode);
        }
        case kGroupParticle | kGroupAlpha: {
            const TPsBlendMode mode = {1, gxBLENDSRCALPHA, gxBLENDINVSRCALPHA};
            return SetupClumpPartSys(clump, &mode);
        }
        case kGroupParticle | kGroupMul: {
            // Source times destination plus nothing, so white leaves the picture as it is and
            // black darkens it fully.
            const TPsBlendMode mode = {1, gxBLENDDESTCOLOR, gxBLENDZERO};
            return SetupClumpPartSys(clump, &mode);
        }
        case kGroupTrigger:
            // A missing collision system counts as a failure too, so a trigger clump cannot be
            // loaded before g_pColDet exists.
            if (!g_pColDet || !g_pColDet->CreateTriggers(clump)) {
                KS_ERROR("g_pColDet->CreateTriggers(Clump)");
                KS_ERROR("SetupClumpTrigger(Clump)");
                return 0;
            }
            return 1;
        default: return 0;
    }
}

// The search begins with the children of the clump's frame; that frame itself is not queried. Null
// when the clump, its frame or a hierarchy is missing.
GpHAnimHierarchy* GetClumpHier(GpClump* clump) {
    GxFrame* frame = clump ? GpClumpGetFrame(clump) : nullptr;
    if (!frame) return nullptr;
    GpHAnimHierarchy* found = nullptr;
    GxFrameVisitChildren(frame, FindHierarchy, &found);
    return found;
}

// Reads chunks until the stream ends, carrying two things from one to the next: the type of the
// open group, applied to clumps, and the last clump, to which animations are bound. Chunk order
// therefore matters. A 0 stops the load midway, and what was added before stays in the world.
int32_t CWorld::LoadWorldDataStream(GxStream* stream) {
    int32_t groupType = 0;
    GpClump* lastClump = nullptr;
    // While this is set, texture dictionaries are skipped; the first world chunk clears it, and
    // later ones are read here.
    bool aheadOfWorld = m_PassLeadingDictionaries;
    GxChunkHead head;
    for (EChunkHeadRead next; (next = ReadNextChunkHead(stream, &head)) != kChunkHeadEnd;) {
        if (next == kChunkHeadCut) return 0;
        const int32_t group = ReadGroupChunk(stream, head, &groupType);
        if (group == 0) return 0;
        if (group == 1) continue;
        switch (head.type) {
            case gxID_CLUMP: {
                GpClump* clump = GpClumpStreamRead(stream);
                if (!clump) {
                    KS_READ_ERROR("Clump=GpClumpStreamRead(Stream)");
                    return 0;
                }
                if (!GpWorldAddClump(m_World, clump)) {
                    KS_ERROR("GpWorldAddClump(m_World,Clump)");
                    // The world did not take the clump, so it is still ours to destroy. The
                    // failures further down do not destroy it, as it is in the world by then.
                    DestroyClumpAndContents(clump, nullptr);
                    return 0;
                }
                if (!ChunkApplyGroup(clump, groupType)) {
                    KS_ERROR("ChunkApplyGroup(Clump,GroupType)");
                    return 0;
                }
                if (!StoreUvAnimatedMaterials(clump)) {
                    KS_ERROR("StoreUvAnimatedMaterials(Clump)");
                    return 0;
                }
                lastClump = clump;
                break;
            }
            // Unlike a bad clump, an animation that cannot be used is reported and dropped, and
            // the loading goes on. Until it is set on a hierarchy, each failure must delete it.
            case gxID_ANIMANIMATION: {
                GtAnimAnimation* animation = GtAnimAnimationStreamRead(stream);
                if (!animation) {
                    KS_READ_ERROR("Anim=GtAnimAnimationStreamRead(Stream)");
                    break;
                }
                if (!lastClump) {
                    KS_ERROR("LastClump");
                    GtAnimAnimationDelete(animation);
                    break;
                }
                GpHAnimHierarchy* hierarchy = GetClumpHier(lastClump);
                if (!hierarchy) {
                    KS_ERROR("Hier = GetClumpHier(LastClump)");
                    GtAnimAnimationDelete(animation);
                    break;
                }
                if (!GpHAnimHierarchyAttach(hierarchy)) {
                    KS_ERROR("AttachFrameHier(Hier)");
                    GtAnimAnimationDelete(animation);
                    break;
                }
                if (!hierarchy->currentAnim || !GpHAnimHierarchySetCurrentAnim(hierarchy, animation)) {
                    KS_ERROR("GpHAnimHierarchySetCurrentAnim(Hier,Anim)");
                    GtAnimAnimationDelete(animation);
                    break;
                }
                // Only reported: the hierarchy already uses the animation, so deleting it here
                // would leave a dangling pointer.
                if (!GpHAnimHierarchySetCurrentAnimTime(hierarchy, 0.0f))
                    KS_ERROR("GpHAnimHierarchySetCurrentAnimTime (Hier, 0)");
                // Both lists grow together here, so an animation and its hierarchy are pushed in
                // step.
                m_Animations.push_back(animation);
                m_AnimHierarchies.push_back(hierarchy);
                break;
            }
            case gxID_PORTABLETEXDICT:
            case gxID_TEXDICTIONARY: {
                if (aheadOfWorld) {
                    // LoadWorld read it (and keeps it).
                    if (!GxStreamSkip(stream, head.length)) {
                        KS_READ_ERROR("GxStreamSkip(Stream,Head.length)");
                        return 0;
                    }
                    break;
                }
                GxTexDictionary* dict = ReadCurrentTexDictionary(stream, head.type);
                if (!dict) return 0;
                KeepDictionary(dict);
                break;
            }
            case kChunkUvDictionary: {
                GtDictionary* dict = ReadCurrentUvDictionary(stream);
                if (!dict) return 0;
                AddDict(dict);
                break;
            }
            case gxID_WORLD:
                aheadOfWorld = false;
                if (!GxStreamSkip(stream, head.length)) {
                    KS_READ_ERROR("GxStreamSkip(Stream,Head.length)");
                    return 0;
                }
                break;
            case kChunkSkip24:
            case kChunkSkip2D:
                if (!GxStreamSkip(stream, head.length)) {
                    KS_READ_ERROR("GxStreamSkip(Stream,Head.length)");
                    return 0;
                }
                break;
            default:
                // An unknown chunk is no failure; its header gives the length to step over.
                ReportMessage(TempFormat("unknown chunk id %d ", static_cast<int>(head.type)));
                if (!GxStreamSkip(stream, head.length)) {
                    KS_READ_ERROR("GxStreamSkip(Stream,Head.length)");
                    return 0;
                }
                break;
        }
    }
    return 1;
}
