// CEAnimated ("animated", 4096): the entity that plays skeletal animations
// on its 3D object. Characters (characters.h) derive from it.
//
// What it holds. An animation table of 256 entries indexed by animation id,
// loaded from the definition's `anim` lines (one animation file, or a random
// list "*.anl" of files and weights from which each play draws one); private
// copies of the animation matrices named by the definition's `animatrix`
// (core/animator/animmatrix.h), which map the entity's current row and an
// event column to up to five requests; five channels
// (core/animator/animchannel.h) that queue, blend, replace, fade and end
// those requests; the table of marker handlers through which characters
// react to instants of an animation; and the bone controller that turns
// single bones on top of the animations (core/animator/bonecontrol.h).
//
// How data flows. The state controller and the character code raise events
// by column (ApplyAnimEvent): the cell (row, column) of the current-type
// matrix (the one the hands switch to: bare hands, a pistol, a rifle,
// lowered or raised) and then the cell of the state matrix (type 100, which
// also moves the row) are applied entry by entry into the channels, which
// start what they are given. Every frame (Frame) the channels step their
// fades and the 3D object blends the requests' slots and rebuilds the pose.
//
// Who owns what. The animation manager owns the animations (its cache);
// the entity owns its matrix copies, their requests, the playback records,
// the marker handlers and their copies, and the bone controller. The 3D
// object holds the requests' slots in its playing list and owns only the
// per-slot records it makes (freed through FreeAnimation).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/animator/animchannel.h"
#include "core/animator/animmatrix.h"
#include "core/entities/physical.h"
#include "core/game/entitydef.h"

struct GtAnimAnimation;
class CBoneController;

// One animation id of an animated entity.
struct TAnimEntityEntry {
    GtAnimAnimation* current = nullptr;
    // A random list: the animations, each with the lower bound of its share
    // of [0, 1), sorted by bound (the animation keeps its own bound).
    std::vector<GtAnimAnimation*> randomAnims;
    std::vector<float> thresholds;
    GtAnimAnimation* firstInFile = nullptr;
    std::vector<TAnimMarker> markers;
    std::vector<TAnimMarker> inverseMarkers;

    // The animation to play now: the current one, or a draw from the list
    // that differs from the current one when it can.
    GtAnimAnimation* PickAnimation();
};

class CEAnimated : public CEPhysical {
public:
    static constexpr int32_t kChannels = 5;
    static constexpr int32_t kTableSize = 256;
    static constexpr int32_t kPoolSize = 20;
    // The highest hands matrix type a weapon may name: lowered it plays type
    // t, raised t + 1, and both stay below the state matrix's type.
    static constexpr int32_t kMaxHandsMatrixType = kAnimMatrixStateType - 2;

    CEAnimated();
    ~CEAnimated() override;

    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "animated"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEAnimated::CreateFunc; }

    // CEPhysical::Init; the animation table from the definition, the
    // playback pools, the channels, the marker handlers, the bone controller. 0.
    int32_t Init(TEntityDef* def) override;
    // The channels and the bone controller, then the entity's frame (which
    // updates the 3D object).
    int32_t Frame() override;
    // Drops the channels' finished playbacks.
    void UpdateAnimation() override;
    // Frees everything animated, then CEPhysical::Destroy.
    int32_t Destroy() override;

    // A ragdoll joint's pose for the bone: the 3D object turns it.
    void RotateBone(int32_t bone, const float pose[12], const float reference[12]) override;

    // The type of the current-type matrix (0 before one is chosen).
    virtual int32_t GetHandsMatrixType();
    // An event column played from the current row: the length of what it
    // started (seconds; 0 when nothing).
    virtual float ApplyAnimEvent(int32_t column, float fadeTime, int32_t sync, int32_t loopMode);
    // Plays an animation id on channel 0 outside the matrices (held), the
    // other channels stopped with the fade. 0.
    virtual float PlayAnimation(int32_t index, float fadeTime);
    // Makes the id's animation the 3D object's base animation. 0, 1 none.
    int32_t SetBaseAnimation(int32_t index, int32_t arg);
    CAnimChannel* GetChannel(int32_t i) { return i >= 0 && i < kChannels ? &m_Channels[i] : nullptr; }

    // Copies every matrix of that id name; the row starts at 0.
    void AttachAnimMatrices(const char* name);
    // Drops the copies and copies them again by the kept name (after the
    // manager reread the matrices); the current type is selected again.
    void BindAnimMatrices();
    // The copy of that type becomes the current-type matrix; none: unchanged.
    virtual void SwitchAnimMatrixType(int32_t type);

    // One table entry from a file: an animation, or a random list ("anl"
    // after the first dot).
    void LoadAnimations(int32_t id, const char* fileName);
    // Parses a random list into the entry (fallback: what a failed file gives).
    static void LoadRandomAnimList(TAnimEntityEntry& entry, const char* text, size_t length, const char* listName,
                                   GtAnimAnimation* fallback);

    // Registers a handler under its id (the table owns it).
    void RegisterMarkerHandler(int32_t handlerId, CAnimMarkerHandler* handler);
    CAnimMarkerHandler* GetMarkerHandler(int32_t handlerId) const;
    // Whether the marker of the handler's next firing is due at that time of
    // the request's animation (-1: any); sets the handler's parameters.
    bool TestMarker(int32_t animIndex, CAnimMarkerHandler* handler, float time);

    CBoneController* GetBoneController() const { return m_BoneController; }
    TAnimEntityEntry& Entry(int32_t id) { return m_Table[static_cast<size_t>(id < 0 ? -id : id) % kTableSize]; }
    int32_t GetRow() const { return m_Row; }
    // Back on the state matrix's first row (a revived character stands again).
    void ReturnToFirstRow() { m_Row = 0; }
    const TAnimMatix* GetCurrentMatrix() const { return m_CurMatrix; }
    const TAnimMatix* GetStateMatrix() const { return m_StateMatrix; }
    size_t GetMatrixCopyCount() const { return m_Matrices.size(); }
    const std::string& GetAnimMatrixName() const { return m_AnimMatrixName; }

    static constexpr int32_t kTypeId = 4096;

protected:
    // Characters fill the marker-handler table.
    virtual void CreateMarkerHandlers() {}

private:
    void CopyAnimMatrix(const TAnimMatix& source);
    void BindRequest(TAnimRequest& request);
    void MakeMarkerCopies(TAnimRequest& request);
    static void FreeMarkerCopies(TAnimRequest& request);
    void ApplyRequest(TAnimRequest* entry, int32_t kind, float fadeTime, int32_t sync, int32_t loopMode);
    void ApplyCell(TAnimCell* cell, float fadeTime, int32_t sync, int32_t loopMode);
    TAnimPlayback* FreePlayback(std::vector<std::unique_ptr<TAnimPlayback>>& pool, bool ownRequest);
    // Takes a request's slot out of the 3D object (its record freed).
    void DetachSlot(TAnimRequest* request);
    void FreeMatrices();

    CBoneController* m_BoneController = nullptr;
    CAnimChannel m_Channels[kChannels];
    std::vector<std::unique_ptr<TAnimPlayback>> m_PoolA;  // for matrix requests
    std::vector<std::unique_ptr<TAnimPlayback>> m_PoolB;  // with requests of their own
    std::vector<CAnimMarkerHandler*> m_MarkerHandlers;
    std::vector<std::unique_ptr<TAnimMatix>> m_Matrices;
    TAnimMatix* m_CurMatrix = nullptr;
    TAnimMatix* m_StateMatrix = nullptr;
    int32_t m_Row = 0;
    std::vector<TAnimEntityEntry> m_Table;
    std::string m_AnimMatrixName;
};
