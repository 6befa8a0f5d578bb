// Frames: the nodes of the scene graph.
//
// A frame holds a modelling matrix relative to its parent and a cached world
// matrix (LTM), the product of its own modelling matrix with every
// ancestor's. Cameras, lights and atomics (framed objects) hang from frames
// and follow them. Nothing is recomputed when a matrix changes: the change
// marks the frame (private flags 0x04 matrix changed, 0x08 objects to sync)
// and its root (0x01 LTMs stale, 0x02 objects to sync), and queues the root
// on the engine's dirty-frame list. GxFrameSyncAll works the list off once
// per camera update; GxFrameGetLTM brings one hierarchy's LTMs up to date on
// demand. Each dirty hierarchy is multiplied once per sync however often it
// changed, and only below the frames that changed.
//
// Children form a singly linked list through the next-sibling field, new
// children at its head; every frame's root field names its topmost
// ancestor.
#pragma once
#include "graphics/gxmath.h"
#include "graphics/gxplugin.h"
#include "graphics/gxtypes.h"

enum {
    gxFRAMEHIERARCHYSYNCLTM = 0x01,
    gxFRAMEHIERARCHYSYNCOBJ = 0x02,
    gxFRAMESUBTREESYNCLTM = 0x04,
    gxFRAMESUBTREESYNCOBJ = 0x08,
};

struct GxObjectHeader {
    uint8_t type;
    uint8_t subType;
    uint8_t flags;
    uint8_t privateFlags;
    void* parent;  // the frame of a framed object
};

struct GxFrame {
    GxObjectHeader object;  // type 0; parent = parent frame or null
    GxLink dirtyLink;       // in the engine's dirty-frame list while a dirty root
    GxMatrix modelling;
    GxMatrix ltm;
    GxLink objectList;  // framed objects attached here
    GxFrame* child;
    GxFrame* next;
    GxFrame* root;
};

// The head every framed object (camera, light, atomic) starts with.
struct GxFramedObject;
typedef GxFramedObject* (*GxFramedObjectSyncFn)(GxFramedObject* object);
struct GxFramedObject {
    GxObjectHeader object;  // parent = the frame
    GxLink inFrame;
    GxFramedObjectSyncFn sync;
};

struct GxFrameList {
    GxFrame** frames;
    int32_t count;
};

struct GxBoundBox {
    GxV3d sup;
    GxV3d inf;
};

typedef GxFrame* (*GxFrameCallback)(GxFrame* frame, void* data);

// An identity frame, or null.
GxFrame* GxFrameCreate();
// Destroys one frame; its children become roots. TRUE.
GxBool GxFrameDispose(GxFrame* frame);
// Destroys a root frame and all its descendants (null accepted). TRUE.
GxBool GxFrameDisposeTree(GxFrame* frame);
// Marks the frame's matrix changed. Returns frame.
GxFrame* GxFrameMarkDirty(GxFrame* frame);
// The world matrix, brought up to date first.
GxMatrix* GxFrameGetLTM(GxFrame* frame);
// The modelling matrix (call GxFrameMarkDirty after editing it).
GxMatrix* GxFrameGetMatrix(GxFrame* frame);
GxFrame* GxFrameTopmost(GxFrame* frame);
GxFrame* GxFrameGetParent(const GxFrame* frame);
// Nonzero while the hierarchy has pending work.
int32_t GxFrameNeedsSync(const GxFrame* frame);
// Links child under parent (unlinking it from any old parent). Returns parent.
GxFrame* GxFrameAddChild(GxFrame* parent, GxFrame* child);
// Unlinks a frame from its parent; it becomes a root. Returns frame.
GxFrame* GxFrameDetach(GxFrame* frame);
// Calls fn for each direct child until it returns null. Returns frame.
GxFrame* GxFrameVisitChildren(GxFrame* frame, GxFrameCallback fn, void* data);
GxFrame* GxFrameTranslate(GxFrame* frame, const GxV3d* v, int32_t op);
GxFrame* GxFrameApplyScale(GxFrame* frame, const GxV3d* v, int32_t op);
GxFrame* GxFrameApplyMatrix(GxFrame* frame, const GxMatrix* m, int32_t op);
GxFrame* GxFrameTurn(GxFrame* frame, const GxV3d* axis, float degrees, int32_t op);
GxFrame* GxFrameSetIdentity(GxFrame* frame);
int32_t GxFrameAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                            GxExtCopier copy);
int32_t GxFrameAddExtensionStream(int32_t pluginID, GxExtReadFn read, GxExtWriteFn write, GxExtSizeFn size);
GxExtensionRegistry* GxFrameRegistry();
// Works off the whole dirty-frame list. TRUE.
GxBool GxFrameSyncAll();
// Reads a frame-list chunk's contents; the list or null.
GxFrameList* GxFrameListStreamLoad(GxStream* stream, GxFrameList* list);
// Frees the pointer array (the frames stay). Returns list.
GxFrameList* GxFrameListRelease(GxFrameList* list);
// Attaches a framed object to a frame (null detaches).
void GxFramedObjectSetFrame(void* object, GxFrame* frame);
// Unlinks a framed object from its frame's object list.
void GxFramedObjectDropFrame(void* object);
GxBoundBox* GxBoundBoxOfPoints(GxBoundBox* box, const GxV3d* points, int32_t n);
GxBoundBox* GxBoundBoxFromPoint(GxBoundBox* box, const GxV3d* point);
GxBoundBox* GxBoundBoxExtend(GxBoundBox* box, const GxV3d* point);
