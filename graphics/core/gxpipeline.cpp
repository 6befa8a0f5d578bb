// Render pipelines: editing, committing and running node graphs, and the
// scratch heap node bodies draw their working memory from.
#include "graphics/gxpipeline.h"
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "gxhookalloc.h"

namespace {

constexpr uint32_t kHintModule = gxHINTGLOBAL | gxPIPEMODULEID;
constexpr uint32_t kHintPipe = gxHINTOBJECT | gxPIPEMODULEID;
constexpr uint32_t kHintBlock = gxHINTRESIZE | gxHINTOBJECT | gxPIPEMODULEID;
constexpr uint32_t kHintHeapArea = gxHINTRESIZE | gxHINTGLOBAL | gxPIPEMODULEID;
// The commit's and the append's working lists, from the engine's memory
// hooks; a refused list throws std::bad_alloc, which those two catch.
template <typename T>
using PipeList = std::vector<T, GxHookAllocator<T, gxHINTRESIZE | gxHINTSCRATCH | gxPIPEMODULEID>>;
// The first block's header takes 32 bytes of this, so the largest single allocation from a freshly
// reset heap is 4064 bytes.
constexpr size_t kHeapSize = 4096;
constexpr uint32_t kDefaultStates[11] = {7, 2, 5, 6, 0, 1, 1, 2, 0xffffffffu, 0, 0xffffffffu};

// Negative until the module is opened. While it is, GxPipelineModuleDataGet returns null and
// NodeMax falls back to gxPIPEMAXNODES.
int32_t g_offset = -1;
// Set only once the heap and the pool both exist. After that a further Open just stores its
// offset, and Close does nothing unless this is set.
bool g_started = false;
GxPipeHeap* g_heap = nullptr;

// The run state node bodies see while a pipeline runs.
struct RunState {
    GxRenderPipe* pipeline;
    // Starts true for each run and is only ever lowered: by the entry body returning false, by a
    // missing entry body, or by GxRenderPipeRunFailed from inside a body.
    GxBool success;
    GxPipeRunParams params;
};
RunState g_run = {nullptr, GX_FALSE, {nullptr, nullptr}};

GxPipelineModuleData* Data() { return GxPipelineModuleDataGet(); }
// The place of the links in an editable block is computed from this value each time they are
// needed, so it must not change between MakeEditable and the commit of the same pipeline; a
// different value would make EditableLinks point at the wrong bytes.
int32_t NodeMax() { return Data() ? Data()->nodeMax : gxPIPEMAXNODES; }

// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32. The mask works only because
// 16 is a power of two.
size_t Align16(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }

// ---- block layouts ----
// Editable: nodes[nodeMax], then 32 output links per node.
size_t EditableSize(int32_t nodeMax) {
    return Align16(sizeof(GxPipeNode) * nodeMax) + sizeof(int32_t) * gxPIPEMAXOUTPUTS * nodeMax;
}

// Copying a GxPipeNode copies its outputs pointer too, which then still refers to the row of the
// node it came from. Whoever moves nodes within or between blocks has to call this afterwards so
// that node i owns row i again.
void PointLinks(GxPipeNode* nodes, int32_t count, int32_t* links) {
    for (int32_t i = 0; i < count; ++i) nodes[i].outputs = links + i * gxPIPEMAXOUTPUTS;
}

// The offset uses nodeMax, not the current node count, so the link rows stay where they are while
// nodes are appended and removed.
int32_t* EditableLinks(void* block, int32_t nodeMax) {
    return reinterpret_cast<int32_t*>(static_cast<uint8_t*>(block) + Align16(sizeof(GxPipeNode) * nodeMax));
}

// Terminates a committed node: its own term, then its definition's at the last user.
void TerminateNode(GxPipeNode* n) {
    if (!n->def) return;
    // The node's own term runs first, while its definition is still initialised; the definition's
    // term follows only when no other node, in this or another pipeline, still counts on it.
    if (n->def->nodeTerm) n->def->nodeTerm(n);
    if (n->def->useCount > 0 && --n->def->useCount == 0 && n->def->term) n->def->term(n->def);
}

// Only a definition marked as owned is freed, and only with no initialised node left on it. For a
// committed node TerminateNode must therefore run first, or the count is still above zero and
// nothing is freed.
void FreeOwnedDef(GxPipeNodeDef* def) {
    if (def && def->owned && def->useCount == 0) GxEngineFreeMemory(def);
}

// Moves a committed pipeline's nodes into a fresh editable block; false without memory.
bool MakeEditable(GxRenderPipe* p) {
    int32_t max = NodeMax();
    size_t size = EditableSize(max);
    // The block is sized for the maximum node count, so later appends never have to move it. All
    // reading from the old block happens before it is freed below; on failure the old block and
    // its pointers are left untouched.
    void* block = GxEngineCalloc(1, size, kHintBlock);
    if (!block) {
        GxErrorPostCore(gxERRNOMEMORY);
        return false;
    }
    auto* nodes = static_cast<GxPipeNode*>(block);
    int32_t* links = EditableLinks(block, max);
    for (int32_t i = 0; i < p->nodeCount; ++i) {
        nodes[i] = p->nodes[i];
        for (int32_t k = 0; k < gxPIPEMAXOUTPUTS; ++k)
            links[i * gxPIPEMAXOUTPUTS + k] = k < p->nodes[i].outputCount ? p->nodes[i].outputs[k] : -1;
        // Private data and slot tables live inside the committed block that is about to be freed,
        // so the copied pointers would dangle. The next commit lays them out anew, which means
        // private data does not survive an edit.
        nodes[i].privateData = nullptr;
        nodes[i].slotOfCluster = nodes[i].clusterOfSlot = nullptr;
        nodes[i].slotOutputs = nullptr;
        nodes[i].commonOutputs = 0;
    }
    PointLinks(nodes, p->nodeCount, links);
    GxEngineFreeMemory(p->block);
    p->block = block;
    p->blockSize = size;
    p->nodes = nodes;
    p->packet = nullptr;
    p->inputs = nullptr;
    p->inputCount = 0;
    p->slotCount = 0;
    return true;
}

// The code output k of def gives cluster c.
uint8_t CodeFor(const GxPipeNodeDef* def, int32_t k, const GxPipeClusterDef* c) {
    // The validity array runs parallel to the definition's cluster list. A cluster that is not
    // listed, or an output without an array, gets otherValidity, which is how a node states what
    // happens to clusters it knows nothing about.
    const GxPipeOutputDef& o = def->outputs[k];
    for (int32_t j = 0; j < def->clusterCount; ++j)
        if (def->clusters[j].cluster == c) return o.validity ? o.validity[j] : o.otherValidity;
    return o.otherValidity;
}

// One entry of a node's cluster list: a cluster that reaches the node, that
// the node wants, or that it produces for a later node.
struct Need {
    const GxPipeClusterDef* cluster;
    int32_t kind;      // gxPIPEREQUIRED, gxPIPEOPTIONAL, or gxPIPEUNUSED (only produced here)
    int32_t source;    // the linked node the requirement came from; -1 the node's own
    uint32_t carried;  // outputs on which a later node needs the cluster
    int32_t slot;      // the packet slot of the entry's group; -1 before slots are given
};
using NeedLists = PipeList<PipeList<Need>>;

Need* FindNeed(PipeList<Need>& list, const GxPipeClusterDef* c) {
    for (Need& n : list)
        if (n.cluster == c) return &n;
    return nullptr;
}

// Adds a requirement; a required kind upgrades an optional entry and takes its source.
void AddNeed(PipeList<Need>& list, const GxPipeClusterDef* c, int32_t kind, int32_t source) {
    // Each cluster appears at most once in a list. Optional then required ends as required with
    // the second source; required then optional changes nothing, and between two equal kinds the
    // first source stays.
    if (Need* n = FindNeed(list, c)) {
        if (kind == gxPIPEREQUIRED && n->kind != gxPIPEREQUIRED) {
            n->kind = gxPIPEREQUIRED;
            n->source = source;
        }
        return;
    }
    list.push_back({c, kind, source, 0, -1});
}

// Orders the nodes from the entry depth first; false (error posted) on a bad graph.
bool OrderNodes(GxRenderPipe* p) {
    int32_t n = p->nodeCount;
    if (p->entry < 0 || p->entry >= n || !p->nodes[p->entry].def) {
        GxErrorPostCore(gxERRPIPEENTRY);
        return false;
    }
    // inputs counts the links that arrive at each node and seen those followed so far. Two links
    // between the same pair of nodes count twice in both, so they still match.
    PipeList<int32_t> inputs(n, 0), seen(n, 0), order, newIndex(n, -1);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = 0; k < p->nodes[i].outputCount; ++k) {
            int32_t t = p->nodes[i].outputs[k];
            if (t >= 0 && t < n) ++inputs[t];
        }
    // The entry must have no incoming link, and every other node at least one; together with the
    // cycle check below this makes every node reachable from the entry.
    if (inputs[p->entry] != 0) {
        GxErrorPostCore(gxERRPIPEENTRY);
        return false;
    }
    for (int32_t i = 0; i < n; ++i)
        if (i != p->entry && inputs[i] == 0) {
            GxErrorPostCore(gxERRPIPENOINPUT);
            return false;
        }
    PipeList<int32_t> stack = {p->entry};
    while (!stack.empty()) {
        int32_t i = stack.back();
        stack.pop_back();
        newIndex[i] = static_cast<int32_t>(order.size());
        order.push_back(i);
        // Push in reverse so that output 0's node is placed next.
        for (int32_t k = p->nodes[i].outputCount - 1; k >= 0; --k) {
            int32_t t = p->nodes[i].outputs[k];
            // A node is placed only when its last incoming link has been followed, so it comes
            // after all nodes that lead to it. With 0 to 1, 0 to 2, 1 to 3 and 2 to 3, node 3 has
            // two inputs: the visit from 1 raises seen to 1, the visit from 2 to 2, and the order
            // is 0, 1, 2, 3.
            if (t >= 0 && t < n && ++seen[t] == inputs[t]) stack.push_back(t);
        }
    }
    // Nodes on a cycle wait for each other and never reach their full input count, so they and
    // whatever follows them are absent from the order.
    if (static_cast<int32_t>(order.size()) != n) {
        GxErrorPostCore(gxERRPIPECYCLE);
        return false;
    }
    // The nodes and links are rewritten in place in the same block, so both are copied first;
    // otherwise a row could be overwritten before its node is moved.
    PipeList<GxPipeNode> nodes(p->nodes, p->nodes + n);
    PipeList<int32_t> links(static_cast<size_t>(n) * gxPIPEMAXOUTPUTS);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = 0; k < gxPIPEMAXOUTPUTS; ++k)
            links[i * gxPIPEMAXOUTPUTS + k] = k < nodes[i].outputCount ? nodes[i].outputs[k] : -1;
    int32_t* out = EditableLinks(p->block, NodeMax());
    for (int32_t j = 0; j < n; ++j) {
        int32_t old = order[j];
        p->nodes[j] = nodes[old];
        for (int32_t k = 0; k < gxPIPEMAXOUTPUTS; ++k) {
            int32_t t = links[old * gxPIPEMAXOUTPUTS + k];
            // Links hold node indexes, so they are translated to the new order. From here on every
            // link leads to a higher index, which the passes after this one rely on.
            out[j * gxPIPEMAXOUTPUTS + k] = t >= 0 ? newIndex[t] : -1;
        }
    }
    PointLinks(p->nodes, n, out);
    p->entry = 0;
    return true;
}

// Takes an optional cluster away from node t and from the nodes after it that
// would only have had it passed through t.
void Withdraw(const GxRenderPipe* p, NeedLists& needs, int32_t t, const GxPipeClusterDef* c) {
    PipeList<Need>& list = needs[t];
    auto it = std::find_if(list.begin(), list.end(), [c](const Need& n) { return n.cluster == c; });
    // Stopping at a missing entry also ends the recursion where two paths meet again, and stopping
    // at a required one keeps what a later node cannot do without.
    if (it == list.end() || it->kind != gxPIPEOPTIONAL) return;
    list.erase(it);
    const GxPipeNode& node = p->nodes[t];
    for (int32_t k = 0; k < node.outputCount; ++k) {
        int32_t u = node.outputs[k];
        // Only a propagating output hands the cluster on. An output that makes it valid itself
        // supplies the later node independently of t, so that node keeps its entry.
        if (u > t && CodeFor(node.def, k, c) == gxPIPEPROPAGATE) Withdraw(p, needs, u, c);
    }
}

// Compares cluster definitions by address, not by name. The need lists are searched by that
// address, so a null or repeated one would leave it unclear which of the definition's indexes an
// entry belongs to.
bool CheckClusters(const GxPipeNodeDef* def) {
    for (int32_t j = 0; j < def->clusterCount; ++j) {
        if (!def->clusters[j].cluster) {
            GxErrorPostCore(gxERRPIPENOCLUSTER);
            return false;
        }
        for (int32_t m = 0; m < j; ++m)
            if (def->clusters[m].cluster == def->clusters[j].cluster) {
                GxErrorPostCore(gxERRPIPECLUSTERTWICE);
                return false;
            }
    }
    return true;
}

// Requirements, last node first: what each node's outputs pass through joins
// the node's own list; a required cluster an output does not leave valid
// fails the commit; an optional one it drops is withdrawn downstream. False
// (error posted) on a bad requirement.
bool ComputeNeeds(const GxRenderPipe* p, NeedLists& needs) {
    int32_t n = p->nodeCount;
    needs.assign(n, {});
    // Links lead only to higher indexes, so by the time node i is handled the lists of all the
    // nodes it links to already hold their own wants and everything passed back to them.
    for (int32_t i = n - 1; i >= 0; --i) {
        const GxPipeNodeDef* def = p->nodes[i].def;
        if (!CheckClusters(def)) return false;
        for (int32_t k = 0; k < p->nodes[i].outputCount; ++k) {
            int32_t t = p->nodes[i].outputs[k];
            if (t < 0) continue;
            PipeList<Need> wanted = needs[t];  // a copy: withdrawing edits needs[t]
            for (const Need& need : wanted) {
                uint8_t code = CodeFor(def, k, need.cluster);
                if (code == gxPIPEPROPAGATE) {
                    // Passing through makes the later node's want a want of this node. In a chain
                    // 0, 1, 2 where 2 requires a cluster and both earlier nodes propagate it, the
                    // requirement climbs to node 0 and ends up among the pipeline's inputs.
                    AddNeed(needs[i], need.cluster, need.kind, t);
                } else if (code != gxPIPEVALID) {
                    if (need.kind == gxPIPEREQUIRED) {
                        GxErrorPostCore(gxERRPIPEREQUIREMENT);
                        return false;
                    }
                    Withdraw(p, needs, t, need.cluster);
                }
            }
        }
        // The node's own wants join only after its outputs were checked, since they concern what
        // arrives at the node. An own required entry upgrades an optional one passed back from a
        // later node, and its source becomes -1.
        for (int32_t j = 0; j < def->clusterCount; ++j)
            if (def->requirements && def->requirements[j] != gxPIPEUNUSED)
                AddNeed(needs[i], def->clusters[j].cluster, def->requirements[j], -1);
    }
    return true;
}

// Carriage, first node to last: a cluster that a node leaves valid or passes
// on an output gets that output's bit when the linked node needs it; a
// cluster the node only produces joins its list here.
void ComputeCarriage(const GxRenderPipe* p, NeedLists& needs) {
    for (int32_t i = 0; i < p->nodeCount; ++i) {
        const GxPipeNode& node = p->nodes[i];
        for (int32_t k = 0; k < node.outputCount; ++k) {
            int32_t t = node.outputs[k];
            if (t < 0) continue;
            // Pushing to needs[i] during this loop does not disturb it, because t is always
            // greater than i. Going first to last matters as well: needs[t] does not yet hold the
            // clusters t merely produces, so node i is not made to carry those.
            for (const Need& need : needs[t]) {
                uint8_t code = CodeFor(node.def, k, need.cluster);
                Need* own = FindNeed(needs[i], need.cluster);
                // The node makes this cluster itself and has no other use for it, yet it needs a
                // slot from here on. Kind gxPIPEUNUSED keeps it out of the pipeline's inputs.
                if (code == gxPIPEVALID && !own) {
                    needs[i].push_back({need.cluster, gxPIPEUNUSED, -1, 0, -1});
                    own = &needs[i].back();
                }
                // Bit k stands for output k. A cluster wanted behind outputs 0 and 2 but not 1
                // gets 0b101, and dispatching through output 1 then clears its slot.
                if (own && (code == gxPIPEVALID || code == gxPIPEPROPAGATE)) own->carried |= 1u << k;
            }
        }
    }
}

// Slots: a cluster that flows from a node into a linked node shares one slot
// group with the linked node's entry; each group, in the order of its first
// member (nodes first to last), takes the lowest slot that no node holding a
// member uses yet. The slot count, or -1 (error posted) past 32 slots.
int32_t AssignSlots(const GxRenderPipe* p, NeedLists& needs) {
    // Union-find over every entry of every list.
    PipeList<size_t> base(needs.size() + 1, 0);
    // Gives every entry one flat number: lists of 2, 0 and 3 entries give bases 0, 2, 2 and 5, so
    // entry 1 of the third list is number 3.
    for (size_t i = 0; i < needs.size(); ++i) base[i + 1] = base[i] + needs[i].size();
    PipeList<size_t> parent(base.back());
    for (size_t e = 0; e < parent.size(); ++e) parent[e] = e;
    // Follows parents to the group's root and shortens the path on the way by pointing entries at
    // their grandparent.
    auto find = [&parent](size_t e) {
        while (parent[e] != e) e = parent[e] = parent[parent[e]];
        return e;
    };
    for (int32_t i = 0; i < p->nodeCount; ++i) {
        const GxPipeNode& node = p->nodes[i];
        for (size_t e = 0; e < needs[i].size(); ++e)
            for (int32_t k = 0; k < node.outputCount; ++k) {
                int32_t t = node.outputs[k];
                if (t < 0 || !(needs[i][e].carried & (1u << k))) continue;
                for (size_t f = 0; f < needs[t].size(); ++f)
                    if (needs[t][f].cluster == needs[i][e].cluster) {
                        size_t a = find(base[i] + e), b = find(base[t] + f);
                        // The smaller number becomes the root, so the root of a group is its
                        // earliest entry. The slot loop below depends on this to visit groups in
                        // the order of their first member.
                        if (a != b) parent[std::max(a, b)] = std::min(a, b);
                    }
            }
    }
    // Members of each group (by its root, which is its first member), and the slots each node uses.
    PipeList<PipeList<int32_t>> holders(parent.size());
    for (size_t i = 0; i < needs.size(); ++i)
        for (size_t e = 0; e < needs[i].size(); ++e) holders[find(base[i] + e)].push_back(static_cast<int32_t>(i));
    // One bit per slot in use at each node. Slots stop at 32 but the masks have 64 bits, so a node
    // with all 32 taken still yields a valid search that ends at 32 and is reported.
    PipeList<uint64_t> used(needs.size(), 0);
    PipeList<int32_t> slotOfGroup(parent.size(), -1);
    int32_t count = 0;
    for (size_t g = 0; g < parent.size(); ++g) {
        if (holders[g].empty()) continue;
        uint64_t taken = 0;
        // A slot has to be free at every node of the group at once. Say A is held by nodes 0 and
        // 1, B by 1 and 2, and C by 2 alone: A takes slot 0, B finds 0 used at node 1 and takes 1,
        // and C takes slot 0 again, so three clusters fit in two slots.
        for (int32_t i : holders[g]) taken |= used[i];
        int32_t slot = 0;
        while (taken & (uint64_t(1) << slot)) ++slot;
        if (slot >= gxPIPEMAXSLOTS) {
            GxErrorPostCore(gxERRPIPEMEMORY);
            return -1;
        }
        for (int32_t i : holders[g]) used[i] |= uint64_t(1) << slot;
        slotOfGroup[g] = slot;
        count = std::max(count, slot + 1);
    }
    for (size_t i = 0; i < needs.size(); ++i)
        for (size_t e = 0; e < needs[i].size(); ++e) needs[i][e].slot = slotOfGroup[find(base[i] + e)];
    return count;
}

// Builds the committed block: nodes, links, private data, packet tables, packet, inputs.
bool BuildCommitted(GxRenderPipe* p, const NeedLists& needs, int32_t slotCount) {
    int32_t n = p->nodeCount;
    size_t nodesBytes = Align16(sizeof(GxPipeNode) * n);
    size_t linksBytes = Align16(sizeof(int32_t) * gxPIPEMAXOUTPUTS * n);
    size_t privBytes = 0;
    // A negative private data size counts as zero. The same clamp is applied when the areas are
    // handed out below; the two have to agree or the tables would overlap private data.
    for (int32_t i = 0; i < n; ++i)
        privBytes += Align16(static_cast<size_t>(std::max(0, p->nodes[i].def->privateDataSize)));
    // Per node: slotOfCluster and clusterOfSlot with one byte per slot each, then the 32-bit
    // slotOutputs. With 32 slots that is 64 + 128 = 192 bytes.
    size_t tableBytes = Align16(gxPIPEMAXSLOTS * 2 + sizeof(uint32_t) * gxPIPEMAXSLOTS);
    // What the entry node needs but no node can supply must come with the run, so the entry's
    // required and optional clusters become the pipeline's inputs.
    PipeList<Need> sorted;
    for (const Need& need : needs[0])
        if (need.kind == gxPIPEREQUIRED || need.kind == gxPIPEOPTIONAL) sorted.push_back(need);
    size_t size = nodesBytes + linksBytes + privBytes + tableBytes * n + Align16(sizeof(GxPipePacket)) +
                  sizeof(GxPipeInput) * (sorted.size() + 1);
    // Zeroed memory matters here: private data starts as zeros, the packet starts with empty
    // slots, and slotOutputs is 0 for slots a node does not list.
    auto* block = static_cast<uint8_t*>(GxEngineCalloc(1, size, kHintBlock));
    if (!block) {
        GxErrorPostCore(gxERRPIPEMEMORY);
        return false;
    }
    auto* nodes = reinterpret_cast<GxPipeNode*>(block);
    auto* links = reinterpret_cast<int32_t*>(block + nodesBytes);
    uint8_t* priv = block + nodesBytes + linksBytes;
    uint8_t* tables = priv + privBytes;
    auto* packet = reinterpret_cast<GxPipePacket*>(tables + tableBytes * n);
    auto* inputs = reinterpret_cast<GxPipeInput*>(reinterpret_cast<uint8_t*>(packet) + Align16(sizeof(GxPipePacket)));
    for (int32_t i = 0; i < n; ++i) {
        nodes[i] = p->nodes[i];
        nodes[i].outputs = links + i * gxPIPEMAXOUTPUTS;
        // Reads the links through p->nodes, which still refers to the old block; that block is
        // freed only after everything has been copied.
        for (int32_t k = 0; k < gxPIPEMAXOUTPUTS; ++k)
            nodes[i].outputs[k] = k < nodes[i].outputCount ? p->nodes[i].outputs[k] : -1;
        int32_t pd = std::max(0, nodes[i].def->privateDataSize);
        nodes[i].privateData = pd ? priv : nullptr;
        priv += Align16(static_cast<size_t>(pd));
        uint8_t* t = tables + tableBytes * i;
        nodes[i].slotOfCluster = reinterpret_cast<int8_t*>(t);
        nodes[i].clusterOfSlot = reinterpret_cast<int8_t*>(t + gxPIPEMAXSLOTS);
        nodes[i].slotOutputs = reinterpret_cast<uint32_t*>(t + gxPIPEMAXSLOTS * 2);
        // All bits set reads as -1 in the signed byte tables, meaning that a cluster has no slot
        // at this node or a slot holds none of its clusters.
        std::memset(t, 0xff, gxPIPEMAXSLOTS * 2);
        const GxPipeNodeDef* def = nodes[i].def;
        // Keeps the outputs on which every listed entry is carried. Masks 0b011 and 0b001 give
        // 0b001, so dispatch through output 0 can skip the slot scan. An empty list leaves all
        // bits set.
        uint32_t common = 0xffffffffu;
        for (const Need& need : needs[i]) {
            nodes[i].slotOutputs[need.slot] = need.carried;
            common &= need.carried;
            // A cluster that merely passes through is not in the definition's list. It gets its
            // slot and outputs but stays -1 in both byte tables, so the node cannot see it there.
            for (int32_t j = 0; j < def->clusterCount; ++j)
                if (def->clusters[j].cluster == need.cluster) {
                    nodes[i].slotOfCluster[j] = static_cast<int8_t>(need.slot);
                    nodes[i].clusterOfSlot[need.slot] = static_cast<int8_t>(j);
                }
        }
        nodes[i].commonOutputs = common;
    }
    packet->slotCount = slotCount;
    packet->pipeline = p;
    packet->node = &nodes[0];
    std::sort(sorted.begin(), sorted.end(), [](const Need& a, const Need& b) {
        return std::strcmp(a.cluster->name ? a.cluster->name : "", b.cluster->name ? b.cluster->name : "") < 0;
    });
    for (size_t i = 0; i < sorted.size(); ++i) inputs[i] = {sorted[i].cluster, sorted[i].kind, sorted[i].slot};
    GxEngineFreeMemory(p->block);
    p->block = block;
    p->blockSize = size;
    p->nodes = nodes;
    p->packet = packet;
    p->inputs = inputs;
    p->inputCount = static_cast<int32_t>(sorted.size());
    p->slotCount = slotCount;
    return true;
}

// Orders the nodes, works out what flows where, gives the slots and builds
// the committed block; false with the error posted. Throws std::bad_alloc
// when the hooks refuse a working list.
bool LayOut(GxRenderPipe* p) {
    // The steps build on each other: needs and carriage rely on links leading forward, and slots
    // on finished carriage masks. Reordering happens in place, so a later step that fails leaves
    // the pipeline locked in the new order with entry 0.
    if (!OrderNodes(p)) return false;
    NeedLists needs;
    if (!ComputeNeeds(p, needs)) return false;
    ComputeCarriage(p, needs);
    int32_t slotCount = AssignSlots(p, needs);
    return slotCount >= 0 && BuildCommitted(p, needs, slotCount);
}

// Data flagged gxPIPECLUSTEREXTERNAL does not come from the scratch heap and is only forgotten,
// not freed. Everything else in a slot must have been allocated from g_heap. The whole slot is
// zeroed in both cases.
void ClearSlot(GxPipeCluster& c) {
    if (c.data && !(c.flags & gxPIPECLUSTEREXTERNAL) && g_heap) GxPipeHeapFree(g_heap, c.data);
    c = {};
}

}  // namespace

// ---- module ----

GxPipelineModuleData* GxPipelineModuleDataGet() {
    if (g_offset < 0 || !GxEngineInstance || GxEngineInstance->stage < gxENGINESTAGEOPEN) return nullptr;
    return static_cast<GxPipelineModuleData*>(GxEngineExtensionData(g_offset));
}

void* GxPipelineModuleOpen(void* instance, int32_t offset, int32_t) {
    // Must be stored before Data() is called, which finds the module's data through it.
    g_offset = offset;
    if (g_started) return instance;
    GxPipelineModuleData* d = Data();
    std::memset(d, 0, sizeof(*d));
    g_heap = GxPipeHeapCreate(kHeapSize);
    if (!g_heap) return nullptr;
    d->pool = GxBlockPoolNewInPlace(sizeof(GxRenderPipe), 64, 16, 1, &d->poolStorage, kHintModule);
    if (!d->pool) {
        GxErrorPostCore(gxERRNOMEMORY);
        // Undoes the heap so that a later Open starts from nothing; g_started is still false at
        // this point.
        GxPipeHeapDestroy(g_heap);
        g_heap = nullptr;
        return nullptr;
    }
    d->nodeMax = gxPIPEMAXNODES;
    // Passing the module's own vector selects the branch that copies the built-in table; all later
    // callers then read this copy.
    GxRenderStateVectorDefaults(d->defaultStates);
    g_started = true;
    return instance;
}

// The pool goes back before g_started is cleared. Pipelines come from this pool, so they have to
// be disposed of before the module closes.
void* GxPipelineModuleClose(void* instance, int32_t, int32_t) {
    if (!g_started) return instance;
    GxPipelineModuleData* d = Data();
    GxBlockPoolDispose(d->pool);
    d->pool = nullptr;
    GxPipeHeapDestroy(g_heap);
    g_heap = nullptr;
    g_started = false;
    return instance;
}

uint32_t* GxRenderStateVectorDefaults(uint32_t* vector) {
    if (!vector) {
        GxErrorPostCore(gxERRNULLARG);
        return nullptr;
    }
    GxPipelineModuleData* d = Data();
    // There are two sources: the module's own vector is filled from the constants, while any other
    // vector receives a copy of the module's current values and only at stage gxENGINESTAGESTART.
    // In any other case an error is posted and the vector is left unwritten.
    if (d && vector == d->defaultStates) {
        std::memcpy(vector, kDefaultStates, sizeof(kDefaultStates));
        return vector;
    }
    if (d && GxEngineInstance->stage == gxENGINESTAGESTART) {
        std::memcpy(vector, d->defaultStates, sizeof(kDefaultStates));
        return vector;
    }
    GxErrorPostCore(gxERRNOTDEFAULTSTATE);
    return nullptr;
}

// ---- pipelines ----

GxRenderPipe* GxRenderPipeOfOneNode(GxPipeNodeDef* def, int32_t pluginID, int32_t kind) {
    if (!def) return nullptr;
    GxRenderPipe* p = GxRenderPipeNew();
    if (!p) return nullptr;
    p->pluginID = pluginID;
    p->kind = kind;
    // The steps have to run in this order: appending works only on a locked pipeline, and
    // committing unlocks it. The trailing null ends the list of definitions.
    if (!GxRenderPipeEdit(p) || !GxRenderPipeAppendNodes(p, nullptr, def, nullptr) || !GxRenderPipeCommit(p)) {
        GxRenderPipeDispose(p);
        return nullptr;
    }
    return p;
}

GxPipeNodeDef GxPipeNodeDefBodyOnly(const char* name, GxPipeNodeBodyFn body) {
    GxPipeNodeDef def{};
    def.name = name;
    def.body = body;
    return def;
}

GxRenderPipe* GxRenderPipeNew() {
    GxPipelineModuleData* d = Data();
    if (!d || !d->pool) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    auto* p = static_cast<GxRenderPipe*>(GxEngineTake(d->pool, kHintPipe));
    if (!p) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    // All zeros means unlocked, without nodes and without a block, so GxRenderPipeEdit has to come
    // before the first append.
    std::memset(p, 0, sizeof(*p));
    return p;
}

GxRenderPipe* GxRenderPipeEdit(GxRenderPipe* p) {
    if (!p) {
        GxErrorPostCore(gxERRNULLARG);
        return nullptr;
    }
    // Already editable, so its nodes are not initialised and must not be terminated a second time.
    if (p->locked) return p;
    // Keep the nodes' old tables long enough to terminate them.
    for (int32_t i = p->nodeCount - 1; i >= 0; --i) TerminateNode(&p->nodes[i]);
    // A successful call moves the nodes to a new block and frees the old one, so node pointers
    // obtained earlier no longer hold.
    if (!MakeEditable(p)) {
        // Nodes stay terminated; initialise them again so the pipeline stays committed.
        for (int32_t i = p->nodeCount - 1; i >= 0; --i) {
            GxPipeNodeDef* def = p->nodes[i].def;
            if (def && def->useCount++ == 0 && def->init) def->init(def);
            if (def && def->nodeInit) def->nodeInit(&p->nodes[i]);
        }
        return nullptr;
    }
    p->locked = 1;
    return p;
}

namespace {

// Removes node index i of a locked pipeline and closes the gap.
void RemoveLocked(GxRenderPipe* p, int32_t i) {
    GxPipeNode* n = &p->nodes[i];
    GxEngineFreeMemory(n->initData);
    FreeOwnedDef(n->def);
    int32_t* links = EditableLinks(p->block, NodeMax());
    // The link rows move together with their nodes. The copied outputs pointers are then one row
    // off, which PointLinks puts right once the count is lowered.
    for (int32_t j = i; j + 1 < p->nodeCount; ++j) {
        p->nodes[j] = p->nodes[j + 1];
        std::memcpy(links + j * gxPIPEMAXOUTPUTS, links + (j + 1) * gxPIPEMAXOUTPUTS,
                    sizeof(int32_t) * gxPIPEMAXOUTPUTS);
    }
    --p->nodeCount;
    PointLinks(p->nodes, p->nodeCount, links);
    for (int32_t j = 0; j < p->nodeCount; ++j)
        for (int32_t k = 0; k < gxPIPEMAXOUTPUTS; ++k) {
            int32_t& t = p->nodes[j].outputs[k];
            // Links to the removed node become open and links to later nodes follow the shift.
            // Removing node 1 from the chain 0, 1, 2 leaves output 0 of node 0 at -1, and node 2
            // becomes node 1.
            if (t == i)
                t = -1;
            else if (t > i)
                --t;
        }
    if (p->entry > i) --p->entry;
}

}  // namespace

GxRenderPipe* GxRenderPipeAppendNodes(GxRenderPipe* p, int32_t* first, GxPipeNodeDef* def, ...) {
    if (!p) {
        GxErrorPostCore(gxERRNULLARG);
        return nullptr;
    }
    if (!p->locked) {
        GxErrorPostCore(gxERRPIPELOCKED);
        return nullptr;
    }
    // The list comes from the memory hooks; a refusal posts 0x80000013 and
    // leaves the pipeline as it was.
    PipeList<GxPipeNodeDef*> defs;
    va_list args;
    va_start(args, def);
    // The flag carries the failure past va_end, which has to run before the function returns, also
    // when push_back throws.
    bool listed = true;
    try {
        for (GxPipeNodeDef* d = def; d; d = va_arg(args, GxPipeNodeDef*)) defs.push_back(d);
    } catch (const std::bad_alloc&) {
        listed = false;
    }
    va_end(args);
    if (!listed) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    if (defs.empty()) return nullptr;
    int32_t max = NodeMax();
    // Checked for the whole list before anything is added, so running out of nodes does not need a
    // rollback.
    if (p->nodeCount + static_cast<int32_t>(defs.size()) > max) {
        GxErrorPostCore(gxERRPIPENODES);
        return nullptr;
    }
    int32_t start = p->nodeCount;
    int32_t* links = EditableLinks(p->block, max);
    bool ok = true;
    for (size_t i = 0; i < defs.size() && ok; ++i) {
        GxPipeNodeDef* d = defs[i];
        if (d->outputCount > gxPIPEMAXOUTPUTS) {
            GxErrorPostCore(gxERRPIPEOUTPUTS);
            ok = false;
        } else if (d->clusterCount > gxPIPEMAXCLUSTERS) {
            GxErrorPostCore(gxERRPIPECLUSTERS);
            ok = false;
        } else if (d->outputCount >= max) {
            GxErrorPostCore(gxERRPIPENODES);
            ok = false;
        }
        if (!ok) break;
        int32_t idx = p->nodeCount++;
        GxPipeNode& n = p->nodes[idx];
        n = {};
        n.def = d;
        n.outputCount = d->outputCount;
        n.outputs = links + idx * gxPIPEMAXOUTPUTS;
        for (int32_t k = 0; k < gxPIPEMAXOUTPUTS; ++k) n.outputs[k] = -1;
        // Each new node is linked to output 0 of the one before it in this call; the first stays
        // unlinked, even when the pipeline already has nodes. A definition without outputs can
        // therefore only stand last in the list.
        if (i > 0) {
            GxPipeNode& prev = p->nodes[idx - 1];
            if (prev.outputCount < 1 || prev.outputs[0] >= 0) {
                RemoveLocked(p, idx);
                ok = false;
                break;
            }
            prev.outputs[0] = idx;
        }
    }
    if (!ok) {
        while (p->nodeCount > start) RemoveLocked(p, p->nodeCount - 1);
        return nullptr;
    }
    if (first) *first = start;
    return p;
}

// The search begins after start, so passing the previous result walks through all nodes of the
// same name. start must be a node of p's current block, as its index comes from pointer
// subtraction.
GxPipeNode* GxRenderPipeFindNode(GxRenderPipe* p, const char* name, GxPipeNode* start, int32_t* index) {
    if (index) *index = -1;
    if (!p || !name) return nullptr;
    int32_t from = start ? static_cast<int32_t>(start - p->nodes) + 1 : 0;
    for (int32_t i = std::max(0, from); i < p->nodeCount; ++i) {
        const GxPipeNodeDef* d = p->nodes[i].def;
        if (d && d->name && std::strcmp(d->name, name) == 0) {
            if (index) *index = i;
            return &p->nodes[i];
        }
    }
    return nullptr;
}

void GxPipeNodeRemove(GxPipeNode* node, GxRenderPipe* p) {
    if (!node || !p) return;
    int32_t i = static_cast<int32_t>(node - p->nodes);
    if (i < 0 || i >= p->nodeCount) return;
    // Nodes of a locked pipeline were terminated when editing began, or were never initialised, so
    // they are removed without a call to their term.
    if (p->locked) {
        RemoveLocked(p, i);
        return;
    }
    TerminateNode(node);
    FreeOwnedDef(node->def);
    GxEngineFreeMemory(node->initData);
    *node = {};
    --p->nodeCount;
}

GxRenderPipe* GxRenderPipeCommit(GxRenderPipe* p) {
    if (!p) {
        GxErrorPostCore(gxERRNULLARG);
        return nullptr;
    }
    if (!p->locked) {
        GxErrorPostCore(gxERRPIPELOCKED);
        return nullptr;
    }
    // An empty pipeline is simply unlocked and keeps its editable block. GxRenderPipeRun returns
    // null for it without posting an error.
    if (p->nodeCount == 0) {
        p->locked = 0;
        return p;
    }
    // The working lists come from the memory hooks; a refused list is the
    // commit's error 32 here, never an exception through the library's C
    // interface. Nothing of the pipeline changes before its lists are had,
    // so it stays locked with its nodes.
    bool laidOut = false;
    try {
        laidOut = LayOut(p);
    } catch (const std::bad_alloc&) {
        GxErrorPostCore(gxERRPIPEMEMORY);
    }
    if (!laidOut) return nullptr;
    int32_t n = p->nodeCount;
    int32_t failedAt = -1;
    // Initialises from the last node to the first. A definition's init runs only for its first
    // user: with two nodes on one definition the count goes from 0 to 1 with init, then from 1 to
    // 2 without.
    for (int32_t i = n - 1; i >= 0 && failedAt < 0; --i) {
        GxPipeNodeDef* def = p->nodes[i].def;
        if (def->useCount++ == 0 && def->init && !def->init(def)) {
            // The count was raised before init ran, so it is taken back here; the cleanup below
            // starts after this node and will not do it.
            --def->useCount;
            failedAt = i;
            break;
        }
        if (def->nodeInit && !def->nodeInit(&p->nodes[i])) {
            // The definition was counted, and possibly initialised, for this node alone. Its count
            // is released here because a node whose nodeInit failed must not get its own nodeTerm.
            if (--def->useCount == 0 && def->term) def->term(def);
            failedAt = i;
        }
    }
    bool configured = failedAt < 0;
    // Configuration waits until every node is initialised, so a nodeConfig may rely on the state
    // of the others.
    for (int32_t i = n - 1; i >= 0 && configured; --i) {
        GxPipeNodeDef* def = p->nodes[i].def;
        if (def->nodeConfig && !def->nodeConfig(&p->nodes[i], p)) configured = false;
    }
    if (!configured) {
        // Terminate what was initialised and go back to the editable layout.
        for (int32_t i = (failedAt < 0 ? 0 : failedAt + 1); i < n; ++i) TerminateNode(&p->nodes[i]);
        MakeEditable(p);
        return nullptr;
    }
    p->locked = 0;
    return p;
}

GxRenderPipe* GxRenderPipeRun(GxRenderPipe* p, void* object, GxBool reset) {
    if (!p || p->locked || p->nodeCount == 0) {
        if (!p) GxErrorPostCore(gxERRNULLARG);
        return nullptr;
    }
    // Makes the whole heap one free block, whoever holds memory in it. A body that runs another
    // pipeline has to pass false, or the outer run's scratch data can be handed out again.
    if (reset && g_heap) GxPipeHeapReset(g_heap);
    // Saved and put back so that runs can nest: after an inner run, GxRenderPipeRunning names the
    // outer pipeline again and its success flag is as it was.
    RunState saved = g_run;
    g_run = {p, GX_TRUE, {object, g_heap}};
    p->packetState = gxPACKETNONE;
    GxPipeNode* entry = &p->nodes[0];
    // Only the entry body is called from here. Later nodes run when a body asks GxPipeDispatch for
    // the next node and calls it.
    if (!entry->def->body || !entry->def->body(entry, &g_run.params)) g_run.success = GX_FALSE;
    // A packet that no body released is released here, so its slot data goes back to the heap even
    // after a failed run.
    if (p->packetState > gxPACKETEMPTY) {
        p->packetState = gxPACKETRELEASING;
        GxPipePacketRelease(p->packet);
    }
    GxBool ok = g_run.success;
    g_run = saved;
    return ok ? p : nullptr;
}

// Null outside a run.
GxRenderPipe* GxRenderPipeRunning() { return g_run.pipeline; }
void GxRenderPipeRunFailed() { g_run.success = GX_FALSE; }

// Moves the packet on and returns the node behind output k, but does not call its body. An output
// that is out of range or not linked gives null and leaves the packet as it is.
GxPipeNode* GxPipeDispatch(GxRenderPipe* p, GxPipeNode* node, int32_t k) {
    if (!p || !node || k < 0 || k >= node->outputCount) return nullptr;
    int32_t t = node->outputs[k];
    if (t < 0) return nullptr;
    GxPipeNode* next = &p->nodes[t];
    if (p->packetState > gxPACKETEMPTY && p->packet) {
        // If every cluster on the node's list goes on through output k, there is nothing to drop.
        // Otherwise each filled slot without bit k is cleared, which returns its heap data before
        // the next node runs.
        if (!(node->commonOutputs & (1u << k)))
            for (int32_t s = 0; s < p->packet->slotCount; ++s)
                if (!(node->slotOutputs[s] & (1u << k)) && p->packet->clusters[s].data)
                    ClearSlot(p->packet->clusters[s]);
        p->packet->node = next;
        p->packetState = gxPACKETLIVE;
    }
    return next;
}

void GxPipePacketRelease(GxPipePacket* packet) {
    if (!packet) return;
    // Marking the packet empty first is what tells GxRenderPipeRun that it has nothing left to
    // release.
    if (packet->pipeline) packet->pipeline->packetState = gxPACKETEMPTY;
    for (int32_t s = 0; s < packet->slotCount; ++s)
        if (packet->clusters[s].data) ClearSlot(packet->clusters[s]);
    packet->flags = 0;
}

void GxRenderPipeDispose(GxRenderPipe* p) {
    if (!p) return;
    for (int32_t i = p->nodeCount - 1; i >= 0; --i) {
        GxPipeNode* n = &p->nodes[i];
        // Only a committed pipeline has initialised nodes. Termination also lowers the
        // definition's count, which FreeOwnedDef needs to see at zero.
        if (!p->locked) TerminateNode(n);
        FreeOwnedDef(n->def);
        GxEngineFreeMemory(n->initData);
    }
    // The nodes live in this block, so it goes only after the loop has finished with them. The
    // pipeline itself returns to the pool it was taken from.
    GxEngineFreeMemory(p->block);
    GxPipelineModuleData* d = Data();
    if (d && d->pool) GxEngineGive(d->pool, p);
}

// ---- scratch heap ----
// One area, first fit, blocks with a 32-byte header {size, free}; neighbours merge on free.

struct GxPipeHeap {
    size_t areaSize;
    uint8_t* area;  // 128-byte aligned start inside `raw`
    void* raw;
    GxBool used;  // allocated from since the last reset
};

namespace {
struct HeapBlock {
    size_t size;  // payload bytes
    size_t free;
    // The block directly before this one in the area, null for the first. The following block
    // needs no link, as Next finds it from the size.
    HeapBlock* prev;
    size_t pad;
};
// Sizes are rounded to 32 and the area starts on a 128-byte boundary, so a 32-byte header keeps
// every payload aligned to 32 bytes.
static_assert(sizeof(HeapBlock) == 32, "heap block header is 32 bytes");

HeapBlock* First(GxPipeHeap* h) { return reinterpret_cast<HeapBlock*>(h->area); }
HeapBlock* Next(GxPipeHeap* h, HeapBlock* b) {
    uint8_t* n = reinterpret_cast<uint8_t*>(b + 1) + b->size;
    // The last block ends exactly at the end of the area, which is how a walk stops.
    return n < h->area + h->areaSize ? reinterpret_cast<HeapBlock*>(n) : nullptr;
}
}  // namespace

GxPipeHeap* GxPipeHeapCreate(size_t size) {
    // At least 1024 bytes, rounded up to a multiple of 32: 100 gives 1024 and 4097 gives 4128.
    size_t areaSize = std::max<size_t>(1024, (size + 31) & ~static_cast<size_t>(31));
    auto* h = static_cast<GxPipeHeap*>(GxEngineCalloc(1, sizeof(GxPipeHeap), kHintModule));
    if (!h) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    // The extra 128 bytes leave room to move the start up by at most 127 bytes and still fit the
    // full area. raw is kept because that is the address to free.
    h->raw = GxEngineMalloc(areaSize + 128, kHintHeapArea);
    if (!h->raw) {
        GxEngineFreeMemory(h);
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    uintptr_t a = (reinterpret_cast<uintptr_t>(h->raw) + 127) & ~static_cast<uintptr_t>(127);
    h->area = reinterpret_cast<uint8_t*>(a);
    h->areaSize = areaSize;
    // A clear flag would make the reset return early and leave the first header unwritten.
    h->used = GX_TRUE;
    GxPipeHeapReset(h);
    return h;
}

void GxPipeHeapDestroy(GxPipeHeap* h) {
    if (!h) return;
    GxEngineFreeMemory(h->raw);
    GxEngineFreeMemory(h);
}

GxBool GxPipeHeapReset(GxPipeHeap* h) {
    if (!h) return GX_FALSE;
    // Nothing was allocated since the last reset, so the area is still a single free block.
    if (!h->used) return GX_TRUE;
    HeapBlock* b = First(h);
    b->size = h->areaSize - sizeof(HeapBlock);
    b->free = 1;
    b->prev = nullptr;
    h->used = GX_FALSE;
    return GX_TRUE;
}

void* GxPipeHeapAlloc(GxPipeHeap* h, size_t size) {
    if (!h) return nullptr;
    // A request of 100 bytes becomes 128; from a fresh area of 4096 bytes the block splits into
    // 128 and a free rest of 4064 - 128 - 32 = 3904.
    size = (size + 31) & ~static_cast<size_t>(31);
    for (HeapBlock* b = First(h); b; b = Next(h, b)) {
        if (!b->free || b->size < size) continue;
        // Split only if the rest can hold its own header and at least 32 bytes. A 96-byte block
        // asked for 64 is given whole, because 96 is less than 64 + 64.
        if (b->size >= size + 2 * sizeof(HeapBlock)) {
            auto* rest = reinterpret_cast<HeapBlock*>(reinterpret_cast<uint8_t*>(b + 1) + size);
            rest->size = b->size - size - sizeof(HeapBlock);
            rest->free = 1;
            rest->prev = b;
            // The block after the rest still points back at b; without this its later free would
            // merge with the wrong neighbour.
            if (HeapBlock* after = Next(h, rest)) after->prev = rest;
            b->size = size;
        }
        b->free = 0;
        h->used = GX_TRUE;
        return b + 1;
    }
    return nullptr;
}

void GxPipeHeapFree(GxPipeHeap* h, void* block) {
    if (!h || !block) return;
    // block must be a pointer that GxPipeHeapAlloc of this heap returned, since the header is
    // taken from the 32 bytes in front of it.
    HeapBlock* b = static_cast<HeapBlock*>(block) - 1;
    b->free = 1;
    HeapBlock* n = Next(h, b);
    // Merging on both sides at every free means two free blocks never lie next to each other, so
    // looking one block each way is enough. The following block is absorbed first, so a merge into
    // the previous one takes all three together.
    if (n && n->free) {
        b->size += sizeof(HeapBlock) + n->size;
        if (HeapBlock* after = Next(h, b)) after->prev = b;
    }
    if (b->prev && b->prev->free) {
        HeapBlock* p = b->prev;
        p->size += sizeof(HeapBlock) + b->size;
        if (HeapBlock* after = Next(h, p)) after->prev = p;
    }
}

// The heap shared by all pipelines; null before the module is opened and after it is closed.
GxPipeHeap* GxPipeHeapGet() { return g_heap; }
