// Sliders and slide bars.
#include "ui/controls/uislider.h"

#include "ui/controls/uibutton.h"

namespace {

CUIControl* CreateSlider() { return new CUISlider; }
CUIControl* CreateSlideBar() { return new CUISlideBar; }

}  // namespace

TUICreateFn CUISlider::GetCreateFn() const { return CreateSlider; }

TUICreateFn CUISlideBar::GetCreateFn() const { return CreateSlideBar; }

// Records the child's role by group as well as listing it. A second child of the same group takes
// over the role, while the first stays in m_Children.
void CUISlider::AddChild(CUIControl* child, CUIControl* parent) {
    if (!child) return;
    child->SetParent(parent);
    switch (child->GetGroupId()) {
        case kArrowDownGroup: m_Down = child; break;
        case kArrowUpGroup: m_Up = child; break;
        case kThumbGroup: m_Thumb = child; break;
        default: break;
    }
    m_Children.AddToTail(child);
}

int32_t CUISlider::Create(const CUIControlDesc* desc) {
    // Cleared before the base Create, since clearing afterwards would drop a role recorded by
    // AddChild during it.
    m_Down = m_Up = m_Thumb = nullptr;
    CUIControl::Create(desc);
    m_TrackX = m_Current.x;
    m_TrackY = m_Current.y;
    // The track is a copy of the rectangle at this moment. A zero width becomes 1 because
    // PosToValue divides by it.
    m_TrackW = m_Current.width ? m_Current.width : 1;
    m_TrackH = m_Current.height ? m_Current.height : 1;
    m_Step = desc->sliderStep;
    m_Minimum = desc->sliderMin;
    m_Maximum = desc->sliderMax;
    m_Position = desc->sliderPos;
    // Layout is virtual, so for a slide bar this sizes the fill instead of only placing a thumb.
    Layout(1);
    m_Drag = 0;
    return 0;
}

void CUISlider::Reset() {
    CUIControl::Reset();
    Layout(1);
}

int32_t CUISlider::Clamp(int32_t value) const {
    if (value < m_Minimum) return m_Minimum;
    if (value > m_Maximum) return m_Maximum;
    return value;
}

// The 64-bit product keeps a large range times the track width from overflowing. Range 0 to 200,
// position 50, track x 100 and width 400 give 100 + 50 * 400 / 200 = 200.
int32_t CUISlider::TrackX() const {
    const int64_t span = static_cast<int64_t>(m_Maximum) - m_Minimum;
    if (span == 0) return m_TrackX;
    return m_TrackX + static_cast<int32_t>((static_cast<int64_t>(m_Position) - m_Minimum) * m_TrackW / span);
}

void CUISlider::Layout(int32_t immediate) {
    if (m_Thumb) m_Thumb->MoveToAligned(TrackX(), m_TrackY + m_TrackH / 2, immediate);
}

// Callers store the position and lay out first, so the handler already sees the new value. It is
// called even when clamping left the position unchanged, and its answer becomes the caller's
// result.
int32_t CUISlider::Changed() { return m_Handler ? m_Handler(this, kUIEventValueChanged) : 0; }

int32_t CUISlider::StepDown(int32_t big) {
    m_Position = Clamp(m_Position - (big ? m_Step : 1));
    Layout(0);
    return Changed();
}

int32_t CUISlider::StepUp(int32_t big) {
    m_Position = Clamp(m_Position + (big ? m_Step : 1));
    Layout(0);
    return Changed();
}

int32_t CUISlider::SetPosition(int32_t value) {
    m_Position = Clamp(value);
    Layout(0);
    return Changed();
}

int32_t CUISlider::SetPosition01(float fraction) {
    m_Position = Clamp(
        static_cast<int32_t>(static_cast<float>(m_Maximum - m_Minimum) * fraction + static_cast<float>(m_Minimum)));
    Layout(0);
    return Changed();
}

// Stores the limits only. The position isn't clamped until the next step or SetPosition, and the
// thumb isn't moved until then or Reset.
void CUISlider::SetRange(int32_t minimum, int32_t maximum) {
    m_Minimum = minimum;
    m_Maximum = maximum;
}

float CUISlider::GetPosition01() const {
    const int64_t span = static_cast<int64_t>(m_Maximum) - m_Minimum;
    if (span == 0) return 0.0f;
    return static_cast<float>(static_cast<int64_t>(m_Position) - m_Minimum) / static_cast<float>(span);
}

// Points off either end give that end's value, and a null point the minimum. Between them, adding
// 0.5 rounds to the nearest: on 0 to 10 over 400 pixels, offset 218 gives 5 and offset 220 gives
// 6.
int32_t CUISlider::PosToValue(const TUIPoint* point) const {
    if (!point || point->x < m_TrackX) return m_Minimum;
    if (point->x > m_TrackX + m_TrackW) return m_Maximum;
    const float span = static_cast<float>(m_Maximum - m_Minimum);
    return m_Minimum +
           static_cast<int32_t>(span * static_cast<float>(point->x - m_TrackX) / static_cast<float>(m_TrackW) + 0.5f);
}

int32_t CUISlider::OnKeyDown(const TUIPoint* point, int32_t key) {
    if (m_Locked || !m_Active) return 0;
    if (key == kUIKeyMouse1) {
        // Read before the children get this key, so it is the state that earlier calls left on the
        // thumb.
        if (m_Thumb && m_Thumb->GetState() == 1) SetPosition(PosToValue(point));  // dragging
        if (HitTest(point)) {
            // m_Drag remembers where the press began until release: 1 on the slider, 2 outside it.
            // Moving across the edge with the button held doesn't change it.
            if (m_Drag != 2) m_Drag = 1;
        } else if (m_Drag != 1) {
            m_Drag = 2;
        }
    }
    for (int32_t i = 0; i < m_Children.Count(); ++i) m_Children[i]->OnKeyDown(point, key);
    return 0;
}

int32_t CUISlider::OnKeyUp(const TUIPoint* point, int32_t key) {
    if (m_Locked || !m_Active) return 0;
    if (key == kUIKeyMouse1) {
        // A click on the track beside the thumb steps towards it.
        if (m_Drag == 1 && HitTest(point) && m_Thumb && !m_Thumb->HitTest(point)) {
            const int32_t v = PosToValue(point);
            // With position 20, step 10 and a click at 70, the position becomes 30; with step -1
            // it becomes 70. A click at the current value does nothing.
            if (v > m_Position) {
                if (m_Step == -1)
                    SetPosition(v);
                else
                    StepUp(1);
            } else if (v < m_Position) {
                if (m_Step == -1)
                    SetPosition(v);
                else
                    StepDown(1);
            }
        }
        m_Drag = 0;
    }
    return CUIControl::OnKeyUp(point, key);
}

// ---------------------------------------------------------------- CUISlideBar

void CUISlideBar::Layout(int32_t immediate) {
    if (!m_Thumb) return;
    const int64_t span = static_cast<int64_t>(m_Maximum) - m_Minimum;
    // The fill's width is the position's share of the track: 75 in 0 to 100 on a track 200 wide
    // gives 150. An empty range gives width 0.
    const int32_t width =
        span == 0 ? 0 : static_cast<int32_t>((static_cast<int64_t>(m_Position) - m_Minimum) * m_TrackW / span);
    m_Thumb->MoveToAligned(m_TrackX, m_TrackY + m_TrackH / 2, immediate);
    m_Thumb->ResizeTo(width, -1, immediate);
}

// The big-step argument is ignored, so the bar moves by 1 either way.
int32_t CUISlideBar::StepDown(int32_t) {
    m_Position = Clamp(m_Position - 1);
    Layout(0);
    return 0;
}

int32_t CUISlideBar::StepUp(int32_t) {
    m_Position = Clamp(m_Position + 1);
    Layout(0);
    return 0;
}

int32_t CUISlideBar::SetPosition(int32_t value) {
    m_Position = Clamp(value);
    Layout(0);
    return 0;
}

int32_t CUISlideBar::SetPosition01(float fraction) {
    m_Position = Clamp(
        static_cast<int32_t>(static_cast<float>(m_Maximum - m_Minimum) * fraction + static_cast<float>(m_Minimum)));
    Layout(0);
    return 0;
}

int32_t CUISlideBar::OnKeyDown(const TUIPoint* point, int32_t key) {
    if (m_Locked || !m_Active) return 0;
    // Each call with the button held over the bar sets the value directly, so holding and moving
    // drags it. The base handler follows, not CUISlider's, which leaves m_Drag and the thumb logic
    // out.
    if (key == kUIKeyMouse1 && HitTest(point)) SetPosition(PosToValue(point));
    return CUIControl::OnKeyDown(point, key);
}

// Bypasses CUISlider::OnKeyUp, so a release never steps the bar.
int32_t CUISlideBar::OnKeyUp(const TUIPoint* point, int32_t key) { return CUIControl::OnKeyUp(point, key); }
