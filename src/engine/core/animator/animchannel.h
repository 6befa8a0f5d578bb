// Animation channels: how the requests of an animated entity start, fade and end.
//
// An animated entity (core/entities/animated.h) has five channels. A matrix
// event or a direct play hands a channel playbacks (TAnimPlayback: one use
// of a request) with a start kind: queued after what the channel plays,
// blended in now (fading the channel's other requests down to make room and
// giving them back their weight when it ends), or replacing what plays. A
// request flagged exclusive holds back the requests that come after it
// until it reaches its fade-out point. The channel steps every request's
// weight toward its target each frame and writes the playing slot the 3D
// object blends (TAnimRequest::slot); the 3D object interpolates.
//
// Marker handlers (CAnimMarkerHandler) are how characters react to chosen
// instants of an animation: every request carries copies of the handlers its
// animation's markers name; the 3D object tells each copy the elapsed time
// every frame (Trigger), and a copy whose marker time has come runs its
// Action, at most its limit of times per start.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/animator/animmatrix.h"
#include "core/sys/objects/objectanim.h"

class CEAnimated;

class CAnimMarkerHandler : public IAnimSlotEvent {
public:
    static constexpr int32_t kMaxParams = 10;

    CAnimMarkerHandler() = default;
    ~CAnimMarkerHandler() override = default;

    // What the character does when the marker passes.
    virtual void Action(TAnimRequest* request) { (void)request; }
    virtual void SetLimit(int32_t n) { m_Limit = n; }
    virtual void SetParams(const float* values, int32_t count);
    // Ready to fire again (a new start or a wrap of the animation).
    virtual void Reset();
    virtual void Suppress() { m_Suppress = 1; }
    // The request has played that long (-1: it is being released): runs
    // Action when the owner finds the marker of the next firing due.
    virtual void Trigger(TAnimRequest* request, float time);
    virtual void Register(CEAnimated* owner, int32_t handlerId);
    virtual void Unregister() { m_Owner = nullptr; }
    // A copy of this handler (same class, same owner and id) for a request.
    virtual CAnimMarkerHandler* Clone() const { return new CAnimMarkerHandler(*this); }

    // ---- the 3D object's view ----
    void OnTime(TAnimSlot*, float eventTime) override { Trigger(m_Request, eventTime); }
    void OnLoop() override { Reset(); }
    void OnRelease(TAnimSlot*, float eventTime) override { Trigger(m_Request, eventTime); }

    void SetRequest(TAnimRequest* request) { m_Request = request; }
    int32_t GetHandlerId() const { return m_HandlerId; }
    int32_t GetFired() const { return m_Fired; }
    int32_t GetLimit() const { return m_Limit; }
    bool IsDone() const { return m_Done != 0; }
    bool IsSuppressed() const { return m_Suppress != 0; }
    const float* Params() const { return m_Params; }
    int32_t ParamCount() const { return m_ParamCount; }
    CEAnimated* GetOwner() const { return m_Owner; }

protected:
    CAnimMarkerHandler(const CAnimMarkerHandler&) = default;
    CAnimMarkerHandler& operator=(const CAnimMarkerHandler&) = default;

    uint8_t m_Done = 0;
    int32_t m_Limit = 0;
    float m_Params[kMaxParams] = {};
    int32_t m_ParamCount = 0;
    CEAnimated* m_Owner = nullptr;
    int32_t m_HandlerId = 0;
    uint8_t m_Suppress = 0;
    int32_t m_Fired = 0;
    TAnimRequest* m_Request = nullptr;
};

// How a playback joins its channel.
enum : int32_t { kAnimStartQueue = 0, kAnimStartBlend = 1, kAnimStartReplace = 2 };

struct TAnimPlayback {
    TAnimRequest* request = nullptr;
    int32_t loopMode = 1;
    int32_t kind = kAnimStartQueue;
    float fadeInOverride = 0.0f;  // 0: the request's own
    float fadeOutOverride = 0.0f;
    uint8_t sync = 0;
    uint8_t active = 0;
    uint8_t free = 1;
    uint8_t destroyed = 0;
    uint8_t fadeOutBegun = 0;
    // The requests this one holds faded down.
    std::vector<TAnimRequest*> faded;
    // Direct plays carry a request of their own.
    std::unique_ptr<TAnimRequest> own;
};

class CAnimChannel {
public:
    enum : int32_t { kExclusive = 1, kDeferring = 2 };

    void SetOwner(CEAnimated* owner) { m_Owner = owner; }
    // Adds a playback to the pending list (fades resolved, sync offset taken).
    void Queue(TAnimPlayback* p);
    // Starts what is pending, or defers it behind an exclusive request. The
    // length of what was started (seconds; 0 when nothing).
    float Flush();
    // Stops every active request with that fade.
    void StopAll(float fade);
    // Every frame: ends, fade-outs, deferred starts and weight steps.
    void Update();
    // Drops the playbacks whose end has passed.
    void RemoveFinished();
    // Forgets every list (the entity frees the records). Nothing is told.
    void Clear();

    // The active playback of that animation index, or null.
    TAnimPlayback* FindActive(int32_t animIndex) const;
    // Releases and removes one active playback (it must be active).
    void Remove(TAnimPlayback* p);
    // Gives back the weights p holds faded down and ends its own fade at once.
    static void Snap(TAnimPlayback* p);

    int32_t GetFlags() const { return m_Flags; }
    const std::vector<TAnimPlayback*>& Active() const { return m_Active; }
    const std::vector<TAnimPlayback*>& Pending() const { return m_Pending; }
    const std::vector<TAnimPlayback*>& Deferred() const { return m_Deferred; }
    TAnimPlayback* Exclusive() const { return m_ExclusivePlayback; }

    // Weight step of one request by dt toward its target.
    static void StepWeight(TAnimRequest* request, float dt);
    // Writes the request's playing slot for the 3D object.
    static void SyncSlot(TAnimRequest* request);

private:
    float StartList(std::vector<TAnimPlayback*>& list);
    float Start(TAnimPlayback* p, float s);
    float Play(TAnimRequest* request, float start, int32_t loop);
    float FreeTime() const;
    float RemainingFraction(const TAnimRequest* request) const;
    void FadeOthers(TAnimPlayback* p, float fadeTime, float w);
    void BeginFadeOut(TAnimPlayback* p);
    static void Release(TAnimPlayback* p);

    int32_t m_Flags = 0;
    std::vector<TAnimPlayback*> m_Pending;
    std::vector<TAnimPlayback*> m_Deferred;
    std::vector<TAnimPlayback*> m_Active;
    CEAnimated* m_Owner = nullptr;
    TAnimPlayback* m_ExclusivePlayback = nullptr;
};

// The weight a faded request gets back.
void RestoreFadedWeight(TAnimRequest* request);
