// CUIDialog ("dialog", type 32): a screen of the interface, and CUIWindow
// ("window", type 16), a plain container.
//
// A dialog owns the controls of its screen, gets the input from CUI::Frame
// while it is open (active), runs the action lists its buttons post, and
// fires its "decal" children (the bullet holes of the menus): decals of
// group 2002001001 on mouse clicks, of group 2002001002 on `showgroup`.
//
// Opening and closing: Open(caller) activates and resets the dialog, starts
// its countdown, raises the opened event (16) and runs its `onopen` list; a
// key that is still held from the previous screen (Enter or Esc) is
// swallowed once. Close raises the closed event (17) and, when the dialog
// was called by another (`calldlg`), re-opens the caller or, with
// closeCallers set, closes the whole chain of callers. There is no dialog
// stack beyond that chain.
//
// Keys: mouse 1 and the other keys go to the children; Enter, Esc and F12
// go nowhere on the way down (F12 takes a screenshot, CUI::Frame); a
// released Esc raises the back event (2) and, unless the handler handles
// it, closes the dialog.
//
// Pending lists: a button posts one of its seven lists with SetPending; the
// dialog runs them at the end of its Update in the order unhover, hover,
// press, release, click, check, uncheck, and CUI::Frame clears them at the
// start of the dialog's next frame.
#pragma once
#include <cstdint>

#include "ui/core/uicontrol.h"

// Group ids with a role among a dialog's children.
const int32_t kDecalGroupClick = 2002001001;
const int32_t kDecalGroupShow = 2002001002;
// The cursor's child that shows a dialog's countdown score.
const int32_t kCursorScoreId = 2101002001;

class CUIWindow : public CUIControl {
public:
    int32_t GetTypeId() const override { return kUITypeWindow; }
    const char* GetTypeName() const override { return "window"; }
    TUICreateFn GetCreateFn() const override;
};

class CUIDialog : public CUIControl {
public:
    ~CUIDialog() override;

    int32_t GetTypeId() const override { return kUITypeDialog; }
    const char* GetTypeName() const override { return "dialog"; }
    TUICreateFn GetCreateFn() const override;

    int32_t Create(const CUIControlDesc* desc) override;
    void Destroy() override;
    void ClearPending() override;
    void Update(const TUIPoint* point) override;
    int32_t OnKeyDown(const TUIPoint* point, int32_t key) override;
    int32_t OnKeyUp(const TUIPoint* point, int32_t key) override;
    void AddChild(CUIControl* child, CUIControl* parent) override;
    void Open(CUIControl* caller) override;
    void Close(int32_t closeCallers) override;
    bool IsOpen() const override { return m_Active != 0; }
    void SetPending(int32_t kind, const TUIAction* list) override;
    void RunPending(int32_t kind) override;
    // Runs an action list on this dialog's controls (a missing control is skipped).
    void OnAction(const TUIAction* list) override;

    CUIControl* GetCaller() const { return m_Caller; }
    int32_t GetScore() const { return m_Score; }
    int32_t GetMaxDecals() const { return m_MaxDecals; }
    int32_t GetDecalCount(int32_t group) const;
    CUIControl* GetDecal(int32_t group, int32_t index) const;

private:
    // Fills a decal list from its templates up to the maximum.
    void FillDecals(const CUIControlDesc* desc, int32_t group);
    // Fires the next decal of a list; false when the list has none to fire.
    bool FireDecal(int32_t group);
    void RunAction(const TUIAction& action);
    void Countdown();

    CUIControl* m_Caller = nullptr;
    CUtlVector<TUIAction> m_OpenActions;
    CUtlVector<CUIControl*> m_DecalsA;  // group 2002001001, fired by clicks
    CUtlVector<CUIControl*> m_DecalsB;  // group 2002001002, fired by showgroup
    uint8_t m_EnterHeld = 0;
    uint8_t m_EscHeld = 0;
    float m_TimerInterval = 1e30f;
    float m_TimerStart = 0.0f;
    int32_t m_Score = 0;
    int32_t m_MaxDecals = 0;
    int32_t m_NextDecalB = 0;
    int32_t m_NextDecalA = 0;
    uint8_t m_Mouse1Handled = 0;
    const TUIAction* m_Pending[kUIPendKinds] = {};
};
