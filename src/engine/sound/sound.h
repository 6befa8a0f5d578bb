// The sound system: every sound and all music of the game.
//
// What it is for. `CSound` (`g_pSound`) plays the sounds of "sound" entities
// (CESound, core/entities/sound.h) through the platform's sound device:
// one-shot and looping effects from WAV files in static buffers, placed in
// 3D when their definition asks for it, and music or long ambiences decoded
// from Ogg Vorbis into a ring that MusicFrame refills once per frame
// (CSoundStream). It applies the three volume settings (`cg_soundvol`,
// `cg_sfxvol`, `cg_musicvol`), moves 3D sounds with their entities, points
// the listener along the camera and offers the developer commands that show
// sounds ("dev_drawsounds", "dev_nextsound", "dev_prevsound").
//
// How data flows. The game spawns a sound entity and calls CreateSound with
// the definition's sound record: a WAV file becomes a buffer (duplicated
// from another entity's buffer of the same file), an Ogg file a stream.
// Gameplay asks the entity's sound slots to play; the slots call PlaySound,
// StopSound and UpdateSoundPos here. Frame (in the game part of the engine
// frame) moves the listener to the camera and the playing 3D sounds to their
// entities, committing all 3D settings at once; MusicFrame (early in every
// frame) refills the streams.
//
// Who owns what. The sound system owns the device, its buffers and streams;
// it references (AddRef) every entity it holds a buffer for and releases it
// when the sound is removed. The engine destroys and re-creates it at every
// unload, so nothing of a level outlives it.
//
// Volumes. A linear volume v in 0..1 (the product of the entity's, the
// master and the sfx or music settings) becomes 2000 log10 v hundredths of a
// decibel, clamped to -10000 (v = 0.5 is -6 dB). A plain linear-to-decibel
// mapping, trunc(-10000 x (1 - v)), would make the shipped settings
// inaudible: the menu music plays at cg_musicvol x music x master = 0.7 x 0.7
// x 1 = 0.49, which that mapping turns into -51 dB. Values outside 0..1 (a
// console setting of 2) are clamped, so the device never gets a volume it
// refuses.
//
// Lost buffers. When another program takes the device, static buffers are
// lost: a sound played on one asks for a restore, and so does the window
// when it is activated again (CEngine::Activate); the next Frame restores
// every lost buffer, writes its file's samples again and lets a loop that
// was playing play on.
//
// When no sound device opens (Init fails), the game runs silent: every
// operation does nothing and CreateSound answers 1.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/isubsystem.h"
#include "platform/dsound.h"

class CEBase;
class CESound;
class CCvar;
class CSoundStream;
struct TSoundDef;

// One device reported by the platform.
struct TSoundDevice {
    bool hasGuid = false;  // false: the primary (default) device
    GUID guid{};
    std::string description;
    std::string module;
};

class CSound : public ISubsystem {
public:
    CSound();
    ~CSound() override;

    // Empties the tables, keeps the window and lists the devices. 0, or 1
    // when the device list cannot be had.
    int32_t Create(void* window) override;
    // Opens the default device, its primary buffer and listener. 0 or 1
    // (said once: "sound: <what failed>; the game plays without sound"; the
    // game then runs silent).
    int32_t Init() override;
    // Releases every buffer, stream, the listener and the device. 0.
    int32_t Destroy() override;
    // Listener to the camera, playing 3D sounds to their entities, commit.
    int32_t Frame() override;
    // Refills the playing streams.
    virtual int32_t MusicFrame();
    // Restores lost static buffers (only after RequestRestore).
    virtual void RestoreLostBuffers();
    virtual void RequestRestore();
    // Reads `cg_soundvol`, `cg_sfxvol` and `cg_musicvol`.
    virtual void ReadVolumeCvars();
    virtual void SetMasterVolume(float v);
    virtual float GetMasterVolume() const { return m_MasterVolume; }
    virtual void SetSfxVolume(float v);
    virtual float GetSfxVolume() const { return m_SfxVolume; }
    virtual void SetMusicVolume(float v);
    virtual float GetMusicVolume() const { return m_MusicVolume; }
    // Makes the entity's buffer or stream from the sound record. 0 or 1.
    virtual int32_t CreateSound(TSoundDef* record, CESound* entity);
    virtual void RemoveSound(CESound* entity);
    virtual void PlaySound(CESound* entity);
    // Stops it if it plays, then plays it once.
    virtual void RestartSound(CESound* entity);
    // Plays a stream looping at cg_musicvol x music x master.
    virtual void PlayMusic(CESound* entity);
    // The entity's volume becomes 0 and its stream silent (it keeps running).
    virtual void MuteMusic(CESound* entity);
    virtual void StopSound(CESound* entity);
    virtual void Reset3DMode(CESound* entity, int32_t mode);
    virtual bool IsPlaying(CESound* entity);
    // Moves the entity's 3D buffer to the entity (replaying it when its
    // random replay timer says so); immediate or deferred to the commit.
    virtual void UpdateSoundPos(CESound* entity, int32_t immediate);
    virtual void ResumeStream(CESound* entity);
    virtual void PauseStream(CESound* entity);
    // The listener follows the camera while a source (the player) is set.
    virtual void SetListenerSource(CEBase* source);
    virtual void ApplySfxVolume();
    virtual void ApplyMusicVolume();
    virtual void Disable();
    virtual void Enable();
    // 1 "dev_drawsounds", 2 "dev_nextsound", 3 "dev_prevsound".
    virtual void DebugCommand(int32_t command);
    // Slider position <-> volume setting of the sound menu.
    static float VolumeCurve(float x);
    static float InverseVolumeCurve(float y);
    virtual const std::vector<TSoundDevice>& GetDeviceInfo() const { return m_Devices; }

    // Hundredths of a decibel for a linear volume (see the file comment).
    static LONG LinearToHundredthsDb(float v);

    // For tests and the debug view.
    bool IsInitialized() const { return m_bInitialized != 0; }
    int32_t StaticCount() const { return int32_t(m_StaticSounds.size()); }
    int32_t StreamCount() const { return int32_t(m_StreamSounds.size()); }
    IDirectSoundBuffer8* BufferOf(CESound* entity) const;
    CSoundStream* StreamOf(CESound* entity) const;
    IDirectSound8* Device() const { return m_pDevice; }
    int32_t SelectedSound() const { return m_SelectedSound; }
    bool IsDebugDrawOn() const { return m_bDebugDraw != 0; }

private:
    bool Ready() const { return m_bEnabled && m_bInitialized; }
    int32_t CreateStatic(TSoundDef* record, CESound* entity);
    int32_t CreateStream(TSoundDef* record, CESound* entity);
    // Writes WAV samples into a buffer in one lock (restoring it when lost).
    bool WriteSamples(IDirectSoundBuffer8* buffer, const std::vector<uint8_t>& data);
    // Volume, and for 3D buffers the 3D parameters from the record and the entity.
    bool ApplyParameters(IDirectSoundBuffer8* buffer, const TSoundDef* record, CESound* entity);
    float StaticVolume(CESound* entity) const;
    void ReleaseAll();
    // The static sounds without a parent entity (those the debug view shows).
    std::vector<CESound*> FreeStandingSounds() const;
    void DrawSelectedSound();

    std::vector<CESound*> m_StreamSounds;
    std::vector<CESound*> m_StaticSounds;
    float m_SfxVolume = 0, m_MasterVolume = 0, m_MusicVolume = 0;
    CEBase* m_pListenerSource = nullptr;
    uint8_t m_bEnabled = 0;
    uint8_t m_bInitialized = 0;
    std::vector<TSoundDevice> m_Devices;
    int32_t m_3DAlgorithm = 2;
    void* m_Window = nullptr;
    std::map<int32_t, IDirectSoundBuffer8*> m_Buffers;           // by entity UID
    std::map<int32_t, std::unique_ptr<CSoundStream>> m_Streams;  // by entity UID
    std::map<int32_t, std::string> m_Paths;                      // static sounds' files, for restore
    IDirectSound8* m_pDevice = nullptr;
    IDirectSoundBuffer* m_pPrimary = nullptr;
    IDirectSound3DListener* m_pListener = nullptr;
    DSCAPS m_Caps{};
    uint8_t m_bRestorePending = 0;
    CCvar* m_pDebugDrawVar = nullptr;
    uint8_t m_bDebugDraw = 0;
    int32_t m_SelectedSound = -1;
    DS3DBUFFER m_DebugParams{};
};

extern CSound* g_pSound;

// A sound system is there and has its device. When not, the game runs
// silent (said once when the device failed): a sound entity that cannot be
// made then is no news, and spawners leave it unreported.
inline bool SoundSystemRunning() { return g_pSound && g_pSound->IsInitialized(); }
