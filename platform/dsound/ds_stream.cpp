// Stream buffers: the ring fed to a streaming source segment by segment a
// little ahead of the play cursor, and the position notifications.
//
// A run starts at startPosition_ when the buffer starts playing and lasts
// until it stops. queuedBytes_ counts the bytes of the run handed to OpenAL,
// unqueuedBytes_ those OpenAL has played and given back; the bytes played are
// the given-back ones plus the source's offset into what is still queued, so
// the play cursor is startPosition_ plus that, round the ring.
#include <algorithm>

#include "dsound/ds_internal.h"
#include "platform/win32_kernel.h"

namespace ksdsound {

uint64_t Buffer::PlayedBytes() {
    ALint processed = 0;
    alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    for (; processed > 0 && !queue_.empty(); --processed) {
        ALuint id = 0;
        alSourceUnqueueBuffers(source_, 1, &id);
        unqueuedBytes_ += queue_.front().bytes;
        spare_.push_back(queue_.front().id);
        queue_.erase(queue_.begin());
    }
    // Read after the unqueue: a segment finished since is still counted here.
    ALint frame = 0;
    alGetSourcei(source_, AL_SAMPLE_OFFSET, &frame);
    return std::min(queuedBytes_, unqueuedBytes_ + uint64_t(frame) * format_.nBlockAlign);
}

DWORD Buffer::ReleaseQueue() {
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
    for (const Queued& q : queue_) spare_.push_back(q.id);
    queue_.clear();
    return 0;
}

void Buffer::StartStream() {
    ReleaseQueue();
    startPosition_ = restPosition_;
    queuedBytes_ = 0;
    unqueuedBytes_ = 0;
    lastNotified_ = 0;
    streamRunning_ = false;
    playing_ = true;
    Feed();
}

void Buffer::StopStream() {
    if (!playing_) return;
    const DWORD cursor = PlayCursor();
    ReleaseQueue();
    playing_ = false;
    restPosition_ = cursor;
    SignalStop();
}

void Buffer::Feed() {
    if (kind_ != Kind::Stream || !playing_ || lost_ || !source_) return;
    const uint64_t played = PlayedBytes();
    const uint64_t total = looping_ ? UINT64_MAX : uint64_t(size_ - startPosition_);
    SignalPassed(lastNotified_, played);
    lastNotified_ = played;
    if (played >= total) {
        // A run that plays once has reached the end of the ring.
        ReleaseQueue();
        playing_ = false;
        restPosition_ = 0;
        SignalStop();
        return;
    }
    while (queuedBytes_ < played + leadBytes_ && queuedBytes_ < total) {
        const DWORD n = DWORD(std::min<uint64_t>(segmentBytes_, total - queuedBytes_));
        ALuint id = 0;
        if (!spare_.empty()) {
            id = spare_.back();
            spare_.pop_back();
        } else {
            alGetError();
            alGenBuffers(1, &id);
            if (alGetError() != AL_NO_ERROR) break;
            ++g_liveAlBuffers;
        }
        Upload(id, DWORD((startPosition_ + queuedBytes_) % size_), n);
        alSourceQueueBuffers(source_, 1, &id);
        queue_.push_back({id, n});
        queuedBytes_ += n;
    }
    ALint state = AL_STOPPED;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING && !queue_.empty()) {
        // Started for the first time, or it ran dry before this round.
        if (streamRunning_) ++underruns;
        alSourcePlay(source_);
        streamRunning_ = true;
    }
}

void Buffer::SignalPassed(uint64_t fromPlayed, uint64_t toPlayed) {
    if (notifications.empty() || toPlayed <= fromPlayed) return;
    // Which lap of offset o the cursor is on after `played` bytes: the
    // event is due when that grows (the start itself passes nothing).
    auto lap = [this](uint64_t played, DWORD o) -> int64_t {
        const int64_t d = int64_t(startPosition_ + played) - int64_t(o);
        const int64_t size = int64_t(size_);
        return d >= 0 ? d / size : -((-d + size - 1) / size);
    };
    for (const DSBPOSITIONNOTIFY& n : notifications) {
        if (n.dwOffset == DSBPN_OFFSETSTOP) continue;
        if (lap(toPlayed, n.dwOffset) > lap(fromPlayed, n.dwOffset)) SetEvent(n.hEventNotify);
    }
}

void Buffer::SignalStop() {
    for (const DSBPOSITIONNOTIFY& n : notifications)
        if (n.dwOffset == DSBPN_OFFSETSTOP) SetEvent(n.hEventNotify);
}

HRESULT Notify::SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) {
    if (count > 0 && !positions) return DSERR_INVALIDPARAM;
    ApiLock lock(owner_->GetCore());
    if (owner_->playing_) return DSERR_INVALIDCALL;
    for (DWORD i = 0; i < count; ++i)
        if (positions[i].dwOffset != DSBPN_OFFSETSTOP && positions[i].dwOffset >= owner_->size_)
            return DSERR_INVALIDPARAM;
    owner_->notifications.assign(positions, positions + count);
    return DS_OK;
}

}  // namespace ksdsound
