// Pieces the team's render callbacks share: the player's material for one
// draw, the black silhouette of unlit elements and the material constants
// of the team vertex shaders.
#pragma once
#include <vector>

#include "graphics/gpteam.h"
#include "graphics/gxd3d9instance.h"

namespace gp_team {

// The material's colour replaced by the player's for one draw and put back after it.
class PlayerColour {
public:
    PlayerColour(GpMtl* material, const GpTeamPlayer* player);
    ~PlayerColour();
    PlayerColour(const PlayerColour&) = delete;
    PlayerColour& operator=(const PlayerColour&) = delete;
    GxRGBA colour() const { return now_; }

private:
    GpMtl* material_;
    GxRGBA kept_;
    GxRGBA now_;
};

// Every material of a geometry in the player's colour and texture while
// another plug-in draws it (the skin plug-in's own paths read the material
// itself), put back after it.
class PlayerMaterials {
public:
    PlayerMaterials(GpGeom* geometry, const GpTeamPlayer* player);
    ~PlayerMaterials();
    PlayerMaterials(const PlayerMaterials&) = delete;
    PlayerMaterials& operator=(const PlayerMaterials&) = delete;

private:
    struct Kept {
        GpMtl* material;
        GxRGBA colour;
        GxTexture* texture;
    };
    std::vector<Kept> kept_;
};

// D3DRS_CLIPPING from the current player's visibility class (off only when
// it is wholly inside), or from the atomic's own frustum test without a
// current player.
void ClippingDecide(void* object, uint8_t objectType);
// TRUE when an element is drawn as a black silhouette: unlit, without
// pre-lit colours and its first mesh without a vertex shader.
bool SilhouetteWanted(const GpD9InstanceHeader* header, uint32_t flags);
// Stage 0 for the silhouette (texture factor opaque black, the texture's
// alpha) and back to the diffuse colour after it.
void SilhouetteBegin();
void SilhouetteEnd();
// Vertex alpha for a mesh drawn in `colour`.
void VertexAlphaFor(const GpD9MeshInstance& mesh, GxRGBA colour);
// c4 and c6 of the team vertex shaders from the material (its current
// colour) and the team lighting; c7-c8 the environment rows for an
// environment-mapped material.
void MaterialConstantsUpload(const GpMtl* material);
// The environment rows c7 and c8 for an environment frame (null: the view).
void EnvironmentRows(GxFrame* frame, float rows[8]);
// The queued states sent and one mesh of the instance drawn.
void MeshDraw(const GpD9InstanceHeader* header, const GpD9MeshInstance& mesh);
// A pipeline of the driver's atomic node alone, with `render` and `lighting`
// as its callbacks; null when it cannot be built.
GxRenderPipe* AtomicPipeMake(int32_t slot, GpD9RenderFn render, GpD9LightingFn lighting);
// The team's material-effects render (slot 3 and the skinned slot 4).
void MatFXRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags);

}  // namespace gp_team

// The static render (slot 1).
void GpTeamStaticRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags);
