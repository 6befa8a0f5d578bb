// The animation layer of 3D objects: slots, their blending and bone requests.
//
// A C3dObject animates its clump's hierarchy either with one looping base
// animation (SetAnimation) or with any number of slots that the entity's
// animation code places in the object's slot list (GetAnimList). Each slot
// carries a weight, start and end times, fades, a direction and a tag: the
// whole hierarchy (kAllTag) or the sub-hierarchy below one node. Every frame
// the object advances the slots, blends the whole-hierarchy slots into the
// base pose by weight and each tag's slots into its sub-hierarchy, applies
// the queued bone requests and rebuilds the matrices.
#pragma once
#include <cstdint>
#include <vector>

struct GtAnimAnimation;
struct GtAnimInterpolator;
struct GpHAnimHierarchy;
class C3dObject;
struct TAnimSlot;

// The slot drives the whole hierarchy.
const int32_t kAllTag = -1;

// An event object of a slot: told the slot's event time every frame it is
// visited, when its animation wraps, and when the slot is released.
class IAnimSlotEvent {
public:
    virtual ~IAnimSlotEvent() {}
    virtual void OnTime(TAnimSlot* slot, float eventTime) = 0;
    virtual void OnLoop() = 0;
    virtual void OnRelease(TAnimSlot* slot, float eventTime) = 0;
};

// The object's per-slot state: interpolator, state (-1 loop, 0 once, 1
// timed) and this frame's weight.
struct TAnimAux {
    GtAnimInterpolator* Inter = nullptr;
    int32_t state = 0;
    float weight = 0.0f;
};

// A slot, owned by the entity's animation code; the object owns only aux.
struct TAnimSlot {
    int32_t index = 0;    // negative: played backwards
    float length = 0.0f;  // period of the event times
    int32_t chunkId = kAllTag;
    float weight = 1.0f;     // target weight
    float startTime = 0.0f;  // total time at which it begins
    float tmStOffset = 0.0f;
    float endTime = -1.0f;  // 0 once and hold, -1 loop, else the time it ends
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    std::vector<IAnimSlotEvent*> events;
    GtAnimAnimation* anim = nullptr;
    TAnimAux* aux = nullptr;
};

// The slots of one tag and the sub-hierarchy they drive.
struct TSubAnim {
    int32_t tag = 0;
    std::vector<TAnimSlot*> slots;  // this frame's
    GpHAnimHierarchy* m_SubHier = nullptr;
    C3dObject* owner = nullptr;
};

// A queued bone request: type 1 three values (and 0), type 2 a quaternion.
struct TBoneRequest {
    int32_t type = 0;
    float v[4] = {};
};

// The last animation step of any object (the HUD shows it).
extern float g_LastAnimStep;
