/*
 * Holds a waypoint graph in memory, reads and writes its nodes and hints as field records, links
 * nodes a character can walk between, and runs an A* search over those links. Links are not
 * stored, so loading yields bare nodes and RebuildLinks has to run before a route between two
 * nodes can be found. A node's id is its index in m_Nodes, and links and hints refer to nodes by
 * that number, so edits renumber all three together. Changes to nodes or links clear
 * m_AdjacencyValid, and the next FindPath then rebuilds the flat neighbour array it walks.
 */
#include "core/ai/nav/ai_nodenetwork.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/cms/missionscript.h"
#include "core/util/utils.h"
#include "core/host.h"

namespace {

// The smallest records: a node with no fields is its count alone.
const size_t kNavMinRecord = 4;

bool NavPlace(const TAI_Vec3& v) {
    return InNumRange(v.x, kAINavPlaceRange) && InNumRange(v.y, kAINavPlaceRange) && InNumRange(v.z, kAINavPlaceRange);
}

// A count of records each at least minBytes long.
bool NavCount(CRecordStream& r, int32_t* out, size_t minBytes, const char* what) {
    if (!r.ReadInt(out)) return false;
    // The sign is tested before the cast to size_t, and dividing the bytes left avoids an overflow
    // that multiplying the count could cause. With 10 bytes left and 4 per record, 10 / 4 = 2, so
    // a count of 2 passes and 3 is refused before anything is allocated.
    if (*out < 0 || size_t(*out) > r.Left() / minBytes)
        return r.Fail(std::string(what) + " count " + std::to_string(*out) + " does not fit the file");
    return true;
}

float NavDistance(const TAI_Vec3& a, const TAI_Vec3& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

void CAI_Node::InitDataMap() {
    // The tables are static and filled by the first object built. The offsets taken from that
    // object hold for the others because the class layout is the same.
    static const TFieldDesc kFields[] = {
        {kFieldVector, "pos", FieldOffset(this, &pos), 12, kFieldSaved},
        {kFieldEnd, nullptr, 0, 0, 0},
    };
    // The count takes in the closing kFieldEnd entry: one field plus the end makes 2. A field
    // added above has to raise it.
    static TDataMap kMap = {kFields, 2, 0};
    m_pDataMap = &kMap;
}

void CAI_Hint::InitDataMap() {
    static const TFieldDesc kFields[] = {
        {kFieldText, "name", FieldOffset(this, &name), int32_t(sizeof(name)), kFieldSaved},
        {kFieldInt, "type", FieldOffset(this, &type), 4, kFieldSaved},
        {kFieldVector, "pos", FieldOffset(this, &pos), 12, kFieldSaved},
        {kFieldFloat, "yaw", FieldOffset(this, &yaw), 4, kFieldSaved},
        {kFieldInt, "nodeid", FieldOffset(this, &nodeid), 4, kFieldSaved},
        {kFieldFloat, "zoneradius", FieldOffset(this, &zoneradius), 4, kFieldSaved},
        {kFieldEnd, nullptr, 0, 0, 0},
    };
    // Six fields and the end entry make 7.
    static TDataMap kMap = {kFields, 7, 0};
    m_pDataMap = &kMap;
}

CAI_Hint::~CAI_Hint() { FreeString(name); }

void CAI_Hint::SetName(const char* text) {
    FreeString(name);
    // A null text becomes an empty string, so the hint owns a string after each call.
    name = DupString(text ? text : "");
}

// Only the pointer is dropped. The link record itself belongs to the network, and RemoveNode
// deletes it once the other end has let it go.
void CAI_Node::RemoveLink(const CAI_Link* link) {
    auto it = std::find(links.begin(), links.end(), link);
    if (it != links.end()) links.erase(it);
}

CAI_Link* CAI_Node::FindLinkTo(int32_t other) const {
    for (CAI_Link* l : links)
        if ((l->a == id && l->b == other) || (l->b == id && l->a == other)) return l;
    return nullptr;
}

bool CAI_Hint::IsInZone(const TAI_Vec3& p) const {
    const float dx = p.x - pos.x, dy = p.y - pos.y, dz = p.z - pos.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    // Squared distances are compared to spare the root; 0.1089 is 0.33 squared. With a zone radius
    // of 0.2, a point 0.3 away gives d2 = 0.09, which fails 0.04 but passes 0.1089, so it is
    // inside.
    return (zoneradius > 0.0f && d2 < zoneradius * zoneradius) || d2 < 0.1089f;
}

void AI_FreeRoute(CAI_Waypoint* first) {
    while (first) {
        // The next pointer has to be read before its waypoint is freed. A null route skips the
        // loop.
        CAI_Waypoint* next = first->next;
        delete first;
        first = next;
    }
}

CAI_NodeNetwork::CAI_NodeNetwork() {
    // These set capacity only; larger networks still grow the arrays.
    m_Nodes.reserve(128);
    m_Links.reserve(2048);
    m_Hints.reserve(32);
}

CAI_NodeNetwork::~CAI_NodeNetwork() {
    Clear();
    delete m_pWalkTest;
}

void CAI_NodeNetwork::SetWalkTest(IAI_WalkTest* test) {
    // Setting the same test again must return here, or the delete below would free the object that
    // is then kept.
    if (test == m_pWalkTest) return;
    delete m_pWalkTest;
    m_pWalkTest = test;
}

// The points go to the test as given; unlike TryLink, nothing raises them first.
bool CAI_NodeNetwork::ProbeCanWalk(const TAI_Vec3& from, const TAI_Vec3& to) const {
    return m_pWalkTest && m_pWalkTest->CanWalk(from, to);
}

// The walk test and the file name stay, so the network can be loaded and linked again afterwards.
void CAI_NodeNetwork::Clear() {
    for (CAI_Link* l : m_Links) delete l;
    for (CAI_Node* n : m_Nodes) delete n;
    for (CAI_Hint* h : m_Hints) delete h;
    m_Links.clear();
    m_Nodes.clear();
    m_Hints.clear();
    // The open list and the adjacency array hold plain node pointers. Emptying the one and marking
    // the other invalid keeps a later search from using freed nodes.
    m_Open.clear();
    m_AdjacencyValid = false;
}

// A null name is stored as an empty one, which makes Load and Save answer 1.
void CAI_NodeNetwork::SetFileName(const char* name) { m_FileName = name ? name : ""; }

// Nodes and hints are read whole before they are kept, so a damaged file changes nothing.
std::string CAI_NodeNetwork::FromBytes(const uint8_t* data, size_t size) {
    if (!m_Nodes.empty() || !m_Hints.empty()) return "the network already holds nodes";
    CRecordStream r(data, size);
    std::vector<CAI_Node*> nodes;
    std::vector<CAI_Hint*> hints;
    // Frees what has been read so far. Callers build the reason before this runs, so a message can
    // still quote the record about to be deleted.
    auto refuse = [&](const std::string& why) {
        for (CAI_Node* n : nodes) delete n;
        for (CAI_Hint* h : hints) delete h;
        return why;
    };
    int32_t count = 0;
    // Each node record is at least its field count; the hint count follows.
    if (!NavCount(r, &count, kNavMinRecord, "node")) return refuse(r.Error());
    for (int32_t i = 0; i < count; ++i) {
        CAI_Node* n = new CAI_Node;
        // The record joins the list before it is loaded, so that refuse also frees one that fails
        // halfway.
        nodes.push_back(n);
        n->id = i;
        const size_t at = r.Position();
        if (n->LoadRecord(r) != 0) return refuse("node " + std::to_string(i) + ": " + r.Error());
        if (!NavPlace(n->pos))
            return refuse(TempFormat(
                "node %d (byte %zu) has a position (%g %g %g) that is no number or out of range "
                "(%s)",
                i, at, double(n->pos.x), double(n->pos.y), double(n->pos.z), NumRangeText(kAINavPlaceRange).c_str()));
    }
    if (!NavCount(r, &count, kNavMinRecord, "hint")) return refuse(r.Error());
    for (int32_t i = 0; i < count; ++i) {
        CAI_Hint* h = new CAI_Hint;
        hints.push_back(h);
        h->index = i;
        const size_t at = r.Position();
        if (h->LoadRecord(r) != 0) return refuse("hint " + std::to_string(i) + ": " + r.Error());
        const std::string where = "hint " + std::to_string(i) + " (byte " + std::to_string(at) + ")";
        // -1 means no node. With 5 nodes in the file, -1 to 4 pass and 5 is refused; the slot
        // assignment at the end indexes m_Nodes with this value unchecked.
        if (h->nodeid < -1 || h->nodeid >= int32_t(nodes.size()))
            return refuse(where + " names node " + std::to_string(h->nodeid) + " of " + std::to_string(nodes.size()));
        if (!NavPlace(h->pos))
            return refuse(TempFormat("%s has a position (%g %g %g) that is no number or out of range (%s)",
                                     where.c_str(), double(h->pos.x), double(h->pos.y), double(h->pos.z),
                                     NumRangeText(kAINavPlaceRange).c_str()));
        if (!InNumRange(h->yaw, kAIHintYawRange))
            return refuse(TempFormat("%s has a yaw %g that is no number or out of range (%s)", where.c_str(),
                                     double(h->yaw), NumRangeText(kAIHintYawRange).c_str()));
        if (!InNumRange(h->zoneradius, kAIHintZoneRange))
            return refuse(TempFormat("%s has a zone radius %g that is no number or out of range (%s)", where.c_str(),
                                     double(h->zoneradius), NumRangeText(kAIHintZoneRange).c_str()));
        if (!InNumRange(h->type, kAIHintTypeRange))
            return refuse(TempFormat("%s has a type %d out of range (%s)", where.c_str(), h->type,
                                     NumRangeText(kAIHintTypeRange).c_str()));
    }
    if (r.Left() != 0) return refuse(std::to_string(r.Left()) + " bytes after the last hint");
    // From here nothing can be refused: the pointers, and with them the ownership, pass to the
    // network.
    m_Nodes = nodes;
    m_Hints = hints;
    m_AdjacencyValid = false;
    // Each hint also sits in its node's slot, so that editing the nodes
    // keeps the hints' node ids right.
    for (CAI_Hint* h : m_Hints)
        if (h->nodeid >= 0) m_Nodes[size_t(h->nodeid)]->hint = h;
    return std::string();
}

// Node ids are not written, since a node's place in the file becomes its id in FromBytes. Both
// arrays therefore have to go out in index order for the hints' node ids to stay right.
std::vector<uint8_t> CAI_NodeNetwork::ToBytes() const {
    std::vector<uint8_t> out;
    CRecordStream w(&out);
    w.WriteInt(int32_t(m_Nodes.size()));
    for (CAI_Node* n : m_Nodes) n->SaveRecord(w);
    w.WriteInt(int32_t(m_Hints.size()));
    for (CAI_Hint* h : m_Hints) h->SaveRecord(w);
    return out;
}

// Leaves the network without links; RebuildLinks is a separate step for the caller.
int32_t CAI_NodeNetwork::Load() {
    if (m_FileName.empty() || !g_pFileSystem) return 1;
    ReportMessage(TempFormat("AI: loading node network data from %s ....", m_FileName.c_str()));
    TFsHandle* f = g_pFileSystem->Open(m_FileName.c_str(), "rb");
    if (!f) {
        ReportMessage(TempFormat("ERROR: couldn't open the node network %s", m_FileName.c_str()));
        return 1;
    }
    const int32_t size = g_pFileSystem->GetSize(f);
    // A size of zero or less gives an empty buffer and skips the read; got then equals the buffer
    // size, and FromBytes judges the empty input.
    std::vector<uint8_t> bytes(size > 0 ? size_t(size) : 0);
    const size_t got = bytes.empty() ? 0 : g_pFileSystem->Read(bytes.data(), bytes.size(), f);
    g_pFileSystem->Close(f);
    std::string why = got == bytes.size() ? FromBytes(bytes.data(), bytes.size()) : "the file cannot be read whole";
    if (!why.empty()) {
        ReportMessage(TempFormat("ERROR: node network %s refused: %s", m_FileName.c_str(), why.c_str()));
        return 1;
    }
    return 0;
}

int32_t CAI_NodeNetwork::Save() {
    if (m_FileName.empty() || !g_pFileSystem) return 1;
    // The bytes are complete before the file is opened for writing.
    const std::vector<uint8_t> bytes = ToBytes();
    TFsHandle* f = g_pFileSystem->Open(m_FileName.c_str(), "wb");
    if (!f) return 1;
    const size_t put = g_pFileSystem->Write(bytes.data(), bytes.size(), f);
    g_pFileSystem->Close(f);
    return put == bytes.size() ? 0 : 1;
}

// The network takes ownership and deletes the node in RemoveNode or Clear. With a null test the
// node is added without links.
void CAI_NodeNetwork::AddNode(CAI_Node* node, IAI_WalkTest* test, int32_t missionIndex) {
    node->id = int32_t(m_Nodes.size());
    m_Nodes.push_back(node);
    m_AdjacencyValid = false;
    RebuildLinks(test, missionIndex);
}

// The order matters: links of the node go first, then hints and the remaining links are
// renumbered, then the node leaves the array, and only then may Distance look nodes up by the new
// numbers.
void CAI_NodeNetwork::RemoveNode(int32_t id, IAI_WalkTest* test, int32_t missionIndex) {
    if (id < 0 || id >= NodeCount()) return;
    m_Open.clear();
    m_AdjacencyValid = false;
    CAI_Node* gone = m_Nodes[size_t(id)];
    for (CAI_Link* l : gone->links) {
        const int32_t other = l->Other(id);
        if (other >= 0 && other < NodeCount()) m_Nodes[size_t(other)]->RemoveLink(l);
        // Relies on Link having entered each link in m_Links, so the find must hit. The loop may
        // go on safely because RemoveLink changes the other node's list, not the one being walked.
        m_Links.erase(std::find(m_Links.begin(), m_Links.end(), l));
        delete l;
    }
    gone->links.clear();
    // Every hint naming the node loses it; those naming later nodes follow
    // them down.
    for (CAI_Hint* h : m_Hints) {
        if (h->nodeid == id)
            h->nodeid = -1;
        else if (h->nodeid > id)
            --h->nodeid;
    }
    // Removing node 2 turns a link 1-4 into 1-3 and leaves a link 0-1 alone. No link can still
    // name node 2, as those were deleted above.
    for (CAI_Link* l : m_Links) {
        if (l->a > id) --l->a;
        if (l->b > id) --l->b;
    }
    delete gone;
    m_Nodes.erase(m_Nodes.begin() + id);
    for (size_t i = 0; i < m_Nodes.size(); ++i) m_Nodes[i]->id = int32_t(i);
    for (CAI_Link* l : m_Links) l->length = Distance(l->a, l->b);
    RebuildLinks(test, missionIndex);
}

// The network takes ownership. A node has one hint slot, so a later hint naming the same node
// replaces the earlier one there, while both stay in m_Hints.
void CAI_NodeNetwork::AddHint(CAI_Hint* hint) {
    hint->index = int32_t(m_Hints.size());
    m_Hints.push_back(hint);
    if (hint->nodeid >= 0 && hint->nodeid < NodeCount()) m_Nodes[size_t(hint->nodeid)]->hint = hint;
}

void CAI_NodeNetwork::RemoveHint(int32_t index) {
    if (index < 0 || index >= HintCount()) return;
    CAI_Hint* h = m_Hints[size_t(index)];
    // Nodes keep a plain pointer to their hint, so it has to be cleared before the hint is
    // deleted.
    for (CAI_Node* n : m_Nodes)
        if (n->hint == h) n->hint = nullptr;
    delete h;
    m_Hints.erase(m_Hints.begin() + index);
    // Hints after the removed one moved down a place, and index has to match the position again.
    for (size_t i = 0; i < m_Hints.size(); ++i) m_Hints[i]->index = int32_t(i);
}

CAI_Hint* CAI_NodeNetwork::FindHint(const char* name) const {
    // Returns the first match in index order; the comparison is case-sensitive, and a null name
    // matches nothing.
    for (CAI_Hint* h : m_Hints)
        if (name && std::strcmp(h->GetName(), name) == 0) return h;
    return nullptr;
}

bool CAI_NodeNetwork::IsLinked(int32_t i, int32_t j) const {
    if (i < 0 || i >= NodeCount()) return false;
    for (const CAI_Link* l : m_Nodes[size_t(i)]->links)
        if (l->Other(i) == j) return true;
    return false;
}

// The ids are not checked here, so callers must pass valid ones.
float CAI_NodeNetwork::Distance(int32_t i, int32_t j) const {
    return NavDistance(m_Nodes[size_t(i)]->pos, m_Nodes[size_t(j)]->pos);
}

// Enters one record in both nodes' lists and in m_Links, which RemoveNode depends on. It does not
// look for an existing link, so RebuildLinks asks IsLinked first.
CAI_Link* CAI_NodeNetwork::Link(int32_t a, int32_t b) {
    CAI_Link* l = new CAI_Link;
    l->a = a;
    l->b = b;
    l->length = Distance(a, b);
    m_AdjacencyValid = false;
    m_Nodes[size_t(a)]->links.push_back(l);
    m_Nodes[size_t(b)]->links.push_back(l);
    m_Links.push_back(l);
    return l;
}

// Only adds links; existing ones stay even if the test would now say no. Each pair comes up in
// both orders, so when walking from i to j fails, j to i is still asked, and either success links
// both ways.
void CAI_NodeNetwork::RebuildLinks(IAI_WalkTest* test, int32_t missionIndex) {
    if (!test) return;
    ReportMessage("AI: rebuilding node links ....");
    test->BeginBatch();
    for (size_t i = 0; i < m_Nodes.size(); ++i)
        for (size_t j = 0; j < m_Nodes.size(); ++j)
            if (i != j && !IsLinked(int32_t(i), int32_t(j))) TryLink(m_Nodes[i], m_Nodes[j], test, missionIndex);
    test->EndBatch();
}

void CAI_NodeNetwork::RebuildLinks() {
    // Without a mission script the index says no mission, so no pair is forced.
    RebuildLinks(m_pWalkTest, g_pMissionScript ? g_pMissionScript->GetCurrentMission() : kCmsNoMission);
}

void CAI_NodeNetwork::TryLink(CAI_Node* a, CAI_Node* b, IAI_WalkTest* test, int32_t missionIndex) {
    // Copies are raised by 0.1, so the nodes' own positions stay put. Both rise equally, which
    // leaves the distance between them the same but for rounding.
    TAI_Vec3 pa = a->pos, pb = b->pos;
    pa.y += 0.1f;
    pb.y += 0.1f;
    const float dx = pa.x - pb.x, dy = pa.y - pb.y, dz = pa.z - pb.z;
    // A separation of exactly 25 (625 squared) still passes. This check comes before the forced
    // pairs, so they too have to be in range.
    if (dx * dx + dy * dy + dz * dz > kAILinkRange * kAILinkRange) return;
    bool forced = false;
    if (missionIndex == kCmsMission02) {
        static const int32_t kForced[4][2] = {{13, 47}, {64, 20}, {10, 70}, {65, 66}};
        // The ids must match in this order. That suffices because RebuildLinks offers both orders:
        // 20 to 64 goes to the test, and 64 to 20 is forced if that failed.
        for (const auto& p : kForced) forced = forced || (a->id == p[0] && b->id == p[1]);
    }
    if (!forced && !test->CanWalk(pa, pb)) return;
    Link(a->id, b->id);
}

// The open list takes nodes out lowest f first and, among equal f, in the
// order they entered it (each entry takes a number from a counter). Both go
// into one 64-bit key: f is never negative (a sum of distances) and never
// NaN (positions are finite), and such floats order as their bit patterns
// do, so the key's order is (f, entry) and one integer compare, which the
// compiler turns into a conditional move, picks the earlier of two entries.
namespace {
inline uint64_t NavOpenKey(float f, uint32_t entry) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // The float's bits fill the upper half, so entry only decides between equal f. For f = 1.0 and
    // entry 5 the key is 0x3F80000000000005, below any key with f = 2.0, whose upper half is
    // 0x40000000.
    return uint64_t(bits) << 32 | entry;
}
}  // namespace

// Moves larger parents down into the gap and writes the entry once at the end. The parent of place
// i is (i - 1) / 4, so an entry at 7 is compared with place 1 and then with place 0. Each move
// also updates m_HeapIndex, which OpenInsert needs to find a node again.
void CAI_NodeNetwork::SiftUp(size_t i) {
    const TOpenEntry e = m_Open[i];
    while (i > 0) {
        const size_t up = (i - 1) / 4;
        if (m_Open[up].key <= e.key) break;
        m_Open[i] = m_Open[up];
        m_Open[i].node->m_HeapIndex = uint32_t(i);
        i = up;
    }
    m_Open[i] = e;
    e.node->m_HeapIndex = uint32_t(i);
}

void CAI_NodeNetwork::SiftDown(size_t i) {
    const TOpenEntry e = m_Open[i];
    const size_t count = m_Open.size();
    for (;;) {
        // The children of place i are 4i + 1 to 4i + 4; a first child past the end means there are
        // none.
        const size_t first = 4 * i + 1;
        if (first >= count) break;
        size_t best = first;
        uint64_t bestKey = m_Open[first].key;
        // For i = 1 the children are 5 to 8. A count of 9 holds all four; with a count of 8 only 5
        // to 7 exist, and the bounded loop below handles them.
        if (first + 4 <= count) {
            // All four children: the smallest without a branch per child.
            for (size_t c = first + 1; c < first + 4; ++c) {
                const uint64_t k = m_Open[c].key;
                best = k < bestKey ? c : best;
                bestKey = k < bestKey ? k : bestKey;
            }
        } else {
            for (size_t c = first + 1; c < count; ++c)
                if (m_Open[c].key < bestKey) {
                    best = c;
                    bestKey = m_Open[c].key;
                }
        }
        if (bestKey >= e.key) break;
        m_Open[i] = m_Open[best];
        m_Open[i].node->m_HeapIndex = uint32_t(i);
        i = best;
    }
    m_Open[i] = e;
    e.node->m_HeapIndex = uint32_t(i);
}

// Reads n->f, so callers must set it first. A node already in the list also takes a fresh entry
// number, which puts it behind others of equal f.
void CAI_NodeNetwork::OpenInsert(CAI_Node* n) {
    const uint64_t key = NavOpenKey(n->f, m_NextEntry++);
    if (ListOf(n) == 1) {
        // Out and in again: its place follows its new f and entry.
        const size_t at = n->m_HeapIndex;
        const uint64_t was = m_Open[at].key;
        m_Open[at].key = key;
        // A lower f gives a smaller key and moves the node up. If g fell so little that f rounds
        // to the same value, the newer entry number makes the key larger, and the node has to move
        // down instead.
        if (key < was)
            SiftUp(at);
        else
            SiftDown(at);
        return;
    }
    // Both marks are needed: ListOf ignores m_List unless m_Search names the current search.
    n->m_Search = m_SearchId;
    n->m_List = 1;
    m_Open.push_back({key, n});
    SiftUp(m_Open.size() - 1);
}

// The list must not be empty. The last entry fills the gap at the top and sinks to its place. The
// node taken out keeps m_List at 1 and a stale m_HeapIndex, so FindPath resets m_List straight
// after.
void CAI_NodeNetwork::OpenPop() {
    const TOpenEntry last = m_Open.back();
    m_Open.pop_back();
    if (!m_Open.empty()) {
        m_Open[0] = last;
        SiftDown(0);
    }
}

void CAI_NodeNetwork::BuildAdjacency() {
    m_Adjacency.clear();
    for (CAI_Node* n : m_Nodes) {
        // Each node owns the half-open range from m_AdjBegin to m_AdjEnd. If node 0 has two
        // neighbours and node 1 has three, their ranges are 0 to 2 and 2 to 5.
        n->m_AdjBegin = uint32_t(m_Adjacency.size());
        for (CAI_Link* l : n->links) m_Adjacency.push_back(m_Nodes[size_t(l->Other(n->id))]);
        n->m_AdjEnd = uint32_t(m_Adjacency.size());
    }
    m_AdjacencyValid = true;
}

// Passes a lowered g on from a closed node to its neighbours. Closed neighbours are followed
// recursively, while open ones are only moved in the heap, since their own expansion is still to
// come.
void CAI_NodeNetwork::UpdateNodeCosts(CAI_Node* n) {
    for (uint32_t k = n->m_AdjBegin; k < n->m_AdjEnd; ++k) {
        CAI_Node* a = m_Adjacency[k];
        const float g = n->g + NavDistance(n->pos, a->pos);
        // Ends the recursion: a node is changed only when its g strictly falls.
        if (a->g <= g) continue;
        const int32_t list = ListOf(a);
        if (list == 2) {
            a->g = g;
            // The estimate h depends only on the node and the goal, so it is kept. If g falls from
            // 12 to 10 with h = 5, f goes from 17 to 15.
            a->f = a->h + g;
            a->parent = n;
            UpdateNodeCosts(a);
        } else if (list == 1) {
            a->g = g;
            a->f = a->h + g;
            a->parent = n;
            OpenInsert(a);
        } else {
            // A closed node's neighbours were all met when it was expanded. The one with state 0
            // is the node FindPath is expanding now, and a way leading back to it is no shorter
            // than its own g, so the check above skips it.
            ReportMessage("serious ERROR in CAI_NodeNetwork::FindPath");
        }
    }
}

// The search and the route it builds share the open list and the search marks.
CAI_Waypoint* CAI_NodeNetwork::FindPath(int32_t start, int32_t goal) {
    if (start < 0 || start >= NodeCount() || goal < 0 || goal >= NodeCount()) return nullptr;
    m_Open.clear();
    // A new number makes ListOf answer 0 for nodes marked by earlier searches, so their old g, h
    // and parent are overwritten before use.
    if (++m_SearchId == 0) {
        // The counter wrapped: no node may look met by this search.
        for (CAI_Node* n : m_Nodes) n->m_Search = 0;
        m_SearchId = 1;
    }
    m_NextEntry = 0;
    if (!m_AdjacencyValid) BuildAdjacency();
    CAI_Node* s = m_Nodes[size_t(start)];
    CAI_Node* target = m_Nodes[size_t(goal)];
    s->g = 0.0f;
    s->h = Distance(start, goal);
    s->f = s->g + s->h;
    // The start is its own parent; BuildRoute stops on reaching it and never follows this pointer.
    s->parent = s;
    OpenInsert(s);
    while (!m_Open.empty()) {
        CAI_Node* n = m_Open.front().node;
        // The goal is tested when it leaves the open list, not when first met, because a shorter
        // way may turn up while it waits. If start and goal are the same node, this returns at
        // once with a single waypoint.
        if (n == target) {
            m_Open.clear();
            return BuildRoute(s, target);
        }
        OpenPop();
        // While its neighbours are visited the node is in neither list; it becomes closed after
        // the loop.
        n->m_List = 0;
        for (uint32_t k = n->m_AdjBegin; k < n->m_AdjEnd; ++k) {
            CAI_Node* l = m_Adjacency[k];
            // The cost comes from the nodes' current positions, not from the length stored in the
            // link.
            const float w = n->g + NavDistance(n->pos, l->pos);
            const int32_t list = ListOf(l);
            if (list == 1) {
                if (w < l->g) {
                    l->g = w;
                    l->f = l->h + w;
                    l->parent = n;
                    OpenInsert(l);
                }
            } else if (list == 2) {
                // A shorter way to a closed node does not reopen it; UpdateNodeCosts carries the
                // gain on to the nodes behind it.
                if (l->g > w) {
                    l->g = w;
                    l->f = l->h + w;
                    l->parent = n;
                    UpdateNodeCosts(l);
                }
            } else {
                l->g = w;
                l->h = NavDistance(l->pos, target->pos);
                l->f = l->g + l->h;
                l->parent = n;
                OpenInsert(l);
            }
        }
        n->m_List = 2;
    }
    // The open list ran empty, so every node reachable from the start was expanded without meeting
    // the goal.
    return nullptr;
}

// Follows the parents back from the goal and puts each waypoint in front of the last. For a route
// 3, 7, 9 it makes 9, then 7, and the start 3 is added after the loop, which gives the list in
// walking order.
CAI_Waypoint* CAI_NodeNetwork::BuildRoute(CAI_Node* start, CAI_Node* goal) const {
    CAI_Waypoint* first = nullptr;
    for (CAI_Node* n = goal; n != start; n = n->parent) {
        CAI_Waypoint* w = new CAI_Waypoint;
        w->pos = n->pos;
        w->nodeId = n->id;
        w->next = first;
        first = w;
    }
    CAI_Waypoint* w = new CAI_Waypoint;
    w->pos = start->pos;
    w->nodeId = start->id;
    w->next = first;
    return w;
}
