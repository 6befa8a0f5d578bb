// The movie reader: demultiplexing and decoding through Debian's media libraries.
#include "platform/movie_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

// Bytes the media libraries read from us at a time.
const int kIoBufferSize = 32 * 1024;
// A picture never comes later than this after the one before it: damaged
// time stamps must not keep a player waiting.
const double kMaxPictureGap = 1.0;
// Pictures per second when the stream does not say.
const double kDefaultFrameRate = 25.0;
// Sound starting this far (or more) before or after the first picture is
// taken as starting with it: damaged time stamps must not shift it further.
const double kMaxSoundShift = 1.0;
// Reading on for the sound keeps at most this many bytes of video waiting
// for its pictures (a movie whose sound stops early would otherwise be read
// whole into memory).
const size_t kMaxWaitingVideoBytes = 8u << 20;

// The media libraries print nothing: a refused movie is told by its reason.
void SilenceMediaLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

bool IsMpegVideo(AVCodecID id) { return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO; }
bool IsMpegAudio(AVCodecID id) { return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3; }

// Where the bytes come from: a file, or memory.
struct Source {
    FILE* file = nullptr;
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t pos = 0;

    ~Source() {
        if (file) fclose(file);
    }
    static int Read(void* opaque, uint8_t* buffer, int size) {
        auto* s = static_cast<Source*>(opaque);
        if (size <= 0) return AVERROR_EOF;
        if (s->file) {
            const size_t n = fread(buffer, 1, static_cast<size_t>(size), s->file);
            return n > 0 ? static_cast<int>(n) : AVERROR_EOF;
        }
        const int64_t n = std::min<int64_t>(size, s->size - s->pos);
        if (n <= 0) return AVERROR_EOF;
        std::memcpy(buffer, s->data + s->pos, static_cast<size_t>(n));
        s->pos += n;
        return static_cast<int>(n);
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* s = static_cast<Source*>(opaque);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return s->size;
        int64_t base = 0;
        if (whence == SEEK_CUR) base = s->file ? static_cast<int64_t>(ftello(s->file)) : s->pos;
        if (whence == SEEK_END) base = s->size;
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
        const int64_t to = base + offset;
        if (to < 0 || to > s->size) return -1;
        if (s->file && fseeko(s->file, static_cast<off_t>(to), SEEK_SET) != 0) return -1;
        s->pos = to;
        return to;
    }
};

}  // namespace

struct PlatformMovieReader::State {
    Source source;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    int videoIndex = -1, audioIndex = -1;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVChannelLayout resamplerLayout{};
    int resamplerRate = 0, resamplerFormat = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::deque<AVPacket*> waiting;  // video read ahead for the sound, not yet decoded
    size_t waitingBytes = 0;
    double frameRate = kDefaultFrameRate;
    int outWidth = 0, outHeight = 0;
    bool inputEnded = false, videoFlushed = false, audioFlushed = false;
    std::string readFault;
    int64_t firstPts = AV_NOPTS_VALUE;
    long pictures = 0;
    double lastTime = 0.0;
    std::deque<PlatformMoviePicture> ready;  // decoded, not yet handed out
    std::vector<int16_t> sound;
    // Sound frames (left-right pairs) decoded since the start, after the
    // shift that puts the sound in step with the first picture.
    int64_t soundFrames = 0;
    bool soundStarted = false;
    int64_t soundSkip = 0;  // frames still to leave out at the start

    ~State() {
        for (AVPacket* p : waiting) av_packet_free(&p);
        sws_freeContext(scaler);
        swr_free(&resampler);
        av_channel_layout_uninit(&resamplerLayout);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    bool Start(const char* name, std::string* error);
    bool OpenDecoder(int index, AVCodecContext** out);
    bool Decode(PlatformMoviePicture* out, std::string* error);
    bool ReadVideoPacket();
    void EndInput();
    void ReadSoundTo(int64_t frames);
    void StartSound();
    bool Convert(PlatformMoviePicture* out, std::string* error);
    void DecodeSound(const AVPacket* pkt);
    void Resample();
};

// Probes the bytes, checks they are an MPEG program stream with MPEG video,
// opens the decoders and decodes the first picture.
bool PlatformMovieReader::State::Start(const char* name, std::string* error) {
    SilenceMediaLog();
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return *error = "out of memory", false;
    io = avio_alloc_context(buffer, kIoBufferSize, 0, &source, &Source::Read, nullptr, &Source::Seek);
    if (!io) {
        av_free(buffer);
        return *error = "out of memory", false;
    }
    format = avformat_alloc_context();
    if (!format) return *error = "out of memory", false;
    format->pb = io;
    if (avformat_open_input(&format, name, nullptr, nullptr) < 0) {
        format = nullptr;  // freed by the failed open
        return *error = "not a movie (no container format recognised)", false;
    }
    if (std::strcmp(format->iformat->name, "mpeg") != 0)
        return *error = std::string("not an MPEG program stream (it reads as ") + format->iformat->name + ")", false;
    if (avformat_find_stream_info(format, nullptr) < 0) return *error = "its streams cannot be read", false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        if (videoIndex < 0 && p->codec_type == AVMEDIA_TYPE_VIDEO && IsMpegVideo(p->codec_id))
            videoIndex = static_cast<int>(i);
        if (audioIndex < 0 && p->codec_type == AVMEDIA_TYPE_AUDIO && IsMpegAudio(p->codec_id))
            audioIndex = static_cast<int>(i);
    }
    if (videoIndex < 0) return *error = "no MPEG video in it", false;
    const AVCodecParameters* vp = format->streams[videoIndex]->codecpar;
    if (vp->width <= 0 || vp->height <= 0 || vp->width > kPlatformMovieMaxSide || vp->height > kPlatformMovieMaxSide)
        return *error = "its picture size " + std::to_string(vp->width) + " x " + std::to_string(vp->height) +
                        " is not playable",
               false;
    if (!OpenDecoder(videoIndex, &video)) return *error = "its video decoder cannot start", false;
    // Sound that cannot be decoded leaves the movie silent.
    if (audioIndex >= 0 && !OpenDecoder(audioIndex, &audio)) audioIndex = -1;
    const AVRational rate = av_guess_frame_rate(format, format->streams[videoIndex], nullptr);
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) <= 240.0) frameRate = av_q2d(rate);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!packet || !frame) return *error = "out of memory", false;
    PlatformMoviePicture first;
    std::string fault;
    if (!Decode(&first, &fault))
        return *error = "no picture could be decoded" + (fault.empty() ? "" : ": " + fault), false;
    ready.push_back(std::move(first));
    return true;
}

bool PlatformMovieReader::State::OpenDecoder(int index, AVCodecContext** out) {
    const AVCodecParameters* p = format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    if (!codec) return false;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return false;
    *out = c;
    c->thread_count = 1;  // the same pictures on every machine, and no threads of its own
    return avcodec_parameters_to_context(c, p) >= 0 && avcodec_open2(c, codec, nullptr) >= 0;
}

// Reads packets, decoding the sound on the way, until the video decoder
// gives a picture; false at the end (with *error when damage ended it).
bool PlatformMovieReader::State::Decode(PlatformMoviePicture* out, std::string* error) {
    for (;;) {
        const int got = avcodec_receive_frame(video, frame);
        if (got == 0) {
            const bool ok = Convert(out, error);
            av_frame_unref(frame);
            if (ok) return true;
            return false;
        }
        if (got != AVERROR(EAGAIN)) {
            if (got != AVERROR_EOF)
                *error = "its video cannot be decoded";
            else if (!readFault.empty())
                *error = readFault;
            return false;
        }
        // Video read ahead for the sound comes first.
        if (!waiting.empty()) {
            AVPacket* p = waiting.front();
            waiting.pop_front();
            waitingBytes -= size_t(p->size);
            // A damaged packet is left out; the decoder hides what it lost.
            if (p->size > 0) avcodec_send_packet(video, p);
            av_packet_free(&p);
            continue;
        }
        if (inputEnded) {
            if (videoFlushed) return false;
            videoFlushed = true;
            avcodec_send_packet(video, nullptr);
            continue;
        }
        if (ReadVideoPacket()) {
            if (packet->size > 0) avcodec_send_packet(video, packet);
            av_packet_unref(packet);
        }
    }
}

// Reads the next packet: true with a video packet in `packet`; false with
// `packet` empty when it was sound (decoded on the way) or of another
// stream, or at the end of the input.
bool PlatformMovieReader::State::ReadVideoPacket() {
    const int read = av_read_frame(format, packet);
    if (read < 0) {
        if (read != AVERROR_EOF) readFault = "it cannot be read to its end";
        EndInput();
        return false;
    }
    if (packet->stream_index == videoIndex) return true;
    if (packet->stream_index == audioIndex) DecodeSound(packet);
    av_packet_unref(packet);
    return false;
}

// The end of the input: the sound decoder gives what it still holds.
void PlatformMovieReader::State::EndInput() {
    inputEnded = true;
    if (audioIndex >= 0 && !audioFlushed) {
        audioFlushed = true;
        DecodeSound(nullptr);
    }
}

// Reads on until `frames` of sound are decoded (or the input ends, or too
// much video waits), keeping the video read on the way for the pictures.
void PlatformMovieReader::State::ReadSoundTo(int64_t frames) {
    while (audioIndex >= 0 && !inputEnded && soundFrames < frames && waitingBytes < kMaxWaitingVideoBytes) {
        if (!ReadVideoPacket()) continue;
        AVPacket* kept = av_packet_alloc();
        if (!kept) {
            av_packet_unref(packet);
            break;
        }
        av_packet_move_ref(kept, packet);
        waitingBytes += size_t(kept->size);
        waiting.push_back(kept);
    }
}

bool PlatformMovieReader::State::Convert(PlatformMoviePicture* out, std::string* error) {
    const int w = frame->width, h = frame->height;
    if (w <= 0 || h <= 0 || w > kPlatformMovieMaxSide || h > kPlatformMovieMaxSide) {
        *error = "a picture of its video has no playable size";
        return false;
    }
    const int ow = outWidth > 0 ? outWidth : w, oh = outHeight > 0 ? outHeight : h;
    scaler = sws_getCachedContext(scaler, w, h, static_cast<AVPixelFormat>(frame->format), ow, oh, AV_PIX_FMT_BGRA,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) {
        *error = "its pictures cannot be converted";
        return false;
    }
    out->width = ow;
    out->height = oh;
    out->argb.assign(static_cast<size_t>(ow) * static_cast<size_t>(oh), 0);
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(out->argb.data()), nullptr, nullptr, nullptr};
    const int pitches[4] = {ow * 4, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, h, planes, pitches);
    for (uint32_t& c : out->argb) c |= 0xFF000000u;
    // The picture's time: from its stamp when it has one, else by count; never
    // before the one before it, nor long after it.
    double time = static_cast<double>(pictures) / frameRate;
    const int64_t pts = frame->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE) {
        if (firstPts == AV_NOPTS_VALUE) firstPts = pts;
        time = static_cast<double>(pts - firstPts) * av_q2d(format->streams[videoIndex]->time_base);
    }
    if (pictures > 0) time = std::min(std::max(time, lastTime), lastTime + kMaxPictureGap);
    if (pictures == 0) time = 0.0;
    out->time = time;
    lastTime = time;
    ++pictures;
    return true;
}

void PlatformMovieReader::State::DecodeSound(const AVPacket* pkt) {
    if (avcodec_send_packet(audio, pkt) < 0) return;
    while (avcodec_receive_frame(audio, frame) == 0) {
        if (!soundStarted) StartSound();
        Resample();
        av_frame_unref(frame);
    }
}

// The sound's first frame puts it in step with the first picture: by their
// time stamps, sound that starts before the picture is left out, and
// silence comes before sound that starts after it. (The sound encoder's own
// delay shows this way: its first stamp is early by the samples its filters
// hold.)
void PlatformMovieReader::State::StartSound() {
    soundStarted = true;
    const AVStream* v = format->streams[videoIndex];
    const AVStream* a = format->streams[audioIndex];
    const int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE || v->start_time == AV_NOPTS_VALUE) return;
    const double shift =
        static_cast<double>(pts) * av_q2d(a->time_base) - static_cast<double>(v->start_time) * av_q2d(v->time_base);
    if (!(std::fabs(shift) < kMaxSoundShift)) return;
    const int64_t shiftFrames = std::llround(shift * kPlatformMovieSoundRate);
    if (shiftFrames < 0) {
        soundSkip = -shiftFrames;
    } else if (shiftFrames > 0) {
        sound.insert(sound.end(), static_cast<size_t>(shiftFrames) * 2, int16_t(0));
        soundFrames += shiftFrames;
    }
}

// Converts the decoded sound frame to 44.1 kHz 16-bit stereo and keeps it.
void PlatformMovieReader::State::Resample() {
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame->ch_layout) == 0)
        av_channel_layout_default(&in, std::max(1, frame->ch_layout.nb_channels));
    else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0)
        return;
    if (frame->sample_rate <= 0 || frame->nb_samples <= 0) {
        av_channel_layout_uninit(&in);
        return;
    }
    const bool same = resampler && resamplerRate == frame->sample_rate && resamplerFormat == frame->format &&
                      av_channel_layout_compare(&resamplerLayout, &in) == 0;
    if (!same) {
        swr_free(&resampler);
        AVChannelLayout stereo{};
        av_channel_layout_default(&stereo, 2);
        const int made =
            swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, kPlatformMovieSoundRate, &in,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&stereo);
        if (made < 0 || swr_init(resampler) < 0) {
            swr_free(&resampler);
            av_channel_layout_uninit(&in);
            return;
        }
        av_channel_layout_uninit(&resamplerLayout);
        resamplerLayout = in;
        in = AVChannelLayout{};
        resamplerRate = frame->sample_rate;
        resamplerFormat = frame->format;
    }
    av_channel_layout_uninit(&in);
    const int room = swr_get_out_samples(resampler, frame->nb_samples);
    if (room <= 0) return;
    const size_t at = sound.size();
    sound.resize(at + static_cast<size_t>(room) * 2);
    uint8_t* to[1] = {reinterpret_cast<uint8_t*>(sound.data() + at)};
    const int made =
        swr_convert(resampler, to, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    int64_t kept = std::max(made, 0);
    const int64_t skipped = std::min(kept, soundSkip);
    if (skipped > 0) {
        sound.erase(sound.begin() + std::ptrdiff_t(at), sound.begin() + std::ptrdiff_t(at + size_t(skipped) * 2));
        soundSkip -= skipped;
        kept -= skipped;
    }
    sound.resize(at + static_cast<size_t>(kept) * 2);
    soundFrames += kept;
}

PlatformMovieReader::PlatformMovieReader() = default;
PlatformMovieReader::~PlatformMovieReader() = default;

bool PlatformMovieReader::Open(const std::string& path, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    m_State.reset();
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        *error = errno == ENOENT ? "not found" : std::string("cannot be opened (") + std::strerror(errno) + ")";
        return false;
    }
    auto state = std::make_unique<State>();
    state->source.file = file;
    if (fseeko(file, 0, SEEK_END) != 0 || (state->source.size = ftello(file)) < 0 || fseeko(file, 0, SEEK_SET) != 0) {
        *error = "cannot be read";
        return false;
    }
    if (state->source.size == 0) {
        *error = "empty";
        return false;
    }
    if (!state->Start(path.c_str(), error)) return false;
    m_State = std::move(state);
    return true;
}

bool PlatformMovieReader::OpenBytes(const uint8_t* data, size_t size, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    m_State.reset();
    if (!data || size == 0) {
        *error = "empty";
        return false;
    }
    auto state = std::make_unique<State>();
    state->source.data = data;
    state->source.size = static_cast<int64_t>(size);
    if (!state->Start("", error)) return false;
    m_State = std::move(state);
    return true;
}

int PlatformMovieReader::Width() const { return m_State ? m_State->video->width : 0; }
int PlatformMovieReader::Height() const { return m_State ? m_State->video->height : 0; }
double PlatformMovieReader::FrameRate() const { return m_State ? m_State->frameRate : 0.0; }
bool PlatformMovieReader::HasSound() const { return m_State && m_State->audioIndex >= 0; }

void PlatformMovieReader::SetOutputSize(int width, int height) {
    if (!m_State) return;
    const bool valid = width > 0 && height > 0 && width <= kPlatformMovieMaxSide && height <= kPlatformMovieMaxSide;
    m_State->outWidth = valid ? width : 0;
    m_State->outHeight = valid ? height : 0;
}

bool PlatformMovieReader::NextPicture(PlatformMoviePicture* out, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    error->clear();
    if (!m_State || !out) return false;
    State& s = *m_State;
    if (!s.ready.empty()) {
        PlatformMoviePicture& first = s.ready.front();
        // The first picture was decoded at the movie's own size; asked for another, it is converted again.
        if (s.outWidth > 0 && (first.width != s.outWidth || first.height != s.outHeight)) {
            std::vector<uint32_t> scaled(static_cast<size_t>(s.outWidth) * static_cast<size_t>(s.outHeight));
            SwsContext* sws = sws_getContext(first.width, first.height, AV_PIX_FMT_BGRA, s.outWidth, s.outHeight,
                                             AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (sws) {
                const uint8_t* from[4] = {reinterpret_cast<const uint8_t*>(first.argb.data()), nullptr, nullptr,
                                          nullptr};
                const int fromPitch[4] = {first.width * 4, 0, 0, 0};
                uint8_t* to[4] = {reinterpret_cast<uint8_t*>(scaled.data()), nullptr, nullptr, nullptr};
                const int toPitch[4] = {s.outWidth * 4, 0, 0, 0};
                sws_scale(sws, from, fromPitch, 0, first.height, to, toPitch);
                sws_freeContext(sws);
                for (uint32_t& c : scaled) c |= 0xFF000000u;
                first.argb = std::move(scaled);
                first.width = s.outWidth;
                first.height = s.outHeight;
            }
        }
        *out = std::move(first);
        s.ready.pop_front();
        return true;
    }
    return s.Decode(out, error);
}

void PlatformMovieReader::ReadSoundTo(double seconds) {
    if (!m_State || !(seconds > 0)) return;
    m_State->ReadSoundTo(std::llround(std::min(seconds, 86400.0) * kPlatformMovieSoundRate));
}

void PlatformMovieReader::TakeSound(std::vector<int16_t>* out) {
    if (!m_State || !out) return;
    out->insert(out->end(), m_State->sound.begin(), m_State->sound.end());
    m_State->sound.clear();
}
