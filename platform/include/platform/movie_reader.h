// Movies as the media control stand-in plays them: MPEG program streams
// holding MPEG-1 (or MPEG-2) video and, optionally, MPEG audio (layers 1 to
// 3), demultiplexed and decoded by Debian's media libraries (libavformat,
// libavcodec, libswscale, libswresample).
//
// The reader hands out the pictures one by one in display order, converted
// to 32-bit 0xAARRGGBB pixels (alpha 255) at the movie's own size or at a
// size the caller asks for, each with its time from the start of the movie.
// The sound read on the way (or read ahead of the pictures when asked) is
// decoded and kept as 44.1 kHz 16-bit stereo until the caller takes it, in
// step with the pictures: its first sample is heard with the first picture.
// Nothing is read through the media libraries' own protocols: a path is
// always a file of the file system.
//
// A damaged file is refused when it is opened (the reason says what is
// wrong); damage past the first picture ends the pictures there, with the
// reason. The media libraries' own log lines are silenced: the reader's
// reasons replace them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The largest picture side the reader accepts (MPEG-1 allows 4095).
const int kPlatformMovieMaxSide = 4096;
// The sound the reader hands out: stereo, 16 bits, this rate.
const int kPlatformMovieSoundRate = 44100;

struct PlatformMoviePicture {
    int width = 0, height = 0;
    double time = 0.0;           // seconds from the movie's first picture
    std::vector<uint32_t> argb;  // width * height, top row first
};

class PlatformMovieReader {
public:
    PlatformMovieReader();
    ~PlatformMovieReader();
    PlatformMovieReader(const PlatformMovieReader&) = delete;
    PlatformMovieReader& operator=(const PlatformMovieReader&) = delete;

    // Opens a movie file and decodes its first picture. False with *error
    // set ("not found", "not an MPEG program stream", "no MPEG video in it",
    // "no picture could be decoded", ...) when it cannot be played.
    bool Open(const std::string& path, std::string* error);
    // The same over bytes in memory; they are not copied and must outlive
    // the reader.
    bool OpenBytes(const uint8_t* data, size_t size, std::string* error);

    // The movie's picture size, its pictures per second, and whether it has
    // sound (valid after a successful Open).
    int Width() const;
    int Height() const;
    double FrameRate() const;
    bool HasSound() const;
    // The size the next pictures are scaled to (0 x 0: the movie's own).
    void SetOutputSize(int width, int height);

    // The next picture. False at the end of the movie; when damage ended it
    // early, *error says why (else it is left empty).
    bool NextPicture(PlatformMoviePicture* out, std::string* error);
    // Reads on until the sound decoded from the start reaches `seconds` of
    // the movie (or its end), so that a player can keep its sound ahead of
    // the pictures; the video read on the way waits for NextPicture.
    void ReadSoundTo(double seconds);
    // Appends the sound decoded so far (interleaved left, right) to *out and
    // forgets it.
    void TakeSound(std::vector<int16_t>* out);

private:
    struct State;
    std::unique_ptr<State> m_State;
};
