// The platform's sound interface: the device, its sound buffers, their 3D
// controls, the 3D listener and position notifications, as the game calls
// them by their Windows names.
//
// What stands behind it. The device is an OpenAL Soft device and context
// (dsound_standin.h says which output is opened: the system's sound device,
// OpenAL Soft's null output, its wave-file writer, or a loopback device that
// the caller renders). Every secondary buffer keeps its bytes in memory, in
// the format it was created with, and plays through one OpenAL source:
// - a buffer created without DSBCAPS_CTRLPOSITIONNOTIFY is a static buffer:
//   its bytes become one OpenAL buffer when it is played after a write
//   (duplicates share the bytes and that OpenAL buffer); a write made while
//   the buffer plays is heard from its next Play;
// - a buffer created with DSBCAPS_CTRLPOSITIONNOTIFY is a stream buffer: a
//   ring whose bytes are fed to a streaming source a few tens of
//   milliseconds ahead of the play cursor, so that what the caller writes
//   behind the play cursor is heard when the cursor comes round again.
// The play cursor is the byte the source is playing, read from OpenAL, so it
// advances with the samples the device has really mixed. The write cursor
// of a stream buffer is the end of what has been handed to OpenAL: the
// caller must not change the bytes between the two.
//
// Conventions kept from the platform: volumes are hundredths of a decibel
// (0 full, -10000 silent); 3D coordinates are left-handed (x right, y up,
// z forward from a listener facing +z), so they reach OpenAL with z negated;
// distances use the inverse-distance law clamped between the minimum and the
// maximum distance with the listener's rolloff factor; a cone's outside
// volume is in hundredths of a decibel. 3D settings given DS3D_DEFERRED wait
// for the listener's CommitDeferredSettings, which applies all of them at
// once. A buffer created without DSBCAPS_CTRL3D answers no 3D interface; a
// 3D buffer must be mono.
//
// Thread safety: every call may come from any thread; a device and its
// buffers share one lock. Feeding stream buffers and signalling
// notifications happens on the device's own service thread (none for a
// loopback device, whose caller renders and feeds it).
#pragma once
#include "platform/d3d9_types.h"
#include "platform/d3d9_com.h"
#include "platform/wintypes.h"

typedef float D3DVALUE;
typedef const GUID* LPCGUID;
typedef GUID* LPGUID;

// ---- Wave formats ---------------------------------------------------------------
#ifndef WAVE_FORMAT_PCM
#define WAVE_FORMAT_PCM 1
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX, *LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;
#endif

// ---- Results ----------------------------------------------------------------------
#define DS_OK S_OK
#define DS_NO_VIRTUALIZATION ((HRESULT)0x0878000AL)
#define DSERR_ALLOCATED ((HRESULT)0x8878000AL)
#define DSERR_CONTROLUNAVAIL ((HRESULT)0x8878001EL)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL ((HRESULT)0x88780032L)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED ((HRESULT)0x88780046L)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT ((HRESULT)0x88780064L)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER ((HRESULT)0x88780078L)
#define DSERR_ALREADYINITIALIZED ((HRESULT)0x88780082L)
#define DSERR_NOAGGREGATION ((HRESULT)0x80040110L)
#define DSERR_BUFFERLOST ((HRESULT)0x88780096L)
#define DSERR_OTHERAPPHASPRIO ((HRESULT)0x887800A0L)
#define DSERR_UNINITIALIZED ((HRESULT)0x887800AAL)
#define DSERR_NOINTERFACE E_NOINTERFACE

// ---- Cooperative levels, capabilities and flags ----------------------------------
#define DSSCL_NORMAL 0x00000001
#define DSSCL_PRIORITY 0x00000002
#define DSSCL_EXCLUSIVE 0x00000003
#define DSSCL_WRITEPRIMARY 0x00000004

#define DSCAPS_PRIMARYMONO 0x00000001
#define DSCAPS_PRIMARYSTEREO 0x00000002
#define DSCAPS_PRIMARY8BIT 0x00000004
#define DSCAPS_PRIMARY16BIT 0x00000008
#define DSCAPS_CONTINUOUSRATE 0x00000010
#define DSCAPS_EMULDRIVER 0x00000020
#define DSCAPS_SECONDARYMONO 0x00000100
#define DSCAPS_SECONDARYSTEREO 0x00000200
#define DSCAPS_SECONDARY8BIT 0x00000400
#define DSCAPS_SECONDARY16BIT 0x00000800

#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
#define DSBCAPS_CTRL3D 0x00000010
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_CTRLFX 0x00000200
#define DSBCAPS_STICKYFOCUS 0x00004000
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000
#define DSBCAPS_LOCDEFER 0x00040000

#define DSBPLAY_LOOPING 0x00000001
#define DSBPLAY_LOCHARDWARE 0x00000002
#define DSBPLAY_LOCSOFTWARE 0x00000004
#define DSBPLAY_TERMINATEBY_TIME 0x00000008
#define DSBPLAY_TERMINATEBY_DISTANCE 0x00000010
#define DSBPLAY_TERMINATEBY_PRIORITY 0x00000020

#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_BUFFERLOST 0x00000002
#define DSBSTATUS_LOOPING 0x00000004
#define DSBSTATUS_LOCHARDWARE 0x00000008
#define DSBSTATUS_LOCSOFTWARE 0x00000010
#define DSBSTATUS_TERMINATED 0x00000020

#define DSBLOCK_FROMWRITECURSOR 0x00000001
#define DSBLOCK_ENTIREBUFFER 0x00000002

#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0
#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF
#define DSBPN_OFFSETSTOP 0xFFFFFFFF

#define DS3D_IMMEDIATE 0x00000000
#define DS3D_DEFERRED 0x00000001
#define DS3DMODE_NORMAL 0x00000000
#define DS3DMODE_HEADRELATIVE 0x00000001
#define DS3DMODE_DISABLE 0x00000002
#define DS3D_MINDISTANCEFACTOR 1.175494351e-38f
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_MAXROLLOFFFACTOR 10.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f
#define DS3D_MAXDOPPLERFACTOR 10.0f
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
#define DS3D_MINCONEANGLE 0
#define DS3D_MAXCONEANGLE 360
#define DS3D_DEFAULTCONEANGLE 360
#define DS3D_DEFAULTCONEOUTSIDEVOLUME 0

// ---- Records ----------------------------------------------------------------------
typedef struct _DSCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwMinSecondarySampleRate;
    DWORD dwMaxSecondarySampleRate;
    DWORD dwPrimaryBuffers;
    DWORD dwMaxHwMixingAllBuffers;
    DWORD dwMaxHwMixingStaticBuffers;
    DWORD dwMaxHwMixingStreamingBuffers;
    DWORD dwFreeHwMixingAllBuffers;
    DWORD dwFreeHwMixingStaticBuffers;
    DWORD dwFreeHwMixingStreamingBuffers;
    DWORD dwMaxHw3DAllBuffers;
    DWORD dwMaxHw3DStaticBuffers;
    DWORD dwMaxHw3DStreamingBuffers;
    DWORD dwFreeHw3DAllBuffers;
    DWORD dwFreeHw3DStaticBuffers;
    DWORD dwFreeHw3DStreamingBuffers;
    DWORD dwTotalHwMemBytes;
    DWORD dwFreeHwMemBytes;
    DWORD dwMaxContigFreeHwMemBytes;
    DWORD dwUnlockTransferRateHwBuffers;
    DWORD dwPlayCpuOverheadSwBuffers;
    DWORD dwReserved1;
    DWORD dwReserved2;
} DSCAPS, *LPDSCAPS;

typedef struct _DSBCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwUnlockTransferRate;
    DWORD dwPlayCpuOverhead;
} DSBCAPS, *LPDSBCAPS;

typedef struct _DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    LPWAVEFORMATEX lpwfxFormat;
    GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

typedef struct _DS3DBUFFER {
    DWORD dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    DWORD dwInsideConeAngle;
    DWORD dwOutsideConeAngle;
    D3DVECTOR vConeOrientation;
    LONG lConeOutsideVolume;
    D3DVALUE flMinDistance;
    D3DVALUE flMaxDistance;
    DWORD dwMode;
} DS3DBUFFER, *LPDS3DBUFFER;
typedef const DS3DBUFFER* LPCDS3DBUFFER;

typedef struct _DS3DLISTENER {
    DWORD dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    D3DVECTOR vOrientFront;
    D3DVECTOR vOrientTop;
    D3DVALUE flDistanceFactor;
    D3DVALUE flRolloffFactor;
    D3DVALUE flDopplerFactor;
} DS3DLISTENER, *LPDS3DLISTENER;
typedef const DS3DLISTENER* LPCDS3DLISTENER;

typedef struct _DSBPOSITIONNOTIFY {
    DWORD dwOffset;
    HANDLE hEventNotify;
} DSBPOSITIONNOTIFY, *LPDSBPOSITIONNOTIFY;
typedef const DSBPOSITIONNOTIFY* LPCDSBPOSITIONNOTIFY;

// ---- Interface identifiers and 3D algorithms --------------------------------------
extern const GUID IID_IDirectSound8;
extern const GUID IID_IDirectSoundBuffer;
extern const GUID IID_IDirectSoundBuffer8;
extern const GUID IID_IDirectSound3DBuffer;
extern const GUID IID_IDirectSound3DListener;
extern const GUID IID_IDirectSoundNotify;
extern const GUID DS3DALG_DEFAULT;  // all zero: the device's own choice
extern const GUID DS3DALG_NO_VIRTUALIZATION;
extern const GUID DS3DALG_HRTF_FULL;
extern const GUID DS3DALG_HRTF_LIGHT;

// ---- Interfaces -------------------------------------------------------------------
class IDirectSoundBuffer;

// The device: makes buffers and answers its capabilities.
class IDirectSound8 : public IUnknown {
public:
    // desc: DSBCAPS_PRIMARYBUFFER (no size, no format) gives the primary
    // buffer (one per device); otherwise a secondary buffer of dwBufferBytes
    // (DSBSIZE_MIN..DSBSIZE_MAX, whole blocks) in the PCM format given (1 or
    // 2 channels, 8 or 16 bits, 100..200000 Hz). A 3D buffer must be mono.
    // outer must be null (DSERR_NOAGGREGATION). DSERR_UNINITIALIZED before
    // SetCooperativeLevel.
    virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer, IUnknown* outer) = 0;
    // Fills caps (dwSize must be sizeof(DSCAPS)). The stand-in mixes in
    // software: every hardware count is 0.
    virtual HRESULT GetCaps(LPDSCAPS caps) = 0;
    // A new secondary buffer that shares the original's bytes, with its own
    // play state, volume and 3D settings (copied from the original).
    virtual HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
    virtual HRESULT Compact() = 0;
    virtual HRESULT GetSpeakerConfig(LPDWORD config) = 0;
    virtual HRESULT SetSpeakerConfig(DWORD config) = 0;
    virtual HRESULT Initialize(LPCGUID device) = 0;
    virtual HRESULT VerifyCertification(LPDWORD certified) = 0;
};

// A buffer. Offsets and sizes are bytes; positions stay inside the buffer.
class IDirectSoundBuffer : public IUnknown {
public:
    virtual HRESULT GetCaps(LPDSBCAPS caps) = 0;
    // play: the byte being played; write: the first byte the caller may
    // change (for a static buffer the byte after the play cursor's block).
    virtual HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) = 0;
    virtual HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) = 0;
    virtual HRESULT GetVolume(LPLONG volume) = 0;
    virtual HRESULT GetPan(LPLONG pan) = 0;
    virtual HRESULT GetFrequency(LPDWORD frequency) = 0;
    // DSBSTATUS_* bits.
    virtual HRESULT GetStatus(LPDWORD status) = 0;
    virtual HRESULT Initialize(IDirectSound8* device, LPCDSBUFFERDESC desc) = 0;
    // Two regions: from offset to the end of the buffer, then from its start,
    // together `bytes` long (DSBLOCK_ENTIREBUFFER: the whole buffer;
    // DSBLOCK_FROMWRITECURSOR: from the write cursor). DSERR_BUFFERLOST on a
    // lost buffer (Restore, then lock again); DSERR_INVALIDCALL while locked.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2, LPDWORD bytes2,
                         DWORD flags) = 0;
    // Plays from the current position, once or (DSBPLAY_LOOPING) round and
    // round. The primary buffer must be played looping.
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT SetCurrentPosition(DWORD position) = 0;
    virtual HRESULT SetFormat(LPCWAVEFORMATEX format) = 0;
    // -10000..0 (DSBCAPS_CTRLVOLUME); on the primary buffer, the whole mix.
    virtual HRESULT SetVolume(LONG volume) = 0;
    virtual HRESULT SetPan(LONG pan) = 0;
    virtual HRESULT SetFrequency(DWORD frequency) = 0;
    // Stops playing and keeps the position (Play goes on from there).
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) = 0;
    // Makes a lost buffer usable again; its bytes are then silence and must
    // be written anew. DSERR_BUFFERLOST while the device is still taken.
    virtual HRESULT Restore() = 0;
};

class IDirectSoundBuffer8 : public IDirectSoundBuffer {
public:
    virtual HRESULT SetFX(DWORD count, const void* descs, LPDWORD results) = 0;
    virtual HRESULT AcquireResources(DWORD flags, DWORD count, LPDWORD results) = 0;
    virtual HRESULT GetObjectInPath(REFGUID object, DWORD index, REFGUID iid, LPVOID* out) = 0;
};

// A secondary 3D buffer's place and shape in the listener's world. `apply`
// is DS3D_IMMEDIATE or DS3D_DEFERRED.
class IDirectSound3DBuffer : public IUnknown {
public:
    virtual HRESULT GetAllParameters(LPDS3DBUFFER params) = 0;
    virtual HRESULT GetConeAngles(LPDWORD inside, LPDWORD outside) = 0;
    virtual HRESULT GetConeOrientation(D3DVECTOR* orientation) = 0;
    virtual HRESULT GetConeOutsideVolume(LPLONG volume) = 0;
    virtual HRESULT GetMaxDistance(D3DVALUE* distance) = 0;
    virtual HRESULT GetMinDistance(D3DVALUE* distance) = 0;
    virtual HRESULT GetMode(LPDWORD mode) = 0;
    virtual HRESULT GetPosition(D3DVECTOR* position) = 0;
    virtual HRESULT GetVelocity(D3DVECTOR* velocity) = 0;
    virtual HRESULT SetAllParameters(LPCDS3DBUFFER params, DWORD apply) = 0;
    virtual HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) = 0;
    virtual HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
    virtual HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) = 0;
    virtual HRESULT SetMaxDistance(D3DVALUE distance, DWORD apply) = 0;
    virtual HRESULT SetMinDistance(D3DVALUE distance, DWORD apply) = 0;
    virtual HRESULT SetMode(DWORD mode, DWORD apply) = 0;
    virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
    virtual HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
};

// The one listener, from the primary buffer made with DSBCAPS_CTRL3D.
class IDirectSound3DListener : public IUnknown {
public:
    virtual HRESULT GetAllParameters(LPDS3DLISTENER params) = 0;
    virtual HRESULT GetDistanceFactor(D3DVALUE* factor) = 0;
    virtual HRESULT GetDopplerFactor(D3DVALUE* factor) = 0;
    virtual HRESULT GetOrientation(D3DVECTOR* front, D3DVECTOR* top) = 0;
    virtual HRESULT GetPosition(D3DVECTOR* position) = 0;
    virtual HRESULT GetRolloffFactor(D3DVALUE* factor) = 0;
    virtual HRESULT GetVelocity(D3DVECTOR* velocity) = 0;
    virtual HRESULT SetAllParameters(LPCDS3DLISTENER params, DWORD apply) = 0;
    virtual HRESULT SetDistanceFactor(D3DVALUE factor, DWORD apply) = 0;
    virtual HRESULT SetDopplerFactor(D3DVALUE factor, DWORD apply) = 0;
    virtual HRESULT SetOrientation(D3DVALUE frontX, D3DVALUE frontY, D3DVALUE frontZ, D3DVALUE topX, D3DVALUE topY,
                                   D3DVALUE topZ, DWORD apply) = 0;
    virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
    virtual HRESULT SetRolloffFactor(D3DVALUE factor, DWORD apply) = 0;
    virtual HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
    // Applies every deferred setting of the listener and of all the
    // device's 3D buffers at once.
    virtual HRESULT CommitDeferredSettings() = 0;
};

// Position notifications of a DSBCAPS_CTRLPOSITIONNOTIFY buffer: each
// event is set when the play cursor passes its offset (DSBPN_OFFSETSTOP:
// when the buffer stops). Events come from CreateEventA (win32_kernel.h).
class IDirectSoundNotify : public IUnknown {
public:
    // Replaces the notifications; DSERR_INVALIDCALL while the buffer plays,
    // DSERR_INVALIDPARAM for an offset past the buffer.
    virtual HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) = 0;
};

typedef IDirectSound8* LPDIRECTSOUND8;
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;
typedef IDirectSoundBuffer8* LPDIRECTSOUNDBUFFER8;
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER;
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER;
typedef IDirectSoundNotify* LPDIRECTSOUNDNOTIFY;

// Called once per output device: its identifier (null for the default
// device), description and module; answers TRUE to go on.
typedef BOOL (*LPDSENUMCALLBACKA)(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context);

// Lists the default device, then each device OpenAL reports.
HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context);
// Opens a device (null: the default one). DSERR_NODRIVER when none opens;
// then a line on standard error says so and that the program goes on silent.
HRESULT DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* out, IUnknown* outer);
