// The character state and the transit: the words every driver of a
// character speaks (see cmdchannel.h for the channel that turns input into
// them and statecontroller.h for the controller that plays them).
//
// A character state is three 32-bit words: movestate (where the character
// moves), modifier (how: running, crouched, in the air, weapon raised,
// aiming) and action (one-shot requests: jump, reload, die, fire ...). Each
// bit belongs to one of four animation layers: 0 base, 1 upper body, 2
// locomotion, 3 whole body; the channel changes at most one thing per layer
// and frame, and visits the layers in the order 0, 3, 1, 2.
#pragma once
#include <cstdint>

class CEBaseCharacter;

// Which word of a state a change names.
enum : uint32_t {
    CC_TF_MOVESTATE = 1,
    CC_TF_MODIFIER = 2,
    CC_TF_ACTION = 4,
};

// Movestate bits (valid values: 0, 1, 2, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22).
enum : uint32_t {
    CC_MS_FORWARD = 0x1,
    CC_MS_BACK = 0x2,
    CC_MS_LEFT = 0x10,
    CC_MS_RIGHT = 0x20,
};

// Modifier bits.
enum : uint32_t {
    CC_MD_RUN = 0x1,
    CC_MD_CROUCH = 0x2,
    CC_MD_INAIR = 0x4,
    CC_MD_STANCE = 0x10,     // implies CC_MD_AGRESSIVE
    CC_MD_AGRESSIVE = 0x20,  // weapon raised
    CC_MD_AIM = 0x40,        // implies CC_MD_AGRESSIVE, excludes running
};

// Action bits (one-shot requests).
enum : uint32_t {
    CC_AC_JUMP = 0x1,
    CC_AC_RELOAD = 0x2,
    CC_AC_USE = 0x4,
    CC_AC_DIE = 0x8,
    CC_AC_WEAPON2 = 0x10,
    CC_AC_WEAPON3 = 0x20,
    CC_AC_WEAPON1 = 0x40,
    CC_AC_FIRE = 0x80,
    CC_AC_CLIMB1 = 0x100,
    CC_AC_CLIMB2 = 0x200,
    CC_AC_CLIMB3 = 0x400,
    CC_AC_GESTURE = 0x800,
    CC_AC_ROLL_LEFT = 0x1000,
    CC_AC_ROLL_RIGHT = 0x2000,
    CC_AC_DIE_RANDOM = 0x4000,
    CC_AC_PLAYANIM = 0x8000,
    CC_AC_HIT = 0x10000,
    CC_AC_SPECIAL = 0x20000,
};

struct TCharCmd {
    uint32_t movestate;
    uint32_t modifier;
    uint32_t action;
};

// A state with the character it belongs to (the controller's Create record).
struct TCharState {
    TCharCmd cmd;
    CEBaseCharacter* entity;
};

// "Everything changes" in a transit (used once at start-up).
const int32_t kTransitAll = -1;

// One change of one layer, handed to CStateController::SetState.
struct TTransit {
    int32_t what;  // CC_TF_* bits, or kTransitAll
    int16_t layer;
    TCharCmd next;
    float fadeTime;
    uint32_t animIndex;  // CC_AC_PLAYANIM only
    uint32_t animParam;
};

// The four layers of character state, the state controller's layers: a
// transit changes one layer, and a busy whole-body layer holds the others.
enum : int32_t {
    kCharLayerBase = 0,   // crouch, aim, standing
    kCharLayerUpper = 1,  // the upper body: weapons, fire, reload, hit, stance
    kCharLayerMove = 2,   // locomotion: movestates, run, in air, jump
    kCharLayerWhole = 3,  // the whole body: die, roll, climb, use, gestures
};

// The layer of a modifier or action word: the layer of its first bit in the
// priority list; a word in neither list is reported ("ERROR 0") and counts
// as layer 0.
int32_t ModifierLayer(uint32_t modifier);
int32_t ActionLayer(uint32_t action);
// The layer of a movestate: locomotion for every non-zero value, the base
// layer for standing.
inline int32_t MovestateLayer(uint32_t movestate) { return movestate ? kCharLayerMove : kCharLayerBase; }
// The action bits in their priority order, and the modifier bits in theirs.
extern const uint32_t kActionPriority[18];
extern const uint32_t kModifierPriority[6];
// The four layers in the order the channel visits them.
extern const int32_t layer_by_prirority[4];
