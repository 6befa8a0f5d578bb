// CUIDialog and CUIWindow.
#include "ui/controls/uidialog.h"

#include "core/util/utils.h"
#include "ui/core/ui.h"
#include "ui/core/uilinks.h"
#include "core/host.h"

namespace {

// Runs a menu screen: it opens and closes, passes input to its controls, fires decals and carries
// out action lists. Controls post at most one list of each kind through SetPending, and Update
// runs them after the base update, through OnAction and RunAction. Those actions change child
// controls or move to another dialog, with m_Caller remembering which dialog to return to. Decals
// are children that are also kept in two lists, which FireDecal uses in rotation.
CUIControl* CreateWindowControl() { return new CUIWindow; }
CUIControl* CreateDialogControl() { return new CUIDialog; }

void ShowAndUnlock(CUIControl* c, void*) {
    // Unlocking comes first because a locked control, such as a button, ignores Show(1).
    c->SetLocked(0);
    c->Show(1);
}

void HideAndLock(CUIControl* c, void*) {
    c->Show(0);
    c->SetLocked(1);
}

void MoveMember(CUIControl* c, void* user) {
    const TUIAction* a = static_cast<const TUIAction*>(user);
    c->MoveBy(a->b, a->c);
}

// The order in which the pending lists run.
const int32_t kPendingOrder[kUIPendKinds] = {kUIPendUnhover, kUIPendHover, kUIPendPress,  kUIPendRelease,
                                             kUIPendClick,   kUIPendCheck, kUIPendUncheck};

}  // namespace

TUICreateFn CUIWindow::GetCreateFn() const { return CreateWindowControl; }

TUICreateFn CUIDialog::GetCreateFn() const { return CreateDialogControl; }

CUIDialog::~CUIDialog() { Destroy(); }

int32_t CUIDialog::Create(const CUIControlDesc* desc) {
    m_MaxDecals = desc->maxDecals;
    // Emptied before the base Create, so that decals passing through AddChild during that call
    // stay listed.
    m_DecalsA.RemoveAll();
    m_DecalsB.RemoveAll();
    CUIControl::Create(desc);
    FillDecals(desc, kDecalGroupShow);
    FillDecals(desc, kDecalGroupClick);
    CopyUIActions(&m_OpenActions, desc->onOpen.records);
    m_Active = 0;
    m_EnterHeld = m_EscHeld = 0;
    m_TimerStart = 0.0f;
    m_Score = 0;
    m_NextDecalA = m_NextDecalB = 0;
    m_Mouse1Handled = 0;
    for (const TUIAction*& p : m_Pending) p = nullptr;
    m_TimerInterval = desc->timerInterval;
    m_Caller = nullptr;
    return 0;
}

void CUIDialog::FillDecals(const CUIControlDesc* desc, int32_t group) {
    // Holds pointers to the matching descriptions, so childCount must not exceed kUIMaxChildren.
    CUIControlDesc* templates[kUIMaxChildren];
    int32_t n = 0;
    for (int32_t i = 0; i < desc->childCount; ++i)
        if (desc->children[i] && desc->children[i]->groupId == group) templates[n++] = desc->children[i];
    if (n == 0 || n >= m_MaxDecals || !g_pUI) return;
    // The templates count towards the limit, and copies take them in turn: with 2 templates and a
    // limit of 5, k runs over 2, 3 and 4 and uses templates 0, 1 and 0.
    for (int32_t k = n; k < m_MaxDecals; ++k) {
        CUIControlDesc* t = templates[k % n];
        const int32_t saved = t->priority;
        // A template without a priority is placed one above the dialog. The description belongs to
        // the caller, so its value is put back after the control is made.
        if (saved == 0) t->priority = desc->priority + 1;
        CUIControl* decal = g_pUI->CreateControl(t);
        t->priority = saved;
        if (decal) AddChild(decal, this);
    }
}

void CUIDialog::AddChild(CUIControl* child, CUIControl* parent) {
    if (!child) return;
    CUIControl::AddChild(child, parent);
    if (child->GetGroupId() == kDecalGroupClick) m_DecalsA.AddToTail(child);
    if (child->GetGroupId() == kDecalGroupShow) m_DecalsB.AddToTail(child);
}

int32_t CUIDialog::GetDecalCount(int32_t group) const {
    return group == kDecalGroupClick ? m_DecalsA.Count() : group == kDecalGroupShow ? m_DecalsB.Count() : 0;
}

CUIControl* CUIDialog::GetDecal(int32_t group, int32_t index) const {
    const CUtlVector<CUIControl*>& list = group == kDecalGroupClick ? m_DecalsA : m_DecalsB;
    return index >= 0 && index < list.Count() ? list[index] : nullptr;
}

bool CUIDialog::FireDecal(int32_t group) {
    CUtlVector<CUIControl*>& list = group == kDecalGroupClick ? m_DecalsA : m_DecalsB;
    int32_t& next = group == kDecalGroupClick ? m_NextDecalA : m_NextDecalB;
    // A list without templates has nothing to fire; the index never leaves the list.
    if (m_MaxDecals <= 0 || list.Count() == 0) return false;
    if (next >= list.Count()) next = 0;
    list[next]->Trigger();
    // Wraps at the smaller of the limit and the list length: with 3 decals and a limit of 3 the
    // order is 0, 1, 2, 0, so the one fired longest ago is used again.
    if (++next >= m_MaxDecals || next >= list.Count()) next = 0;
    return true;
}

void CUIDialog::Destroy() {
    m_OpenActions.Purge();
    // Drops just the pointers; the decals themselves are children of the dialog.
    m_DecalsA.Purge();
    m_DecalsB.Purge();
    m_Caller = nullptr;
    CUIControl::Destroy();
}

void CUIDialog::Open(CUIControl* caller) {
    m_Caller = caller;
    m_Active = 1;
    if (g_pApplication) g_pApplication->SetFocus();
    IUIInput* input = UIInput();
    // A key already down while the dialog opens belongs to whatever came before. It is marked so
    // that the release of Esc does not close this dialog at once.
    if (input->IsKeyDown(kUIKeyEnter)) m_EnterHeld = 1;
    if (input->IsKeyDown(kUIKeyEsc)) m_EscHeld = 1;
    Reset();
    m_TimerStart = g_TotalTime;
    if (m_Handler) m_Handler(this, kUIEventOpened);
    OnAction(m_OpenActions.Base());
}

void CUIDialog::Close(int32_t closeCallers) {
    if (m_Handler) m_Handler(this, kUIEventClosed);
    if (CUIControl* caller = m_Caller) {
        // With closeCallers the whole chain of callers closes, each passing the request on to its
        // own. Without it the caller is opened again, which resets it and runs its opening
        // actions.
        if (closeCallers) {
            caller->Close(1);
        } else {
            caller->Open(nullptr);
            caller->Show(1);
        }
    }
    CUIControl::Close(closeCallers);
}

void CUIDialog::Countdown() {
    if (g_TotalTime < m_TimerStart + m_TimerInterval) return;
    // Advances by the interval and not to the current time, so lateness does not add up: start
    // 10.0, interval 1.0 and a call at 11.3 give 11.0. One call takes off at most one point.
    m_TimerStart += m_TimerInterval;
    if (m_Score > 0) --m_Score;
    if (CUIControl* shown = g_pUI ? g_pUI->FindCursorChild(kCursorScoreId) : nullptr)
        shown->SetText(m_Score > 0 ? TempFormat("%3i", m_Score) : "");
}

void CUIDialog::Update(const TUIPoint* point) {
    CUIControl::Update(point);
    Countdown();
    // Runs in the fixed order of kPendingOrder, not the order of posting: when the pointer moves
    // between two buttons, the unhover list runs before the hover list.
    for (int32_t kind : kPendingOrder) RunPending(kind);
}

void CUIDialog::ClearPending() {
    for (const TUIAction*& p : m_Pending) p = nullptr;
}

void CUIDialog::SetPending(int32_t kind, const TUIAction* list) {
    if (kind >= 0 && kind < kUIPendKinds) m_Pending[kind] = list;
}

void CUIDialog::RunPending(int32_t kind) {
    // The slot stays set after its list has run; ClearPending is what empties it.
    if (kind >= 0 && kind < kUIPendKinds && m_Pending[kind]) OnAction(m_Pending[kind]);
}

int32_t CUIDialog::OnKeyDown(const TUIPoint* point, int32_t key) {
    switch (key) {
        // F12 is the screenshot key on the menus as in play (CUI::Frame
        // takes the screenshot); a dialog once quit the program on it, at
        // once and without a question.
        case kUIKeyEnter:
        // Enter and Esc do nothing on the way down; Esc acts when it is released.
        case kUIKeyEsc:
        case kUIKeyF12: return 0;
        case kUIKeyMouse1:
            // One press fires one decal, even if the key-down is reported repeatedly; the release
            // arms it again.
            if (!m_Mouse1Handled) {
                m_Mouse1Handled = 1;
                FireDecal(kDecalGroupClick);
            }
            return CUIControl::OnKeyDown(point, key);
        default: return CUIControl::OnKeyDown(point, key);
    }
}

int32_t CUIDialog::OnKeyUp(const TUIPoint* point, int32_t key) {
    switch (key) {
        case kUIKeyMouse1:
            m_Mouse1Handled = 0;
            // The children all get the release whatever they answer, so a button pressed earlier
            // can leave its pressed state even when the pointer is elsewhere.
            for (int32_t i = 0; i < m_Children.Count(); ++i) m_Children[i]->OnKeyUp(point, key);
            return 0;
        case kUIKeyEnter: m_EnterHeld = 0; return 0;
        case kUIKeyEsc: {
            if (m_EscHeld) {
                m_EscHeld = 0;
                return 0;
            }
            if (m_Handler)
                if (int32_t r = m_Handler(this, kUIEventBack)) return r;
            Close(0);
            return 0;
        }
        default:
            for (int32_t i = 0; i < m_Children.Count(); ++i) m_Children[i]->OnKeyUp(point, key);
            return 0;
    }
}

void CUIDialog::OnAction(const TUIAction* list) {
    if (!list) return;
    // The list ends at its end code or after kUIMaxActions records, whichever comes first.
    for (int32_t i = 0; i < kUIMaxActions && list[i].code != kUIActEnd; ++i) {
        const TUIAction& a = list[i];
        if (a.code == kUIActShowGroup && (a.a == kDecalGroupClick || a.a == kDecalGroupShow)) {
            // Without decals the rest of the list is skipped.
            if (m_MaxDecals == 0) return;
            FireDecal(a.a);
        }
        // A close or a change of dialog does not end the list; the actions after it still run.
        RunAction(a);
    }
}

// The dialog actions are one table of cases, each a line or a few.
void CUIDialog::RunAction(const TUIAction& a) {
    switch (a.code) {
        case kUIActApply: return;  // the menus apply their settings when the screen closes
        case kUIActClose: Close(0); return;
        case kUIActShowGroup: ForEachInGroup(a.a, ShowAndUnlock, nullptr); return;
        case kUIActHideGroup: ForEachInGroup(a.a, HideAndLock, nullptr); return;
        // The callback takes a plain void pointer, hence the cast; MoveMember just reads the
        // record.
        case kUIActMoveGroup: ForEachInGroup(a.a, MoveMember, const_cast<TUIAction*>(&a)); return;
        case kUIActOpenDialog: {
            // Closes this dialog and its callers before the other opens, so there is nothing to
            // return to.
            Close(1);
            if (CUIControl* other = g_pUI ? g_pUI->FindDialog(a.a) : nullptr) {
                other->Open(nullptr);
                other->Show(1);
            }
            return;
        }
        case kUIActCallDialog: {
            Deactivate();
            if (CUIControl* other = g_pUI ? g_pUI->FindDialog(a.a) : nullptr) {
                // Passed as the caller, so this dialog is opened again when the other closes with
                // Close(0).
                other->Open(this);
                other->Show(1);
            }
            return;
        }
        case kUIActDialogScore: m_Score += a.a; return;
        default: break;
    }
    CUIControl* c = nullptr;
    // Picks out the actions on a single child, to look it up once. A new item action needs a case
    // both here and in the switch below: left out here it is reported as unsupported, left out
    // below it does nothing.
    switch (a.code) {
        case kUIActShowItem:
        case kUIActHideItem:
        case kUIActScaleItem:
        case kUIActMoveItem:
        case kUIActSetAlpha:
        case kUIActScaleTo:
        case kUIActScalePercent:
        case kUIActMoveRand:
        case kUIActScaleRand:
        case kUIActAlphaRand:
        case kUIActSetSoundState:
        case kUIActRerollRand:
        case kUIActFallback:
            c = FindChild(a.a);
            // An id that matches no child is passed over without a message.
            if (!c) return;
            break;
        default: ReportMessage("OnAction : unsupported action"); return;
    }
    switch (a.code) {
        case kUIActShowItem: c->Show(1); break;
        case kUIActHideItem: c->Show(0); break;
        case kUIActScaleItem: c->ScaleBy(a.b, a.c); break;
        case kUIActMoveItem: c->MoveBy(a.b, a.c); break;
        case kUIActSetAlpha: c->SetAlpha(a.b); break;
        case kUIActScaleTo: c->ScaleTo(a.b, a.c); break;
        case kUIActScalePercent: c->ScalePercent(a.b, a.c); break;
        case kUIActMoveRand: c->StartRandom(a.b, a.c, kUIRandMove); break;
        case kUIActScaleRand: c->StartRandom(a.b, a.c, kUIRandScale); break;
        case kUIActAlphaRand: c->StartRandom(a.b, a.c, kUIRandAlpha); break;
        case kUIActSetSoundState: c->SetSoundState(a.b); break;
        case kUIActRerollRand: c->RerollRandom(); break;
        case kUIActFallback: c->Fallback(); break;
        default: break;
    }
}
