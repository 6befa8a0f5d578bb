// Turning a destination into motion over the node network.
//
// What it is for. Each brain owns one navigation agent (AI_CreateNavAgent):
// a path finder (the node a character at a point can walk to, the full
// route from point to point), the node searches (a step into cover, a node
// hidden from a threat, a flanking node, with node reservation) and the
// navigator, which steers the brain's motor from waypoint to waypoint,
// re-plans a leg that overran its deadline and stops when the goal radius is
// reached.
//
// How data flows. The brain's tasks call NavigateTo with a request (a node,
// a point, or an entity to follow); the navigator makes a route (straight
// when the brain can walk there directly, else entry node -> network route
// -> exit node -> goal) and, every AI frame, turns and walks the character
// toward the current waypoint through the owner (IAI_NavOwner). A leg gets
// a deadline when it is taken: now + leg length / speed + 0.81 s, the speed
// being the walking speed times 1.05 (times the run or crouch factor for
// those stances). A leg still running at its deadline while the goal is more
// than 0.3 legs away is planned again as a walk to the goal point; a failed
// plan fails the brain's task. Following an entity re-plans at most every
// 0.61 s as waypoints are reached.
//
// Who owns what. The agent owns its route (a waypoint list); the network
// and the owner belong to the brain and the AI main.
#pragma once
#include <cstdint>

#include "core/ai/brain/ai_navowner.h"
#include "core/ai/nav/ai_nodenetwork.h"

class CEBase;

// Entry and exit nodes and whole routes.
class CAI_Pathfinder {
public:
    CAI_Pathfinder(IAI_NavOwner* owner, CAI_NodeNetwork* network) : m_pOwner(owner), m_pNetwork(network) {}

    // Whether a character at p can walk to the node (raised by 0.1: a clear
    // trace and the network's walk test).
    int32_t CanReachNode(const TAI_Vec3& p, const CAI_Node* node) const;
    // The node a character at from should enter the network by on its way
    // to to: one within 0.33 at once, else among the nodes within 10 units
    // the nearest to from (on another floor, |dy| > 0.7) or to to, that it
    // can reach. Null when none.
    CAI_Node* FindNearestNode(const TAI_Vec3& from, const TAI_Vec3& to) const;
    // A single waypoint at to (node id -1) when the brain can walk straight there.
    CAI_Waypoint* MakeDirectWaypoint(const TAI_Vec3& from, const TAI_Vec3& to) const;
    // entry point, the route entry..exit, to; null without entry, exit or route.
    CAI_Waypoint* BuildPath(const TAI_Vec3& from, const TAI_Vec3& to) const;

private:
    IAI_NavOwner* m_pOwner;
    CAI_NodeNetwork* m_pNetwork;
};

// Cover, hidden and flanking spots.
class CAI_NodeSearch {
public:
    CAI_NodeSearch(IAI_NavOwner* owner, CAI_NodeNetwork* network, const CAI_Pathfinder* finder)
        : m_pOwner(owner), m_pNetwork(network), m_pFinder(finder) {}

    // Where the brain is hidden from the threat by stepping sideways (up to
    // 5 steps of 1.5 each way along its right axis) to a place it can walk
    // to; its own position when already hidden. 1 found, 0 none.
    int32_t FindCoverStep(const float threat[3], float out[3]) const;
    // The first node, breadth-first from the brain's nearest node, 0.5 to
    // 50 from the brain, that the eye point cannot see; the walk keeps to
    // nodes nearer the brain than 1.5 times their distance to the threat
    // (squared) and skips reserved nodes.
    int32_t FindHiddenNode(const float threat[3], const float eye[3], float out[3]) const;
    // The first node, breadth-first, (dmin, dmax) from the brain on the side
    // the direction points to, while the brain sees the target; the node is
    // reserved for reserve seconds.
    int32_t FindFlankNode(const float target[3], const float direction[3], float out[3], float dmin, float dmax,
                          float reserve) const;

private:
    // Can the brain walk from `from` to `to`: straight, or is `to` a place
    // from which a node of the network can be reached?
    bool CanStepTo(const float from[3], const float to[3]) const;

    IAI_NavOwner* m_pOwner;
    CAI_NodeNetwork* m_pNetwork;
    const CAI_Pathfinder* m_pFinder;
};

// The route being followed.
struct CAI_Path {
    int32_t kind = -1;  // -1 none, 0 node, 1 point, 2 entity
    int32_t passed = 0;
    int32_t node = -1;
    TAI_Vec3 goal;
    CEBase* entity = nullptr;
    float radius = 0.0f;
    CAI_Waypoint* first = nullptr;
    CAI_Waypoint* current = nullptr;
    CAI_Link* link = nullptr;  // between the previous and the current waypoint, when both are nodes

    void Clear();
    bool IsLast() const { return current && !current->next; }
};

class CAI_Navigator : public IAI_NavAgent {
public:
    CAI_Navigator(IAI_NavOwner* owner, CAI_NodeNetwork* network);
    ~CAI_Navigator() override;
    CAI_Navigator(const CAI_Navigator&) = delete;
    CAI_Navigator& operator=(const CAI_Navigator&) = delete;

    // ---- IAI_NavAgent ----
    int32_t NavigateTo(const TNavRequest& request) override;
    void Frame() override;
    void Stop() override;
    int32_t IsFinished() override { return m_Finished; }
    int32_t HasRoute() override { return m_Path.first ? 1 : 0; }
    void SkipWaypoint() override;
    const float* GoalPos() override;
    const float* CurrentWaypoint() override;
    int32_t FindHiddenNode(const float threat[3], const float eye[3], float out[3]) override {
        return m_Search.FindHiddenNode(threat, eye, out);
    }
    int32_t FindCoverStep(const float threat[3], float out[3]) override { return m_Search.FindCoverStep(threat, out); }
    int32_t FindFlankNode(const float target[3], const float direction[3], float out[3], float dmin, float dmax,
                          float reserve) override {
        return m_Search.FindFlankNode(target, direction, out, dmin, dmax, reserve);
    }

    // The route failed: the brain's task fails, the motor stops.
    void Fail();
    const CAI_Path& Path() const { return m_Path; }
    float Deadline() const { return m_Deadline; }
    float LegDistance() const { return m_LegDistance; }
    const CAI_Pathfinder& Pathfinder() const { return m_Finder; }

private:
    TAI_Vec3 OwnPosition() const;
    void UpdateDeadline();
    // 1 when the frame was handled by reaching the current waypoint.
    int32_t CheckArrival();
    // Takes the next waypoint (the link to it when both are nodes) and walks to it.
    void Advance();
    void MoveToCurrent();

    IAI_NavOwner* m_pOwner;
    CAI_NodeNetwork* m_pNetwork;
    CAI_Pathfinder m_Finder;
    CAI_NodeSearch m_Search;
    CAI_Path m_Path;
    int32_t m_Finished = 1;
    float m_LegDistance = 1.0e30f;
    float m_Deadline = 1.0e30f;
    float m_ReplanTime = -1.0f;
    float m_Out[3] = {0.0f, 0.0f, 0.0f};
    float m_OutGoal[3] = {0.0f, 0.0f, 0.0f};
};

// The agent a brain steers by; a null network gives straight walks only.
IAI_NavAgent* AI_CreateNavAgent(IAI_NavOwner* owner, CAI_NodeNetwork* network);
