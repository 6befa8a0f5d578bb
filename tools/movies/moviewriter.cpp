// The movie writer: MPEG-1 video and layer II sound in an MPEG program stream, through Debian's media libraries.
#include "moviewriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace ksmovie {

namespace {

// Pictures between two key pictures, and bidirectional pictures in a row.
const int kKeyInterval = 12;
// Bidirectional pictures also refer to a later one, so the encoder holds pictures back and its
// packets leave in coding order, not display order.
const int kBidirectional = 2;

std::string AvError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

}  // namespace

// Open builds a State locally and moves it into m_State once every step has succeeded, so the
// other methods can rely on the pointers being set. The sound members are the exception: they stay
// null when settings.sound is false.
struct MovieWriter::State {
    MovieSettings settings;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* soundFrame = nullptr;
    AVPacket* packet = nullptr;
    // These count what has been sent so far and serve as the next time stamps: pictures in units
    // of 1/frameRate second, soundFrames in left-right pairs at kSoundRate.
    int64_t pictures = 0, soundFrames = 0;
    std::vector<int16_t> sound;  // waiting for a whole encoder frame
    bool opened = false;

    // Also runs on a half-built State when Open fails midway; the free functions accept pointers
    // that are still null. The two streams are not freed here because they belong to the format
    // context.
    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&picture);
        av_frame_free(&soundFrame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format) {
            // Freeing the format context does not close its file, so that comes first. After
            // Finish has closed it, pb is null and is not closed twice.
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    bool AddStream(AVCodecID id, AVCodecContext** context, AVStream** stream, std::string* error);
    bool Encode(AVCodecContext* context, AVStream* stream, const AVFrame* frame, std::string* error);
    bool EncodeSound(std::string* error);
};

// Stores the context in the State as soon as it is allocated, so the destructor frees it if a
// later step fails. Any id other than MPEG-1 video takes the sound settings.
bool MovieWriter::State::AddStream(AVCodecID id, AVCodecContext** context, AVStream** stream, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) return *error = std::string("no encoder for ") + avcodec_get_name(id), false;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return *error = "out of memory", false;
    *context = c;
    c->thread_count = 1;  // the same bytes on every machine
    if (id == AV_CODEC_ID_MPEG1VIDEO) {
        c->width = settings.width;
        c->height = settings.height;
        // One tick is one picture, which lets AddPicture use a plain counter as the time stamp.
        c->time_base = AVRational{1, settings.frameRate};
        c->framerate = AVRational{settings.frameRate, 1};
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->bit_rate = int64_t(settings.videoKbps) * 1000;
        // Peaks may reach twice the average: 2500 kbit/s gives a maximum of 5,000,000 bits per
        // second.
        c->rc_max_rate = c->bit_rate * 2;
        c->rc_buffer_size = 327680 * 8;  // the largest buffer MPEG-1 signals
        c->gop_size = kKeyInterval;
        c->max_b_frames = kBidirectional;
    } else {
        c->sample_fmt = AV_SAMPLE_FMT_S16;
        c->sample_rate = kSoundRate;
        av_channel_layout_default(&c->ch_layout, 2);
        c->bit_rate = int64_t(settings.soundKbps) * 1000;
        c->time_base = AVRational{1, kSoundRate};
    }
    // Must be set before avcodec_open2, which is when the encoder decides where its headers go.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int started = avcodec_open2(c, codec, nullptr);
    if (started < 0) return *error = AvError("the encoder refuses the settings", started), false;
    AVStream* s = avformat_new_stream(format, nullptr);
    if (!s) return *error = "out of memory", false;
    // This is a request: writing the file header may replace it with the container's own clock, so
    // Encode reads the stream's value afresh for each packet.
    s->time_base = c->time_base;
    if (avcodec_parameters_from_context(s->codecpar, c) < 0) return *error = "out of memory", false;
    *stream = s;
    return true;
}

// Sends one frame, then writes out every packet the encoder has ready, which may be none or
// several. A null frame tells the encoder that the input has ended and drains what it held back.
bool MovieWriter::State::Encode(AVCodecContext* context, AVStream* stream, const AVFrame* frame, std::string* error) {
    int sent = avcodec_send_frame(context, frame);
    if (sent < 0) return *error = AvError("encoding failed", sent), false;
    for (;;) {
        const int got = avcodec_receive_packet(context, packet);
        // EAGAIN means the encoder wants another frame first; EOF means a drain is complete. Both
        // are normal ends of the loop.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) return *error = AvError("encoding failed", got), false;
        // Converts encoder ticks to the stream's clock. With a 1/90000 clock and 25 pictures per
        // second, tick 1 becomes 3600.
        av_packet_rescale_ts(packet, context->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes over the packet's data and leaves the packet blank, so the next round can reuse it
        // without an unref. It may hold packets back to order sound and video by time.
        const int written = av_interleaved_write_frame(format, packet);
        if (written < 0) return *error = AvError("writing failed", written), false;
    }
}

// Encodes every whole encoder frame of the waiting sound.
bool MovieWriter::State::EncodeSound(std::string* error) {
    // Counts single values, not pairs: a layer II frame of 1152 pairs is 2304 values.
    const size_t frameSamples = size_t(audio->frame_size) * 2;
    size_t used = 0;
    // On success less than one encoder frame stays waiting. At 25 pictures per second, 1764 pairs
    // are 3528 values: one frame of 2304 goes out and 1224 wait for the next call.
    while (sound.size() - used >= frameSamples) {
        // The encoder may still hold a reference to the previous contents; this gives the frame a
        // fresh buffer in that case.
        if (av_frame_make_writable(soundFrame) < 0) return *error = "out of memory", false;
        std::memcpy(soundFrame->data[0], sound.data() + used, frameSamples * sizeof(int16_t));
        soundFrame->pts = soundFrames;
        soundFrames += audio->frame_size;
        used += frameSamples;
        if (!Encode(audio, audioStream, soundFrame, error)) return false;
    }
    sound.erase(sound.begin(), sound.begin() + std::ptrdiff_t(used));
    return true;
}

MovieWriter::MovieWriter() = default;
// Defined here because the unique_ptr needs the complete State to delete it.
MovieWriter::~MovieWriter() = default;

bool MovieWriter::Open(const std::string& path, const MovieSettings& settings, std::string* error) {
    av_log_set_level(AV_LOG_ERROR);
    // Closes the file of a movie still open without writing its trailer, so call Finish before
    // opening another.
    m_State.reset();
    // Sides must be even because YUV420P halves the colour planes both ways, and 4095 is the most
    // that MPEG-1's 12-bit size fields hold.
    if (settings.width < 16 || settings.height < 16 || settings.width > 4095 || settings.height > 4095 ||
        settings.width % 2 || settings.height % 2 || settings.frameRate <= 0)
        return *error = "picture size or rate refused", false;
    auto s = std::make_unique<State>();
    s->settings = settings;
    // Naming the format keeps the path's extension from choosing another container.
    if (avformat_alloc_output_context2(&s->format, nullptr, "mpeg", path.c_str()) < 0 || !s->format)
        return *error = "no MPEG program stream writer", false;
    if (!s->AddStream(AV_CODEC_ID_MPEG1VIDEO, &s->video, &s->videoStream, error)) return false;
    if (settings.sound && !s->AddStream(AV_CODEC_ID_MP2, &s->audio, &s->audioStream, error)) return false;
    s->picture = av_frame_alloc();
    s->packet = av_packet_alloc();
    if (!s->picture || !s->packet) return *error = "out of memory", false;
    s->picture->format = AV_PIX_FMT_YUV420P;
    s->picture->width = settings.width;
    s->picture->height = settings.height;
    if (av_frame_get_buffer(s->picture, 0) < 0) return *error = "out of memory", false;
    if (s->audio) {
        s->soundFrame = av_frame_alloc();
        if (!s->soundFrame) return *error = "out of memory", false;
        s->soundFrame->format = AV_SAMPLE_FMT_S16;
        // The encoder sets frame_size when it is opened, so this must follow AddStream.
        s->soundFrame->nb_samples = s->audio->frame_size;
        s->soundFrame->sample_rate = kSoundRate;
        av_channel_layout_default(&s->soundFrame->ch_layout, 2);
        if (av_frame_get_buffer(s->soundFrame, 0) < 0) return *error = "out of memory", false;
    }
    // The size stays the same; just the pixel format changes. 0xAARRGGBB words lie in memory as B,
    // G, R, A on a little-endian machine.
    s->scaler = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA, settings.width, settings.height,
                               AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!s->scaler) return *error = "no picture converter", false;
    // Opened after the encoders and buffers are ready, so refused settings do not touch an
    // existing file. The header needs both the streams and the open file.
    const int io = avio_open(&s->format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (io < 0) return *error = AvError(("cannot write " + path).c_str(), io), false;
    const int header = avformat_write_header(s->format, nullptr);
    if (header < 0) return *error = AvError("cannot start the file", header), false;
    s->opened = true;
    m_State = std::move(s);
    return true;
}

bool MovieWriter::AddPicture(const uint32_t* argb, std::string* error) {
    if (!m_State || !argb) return *error = "not open", false;
    State& s = *m_State;
    // The encoder can keep earlier pictures for its bidirectional ones, so their pixels must not
    // be overwritten in place.
    if (av_frame_make_writable(s.picture) < 0) return *error = "out of memory", false;
    const uint8_t* from[4] = {reinterpret_cast<const uint8_t*>(argb), nullptr, nullptr, nullptr};
    const int pitch[4] = {s.settings.width * 4, 0, 0, 0};
    sws_scale(s.scaler, from, pitch, 0, s.settings.height, s.picture->data, s.picture->linesize);
    s.picture->pts = s.pictures++;
    return s.Encode(s.video, s.videoStream, s.picture, error);
}

bool MovieWriter::AddSound(const int16_t* samples, size_t frames, std::string* error) {
    if (!m_State) return *error = "not open", false;
    State& s = *m_State;
    // Sound given to a movie without a sound stream is accepted and dropped.
    if (!s.audio || frames == 0) return true;
    s.sound.insert(s.sound.end(), samples, samples + frames * 2);
    return s.EncodeSound(error);
}

bool MovieWriter::Finish(std::string* error) {
    if (!m_State) return *error = "not open", false;
    State& s = *m_State;
    if (s.audio) {
        // The last encoder frame is padded with silence.
        const size_t frameSamples = size_t(s.audio->frame_size) * 2;
        // Rounds up to whole encoder frames: 1000 waiting values become 2304, while an empty
        // buffer adds nothing.
        if (!s.sound.empty()) s.sound.resize(((s.sound.size() + frameSamples - 1) / frameSamples) * frameSamples, 0);
        // The padded rest must go in before the null frame, since a drained encoder takes no more
        // input.
        if (!s.EncodeSound(error) || !s.Encode(s.audio, s.audioStream, nullptr, error)) return false;
    }
    if (!s.Encode(s.video, s.videoStream, nullptr, error)) return false;
    // Comes after both drains, because no packet may follow the trailer.
    const int trailer = av_write_trailer(s.format);
    if (trailer < 0) return *error = AvError("cannot complete the file", trailer), false;
    // Buffered bytes may reach the disk only now, so a write error can still show up here.
    const int closed = avio_closep(&s.format->pb);
    m_State.reset();
    if (closed < 0) return *error = AvError("cannot complete the file", closed), false;
    return true;
}

bool WriteMovie(const std::string& path, const MovieSettings& settings, int count, const PictureSource& source,
                const std::vector<int16_t>& sound, std::string* error) {
    MovieWriter writer;
    if (!writer.Open(path, settings, error)) return false;
    std::vector<uint32_t> argb(size_t(settings.width) * size_t(settings.height));
    const size_t soundFrames = sound.size() / 2;
    size_t soundAt = 0;
    std::vector<int16_t> silence;
    for (int i = 0; i < count; ++i) {
        if (!source(i, &argb)) return *error = "picture " + std::to_string(i) + " could not be drawn", false;
        if (!writer.AddPicture(argb.data(), error)) return false;
        // The sound up to the end of this picture's time.
        const size_t until = size_t((int64_t(i) + 1) * kSoundRate / settings.frameRate);
        // Computing the end from the picture number avoids rounding drift: at 24 pictures per
        // second the ends are 1837, then 3675.
        if (settings.sound && until > soundAt) {
            // With 2000 pairs at 25 pictures per second, picture 0 takes 1764, picture 1 takes the
            // last 236 plus 1528 of silence, and later ones get silence alone.
            const size_t have = soundAt < soundFrames ? std::min(until, soundFrames) - soundAt : 0;
            if (have > 0 && !writer.AddSound(sound.data() + soundAt * 2, have, error)) return false;
            silence.assign((until - soundAt - have) * 2, 0);
            if (!silence.empty() && !writer.AddSound(silence.data(), silence.size() / 2, error)) return false;
            soundAt = until;
        }
    }
    return writer.Finish(error);
}

}  // namespace ksmovie
