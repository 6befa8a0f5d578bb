// CUIControl: layout, the blend and random animation, the child tree.
#include "ui/core/uicontrol.h"

#include <cmath>

#include "core/util/utils.h"
#include "ui/core/sprite2d.h"
#include "ui/core/ui.h"
#include "core/host.h"

namespace {

// One pointer for the whole program, not one per control: a source installed through
// SetRandomSource drives the random mode of every control until null is set again.
float (*g_UIRandomSource)() = nullptr;

CUIControl* CreateBaseControl() { return new CUIControl; }

// Cuts towards zero, so 1.7 gives 1 and -1.7 gives -1. The value must fit an int32_t, since the
// cast is undefined beyond that range.
int32_t Trunc(float v) { return static_cast<int32_t>(v); }

// Alpha is clamped before the shift because RandomizeAlpha and SetAlpha store values unchecked:
// 300 becomes 255 and -5 becomes 0. An alpha of 128 gives 0x80FFFFFF.
uint32_t WhiteWithAlpha(int32_t alpha) {
    const uint32_t a = static_cast<uint32_t>(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha);
    return (a << 24) | 0x00FFFFFFu;
}

// The three x and the three y values of a state together.
void ShiftPositions(TUIState* s, int32_t dx, int32_t dy) {
    s->x += dx;
    s->picX += dx;
    s->textX += dx;
    s->y += dy;
    s->picY += dy;
    s->textY += dy;
}

// Unlike ShiftPositions, this drops any distance between the control, its picture and its text:
// all three land on the same point.
void SetPositions(TUIState* s, int32_t x, int32_t y) {
    s->x = s->picX = s->textX = x;
    s->y = s->picY = s->textY = y;
}

}  // namespace

// The split at 0.5 keeps the base of each power non-negative, so a fractional acceleration never
// yields NaN for t in 0..1. With ease and accel 2, t = 0.25 gives 0.5 - 0.25 / 2 = 0.375 and t =
// 0.75 gives 0.625.
float UIBlendFactor(float t, float accel, bool ease) {
    if (!ease) return std::pow(t, accel);
    if (t < 0.5f) return 0.5f - std::pow(1.0f - 2.0f * t, accel) * 0.5f;
    return (std::pow(2.0f * t - 1.0f, accel) + 1.0f) * 0.5f;
}

TUIState UIBlendStates(const TUIState& c, const TUIState& t, float f) {
    // Truncating the step rounds towards the start value in both directions: at f = 0.5, 10 to 13
    // gives 11 and 13 to 10 gives 12.
    auto mix = [f](int32_t a, int32_t b) { return a + Trunc(f * static_cast<float>(b - a)); };
    TUIState s;
    s.x = mix(c.x, t.x);
    s.y = mix(c.y, t.y);
    s.width = mix(c.width, t.width);
    s.height = mix(c.height, t.height);
    s.picX = mix(c.picX, t.picX);
    s.picY = mix(c.picY, t.picY);
    s.picWidth = mix(c.picWidth, t.picWidth);
    s.picHeight = mix(c.picHeight, t.picHeight);
    s.textX = mix(c.textX, t.textX);
    s.textY = mix(c.textY, t.textY);
    s.textSize = c.textSize + f * (t.textSize - c.textSize);
    s.alpha = mix(c.alpha, t.alpha);
    s.textAlign = c.textAlign;
    return s;
}

// The text height is size times 600, cut to whole units. Size 0.25 at layout y 100 gives 600 - 150
// - 100 = 350.
int32_t UIFlipTextY(int32_t y, float size) {
    return kUIScreenHeight - Trunc(size * static_cast<float>(kUIScreenHeight)) - y;
}

void CopyUIActions(CUtlVector<TUIAction>* out, const TUIAction* list) {
    out->RemoveAll();
    // A null list counts as empty, so the result still holds the closing zero record and can be
    // walked like any other.
    const int32_t n = list ? UIActionCount(list) : 0;
    out->Extend(n + 1);
    for (int32_t i = 0; i < n; ++i) (*out)[i] = list[i];
    (*out)[n] = TUIAction{0, 0, 0, 0};
}

void CUIControl::SetRandomSource(float (*source)()) { g_UIRandomSource = source; }

float CUIControl::RandomUnitValue() { return g_UIRandomSource ? g_UIRandomSource() : RandomUnit(); }

CUIControl::CUIControl() = default;

// Virtual calls in a destructor stay in this class, so this runs CUIControl::Destroy whatever the
// derived type was. After an earlier Destroy it finds an empty child list and null pointers and
// does nothing.
CUIControl::~CUIControl() { Destroy(); }

TUICreateFn CUIControl::GetCreateFn() const { return CreateBaseControl; }

// A control is made from its description in one pass: children, then its own pictures and texts.
int32_t CUIControl::Create(const CUIControlDesc* desc) {
    // 1. Children first; a child without a priority is drawn one level above this one.
    m_Children.Purge();
    if (desc->childCount > 0) {
        m_Children.Extend(desc->childCount);
        // The count must return to zero here, or AddChild would append the children behind
        // childCount unset slots.
        m_Children.RemoveAll();
    }
    for (int32_t i = 0; i < desc->childCount; ++i) {
        CUIControlDesc* childDesc = desc->children[i];
        if (!childDesc) continue;
        const int32_t saved = childDesc->priority;
        // Priority 0 means not given. The level is written into the description only for the call
        // and restored after it, so the description still reads as not given next time. With
        // priority 10 here, such a child gets 11 and its own child 12.
        if (saved == 0) childDesc->priority = desc->priority + 1;
        CUIControl* child = g_pUI ? g_pUI->CreateControl(childDesc) : nullptr;
        childDesc->priority = saved;
        if (child) AddChild(child, this);
    }

    // 2. The label.
    m_Label = new C2dLabel;
    // The label is made even when the description has no text, so SetText can fill it later.
    m_Label->Reset();

    // 3. Settings and flags.
    m_Id = desc->id;
    m_GroupId = desc->groupId;
    m_Align = desc->align;
    m_BlendTime = desc->blendTime;
    m_BlendPause = desc->blendPause;
    m_BlendAccel = desc->blendAccel;
    m_RandomPeriod = desc->randPeriod;
    m_RandomSpread = desc->randSpread;
    m_RandomPause = desc->randPause;
    m_Locked = (desc->flags & kUIFlagLocked) ? 1 : 0;
    m_Active = (desc->flags & kUIFlagInactive) ? 0 : 1;
    m_KeepOnReset = (desc->flags & kUIFlagKeepOnReset) ? 1 : 0;
    // Both loop bits may be set together; FinishBlend tests ping-pong first, so that one wins.
    m_LoopMode = desc->flags & (kUIFlagPingPong | kUIFlagRepeat);
    m_Ease = desc->flags & kUIFlagEase;
    m_RandomKeepsVisible = (desc->flags & kUIFlagRandomVisible) ? 1 : 0;

    // 4. The current state.
    m_Current = TUIState{};
    m_Current.x = desc->x + desc->offsetX;
    m_Current.y = desc->y + desc->offsetY;
    m_Current.width = desc->width;
    m_Current.height = desc->height;
    // A zero picture or text value means not given and falls back to the control's own, so an
    // explicit 0 cannot be told apart. With x 100 and offsetX 10, picX 0 gives 110 and picX 40
    // gives 50.
    m_Current.picX = (desc->picX ? desc->picX : desc->x) + desc->offsetX;
    m_Current.picY = (desc->picY ? desc->picY : desc->y) + desc->offsetY;
    m_Current.picWidth = desc->picWidth ? desc->picWidth : desc->width;
    m_Current.picHeight = desc->picHeight ? desc->picHeight : desc->height;
    m_Current.alpha = desc->alpha;

    // 5. The text.
    if (desc->text) {
        m_TextAlign = desc->textAlign;
        m_Current.textAlign = desc->textAlign;
        m_Label->SetText(desc->text, m_TextAlign);
        m_TextColor = desc->textColor;
        m_Current.textX = (desc->textX ? desc->textX : desc->x) + desc->offsetX;
        m_Current.textY = (desc->textY ? desc->textY : desc->y) + desc->offsetY;
        m_Current.textSize = desc->textSize;
        m_Label->SetPos(m_Current.textX, UIFlipTextY(m_Current.textY, m_Current.textSize));
        m_Label->SetColor(static_cast<uint32_t>(m_TextColor));
        m_Label->SetTextSize(m_Current.textSize);
        // The text sits one level above its picture; SetPriority keeps the same distance.
        m_Label->SetPriority(desc->priority + 1);
    }

    // 6. The background picture.
    if (desc->texBackground) {
        m_Background = new C2dSprite;
        m_Background->Create();
        m_Background->SetTextureByName(desc->texBackground, 1);
        m_Background->SetPos(m_Current.picX, UIFlipPictureY(m_Current.picY, m_Current.picHeight));
        m_Background->SetSize(m_Current.picWidth, m_Current.picHeight);
        m_Background->SetPriority(desc->priority);
    }

    // 7. Home and target start where the control is; nothing moves or shows yet.
    m_Home = m_Current;
    // Must come after the sprite and m_Home are set, because it copies both: the sprite into
    // m_Shown, the home state into current and target.
    ResetToHome();
    m_Handler = nullptr;
    // Only this control's own link is cleared. The children got theirs in step 1, and AddChild
    // sets this one when a parent takes the control in, so that call has to come after Create.
    m_Parent = nullptr;
    m_Visible = 0;
    return 0;
}

// With the blend end at 0, GetBlendState returns the target, which is now home. Visibility and the
// lock are left as they are, and m_Previous and m_Shown only borrow the background sprite.
void CUIControl::ResetToHome() {
    m_Previous = m_Shown = m_Background;
    m_Current = m_Target = m_Home;
    m_Animating = 0;
    m_RandomActive = 0;
    m_BlendStart = m_BlendEnd = m_RerollTime = m_RandomShowTime = 0.0f;
    m_RandomFlags = 0;
    m_MoveAmplitude[0] = m_MoveAmplitude[1] = 0;
    m_ScaleAmplitude[0] = m_ScaleAmplitude[1] = 0;
    m_AlphaBase = m_AlphaSpread = 0;
}

void CUIControl::Reset() {
    // Keep on reset shields this control alone; its children are still reset below.
    if (!m_KeepOnReset) ResetToHome();
    for (int32_t i = 0; i < m_Children.Count(); ++i)
        if (m_Children[i]->GetTypeId() != kUITypeMouse) m_Children[i]->Reset();
}

void CUIControl::Destroy() {
    for (int32_t i = 0; i < m_Children.Count(); ++i) {
        m_Children[i]->Destroy();
        delete m_Children[i];
    }
    m_Children.Purge();
    if (m_Label) {
        m_Label->Destroy();
        delete m_Label;
        m_Label = nullptr;
    }
    if (m_Background) {
        m_Background->Destroy();
        delete m_Background;
        m_Background = nullptr;
    }
    // These two are never deleted here, only cleared, since they may point at the sprite just
    // freed.
    m_Previous = m_Shown = nullptr;
}

void CUIControl::FinishBlend() {
    if (g_TotalTime < m_BlendEnd || !m_Animating) return;
    // Cleared before StartBlend so that it takes its fresh-start branch, with the full pause and
    // blend time. Left set, the new length would be derived from the old blend start.
    m_Animating = 0;
    if (m_LoopMode & kUIFlagPingPong) {
        // Swapping the ends sends the control back the way it came: after 0 to 100 the next blend
        // runs 100 to 0.
        const TUIState swap = m_Current;
        m_Current = m_Target;
        m_Target = swap;
        StartBlend();
        m_Animating = 1;
    } else if (m_LoopMode & kUIFlagRepeat) {
        // m_Current still holds the state the blend began from, so the control jumps back there
        // and runs to the same target again.
        StartBlend();
        m_Animating = 1;
    } else {
        // The next operation starts from m_Current without catching up, as BeginAnimation only
        // does that while animating.
        m_Current = m_Target;
    }
}

void CUIControl::RandomStep(bool show) {
    if (g_TotalTime >= m_RandomShowTime && m_RandomActive) {
        // The lock set by StartRandom has to go first, or Show(1) would be refused.
        m_Locked = 0;
        if (show) Show(1);
        if (!m_RandomShown) {
            // The hidden control takes its new place at once and only fades in. One that keeps
            // visible blends there from its old place instead.
            if (!m_RandomKeepsVisible) m_Current = m_Target;
            m_Current.alpha = 0;
            // Makes the fade start once per roll, although this branch is entered on every update
            // until the next roll.
            m_RandomShown = 1;
            SetAlpha(m_Target.alpha);
        }
    }
    if (g_TotalTime >= m_RerollTime && m_RandomActive) RerollRandom();
}

void CUIControl::PlaceSpriteAndLabel(const TUIState& s) {
    if (m_Background) {
        m_Background->SetRGBA(WhiteWithAlpha(s.alpha));
        m_Background->SetPos(s.picX, UIFlipPictureY(s.picY, s.picHeight));
    }
    // The label is not resized here, so its y follows m_Current.textSize and not the blended
    // s.textSize. The blended alpha reaches only the sprite.
    if (m_Label) m_Label->SetPos(s.textX, UIFlipTextY(s.textY, m_Current.textSize));
    if (m_Background) m_Background->SetSize(s.picWidth, s.picHeight);
}

void CUIControl::UpdateChildren(const TUIPoint* point) {
    for (int32_t i = 0; i < m_Children.Count(); ++i) m_Children[i]->Update(point);
}

// The order matters: a finished blend is settled before random mode may change the target, and the
// state is read after both so the frame shows their result. Children come last.
void CUIControl::Update(const TUIPoint* point) {
    FinishBlend();
    RandomStep(true);
    TUIState s;
    GetBlendState(&s);
    PlaceSpriteAndLabel(s);
    UpdateChildren(point);
}

void CUIControl::GetBlendState(TUIState* out) const {
    const float now = g_TotalTime;
    // Testing the end first also covers a blend of zero length, so the division below always has a
    // positive divisor. During the pause before m_BlendStart the current state is shown.
    if (now >= m_BlendEnd) {
        *out = m_Target;
    } else if (now <= m_BlendStart) {
        *out = m_Current;
    } else {
        const float t = (now - m_BlendStart) / (m_BlendEnd - m_BlendStart);
        *out = UIBlendStates(m_Current, m_Target, UIBlendFactor(t, m_BlendAccel, m_Ease != 0));
    }
}

void CUIControl::StartBlend() {
    const float now = g_TotalTime;
    // A restart lasts as long as the blend has run: started at 10.0 and restarted at 10.3, it ends
    // at 10.6. Without the second test, a second operation at the very moment of the start would
    // get a length of zero instead of the full blend time.
    if (m_Animating && now != m_BlendStart) {
        m_BlendEnd = 2.0f * now - m_BlendStart;
        m_BlendStart = now;
    } else {
        m_BlendStart = now + m_BlendPause;
        m_BlendEnd = now + m_BlendPause + m_BlendTime;
    }
}

int32_t CUIControl::OnKeyDown(const TUIPoint* point, int32_t key) {
    for (int32_t i = 0; i < m_Children.Count(); ++i)
        if (int32_t r = m_Children[i]->OnKeyDown(point, key)) return r;
    return 0;
}

int32_t CUIControl::OnKeyUp(const TUIPoint* point, int32_t key) {
    for (int32_t i = 0; i < m_Children.Count(); ++i)
        if (int32_t r = m_Children[i]->OnKeyUp(point, key)) return r;
    return 0;
}

// The child now belongs to this control, whose Destroy deletes it, so it must come from new and
// sit in one tree only.
void CUIControl::AddChild(CUIControl* child, CUIControl* parent) {
    if (!child) return;
    child->SetParent(parent);
    m_Children.AddToTail(child);
}

void CUIControl::Open(CUIControl*) { m_Active = 1; }

void CUIControl::Deactivate() { m_Active = 0; }

// The base ignores the argument; hiding and deactivating affect no caller.
void CUIControl::Close(int32_t) {
    Show(0);
    Deactivate();
}

// Changes the current state only, without a blend. The target, which GetPos reads and which is
// drawn once a blend is over, keeps its values.
void CUIControl::SetPos(int32_t x, int32_t y) {
    m_Current.x = x;
    m_Current.y = y;
}

void CUIControl::SetSize(int32_t w, int32_t h) {
    m_Current.width = w;
    m_Current.height = h;
}

void CUIControl::SetPicPos(int32_t x, int32_t y) {
    m_Current.picX = x;
    m_Current.picY = y;
}

void CUIControl::SetPicSize(int32_t w, int32_t h) {
    m_Current.picWidth = w;
    m_Current.picHeight = h;
}

int32_t CUIControl::SetTexture(const char* name, int32_t linear) {
    if (!name || !m_Background) return 1;
    return m_Background->SetTextureByName(name, linear);
}

void CUIControl::SetText(const char* text) {
    if (m_Label) m_Label->SetText(text, m_TextAlign);
}

const char* CUIControl::GetText() const { return m_Label ? m_Label->GetText() : ""; }

void CUIControl::SetTextSize(float size) {
    m_Current.textSize = size;
    if (m_Label) m_Label->SetTextSize(size);
}

void CUIControl::SetTextPos(int32_t x, int32_t y) {
    m_Current.textX = x;
    m_Current.textY = y;
}

// Children keep their own priorities; only this control's text and picture move.
void CUIControl::SetPriority(int32_t priority) {
    if (m_Label) m_Label->SetPriority(priority + 1);
    if (m_Background) m_Background->SetPriority(priority);
}

void CUIControl::Show(int32_t visible) {
    // A locked control returns before its children are reached, so none of its subtree is shown
    // either. Hiding passes the lock.
    if (m_Locked && visible == 1) return;
    if (m_Background) m_Background->Show(visible);
    for (int32_t i = 0; i < m_Children.Count(); ++i) m_Children[i]->Show(visible);
    if (m_Label) m_Label->Show(visible);
    m_Visible = visible ? 1 : 0;
}

void CUIControl::SetEventHandler(TUIEventHandler handler) {
    m_Handler = handler;
    for (int32_t i = 0; i < m_Children.Count(); ++i) m_Children[i]->SetEventHandler(handler);
}

// -1 stands for a control without a background picture.
int32_t CUIControl::GetPriority() const { return m_Background ? m_Background->GetPriority() : -1; }

void CUIControl::GetPos(TUIPoint* out) const {
    if (!out) return;
    out->x = m_Target.x;
    out->y = m_Target.y;
}

void CUIControl::GetCenter(TUIPoint* out) const {
    if (!out) return;
    out->x = m_Target.x + m_Target.width / 2;
    out->y = m_Target.y + m_Target.height / 2;
}

CUIControl* CUIControl::GetRoot() {
    CUIControl* c = m_Parent ? m_Parent : this;
    while (c->GetParent()) c = c->GetParent();
    return c;
}

// Ids need not be unique: the first match in child order wins, and a parent comes before its
// descendants.
CUIControl* CUIControl::FindChild(int32_t id) {
    if (m_Id == id) return this;
    for (int32_t i = 0; i < m_Children.Count(); ++i)
        if (CUIControl* found = m_Children[i]->FindChild(id)) return found;
    return nullptr;
}

CUIControl* CUIControl::GetChild(int32_t index) const {
    if (index < 0 || index >= m_Children.Count()) return nullptr;
    return m_Children[index];
}

// Tests the current state, not the blended one, so during a blend the rectangle is the one it
// started from. Both edges count: x 10 with width 20 accepts 10 to 30.
bool CUIControl::HitTest(const TUIPoint* p) const {
    if (!p) return false;
    return m_Current.x <= p->x && p->x <= m_Current.x + m_Current.width && m_Current.y <= p->y &&
           p->y <= m_Current.y + m_Current.height;
}

// ---------------------------------------------------------------- animation

bool CUIControl::BeginAnimation(bool testRandom) {
    if (testRandom && m_RandomActive) {
        ReportMessage("WARNING: animation while Random active");
        return false;
    }
    // Freezes the control where it is now, so the new blend starts there without a jump. Reading
    // and writing m_Current together works because UIBlendStates returns a finished copy.
    if (m_Animating) GetBlendState(&m_Current);
    return true;
}

void CUIControl::EndAnimation(bool immediate) {
    // StartBlend must see the old m_Animating to tell a restart from a fresh start, so the flag is
    // set after it. An immediate change leaves the blend times alone; if the end has passed, the
    // new target shows at once.
    if (!immediate) StartBlend();
    m_Animating = 1;
}

void CUIControl::AnchorShift(TUIState* s, int32_t dw, int32_t dh, bool withMode5) const {
    int32_t dx, dy;
    AnchorOffset(dw, dh, withMode5, &dx, &dy);
    ShiftPositions(s, dx, dy);
}

void CUIControl::AnchorOffset(int32_t w, int32_t h, bool withMode5, int32_t* ox, int32_t* oy) const {
    *ox = *oy = 0;
    switch (m_Align) {
        case kUIAlignRight: *ox = -w; break;
        case kUIAlignBottom: *oy = -h; break;
        case kUIAlignBottomRight: *ox = -w, *oy = -h; break;
        // The division cuts towards zero, so an odd width of 5 shifts by -2.
        case kUIAlignCentre: *ox = -w / 2, *oy = -h / 2; break;
        case kUIAlignMiddle:
            if (withMode5) *oy = -h / 2;
            break;
        default: break;
    }
}

void CUIControl::MoveBy(int32_t dx, int32_t dy) {
    if (!BeginAnimation(true)) return;
    // The shift is added to the target, not to where the control is, so moves add up: two calls of
    // 50 from x 100 end at 200 even if the second comes mid-blend.
    ShiftPositions(&m_Target, dx, dy);
    EndAnimation(false);
}

void CUIControl::MoveTo(int32_t x, int32_t y) {
    if (!BeginAnimation(true)) return;
    SetPositions(&m_Target, x, y);
    EndAnimation(false);
}

void CUIControl::MoveToAligned(int32_t x, int32_t y, int32_t immediate) {
    if (!BeginAnimation(true)) return;
    int32_t ox, oy;
    AnchorOffset(m_Current.picWidth, m_Current.picHeight, true, &ox, &oy);
    SetPositions(&m_Target, x + ox, y + oy);
    EndAnimation(immediate != 0);
}

void CUIControl::ResizeTo(int32_t w, int32_t h, int32_t immediate) {
    // -1 keeps that dimension, and 0 is a valid size; anything lower is refused before any state
    // changes.
    if (w < -1 || h < -1) return;
    if (!BeginAnimation(true)) return;
    const int32_t dw = w == -1 ? 0 : w - m_Target.width;
    const int32_t dh = h == -1 ? 0 : h - m_Target.height;
    if (w != -1) m_Target.width = m_Target.picWidth = w;
    if (h != -1) m_Target.height = m_Target.picHeight = h;
    // With the right edge anchored, x 200 and width 100 grown to 150 gives dw 50 and x 150, so the
    // edge stays at 300.
    AnchorShift(&m_Target, dw, dh, true);
    EndAnimation(immediate != 0);
}

void CUIControl::ScaleBy(int32_t dw, int32_t dh) {
    if (!BeginAnimation(true)) return;
    m_Target.width += dw;
    m_Target.picWidth += dw;
    m_Target.height += dh;
    m_Target.picHeight += dh;
    AnchorShift(&m_Target, dw, dh, false);
    EndAnimation(false);
}

void CUIControl::ScaleTo(int32_t w, int32_t h) {
    if (w < 0 || h < 0) return;
    if (!BeginAnimation(true)) return;
    // Taken before the target is overwritten, as the anchor shift needs the old size.
    const int32_t dw = w - m_Target.width, dh = h - m_Target.height;
    m_Target.width = m_Target.picWidth = w;
    m_Target.height = m_Target.picHeight = h;
    AnchorShift(&m_Target, dw, dh, false);
    EndAnimation(false);
}

void CUIControl::ScalePercent(int32_t pw, int32_t ph) {
    if (pw < 0 || ph < 0) return;
    if (!BeginAnimation(true)) return;
    const float tw = static_cast<float>(m_Target.width), th = static_cast<float>(m_Target.height);
    // The argument is the new size in percent, not the growth: 50 on a width of 200 gives -100,
    // and 100 gives 0. The picture gets the same number of units, not the same percentage.
    const int32_t dw = Trunc(static_cast<float>(pw) * tw * 0.01f - tw);
    const int32_t dh = Trunc(static_cast<float>(ph) * th * 0.01f - th);
    m_Target.width += dw;
    m_Target.picWidth += dw;
    m_Target.height += dh;
    m_Target.picHeight += dh;
    AnchorShift(&m_Target, dw, dh, false);
    EndAnimation(false);
}

void CUIControl::SetAlpha(int32_t alpha) {
    // Skips the random-mode check because RandomStep itself fades the control in through this
    // method while random mode is active.
    BeginAnimation(false);
    m_Target.alpha = alpha;
    EndAnimation(false);
}

// ---------------------------------------------------------------- random mode

void CUIControl::StartRandom(int32_t a, int32_t b, int32_t flags) {
    if (a < 0 || b < 0) return;
    // Zero flags pass even during an animation, since RerollRandom calls with them only to set the
    // next times.
    if (m_Animating && flags != 0) {
        ReportMessage("WARNING: Random while animation active");
        return;
    }
    // On the first start, begin from the settled target. The target itself is not rolled here, so
    // the first appearance is at the old place and new ones follow from the first re-roll.
    if (m_RandomFlags == 0 && flags != 0) m_Current = m_Target;
    if (flags & kUIRandMove) {
        m_MoveAmplitude[0] = a;
        m_MoveAmplitude[1] = b;
    }
    if (flags & kUIRandScale) {
        m_ScaleAmplitude[0] = a;
        m_ScaleAmplitude[1] = b;
    }
    if (flags & kUIRandAlpha) {
        m_AlphaBase = a;
        m_AlphaSpread = b;
    }
    if (!m_RandomKeepsVisible) {
        Show(0);
        // Keeps Show(1) from revealing the control before m_RandomShowTime, when RandomStep
        // unlocks it.
        m_Locked = 1;
    }
    const float now = g_TotalTime;
    m_RandomShowTime = now + m_RandomPause;
    // The spread goes both ways: now 10, pause 1, period 5, spread 2 and a draw of 0.75 give 10 +
    // 1 + 5 + 1 = 17.
    m_RerollTime = now + m_RandomPause + m_RandomPeriod + (2.0f * RandomUnitValue() - 1.0f) * m_RandomSpread;
    // Flags add up over calls, so move and scale can be started separately with their own
    // amplitudes. Flags given in one call share a and b.
    m_RandomFlags |= flags;
    m_RandomActive = 1;
    m_RandomShown = 0;
}

// The move has to come before the scale: it overwrites the target positions and would drop the
// anchor shift that RandomizeScale adds to them. The final call keeps the amplitudes and flags.
void CUIControl::RerollRandom() {
    if (m_RandomFlags & kUIRandMove) RandomizeMove();
    if (m_RandomFlags & kUIRandScale) RandomizeScale();
    if (m_RandomFlags & kUIRandAlpha) RandomizeAlpha();
    StartRandom(0, 0, 0);
}

void CUIControl::RandomizeMove() {
    const float r1 = RandomUnitValue(), r2 = RandomUnitValue();
    // The draw maps to -amplitude up to amplitude: 50 with a draw of 0.75 gives 75 - 50 = 25.
    // Offsets are taken from home, so repeated rolls do not drift away.
    const int32_t dx =
        Trunc(2.0f * r1 * static_cast<float>(m_MoveAmplitude[0]) - static_cast<float>(m_MoveAmplitude[0]));
    const int32_t dy =
        Trunc(2.0f * r2 * static_cast<float>(m_MoveAmplitude[1]) - static_cast<float>(m_MoveAmplitude[1]));
    m_Target.x = m_Home.x + dx;
    m_Target.picX = m_Home.picX + dx;
    m_Target.textX = m_Home.textX + dx;
    m_Target.y = m_Home.y + dy;
    m_Target.picY = m_Home.picY + dy;
    m_Target.textY = m_Home.textY + dy;
}

void CUIControl::RandomizeScale() {
    const float r1 = RandomUnitValue(), r2 = RandomUnitValue();
    const int32_t dw =
        Trunc(2.0f * r1 * static_cast<float>(m_ScaleAmplitude[0]) - static_cast<float>(m_ScaleAmplitude[0]));
    const int32_t dh =
        Trunc(2.0f * r2 * static_cast<float>(m_ScaleAmplitude[1]) - static_cast<float>(m_ScaleAmplitude[1]));
    m_Target.width = m_Home.width + dw;
    m_Target.picWidth = m_Home.picWidth + dw;
    m_Target.height = m_Home.height + dh;
    m_Target.picHeight = m_Home.picHeight + dh;
    AnchorShift(&m_Target, dw, dh, false);
}

void CUIControl::RandomizeAlpha() {
    const float r = RandomUnitValue();
    // Ranges around the base by the spread: base 128, spread 100 and a draw of 0.25 give 50 + 128
    // - 100 = 78. The result is not clamped here, only when drawn.
    m_Target.alpha = Trunc(2.0f * r * static_cast<float>(m_AlphaSpread) + static_cast<float>(m_AlphaBase) -
                           static_cast<float>(m_AlphaSpread));
}

void CUIControl::Fallback() {
    if (m_Animating) ReportMessage("WARNING: MoveRand while animation active");
    m_Target = m_Current = m_Home;
    // The blend ends now, so the control jumps home. With m_Animating set below, the next
    // FinishBlend closes it or, in a loop mode, starts the loop again.
    m_BlendStart = m_BlendEnd = g_TotalTime;
    m_RandomFlags = 0;
    m_Animating = 1;
    m_RandomActive = 0;
}

// ---------------------------------------------------------------- groups

void CUIControl::ForEachInGroup(int32_t group, TUIGroupFn fn, void* user) {
    for (int32_t i = 0; i < m_Children.Count(); ++i) {
        CUIControl* child = m_Children[i];
        // fn runs before the child's own subtree is visited, so it must not delete the child or
        // alter the child lists being walked.
        if (group == -2 || child->GetGroupId() == group) fn(child, user);
        child->ForEachInGroup(group, fn, user);
    }
}

void CUIControl::UncheckRadioGroup(int32_t group) {
    for (int32_t i = 0; i < m_Children.Count(); ++i) {
        CUIControl* child = m_Children[i];
        if (child->GetTypeId() == kUITypeRadioButton && child->GetGroupId() == group) child->SetChecked(0);
        // The search goes on below every child, whatever its type or group, so nested radio
        // buttons are reached too.
        child->UncheckRadioGroup(group);
    }
}

void CUIControl::ShowOnlyGroup(int32_t group) {
    for (int32_t i = 0; i < m_Children.Count(); ++i) {
        CUIControl* child = m_Children[i];
        // Show also sets the child's whole subtree, so the recursion has to follow it and correct
        // the descendants by their own group. A matching control below a hidden parent is thus
        // still shown, unless locked.
        child->Show(child->GetGroupId() == group ? 1 : 0);
        child->ShowOnlyGroup(group);
    }
}

void CUIControl::ShowAllButGroup(int32_t group) {
    for (int32_t i = 0; i < m_Children.Count(); ++i) {
        CUIControl* child = m_Children[i];
        // The same top-down order as ShowOnlyGroup with the test reversed; this control itself is
        // not changed.
        child->Show(child->GetGroupId() != group ? 1 : 0);
        child->ShowAllButGroup(group);
    }
}
