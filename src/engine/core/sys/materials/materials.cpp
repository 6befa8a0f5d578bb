// Materials: the materials file, the material list, collision-info tables.
#include "core/sys/materials/materials.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/render/render.h"
#include "core/sys/scenegame.h"
#include "core/util/utils.h"

CMaterialList g_Materials;
TColInfo g_ColInfoHuman = {};
TColInfo g_ColInfoDog = {};

namespace {

// The next token, or null after the parser's "token expected" report.
const char* MaterialToken(CParser* parser) {
    const char* token = parser->ReadToken();
    if (!token) parser->Error(CParser::kErrorTokenExpected);
    return token;
}

// The ranges of the file's numbers (tunable): what the physics and the
// debris can play. A value outside its range is said with the file, the line
// and the range; a property keeps its default, a trash density makes no
// trash set, a trash item is left out, a collider is skipped.
// Trash items per square metre of ground: ten already puts ten thousand
// models on a yard of a thousand square metres.
const TNumRange kTrashDensityRange = {0.0, 10.0};
// An item's weight among the items of its set.
const TNumRange kTrashFactorRange = {0.0, 1000.0};
// Collider ids: the bone of the part a hit reports.
const TNumRange kColliderIdRange = {0.0, 1023.0};
// The typed properties' ranges by name; any other number needs only to fit its type.
struct TPropRange {
    const char* name;
    TNumRange range;
};
const TPropRange kPropRanges[] = {
    // -1 no id set, 0 no material, then the ids the level's textures carry.
    {"Id", {-1.0, 2147483647.0}},
    // 0 or 1: whether decals stay on the surface.
    {"RecieveDecals", {0.0, 1.0}},
    // The physics material's friction coefficient.
    {"Friction", {0.0, 10.0}},
    // The share of speed a bounce keeps: above 1 a body would gain speed.
    {"Restitution", {0.0, 1.0}},
};

// The range of a typed property's number.
TNumRange PropRange(const char* name, int32_t type) {
    for (const TPropRange& r : kPropRanges)
        if (std::strcmp(r.name, name) == 0) return r.range;
    if (type == PROP_INT) return kInt32Range;
    return {-FLT_MAX, FLT_MAX};
}

// True when the value lies in the range; otherwise says so with the place.
bool InRangeOrSaid(CParser* parser, double value, const TNumRange& range, const char* what, const char* shown,
                   const char* outcome) {
    if (InNumRange(value, range)) return true;
    ReportMessage(TempFormat("WARNING: %s %s is out of range (%s) - %s (%s)", what, shown, NumRangeText(range).c_str(),
                             outcome, parser->Where().c_str()));
    return false;
}

enum class TrashEnd { kGoOn, kEndMaterial, kFail };

// The trash block after `trash`: density and trash items, kept as the
// material's trash set. The debris manager makes its item types and loads
// their models from it when the level's collision data loads
// (C3dTrash::Populate), not here as the design has it: see there why.
TrashEnd ParseTrash(CParser* parser, CMaterial* material, int32_t index) {
    const char* token = MaterialToken(parser);
    if (!token) return TrashEnd::kFail;
    if (!parser->TokenIs("{")) return TrashEnd::kEndMaterial;
    TTrashSet* set = nullptr;
    bool densityRead = false;
    for (;;) {
        token = MaterialToken(parser);
        if (!token) {
            delete set;
            return TrashEnd::kFail;
        }
        if (parser->TokenIs("}")) break;
        if (parser->TokenIs("density")) {
            token = MaterialToken(parser);
            if (!token) {
                delete set;
                return TrashEnd::kFail;
            }
            const double density = NumberOfText(token);
            // Only the first density makes the set; a refused one makes none, so later ones are still ignored.
            if (!set && !densityRead &&
                InRangeOrSaid(parser, density, kTrashDensityRange, "trash density", token, "no trash set"))
                set = new TTrashSet{index, static_cast<float>(density), {}};
            densityRead = true;
            continue;
        }
        if (parser->TokenIs("trashitem")) {
            token = MaterialToken(parser);
            if (!token) {
                delete set;
                return TrashEnd::kFail;
            }
            // Without its brace the trash block is abandoned; the rest belongs to the material.
            if (!parser->TokenIs("{")) {
                delete set;
                return TrashEnd::kGoOn;
            }
            TTrashItem item = {1.0f, ""};
            bool factorInRange = true;
            for (;;) {
                token = MaterialToken(parser);
                if (!token) {
                    delete set;
                    return TrashEnd::kFail;
                }
                if (parser->TokenIs("}")) break;
                if (parser->TokenIs("filename")) {
                    if (!(token = MaterialToken(parser))) {
                        delete set;
                        return TrashEnd::kFail;
                    }
                    item.fileName = token;
                } else if (parser->TokenIs("factor")) {
                    if (!(token = MaterialToken(parser))) {
                        delete set;
                        return TrashEnd::kFail;
                    }
                    const double factor = NumberOfText(token);
                    if (InRangeOrSaid(parser, factor, kTrashFactorRange, "trash item factor", token,
                                      "trash item left out"))
                        item.factor = static_cast<float>(factor);
                    else
                        factorInRange = false;
                } else {
                    parser->Error(CParser::kErrorUnknownToken);
                    delete set;
                    return TrashEnd::kFail;
                }
            }
            if (set && factorInRange) set->items.push_back(item);
            continue;
        }
        parser->Error(CParser::kErrorUnknownToken);
        delete set;
        return TrashEnd::kFail;
    }
    if (set) {
        delete material->m_Trash;
        material->m_Trash = set;
    }
    return TrashEnd::kGoOn;
}

}  // namespace

// ---- materials ----

CMaterial::CMaterial() {
    m_Props = new CPropString("Name", m_Props);
    m_Props = new CPropInt("Id", m_Props, -1);
    m_Props = new CPropString("Texture", m_Props);
    m_Props = new CPropRef("FXBlood", m_Props);
    m_Props = new CPropRef("FXSpark", m_Props);
    m_Props = new CPropRef("FXPSPhys", m_Props);
    m_Props = new CPropFloat("Friction", m_Props, 0.4f);
    m_Props = new CPropFloat("Restitution", m_Props, 0.5f);
    m_Props = new CPropString("Decal", m_Props);
    m_Props = new CPropInt("RecieveDecals", m_Props, 1);
}

CMaterial::~CMaterial() {
    // The kept effect definitions and the material's entity go with it.
    ISceneGame* game = SceneGame();
    for (const char* name : {"FXBlood", "FXSpark", "FXPSPhys"}) {
        CProp* prop = FindProp(name);
        if (void* effect = prop ? prop->GetRef() : nullptr) {
            if (game) game->FreeMaterialEffect(effect);
            prop->SetRef(nullptr);
        }
    }
    if (m_Entity && game) game->RemoveMaterialEntity(m_Entity);
    m_Entity = nullptr;
    while (m_Props) {
        CProp* next = m_Props->m_Next;
        delete m_Props;
        m_Props = next;
    }
    delete m_Trash;
}

void CMaterial::EntitySlotAction(const float position[3], int32_t slot) {
    if (m_Entity && SceneGame()) SceneGame()->PlayMaterialSound(m_Entity, position, slot);
}

void CMaterial::KeepEffect(const char* name, void* effect) {
    CProp* prop = FindProp(name);
    ISceneGame* game = SceneGame();
    if (!prop) {
        if (game) game->FreeMaterialEffect(effect);
        return;
    }
    if (void* earlier = prop->GetRef())
        if (game) game->FreeMaterialEffect(earlier);
    prop->SetRef(effect);
}

CProp* CMaterial::FindProp(const char* name) const {
    if (!name) return nullptr;
    for (CProp* p = m_Props; p; p = p->m_Next)
        if (p->m_Name && std::strcmp(p->m_Name, name) == 0) return p;
    return nullptr;
}

const char* CMaterial::Name() const { return FindProp("Name")->GetString(); }
int32_t CMaterial::Id() const { return FindProp("Id")->GetInt(); }
const char* CMaterial::Texture() const { return FindProp("Texture")->GetString(); }
float CMaterial::Friction() const { return FindProp("Friction")->GetFloat(); }
float CMaterial::Restitution() const { return FindProp("Restitution")->GetFloat(); }

void CMaterialList::Init() {
    Destroy();
    m_List.reserve(8);
}

void CMaterialList::Add(CMaterial* material) { m_List.push_back(material); }

void CMaterialList::Destroy() {
    for (CMaterial* m : m_List) delete m;
    m_List.clear();
}

CMaterial* CMaterialList::FindById(int32_t id) const {
    for (CMaterial* m : m_List)
        if (m->Id() == id) return m;
    return nullptr;
}

void CMaterialList::AttachToTextures() {
    for (CMaterial* m : m_List) {
        const char* name = m->Name() ? m->Name() : "";
        if (!m->Texture()) {
            ReportMessage(TempFormat(
                "WARNING: material '%s' doesn't have associated texture set - material will not be attached", name));
            continue;
        }
        if (m->Id() == -1 || m->Id() == 0) {
            ReportMessage(
                TempFormat("WARNING: material '%s' doesn't have id set - material will not be attached", name));
            continue;
        }
        // The renderer keeps the material textures from one level to the
        // next, so a level load finds them loaded instead of reading them.
        if (AssignMaterID(static_cast<uint32_t>(m->Id()), m->Texture()) == 0 && g_pRender)
            g_pRender->KeepLoadedTexture(m->Texture());
    }
}

// ---- the materials file ----

int32_t LoadMaterialsFile(const char* fileName, CMaterialList* list) {
    ReportMessage(TempFormat("parsing %s ....", fileName));
    CParser parser;
    if (parser.LoadFromFile(fileName) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", fileName));
        return 1;
    }
    return ParseMaterials(&parser, list);
}

int32_t ParseMaterials(CParser* parser, CMaterialList* list) {
    if (!parser->ReadToken()) return 0;
    for (;;) {
        if (!parser->TokenIs("material")) {
            ReportMessage(TempFormat("WARNING: 'material' expected, '%s' found (%s)", parser->GetToken(),
                                     parser->Where().c_str()));
            return 1;
        }
        if (!parser->ReadToken() || !parser->TokenIs("{")) {
            ReportMessage(TempFormat("WARNING: '{' expected after 'material' (%s)", parser->Where().c_str()));
            return 1;
        }
        // The material is listed at once: whatever fails later, what was read stays usable.
        CMaterial* material = new CMaterial;
        material->m_Entity = SceneGame() ? SceneGame()->SpawnMaterialEntity() : nullptr;
        list->Add(material);
        const int32_t index = list->Count() - 1;
        for (;;) {
            const char* token = MaterialToken(parser);
            if (!token) return 1;
            if (parser->TokenIs("}")) break;
            if (parser->TokenIs("entity")) {
                if (SceneGame())
                    SceneGame()->ReadMaterialEntity(parser, material);
                else
                    ReadOverEntityBlock(parser);
                continue;
            }
            if (parser->TokenIs("trash")) {
                TrashEnd end = ParseTrash(parser, material, index);
                if (end == TrashEnd::kFail) return 1;
                if (end == TrashEnd::kEndMaterial) break;
                continue;
            }
            CProp* prop = material->FindProp(token);
            if (!prop) {
                parser->Error(CParser::kErrorUnknownToken);
                return 1;
            }
            const std::string propName = token;
            const char* value = MaterialToken(parser);
            if (!value) return 1;
            const TNumRange range = PropRange(propName.c_str(), prop->GetType());
            const std::string what = "material property '" + propName + "'";
            switch (prop->GetType()) {
                case PROP_INT: {
                    // The value as written, before it meets its 32 bits.
                    const int64_t number = p_atoi64(value);
                    if (InRangeOrSaid(parser, static_cast<double>(number), range, what.c_str(), value, "default kept"))
                        prop->SetInt(static_cast<int32_t>(number));
                    break;
                }
                case PROP_FLOAT: {
                    // A number of the file: "nan", "inf" or a word would reach the physics unseen.
                    char* end = nullptr;
                    const double number = std::strtod(value, &end);
                    if (end == value || *end != '\0' || !std::isfinite(number)) {
                        ReportMessage(TempFormat("WARNING: material property '%s': '%s' is not a number (%s) - skipped",
                                                 propName.c_str(), value, parser->Where().c_str()));
                        break;
                    }
                    if (InRangeOrSaid(parser, number, range, what.c_str(), value, "default kept"))
                        prop->SetFloat(static_cast<float>(number));
                    break;
                }
                case PROP_STRING: prop->SetString(value); break;
                default: ReportMessage(TempFormat("WARNING: unsupported property type (%i)", prop->GetType())); break;
            }
        }
        if (!parser->ReadToken()) return 0;
    }
}

// ---- collision-info tables ----

void TColInfo::Clear() {
    for (TEntry& e : entries) e = {0, nullptr};
    count = 0;
}

int32_t TColInfo::Add(int32_t id, const char* name) {
    if (count < 0 || count >= kColInfoEntries) return 0;
    entries[count++] = {id, DupString(name)};
    return 1;
}

void TColInfo::Destroy() {
    for (int32_t i = 0; i < count && i < kColInfoEntries; ++i) FreeString(entries[i].name);
    Clear();
}

int32_t ParseCollisionInfo(const char* fileName, TColInfo* table) {
    CParser parser;
    if (parser.LoadFromFile(fileName) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", fileName));
        return 1;
    }
    return ParseColliders(&parser, table);
}

int32_t ParseColliders(CParser* parser, TColInfo* table) {
    while (parser->ReadToken()) {
        if (!parser->TokenIs("collider")) {
            ReportMessage(
                TempFormat("ERROR: 'collider' expected, '%s' found (%s)", parser->GetToken(), parser->Where().c_str()));
            return 1;
        }
        const char* token = MaterialToken(parser);
        if (!token) return 1;
        // The id as written, before it meets its 32 bits.
        const int64_t id = IntegerOfText(token);
        const std::string idText = token;
        if (!(token = MaterialToken(parser))) return 1;
        const std::string what = "collider '" + std::string(token) + "' id";
        if (!InRangeOrSaid(parser, static_cast<double>(id), kColliderIdRange, what.c_str(), idText.c_str(),
                           "collider skipped"))
            continue;
        // The table has room for kColInfoEntries colliders: later ones are refused, never written past it.
        if (!table->Add(static_cast<int32_t>(id), token))
            ReportMessage(TempFormat("WARNING: collider table is full (%d entries) - collider '%s' skipped",
                                     kColInfoEntries, token));
    }
    return 0;
}

int32_t LoadCollisionInfoTables() {
    int32_t result = 0;
    g_ColInfoHuman.Destroy();
    g_ColInfoDog.Destroy();
    if (ParseCollisionInfo("scripts/ci_human.c", &g_ColInfoHuman) != 0) {
        KS_ERROR("ParseCollisionInfo(\"scripts/ci_human.c\",&l_ColInfo_human)");
        result = 1;
    }
    if (ParseCollisionInfo("scripts/ci_dog.c", &g_ColInfoDog) != 0) {
        KS_ERROR("ParseCollisionInfo(\"scripts/ci_dog.c\",&l_ColInfo_dog)");
        result = 1;
    }
    return result;
}

int32_t LoadGameMaterials() {
    int32_t result = LoadCollisionInfoTables();
    g_Materials.Init();
    if (LoadMaterialsFile("scripts/materials.c") != 0) result = 1;
    return result;
}

void ReleaseGameMaterials() {
    g_Materials.Destroy();
    g_ColInfoHuman.Destroy();
    g_ColInfoDog.Destroy();
}
