// Material effects: the effect records of materials, the effects-enabled
// flags of atomics and world sectors, their stream chunks and the bump
// texture built from a height map.
#include <cmath>
#include <cstring>

#include "plugins/matfx/gpmatfxd9.h"
#include "graphics/gpskin.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gximage.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"
#include "plugins/matfx/gpmatfxinternal.h"

namespace {

// Gives materials an optional effect record, and atomics and world sectors a flag that effects are
// on. Attaching registers the extensions and remembers where their data sits; the first engine
// open then creates the record pool and the pipelines. Choosing an effect type gives a material
// its record and lays out two slots, and the setters look up a slot by kind, so they fail until a
// fitting type has been chosen. The stream callbacks save and restore the same slots and flags,
// and bump textures are baked from a base texture and a height map when a map is assigned.
constexpr uint32_t kListHint = 0x40120;
constexpr uint32_t kRecordHint = 0x30120;
// The load error after which a texture is left out instead of failing the whole read.
constexpr uint32_t kTextureNotFound = 22;

// Offsets stay at -1 until attaching sets them. The pool exists while openCount is above zero.
struct MatFxState {
    int32_t materialOffset = -1;
    int32_t atomicOffset = -1;
    int32_t sectorOffset = -1;
    int32_t openCount = 0;
    GxBlockPool* records = nullptr;
};
MatFxState g_fx;

// Refers to the pointer word inside the material itself, so assigning through it attaches a
// record. It needs a valid offset, which callers outside the extension callbacks check through
// Live().
GpMatFXEffectSet*& RecordOf(const GpMtl* material) {
    return *reinterpret_cast<GpMatFXEffectSet**>(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(material)) +
                                                 g_fx.materialOffset);
}

int32_t& FlagOf(const void* object, int32_t offset) {
    return *reinterpret_cast<int32_t*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(object)) + offset);
}

// Slot kinds each effect type lays out.
const int32_t kLayout[7][2] = {
    {gpMATFXSLOTEMPTY, gpMATFXSLOTEMPTY}, {gpMATFXSLOTBUMP, gpMATFXSLOTEMPTY}, {gpMATFXSLOTENV, gpMATFXSLOTEMPTY},
    {gpMATFXSLOTBUMP, gpMATFXSLOTENV},    {gpMATFXSLOTDUAL, gpMATFXSLOTEMPTY}, {gpMATFXSLOTUV, gpMATFXSLOTEMPTY},
    {gpMATFXSLOTUV, gpMATFXSLOTDUAL},
};

// Records live from the first engine open to the last close; offsets from
// an attach to an engine that has since finished are not looked at.
bool Live() { return g_fx.openCount > 0 && g_fx.materialOffset >= 0; }

// Must guard every use of a type from outside as an index into kLayout, whose seven rows follow
// the numeric order of the types.
bool KnownType(int32_t type) { return type >= gpMATFXNONE && type <= gpMATFXUVDUAL; }

void Post(uint32_t code) { GxErrorPostCode(gpMATFXPLUGINID, code); }

// The record is zeroed, so its texture pointers can be released or replaced straight away.
GpMatFXEffectSet* TakeRecord() {
    if (!g_fx.records) return nullptr;
    auto* r = static_cast<GpMatFXEffectSet*>(GxBlockPoolTake(g_fx.records, kRecordHint));
    if (r) std::memset(r, 0, sizeof *r);
    return r;
}

void ReleaseTexture(GxTexture*& t) {
    if (t) GxTextureDispose(t);
    t = nullptr;
}

// Releases what the record holds and zeroes it.
void ReleaseEffects(GpMatFXEffectSet* r) {
    // The kind tells which member of the slot is in use, so it must still be right when the
    // textures are released.
    for (GpMatFXSlot& s : r->slots) {
        switch (s.kind) {
            case gpMATFXSLOTBUMP:
                ReleaseTexture(s.bump.bumpTexture);
                ReleaseTexture(s.bump.bumpMap);
                break;
            case gpMATFXSLOTENV: ReleaseTexture(s.env.texture); break;
            case gpMATFXSLOTDUAL: ReleaseTexture(s.dual.texture); break;
            // The matrices belong to the caller, so the pointers are just forgotten. Frames are
            // treated the same way: they vanish with the final memset.
            case gpMATFXSLOTUV: s.uv.baseTransform = s.uv.dualTransform = nullptr; break;
            default: break;
        }
    }
    std::memset(r, 0, sizeof *r);
}

// Replaces a texture word with another (one reference taken).
void TakeTexture(GxTexture*& word, GxTexture* texture) {
    // Taking the new reference first keeps the texture alive when the word already holds it.
    if (texture) GxTextureAddRef(texture);
    ReleaseTexture(word);
    word = texture;
}

// A missing texture or raster counts as width 0, which callers test before dividing by it.
int32_t RasterWidth(const GxTexture* t) { return t && t->raster ? t->raster->width : 0; }

// ---- engine ----

void* EngineOpen(void* instance, int32_t, int32_t) {
    // Opens are counted; the pool and pipelines are built by the first one.
    if (g_fx.openCount++ > 0) return instance;
    g_fx.records = GxBlockPoolNew(sizeof(GpMatFXEffectSet), 128, 8, kListHint);
    if (!g_fx.records || !gp_matfx::PipelinesCreate()) {
        // This also runs when the pool failed and the pipelines were not attempted, so
        // PipelinesDestroy has to cope with that. The count is taken back so that a later open
        // tries again.
        gp_matfx::PipelinesDestroy();
        if (g_fx.records) GxBlockPoolDispose(g_fx.records);
        g_fx.records = nullptr;
        --g_fx.openCount;
        return nullptr;
    }
    return instance;
}

void* EngineClose(void* instance, int32_t, int32_t) {
    // Returns early for a close without an open as well as for one that still leaves others open.
    if (g_fx.openCount <= 0 || --g_fx.openCount > 0) return instance;
    gp_matfx::PipelinesDestroy();
    if (g_fx.records) GxBlockPoolDispose(g_fx.records);
    g_fx.records = nullptr;
    return instance;
}

// ---- material extension ----

void* MaterialConstruct(void* object, int32_t offset, int32_t) {
    FlagOf(object, offset) = 0;
    *reinterpret_cast<GpMatFXEffectSet**>(static_cast<uint8_t*>(object) + offset) = nullptr;
    return object;
}

void* MaterialDestruct(void* object, int32_t offset, int32_t) {
    auto*& r = *reinterpret_cast<GpMatFXEffectSet**>(static_cast<uint8_t*>(object) + offset);
    if (r) {
        // The textures must be released before the record returns to the pool, which knows nothing
        // of them.
        ReleaseEffects(r);
        if (g_fx.records) GxBlockPoolGive(g_fx.records, r);
        r = nullptr;
    }
    return object;
}

// The copy gets a record of its own. Textures are shared by adding references, while frames and UV
// matrices are copied as plain pointers. A source without a record leaves the destination as it
// is.
void* MaterialCopy(void* dst, const void* src, int32_t, int32_t) {
    auto* to = static_cast<GpMtl*>(dst);
    const GpMatFXEffectSet* from = RecordOf(static_cast<const GpMtl*>(src));
    if (!from) return dst;
    // Choosing the same type gives both records the same slot kinds, which the member-by-member
    // copy below relies on. A destination that already had this type keeps its old textures until
    // TakeTexture replaces them.
    if (!GpMatFXMaterialChooseEffects(to, from->type)) return nullptr;
    GpMatFXEffectSet* r = RecordOf(to);
    for (int i = 0; i < 2; ++i) {
        const GpMatFXSlot& a = from->slots[i];
        GpMatFXSlot& b = r->slots[i];
        switch (a.kind) {
            case gpMATFXSLOTBUMP:
                b.bump.frame = a.bump.frame;
                TakeTexture(b.bump.bumpTexture, a.bump.bumpTexture);
                TakeTexture(b.bump.bumpMap, a.bump.bumpMap);
                b.bump.bumpiness = a.bump.bumpiness;
                b.bump.texelScale = a.bump.texelScale;
                break;
            case gpMATFXSLOTENV:
                TakeTexture(b.env.texture, a.env.texture);
                b.env.frame = a.env.frame;
                b.env.coefficient = a.env.coefficient;
                b.env.frameBufferAlpha = a.env.frameBufferAlpha;
                break;
            case gpMATFXSLOTDUAL:
                TakeTexture(b.dual.texture, a.dual.texture);
                b.dual.srcBlend = a.dual.srcBlend;
                b.dual.destBlend = a.dual.destBlend;
                break;
            case gpMATFXSLOTUV: b.uv = a.uv; break;
            default: break;
        }
    }
    return dst;
}

// Must agree with PutTexture: a missing texture is a 4-byte flag, and a present one is that flag
// plus 12 bytes beyond what GxTextureStreamSize counts.
uint32_t TextureSize(const GxTexture* t) { return t ? 16 + GxTextureStreamSize(t) : 4; }

// Must match what MaterialWrite puts out. An environment effect without a texture takes 4 for the
// type, 4 + 8 + 4 for the first slot and 4 for the empty second one: 24 bytes. Size 0 goes with
// writing nothing.
int32_t MaterialSize(const void* object, int32_t, int32_t) {
    const GpMatFXEffectSet* r = RecordOf(static_cast<const GpMtl*>(object));
    if (!r || r->type == gpMATFXNONE) return 0;
    uint32_t size = 4;
    for (const GpMatFXSlot& s : r->slots) {
        size += 4;
        switch (s.kind) {
            case gpMATFXSLOTBUMP: size += 4 + TextureSize(s.bump.bumpTexture) + TextureSize(s.bump.bumpMap); break;
            case gpMATFXSLOTENV: size += 8 + TextureSize(s.env.texture); break;
            case gpMATFXSLOTDUAL: size += 8 + TextureSize(s.dual.texture); break;
            default: break;
        }
    }
    return int32_t(size);
}

// Words go out in little-endian order whatever the host uses; MatFXReader::Word reads them back
// the same way.
bool PutWord(GxStream* s, uint32_t v) {
    uint8_t b[4];
    GxPutLE32(b, v);
    return GxStreamWriteBytes(s, b, 4) != nullptr;
}
bool PutFloat(GxStream* s, float f) { return GxStreamWriteConverted(s, &f, 4) != nullptr; }

bool PutTexture(GxStream* s, const GxTexture* t) {
    if (!PutWord(s, t ? 1 : 0)) return false;
    return !t || GxTextureStreamSave(t, s) != nullptr;
}

// Writes the type, then for each slot its kind and payload. Frames and UV matrices are not saved,
// so they have to be set again after loading; a UV slot is just its kind word.
GxStream* MaterialWrite(GxStream* s, int32_t, const void* object, int32_t, int32_t) {
    const GpMatFXEffectSet* r = RecordOf(static_cast<const GpMtl*>(object));
    if (!r || r->type == gpMATFXNONE) return s;
    if (!PutWord(s, uint32_t(r->type))) return nullptr;
    for (const GpMatFXSlot& slot : r->slots) {
        if (!PutWord(s, uint32_t(slot.kind))) return nullptr;
        bool ok = true;
        switch (slot.kind) {
            case gpMATFXSLOTBUMP:
                // The record holds bumpiness negated, so it is turned back here and the stream
                // carries the value the caller once set.
                ok = PutFloat(s, -slot.bump.bumpiness) && PutTexture(s, slot.bump.bumpTexture) &&
                     PutTexture(s, slot.bump.bumpMap);
                break;
            case gpMATFXSLOTENV:
                ok = PutFloat(s, slot.env.coefficient) && PutWord(s, uint32_t(slot.env.frameBufferAlpha)) &&
                     PutTexture(s, slot.env.texture);
                break;
            case gpMATFXSLOTDUAL:
                ok = PutWord(s, uint32_t(slot.dual.srcBlend)) && PutWord(s, uint32_t(slot.dual.destBlend)) &&
                     PutTexture(s, slot.dual.texture);
                break;
            default: break;
        }
        if (!ok) return nullptr;
    }
    return s;
}

// Reading keeps to the extension's own bytes: `end` is what the stream must
// still hold when the extension is done.
struct MatFXReader {
    GxStream* s;
    int64_t end;
    // With 100 bytes left and an extension of 24, end is 76: reading 24 bytes is fine, 4 more
    // leave 72 and fail. A negative remainder means the stream cannot tell its length, and the
    // check passes.
    bool Within() const {
        const int64_t left = GxStreamRemaining(s);
        return left < 0 || left >= end;
    }
    bool Word(uint32_t* v) {
        uint8_t b[4];
        if (GxStreamReadBytes(s, b, 4) != 4) return false;
        *v = GxGetLE32(b);
        return Within();
    }
    bool Float(float* f) {
        if (!GxStreamReadConverted(s, f, 4)) return false;
        // Infinite and not-a-number values are refused, so they cannot reach the effect data.
        return Within() && std::isfinite(*f);
    }
    // A present flag and the texture chunk it announces. A texture that
    // cannot be found is left out (null, TRUE); any other failure is kept
    // posted and the read fails.
    bool Texture(GxTexture** out) {
        *out = nullptr;
        uint32_t present = 0;
        if (!Word(&present)) return false;
        if (!present) return true;
        // Takes away any error posted earlier, so that the one examined after the load belongs to
        // this texture.
        GxErrorInfo pending;
        GxErrorTake(&pending);
        uint32_t length = 0;
        if (!GxStreamFindChunk(s, gxID_TEXTUREDEF, &length, nullptr) || !Within()) return false;
        const int64_t before = GxStreamRemaining(s);
        // The announced chunk must end inside the extension; this is checked before the loader
        // runs, since the loader does not know that limit.
        if (before >= 0 && before - int64_t(length) < end) return false;
        GxTexture* t = GxTextureStreamLoad(s);
        const int64_t after = GxStreamRemaining(s);
        if (before >= 0 && after >= 0) {
            // The loader may stop short of the chunk's end, in which case the rest is skipped to
            // keep the next field aligned. Reading past the end fails, and a texture already
            // loaded is released.
            const int64_t used = before - after;
            if (used > int64_t(length)) {
                if (t) GxTextureDispose(t);
                return false;
            }
            if (used < int64_t(length) && !GxStreamSkip(s, uint32_t(int64_t(length) - used))) {
                if (t) GxTextureDispose(t);
                return false;
            }
        }
        GxErrorInfo error;
        GxErrorTake(&error);
        if (t) {
            *out = t;
            return true;
        }
        // No texture and either no error or "not found" counts as success with a null result, so a
        // material can load without its image.
        if (uint32_t(error.errorCode) == gxERRNOERROR || uint32_t(error.errorCode) == kTextureNotFound) return true;
        GxErrorPost(&error);
        return false;
    }
};

// Posts the error and returns null, so that a reader can leave with a single return statement.
GxStream* Bad(GxStream*) {
    Post(gp_matfx::kErrBadEffectData);
    return nullptr;
}

// Restores a record in the order MaterialWrite uses. A failure part way leaves the material with
// the chosen type and the slots read so far; their textures are released with the record.
GxStream* MaterialRead(GxStream* s, int32_t length, void* object, int32_t, int32_t) {
    auto* material = static_cast<GpMtl*>(object);
    const int64_t remaining = GxStreamRemaining(s);
    // The type word alone needs 4 bytes, and the stream must hold at least the announced length if
    // it can tell.
    if (length < 4 || (remaining >= 0 && remaining < length)) return Bad(s);
    MatFXReader in{s, remaining >= 0 ? remaining - length : 0};
    uint32_t type = 0;
    if (!in.Word(&type)) return Bad(s);
    if (!KnownType(int32_t(type))) return Bad(s);
    if (!GpMatFXMaterialChooseEffects(material, int32_t(type))) return nullptr;
    GpMatFXEffectSet* r = RecordOf(material);
    for (int i = 0; i < 2; ++i) {
        uint32_t kind = 0;
        if (!in.Word(&kind)) return Bad(s);
        // The kinds follow from the type, so a stream that disagrees with the layout is rejected
        // before its payload is interpreted.
        if (int32_t(kind) != kLayout[type][i]) return Bad(s);
        GpMatFXSlot& slot = r->slots[i];
        switch (kind) {
            case gpMATFXSLOTDUAL: {
                uint32_t src = 0, dst = 0;
                GxTexture* t = nullptr;
                if (!in.Word(&src) || !in.Word(&dst) || !in.Texture(&t)) return Bad(s);
                // Choosing the type the material already had keeps its old texture, so that one is
                // released. The loaded texture's own reference passes to the slot, with no further
                // one taken.
                ReleaseTexture(slot.dual.texture);
                slot.dual.texture = t;
                GpMatFXMaterialAssignDualBlend(material, int32_t(src), int32_t(dst));
                break;
            }
            case gpMATFXSLOTENV: {
                float coefficient = 0;
                uint32_t fbAlpha = 0;
                GxTexture* t = nullptr;
                if (!in.Float(&coefficient) || !in.Word(&fbAlpha) || !in.Texture(&t)) return Bad(s);
                ReleaseTexture(slot.env.texture);
                slot.env.texture = t;
                slot.env.coefficient = coefficient;
                slot.env.frameBufferAlpha = int32_t(fbAlpha);
                break;
            }
            case gpMATFXSLOTBUMP: {
                float bumpiness = 0;
                GxTexture *texture = nullptr, *map = nullptr;
                if (!in.Float(&bumpiness) || !in.Texture(&texture)) return Bad(s);
                // The first texture is not yet owned by the slot, so it has to be released here
                // when the second one fails.
                if (!in.Texture(&map)) {
                    if (texture) GxTextureDispose(texture);
                    return Bad(s);
                }
                ReleaseTexture(slot.bump.bumpTexture);
                ReleaseTexture(slot.bump.bumpMap);
                if (texture) {
                    slot.bump.bumpTexture = texture;
                    slot.bump.bumpMap = map;
                    // One texel as a fraction of the width: 0.0078125 for a texture 128 wide, or 0
                    // when the width is unknown.
                    slot.bump.texelScale = RasterWidth(texture) ? 1.0f / float(RasterWidth(texture)) : 0.0f;
                } else if (map) {
                    // With just the height map stored, the bump texture is built now. The
                    // assignment takes its own reference to the map, so the one from loading is
                    // released. A failed build is not fatal: its error is dropped and the read
                    // goes on.
                    const bool built = GpMatFXMaterialAssignBumpTexture(material, map) != nullptr;
                    GxTextureDispose(map);
                    if (!built) {
                        GxErrorInfo discard;
                        GxErrorTake(&discard);
                    }
                }
                // Negated again to match the form GpMatFXMaterialSetBumpiness stores.
                slot.bump.bumpiness = -bumpiness;
                break;
            }
            // Empty and UV slots have no payload after their kind word.
            default: break;
        }
    }
    const int64_t left = GxStreamRemaining(s);
    // Skips bytes left over inside the extension, so the stream stands exactly at its end for
    // whoever reads next.
    if (left >= 0 && left > in.end && !GxStreamSkip(s, uint32_t(left - in.end))) return nullptr;
    return s;
}

// ---- atomic and sector flags ----

void* FlagConstruct(void* object, int32_t offset, int32_t) {
    FlagOf(object, offset) = 0;
    return object;
}

// Passes on a set flag but does not clear one already set in the destination. The pipeline is not
// touched here.
void* FlagCopy(void* dst, const void* src, int32_t offset, int32_t) {
    if (FlagOf(src, offset)) FlagOf(dst, offset) = 1;
    return dst;
}

// Objects without effects report 0 bytes, in step with FlagWrite, which then writes nothing.
int32_t FlagSize(const void* object, int32_t offset, int32_t) { return FlagOf(object, offset) ? 4 : 0; }

GxStream* FlagWrite(GxStream* s, int32_t, const void* object, int32_t offset, int32_t) {
    if (!FlagOf(object, offset)) return s;
    return PutWord(s, 1) ? s : nullptr;
}

// Goes through the enable function instead of just storing the flag, because the object's pipeline
// must be chosen too. An object already flagged is left alone.
GxStream* FlagReadWith(GxStream* s, int32_t length, void* object, int32_t offset, void (*enable)(void*)) {
    if (length != 4) return Bad(s);
    uint8_t b[4];
    if (GxStreamReadBytes(s, b, 4) != 4) return nullptr;
    if (GxGetLE32(b) && !FlagOf(object, offset)) enable(object);
    return s;
}

GxStream* AtomicFlagRead(GxStream* s, int32_t length, void* object, int32_t offset, int32_t) {
    return FlagReadWith(s, length, object, offset, [](void* o) { GpMatFXAtomicEnable(static_cast<GpAtomic*>(o)); });
}
GxStream* SectorFlagRead(GxStream* s, int32_t length, void* object, int32_t offset, int32_t) {
    return FlagReadWith(s, length, object, offset, [](void* o) { GpMatFXSectorEnable(static_cast<GpWorldLeaf*>(o)); });
}

// Light and environment slots by kind.
GpMatFXSlot* SlotOf(const GpMtl* material, int32_t kind) {
    // Null when there is no material, when the engine is not open, or when no type was chosen. The
    // loop gives null as well if the chosen type has no slot of this kind, and that is how the
    // setters detect a wrong type.
    GpMatFXEffectSet* r = material && Live() ? RecordOf(material) : nullptr;
    if (!r) return nullptr;
    for (GpMatFXSlot& s : r->slots)
        if (s.kind == kind) return &s;
    return nullptr;
}

}  // namespace

// Registers the engine callbacks, then for materials, atomics and sectors the data followed by its
// stream callbacks. Any step may fail and end the attach with false; registrations made before it
// are not undone.
GxBool GpMatFXPluginAttach() {
    if (GxEngineAddExtension(0, gpMATFXPLUGINID, EngineOpen, EngineClose) < 0) return GX_FALSE;
    g_fx.materialOffset = GpMtlAddExtension(int32_t(sizeof(GpMatFXEffectSet*)), gpMATFXPLUGINID, MaterialConstruct,
                                            MaterialDestruct, MaterialCopy);
    if (g_fx.materialOffset < 0) return GX_FALSE;
    if (GpMtlAddExtensionStream(gpMATFXPLUGINID, MaterialRead, MaterialWrite, MaterialSize) < 0) return GX_FALSE;
    g_fx.atomicOffset = GpAtomicAddExtension(4, gpMATFXPLUGINID, FlagConstruct, FlagConstruct, FlagCopy);
    if (g_fx.atomicOffset < 0) return GX_FALSE;
    if (GpAtomicAddExtensionStream(gpMATFXPLUGINID, AtomicFlagRead, FlagWrite, FlagSize) < 0) return GX_FALSE;
    g_fx.sectorOffset = GpWorldLeafAddExtension(4, gpMATFXPLUGINID, FlagConstruct, FlagConstruct, FlagCopy);
    if (g_fx.sectorOffset < 0) return GX_FALSE;
    if (GpWorldLeafAddExtensionStream(gpMATFXPLUGINID, SectorFlagRead, FlagWrite, FlagSize) < 0) return GX_FALSE;
    GpMatFXSkinCallbacksInstall();
    return GX_TRUE;
}

// Gives the material a record if it has none and lays out the slots for the type. Choosing the
// current type again keeps textures and settings, while a different type releases them. Choosing
// gpMATFXNONE empties the record but keeps it attached.
GpMtl* GpMatFXMaterialChooseEffects(GpMtl* material, int32_t type) {
    if (!material || !Live() || !KnownType(type)) return nullptr;
    GpMatFXEffectSet*& r = RecordOf(material);
    if (!r) {
        r = TakeRecord();
        if (!r) {
            Post(gp_matfx::kErrNoRecord);
            return nullptr;
        }
    }
    if (type == gpMATFXNONE || type != r->type) ReleaseEffects(r);
    r->type = type;
    for (int i = 0; i < 2; ++i) {
        GpMatFXSlot& s = r->slots[i];
        const int32_t kind = kLayout[type][i];
        // Clears a slot whose kind changes, so no bytes of one member are read as another.
        if (s.kind != kind) std::memset(&s, 0, sizeof s);
        s.kind = kind;
        // A dual slot that has not been set up gets ordinary transparency blending by default; a
        // texture or a blend chosen earlier is left as it is.
        if (kind == gpMATFXSLOTDUAL && !s.dual.texture && s.dual.srcBlend == 0) {
            s.dual.srcBlend = gpBLENDSRCALPHA;
            s.dual.destBlend = gpBLENDINVSRCALPHA;
        }
    }
    return material;
}

int32_t GpMatFXMaterialEffectType(const GpMtl* material) {
    const GpMatFXEffectSet* r = material && Live() ? RecordOf(material) : nullptr;
    return r ? r->type : gpMATFXNONE;
}

// The record still belongs to the material; choosing another type empties it in place.
GpMatFXEffectSet* GpMatFXMaterialEffects(const GpMtl* material) {
    return material && Live() ? RecordOf(material) : nullptr;
}

GpMatFXSlot* GpMatFXMaterialSlot(const GpMtl* material, int32_t kind) { return SlotOf(material, kind); }

// Builds the name that identifies a baked bump texture by weaving two names together: "ab" and
// "xyz" give "axbyz". A null name counts as empty.
void GpMatFXBumpTextureName(const char* a, const char* b, char out[32]) {
    size_t n = 0, i = 0, j = 0;
    const size_t la = a ? std::strlen(a) : 0, lb = b ? std::strlen(b) : 0;
    // Characters go in pairs, one from each name while it lasts.
    while ((i < la || j < lb) && n <= 29) {
        if (i < la) out[n++] = a[i++];
        if (j < lb) out[n++] = b[j++];
    }
    out[n] = '\0';
}

// Bakes a new texture with the base's colours and the height map's brightness as alpha. Both are
// read into 32-bit images, the heights are resampled to the base's size, and the merged image
// becomes a raster. Compressed rasters are refused, and null is returned if a step fails. The
// caller owns the result.
GxTexture* GpMatFXBumpTextureMake(GxTexture* texture, GxTexture* bumpMap) {
    if (!bumpMap || !bumpMap->raster) return nullptr;
    if (GxD9RasterIsCompressed(bumpMap->raster)) return nullptr;
    if (texture && texture->raster && GxD9RasterIsCompressed(texture->raster)) return nullptr;
    GxRaster* heights = bumpMap->raster;
    GxImage* h = GxImageNew(heights->width, heights->height, 32);
    if (!h || !GxImageReservePixels(h) || !GxImageFillFromRaster(h, heights)) {
        if (h) GxImageDispose(h);
        return nullptr;
    }
    GxImage* k = nullptr;
    if (texture && texture->raster) {
        k = GxImageNew(texture->raster->width, texture->raster->height, 32);
        if (!k || !GxImageReservePixels(k) || !GxImageFillFromRaster(k, texture->raster)) {
            if (k) GxImageDispose(k);
            GxImageDispose(h);
            return nullptr;
        }
    } else {
        // Without a base image the colour is plain white in the height map's size, so that alpha
        // alone carries the bumps.
        k = GxImageNew(h->width, h->height, 32);
        if (!k || !GxImageReservePixels(k)) {
            if (k) GxImageDispose(k);
            GxImageDispose(h);
            return nullptr;
        }
        // Filled row by row, because the stride may be larger than width * 4.
        for (int32_t y = 0; y < k->height; ++y)
            std::memset(k->pixels + size_t(y) * size_t(k->stride), 0xFF, size_t(k->width) * 4);
    }
    // The merge works on two images of equal size, and the base's size wins so that its colours
    // are not resampled.
    if (h->width != k->width || h->height != k->height) {
        GxImage* resampled = GxImageNew(k->width, k->height, 32);
        if (!resampled || !GxImageReservePixels(resampled) || !GxImageResampleInto(resampled, h)) {
            if (resampled) GxImageDispose(resampled);
            GxImageDispose(h);
            GxImageDispose(k);
            return nullptr;
        }
        GxImageDispose(h);
        h = resampled;
    }
    GxImageAlphaFromBrightness(h);
    GxImageMergeMask(k, h);
    // The texture whose raster format and filtering the result takes over: the base if it has a
    // raster, otherwise the height map.
    const GxTexture* source = texture && texture->raster ? texture : bumpMap;
    int32_t w = 0, hh = 0, depth = 0, format = 0;
    GxTexture* result = nullptr;
    if (GxImageBestRasterFormat(k, 4, &w, &hh, &depth, &format)) {
        int32_t flags = 4 | format;
        // The raster keeps its format one byte lower than the creation flags, so a stored 0x80 is
        // tested here as 0x8000.
        if ((int32_t(source->raster->format) << 8) & 0x8000) flags |= 0x8000 | 0x1000;
        GxRaster* raster = GxRasterCreate(w, hh, depth, flags);
        if (raster) {
            // Once a texture has been created from the raster it owns it; if filling or creating
            // fails, the raster must be disposed of separately.
            if (GxRasterFillFromImage(raster, k) && (result = GxTextureCreate(raster)) != nullptr) {
                const uint32_t fa = source->filterAddressing;
                const uint32_t u = (fa >> 8) & 0xF, v = (fa >> 12) & 0xF;
                // The two addressing fields are kept if they agree and cleared otherwise: 0x1102
                // stays 0x1102, while 0x2102 becomes 0x0002. The low filter byte is kept in both
                // cases.
                result->filterAddressing = (fa & 0xFF) | (u == v ? (u << 8 | v << 12) : 0);
                char name[32];
                // Must be formed exactly as in GpMatFXMaterialAssignBumpTexture, which searches
                // the dictionary by this name.
                GpMatFXBumpTextureName(texture ? texture->name : bumpMap->name, bumpMap->name, name);
                GxTextureRename(result, name);
            } else {
                GxRasterDispose(raster);
            }
        }
    }
    GxImageDispose(h);
    GxImageDispose(k);
    return result;
}

// Sets the height map and finds or bakes the texture that goes with it. It depends on the
// material's base texture at the time of the call, so the base should be set first. If baking
// fails, null is returned and the slot keeps the map without a baked texture.
GpMtl* GpMatFXMaterialAssignBumpTexture(GpMtl* material, GxTexture* bumpMap) {
    GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTBUMP);
    if (!s) return nullptr;
    GpMatFXBumpData& b = s->bump;
    ReleaseTexture(b.bumpMap);
    ReleaseTexture(b.bumpTexture);
    b.texelScale = 0;
    if (!bumpMap) {
        // With no map the step size still follows the base texture's width.
        const int32_t w = RasterWidth(material->texture);
        b.texelScale = w ? 1.0f / float(w) : 0.0f;
        return material;
    }
    GxTextureAddRef(bumpMap);
    b.bumpMap = bumpMap;
    // With no pixels to work from, the map is kept, nothing is baked, and the call still succeeds.
    if (RasterWidth(bumpMap) == 0 || (material->texture && RasterWidth(material->texture) == 0)) return material;
    char name[32];
    GpMatFXBumpTextureName(material->texture ? material->texture->name : bumpMap->name, bumpMap->name, name);
    GxTexDictionary* dict = GxTextureDictCurrent();
    // Materials that pair the same two names share one baked texture through the current
    // dictionary.
    GxTexture* t = dict ? GxTextureDictLookup(dict, name) : nullptr;
    if (t) {
        // The dictionary keeps its own hold on the texture, so the slot needs a further reference.
        GxTextureAddRef(t);
    } else {
        t = GpMatFXBumpTextureMake(material->texture, bumpMap);
        if (!t) return nullptr;
        if (dict) GxTextureDictInsert(dict, t);
    }
    b.bumpTexture = t;
    b.texelScale = RasterWidth(t) ? 1.0f / float(RasterWidth(t)) : 0.0f;
    return material;
}

GpMtl* GpMatFXMaterialSetBumpFrame(GpMtl* material, GxFrame* frame) {
    GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTBUMP);
    if (!s) return nullptr;
    // Stored without taking a reference, so the frame must outlive its use here.
    s->bump.frame = frame;
    return material;
}

GpMtl* GpMatFXMaterialSetBumpiness(GpMtl* material, float bumpiness) {
    GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTBUMP);
    if (!s) return nullptr;
    // The record holds the negated value; the getter and the stream writer turn it back.
    s->bump.bumpiness = -bumpiness;
    return material;
}

float GpMatFXMaterialBumpiness(const GpMtl* material) {
    const GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTBUMP);
    // A material without a bump slot answers 0, which looks the same as a bumpiness of zero.
    return s ? -s->bump.bumpiness : 0.0f;
}

GxFrame* GpMatFXMaterialEnvFrame(const GpMtl* material) {
    const GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTENV);
    return s ? s->env.frame : nullptr;
}

GpMtl* GpMatFXMaterialSetEnvFrame(GpMtl* material, GxFrame* frame) {
    GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTENV);
    if (!s) return nullptr;
    s->env.frame = frame;
    return material;
}

GpMtl* GpMatFXMaterialSetEnvTexture(GpMtl* material, GxTexture* texture) {
    GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTENV);
    if (!s) return nullptr;
    // Passing null removes the texture, releasing the one held before.
    TakeTexture(s->env.texture, texture);
    return material;
}

GpMtl* GpMatFXMaterialSetEnvCoefficient(GpMtl* material, float coefficient) {
    GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTENV);
    if (!s) return nullptr;
    s->env.coefficient = coefficient;
    return material;
}

GpMtl* GpMatFXMaterialSetEnvFrameBufferAlpha(GpMtl* material, GxBool on) {
    GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTENV);
    if (!s) return nullptr;
    // Any true value is stored as 1.
    s->env.frameBufferAlpha = on ? 1 : 0;
    return material;
}

GpMtl* GpMatFXMaterialSetDualTexture(GpMtl* material, GxTexture* texture) {
    GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTDUAL);
    if (!s) return nullptr;
    TakeTexture(s->dual.texture, texture);
    return material;
}

GpMtl* GpMatFXMaterialAssignDualBlend(GpMtl* material, int32_t srcBlend, int32_t destBlend) {
    GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTDUAL);
    if (!s) return nullptr;
    // The blend values are stored unchecked. With no texture set, a source blend of 0 looks
    // untouched, so choosing the type again would put the defaults back.
    s->dual.srcBlend = srcBlend;
    s->dual.destBlend = destBlend;
    return material;
}

// Keeps the pointers, not the matrices: later changes to a matrix are seen through the material,
// and the matrices must stay valid while they are set. Null clears one.
void GpMatFXMaterialStoreUVTransforms(GpMtl* material, GxMatrix* base, GxMatrix* dual) {
    GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTUV);
    if (!s) return;
    s->uv.baseTransform = base;
    s->uv.dualTransform = dual;
}

void GpMatFXMaterialFetchUVTransforms(const GpMtl* material, GxMatrix** base, GxMatrix** dual) {
    const GpMatFXSlot* s = SlotOf(material, gpMATFXSLOTUV);
    // Either output may be omitted. Without a UV slot the requested outputs are set to null, so
    // callers need not initialise them.
    if (base) *base = s ? s->uv.baseTransform : nullptr;
    if (dual) *dual = s ? s->uv.dualTransform : nullptr;
}

// Sets the flag and picks the pipeline. The choice between skinned and plain is made once, from
// the geometry attached at this moment, so geometry and skin should be in place first. The atomic
// is returned even if nothing was done; GpMatFXAtomicEnabled tells the outcome.
GpAtomic* GpMatFXAtomicEnable(GpAtomic* atomic) {
    if (!atomic || !Live() || g_fx.atomicOffset < 0) return atomic;
    FlagOf(atomic, g_fx.atomicOffset) = 1;
    // A skinned atomic keeps the skin's drawing, in its effects form.
    if (GpSkinPluginAttached() && atomic->geometry && GpSkinGeometryQuerySkin(atomic->geometry))
        GpSkinAtomicPipelineChoose(atomic, gpSKINPIPEMATFX);
    else
        atomic->pipeline = GpMatFXAtomicPipe();
    return atomic;
}

// Sectors take the effects pipeline directly, with no skin to consider. As with atomics, the
// return value does not show whether the effects were turned on.
GpWorldLeaf* GpMatFXSectorEnable(GpWorldLeaf* sector) {
    if (!sector || !Live() || g_fx.sectorOffset < 0) return sector;
    sector->pipeline = GpMatFXSectorPipe();
    FlagOf(sector, g_fx.sectorOffset) = 1;
    return sector;
}

GxBool GpMatFXAtomicEnabled(const GpAtomic* atomic) {
    // Checks the offset before reading, as a failed attach may have left it negative.
    return atomic && Live() && g_fx.atomicOffset >= 0 && FlagOf(atomic, g_fx.atomicOffset) ? GX_TRUE : GX_FALSE;
}

GxBool GpMatFXSectorEnabled(const GpWorldLeaf* sector) {
    return sector && Live() && g_fx.sectorOffset >= 0 && FlagOf(sector, g_fx.sectorOffset) ? GX_TRUE : GX_FALSE;
}
