// CBoneController: single bones of an animated entity turned on top of its
// animations.
//
// A request names a bone group by kind and the angles (degrees) it should
// reach in a given time; every frame Update steps each unfinished request's
// angles toward its target at the rate that gets there in that time and
// hands them to the owner's 3D object as a bone request. The AI pitches a
// character's aim with AimAt (throttled to one new target per interval and
// clamped to 45 degrees up, 20 down); the camera resets the player's aim
// with SetAimAngles. Every animated entity owns one: made, Init and Reset
// by the entity's Init, Update from its frame, Clear and deleted by its
// Destroy.
#pragma once
#include <cstdint>
#include <vector>

class CEBase;

// The request kind of the aim pitch (AimAt, SetAimAngles), the one kind the
// game asks for; BoneRequestId maps every kind to its bone request.
const int32_t kBoneKindAim = 2;

class CBoneController {
public:
    struct TRequest {
        int32_t kind;
        float time;
        float rate[3];     // degrees per second
        float target[3];   // degrees
        float current[3];  // degrees
        int32_t boneRequestId;
        uint8_t finished;
    };

    CBoneController() = default;
    virtual ~CBoneController();
    CBoneController(const CBoneController&) = delete;
    CBoneController& operator=(const CBoneController&) = delete;

    virtual void Init(CEBase* owner);
    // Next aim time 0.
    virtual void Reset();
    // Frees every request.
    virtual void Clear();
    // Steps every unfinished request (last to first) and hands its angles on.
    virtual void Update();
    virtual int32_t Unused() { return 0; }

    // The request of that kind (the last one if several) takes the target
    // and time, or a new one is made. Time 0: reached at once.
    void SetRequest(int32_t kind, float time, const float angles[3]);
    // Pitches the aim toward a direction, at most once per interval of total time.
    void AimAt(const float direction[3], float interval);
    void SetAimAngles(float x, float y, float time);

    // The bone request id a kind hands its angles to.
    static int32_t BoneRequestId(int32_t kind);
    // One axis step; true when the target is reached (current then equals it).
    static bool StepAxis(float& current, float target, float rate, float dt);

    const std::vector<TRequest*>& Requests() const { return m_Requests; }
    const float* AimAngles() const { return m_AimAngles; }
    float NextAimTime() const { return m_NextAimTime; }

private:
    // Hands angles to the owner's 3D object under a bone request id.
    void Hand(int32_t boneRequestId, const float angles[3]) const;

    float m_NextAimTime = 0.0f;
    float m_AimAngles[3] = {0.0f, 0.0f, 0.0f};
    CEBase* m_Owner = nullptr;
    std::vector<TRequest*> m_Requests;
};
