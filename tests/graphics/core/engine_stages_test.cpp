// Engine instance and start-up stages on the substitute device.
#include <cstring>
#include "gx_core_support.h"
#include "graphics/gxplugin.h"

using namespace gx_test;

namespace {

// Takes the engine up and down its stages against the substitute device and checks the stage
// reached, the error left behind and the requests the device saw. The stage climbs from none
// through init and open to start, and halt, shut and finish bring it down one step at a time.
// Tests set switches on Device() to make a step fail, then check that the stage did not move.
// Opening points GxEngineInstance at a new block, so anything reached through it has to be fetched
// after the open. Extensions are registered between init and open.
class EngineStages : public SubstituteDeviceTest {};

TEST_F(EngineStages, FullCycleSendsTheRequestsInOrder) {
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 0x800000));
    EXPECT_EQ(GxEngineStageGet(), gxENGINESTAGEINIT);
    int window = 0;
    // The substitute only stores the window address and never looks behind it, so the address of a
    // local int will do.
    GxEngineOpenArgs args = {&window};
    ASSERT_TRUE(GxEngineOpen(&args));
    EXPECT_EQ(Device().openedWindow, &window);
    EXPECT_EQ(GxEngineOpenCount(), 1);
    EXPECT_TRUE(GxEngineSetSubSystem(0));
    ASSERT_TRUE(GxEngineStart());
    EXPECT_EQ(GxEngineStageGet(), gxENGINESTAGESTART);
    ASSERT_TRUE(GxEngineHalt());
    EXPECT_EQ(GxEngineStageGet(), gxENGINESTAGEOPEN);
    ASSERT_TRUE(GxEngineShut());
    EXPECT_EQ(GxEngineStageGet(), gxENGINESTAGEINIT);
    EXPECT_EQ(GxEngineOpenCount(), 0);
    ASSERT_TRUE(GxEngineFinish());
    EXPECT_EQ(GxEngineStageGet(), gxENGINESTAGENONE);
    // The handler logs a request before it decides on an answer, so this list also holds requests
    // it turned down and the engine answered itself.
    const std::vector<int32_t> expected = {4, 0, 11, 16, 2, 17, 18, 3, 1};
    EXPECT_EQ(Device().requests, expected);
}

TEST_F(EngineStages, InitTwiceIsRefusedWithoutAnError) {
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
    // Drops anything the first init left, so that the check below can only see an error from the
    // second one.
    TakeError();
    EXPECT_FALSE(GxEngineInit(nullptr, 0, 0));
    EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRNOERROR);
}

// Each error is taken before the next refused call, so no check can pass on a record left by an
// earlier one.
TEST_F(EngineStages, StageErrors) {
    GxEngineOpenArgs args = {nullptr};
    // Open before init.
    EXPECT_FALSE(GxEngineOpen(&args));
    GxErrorInfo e = TakeError();
    EXPECT_EQ(e.pluginID, 0);
    EXPECT_EQ(static_cast<uint32_t>(e.errorCode), gxERRBADSTAGE);
    // Start without an opened engine stops start-up instead of calling a null handler.
    EXPECT_FALSE(GxEngineStart());
    EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRBADSTAGE);
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
    EXPECT_FALSE(GxEngineStart());
    EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRBADSTAGE);
    // Null open arguments.
    EXPECT_FALSE(GxEngineOpen(nullptr));
    EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRNULLARG);
    EXPECT_EQ(GxEngineStageGet(), gxENGINESTAGEINIT);
}

TEST_F(EngineStages, DeviceOpenFailureLeavesTheStaticInstance) {
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
    // The block in use before the open; a refused open must leave GxEngineInstance pointing at it.
    GxEngineContext* before = GxEngineInstance;
    Device().refuseOpen = true;
    GxEngineOpenArgs args = {nullptr};
    EXPECT_FALSE(GxEngineOpen(&args));
    EXPECT_EQ(GxEngineInstance, before);
    EXPECT_EQ(GxEngineOpenCount(), 0);
    EXPECT_EQ(GxEngineStageGet(), gxENGINESTAGEINIT);
    // No record from the driver: refused as well.
    Device().refuseOpen = false;
    // Makes RecordGet return null. The open that succeeds afterwards shows that neither failure
    // left anything behind that blocks a retry.
    Device().noRecord = true;
    EXPECT_FALSE(GxEngineOpen(&args));
    Device().noRecord = false;
    EXPECT_TRUE(GxEngineOpen(&args));
}

TEST_F(EngineStages, AttachFailureFailsInit) {
    Device().attachFails = true;
    EXPECT_FALSE(GxEngineInit(nullptr, 0, 0));
    EXPECT_EQ(GxEngineStageGet(), gxENGINESTAGENONE);
    Device().attachFails = false;
    EXPECT_TRUE(GxEngineInit(nullptr, 0, 0));
}

// Shows that shut copies the opened block back as well as restoring the pointer: 77 is written to
// the opened instance and read from the static one. The second init, open and start then prove
// that a full cycle can be repeated.
TEST_F(EngineStages, ShutRestoresTheStaticBlockAndReopens) {
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
    GxEngineContext* staticBlock = GxEngineInstance;
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    EXPECT_NE(GxEngineInstance, staticBlock);
    GxEngineInstance->renderFrame = 77;
    ASSERT_TRUE(GxEngineShut());
    EXPECT_EQ(GxEngineInstance, staticBlock);
    EXPECT_EQ(GxEngineInstance->renderFrame, 77);
    EXPECT_TRUE(GxEngineFinish());
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
    ASSERT_TRUE(GxEngineOpen(&args));
    EXPECT_TRUE(GxEngineStart());
}

TEST_F(EngineStages, FinishRefusedWhileOpen) {
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    EXPECT_FALSE(GxEngineFinish());
    EXPECT_EQ(GxEngineStageGet(), gxENGINESTAGEOPEN);
}

TEST_F(EngineStages, DeviceStartFailureKeepsStageOpen) {
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    Device().refuseStart = true;
    EXPECT_FALSE(GxEngineStart());
    EXPECT_EQ(GxEngineStageGet(), gxENGINESTAGEOPEN);
}

namespace {
// Shared log of the plug-in callbacks: an open adds a positive number and the matching close its
// negative, so one vector shows both the order and the pairing.
std::vector<int> g_calls;
// Returning the instance that came in reports success; OpenFails returns null, which makes the
// start fail.
void* OpenA(void* i, int32_t, int32_t) {
    g_calls.push_back(1);
    return i;
}
void* CloseA(void* i, int32_t, int32_t) {
    g_calls.push_back(-1);
    return i;
}
void* OpenB(void* i, int32_t, int32_t) {
    g_calls.push_back(2);
    return i;
}
void* CloseB(void* i, int32_t, int32_t) {
    g_calls.push_back(-2);
    return i;
}
void* OpenFails(void*, int32_t, int32_t) {
    g_calls.push_back(3);
    return nullptr;
}
}  // namespace

// A failing plug-in must undo the ones before it, newest first: opens 1 and 2 succeed, 3 fails,
// then closes -2 and -1 follow. The failing plug-in itself is not closed.
TEST_F(EngineStages, PluginOpenFailureClosesEarlierOnesAndStopsTheDevice) {
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
    // The return value is the extension's offset in the instance. The first one takes 8 bytes, so
    // the next lands at a + 8.
    int32_t a = GxEngineAddExtension(8, 0x7001, OpenA, CloseA);
    int32_t b = GxEngineAddExtension(4, 0x7002, OpenB, CloseB);
    ASSERT_GE(a, 0);
    EXPECT_EQ(b, a + 8);
    // An extension of size 0 reserves no data but still has its open callback run.
    ASSERT_GE(GxEngineAddExtension(0, 0x7003, OpenFails, nullptr), 0);
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    // Both logs are emptied after the open, so what follows comes from the start alone: the
    // callbacks run there, and the device is started and then stopped again.
    g_calls.clear();
    Device().requests.clear();
    EXPECT_FALSE(GxEngineStart());
    EXPECT_EQ(g_calls, (std::vector<int>{1, 2, 3, -2, -1}));
    EXPECT_EQ(Device().requests, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(GxEngineStageGet(), gxENGINESTAGEOPEN);
    // Registration is refused while the engine is open.
    EXPECT_EQ(GxEngineAddExtension(4, 0x7004, nullptr, nullptr), -1);
    EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERREXTENSIONREFUSED);
}

TEST_F(EngineStages, ExtensionOffsetsAndPluginDataInTheInstance) {
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
    EXPECT_EQ(GxEngineExtensionOffset(0x7fff), -1);
    // This id is already registered once init returns. Extension data lies behind the context
    // proper, so no offset can be smaller than the context's size.
    EXPECT_GE(GxEngineExtensionOffset(0x40f), static_cast<int32_t>(sizeof(GxEngineContext)));
    int32_t off = GxEngineAddExtension(16, 0x7010, nullptr, nullptr);
    ASSERT_GE(off, 0);
    EXPECT_EQ(GxEngineExtensionOffset(0x7010), off);
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    // The instance is allocated at the registry's size: the plug-in data is writable.
    std::memset(GxEngineExtensionData(off), 0xab, 16);
    EXPECT_EQ(static_cast<uint8_t*>(GxEngineExtensionData(off))[15], 0xab);
}

// While the substitute refuses the sub-system requests, the engine answers for it as a device with
// a single sub system, number 0. Number 1 is therefore out of range until answerSubsystems makes
// the device report two.
TEST_F(EngineStages, DeviceRequestDefaults) {
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    // Taken after the open, because the record lies inside the instance that the open puts in
    // place.
    GxDeviceRecord* dev = &GxEngineInstance->device;
    int32_t n = -1;
    EXPECT_TRUE(GxEngineDeviceRequest(dev, gxDEVICEGETNUMSUBSYSTEMS, &n, nullptr, 0));
    EXPECT_EQ(n, 1);
    char name[gxSUBSYSTEMNAMESIZE] = {};
    EXPECT_TRUE(GxEngineDeviceRequest(dev, gxDEVICEGETSUBSYSTEMINFO, name, nullptr, 0));
    EXPECT_STREQ(name, "Only rendering sub system");
    EXPECT_TRUE(GxEngineDeviceRequest(dev, gxDEVICEGETCURRENTSUBSYSTEM, &n, nullptr, 0));
    EXPECT_EQ(n, 0);
    TakeError();
    EXPECT_FALSE(GxEngineSetSubSystem(1));
    GxErrorInfo e = TakeError();
    // Device request errors carry plug-in id 1, whereas the stage errors in StageErrors carry 0.
    EXPECT_EQ(e.pluginID, 1);
    EXPECT_EQ(e.errorCode, gxERRDEVICEREQUEST);
    EXPECT_FALSE(GxEngineDeviceRequest(dev, gxDEVICEGETSUBSYSTEMINFO, name, nullptr, 1));
    EXPECT_FALSE(GxEngineDeviceRequest(dev, 9, nullptr, nullptr, 0));
    EXPECT_EQ(TakeError().errorCode, gxERRDEVICEREQUEST);
    // A device that answers itself wins over the defaults.
    Device().answerSubsystems = true;
    EXPECT_TRUE(GxEngineDeviceRequest(dev, gxDEVICEGETNUMSUBSYSTEMS, &n, nullptr, 0));
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(GxEngineSetSubSystem(1));
}

// The handler derives a mode from its number: mode 1 is 640 * 2 = 1280 wide and flagged exclusive.
// With three modes, 2 is the last valid number and 3 gives null.
TEST_F(EngineStages, DisplayModes) {
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    ASSERT_EQ(GxEngineDisplayModeCount(), 3);
    GxDisplayModeInfo info;
    ASSERT_EQ(GxEngineDisplayModeInfo(&info, 1), &info);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.flags & gxVIDEOMODEEXCLUSIVE, gxVIDEOMODEEXCLUSIVE);
    EXPECT_EQ(GxEngineDisplayModeInfo(&info, 3), nullptr);
    EXPECT_TRUE(GxEngineUseDisplayMode(2));
    EXPECT_EQ(Device().usedMode, 2);
    Device().refuseModes = true;
    EXPECT_EQ(GxEngineDisplayModeCount(), -1);
}

namespace {
// Counts plain and cleared allocations; resizes are passed on without being counted. It is a
// global because the hooks receive no context pointer, so the test resets it first.
int g_allocs = 0;
void* CountingAlloc(size_t n, uint32_t) {
    ++g_allocs;
    return std::malloc(n);
}
void CountingFree(void* p) { std::free(p); }
void* CountingRealloc(void* p, size_t n, uint32_t) { return std::realloc(p, n); }
void* CountingCalloc(size_t c, size_t n, uint32_t) {
    ++g_allocs;
    return std::calloc(c, n);
}
}  // namespace

TEST_F(EngineStages, CallerMemoryHooksAreUsedAndHandedToTheDevice) {
    GxMemoryHooks hooks = {CountingAlloc, CountingFree, CountingRealloc, CountingCalloc};
    g_allocs = 0;
    ASSERT_TRUE(GxEngineInit(&hooks, 0, 0));
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    ASSERT_TRUE(GxEngineStart());
    EXPECT_GT(g_allocs, 0);
    // The handler keeps the hooks pointer it was given with the register request, so this compares
    // the table the engine passed on with the caller's own function.
    ASSERT_NE(Device().hooksSeen, nullptr);
    EXPECT_EQ(Device().hooksSeen->allocate, CountingAlloc);
}

}  // namespace
