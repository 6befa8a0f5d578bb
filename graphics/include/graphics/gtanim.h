// Keyframe animation toolkit: animations of any keyframe layout and the
// interpolators that play them.
//
// A keyframe scheme names a keyframe layout and the callbacks that
// interpolate, blend, combine, apply and stream it; the toolkit keeps a
// table of at most 16 schemes, filled by plug-ins when the engine starts and
// emptied when it stops. An animation is one block: its header, then its
// keyframes, then the scheme's custom data. With n nodes, keyframes 0..n-1
// are the nodes' first keyframes, n..2n-1 their second ones, and every later
// keyframe comes in the order in which the running time reaches the time of
// its predecessor; each stored keyframe starts with GtAnimKeyFrameHeader.
//
// An interpolator holds one interpolated keyframe per node (each starting
// with GtAnimInterpFrameHeader) at its current time. Advancing moves the
// nodes' start and end keyframes forward through the animation, one step per
// consumed keyframe, and wraps past the duration (calling the loop
// callback); rewinding walks the predecessors back. A time callback fires
// when the time passes its callback time. Interpolators and animations are
// single blocks freed with GxEngineFreeMemory / GtAnimAnimationDelete.
//
// Reading never writes into an animation's keyframes: schemes work on local
// copies, so one animation may be shared by any number of interpolators.
#pragma once
#include "graphics/gxmath.h"
#include "graphics/gxstream.h"
#include "graphics/gxtypes.h"

enum { gtANIMPLUGINID = 0x1B7, gtANIMMAXSCHEMES = 16, gtANIMSTREAMVERSION = 0x100 };

// Error codes of the toolkit (plug-in id 0x1B7).
enum : int32_t {
    gtANIMERRSCHEMETAKEN = 0,   // a scheme with that type ID exists
    gtANIMERRSCHEMETABLE = 1,   // 16 schemes are registered already
    gtANIMERRNOSCHEME = 2,      // no scheme has the type ID
    gtANIMERRBADDURATION = 3,   // duration outside gtANIMMINDURATION .. gtANIMMAXDURATION
    gtANIMERRBADLAYOUT = 4,     // keyframes do not fit the interpolator
    gtANIMERRBADKEYFRAMES = 5,  // streamed keyframes are inconsistent
};

// The durations an animation may have, in seconds. The interpolator keeps
// its time in a float: up to an hour a frame's step (1/60 s) still moves it
// by thousands of its smallest steps, and a millisecond is well below any
// frame. A shorter, longer, zero, negative or non-finite duration is
// refused where an animation is made or read (GtAnimAnimationNew), with
// the duration and the range as the error's reason: a duration of
// 1.2e-38 s wrapped at every frame, one of 3.4e38 s never ended.
constexpr float gtANIMMINDURATION = 0.001f;
constexpr float gtANIMMAXDURATION = 3600.0f;

struct GtAnimAnimation;
struct GtAnimInterpolator;

// The fields every scheme's stored keyframe starts with.
struct GtAnimKeyFrameHeader {
    void* prevFrame;  // previous keyframe of the same node; null for a node's first keyframe
    float time;       // seconds
};
// The fields every scheme's interpolated keyframe starts with.
struct GtAnimInterpFrameHeader {
    void* keyFrame1;  // start keyframe
    void* keyFrame2;  // end keyframe
};

typedef void (*GtAnimApplyCB)(GxMatrix* matrix, const void* interpFrame);
typedef void (*GtAnimBlendCB)(void* out, const void* in1, const void* in2, float alpha);
typedef void (*GtAnimInterpolateCB)(void* out, const void* start, const void* end, float time, const void* custom);
typedef void (*GtAnimAddCB)(void* out, const void* in1, const void* in2);
typedef void (*GtAnimMulInvCB)(void* frame, const void* start);
typedef GtAnimAnimation* (*GtAnimStreamReadCB)(GxStream* stream, GtAnimAnimation* animation);
typedef GxBool (*GtAnimStreamWriteCB)(const GtAnimAnimation* animation, GxStream* stream);
typedef int32_t (*GtAnimStreamSizeCB)(const GtAnimAnimation* animation);
// Interpolates numNodes interpolated keyframes, stride bytes apart, each between
// its own start and end keyframes at one time: the same result as the
// interpolate callback called node by node, for a whole node array at once.
typedef void (*GtAnimInterpolateNodesCB)(void* nodes, int32_t stride, int32_t numNodes, float time, const void* custom);

struct GtAnimKeyFrameScheme {
    int32_t typeID;
    int32_t interpKeyFrameSize;  // bytes of an interpolated keyframe in memory
    int32_t keyFrameSize;        // bytes of a stored keyframe in memory
    GtAnimApplyCB apply;
    GtAnimBlendCB blend;
    GtAnimInterpolateCB interpolate;
    GtAnimAddCB add;
    GtAnimMulInvCB mulInverse;
    GtAnimStreamReadCB streamRead;
    GtAnimStreamWriteCB streamWrite;
    GtAnimStreamSizeCB streamSize;
    int32_t customDataSize;
    // The interpolated keyframe's byte count in the 32-bit layout that files
    // carry (hierarchy extensions store it); 0 = the same as in memory.
    int32_t interpKeyFrameSizeStored;
};

struct GtAnimAnimation {
    const GtAnimKeyFrameScheme* interpInfo;
    int32_t numFrames;
    int32_t flags;  // stored and streamed only
    float duration;
    void* pFrames;
    void* customData;  // null when the scheme has none
};

typedef GtAnimInterpolator* (*GtAnimCallBack)(GtAnimInterpolator* interpolator, void* data);

struct GtAnimInterpolator {
    GtAnimAnimation* currentAnim;
    float currentTime;
    void* nextFrame;  // next keyframe not yet taken into a node; null: find it again
    GtAnimCallBack timeCallBack;
    void* timeCallBackData;
    float callBackTime;  // -1: none
    GtAnimCallBack loopCallBack;
    void* loopCallBackData;
    int32_t maxInterpKeyFrameSize;
    int32_t currentInterpKeyFrameSize;  // stride of the node array
    int32_t currentAnimKeyFrameSize;    // -1 before an animation is set
    int32_t numNodes;
    int32_t isSubInterpolator;
    int32_t offsetInParent;
    GtAnimInterpolator* parentAnimation;  // itself for a root interpolator
    GtAnimApplyCB keyFrameApplyCB;
    GtAnimBlendCB keyFrameBlendCB;
    GtAnimInterpolateCB keyFrameInterpolateCB;
    GtAnimAddCB keyFrameAddCB;
    int32_t lastNodeFound;                                // where the next node search starts
    uint8_t* nodes;                                       // numNodes x maxInterpKeyFrameSize bytes, in the same block
    GtAnimInterpolateNodesCB keyFrameInterpolateNodesCB;  // the scheme's whole-array interpolation, or null
};

// Registers the toolkit's engine extension. TRUE, or FALSE when refused.
GxBool GtAnimInitialize();
// Copies a scheme into the table. TRUE; FALSE with code 1 (table full) or 0 (type taken).
GxBool GtAnimAddKeyFrameScheme(const GtAnimKeyFrameScheme* scheme);
// The registered scheme of a type ID, or null.
const GtAnimKeyFrameScheme* GtAnimGetKeyFrameScheme(int32_t typeID);
// Gives a registered scheme a routine that interpolates a whole node array at
// once (null: node by node); interpolators take it when their animation is
// set. TRUE; FALSE when no scheme has the type ID.
GxBool GtAnimSetInterpolateNodes(int32_t typeID, GtAnimInterpolateNodesCB interpolateNodes);

// A new animation with uninitialised keyframes; null with code 2 (no such
// scheme), code 3 (duration not positive and finite) or out of memory.
GtAnimAnimation* GtAnimAnimationNew(int32_t typeID, int32_t numFrames, int32_t flags, float duration);
// Frees the block (null accepted). TRUE.
GxBool GtAnimAnimationDelete(GtAnimAnimation* animation);
// Reads the first animation chunk of a file; null on any failure.
GtAnimAnimation* GtAnimAnimationRead(const char* fileName);
// Reads an animation chunk's payload (header already read); null on failure.
GtAnimAnimation* GtAnimAnimationStreamRead(GxStream* stream);
// Writes a whole animation chunk. TRUE or FALSE.
GxBool GtAnimAnimationStreamSave(const GtAnimAnimation* animation, GxStream* stream);
// Payload bytes of the chunk: 20 + the scheme's stream size.
int32_t GtAnimAnimationStreamSize(const GtAnimAnimation* animation);
// The writer and the size under the names the scene uses for them.
inline GxBool GtAnimAnimationStreamWrite(const GtAnimAnimation* animation, GxStream* stream) {
    return GtAnimAnimationStreamSave(animation, stream);
}
inline int32_t GtAnimAnimationStreamGetSize(const GtAnimAnimation* animation) {
    return GtAnimAnimationStreamSize(animation);
}
// Keyframes before the first one whose predecessor is keyframe 0.
int32_t GtAnimAnimationGetNumNodes(const GtAnimAnimation* animation);
// Keyframe i of an animation.
inline void* GtAnimAnimationGetKeyFrame(const GtAnimAnimation* a, int32_t i) {
    return static_cast<uint8_t*>(a->pFrames) + static_cast<size_t>(i) * a->interpInfo->keyFrameSize;
}

// An interpolator with no animation, or null.
GtAnimInterpolator* GtAnimInterpolatorCreate(int32_t numNodes, int32_t maxInterpKeyFrameSize);
// A sub-interpolator over parent nodes [firstNode, firstNode + numNodes); size -1 = the parent's. Null on failure.
GtAnimInterpolator* GtAnimInterpolatorCreateChild(GtAnimInterpolator* parent, int32_t firstNode, int32_t numNodes,
                                                  int32_t maxInterpKeyFrameSize);
// Frees an interpolator (null accepted). TRUE.
GxBool GtAnimInterpolatorDestroy(GtAnimInterpolator* interpolator);
// Positions the interpolator at time 0 of the animation. FALSE (code 4) when
// the animation has fewer than two keyframes per node or keyframes larger
// than the node array allows.
GxBool GtAnimInterpolatorSetCurrentAnim(GtAnimInterpolator* interpolator, GtAnimAnimation* animation);
// Copies the destination's node count x its keyframe size bytes of nodes. TRUE.
GxBool GtAnimInterpolatorCopy(GtAnimInterpolator* dst, const GtAnimInterpolator* src);
GxBool GtAnimInterpolatorAdvanceTime(GtAnimInterpolator* interpolator, float seconds);
GxBool GtAnimInterpolatorRewindTime(GtAnimInterpolator* interpolator, float seconds);
GxBool GtAnimInterpolatorSetCurrentTime(GtAnimInterpolator* interpolator, float time);
// out node i = blend(in1 node i, in2 node i, alpha) for every node of out. FALSE when no blend callback is known.
GxBool GtAnimInterpolatorBlend(GtAnimInterpolator* out, const GtAnimInterpolator* in1, const GtAnimInterpolator* in2,
                               float alpha);
// Blend where one side is a sub-interpolator (node indices in the parent's numbering).
GxBool GtAnimInterpolatorBlendChild(GtAnimInterpolator* out, const GtAnimInterpolator* in1,
                                    const GtAnimInterpolator* in2, float alpha);
// Installs the time callback, fired when the time passes `time`; null removes it.
GtAnimInterpolator* GtAnimInterpolatorSetTimeCallBack(GtAnimInterpolator* interpolator, GtAnimCallBack callBack,
                                                      float time, void* data);
// Installs the loop callback, called when the time wraps; null removes it.
GtAnimInterpolator* GtAnimInterpolatorSetLoopCallBack(GtAnimInterpolator* interpolator, GtAnimCallBack callBack,
                                                      void* data);
// Interpolated keyframe of node i (stride: the current interpolated keyframe size).
inline void* GtAnimInterpolatorGetNode(const GtAnimInterpolator* in, int32_t i) {
    return in->nodes + static_cast<size_t>(i) * in->currentInterpKeyFrameSize;
}
