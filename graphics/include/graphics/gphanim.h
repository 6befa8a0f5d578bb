// Hierarchical animation: skeletons driven by keyframe animations.
//
// A hierarchy lists a skeleton's nodes depth first, each with an ID and
// push/pop flags (the low two bits say where the next node's parent is:
// 0 this node, 2 this node with the current parent pushed for a later
// sibling, 1 popped from the stack, 3 unchanged). It owns one interpolator
// (currentAnim) and an array of node matrices. Frames carry a node ID in a
// frame extension; attaching binds every node to the frame of its ID below
// the hierarchy's parent frame. After the game sets the interpolator's
// animation and time, GpHAnimHierarchyUpdateMatrices turns the interpolated
// keyframes into node matrices and, as the flags ask, writes them into the
// bound frames. A sub-hierarchy covers the subtree below one node, shares its
// parent's node and matrix arrays and runs its own interpolator.
//
// The standard keyframes are scheme 1: a rotation quaternion and a
// translation per key, spherical and linear interpolation. Code outside the
// plug-in reads an interpolated keyframe through GpHAnimInterpFrameRotation
// and GpHAnimInterpFrameTranslation, never at a fixed offset.
#pragma once
#include "graphics/gtanim.h"
#include "graphics/gtquat.h"
#include "graphics/gxframe.h"

enum { gpHANIMPLUGINID = 0x11E, gpHANIMSTREAMVERSION = 0x100, gpHANIMKEYFRAMETYPEID = 1 };

// Stored keyframe of scheme 1.
struct GpHAnimQuatKeyFrame {
    GpHAnimQuatKeyFrame* prevFrame;  // previous keyframe of the same node; null for a first keyframe
    float time;
    GtQuaternion q;
    GxV3d t;
};
// Interpolated keyframe of scheme 1.
struct GpHAnimInterpFrame {
    GpHAnimQuatKeyFrame* keyFrame1;
    GpHAnimQuatKeyFrame* keyFrame2;
    GtQuaternion q;
    GxV3d t;
};
enum {
    gpHANIMKEYFRAMESTREAMSIZE = 36,     // one keyframe in the stream
    gpHANIMINTERPFRAMESTOREDSIZE = 36,  // an interpolated keyframe in the 32-bit layout files name
};

// The rotation and translation of an interpolated keyframe of scheme 1.
inline const GtQuaternion* GpHAnimInterpFrameRotation(const void* interpFrame) {
    return &static_cast<const GpHAnimInterpFrame*>(interpFrame)->q;
}
inline const GxV3d* GpHAnimInterpFrameTranslation(const void* interpFrame) {
    return &static_cast<const GpHAnimInterpFrame*>(interpFrame)->t;
}

// Scheme 1's callbacks (also usable directly).
void GpHAnimKeyFrameApply(GxMatrix* matrix, const void* interpFrame);
void GpHAnimKeyFrameInterpolate(void* out, const void* start, const void* end, float time, const void* custom);
// Interpolate for a whole node array (each node between its own keyframe1 and keyframe2), the same bits as
// GpHAnimKeyFrameInterpolate node by node; registered as the scheme's whole-array routine.
void GpHAnimKeyFrameInterpolateNodes(void* nodes, int32_t stride, int32_t numNodes, float time, const void* custom);
void GpHAnimKeyFrameBlend(void* out, const void* in1, const void* in2, float alpha);
void GpHAnimKeyFrameAdd(void* out, const void* in1, const void* in2);
void GpHAnimKeyFrameMulRecip(void* frame, const void* start);
// Scheme 1's record as registered.
const GtAnimKeyFrameScheme* GpHAnimKeyFrameScheme();

// Hierarchy flags.
enum GpHAnimHierarchyFlag {
    gpHANIMHIERARCHYSUBHIERARCHY = 0x1,
    gpHANIMHIERARCHYNOMATRICES = 0x2,
    gpHANIMHIERARCHYUPDATEMODELLINGMATRICES = 0x1000,
    gpHANIMHIERARCHYUPDATELTMS = 0x2000,
    gpHANIMHIERARCHYLOCALSPACEMATRICES = 0x4000,
};
// Node flags.
enum { gpHANIMPOPPARENTMATRIX = 0x1, gpHANIMPUSHPARENTMATRIX = 0x2 };
// Pushed parents a hierarchy without a matrix array may hold during an update.
enum { gpHANIMMAXCOPYSTACK = 30 };

struct GpHAnimNodeEntry {
    int32_t nodeID;
    int32_t nodeIndex;
    int32_t flags;
    GxFrame* pFrame;
};

struct GpHAnimHierarchy {
    int32_t flags;
    int32_t numNodes;
    GxMatrix* pMatrixArray;       // numNodes matrices, 16-byte aligned; null with flag 0x2
    void* pMatrixArrayUnaligned;  // the block freed; null for a sub-hierarchy and with flag 0x2
    GpHAnimNodeEntry* pNodeInfo;
    GxFrame* parentFrame;
    GpHAnimHierarchy* parentHierarchy;  // itself for a root hierarchy
    int32_t rootParentOffset;           // sub-hierarchy: parent's node index above the first node, or -1
    GtAnimInterpolator* currentAnim;
};

// The frame extension: node ID and, on a hierarchy's parent frame, the hierarchy.
struct GpHAnimFrameLink {
    int32_t id;  // -1: none
    GpHAnimHierarchy* hierarchy;
};

// Registers the plug-in (engine and frame extensions). TRUE or FALSE.
GxBool GpHAnimPluginAttach();

GpHAnimHierarchy* GpHAnimHierarchyNew(int32_t numNodes, const int32_t* nodeFlags, const int32_t* nodeIDs, int32_t flags,
                                      int32_t maxInterpKeyFrameSize);
// Frees a hierarchy (a sub-hierarchy leaves its parent's arrays alone). 0.
GpHAnimHierarchy* GpHAnimHierarchyDelete(GpHAnimHierarchy* hierarchy);
// The sub-hierarchy of the subtree starting at node `first`; size -1 = the parent's. Null on failure.
GpHAnimHierarchy* GpHAnimSubHierarchyNew(GpHAnimHierarchy* parent, int32_t first, int32_t flags,
                                         int32_t maxInterpKeyFrameSize);
GpHAnimHierarchy* GpHAnimHierarchyCloneLayout(GpHAnimHierarchy* hierarchy, int32_t flags,
                                              int32_t maxInterpKeyFrameSize);
GpHAnimHierarchy* GpHAnimHierarchyAttach(GpHAnimHierarchy* hierarchy);
GpHAnimHierarchy* GpHAnimHierarchyAttachFrameIndex(GpHAnimHierarchy* hierarchy, int32_t nodeIndex);
GxBool GpHAnimFrameAssignHierarchy(GxFrame* frame, GpHAnimHierarchy* hierarchy);
GpHAnimHierarchy* GpHAnimFrameQueryHierarchy(GxFrame* frame);
int32_t GpHAnimFrameQueryID(GxFrame* frame);
GxBool GpHAnimFrameSetID(GxFrame* frame, int32_t id);
int32_t GpHAnimHierarchyFindNodeIndex(const GpHAnimHierarchy* hierarchy, int32_t nodeID);
// Node matrices from the interpolated keyframes. TRUE; FALSE when the pushes
// nest deeper than the parent stack holds.
GxBool GpHAnimHierarchyUpdateMatrices(GpHAnimHierarchy* hierarchy);
// TRUE when the node flags describe a tree: no pop of an empty stack before
// the last node, and with `noMatrices` at most 30 pushed parents at a time.
GxBool GpHAnimNodeFlagsValid(const int32_t* nodeFlags, int32_t stride, int32_t numNodes, GxBool noMatrices);

inline GxBool GpHAnimHierarchySetCurrentAnim(GpHAnimHierarchy* h, GtAnimAnimation* a) {
    return GtAnimInterpolatorSetCurrentAnim(h->currentAnim, a);
}
inline GxBool GpHAnimHierarchySetCurrentAnimTime(GpHAnimHierarchy* h, float time) {
    return GtAnimInterpolatorSetCurrentTime(h->currentAnim, time);
}
inline GxBool GpHAnimHierarchyBlendSubHierarchy(GpHAnimHierarchy* out, GpHAnimHierarchy* in1, GpHAnimHierarchy* in2,
                                                float alpha) {
    return GtAnimInterpolatorBlendChild(out->currentAnim, in1->currentAnim, in2->currentAnim, alpha);
}
// Matrix of node i.
inline GxMatrix* GpHAnimHierarchyGetMatrix(GpHAnimHierarchy* h, int32_t i) { return h->pMatrixArray + i; }
