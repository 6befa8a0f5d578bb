// Reading of the map file and the figures file.
#include "core/sys/world/mapfile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/sys/materials/materials.h"
#include "core/sys/readfailure.h"
#include "core/sys/scenegame.h"
#include "core/sys/render/render.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "core/host.h"
#include "core/console/console.h"

const TFigure* FindFigure(const char* name) { return ScenePhysics() ? ScenePhysics()->FindFigure(name) : nullptr; }

// ---- the game's map target ----

void CMapTarget::EndLevelLoad() {
    if (ScenePhysics()) ScenePhysics()->LevelLoaded();
    // The developer crowd the command line asks for stands in the loaded level.
    if (g_pWorld) g_pWorld->CreateDevCrowd();
}

int32_t CMapTarget::LoadVisData(const char* file) {
    if (!g_pWorld || g_pWorld->LoadMap(file) != 0) return 1;
    // The new world's textures get their material ids.
    g_Materials.AttachToTextures();
    return 0;
}

int32_t CMapTarget::LoadColData(const char* file) { return g_pWorld ? g_pWorld->LoadColdet(file) : 1; }

int32_t CMapTarget::LoadColDataShot(const char* file) {
    m_ShotRequested = 1;
    return g_pWorld ? g_pWorld->LoadColdetShot(file) : 1;
}

// A map loaded into the scene alone has no AI to take a node network: the key is ignored (the
// game's target reads the network).
int32_t CMapTarget::LoadAIData(const char*) { return 0; }

int32_t CMapTarget::LoadSkyData(int32_t mode, const char* file, const char* animation, float timeFactor) {
    return g_pRender ? g_pRender->LoadSky(mode, file, animation, timeFactor) : 1;
}

int32_t CMapTarget::AddData(const char* file) { return g_pWorld ? g_pWorld->AddData(file) : 1; }

int32_t CMapTarget::SetFog(float nearDist, float density, const float colour[3]) {
    return g_pRender ? g_pRender->SetFog(nearDist, density, colour) : 1;
}

void CMapTarget::ShowConsole() { ShowConsoleNow(); }

// ---- map file ----

namespace {

// The next token, or null after CParser::Error(kErrorTokenExpected).
const char* NeedToken(CParser* parser) {
    const char* token = parser->ReadToken();
    if (!token) parser->Error(CParser::kErrorTokenExpected);
    return token;
}

// The ranges of the map block's numbers (tunable): what the renderer can
// draw with them. A value outside its range is said with the file, the line
// and the range, and the setting it belongs to is left out as a failing sky
// or fog is (a warning; the map loads on).
// Sky render modes: 0 opaque, 1 alpha, 3 additive; 2 is drawn with the
// states of the layer before it.
const TNumRange kSkyModeRange = {0.0, 3.0};
// The sky's animation speed, a multiplier (0 plays at normal speed).
const TNumRange kSkyFactorRange = {0.0, 1000.0};
// Where the fog starts, in metres from the camera.
const TNumRange kFogNearRange = {0.0, 100000.0};
// The fog's density per metre: 1 hides everything a metre away.
const TNumRange kFogDensityRange = {0.0, 1.0};
// Fog colour components, 0 to 1 (packed into bytes of the fog colour).
const TNumRange kFogColourRange = {0.0, 1.0};

// The figure records' numbers (tunable): what the physics can build and
// the ragdoll can drive. A value outside its range leaves the bone or joint
// out of its figure, as a broken entry is.
// Bone shapes: 0 box, 1 sphere, 2 cylinder; the design gives any other
// type a geometry without a shape, so any 32-bit type is read as written.
const TNumRange kShapeRange = kInt32Range;
// A bone's turn in degrees: ten turns either way.
const TNumRange kBoneAngleRange = {-3600.0, 3600.0};
// A bone's place in the figure, in metres.
const TNumRange kBonePlaceRange = {-1000.0, 1000.0};
// A shape's sizes in metres.
const TNumRange kBoneSizeRange = {0.0, 1000.0};
// The skeleton bone a part drives: -1 none, then the skeleton's bone ids.
const TNumRange kBoneIdRange = {-1.0, 1023.0};
// Figure parts a joint joins: the figure's bones.
const TNumRange kPartRange = {0.0, kMaxFigureBones - 1.0};
// A joint's points and axes, in metres from the figure's origin.
const TNumRange kJointPointRange = {-1000.0, 1000.0};
// A joint's limits in radians: a whole turn either way (2 pi, rounded up
// past the float's value of it).
const TNumRange kJointLimitRange = {-6.2832, 6.2832};
// Other numbers of the records (the joint's third integer, the bone's and the
// joint's last number): the physics reads none of them; any float of
// sensible size, any 32-bit integer.
const TNumRange kFigureValueRange = {-1e6, 1e6};

// True when the number lies in the range; otherwise says so (the key, what
// was written, the range, what is left out, the place) and gives false.
bool NumberInRange(CParser* parser, double value, const TNumRange& range, const char* key, const char* shown,
                   const char* outcome) {
    if (InNumRange(value, range)) return true;
    ReportMessage(TempFormat("WARNING: %s %s is out of range (%s) - %s (%s)", key, shown, NumRangeText(range).c_str(),
                             outcome, parser->Where().c_str()));
    return false;
}

// A vector's three values, each within the range (said as NumberInRange does).
bool VectorInRange(CParser* parser, const float v[3], const TNumRange& range, const char* key, const char* outcome) {
    for (int i = 0; i < 3; ++i)
        if (!InNumRange(v[i], range)) {
            const std::string shown = TempFormat("{ %g %g %g }", static_cast<double>(v[0]), static_cast<double>(v[1]),
                                                 static_cast<double>(v[2]));
            return NumberInRange(parser, v[i], range, key, shown.c_str(), outcome);
        }
    return true;
}

// A fatal map error: the message, the console, the parser's error. Result 1.
int32_t MapFails(CParser* parser, IMapTarget* target, const char* message) {
    ReportMessage(message);
    target->ShowConsole();
    parser->Error(CParser::kErrorQuiet);
    return 1;
}

}  // namespace

// Reads a `map { ... }` block, loading each data file into `target` as named and keeping the col_data name in
// `colDataName`; at `}` applies the fog and marks the map loaded. 0 on success, 1 on a syntax or load error.
int32_t ParseMapBlock(CParser* parser, IMapTarget* target, char colDataName[kColDataNameSize]) {
    colDataName[0] = '\0';
    float skyFactor = 1.0f;
    bool visLoaded = false;
    bool haveFogDist = false, haveFogColour = false, fogRefused = false;
    float fogNear = 0.0f, fogDensity = 0.0f, fogColour[3] = {0.0f, 0.0f, 0.0f};

    const char* token = parser->ReadToken();
    if (!token || std::strcmp(token, "{") != 0) {
        ReportMessage(TempFormat("ERROR: '{' expected after 'map' (%s)", parser->Where().c_str()));
        parser->Error(CParser::kErrorQuiet);
        return 1;
    }
    for (;;) {
        token = parser->ReadToken();
        if (!token) {
            parser->Error(CParser::kErrorTokenExpected);
            return 1;
        }
        if (parser->TokenIs("vis_data")) {
            const char* file = NeedToken(parser);
            if (!file) return 1;
            std::string name = file;
            if (target->LoadVisData(name.c_str()) != 0)
                return MapFails(
                    parser, target,
                    TempFormat("ERROR: couldn't load vis_data from '%s' (%s)", name.c_str(), parser->Where().c_str()));
            visLoaded = true;
        } else if (parser->TokenIs("col_data")) {
            const char* file = NeedToken(parser);
            if (!file) return 1;
            // A longer name is cut to the room of the remembered name.
            std::snprintf(colDataName, kColDataNameSize, "%s", file);
            std::string name = file;
            if (target->LoadColData(name.c_str()) != 0)
                return MapFails(
                    parser, target,
                    TempFormat("ERROR: couldn't load col_data from '%s' (%s)", name.c_str(), parser->Where().c_str()));
        } else if (parser->TokenIs("col_data_shot")) {
            const char* file = NeedToken(parser);
            if (!file) return 1;
            std::string name = file;
            if (target->LoadColDataShot(name.c_str()) != 0)
                return MapFails(parser, target,
                                TempFormat("ERROR: couldn't load col_data_shot from '%s' (%s)", name.c_str(),
                                           parser->Where().c_str()));
        } else if (parser->TokenIs("ai_data")) {
            const char* file = NeedToken(parser);
            if (!file) return 1;
            std::string name = file;
            target->LoadAIData(name.c_str());
        } else if (parser->TokenIs("sky_data")) {
            const char* modeText = NeedToken(parser);
            if (!modeText) return 1;
            const std::string modeWritten = modeText;
            const int64_t modeValue = IntegerOfText(modeText);
            token = NeedToken(parser);
            if (!token) return 1;
            if (std::strcmp(token, ",") != 0) {
                ReportMessage(
                    TempFormat("ERROR: sky_data: ',' expected after render mode (%s)", parser->Where().c_str()));
                parser->Error(CParser::kErrorQuiet);
                return 1;
            }
            const char* file = NeedToken(parser);
            if (!file) return 1;
            std::string sky = file, animation;
            bool haveAnimation = false;
            token = parser->ReadToken();
            if (token && std::strcmp(token, ",") == 0) {
                const char* animFile = NeedToken(parser);
                if (!animFile) return 1;
                animation = animFile;
                haveAnimation = true;
                token = parser->ReadToken();
                if (token && std::strcmp(token, ",") == 0) {
                    const char* factor = NeedToken(parser);
                    if (!factor) return 1;
                    const double value = NumberOfText(factor);
                    const std::string kept = TempFormat("factor %g kept", static_cast<double>(skyFactor));
                    if (NumberInRange(parser, value, kSkyFactorRange, "sky_data time factor", factor, kept.c_str()))
                        skyFactor = static_cast<float>(value);
                } else if (token) {
                    parser->RewindToken();
                }
            } else if (token) {
                parser->RewindToken();
            }
            // A mode the renderer has no states for would be refused at every frame: the layer is left out.
            if (!NumberInRange(parser, static_cast<double>(modeValue), kSkyModeRange, "sky_data render mode",
                               modeWritten.c_str(), "sky layer left out"))
                continue;
            const auto mode = static_cast<int32_t>(modeValue);
            if (target->LoadSkyData(mode, sky.c_str(), haveAnimation ? animation.c_str() : nullptr, skyFactor) != 0)
                ReportMessage(TempFormat("WARNING: couldn't load sky data from sky_data = %s, sky_anim = %s (%s)",
                                         sky.c_str(), haveAnimation ? animation.c_str() : "(null)",
                                         parser->Where().c_str()));
        } else if (parser->TokenIs("fog_dist")) {
            const char* a = NeedToken(parser);
            if (!a) return 1;
            const std::string nearText = a;
            const char* b = NeedToken(parser);
            if (!b) return 1;
            // Distances the fog can use: finite numbers; "nan" or a word would reach the renderer unseen.
            double values[2];
            const char* texts[2] = {nearText.c_str(), b};
            bool numbers = true;
            for (int i = 0; i < 2; ++i) {
                char* end = nullptr;
                values[i] = std::strtod(texts[i], &end);
                numbers = numbers && end != texts[i] && *end == '\0' && std::isfinite(values[i]);
            }
            if (!numbers) {
                ReportMessage(TempFormat("WARNING: fog_dist '%s %s' is not two numbers (%s) - no fog", texts[0],
                                         texts[1], parser->Where().c_str()));
                fogRefused = true;
                continue;
            }
            if (!NumberInRange(parser, values[0], kFogNearRange, "fog_dist near", texts[0], "no fog") ||
                !NumberInRange(parser, values[1], kFogDensityRange, "fog_dist density", texts[1], "no fog")) {
                fogRefused = true;
                continue;
            }
            fogNear = static_cast<float>(values[0]);
            fogDensity = static_cast<float>(values[1]);
            haveFogDist = true;
        } else if (parser->TokenIs("fog_color")) {
            if (p_vec3(parser, fogColour) != 0) return 1;
            if (!std::isfinite(fogColour[0]) || !std::isfinite(fogColour[1]) || !std::isfinite(fogColour[2])) {
                ReportMessage(
                    TempFormat("WARNING: fog_color is not three numbers (%s) - no fog", parser->Where().c_str()));
                fogRefused = true;
                continue;
            }
            if (!VectorInRange(parser, fogColour, kFogColourRange, "fog_color", "no fog")) {
                fogRefused = true;
                continue;
            }
            haveFogColour = true;
        } else if (parser->TokenIs("add_data")) {
            const char* file = NeedToken(parser);
            if (!file) return 1;
            std::string name = file;
            if (!visLoaded) {
                ReportMessage(TempFormat("WARNING: add_data precedes vis_data - skipped (%s) (%s)", name.c_str(),
                                         parser->Where().c_str()));
            } else if (target->AddData(name.c_str()) != 0) {
                ReportMessage(TempFormat("WARNING: couldn't load add_data from '%s' (%s)", name.c_str(),
                                         parser->Where().c_str()));
            }
        } else if (std::strcmp(token, "}") == 0) {
            if (fogRefused) {
                // Said where the values were read.
            } else if (haveFogDist && haveFogColour) {
                if (target->SetFog(fogNear, fogDensity, fogColour) != 0)
                    ReportMessage("WARNING: couldn't apply fog params");
            } else if (haveFogDist || haveFogColour) {
                ReportMessage(
                    "WARNING: one of the 'fog_dist' or 'fog_color' present, but other missing - cannot apply fog "
                    "params");
            }
            target->SetMapLoaded();
            return 0;
        } else {
            parser->Error(CParser::kErrorUnknownToken);
            return 1;
        }
    }
}

void IMapTarget::ReadEntityBlock(CParser* parser) {
    if (SceneGame())
        SceneGame()->ReadLevelEntity(parser);
    else
        ReadOverEntityBlock(parser);
}

int32_t ParseMapFile(CParser* parser, IMapTarget* target) {
    target->BeginLevelLoad();
    char colDataName[kColDataNameSize] = {};
    int32_t result = 0;
    bool mapBlock = false, anyToken = false;
    while (parser->ReadToken()) {
        anyToken = true;
        if (parser->TokenIs("map")) {
            mapBlock = true;
            if (ParseMapBlock(parser, target, colDataName) != 0) {
                parser->Error(CParser::kErrorQuiet);
                result = 1;
                break;
            }
            if (target->ShotColDataRequested()) continue;
            if (!colDataName[0]) {
                result = MapFails(parser, target, "ERROR: both col_data nor col_data_shot doesn't specified!");
                break;
            }
            ReportMessage(TempFormat("WARNING: no col_data_shot specified. using col_data ('%s')", colDataName));
            if (target->LoadColDataShot(colDataName) != 0) {
                result =
                    MapFails(parser, target, TempFormat("ERROR: couldn't load col_data_shot from '%s'", colDataName));
                break;
            }
        } else if (parser->TokenIs("entity")) {
            target->ReadEntityBlock(parser);
        } else {
            parser->Error(CParser::kErrorUnknownToken);
            result = 1;
            break;
        }
    }
    if (result == 0 && !mapBlock) {
        // Without a map block there is no world to play in: not an empty game.
        ReportMessage(TempFormat("ERROR: %s holds no 'map' block (%s)",
                                 parser->GetFileName() ? parser->GetFileName() : "(memory)",
                                 anyToken ? "only entity blocks" : "the file holds nothing to read"));
        target->ShowConsole();
        result = 1;
    }
    target->EndLevelLoad();
    return result;
}

int32_t LoadMapFile(const char* fileName, IMapTarget* target) {
    ReportMessage(TempFormat("loading %s ....", fileName ? fileName : ""));
    ForgetReadFailures();  // each level load says each failing file once
    CParser parser;
    if (!fileName || parser.LoadFromFile(fileName) != 0) {
        const bool there = fileName && g_pFileSystem && g_pFileSystem->Exists(fileName);
        ReportMessage(TempFormat("ERROR: couldn't open %s: %s", fileName ? fileName : "",
                                 there ? "it cannot be read" : "no such file in the data folder"));
        return 1;
    }
    return ParseMapFile(&parser, target);
}

// ---- figures file ----

namespace {

// Checks a figure record's numbers as they are read: the first one outside
// its range is said (the record's key, what was written, the range, the
// figure and the place) and the record is refused once it has been read to
// its end, so that reading goes on after it.
class CFigureRanges {
public:
    CFigureRanges(CParser* parser, const TFigure* figure, const char* record)
        : m_Parser(parser), m_Figure(figure), m_Record(record) {}

    // An integer as written (before it meets its 32 bits), within the range.
    void Integer(const char* token, const TNumRange& range, const char* key, int32_t* out) {
        const int64_t value = p_atoi64(token);
        if (Check(static_cast<double>(value), range, key, token)) *out = static_cast<int32_t>(value);
    }
    // A float as written, within the range.
    void Number(const char* token, const TNumRange& range, const char* key, float* out) {
        const double value = NumberOfText(token);
        if (Check(value, range, key, token)) *out = static_cast<float>(value);
    }
    // A value p_vec3 or p_eval read, within the range.
    void Value(float value, const TNumRange& range, const char* key) {
        Check(value, range, key, std::string(TempFormat("%g", static_cast<double>(value))).c_str());
    }
    void Vector(const float v[3], const TNumRange& range, const char* key) {
        for (int i = 0; i < 3; ++i)
            if (!InNumRange(v[i], range)) {
                const std::string shown = TempFormat("{ %g %g %g }", static_cast<double>(v[0]),
                                                     static_cast<double>(v[1]), static_cast<double>(v[2]));
                Check(v[i], range, key, shown.c_str());
                return;
            }
    }
    // True when every number was within its range.
    bool AllInRange() const { return m_Said.empty(); }
    // Says the first number outside its range; the record is left out.
    int32_t Refuse() const {
        ReportMessage(m_Said.c_str());
        return 1;
    }

private:
    bool Check(double value, const TNumRange& range, const char* key, const char* shown) {
        if (InNumRange(value, range)) return true;
        if (m_Said.empty())
            m_Said = TempFormat("WARNING: %s %s %s is out of range (%s) - %s left out of figure '%s' (%s)", m_Record,
                                key, shown, NumRangeText(range).c_str(), m_Record, m_Figure->name.c_str(),
                                m_Parser->Where().c_str());
        return false;
    }

    CParser* m_Parser;
    const TFigure* m_Figure;
    const char* m_Record;
    std::string m_Said;  // the first number out of range, said when the record is refused
};

}  // namespace

// Reads one `bone id { ... }` record (shape, angles, position, size, optional index and number) into `figure`;
// 1 on a syntax error, a number outside its range or when the figure already has kMaxFigureBones bones.
int32_t ParseFigureBone(CParser* parser, TFigure* figure) {
    if (!NeedToken(parser)) return 1;  // the bone id, not used
    const char* token = NeedToken(parser);
    if (!token) return 1;
    if (std::strcmp(token, "{") != 0) {
        ReportMessage(TempFormat("WARNING: '{' expected after bone id (%s)", parser->Where().c_str()));
        return 1;
    }
    TFigureBone bone{};
    CFigureRanges ranges(parser, figure, "bone");
    token = NeedToken(parser);
    if (!token) return 1;
    ranges.Integer(token, kShapeRange, "shape", &bone.shapeType);
    if (p_vec3(parser, bone.angles) != 0 || p_vec3(parser, bone.position) != 0 || p_vec3(parser, bone.size) != 0)
        return 1;
    ranges.Vector(bone.angles, kBoneAngleRange, "angles");
    ranges.Vector(bone.position, kBonePlaceRange, "position");
    ranges.Vector(bone.size, kBoneSizeRange, "size");
    token = NeedToken(parser);
    if (!token) return 1;
    bone.index = -1;
    if (std::strcmp(token, "}") == 0) {
        parser->RewindToken();
    } else if (std::strcmp(token, ",") != 0) {
        ranges.Integer(token, kBoneIdRange, "index", &bone.index);
    }
    token = NeedToken(parser);
    if (!token) return 1;
    bone.number = -1.0f;
    if (std::strcmp(token, "}") == 0) {
        parser->RewindToken();
    } else if (std::strcmp(token, ",") == 0) {
        token = NeedToken(parser);
        if (!token) return 1;
        ranges.Number(token, kFigureValueRange, "number", &bone.number);
    } else {
        ranges.Number(token, kFigureValueRange, "number", &bone.number);
    }
    token = NeedToken(parser);
    if (!token) return 1;
    if (std::strcmp(token, "}") != 0) {
        ReportMessage(TempFormat("WARNING: '}' expected, '%s' found (%s)", token, parser->Where().c_str()));
        return 1;
    }
    if (!ranges.AllInRange()) return ranges.Refuse();
    if (figure->boneCount >= kMaxFigureBones) {
        ReportMessage(TempFormat("WARNING: figure '%s' has more than %d bones - bone skipped", figure->name.c_str(),
                                 kMaxFigureBones));
        return 1;
    }
    figure->bones[figure->boneCount++] = bone;
    return 0;
}

// Reads one `joint id { ... }` record (three indices, its points, flags, two expressions, a number) into
// `figure`; 1 on a syntax error, a number outside its range or when the figure already has kMaxFigureJoints
// joints.
int32_t ParseFigureJoint(CParser* parser, TFigure* figure) {
    if (!NeedToken(parser)) return 1;  // the joint id, not used
    const char* token = NeedToken(parser);
    if (!token) return 1;
    if (std::strcmp(token, "{") != 0) {
        ReportMessage(TempFormat("WARNING: '{' expected after joint id (%s)", parser->Where().c_str()));
        return 1;
    }
    TFigureJoint joint{};
    CFigureRanges ranges(parser, figure, "joint");
    // The two parts it joins, then a number the physics does not read.
    const struct {
        int32_t* field;
        const TNumRange* range;
        const char* key;
    } ints[3] = {{&joint.a, &kPartRange, "a"}, {&joint.b, &kPartRange, "b"}, {&joint.c, &kInt32Range, "c"}};
    for (const auto& value : ints) {
        token = NeedToken(parser);
        if (!token) return 1;
        ranges.Integer(token, *value.range, value.key, value.field);
    }
    for (auto& p : joint.p) {
        if (p_vec3(parser, p) != 0) return 1;
        ranges.Vector(p, kJointPointRange, "point");
    }
    token = NeedToken(parser);
    if (!token) return 1;
    joint.flag1 = std::strcmp(token, "true") == 0 ? 1 : 0;
    token = NeedToken(parser);
    if (!token) return 1;
    joint.flag2 = std::strcmp(token, "true") == 0 ? 1 : 0;
    joint.e1 = p_eval(parser);
    ranges.Value(joint.e1, kJointLimitRange, "e1");
    joint.e2 = p_eval(parser);
    ranges.Value(joint.e2, kJointLimitRange, "e2");
    token = NeedToken(parser);
    if (!token) return 1;
    joint.flag3 = std::strcmp(token, "true") == 0 ? 1 : 0;
    token = NeedToken(parser);
    if (!token) return 1;
    ranges.Number(token, kFigureValueRange, "number", &joint.number);
    token = NeedToken(parser);
    if (!token) return 1;
    if (std::strcmp(token, "}") != 0) {
        ReportMessage(TempFormat("WARNING: '}' expected, '%s' found (%s)", token, parser->Where().c_str()));
        return 1;
    }
    if (!ranges.AllInRange()) return ranges.Refuse();
    if (figure->jointCount >= kMaxFigureJoints) {
        ReportMessage(TempFormat("WARNING: figure '%s' has more than %d joints - joint skipped", figure->name.c_str(),
                                 kMaxFigureJoints));
        return 1;
    }
    figure->joints[figure->jointCount++] = joint;
    return 0;
}

int32_t ParseFigures(CParser* parser) {
    while (const char* token = parser->ReadToken()) {
        (void)token;
        if (!parser->TokenIs("figure")) {
            ReportMessage(
                TempFormat("WARNING: 'figure' expected, '%s' found (%s)", parser->GetToken(), parser->Where().c_str()));
            return 1;
        }
        token = parser->ReadToken();
        if (!token || std::strcmp(token, "{") != 0) {
            ReportMessage(TempFormat("WARNING: '{' expected after 'figure' (%s)", parser->Where().c_str()));
            return 1;
        }
        auto figure = std::make_unique<TFigure>();
        for (;;) {
            token = parser->ReadToken();
            if (!token) {
                parser->Error(CParser::kErrorTokenExpected);
                return 1;
            }
            if (std::strcmp(token, "}") == 0) break;
            if (parser->TokenIs("id")) {
                const char* name = NeedToken(parser);
                if (!name) return 1;
                figure->name = name;
            } else if (parser->TokenIs("bone")) {
                ParseFigureBone(parser, figure.get());
            } else if (parser->TokenIs("joint")) {
                ParseFigureJoint(parser, figure.get());
            } else {
                parser->Error(CParser::kErrorUnknownToken);
                return 1;
            }
        }
        const std::string name = figure->name;
        if (!ScenePhysics() || !ScenePhysics()->KeepFigure(figure.release()))
            ReportMessage(TempFormat("WARNING: no physics to keep figure '%s'", name.c_str()));
    }
    return 0;
}

int32_t LoadFiguresFile(const char* fileName) {
    ReportMessage(TempFormat("parsing %s ....", fileName ? fileName : ""));
    CParser parser;
    if (!fileName || parser.LoadFromFile(fileName) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", fileName ? fileName : ""));
        return 1;
    }
    return ParseFigures(&parser);
}
