// Render pipelines: editing, committing, running, and immediate-mode 3D on top of them.
#include <string>
#include <vector>
#include "graphics/gxim3d.h"
#include "graphics/gxpipeline.h"
#include "gx_core_support.h"

using namespace gx_test;

namespace {

// Written by ChainBody, one entry for each body that runs, so a test can compare the whole run
// order with a list of names. The fixture's SetUp empties it together with the counters below,
// since globals keep what the previous test left in them.
std::vector<std::string> g_ran;
// The first pair counts definitions and the second counts nodes. They differ when one definition
// serves several nodes, as in SharedDefinitionInitialisesOnceForItsFirstUser.
int g_inits = 0, g_terms = 0, g_nodeInits = 0, g_nodeTerms = 0;
bool g_failBody = false;

// A body that logs its node's name and hands the run on through output 0.
GxBool ChainBody(GxPipeNode* node, const GxPipeRunParams* params) {
    g_ran.push_back(node->def->name);
    // With g_ran empty before the run, only the entry node sees a size of 1, so it fails before it
    // dispatches and no later body runs.
    if (g_failBody && g_ran.size() == 1) return GX_FALSE;
    // A node without outputs gets null here, which ends the chain as a success.
    GxPipeNode* next = GxPipeDispatch(GxRenderPipeRunning(), node, 0);
    // The next body is called from inside this one, so a chain of three nests three deep. This
    // body still returns GX_TRUE when a later one fails, so the failure is reported to the running
    // pipeline instead.
    if (next && !next->def->body(next, params)) GxRenderPipeRunFailed();
    return GX_TRUE;
}
GxBool CountInit(GxPipeNodeDef*) { return ++g_inits, GX_TRUE; }
void CountTerm(GxPipeNodeDef*) { ++g_terms; }
GxBool CountNodeInit(GxPipeNode*) { return ++g_nodeInits, GX_TRUE; }
void CountNodeTerm(GxPipeNode*) { ++g_nodeTerms; }

const GxPipeClusterDef kPvs = {"PVSData.csl", {0, 0, 0}};
const GxPipeClusterRef kPvsRef[1] = {{&kPvs, {0, 0}}};
// Requirement and output codes are parallel to a definition's cluster list: entry i speaks for
// cluster i. These arrays have one entry because they go with definitions that list one cluster.
const uint8_t kRequired[1] = {gxPIPEREQUIRED};
const uint8_t kDrops[1] = {gxPIPEINVALID};
const uint8_t kMakes[1] = {gxPIPEVALID};
// No codes per cluster are given here, so only the last field applies, the one for clusters the
// node does not list. This is how the node "between" lets a cluster through in the optional
// cluster test.
const GxPipeOutputDef kPass[1] = {{"Output", nullptr, gxPIPEPROPAGATE}};
const GxPipeOutputDef kDropOut[1] = {{"Output", kDrops, gxPIPEPROPAGATE}};
const GxPipeOutputDef kMakeOut[1] = {{"Output", kMakes, gxPIPEPROPAGATE}};

// The definition is returned by value, but nodes point at it and commits change its useCount. A
// test must therefore keep it in a variable that outlives the pipeline. The cluster fields stay
// zero and null unless the caller fills them in.
GxPipeNodeDef MakeDef(const char* name, int outputs = 1, const GxPipeOutputDef* outs = kPass) {
    GxPipeNodeDef d = {};
    d.name = name;
    d.body = ChainBody;
    d.init = CountInit;
    d.term = CountTerm;
    d.nodeInit = CountNodeInit;
    d.nodeTerm = CountNodeTerm;
    d.outputCount = outputs;
    d.outputs = outs;
    return d;
}

class Pipelines : public CoreEngine {
protected:
    void SetUp() override {
        CoreEngine::SetUp();
        g_ran.clear();
        g_inits = g_terms = g_nodeInits = g_nodeTerms = 0;
        g_failBody = false;
    }
    // Returns a new pipeline already open for editing, which the caller must dispose. The checks
    // are EXPECT because ASSERT macros return without a value and so do not compile in a function
    // that returns one.
    GxRenderPipe* Locked() {
        GxRenderPipe* p = GxRenderPipeNew();
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(GxRenderPipeEdit(p), p);
        return p;
    }
};

// Taking the error also clears it, so each check sees only what was posted since the one before.
// EditingRules relies on this when it expects no error right after a refusal. The cast avoids
// comparing signed with unsigned codes.
uint32_t ErrorCode() { return static_cast<uint32_t>(TakeError().errorCode); }

TEST_F(Pipelines, ChainOfThreeCommitsInOrderAndRunsThroughDispatch) {
    // c has no outputs, so it closes the chain. The other two have one output each, which the
    // append links.
    GxPipeNodeDef a = MakeDef("a"), b = MakeDef("b"), c = MakeDef("c", 0);
    GxRenderPipe* p = Locked();
    int32_t first = -1;
    // Nodes given in one call are linked through output 0 in list order, here 0 to 1 to 2. Nodes
    // from separate calls are not linked, which other tests use to build broken or branched
    // graphs.
    ASSERT_EQ(GxRenderPipeAppendNodes(p, &first, &a, &b, &c, nullptr), p);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(p->nodes[0].outputs[0], 1);
    EXPECT_EQ(p->nodes[1].outputs[0], 2);
    ASSERT_EQ(GxRenderPipeCommit(p), p);
    EXPECT_EQ(p->locked, 0);
    EXPECT_EQ(g_inits, 3);
    EXPECT_EQ(g_nodeInits, 3);
    // Only the address is handed to the run; ChainBody passes its parameters on without reading
    // them.
    int obj = 0;
    ASSERT_EQ(GxRenderPipeRun(p, &obj, GX_TRUE), p);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"a", "b", "c"}));
    // Editing terminates the nodes; committing again initialises them again.
    ASSERT_EQ(GxRenderPipeEdit(p), p);
    EXPECT_EQ(g_terms, 3);
    EXPECT_EQ(g_nodeTerms, 3);
    ASSERT_EQ(GxRenderPipeCommit(p), p);
    // Three from the first commit and three from this one: the edit brought the use counts down to
    // zero, so each definition is initialised afresh.
    EXPECT_EQ(g_inits, 6);
    GxRenderPipeDispose(p);
    // Disposing of a committed pipeline terminates its definitions as an edit does, so the three
    // from the edit become six.
    EXPECT_EQ(g_terms, 6);
    EXPECT_EQ(a.useCount, 0);
}

TEST_F(Pipelines, SharedDefinitionInitialisesOnceForItsFirstUser) {
    GxPipeNodeDef a = MakeDef("shared", 0);
    // Both pipelines hold a node of the same definition, so its use count is the only thing that
    // tells them when to initialise and terminate it.
    GxRenderPipe* p1 = Locked();
    GxRenderPipe* p2 = Locked();
    ASSERT_TRUE(GxRenderPipeAppendNodes(p1, nullptr, &a, nullptr));
    ASSERT_TRUE(GxRenderPipeAppendNodes(p2, nullptr, &a, nullptr));
    ASSERT_TRUE(GxRenderPipeCommit(p1));
    ASSERT_TRUE(GxRenderPipeCommit(p2));
    EXPECT_EQ(g_inits, 1);
    EXPECT_EQ(a.useCount, 2);
    GxRenderPipeDispose(p1);
    // One user is left after p1 goes, so the definition must stay initialised; terminating it here
    // would break p2.
    EXPECT_EQ(g_terms, 0);
    GxRenderPipeDispose(p2);
    EXPECT_EQ(g_terms, 1);
}

TEST_F(Pipelines, EditingRules) {
    GxPipeNodeDef a = MakeDef("a");
    GxRenderPipe* p = Locked();
    // An empty locked pipeline commits and unlocks.
    ASSERT_EQ(GxRenderPipeCommit(p), p);
    EXPECT_EQ(p->locked, 0);
    // Appending to a committed pipeline: error 52; an empty list: null, nothing posted.
    EXPECT_EQ(GxRenderPipeAppendNodes(p, nullptr, &a, nullptr), nullptr);
    EXPECT_EQ(ErrorCode(), static_cast<uint32_t>(gxERRPIPELOCKED));
    ASSERT_EQ(GxRenderPipeEdit(p), p);
    EXPECT_EQ(GxRenderPipeAppendNodes(p, nullptr, nullptr), nullptr);
    EXPECT_EQ(ErrorCode(), gxERRNOERROR);
    // Too many outputs or clusters; the pipeline is left as it was.
    GxPipeNodeDef wide = MakeDef("wide", 33);
    // Both oversized definitions claim more than they have: wide points at the single entry of
    // kPass, and many has a null cluster list. The refusal must come from the counts, before the
    // lists are walked.
    GxPipeNodeDef many = MakeDef("many");
    many.clusterCount = 33;
    struct Case {
        GxPipeNodeDef* def;
        int32_t code;
    } cases[] = {{&wide, gxERRPIPEOUTPUTS}, {&many, gxERRPIPECLUSTERS}};
    for (const Case& c : cases) {
        // The valid definition a comes first in the list. A node count of 0 afterwards shows that
        // the whole call is refused, not just the definition that is too large.
        EXPECT_EQ(GxRenderPipeAppendNodes(p, nullptr, &a, c.def, nullptr), nullptr);
        EXPECT_EQ(ErrorCode(), static_cast<uint32_t>(c.code));
        EXPECT_EQ(p->nodeCount, 0);
    }
    // More nodes than the maximum.
    std::vector<GxPipeNodeDef> defs(64, MakeDef("n"));
    // The nodes are appended one by one and so stay unlinked, which does not matter because this
    // pipeline is never committed. Number 64 still fits and the next one is refused.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(GxRenderPipeAppendNodes(p, nullptr, &defs[i], nullptr));
    EXPECT_EQ(GxRenderPipeAppendNodes(p, nullptr, &a, nullptr), nullptr);
    EXPECT_EQ(ErrorCode(), static_cast<uint32_t>(gxERRPIPENODES));
    GxRenderPipeDispose(p);
}

TEST_F(Pipelines, BadGraphsFailTheCommitAndStayLocked) {
    GxPipeNodeDef a = MakeDef("a"), b = MakeDef("b"), c = MakeDef("c");
    // b appended alone has no input from the entry: error 34.
    GxRenderPipe* p = Locked();
    // Two calls instead of one, so that no link is made from a to b.
    ASSERT_TRUE(GxRenderPipeAppendNodes(p, nullptr, &a, nullptr));
    ASSERT_TRUE(GxRenderPipeAppendNodes(p, nullptr, &b, nullptr));
    EXPECT_EQ(GxRenderPipeCommit(p), nullptr);
    EXPECT_EQ(ErrorCode(), static_cast<uint32_t>(gxERRPIPENOINPUT));
    // A failed commit leaves the pipeline open for editing, which is why the test can go on
    // changing the same nodes below.
    EXPECT_EQ(p->locked, 1);
    // b and c linked only to each other, cut off from the entry: error 28.
    ASSERT_TRUE(GxRenderPipeAppendNodes(p, nullptr, &c, nullptr));
    // Now b and c each have an input, from one another, so the missing input error no longer
    // applies and the commit fails on the cycle instead.
    p->nodes[1].outputs[0] = 2;
    p->nodes[2].outputs[0] = 1;
    EXPECT_EQ(GxRenderPipeCommit(p), nullptr);
    EXPECT_EQ(ErrorCode(), static_cast<uint32_t>(gxERRPIPECYCLE));
    // A loop reachable from the entry: a -> b -> c -> b.
    p->nodes[0].outputs[0] = 1;
    EXPECT_EQ(GxRenderPipeCommit(p), nullptr);
    EXPECT_EQ(ErrorCode(), static_cast<uint32_t>(gxERRPIPECYCLE));
    // All three commits failed before any definition was initialised, so there is nothing to
    // terminate either.
    EXPECT_EQ(g_inits, 0);
    GxRenderPipeDispose(p);
}

TEST_F(Pipelines, RequiredClusterMustBeProducedUpstream) {
    GxPipeNodeDef user = MakeDef("user", 0);
    user.clusterCount = 1;
    user.clusters = kPvsRef;
    user.requirements = kRequired;
    struct Case {
        const GxPipeOutputDef* out;
        bool commits;
    } cases[] = {{kDropOut, false}, {kMakeOut, true}};
    for (const Case& c : cases) {
        // The definition lives for one pass of the loop, so the pipeline that points at it has to
        // be disposed of before the pass ends.
        GxPipeNodeDef front = MakeDef("front", 1, c.out);
        // front lists the cluster without requiring it. Listing it is what makes the first code of
        // its output, drop or make, apply to that cluster.
        front.clusterCount = 1;
        front.clusters = kPvsRef;
        front.requirements = nullptr;
        GxRenderPipe* p = Locked();
        ASSERT_TRUE(GxRenderPipeAppendNodes(p, nullptr, &front, &user, nullptr));
        GxRenderPipe* r = GxRenderPipeCommit(p);
        if (c.commits) {
            ASSERT_EQ(r, p);
            // Both nodes must name the same packet slot, or user would not find what front stored.
            // The next check is needed because two nodes without a slot would also be equal, at
            // -1.
            EXPECT_EQ(p->nodes[1].slotOfCluster[0], p->nodes[0].slotOfCluster[0]);
            EXPECT_GE(p->nodes[1].slotOfCluster[0], 0);
            EXPECT_EQ(p->inputCount, 0);  // produced inside, not asked of the caller
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(ErrorCode(), static_cast<uint32_t>(gxERRPIPEREQUIREMENT));
        }
        GxRenderPipeDispose(p);
    }
}

TEST_F(Pipelines, FindNodeAndFailingRuns) {
    GxPipeNodeDef a = MakeDef("a"), b = MakeDef("b", 0);
    GxRenderPipe* p = Locked();
    ASSERT_TRUE(GxRenderPipeAppendNodes(p, nullptr, &a, &b, nullptr));
    ASSERT_TRUE(GxRenderPipeCommit(p));
    // Starts at a value no lookup here can return, so a call that left it alone would be noticed.
    int32_t index = 7;
    EXPECT_EQ(GxRenderPipeFindNode(p, "b", nullptr, &index), &p->nodes[1]);
    EXPECT_EQ(index, 1);
    // The search starts after the given node, not at it. The only "a" is node 0 itself, so nothing
    // is found and the index becomes -1.
    EXPECT_EQ(GxRenderPipeFindNode(p, "a", &p->nodes[0], &index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(GxRenderPipeFindNode(p, "zz", nullptr, &index), nullptr);
    g_failBody = true;
    // g_ran is still empty at this point, which makes the entry node the one that fails. Its
    // GX_FALSE reaches the caller as a null result.
    EXPECT_EQ(GxRenderPipeRun(p, nullptr, GX_TRUE), nullptr);
    g_failBody = false;
    // The failed run logged "a" before it gave up. Without the clear, the count below would be 3
    // instead of 2.
    g_ran.clear();
    EXPECT_EQ(GxRenderPipeRun(p, nullptr, GX_TRUE), p);
    EXPECT_EQ(g_ran.size(), 2u);
    GxRenderPipeDispose(p);
}

TEST_F(Pipelines, RenderStateDefaultsAndScratchHeap) {
    uint32_t v[11] = {};
    ASSERT_EQ(GxRenderStateVectorDefaults(v), v);
    const uint32_t expected[11] = {7, 2, 5, 6, 0, 1, 1, 2, 0xffffffffu, 0, 0xffffffffu};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(v[i], expected[i]) << i;
    EXPECT_EQ(GxRenderStateVectorDefaults(nullptr), nullptr);
    EXPECT_EQ(ErrorCode(), gxERRNULLARG);

    GxPipeHeap* h = GxPipeHeapCreate(100);  // raised to 1024
    ASSERT_NE(h, nullptr);
    void* a = GxPipeHeapAlloc(h, 280);
    void* b = GxPipeHeapAlloc(h, 280);
    void* c = GxPipeHeapAlloc(h, 280);
    ASSERT_TRUE(a && b && c);
    // Three blocks take 840 of the 1024 bytes. At most 184 are left, too few for another 280.
    EXPECT_EQ(GxPipeHeapAlloc(h, 280), nullptr);
    // Freeing the middle then its neighbours merges all three back into one block.
    GxPipeHeapFree(h, b);
    GxPipeHeapFree(h, a);
    GxPipeHeapFree(h, c);
    // No single freed block and no pair of them could hold 900 bytes, so this succeeds only when
    // the free space has become one piece.
    EXPECT_NE(GxPipeHeapAlloc(h, 900), nullptr);
    EXPECT_TRUE(GxPipeHeapReset(h));
    // The 900 bytes from the last allocation were never freed, and two such blocks do not fit in
    // 1024. Only the reset can have made room.
    EXPECT_NE(GxPipeHeapAlloc(h, 900), nullptr);
    GxPipeHeapDestroy(h);
}

TEST_F(Pipelines, CoreModulesRegisterInTheirOrder) {
    const int32_t order[] = {0x40f, 0x401, 0x40d, 0x402, 0x403, 0x404, 0x405,
                             0x406, 0x407, 0x408, 0x409, 0x412, 0x40a, 0x40b};
    int32_t previous = -1;
    for (int32_t id : order) {
        int32_t offset = GxEngineExtensionOffset(id);
        // Equal offsets are allowed because a module that registers zero bytes leaves the next one
        // at the same offset.
        ASSERT_GE(offset, previous) << std::hex << id;
        previous = offset;
    }
    // The pipeline and immediate-mode modules keep their data in the instance.
    EXPECT_EQ(GxEngineExtensionOffset(0x412) - GxEngineExtensionOffset(0x409),
              static_cast<int32_t>((sizeof(GxPipelineModuleData) + 3) & ~size_t(3)));
    ASSERT_NE(GxPipelineModuleDataGet(), nullptr);
    // The same limit that EditingRules runs into when it appends a node too many.
    EXPECT_EQ(GxPipelineModuleDataGet()->nodeMax, 64);
}

// ---- clusters through a committed pipeline ----

const GxPipeClusterDef kA = {"A.csl", {0, 0, 0}}, kB = {"B.csl", {0, 0, 0}}, kC = {"C.csl", {0, 0, 0}};
const GxPipeClusterRef kARef[1] = {{&kA, {0, 0}}}, kBRef[1] = {{&kB, {0, 0}}}, kCRef[1] = {{&kC, {0, 0}}};
const GxPipeClusterRef kABRef[2] = {{&kA, {0, 0}}, {&kB, {0, 0}}};
// Two entries let it serve definitions of one or two clusters; clusterCount decides how many are
// read.
const uint8_t kUnused[2] = {gxPIPEUNUSED, gxPIPEUNUSED};
const uint8_t kBothRequired[2] = {gxPIPEREQUIRED, gxPIPEREQUIRED};
const uint8_t kOptional[1] = {gxPIPEOPTIONAL};
const uint8_t kPropagates[1] = {gxPIPEPROPAGATE};
// Names the pass-through code for a listed cluster, where kPass covers only clusters that the node
// does not list.
const GxPipeOutputDef kPassOut[1] = {{"Output", kPropagates, gxPIPEPROPAGATE}};

// A node interested in the given clusters, with one output (or none) whose
// codes for them are `out`'s.
GxPipeNodeDef ClusterDef(const char* name, const GxPipeClusterRef* refs, int32_t count, const uint8_t* wants,
                         const GxPipeOutputDef* out) {
    // A null out gives a node with no outputs, which ends its chain. Otherwise the codes of out
    // and the wants array each need an entry for every one of the count clusters.
    GxPipeNodeDef d = MakeDef(name, out ? 1 : 0, out);
    d.clusterCount = count;
    d.clusters = refs;
    d.requirements = wants;
    return d;
}

// Each group of nodes that one cluster flows through takes the lowest slot
// no node of the group uses yet: clusters that never meet share a slot.
TEST_F(Pipelines, SlotGroupsTakeTheLowestSlotFreeAtTheirNodes) {
    // a: A made at 0, used and dropped at 1; B made at 2, used at 3.
    GxPipeNodeDef makesA = ClusterDef("makesA", kARef, 1, kUnused, kMakeOut);
    GxPipeNodeDef usesA = ClusterDef("usesA", kARef, 1, kRequired, kDropOut);
    GxPipeNodeDef makesB = ClusterDef("makesB", kBRef, 1, kUnused, kMakeOut);
    GxPipeNodeDef usesB = ClusterDef("usesB", kBRef, 1, kRequired, nullptr);
    // b: A made at 0 and passed by 1, which makes B; 2 uses both.
    const uint8_t passAmakeB[2] = {gxPIPEPROPAGATE, gxPIPEVALID};
    // The definitions keep pointers to these local arrays, so the arrays must live until the last
    // pipeline of the test is disposed of.
    const GxPipeOutputDef passAmakeBOut[1] = {{"Output", passAmakeB, gxPIPEPROPAGATE}};
    // The codes follow the order of kABRef: A is passed on and B is made here.
    GxPipeNodeDef makesBtoo = ClusterDef("makesB", kABRef, 2, kUnused, passAmakeBOut);
    GxPipeNodeDef usesAB = ClusterDef("usesAB", kABRef, 2, kBothRequired, nullptr);

    struct Case {
        const char* what;
        std::vector<GxPipeNodeDef*> chain;
        // In "apart", A ends at node 1 before B starts at node 2, so both use slot 0 and one slot
        // is enough. In "together", B's nodes already hold A in slot 0, so B goes to slot 1 and
        // two slots are needed.
        std::vector<std::vector<int>> slots;  // per node: slot of each cluster of interest
        int32_t slotCount;
    } cases[] = {
        {"apart", {&makesA, &usesA, &makesB, &usesB}, {{0}, {0}, {0}, {0}}, 1},
        {"together", {&makesA, &makesBtoo, &usesAB}, {{0}, {0, 1}, {0, 1}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GxRenderPipe* p = Locked();
        for (GxPipeNodeDef* d : c.chain) {
            int32_t first = -1;
            ASSERT_TRUE(GxRenderPipeAppendNodes(p, &first, d, nullptr));
            // Separate appends leave the nodes unlinked, so the previous node's output is pointed
            // at the new one by hand. The entry, at index 0, has no node before it.
            if (first > 0) p->nodes[first - 1].outputs[0] = first;
        }
        ASSERT_EQ(GxRenderPipeCommit(p), p);
        EXPECT_EQ(p->slotCount, c.slotCount);
        EXPECT_EQ(p->packet->slotCount, c.slotCount);
        EXPECT_EQ(p->inputCount, 0);
        for (size_t i = 0; i < c.slots.size(); ++i)
            for (size_t j = 0; j < c.slots[i].size(); ++j) {
                EXPECT_EQ(p->nodes[i].slotOfCluster[j], c.slots[i][j]) << "node " << i << " cluster " << j;
                // clusterOfSlot is the reverse of slotOfCluster. At node 1 of "together", cluster
                // 1 sits in slot 1, and slot 1 leads back to cluster 1.
                EXPECT_EQ(p->nodes[i].clusterOfSlot[c.slots[i][j]], static_cast<int8_t>(j)) << "node " << i;
            }
        GxRenderPipeDispose(p);
    }
}

// Memory the hooks refuse anywhere in a commit (its working lists or the
// committed block) fails it with error 32 and leaves the pipeline locked with
// its nodes and no node initialised; the same commit with memory then lays
// the pipeline out as it would have. A refused list in an append posts
// 0x80000013 and leaves the pipeline as it was.
TEST_F(Pipelines, RefusedMemoryFailsTheCommitAndTheAppendWithTheirErrors) {
    const uint8_t passAmakeB[2] = {gxPIPEPROPAGATE, gxPIPEVALID};
    const GxPipeOutputDef passAmakeBOut[1] = {{"Output", passAmakeB, gxPIPEPROPAGATE}};
    GxPipeNodeDef makesA = ClusterDef("makesA", kARef, 1, kUnused, kMakeOut);
    GxPipeNodeDef makesB = ClusterDef("makesB", kABRef, 2, kUnused, passAmakeBOut);
    GxPipeNodeDef usesAB = ClusterDef("usesAB", kABRef, 2, kBothRequired, nullptr);
    GxRenderPipe* p = Locked();
    {
        // The braces end the refusal before the second append, which needs memory to succeed.
        RefusingHooks hooks(0);
        EXPECT_EQ(GxRenderPipeAppendNodes(p, nullptr, &makesA, &makesB, &usesAB, nullptr), nullptr);
        // Makes sure the append failed because memory was refused and not for some other reason.
        EXPECT_TRUE(hooks.Refused());
    }
    EXPECT_EQ(ErrorCode(), gxERRNOMEMORY);
    EXPECT_EQ(p->nodeCount, 0);
    ASSERT_EQ(GxRenderPipeAppendNodes(p, nullptr, &makesA, &makesB, &usesAB, nullptr), p);

    // Carries each commit's result from the first lambda to the second, which checks it.
    GxRenderPipe* committed = nullptr;
    auto checked = [&](bool refused, const std::vector<uint32_t>&) {
        // The round in which nothing was refused has to commit the same pipeline that the earlier
        // rounds failed on, so a failure that left damage behind would show here.
        if (!refused) {
            EXPECT_EQ(committed, p);
            return;
        }
        EXPECT_EQ(committed, nullptr);
        // Reading the code also clears it, so the next refused round cannot pass on an error left
        // by this one.
        EXPECT_EQ(ErrorCode(), static_cast<uint32_t>(gxERRPIPEMEMORY));
        EXPECT_EQ(p->locked, 1);
        EXPECT_EQ(p->nodeCount, 3);
        EXPECT_EQ(g_inits + g_nodeInits, 0);
    };
    const int failures = RefuseEachAllocation([&] { committed = GxRenderPipeCommit(p); }, checked);
    // Ordering, requirements, slots and the block each take memory.
    EXPECT_GE(failures, 4);
    EXPECT_EQ(p->locked, 0);
    EXPECT_EQ(g_nodeInits, 3);
    EXPECT_EQ(p->slotCount, 2);
    // The -1 for makesA is only padding: the loop stops at the definition's cluster count, which
    // is 1 there.
    const int8_t slots[3][2] = {{0, -1}, {0, 1}, {0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < p->nodes[i].def->clusterCount; ++j)
            EXPECT_EQ(p->nodes[i].slotOfCluster[j], slots[i][j]) << "node " << i << " cluster " << j;
    ASSERT_EQ(GxRenderPipeRun(p, nullptr, GX_TRUE), p);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"makesA", "makesB", "usesAB"}));
    GxRenderPipeDispose(p);
}

// An optional cluster that an earlier node drops is taken away from the node
// that wanted it and from the nodes in between; passed through, it becomes an
// optional input of the whole pipeline.
TEST_F(Pipelines, OptionalClusterDroppedUpstreamIsWithdrawnDownstream) {
    // The cluster is optional for the last node, so dropping it does not fail the commit as it
    // does for a required one; the node simply gets no slot for it.
    const uint8_t dropsC[1] = {gxPIPEINVALID};
    const GxPipeOutputDef dropsCOut[1] = {{"Output", dropsC, gxPIPEPROPAGATE}};
    GxPipeNodeDef dropper = ClusterDef("dropper", kCRef, 1, kUnused, dropsCOut);
    GxPipeNodeDef passer = ClusterDef("passer", kCRef, 1, kUnused, kPassOut);
    GxPipeNodeDef between = MakeDef("between");
    GxPipeNodeDef wants = ClusterDef("wants", kCRef, 1, kOptional, nullptr);
    struct Case {
        GxPipeNodeDef* front;
        int8_t slotAtWanter;
        int32_t inputs;
    } cases[] = {{&dropper, -1, 0}, {&passer, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.front->name);
        GxRenderPipe* p = Locked();
        ASSERT_TRUE(GxRenderPipeAppendNodes(p, nullptr, c.front, &between, &wants, nullptr));
        ASSERT_EQ(GxRenderPipeCommit(p), p);
        EXPECT_EQ(p->nodes[2].slotOfCluster[0], c.slotAtWanter);
        // Works for both cases: no slot is -1 and gives a count of 0, while slot 0 gives a count
        // of 1.
        EXPECT_EQ(p->slotCount, c.slotAtWanter + 1);
        // ASSERT stops the test here on a wrong count, before inputs[0] is read.
        ASSERT_EQ(p->inputCount, c.inputs);
        if (c.inputs) {
            EXPECT_EQ(p->inputs[0].cluster, &kC);
            EXPECT_EQ(p->inputs[0].kind, gxPIPEOPTIONAL);
            EXPECT_EQ(p->inputs[0].slot, 0);
            // A mask with one bit per output: 1 means output 0. The node in between does not list
            // the cluster, yet the commit gives it a slot to carry it in.
            EXPECT_EQ(p->nodes[1].slotOutputs[0], 1u);  // carried on by the node in between
        }
        GxRenderPipeDispose(p);
    }
}

// A cluster is carried only on the outputs whose nodes need it: dispatching
// through another output drops its data from the packet.
int32_t g_branch = 0;
bool g_sawA = false;
GxBool BranchBody(GxPipeNode* node, const GxPipeRunParams* params) {
    GxRenderPipe* p = GxRenderPipeRunning();
    // Static, because the packet keeps its address after this body has returned.
    static int payload = 5;
    GxPipeCluster& a = p->packet->clusters[node->slotOfCluster[0]];
    a.data = &payload;
    a.flags = gxPIPECLUSTEREXTERNAL;
    p->packetState = gxPACKETLIVE;
    GxPipeNode* next = GxPipeDispatch(p, node, g_branch);
    // Unlike ChainBody, a dispatch that finds no next node is a failure here, since both branches
    // are expected to lead somewhere.
    return next ? next->def->body(next, params) : GX_FALSE;
}
GxBool LookBody(GxPipeNode*, const GxPipeRunParams*) {
    // Looks at slot 0 directly because "other" lists no clusters and so has no slotOfCluster entry
    // to go by. The test first asserts that A is in slot 0.
    g_sawA = GxRenderPipeRunning()->packet->clusters[0].data != nullptr;
    return GX_TRUE;
}

TEST_F(Pipelines, ClusterIsCarriedOnlyWhereALaterNodeNeedsIt) {
    const uint8_t makesA[1] = {gxPIPEVALID};
    // Both outputs declare A as made, so the difference between the branches can only come from
    // what the nodes behind them need.
    const GxPipeOutputDef twoOuts[2] = {{"Output", makesA, gxPIPEPROPAGATE}, {"Other", makesA, gxPIPEPROPAGATE}};
    GxPipeNodeDef fork = ClusterDef("fork", kARef, 1, kUnused, twoOuts);
    fork.outputCount = 2;
    fork.body = BranchBody;
    GxPipeNodeDef user = ClusterDef("user", kARef, 1, kRequired, nullptr);
    GxPipeNodeDef other = MakeDef("other", 0);
    user.body = other.body = LookBody;
    GxRenderPipe* p = Locked();
    ASSERT_TRUE(GxRenderPipeAppendNodes(p, nullptr, &fork, &user, nullptr));
    ASSERT_TRUE(GxRenderPipeAppendNodes(p, nullptr, &other, nullptr));
    // "other" was appended separately as node 2, so the second output of fork has to be linked by
    // hand.
    p->nodes[0].outputs[1] = 2;
    ASSERT_EQ(GxRenderPipeCommit(p), p);
    ASSERT_EQ(p->nodes[0].slotOfCluster[0], 0);
    EXPECT_EQ(p->nodes[0].slotOutputs[0], 1u);  // output 0 only: "other" does not want A
    EXPECT_EQ(p->nodes[0].commonOutputs, 1u);
    for (int32_t branch : {0, 1}) {
        g_branch = branch;
        // Set to the opposite of the expected answer, so the check also fails when LookBody never
        // runs.
        g_sawA = branch == 1;
        ASSERT_EQ(GxRenderPipeRun(p, nullptr, GX_TRUE), p);
        EXPECT_EQ(g_sawA, branch == 0) << "branch " << branch;
    }
    GxRenderPipeDispose(p);
}

// ---- immediate-mode 3D through the recording nodes ----

class Im3D : public Pipelines {
protected:
    void SetUp() override {
        Pipelines::SetUp();
        // More than the 65536 vertices of the refused call, so even that call has real memory
        // behind it.
        vertices.resize(70000);
        GxIm3DRecordClear();
    }
    std::vector<GxIm3DVertex> vertices;
    // All zero, so the indices stay valid for any batch with at least one vertex.
    std::vector<uint16_t> indices = std::vector<uint16_t>(64, 0);
};

TEST_F(Im3D, VertexLimitIsTheSixteenBitRange) {
    // One more than the largest accepted count: 65535 passes and 65536 does not.
    EXPECT_EQ(GxIm3DTransform(vertices.data(), 65536, nullptr, 0), nullptr);
    EXPECT_EQ(ErrorCode(), static_cast<uint32_t>(gxERRIM3DVERTICES));
    EXPECT_FALSE(GxIm3DFinish());  // no batch was stored
    ASSERT_EQ(GxIm3DTransform(vertices.data(), 65535, nullptr, gxIM3D_VERTEXUV), vertices.data());
    // The transform adds 0x18 to the flags the caller passed.
    EXPECT_EQ(GxIm3DOpenBatch()->flags, static_cast<uint32_t>(gxIM3D_VERTEXUV | 0x18));
    ASSERT_TRUE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, indices.data(), 3));
    int32_t n = 0;
    const GxIm3DRecord* r = GxIm3DRecordGet(&n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(r[0].vertexCount, 65535u);
    EXPECT_TRUE(GxIm3DFinish());
}

TEST_F(Im3D, IndexCountsAreLoweredToWholePrimitives) {
    struct Case {
        // Lines need pairs, so 7 becomes 6, and triangle lists need threes, so 8 becomes 6.
        // Polylines, strips and fans reuse earlier vertices, so their counts stay as given.
        int32_t type, given, drawn;
    } cases[] = {{gxPRIMTYPELINELIST, 7, 6},
                 {gxPRIMTYPETRILIST, 8, 6},
                 {gxPRIMTYPEPOLYLINE, 5, 5},
                 {gxPRIMTYPETRISTRIP, 5, 5},
                 {gxPRIMTYPETRIFAN, 4, 4}};
    ASSERT_TRUE(GxIm3DTransform(vertices.data(), 8, nullptr, 0x1e));
    // One transform serves all five draws; the batch stays open until it is finished.
    for (const Case& c : cases) ASSERT_TRUE(GxIm3DRenderIndexedPrimitive(c.type, indices.data(), c.given));
    int32_t n = 0;
    const GxIm3DRecord* r = GxIm3DRecordGet(&n);
    ASSERT_EQ(n, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r[i].primType, cases[i].type);
        EXPECT_EQ(r[i].indexCount, cases[i].drawn);
    }
    // Point lists and unknown types are not drawn.
    EXPECT_FALSE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPEPOINTLIST, indices.data(), 3));
    EXPECT_EQ(ErrorCode(), static_cast<uint32_t>(gxERRIM3DPRIMTYPE));
    EXPECT_TRUE(GxIm3DFinish());
    // The batch is already closed, so a second finish has nothing to end, and the draw that
    // follows is refused too.
    EXPECT_FALSE(GxIm3DFinish());
    EXPECT_FALSE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, indices.data(), 3));
    EXPECT_EQ(ErrorCode(), static_cast<uint32_t>(gxERRIM3DNOTACTIVE));
}

TEST_F(Im3D, CustomRenderPipeReplacesOneTypeOnly) {
    // Its body only logs the name and has no output, so a triangle list sent through it never
    // reaches the recorder.
    GxPipeNodeDef mine = MakeDef("mine", 0);
    GxRenderPipe* p = Locked();
    ASSERT_TRUE(GxRenderPipeAppendNodes(p, nullptr, &mine, nullptr));
    ASSERT_TRUE(GxRenderPipeCommit(p));
    // Null selects the default pipeline for the type and returns it, which gives the test
    // something to compare with after the custom one is removed.
    GxRenderPipe* standard = GxIm3DUseRenderPipe(nullptr, gxPRIMTYPETRILIST);
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(GxIm3DUseRenderPipe(p, gxPRIMTYPETRILIST), p);
    ASSERT_TRUE(GxIm3DTransform(vertices.data(), 3, nullptr, 0));
    ASSERT_TRUE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, indices.data(), 3));
    ASSERT_TRUE(GxIm3DRenderIndexedPrimitive(gxPRIMTYPELINELIST, indices.data(), 2));
    EXPECT_EQ(g_ran, std::vector<std::string>{"mine"});
    int32_t n = 0;
    GxIm3DRecordGet(&n);
    EXPECT_EQ(n, 1);  // the line list still went through the standard pipeline
    // The default must be back in place before p is disposed of, or the type would be left
    // pointing at a dead pipeline.
    EXPECT_EQ(GxIm3DUseRenderPipe(nullptr, gxPRIMTYPETRILIST), standard);
    EXPECT_EQ(GxIm3DUseRenderPipe(nullptr, gxPRIMTYPEPOINTLIST), nullptr);  // empty default
    EXPECT_EQ(GxIm3DUseRenderPipe(p, 7), nullptr);
    EXPECT_EQ(ErrorCode(), static_cast<uint32_t>(gxERRIM3DPRIMTYPE));
    GxIm3DFinish();
    GxRenderPipeDispose(p);
}

}  // namespace
