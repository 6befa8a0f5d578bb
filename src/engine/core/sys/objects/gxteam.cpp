/*
 * Draws a crowd of animated characters as one team, with an engine object standing for each player
 * handed out. CreateTeamObject turns part identifiers into dictionary indices, creates the team on
 * first use, lets AddPlayer build the player's frames and hierarchy, and binds a new C3dTeamObject
 * to the player. A member reaches its player through the crowd pointer and its index, so a deleted
 * member leaves through Forget, and Destroy unbinds those still there. SetParts has to come before
 * the first member, since TeamCreate refuses to work without the base hierarchy. Render sets up
 * the shadow once, updates the members' children and draws.
 */
#include "core/sys/objects/gxteam.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "core/sys/camera/camera.h"
#include "core/util/ks_assert.h"
#include "core/util/utils.h"
#include "graphics/gxframe.h"
#include "graphics/gxmath.h"

// ---- crowd members ----

C3dTeamObject::~C3dTeamObject() {
    // The crowd lists its members as plain pointers, so this one is taken out before the object is
    // gone. A member that CGxTeam::Destroy has already unbound has a null team and skips the call.
    if (m_Team) m_Team->Forget(this);
    m_Team = nullptr;
}

int32_t C3dTeamObject::InitTeamObject(CGxTeam* team, int32_t playerIndex) {
    // A negative index has to be turned away before the cast, where -1 would become 4294967295.
    if (!team || !team->GetTeam() || playerIndex < 0 || playerIndex >= CGxTeam::NUM_PLAYERS ||
        !GpTeamGetPlayer(team->GetTeam(), uint32_t(playerIndex)))
        return 0;
    m_Team = team;
    m_PlayerIndex = playerIndex;
    // The cached hierarchy is dropped first, or Hier() would answer with the one of an earlier
    // binding.
    m_TeamHier = nullptr;
    m_Hierarhy = Hier();
    return 1;
}

void C3dTeamObject::Destroy() {
    // The player's frames and hierarchy belong to the crowd; what the
    // object itself holds is its animation state.
    C3dObject::Destroy();
    // The binding to the crowd and the player index stay, so the next Hier() looks the hierarchy
    // up again.
    m_TeamHier = nullptr;
}

// The team knows the lowest of the player's frames, the one carrying the hierarchy; climbing from
// there reaches the root that AddPlayer put above it.
GxFrame* C3dTeamObject::Frame() {
    if (!m_Team || !m_Team->GetTeam()) return nullptr;
    GxFrame* h = GpTeamPlayerQueryHierarchyFrame(GpTeamGetPlayer(m_Team->GetTeam(), uint32_t(m_PlayerIndex)));
    return h ? GxFrameTopmost(h) : nullptr;
}

// Switches the player instead of adding a clump to the world, and does not touch the collision
// groups as the base version does. The flag is kept even when no team is there.
void C3dTeamObject::SetInWorld(int32_t flag) {
    if (m_Team && m_Team->GetTeam()) {
        GpTeam* t = m_Team->GetTeam();
        GpTeamMarkDirty(t, 2);
        GpTeamPlayerActivate(GpTeamGetPlayer(t, uint32_t(m_PlayerIndex)), flag ? 1 : 0);
        GpTeamCommitChanges(t);
    }
    m_InWorld = flag;
}

// Looks the hierarchy up on first use. A failed lookup leaves null and is tried again on the next
// call. The base class's m_Hierarhy is kept equal, so both fields name the same hierarchy.
GpHAnimHierarchy* C3dTeamObject::Hier() {
    if (!m_TeamHier && m_Team && m_Team->GetTeam()) {
        GxFrame* h = GpTeamPlayerQueryHierarchyFrame(GpTeamGetPlayer(m_Team->GetTeam(), uint32_t(m_PlayerIndex)));
        if (h) m_TeamHier = GpHAnimFrameQueryHierarchy(h);
    }
    m_Hierarhy = m_TeamHier;
    return m_TeamHier;
}

void C3dTeamObject::GetBoundingSphere(float sphere[4]) {
    sphere[0] = sphere[1] = sphere[2] = sphere[3] = 0.0f;
    GxFrame* f = Frame();
    if (!f) return;
    const GxSphere* s = GpTeamPlayerBoundingSphere(GpTeamGetPlayer(m_Team->GetTeam(), uint32_t(m_PlayerIndex)));
    GxV3d c;
    // The stored centre is relative to the player, so it is mapped into the world while the radius
    // is copied. A new player whose unrotated root stands at (5, 0, 1) gives {5, 0, 1, 2}.
    GxV3dMapPoint(&c, &s->center, GxFrameGetLTM(f));
    sphere[0] = c.x;
    sphere[1] = c.y;
    sphere[2] = c.z;
    sphere[3] = s->radius;
}

// ---- the crowd ----

void CGxTeam::SetParts(GpTeamDictionary* dict, GpHAnimHierarchy* baseHier, const std::vector<int32_t>& partIds) {
    m_Dict = dict;
    m_BaseHier = baseHier;
    m_PartIds = partIds;
}

int32_t CGxTeam::TeamCreate() {
    if (!m_BaseHier) {
        KS_ERROR("m_BaseHier");
        return 0;
    }
    m_Team = GpTeamCreate(NUM_PLAYERS, NUM_PARTS);
    if (!m_Team) {
        KS_ERROR("m_Team = GpTeamCreate(NUM_PLAYERS, NUM_PARTS)");
        return 0;
    }
    if (!GpTeamSetDictionary(m_Team, m_Dict)) {
        KS_ERROR("GpTeamSetDictionary(m_Team, m_Dict)");
        return 0;
    }
    return 1;
}

// Builds a chain of three frames, hangs a copy of the base hierarchy on the lowest and gives that
// frame to the player. The changes marked at the top are committed on each way out, failures
// included.
int32_t CGxTeam::AddPlayer(int32_t playerIndex, const int32_t parts[NUM_PARTS], GpHAnimHierarchy* baseHier) {
    GpTeamMarkDirty(m_Team, 255);
    GpTeamPlayer* player = playerIndex >= 0 ? GpTeamGetPlayer(m_Team, uint32_t(playerIndex)) : nullptr;
    if (!player) {
        KS_ERROR("Player = GpTeamGetPlayer(m_Team, PlayerIndex)");
        GpTeamCommitChanges(m_Team);
        return 0;
    }
    int32_t i = 0;
    for (; i < NUM_PARTS; ++i)
        if (!GpTeamPlayerSetElement(player, uint32_t(i), parts[i])) {
            KS_ERROR("GpTeamPlayerSetElement(Player, i,PartList[i])");
            break;
        }
    // The loop stops short only when an element was refused: a failure at the second part leaves i
    // at 1.
    if (i != NUM_PARTS) {
        KS_ERROR("i==NUM_PARTS");
        GpTeamCommitChanges(m_Team);
        return 0;
    }
    // Room for one interpolated keyframe as this program lays it out (36
    // bytes in the 32-bit layout files name).
    GpHAnimHierarchy* h =
        baseHier ? GpHAnimHierarchyCloneLayout(baseHier, baseHier->flags | 0x1000, int32_t(sizeof(GpHAnimInterpFrame)))
                 : nullptr;
    GxFrame* r = GxFrameCreate();
    GxFrame* m = GxFrameCreate();
    GxFrame* hf = GxFrameCreate();
    bool ok = h && r && m && hf;
    if (ok) {
        GxFrameAddChild(r, m);
        GxFrameAddChild(m, hf);
        GpHAnimFrameAssignHierarchy(hf, h);
        if (!GpTeamPlayerSetHierarchyFrame(player, hf)) {
            KS_ERROR("GpTeamPlayerSetHierarchyFrame(Player, frame)");
            // The frames and the hierarchy on them go together.
            GxFrameDisposeTree(r);
            GpTeamCommitChanges(m_Team);
            return 0;
        }
        const GxV3d one = {1, 1, 1};
        GxFrameApplyScale(m, &one, gxCOMBINEREPLACE);
        GxFrameApplyScale(r, &one, gxCOMBINEREPLACE);
        if (!GpHAnimHierarchyAttach(h)) KS_ERROR("GpHAnimHierarchyAttach(hierarchy )");
    } else {
        KS_ERROR("GpTeamPlayerSetHierarchyFrame(Player, frame)");
        // Nothing has been linked yet at this point, so the pieces that were made are released one
        // by one.
        if (h) GpHAnimHierarchyDelete(h);
        for (GxFrame* f : {hf, m, r})
            if (f) GxFrameDispose(f);
        GpTeamCommitChanges(m_Team);
        return 0;
    }
    GxSphere* s = GpTeamPlayerBoundingSphere(player);
    s->center = {0, 0, 0};
    s->radius = 2.0f;
    GpTeamPlayerActivate(player, 1);
    GpTeamPlayerSetShadowCasting(player, 1);
    GpTeamPlayerSetAutoLOD(player, 1);
    GpTeamCommitChanges(m_Team);
    return 1;
}

C3dTeamObject* CGxTeam::CreateTeamObject(const int32_t partIds[NUM_PARTS], void* owner) {
    int32_t parts[NUM_PARTS];
    for (int32_t i = 0; i < NUM_PARTS; ++i) {
        // The position of an identifier in m_PartIds is the part's index in the dictionary: with
        // {40, 41, 57}, identifier 57 gives 2. An unknown identifier is reported and part 0 is
        // worn instead.
        auto it = std::find(m_PartIds.begin(), m_PartIds.end(), partIds[i]);
        if (it == m_PartIds.end()) {
            KS_ERROR("0");
            parts[i] = 0;
        } else {
            parts[i] = int32_t(it - m_PartIds.begin());
        }
    }
    if (!(m_Team ? 1 : TeamCreate())) {
        KS_ERROR("m_Team ? 1 : TeamCreate()");
        return nullptr;
    }
    // The crowd has NUM_PLAYERS players: a member beyond them is refused.
    if (m_NumPlayers >= NUM_PLAYERS) {
        ReportMessage(TempFormat("ERROR crowd: the crowd is full (%d members): no more join it", int(NUM_PLAYERS)));
        return nullptr;
    }
    // m_NumPlayers is both the count and the index of the next player, so it is raised only after
    // the member is bound.
    if (!AddPlayer(m_NumPlayers, parts, m_BaseHier)) {
        KS_ERROR("AddPlayer(m_NumPlayers,Parts,m_BaseHier)");
        return nullptr;
    }
    auto* obj = new (std::nothrow) C3dTeamObject();
    if (!obj) {
        KS_ERROR("Obj=new C3dTeamObject()");
        return nullptr;
    }
    obj->owner = owner;
    if (!obj->InitTeamObject(this, m_NumPlayers)) {
        KS_ERROR("Obj->InitTeamObject(this,m_NumPlayers)");
        delete obj;
        return nullptr;
    }
    obj->m_InWorld = 1;  // the player was activated
    m_Members.push_back(obj);
    ++m_NumPlayers;
    KS_CHECK_STATE(Validate());
    return obj;
}

void CGxTeam::UpdateLOD(int32_t flag) {
    if (!m_Team) return;
    GpTeamMarkDirty(m_Team, 32);
    if (flag) {
        // The frames are created only when absent, so a repeated call uses the same ones until
        // Destroy frees them.
        if (!m_Shadow.lights[0]) m_Shadow.lights[0] = GxFrameCreate();
        m_Shadow.strength[0] = 0.2f;
        if (!m_Shadow.groundPlane) m_Shadow.groundPlane = GxFrameCreate();
        // The translation replaces the old one, so a second call leaves the plane at 0.02 instead
        // of raising it to 0.04.
        const GxV3d at = {0, 0.02f, 0};
        if (m_Shadow.groundPlane) GxFrameTranslate(m_Shadow.groundPlane, &at, gxCOMBINEREPLACE);
        m_Shadow.numLights = 1;
        m_Shadow.shadowLOD = 6;
        GpTeamAssignShadowSettings(m_Team, &m_Shadow);
    }
    GpTeamCommitChanges(m_Team);
}

void CGxTeam::UpdatePlayers() {
    if (!g_pCamera) return;
    float pos[3], fwd[3], nearClip = 0.0f, farClip = 0.0f;
    g_pCamera->GetFrameVectors(pos, fwd, nullptr, nullptr);
    g_pCamera->GetClipPlanes(&nearClip, &farClip);
    for (C3dTeamObject* member : m_Members) {
        float s[4];
        member->GetBoundingSphere(s);
        // Distance of the sphere's centre from the camera along fwd. With a radius of 2 and a near
        // plane at 0.5, the children are rendered once the distance exceeds 2.5.
        const float d = fwd[0] * (s[0] - pos[0]) + fwd[1] * (s[1] - pos[1]) + fwd[2] * (s[2] - pos[2]);
        const bool visible = d - s[3] > nearClip;
        member->SetChildrenRendered(visible ? 1 : 0);
    }
}

int32_t CGxTeam::Render() {
    if (!m_Team) return 1;
    // Destroy clears the flag, so a team created later gets its shadow settings on its own first
    // draw.
    if (!m_ShadowSetup) {
        UpdateLOD(1);
        m_ShadowSetup = 1;
    }
    UpdatePlayers();
    GpTeamUpdateAndDraw(m_Team, 15);
    return 1;
}

// m_NumPlayers is not lowered, because the player stays in the team with its frames. The list may
// therefore be shorter than the count, which Validate accepts.
void CGxTeam::Forget(C3dTeamObject* member) {
    m_Members.erase(std::remove(m_Members.begin(), m_Members.end(), member), m_Members.end());
    KS_CHECK_STATE(Validate());
}

const char* CGxTeam::Validate() const {
    if (!m_Team) {
        if (!m_Members.empty()) return "crowd: members without a team";
        if (m_NumPlayers != 0) return "crowd: players counted without a team";
        return nullptr;
    }
    if (m_NumPlayers < 0 || m_NumPlayers > NUM_PLAYERS) return "crowd: more players than the team holds";
    if (m_Members.size() > static_cast<size_t>(m_NumPlayers)) return "crowd: more members than players";
    bool taken[NUM_PLAYERS] = {};
    for (const C3dTeamObject* member : m_Members) {
        if (!member) return "crowd: a member that is no object";
        if (member->Team() != this) return "crowd: a member not bound to this crowd";
        const int32_t p = member->PlayerIndex();
        // This range check has to precede the use of taken; together with the limit on
        // m_NumPlayers above it keeps p below NUM_PLAYERS.
        if (p < 0 || p >= m_NumPlayers) return "crowd: a member's player is not one the crowd added";
        if (taken[p]) return "crowd: two members share a player";
        taken[p] = true;
    }
    for (int32_t p = 0; p < m_NumPlayers; ++p)
        if (!GpTeamPlayerQueryHierarchyFrame(GpTeamGetPlayer(m_Team, static_cast<uint32_t>(p))))
            return "crowd: an added player without its frames";
    return nullptr;
}

void CGxTeam::Destroy() {
    // The members outlive this call, so their pointers to the crowd are cleared here. The objects
    // themselves are not deleted.
    for (C3dTeamObject* m : m_Members) m->UnbindTeam();
    m_Members.clear();
    if (m_Team) {
        // The team destroys each player's hierarchy frame and what hangs
        // below it; the two frames above it are the crowd's.
        std::vector<GxFrame*> roots;
        // The roots are collected while the hierarchy frames they are reached from still exist.
        // Players without a frame are passed over.
        for (uint32_t p = 0; p < NUM_PLAYERS; ++p)
            if (GxFrame* h = GpTeamPlayerQueryHierarchyFrame(GpTeamGetPlayer(m_Team, p)))
                roots.push_back(GxFrameTopmost(h));
        GpTeamDelete(m_Team);
        for (GxFrame* r : roots)
            if (r) GxFrameDisposeTree(r);
        m_Team = nullptr;
    }
    if (m_Dict) GpTeamDictionaryDelete(m_Dict);
    m_Dict = nullptr;
    if (m_BaseHier) GpHAnimHierarchyDelete(m_BaseHier);
    m_BaseHier = nullptr;
    m_PartIds.clear();
    for (GxFrame** f : {&m_Shadow.lights[0], &m_Shadow.groundPlane})
        if (*f) {
            GxFrameDisposeTree(*f);
            *f = nullptr;
        }
    // With all fields back at their starting values a second Destroy, such as the destructor's,
    // finds nothing to free.
    m_Shadow = {};
    m_ShadowSetup = 0;
    m_NumPlayers = 0;
}

namespace {
// The pointer only means on or off. The other flag bits are kept, unlike in the collision switch
// of C3dObject, which replaces the whole byte.
GpAtomic* SetRenderBit(GpAtomic* a, void* on) {
    if (on)
        a->head.object.flags |= gpATOMICRENDER;
    else
        a->head.object.flags &= ~uint8_t(gpATOMICRENDER);
    return a;
}
}  // namespace

void C3dTeamObject::SetChildrenRendered(int32_t on) {
    for (I3dObject* child : ChildObjects()) {
        auto* obj = dynamic_cast<C3dObject*>(child);
        // Children without a clump, other crowd members among them, have no atomics to switch.
        if (!obj || !obj->IsInWorld() || !obj->m_Clump) continue;
        GpClumpForAllAtomics(obj->m_Clump, SetRenderBit, on ? obj : nullptr);
    }
}
