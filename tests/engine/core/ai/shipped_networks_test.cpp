// The shipped levels, loaded as the game loads them, say no ERROR line; their
// node networks, linked as the game links them (the
// level's collision world and walk test): every node reaches every other
// one, so no floor a character can climb to is an island, and every place a
// mission puts a character (the map's player, the mission's NPCs) reaches a
// node of that one network, as the path finder looks for an entry node.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../sys/look_fixture.h"
#include "network_file.h"
#include "core/ai/nav/ai_nodenetwork.h"
#include "core/ai/nav/ai_walktest.h"
#include "core/sys/collision/coldet.h"
#include "support/picture.h"
#include "support/sample_data.h"

namespace {

struct ShippedLevel {
    const char* map;
    const char* nodes;
    // The mission entity files that load this map.
    std::vector<const char*> missions;
};

const ShippedLevel kLevels[] = {
    {"maps/sample.map", "worlds/yard.nodes", {"mission01", "mission02", "mission03", "mission09"}},
    {"maps/street.map", "worlds/street.nodes", {"mission04", "mission06", "mission10"}},
    {"maps/warehouse.map", "worlds/warehouse.nodes", {"mission05", "mission07", "mission08"}},
};

// The component number of every node (0 for node 0's), by the links.
std::vector<int> Components(const CAI_NodeNetwork& net, int* count) {
    std::vector<int> comp(size_t(net.NodeCount()), -1);
    *count = 0;
    for (int32_t seed = 0; seed < net.NodeCount(); ++seed) {
        if (comp[size_t(seed)] >= 0) continue;
        std::vector<int32_t> stack = {seed};
        comp[size_t(seed)] = *count;
        while (!stack.empty()) {
            const int32_t n = stack.back();
            stack.pop_back();
            for (const CAI_Link* l : net.GetNode(n)->links) {
                const int32_t o = l->Other(n);
                if (comp[size_t(o)] < 0) {
                    comp[size_t(o)] = *count;
                    stack.push_back(o);
                }
            }
        }
        ++*count;
    }
    return comp;
}

// The origins of the characters of an entity script (`entity npc` and
// `entity player` blocks, their `origin { x y z }` lines).
std::vector<std::vector<float>> Origins(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::vector<std::vector<float>> out;
    const std::regex character(R"(entity\s+(npc|player)\s*\{)");
    const std::regex origin(R"(origin\s*\{\s*([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s*\})");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), character); it != std::sregex_iterator(); ++it) {
        const size_t from = size_t(it->position() + it->length());
        const size_t to = all.find("entity ", from);
        const std::string block = all.substr(from, to == std::string::npos ? std::string::npos : to - from);
        std::smatch m;
        if (std::regex_search(block, m, origin)) out.push_back({std::stof(m[1]), std::stof(m[2]), std::stof(m[3])});
    }
    return out;
}

std::string Where(const TAI_Vec3& p) {
    std::ostringstream s;
    s << "(" << p.x << " " << p.y << " " << p.z << ")";
    return s.str();
}

class ShippedNetworkTest : public ks_test::LookTest, public testing::WithParamInterface<ShippedLevel> {};

TEST_P(ShippedNetworkTest, EveryNodeReachesEveryOtherAndEveryStartReachesTheNetwork) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const ShippedLevel& level = GetParam();
    std::string log;
    ASSERT_EQ(LoadSample(&log, level.map), 0) << log;
    // The level loads whole: every texture and relief its materials name is
    // in the data the build made (a level built before its pictures were
    // drawn lacked them, and every load said so).
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    ASSERT_NE(g_pColDet, nullptr);
    CAI_NodeNetwork net;
    std::string why;
    ASSERT_TRUE(ks_test::ReadNetworkFile(dataRoot, level.nodes, &net, &why)) << why;
    ASSERT_GT(net.NodeCount(), 1);
    net.SetWalkTest(AI_CreateLevelWalkTest());
    // Without the first mission's forced links: the level alone must hold.
    net.RebuildLinks();

    int count = 0;
    const std::vector<int> comp = Components(net, &count);
    std::ostringstream apart;
    for (int32_t n = 0; n < net.NodeCount(); ++n)
        if (comp[size_t(n)] != 0)
            apart << " node " << n << " " << Where(net.GetNode(n)->pos) << " in part " << comp[size_t(n)] << "\n";
    EXPECT_EQ(count, 1) << level.nodes << " falls apart; away from node 0 " << Where(net.GetNode(0)->pos) << ":\n"
                        << apart.str();

    // Every hint is tied to a node.
    for (int32_t h = 0; h < net.HintCount(); ++h)
        EXPECT_GE(net.GetHint(h)->nodeid, 0) << level.nodes << ": hint " << net.GetHint(h)->GetName();

    // A start reaches the network when a node within 10 m is walkable
    // from it in a straight line (how the path finder enters it).
    IAI_WalkTest* walk = net.GetWalkTest();
    std::vector<std::pair<std::string, std::vector<float>>> starts;
    for (const auto& o : Origins(ks_test::SourceDataPath(std::string(level.map).substr(0))))
        starts.push_back({level.map, o});
    for (const char* m : level.missions)
        for (const auto& o : Origins(ks_test::SourceDataPath(std::string("pack/scripts/missions/") + m + "_ents.c")))
            starts.push_back({m, o});
    ASSERT_FALSE(starts.empty());
    // A character placed against a crate is pushed clear of it when it
    // lands: the start counts from where it stands or half a metre aside.
    const float nudges[5][2] = {{0, 0}, {0.5f, 0}, {-0.5f, 0}, {0, 0.5f}, {0, -0.5f}};
    for (const auto& [file, o] : starts) {
        bool reached = false;
        for (const auto& nudge : nudges) {
            const TAI_Vec3 p{o[0] + nudge[0], o[1] + 0.1f, o[2] + nudge[1]};
            for (int32_t n = 0; n < net.NodeCount() && !reached; ++n) {
                const TAI_Vec3 q = net.GetNode(n)->pos;
                const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
                if (dx * dx + dy * dy + dz * dz > 100.0f || comp[size_t(n)] != 0) continue;
                reached = walk->CanWalk(p, TAI_Vec3{q.x, q.y + 0.1f, q.z});
            }
        }
        EXPECT_TRUE(reached) << file << ": the start (" << o[0] << " " << o[1] << " " << o[2]
                             << ") reaches no node of the network";
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ShippedNetworkTest, testing::ValuesIn(kLevels),
                         [](const testing::TestParamInfo<ShippedLevel>& l) {
                             std::string n = l.param.nodes;
                             return n.substr(7, n.find('.') - 7);
                         });

}  // namespace
