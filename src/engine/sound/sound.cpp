// The sound system (see sound.h).
#include "sound/sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/inputactions.h"
#include "core/entities/sound.h"
#include "core/game/entitydef.h"
#include "core/sys/camera/camera.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/materials/materials.h"
#include "core/util/profiler.h"
#include "core/util/utils.h"
#include "sound/soundstream.h"
#include "sound/uisoundlink.h"
#include "sound/wavfile.h"
#include "platform/dsound_standin.h"
#include "core/util/mathconst.h"

// Plays the game's sounds through DirectSound. Init opens the device, the primary buffer and the
// listener; CreateSound then gives an entity either a static buffer holding the whole file or a
// stream, found later by the entity's UID. A registered entity sits in one of two lists with a
// reference held on it until RemoveSound or ReleaseAll. Frame restores lost buffers, places the
// listener and moves the sounds that are playing, using deferred settings that take effect
// together at its end; MusicFrame separately feeds the streams. Loudness is a product of linear
// factors, turned into hundredths of a decibel just before it reaches a buffer.
CSound* g_pSound = nullptr;

namespace {

// What a DirectSound error means, in the words of the line that says the game
// plays without sound.
const char* DsErrorWords(HRESULT hr) {
    switch (hr) {
        case DSERR_ALLOCATED: return "another program holds the sound device (DSERR_ALLOCATED)";
        case DSERR_NODRIVER: return "no sound device (DSERR_NODRIVER)";
        case DSERR_UNINITIALIZED: return "the sound device is not started (DSERR_UNINITIALIZED)";
        case DSERR_INVALIDPARAM: return "the sound device refused a setting (DSERR_INVALIDPARAM)";
        case DSERR_UNSUPPORTED: return "the sound device cannot do it (DSERR_UNSUPPORTED)";
        case DSERR_NOAGGREGATION: return "DSERR_NOAGGREGATION";
        case DSERR_OUTOFMEMORY: return "out of memory (DSERR_OUTOFMEMORY)";
        default: return "an error the sound device does not name";
    }
}

// DirectSound calls this once per device while Create enumerates. The default device arrives with
// a null GUID, which hasGuid records, and returning TRUE asks for the next device.
BOOL CollectDevice(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context) {
    auto* list = static_cast<std::vector<TSoundDevice>*>(context);
    TSoundDevice d;
    d.hasGuid = guid != nullptr;
    if (guid) d.guid = *guid;
    d.description = description ? description : "";
    d.module = module ? module : "";
    list->push_back(d);
    return TRUE;
}

// The fallback also serves when the command manager does not exist yet, so the volumes can be read
// at any time.
float CvarValue(const char* name, float fallback) {
    CCvar* v = g_pCmdManager ? g_pCmdManager->FindCvar(name) : nullptr;
    return v ? v->GetFloatVal() : fallback;
}

// Null for a null buffer or one without a 3D interface, which is how callers tell flat sounds from
// placed ones. A non-null result carries a reference that the caller must release.
IDirectSound3DBuffer* Get3D(IDirectSoundBuffer8* buffer) {
    IDirectSound3DBuffer* b3 = nullptr;
    if (buffer && FAILED(buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3))))
        return nullptr;
    return b3;
}

}  // namespace

CSound::CSound() = default;

// Releases the sounds and the device but leaves the console hooks in place; taking those out is
// Destroy's work.
CSound::~CSound() { ReleaseAll(); }

LONG CSound::LinearToHundredthsDb(float v) {
    // Written as a negated test so that NaN also lands here as silence, along with zero and
    // negative values, before log10 sees them.
    if (!(v > 0.0f)) return DSBVOLUME_MIN;
    if (v >= 1.0f) return DSBVOLUME_MAX;
    return std::max<LONG>(DSBVOLUME_MIN, LONG(2000.0f * std::log10(v)));  // truncates toward zero
}

// Maps 0..1 onto 0.65..1 with a square root: 0.25 gives 0.5 * 0.35 + 0.65 = 0.825.
// InverseVolumeCurve undoes it.
float CSound::VolumeCurve(float x) { return std::sqrt(x) * 0.35f + 0.65f; }

float CSound::InverseVolumeCurve(float y) {
    // Zero lies outside the curve's range of 0.65 to 1; without this case it would square to about
    // 3.45 instead of giving silence.
    if (y == 0.0f) return 0.0f;
    // 2.8571427 is 1 / 0.35, so 0.825 gives 0.5 here and 0.25 once squared.
    const float t = (y - 0.65f) * 2.8571427f;
    return t * t;
}

// Prepares the object without opening the device: it keeps the window that Init passes to
// SetCooperativeLevel and lists the devices present. The volumes stay 0 until Init reads the
// console variables. Returns 1 when the enumeration fails.
int32_t CSound::Create(void* window) {
    ReleaseAll();
    m_Window = window;
    m_bEnabled = 1;
    m_3DAlgorithm = 2;
    m_bRestorePending = 0;
    m_SfxVolume = m_MasterVolume = m_MusicVolume = 0;
    m_Devices.clear();
    InstallSoundUILink();
    return FAILED(DirectSoundEnumerateA(&CollectDevice, &m_Devices)) ? 1 : 0;
}

namespace {

// dev_drawsounds, dev_nextsound, dev_prevsound: the debug view (ids 1, 2, 3).
void CmdSoundDebug(CCmd* cmd) {
    if (g_pSound && cmd) g_pSound->DebugCommand(cmd->GetId());
}

const TCmdHook kSoundHooks[] = {
    {"dev_drawsounds", CmdSoundDebug},
    {"dev_nextsound", CmdSoundDebug},
    {"dev_prevsound", CmdSoundDebug},
};

}  // namespace

// The device's set-up steps each may fail; the one line that says the game
// plays without sound names the step that did.
int32_t CSound::Init() {
    // Done before the early return, so a repeated Init installs the hooks again even when the
    // device is already open. Only the object that g_pSound points to does this, since the hook
    // function acts on g_pSound.
    if (g_pSound == this) InstallCmdHooks(kSoundHooks);
    if (m_bInitialized) return 0;
    m_pDebugDrawVar = g_pCmdManager ? g_pCmdManager->FindCvar("r_debugdraw") : nullptr;
    // The design starts the component runtime (CoInitialize) here and stops
    // it in Destroy and on a failure. The sound device here is the platform
    // layer's stand-in over OpenAL, which needs no component runtime, so
    // neither call is made.
    const char* step = "opening the sound device";
    HRESULT hr = DirectSoundCreate8(nullptr, &m_pDevice, nullptr);
    if (SUCCEEDED(hr)) {
        step = "taking the sound device for the game (SetCooperativeLevel)";
        hr = m_pDevice->SetCooperativeLevel(static_cast<HWND>(m_Window), DSSCL_PRIORITY);
    }
    if (SUCCEEDED(hr)) {
        m_Caps = DSCAPS{};
        m_Caps.dwSize = sizeof(DSCAPS);
        m_pDevice->GetCaps(&m_Caps);
        step = "making the primary sound buffer";
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        // The listener interface queried below exists only on a primary buffer created with 3D
        // control.
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
        hr = m_pDevice->CreateSoundBuffer(&desc, &m_pPrimary, nullptr);
        // DS_NO_VIRTUALIZATION reports a substituted 3D algorithm, not a missing buffer, so it
        // counts as plain success.
        if (hr == DS_NO_VIRTUALIZATION) hr = DS_OK;
    }
    if (SUCCEEDED(hr)) {
        step = "setting the primary buffer to 44.1 kHz 16-bit stereo";
        // The fields depend on one another: a stereo 16-bit frame is 2 * 2 = 4 bytes, and 44100
        // frames of 4 bytes make 176400 bytes a second.
        WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        hr = m_pPrimary->SetFormat(&f);
    }
    if (SUCCEEDED(hr))
        hr = m_pPrimary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&m_pListener));
    // With the primary buffer looping, DirectSound keeps its mixer running even while no other
    // buffer plays.
    if (SUCCEEDED(hr)) hr = m_pPrimary->Play(0, 0, DSBPLAY_LOOPING);
    if (FAILED(hr)) {
        // The design reports "Error:  <step> <error name>" (and the engine
        // the failed Init call after it); a person reads one plain line: what
        // failed and that the game goes on without sound. The sound system is
        // made again after every level: a failure said once is not said again.
        std::string what;
        if (m_pDevice == nullptr && hr == DSERR_NODRIVER) {
            const std::string reason = ksdsound::NoDeviceReason();
            what = "no sound device could be opened" + (reason.empty() ? std::string() : " (" + reason + ")");
        } else {
            what = std::string("the sound device failed at ") + step + ": " + DsErrorWords(hr);
        }
        static std::string said;
        // The last message is kept in a function static, so it outlives this object; a failure
        // with different words is still reported.
        if (what != said) ReportMessage(TempFormat("sound: %s; the game plays without sound", what.c_str()));
        said = what;
        // The failure may come after some steps have succeeded, so whatever was opened is given
        // back; pointers still null are skipped.
        ReleaseAll();
        m_bInitialized = 0;
        return 1;
    }
    m_SelectedSound = -1;
    m_bDebugDraw = 0;
    m_bInitialized = 1;
    // Replaces the zero volumes left by Create; with those, every sound created would be silent.
    ReadVolumeCvars();
    return 0;
}

// Gives back the entity references taken at creation, then the buffers and streams, and the device
// last because the others were made from it. Containers are emptied and pointers nulled, so
// calling it again does nothing more.
void CSound::ReleaseAll() {
    for (CESound* e : m_StaticSounds) e->Release();
    for (CESound* e : m_StreamSounds) e->Release();
    m_StaticSounds.clear();
    m_StreamSounds.clear();
    for (auto& b : m_Buffers) b.second->Release();
    m_Buffers.clear();
    m_Streams.clear();
    m_Paths.clear();
    if (m_pListener) m_pListener->Release();
    if (m_pPrimary) m_pPrimary->Release();
    if (m_pDevice) m_pDevice->Release();
    m_pListener = nullptr;
    m_pPrimary = nullptr;
    m_pDevice = nullptr;
    // Only forgotten, not released: SetListenerSource takes no reference.
    m_pListenerSource = nullptr;
}

int32_t CSound::Destroy() {
    if (g_pSound == this) RemoveCmdHooks(kSoundHooks);
    ReleaseAll();
    m_Devices.clear();
    m_bInitialized = 0;
    return 0;
}

void CSound::ReadVolumeCvars() {
    SetMasterVolume(CvarValue("cg_soundvol", 1.0f));
    SetSfxVolume(CvarValue("cg_sfxvol", 1.0f));
    SetMusicVolume(CvarValue("cg_musicvol", 1.0f));
}

// The master volume is a factor of both groups, so both are recomputed; the other two setters
// touch only their own group.
void CSound::SetMasterVolume(float v) {
    m_MasterVolume = v;
    ApplyMusicVolume();
    ApplySfxVolume();
}

void CSound::SetSfxVolume(float v) {
    m_SfxVolume = v;
    ApplySfxVolume();
}

void CSound::SetMusicVolume(float v) {
    m_MusicVolume = v;
    ApplyMusicVolume();
}

float CSound::StaticVolume(CESound* e) const {
    return (e->GetPlayMode() != 0 ? 1.0f : e->GetVolume()) * m_MasterVolume * m_SfxVolume;
}

void CSound::ApplySfxVolume() {
    // Before the device is open only the stored factor changes; sounds created later pick it up
    // from there.
    if (!m_bInitialized) return;
    for (CESound* e : m_StaticSounds)
        if (IDirectSoundBuffer8* b = BufferOf(e))
            b->SetVolume(LinearToHundredthsDb(e->GetVolume() * m_MasterVolume * m_SfxVolume));
}

void CSound::ApplyMusicVolume() {
    if (!m_bInitialized) return;
    for (CESound* e : m_StreamSounds)
        if (CSoundStream* s = StreamOf(e))
            s->Buffer()->SetVolume(LinearToHundredthsDb(e->GetVolume() * m_MasterVolume * m_MusicVolume));
}

// Null for a null entity, a streamed sound or an unregistered one, and callers rely on that to
// ignore such entities. The pointer is borrowed: m_Buffers keeps the reference.
IDirectSoundBuffer8* CSound::BufferOf(CESound* e) const {
    auto found = e ? m_Buffers.find(e->GetUID()) : m_Buffers.end();
    return found == m_Buffers.end() ? nullptr : found->second;
}

CSoundStream* CSound::StreamOf(CESound* e) const {
    auto found = e ? m_Streams.find(e->GetUID()) : m_Streams.end();
    return found == m_Streams.end() ? nullptr : found->second.get();
}

// Returns 0 when the entity is registered and 1 when nothing was made. The record's stream flag
// decides which list and which volume group the sound belongs to.
int32_t CSound::CreateSound(TSoundDef* record, CESound* entity) {
    if (!m_bInitialized || !record || !entity) return 1;
    return record->stream ? CreateStream(record, entity) : CreateStatic(record, entity);
}

bool CSound::WriteSamples(IDirectSoundBuffer8* buffer, const std::vector<uint8_t>& data) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    HRESULT hr = buffer->Lock(0, DWORD(data.size()), &p1, &n1, &p2, &n2, 0);
    // A lost buffer has no memory to lock, so it is restored and the lock tried once more; a
    // second failure is returned to the caller.
    if (hr == DSERR_BUFFERLOST) {
        buffer->Restore();
        hr = buffer->Lock(0, DWORD(data.size()), &p1, &n1, &p2, &n2, 0);
    }
    if (FAILED(hr)) return false;
    // The lock starts at offset 0 and does not wrap, so the first region is the one to fill.
    // Unlock still needs both regions as Lock returned them.
    std::memcpy(p1, data.data(), std::min<size_t>(n1, data.size()));
    return SUCCEEDED(buffer->Unlock(p1, n1, p2, n2));
}

bool CSound::ApplyParameters(IDirectSoundBuffer8* buffer, const TSoundDef* record, CESound* entity) {
    buffer->SetVolume(LinearToHundredthsDb(record->volume * m_MasterVolume * m_SfxVolume));
    // A flat sound has no 3D interface to set, so its volume is all it needs.
    if (!record->is3D) return true;
    IDirectSound3DBuffer* b3 = Get3D(buffer);
    if (!b3) return false;
    DS3DBUFFER p{};
    p.dwSize = sizeof p;
    // Reading the current values first keeps the fields not assigned below, such as the velocity
    // and the default cone, as the buffer has them.
    b3->GetAllParameters(&p);
    p.flMinDistance = record->minDist;
    p.flMaxDistance = record->maxDist;
    float pos[3] = {}, rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    entity->GetWorldTransform(pos, rot);
    // The device's z axis points opposite to the world's, so z is negated here, in UpdateSoundPos
    // and for the listener. All of them must agree, or sounds would come from the wrong side.
    p.vPosition = {pos[0], pos[1], -pos[2]};
    // Both angles must be given; otherwise the buffer keeps the cone it already had.
    if (record->coneInsideAngle != 0 && record->coneOutsideAngle != 0) {
        p.vConeOrientation = {rot[6], rot[7], -rot[8]};
        p.dwInsideConeAngle = DWORD(record->coneInsideAngle);
        p.dwOutsideConeAngle = DWORD(record->coneOutsideAngle);
        // The record holds an attenuation from 0 to 1: 0 leaves the volume outside the cone
        // unchanged, 0.5 gives -5000, that is -50 dB, and 1 gives the device's minimum.
        p.lConeOutsideVolume = LONG(record->coneOutsideVol * -10000.0f);
    }
    p.dwMode = DS3DMODE_NORMAL;
    const HRESULT hr = b3->SetAllParameters(&p, DS3D_IMMEDIATE);
    b3->Release();
    return SUCCEEDED(hr);
}

// A buffer is either lent by another sound of the same file or read anew; both end in the same set-up.
int32_t CSound::CreateStatic(TSoundDef* record, CESound* entity) {
    const char* path = record->path ? record->path : "";
    IDirectSoundBuffer8* buffer = nullptr;
    std::vector<uint8_t> samples;
    // Another entity playing the same file lends its samples, when its buffer
    // is of the same kind: a duplicate keeps its original's 3D control or its
    // lack of it, and a 3D sound made from a flat one would stay silent.
    for (CESound* other : m_StaticSounds) {
        auto p = m_Paths.find(other->GetUID());
        IDirectSoundBuffer8* source = BufferOf(other);
        if (p == m_Paths.end() || p->second != path || !source) continue;
        DSBCAPS caps{};
        caps.dwSize = sizeof caps;
        if (FAILED(source->GetCaps(&caps)) || ((caps.dwFlags & DSBCAPS_CTRL3D) != 0) != (record->is3D != 0)) continue;
        IDirectSoundBuffer* copy = nullptr;
        // A duplicate shares the original's sample memory but has its own position, volume and
        // play state, so several entities can play one file at once.
        if (FAILED(m_pDevice->DuplicateSoundBuffer(source, &copy))) return 1;
        const HRESULT hr = copy->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&buffer));
        copy->Release();
        if (FAILED(hr)) return 1;
        break;
    }
    if (!buffer) {
        TWavFile wav;
        if (LoadWavFile(path, &wav) != 0) return 1;
        // These three checks only warn; the sound is still created in the file's own format.
        if (wav.bitsPerSample != 16) ReportMessage(TempFormat("Warning: %s - not 16 bit", path));
        if (wav.channels != 1) ReportMessage(TempFormat("Warning: %s - not mono", path));
        if (wav.sampleRate != 44100) ReportMessage(TempFormat("Warning: %s - not 44 kHz", path));
        WAVEFORMATEX f{};
        f.wFormatTag = wav.formatTag;
        f.nChannels = wav.channels;
        f.nSamplesPerSec = wav.sampleRate;
        f.nBlockAlign = wav.blockAlign;
        // The file's own sample size (the reader took only 8 or 16 bits): a
        // buffer said to hold 16-bit samples in the blocks of an 8-bit file
        // is refused by the device, and would play noise if it were not.
        f.wBitsPerSample = wav.bitsPerSample;
        f.nAvgBytesPerSec = wav.sampleRate * wav.blockAlign;
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_CTRLVOLUME;
        // DirectSound gives 3D control to mono buffers only, so a file with more channels gets a
        // flat buffer.
        if (record->is3D && wav.channels == 1) {
            desc.guid3DAlgorithm = DS3DALG_HRTF_FULL;
            // With hardware 3D voices the choice of voice is deferred until Play, which is what
            // the voice-management flags in PlaySound require; without them the buffer is placed
            // in software.
            desc.dwFlags = m_Caps.dwMaxHw3DAllBuffers ? (DSBCAPS_LOCDEFER | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D)
                                                      : (DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D | DSBCAPS_LOCSOFTWARE);
        }
        desc.dwBufferBytes = DWORD(wav.data.size());
        desc.lpwfxFormat = &f;
        IDirectSoundBuffer* made = nullptr;
        if (FAILED(m_pDevice->CreateSoundBuffer(&desc, &made, nullptr)) ||
            FAILED(made->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&buffer)))) {
            if (made) made->Release();
            ReportMessage(TempFormat("Error Creating 3d buffer  %s", path));
            return 1;
        }
        // The queried interface holds its own reference, so the creation one is dropped and buffer
        // is the single reference left to manage.
        made->Release();
        samples.swap(wav.data);
    }
    // Samples are empty for a duplicate, whose shared memory is already filled, so only a newly
    // made buffer is written.
    if (!ApplyParameters(buffer, record, entity) || (!samples.empty() && !WriteSamples(buffer, samples))) {
        ReportMessage(TempFormat("Error Writing to  3d buffer  %s", path));
        buffer->Release();
        return 1;
    }
    m_StaticSounds.push_back(entity);
    // The map takes over the buffer's reference. The path is kept for lending the samples to later
    // sounds and for rereading the file after a loss.
    m_Buffers[entity->GetUID()] = buffer;
    m_Paths[entity->GetUID()] = path;
    entity->AddRef();
    return 0;
}

int32_t CSound::CreateStream(TSoundDef* record, CESound* entity) {
    auto stream = std::make_unique<CSoundStream>();
    // Nothing is registered until the stream has opened, so a failure leaves no trace in the
    // lists.
    if (stream->Open(m_pDevice, record->path ? record->path : "") != 0) return 1;
    stream->Buffer()->SetVolume(LinearToHundredthsDb(record->volume * m_MasterVolume * m_MusicVolume));
    m_StreamSounds.push_back(entity);
    m_Streams[entity->GetUID()] = std::move(stream);
    entity->AddRef();
    return 0;
}

void CSound::RemoveSound(CESound* entity) {
    if (!entity) return;
    auto drop = [&](std::vector<CESound*>& list) {
        auto at = std::find(list.begin(), list.end(), entity);
        if (at == list.end()) return false;
        list.erase(at);
        entity->Release();
        return true;
    };
    if (!drop(m_StaticSounds)) drop(m_StreamSounds);
    auto b = m_Buffers.find(entity->GetUID());
    // A static sound has an entry in m_Buffers; anything else is taken for a stream, and erasing a
    // UID that is not there does nothing.
    if (b != m_Buffers.end()) {
        b->second->Release();
        m_Buffers.erase(b);
        m_Paths.erase(entity->GetUID());
    } else {
        m_Streams.erase(entity->GetUID());
    }
}

void CSound::PlaySound(CESound* entity) {
    if (!Ready()) return;
    IDirectSoundBuffer8* b = BufferOf(entity);
    if (!b) return;
    b->SetVolume(LinearToHundredthsDb(StaticVolume(entity)));
    DWORD flags = entity->IsLooped() ? DSBPLAY_LOOPING : 0;
    if (m_Caps.dwMaxHw3DAllBuffers) flags |= DSBPLAY_TERMINATEBY_DISTANCE | DSBPLAY_TERMINATEBY_PRIORITY;
    // A buffer another program took is restored at the next frame.
    if (b->Play(0, 0, flags) == DSERR_BUFFERLOST) RequestRestore();
    // Set even when the buffer was lost, because RestoreLostBuffers restarts only loops that their
    // entity still marks as playing.
    entity->SetPlaying(1);
}

// Plays the sound once from its beginning, without looping and at the volume the buffer already
// has.
void CSound::RestartSound(CESound* entity) {
    if (!Ready()) return;
    IDirectSoundBuffer8* b = BufferOf(entity);
    if (!b) return;
    if (IsPlaying(entity)) StopSound(entity);
    if (b->Play(0, 0, 0) == DSERR_BUFFERLOST) RequestRestore();
}

void CSound::StopSound(CESound* entity) {
    if (!Ready()) return;
    IDirectSoundBuffer8* b = BufferOf(entity);
    if (!b) return;
    b->Stop();
    // Stop leaves the play position where it was; without the rewind the next Play would go on
    // from the middle.
    b->SetCurrentPosition(0);
    entity->SetPlaying(0);
}

// Asks the device, so it turns false when a one-shot ends, while the entity's own playing mark
// stays set until StopSound.
bool CSound::IsPlaying(CESound* entity) {
    if (!Ready()) return false;
    IDirectSoundBuffer8* b = BufferOf(entity);
    DWORD status = 0;
    return b && SUCCEEDED(b->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

void CSound::PlayMusic(CESound* entity) {
    if (!Ready()) return;
    CSoundStream* s = StreamOf(entity);
    if (!s) return;
    const float v = CvarValue("cg_musicvol", 1.0f) * m_MusicVolume * m_MasterVolume;
    s->Buffer()->SetVolume(LinearToHundredthsDb(v));
    // The stream's buffer loops while MusicFrame refills it, and MusicFrame visits only entities
    // marked as playing, hence the mark below.
    s->Buffer()->Play(0, 0, DSBPLAY_LOOPING);
    entity->SetPlaying(1);
}

// Goes on from where PauseStream stopped, since neither of them moves the play position or changes
// the volume.
void CSound::ResumeStream(CESound* entity) {
    if (!Ready()) return;
    if (CSoundStream* s = StreamOf(entity)) {
        s->Buffer()->Play(0, 0, DSBPLAY_LOOPING);
        entity->SetPlaying(1);
    }
}

void CSound::PauseStream(CESound* entity) {
    if (!Ready()) return;
    if (CSoundStream* s = StreamOf(entity)) {
        s->Buffer()->Stop();
        entity->SetPlaying(0);
    }
}

void CSound::MuteMusic(CESound* entity) {
    if (!Ready()) return;
    if (CSoundStream* s = StreamOf(entity)) {
        // The entity's volume is zeroed too, so that a later ApplyMusicVolume computes silence
        // again. The stream itself keeps running.
        entity->SetVolume(0);
        s->Buffer()->SetVolume(DSBVOLUME_MIN);
    }
}

void CSound::Reset3DMode(CESound* entity, int32_t mode) {
    if (!Ready()) return;
    IDirectSound3DBuffer* b3 = Get3D(BufferOf(entity));
    if (!b3) return;
    // The mode is kept on the entity, where StaticVolume reads it; the device is set to normal 3D
    // mode whatever the value. A flat sound returns above and keeps its old mode.
    entity->SetPlayMode(mode);
    b3->SetMode(DS3DMODE_NORMAL, DS3D_DEFERRED);
    b3->Release();
}

void CSound::UpdateSoundPos(CESound* entity, int32_t immediate) {
    if (!Ready()) return;
    IDirectSoundBuffer8* b = BufferOf(entity);
    IDirectSound3DBuffer* b3 = Get3D(b);
    if (!b3) return;
    float pos[3] = {}, rot[9] = {};
    entity->GetWorldTransform(pos, rot);
    DWORD status = 0;
    b->GetStatus(&status);
    // The replay timer is consulted only while the buffer is silent; when it answers yes, the
    // sound starts again.
    if (!(status & DSBSTATUS_PLAYING) && entity->UpdateReplayTimer()) PlaySound(entity);
    // A deferred position waits for CommitDeferredSettings at the end of Frame; pass immediate
    // when the change must be heard without it.
    b3->SetPosition(pos[0], pos[1], -pos[2], immediate ? DS3D_IMMEDIATE : DS3D_DEFERRED);
    b3->Release();
}

// A non-null source switches on the 3D part of Frame, which is run at once so the listener is
// placed without waiting. The position itself comes from g_pCamera, not from the source.
void CSound::SetListenerSource(CEBase* source) {
    m_pListenerSource = source;
    if (source) Frame();
}

int32_t CSound::Frame() {
    if (!Ready()) return 0;
    // Comes before the listener test, so lost buffers are recovered even while there is no
    // listener source.
    RestoreLostBuffers();
    if (!m_pListenerSource || !m_pListener) return 0;
    if (g_pCamera) {
        float position[3] = {}, forward[3] = {0, 0, 1}, up[3], right[3];
        g_pCamera->GetFrameVectors(position, forward, up, right);
        // The up vector is fixed to the world's y axis; the camera's own up is not passed on, so a
        // roll of the camera does not tilt the hearing.
        m_pListener->SetOrientation(forward[0], forward[1], -forward[2], 0, 1, 0, DS3D_DEFERRED);
        m_pListener->SetPosition(position[0], position[1], -position[2], DS3D_DEFERRED);
    }
    for (size_t i = m_StaticSounds.size(); i-- > 0;) {
        CESound* e = m_StaticSounds[i];
        // Playing as the entity knows it: a one-shot whose buffer has come to
        // its end is still visited, so that its random replay can start it.
        if (!e->IsActive() || e->GetGroupId() == kMaterialSoundImpact || !e->IsPlaying()) continue;
        // The interface is fetched only as a test: flat sounds have no position to update and are
        // skipped.
        IDirectSound3DBuffer* b3 = Get3D(BufferOf(e));
        if (!b3) continue;
        b3->Release();
        CProfileScope scope("CSound::Frame: UpdateSoundPos");
        UpdateSoundPos(e, 0);
    }
    if (m_bDebugDraw) DrawSelectedSound();
    // Applies the listener's and the sounds' deferred changes in one go, so they are heard moving
    // together. Without it the deferred settings would stay pending.
    m_pListener->CommitDeferredSettings();
    return 0;
}

// Needs no listener source, unlike the 3D part of Frame, so music can be kept fed without one.
int32_t CSound::MusicFrame() {
    if (!Ready()) return 0;
    for (size_t i = m_StreamSounds.size(); i-- > 0;) {
        CESound* e = m_StreamSounds[i];
        if (!e->IsPlaying()) continue;
        if (CSoundStream* s = StreamOf(e)) s->Refill();
    }
    return 0;
}

void CSound::RequestRestore() { m_bRestorePending = 1; }

void CSound::RestoreLostBuffers() {
    if (!m_bRestorePending) return;
    // Cleared before the work, so that a PlaySound below that finds its buffer lost again can ask
    // for another pass.
    m_bRestorePending = 0;
    // A copy is walked because RemoveSound takes entries out of m_StaticSounds.
    std::vector<CESound*> visit = m_StaticSounds;
    for (CESound* e : visit) {
        IDirectSoundBuffer8* b = BufferOf(e);
        DWORD status = 0;
        if (!b || FAILED(b->GetStatus(&status)) || !(status & DSBSTATUS_BUFFERLOST)) continue;
        if (b->Restore() == DSERR_BUFFERLOST) continue;  // still taken: left for a later restore
        TWavFile wav;
        // Restore brings back the memory but not its contents, so the samples are read from the
        // file again; a sound whose file cannot be read or written back is removed.
        if (LoadWavFile(m_Paths[e->GetUID()].c_str(), &wav) != 0 || !WriteSamples(b, wav.data)) {
            RemoveSound(e);
            continue;
        }
        // A loop that was playing when it was lost goes on (a one-shot has
        // had its moment).
        if (e->IsPlaying() && e->IsLooped()) PlaySound(e);
    }
}

void CSound::Disable() { m_bEnabled = 0; }

void CSound::Enable() {
    m_bEnabled = 1;
    // Opens the device if that has not succeeded yet; when it fails, the system goes back to
    // disabled.
    if (!m_bInitialized && Init() != 0) m_bEnabled = 0;
}

// Lists the static sounds without a parent, in creation order. m_SelectedSound is an index into
// this list, which is rebuilt on every call, so the same index can mean another sound after one is
// added or removed.
std::vector<CESound*> CSound::FreeStandingSounds() const {
    std::vector<CESound*> list;
    for (CESound* e : m_StaticSounds)
        if (!e->GetParent()) list.push_back(e);
    return list;
}

void CSound::DebugCommand(int32_t command) {
    const std::vector<CESound*> list = FreeStandingSounds();
    const int32_t n = int32_t(list.size());
    switch (command) {
        case kSoundCmdDrawSounds:
            m_bDebugDraw = !m_bDebugDraw;
            if (m_bDebugDraw && m_SelectedSound < 0 && n > 0) m_SelectedSound = 0;
            break;
        case kSoundCmdNextSound:
            // Wraps at both ends: with three sounds, next goes from 2 to 0 and previous from 0 to
            // 2. From the unselected -1, next gives 0 and previous gives the last.
            if (n > 0) m_SelectedSound = m_SelectedSound + 1 >= n ? 0 : m_SelectedSound + 1;
            break;
        case kSoundCmdPrevSound:
            if (n > 0) m_SelectedSound = m_SelectedSound - 1 < 0 ? n - 1 : m_SelectedSound - 1;
            break;
        default: break;
    }
}

void CSound::DrawSelectedSound() {
    const std::vector<CESound*> list = FreeStandingSounds();
    // The list may have shrunk since the selection was made, so the index is checked again here.
    if (m_SelectedSound < 0 || m_SelectedSound >= int32_t(list.size()) || !g_pDbgDraw) return;
    CESound* e = list[size_t(m_SelectedSound)];
    IDirectSound3DBuffer* b3 = Get3D(BufferOf(e));
    if (!b3) return;
    m_DebugParams.dwSize = sizeof m_DebugParams;
    b3->GetAllParameters(&m_DebugParams);
    b3->Release();
    // The device's positions have z negated: back to the world's.
    const DS3DBUFFER& d = m_DebugParams;
    const float at[3] = {d.vPosition.x, d.vPosition.y, -d.vPosition.z};
    const uint32_t kYellow = 0xFFFFFF00u;
    // A 0.2-unit box, the axes (x red, y green, z blue) and the file's name, for this frame.
    const float low[3] = {-0.1f, -0.1f, -0.1f}, high[3] = {0.1f, 0.1f, 0.1f};
    g_pDbgDraw->AddBox(at, low, high, kYellow, 0.0f);
    const uint32_t axisColour[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    for (int axis = 0; axis < 3; ++axis) {
        float end[3] = {at[0], at[1], at[2]};
        end[axis] += 0.5f;
        g_pDbgDraw->AddLine(at, end, axisColour[axis], 0.0f);
    }
    // The cone, when it is one: its direction, and its inside and outside
    // angles as circles one unit along it.
    if (d.dwInsideConeAngle < 360 && d.dwOutsideConeAngle < 360) {
        float dir[3] = {d.vConeOrientation.x, d.vConeOrientation.y, -d.vConeOrientation.z};
        const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        // A zero direction cannot be normalised, so the cone is left out.
        if (length > 0.0f) {
            for (float& c : dir) c /= length;
            const float centre[3] = {at[0] + dir[0], at[1] + dir[1], at[2] + dir[2]};
            g_pDbgDraw->AddLine(at, centre, kYellow, 0.0f);
            const float kHalfDegree = 0.5f * kPi / 180.0f;
            // The angles are full cone angles, so half of one gives the radius at distance 1: 90
            // degrees gives tan(45) = 1. The inside circle is yellow, the outside one orange.
            g_pDbgDraw->AddCircle(centre, dir, std::tan(float(d.dwInsideConeAngle) * kHalfDegree), kYellow, 0.0f);
            g_pDbgDraw->AddCircle(centre, dir, std::tan(float(d.dwOutsideConeAngle) * kHalfDegree), 0xFFFF8000u, 0.0f);
        }
    }
    const auto path = m_Paths.find(e->GetUID());
    g_pDbgDraw->AddText(at, path != m_Paths.end() ? path->second.c_str() : (e->GetPath() ? e->GetPath() : ""), kYellow,
                        0.0f);
}
