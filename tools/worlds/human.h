// The sample people: one human body (head, neck, torso, hips, arms, hands,
// legs and feet in proportion) skinned to a skeleton of nineteen bones, in
// outfits that are texture variants of one picture layout, and a walk for
// that skeleton.
//
// The skeleton: node IDs 1..19 in depth-first order, each bone's rest
// rotation the identity, its rest offset from its parent below (metres; the
// body faces +z, y up, its own left is +x, the feet stand on y = 0):
//   1 pelvis      root (0, 0.98, 0)    11 upperarm_r  10 (-0.15, 0, 0)
//   2 spine       1 (0, 0.10, 0)       12 forearm_r   11 (-0.03, -0.28, 0)
//   3 chest       2 (0, 0.22, 0)       13 hand_r      12 (-0.02, -0.25, 0)
//   4 neck        3 (0, 0.26, 0)       14 thigh_l     1 (0.09, -0.04, 0)
//   5 head        4 (0, 0.09, 0)       15 shin_l      14 (0, -0.44, 0)
//   6 clavicle_l  3 (0.04, 0.20, 0)    16 foot_l      15 (0, -0.42, 0)
//   7 upperarm_l  6 (0.15, 0, 0)       17 thigh_r     1 (-0.09, -0.04, 0)
//   8 forearm_l   7 (0.03, -0.28, 0)   18 shin_r      17 (0, -0.44, 0)
//   9 hand_l      8 (0.02, -0.25, 0)   19 foot_r      18 (0, -0.42, 0)
//  10 clavicle_r  3 (-0.04, 0.20, 0)
#pragma once
#include <cstdint>

#include "graphics/gphanim.h"
#include "graphics/gpteam.h"
#include "graphics/gtanim.h"

namespace ks_samples {

constexpr int kHumanBones = 19;

struct HumanBone {
    const char* name;
    int parent;    // index, -1 for the root
    GxV3d offset;  // rest offset from the parent's origin
};
extern const HumanBone kHumanSkeleton[kHumanBones];

// The outfits: the texture each body wears ("char_player" ...).
enum HumanOutfit : int32_t { kOutfitPlayer, kOutfitEnemyA, kOutfitEnemyB, kOutfitCivilian, kOutfitCount };
const char* HumanOutfitTexture(HumanOutfit outfit);

// A body in an outfit: the clump's frame on the ground, under it the
// nineteen frames of the skeleton (node IDs 1..19) with the hierarchy on the
// pelvis frame, and one skinned atomic on the pelvis frame. Needs the
// hierarchy and skin plug-ins attached.
GpClump* MakeHuman(HumanOutfit outfit);
// The skeleton's hierarchy layout, on no frame.
GpHAnimHierarchy* MakeHumanHierarchy();
// A one-second walk loop: legs stride with the knees and feet working, the
// arms swing against them, the hips bob and turn a little.
GtAnimAnimation* MakeHumanWalk();
// The rest pose held for a second (two keys per bone, every rotation the
// identity): how the body stands in its bind pose when an animation must run.
GtAnimAnimation* MakeHumanStill();
// The rotation (degrees about x) and the pelvis' lift of the walk at time t
// (0..1) for each bone, for a pose held still (the gallery's mid-walk).
void HumanWalkPose(float t, float degrees[kHumanBones], float* lift);

// Crowd parts for the team plug-in: three bodies (civilian, the first enemy,
// the second enemy: entries 0-2), a cap and a helmet on the head bone (3, 4)
// and two scarves on the chest bone (5, 6). Needs the hierarchy, skin and
// team plug-ins attached.
GpTeamDictionary* MakeHumanCrowdParts();

}  // namespace ks_samples
