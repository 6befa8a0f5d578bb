// Fuzzes the mission runtime's readers: the input's first byte picks the
// reader (modulo three: a mission script, the campaign file, the difficulty
// table) and the rest is the file. A script is read with a catalog that
// knows one brain, weapon and appearance, then every record it declared is
// looked up by name. A campaign file the runtime takes must save and load
// back to the same progress; a refused one leaves only the first mission
// open. The difficulty table keeps only numbers. An input counts as read
// once its reader took it in: the script's first keyword (read on past the
// first token), the campaign file's number, the table's first factor.
#include "fuzz_target.h"
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/cms/cmstrigger.h"
#include "core/cms/missionscript.h"
#include "core/parser/parser.h"
#include "fuzz_support.h"

namespace {

class CFuzzCatalog : public IMissionNpcCatalog {
public:
    int32_t FindBrain(const char* n) override { return std::strcmp(n, "grunt") == 0 ? 0 : -1; }
    int32_t FindWeapon(const char* n) override { return std::strcmp(n, "rifle") == 0 ? 1 : -1; }
    int32_t FindAppearance(const char* n) override { return std::strcmp(n, "soldier") == 0 ? 2 : -1; }
    void AddTeamName(const char*) override {}
};

void States(const CMissionScript& ms, int32_t out[kCampaignMissions]) {
    for (int32_t n = 1; n <= kCampaignMissions; ++n) out[n - 1] = ms.GetMissionState(n);
}

void Script(CMissionScript& ms, const std::string& text) {
    CParser parser;
    parser.LoadFromMemory(text.c_str());
    // Defines can blow a short input up to megabytes; the preprocessor has its own target.
    if (parser.GetTextLength() > 64 * 1024) return;
    const size_t firstEnd = ks_fuzz::FirstTokenEnd(text);
    ms.ParseMissionText(&parser, "scripts/missions/fuzz.cms");
    if (ks_fuzz::ReadPastFirstToken(parser, firstEnd)) KsFuzzReached();
    for (int32_t i = 0; i < ms.Npcs().Count(); ++i) {
        const CmsNPC* npc = ms.Npcs()[i];
        if (ms.GetNpcIndex(npc->m_Name) < 0) abort();
        ms.GetNpcTeam(i);
    }
    for (int32_t i = 0; i < ms.Teams().Count(); ++i) ms.GetTeam(i);
    for (int32_t i = 0; i < ms.Triggers().Count(); ++i) ms.FindTrigger(ms.Triggers()[i]->m_Name);
    for (int32_t i = 0; i < ms.FloatVars().Count(); ++i) ms.GetFloatVar(i);
    ms.ClearScript();
}

void Campaign(CMissionScript& ms, const uint8_t* data, size_t size) {
    ks_fuzz::WriteRootFile(kCampaignFile, data, size);
    {
        ks_fuzz::CMessageCapture said;
        ms.LoadCampaign();
        if (!said.Said("(not a campaign file)") && !said.Said("(no number)")) KsFuzzReached();
    }
    int32_t first[kCampaignMissions], second[kCampaignMissions];
    States(ms, first);
    if (first[0] == kCmsMissionLocked) abort();
    if (ms.SaveCampaign() != 0) abort();
    CMissionScript other;
    other.Create(nullptr);
    other.LoadCampaign();
    States(other, second);
    if (std::memcmp(first, second, sizeof first) != 0 || other.CampaignValue() != ms.CampaignValue()) abort();
    other.Destroy();
}

void Difficulty(CMissionScript& ms, const uint8_t* data, size_t size) {
    ks_fuzz::WriteRootFile(kDifficultyFile, data, size);
    {
        // The first factor taken: neither missing nor passed over.
        const bool hasToken = ks_fuzz::FirstTokenEnd(std::string(reinterpret_cast<const char*>(data), size)) != 0;
        ks_fuzz::CMessageCapture said;
        ms.ParseDifficultyTable(kDifficultyFile);
        if (hasToken && !said.Said(": factor 0 stays")) KsFuzzReached();
    }
    for (int32_t i = 0; i < kDifficultyFactors; ++i)
        if (!std::isfinite(ms.GetDifficultyEntry(i))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CFuzzCatalog catalog;
    static const bool ready = [] {
        if (!ks_fuzz::InstallRoot()) return false;
        auto* manager = new CCmdManager;  // lives until the process ends
        if (manager->Create(nullptr) != 0) {
            KsFuzzSetupFailed("CCmdManager::Create");
            return false;
        }
        cvars_init(manager);
        g_pCmdManager = manager;
        CMissionScript::SetNpcCatalog(&catalog);
        return true;
    }();
    if (!ready || size < 1) return 0;
    CMissionScript ms;
    ms.Create(nullptr);
    switch (data[0] % 3) {
        case 0: Script(ms, std::string(reinterpret_cast<const char*>(data + 1), size - 1)); break;
        case 1: Campaign(ms, data + 1, size - 1); break;
        default: Difficulty(ms, data + 1, size - 1); break;
    }
    ms.Destroy();
    return 0;
}
