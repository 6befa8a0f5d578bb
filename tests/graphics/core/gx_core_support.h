// Helpers for the graphics core tests: a substitute device that answers the
// stage requests without any display, a file system over a folder, and a
// fixture that runs the engine through init, open and start.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>
#include "graphics/gtfile.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gximage.h"
#include "graphics/gxstream.h"
#include "support/gx_memory_rasters.h"
#include "support/support.h"

namespace gx_test {

// The bytes `write` puts into a memory stream. A writer that answers (bool)
// and answers false gives no bytes; one that answers nothing gives all it wrote.
template <class Fn>
std::vector<uint8_t> Written(Fn&& write) {
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    EXPECT_NE(s, nullptr);
    if (!s) return {};
    bool ok = true;
    if constexpr (std::is_void_v<decltype(write(s))>)
        write(s);
    else
        ok = static_cast<bool>(write(s));
    GxMemoryBuffer out = {nullptr, 0};
    EXPECT_TRUE(GxStreamClose(s, &out));
    std::vector<uint8_t> bytes(out.start, out.start + out.length);
    GxEngineFreeMemory(out.start);
    return ok ? bytes : std::vector<uint8_t>{};
}

// What the substitute device saw and how it should answer. Its rasters are
// memory rasters under the limits it carries (refuseRasters, maxLevels,
// maxTextureSide).
struct SubstituteDevice : gx_memory_rasters::MemoryRasterLimits {
    std::vector<int32_t> requests;  // every request code received, in order
    bool refuseOpen = false;
    bool refuseStart = false;
    bool answerSubsystems = false;  // answer 13-16 itself (else the core's defaults apply)
    int32_t modeCount = 3;
    bool refuseModes = false;
    bool attachFails = false;
    bool noRecord = false;
    int32_t usedMode = -1;
    void* openedWindow = nullptr;
    const GxMemoryHooks* hooksSeen = nullptr;
};

// The one substitute device; Install() routes engine init and open to it.
SubstituteDevice& Device();
void InstallSubstituteDevice();
// Restores the real driver for later tests.
void RemoveSubstituteDevice();

// Pixels of a raster of the substitute device: one 32-bit RGBA block per level.
std::vector<uint8_t>* RasterLevel(GxRaster* raster, int32_t level);
int32_t LiveSubstituteRasters();

// Takes and returns the pending error.
GxErrorInfo TakeError();

// Memory hooks, installed on the engine instance for the object's life, that
// number every allocation (allocate, allocateCleared and resize alike) from 0
// and refuse the one numbered `refuse` (-1: none); they record each one's hint.
class RefusingHooks {
public:
    explicit RefusingHooks(int refuse);
    ~RefusingHooks();
    RefusingHooks(const RefusingHooks&) = delete;
    RefusingHooks& operator=(const RefusingHooks&) = delete;
    // The allocations asked for so far, and whether one was refused.
    int Count() const;
    bool Refused() const;
    const std::vector<uint32_t>& Hints() const;

private:
    GxMemoryHooks saved_;
};

// Runs `call` under RefusingHooks refusing its allocation 0, then 1, ...,
// and last once more where none was refused; after each run (the hooks gone)
// `check` is told whether one was refused and given every hint asked with.
// Returns the number of runs that had one refused (a test fails past 100).
int RefuseEachAllocation(const std::function<void()>& call,
                         const std::function<void(bool refused, const std::vector<uint32_t>& hints)>& check);

// A small image format of the tests, "tst": a width byte, a height byte, then
// RGBA pixels row by row. The reader logs every call with the name it got.
struct TstReadLog {
    int count = 0;
    std::vector<std::string> names;
};
TstReadLog& TstReads();
// The "tst" reader for GxImageRegisterImageFormat: a 32-bit image, or null.
GxImage* ReadTst(const char* name);
// The bytes of a w x h "tst" file whose pixels are all `rgba`.
std::string TstBytes(int w, int h, const uint8_t (&rgba)[4]);

// A file system named `name` with prefix `prefix` over a host folder: every
// path has its prefix (if any) removed and is opened below `root`.
GtFileDevice* CreateFolderFileSystem(const std::string& root, const char* name, const char* prefix, int32_t slots = 4);

// Unwinds whatever stage the engine was left in (halt, shut, finish), restores
// the real driver and takes the pending error.
void UnwindEngine();

// The substitute device installed for a test that drives the engine's stages
// itself; whatever stage the test leaves is unwound.
class SubstituteDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { InstallSubstituteDevice(); }
    void TearDown() override { UnwindEngine(); }
};

// The engine on the substitute device, started, with the file-system
// manager open and a folder file system as the default. Torn down in reverse.
class CoreEngine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs between init and open: plug-ins attach here.
    virtual void Attach() {}
    ks_test::TempDir folder;
    const std::string folderRoot = folder.path();  // the folder behind the default file system
    // Writes a file below folderRoot.
    void WriteFile(const std::string& name, const std::string& bytes) { folder.write(name, bytes); }
    std::string ReadFile(const std::string& name) { return folder.read(name); }
};

}  // namespace gx_test
