// The straight-line walker (see ai_navowner.h): one waypoint, the goal,
// reached when the character can walk straight there. It steers through
// the owner's motor every frame, follows a moving entity, and gives up
// (the running task fails) when a leg takes far longer than walking it.
#include <cmath>

#include "core/ai/brain/ai_navowner.h"
#include "core/entities/base.h"
#include "win32/engine.h"

namespace {

// Seconds per metre allowed for a leg, and the slack on top of it.
const float kWalkLegSecondsPerMetre = 1.0f;
const float kWalkLegSlack = 2.0f;
// Entity goals take the entity's new position this often.
const float kWalkReplanInterval = 0.61f;
// Goals farther than this apart in height are on another floor.
const float kWalkFloorStep = 1.5f;

float WalkFlat(const float a[3], const float b[3]) {
    const float dx = a[0] - b[0], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dz * dz);
}

class CAI_DirectWalker : public IAI_NavAgent {
public:
    explicit CAI_DirectWalker(IAI_NavOwner* owner) : m_pOwner(owner) {}

    int32_t NavigateTo(const TNavRequest& request) override {
        m_Finished = 0;
        m_Request = request;
        if (request.kind == 2) {
            if (!request.entity) return Refuse();
            request.entity->GetPosition(m_Goal);
        } else if (request.kind == 0 || request.kind == 1) {
            for (int i = 0; i < 3; ++i) m_Goal[i] = request.pos[i];
        } else {
            return Refuse();
        }
        float from[3];
        m_pOwner->GetOwnPosition(from);
        const float a[3] = {from[0], from[1] + 0.1f, from[2]}, b[3] = {m_Goal[0], m_Goal[1] + 0.1f, m_Goal[2]};
        if (std::fabs(from[1] - m_Goal[1]) > kWalkFloorStep || !m_pOwner->TestMove(a, b)) return Refuse();
        m_HasRoute = 1;
        m_Replan = g_TotalTime + kWalkReplanInterval;
        m_Deadline = g_TotalTime + kWalkLegSecondsPerMetre * WalkFlat(from, m_Goal) + kWalkLegSlack;
        m_pOwner->MotorMoveTo(m_Goal);
        return 1;
    }

    void Frame() override {
        if (!m_HasRoute) return;
        if (m_Request.kind == 2 && m_Request.entity && g_TotalTime > m_Replan) {
            m_Request.entity->GetPosition(m_Goal);
            m_Replan = g_TotalTime + kWalkReplanInterval;
            m_pOwner->SetLookTarget(m_Goal);
        }
        float self[3];
        m_pOwner->GetOwnPosition(self);
        if (WalkFlat(self, m_Goal) < m_Request.radius) {
            Stop();
            m_pOwner->MotorHalt();
            return;
        }
        if (g_TotalTime > m_Deadline) {
            m_pOwner->FailTask();
            Stop();
            return;
        }
        m_pOwner->MotorMoveTo(m_Goal);
    }

    void Stop() override {
        m_HasRoute = 0;
        m_Finished = 1;
        m_pOwner->MotorStop();
    }
    int32_t IsFinished() override { return m_Finished; }
    int32_t HasRoute() override { return m_HasRoute; }
    void SkipWaypoint() override {
        // The only waypoint is the goal: reaching it ends the walk.
        Stop();
        m_pOwner->MotorHalt();
    }
    const float* GoalPos() override { return m_HasRoute ? m_Goal : nullptr; }
    const float* CurrentWaypoint() override { return m_HasRoute ? m_Goal : nullptr; }
    int32_t FindHiddenNode(const float*, const float*, float*) override { return 0; }
    int32_t FindCoverStep(const float*, float*) override { return 0; }
    int32_t FindFlankNode(const float*, const float*, float*, float, float, float) override { return 0; }

private:
    int32_t Refuse() {
        Stop();
        return 0;
    }
    IAI_NavOwner* m_pOwner;
    TNavRequest m_Request = {-1, 0, -1, {0.0f, 0.0f, 0.0f}, nullptr, 0.33f};
    float m_Goal[3] = {0.0f, 0.0f, 0.0f};
    int32_t m_HasRoute = 0;
    int32_t m_Finished = 1;
    float m_Deadline = 0.0f;
    float m_Replan = 0.0f;
};

}  // namespace

IAI_NavAgent* AI_CreateDirectWalker(IAI_NavOwner* owner) { return new CAI_DirectWalker(owner); }
