// C2dSprite and C2dLabel: a textured rectangle and a line of text on the
// interface's 800 x 600 virtual screen, drawn through the graphics
// library's 2D toolkit.
//
// Both are entries of the 2D element list g_2dRender while shown: Show(1)
// adds the element once, Show(0) takes it out, and the renderer's 2D pass
// calls Render in priority order. Positions given to them are in y-up
// screen units (x 0..800 from the left, y 0..600 from the bottom); the
// controls convert from their y-down layout.
//
// Screen to device: the 2D device covers the logical area (0, 0)-(1, 1),
// measured on the view the 2D list opened on; with H the current camera's
// view-window height over the height it had then, a point maps to
// ((x / 800 - 0.5) H + 0.5, (y / 600 - 0.5) H + 0.5) and a size to
// (w / 800 H, h / 600 H), the y values first cut to tenths (UIScreenToDevice).
//
// A label draws with the font of the text list g_2dStrRender at its font
// index and the list's shared brush; texts are cut to 99 characters.
//
// Both report the toolkit's failures to the program's reporter. A sprite's
// picture loads through the plain texture reader, never the renderer's
// texture-quality reader, so interface pictures keep their full size.
//
// A picture named to a sprite is read when the sprite is first drawn or its
// texture first asked for, not when it is named: the interface names some
// hundred and fifty pictures at start, and a screen that is never opened
// never needs its own. Naming a picture that is already loaded takes it at
// once; naming one that no file holds says so at once, as a read would.
#pragma once
#include <cstdint>
#include <string>

#include "core/sys/render/render2d.h"

struct Gt2dElement;
struct Gt2dBrush;
struct Gt2dPath;
struct GxTexture;

// The current camera's view-window height over the one the 2D list's area was measured with (1 without a camera).
float UIViewWindowHeight();
// Device position of a screen point and device size of a screen size for view-window height h.
void UIScreenToDevice(float h, float x, float y, float* dx, float* dy);
void UIScreenSizeToDevice(float h, float w, float hgt, float* dw, float* dh);

class C2dSprite : public I2dElement {
public:
    C2dSprite() = default;
    ~C2dSprite() override;
    C2dSprite(const C2dSprite&) = delete;
    C2dSprite& operator=(const C2dSprite&) = delete;

    // Builds the unit-square path, the brush (UVs (0,1) (1,1) (1,0) (0,0)),
    // the shape and the scene. 0, or 1 after the first failure.
    virtual int32_t Create();
    // Hides the sprite and frees the toolkit objects and the texture. 0.
    int32_t Destroy() override;
    virtual void Show(int32_t on);
    // Names the picture for the brush; with linear set the texture filters
    // linearly between mip levels. The picture is read at the first draw or
    // GetTexture (already loaded: taken at once). 0 done, 1 when no picture
    // could be read (no file holds it; the brush is then left without
    // texture). A picture whose file is there but cannot be read is said
    // when it is first needed, and the sprite then draws without texture.
    virtual int32_t SetTextureByName(const char* name, int32_t linear);
    virtual void SetPos(int32_t x, int32_t y);
    virtual void SetSize(int32_t w, int32_t h);
    virtual void SetRGBA(uint32_t argb);
    virtual void SetPriority(int32_t priority) { m_Priority = priority; }
    int32_t GetPriority() override { return m_Priority; }
    int32_t Render() override;

    // Takes over the caller's texture reference (null: none) in place of
    // the old texture or a pending picture. 0 done, 1 failed (the same
    // convention as SetTextureByName).
    int32_t SetTexture(GxTexture* texture);

    bool IsShown() const { return m_Shown != 0; }
    // The brush's texture; a picture named but not read yet is read now.
    GxTexture* GetTexture();
    // True while a named picture waits for its first draw.
    bool IsTexturePending() const { return !m_PendingName.empty(); }
    int32_t GetX() const { return m_Pos[0]; }
    int32_t GetY() const { return m_Pos[1]; }
    int32_t GetWidth() const { return m_Size[0]; }
    int32_t GetHeight() const { return m_Size[1]; }
    uint32_t GetRGBA() const { return m_Colour; }

private:
    void BuildMatrix();
    // Reads the pending picture and puts it on the brush. 0 done, 1 failed.
    int32_t LoadPending();
    // Puts a texture just read on the brush (SetTexture), says a failed read
    // (null), and makes a linear sprite's texture filter linearly. 0 / 1.
    int32_t TakeRead(GxTexture* texture, int32_t linear);

    std::string m_PendingName;
    int32_t m_PendingLinear = 0;
    int32_t m_Size[2] = {0, 0};
    int32_t m_Pos[2] = {0, 0};
    Gt2dElement* m_Scene = nullptr;
    GxTexture* m_Tex = nullptr;
    Gt2dBrush* m_Brush = nullptr;
    Gt2dPath* m_Path = nullptr;
    int32_t m_PathOwned = 1;  // until a shape takes it over
    int32_t m_Shown = 0;
    int32_t m_MatrixDirty = 1;
    int32_t m_Priority = 0;
    uint32_t m_Colour = 0xFFFFFFFFu;
};

class C2dLabel : public I2dElement {
public:
    static const int32_t kMaxText = 99;

    C2dLabel() { Reset(); }
    ~C2dLabel() override;
    C2dLabel(const C2dLabel&) = delete;
    C2dLabel& operator=(const C2dLabel&) = delete;

    // Empty text, hidden, font 0, opaque white, priority 0, height 0, at (0, 0), plain layout.
    int32_t Reset();
    int32_t Destroy() override;
    void Show(int32_t on);
    void SetPos(int32_t x, int32_t y) {
        m_Pos[0] = x;
        m_Pos[1] = y;
    }
    void SetColor(uint32_t argb);
    void SetPriority(int32_t priority) { m_Priority = priority; }
    int32_t GetPriority() override { return m_Priority; }
    // Draws the text: layout 1 centres it on the position, anything else
    // draws it from the position with the stored height.
    int32_t Render() override;
    void SetFont(int32_t index) { m_Font = index; }
    int32_t GetFont() const { return m_Font; }
    void SetTextOnly(const char* text) { SetText(text, 0); }
    void SetTextSize(float height) { m_Height = height; }
    // Copies at most 99 characters and stores the layout mode.
    void SetText(const char* text, int32_t layout);

    const char* GetText() const { return m_Text; }
    bool IsShown() const { return m_Shown != 0; }
    int32_t GetX() const { return m_Pos[0]; }
    int32_t GetY() const { return m_Pos[1]; }
    int32_t GetLayout() const { return m_Layout; }
    float GetTextSize() const { return m_Height; }
    const uint8_t* GetColour() const { return m_Colour; }

private:
    char m_Text[kMaxText + 1];
    int32_t m_Shown;
    int32_t m_Font;
    float m_Device[2];
    uint8_t m_Colour[4];  // red, green, blue, alpha
    int32_t m_Priority;
    float m_Height;
    int32_t m_Pos[2];
    int32_t m_Layout;
};
