// A body's bounding box in body space and its box matrix.
#include "body/body_record.h"

#include "body/body_internal.h"

namespace rigidbody {

void BodyRecord::RefreshBounds() {
    bounds.RebuildFromGeometries();
    PhysVector lo, hi;
    bounds.ParentBounds(lo, hi);
    GrowBoundsBySensors(this, lo, hi);
    PhysVector half = (hi - lo) * 0.5f;
    bounds.shape[0] = half.x;
    bounds.shape[1] = half.y;
    bounds.shape[2] = half.z;
    bounds.frame.row[3].x = lo.x + half.x;
    bounds.frame.row[3].y = lo.y + half.y;
    bounds.frame.row[3].z = lo.z + half.z;
    for (int i = 0; i < 3; ++i) boxMatrix.row[i] = bounds.frame.row[i] * bounds.shape[i];
    boxMatrix.row[3] = bounds.frame.row[3];
}

}  // namespace rigidbody
