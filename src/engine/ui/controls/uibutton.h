// Buttons, check boxes and radio buttons.
//
// CUIButton ("button", 256) shows one of four pictures: the background at
// rest, the hover picture while the pointer is on it, the pressed picture
// while mouse 1 pressed on it is held on it, the released-outside picture
// while it is held elsewhere. Its state: 0 idle, 1 pressed inside, 2 a press
// that began outside (which never presses it). A release inside after a
// press inside is a click: the click sound (sound state 0) or the hit sound
// (sound state 2), the click event (1) to the handler, and, unless the
// handler handled it, the arrow role of its group (a slider's StepDown or
// StepUp) or its click list. A release outside after a press inside posts
// the release list. The lists are posted to the root dialog (SetPending),
// never run by the button.
//
// CUICheckBox ("checkbox", 272) adds a tick picture that shows while it is
// ticked; a click toggles it and posts the click list and the check or
// uncheck list. CUIRadioButton ("radiobutton", 288) unticks the other radio
// buttons of its group under the same root and ticks itself; clicking a
// ticked one keeps it ticked.
#pragma once
#include <cstdint>

#include "ui/core/uicontrol.h"

// Group ids of a slider's arrow buttons.
const int32_t kArrowDownGroup = 2001001001;
const int32_t kArrowUpGroup = 2001001002;
const int32_t kThumbGroup = 2001001003;

class CUIButton : public CUIControl {
public:
    ~CUIButton() override;

    int32_t GetTypeId() const override { return kUITypeButton; }
    const char* GetTypeName() const override { return "button"; }
    TUICreateFn GetCreateFn() const override;

    int32_t Create(const CUIControlDesc* desc) override;
    void Reset() override;
    void Destroy() override;
    void Update(const TUIPoint* point) override;
    int32_t OnKeyDown(const TUIPoint* point, int32_t key) override;
    int32_t OnKeyUp(const TUIPoint* point, int32_t key) override;
    void Deactivate() override;
    void SetPriority(int32_t priority) override;
    void Show(int32_t visible) override;
    int32_t GetState() const override { return m_State; }
    // Posts this button's list of that kind to its root dialog.
    void PostAction(int32_t kind) override;
    void SetSoundState(int32_t state) override { m_SoundState = state; }

    void SetHoverTexture(const char* name);
    void SetPressedTexture(const char* name);
    void SetReleasedTexture(const char* name);
    int32_t GetSoundState() const { return m_SoundState; }
    bool IsHovered() const { return m_Hovered != 0; }
    C2dSprite* GetHoverSprite() const { return m_Hover; }
    C2dSprite* GetPressedSprite() const { return m_Pressed; }
    C2dSprite* GetReleasedSprite() const { return m_ReleasedOutside; }

protected:
    // The background, hover, pressed and released-outside sprites placed on
    // the blended picture rectangle, and the label.
    void PlaceSprites(const TUIState& s);
    // Steps 4 to 7 of Update: the hover state and the picture that shows.
    void UpdatePicture(const TUIPoint* point, const TUIState& s);
    void PlayClickSound();

    C2dSprite* m_Hover = nullptr;
    C2dSprite* m_Pressed = nullptr;
    C2dSprite* m_ReleasedOutside = nullptr;
    int32_t m_State = 0;
    int32_t m_SoundState = 0;
    uint8_t m_Hovered = 0;
    CUtlVector<TUIAction> m_Lists[kUIPendKinds];
};

class CUICheckBox : public CUIButton {
public:
    ~CUICheckBox() override;

    int32_t GetTypeId() const override { return kUITypeCheckBox; }
    const char* GetTypeName() const override { return "checkbox"; }
    TUICreateFn GetCreateFn() const override;

    int32_t Create(const CUIControlDesc* desc) override;
    void Destroy() override;
    void Update(const TUIPoint* point) override;
    int32_t OnKeyUp(const TUIPoint* point, int32_t key) override;
    void SetPriority(int32_t priority) override;
    void Show(int32_t visible) override;
    void SetChecked(int32_t on) override;
    bool IsChecked() const override { return m_Ticked != 0; }
    void SetCheckedTexture(const char* name);
    C2dSprite* GetTickSprite() const { return m_Tick; }

protected:
    C2dSprite* m_Tick = nullptr;
    uint8_t m_Ticked = 0;
};

class CUIRadioButton : public CUICheckBox {
public:
    int32_t GetTypeId() const override { return kUITypeRadioButton; }
    const char* GetTypeName() const override { return "radiobutton"; }
    TUICreateFn GetCreateFn() const override;

    int32_t OnKeyUp(const TUIPoint* point, int32_t key) override;
};

// Makes a sprite on a picture rectangle with a priority and, when named, a picture (filtered).
C2dSprite* MakeUISprite(const TUIState& s, int32_t priority, const char* texture);
