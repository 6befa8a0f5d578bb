// CCharDriver: the front end through which the AI steers an NPC.
//
// The command channel of an NPC makes one for its owner and runs its frame
// before its own. Requests become calls on the channel: facing a direction
// over a time (the body turns smoothly, the head follows it or the other way
// round), turning the head, moving and running, firing, queueing an action,
// a random gesture every 10 to 12 s. Directions are unit vectors; angles and
// turn times are degrees and seconds. The player's channel has no driver.
//
// Failures of the channel's calls are reported with the failing expression
// and answered with 1.
#pragma once
#include <cstdint>

class ICmdChannel;

class CCharDriver {
public:
    // Mode: the head follows the body, the body follows the head, the head's angle alone.
    enum : int32_t { kHeadFollowsBody = 1, kBodyFollowsHead = 2, kHeadAngleOnly = 3 };

    explicit CCharDriver(ICmdChannel* channel) : m_CmdChan(channel) {}
    virtual ~CCharDriver() {}

    // Standing still, facing where the owner's 3D object faces. 0, 1 on failure.
    virtual int32_t Reset();
    // Turning, then the directions and head angle handed to the channel;
    // the random gesture. 0, 1 on failure.
    virtual int32_t Frame();
    virtual void SetDirection(const float direction[3], float time);
    virtual void SetHeadDirection(const float direction[3], float time);
    virtual void SetHeadAngle(float degrees, float time);
    virtual const float* GetDirection() const { return m_Direction; }
    virtual const float* GetHeadDirection() const { return m_HeadDirection; }
    virtual float GetHeadAngle() const { return m_HeadAngle; }
    // Movestate `direction_flag`; modifier bits 0x1 run and 0x2 crouch (0 clears the whole modifier).
    virtual int32_t SetMove(uint32_t directionFlag, uint32_t modifierFlag);
    // Weapon raised, then a shot queued.
    virtual int32_t Fire();
    virtual int32_t Unused() { return 1; }
    virtual void QueueAction(uint32_t bits);
    virtual void SetRandomGesture(int32_t on);
    virtual int32_t SetAggressive(int32_t on);
    virtual uint32_t TestFlag(uint32_t mask);
    virtual int32_t CanWalk(const float from[3], const float to[3]);
    virtual int32_t SyncFromOwner();
    virtual void HoldStill();
    virtual void PlayAnimation(uint32_t index, uint32_t parameter);
    virtual void UpdateAnimation();
    virtual void MoveBy(const float delta[3]);
    virtual const float* GetVelocity();

    int32_t GetMode() const { return m_Mode; }
    float GetTurnTimeLeft() const { return m_TurnTime; }
    int32_t HasRandomGesture() const { return m_RandomGesture & 1; }
    float GetGestureTimer() const { return m_GestureTimer; }

    // One turn step of c towards d with t seconds left over dt (see the .cpp).
    static void TurnToward(float c[3], const float d[3], float* t, float dt);

private:
    float m_Direction[3] = {0, 0, 1};
    float m_TargetDirection[3] = {0, 0, 1};
    float m_HeadDirection[3] = {0, 0, 1};
    float m_TargetHeadDirection[3] = {0, 0, 1};
    float m_HeadAngle = 0.0f;
    float m_TurnTime = 0.0f;
    float m_HeadTurnTime = 0.0f;
    float m_HeadAngleTime = 0.0f;
    int32_t m_Mode = kHeadFollowsBody;
    ICmdChannel* m_CmdChan;
    int32_t m_RandomGesture = 0;
    float m_GestureTimer = 0.0f;
};
