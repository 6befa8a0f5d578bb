/*
 * Runs the game camera once per frame: Frame picks free flight or the current mode, and the modes
 * follow a target, look around from a fixed point or play back timed keys. Commands and the mouse
 * collect turns in m_Look and moves in m_Move, and the update that uses them sets them back to
 * zero so that one input acts once. Follow, move and track modes compute a position and a
 * direction, hand them to g_pCamera through SetFrame, and keep them in m_CamPos and m_LookPoint
 * for the aim queries. Init has to run after the console variables are registered, because it
 * looks them up once and keeps the pointers. SetMode swaps the mode record and works out how fast
 * field of view and distance may change towards it.
 */
#include "core/sys/camera/cameramanager.h"

#include <algorithm>
#include <cmath>

#include "core/cmd/cmdmanager.h"
#include "core/sys/camera/camera.h"
#include "core/sys/camera/campath.h"
#include "core/sys/collision/coldet.h"
#include "core/cmd/inputactions.h"
#include "core/sys/mathutil.h"
#include "core/util/utils.h"
#include "graphics/gxmath.h"
#include "core/host.h"
#include "core/input/inputbase.h"

// May be null, so the free functions here test it first. Only the instance stored here installs
// and removes the command hooks.
CCameraManager* g_pCameraManager = nullptr;

// Follows a line of 20 times the direction from the origin, or from the camera when origin is
// null; with an origin, direction must be given too. A hit counts only when its normal has a y
// above 0.5, which for a unit normal means ground tilted less than 60 degrees, so walls and
// ceilings are refused. On false, out is left untouched.
bool TraceGroundCursor(const float* origin, const float* direction, float out[3]) {
    if (!g_pColDet) return false;
    float from[3], dir[3];
    if (origin) {
        VecCopy(from, origin);
        VecCopy(dir, direction);
    } else if (g_pCameraManager) {
        g_pCameraManager->GetCameraPosition(from);
        g_pCameraManager->GetCameraDirection(dir);
    } else {
        return false;
    }
    const float to[3] = {from[0] + 20.0f * dir[0], from[1] + 20.0f * dir[1], from[2] + 20.0f * dir[2]};
    TTraceResult hit{};
    if (!g_pColDet->Trace(from, to, TF_STATIC_WORLD | TF_GROUP_1, &hit) || hit.normal[1] <= 0.5f) return false;
    VecCopy(out, hit.hitPoint);
    return true;
}

namespace {

// The world collision instance's sphere test (nothing without a level).
int32_t WorldSphereQuery(const float centre[3], float radius, uint32_t mask) {
    if (!g_pColDet || !g_pColDet->World()) return 0;
    TTraceResult result{};
    return g_pColDet->TestSphere(centre, radius, mask | TF_ANY_HIT, &result);
}

}  // namespace

// SweepSphere asks for obstacles only through this pointer, so another test can be put in its
// place; null means nothing blocks the camera. Being static, it is shared by all managers.
TCameraSphereQuery CCameraManager::s_SphereQuery = WorldSphereQuery;

namespace {

// Most sphere tests of one sweep (beyond it the steps grow longer).
const int32_t kMaxCameraSweepSteps = 10000;

// The lower bound is tested first, so with lo above hi a value below lo still gives lo.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The result is built in a local array, so out may be the same array as a or b.
void Cross(const float* a, const float* b, float* out) {
    float r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    VecCopy(out, r);
}

// v x M (rows of M), the rotation part only.
void MapVector(const float* v, const GxMatrix& m, float* out) {
    GxV3d in{v[0], v[1], v[2]}, r;
    GxV3dMapVector(&r, &in, &m);
    VecSet(out, r.x, r.y, r.z);
}

// Gives null without a command manager; Var later reads such a null as 0.
CCvar* Find(const char* name) { return g_pCmdManager ? g_pCmdManager->FindCvar(name) : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// CRampValue

void CRampValue::Init(float step, float riseTime, float fallTime, float maximum) {
    // Leaves the ramp idle (state -1) at value 0. Only Kick starts it; Update then goes through
    // state 0 (rising) and state 1 (falling) back to -1.
    m_Step = step;
    m_RiseTime = riseTime;
    m_FallTime = fallTime;
    m_Maximum = maximum;
    // Units per second: a step of 2 with a rise time of 0.01 climbs at 200. Without a rise time
    // the step itself becomes the rate, which avoids dividing by zero.
    m_RiseRate = riseTime <= 0.0f ? step : step / riseTime;
    m_Current = 0.0f;
    m_FallRate = 0.0f;
    m_State = -1;
}

// A kick during an earlier one builds on the value reached so far, up to the maximum: at 4 with
// step 2 and maximum 5 the new target is 5, not 6.
void CRampValue::Kick() {
    m_State = 0;
    m_FallRate = 0.0f;
    m_Target = std::min(m_Current + m_Step, m_Maximum);
}

// Returns the whole current value in absolute mode, otherwise this call's change with its sign
// turned: negative while rising, positive while falling. Those changes add up to zero once the
// ramp is back at rest, so a caller that sums them ends where it began.
float CRampValue::Update(float dt) {
    if (m_State == 0) {
        float s = dt * m_RiseRate;
        if (m_Current + s < m_Target) {
            m_Current += s;
            return m_Absolute ? m_Current : -s;
        }
        // The last rising step is cut to what is left, so the value lands exactly on the target
        // however long the frame was.
        float previous = m_Current;
        // The fall is timed from the height actually reached: a target of 2 with a fall time of
        // 0.25 drops at 8 per second.
        m_FallRate = m_FallTime == 0.0f ? 0.0f : m_Target / m_FallTime;
        m_State = 1;
        m_Current = m_Target;
        return m_Absolute ? m_Target : -(m_Target - previous);
    }
    if (m_State == 1) {
        float s = dt * m_FallRate;
        // A fall time of 0 falls back at once (a fall rate of 0 would hold
        // the kicked value for ever).
        if (m_FallTime > 0.0f && m_Current - s > 0.0f) {
            m_Current -= s;
            return m_Absolute ? m_Current : s;
        }
        // The final falling step returns only the remainder, which keeps the sum of the changes at
        // zero.
        float previous = m_Current;
        m_State = -1;
        m_Target = 0.0f;
        m_Current = 0.0f;
        return m_Absolute ? 0.0f : previous;
    }
    return 0.0f;
}

// ---------------------------------------------------------------------------
// CCameraManager

int32_t CCameraManager::Create(void*) {
    m_Target = nullptr;
    return 0;
}

// A variable that was not found reads as 0, which often switches its feature off; without
// cg_camobstaclepassby, for example, ObstaclePass skips its sweep.
float CCameraManager::Var(CCvar* var) const { return var ? var->GetFloatVal() : 0.0f; }

// CCameraBase has no getter for the field of view, hence the cast; with no camera, or one of
// another type, 60 stands in.
float CCameraManager::CameraFov() const {
    const CCamera* camera = dynamic_cast<const CCamera*>(g_pCamera);
    return camera ? camera->GetFOV() : 60.0f;
}

void CCameraManager::SetCameraFov(float fov) {
    if (g_pCamera) g_pCamera->SetFOV(fov);
}

namespace {

// Init and Destroy use this same table, so a hook added here is also removed again.
const TCmdHook kCameraManagerHooks[] = {
    {"moveup", CmdCameraAction},    {"movedown", CmdCameraAction},    {"bankleft", CmdCameraAction},
    {"bankright", CmdCameraAction}, {"alwaysrun", CmdCameraAction},   {"viewclose", CmdCameraAction},
    {"viewfar", CmdCameraAction},   {"dev_physgun", CmdCameraAction}, {"dev_dumpcamera", CmdDumpCamera},
};

}  // namespace

int32_t CCameraManager::Init() {
    // A second manager that is not the global one must not take over the commands, since the
    // handlers act on g_pCameraManager.
    if (g_pCameraManager == this) InstallCmdHooks(kCameraManagerHooks);
    m_SensX = Find("mouse_sensitivity_x");
    m_SensY = Find("mouse_sensitivity_y");
    m_MPitch = Find("m_pitch");
    m_FreeFlight = Find("cg_freeflight");
    m_ViewDistVar = Find("cg_camviewdist");
    m_WheelSpeed = Find("m_wheelspeed");
    m_KeyboardSpeed = Find("cg_keyboardspeed");
    m_AllowRoll = Find("cg_ff_allowroll");
    m_MaxVelocity = Find("cg_cammaxvelocity");
    m_Accel = Find("cg_camaccel");
    m_MinPitch = Find("cg_camminpitch");
    m_MaxPitch = Find("cg_cammaxpitch");
    m_ShiftX = Find("cg_camtargetshiftx");
    m_ShiftY = Find("cg_camtargetshifty");
    m_ShiftZ = Find("cg_camtargetshiftz");
    m_CShiftX = Find("cg_camtargetshiftxcrouch");
    m_CShiftY = Find("cg_camtargetshiftycrouch");
    m_CShiftZ = Find("cg_camtargetshiftzcrouch");
    m_LerpStrength = Find("cg_camlerpstrength");
    m_LerpLimit = Find("cg_camlerplimit");
    m_CLerpStrength = Find("cg_ctargetlerpstrength");
    m_CLerpLimit = Find("cg_ctargetlerplimit");
    m_MinY = Find("cg_camminy");
    m_MaxY = Find("cg_cammaxy");
    m_PassBy = Find("cg_camobstaclepassby");
    m_InverseY = Find("r_inverse_y");

    for (float& v : m_Move) v = 0.0f;
    for (float& v : m_Look) v = 0.0f;
    for (float& v : m_Angles) v = 0.0f;
    for (int i = 0; i < 3; ++i) m_TargetPoint[i] = m_CamPos[i] = m_LookPoint[i] = 0.0f;
    VecSet(m_ViewDir, 0.0f, 0.0f, 1.0f);
    m_TargetPointValid = false;
    // UpdateFollow and SetTarget work from these copies, not from the variables, so the values are
    // those read here.
    VecSet(m_Shift, Var(m_ShiftX), Var(m_ShiftY), Var(m_ShiftZ));
    VecSet(m_CrouchShift, Var(m_CShiftX), Var(m_CShiftY), Var(m_CShiftZ));

    m_Mode = TCameraMode();
    m_Mode.type = kCamFollow;
    m_Mode.Field(1) = m_Shift[0];
    m_Mode.Field(2) = m_Shift[1];
    m_Mode.Field(3) = m_Shift[2];
    m_Mode.Field(4) = 60.0f;
    m_Mode.Field(5) = Var(m_MinPitch);
    m_Mode.Field(6) = Var(m_MaxPitch);
    m_Mode.Field(7) = Var(m_ViewDistVar);
    m_ViewDist = Var(m_ViewDistVar);
    // Practically no limit until a record sets its own rates: at 1000 per second a frame of 0.016
    // seconds may cover 16 units.
    m_FovRate = 1000.0f;
    m_ViewDistRate = 1000.0f;
    m_TransitionLeft = 0.0f;
    m_TransitionTime = 0.1f;
    m_LastPassBy = 0.01f;
    // With step and maximum both 0 a kick has no effect until the ramp is given other values.
    m_YawKick.Init(0.0f, 0.01f, 0.25f, 0.0f);
    m_PitchKick.Init(0.0f, 0.01f, 0.25f, 0.0f);
    m_AimKick.Init(0.0f, 0.01f, 0.25f, 0.0f);
    m_NoKick = false;
    // The reset has to be finished before the path option below gets this manager, or it would
    // wipe whatever that sets up.
    m_Track.clear();
    // A developer camera path ("-campath <file>") plays from the start.
    StartCameraPathOption(this);
    return 0;
}

// The hooks go only while g_pCameraManager still points here, so the global must be cleared after
// this call, not before.
int32_t CCameraManager::Destroy() {
    if (g_pCameraManager == this) RemoveCmdHooks(kCameraManagerHooks);
    m_Track.clear();
    m_Target = nullptr;
    return 0;
}

// Free flight takes precedence but leaves the mode record alone, so the mode goes on from it when
// cg_freeflight returns to 0.
int32_t CCameraManager::Frame() {
    if (Var(m_FreeFlight) != 0.0f)
        FreeFlight();
    else
        UpdateMode();
    return 0;
}

void CCameraManager::KickAll() {
    m_YawKick.Kick();
    m_PitchKick.Kick();
    m_AimKick.Kick();
}

// Angle about the vertical axis in radians, from 0 to 2 pi: +Z gives 0, -X a quarter turn, -Z a
// half turn and +X three quarters. The height part is ignored. The separate case for z equal to 0
// avoids a division by zero.
float CCameraManager::Heading(const float d[3]) {
    float h;
    if (d[2] > 0.0f)
        h = -std::atan(d[0] / d[2]);
    else if (d[2] < 0.0f)
        h = kPi - std::atan(d[0] / d[2]);
    else
        h = d[0] < 0.0f ? kPi * 0.5f : -kPi * 0.5f;
    if (h < 0.0f) h += 2.0f * kPi;
    if (h > 2.0f * kPi) h -= 2.0f * kPi;
    return h + 0.0f;  // never -0
}

// Adds the mouse movement to m_Look, as radians after the scaling at the end. Turning slows with a
// narrower field of view: sensitivity 1, field of view 60 and 10 counts give 10, then 0.1 radians,
// about 5.7 degrees; at 30 it is half that.
void CCameraManager::MouseLook() {
    int32_t delta[2] = {0, 0};
    if (g_pInput) g_pInput->GetMouseDelta(delta);
    const float fov = CameraFov();
    m_Look[0] += Var(m_SensX) * fov * static_cast<float>(delta[0]) * 0.016666668f;
    m_Look[1] += Var(m_MPitch) * Var(m_SensY) * fov * static_cast<float>(delta[1]) * 0.016666668f;
    // This scales everything in m_Look, key turns included. Keys therefore have to be added before
    // the call, and a second call in one frame would shrink them again.
    for (float& v : m_Look) v *= 0.01f;
}

void CCameraManager::AddTrackKey(const TCameraMode& record) {
    TTrackKey key;
    key.start = record.Field(1);
    key.blend = record.Field(2);
    key.hold = record.Field(3);
    for (int i = 0; i < 3; ++i) {
        key.look[i] = record.Field(4 + i);
        key.position[i] = record.Field(7 + i);
    }
    key.fov = record.Field(10);
    // A start of 0 means "right after the previous key": a last key at 10 with blend 2 and hold 3
    // puts this one at 15. The first key starts now. Keys are appended unsorted, so UpdateTrack
    // depends on their being given in order of start time.
    if (key.start == 0.0f) {
        if (m_Track.empty()) {
            key.start = g_TotalTime;
        } else {
            const TTrackKey& last = m_Track.back();
            key.start = last.start + last.blend + last.hold;
        }
    }
    m_Track.push_back(key);
}

// What happens depends on the type in force so far. A change of type clears the angles, and a
// change to track mode also drops the old keys; a further track record only adds a key.
void CCameraManager::SetMode(const TCameraMode& record) {
    if (record.type != m_Mode.type) {
        for (float& a : m_Angles) a = 0.0f;
        if (record.type == kCamTrack) {
            m_Track.clear();
            AddTrackKey(record);
        }
    } else if (record.type == kCamFollow) {
        float t = record.Field(10);
        if (t < kEpsilon) t = 0.1f;
        // Rate that covers the difference in the given time: from 60 to 40 degrees in 0.5 seconds
        // is 40 per second. The guard before it replaces a missing time by 0.1, so this never
        // divides by zero.
        m_FovRate = std::fabs((record.Fov() - m_Mode.Fov()) / t);
        m_ViewDistRate = std::fabs((record.ViewDist() - m_Mode.ViewDist()) / t);
    } else if (record.type == kCamTrack) {
        AddTrackKey(record);
    }
    TCameraMode copy = record;
    if (record.type == kCamMove) {
        // Every move record starts its field-of-view transition from its own
        // transition time; one that follows another move record starts where
        // that one's transition ended.
        float t = record.Field(16);
        if (t < kEpsilon) t = 0.1f;
        m_TransitionLeft = t;
        m_TransitionTime = t;
        if (m_Mode.type == kCamMove) {
            copy.Field(7) = m_Mode.Field(9);
            copy.Field(8) = m_Mode.Field(9);
        }
    }
    m_Mode = copy;
}

void CCameraManager::UpdateMode() {
    switch (m_Mode.type) {
        case kCamFollow: UpdateFollow(&m_Mode); break;
        case kCamMove:
            // UpdateMoveMode rebuilds its direction from the base vector each frame, so it needs
            // the full kick offset rather than the change since the last frame.
            m_PitchKick.SetAbsolute(true);
            m_YawKick.SetAbsolute(true);
            UpdateMoveMode();
            break;
        case kCamTrack: UpdateTrack(); break;
        default:
            // The call below installs a default follow record once there is a target, after which
            // the mode is valid and the message stops.
            ReportMessage("ERROR : Camera  mode undefined");
            UpdateFollow(nullptr);
            break;
    }
}

// Turns the view direction by this frame's input, places the look point at the shifted target and
// sets the camera behind it. A null record asks for a default one built from the console
// variables. Without a target it switches cg_freeflight on, so the next Frame flies freely.
void CCameraManager::UpdateFollow(const TCameraMode* record) {
    if (!m_Target) {
        if (m_FreeFlight) m_FreeFlight->SetFloat(1.0f);
        return;
    }
    // With this flag set the camera stays where it is and the target's aim is levelled.
    if (m_Target->TestCmdFlag(32)) {
        m_Target->SetAimAngles(0.0f, 0.0f, 0.1f);
        return;
    }
    if (!record) {
        TCameraMode def;
        def.type = kCamFollow;
        def.Field(1) = Var(m_ShiftX);
        def.Field(2) = Var(m_ShiftY);
        def.Field(3) = Var(m_ShiftZ);
        def.Field(4) = 60.0f;
        def.Field(5) = Var(m_MinPitch);
        def.Field(6) = Var(m_MaxPitch);
        def.Field(7) = Var(m_ViewDistVar);
        SetMode(def);
        // SetMode stored a copy in m_Mode; def ends with this block, so the rest has to read the
        // stored one.
        record = &m_Mode;
    }
    const float dt = g_FrameTime;
    // A frame of no length would divide by zero below.
    if (dt > kEpsilon) {
        // The speed needed to arrive this frame is limited to the allowed one: from 3 to 5 in a
        // 0.1 second frame needs 20, and a limit of 4 gives a step of 0.4. Near the goal the
        // needed speed drops under the limit, so it arrives without overshooting.
        float step = Clamp((record->ViewDist() - m_ViewDist) / dt, -m_ViewDistRate, m_ViewDistRate);
        m_ViewDist += step * dt;
        float fov = CameraFov();
        float fovStep = Clamp((record->Fov() - fov) / dt, -m_FovRate, m_FovRate);
        SetCameraFov(fov + fovStep * dt);
    }
    // The turn keys' action flags turn the view as the yaw commands do (and the player with it).
    if (g_pCmdManager && !m_Target->IsDead()) {
        // Has to come before MouseLook, which scales these amounts down together with the mouse
        // movement.
        if (g_pCmdManager->GetAction(kActTurnLeft)) m_Look[0] -= Var(m_KeyboardSpeed);
        if (g_pCmdManager->GetAction(kActTurnRight)) m_Look[0] += Var(m_KeyboardSpeed);
    }
    MouseLook();

    float position[3], rotation[9];
    m_Target->GetWorldTransform(position, rotation);
    const float* up = rotation + 3;

    if (m_Look[0] != 0.0f) {
        float d[3];
        VecRotateAxis(m_ViewDir, up, m_Look[0], d);
        VecNorm(d);
        VecCopy(m_ViewDir, d);
    }
    // Field 9 is how far the heading may stray to either side of the centre in field 8, in
    // degrees; 0 leaves it unlimited.
    const float range = record->Field(9);
    if (range != 0.0f) {
        const float centre = record->Field(8);
        // Into [-180, 180] by a remainder: a centre of any size (it comes from
        // the camera-modes file) must not turn into a long loop.
        float a = std::fmod(Heading(m_ViewDir) * kRadToDeg - centre + 180.0f, 360.0f);
        // fmod keeps the sign of its first argument, so negatives are lifted by a full turn.
        // Heading 10 with centre 350 gives -160, then 200, then 20: the view is 20 degrees past
        // the centre, not 340 before it.
        if (a < 0.0f) a += 360.0f;
        a -= 180.0f;
        const float z[3] = {0.0f, 0.0f, 1.0f};
        if (a < -range) {
            VecRotateAxis(z, up, (centre - range) * kDegToRadRounded, m_ViewDir);
        } else if (a > range) {
            VecRotateAxis(z, up, (centre + range) * kDegToRadRounded, m_ViewDir);
        }
        VecNorm(m_ViewDir);
    }
    if (m_Look[1] != 0.0f) {
        float change = m_Look[1] * kRadToDeg;
        // m_Angles is in degrees while m_Look is in radians, hence the conversion. The limits are
        // applied here, before the kick is added.
        m_Angles[1] += Var(m_InverseY) != 0.0f ? -change : change;
        m_Angles[1] = Clamp(m_Angles[1], record->Field(5), record->Field(6));
    }
    // Taken before the pitch kick is added, so this frame's pitch kick moves the camera but not
    // the aim, which gets the aim kick instead.
    float aimPitch = m_Angles[1];
    if (!m_NoKick) {
        m_Angles[1] += m_PitchKick.Update(dt);
        float d[3];
        VecRotateAxis(m_ViewDir, up, m_YawKick.Update(dt) * -kDegToRadRounded, d);
        VecNorm(d);
        VecCopy(m_ViewDir, d);
        aimPitch -= m_AimKick.Update(dt);
    }
    if (m_Target->TestCmdFlag(16))
        m_Target->SetAimAngles(0.0f, 0.0f, 0.1f);
    else
        m_Target->SetAimAngles(0.0f, aimPitch, 0.1f);
    // The input has been used; left in place it would turn the view again next frame.
    for (float& v : m_Look) v = 0.0f;

    // The point looked at: the target shifted in the view's heading.
    const float* shift = m_Target->TestCmdFlag(1024) ? m_CrouchShift : m_Shift;
    const float heading = Heading(m_ViewDir) * kRadToDeg;
    const GxV3d yAxis{0.0f, 1.0f, 0.0f}, xAxis{1.0f, 0.0f, 0.0f};
    GxMatrix r;
    GxMatrixSetIdentity(&r);
    // Heading grows from +Z towards -X, hence the minus sign. Only the heading turns the shift, so
    // looking up or down does not move the point looked at.
    GxMatrixTurn(&r, &yAxis, -heading, gxCOMBINEREPLACE);
    float shifted[3];
    MapVector(shift, r, shifted);
    float point[3] = {position[0] + shifted[0], position[1] + shifted[1], position[2] + shifted[2]};
    if (m_TargetPointValid) {
        // The height follows at most 1.5 per second and stays within 1 of the target's.
        const float unsmoothed = point[1];
        point[1] = Clamp(point[1], m_TargetPoint[1] - 1.5f * dt, m_TargetPoint[1] + 1.5f * dt);
        // The second clamp wins over the first. In a 0.02 second frame the height may move 0.03,
        // but if the target drops by 5 at once the point still jumps to within 1 of it instead of
        // lagging behind.
        point[1] = Clamp(point[1], unsmoothed - 1.0f, unsmoothed + 1.0f);
    }
    VecCopy(m_TargetPoint, point);
    m_TargetPointValid = true;

    GxMatrix l;
    GxMatrixSetIdentity(&l);
    GxMatrixTurn(&l, &xAxis, m_Angles[1], gxCOMBINEREPLACE);
    // The heading turn goes outside the pitch turn, so that pitch tilts the view about its own
    // sideways axis whatever the heading.
    GxMatrixTurn(&l, &yAxis, -heading, gxCOMBINEOUTER);
    const float z[3] = {0.0f, 0.0f, 1.0f};
    float look[3];
    MapVector(z, l, look);
    float camera[3] = {point[0] - m_ViewDist * look[0], point[1] - m_ViewDist * look[1],
                       point[2] - m_ViewDist * look[2]};
    // Moves the camera along the line through the point looked at, so the look direction computed
    // above still fits.
    ObstaclePass(point, camera);
    const float worldUp[3] = {0.0f, 1.0f, 0.0f};
    if (g_pCamera) g_pCamera->SetFrame(camera, look, worldUp);
    VecCopy(m_CamPos, camera);
    VecCopy(m_LookPoint, point);
}

// Tests the sphere at points from a to b, both ends included, and gives the centre of the last
// free place before the first contact. On false, hit is not written. Steps are no longer than the
// radius below the step limit: length 1 and radius 0.3 give n = 3, so four steps of 0.25 and five
// tests.
bool CCameraManager::SweepSphere(const float a[3], const float b[3], float radius, float hit[3]) {
    if (!s_SphereQuery) return false;
    float dir[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float length = VecNorm(dir);
    // The number of steps is bounded: a view distance from a mode record can
    // be any number, and a sweep of a million steps would stall the frame.
    const float steps = radius > 0.0f ? length / radius : 0.0f;
    // The range is checked before the cast, since converting a float too large for the integer is
    // undefined; a value that is not a number ends up as 0.
    const int32_t n = steps >= 0.0f && steps < static_cast<float>(kMaxCameraSweepSteps) ? static_cast<int32_t>(steps)
                      : steps >= static_cast<float>(kMaxCameraSweepSteps)               ? kMaxCameraSweepSteps
                                                                                        : 0;
    const float step = length / static_cast<float>(n + 1);
    for (int32_t i = 0; i <= n + 1; ++i) {
        const float along = step * static_cast<float>(i);
        float p[3] = {a[0] + dir[0] * along, a[1] + dir[1] * along, a[2] + dir[2] * along};
        if (!s_SphereQuery(p, radius, 0x300)) continue;
        // Already blocked at the start: there is no earlier free place to back up to, so the start
        // itself is the answer.
        if (i == 0) {
            VecCopy(hit, a);
            return true;
        }
        // Back up by fifths of a step until the sphere is free.
        const float back = step * 0.2f;
        // Five fifths lead back to the previous test point, which was free, so no further backing
        // up is needed.
        for (int k = 0; k < 5; ++k) {
            for (int j = 0; j < 3; ++j) p[j] -= dir[j] * back;
            if (!s_SphereQuery(p, radius, 0x300)) break;
        }
        VecCopy(hit, p);
        return true;
    }
    return false;
}

// Sets the camera's distance from the point t, then pulls p in when something stands between them.
// Spheres of shrinking radius are swept towards the camera, and the size that finally gets through
// decides how far it comes in, so an obstacle that only grazes the path moves it little.
void CCameraManager::ObstaclePass(const float t[3], float p[3]) {
    float d[3] = {p[0] - t[0], p[1] - t[1], p[2] - t[2]};
    VecNorm(d);
    const float h = d[1];
    const float y = h > 0.0f ? Var(m_MaxY) : -Var(m_MinY);
    // Blends the distance by steepness: level with the point it is m_ViewDist, straight above it
    // is cg_cammaxy. With 4 and 2, a height part of 0.5 gives 2 + 2 * 0.5 = 3. Below the point the
    // sign of cg_camminy is turned, so -1 there means a distance of 1.
    const float distance = y + (m_ViewDist - y) * (1.0f - std::fabs(h));
    for (int i = 0; i < 3; ++i) p[i] = t[i] + d[i] * distance;

    const float r = Var(m_PassBy);
    m_LastPassBy = r;
    if (r <= kEpsilon) return;
    const float half = r * 0.5f;
    // One pass for each 0.001 between the full radius and half of it, about 150 for a radius of
    // 0.3.
    const int32_t passes = static_cast<int32_t>((r - half) * 999.99994f);
    float from[3], hit[3];
    VecCopy(from, t);
    float radius = r;
    float smallest = -1.0f;
    float hitAt[3] = {};
    int32_t pass = 0;
    // Each pass goes on from the last contact with a slightly smaller sphere until one reaches p
    // unhindered; smallest keeps the last radius that was stopped.
    for (; pass < passes; ++pass) {
        if (!SweepSphere(from, p, radius, hit)) break;
        smallest = radius;
        VecCopy(hitAt, hit);
        VecCopy(from, hit);
        radius -= 0.001f;
    }
    // Has to come before the next test: with a tiny radius there are no passes at all, and pass
    // would equal passes without a hit.
    if (smallest < 0.0f) return;          // the first pass hit nothing
    if (pass == passes) smallest = 0.0f;  // every pass hit
    float toHit[3] = {hitAt[0] - t[0], hitAt[1] - t[1], hitAt[2] - t[2]};
    const float hitDistance = VecLength(toHit);
    // Share of the way from the contact back out to the full distance. Radius 0.4 with smallest
    // 0.3 gives 0.1 / 0.2 = 0.5, so the camera stops halfway; if even the half-size sphere was
    // stopped it is 0 and the camera stays at the contact.
    const float k = Clamp((smallest - half) / (r - half), 0.0f, 1.0f);
    float dir[3] = {p[0] - t[0], p[1] - t[1], p[2] - t[2]};
    const float full = VecNorm(dir);
    const float pulled = hitDistance + (full - hitDistance) * k;
    for (int i = 0; i < 3; ++i) p[i] = t[i] + dir[i] * pulled;
}

// Looks around from a fixed position (fields 1 to 3). The direction is the base vector in fields 4
// to 6 turned by m_Angles, with limited speed and range, and is built anew each frame.
void CCameraManager::UpdateMoveMode() {
    const float dt = g_FrameTime;
    MouseLook();
    const float point[3] = {m_Mode.Field(1), m_Mode.Field(2), m_Mode.Field(3)};
    // Look point and camera position are the same here, which makes GetAimLine fall back to the
    // camera's direction.
    VecCopy(m_LookPoint, point);
    if (m_Look[0] != 0.0f) {
        // Field 15 is a turning speed in degrees per second: 90 in a 0.02 second frame allows 1.8
        // degrees, however fast the mouse moved.
        const float limit = dt * m_Mode.Field(15);
        m_Angles[0] += Clamp(m_Look[0] * kRadToDeg, -limit, limit);
        m_Angles[0] = Clamp(m_Angles[0], m_Mode.Field(13), m_Mode.Field(12));
    }
    if (m_Look[1] != 0.0f) {
        const float limit = dt * m_Mode.Field(14);
        m_Angles[1] += Clamp(m_Look[1] * kRadToDeg, -limit, limit);
        m_Angles[1] = Clamp(m_Angles[1], m_Mode.Field(11), m_Mode.Field(10));
    }
    for (float& v : m_Look) v = 0.0f;

    float fov = m_Mode.Field(9);
    if (m_TransitionLeft > 0.0f) {
        // Runs in a straight line from field 7 to field 9: from 60 to 40 in 2 seconds, with 1
        // second left, gives 40 - 1 * (40 - 60) / 2 = 50. When the time is used up, field 9
        // applies exactly.
        fov = m_Mode.Field(9) - m_TransitionLeft * (m_Mode.Field(9) - m_Mode.Field(7)) / m_TransitionTime;
        m_TransitionLeft -= dt;
    }
    m_Mode.Field(8) = fov;
    SetCameraFov(fov);

    float rows[9];
    Mat3FromAngles(m_Angles, rows);
    GxMatrix m;
    GxMatrixSetIdentity(&m);
    m.right = {rows[0], rows[1], rows[2]};
    m.up = {rows[3], rows[4], rows[5]};
    m.at = {rows[6], rows[7], rows[8]};
    const float base[3] = {m_Mode.Field(4), m_Mode.Field(5), m_Mode.Field(6)};
    float dir[3];
    MapVector(base, m, dir);
    if (!m_NoKick) {
        const float tilt[3] = {1.0f, 0.0f, 1.0f}, up[3] = {0.0f, 1.0f, 0.0f};
        float d[3];
        VecRotateAxis(dir, tilt, m_PitchKick.Update(dt) * -kDegToRadRounded, d);
        VecNorm(d);
        VecRotateAxis(d, up, m_YawKick.Update(dt) * kDegToRadRounded, dir);
        VecNorm(dir);
    }
    const float worldUp[3] = {0.0f, 1.0f, 0.0f};
    if (g_pCamera) g_pCamera->SetFrame(point, dir, worldUp);
    VecCopy(m_CamPos, point);
    // The followed player aims where the camera now looks.
    if (m_Target) {
        float aim[3];
        m_Target->GetAimDirection(aim);
    }
}

// Finds the key that covers the current time, blends into it from the key before, and drops keys
// no longer needed on the way. As in follow mode, a missing target switches to free flight.
void CCameraManager::UpdateTrack() {
    if (!m_Target) {
        if (m_FreeFlight) m_FreeFlight->SetFloat(1.0f);
        return;
    }
    if (m_Track.empty()) return;
    const float now = g_TotalTime;
    // A copy, because blending changes it and erasing from m_Track would invalidate a reference.
    TTrackKey current = m_Track.back();
    // Before any key has started the camera waits at the first key (the walk
    // below would otherwise run past them all and show the last one).
    bool started = false;
    size_t i = 0;
    while (i < m_Track.size()) {
        const TTrackKey& key = m_Track[i];
        if (key.start >= now) {
            ++i;
            if (i >= m_Track.size() && !started) current = m_Track.front();
            continue;
        }
        started = true;
        if (key.start + key.blend >= now) {
            current = key;
            // The first key has nothing to blend from and is shown at once. Otherwise a key
            // starting at 10 with blend 2 is a quarter of the way in at 10.5. The length check
            // avoids dividing by almost nothing.
            if (i > 0 && key.blend > kEpsilon) {
                const TTrackKey& prev = m_Track[i - 1];
                const float f = (now - key.start) / key.blend;
                for (int j = 0; j < 3; ++j) {
                    current.look[j] = prev.look[j] + (key.look[j] - prev.look[j]) * f;
                    current.position[j] = prev.position[j] + (key.position[j] - prev.position[j]) * f;
                }
                current.fov = prev.fov + (key.fov - prev.fov) * f;
            }
            break;
        }
        if (key.start + key.blend + key.hold >= now) {
            current = key;
            break;
        }
        // An older key: the one before it is no longer needed.
        if (i > 0)
            m_Track.erase(m_Track.begin() + static_cast<std::ptrdiff_t>(i - 1));
        else
            ++i;
        // Erasing shifts the later keys down, so i already names the next key, and the key just
        // passed stays in front of it as the source of its blend. When i runs off the end, the
        // last key is held.
        if (i >= m_Track.size()) current = m_Track.back();
    }
    SetCameraFov(current.fov);
    float dir[3] = {current.look[0] - current.position[0], current.look[1] - current.position[1],
                    current.look[2] - current.position[2]};
    VecNorm(dir);
    const float worldUp[3] = {0.0f, 1.0f, 0.0f};
    if (g_pCamera) g_pCamera->SetFrame(current.position, dir, worldUp);
    VecCopy(m_CamPos, current.position);
    VecCopy(m_LookPoint, current.look);
}

// Turns the library camera itself, reads its axes back and moves along them, so there is no
// separate flight state to keep in step.
void CCameraManager::FreeFlight() {
    if (g_pCmdManager) {
        struct {
            int32_t action;
            int axis;
            float value;
        } const kFlags[] = {
            {kActForward, 2, 1.0f},   {kActBack, 2, -1.0f},   {kActMoveLeft, 0, -1.0f},
            {kActMoveRight, 0, 1.0f}, {kActCrouch, 1, -1.0f}, {kActJump, 1, 1.0f},
        };
        for (const auto& f : kFlags) {
            if (!g_pCmdManager->GetAction(f.action)) continue;
            // An action flag replaces any amount a command left on this axis, and clearing it
            // makes it count for one frame.
            m_Move[f.axis] = f.value;
            g_pCmdManager->ClearAction(f.action);
        }
    }
    int32_t delta[2] = {0, 0};
    if (g_pInput) g_pInput->GetMouseDelta(delta);
    const float fov = CameraFov();
    // Rotate takes degrees, so the scale differs from MouseLook's: sensitivity 1, field of view 60
    // and 10 counts give 100, and 25 degrees after the factor below.
    m_Look[0] += Var(m_SensX) * fov * static_cast<float>(delta[0]) * 0.16666667f;
    m_Look[1] += Var(m_MPitch) * Var(m_SensY) * fov * static_cast<float>(delta[1]) * -0.041666668f;
    for (float& v : m_Look) v *= 0.25f;
    if (!g_pCamera) return;
    g_pCamera->Rotate(m_Look[0], m_Look[1], m_Look[2]);
    float position[3], forward[3], up[3];
    // Read after the turn, so that the movement follows the new direction.
    g_pCamera->GetFrameVectors(position, forward, up, nullptr);
    float side[3];
    Cross(forward, up, side);
    for (int i = 0; i < 3; ++i)
        position[i] += 0.25f * (m_Move[2] * forward[i] + m_Move[1] * up[i] + m_Move[0] * side[i]);
    // Without roll only the vertical part of the up vector is kept, which levels the camera in
    // SetFrame.
    if (Var(m_AllowRoll) == 0.0f) up[0] = up[2] = 0.0f;
    g_pCamera->SetFrame(position, forward, up);
    for (float& v : m_Move) v = 0.0f;
    for (float& v : m_Look) v = 0.0f;
}

// In free flight a command sets an amount, so repeating it within a frame adds nothing; otherwise
// turns add up in m_Look until the mode update uses them.
void CCameraManager::OnInputAction(int32_t id) {
    if (id == kInputPhysgun) {
        if (m_Game) m_Game->RespawnPhysgun();
        return;
    }
    const float speed = Var(m_KeyboardSpeed);
    if (Var(m_FreeFlight) != 0.0f) {
        switch (id) {
            case kInputForward: m_Move[2] = 0.25f * speed; break;
            case kInputBack: m_Move[2] = -0.25f * speed; break;
            case kInputMoveRight: m_Move[0] = 0.25f * speed; break;
            case kInputMoveLeft: m_Move[0] = -0.25f * speed; break;
            case kInputMoveUp: m_Move[1] = 0.25f * speed; break;
            case kInputMoveDown: m_Move[1] = -0.25f * speed; break;
            case kInputTurnLeft: m_Look[0] = -speed; break;
            case kInputTurnRight: m_Look[0] = speed; break;
            case kInputLookUp: m_Look[1] = speed * Var(m_MPitch); break;
            case kInputLookDown: m_Look[1] = -speed * Var(m_MPitch); break;
            case kInputBankLeft: m_Look[2] = -speed; break;
            case kInputBankRight: m_Look[2] = speed; break;
            default: break;
        }
        return;
    }
    // A dead target blocks turning and zooming, while having no target does not.
    if (m_Target && m_Target->IsDead()) return;
    switch (id) {
        // MouseLook later scales this by 0.01 to radians: a speed of 5 turns about 2.9 degrees.
        case kInputTurnLeft: m_Look[0] -= speed; break;
        case kInputTurnRight: m_Look[0] += speed; break;
        case kInputViewClose:
            // Writes the console variable only; m_ViewDist is left for UpdateFollow to change.
            if (m_ViewDistVar) m_ViewDistVar->SetFloat(Var(m_ViewDistVar) - Var(m_WheelSpeed));
            break;
        case kInputViewFar:
            if (m_ViewDistVar) m_ViewDistVar->SetFloat(Var(m_ViewDistVar) + Var(m_WheelSpeed));
            break;
        default: break;
    }
}

// Places the camera behind the new target at once, with no gliding over from the old one. The
// pointer is only borrowed: the target must outlive its use here or be replaced by null first.
void CCameraManager::SetTarget(ICameraTarget* target) {
    m_Target = target;
    if (!target) return;
    float position[3], rotation[9];
    target->GetWorldTransform(position, rotation);
    const float* shift = target->TestCmdFlag(1024) ? m_CrouchShift : m_Shift;
    const float* right = rotation;
    const float* up = rotation + 3;
    const float* forward = rotation + 6;
    for (int i = 0; i < 3; ++i)
        m_TargetPoint[i] = position[i] + shift[0] * right[i] + shift[1] * up[i] + shift[2] * forward[i];
    // The height smoothing in UpdateFollow starts from this point, not from the previous target's.
    m_TargetPointValid = true;
    VecCopy(m_LookPoint, m_TargetPoint);
    const float distance = Var(m_ViewDistVar);
    for (int i = 0; i < 3; ++i) m_CamPos[i] = m_TargetPoint[i] - distance * forward[i];
    const float worldUp[3] = {0.0f, 1.0f, 0.0f};
    if (g_pCamera) g_pCamera->SetFrame(m_CamPos, forward, worldUp);
    m_Angles[0] = 0.0f;
    // Starts with a pitch of 10 degrees, which the next follow update applies; the frame set above
    // is still level.
    m_Angles[1] = 10.0f;
    m_Angles[2] = 0.0f;
    VecCopy(m_ViewDir, forward);
    for (float& v : m_Look) v = 0.0f;
}

void CCameraManager::GetCameraPosition(float out[3]) {
    // Written first so that out holds a defined value when there is no camera or its
    // GetFrameVectors does nothing.
    VecSet(out, 0.0f, 0.0f, 0.0f);
    if (g_pCamera) g_pCamera->GetFrameVectors(out, nullptr, nullptr, nullptr);
}

void CCameraManager::GetCameraDirection(float out[3]) {
    VecSet(out, 0.0f, 0.0f, 1.0f);
    if (g_pCamera) g_pCamera->GetFrameVectors(nullptr, out, nullptr, nullptr);
}

void CCameraManager::GetCameraAngles(float out[3]) {
    float forward[3];
    GetCameraDirection(forward);
    out[0] = Heading(forward) * kRadToDeg;
    // Rounding can push the y of a unit vector just past 1, where asin has no result; the clamp
    // prevents that.
    out[1] = std::asin(Clamp(forward[1], -1.0f, 1.0f)) * kRadToDeg;
    out[2] = 0.0f;  // no roll is kept
}

// A line needs two different points. When the stored ones coincide, as in move mode, the end is
// moved along the camera's direction.
void CCameraManager::GetAimLine(float start[3], float end[3]) {
    VecCopy(start, m_CamPos);
    VecCopy(end, m_LookPoint);
    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
        float forward[3];
        GetCameraDirection(forward);
        VecAdd(end, forward);
    }
}

// The radius is the one ObstaclePass last used, or 0.01 if it has not run since Init.
void CCameraManager::GetLookPoint(float out[3], float* passByRadius) {
    VecCopy(out, m_LookPoint);
    if (passByRadius) *passByRadius = m_LastPassBy;
}

void CCameraManager::DumpCamera() {
    float position[3], angles[3];
    GetCameraPosition(position);
    GetCameraAngles(angles);
    ReportMessage(TempFormat("camera: origin %-.3f %-.3f %-.3f angles %-.3f %-.3f %-.3f", position[0], position[1],
                             position[2], angles[0], angles[1], angles[2]));
}

// One handler serves several commands and tells them apart by id. The game gets the action before
// the manager does.
void CmdCameraAction(CCmd* cmd) {
    if (!g_pCameraManager || !cmd) return;
    if (ICameraGame* game = g_pCameraManager->GetGame()) game->OnInputAction(cmd->GetId());
    g_pCameraManager->OnInputAction(cmd->GetId());
}

void CmdDumpCamera(CCmd*) {
    if (g_pCameraManager) g_pCameraManager->DumpCamera();
}
