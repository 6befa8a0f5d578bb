/*
 * Lets a designer edit the node network from inside the running game, through console commands and
 * a modeless Win32 dialog that change the same network. Frame finds the spot under the cursor ray,
 * keeps it only if the network's walk probe accepts it, and then draws; the placing, spawning and
 * copying commands act on that stored spot, so they depend on the last Frame. The dialog's clicks
 * come through DialogProc to OnDialogCommand, which works on a selected node and a selected hint,
 * kept as indices and checked against the network's counts before use. Edits stay in memory until
 * Save is pressed.
 */
#include "core/ai/nav/ai_nodeeditor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ai/nav/ai_nodenetwork.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmd/inputactions.h"
#include "core/entities/base.h"
#include "core/game/game.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/util/utils.h"
#include "core/host.h"
#include "core/util/mathconst.h"

namespace {

// The position in this table is the hint type's number: DialogProc fills the combo box in this
// order, ShowHint selects by type and Apply stores the selected position as the type. A new type
// has to go in at its own number, and the bound of 3 in ShowHint has to grow with it.
const char* const kHintTypeNames[3] = {"HINT_NONE", "HINT_TACTICAL_COVER_MED", "HINT_TACTICAL_COVER_LOW"};
const uint32_t kEdRed = 0xFFFF0000u, kEdBlue = 0xFF0000FFu, kEdOrange = 0xFFFF7F00u, kEdDarkGreen = 0xFF007F00u,
               kEdGreen = 0xFF00FF00u, kEdCyan = 0xFF00FFFFu;

void EdBox(const TAI_Vec3& at, float half, float height, uint32_t colour) {
    const float p[3] = {at.x, at.y, at.z}, lo[3] = {-half, 0.0f, -half}, hi[3] = {half, height, half};
    g_pDbgDraw->AddBox(p, lo, hi, colour, 0.0f);
}

}  // namespace

// Builds the template in code, in dialog units. The class name has to match the window class the
// constructor registers, or the dialog can't be created. Labels and group boxes have the id -1
// because nothing addresses them later.
void AI_RegisterNodeEditorDialog() {
    PlatformDialogTemplate t;
    t.caption = "Node Editor";
    t.className = "NE class";
    // WS_VISIBLE is left out so that the window doesn't flash up before the constructor has moved
    // it.
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT;
    t.cx = 214;
    t.cy = 261;
    t.fontName = "MS Shell Dlg";
    t.fontSize = 8;
    auto add = [&t](int id, const char* cls, const char* text, DWORD style, int x, int y, int cx, int cy) {
        t.controls.push_back(PlatformDialogControlOf(id, cls, text, style, x, y, cx, cy));
    };
    add(-1, WC_BUTTONA, "Node", BS_GROUPBOX, 7, 7, 200, 48);
    add(-1, WC_STATICA, "Index", SS_LEFT, 14, 22, 30, 10);
    add(IDC_NE_NODEID, WC_EDITA, "", ES_NUMBER | ES_AUTOHSCROLL, 48, 20, 40, 13);
    add(IDC_NE_FINDNODE, WC_BUTTONA, "Find", BS_PUSHBUTTON, 94, 19, 34, 15);
    add(IDC_NE_DELETENODE, WC_BUTTONA, "Delete", BS_PUSHBUTTON, 132, 19, 34, 15);
    add(IDC_NE_CREATEHINT, WC_BUTTONA, "Create hint", BS_PUSHBUTTON, 94, 36, 72, 15);
    add(-1, WC_BUTTONA, "Hint", BS_GROUPBOX, 7, 60, 200, 172);
    add(-1, WC_STATICA, "Index", SS_LEFT, 14, 76, 30, 10);
    add(IDC_NE_HINTINDEX, WC_EDITA, "", ES_NUMBER | ES_AUTOHSCROLL, 48, 74, 40, 13);
    add(IDC_NE_FINDHINT, WC_BUTTONA, "Find", BS_PUSHBUTTON, 94, 73, 34, 15);
    add(IDC_NE_DELETEHINT, WC_BUTTONA, "Delete", BS_PUSHBUTTON, 132, 73, 34, 15);
    add(-1, WC_STATICA, "Node ID", SS_LEFT, 14, 96, 30, 10);
    add(IDC_NE_HINTNODE, WC_STATICA, "-1", SS_LEFT, 48, 96, 40, 10);
    add(-1, WC_STATICA, "Name", SS_LEFT, 14, 114, 30, 10);
    add(IDC_NE_HINTNAME, WC_EDITA, "", ES_AUTOHSCROLL, 48, 112, 150, 13);
    add(-1, WC_STATICA, "Type", SS_LEFT, 14, 134, 30, 10);
    // The height of 60 takes in the dropped-down list, not just the closed box. CBS_SORT must stay
    // out: sorting would break the match between an item's position and its hint type.
    add(IDC_NE_HINTTYPE, WC_COMBOBOXA, "", CBS_DROPDOWNLIST | CBS_HASSTRINGS, 48, 132, 150, 60);
    add(-1, WC_STATICA, "Yaw (degrees)", SS_LEFT, 14, 154, 60, 10);
    add(IDC_NE_HINTYAW, WC_EDITA, "", ES_NUMBER | ES_AUTOHSCROLL, 80, 152, 40, 13);
    add(-1, WC_STATICA, "Zone (meters)", SS_LEFT, 14, 174, 60, 10);
    // Without ES_NUMBER, so that a radius such as 2.5 can be typed; Apply checks the text.
    add(IDC_NE_HINTZONE, WC_EDITA, "", ES_AUTOHSCROLL, 80, 172, 40, 13);
    add(IDC_NE_APPLY, WC_BUTTONA, "Apply", BS_PUSHBUTTON, 150, 208, 50, 15);
    add(IDC_NE_SAVE, WC_BUTTONA, "Save", BS_PUSHBUTTON, 7, 240, 50, 15);
    add(IDC_NE_CLOSE, WC_BUTTONA, "Close", BS_PUSHBUTTON, 157, 240, 50, 15);
    PlatformRegisterDialog(kNodeEditorDialog, t);
}

// The order matters: the window class and the template have to exist before the dialog is created
// from them. When creation fails the editor still works by console commands, which is why Toggle
// and the destructor test the dialog handle.
CAI_NodeEditor::CAI_NodeEditor(CAI_NodeNetwork* network) : m_pNetwork(network) {
    m_Label.Reset();
    m_Label.SetPos(500, 0);
    m_Label.SetTextSize(0.025f);
    m_Label.SetColor(0xFFFFFFFFu);
    m_Label.SetPriority(0);
    m_Label.Show(0);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS | CS_SAVEBITS | CS_BYTEALIGNWINDOW;
    wc.lpfnWndProc = DefDlgProcA;
    // A window class made for dialogs has to reserve these bytes: the dialog manager keeps its
    // state there, and DialogProc keeps the editor's pointer in the DWLP_USER slot.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpszClassName = "NE class";
    RegisterClassExA(&wc);
    // The template outlives the editor, so a later editor finds it and doesn't register it twice.
    if (!PlatformFindDialog(kNodeEditorDialog)) AI_RegisterNodeEditorDialog();
    HWND owner = g_pApplication ? g_pApplication->GetMainWindow() : nullptr;
    // WM_INITDIALOG arrives during this call, while m_Dialog is still null; its handler therefore
    // has to use the window handle it is given. The last argument hands it the editor.
    m_Dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kNodeEditorDialog), owner, DialogProc,
                                  reinterpret_cast<LPARAM>(this));
    if (m_Dialog) {
        // Top right of the screen.
        RECT r{};
        // The width is measured because dialog units turn into pixels by the font. On a screen
        // 1920 wide, a dialog of 330 pixels goes to x = 1590.
        GetWindowRect(m_Dialog, &r);
        const int width = r.right - r.left;
        SetWindowPos(m_Dialog, nullptr, GetSystemMetrics(SM_CXSCREEN) - width, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ShowWindow(m_Dialog, SW_HIDE);
    } else {
        ReportMessage("ERROR: the node editor's dialog could not be made");
    }
}

CAI_NodeEditor::~CAI_NodeEditor() {
    // Gives back the cursor shows of an editor destroyed while open; after a closing Toggle the
    // count is already 0.
    HideToolCursor(m_CursorShows);
    if (m_Dialog) DestroyWindow(m_Dialog);
    m_Label.Destroy();
}

void CAI_NodeEditor::OnCommand(int32_t id) {
    switch (id) {
        case kAICmdNodeEdit: Toggle(); break;
        case kAICmdPlaceNode: PlaceNode(); break;
        case kAICmdSpawnEntity: SpawnAtCursor(); break;
        // The yaw is in degrees and isn't wrapped: 73 steps up from 0 give 365, which points the
        // same way as 5.
        case kAICmdIncAngle: AddYaw(5.0f); break;
        case kAICmdDecAngle: AddYaw(-5.0f); break;
        case kAICmdToggleLinks: m_ShowLinks = !m_ShowLinks; break;
        case kAICmdPlaceHint: PlaceHint(); break;
        case kAICmdCopyCursorPos: CopyCursorPos(); break;
        default: break;
    }
}

void CAI_NodeEditor::Toggle() {
    m_Visible = !m_Visible;
    // Shown beside the game without taking the focus from it: the level
    // keeps running (and the keys keep placing) until the designer clicks
    // into the dialog.
    if (m_Dialog) ShowWindow(m_Dialog, m_Visible ? SW_SHOWNA : SW_HIDE);
    // The cursor shows (however often the game hid it) so that the dialog
    // can be clicked; hiding takes back as many shows.
    if (m_Visible) {
        m_CursorShows = ShowToolCursor();
    } else {
        HideToolCursor(m_CursorShows);
        m_CursorShows = 0;
    }
}

// Both pointers are needed, and the values are copied, so the caller's arrays may go away
// afterwards. With either one null the old ray stays stored but is no longer used.
void CAI_NodeEditor::SetCursorRay(const float* origin, const float* direction) {
    m_HasRay = origin && direction;
    if (!m_HasRay) return;
    for (int k = 0; k < 3; ++k) {
        m_RayOrigin[k] = origin[k];
        m_RayDirection[k] = direction[k];
    }
}

int32_t CAI_NodeEditor::TraceCursor(float out[3]) {
    return TraceGroundCursor(m_HasRay ? m_RayOrigin : nullptr, m_RayDirection, out) ? 1 : 0;
}

// The cursor is invalid until this frame's trace and probe both succeed, so looking away from
// walkable ground at once stops the placing commands. m_Cursor itself keeps the last good point,
// so m_CursorValid has to be tested before it is read.
void CAI_NodeEditor::Frame() {
    m_Label.Show(m_Visible);
    if (!m_Visible) return;
    m_CursorValid = 0;
    float p[3];
    if (TraceCursor(p)) {
        TAI_Vec3 at{p[0], p[1], p[2]};
        // A walk from a point to itself asks only whether a character can stand there. Without a
        // network the cursor never becomes valid.
        bool stands = m_pNetwork && m_pNetwork->ProbeCanWalk(at, at);
        if (!stands) {
            // A second try a little higher, for ground where the probe fails at the exact hit
            // point. The raised height is kept: ground at y = 2.0 then gives a cursor, and a node
            // placed there, at 2.3.
            at.y += 0.3f;
            stands = m_pNetwork && m_pNetwork->ProbeCanWalk(at, at);
        }
        if (stands) {
            m_CursorValid = 1;
            m_Cursor[0] = at.x;
            m_Cursor[1] = at.y;
            m_Cursor[2] = at.z;
        }
    }
    // The cursor's coordinates on the 2D label.
    char text[64];
    if (m_CursorValid)
        std::snprintf(text, sizeof(text), "%.3f %.3f %.3f", double(m_Cursor[0]), double(m_Cursor[1]),
                      double(m_Cursor[2]));
    else
        std::snprintf(text, sizeof(text), "x.xxx x.xxx x.xxx");
    m_Label.SetTextOnly(text);
    if (g_pDbgDraw) Draw();
}

// The editor's picture is drawn in one pass, cursor first, so later marks draw over it.
void CAI_NodeEditor::Draw() {
    char text[64];
    if (m_CursorValid) {
        const TAI_Vec3 c{m_Cursor[0], m_Cursor[1], m_Cursor[2]};
        EdBox(c, 0.5f, 1.8f, kEdRed);
        const float base[3] = {c.x, c.y + 0.1f, c.z};
        // Yaw 0 points along +z and yaw 90 along +x, since x takes the sine and z the cosine.
        // Hints are drawn by another convention, below.
        const float yaw = m_Yaw * kDegToRadRounded;
        const float ahead[3] = {base[0] + 1.5f * std::sin(yaw), base[1], base[2] + 1.5f * std::cos(yaw)};
        g_pDbgDraw->AddLine(base, ahead, kEdOrange, 0.0f);
        const float px[3] = {base[0] + 1.0f, base[1], base[2]}, pz[3] = {base[0], base[1], base[2] + 1.0f};
        g_pDbgDraw->AddLine(base, px, kEdRed, 0.0f);
        g_pDbgDraw->AddLine(base, pz, kEdBlue, 0.0f);
    }
    if (!m_pNetwork) return;
    const float now = g_TotalTime;
    for (int32_t i = 0; i < m_pNetwork->NodeCount(); ++i) {
        const CAI_Node* n = m_pNetwork->GetNode(i);
        const bool selected = i == m_SelectedNode;
        // Selection wins over reservation: a selected node is orange even while reserved, another
        // one is red until its busyUntil time has passed, then dark green.
        EdBox(n->pos, 0.25f, 0.5f, selected ? kEdOrange : n->busyUntil > now ? kEdRed : kEdDarkGreen);
        const float at[3] = {n->pos.x, n->pos.y + 0.6f, n->pos.z};
        std::snprintf(text, sizeof(text), "%i", i);
        g_pDbgDraw->AddText(at, text, selected ? kEdOrange : kEdDarkGreen, 0.0f);
        if (m_ShowLinks)
            for (const CAI_Link* l : n->links) {
                // Other takes this end's index and gives the far end's, so a link's ends are named
                // by node indices, the same numbers GetNode takes.
                const CAI_Node* o = m_pNetwork->GetNode(l->Other(i));
                const float a[3] = {n->pos.x, n->pos.y + 0.2f, n->pos.z}, b[3] = {o->pos.x, o->pos.y + 0.2f, o->pos.z};
                g_pDbgDraw->AddLine(a, b, kEdCyan, 0.0f);
            }
    }
    for (int32_t i = 0; i < m_pNetwork->HintCount(); ++i) {
        const CAI_Hint* h = m_pNetwork->GetHint(i);
        EdBox(h->pos, 0.165f, 0.33f, i == m_SelectedHint ? kEdOrange : kEdGreen);
        const float base[3] = {h->pos.x, h->pos.y + 0.2f, h->pos.z};
        // Yaw 0 points along +x here and yaw 90 along -z, so a hint's yaw can't be compared
        // directly with the cursor's, where 90 is +x.
        const float yaw = h->yaw * kDegToRadRounded;
        // (1, 0, 0) turned about y by the yaw.
        const float dir[3] = {base[0] + std::cos(yaw), base[1], base[2] - std::sin(yaw)};
        g_pDbgDraw->AddLine(base, dir, kEdGreen, 0.0f);
        if (h->zoneradius > 0.0f) {
            const float centre[3] = {h->pos.x, h->pos.y, h->pos.z}, up[3] = {0.0f, 1.0f, 0.0f};
            g_pDbgDraw->AddCircle(centre, up, h->zoneradius, kEdGreen, 0.0f);
        }
        const float at[3] = {h->pos.x, h->pos.y + 0.35f, h->pos.z};
        std::snprintf(text, sizeof(text), "%i", i);
        g_pDbgDraw->AddText(at, text, kEdGreen, 0.0f);
        if (h->name && h->name[0]) {
            const float above[3] = {at[0], at[1] + 0.15f, at[2]};
            g_pDbgDraw->AddText(above, h->name, kEdGreen, 0.0f);
        }
    }
}

// Does nothing while the editor is closed or the cursor is off walkable ground, so a bound key
// can't drop nodes during normal play.
void CAI_NodeEditor::PlaceNode() {
    if (!m_Visible || !m_CursorValid || !m_pNetwork) return;
    CAI_Node* n = new CAI_Node;
    n->SetPos({m_Cursor[0], m_Cursor[1], m_Cursor[2]});
    m_pNetwork->AddNode(n, m_pNetwork->GetWalkTest());
}

// Makes a free hint: nodeid isn't set here, unlike in AddHintToNode.
void CAI_NodeEditor::PlaceHint() {
    if (!m_Visible || !m_CursorValid || !m_pNetwork) return;
    CAI_Hint* h = new CAI_Hint;
    h->type = HINT_NONE;
    h->pos = {m_Cursor[0], m_Cursor[1], m_Cursor[2]};
    m_pNetwork->AddHint(h);
}

// Doesn't look for a hint the node already has; the dialog's button tests that before calling.
void CAI_NodeEditor::AddHintToNode(int32_t node) {
    if (!m_Visible || !m_pNetwork || node < 0 || node >= m_pNetwork->NodeCount()) return;
    CAI_Hint* h = new CAI_Hint;
    h->type = HINT_NONE;
    h->pos = m_pNetwork->GetNode(node)->pos;
    h->nodeid = node;
    m_pNetwork->AddHint(h);
}

void CAI_NodeEditor::SpawnAtCursor() {
    if (!m_Visible || !m_CursorValid || !g_pGame || !g_pGame->PhysgunDef()) return;
    CEBase* e = g_pGame->SpawnEntity(g_pGame->PhysgunDef());
    if (!e) return;
    // Raised by 0.01 so that the entity doesn't start exactly on the ground's surface. The yaw is
    // the first of the three angles, as in the line CopyCursorPos writes.
    const float at[3] = {m_Cursor[0], m_Cursor[1] + 0.01f, m_Cursor[2]}, angles[3] = {m_Yaw, 0.0f, 0.0f};
    e->SetPosition(at);
    e->SetAngles(angles);
}

void CAI_NodeEditor::CopyCursorPos() {
    if (!m_Visible || !m_CursorValid || !g_pApplication) return;
    char text[160];
    std::snprintf(text, sizeof(text), "origin %.3f %.3f %.3f angles %.3f 0.0 0.0", double(m_Cursor[0]),
                  double(m_Cursor[1] + 0.05f), double(m_Cursor[2]), double(m_Yaw));
    g_pApplication->CopyToClipboard(text);
}

// ---- the dialog ----

INT_PTR CALLBACK CAI_NodeEditor::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Stores the editor with the window, since a static procedure has no object. Messages sent
    // before this one find a null pointer, which the test below lets pass.
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        for (const char* name : kHintTypeNames)
            SendDlgItemMessageA(dialog, IDC_NE_HINTTYPE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        // Returning 0 from WM_INITDIALOG keeps the system from giving a control the keyboard
        // focus, which would take it from the game.
        return 0;
    }
    auto* editor = reinterpret_cast<CAI_NodeEditor*>(GetWindowLongPtrA(dialog, DWLP_USER));
    // Edit fields and the combo box also send WM_COMMAND, with other notification codes; the
    // filter keeps the text that ShowHint writes into the fields from being taken for a button.
    if (editor && message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) editor->OnDialogCommand(LOWORD(wParam));
    return 0;
}

// Read as unsigned, so an empty field fails and gives -1. 3000000000 does parse, but is above
// 0x7fffffff and gives -1 too instead of turning into a negative index.
int32_t CAI_NodeEditor::ReadIndex(int32_t control) {
    BOOL ok = FALSE;
    const UINT v = GetDlgItemInt(m_Dialog, control, &ok, FALSE);
    return ok && v <= 0x7fffffffu ? int32_t(v) : -1;
}

// An index out of range only drops the selection; the fields keep their old text.
void CAI_NodeEditor::ShowHint(int32_t index) {
    if (!m_pNetwork || index < 0 || index >= m_pNetwork->HintCount()) {
        m_SelectedHint = -1;
        return;
    }
    m_SelectedHint = index;
    const CAI_Hint* h = m_pNetwork->GetHint(index);
    char text[64];
    // Keeps the index field in step with the selection; after a delete, FindHintFromField reads
    // the index back from it.
    SetDlgItemInt(m_Dialog, IDC_NE_HINTINDEX, UINT(index), FALSE);
    std::snprintf(text, sizeof(text), "%d", h->nodeid);
    SetDlgItemTextA(m_Dialog, IDC_NE_HINTNODE, text);
    SetDlgItemTextA(m_Dialog, IDC_NE_HINTNAME, h->GetName());
    std::snprintf(text, sizeof(text), "%.1f", double(h->yaw));
    SetDlgItemTextA(m_Dialog, IDC_NE_HINTYAW, text);
    std::snprintf(text, sizeof(text), "%.1f", double(h->zoneradius));
    SetDlgItemTextA(m_Dialog, IDC_NE_HINTZONE, text);
    // A type outside the table selects -1, which empties the combo box instead of showing a wrong
    // name.
    SendDlgItemMessageA(m_Dialog, IDC_NE_HINTTYPE, CB_SETCURSEL, WPARAM(h->type >= 0 && h->type < 3 ? h->type : -1), 0);
}

void CAI_NodeEditor::FindHintFromField() {
    const int32_t index = ReadIndex(IDC_NE_HINTINDEX);
    if (!m_pNetwork || index < 0 || index >= m_pNetwork->HintCount()) {
        m_SelectedHint = -1;
        return;
    }
    ShowHint(index);
}

// The dialog's buttons are one table of cases, each a few lines.
void CAI_NodeEditor::OnDialogCommand(int32_t id) {
    if (!m_pNetwork) return;
    switch (id) {
        // The id is 2, the same as IDCANCEL, so the close box in the caption arrives here as well.
        case IDC_NE_CLOSE: ShowWindow(m_Dialog, SW_HIDE); break;
        case IDC_NE_DELETENODE:
            if (m_SelectedNode >= 0 && m_SelectedNode < m_pNetwork->NodeCount()) {
                const int32_t gone = m_SelectedNode;
                // The selection goes with the node (its id may now name another).
                m_SelectedNode = -1;
                m_pNetwork->RemoveNode(gone, m_pNetwork->GetWalkTest());
                // The hint list may be shorter after the removal: with hint 4 selected and four
                // hints left, the selection is dropped.
                if (m_SelectedHint >= m_pNetwork->HintCount()) m_SelectedHint = -1;
            }
            break;
        case IDC_NE_DELETEHINT:
            if (m_SelectedHint >= 0 && m_SelectedHint < m_pNetwork->HintCount()) {
                m_pNetwork->RemoveHint(m_SelectedHint);
                // The hint that moved into the index is shown; none past the end.
                m_SelectedHint = -1;
                // With five hints, deleting number 2 shows the hint that now has index 2; deleting
                // number 4 leaves only 0 to 3, so nothing is selected.
                FindHintFromField();
            }
            break;
        case IDC_NE_FINDHINT: FindHintFromField(); break;
        case IDC_NE_APPLY:
            if (m_SelectedHint >= 0 && m_SelectedHint < m_pNetwork->HintCount()) {
                CAI_Hint* h = m_pNetwork->GetHint(m_SelectedHint);
                h->type = int32_t(SendDlgItemMessageA(m_Dialog, IDC_NE_HINTTYPE, CB_GETCURSEL, 0, 0));
                char text[256];
                GetDlgItemTextA(m_Dialog, IDC_NE_HINTNAME, text, sizeof(text));
                // The buffer is used again for the numbers below, so the name must not be held by
                // a pointer to it.
                h->SetName(text);
                // The yaw and the zone are held to the node file's ranges (the
                // file would refuse the network that held them): a value
                // outside is said and the hint keeps its own.
                const struct {
                    int control;
                    const char* name;
                    const TNumRange& range;
                    float* field;
                } numbers[] = {{IDC_NE_HINTYAW, "yaw", kAIHintYawRange, &h->yaw},
                               {IDC_NE_HINTZONE, "zone radius", kAIHintZoneRange, &h->zoneradius}};
                // Each number is judged alone: a refused yaw doesn't stop a good zone radius, nor
                // undo the type and name already set.
                for (const auto& n : numbers) {
                    GetDlgItemTextA(m_Dialog, n.control, text, sizeof(text));
                    double value = 0.0;
                    if (WholeNumberOfText(text, &value) && InNumRange(value, n.range))
                        *n.field = static_cast<float>(value);
                    else
                        ReportMessage(TempFormat("WARNING: node editor: hint %s '%s' is no number from %s; it keeps %g",
                                                 n.name, text, NumRangeText(n.range).c_str(), double(*n.field)));
                }
            }
            break;
        case IDC_NE_FINDNODE: {
            const int32_t node = ReadIndex(IDC_NE_NODEID);
            // An unreadable field gives -1, which passes this test and so clears the selection,
            // like an index past the end.
            m_SelectedNode = node < m_pNetwork->NodeCount() ? node : -1;
            if (m_SelectedNode >= 0) {
                const CAI_Hint* h = m_pNetwork->GetNode(m_SelectedNode)->hint;
                // A node without a hint leaves the hint selection as it was.
                if (h) ShowHint(h->index);
            }
            break;
        }
        case IDC_NE_CREATEHINT:
            // A node gets at most one hint by this button.
            if (m_SelectedNode >= 0 && m_SelectedNode < m_pNetwork->NodeCount() &&
                !m_pNetwork->GetNode(m_SelectedNode)->hint) {
                AddHintToNode(m_SelectedNode);
                // Relies on AddHint putting the new hint last: with seven hints before, the new
                // one is number 7.
                ShowHint(m_pNetwork->HintCount() - 1);
            }
            break;
        case IDC_NE_SAVE:
            if (m_pNetwork->Save() != 0)
                ReportMessage(
                    TempFormat("ERROR: the node network could not be saved to %s", m_pNetwork->GetFileName().c_str()));
            else
                ReportMessage(TempFormat("Node editor: %d nodes and %d hints written to %s", m_pNetwork->NodeCount(),
                                         m_pNetwork->HintCount(), m_pNetwork->GetFileName().c_str()));
            // Runs whether or not the network could be saved.
            if (g_pCmdManager) g_pCmdManager->WriteConfig();
            break;
        default: break;
    }
}
