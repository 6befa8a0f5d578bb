// The node editor: placing and editing the AI node network inside the
// running game.
//
// What it is for. A level designer opens it with "ai_nodeedit": a cursor
// point is found on the ground ahead of the camera (up to 20 units); the
// console commands place nodes ("ai_placenode") and hints ("ai_placehint")
// there, turn the cursor's yaw, copy the cursor position to the clipboard
// as an entity-script origin line; the modeless dialog "Node Editor" finds,
// deletes and edits nodes and hints and saves the network to the map's
// ai_data file, which later runs load. While it is visible the network,
// its links (on request), its hints and the cursor are drawn.
//
// Who owns what. The AI main owns the editor and passes it the level's
// network (not owned) and its console commands; the editor owns its dialog.
#pragma once
#include <cstdint>

#include "platform/win32_dialog.h"
#include "ui/core/sprite2d.h"

class CAI_NodeNetwork;

// The dialog's resource id and its controls.
enum {
    kNodeEditorDialog = 109,
    IDC_NE_FINDNODE = 1008,
    IDC_NE_CLOSE = 2,
    IDC_NE_NODEID = 1009,
    IDC_NE_DELETENODE = 1001,
    IDC_NE_CREATEHINT = 1010,
    IDC_NE_FINDHINT = 3,
    IDC_NE_HINTINDEX = 1014,
    IDC_NE_DELETEHINT = 1002,
    IDC_NE_HINTNODE = 1015,
    IDC_NE_HINTNAME = 1018,
    IDC_NE_HINTTYPE = 1005,
    IDC_NE_HINTYAW = 1016,
    IDC_NE_HINTZONE = 1017,
    IDC_NE_APPLY = 1006,
    IDC_NE_SAVE = 1025,
};

class CAI_NodeEditor {
public:
    // Makes the dialog (hidden) at the top right of the screen.
    explicit CAI_NodeEditor(CAI_NodeNetwork* network);
    ~CAI_NodeEditor();
    CAI_NodeEditor(const CAI_NodeEditor&) = delete;
    CAI_NodeEditor& operator=(const CAI_NodeEditor&) = delete;

    // The editor's console commands by id: 1 ai_nodeedit, 2 ai_placenode,
    // 4 dev_spawnentity, 5 dev_incangle, 6 dev_decangle, 7 ai_togglelinks,
    // 8 ai_placehint, 10 ai_copycursorpos.
    void OnCommand(int32_t id);

    void Toggle();
    // The cursor and the drawing, every frame while visible.
    void Frame();
    // 1 with the ground point the camera looks at within 20 units.
    int32_t TraceCursor(float out[3]);
    void PlaceNode();
    void PlaceHint();
    void AddHintToNode(int32_t node);
    void AddYaw(float degrees) { m_Yaw += degrees; }
    void SpawnAtCursor();
    void CopyCursorPos();
    // Selects and shows the hint (index in the network).
    void ShowHint(int32_t index);

    // The ray the cursor is looked for along, instead of the camera's (a
    // null origin goes back to the camera).
    void SetCursorRay(const float* origin, const float* direction);

    HWND GetDialog() const { return m_Dialog; }
    int32_t IsVisible() const { return m_Visible; }
    int32_t IsCursorValid() const { return m_CursorValid; }
    const float* GetCursor() const { return m_Cursor; }
    // The 2D label with the cursor's coordinates at the screen's top.
    const C2dLabel& GetLabel() const { return m_Label; }
    float GetYaw() const { return m_Yaw; }
    int32_t SelectedNode() const { return m_SelectedNode; }
    int32_t SelectedHint() const { return m_SelectedHint; }
    int32_t ShowsLinks() const { return m_ShowLinks; }

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void OnDialogCommand(int32_t id);
    // The number in an edit field, -1 when it holds none.
    int32_t ReadIndex(int32_t control);
    void FindHintFromField();
    void Draw();

    CAI_NodeNetwork* m_pNetwork;
    HWND m_Dialog = nullptr;
    int32_t m_SelectedNode = -1;
    int32_t m_SelectedHint = -1;
    int32_t m_Visible = 0;
    int32_t m_CursorShows = 0;  // shows of the mouse cursor to take back
    int32_t m_ShowLinks = 0;
    int32_t m_CursorValid = 0;
    float m_Cursor[3] = {0.0f, 0.0f, 0.0f};
    float m_Yaw = 0.0f;
    C2dLabel m_Label;
    bool m_HasRay = false;
    float m_RayOrigin[3] = {0.0f, 0.0f, 0.0f};
    float m_RayDirection[3] = {0.0f, 0.0f, 1.0f};
};

// Registers the dialog template of the node editor (resource 109).
void AI_RegisterNodeEditorDialog();
