// Fuzz target: the movie reader (platform/movie_reader.h) on any bytes.
// The input's first byte picks how the movie is read (bit 0: each picture
// at a small size instead of the movie's own, bit 1: the sound read half a
// second ahead of the pictures, as a player reads it); the rest is the
// movie. Every movie is either refused with a reason or read to its end:
// each picture at the size asked for, times that never go back, sound in
// whole stereo pairs. An input counts as read once the reader took its
// container (an MPEG program stream): a movie opened, or refused for what
// the stream holds.
#include "fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/movie_reader.h"

namespace {

// Stops a damaged movie that decodes forever (the seeds have a few dozen pictures).
const int kMaxMoviePictures = 2000;

void MovieFault(const char* what) {
    std::fprintf(stderr, "movie reader: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (4u << 20)) return 0;
    const bool small = data[0] & 1;
    const bool ahead = data[0] & 2;
    PlatformMovieReader reader;
    std::string error;
    if (!reader.OpenBytes(data + 1, size - 1, &error)) {
        if (error.empty()) MovieFault("refused without a reason");
        if (error != "empty" && error.rfind("not a movie", 0) != 0 && error.rfind("not an MPEG program stream", 0) != 0)
            KsFuzzReached();
        return 0;
    }
    KsFuzzReached();
    if (reader.Width() <= 0 || reader.Height() <= 0 || reader.FrameRate() <= 0) MovieFault("opened without a size");
    if (small) reader.SetOutputSize(24, 18);
    PlatformMoviePicture picture;
    double last = -1.0;
    for (int n = 0; n < kMaxMoviePictures && reader.NextPicture(&picture, &error); ++n) {
        if (picture.width <= 0 || picture.height <= 0 ||
            picture.argb.size() != size_t(picture.width) * size_t(picture.height))
            MovieFault("a picture's pixels do not match its size");
        if (small && (picture.width != 24 || picture.height != 18)) MovieFault("a picture not at the size asked for");
        if (picture.time < last) MovieFault("a picture's time went back");
        last = picture.time;
        if (ahead) {
            reader.ReadSoundTo(picture.time + 0.5);
            std::vector<int16_t> sound;
            reader.TakeSound(&sound);
            if (sound.size() % 2) MovieFault("sound read ahead in half a stereo pair");
        }
    }
    std::vector<int16_t> sound;
    reader.TakeSound(&sound);
    if (sound.size() % 2) MovieFault("sound in half a stereo pair");
    return 0;
}
