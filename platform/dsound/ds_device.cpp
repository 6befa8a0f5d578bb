// The sound device: the output choice, device enumeration and opening, the
// device object and the service thread that feeds stream buffers.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "dsound/ds_internal.h"
#include "platform/backend.h"

// Interface identifiers of the stand-in: only compared within this process.
const GUID IID_IDirectSound8 = {0x4b53d001, 0x0001, 0x4b53, {0x8a, 0x01, 0, 0, 0, 0, 0, 0x01}};
const GUID IID_IDirectSoundBuffer = {0x4b53d001, 0x0002, 0x4b53, {0x8a, 0x01, 0, 0, 0, 0, 0, 0x02}};
const GUID IID_IDirectSoundBuffer8 = {0x4b53d001, 0x0003, 0x4b53, {0x8a, 0x01, 0, 0, 0, 0, 0, 0x03}};
const GUID IID_IDirectSound3DBuffer = {0x4b53d001, 0x0004, 0x4b53, {0x8a, 0x01, 0, 0, 0, 0, 0, 0x04}};
const GUID IID_IDirectSound3DListener = {0x4b53d001, 0x0005, 0x4b53, {0x8a, 0x01, 0, 0, 0, 0, 0, 0x05}};
const GUID IID_IDirectSoundNotify = {0x4b53d001, 0x0006, 0x4b53, {0x8a, 0x01, 0, 0, 0, 0, 0, 0x06}};
const GUID DS3DALG_DEFAULT = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const GUID DS3DALG_NO_VIRTUALIZATION = {0x4b53d002, 0x0001, 0x4b53, {0x8a, 0x02, 0, 0, 0, 0, 0, 0x01}};
const GUID DS3DALG_HRTF_FULL = {0x4b53d002, 0x0002, 0x4b53, {0x8a, 0x02, 0, 0, 0, 0, 0, 0x02}};
const GUID DS3DALG_HRTF_LIGHT = {0x4b53d002, 0x0003, 0x4b53, {0x8a, 0x02, 0, 0, 0, 0, 0, 0x03}};

namespace ksdsound {

std::atomic<int> g_liveSources{0};
std::atomic<int> g_liveAlBuffers{0};
std::atomic<int> g_liveObjects{0};

std::recursive_mutex& ApiMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

float GainOf(LONG hundredthsDb) {
    if (hundredthsDb <= DSBVOLUME_MIN) return 0.0f;
    if (hundredthsDb >= 0) return 1.0f;
    return std::pow(10.0f, float(hundredthsDb) / 2000.0f);
}

AlBuffer::AlBuffer() {
    alGenBuffers(1, &id);
    if (alGetError() == AL_NO_ERROR)
        ++g_liveAlBuffers;
    else
        id = 0;
}

AlBuffer::~AlBuffer() {
    if (!id) return;
    std::lock_guard<std::recursive_mutex> guard(ApiMutex());
    alDeleteBuffers(1, &id);
    --g_liveAlBuffers;
}

// ---- Output choice ------------------------------------------------------------------

namespace {

struct OutputState {
    Output chosen;
    bool chosenByCall = false;
    bool configured = false;  // OpenAL has read its configuration
    Output configuredAs;
    std::string configFile;
};

OutputState& Outputs() {
    static OutputState state;
    return state;
}

Output OutputFromEnvironment() {
    Output out;
    const char* value = std::getenv("KS_SOUND_OUT");
    if (value && *value) {
        std::string v = value;
        if (v == "null")
            out.kind = OutputKind::Null;
        else if (v == "device")
            out.kind = OutputKind::Device;
        else {
            out.kind = OutputKind::WaveFile;
            out.waveFile = v;
        }
        return out;
    }
    PlatformBackend* backend = PlatformGetBackend();
    out.kind = (backend && backend->IsHeadless()) ? OutputKind::Null : OutputKind::Device;
    return out;
}

// Writes OpenAL Soft's configuration for the chosen output and points the
// library at it; must run before the first OpenAL call of the process.
void ConfigureOpenAl() {
    OutputState& s = Outputs();
    if (s.configured) return;
    s.configured = true;
    if (!s.chosenByCall) s.chosen = OutputFromEnvironment();
    s.configuredAs = s.chosen;
    // rt-prio: the mixer runs at real-time priority where the system allows it.
    std::string text = "[general]\nfrequency = 44100\nperiod_size = 512\nrt-prio = 1\n";
    // A frame-clocked mix writes its recording itself (ds_framemix.cpp).
    const OutputKind kind = FrameClockFor(s.chosen, s.chosenByCall) ? OutputKind::Null : s.chosen.kind;
    switch (kind) {
        case OutputKind::WaveFile: text += "drivers = wave\n[wave]\nfile = " + s.chosen.waveFile + "\n"; break;
        case OutputKind::Null:
        case OutputKind::Loopback: text += "drivers = null\n"; break;
        default: return;  // the system's device, as OpenAL Soft is set up on this machine
    }
    char path[] = "/tmp/ks-alsoft-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        std::fprintf(stderr, "sound: couldn't write the sound output's settings: %s\n", std::strerror(errno));
        return;
    }
    ssize_t written = write(fd, text.data(), text.size());
    close(fd);
    if (written != ssize_t(text.size())) return;
    s.configFile = path;
    setenv("ALSOFT_CONF", path, 1);
    unsetenv("ALSOFT_DRIVERS");
}

// OpenAL Soft has read the file once its configuration is loaded.
void ForgetConfigFile() {
    OutputState& s = Outputs();
    if (!s.configFile.empty()) {
        unlink(s.configFile.c_str());
        s.configFile.clear();
    }
}

const char* OutputName(const Output& o) {
    switch (o.kind) {
        case OutputKind::WaveFile: return "the wave-file writer";
        case OutputKind::Null: return "the null output";
        case OutputKind::Loopback: return "a loopback device";
        default: return "the system's sound device";
    }
}

GUID DeviceGuid(uint32_t index) {
    GUID g = {0x4b53d003, 0x0001, 0x4b53, {0x8a, 0x03, 0, 0, 0, 0, 0, 0}};
    g.Data1 += index;
    return g;
}

// The device names OpenAL reports, in order.
std::vector<std::string> DeviceNames() {
    std::vector<std::string> names;
    const ALCchar* list = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT")
                              ? alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER)
                              : alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
    while (list && *list) {
        names.emplace_back(list);
        list += names.back().size() + 1;
    }
    return names;
}

// The whole run's recording. When the environment asks for a wave file, the
// game's sound system is made afresh at every unload, and each new OpenAL
// device would start the file again. So the writer's device is opened once
// and kept, with a context of its own that keeps it mixing (silence between
// sound systems) and never resets it; the file is completed at process exit.
struct RunRecorder {
    ALCdevice* device = nullptr;
    ALCcontext* keeper = nullptr;
    ~RunRecorder() {
        std::lock_guard<std::recursive_mutex> guard(ApiMutex());
        if (keeper) alcDestroyContext(keeper);
        if (device) alcCloseDevice(device);
    }
};

RunRecorder& Recorder() {
    ApiMutex();  // made first, so that it outlives the recorder at exit
    static RunRecorder recorder;
    return recorder;
}

// The recorder's device, opened at the first call; null when it cannot be.
ALCdevice* RecorderDevice() {
    RunRecorder& r = Recorder();
    if (!r.device) {
        r.device = alcOpenDevice(nullptr);
        if (!r.device) return nullptr;
        const ALCint attributes[] = {ALC_FREQUENCY, 44100, 0};
        r.keeper = alcCreateContext(r.device, attributes);
        if (!r.keeper) {
            alcCloseDevice(r.device);
            r.device = nullptr;
        }
    }
    return r.device;
}

}  // namespace

bool SetOutput(const Output& output) {
    std::lock_guard<std::recursive_mutex> guard(ApiMutex());
    OutputState& s = Outputs();
    if (s.configured && output.kind != OutputKind::Loopback) {
        // OpenAL has read its configuration: only that output can be had.
        const Output& c = s.configuredAs;
        const bool same = c.kind == output.kind && c.waveFile == output.waveFile;
        const bool nullAlike = c.kind == OutputKind::Loopback && output.kind == OutputKind::Null;
        if (!same && !nullAlike) return false;
    }
    s.chosen = output;
    s.chosenByCall = true;
    return true;
}

Output CurrentOutput() {
    std::lock_guard<std::recursive_mutex> guard(ApiMutex());
    OutputState& s = Outputs();
    if (!s.configured && !s.chosenByCall) return OutputFromEnvironment();
    return s.chosen;
}

// ---- Core -----------------------------------------------------------------------------

Core::~Core() {
    if (frameMixed) FrameMixDetach(this);
    if (service.joinable()) {
        {
            std::lock_guard<std::mutex> guard(wakeMutex);
            stopping = true;
        }
        wake.notify_all();
        service.join();
    }
    std::lock_guard<std::recursive_mutex> guard(ApiMutex());
    if (alcGetCurrentContext() == context) alcMakeContextCurrent(nullptr);
    if (context) alcDestroyContext(context);
    if (device && !sharedDevice) alcCloseDevice(device);
    --g_liveObjects;
}

void Core::Select() {
    if (context && alcGetCurrentContext() != context) alcMakeContextCurrent(context);
}

void Core::Service() {
    // Feeding never adds or removes buffers, so the list can be walked as is.
    for (Buffer* b : buffers)
        if (b->GetKind() == Buffer::Kind::Stream) b->Feed();
}

void Core::StartServiceThread() {
    service = std::thread([this] {
        // Feeding must keep up with the mixer on a busy machine: a real-time
        // priority where the system grants it (nothing changes where not).
        sched_param priority{};
        priority.sched_priority = 1;
        pthread_setschedparam(pthread_self(), SCHED_RR, &priority);
        std::unique_lock<std::mutex> lock(wakeMutex);
        while (!stopping) {
            lock.unlock();
            {
                ApiLock api(this);
                Service();
            }
            lock.lock();
            // Stream buffers keep about 60 ms queued ahead: 5 ms rounds leave room.
            wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopping; });
        }
    });
}

// ---- The device object --------------------------------------------------------------

DeviceObject::DeviceObject(std::shared_ptr<Core> core) : core_(std::move(core)) { ++g_liveObjects; }

DeviceObject::~DeviceObject() { --g_liveObjects; }

void DeviceObject::Destroy() {
    std::shared_ptr<Core> keep = std::move(core_);
    delete this;
    // The core (and with it the service thread) goes once no buffer holds it.
    keep.reset();
}

HRESULT DeviceObject::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!KsGuidEqual(riid, IID_IDirectSound8)) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IDirectSound8*>(this);
    return S_OK;
}

namespace {

bool ValidPcm(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f.nChannels < 1 || f.nChannels > 2) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nSamplesPerSec < 100 || f.nSamplesPerSec > 200000) return false;
    return f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

}  // namespace

HRESULT DeviceObject::CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** out, IUnknown* outer) {
    if (outer) return DSERR_NOAGGREGATION;
    if (!desc || !out || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
    *out = nullptr;
    ApiLock lock(core_.get());
    if (core_->cooperativeLevel == 0) return DSERR_UNINITIALIZED;
    const DWORD flags = desc->dwFlags;
    if (flags & DSBCAPS_PRIMARYBUFFER) {
        if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
        if (flags & (DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLFX | DSBCAPS_CTRLFREQUENCY)) return DSERR_INVALIDPARAM;
        if (core_->primary) {
            core_->primary->AddRef();
            *out = core_->primary;
            return DS_OK;
        }
        WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        Buffer* b = new Buffer(core_, Buffer::Kind::Primary, flags, f, 0);
        b->Open(nullptr);
        core_->primary = b;
        *out = b;
        return DS_OK;
    }
    if (!desc->lpwfxFormat || !ValidPcm(*desc->lpwfxFormat)) return DSERR_BADFORMAT;
    const WAVEFORMATEX& f = *desc->lpwfxFormat;
    DWORD bytes = desc->dwBufferBytes - desc->dwBufferBytes % f.nBlockAlign;
    if (bytes < DSBSIZE_MIN || bytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
    if ((flags & DSBCAPS_CTRL3D) && (f.nChannels != 1 || (flags & DSBCAPS_CTRLPAN))) return DSERR_INVALIDPARAM;
    const Buffer::Kind kind = (flags & DSBCAPS_CTRLPOSITIONNOTIFY) ? Buffer::Kind::Stream : Buffer::Kind::Static;
    auto store = std::make_shared<Store>();
    store->bytes.assign(bytes, f.wBitsPerSample == 8 ? 0x80 : 0);
    Buffer* b = new Buffer(core_, kind, flags, f, bytes);
    if (!b->Open(store)) {
        b->Release();
        return DSERR_OUTOFMEMORY;
    }
    *out = b;
    return DS_OK;
}

HRESULT DeviceObject::GetCaps(LPDSCAPS caps) {
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    std::memset(caps, 0, sizeof(DSCAPS));
    caps->dwSize = sizeof(DSCAPS);
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                    DSCAPS_SECONDARY16BIT;
    caps->dwMinSecondarySampleRate = 100;
    caps->dwMaxSecondarySampleRate = 200000;
    caps->dwPrimaryBuffers = 1;
    return DS_OK;
}

HRESULT DeviceObject::DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) {
    if (!original || !duplicate) return DSERR_INVALIDPARAM;
    *duplicate = nullptr;
    ApiLock lock(core_.get());
    Buffer* b = nullptr;
    for (Buffer* candidate : core_->buffers)
        if (static_cast<IDirectSoundBuffer*>(candidate) == original) b = candidate;
    if (!b || b->GetKind() == Buffer::Kind::Primary) return DSERR_INVALIDPARAM;
    Buffer* copy = b->Duplicate();
    if (!copy) return DSERR_OUTOFMEMORY;
    *duplicate = copy;
    return DS_OK;
}

HRESULT DeviceObject::SetCooperativeLevel(HWND, DWORD level) {
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    ApiLock lock(core_.get());
    core_->cooperativeLevel = level;
    return DS_OK;
}

HRESULT DeviceObject::Compact() { return DS_OK; }

HRESULT DeviceObject::GetSpeakerConfig(LPDWORD config) {
    if (!config) return DSERR_INVALIDPARAM;
    *config = 4;  // stereo speakers
    return DS_OK;
}

HRESULT DeviceObject::SetSpeakerConfig(DWORD) { return DS_OK; }
HRESULT DeviceObject::Initialize(LPCGUID) { return DSERR_ALREADYINITIALIZED; }
HRESULT DeviceObject::VerifyCertification(LPDWORD) { return DSERR_UNSUPPORTED; }

}  // namespace ksdsound

using namespace ksdsound;

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
    if (!callback) return DSERR_INVALIDPARAM;
    std::vector<std::string> names;
    {
        std::lock_guard<std::recursive_mutex> guard(ApiMutex());
        ConfigureOpenAl();
        names = DeviceNames();
        ForgetConfigFile();
    }
    if (!callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
    for (size_t i = 0; i < names.size(); ++i) {
        GUID g = DeviceGuid(uint32_t(i));
        if (!callback(&g, names[i].c_str(), "openal", context)) break;
    }
    return DS_OK;
}

namespace {

// The system's sound device could not be opened: the game makes a new
// device after every level, and each later try gives the same answer at
// once, without a word (and without the sound libraries' lines again).
bool g_SystemDeviceMissing = false;
// Why the last device made found no output (NoDeviceReason); empty after one that did.
std::string g_NoDeviceReason;

// The reason in a line the sound libraries print ("ALSA lib conf.c:5180:(fn)
// cannot find card '0'", "AL lib: (EE) ...: Could not open ..."), or "".
std::string LibraryReason(const std::string& line) {
    if (line.rfind("ALSA lib ", 0) == 0) {
        const size_t at = line.find(") ");
        return at == std::string::npos ? std::string() : line.substr(at + 2);
    }
    if (line.rfind("AL lib: ", 0) == 0) {
        const size_t at = line.find("(EE) ");
        return at == std::string::npos ? std::string() : line.substr(at + 5);
    }
    return std::string();
}

// Opens a device of the system with the sound libraries' own messages held
// back (without a sound card ALSA prints nine lines, OpenAL Soft one more).
// What they said goes to standard error as it was when the device opens;
// when it does not, their lines give *why (the first reason) and every
// other line held back is printed.
ALCdevice* OpenSystemDevice(const char* name, std::string* why) {
    std::fflush(stderr);
    FILE* held = std::tmpfile();
    const int saved = held ? dup(2) : -1;
    if (saved >= 0) dup2(fileno(held), 2);
    ALCdevice* device = alcOpenDevice(name);
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    std::string text;
    if (held) {
        std::rewind(held);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, held)) > 0;) text.append(buffer, n);
        std::fclose(held);
    }
    if (device) {
        std::fputs(text.c_str(), stderr);
        return device;
    }
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const std::string reason = LibraryReason(line);
        if (!reason.empty()) {
            if (why->empty()) *why = reason;
        } else if (line.rfind("ALSA lib ", 0) != 0 && line.rfind("AL lib: ", 0) != 0 && !line.empty()) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        at = end + 1;
    }
    return nullptr;
}

}  // namespace

HRESULT DirectSoundCreate8(LPCGUID deviceId, LPDIRECTSOUND8* out, IUnknown* outer) {
    if (outer) return DSERR_NOAGGREGATION;
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> guard(ApiMutex());
    ConfigureOpenAl();
    const Output output = CurrentOutput();
    auto core = std::make_shared<Core>();
    ++g_liveObjects;
    const ALCint attributes[] = {ALC_FREQUENCY, 44100, 0};
    const ALCint loop[] = {
        ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, ALC_FREQUENCY, 44100, 0};
    PlatformFrameClock* frameClock = FrameClockFor(output, Outputs().chosenByCall);
    std::string why;
    if (output.kind == OutputKind::Loopback) {
        core->loopback = true;
        core->device = alcLoopbackOpenDeviceSOFT(nullptr);
        if (core->device) core->context = alcCreateContext(core->device, loop);
    } else if (frameClock && !deviceId) {
        // Mixed by the frame clock: the contexts of the run share its loopback device.
        core->device = FrameMixDevice(frameClock, output);
        core->sharedDevice = true;
        if (core->device) core->context = alcCreateContext(core->device, loop);
        if (core->context) {
            core->frameMixed = true;
            FrameMixAttach(core.get());
        }
    } else {
        std::string name;
        if (deviceId) {
            std::vector<std::string> names = DeviceNames();
            for (size_t i = 0; i < names.size(); ++i)
                if (KsGuidEqual(*deviceId, DeviceGuid(uint32_t(i)))) name = names[i];
            if (name.empty()) return DSERR_INVALIDPARAM;
        }
        const bool wholeRun = output.kind == OutputKind::WaveFile && !Outputs().chosenByCall && name.empty();
        if (wholeRun) {
            // No attributes: a running device keeps its settings and its file.
            core->device = RecorderDevice();
            core->sharedDevice = true;
            if (core->device) core->context = alcCreateContext(core->device, nullptr);
        } else if (!(name.empty() && g_SystemDeviceMissing)) {
            // Without a device once, without one for the rest of the run.
            core->device = OpenSystemDevice(name.empty() ? nullptr : name.c_str(), &why);
            if (core->device) core->context = alcCreateContext(core->device, attributes);
            if (!core->device && name.empty()) g_SystemDeviceMissing = true;
        }
    }
    ForgetConfigFile();
    if (!core->device || !core->context) {
        // A later try at a missing system device answers at once; it keeps
        // the first try's reason.
        if (!why.empty() || g_NoDeviceReason.empty())
            g_NoDeviceReason = std::string(OutputName(output)) + (why.empty() ? "" : ": ") + why;
        return DSERR_NODRIVER;
    }
    g_NoDeviceReason.clear();
    core->Select();
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    DS3DLISTENER& l = core->listener;
    l.dwSize = sizeof(DS3DLISTENER);
    l.vOrientFront = {0, 0, 1};
    l.vOrientTop = {0, 1, 0};
    l.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
    l.flRolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
    l.flDopplerFactor = DS3D_DEFAULTDOPPLERFACTOR;
    core->ApplyListener();
    if (!core->loopback && !core->frameMixed) core->StartServiceThread();
    *out = new DeviceObject(core);
    return DS_OK;
}

namespace ksdsound {

std::string NoDeviceReason() {
    std::lock_guard<std::recursive_mutex> guard(ApiMutex());
    return g_NoDeviceReason;
}

}  // namespace ksdsound
