// A level description: the small text file from which kslevels builds a
// level (its world, collision world, visibility sets, lights, trigger
// regions, sky and AI node network). The format is documented in
// tools/levels/README.md; a new level is a new description.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/gxmath.h"

namespace ks_level {

// Points, directions and colours: the graphics library's vector, so that
// the level builder computes with graphics/gxv3dops.h.
using V3 = GxV3d;

// Compass directions of the description: n +z, s -z, e +x, w -x, up +y.
enum Facing : int32_t { kNorth, kSouth, kEast, kWest, kUp };

struct Material {
    std::string name, texture;
    float scale;  // metres of surface per repeat of the texture
    float shine;  // how much of the sky it reflects, 0 (none) .. 1
    float bump;   // the depth of its relief in texels, 0 (flat) .. 4
    int line;
};

// An axis-aligned solid (walls, buildings, slabs, steps, cover).
struct Box {
    V3 lo, hi;
    int material, top;  // top: the material of the upward face
    int line;
};

// A thin textured quad standing in front of a surface (a door, a window, a
// sign); its texture spans it once.
struct Panel {
    V3 lo, hi;  // the quad's extent; flat across its facing axis
    Facing facing;
    int material;
    int line;
};

// A sloped solid rising from y0 to y0 + height toward `up`.
struct Ramp {
    V3 lo, hi;  // footprint x/z and y0 (lo.y), top height (hi.y)
    Facing up;
    int material;  // the slope; -1 for the walking surface over a flight of steps (collision only)
    int side;      // the upright faces
    int line;
};

enum PropKind : int32_t { kCrateWood, kCrateMetal, kBarrelBlue, kBarrelRed, kBarrelYellow };
struct Prop {
    PropKind kind;
    V3 at;       // the middle of its bottom
    float yaw;   // degrees about +y
    float size;  // wooden crates: edge length
    int line;
};

enum SpawnKind : int32_t { kSpawnPlayer, kSpawnEnemy, kSpawnCivilian };
struct Spawn {
    SpawnKind kind;
    V3 at;
    float yaw;
    int line;
};

struct Region {
    int32_t id;
    V3 lo, hi;
    int line;
};

struct Node {
    V3 at;
    int line;
};

// AI hint types as the node network stores them.
enum HintType : int32_t { kHintNone = 0, kHintCoverMedium = 1, kHintCoverLow = 2 };
struct Hint {
    std::string name;
    HintType type;
    V3 at;
    float yaw, radius;
    int line;
};

struct Lamp {
    V3 at;
    float radius;
    V3 colour;
    int line;
};

struct Level {
    std::string file;  // the description's path, for messages
    std::string name;  // output file stem
    // Light: the sun (direction toward it from azimuth and elevation in
    // degrees; azimuth from +z toward +x), its colour, the sky light.
    float sunAzimuth = 135, sunElevation = 50;
    V3 sunColour = {0.62f, 0.58f, 0.5f};
    V3 ambient = {0.34f, 0.37f, 0.42f};
    // The sky as it should look on screen (0..1): overhead, at the horizon, cloud cover 0..1.
    V3 zenith = {0.25f, 0.45f, 0.78f}, horizon = {0.70f, 0.78f, 0.86f};
    float clouds = 0.4f;
    float detail = 0.75f;  // largest edge of a lit patch, metres
    // How far surfaces hide the sky's light from a point: farther ones do not
    // darken it (a yard's walls shade only what stands near them; under a
    // roof the whole floor is in its shade).
    float occlusion = 4.0f;
    std::vector<Material> materials;
    std::vector<Box> boxes;
    std::vector<Panel> panels;
    std::vector<Ramp> ramps;
    std::vector<Prop> props;
    std::vector<Spawn> spawns;
    std::vector<Region> regions;
    std::vector<Node> nodes;
    std::vector<Hint> hints;
    std::vector<Lamp> lamps;
    // Panes of glass (drawn see-through, reflecting the sky) and lit signs
    // (added to what lies behind, their light running along them).
    std::vector<Panel> glass, signs;
};

// Reads a description. On an error, false with `error` set to
// "<file>:<line>: <reason>" (the whole description is refused).
bool ParseFile(const std::string& path, Level* out, std::string* error);
// The same for text already in memory; `file` names it in messages.
bool ParseText(const std::string& file, const std::string& text, Level* out, std::string* error);

}  // namespace ks_level
