// Sky layers: loading, following the camera, drawing.
#include "core/sys/readfailure.h"
#include "core/sys/render/sky.h"

#include "core/sys/camera/camera.h"
#include "core/sys/objects/object3d.h"
#include "core/sys/render/render.h"
#include "core/util/utils.h"
#include "graphics/gpclump.h"
#include "graphics/gphanim.h"
#include "graphics/gtanim.h"
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxdevice.h"
#include "graphics/gxframe.h"
#include "graphics/gxstream.h"
#include "core/host.h"

namespace {
void* SkyState(intptr_t v) { return reinterpret_cast<void*>(v); }
}  // namespace

// The values and their error texts are chosen first and applied together below, so an unknown mode
// is turned away before any state has changed.
int32_t CSky::SetRenderMode(int32_t mode) {
    intptr_t zwrite, src, dst;
    // Each failing state names its call: the game's own texts for these.
    const char *zText, *srcText, *dstText;
    switch (mode) {
        case 0:
            zwrite = 1, src = gxBLENDONE, dst = gxBLENDZERO;
            zText = "ERROR GxRenderStateSet(gxRENDERSTATEZWRITEENABLE,(void *)TRUE)";
            srcText = "ERROR GxRenderStateSet(gxRENDERSTATESRCBLEND,(void *)gxBLENDONE)";
            dstText = "ERROR GxRenderStateSet(gxRENDERSTATEDESTBLEND,(void *)gxBLENDZERO)";
            break;
        case 1:
            zwrite = 0, src = gxBLENDSRCALPHA, dst = gxBLENDINVSRCALPHA;
            zText = "ERROR GxRenderStateSet(gxRENDERSTATEZWRITEENABLE,(void *)FALSE)";
            srcText = "ERROR GxRenderStateSet(gxRENDERSTATESRCBLEND,(void *)gxBLENDSRCALPHA)";
            dstText = "ERROR GxRenderStateSet(gxRENDERSTATEDESTBLEND,(void *)gxBLENDINVSRCALPHA)";
            break;
        case 3:
            zwrite = 0, src = gxBLENDONE, dst = gxBLENDONE;
            zText = "ERROR GxRenderStateSet(gxRENDERSTATEZWRITEENABLE,(void *)FALSE)";
            srcText = "ERROR GxRenderStateSet(gxRENDERSTATESRCBLEND,(void *)gxBLENDONE)";
            dstText = "ERROR GxRenderStateSet(gxRENDERSTATEDESTBLEND,(void *)gxBLENDONE)";
            break;
        // Mode 2, for example, ends here and leaves the states of whatever was drawn before.
        default: return 0;
    }
    // Every call is made even when one before it failed.
    if (!GxRenderStateSet(gxRENDERSTATEZWRITEENABLE, SkyState(zwrite))) ReportMessage(zText);
    if (!GxRenderStateSet(gxRENDERSTATESRCBLEND, SkyState(src))) ReportMessage(srcText);
    if (!GxRenderStateSet(gxRENDERSTATEDESTBLEND, SkyState(dst))) ReportMessage(dstText);
    // The result tells only that the mode is known. A state that could not be set is reported but
    // still gives 1.
    return 1;
}

// On failure the animation is neither stored nor deleted, so it remains the caller's. On success
// it belongs to the layer, and Clear deletes it.
int32_t CSky::Load(int32_t renderMode, GxStream* stream, GtAnimAnimation* animation, float timeFactor) {
    C3dObject* sky = new C3dObject;
    // A stream without a clump gives no layer either.
    if (sky->Load(stream) != 0 || !sky->m_Clump) {
        KS_READ_ERROR("Sky->Load(Stream)");
        sky->Destroy();
        delete sky;
        return 1;
    }
    // The animation drives the layer's hierarchy when it has one.
    if (animation) {
        if (GpHAnimHierarchy* hierarchy = sky->Hier()) {
            GpHAnimHierarchySetCurrentAnim(hierarchy, animation);
            GpHAnimHierarchySetCurrentAnimTime(hierarchy, 0.0f);
        }
    }
    // The four lists run in parallel: index i means the same layer in each, so they must grow and
    // shrink together.
    m_SkyList.push_back(sky);
    m_ModeList.push_back(renderMode);
    // A factor of 0 counts as normal speed, so it cannot be used to freeze a layer.
    m_TimeFactors.push_back(timeFactor == 0.0f ? 1.0f : timeFactor);
    m_Animations.push_back(animation);
    return 0;
}

void CSky::Move(const float position[3], float dt) {
    for (size_t i = 0; i < m_SkyList.size(); ++i) {
        C3dObject* sky = m_SkyList[i];
        sky->SetPosition(position);
        // The factor scales time for this layer alone: a dt of 0.02 with factor 0.5 advances it by
        // 0.01.
        const float step = dt * m_TimeFactors[i];
        if (m_Animations[i]) {
            if (GpHAnimHierarchy* hierarchy = sky->Hier()) {
                // Time advances before the matrices are rebuilt, so the layer is drawn in this
                // frame's pose and not the last one's.
                if (hierarchy->currentAnim) GtAnimInterpolatorAdvanceTime(hierarchy->currentAnim, step);
                GpHAnimHierarchyUpdateMatrices(hierarchy);
            }
        }
        sky->Update(step);
    }
}

int32_t CSky::Render() {
    for (size_t i = 0; i < m_SkyList.size(); ++i) {
        // A layer with an unknown mode is reported and still drawn, with the states left by the
        // layer before it.
        if (!SetRenderMode(m_ModeList[i])) KS_ERROR("SetRenderMode(m_ModeList[i])");
        GpClump* clump = m_SkyList[i]->m_Clump;
        if (!clump) {
            KS_ERROR("Clump=m_SkyList[i]->GetClump()");
            continue;
        }
        if (!GpClumpRender(clump)) KS_ERROR("GpClumpRender(Clump)");
    }
    return 1;
}

void CSky::Clear() {
    for (size_t i = 0; i < m_SkyList.size(); ++i) {
        // The object goes before its animation, because its hierarchy may still be playing that
        // animation.
        m_SkyList[i]->Destroy();
        delete m_SkyList[i];
        if (m_Animations[i]) GtAnimAnimationDelete(m_Animations[i]);
    }
    // Swapping with an empty temporary also gives back the memory, which clear() need not do. The
    // destructor calls Clear too, and after an explicit call it finds empty lists.
    std::vector<C3dObject*>().swap(m_SkyList);
    std::vector<int32_t>().swap(m_ModeList);
    std::vector<float>().swap(m_TimeFactors);
    std::vector<GtAnimAnimation*>().swap(m_Animations);
}

// ---- the renderer's side ----

int32_t CRender::LoadSky(int32_t renderMode, const char* fileName, const char* animFileName, float timeFactor) {
    // Non-null here means that this function still owns the animation. The pointer is set to null
    // once the layer has taken it, which decides the delete near the end.
    GtAnimAnimation* animation = nullptr;
    // The animation is optional: with no name, or after a failed read, the sky is still loaded,
    // only without movement from an animation.
    if (animFileName && animFileName[0]) {
        CReadFileScope scope(animFileName);
        GxStream* stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, animFileName);
        scope.SetStream(stream);
        if (!stream) {
            KS_READ_ERROR("Stream=GxStreamOpen(gxSTREAMFILENAME,gxSTREAMREAD,AniFileName)");
        } else {
            if (!GxStreamFindChunk(stream, gxID_ANIMANIMATION, nullptr, nullptr)) {
                KS_READ_ERROR("GxStreamFindChunk(Stream, gxID_ANIMANIMATION , 0, 0)");
            } else if (!(animation = GtAnimAnimationStreamRead(stream))) {
                KS_READ_ERROR("Anim=GtAnimAnimationStreamRead ( Stream )");
            }
            // The stream was opened, so it is closed whether or not the chunk was found and read.
            if (!GxStreamClose(stream, nullptr)) KS_ERROR("GxStreamClose(Stream,NULL)");
        }
        if (!animation) ReportMessage(TempFormat("LoadSky: cannot load animation from %s", animFileName));
    }
    // The sky keeps its textures at full size whatever the texture quality.
    const int32_t savedFactor = g_TextureDownScale;
    // This is a global setting, so every path below must reach the line that puts the saved value
    // back. An early return would leave later textures at the wrong scale.
    g_TextureDownScale = 1;
    int32_t result = 1;
    CReadFileScope scope(fileName);
    // A null file name gives a null stream and so takes the same error path as a file that cannot
    // be opened.
    GxStream* stream = fileName ? GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, fileName) : nullptr;
    scope.SetStream(stream);
    if (!stream) {
        KS_READ_ERROR("Stream=GxStreamOpen(gxSTREAMFILENAME,gxSTREAMREAD,FileName)");
    } else if (m_Sky.Load(renderMode, stream, animation, timeFactor) != 0) {
        KS_READ_ERROR("m_Sky.Load(RenderMode, Stream,Anim,TimeFactor)");
        GxStreamClose(stream, nullptr);
    } else {
        // The layer owns the animation from here on.
        animation = nullptr;
        // A failed close has still released the stream: it is not closed again.
        if (!GxStreamClose(stream, nullptr))
            KS_ERROR("GxStreamClose(Stream,NULL)");
        else
            result = 0;
    }
    // Reached with an animation only if the sky file did not open or its layer failed to load.
    if (animation) GtAnimAnimationDelete(animation);
    g_TextureDownScale = savedFactor;
    return result;
}

int32_t CRender::RenderSky() {
    GxCamera* camera = g_pCamera ? **g_pCamera : nullptr;
    // Without layers the camera's update is never interrupted and its planes stay untouched.
    if (!camera || m_Sky.LayerCount() == 0) return 1;
    const GxMatrix* ltm = GxFrameGetLTM(GxCameraGetFrame(camera));
    if (ltm) {
        // The layers take the camera's position but not its rotation, so turning the view looks
        // around the sky while walking never brings it nearer.
        const float position[3] = {ltm->pos.x, ltm->pos.y, ltm->pos.z};
        m_Sky.Move(position, g_FrameTime);
    }
    // Kept so that the camera can get its own range back after the sky is drawn.
    const float nearClip = camera->nearPlane, farClip = camera->farPlane;
    // The planes are changed between the end of one update and the start of the next, so the sky
    // gets its own range and the world's drawing keeps the old one.
    if (!GxCameraEndUpdate(camera)) KS_ERROR("sky: the camera could not end the frame's drawing before the sky");
    GxCameraSetNearClipPlane(camera, 0.001f);
    // Sky geometry must lie within 10 units of depth from the camera, or it is clipped away.
    GxCameraSetFarClipPlane(camera, 10.0f);
    if (!GxCameraBeginUpdate(camera)) KS_ERROR("GxCameraBeginUpdate(*g_pCamera)");
    m_Sky.Render();
    if (!GxCameraEndUpdate(camera)) KS_ERROR("sky: the camera could not end the sky's drawing");
    GxCameraSetNearClipPlane(camera, nearClip);
    GxCameraSetFarClipPlane(camera, farClip);
    // The caller gets the camera back as it was on entry: update open, with its former planes.
    if (!GxCameraBeginUpdate(camera)) KS_ERROR("GxCameraBeginUpdate(*g_pCamera)");
    return 1;
}
