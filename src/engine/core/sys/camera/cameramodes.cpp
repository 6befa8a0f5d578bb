#include "core/sys/camera/cameramodes.h"

#include <cstdlib>
#include <cstring>

#include "core/cmd/cmdmanager.h"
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

// The number after a key; false (tokenizer error 2) when none follows. A
// word that is no finite number is said with its place and leaves the value
// as it was (the mode's default), where the bare conversion would give 0
// (a camera without a field of view or a distance).
bool ReadFloat(CParser* parser, float* out) {
    const char* token = parser->ReadToken();
    if (!token) {
        parser->Error(CParser::kErrorTokenExpected);
        return false;
    }
    char* end = nullptr;
    const double v = strtod(token, &end);
    if (end == token || *end != '\0' || !(v > -3.0e38 && v < 3.0e38)) {
        ReportMessage(TempFormat("WARNING: camera modes: '%s' is no number: the value stays %g (%s)", token,
                                 static_cast<double>(*out), parser->Where().c_str()));
        return true;
    }
    *out = static_cast<float>(v);
    return true;
}

bool ReadFloats(CParser* parser, float* out, int n) {
    for (int i = 0; i < n; ++i)
        if (!ReadFloat(parser, out + i)) return false;
    return true;
}

struct TKey {
    const char* name;
    int field;  // first field
    int count;
};

const TKey kFollowKeys[] = {
    {"camtargetshift", 1, 3}, {"fov", 4, 1},     {"minpitch", 5, 1},     {"maxpitch", 6, 1},
    {"viewdist", 7, 1},       {"azimuth", 8, 1}, {"azimuthdelta", 9, 1}, {"transitiontime", 10, 1},
};
const TKey kMoveKeys[] = {
    {"pos", 1, 3},
    {"minfov", 7, 1},
    {"curfov", 8, 1},
    {"maxfov", 9, 1},
    {"maxvertangle", 10, 1},
    {"minvertangle", 11, 1},
    {"maxhorzangle", 12, 1},
    {"minhorzangle", 13, 1},
    {"maxvertangle_velocity", 14, 1},
    {"maxhorzangle_velocity", 15, 1},
    {"transition_time", 16, 1},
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
            if (!ReadFloat(parser, &a)) return 1;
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
            if (!ReadFloats(parser, &record->Field(key.field), key.count)) return 1;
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
            if (!ReadFloat(parser, &g_CameraZoomTimeout)) return 1;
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
