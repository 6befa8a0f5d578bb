// Fuzzes the AI's script readers: the input's first byte picks the reader
// (modulo three: the brains file, the AI configuration, the behaviour
// patterns) and the rest is the text. Every brain read is found again by its
// name; look distances stay numbers; every pattern and group read is found
// by its name, and each group is played by a brain that takes every order.
// An input counts as read once its reader took it in: the brains and the
// configuration reader their first keyword (they read on past the text's
// first token), the patterns reader (which passes over words outside its
// blocks) a pattern or group block.
#include "fuzz_target.h"
#include "fuzz_support.h"
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_state.h"
#include "core/ai/patterns/ai_pattern.h"
#include "core/parser/parser.h"
#include "core/util/utils.h"

namespace {

// A brain that takes every order and does nothing with it.
class CFuzzBrain : public IAI_PatternBrain {
public:
    void PatternSetMove(uint32_t, uint32_t) override {}
    void PatternQueueAction(uint32_t) override {}
    void AimAtEnemy() override {}
    void FaceLastKnownPos() override {}
    void FaceEnemy() override {}
    void Event(const char*) override {}
    void TurnBy(float, float) override {}
    void EnablePattern(const char*, int32_t) override {}
    void SetPatternControl(int32_t) override {}
    int32_t IsAwake() override { return 1; }
};

// Plays each group with a brain of its own through its events.
void PlayGroups(CPatternManager& patterns) {
    CPatternManager* saved = g_pPatternManager;
    g_pPatternManager = &patterns;
    SetRandomState(1);
    CFuzzBrain brain;
    for (int32_t i = 0; i < patterns.GetGroupCount(); ++i) {
        const TPatternGroup* group = patterns.GetGroup(i);
        if (patterns.FindGroup(group->name.c_str()) == nullptr) abort();
        CAI_Pattern player(&brain, group->name.c_str());
        player.Start();
        for (int step = 0; step < 40 && player.IsPlaying(); ++step) player.Update(0.25f);
        for (const std::string& e : group->stopEvents) player.Event(e.c_str());
        for (const std::string& e : group->startEvents) player.Event(e.c_str());
        player.Stop();
    }
    g_pPatternManager = saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    if (size < 1) return 0;
    const int reader = data[0] % 3;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    CParser parser;
    parser.LoadFromMemory(text.c_str());
    // Defines can blow a short input up to megabytes; the preprocessor has its own target.
    if (parser.GetTextLength() > 64 * 1024) return 0;
    const size_t firstEnd = ks_fuzz::FirstTokenEnd(text);
    switch (reader) {
        case 0: {
            CAI_Main ai;
            ai.Reset();
            ai.ParseBrains(&parser);
            if (ks_fuzz::ReadPastFirstToken(parser, firstEnd)) KsFuzzReached();
            for (CAI_StateResolver* def : ai.BrainDefs())
                if (!ai.FindBrainDef(def->GetName().c_str())) abort();
            ai.Destroy();
            break;
        }
        case 1: {
            CAI_Main ai;
            ai.Reset();
            ai.ParseConfig(&parser);
            if (ks_fuzz::ReadPastFirstToken(parser, firstEnd)) KsFuzzReached();
            for (int32_t b = 0; b < kAIBehaviourCount; ++b)
                if (std::isnan(ai.GetLookDistance(b))) abort();
            ai.Destroy();
            break;
        }
        default: {
            CPatternManager patterns;
            patterns.Parse(&parser);
            if (patterns.GetPatternCount() + patterns.GetGroupCount() > 0) KsFuzzReached();
            for (int32_t i = 0; i < patterns.GetPatternCount(); ++i)
                if (!patterns.FindPattern(patterns.GetPattern(i)->GetName().c_str())) abort();
            PlayGroups(patterns);
            break;
        }
    }
    return 0;
}
