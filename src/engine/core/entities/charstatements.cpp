// The console's character statements on the loaded game (see charstatements.h).
#include "core/entities/charstatements.h"

#include "core/cmd/charstatements.h"
#include "core/cmdchan/damageinfo.h"
#include "core/cms/missionai.h"
#include "core/entities/characters.h"
#include "core/game/game.h"

namespace {

// The brain state "npc_movetohint" sends a character to.
const char* const kRunToHintState = "run_to_hint";

CEBaseCharacter* Named(const char* name) { return g_pGame && name ? g_pGame->FindCharacterByName(name) : nullptr; }

class CCharacterStatements : public ICharacterStatements {
public:
    bool GetPlayerHealth(float* health) override {
        if (!g_pPlayer) return false;
        if (health) *health = g_pPlayer->GetHealth();
        return true;
    }
    void SetPlayerHealth(float value) override {
        if (!g_pPlayer) return;
        g_pPlayer->SetMaxHealth(value);
        g_pPlayer->SetHealth(value);
    }
    bool MoveToHint(const char* character, const char* hint) override {
        CEBaseCharacter* found = Named(character);
        if (!found) return false;
        // The brain's state first, then the hint it runs to (a character
        // without a brain, the player among them, takes neither).
        MissionAI()->SwitchState(found, kRunToHintState);
        MissionAI()->SetHint(found, hint);
        return true;
    }
    bool Revive(const char* character) override {
        CEBaseCharacter* found = Named(character);
        if (!found) return false;
        found->Revive(kReviveHealth);
        return true;
    }
    bool Kill(const char* character) override {
        CEBaseCharacter* found = Named(character);
        if (!found) return false;
        TDamageInfo* info = MakeKillDamage(found, new TDamageInfo);
        DeliverDamage(found, info);
        delete info;
        return true;
    }

    // The health "reviv" gives back.
    static constexpr float kReviveHealth = 100.0f;
};

}  // namespace

ICharacterStatements* GameCharacterStatements() {
    static CCharacterStatements statements;
    return &statements;
}
