#include "core/ai/nav/ai_walktest.h"

#include "core/cmd/cmdmanager.h"
#include "core/sys/collision/coldet.h"
#include "physics/charphys.h"

namespace {

// Trace mask of the walk test: static world, object group 1, first hit.
const uint32_t kWalkTraceMask = 784;

float WalkCvar(const char* name, float fallback) {
    CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar(name) : nullptr;
    return var ? var->GetFloatVal() : fallback;
}

// The design spawns a probe character at the network's load (an inactive
// NPC "ulmar_probe" of its own model) and asks its character driver, which
// hands the question to the character physics' walk test. The test here asks
// the character physics directly, with the characters' collision spheres:
// the same walk test answers, and no hidden entity lives in the game to be
// listed among its characters or found by the mission scripts.
class CLevelWalkTest : public IAI_WalkTest {
public:
    CLevelWalkTest() : m_pProbe(IPP_CharPhys::create_new()) {
        // The probe stands for any NPC: the character spheres of the game.
        TCharPhysData data{};
        data.lower[1] = WalkCvar("cg_player_lowersphere_centerheight", 0.5f);
        data.lower[3] = WalkCvar("cg_player_lowersphere_radius", 0.35f);
        data.upper[1] = WalkCvar("cg_player_uppersphere_centerheight", 1.35f);
        data.upper[3] = WalkCvar("cg_player_uppersphere_radius", 0.35f);
        m_pProbe->Init(&data);
    }
    ~CLevelWalkTest() override { delete m_pProbe; }
    CLevelWalkTest(const CLevelWalkTest&) = delete;
    CLevelWalkTest& operator=(const CLevelWalkTest&) = delete;

    bool CanWalk(const TAI_Vec3& from, const TAI_Vec3& to) override {
        if (!g_pColDet) return false;
        const float a[3] = {from.x, from.y, from.z}, b[3] = {to.x, to.y, to.z};
        TTraceResult r{};
        if (g_pColDet->Trace(a, b, kWalkTraceMask, &r)) return false;
        return m_pProbe->CanWalk(a, b) != 0;
    }
    // The lines of a batch share their ends and many samples.
    void BeginBatch() override { m_pProbe->KeepWalkSamples(1); }
    void EndBatch() override { m_pProbe->KeepWalkSamples(0); }

private:
    IPP_CharPhys* m_pProbe;
};

}  // namespace

IAI_WalkTest* AI_CreateLevelWalkTest() { return new CLevelWalkTest; }
