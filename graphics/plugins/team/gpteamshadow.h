// Planar shadows of team players, shared by the team's pipelines: the state
// set-up and restore around a player's shadows, the projection onto the
// ground plane and the shadow draw from an instance block whose vertices are
// in the atomic's space (rigid parts, and bodies the processor skinned).
#pragma once
#include "graphics/gpteam.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9instance.h"

// What the shadow set-up changes and restores afterwards.
struct GpTeamShadowStates {
    DWORD shadeMode, zFunc, srcBlend, destBlend, alphaBlend, alphaTest, fogColour;
    DWORD fog;  // fog was on: the fog colour was made white
};

// Unbinds stage 0 and the pixel shader, and queues flat shading, Z less,
// destination colour x zero blending without alpha test, lighting and
// normalisation off, white fog (with fog on), stage 0 = the texture factor
// and the stencil test that lets a pixel be darkened once (not equal to 1,
// replace).
void GpTeamShadowStatesBegin(GpTeamShadowStates* kept);
// Stencil off, stage 0 back to the diffuse colour, the remembered states.
void GpTeamShadowStatesEnd(const GpTeamShadowStates* kept);
// The projection of shadow k of the player onto its ground plane: a point p
// maps to p + L (n . P - n . p), identity flags clear.
void GpTeamShadowMatrix(GxMatrix* out, const GpTeamPlayer* player, uint32_t k);
// The texture factor of a shadow of `strength` (clamped to 0-1): the colour
// bytes g = round((1 - strength) x 255), alpha 255 so that the target's
// alpha is kept.
DWORD GpTeamShadowFactor(float strength);
// Draws every shadow of the player from the block: world = the atomic
// frame's LTM x the shadow matrix, the block's first mesh's vertex shader
// (with that world's world x view x projection in c0-c3 when it has one).
// Nothing for a player without shadows.
void GpTeamShadowsDraw(GpAtomic* atomic, GpD9InstanceHeader* block, const GpTeamPlayer* player);
// After a body the skin plug-in drew (processor path): the player's shadows
// from the atomic's block. When the skin plug-in skinned it with a shader of
// its own, that shader (still bound, its bones still in the constants) draws
// the shadows. Nothing for a player without shadows.
void GpTeamShadowsAfterProcessorSkin(GpAtomic* atomic, const GpTeamPlayer* player);
