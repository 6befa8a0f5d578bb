// 3D objects: the placed things of the scene.
//
// I3dObject is the interface every placed thing is reached through: a frame
// of the graphics library, the owning entity, a "changed" flag set by every
// transform setter, and the operations for children, collision and world
// membership. CWorldObject is a bare frame for entities without a visual.
// C3dObject owns a clump read from a chunk stream (sorted into a render
// group by the chunk group around it, like the world's data streams), up to
// two collision clumps (instance 1 movement, 2 shots) and child objects hung
// on its root or on bones, which follow it every Update.
//
// Its animation layer (objectanim.h, objectanim.cpp) plays one base
// animation or blends weighted slots, sub-hierarchies and bone requests.
//
// World membership covers collision: an object out of the world has left
// its collision group in both collision instances, so it blocks no query.
// The owner of an object is its entity (gameplay installs the access table
// through which the scene asks the entity for its parent and its group).
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "core/sys/objects/objectanim.h"
#include "graphics/gxmath.h"

struct GpAtomic;
struct GpClump;
struct GtDictionary;
struct GpHAnimHierarchy;
struct GxBoundBox;
struct GxFrame;
struct GxStream;
struct TColInfo;

// "Not attached" for child ids throughout the system.
const int32_t kNoChildId = -100;

// Where a child hangs: a bone (-1: the root frame), an offset and an optional parent hook.
struct THook {
    int32_t boneId;
    float position[3];
    float rotation[9];  // right, up, at
    const THook* parent;
};

class CShadow;

// How a 3D object reaches the entity that owns it (the owner pointer is the
// entity). The gameplay side installs it; without it an object has no
// parent entity and collision group 0.
struct TObjectOwnerAccess {
    // The entity the owner hangs on, or null.
    void* (*parent)(void* owner);
    // The owner's collision group (its trace class).
    int32_t (*colGroup)(void* owner);
    // Tells the parent entity to drop the child entity (value: the hook, unused here).
    void (*detachChild)(void* parent, void* child);
};
void SetObjectOwnerAccess(const TObjectOwnerAccess* access);
const TObjectOwnerAccess& ObjectOwnerAccess();

// The node of a bone in a hierarchy, or -1. Gameplay names a character's
// body points by ids of their own (666 the head, 444 the body centre, 111 the
// pelvis as an aim point, 112 the aim pitch, 21 and 22 the knees, 0 the root
// and 221 the ground point); a model whose hierarchy lacks such an id has
// them on the human skeleton's bones (5 head, 3 chest, 1 pelvis, 2 spine, 15
// and 18 the shins, 1 the root, 16 the left foot).
int32_t ObjectBoneNode(GpHAnimHierarchy* hierarchy, int32_t boneId);
// The node a rotation request for the id turns, or -1: of the body points
// only the aim pitch 112 turns the human skeleton (its spine), and its pitch
// (the request's second angle) then turns about the bone's x axis.
int32_t ObjectBoneRequestNode(GpHAnimHierarchy* hierarchy, int32_t boneId, bool* pitchOnX);

class I3dObject {
public:
    virtual ~I3dObject() {}
    virtual void Destroy() = 0;
    virtual GxFrame* Frame() = 0;
    // Non-zero when a box (maximum corner, then minimum) was produced.
    virtual int32_t GetBBox(GxBoundBox* box) = 0;
    virtual void Update(float dt) = 0;
    // Plays one animation on the whole hierarchy. 0 / 1.
    virtual int32_t SetAnimation(GtAnimAnimation* animation, int32_t ignored = 0) = 0;
    // Two values whose meaning no caller fixes; nothing anywhere.
    virtual void NoOpHook(int32_t, int32_t) = 0;
    virtual int32_t AddAnimation(TAnimSlot*) { return 0; }
    virtual void FreeAnimation(TAnimSlot*) {}
    virtual std::vector<TAnimSlot*>* GetAnimList() { return nullptr; }
    virtual float GetAnimDuration(GtAnimAnimation*) { return 0.0f; }
    virtual float GetAnimTime(TAnimSlot*) { return 0.0f; }
    // The bone's matrix: position (when pos) and rows (when rot). 1 found
    // (a body not yet posed by an animation has none).
    virtual int32_t GetBoneMatrix(int32_t, float*, float*) { return 0; }
    // Writes the parts given into the frame of the bone.
    virtual void SetBoneTransform(int32_t, const float*, const float*) {}
    // 0 attached, 1 refused.
    virtual int32_t AttachChild(I3dObject* child, const THook* hook) = 0;
    virtual int32_t DetachChild(I3dObject* child) = 0;
    virtual void SetInWorld(int32_t flag) = 0;
    virtual int32_t IsInWorld() = 0;
    virtual void SetCollisionEnabled(int32_t on, int32_t instance) = 0;
    virtual GpClump* GetColData(int32_t) { return nullptr; }
    // Gives the object a projected shadow of that level; the shadow or null.
    virtual CShadow* CreateShadow(int32_t mode) = 0;
    virtual void* GetExtra() = 0;
    virtual int32_t GetColGroup() { return 0; }
    virtual void QueueBoneRequest1(int32_t, float, float, float) {}
    virtual void RotateBone(int32_t, const GxMatrix*, const GxMatrix*) {}
    virtual void QueueBoneRequest2(int32_t, float, float, float) {}
    // 0 done, 1 refused.
    virtual int32_t SetColGroup(int32_t group) = 0;
    virtual void SetListed(int32_t) {}
    virtual int32_t FindChildId(I3dObject*) { return kNoChildId; }
    virtual void FreeSubHierarchies() {}
    // The child id of the part a collision atomic belongs to (kNoChildId when none).
    virtual int32_t FindAtomicChildId(GpAtomic*) { return kNoChildId; }

    // Rotation from three angles in degrees; the position stays.
    void SetAngles(const float angles[3]);
    // Moves the frame so that its position becomes pos.
    void SetPosition(const float pos[3]);
    // Replaces the modelling matrix (rows right, up, at; optionally orthonormalised).
    void SetTransform(const float pos[3], const float rot[9], int32_t orthonormalise);
    // The modelling matrix's rows and (when pos is given) position.
    void GetTransform(float pos[3], float rot[9]);
    // The same from the frame's world matrix.
    void GetWorldTransform(float pos[3], float rot[9]);
    // The entity the owner entity hangs on; null without an owner or parent.
    void* GetOwnerParent();

    void* owner = nullptr;
    int32_t changed = 0;
};

class CWorldObject : public I3dObject {
public:
    CWorldObject();
    ~CWorldObject() override;
    void Destroy() override {}
    GxFrame* Frame() override { return frame; }
    int32_t GetBBox(GxBoundBox*) override { return 0; }
    void Update(float) override {}
    int32_t SetAnimation(GtAnimAnimation*, int32_t = 0) override { return 0; }
    void NoOpHook(int32_t, int32_t) override {}
    int32_t AttachChild(I3dObject* child, const THook* hook) override;
    int32_t DetachChild(I3dObject*) override { return 1; }
    void SetInWorld(int32_t) override {}
    int32_t IsInWorld() override { return 1; }
    void SetCollisionEnabled(int32_t, int32_t) override {}
    CShadow* CreateShadow(int32_t) override { return nullptr; }
    void* GetExtra() override { return nullptr; }
    int32_t SetColGroup(int32_t) override { return 1; }

    GxFrame* frame = nullptr;
};

class C3dObject : public I3dObject {
public:
    C3dObject() = default;
    ~C3dObject() override;
    C3dObject(const C3dObject&) = delete;
    C3dObject& operator=(const C3dObject&) = delete;

    // 1 loaded, 0 failed (the graphics library's convention).
    int32_t Load(const char* fileName);
    // 0 loaded, 1 failed (the game's convention).
    int32_t Load(GxStream* stream);
    // Instance 1 fills the world collision clump, 2 the shot one. 1 / 0.
    int32_t LoadColData(const char* fileName, int32_t instance);
    // Builds the instance's collision clump from the files of a collision-info
    // table (one atomic each, following the bone of the entry's id for the
    // shot instance). 1, or 0 for an unknown instance.
    int32_t LoadColDataList(const TColInfo* table, int32_t instance);
    // Hits on the collision clumps report this game material id.
    void SetColMaterial(int32_t materialId);
    // Clears the fields without freeing anything (before a fresh load).
    void Reset();

    void Destroy() override;
    GxFrame* Frame() override;
    int32_t GetBBox(GxBoundBox* box) override;
    // Centre and radius (four floats); zeros without a box.
    virtual void GetBoundingSphere(float sphere[4]);
    // Children and collision parts follow their sources.
    void Update(float dt) override;
    int32_t AttachChild(I3dObject* child, const THook* hook) override;
    int32_t DetachChild(I3dObject* child) override;
    void SetInWorld(int32_t flag) override;
    int32_t IsInWorld() override { return m_InWorld; }
    void SetCollisionEnabled(int32_t on, int32_t instance) override;
    GpClump* GetColData(int32_t instance) override;
    int32_t GetColGroup() override { return m_ColGroup; }
    int32_t SetColGroup(int32_t group) override;
    int32_t FindChildId(I3dObject* child) override;
    int32_t FindAtomicChildId(GpAtomic* atomic) override;
    // Gives the object a projected shadow (made once, listed with the world);
    // every call stores the level. The shadow or null.
    CShadow* CreateShadow(int32_t mode) override;
    void* GetExtra() override { return m_Extra; }
    // Joins (non-zero) or leaves the program-wide list of listed objects.
    void SetListed(int32_t flag) override;
    int32_t IsListed() const { return m_Listed; }
    void NoOpHook(int32_t, int32_t) override {}
    void SetBoneTransform(int32_t boneId, const float pos[3], const float rot[9]) override;
    CShadow* GetShadow() const { return m_Shadow; }
    // The bone's entry of the hierarchy's matrix array: position (when pos)
    // and rows right, up, at (when rot). 1 found; 0 leaves the outputs untouched.
    int32_t GetBoneMatrix(int32_t boneId, float pos[3], float rot[9]) override;
    // The objects hung on this one's bones.
    std::vector<I3dObject*> ChildObjects() const {
        std::vector<I3dObject*> v;
        for (const TChild& c : m_Children)
            if (c.object) v.push_back(c.object);
        return v;
    }
    // The clump's animation hierarchy, found on first use.
    virtual GpHAnimHierarchy* Hier();

    // ---- animation layer (objectanim.cpp) ----
    // Plays one animation on the whole hierarchy (leaves slot mode). 0 / 1.
    int32_t SetAnimation(GtAnimAnimation* animation, int32_t ignored = 0) override;
    // Prepares a slot placed in the slot list. 0 / 1 (reported, no aux).
    int32_t AddAnimation(TAnimSlot* slot) override;
    void FreeAnimation(TAnimSlot* slot) override;
    std::vector<TAnimSlot*>* GetAnimList() override { return &m_AnimList; }
    float GetAnimDuration(GtAnimAnimation* animation) override;
    // Time left to play (0 when anything is missing).
    float GetAnimTime(TAnimSlot* slot) override;
    // Slot mode only: frees every slot's aux and empties the slot lists.
    void FreeSubHierarchies() override;
    // Slot mode only: rotation (degrees about z, y, x) / translation requests.
    void QueueBoneRequest1(int32_t boneId, float a, float b, float c) override;
    void QueueBoneRequest2(int32_t boneId, float a, float b, float c) override;
    // The matrix, relative to the reference when given, as a held rotation.
    void RotateBone(int32_t boneId, const GxMatrix* matrix, const GxMatrix* reference) override;
    void ApplyBoneRotation(int32_t boneId, const GxMatrix* matrix);
    // Slot mode only: the bone's rotation becomes the matrix's, as it is,
    // held until replaced (a bone of this model's own skeleton, which needs
    // none of the turns ApplyBoneRotation gives the gameplay bone ids).
    void HoldBoneRotation(int32_t boneId, const GxMatrix* matrix);
    // Lets go of every held rotation: the animations pose those bones again
    // (a limp body that stands up).
    void ReleaseBoneHolds();
    int32_t IsMultiSlot() const { return m_MultiSlot; }
    const std::map<int32_t, TBoneRequest>& RotRequests() const { return m_RotRequests; }
    const std::map<int32_t, TBoneRequest>& PosRequests() const { return m_PosRequests; }
    // The slot's current weight at the total time (rules of fades and ends).
    float GetSlotWeight(TAnimSlot* slot);

    GpClump* m_Clump = nullptr;
    GpClump* m_ColData = nullptr;
    GpClump* m_ColDataShot = nullptr;
    int32_t m_HasUvAnim = 0;
    // UV dictionaries read while no world existed to keep them.
    std::vector<GtDictionary*> m_OwnUvDicts;
    // Animations the object's stream carried (played by its hierarchy); freed with the clump.
    std::vector<GtAnimAnimation*> m_StreamAnims;
    int32_t m_ColGroup = 0;
    int32_t m_ClumpGroupType = 0;
    int32_t m_InWorld = 0;
    CShadow* m_Shadow = nullptr;
    void* m_Extra = nullptr;
    int32_t m_Listed = 0;

private:
    struct TChild {
        int32_t id;
        GxFrame* frame;
        const GxMatrix* source;
        GxMatrix* offset;  // owned; null for collision parts
        I3dObject* object;
    };
    std::vector<TChild> m_ColParts;
    std::vector<TChild> m_Children;

protected:
    // The animation hierarchy (found by Hier; a crowd member's is its player's).
    GpHAnimHierarchy* m_Hierarhy = nullptr;
    // The hierarchy's matrices have been posed at least once (before that
    // GetBoneMatrix finds no bone).
    bool m_BonesPosed = false;
    // Where the skin's bind space lies in the object (the skeleton's root
    // at rest, taken when the collider parts are made): collider parts are
    // modelled in the object's space, skins in the root's.
    GxMatrix m_ColBindRoot = {};
    bool m_ColBindRootKnown = false;

private:
    // Animation layer.
    void UpdateAnimation(float dt);
    void UpdateAnimSlots(float dt);
    // Advances a slot's time by dt; true when it wrapped.
    bool AdvanceSlot(TAnimSlot* slot, float dt);
    void BlendInterpolators(TAnimSlot* slot, int32_t blendIndex);
    void BlendSubHierarchy(TSubAnim* sub, float dt);
    // Turns the hierarchy's bones by the queued requests. The one-frame
    // turns (type 1) stay queued: a sub-hierarchy blended afterwards takes
    // them again (its clip replaces the base's pose of its bones), and
    // DropFrameTurns ends them once the frame is posed.
    void ApplyBoneRequests(GpHAnimHierarchy* hierarchy);
    void DropFrameTurns();
    // Stores the quaternion (x, y, z, w) as the bone's held rotation (slot mode only).
    void HoldBoneQuaternion(int32_t boneId, float x, float y, float z, float w);
    void ReleaseSlot(TAnimSlot* slot);
    TSubAnim* FindSubAnim(int32_t tag);
    void DestroyAnimation();
    // Once the object animates: its skinned atomics follow its hierarchy.
    void BindSkins();
    int32_t m_SkinsBound = 0;
    // Notes where the skin's bind space lies (m_ColBindRoot).
    void TakeColBindRoot(GpHAnimHierarchy* hierarchy);

    int32_t m_MultiSlot = 0;
    std::vector<TAnimSlot*> m_AnimList;
    std::vector<TAnimSlot*> m_ActiveSlots;
    std::vector<TAnimSlot*> m_ReleaseSlots;
    std::vector<TSubAnim*> m_SubAnimList;
    std::map<int32_t, TBoneRequest> m_RotRequests;
    std::map<int32_t, TBoneRequest> m_PosRequests;
    GtAnimInterpolator* m_Inter = nullptr;
    float m_BlendWeight = 0.0f;
};
