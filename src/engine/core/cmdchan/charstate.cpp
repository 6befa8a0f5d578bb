// Layers of the character state bits (see charstate.h).
#include "core/cmdchan/charstate.h"

#include "core/util/utils.h"

const uint32_t kActionPriority[18] = {
    CC_AC_DIE,    CC_AC_DIE_RANDOM, CC_AC_ROLL_LEFT, CC_AC_ROLL_RIGHT, CC_AC_JUMP,    CC_AC_CLIMB1,
    CC_AC_CLIMB2, CC_AC_CLIMB3,     CC_AC_USE,       CC_AC_WEAPON2,    CC_AC_WEAPON3, CC_AC_WEAPON1,
    CC_AC_RELOAD, CC_AC_FIRE,       CC_AC_HIT,       CC_AC_PLAYANIM,   CC_AC_GESTURE, CC_AC_SPECIAL};
const uint32_t kModifierPriority[6] = {CC_MD_INAIR, CC_MD_RUN, CC_MD_CROUCH, CC_MD_STANCE, CC_MD_AGRESSIVE, CC_MD_AIM};
const int32_t layer_by_prirority[4] = {kCharLayerBase, kCharLayerWhole, kCharLayerUpper, kCharLayerMove};

namespace {

int32_t LayerOfAction(uint32_t bit) {
    switch (bit) {
        case CC_AC_RELOAD:
        case CC_AC_WEAPON2:
        case CC_AC_WEAPON3:
        case CC_AC_WEAPON1:
        case CC_AC_FIRE:
        case CC_AC_HIT: return kCharLayerUpper;
        case CC_AC_JUMP: return kCharLayerMove;
        default: return kCharLayerWhole;
    }
}

int32_t LayerOfModifier(uint32_t bit) {
    switch (bit) {
        case CC_MD_STANCE:
        case CC_MD_AGRESSIVE: return kCharLayerUpper;
        case CC_MD_RUN:
        case CC_MD_INAIR: return kCharLayerMove;
        default: return kCharLayerBase;  // crouch, aim
    }
}

}  // namespace

int32_t ActionLayer(uint32_t action) {
    for (uint32_t bit : kActionPriority)
        if (action & bit) return LayerOfAction(bit);
    // The system's own text for a word in neither list.
    KS_ERROR("0");
    return kCharLayerBase;
}

int32_t ModifierLayer(uint32_t modifier) {
    for (uint32_t bit : kModifierPriority)
        if (modifier & bit) return LayerOfModifier(bit);
    // A standing modifier (0) belongs to layer 0 too; any other is reported
    // in the system's own text.
    if (modifier != 0) KS_ERROR("0");
    return kCharLayerBase;
}
