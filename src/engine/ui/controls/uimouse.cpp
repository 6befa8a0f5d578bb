// The cursor and the decals.
#include "ui/controls/uidecal.h"
#include "ui/controls/uimouse.h"

#include "ui/core/sprite2d.h"
#include "ui/core/ui.h"
#include "core/host.h"

namespace {

CUIControl* CreateMouse() { return new CUIMouse; }
CUIControl* CreateDecal() { return new CUIDecal; }

// Alpha is held to 0 to 255 before the shift so that it can't lose its top bits. The low 24 bits
// stay white: 128 gives 0x80FFFFFF, and 300 gives 0xFFFFFFFF.
uint32_t WhiteAlpha(int32_t alpha) {
    const uint32_t a = static_cast<uint32_t>(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha);
    return (a << 24) | 0x00FFFFFFu;
}

int32_t ClampSeek(int32_t v, int32_t limit) {
    if (v < -limit) return -limit;
    if (v > limit) return limit;
    return v;
}

}  // namespace

// ---------------------------------------------------------------- CUIMouse

TUICreateFn CUIMouse::GetCreateFn() const { return CreateMouse; }

int32_t CUIMouse::Create(const CUIControlDesc* desc) {
    CUIControl::Create(desc);
    m_Attraction = (desc->flags & kUIFlagAttraction) ? 1 : 0;
    m_AttractionFactor = desc->attraction;
    m_SeekInterval = desc->seekInterval;
    m_MaxSeek = desc->maxSeek;
    // Zero makes the first attracted Update seek at once instead of waiting an interval.
    m_NextSeek = 0.0f;
    return 0;
}

void CUIMouse::Update(const TUIPoint* point) {
    // The return comes before UpdateChildren, so a locked cursor's children stand still too.
    if (m_Locked) return;
    const TUIPoint p = point ? *point : TUIPoint{0, 0};
    int32_t ox, oy;
    AnchorOffset(m_Current.picWidth, m_Current.picHeight, false, &ox, &oy);
    const float now = g_TotalTime;
    if (m_Attraction) {
        m_BlendEnd = 0.0f;
        if (now >= m_NextSeek) {
            // Counted from now, not from the missed time: a long frame gives one step, with no
            // catching up.
            m_NextSeek = now + m_SeekInterval;
            // In this mode m_Target holds the lagging position itself. With a factor of 0.25 and a
            // maximum of 20, a distance of 100 gives 25, cut to 20; a distance of 3 gives 0.75,
            // which truncates to no move.
            m_Target.x +=
                ClampSeek(static_cast<int32_t>(static_cast<float>(p.x - m_Target.x) * m_AttractionFactor), m_MaxSeek);
            m_Target.y +=
                ClampSeek(static_cast<int32_t>(static_cast<float>(p.y - m_Target.y) * m_AttractionFactor), m_MaxSeek);
        }
    } else {
        if (now >= m_BlendEnd && m_Animating) {
            m_Current = m_Target;
            m_Animating = 0;
        }
        if (now >= m_RerollTime && m_RandomActive) RerollRandom();
    }
    TUIState s;
    GetBlendState(&s);
    const TUIPoint b = m_Attraction ? TUIPoint{m_Target.x, m_Target.y} : p;
    if (m_Background) {
        m_Background->SetRGBA(WhiteAlpha(s.alpha));
        // Control y counts down from the top and sprite y up from the bottom, so the height is
        // subtracted too. On a screen 600 high, y 100 and height 32 without offsets give 468.
        m_Background->SetPos(b.x + s.picX + ox, kUIScreenHeight - b.y - s.picHeight - s.picY - oy);
    }
    if (m_Label) m_Label->SetPos(p.x + s.textX, UIFlipTextY(p.y + s.textY, m_Current.textSize));
    if (m_Background) m_Background->SetSize(s.picWidth, s.picHeight);
    UpdateChildren(point);
}

// ---------------------------------------------------------------- CUIDecal

TUICreateFn CUIDecal::GetCreateFn() const { return CreateDecal; }

int32_t CUIDecal::Create(const CUIControlDesc* desc) {
    CUIControl::Create(desc);
    // Locked is the decal's idle state: Update hides it until Trigger unlocks it.
    m_Locked = 1;
    m_Placed = 0;
    return 0;
}

void CUIDecal::Trigger() {
    if (g_pUI) g_pUI->PlayMenuSound(kMenuSoundShot);
    m_Locked = 0;
    Show(1);
    // Both states are made opaque before SetAlpha(0); copying m_Target afterwards would overwrite
    // what that call sets up in m_Current.
    m_Target.alpha = 255;
    m_Current = m_Target;
    SetAlpha(0);
    m_Placed = 0;
}

void CUIDecal::Update(const TUIPoint* point) {
    if (m_Locked) {
        Show(0);
        return;
    }
    // The first Update with a point after Trigger fixes the place, and later pointer moves don't
    // shift it. Without a point, placing waits for a later frame.
    if (!m_Placed && point) {
        m_Placed = 1;
        m_Current.x = m_Target.x = point->x;
        m_Current.y = m_Target.y = point->y;
    }
    int32_t ox, oy;
    AnchorOffset(m_Current.picWidth, m_Current.picHeight, false, &ox, &oy);
    if (g_TotalTime >= m_BlendEnd && m_Animating) {
        m_Current = m_Target;
        m_Animating = 0;
    }
    if (g_TotalTime >= m_RerollTime && m_RandomActive) RerollRandom();
    TUIState s;
    GetBlendState(&s);
    if (m_Background) {
        m_Background->SetRGBA(WhiteAlpha(s.alpha));
        m_Background->SetPos(m_Target.x + s.picX + ox, kUIScreenHeight - m_Target.y - s.picHeight - s.picY - oy);
        m_Background->SetSize(s.picWidth, s.picHeight);
    }
    UpdateChildren(point);
}
