// The game's hooks as the scene holds them.
#include "core/sys/scenegame.h"

#include "core/parser/parser.h"

namespace {

// Constant-initialised, so that the game's code may install itself while
// the program's globals are made, in any order.
ISceneGame* g_pSceneGame = nullptr;
IScenePhysics* g_pScenePhysics = nullptr;

}  // namespace

IScenePhysics* ScenePhysics() { return g_pScenePhysics; }

void SetScenePhysics(IScenePhysics* physics) { g_pScenePhysics = physics; }

ISceneGame* SceneGame() { return g_pSceneGame; }

void SetSceneGame(ISceneGame* game) { g_pSceneGame = game; }

void ReadOverEntityBlock(CParser* parser) {
    if (!parser->ReadToken()) return;  // the type name
    if (!parser->ReadToken()) return;
    if (!parser->TokenIs("{")) {
        // Whatever stands there belongs to the text after the block.
        parser->RewindToken();
        return;
    }
    int32_t depth = 1;
    while (depth > 0 && parser->ReadToken()) {
        if (parser->TokenIs("{")) ++depth;
        if (parser->TokenIs("}")) --depth;
    }
}
