// Animation channels and marker handlers (see animchannel.h).
#include "core/animator/animchannel.h"

#include <algorithm>

#include "core/entities/animated.h"
#include "core/sys/objects/object3d.h"
#include "core/host.h"

namespace {

// End times: 0 loops until stopped, -1 holds until stopped, else when it ends.
bool IsFinite(float endTime) { return endTime != 0.0f && endTime != -1.0f; }

I3dObject* ObjectOf(const CEAnimated* owner) { return owner ? owner->Get3DObject() : nullptr; }

// Without an object or an animation the request keeps the duration it already has, so timing still
// works for an owner that shows nothing.
float Duration(I3dObject* object, TAnimRequest* request) {
    return object && request->animation ? object->GetAnimDuration(request->animation) : request->duration;
}

// Hands the request's slot to the 3D object (listed once, prepared anew).
void AddToObject(I3dObject* object, TAnimRequest* request) {
    if (!object) return;
    std::vector<TAnimSlot*>* list = object->GetAnimList();
    if (!list) return;
    // A restarted request can still be in the list from its last run, and a second entry would
    // list the same slot twice.
    if (std::find(list->begin(), list->end(), &request->slot) == list->end()) list->push_back(&request->slot);
    if (object->AddAnimation(&request->slot) != 0) {
        // Not playable on this object (reported): it must not stay listed without its record.
        list->erase(std::remove(list->begin(), list->end(), &request->slot), list->end());
    }
}

}  // namespace

// ---- marker handlers ----

void CAnimMarkerHandler::SetParams(const float* values, int32_t count) {
    // A count of 12 keeps the first 10 values and a negative count keeps none. Values past the new
    // count stay in the array, so readers must go by m_ParamCount.
    m_ParamCount = std::max(0, std::min(count, kMaxParams));
    for (int32_t i = 0; i < m_ParamCount; ++i) m_Params[i] = values[i];
}

// Also lifts a suppression, so Suppress holds only until the next start or wrap. The limit and the
// parameters are kept.
void CAnimMarkerHandler::Reset() {
    m_Done = 0;
    m_Fired = 0;
    m_Suppress = 0;
}

// A copy that is done is no longer tested until Reset. With a limit of 2, the first two due calls
// run Action and the second sets m_Done; with a limit of 0 the first due call only sets m_Done.
void CAnimMarkerHandler::Trigger(TAnimRequest* request, float time) {
    if (m_Done || !m_Owner || !request) return;
    if (!m_Owner->TestMarker(request->animIndex, this, time)) return;
    if (m_Fired < m_Limit) {
        // A suppressed firing still counts, so the limit is used up as if Action had run.
        if (!m_Suppress) Action(request);
        ++m_Fired;
    }
    if (m_Fired >= m_Limit) m_Done = 1;
}

void CAnimMarkerHandler::Register(CEAnimated* owner, int32_t handlerId) {
    m_Owner = owner;
    m_HandlerId = handlerId;
    m_Suppress = 0;
}

// ---- weights ----

void RestoreFadedWeight(TAnimRequest* request) {
    // A negative savedWeight means nothing is saved, while 0 is a real weight to give back.
    // Clearing the target as well stops StepWeight from pulling the restored weight away again.
    if (request->savedWeight >= 0.0f) request->weight = request->savedWeight;
    request->savedWeight = -1.0f;
    request->targetWeight = -1.0f;
}

// A negative target means no fade is running. The sign of the rate tells which side counts as past
// the target, and a step that reaches it lands exactly on it: weight 1, target 0, rate -4 and dt
// 0.1 give 0.6, 0.2, then 0 instead of -0.2.
void CAnimChannel::StepWeight(TAnimRequest* r, float dt) {
    if (r->targetWeight < 0.0f || r->weightRate == 0.0f) return;
    const float w = r->weight + r->weightRate * dt;
    if ((r->weightRate > 0.0f && w >= r->targetWeight) || (r->weightRate < 0.0f && w <= r->targetWeight)) {
        r->weight = r->targetWeight;
        r->targetWeight = -1.0f;
    } else {
        r->weight = w;
    }
}

// Copies everything except the slot's fadeIn, which Start sets and which must survive the call
// made each frame.
void CAnimChannel::SyncSlot(TAnimRequest* r) {
    TAnimSlot& s = r->slot;
    s.index = r->animIndex;
    s.length = r->duration;
    s.chunkId = r->layer;
    s.weight = r->weight > 0.0f ? r->weight : 0.0f;
    s.startTime = r->startTime;
    s.tmStOffset = r->startOffset;
    // The object's slots say 0 for "once and hold" and -1 for "loop".
    s.endTime = r->endTime == 0.0f ? -1.0f : r->endTime == -1.0f ? 0.0f : r->endTime;
    // The channel fades out itself; the object fades in what starts at full weight.
    s.fadeOut = 0.0f;
    s.anim = r->animation;
    s.events.assign(r->markerCopies.begin(), r->markerCopies.end());
}

// ---- the channel ----

void CAnimChannel::Queue(TAnimPlayback* p) {
    TAnimRequest* r = p->request;
    // A synced request is offset by the share that the others have left: with another request 1.5
    // s into its 2 s, the fraction is 0.25, and a duration of 4 s gives an offset of 1 s.
    r->startOffset = p->sync ? RemainingFraction(r) * r->duration : 0.0f;
    if (p->fadeInOverride == 0.0f) p->fadeInOverride = r->defaultFadeIn;
    r->fadeIn = p->fadeInOverride;
    if (p->fadeOutOverride == 0.0f) p->fadeOutOverride = r->defaultFadeOut;
    r->fadeOut = p->fadeOutOverride;
    m_Pending.push_back(p);
}

float CAnimChannel::Flush() {
    if (m_Pending.empty()) return 0.0f;
    float result = 0.0f;
    if (m_Flags & kExclusive) {
        m_Flags |= kDeferring;
        TAnimRequest* exclusive = m_ExclusivePlayback ? m_ExclusivePlayback->request : nullptr;
        I3dObject* object = ObjectOf(m_Owner);
        // The returned length begins with the exclusive request's time on the object, then grows
        // by each deferred duration.
        if (exclusive && object) result = object->GetAnimTime(&exclusive->slot);
        const int32_t loop = exclusive ? exclusive->loopMode : 1;
        for (TAnimPlayback* p : m_Pending) {
            // In loop modes 0 and 1 the newcomers wait in m_Deferred. In other modes Play makes
            // the exclusive request hold with no end of its own, so they are marked free instead
            // of waiting.
            if (loop == 0 || loop == 1) {
                m_Deferred.push_back(p);
                result += p->request->duration;
            } else {
                p->free = 1;
            }
        }
    } else {
        result = StartList(m_Pending);
    }
    m_Pending.clear();
    return result;
}

// Passes what one Start returns to the next as its start time. A blend of 2 s begun at time 10
// returns 12, so a queued playback after it starts at 12; a queued one returns 0, which makes the
// next queued one ask FreeTime.
float CAnimChannel::StartList(std::vector<TAnimPlayback*>& list) {
    float result = 0.0f, s = 0.0f;
    for (TAnimPlayback* p : list) {
        TAnimRequest* r = p->request;
        const int32_t loop = p->loopMode == 2 ? r->defaultLoopMode : p->loopMode;
        if (loop == 0 || loop == 1) result += r->duration;
        s = Start(p, s);
        if (r->flags & kAnimReqExclusive) {
            m_Flags |= kExclusive;
            // Of several exclusive requests, the longest is the one whose fade-out point releases
            // the channel.
            if (!m_ExclusivePlayback || r->duration > m_ExclusivePlayback->request->duration) m_ExclusivePlayback = p;
        }
    }
    return result;
}

// The start kinds share the request's fades and the channel's clock, so they stay in one switch.
float CAnimChannel::Start(TAnimPlayback* p, float s) {
    TAnimRequest* r = p->request;
    const float now = g_TotalTime;
    float result = 0.0f;
    // The object fades in what the channel does not fade itself.
    r->slot.fadeIn = r->fadeIn;
    switch (p->kind) {
        case kAnimStartQueue:
            // Must come before FreeTime: a request cut here ends at now plus the fade and fades
            // for that long, so its free time becomes now.
            if (r->flags & kAnimReqStopFirst) StopAll(r->fadeIn);
            if (s == 0.0f) s = FreeTime();
            Play(r, s, p->loopMode);
            break;
        case kAnimStartBlend: {
            result = Play(r, now, p->loopMode);
            // Read after Play, which has just put the initial weight back.
            const float w = r->weight;
            if (w > 0.0f) {
                if (r->fadeIn > 0.0f) {
                    r->weight = 0.0f;
                    r->targetWeight = w;
                    // The rate is in weight per second: 0.8 over a fade of 0.2 s gives 4.
                    r->weightRate = w / r->fadeIn;
                } else {
                    r->weight = w;
                }
                r->slot.fadeIn = 0.0f;
                if (r->flags & kAnimReqFadeAll) {
                    if (m_Owner)
                        for (int32_t i = 0; i < CEAnimated::kChannels; ++i)
                            m_Owner->GetChannel(i)->FadeOthers(p, r->fadeIn, w);
                } else {
                    FadeOthers(p, r->fadeIn, w);
                }
            }
            break;
        }
        case kAnimStartReplace:
            StopAll(r->fadeIn);
            result = Play(r, now, p->loopMode);
            break;
        default: return 0.0f;
    }
    // Copies left done by an earlier run would stay silent in this one.
    for (CAnimMarkerHandler* marker : r->markerCopies) marker->Reset();
    p->fadeOutBegun = 0;
    // The slot must be filled before the object prepares it.
    SyncSlot(r);
    AddToObject(ObjectOf(m_Owner), r);
    // A playback restarted while active stays listed once and keeps its fadeRefCount, since others
    // may still hold it down.
    if (!p->active) {
        p->active = 1;
        m_Active.push_back(p);
        r->fadeRefCount = 0;
    }
    return result;
}

// Returns the end of the first pass for modes 0 and 1, although a loop stores endTime 0. A hold
// returns 0, meaning no end that a follower could wait for.
float CAnimChannel::Play(TAnimRequest* r, float start, int32_t loop) {
    if (loop == 2) loop = r->defaultLoopMode;
    r->loopMode = loop;
    r->duration = Duration(ObjectOf(m_Owner), r);
    r->startTime = start;
    r->weight = r->initialWeight;
    const float end = start + r->duration;
    if (loop == 1) {
        r->endTime = end;
        return end;
    }
    if (loop == 0) {
        r->endTime = 0.0f;
        return end;
    }
    r->endTime = -1.0f;
    return 0.0f;
}

// The earliest time a queued request may start, overlapping the fade-outs: an end at 12 with a
// fade-out of 0.3 gives 11.7. A loop counts as one pass, and a hold's end of -1 never delays
// anything.
float CAnimChannel::FreeTime() const {
    float t = g_TotalTime;
    for (const TAnimPlayback* q : m_Active) {
        const TAnimRequest* r = q->request;
        const float end = r->endTime == 0.0f ? r->startTime + r->duration : r->endTime;
        t = std::max(t, end - r->fadeOut);
    }
    return t;
}

float CAnimChannel::RemainingFraction(const TAnimRequest* request) const {
    I3dObject* object = ObjectOf(m_Owner);
    float best = 0.0f;
    if (!object) return best;
    for (const TAnimPlayback* q : m_Active) {
        TAnimRequest* r = q->request;
        // Skips the same animation, and lengths that cannot be divided by.
        if (r->animIndex == request->animIndex || r->duration <= 0.0f) continue;
        best = std::max(best, (r->duration - object->GetAnimTime(&r->slot)) / r->duration);
    }
    return best;
}

// Lowers the others to what w leaves: w 0.7 brings them to 0.3. Those already below that, at zero,
// or within their own fade-out are left alone.
void CAnimChannel::FadeOthers(TAnimPlayback* p, float fadeTime, float w) {
    const float t = 1.0f - w;
    const float now = g_TotalTime;
    for (TAnimPlayback* q : m_Active) {
        TAnimRequest* r = q->request;
        if (q == p || r->animIndex == p->request->animIndex) continue;
        if (!(r->weight >= t && r->weight > 0.0f)) continue;
        if (IsFinite(r->endTime) && now + r->fadeOut >= r->endTime) continue;
        // Saved only once, so a second fade on top does not record the lowered weight as the
        // original.
        if (r->savedWeight < 0.0f) r->savedWeight = r->weight;
        if (fadeTime > 0.0f) {
            r->targetWeight = t;
            r->weightRate = (t - r->weight) / fadeTime;
        } else {
            r->weight = t;
        }
        // Counts the playbacks holding r down; Release restores the weight when the last one lets
        // go.
        ++r->fadeRefCount;
        p->faded.push_back(r);
    }
}

// Only shortens: a request that ends sooner keeps its end. Nothing is removed here; Update runs
// the fade and drops the request later.
void CAnimChannel::StopAll(float fade) {
    const float now = g_TotalTime;
    for (TAnimPlayback* q : m_Active) {
        TAnimRequest* r = q->request;
        if (!IsFinite(r->endTime) || r->endTime > now + fade) {
            r->endTime = now + fade;
            r->fadeOut = fade;
        }
    }
}

void CAnimChannel::Update() {
    const float now = g_TotalTime;
    // Walking backwards keeps the unvisited indices valid after an erase, and playbacks appended
    // by StartList are not visited until the next call.
    for (size_t i = m_Active.size(); i-- > 0;) {
        TAnimPlayback* p = m_Active[i];
        TAnimRequest* r = p->request;
        if (IsFinite(r->endTime) && r->endTime < now) {
            if (p == m_ExclusivePlayback) {
                m_Flags &= ~(kExclusive | kDeferring);
                m_ExclusivePlayback = nullptr;
            }
            Release(p);
            m_Active.erase(m_Active.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (IsFinite(r->endTime) && now >= r->endTime - r->fadeOut && !p->fadeOutBegun) {
            // Set once per start, otherwise BeginFadeOut would recompute its rate each frame from
            // the shrinking weight.
            p->fadeOutBegun = 1;
            if (p == m_ExclusivePlayback) {
                if (m_Flags & kDeferring) {
                    std::vector<TAnimPlayback*> deferred;
                    // The list is emptied and the flags cleared before StartList, because a
                    // deferred request may itself be exclusive and set them again.
                    deferred.swap(m_Deferred);
                    m_Flags &= ~(kExclusive | kDeferring);
                    m_ExclusivePlayback = nullptr;
                    StartList(deferred);
                } else {
                    m_Flags &= ~(kExclusive | kDeferring);
                    m_ExclusivePlayback = nullptr;
                }
            } else {
                BeginFadeOut(p);
            }
        }
        // Stepped after the fade-out is set up and before the sync, so the object gets this
        // frame's weight.
        StepWeight(r, g_FrameTime);
        SyncSlot(r);
    }
}

// Uses the same end test as Update, but steps no weights and starts nothing deferred.
void CAnimChannel::RemoveFinished() {
    const float now = g_TotalTime;
    for (size_t i = m_Active.size(); i-- > 0;) {
        TAnimPlayback* p = m_Active[i];
        if (!IsFinite(p->request->endTime) || p->request->endTime >= now) continue;
        if (p == m_ExclusivePlayback) {
            m_Flags &= ~(kExclusive | kDeferring);
            m_ExclusivePlayback = nullptr;
        }
        Release(p);
        m_Active.erase(m_Active.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void CAnimChannel::Clear() {
    for (TAnimPlayback* p : m_Active) {
        // Dropped without giving weights back, unlike Release.
        p->faded.clear();
        p->active = 0;
        p->free = 1;
    }
    for (std::vector<TAnimPlayback*>* list : {&m_Pending, &m_Deferred})
        for (TAnimPlayback* p : *list) p->free = 1;
    m_Pending.clear();
    m_Deferred.clear();
    m_Active.clear();
    m_Flags = 0;
    m_ExclusivePlayback = nullptr;
}

TAnimPlayback* CAnimChannel::FindActive(int32_t animIndex) const {
    for (TAnimPlayback* p : m_Active)
        if (p->request && p->request->animIndex == animIndex) return p;
    return nullptr;
}

void CAnimChannel::Remove(TAnimPlayback* p) {
    auto it = std::find(m_Active.begin(), m_Active.end(), p);
    if (it == m_Active.end()) return;
    if (p == m_ExclusivePlayback) {
        m_Flags &= ~(kExclusive | kDeferring);
        m_ExclusivePlayback = nullptr;
    }
    Release(p);
    m_Active.erase(it);
}

// A crossfade: as p sinks to 0, the requests it holds rise to their saved weights over the same
// time. With a fade of 0.5 s, p goes from 0.7 at -1.4 per second and a held one from 0.3 to 1 at
// +1.4.
void CAnimChannel::BeginFadeOut(TAnimPlayback* p) {
    TAnimRequest* r = p->request;
    const float fade = r->fadeOut;
    if (fade > 0.0f) {
        r->targetWeight = 0.0f;
        r->weightRate = -r->weight / fade;
    } else {
        r->weight = 0.0f;
        r->targetWeight = -1.0f;
    }
    for (TAnimRequest* q : p->faded) {
        if (q->savedWeight < 0.0f) continue;
        if (fade > 0.0f) {
            q->targetWeight = q->savedWeight;
            q->weightRate = (q->savedWeight - q->weight) / fade;
        } else {
            q->weight = q->savedWeight;
            q->targetWeight = -1.0f;
        }
    }
}

// Marks the record free but leaves m_Active alone, so callers erase the entry themselves.
void CAnimChannel::Release(TAnimPlayback* p) {
    for (TAnimRequest* q : p->faded)
        if (--q->fadeRefCount <= 0) {
            RestoreFadedWeight(q);
            q->fadeRefCount = 0;
        }
    p->faded.clear();
    p->active = 0;
    p->free = 1;
}

// Unlike Release, keeps the record taken and its active mark unchanged, and jumps its own weight
// to the target.
void CAnimChannel::Snap(TAnimPlayback* p) {
    for (TAnimRequest* q : p->faded)
        if (--q->fadeRefCount <= 0) RestoreFadedWeight(q);
    p->faded.clear();
    p->free = 0;
    TAnimRequest* r = p->request;
    if (r->targetWeight >= 0.0f) r->weight = r->targetWeight;
    r->targetWeight = -1.0f;
}
