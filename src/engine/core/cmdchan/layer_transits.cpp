// The command channel's layer transits: for one free layer, the wanted
// state against the played one gives at most one transit, an action first,
// then a movement, then a modifier.
#include "core/cmd/cmdmanager.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/cmdchan/statecontroller.h"
#include "core/entities/characters.h"
#include "core/game/game.h"
#include "core/sys/camera/cameramanager.h"
#include "core/util/utils.h"
#include "physics/charphys.h"

namespace {

// Fade times of the transits.
const float kMoveFade = 0.2f;
const float kModifierFade = 0.2f;
const float kModifierRaiseFade = 0.3f;
const float kShortActionFade = 0.3f;
const float kActionFade = 1.0f;

// The valid non-zero movestate values, the units of a movestate reduction.
const uint32_t kMoveUnits[8] = {0x1, 0x2, 0x10, 0x20, 0x11, 0x12, 0x21, 0x22};

// The bits of a modifier that belong to the layer.
uint32_t ModifierBitsOfLayer(uint32_t modifier, int32_t layer) {
    uint32_t out = 0;
    for (uint32_t bit : kModifierPriority)
        if ((modifier & bit) && ModifierLayer(bit) == layer) out |= bit;
    return out;
}

// A movestate reduced to a layer: the movestate belongs to layer 2 whole.
uint32_t MovestateOfLayer(uint32_t movestate, int32_t layer) {
    if (layer != 2) return 0;
    for (uint32_t unit : kMoveUnits)
        if (movestate == unit) return unit;
    return 0;
}

}  // namespace

uint32_t NextMovestate(uint32_t c, uint32_t f, bool crouched) {
    if (c == 0 || f == 0) return f;
    switch (c) {
        case 0x1:
            if (f == 0x11 || f == 0x21) return f;
            if ((f == 0x10 || f == 0x20) && crouched) return f;
            return 0;
        case 0x2: return f == 0x12 || f == 0x22 ? f : 0;
        case 0x10:
            if (f == 0x11 || f == 0x12) return f;
            if (f == 0x20) return crouched ? 0x1 : 0;
            return 0;
        case 0x20:
            if (f == 0x21 || f == 0x22) return f;
            if (f == 0x10) return crouched ? 0x1 : 0;
            return 0;
        case 0x11:
            if (f == 0x1 || f == 0x10) return f;
            return f == 0x21 ? 0x1 : 0;
        case 0x21:
            if (f == 0x1 || f == 0x20) return f;
            return f == 0x11 ? 0x1 : 0;
        case 0x12:
            if (f == 0x2 || f == 0x10) return f;
            return f == 0x22 ? 0x2 : 0;
        case 0x22:
            if (f == 0x2 || f == 0x20) return f;
            return f == 0x12 ? 0x2 : 0;
        default:
            // The system's own text for a modifier it has no rule for.
            KS_ERROR("0");
            return 0;
    }
}

int32_t CmdChan_CalcModifier(uint32_t c, uint32_t wanted, uint32_t* next) {
    for (uint32_t bit : {CC_MD_INAIR, CC_MD_RUN, CC_MD_CROUCH, CC_MD_AGRESSIVE, CC_MD_STANCE, CC_MD_AIM}) {
        if ((c & bit) == (wanted & bit)) continue;
        *next = c ^ bit;
        return 0;
    }
    return 1;
}

// A layer's comparison decides one transit at most; its checks must run in this order.
int32_t CCmdChannel::DoSetCharState(const TCharCmd& cur, const TCharCmd& final, int32_t layer) {
    if (!m_controller) return 1;
    // 1. A busy layer is marked and tried again next frame.
    if (!m_controller->IsLayerFree(layer) ||
        (layer == 3 && !(m_controller->IsLayerFree(1) && m_controller->IsLayerFree(2)))) {
        m_Flags |= LayerBlockedFlag(layer);
        return 0;
    }
    // 2. A layer that was blocked is released.
    const uint32_t blocked = LayerBlockedFlag(layer);
    if (m_Flags & blocked) {
        m_Flags &= ~blocked;
        if ((m_Flags & CC_FL_INPUT) && !(m_Flags & CC_FL_INAIR)) m_Flags |= CC_FL_ONGROUND;
        if (m_Flags & CC_FL_ROLLING) {
            m_Flags &= ~CC_FL_ROLLING;
            if (m_CharPhys) m_CharPhys->SetRoll(0);
        }
        m_Flags &= ~CC_FL_CLIMBING;
    }
    // 3. Copies: the hold keeps the weapon raised.
    TCharCmd c = cur, f = final;
    f.modifier |= m_HoldBits;
    if (f.action & CC_AC_FIRE) StartHold();
    if (f.movestate != 0) m_Flags &= ~CC_FL_STANDING;
    // 4. Both reduced to this layer.
    const uint32_t cMod = ModifierBitsOfLayer(c.modifier, layer);
    const uint32_t fMod = ModifierBitsOfLayer(f.modifier, layer);
    const uint32_t cMove = MovestateOfLayer(c.movestate, layer);
    const uint32_t fMove = MovestateOfLayer(f.movestate, layer);
    c.modifier = cMod;
    c.movestate = cMove;
    f.modifier = cMod | (fMod & ~cMod);
    f.modifier &= ~(cMod & ~fMod);
    f.movestate = fMove;
    // 5. An action, else a movement, else a modifier.
    int32_t result = TryActionTransit(c, f, layer);
    if (result >= 0) return result;
    result = TryMoveTransit(c, f, layer);
    if (result >= 0) return result;
    result = TryModifierTransit(c, f, layer);
    return result > 0 ? result : 0;
}

// -1: no transit; 0 issued; 1 issued but refused by the controller.
int32_t CCmdChannel::TryActionTransit(const TCharCmd& c, const TCharCmd& f, int32_t layer) {
    const uint32_t a = f.action;
    if (!a) return -1;
    uint32_t chosen = 0;
    for (uint32_t bit : kActionPriority) {
        if (!(a & bit)) continue;
        if (bit == CC_AC_JUMP && (m_Flags & (CC_FL_INAIR | CC_FL_ROLLING | CC_FL_CLIMBING | CC_FL_CROUCHED))) continue;
        chosen = bit;
        // A jump in front of a ledge becomes a climb.
        if (bit == CC_AC_JUMP) {
            const int32_t level = m_Climb.Probe(m_BaseChar);
            if (level) chosen = level == 1 ? CC_AC_CLIMB1 : level == 2 ? CC_AC_CLIMB2 : CC_AC_CLIMB3;
        }
        break;
    }
    if (!chosen) return -1;
    // A shot needs the weapon raised, except in the camera's move mode.
    if (chosen == CC_AC_FIRE && !(c.modifier & CC_MD_AGRESSIVE) &&
        !(g_pCameraManager && g_pCameraManager->GetMode().type == kCamMove))
        return -1;
    if (ActionLayer(chosen) != layer) return -1;
    TTransit transit{};
    transit.what = CC_TF_ACTION;
    transit.layer = static_cast<int16_t>(layer);
    transit.next.action = chosen;
    transit.fadeTime = chosen == CC_AC_JUMP || chosen == CC_AC_RELOAD ? kShortActionFade : kActionFade;
    switch (chosen) {
        case CC_AC_JUMP:
            if (m_CharPhys) m_CharPhys->Jump();
            break;
        case CC_AC_RELOAD: m_Flags |= CC_FL_RELOADING; break;
        case CC_AC_USE: QueueSwitchToUsedWeapon(); break;
        case CC_AC_DIE:
        case CC_AC_DIE_RANDOM:
            m_final_state.action &= ~chosen;
            m_Enabled = 0;
            if (m_CharPhys) m_CharPhys->SetEnabled(0);
            break;
        case CC_AC_CLIMB1:
        case CC_AC_CLIMB2:
        case CC_AC_CLIMB3:
            if (m_Blend.Start(m_BaseChar, m_Climb.StartTransform(), 0.1f)) m_Flags |= CC_FL_BLEND;
            m_Flags = (m_Flags & ~(CC_FL_PHYSICS | CC_FL_ONGROUND)) | CC_FL_CLIMBING;
            m_final_state.action &= ~CC_AC_JUMP;
            break;
        case CC_AC_ROLL_LEFT:
        case CC_AC_ROLL_RIGHT:
            if (m_CharPhys) m_CharPhys->SetRoll(chosen == CC_AC_ROLL_LEFT ? 1 : 2);
            m_Flags = (m_Flags & ~CC_FL_ONGROUND) | CC_FL_ROLLING;
            break;
        case CC_AC_PLAYANIM:
            transit.animIndex = m_AnimIndex;
            transit.animParam = m_AnimParam;
            break;
        default: break;
    }
    m_final_state.action &= ~chosen;
    if (m_controller->SetState(&transit) != 0) {
        // The system's own text: it names the call that failed.
        ReportMessage("ERROR m_controller->SetState(&transit)");
        return 1;
    }
    return 0;
}

void CCmdChannel::QueueSwitchToUsedWeapon() {
    if (!IsPlayerChannel()) return;
    CEBaseItem* pickup = static_cast<CEPlayer*>(m_BaseChar)->GetHighlightedPickup();
    if (!pickup || pickup->GetTypeId() != CEBaseWeapon::kTypeId) return;
    const int32_t slot = pickup->GetSlot();
    if (slot != 1 && slot != 2) return;
    const CEBaseItem* current = m_BaseChar->GetCurrentWeapon();
    if (current && current->GetSlot() >= slot) return;
    QueueAction(slot == 1 ? CC_AC_WEAPON2 : CC_AC_WEAPON3);
}

int32_t CCmdChannel::TryMoveTransit(const TCharCmd& c, const TCharCmd& f, int32_t layer) {
    if (layer != 2) return -1;
    uint32_t wanted = f.movestate;
    if (wanted & CC_MS_RIGHT) wanted &= ~CC_MS_LEFT;
    if (wanted & CC_MS_FORWARD) wanted &= ~CC_MS_BACK;
    if (wanted == c.movestate) return -1;
    const uint32_t next = NextMovestate(c.movestate, wanted, (m_Flags & CC_FL_CROUCHED) != 0);
    if (next == c.movestate) return -1;
    TTransit transit{};
    transit.what = CC_TF_MOVESTATE;
    transit.layer = 2;
    transit.next.movestate = next;
    transit.fadeTime = kMoveFade;
    if (next == 0)
        m_Flags |= CC_FL_STANDING;
    else
        m_Flags &= ~CC_FL_STANDING;
    if (m_controller->SetState(&transit) != 0) {
        // The system's own text: it names the call that failed.
        ReportMessage("ERROR m_controller->SetState(&transit)");
        return 1;
    }
    return 0;
}

int32_t CCmdChannel::TryModifierTransit(const TCharCmd& c, const TCharCmd& f, int32_t layer) {
    const uint32_t added = f.modifier & ~c.modifier, dropped = c.modifier & ~f.modifier;
    uint32_t wanted = c.modifier;
    bool found = false;
    for (uint32_t bit : kModifierPriority)
        if (!found && (added & bit) && ModifierLayer(bit) == layer) {
            wanted = c.modifier | bit;
            found = true;
        }
    for (uint32_t bit : kModifierPriority)
        if (!found && (dropped & bit) && ModifierLayer(bit) == layer) {
            wanted = c.modifier & ~bit;
            found = true;
        }
    if (!found) return -1;
    TTransit transit{};
    if (CmdChan_CalcModifier(c.modifier, wanted, &transit.next.modifier) != 0) {
        // The system's own text: it names the call that failed.
        ReportMessage(
            "ERROR CmdChan_CalcModifier (cur_state->cmd.modifier, final_state->cmd.modifier , & "
            "transit.next.cmd.modifier )");
        return -1;
    }
    transit.what = CC_TF_MODIFIER;
    transit.layer = static_cast<int16_t>(layer);
    const uint32_t gained = transit.next.modifier & ~c.modifier;
    transit.fadeTime = (gained & (CC_MD_AGRESSIVE | CC_MD_INAIR)) ? kModifierRaiseFade : kModifierFade;
    const uint32_t n = transit.next.modifier;
    m_Flags = (n & CC_MD_CROUCH) ? m_Flags | CC_FL_CROUCHED : m_Flags & ~CC_FL_CROUCHED;
    m_Flags = (n & CC_MD_RUN) ? m_Flags | CC_FL_RUNNING : m_Flags & ~CC_FL_RUNNING;
    m_Flags = (n & CC_MD_INAIR) ? m_Flags | CC_FL_INAIR : m_Flags & ~CC_FL_INAIR;
    if (m_controller->SetState(&transit) != 0) {
        // The system's own text: it names the call that failed.
        ReportMessage("ERROR m_controller->SetState(&transit)");
        return 1;
    }
    return 0;
}
