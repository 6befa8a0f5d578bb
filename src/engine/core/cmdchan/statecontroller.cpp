// The state controller (see statecontroller.h).
#include "core/cmdchan/statecontroller.h"

#include "core/cmdchan/cmdchannel.h"
#include "core/cmdchan/damageinfo.h"
#include "core/sys/mathutil.h"
#include "core/entities/characters.h"
#include "core/sys/camera/cameramanager.h"
#include "core/util/utils.h"
#include "core/host.h"

namespace {

// Event columns of the animation matrices.
enum : int32_t {
    // Columns 1 to 4 and 29 to 32 are not named here: they are the movement directions, which
    // MoveColumn picks.
    kEvRun = 5,
    kEvWalk = 6,
    kEvCrouch = 7,
    kEvUpright = 8,
    kEvClimb1 = 10,
    kEvClimb2 = 11,
    kEvClimb3 = 12,
    kEvWeaponChange = 15,
    kEvShot = 16,
    kEvReload = 18,
    kEvRaise = 19,
    kEvLower = 20,
    kEvDeath = 21,
    kEvDeathVariant = 22,
    kEvGesture = 23,
    kEvSpecial = 24,
    kEvRollRight = 27,
    kEvRollLeft = 28,
    kEvInAir = 33,
    kEvLanding = 34,
    kEvHit = 37,
};
// The matrix's own loop mode.
const int32_t kLoopOwn = 2;

// The modifier bits of a state that belong to layers other than the one given.
uint32_t OtherLayersBits(uint32_t modifier, int32_t layer) {
    uint32_t out = 0;
    for (uint32_t bit : kModifierPriority)
        if ((modifier & bit) && ModifierLayer(bit) != layer) out |= bit;
    return out;
}

// The move event column of a movestate.
int32_t MoveColumn(uint32_t movestate) {
    switch (movestate) {
        case CC_MS_FORWARD: return 1;
        case CC_MS_BACK: return 2;
        case CC_MS_RIGHT: return 3;
        case CC_MS_LEFT: return 4;
        case CC_MS_FORWARD | CC_MS_LEFT: return 29;
        case CC_MS_FORWARD | CC_MS_RIGHT: return 30;
        case CC_MS_BACK | CC_MS_LEFT: return 31;
        case CC_MS_BACK | CC_MS_RIGHT: return 32;
        // Standing still ends here, and so would opposite directions held together; the channel
        // strips those before it asks for a transit.
        default: return 0;
    }
}

}  // namespace

// A chosen word is replaced whole, not merged. A modifier transit must therefore carry every bit
// its layer is to keep: with 0x2 played and 0x1 gained, next.modifier has to be 0x3, since 0x1
// alone would drop the 0x2.
TCharCmd ApplyTransitWords(const TCharCmd& base, const TTransit& transit) {
    TCharCmd out = base;
    const uint32_t what = static_cast<uint32_t>(transit.what);
    if (what & CC_TF_MOVESTATE) out.movestate = transit.next.movestate;
    if (what & CC_TF_MODIFIER) out.modifier = transit.next.modifier;
    if (what & CC_TF_ACTION) out.action = transit.next.action;
    return out;
}

int32_t CStateController::Create(const TCharState* state) {
    m_HasLayers = false;
    m_Owner = nullptr;
    const int32_t type = state && state->entity ? state->entity->GetTypeId() : 0;
    // Only an NPC or the player can be played. On refusal m_HasLayers stays false, so Update and
    // ResetLayer do nothing and SetState answers 1.
    if (type != CENPC::kTypeId && type != CEPlayer::kTypeId) return 1;
    m_Owner = state->entity;
    for (int32_t i = 0; i < 4; ++i) {
        TLayer& layer = m_Layers[i];
        layer = TLayer{};
        layer.index = i;
        // Each layer starts from the same full command words, so the union GetCurState builds
        // equals the given state from the start.
        layer.current = state->cmd;
        layer.target = state->cmd;
    }
    m_HasLayers = true;
    return 0;
}

int32_t CStateController::Destroy() {
    m_HasLayers = false;
    m_Owner = nullptr;
    return 0;
}

int32_t CStateController::Update() {
    if (!m_HasLayers) return 0;
    for (TLayer& layer : m_Layers) {
        if (!layer.fading) continue;
        layer.elapsed += g_FrameTime;
        // The layer is released on the first frame that reaches the fade time. With a fade of 0.2
        // and frames of 0.06 the sum runs 0.06, 0.12, 0.18, 0.24, so the fourth update frees it.
        // Until then IsLayerFree answers 0 and the channel holds back its next transit for that
        // layer.
        if (layer.elapsed >= layer.transit.fadeTime) {
            layer.busy = 0;
            layer.current = ApplyTransitWords(layer.current, layer.transit);
            layer.fading = 0;
        }
    }
    return 0;
}

int32_t CStateController::SetState(const TTransit* transit) {
    if (!m_HasLayers || !transit) return 1;
    // A layer number outside 1 to 3 falls back to the base layer instead of failing.
    const int32_t n = transit->layer >= 1 && transit->layer <= 3 ? transit->layer : 0;
    TLayer& layer = m_Layers[n];
    // Taken by value and before any layer changes: PlayTransit compares the old state with the new
    // one, and a later GetCurState call rewrites the union behind the returned pointer.
    const TCharCmd cur = *GetCurState();
    layer.transit = *transit;
    // The base layer has no fade to wait for. Its transit is played and finished within this call,
    // so it is never left busy and Update passes over it.
    if (n == 0) {
        PlayTransit(layer, cur);
        layer.busy = 0;
        layer.current = ApplyTransitWords(layer.current, layer.transit);
        layer.fading = 0;
        return 0;
    }
    layer.busy = 1;
    layer.elapsed = 0.0f;
    PlayTransit(layer, cur);
    // Read only after PlayTransit, which may have replaced the fade time with the length its
    // animation event returned, or with 0 when the action was refused. A 0 frees the layer in this
    // same call.
    if (layer.transit.fadeTime != 0.0f) {
        layer.target = ApplyTransitWords(layer.target, layer.transit);
        // The played state takes the new words at the start of the fade, not at its end. What
        // holds back the next transit is the busy mark, not a difference between current and
        // target.
        layer.current = ApplyTransitWords(layer.current, layer.transit);
        layer.fading = 1;
    } else {
        layer.busy = 0;
        layer.current = ApplyTransitWords(layer.current, layer.transit);
        layer.fading = 0;
    }
    return 0;
}

// Ends the running transits but leaves each layer's current words alone, so the character still
// counts as being in the state last set.
void CStateController::ResetLayer(int32_t n) {
    if (!m_HasLayers) return;
    auto reset = [](TLayer& layer) {
        layer.transit.fadeTime = 0.0f;
        layer.fading = 0;
        layer.busy = 0;
    };
    // The whole-body layer's number resets the upper body and locomotion.
    if (n == kCharLayerUpper || n == kCharLayerWhole) reset(m_Layers[kCharLayerUpper]);
    if (n == kCharLayerMove || n == kCharLayerWhole) reset(m_Layers[kCharLayerMove]);
    if (n < kCharLayerUpper || n > kCharLayerWhole) reset(m_Layers[kCharLayerBase]);
    // Done for any number, because a busy whole-body layer would keep the other layers blocked
    // even after their own reset.
    reset(m_Layers[kCharLayerWhole]);
}

int32_t CStateController::IsLayerFree(int32_t n) const {
    switch (n) {
        case kCharLayerBase: return !m_Layers[kCharLayerWhole].busy;
        case kCharLayerUpper: return !m_Layers[kCharLayerWhole].busy && !m_Layers[kCharLayerUpper].busy;
        case kCharLayerMove: return !m_Layers[kCharLayerWhole].busy && !m_Layers[kCharLayerMove].busy;
        // The whole-body layer answers free even while it is busy itself, and says nothing about
        // the layers below it. That is why the channel also asks for layers 1 and 2 before it
        // starts a layer 3 transit.
        default: return 1;
    }
}

int32_t CStateController::IsLayerBusy(int32_t n) const {
    switch (n) {
        case kCharLayerBase: return m_Layers[kCharLayerWhole].busy != 0;
        case kCharLayerUpper: return m_Layers[kCharLayerWhole].busy || m_Layers[kCharLayerUpper].busy;
        case kCharLayerMove: return m_Layers[kCharLayerWhole].busy || m_Layers[kCharLayerMove].busy;
        // IsLayerFree and IsLayerBusy are opposites for layers 0 to 2 only. For other numbers both
        // answer 1, so one can't be replaced by the negation of the other.
        default: return 1;
    }
}

// Rebuilds one shared member on each call, so the pointer always shows the latest union; copy the
// words to compare states over time.
const TCharCmd* CStateController::GetCurState() {
    m_CurUnion = {0, 0, 0};
    for (const TLayer& layer : m_Layers) {
        m_CurUnion.movestate |= layer.current.movestate;
        m_CurUnion.modifier |= layer.current.modifier;
        m_CurUnion.action |= layer.current.action;
    }
    return &m_CurUnion;
}

const TCharCmd* CStateController::GetLayerState(int32_t n) const { return &Layer(n).current; }

// Repeating this changes nothing, as the words are replaced, not added. The base layer depends on
// it: SetState does not write that layer's target, so its last transit reaches the target only
// here.
void CStateController::Refresh(TLayer& layer) { layer.target = ApplyTransitWords(layer.target, layer.transit); }

const TCharCmd* CStateController::GetTargetState() {
    m_TargetUnion = {0, 0, 0};
    for (TLayer& layer : m_Layers) {
        Refresh(layer);
        m_TargetUnion.movestate |= layer.target.movestate;
        m_TargetUnion.modifier |= layer.target.modifier;
        m_TargetUnion.action |= layer.target.action;
    }
    return &m_TargetUnion;
}

const TCharCmd* CStateController::GetLayerTarget(int32_t n) {
    TLayer& layer = m_Layers[n >= 0 && n < 4 ? n : 0];
    Refresh(layer);
    return &layer.target;
}

const TTransit* CStateController::GetLayerTransit(int32_t n) const { return &Layer(n).transit; }

// Stands still once the fade has ended or been reset, and goes back to 0 with the next SetState on
// layers 1 to 3.
float CStateController::GetLayerElapsed(int32_t n) const { return Layer(n).elapsed; }

// Turns one transit into animation events and calls on the owner. It works on the layer's stored
// transit by reference: changes to fadeTime and next.modifier are what SetState then uses for the
// layer's busy time and recorded state.
void CStateController::PlayTransit(TLayer& layer, const TCharCmd& cur) {
    CEBaseCharacter* owner = m_Owner;
    if (!owner) return;
    TTransit& t = layer.transit;
    const uint32_t what = static_cast<uint32_t>(t.what);
    auto event = [&](int32_t column, float fade, int32_t sync, int32_t loop) {
        return owner->ApplyAnimEvent(column, fade, sync, loop);
    };
    const float fade = t.fadeTime;

    if (what & CC_TF_MODIFIER) {
        // The transit's next modifier holds only its layer's bits (the
        // channel reduces both states to the layer it visits); the bits the
        // other layers play stay as they are. Read alone, a layer-0 or
        // layer-2 transit (crouch, aim, run, in the air) would seem to drop
        // the raised weapon of layer 1 and play its lowering.
        const uint32_t c = cur.modifier, m = cur.movestate;
        // Example: the weapon is raised (0x20) and another layer gains crouch (0x2). next.modifier
        // is 0x2, the other layers add 0x20, so n is 0x22 and the raise and lower tests below see
        // no change.
        uint32_t n = t.what == kTransitAll ? t.next.modifier : OtherLayersBits(c, t.layer) | t.next.modifier;
        bool done = false;
        if ((n & CC_MD_AIM) && !(c & CC_MD_AIM)) {
            if (!owner->SetSniperMode(1)) {
                // Removed from the stored transit as well as from n, so the layer does not record
                // an aim the owner refused.
                t.next.modifier &= ~CC_MD_AIM;
                n &= ~CC_MD_AIM;
            }
        } else if (!(n & CC_MD_AIM) && (c & CC_MD_AIM)) {
            owner->SetSniperMode(0);
        }
        // Raising and lowering also switch the animation-matrix type: the
        // weapon's type + 1 raised, its type lowered (0 without weapon).
        CEBaseItem* weapon = owner->GetCurrentWeapon();
        const int32_t weaponType = weapon ? weapon->GetAnimatrixType() : 0;
        if ((n & CC_MD_AGRESSIVE) && !(c & CC_MD_AGRESSIVE)) {
            // The event goes out while the old matrix type is still set, here and when lowering;
            // the type is switched afterwards.
            event(kEvRaise, fade, 0, kLoopOwn);
            owner->SwitchAnimMatrixType(weapon ? weaponType + 1 : 0);
            done = true;
        } else if (!(n & CC_MD_AGRESSIVE) && (c & CC_MD_AGRESSIVE)) {
            event(kEvLower, fade, 0, kLoopOwn);
            owner->SwitchAnimMatrixType(weaponType);
            done = true;
        }
        // Standing still needs one posture event, and the order of the tests matters: a character
        // that lands crouched gets the landing, because the old in-air bit is looked at before the
        // crouch bit.
        if (!done && m == 0) {
            event((n & CC_MD_INAIR)    ? kEvInAir
                  : (c & CC_MD_INAIR)  ? kEvLanding
                  : (n & CC_MD_CROUCH) ? kEvCrouch
                                       : kEvUpright,
                  fade, 0, kLoopOwn);
        } else if (!done) {
            // While moving, the gait event is followed by the direction's own column, with sync 1
            // when the gait has just changed. If none of the branches fits, as when only aim
            // changes during a walk, nothing is played.
            if (n & CC_MD_INAIR) {
                event(kEvInAir, fade, 0, kLoopOwn);
            } else if (n & CC_MD_RUN) {
                event(kEvRun, fade, 0, kLoopOwn);
                if (c & CC_MD_INAIR)
                    event(kEvLanding, fade, 0, kLoopOwn);
                else
                    event(MoveColumn(m), fade, (c & CC_MD_RUN) ? 0 : 1, kLoopOwn);
            } else if (n & CC_MD_CROUCH) {
                event(kEvCrouch, fade, 0, kLoopOwn);
                event(MoveColumn(m), fade, (c & CC_MD_CROUCH) ? 0 : 1, kLoopOwn);
            } else if (c & CC_MD_INAIR) {
                event(kEvLanding, fade, 0, kLoopOwn);
            } else if (c & (CC_MD_RUN | CC_MD_CROUCH)) {
                event(kEvUpright, fade, 0, kLoopOwn);
                event(kEvWalk, fade, 0, kLoopOwn);
                event(MoveColumn(m), fade, 1, kLoopOwn);
            }
        }
    }

    if (what & CC_TF_MOVESTATE) {
        const uint32_t v = t.next.movestate;
        if (cur.modifier & CC_MD_RUN) {
            event(kEvRun, fade, 0, kLoopOwn);
        } else if (cur.modifier & CC_MD_CROUCH) {
            event(kEvCrouch, fade, 0, kLoopOwn);
        } else {
            event(kEvUpright, fade, 0, kLoopOwn);
            if (v != 0) event(kEvWalk, fade, 0, kLoopOwn);
        }
        // Sync is 1 only when going from one direction to another; starting and stopping pass 0. A
        // stop uses column 0.
        event(MoveColumn(v), fade, v != 0 && cur.movestate != 0 ? 1 : 0, kLoopOwn);
    }

    // A transit that sets all words at once carries no action to perform, so it ends here.
    if (!(what & CC_TF_ACTION) || t.what == kTransitAll) return;
    const uint32_t a = t.next.action;
    ICmdChannel* channel = owner->GetCmdChannel();
    if (a & CC_AC_JUMP) {
        // A moving character gets no event from the jump itself; its in-air animation comes with
        // the in-air modifier transit above.
        if (cur.movestate == 0) event(kEvInAir, fade, 0, kLoopOwn);
    } else if (a & CC_AC_RELOAD) {
        if (owner->Reload()) {
            t.fadeTime = event(kEvReload, fade, 0, kLoopOwn);
            // A reload whose animation plays nothing is done at once (no marker will come).
            if (t.fadeTime <= 0.0f) owner->ReloadFinished();
        } else {
            // The channel set its reloading flag before it issued this transit, so a refused
            // reload has to be reported as over too.
            if (channel) channel->OnAnimEvent(CC_ANIMEVENT_RELOADED);
            t.fadeTime = 0.0f;
        }
    } else if (a & CC_AC_USE) {
        owner->Use();
    } else if (a & CC_AC_DIE) {
        // The body goes limp from the channel's damage record, pushed along
        // the record's impulse at the hit position.
        if (channel) {
            event(kEvDeath, 0.5f, 0, kLoopOwn);
            const TDamageInfo* info = channel->GetDamageInfo();
            if (info && owner->BecomeRagdoll(info)) {
                float push[3] = {info->impulse[0], info->impulse[1], info->impulse[2]};
                VecNorm(push);
                // Only the direction of the impulse counts: the kill record's (0, 10, 0) becomes
                // (0, 200, 0), and a stronger hit along the same line pushes no harder.
                VecScale(push, 200.0f);
                owner->ApplyRagdollImpulse(push, info->hitPos);
            }
        }
    } else if (a & (CC_AC_WEAPON2 | CC_AC_WEAPON3 | CC_AC_WEAPON1)) {
        const int32_t slot = (a & CC_AC_WEAPON2) ? 1 : (a & CC_AC_WEAPON3) ? 2 : 0;
        // Set first so that a refused selection does not hold the layer for the channel's
        // one-second action fade.
        t.fadeTime = 0.0f;
        if (owner->SelectWeapon(slot)) {
            t.fadeTime = event(kEvWeaponChange, 0.0f, 0, kLoopOwn);
            if (t.fadeTime <= 0.0f) owner->FinishWeaponChange();
        }
    } else if (a & CC_AC_FIRE) {
        // A shot does not occupy its layer, so another can be asked for on the next frame; whether
        // it goes off is up to Fire.
        t.fadeTime = 0.0f;
        if (owner->Fire()) {
            event(kEvShot, 0.0f, 0, 1);
            if (owner->GetTypeId() == CEPlayer::kTypeId && g_pCameraManager) g_pCameraManager->KickAll();
        }
    } else if (a & (CC_AC_CLIMB1 | CC_AC_CLIMB2 | CC_AC_CLIMB3)) {
        t.fadeTime = event((a & CC_AC_CLIMB1)   ? kEvClimb1
                           : (a & CC_AC_CLIMB2) ? kEvClimb2
                                                : kEvClimb3,
                           0.0f, 0, kLoopOwn);
        // A climb whose animation plays nothing ends on the ledge at once.
        if (t.fadeTime <= 0.0f && channel) channel->OnAnimEvent(CC_ANIMEVENT_CLIMBED);
    } else if (a & CC_AC_GESTURE) {
        t.fadeTime = event(kEvGesture, 0.0f, 0, 1);
    } else if (a & CC_AC_ROLL_LEFT) {
        t.fadeTime = event(kEvRollLeft, 0.0f, 0, kLoopOwn);
    } else if (a & CC_AC_ROLL_RIGHT) {
        t.fadeTime = event(kEvRollRight, 0.0f, 0, kLoopOwn);
    } else if (a & CC_AC_DIE_RANDOM) {
        // Either death animation has an even chance. Unlike CC_AC_DIE this does not start a
        // ragdoll.
        event(RandomUnit() < 0.5f ? kEvDeathVariant : kEvDeath, 0.0f, 0, kLoopOwn);
    } else if (a & CC_AC_PLAYANIM) {
        // The controller's table hands three values (the transit's animation
        // index, 0 and its parameter), the animated entity's operation takes
        // two (index, fade time). Read as the entity gives it: the index and
        // the 0 as the fade time; the parameter has no place there.
        owner->PlayAnimation(static_cast<int32_t>(t.animIndex), 0.0f);
    } else if (a & CC_AC_HIT) {
        event(kEvHit, 0.0f, 0, kLoopOwn);
        // A hit blocks its layer for a fixed half second, whatever length the event returns.
        t.fadeTime = 0.5f;
    } else if (a & CC_AC_SPECIAL) {
        t.fadeTime = event(kEvSpecial, 0.3f, 0, kLoopOwn);
    }
}
