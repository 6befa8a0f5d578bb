// Camera-mode records and the program-wide table of 13 of them.
//
// A record is 17 32-bit fields: the type first (1 follow, 2 move, 4 track),
// then 16 floats whose meaning depends on the type (see TCameraMode). The
// table is built once at engine start from console variables and from
// "scripts/cameramodes.c"; SelectCameraMode hands record n to the camera
// manager. Modes 0, 1 and 5 stay empty and mode 4 is of no known type: the
// manager answers both with its default follow camera.
#pragma once
#include <cstdint>

class CParser;

enum : int32_t { kCamFollow = 1, kCamMove = 2, kCamUndefined = 3, kCamTrack = 4 };

struct TCameraMode {
    int32_t type = 0;
    // Fields 1 to 16 (Field(n) for n in 1..16).
    float f[16] = {};

    float& Field(int n) { return f[n - 1]; }
    float Field(int n) const { return f[n - 1]; }

    // Follow (type 1): target shift 1-3, field of view 4, pitch limits 5-6,
    // view distance 7, azimuth centre 8 and range 9 (degrees, 0 no limit),
    // transition time 10.
    float Fov() const { return f[3]; }
    float ViewDist() const { return f[6]; }
    // Move (type 2): point 1-3, direction 4-6, field of view at the start 7,
    // current 8 and at the end 9 of the transition, pitch limits 10 (max) and
    // 11 (min), yaw limits 12 (max) and 13 (min), turn speeds 14 (pitch) and
    // 15 (yaw) in degrees per second, transition time 16.
    // Track (type 4): start, blend and hold times 1-3, look point 4-6,
    // camera position 7-9, field of view 10.
};
static_assert(sizeof(TCameraMode) == 17 * 4, "a camera mode is 17 words");

const int32_t kCameraModeCount = 13;
extern TCameraMode g_CameraModes[kCameraModeCount];
// Seconds between two view-level changes of the mission script
// ("sra_zoomtimeout" in the camera-modes file).
extern float g_CameraZoomTimeout;

// Builds the table: zeroes it, fills modes 2, 3 and 6 from the console
// variables, reads "scripts/cameramodes.c", marks mode 4 undefined.
void InitCameraModes();
// Reads a camera-modes file into table (13 records). 0 read to the end,
// 1 when it could not be opened or stopped at an error (what was read stays).
int32_t ParseCamera(const char* path, TCameraMode* table);
// Reads from an already loaded parser (same results as ParseCamera).
int32_t ParseCameraText(CParser* parser, TCameraMode* table);
// Hands record n to the camera manager (nothing for n outside 0..12 or
// without a manager). Modes 1, 4, 5 and 7 to 12 lock the player's input.
void SelectCameraMode(int32_t n);
// Whether selecting mode n locks the player's input.
bool CameraModeLocksInput(int32_t n);
// Back to the state of a new process: no table read and no mode waiting
// for one (the next SelectCameraMode before InitCameraModes waits again).
void ForgetCameraModes();
