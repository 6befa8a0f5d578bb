// The developer crowd ("-crowd N"): a tool for seeing the crowd renderer at
// work in a running level before any entity spawns crowd members. After the
// level loads, the world fills its crowd renderer from the sample data (the
// part dictionary, the skinned character's hierarchy as every player's base,
// the walk), makes N members wearing varied parts, stands them in rows
// facing the start camera and plays the walk on each from its own time. The
// members are advanced every world frame and released with the level.
#include <cmath>
#include <cstdint>

#include "core/sys/camera/camera.h"
#include "core/sys/objects/gxteam.h"
#include "core/host.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gphanim.h"
#include "graphics/gpteam.h"
#include "graphics/gtanim.h"
#include "graphics/gxframe.h"
#include "graphics/gxstream.h"
#include "core/util/mathconst.h"

namespace {

// The sample data the crowd is made of: the people's parts, a body whose
// skeleton every member copies (from the pack) and the people's walk.
const char* const kCrowdParts = "models/people.team";
const char* const kCrowdBody = "objects/human_civilian.gxs";
const char* const kCrowdWalk = "anims/human_walk.anm";

// The parts of the sample dictionary: three bodies (skinned: a civilian and
// two enemies), a cap and a helmet, two scarves (static). Member i wears body i % 3, hat 3 + i % 2 and scarf
// 5 + (i / 2) % 2; a part's identifier is its dictionary entry.
const int32_t kBodies = 3, kFirstHat = 3, kFirstScarf = 5, kPartsNeeded = 7;

// Where the crowd stands in the sample yard: its front row's middle, clear
// of the crates the physics drops (x 2..17, z 2..5) and of the level's
// props, four to a row, rows going back from the camera.
const float kFrontX = 7.0f, kFrontZ = 12.0f;
const int32_t kPerRow = 4;
const float kSpacing = 1.2f, kRowDepth = 1.5f;
// The walk's start times of successive members, seconds apart.
const float kPhaseStep = 0.07f;

// Reads the first chunk of a type from a data file; null (reported) when
// the file or its chunk does not read.
template <typename T>
T* ReadChunkFile(const char* fileName, uint32_t type, T* (*read)(GxStream*)) {
    GxStream* stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, fileName);
    if (!stream) {
        ReportMessage(TempFormat("ERROR crowd: cannot open '%s'", fileName));
        return nullptr;
    }
    T* object = nullptr;
    if (!GxStreamFindChunk(stream, type, nullptr, nullptr) || !(object = read(stream)))
        ReportMessage(TempFormat("ERROR crowd: '%s' holds no readable chunk 0x%x", fileName, unsigned(type)));
    GxStreamClose(stream, nullptr);
    return object;
}

// The skinned character's hierarchy layout, on no frame.
GpHAnimHierarchy* ReadBaseHierarchy() {
    GpClump* clump = ReadChunkFile<GpClump>(kCrowdBody, gxID_CLUMP, GpClumpStreamRead);
    if (!clump) return nullptr;
    GpHAnimHierarchy* found = GpHAnimFrameQueryHierarchy(GpClumpGetFrame(clump));
    if (!found) found = GetClumpHier(clump);
    GpHAnimHierarchy* base =
        found ? GpHAnimHierarchyCloneLayout(found, found->flags, int32_t(sizeof(GpHAnimInterpFrame))) : nullptr;
    if (!base) ReportMessage(TempFormat("ERROR crowd: '%s' carries no hierarchy", kCrowdBody));
    GpClumpDestroy(clump);
    return base;
}

}  // namespace

static_assert(kMaxDevCrowd == CGxTeam::NUM_PLAYERS, "the -crowd option's cap is the crowd's size");

void CWorld::SetDevCrowd(int32_t count) {
    if (count > CGxTeam::NUM_PLAYERS) {
        ReportMessage(TempFormat("crowd: %d members asked for, the crowd holds %d: %d made", count,
                                 int32_t(CGxTeam::NUM_PLAYERS), int32_t(CGxTeam::NUM_PLAYERS)));
        count = CGxTeam::NUM_PLAYERS;
    }
    m_DevCrowd = count < 0 ? 0 : count;
}

int32_t CWorld::CreateDevCrowd() {
    if (m_DevCrowd <= 0 || !m_World || m_Team) return 0;
    GpTeamDictionary* dict =
        ReadChunkFile<GpTeamDictionary>(kCrowdParts, gpTEAMDICTIONARYCHUNK, GpTeamDictionaryStreamRead);
    if (dict && GpTeamDictionaryEntryCount(dict) < uint32_t(kPartsNeeded)) {
        ReportMessage(TempFormat("ERROR crowd: '%s' holds %u parts, %d needed", kCrowdParts,
                                 GpTeamDictionaryEntryCount(dict), kPartsNeeded));
        GpTeamDictionaryDelete(dict);
        dict = nullptr;
    }
    GpHAnimHierarchy* base = dict ? ReadBaseHierarchy() : nullptr;
    GtAnimAnimation* walk = base ? GtAnimAnimationRead(kCrowdWalk) : nullptr;
    if (base && !walk) ReportMessage(TempFormat("ERROR crowd: cannot read '%s'", kCrowdWalk));
    if (!walk) {
        if (base) GpHAnimHierarchyDelete(base);
        if (dict) GpTeamDictionaryDelete(dict);
        return 0;
    }
    std::vector<int32_t> ids;
    for (uint32_t e = 0; e < GpTeamDictionaryEntryCount(dict); ++e) ids.push_back(int32_t(e));
    m_Team = new CGxTeam;
    m_Team->SetParts(dict, base, ids);  // the crowd renderer owns both from here
    m_CrowdWalk = walk;

    // The rows face the camera as the level starts (down -z without one).
    float faceX = 0.0f, faceZ = -1.0f;
    if (g_pCamera) {
        float eye[3] = {0, 0, 0}, forward[3] = {0, 0, 1};
        g_pCamera->GetFrameVectors(eye, forward, nullptr, nullptr);
        const float dx = eye[0] - kFrontX, dz = eye[2] - kFrontZ, len = std::sqrt(dx * dx + dz * dz);
        if (len > 1e-3f) faceX = dx / len, faceZ = dz / len;
    }
    // The character faces +z: turn it about y onto the facing.
    const float turn = std::atan2(faceX, faceZ) * kRadToDeg;
    const float sideX = faceZ, sideZ = -faceX;
    const GxV3d up = {0.0f, 1.0f, 0.0f};

    for (int32_t i = 0; i < m_DevCrowd; ++i) {
        const int32_t parts[CGxTeam::NUM_PARTS] = {i % kBodies, kFirstHat + i % 2, kFirstScarf + (i / 2) % 2};
        C3dTeamObject* member = m_Team->CreateTeamObject(parts, nullptr);
        if (!member) break;
        m_CrowdMembers.push_back(member);
        const float across = (float(i % kPerRow) - 0.5f * float(kPerRow - 1)) * kSpacing;
        const float back = float(i / kPerRow) * kRowDepth;
        const GxV3d at = {kFrontX + across * sideX - back * faceX, 0.0f, kFrontZ + across * sideZ - back * faceZ};
        GxFrame* root = member->Frame();
        GxFrameTurn(root, &up, turn, gxCOMBINEREPLACE);
        GxFrameTranslate(root, &at, gxCOMBINEOUTER);
        // The walk, each member from its own time.
        if (member->SetAnimation(m_CrowdWalk) != 0) continue;
        member->Update(kPhaseStep * float(i));
    }
    ReportMessage(TempFormat("crowd: %d members walk in the level", int32_t(m_CrowdMembers.size())));
    return int32_t(m_CrowdMembers.size());
}

void CWorld::UpdateCrowd(float dt) {
    for (C3dTeamObject* member : m_CrowdMembers)
        if (member->IsInWorld()) member->Update(dt);
}

void CWorld::ReleaseCrowd() {
    for (C3dTeamObject* member : m_CrowdMembers) {
        member->Destroy();
        delete member;
    }
    m_CrowdMembers.clear();
    if (m_Team) {
        m_Team->Destroy();
        delete m_Team;
        m_Team = nullptr;
    }
    if (m_CrowdWalk) GtAnimAnimationDelete(m_CrowdWalk);
    m_CrowdWalk = nullptr;
}
