// What the interface needs of the rest of the game, as small interfaces.
//
// The interface reads the keyboard and mouse, plays its menu sounds and
// music, asks the campaign which missions are open, starts missions, reads
// the player's statistics and movement, and asks the game object to re-read
// its settings. Those parts are reached through the four interfaces below so
// that each can be filled by the subsystem that owns it (and by tests, which
// install scripted ones):
//
//   IUIInput     the input singleton (default: g_pInput);
//   IUISoundLink the sound system (default: silent until the sound system
//                installs its own);
//   IUICampaign  the mission runtime and the campaign (default: the stand-in
//                below, for an interface without the mission runtime; the
//                runtime installs the real one);
//   IUIGame      the game object and the player (default: the real ones).
//
// Each Set function installs an implementation (null restores the default)
// and keeps no ownership; the getters never return null.
//
// The stand-in campaign: mission 1 is open and the others locked (a fresh
// campaign), starting any mission loads the sample level through the
// engine's map loading ("maps/sample.map"), a mission runs while a game is
// loaded, and the mission-select screen comes back by unloading the game.
// It puts a weapon of its own on the HUD so the crosshair and the ammunition
// show over the level.
#pragma once
#include <cstdint>

struct TUIPoint;

class IUIInput {
public:
    virtual ~IUIInput() = default;
    // 1 while the key (a virtual-key code; 1 and 2 are the mouse buttons) is down.
    virtual bool IsKeyDown(int32_t code) = 0;
    // The pointer on the 800 x 600 virtual screen.
    virtual void GetCursor(TUIPoint* out) = 0;
    virtual void SetCursor(const TUIPoint& point) = 0;
};

// How a menu sound or the menu music is made ("sound" entity settings).
struct TMenuSoundDesc {
    const char* path;
    float volume;
    float minDist;
    float maxDist;
    int32_t threeD;
    int32_t looped;
    int32_t stream;
    int32_t playImmediately;
};

// One menu sound or the menu music; deleting it releases it.
class IMenuSound {
public:
    virtual ~IMenuSound() = default;
    // Plays the sound from its start (a sound that plays is restarted).
    virtual void Restart() = 0;
    // Starts the music; MuteMusic stops it.
    virtual void PlayMusic() = 0;
    virtual void MuteMusic() = 0;
};

class IUISoundLink {
public:
    virtual ~IUISoundLink() = default;
    // A new menu sound, or null when it cannot be made (the slot stays empty).
    virtual IMenuSound* CreateMenuSound(const TMenuSoundDesc& desc) = 0;
};

// Mission states of the campaign.
enum EUIMissionState : int32_t { kMissionLocked = 1, kMissionAvailable = 2, kMissionDone = 3 };
// The mission index while no mission runs.
const int32_t kNoMissionIndex = -2;

class IUICampaign {
public:
    virtual ~IUICampaign() = default;
    // State of mission 1..10 (1 locked, 2 available, 3 done).
    virtual int32_t GetMissionState(int32_t mission) = 0;
    // Mission 1 available, the others locked; saved.
    virtual void ResetCampaign() = 0;
    // Loads the mission whose script is named ("scripts/missions/mission01.cms" ...). 0 loaded.
    virtual int32_t LoadMission(const char* script) = 0;
    virtual bool IsMissionRunning() = 0;
    // 0..9 for the ten missions, kNoMissionIndex for none.
    virtual int32_t GetCurrentMissionIndex() = 0;
    // Living script characters whose names begin with the prefix.
    virtual int32_t CountNpcsWithPrefix(const char* prefix) = 0;
    // The play time as shown by the mission-end screens.
    virtual const char* FormatPlayTime() = 0;
    // Unloads the game and shows the mission-select screen with the pointer.
    virtual void ShowMissionSelect() = 0;
};

// The player's statistics as the mission-end screens show them.
struct TUIPlayerStats {
    int32_t shots;  // shots fired
    int32_t hits;   // shots that hit a living character
    int32_t kills;
};

class IUIGame {
public:
    virtual ~IUIGame() = default;
    // False without a player.
    virtual bool GetPlayerStats(TUIPlayerStats* out) = 0;
    // The player's command channel's move class (CC_MOVECLASS_*), -1 without a player.
    virtual int32_t GetPlayerMoveClass() = 0;
    // The game object re-reads settings (1 video, 2 sound, 3 difficulty, 4 controls).
    virtual void ResetGame(int32_t what) = 0;
    // True while the game object exists.
    virtual bool HasGame() = 0;
};

void UISetInput(IUIInput* input);
void UISetSoundLink(IUISoundLink* link);
void UISetCampaign(IUICampaign* campaign);
void UISetGame(IUIGame* game);
IUIInput* UIInput();
IUISoundLink* UISoundLink();
IUICampaign* UICampaign();
IUIGame* UIGame();

// The level the stand-in campaign loads for every mission.
extern const char* const kStandInMissionMap;
