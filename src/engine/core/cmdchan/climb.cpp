// The climb probe and the transform blend (see climb.h).
#include "core/cmdchan/climb.h"

#include <cmath>
#include <cstring>

#include "core/entities/base.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/mathutil.h"
#include "core/util/utils.h"

// Finds whether a character can climb what is ahead of it, and moves a character onto a target
// transform over time. Probe walks a point up, ahead and down with Trace, LevelOf turns the height
// found into a level, and BuildStart derives the two climb transforms. These steps share m_Point,
// m_Hit and m_Normal, so each relies on the trace just before it. CTransformBlend is separate from
// the probe: its Start must run before Advance.
constexpr float CClimbProbe::kLevelHeights[3];

namespace {

// Back and down from the ledge point to the climb's start, by level.
const float kBack[4] = {0.0f, 0.65f, 0.52f, 0.45f};
// Index 0 is a filler: BuildStart is called only with levels 1 to 3.
const float kDown[4] = {0.0f, 0.59f, 1.18f, 2.1f};

}  // namespace

bool CClimbProbe::Trace(float dx, float dy, float dz) {
    const float end[3] = {m_Point[0] + dx, m_Point[1] + dy, m_Point[2] + dz};
    TTraceResult hit{};
    // Without a collision world every segment counts as free; Probe then still gives 0, as the
    // trace down finds no ledge.
    if (g_pColDet && g_pColDet->Trace(m_Point, end, 0x300, &hit)) {
        VecCopy(m_Hit, hit.hitPoint);
        VecCopy(m_Normal, hit.normal);
        return false;
    }
    VecCopy(m_Point, end);
    return true;
}

float CClimbProbe::LedgeHeight() {
    // m_Normal is fresh only after a hit, so the trace has to be tested first.
    if (Trace(0.0f, -1000.0f, 0.0f) || m_Normal[1] < 0.6f) return -1000.0f;
    // Kept apart because BuildStart traces again and overwrites m_Hit and m_Normal.
    VecCopy(m_Ledge, m_Hit);
    VecCopy(m_LedgeNormal, m_Normal);
    return m_Hit[1] - m_Origin[1];
}

int32_t CClimbProbe::LevelOf(float height) {
    if (height < kLevelHeights[0]) return 0;
    if (height < kLevelHeights[1]) return 1;
    if (height < kLevelHeights[2]) return 2;
    if (height < kLevelHeights[2] + kHeadroom) return 3;
    return 0;
}

bool CClimbProbe::BuildStart(int32_t level) {
    // From 0.05 below the ledge the trace meets the wall's face instead of passing over its edge;
    // here a free segment is the failure.
    VecSet(m_Point, m_Origin[0], m_Ledge[1] - 0.05f, m_Origin[2]);
    if (Trace(m_Direction[0] * kDistance, m_Direction[1] * kDistance, m_Direction[2] * kDistance)) {
        // The system's own text: it names the check that failed.
        ReportMessage("ERROR !trace_dir(CLIMB_LEVEL_DISTANCE)");
        return false;
    }
    TClimbTransform& s = m_StartTrans;
    VecSet(s.up, 0.0f, 1.0f, 0.0f);
    VecSet(s.at, -m_Normal[0], 0.0f, -m_Normal[2]);
    if (VecNorm(s.at) == 0.0f) {
        // The system's own text: it names the check that failed.
        ReportMessage("ERROR VecNorm(&m_start_trans.at) != 0.0f");
        return false;
    }
    VecSet(s.right, s.at[2], 0.0f, -s.at[0]);
    if (VecNorm(s.right) == 0.0f) {
        // The system's own text: it names the check that failed.
        ReportMessage("ERROR VecNorm(&m_start_trans.right) != 0.0f");
        return false;
    }
    // A level 2 ledge at height 1.5 puts the start 0.52 back from it, at height 1.5 - 1.18 = 0.32.
    VecSet(s.pos, m_Ledge[0] - s.at[0] * kBack[level], m_Ledge[1] - kDown[level], m_Ledge[2] - s.at[2] * kBack[level]);
    m_EndTrans = s;
    VecCopy(m_EndTrans.pos, m_Ledge);
    return true;
}

int32_t CClimbProbe::Probe(CEBase* owner) {
    m_Level = 0;
    std::memset(&m_StartTrans, 0, sizeof(m_StartTrans));
    std::memset(&m_EndTrans, 0, sizeof(m_EndTrans));
    if (!owner) return 0;
    float rot[9];
    owner->GetWorldTransform(m_Origin, rot);
    VecSet(m_Direction, rot[6], 0.0f, rot[8]);
    if (VecNorm(m_Direction) == 0.0f) return 0;
    // Starts from 2.8, 1.6 and 0.8 above the origin in turn. A ledge at 1.5 is found from 2.8 and
    // gives level 2; under a low ceiling only the lower tries can succeed.
    for (int32_t attempt = 2; attempt >= 0; --attempt) {
        VecCopy(m_Point, m_Origin);
        if (!Trace(0.0f, kLevelHeights[attempt] + kHeadroom, 0.0f)) continue;
        if (!Trace(m_Direction[0] * kDistance, 0.0f, m_Direction[2] * kDistance)) continue;
        m_Height = LedgeHeight();
        const int32_t level = LevelOf(m_Height);
        if (level != 0 && BuildStart(level)) {
            m_Level = level;
            return level;
        }
    }
    return 0;
}

void SetClimbTransform(CEBase* owner, const TClimbTransform& t) {
    if (!owner) return;
    float rot[9];
    VecCopy(rot, t.right);
    VecCopy(rot + 3, t.up);
    VecCopy(rot + 6, t.at);
    owner->SetTransform(t.pos, rot, 0);
}

bool CTransformBlend::Start(CEBase* owner, const TClimbTransform& target, float duration) {
    m_Target = target;
    m_Duration = duration;
    if (duration <= 0.0f) {
        SetClimbTransform(owner, target);
        return false;
    }
    float pos[3], rot[9];
    if (owner) owner->GetTransform(pos, rot);
    VecCopy(m_Start.right, rot);
    VecCopy(m_Start.up, rot + 3);
    VecCopy(m_Start.at, rot + 6);
    VecCopy(m_Start.pos, pos);
    m_Elapsed = 0.0f;
    m_Fraction = 0.0f;
    return true;
}

bool CTransformBlend::Advance(CEBase* owner, float dt) {
    m_Elapsed += dt;
    // A tiny duration counts as finished, which avoids dividing by nearly zero.
    m_Fraction = m_Duration <= kEpsilon ? 1.0f : m_Elapsed / m_Duration;
    if (m_Fraction >= 1.0f) {
        // Taking the target itself keeps a long frame from overshooting it.
        m_Current = m_Target;
    } else if (m_Fraction <= 0.0f) {
        m_Current = m_Start;
    } else {
        m_Current = m_Target;
        for (int i = 0; i < 3; ++i) m_Current.pos[i] = m_Start.pos[i] + (m_Target.pos[i] - m_Start.pos[i]) * m_Fraction;
    }
    SetClimbTransform(owner, m_Current);
    return m_Fraction >= 1.0f;
}
