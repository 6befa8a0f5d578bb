// Writes movies as the game plays them: an MPEG program stream holding
// MPEG-1 video and MPEG-1 layer II sound (44.1 kHz stereo), encoded by
// Debian's media libraries (libavformat, libavcodec, libswscale). The data
// tool writes the intro movies with it; tests write small movies of their
// own.
//
// Pictures are added one by one at the movie's rate; the sound of each
// picture's time is added beside it (any amount: it is cut into the
// encoder's frames as it comes), so the two stay interleaved in the file.
// The same pictures and sound give the same bytes on every build.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ksmovie {

// The sound rate of every movie written.
const int kSoundRate = 44100;

struct MovieSettings {
    int width = 640, height = 480;  // even sides, 16 .. 4095
    int frameRate = 25;             // pictures per second (an MPEG-1 rate: 24, 25, 30, 50 or 60)
    int videoKbps = 2500;
    bool sound = true;
    int soundKbps = 192;
};

class MovieWriter {
public:
    MovieWriter();
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Creates the file. False with *error when it cannot be written or the settings are refused.
    bool Open(const std::string& path, const MovieSettings& settings, std::string* error);
    // One picture: width * height 0xAARRGGBB pixels, top row first (alpha ignored).
    bool AddPicture(const uint32_t* argb, std::string* error);
    // Interleaved 16-bit stereo at kSoundRate: `frames` left-right pairs.
    bool AddSound(const int16_t* samples, size_t frames, std::string* error);
    // Encodes what is left and completes the file.
    bool Finish(std::string* error);

private:
    struct State;
    std::unique_ptr<State> m_State;
};

// Draws picture `index` of a movie into `argb` (width * height, sized by the caller).
using PictureSource = std::function<bool(int index, std::vector<uint32_t>* argb)>;

// Writes a whole movie of `count` pictures from `source`, with the sound
// (interleaved stereo; cut to the pictures' length or padded with silence).
bool WriteMovie(const std::string& path, const MovieSettings& settings, int count, const PictureSource& source,
                const std::vector<int16_t>& sound, std::string* error);

}  // namespace ksmovie
