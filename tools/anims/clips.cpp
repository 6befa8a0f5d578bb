// The sample people's animations (see clips.h).
#include "clips.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "graphics/gphanim.h"
#include "human.h"

namespace ks_anims {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTau = 2 * kPi;

// The timing of the clips whose instants characters react to (their markers).
// A reload: the left hand fetches a clip and pushes it in; the reload is done
// as the hand settles on the weapon again, kSettle before the clip's end.
constexpr float kPistolReload = 1.2f;
constexpr float kRifleReload = 1.6f;
constexpr float kSettle = 0.1f;
// A weapon change: the right hand goes to the hip and comes back with the
// new weapon, which is in the hand at the middle of the clip.
constexpr float kChange = 0.5f;
constexpr float kChangeSwap = 0.25f;
// A climb: reach, pull up, stand on the ledge, where the character is put
// kClimbSettle before the clip's end.
constexpr float kClimb = 1.0f;
constexpr float kClimbSettle = 0.05f;
// Picking a weapon up: down to the ground, where the hand takes it, and up.
constexpr float kTake = 0.8f;
constexpr float kTakeGrab = 0.4f;
// A blow of the club, from cocked to cocked again.
constexpr float kStrike = 0.6f;

GtQuaternion Mul(const GtQuaternion& a, const GtQuaternion& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

GtQuaternion About(int axis, float degrees) {
    const float h = 0.5f * degrees * kPi / 180.0f;
    GtQuaternion q = {0, 0, 0, std::cos(h)};
    (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = std::sin(h);
    return q;
}

// z first, then x, then y.
GtQuaternion Turn(const float d[3]) { return Mul(About(1, d[1]), Mul(About(0, d[0]), About(2, d[2]))); }

float Smooth(float x) {
    x = std::min(1.0f, std::max(0.0f, x));
    return x * x * (3 - 2 * x);
}

// Poses sampled from a function of the phase (0 .. 1) at keys evenly spaced
// over the duration; the last key is the phase 1.
GtAnimAnimation* Sampled(float duration, int keys, const std::function<Pose(float)>& at, int first = 0,
                         int count = kBones) {
    std::vector<float> times;
    std::vector<Pose> poses;
    for (int k = 0; k < keys; ++k) {
        const float phase = float(k) / float(keys - 1);
        times.push_back(phase * duration);
        poses.push_back(at(phase));
    }
    return FromPoses(times, poses, first, count);
}

// Blends two poses (0: a, 1: b).
Pose Mix(const Pose& a, const Pose& b, float t) {
    Pose p;
    for (int i = 0; i < kBones; ++i)
        for (int j = 0; j < 3; ++j) p.deg[i][j] = a.deg[i][j] + (b.deg[i][j] - a.deg[i][j]) * t;
    p.shift = {a.shift.x + (b.shift.x - a.shift.x) * t, a.shift.y + (b.shift.y - a.shift.y) * t,
               a.shift.z + (b.shift.z - a.shift.z) * t};
    return p;
}

// Key poses at times: a clip through them with eased steps between, sampled
// finely enough that the easing shows.
GtAnimAnimation* Keyed(const std::vector<float>& times, const std::vector<Pose>& poses, int first = 0,
                       int count = kBones) {
    const float duration = times.back();
    const int keys = std::max(2, int(duration * 20.0f) + 1);
    return Sampled(
        duration, keys,
        [&](float phase) {
            const float t = phase * duration;
            size_t i = 0;
            while (i + 2 < times.size() && t > times[i + 1]) ++i;
            const float span = times[i + 1] - times[i];
            return Mix(poses[i], poses[i + 1], span > 0 ? Smooth((t - times[i]) / span) : 1.0f);
        },
        first, count);
}

// ---- poses ----

void SetArms(Pose& p, float upper, float fore) {
    p.deg[kUpperArmL][0] = p.deg[kUpperArmR][0] = upper;
    p.deg[kForearmL][0] = p.deg[kForearmR][0] = fore;
}

// A relaxed stand: arms a little away from the body and bent.
Pose Stand() {
    Pose p;
    p.deg[kUpperArmL][2] = 6;
    p.deg[kUpperArmR][2] = -6;
    SetArms(p, 2, -10);
    return p;
}

// The walk of the people (tools/worlds/human.h) with the hips' turn.
Pose WalkPose(float t) {
    Pose p;
    float degrees[kBones], lift;
    ks_samples::HumanWalkPose(t, degrees, &lift);
    for (int i = 0; i < kBones; ++i) p.deg[i][0] = degrees[i];
    const float twist = 5.0f * std::cos(kTau * t);
    p.deg[kPelvis][1] = twist;
    p.deg[kChest][1] = -0.8f * twist;
    p.deg[kUpperArmL][2] = 5;
    p.deg[kUpperArmR][2] = -5;
    p.shift.y = lift;
    return p;
}

// A running leg at phase q (0 the foot strikes ahead): thigh, knee, foot.
void RunLeg(float q, float* thigh, float* knee, float* foot) {
    q -= std::floor(q);
    *thigh = -38.0f * std::cos(kTau * q) - 8.0f;
    // Stance: the knee gives under the weight; swing: it folds high behind.
    *knee = q < 0.4f ? 22.0f * std::sin(kPi * q / 0.4f) : 100.0f * std::sin(kPi * (q - 0.4f) / 0.6f);
    *foot = q < 0.4f ? -10.0f * std::cos(kPi * q / 0.4f) : 25.0f * std::sin(kPi * (q - 0.4f) / 0.6f);
}

Pose RunPose(float t) {
    Pose p;
    float tl, kl, fl, tr, kr, fr;
    RunLeg(t, &tl, &kl, &fl);
    RunLeg(t + 0.5f, &tr, &kr, &fr);
    p.deg[kThighL][0] = tl, p.deg[kShinL][0] = kl, p.deg[kFootL][0] = fl;
    p.deg[kThighR][0] = tr, p.deg[kShinR][0] = kr, p.deg[kFootR][0] = fr;
    // Arms pump against the legs, elbows bent at a right angle.
    p.deg[kUpperArmL][0] = -0.9f * (tl + 8.0f);
    p.deg[kUpperArmR][0] = -0.9f * (tr + 8.0f);
    p.deg[kForearmL][0] = p.deg[kForearmR][0] = -85.0f;
    p.deg[kUpperArmL][2] = 10;
    p.deg[kUpperArmR][2] = -10;
    p.deg[kSpine][0] = 10.0f;
    p.deg[kNeck][0] = -6.0f;
    const float twist = 9.0f * std::cos(kTau * t);
    p.deg[kPelvis][1] = twist;
    p.deg[kChest][1] = -1.2f * twist;
    // Two bounces a stride: low as a foot takes the weight.
    p.shift.y = 0.045f * (0.5f - 0.5f * std::cos(2 * kTau * t)) - 0.06f;
    return p;
}

// A sideways step: the leading leg lifts out, then the trailing leg follows.
Pose StrafePose(float t, float side) {
    Pose p = Stand();
    const int lead = side > 0 ? kThighL : kThighR;
    const int trail = side > 0 ? kThighR : kThighL;
    const float a = t < 0.5f ? std::sin(kPi * t / 0.5f) : 0.0f;
    const float b = t >= 0.5f ? std::sin(kPi * (t - 0.5f) / 0.5f) : 0.0f;
    // Toward the side the body moves (+x for the left).
    p.deg[lead][2] = side * 16.0f * a;
    p.deg[lead + 1][0] = 28.0f * a;
    p.deg[lead][0] = -10.0f * a;
    p.deg[trail][2] = side * 7.0f * b;
    p.deg[trail + 1][0] = 24.0f * b;
    p.deg[trail][0] = -8.0f * b;
    p.deg[kPelvis][2] = side * 3.0f * (a - b);
    p.shift.y = -0.015f * (a + b);
    p.shift.x = side * 0.02f * (a - b);
    return p;
}

// Crouched: hips 0.42 m lower, thighs forward, shins back, feet flat.
Pose CrouchPose() {
    Pose p;
    p.shift.y = -0.42f;
    for (int thigh : {kThighL, kThighR}) {
        p.deg[thigh][0] = -82.0f;
        p.deg[thigh + 1][0] = 112.0f;
        p.deg[thigh + 2][0] = -30.0f;
    }
    p.deg[kThighL][2] = 8;
    p.deg[kThighR][2] = -8;
    p.deg[kSpine][0] = 32.0f;
    p.deg[kChest][0] = 8.0f;
    p.deg[kNeck][0] = -24.0f;
    p.deg[kUpperArmL][2] = 8;
    p.deg[kUpperArmR][2] = -8;
    SetArms(p, -25, -40);
    return p;
}

Pose CrouchWalkPose(float t) {
    Pose p = CrouchPose();
    for (int side = 0; side < 2; ++side) {
        const float q = t + 0.5f * float(side);
        const int thigh = side ? kThighR : kThighL;
        const float swing = std::cos(kTau * q);
        const float lift = std::max(0.0f, std::sin(kTau * q));
        p.deg[thigh][0] += -16.0f * swing;
        p.deg[thigh + 1][0] += -10.0f * swing + 14.0f * lift;
        p.deg[thigh + 2][0] += 8.0f * swing;
    }
    p.deg[kPelvis][1] = 6.0f * std::cos(kTau * t);
    p.shift.y += 0.02f * (0.5f - 0.5f * std::cos(2 * kTau * t));
    return p;
}

// A fall to the ground: the pelvis turns `fall` degrees about x (negative
// onto the back, positive onto the face) and comes down `slide` metres
// along z.
GtAnimAnimation* Death(float fall, float slide) {
    const float dir = fall < 0 ? -1.0f : 1.0f;
    Pose a = Stand();
    Pose b = Stand();
    b.shift = {0, -0.25f, slide * 0.2f};
    b.deg[kPelvis][0] = fall * 0.25f;
    for (int thigh : {kThighL, kThighR}) {
        b.deg[thigh][0] = -35.0f;
        b.deg[thigh + 1][0] = 60.0f;
    }
    b.deg[kSpine][0] = dir * 10.0f;
    b.deg[kHead][0] = -dir * 20.0f;
    b.deg[kUpperArmL][2] = 40;
    b.deg[kUpperArmR][2] = -40;
    SetArms(b, -30, -40);
    Pose c = b;
    c.shift = {0, -0.84f, slide};
    c.deg[kPelvis][0] = fall * 1.03f;
    for (int thigh : {kThighL, kThighR}) {
        c.deg[thigh][0] = -10.0f;
        c.deg[thigh + 1][0] = 25.0f;
        c.deg[thigh + 2][0] = 20.0f;
    }
    c.deg[kThighL][2] = 12;
    c.deg[kThighR][2] = -14;
    c.deg[kSpine][0] = 0;
    c.deg[kHead][0] = -dir * 10.0f;
    c.deg[kHead][1] = 25.0f;
    c.deg[kUpperArmL][2] = 70;
    c.deg[kUpperArmR][2] = -55;
    SetArms(c, dir * 20.0f, -25);
    Pose d = c;
    d.shift.y = -0.86f;
    d.deg[kPelvis][0] = fall;
    return Keyed({0.0f, 0.35f, 0.95f, 1.4f}, {a, b, c, d});
}

// ---- upper body ----

// The arms holding a one-handed weapon low, or aiming it: the right arm
// points it forward, the left hand supports it.
Pose PistolPose(float raise) {
    Pose p = Stand();
    p.deg[kUpperArmR][0] = -20.0f - 65.0f * raise;
    p.deg[kUpperArmR][2] = -6.0f + 14.0f * raise;
    p.deg[kForearmR][0] = -45.0f + 38.0f * raise;
    p.deg[kUpperArmL][0] = -70.0f * raise;
    p.deg[kUpperArmL][2] = 6.0f - 38.0f * raise;
    p.deg[kForearmL][0] = -10.0f - 30.0f * raise;
    p.deg[kChest][1] = 8.0f * raise;
    return p;
}

// A two-handed weapon across the body, or at the shoulder.
Pose RiflePose(float raise) {
    Pose p = Stand();
    p.deg[kUpperArmR][0] = -15.0f - 35.0f * raise;
    p.deg[kUpperArmR][2] = -20.0f + 12.0f * raise;
    p.deg[kForearmR][0] = -70.0f + 20.0f * raise;
    p.deg[kUpperArmL][0] = -45.0f - 30.0f * raise;
    p.deg[kUpperArmL][2] = -25.0f;
    p.deg[kForearmL][0] = -60.0f + 25.0f * raise;
    p.deg[kChest][1] = 15.0f * raise;
    p.deg[kHead][1] = -8.0f * raise;
    return p;
}

// A club in the right hand: carried low with the forearm a little forward,
// or cocked high above the shoulder for a blow, the left arm up in guard.
Pose ClubPose(float raise) {
    Pose p = Stand();
    p.deg[kUpperArmR][0] = -10.0f - 95.0f * raise;
    p.deg[kUpperArmR][2] = -8.0f + 16.0f * raise;
    p.deg[kForearmR][0] = -25.0f - 30.0f * raise;
    p.deg[kUpperArmL][0] = -35.0f * raise;
    p.deg[kUpperArmL][2] = 8.0f - 20.0f * raise;
    p.deg[kForearmL][0] = -15.0f - 60.0f * raise;
    p.deg[kChest][1] = 12.0f * raise;
    return p;
}

GtAnimAnimation* Upper(const std::vector<float>& times, const std::vector<Pose>& poses) {
    return Keyed(times, poses, kUpperFirst, kUpperCount);
}

GtAnimAnimation* HoldUpper(const Pose& pose, float duration) {
    return Sampled(
        duration, 5,
        [&](float t) {
            Pose p = pose;
            p.deg[kChest][0] += 1.5f * std::sin(kTau * t);  // breathing
            return p;
        },
        kUpperFirst, kUpperCount);
}

// A shot from the aim: the weapon's muzzle flips up by `kick` degrees at a
// quarter of the clip and comes back. The flip is the right arm's (the upper
// arm and the forearm share it, so the hand turns by the whole kick), the
// supporting arm follows it by half and the chest gives a little.
GtAnimAnimation* Shot(const Pose& aim, float duration, float kick) {
    Pose k = aim;
    k.deg[kUpperArmR][0] -= 0.4f * kick;
    k.deg[kForearmR][0] -= 0.6f * kick;
    k.deg[kUpperArmL][0] -= 0.2f * kick;
    k.deg[kChest][0] -= 0.1f * kick;
    return Upper({0.0f, 0.25f * duration, duration}, {aim, k, aim});
}

// A blow from the cocked club: the arm comes down and through in the first
// third of the clip, the chest turning into it and leaning after it, and is
// cocked again by the end.
GtAnimAnimation* Strike(const Pose& cocked, float duration) {
    Pose through = cocked;
    through.deg[kUpperArmR][0] = -30.0f;
    through.deg[kUpperArmR][2] = -4.0f;
    through.deg[kForearmR][0] = -10.0f;
    through.deg[kChest][1] = -14.0f;
    through.deg[kChest][0] = 10.0f;
    through.deg[kSpine][0] = 6.0f;
    return Upper({0.0f, 0.12f * duration, 0.35f * duration, duration}, {cocked, cocked, through, cocked});
}

GtAnimAnimation* Reload(const Pose& hold, float duration) {
    // The left hand goes down to the belt for a clip, up to the weapon, and back.
    Pose down = hold;
    down.deg[kUpperArmL][0] = 10.0f;
    down.deg[kUpperArmL][2] = 15.0f;
    down.deg[kForearmL][0] = -35.0f;
    down.deg[kHead][0] = 15.0f;
    Pose up = hold;
    up.deg[kUpperArmL][0] = hold.deg[kUpperArmL][0] - 10.0f;
    up.deg[kForearmL][0] = hold.deg[kForearmL][0] - 25.0f;
    up.deg[kHead][0] = 20.0f;
    up.deg[kUpperArmR][0] = hold.deg[kUpperArmR][0] + 15.0f;
    const float d = duration;
    return Upper({0, 0.25f * d, 0.45f * d, 0.7f * d, d - kSettle, d}, {hold, down, down, up, hold, hold});
}

GtAnimAnimation* Idle() {
    return Sampled(2.0f, 9, [](float t) {
        Pose p = Stand();
        p.deg[kSpine][0] = 1.0f + 1.2f * std::sin(kTau * t);
        p.deg[kChest][0] = -1.0f * std::sin(kTau * t);
        p.deg[kHead][0] = 1.5f * std::sin(kTau * t + 1.0f);
        p.deg[kUpperArmL][0] += 1.5f * std::sin(kTau * t);
        p.deg[kUpperArmR][0] += 1.5f * std::sin(kTau * t);
        p.deg[kThighL][2] = 3;
        p.deg[kThighR][2] = -3;
        p.shift.y = -0.005f * (0.5f - 0.5f * std::cos(kTau * t));
        return p;
    });
}

GtAnimAnimation* IdleLook() {
    return Sampled(3.0f, 13, [](float t) {
        Pose p = Stand();
        p.deg[kHead][1] = 35.0f * std::sin(kTau * t);
        p.deg[kNeck][1] = 10.0f * std::sin(kTau * t);
        p.deg[kSpine][0] = 1.0f + 1.0f * std::sin(2 * kTau * t);
        p.deg[kThighL][2] = 3;
        p.deg[kThighR][2] = -3;
        return p;
    });
}

GtAnimAnimation* Jump() {
    Pose a = Stand();
    Pose b = Stand();  // gathering
    b.shift.y = -0.14f;
    for (int thigh : {kThighL, kThighR}) {
        b.deg[thigh][0] = -40.0f;
        b.deg[thigh + 1][0] = 70.0f;
        b.deg[thigh + 2][0] = -30.0f;
    }
    b.deg[kSpine][0] = 20.0f;
    SetArms(b, 30, -20);
    Pose c = Stand();  // off the ground, stretched
    c.deg[kFootL][0] = c.deg[kFootR][0] = 25.0f;
    c.deg[kThighL][0] = -10.0f;
    c.deg[kShinL][0] = 25.0f;
    SetArms(c, -60, -30);
    return Keyed({0.0f, 0.15f, 0.4f}, {a, b, c});
}

GtAnimAnimation* Fall() {
    return Sampled(0.6f, 7, [](float t) {
        Pose p = Stand();
        const float s = std::sin(kTau * t);
        p.deg[kUpperArmL][2] = 55.0f + 10.0f * s;
        p.deg[kUpperArmR][2] = -55.0f + 10.0f * s;
        p.deg[kForearmL][0] = p.deg[kForearmR][0] = -30.0f;
        p.deg[kThighL][0] = -25.0f + 10.0f * s;
        p.deg[kShinL][0] = 40.0f;
        p.deg[kThighR][0] = -5.0f - 10.0f * s;
        p.deg[kShinR][0] = 20.0f;
        return p;
    });
}

GtAnimAnimation* Land() {
    Pose a = Stand();
    a.deg[kThighL][0] = -20.0f;
    a.deg[kShinL][0] = 30.0f;
    Pose b = Stand();
    b.shift.y = -0.2f;
    for (int thigh : {kThighL, kThighR}) {
        b.deg[thigh][0] = -50.0f;
        b.deg[thigh + 1][0] = 85.0f;
        b.deg[thigh + 2][0] = -35.0f;
    }
    b.deg[kSpine][0] = 20.0f;
    SetArms(b, -20, -30);
    return Keyed({0.0f, 0.12f, 0.35f}, {a, b, Stand()});
}

GtAnimAnimation* Climb() {
    Pose reach = Stand();
    SetArms(reach, -165, -10);
    reach.deg[kThighL][0] = -60.0f;
    reach.deg[kShinL][0] = 70.0f;
    Pose pull = reach;
    SetArms(pull, -120, -90);
    pull.shift.y = 0.25f;
    pull.deg[kThighL][0] = -90.0f;
    pull.deg[kShinL][0] = 100.0f;
    pull.deg[kSpine][0] = 25.0f;
    Pose top = Stand();
    top.deg[kSpine][0] = 15.0f;
    SetArms(top, -40, -30);
    return Keyed({0.0f, 0.3f * kClimb, 0.7f * kClimb, kClimb}, {Stand(), reach, pull, top});
}

GtAnimAnimation* Take() {
    // Knees bent and the back bowed, the right hand at the ground ahead.
    Pose down = Stand();
    down.shift.y = -0.38f;
    for (int thigh : {kThighL, kThighR}) {
        down.deg[thigh][0] = -70.0f;
        down.deg[thigh + 1][0] = 100.0f;
        down.deg[thigh + 2][0] = -30.0f;
    }
    down.deg[kSpine][0] = 35.0f;
    down.deg[kChest][0] = 15.0f;
    down.deg[kHead][0] = 10.0f;
    down.deg[kUpperArmR][0] = -35.0f;
    down.deg[kForearmR][0] = -15.0f;
    return Keyed({0.0f, kTakeGrab, kTake}, {Stand(), down, Stand()});
}

GtAnimAnimation* Hit() {
    Pose a = Stand();
    Pose b = Stand();
    b.deg[kSpine][0] = -14.0f;
    b.deg[kChest][0] = -10.0f;
    b.deg[kHead][0] = -18.0f;
    b.deg[kUpperArmL][2] = 30;
    b.deg[kUpperArmR][2] = -30;
    SetArms(b, -20, -35);
    return Upper({0.0f, 0.08f, 0.45f}, {a, b, a});
}

GtAnimAnimation* WeaponChange() {
    Pose a = Stand();
    Pose b = Stand();  // the right hand at the hip
    b.deg[kUpperArmR][0] = 25.0f;
    b.deg[kUpperArmR][2] = -20.0f;
    b.deg[kForearmR][0] = -60.0f;
    b.deg[kHead][0] = 10.0f;
    return Upper({0.0f, kChangeSwap, kChange}, {a, b, a});
}

}  // namespace

GtAnimAnimation* FromPoses(const std::vector<float>& times, const std::vector<Pose>& poses, int first, int count) {
    const int keys = int(std::min(times.size(), poses.size()));
    if (keys < 2 || first < 0 || count < 1 || first + count > kBones) return nullptr;
    const int32_t frames = keys * count;
    GtAnimAnimation* a = GtAnimAnimationNew(gpHANIMKEYFRAMETYPEID, frames, 0, times[size_t(keys - 1)]);
    if (!a) return nullptr;
    auto* out = static_cast<GpHAnimQuatKeyFrame*>(a->pFrames);
    // Key by key, every bone: the order the toolkit plays (each node's first
    // two keys, then the later ones as the running time reaches their
    // predecessors).
    for (int k = 0; k < keys; ++k)
        for (int i = 0; i < count; ++i) {
            const int bone = first + i;
            GpHAnimQuatKeyFrame& f = out[k * count + i];
            f.time = times[size_t(k)];
            f.q = Turn(poses[size_t(k)].deg[bone]);
            GxV3d off = ks_samples::kHumanSkeleton[bone].offset;
            if (bone == kPelvis)
                off = {off.x + poses[size_t(k)].shift.x, off.y + poses[size_t(k)].shift.y,
                       off.z + poses[size_t(k)].shift.z};
            f.t = off;
            f.prevFrame = k > 0 ? &out[(k - 1) * count + i] : nullptr;
        }
    return a;
}

GtAnimAnimation* MakeHeld(float duration, int first, int count) {
    return FromPoses({0.0f, duration}, {Pose(), Pose()}, first, count);
}

const std::vector<Clip>& HumanClips() {
    static const std::vector<Clip> clips = {
        {"anims/human/idle.anm", Idle, 18, {}},
        {"anims/human/idle_look.anm", IdleLook, -1, {}},
        {"anims/human/walk.anm", [] { return Sampled(1.0f, 17, WalkPose); }, 1, {}},
        {"anims/human/walk_back.anm",
         [] { return Sampled(1.1f, 17, [](float t) { return WalkPose(1.0f - t); }); },
         2,
         {}},
        {"anims/human/strafe_l.anm",
         [] { return Sampled(0.8f, 17, [](float t) { return StrafePose(t, 1.0f); }); },
         3,
         {}},
        {"anims/human/strafe_r.anm",
         [] { return Sampled(0.8f, 17, [](float t) { return StrafePose(t, -1.0f); }); },
         4,
         {}},
        {"anims/human/run.anm", [] { return Sampled(0.7f, 15, RunPose); }, 5, {}},
        {"anims/human/crouch.anm",
         [] {
             return Sampled(2.0f, 5, [](float t) {
                 Pose p = CrouchPose();
                 p.deg[kChest][0] += 1.5f * std::sin(kTau * t);
                 return p;
             });
         },
         6,
         {}},
        {"anims/human/crouch_walk.anm", [] { return Sampled(1.2f, 17, CrouchWalkPose); }, 7, {}},
        {"anims/human/jump.anm", Jump, 8, {}},
        {"anims/human/fall.anm", Fall, 9, {}},
        {"anims/human/land.anm", Land, 10, {}},
        {"anims/human/climb.anm", Climb, 11, {{kClimb - kClimbSettle, kClimbDone}}},
        {"anims/human/death_back.anm", [] { return Death(-90.0f, -0.55f); }, 13, {}},
        {"anims/human/death_front.anm", [] { return Death(90.0f, 0.5f); }, 14, {}},
        {"anims/human/hit.anm", Hit, 15, {}},
        {"anims/human/weapon_change.anm", WeaponChange, 16, {{kChangeSwap, kWeaponInHand}}},
        {"anims/human/take.anm", Take, 17, {{kTakeGrab, kWeaponTaken}}},
        {"anims/human/hold_pistol.anm", [] { return HoldUpper(PistolPose(0.0f), 2.0f); }, 20, {}},
        {"anims/human/aim_pistol.anm", [] { return HoldUpper(PistolPose(1.0f), 2.0f); }, 21, {}},
        {"anims/human/shoot_pistol.anm", [] { return Shot(PistolPose(1.0f), 0.25f, 10.0f); }, 22, {}},
        {"anims/human/reload_pistol.anm",
         [] { return Reload(PistolPose(0.0f), kPistolReload); },
         23,
         {{kPistolReload - kSettle, kReloadDone}}},
        {"anims/human/hold_rifle.anm", [] { return HoldUpper(RiflePose(0.0f), 2.0f); }, 30, {}},
        {"anims/human/aim_rifle.anm", [] { return HoldUpper(RiflePose(1.0f), 2.0f); }, 31, {}},
        {"anims/human/shoot_rifle.anm", [] { return Shot(RiflePose(1.0f), 0.2f, 6.0f); }, 32, {}},
        {"anims/human/reload_rifle.anm",
         [] { return Reload(RiflePose(0.0f), kRifleReload); },
         33,
         {{kRifleReload - kSettle, kReloadDone}}},
        {"anims/human/hold_club.anm", [] { return HoldUpper(ClubPose(0.0f), 2.0f); }, 40, {}},
        {"anims/human/ready_club.anm", [] { return HoldUpper(ClubPose(1.0f), 2.0f); }, 41, {}},
        {"anims/human/strike_club.anm", [] { return Strike(ClubPose(1.0f), kStrike); }, 42, {}},
    };
    return clips;
}

const std::vector<ClipList>& HumanClipLists() {
    static const std::vector<ClipList> lists = {{0, "anims/human/idle.anl"}, {12, "anims/human/death.anl"}};
    return lists;
}

const char* const kHumanAnimTable = "scripts/chars/human_anims.c";

std::string HumanAnimTableText() {
    std::map<int32_t, std::string> files;
    for (const ClipList& list : HumanClipLists()) files[list.id] = list.file;
    for (const Clip& clip : HumanClips())
        if (clip.id >= 0) files[clip.id] = clip.file;
    std::string text =
        "// The animations of a human character by the ids the animation matrices of\n"
        "// \"scripts/ani_matrix.c\" play, and the instants of them the character reacts\n"
        "// to: the end of a climb (handler 6), the new weapon in the hand (7), the end\n"
        "// of a reload (8) and a weapon picked up (9). Written by tools/anims with the\n"
        "// clips; included in the entity blocks of players and NPCs with the human body.\n";
    char line[160];
    for (const auto& entry : files) {
        std::snprintf(line, sizeof line, "anim %d %s\n", entry.first, entry.second.c_str());
        text += line;
    }
    for (const Clip& clip : HumanClips())
        for (const Marker& m : clip.markers) {
            std::snprintf(line, sizeof line, "anim_marker %d %g %d\n", clip.id, double(m.time), m.handler);
            text += line;
        }
    return text;
}

}  // namespace ks_anims
