// The terrain pass: every moving rigid body against the terrain triangles
// near its world box.
#include <algorithm>
#include <cstdint>
#include <cmath>

#include "collision/collision_internal.h"
#include "narrowphase/narrowphase.h"
#include "sensors/line_sensor.h"
#include "terrain/terrain_tree.h"
#include "timings/step_timer.h"

namespace rigidbody {

namespace {

bool CollectNode(void* context, const TerrainQuadTreeNode* node) {
    auto* nodes = static_cast<PhysicsArray<const TerrainQuadTreeNode*>*>(context);
    return nodes->Append(node);
}

// Points the terrain geometry at the triangles near the body's box, grown
// back along what the body travelled in its last position step so that a
// triangle it went through in that step is among them; false when there are
// none to test. The design asks for the triangles of the body's world box
// alone; a body faster than its own size per sub-step would then have left
// the triangle it crossed outside the box and fall through it, so the query
// (and the client's callback) sees the box grown by that travel.
bool FetchTerrain(Simulation* sim, RigidRecord* body, const PhysVector& travel, GeometryRecord& mesh) {
    PhysVector lo = body->worldMin, hi = body->worldMax;
    lo.x = std::min(lo.x, lo.x - travel.x);
    lo.y = std::min(lo.y, lo.y - travel.y);
    lo.z = std::min(lo.z, lo.z - travel.z);
    hi.x = std::max(hi.x, hi.x - travel.x);
    hi.y = std::max(hi.y, hi.y - travel.y);
    hi.z = std::max(hi.z, hi.z - travel.z);
    if (sim->terrainFetch) {
        int32_t* indices = nullptr;
        TerrainTriangle* triangles = nullptr;
        PhysVector* vertices = nullptr;
        int32_t indexCount = 0, triangleCount = 0;
        if (sim->timings) sim->timer->BeginQuery();
        sim->terrainFetch(&lo, &hi, &indices, &triangles, &vertices, &indexCount, &triangleCount, body->self);
        if (sim->timings) sim->timer->EndQuery();
        if (!indices || !triangles || !vertices || indexCount <= 0) indexCount = 0;
        mesh.MakeTriangleMesh(indices, indexCount, triangles, triangleCount, vertices);
        return true;
    }
    TerrainQuadTree* tree = sim->terrainTree;
    if (!tree) return false;
    if (sim->timings) sim->timer->BeginQuery();
    sim->terrainNodes.Clear();
    tree->root.Query(CollectNode, &sim->terrainNodes, lo, hi, 0);
    if (sim->terrainNodes.count == 0) return false;  // no candidates: no query time either
    // Each triangle once, in the order the nodes give them (between contacts of
    // equal depth the earlier candidate stays).
    PhysicsArray<int32_t>& ids = sim->terrainIndices;
    ids.Clear();
    const uint32_t stamp = tree->NextQueryStamp();
    for (int32_t i = 0; i < sim->terrainNodes.count; ++i)
        for (int32_t t : sim->terrainNodes.data[i]->triangles)
            if (tree->MarkSeen(t, stamp) && !ids.Append(t)) break;  // a failed growth loses the append
    if (sim->timings) sim->timer->EndQuery();
    mesh.MakeTriangleMesh(ids.data, ids.count, tree->triangleArray.data(),
                          static_cast<int32_t>(tree->triangleArray.size()), tree->vertices.data());
    return true;
}

}  // namespace

void Simulation::CollideWithTerrain() {
    AnimatedRecord* terrain = &terrainBody;
    BoundingGeometry& mesh = terrain->bounds;
    mesh.frame = PhysIdentityMatrix();
    mesh.next = mesh.prev = nullptr;
    mesh.first = &mesh;
    mesh.count = 1;
    static const PhysMatrix kIdentity = PhysIdentityMatrix();
    BodyList<RigidRecord>* lists[2] = {&activeRigid, &activeParticles};
    for (BodyList<RigidRecord>* list : lists) {
        for (RigidRecord* b = list->head; b; b = b->pool.next) {
            if (b->restState == kRestResting && !b->testedWhileResting) continue;
            // What the body travelled in its last position step: a centre that went
            // through a triangle is sent back the way it came.
            PhysVector travel = b->velocity * stepLength;
            travel.w = 0.0f;
            if (!(std::isfinite(travel.x) && std::isfinite(travel.y) && std::isfinite(travel.z))) travel = PhysVector();
            if (!FetchTerrain(this, b, travel, mesh)) continue;
            SolverRow contact;
            contact.touching = 0;
            SetTerrainApproach(&travel);
            CollideGeometrySets(contact, b->bounds, b->Transform(), mesh, kIdentity);
            SetTerrainApproach(nullptr);
            LineSensor::TestList(b->sensorHead, b->Transform(), mesh, kIdentity, terrain);
            if (contact.touching) {
                contact.bodyA = b;
                contact.bodyB = terrain;
                const int32_t response = responses.Lookup(b->collisionClass, kTerrainClass);
                if ((response & ResponseImpulse) && b->restState != kRestHeld && NormalCounts(contact.normal()))
                    RespondToContact(b, terrain, &contact);
                if ((response & ResponseReport) && collisionReport) collisionReport(FillTerrainReport(contact, b));
            }
            mesh.MakeTriangleMesh(nullptr, 0, nullptr, 0, nullptr);  // the arrays stay the client's
        }
    }
    mesh.type = ConvexBox;
    for (BodyList<RigidRecord>* list : lists) {
        for (RigidRecord* b = list->head; b; b = b->pool.next) {
            b->testedWhileResting = b->pushedOut ? 1 : 0;
            b->pushedOut = 0;
        }
    }
}

}  // namespace rigidbody
