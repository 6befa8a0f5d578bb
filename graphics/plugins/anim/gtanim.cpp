// Keyframe animation toolkit: the scheme table, animations and interpolators.
#include "graphics/gtanim.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"

namespace {

constexpr uint32_t kHintAnimation = gxHINTOBJECT | gxID_ANIMANIMATION;  // 0x3001B
constexpr size_t kBlockAlign = alignof(std::max_align_t);
// More wraps than this in one step are folded with fmod instead of repeated subtraction.
constexpr int kMaxWrapSteps = 64;
constexpr uint32_t kChunkHeaderPayload = 20;

// Registered schemes are copied in and stay at their place, because each animation keeps a pointer
// to its entry in interpInfo. Lookups stop at g_numSchemes, so resetting that count is enough to
// empty the table.
GtAnimKeyFrameScheme g_schemes[gtANIMMAXSCHEMES];
GtAnimInterpolateNodesCB g_interpolateNodes[gtANIMMAXSCHEMES];  // beside g_schemes, same index
int32_t g_numSchemes = 0;

void Error(int32_t code, const char* message = nullptr) {
    GxErrorPostCode(gtANIMPLUGINID, GxErrorCodePass(static_cast<uint32_t>(code), message), message);
}

// Rounds up by masking, which works because an alignment is a power of two. With an alignment of
// 16, 20 becomes 32 and 32 stays 32.
size_t AlignToBlock(size_t n) { return (n + kBlockAlign - 1) & ~(kBlockAlign - 1); }

void* EmptySchemeTable(void* instance, int32_t, int32_t) {
    g_numSchemes = 0;
    return instance;
}

GtAnimKeyFrameHeader* Key(void* p) { return static_cast<GtAnimKeyFrameHeader*>(p); }
GtAnimInterpFrameHeader* Node(GtAnimInterpolator* in, int32_t i) {
    return static_cast<GtAnimInterpFrameHeader*>(GtAnimInterpolatorGetNode(in, i));
}
uint8_t* FramesEnd(const GtAnimAnimation* a) {
    return static_cast<uint8_t*>(a->pFrames) + static_cast<size_t>(a->numFrames) * a->interpInfo->keyFrameSize;
}

void InterpolateNode(GtAnimInterpolator* in, int32_t i) {
    GtAnimInterpFrameHeader* n = Node(in, i);
    in->keyFrameInterpolateCB(n, n->keyFrame1, n->keyFrame2, in->currentTime, in->currentAnim->customData);
}

// Puts every node on its first two keyframes at time 0.
void Position(GtAnimInterpolator* in) {
    GtAnimAnimation* a = in->currentAnim;
    in->currentTime = 0.0f;
    int32_t n = in->numNodes;
    for (int32_t i = 0; i < n; ++i) {
        void* k1 = GtAnimAnimationGetKeyFrame(a, i);
        // The animation lists the first keyframe of each node, then the second ones in the same
        // order: with 3 nodes, node 1 starts on keyframes 1 and 4. The interpolator's node count
        // therefore has to match the animation's.
        void* k2 = GtAnimAnimationGetKeyFrame(a, n + i);
        GtAnimInterpFrameHeader* node = Node(in, i);
        if (!in->keyFrameInterpolateNodesCB) in->keyFrameInterpolateCB(node, k1, k2, 0.0f, a->customData);
        node->keyFrame1 = k1;
        node->keyFrame2 = k2;
    }
    // The whole-array routine is handed the nodes but no keyframes, so it has to wait until the
    // loop has stored each node's pair.
    if (in->keyFrameInterpolateNodesCB)
        in->keyFrameInterpolateNodesCB(in->nodes, in->currentInterpKeyFrameSize, n, 0.0f, a->customData);
    // The first 2 * n keyframes are now in use, so consumption starts at the one after them.
    in->nextFrame = GtAnimAnimationGetKeyFrame(a, 2 * n);
    in->lastNodeFound = 0;
}

// Takes every keyframe whose predecessor's time the running time has reached.
// The node search is cyclic from the node after the last one found and gives
// up after one full turn: a keyframe whose predecessor no node holds (a
// broken order) is passed over instead of searched for forever.
void ConsumeKeyFrames(GtAnimInterpolator* in) {
    GtAnimAnimation* a = in->currentAnim;
    uint8_t* end = FramesEnd(a);
    int32_t stride = a->interpInfo->keyFrameSize;
    int32_t n = in->numNodes;
    int32_t node = in->lastNodeFound;
    // Relies on keyframes being stored in the order of their predecessors' times, which lets the
    // scan stop at the first one not yet due.
    for (auto* k = static_cast<uint8_t*>(in->nextFrame); k < end; k += stride) {
        void* prev = Key(k)->prevFrame;
        // A keyframe is due once its predecessor's time is reached, equality included. For a node
        // with keys at 0, 0.5 and 1, a step to 0.6 finds 0.5 passed, so the pair 0 and 0.5 becomes
        // 0.5 and 1. Saving k and node lets the next advance resume here.
        if (!prev || Key(prev)->time > in->currentTime) {
            in->nextFrame = k;
            in->lastNodeFound = node;
            return;
        }
        for (int32_t tries = 0; tries < n; ++tries) {
            node = node + 1 < n ? node + 1 : 0;
            GtAnimInterpFrameHeader* h = Node(in, node);
            if (h->keyFrame2 == prev) {
                h->keyFrame1 = h->keyFrame2;
                h->keyFrame2 = k;
                break;
            }
        }
    }
    in->nextFrame = end;
    in->lastNodeFound = node;
}

void InterpolateAll(GtAnimInterpolator* in) {
    // A rewind without a wrap still interpolates node by node, so a scheme that has both routines
    // needs them to give the same result.
    if (in->keyFrameInterpolateNodesCB) {
        in->keyFrameInterpolateNodesCB(in->nodes, in->currentInterpKeyFrameSize, in->numNodes, in->currentTime,
                                       in->currentAnim->customData);
        return;
    }
    for (int32_t i = 0; i < in->numNodes; ++i) InterpolateNode(in, i);
}

// Called after the nodes are updated, so a callback sees the new time and pose; one that returns
// zero is removed. A wrap can set fire with no callback installed, since the idle callback time of
// -1 lies below the running time, hence the pointer tests.
void RunCallBacks(GtAnimInterpolator* in, bool fire, bool looped) {
    if (fire && in->timeCallBack && !in->timeCallBack(in, in->timeCallBackData)) in->timeCallBack = nullptr;
    if (looped && in->loopCallBack && !in->loopCallBack(in, in->loopCallBackData)) in->loopCallBack = nullptr;
}

bool DurationValid(float d) { return d >= gtANIMMINDURATION && d <= gtANIMMAXDURATION; }

// Advances without callbacks; reports whether the callback time was passed and the time wrapped.
void AdvanceCore(GtAnimInterpolator* in, float dt, bool* fireOut, bool* loopedOut) {
    float cb = in->callBackTime;
    float duration = in->currentAnim->duration;
    // Stopping exactly on the callback time fires, and the next step, which starts from it, does
    // not fire again.
    bool fire = in->currentTime < cb && in->currentTime + dt >= cb;
    bool looped = false;
    in->currentTime += dt;
    if (in->currentTime > duration) {
        looped = true;
        int steps = 0;
        do {
            in->currentTime -= duration;
            // The new lap began at 0, so the callback time was passed if the time is now at or
            // beyond it. With duration 2, a step of 0.5 from 1.8 lands on 0.3 and passes a
            // callback time of 0.2, which the first test could not see.
            fire = fire || in->currentTime >= cb;
        } while (in->currentTime > duration && ++steps < kMaxWrapSteps);
        if (in->currentTime > duration) {
            float r = std::fmod(in->currentTime, duration);
            // Repeated subtraction stops at the duration on an exact multiple, because only a time
            // beyond the duration wraps. A remainder of 0 is turned into the duration to give the
            // same result.
            in->currentTime = r > 0.0f ? r : duration;
        }
        // A wrap puts the nodes back on their first pairs and lets ConsumeKeyFrames run forward to
        // the new time. Position zeroes currentTime, so the time is saved around the call.
        float t = in->currentTime;
        Position(in);
        in->currentTime = t;
    } else if (!in->nextFrame) {
        // A null nextFrame means that a rewind moved the pairs backwards and the cursor no longer
        // matches them. The first advance afterwards rebuilds both from the start of the
        // animation.
        float t = in->currentTime;
        Position(in);
        in->currentTime = t;
    }
    ConsumeKeyFrames(in);
    InterpolateAll(in);
    *fireOut = fire;
    *loopedOut = looped;
}

bool Playable(const GtAnimInterpolator* in) {
    // The duration is tested again because it is a plain field that can change after
    // GtAnimAnimationNew checked it.
    return in && in->currentAnim && DurationValid(in->currentAnim->duration);
}

}  // namespace

GxBool GtAnimInitialize() {
    return GxEngineAddExtension(0, gtANIMPLUGINID, nullptr, EmptySchemeTable) >= 0 ? GX_TRUE : GX_FALSE;
}

GxBool GtAnimAddKeyFrameScheme(const GtAnimKeyFrameScheme* scheme) {
    if (g_numSchemes >= gtANIMMAXSCHEMES) {
        Error(gtANIMERRSCHEMETABLE);
        return GX_FALSE;
    }
    if (GtAnimGetKeyFrameScheme(scheme->typeID)) {
        Error(gtANIMERRSCHEMETAKEN);
        return GX_FALSE;
    }
    // A slot reused after the table was emptied could still hold the routine of its former scheme.
    g_interpolateNodes[g_numSchemes] = nullptr;
    g_schemes[g_numSchemes++] = *scheme;
    return GX_TRUE;
}

// Takes effect when GtAnimInterpolatorSetCurrentAnim next looks the routine up; interpolators that
// already have an animation keep the pointer they copied. The scheme has to be registered first,
// otherwise the result is GX_FALSE.
GxBool GtAnimSetInterpolateNodes(int32_t typeID, GtAnimInterpolateNodesCB interpolateNodes) {
    for (int32_t i = 0; i < g_numSchemes; ++i)
        if (g_schemes[i].typeID == typeID) {
            g_interpolateNodes[i] = interpolateNodes;
            return GX_TRUE;
        }
    return GX_FALSE;
}

const GtAnimKeyFrameScheme* GtAnimGetKeyFrameScheme(int32_t typeID) {
    for (int32_t i = 0; i < g_numSchemes; ++i)
        if (g_schemes[i].typeID == typeID) return &g_schemes[i];
    return nullptr;
}

GtAnimAnimation* GtAnimAnimationNew(int32_t typeID, int32_t numFrames, int32_t flags, float duration) {
    const GtAnimKeyFrameScheme* s = GtAnimGetKeyFrameScheme(typeID);
    if (!s) {
        Error(gtANIMERRNOSCHEME);
        return nullptr;
    }
    // A zero, negative or non-finite duration would make every wrap loop
    // forever; the design takes any. Beyond the range a duration wraps at
    // every step or never ends, so it is refused with its value.
    if (!DurationValid(duration)) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "its duration %g s is outside %g to %g s", double(duration),
                      double(gtANIMMINDURATION), double(gtANIMMAXDURATION));
        GxErrorPostReason(gtANIMPLUGINID, GxErrorCodePass(gtANIMERRBADDURATION, reason), reason);
        return nullptr;
    }
    if (numFrames < 0) {
        Error(gtANIMERRBADLAYOUT, "negative keyframe count");
        return nullptr;
    }
    // One block holds the header, the keyframes and the custom data, so GtAnimAnimationDelete
    // releases them with one call. The first two parts are rounded up to keep the part after them
    // aligned.
    size_t head = AlignToBlock(sizeof(GtAnimAnimation));
    size_t frames = AlignToBlock(static_cast<size_t>(numFrames) * s->keyFrameSize);
    size_t total = head + frames + static_cast<size_t>(s->customDataSize);
    auto* block = static_cast<uint8_t*>(GxEngineMalloc(total, kHintAnimation));
    if (!block) {
        GxErrorPostCode(0, gxERRNOMEMORY);
        return nullptr;
    }
    std::memset(block, 0, total);
    auto* a = reinterpret_cast<GtAnimAnimation*>(block);
    a->interpInfo = s;
    a->numFrames = numFrames;
    a->flags = flags;
    a->duration = duration;
    a->pFrames = block + head;
    a->customData = s->customDataSize > 0 ? block + head + frames : nullptr;
    return a;
}

GxBool GtAnimAnimationDelete(GtAnimAnimation* animation) {
    GxEngineFreeMemory(animation);
    return GX_TRUE;
}

// Null covers a file that does not open, has no animation chunk or fails to read. The caller owns
// the result and releases it with GtAnimAnimationDelete.
GtAnimAnimation* GtAnimAnimationRead(const char* fileName) {
    GxStream* s = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, fileName);
    if (!s) return nullptr;
    GtAnimAnimation* a = nullptr;
    if (GxStreamFindChunk(s, gxID_ANIMANIMATION, nullptr, nullptr)) a = GtAnimAnimationStreamRead(s);
    GxStreamClose(s, nullptr);
    return a;
}

GtAnimAnimation* GtAnimAnimationStreamRead(GxStream* stream) {
    uint8_t head[kChunkHeaderPayload];
    if (GxStreamReadBytes(stream, head, 4) != 4 || GxGetLE32(head) != gtANIMSTREAMVERSION) return nullptr;
    if (GxStreamReadBytes(stream, head + 4, 4) != 4) return nullptr;
    int32_t typeID = static_cast<int32_t>(GxGetLE32(head + 4));
    const GtAnimKeyFrameScheme* s = GtAnimGetKeyFrameScheme(typeID);
    if (!s) {
        Error(gtANIMERRNOSCHEME);
        return nullptr;
    }
    if (GxStreamReadBytes(stream, head + 8, 12) != 12) return nullptr;
    uint32_t count = GxGetLE32(head + 8);
    int32_t flags = static_cast<int32_t>(GxGetLE32(head + 12));
    float duration = GxGetLEFloat(head + 16);
    // The keyframes must fit what the stream still holds.
    int64_t remaining = GxStreamRemaining(stream);
    // The count has to fit the signed numFrames. One byte per keyframe is the least expected, so
    // 60 keyframes with 50 bytes left are refused before memory is taken for them. A negative
    // remaining size skips that comparison.
    if (count > 0x7fffffffu || (remaining >= 0 && s->streamSize && count > static_cast<uint64_t>(remaining))) {
        Error(gtANIMERRBADKEYFRAMES, "keyframe count exceeds the stream");
        return nullptr;
    }
    GtAnimAnimation* a = GtAnimAnimationNew(typeID, static_cast<int32_t>(count), flags, duration);
    if (!a) return nullptr;
    // The scheme fills in the keyframes; if it fails, the partly filled animation is released here
    // and does not reach the caller.
    if (!s->streamRead || !s->streamRead(stream, a)) {
        GtAnimAnimationDelete(a);
        return nullptr;
    }
    return a;
}

GxBool GtAnimAnimationStreamSave(const GtAnimAnimation* a, GxStream* stream) {
    const GtAnimKeyFrameScheme* s = a->interpInfo;
    // The chunk head comes first and carries the length, so the size has to be known in advance.
    // The scheme's streamSize must therefore report exactly what its streamWrite puts out.
    uint32_t length = static_cast<uint32_t>(GtAnimAnimationStreamSize(a));
    if (!GxStreamPutChunkHead(stream, gxID_ANIMANIMATION, length, gxLIBRARYVERSION, gxLIBRARYBUILD)) return GX_FALSE;
    uint8_t head[16];
    GxPutLE32(head, gtANIMSTREAMVERSION);
    GxPutLE32(head + 4, static_cast<uint32_t>(s->typeID));
    GxPutLE32(head + 8, static_cast<uint32_t>(a->numFrames));
    GxPutLE32(head + 12, static_cast<uint32_t>(a->flags));
    if (!GxStreamWriteBytes(stream, head, sizeof(head))) return GX_FALSE;
    if (!GxStreamWriteConverted(stream, &a->duration, 4)) return GX_FALSE;
    return s->streamWrite && s->streamWrite(a, stream) ? GX_TRUE : GX_FALSE;
}

int32_t GtAnimAnimationStreamSize(const GtAnimAnimation* a) {
    return static_cast<int32_t>(kChunkHeaderPayload) + (a->interpInfo->streamSize ? a->interpInfo->streamSize(a) : 0);
}

int32_t GtAnimAnimationGetNumNodes(const GtAnimAnimation* a) {
    void* first = a->pFrames;
    // The first keyframe that points back to keyframe 0 is node 0's second one, and its index
    // equals the node count. With 3 nodes that is keyframe 3. If none points back, the keyframe
    // count is returned.
    for (int32_t i = 0; i < a->numFrames; ++i)
        if (Key(GtAnimAnimationGetKeyFrame(a, i))->prevFrame == first) return i;
    return a->numFrames;
}

GtAnimInterpolator* GtAnimInterpolatorCreate(int32_t numNodes, int32_t maxInterpKeyFrameSize) {
    // Position and ConsumeKeyFrames store keyframe pointers in each node's header, so a node
    // cannot be smaller than that header.
    if (numNodes < 0 || maxInterpKeyFrameSize < static_cast<int32_t>(sizeof(GtAnimInterpFrameHeader))) {
        Error(gtANIMERRBADLAYOUT, "bad interpolator size");
        return nullptr;
    }
    size_t head = AlignToBlock(sizeof(GtAnimInterpolator));
    size_t total = head + static_cast<size_t>(numNodes) * maxInterpKeyFrameSize;
    auto* block = static_cast<uint8_t*>(GxEngineMalloc(total, kHintAnimation));
    if (!block) {
        GxErrorPostCode(0, gxERRNOMEMORY);
        return nullptr;
    }
    std::memset(block, 0, total);
    auto* in = reinterpret_cast<GtAnimInterpolator*>(block);
    in->callBackTime = -1.0f;
    in->maxInterpKeyFrameSize = maxInterpKeyFrameSize;
    in->currentInterpKeyFrameSize = maxInterpKeyFrameSize;
    in->currentAnimKeyFrameSize = -1;
    in->numNodes = numNodes;
    in->parentAnimation = in;
    in->nodes = block + head;
    return in;
}

GtAnimInterpolator* GtAnimInterpolatorCreateChild(GtAnimInterpolator* parent, int32_t firstNode, int32_t numNodes,
                                                  int32_t maxInterpKeyFrameSize) {
    if (!parent || firstNode < 0 || numNodes < 0 || firstNode + numNodes > parent->numNodes) {
        Error(gtANIMERRBADLAYOUT, "sub-interpolator outside its parent");
        return nullptr;
    }
    if (maxInterpKeyFrameSize < 0) maxInterpKeyFrameSize = parent->maxInterpKeyFrameSize;
    // The child gets a node array of its own, not a view into the parent's, so it is animated and
    // destroyed separately.
    GtAnimInterpolator* in = GtAnimInterpolatorCreate(numNodes, maxInterpKeyFrameSize);
    if (!in) return nullptr;
    in->isSubInterpolator = 1;
    in->offsetInParent = firstNode;
    in->parentAnimation = parent;
    return in;
}

GxBool GtAnimInterpolatorDestroy(GtAnimInterpolator* in) {
    // The nodes lie in the same block. The current animation is not owned and stays the caller's
    // to delete, once no interpolator's nodes point into its keyframes any more.
    GxEngineFreeMemory(in);
    return GX_TRUE;
}

GxBool GtAnimInterpolatorSetCurrentAnim(GtAnimInterpolator* in, GtAnimAnimation* a) {
    const GtAnimKeyFrameScheme* s = a->interpInfo;
    // Every node needs its first two keyframes, and an interpolated keyframe must fit the node array.
    if (a->numFrames < 2 * in->numNodes || s->interpKeyFrameSize > in->maxInterpKeyFrameSize) {
        Error(gtANIMERRBADLAYOUT, "animation does not fit the interpolator");
        return GX_FALSE;
    }
    in->currentAnim = a;
    // This size becomes the stride of the node array, so nodes left from a previous animation may
    // no longer line up. It has to be set before Position, which writes each node anew.
    in->currentInterpKeyFrameSize = s->interpKeyFrameSize;
    in->currentAnimKeyFrameSize = s->keyFrameSize;
    in->keyFrameApplyCB = s->apply;
    in->keyFrameBlendCB = s->blend;
    in->keyFrameInterpolateCB = s->interpolate;
    in->keyFrameAddCB = s->add;
    // The whole-array routine belongs to a scheme of the table; a scheme record from elsewhere has none.
    in->keyFrameInterpolateNodesCB = nullptr;
    for (int32_t i = 0; i < g_numSchemes; ++i)
        if (&g_schemes[i] == s) in->keyFrameInterpolateNodesCB = g_interpolateNodes[i];
    Position(in);
    return GX_TRUE;
}

GxBool GtAnimInterpolatorCopy(GtAnimInterpolator* dst, const GtAnimInterpolator* src) {
    // Copies whole nodes, keyframe pointers included, but not the time, the animation or
    // nextFrame. The size comes from dst alone, so src needs the same current node size and at
    // least as many nodes.
    std::memcpy(dst->nodes, src->nodes, static_cast<size_t>(dst->numNodes) * dst->currentInterpKeyFrameSize);
    return GX_TRUE;
}

GxBool GtAnimInterpolatorAdvanceTime(GtAnimInterpolator* in, float dt) {
    // The negated comparison also catches NaN, which is ignored like a zero or negative step.
    if (!(dt > 0.0f)) return GX_TRUE;
    if (!Playable(in)) return GX_FALSE;
    bool fire = false, looped = false;
    AdvanceCore(in, dt, &fire, &looped);
    RunCallBacks(in, fire, looped);
    return GX_TRUE;
}

GxBool GtAnimInterpolatorRewindTime(GtAnimInterpolator* in, float dt) {
    if (!(dt >= 0.0f)) return GX_TRUE;
    if (!Playable(in)) return GX_FALSE;
    float cb = in->callBackTime;
    float duration = in->currentAnim->duration;
    bool fire = in->currentTime > cb && in->currentTime - dt <= cb;
    bool looped = false;
    in->currentTime -= dt;
    if (in->currentTime < 0.0f) {
        float t = in->currentTime;
        int steps = 0;
        while (t < 0.0f && steps++ < kMaxWrapSteps) t += duration;
        if (t < 0.0f) {
            // fmod keeps the sign, so adding the duration brings the remainder into range. An
            // exact multiple yields the duration itself and becomes 0, where repeated addition
            // would have stopped.
            t = std::fmod(t, duration) + duration;
            if (t >= duration) t = 0.0f;
        }
        // Keyframes are consumed forwards only, so after a backward wrap the nodes restart at 0
        // and run up to t. That run can cross callback times the rewind did not, so its two
        // reports are dropped.
        Position(in);
        bool ignoredFire = false, ignoredLoop = false;
        if (t > 0.0f) AdvanceCore(in, t, &ignoredFire, &ignoredLoop);
        // Beyond the wrap, the rewind runs from the duration down to the new time. With duration
        // 2, going back 0.5 from 0.3 lands on 1.8 and so passes a callback time of 1.9.
        fire = fire || in->currentTime < cb;
        looped = true;
    } else {
        for (int32_t i = 0; i < in->numNodes; ++i) {
            GtAnimInterpFrameHeader* n = Node(in, i);
            // Follows prevFrame back until the pair encloses the time or the node's first keyframe
            // is reached. With keys at 0, 0.5, 1 and 1.5, going from the pair 1 and 1.5 to time
            // 0.4 takes two steps and ends on 0 and 0.5.
            while (in->currentTime < Key(n->keyFrame1)->time && Key(n->keyFrame1)->prevFrame) {
                n->keyFrame2 = n->keyFrame1;
                n->keyFrame1 = Key(n->keyFrame1)->prevFrame;
            }
            InterpolateNode(in, i);
        }
        in->nextFrame = nullptr;
    }
    RunCallBacks(in, fire, looped);
    return GX_TRUE;
}

GxBool GtAnimInterpolatorSetCurrentTime(GtAnimInterpolator* in, float time) {
    float d = time - in->currentTime;
    return d < 0.0f ? GtAnimInterpolatorRewindTime(in, -d) : GtAnimInterpolatorAdvanceTime(in, d);
}

namespace {

GtAnimBlendCB BlendOf(const GtAnimInterpolator* out, const GtAnimInterpolator* in1, const GtAnimInterpolator* in2) {
    // An output that has never had an animation set has no blend routine of its own, so an input's
    // is used.
    if (out->keyFrameBlendCB) return out->keyFrameBlendCB;
    return in1->keyFrameBlendCB ? in1->keyFrameBlendCB : in2->keyFrameBlendCB;
}

const void* NodeC(const GtAnimInterpolator* in, int32_t i, int32_t stride) {
    return in->nodes + static_cast<size_t>(i) * stride;
}

}  // namespace

GxBool GtAnimInterpolatorBlend(GtAnimInterpolator* out, const GtAnimInterpolator* in1, const GtAnimInterpolator* in2,
                               float alpha) {
    GtAnimBlendCB blend = BlendOf(out, in1, in2);
    if (!blend || in1->numNodes < out->numNodes || in2->numNodes < out->numNodes) return GX_FALSE;
    for (int32_t i = 0; i < out->numNodes; ++i)
        blend(GtAnimInterpolatorGetNode(out, i), GtAnimInterpolatorGetNode(in1, i), GtAnimInterpolatorGetNode(in2, i),
              alpha);
    return GX_TRUE;
}

GxBool GtAnimInterpolatorBlendChild(GtAnimInterpolator* out, const GtAnimInterpolator* in1,
                                    const GtAnimInterpolator* in2, float alpha) {
    GtAnimBlendCB blend = BlendOf(out, in1, in2);
    if (!blend) return GX_FALSE;
    // The output's node size steps through all three arrays, so the inputs must have the same
    // current size.
    int32_t stride = out->currentInterpKeyFrameSize;
    auto first = [](const GtAnimInterpolator* in) { return in->isSubInterpolator ? in->offsetInParent : 0; };
    auto inside = [](const GtAnimInterpolator* in, int32_t local) { return local >= 0 && local < in->numNodes; };
    if (out->isSubInterpolator) {
        for (int32_t k = 0; k < out->numNodes; ++k) {
            // Child nodes are matched by their index in the whole hierarchy. Node 2 of an output
            // starting at 5 is node 7, which is node 3 of a child starting at 4 and node 7 of a
            // full interpolator.
            int32_t g = out->offsetInParent + k;
            int32_t a = g - first(in1), b = g - first(in2);
            if (!inside(in1, a) || !inside(in2, b)) return GX_FALSE;
            blend(out->nodes + static_cast<size_t>(k) * stride, NodeC(in1, a, stride), NodeC(in2, b, stride), alpha);
        }
        return GX_TRUE;
    }
    // One input is the sub-interpolator; the other supplies the nodes outside its range.
    bool firstIsSub = in1->isSubInterpolator != 0;
    // If neither input is a child, in2 takes this role with offset 0, so its nodes are blended
    // from the start.
    const GtAnimInterpolator* sub = firstIsSub ? in1 : in2;
    const GtAnimInterpolator* whole = firstIsSub ? in2 : in1;
    int32_t f = sub->offsetInParent, c = sub->numNodes;
    if (whole->numNodes < out->numNodes || f + c > out->numNodes) return GX_FALSE;
    for (int32_t i = 0; i < out->numNodes; ++i) {
        uint8_t* o = out->nodes + static_cast<size_t>(i) * stride;
        // For a child starting at 4 with 3 nodes, nodes 4 to 6 are blended with its nodes 0 to 2
        // and the rest are copied. in1 stays the first argument in both blends, so alpha keeps its
        // direction.
        if (i < f || i >= f + c) {
            std::memcpy(o, NodeC(whole, i, stride), stride);
        } else if (firstIsSub) {
            blend(o, NodeC(in1, i - f, stride), NodeC(in2, i, stride), alpha);
        } else {
            blend(o, NodeC(in1, i, stride), NodeC(in2, i - f, stride), alpha);
        }
    }
    return GX_TRUE;
}

GtAnimInterpolator* GtAnimInterpolatorSetTimeCallBack(GtAnimInterpolator* in, GtAnimCallBack cb, float time,
                                                      void* data) {
    in->timeCallBack = cb;
    in->timeCallBackData = data;
    // Without a callback the time is put below the running time, so an advance does not reach it
    // from beneath.
    in->callBackTime = cb ? time : -1.0f;
    return in;
}

GtAnimInterpolator* GtAnimInterpolatorSetLoopCallBack(GtAnimInterpolator* in, GtAnimCallBack cb, void* data) {
    // Runs after a wrap in either direction, once per call however many laps the step covered.
    in->loopCallBack = cb;
    in->loopCallBackData = data;
    return in;
}
