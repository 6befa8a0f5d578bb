// Controls of the platform's sound device (dsound.h) for tests, benchmarks
// and unattended runs.
//
// Which output a device opens. OpenAL Soft reads its configuration once per
// process, at the first sound call, so the output is chosen before that:
// by SetOutput, or else by the environment variable KS_SOUND_OUT:
//   KS_SOUND_OUT=<file>.wav   OpenAL Soft's wave-file writer: everything the
//                             device mixes (44.1 kHz stereo) goes to the file,
//                             which is complete once the device is released;
//                             chosen this way, one file holds the whole run:
//                             the writer stays open across devices (silence
//                             while none is open) and completes the file at
//                             process exit
//   KS_SOUND_OUT=null         OpenAL Soft's null output: mixed, not heard
//   KS_SOUND_OUT=device       the system's sound device
// Unset: the system's device on a desktop, the null output when the platform
// backend is headless (no one listens). Under a frame clock (a headless
// program run, PlatformFrameClock) the null output and the wave file are
// mixed by the clock instead of in real time: every advance of the clock
// mixes exactly the samples of the time it moved, and the wave file is
// written by the stand-in, so the same input gives the same file on any
// machine (see ds_framemix.cpp). When no device opens,
// DirectSoundCreate8 answers DSERR_NODRIVER and NoDeviceReason tells why
// (the sound libraries' own lines are held back).
// Loopback is for tests and benchmarks: the device mixes only when the
// caller asks (RenderLoopback), in the caller's thread, with no service
// thread, so what it produces does not depend on timing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dsound.h"

namespace ksdsound {

enum class OutputKind { Default, Device, Null, WaveFile, Loopback };

struct Output {
    OutputKind kind = OutputKind::Default;
    std::string waveFile;  // OutputKind::WaveFile
};

// Why the last DirectSoundCreate8 answered DSERR_NODRIVER: the output it
// tried and the sound library's reason ("the system's sound device: cannot
// find card '0'"); empty after one that opened its device.
std::string NoDeviceReason();

// Chooses the output of every device made from now on. The first three
// kinds can only be chosen before the first sound call of the process (false
// afterwards, when a different one is already in force); Loopback and back
// can be chosen at any time.
bool SetOutput(const Output& output);
// The output in force (the environment's, once read).
Output CurrentOutput();

// Loopback devices: mixes `frames` frames of 44.1 kHz 16-bit stereo into
// `out` (2 * frames values), feeding stream buffers as it goes. False when
// the device is not a loopback device.
bool RenderLoopback(IDirectSound8* device, int16_t* out, uint32_t frames);

// Loses every secondary buffer of the device, as when another program takes
// the sound device: each stops, its status shows DSBSTATUS_BUFFERLOST, and
// Lock and Play answer DSERR_BUFFERLOST until Restore. With `holdDevice`,
// Restore itself answers DSERR_BUFFERLOST until ReleaseDevice.
void LoseBuffers(IDirectSound8* device, bool holdDevice = false);
void ReleaseDevice(IDirectSound8* device);

// OpenAL objects the stand-in holds now, over all devices.
int LiveSourceCount();
int LiveBufferCount();
// Stand-in objects alive (devices, buffers, listeners).
int LiveObjectCount();

// How often a stream buffer's source ran dry while it was meant to play
// (each one is a gap in the sound).
int StreamUnderruns(IDirectSoundBuffer* buffer);

}  // namespace ksdsound
