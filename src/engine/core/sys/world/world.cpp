// The world singleton: map loading and unloading, the per-frame advance.
#include "core/sys/readfailure.h"
#include "core/sys/world/world.h"
#include "core/sys/objects/gxteam.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/camera/camera.h"
#include "core/sys/effects/debris.h"
#include "core/sys/effects/fxvisual.h"
#include "core/sys/effects/particles.h"
#include "core/sys/gxutil.h"
#include "core/sys/render/render.h"
#include "core/util/utils.h"
#include "graphics/gpclump.h"
#include "graphics/gpcollision.h"
#include "graphics/gphanim.h"
#include "graphics/gppvs.h"
#include "graphics/gpprtstd.h"
#include "graphics/gpuvanim.h"
#include "graphics/gpworld.h"
#include "graphics/gtanim.h"
#include "graphics/gxcamera.h"
#include "graphics/gxframe.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "core/sys/scenegame.h"
#include "core/host.h"

CWorld* g_pWorld = nullptr;

namespace {

// Reads the texture dictionaries at the start of a file and makes them
// current (each appended to *dicts); false when one does not read
// (reported). What follows them is left to the world's own read.
bool ReadLeadingDictionaries(const char* fileName, CReadFileScope* scope, std::vector<GxTexDictionary*>* dicts) {
    GxStream* stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, fileName);
    if (!stream) return true;  // the world's read says why
    scope->SetStream(stream);
    bool ok = true;
    GxChunkHead head;
    while (ok && GxStreamRemaining(stream) != 0 && GxStreamReadChunkHead(stream, &head) &&
           (head.type == gxID_TEXDICTIONARY || head.type == gxID_PORTABLETEXDICT)) {
        GxTexDictionary* dict = ReadCurrentTexDictionary(stream, head.type);
        if (dict)
            dicts->push_back(dict);
        else
            ok = false;
    }
    scope->SetStream(nullptr);
    GxStreamClose(stream, nullptr);
    return ok;
}

// Reads the world chunk of a file; null on failure, the stream always closed.
// The texture dictionaries stored ahead of the world are read first, so that
// its materials take their textures from them.
GpWorld* ReadWorldFile(const char* fileName, std::vector<GxTexDictionary*>* dicts) {
    CReadFileScope scope(fileName);
    // The level's dictionaries are current only while its world reads. A
    // texture read later (the HUD's, a menu's) must not join them: a
    // dictionary disposes of what it holds when the level unloads, and the
    // reader would be left holding a freed texture.
    struct RestoreCurrent {
        GxTexDictionary* before = GxTextureDictCurrent();
        ~RestoreCurrent() { GxTextureDictMakeCurrent(before); }
    } restore;
    if (!ReadLeadingDictionaries(fileName, &scope, dicts)) return nullptr;
    GxStream* stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, fileName);
    scope.SetStream(stream);
    if (!stream) {
        KS_READ_ERROR("stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, FileName)");
        return nullptr;
    }
    GpWorld* world = nullptr;
    if (!GxStreamFindChunk(stream, gxID_WORLD, nullptr, nullptr)) {
        KS_READ_ERROR("GxStreamFindChunk(stream, gxID_WORLD, NULL, NULL)");
    } else if (!(world = GpWorldStreamRead(stream))) {
        KS_READ_ERROR("newWorld = GpWorldStreamRead(stream)");
    }
    if (!GxStreamClose(stream, nullptr)) {
        KS_READ_ERROR("GxStreamClose(stream, NULL)");
        if (world) GpWorldDispose(world);
        return nullptr;
    }
    return world;
}

GpClump* CollectClump(GpClump* clump, void* out) {
    static_cast<std::vector<GpClump*>*>(out)->push_back(clump);
    return clump;
}
GpLamp* CollectLamp(GpLamp* lamp, void* out) {
    static_cast<std::vector<GpLamp*>*>(out)->push_back(lamp);
    return lamp;
}

// Empties a world of its lights and clumps (with their contents) and disposes of it.
void DisposeWorldAndContents(GpWorld* world) {
    if (!world) return;
    std::vector<GpLamp*> lamps;
    GpWorldVisitLamps(world, CollectLamp, &lamps);
    for (GpLamp* lamp : lamps) GpWorldRemoveLamp(world, lamp);
    std::vector<GpClump*> clumps;
    GpWorldVisitClumps(world, CollectClump, &clumps);
    for (GpClump* clump : clumps) DestroyClumpAndContents(clump, world);
    GpWorldDispose(world);
}

}  // namespace

CWorld::~CWorld() {
    UnloadMap();
    ForgetColDetGlobals();
}

void CWorld::ForgetColDetGlobals() {
    // The collision globals point into this object: they go with it.
    if (g_pColDet == &m_ColDet) g_pColDet = nullptr;
    if (g_pColDetShot == &m_ColDetShot) g_pColDetShot = nullptr;
}

int32_t CWorld::Create(void*) {
    m_World = nullptr;
    g_pColDet = &m_ColDet;
    g_pColDetShot = &m_ColDetShot;
    if (g_pTrash) g_pTrash->Create();
    InitDecalPools();
    return 0;
}

int32_t CWorld::Init() {
    m_ShadowLevel = g_pCmdManager ? g_pCmdManager->FindCvar("r_shadowmode") : nullptr;
    if (!m_ShadowLevel) {
        KS_ERROR("m_ShadowLevel=g_pCmdManager->FindCvar(\"r_shadowmode\")");
        return 1;
    }
    if (g_pTrash) g_pTrash->Init(5.0f, 10.0f);
    // The developer crowd the command line asks for ("-crowd N").
    if (g_pEngine) {
        const int32_t crowd = g_pEngine->GetCountOption("-crowd");
        if (crowd >= 0) SetDevCrowd(crowd);
    }
    return 0;
}

int32_t CWorld::Destroy() {
    if (m_World && g_pCamera && **g_pCamera) GpWorldRemoveCamera(m_World, **g_pCamera);
    if (g_pRender && g_pRender->Stop() != 0) KS_ERROR("g_pRender->Stop()");
    ClearDecals();
    UnloadMap();
    ForgetColDetGlobals();
    return 0;
}

// The world's per-frame advance, in the engine's order: what moves the
// particles first, then the materials, shadows and decals that show them,
// and the streams' animated hierarchies last.
int32_t CWorld::Frame() {
    // 1. Physical particle emitters (each steps once per engine frame).
    for (size_t i = 0; i < m_Emitters.size(); ++i) m_Emitters[i]->Update();
    // 2. Particle atomics of the particle set-up.
    for (size_t i = 0; i < m_ParticleAtomics.size(); ++i) GpPrtStdAtomicAdvance(m_ParticleAtomics[i], g_FrameTime);
    // 3. UV-animated materials.
    for (GpMtl* material : m_UvMaterials) {
        GpUVAnimMaterialAdvanceTime(material, g_FrameTime);
        GpUVAnimMaterialRefreshMatrices(material);
    }
    // 4. Shadows of a level the shadow mode shows.
    UpdateShadows();
    // 5. The blood pools fade their older halves; impact decals stay.
    m_DecalPools[1].Update();
    m_DecalPools[2].Update();
    // 6. The debris manager.
    if (g_pTrash) g_pTrash->Frame();
    // 7. Animated hierarchies of the data streams.
    for (GpHAnimHierarchy* hierarchy : m_AnimHierarchies) {
        if (!hierarchy || !hierarchy->currentAnim) continue;
        GtAnimInterpolatorAdvanceTime(hierarchy->currentAnim, g_FrameTime);
        GpHAnimHierarchyUpdateMatrices(hierarchy);
    }
    // The developer crowd ("-crowd N") walks after the world's own steps: it
    // is no part of a level, and nothing above reads it.
    UpdateCrowd(g_FrameTime);
    return 0;
}

void CWorld::RegisterFX(CPhysParticleEmitter* emitter, int32_t remove) {
    if (!emitter) return;
    for (auto it = m_Emitters.begin(); it != m_Emitters.end(); ++it)
        if (*it == emitter) {
            if (remove) m_Emitters.erase(it);
            return;
        }
    if (!remove) m_Emitters.push_back(emitter);
}

void CWorld::AddDecal(const float point[3], const float normal[3], const char* fileName, float angle, GpAtomic* parent,
                      int32_t type, float scale) {
    CDecalPool& pool = m_DecalPools[type == 1 ? 1 : type == 2 ? 2 : 0];
    pool.Add(point, normal, parent ? GpAtomicGetFrame(parent) : nullptr, fileName, angle, scale);
}

void CWorld::InitDecalPools() {
    CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar("r_decal_poolsize") : nullptr;
    m_DecalPoolSize = var ? static_cast<int32_t>(var->GetFloatVal()) : 256;
    for (CDecalPool& pool : m_DecalPools) pool.Init(m_DecalPoolSize, m_DecalPoolSize / 2);
}

void CWorld::ClearDecals() {
    for (CDecalPool& pool : m_DecalPools) pool.Clear();
}

void CWorld::DestroyClumpEntries() { m_DecalPools[0].Clear(); }

int32_t CWorld::UpdatePoolSizes() {
    CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar("r_decal_poolsize") : nullptr;
    if (!var || static_cast<int32_t>(var->GetFloatVal()) != m_DecalPoolSize) {
        ClearDecals();
        InitDecalPools();
    }
    CCvar* brass = g_pCmdManager ? g_pCmdManager->FindCvar("r_maxbrasscount") : nullptr;
    if (!brass) return 0;
    // The shell-case emitters take it at their next update.
    g_MaxBrassCount = static_cast<int32_t>(brass->GetFloatVal());
    return g_MaxBrassCount;
}

int32_t CWorld::AddUvMaterial(GpMtl* material) {
    RemoveUvMaterial(material);
    m_UvMaterials.push_back(material);
    return 1;
}

int32_t CWorld::RemoveUvMaterial(GpMtl* material) {
    m_UvMaterials.erase(std::remove(m_UvMaterials.begin(), m_UvMaterials.end(), material), m_UvMaterials.end());
    return 1;
}

int32_t CWorld::AddDict(GtDictionary* dictionary) {
    if (dictionary) m_UvDicts.push_back(dictionary);
    return 1;
}

void CWorld::KeepDictionary(GxTexDictionary* dict) {
    if (dict) m_Dictionaries.push_back(dict);
}

GpWorld* CWorld::LoadWorld(const char* fileName) { return ReadWorldFile(fileName, &m_Dictionaries); }

int32_t CWorld::InitCamera() {
    if (!g_pCamera || !**g_pCamera) {
        KS_ERROR("g_pCamera");
        return 0;
    }
    if (!GpWorldAddCamera(m_World, **g_pCamera)) {
        KS_ERROR("GpWorldAddCamera(m_World,*g_pCamera)");
        return 0;
    }
    g_pRenderWorld = m_World;
    float d = GetWorldSize() + 100.0f;
    g_pCamera->SetClipPlanes(0.001f * d, d);
    // Until the camera modes exist, the camera looks at the whole level.
    if (const GxBoundBox* box = GpWorldGetBBox(m_World)) {
        if (CCamera* camera = dynamic_cast<CCamera*>(g_pCamera)) camera->FrameBox(*box);
    }
    return 1;
}

int32_t CWorld::AfterLoadWorld() {
    // Front-to-back: opaque sectors near the camera fill the depth buffer first.
    GpWorldSetRenderOrder(m_World, gpWORLDRENDERFRONT2BACK);
    if (GpPVSWorldHasData(m_World) && !GpPVSHook(m_World)) {
        KS_ERROR("GpPVSHook(World)");
        KS_ERROR("SetupPVS(m_World)");
        return 0;
    }
    return 1;
}

int32_t CWorld::UpdatePVS() {
    if (m_World && GpPVSWorldHasData(m_World) && g_pCamera) {
        float position[3] = {}, forward[3] = {}, up[3] = {}, right[3] = {};
        g_pCamera->GetFrameVectors(position, forward, up, right);
        const GxV3d at = {position[0], position[1], position[2]};
        GpPVSLocateViewSector(m_World, &at);
    }
    // The faded debris the world's drawing queued.
    if (g_pTrash) g_pTrash->Render();
    return 1;
}

int32_t CWorld::LoadMap(const char* fileName) {
    UnloadMap();
    // Textures kept loaded from the last level whose files changed since are
    // read again by this load.
    if (g_pRender) g_pRender->ForgetChangedTextures();
    CReadFileScope scope(fileName);  // the world file's failure is said once, with its reason
    m_World = LoadWorld(fileName);
    if (!m_World) {
        KS_READ_ERROR("m_World=LoadWorld(sMapName)");
        UnloadMap();
        return 1;
    }
    if (!InitCamera()) {
        KS_ERROR("InitCamera()");
        UnloadMap();
        return 1;
    }
    m_PassLeadingDictionaries = true;
    const int32_t added = AddData(fileName);
    m_PassLeadingDictionaries = false;
    if (added != 0) {
        KS_ERROR("AddData(sMapName)");
        UnloadMap();
        return 1;
    }
    if (!AfterLoadWorld()) {
        KS_ERROR("AfterLoadWorld()");
        UnloadMap();
        return 1;
    }
    if (!GpWorldForAllMaterials(m_World, AddMaterToUvList, nullptr)) {
        KS_ERROR("GpWorldForAllMaterials(m_World,AddMaterToUvList,NULL)");
        UnloadMap();
        return 1;
    }
    return 0;
}

int32_t CWorld::AddData(const char* fileName) {
    CReadFileScope scope(fileName);
    GxStream* stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, fileName);
    scope.SetStream(stream);
    if (!stream) {
        KS_READ_ERROR("Stream=GxStreamOpen (gxSTREAMFILENAME, gxSTREAMREAD,FileName)");
        return 1;
    }
    if (GxStreamRemaining(stream) == 0) {
        // An empty file adds nothing (a level's trigger regions, whose
        // mission could then never be won): said, not taken as data.
        ReportMessage(TempFormat("ERROR: %s is empty: it adds nothing to the level", fileName));
        GxStreamClose(stream, nullptr);
        return 1;
    }
    int32_t ok = LoadWorldDataStream(stream);
    if (!ok) KS_READ_ERROR("LoadWorldDataStream(Stream)");
    if (!GxStreamClose(stream, nullptr)) {
        KS_READ_ERROR("GxStreamClose(Stream,0)");
        return 1;
    }
    return ok ? 0 : 1;
}

int32_t CWorld::LoadColdet(const char* fileName) {
    if (m_ColDet.LoadColdet(fileName) != 0) {
        KS_ERROR("m_ColDet.LoadColdet(sColdetName)");
        return 1;
    }
    if (g_pTrash) g_pTrash->Populate();
    return 0;
}

int32_t CWorld::LoadColdetShot(const char* fileName) {
    if (m_ColDetShot.LoadColdet(fileName) != 0) {
        KS_ERROR("m_ColDetShot.LoadColdet(sColdetName)");
        return 1;
    }
    return 0;
}

void CWorld::UnloadMap() {
    // The crowd's members go before the crowd renderer, and both with the level.
    ReleaseCrowd();
    // Debris atomics and the developer crates' models leave the render world before it goes.
    if (g_pTrash) g_pTrash->Destroy();
    if (ScenePhysics()) ScenePhysics()->LevelUnloading();
    DestroyShadowCamera();
    if (g_pRender) g_pRender->ClearScene();
    // Every pool lets go of its decals before the worlds (and the collision
    // atomics some decals hang on) are destroyed.
    ClearDecals();
    // A camera the collision view (or the renderer's stop) left in a collision world leaves it first.
    if (GxCamera* camera = g_pCamera ? **g_pCamera : nullptr) {
        GpWorld* in = GxCameraGetWorld(camera);
        if (in && (in == m_ColDet.World() || in == m_ColDetShot.World())) GpWorldRemoveCamera(in, camera);
    }
    m_ColDet.Destroy();
    m_ColDetShot.Destroy();
    ClearColDetTables();
    if (m_World) {
        if (g_pCamera && **g_pCamera && GxCameraGetWorld(**g_pCamera) == m_World)
            GpWorldRemoveCamera(m_World, **g_pCamera);
        DisposeWorldAndContents(m_World);
        m_World = nullptr;
        g_pRenderWorld = nullptr;
    }
    m_ParticleAtomics.clear();
    m_AnimHierarchies.clear();
    for (GtAnimAnimation* animation : m_Animations) GtAnimAnimationDelete(animation);
    m_Animations.clear();
    // The dictionaries go after the clumps whose materials used their textures.
    for (GxTexDictionary* dict : m_Dictionaries) {
        if (GxTextureDictCurrent() == dict) GxTextureDictMakeCurrent(nullptr);
        GxTextureDictDispose(dict);
    }
    m_Dictionaries.clear();
    // The UV dictionaries too: materials that played their animations hold
    // references of their own.
    m_UvMaterials.clear();
    for (GtDictionary* dict : m_UvDicts) GtDictionaryDelete(dict);
    m_UvDicts.clear();
}

float CWorld::GetWorldSize() {
    if (!m_World) return 0.0f;
    const GxBoundBox* box = GpWorldGetBBox(m_World);
    if (!box) {
        KS_ERROR("BBox= GpWorldGetBBox(m_World)");
        return 0.0f;
    }
    float dx = box->sup.x - box->inf.x, dy = box->sup.y - box->inf.y, dz = box->sup.z - box->inf.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
