// The world's 3D objects for spawned entities.
#include "core/sys/objects/visualdef.h"
#include "core/sys/materials/materials.h"
#include "core/sys/objects/object3d.h"
#include "core/sys/readfailure.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "graphics/gxstream.h"

namespace {

// Places an object as the visual record says.
void PlaceObject(I3dObject* object, const TVisualDef* esi) {
    object->SetPosition(esi->origin);
    object->SetAngles(esi->angles);
}

// The C3dObject path: every failure is reported with its call, the object
// destroyed and null returned (the stream is always closed). A file that
// cannot be read is said with its name and why, once.
I3dObject* CreateVisualObject(const TVisualDef* esi) {
    CReadFileScope scope(esi->FileName);
    GxStream* stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, esi->FileName);
    scope.SetStream(stream);
    if (!stream) {
        KS_READ_ERROR("Stream=GxStreamOpen(gxSTREAMFILENAME,gxSTREAMREAD,esi->FileName)");
        return nullptr;
    }
    auto* object = new C3dObject;
    object->owner = esi->entity;
    bool failed = object->Load(stream) != 0;
    if (failed) KS_READ_ERROR("Object->Load(Stream)");
    if (!GxStreamClose(stream, nullptr)) {
        KS_ERROR("GxStreamClose(Stream,NULL)");
        failed = true;
    }
    if (!failed && !object->Frame()) {
        KS_ERROR("world object: the loaded object has no frame");
        failed = true;
    }
    if (!failed) {
        PlaceObject(object, esi);
        if (esi->colFileShot && !object->LoadColData(esi->colFileShot, 2)) failed = true;
        if (!failed && esi->colFile && !object->LoadColData(esi->colFile, 1)) failed = true;
    }
    if (failed) {
        object->Destroy();
        delete object;
        return nullptr;
    }
    if (esi->colInfo) object->LoadColDataList(esi->colInfo, 2);
    if (esi->materialId) object->SetColMaterial(esi->materialId);
    if (object->owner && ObjectOwnerAccess().colGroup) object->SetColGroup(ObjectOwnerAccess().colGroup(object->owner));
    object->SetInWorld(1);
    return object;
}

}  // namespace

I3dObject* CWorld::CreateObject(const TVisualDef* esi) {
    if (!esi) return nullptr;
    if (!esi->FileName || !esi->FileName[0]) {
        auto* object = new CWorldObject;
        if (!object->Frame()) {
            KS_ERROR("Object=new CWorldObject()");
            delete object;
            return nullptr;
        }
        object->owner = esi->entity;
        PlaceObject(object, esi);
        return object;
    }
    I3dObject* object = CreateVisualObject(esi);
    if (!object) ReportMessage(TempFormat("cannot load file <%s>", esi->FileName));
    return object;
}
