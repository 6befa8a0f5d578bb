// Sound synthesis of the sample data.
#include "synth.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kssynth {

namespace {

// Builds mono signals as float samples at kRate, combines them, turns them into 16-bit PCM and
// stores that as WAV or Ogg Vorbis. Tone, NoiseBurst and Voice fill a fresh Signal sample by
// sample and shape it with Envelope::Gain; Music uses the same parts but adds its notes into a
// left and a right buffer treated as rings. Values may pass beyond -1..1 while signals are summed,
// so the conversions to PCM clamp them. Both writers expect interleaved samples and report success
// after the file has been closed without error.
const float kPi = 3.14159265358979f;

// Writes the low byte first by shifting, so the file is the same whatever the byte order of the
// machine: 0x1234 goes out as 34 12.
void PutLe16(FILE* f, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}
void PutLe32(FILE* f, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

// Truncates to whole samples: 0.2 s gives 8820. The time must not be negative, as the result is
// unsigned.
size_t Samples(float seconds) { return size_t(seconds * float(kRate)); }

}  // namespace

// The gain rises from 0 to 1 during the attack, then falls by exp(-6.9), about 0.001, for each
// `decay` seconds. With an attack of 0 the decay starts at t = 0 with gain 1. The lower limit on
// decay keeps the division finite when decay is 0.
float Envelope::Gain(float t) const {
    if (t < attack) return attack > 0 ? t / attack : 1.0f;
    // -60 dB after `decay` seconds.
    return std::exp(-6.9f * (t - attack) / std::max(decay, 1e-4f));
}

float Noise::Next() {
    // A linear congruential step; it relies on unsigned arithmetic wrapping at 32 bits.
    m_State = m_State * 1664525u + 1013904223u;
    // Drops the low 8 bits, the least random ones of such a generator, which leaves 0..2^24-1.
    // Subtracting 2^23 and dividing by it gives -1 up to just below 1, and 24 bits fit a float
    // exactly.
    return float(int32_t(m_State >> 8) - (1 << 23)) / float(1 << 23);
}

Signal Tone(float hz, float toHz, float seconds, float amplitude, const Envelope& env) {
    Signal s(Samples(seconds));
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const float t = float(i) / kRate;
        const float f = hz + (toHz - hz) * (t / seconds);
        // The phase is summed step by step instead of computed as frequency times time, so a
        // gliding pitch has no jumps. It is a double to keep the rounding error small over many
        // samples.
        phase += 2.0 * kPi * f / kRate;
        s[i] = amplitude * env.Gain(t) * float(std::sin(phase));
    }
    return s;
}

Signal NoiseBurst(uint32_t seed, float cutoffHz, float seconds, float amplitude, const Envelope& env) {
    Signal s(Samples(seconds));
    Noise n(seed);
    // The share of the previous output that is kept. At 5000 Hz this is exp(-0.712), about 0.49,
    // and a lower cutoff brings it closer to 1.
    const float a = std::exp(-2.0f * kPi * cutoffHz / kRate);
    float y = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // The two weights add up to 1, so slow changes pass at full level and fast ones are
        // averaged away.
        y = (1 - a) * n.Next() + a * y;
        s[i] = amplitude * env.Gain(float(i) / kRate) * y;
    }
    // The filter lowers the level by an amount that depends on cutoff and seed, so the final peak
    // is set here.
    Normalize(s, amplitude);
    return s;
}

// A one-second a with a half-second b at offset 0.75 gives 44100 against 22050 + 33075, so 55125
// samples. The sum is not scaled and may pass beyond 1.
Signal Mix(const Signal& a, const Signal& b, float bOffset) {
    const size_t off = Samples(bOffset);
    Signal s(std::max(a.size(), b.size() + off), 0.0f);
    for (size_t i = 0; i < a.size(); ++i) s[i] += a[i];
    for (size_t i = 0; i < b.size(); ++i) s[i + off] += b[i];
    return s;
}

void Normalize(Signal& s, float peak) {
    float m = 0;
    for (float v : s) m = std::max(m, std::fabs(v));
    // Silence stays as it is; without this test it would be divided by zero.
    if (m > 0)
        for (float& v : s) v *= peak / m;
}

std::vector<int16_t> ToPcm16(const Signal& s) {
    std::vector<int16_t> out(s.size());
    // Clamping comes before scaling so that the value fits 16 bits. The scale of 32767 is
    // symmetric: -1 becomes -32767, and 0.5 becomes 16384 after rounding.
    for (size_t i = 0; i < s.size(); ++i) out[i] = int16_t(std::lround(std::clamp(s[i], -1.0f, 1.0f) * 32767.0f));
    return out;
}

std::vector<int16_t> Stereo(const Signal& left, const Signal& right) {
    const size_t n = std::max(left.size(), right.size());
    std::vector<int16_t> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const float l = i < left.size() ? left[i] : 0, r = i < right.size() ? right[i] : 0;
        out[2 * i] = int16_t(std::lround(std::clamp(l, -1.0f, 1.0f) * 32767.0f));
        out[2 * i + 1] = int16_t(std::lround(std::clamp(r, -1.0f, 1.0f) * 32767.0f));
    }
    return out;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int channels, uint32_t rate) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // The size fields of the format have 32 bits, so the sample data must stay below 4 GiB.
    const uint32_t bytes = uint32_t(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    // Counts what follows this field: 36 more header bytes and the samples.
    PutLe32(f, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    PutLe32(f, 16);
    PutLe16(f, 1);
    PutLe16(f, uint16_t(channels));
    PutLe32(f, rate);
    // Bytes per second, then bytes per frame: 176400 and 4 for stereo at 44100.
    PutLe32(f, rate * uint32_t(channels) * 2);
    PutLe16(f, uint16_t(channels * 2));
    PutLe16(f, 16);
    std::fwrite("data", 1, 4, f);
    PutLe32(f, bytes);
    for (int16_t v : samples) PutLe16(f, uint16_t(v));
    // The error flag has to be read while the file is still open. The close is tested as well,
    // because buffered data may fail to reach the disk only then.
    const bool written = !std::ferror(f);
    return std::fclose(f) == 0 && written;
}

bool WriteOgg(const std::string& path, const std::vector<int16_t>& samples, int channels, float quality,
              uint32_t rate) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, long(rate), quality) != 0) {
        vorbis_info_clear(&vi);
        std::fclose(f);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "ENCODER", "kssounds");
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x4b53);  // a fixed serial: the same file every build
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    bool ok = true;
    // Once a write fails, ok stays false and later pages are skipped, while the encoder still runs
    // to its end and is cleaned up in the usual way.
    auto writePage = [&](const ogg_page& p) {
        ok = ok && std::fwrite(p.header, 1, size_t(p.header_len), f) == size_t(p.header_len) &&
             std::fwrite(p.body, 1, size_t(p.body_len), f) == size_t(p.body_len);
    };
    while (ogg_stream_flush(&os, &page) != 0) writePage(page);
    // Samples left over after the last whole frame are dropped. There must be at least one
    // channel.
    const size_t frames = samples.size() / size_t(channels);
    const size_t kBlock = 1024;
    for (size_t at = 0, n = 0;; at += n) {
        // 2500 frames are fed as 1024, 1024, 452 and then 0, and the 0 tells the encoder that the
        // input has ended.
        n = at < frames ? std::min(kBlock, frames - at) : 0;
        if (n > 0) {
            float** in = vorbis_analysis_buffer(&vd, int(n));
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    in[c][i] = samples[(at + i) * size_t(channels) + size_t(c)] / 32768.0f;
        }
        vorbis_analysis_wrote(&vd, int(n));  // 0 marks the end
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page) != 0) writePage(page);
            }
        }
        // Leaves only after the loop above has drained the encoder, since the end mark itself
        // releases the last packets.
        if (n == 0) break;
    }
    while (ogg_stream_flush(&os, &page) != 0) writePage(page);
    // Torn down in reverse order of set-up; vorbis_info goes last because the encoder state refers
    // to it.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return std::fclose(f) == 0 && ok;
}

Signal Voice(float f0, float toF0, float seconds, float formant1, float formant2, float amplitude,
             const Envelope& env) {
    Signal s(Samples(seconds));
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const float t = float(i) / kRate;
        const float f = f0 + (toF0 - f0) * (t / seconds);
        phase += 2.0 * kPi * f / kRate;
        float v = 0;
        // Adds harmonics below 4000 Hz: a pitch of 100 Hz gets 39 of them. The pitch must stay
        // above 0, or the limit would not be reached.
        for (int h = 1; h * f < 4000; ++h) {
            const float hz = float(h) * f;
            // Distance from each formant in units of its width. A harmonic 180 Hz away from
            // formant1 keeps exp(-1), about 0.37, of that formant's boost.
            const float d1 = (hz - formant1) / 180.0f, d2 = (hz - formant2) / 260.0f;
            // The constant 0.05 keeps harmonics far from both formants faintly audible, and the
            // division by the root of h weakens the high ones.
            v += (std::exp(-d1 * d1) + 0.6f * std::exp(-d2 * d2) + 0.05f) * float(std::sin(h * phase)) /
                 std::sqrt(float(h));
        }
        s[i] = env.Gain(t) * v;
    }
    Normalize(s, amplitude);
    return s;
}

std::vector<int16_t> Music(uint32_t seed, float seconds, float tempo, float tension) {
    const size_t n = Samples(seconds);
    Signal left(n, 0.0f), right(n, 0.0f);
    Noise rnd(seed);
    const float beat = 60.0f / tempo;
    // At 120 beats per minute a beat lasts 0.5 s, so 30 seconds hold 60 beats. Even a very short
    // piece gets one.
    const int beats = std::max(1, int(seconds / beat));
    // Chord roots in semitones from A (110 Hz); minor thirds when tense.
    const int calm[] = {0, 5, 7, 3, 8, 5, 10, 7};
    const int tense[] = {0, 1, 0, 6, 3, 1, 5, 6};
    const int third = tension > 0.5f ? 3 : 4;
    auto hzOf = [](float semis) { return 110.0f * std::pow(2.0f, semis / 12.0f); };
    // Adds one note to a buffer from `start` on. The buffer must not be empty, as positions are
    // taken modulo its length.
    auto addNote = [&](Signal& out, size_t start, float hz, float length, float amp, float decay) {
        Envelope env{0.01f, decay};
        const size_t len = Samples(length);
        double phase = 0;
        for (size_t i = 0; i < len; ++i) {
            phase += 2.0 * kPi * hz / kRate;
            const float v = amp * env.Gain(float(i) / kRate) *
                            float(std::sin(phase) + 0.3 * std::sin(2 * phase) + 0.1 * std::sin(3 * phase));
            out[(start + i) % n] += v;  // wraps: the tail of the last notes sounds at the start
        }
    };
    for (int b = 0; b < beats; ++b) {
        // Computed from the beat number instead of added up, so rounding to whole samples does not
        // pile up.
        const size_t at = Samples(float(b) * beat);
        // The root changes every 4 beats and the pattern repeats after 32: beat 37 is in bar 9,
        // which uses entry 1.
        const int bar = (b / 4) % 8;
        const int root = tension > 0.5f ? tense[bar] : calm[bar];
        if (b % 4 == 0) {
            for (int k : {0, third, 7}) {
                addNote(left, at, hzOf(float(root + k + 12)), beat * 4, 0.06f, beat * 4);
                // The right channel is tuned 0.3% higher, about 5 cents, so the two sides drift
                // against each other and the chord sounds wide.
                addNote(right, at, hzOf(float(root + k + 12)) * 1.003f, beat * 4, 0.06f, beat * 4);
            }
        }
        addNote(left, at, hzOf(float(root - 12)), beat, 0.12f, beat * 0.8f);
        addNote(right, at, hzOf(float(root - 12)), beat, 0.12f, beat * 0.8f);
        // A melody note every beat (two when tense), picked from the chord.
        const int steps = tension > 0.5f ? 2 : 1;
        for (int s = 0; s < steps; ++s) {
            // Maps -1..1 to 0..3 and truncates: 0.5 gives 2.25, so the fifth is picked. Each
            // melody note draws twice from rnd, here and for the pan, so an extra draw would
            // change all later notes.
            const int pick = int((rnd.Next() + 1.0f) * 1.5f) % 3;
            const int k = pick == 0 ? 0 : pick == 1 ? third : 7;
            const size_t nat = at + Samples(float(s) * beat / float(steps));
            const float pan = 0.5f + 0.4f * rnd.Next();
            const float hz = hzOf(float(root + k + 24));
            // The two gains add up to 0.1 for any pan. Pan runs from 0.1 to 0.9, so neither side
            // falls silent.
            addNote(left, nat, hz, beat, 0.05f * (1 - pan) * 2, beat * 0.6f);
            addNote(right, nat, hz, beat, 0.05f * pan * 2, beat * 0.6f);
        }
        if (tension > 0.5f) {  // drums: a kick on every beat, a snare on the off-beats
            Envelope kickEnv{0.002f, 0.15f};
            Signal kick = Tone(90, 40, 0.2f, 0.35f, kickEnv);
            for (size_t i = 0; i < kick.size(); ++i) {
                left[(at + i) % n] += kick[i];
                right[(at + i) % n] += kick[i];
            }
            if (b % 2 == 1) {
                // Seeded by the beat, so snares differ from each other and leave the melody's
                // random sequence alone.
                Signal snare = NoiseBurst(seed + uint32_t(b), 5000, 0.15f, 0.18f, Envelope{0.001f, 0.12f});
                for (size_t i = 0; i < snare.size(); ++i) {
                    left[(at + i) % n] += snare[i];
                    right[(at + i) % n] += snare[i];
                }
            }
        }
    }
    float peak = 0;
    for (size_t i = 0; i < n; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    // One gain for both channels keeps the stereo balance. The loudest sample ends at 0.7, and a
    // silent piece is left alone.
    const float g = peak > 0 ? 0.7f / peak : 1.0f;
    for (size_t i = 0; i < n; ++i) {
        left[i] *= g;
        right[i] *= g;
    }
    return Stereo(left, right);
}

}  // namespace kssynth
