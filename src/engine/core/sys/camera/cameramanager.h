// CCameraManager: moves the game camera every frame.
//
// The current camera-mode record (cameramodes.h) chooses what a frame does:
// follow a target from behind and above with a mouse-driven orbit, pitch and
// azimuth limits, smooth changes of field of view and distance, weapon kicks
// and an obstacle pass that pulls the camera in front of walls (type 1);
// hold a scripted position with limited turning (type 2); play a track of
// timed keys (type 4). With cg_freeflight set the camera flies freely on the
// movement commands instead. Without a target every mode but move falls into
// free flight.
//
// The followed target is reached through ICameraTarget: its world transform,
// its command channel's state flags, its bone controller's aim angles and
// whether it is dead. The obstacle pass asks a sphere query (mask 0x300:
// static world and the first collision group) of the world collision
// instance (g_pColDet); SetSphereQuery replaces it.
#pragma once
#include <cstdint>
#include <vector>

#include "core/isubsystem.h"
#include "core/sys/camera/cameramodes.h"

class CCvar;

// A value that rises to a peak and falls back, for weapon kicks.
class CRampValue {
public:
    // rise rate = step / rise time (the step itself when rise time <= 0);
    // current 0, idle.
    void Init(float step, float riseTime, float fallTime, float maximum);
    // Starts rising towards current + step (capped at the maximum).
    void Kick();
    // Advances by dt. With the absolute flag the current value; without it
    // the change of this update, negated while rising, so the results of one
    // kick sum to 0.
    float Update(float dt);
    void SetAbsolute(bool on) { m_Absolute = on; }
    bool IsAbsolute() const { return m_Absolute; }
    int32_t State() const { return m_State; }
    float Current() const { return m_Current; }

private:
    float m_Step = 0.0f, m_RiseTime = 0.0f, m_FallTime = 0.0f, m_Maximum = 0.0f;
    float m_RiseRate = 0.0f, m_FallRate = 0.0f, m_Target = 0.0f, m_Current = 0.0f;
    int32_t m_State = -1;  // -1 idle, 0 rising, 1 falling
    bool m_Absolute = false;
};

// What the camera follows (a character).
class ICameraTarget {
public:
    virtual ~ICameraTarget() {}
    // World position and rotation rows right, up, forward (rot[0..8]).
    virtual void GetWorldTransform(float position[3], float rotation[9]) = 0;
    // mask AND the command channel's state flags (32 stop following, 16 aim
    // level, 1024 crouching).
    virtual int32_t TestCmdFlag(int32_t mask) = 0;
    // The bone controller's aim angles.
    virtual void SetAimAngles(float x, float y, float rate) = 0;
    virtual int32_t IsDead() = 0;
    // Asked after the following camera is placed: the unit vector from the
    // target's weapon to where the camera aims (none: nothing is written).
    virtual void GetAimDirection(float[3]) {}
};

// What the camera manager asks of the game. The game object installs it
// while a game runs (SetGame); without it the camera works alone.
class ICameraGame {
public:
    virtual ~ICameraGame() {}
    // A camera command's id (CmdCameraAction), handed to the game's player
    // before the camera takes it.
    virtual void OnInputAction(int32_t id) = 0;
    // dev_physgun: spawns the kept "$physgun" definition again at the camera.
    virtual void RespawnPhysgun() = 0;
    // A camera mode that takes the view (a cut scene) locks the player's
    // input; the other modes unlock it.
    virtual void SetInputLock(bool locked) = 0;
};

// A track key: start time (0 = right after the last key, or now when the
// track is empty), blend and hold times, look point, position, field of view.
struct TTrackKey {
    float start, blend, hold;
    float look[3];
    float position[3];
    float fov;
};

// Non-zero when a sphere at centre with the radius touches something in mask.
typedef int32_t (*TCameraSphereQuery)(const float centre[3], float radius, uint32_t mask);

class CCameraManager : public ISubsystem {
public:
    int32_t Create(void*) override;
    // Reads the variables, resets the state, starts in the default follow mode.
    int32_t Init() override;
    int32_t Destroy() override;
    // Free flight with cg_freeflight, else the current mode. Returns 0.
    int32_t Frame() override;

    void SetTarget(ICameraTarget* target);
    // The game's hooks (not owned), or null.
    void SetGame(ICameraGame* game) { m_Game = game; }
    ICameraGame* GetGame() const { return m_Game; }
    ICameraTarget* GetTarget() const { return m_Target; }
    // Applies a mode record (transitions between records of one type).
    void SetMode(const TCameraMode& record);
    const TCameraMode& GetMode() const { return m_Mode; }
    void UpdateMode();
    // The movement and view commands (ids 1-15, 1111).
    void OnInputAction(int32_t id);

    void GetCameraPosition(float out[3]);
    void GetCameraDirection(float out[3]);
    // Yaw (heading of the forward vector) and pitch (arcsine of its y), degrees.
    void GetCameraAngles(float out[3]);
    void GetAimLine(float start[3], float end[3]);
    void GetLookPoint(float out[3], float* passByRadius);
    // Reports "camera: origin ... angles ...".
    void DumpCamera();

    // Pulls P in front of what lies between T and P (see the .cpp).
    void ObstaclePass(const float targetPoint[3], float position[3]);
    // First free position of a sphere swept from a to b when it hits
    // something (true), else false.
    bool SweepSphere(const float a[3], const float b[3], float radius, float hit[3]);

    // The collision query the obstacle pass uses (null: nothing is ever hit);
    // the world collision instance's sphere test unless replaced.
    static void SetSphereQuery(TCameraSphereQuery query) { s_SphereQuery = query; }
    static TCameraSphereQuery GetSphereQuery() { return s_SphereQuery; }

    CRampValue& YawKick() { return m_YawKick; }
    CRampValue& PitchKick() { return m_PitchKick; }
    CRampValue& AimKick() { return m_AimKick; }
    void KickAll();
    void SetNoKick(bool on) { m_NoKick = on; }

    // State read by tests and the HUD.
    const float* Angles() const { return m_Angles; }
    const float* ViewDir() const { return m_ViewDir; }
    const float* TargetPoint() const { return m_TargetPoint; }
    float CurrentViewDist() const { return m_ViewDist; }
    float FovRate() const { return m_FovRate; }
    float ViewDistRate() const { return m_ViewDistRate; }
    float TransitionLeft() const { return m_TransitionLeft; }
    const std::vector<TTrackKey>& Track() const { return m_Track; }
    const float* LookInput() const { return m_Look; }
    const float* MoveAxes() const { return m_Move; }

    // Heading of a direction in radians, in [0, 2 pi].
    static float Heading(const float d[3]);

private:
    void UpdateFollow(const TCameraMode* record);
    void UpdateMoveMode();
    void UpdateTrack();
    void FreeFlight();
    void MouseLook();
    void AddTrackKey(const TCameraMode& record);
    float Var(CCvar* var) const;
    float CameraFov() const;
    void SetCameraFov(float fov);

    float m_Move[3] = {};  // side, vertical, forward
    float m_Look[3] = {};  // yaw, pitch, roll
    CCvar *m_SensX = nullptr, *m_SensY = nullptr, *m_MPitch = nullptr, *m_FreeFlight = nullptr,
          *m_ViewDistVar = nullptr, *m_WheelSpeed = nullptr, *m_KeyboardSpeed = nullptr, *m_AllowRoll = nullptr,
          *m_MaxVelocity = nullptr, *m_Accel = nullptr, *m_MinPitch = nullptr, *m_MaxPitch = nullptr,
          *m_ShiftX = nullptr, *m_ShiftY = nullptr, *m_ShiftZ = nullptr, *m_CShiftX = nullptr, *m_CShiftY = nullptr,
          *m_CShiftZ = nullptr, *m_LerpStrength = nullptr, *m_LerpLimit = nullptr, *m_CLerpStrength = nullptr,
          *m_CLerpLimit = nullptr, *m_MinY = nullptr, *m_MaxY = nullptr, *m_PassBy = nullptr, *m_InverseY = nullptr;
    ICameraTarget* m_Target = nullptr;
    ICameraGame* m_Game = nullptr;
    float m_Angles[6] = {};  // yaw, pitch, roll (and three more)
    float m_ViewDir[3] = {0.0f, 0.0f, 1.0f};
    float m_TargetPoint[3] = {};
    float m_Shift[3] = {};
    float m_CrouchShift[3] = {};
    float m_CamPos[3] = {};
    float m_LookPoint[3] = {};
    TCameraMode m_Mode;
    float m_ViewDist = 0.0f;
    float m_FovRate = 1000.0f;
    float m_TransitionLeft = 0.0f;  // move mode: seconds of the field-of-view transition left
    float m_TransitionTime = 0.1f;  // move mode: its length
    float m_ViewDistRate = 1000.0f;
    float m_LastPassBy = 0.01f;
    bool m_TargetPointValid = false;
    std::vector<TTrackKey> m_Track;
    bool m_NoKick = false;
    CRampValue m_YawKick, m_PitchKick, m_AimKick;
    static TCameraSphereQuery s_SphereQuery;
};

extern CCameraManager* g_pCameraManager;

// The ground an editor's cursor points at: the first surface of the static
// world or of group 1 whose normal points up (y > 0.5) within 20 m along
// the ray (origin, direction), or along the camera's view when origin is
// null. False when there is no collision world, no camera or no such
// ground.
bool TraceGroundCursor(const float* origin, const float* direction, float out[3]);

// Console handlers, installed by the manager's Init: the view commands go
// to the game's player (ICameraGame) and then to the manager; dev_dumpcamera.
class CCmd;
void CmdCameraAction(CCmd* cmd);
void CmdDumpCamera(CCmd* cmd);
