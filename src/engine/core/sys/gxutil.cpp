/*
 * Joins the engine to the graphics library: it attaches the plug-ins, reads models and group types
 * from files, takes clumps, atomics, lamps and frames apart, and changes matrices, materials and
 * textures. Many functions take an object and an untyped pointer and return the object, so that
 * the library's visitors can call them for each atomic, lamp or material. Animated materials
 * travel that way from a clump through its atomics and geometries into the world's list, and are
 * taken out again atomic by atomic. The destroying functions detach an object from its parent,
 * clump or world before they dispose of it.
 */
#include "core/sys/readfailure.h"
#include "core/sys/gxutil.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gpcollision.h"
#include "graphics/gpgeom.h"
#include "graphics/gphanim.h"
#include "graphics/gpmatfx.h"
#include "graphics/gpskin.h"
#include "graphics/gpteam.h"
#include "graphics/gpptank.h"
#include "graphics/gpprtstd.h"
#include "graphics/gpprtadv.h"
#include "graphics/gppvs.h"
#include "graphics/gpuserdata.h"
#include "graphics/gpuvanim.h"
#include "graphics/gpworld.h"
#include "graphics/gtanim.h"
#include "graphics/gxd3d9im3d.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxim3d.h"
#include "graphics/gxframe.h"
#include "graphics/gxmath.h"
#include "graphics/gxstream.h"
#include "graphics/gxcamera.h"
#include "graphics/gxraster.h"
#include "graphics/gxtexture.h"
#include "graphics/gtdebugfont.h"

// Stops at the first plug-in that fails, reports it and returns 0. Those attached before it stay
// attached, since nothing here undoes them.
int32_t AttachPlugins() {
    // The plug-ins this graphics library has, in the order the game attaches
    // them.
    // The world plug-in and immediate mode draw through the Direct3D 9
    // driver's pipelines.
    GpWorldSetDeviceHooks(GpD9WorldDeviceHooks());
    GxIm3DSetDeviceNodes(GxD9Im3DDeviceNodes());
    if (!GpWorldPluginAttach()) {
        ReportMessage("ERROR GpWorldPluginAttach ()");
        return 0;
    }
    if (!GpCollisionPluginAttach()) {
        ReportMessage("ERROR GpCollisionPluginAttach()");
        return 0;
    }
    if (!GtAnimInitialize()) {
        ReportMessage("ERROR GtAnimInitialize ()");
        return 0;
    }
    if (!GpHAnimPluginAttach()) {
        ReportMessage("ERROR GpHAnimPluginAttach()");
        return 0;
    }
    if (!GpSkinPluginAttach()) {
        ReportMessage("ERROR GpSkinPluginAttach()");
        return 0;
    }
    if (!GpPTankPluginAttach()) {
        ReportMessage("ERROR GpPTankPluginAttach ()");
        return 0;
    }
    if (!GpPrtStdPluginAttach()) {
        ReportMessage("ERROR GpPrtStdPluginAttach ()");
        return 0;
    }
    if (!GpPrtAdvPluginAttach()) {
        ReportMessage("ERROR GpPrtAdvPluginAttach()");
        return 0;
    }
    if (!GpMatFXPluginAttach()) {
        ReportMessage("ERROR GpMatFXPluginAttach ()");
        return 0;
    }
    if (!GpPVSPluginAttach()) {
        ReportMessage("ERROR GpPVSPluginAttach()");
        return 0;
    }
    if (!GpTeamPluginAttach()) {
        ReportMessage("ERROR GpTeamPluginAttach()");
        return 0;
    }
    if (!GpUVAnimPluginAttach()) {
        ReportMessage("ERROR GpUVAnimPluginAttach()");
        return 0;
    }
    if (!GpUserDataPluginAttach()) {
        ReportMessage("ERROR GpUserDataPluginAttach ()");
        return 0;
    }
    return 1;
}

// The caller owns the clump it gets. Null stands for any failure: opening, finding the chunk,
// reading or closing.
GpClump* LoadClump(const char* fileName) {
    CReadFileScope scope(fileName);
    GxStream* stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, fileName);
    scope.SetStream(stream);
    if (!stream) {
        KS_READ_ERROR("Stream=GxStreamOpen( gxSTREAMFILENAME ,gxSTREAMREAD,FileName)");
        return nullptr;
    }
    GpClump* clump = nullptr;
    // A missing chunk or a failed read does not return at once, so that the stream is still closed
    // below.
    if (!GxStreamFindChunk(stream, gxID_CLUMP, nullptr, nullptr)) {
        KS_READ_ERROR("GxStreamFindChunk(Stream,gxID_CLUMP,0,0)");
    } else if (!(clump = GpClumpStreamRead(stream))) {
        KS_READ_ERROR("Clump=GpClumpStreamRead(Stream)");
    }
    if (!GxStreamClose(stream, nullptr)) {
        KS_READ_ERROR("GxStreamClose(Stream,NULL )");
        // A stream that fails to close makes the whole load fail, so a clump that was already read
        // is destroyed here and does not leak.
        if (clump) GpClumpDestroy(clump);
        return nullptr;
    }
    return clump;
}

GpClump* CreateEmptyClump() {
    GpClump* clump = GpClumpNew();
    if (!clump) return nullptr;
    // If no frame can be made, the clump is still returned, only without one.
    GxFrame* frame = GxFrameCreate();
    if (frame) GxFrameSetIdentity(frame);
    GpClumpSetFrame(clump, frame);
    return clump;
}

// The pointer returned tells only that there was something to destroy. The atomic is already
// disposed of and must not be used through it.
GpAtomic* DestroyAtomic(GpAtomic* atomic, GpWorld* world) {
    if (!atomic) return nullptr;
    if (world) GpAtomicUnbindWorld(world, atomic);
    GpAtomicDispose(atomic);
    return atomic;
}

// Destroys an atomic together with its own frame. The frame is fetched before the atomic lets go
// of it, and is destroyed only afterwards, so the atomic never refers to a dead frame. The world
// is taken from the atomic itself.
GpAtomic* DestroyLooseAtomic(GpAtomic* atomic) {
    if (!atomic) return nullptr;
    GxFrame* frame = GpAtomicGetFrame(atomic);
    GpAtomicAttachFrame(atomic, nullptr);
    if (frame) DestroyFrame(frame);
    return DestroyAtomic(atomic, GpAtomicWorld(atomic));
}

// Taken off its parent first, so that the parent keeps no link to a frame that is gone. Returns 0
// for null and for a failed disposal.
int32_t DestroyFrame(GxFrame* frame) {
    if (!frame) return 0;
    if (GxFrameGetParent(frame)) GxFrameDetach(frame);
    return GxFrameDispose(frame) ? 1 : 0;
}

// Shaped as a lamp visitor: the untyped argument has to be the GpWorld the lamp is to leave.
GpLamp* RemoveLightFromWorld(GpLamp* lamp, void* world) {
    GpWorldRemoveLamp(static_cast<GpWorld*>(world), lamp);
    return lamp;
}

GpClump* RemoveClumpFromWorld(GpClump* clump, void* world) {
    GpWorldRemoveClump(static_cast<GpWorld*>(world), clump);
    return clump;
}

namespace {
GpLamp* CollectLamp(GpLamp* lamp, void* out) {
    static_cast<std::vector<GpLamp*>*>(out)->push_back(lamp);
    return lamp;
}
GpAtomic* CollectAtomic(GpAtomic* atomic, void* out) {
    static_cast<std::vector<GpAtomic*>*>(out)->push_back(atomic);
    return atomic;
}
}  // namespace

GpClump* DestroyClumpAndContents(GpClump* clump, GpWorld* world) {
    if (!clump) return nullptr;
    GxFrame* frame = GpClumpGetFrame(clump);
    if (frame && GxFrameGetParent(frame)) GxFrameDetach(frame);
    // The contents are copied into a list first, because extracting them during the visit would
    // change the very list being walked.
    std::vector<GpLamp*> lamps;
    GpClumpVisitLamps(clump, CollectLamp, &lamps);
    for (GpLamp* lamp : lamps) {
        // A lamp leaves whatever world it is in, which need not be the one passed in. The atomics
        // are not asked for theirs; the clump is removed only from the world given.
        if (GpLampWorld(lamp)) GpWorldRemoveLamp(GpLampWorld(lamp), lamp);
        GpClumpExtractLamp(clump, lamp);
        GpLampDispose(lamp);
    }
    // Done while the clump still holds its atomics; they are extracted and disposed of only after
    // this.
    if (world) GpWorldRemoveClump(world, clump);
    std::vector<GpAtomic*> atomics;
    GpClumpForAllAtomics(clump, CollectAtomic, &atomics);
    for (GpAtomic* atomic : atomics) {
        GpClumpExtractAtomic(clump, atomic);
        GpAtomicDispose(atomic);
    }
    GpClumpDestroy(clump);
    // Signals success only; the clump no longer exists.
    return clump;
}

// The result points into the given text, at its first ASCII digit, and is null when there is none.
const char* StrFindDigit(const char* text) {
    if (!text) return nullptr;
    for (; *text; ++text)
        if (*text >= '0' && *text <= '9') return text;
    return nullptr;
}

// Reads the first run of digits: "part_012_3" gives 12, because the number ends at the underscore.
// A minus sign before the digits is not seen. Text without digits and a number that is too large
// both give 0, so 0 cannot be told from an id of 0.
int32_t ParseAtomicIdText(const char* text) {
    const char* digits = StrFindDigit(text);
    if (!digits) {
        ReportMessage("ERROR Str1=StrFindDigit(Str)");
        return 0;
    }
    // Base 10: ids written with leading zeros ("010", "09") keep their decimal value.
    errno = 0;
    long id = std::strtol(digits, nullptr, 10);
    // Both tests are needed. Where long has 32 bits an overflow shows only in errno; where it has
    // 64 bits a number above INT32_MAX can be read without any error.
    if (errno != 0 || id > INT32_MAX) return 0;
    return static_cast<int32_t>(id);
}

// value has to point to an int32_t, a float or a const char*, to match format, and is left
// untouched when the result is 0.
int32_t GetAtomicUserData(GpAtomic* atomic, int32_t format, int32_t index, void* value) {
    const GpUserDataTable* table = atomic ? GpUserDataTableOf(gpUSERDATAGEOMETRY, atomic->geometry) : nullptr;
    if (!table || !value || index < 0) return 0;
    for (int32_t i = 0; i < table->count; ++i) {
        const GpUserDataBlock* a = &table->arrays[i];
        // Arrays of another format or with too few elements are passed over, and index counts
        // within one array, not across them. With integer arrays of 2 and 5 elements, index 3
        // reads the fourth element of the second.
        if (GpUserDataArrayQueryFormat(a) != format || GpUserDataArrayQueryCount(a) <= index) continue;
        switch (format) {
            case gpINTUSERDATA: *static_cast<int32_t*>(value) = GpUserDataArrayIntAt(a, index); return 1;
            case gpREALUSERDATA: *static_cast<float*>(value) = GpUserDataArrayFloatAt(a, index); return 1;
            case gpSTRINGUSERDATA: *static_cast<const char**>(value) = GpUserDataArrayStringAt(a, index); return 1;
            default: return 0;
        }
    }
    return 0;
}

// The id comes from the first string array that is not empty. 0 stands for missing data as well as
// for text that gives no number.
int32_t GetAtomicId(GpAtomic* atomic) {
    const char* text = nullptr;
    if (!GetAtomicUserData(atomic, gpSTRINGUSERDATA, 0, &text) || !text) {
        ReportMessage("ERROR GetAtomicUserData(Atomic,gpSTRINGUSERDATA,0,&Str)");
        return 0;
    }
    return ParseAtomicIdText(text);
}

// Only materials that carry UV animations enter the world's list; without a world nothing is
// stored.
GpMtl* AddMaterToUvList(GpMtl* material, void*) {
    if (g_pWorld && GpUVAnimMaterialHasAnims(material)) g_pWorld->AddUvMaterial(material);
    return material;
}

// Asks for removal without checking for animations, so it is called for plain materials as well.
GpMtl* RemoveMaterFromUvList(GpMtl* material, void*) {
    if (g_pWorld) g_pWorld->RemoveUvMaterial(material);
    return material;
}

namespace {
GpAtomic* StoreAtomicUvMaterials(GpAtomic* atomic, void*) {
    if (atomic->geometry) GpGeomVisitMtls(atomic->geometry, AddMaterToUvList, nullptr);
    return atomic;
}
}  // namespace

int32_t StoreUvAnimatedMaterials(GpClump* clump) {
    if (clump) GpClumpForAllAtomics(clump, StoreAtomicUvMaterials, nullptr);
    return 1;
}

// Undoes StoreUvAnimatedMaterials for one atomic; as a visitor it can be run over a whole clump.
GpAtomic* ForgetUvAnimatedMaterials(GpAtomic* atomic, void*) {
    if (atomic && atomic->geometry) GpGeomVisitMtls(atomic->geometry, RemoveMaterFromUvList, nullptr);
    return atomic;
}

// Widens the box by the atomic's vertices in world space and never shrinks it, so several atomics
// can share one box. The caller has to start it inside out, with inf very large and sup very
// small, or the starting values stay in the result.
GpAtomic* GetAtomicBBox(GpAtomic* atomic, void* data) {
    GxBoundBox* box = static_cast<GxBoundBox*>(data);
    GpGeom* geometry = atomic ? atomic->geometry : nullptr;
    if (!geometry || !geometry->poses || geometry->vertexCount <= 0) return atomic;
    const GxMatrix* ltm = GxFrameGetLTM(GpAtomicGetFrame(atomic));
    const GxV3d* points = geometry->poses[0].positions;
    for (int32_t i = 0; i < geometry->vertexCount; ++i) {
        GxV3d p = points[i];
        GxV3d q = p;
        if (ltm) {
            // The matrix rows are weighted by the point's coordinates and the position is added:
            // with unturned axes and position (10, 0, 0), the point (1, 2, 3) becomes (11, 2, 3).
            q.x = ltm->right.x * p.x + ltm->up.x * p.y + ltm->at.x * p.z + ltm->pos.x;
            q.y = ltm->right.y * p.x + ltm->up.y * p.y + ltm->at.y * p.z + ltm->pos.y;
            q.z = ltm->right.z * p.x + ltm->up.z * p.y + ltm->at.z * p.z + ltm->pos.z;
        }
        // Six separate tests, with no else, because the first point into an inside-out box has to
        // set both limits.
        if (q.x > box->sup.x) box->sup.x = q.x;
        if (q.y > box->sup.y) box->sup.y = q.y;
        if (q.z > box->sup.z) box->sup.z = q.z;
        if (q.x < box->inf.x) box->inf.x = q.x;
        if (q.y < box->inf.y) box->inf.y = q.y;
        if (q.z < box->inf.z) box->inf.z = q.z;
    }
    return atomic;
}

// A result of 0 can mean a plain file, a null name or a file that could not be read; only the
// failures leave a message.
int32_t ReadFileGroupType(const char* fileName) {
    CReadFileScope scope(fileName);
    GxStream* stream = fileName ? GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, fileName) : nullptr;
    scope.SetStream(stream);
    if (!stream) {
        KS_READ_ERROR("Stream=GxStreamOpen( gxSTREAMFILENAME ,gxSTREAMREAD,FileName)");
        return 0;
    }
    int32_t type = 0;
    // The group start may follow other chunks (a texture dictionary, a world):
    // they are skipped. A file without a group is plain (0), without a message.
    if (GxStreamFindChunk(stream, gxID_GROUPOPEN, nullptr, nullptr)) {
        if (GxChunkGroup* group = GxChunkGroupBeginStreamRead(stream)) {
            // The type is worked out from the name before the group that holds it is disposed of.
            type = GetGroupType(group->name);
            GxChunkGroupDispose(group);
        } else {
            KS_READ_ERROR("Group=GxChunkGroupBeginStreamRead(Stream)");
        }
    }
    GxStreamClose(stream, nullptr);
    return type;
}

// A geometry whose data cannot be built is only reported, and the atomic is returned as usual.
GpAtomic* BuildAtomicCollisionData(GpAtomic* atomic, void*) {
    if (atomic && atomic->geometry && !GpCollisionGeometryBuildData(atomic->geometry, nullptr))
        KS_ERROR("GpCollisionGeometryBuildData(Geo,NULL)");
    return atomic;
}

// rot holds the rows right, up and at, three numbers each. A null pos or rot leaves that part of
// the matrix as it was.
GxMatrix* SetFrameMatrix(GxMatrix* matrix, const float pos[3], const float rot[9]) {
    if (!matrix) return matrix;
    if (pos) matrix->pos = {pos[0], pos[1], pos[2]};
    if (rot) {
        matrix->right = {rot[0], rot[1], rot[2]};
        matrix->up = {rot[3], rot[4], rot[5]};
        matrix->at = {rot[6], rot[7], rot[8]};
    }
    return GxMatrixMarkChanged(matrix);
}

GxMatrix* SetFrameModellingMatrix(GxFrame* frame, const float pos[3], const float rot[9]) {
    GxMatrix* matrix = frame ? SetFrameMatrix(GxFrameGetMatrix(frame), pos, rot) : nullptr;
    // The matrix was changed through a pointer, which the frame cannot notice; marking it dirty
    // gets the world matrices that depend on it worked out again.
    if (frame) GxFrameMarkDirty(frame);
    return matrix;
}

GpMtl* SetMaterialTexture(GpMtl* material, void* texture) {
    GpMtlSetTexture(material, static_cast<GxTexture*>(texture));
    return material;
}

// The change is made to the geometry's materials, so each atomic that uses the same geometry shows
// the new texture.
GpAtomic* SetAtomicTexture(GpAtomic* atomic, void* texture) {
    GpGeom* geometry = atomic ? atomic->geometry : nullptr;
    if (!geometry) return atomic;
    GpGeomVisitMtls(geometry, SetMaterialTexture, texture);
    // A geometry made without a texture lacks this flag, so it is set along with the texture.
    geometry->format |= gpGEOMTEXTURED;
    return atomic;
}

GxCamera* CreateRenderCamera(int32_t width, int32_t height, int32_t depth, int32_t withDepthRaster) {
    GxCamera* camera = GxCameraCreate();
    // Each part is made only if those before it succeeded, so a frame exists only when everything
    // asked for does. The single test below therefore catches any failure, and disposes of just
    // the parts that were made.
    GxRaster* raster = camera ? GxRasterCreate(width, height, depth, gxRASTERTYPECAMERATEXTURE) : nullptr;
    GxRaster* zRaster = raster && withDepthRaster ? GxRasterCreate(width, height, depth, gxRASTERTYPEZBUFFER) : nullptr;
    GxFrame* frame = raster && (zRaster || !withDepthRaster) ? GxFrameCreate() : nullptr;
    if (!frame) {
        if (zRaster) GxRasterDispose(zRaster);
        if (raster) GxRasterDispose(raster);
        if (camera) GxCameraDispose(camera);
        return nullptr;
    }
    // The camera's rasters and frame are separate objects: whoever destroys the camera also has to
    // release them, as CWorld::DestroyShadowCamera does.
    GxCameraSetRaster(camera, raster);
    if (zRaster) GxCameraSetZRaster(camera, zRaster);
    GxCameraSetFrame(camera, frame);
    GxCameraSetProjection(camera, gxPARALLEL);
    return camera;
}

GxRaster* CreateDebugTextFont() {
    // Opaque white, and black with alpha 64 of 255, about a quarter opaque.
    const GxRGBA white{255, 255, 255, 255}, shade{0, 0, 0, 64};
    return GtDebugFontNew(&white, &shade);
}
