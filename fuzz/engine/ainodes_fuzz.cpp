// Fuzzes the AI node network's file: the input is the file's bytes (node
// and hint field records). A file the reader takes must write back to bytes
// that read again to the same bytes; its nodes are then linked (pairs within
// range, a walk test that turns down pairs by their ids) and routes are
// searched between a few of them. A refused file must leave the network
// empty and say why. An input counts as read once the reader took its node
// count (a file taken, or refused past that count).
#include "fuzz_target.h"
#include "fuzz_support.h"
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/ai/nav/ai_nodenetwork.h"

namespace {

// Turns down a walk that goes both east and north, so some pairs link and
// some do not.
class CFuzzWalkTest : public IAI_WalkTest {
public:
    bool CanWalk(const TAI_Vec3& from, const TAI_Vec3& to) override { return !(to.x > from.x && to.z > from.z); }
};

// Route searches are quadratic in links: larger files only read and write.
const int32_t kLinkedNodesMax = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    CAI_NodeNetwork net;
    const std::string why = net.FromBytes(data, size);
    const std::string start = " at byte 0";
    const bool cutAtStart =
        why.size() >= start.size() && why.compare(why.size() - start.size(), start.size(), start) == 0;
    if (why.empty() || (why.find("node count") == std::string::npos && !cutAtStart)) KsFuzzReached();
    if (!why.empty()) {
        if (net.NodeCount() != 0 || net.HintCount() != 0) abort();
        return 0;
    }
    const std::vector<uint8_t> written = net.ToBytes();
    CAI_NodeNetwork again;
    if (!again.FromBytes(written.data(), written.size()).empty()) abort();
    if (again.NodeCount() != net.NodeCount() || again.HintCount() != net.HintCount()) abort();
    if (again.ToBytes() != written) abort();
    for (int32_t i = 0; i < net.HintCount(); ++i) {
        const CAI_Hint* h = net.GetHint(i);
        if (net.FindHint(h->GetName()) == nullptr) abort();
        h->IsInZone(h->pos);
    }
    if (net.NodeCount() > kLinkedNodesMax) return 0;
    CFuzzWalkTest walk;
    net.RebuildLinks(&walk, 1);
    const int32_t n = net.NodeCount();
    for (int32_t k = 0; k < n && k < 8; ++k) {
        const int32_t goal = (k * 7 + 3) % n;
        CAI_Waypoint* route = net.FindPath(k, goal);
        // A route starts at its start and ends at its goal, each step a link.
        if (route) {
            if (route->nodeId != k) abort();
            const CAI_Waypoint* w = route;
            while (w->next) {
                if (!net.IsLinked(w->nodeId, w->next->nodeId)) abort();
                w = w->next;
            }
            if (w->nodeId != goal) abort();
        }
        AI_FreeRoute(route);
    }
    if (n > 1) net.RemoveNode(n / 2, &walk, 1);
    return 0;
}
