// Line sensors: segments on a body tested against the geometries of other
// bodies and the terrain.
#include <cmath>

#include "narrowphase/narrowphase.h"
#include "body/body_record.h"
#include "geometry/geometry_record.h"
#include "sensors/line_sensor.h"
#include "simulation/simulation_record.h"

namespace rigidbody {

namespace {

// The direction part of v (w cleared).
PhysVector SensorDir(const PhysVector& v) { return PhysVec(v.x, v.y, v.z); }

bool Finite(const PhysVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

float Comp(const PhysVector& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// Expects start and direction in the box's own frame; wf only turns the normal to world. For each
// axis just the face the segment could enter through is tried, so a segment that starts inside
// gives no hit. hitValue is the length left beyond the hit, so larger means nearer: with half
// sizes 1, start (-3, 0, 0), direction (4, 0, 0) and length 4, t is 2 / 4 = 0.5 and hitValue 2.
void SegmentBox(LineSensor& s, const GeometryRecord& g, const PhysMatrix& wf) {
    const PhysVector& st = s.start;
    const PhysVector& v = s.direction;
    for (int i = 0; i < 3; ++i) {
        float si = Comp(st, i), vi = Comp(v, i), h = g.shape[i];
        float dist, sign;
        // Division by vi would blow up here. A segment parallel to the slab either misses the box
        // outright or leaves the decision to the other axes.
        if (std::fabs(vi) < 1e-6f) {
            if (si >= h || si <= -h) return;
            continue;
        }
        if (vi > 0.0f) {
            if (si > -h) continue;
            dist = -h - si;
            sign = 1.0f;
        } else {
            if (si < h) continue;
            dist = si - h;
            sign = -1.0f;
        }
        if (dist > std::fabs(vi)) return;
        float t = dist / std::fabs(vi);
        PhysVector p = st + v * t;
        int j = (i + 1) % 3, k = (i + 2) % 3;
        float pj = Comp(p, j), pk = Comp(p, k);
        if (pj > -g.shape[j] && pj < g.shape[j] && pk > -g.shape[k] && pk < g.shape[k]) {
            s.hitValue = (1.0f - t) * s.length;
            s.hitNormal = SensorDir(wf.row[i]) * -sign;
            s.hitPoint = PhysVec(p.x, p.y, p.z, 1.0f);
            s.hitAttribute = g.material;
            return;
        }
    }
}

// Mesh vertices are used as they stand, so the segment must be in their frame; TestList passes
// world coordinates for that reason.
void SegmentMesh(LineSensor& s, const GeometryRecord& g) {
    if (g.meshIndices == nullptr || g.meshTriangles == nullptr || g.meshVertices == nullptr) return;
    const PhysVector st = SensorDir(s.start), v = SensorDir(s.direction);
    for (int32_t i = 0; i < g.meshIndexCount; ++i) {
        int32_t idx = g.meshIndices[i];
        if (idx < 0 || (g.meshTriangleCount > 0 && idx >= g.meshTriangleCount)) continue;
        const TerrainTriangle& tri = g.meshTriangles[idx];
        PhysVector a = SensorDir(g.meshVertices[tri.vertex[0]]);
        PhysVector b = SensorDir(g.meshVertices[tri.vertex[1]]);
        PhysVector c = SensorDir(g.meshVertices[tri.vertex[2]]);
        PhysVector n = PhysCross3(b - a, c - b);
        float l = PhysLength3(n);
        if (l == 0.0f) continue;
        n = n * (1.0f / l);
        float nv = PhysDot3(n, v);
        if (nv == 0.0f) continue;
        float t = (PhysDot3(n, a) - PhysDot3(n, st)) / nv;
        if (!(t >= 0.0f && t <= 1.0f)) continue;
        PhysVector p = st + v * t;
        const PhysVector* vs[3] = {&a, &b, &c};
        bool inside = true;
        for (int e = 0; e < 3 && inside; ++e) {
            const PhysVector& p0 = *vs[e];
            const PhysVector& p1 = *vs[(e + 1) % 3];
            const PhysVector& p2 = *vs[(e + 2) % 3];
            PhysVector edge = p1 - p0;
            // The point must lie on the same side of each edge as the opposite vertex, which works
            // for either winding. Points exactly on an edge count, so a segment through a shared
            // edge does not slip between two triangles.
            inside = PhysDot3(PhysCross3(edge, p2 - p0), PhysCross3(edge, p - p0)) >= 0.0f;
        }
        if (!inside) continue;
        float value = (1.0f - t) * s.length;
        // The nearest crossed triangle stands.
        if (value <= s.hitValue) continue;
        s.hitValue = value;
        // Both sides of a triangle can be hit; the normal is turned to face against the segment.
        s.hitNormal = nv <= 0.0f ? n : n * -1.0f;
        s.hitPoint = PhysVec(p.x, p.y, p.z, 1.0f);
        s.hitAttribute = tri.material;
    }
}

}  // namespace

// Must run before a new round of TestList, which only ever raises hitValue. The normal, point and
// attribute keep their old contents, so they mean something only while hitValue is above zero.
void LineSensor::ClearResults(LineSensor* list) {
    for (LineSensor* s = list; s; s = s->next) {
        s->hitValue = 0.0f;
        s->hitBody = nullptr;
    }
}

void LineSensor::SegmentTest(const GeometryRecord& g, const PhysMatrix& wf) {
    if (g.type == ConvexBox)
        SegmentBox(*this, g, wf);
    else if (g.type == ConvexTriangleMesh)
        SegmentMesh(*this, g);
}

// Keeps the best hit over all geometries of this body and over earlier calls, so calling it for
// one body after another leaves the nearest hit. A hit at the very end of the segment has value 0
// and does not count.
void LineSensor::TestList(LineSensor* list, const PhysMatrix& sensorTransform, const BoundingGeometry& other,
                          const PhysMatrix& otherTransform, BodyRecord* otherBody) {
    for (LineSensor* s = list; s; s = s->next) {
        PhysVector ws = PhysTransformPoint(sensorTransform, s->start);
        PhysVector wd = PhysRotate(sensorTransform, s->direction);
        int n = 0;
        for (const GeometryRecord* g = other.first; g != nullptr && n < other.count; g = g->next, ++n) {
            if (g->type != ConvexBox && g->type != ConvexTriangleMesh) continue;
            PhysMatrix wf =
                g->type == ConvexTriangleMesh ? PhysIdentityMatrix() : GeometryWorldFrame(*g, otherTransform);
            // The test runs on a scratch sensor in the geometry's frame, so the attached sensor
            // keeps its body-frame segment. The frame change is rigid, so values from different
            // geometries stay comparable.
            LineSensor work;
            work.length = s->length;
            work.hitValue = 0.0f;
            work.start = PhysRotateInverse(wf, ws - wf.row[3]);
            work.direction = PhysRotateInverse(wf, wd);
            work.SegmentTest(*g, wf);
            if (work.hitValue > 0.0f && work.hitValue > s->hitValue) {
                s->hitValue = work.hitValue;
                s->hitAttribute = work.hitAttribute;
                s->hitNormal = work.hitNormal;
                // Box hits come back in the box frame and are moved to world here; for meshes the
                // frame is the identity. The normal is already in world axes.
                s->hitPoint = PhysTransformPoint(wf, work.hitPoint);
                s->hitBody = otherBody;
            }
        }
    }
}

// Returns null for missing arguments, values that are not finite, or when the pool has no sensor
// to give; the body is then unchanged.
LineSensor* AttachLineSensor(Simulation* sim, BodyRecord* body, const PhysVector& start, const PhysVector& direction,
                             float length) {
    if (sim == nullptr || body == nullptr) return nullptr;
    if (!Finite(start) || !Finite(direction) || !std::isfinite(length)) return nullptr;
    LineSensor* s = sim->lineSensorPool.Take();
    if (s == nullptr) return nullptr;
    s->start = PhysVec(start.x, start.y, start.z, 1.0f);
    s->direction = SensorDir(direction);
    s->length = length;
    s->hitValue = 0.0f;
    s->hitBody = nullptr;
    s->prev = nullptr;
    s->next = body->sensorHead;
    if (body->sensorHead) body->sensorHead->prev = s;
    body->sensorHead = s;
    // Runs after linking, so the new sensor is already in the body's list.
    body->RefreshBounds();
    return s;
}

// body must be the one the sensor is attached to: a sensor without a predecessor hands its
// successor to that body as the new list head. The links are cleared before the record goes back
// to the pool.
void ReleaseLineSensor(Simulation* sim, BodyRecord* body, LineSensor* sensor) {
    if (sim == nullptr || body == nullptr || !sim->lineSensorPool.Owns(sensor)) return;
    if (sensor->prev)
        sensor->prev->next = sensor->next;
    else
        body->sensorHead = sensor->next;
    if (sensor->next) sensor->next->prev = sensor->prev;
    sensor->next = sensor->prev = nullptr;
    sim->lineSensorPool.Release(sensor);
}

}  // namespace rigidbody
