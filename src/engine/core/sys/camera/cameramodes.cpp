#include "core/sys/camera/cameramodes.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmd/cmdmanager.h"
#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/mathutil.h"
#include "core/util/utils.h"

TCameraMode g_CameraModes[kCameraModeCount];
float g_CameraZoomTimeout = 1.5f;

namespace {

float VarValue(const char* name) {
    CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar(name) : nullptr;
    return var ? var->GetFloatVal() : 0.0f;
}

// The ranges of the file's numbers (tunable): what a camera can use. A field
// of view of 0 or 180 degrees has no projection; pitches and vertical
// angles stay within straight up and down; a view distance past a kilometre
// or a place outside the world's span looks at nothing of the level; times
// and turn speeds are held to an hour and to ten turns a second.
const TNumRange kCamShiftRange = {-1000.0, 1000.0};
const TNumRange kCamFovRange = {1.0, 179.0};
const TNumRange kCamPitchRange = {-90.0, 90.0};
const TNumRange kCamHorzRange = {-180.0, 180.0};
const TNumRange kCamViewDistRange = {0.0, 1000.0};
const TNumRange kCamAzimuthRange = {-3600.0, 3600.0};
const TNumRange kCamAzimuthDeltaRange = {0.0, 360.0};
const TNumRange kCamSecondsRange = {0.0, 3600.0};
const TNumRange kCamTurnSpeedRange = {0.0, 3600.0};
const TNumRange kCamPlaceRange = {-100000.0, 100000.0};

// The number after a key; false (tokenizer error 2) when none follows. A
// word that is no number, or a number outside the key's range (departure:
// the design takes any number), is said with its place and leaves the value
// as it was (the mode's default), where the bare conversion would give 0 (a
// camera without a field of view or a distance) or a value the camera
// cannot use. A field whose value as it was is no value of the key's range
// either (the field of view of a mode the variables do not fill is 0) takes
// the variable `fallback` names instead, when there is one.
bool ReadFloat(CParser* parser, const char* key, const TNumRange& range, float* out, const char* fallback = nullptr) {
    const char* token = parser->ReadToken();
    if (!token) {
        parser->Error(CParser::kErrorTokenExpected);
        return false;
    }
    double v = 0.0;
    const bool number = WholeNumberOfText(token, &v);
    if (number && InNumRange(v, range)) {
        *out = static_cast<float>(v);
        return true;
    }
    const std::string refused = number
                                    ? TempFormat("%s %s is out of range (%s)", key, token, NumRangeText(range).c_str())
                                    : TempFormat("%s '%s' is no number", key, token);
    const float standIn = fallback ? VarValue(fallback) : 0.0f;
    if (!InNumRange(*out, range) && fallback && InNumRange(standIn, range)) {
        *out = standIn;
        ReportMessage(TempFormat("WARNING: camera modes: %s: the default %g (%s) is used (%s)", refused.c_str(),
                                 static_cast<double>(*out), fallback, parser->Where().c_str()));
        return true;
    }
    ReportMessage(TempFormat("WARNING: camera modes: %s: the value stays %g (%s)", refused.c_str(),
                             static_cast<double>(*out), parser->Where().c_str()));
    return true;
}

struct TKey {
    const char* name;
    int field;  // first field
    int count;
    const TNumRange& range;
    const char* fallback;  // the variable a refused number falls back to, or null
};

bool ReadFloats(CParser* parser, const TKey& key, float* out) {
    for (int i = 0; i < key.count; ++i)
        if (!ReadFloat(parser, key.name, key.range, out + i, key.fallback)) return false;
    return true;
}

const TKey kFollowKeys[] = {
    {"camtargetshift", 1, 3, kCamShiftRange, nullptr},
    {"fov", 4, 1, kCamFovRange, "cg_fov"},
    {"minpitch", 5, 1, kCamPitchRange, nullptr},
    {"maxpitch", 6, 1, kCamPitchRange, nullptr},
    {"viewdist", 7, 1, kCamViewDistRange, nullptr},
    {"azimuth", 8, 1, kCamAzimuthRange, nullptr},
    {"azimuthdelta", 9, 1, kCamAzimuthDeltaRange, nullptr},
    {"transitiontime", 10, 1, kCamSecondsRange, nullptr},
};
const TKey kMoveKeys[] = {
    {"pos", 1, 3, kCamPlaceRange, nullptr},
    {"minfov", 7, 1, kCamFovRange, "cg_fov"},
    {"curfov", 8, 1, kCamFovRange, "cg_fov"},
    {"maxfov", 9, 1, kCamFovRange, "cg_fov"},
    {"maxvertangle", 10, 1, kCamPitchRange, nullptr},
    {"minvertangle", 11, 1, kCamPitchRange, nullptr},
    {"maxhorzangle", 12, 1, kCamHorzRange, nullptr},
    {"minhorzangle", 13, 1, kCamHorzRange, nullptr},
    {"maxvertangle_velocity", 14, 1, kCamTurnSpeedRange, nullptr},
    {"maxhorzangle_velocity", 15, 1, kCamTurnSpeedRange, nullptr},
    {"transition_time", 16, 1, kCamSecondsRange, nullptr},
};

// One "{ key value ... }" block into record; 0 read, 1 failed.
int32_t ParseBlock(CParser* parser, TCameraMode* record, bool follow) {
    const char* token = parser->ReadToken();
    if (!token || strcmp(token, "{") != 0) {
        ReportMessage(TempFormat("WARNING: '{' expected after camera mode (%s)", parser->Where().c_str()));
        return 1;
    }
    record->type = follow ? kCamFollow : kCamMove;
    for (;;) {
        token = parser->ReadToken();
        if (!token) {
            parser->Error(CParser::kErrorTokenExpected);
            return 1;
        }
        if (strcmp(token, "}") == 0) return 0;
        bool known = false;
        if (!follow && parser->TokenIs("azimuth")) {
            // The direction: forward turned about the world's up by the angle.
            float a = 0.0f;
            if (!ReadFloat(parser, "azimuth", kCamAzimuthRange, &a)) return 1;
            const float z[3] = {0.0f, 0.0f, 1.0f};
            float d[3];
            VecRotateY(z, a * kDegToRad, d);
            VecNorm(d);
            record->Field(4) = d[0];
            record->Field(5) = d[1];
            record->Field(6) = d[2];
            known = true;
        }
        const TKey* keys = follow ? kFollowKeys : kMoveKeys;
        const size_t keyCount =
            follow ? sizeof kFollowKeys / sizeof *kFollowKeys : sizeof kMoveKeys / sizeof *kMoveKeys;
        for (size_t i = 0; i < keyCount && !known; ++i) {
            const TKey& key = keys[i];
            if (!parser->TokenIs(key.name)) continue;
            if (!ReadFloats(parser, key, &record->Field(key.field))) return 1;
            known = true;
        }
        if (!known) {
            parser->Error(CParser::kErrorUnknownToken);
            return 1;
        }
    }
}

}  // namespace

int32_t ParseCameraText(CParser* parser, TCameraMode* table) {
    while (parser->ReadToken()) {
        if (parser->TokenIs("sra_zoomtimeout")) {
            if (!ReadFloat(parser, "sra_zoomtimeout", kCamSecondsRange, &g_CameraZoomTimeout)) return 1;
            continue;
        }
        if (!parser->TokenIs("cameramode")) {
            ReportMessage(TempFormat("ParseCamera: WARNING: got '%s' instead of 'cameramode' (%s)", parser->GetToken(),
                                     parser->Where().c_str()));
            return 1;
        }
        const char* number = parser->ReadToken();
        if (!number) {
            parser->Error(CParser::kErrorTokenExpected);
            return 1;
        }
        int32_t mode = p_atoi(number);
        if (mode < 6 || mode >= kCameraModeCount) {
            ReportMessage(TempFormat("ERROR: unsupported camera mode %i (%s)", mode, parser->Where().c_str()));
            parser->Error(CParser::kErrorUnknownToken);
            return 1;
        }
        if (ParseBlock(parser, &table[mode], mode == 6) != 0) {
            ReportMessage(TempFormat("Camera mode %i could NOT be parsed (%s)", mode, parser->Where().c_str()));
            return 1;
        }
    }
    return 0;
}

int32_t ParseCamera(const char* path, TCameraMode* table) {
    CParser parser;
    if (!path || parser.LoadFromFile(path) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", path ? path : ""));
        return 1;
    }
    return ParseCameraText(&parser, table);
}

namespace {
// A mode asked for before the modes were read, or -1.
int32_t g_PendingCameraMode = -1;
bool g_CameraModesRead = false;
}  // namespace

void InitCameraModes() {
    for (TCameraMode& m : g_CameraModes) m = TCameraMode();
    const float sx = VarValue("cg_camtargetshiftx"), sy = VarValue("cg_camtargetshifty"),
                sz = VarValue("cg_camtargetshiftz");
    const float minPitch = VarValue("cg_camminpitch"), maxPitch = VarValue("cg_cammaxpitch");
    const float aimTime = VarValue("cg_aimtime");
    for (int mode : {2, 3}) {
        TCameraMode& m = g_CameraModes[mode];
        m.type = kCamFollow;
        m.Field(1) = sx;
        m.Field(2) = sy;
        m.Field(3) = sz;
        m.Field(4) = VarValue(mode == 2 ? "cg_fov" : "cg_aimfov");
        m.Field(5) = minPitch;
        m.Field(6) = maxPitch;
        m.Field(7) = VarValue(mode == 2 ? "cg_camviewdist" : "cg_camaimviewdist");
        m.Field(10) = aimTime;
    }
    g_CameraModes[6].Field(7) = VarValue("cg_camviewdist");
    g_CameraModes[6].Field(10) = aimTime;
    ParseCamera("scripts/cameramodes.c", g_CameraModes);
    g_CameraModes[4] = TCameraMode();
    g_CameraModes[4].type = kCamUndefined;
    g_CameraModesRead = true;
    if (g_PendingCameraMode >= 0) SelectCameraMode(g_PendingCameraMode);
}

void ForgetCameraModes() {
    g_CameraModesRead = false;
    g_PendingCameraMode = -1;
}

bool CameraModeLocksInput(int32_t n) { return n == 1 || n == 4 || n == 5 || (n >= 7 && n <= 12); }

void SelectCameraMode(int32_t n) {
    if (n < 0 || n >= kCameraModeCount) {
        ReportMessage(TempFormat("ERROR: camera mode %i out of range", n));
        return;
    }
    if (ICameraGame* game = g_pCameraManager ? g_pCameraManager->GetGame() : nullptr)
        game->SetInputLock(CameraModeLocksInput(n));
    // A level loaded during start-up asks for its modes before they are read:
    // the mode is applied once InitCameraModes has read them.
    if (!g_CameraModesRead) {
        g_PendingCameraMode = n;
        return;
    }
    g_PendingCameraMode = -1;
    if (g_pCameraManager) g_pCameraManager->SetMode(g_CameraModes[n]);
}
