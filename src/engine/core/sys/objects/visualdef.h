// TVisualDef: where an entity stands and the files its 3D object is built
// from. The entity definitions (core/game/entitydef.h) carry one as `esi`;
// the world's object layer (CWorld::CreateObject) reads it.
#pragma once
#include <cstdint>

class CEBase;
struct TColInfo;

// Placement and files of an entity: what the 3D object layer builds it from.
struct TVisualDef {
    char* name;          // `name`
    char* FileName;      // `vis_data`
    char* FileName2;     // `vis_data2`
    char* colFile;       // `col_data`
    char* colFileShot;   // `col_data_shot`
    float origin[3];     // `origin`
    float angles[3];     // `angles`, degrees
    TColInfo* colInfo;   // chosen by the spawner for characters (not owned)
    CEBase* entity;      // the spawned entity (set by the spawner)
    int32_t materialId;  // `material_id`
};
