// The frame-clocked mix of a headless run, and the wave file it records.
//
// Under a frame clock (PlatformFrameClock) every device the environment asks
// for (the null output or a wave file) is a context on one loopback device of
// the process. Each advance of the clock mixes exactly the samples of the time
// it moved, feeding the stream buffers of every device before each slice as
// the service thread would, and with KS_SOUND_OUT=<file>.wav appends them to
// the file. What is heard, where the play cursors stand and when a sound ends
// then follow the frames and not the machine's speed: the same input gives the
// same recording on any machine. The device lives to the end of the process,
// so one file holds the whole run (silence while no device is open).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dsound/ds_internal.h"
#include "platform/frame_clock.h"

namespace ksdsound {

namespace {

void PutU32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

void PutU16(uint8_t* at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

const uint32_t kRate = 44100;
const uint32_t kFrameBytes = 4;  // 16-bit stereo
const uint32_t kHeaderBytes = 44;

}  // namespace

// A 16-bit stereo 44.1 kHz wave file written as it grows: the sizes in its
// header are brought up to date after every append, so the file is whole
// whenever the process ends.
class WaveRecording {
public:
    ~WaveRecording() {
        if (fd_ >= 0) close(fd_);
    }
    bool Open(const std::string& path, std::string* why) {
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            *why = std::strerror(errno);
            return false;
        }
        uint8_t h[kHeaderBytes];
        std::memcpy(h, "RIFF", 4);
        PutU32(h + 4, kHeaderBytes - 8);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        PutU32(h + 16, 16);
        PutU16(h + 20, 1);  // PCM
        PutU16(h + 22, 2);
        PutU32(h + 24, kRate);
        PutU32(h + 28, kRate * kFrameBytes);
        PutU16(h + 32, uint16_t(kFrameBytes));
        PutU16(h + 34, 16);
        std::memcpy(h + 36, "data", 4);
        PutU32(h + 40, 0);
        if (!WriteAll(h, kHeaderBytes, 0)) {
            *why = std::strerror(errno);
            close(fd_);
            fd_ = -1;
            return false;
        }
        return true;
    }
    // Appends frames; false (and the file left as it was) when the disk refuses.
    bool Append(const int16_t* samples, uint32_t frames) {
        if (fd_ < 0 || failed_) return false;
        const uint64_t bytes = uint64_t(frames) * kFrameBytes;
        // The sizes are 32-bit: a recording stops short of 4 GiB.
        if (dataBytes_ + bytes > 0xFFFFFFFFull - kHeaderBytes) return false;
        if (!WriteAll(samples, size_t(bytes), off_t(kHeaderBytes + dataBytes_))) {
            failed_ = true;
            return false;
        }
        dataBytes_ += bytes;
        uint8_t size[4];
        PutU32(size, uint32_t(dataBytes_ + kHeaderBytes - 8));
        WriteAll(size, 4, 4);
        PutU32(size, uint32_t(dataBytes_));
        WriteAll(size, 4, 40);
        return true;
    }

private:
    bool WriteAll(const void* data, size_t bytes, off_t at) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        while (bytes > 0) {
            const ssize_t n = pwrite(fd_, p, bytes, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            bytes -= size_t(n);
            at += n;
        }
        return true;
    }

    int fd_ = -1;
    bool failed_ = false;
    uint64_t dataBytes_ = 0;
};

namespace {

class FrameMixer {
public:
    ~FrameMixer() {
        if (clock_) clock_->RemoveListener(listener_);
        std::lock_guard<std::recursive_mutex> guard(ApiMutex());
        if (device_) alcCloseDevice(device_);
    }

    // The loopback device, opened at the first call with the recording the
    // output names; null when OpenAL gives none.
    ALCdevice* Device(PlatformFrameClock* clock, const Output& output) {
        if (device_ || opened_) return device_;
        opened_ = true;
        device_ = alcLoopbackOpenDeviceSOFT(nullptr);
        if (!device_) return nullptr;
        if (output.kind == OutputKind::WaveFile) {
            std::string why;
            recording_.reset(new WaveRecording);
            if (!recording_->Open(output.waveFile, &why)) {
                std::fprintf(stderr, "sound: couldn't write the recording %s: %s\n", output.waveFile.c_str(),
                             why.c_str());
                recording_.reset();
            }
        }
        clock_ = clock;
        start_ = clock->Counter();
        listener_ = clock->AddListener([this](int64_t counter) { MixUntil(counter); });
        return device_;
    }
    void Attach(Core* core) { cores_.push_back(core); }
    void Detach(Core* core) { cores_.erase(std::remove(cores_.begin(), cores_.end(), core), cores_.end()); }

private:
    // Mixes every frame from the last one mixed up to the clock's counter.
    void MixUntil(int64_t counter) {
        const int64_t elapsed = std::max<int64_t>(0, counter - start_);
        const int64_t f = PlatformFrameClock::kFrequency;
        const uint64_t due = uint64_t(elapsed / f) * kRate + uint64_t(elapsed % f) * kRate / uint64_t(f);
        // Small slices, each after a feeding round, as the service thread would.
        const uint32_t kSlice = 441;
        int16_t slice[2 * kSlice];
        while (mixed_ < due) {
            const uint32_t n = uint32_t(std::min<uint64_t>(kSlice, due - mixed_));
            {
                std::lock_guard<std::recursive_mutex> guard(ApiMutex());
                for (Core* core : cores_) {
                    core->Select();
                    core->Service();
                }
                alcRenderSamplesSOFT(device_, slice, ALCsizei(n));
            }
            if (recording_) recording_->Append(slice, n);
            mixed_ += n;
        }
    }

    bool opened_ = false;
    ALCdevice* device_ = nullptr;
    std::unique_ptr<WaveRecording> recording_;
    PlatformFrameClock* clock_ = nullptr;
    int listener_ = 0;
    int64_t start_ = 0;
    uint64_t mixed_ = 0;
    std::vector<Core*> cores_;
};

FrameMixer& Mixer() {
    ApiMutex();  // made first, so that it outlives the mixer at exit
    static FrameMixer mixer;
    return mixer;
}

}  // namespace

PlatformFrameClock* FrameClockFor(const Output& output, bool chosenByCall) {
    if (chosenByCall) return nullptr;
    if (output.kind != OutputKind::Null && output.kind != OutputKind::WaveFile) return nullptr;
    return PlatformGetFrameClock();
}

ALCdevice* FrameMixDevice(PlatformFrameClock* clock, const Output& output) { return Mixer().Device(clock, output); }

void FrameMixAttach(Core* core) { Mixer().Attach(core); }

void FrameMixDetach(Core* core) { Mixer().Detach(core); }

}  // namespace ksdsound
