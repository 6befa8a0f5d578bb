// The two full-screen passes that finish the 3D picture.
//
// CPostEffect (the bloom) shrinks the frame into a 128 x 128 texture and
// adds it back over the whole screen, multiplied by the frame itself, at a
// strength from 0 to 1. CMotionBlur (the damage blur) keeps an accumulated
// picture of the past frames in a 512 x 512 texture and blends the current
// frame into it: its amount is the fading time of old frames in seconds,
// 0 is off.
#pragma once
#include <cstdint>

struct GxTexture;
struct GxRaster;

class CPostEffect {
public:
    // Stores the mode (making the effect texture on the first change) and
    // the amount clamped to 0..1.
    void SetScreenEffect(int32_t mode, float amount);
    // The bloom pass, when the mode is set, the amount above 0 and a camera exists. 1.
    int32_t Render();
    // Releases the texture.
    void Release();

    int32_t Mode() const { return m_Mode; }
    float Amount() const { return m_Amount; }
    GxTexture* Texture() const { return m_Tex; }

private:
    int32_t m_Mode = 0;
    float m_Amount = 0.0f;
    GxTexture* m_Tex = nullptr;
};

class CMotionBlur {
public:
    // Makes the two textures on first use, seeds the accumulated picture when
    // the blur was off, stores the amount.
    void SetAmount(float amount);
    // The blur pass, when the amount is above 0 and both textures exist. 1.
    int32_t Render();
    // Releases both textures.
    void Release();

    float Amount() const { return m_Amount; }
    GxTexture* Accumulated() const { return m_Tex; }
    GxTexture* Current() const { return m_TmpTex; }

private:
    GxTexture* m_Tex = nullptr;
    GxTexture* m_TmpTex = nullptr;
    float m_Amount = 0.0f;
};

// Blend factor of the current frame for a blur amount and a frame time:
// frame time / amount clamped to 0.05..0.95.
float MotionBlurFactor(float amount, float frameTime);
// Copies the camera's frame buffer, scaled, into the whole of a target raster.
void CopyCameraInto(GxRaster* target);
// Draws one screen quad over the viewport in white with the alpha, using the current states.
int32_t DrawScreenQuad(uint8_t alpha);
