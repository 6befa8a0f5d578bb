// The menu screens' event handlers: what the interface script cannot say
// by itself (reading and writing console variables, starting missions,
// showing the campaign's state, binding keys).
//
// CUI::RegisterMenuHandlers installs one handler per screen; a handler
// hears the dialog's own events (opened 16, closed 17, back 2) and those of
// its buttons (click 1) and sliders (value changed 18). It returns 0 to let
// the default go on (a back event closes the dialog, a click posts the
// button's click list) and 3 when it handled the event.
//
// Control ids: 2101 + a three-digit screen group + a three-digit number;
// groups 001 main menu, quit and mission select, 002 cursor, 003 HUD,
// 004 option screens, 005 mission statistics.
//
// Option screens read their variables when they open and write them when
// they close (any way out of the screen applies it). A variable is written
// only when its control was changed from what the screen showed for it, so
// opening and closing a screen never moves a setting by the rounding of
// its control; the sound screen writes as its sliders move.
#pragma once
#include <cstdint>

class CUIControl;

// Main menu (dialog 1).
const int32_t kMenuNewGame = 2101001001;
const int32_t kMenuQuit = 2101001002;
const int32_t kMenuNewCampaign = 2101001003;
const int32_t kMenuContinue = 2101001004;
const int32_t kMenuConfirmGroup = 2101001005;
const int32_t kMenuNewGamePicture = 2101001006;
const int32_t kMenuContinuePicture = 2101001007;
// Mission select (dialog 3): buttons of missions 1..10, their done signs, the buttons' group.
const int32_t kMissionButtonFirst = 2101001101;
const int32_t kMissionDoneFirst = 2101001111;
const int32_t kMissionButtonGroup = 2101001001;
// Difficulty (dialog 9) and the mission-end screens' difficulty picture.
const int32_t kDifficultySlider = 2101004001;
const int32_t kDifficultyPicture = 2101004002;
// Mission statistics texts (dialogs 14 and 15).
const int32_t kStatsHits = 2101005001;
const int32_t kStatsShots = 2101005002;
const int32_t kStatsKills = 2101005003;
const int32_t kStatsTime = 2101005004;
// Video options (dialog 10).
const int32_t kVideoShadows = 2101004301;
const int32_t kVideoBloom = 2101004302;
const int32_t kVideoBlur = 2101004303;
const int32_t kVideoDecals = 2101004304;
const int32_t kVideoTrash = 2101004305;
const int32_t kVideoBrass = 2101004306;
// Sound options (dialog 11).
const int32_t kSoundMaster = 2101004101;
const int32_t kSoundMusic = 2101004102;
const int32_t kSoundEffects = 2101004103;
const int32_t kSoundTrackA = 2101004114;
const int32_t kSoundTrackB = 2101004115;
const int32_t kSoundTrackGroup = 2101004119;
// Controls (dialog 12).
const int32_t kBindGroup = 2101004200;
const int32_t kBindFirst = 2101004201;
const int32_t kControlsAlwaysRun = 2101004215;
const int32_t kControlsMouseX = 2101004216;
const int32_t kControlsMouseY = 2101004217;
const int32_t kControlsDefaults = 2101004218;
const int32_t kControlsInvertY = 2101004219;

// A bind button of the controls screen and its command; its default key is
// the command's in the game's default bind table (core/cmd/defaultbinds.h).
struct TBindButton {
    int32_t id;
    const char* command;
};
extern const TBindButton kBindButtons[];
extern const int32_t kBindButtonCount;

// The mission pictures and scripts, mission 1..10 at index 0..9.
extern const char* const kMissionPictures[10];
extern const char* const kMissionScripts[10];

int32_t MainMenuHandler(CUIControl* control, int32_t event);
int32_t MissionSelectHandler(CUIControl* control, int32_t event);
int32_t BackOnlyHandler(CUIControl* control, int32_t event);
int32_t QuitHandler(CUIControl* control, int32_t event);
int32_t MissionEndHandler(CUIControl* control, int32_t event);
int32_t DifficultyHandler(CUIControl* control, int32_t event);
int32_t VideoOptionsHandler(CUIControl* control, int32_t event);
int32_t SoundOptionsHandler(CUIControl* control, int32_t event);
int32_t ControlsHandler(CUIControl* control, int32_t event);

// The controls screen's bind step: the key the waiting bind button got
// becomes the first key of its command's bind and its text.
void ControlsBindKey(CUIControl* control, int32_t key);

// The sound screen's slider curves (the sound system's volume curve and its inverse).
float MenuVolumeCurve(float x);
float MenuInverseVolumeCurve(float y);
