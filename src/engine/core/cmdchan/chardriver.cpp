// The character driver (see chardriver.h). Its failure reports are the
// system's own texts, each naming the channel call that failed.
#include "core/cmdchan/chardriver.h"

#include <cmath>

#include "core/cmdchan/cmdchannel.h"
#include "core/entities/characters.h"
#include "core/sys/mathutil.h"
#include "core/util/utils.h"
#include "graphics/gxmath.h"
#include "core/host.h"

namespace {

void Copy3(float out[3], const float v[3]) {
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}

// Turns v about the axis by degrees.
void Turn(float v[3], const float axis[3], float degrees) {
    GxMatrix m;
    GxMatrixSetIdentity(&m);
    const GxV3d a = {axis[0], axis[1], axis[2]};
    GxMatrixTurn(&m, &a, degrees, gxCOMBINEREPLACE);
    const GxV3d in = {v[0], v[1], v[2]};
    GxV3d out;
    GxV3dMapVector(&out, &in, &m);
    v[0] = out.x;
    v[1] = out.y;
    v[2] = out.z;
}

}  // namespace

// Each step turns c by the share dt has of the time left, which keeps the speed even. A quarter
// turn with 0.5 s left and dt 0.1 moves 90 * 0.2 = 18 degrees; the next step moves 72 * 0.25 = 18
// again.
void CCharDriver::TurnToward(float c[3], const float d[3], float* t, float dt) {
    if (!(*t > 0.0f)) return;
    *t -= dt;
    // The last step copies the target, so no rounding error of the earlier turns remains.
    if (*t <= 0.0f) {
        Copy3(c, d);
        return;
    }
    float axis[3] = {c[1] * d[2] - c[2] * d[1], c[2] * d[0] - c[0] * d[2], c[0] * d[1] - c[1] * d[0]};
    const float s = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // t has already been lowered, so adding dt gives back the time left before this step.
    const float share = dt / (*t + dt);
    if (s > 0.0001f) {
        // Rounding can lift s just above 1, where asin would return NaN.
        Turn(c, axis, std::asin(s < 1.0f ? s : 1.0f) * (180.0f / kPi) * share);
    } else if (c[0] * d[0] + c[1] * d[1] + c[2] * d[2] < 0.0f) {
        // Opposite directions have no usable cross product, so the half turn goes about the
        // vertical axis.
        const float up[3] = {0, 1, 0};
        Turn(c, up, 180.0f * share);
    } else {
        Copy3(c, d);
    }
}

// A missing channel is reported like a refused state. Mode, head angle and gesture settings
// survive the reset.
int32_t CCharDriver::Reset() {
    const TCharCmd still = {0, 0, 0};
    if (!m_CmdChan || m_CmdChan->SetCharState(&still) != 0) {
        ReportMessage("ERROR m_CmdChan->SetCharState(&state)");
        return 1;
    }
    CEBaseCharacter* owner = m_CmdChan->GetBaseChar();
    if (owner && owner->Get3DObject()) {
        float pos[3], rot[9];
        owner->Get3DObject()->GetTransform(pos, rot);
        // The last three of the nine rotation values are taken as the facing direction. Current
        // and target directions all get it, so no earlier turn carries on.
        Copy3(m_Direction, rot + 6);
        Copy3(m_TargetDirection, rot + 6);
        Copy3(m_HeadDirection, rot + 6);
        Copy3(m_TargetHeadDirection, rot + 6);
        m_TurnTime = m_HeadTurnTime = 0.0f;
    }
    return 0;
}

int32_t CCharDriver::Frame() {
    const float dt = g_FrameTime;
    TurnToward(m_Direction, m_TargetDirection, &m_TurnTime, dt);
    TurnToward(m_HeadDirection, m_TargetHeadDirection, &m_HeadTurnTime, dt);
    if (m_HeadAngleTime > 0.0f) m_HeadAngleTime -= dt;
    // Runs after both turns, so the following part takes this frame's direction and its own turn
    // is overwritten. With kHeadAngleOnly neither copy happens and each finishes its own turn.
    if (m_Mode == kHeadFollowsBody) Copy3(m_HeadDirection, m_Direction);
    if (m_Mode == kBodyFollowsHead) Copy3(m_Direction, m_HeadDirection);
    if (!m_CmdChan) return 1;
    int32_t result = 0;
    m_CmdChan->SetHeadAngle(m_HeadAngle);
    // Only this call decides the result; a failure does not hold back the gesture below.
    if (m_CmdChan->SetCharDirection(m_Direction) != 0) {
        ReportMessage("ERROR m_CmdChan->SetCharDirection(&m_char_direction.x)");
        result = 1;
    }
    if (m_RandomGesture & 1) {
        m_GestureTimer -= dt;
        if (m_GestureTimer < 0.0f) {
            m_CmdChan->SetCharStateType(CC_TF_ACTION, CC_AC_GESTURE);
            m_GestureTimer = 10.0f + 2.0f * RandomUnit();
        }
    }
    return result;
}

// The turn starts from wherever the body faces now, so a call during a turn simply redirects it.
// With a time of 0 or less TurnToward would do nothing, hence the direct copy.
void CCharDriver::SetDirection(const float direction[3], float time) {
    Copy3(m_TargetDirection, direction);
    VecNorm(m_TargetDirection);
    m_TurnTime = time;
    m_Mode = kHeadFollowsBody;
    if (time <= 0.0f) Copy3(m_Direction, m_TargetDirection);
}

void CCharDriver::SetHeadDirection(const float direction[3], float time) {
    Copy3(m_TargetHeadDirection, direction);
    VecNorm(m_TargetHeadDirection);
    m_HeadTurnTime = time;
    m_Mode = kBodyFollowsHead;
    // Only the head jumps here; the body takes the direction over in the next Frame.
    if (time <= 0.0f) Copy3(m_HeadDirection, m_TargetHeadDirection);
}

void CCharDriver::SetHeadAngle(float degrees, float time) {
    m_HeadAngle = degrees;
    m_HeadAngleTime = time;
    m_Mode = kHeadAngleOnly;
}

// The movestate is set first and is not taken back when a modifier call fails afterwards.
int32_t CCharDriver::SetMove(uint32_t directionFlag, uint32_t modifierFlag) {
    if (!m_CmdChan) return 1;
    // Only a real movement lifts HoldStill; a direction of 0 leaves it in force.
    if (directionFlag) m_CmdChan->SetHoldStill(0);
    if (m_CmdChan->SetCharStateType(CC_TF_MOVESTATE, directionFlag) != 0) {
        ReportMessage("ERROR m_CmdChan->SetCharStateType(CC_TF_MOVESTATE, direction_flag)");
        return 1;
    }
    // Zero wipes the whole modifier, including the CC_MD_AGRESSIVE that Fire sets. A non-zero
    // value touches run and crouch alone: CC_MD_RUN by itself sets run, clears crouch and keeps
    // the rest.
    if (!modifierFlag) {
        if (m_CmdChan->SetCharStateType(CC_TF_MODIFIER, 0) != 0) {
            ReportMessage("ERROR m_CmdChan->SetCharStateType(CC_TF_MODIFIER, modifier_flag)");
            return 1;
        }
        return 0;
    }
    if (m_CmdChan->SetCharStateFlag(CC_TF_MODIFIER, CC_MD_RUN, (modifierFlag & CC_MD_RUN) != 0) != 0) {
        ReportMessage("ERROR m_CmdChan->SetCharStateFlag(CC_TF_MODIFIER, CC_MD_RUN , modifier_flag & CC_MD_RUN )");
        return 1;
    }
    if (m_CmdChan->SetCharStateFlag(CC_TF_MODIFIER, CC_MD_CROUCH, (modifierFlag & CC_MD_CROUCH) != 0) != 0) {
        ReportMessage(
            "ERROR m_CmdChan->SetCharStateFlag(CC_TF_MODIFIER, CC_MD_CROUCH , modifier_flag & CC_MD_CROUCH )");
        return 1;
    }
    return 0;
}

// Answers 0 even when raising the weapon failed; SetAggressive has then reported it, and the shot
// is queued all the same.
int32_t CCharDriver::Fire() {
    SetAggressive(1);
    QueueAction(CC_AC_FIRE);
    return 0;
}

void CCharDriver::QueueAction(uint32_t bits) {
    if (m_CmdChan) m_CmdChan->QueueAction(bits);
}

// Only exactly 1 switches it on, with a first gesture at once and the timer set for the next.
// Switching off stops later gestures, not one already begun.
void CCharDriver::SetRandomGesture(int32_t on) {
    if (on == 1) {
        m_RandomGesture |= 1;
        if (m_CmdChan) m_CmdChan->SetCharStateType(CC_TF_ACTION, CC_AC_GESTURE);
        m_GestureTimer = 10.0f + 2.0f * RandomUnit();
    } else {
        m_RandomGesture &= ~1;
    }
}

int32_t CCharDriver::SetAggressive(int32_t on) {
    if (!m_CmdChan || m_CmdChan->SetCharStateFlag(CC_TF_MODIFIER, CC_MD_AGRESSIVE, on) != 0) {
        ReportMessage("ERROR m_CmdChan->SetCharStateFlag(CC_TF_MODIFIER, CC_MD_AGRESSIVE, on_off)");
        return 1;
    }
    return 0;
}

uint32_t CCharDriver::TestFlag(uint32_t mask) { return m_CmdChan ? m_CmdChan->TestFlag(mask) : 0; }

int32_t CCharDriver::CanWalk(const float from[3], const float to[3]) {
    return m_CmdChan ? m_CmdChan->CanWalk(from, to) : 0;
}

int32_t CCharDriver::SyncFromOwner() { return m_CmdChan ? m_CmdChan->SyncFromOwner() : 0; }

void CCharDriver::HoldStill() {
    if (m_CmdChan) m_CmdChan->SetHoldStill(1);
}

void CCharDriver::PlayAnimation(uint32_t index, uint32_t parameter) {
    if (m_CmdChan) m_CmdChan->PlayAnimation(index, parameter);
}

// Goes past the channel to the owner itself, and does nothing when there is none.
void CCharDriver::UpdateAnimation() {
    CEBaseCharacter* owner = m_CmdChan ? m_CmdChan->GetBaseChar() : nullptr;
    if (owner) owner->UpdateAnimation();
}

void CCharDriver::MoveBy(const float delta[3]) {
    if (m_CmdChan) m_CmdChan->MoveBy(delta);
}

const float* CCharDriver::GetVelocity() {
    // Static, so the pointer handed out without a channel stays valid after the return.
    static const float kStill[3] = {0, 0, 0};
    return m_CmdChan ? m_CmdChan->GetVelocity() : kStill;
}
