// The node network: its file (golden bytes, damaged files refused), editing,
// link rules and the route search on small hand-made networks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/ai/nav/ai_nodenetwork.h"
#include "../parser/test_fs.h"
#include "../game/record_bytes.h"
#include "support/sample_data.h"

namespace {

using Bytes = ks_test::RecordBytes;

// The hint "door1" of type 2 at (1, 2, 3), yaw 90, node 7, zone radius 2.5.
Bytes& Door1(Bytes& b, int32_t node) {
    return b.I(6)
        .T("name")
        .T("door1")
        .T("type")
        .I(2)
        .T("pos")
        .V(1, 2, 3)
        .T("yaw")
        .F(90)
        .T("nodeid")
        .I(node)
        .T("zoneradius")
        .F(2.5f);
}

// A file of no nodes and one hint with every field, attached to no node.
std::vector<uint8_t> OneHint(int32_t type, float yaw, float zone) {
    Bytes b;
    b.I(0).I(1).I(6).T("name").T("h").T("type").I(type).T("pos").V(0, 0, 0).T("yaw").F(yaw);
    b.T("nodeid").I(-1).T("zoneradius").F(zone);
    return b.b;
}

std::vector<int32_t> RouteIds(CAI_Waypoint* w) {
    std::vector<int32_t> ids;
    for (CAI_Waypoint* p = w; p; p = p->next) ids.push_back(p->nodeId);
    AI_FreeRoute(w);
    return ids;
}

void AddNodes(CAI_NodeNetwork& net, const std::vector<TAI_Vec3>& at) {
    for (const TAI_Vec3& p : at) {
        CAI_Node* n = new CAI_Node;
        n->SetPos(p);
        n->id = net.NodeCount();
        // No rebuild: the tests link by hand.
        net.AddNode(n, nullptr, -1);
    }
}

}  // namespace

TEST(AINodeFile, NodeAndHintRecordsAreTheHandWrittenBytesBothWays) {
    Bytes file;
    file.I(8);
    for (int i = 0; i < 8; ++i) file.Node(float(i), 0.5f, -float(i));
    file.I(1);
    Door1(file, 7);
    // A node record is 20 bytes: count, "pos\0", 12 bytes.
    EXPECT_EQ(Bytes().Node(0, 0, 0).b.size(), 20u);

    CAI_NodeNetwork net;
    ASSERT_EQ(net.FromBytes(file.b.data(), file.b.size()), "");
    ASSERT_EQ(net.NodeCount(), 8);
    ASSERT_EQ(net.HintCount(), 1);
    EXPECT_EQ(net.GetNode(5)->id, 5);
    EXPECT_FLOAT_EQ(net.GetNode(5)->pos.x, 5.0f);
    EXPECT_FLOAT_EQ(net.GetNode(5)->pos.y, 0.5f);
    EXPECT_FLOAT_EQ(net.GetNode(5)->pos.z, -5.0f);
    const CAI_Hint* h = net.GetHint(0);
    EXPECT_STREQ(h->GetName(), "door1");
    EXPECT_EQ(h->type, HINT_TACTICAL_COVER_LOW);
    EXPECT_FLOAT_EQ(h->pos.x, 1.0f);
    EXPECT_FLOAT_EQ(h->pos.y, 2.0f);
    EXPECT_FLOAT_EQ(h->pos.z, 3.0f);
    EXPECT_FLOAT_EQ(h->yaw, 90.0f);
    EXPECT_EQ(h->nodeid, 7);
    EXPECT_FLOAT_EQ(h->zoneradius, 2.5f);
    EXPECT_EQ(net.FindHint("door1"), h);
    EXPECT_EQ(net.FindHint("Door1"), nullptr);
    // No links are stored.
    EXPECT_EQ(net.LinkCount(), 0);
    EXPECT_EQ(net.ToBytes(), file.b);
}

TEST(AINodeFile, FieldsInAnyOrderAndMissingFieldsKeepTheirDefaults) {
    Bytes file;
    file.I(1).I(0);  // one node with no fields
    file.I(2);
    file.I(3).T("zoneradius").F(4).T("nodeid").I(0).T("name").T("b");
    file.I(0);  // a hint with no fields
    CAI_NodeNetwork net;
    ASSERT_EQ(net.FromBytes(file.b.data(), file.b.size()), "");
    EXPECT_FLOAT_EQ(net.GetNode(0)->pos.x, 0.0f);
    EXPECT_STREQ(net.GetHint(0)->GetName(), "b");
    EXPECT_EQ(net.GetHint(0)->nodeid, 0);
    EXPECT_FLOAT_EQ(net.GetHint(0)->zoneradius, 4.0f);
    EXPECT_EQ(net.GetHint(0)->type, -1);
    EXPECT_EQ(net.GetHint(1)->index, 1);
    EXPECT_EQ(net.GetHint(1)->nodeid, -1);
    EXPECT_EQ(net.GetHint(1)->type, -1);
    EXPECT_EQ(net.GetHint(1)->name, nullptr);

    Bytes empty;
    empty.I(0).I(0);
    CAI_NodeNetwork none;
    EXPECT_EQ(none.FromBytes(empty.b.data(), empty.b.size()), "");
    EXPECT_EQ(none.NodeCount(), 0);
    EXPECT_EQ(none.FindPath(0, 0), nullptr);
}

TEST(AINodeFile, DamagedFilesAreRefusedWithTheirReason) {
    const std::string longName(128, 'n');
    const std::string longText(2048, 't');
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"empty file", {}, "ends inside a value"},
        {"node count beyond the file", Bytes().I(1000000).b, "node count 1000000 does not fit"},
        {"negative node count", Bytes().I(-1).b, "node count -1 does not fit"},
        {"no hint count", Bytes().I(1).Node(1, 2, 3).b, "ends inside a value"},
        {"negative hint count", Bytes().I(0).I(-5).b, "hint count -5 does not fit"},
        {"node cut inside its position",
         [] {
             Bytes b;
             b.I(1).I(1).T("pos").F(1);
             return b.b;
         }(),
         "ends inside a value"},
        {"field count too large", Bytes().I(1).I(70000).b, "a record of 70000 fields"},
        {"unknown node field", Bytes().I(1).I(1).T("posx").V(0, 0, 0).I(0).b, "\"posx\" is no field"},
        {"unknown hint field", Bytes().I(0).I(1).I(1).T("colour").I(3).b, "\"colour\" is no field"},
        {"name without terminator",
         [] {
             Bytes b;
             b.I(1).I(1);
             for (char c : std::string("position")) b.b.push_back(uint8_t(c));
             return b.b;
         }(),
         "ends inside a field name"},
        {"name past 127 characters", Bytes().I(1).I(1).T(longName).V(0, 0, 0).I(0).b, "field name longer than 127"},
        {"text past 2047 characters", Bytes().I(0).I(1).I(1).T("name").T(longText).b, "text longer than 2047"},
        {"hint names a node past the file's",
         [] {
             Bytes b;
             b.I(1).Node(0, 0, 0).I(1);
             return Door1(b, 1).b;
         }(),
         "names node 1 of 1"},
        {"hint names node -2",
         [] {
             Bytes b;
             b.I(0).I(1);
             return Door1(b, -2).b;
         }(),
         "names node -2 of 0"},
        {"position that is no number", Bytes().I(1).I(1).T("pos").F(0).F(std::nanf("")).F(0).I(0).b, "no number"},
        // Values outside their ranges: a place past the world's span, a yaw
        // past ten turns, a zone past a kilometre or below 0, a type past
        // the editor's list.
        {"node past the world's span", Bytes().I(1).Node(0, 1e30f, 0).I(0).b,
         "node 0 (byte 4) has a position (0 1e+30 0) that is no number or out of range (-100000 to 100000)"},
        {"hint yaw 1e20", OneHint(1, 1e20f, 2),
         "hint 0 (byte 8) has a yaw 1e+20 that is no number or out of range (-3600 to 3600)"},
        {"hint zone -3", OneHint(1, 0, -3), "has a zone radius -3 that is no number or out of range (0 to 1000)"},
        {"hint type 7", OneHint(7, 0, 2), "has a type 7 out of range (-1 to 2)"},
        {"bytes after the last hint", Bytes().I(0).I(0).I(7).b, "4 bytes after the last hint"},
    };
    for (const Case& c : cases) {
        CAI_NodeNetwork net;
        const std::string why = net.FromBytes(c.bytes.data(), c.bytes.size());
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ(net.NodeCount(), 0) << c.what;
        EXPECT_EQ(net.HintCount(), 0) << c.what;
    }
}

TEST(AINodeFile, LoadAndSaveGoThroughTheFileSystem) {
    ks_test::ScopedDataRoot root;
    CAI_NodeNetwork net;
    EXPECT_EQ(net.Load(), 1);  // no file name
    net.SetFileName("worlds/none.ai");
    EXPECT_EQ(net.Load(), 1);

    Bytes file;
    file.I(2).Node(0, 0, 0).Node(3, 0, 4).I(1);
    Door1(file, 1);
    root.Write("worlds/a.ai", std::string(file.b.begin(), file.b.end()));
    net.SetFileName("worlds/a.ai");
    ASSERT_EQ(net.Load(), 0);
    EXPECT_EQ(net.NodeCount(), 2);
    EXPECT_EQ(net.GetNode(1)->hint, net.GetHint(0));
    // Loading twice is refused and keeps what is there.
    EXPECT_EQ(net.Load(), 1);
    EXPECT_EQ(net.NodeCount(), 2);

    net.SetFileName("worlds/b.ai");
    ASSERT_EQ(net.Save(), 0);
    EXPECT_EQ(root.Read("worlds/b.ai"), std::string(file.b.begin(), file.b.end()));

    root.Write("worlds/bad.ai", std::string("\x05\x00\x00\x00", 4));
    CAI_NodeNetwork bad;
    bad.SetFileName("worlds/bad.ai");
    EXPECT_EQ(bad.Load(), 1);
    EXPECT_EQ(bad.NodeCount(), 0);
}

TEST(AINodeFile, TheSampleLevelsNetworkLoads) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    CFileSystem fs;
    fs.Create(nullptr);
    fs.SetBasePath((std::string(cwd) + "/data/").c_str());
    IFileSystem* previous = g_pFileSystem;
    g_pFileSystem = &fs;
    CAI_NodeNetwork net;
    net.SetFileName("worlds/yard.nodes");
    const int32_t loaded = net.Load();
    g_pFileSystem = previous;
    fs.Destroy();
    ASSERT_EQ(loaded, 0) << "bin/data/worlds/yard.nodes (made by the data tools)";
    EXPECT_GT(net.NodeCount(), 1);
    const CAI_Hint* player = net.FindHint("spawn_player_1");
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->type, HINT_NONE);
    bool cover = false;
    for (int32_t i = 0; i < net.HintCount(); ++i)
        cover =
            cover || net.GetHint(i)->type == HINT_TACTICAL_COVER_MED || net.GetHint(i)->type == HINT_TACTICAL_COVER_LOW;
    EXPECT_TRUE(cover);
    // Linked by distance alone, the yard is one connected network.
    struct Anywhere : IAI_WalkTest {
        bool CanWalk(const TAI_Vec3&, const TAI_Vec3&) override { return true; }
    } anywhere;
    net.RebuildLinks(&anywhere);
    for (int32_t i = 1; i < net.NodeCount(); ++i) EXPECT_FALSE(RouteIds(net.FindPath(0, i)).empty()) << i;
}

TEST(AINodeNetwork, LinksStopAtTwentyFiveUnitsAndFollowTheWalkTest) {
    CAI_NodeNetwork net;
    // 0-1 exactly 25 apart, 1-2 just over, 0-3 close but blocked.
    AddNodes(net, {{0, 0, 0}, {15, 0, 20}, {15, 0, 45.01f}, {1, 0, 0}});
    struct Blocks03 : IAI_WalkTest {
        bool CanWalk(const TAI_Vec3& a, const TAI_Vec3& b) override {
            EXPECT_FLOAT_EQ(a.y, 0.1f);  // both ends raised
            EXPECT_FLOAT_EQ(b.y, 0.1f);
            return !((a.x == 0 && b.x == 1) || (a.x == 1 && b.x == 0));
        }
    } test;
    net.RebuildLinks(&test);
    EXPECT_TRUE(net.IsLinked(0, 1));
    EXPECT_TRUE(net.IsLinked(1, 0));
    EXPECT_FALSE(net.IsLinked(1, 2));
    EXPECT_FALSE(net.IsLinked(0, 3));
    EXPECT_TRUE(net.IsLinked(1, 3));
    // Each pair once; a link is shared by both ends.
    EXPECT_EQ(net.LinkCount(), 2);
    EXPECT_EQ(net.GetNode(1)->FindLinkTo(0), net.GetNode(0)->FindLinkTo(1));
    EXPECT_FLOAT_EQ(net.GetNode(0)->FindLinkTo(1)->length, 25.0f);
    // Rebuilding again adds nothing.
    net.RebuildLinks(&test);
    EXPECT_EQ(net.LinkCount(), 2);
}

TEST(AINodeNetwork, ARebuildAsksItsWalkTestInOneBatch) {
    // The test may keep answers between BeginBatch and EndBatch: every
    // question of a rebuild comes between them, and none after.
    struct Recorder : IAI_WalkTest {
        std::string calls;
        bool CanWalk(const TAI_Vec3&, const TAI_Vec3&) override {
            calls += 'w';
            return false;
        }
        void BeginBatch() override { calls += '['; }
        void EndBatch() override { calls += ']'; }
    } test;
    CAI_NodeNetwork net;
    AddNodes(net, {{0, 0, 0}, {1, 0, 0}, {50, 0, 0}});
    net.RebuildLinks(&test);
    // Two nodes in range: asked both ways.
    EXPECT_EQ(test.calls, "[ww]");
    test.calls.clear();
    CAI_Node* node = new CAI_Node;
    node->pos = {2, 0, 0};
    net.AddNode(node, &test);
    EXPECT_EQ(test.calls, "[wwwwww]");
    test.calls.clear();
    net.RemoveNode(3, &test);
    EXPECT_EQ(test.calls, "[ww]");
}

TEST(AINodeNetwork, RemovingANodeRenumbersNodesLinksAndHints) {
    CAI_NodeNetwork net;
    AddNodes(net, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}});
    net.Link(2, 3);
    net.Link(3, 4);
    net.Link(4, 5);
    for (int32_t node : {3, 4, 5}) {
        CAI_Hint* h = new CAI_Hint;
        h->SetName(("h" + std::to_string(node)).c_str());
        h->nodeid = node;
        net.AddHint(h);
    }
    struct NoWalk : IAI_WalkTest {
        bool CanWalk(const TAI_Vec3&, const TAI_Vec3&) override { return false; }
    } none;
    net.RemoveNode(3, &none);
    ASSERT_EQ(net.NodeCount(), 5);
    EXPECT_EQ(net.GetNode(3)->id, 3);
    EXPECT_FLOAT_EQ(net.GetNode(3)->pos.x, 4.0f);
    EXPECT_FLOAT_EQ(net.GetNode(4)->pos.x, 5.0f);
    EXPECT_EQ(net.LinkCount(), 1);
    EXPECT_TRUE(net.IsLinked(3, 4));
    EXPECT_FALSE(net.IsLinked(2, 3));
    EXPECT_TRUE(net.GetNode(2)->links.empty());
    EXPECT_EQ(net.FindHint("h3")->nodeid, -1);
    EXPECT_EQ(net.FindHint("h4")->nodeid, 3);
    EXPECT_EQ(net.FindHint("h5")->nodeid, 4);
    EXPECT_EQ(net.GetNode(3)->hint, net.FindHint("h4"));

    net.RemoveHint(0);
    EXPECT_EQ(net.HintCount(), 2);
    EXPECT_EQ(net.FindHint("h4")->index, 0);
    EXPECT_EQ(net.FindHint("h5")->index, 1);
    // A link not in a node's list changes nothing.
    CAI_Link stray;
    net.GetNode(3)->RemoveLink(&stray);
    EXPECT_EQ(net.GetNode(3)->links.size(), 1u);
}

TEST(AINodeNetwork, HintZones) {
    CAI_Hint h;
    h.pos = {1, 0, 1};
    EXPECT_TRUE(h.IsInZone({1.3f, 0, 1}));  // within 0.33 even without a radius
    EXPECT_FALSE(h.IsInZone({1.4f, 0, 1}));
    h.zoneradius = 2.0f;
    EXPECT_TRUE(h.IsInZone({2.9f, 0, 1}));
    EXPECT_FALSE(h.IsInZone({3.0f, 0, 1}));  // squared distance 4 is not below 4
}

// Routes worked out by hand. The network (x, z; y = 0):
//
//   0 (0,0) --- 1 (4,0) --- 2 (8,0)
//   |                        |
//   3 (0,3) ------------- 4 (8,3)      5 (20,20) alone
//   |
//   6 (0,10) ------------ 7 (8,10)
//
// 0->2: across the top, 8. Via 3-4: 3 + 8 + 3 = 14.
// 3->2: 3-4-2 = 11; 3-0-1-2 = 11 as well: equal cost.
// 6->2: 6-3-4-2 = 7 + 8 + 3 = 18; 6-7 then nothing: 7 is a dead end.
TEST(AINodeRoutes, ShortestRoutesOnAHandMadeNetwork) {
    CAI_NodeNetwork net;
    AddNodes(net, {{0, 0, 0}, {4, 0, 0}, {8, 0, 0}, {0, 0, 3}, {8, 0, 3}, {20, 0, 20}, {0, 0, 10}, {8, 0, 10}});
    for (auto p : {std::make_pair(0, 1), {1, 2}, {0, 3}, {2, 4}, {3, 4}, {3, 6}, {6, 7}}) net.Link(p.first, p.second);

    EXPECT_EQ(RouteIds(net.FindPath(0, 2)), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(RouteIds(net.FindPath(2, 0)), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(RouteIds(net.FindPath(6, 2)), (std::vector<int32_t>{6, 3, 4, 2}));
    EXPECT_EQ(RouteIds(net.FindPath(7, 1)), (std::vector<int32_t>{7, 6, 3, 0, 1}));
    // 3->2, two routes of 11: from 3, nodes 0 (g 3, h 8) and 4 (g 8, h 3)
    // enter the open list in link order, both with f 11. Ties go to the
    // node that entered first: 0 comes out and puts 1 in (g 7, h 4, f 11)
    // behind 4; 4 comes out and puts 2 in (f 11) with parent 4; 1 comes out
    // and its way to 2 (11) is no shorter; then 2. So 3-4-2.
    EXPECT_EQ(RouteIds(net.FindPath(3, 2)), (std::vector<int32_t>{3, 4, 2}));
    // The same question gives the same answer every time.
    EXPECT_EQ(RouteIds(net.FindPath(3, 2)), (std::vector<int32_t>{3, 4, 2}));

    // Start = goal: one waypoint at the node.
    CAI_Waypoint* self = net.FindPath(4, 4);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->nodeId, 4);
    EXPECT_FLOAT_EQ(self->pos.x, 8.0f);
    EXPECT_FLOAT_EQ(self->pos.z, 3.0f);
    EXPECT_EQ(self->next, nullptr);
    AI_FreeRoute(self);

    // Waypoints carry the nodes' positions, start first.
    CAI_Waypoint* r = net.FindPath(0, 4);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->next, nullptr);
    EXPECT_FLOAT_EQ(r->next->pos.z, 3.0f);
    AI_FreeRoute(r);

    // Unreachable goal and ids that are no nodes: no route.
    EXPECT_EQ(net.FindPath(0, 5), nullptr);
    EXPECT_EQ(net.FindPath(5, 0), nullptr);
    for (auto ids : {std::make_pair(-1, 0), {0, -1}, {0, 8}, {8, 0}, {100000, 2}})
        EXPECT_EQ(net.FindPath(ids.first, ids.second), nullptr) << ids.first << " " << ids.second;
}

// A greedy pull: the straight line points at 1, but the cheap way round is
// through 2 and 3. Start 0 (0,0), goal 4 (10,0). 0-1 (5,0), 1-4 costs via a
// detour node 5 (5,30): 0-1 = 5, 1-5 = 30, 5-4 = sqrt(25+900) = 30.41.
// 0-2 (0,4) = 4, 2-3 (10,4) = 10, 3-4 = 4: total 18.
TEST(AINodeRoutes, TheCheaperDetourBeatsTheStraightStart) {
    CAI_NodeNetwork net;
    AddNodes(net, {{0, 0, 0}, {5, 0, 0}, {0, 0, 4}, {10, 0, 4}, {10, 0, 0}, {5, 0, 30}});
    for (auto p : {std::make_pair(0, 1), {1, 5}, {5, 4}, {0, 2}, {2, 3}, {3, 4}}) net.Link(p.first, p.second);
    EXPECT_EQ(RouteIds(net.FindPath(0, 4)), (std::vector<int32_t>{0, 2, 3, 4}));
}

namespace {

// Route cost along a waypoint list.
double RouteCost(CAI_NodeNetwork& net, CAI_Waypoint* w) {
    double cost = 0.0;
    for (CAI_Waypoint* p = w; p && p->next; p = p->next) {
        EXPECT_TRUE(net.IsLinked(p->nodeId, p->next->nodeId));
        cost += net.Distance(p->nodeId, p->next->nodeId);
    }
    AI_FreeRoute(w);
    return cost;
}

// Plain Dijkstra over the same links, written for the test.
std::vector<double> DijkstraFrom(const CAI_NodeNetwork& net, int32_t start) {
    const size_t n = size_t(net.NodeCount());
    std::vector<double> d(n, 1e300);
    std::vector<bool> done(n, false);
    d[size_t(start)] = 0.0;
    for (size_t k = 0; k < n; ++k) {
        size_t u = n;
        for (size_t i = 0; i < n; ++i)
            if (!done[i] && (u == n || d[i] < d[u])) u = i;
        if (u == n || d[u] >= 1e300) break;
        done[u] = true;
        for (const CAI_Link* l : net.GetNode(int32_t(u))->links) {
            const size_t v = size_t(l->Other(int32_t(u)));
            const double w = d[u] + net.Distance(int32_t(u), int32_t(v));
            if (w < d[v]) d[v] = w;
        }
    }
    return d;
}

}  // namespace

// Random geometric graphs from a fixed seed: every route the search gives
// costs what Dijkstra finds, and unreachable goals get no route.
TEST(AINodeRoutes, EveryRouteCostsWhatDijkstraFindsOnRandomGraphs) {
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    for (int graph = 0; graph < 6; ++graph) {
        CAI_NodeNetwork net;
        std::vector<TAI_Vec3> at;
        const int count = 20 + graph * 15;
        for (int i = 0; i < count; ++i) at.push_back({next() * 60.0f, next() * 2.0f, next() * 60.0f});
        AddNodes(net, at);
        // Links between nodes within 12 units, kept with probability 0.7,
        // so some graphs fall apart into pieces.
        for (int i = 0; i < count; ++i)
            for (int j = i + 1; j < count; ++j)
                if (net.Distance(i, j) < 12.0f && next() < 0.7f) net.Link(i, j);
        for (int q = 0; q < 40; ++q) {
            const int32_t s = int32_t(next() * float(count)) % count;
            const int32_t g = int32_t(next() * float(count)) % count;
            const double want = DijkstraFrom(net, s)[size_t(g)];
            CAI_Waypoint* route = net.FindPath(s, g);
            if (want >= 1e300) {
                EXPECT_EQ(route, nullptr) << graph << ": " << s << " -> " << g;
                AI_FreeRoute(route);
                continue;
            }
            ASSERT_NE(route, nullptr) << graph << ": " << s << " -> " << g;
            EXPECT_EQ(route->nodeId, s);
            CAI_Waypoint* last = route;
            while (last->next) last = last->next;
            EXPECT_EQ(last->nodeId, g);
            EXPECT_NEAR(RouteCost(net, route), want, 1e-3 * (1.0 + want)) << graph << ": " << s << " -> " << g;
        }
    }
}

namespace {

// The search as the network's design states it, written plainly for the
// test: open and closed lists kept as lists ordered by f, a node inserted
// before the first node of greater f (so among equal f the one that came
// first stays first), an improved open node taken out and inserted again,
// an improved closed node passing its better cost on to its neighbours.
// The route's node ids, start first; empty without one.
class ListSearch {
public:
    explicit ListSearch(const CAI_NodeNetwork& net) : m_Net(net) {}

    std::vector<int32_t> Route(int32_t start, int32_t goal) {
        const size_t n = size_t(m_Net.NodeCount());
        m_G.assign(n, 1e30f);
        m_H.assign(n, 1e30f);
        m_F.assign(n, 1e30f);
        m_Parent.assign(n, -1);
        m_In.assign(n, kNone);
        m_Open.clear();
        m_G[size_t(start)] = 0.0f;
        m_H[size_t(start)] = m_Net.Distance(start, goal);
        m_F[size_t(start)] = m_H[size_t(start)];
        m_Parent[size_t(start)] = start;
        Insert(start);
        while (!m_Open.empty()) {
            const int32_t at = m_Open.front();
            if (at == goal) {
                std::vector<int32_t> ids;
                for (int32_t k = goal; k != start; k = m_Parent[size_t(k)]) ids.insert(ids.begin(), k);
                ids.insert(ids.begin(), start);
                return ids;
            }
            m_Open.erase(m_Open.begin());
            m_In[size_t(at)] = kNone;
            for (const CAI_Link* l : m_Net.GetNode(at)->links) {
                const int32_t o = l->Other(at);
                const float w = m_G[size_t(at)] + m_Net.Distance(at, o);
                if (m_In[size_t(o)] == kOpen) {
                    if (w < m_G[size_t(o)]) Improve(o, at, w, true);
                } else if (m_In[size_t(o)] == kClosed) {
                    if (m_G[size_t(o)] > w) {
                        Improve(o, at, w, false);
                        PassOn(o);
                    }
                } else {
                    m_G[size_t(o)] = w;
                    m_H[size_t(o)] = m_Net.Distance(o, goal);
                    m_F[size_t(o)] = w + m_H[size_t(o)];
                    m_Parent[size_t(o)] = at;
                    Insert(o);
                }
            }
            m_In[size_t(at)] = kClosed;
        }
        return {};
    }

private:
    enum { kNone, kOpen, kClosed };
    void Insert(int32_t k) {
        auto it = m_Open.begin();
        while (it != m_Open.end() && !(m_F[size_t(*it)] > m_F[size_t(k)])) ++it;
        m_Open.insert(it, k);
        m_In[size_t(k)] = kOpen;
    }
    void Improve(int32_t k, int32_t from, float g, bool reinsert) {
        if (reinsert) {
            for (auto it = m_Open.begin(); it != m_Open.end(); ++it)
                if (*it == k) {
                    m_Open.erase(it);
                    break;
                }
        }
        m_G[size_t(k)] = g;
        m_F[size_t(k)] = m_H[size_t(k)] + g;
        m_Parent[size_t(k)] = from;
        if (reinsert) Insert(k);
    }
    void PassOn(int32_t k) {
        for (const CAI_Link* l : m_Net.GetNode(k)->links) {
            const int32_t o = l->Other(k);
            const float g = m_G[size_t(k)] + m_Net.Distance(k, o);
            if (m_G[size_t(o)] <= g) continue;
            if (m_In[size_t(o)] == kClosed) {
                Improve(o, k, g, false);
                PassOn(o);
            } else if (m_In[size_t(o)] == kOpen) {
                Improve(o, k, g, true);
            }
        }
    }

    const CAI_NodeNetwork& m_Net;
    std::vector<float> m_G, m_H, m_F;
    std::vector<int32_t> m_Parent;
    std::vector<int> m_In;
    std::vector<int32_t> m_Open;
};

}  // namespace

// Grids are full of equal-cost routes and of equal f in the open list, so
// which route comes back depends on the order ties leave the list: the
// search gives exactly the routes of the plainly written ordered-list
// search, node for node, on a square grid and on two grids with diagonals
// whose rows lie closer than their columns (random queries from a fixed
// seed).
TEST(AINodeRoutes, TiesLeaveTheOpenListInTheOrderTheyEnteredIt) {
    uint32_t state = 4242;
    auto next = [&state](uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    struct Grid {
        const char* name;
        float rowStep;
        bool diagonals;
    };
    for (const Grid& grid :
         {Grid{"square", 2.0f, false}, Grid{"diagonals 1", 1.0f, true}, Grid{"diagonals 1.5", 1.5f, true}}) {
        const int side = 17;
        CAI_NodeNetwork net;
        std::vector<TAI_Vec3> at;
        for (int z = 0; z < side; ++z)
            for (int x = 0; x < side; ++x) at.push_back({float(x) * 2.0f, 0.0f, float(z) * grid.rowStep});
        AddNodes(net, at);
        for (int z = 0; z < side; ++z)
            for (int x = 0; x < side; ++x) {
                const int i = z * side + x;
                if (x + 1 < side) net.Link(i, i + 1);
                if (z + 1 < side) net.Link(i, i + side);
                if (grid.diagonals && x + 1 < side && z + 1 < side) net.Link(i, i + side + 1);
                if (grid.diagonals && x > 0 && z + 1 < side) net.Link(i, i + side - 1);
            }
        ListSearch plain(net);
        for (int q = 0; q < 150; ++q) {
            const int32_t s = int32_t(next(uint32_t(at.size()))), g = int32_t(next(uint32_t(at.size())));
            const std::vector<int32_t> want = plain.Route(s, g);
            ASSERT_FALSE(want.empty());
            EXPECT_EQ(RouteIds(net.FindPath(s, g)), want) << grid.name << ": " << s << " -> " << g;
        }
    }
}
