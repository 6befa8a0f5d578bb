// Bloom and damage blur.
#include "core/sys/render/screenfx.h"

#include "core/sys/camera/camera.h"
#include "core/sys/render/render.h"
#include "core/util/utils.h"
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxdevice.h"
#include "graphics/gxengine.h"
#include "graphics/gxraster.h"
#include "graphics/gxtexture.h"
#include "core/host.h"

namespace {
// The copy squeezes the whole frame into this square, and stretching it back over the screen with
// linear filtering is what softens the glow.
const int32_t kBloomSide = 128;
const int32_t kBlurWidth = 512, kBlurHeight = 512, kBlurDepth = 32;

// A render state takes its value as a pointer, so the integer travels in the pointer itself and
// nothing is stored at that address.
void* FxState(intptr_t v) { return reinterpret_cast<void*>(v); }

// Only g_pCamera itself is tested before both dereferences, so once set it must lead to a valid
// holder. The camera in that holder may be null, and every caller tests for it.
GxCamera* FxCamera() { return g_pCamera ? **g_pCamera : nullptr; }

// A camera-texture raster of the size in a texture with filter mode 6; null on failure.
GxTexture* MakeTargetTexture(int32_t width, int32_t height, const char* rasterText, const char* textureText) {
    GxRaster* raster = GxRasterCreate(width, height, 32, gxRASTERTYPECAMERATEXTURE);
    if (!raster) {
        ReportMessage(rasterText);
        return nullptr;
    }
    GxTexture* texture = GxTextureCreate(raster);
    if (!texture) {
        ReportMessage(textureText);
        // No texture holds the raster yet, so it has to be disposed of here or it would leak.
        GxRasterDispose(raster);
        return nullptr;
    }
    // The filter mode sits in the low byte. Clearing just those eight bits keeps the addressing
    // bits above them.
    texture->filterAddressing = (texture->filterAddressing & ~0xFFu) | gxFILTERLINEARMIPLINEAR;
    return texture;
}

// The states both passes draw their quads with, up to the blend.
void SetQuadStates(GxRaster* raster, intptr_t src, intptr_t dst) {
    // These states stay set after the call, which lets CMotionBlur::Render change only the raster
    // before its second quad.
    GxRenderStateSet(gxRENDERSTATETEXTURERASTER, raster);
    GxRenderStateSet(gxRENDERSTATETEXTUREFILTER, FxState(gxFILTERLINEARMIPLINEAR));
    GxRenderStateSet(gxRENDERSTATEFOGENABLE, FxState(0));
    GxRenderStateSet(gxRENDERSTATEVERTEXALPHAENABLE, FxState(1));
    // With depth test and write off, the quad covers the scene whatever its depth and leaves the
    // depth buffer as the scene made it.
    GxRenderStateSet(gxRENDERSTATEZTESTENABLE, FxState(0));
    GxRenderStateSet(gxRENDERSTATEZWRITEENABLE, FxState(0));
    GxRenderStateSet(gxRENDERSTATESRCBLEND, FxState(src));
    GxRenderStateSet(gxRENDERSTATEDESTBLEND, FxState(dst));
}
}  // namespace

float MotionBlurFactor(float amount, float frameTime) {
    // Time 0.02 with amount 0.1 gives 0.2, while amount 0.5 gives 0.04, raised to 0.05. An amount
    // of zero or less skips the division and gives 0.95.
    float f = amount > 0.0f ? frameTime / amount : 0.95f;
    if (f < 0.05f) f = 0.05f;
    if (f > 0.95f) f = 0.95f;
    return f;
}

void CopyCameraInto(GxRaster* target) {
    GxCamera* camera = FxCamera();
    if (!camera || !camera->frameBuffer || !target) return;
    // When the push fails there is nothing to pop, so the function leaves before the pop.
    if (!GxRasterPushTarget(target)) return;
    // The rectangle has the target's size, not the frame's, so the picture is scaled to fill the
    // target.
    GxRect rect{0, 0, target->width, target->height};
    GxRasterBlit(camera->frameBuffer, &rect);
    GxRasterPopTarget();
}

int32_t DrawScreenQuad(uint8_t alpha) {
    GxCamera* camera = FxCamera();
    GxDeviceRecord& device = GxEngineInstance->device;
    if (!camera || !device.im2DIndexed) return 0;
    float w = camera->frameBuffer ? float(camera->frameBuffer->width) : 0.0f;
    float h = camera->frameBuffer ? float(camera->frameBuffer->height) : 0.0f;
    if (g_pApplication) {
        const int32_t* size = g_pApplication->GetViewportSize();
        // The viewport size replaces the frame buffer's only when both sides are positive.
        if (size && size[0] > 0 && size[1] > 0) w = float(size[0]), h = float(size[1]);
    }
    const float z = (device.zBufferNear + device.zBufferFar) * 0.5f;
    const uint32_t colour = (uint32_t(alpha) << 24) | 0x00FFFFFFu;
    // Direct3D 9 puts pixel centres on whole coordinates, so the half-pixel shift lines texels up
    // with pixels: a width of 640 runs from -0.5 to 639.5. Screen y grows downwards, hence v is 1
    // at the bottom.
    GxIm2DVertex v[4] = {{-0.5f, h - 0.5f, z, 0.0f, colour, 0.0f, 1.0f},
                         {w - 0.5f, h - 0.5f, z, 0.0f, colour, 1.0f, 1.0f},
                         {w - 0.5f, -0.5f, z, 0.0f, colour, 1.0f, 0.0f},
                         {-0.5f, -0.5f, z, 0.0f, colour, 0.0f, 0.0f}};
    uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    return device.im2DIndexed(gxPRIMTYPETRILIST, v, 4, indices, 6) ? 1 : 0;
}

// ---- bloom ----

void CPostEffect::SetScreenEffect(int32_t mode, float amount) {
    if (mode != m_Mode) {
        // An existing texture is kept across mode changes. The mode is stored even if creation
        // fails, and Render then returns early on the null texture.
        if (!m_Tex)
            m_Tex = MakeTargetTexture(kBloomSide, kBloomSide, "ERROR bloom: the 128 x 128 picture could not be made",
                                      "ERROR m_Tex=GxTextureCreate(Raster)");
        m_Mode = mode;
    }
    m_Amount = amount < 0.0f ? 0.0f : (amount > 1.0f ? 1.0f : amount);
}

int32_t CPostEffect::Render() {
    GxCamera* camera = FxCamera();
    if (m_Mode == 0 || !(m_Amount > 0.0f) || !camera || !m_Tex) return 1;
    // The camera's update is closed while the copy switches the render target, then opened again
    // so that the quad lands in the frame.
    GxCameraEndUpdate(camera);
    CopyCameraInto(m_Tex->raster);
    GxCameraBeginUpdate(camera);
    // The shrunk frame times the frame, added: bright parts glow.
    SetQuadStates(m_Tex->raster, gxBLENDDESTCOLOR, gxBLENDONE);
    // The amount is already within 0 to 1, so the product fits a byte: 0.5 gives 127.5, cut to
    // 127.
    DrawScreenQuad(static_cast<uint8_t>(static_cast<int>(m_Amount * 255.0f)));
    return 1;
}

void CPostEffect::Release() {
    if (m_Tex) GxTextureDispose(m_Tex);
    m_Tex = nullptr;
}

// ---- damage blur ----

void CMotionBlur::SetAmount(float amount) {
    if (!m_Tex) {
        m_Tex = MakeTargetTexture(kBlurWidth, kBlurHeight,
                                  "ERROR Raster=GxRasterCreate(MB_WID, MB_HIG, MB_BPP, gxRASTERTYPECAMERATEXTURE)",
                                  "ERROR m_Tex=GxTextureCreate(Raster)");
        // Returning here keeps the previous amount. The next call tries again and makes only the
        // texture that is missing.
        if (!m_Tex) return;
    }
    if (!m_TmpTex) {
        m_TmpTex = MakeTargetTexture(kBlurWidth, kBlurHeight,
                                     "ERROR Raster=GxRasterCreate(MB_WID, MB_HIG, MB_BPP, gxRASTERTYPECAMERATEXTURE)",
                                     "ERROR m_TmpTex=GxTextureCreate(Raster)");
        if (!m_TmpTex) return;
    }
    // Starting after it was off: the accumulated picture begins as this frame.
    // Staying off copies nothing (the player sets the amount every frame).
    if (m_Amount <= 0.0f && amount > 0.0f) {
        GxCamera* camera = FxCamera();
        if (camera) CopyCameraInto(m_Tex->raster);
    }
    // Stored last, because the test above needs the old amount to notice the change from off to
    // on.
    m_Amount = amount;
}

int32_t CMotionBlur::Render() {
    GxCamera* camera = FxCamera();
    // Without both textures (a failed creation) there is nothing to blend.
    if (!(m_Amount > 0.0f) || !m_Tex || !m_TmpTex || !camera) return 1;
    GxCameraEndUpdate(camera);
    // The fresh frame is saved first, since the next quad draws the accumulated picture over it.
    CopyCameraInto(m_TmpTex->raster);
    GxCameraBeginUpdate(camera);
    SetQuadStates(m_Tex->raster, gxBLENDSRCALPHA, gxBLENDINVSRCALPHA);
    DrawScreenQuad(255);
    const float f = MotionBlurFactor(m_Amount, g_FrameTime);
    GxRenderStateSet(gxRENDERSTATETEXTURERASTER, m_TmpTex->raster);
    // The saved frame goes on top with weight f and the old picture keeps 1 - f. The limits 0.05
    // and 0.95 become alpha 12 and 242.
    DrawScreenQuad(static_cast<uint8_t>(static_cast<int>(f * 255.0f)));
    GxCameraEndUpdate(camera);
    // The blended result becomes the accumulated picture for the next frame, so this copy must
    // follow both quads.
    CopyCameraInto(m_Tex->raster);
    GxCameraBeginUpdate(camera);
    return 1;
}

void CMotionBlur::Release() {
    if (m_TmpTex) GxTextureDispose(m_TmpTex);
    if (m_Tex) GxTextureDispose(m_Tex);
    // Null pointers make a second Release do nothing and make Render return early.
    m_TmpTex = m_Tex = nullptr;
}
