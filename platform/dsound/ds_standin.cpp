// Controls of the sound device for tests and benchmarks: loopback
// rendering, buffer loss and object counts.
#include <algorithm>

#include "dsound/ds_internal.h"

namespace ksdsound {

namespace {

Core* CoreOf(IDirectSound8* device) { return device ? static_cast<DeviceObject*>(device)->GetCore() : nullptr; }

}  // namespace

bool RenderLoopback(IDirectSound8* device, int16_t* out, uint32_t frames) {
    Core* core = CoreOf(device);
    if (!core || !core->loopback || !out) return false;
    // Small slices, each after a feeding round, as the service thread would.
    const uint32_t kSlice = 441;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(kSlice, frames - done);
        ApiLock lock(core);
        core->Service();
        alcRenderSamplesSOFT(core->device, out + 2 * size_t(done), ALCsizei(n));
        done += n;
    }
    return true;
}

void LoseBuffers(IDirectSound8* device, bool holdDevice) {
    Core* core = CoreOf(device);
    if (!core) return;
    ApiLock lock(core);
    for (Buffer* b : core->buffers) b->Lose();
    core->held = holdDevice;
}

void ReleaseDevice(IDirectSound8* device) {
    Core* core = CoreOf(device);
    if (!core) return;
    ApiLock lock(core);
    core->held = false;
}

int LiveSourceCount() { return g_liveSources.load(); }
int LiveBufferCount() { return g_liveAlBuffers.load(); }
int LiveObjectCount() { return g_liveObjects.load(); }

int StreamUnderruns(IDirectSoundBuffer* buffer) {
    if (!buffer) return 0;
    ApiLock lock(nullptr);
    return static_cast<Buffer*>(buffer)->underruns;
}

}  // namespace ksdsound
