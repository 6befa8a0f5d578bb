// CStateController: what a character is playing, as four layers of state.
//
// Each layer holds the state it currently plays, the state its last transit
// leads to, the transit itself and whether it is busy. A transit on layers
// 1 to 3 with a fade time keeps its layer busy until the fade has run out;
// the command channel asks which layers are free before it issues the next
// transit. Playing a transit turns it into the character's animation events
// and into calls on the character itself (fire, reload, select weapon, use,
// die) through CEBaseCharacter's state hooks; what each event column plays
// is data of the character's animation matrices.
//
// Only NPCs and the player get a working controller: Create refuses any
// other owner. The command channel creates, updates first every frame and
// destroys it.
#pragma once
#include <cstdint>

#include "core/cmdchan/charstate.h"

class CStateController {
public:
    struct TLayer {
        int32_t index;
        uint8_t busy;
        float elapsed;
        TTransit transit;
        TCharCmd current;
        TCharCmd target;
        int32_t fading;
    };

    CStateController() = default;
    virtual ~CStateController() = default;

    // Refuses an owner that is neither an NPC nor the player (owner cleared, 1);
    // else every layer takes the record's state. 0.
    virtual int32_t Create(const TCharState* state);
    virtual int32_t Init() { return 0; }
    virtual int32_t Destroy();
    // Advances the fades by the frame time; a finished fade frees its layer.
    virtual int32_t Update();
    // Applies a transit to its layer (1, 2, 3; anything else layer 0). 0.
    virtual int32_t SetState(const TTransit* transit);
    // 1 layer 1, 2 layer 2, 3 layers 1 and 2, other layer 0; layer 3 always.
    virtual void ResetLayer(int32_t n);
    virtual int32_t IsLayerFree(int32_t n) const;
    virtual int32_t IsLayerBusy(int32_t n) const;
    // The OR of the four layers' current states.
    virtual const TCharCmd* GetCurState();
    virtual const TCharCmd* GetLayerState(int32_t n) const;
    // Every layer refreshed, then the OR of their targets.
    virtual const TCharCmd* GetTargetState();
    virtual const TCharCmd* GetLayerTarget(int32_t n);
    virtual const TTransit* GetLayerTransit(int32_t n) const;
    virtual float GetLayerElapsed(int32_t n) const;

    CEBaseCharacter* GetOwner() const { return m_Owner; }
    bool HasLayers() const { return m_HasLayers; }

private:
    const TLayer& Layer(int32_t n) const { return m_Layers[n >= 0 && n < 4 ? n : 0]; }
    void Refresh(TLayer& layer);
    // Plays the transit on the owner (events and character calls); may set
    // the layer's fade time to the length of the action it starts.
    void PlayTransit(TLayer& layer, const TCharCmd& cur);

    CEBaseCharacter* m_Owner = nullptr;
    TLayer m_Layers[4] = {};
    bool m_HasLayers = false;
    TCharCmd m_CurUnion = {0, 0, 0};
    TCharCmd m_TargetUnion = {0, 0, 0};
};

// The words of next that the transit changes, over base.
TCharCmd ApplyTransitWords(const TCharCmd& base, const TTransit& transit);
