/*
 * Implements the engine's 3D objects: a clump with its frame, bone hierarchy, animations, attached
 * children, shadow and two sets of collision geometry. Load fills an object from the chunks of a
 * stream, and LoadColData and LoadColDataList add geometry for collision instance 1 or 2, the
 * second being the shot world. SetInWorld then joins the clump to the render world and the object
 * to its collision groups, and Update moves children and collider parts after the bones. Those
 * parts point into the hierarchy's matrix array, so Destroy drops them before it destroys the
 * clump.
 */
#include "core/sys/readfailure.h"
#include "core/sys/objects/object3d.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/sys/collision/coldet.h"
#include "core/sys/effects/shadow.h"
#include "core/sys/materials/materials.h"
#include "core/sys/gxutil.h"
#include "core/sys/mathutil.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gpcollision.h"
#include "graphics/gphanim.h"
#include "graphics/gpskin.h"
#include "graphics/gpuvanim.h"
#include "graphics/gpworld.h"
#include "graphics/gtanim.h"
#include "graphics/gttexdict.h"
#include "graphics/gxframe.h"
#include "graphics/gxmath.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"

// ---- owner access ----

namespace {
// Callbacks through which an object reaches the entity that owns it. An entry may be null, so each
// is tested before it is called.
TObjectOwnerAccess g_OwnerAccess = {nullptr, nullptr, nullptr};
// The objects SetListed keeps (the list has no reader beyond its membership).
std::vector<I3dObject*>& ListedObjects() {
    // Built on first use, so the list exists however early an object asks for it.
    static std::vector<I3dObject*> listed;
    return listed;
}
}  // namespace

void SetObjectOwnerAccess(const TObjectOwnerAccess* access) {
    // The structure is copied, so the caller's need not stay alive. Null removes the callbacks.
    g_OwnerAccess = access ? *access : TObjectOwnerAccess{nullptr, nullptr, nullptr};
}

const TObjectOwnerAccess& ObjectOwnerAccess() { return g_OwnerAccess; }

// ---- I3dObject ----

void* I3dObject::GetOwnerParent() {
    if (!owner || !g_OwnerAccess.parent) return nullptr;
    return g_OwnerAccess.parent(owner);
}

void I3dObject::SetAngles(const float angles[3]) {
    GxFrame* frame = Frame();
    if (!frame) {
        KS_ERROR("Frame=this->Frame()");
        return;
    }
    GxMatrix* m = GxFrameGetMatrix(frame);
    // MatrixFromAngles makes the whole matrix a rotation, so the position is saved here and put
    // back afterwards.
    const GxV3d pos = m->pos;
    MatrixFromAngles(angles, m);
    m->pos = pos;
    // Neither identity nor known orthonormal any more; synchronised with the frame.
    m->flags = 0;
    // Update hands this mark to the shadow and then clears it.
    changed = 1;
}

void I3dObject::SetPosition(const float pos[3]) {
    GxFrame* frame = Frame();
    if (!frame) {
        KS_ERROR("Frame=this->Frame()");
        return;
    }
    if (!pos) {
        KS_ERROR("Pos");
        return;
    }
    const GxMatrix* m = GxFrameGetMatrix(frame);
    // The frame is moved by the difference to the target: from (1, 0, 0) to (4, 0, 2) that is (3,
    // 0, 2). The combine mode has to add it to the position without turning it by the frame's
    // rotation, or the frame would miss pos.
    GxV3d delta{pos[0] - m->pos.x, pos[1] - m->pos.y, pos[2] - m->pos.z};
    GxFrameTranslate(frame, &delta, gxCOMBINEOUTER);
    changed = 1;
}

// Replaces the frame's whole matrix. rot holds the rows right, up and at, the order in which
// GetTransform hands them out.
void I3dObject::SetTransform(const float pos[3], const float rot[9], int32_t orthonormalise) {
    GxFrame* frame = Frame();
    if (!frame) {
        KS_ERROR("Frame=this->Frame()");
        return;
    }
    GxMatrix m{};
    m.right = {rot[0], rot[1], rot[2]};
    m.up = {rot[3], rot[4], rot[5]};
    m.at = {rot[6], rot[7], rot[8]};
    m.pos = {pos[0], pos[1], pos[2]};
    m.flags = 0;
    if (orthonormalise) {
        GxMatrix out{};
        // When normalising fails, the failure is reported and the matrix is applied as it was
        // given.
        if (GxMatrixOrthoNormalize(&out, &m))
            m = out;
        else
            KS_ERROR("GxMatrixOrthoNormalize(&GxMat,&GxMat)");
    }
    GxFrameApplyMatrix(frame, &m, gxCOMBINEREPLACE);
    changed = 1;
}

// pos may be null when only the rotation is wanted; rot may not.
static void CopyRows(const GxMatrix* m, float pos[3], float rot[9]) {
    const GxV3d rows[3] = {m->right, m->up, m->at};
    for (int i = 0; i < 3; ++i) {
        rot[3 * i] = rows[i].x;
        rot[3 * i + 1] = rows[i].y;
        rot[3 * i + 2] = rows[i].z;
    }
    if (pos) {
        pos[0] = m->pos.x;
        pos[1] = m->pos.y;
        pos[2] = m->pos.z;
    }
}

// Gives the placement relative to the parent frame. Without a frame, pos and rot are left
// untouched, so a caller that cannot rule this out has to fill them beforehand.
void I3dObject::GetTransform(float pos[3], float rot[9]) {
    GxFrame* frame = Frame();
    if (!frame) {
        KS_ERROR("Frame=this->Frame()");
        return;
    }
    const GxMatrix* m = GxFrameGetMatrix(frame);
    if (!m) {
        KS_ERROR("GxMat=GxFrameGetMatrix(Frame)");
        return;
    }
    CopyRows(m, pos, rot);
}

// As GetTransform, but from the frame's world matrix, which includes the parents' transforms.
void I3dObject::GetWorldTransform(float pos[3], float rot[9]) {
    GxFrame* frame = Frame();
    if (!frame) {
        KS_ERROR("Frame=this->Frame()");
        return;
    }
    const GxMatrix* m = GxFrameGetLTM(frame);
    if (!m) {
        KS_ERROR("GxMat=GxFrameGetLTM(Frame)");
        return;
    }
    CopyRows(m, pos, rot);
}

// ---- CWorldObject ----

CWorldObject::CWorldObject() {
    frame = GxFrameCreate();
    if (frame) GxFrameSetIdentity(frame);
}

CWorldObject::~CWorldObject() { DestroyFrame(frame); }

int32_t CWorldObject::AttachChild(I3dObject* child, const THook*) {
    GxFrame* childFrame = child ? child->Frame() : nullptr;
    // The child is linked below this frame and follows it from then on without an Update step; the
    // hook plays no part.
    if (frame && childFrame) GxFrameAddChild(frame, childFrame);
    return 1;
}

// ---- C3dObject ----

namespace {

GpAtomic* SetCollisionFlags(GpAtomic* atomic, void* on) {
    // Collision test and render bits when on.
    const auto flags = on ? static_cast<uint8_t>(gpATOMICCOLLISIONTEST | gpATOMICRENDER) : uint8_t{0};
    // The design flags the frame dirty on every call, so that the world hears
    // of the change at the next sync. We flag it only when the flags change:
    // a sync re-ties every atomic of the object's whole hierarchy, and each
    // trace a character makes switches its own collision off (most often off
    // already), which made every such trace pay for a sync of the character.
    if (atomic->head.object.flags == flags) return atomic;
    // The whole byte is replaced, so switching off also clears the render bit and whatever else
    // was set.
    atomic->head.object.flags = flags;
    if (GxFrame* frame = GpAtomicGetFrame(atomic)) GxFrameMarkDirty(frame);
    return atomic;
}

// Keeps the first hierarchy met. The frame is returned so that the walk goes on, since null would
// end it.
GxFrame* FindHierarchy(GxFrame* frame, void* out) {
    GpHAnimHierarchy** found = static_cast<GpHAnimHierarchy**>(out);
    if (!*found) *found = GpHAnimFrameQueryHierarchy(frame);
    return frame;
}

}  // namespace

// Any derived part is already gone here, so this runs C3dObject's own Destroy and not an override.
C3dObject::~C3dObject() { Destroy(); }

GxFrame* C3dObject::Frame() { return m_Clump ? GpClumpGetFrame(m_Clump) : nullptr; }

int32_t C3dObject::Load(const char* fileName) {
    // Names the file while it is being read, which lets the stream version mention it through
    // ReadScopeFile.
    CReadFileScope scope(fileName);
    GxStream* stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, fileName);
    scope.SetStream(stream);
    if (!stream) {
        KS_READ_ERROR("Stream = GxStreamOpen (gxSTREAMFILENAME, gxSTREAMREAD , FileName)");
        return 0;
    }
    // The stream version answers 1 for a failed chunk and 0 at the end, the reverse of this
    // function, so the result is turned round below. The stream is closed after a failed read as
    // well.
    int32_t failed = Load(stream);
    if (failed) KS_READ_ERROR("Load(Stream)");
    if (!GxStreamClose(stream, nullptr)) {
        KS_READ_ERROR("GxStreamClose(Stream, 0)");
        return 0;
    }
    return failed ? 0 : 1;
}

int32_t C3dObject::Load(GxStream* stream) {
    m_HasUvAnim = 0;
    if (!stream) {
        KS_ERROR("Stream");
        return 0;
    }
    // An empty file reads as an object of nothing: a file emptied by damage would pass unseen.
    if (GxStreamRemaining(stream) == 0) {
        const char* file = ReadScopeFile();
        ReportMessage(TempFormat("WARNING: %s is empty: nothing is read from it", file ? file : "an object stream"));
    }
    int32_t groupType = 0;
    GxChunkHead head;
    for (EChunkHeadRead next; (next = ReadNextChunkHead(stream, &head)) != kChunkHeadEnd;) {
        if (next == kChunkHeadCut) return 1;  // a failing read fails the load
        // An answer of 0 fails the load and 1 means the chunk has been dealt with; anything else
        // goes to the switch. groupType lives outside the loop, so a clump takes the group type
        // read before it.
        const int32_t group = ReadGroupChunk(stream, head, &groupType);
        if (group == 0) return 1;
        if (group == 1) continue;
        switch (head.type) {
            case gxID_CLUMP: {
                if (!g_pWorld) {
                    KS_ERROR("g_pWorld");
                    return 1;
                }
                GpClump* clump = GpClumpStreamRead(stream);
                if (!clump) {
                    KS_READ_ERROR("m_Clump=GpClumpStreamRead(Stream)");
                    return 1;
                }
                // A later clump chunk replaces an earlier one, which is freed.
                if (m_Clump) DestroyClumpAndContents(m_Clump, GpClumpWorld(m_Clump));
                m_Clump = clump;
                // The cached hierarchy belonged to the clump just replaced. Clearing it makes
                // Hier() search the new one, and the cleared pose mark holds back bone reads until
                // that one is posed.
                m_Hierarhy = nullptr;
                m_BonesPosed = false;
                if (!ChunkApplyGroup(m_Clump, groupType)) {
                    KS_ERROR("SetClumpGroupType(GroupType)");
                    m_ClumpGroupType = 0;
                    return 1;
                }
                m_ClumpGroupType = groupType;
                break;
            }
            case gxID_ANIMANIMATION: {
                GtAnimAnimation* animation = GtAnimAnimationStreamRead(stream);
                if (!animation) {
                    KS_READ_ERROR("Anim=GtAnimAnimationStreamRead(Stream)");
                    return 1;
                }
                // The hierarchy plays it as the object's base animation; a clump
                // without a matching hierarchy cannot, and the animation goes.
                if (SetAnimation(animation, 0) != 0) {
                    GtAnimAnimationDelete(animation);
                    break;
                }
                // From here on the object owns the animation, and Destroy deletes it.
                m_StreamAnims.push_back(animation);
                break;
            }
            case gxID_PORTABLETEXDICT:
            case gxID_TEXDICTIONARY: {
                GxTexDictionary* dict = ReadCurrentTexDictionary(stream, head.type);
                if (!dict) return 1;
                // The world keeps it until the map is unloaded, so it is freed once.
                if (g_pWorld) g_pWorld->KeepDictionary(dict);
                break;
            }
            case gpUVANIMDICTCHUNK: {
                m_HasUvAnim = 1;
                GtDictionary* dict = ReadCurrentUvDictionary(stream);
                if (!dict) return 1;
                // The world keeps it until the map is unloaded; without one it goes now.
                if (g_pWorld)
                    g_pWorld->AddDict(dict);
                else
                    m_OwnUvDicts.push_back(dict);
                break;
            }
            case gxID_WORLD:
            case 0x24:
            case 0x2D:
                // Nothing in these chunks is kept. Stepping over the full length leaves the stream
                // at the next chunk head.
                if (!GxStreamSkip(stream, head.length)) {
                    KS_READ_ERROR("GxStreamSkip(Stream, Head.length)");
                    return 1;
                }
                break;
            default:
                KS_READ_ERROR("!\"Bad GxStream Chunk ID\"");
                if (!GxStreamSkip(stream, head.length)) KS_READ_ERROR("GxStreamSkip(Stream, Head.length)");
                break;
        }
    }
    // Done after the loop, so the clump and the UV dictionary may come in either order in the
    // stream.
    if (m_HasUvAnim && m_Clump) StoreUvAnimatedMaterials(m_Clump);
    return 0;
}

int32_t C3dObject::LoadColData(const char* fileName, int32_t instance) {
    // The instance picks both the slot filled here and, further down, the collision world it is
    // registered with.
    GpClump** target = instance == 1 ? &m_ColData : instance == 2 ? &m_ColDataShot : nullptr;
    if (!target) {
        KS_ERROR("!\"unknown collision data type \"");
        return 0;
    }
    CReadFileScope scope(fileName);
    GpClump* clump = LoadClump(fileName);
    if (!clump) {
        KS_READ_ERROR("*ColData = LoadClump(FileName)");
        return 0;
    }
    // The old clump goes only after the new one has loaded, so a failed load leaves the collision
    // data as it was.
    if (*target) DestroyClumpAndContents(*target, GpClumpWorld(*target));
    *target = clump;
    GpClumpForAllAtomics(clump, BuildAtomicCollisionData, nullptr);
    GxFrame* frame = GpClumpGetFrame(clump);
    if (frame) {
        GxMatrix* m = GxFrameGetMatrix(frame);
        // The clump's own placement is dropped and it hangs below the object's frame, so it moves
        // with the object. That needs the visible clump to be loaded first, as Frame() is null
        // without it.
        GxMatrixSetIdentity(m);
        if (GxFrame* own = Frame()) GxFrameAddChild(own, frame);
    }
    CColDet* colDet = instance == 1 ? g_pColDet : g_pColDetShot;
    if (colDet && colDet->World()) colDet->RegisterCollisionClump(this);
    return 1;
}

// Releases what the object holds, from the things that point into the clump to the clump itself,
// and then what the clump was using.
void C3dObject::Destroy() {
    if (m_Shadow) {
        // The world lists the shadow, so it has to let go before the shadow is deleted.
        if (g_pWorld) g_pWorld->RemoveShadow(m_Shadow);
        m_Shadow->DestroyRaster();
        delete m_Shadow;
        m_Shadow = nullptr;
    }
    DestroyAnimation();
    for (TChild& c : m_Children) {
        // The children themselves live on. They are only unhooked, and the offset matrix
        // AttachChild allocated for each is freed.
        if (c.frame && GxFrameGetParent(c.frame)) GxFrameDetach(c.frame);
        delete c.offset;
    }
    m_Children.clear();
    m_ColParts.clear();
    for (GpClump** col : {&m_ColData, &m_ColDataShot}) {
        // Both collision instances forget the object (group lists, atomic owners) before its clumps go;
        // its group put it in both lists, with or without a clump for each.
        CColDet* colDet = col == &m_ColData ? g_pColDet : g_pColDetShot;
        if (colDet && *col) colDet->RemoveObject(this);
        if (colDet && !*col && m_ColGroup) colDet->RemoveFromColGroup(this, m_ColGroup);
        if (!*col) continue;
        DestroyClumpAndContents(*col, GpClumpWorld(*col));
        *col = nullptr;
    }
    if (m_Listed) SetListed(0);
    if (m_Clump) {
        // An object whose entity hangs on a parent entity is dropped by that parent first.
        if (void* parent = GetOwnerParent())
            if (g_OwnerAccess.detachChild) g_OwnerAccess.detachChild(parent, owner);
        // Has to run while the atomics still exist, as it walks over them.
        GpClumpForAllAtomics(m_Clump, ForgetUvAnimatedMaterials, nullptr);
        GxFrame* frame = GpClumpGetFrame(m_Clump);
        if (frame && GxFrameGetParent(frame)) GxFrameDetach(frame);
        // Needs m_Clump still set: SetInWorld uses it to take the clump out of the render world,
        // and takes the object out of its collision groups as well.
        if (g_pWorld) SetInWorld(0);
        DestroyClumpAndContents(m_Clump, GpClumpWorld(m_Clump));
        // The cleared pointer keeps a second call, such as the destructor's after an explicit
        // Destroy, from freeing the clump again.
        m_Clump = nullptr;
    }
    m_Hierarhy = nullptr;
    m_BonesPosed = false;
    m_InWorld = 0;
    // The hierarchy that played them went with the clump.
    for (GtAnimAnimation* animation : m_StreamAnims) GtAnimAnimationDelete(animation);
    m_StreamAnims.clear();
    for (GtDictionary* dict : m_OwnUvDicts) GtDictionaryDelete(dict);
    m_OwnUvDicts.clear();
}

int32_t C3dObject::GetBBox(GxBoundBox* box) {
    // The box starts inside out, with sup at the lowest and inf at the highest values, so the
    // first geometry met sets both corners.
    box->sup = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    box->inf = {FLT_MAX, FLT_MAX, FLT_MAX};
    if (!m_Clump) {
        KS_ERROR("m_Clump");
        return 0;
    }
    if (!GpClumpForAllAtomics(m_Clump, GetAtomicBBox, box))
        KS_ERROR("GpClumpForAllAtomics(m_Clump,GetAtomicBBox,BBox)");
    // An inf.x still at its starting value means that no atomic widened the box, as with a clump
    // without geometry.
    return box->inf.x != FLT_MAX ? 1 : 0;
}

void C3dObject::GetBoundingSphere(float sphere[4]) {
    GxBoundBox box;
    if (!GetBBox(&box)) {
        sphere[0] = sphere[1] = sphere[2] = sphere[3] = 0.0f;
        return;
    }
    // The sphere passes through the box's corners. A box from (0, 0, 0) to (2, 4, 4) has the
    // centre (1, 2, 2) and a diagonal of 6, so the radius is 3.
    sphere[0] = (box.sup.x + box.inf.x) * 0.5f;
    sphere[1] = (box.sup.y + box.inf.y) * 0.5f;
    sphere[2] = (box.sup.z + box.inf.z) * 0.5f;
    const float dx = box.sup.x - box.inf.x, dy = box.sup.y - box.inf.y, dz = box.sup.z - box.inf.z;
    sphere[3] = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The result is cached until Load or Destroy clears it. When nothing is found, the next call
// searches again.
GpHAnimHierarchy* C3dObject::Hier() {
    if (!m_Hierarhy && m_Clump) {
        GxFrame* frame = GpClumpGetFrame(m_Clump);
        if (frame) GxFrameVisitChildren(frame, FindHierarchy, &m_Hierarhy);
    }
    return m_Hierarhy;
}

namespace {

// The bind pose of the first skinned atomic of a clump (its inverse bind
// matrices), or null.
const GpSkinData* ObjectFirstSkin(GpClump* clump) {
    const GpSkinData* skin = nullptr;
    if (clump)
        GpClumpForAllAtomics(
            clump,
            [](GpAtomic* atomic, void* out) -> GpAtomic* {
                auto* found = static_cast<const GpSkinData**>(out);
                if (!*found && atomic->geometry) *found = GpSkinGeometryQuerySkin(atomic->geometry);
                return atomic;
            },
            &skin);
    return skin;
}

}  // namespace

void C3dObject::Update(float dt) {
    // Comes first, because the parts and children below are placed from the bone matrices.
    UpdateAnimation(dt);
    // Collider parts are modelled as on the character standing in its bind
    // pose and hang below the object's own frame, while the bones they follow
    // are posed in the world (unless the hierarchy keeps its matrices in its
    // own space): a part takes its bone's move away from the bind pose,
    // relative to the object, as the skin does. Before the first pose the
    // matrices place nothing yet.
    GpHAnimHierarchy* hierarchy = Hier();
    // Any condition that fails leaves skin null, and the parts then take their bone's matrix
    // unchanged.
    const GpSkinData* skin =
        !m_ColParts.empty() && m_BonesPosed && m_ColBindRootKnown && hierarchy ? ObjectFirstSkin(m_Clump) : nullptr;
    const bool local = hierarchy && (hierarchy->flags & gpHANIMHIERARCHYLOCALSPACEMATRICES);
    GxFrame* own = Frame();
    GxMatrix toObject;
    // Filled only in the case that uses it: the loop multiplies by toObject only with a skin, an
    // own frame and bones posed in world space.
    if (skin && own && !local) GxMatrixInverseGeneral(&toObject, GxFrameGetLTM(own));
    for (TChild& c : m_ColParts) {
        if (!c.frame || !c.source) continue;
        // The node index is recovered from the pointer: a source three matrices into the array
        // belongs to node 3. Without a skin or an array it becomes -1, which selects the plain
        // case below.
        const ptrdiff_t index = skin && hierarchy->pMatrixArray ? c.source - hierarchy->pMatrixArray : -1;
        if (index < 0 || index >= skin->boneCount || index >= hierarchy->numNodes || (!local && !own)) {
            GxFrameApplyMatrix(c.frame, c.source, gxCOMBINEREPLACE);
            continue;
        }
        GxMatrix* m = GxFrameGetMatrix(c.frame);
        GxMatrix bound, posed;
        // The products apply from left to right: from the object's space into the root's, into the
        // bone's bind space, out through the bone's present matrix and back into the object's
        // space. In the bind pose they cancel to the identity, so the part stays where it was
        // modelled.
        GxMatrixProduct(&bound, &m_ColBindRoot, &skin->inverseBind[index]);
        GxMatrixProduct(&posed, &bound, c.source);
        if (local)
            *m = posed;
        else
            GxMatrixProduct(m, &posed, &toObject);
        // The matrix was written directly, so flags describing its old contents must go, and the
        // frame is marked so that its world matrix is worked out again.
        m->flags = 0;
        GxFrameMarkDirty(c.frame);
    }
    for (TChild& c : m_Children) {
        if (!c.frame || !c.source) continue;
        if (c.offset) {
            GxMatrix* m = GxFrameGetMatrix(c.frame);
            // The hook's placement is carried by the bone: an offset of (0, 0, 1) on an unrotated
            // bone at (5, 2, 0) puts the child at (5, 2, 1).
            GxMatrixProduct(m, c.offset, c.source);
            m->flags = 0;
            GxFrameMarkDirty(c.frame);
        } else {
            GxFrameApplyMatrix(c.frame, c.source, gxCOMBINEREPLACE);
        }
    }
    // The shadow learns whether its caster moved since the last frame.
    if (m_Shadow) m_Shadow->m_CasterMoved = changed;
    changed = 0;
}

// Records the child for Update, which places it; the frames are not linked here. Returns 0 when
// the child is attached and 1 on failure.
int32_t C3dObject::AttachChild(I3dObject* child, const THook* hook) {
    if (!hook) {
        KS_ERROR("Hook");
        return 1;
    }
    GxFrame* childFrame = child ? child->Frame() : nullptr;
    GxFrame* own = Frame();
    if (!childFrame || !own) {
        KS_ERROR("AttachChildToBone(child,Hook)");
        return 1;
    }
    // A child that is already attached keeps its first hook, and the call counts as a success.
    for (const TChild& c : m_Children)
        if (c.frame == childFrame) return 0;
    // A boneId of -1 ties the child to the object itself. The address is kept and not a copy, so
    // Update reads the matrix as it is then.
    const GxMatrix* source = GxFrameGetLTM(own);
    if (hook->boneId != -1) {
        GpHAnimHierarchy* hierarchy = Hier();
        int32_t index = hierarchy ? GpHAnimHierarchyFindNodeIndex(hierarchy, hook->boneId) : -1;
        if (index < 0 || !hierarchy->pMatrixArray) {
            KS_ERROR("AttachChildToBone(child,Hook)");
            return 1;
        }
        source = &hierarchy->pMatrixArray[index];
    }
    auto* offset = new GxMatrix{};
    offset->right = {hook->rotation[0], hook->rotation[1], hook->rotation[2]};
    offset->up = {hook->rotation[3], hook->rotation[4], hook->rotation[5]};
    offset->at = {hook->rotation[6], hook->rotation[7], hook->rotation[8]};
    offset->pos = {hook->position[0], hook->position[1], hook->position[2]};
    // Hooks can nest, and each parent's placement is applied after the inner one: a hook at (0, 0,
    // 1) in an unrotated parent at (0, 2, 0) ends at (0, 2, 1). The bone is taken from the
    // innermost hook alone.
    for (const THook* parent = hook->parent; parent; parent = parent->parent) {
        GxMatrix p{};
        p.right = {parent->rotation[0], parent->rotation[1], parent->rotation[2]};
        p.up = {parent->rotation[3], parent->rotation[4], parent->rotation[5]};
        p.at = {parent->rotation[6], parent->rotation[7], parent->rotation[8]};
        p.pos = {parent->position[0], parent->position[1], parent->position[2]};
        GxMatrix product{};
        GxMatrixProduct(&product, offset, &p);
        *offset = product;
    }
    // The entry owns offset, which DetachChild or Destroy frees. Its id is 0 because the id
    // lookups search the collider parts.
    m_Children.push_back({0, childFrame, source, offset, child});
    return 0;
}

int32_t C3dObject::DetachChild(I3dObject* child) {
    GxFrame* childFrame = child ? child->Frame() : nullptr;
    if (!childFrame) return 1;
    auto it =
        std::find_if(m_Children.begin(), m_Children.end(), [&](const TChild& c) { return c.frame == childFrame; });
    if (it == m_Children.end()) return 1;
    // It stays where it is: its world matrix becomes its own.
    GxMatrix world = *GxFrameGetLTM(childFrame);
    // The world matrix is copied before this, since a frame without its parent would have another
    // one.
    if (GxFrameGetParent(childFrame)) GxFrameDetach(childFrame);
    GxFrameApplyMatrix(childFrame, &world, gxCOMBINEREPLACE);
    delete it->offset;
    m_Children.erase(it);
    return 0;
}

// Searches the collider parts LoadColDataList recorded, not the children added by AttachChild.
int32_t C3dObject::FindChildId(I3dObject* child) {
    GxFrame* childFrame = child ? child->Frame() : nullptr;
    for (const TChild& c : m_ColParts)
        if (c.frame == childFrame) return c.id;
    return kNoChildId;
}

int32_t C3dObject::FindAtomicChildId(GpAtomic* atomic) {
    // A collider part's atomic hangs on its own frame under the part's frame
    // (LoadColDataList); a part may also be the atomic's frame itself.
    GxFrame* frame = atomic ? GpAtomicGetFrame(atomic) : nullptr;
    GxFrame* parent = frame ? GxFrameGetParent(frame) : nullptr;
    for (const TChild& c : m_ColParts)
        if (frame && (c.frame == frame || c.frame == parent)) return c.id;
    return kNoChildId;
}

void C3dObject::SetInWorld(int32_t flag) {
    // An unchanged flag does no work, so a new group for an object already in the world has to go
    // through SetColGroup.
    if (flag == m_InWorld) return;
    m_InWorld = flag;
    if (m_Clump && g_pWorld && g_pWorld->m_World) {
        GpWorld* current = GpClumpWorld(m_Clump);
        if (flag) {
            // Leaving the present world first keeps the clump from being added to a second one, or
            // twice to the same.
            if (current) GpWorldRemoveClump(current, m_Clump);
            GpWorldAddClump(g_pWorld->m_World, m_Clump);
        } else if (current) {
            GpWorldRemoveClump(current, m_Clump);
        }
    }
    // Collision follows: in the world the object is in its group of both
    // instances (once), out of it in neither, so a hidden object blocks nothing.
    for (CColDet* colDet : {g_pColDet, g_pColDetShot}) {
        if (!colDet) continue;
        colDet->RemoveFromColGroup(this, m_ColGroup);
        if (flag && !colDet->AddToColGroup(this, m_ColGroup)) KS_ERROR("g_pColDet->AddToColGroup(this, m_ColGroup)");
    }
}

void C3dObject::SetCollisionEnabled(int32_t on, int32_t instance) {
    // Only the low byte counts: 256 switches off and 257 switches on.
    const bool enable = (on & 0xFF) != 0;
    GpClump* clump = instance == 1 ? m_ColData : instance == 2 ? m_ColDataShot : nullptr;
    // The clump pointer serves merely as a non-null mark for on.
    if (clump) GpClumpForAllAtomics(clump, SetCollisionFlags, enable ? clump : nullptr);
    for (TChild& c : m_Children)
        if (c.object) c.object->SetCollisionEnabled(on, instance);
}

GpClump* C3dObject::GetColData(int32_t instance) {
    return instance == 1 ? m_ColData : instance == 2 ? m_ColDataShot : nullptr;
}

int32_t C3dObject::SetColGroup(int32_t group) {
    if (group == m_ColGroup) return 0;
    // Removal needs the old group number, so it comes before m_ColGroup is overwritten.
    for (CColDet* colDet : {g_pColDet, g_pColDetShot})
        if (colDet) colDet->RemoveFromColGroup(this, m_ColGroup);
    m_ColGroup = group;
    // Out of the world the group is only kept: SetInWorld (1) joins it.
    if (!m_InWorld) return 0;
    if (g_pColDet && !g_pColDet->AddToColGroup(this, m_ColGroup)) {
        KS_ERROR("g_pColDet->AddToColGroup(this, m_ColGroup)");
        m_ColGroup = 0;
        return 1;
    }
    if (g_pColDetShot && !g_pColDetShot->AddToColGroup(this, m_ColGroup)) {
        ReportMessage(
            TempFormat("ERROR the object could not join collision group %d of the shot world", int(m_ColGroup)));
        m_ColGroup = 0;
        return 1;
    }
    return 0;
}

namespace {

// Gameplay's body-point ids on the human skeleton. Of the rotation requests
// only the aim pitch lands there (on the spine, turning about its right
// axis x); the head turn 666 names an axis the skeleton's head lacks. The
// root 0 is the skeleton's root (the pelvis) and the ground point 221 the
// left foot (a physical entity's root transform).
struct TBodyPointBone {
    // id is gameplay's number, bone the skeleton's node id it stands for, and rotates tells
    // whether rotation requests reach that bone.
    int32_t id, bone, rotates;
};
const TBodyPointBone kHumanBodyPoints[] = {{666, 5, 0}, {444, 3, 0}, {111, 1, 0}, {112, 2, 1},
                                           {21, 15, 0}, {22, 18, 0}, {0, 1, 0},   {221, 16, 0}};

const TBodyPointBone* BodyPointOf(GpHAnimHierarchy* hierarchy, int32_t boneId) {
    // An id the skeleton has itself wins over the table. On a skeleton with a node 21, that node
    // is meant; on one without it, 21 leads to bone 15.
    if (!hierarchy || GpHAnimHierarchyFindNodeIndex(hierarchy, boneId) >= 0) return nullptr;
    for (const TBodyPointBone& p : kHumanBodyPoints)
        if (p.id == boneId) return &p;
    return nullptr;
}

}  // namespace

// Gives the node's index in the hierarchy, not its id, or -1 when neither the skeleton nor the
// table knows boneId.
int32_t ObjectBoneNode(GpHAnimHierarchy* hierarchy, int32_t boneId) {
    if (!hierarchy) return -1;
    const TBodyPointBone* p = BodyPointOf(hierarchy, boneId);
    return GpHAnimHierarchyFindNodeIndex(hierarchy, p ? p->bone : boneId);
}

// As ObjectBoneNode, but for rotation requests: a body point that does not rotate gives -1. On a
// skeleton with neither id of its own, 666 is refused, while 112 gives the node of bone 2 and sets
// pitchOnX. For an id the skeleton has itself pitchOnX is false.
int32_t ObjectBoneRequestNode(GpHAnimHierarchy* hierarchy, int32_t boneId, bool* pitchOnX) {
    if (!hierarchy) return -1;
    const TBodyPointBone* p = BodyPointOf(hierarchy, boneId);
    if (pitchOnX) *pitchOnX = p && p->rotates;
    if (p && !p->rotates) return -1;
    return GpHAnimHierarchyFindNodeIndex(hierarchy, p ? p->bone : boneId);
}

int32_t C3dObject::GetBoneMatrix(int32_t boneId, float pos[3], float rot[9]) {
    GpHAnimHierarchy* hierarchy = Hier();
    // Before the first pose the matrices place nothing, so the call returns 0 and leaves pos and
    // rot untouched.
    if (!hierarchy || !hierarchy->pMatrixArray || !m_BonesPosed) return 0;
    int32_t index = ObjectBoneNode(hierarchy, boneId);
    if (index < 0 || index >= hierarchy->numNodes) return 0;
    const GxMatrix* m = GpHAnimHierarchyGetMatrix(hierarchy, index);
    if (pos) pos[0] = m->pos.x, pos[1] = m->pos.y, pos[2] = m->pos.z;
    if (rot) {
        const GxV3d* rows[3] = {&m->right, &m->up, &m->at};
        for (int r = 0; r < 3; ++r) rot[3 * r] = rows[r]->x, rot[3 * r + 1] = rows[r]->y, rot[3 * r + 2] = rows[r]->z;
    }
    return 1;
}

// The shadow is made on the first call, and later calls only change its level. m_Shadow is set
// once the raster exists, so a failure returns null and leaves the object without a shadow.
CShadow* C3dObject::CreateShadow(int32_t mode) {
    if (!m_Shadow) {
        auto* shadow = new CShadow(this);
        if (!shadow->CreateRaster()) {
            delete shadow;
            return nullptr;
        }
        m_Shadow = shadow;
        if (g_pWorld) g_pWorld->AddShadow(shadow);
    }
    m_Shadow->m_Level = mode;
    return m_Shadow;
}

// Sets the fields without freeing what they point at. An object that holds anything has to go
// through Destroy first, or its clumps and shadow are lost.
void C3dObject::Reset() {
    m_Clump = nullptr;
    m_ColBindRootKnown = false;
    m_ColData = nullptr;
    m_ColDataShot = nullptr;
    m_BlendWeight = 0.0f;
    m_MultiSlot = 0;
    m_HasUvAnim = 0;
    m_Shadow = nullptr;
    m_Extra = nullptr;
    m_ColGroup = 0;
    m_Listed = 0;
    m_ClumpGroupType = 0;
    m_Inter = nullptr;
    m_Hierarhy = nullptr;
    m_BonesPosed = false;
    m_InWorld = 0;
}

void C3dObject::SetListed(int32_t flag) {
    // Compares on and off rather than the values, so setting 1 and then 2 does not list the object
    // twice. Destroy switches the listing off, which keeps deleted objects out of the list.
    if ((flag != 0) == (m_Listed != 0)) return;
    m_Listed = flag;
    std::vector<I3dObject*>& listed = ListedObjects();
    if (flag)
        listed.push_back(this);
    else
        listed.erase(std::remove(listed.begin(), listed.end(), this), listed.end());
}

void C3dObject::SetColMaterial(int32_t materialId) {
    // Collision geometry carries its material as a texture, so the texture found for the id is put
    // on the atomics of both collision clumps. An id without a texture changes nothing.
    GxTexture* texture = FindTextureByMaterialId(static_cast<uint32_t>(materialId));
    if (!texture) return;
    for (GpClump* clump : {m_ColData, m_ColDataShot})
        if (clump) GpClumpForAllAtomics(clump, SetAtomicTexture, texture);
}

void C3dObject::SetBoneTransform(int32_t boneId, const float pos[3], const float rot[9]) {
    GpHAnimHierarchy* hierarchy = Hier();
    // Takes the skeleton's own node ids only. Unlike GetBoneMatrix it does not translate body
    // points, so 444 does nothing on a skeleton without such a node.
    const int32_t index = hierarchy ? GpHAnimHierarchyFindNodeIndex(hierarchy, boneId) : -1;
    if (index < 0 || index >= hierarchy->numNodes) return;
    // The transform is written to the bone's frame, so one must be tied to the node. The whole
    // hierarchy is attached first, and the single node is tried when that gave it none.
    if (!hierarchy->pNodeInfo[index].pFrame) {
        hierarchy->flags = gpHANIMHIERARCHYUPDATEMODELLINGMATRICES;
        if (!GpHAnimHierarchyAttach(hierarchy)) KS_ERROR("GpHAnimHierarchyAttach(Hierarchy)");
    }
    if (!hierarchy->pNodeInfo[index].pFrame && !GpHAnimHierarchyAttachFrameIndex(hierarchy, index))
        KS_ERROR("GpHAnimHierarchyAttachFrameIndex (Hierarchy,Index)");
    GxFrame* frame = hierarchy->pNodeInfo[index].pFrame;
    if (!frame) return;
    SetFrameModellingMatrix(frame, pos, rot);
    GxFrameGetMatrix(frame)->flags = 0;
}

namespace {
// An atomic without geometry is returned to go on with the walk; null ends it at the first match.
GpAtomic* FirstAtomicWithGeometry(GpAtomic* atomic, void* out) {
    if (!atomic->geometry) return atomic;
    *static_cast<GpAtomic**>(out) = atomic;
    return nullptr;
}
}  // namespace

namespace {

// The frame at or below frame carrying the node id, or null.
GxFrame* ObjectFindNodeFrame(GxFrame* frame, int32_t id) {
    // Searches depth first: the frame itself, then each child with all that hangs below it. Once a
    // match is stored, the null from the callback ends the visit of the remaining siblings.
    if (GpHAnimFrameQueryID(frame) == id) return frame;
    struct TSearch {
        int32_t id;
        GxFrame* found;
    } search = {id, nullptr};
    GxFrameVisitChildren(
        frame,
        [](GxFrame* child, void* data) -> GxFrame* {
            auto* s = static_cast<TSearch*>(data);
            if (!s->found) s->found = ObjectFindNodeFrame(child, s->id);
            return s->found ? nullptr : child;
        },
        &search);
    return search.found;
}

}  // namespace

// Records where the root bone rests relative to the object, which Update needs to place the parts.
// The skeleton must not have been posed yet, or a pose would be taken for the rest position.
void C3dObject::TakeColBindRoot(GpHAnimHierarchy* hierarchy) {
    if (hierarchy->numNodes <= 0 || !hierarchy->pNodeInfo) return;
    // The root node's frame (before the hierarchy is attached, found by its id).
    GxFrame* root = hierarchy->pNodeInfo[0].pFrame;
    GxFrame* own = Frame();
    if (!root && own) root = ObjectFindNodeFrame(own, hierarchy->pNodeInfo[0].nodeID);
    if (!root || !own) return;
    GxMatrix toObject;
    GxMatrixInverseGeneral(&toObject, GxFrameGetLTM(own));
    GxMatrix rest;
    // Multiplying by the object's inverse cancels its place in the world. With an unrotated object
    // at (10, 0, 0) and its root at (10, 1, 0), rest is a move by (0, 1, 0) and the stored inverse
    // one by (0, -1, 0).
    GxMatrixProduct(&rest, GxFrameGetLTM(root), &toObject);
    // The inverse: from the object's space into the root's.
    GxMatrixInverseGeneral(&m_ColBindRoot, &rest);
    m_ColBindRootKnown = true;
}

int32_t C3dObject::LoadColDataList(const TColInfo* table, int32_t instance) {
    GpClump** target = instance == 1 ? &m_ColData : instance == 2 ? &m_ColDataShot : nullptr;
    if (!target) {
        KS_ERROR("!\"unknown collision data type \"");
        return 0;
    }
    // An existing clump is kept and receives further atomics, whereas LoadColData replaces it.
    if (!*target) {
        *target = CreateEmptyClump();
        if (GxFrame* own = Frame())
            if (GxFrame* frame = *target ? GpClumpGetFrame(*target) : nullptr) GxFrameAddChild(own, frame);
    }
    if (!*target || !table) return 1;
    // The table's count is limited to the entries it has room for, so a larger count cannot read
    // past them.
    const int32_t count = table->count < kColInfoEntries ? table->count : kColInfoEntries;
    for (int32_t i = 0; i < count; ++i) {
        const TColInfo::TEntry& entry = table->entries[i];
        GpClump* loaded = LoadClump(entry.name);
        if (!loaded) {
            KS_ERROR("Clump=LoadClump(FileName)");
            // A bad entry costs only itself: the remaining ones are still loaded and the function
            // still returns 1.
            continue;
        }
        GpAtomic* atomic = nullptr;
        GpClumpForAllAtomics(loaded, FirstAtomicWithGeometry, &atomic);
        if (!atomic) {
            KS_ERROR("GpClumpForAllAtomics(Clump,GetFirstAtomicWithGeo,&Atom)");
            DestroyClumpAndContents(loaded, nullptr);
            continue;
        }
        // The loaded clump is destroyed below together with its atomics, so the part kept has to
        // be a duplicate.
        GpAtomic* clone = GpAtomicDuplicate(atomic);
        GxFrame* cloneFrame = clone ? GxFrameCreate() : nullptr;
        if (!cloneFrame) {
            KS_ERROR("ColAtom=CloneAtomic(Atom)");
            if (clone) GpAtomicDispose(clone);
            DestroyClumpAndContents(loaded, nullptr);
            continue;
        }
        // The clone keeps the loaded atomic's placement on a frame of its own.
        if (GxFrame* source = GpAtomicGetFrame(atomic))
            GxFrameApplyMatrix(cloneFrame, GxFrameGetMatrix(source), gxCOMBINEREPLACE);
        GpAtomicAttachFrame(clone, cloneFrame);
        DestroyClumpAndContents(loaded, nullptr);
        BuildAtomicCollisionData(clone, nullptr);
        GpClumpInsertAtomic(*target, clone);
        GxFrame* follower = GxFrameCreate();
        if (!follower) continue;
        GxFrameSetIdentity(follower);
        // Two frames are needed because Update overwrites the follower's matrix. The modelled
        // placement survives on the frame below it, which is left alone.
        GxFrameAddChild(follower, cloneFrame);
        if (GxFrame* root = GpClumpGetFrame(*target)) GxFrameAddChild(root, follower);
        // Only parts of the shot instance are recorded to follow bones; the others stay fixed to
        // the object.
        if (instance != 2) continue;
        GpHAnimHierarchy* hierarchy = Hier();
        if (hierarchy && !m_ColBindRootKnown && !m_BonesPosed) TakeColBindRoot(hierarchy);
        const int32_t index = hierarchy ? GpHAnimHierarchyFindNodeIndex(hierarchy, entry.id) : -1;
        // Without a matching bone the source is null. Update then leaves the part in place, but
        // its id can still be found.
        const GxMatrix* source = index >= 0 && hierarchy->pMatrixArray ? &hierarchy->pMatrixArray[index] : nullptr;
        bool known = false;
        for (const TChild& c : m_ColParts) known = known || c.frame == follower;
        if (!known) m_ColParts.push_back({entry.id, follower, source, nullptr, nullptr});
    }
    CColDet* colDet = instance == 1 ? g_pColDet : g_pColDetShot;
    // Registered once after the loop, when the clump holds the atomics of all entries that loaded.
    if (colDet && colDet->World()) colDet->RegisterCollisionClump(this);
    SetCollisionEnabled(1, instance);
    return 1;
}
