// C2dSprite and C2dLabel: the interface's pictures and texts.
#include "ui/core/sprite2d.h"

#include <cmath>
#include <cstring>

#include "core/sys/camera/camera.h"
#include "core/sys/render/render.h"
#include "core/sys/readfailure.h"
#include "core/util/utils.h"
#include "graphics/gt2d.h"
#include "graphics/gxtexture.h"

namespace {

// The single-precision constants of the screen-to-device mapping.
const float kInvScreenWidth = 0.00125f;        // 1 / 800
const float kInvScreenHeight = 0.0016666667f;  // 1 / 600
const float kTenth = 0.1f;

// y values are cut to tenths before they are scaled.
float CutToTenths(float v) { return std::trunc(v * 10.0f) * kTenth; }

Gt2dRGBA ColourOf(uint32_t argb) {
    Gt2dRGBA c;
    c.r = static_cast<uint8_t>(argb >> 16);
    c.g = static_cast<uint8_t>(argb >> 8);
    c.b = static_cast<uint8_t>(argb);
    c.a = static_cast<uint8_t>(argb >> 24);
    return c;
}

// Reads a picture with the plain texture reader: the renderer's quality
// reader (which shrinks pictures) is set aside for the read.
GxTexture* ReadFullSizeTexture(const char* name) {
    const GxTextureReadFn current = GxTextureGetLoader();
    const bool hooked = current == TextureReadHook;
    if (hooked) GxTextureSetLoader(GxTextureDefaultLoader);
    GxTexture* texture = GxTextureRead(name, nullptr);
    if (hooked) GxTextureSetLoader(current);
    return texture;
}

// Reads a picture; a failed read is said with the picture's name and the
// reason (missing, or how it is damaged), once per picture and level load.
GxTexture* ReadPicture(const char* name) {
    CReadFileScope scope(name, nullptr, false);
    GxTexture* texture = ReadFullSizeTexture(name);
    if (!texture) KS_READ_ERROR_THEN("Texture(GxTextureRead(TexName,NULL))", "not shown");
    return texture;
}

// True when a file holds the picture where the image reader looks for it:
// the name as given along the search path, or with a format's extension.
bool PictureFileExists(const char* name) { return !ImageFileName(name).empty(); }

// The texture of that name the texture module already holds, with a new
// reference; null when it has none (nothing is read).
GxTexture* FindLoadedTexture(const char* name) {
    const GxTextureFindFn find = GxTextureGetFinder();
    GxTexture* texture = find ? find(name) : nullptr;
    return texture ? GxTextureAddRef(texture) : nullptr;
}

}  // namespace

float UIViewWindowHeight() {
    GxCamera* camera = g_pCamera ? **g_pCamera : nullptr;
    if (!camera) return 1.0f;
    const float area = g_2dRender ? g_2dRender->GetAreaViewHeight() : 1.0f;
    return 2.0f * camera->viewWindow.y / (area > 0.0f ? area : 1.0f);
}

void UIScreenToDevice(float h, float x, float y, float* dx, float* dy) {
    *dx = (x * kInvScreenWidth - 0.5f) * h + 0.5f;
    *dy = (CutToTenths(y) * kInvScreenHeight - 0.5f) * h + 0.5f;
}

void UIScreenSizeToDevice(float h, float w, float hgt, float* dw, float* dh) {
    *dw = w * kInvScreenWidth * h;
    *dh = CutToTenths(hgt) * kInvScreenHeight * h;
}

// ---------------------------------------------------------------- C2dSprite

C2dSprite::~C2dSprite() { Destroy(); }

// The sprite's graphics objects are made in order, and the first that fails ends the set-up; its
// report is the system's own text, which names the call that failed.
int32_t C2dSprite::Create() {
    m_Shown = 0;
    m_Tex = nullptr;
    m_PendingName.clear();
    m_MatrixDirty = 1;
    m_Priority = 0;
    if (!(m_Path = Gt2dPathCreate())) {
        KS_ERROR("m_Path=Gt2dPathCreate()");
        return 1;
    }
    if (!Gt2dPathRect(m_Path, 0, 0, 1, 1)) {
        KS_ERROR("Gt2dPathRect(m_Path,0,0,1,1)");
        return 1;
    }
    if (!(m_Brush = Gt2dBrushCreate())) {
        KS_ERROR("m_Brush=Gt2dBrushCreate ()");
        return 1;
    }
    const GxV2d uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    if (!Gt2dBrushSetUV(m_Brush, &uv[0], &uv[1], &uv[2], &uv[3])) {
        KS_ERROR("Gt2dBrushSetUV(m_Brush,&uv[0],&uv[1],&uv[2],&uv[3])");
        return 1;
    }
    Gt2dElement* shape = Gt2dShapeCreate();
    if (!shape) {
        KS_ERROR("Shape=Gt2dShapeCreate()");
        return 1;
    }
    if (!Gt2dShapeAddNode(shape, gt2dSHAPENODEFLAGSOLID, m_Path, m_Brush)) {
        KS_ERROR("Gt2dShapeAddNode (Shape,gt2dSHAPENODEFLAGSOLID,m_Path,m_Brush)");
        Gt2dElementDestroyContents(shape);
        return 1;
    }
    m_PathOwned = 0;  // the shape owns the path from here on
    if (!(m_Scene = Gt2dSceneCreate())) {
        KS_ERROR("m_Scene=Gt2dSceneCreate( )");
        Gt2dElementDestroyContents(shape);
        return 1;
    }
    if (!Gt2dSceneAddChild(m_Scene, shape)) {
        KS_ERROR("Gt2dSceneAddChild(m_Scene, Shape)");
        Gt2dElementDestroyContents(shape);
        return 1;
    }
    if (!Gt2dSceneUnlock(m_Scene)) {
        KS_ERROR("Gt2dSceneUnlock (m_Scene)");
        return 1;
    }
    return 0;
}

int32_t C2dSprite::Destroy() {
    Show(0);
    if (m_Scene) {
        Gt2dSceneDelete(m_Scene);
        m_Scene = nullptr;
    }
    if (m_Brush) {
        Gt2dBrushDelete(m_Brush);
        m_Brush = nullptr;
    }
    if (m_Path && m_PathOwned) Gt2dPathDelete(m_Path);
    m_Path = nullptr;
    m_PathOwned = 1;
    m_PendingName.clear();
    if (m_Tex) {
        GxTextureDispose(m_Tex);
        m_Tex = nullptr;
    }
    return 0;
}

void C2dSprite::Show(int32_t on) {
    if (on && !m_Shown) {
        if (g_2dRender) g_2dRender->Add(this);
        m_Shown = 1;
    } else if (!on && m_Shown) {
        if (g_2dRender) g_2dRender->Remove(this);
        m_Shown = 0;
    }
}

int32_t C2dSprite::SetTextureByName(const char* name, int32_t linear) {
    if (!name) return 1;
    if (GxTexture* loaded = FindLoadedTexture(name)) return TakeRead(loaded, linear);
    // No file holds it: the read fails now and says why.
    if (!PictureFileExists(name)) return TakeRead(ReadPicture(name), linear);
    if (SetTexture(nullptr) != 0) return 1;
    m_PendingName = name;
    m_PendingLinear = linear;
    return 0;
}

int32_t C2dSprite::LoadPending() {
    if (m_PendingName.empty()) return 0;
    const std::string name = m_PendingName;
    return TakeRead(ReadPicture(name.c_str()), m_PendingLinear);
}

int32_t C2dSprite::TakeRead(GxTexture* texture, int32_t linear) {
    if (SetTexture(texture) != 0) return 1;
    if (!texture) return 1;  // ReadPicture said which picture and why
    if (linear) texture->filterAddressing = (texture->filterAddressing & ~0xFFu) | gxFILTERLINEARMIPLINEAR;
    return 0;
}

GxTexture* C2dSprite::GetTexture() {
    LoadPending();
    return m_Tex;
}

int32_t C2dSprite::SetTexture(GxTexture* texture) {
    m_PendingName.clear();
    if (m_Tex) GxTextureDispose(m_Tex);
    m_Tex = texture;
    if (!m_Brush || !Gt2dBrushSetTexture(m_Brush, texture)) {
        // The system's own text: it names the call that failed.
        KS_ERROR("Gt2dBrushSetTexture(m_Brush,m_Tex=Tex)");
        return 1;
    }
    return 0;
}

void C2dSprite::SetPos(int32_t x, int32_t y) {
    m_Pos[0] = x;
    m_Pos[1] = y;
    m_MatrixDirty = 1;
}

void C2dSprite::SetSize(int32_t w, int32_t h) {
    m_Size[0] = w;
    m_Size[1] = h;
    m_MatrixDirty = 1;
}

void C2dSprite::SetRGBA(uint32_t argb) {
    m_Colour = argb;
    const Gt2dRGBA c = ColourOf(argb);
    // The system's own text: it names the call that failed.
    if (!m_Brush || !Gt2dBrushSetRGBA(m_Brush, &c, &c, &c, &c)) KS_ERROR("Gt2dBrushSetRGBA(m_Brush,&c,&c,&c,&c)");
}

void C2dSprite::BuildMatrix() {
    const float h = UIViewWindowHeight();
    float x, y, w, hgt;
    UIScreenToDevice(h, static_cast<float>(m_Pos[0]), static_cast<float>(m_Pos[1]), &x, &y);
    UIScreenSizeToDevice(h, static_cast<float>(m_Size[0]), static_cast<float>(m_Size[1]), &w, &hgt);
    Gt2dElementResetMatrix(m_Scene);
    Gt2dElementTranslate(m_Scene, x, y);
    Gt2dElementScale(m_Scene, w, hgt);
    m_MatrixDirty = 0;
}

int32_t C2dSprite::Render() {
    if (!m_Scene) return 1;
    LoadPending();
    if (m_MatrixDirty) BuildMatrix();
    Gt2dElementDraw(m_Scene);
    return 1;
}

// ---------------------------------------------------------------- C2dLabel

C2dLabel::~C2dLabel() { Destroy(); }

int32_t C2dLabel::Reset() {
    m_Text[0] = '\0';
    m_Shown = 0;
    m_Font = 0;
    m_Device[0] = m_Device[1] = 0.0f;
    std::memset(m_Colour, 255, sizeof m_Colour);
    m_Priority = 0;
    m_Height = 0.0f;
    m_Pos[0] = m_Pos[1] = 0;
    m_Layout = 0;
    return 0;
}

int32_t C2dLabel::Destroy() {
    Show(0);
    return 0;
}

void C2dLabel::Show(int32_t on) {
    if (on && !m_Shown) {
        if (g_2dRender) g_2dRender->Add(this);
        m_Shown = 1;
    } else if (!on && m_Shown) {
        if (g_2dRender) g_2dRender->Remove(this);
        m_Shown = 0;
    }
}

void C2dLabel::SetColor(uint32_t argb) {
    const Gt2dRGBA c = ColourOf(argb);
    m_Colour[0] = c.r;
    m_Colour[1] = c.g;
    m_Colour[2] = c.b;
    m_Colour[3] = c.a;
}

void C2dLabel::SetText(const char* text, int32_t layout) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > static_cast<size_t>(kMaxText)) n = kMaxText;
    if (n) std::memcpy(m_Text, text, n);
    m_Text[n] = '\0';
    m_Layout = layout;
}

int32_t C2dLabel::Render() {
    const float h = UIViewWindowHeight();
    UIScreenToDevice(h, static_cast<float>(m_Pos[0]), static_cast<float>(m_Pos[1]), &m_Device[0], &m_Device[1]);
    Gt2dFont* font = g_2dStrRender ? g_2dStrRender->GetFont(m_Font) : nullptr;
    Gt2dBrush* brush = g_2dStrRender ? g_2dStrRender->Brush() : nullptr;
    if (!font || !brush || !m_Text[0]) return 1;
    const Gt2dRGBA c = {m_Colour[0], m_Colour[1], m_Colour[2], m_Colour[3]};
    Gt2dBrushSetRGBA(brush, &c, &c, &c, &c);
    // The height is scaled by the view window in both layouts, as the
    // position is: a plain label once drew its stored height as it was, so
    // every text shrank by a quarter once a level's camera had loaded
    // ("BUILD 624" from 118 to 88 pixels) while the pictures kept their size.
    const float height = (m_Height != 0.0f ? m_Height : Gt2dFontLineHeight(font)) * h;
    if (m_Layout == 1) {
        const Gt2dBox box = {0.0f, 0.0f, 2.0f * m_Device[0], m_Device[1] + 0.03f};
        Gt2dFontLayoutInBox(font, m_Text, height, &box, 1, brush);
    } else {
        GxV2d at = {m_Device[0], m_Device[1]};
        Gt2dFontDrawString(font, m_Text, height, &at, brush);
    }
    return 1;
}
