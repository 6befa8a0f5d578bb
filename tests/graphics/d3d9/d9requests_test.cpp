// The driver's request handler, display-mode list and present parameters,
// called directly on the stand-in device.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/gxd3d9.h"
#include "graphics/gxengine.h"
#include "platform/d3d9_standin.h"
#include "support/graphics_fixture.h"

namespace {

// The driver with the engine initialised (memory hooks) but driven request
// by request.
class D9RequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ksd3d::ResetAll();
        ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
    }
    void TearDown() override {
        if (GxD9DeviceStateGet()->device) Request(gxDEVICESTOP);
        if (GxD9DeviceStateGet()->d3d) Request(gxDEVICECLOSE);
        EXPECT_TRUE(GxEngineFinish());
        EXPECT_EQ(ksd3d::LiveObjectCount(), 0);
        ksd3d::ResetAll();
    }
    // Requests that take only a number still need both pointers spelled out as null, since out and
    // in come before it. The result is the handler's own success flag.
    GxBool Request(int32_t code, void* out = nullptr, void* in = nullptr, int32_t number = 0) {
        return GxD9RequestHandler(GxD9DeviceRecordGet(), code, out, in, number);
    }
    // The arguments live on this stack frame, so they are valid only while the open request runs.
    GxBool Open(HWND window = nullptr) {
        GxEngineOpenArgs args{window};
        return Request(gxDEVICEOPEN, nullptr, &args);
    }
    // Counting also prepares the mode list: gxDEVICEUSEMODE is refused until this request has been
    // made. The -1 start value keeps an unwritten answer from passing as an empty list.
    int32_t ModeCount() {
        int32_t n = -1;
        EXPECT_TRUE(Request(gxDEVICEGETNUMMODES, &n));
        return n;
    }
};

// Six adapter modes become three entries, plus one for the desktop. The three 1024x768 modes fold
// into one at 85 Hz, and R5G6B5 gives the 16-bit entry. The only 800x600 entry has depth 32, so it
// stands for A2R10G10B10, and the X1R5G5B5 mode is not listed.
TEST_F(D9RequestTest, ModeListFoldsRefreshRatesAndListsTheDesktopFirst) {
    ksd3d::Config config = ksd3d::DefaultConfig();
    config.adapters[0].desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    config.adapters[0].modes = {{1024, 768, 60, D3DFMT_X8R8G8B8},   {1024, 768, 85, D3DFMT_X8R8G8B8},
                                {640, 480, 60, D3DFMT_R5G6B5},      {1024, 768, 75, D3DFMT_X8R8G8B8},
                                {800, 600, 60, D3DFMT_A2R10G10B10}, {800, 600, 60, D3DFMT_X1R5G5B5}};
    ksd3d::SetConfig(config);
    ASSERT_TRUE(Open());
    ASSERT_EQ(ModeCount(), 4);
    struct Want {
        int32_t width, height, depth, flags, refresh, format;
    };
    // A row's position is the index that gxDEVICEUSEMODE takes, so the order matters as much as
    // the contents.
    const Want want[] = {
        {1024, 768, 32, 0, 60, 0x600},  // the desktop, windowed
        {640, 480, 16, 1, 60, 0x200},   // R5G6B5 modes come first
        {1024, 768, 32, 1, 85, 0x600},  // three refresh rates folded into the highest
        {800, 600, 32, 1, 60, 0x500},
    };
    for (int i = 0; i < 4; ++i) {
        GxDisplayModeInfo info;
        ASSERT_TRUE(Request(gxDEVICEGETMODEINFO, &info, nullptr, i));
        EXPECT_EQ(info.width, want[i].width) << i;
        EXPECT_EQ(info.height, want[i].height) << i;
        EXPECT_EQ(info.depth, want[i].depth) << i;
        EXPECT_EQ(info.flags, want[i].flags) << i;
        EXPECT_EQ(info.refreshRate, want[i].refresh) << i;
        EXPECT_EQ(info.format, want[i].format) << i;
    }
    GxDisplayModeInfo info;
    // Valid indices run from 0 to count - 1; with four entries, -1 and 4 are the nearest ones
    // outside.
    EXPECT_FALSE(Request(gxDEVICEGETMODEINFO, &info, nullptr, -1));
    EXPECT_FALSE(Request(gxDEVICEGETMODEINFO, &info, nullptr, 4));
}

// With a palettised desktop format there is no windowed entry, so index 0 is already a full-screen
// mode. Index 0 therefore can't be taken to mean windowed without looking at the flags.
TEST_F(D9RequestTest, AnUnusableDesktopLeavesOnlyFullScreenModes) {
    ksd3d::Config config = ksd3d::DefaultConfig();
    config.adapters[0].desktop = {1024, 768, 60, D3DFMT_P8};
    config.adapters[0].modes = {{640, 480, 60, D3DFMT_R5G6B5}};
    ksd3d::SetConfig(config);
    ASSERT_TRUE(Open());
    ASSERT_EQ(ModeCount(), 1);
    GxDisplayModeInfo info;
    ASSERT_TRUE(Request(gxDEVICEGETMODEINFO, &info, nullptr, 0));
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.flags, 1);
}

TEST_F(D9RequestTest, UseModeNeedsAListAndAnIndexInsideItAndNoDevice) {
    ASSERT_TRUE(Open());
    // The same index 0 is accepted a few lines below; only the ModeCount call in between makes the
    // difference.
    EXPECT_FALSE(Request(gxDEVICEUSEMODE, nullptr, nullptr, 0)) << "no list yet";
    int32_t count = ModeCount();
    ASSERT_GT(count, 2);
    EXPECT_FALSE(Request(gxDEVICEUSEMODE, nullptr, nullptr, -1));
    EXPECT_FALSE(Request(gxDEVICEUSEMODE, nullptr, nullptr, count));
    ASSERT_TRUE(Request(gxDEVICEUSEMODE, nullptr, nullptr, 0));
    ASSERT_TRUE(Request(gxDEVICESTART));
    // Index 1 is known to exist because count is above 2, so the refusal comes from the running
    // device. The query below shows that mode 0 stays selected.
    EXPECT_FALSE(Request(gxDEVICEUSEMODE, nullptr, nullptr, 1));
    int32_t current = -1;
    ASSERT_TRUE(Request(gxDEVICEGETMODE, &current));
    EXPECT_EQ(current, 0);
}

TEST_F(D9RequestTest, SmallQueriesAnswerAsTheDeviceSays) {
    ksd3d::Config config = ksd3d::DefaultConfig();
    // 300 characters overfill the subsystem name buffer, which forces the handler to cut the text.
    std::memset(config.adapters[0].identifier.Description, 'x', 300);
    config.adapters[0].identifier.Description[300] = 0;
    config.adapters[0].caps.MaxTextureHeight = 8192;
    // The second adapter makes the subsystem count 2 and gives gxDEVICESETSUBSYSTEM a valid index
    // 1 further down.
    config.adapters.push_back(ksd3d::DefaultAdapter());
    ksd3d::SetConfig(config);
    ASSERT_TRUE(Open());
    int32_t n = 0;
    ASSERT_TRUE(Request(gxDEVICEGETNUMSUBSYSTEMS, &n));
    EXPECT_EQ(n, 2);
    // The name never runs past the caller's buffer.
    char name[gxSUBSYSTEMNAMESIZE + 8];
    // The eight extra bytes act as a guard. A length of size - 1 puts the terminator in the last
    // byte allowed, and the 'G' just after it must survive.
    std::memset(name, 'G', sizeof(name));
    ASSERT_TRUE(Request(gxDEVICEGETSUBSYSTEMINFO, name, nullptr, 0));
    EXPECT_EQ(std::strlen(name), size_t(gxSUBSYSTEMNAMESIZE - 1));
    EXPECT_EQ(name[gxSUBSYSTEMNAMESIZE], 'G');
    ASSERT_TRUE(Request(gxDEVICEGETMAXTEXTURESIZE, &n));
    EXPECT_EQ(n, 8192);
    // Starting from all ones shows which bytes were touched: the low half becomes 0x0002 and the
    // high half stays 0xFFFF.
    uint32_t id = 0xFFFFFFFF;
    ASSERT_TRUE(Request(gxDEVICEGETID, &id));
    EXPECT_EQ(id, 0xFFFF0002u) << "only 16 bits are written";
    EXPECT_FALSE(Request(gxDEVICEFOCUS, nullptr, nullptr, 1)) << "no device";
    EXPECT_FALSE(Request(gxDEVICEGETTEXMEMSIZE, &n));
    for (int32_t code : {9, 18, 20, 21, 23, -1}) EXPECT_FALSE(Request(code, &n)) << code;
    GxDeviceRecord copy;
    ASSERT_TRUE(Request(gxDEVICEREGISTER, &copy));
    EXPECT_EQ(copy.gamma, 1.0f);
    EXPECT_EQ(copy.zBufferNear, 0.0f);
    EXPECT_EQ(copy.zBufferFar, 1.0f);
    EXPECT_EQ(copy.request, GxD9RequestHandler);
    // The adapter is chosen between open and start, before a device exists.
    ASSERT_TRUE(Request(gxDEVICESETSUBSYSTEM, nullptr, nullptr, 1));
    ASSERT_TRUE(Request(gxDEVICEGETCURRENTSUBSYSTEM, &n));
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(Request(gxDEVICESTART));
    ASSERT_TRUE(Request(gxDEVICEFOCUS, nullptr, nullptr, 0)) << "windowed: nothing to do";
    ASSERT_TRUE(Request(gxDEVICEGETTEXMEMSIZE, &n));
    EXPECT_GT(n, 0);
}

TEST_F(D9RequestTest, OpenFailsCleanlyWithoutDirect3DOrAdapter) {
    ksd3d::CurrentConfig().available = false;
    EXPECT_FALSE(Open());
    ksd3d::ResetAll();
    // Reading the caps needs a Direct3D object, so this open fails later than the first one. The
    // null pointer and the zero count show that the object was released on the way out.
    ksd3d::CurrentConfig().adapters[0].capsFail = true;
    EXPECT_FALSE(Open());
    EXPECT_EQ(GxD9DeviceStateGet()->d3d, nullptr);
    EXPECT_EQ(ksd3d::LiveObjectCount(), 0);
}

TEST_F(D9RequestTest, StandardFunctionsFitTheGivenLength) {
    // One slot more than the table needs, kept null to catch a write past the end.
    GxStandardFunction table[gxSTDNUMSTDFUNCS + 1];
    for (auto& f : table) f = nullptr;
    ASSERT_TRUE(Request(gxDEVICESTANDARDS, table, nullptr, 21));
    for (int i = 0; i < 21; ++i) EXPECT_NE(table[i], nullptr) << i;
    for (int i = 21; i <= gxSTDNUMSTDFUNCS; ++i) EXPECT_EQ(table[i], nullptr) << i;
    ASSERT_TRUE(Request(gxDEVICESTANDARDS, table, nullptr, gxSTDNUMSTDFUNCS));
    // Slots 0 and 22 hold the same function, which just returns false. Functions the driver does
    // not provide are thus filled in rather than left null, and a caller sees a failed call.
    EXPECT_FALSE(table[0](nullptr, nullptr, 0));
    EXPECT_FALSE(table[22](nullptr, nullptr, 0));
    EXPECT_EQ(table[0], table[22]);
    EXPECT_NE(table[20], table[0]);
    EXPECT_EQ(table[gxSTDNUMSTDFUNCS], nullptr);
}

// Present parameters, depth format and behaviour flags chosen at start.
TEST_F(D9RequestTest, StartChoosesBackBufferDepthFormatAndVertexProcessing) {
    struct Case {
        const char* name;
        std::vector<D3DFORMAT> depth;
        bool strict;
        bool alphaBack;
        DWORD devCaps;
        D3DFORMAT back, autoDepth;
        int32_t zDepth;
        GxBool stencil;
        DWORD behaviour;
    };
    // The last number of each case combines Direct3D creation flags: 0x40 is hardware vertex
    // processing, 0x10 a pure device and 0x20 software vertex processing. Hardware transform with
    // pure device support thus gives 0x50, and no device caps at all give 0x20.
    const Case cases[] = {
        {"alpha back buffer, D24S8",
         {D3DFMT_D24S8, D3DFMT_D16},
         false,
         true,
         D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE,
         D3DFMT_A8R8G8B8,
         D3DFMT_D24S8,
         32,
         GX_TRUE,
         0x50},
        {"no alpha back buffer, D32",
         {D3DFMT_D32},
         false,
         false,
         D3DDEVCAPS_HWTRANSFORMANDLIGHT,
         D3DFMT_X8R8G8B8,
         D3DFMT_D32,
         32,
         GX_FALSE,
         0x40},
        {"no 32-bit depth: D15S1", {D3DFMT_D15S1}, false, true, 0, D3DFMT_A8R8G8B8, D3DFMT_D15S1, 16, GX_TRUE, 0x20},
        {"nothing matches: D16 unchecked",
         {D3DFMT_D16},
         true,
         true,
         0,
         D3DFMT_A8R8G8B8,
         D3DFMT_D16,
         16,
         GX_FALSE,
         0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ksd3d::Config config = ksd3d::DefaultConfig();
        config.adapters[0].depthFormats = c.depth;
        // A strict adapter pairs no 16-bit depth with 32-bit colour, so the
        // unchecked D16 of the last case fails at device creation.
        config.adapters[0].strictDepthMatch = c.strict;
        config.adapters[0].alphaBackBuffer = c.alphaBack;
        config.adapters[0].caps.DevCaps = c.devCaps;
        ksd3d::SetConfig(config);
        ASSERT_TRUE(Open());
        GxBool started = Request(gxDEVICESTART);
        GxD9DeviceState* s = GxD9DeviceStateGet();
        // The parameters are checked before looking at the result, since they are filled in even
        // when device creation fails.
        EXPECT_EQ(s->present.BackBufferFormat, c.back);
        EXPECT_EQ(s->present.AutoDepthStencilFormat, c.autoDepth);
        EXPECT_EQ(s->zDepth, c.zDepth);
        EXPECT_EQ(s->stencil, c.stencil);
        EXPECT_EQ(s->present.SwapEffect, DWORD(D3DSWAPEFFECT_COPY));
        EXPECT_EQ(s->present.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
        // A failed start leaves no device and no started flag, so this branch sends no stop and
        // goes straight to close.
        if (c.strict) {
            EXPECT_FALSE(started);
            EXPECT_EQ(s->device, nullptr);
            EXPECT_FALSE(s->started);
        } else {
            ASSERT_TRUE(started);
            EXPECT_EQ(ksd3d::BehaviourFlags(s->device), c.behaviour);
            ASSERT_TRUE(Request(gxDEVICESTOP));
        }
        // Each round closes the driver so that the next one opens with its own adapter
        // configuration.
        ASSERT_TRUE(Request(gxDEVICECLOSE));
        EXPECT_EQ(ksd3d::LiveObjectCount(), 0);
    }
}

TEST_F(D9RequestTest, FullScreenModeFillsFlipParametersAndFocusShowsTheWindow) {
    HWND window = ks_test::MakeGraphicsWindow(100, 100);
    ASSERT_TRUE(Open(window));
    int32_t count = ModeCount();
    int32_t chosen = -1;
    for (int32_t i = 0; i < count; ++i) {
        GxDisplayModeInfo info;
        Request(gxDEVICEGETMODEINFO, &info, nullptr, i);
        if (info.flags == 1 && info.width == 800 && info.depth == 32) chosen = i;
    }
    ASSERT_GE(chosen, 0);
    ASSERT_TRUE(Request(gxDEVICEUSEMODE, nullptr, nullptr, chosen));
    ASSERT_TRUE(Request(gxDEVICESTART));
    // This refers to the driver's own state and is not a copy, so it is read while the device is
    // still running.
    const D3DPRESENT_PARAMETERS& p = GxD9DeviceStateGet()->present;
    EXPECT_FALSE(p.Windowed);
    EXPECT_EQ(p.SwapEffect, DWORD(D3DSWAPEFFECT_FLIP));
    EXPECT_EQ(p.BackBufferWidth, 800u);
    EXPECT_EQ(p.FullScreen_RefreshRateInHz, 75u);
    EXPECT_EQ(p.hDeviceWindow, window);
    // In full screen, focus 0 leaves the window hidden and focus 1 shows it; the windowed case
    // above accepts the request without a device change.
    ASSERT_TRUE(Request(gxDEVICEFOCUS, nullptr, nullptr, 0));
    EXPECT_FALSE(IsWindowVisible(window));
    ASSERT_TRUE(Request(gxDEVICEFOCUS, nullptr, nullptr, 1));
    EXPECT_TRUE(IsWindowVisible(window));
    // TearDown would also stop and close, but only after the window was gone; the device has to be
    // released first.
    Request(gxDEVICESTOP);
    Request(gxDEVICECLOSE);
    DestroyWindow(window);
}

// Only the zero side is raised: 0 x 50 becomes 1 x 50. In a windowed Direct3D device a zero size
// would ask the runtime to choose one itself.
TEST_F(D9RequestTest, AWindowOfZeroWidthGetsABackBufferOnePixelWide) {
    HWND window = ks_test::MakeGraphicsWindow(0, 50);
    ASSERT_TRUE(Open(window));
    ASSERT_TRUE(Request(gxDEVICESTART));
    EXPECT_EQ(GxD9DeviceStateGet()->present.BackBufferWidth, 1u);
    EXPECT_EQ(GxD9DeviceStateGet()->present.BackBufferHeight, 50u);
    Request(gxDEVICESTOP);
    Request(gxDEVICECLOSE);
    DestroyWindow(window);
}

TEST_F(D9RequestTest, OneDeviceIdentityLosesStreamOffsets) {
    // The vendor and device numbers are set together before Open, which reads the adapter.
    ksd3d::CurrentConfig().adapters[0].identifier.VendorId = 0x1002;
    ksd3d::CurrentConfig().adapters[0].identifier.DeviceId = 0x5157;
    ASSERT_TRUE(Open());
    EXPECT_TRUE(GxD9DeviceCapsGet()->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET);
    ASSERT_TRUE(Request(gxDEVICESTART));
    // The stream offset bit is still set after open and is gone after start, so code that depends
    // on it must read the caps once the device runs.
    EXPECT_FALSE(GxD9DeviceCapsGet()->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET);
}

}  // namespace
