/*
 * Keeps two stores for animated entities: the matrices read from a script, searched by id, and the
 * animations read from files, searched by lower-cased name. A load looks in the cache first and
 * reads, checks and adds the file only on a miss, after which the cache owns the animation. Matrix
 * searches return pointers into m_Matrices, so adding, reloading or destroying can invalidate
 * them. A reload therefore makes the characters bind again.
 */
#include "core/animator/animmanager.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/entities/characters.h"
#include "core/game/game.h"
#include "core/sys/readfailure.h"
#include "core/util/utils.h"
#include "graphics/gtanim.h"

CAnimManager* g_pAnimManager = nullptr;
const char* const kAniMatrixPath = "scripts/ani_matrix.c";

namespace {

const size_t kMaxCachedName = 100;  // characters of a cached name, terminator included

std::string LowerCased(const char* text) {
    std::string out = text ? text : "";
    // The cast matters because tolower is undefined for negative char values other than EOF.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

CAnimManager::~CAnimManager() { Destroy(); }

// Appended matrices come after those installed, so the earlier one wins when id and type are
// equal.
void CAnimManager::AddAnimationMatrix(std::vector<TAnimMatix>&& table) {
    for (TAnimMatix& matrix : table) m_Matrices.push_back(std::move(matrix));
    table.clear();
}

const TAnimMatix* CAnimManager::FindAnimationMatrix(const char* id, int32_t type) const {
    if (!id) return nullptr;
    for (const TAnimMatix& matrix : m_Matrices)
        if (matrix.type == type && matrix.name == id) return &matrix;
    return nullptr;
}

// The position is a single member shared by all callers, so a second search begun midway restarts
// the first.
const TAnimMatix* CAnimManager::FindFirstAnimationMatrix(const char* id) {
    m_Iterator = 0;
    return FindNextAnimationMatrix(id);
}

const TAnimMatix* CAnimManager::FindNextAnimationMatrix(const char* id) {
    if (!id) return nullptr;
    while (m_Iterator < m_Matrices.size()) {
        // Moves past the match before returning it, so the next call continues behind it.
        const TAnimMatix& matrix = m_Matrices[m_Iterator++];
        if (matrix.name == id) return &matrix;
    }
    return nullptr;
}

GtAnimAnimation* CAnimManager::LoadAnimationFromFile(const char* fileName) {
    if (!fileName) return nullptr;
    const std::string name = LowerCased(fileName);
    for (const TCacheNode& node : m_Cache)
        if (node.name == name) return node.animation;
    // Checked before reading, as AddAnimation would refuse the name anyway: 99 characters pass,
    // 100 do not.
    if (name.size() >= kMaxCachedName) {
        ReportMessage(TempFormat("ERROR: animation file name of %zu characters refused (at most %zu): %s", name.size(),
                                 kMaxCachedName - 1, fileName));
        return nullptr;
    }
    // The failures are reported in the system's own texts, naming the call
    // that failed, with the file's name added; a file that cannot be read
    // is said with why (missing, or how it is damaged).
    CReadFileScope scope(fileName);
    GtAnimAnimation* animation = GtAnimAnimationRead(fileName);
    if (!animation) {
        KS_READ_ERROR_THEN("Anim=GtAnimAnimationRead(FileName)", "not played");
        return nullptr;
    }
    if (GtAnimAnimationGetNumNodes(animation) <= 0) {
        ReportMessage(TempFormat("ERROR Num=GtAnimAnimationGetNumNodes(Anim): %s", fileName));
        // Not cached yet, so it must be deleted here; once AddAnimation succeeds, only Destroy
        // deletes it.
        GtAnimAnimationDelete(animation);
        return nullptr;
    }
    if (!AddAnimation(animation, fileName)) {
        ReportMessage(TempFormat("ERROR AddAnimation(Anim,FileName): %s", fileName));
        GtAnimAnimationDelete(animation);
        return nullptr;
    }
    return animation;
}

// Does not look for an equal name already cached; LoadAnimationFromFile does that beforehand, and
// its search returns the first match.
int32_t CAnimManager::AddAnimation(GtAnimAnimation* animation, const char* fileName) {
    std::string name = LowerCased(fileName);
    if (!animation || name.size() >= kMaxCachedName) return 0;
    m_Cache.push_back({animation, std::move(name)});
    return 1;
}

int32_t CAnimManager::ParseAniMatrix(const char* path) {
    // A table of its own keeps a failed read away from the installed matrices.
    std::vector<TAnimMatix> table;
    if (ReadAniMatrixFile(path, table) != 0) return 1;
    AddAnimationMatrix(std::move(table));
    return 0;
}

int32_t CAnimManager::ReloadAnimationMatrices() {
    // The old matrices go first, so a failed read leaves none installed, and the characters are
    // still bound again below.
    m_Matrices.clear();
    m_Iterator = 0;
    const int32_t result = ParseAniMatrix(kAniMatrixPath);
    // The characters' copies point into what was freed: each copies its
    // matrices again and stands until its next event (the dead keep their
    // limp pose).
    if (g_pGame) {
        const CUtlVector<CEBase*>& characters = g_pGame->Characters();
        for (int32_t i = 0; i < characters.Count(); ++i) {
            auto* character = dynamic_cast<CEBaseCharacter*>(characters[i]);
            if (!character) continue;
            character->BindAnimMatrices();
            if (!character->IsDead() && character->Entry(0).current) character->SetBaseAnimation(0, 0);
        }
    }
    return result;
}

// May run twice, as when the destructor follows an explicit call: the emptied cache leaves nothing
// to delete.
int32_t CAnimManager::Destroy() {
    for (TCacheNode& node : m_Cache) GtAnimAnimationDelete(node.animation);
    m_Cache.clear();
    m_Matrices.clear();
    m_Iterator = 0;
    return 0;
}
