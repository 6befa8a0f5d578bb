// The sound device's object classes (internal to platform/dsound).
//
// Ownership. A device (DeviceObject) and each of its buffers hold the
// device's Core by shared pointer; the Core owns the OpenAL device and
// context and the service thread, and closes them when the last holder lets
// go, so buffers may be released before or after their device. A buffer's
// 3D, listener and notification interfaces are views of the buffer and
// count their references on it. Bytes are held in a Store that duplicates
// share; the OpenAL buffer made from a static buffer's bytes is shared the
// same way and deleted when no source plays it any more.
//
// Locking. One process-wide recursive lock guards every object and every
// OpenAL call (ApiLock makes the object's context current under it), so the
// service thread and the callers' threads never interleave.
#pragma once
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dsound.h"
#include "platform/dsound_standin.h"

class PlatformFrameClock;

namespace ksdsound {

class Buffer;
struct Core;

extern std::atomic<int> g_liveSources;
extern std::atomic<int> g_liveAlBuffers;
extern std::atomic<int> g_liveObjects;

std::recursive_mutex& ApiMutex();

// Gain of a volume in hundredths of a decibel (-10000 and below: silence).
float GainOf(LONG hundredthsDb);

// An OpenAL buffer name, deleted with the object.
struct AlBuffer {
    ALuint id = 0;
    AlBuffer();
    ~AlBuffer();
    AlBuffer(const AlBuffer&) = delete;
    AlBuffer& operator=(const AlBuffer&) = delete;
};

// The bytes of a buffer and its duplicates. version counts the writes;
// uploaded is the OpenAL buffer made from them at uploadedVersion.
struct Store {
    std::vector<uint8_t> bytes;
    uint64_t version = 1;
    std::shared_ptr<AlBuffer> uploaded;
    uint64_t uploadedVersion = 0;
};

// Listener settings as given (left-handed, not yet converted).
struct ListenerParams {
    DS3DLISTENER p;
};

// One opened device.
struct Core {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    bool loopback = false;
    bool sharedDevice = false;  // the whole run's recorder: closed at process exit, not here
    bool frameMixed = false;    // a context on the frame-clocked mix (ds_framemix.cpp)
    DWORD cooperativeLevel = 0;
    bool held = false;             // LoseBuffers(holdDevice): Restore fails until ReleaseDevice
    std::vector<Buffer*> buffers;  // every live buffer, primary included
    Buffer* primary = nullptr;
    DS3DLISTENER listener{};  // as last set (deferred values included)
    bool listenerPending = false;
    LONG mixVolume = 0;         // the primary buffer's volume
    float appliedRolloff = -1;  // the rolloff the 3D sources have

    std::thread service;
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopping = false;

    ~Core();
    // Makes the context current (under ApiMutex).
    void Select();
    // Feeds every playing stream buffer and signals its notifications.
    void Service();
    // Applies the listener's settings to OpenAL now.
    void ApplyListener();
    // Applies every deferred setting at once.
    void Commit();
    void StartServiceThread();
};

// The frame clock that mixes a device of this output (the environment's
// null output or wave file while a frame clock is installed), else null.
PlatformFrameClock* FrameClockFor(const Output& output, bool chosenByCall);
// The process's frame-clocked loopback device, opened (and the output's
// recording started) at the first call; null when OpenAL gives none.
ALCdevice* FrameMixDevice(PlatformFrameClock* clock, const Output& output);
// A core whose streams the mix feeds before each slice, from its creation to
// its end.
void FrameMixAttach(Core* core);
void FrameMixDetach(Core* core);

// Holds the process-wide lock with the core's context current.
class ApiLock {
public:
    explicit ApiLock(Core* core) : guard_(ApiMutex()) {
        if (core) core->Select();
    }

private:
    std::lock_guard<std::recursive_mutex> guard_;
};

// Reference counting for an interface implemented by an object that counts
// for itself.
template <class Interface>
class CountedObject : public Interface {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG r = --refs_;
        if (r == 0) Destroy();
        return r;
    }

protected:
    virtual void Destroy() = 0;
    std::atomic<ULONG> refs_{1};
};

// An interface that is a view of another object, counting on it.
template <class Interface, class Owner>
class ViewOf : public Interface {
public:
    explicit ViewOf(Owner* owner) : owner_(owner) {}
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->QueryInterface(riid, ppv); }

protected:
    Owner* owner_;
};

class Buffer;

class Spatial final : public ViewOf<IDirectSound3DBuffer, Buffer> {
public:
    using ViewOf::ViewOf;
    HRESULT GetAllParameters(LPDS3DBUFFER params) override;
    HRESULT GetConeAngles(LPDWORD inside, LPDWORD outside) override;
    HRESULT GetConeOrientation(D3DVECTOR* orientation) override;
    HRESULT GetConeOutsideVolume(LPLONG volume) override;
    HRESULT GetMaxDistance(D3DVALUE* distance) override;
    HRESULT GetMinDistance(D3DVALUE* distance) override;
    HRESULT GetMode(LPDWORD mode) override;
    HRESULT GetPosition(D3DVECTOR* position) override;
    HRESULT GetVelocity(D3DVECTOR* velocity) override;
    HRESULT SetAllParameters(LPCDS3DBUFFER params, DWORD apply) override;
    HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override;
    HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
    HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override;
    HRESULT SetMaxDistance(D3DVALUE distance, DWORD apply) override;
    HRESULT SetMinDistance(D3DVALUE distance, DWORD apply) override;
    HRESULT SetMode(DWORD mode, DWORD apply) override;
    HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
    HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;

private:
    // Runs `change` on the buffer's settings and applies or defers them.
    template <class Change>
    HRESULT Set(DWORD apply, Change change);
};

class Listener final : public ViewOf<IDirectSound3DListener, Buffer> {
public:
    using ViewOf::ViewOf;
    HRESULT GetAllParameters(LPDS3DLISTENER params) override;
    HRESULT GetDistanceFactor(D3DVALUE* factor) override;
    HRESULT GetDopplerFactor(D3DVALUE* factor) override;
    HRESULT GetOrientation(D3DVECTOR* front, D3DVECTOR* top) override;
    HRESULT GetPosition(D3DVECTOR* position) override;
    HRESULT GetRolloffFactor(D3DVALUE* factor) override;
    HRESULT GetVelocity(D3DVECTOR* velocity) override;
    HRESULT SetAllParameters(LPCDS3DLISTENER params, DWORD apply) override;
    HRESULT SetDistanceFactor(D3DVALUE factor, DWORD apply) override;
    HRESULT SetDopplerFactor(D3DVALUE factor, DWORD apply) override;
    HRESULT SetOrientation(D3DVALUE frontX, D3DVALUE frontY, D3DVALUE frontZ, D3DVALUE topX, D3DVALUE topY,
                           D3DVALUE topZ, DWORD apply) override;
    HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
    HRESULT SetRolloffFactor(D3DVALUE factor, DWORD apply) override;
    HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
    HRESULT CommitDeferredSettings() override;

private:
    template <class Change>
    HRESULT Set(DWORD apply, Change change);
};

class Notify final : public ViewOf<IDirectSoundNotify, Buffer> {
public:
    using ViewOf::ViewOf;
    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override;
};

// A primary or secondary buffer.
class Buffer final : public CountedObject<IDirectSoundBuffer8> {
public:
    enum class Kind { Primary, Static, Stream };

    Buffer(std::shared_ptr<Core> core, Kind kind, DWORD flags, const WAVEFORMATEX& format, DWORD bytes);
    ~Buffer() override;
    // Makes the OpenAL source (false when OpenAL has none left).
    bool Open(std::shared_ptr<Store> store);
    // A duplicate sharing this buffer's bytes, with its settings.
    Buffer* Duplicate();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    HRESULT GetCaps(LPDSBCAPS caps) override;
    HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
    HRESULT GetVolume(LPLONG volume) override;
    HRESULT GetPan(LPLONG pan) override;
    HRESULT GetFrequency(LPDWORD frequency) override;
    HRESULT GetStatus(LPDWORD status) override;
    HRESULT Initialize(IDirectSound8* device, LPCDSBUFFERDESC desc) override;
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2, LPDWORD bytes2,
                 DWORD flags) override;
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
    HRESULT SetCurrentPosition(DWORD position) override;
    HRESULT SetFormat(LPCWAVEFORMATEX format) override;
    HRESULT SetVolume(LONG volume) override;
    HRESULT SetPan(LONG pan) override;
    HRESULT SetFrequency(DWORD frequency) override;
    HRESULT Stop() override;
    HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) override;
    HRESULT Restore() override;
    HRESULT SetFX(DWORD count, const void* descs, LPDWORD results) override;
    HRESULT AcquireResources(DWORD flags, DWORD count, LPDWORD results) override;
    HRESULT GetObjectInPath(REFGUID object, DWORD index, REFGUID iid, LPVOID* out) override;

    // Stops the buffer and marks it lost.
    void Lose();
    // Feeds a playing stream buffer and signals notifications (under the lock).
    void Feed();
    // Applies the 3D settings to the source.
    void Apply3D(unsigned what);
    Core* GetCore() const { return core_.get(); }
    Kind GetKind() const { return kind_; }

    DS3DBUFFER params3D{};
    unsigned pending3D = 0;  // kSet* bits of deferred settings
    int underruns = 0;
    std::vector<DSBPOSITIONNOTIFY> notifications;

protected:
    void Destroy() override;

private:
    friend class Spatial;
    friend class Listener;
    friend class Notify;

    bool Is3D() const { return (flags_ & DSBCAPS_CTRL3D) != 0; }
    // OpenAL's format for this buffer's frames (mono 2D sound goes out as
    // stereo, so it reaches both channels at full level as the platform's does).
    ALenum AlFormat() const;
    bool ExpandsToStereo() const { return !Is3D() && format_.nChannels == 1; }
    // Copies `frames` frames from the ring at `from` (wrapping) into an
    // OpenAL buffer, expanded as AlFormat says.
    void Upload(ALuint target, DWORD from, DWORD bytes);
    // Static buffers: a source that ended by itself rests at 0.
    void NoteNaturalEnd();
    DWORD PlayCursor();
    HRESULT PlayStatic();
    // Stream buffers.
    uint64_t PlayedBytes();
    void StopStream();
    void StartStream();
    // Sets the events of the notifications the cursor passed between the
    // two amounts of bytes played in this run.
    void SignalPassed(uint64_t fromPlayed, uint64_t toPlayed);
    void SignalStop();
    DWORD ReleaseQueue();

    std::shared_ptr<Core> core_;
    Kind kind_;
    DWORD flags_;
    WAVEFORMATEX format_;
    DWORD size_;
    std::shared_ptr<Store> store_;
    ALuint source_ = 0;
    LONG volume_ = 0;
    bool lost_ = false;
    bool locked_ = false;
    void* lockPart1_ = nullptr;
    void* lockPart2_ = nullptr;
    bool primaryPlaying_ = false;

    // Playing state of secondary buffers.
    bool playing_ = false;  // asked to play and not yet ended
    bool looping_ = false;
    DWORD restPosition_ = 0;  // where the next Play starts, and the cursor while stopped
    std::shared_ptr<AlBuffer> attached_;

    // Stream feeding: bytes handed to OpenAL and taken back since the start.
    DWORD startPosition_ = 0;
    uint64_t queuedBytes_ = 0;
    uint64_t unqueuedBytes_ = 0;
    uint64_t lastNotified_ = 0;
    DWORD segmentBytes_ = 0;
    DWORD leadBytes_ = 0;
    struct Queued {
        ALuint id;
        DWORD bytes;
    };
    std::vector<Queued> queue_;   // queued OpenAL buffers, oldest first
    bool streamRunning_ = false;  // the source was started for this run
    std::vector<ALuint> spare_;   // unqueued ones for reuse
    std::vector<uint8_t> scratch_;

    Spatial spatial_{this};
    Listener listener_{this};
    Notify notify_{this};
};

class DeviceObject final : public CountedObject<IDirectSound8> {
public:
    explicit DeviceObject(std::shared_ptr<Core> core);
    ~DeviceObject() override;
    Core* GetCore() const { return core_.get(); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer, IUnknown* outer) override;
    HRESULT GetCaps(LPDSCAPS caps) override;
    HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD level) override;
    HRESULT Compact() override;
    HRESULT GetSpeakerConfig(LPDWORD config) override;
    HRESULT SetSpeakerConfig(DWORD config) override;
    HRESULT Initialize(LPCGUID device) override;
    HRESULT VerifyCertification(LPDWORD certified) override;

protected:
    void Destroy() override;

private:
    std::shared_ptr<Core> core_;
};

// Which 3D settings of a buffer changed (Apply3D sends only those).
enum : unsigned { kSetPosition = 1, kSetVelocity = 2, kSetDistances = 4, kSetCone = 8, kSetMode = 16, kSetAll = 31 };
unsigned Changed3D(const DS3DBUFFER& before, const DS3DBUFFER& after);

// Converts a left-handed vector to OpenAL's right-handed one.
inline void ToAl(const D3DVECTOR& v, ALfloat out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = -v.z;
}

}  // namespace ksdsound
