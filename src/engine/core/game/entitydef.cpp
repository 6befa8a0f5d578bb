// Reading of entity definition blocks (see entitydef.h).
#include "core/game/entitydef.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ai/patterns/ai_pattern.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "core/entities/sound.h"
#include "core/game/entityfactory.h"
#include "core/game/game.h"
#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/util/utils.h"

namespace {

// Why reading a block stopped.
enum class DefEnd { kDone, kFailed };

// How a key's value is read and where it goes.
enum class KeyKind {
    kText,    // one token, an owned copy
    kInt,     // standard decimal conversion
    kIntP,    // p_atoi (hexadecimal too, non-numeric text reported)
    kBool,    // standard conversion, stored as 0/1
    kBoolP,   // p_atoi, stored as 0/1
    kByte,    // standard conversion, stored as a 0/1 byte
    kFloat,   // standard float conversion
    kVector,  // p_vec3
    kFloat3,  // three separate float tokens
};

struct TKey {
    const char* name;
    KeyKind kind;
    void* (*field)(TEntityDef* def);
    const TNumRange* range;  // every number of the value lies in it (null for texts)
};

// The ranges of a block's numbers: what the design's fields mean and what the
// game can play with them. A value outside its range is refused with the file,
// the line and the range, and the field keeps its default; a place outside
// kPlaceRange refuses the whole block (an entity without its place would stand
// where nothing put it). Tune them here.
const TNumRange kAnyInt = kInt32Range;
// Shadow groups: a shadow is drawn while its group is at most "r_shadowmode"
// (0 to 2); 3, the default, is never drawn. A group below 0 or above 3 means
// nothing more.
const TNumRange kShadowGroupRange = {0.0, 3.0};
// Marker handler ids: the slots of a character's handler table.
const TNumRange kMarkerHandlerRange = {0.0, kAnimMarkerHandlerSlots - 1.0};
// Any other quantity: beyond a million the float has no fraction left and the
// game's products of two such values run out of the float's range.
const TNumRange kAnyValue = {-1e6, 1e6};
// Places in metres: well beyond any level, and still finer than a millimetre
// in a float.
const TNumRange kPlaceRange = {-kMaxEntityCoordinate, kMaxEntityCoordinate};
// Offsets from an entity or a bone, in metres.
const TNumRange kOffsetRange = {-1000.0, 1000.0};
// Angles in degrees: ten turns either way.
const TNumRange kAngleRange = {-3600.0, 3600.0};
// Bone ids: -100 hangs on nothing, -1 the root, then the skeleton's bones.
const TNumRange kBoneRange = {-100.0, 1023.0};
// Times in seconds: up to an hour.
const TNumRange kSecondsRange = {0.0, 3600.0};
// Counts of rounds, pellets, particles, kills.
const TNumRange kCountRange = {0.0, 100000.0};
// Pellets of one shot: each is a trace and a hit.
const TNumRange kPelletRange = {0.0, 256.0};
// Health and damage points (a pistol shot takes 25 of a man's 100).
const TNumRange kHealthRange = {0.0, 1e6};
// Multipliers and dampings.
const TNumRange kFactorRange = {0.0, 1000.0};
// Distances, sizes and speeds in metres (and metres a second).
const TNumRange kDistanceRange = {0.0, 100000.0};
// Sound volumes: 0 silent to 1 full.
const TNumRange kVolumeRange = {0.0, 1.0};
// Sound cone angles in degrees.
const TNumRange kConeRange = {0.0, 360.0};
// Masses in kilograms (above 0).
const TNumRange kMassRange = {0.0, 1e6};
// A nested sound's group id is the slot row of its owner it joins: the rows
// an entity's sound slots have. Rows were once added up to any slot read, so
// a slot near 2^31 grew the table until memory ran out.
const TNumRange kSoundSlotRange = {0.0, static_cast<double>(CSoundSlots::kSlotCount - 1)};
// A weapon's inventory slot: -1 none, else one of a character's slots.
const TNumRange kInventorySlotRange = {-1.0, static_cast<double>(CEBaseCharacter::kWeaponSlots - 1)};
// A weapon's ammunition type: -1 none, else one of a character's counts.
const TNumRange kAmmoTypeRange = {-1.0, static_cast<double>(CEBaseCharacter::kAmmoTypes - 1)};
// Rounds in a clip (what the HUD can show).
const TNumRange kClipSizeRange = {0.0, static_cast<double>(CEBaseItem::kMaxClipSize)};
// The hands' animation-matrix type of a weapon: it and its raised type + 1
// name hands matrices (t + 1 once overflowed for a t near 2^31).
const TNumRange kHandsMatrixRange = {0.0, static_cast<double>(CEAnimated::kMaxHandsMatrixType)};

#define DEF_FIELD(member) [](TEntityDef* d) -> void* { return &d->member; }

// The keys whose value goes straight into one field.
const TKey kPlainKeys[] = {
    {"subtitle", KeyKind::kText, DEF_FIELD(subtitle), nullptr},
    {"group_id", KeyKind::kInt, DEF_FIELD(groupId), &kAnyInt},
    {"material_id", KeyKind::kIntP, DEF_FIELD(esi.materialId), &kAnyInt},
    {"vis_data", KeyKind::kText, DEF_FIELD(esi.FileName), nullptr},
    {"vis_data2", KeyKind::kText, DEF_FIELD(esi.FileName2), nullptr},
    {"col_data", KeyKind::kText, DEF_FIELD(esi.colFile), nullptr},
    {"col_data_shot", KeyKind::kText, DEF_FIELD(esi.colFileShot), nullptr},
    {"origin", KeyKind::kVector, DEF_FIELD(esi.origin), &kPlaceRange},
    {"angles", KeyKind::kVector, DEF_FIELD(esi.angles), &kAngleRange},
    {"shadowgroup", KeyKind::kInt, DEF_FIELD(shadowGroup), &kShadowGroupRange},
    {"animatrix", KeyKind::kText, DEF_FIELD(animatrix), nullptr},
    {"healthbar", KeyKind::kText, DEF_FIELD(healthBar), nullptr},
    {"anim_transform", KeyKind::kText, DEF_FIELD(animTransform), nullptr},
    {"hook.bone", KeyKind::kInt, DEF_FIELD(hookBone), &kBoneRange},
    {"hook.origin", KeyKind::kVector, DEF_FIELD(hookOrigin), &kOffsetRange},
    {"hook.angles", KeyKind::kVector, DEF_FIELD(hookAngles), &kAngleRange},
    {"itm.id", KeyKind::kInt, DEF_FIELD(item.id), &kAnyInt},
    {"itm.slot", KeyKind::kInt, DEF_FIELD(item.slot), &kInventorySlotRange},
    {"itm.firepoint", KeyKind::kVector, DEF_FIELD(item.firePoint), &kOffsetRange},
    {"itm.cooldowntime", KeyKind::kFloat, DEF_FIELD(item.coolDownTime), &kSecondsRange},
    {"itm.cooldownminimum", KeyKind::kFloat, DEF_FIELD(item.coolDownMinimum), &kSecondsRange},
    {"itm.ammotype", KeyKind::kInt, DEF_FIELD(item.ammoType), &kAmmoTypeRange},
    {"itm.clipsize", KeyKind::kInt, DEF_FIELD(item.clipSize), &kClipSizeRange},
    {"itm.flashlasting", KeyKind::kFloat, DEF_FIELD(item.flashLasting), &kSecondsRange},
    {"itm.ammoconsuption", KeyKind::kInt, DEF_FIELD(item.ammoPerShot), &kCountRange},
    {"itm.pelletspershot", KeyKind::kInt, DEF_FIELD(item.pelletsPerShot), &kPelletRange},
    {"itm.animatrixtype", KeyKind::kInt, DEF_FIELD(item.animatrixType), &kHandsMatrixRange},
    {"itm.damage", KeyKind::kFloat, DEF_FIELD(item.damage), &kHealthRange},
    {"itm.spread.base", KeyKind::kFloat, DEF_FIELD(item.spreadBase), &kAngleRange},
    {"itm.spread.walkmul", KeyKind::kFloat, DEF_FIELD(item.spreadWalkMul), &kFactorRange},
    {"itm.spread.runmul", KeyKind::kFloat, DEF_FIELD(item.spreadRunMul), &kFactorRange},
    {"itm.spread.snipemul", KeyKind::kFloat, DEF_FIELD(item.spreadSnipeMul), &kFactorRange},
    {"itm.highlight", KeyKind::kText, DEF_FIELD(item.highlight), nullptr},
    {"itm.maxammo", KeyKind::kIntP, DEF_FIELD(item.maxAmmo), &kCountRange},
    {"itm.noclip", KeyKind::kBoolP, DEF_FIELD(item.noClip), &kAnyInt},
    {"itm.dropable", KeyKind::kBoolP, DEF_FIELD(item.droppable), &kAnyInt},
    {"weap.offset.x", KeyKind::kFloat, DEF_FIELD(item.offsetX), &kAnyValue},
    {"weap.offset.y", KeyKind::kFloat, DEF_FIELD(item.offsetY), &kAnyValue},
    {"weap.offset.time_in", KeyKind::kFloat, DEF_FIELD(item.offsetTimeIn), &kSecondsRange},
    {"weap.offset.time_back", KeyKind::kFloat, DEF_FIELD(item.offsetTimeBack), &kSecondsRange},
    {"weap.offset.max_mult", KeyKind::kFloat, DEF_FIELD(item.offsetMaxMult), &kFactorRange},
    {"health", KeyKind::kFloat, DEF_FIELD(health), &kHealthRange},
    {"player_speech_kills_needed", KeyKind::kIntP, DEF_FIELD(speechKillsNeeded), &kCountRange},
    {"char.preselectedweapon", KeyKind::kBool, DEF_FIELD(preselectedWeapon), &kAnyInt},
    {"ai.braintype", KeyKind::kText, DEF_FIELD(brainType), nullptr},
    {"ai.config", KeyKind::kText, DEF_FIELD(aiConfig), nullptr},
    {"ai.lookdist", KeyKind::kFloat, DEF_FIELD(lookDist), &kDistanceRange},
    {"ai.firethrottle", KeyKind::kFloat, DEF_FIELD(fireThrottle), &kFactorRange},
    {"col.height", KeyKind::kFloat, DEF_FIELD(colHeight), &kDistanceRange},
    {"bump.radius", KeyKind::kFloat, DEF_FIELD(bumpRadius), &kDistanceRange},
    {"bump.height", KeyKind::kFloat, DEF_FIELD(bumpHeight), &kDistanceRange},
    {"col.center", KeyKind::kFloat3, DEF_FIELD(colCenter), &kOffsetRange},
    {"bump.center", KeyKind::kFloat3, DEF_FIELD(bumpCenter), &kOffsetRange},
    {"phys.lineardumping", KeyKind::kFloat, DEF_FIELD(phys.linearDamping), &kFactorRange},
    {"phys.angulardumping", KeyKind::kFloat, DEF_FIELD(phys.angularDamping), &kFactorRange},
    {"phys.damagefactor", KeyKind::kFloat, DEF_FIELD(phys.damageFactor), &kFactorRange},
    {"phys.break.damagefactor", KeyKind::kFloat, DEF_FIELD(phys.breakDamageFactor), &kFactorRange},
    {"phys.col_group", KeyKind::kIntP, DEF_FIELD(phys.colGroup), &kAnyInt},
    {"phys.collide", KeyKind::kByte, DEF_FIELD(phys.collide), &kAnyInt},
    {"phys.static", KeyKind::kByte, DEF_FIELD(phys.isStatic), &kAnyInt},
    {"phys.sleep", KeyKind::kByte, DEF_FIELD(phys.sleep), &kAnyInt},
    {"phys.push", KeyKind::kByte, DEF_FIELD(phys.push), &kAnyInt},
    {"phys.cantpush", KeyKind::kByte, DEF_FIELD(phys.cantPush), &kAnyInt},
    {"phys.gravity", KeyKind::kByte, DEF_FIELD(phys.gravity), &kAnyInt},
    {"phys.rigid", KeyKind::kByte, DEF_FIELD(phys.rigid), &kAnyInt},
    {"phys.masscentre", KeyKind::kVector, DEF_FIELD(phys.massCentre), &kOffsetRange},
    {"mel.actionL", KeyKind::kIntP, DEF_FIELD(meleeActionL), &kAnyInt},
    {"mel.actionR", KeyKind::kIntP, DEF_FIELD(meleeActionR), &kAnyInt},
    {"3D", KeyKind::kBool, DEF_FIELD(sound.is3D), &kAnyInt},
    {"looped", KeyKind::kBool, DEF_FIELD(sound.looped), &kAnyInt},
    {"mute_at_maxdist", KeyKind::kBool, DEF_FIELD(sound.muteAtMaxDist), &kAnyInt},
    {"stream", KeyKind::kBool, DEF_FIELD(sound.stream), &kAnyInt},
    {"play_imm", KeyKind::kBool, DEF_FIELD(sound.playImm), &kAnyInt},
    {"volume", KeyKind::kFloat, DEF_FIELD(sound.volume), &kVolumeRange},
    {"min_dist", KeyKind::kFloat, DEF_FIELD(sound.minDist), &kDistanceRange},
    {"max_dist", KeyKind::kFloat, DEF_FIELD(sound.maxDist), &kDistanceRange},
    {"cone_outside_vol", KeyKind::kFloat, DEF_FIELD(sound.coneOutsideVol), &kVolumeRange},
    {"cone_inside_angle", KeyKind::kInt, DEF_FIELD(sound.coneInsideAngle), &kConeRange},
    {"cone_outside_angle", KeyKind::kInt, DEF_FIELD(sound.coneOutsideAngle), &kConeRange},
    {"path", KeyKind::kText, DEF_FIELD(sound.path), nullptr},
    {"p_head", KeyKind::kInt, DEF_FIELD(crowdHead), &kAnyInt},
    {"p_torso", KeyKind::kInt, DEF_FIELD(crowdTorso), &kAnyInt},
    {"p_legs", KeyKind::kInt, DEF_FIELD(crowdLegs), &kAnyInt},
};

// The group id of a sound block: its slot (see kSoundSlotRange).
const TKey kSoundSlotKey = {"group_id", KeyKind::kInt, DEF_FIELD(groupId), &kSoundSlotRange};

// The particle key set of type 37 (besides name, subtitle and group_id).
const TKey kPartSysKeys[] = {
    {"subtitle", KeyKind::kText, DEF_FIELD(subtitle), nullptr},
    {"group_id", KeyKind::kInt, DEF_FIELD(groupId), &kAnyInt},
    {"ps.vis_data", KeyKind::kText, DEF_FIELD(partSys.FileName), nullptr},
    {"ps.speed", KeyKind::kFloat, DEF_FIELD(partSys.speed), &kAnyValue},
    {"ps.speedbias", KeyKind::kFloat, DEF_FIELD(partSys.speedBias), &kAnyValue},
    {"ps.spreaddegree", KeyKind::kFloat, DEF_FIELD(partSys.spreadDegree), &kAngleRange},
    {"ps.spreaddegreebias", KeyKind::kFloat, DEF_FIELD(partSys.spreadDegreeBias), &kAnyValue},
    {"ps.gravity", KeyKind::kFloat, DEF_FIELD(partSys.gravity), &kAnyValue},
    {"ps.gravitybias", KeyKind::kFloat, DEF_FIELD(partSys.gravityBias), &kAnyValue},
    {"ps.duration", KeyKind::kFloat, DEF_FIELD(partSys.duration), &kSecondsRange},
    {"ps.durationbias", KeyKind::kFloat, DEF_FIELD(partSys.durationBias), &kAnyValue},
    {"ps.lifetime", KeyKind::kFloat, DEF_FIELD(partSys.lifeTime), &kSecondsRange},
    {"ps.lifetimebias", KeyKind::kFloat, DEF_FIELD(partSys.lifeTimeBias), &kAnyValue},
    {"ps.numreflections", KeyKind::kFloat, DEF_FIELD(partSys.numReflections), &kCountRange},
    {"ps.numreflectionsbias", KeyKind::kFloat, DEF_FIELD(partSys.numReflectionsBias), &kAnyValue},
    {"ps.numparts", KeyKind::kIntP, DEF_FIELD(partSys.numParts), &kCountRange},
    {"ps.numpartsbias", KeyKind::kIntP, DEF_FIELD(partSys.numPartsBias), &kAnyInt},
    {"ps.rotationspeed", KeyKind::kVector, DEF_FIELD(partSys.rotationSpeed), &kAnyValue},
    {"ps.rotationspeedbias", KeyKind::kVector, DEF_FIELD(partSys.rotationSpeedBias), &kAnyValue},
    {"ps.initialdelay", KeyKind::kFloat, DEF_FIELD(partSys.initialDelay), &kSecondsRange},
};

#undef DEF_FIELD

const char* DefName(const TEntityDef* def) { return def && def->esi.name ? def->esi.name : "(null)"; }

// The value token of a key; null after the tokenizer's "token expected" report.
const char* ValueToken(CParser* parser) {
    const char* token = parser->ReadToken();
    if (!token) parser->Error(CParser::kErrorTokenExpected);
    return token;
}

// Says that a key's value lies outside its range, and what the field keeps.
void SayOutOfRange(CParser* parser, const TEntityDef* def, const TKey& key, const std::string& value,
                   const std::string& outcome) {
    ReportMessage(TempFormat("WARNING: %s %s is out of range (%s) - %s. entity name = '%s' (%s)", key.name,
                             value.c_str(), NumRangeText(*key.range).c_str(), outcome.c_str(), DefName(def),
                             parser->Where().c_str()));
}

// A vector key: three floats, each within the key's range. A place outside
// it refuses the block (false); any other vector keeps its default.
bool ReadVectorKey(CParser* parser, TEntityDef* def, const TKey& key, float* field) {
    float v[3];
    if (p_vec3(parser, v) != 0) return false;
    for (int i = 0; i < 3; ++i) {
        if (InNumRange(v[i], *key.range)) continue;
        const std::string shown =
            TempFormat("{ %g %g %g }", static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]));
        const bool place = key.range == &kPlaceRange;
        SayOutOfRange(parser, def, key, shown,
                      place ? "not a place in the world, entity left out"
                            : TempFormat("default { %g %g %g } kept", static_cast<double>(field[0]),
                                         static_cast<double>(field[1]), static_cast<double>(field[2])));
        return !place;
    }
    for (int i = 0; i < 3; ++i) field[i] = v[i];
    return true;
}

// A number field's value as a message shows it.
std::string FieldText(KeyKind kind, const void* field) {
    switch (kind) {
        case KeyKind::kByte: return std::to_string(*static_cast<const uint8_t*>(field));
        case KeyKind::kFloat: return TempFormat("%g", static_cast<double>(*static_cast<const float*>(field)));
        default: return std::to_string(*static_cast<const int32_t*>(field));
    }
}

// Reads the value of a table key into its field. false when the block must end.
bool ReadKeyValue(CParser* parser, TEntityDef* def, const TKey& key) {
    void* field = key.field(def);
    if (key.kind == KeyKind::kVector) return ReadVectorKey(parser, def, key, static_cast<float*>(field));
    if (key.kind == KeyKind::kFloat3) {
        float* v = static_cast<float*>(field);
        double read[3];
        std::string shown;
        for (int i = 0; i < 3; ++i) {
            const char* token = ValueToken(parser);
            if (!token) return false;
            read[i] = NumberOfText(token);
            shown += (i ? " " : "") + std::string(token);
        }
        for (double value : read)
            if (!InNumRange(value, *key.range)) {
                SayOutOfRange(parser, def, key, shown,
                              TempFormat("default %g %g %g kept", static_cast<double>(v[0]), static_cast<double>(v[1]),
                                         static_cast<double>(v[2])));
                return true;
            }
        for (int i = 0; i < 3; ++i) v[i] = static_cast<float>(read[i]);
        return true;
    }
    const char* token = ValueToken(parser);
    if (!token) return false;
    if (key.kind == KeyKind::kText) {
        SetDefString(static_cast<char**>(field), token);
        return true;
    }
    // The number as written, before it meets its field's type.
    const bool usesPAtoi = key.kind == KeyKind::kIntP || key.kind == KeyKind::kBoolP;
    const double value = key.kind == KeyKind::kFloat ? NumberOfText(token)
                         : usesPAtoi                 ? static_cast<double>(p_atoi64(token))
                                                     : static_cast<double>(IntegerOfText(token));
    if (!InNumRange(value, *key.range)) {
        SayOutOfRange(parser, def, key, token, "default " + FieldText(key.kind, field) + " kept");
        return true;
    }
    switch (key.kind) {
        case KeyKind::kInt:
        case KeyKind::kIntP: *static_cast<int32_t*>(field) = static_cast<int32_t>(value); break;
        case KeyKind::kBool:
        case KeyKind::kBoolP: *static_cast<int32_t*>(field) = value != 0.0 ? 1 : 0; break;
        case KeyKind::kByte: *static_cast<uint8_t*>(field) = value != 0.0 ? 1 : 0; break;
        case KeyKind::kFloat: *static_cast<float*>(field) = static_cast<float>(value); break;
        default: break;
    }
    return true;
}

// The table entry named by the current token (letter case ignored), or null.
template <size_t N>
const TKey* FindKey(const CParser* parser, const TKey (&keys)[N]) {
    for (const TKey& key : keys)
        if (parser->TokenIs(key.name)) return &key;
    return nullptr;
}

// A float key whose value must be above zero (a zero radius or mass would
// divide by zero later) and at most `most`: a value at or below zero, above
// `most` or no number is refused with a warning and the default stays. false
// when the value token is missing.
bool ReadPositive(CParser* parser, TEntityDef* def, float* field, const char* key, double most) {
    const char* token = ValueToken(parser);
    if (!token) return false;
    const double value = NumberOfText(token);
    if (value > 0.0 && value <= most) {
        *field = static_cast<float>(value);
    } else if (value > most) {
        ReportMessage(
            TempFormat("WARNING: %s %s is out of range (above 0, at most %g) - default %g kept. entity "
                       "name = '%s' (%s)",
                       key, token, most, static_cast<double>(*field), DefName(def), parser->Where().c_str()));
    } else {
        ReportMessage(TempFormat("WARNING: %s %s is not above 0 - default %g kept. entity name = '%s'", key, token,
                                 static_cast<double>(*field), DefName(def)));
    }
    return true;
}

// `flags`: values joined by "|" are ORed together.
bool ReadFlags(CParser* parser, TEntityDef* def) {
    for (;;) {
        const char* token = ValueToken(parser);
        if (!token) return false;
        const int64_t value = IntegerOfText(token);
        if (InNumRange(static_cast<double>(value), kAnyInt))
            def->flags |= static_cast<int32_t>(value);
        else
            ReportMessage(TempFormat("WARNING: flags %s is out of range (%s) - value ignored. entity name = '%s' (%s)",
                                     token, NumRangeText(kAnyInt).c_str(), DefName(def), parser->Where().c_str()));
        if (!parser->ReadToken()) return true;
        if (!parser->TokenIs("|")) {
            parser->RewindToken();
            return true;
        }
    }
}

// `anim` id file.
bool ReadAnim(CParser* parser, TEntityDef* def) {
    const char* token = ValueToken(parser);
    if (!token) return false;
    const int32_t id = p_atoi(token);
    const char* file = ValueToken(parser);
    if (!file) return false;
    if (def->typeId == kEntityTypeNone && !g_pEntityFactory) {
        // A level read without a game knows no types: nothing to say.
    } else if (def->typeId < kEntityTypeAnimated) {
        ReportMessage(TempFormat(
            "WARNING: non animated (or derivate) entity - anim definition skipped. entity name = '%s'", DefName(def)));
    } else if (id < 0 || id >= kEntityDefMaxAnims) {
        ReportMessage(TempFormat(
            "WARNING: anim id (%i) is out of GAME_ENTITY_MAX_ANIMS. anim definition skipped. entity name = '%s' (%s)",
            id, DefName(def), parser->Where().c_str()));
    } else if (std::strlen(file) >= static_cast<size_t>(kAnimFileNameSize)) {
        ReportMessage(
            TempFormat("WARNING: anim file name of anim id %i is longer than %i characters - anim "
                       "definition skipped. entity name = '%s'",
                       id, kAnimFileNameSize - 1, DefName(def)));
    } else {
        def->animFiles.Set(id, file);
    }
    return true;
}

// `anim_marker` / `anim_marker_inv`: anim id, time, handler id, then up to
// ten parameters each after a ",". A time, anim id or handler id outside its
// range skips the marker (no animation or handler could take it); a
// parameter outside its range is said and the firing keeps 0 for it.
bool ReadAnimMarker(CParser* parser, TEntityDef* def, bool inverse) {
    const char* token = ValueToken(parser);
    if (!token) return false;
    const int64_t animId = p_atoi64(token);
    if (!(token = ValueToken(parser))) return false;
    const double time = NumberOfText(token);
    if (!(token = ValueToken(parser))) return false;
    const int64_t handlerId = p_atoi64(token);
    const std::string handlerText = token;
    // The marker's line: the parameter list reads one token past it.
    const std::string where = parser->Where();
    float params[kAnimMarkerMaxParams] = {};
    int32_t paramCount = 0;
    bool warned = false;
    while (parser->ReadToken()) {
        if (!parser->TokenIs(",")) {
            parser->RewindToken();
            break;
        }
        if (!(token = ValueToken(parser))) return false;
        if (paramCount < kAnimMarkerMaxParams) {
            const double value = NumberOfText(token);
            if (!InNumRange(value, kAnyValue))
                ReportMessage(TempFormat(
                    "WARNING: anim marker parameter %d %s is out of range (%s) - 0 kept. entity name = '%s' (%s)",
                    paramCount + 1, token, NumRangeText(kAnyValue).c_str(), DefName(def), parser->Where().c_str()));
            params[paramCount++] = InNumRange(value, kAnyValue) ? static_cast<float>(value) : 0.0f;
        } else if (!warned) {
            // The parameters beyond the record's room are read over, not taken as keys.
            ReportMessage(
                "WARNING: brenn ! number of marker params exceeded ! did u forgot to increment "
                "ANIM_MARKER_DATA_MAX_PARAMS ? ;-)");
            warned = true;
        }
    }
    if (!InNumRange(time, kSecondsRange)) {
        ReportMessage(
            TempFormat("WARNING: anim marker time %g is out of range (%s) - marker skipped. entity name = "
                       "'%s' (%s)",
                       time, NumRangeText(kSecondsRange).c_str(), DefName(def), where.c_str()));
        return true;
    }
    if (animId < 0 || animId >= kEntityDefMaxAnims) {
        ReportMessage(
            TempFormat("WARNING: anim marker anim id (%lld) is out of GAME_ENTITY_MAX_ANIMS. marker skipped. "
                       "entity name = '%s' (%s)",
                       static_cast<long long>(animId), DefName(def), where.c_str()));
        return true;
    }
    if (!InNumRange(static_cast<double>(handlerId), kMarkerHandlerRange)) {
        ReportMessage(
            TempFormat("WARNING: anim marker handler %s is out of range (%s) - marker skipped. entity name = '%s' (%s)",
                       handlerText.c_str(), NumRangeText(kMarkerHandlerRange).c_str(), DefName(def), where.c_str()));
        return true;
    }
    const int32_t handler = static_cast<int32_t>(handlerId);
    CUtlVector<TAnimMarker>& list = inverse ? def->anims[animId].inverseMarkers : def->anims[animId].markers;
    TAnimMarker* marker = nullptr;
    for (int32_t i = 0; i < list.Count(); ++i)
        if (list[i].handlerId == handler) marker = &list[i];
    if (!marker) {
        TAnimMarker fresh{};
        fresh.handlerId = handler;
        const int32_t index = list.AddToTail(fresh);
        if (index < 0) return true;
        marker = &list[index];
    }
    if (marker->count >= kAnimMarkerMaxFirings) {
        ReportMessage(
            TempFormat("WARNING: marker handler %i of anim id %i already fires %i times - marker skipped. "
                       "entity name = '%s' (%s)",
                       handler, static_cast<int32_t>(animId), kAnimMarkerMaxFirings, DefName(def), where.c_str()));
        return true;
    }
    const int32_t n = marker->count;
    marker->times[n] = static_cast<float>(time);
    for (int32_t i = 0; i < paramCount; ++i) marker->params[n][i] = params[i];
    marker->paramCounts[n] = paramCount;
    marker->count = n + 1;
    return true;
}

// `phys.col_data`: the named figure of the physics singleton.
bool ReadFigure(CParser* parser, TEntityDef* def) {
    const char* name = ValueToken(parser);
    if (!name) return false;
    def->phys.figure = g_pPhysics ? g_pPhysics->FindFigure(name) : nullptr;
    if (!def->phys.figure && def->typeId >= kEntityTypePhysical)
        ReportMessage(
            TempFormat("WARNING: couldn't find physics collide data '%s' for entity '%s'", name, DefName(def)));
    return true;
}

// `race`: "human" 1, "dog" 2, anything else leaves it.
bool ReadRace(CParser* parser, TEntityDef* def) {
    if (!ValueToken(parser)) return false;
    if (parser->TokenIs("human")) def->race = 1;
    if (parser->TokenIs("dog")) def->race = 2;
    return true;
}

// Reads tokens over until the braces open at the failure point are closed:
// `depth` braces belong to the failed block. The current token (the one the
// block failed on) counts when it is a brace.
void SkipRestOfBlock(CParser* parser, int32_t depth) {
    if (parser->TokenIs("{")) ++depth;
    while (depth > 0 && parser->ReadToken()) {
        if (parser->TokenIs("{")) ++depth;
        if (parser->TokenIs("}")) --depth;
    }
}

// A nested `entity` or `fragment` block after its keyword.
void ReadChild(CParser* parser, TEntityDef* def, bool fragment) {
    TEntityDef* child = ParseEntityDef(parser);
    if (!child) return;
    if (fragment)
        child->isFragment = 1;
    else
        child->isNested = 1;
    if (def->childCount >= kEntityDefMaxChildren) {
        ReportMessage(TempFormat("WARNING: entity '%s' has more than %i children - child '%s' skipped", DefName(def),
                                 kEntityDefMaxChildren, DefName(child)));
        CGame::DeleteEntityDef(child);
        return;
    }
    def->children[def->childCount++] = child;
}

// Whether the block is a sound's (by its type, or by its type's name when
// the level is read without a game that knows the types).
bool IsSoundDef(const TEntityDef* def) {
    if (def->typeId != kEntityTypeNone) return def->typeId == kEntityTypeSound;
    return def->typeName && std::strcmp(def->typeName, "sound") == 0;
}

// One key of an ordinary block (the key is the current token).
DefEnd ReadKey(CParser* parser, TEntityDef* def) {
    if (const TKey* key = FindKey(parser, kPlainKeys)) {
        if (IsSoundDef(def) && parser->TokenIs(kSoundSlotKey.name)) key = &kSoundSlotKey;
        return ReadKeyValue(parser, def, *key) ? DefEnd::kDone : DefEnd::kFailed;
    }
    bool ok = true;
    if (parser->TokenIs("patterns")) {
        if (!ValueToken(parser)) return DefEnd::kFailed;  // the opening brace
        ok = ParseEntityPatterns(parser, def) == 0;
    } else if (parser->TokenIs("entity") || parser->TokenIs("fragment")) {
        ReadChild(parser, def, parser->TokenIs("fragment") != 0);
    } else if (parser->TokenIs("name")) {
        const char* token = ValueToken(parser);
        ok = token != nullptr;
        if (ok) SetDefString(&def->esi.name, token);
    } else if (parser->TokenIs("race")) {
        ok = ReadRace(parser, def);
    } else if (parser->TokenIs("flags")) {
        ok = ReadFlags(parser, def);
    } else if (parser->TokenIs("anim")) {
        ok = ReadAnim(parser, def);
    } else if (parser->TokenIs("anim_marker") || parser->TokenIs("anim_marker_inv")) {
        ok = ReadAnimMarker(parser, def, parser->TokenIs("anim_marker_inv") != 0);
    } else if (parser->TokenIs("phys.col_data")) {
        ok = ReadFigure(parser, def);
    } else if (parser->TokenIs("phys.mass")) {
        ok = ReadPositive(parser, def, &def->phys.mass, "phys.mass", kMassRange.max);
    } else if (parser->TokenIs("col.radius")) {
        ok = ReadPositive(parser, def, &def->colRadius, "col.radius", kDistanceRange.max);
    } else if (parser->TokenIs("mel.combo1")) {
        def->meleeCombo1 = 0;  // takes no value
    } else if (parser->TokenIs("mel.combo2")) {
        def->meleeCombo2 = 0;
    } else {
        parser->Error(CParser::kErrorUnknownToken);
        return DefEnd::kFailed;
    }
    return ok ? DefEnd::kDone : DefEnd::kFailed;
}

// NPCs without patterns get the default ones.
void AddDefaultPatterns(TEntityDef* def) {
    // The pattern manager's names containing "default_" come first, in its
    // order; "default" always ends the list.
    if (g_pPatternManager)
        for (int32_t i = 0; i < g_pPatternManager->GetPatternCount(); ++i) {
            const std::string& name = g_pPatternManager->GetPattern(i)->GetName();
            if (name.find("default_") != std::string::npos) def->patterns.AddToTail(DupString(name.c_str()));
        }
    def->patterns.AddToTail(DupString("default"));
}

// The block after its "{". kFailed leaves the tokenizer at the failure point.
DefEnd ReadBlockKeys(CParser* parser, TEntityDef* def) {
    for (;;) {
        if (!parser->ReadToken()) {
            parser->Error(CParser::kErrorTokenExpected);
            return DefEnd::kFailed;
        }
        if (parser->TokenIs("}")) return DefEnd::kDone;
        if (ReadKey(parser, def) != DefEnd::kDone) return DefEnd::kFailed;
    }
}

// Reports a refused block with the file and line and frees it; null.
TEntityDef* Refuse(CParser* parser, TEntityDef* def) {
    ReportMessage(TempFormat("WARNING: entity definition '%s' of type '%s' refused (%s)", DefName(def),
                             def->typeName ? def->typeName : "(null)", parser->Where().c_str()));
    CGame::DeleteEntityDef(def);
    return nullptr;
}

}  // namespace

void SetDefString(char** field, const char* text) {
    FreeString(*field);
    *field = DupString(text);
}

void InitEntityDef(TEntityDef* def) {
    def->typeId = kEntityTypeNone;
    def->shadowGroup = 3;
    def->crowdHead = def->crowdTorso = def->crowdLegs = -1;
    def->animatrix = DupString("default");
    def->hookBone = kNoHookBone;
    TItemDef& item = def->item;
    item.id = -1;
    item.slot = -1;
    item.coolDownTime = 1.0f;
    item.coolDownMinimum = 0.2f;
    item.ammoType = -1;
    item.flashLasting = 1.0f;
    item.ammoPerShot = 1;
    item.pelletsPerShot = 1;
    item.damage = 10.0f;
    item.spreadBase = 2.0f;
    item.spreadWalkMul = item.spreadRunMul = item.spreadSnipeMul = 1.0f;
    item.maxAmmo = 1000;
    item.droppable = 1;
    item.offsetX = 3.0f;
    item.offsetY = 10.0f;
    item.offsetTimeIn = 0.1f;
    item.offsetTimeBack = 0.3f;
    item.offsetMaxMult = 3.0f;
    CPhysics::InitObjectDesc(&def->phys);
    def->health = 50.0f;
    def->brainType = DupString("test");
    def->lookDist = 50.0f;
    def->fireThrottle = 0.5f;
    def->preselectedWeapon = 1;
    def->speechKillsNeeded = 5;
    def->colRadius = 0.35f;
    def->colHeight = 1.5f;
    def->bumpRadius = 0.5f;
    def->bumpHeight = 1.5f;
    def->patterns.Extend(kEntityDefMaxPatterns);
    def->patterns.RemoveAll();
}

void ReleaseEntityDef(TEntityDef* def) {
    if (!def) return;
    for (char* text : {def->typeName, def->esi.name, def->esi.FileName, def->esi.FileName2, def->esi.colFile,
                       def->esi.colFileShot, def->sound.path, def->animatrix, def->item.highlight, def->animTransform,
                       def->brainType, def->aiConfig, def->partSys.FileName, def->healthBar, def->subtitle})
        FreeString(text);
    for (int32_t i = 0; i < def->patterns.Count(); ++i) FreeString(def->patterns[i]);
    def->patterns.Purge();
    for (TAnimTableEntry& entry : def->anims) {
        entry.markers.Purge();
        entry.inverseMarkers.Purge();
    }
    delete def;
}

int32_t ParseEntityPatterns(CParser* parser, TEntityDef* def) {
    for (;;) {
        const char* token = parser->ReadToken();
        if (!token) {
            parser->Error(CParser::kErrorTokenExpected);
            return 1;
        }
        if (parser->TokenIs("}")) return 0;
        def->patterns.AddToTail(DupString(token));
    }
}

// One loop reads the particle block's keys up to its closing brace, reporting each key it refuses.
int32_t ParsePartSysDef(CParser* parser, TEntityDef* def) {
    if (!parser->ReadToken() || !parser->TokenIs("{")) {
        ReportMessage("ERROR: '{' expected");
        if (parser->GetToken()[0]) parser->RewindToken();
        return 1;
    }
    for (;;) {
        if (!parser->ReadToken()) {
            parser->Error(CParser::kErrorTokenExpected);
            return 1;
        }
        if (parser->TokenIs("}")) return 0;
        bool ok = true;
        if (const TKey* key = FindKey(parser, kPartSysKeys)) {
            ok = ReadKeyValue(parser, def, *key);
        } else if (parser->TokenIs("name")) {
            const char* token = ValueToken(parser);
            ok = token != nullptr;
            if (ok) SetDefString(&def->esi.name, token);
        } else if (parser->TokenIs("ps.randomorientation")) {
            ok = ValueToken(parser) != nullptr;
            if (ok) def->partSys.randomOrientation = parser->TokenIs("true") ? 1 : 0;
        } else {
            parser->Error(CParser::kErrorUnknownToken);
            SkipRestOfBlock(parser, 1);
            return 1;
        }
        if (!ok) {
            SkipRestOfBlock(parser, 1);
            return 1;
        }
    }
}

TEntityDef* ParseEntityDef(CParser* parser) {
    TEntityDef* def = CGame::AllocEntityDef();
    const char* typeName = parser->ReadToken();
    if (!typeName) {
        parser->Error(CParser::kErrorTokenExpected);
        return Refuse(parser, def);
    }
    def->typeName = DupString(typeName);
    def->typeId = g_pEntityFactory ? g_pEntityFactory->GetTypeId(typeName) : kEntityTypeNone;
    // Without the factory (a level read without a game) no type is known and none is reported.
    if (def->typeId == kEntityTypeNone && g_pEntityFactory)
        ReportMessage(TempFormat("WARNING: unsupported entity type: %s", typeName));
    if (def->typeId == kEntityTypeFxPsPhys) return ParsePartSysDef(parser, def) == 0 ? def : Refuse(parser, def);
    if (!parser->ReadToken() || !parser->TokenIs("{")) {
        ReportMessage("ERROR: '{' expected");
        // Whatever stands there belongs to the text after the block.
        if (parser->GetToken()[0]) parser->RewindToken();
        return Refuse(parser, def);
    }
    if (ReadBlockKeys(parser, def) != DefEnd::kDone) {
        // The rest of the block is read over, so the file reads on after it.
        SkipRestOfBlock(parser, 1);
        return Refuse(parser, def);
    }
    if (def->typeId == kEntityTypeNpc && def->patterns.Count() == 0) AddDefaultPatterns(def);
    return def;
}
