// CAnimManager: the animation matrices and the cache of animation files,
// reached through g_pAnimManager.
//
// The engine makes it at start, reads "scripts/ani_matrix.c" into it once
// (ParseAniMatrix) and destroys it at exit. Animated entities find their
// matrices by id name and copy them; every animation file is read once and
// kept here by its lower-cased name, so entities share the animations they
// load (the cache owns them and deletes them at Destroy).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/animator/animmatrix.h"

struct GtAnimAnimation;

class CAnimManager {
public:
    CAnimManager() = default;
    ~CAnimManager();
    CAnimManager(const CAnimManager&) = delete;
    CAnimManager& operator=(const CAnimManager&) = delete;

    // Installs a read table (appended to those installed).
    void AddAnimationMatrix(std::vector<TAnimMatix>&& table);
    // The first matrix of that id (case-sensitive) and type, or null.
    const TAnimMatix* FindAnimationMatrix(const char* id, int32_t type) const;
    // The first matrix of that id; then the next ones after it (one
    // iteration at a time); null at the end.
    const TAnimMatix* FindFirstAnimationMatrix(const char* id);
    const TAnimMatix* FindNextAnimationMatrix(const char* id);
    int32_t GetMatrixCount() const { return static_cast<int32_t>(m_Matrices.size()); }

    // The cached animation of that file (names compared lower-cased), else
    // the file read, checked to have nodes and cached; null on failure
    // (reported).
    GtAnimAnimation* LoadAnimationFromFile(const char* fileName);
    // Caches an animation under the lower-cased name. 1, or 0 for a name of
    // 100 characters or more (nothing cached).
    int32_t AddAnimation(GtAnimAnimation* animation, const char* fileName);
    int32_t GetCachedCount() const { return static_cast<int32_t>(m_Cache.size()); }

    // Reads a matrix file and installs what it holds. 0, or 1 when the file
    // cannot be opened or holds an error (nothing installed then).
    int32_t ParseAniMatrix(const char* path);
    // Frees the matrices, reads "scripts/ani_matrix.c" again and re-binds
    // every character of the game to the new matrices (the living stand
    // until their next event). 0 or 1 as ParseAniMatrix.
    int32_t ReloadAnimationMatrices();
    // Deletes every cached animation and frees every matrix. 0.
    int32_t Destroy();

private:
    struct TCacheNode {
        GtAnimAnimation* animation;
        std::string name;  // lower-cased
    };
    std::vector<TCacheNode> m_Cache;
    std::vector<TAnimMatix> m_Matrices;
    size_t m_Iterator = 0;
};

extern CAnimManager* g_pAnimManager;

// The matrix script the engine reads at start.
extern const char* const kAniMatrixPath;
