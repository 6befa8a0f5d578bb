// The media-command stand-in: movies that are missing, damaged or played
// into a window (where their pictures land, at what pace, the break key),
// aliases and bad commands. The movies are small ones each test writes.
#include <gtest/gtest.h>

#include "moviewriter.h"
#include "platform/backend.h"
#include "platform/movie_reader.h"
#include "platform/d3d9.h"
#include "platform/d3d9_standin.h"
#include "platform/win32.h"
#include "support/picture.h"
#include "support/support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

MCIERROR Send(const std::string& command, std::string* answer = nullptr) {
    char ret[256];
    std::snprintf(ret, sizeof ret, "untouched");
    const MCIERROR r = mciSendStringA(command.c_str(), ret, sizeof ret, nullptr);
    if (answer) *answer = ret;
    return r;
}

// The colours of a fixture movie's pictures, one after the other.
const uint32_t kColours[] = {0xFFC02020, 0xFF20A040, 0xFF2040C0, 0xFFE0C020, 0xFF808080};
const int kMovieWidth = 64, kMovieHeight = 48;

// Writes a movie of `pictures` solid pictures (kColours in turn) at 25 a
// second, with a 440 Hz tone unless `silent`.
void WriteFixtureMovie(const std::string& path, int pictures, bool silent = false) {
    ksmovie::MovieSettings settings;
    settings.width = kMovieWidth, settings.height = kMovieHeight, settings.videoKbps = 400, settings.sound = !silent;
    std::vector<int16_t> sound(size_t(pictures) * ksmovie::kSoundRate / 25 * 2);
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] = int16_t(8000 * std::sin(2 * 3.14159265358979 * 440 * double(i / 2) / ksmovie::kSoundRate));
    std::string error;
    const bool written = ksmovie::WriteMovie(
        path, settings, pictures,
        [](int i, std::vector<uint32_t>* argb) {
            std::fill(argb->begin(), argb->end(), kColours[size_t(i) % (sizeof kColours / sizeof kColours[0])]);
            return true;
        },
        sound, &error);
    ASSERT_TRUE(written) << error;
}

bool NearColour(uint32_t got, uint32_t want, int tolerance = 12) {
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(int(got >> shift & 255) - int(want >> shift & 255)) > tolerance) return false;
    return true;
}

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

class Mci : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformReset();
        ksd3d::ResetAll();
        Send("close all");
        PlatformMciClearLog();
    }
    void TearDown() override {
        Send("close all");
        PlatformSetMoviePictureHook(nullptr);
        if (m_Device) m_Device->Release();
        if (m_D3D) m_D3D->Release();
        PlatformReset();
        ksd3d::ResetAll();
    }
    // A window of the given client size with a device that presents there, as the game has.
    HWND MakeWindowWithDevice(int width, int height) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "MovieTest";
        RegisterClassExA(&wc);
        HWND window =
            CreateWindowExA(0, "MovieTest", "movie", WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(window, nullptr);
        m_D3D = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = UINT(width);
        pp.BackBufferHeight = UINT(height);
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.Windowed = TRUE;
        pp.hDeviceWindow = window;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        EXPECT_EQ(m_D3D->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_Device),
                  D3D_OK);
        return window;
    }
    // The seven commands the game sends for a movie, the play's result, and
    // what was said on standard error.
    std::string PlaySequence(const std::string& movie, HWND window, const std::string& destination) {
        const std::string commands[] = {
            "open " + movie,
            "window " + movie + " handle " + std::to_string(reinterpret_cast<intptr_t>(window)),
            "put " + movie + " destination at " + destination,
            "break " + movie + " on 27",
            "play  " + movie + "  wait",
            "stop " + movie + "  hold wait",
            "close " + movie,
        };
        testing::internal::CaptureStderr();
        for (const std::string& c : commands) EXPECT_EQ(Send(c), 0u) << c;
        return testing::internal::GetCapturedStderr();
    }
    IDirect3D9* m_D3D = nullptr;
    IDirect3DDevice9* m_Device = nullptr;
};

TEST_F(Mci, MissingMovieFailsToOpenSaysSoAndTheRestFollowsHarmlessly) {
    const std::string movie = "data\\video\\no_such_movie.mpg";
    testing::internal::CaptureStderr();
    EXPECT_EQ(Send("open " + movie), MCIERR_FILE_NOT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "movie: " + movie + ": not found\n");
    EXPECT_EQ(Send("window " + movie + " handle 65540"), MCIERR_INVALID_DEVICE_NAME);
    EXPECT_EQ(Send("play  " + movie + "  wait"), MCIERR_INVALID_DEVICE_NAME);
    EXPECT_EQ(Send("close " + movie), MCIERR_INVALID_DEVICE_NAME);
    EXPECT_EQ(PlatformMciLog().size(), 4u);
}

// A file that is no playable movie is refused when it is opened, in one
// line that names the file and the reason; the commands after it fail
// harmlessly. A movie cut short plays what it has.
TEST_F(Mci, DamagedMoviesAreRefusedWithTheirReason) {
    ks_test::TempDir dir;
    const std::string good = dir.path() + "/good.mpg";
    ASSERT_NO_FATAL_FAILURE(WriteFixtureMovie(good, 50, true));
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4096u);
    // Every start code wiped; or only those of the video inside the packets
    // (sequence, group, picture and slice headers: codes up to 0xb8).
    std::string noHeader = bytes, noPictures = bytes;
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        noHeader[i + 2] = 0x55;
        if (uint8_t(bytes[i + 3]) <= 0xb8) noPictures[i + 2] = 0x55;
    }
    const struct {
        const char* name;
        std::string contents;
        const char* reason;
    } cases[] = {
        {"empty.mpg", "", "empty"},
        {"text.mpg", "not really a movie, only words in a file", "not a movie (no container format recognised)"},
        {"wiped.mpg", noHeader, "not a movie (no container format recognised)"},
        {"stub.mpg", bytes.substr(0, 40), "not a movie (no container format recognised)"},
        {"blind.mpg", noPictures, "no MPEG video in it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.contents);
        const std::string path = dir.path() + "/" + c.name;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Send("open " + path), MCIERR_INVALID_FILE);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "movie: " + path + ": " + c.reason + "\n");
        EXPECT_EQ(Send("play  " + path + "  wait"), MCIERR_INVALID_DEVICE_NAME);
    }
    // The first half of the movie: it opens and plays the pictures it holds.
    dir.write("half.mpg", bytes.substr(0, bytes.size() / 2));
    HWND window = MakeWindowWithDevice(64, 48);
    const std::string said = PlaySequence(dir.path() + "/half.mpg", window, "0 0 64 48");
    EXPECT_NE(said.find("played to its end ("), std::string::npos) << said;
    EXPECT_GT(ksd3d::PresentCount(m_Device), 0u);
    EXPECT_LT(ksd3d::PresentCount(m_Device), 50u);
}

// Played into a window, each picture is presented once through the window's
// device, in the visible part of the destination, as large as fits with its
// proportions kept (black bars beside or above it). Headless, the play takes
// one idle pass per frame step: 10 pictures at 25 a second, 0.4 s, are 24
// passes of 1/60 s.
TEST_F(Mci, PlayShowsEveryPictureInTheDestinationAtTheFrameClocksPace) {
    ks_test::TempDir dir;
    const std::string movie = dir.path() + "/colours.mpg";
    ASSERT_NO_FATAL_FAILURE(WriteFixtureMovie(movie, 10));
    const uint32_t last = kColours[9 % 5];
    const struct {
        const char* name;
        int width, height;        // the window's client area
        const char* destination;  // "x y w h"
        POINT inside, bar;        // a point of the picture, and one of a black bar ({-1, -1}: none)
    } cases[] = {
        {"the window's own size", 160, 120, "0 0 160 120", {80, 60}, {-1, -1}},
        {"the desktop's size, larger than the window", 160, 120, "0 0 800 600", {150, 110}, {-1, -1}},
        {"a wide window: bars left and right", 240, 120, "0 0 240 120", {120, 60}, {10, 60}},
        {"the right half of the window", 160, 120, "80 0 80 120", {120, 60}, {40, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HWND window = MakeWindowWithDevice(c.width, c.height);
        const long passesBefore = PlatformGetIdlePassCount();
        const std::string said = PlaySequence(movie, window, c.destination);
        EXPECT_EQ(said, "movie: " + movie + ": played to its end (10 of 10 pictures shown)\n");
        EXPECT_EQ(PlatformGetIdlePassCount() - passesBefore, 24);
        EXPECT_EQ(ksd3d::PresentCount(m_Device), 10u);
        ksd3d::Image shown;
        ASSERT_TRUE(ksd3d::LastPresented(m_Device, &shown));
        ASSERT_EQ(shown.width, UINT(c.width));
        const uint32_t picture = shown.At(UINT(c.inside.x), UINT(c.inside.y));
        EXPECT_TRUE(NearColour(picture, last)) << Hex(picture);
        if (c.bar.x >= 0) {
            const uint32_t bar = shown.At(UINT(c.bar.x), UINT(c.bar.y));
            EXPECT_TRUE(NearColour(bar, 0xFF000000u, 0)) << Hex(bar);
        }
        m_Device->Release();
        m_Device = nullptr;
        m_D3D->Release();
        m_D3D = nullptr;
        DestroyWindow(window);
    }
}

// The break key ends the play at once: a press of Escape after the third
// picture ends the movie there, and neither that press nor its release
// reaches the window; another key pressed during the play stays queued for
// the program.
TEST_F(Mci, TheBreakKeyEndsThePlayAndIsTakenOtherKeysStay) {
    ks_test::TempDir dir;
    const std::string movie = dir.path() + "/long.mpg";
    ASSERT_NO_FATAL_FAILURE(WriteFixtureMovie(movie, 50));
    HWND window = MakeWindowWithDevice(64, 48);
    std::vector<long> seen;
    PlatformSetMoviePictureHook([&](const std::string& file, long picture, double) {
        EXPECT_EQ(file, movie);
        seen.push_back(picture);
        if (picture == 2) PostMessageA(window, WM_KEYDOWN, 'A', 1);
        if (picture == 3) {
            PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 1);
            PostMessageA(window, WM_KEYUP, VK_ESCAPE, 0xC0000001);
        }
    });
    const std::string said = PlaySequence(movie, window, "0 0 64 48");
    EXPECT_EQ(said, "movie: " + movie + ": broken by key 27 after 3 pictures shown\n");
    EXPECT_EQ(seen, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(ksd3d::PresentCount(m_Device), 3u);
    ksd3d::Image shown;
    ASSERT_TRUE(ksd3d::LastPresented(m_Device, &shown));
    EXPECT_TRUE(NearColour(shown.At(32, 24), kColours[2])) << Hex(shown.At(32, 24));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window, WM_KEYDOWN, WM_KEYUP, PM_REMOVE));
    EXPECT_EQ(msg.wParam, WPARAM('A'));
    EXPECT_FALSE(PeekMessageA(&msg, window, WM_KEYDOWN, WM_KEYUP, PM_REMOVE)) << "key " << msg.wParam;
    // The movie was stopped and closed: it can be opened again.
    std::string answer;
    EXPECT_EQ(Send("open " + movie + " alias again", &answer), 0u);
    EXPECT_EQ(Send("status again mode", &answer), 0u);
    EXPECT_EQ(answer, "stopped");
}

// A request to close the program (a headless frame limit, the window's
// close) ends the play where it is, and the play says so, with the pictures
// it showed; the close message stays for the program, so a movie played
// after it stops before its first picture. With KS_MOVIE_PICTURES set, the
// play keeps the first picture it shows at each whole second of the movie
// (at 0 s and 1 s here, before the close at 1.16 s), upright, at the size
// shown.
TEST_F(Mci, AProgramCloseStopsThePlayAndSaysSoAndThePicturesKeptAreShown) {
    ks_test::TempDir dir;
    const std::string movie = dir.path() + "/halves.mpg";
    // Red above, blue below; the lower half turns green from 1 s on.
    ksmovie::MovieSettings settings;
    settings.width = kMovieWidth, settings.height = kMovieHeight, settings.videoKbps = 400, settings.sound = false;
    std::string error;
    ASSERT_TRUE(ksmovie::WriteMovie(
        movie, settings, 50,
        [](int i, std::vector<uint32_t>* argb) {
            for (size_t p = 0; p < argb->size(); ++p)
                (*argb)[p] = p < argb->size() / 2 ? 0xFFC02020u : i < 25 ? 0xFF2040C0u : 0xFF20A040u;
            return true;
        },
        {}, &error))
        << error;
    const std::string kept = dir.path() + "/kept";
    std::filesystem::create_directories(kept);
    setenv("KS_MOVIE_PICTURES", kept.c_str(), 1);
    HWND window = MakeWindowWithDevice(80, 60);
    PlatformSetMoviePictureHook([&](const std::string&, long picture, double) {
        if (picture == 30) PostMessageA(window, WM_CLOSE, 0, 0);
    });
    const std::string said = PlaySequence(movie, window, "0 0 80 60");
    const std::string again = PlaySequence(movie, window, "0 0 80 60");
    unsetenv("KS_MOVIE_PICTURES");
    EXPECT_EQ(said, "movie: " + movie + ": stopped after 30 pictures shown: the program is closing\n");
    EXPECT_EQ(again, "movie: " + movie + ": stopped after 0 pictures shown: the program is closing\n");
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, window, WM_CLOSE, WM_CLOSE, PM_NOREMOVE)) << "the close stays for the program";
    const struct {
        const char* file;
        uint32_t below;
    } pictures[] = {{"halves_0.bmp", 0xFF2040C0u}, {"halves_1.bmp", 0xFF20A040u}};
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.file);
        unsigned w = 0, h = 0;
        std::vector<uint32_t> argb;
        ASSERT_TRUE(ks_test::ReadBmp24(kept + "/" + p.file, &w, &h, &argb));
        EXPECT_EQ(w, 80u);  // 64 x 48 shown as large as fits: the window's whole 80 x 60
        EXPECT_EQ(h, 60u);
        EXPECT_TRUE(NearColour(argb[size_t(10) * w + 40], 0xFFC02020u)) << Hex(argb[size_t(10) * w + 40]);
        EXPECT_TRUE(NearColour(argb[size_t(50) * w + 40], p.below)) << Hex(argb[size_t(50) * w + 40]);
    }
    EXPECT_FALSE(std::filesystem::exists(kept + "/halves_2.bmp"));
    DestroyWindow(window);
}

// The reader's sound is in step with its pictures: a tone made to start
// with picture 10 (0.4 s) starts 0.4 s into the sound handed out, though
// the sound encoder's filters put its first stamp before the first
// picture's. Sound read ahead of the pictures (as a player does) leaves
// every picture to come, in order, with its colour and time.
TEST_F(Mci, TheSoundIsInStepWithThePicturesAndReadingAheadKeepsThem) {
    ks_test::TempDir dir;
    const std::string movie = dir.path() + "/tone.mpg";
    const int pictures = 25;
    const size_t toneFrom = size_t(ksmovie::kSoundRate) * 10 / 25, toneTo = toneFrom + 4410;
    std::vector<int16_t> sound(size_t(pictures) * ksmovie::kSoundRate / 25 * 2, 0);
    for (size_t i = toneFrom; i < toneTo; ++i)
        sound[i * 2] = sound[i * 2 + 1] = int16_t(16000 * std::sin(2 * 3.14159265358979 * 1000 * double(i) / 44100));
    ksmovie::MovieSettings settings;
    settings.width = kMovieWidth, settings.height = kMovieHeight, settings.videoKbps = 400;
    std::string error;
    ASSERT_TRUE(ksmovie::WriteMovie(
        movie, settings, pictures,
        [](int i, std::vector<uint32_t>* argb) {
            std::fill(argb->begin(), argb->end(), kColours[size_t(i) % (sizeof kColours / sizeof kColours[0])]);
            return true;
        },
        sound, &error))
        << error;

    PlatformMovieReader reader;
    ASSERT_TRUE(reader.Open(movie, &error)) << error;
    PlatformMoviePicture picture;
    ASSERT_TRUE(reader.NextPicture(&picture, &error));
    EXPECT_EQ(picture.time, 0.0);
    reader.ReadSoundTo(0.8);
    std::vector<int16_t> heard;
    reader.TakeSound(&heard);
    EXPECT_GE(heard.size() / 2, size_t(44100 * 8 / 10)) << "the sound read ahead to 0.8 s";
    // The tone's first loud sample (the codec's smear before it is far below half its level).
    size_t onset = 0;
    while (onset < heard.size() / 2 && std::abs(heard[onset * 2]) < 8000) ++onset;
    EXPECT_NEAR(double(onset), double(toneFrom), 44.0) << "the tone starts 0.4 s in (within 1 ms)";
    for (int i = 1; i < pictures; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(reader.NextPicture(&picture, &error)) << error;
        EXPECT_NEAR(picture.time, i / 25.0, 1e-6);
        const uint32_t colour = picture.argb[picture.argb.size() / 2];
        EXPECT_TRUE(NearColour(colour, kColours[size_t(i) % 5])) << Hex(colour);
    }
    EXPECT_FALSE(reader.NextPicture(&picture, &error));
    EXPECT_EQ(error, "");
    reader.TakeSound(&heard);
    EXPECT_NEAR(double(heard.size() / 2) / 44100, 1.0, 0.03) << "the whole second of sound, once";
}

TEST_F(Mci, AliasesStatusAndBadCommands) {
    ks_test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(WriteFixtureMovie(dir.path() + "/a movie.mpg", 2));
    std::string answer;
    EXPECT_EQ(Send("open \"" + dir.path() + "/a movie.mpg\" alias intro", &answer), 0u);
    EXPECT_FALSE(answer.empty()) << "open answers with the device id";
    EXPECT_EQ(Send("open \"" + dir.path() + "/a movie.mpg\" alias intro"), MCIERR_DEVICE_OPEN);
    EXPECT_EQ(Send("status intro mode", &answer), 0u);
    EXPECT_EQ(answer, "stopped");
    const struct {
        const char* command;
        MCIERROR expected;
    } bad[] = {
        {"", MCIERR_UNRECOGNIZED_COMMAND},
        {"open", MCIERR_MISSING_DEVICE_NAME},
        {"rewind intro", MCIERR_UNRECOGNIZED_COMMAND},
        {"put intro destination at 0 0 x 600", MCIERR_BAD_INTEGER},
        // Numbers past a long, past the rectangle's 32-bit fields, or whose
        // right or bottom edge would be.
        {"put intro destination at 9223372036854775807 0 800 600", MCIERR_BAD_INTEGER},
        {"put intro destination at 0 -99999999999999999999 800 600", MCIERR_BAD_INTEGER},
        {"put intro destination at 2147483648 0 800 600", MCIERR_BAD_INTEGER},
        {"put intro destination at 2147483000 0 800 600", MCIERR_BAD_INTEGER},
        {"put intro destination at 0 -2147483000 800 -700", MCIERR_BAD_INTEGER},
        {"put intro destination at 0 0", MCIERR_MISSING_PARAMETER},
        {"break intro on", MCIERR_MISSING_PARAMETER},
        {"play intro fast", MCIERR_UNRECOGNIZED_KEYWORD},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.command);
        EXPECT_EQ(Send(b.command), b.expected);
    }
    EXPECT_EQ(Send("CLOSE Intro"), 0u) << "commands and names ignore case";
}

}  // namespace
