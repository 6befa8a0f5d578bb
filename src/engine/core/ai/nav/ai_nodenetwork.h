// The AI node network: the waypoint graph computer-controlled characters
// move on. Nodes are placed by the designer and stored with the named
// tactical hints in a per-map file (the map's "ai_data"); links between nodes
// a character can walk directly are not stored but rebuilt after loading.
// Routes come from an A* search over the links.
//
// File (little-endian): int32 N, N node records, int32 H, H hint records.
// A record is a field count followed, per field, by the field's name
// (zero-terminated) and its value: int32 / float32 (4 bytes), vector
// (3 x float32), text (zero-terminated). A node saves "pos"; a hint saves
// "name", "type", "pos", "yaw", "nodeid", "zoneradius".
//
// The records are the field records of IStreamable (core/game/istreamable.h)
// with the node's and the hint's field tables.
//
// The reader refuses a damaged file as a whole (the network stays as it
// was) and says which file and why: counts that the file cannot hold, a
// name or text past its limit or cut off by the end of the file, a field
// the record does not have, a node id outside the file's nodes, a value
// that is no number or outside its range (below), bytes after the last
// hint.
//
// The route search is the A* search over the links with the open list
// ordered by f, ties going to the node that entered the list first; the
// list is a 4-ary heap keyed by (f, order of entry), which takes nodes out
// in exactly that order at a logarithmic cost, and a search counter marks
// which nodes the current search has met, so nothing is reset per search.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/game/istreamable.h"
#include "core/parser/numrange.h"

struct TAI_Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// Hint types as the editor lists them.
enum {
    HINT_NONE = 0,
    HINT_TACTICAL_COVER_MED = 1,
    HINT_TACTICAL_COVER_LOW = 2,
};

// Pairs of nodes farther apart than this are never linked.
const float kAILinkRange = 25.0f;

class CAI_Hint;

// A link between two nodes; the same record is in both nodes' lists and in
// the network's link array.
struct CAI_Link {
    int32_t a = -1;
    int32_t b = -1;
    float length = 0.0f;
    float spare = -1.0f;
    // The end opposite node id n.
    int32_t Other(int32_t n) const { return n == a ? b : a; }
};

class CAI_Node : public IStreamable {
public:
    CAI_Node() { InitDataMap(); }
    void InitDataMap() override;

    // What the route search reads of a node sits together at its start.
    int32_t id = -1;
    TAI_Vec3 pos;
    // Search state of the last route search.
    float g = 1.0e30f, h = 1.0e30f, f = 1.0e30f;

private:
    friend class CAI_NodeNetwork;
    // The search that last met the node and which of its lists holds the
    // node (0 none, 1 open, 2 closed).
    uint32_t m_Search = 0;
    int32_t m_List = 0;
    // Its neighbours in the network's flat list, in the order of its links.
    uint32_t m_AdjBegin = 0, m_AdjEnd = 0;
    uint32_t m_HeapIndex = 0;

public:
    CAI_Node* parent = nullptr;
    std::vector<CAI_Link*> links;
    float busyUntil = 0.0f;
    CAI_Hint* hint = nullptr;

    void SetPos(const TAI_Vec3& p) { pos = p; }
    // Removes one link pointer, keeping the order of the rest; a link not
    // in the list changes nothing.
    void RemoveLink(const CAI_Link* link);
    // The first link between this node and node id, or null.
    CAI_Link* FindLinkTo(int32_t other) const;
};

// The ranges of the file's numbers (the node editor holds its fields to
// them too): places within the world's span, a hint's yaw up to ten turns
// either way, its zone radius up to a kilometre (0: no zone), its type -1
// (not set) or one of the editor's list.
const TNumRange kAINavPlaceRange = {-100000.0, 100000.0};
const TNumRange kAIHintYawRange = {-3600.0, 3600.0};
const TNumRange kAIHintZoneRange = {0.0, 1000.0};
const TNumRange kAIHintTypeRange = {-1.0, 2.0};

class CAI_Hint : public IStreamable {
public:
    CAI_Hint() { InitDataMap(); }
    ~CAI_Hint() override;
    CAI_Hint(const CAI_Hint&) = delete;
    CAI_Hint& operator=(const CAI_Hint&) = delete;
    void InitDataMap() override;

    // Replaces the name (an owned copy).
    void SetName(const char* text);
    const char* GetName() const { return name ? name : ""; }

    char* name = nullptr;  // owned (DupString)
    int32_t type = -1;
    TAI_Vec3 pos;
    float yaw = 0.0f;
    int32_t nodeid = -1;
    float zoneradius = 0.0f;
    int32_t index = -1;

    // Inside the hint's zone: within zoneradius when it has one, and always
    // within 0.33 of its position.
    bool IsInZone(const TAI_Vec3& p) const;
};

// A point of a route handed to the navigator.
struct CAI_Waypoint {
    CAI_Waypoint* next = nullptr;
    TAI_Vec3 pos;
    int32_t nodeId = -1;
};
// Frees a whole route.
void AI_FreeRoute(CAI_Waypoint* first);

// Answers whether a character can walk directly between two raised points
// (the collision trace and the probe's walk test).
class IAI_WalkTest {
public:
    virtual ~IAI_WalkTest() = default;
    virtual bool CanWalk(const TAI_Vec3& from, const TAI_Vec3& to) = 0;
    // Around a batch of questions over a level that does not change
    // meanwhile (the network's link rebuild): between them the test may keep
    // what it learns to answer later questions sooner, with the same answers;
    // at the end it forgets it.
    virtual void BeginBatch() {}
    virtual void EndBatch() {}
};

class CAI_NodeNetwork {
public:
    CAI_NodeNetwork();
    ~CAI_NodeNetwork();
    CAI_NodeNetwork(const CAI_NodeNetwork&) = delete;
    CAI_NodeNetwork& operator=(const CAI_NodeNetwork&) = delete;

    void SetFileName(const char* name);
    const std::string& GetFileName() const { return m_FileName; }

    // Reads the network from its file through the file system: 0, or 1
    // without file name, when the file cannot be opened or is refused
    // (reported with its name and reason); the network then stays empty.
    // Loading into a network that holds nodes is refused.
    int32_t Load();
    // Writes the network to its file: 0, or 1 without file name or when the
    // file cannot be written.
    int32_t Save();

    // The same on bytes in memory. FromBytes answers an empty text on
    // success, else the reason it refused them (nothing changed).
    std::string FromBytes(const uint8_t* data, size_t size);
    std::vector<uint8_t> ToBytes() const;

    // Node and hint editing; adding or removing a node rebuilds the links
    // with the walk test.
    void AddNode(CAI_Node* node, IAI_WalkTest* test = nullptr, int32_t missionIndex = -1);
    void RemoveNode(int32_t id, IAI_WalkTest* test = nullptr, int32_t missionIndex = -1);
    void AddHint(CAI_Hint* hint);
    void RemoveHint(int32_t index);
    CAI_Hint* FindHint(const char* name) const;

    // Builds the links of every pair of nodes not yet linked: within range,
    // and walkable by the test (without a test nothing is linked).
    // In the second mission (index kCmsMission02; -1: no mission) a few
    // designer pairs are linked whatever the test says. The test's questions form one batch (BeginBatch).
    void RebuildLinks(IAI_WalkTest* test, int32_t missionIndex = -1);
    // The same with the network's own walk test and the mission runtime's
    // current mission.
    void RebuildLinks();

    // The walk test the network links with and the path finder asks (owned;
    // replaces and frees the earlier one).
    void SetWalkTest(IAI_WalkTest* test);
    IAI_WalkTest* GetWalkTest() const { return m_pWalkTest; }
    // The walk test between two points; false without one.
    bool ProbeCanWalk(const TAI_Vec3& from, const TAI_Vec3& to) const;
    // Links two nodes (no test); ids must be valid and distinct.
    CAI_Link* Link(int32_t a, int32_t b);
    bool IsLinked(int32_t i, int32_t j) const;
    float Distance(int32_t i, int32_t j) const;

    // The shortest route from node start to node goal (start first), or
    // null when the goal cannot be reached or an id is no node. The caller
    // frees the route with AI_FreeRoute.
    CAI_Waypoint* FindPath(int32_t start, int32_t goal);

    int32_t NodeCount() const { return int32_t(m_Nodes.size()); }
    int32_t HintCount() const { return int32_t(m_Hints.size()); }
    int32_t LinkCount() const { return int32_t(m_Links.size()); }
    CAI_Node* GetNode(int32_t id) const { return m_Nodes[size_t(id)]; }
    CAI_Hint* GetHint(int32_t index) const { return m_Hints[size_t(index)]; }

    // Frees nodes, links and hints.
    void Clear();

private:
    void TryLink(CAI_Node* a, CAI_Node* b, IAI_WalkTest* test, int32_t missionIndex);
    // The open list: a 4-ary heap of nodes keyed by (f, entry order); a
    // node knows its place in it, so a lower f moves it up where it is.
    // Puts the node in the open list, or moves it to its new place there,
    // as the node that entered last.
    void OpenInsert(CAI_Node* n);
    // Takes the first node out of the open list.
    void OpenPop();
    void SiftUp(size_t i);
    void SiftDown(size_t i);
    // The neighbours of every node in one array, in link order (made again
    // after the links changed).
    void BuildAdjacency();
    // The state of a node in the current search (0 when it has not met it).
    int32_t ListOf(const CAI_Node* n) const { return n->m_Search == m_SearchId ? n->m_List : 0; }
    void UpdateNodeCosts(CAI_Node* n);
    CAI_Waypoint* BuildRoute(CAI_Node* start, CAI_Node* goal) const;

    std::vector<CAI_Node*> m_Nodes;
    std::vector<CAI_Link*> m_Links;
    std::vector<CAI_Hint*> m_Hints;
    // An open-list entry: the node's key, (f, entry order) as one integer
    // (see NavOpenKey), beside the node.
    struct TOpenEntry {
        uint64_t key;
        CAI_Node* node;
    };
    std::vector<TOpenEntry> m_Open;
    uint32_t m_SearchId = 0;
    uint32_t m_NextEntry = 0;
    std::vector<CAI_Node*> m_Adjacency;
    bool m_AdjacencyValid = false;
    std::string m_FileName;
    IAI_WalkTest* m_pWalkTest = nullptr;
};
