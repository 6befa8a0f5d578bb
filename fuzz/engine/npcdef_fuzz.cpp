// Fuzzes the NPC definition file (the file an entity definition's
// "ai.config" names): the input is the file, read from a data root of its
// own as a brain reads it when its NPC is made (CAI_Brain2::Init with a
// definition that names it, no NPC and no level around it), with the AI's
// node network holding one hint, "roof_post", for a reference point to
// find. Whatever the text, the brain's field of view is 0 to 360 degrees
// and its senses' the same, its referencing mode is 0, 1 or 2, and a
// reference point it holds is the network's hint. An input counts as read
// once the reader took its first key (the first token is no unknown one).
#include "fuzz_target.h"
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_brain.h"
#include "core/ai/senses/ai_senses.h"
#include "core/ai/nav/ai_nodenetwork.h"
#include "core/game/entitydef.h"
#include "core/util/utils.h"
#include "fuzz_support.h"

namespace {

const char kNpcFile[] = "npc.c";

// The AI with its network of one hint, and a definition that names the
// file; made once, they live until the process ends. False, with the step
// told, when a part cannot be made.
bool Setup(TEntityDef** def, CAI_Hint** hint) {
    static TEntityDef* made = nullptr;
    static CAI_Hint* roof = nullptr;
    static const bool ready = [] {
        if (!ks_fuzz::InstallRoot()) return false;
        g_pAI = new CAI_Main;
        g_pAI->Reset();
        CAI_NodeNetwork* network = g_pAI->GetNodeNetwork();
        if (!network) {
            KsFuzzSetupFailed("the AI's node network (CAI_Main::Reset)");
            return false;
        }
        roof = new CAI_Hint;
        roof->SetName("roof_post");
        network->AddHint(roof);
        if (network->FindHint("roof_post") != roof) {
            KsFuzzSetupFailed("the hint roof_post in the node network");
            return false;
        }
        made = new TEntityDef;
        InitEntityDef(made);
        SetDefString(&made->aiConfig, kNpcFile);
        return true;
    }();
    *def = made;
    *hint = roof;
    return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TEntityDef* def = nullptr;
    CAI_Hint* roof = nullptr;
    if (!Setup(&def, &roof) || size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ks_fuzz::WriteRootFile(kNpcFile, data, size);
    CAI_Brain2 brain;
    {
        const std::string first = ks_fuzz::FirstToken(text);
        ks_fuzz::CMessageCapture said;
        brain.Init(nullptr, def);
        // The message shows the token escaped, and a long one cut.
        const std::string unknown = "unknown token '" + PrintableText(first.c_str()).substr(0, 64);
        if (!first.empty() && !said.Said(unknown.c_str())) KsFuzzReached();
    }
    const float fov = brain.m_FieldOfView;
    if (!(fov >= 0.0f && fov <= 360.0f)) abort();
    if (!brain.Senses() || brain.Senses()->m_FieldOfView != fov) abort();
    if (brain.m_RefMode < 0 || brain.m_RefMode > 2) abort();
    if (brain.m_pRefPoint && brain.m_pRefPoint != roof) abort();
    return 0;
}
