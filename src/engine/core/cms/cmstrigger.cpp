// Triggers at run time: what each condition tests and what each action does.
#include "core/cms/cmstrigger.h"

#include <cstring>
#include <string>

#include "core/cms/gameenv.h"
#include "core/cms/missionai.h"
#include "core/cms/missionscript.h"
#include "core/sys/camera/cameramodes.h"
#include "core/util/utils.h"
#include "core/host.h"
#include "platform/input_script.h"

namespace {

// The line a run leaves when its mission is decided: which one, how, and
// the game time played ("mission 1 won; play time 0:00:42").
void ReportOutcome(CMissionScript* script, const char* outcome) {
    // The mission index counts from 0 and is negative when no mission is set. Reports count from
    // 1, so index 0 is told as "mission 1", while a negative index is told as "mission 0" and is
    // not noted as decided.
    const int32_t mission = script->GetCurrentMission();
    if (mission >= 0) NoteMissionDecided(mission + 1);
    ReportMessage(
        TempFormat("mission %i %s; play time %s", mission >= 0 ? mission + 1 : 0, outcome, script->FormatPlayTime()));
}

// The script flags an action sets on a character.
const int32_t kScriptFlagNoRage = 4;
// AI states the order actions switch to.
const char* const kStateRunToNpc = "run_to_npc";
// The follow orders use the plain name, the join-friend orders the one ending in "_i".
// RunGroupAction also compares this text with a character's current state name, so the spelling
// has to match the AI's exactly.
const char* const kStateRunToNpcI = "run_to_npc_i";
const char* const kStateRunToHint = "run_to_hint";
// Used by the attack-move-to-hint order, where the plain move to a hint uses the name without
// "_i".
const char* const kStateRunToHintI = "run_to_hint_i";
const char* const kStateSim = "sim";
// Forced runs currently nested (run_trigger inside run_trigger ...).
int32_t g_ForcedDepth = 0;

// The copy belongs to the caller, and null stays null. The old value of *out is overwritten
// without being freed, which Init relies on: at that moment the field still holds a pointer that
// belongs to the definition.
void CopyText(char** out, const char* text) { *out = text ? DupString(text) : nullptr; }

// Returns nothing, so that an action can leave with "return WarnNotFound(...)" in one statement. A
// null name is printed as an empty one.
void WarnNotFound(const CmsTrigger* t, const char* what) {
    ReportMessage(TempFormat("WARNING %s: '%s' not found", t->m_Name, what ? what : ""));
}

// For a value function that the running action does not take; the number printed is the action's
// operand1.
void WarnFunction(const CmsTrigger* t, int32_t code) {
    ReportMessage(TempFormat("WARNING %s: function ID %d not supported", t->m_Name, code));
}

}  // namespace

// The measured value m stands on the left and the constant k on the right: m 0.3 with k 0.5 passes
// kCmpLE and fails kCmpGE. Equality is exact, so a float built up from small additions may miss a
// round number. An unknown comparison counts as false.
bool CmsCompare(int32_t compare, float m, float k) {
    switch (compare) {
        case kCmpEQ: return m == k;
        case kCmpLE: return m <= k;
        case kCmpGE: return m >= k;
        case kCmpNE: return m != k;
        case kCmpGT: return m > k;
        case kCmpLT: return m < k;
        default: return false;
    }
}

// Frees the string copies made in Init. The lists hold conditions and actions by value and know
// nothing of who owns the text inside them, so each string is released here by hand.
CmsTrigger::~CmsTrigger() {
    FreeString(m_Name);
    FreeString(m_Group);
    for (int32_t i = 0; i < m_Conditions.Count(); ++i) FreeString(m_Conditions[i].name);
    for (int32_t i = 0; i < m_Actions.Count(); ++i) {
        FreeString(m_Actions[i].text1);
        FreeString(m_Actions[i].text2);
    }
}

// Expects a fresh trigger: the strings are set without freeing older ones, and the lists are
// filled from index 0 after Extend, which is right only if they were empty.
void CmsTrigger::Init(const CmsTriggerDef* def) {
    // The name is never left null, because the warnings print it with %s. The group may be null.
    CopyText(&m_Name, def->name ? def->name : "");
    CopyText(&m_Group, def->group);
    // Both flags mark exceptions. With neither set, a trigger runs once and is tested only while a
    // mission is running.
    m_Once = (def->flags & kCmsFlagRepeat) ? 0 : 1;
    m_NeedsMission = (def->flags & kCmsFlagBeforeMission) ? 0 : 1;
    m_State = kTrigWaiting;
    m_Enabled = 1;
    m_Fire = 0;
    // The definition's arrays end at the first entry whose kind or code is 0, or at their full
    // size. An empty entry in the middle therefore hides the ones after it.
    int32_t conditions = 0, actions = 0;
    while (conditions < kCmsMaxConditions && def->conditions[conditions].kind != 0) ++conditions;
    while (actions < kCmsMaxActions && def->actions[actions].code != 0) ++actions;
    m_Conditions.Extend(conditions);
    for (int32_t i = 0; i < conditions; ++i) {
        // The assignment copies the definition's name pointer too. The next line must replace it
        // with an owned copy, or the destructor would free a string of the definition.
        m_Conditions[i] = def->conditions[i];
        CopyText(&m_Conditions[i].name, def->conditions[i].name);
    }
    m_Actions.Extend(actions);
    for (int32_t i = 0; i < actions; ++i) {
        // As with the conditions: both text pointers still belong to the definition until the two
        // copies below replace them.
        m_Actions[i] = def->actions[i];
        CopyText(&m_Actions[i].text1, def->actions[i].text1);
        CopyText(&m_Actions[i].text2, def->actions[i].text2);
    }
}

// ---------------------------------------------------------------- conditions

bool CmsTrigger::Evaluate(CMissionScript* script) {
    // A trigger that has to act before the mission runs, such as one that loads the map, needs the
    // kCmsFlagBeforeMission flag, or it stays false here.
    if (m_NeedsMission && !script->IsMissionRunning()) return false;
    // A one-time trigger is kTrigDone after its run and never passes again. A repeating one
    // becomes kTrigActive instead, so it can be tested and fire again.
    if (!m_Enabled || m_State == kTrigDone) return false;
    // Without this line an empty list would pass the loop below and count as true. Such a trigger
    // can still be run by run_trigger, which calls Execute without testing conditions.
    if (m_Conditions.Count() == 0) return false;
    // All conditions must hold. They are tested in order and the first false one ends the test, so
    // a random condition placed late is drawn only when those before it hold.
    for (int32_t i = 0; i < m_Conditions.Count(); ++i)
        if (!TestCondition(script, m_Conditions[i])) return false;
    return true;
}

// Gives the right-hand side of a comparison. False means that there is no value to compare with,
// and the callers then count the condition as false whatever the comparison is.
bool CmsTrigger::ComparisonValue(CMissionScript* script, const CmsCondition& c, float* out) {
    switch (c.valueFunc) {
        case kValConst: *out = c.constant; return true;
        case kValFloatVar: {
            CmsFloatVar* var = script->FindFloatVar(c.name);
            if (!var) return false;
            *out = var->value;
            return true;
        }
        // Departure: the design lets a condition parse this health function
        // and then counts the condition false whatever the health; a script
        // that compares with it means the reading, which is what it gets.
        case kValNpcHealth01: *out = script->GetNpcHealth01(c.operand2); return *out != -1.0f;
        // Functions that only actions take, such as the head counts, end here and make the
        // condition false without a message.
        default: return false;
    }
}

// The conditions are one table of cases, each a few lines.
bool CmsTrigger::TestCondition(CMissionScript* script, const CmsCondition& c) {
    CGameEnv* env = GameEnv();
    // Filled by ComparisonValue, which must stand before CmsCompare in each && chain below;
    // otherwise the comparison would be made against 0.
    float k = 0.0f;
    switch (c.kind) {
        case kCondMapInit: return script->IsMapInit();
        case kCondMapLoaded: return script->IsMissionRunning();
        case kCondTriggerState: {
            CmsTrigger* t = script->FindTrigger(c.name);
            // A missing trigger makes the condition false for "not equal" as well. Only equal and
            // not equal have a meaning for states; other comparisons give false.
            if (!t) return false;
            if (c.compare == kCmpEQ) return t->m_State == c.operand2;
            if (c.compare == kCmpNE) return t->m_State != c.operand2;
            return false;
        }
        case kCondTriggerEnabled: {
            CmsTrigger* t = script->FindTrigger(c.name);
            // Both sides are reduced to yes or no first, so any operand other than 0 asks for
            // "enabled".
            return t && (t->m_Enabled != 0) == (c.operand2 != 0);
        }
        case kCondTimerElapsed: return script->IsTimerElapsed(c.operand1);
        case kCondFloatVar: {
            // A reading of -1 stands for "no value" and fails the condition before the comparison
            // is made, even for "not equal".
            const float m = script->GetFloatVar(c.operand1);
            return m != -1.0f && ComparisonValue(script, c, &k) && CmsCompare(c.compare, m, k);
        }
        // A new number is drawn at each test, so k is a chance per test and not per mission: a
        // waiting trigger that is tested again gets another chance.
        case kCondRandom: return ComparisonValue(script, c, &k) && RandomUnit() <= k;
        case kCondNpcInRegion:
        case kCondNpcEntersRegion:
        case kCondNpcQuitsRegion: {
            // The region lists are keyed by record index, so the operand is resolved to one first.
            // "In region" reads the current frame's pairs; "enters" and "quits" read the
            // differences UpdateRegionEvents found, so they hold only until its next pass replaces
            // them.
            const int32_t i = script->ResolveNpcIndex(c.operand1);
            if (i < 0) return false;
            if (c.kind == kCondNpcInRegion) return script->IsNpcInRegion(i, c.operand2);
            if (c.kind == kCondNpcEntersRegion) return script->HasEntered(i, c.operand2);
            return script->HasQuit(i, c.operand2);
        }
        case kCondNpcDead:
        case kCondNpcAlive: {
            // Operand 0 is the player, whose state is asked of the game itself and not read from a
            // record. With no player present, both "dead" and "alive" are false.
            if (c.operand1 == 0) {
                CEBase* player = env->GetPlayer();
                if (!player) return false;
                const bool dead = env->IsCharacterDead(player) == 1;
                return c.kind == kCondNpcDead ? dead : !dead;
            }
            CmsNPC* npc = script->GetNpc(c.operand1);
            if (!npc) return false;
            // For everyone else the two conditions are not opposites: one reads the m_Dead mark,
            // the other asks IsActive, so a false "alive" does not prove a death.
            return c.kind == kCondNpcDead ? npc->m_Dead != 0 : npc->IsActive();
        }
        case kCondNpcHealth01: {
            const int32_t i = script->ResolveNpcIndex(c.operand1);
            if (i < 0) return false;
            const float m = script->GetNpcHealth01(i);
            // The test for -1 matters most for low health: without it a character with no reading
            // would pass "at most 0.5", since -1 is below 0.5.
            return m != -1.0f && ComparisonValue(script, c, &k) && CmsCompare(c.compare, m, k);
        }
        case kCondNpcInjured: {
            CmsNPC* npc = script->GetNpc(c.operand1);
            return npc && npc->IsInjured();
        }
        case kCondNpcStateEnded: {
            CmsNPC* npc = script->GetNpc(c.operand1);
            // The time-out counts only for an active character, so a state left behind by an
            // inactive one does not fire the trigger.
            return npc && npc->IsActive() && npc->IsStateTimedOut();
        }
        // Occupancy comes from the current frame's pairs, which hold bound, living characters,
        // record 0 included. A region where only the dead lie therefore counts as empty.
        case kCondAnyNpcInRegion: return script->IsRegionOccupied(c.operand1);
        case kCondNoNpcsInRegion: return !script->IsRegionOccupied(c.operand1);
        case kCondTeamWiped:
        case kCondTeamInjured: {
            CmsTeam* team = script->GetTeam(c.operand1);
            if (!team) {
                // Written at every test of the condition, so one wrong team number in a repeatedly
                // tested trigger fills the log.
                ReportMessage(TempFormat("ERROR %s: wrong team ID '%i'", m_Name, c.operand1));
                return false;
            }
            return c.kind == kCondTeamWiped ? team->IsWiped() : team->HasInjured(1);
        }
        // An unknown kind does not hold the trigger back; the decision is left to its other
        // conditions. This is the reverse of an unknown comparison, which fails.
        default: return true;
    }
}

// ---------------------------------------------------------------- actions

void CmsTrigger::Execute(CMissionScript* script, bool forced) {
    // A forced run, made by run_trigger, also repeats a one-time trigger that is already done.
    if (!forced && m_State == kTrigDone) return;
    m_Fire = 0;
    // Set before the actions run, so that an action or a nested trigger that looks at this one
    // already sees its new state.
    m_State = m_Once ? kTrigDone : kTrigActive;
    // Covers the whole action loop, because run_trigger looks at this mark. If A runs B and B
    // tries to run A, A is still marked and the inner run is refused.
    m_Executing = 1;
    for (int32_t i = 0; i < m_Actions.Count(); ++i) RunAction(script, m_Actions[i]);
    m_Executing = 0;
}

void CmsTrigger::RunAction(CMissionScript* script, const CmsAction& a) {
    // The high byte of a code is its family and the low byte the action within it: 0x0302 is
    // action 2 of family 3. Family 1 acts on one person, 2 on a team, 3 on a region, 4 on a team
    // within a region, 6 on variables. kActPlaySound is named apart so that it reaches the person
    // actions whatever its family.
    const int32_t family = a.code >> 8;
    if (a.code == kActPlaySound || family == 1) {
        RunNpcAction(script, a);
    } else if (family == 2 || family == 3 || family == 4) {
        RunGroupAction(script, a);
    } else if (family == 6) {
        RunVariableAction(script, a);
    } else {
        RunMissionAction(script, a);
    }
}

bool CmsTrigger::ActionValue(CMissionScript* script, const CmsAction& a, float* out) {
    // Which value functions an action takes: progressbar_to_01 the constant
    // and the two health readings; the variable actions all but the plain
    // health; progressbar_topos, a position in the bar's range, every one.
    const bool variable = a.code == kActSetFloatVar || a.code == kActFloatVarAdd;
    const bool any = a.code == kActProgressToPos;
    switch (a.operand1) {
        case kValConst: *out = a.vector[0]; return true;
        // A missing reading returns false without a warning, and the action is dropped quietly.
        // Only a function the action does not take is reported.
        case kValNpcHealth01: *out = script->GetNpcHealth01(a.operand2); return *out != -1.0f;
        case kValNpcHealth:
            if (variable) break;
            *out = script->GetNpcHealth(a.operand2);
            return *out != -1.0f;
        case kValFloatVar:
            if (!variable && !any) break;
            *out = script->GetFloatVar(script->GetFloatVarIndex(a.text2));
            return true;
        // Record 0 is the player and is left out of the total: five records give 4.
        case kValCountTotal:
        case kValCountAlive:
        case kValCountDead:
            if (!variable && !any) break;
            *out = a.operand1 == kValCountTotal   ? static_cast<float>(script->Npcs().Count() - 1)
                   : a.operand1 == kValCountAlive ? script->CountNpcsAlive()
                                                  : script->CountNpcsDead();
            return true;
        default: break;
    }
    // Reached by every break above, so a known function that this action refuses is reported in
    // the same way as an unknown one.
    WarnFunction(this, a.operand1);
    return false;
}

void CmsTrigger::RunMissionAction(CMissionScript* script, const CmsAction& a) {
    switch (a.code) {
        case kActLoadMap: {
            GameEnv()->PrepareMapLoad();
            if (GameEnv()->LoadMap(a.text1) != 0) {
                // The map did not load: no entities, no mission.
                ReportMessage(TempFormat("ERROR %s: map '%s' could not be loaded", m_Name, a.text1 ? a.text1 : ""));
                // Keeps the message with the script and leaves before StartMission, so no mission
                // begins on a level that is not there.
                script->SetLoadError(TempFormat("The map %s could not be loaded.", a.text1 ? a.text1 : ""));
                return;
            }
            // The level made its own facade: ask again.
            GameEnv()->PrecacheEntitys(a.text2);
            ReportMessage(TempFormat("CMS: '%s' loaded", a.text1 ? a.text1 : ""));
            script->StartMission();
            return;
        }
        case kActVictory:
            // The mission is completed before the campaign is saved, so that the save can include
            // it. A defeat saves nothing.
            script->CompleteMission();
            script->SaveCampaign();
            ReportOutcome(script, "won");
            GameEnv()->ShowVictory();
            return;
        case kActDefeat:
            ReportOutcome(script, "lost");
            GameEnv()->ShowDefeat();
            return;
        // Accepted without effect. Without this case the code would fall to the default below and
        // be reported as wrong.
        case kActEnableMap: return;
        case kActSetHudPortrait: GameEnv()->SetHudPortrait(a.text1); return;
        case kActPlayMovie:
            // Comes before the movie, so that the music does not play over its start.
            script->MuteMusic();
            GameEnv()->PlayMovie(a.text1);
            return;
        case kActSetCurrentMission:
            // Scripts count missions from 1, the mission script from 0: operand 3 is stored as 2,
            // while the platform is given "3". A number out of range changes nothing.
            if (a.operand1 >= 1 && a.operand1 <= kCampaignMissions) {
                script->SetCurrentMission(a.operand1 - 1);
                PlatformNoteMission(std::to_string(a.operand1).c_str());
            }
            return;
        case kActCondump:
            if (a.text1)
                ReportMessage(a.text1);
            else
                ReportMessage(TempFormat("WARNING %s: NULL string output", m_Name));
            return;
        case kActCameraMode: SelectCameraMode(a.operand1); return;
        case kActPlayerSelectWeapon: GameEnv()->PlayerSelectWeapon(a.operand1); return;
        case kActEnableTrigger: {
            CmsTrigger* t = script->FindTrigger(a.text1);
            if (!t) return WarnNotFound(this, a.text1);
            // Only the switch changes, not the state: a one-time trigger that is done stays done
            // after being enabled again.
            t->m_Enabled = a.operand2 != 0 ? 1 : 0;
            return;
        }
        case kActRunTrigger: {
            CmsTrigger* t = script->FindTrigger(a.text1);
            if (!t) return WarnNotFound(this, a.text1);
            // A trigger that runs itself, directly or through others, would
            // never end: refused, as is a chain nested too deep.
            if (t->m_Executing || g_ForcedDepth >= kMaxForcedDepth) {
                ReportMessage(TempFormat("WARNING %s: run_trigger '%s' refused: %s", m_Name, a.text1,
                                         t->m_Executing ? "it is already running" : "too many nested runs"));
                return;
            }
            // The depth is shared by all triggers and must go up and down in pairs around the
            // call; a missed decrement would in time refuse every run_trigger. The nested run is
            // forced, so conditions, the enabled switch and the done state are not looked at.
            ++g_ForcedDepth;
            t->Execute(script, true);
            --g_ForcedDepth;
            return;
        }
        case kActSpawnEntity:
            if (!GameEnv()->FindEntity(a.text1))
                ReportMessage(TempFormat("WARNING %s: '%s' could not be spawned", m_Name, a.text1 ? a.text1 : ""));
            return;
        case kActPlaceEntity:
        case kActDestroyEntity: {
            CEBase* entity = GameEnv()->FindEntityByName(a.text1);
            if (!entity) return WarnNotFound(this, a.text1);
            if (a.code == kActPlaceEntity)
                GameEnv()->PlaceEntity(entity, a.vector, a.angles);
            else
                GameEnv()->RemoveEntity(entity);
            return;
        }
        case kActProgressEnable:
            // The range is kept in the script as well as given to the bar, because
            // progressbar_topos needs it later to turn a position into a share.
            script->SetProgressRange(a.operand2, a.operand3);
            GameEnv()->EnableProgressBar(true, a.operand2, a.operand3);
            return;
        // Departure: progressbar_topos has no run-time entry in the design (it
        // is reported as a wrong action); it sets the bar to a position within
        // the range progressbar_enable gave.
        case kActProgressTo01:
        case kActProgressToPos: {
            float value = 0.0f;
            // A variable's value comes out of ActionValue unchecked, so -1 is tested again here.
            // The bar then keeps its position.
            if (!ActionValue(script, a, &value) || value == -1.0f) return;
            if (a.code == kActProgressToPos) {
                // A position within the range progressbar_enable gave.
                const float lo = static_cast<float>(script->GetProgressMin());
                const float hi = static_cast<float>(script->GetProgressMax());
                // An empty range would mean a division by zero below.
                if (!(hi != lo)) return;
                // With a range of 10 to 30, position 15 gives 0.25, and 40 gives 1.5, which is cut
                // to 1. A reversed range works too, as both differences change sign.
                // progressbar_to_01 skips this step and passes its value on uncut.
                value = (value - lo) / (hi - lo);
                value = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
            }
            GameEnv()->SetProgress(value);
            return;
        }
        case kActProgressShow: GameEnv()->ShowProgressBar(a.operand2 != 0); return;
        // Both starts share one call; the plain one passes 0 where the random one passes its
        // second number.
        case kActTimerStart: script->StartTimer(a.operand1, a.vector[0], 0.0f); return;
        case kActTimerStartRand: script->StartTimer(a.operand1, a.vector[0], a.vector[1]); return;
        case kActTimerStop: script->StopTimer(a.operand1, a.operand2); return;
        default: ReportMessage(TempFormat("ERROR %s: wrong trigger action %i", m_Name, a.code)); return;
    }
}

// The variable actions are one table of cases, each a few lines.
void CmsTrigger::RunVariableAction(CMissionScript* script, const CmsAction& a) {
    switch (a.code) {
        case kActSetFloatVar:
        case kActFloatVarAdd: {
            CmsFloatVar* var = script->FindFloatVar(a.text1);
            if (!var) return WarnNotFound(this, a.text1);
            float value = 0.0f;
            // The value is read in full before the variable is written, so adding a variable to
            // itself doubles it: 2 becomes 4. If there is no value, the variable keeps its old
            // one.
            if (!ActionValue(script, a, &value)) return;
            if (a.code == kActSetFloatVar)
                var->value = value;
            else
                var->value += value;
            return;
        }
        case kActSetNpcVar:
        case kActSetNpcVarFind1r:
        case kActSetNpcVarFind1rUnborn: {
            CmsNpcVar* var = script->FindNpcVar(a.text1);
            if (!var) return WarnNotFound(this, a.text1);
            int32_t index = -1;
            CmsNPC* npc = nullptr;
            if (a.code == kActSetNpcVar) {
                // An NPC variable names the record it holds: its index is kept, not the operand.
                index = script->ResolveNpcIndex(a.operand1);
                npc = script->GetNpc(a.operand1);
                if (!npc) index = -1;
            } else {
                const bool alive = a.code == kActSetNpcVarFind1r;
                // Takes the lowest matching record and never the player, as the search starts at
                // record 1. The "unborn" form looks for records not yet bound, whose region is
                // asked of the entity with the same name in the level.
                index = script->FindNpcInRegion(kCmsAny, a.operand1, alive);
                npc = script->GetNpc(index);
                if (!npc || (alive ? !npc->IsActive() : npc->m_Bound != 0)) {
                    npc = nullptr;
                    index = -1;
                }
            }
            // Record and index are written together, so they never name different people. A failed
            // search clears the variable; it does not keep the person found before.
            var->npc = npc;
            var->index = npc ? index : -1;
            return;
        }
        default: ReportMessage(TempFormat("ERROR %s: wrong trigger action %i", m_Name, a.code)); return;
    }
}

// The actions on one person are one table of cases, each a few lines.
void CmsTrigger::RunNpcAction(CMissionScript* script, const CmsAction& a) {
    CGameEnv* env = GameEnv();
    IMissionAI* ai = MissionAI();
    // Handled ahead of the rest because the person is not bound yet and would be stopped by the
    // IsActive test below. It takes the person from operand2, where the other actions use
    // operand1. Someone already bound is not spawned twice.
    if (a.code == kActSpawnNpc) {
        CmsNPC* npc = script->GetNpc(a.operand2);
        if (npc && !npc->m_Bound) npc->Spawn();
        return;
    }
    CmsNPC* npc = script->GetNpc(a.operand1);
    // Stands before the general test so that an inactive person gives a warning; the other actions
    // pass over one in silence.
    if (a.code == kActNpcSetHealth || a.code == kActNpcSetHealth01) {
        if (!npc) return;
        if (!npc->IsActive()) {
            ReportMessage(TempFormat("WARNING %s: '%s' is not alive", m_Name, npc->m_Name));
            return;
        }
        // The plain form sets the number itself, the 01 form a share of the maximum: 0.5 with a
        // maximum of 80 sets 40.
        const float health = a.code == kActNpcSetHealth ? a.vector[0] : env->GetMaxHealth(npc->m_Entity) * a.vector[0];
        env->SetHealth(npc->m_Entity, health);
        return;
    }
    // From here on the person is active, and the cases below use the entity without testing it
    // again.
    if (!npc || !npc->IsActive()) return;
    CEBase* e = npc->m_Entity;
    CmsNPC* other = nullptr;
    // These three name a second person in operand2. The switch uses that person unchecked, so a
    // new action that needs one must be added to this test as well.
    if (a.code == kActNpcFollow || a.code == kActNpcJoinFriend || a.code == kActNpcSetEnemy) {
        other = script->GetNpc(a.operand2);
        if (!other || !other->IsActive()) return;
    }
    switch (a.code) {
        case kActPlaceNpc:
            // Stops first, so that an earlier move order does not carry on from the new place.
            env->NpcStopNavigation(e);
            env->PlaceEntity(e, a.vector, a.angles);
            return;
        case kActNpcMove: env->NpcMoveTo(e, a.vector); return;
        case kActNpcAttackMove: env->NpcAttackMove(e, a.vector); return;
        case kActNpcPlayAnim: env->PlayScriptedAnim(e, a.operand2, 0); return;
        case kActNpcSetAnim: env->PlayScriptedAnim(e, a.operand2, 1); return;
        case kActNpcStopAnim: env->StopScriptedAnim(e); return;
        case kActNpcFollow:
        case kActNpcJoinFriend:
            // The target is set before the switch, so that the new state finds it when it begins.
            // The enemy and hint orders below keep the same sequence.
            ai->SetTarget(e, other->m_Entity);
            ai->SwitchState(e, a.code == kActNpcFollow ? kStateRunToNpc : kStateRunToNpcI);
            return;
        case kActNpcSetEnemy:
            ai->SetEnemy(e, other->m_Entity);
            ai->SwitchState(e, kStateSim);
            return;
        // Switches even when the person is already in that state, unlike the team and region
        // forms, which leave such a member alone.
        case kActNpcSetBehaviour: ai->SwitchState(e, a.text1); return;
        case kActNpcMoveToHint:
        case kActNpcAttackMoveToHint:
            ai->SetHint(e, a.text1);
            ai->SwitchState(e, a.code == kActNpcMoveToHint ? kStateRunToHint : kStateRunToHintI);
            return;
        case kActNpcKiller: env->NpcSetDeadly(e, a.operand2); return;
        case kActNpcInvulnerable: env->NpcSetInvulnerable(e, a.operand2); return;
        case kActNpcEnableAI:
            if (a.operand2 != 0)
                env->NpcEnableAI(e);
            else
                env->NpcDisableAI(e);
            return;
        case kActNpcSetTaunt: env->NpcSetTaunt(e, a.operand2); return;
        case kActNpcSetMoveMode: ai->SetGait(e, a.operand2); return;
        case kActNpcNoRage: {
            const int32_t flags = env->GetScriptFlags(e);
            // Changes only its own bit and keeps the others: flags 5 become 1 when switched off,
            // and 1 becomes 5 when switched on.
            env->SetScriptFlags(e, a.operand2 != 0 ? (flags | kScriptFlagNoRage) : (flags & ~kScriptFlagNoRage));
            return;
        }
        case kActPlaySound: env->PlaySound(e, a.operand2); return;
        case kActNpcDamage: env->NpcDamage(e, a.vector[0]); return;
        case kActNpcLookAbout: return;
        default: ReportMessage(TempFormat("ERROR %s: wrong trigger action %i", m_Name, a.code)); return;
    }
}

// The actions on teams and groups are one table of cases, each a few lines.
void CmsTrigger::RunGroupAction(CMissionScript* script, const CmsAction& a) {
    // These four change teams or spawn them and need no selected group, so they are done before
    // one is gathered.
    switch (a.code) {
        case kActTeamClear: script->ClearTeam(a.operand1); return;
        case kActTeamAdd: script->AssignTeam(a.operand2, a.operand1); return;
        case kActTeamDel:
            // Removes the person only from the team that is named; someone who has moved to
            // another team since stays there.
            if (script->GetNpcTeam(a.operand2) == a.operand1) script->AssignTeam(a.operand2, kCmsNoTeam);
            return;
        case kActSpawnTeam: script->SpawnTeam(a.operand2); return;
        default: break;
    }
    // Team, region and target of the group: team_ O1/any/O2, r_ any/O1/O2, tr_ O1/O2/O3.
    const int32_t family = a.code >> 8;
    // For a team-region code with operands 2, 7 and 5, this gives team 2, region 7 and target 5.
    // For a team code the same operands give team 2, any region and target 7.
    const int32_t team = family == 3 ? kCmsAny : a.operand1;
    const int32_t region = family == 2 ? kCmsAny : family == 3 ? a.operand1 : a.operand2;
    const int32_t targetOperand = family == 4 ? a.operand3 : a.operand2;
    const int32_t kind = a.code & 0xff;
    // Region and team-region codes: low byte 2 follow, 4 join a friend.
    const int32_t kFollow = 2, kJoinFriend = 4;
    const bool teamOnly = family == 2;
    // Team codes are compared by name, because the low bytes 2 and 4 carry the follow and join
    // meanings only in the region and team-region families.
    const bool follow = teamOnly ? (a.code == kActTeamFollow || a.code == kActTeamJoinFriend)
                                 : (kind == kFollow || kind == kJoinFriend);
    const bool joinFriend = teamOnly ? a.code == kActTeamJoinFriend : kind == kJoinFriend;
    CmsNPC* target = nullptr;
    if (follow) {
        target = script->GetNpc(targetOperand);
        // Without an active target the whole order is dropped, not just one member's part.
        if (!target || !target->IsActive()) return;
    }
    CUtlVector<CEBase*> group;
    // The target is left out, so that nobody is told to follow himself; for other orders it is
    // null and leaves nobody out. The list holds entities of active characters from record 1 on,
    // so the player is never given a group order.
    script->SelectGroup(team, region, target, &group);
    CGameEnv* env = GameEnv();
    IMissionAI* ai = MissionAI();
    for (int32_t i = 0; i < group.Count(); ++i) {
        CEBase* e = group[i];
        if (follow) {
            CEBase* t = target->m_Entity;
            if (!joinFriend) {
                env->NpcFollow(e, t);
            } else {
                const char* state = ai->GetStateName(e);
                // Only a member that is neither running to a friend already nor aimed at this
                // target is switched. A repeating trigger can thus give the order again without
                // restarting those on their way.
                if (state && strcmp(state, kStateRunToNpcI) != 0 && ai->GetTarget(e) != t) {
                    ai->SetTarget(e, t);
                    ai->SwitchState(e, kStateRunToNpcI);
                }
            }
            continue;
        }
        switch (a.code) {
            case kActTeamMove:
            case kActRegionMove:
            case kActTeamRegionMove: env->NpcMoveTo(e, a.vector); break;
            case kActTeamAttackMove:
            case kActRegionAttackMove:
            case kActTeamRegionAttackMove: env->NpcAttackMove(e, a.vector); break;
            case kActTeamSetBehaviour:
            case kActRegionSetBehaviour: {
                // A brain without a current state takes the behaviour too.
                const char* state = ai->GetStateName(e);
                // A member already in the wanted state is left in it, so a repeated order does not
                // start the state anew. The null tests come first because strcmp needs both
                // strings.
                if (!state || !a.text1 || strcmp(state, a.text1) != 0) ai->SwitchState(e, a.text1);
                break;
            }
            case kActTeamEnableAI:
                if (a.operand2 == 1)
                    env->NpcEnableAI(e);
                else
                    env->NpcDisableAI(e);
                break;
            case kActTeamSetTaunt: env->NpcSetTaunt(e, a.operand2); break;
            case kActTeamKiller: env->NpcSetDeadly(e, a.operand2); break;
            case kActTeamInvulnerable: env->NpcSetInvulnerable(e, a.operand2); break;
            // Leaves the loop at the first member, so a wrong code is reported once and not for
            // each one. With an empty group it is not reported at all.
            default: ReportMessage(TempFormat("ERROR %s: wrong trigger action %i", m_Name, a.code)); return;
        }
    }
}
