// The crowd renderer: one team of the graphics library's team plug-in whose
// players are assembled from three parts of a dictionary and animated
// through copies of one base hierarchy. Each crowd member is a
// C3dTeamObject: a 3D object without a clump whose frame, hierarchy, bounds
// and world membership are its player's.
#pragma once
#include <cstdint>
#include <vector>

#include "core/sys/objects/object3d.h"
#include "graphics/gpteam.h"

class CGxTeam;
struct TEntityDef;

class C3dTeamObject : public C3dObject {
public:
    C3dTeamObject() = default;
    ~C3dTeamObject() override;
    // Binds the object to a crowd's player. 1, or 0 for a player the crowd does not have.
    int32_t InitTeamObject(CGxTeam* team, int32_t playerIndex);
    void Destroy() override;
    // The root of the player's three frames.
    GxFrame* Frame() override;
    // Activates or deactivates the player.
    void SetInWorld(int32_t flag) override;
    GpHAnimHierarchy* Hier() override;
    // The player's sphere, its centre carried by the object frame's world matrix.
    void GetBoundingSphere(float sphere[4]) override;
    int32_t PlayerIndex() const { return m_PlayerIndex; }
    // The render bit of the clumps of the children that are in the world.
    void SetChildrenRendered(int32_t on);
    // The crowd is going: forget it.
    void UnbindTeam() {
        m_Team = nullptr;
        m_TeamHier = nullptr;
        m_Hierarhy = nullptr;
    }
    CGxTeam* Team() const { return m_Team; }

private:
    int32_t m_PlayerIndex = -1;
    CGxTeam* m_Team = nullptr;
    GpHAnimHierarchy* m_TeamHier = nullptr;
};

class CGxTeam {
public:
    enum { NUM_PLAYERS = 16, NUM_PARTS = 3 };

    CGxTeam() = default;
    ~CGxTeam() { Destroy(); }
    CGxTeam(const CGxTeam&) = delete;
    CGxTeam& operator=(const CGxTeam&) = delete;

    // Takes the dictionary, the base hierarchy and the part identifiers
    // (part i of the dictionary is named partIds[i]); the crowd owns them.
    void SetParts(GpTeamDictionary* dict, GpHAnimHierarchy* baseHier, const std::vector<int32_t>& partIds);
    int32_t TeamCreate();
    int32_t AddPlayer(int32_t playerIndex, const int32_t parts[NUM_PARTS], GpHAnimHierarchy* baseHier);
    // A new member wearing the three named parts, bound to the next player;
    // null (reported) once all NUM_PLAYERS players are taken.
    C3dTeamObject* CreateTeamObject(const int32_t partIds[NUM_PARTS], void* owner);
    // The member an entity definition asks for: the parts it names (`p_head`,
    // `p_torso`, `p_legs`) and its entity as the owner; as above. Null for no
    // definition. Defined with the game's spawn (core/game/game.cpp): the
    // definitions are the game's, a layer above the crowd renderer.
    C3dTeamObject* CreateTeamObject(TEntityDef* def);
    int32_t Render();
    void UpdateLOD(int32_t flag);
    void UpdatePlayers();
    void Destroy();

    GpTeam* GetTeam() const { return m_Team; }
    int32_t NumPlayers() const { return m_NumPlayers; }
    const std::vector<C3dTeamObject*>& Members() const { return m_Members; }
    // The member forgets itself (its destructor calls this).
    void Forget(C3dTeamObject* member);
    // The validation walk: null when the crowd's links hold (each member bound
    // to this crowd and to a player of its own among those added, every added
    // player with its frames, no members or players without a team), else
    // what is broken. Run after members come and go where the engine's checks
    // are on.
    const char* Validate() const;

private:
    GpTeamDictionary* m_Dict = nullptr;
    GpTeam* m_Team = nullptr;
    GpHAnimHierarchy* m_BaseHier = nullptr;
    std::vector<int32_t> m_PartIds;
    std::vector<C3dTeamObject*> m_Members;
    int32_t m_ShadowSetup = 0;
    GpTeamShadowSettings m_Shadow = {};
    int32_t m_NumPlayers = 0;
};
