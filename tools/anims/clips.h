// The sample people's animations, made from code: poses keyed by hand or
// by simple periodic motion on the human skeleton (tools/worlds/human.h),
// written as keyframe animations of the hierarchy plug-in.
//
// Whole-body clips drive all nineteen bones. Upper-body clips drive the
// twelve bones under and including the spine (spine .. hand_r, node IDs 2
// to 13: the sub-hierarchy of node 2), so that they play over whatever the
// legs do. Loops end on their first pose.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/gtanim.h"
#include "graphics/gxmath.h"

namespace ks_anims {

constexpr int kBones = 19;
// The upper body: bones 1 .. 12 (node IDs 2 .. 13).
constexpr int kUpperFirst = 1;
constexpr int kUpperCount = 12;
// The node ID the upper-body clips are played under.
constexpr int32_t kUpperBodyNodeId = 2;

// Bone indices (node ID - 1).
enum Bone : int {
    kPelvis,
    kSpine,
    kChest,
    kNeck,
    kHead,
    kClavicleL,
    kUpperArmL,
    kForearmL,
    kHandL,
    kClavicleR,
    kUpperArmR,
    kForearmR,
    kHandR,
    kThighL,
    kShinL,
    kFootL,
    kThighR,
    kShinR,
    kFootR,
};

// A pose: per bone its turn in degrees about x (limbs hanging down swing
// back for positive values, the spine leans forward), y (turns to the
// body's left) and z (limbs hanging down swing toward +x, the body's left);
// applied z, then x, then y. shift moves the pelvis from its rest place.
struct Pose {
    float deg[kBones][3] = {};
    GxV3d shift = {0, 0, 0};
};

// An animation through the poses at the times given (seconds, ascending,
// the first 0, the last the duration), of bones first .. first+count-1.
GtAnimAnimation* FromPoses(const std::vector<float>& times, const std::vector<Pose>& poses, int first = 0,
                           int count = kBones);
// The rest pose held for a duration (two keys per bone).
GtAnimAnimation* MakeHeld(float duration, int first = 0, int count = kBones);

// The marker handlers characters react with (the ids their marker set-up
// registers): the end of a climb, the new weapon in the hand, the end of a
// reload, a weapon picked up from the ground.
enum MarkerHandler : int32_t { kClimbDone = 6, kWeaponInHand = 7, kReloadDone = 8, kWeaponTaken = 9 };

// An instant of a clip a character reacts to: seconds into the clip, handler.
struct Marker {
    float time;
    int32_t handler;
};

struct Clip {
    const char* file;  // the pack name, "anims/human/walk.anm"
    GtAnimAnimation* (*make)();
    // The animation id characters play it by (the matrices' anim index), or
    // -1 for a clip played only as a variant of a random list.
    int32_t id;
    std::vector<Marker> markers;
};
// Every clip the game's matrices, characters and random lists name.
const std::vector<Clip>& HumanClips();

// An animation id played from a random list of clips (data/pack/anims/human).
struct ClipList {
    int32_t id;
    const char* file;  // "anims/human/idle.anl"
};
const std::vector<ClipList>& HumanClipLists();

// Where the table of the human body's animations goes in the pack, and its
// text: an `anim` line per animation id (a clip or a random list) and an
// `anim_marker` line per marker, which the characters' entity blocks include.
extern const char* const kHumanAnimTable;  // "scripts/chars/human_anims.c"
std::string HumanAnimTableText();

}  // namespace ks_anims
