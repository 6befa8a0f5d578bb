// Senses, line tester, driver and motor (see ai_senses.h).
#include "core/ai/senses/ai_senses.h"

#include <cmath>
#include <cstring>

#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_brain.h"
#include "core/ai/brain/ai_defs.h"
#include "core/animator/bonecontrol.h"
#include "core/cmdchan/chardriver.h"
#include "core/cmdchan/charstate.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/cms/missionscript.h"
#include "core/entities/characters.h"
#include "core/game/game.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "graphics/gxv3dops.h"
#include "core/util/mathconst.h"

namespace {

// The mission whose characters see nothing.
const int32_t kSensesBlindMission = kCmsMission09;
// Seconds the aim pitch takes to follow a turn.
const float kMotorAimBlend = 0.1f;
// How much lower the body points of a crouching character lie.
const float kSensesCrouchScale = 0.6f;
// The least level length of a direction the head is turned to.
const float kDriverMinLevel = 1e-4f;

// Rotates about the vertical axis only, so height is kept: 90 degrees takes (1, 0, 0) to (0, 0,
// 1).
GxV3d SensesTurnAboutUp(const GxV3d& v, float degrees) {
    const float r = degrees * kPi / 180.0f;
    const float c = std::cos(r), s = std::sin(r);
    return {v.x * c - v.z * s, v.y, v.x * s + v.z * c};
}

// A null character gives a null channel, so callers need only the one test on the result.
ICmdChannel* SensesChannelOf(CEBaseCharacter* c) { return c ? c->GetCmdChannel() : nullptr; }

// The NPC's own character driver, when it has one (it then turns and moves
// the NPC; this adapter only forwards).
CCharDriver* SensesDriverOf(CEBaseCharacter* c) {
    // The type id must match exactly before the cast. Null here sends the callers down their
    // command channel path instead.
    return c && c->GetTypeId() == CENPC::kTypeId ? static_cast<CENPC*>(c)->GetCharDriver() : nullptr;
}

}  // namespace

// ---- body points ----

GxV3d AI_Position(CEBase* entity) {
    float pos[3];
    entity->GetPosition(pos);
    return {pos[0], pos[1], pos[2]};
}

// World position of a body point: the posed bone when the model has it, else an estimate from the
// entity's transform. The character must not be null.
GxV3d AI_BodyPoint(CEBase* character, int32_t bone) {
    float pos[3], rot[9];
    // The posed bone of the character's model (its hierarchy, or the human
    // skeleton's bone for the body point).
    if (I3dObject* object = character->Get3DObject())
        if (object->GetBoneMatrix(bone, pos, nullptr)) return {pos[0], pos[1], pos[2]};
    // From here on rot is read as three axes in a row: right in 0 to 2, up in 3 to 5.
    character->GetTransform(pos, rot);
    // A body without bones: heights above the feet and sideways offsets
    // (along the right axis) of the rest pose's head, chest, pelvis and knees.
    float height = 0.0f, side = 0.0f;
    switch (bone) {
        case kBoneEye: height = 1.6f; break;
        case kBoneCentre: height = 1.2f; break;
        case kBoneAim: height = 0.98f; break;
        case kBoneLimbA: height = 0.5f, side = 0.1f; break;
        case kBoneLimbB: height = 0.5f, side = -0.1f; break;
        default: return {pos[0], pos[1], pos[2]};
    }
    // Only type ids above 4096 are cast to a character and asked about crouching. The scale
    // touches the height alone: a crouching eye point drops from 1.6 to 0.96, while the sideways
    // offset stays.
    if (character->GetTypeId() > 4096) {
        ICmdChannel* channel = static_cast<CEBaseCharacter*>(character)->GetCmdChannel();
        if (channel && channel->IsCrouched()) height *= kSensesCrouchScale;
    }
    // The offsets follow the body's own axes, so they turn and lean with it. With no rotation,
    // kBoneLimbA lies at (0.1, 0.5, 0) from the origin.
    return {pos[0] + rot[0] * side + rot[3] * height, pos[1] + rot[1] * side + rot[4] * height,
            pos[2] + rot[2] * side + rot[5] * height};
}

// ---- line tester ----

int32_t CAI_LineTester::LineClear(const GxV3d& from, const GxV3d& to, int32_t flags, CEBase* ignore) {
    // Bit 0x20 picks the g_pColDetShot world instead of g_pColDet. With that world absent, the
    // line counts as clear.
    CColDet* colDet = (flags & 0x20) ? g_pColDetShot : g_pColDet;
    if (!colDet) return 1;
    // Both ends are raised by 0.05, so a line to an entity's origin does not end exactly at that
    // height.
    const float a[3] = {from.x, from.y + 0.05f, from.z}, b[3] = {to.x, to.y + 0.05f, to.z};
    // The mask starts at 16 and bit 0x01 widens it to 784; the next three bits each add one more.
    // CanSee's 0x21 thus gives mask 784 in the shot world.
    uint32_t mask = (flags & 0x01) ? 784u : 16u;
    if (flags & 0x02) mask |= 0x400;
    if (flags & 0x04) mask |= 0x800;
    if (flags & 0x08) mask |= 0x1000;
    TTraceResult r;
    std::memset(&r, 0, sizeof(r));
    // Must follow the memset, which would wipe it. Bit 0x10 asks for a trace that does not name
    // the NPC as the one asking.
    if (!(flags & 0x10) && m_pBrain) r.queryEntity = m_pBrain->GetNPC();
    I3dObject* excluded = ignore ? ignore->Get3DObject() : nullptr;
    // The exclusion changes the shared collision world, so it has to be undone after the trace.
    // Keep early returns out of the lines between.
    if (excluded) colDet->ExcludeObject(excluded);
    ++m_TraceCount;
    const int32_t hit = colDet->Trace(a, b, mask, &r);
    if (excluded) colDet->IncludeObject(excluded);
    return hit ? 0 : 1;
}

// ---- senses ----

int32_t CAI_Senses::CanSee(CEBase* target) {
    // The cheap refusals come first, as the end can cost five traces. The result is the first body
    // point with a clear line, or kAimZoneNone.
    if (!target || !m_pBrain->GetNPC()) return kAimZoneNone;
    if (g_pMissionScript && g_pMissionScript->GetCurrentMission() == kSensesBlindMission) return kAimZoneNone;
    CEBase* self = m_pBrain->GetNPC();
    const GxV3d e = AI_BodyPoint(self, kBoneEye);
    const GxV3d c = AI_BodyPoint(target, kBoneCentre);
    const GxV3d ec = GxV3dSub(c, e);
    const float d = GxV3dLength(ec);
    if (d > m_LookDistance) return kAimZoneNone;
    // A target within m_NearDistance is noticed whatever the facing. The test on d also keeps the
    // division below from dividing by zero.
    if (d > m_NearDistance && m_FieldOfView < 360.0f && d > 0.0f) {
        // Compares cosines, so half the field of view lies on either side of m_Facing: 90 degrees
        // gives cos 45, about 0.707, and a smaller dot product is outside. The angle is taken in
        // space, so height counts too.
        const float cosHalf = std::cos(m_FieldOfView * 0.5f * kPi / 180.0f);
        if (GxV3dDot(m_pBrain->m_Facing, GxV3dScale(ec, 1.0f / d)) < cosHalf) return kAimZoneNone;
    }
    CAI_LineTester* lines = m_pBrain->LineTester();
    const int32_t flags = 0x21;
    // The order sets which zone is reported when several points are in view. A target showing only
    // its head over a wall fails on the centre and gives kAimZoneEye.
    if (lines->LineClear(e, c, flags, nullptr)) return kAimZoneCentre;
    if (lines->LineClear(e, AI_BodyPoint(target, kBoneEye), flags, nullptr)) return kAimZoneEye;
    if (lines->LineClear(e, AI_Position(target), flags, nullptr)) return kAimZoneOrigin;
    if (lines->LineClear(e, AI_BodyPoint(target, kBoneLimbB), flags, nullptr)) return kAimZoneLimbB;
    if (lines->LineClear(e, AI_BodyPoint(target, kBoneLimbA), flags, nullptr)) return kAimZoneLimbA;
    return kAimZoneNone;
}

// Rebuilds what is seen and heard from nothing, so neither list carries anything over. The player
// is the only entity looked for.
void CAI_Senses::Update() {
    m_Visible.clear();
    const int32_t zone = g_pPlayer ? CanSee(g_pPlayer) : 0;
    // Written even when nothing is seen, so the zone falls back to 0 as soon as the player is
    // lost.
    m_pBrain->m_AimZone = zone;
    if (zone != 0) m_Visible.push_back(g_pPlayer);
    m_Heard.clear();
    // Noises carry as far as their value in metres.
    if (g_pAI && m_pBrain->GetNPC()) {
        const GxV3d self = AI_Position(m_pBrain->GetNPC());
        for (const TAINoise& n : g_pAI->Noises()) {
            const GxV3d d = GxV3dSub(n.pos, self);
            // Squared lengths avoid a root, and the limit itself still counts: a value of 5 is
            // heard at offset (3, 0, 4), as 25 <= 25. Walls play no part.
            if (GxV3dDot(d, d) <= n.value * n.value) m_Heard.push_back({n.kind, n.pos});
        }
    }
}

// Answers from the last Update and traces nothing itself.
bool CAI_Senses::IsVisible(CEBase* entity) const {
    for (CEBase* e : m_Visible)
        if (e == entity) return true;
    return false;
}

void CAI_Senses::DrawViewCone() {
    if (!g_pDbgDraw || !g_pAI || !g_pAI->m_DebugDraw || m_FieldOfView >= 360.0f || !m_pBrain->GetNPC()) return;
    // A fixed 1.6 above the origin, not the posed eye bone CanSee looks from, so the drawing does
    // not follow a crouch.
    const GxV3d eye = GxV3dAdd(AI_Position(m_pBrain->GetNPC()), GxV3d{0.0f, 1.6f, 0.0f});
    const GxV3d reach = GxV3dScale(m_pBrain->m_Facing, m_LookDistance);
    const GxV3d a = GxV3dAdd(eye, SensesTurnAboutUp(reach, m_FieldOfView * 0.5f));
    const GxV3d b = GxV3dAdd(eye, SensesTurnAboutUp(reach, -m_FieldOfView * 0.5f));
    const float pe[3] = {eye.x, eye.y, eye.z}, pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
    g_pDbgDraw->AddLine(pe, pa, 0xFFFFFFFFu, 0.0f);
    g_pDbgDraw->AddLine(pe, pb, 0xFFFFFFFFu, 0.0f);
    g_pDbgDraw->AddLine(pa, pb, 0xFFFFFFFFu, 0.0f);
}

// ---- driver ----

void CAI_Driver::TakeFacing() {
    // Set before the character is checked, so Frame tries this once even when there is none.
    m_Started = 1;
    if (!m_pChar) return;
    float pos[3], rot[9];
    m_pChar->GetTransform(pos, rot);
    const GxV3d forward = {rot[6], 0.0f, rot[8]};
    // Sets the targets along with the current directions, so the first frames do not swing from a
    // default facing. A forward axis with no level part changes nothing.
    if (GxV3dDot(forward, forward) > 0.0f) m_Body = m_BodyTarget = m_Head = m_HeadTarget = GxV3dUnit(forward);
}

// Hands the turn to the NPC's own driver when there is one, and keeps this adapter's copy in step
// either way.
void CAI_Driver::SetDirection(const GxV3d& direction, float time) {
    if (CCharDriver* d = SensesDriverOf(m_pChar)) {
        const float v[3] = {direction.x, 0.0f, direction.z};
        if (v[0] != 0.0f || v[2] != 0.0f) d->SetDirection(v, time);
    }
    GxV3d level = {direction.x, 0.0f, direction.z};
    if (GxV3dDot(level, level) <= 0.0f) return;
    m_BodyTarget = GxV3dUnit(level);
    m_BodyTime = time;
    m_Mode = 1;
    // TurnToward does nothing once no time is left, so an immediate turn has to be applied here.
    if (time <= 0.0f) m_Body = m_BodyTarget;
}

void CAI_Driver::SetHeadDirection(const GxV3d& direction, float time) {
    if (CCharDriver* d = SensesDriverOf(m_pChar)) {
        const float v[3] = {direction.x, direction.y, direction.z};
        // The character's body follows its head. A point straight above or
        // below (a last known position the character stands on) gives a
        // head direction without a level part, which no body can face: the
        // command channel refused it with an error every frame. Such a
        // direction leaves the head as it was.
        const float level = std::sqrt(v[0] * v[0] + v[2] * v[2]);
        // The limit is relative to the direction's length: for a length of 10 the level part must
        // exceed 0.001.
        if (GxV3dDot(direction, direction) > 0.0f && level > kDriverMinLevel * GxV3dLength(direction))
            d->SetHeadDirection(v, time);
    }
    // Only a zero direction is dropped here; the adapter's own head copy does accept a vertical
    // one.
    if (GxV3dDot(direction, direction) <= 0.0f) return;
    m_HeadTarget = GxV3dUnit(direction);
    m_HeadTime = time;
    m_Mode = 2;
    if (time <= 0.0f) m_Head = m_HeadTarget;
}

// Moves current towards target so that it arrives just as timeLeft runs out. Dividing by the time
// that was left keeps the steps even: with 1 s left and frames of 0.25 s, the shares are 1/4, then
// 1/3, then 1/2, each a quarter of the whole turn.
void CAI_Driver::TurnToward(GxV3d& current, const GxV3d& target, float& timeLeft, float dt) {
    if (timeLeft <= 0.0f) return;
    timeLeft -= dt;
    if (timeLeft <= 0.0f) {
        current = target;
        return;
    }
    // The share of the remaining angle this frame covers, about the vertical.
    const float share = dt / (timeLeft + dt);
    // Angles are measured from +z towards +x, which is why the sine gives x and the cosine z at
    // the end.
    const float a0 = std::atan2(current.x, current.z), a1 = std::atan2(target.x, target.z);
    // Wrapped below into half a turn either way to take the short way round: from 170 to -170
    // degrees the difference of -340 becomes 20.
    float delta = a1 - a0;
    while (delta > kPi) delta -= 2.0f * kPi;
    while (delta < -kPi) delta += 2.0f * kPi;
    const float a = a0 + delta * share;
    const float horizontal = std::sqrt(target.x * target.x + target.z * target.z);
    const float y = current.y + (target.y - current.y) * share;
    current = {std::sin(a) * horizontal, y, std::cos(a) * horizontal};
}

// The facing is taken before any turning, and both turns advance even when the NPC's driver does
// the real work.
void CAI_Driver::Frame(float frameTime) {
    if (!m_Started) TakeFacing();
    TurnToward(m_Body, m_BodyTarget, m_BodyTime, frameTime);
    TurnToward(m_Head, m_HeadTarget, m_HeadTime, frameTime);
    ICmdChannel* channel = SensesChannelOf(m_pChar);
    // The character's own driver turns it in the channel's frame.
    if (!channel || SensesDriverOf(m_pChar)) return;
    const float body[3] = {m_Body.x, 0.0f, m_Body.z};
    // The system's own text: it names the call that failed.
    if (channel->SetCharDirection(body) != 0) KS_ERROR("m_CmdChan->SetCharDirection(&m_char_direction.x)");
    if (m_Gestures & 1) {
        m_GestureTimer -= frameTime;
        if (m_GestureTimer < 0.0f) {
            channel->SetCharStateType(CC_TF_ACTION, CC_AC_GESTURE);
            m_GestureTimer = 10.0f + 2.0f * RandomUnit();
        }
    }
}

// Returns 0 on success. The requested direction is remembered even if the channel then refuses it.
int32_t CAI_Driver::SetMove(uint32_t direction, uint32_t modifier) {
    m_MoveState = direction;
    if (CCharDriver* d = SensesDriverOf(m_pChar)) {
        // A modifier of 0 clears every bit, CC_MD_AGRESSIVE included, while any other value
        // replaces only run and crouch. Aggressive and running with CC_MD_CROUCH becomes
        // aggressive and crouching. The channel path below follows the same rule.
        m_Modifier =
            modifier ? (m_Modifier & ~(CC_MD_RUN | CC_MD_CROUCH)) | (modifier & (CC_MD_RUN | CC_MD_CROUCH)) : 0;
        return d->SetMove(direction, modifier);
    }
    ICmdChannel* channel = SensesChannelOf(m_pChar);
    if (!channel) return 1;
    // Releases an earlier HoldStill, which would otherwise stay set; a direction of 0 leaves it
    // alone.
    if (direction) channel->SetHoldStill(0);
    if (channel->SetCharStateType(CC_TF_MOVESTATE, direction) != 0) {
        // The system's own text: it names the call that failed.
        KS_ERROR("m_CmdChan->SetCharStateType(CC_TF_MOVESTATE, direction_flag)");
        return 1;
    }
    if (modifier) {
        channel->SetCharStateFlag(CC_TF_MODIFIER, CC_MD_RUN, (modifier & CC_MD_RUN) ? 1 : 0);
        channel->SetCharStateFlag(CC_TF_MODIFIER, CC_MD_CROUCH, (modifier & CC_MD_CROUCH) ? 1 : 0);
        m_Modifier = (m_Modifier & ~(CC_MD_RUN | CC_MD_CROUCH)) | (modifier & (CC_MD_RUN | CC_MD_CROUCH));
    } else {
        channel->SetCharStateType(CC_TF_MODIFIER, 0);
        m_Modifier = 0;
    }
    return 0;
}

// The aggressive state is set before the shot is queued. The counter counts requests, not shots
// that went off.
void CAI_Driver::Fire() {
    SetAggressive(1);
    QueueAction(CC_AC_FIRE);
    ++m_FireCount;
}

void CAI_Driver::QueueAction(uint32_t bits) {
    if (CCharDriver* d = SensesDriverOf(m_pChar)) {
        d->QueueAction(bits);
        return;
    }
    if (ICmdChannel* channel = SensesChannelOf(m_pChar)) channel->QueueAction(bits);
}

// Only the value 1 turns gestures on. With a character driver the bit is merely recorded, since
// Frame returns before its gesture timer.
void CAI_Driver::SetRandomGesture(int32_t on) {
    if (CCharDriver* d = SensesDriverOf(m_pChar)) {
        m_Gestures = on == 1 ? 1 : 0;
        d->SetRandomGesture(on);
        return;
    }
    if (on == 1) {
        m_Gestures |= 1;
        if (ICmdChannel* channel = SensesChannelOf(m_pChar)) channel->SetCharStateType(CC_TF_ACTION, CC_AC_GESTURE);
        m_GestureTimer = 10.0f + 2.0f * RandomUnit();
    } else {
        m_Gestures &= ~1;
    }
}

void CAI_Driver::SetAggressive(int32_t on) {
    // Recorded here for both paths, so m_Modifier also follows an NPC whose state is set through
    // CENPC.
    m_Modifier = on ? (m_Modifier | CC_MD_AGRESSIVE) : (m_Modifier & ~CC_MD_AGRESSIVE);
    if (m_pChar && m_pChar->GetTypeId() == CENPC::kTypeId) {
        // The NPC's stance word and its driver.
        static_cast<CENPC*>(m_pChar)->SetAggressive(on);
        return;
    }
    ICmdChannel* channel = SensesChannelOf(m_pChar);
    // The system's own text: it names the call that failed.
    if (channel && channel->SetCharStateFlag(CC_TF_MODIFIER, CC_MD_AGRESSIVE, on) != 0)
        KS_ERROR("m_CmdChan->SetCharStateFlag(CC_TF_MODIFIER, CC_MD_AGRESSIVE, on_off)");
}

int32_t CAI_Driver::CanWalk(const GxV3d& from, const GxV3d& to) {
    ICmdChannel* channel = SensesChannelOf(m_pChar);
    const float a[3] = {from.x, from.y, from.z}, b[3] = {to.x, to.y, to.z};
    if (CCharDriver* d = SensesDriverOf(m_pChar)) return d->CanWalk(a, b);
    // With neither driver nor channel the answer is 0, not walkable.
    return channel ? channel->CanWalk(a, b) : 0;
}

// Unlike SetMove(0, 0) this leaves m_Modifier as it was, and on the channel path it lasts until a
// move with a direction.
void CAI_Driver::HoldStill() {
    m_MoveState = 0;
    if (CCharDriver* d = SensesDriverOf(m_pChar)) {
        d->HoldStill();
        return;
    }
    if (ICmdChannel* channel = SensesChannelOf(m_pChar)) channel->SetHoldStill(1);
}

// ---- motor ----

void CAI_Motor::Turn(const GxV3d& direction, float time) {
    // The length is kept because the aiming test below needs it after the direction is normalised.
    const float l = GxV3dLength(direction);
    if (l <= 0.0f) return;
    const GxV3d n = GxV3dScale(direction, 1.0f / l);
    m_pBrain->Driver()->SetDirection(n, time);
    m_pBrain->Driver()->SetHeadDirection(n, time);
    // The upper body pitches along an aimed direction, else levels out.
    CEBaseCharacter* npc = m_pBrain->Npc();
    CBoneController* bones = npc ? npc->GetBoneController() : nullptr;
    if (!bones) return;
    // Pitch needs the aggressive move mode and a given direction longer than 0.5, so a point
    // almost at the NPC's origin does not tip the body. A point 3 ahead and 4 up gives a pitch
    // part of 0.8.
    const bool aimed = m_pBrain->m_MoveMode == kMoveAggressive && l > 0.5f;
    const float pitch[3] = {n.x, aimed ? n.y : 0.0f, n.z};
    bones->AimAt(pitch, kMotorAimBlend);
}

// Measured from the NPC's origin, not its eyes, so a point at the height of that origin gives a
// level direction.
void CAI_Motor::LookAt(const GxV3d& point, float time) {
    CEBase* npc = m_pBrain->GetNPC();
    if (!npc) return;
    Turn(GxV3dSub(point, AI_Position(npc)), time);
}

// A gait override of 1 to 3 wins over m_RunFlag; other values leave the choice to the flag. It
// always moves forward, so the heading must come from Turn.
void CAI_Motor::ApplyGait() {
    uint32_t modifier;
    switch (m_pBrain->m_GaitOverride) {
        case 1: modifier = 0; break;
        case 2: modifier = CC_MD_RUN; break;
        case 3: modifier = CC_MD_CROUCH; break;
        default: modifier = m_pBrain->m_RunFlag ? static_cast<uint32_t>(CC_MD_RUN) : 0u; break;
    }
    m_pBrain->Driver()->SetMove(CC_MS_FORWARD, modifier);
}

// Goes through SetMove with modifier 0, so run, crouch and aggressive are cleared along with the
// movement.
void CAI_Motor::Stop() { m_pBrain->Driver()->SetMove(0, 0); }

void CAI_Motor::Halt() { m_pBrain->Driver()->HoldStill(); }
