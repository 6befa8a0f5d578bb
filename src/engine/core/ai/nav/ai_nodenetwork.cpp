#include "core/ai/nav/ai_nodenetwork.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/sys/utils.h"
#include "win32/filesystem.h"

namespace {

// Reads field records from bytes; the first fault ends the reading with its
// reason.
class CNavRecordReader {
public:
    CNavRecordReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

    bool Failed() const { return !m_Error.empty(); }
    const std::string& Error() const { return m_Error; }
    size_t Left() const { return m_Size - m_Pos; }
    size_t Pos() const { return m_Pos; }

    bool Fail(const std::string& why) {
        if (m_Error.empty()) m_Error = why + " at byte " + std::to_string(m_Pos);
        return false;
    }
    bool Int(int32_t* out) {
        if (Left() < 4) return Fail("the file ends inside a number");
        uint32_t v = uint32_t(m_Data[m_Pos]) | uint32_t(m_Data[m_Pos + 1]) << 8 | uint32_t(m_Data[m_Pos + 2]) << 16 |
                     uint32_t(m_Data[m_Pos + 3]) << 24;
        std::memcpy(out, &v, 4);
        m_Pos += 4;
        return true;
    }
    bool Float(float* out) {
        int32_t bits = 0;
        if (!Int(&bits)) return false;
        std::memcpy(out, &bits, 4);
        if (!std::isfinite(*out)) {
            m_Pos -= 4;
            return Fail("a value that is no number");
        }
        return true;
    }
    bool Vector(TAI_Vec3* out) { return Float(&out->x) && Float(&out->y) && Float(&out->z); }
    // A zero-terminated text of at most max characters.
    bool Text(std::string* out, size_t max, const char* what) {
        const size_t start = m_Pos;
        for (size_t i = start; i < m_Size; ++i) {
            if (m_Data[i] == 0) {
                if (i - start > max)
                    return Fail(std::string(what) + " longer than " + std::to_string(max) + " characters");
                out->assign(reinterpret_cast<const char*>(m_Data + start), i - start);
                m_Pos = i + 1;
                return true;
            }
        }
        return Fail(std::string("the file ends inside ") + what);
    }
    // A count of records each at least minBytes long.
    bool Count(int32_t* out, size_t minBytes, const char* what) {
        if (!Int(out)) return false;
        if (*out < 0 || size_t(*out) > Left() / minBytes) {
            m_Pos -= 4;
            return Fail(std::string(what) + " count " + std::to_string(*out) + " does not fit the file");
        }
        return true;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Pos = 0;
    std::string m_Error;
};

// The smallest records: a node with no fields is its count alone.
const size_t kNavMinRecord = 4;

bool NavReadNode(CNavRecordReader& r, CAI_Node* node) {
    int32_t fields = 0;
    if (!r.Count(&fields, 5, "node field")) return false;
    for (int32_t i = 0; i < fields; ++i) {
        std::string name;
        if (!r.Text(&name, kAIRecordNameMax, "a field name")) return false;
        if (name != "pos") return r.Fail("node field \"" + PrintableText(name.c_str()) + "\" unknown");
        if (!r.Vector(&node->pos)) return false;
    }
    return true;
}

bool NavReadHint(CNavRecordReader& r, CAI_Hint* hint) {
    int32_t fields = 0;
    if (!r.Count(&fields, 5, "hint field")) return false;
    for (int32_t i = 0; i < fields; ++i) {
        std::string name;
        if (!r.Text(&name, kAIRecordNameMax, "a field name")) return false;
        bool ok = true;
        if (name == "name") {
            ok = r.Text(&hint->name, kAIRecordTextMax, "a text");
        } else if (name == "type") {
            ok = r.Int(&hint->type);
        } else if (name == "pos") {
            ok = r.Vector(&hint->pos);
        } else if (name == "yaw") {
            ok = r.Float(&hint->yaw);
        } else if (name == "nodeid") {
            ok = r.Int(&hint->nodeid);
        } else if (name == "zoneradius") {
            ok = r.Float(&hint->zoneradius);
        } else {
            return r.Fail("hint field \"" + PrintableText(name.c_str()) + "\" unknown");
        }
        if (!ok) return false;
    }
    return true;
}

void NavPutInt(std::vector<uint8_t>& out, int32_t v) {
    uint32_t u = 0;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(u >> (8 * i)));
}
void NavPutFloat(std::vector<uint8_t>& out, float v) {
    int32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    NavPutInt(out, bits);
}
void NavPutText(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}
void NavPutVector(std::vector<uint8_t>& out, const TAI_Vec3& v) {
    NavPutFloat(out, v.x);
    NavPutFloat(out, v.y);
    NavPutFloat(out, v.z);
}

float NavDistance(const TAI_Vec3& a, const TAI_Vec3& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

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
    return (zoneradius > 0.0f && d2 < zoneradius * zoneradius) || d2 < 0.1089f;
}

void AI_FreeRoute(CAI_Waypoint* first) {
    while (first) {
        CAI_Waypoint* next = first->next;
        delete first;
        first = next;
    }
}

CAI_NodeNetwork::CAI_NodeNetwork() {
    m_Nodes.reserve(128);
    m_Links.reserve(2048);
    m_Hints.reserve(32);
}

CAI_NodeNetwork::~CAI_NodeNetwork() { Clear(); }

void CAI_NodeNetwork::Clear() {
    for (CAI_Link* l : m_Links) delete l;
    for (CAI_Node* n : m_Nodes) delete n;
    for (CAI_Hint* h : m_Hints) delete h;
    m_Links.clear();
    m_Nodes.clear();
    m_Hints.clear();
    m_Open = m_Closed = nullptr;
}

void CAI_NodeNetwork::SetFileName(const char* name) { m_FileName = name ? name : ""; }

std::string CAI_NodeNetwork::FromBytes(const uint8_t* data, size_t size) {
    if (!m_Nodes.empty() || !m_Hints.empty()) return "the network already holds nodes";
    CNavRecordReader r(data, size);
    std::vector<CAI_Node*> nodes;
    std::vector<CAI_Hint*> hints;
    auto discard = [&]() {
        for (CAI_Node* n : nodes) delete n;
        for (CAI_Hint* h : hints) delete h;
    };
    int32_t count = 0;
    // Each node record is at least its field count; the hint count follows.
    if (!r.Count(&count, kNavMinRecord, "node")) return r.Error();
    for (int32_t i = 0; i < count; ++i) {
        CAI_Node* n = new CAI_Node;
        nodes.push_back(n);
        n->id = i;
        if (!NavReadNode(r, n)) {
            discard();
            return r.Error();
        }
    }
    if (!r.Count(&count, kNavMinRecord, "hint")) {
        discard();
        return r.Error();
    }
    for (int32_t i = 0; i < count; ++i) {
        CAI_Hint* h = new CAI_Hint;
        hints.push_back(h);
        h->index = i;
        const size_t at = r.Pos();
        if (!NavReadHint(r, h)) {
            discard();
            return r.Error();
        }
        if (h->nodeid < -1 || h->nodeid >= int32_t(nodes.size())) {
            const std::string why = "hint " + std::to_string(i) + " (byte " + std::to_string(at) + ") names node " +
                                    std::to_string(h->nodeid) + " of " + std::to_string(nodes.size());
            discard();
            return why;
        }
    }
    if (r.Left() != 0) {
        discard();
        return std::to_string(r.Left()) + " bytes after the last hint";
    }
    m_Nodes = nodes;
    m_Hints = hints;
    // Each hint also sits in its node's slot, so that editing the nodes
    // keeps the hints' node ids right.
    for (CAI_Hint* h : m_Hints)
        if (h->nodeid >= 0) m_Nodes[size_t(h->nodeid)]->hint = h;
    return std::string();
}

std::vector<uint8_t> CAI_NodeNetwork::ToBytes() const {
    std::vector<uint8_t> out;
    NavPutInt(out, int32_t(m_Nodes.size()));
    for (const CAI_Node* n : m_Nodes) {
        NavPutInt(out, 1);
        NavPutText(out, "pos");
        NavPutVector(out, n->pos);
    }
    NavPutInt(out, int32_t(m_Hints.size()));
    for (const CAI_Hint* h : m_Hints) {
        NavPutInt(out, 6);
        NavPutText(out, "name");
        NavPutText(out, h->name);
        NavPutText(out, "type");
        NavPutInt(out, h->type);
        NavPutText(out, "pos");
        NavPutVector(out, h->pos);
        NavPutText(out, "yaw");
        NavPutFloat(out, h->yaw);
        NavPutText(out, "nodeid");
        NavPutInt(out, h->nodeid);
        NavPutText(out, "zoneradius");
        NavPutFloat(out, h->zoneradius);
    }
    return out;
}

int32_t CAI_NodeNetwork::Load() {
    if (m_FileName.empty() || !g_pFileSystem) return 1;
    ReportMessage(TempFormat("AI: loading node network data from %s ....", m_FileName.c_str()));
    TFsHandle* f = g_pFileSystem->Open(m_FileName.c_str(), "rb");
    if (!f) {
        ReportMessage(TempFormat("ERROR: couldn't open the node network %s", m_FileName.c_str()));
        return 1;
    }
    const int32_t size = g_pFileSystem->GetSize(f);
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
    const std::vector<uint8_t> bytes = ToBytes();
    TFsHandle* f = g_pFileSystem->Open(m_FileName.c_str(), "wb");
    if (!f) return 1;
    const size_t put = g_pFileSystem->Write(bytes.data(), bytes.size(), f);
    g_pFileSystem->Close(f);
    return put == bytes.size() ? 0 : 1;
}

void CAI_NodeNetwork::AddNode(CAI_Node* node, IAI_WalkTest* test, int32_t missionIndex) {
    node->id = int32_t(m_Nodes.size());
    m_Nodes.push_back(node);
    RebuildLinks(test, missionIndex);
}

void CAI_NodeNetwork::RemoveNode(int32_t id, IAI_WalkTest* test, int32_t missionIndex) {
    if (id < 0 || id >= NodeCount()) return;
    while (m_Open) ListRemove(&m_Open, m_Open);
    while (m_Closed) ListRemove(&m_Closed, m_Closed);
    CAI_Node* gone = m_Nodes[size_t(id)];
    for (CAI_Link* l : gone->links) {
        const int32_t other = l->Other(id);
        if (other >= 0 && other < NodeCount()) m_Nodes[size_t(other)]->RemoveLink(l);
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

void CAI_NodeNetwork::AddHint(CAI_Hint* hint) {
    hint->index = int32_t(m_Hints.size());
    m_Hints.push_back(hint);
    if (hint->nodeid >= 0 && hint->nodeid < NodeCount()) m_Nodes[size_t(hint->nodeid)]->hint = hint;
}

void CAI_NodeNetwork::RemoveHint(int32_t index) {
    if (index < 0 || index >= HintCount()) return;
    CAI_Hint* h = m_Hints[size_t(index)];
    for (CAI_Node* n : m_Nodes)
        if (n->hint == h) n->hint = nullptr;
    delete h;
    m_Hints.erase(m_Hints.begin() + index);
    for (size_t i = 0; i < m_Hints.size(); ++i) m_Hints[i]->index = int32_t(i);
}

CAI_Hint* CAI_NodeNetwork::FindHint(const char* name) const {
    for (CAI_Hint* h : m_Hints)
        if (name && h->name == name) return h;
    return nullptr;
}

bool CAI_NodeNetwork::IsLinked(int32_t i, int32_t j) const {
    if (i < 0 || i >= NodeCount()) return false;
    for (const CAI_Link* l : m_Nodes[size_t(i)]->links)
        if (l->Other(i) == j) return true;
    return false;
}

float CAI_NodeNetwork::Distance(int32_t i, int32_t j) const {
    return NavDistance(m_Nodes[size_t(i)]->pos, m_Nodes[size_t(j)]->pos);
}

CAI_Link* CAI_NodeNetwork::Link(int32_t a, int32_t b) {
    CAI_Link* l = new CAI_Link;
    l->a = a;
    l->b = b;
    l->length = Distance(a, b);
    m_Nodes[size_t(a)]->links.push_back(l);
    m_Nodes[size_t(b)]->links.push_back(l);
    m_Links.push_back(l);
    return l;
}

void CAI_NodeNetwork::RebuildLinks(IAI_WalkTest* test, int32_t missionIndex) {
    if (!test) return;
    ReportMessage("AI: rebuilding node links ....");
    for (size_t i = 0; i < m_Nodes.size(); ++i)
        for (size_t j = 0; j < m_Nodes.size(); ++j)
            if (i != j && !IsLinked(int32_t(i), int32_t(j))) TryLink(m_Nodes[i], m_Nodes[j], test, missionIndex);
}

void CAI_NodeNetwork::TryLink(CAI_Node* a, CAI_Node* b, IAI_WalkTest* test, int32_t missionIndex) {
    TAI_Vec3 pa = a->pos, pb = b->pos;
    pa.y += 0.1f;
    pb.y += 0.1f;
    const float dx = pa.x - pb.x, dy = pa.y - pb.y, dz = pa.z - pb.z;
    if (dx * dx + dy * dy + dz * dz > kAILinkRange * kAILinkRange) return;
    bool forced = false;
    if (missionIndex == 1) {
        static const int32_t kForced[4][2] = {{13, 47}, {64, 20}, {10, 70}, {65, 66}};
        for (const auto& p : kForced) forced = forced || (a->id == p[0] && b->id == p[1]);
    }
    if (!forced && !test->CanWalk(pa, pb)) return;
    Link(a->id, b->id);
}

// The search lists are kept in ascending order of f; a node goes before the
// first node whose f is greater than its own.
void CAI_NodeNetwork::ListInsert(CAI_Node** head, CAI_Node* n, int32_t list) {
    n->m_List = list;
    CAI_Node* prev = nullptr;
    CAI_Node* at = *head;
    while (at && at->f <= n->f) {
        prev = at;
        at = at->m_Next;
    }
    n->m_Prev = prev;
    n->m_Next = at;
    if (at) at->m_Prev = n;
    if (prev)
        prev->m_Next = n;
    else
        *head = n;
}

void CAI_NodeNetwork::ListRemove(CAI_Node** head, CAI_Node* n) {
    if (n->m_Prev)
        n->m_Prev->m_Next = n->m_Next;
    else
        *head = n->m_Next;
    if (n->m_Next) n->m_Next->m_Prev = n->m_Prev;
    n->m_Prev = n->m_Next = nullptr;
    n->m_List = 0;
}

void CAI_NodeNetwork::UpdateNodeCosts(CAI_Node* n) {
    for (CAI_Link* l : n->links) {
        CAI_Node* a = m_Nodes[size_t(l->Other(n->id))];
        const float g = n->g + NavDistance(n->pos, a->pos);
        if (a->g <= g) continue;
        if (a->m_List == 2) {
            a->g = g;
            a->f = a->h + g;
            a->parent = n;
            UpdateNodeCosts(a);
        } else if (a->m_List == 1) {
            ListRemove(&m_Open, a);
            a->g = g;
            a->f = a->h + g;
            a->parent = n;
            ListInsert(&m_Open, a, 1);
        } else {
            ReportMessage("serious ERROR in CAI_NodeNetwork::FindPath");
        }
    }
}

CAI_Waypoint* CAI_NodeNetwork::FindPath(int32_t start, int32_t goal) {
    if (start < 0 || start >= NodeCount() || goal < 0 || goal >= NodeCount()) return nullptr;
    while (m_Open) ListRemove(&m_Open, m_Open);
    while (m_Closed) ListRemove(&m_Closed, m_Closed);
    CAI_Node* s = m_Nodes[size_t(start)];
    CAI_Node* target = m_Nodes[size_t(goal)];
    s->g = 0.0f;
    s->h = Distance(start, goal);
    s->f = s->g + s->h;
    s->parent = s;
    ListInsert(&m_Open, s, 1);
    while (m_Open) {
        CAI_Node* n = m_Open;
        if (n == target) return BuildRoute(s, target);
        ListRemove(&m_Open, n);
        for (CAI_Link* link : n->links) {
            CAI_Node* l = m_Nodes[size_t(link->Other(n->id))];
            const float w = n->g + NavDistance(n->pos, l->pos);
            if (l->m_List == 1) {
                if (w < l->g) {
                    ListRemove(&m_Open, l);
                    l->g = w;
                    l->f = l->h + w;
                    l->parent = n;
                    ListInsert(&m_Open, l, 1);
                }
            } else if (l->m_List == 2) {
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
                ListInsert(&m_Open, l, 1);
            }
        }
        ListInsert(&m_Closed, n, 2);
    }
    return nullptr;
}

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
