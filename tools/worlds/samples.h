// The sample models and the sample level, built in code through the graphics
// library: what ksworlds writes into the data set, and what the tests,
// fuzz seeds and benchmarks can build again without the files.
#pragma once
#include <cstdint>
#include <vector>
#include "graphics/gphanim.h"
#include "graphics/gpteam.h"
#include "graphics/gpworld.h"

namespace ks_samples {

// A crate: one box atomic, 24 vertices with per-face coordinates, textured "crate01".
GpClump* MakeCrate();
// The same crate in the sample set's wooden crate texture ("cratewood01"):
// the developer crates of the physics.
GpClump* MakeWoodCrate();
// Debris lying on the ground, each resting on its origin: a small stone
// (about 7 cm across) and a dry leaf (7 cm long).
GpClump* MakeDebrisStone();
GpClump* MakeDebrisLeaf();
// A barrel: a 16-sided cylinder ("panel01" on the side) with two caps ("crate01").
GpClump* MakeBarrel();
// A character: 13 frames (pelvis, spine, chest, neck, head, arms, forearms,
// thighs, shins), one box atomic per part, a light on the head.
GpClump* MakeCharacter();
// The same in a shirt colour; a standing one has its clump frame at its feet
// (the pelvis a metre above it), as the game's characters stand on their
// ground point.
GpClump* MakeCharacter(GxRGBA shirt, bool standing);
// A collider part of a character: its name, the centre and half size of its
// box relative to the standing character's feet.
struct ColliderBox {
    const char* name;
    GxV3d centre;
    GxV3d half;
};
// The thirteen parts of the standing character (pelvis ... shin_r), and the
// eight of a dog (body, neck, head, four legs, tail).
std::vector<ColliderBox> CharacterColliders();
std::vector<ColliderBox> DogColliders();
// One collider part as a box clump.
GpClump* MakeColliderBox(const ColliderBox& box);
// A weapon placeholder: a dark barrel along z with a grip, about 0.7 long.
GpClump* MakeWeapon();
// An item placeholder: a small olive ammunition box standing on the ground.
GpClump* MakeAmmoBox();
// The sample level: a floor, four walls and a ramp in two materials, as a
// world chunk written from its description (several sectors).
std::vector<uint8_t> SampleWorldBytes();
// A sky dome: a sphere of radius 5, faces turned inwards, prelit from blue
// overhead to haze at and below the horizon.
GpClump* MakeSkyDome();
// Show pieces for a texture: a cube of 0.8 m standing on its origin, the
// texture once on each face, and a sphere of radius 0.45 whose middle is
// 0.45 above its origin, the texture twice round it; lit, white.
GpClump* MakeShowcaseCube(const char* texture);
GpClump* MakeShowcaseSphere(const char* texture);
// The weapons the people carry, held by the right hand: the origin is the
// top of the grip (where the hand closes), the muzzle points along +z and
// the sights up (+y). A pistol ("gunmetal01"; 0.2 m long, its muzzle 0.157 m
// ahead of the grip) and a rifle ("gunmetal01", "gunwood01"; 1.1 m from butt
// to muzzle, the muzzle 0.752 m ahead).
GpClump* MakePistol();
GpClump* MakeRifle();
// A wooden club for close fighting ("gunwood01"; 0.66 m long, its head
// reaching 0.55 m ahead of the grip), held as the weapons are.
GpClump* MakeClub();
// A unit sphere, untextured yellow: the model debug spheres are drawn with.
GpClump* MakeDebugSphere();
// A blood decal: a square `size` metres across facing -z, 1 cm in front of
// z = 0 (the decal pools lay -z along a surface's normal), drawn with the
// splat picture "fx_blood" (dark red, its shape in alpha) on a white
// material. The decal pools lay the model at its own size.
GpClump* MakeDecal(float size);
// Effect models: a shell case (a small brass box along z), a tracer (one
// unit along y, thin, both sides), a muzzle flash (a flat cross in xy).
GpClump* MakeShellCase();
GpClump* MakeTracer();
GpClump* MakeMuzzleFlash();
// Number of frames of the character.
constexpr int kCharacterFrames = 13;
// The character as one skinned atomic on its pelvis frame: the thirteen
// parts' boxes in one geometry, each vertex on its part's bone (vertices at a
// joint shared 0.6 / 0.4 with the parent bone), the 13-node hierarchy (node
// IDs 1-13 in the frames' depth-first order) on the pelvis frame. Needs the
// hierarchy and skin plug-ins attached.
GpClump* MakeSkinnedCharacter();
// A one-second walk loop for that hierarchy: legs, knees and arms swing,
// the pelvis bobs.
GtAnimAnimation* MakeWalkAnimation();

// Crowd parts for the team plug-in: three skinned bodies (the skinned
// character in three shirt colours, entries 0-2), two hats on the head bone
// (3, 4) and two scarves on the chest bone (5, 6). Needs the hierarchy, skin
// and team plug-ins attached.
constexpr int kCrowdParts = 7;
GpTeamDictionary* MakeCrowdParts();
// A box atomic of one colour on a frame of its own carrying a node ID: a
// static crowd part (a hat, a scarf) on that bone, the box in bone space.
GpAtomic* MakeNodeBox(GxV3d centre, GxV3d half, GxRGBA colour, int32_t nodeID);
// The skinned character's 13-node hierarchy layout, on no frame: the base
// every crowd player copies.
GpHAnimHierarchy* MakeCrowdHierarchy();

// Everything a writer puts into a memory stream (empty on failure).
std::vector<uint8_t> WriteToMemory(bool (*write)(GxStream*, const void*), const void* object);
// The start of a chunk group (its name as a string chunk after a 32-bit
// field) and its end, as level and model files carry them.
bool PutGroupOpen(GxStream* s, const char* name);
bool PutGroupClose(GxStream* s);
// A texture-coordinate animation (linear keys) that moves the texture by
// (du, dv) in `seconds`, then starts again; needs the UV-animation plug-in.
GtAnimAnimation* MakeUVScroll(const char* name, float du, float dv, float seconds);
// A UV-animation dictionary holding `animation` (the caller keeps it).
bool PutUVDictionary(GxStream* s, GtAnimAnimation* animation);

}  // namespace ks_samples
