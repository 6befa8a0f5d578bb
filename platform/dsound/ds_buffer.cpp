// Sound buffers: creation and release, locking, playing and stopping static
// buffers, cursors, status, volume, loss and restore.
#include <algorithm>
#include <cstring>

#include "dsound/ds_internal.h"

namespace ksdsound {

// Implements sound buffers on top of OpenAL sources, in three kinds. A primary buffer has no
// source and holds only state and the listener's gain; a static buffer uploads its whole store
// when it is played; a stream buffer is fed from its ring in segments. Construction enters the
// buffer in the core's list, and Open must follow to give it its store and source. Lock hands out
// memory of the store, Unlock raises the store's version, and PlayStatic compares versions to
// decide on a new upload. Duplicates share one store but have their own source, cursor and volume.
Buffer::Buffer(std::shared_ptr<Core> core, Kind kind, DWORD flags, const WAVEFORMATEX& format, DWORD bytes)
    : core_(std::move(core)), kind_(kind), flags_(flags), format_(format), size_(bytes) {
    ++g_liveObjects;
    core_->buffers.push_back(this);
    params3D.dwSize = sizeof(DS3DBUFFER);
    params3D.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
    params3D.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
    params3D.vConeOrientation = {0, 0, 1};
    params3D.lConeOutsideVolume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
    params3D.flMinDistance = DS3D_DEFAULTMINDISTANCE;
    params3D.flMaxDistance = DS3D_DEFAULTMAXDISTANCE;
    params3D.dwMode = DS3DMODE_NORMAL;
    if (kind_ == Kind::Stream) {
        // 20 ms segments and about 400 ms queued ahead (enough to ride out a
        // busy machine), but never more than a quarter of the ring, so that a
        // caller refilling half the ring at a time stays ahead of the feed.
        DWORD frames = std::max<DWORD>(1, format_.nSamplesPerSec / 50);
        frames = std::min<DWORD>(frames, std::max<DWORD>(1, size_ / format_.nBlockAlign / 16));
        segmentBytes_ = frames * format_.nBlockAlign;
        // For 22050 Hz, 16-bit mono and a ring of 44100 bytes, a segment is 441 frames or 882
        // bytes. Twenty segments would be 17640 bytes, but a quarter of the ring is 11025, so the
        // lead is 11025 bytes, or 250 ms.
        leadBytes_ = std::min<DWORD>(20 * segmentBytes_, std::max<DWORD>(segmentBytes_, size_ / 4));
    }
}

Buffer::~Buffer() {
    // The caller holds the API lock with this device's context current.
    if (source_) {
        // The source goes first because OpenAL refuses to delete a buffer that is still attached
        // to or queued on a source. The queued ids then join the spare ones and are deleted in a
        // single call.
        alSourceStop(source_);
        alSourcei(source_, AL_BUFFER, 0);
        alDeleteSources(1, &source_);
        --g_liveSources;
    }
    for (const Queued& q : queue_) spare_.push_back(q.id);
    if (!spare_.empty()) {
        alDeleteBuffers(ALsizei(spare_.size()), spare_.data());
        g_liveAlBuffers -= int(spare_.size());
    }
    // These may be the last references to the uploaded AL buffer, whose destructor deletes it, so
    // they too are dropped only after the source.
    attached_.reset();
    store_.reset();
    auto& list = core_->buffers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // Lets CreateSoundBuffer make a new primary buffer instead of returning this one.
    if (core_->primary == this) core_->primary = nullptr;
    --g_liveObjects;
}

void Buffer::Destroy() {
    // Holds the core past the delete, since core_ dies with this object. The service thread takes
    // the API lock in every round, so joining it while the lock is held here would never finish.
    std::shared_ptr<Core> keep = core_;
    {
        ApiLock lock(keep.get());
        delete this;
    }
    // The device closes (joining its service thread) only outside the lock.
    keep.reset();
}

bool Buffer::Open(std::shared_ptr<Store> store) {
    store_ = std::move(store);
    if (kind_ == Kind::Primary) return true;
    // Clears any earlier error, so that the check below judges alGenSources alone.
    alGetError();
    alGenSources(1, &source_);
    if (alGetError() != AL_NO_ERROR) {
        // A zero source makes the destructor skip the source calls, so a buffer that failed to
        // open can still be released.
        source_ = 0;
        return false;
    }
    ++g_liveSources;
    if (Is3D()) {
        Apply3D(kSetAll);
    } else {
        // Pins a sound without 3D to the listener, with no rolloff, so that moving the listener
        // doesn't change it. Direct channels send stereo data straight to the matching outputs.
        alSourcei(source_, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source_, AL_POSITION, 0, 0, 0);
        alSourcef(source_, AL_ROLLOFF_FACTOR, 0);
        alSourcei(source_, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    }
    return true;
}

// The copy plays the same store, so bytes written through either buffer reach both. It starts
// stopped at its own position, with the original's volume and 3D settings.
Buffer* Buffer::Duplicate() {
    Buffer* copy = new Buffer(core_, kind_, flags_, format_, size_);
    if (!copy->Open(store_)) {
        copy->Release();
        return nullptr;
    }
    copy->params3D = params3D;
    // Open has already applied the constructor's default 3D settings, so the copied ones must be
    // sent to the source again.
    if (Is3D()) copy->Apply3D(kSetAll);
    copy->volume_ = volume_;
    alSourcef(copy->source_, AL_GAIN, GainOf(volume_));
    return copy;
}

HRESULT Buffer::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* answer = nullptr;
    if (KsGuidEqual(riid, IID_IDirectSoundBuffer))
        answer = static_cast<IDirectSoundBuffer*>(this);
    else if (KsGuidEqual(riid, IID_IDirectSoundBuffer8) && kind_ != Kind::Primary)
        answer = static_cast<IDirectSoundBuffer8*>(this);
    else if (KsGuidEqual(riid, IID_IDirectSound3DBuffer) && kind_ != Kind::Primary && Is3D())
        answer = &spatial_;
    else if (KsGuidEqual(riid, IID_IDirectSound3DListener) && kind_ == Kind::Primary && Is3D())
        answer = &listener_;
    else if (KsGuidEqual(riid, IID_IDirectSoundNotify) && kind_ == Kind::Stream)
        answer = &notify_;
    if (!answer) return E_NOINTERFACE;
    // The 3D, listener and notify interfaces are members of this buffer, so the reference is
    // counted on the buffer itself.
    AddRef();
    *ppv = answer;
    return S_OK;
}

HRESULT Buffer::GetCaps(LPDSBCAPS caps) {
    if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = flags_;
    // Reports a software buffer when the creator asked for no particular location.
    if (!(flags_ & (DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE))) caps->dwFlags |= DSBCAPS_LOCSOFTWARE;
    caps->dwBufferBytes = size_;
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
}

ALenum Buffer::AlFormat() const {
    const bool stereo = format_.nChannels == 2 || ExpandsToStereo();
    if (format_.wBitsPerSample == 8) return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

// Copies a range of the ring into an AL buffer; from must lie below size_. Data that neither wraps
// nor expands is passed directly from the store. Otherwise it is assembled in scratch_: with a
// ring of 1000 bytes, from = 900 and bytes = 300, it takes 900 to 999 and then 0 to 199. Expansion
// writes each sample twice, making 600 bytes. OpenAL copies the data, so scratch_ can be reused at
// once.
void Buffer::Upload(ALuint target, DWORD from, DWORD bytes) {
    const uint8_t* ring = store_->bytes.data();
    const DWORD first = std::min(bytes, size_ - from);
    const uint8_t* data = ring + from;
    if (ExpandsToStereo() || first < bytes) {
        const DWORD sampleBytes = format_.wBitsPerSample / 8;
        const DWORD factor = ExpandsToStereo() ? 2 : 1;
        scratch_.resize(size_t(bytes) * factor);
        uint8_t* out = scratch_.data();
        for (DWORD done = 0; done < bytes; done += sampleBytes) {
            const uint8_t* sample = ring + (from + done) % size_;
            for (DWORD k = 0; k < factor; ++k, out += sampleBytes) std::memcpy(out, sample, sampleBytes);
        }
        data = scratch_.data();
        bytes *= factor;
    }
    alBufferData(target, AlFormat(), data, ALsizei(bytes), ALsizei(format_.nSamplesPerSec));
}

// A static source that runs out stops by itself and leaves playing_ set. Methods that rely on
// playing_ call this first; it clears the flag and rewinds, so the next Play starts at the
// beginning.
void Buffer::NoteNaturalEnd() {
    if (kind_ != Kind::Static || !playing_) return;
    ALint state = AL_STOPPED;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING && state != AL_PAUSED) {
        playing_ = false;
        restPosition_ = 0;
    }
}

DWORD Buffer::PlayCursor() {
    if (kind_ == Kind::Primary || !playing_) return restPosition_;
    if (kind_ == Kind::Static) {
        ALint frame = 0;
        alGetSourcei(source_, AL_SAMPLE_OFFSET, &frame);
        // OpenAL counts frames, also for data expanded to stereo, so the buffer's own block size
        // converts them: frame 100 at 4 bytes is byte 400.
        return (DWORD(frame) * format_.nBlockAlign) % size_;
    }
    // In a ring of 4000 bytes, a start at 3200 with 2000 bytes played gives 5200. A looping stream
    // is then at 1200, while one that doesn't loop has passed its end and reports 0.
    const uint64_t at = startPosition_ + PlayedBytes();
    if (!looping_ && at >= size_) return 0;
    return DWORD(at % size_);
}

HRESULT Buffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
    ApiLock lock(core_.get());
    DWORD p = 0, w = 0;
    if (kind_ != Kind::Primary) {
        NoteNaturalEnd();
        p = PlayCursor();
        w = p;
        if (playing_ && kind_ == Kind::Static) w = (p + format_.nBlockAlign) % size_;
        // Everything up to the end of the queued data has already been copied out of the ring, so
        // new bytes are heard on this pass only from there on.
        if (playing_ && kind_ == Kind::Stream) w = DWORD((startPosition_ + queuedBytes_) % size_);
    }
    if (play) *play = p;
    if (write) *write = w;
    return DS_OK;
}

HRESULT Buffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) {
    // A null format asks just for the size needed. Otherwise a size that is too small cuts the
    // copy short, and written tells how much was filled in.
    if (!format) {
        if (!written) return DSERR_INVALIDPARAM;
        *written = sizeof(WAVEFORMATEX);
        return DS_OK;
    }
    const DWORD n = std::min<DWORD>(size, sizeof(WAVEFORMATEX));
    std::memcpy(format, &format_, n);
    if (written) *written = n;
    return DS_OK;
}

HRESULT Buffer::GetVolume(LPLONG volume) {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    *volume = volume_;
    return DS_OK;
}

HRESULT Buffer::GetPan(LPLONG) { return DSERR_CONTROLUNAVAIL; }
HRESULT Buffer::SetPan(LONG) { return DSERR_CONTROLUNAVAIL; }

HRESULT Buffer::GetFrequency(LPDWORD frequency) {
    if (!frequency) return DSERR_INVALIDPARAM;
    *frequency = format_.nSamplesPerSec;
    return DS_OK;
}

HRESULT Buffer::SetFrequency(DWORD) { return DSERR_CONTROLUNAVAIL; }

HRESULT Buffer::GetStatus(LPDWORD status) {
    if (!status) return DSERR_INVALIDPARAM;
    ApiLock lock(core_.get());
    if (kind_ == Kind::Primary) {
        *status = primaryPlaying_ ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
        return DS_OK;
    }
    NoteNaturalEnd();
    DWORD s = 0;
    if (lost_) s |= DSBSTATUS_BUFFERLOST;
    if (playing_) {
        s |= DSBSTATUS_PLAYING | DSBSTATUS_LOCSOFTWARE;
        if (looping_) s |= DSBSTATUS_LOOPING;
    }
    *status = s;
    return DS_OK;
}

HRESULT Buffer::Initialize(IDirectSound8*, LPCDSBUFFERDESC) { return DSERR_ALREADYINITIALIZED; }

// Gives direct pointers into the store, in two parts when the range passes the end: in 1000 bytes,
// offset 900 with 300 bytes gives 100 at the end and 200 at the start. Only one lock may be open
// per buffer.
HRESULT Buffer::Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2, LPDWORD bytes2,
                     DWORD flags) {
    if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
    ApiLock lock(core_.get());
    if (kind_ == Kind::Primary) return DSERR_PRIOLEVELNEEDED;
    if (lost_) return DSERR_BUFFERLOST;
    if (locked_) return DSERR_INVALIDCALL;
    if (flags & DSBLOCK_ENTIREBUFFER) {
        offset = 0;
        bytes = size_;
    } else if (flags & DSBLOCK_FROMWRITECURSOR) {
        DWORD play = 0;
        GetCurrentPosition(&play, &offset);
    }
    if (offset >= size_ || bytes == 0 || bytes > size_) return DSERR_INVALIDPARAM;
    const DWORD first = std::min(bytes, size_ - offset);
    // A wrapping range needs somewhere to report its second part. The check comes before locked_
    // is set, so a refused call leaves nothing to unlock.
    if (first < bytes && (!part2 || !bytes2)) return DSERR_INVALIDPARAM;
    uint8_t* data = store_->bytes.data();
    *part1 = data + offset;
    *bytes1 = first;
    if (part2) *part2 = first < bytes ? data : nullptr;
    if (bytes2) *bytes2 = bytes - first;
    locked_ = true;
    lockPart1_ = *part1;
    lockPart2_ = part2 ? *part2 : nullptr;
    return DS_OK;
}

HRESULT Buffer::Unlock(LPVOID part1, DWORD, LPVOID part2, DWORD) {
    ApiLock lock(core_.get());
    if (!locked_) return DSERR_INVALIDCALL;
    if (part1 != lockPart1_ || (part2 && part2 != lockPart2_)) return DSERR_INVALIDPARAM;
    locked_ = false;
    // The byte counts passed in are ignored: the whole store counts as changed. A static buffer
    // that is playing keeps its old upload until it is next started.
    ++store_->version;
    return DS_OK;
}

HRESULT Buffer::PlayStatic() {
    NoteNaturalEnd();
    alSourcei(source_, AL_LOOPING, looping_ ? AL_TRUE : AL_FALSE);
    if (playing_) return DS_OK;  // a playing buffer only takes the new looping
    if (!store_->uploaded || store_->uploadedVersion != store_->version) {
        // New data goes into a new AL buffer, because OpenAL won't refill one that a source is
        // using, and a duplicate may still be playing the old one. The old one lives until the
        // last attached_ lets go of it.
        auto fresh = std::make_shared<AlBuffer>();
        if (!fresh->id) return DSERR_OUTOFMEMORY;
        Upload(fresh->id, 0, size_);
        store_->uploaded = fresh;
        store_->uploadedVersion = store_->version;
    }
    if (attached_ != store_->uploaded) {
        // OpenAL accepts a different buffer only on a stopped source. attached_ is replaced after
        // the switch, since that can delete the previous buffer.
        alSourceStop(source_);
        alSourcei(source_, AL_BUFFER, ALint(store_->uploaded->id));
        attached_ = store_->uploaded;
    }
    alSourcei(source_, AL_SAMPLE_OFFSET, ALint(restPosition_ / format_.nBlockAlign));
    alSourcePlay(source_);
    playing_ = true;
    return DS_OK;
}

HRESULT Buffer::Play(DWORD reserved, DWORD, DWORD flags) {
    if (reserved != 0) return DSERR_INVALIDPARAM;
    ApiLock lock(core_.get());
    if (kind_ == Kind::Primary) {
        if (!(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
        primaryPlaying_ = true;
        return DS_OK;
    }
    if (lost_) return DSERR_BUFFERLOST;
    // Set before PlayStatic reads it. For a stream that is already playing, this flag is all that
    // changes.
    looping_ = (flags & DSBPLAY_LOOPING) != 0;
    if (kind_ == Kind::Static) return PlayStatic();
    if (!playing_) StartStream();
    return DS_OK;
}

HRESULT Buffer::SetCurrentPosition(DWORD position) {
    ApiLock lock(core_.get());
    if (kind_ == Kind::Primary) return DSERR_INVALIDCALL;
    if (position >= size_) return DSERR_INVALIDPARAM;
    // Rounds down to a whole frame: 1003 with 4-byte frames becomes 1000.
    position -= position % format_.nBlockAlign;
    // A static buffer that has run out must count as stopped, so that the new position is kept for
    // the next Play.
    NoteNaturalEnd();
    if (!playing_) {
        restPosition_ = position;
    } else if (kind_ == Kind::Static) {
        alSourcei(source_, AL_SAMPLE_OFFSET, ALint(position / format_.nBlockAlign));
    } else {
        // Segments already queued hold sound from the old position, so the stream has to be
        // stopped and started again.
        StopStream();
        restPosition_ = position;
        StartStream();
    }
    return DS_OK;
}

HRESULT Buffer::SetFormat(LPCWAVEFORMATEX format) {
    if (!format) return DSERR_INVALIDPARAM;
    if (kind_ != Kind::Primary) return DSERR_INVALIDCALL;
    const WAVEFORMATEX& f = *format;
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels < 1 || f.nChannels > 2 ||
        (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) || f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8 ||
        f.nSamplesPerSec < 100 || f.nSamplesPerSec > 200000)
        return DSERR_BADFORMAT;
    ApiLock lock(core_.get());
    // The format is only recorded, for GetFormat and GetFrequency to report; nothing is passed on
    // to OpenAL.
    format_ = f;
    return DS_OK;
}

// The volume is in hundredths of a decibel: -2000 gives a gain of 0.1, and DSBVOLUME_MIN gives
// silence. On the primary buffer it sets the listener's gain, which scales every source of the
// context.
HRESULT Buffer::SetVolume(LONG volume) {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    ApiLock lock(core_.get());
    volume_ = volume;
    if (kind_ == Kind::Primary) {
        core_->mixVolume = volume;
        alListenerf(AL_GAIN, GainOf(volume));
    } else {
        alSourcef(source_, AL_GAIN, GainOf(volume));
    }
    return DS_OK;
}

HRESULT Buffer::Stop() {
    ApiLock lock(core_.get());
    if (kind_ == Kind::Primary) {
        primaryPlaying_ = false;
        return DS_OK;
    }
    if (kind_ == Kind::Stream) {
        StopStream();
        return DS_OK;
    }
    NoteNaturalEnd();
    if (playing_) {
        // Must be read before the source stops, because a stopped source no longer reports where
        // it was. The next PlayStatic resumes from here.
        restPosition_ = PlayCursor();
        alSourceStop(source_);
        playing_ = false;
    }
    return DS_OK;
}

HRESULT Buffer::Restore() {
    ApiLock lock(core_.get());
    // While the core is held, buffers stay lost and the caller has to try again later.
    if (core_->held) return DSERR_BUFFERLOST;
    if (lost_ && store_) {
        lost_ = false;
        // The old sound doesn't come back: the store is filled with silence, which is 0x80 for
        // unsigned 8-bit samples and 0 for 16-bit ones. The new version keeps PlayStatic from
        // using the earlier upload.
        std::fill(store_->bytes.begin(), store_->bytes.end(), format_.wBitsPerSample == 8 ? 0x80 : 0);
        ++store_->version;
    }
    return DS_OK;
}

void Buffer::Lose() {
    if (kind_ == Kind::Primary) return;
    Stop();
    lost_ = true;
    // Ends any open lock, so a late Unlock gets DSERR_INVALIDCALL and doesn't raise the version.
    locked_ = false;
}

HRESULT Buffer::SetFX(DWORD, const void*, LPDWORD) { return DSERR_CONTROLUNAVAIL; }
HRESULT Buffer::AcquireResources(DWORD, DWORD, LPDWORD) { return DS_OK; }
HRESULT Buffer::GetObjectInPath(REFGUID, DWORD, REFGUID, LPVOID* out) {
    if (out) *out = nullptr;
    return DSERR_CONTROLUNAVAIL;
}

}  // namespace ksdsound
