// CSky: the sky layers the renderer draws around the camera.
//
// Each layer is a 3D object read from a sky file, with a render mode (0
// opaque, 1 alpha-blended, 3 additive) and an animation speed. The layers are
// not in the world: the renderer moves them to the camera every frame, draws
// them with near and far planes of their own (0.001 to 10) after the world's
// opaque geometry, so depth testing keeps them behind it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class C3dObject;
struct GtAnimAnimation;
struct GxStream;

class CSky {
public:
    ~CSky() { Clear(); }
    // Reads one layer's object from the stream and appends the layer; the
    // sky takes the animation (may be null). 0 / 1.
    int32_t Load(int32_t renderMode, GxStream* stream, GtAnimAnimation* animation, float timeFactor);
    // Moves every layer to the point and advances it by dt times its factor.
    void Move(const float position[3], float dt);
    // Draws every layer in list order with its render mode. 1.
    int32_t Render();
    // Destroys every layer.
    void Clear();

    int32_t LayerCount() const { return static_cast<int32_t>(m_SkyList.size()); }
    C3dObject* Layer(int32_t i) const { return m_SkyList[static_cast<size_t>(i)]; }
    int32_t Mode(int32_t i) const { return m_ModeList[static_cast<size_t>(i)]; }
    float TimeFactor(int32_t i) const { return m_TimeFactors[static_cast<size_t>(i)]; }
    GtAnimAnimation* Animation(int32_t i) const { return m_Animations[static_cast<size_t>(i)]; }

    // Render states of a layer mode: 1 for 0, 1 and 3; any other mode changes nothing and gives 0.
    static int32_t SetRenderMode(int32_t mode);

private:
    std::vector<C3dObject*> m_SkyList;
    std::vector<int32_t> m_ModeList;
    std::vector<float> m_TimeFactors;
    std::vector<GtAnimAnimation*> m_Animations;
};
