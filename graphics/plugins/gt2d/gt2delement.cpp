// Retained 2D elements: scenes of children sorted by depth, and shapes
// whose nodes fill or stroke a path with a brush.
#include <cstring>

#include "graphics/gxengine.h"
#include "plugins/gt2d/gt2dinternal.h"

namespace {

// Builds trees of 2D elements and draws them through the transformation stack. A scene first
// collects pointers to its children; unlocking it moves them into one array and sorts a separate
// drawing order by depth, and only then does it draw. Rendering walks down the tree, pushing each
// element's matrix and handing scene colour multipliers and offsets on to the children. A changed
// flag on each element decides whether its cached composite matrix is rebuilt or reused.
// Destroying a scene frees its whole subtree.
const uint32_t kElementHint = gxHINTOBJECT | gt2dMODULEELEMENT;
const uint32_t kCoreHint = gxHINTOBJECT | gt2dMODULECORE;

Gt2dElement* NewElement(int32_t type) {
    Gt2dElement* e = static_cast<Gt2dElement*>(GxEngineTake(&gt2d.elementPool, kElementHint));
    if (!e) return nullptr;
    // Zeroing leaves the pointers in the union null, which drawing and destruction test for.
    std::memset(e, 0, sizeof(*e));
    e->type = type;
    e->depth = 666;
    // Starting as changed makes the first draw compute the composite instead of loading the
    // identity set below.
    e->flags = gt2dELEMENTCHANGED | gt2dELEMENTVISIBLE;
    GxMatrixSetIdentity(&e->modelling);
    GxMatrixSetIdentity(&e->composite);
    for (int k = 0; k < 4; ++k) e->multiplier[k] = 1;
    return e;
}

// Puts the element's transformation on the stack; GX_FALSE when no level was free.
GxBool Enter(Gt2dElement* e) {
    // An unchanged element loads its cached composite and ignores the stack top. Whatever alters a
    // matrix above it must therefore set its changed flag, or it stays where it was.
    if (e->flags & gt2dELEMENTCHANGED) {
        // The flag is still set when this fails, so the next draw tries again.
        if (!Gt2dMatrixStackPushMultiply(&e->modelling)) return GX_FALSE;
        e->composite = *Gt2dMatrixStackTop();
        e->flags &= ~uint32_t(gt2dELEMENTCHANGED);
        return GX_TRUE;
    }
    return Gt2dMatrixStackPushLoad(&e->composite);
}

// Brushes are counted and can be shared, and modulation works on the brush itself, so its colours
// are put back after each draw.
struct SavedColours {
    Gt2dBrushEdge top, bottom;
    uint8_t solid[4];
};

SavedColours Save(const Gt2dBrush* b) {
    return {b->top, b->bottom, {b->solid[0], b->solid[1], b->solid[2], b->solid[3]}};
}

void Restore(Gt2dBrush* b, const SavedColours& s) {
    b->top = s.top;
    b->bottom = s.bottom;
    std::memcpy(b->solid, s.solid, 4);
}

void DrawScene(Gt2dElement* scene, const float* m, const float* o) {
    // A scene has no order until it is unlocked, so one still being built draws nothing.
    if (!(scene->flags & gt2dELEMENTVISIBLE) || !scene->u.scene.order) return;
    // Read before Enter, which clears the flag.
    const bool changed = scene->flags & gt2dELEMENTCHANGED;
    if (!Enter(scene)) return;  // too deep: nothing of it is drawn
    float cm[4], co[4];
    for (int k = 0; k < 4; ++k) {
        cm[k] = scene->multiplier[k] * m[k];
        // A scene's own offset is scaled by the multiplier from above, not by its own, since a
        // colour becomes (c * own + offset) * m + o. Offsets are stored on a 0 to 255 scale but
        // handed down divided by 255: an offset of 51 under a multiplier of 1 passes on 0.2.
        co[k] = scene->offset[k] * m[k] / 255 + o[k];
    }
    GxGrowArray* order = scene->u.scene.order;
    for (int32_t i = 0; i < order->count; ++i) {
        Gt2dElement* child = static_cast<Gt2dDrawOrder*>(GxGrowArrayEntry(order, i))->element;
        // The children's composites include this scene's matrix, so they are stale too. A hidden
        // child returns before Enter and keeps the flag until it is shown.
        if (changed) child->flags |= gt2dELEMENTCHANGED;
        Gt2dElementRender(child, cm, co);
    }
    Gt2dMatrixStackPop();
}

void DrawShape(Gt2dElement* shape, const float* m, const float* o) {
    if (!(shape->flags & gt2dELEMENTVISIBLE)) return;
    float sm[4], so[4];
    for (int k = 0; k < 4; ++k) {
        sm[k] = shape->multiplier[k] * m[k];
        // Brings the inherited offset back to the 255 scale: an offset of 10, with m 0.5 and o
        // 0.2, gives 5 + 51 = 56.
        so[k] = shape->offset[k] * m[k] + o[k] * 255;
    }
    if (!Enter(shape)) return;
    GxGrowArray* nodes = shape->u.shape.list->nodes;
    for (int32_t i = 0; i < nodes->count; ++i) {
        Gt2dShapeNode* node = static_cast<Gt2dShapeNode*>(GxGrowArrayEntry(nodes, i));
        // Saved and restored per node, because two nodes may use one brush: a multiplier of 0.5
        // would otherwise reach the second as 0.25.
        const SavedColours saved = Save(node->brush);
        Gt2dBrushModulate(node->brush, sm, so);
        if (node->flags == gt2dSHAPENODEFLAGSOLID)
            Gt2dPathFill(node->path, node->brush);
        else
            Gt2dPathStroke(node->path, node->brush);
        Restore(node->brush, saved);
    }
    Gt2dMatrixStackPop();
}

// Draws nothing: the push only brings the composite up to date, and the inverse is remade just
// when that composite changed.
void UpdatePick(Gt2dElement* e) {
    if (!(e->flags & gt2dELEMENTVISIBLE)) return;
    const bool changed = e->flags & gt2dELEMENTCHANGED;
    if (!Enter(e)) return;
    if (changed && e->u.pick.inverse) GxMatrixInverse(e->u.pick.inverse, &e->composite);
    Gt2dMatrixStackPop();
}

void DrawText(Gt2dElement* e) {
    // Needs the visible bit set and the text-hidden bit clear, tested together.
    if ((e->flags & (gt2dELEMENTVISIBLE | gt2dELEMENTTEXTHIDDEN)) != gt2dELEMENTVISIBLE) return;
    if (!e->u.text.brush || !e->u.text.font || !e->u.text.font->font || !e->u.text.string) return;
    if (!Enter(e)) return;
    const SavedColours saved = Save(e->u.text.brush);
    Gt2dBrushModulate(e->u.text.brush, e->multiplier, e->offset);
    // The element's matrix already places the text, so it starts at the local origin; the advanced
    // position is dropped.
    GxV2d at = {0, 0};
    Gt2dFontDrawString(e->u.text.font->font, e->u.text.string, e->u.text.height, &at, e->u.text.brush);
    Gt2dMatrixStackPop();
    Restore(e->u.text.brush, saved);
}

}  // namespace

GxBool Gt2dElementModuleOpen() {
    gt2d.elementPoolOpen = GxBlockPoolNewInPlace(sizeof(Gt2dElement), 32, 16, 0, &gt2d.elementPool,
                                                 gxHINTGLOBAL | gt2dMODULEELEMENT) != nullptr;
    return gt2d.elementPoolOpen;
}

// Releases the pool alone. Arrays, paths and brushes held by elements are not visited, so scenes
// must be deleted before this.
void Gt2dElementModuleClose() {
    if (gt2d.elementPoolOpen) GxBlockPoolDispose(&gt2d.elementPool);
    gt2d.elementPoolOpen = GX_FALSE;
}

Gt2dElement* Gt2dSceneCreate() {
    Gt2dElement* e = NewElement(gt2dELEMENTSCENE);
    if (!e) return nullptr;
    e->flags |= gt2dELEMENTOPEN;
    // Holds pointers only while the scene is open; unlocking puts an array of whole records in its
    // place.
    e->u.scene.children = GxGrowArrayNew(sizeof(Gt2dElement*), kCoreHint);
    if (!e->u.scene.children) {
        GxEngineGive(&gt2d.elementPool, e);
        return nullptr;
    }
    return e;
}

// The scene takes the element over: unlocking or deleting it gives the element's record back to
// the pool. An element may therefore be added once, to one scene, and the caller's pointer is dead
// after the unlock. Returns the scene, not the child.
Gt2dElement* Gt2dSceneAddChild(Gt2dElement* scene, Gt2dElement* element) {
    // Children can only be added while the scene is being built.
    if (!scene || !element || scene->type != gt2dELEMENTSCENE || !(scene->flags & gt2dELEMENTOPEN)) return nullptr;
    Gt2dElement** slot = static_cast<Gt2dElement**>(GxGrowArrayAppend(scene->u.scene.children, kCoreHint));
    if (!slot) return nullptr;
    *slot = element;
    ++scene->u.scene.childCount;
    return scene;
}

// On failure the scene stays open with its children untouched, so the call can be repeated.
// Unlocking twice does no harm: the second call returns at once.
Gt2dElement* Gt2dSceneUnlock(Gt2dElement* scene) {
    if (!scene || scene->type != gt2dELEMENTSCENE) return nullptr;
    if (!(scene->flags & gt2dELEMENTOPEN)) return scene;
    GxGrowArray* pointers = scene->u.scene.children;
    const int32_t n = pointers->count;
    GxGrowArray* records = GxGrowArrayNew(sizeof(Gt2dElement), kElementHint);
    GxGrowArray* order = GxGrowArrayNew(sizeof(Gt2dDrawOrder), kCoreHint);
    // Room for every child first, so that no record moves once pointed at.
    if (!records || !order || (n > 0 && !GxGrowArrayAppendN(records, n, kElementHint)) ||
        (n > 0 && !GxGrowArrayAppendN(order, n, kCoreHint))) {
        if (records) GxGrowArrayDispose(records);
        if (order) GxGrowArrayDispose(order);
        return nullptr;
    }
    for (int32_t i = 0; i < n; ++i) {
        Gt2dElement* child = *static_cast<Gt2dElement**>(GxGrowArrayEntry(pointers, i));
        Gt2dElement* to = static_cast<Gt2dElement*>(GxGrowArrayEntry(records, i));
        *to = *child;
        // Only the record goes back to the pool; what the child owned now belongs to the copy, so
        // its contents must not be destroyed here.
        GxEngineGive(&gt2d.elementPool, child);
        *static_cast<Gt2dDrawOrder*>(GxGrowArrayEntry(order, i)) = {to, to->depth};
    }
    GxGrowArrayDispose(pointers);
    scene->u.scene.children = records;
    // Besides ending additions, the cleared flag tells Gt2dElementDestroyContents that the array
    // now holds records, not pointers.
    scene->flags &= ~uint32_t(gt2dELEMENTOPEN);
    Gt2dDrawOrder* pairs = n > 0 ? static_cast<Gt2dDrawOrder*>(GxGrowArrayData(order)) : nullptr;
    // Sorts ascending, so the lowest depth is drawn first: 5, 3, 4 becomes 3, 5, 4 and then 3, 4,
    // 5. Equal depths are not swapped with each other, but a swap past them can alter their order.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j)
            if (pairs[j].depth < pairs[i].depth) {
                const Gt2dDrawOrder t = pairs[i];
                pairs[i] = pairs[j];
                pairs[j] = t;
            }
    scene->u.scene.order = order;
    scene->u.scene.resort = 0;
    return scene;
}

// For scenes with a pool record of their own. A child of an unlocked scene lives inside its
// parent's array and must not be passed here. The record is given back even when a child failed.
GxBool Gt2dSceneDelete(Gt2dElement* scene) {
    if (!scene) return GX_FALSE;
    const GxBool ok = Gt2dElementDestroyContents(scene);
    GxEngineGive(&gt2d.elementPool, scene);
    return ok;
}

Gt2dElement* Gt2dShapeCreate() {
    Gt2dElement* e = NewElement(gt2dELEMENTSHAPE);
    if (!e) return nullptr;
    e->flags |= gt2dELEMENTOPEN;
    // The node list is a separate counted block, so that shapes can share it; it starts with a
    // count of one.
    Gt2dNodeList* list = static_cast<Gt2dNodeList*>(GxEngineMalloc(sizeof(Gt2dNodeList), kCoreHint));
    GxGrowArray* nodes = list ? GxGrowArrayNew(sizeof(Gt2dShapeNode), gxHINTOBJECT | gt2dMODULENODES) : nullptr;
    if (!nodes) {
        GxEngineFreeMemory(list);
        GxEngineGive(&gt2d.elementPool, e);
        return nullptr;
    }
    *list = {nodes, 1, nullptr};
    e->u.shape.list = list;
    return e;
}

Gt2dElement* Gt2dShapeAddNode(Gt2dElement* shape, uint32_t flags, Gt2dPath* path, Gt2dBrush* brush) {
    if (!shape || shape->type != gt2dELEMENTSHAPE || !brush) return nullptr;
    Gt2dShapeNode* node =
        static_cast<Gt2dShapeNode*>(GxGrowArrayAppend(shape->u.shape.list->nodes, gxHINTOBJECT | gt2dMODULENODES));
    if (!node) return nullptr;
    *node = {flags, path, brush};
    // The shape holds its own reference to the brush, so the caller keeps theirs. The path is not
    // counted: it passes to the shape, which deletes it with the node list.
    ++brush->refCount;
    return shape;
}

Gt2dElement* Gt2dElementResetMatrix(Gt2dElement* e) {
    if (!e) return nullptr;
    GxMatrixSetIdentity(&e->modelling);
    // Without the flag the next draw would load the old composite and the new matrix would have no
    // effect; scaling and translating set it for the same reason.
    e->flags |= gt2dELEMENTCHANGED;
    return e;
}

Gt2dElement* Gt2dElementScale(Gt2dElement* e, float x, float y) {
    if (!e) return nullptr;
    GxV3d s = {x, y, 1};
    GxMatrixApplyScale(&e->modelling, &s, gxCOMBINEINNER);
    e->flags |= gt2dELEMENTCHANGED;
    return e;
}

Gt2dElement* Gt2dElementTranslate(Gt2dElement* e, float x, float y) {
    if (!e) return nullptr;
    GxV3d t = {x, y, 0};
    GxMatrixApplyTranslation(&e->modelling, &t, gxCOMBINEINNER);
    e->flags |= gt2dELEMENTCHANGED;
    return e;
}

// Starts the walk with neutral colours: multiply by one, add nothing.
Gt2dElement* Gt2dElementDraw(Gt2dElement* scene) {
    static const float one[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 0};
    return Gt2dElementRender(scene, one, zero);
}

// A non-null result means the type was known and a camera was bound, not that anything was drawn;
// a hidden element returns itself as well.
Gt2dElement* Gt2dElementRender(Gt2dElement* e, const float multiplier[4], const float offset[4]) {
    if (!e || !gt2d.camera) return nullptr;
    switch (e->type) {
        case 0: break;
        case gt2dELEMENTSCENE: DrawScene(e, multiplier, offset); break;
        case gt2dELEMENTSHAPE: DrawShape(e, multiplier, offset); break;
        case gt2dELEMENTPICK: UpdatePick(e); break;
        case gt2dELEMENTTEXT: DrawText(e); break;
        default: return nullptr;
    }
    return e;
}

// Frees what `e` owns (a scene's children, recursively; a shape's node list once no shape shares it; a pick
// path; text and brush) but not `e` itself; GX_FALSE for null, an unknown type, or a child that failed.
GxBool Gt2dElementDestroyContents(Gt2dElement* e) {
    if (!e) return GX_FALSE;
    switch (e->type) {
        case gt2dELEMENTSCENE: {
            // Every child is destroyed even when one fails; the result says whether all succeeded.
            GxBool ok = GX_TRUE;
            // The order only points into the children, so it goes without touching them.
            if (e->u.scene.order) GxGrowArrayDispose(e->u.scene.order);
            e->u.scene.order = nullptr;
            GxGrowArray* children = e->u.scene.children;
            if (children) {
                if (e->flags & gt2dELEMENTOPEN) {
                    for (int32_t i = 0; i < children->count; ++i) {
                        Gt2dElement* child = *static_cast<Gt2dElement**>(GxGrowArrayEntry(children, i));
                        // The call stands before "&& ok" so that an earlier failure cannot skip
                        // it.
                        ok = Gt2dElementDestroyContents(child) && ok;
                        GxEngineGive(&gt2d.elementPool, child);
                    }
                } else {
                    // These records are part of the array and are freed with it; giving them to
                    // the pool would hand it memory it never issued.
                    for (int32_t i = 0; i < children->count; ++i)
                        ok = Gt2dElementDestroyContents(static_cast<Gt2dElement*>(GxGrowArrayEntry(children, i))) && ok;
                }
                GxGrowArrayDispose(children);
            }
            e->u.scene.children = nullptr;
            return ok;
        }
        case gt2dELEMENTSHAPE: {
            Gt2dNodeList* list = e->u.shape.list;
            if (list && --list->refCount == 0) {
                for (int32_t i = 0; i < list->nodes->count; ++i) {
                    Gt2dShapeNode* node = static_cast<Gt2dShapeNode*>(GxGrowArrayEntry(list->nodes, i));
                    if (node->path) {
                        Gt2dPathDelete(node->path);
                        Gt2dBrushDelete(node->brush);
                    }
                }
                GxGrowArrayDispose(list->nodes);
                GxEngineFreeMemory(list);
            }
            // Dropping the pointer keeps a second destroy from lowering the shared count again.
            e->u.shape.list = nullptr;
            return GX_TRUE;
        }
        case gt2dELEMENTPICK:
            Gt2dPathDelete(e->u.pick.path);
            e->u.pick.path = nullptr;
            return GX_TRUE;
        case gt2dELEMENTTEXT:
            // The string and a brush reference belong to the element; the font does not, and is
            // left alone.
            GxEngineFreeMemory(e->u.text.string);
            if (e->u.text.brush) Gt2dBrushDelete(e->u.text.brush);
            e->u.text.string = nullptr;
            e->u.text.brush = nullptr;
            return GX_TRUE;
        // An element of type 0 ends here with GX_FALSE, although rendering accepts it.
        default: return GX_FALSE;
    }
}
