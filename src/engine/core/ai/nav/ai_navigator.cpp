/*
 * Plans a route for a character and drives it along, one waypoint at a time. NavigateTo turns a
 * request into a list of waypoints, a single straight one if the owner can walk it, else one
 * through the node network. Frame must then be called regularly: it checks the goal radius, the
 * deadline and the arrival at the current waypoint, and sends the motor on. The route, its
 * position and its goal live in m_Path, which is cleared on stop, failure and each new request.
 * The cover and flank searches use the same network and node finder but leave the route alone.
 */
#include "core/ai/nav/ai_navigator.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "core/ai/ai_main.h"
#include "core/cmd/cmdmanager.h"
#include "core/entities/base.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/host.h"

namespace {

// Within this of a waypoint (squared: 0.33²) it is reached.
const float kNavArriveSq = 0.1089f;
// Entry nodes are looked for within this (squared: 10²).
const float kNavEntryRangeSq = 100.0f;
// Start and goal farther apart in height than this lie on different floors.
const float kNavFloorStep = 0.7f;
// An entity being followed is planned for again at most this often.
const float kNavReplanPeriod = 0.61f;
// Goal radius of the requests the navigator makes itself when it plans again; equal to the arrival
// distance above.
const float kNavRequestRadius = 0.33f;

TAI_Vec3 NavVec(const float p[3]) { return {p[0], p[1], p[2]}; }
TAI_Vec3 NavRaised(TAI_Vec3 p, float dy) {
    p.y += dy;
    return p;
}
float NavDistSq(const TAI_Vec3& a, const TAI_Vec3& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}
void NavOut(const TAI_Vec3& p, float out[3]) {
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}
// The fallback is used both before the command manager exists and when the variable isn't
// registered.
float NavCvar(const char* name, float fallback) {
    CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar(name) : nullptr;
    return var ? var->GetFloatVal() : fallback;
}
int32_t NavLineClear(IAI_NavOwner* owner, const TAI_Vec3& a, const TAI_Vec3& b) {
    float fa[3], fb[3];
    NavOut(a, fa);
    NavOut(b, fb);
    return owner->LineClear(fa, fb, 1);
}

}  // namespace

// ---- path finder ----

int32_t CAI_Pathfinder::CanReachNode(const TAI_Vec3& p, const CAI_Node* node) const {
    // Both ends are lifted by the same 0.1, so the probe keeps the slope between the points but
    // doesn't run along the floor itself.
    if (!m_pNetwork || !node) return 0;
    return m_pNetwork->ProbeCanWalk(NavRaised(p, 0.1f), NavRaised(node->pos, 0.1f)) ? 1 : 0;
}

// Picks a node within 10 of from that can be walked to, with a preference that depends on height.
// On the same floor the node closest to the other end wins: of two walkable nodes 2 and 8 away,
// the farther one is taken if it lies nearer to to. On different floors the node closest to from
// wins, since closeness to a point above or below says little about the way there.
CAI_Node* CAI_Pathfinder::FindNearestNode(const TAI_Vec3& from, const TAI_Vec3& to) const {
    if (!m_pNetwork) return nullptr;
    struct Candidate {
        float key;
        CAI_Node* node;
    };
    std::vector<Candidate> candidates;
    for (int32_t i = 0; i < m_pNetwork->NodeCount(); ++i) {
        CAI_Node* n = m_pNetwork->GetNode(i);
        const float d2 = NavDistSq(n->pos, from);
        if (d2 > kNavEntryRangeSq) continue;
        // Already standing on a reachable node, so no better entry needs to be looked for.
        if (d2 <= kNavArriveSq && CanReachNode(from, n)) return n;
        candidates.push_back({d2, n});
    }
    auto byKey = [](const Candidate& a, const Candidate& b) { return a.key < b.key; };
    // This order also decides ties in the second sort: being stable, it leaves nodes equally far
    // from to in order of their distance from from.
    std::stable_sort(candidates.begin(), candidates.end(), byKey);
    if (std::fabs(from.y - to.y) <= kNavFloorStep) {
        for (Candidate& c : candidates) c.key = NavDistSq(c.node->pos, to);
        std::stable_sort(candidates.begin(), candidates.end(), byKey);
    }
    // The walk probe waits until the order is settled, so it runs only down to the first node that
    // passes.
    for (const Candidate& c : candidates)
        if (CanReachNode(from, c.node)) return c.node;
    return nullptr;
}

// The caller owns the returned waypoint. A nodeId of -1 marks a point that is no network node,
// which Advance relies on when it looks for a link.
CAI_Waypoint* CAI_Pathfinder::MakeDirectWaypoint(const TAI_Vec3& from, const TAI_Vec3& to) const {
    float f[3], t[3];
    NavOut(from, f);
    NavOut(to, t);
    if (!m_pOwner->TestMove(f, t)) return nullptr;
    CAI_Waypoint* w = new CAI_Waypoint;
    w->pos = to;
    w->nodeId = -1;
    return w;
}

// Joins three parts: the entry node's position, the network's path and the destination itself. The
// exit node is looked for with the arguments swapped, so nearness and walking are judged from the
// destination. Null when either node or the path between them is missing; nothing has been
// allocated here by then.
CAI_Waypoint* CAI_Pathfinder::BuildPath(const TAI_Vec3& from, const TAI_Vec3& to) const {
    CAI_Node* entry = FindNearestNode(from, to);
    CAI_Node* exit = FindNearestNode(to, from);
    if (!entry || !exit) return nullptr;
    CAI_Waypoint* route = m_pNetwork->FindPath(entry->id, exit->id);
    if (!route) return nullptr;
    CAI_Waypoint* first = new CAI_Waypoint;
    first->pos = entry->pos;
    first->nodeId = -1;
    first->next = route;
    CAI_Waypoint* last = route;
    while (last->next) last = last->next;
    // The network path ends at a node, so the real destination is added behind it. The whole chain
    // hangs on first and is freed from there by CAI_Path::Clear.
    last->next = new CAI_Waypoint;
    last->next->pos = to;
    last->next->nodeId = -1;
    return first;
}

// ---- node searches ----

bool CAI_NodeSearch::CanStepTo(const float from[3], const float to[3]) const {
    if (m_pOwner->TestMove(from, to)) return true;
    if (!m_pFinder) return false;
    const TAI_Vec3 a = NavVec(to), b = NavVec(from);
    return m_pFinder->FindNearestNode(a, b) != nullptr;
}

// Looks for a place to the side that the threat has no clear line to, and returns 0 with out
// untouched if there is none. Offsets along the right axis grow by 1.5 up to 7.5, and at each
// distance the positive side is tried before the negative one, so the nearest hidden spot wins.
int32_t CAI_NodeSearch::FindCoverStep(const float threat[3], float out[3]) const {
    AI_RunRecord().NoteCoverSearch();
    float p[3], axis[3];
    m_pOwner->GetOwnPosition(p);
    m_pOwner->GetRightAxis(axis);
    // Already hidden: the character's own position is the answer.
    if (!m_pOwner->LineClear(threat, p, 1)) {
        for (int k = 0; k < 3; ++k) out[k] = p[k];
        return 1;
    }
    for (int step = 1; step <= 5; ++step) {
        for (float side : {1.0f, -1.0f}) {
            float q[3];
            for (int k = 0; k < 3; ++k) q[k] = p[k] + side * float(step) * 1.5f * axis[k];
            // A step whose line is blocked because it lies inside the
            // obstacle (the crate beside the brain) is no place to go: it
            // counts only where the brain can walk to it, straight or from a
            // node of the network.
            if (!m_pOwner->LineClear(threat, q, 1) && CanStepTo(p, q)) {
                for (int k = 0; k < 3; ++k) out[k] = q[k];
                return 1;
            }
        }
    }
    return 0;
}

// Spreads breadth-first over the links from the node nearest the character, so the first fit is
// one of the fewest links away, not always the nearest in a straight line. Nodes reserved past the
// current time are neither chosen nor passed through.
int32_t CAI_NodeSearch::FindHiddenNode(const float threat[3], const float eye[3], float out[3]) const {
    AI_RunRecord().NoteCoverSearch();
    if (!m_pNetwork || m_pNetwork->NodeCount() == 0) return 0;
    float own[3];
    m_pOwner->GetOwnPosition(own);
    const TAI_Vec3 me = NavVec(own), danger = NavVec(threat), sight = NavVec(eye);
    CAI_Node* start = m_pFinder->FindNearestNode(me, me);
    if (!start) return 0;
    const float now = g_TotalTime;
    std::vector<char> seen(size_t(m_pNetwork->NodeCount()), 0);
    std::deque<CAI_Node*> queue{start};
    seen[size_t(start->id)] = 1;
    while (!queue.empty()) {
        CAI_Node* n = queue.front();
        queue.pop_front();
        if (n->busyUntil > now) continue;
        const float d2 = NavDistSq(n->pos, me);
        // Between 0.5 and 50 away (the limits are squared), and with the line from the eye to the
        // node blocked.
        if (d2 >= 0.25f && d2 <= 2500.0f && !NavLineClear(m_pOwner, sight, n->pos)) {
            NavOut(n->pos, out);
            return 1;
        }
        for (const CAI_Link* l : n->links) {
            CAI_Node* o = m_pNetwork->GetNode(l->Other(n->id));
            if (seen[size_t(o->id)] || o->busyUntil > now) continue;
            // Marked before the distance test. That test depends only on the node's position, so a
            // node refused once would be refused from any other link too.
            seen[size_t(o->id)] = 1;
            // Keeps the search from spreading toward the threat. A node 6 from the character and 5
            // from the threat passes (36 < 37.5); at 7 from the character it fails (49).
            if (NavDistSq(o->pos, me) < 1.5f * NavDistSq(o->pos, danger)) queue.push_back(o);
        }
    }
    return 0;
}

int32_t CAI_NodeSearch::FindFlankNode(const float target[3], const float direction[3], float out[3], float dmin,
                                      float dmax, float reserve) const {
    if (!m_pNetwork || m_pNetwork->NodeCount() == 0) return 0;
    float own[3];
    m_pOwner->GetOwnPosition(own);
    const TAI_Vec3 me = NavVec(own);
    CAI_Node* start = m_pFinder->FindNearestNode(me, me);
    if (!start) return 0;
    const float now = g_TotalTime;
    std::vector<char> seen(size_t(m_pNetwork->NodeCount()), 0);
    std::deque<CAI_Node*> queue{start};
    seen[size_t(start->id)] = 1;
    while (!queue.empty()) {
        CAI_Node* n = queue.front();
        queue.pop_front();
        // The start node is only a place to search from and can't be the answer, but its links are
        // still followed.
        if (n != start && n->busyUntil <= now) {
            const float d[3] = {me.x - n->pos.x, me.y - n->pos.y, me.z - n->pos.z};
            const float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            // The strict lower limit keeps d2 above zero, so the division by len below is sound
            // even with dmin 0.
            if (d2 > dmin * dmin && d2 < dmax * dmax) {
                const float len = std::sqrt(d2);
                // d points from the node back to the character, so a dot of zero or less means the
                // node lies on the side direction points to, or square to it. With direction
                // (1,0,0), a node 3 ahead on x gives -1 and passes; one 3 behind gives 1 and
                // doesn't.
                const float dot = (direction[0] * d[0] + direction[1] * d[1] + direction[2] * d[2]) / len;
                if (dot <= 0.0f && m_pOwner->LineClear(own, target, 1)) {
                    NavOut(n->pos, out);
                    // Holds the node for reserve seconds, so later searches of either kind on this
                    // network don't pick it meanwhile.
                    n->busyUntil = now + reserve;
                    return 1;
                }
            }
        }
        for (const CAI_Link* l : n->links) {
            CAI_Node* o = m_pNetwork->GetNode(l->Other(n->id));
            if (seen[size_t(o->id)] || o->busyUntil > now) continue;
            seen[size_t(o->id)] = 1;
            queue.push_back(o);
        }
    }
    return 0;
}

// ---- path ----

void CAI_Path::Clear() {
    // Freed from first and not from current, which only points into the same chain. goal, radius
    // and entity keep their old values; kind -1 is what tells Frame that there is nothing to
    // follow.
    AI_FreeRoute(first);
    first = current = nullptr;
    link = nullptr;
    kind = -1;
}

// ---- navigator ----

CAI_Navigator::CAI_Navigator(IAI_NavOwner* owner, CAI_NodeNetwork* network)
    : m_pOwner(owner), m_pNetwork(network), m_Finder(owner, network), m_Search(owner, network, &m_Finder) {}

CAI_Navigator::~CAI_Navigator() { m_Path.Clear(); }

TAI_Vec3 CAI_Navigator::OwnPosition() const {
    float p[3];
    m_pOwner->GetOwnPosition(p);
    return NavVec(p);
}

void CAI_Navigator::Stop() {
    m_Path.Clear();
    m_Finished = 1;
    m_pOwner->MotorStop();
}

void CAI_Navigator::Fail() {
    m_pOwner->FailTask();
    m_pOwner->MotorStop();
    m_Path.Clear();
    m_Finished = 1;
    m_pOwner->MotorStop();
}

// Returns a member buffer that the next call overwrites. The goal and the waypoint have separate
// buffers, so a caller can hold both at once.
const float* CAI_Navigator::GoalPos() {
    NavOut(m_Path.goal, m_OutGoal);
    return m_OutGoal;
}

const float* CAI_Navigator::CurrentWaypoint() {
    if (!m_Path.current) return nullptr;
    NavOut(m_Path.current->pos, m_Out);
    return m_Out;
}

// The earlier route is replaced in one step so that no half-set route is ever followed.
int32_t CAI_Navigator::NavigateTo(const TNavRequest& request) {
    // Cleared first because the paths that give up below go through Stop, which sets it again.
    m_Finished = 0;
    // The earlier route goes; the request's values take its place.
    m_Path.Clear();
    m_Path.kind = request.kind;
    m_Path.passed = request.passed;
    m_Path.node = request.node;
    m_Path.entity = request.entity;
    m_Path.radius = request.radius;
    switch (request.kind) {
        case 0:
            if (!m_pNetwork || request.node < 0 || request.node >= m_pNetwork->NodeCount()) {
                Stop();
                return 0;
            }
            m_Path.goal = m_pNetwork->GetNode(request.node)->pos;
            break;
        case 1: m_Path.goal = NavVec(request.pos); break;
        case 2: {
            if (!request.entity) {
                Stop();
                return 0;
            }
            float p[3];
            // The entity's position at this moment; Frame and CheckArrival take later movement
            // into account.
            request.entity->GetPosition(p);
            m_Path.goal = NavVec(p);
            break;
        }
        default: Stop(); return 0;
    }
    // Start and goal are lifted alike for the walk tests. The route's last waypoint thus lies 0.1
    // above m_Path.goal, which stays as requested.
    const TAI_Vec3 from = NavRaised(OwnPosition(), 0.1f), to = NavRaised(m_Path.goal, 0.1f);
    CAI_Waypoint* route = m_Finder.MakeDirectWaypoint(from, to);
    if (!route) route = m_Finder.BuildPath(from, to);
    if (!route) {
        Stop();
        return 0;
    }
    m_Path.first = m_Path.current = route;
    MoveToCurrent();
    UpdateDeadline();
    return 1;
}

void CAI_Navigator::MoveToCurrent() {
    float p[3];
    NavOut(m_Path.current->pos, p);
    m_pOwner->MotorMoveTo(p);
}

// Sets the time by which the current leg should be done. With the fallback values a running
// character makes 1.5 * 1.05 * 4 = 6.3 per second, so a leg of 6.3 takes 1 second and the deadline
// is 1.81 from now. A speed of zero leaves just the 0.81.
void CAI_Navigator::UpdateDeadline() {
    if (!m_Path.current) return;
    m_LegDistance = std::sqrt(NavDistSq(OwnPosition(), m_Path.current->pos));
    float speed = NavCvar("cg_playerspeed", 1.5f) * 1.05f;
    const int32_t stance = m_pOwner->GetMoveStance();
    if (stance == 2) speed *= NavCvar("cg_runmul", 4.0f);
    if (stance == 3) speed *= NavCvar("cg_crouchmul", 0.8f);
    // The time the leg takes at that speed, and a little more: a faster
    // character gets a shorter deadline.
    const float travel = speed > 0.0f ? m_LegDistance / speed : 0.0f;
    m_Deadline = g_TotalTime + travel + 0.81f;
}

// Must not be called on the last waypoint, as the next one is used without a test; both callers
// check IsLast first.
void CAI_Navigator::Advance() {
    CAI_Waypoint* previous = m_Path.current;
    m_Path.current = previous->next;
    m_Path.link = nullptr;
    // Only a leg between two network nodes has a link; legs from or to a loose point (nodeId -1)
    // leave it null.
    if (m_pNetwork && previous->nodeId >= 0 && m_Path.current->nodeId >= 0 &&
        previous->nodeId < m_pNetwork->NodeCount())
        m_Path.link = m_pNetwork->GetNode(previous->nodeId)->FindLinkTo(m_Path.current->nodeId);
    MoveToCurrent();
}

int32_t CAI_Navigator::CheckArrival() {
    if (NavDistSq(OwnPosition(), m_Path.current->pos) >= kNavArriveSq) return 0;
    if (m_Path.IsLast()) {
        Stop();
        return 1;
    }
    // A followed entity may have moved since the route was made, so reaching a waypoint on the way
    // is used to plan afresh. Within 0.61 of the last such plan the old route is simply continued.
    if (m_Path.kind == 2 && g_TotalTime > m_ReplanTime) {
        m_ReplanTime = g_TotalTime + kNavReplanPeriod;
        TNavRequest follow{2, m_Path.passed, -1, {0.0f, 0.0f, 0.0f}, m_Path.entity, kNavRequestRadius};
        if (!NavigateTo(follow)) return 0;
    } else {
        Advance();
    }
    UpdateDeadline();
    return 1;
}

// On the last waypoint there is nothing to skip to, so the route ends as it does on arrival.
void CAI_Navigator::SkipWaypoint() {
    if (!m_Path.current) return;
    if (m_Path.IsLast()) {
        Stop();
        return;
    }
    Advance();
    UpdateDeadline();
}

void CAI_Navigator::Frame() {
    if (m_Path.kind == -1) return;
    if (!m_Path.current) {
        Stop();
        return;
    }
    const TAI_Vec3 me = OwnPosition();
    // Distance in a straight line, not along the route, so a large radius can end the route while
    // waypoints remain.
    const float c = std::sqrt(NavDistSq(me, m_Path.goal));
    if (c < m_Path.radius) {
        Stop();
        m_pOwner->MotorHalt();
        return;
    }
    // Late and still far off: after a leg of 5, that means more than 1.5 from the goal. The goal
    // is then requested again as a plain point, even if it was a node, and the task fails when no
    // route is found. Followed entities are left out, since CheckArrival plans again for them.
    if (g_TotalTime > m_Deadline && c > 0.3f * m_LegDistance && m_Path.kind != 2) {
        TNavRequest again{1,       m_Path.passed,    -1, {m_Path.goal.x, m_Path.goal.y, m_Path.goal.z},
                          nullptr, kNavRequestRadius};
        if (NavigateTo(again) != 1) {
            Fail();
            return;
        }
    }
    // On the last leg no waypoint is left at which to plan again, so the waypoint and the goal are
    // moved along with the entity.
    if (m_Path.kind == 2 && m_Path.IsLast() && m_Path.entity) {
        float p[3];
        m_Path.entity->GetPosition(p);
        m_Path.current->pos = NavVec(p);
        m_Path.goal = NavVec(p);
        m_pOwner->SetLookTarget(p);
    }
    if (CheckArrival()) return;
    if (m_pOwner->IsDebugDraw() && g_pDbgDraw) {
        float a[3], b[3];
        NavOut(me, a);
        NavOut(m_Path.current->pos, b);
        g_pDbgDraw->AddLine(a, b, 0xffff0000u, 0.0f);
    }
    // Sent again each frame, because the character drifts and a followed waypoint may just have
    // moved.
    MoveToCurrent();
}

// The caller owns the agent and can delete it through the interface, whose destructor is virtual.
// The owner and the network are kept as plain pointers and have to outlive it.
IAI_NavAgent* AI_CreateNavAgent(IAI_NavOwner* owner, CAI_NodeNetwork* network) {
    return new CAI_Navigator(owner, network);
}
