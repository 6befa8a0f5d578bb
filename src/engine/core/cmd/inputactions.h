// The ids of the input commands: what a key bound to "forward", "jump" or
// "viewfar" hands the player (CEPlayer::OnInputAction) and the camera
// manager (CCameraManager::OnInputAction), and what the command table gives
// those commands. 13 is unused.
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
