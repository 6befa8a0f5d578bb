// Stacks and islands: which rigid bodies rest on which.
//
// Every time a rigid body meets a body below it (the contact normal points
// against gravity) the lower body is registered as its support: the contact
// goes into the upper body's contact memory and the two bodies' member
// records join one island. An island is the set of rigid bodies linked by
// support contacts; bodies that rest only on animated bodies or the terrain
// belong to the simulation's lone-body island. The solver answers lone
// bodies one by one and solves every other island as a group, queueing the
// remembered contacts of its members as solver rows from the lowest supports
// upwards. The upkeep pass checks the supports every sub-step and takes
// islands apart for rebuilding in turn.
//
// StackRecord serves both roles: a member record (first pool, at most one
// per rigid body) and an island (second pool, plus the lone-body island).
#pragma once

#include <cstdint>

#include "core/pool.h"

namespace rigidbody {

struct Simulation;
struct RigidRecord;

struct StackRecord {
    // Member role.
    int32_t visited = 0;
    int32_t isNew = 0;  // exists only because its body served as a support
    int32_t unsupported = 0;
    StackRecord* island = nullptr;
    RigidRecord* body = nullptr;
    StackRecord* memberNext = nullptr;
    StackRecord* memberPrev = nullptr;
    // Island role.
    Simulation* simulation = nullptr;
    StackRecord* firstMember = nullptr;
    StackRecord* lastMember = nullptr;
    int32_t memberCount = 0;
    int32_t lone = 0;  // 1 only for the lone-body island
    int32_t allResting = 0;
    int32_t drawn = 0;
    PoolLinks<StackRecord> pool;

    // Island operations.
    void Append(StackRecord* member);
    void Remove(StackRecord* member);
    // Moves every member of this island to target (which must have members).
    void MergeInto(StackRecord* target);
    void VisitIsland();
    void VisitMember(int32_t add);
    bool TakeApart();
    // Empties the record (both roles).
    void ClearRecord();
};

}  // namespace rigidbody
