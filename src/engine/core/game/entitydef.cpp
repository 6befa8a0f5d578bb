// Reading of entity definition blocks (see entitydef.h).
#include "core/game/entitydef.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ai/patterns/ai_pattern.h"
#include "core/game/entityfactory.h"
#include "core/game/game.h"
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
};

#define DEF_FIELD(member) [](TEntityDef* d) -> void* { return &d->member; }

// The keys whose value goes straight into one field.
const TKey kPlainKeys[] = {
    {"subtitle", KeyKind::kText, DEF_FIELD(subtitle)},
    {"group_id", KeyKind::kInt, DEF_FIELD(groupId)},
    {"material_id", KeyKind::kIntP, DEF_FIELD(esi.materialId)},
    {"vis_data", KeyKind::kText, DEF_FIELD(esi.FileName)},
    {"vis_data2", KeyKind::kText, DEF_FIELD(esi.FileName2)},
    {"col_data", KeyKind::kText, DEF_FIELD(esi.colFile)},
    {"col_data_shot", KeyKind::kText, DEF_FIELD(esi.colFileShot)},
    {"origin", KeyKind::kVector, DEF_FIELD(esi.origin)},
    {"angles", KeyKind::kVector, DEF_FIELD(esi.angles)},
    {"shadowgroup", KeyKind::kInt, DEF_FIELD(shadowGroup)},
    {"animatrix", KeyKind::kText, DEF_FIELD(animatrix)},
    {"healthbar", KeyKind::kText, DEF_FIELD(healthBar)},
    {"anim_transform", KeyKind::kText, DEF_FIELD(animTransform)},
    {"hook.bone", KeyKind::kInt, DEF_FIELD(hookBone)},
    {"hook.origin", KeyKind::kVector, DEF_FIELD(hookOrigin)},
    {"hook.angles", KeyKind::kVector, DEF_FIELD(hookAngles)},
    {"itm.id", KeyKind::kInt, DEF_FIELD(item.id)},
    {"itm.slot", KeyKind::kInt, DEF_FIELD(item.slot)},
    {"itm.firepoint", KeyKind::kVector, DEF_FIELD(item.firePoint)},
    {"itm.cooldowntime", KeyKind::kFloat, DEF_FIELD(item.coolDownTime)},
    {"itm.cooldownminimum", KeyKind::kFloat, DEF_FIELD(item.coolDownMinimum)},
    {"itm.ammotype", KeyKind::kInt, DEF_FIELD(item.ammoType)},
    {"itm.clipsize", KeyKind::kInt, DEF_FIELD(item.clipSize)},
    {"itm.flashlasting", KeyKind::kFloat, DEF_FIELD(item.flashLasting)},
    {"itm.ammoconsuption", KeyKind::kInt, DEF_FIELD(item.ammoPerShot)},
    {"itm.pelletspershot", KeyKind::kInt, DEF_FIELD(item.pelletsPerShot)},
    {"itm.animatrixtype", KeyKind::kInt, DEF_FIELD(item.animatrixType)},
    {"itm.damage", KeyKind::kFloat, DEF_FIELD(item.damage)},
    {"itm.spread.base", KeyKind::kFloat, DEF_FIELD(item.spreadBase)},
    {"itm.spread.walkmul", KeyKind::kFloat, DEF_FIELD(item.spreadWalkMul)},
    {"itm.spread.runmul", KeyKind::kFloat, DEF_FIELD(item.spreadRunMul)},
    {"itm.spread.snipemul", KeyKind::kFloat, DEF_FIELD(item.spreadSnipeMul)},
    {"itm.highlight", KeyKind::kText, DEF_FIELD(item.highlight)},
    {"itm.maxammo", KeyKind::kIntP, DEF_FIELD(item.maxAmmo)},
    {"itm.noclip", KeyKind::kBoolP, DEF_FIELD(item.noClip)},
    {"itm.dropable", KeyKind::kBoolP, DEF_FIELD(item.droppable)},
    {"weap.offset.x", KeyKind::kFloat, DEF_FIELD(item.offsetX)},
    {"weap.offset.y", KeyKind::kFloat, DEF_FIELD(item.offsetY)},
    {"weap.offset.time_in", KeyKind::kFloat, DEF_FIELD(item.offsetTimeIn)},
    {"weap.offset.time_back", KeyKind::kFloat, DEF_FIELD(item.offsetTimeBack)},
    {"weap.offset.max_mult", KeyKind::kFloat, DEF_FIELD(item.offsetMaxMult)},
    {"health", KeyKind::kFloat, DEF_FIELD(health)},
    {"player_speech_kills_needed", KeyKind::kIntP, DEF_FIELD(speechKillsNeeded)},
    {"char.preselectedweapon", KeyKind::kBool, DEF_FIELD(preselectedWeapon)},
    {"ai.braintype", KeyKind::kText, DEF_FIELD(brainType)},
    {"ai.config", KeyKind::kText, DEF_FIELD(aiConfig)},
    {"ai.lookdist", KeyKind::kFloat, DEF_FIELD(lookDist)},
    {"ai.firethrottle", KeyKind::kFloat, DEF_FIELD(fireThrottle)},
    {"col.height", KeyKind::kFloat, DEF_FIELD(colHeight)},
    {"bump.radius", KeyKind::kFloat, DEF_FIELD(bumpRadius)},
    {"bump.height", KeyKind::kFloat, DEF_FIELD(bumpHeight)},
    {"col.center", KeyKind::kFloat3, DEF_FIELD(colCenter)},
    {"bump.center", KeyKind::kFloat3, DEF_FIELD(bumpCenter)},
    {"phys.lineardumping", KeyKind::kFloat, DEF_FIELD(phys.linearDamping)},
    {"phys.angulardumping", KeyKind::kFloat, DEF_FIELD(phys.angularDamping)},
    {"phys.damagefactor", KeyKind::kFloat, DEF_FIELD(phys.damageFactor)},
    {"phys.break.damagefactor", KeyKind::kFloat, DEF_FIELD(phys.breakDamageFactor)},
    {"phys.col_group", KeyKind::kIntP, DEF_FIELD(phys.colGroup)},
    {"phys.collide", KeyKind::kByte, DEF_FIELD(phys.collide)},
    {"phys.static", KeyKind::kByte, DEF_FIELD(phys.isStatic)},
    {"phys.sleep", KeyKind::kByte, DEF_FIELD(phys.sleep)},
    {"phys.push", KeyKind::kByte, DEF_FIELD(phys.push)},
    {"phys.cantpush", KeyKind::kByte, DEF_FIELD(phys.cantPush)},
    {"phys.gravity", KeyKind::kByte, DEF_FIELD(phys.gravity)},
    {"phys.rigid", KeyKind::kByte, DEF_FIELD(phys.rigid)},
    {"phys.masscentre", KeyKind::kVector, DEF_FIELD(phys.massCentre)},
    {"mel.actionL", KeyKind::kIntP, DEF_FIELD(meleeActionL)},
    {"mel.actionR", KeyKind::kIntP, DEF_FIELD(meleeActionR)},
    {"3D", KeyKind::kBool, DEF_FIELD(sound.is3D)},
    {"looped", KeyKind::kBool, DEF_FIELD(sound.looped)},
    {"mute_at_maxdist", KeyKind::kBool, DEF_FIELD(sound.muteAtMaxDist)},
    {"stream", KeyKind::kBool, DEF_FIELD(sound.stream)},
    {"play_imm", KeyKind::kBool, DEF_FIELD(sound.playImm)},
    {"volume", KeyKind::kFloat, DEF_FIELD(sound.volume)},
    {"min_dist", KeyKind::kFloat, DEF_FIELD(sound.minDist)},
    {"max_dist", KeyKind::kFloat, DEF_FIELD(sound.maxDist)},
    {"cone_outside_vol", KeyKind::kFloat, DEF_FIELD(sound.coneOutsideVol)},
    {"cone_inside_angle", KeyKind::kInt, DEF_FIELD(sound.coneInsideAngle)},
    {"cone_outside_angle", KeyKind::kInt, DEF_FIELD(sound.coneOutsideAngle)},
    {"path", KeyKind::kText, DEF_FIELD(sound.path)},
    {"p_head", KeyKind::kInt, DEF_FIELD(crowdHead)},
    {"p_torso", KeyKind::kInt, DEF_FIELD(crowdTorso)},
    {"p_legs", KeyKind::kInt, DEF_FIELD(crowdLegs)},
};

// The particle key set of type 37 (besides name, subtitle and group_id).
const TKey kPartSysKeys[] = {
    {"subtitle", KeyKind::kText, DEF_FIELD(subtitle)},
    {"group_id", KeyKind::kInt, DEF_FIELD(groupId)},
    {"ps.vis_data", KeyKind::kText, DEF_FIELD(partSys.FileName)},
    {"ps.speed", KeyKind::kFloat, DEF_FIELD(partSys.speed)},
    {"ps.speedbias", KeyKind::kFloat, DEF_FIELD(partSys.speedBias)},
    {"ps.spreaddegree", KeyKind::kFloat, DEF_FIELD(partSys.spreadDegree)},
    {"ps.spreaddegreebias", KeyKind::kFloat, DEF_FIELD(partSys.spreadDegreeBias)},
    {"ps.gravity", KeyKind::kFloat, DEF_FIELD(partSys.gravity)},
    {"ps.gravitybias", KeyKind::kFloat, DEF_FIELD(partSys.gravityBias)},
    {"ps.duration", KeyKind::kFloat, DEF_FIELD(partSys.duration)},
    {"ps.durationbias", KeyKind::kFloat, DEF_FIELD(partSys.durationBias)},
    {"ps.lifetime", KeyKind::kFloat, DEF_FIELD(partSys.lifeTime)},
    {"ps.lifetimebias", KeyKind::kFloat, DEF_FIELD(partSys.lifeTimeBias)},
    {"ps.numreflections", KeyKind::kFloat, DEF_FIELD(partSys.numReflections)},
    {"ps.numreflectionsbias", KeyKind::kFloat, DEF_FIELD(partSys.numReflectionsBias)},
    {"ps.numparts", KeyKind::kIntP, DEF_FIELD(partSys.numParts)},
    {"ps.numpartsbias", KeyKind::kIntP, DEF_FIELD(partSys.numPartsBias)},
    {"ps.rotationspeed", KeyKind::kVector, DEF_FIELD(partSys.rotationSpeed)},
    {"ps.rotationspeedbias", KeyKind::kVector, DEF_FIELD(partSys.rotationSpeedBias)},
    {"ps.initialdelay", KeyKind::kFloat, DEF_FIELD(partSys.initialDelay)},
};

#undef DEF_FIELD

const char* DefName(const TEntityDef* def) { return def && def->esi.name ? def->esi.name : "(null)"; }

// The value token of a key; null after the tokenizer's "token expected" report.
const char* ValueToken(CParser* parser) {
    const char* token = parser->ReadToken();
    if (!token) parser->Error(CParser::kErrorTokenExpected);
    return token;
}

// Reads the value of a table key into its field. false when the block must end.
bool ReadKeyValue(CParser* parser, TEntityDef* def, const TKey& key) {
    void* field = key.field(def);
    if (key.kind == KeyKind::kVector) return p_vec3(parser, static_cast<float*>(field)) == 0;
    if (key.kind == KeyKind::kFloat3) {
        float* v = static_cast<float*>(field);
        for (int i = 0; i < 3; ++i) {
            const char* token = ValueToken(parser);
            if (!token) return false;
            v[i] = static_cast<float>(std::atof(token));
        }
        return true;
    }
    const char* token = ValueToken(parser);
    if (!token) return false;
    switch (key.kind) {
        case KeyKind::kText: SetDefString(static_cast<char**>(field), token); break;
        case KeyKind::kInt: *static_cast<int32_t*>(field) = std::atoi(token); break;
        case KeyKind::kIntP: *static_cast<int32_t*>(field) = p_atoi(token); break;
        case KeyKind::kBool: *static_cast<int32_t*>(field) = std::atoi(token) != 0 ? 1 : 0; break;
        case KeyKind::kBoolP: *static_cast<int32_t*>(field) = p_atoi(token) != 0 ? 1 : 0; break;
        case KeyKind::kByte: *static_cast<uint8_t*>(field) = std::atoi(token) != 0 ? 1 : 0; break;
        case KeyKind::kFloat: *static_cast<float*>(field) = static_cast<float>(std::atof(token)); break;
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
// divide by zero later): a value at or below zero is refused with a warning
// and the default stays. false when the value token is missing.
bool ReadPositive(CParser* parser, TEntityDef* def, float* field, const char* key) {
    const char* token = ValueToken(parser);
    if (!token) return false;
    const float value = static_cast<float>(std::atof(token));
    if (value > 0.0f) {
        *field = value;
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
        def->flags |= std::atoi(token);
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
            "WARNING: anim id (%i) is out of GAME_ENTITY_MAX_ANIMS. anim definition skipped. entity name = '%s'", id,
            DefName(def)));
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
// ten parameters each after a ",".
bool ReadAnimMarker(CParser* parser, TEntityDef* def, bool inverse) {
    const char* token = ValueToken(parser);
    if (!token) return false;
    const int32_t animId = p_atoi(token);
    if (!(token = ValueToken(parser))) return false;
    const float time = static_cast<float>(std::atof(token));
    if (!(token = ValueToken(parser))) return false;
    const int32_t handlerId = p_atoi(token);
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
            params[paramCount++] = static_cast<float>(std::atof(token));
        } else if (!warned) {
            // The parameters beyond the record's room are read over, not taken as keys.
            ReportMessage(
                "WARNING: brenn ! number of marker params exceeded ! did u forgot to increment "
                "ANIM_MARKER_DATA_MAX_PARAMS ? ;-)");
            warned = true;
        }
    }
    if (animId < 0 || animId >= kEntityDefMaxAnims) {
        ReportMessage(
            TempFormat("WARNING: anim marker anim id (%i) is out of GAME_ENTITY_MAX_ANIMS. marker skipped. "
                       "entity name = '%s'",
                       animId, DefName(def)));
        return true;
    }
    CUtlVector<TAnimMarker>& list = inverse ? def->anims[animId].inverseMarkers : def->anims[animId].markers;
    TAnimMarker* marker = nullptr;
    for (int32_t i = 0; i < list.Count(); ++i)
        if (list[i].handlerId == handlerId) marker = &list[i];
    if (!marker) {
        TAnimMarker fresh{};
        fresh.handlerId = handlerId;
        const int32_t index = list.AddToTail(fresh);
        if (index < 0) return true;
        marker = &list[index];
    }
    if (marker->count >= kAnimMarkerMaxFirings) {
        ReportMessage(
            TempFormat("WARNING: marker handler %i of anim id %i already fires %i times - marker skipped. "
                       "entity name = '%s'",
                       handlerId, animId, kAnimMarkerMaxFirings, DefName(def)));
        return true;
    }
    const int32_t n = marker->count;
    marker->times[n] = time;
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

// One key of an ordinary block (the key is the current token).
DefEnd ReadKey(CParser* parser, TEntityDef* def) {
    if (const TKey* key = FindKey(parser, kPlainKeys))
        return ReadKeyValue(parser, def, *key) ? DefEnd::kDone : DefEnd::kFailed;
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
        ok = ReadPositive(parser, def, &def->phys.mass, "phys.mass");
    } else if (parser->TokenIs("col.radius")) {
        ok = ReadPositive(parser, def, &def->colRadius, "col.radius");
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
