// kssounds: writes the sample sounds and music: the menu sounds and the
// sounds of the sample entities' slots (shots, reloads, footsteps, impacts,
// cries, barks) as mono 16-bit 44.1 kHz WAV files under <pack>/sounds (the
// game reads WAV files from its pack), and the music as Ogg Vorbis loops
// under <data>/sounds/music (read from disk).
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "synth.h"

using namespace kssynth;

namespace {

std::string g_Root;      // the pack folder
std::string g_DiskRoot;  // the data folder
int g_Failures = 0;

void MakeDir(const std::string& path) { mkdir(path.c_str(), 0777); }

void Wav(const std::string& name, const Signal& s) {
    if (!WriteWav(g_Root + "/" + name, ToPcm16(s), 1)) {
        std::fprintf(stderr, "kssounds: couldn't write %s\n", name.c_str());
        ++g_Failures;
    }
}

void Ogg(const std::string& name, const std::vector<int16_t>& stereo) {
    if (!WriteOgg(g_DiskRoot + "/" + name, stereo, 2, 0.3f)) {
        std::fprintf(stderr, "kssounds: couldn't encode %s\n", name.c_str());
        ++g_Failures;
    }
}

// A gunshot: a bright crack, a low thump and a noisy tail.
Signal Shot(uint32_t seed, float cutoff, float tail, float thumpHz) {
    Signal crack = NoiseBurst(seed, cutoff, tail, 0.9f, Envelope{0.0005f, tail * 0.8f});
    Signal thump = Tone(thumpHz, thumpHz * 0.4f, 0.25f, 0.6f, Envelope{0.001f, 0.2f});
    Signal s = Mix(crack, thump);
    Normalize(s, 0.9f);
    return s;
}

Signal Impact(uint32_t seed, float cutoff, float ringHz, float decay) {
    Signal hit = NoiseBurst(seed, cutoff, decay, 0.7f, Envelope{0.0005f, decay * 0.5f});
    Signal s = ringHz > 0 ? Mix(hit, Tone(ringHz, ringHz * 0.98f, decay, 0.3f, Envelope{0.001f, decay})) : hit;
    Normalize(s, 0.8f);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kssounds <pack folder> <data folder>\n");
        return 2;
    }
    g_Root = argv[1];
    g_DiskRoot = argv[2];
    MakeDir(g_Root);
    MakeDir(g_DiskRoot);
    for (const char* dir :
         {"/sounds", "/sounds/weapons", "/sounds/player", "/sounds/impacts", "/sounds/voices", "/sounds/ambient"})
        MakeDir(g_Root + dir);
    MakeDir(g_DiskRoot + "/sounds");
    MakeDir(g_DiskRoot + "/sounds/music");

    // The interface's sounds.
    Wav("sounds/menu_hover.wav", Tone(1800, 2400, 0.06f, 0.4f, Envelope{0.002f, 0.05f}));
    Wav("sounds/menu_click.wav", Mix(NoiseBurst(11, 6000, 0.04f, 0.5f, Envelope{0.0005f, 0.03f}),
                                     Tone(1000, 800, 0.08f, 0.4f, Envelope{0.001f, 0.07f})));
    Wav("sounds/menu_shot.wav", Shot(12, 3000, 0.5f, 110));
    Wav("sounds/menu_hit.wav", Impact(13, 900, 0, 0.25f));

    // Weapons: three shot variants of the pistol and the rifle, a melee
    // swing, reload, empty click and weapon change.
    for (int i = 0; i < 3; ++i) {
        Wav("sounds/weapons/pistol_shot" + std::to_string(i + 1) + ".wav", Shot(100 + i, 3500 + 400 * i, 0.35f, 120));
        Wav("sounds/weapons/rifle_shot" + std::to_string(i + 1) + ".wav", Shot(110 + i, 2500 + 300 * i, 0.6f, 80));
    }
    for (int i = 0; i < 2; ++i)
        Wav("sounds/weapons/swing" + std::to_string(i + 1) + ".wav",
            NoiseBurst(120 + i, 1200 + 500 * i, 0.25f, 0.5f, Envelope{0.08f, 0.15f}));
    Wav("sounds/weapons/reload.wav", Mix(Mix(Impact(130, 4000, 2200, 0.08f), Impact(131, 3000, 1800, 0.1f), 0.35f),
                                         Impact(132, 5000, 2600, 0.06f), 0.7f));
    Wav("sounds/weapons/empty.wav", Impact(133, 7000, 3000, 0.05f));
    Wav("sounds/weapons/change.wav", Mix(Impact(134, 2500, 900, 0.12f), Impact(135, 3500, 1400, 0.08f), 0.15f));

    // Footsteps: four soft thuds with a little grit.
    for (int i = 0; i < 4; ++i)
        Wav("sounds/player/footstep" + std::to_string(i + 1) + ".wav",
            Mix(NoiseBurst(200 + i, 700 + 150 * i, 0.12f, 0.6f, Envelope{0.002f, 0.08f}),
                NoiseBurst(210 + i, 4000, 0.05f, 0.15f, Envelope{0.001f, 0.03f})));

    // Impacts by material.
    for (int i = 0; i < 3; ++i)
        Wav("sounds/impacts/concrete" + std::to_string(i + 1) + ".wav", Impact(300 + i, 2500 + 500 * i, 0, 0.2f));
    for (int i = 0; i < 2; ++i)
        Wav("sounds/impacts/metal" + std::to_string(i + 1) + ".wav", Impact(310 + i, 6000, 1700 + 400 * i, 0.5f));
    for (int i = 0; i < 2; ++i)
        Wav("sounds/impacts/wood" + std::to_string(i + 1) + ".wav", Impact(320 + i, 1500, 400 + 80 * i, 0.15f));
    for (int i = 0; i < 2; ++i)
        Wav("sounds/impacts/flesh" + std::to_string(i + 1) + ".wav", Impact(330 + i, 500 + 100 * i, 0, 0.18f));

    // Voices: hurt and death cries, barks and the player's taunts.
    for (int i = 0; i < 3; ++i)
        Wav("sounds/voices/hurt" + std::to_string(i + 1) + ".wav",
            Voice(220 + 30 * i, 160 + 20 * i, 0.35f, 700 + 60 * i, 1200, 0.8f, Envelope{0.01f, 0.3f}));
    for (int i = 0; i < 2; ++i)
        Wav("sounds/voices/death" + std::to_string(i + 1) + ".wav",
            Voice(200 - 20 * i, 90, 1.0f, 650, 1100 + 100 * i, 0.8f, Envelope{0.02f, 0.9f}));
    for (int i = 0; i < 3; ++i)
        Wav("sounds/voices/bark" + std::to_string(i + 1) + ".wav",
            Mix(Voice(160 + 25 * i, 190 + 25 * i, 0.25f, 600, 1700, 0.8f, Envelope{0.01f, 0.22f}),
                Voice(190 + 25 * i, 150, 0.3f, 500, 1500, 0.8f, Envelope{0.01f, 0.28f}), 0.3f));
    for (int i = 0; i < 2; ++i)
        Wav("sounds/voices/taunt" + std::to_string(i + 1) + ".wav",
            Mix(Voice(130 + 15 * i, 170, 0.3f, 550, 1000, 0.8f, Envelope{0.01f, 0.25f}),
                Voice(170, 110, 0.5f, 650, 1300, 0.8f, Envelope{0.01f, 0.45f}), 0.35f));

    // A looping ambience of the yard: wind (low noise, slowly swelling).
    {
        Signal wind = NoiseBurst(400, 400, 8.0f, 0.5f, Envelope{0.0f, 1e6f});
        for (size_t i = 0; i < wind.size(); ++i)
            wind[i] *= 0.6f + 0.4f * float(std::sin(2 * 3.14159265 * i / wind.size()));
        Wav("sounds/ambient/wind.wav", wind);
    }

    // Music loops: the menu theme, the level's ambient and combat music.
    Ogg("sounds/music/music_menu.ogg", Music(1, 32.0f, 90, 0.0f));
    Ogg("sounds/music/music_ambient.ogg", Music(2, 40.0f, 66, 0.3f));
    Ogg("sounds/music/music_combat.ogg", Music(3, 24.0f, 140, 1.0f));
    return g_Failures ? 1 : 0;
}
