// The command channel (see cmdchannel.h); the layer transits are in layer_transits.cpp.
#include "core/cmdchan/cmdchannel.h"

#include <cmath>

#include "core/cmd/cmdmanager.h"
#include "core/cmdchan/chardriver.h"
#include "core/cmdchan/climb.h"
#include "core/cmdchan/statecontroller.h"
#include "core/entities/characters.h"
#include "core/game/game.h"
#include "core/sys/camera/camera.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/util/ks_assert.h"
#include "core/sys/mathutil.h"
#include "core/util/utils.h"
#include "physics/charphys.h"
#include "core/host.h"

// Turns player input or a character driver's wishes into one wanted state, m_final_state, and
// brings the played state towards it layer by layer. Create comes first, then Init; the controller
// and the physics are built by SetUpController, which Frame calls again while there is no
// controller. Frame moves the physics, gathers the wanted state, adds queued actions, filters the
// result against the state being played and hands each layer to DoSetCharState. The m_Flags bits
// carry facts between these steps and from one frame to the next, such as on the ground, reloading
// or climbing. Outside callers change the wanted state directly or queue actions that a later
// Frame picks up.
CCmdChannel* g_pCmdChannel = nullptr;

namespace {

// Shortest direction the channel still turns a character to.
// The head's bone request id.
const int32_t kHeadBone = 666;

// The prevent-aggressive probe's constants, read once per program run.
struct TProbeConstants {
    bool read = false;
    float height = 1.4f;
    float heightCrouch = 0.6f;
    float right = 0.2f;
    float distance = 1.0f;
};
TProbeConstants g_Probe;

// A missing manager or variable is no error: the caller's fallback stands in, so set-up works with
// no variables defined.
float CvarValue(const char* name, float fallback) {
    CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar(name) : nullptr;
    return var ? var->GetFloatVal() : fallback;
}

void ReadProbeConstants() {
    // Later changes to these variables have no effect, as the first Create has already stored
    // their values.
    if (g_Probe.read) return;
    // The variables' names are the system's own, spelling and all.
    g_Probe.height = CvarValue("cg_player_prevent_agressive_in_collision_height", 1.4f);
    g_Probe.heightCrouch = CvarValue("cg_player_prevent_agressive_in_collision_height_crouch", 0.6f);
    g_Probe.right = CvarValue("cg_player_prevent_agressive_in_collision_right", 0.2f);
    g_Probe.distance = CvarValue("cg_player_prevent_agressive_in_collision_distance", 1.0f);
    g_Probe.read = true;
}

// A point of the owner's local frame in the world.
void LocalToWorld(const float pos[3], const float rot[9], const float local[3], float out[3]) {
    // The rows of rot are the local axes: with no rotation, local (-0.2, 1.4, 1.0) lands at pos +
    // (-0.2, 1.4, 1.0).
    for (int i = 0; i < 3; ++i) out[i] = pos[i] + local[0] * rot[i] + local[1] * rot[3 + i] + local[2] * rot[6 + i];
}

// Whether the probe's line is drawn. The design draws it whenever debug
// drawing is on ("r_debugdraw"); that variable is on by default, so the white
// line would cross every game. It shows in the collision view only
// ("r_drawcoldata" on as well), where the other debug lines are looked at.
bool DebugDrawOn() {
    return g_pDbgDraw && CvarValue("r_debugdraw", 0.0f) != 0.0f && CvarValue("r_drawcoldata", 0.0f) != 0.0f;
}

}  // namespace

// Layer 0 and any number outside 1 to 3 share CC_FL_BLOCKED0.
uint32_t LayerBlockedFlag(int32_t layer) {
    switch (layer) {
        case 1: return CC_FL_BLOCKED1;
        case 2: return CC_FL_BLOCKED2;
        case 3: return CC_FL_BLOCKED3;
        default: return CC_FL_BLOCKED0;
    }
}

CCmdChannel::~CCmdChannel() { Destroy(); }

// ---- life cycle ----

int32_t CCmdChannel::Create(CEBaseCharacter* owner) {
    // Only resets the channel and makes the driver; the controller and physics wait for
    // SetUpController. A null owner is allowed: the channel then gets no driver and takes the
    // player as its owner at set-up.
    ReadProbeConstants();
    m_BaseChar = owner;
    delete m_Driver;
    m_Driver = owner ? new CCharDriver(this) : nullptr;
    m_final_state = {0, 0, 0};
    m_PendingActions = 0;
    VecSet(m_char_direction, 0.0f, 0.0f, 0.0f);
    m_head_angle = 0.0f;
    m_HoldBits = 0;
    m_HoldFlag = 0;
    m_HoldTimer = 0.0f;
    m_HoldLength = kHoldLength;
    m_CollisionHold = 0;
    m_Flags = CC_FL_INITIAL;
    m_Enabled = 1;
    return 0;
}

int32_t CCmdChannel::Init() {
    int32_t result = 0;
    // Without an owner the set-up is left to the first Frame, and Init still reports success.
    if (m_BaseChar) result = SetUpController();
    ReadAlwaysRun();
    return result;
}

int32_t CCmdChannel::Destroy() {
    // Every pointer is cleared after its delete, so a second call, such as the destructor's after
    // an explicit Destroy, does nothing more.
    if (m_controller) {
        m_controller->Destroy();
        delete m_controller;
        m_controller = nullptr;
    }
    delete m_CharPhys;
    m_CharPhys = nullptr;
    delete m_DamageInfo;
    m_DamageInfo = nullptr;
    delete m_Driver;
    m_Driver = nullptr;
    // The owner's link is cleared only if it still points here; another channel that has taken the
    // character over keeps its link.
    if (m_BaseChar && m_BaseChar->GetCmdChannel() == this) m_BaseChar->SetCmdChannel(nullptr);
    m_BaseChar = nullptr;
    return 0;
}

// Each set-up step may fail; one function lets a failure undo every earlier step at one place.
int32_t CCmdChannel::SetUpController() {
    // A channel created without an owner adopts the player here. While there is none, the early
    // return leaves m_Enabled set so that Frame can retry; a failure through fail() clears it, and
    // Frame then does nothing until Revive.
    if (!m_BaseChar) m_BaseChar = g_pPlayer;
    if (!m_BaseChar) {
        // No player yet: the set-up is tried again at the next frame.
        return 1;
    }
    // The steps' failure texts name the step's code: they are the system's
    // own, kept as they are; the physics' set-up has none of its own and
    // says what failed.
    auto fail = [this](const char* text) {
        // Returns 1 itself so that each step can report, undo and leave in one statement.
        ReportMessage(text);
        if (m_controller) {
            m_controller->Destroy();
            delete m_controller;
            m_controller = nullptr;
        }
        delete m_CharPhys;
        m_CharPhys = nullptr;
        m_Enabled = 0;
        return 1;
    };
    // Validate requires this link back to the channel once a controller exists.
    m_BaseChar->SetCmdChannel(this);
    TCharState state = {{0, 0, 0}, m_BaseChar};
    m_controller = new CStateController;
    if (m_controller->Create(&state) != 0) return fail("ERROR m_controller->Create(&state)");
    if (m_controller->Init() != 0) return fail("ERROR m_controller->Init()");
    m_CharPhys = IPP_CharPhys::create_new();
    if (!m_CharPhys) return fail("ERROR m_CharPhys = IPP_CharPhys::create_new()");
    TCharPhysData data{};
    // Index 1 holds a sphere's centre height and index 3 its radius. With the fallbacks the lower
    // sphere spans 0.15 to 0.85 and the upper one 1.0 to 1.7.
    data.lower[1] = CvarValue("cg_player_lowersphere_centerheight", 0.5f);
    data.lower[3] = CvarValue("cg_player_lowersphere_radius", 0.35f);
    data.upper[1] = CvarValue("cg_player_uppersphere_centerheight", 1.35f);
    data.upper[3] = CvarValue("cg_player_uppersphere_radius", 0.35f);
    data.stateController = m_controller;
    // Asking the controller for the owner ties the physics to the same character that the
    // controller plays.
    data.entity = m_controller->GetOwner();
    if (!data.entity) return fail("ERROR data.entity = m_controller->GetOwner()");
    if (m_CharPhys->Init(&data) != 0) return fail("ERROR: the character physics could not be set up for its owner");
    float position[3];
    // The physics has to start where the character stands, before the first Update in Frame.
    m_BaseChar->GetPosition(position);
    m_CharPhys->SetPosition(position);
    TTransit transit{};
    // All words are zero, so this start-up transit puts the whole character into plain standing.
    transit.what = kTransitAll;
    transit.layer = 0;
    m_controller->SetState(&transit);
    return 0;
}

void CCmdChannel::Revive() {
    // Brings a channel back to its start values without building a new one. Queued actions and the
    // hold are dropped first, so nothing asked for before the revival is played after it.
    m_Enabled = 1;
    m_final_state = {0, 0, 0};
    m_PendingActions = 0;
    m_HoldBits = 0;
    m_HoldFlag = 0;
    m_HoldTimer = 0.0f;
    // The input flag is the one flag that survives, so whoever steered the character before still
    // does. The reload, climb, blend and blocked flags all go.
    const uint32_t input = m_Flags & CC_FL_INPUT;
    m_Flags = input | CC_FL_PHYSICS | CC_FL_STANDING | (input ? CC_FL_ONGROUND : 0u);
    if (m_CharPhys) {
        // The physics takes its place from the owner again, so a character moved in the meantime
        // is not pulled back.
        m_CharPhys->SetEnabled(1);
        m_CharPhys->SetRoll(0);
        m_CharPhys->SyncFromOwner();
    }
    if (m_controller && m_BaseChar) {
        TCharState standing = {{0, 0, 0}, m_BaseChar};
        // The controller object is reused, which keeps pointers to it valid, such as the one given
        // to the physics; Destroy and Create clear what it was playing.
        m_controller->Destroy();
        if (m_controller->Create(&standing) == 0 && m_controller->Init() == 0) {
            TTransit transit{};
            transit.what = kTransitAll;
            transit.layer = 0;
            m_controller->SetState(&transit);
        }
    }
    if (m_Driver) m_Driver->Reset();
}

void CCmdChannel::ReadAlwaysRun() {
    // Owners other than the player keep the value they have. A channel without an owner still
    // reads the variable, since it may adopt the player later.
    if (m_BaseChar && m_BaseChar->GetTypeId() != CEPlayer::kTypeId) return;
    m_AlwaysRun = CvarValue("r_always_run", 0.0f) != 0.0f ? 1 : 0;
}

bool CCmdChannel::IsPlayerChannel() const { return m_BaseChar && m_BaseChar->GetTypeId() == CEPlayer::kTypeId; }

// ---- the frame ----

void CCmdChannel::StartHold() {
    // Each call restarts the timer, so the hold lasts m_HoldLength after the latest request;
    // requests do not add up.
    m_HoldFlag = 1;
    m_HoldTimer = 0.0f;
}

// The frame's numbered steps run in a fixed order that the character's animations depend on.
int32_t CCmdChannel::Frame() {
    // Returns 0 for a disabled channel and 1 when set-up failed or is still waiting for a player.
    // Later failures are reported and remembered, but the remaining steps still run.
    if (!m_Enabled) return 0;
    if (!m_controller && SetUpController() != 0) return 1;
    KS_CHECK_STATE(Validate());
    int32_t errors = 0;
    // 2. Fades.
    m_controller->Update();
    // 3. Physics first.
    if ((m_Flags & CC_FL_PHYSICS) && m_CharPhys) {
        // Moving first lets the rules below see this frame's ground contact. Exactly one of the
        // two flags is set afterwards; while the physics is off, both keep their last values.
        m_CharPhys->Update();
        m_Flags &= ~(CC_FL_ONGROUND | CC_FL_INAIR);
        m_Flags |= m_CharPhys->IsOnGround() ? CC_FL_ONGROUND : CC_FL_INAIR;
    }
    // 4. The aggressive hold.
    if (m_HoldFlag && !(m_Flags & CC_FL_RELOADING)) {
        // The timer stands still during a reload, so reloading does not use up the time the weapon
        // stays raised.
        m_HoldTimer += g_FrameTime;
        if (m_HoldTimer > m_HoldLength) m_HoldFlag = 0;
    }
    m_HoldBits = m_HoldFlag ? static_cast<uint32_t>(CC_MD_AGRESSIVE) : 0u;
    // 5. Input, or the character driver.
    if (m_Flags & CC_FL_INPUT) {
        // Zeroed, so without a command manager nothing counts as pressed.
        int32_t words[kActionCount] = {};
        if (g_pCmdManager)
            for (int32_t i = 0; i < kActionCount; ++i) words[i] = g_pCmdManager->GetAction(i);
        // Must come before m_final_state is cleared: the probe reads the crouch bit that the last
        // frame left there to choose its height.
        if (IsPlayerChannel() && ProbeAggressive()) {
            // Close to an obstacle both weapon buttons are ignored and the hold ends at once, so
            // neither can keep the weapon raised.
            words[kActAction1] = words[kActAction2] = 0;
            m_HoldFlag = 0;
            m_HoldBits = 0;
        }
        // CalcFinalState mostly adds bits, so it needs a cleared state; otherwise last frame's
        // requests would repeat.
        m_final_state = {0, 0, 0};
        if (CalcFinalState(words, &m_final_state, m_controller->GetCurState()) != 0) {
            // The system's own text: it names the call that failed.
            ReportMessage("ERROR CalcFinalState(&cur_input_state , &m_final_state, m_controller->GetCurState())");
            errors = 1;
        }
        // A wanted CC_MD_AGRESSIVE (0x20) lies in this mask and restarts the hold. Aim alone
        // (0x40) does not; it gains the raised-weapon bit only in ApplyStateRules.
        if (m_final_state.modifier & 0xA0u) StartHold();
        float forward[3] = {0.0f, 0.0f, 0.0f};
        if (g_pCamera) g_pCamera->GetFrameVectors(nullptr, forward, nullptr, nullptr);
        forward[1] = 0.0f;
        // A camera looking straight up or down has no level direction left, and the character then
        // keeps its last facing.
        if (VecNorm(forward) > kEpsilon) VecCopy(m_char_direction, forward);
    } else if (m_Driver) {
        // On this path m_final_state is not cleared first: what the driver leaves alone carries
        // over from the last frame.
        m_Driver->Frame();
    }
    // 6. Queued actions join when the upper body and the legs are free. A
    // hit reaction left from an earlier frame is cleared before the merge,
    // so the one just queued reaches its transit.
    m_final_state.action &= ~CC_AC_HIT;
    if (m_PendingActions && m_controller->IsLayerFree(2) && m_controller->IsLayerFree(1)) {
        // Until both layers are free the bits wait in m_PendingActions. Once merged they go
        // through the same filters as pressed actions.
        m_final_state.action |= m_PendingActions;
        m_PendingActions = 0;
    }
    // 7. In the air.
    if (m_Flags & CC_FL_INAIR)
        m_final_state.modifier |= CC_MD_INAIR;
    else
        m_final_state.modifier &= ~CC_MD_INAIR;
    // 8. The transform blend of a climb.
    if ((m_Flags & CC_FL_BLEND) && m_Blend.Advance(m_BaseChar, g_FrameTime)) m_Flags &= ~CC_FL_BLEND;
    // 9. Rules against the played state.
    const TCharCmd cur = *m_controller->GetCurState();
    // The rules and all four transits compare against the copy in cur, so a layer changed early in
    // the loop below does not alter what later layers are compared with.
    ApplyStateRules(cur);
    // 10. Pre-emptive actions free their busy layer at once.
    for (uint32_t bit : {CC_AC_DIE, CC_AC_DIE_RANDOM, CC_AC_HIT}) {
        // Frees one layer per frame at most: the first of these actions whose layer is busy ends
        // the loop. A requested action whose layer is idle needs no reset, and the next one is
        // tried.
        if ((m_final_state.action & bit) != bit) continue;
        const int32_t layer = ActionLayer(bit);
        if (!m_controller->IsLayerBusy(layer)) continue;
        m_Flags |= LayerBlockedFlag(layer);
        m_controller->ResetLayer(layer);
        break;
    }
    // 11. One transit at most per layer.
    for (int32_t layer : layer_by_prirority) {
        // A failing layer is reported and the others still get their turn.
        if (DoSetCharState(cur, m_final_state, layer) != 0) {
            // The system's own text, spelling and all.
            ReportMessage("ERROR DoSetCharState(&cur_state, &m_final_state, layer_by_prirority[i])");
            errors = 1;
        }
    }
    // 12. Facing and head.
    if (DoSetCharDirections() != 0) {
        // The system's own text: it names the call that failed.
        ReportMessage("ERROR DoSetCharDirections()");
        errors = 1;
    }
    return errors;
}

// The input words map to one wanted state; the mapping's rules refer to each other, so they stay together.
int32_t CCmdChannel::CalcFinalState(const int32_t input[18], TCharCmd* final, const TCharCmd* cur) {
    // Expects a zeroed final state; cur is the played state. Besides filling final, it keeps
    // CC_FL_FIRING and CC_FL_AIMING up to date, which is how a released button is noticed a frame
    // later.
    if (!final || !cur) return 1;
    // 1. Movement and its modifier.
    uint32_t move = 0;
    // Forward wins over back and left over right, so opposite bits never meet: forward, back and
    // right together give 0x21.
    if (input[kActForward]) move = CC_MS_FORWARD;
    if (input[kActBack] && !input[kActForward]) move = CC_MS_BACK;
    if (input[kActMoveLeft]) move |= CC_MS_LEFT;
    if (input[kActMoveRight] && !input[kActMoveLeft]) move |= CC_MS_RIGHT;
    final->movestate = move;
    // Crouching wins over running. The run key inverts the always-run setting: with that setting
    // on, holding the key makes the character walk.
    if (input[kActCrouch])
        final->modifier = CC_MD_CROUCH;
    else if (move && ((input[kActRun] != 0) != (m_AlwaysRun != 0)))
        final->modifier = CC_MD_RUN;
    // 2. The weapon in hand.
    CEBaseItem* weapon = m_BaseChar ? m_BaseChar->GetCurrentWeapon() : nullptr;
    if (weapon) {
        // An empty weapon reloads without a key press while there is spare ammo. With none left,
        // the fire button still sends CC_AC_FIRE, but without asking for a raised weapon.
        if (!weapon->HasAmmo()) {
            if (m_BaseChar->GetAmmo(weapon->GetAmmoType()) > 0) {
                final->action |= CC_AC_RELOAD;
            } else if (input[kActAction1]) {
                final->action |= CC_AC_FIRE;
                m_Flags |= CC_FL_FIRING;
            }
        } else if (input[kActAction1]) {
            // Asked for even while the weapon is not ready, so it stays raised between shots.
            final->modifier |= CC_MD_AGRESSIVE;
            if (weapon->IsReady()) {
                final->action |= CC_AC_FIRE;
                m_Flags |= CC_FL_FIRING;
            }
        } else if (m_Flags & CC_FL_FIRING) {
            // CC_FL_FIRING remembers the earlier shot, so the cooldown update runs once after the
            // button is released and not on every idle frame.
            m_Flags &= ~CC_FL_FIRING;
            weapon->UpdateCooldown();
        }
        if (input[kActAction2]) {
            // Aiming takes two stages: the button first raises the weapon, and only when the
            // played state shows it raised does it ask for CC_MD_AIM.
            if (cur->modifier & CC_MD_AGRESSIVE) {
                final->modifier |= CC_MD_AIM;
                m_Flags |= CC_FL_AIMING;
            } else {
                final->modifier |= CC_MD_AGRESSIVE;
            }
        } else {
            m_Flags &= ~CC_FL_AIMING;
        }
        // Leaving aim passes through the raised weapon instead of lowering it directly.
        if (cur->modifier & CC_MD_AIM) final->modifier |= CC_MD_AGRESSIVE;
    }
    // 3. One-shot actions, the first that is pressed.
    if (input[kActJump]) {
        // One request at most comes from this chain, though a reload or shot from the weapon step
        // may stand beside it.
        final->action |= CC_AC_JUMP;
    } else if (input[kActReloadWeapon]) {
        final->action |= CC_AC_RELOAD;
    } else if (input[kActUse]) {
        final->action |= CC_AC_USE;
    } else if (input[kActWeapon2]) {
        final->action |= CC_AC_WEAPON2;
    } else if (input[kActWeapon3]) {
        final->action |= CC_AC_WEAPON3;
    } else if (input[kActSwitchWeapon] && m_BaseChar) {
        // The request numbers run one ahead of the slots: with slot 1 in hand and slot 2 filled,
        // the result is CC_AC_WEAPON3. From any other slot, slot 2 is preferred; if there is
        // nothing to switch to, no request is made.
        const int32_t slot = m_BaseChar->GetCurrentSlot();
        const bool has1 = m_BaseChar->GetWeapon(1) != nullptr, has2 = m_BaseChar->GetWeapon(2) != nullptr;
        if (slot == 1 && has2)
            final->action |= CC_AC_WEAPON3;
        else if (slot == 2 && has1)
            final->action |= CC_AC_WEAPON2;
        else if (slot != 1 && slot != 2 && has2)
            final->action |= CC_AC_WEAPON3;
        else if (slot != 1 && slot != 2 && has1)
            final->action |= CC_AC_WEAPON2;
    }
    // 4. A jump while moving purely sideways rolls.
    if (input[kActJump] && move == CC_MS_LEFT) final->action |= CC_AC_ROLL_LEFT;
    // The movement must be exactly sideways: forward with right is 0x21 and gives only the jump.
    // The jump bit stays set beside the roll.
    if (input[kActJump] && move == CC_MS_RIGHT) final->action |= CC_AC_ROLL_RIGHT;
    return 0;
}

void CCmdChannel::ApplyStateRules(const TCharCmd& cur) {
    // Corrects the wanted state in place. The order counts: the implied bits come first, the
    // limits set by the played state after them, and the standing rule last among the run rules.
    uint32_t& m = m_final_state.modifier;
    const uint32_t c = cur.modifier;
    // Modifier rules.
    if (m & CC_MD_STANCE) m |= CC_MD_AGRESSIVE;
    // Aim with run, 0x41, becomes 0x60: run is removed and the raised weapon added.
    if (m & CC_MD_AIM) m = (m & ~CC_MD_RUN) | CC_MD_AGRESSIVE;
    // Running and crouching cannot swap directly: from a played crouch a wish to run becomes
    // neither, and run is accepted once the played state no longer crouches.
    if (c & CC_MD_CROUCH) m &= ~CC_MD_RUN;
    if (c & CC_MD_RUN) m &= ~CC_MD_CROUCH;
    const bool inAir = (m_Flags & CC_FL_INAIR) || (c & CC_MD_INAIR);
    if (inAir) {
        // In the air both bits are copied from the played state, so a jump begun while running
        // stays a run even if the key is released.
        for (uint32_t bit : {CC_MD_RUN, CC_MD_CROUCH}) {
            if ((m & bit) && !(c & bit)) m &= ~bit;
            if (!(m & bit) && (c & bit)) m |= bit;
        }
    }
    if (m_Flags & CC_FL_STANDING) m &= ~CC_MD_RUN;
    // Action filter.
    uint32_t& a = m_final_state.action;
    const uint32_t lateBits = ~(CC_AC_DIE_RANDOM - 1);  // 0x4000 and above
    // Drops jump, reload, use, weapon changes, climbs and rolls, while death, fire and gestures
    // pass.
    if (inAir || (m_Flags & CC_FL_CLIMBING)) a &= CC_AC_DIE | CC_AC_FIRE | CC_AC_GESTURE | lateBits;
    if (m_Flags & CC_FL_RELOADING) {
        // Dropping CC_AC_RELOAD matters here: CalcFinalState asks for it in every frame while the
        // weapon is empty, and the request would otherwise repeat during the reload. In the air
        // both filters apply, so fire and jump are dropped too.
        a &= CC_AC_JUMP | CC_AC_DIE | CC_AC_GESTURE | lateBits;
        m &= ~CC_MD_STANCE;
    }
    if (c & CC_MD_CROUCH) a &= ~CC_AC_JUMP;
}

bool CCmdChannel::ProbeAggressive() {
    I3dObject* object = m_BaseChar ? m_BaseChar->Get3DObject() : nullptr;
    // With no 3D object or no shot collision data, nothing counts as an obstacle and
    // m_CollisionHold keeps its last value.
    if (!object || !g_pColDetShot) return false;
    float pos[3], rot[9];
    m_BaseChar->GetWorldTransform(pos, rot);
    const float h = (m_final_state.modifier & CC_MD_CROUCH) ? g_Probe.heightCrouch : g_Probe.height;
    // With the fallbacks, a standing character's line runs at height 1.4 and local x -0.2, from
    // the character to 1.0 ahead.
    const float localA[3] = {-g_Probe.right, h, 0.0f}, localB[3] = {-g_Probe.right, h, g_Probe.distance};
    float a[3], b[3];
    LocalToWorld(pos, rot, localA, a);
    LocalToWorld(pos, rot, localB, b);
    TTraceResult result{};
    result.queryEntity = m_BaseChar;
    const bool hit = g_pColDetShot->Trace(a, b, TF_STATIC_WORLD | TF_GROUP_1, &result) != 0;
    m_CollisionHold = hit ? 1 : 0;
    if (DebugDrawOn()) g_pDbgDraw->AddLine(a, b, 0xFFFFFFFFu, 0.0f);
    return hit;
}

int32_t CCmdChannel::DoSetCharDirections() {
    if (!m_BaseChar) return 1;
    // A character under input does not turn in the air, and its head request is skipped as well.
    // This counts as success; characters run by a driver still turn.
    if ((m_Flags & CC_FL_INPUT) && !(m_Flags & CC_FL_ONGROUND)) return 0;
    float pos[3], rot[9];
    m_BaseChar->GetTransform(pos, rot);
    // The direction is zero after Create, and the character then keeps the rotation it was placed
    // with.
    if (VecLength(m_char_direction) > kEpsilon) {
        // Right = up x forward: the character's frame keeps its handedness.
        const float* d = m_char_direction;
        // Relies on a level direction of length 1, which Frame and SetCharDirection both provide.
        // Direction (0, 0, 1) gives the identity; (1, 0, 0) gives the right axis (0, 0, -1).
        const float facing[9] = {d[2], 0.0f, -d[0], 0.0f, 1.0f, 0.0f, d[0], 0.0f, d[2]};
        m_BaseChar->SetTransform(pos, facing, 0);
    }
    if (I3dObject* object = m_BaseChar->Get3DObject()) object->QueueBoneRequest1(kHeadBone, m_head_angle, 0.0f, 0.0f);
    return 0;
}

// Returns the first broken rule as text, or null when all hold. A channel not yet set up may lack
// an owner, provided it has no driver either.
const char* CCmdChannel::Validate() const {
    if (m_Driver && !m_BaseChar) return "a channel without owner has a character driver";
    if (!m_controller) return nullptr;
    if (!m_BaseChar) return "a set-up channel has no owner";
    if (m_BaseChar->GetCmdChannel() != this) return "a set-up channel's owner does not point back at it";
    if (m_controller->GetOwner() != m_BaseChar) return "a channel's state controller plays another character";
    return nullptr;
}

// ---- the interface ----

int32_t CCmdChannel::SetCharState(const TCharCmd* state) {
    // A state takes the character off player input; null hands it back. The ground flag changes
    // along with it, and the next physics step sets it afresh.
    if (state) {
        m_final_state = *state;
        m_Flags &= ~(CC_FL_INPUT | CC_FL_ONGROUND);
        if (state->modifier & CC_MD_AGRESSIVE) StartHold();
    } else {
        m_Flags |= CC_FL_INPUT | CC_FL_ONGROUND;
    }
    return 0;
}

int32_t CCmdChannel::SetCharStateType(uint32_t type, uint32_t value) {
    // Replaces one whole word and keeps the other two. As it goes through SetCharState, it also
    // turns player input off and may start the hold.
    TCharCmd state = m_final_state;
    switch (type) {
        case CC_TF_MOVESTATE: state.movestate = value; break;
        case CC_TF_MODIFIER: state.modifier = value; break;
        case CC_TF_ACTION: state.action = value; break;
        // The type must be a single CC_TF value; a combination such as 3 is refused and changes
        // nothing.
        default: return 1;
    }
    if (SetCharState(&state) != 0) {
        // The system's own text: it names the call that failed.
        ReportMessage("ERROR SetCharState(&state)");
        return 1;
    }
    return 0;
}

int32_t CCmdChannel::SetCharStateFlag(uint32_t type, uint32_t bits, int32_t on) {
    // Edits the wanted state directly, without touching the input flag or the hold. Under player
    // input the next Frame clears the state, so the edit is lost.
    uint32_t* word = type == CC_TF_MOVESTATE  ? &m_final_state.movestate
                     : type == CC_TF_MODIFIER ? &m_final_state.modifier
                     : type == CC_TF_ACTION   ? &m_final_state.action
                                              : nullptr;
    if (!word) return 1;
    if (on)
        *word |= bits;
    else
        *word &= ~bits;
    return 0;
}

const TCharCmd* CCmdChannel::GetCharState() {
    if (!m_controller) return nullptr;
    // While the upper body or the legs are still occupied, the caller gets the state being moved
    // to instead of the played one. Before set-up the result is null.
    if (m_controller->IsLayerFree(1) && m_controller->IsLayerFree(2)) return m_controller->GetCurState();
    return m_controller->GetTargetState();
}

int32_t CCmdChannel::SetCharDirection(const float direction[3]) {
    float d[3] = {direction[0], 0.0f, direction[2]};
    // A vertical direction such as (0, 1, 0) has no level part: it is refused and the old facing
    // stays.
    if (VecNorm(d) <= kEpsilon) {
        // The system's own text: it names the call that failed.
        ReportMessage("ERROR VecNorm(m_char_direction) > FLT_EPSILON");
        return 1;
    }
    VecCopy(m_char_direction, d);
    return 0;
}

void CCmdChannel::OnAnimEvent(int32_t kind) {
    switch (kind) {
        case CC_ANIMEVENT_CLIMBED:
            // The climb is over: on the ledge at once, walking again.
            m_Flags &= ~(CC_FL_BLEND | CC_FL_CLIMBING);
            // Order matters: the character is placed on the ledge before the physics copies its
            // position, and only then does the physics run again. With the blend flag already
            // cleared, no later frame can move it back towards the blend's target.
            SetClimbTransform(m_BaseChar, m_Climb.EndTransform());
            if (m_CharPhys) m_CharPhys->SyncFromOwner();
            m_Flags |= CC_FL_PHYSICS;
            break;
        case CC_ANIMEVENT_RELOADED: m_Flags &= ~CC_FL_RELOADING; break;
        // Added to the queue without replacing what waits there; Frame passes it on once the upper
        // body and legs are free.
        case CC_ANIMEVENT_HIT: m_PendingActions |= CC_AC_HIT; break;
        default: break;
    }
}

int32_t CCmdChannel::CanWalk(const float from[3], const float to[3]) {
    // Without physics the answer is no.
    return m_CharPhys ? m_CharPhys->CanWalk(from, to) : 0;
}

int32_t CCmdChannel::SyncFromOwner() {
    // Returns 1 when the physics took the owner's place, 0 when there is none yet.
    if (!m_CharPhys) return 0;
    m_CharPhys->SyncFromOwner();
    return 1;
}

void CCmdChannel::QueueAction(uint32_t bits) {
    // While the queue holds exactly CC_AC_DIE, later requests are dropped. Otherwise the newest
    // call replaces what waited: a queued use followed by a gesture leaves only the gesture.
    if (m_PendingActions == CC_AC_DIE) return;
    m_PendingActions = bits;
    // Frame releases the queue only when layers 1 and 2 are free, so a death resets them here
    // instead of waiting for their animations to end.
    if (bits == CC_AC_DIE && m_controller)
        for (int32_t layer : {1, 2})
            if (m_controller->IsLayerBusy(layer)) m_controller->ResetLayer(layer);
}

void CCmdChannel::SetHoldStill(int32_t on) {
    if (m_CharPhys) m_CharPhys->SetHoldStill(on);
}

void CCmdChannel::PlayAnimation(uint32_t index, uint32_t parameter) {
    // There is one slot for the animation, so a second call before the first is played overwrites
    // it.
    m_AnimIndex = index;
    m_AnimParam = parameter;
    QueueAction(CC_AC_PLAYANIM);
}

int32_t CCmdChannel::GetMoveClass() {
    const TCharCmd* state = GetCharState();
    if (!state) return CC_MOVECLASS_STAND;
    const bool aiming = (state->modifier & CC_MD_AIM) != 0;
    if (state->movestate == 0) return aiming ? CC_MOVECLASS_AIM_STAND : CC_MOVECLASS_STAND;
    // Checked before aim: moving in the air while aiming counts as running. Without movement the
    // character counts as standing, even in the air.
    if (state->modifier & (CC_MD_RUN | CC_MD_INAIR)) return CC_MOVECLASS_RUN;
    return aiming ? CC_MOVECLASS_AIM_WALK : CC_MOVECLASS_WALK;
}

int32_t CCmdChannel::RetrieveDamageInfo(const TDamageInfo* source) {
    if (!m_BaseChar) {
        // The system's own text: it names the call that failed.
        ReportMessage("ERROR RetrieveDamageInfo()");
        return 1;
    }
    // Made on first use, then cleared and refilled by each call; Destroy frees it.
    if (!m_DamageInfo) m_DamageInfo = new TDamageInfo;
    m_DamageInfo->Init();
    float pos[3], rot[9];
    m_BaseChar->GetWorldTransform(pos, rot);
    VecCopy(m_DamageInfo->pose, pos);
    // The pose holds the position in elements 0 to 2 and the rotation in 3 to 11.
    for (int i = 0; i < 9; ++i) m_DamageInfo->pose[3 + i] = rot[i];
    float push[3] = {0.0f, 0.0f, 0.0f};
    if (g_pPlayer) {
        float from[3];
        g_pPlayer->GetPosition(from);
        // The push points from the player to this character with length 1.2: an offset of (3, 0,
        // 0) gives (1.2, 0, 0). Without a player it stays zero.
        VecSub(VecCopy(push, pos), from);
        VecNorm(push);
    }
    VecCopy(m_DamageInfo->impulse, VecScale(push, 1.2f));
    // Only the hit position is taken from the source; the pose and push are worked out here.
    if (source) m_DamageInfo->SetHitPos(source->hitPos);
    return 0;
}

const TCharPhysData* CCmdChannel::GetPhysData() { return m_CharPhys ? m_CharPhys->GetData() : nullptr; }

void CCmdChannel::MoveBy(const float delta[3]) {
    if (m_CharPhys) m_CharPhys->MoveBy(delta);
}

const float* CCmdChannel::GetVelocity() {
    // A channel without physics reports standing still, so callers always get a readable vector.
    static const float kStill[3] = {0.0f, 0.0f, 0.0f};
    return m_CharPhys ? m_CharPhys->GetVelocity() : kStill;
}
