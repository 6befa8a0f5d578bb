/*
 * Turns bones gradually toward requested angles. AimAt and SetAimAngles both feed SetRequest,
 * which keeps one reusable request per kind and works out a speed for each axis. Update then moves
 * the unfinished requests by the frame time and passes their angles to the owner's 3D object
 * through Hand. Init must supply the owner first, since both aim calls return without one.
 */
#include "core/animator/bonecontrol.h"

#include <algorithm>
#include <cmath>

#include "core/entities/base.h"
#include "core/sys/objects/object3d.h"
#include "core/host.h"
#include "core/util/mathconst.h"

namespace {

// Aim pitch limits in degrees: up is negative.
const float kAimPitchUp = -45.0f;
const float kAimPitchDown = 20.0f;
// Closer than this an axis counts as there.
const float kAxisReached = 0.01f;

}  // namespace

CBoneController::~CBoneController() { Clear(); }

void CBoneController::Init(CEBase* owner) {
    m_Owner = owner;
    Clear();
    m_Requests.reserve(7);
}

void CBoneController::Reset() { m_NextAimTime = 0.0f; }

// The controller owns its requests, so they are deleted before the pointers are dropped.
void CBoneController::Clear() {
    for (TRequest* request : m_Requests) delete request;
    m_Requests.clear();
}

int32_t CBoneController::BoneRequestId(int32_t kind) {
    switch (kind) {
        case 1:
        case 2: return 112;
        case 3: return 444;
        case 4: return 122;
        case 5: return 211;
        case 6: return 121;
        default: return 111;
    }
}

// Without an owner or a 3D object the angles are dropped, yet Update still advances the request.
void CBoneController::Hand(int32_t boneRequestId, const float angles[3]) const {
    I3dObject* object = m_Owner ? m_Owner->Get3DObject() : nullptr;
    if (object) object->QueueBoneRequest1(boneRequestId, angles[0], angles[1], angles[2]);
}

void CBoneController::SetRequest(int32_t kind, float time, const float angles[3]) {
    TRequest* request = nullptr;
    for (auto it = m_Requests.rbegin(); it != m_Requests.rend() && !request; ++it)
        if ((*it)->kind == kind) request = *it;
    if (!request) {
        request = new TRequest{kind, 0.0f, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, BoneRequestId(kind), 0};
        m_Requests.push_back(request);
    }
    request->time = time;
    // Handled apart because the rate below divides by time.
    if (time == 0.0f) {
        for (int axis = 0; axis < 3; ++axis) {
            request->current[axis] = request->target[axis] = angles[axis];
            request->rate[axis] = 0.0f;
        }
        // The aim angles go to the bone (the only callers aim with kind 2).
        Hand(request->boneRequestId, m_AimAngles);
        request->finished = 1;
        return;
    }
    for (int axis = 0; axis < 3; ++axis) {
        // A nonzero target sets the speed by its own size, a zero target by the angle still to
        // undo: target 20 in 0.5 s gives 40 degrees per second, and returning from -30 to 0 in 0.5
        // s gives 60.
        const float from = angles[axis] != 0.0f ? angles[axis] : request->current[axis];
        request->rate[axis] = std::fabs(from / time);
        request->target[axis] = angles[axis];
    }
    request->finished = 0;
}

void CBoneController::AimAt(const float direction[3], float interval) {
    if (!m_Owner || g_TotalTime < m_NextAimTime) return;
    m_NextAimTime = g_TotalTime + interval;
    // Keeps the input within asin's domain. With y = 0.5 the pitch is -30; y = 1 gives -90, which
    // the limits cut to -45.
    const float y = std::max(-1.0f, std::min(1.0f, direction[1]));
    float pitch = -std::asin(y) * kRadToDeg;
    pitch = std::max(kAimPitchUp, std::min(kAimPitchDown, pitch));
    m_AimAngles[0] = 0.0f;
    m_AimAngles[1] = pitch;
    m_AimAngles[2] = 0.0f;
    SetRequest(kBoneKindAim, interval, m_AimAngles);
}

void CBoneController::SetAimAngles(float x, float y, float time) {
    if (!m_Owner) return;
    m_AimAngles[0] = x;
    m_AimAngles[1] = y;
    m_AimAngles[2] = 0.0f;
    SetRequest(kBoneKindAim, time, m_AimAngles);
}

// The target's sign picks the direction; for target 0 the sign of current does. A step past the
// target snaps onto it, so from 19 toward 20 a step of 2 ends at 20.
bool CBoneController::StepAxis(float& current, float target, float rate, float dt) {
    if (std::fabs(target - current) <= kAxisReached) {
        current = target;
        return true;
    }
    const float step = rate * dt;
    bool reached;
    if (target > 0.0f) {
        current += step;
        reached = current > target;
    } else if (target < 0.0f) {
        current -= step;
        reached = current < target;
    } else if (current <= 0.0f) {
        current += step;
        reached = current > 0.0f;
    } else {
        current -= step;
        reached = current < 0.0f;
    }
    if (reached) current = target;
    return reached;
}

void CBoneController::Update() {
    for (auto it = m_Requests.rbegin(); it != m_Requests.rend(); ++it) {
        TRequest* request = *it;
        if (request->finished) continue;
        bool all = true;
        for (int axis = 0; axis < 3; ++axis)
            all = StepAxis(request->current[axis], request->target[axis], request->rate[axis], g_FrameTime) && all;
        // Handed over before the request is marked finished, so the object also receives the final
        // angles.
        Hand(request->boneRequestId, request->current);
        if (all) request->finished = 1;
    }
}
