// The map file and the figures file.
//
// A map file holds one `map { ... }` block naming the level's data files
// and scene settings (keys: vis_data, col_data, col_data_shot, ai_data,
// sky_data, fog_dist, fog_color, add_data), then `entity` blocks, each read
// by the target. The keys do not act on the world themselves: each goes to
// an IMapTarget. The game object (CGame) is the target of a game: it reads
// each entity block as an entity definition, spawns and frees it; an entity
// block it refuses is reported with its file and line and the map reads on
// with the next block. CMapTarget calls the world and the renderer alone (a
// level without a game object): its entity blocks go to the game's hooks
// (core/sys/scenegame.h), read as the game reads them; tests hand in their
// own targets. The figures file ("scripts/figures.c") holds named
// rigid-body figures (bones and joints) that the physics singleton keeps for
// ragdolls and physical entities.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CParser;

// What the map keys ask for. Loads answer 0 on success, 1 on failure.
class IMapTarget {
public:
    virtual ~IMapTarget() {}
    virtual void BeginLevelLoad() {}
    virtual void EndLevelLoad() {}
    virtual int32_t LoadVisData(const char* file) = 0;
    virtual int32_t LoadColData(const char* file) = 0;
    virtual int32_t LoadColDataShot(const char* file) = 0;
    virtual int32_t LoadAIData(const char* file) = 0;
    // file and animation may be null when absent.
    virtual int32_t LoadSkyData(int32_t mode, const char* file, const char* animation, float timeFactor) = 0;
    virtual int32_t AddData(const char* file) = 0;
    virtual int32_t SetFog(float nearDist, float density, const float colour[3]) = 0;
    virtual void SetMapLoaded() = 0;
    // Non-zero once a shot collision world was asked for in this map.
    virtual int32_t ShotColDataRequested() const = 0;
    // The console is shown and the window messages pumped after a fatal map error.
    virtual void ShowConsole() {}
    // One entity block, its keyword `entity` read: the target reads the rest
    // of the block (a type name and a braced body). This default hands it to
    // the game's hooks (scenegame.h), which spawn it into a running game.
    virtual void ReadEntityBlock(CParser* parser);
};

// The game's target: the world singleton and the renderer.
class CMapTarget : public IMapTarget {
public:
    void BeginLevelLoad() override { m_ShotRequested = 0; }
    // The level's collision triangles become the physics terrain.
    void EndLevelLoad() override;
    int32_t LoadVisData(const char* file) override;
    int32_t LoadColData(const char* file) override;
    int32_t LoadColDataShot(const char* file) override;
    int32_t LoadAIData(const char* file) override;
    int32_t LoadSkyData(int32_t mode, const char* file, const char* animation, float timeFactor) override;
    int32_t AddData(const char* file) override;
    int32_t SetFog(float nearDist, float density, const float colour[3]) override;
    void SetMapLoaded() override { m_MapLoaded = 1; }
    int32_t ShotColDataRequested() const override { return m_ShotRequested; }
    void ShowConsole() override;
    int32_t MapLoaded() const { return m_MapLoaded; }

private:
    int32_t m_ShotRequested = 0;
    int32_t m_MapLoaded = 0;
};

// Room for bones and joints in one figure.
const int kMaxFigureBones = 16;
const int kMaxFigureJoints = 16;
// Room for the remembered col_data name (255 characters and the terminator).
const int kColDataNameSize = 256;

struct TFigureBone {
    int32_t shapeType;  // 0 box, 1 sphere, 2 cylinder
    float size[3];
    float position[3];
    float angles[3];
    int32_t index;  // -1 when absent
    float number;   // -1.0 when absent
};

struct TFigureJoint {
    int32_t a, b, c;
    float p[5][3];
    uint8_t flag1, flag2;
    float e2;  // the second expression is stored first
    float e1;
    int32_t flag3;
    float number;
};

struct TFigure {
    std::string name;  // empty without an id entry
    TFigureBone bones[kMaxFigureBones];
    int32_t boneCount = 0;
    TFigureJoint joints[kMaxFigureJoints];
    int32_t jointCount = 0;
    void* shapeSet = nullptr;
};

// The physics singleton's newest figure of that name; null without one (or without the singleton).
const TFigure* FindFigure(const char* name);

int32_t LoadMapFile(const char* fileName, IMapTarget* target);
int32_t ParseMapFile(CParser* parser, IMapTarget* target);
int32_t ParseMapBlock(CParser* parser, IMapTarget* target, char colDataName[kColDataNameSize]);
int32_t LoadFiguresFile(const char* fileName);
int32_t ParseFigures(CParser* parser);
int32_t ParseFigureBone(CParser* parser, TFigure* figure);
int32_t ParseFigureJoint(CParser* parser, TFigure* figure);
