// Character physics (see charphys.h).
#include "physics/charphys.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmdchan/charstate.h"
#include "core/cmdchan/damageinfo.h"
#include "core/cmdchan/statecontroller.h"
#include "core/entities/characters.h"
#include "core/game/game.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/mathutil.h"
#include "core/util/utils.h"
#include "core/host.h"

namespace {

// The ground probe reaches this far below the feet.
const float kProbeBelow = 0.3f;
// Landing: the feet at most this far above the contact.
const float kLandHeight = 0.05f;
// Resting: the feet this close to the contact.
const float kRestDistance = 0.02f;
// The push-out's ground ray starts this high above the feet.
const float kGroundRayHeight = 1.2f;
// The sweep's ground segment starts this high above the stepped feet.
const float kSweepGroundHeight = 0.3f;
// Two planes whose cross product is shorter than this make no crease.
const float kMinCrease = 0.01f;
// CanWalk: the ground may rise or fall at most this much between samples.
const float kMaxWalkStep = 1.0f;
const float kWalkProbeDepth = 1000.0f;
// CanWalk samples at most this many points (a line of any length stays bounded).
const int32_t kMaxWalkSamples = 4096;
// The lower sphere steps over a face whose top is at most this far above
// the feet (a kerb, the first stair): the push-out's ground ray lifts the
// feet onto it once they stand over it.
const float kMaxStepHeight = 0.3f;
// Radii at or below zero from data are taken as this.
const float kMinRadius = 0.01f;
// A frame's motion is cut into at most this many sweep steps.
const int32_t kMaxSubSteps = 64;

// Query masks.
const uint32_t kMaskSphere = TF_STATIC_WORLD | TF_GROUP_1 | TF_SPHERE_DISTANCE;  // 0x302
const uint32_t kMaskSphereBack = kMaskSphere | TF_BACKFACE;                      // 0x342
const uint32_t kMaskGround = TF_STATIC_WORLD | TF_GROUP_1 | TF_BACKFACE;         // 0x340
const uint32_t kMaskRay = TF_STATIC_WORLD | TF_GROUP_1;                          // 0x300
const uint32_t kMaskWalkSphere = TF_STATIC_WORLD | TF_GROUP_1 | TF_ANY_HIT;      // 0x310

float Var(const char* name, float fallback) {
    CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar(name) : nullptr;
    return var ? var->GetFloatVal() : fallback;
}

// The groups of a mask that hold no object cannot be hit: leaving them out
// gives the same answer and lets the static world be asked alone.
uint32_t LiveMask(CColDet* colDet, uint32_t mask) {
    for (uint32_t group : {TF_GROUP_1, TF_GROUP_2, TF_GROUP_3, TF_GROUP_4})
        if ((mask & group) && colDet->GroupList(static_cast<int32_t>(group)).empty()) mask &= ~group;
    // Without groups a sphere's plain distance is its true distance.
    if (!(mask & TF_GROUPS)) mask &= ~TF_SPHERE_DISTANCE;
    return mask;
}

int32_t Trace(CColDet* colDet, const float a[3], const float b[3], uint32_t mask, TTraceResult* r) {
    return colDet->Trace(a, b, LiveMask(colDet, mask), r);
}

int32_t TestSphere(CColDet* colDet, const float centre[3], float radius, uint32_t mask, TTraceResult* r) {
    const uint32_t live = LiveMask(colDet, mask);
    if (r && (live & TF_SPHERE_DISTANCE)) {
        VecCopy(r->sphereCentre, centre);
        r->sphereRadius = radius;
    }
    return colDet->TestSphere(centre, radius, live, r);
}

// The point of the triangle t nearest to p.
void NearestOnTriangle(const float p[3], const float t[3][3], float out[3]) {
    float ab[3], ac[3], ap[3];
    VecSub(VecCopy(ab, t[1]), t[0]);
    VecSub(VecCopy(ac, t[2]), t[0]);
    VecSub(VecCopy(ap, p), t[0]);
    const float d1 = VecDot(ab, ap), d2 = VecDot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) {
        VecCopy(out, t[0]);
        return;
    }
    float bp[3];
    VecSub(VecCopy(bp, p), t[1]);
    const float d3 = VecDot(ab, bp), d4 = VecDot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) {
        VecCopy(out, t[1]);
        return;
    }
    float cp[3];
    VecSub(VecCopy(cp, p), t[2]);
    const float d5 = VecDot(ab, cp), d6 = VecDot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) {
        VecCopy(out, t[2]);
        return;
    }
    const float vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
    float s = 0.0f, u = 0.0f;  // out = t0 + s ab + u ac
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
        s = d1 / (d1 - d3);
    } else if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
        u = d2 / (d2 - d6);
    } else if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) {
        u = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        s = 1.0f - u;
    } else {
        const float sum = va + vb + vc;
        if (std::fabs(sum) <= kEpsilon) {  // a sliver: its first corner will do
            VecCopy(out, t[0]);
            return;
        }
        s = vb / sum;
        u = vc / sum;
    }
    for (int i = 0; i < 3; ++i) out[i] = t[0][i] + s * ab[i] + u * ac[i];
}

// Does the face a sphere test met (its corners in r, TF_TRIANGLE) stop a
// character's sphere? The test ranks faces by their planes, and near a
// face's edge the plane reaches the sphere where the face does not (the
// kerb's face under the lower sphere of a character on the road). The lower
// sphere also steps over a face whose top is at most kMaxStepHeight above
// the feet at feetY.
bool Stops(const TTraceResult& r, const float centre[3], float radius, bool lower, float feetY) {
    float nearest[3], d[3];
    NearestOnTriangle(centre, r.triangle, nearest);
    VecSub(VecCopy(d, centre), nearest);
    if (VecDot(d, d) >= radius * radius) return false;
    if (!lower) return true;
    const float top = std::max(r.triangle[0][1], std::max(r.triangle[1][1], r.triangle[2][1]));
    return top - feetY > kMaxStepHeight;
}

// v loses its part along -n (what points into the plane).
void RemoveInto(float v[3], const float n[3]) {
    const float d = VecDot(v, n);
    if (d >= 0.0f) return;
    for (int i = 0; i < 3; ++i) v[i] -= d * n[i];
}

void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// What the walk test found at sample points, found by the point's exact
// bits: an open-addressed table (lookups only; never walked in order).
class CWalkSamples {
public:
    struct Sample {
        uint32_t key[3];
        float height;    // of the ground found under the point
        uint8_t used;    // the slot holds a point
        uint8_t known;   // the ground was asked for
        uint8_t ground;  // walkable ground was found
        uint8_t room;    // 0 not asked yet, 1 both spheres have room, 2 they do not
    };
    // The sample of the point p, added (nothing known) when not yet met.
    // Valid until the next call.
    Sample* Find(const float p[3]) {
        uint32_t key[3];
        std::memcpy(key, p, sizeof(key));
        if ((m_Used + 1) * 4 > m_Slots.size() * 3) Grow();
        const size_t mask = m_Slots.size() - 1;
        for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
            Sample& s = m_Slots[i];
            if (!s.used) {
                s = Sample{{key[0], key[1], key[2]}, 0.0f, 1, 0, 0, 0};
                ++m_Used;
                return &s;
            }
            if (s.key[0] == key[0] && s.key[1] == key[1] && s.key[2] == key[2]) return &s;
        }
    }
    void Clear() {
        std::vector<Sample>().swap(m_Slots);
        m_Used = 0;
    }

private:
    static size_t Hash(const uint32_t key[3]) {
        uint64_t h = (uint64_t(key[0]) << 32 | key[1]) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t(key[2]) + (h >> 29)) * 0xC2B2AE3D27D4EB4Full;
        return size_t(h ^ (h >> 32));
    }
    void Grow() {
        std::vector<Sample> old;
        old.swap(m_Slots);
        m_Slots.assign(old.empty() ? 1024 : old.size() * 2, Sample{});
        m_Used = 0;
        for (const Sample& s : old)
            if (s.used) {
                float p[3];
                std::memcpy(p, s.key, sizeof(p));
                *Find(p) = s;
            }
    }

    std::vector<Sample> m_Slots;
    size_t m_Used = 0;
};

class CCharPhys : public IPP_CharPhys {
public:
    CCharPhys() {
        m_Flags = kCharPhysOnGround;
        m_ExternalValue = 1.0f;
        VecSet(m_ExternalNormal, 0.0f, 1.0f, 0.0f);
    }

    int32_t Init(const TCharPhysData* data) override;
    void SetLocalVelocity(const float v[3]) override { VecCopy(m_LocalVelocity, v); }
    void SetPosition(const float p[3]) override { VecCopy(m_Position, p); }
    const float* GetVelocity() override { return m_Velocity; }
    const float* GetPosition() override { return m_Position; }
    int32_t Update() override;
    void Jump() override;
    void SetEnabled(int32_t on) override {
        m_Flags = on ? (m_Flags | kCharPhysEnabled) : (m_Flags & ~kCharPhysEnabled);
    }
    int32_t IsEnabled() override { return (m_Flags & kCharPhysEnabled) != 0; }
    int32_t IsOnGround() override { return (m_Flags & kCharPhysOnGround) != 0; }
    void SetRoll(int32_t mode) override {
        m_Flags &= ~(kCharPhysRollLeft | kCharPhysRollRight);
        if (mode == 1) m_Flags |= kCharPhysRollLeft;
        if (mode == 2) m_Flags |= kCharPhysRollRight;
    }
    const TCharPhysData* GetData() override { return &m_Data; }
    int32_t CanWalk(const float from[3], const float to[3]) override;
    void KeepWalkSamples(int32_t on) override {
        m_KeepWalkSamples = on != 0;
        m_WalkSamples.Clear();
    }
    void SyncFromOwner() override;
    void SetHoldStill(int32_t value) override { m_HoldStill = value; }
    void MoveBy(const float delta[3]) override;
    void SetExternal(float value, const float normal[3]) override {
        m_ExternalValue = value;
        if (normal)
            VecCopy(m_ExternalNormal, normal);
        else
            VecSet(m_ExternalNormal, 0.0f, 1.0f, 0.0f);
    }
    const float* GetExternalNormal() override { return m_ExternalNormal; }
    float GetExternalValue() override { return m_ExternalValue; }

    uint32_t Flags() const { return m_Flags; }

private:
    // The item a push-out or sweep pass works on.
    enum EItem { kUpper, kLower, kLook, kGround };

    // The local wish velocity of a state.
    void WishVelocity(const TCharCmd& state, float out[3]) const;
    // The owner's ground point into m_Position; false without an owner.
    bool ReadOwner();
    void WriteOwner();
    void ProbeGround();
    void RestingTest();
    void LocalVelocityFromState();
    // Pushes the position out of what the item overlaps.
    void PushOut(EItem item);
    // The sweep passes of one step: the upper sphere, the lower sphere, the
    // look sphere (withLook, the player only) and the ground segment.
    void Sweep(float dt, bool withLook, bool fallDamage);
    // The frame's motion in sweep steps no longer than kMaxSweepStep.
    void Advance(float dt, bool withLook, bool fallDamage);
    void ApplyFallDamage(const float v[3], const float groundNormal[3]);
    bool LookSphere(float centre[3], float* radius) const;
    void DrawDebug() const;

    TCharPhysData m_Data = {};
    float m_LocalVelocity[3] = {};
    float m_Velocity[3] = {};
    float m_FallVelocity[3] = {};
    float m_Position[3] = {};
    float m_Contact[3] = {};
    float m_GroundNormal[3] = {0.0f, 1.0f, 0.0f};
    float m_ForwardSpeed = 1.5f, m_BackwardSpeed = 1.2f, m_StrafeSpeed = 1.5f, m_RollSpeed = 3.2f;
    float m_JumpSpeed = 3.0f, m_RunFactor = 4.0f, m_CrouchFactor = 0.8f;
    float m_DamageSpeedMin = 8.0f, m_DamageSpeedMax = 17.0f, m_DamageValue = 200.0f;
    float m_Gravity[3] = {0.0f, -9.8f, 0.0f};
    uint32_t m_Flags = 0;
    int32_t m_HoldStill = 0;
    float m_ExternalNormal[3] = {};
    float m_ExternalValue = 0.0f;
    // Set while a sweep pass has met the plane of the current motion.
    int32_t m_Planes = 0;
    float m_PlaneNormals[2][3] = {};
    // The owner's rotation as read this frame.
    float m_Rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // CanWalk's samples while kept (KeepWalkSamples).
    bool m_KeepWalkSamples = false;
    CWalkSamples m_WalkSamples;
};

int32_t CCharPhys::Init(const TCharPhysData* data) {
    m_Data = *data;
    // Room for other spheres is another question.
    m_WalkSamples.Clear();
    // A zero or negative radius from data would divide by zero in CanWalk.
    for (float* sphere : {m_Data.lower, m_Data.upper})
        if (!(sphere[3] > 0.0f)) sphere[3] = kMinRadius;
    VecSet(m_LocalVelocity, 0.0f, 0.0f, 0.0f);
    VecSet(m_Velocity, 0.0f, 0.0f, 0.0f);
    VecSet(m_FallVelocity, 0.0f, 0.0f, 0.0f);
    m_ForwardSpeed = Var("cg_playerspeed", 1.5f);
    m_BackwardSpeed = Var("cg_playerbackwardspeed", 1.2f);
    m_StrafeSpeed = Var("cg_playerstrafespeed", 1.5f);
    m_RollSpeed = Var("cg_playerrollspeed", 3.2f);
    m_JumpSpeed = Var("cg_playerjumpspeed", 3.0f);
    m_RunFactor = Var("cg_runmul", 4.0f);
    m_CrouchFactor = Var("cg_crouchmul", 0.8f);
    m_DamageSpeedMin = Var("r_damage_speed_min", 8.0f);
    m_DamageSpeedMax = Var("r_damage_speed_max", 17.0f);
    m_DamageValue = Var("r_damage_speed_value", 200.0f);
    VecSet(m_Gravity, 0.0f, -Var("cg_gravity", 9.8f), 0.0f);
    return 0;
}

void CCharPhys::WishVelocity(const TCharCmd& state, float out[3]) const {
    VecSet(out, 0.0f, 0.0f, 0.0f);
    if (m_HoldStill) return;
    const bool runs = (state.modifier & CC_MD_RUN) != 0;
    if (m_Flags & (kCharPhysRollLeft | kCharPhysRollRight)) {
        const float speed = runs ? m_RunFactor * m_StrafeSpeed : m_RollSpeed;
        out[0] = (m_Flags & kCharPhysRollLeft) ? speed : -speed;
        return;
    }
    const uint32_t move = state.movestate;
    if (move & CC_MS_FORWARD) out[2] = 1.0f;
    if (move & CC_MS_BACK) out[2] = -1.0f;
    if (move & CC_MS_LEFT) out[0] = 1.0f;
    if (move & CC_MS_RIGHT) out[0] = -1.0f;
    float speed = 0.0f;
    if (move & CC_MS_FORWARD)
        speed = m_ForwardSpeed;
    else if (move & CC_MS_BACK)
        speed = m_BackwardSpeed;
    else if (move == CC_MS_LEFT || move == CC_MS_RIGHT)
        speed = m_StrafeSpeed;
    const float factor = (state.modifier & CC_MD_CROUCH) ? m_CrouchFactor : runs ? m_RunFactor : 1.0f;
    if (VecNorm(out) > 0.0f) VecScale(out, speed * factor);
}

bool CCharPhys::ReadOwner() {
    if (!m_Data.entity) return false;
    m_Data.entity->GetTransform(m_Position, m_Rotation);
    return true;
}

void CCharPhys::WriteOwner() {
    if (m_Data.entity) m_Data.entity->SetTransform(m_Position, m_Rotation, 0);
}

void CCharPhys::SyncFromOwner() {
    if (m_Data.entity) m_Data.entity->GetWorldTransform(m_Position, m_Rotation);
}

void CCharPhys::RestingTest() {
    float d[3];
    VecSub(VecCopy(d, m_Position), m_Contact);
    if (VecLength(d) <= kRestDistance) m_Flags |= kCharPhysResting;
}

void CCharPhys::ProbeGround() {
    float from[3], to[3];
    VecAdd(VecCopy(from, m_Position), m_Data.upper);
    VecCopy(to, m_Position);
    to[1] -= kProbeBelow;
    TTraceResult r{};
    r.queryEntity = m_Data.entity;
    VecSet(r.direction, 0.0f, -1.0f, 0.0f);
    if (!g_pColDet || !Trace(g_pColDet, from, to, kMaskGround, &r)) {
        // Falling: the damage comes once, when the ground is met.
        m_Flags &= ~(kCharPhysOnGround | kCharPhysResting);
        return;
    }
    VecCopy(m_Contact, r.hitPoint);
    VecCopy(m_GroundNormal, r.normal);
    if (r.normal[1] < kWalkableNormalY) {
        m_Flags &= ~(kCharPhysOnGround | kCharPhysResting);
    } else if (m_Flags & kCharPhysOnGround) {
        RestingTest();
    } else if (m_Position[1] - m_Contact[1] <= kLandHeight && VecDot(m_Velocity, r.normal) < kEpsilon) {
        m_Flags |= kCharPhysOnGround;
        RestingTest();
        ApplyFallDamage(m_Velocity, m_GroundNormal);
    }
}

void CCharPhys::LocalVelocityFromState() {
    CStateController* controller = m_Data.stateController;
    if (!controller) {
        VecSet(m_LocalVelocity, 0.0f, 0.0f, 0.0f);
        return;
    }
    const TCharCmd cur = *controller->GetCurState();
    if (controller->IsLayerFree(2)) {
        WishVelocity(cur, m_LocalVelocity);
        return;
    }
    // Layer 2 (or 3) busy: the blend towards the state layer 2's transit leads to.
    const TTransit* transit = controller->GetLayerTransit(2);
    const TCharCmd next = transit->what == kTransitAll ? transit->next : ApplyTransitWords(cur, *transit);
    float a[3], b[3];
    WishVelocity(cur, a);
    WishVelocity(next, b);
    const float fade = transit->fadeTime;
    float t = fade <= kEpsilon ? 0.0f : controller->GetLayerElapsed(2) / fade;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    for (int i = 0; i < 3; ++i) m_LocalVelocity[i] = a[i] + (b[i] - a[i]) * t;
}

bool CCharPhys::LookSphere(float centre[3], float* radius) const {
    if (!g_pCameraManager || !m_Data.entity || static_cast<CEBase*>(m_Data.entity) != static_cast<CEBase*>(g_pPlayer))
        return false;
    g_pCameraManager->GetLookPoint(centre, radius);
    return *radius > 0.0f;
}

void CCharPhys::PushOut(EItem item) {
    if (!g_pColDet) return;
    TTraceResult r{};
    r.queryEntity = m_Data.entity;
    if (item == kGround) {
        float from[3];
        VecCopy(from, m_Position);
        from[1] += kGroundRayHeight;
        if (!Trace(g_pColDet, from, m_Position, kMaskRay, &r)) return;
        const float depth = kGroundRayHeight - r.distance;
        if (depth > 0.0f)
            for (int i = 0; i < 3; ++i) m_Position[i] += r.normal[i] * depth;
        return;
    }
    float centre[3], radius = 0.0f;
    if (item == kLook) {
        if (!LookSphere(centre, &radius)) return;
    } else {
        const float* sphere = item == kUpper ? m_Data.upper : m_Data.lower;
        VecAdd(VecCopy(centre, m_Position), sphere);
        radius = sphere[3];
    }
    if (!TestSphere(g_pColDet, centre, radius, kMaskSphere | TF_TRIANGLE, &r)) return;
    if (item != kLook && !Stops(r, centre, radius, item == kLower, m_Position[1])) return;
    const float depth = radius - r.distance;
    if (depth > 0.0f)
        for (int i = 0; i < 3; ++i) m_Position[i] += r.normal[i] * depth;
}

void CCharPhys::ApplyFallDamage(const float v[3], const float groundNormal[3]) {
    const float amount = FallDamage(v, groundNormal, m_DamageSpeedMin, m_DamageSpeedMax, m_DamageValue);
    if (amount <= 0.0f) return;
    if (!m_Data.entity) {
        // The system's own text: the damage has no owner to go to.
        KS_ERROR("ent");
        return;
    }
    TDamageInfo info;
    info.Init();
    info.SetHitPos(m_Position);
    float reversed[3] = {0.0f, -1.0f, 0.0f};
    if (m_Flags & kCharPhysOnGround) VecScale(VecCopy(reversed, groundNormal), -1.0f);
    info.SetNormal(reversed);
    info.SetDirection(reversed);
    info.damage = amount;
    m_Data.entity->OnDamage(&info);
}

// The sweep's passes share the contact planes they gather, so they stay in one function.
void CCharPhys::Sweep(float dt, bool withLook, bool fallDamage) {
    if (!g_pColDet) return;
    m_Planes = 0;
    float lookCentre[3] = {}, lookRadius = 0.0f;
    const bool look = withLook && LookSphere(lookCentre, &lookRadius);
    // The look sphere moves with the character.
    float lookOffset[3];
    VecSub(VecCopy(lookOffset, lookCentre), m_Position);
    const EItem items[4] = {kUpper, kLower, kLook, kGround};
    for (const EItem item : items) {
        if (item == kLook && !look) continue;
        float step[3];
        VecScale(VecCopy(step, m_Velocity), dt);
        const float length = VecLength(step);
        if (length > kMaxSweepStep) VecScale(step, kMaxSweepStep / length);
        TTraceResult r{};
        r.queryEntity = m_Data.entity;
        int32_t hit = 0;
        if (item == kGround) {
            float to[3], from[3];
            VecAdd(VecCopy(to, m_Position), step);
            VecCopy(from, to);
            from[1] += kSweepGroundHeight;
            VecSet(r.direction, 0.0f, -1.0f, 0.0f);
            hit = Trace(g_pColDet, from, to, kMaskGround, &r);
        } else {
            float centre[3];
            float radius;
            if (item == kLook) {
                VecAdd(VecCopy(centre, m_Position), lookOffset);
                radius = lookRadius;
            } else {
                const float* sphere = item == kUpper ? m_Data.upper : m_Data.lower;
                VecAdd(VecCopy(centre, m_Position), sphere);
                radius = sphere[3];
            }
            VecAdd(centre, step);
            uint32_t mask = kMaskSphere;
            if (length > 0.0f) {
                mask = kMaskSphereBack;
                VecCopy(r.direction, step);
            }
            hit = TestSphere(g_pColDet, centre, radius, mask | TF_TRIANGLE, &r);
            if (hit && item != kLook && !Stops(r, centre, radius, item == kLower, m_Position[1])) hit = 0;
        }
        if (!hit) continue;
        float n[3];
        VecCopy(n, r.normal);
        if (item == kGround) {
            if (fallDamage && m_DamageValue > 0.0f) ApplyFallDamage(m_Velocity, n);
            if (m_Planes == 0 && n[1] > kWalkableNormalY) VecSet(n, 0.0f, 1.0f, 0.0f);
            VecSet(m_FallVelocity, 0.0f, 0.0f, 0.0f);
        }
        if (m_Planes == 0) {
            RemoveInto(m_Velocity, n);
            VecCopy(m_PlaneNormals[0], n);
            m_Planes = 1;
        } else if (m_Planes == 1) {
            float crease[3];
            Cross(m_PlaneNormals[0], n, crease);
            if (VecLength(crease) > kMinCrease) {
                VecNorm(crease);
                VecScale(crease, VecDot(m_Velocity, crease));
                VecCopy(m_Velocity, crease);
            } else {
                RemoveInto(m_Velocity, n);
            }
            VecCopy(m_PlaneNormals[1], n);
            m_Planes = 2;
        } else {
            VecSet(m_Velocity, 0.0f, 0.0f, 0.0f);
            m_Planes = 3;
            return;
        }
    }
}

void CCharPhys::Advance(float dt, bool withLook, bool fallDamage) {
    // The frame's motion goes in steps no longer than the sweep tests, so
    // nothing thinner than a step is passed over (a run, a fall).
    float motion[3];
    VecScale(VecCopy(motion, m_Velocity), dt);
    int32_t steps = static_cast<int32_t>(std::ceil(VecLength(motion) / kMaxSweepStep));
    if (steps < 1) steps = 1;
    if (steps > kMaxSubSteps) steps = kMaxSubSteps;
    const float stepTime = dt / static_cast<float>(steps);
    for (int32_t i = 0; i < steps; ++i) {
        Sweep(stepTime, withLook, fallDamage);
        float move[3];
        VecScale(VecCopy(move, m_Velocity), stepTime);
        VecAdd(m_Position, move);
        if (m_Planes >= 3) break;
    }
}

int32_t CCharPhys::Update() {
    if (!(m_Flags & kCharPhysEnabled)) return 0;
    if (!ReadOwner()) return 0;
    const float dt = g_FrameTime;
    // 2. The ground.
    ProbeGround();
    // 3. Velocity: the wish on ground, gravity in the air.
    if (m_Flags & kCharPhysOnGround) {
        LocalVelocityFromState();
        const float* l = m_LocalVelocity;
        float rot[9], pos[3];
        if (m_Data.entity) {
            m_Data.entity->GetWorldTransform(pos, rot);
        } else {
            VecCopy(rot, m_Rotation);
            VecCopy(rot + 3, m_Rotation + 3);
            VecCopy(rot + 6, m_Rotation + 6);
        }
        for (int i = 0; i < 3; ++i) m_Velocity[i] = l[0] * rot[i] + l[1] * rot[3 + i] + l[2] * rot[6 + i];
        RemoveInto(m_Velocity, m_GroundNormal);
        float fall[3];
        VecAdd(m_FallVelocity, VecScale(VecCopy(fall, m_Gravity), dt));
        VecAdd(m_Velocity, m_FallVelocity);
    } else {
        float fall[3];
        VecAdd(m_Velocity, VecScale(VecCopy(fall, m_Gravity), dt));
    }
    // 4. Out of what the spheres, the look sphere and the ground ray overlap.
    for (EItem item : {kUpper, kLower, kLook, kGround}) PushOut(item);
    // 5-6. Swept in steps, then the owner follows.
    Advance(dt, true, true);
    WriteOwner();
    DrawDebug();
    return 0;
}

void CCharPhys::DrawDebug() const {
    // Drawn in the collision view (where debug drawing is on): a sphere is a
    // model read for every call, too dear for every character of every frame.
    if (!g_pDbgDraw || Var("r_debugdraw", 0.0f) == 0.0f || Var("r_drawcoldata", 0.0f) == 0.0f) return;
    for (const float* sphere : {m_Data.upper, m_Data.lower}) {
        float centre[3];
        VecAdd(VecCopy(centre, m_Position), sphere);
        g_pDbgDraw->AddSphere(centre, sphere[3], 0xFFFFFFFFu, 0.0f);
    }
    float look[3], radius = 0.0f;
    if (LookSphere(look, &radius)) g_pDbgDraw->AddSphere(look, radius, 0xFFFFFFFFu, 0.0f);
}

void CCharPhys::Jump() {
    if (!(m_Flags & kCharPhysEnabled)) return;
    VecCopy(m_Position, m_Contact);
    m_Position[1] += 0.01f;
    m_Velocity[1] += m_JumpSpeed;
    if (m_Data.entity) m_Data.entity->GetTransform(nullptr, m_Rotation);
    WriteOwner();
    m_Flags &= ~(kCharPhysOnGround | kCharPhysResting);
}

void CCharPhys::MoveBy(const float delta[3]) {
    if (!ReadOwner()) return;
    for (EItem item : {kUpper, kLower, kGround}) {
        PushOut(item);
        WriteOwner();
    }
    float saved[3];
    VecCopy(saved, m_Velocity);
    const float dt = g_FrameTime;
    float d[3];
    VecCopy(d, delta);
    const float length = VecLength(d);
    if (length > kMaxSweepStep) VecScale(d, kMaxSweepStep / length);
    if (dt <= kEpsilon)
        VecSet(m_Velocity, 0.0f, 0.0f, 0.0f);
    else
        VecScale(VecCopy(m_Velocity, d), 1.0f / dt);
    Advance(dt, false, false);
    WriteOwner();
    VecCopy(m_Velocity, saved);
}

// The walk test samples the line once and answers at the first sample that fails.
int32_t CCharPhys::CanWalk(const float from[3], const float to[3]) {
    if (!g_pColDet) return 0;
    float line[3];
    VecSub(VecCopy(line, to), from);
    const float length = VecLength(line);
    const float radius = m_Data.lower[3] > kMinRadius ? m_Data.lower[3] : kMinRadius;
    const float samples = std::floor(length / radius) + 1.0f;
    const int32_t count =
        samples < static_cast<float>(kMaxWalkSamples) ? static_cast<int32_t>(samples) : kMaxWalkSamples;
    // Nothing a walk test asks changes the collision groups: their masks are
    // the same for every sample.
    const uint32_t rayMask = LiveMask(g_pColDet, kMaskRay), sphereMask = LiveMask(g_pColDet, kMaskWalkSphere);
    float previousHeight = 0.0f;
    for (int32_t i = 0; i <= count; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(count);
        float p[3];
        for (int k = 0; k < 3; ++k) p[k] = from[k] + line[k] * t;
        // The ends of a line are the ends of others (a batch tests many lines
        // from each point, and back); those are kept. Points between repeat
        // less often than a table of them all costs in memory traffic.
        CWalkSamples::Sample local{};
        CWalkSamples::Sample* s = m_KeepWalkSamples && (i == 0 || i == count) ? m_WalkSamples.Find(p) : &local;
        float below[3];
        VecCopy(below, p);
        below[1] -= kWalkProbeDepth;
        TTraceResult r{};
        bool traced = false;
        if (!s->known) {
            s->ground = g_pColDet->Trace(p, below, rayMask, &r) && !(r.normal[1] < kWalkableNormalY);
            s->height = r.hitPoint[1];
            s->known = 1;
            traced = true;
        }
        if (!s->ground) return 0;
        if (i > 0 && std::fabs(s->height - previousHeight) > kMaxWalkStep) return 0;
        previousHeight = s->height;
        if (!s->room) {
            // A point first met where the step was too high: its ground again.
            if (!traced) g_pColDet->Trace(p, below, rayMask, &r);
            s->room = 1;
            for (const float* sphere : {m_Data.upper, m_Data.lower}) {
                float centre[3];
                VecAdd(VecCopy(centre, r.hitPoint), sphere);
                if (g_pColDet->TestSphere(centre, sphere[3], sphereMask, nullptr)) {
                    s->room = 2;
                    break;
                }
            }
        }
        if (s->room == 2) return 0;
    }
    return 1;
}

}  // namespace

IPP_CharPhys* IPP_CharPhys::create_new() {
    auto* physics = new CCharPhys;
    physics->SetEnabled(1);
    return physics;
}

float FallDamage(const float v[3], const float normal[3], float speedMin, float speedMax, float amount) {
    const float s = -VecDot(v, normal);
    if (s <= speedMin || speedMax <= speedMin) return 0.0f;
    return (s - speedMin) / (speedMax - speedMin) * amount;
}

void ClosestPointOnLine(const float point[3], const float a[3], const float b[3], float out[3]) {
    float ab[3], ap[3];
    VecSub(VecCopy(ab, b), a);
    VecSub(VecCopy(ap, point), a);
    const float len2 = VecDot(ab, ab);
    const float t = len2 > 0.0f ? VecDot(ap, ab) / len2 : 0.0f;
    for (int i = 0; i < 3; ++i) out[i] = a[i] + ab[i] * t;
}

void ClosestPointOnSegment(const float point[3], const float a[3], const float b[3], float out[3]) {
    float ab[3], ap[3];
    VecSub(VecCopy(ab, b), a);
    VecSub(VecCopy(ap, point), a);
    const float len2 = VecDot(ab, ab);
    float t = len2 > 0.0f ? VecDot(ap, ab) / len2 : 0.0f;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    for (int i = 0; i < 3; ++i) out[i] = a[i] + ab[i] * t;
}
