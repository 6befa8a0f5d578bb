// The parsed description of one interface control, and the action records
// its lists hold.
//
// The interface script ("scripts/ui/ui.c", read by uiscript.h) turns each
// `ctl` block into a CUIControlDesc; the interface then builds the control
// from it (CUI::CreateControl) and frees the description. A description
// owns its texts and its child descriptions.
//
// An action list is a fixed array of kUIMaxActions records followed by a
// record with code 0; the first record with code 0 ends it. At run time the
// controls keep their lists as zero-terminated arrays of the same records.
#pragma once
#include <cstdint>
#include <string>

// Room of one action list and of one control's children. What a script
// asks for beyond them is left out (the loader says so, with the line).
const int32_t kUIMaxActions = 63;
const int32_t kUIMaxChildren = 63;

// Action codes (what the dialog's action runner does with them: uidialog.h).
enum EUIActionCode : int32_t {
    kUIActEnd = 0,
    kUIActApply = 3,
    kUIActClose = 4,
    kUIActReset = 5,
    kUIActShowItem = 16,
    kUIActHideItem = 17,
    kUIActScaleItem = 18,
    kUIActMoveItem = 19,
    kUIActSetAlpha = 20,
    kUIActScaleTo = 21,
    kUIActScalePercent = 22,
    kUIActMoveTo = 23,
    kUIActMoveRand = 24,
    kUIActScaleRand = 25,
    kUIActAlphaRand = 26,
    kUIActSetSoundState = 27,
    kUIActRerollRand = 30,
    kUIActFallback = 31,
    kUIActShowGroup = 32,
    kUIActHideGroup = 33,
    kUIActMoveGroup = 34,
    kUIActScaleGroup = 35,
    kUIActOpenDialog = 256,
    kUIActCallDialog = 257,
    kUIActDialogScore = 512,
};

// Bits of the script's `flags` key.
enum EUIFlag : int32_t {
    kUIFlagLocked = 0x1,          // starts hidden; Show(1) does nothing until unlocked
    kUIFlagInactive = 0x2,        // starts inactive
    kUIFlagPingPong = 0x4,        // a finished blend swaps its two states and runs again
    kUIFlagRepeat = 0x8,          // a finished blend runs again from the same state
    kUIFlagEase = 0x10,           // ease in and out
    kUIFlagKeepOnReset = 0x20,    // Reset leaves the control's state alone
    kUIFlagRandomVisible = 0x40,  // random mode does not hide the control between re-rolls
    kUIFlagAttraction = 0x80,     // the cursor follows the mouse with a lag
};

struct TUIAction {
    int32_t code;
    int32_t a;
    int32_t b;
    int32_t c;
};

struct TUIActionList {
    TUIAction records[kUIMaxActions + 1];
};

// Records of a list before its zero record.
int32_t UIActionCount(const TUIAction* list);

// Every field with the value it has before any key is read.
struct CUIControlDesc {
    char* className = nullptr;
    int32_t id = 0;
    int32_t groupId = 0;
    int32_t flags = 0;
    int32_t priority = 0;
    int32_t offsetX = 0, offsetY = 0;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    int32_t picX = 0, picY = 0;           // 0: use x, y
    int32_t picWidth = 0, picHeight = 0;  // 0: use width, height
    int32_t align = 0;
    char* texBackground = nullptr;
    char* texHovered = nullptr;
    char* texPressed = nullptr;
    char* texUnhovered = nullptr;
    char* texChecked = nullptr;
    char* text = nullptr;
    int32_t textX = 0, textY = 0;  // 0: use x, y
    float textSize = 0.05f;
    int32_t textColor = -1;
    int32_t textAlign = 0;
    float blendTime = 0.000001f;
    int32_t alpha = 255;
    float randPeriod = 1e30f, randSpread = 1e30f;
    float blendAccel = 0.75f;
    float blendPause = 0.0f;
    float randPause = 0.0f;
    int32_t sliderMin = 0, sliderMax = 0, sliderStep = 0;
    int32_t sliderPos = 0;
    float timerInterval = 1e30f;
    float attraction = 0.0f;
    float seekInterval = 1e30f;
    int32_t maxSeek = 0;
    int32_t maxDecals = 0;
    int32_t soundState = 0;
    TUIActionList onOpen = {};
    TUIActionList onHover = {};
    TUIActionList onPress = {};
    TUIActionList onUnhover = {};
    TUIActionList onRelease = {};
    TUIActionList onClick = {};
    TUIActionList onCheck = {};
    TUIActionList onUncheck = {};
    CUIControlDesc* children[kUIMaxChildren] = {};
    int32_t childCount = 0;
    // Where the block began in the script: the file (an included file's own
    // name) and its line (1-based; 0 when not from a file).
    std::string file;
    int32_t line = 0;
};

// A description with its defaults, and its release with texts and children.
CUIControlDesc* NewUIControlDesc();
void FreeUIControlDesc(CUIControlDesc* desc);
