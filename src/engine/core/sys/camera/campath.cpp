/*
 * Reads timed camera keys from text, checks them, and hands them to the camera manager to play as
 * a track. Control runs from the start option through the file reader to the block parser, which
 * refuses a key before it can reach the list, and then to the playing step, which turns each key
 * into a mode record. One marker object, shared by the whole program, serves as the manager's
 * target while a path plays, and its address is also how a playing path is recognised. Playing
 * must set the marker's position and make it the target before the records are sent.
 */
#include "core/sys/camera/campath.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/cmd/cmdmanager.h"
#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/util/utils.h"
#include "core/host.h"

namespace {

// What the track mode follows while a path plays.
CCameraPathMarker g_PathMarker;

const float kPathDefaultFov = 60.0f;

// A refusal of the text being read, with where it stands.
// The ranges of a track key's numbers (tunable): places within the world's
// span, times up to an hour (a key past it would never be reached in any
// flight the game plays).
const TNumRange kPathPlaceRange = {-100000.0, 100000.0};
const TNumRange kPathSecondsRange = {0.0, 3600.0};

void PathWarning(const CParser* parser, const char* what) {
    ReportMessage(TempFormat("WARNING: %s (%s)", what, parser->Where().c_str()));
}

// The number after key `name`; false (reported) when none follows or the
// token is no number.
bool ReadPathFloat(CParser* parser, const char* name, float* out) {
    const char* token = parser->ReadToken();
    if (!token) {
        parser->Error(CParser::kErrorTokenExpected);
        return false;
    }
    char* end = nullptr;
    *out = std::strtof(token, &end);
    // The whole token has to be used up: "12" passes, while "12abc" stops at the 'a' and is
    // refused. The words "nan" and "inf" do pass strtof, so ParseKeyBlock's range checks have to
    // turn those away.
    if (end == token || *end != '\0') {
        PathWarning(parser, TempFormat("'%s' after '%s' is no number", token, name));
        return false;
    }
    return true;
}

// Stops at the first bad number, which ReadPathFloat has already reported; the elements before it
// are already written to out.
bool ReadPathFloats(CParser* parser, const char* name, float* out, int n) {
    for (int i = 0; i < n; ++i)
        if (!ReadPathFloat(parser, name, out + i)) return false;
    return true;
}

// One "{ key value ... }" block; 0 read, 1 failed (reported).
int32_t ParseKeyBlock(CParser* parser, TTrackKey* key) {
    const char* token = parser->ReadToken();
    if (!token || strcmp(token, "{") != 0) {
        PathWarning(parser, "'{' expected after trackkey");
        return 1;
    }
    *key = TTrackKey{0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, kPathDefaultFov};
    // Presence is kept apart from the values because 0 0 0 is a valid place, so the zeroed
    // defaults cannot show that a vector was left out.
    bool hasPos = false, hasLook = false;
    for (;;) {
        token = parser->ReadToken();
        if (!token) {
            parser->Error(CParser::kErrorTokenExpected);
            return 1;
        }
        // The closing brace is tested before the key names, as it is the one token that ends the
        // block without an error.
        if (strcmp(token, "}") == 0) break;
        bool ok;
        if (parser->TokenIs("start")) {
            ok = ReadPathFloat(parser, "start", &key->start);
        } else if (parser->TokenIs("blend")) {
            ok = ReadPathFloat(parser, "blend", &key->blend);
        } else if (parser->TokenIs("hold")) {
            ok = ReadPathFloat(parser, "hold", &key->hold);
        } else if (parser->TokenIs("fov")) {
            ok = ReadPathFloat(parser, "fov", &key->fov);
        } else if (parser->TokenIs("pos")) {
            ok = ReadPathFloats(parser, "pos", key->position, 3);
            hasPos = true;
        } else if (parser->TokenIs("look")) {
            ok = ReadPathFloats(parser, "look", key->look, 3);
            hasLook = true;
        } else {
            parser->Error(CParser::kErrorUnknownToken);
            return 1;
        }
        if (!ok) return 1;
    }
    if (!hasPos || !hasLook) {
        PathWarning(parser, "a track key needs 'pos' and 'look'");
        return 1;
    }
    for (int i = 0; i < 3; ++i)
        if (!InNumRange(key->position[i], kPathPlaceRange) || !InNumRange(key->look[i], kPathPlaceRange)) {
            PathWarning(parser, TempFormat("a track key's pos and look must be finite and within %s",
                                           NumRangeText(kPathPlaceRange).c_str()));
            return 1;
        }
    // With both points equal there is no direction to look in. The test is exact, so points that
    // differ by the smallest step are accepted.
    if (key->position[0] == key->look[0] && key->position[1] == key->look[1] && key->position[2] == key->look[2]) {
        PathWarning(parser, "a track key looks at its own position");
        return 1;
    }
    // A NaN is in no range.
    if (!InNumRange(key->start, kPathSecondsRange) || !InNumRange(key->blend, kPathSecondsRange) ||
        !InNumRange(key->hold, kPathSecondsRange)) {
        PathWarning(parser, TempFormat("a track key's times may not be negative or past %g s (%s)",
                                       kPathSecondsRange.max, NumRangeText(kPathSecondsRange).c_str()));
        return 1;
    }
    // Written as a negated acceptance so that a NaN, which fails both comparisons, is refused as
    // well.
    if (!(key->fov > 0.0f && key->fov <= 180.0f)) {
        PathWarning(parser, "a track key's fov must lie above 0 and at most 180");
        return 1;
    }
    return 0;
}

}  // namespace

int32_t ParseCameraPathText(CParser* parser, std::vector<TTrackKey>* keys) {
    int32_t count = 0;
    // ReadToken in the condition makes the word current, and TokenIs and GetToken below look at
    // that same word. The end of the text ends the loop, which counts as success once a key was
    // read.
    while (parser->ReadToken()) {
        if (!parser->TokenIs("trackkey")) {
            ReportMessage(TempFormat("ParseCameraPath: WARNING: got '%s' instead of 'trackkey'", parser->GetToken()));
            return 1;
        }
        TTrackKey key;
        if (ParseKeyBlock(parser, &key) != 0) {
            ReportMessage(TempFormat("Track key %i could NOT be parsed", count));
            return 1;
        }
        // A key joins the list after its whole block has passed, so a failure at key 3 leaves keys
        // 0 to 2 in place.
        keys->push_back(key);
        ++count;
    }
    if (count == 0) {
        ReportMessage("ParseCameraPath: WARNING: no track key");
        return 1;
    }
    return 0;
}

int32_t ParseCameraPath(const char* path, std::vector<TTrackKey>* keys) {
    CParser parser;
    if (!path || parser.LoadFromFile(path) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", path ? path : ""));
        return 1;
    }
    return ParseCameraPathText(&parser, keys);
}

TCameraMode TrackKeyRecord(const TTrackKey& key) {
    TCameraMode record;
    record.type = kCamTrack;
    // The record's layout is start, blend and hold in fields 1 to 3, the look point in 4 to 6, the
    // position in 7 to 9 and the field of view in 10. The look point comes before the position,
    // the reverse of the order in TTrackKey.
    record.Field(1) = key.start;
    record.Field(2) = key.blend;
    record.Field(3) = key.hold;
    for (int i = 0; i < 3; ++i) {
        record.Field(4 + i) = key.look[i];
        record.Field(7 + i) = key.position[i];
    }
    record.Field(10) = key.fov;
    return record;
}

void CCameraPathMarker::SetPosition(const float position[3]) {
    for (int i = 0; i < 3; ++i) m_Position[i] = position[i];
}

void CCameraPathMarker::GetWorldTransform(float position[3], float rotation[9]) {
    for (int i = 0; i < 3; ++i) position[i] = m_Position[i];
    // Indices 0, 4 and 8 are the diagonal of the 3x3 matrix, so this writes the identity.
    for (int i = 0; i < 9; ++i) rotation[i] = i % 4 == 0 ? 1.0f : 0.0f;
}

void PlayCameraPath(CCameraManager* manager, const std::vector<TTrackKey>& keys) {
    if (!manager || keys.empty()) return;
    g_PathMarker.SetPosition(keys.front().look);
    manager->SetTarget(&g_PathMarker);
    if (g_pCmdManager)
        if (CCvar* freeFlight = g_pCmdManager->FindCvar("cg_freeflight")) freeFlight->SetFloat(0.0f);
    for (const TTrackKey& key : keys) manager->SetMode(TrackKeyRecord(key));
}

void StartCameraPathOption(CCameraManager* manager) {
    if (!g_pEngine || !manager) return;
    char path[256];
    g_pEngine->GetOption("-campath", path, sizeof path);
    if (!path[0]) return;
    std::vector<TTrackKey> keys;
    if (ParseCameraPath(path, &keys) != 0) {
        ReportMessage(TempFormat("WARNING: camera path %s not played", path));
        return;
    }
    PlayCameraPath(manager, keys);
    const std::vector<TTrackKey>& track = manager->Track();
    // The time runs from the first key's start to the end of the last key's hold: a first start of
    // 0 and a last key with start 10, blend 2 and hold 1 give 13 s. It is measured on the
    // manager's track, while the count reported below is that of the file's keys.
    const float length = track.back().start + track.back().blend + track.back().hold - track.front().start;
    ReportMessage(TempFormat("camera path: %i keys from %s, %.2f s", static_cast<int32_t>(keys.size()), path,
                             static_cast<double>(length)));
}

bool CameraPathPlaying(const CCameraManager* manager) { return manager && manager->GetTarget() == &g_PathMarker; }
