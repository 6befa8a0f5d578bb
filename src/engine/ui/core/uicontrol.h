// CUIControl: the root of every interface element (dialogs, buttons,
// sliders, the cursor, decals, the HUD).
//
// A control is made from a parsed description (uidesc.h), draws one
// background picture (C2dSprite) and one text (C2dLabel), owns a tree of
// children, and animates its position, size and opacity. Layout is on a
// virtual screen of 800 x 600 with the origin at the top left and y growing
// downward; the sprites and labels use y upward, so a picture at (x, y)
// with height h sits at (x, 600 - y - h).
//
// Animation: every animated operation changes a target state and blends
// the current state towards it over the blend time (after the blend pause),
// with the factor t^a (a = blend acceleration) or, with ease in and out,
// the symmetric S-curve of UIBlendFactor. A blend restarted while one runs
// continues from where the control is and lasts as long as the first had
// run so far. Random mode re-rolls targets around the home state at random
// times, hiding the control until it fades in at its new place.
//
// Time is g_TotalTime, which goes on while the game is paused, so menus
// animate over a paused game. Random draws come from the program's seeded
// generator unless a test installs its own source (SetRandomSource).
//
// Operations that the base class leaves empty (PostAction ... OnAction) are
// hooks the derived classes fill, so menu code can call them on any
// control. Children are owned by their parent and destroyed with it.
#pragma once
#include <cstdint>

#include "core/util/utlvector.h"
#include "ui/core/uidesc.h"

class C2dSprite;
class C2dLabel;
class CUIControl;

// The virtual screen.
const int32_t kUIScreenWidth = 800;
const int32_t kUIScreenHeight = 600;

// Control type ids (the registry's numbers, also what the script's class names select).
enum EUIControlType : int32_t {
    kUITypeBase = 1,
    kUITypeMouse = 2,
    kUITypeHud = 3,
    kUITypeDecal = 4,
    kUITypeWindow = 16,
    kUITypeDialog = 32,
    kUITypeButton = 256,
    kUITypeCheckBox = 272,
    kUITypeRadioButton = 288,
    kUITypeSlider = 304,
    kUITypeSlideBar = 305,
};

// Events handed to an event handler.
enum EUIEvent : int32_t {
    kUIEventClick = 1,
    kUIEventBack = 2,
    kUIEventOpened = 16,
    kUIEventClosed = 17,
    kUIEventValueChanged = 18,
};
// What a handler returns when it handled the event (0 lets the default go on).
const int32_t kUIHandled = 3;

// Keys the interface routes (the input layer's virtual-key codes).
enum EUIKey : int32_t {
    kUIKeyMouse1 = 1,
    kUIKeyMouse2 = 2,
    kUIKeyTab = 9,
    kUIKeyEnter = 13,
    kUIKeyEsc = 27,
    kUIKeyLeftWin = 91,
    kUIKeyRightWin = 92,
    kUIKeyF12 = 123,
    kUIKeyBackQuote = 192,
};

// The kinds of action lists a button posts to its dialog.
enum EUIPendingKind : int32_t {
    kUIPendHover = 0,
    kUIPendUnhover = 1,
    kUIPendPress = 2,
    kUIPendRelease = 3,
    kUIPendClick = 4,
    kUIPendCheck = 5,
    kUIPendUncheck = 6,
    kUIPendKinds = 7,
};

// Anchor modes (a control's `align`): the edge or centre that stays in place
// when the size changes, and that a point given as the position names.
enum EUIAlign : int32_t {
    kUIAlignTopLeft = 0,      // no shift
    kUIAlignRight = 1,        // the right edge stays
    kUIAlignBottom = 2,       // the bottom edge stays
    kUIAlignBottomRight = 3,  // the bottom-right corner stays
    kUIAlignCentre = 4,       // the centre stays
    kUIAlignMiddle = 5,       // the vertical centre stays; ResizeTo and MoveToAligned only
};

// Random mode's flags.
enum EUIRandomFlag : int32_t { kUIRandMove = 0x1, kUIRandScale = 0x2, kUIRandAlpha = 0x4 };

struct TUIPoint {
    int32_t x;
    int32_t y;
};

// The 13 values a control blends between.
struct TUIState {
    int32_t x, y, width, height;
    int32_t picX, picY, picWidth, picHeight;
    int32_t textX, textY;
    float textSize;  // a fraction of the screen height
    int32_t alpha;   // 0..255
    int32_t textAlign;
};

// The blend factor at t (0..1) for blend acceleration a: t^a, or with ease
// in and out 0.5 - (1 - 2t)^a / 2 below the middle and ((2t - 1)^a + 1) / 2
// from it on.
float UIBlendFactor(float t, float accel, bool ease);
// current + trunc(f * (target - current)) for the integer values, the
// float blend for the text size; the text align is the current one.
TUIState UIBlendStates(const TUIState& current, const TUIState& target, float f);

typedef CUIControl* (*TUICreateFn)();
typedef int32_t (*TUIEventHandler)(CUIControl* control, int32_t event);
typedef void (*TUIGroupFn)(CUIControl* control, void* user);

class CUIControl {
public:
    CUIControl();
    virtual ~CUIControl();
    CUIControl(const CUIControl&) = delete;
    CUIControl& operator=(const CUIControl&) = delete;

    // Registration triple.
    virtual int32_t GetTypeId() const { return kUITypeBase; }
    virtual const char* GetTypeName() const { return "base"; }
    virtual TUICreateFn GetCreateFn() const;

    // Builds the children, the label, the background sprite and the three
    // states from the description. Returns 0.
    virtual int32_t Create(const CUIControlDesc* desc);
    // Back to the home state (unless keep on reset); children too, except cursors.
    virtual void Reset();
    // Destroys and deletes the children, the label and the background sprite.
    virtual void Destroy();
    virtual void ClearPending() {}
    // One frame: blend end and loop modes, random mode, the sprite and label
    // placed from the blended state, then the children. point may be null.
    virtual void Update(const TUIPoint* point);
    // The state the control shows now.
    virtual void GetBlendState(TUIState* out) const;
    virtual void StartBlend();
    // Passed to each child in order; the first non-zero result is returned.
    virtual int32_t OnKeyDown(const TUIPoint* point, int32_t key);
    virtual int32_t OnKeyUp(const TUIPoint* point, int32_t key);
    virtual void AddChild(CUIControl* child, CUIControl* parent);
    virtual void Open(CUIControl* caller);
    virtual void Deactivate();
    virtual void Close(int32_t closeCallers);
    virtual void SetPos(int32_t x, int32_t y);
    virtual void SetSize(int32_t w, int32_t h);
    virtual void SetPicPos(int32_t x, int32_t y);
    virtual void SetPicSize(int32_t w, int32_t h);
    // Loads a picture into the background sprite (when there is one). 0
    // loaded, 1 no name, no sprite, or the picture could not be read.
    virtual int32_t SetTexture(const char* name, int32_t linear);
    virtual void SetText(const char* text);
    virtual void SetTextSize(float size);
    virtual void SetTextPos(int32_t x, int32_t y);
    virtual void SetPriority(int32_t priority);
    // Shows or hides the sprite, the label and every child; a locked control
    // can be hidden but not shown.
    virtual void Show(int32_t visible);
    virtual void SetLocked(int32_t locked) { m_Locked = locked ? 1 : 0; }
    virtual void SetId(int32_t id) { m_Id = id; }
    // Stores the handler and hands it to every child, recursively.
    virtual void SetEventHandler(TUIEventHandler handler);
    virtual void SetParent(CUIControl* parent) { m_Parent = parent; }
    virtual int32_t GetId() const { return m_Id; }
    virtual int32_t GetGroupId() const { return m_GroupId; }
    virtual int32_t GetPriority() const;
    // Target x, y (out may be null).
    virtual void GetPos(TUIPoint* out) const;
    // Target x + width / 2, target y + height / 2.
    virtual void GetCenter(TUIPoint* out) const;
    virtual CUIControl* GetParent() const { return m_Parent; }
    // The top of the parent chain (the control itself without a parent).
    virtual CUIControl* GetRoot();
    // Itself when the id matches, else depth-first through the children.
    virtual CUIControl* FindChild(int32_t id);
    virtual CUIControl* GetChild(int32_t index) const;
    // The point inside the current rectangle (edges included); false for null.
    virtual bool HitTest(const TUIPoint* point) const;
    virtual bool IsOpen() const { return false; }
    virtual bool IsVisible() const { return m_Visible != 0; }
    virtual int32_t GetState() const { return 0; }
    // Animated operations (see the header comment).
    virtual void MoveBy(int32_t dx, int32_t dy);
    virtual void MoveTo(int32_t x, int32_t y);
    virtual void MoveToAligned(int32_t x, int32_t y, int32_t immediate);
    virtual void ResizeTo(int32_t w, int32_t h, int32_t immediate);
    virtual void RandomizeMove();
    virtual void ScaleBy(int32_t dw, int32_t dh);
    virtual void ScaleTo(int32_t w, int32_t h);
    virtual void ScalePercent(int32_t pw, int32_t ph);
    virtual void RandomizeScale();
    virtual void StartRandom(int32_t a, int32_t b, int32_t flags);
    virtual void Fallback();
    virtual void SetAlpha(int32_t alpha);
    virtual void RandomizeAlpha();
    virtual void RerollRandom();
    virtual void SetAnimating() { m_Animating = 1; }
    // Calls fn on every descendant whose group is `group` (every one for -2), depth-first.
    virtual void ForEachInGroup(int32_t group, TUIGroupFn fn, void* user);
    virtual void UncheckRadioGroup(int32_t group);
    virtual void ShowOnlyGroup(int32_t group);
    virtual void ShowAllButGroup(int32_t group);

    // Hooks (the base does nothing and answers 0).
    virtual void PostAction(int32_t) {}
    virtual void SetPending(int32_t, const TUIAction*) {}
    virtual void RunPending(int32_t) {}
    virtual int32_t StepDown(int32_t) { return 0; }
    virtual int32_t StepUp(int32_t) { return 0; }
    virtual int32_t SetPosition(int32_t) { return 0; }
    virtual int32_t SetPosition01(float) { return 0; }
    virtual void Trigger() {}
    virtual void SetRange(int32_t, int32_t) {}
    virtual void SetSoundState(int32_t) {}
    virtual void SetChecked(int32_t) {}
    virtual bool IsChecked() const { return false; }
    virtual int32_t GetPosition() const { return 0; }
    virtual float GetPosition01() const { return 0.0f; }
    virtual void OnAction(const TUIAction*) {}

    // Plain accessors for tests and the menus.
    bool IsLocked() const { return m_Locked != 0; }
    bool IsActive() const { return m_Active != 0; }
    bool IsAnimating() const { return m_Animating != 0; }
    bool IsRandomActive() const { return m_RandomActive != 0; }
    int32_t GetChildCount() const { return m_Children.Count(); }
    const TUIState& GetCurrentState() const { return m_Current; }
    const TUIState& GetTargetState() const { return m_Target; }
    const TUIState& GetHomeState() const { return m_Home; }
    float GetBlendStart() const { return m_BlendStart; }
    float GetBlendEnd() const { return m_BlendEnd; }
    C2dSprite* GetBackgroundSprite() const { return m_Background; }
    C2dSprite* GetShownSprite() const { return m_Shown; }
    C2dLabel* GetLabel() const { return m_Label; }
    TUIEventHandler GetEventHandler() const { return m_Handler; }
    const char* GetText() const;

    // The source of random units in [0, 1); null restores the program's generator.
    static void SetRandomSource(float (*source)());
    static float RandomUnitValue();

protected:
    // The anchor shift of a size change (dw, dh) applied to the three x and
    // three y values of a state: the anchor offset of (dw, dh).
    void AnchorShift(TUIState* state, int32_t dw, int32_t dh, bool withMode5) const;
    // Back to the home state: shown sprite, blend, random mode and its
    // settings as Create leaves them (Reset, unless keep on reset).
    void ResetToHome();
    // The start of every animated operation: false (with the warning) while
    // random mode runs; otherwise the current state is caught up.
    bool BeginAnimation(bool testRandom);
    void EndAnimation(bool immediate);
    // Step 1 of Update: a finished blend ends, or loops.
    void FinishBlend();
    // Steps 2 and 3 of Update: random appearance (with or without Show) and re-roll.
    void RandomStep(bool show);
    // The background sprite and the label placed from the blended state s.
    void PlaceSpriteAndLabel(const TUIState& s);
    void UpdateChildren(const TUIPoint* point);
    // Offset of the picture's anchor corner from a point, by anchor mode
    // (EUIAlign); kUIAlignMiddle counts only where `withMode5` is set, else
    // it is kUIAlignTopLeft.
    void AnchorOffset(int32_t w, int32_t h, bool withMode5, int32_t* ox, int32_t* oy) const;

    int32_t m_Id = 0;
    int32_t m_GroupId = 0;
    C2dLabel* m_Label = nullptr;
    int32_t m_TextColor = -1;
    C2dSprite* m_Background = nullptr;
    C2dSprite* m_Previous = nullptr;
    C2dSprite* m_Shown = nullptr;
    int32_t m_Align = 0;
    int32_t m_TextAlign = 0;
    uint8_t m_Visible = 0;
    uint8_t m_Locked = 0;
    uint8_t m_Active = 0;
    uint8_t m_KeepOnReset = 0;
    int32_t m_LoopMode = 0;
    float m_BlendTime = 0.000001f;
    float m_BlendAccel = 0.75f;
    float m_BlendPause = 0.0f;
    int32_t m_Ease = 0;
    uint8_t m_Animating = 0;
    uint8_t m_RandomActive = 0;
    uint8_t m_RandomShown = 0;
    uint8_t m_RandomKeepsVisible = 0;
    CUtlVector<CUIControl*> m_Children;
    TUIEventHandler m_Handler = nullptr;
    CUIControl* m_Parent = nullptr;
    TUIState m_Current = {};
    TUIState m_Target = {};
    TUIState m_Home = {};
    float m_BlendStart = 0.0f;
    float m_BlendEnd = 0.0f;
    float m_RerollTime = 0.0f;
    float m_RandomShowTime = 0.0f;
    float m_RandomPeriod = 1e30f;
    float m_RandomSpread = 1e30f;
    float m_RandomPause = 0.0f;
    int32_t m_RandomFlags = 0;
    int32_t m_MoveAmplitude[2] = {0, 0};
    int32_t m_ScaleAmplitude[2] = {0, 0};
    int32_t m_AlphaBase = 0;
    int32_t m_AlphaSpread = 0;
};

// Copies an action list up to its zero record into a zero-terminated array.
void CopyUIActions(CUtlVector<TUIAction>* out, const TUIAction* list);
// The y of a picture of height h at layout y, in the 2D elements' y-up units.
inline int32_t UIFlipPictureY(int32_t y, int32_t h) { return kUIScreenHeight - h - y; }
// The y of a text of size s (a fraction of the screen height) at layout y.
int32_t UIFlipTextY(int32_t y, float size);
