// Buttons, check boxes and radio buttons.
#include "ui/controls/uibutton.h"

#include "ui/core/sprite2d.h"
#include "ui/core/ui.h"

namespace {

// Turns the pointer position and mouse 1 into pictures, sounds and posted action lists. Key events
// move m_State, and Update reads it together with the hit test to choose the one picture to show,
// so a press changes the picture on the next update. Lists are copied from the description in
// Create and handed to the root dialog by PostAction when something happens. The check box puts a
// tick sprite and its flag on top of this, and the radio button replaces just the release
// handling. Sprites belong to the control that made them and are freed in its Destroy or
// destructor.
CUIControl* CreateButton() { return new CUIButton; }
CUIControl* CreateCheckBox() { return new CUICheckBox; }
CUIControl* CreateRadioButton() { return new CUIRadioButton; }

uint32_t White(int32_t alpha) {
    // Clamped before the shift, so a blended alpha that overshoots cannot wrap: 300 becomes 255
    // and -5 becomes 0. An alpha of 128 gives 0x80FFFFFF.
    const uint32_t a = static_cast<uint32_t>(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha);
    return (a << 24) | 0x00FFFFFFu;
}

void FreeSprite(C2dSprite*& sprite) {
    if (!sprite) return;
    sprite->Destroy();
    delete sprite;
    // The caller's pointer is cleared, so Destroy may run again from the destructor without
    // freeing the sprite twice.
    sprite = nullptr;
}

void PlaceOn(C2dSprite* sprite, const TUIState& s) {
    if (!sprite) return;
    sprite->SetPos(s.picX, UIFlipPictureY(s.picY, s.picHeight));
    sprite->SetSize(s.picWidth, s.picHeight);
}

void PlayMenuSound(int32_t index) {
    if (g_pUI) g_pUI->PlayMenuSound(index);
}

}  // namespace

C2dSprite* MakeUISprite(const TUIState& s, int32_t priority, const char* texture) {
    C2dSprite* sprite = new C2dSprite;
    sprite->Create();
    sprite->SetPriority(priority);
    if (texture) sprite->SetTextureByName(texture, 1);
    PlaceOn(sprite, s);
    return sprite;
}

// ---------------------------------------------------------------- CUIButton

TUICreateFn CUIButton::GetCreateFn() const { return CreateButton; }

CUIButton::~CUIButton() { Destroy(); }

int32_t CUIButton::Create(const CUIControlDesc* desc) {
    CUIControl::Create(desc);
    m_Hover = MakeUISprite(m_Current, desc->priority, desc->texHovered);
    m_Pressed = MakeUISprite(m_Current, desc->priority, desc->texPressed);
    m_ReleasedOutside = MakeUISprite(m_Current, desc->priority, desc->texUnhovered);
    const TUIActionList* lists[kUIPendKinds] = {};
    lists[kUIPendHover] = &desc->onHover;
    lists[kUIPendUnhover] = &desc->onUnhover;
    lists[kUIPendPress] = &desc->onPress;
    lists[kUIPendRelease] = &desc->onRelease;
    lists[kUIPendClick] = &desc->onClick;
    lists[kUIPendCheck] = &desc->onCheck;
    lists[kUIPendUncheck] = &desc->onUncheck;
    // Each kind is dereferenced here, so a kind added to the enumeration needs its own line in the
    // table above, or this reads through null.
    for (int32_t k = 0; k < kUIPendKinds; ++k) CopyUIActions(&m_Lists[k], lists[k]->records);
    m_State = 0;
    m_Hovered = 0;
    m_SoundState = desc->soundState;
    return 0;
}

void CUIButton::Reset() {
    CUIControl::Reset();
    m_State = 0;
    m_Hovered = 0;
}

void CUIButton::Destroy() {
    FreeSprite(m_Hover);
    FreeSprite(m_Pressed);
    FreeSprite(m_ReleasedOutside);
    for (CUtlVector<TUIAction>& list : m_Lists) list.Purge();
    CUIControl::Destroy();
}

void CUIButton::Deactivate() {
    m_Active = 0;
    // Forgets a press in progress, so a release that arrives after the button is active again is
    // not taken for a click.
    m_State = 0;
}

void CUIButton::SetPriority(int32_t priority) {
    CUIControl::SetPriority(priority);
    for (C2dSprite* s : {m_Hover, m_Pressed, m_ReleasedOutside})
        if (s) s->SetPriority(priority);
}

void CUIButton::Show(int32_t visible) {
    // A locked button refuses to be shown but can still be hidden, which Update relies on.
    if (m_Locked && visible == 1) return;
    CUIControl::Show(visible);
    for (C2dSprite* s : {m_Hover, m_Pressed, m_ReleasedOutside})
        if (s) s->Show(visible);
}

void CUIButton::PostAction(int32_t kind) {
    if (kind < 0 || kind >= kUIPendKinds) return;
    // The dialog keeps this pointer and not a copy, so the list must stay unchanged in memory
    // until the dialog has run or dropped it.
    GetRoot()->SetPending(kind, m_Lists[kind].Base());
}

void CUIButton::SetHoverTexture(const char* name) {
    if (name && m_Hover) m_Hover->SetTextureByName(name, 1);
}

void CUIButton::SetPressedTexture(const char* name) {
    if (name && m_Pressed) m_Pressed->SetTextureByName(name, 1);
}

void CUIButton::SetReleasedTexture(const char* name) {
    if (name && m_ReleasedOutside) m_ReleasedOutside->SetTextureByName(name, 1);
}

void CUIButton::PlaceSprites(const TUIState& s) {
    for (C2dSprite* sprite : {m_Background, m_Hover, m_Pressed, m_ReleasedOutside})
        if (sprite) sprite->SetPos(s.picX, UIFlipPictureY(s.picY, s.picHeight));
    if (m_Label) m_Label->SetPos(s.textX, UIFlipTextY(s.textY, m_Current.textSize));
    for (C2dSprite* sprite : {m_Background, m_Hover, m_Pressed, m_ReleasedOutside})
        if (sprite) sprite->SetSize(s.picWidth, s.picHeight);
}

void CUIButton::UpdatePicture(const TUIPoint* point, const TUIState& s) {
    // Show turns on all the pictures at once; this puts out those that are neither current nor
    // previous.
    for (C2dSprite* sprite : {m_Background, m_Hover, m_Pressed, m_ReleasedOutside})
        if (sprite && sprite != m_Previous && sprite != m_Shown) sprite->Show(0);
    if (!m_Active) return;
    C2dSprite* next;
    if (HitTest(point)) {
        if (!m_Hovered) {
            // The flag makes entering a single event: the sound and the hover list come once, not
            // on each update while the pointer stays.
            m_Hovered = 1;
            if (m_SoundState == 0) PlayMenuSound(kMenuSoundHover);
            PostAction(kUIPendHover);
        }
        next = m_State == 1 ? m_Pressed : m_Hover;
    } else {
        if (m_Hovered) {
            m_Hovered = 0;
            PostAction(kUIPendUnhover);
        }
        next = m_State == 1 ? m_ReleasedOutside : m_Background;
    }
    // Hiding must come before showing. While the picture does not change, m_Previous and m_Shown
    // are the same sprite, and the other order would leave it dark.
    if (m_Previous) {
        m_Previous->Show(0);
        m_Previous->SetRGBA(White(0));
    }
    m_Previous = m_Shown;
    m_Shown = next;
    if (m_Shown) {
        m_Shown->Show(1);
        m_Shown->SetRGBA(White(s.alpha));
    }
}

void CUIButton::Update(const TUIPoint* point) {
    RandomStep(false);
    FinishBlend();
    if (m_Locked) {
        Show(0);
        return;
    }
    TUIState s;
    GetBlendState(&s);
    PlaceSprites(s);
    UpdatePicture(point, s);
}

int32_t CUIButton::OnKeyDown(const TUIPoint* point, int32_t key) {
    if (m_Locked || !m_Active || key != kUIKeyMouse1) return 0;
    if (HitTest(point)) {
        if (m_State == 0) {
            PostAction(kUIPendPress);
            m_State = 1;
        }
    } else if (m_State != 1) {
        // A press outside is remembered as 2, so dragging onto the button and releasing there is
        // no click. A press already held inside stays 1.
        m_State = 2;
    }
    return 0;
}

void CUIButton::PlayClickSound() {
    if (m_SoundState == 0) PlayMenuSound(kMenuSoundClick);
    if (m_SoundState == 2) PlayMenuSound(kMenuSoundHit);
}

int32_t CUIButton::OnKeyUp(const TUIPoint* point, int32_t key) {
    if (m_Locked || !m_Active || key != kUIKeyMouse1) return 0;
    if (m_State == 1) {
        if (HitTest(point)) {
            PlayClickSound();
            if (m_Handler) {
                if (int32_t r = m_Handler(this, kUIEventClick)) {
                    // This early return skips the reset at the end, so the state is cleared here
                    // too; otherwise the button would stay pressed.
                    m_State = 0;
                    return r;
                }
            }
            if (m_GroupId == kArrowDownGroup && m_Parent)
                m_Parent->StepDown(0);
            else if (m_GroupId == kArrowUpGroup && m_Parent)
                m_Parent->StepUp(0);
            else
                PostAction(kUIPendClick);
        } else {
            PostAction(kUIPendRelease);
        }
    }
    m_State = 0;
    return 0;
}

// ---------------------------------------------------------------- CUICheckBox

TUICreateFn CUICheckBox::GetCreateFn() const { return CreateCheckBox; }

// The base destructor runs CUIButton::Destroy, not the override of this class, so the tick has to
// be freed here.
CUICheckBox::~CUICheckBox() { FreeSprite(m_Tick); }

int32_t CUICheckBox::Create(const CUIControlDesc* desc) {
    CUIButton::Create(desc);
    m_Tick = MakeUISprite(m_Current, desc->priority, desc->texChecked);
    m_Ticked = 0;
    return 0;
}

void CUICheckBox::Destroy() {
    FreeSprite(m_Tick);
    CUIButton::Destroy();
}

void CUICheckBox::Update(const TUIPoint* point) {
    // Tested before m_Active, so that a box both locked and inactive is still hidden.
    if (m_Locked) {
        Show(0);
        return;
    }
    if (!m_Active) return;
    CUIButton::Update(point);
    if (!m_Tick) return;
    TUIState s;
    GetBlendState(&s);
    PlaceOn(m_Tick, s);
    // The tick sprite is touched when it disagrees with the flag. This is how a click, which
    // changes just m_Ticked, becomes visible.
    if ((m_Ticked != 0) != m_Tick->IsShown()) {
        if (m_Ticked && !m_Locked) {
            m_Tick->Show(1);
            m_Tick->SetRGBA(White(s.alpha));
        } else {
            m_Tick->Show(0);
            m_Tick->SetRGBA(White(0));
        }
    }
}

int32_t CUICheckBox::OnKeyUp(const TUIPoint* point, int32_t key) {
    if (!m_Active || m_Locked || key != kUIKeyMouse1) return 0;
    int32_t result = 0;
    if (m_State == 1 && HitTest(point)) {
        PlayMenuSound(kMenuSoundClick);
        // Toggled before the handler runs, so IsChecked already answers the new value there.
        // Unlike in CUIButton, the handler's result does not hold back the lists; it is just
        // returned.
        m_Ticked = m_Ticked ? 0 : 1;
        if (m_Handler) result = m_Handler(this, kUIEventClick);
        PostAction(kUIPendClick);
        PostAction(m_Ticked ? kUIPendCheck : kUIPendUncheck);
    }
    m_State = 0;
    return result;
}

void CUICheckBox::SetPriority(int32_t priority) {
    CUIButton::SetPriority(priority);
    if (m_Tick) m_Tick->SetPriority(priority + 1);
}

void CUICheckBox::Show(int32_t visible) {
    if (m_Locked && visible == 1) return;
    CUIButton::Show(visible);
    // Showing turns the tick on whatever m_Ticked says; the next Update of an active box hides it
    // again if it is not ticked.
    if (m_Tick) m_Tick->Show(visible);
}

void CUICheckBox::SetChecked(int32_t on) {
    // Sets the state from code: no sound, no handler and no lists. A locked box keeps the flag
    // while its tick stays hidden, and Update shows it once the box is unlocked and active.
    m_Ticked = on ? 1 : 0;
    if (!m_Tick) return;
    if (m_Ticked && !m_Locked) {
        m_Tick->Show(1);
        m_Tick->SetRGBA(White(255));
    } else {
        m_Tick->Show(0);
        m_Tick->SetRGBA(White(0));
    }
}

void CUICheckBox::SetCheckedTexture(const char* name) {
    if (name && m_Tick) m_Tick->SetTextureByName(name, 1);
}

// ---------------------------------------------------------------- CUIRadioButton

TUICreateFn CUIRadioButton::GetCreateFn() const { return CreateRadioButton; }

int32_t CUIRadioButton::OnKeyUp(const TUIPoint* point, int32_t key) {
    if (!m_Active || m_Locked || key != kUIKeyMouse1) return 0;
    int32_t result = 0;
    if (m_State == 1 && HitTest(point)) {
        PlayMenuSound(kMenuSoundClick);
        // The group is cleared first and this button ticked after, so it ends up ticked even if it
        // was among those cleared.
        GetRoot()->UncheckRadioGroup(m_GroupId);
        m_Ticked = 1;
        if (m_Handler) result = m_Handler(this, kUIEventClick);
        PostAction(kUIPendClick);
        PostAction(kUIPendCheck);
    }
    m_State = 0;
    return result;
}
