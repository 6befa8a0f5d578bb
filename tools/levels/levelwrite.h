// Writing a described level into the data folder, through the graphics
// library's writers (the library must be started with the world, PVS and
// user-data plug-ins attached):
//   worlds/<name>.level      the level's opaque textures, mipmapped and
//                            block-compressed (a texture dictionary in the
//                            device's form, see blocktex.h), then
//                            the drawn world with its visibility sets and
//                            baked light, then the chunk group "lights"
//                            (the sky's ambient light, the sun, the lamps)
//   worlds/<name>_col.world  the collision world
//   worlds/<name>_regions.level  the chunk group "regions_trig": one box
//                            per trigger region, named by its id; the map
//                            reads it with add_data after its col_data (the
//                            triggers join the collision world)
//   worlds/<name>.sky        the sky dome
//   worlds/<name>.nodes      the AI node network: the nodes, then the hints
//                            (the description's, and one "spawn_<kind>_<n>"
//                            hint of type none at each spawn point)
//   textures/sky_<name>.png  the sky's picture
// Every file is first written beside its place and only put there when all
// of them were written: a level that fails leaves nothing of itself.
#pragma once
#include <string>

#include "leveldesc.h"

namespace ks_level {

struct WriteReport {
    size_t vertices = 0, triangles = 0, collisionTriangles = 0, sectors = 0, nodes = 0, hints = 0;
    size_t compressedTextures = 0;  // textures the level file carries in block form
};

bool WriteLevel(const Level& level, const std::string& dataRoot, std::string* error, WriteReport* report = nullptr);

}  // namespace ks_level
