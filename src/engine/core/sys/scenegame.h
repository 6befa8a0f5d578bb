// ISceneGame: what the scene asks of the game, through hooks the game
// installs.
//
// The scene reads files that hold entities: a level file's `entity` blocks
// and a material's `entity` entries (its sounds and effects). It knows no
// entity: it hands each block to the game, which reads it as an entity
// definition and spawns what it makes, and it keeps the material's entity
// and effect definitions as opaque pointers that only the game reads. The
// game's code installs its implementation when the program is loaded
// (before any file is read), so a level read without a running game still
// reads its blocks as the game would, spawning nothing. Without an
// installed game (a program made of the scene alone) entity blocks are read
// over and materials carry no entity, sound or effect.
#pragma once
#include <cstdint>

class CParser;
class CEBase;
class CMaterial;
struct TFigure;

class ISceneGame {
public:
    virtual ~ISceneGame() {}
    // One entity block of a level file, its keyword read: an entity
    // definition, spawned into the running game (when there is one) and
    // freed. A refused block is reported and read over.
    virtual void ReadLevelEntity(CParser* parser) = 0;
    // A new material's own entity, which carries its sounds; null without a
    // running game.
    virtual CEBase* SpawnMaterialEntity() = 0;
    // Takes a material's entity out of the running game (the material goes).
    virtual void RemoveMaterialEntity(CEBase* entity) = 0;
    // One entity entry of a material, its keyword read: a sound joins the
    // material's entity, a spark, blood or particle definition becomes one of
    // its effects (CMaterial::KeepEffect), any other is read and freed.
    virtual void ReadMaterialEntity(CParser* parser, CMaterial* material) = 0;
    // Frees an effect definition a material kept.
    virtual void FreeMaterialEffect(void* effect) = 0;
    // Moves a material's entity to position and plays its sound slot.
    virtual void PlayMaterialSound(CEBase* entity, const float position[3], int32_t slot) = 0;
};

// What the scene asks of the physics singleton: the figures the figures
// file describes, and the level's start and end. The physics' code installs
// its implementation as the program is loaded; each hook works on the
// physics singleton while there is one.
class IScenePhysics {
public:
    virtual ~IScenePhysics() {}
    // Keeps a figure read from the figures file, taking it; false (the
    // figure freed) when there is no physics singleton to keep it.
    virtual bool KeepFigure(TFigure* figure) = 0;
    // The newest kept figure of that name, or null.
    virtual const TFigure* FindFigure(const char* name) = 0;
    // A level has loaded: its collision triangles become the physics terrain.
    virtual void LevelLoaded() = 0;
    // The level goes: the developer crates' models leave the render world.
    virtual void LevelUnloading() = 0;
};

// The installed physics, or null.
IScenePhysics* ScenePhysics();
void SetScenePhysics(IScenePhysics* physics);

// The installed game, or null.
ISceneGame* SceneGame();
// Installs (or with null removes) the game's hooks.
void SetSceneGame(ISceneGame* game);

// Reads over an entity block after its keyword: the type name, then the
// braced body with the blocks nested in it. Nothing is said of what it
// holds; a text that ends inside the block ends the reading.
void ReadOverEntityBlock(CParser* parser);
