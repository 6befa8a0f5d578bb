// The ids the command table gives its commands, named for the owners that
// tell them apart. First the input commands: what a key bound to
// "forward", "jump" or "viewfar" hands the player (CEPlayer::OnInputAction)
// and the camera manager (CCameraManager::OnInputAction). 13 is unused.
#pragma once
#include <cstdint>

enum : int32_t {
    kInputForward = 1,
    kInputBack = 2,
    kInputMoveRight = 3,
    kInputMoveLeft = 4,
    kInputMoveUp = 5,
    kInputMoveDown = 6,
    kInputTurnLeft = 7,
    kInputTurnRight = 8,
    kInputLookUp = 9,
    kInputLookDown = 10,
    kInputBankLeft = 11,
    kInputBankRight = 12,
    kInputViewClose = 14,
    kInputViewFar = 15,
    kInputRun = 16,
    kInputCrouch = 17,
    kInputWeapon1 = 18,
    kInputWeapon2 = 19,
    kInputWeapon3 = 20,
    kInputAction1 = 21,  // fire; the one action a locked player still takes
    kInputAction2 = 22,  // aim
    kInputJump = 23,
    kInputUse = 24,
    kInputSwitchWeapon = 25,
    kInputReloadWeapon = 26,
    kInputAlwaysRun = 27,
    kInputPhysgun = 1111,  // developer: the physics gun again
};

// The AI editor's commands ("ai_nodeedit" ...): CAI_Main::OnEditorCommand
// toggles the AI's own switches and hands the rest to the node editor
// (CAI_NodeEditor::OnCommand).
enum : int32_t {
    kAICmdNodeEdit = 1,
    kAICmdPlaceNode = 2,
    kAICmdEnable = 3,
    kAICmdSpawnEntity = 4,
    kAICmdIncAngle = 5,
    kAICmdDecAngle = 6,
    kAICmdToggleLinks = 7,
    kAICmdPlaceHint = 8,
    kAICmdSwitchA = 9,  // no command of the table gives it
    kAICmdCopyCursorPos = 10,
    kAICmdToggleDraw = 11,
    kAICmdToggleDrawMode = 12,
    kAICmdPrevChar = 13,
    kAICmdNextChar = 14,
};

// The sound system's debug view (CSound::DebugCommand).
enum : int32_t { kSoundCmdDrawSounds = 1, kSoundCmdNextSound = 2, kSoundCmdPrevSound = 3 };
