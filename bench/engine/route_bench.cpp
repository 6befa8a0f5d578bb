// Route search on node networks: 1,000 random queries on networks of 500,
// 2,000 and 10,000 nodes, two shapes each (a square grid with 4-neighbour
// links; a random geometric graph, every pair closer than a radius giving
// about eight links a node), with our network's A* search and with the
// Boost Graph Library's A* (Debian libboost-graph-dev) on the same graphs,
// the same weights (link lengths as floats) and the same heuristic (the
// straight distance to the goal). An iteration answers all 1,000 queries.
//
// The peer gets its best use: an adjacency list with vector storage built
// once, astar_search_no_init with property maps allocated once and only the
// vertices a query touched set back afterwards (so no query pays for the
// whole graph), and the usual early stop at the goal (a visitor that throws
// when the goal is examined). The throw costs the peer about as much as a
// short search, so a second peer row stops without it: the same A* visitor
// of the library run through its breadth-first loop on a queue that reads
// as empty once the goal has been examined (its heap positions kept across
// queries too). Every side is checked before timing: every query gets a
// route on one side exactly when it gets one on the other, of the same cost
// (to 1e-4 relative).
//
// The link rebuild of the sample level's network (the level's walk test
// over every node pair) is timed as a row of its own.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "core/ai/nav/ai_nodenetwork.h"
#include "core/ai/nav/ai_walktest.h"
#include "core/sys/collision/coldet.h"
#include "sample_level_session.h"

namespace {

struct RouteGraph {
    std::vector<TAI_Vec3> at;
    std::vector<std::pair<int32_t, int32_t>> links;
    std::vector<std::pair<int32_t, int32_t>> queries;
};

uint32_t RouteRand(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// kind 0 grid, 1 random geometric.
RouteGraph MakeRouteGraph(int kind, int n) {
    RouteGraph g;
    uint32_t seed = 977u + uint32_t(n) * 3u + uint32_t(kind);
    if (kind == 0) {
        const int side = int(std::lround(std::sqrt(double(n))));
        for (int z = 0; z < side; ++z)
            for (int x = 0; x < side; ++x) g.at.push_back({float(x) * 2.0f, 0.0f, float(z) * 2.0f});
        for (int z = 0; z < side; ++z)
            for (int x = 0; x < side; ++x) {
                const int i = z * side + x;
                if (x + 1 < side) g.links.push_back({i, i + 1});
                if (z + 1 < side) g.links.push_back({i, i + side});
            }
    } else {
        // Density: n points on a square of side L; radius r gives a mean
        // degree of n * pi r^2 / L^2 = 8.
        const float side = 2.0f * std::sqrt(float(n));
        const float r = side * std::sqrt(8.0f / (3.14159265f * float(n)));
        for (int i = 0; i < n; ++i)
            g.at.push_back({float(RouteRand(seed) % 100000u) * side / 100000.0f, 0.0f,
                            float(RouteRand(seed) % 100000u) * side / 100000.0f});
        // Cells of size r for the pair search.
        const int cells = std::max(1, int(side / r));
        std::vector<std::vector<int>> grid(size_t(cells * cells));
        auto cellOf = [&](float v) { return std::min(cells - 1, int(v / r)); };
        for (int i = 0; i < n; ++i)
            grid[size_t(cellOf(g.at[size_t(i)].z) * cells + cellOf(g.at[size_t(i)].x))].push_back(i);
        for (int i = 0; i < n; ++i) {
            const int cx = cellOf(g.at[size_t(i)].x), cz = cellOf(g.at[size_t(i)].z);
            for (int dz = -1; dz <= 1; ++dz)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = cx + dx, z = cz + dz;
                    if (x < 0 || z < 0 || x >= cells || z >= cells) continue;
                    for (int j : grid[size_t(z * cells + x)]) {
                        if (j <= i) continue;
                        const float ex = g.at[size_t(i)].x - g.at[size_t(j)].x,
                                    ez = g.at[size_t(i)].z - g.at[size_t(j)].z;
                        if (ex * ex + ez * ez < r * r) g.links.push_back({i, j});
                    }
                }
        }
    }
    const int count = int(g.at.size());
    for (int q = 0; q < 1000; ++q)
        g.queries.push_back({int32_t(RouteRand(seed) % uint32_t(count)), int32_t(RouteRand(seed) % uint32_t(count))});
    return g;
}

float RouteLength(const TAI_Vec3& a, const TAI_Vec3& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// ---- ours ----

std::unique_ptr<CAI_NodeNetwork> MakeOurs(const RouteGraph& g) {
    auto net = std::make_unique<CAI_NodeNetwork>();
    for (const TAI_Vec3& p : g.at) {
        CAI_Node* n = new CAI_Node;
        n->SetPos(p);
        net->AddNode(n, nullptr);
    }
    for (const auto& l : g.links) net->Link(l.first, l.second);
    return net;
}

// The cost of our route, -1 without one.
double OurCost(CAI_NodeNetwork& net, int32_t s, int32_t t) {
    CAI_Waypoint* route = net.FindPath(s, t);
    if (!route) return -1.0;
    double cost = 0.0;
    for (CAI_Waypoint* w = route; w->next; w = w->next) cost += double(RouteLength(w->pos, w->next->pos));
    AI_FreeRoute(route);
    return cost;
}

// ---- the peer ----

typedef boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                              boost::property<boost::edge_weight_t, float>>
    BoostGraph;
typedef boost::graph_traits<BoostGraph>::vertex_descriptor BoostVertex;

struct FoundGoal {};

class BoostHeuristic : public boost::astar_heuristic<BoostGraph, float> {
public:
    BoostHeuristic(const std::vector<TAI_Vec3>* at, BoostVertex goal) : m_At(at), m_Goal(goal) {}
    float operator()(BoostVertex v) const { return RouteLength((*m_At)[v], (*m_At)[m_Goal]); }

private:
    const std::vector<TAI_Vec3>* m_At;
    BoostVertex m_Goal;
};

class BoostVisitor : public boost::default_astar_visitor {
public:
    BoostVisitor(BoostVertex goal, std::vector<BoostVertex>* touched) : m_Goal(goal), m_Touched(touched) {}
    void discover_vertex(BoostVertex v, const BoostGraph&) const { m_Touched->push_back(v); }
    void examine_vertex(BoostVertex v, const BoostGraph&) const {
        if (v == m_Goal) throw FoundGoal();
    }

private:
    BoostVertex m_Goal;
    std::vector<BoostVertex>* m_Touched;
};

struct BoostSide {
    explicit BoostSide(const RouteGraph& g) : graph(g.at.size()), at(&g.at) {
        for (const auto& l : g.links)
            boost::add_edge(BoostVertex(l.first), BoostVertex(l.second),
                            RouteLength(g.at[size_t(l.first)], g.at[size_t(l.second)]), graph);
        const size_t n = g.at.size();
        pred.resize(n);
        dist.assign(n, std::numeric_limits<float>::infinity());
        cost.assign(n, std::numeric_limits<float>::infinity());
        colour.assign(n, boost::white_color);
        for (size_t i = 0; i < n; ++i) pred[i] = BoostVertex(i);
        heapPosition.assign(n, kNotInHeap);
        touched.reserve(n);
    }
    // The route's cost, -1 without one.
    double Query(BoostVertex s, BoostVertex t) {
        touched.clear();
        touched.push_back(s);
        dist[s] = 0.0f;
        cost[s] = RouteLength((*at)[s], (*at)[t]);
        bool found = false;
        try {
            boost::astar_search_no_init(graph, s, BoostHeuristic(at, t), BoostVisitor(t, &touched), pred.data(),
                                        cost.data(), dist.data(), boost::get(boost::edge_weight, graph), colour.data(),
                                        boost::get(boost::vertex_index, graph), std::less<float>(),
                                        boost::closed_plus<float>(), std::numeric_limits<float>::infinity(), 0.0f);
        } catch (const FoundGoal&) {
            found = true;
        }
        double result = -1.0;
        if (found) {
            result = 0.0;
            for (BoostVertex v = t; v != s; v = pred[v]) result += double(RouteLength((*at)[v], (*at)[pred[v]]));
        }
        // Only what this query touched goes back.
        for (BoostVertex v : touched) {
            dist[v] = cost[v] = std::numeric_limits<float>::infinity();
            colour[v] = boost::white_color;
            pred[v] = v;
        }
        return result;
    }

    // The same search stopped without a throw: the library's A* visitor in
    // its breadth-first loop, on a heap that reads as empty once the goal
    // was examined (the goal's own links are still relaxed, as the loop
    // finishes the vertex it examined).
    double QueryNoThrow(BoostVertex s, BoostVertex t) {
        touched.clear();
        touched.push_back(s);
        dist[s] = 0.0f;
        cost[s] = RouteLength((*at)[s], (*at)[t]);
        bool found = false;
        {
            HeapPositions positions(heapPosition.begin(), boost::get(boost::vertex_index, graph));
            StoppingHeap queue(cost.data(), positions, std::less<float>());
            queue.stop = &found;
            boost::detail::astar_bfs_visitor<BoostHeuristic, GoalVisitor, StoppingHeap, BoostVertex*, float*, float*,
                                             WeightMap, boost::default_color_type*, boost::closed_plus<float>,
                                             std::less<float>>
                visit(BoostHeuristic(at, t), GoalVisitor(t, &touched, &found), queue, pred.data(), cost.data(),
                      dist.data(), boost::get(boost::edge_weight, graph), colour.data(), boost::closed_plus<float>(),
                      std::less<float>(), 0.0f);
            boost::breadth_first_visit(graph, s, queue, visit, colour.data());
        }
        double result = -1.0;
        if (found) {
            result = 0.0;
            for (BoostVertex v = t; v != s; v = pred[v]) result += double(RouteLength((*at)[v], (*at)[pred[v]]));
        }
        for (BoostVertex v : touched) {
            dist[v] = cost[v] = std::numeric_limits<float>::infinity();
            colour[v] = boost::white_color;
            pred[v] = v;
            heapPosition[v] = kNotInHeap;
        }
        return result;
    }

    typedef boost::property_map<BoostGraph, boost::edge_weight_t>::type WeightMap;
    typedef boost::iterator_property_map<std::vector<size_t>::iterator,
                                         boost::property_map<BoostGraph, boost::vertex_index_t>::type>
        HeapPositions;
    static constexpr size_t kNotInHeap = size_t(-1);
    // The library's 4-ary heap, read as empty once `*stop` is set.
    struct StoppingHeap : boost::d_ary_heap_indirect<BoostVertex, 4, HeapPositions, float*, std::less<float>> {
        using boost::d_ary_heap_indirect<BoostVertex, 4, HeapPositions, float*, std::less<float>>::d_ary_heap_indirect;
        bool empty() const { return *stop || d_ary_heap_indirect::empty(); }
        const bool* stop = nullptr;
    };
    class GoalVisitor : public boost::default_astar_visitor {
    public:
        GoalVisitor(BoostVertex goal, std::vector<BoostVertex>* touched, bool* found)
            : m_Goal(goal), m_Touched(touched), m_Found(found) {}
        void discover_vertex(BoostVertex v, const BoostGraph&) const { m_Touched->push_back(v); }
        void examine_vertex(BoostVertex v, const BoostGraph&) const {
            if (v == m_Goal) *m_Found = true;
        }

    private:
        BoostVertex m_Goal;
        std::vector<BoostVertex>* m_Touched;
        bool* m_Found;
    };

    BoostGraph graph;
    const std::vector<TAI_Vec3>* at;
    std::vector<size_t> heapPosition;
    std::vector<BoostVertex> pred;
    std::vector<float> dist, cost;
    std::vector<boost::default_color_type> colour;
    std::vector<BoostVertex> touched;
};

// Both sides answer every query alike; aborts otherwise (a benchmark of
// wrong answers measures nothing).
void CheckRoutesAgree(const RouteGraph& g, CAI_NodeNetwork& ours, BoostSide& peer, benchmark::State& state) {
    int routes = 0;
    for (const auto& q : g.queries) {
        const double a = OurCost(ours, q.first, q.second);
        const double b = peer.Query(BoostVertex(q.first), BoostVertex(q.second));
        const double c = peer.QueryNoThrow(BoostVertex(q.first), BoostVertex(q.second));
        if ((a < 0) != (b < 0) || std::fabs(a - b) > 1e-4 * (1.0 + b) || (c < 0) != (b < 0) ||
            std::fabs(c - b) > 1e-4 * (1.0 + b)) {
            std::fprintf(stderr, "route %d -> %d: ours %.6f, Boost %.6f, Boost without a throw %.6f\n", q.first,
                         q.second, a, b, c);
            state.SkipWithError("the two searches disagree");
            return;
        }
        routes += a >= 0;
    }
    state.counters["routes"] = routes;
}

// Which side answers the timed queries.
enum class RouteSide { Ours, Peer, PeerWithoutThrow };

// Every side's rows: the graph, both searches checked against each other,
// then the side's 1,000 queries an iteration.
void RunRouteQueries(benchmark::State& state, RouteSide side) {
    const RouteGraph g = MakeRouteGraph(int(state.range(0)), int(state.range(1)));
    auto ours = MakeOurs(g);
    BoostSide peer(g);
    CheckRoutesAgree(g, *ours, peer, state);
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& q : g.queries) {
            const BoostVertex s = BoostVertex(q.first), t = BoostVertex(q.second);
            sum += side == RouteSide::Ours   ? OurCost(*ours, q.first, q.second)
                   : side == RouteSide::Peer ? peer.Query(s, t)
                                             : peer.QueryNoThrow(s, t);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["nodes"] = double(g.at.size());
    state.counters["links"] = double(g.links.size());
}

void BM_RouteSearch(benchmark::State& state) { RunRouteQueries(state, RouteSide::Ours); }
void BM_RouteSearch_Boost(benchmark::State& state) { RunRouteQueries(state, RouteSide::Peer); }
// The peer stopped at the goal without a throw.
void BM_RouteSearch_BoostNoThrow(benchmark::State& state) { RunRouteQueries(state, RouteSide::PeerWithoutThrow); }

void RouteArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"shape", "nodes"});
    for (int kind : {0, 1})
        for (int n : {500, 2000, 10000}) b->Args({kind, n});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RouteSearch)->Apply(RouteArgs);
BENCHMARK(BM_RouteSearch_Boost)->Apply(RouteArgs);
BENCHMARK(BM_RouteSearch_BoostNoThrow)->Apply(RouteArgs);

}  // namespace

namespace {

// The link rebuild on the sample level: nodes on a 2-unit grid over the
// yard (x -10..42, z -12..44 on the ground, the points whose character
// spheres would stand in a solid left out), every pair tried with the
// level's walk test. An iteration rebuilds from no links.
void BM_RouteLinkRebuild(benchmark::State& state) {
    SampleLevelSession session = StartSampleLevel("KsRouteBench");
    if (!session.ok || !g_pColDet) {
        state.SkipWithError("the sample level did not load");
        StopSampleLevel(&session);
        return;
    }
    std::vector<TAI_Vec3> at;
    for (float z = -12.0f; z <= 44.0f; z += 2.0f)
        for (float x = -10.0f; x <= 42.0f; x += 2.0f) {
            float top[3] = {x, 10.0f, z}, below[3] = {x, -2.0f, z};
            TTraceResult ground{};
            if (!g_pColDet->Trace(top, below, 0x300, &ground)) continue;
            const float y = ground.hitPoint[1];
            bool free = true;
            for (float h : {0.5f, 1.35f}) {
                const float c[3] = {x, y + h, z};
                free = free && !g_pColDet->TestSphere(c, 0.35f, 0x310, nullptr);
            }
            if (free) at.push_back({x, y, z});
        }
    std::unique_ptr<IAI_WalkTest> walk(AI_CreateLevelWalkTest());
    int64_t links = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CAI_NodeNetwork net;
        for (const TAI_Vec3& p : at) {
            CAI_Node* n = new CAI_Node;
            n->SetPos(p);
            net.AddNode(n, nullptr);
        }
        state.ResumeTiming();
        net.RebuildLinks(walk.get());
        links = net.LinkCount();
    }
    state.counters["nodes"] = double(at.size());
    state.counters["links"] = double(links);
    walk.reset();
    StopSampleLevel(&session);
}

BENCHMARK(BM_RouteLinkRebuild)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
