// Climbing: the ledge probe and the transform blend of the command channel.
//
// When a character jumps in front of a ledge the channel asks the probe for
// a climb level: a few traces against the world collision (mask 0x300)
// look for free room above and ahead at the heights 2.3, 1.1 and 0.3 (plus
// 0.5 headroom), then down for a walkable ledge (normal y >= 0.6): a ledge
// 0.3 to 1.1 above the feet is level 1, up to 2.3 level 2, up to 2.8 level
// 3; anything else gives no climb. The probe also finds where the climb
// animation starts (StartTransform: facing the wall, below and behind the
// ledge by the level's amounts) and where it ends (EndTransform: on the
// ledge point).
//
// The blend slides a character from its transform into a target over a
// duration: the rotation jumps to the target's, the position moves
// linearly; at the end the channel's blend flag is cleared.
#pragma once
#include <cstdint>

class CEBase;

// Axes and position of a climb transform.
struct TClimbTransform {
    float right[3];
    float up[3];
    float at[3];
    float pos[3];
};

class CClimbProbe {
public:
    static constexpr float kLevelHeights[3] = {0.3f, 1.1f, 2.3f};
    static constexpr float kHeadroom = 0.5f;
    // CLIMB_LEVEL_DISTANCE: how far ahead the wall must be.
    static constexpr float kDistance = 0.6f;

    // The climb level (1..3) in front of the owner, 0 for none.
    int32_t Probe(CEBase* owner);
    // The level of a ledge height (see the file comment).
    static int32_t LevelOf(float height);
    const TClimbTransform& StartTransform() const { return m_StartTrans; }
    const TClimbTransform& EndTransform() const { return m_EndTrans; }
    int32_t Level() const { return m_Level; }
    const float* LedgePoint() const { return m_Ledge; }

private:
    // A segment from the probe point by (dx, dy, dz): true when free (the
    // probe point moves to its end), false on a hit (kept in m_Normal/m_Hit).
    bool Trace(float dx, float dy, float dz);
    // The ledge height below the probe point, -1000 for none.
    float LedgeHeight();
    bool BuildStart(int32_t level);

    float m_Origin[3] = {};
    float m_Direction[3] = {};
    float m_Point[3] = {};
    float m_Hit[3] = {};
    float m_Normal[3] = {};
    int32_t m_Level = 0;
    float m_Height = 0.0f;
    TClimbTransform m_StartTrans = {};
    TClimbTransform m_EndTrans = {};
    float m_Ledge[3] = {};
    float m_LedgeNormal[3] = {};
};

class CTransformBlend {
public:
    // Starts from the owner's transform toward the target over the duration
    // (<= 0: the owner takes the target at once). True when a blend runs.
    bool Start(CEBase* owner, const TClimbTransform& target, float duration);
    // Advances by dt and places the owner; true when the blend is over.
    bool Advance(CEBase* owner, float dt);
    float Fraction() const { return m_Fraction; }

private:
    TClimbTransform m_Start = {};
    TClimbTransform m_Target = {};
    TClimbTransform m_Current = {};
    float m_Duration = 0.0f;
    float m_Elapsed = 0.0f;
    float m_Fraction = 0.0f;
};

// Places the entity at the transform.
void SetClimbTransform(CEBase* owner, const TClimbTransform& t);
