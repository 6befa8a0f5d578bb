// Sound synthesis for the sample data: tones, noise bursts and envelopes
// mixed into 16-bit PCM, written as WAV files or encoded as Ogg Vorbis.
//
// Every generator is deterministic (noise comes from a seeded generator of
// its own), so the sample sounds are the same on every build.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kssynth {

const uint32_t kRate = 44100;

// A mono signal in -1..1 at kRate.
using Signal = std::vector<float>;

// Attack (linear) and decay (exponential to about -60 dB) in seconds.
struct Envelope {
    float attack = 0.005f;
    float decay = 0.2f;
    float Gain(float t) const;
};

// Seeded white noise.
class Noise {
public:
    explicit Noise(uint32_t seed) : m_State(seed ? seed : 1) {}
    float Next();  // -1..1

private:
    uint32_t m_State;
};

// A sine from `hz` gliding to `toHz` over the signal, with an envelope.
Signal Tone(float hz, float toHz, float seconds, float amplitude, const Envelope& env);
// Noise through a one-pole low-pass (cutoff in Hz) with an envelope.
Signal NoiseBurst(uint32_t seed, float cutoffHz, float seconds, float amplitude, const Envelope& env);
// A voiced sound: harmonics of a pitch gliding from f0 to toF0, shaped by
// two formants (Hz), with an envelope; peak-normalized to `amplitude`.
Signal Voice(float f0, float toF0, float seconds, float formant1, float formant2, float amplitude, const Envelope& env);
// a + b, as long as the longer one, each starting at its offset (seconds).
Signal Mix(const Signal& a, const Signal& b, float bOffset = 0);
// Peak-normalizes to `peak`.
void Normalize(Signal& s, float peak);

// 16-bit samples, clipped.
std::vector<int16_t> ToPcm16(const Signal& s);
// Interleaves two mono signals (the shorter padded with silence).
std::vector<int16_t> Stereo(const Signal& left, const Signal& right);

// Writes a canonical 44-byte-header PCM WAV. False on a write error.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int channels, uint32_t rate = kRate);
// Encodes interleaved 16-bit samples as Ogg Vorbis (variable bit rate at
// `quality` -0.1..1). False on a write or encoder error.
bool WriteOgg(const std::string& path, const std::vector<int16_t>& samples, int channels, float quality,
              uint32_t rate = kRate);

// Music: a seeded sequence of chords and a bass line, `seconds` long, whose
// end joins its start (the loop is seamless). `tempo` in beats per minute,
// `tension` 0 (calm, major) .. 1 (combat: minor, busy, drums).
std::vector<int16_t> Music(uint32_t seed, float seconds, float tempo, float tension);

}  // namespace kssynth
