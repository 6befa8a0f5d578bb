// The state controller: what each transit plays on the character (event
// columns with their fade, sync and loop), the character calls it makes,
// and how long the layers stay busy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmdchan/statecontroller.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "win32/engine.h"

namespace {

struct TransitEvent {
    int32_t column;
    float fade;
    int32_t sync;
    int32_t loop;
    bool operator==(const TransitEvent& o) const {
        return column == o.column && fade == o.fade && sync == o.sync && loop == o.loop;
    }
};

std::ostream& operator<<(std::ostream& out, const TransitEvent& e) {
    return out << "{" << e.column << ", " << e.fade << ", " << e.sync << ", " << e.loop << "}";
}

// A weapon of a given hands type.
class HeldWeapon : public CEBaseWeapon {
public:
    explicit HeldWeapon(int32_t type) {
        m_AnimatrixType = type;
        m_Slot = 0;
    }
};

// A player that records what the controller asks of it; reload and weapon
// change take the lengths given, fire and reload are accepted or refused.
class StateRecorder : public CEPlayer {
public:
    std::vector<TransitEvent> events;
    std::vector<int32_t> types;
    std::vector<int32_t> played;
    int32_t accept = 1;
    float eventLength = 0.0f;

    float ApplyAnimEvent(int32_t column, float fade, int32_t sync, int32_t loop) override {
        events.push_back({column, fade, sync, loop});
        return eventLength;
    }
    void SwitchAnimMatrixType(int32_t type) override { types.push_back(type); }
    float PlayAnimation(int32_t index, float) override {
        played.push_back(index);
        return 0.0f;
    }
    int32_t Reload() override { return accept; }
    int32_t Fire() override { return accept; }
    int32_t SelectWeapon(int32_t slot) override { return accept && slot == 1; }
    void Hold(CEBaseItem* weapon) { m_Weapons[0] = weapon; }
};

struct TransitCase {
    const char* name;
    TCharCmd cur;
    int32_t what;
    int16_t layer;
    TCharCmd next;
    float fade;
    std::vector<TransitEvent> events;
};

constexpr float kFade = 0.25f;  // the transits' fade time

}  // namespace

TEST(StateController, EachTransitPlaysItsEventsInOrder) {
    const uint32_t fwd = CC_MS_FORWARD, left = CC_MS_LEFT, run = CC_MD_RUN, crouch = CC_MD_CROUCH, air = CC_MD_INAIR,
                   raised = CC_MD_AGRESSIVE;
    const TransitCase cases[] = {
        // Modifier changes while standing: in the air, landing, crouch, upright.
        {"stand, into the air", {0, 0, 0}, CC_TF_MODIFIER, 2, {0, air, 0}, kFade, {{33, kFade, 0, 2}}},
        {"stand, landing", {0, air, 0}, CC_TF_MODIFIER, 2, {0, 0, 0}, kFade, {{34, kFade, 0, 2}}},
        {"stand, crouch", {0, 0, 0}, CC_TF_MODIFIER, 0, {0, crouch, 0}, kFade, {{7, kFade, 0, 2}}},
        {"stand, upright", {0, crouch, 0}, CC_TF_MODIFIER, 0, {0, 0, 0}, kFade, {{8, kFade, 0, 2}}},
        // A transit's modifier holds its own layer's bits: the weapon raised
        // on layer 1 stays raised when layer 0 crouches or aims (no lowering).
        {"raised, crouch", {0, raised, 0}, CC_TF_MODIFIER, 0, {0, crouch, 0}, kFade, {{7, kFade, 0, 2}}},
        {"raised, aim", {0, raised, 0}, CC_TF_MODIFIER, 0, {0, CC_MD_AIM, 0}, kFade, {{8, kFade, 0, 2}}},
        {"raised, run", {fwd, raised, 0}, CC_TF_MODIFIER, 2, {0, run, 0}, kFade, {{5, kFade, 0, 2}, {1, kFade, 1, 2}}},
        // Modifier changes while moving: the move event follows, in step when the gait changes.
        {"walk, run", {fwd, 0, 0}, CC_TF_MODIFIER, 2, {0, run, 0}, kFade, {{5, kFade, 0, 2}, {1, kFade, 1, 2}}},
        {"run, keep running",
         {fwd, run, 0},
         CC_TF_MODIFIER,
         2,
         {0, run, 0},
         kFade,
         {{5, kFade, 0, 2}, {1, kFade, 0, 2}}},
        {"fall, run on landing",
         {fwd, air, 0},
         CC_TF_MODIFIER,
         2,
         {0, run, 0},
         kFade,
         {{5, kFade, 0, 2}, {34, kFade, 0, 2}}},
        {"walk, crouch", {left, 0, 0}, CC_TF_MODIFIER, 0, {0, crouch, 0}, kFade, {{7, kFade, 0, 2}, {4, kFade, 1, 2}}},
        {"run, walk",
         {fwd, run, 0},
         CC_TF_MODIFIER,
         2,
         {0, 0, 0},
         kFade,
         {{8, kFade, 0, 2}, {6, kFade, 0, 2}, {1, kFade, 1, 2}}},
        {"fall, walk on landing", {fwd, air, 0}, CC_TF_MODIFIER, 2, {0, 0, 0}, kFade, {{34, kFade, 0, 2}}},
        // Movestate changes: the gait first, then the move event.
        {"stand, walk",
         {0, 0, 0},
         CC_TF_MOVESTATE,
         2,
         {fwd, 0, 0},
         kFade,
         {{8, kFade, 0, 2}, {6, kFade, 0, 2}, {1, kFade, 0, 2}}},
        {"walk, turn left",
         {fwd, 0, 0},
         CC_TF_MOVESTATE,
         2,
         {left, 0, 0},
         kFade,
         {{8, kFade, 0, 2}, {6, kFade, 0, 2}, {4, kFade, 1, 2}}},
        {"walk, stop", {fwd, 0, 0}, CC_TF_MOVESTATE, 2, {0, 0, 0}, kFade, {{8, kFade, 0, 2}, {0, kFade, 0, 2}}},
        {"run, forward left",
         {fwd, run, 0},
         CC_TF_MOVESTATE,
         2,
         {fwd | left, run, 0},
         kFade,
         {{5, kFade, 0, 2}, {29, kFade, 1, 2}}},
        {"crouched, back right",
         {0, crouch, 0},
         CC_TF_MOVESTATE,
         2,
         {CC_MS_BACK | CC_MS_RIGHT, crouch, 0},
         kFade,
         {{7, kFade, 0, 2}, {32, kFade, 0, 2}}},
        // Actions.
        {"jump standing", {0, 0, 0}, CC_TF_ACTION, 3, {0, 0, CC_AC_JUMP}, kFade, {{33, kFade, 0, 2}}},
        {"jump moving", {fwd, 0, 0}, CC_TF_ACTION, 3, {fwd, 0, CC_AC_JUMP}, kFade, {}},
        {"reload", {0, 0, 0}, CC_TF_ACTION, 1, {0, 0, CC_AC_RELOAD}, kFade, {{18, kFade, 0, 2}}},
        {"fire", {0, 0, 0}, CC_TF_ACTION, 1, {0, 0, CC_AC_FIRE}, kFade, {{16, 0, 0, 1}}},
        {"second weapon", {0, 0, 0}, CC_TF_ACTION, 1, {0, 0, CC_AC_WEAPON2}, kFade, {{15, 0, 0, 2}}},
        {"first weapon refused", {0, 0, 0}, CC_TF_ACTION, 1, {0, 0, CC_AC_WEAPON1}, kFade, {}},
        {"climb 2", {0, 0, 0}, CC_TF_ACTION, 3, {0, 0, CC_AC_CLIMB2}, kFade, {{11, 0, 0, 2}}},
        {"gesture", {0, 0, 0}, CC_TF_ACTION, 1, {0, 0, CC_AC_GESTURE}, kFade, {{23, 0, 0, 1}}},
        {"roll left", {0, 0, 0}, CC_TF_ACTION, 3, {0, 0, CC_AC_ROLL_LEFT}, kFade, {{28, 0, 0, 2}}},
        {"hit", {0, 0, 0}, CC_TF_ACTION, 1, {0, 0, CC_AC_HIT}, kFade, {{37, 0, 0, 2}}},
        {"special", {0, 0, 0}, CC_TF_ACTION, 3, {0, 0, CC_AC_SPECIAL}, kFade, {{24, 0.3f, 0, 2}}},
    };
    for (const TransitCase& c : cases) {
        SCOPED_TRACE(c.name);
        StateRecorder owner;
        CStateController controller;
        const TCharState state = {c.cur, &owner};
        ASSERT_EQ(controller.Create(&state), 0);
        TTransit t{};
        t.what = c.what;
        t.layer = c.layer;
        t.next = c.next;
        t.fadeTime = c.fade;
        controller.SetState(&t);
        EXPECT_EQ(owner.events, c.events);
        controller.Destroy();
    }
}

TEST(StateController, AnActionKeepsItsLayerBusyForTheLengthOfWhatItStarted) {
    g_FrameTime = 0.1f;
    StateRecorder owner;
    CStateController controller;
    const TCharState state = {{0, 0, 0}, &owner};
    ASSERT_EQ(controller.Create(&state), 0);
    // A reload whose animation lasts 1.2 s holds layer 1 and so layer 1's questions.
    owner.eventLength = 1.2f;
    TTransit reload{};
    reload.what = CC_TF_ACTION;
    reload.layer = 1;
    reload.next = {0, 0, CC_AC_RELOAD};
    reload.fadeTime = 0.3f;
    controller.SetState(&reload);
    EXPECT_FLOAT_EQ(controller.GetLayerTransit(1)->fadeTime, 1.2f);
    EXPECT_FALSE(controller.IsLayerFree(1));
    EXPECT_TRUE(controller.IsLayerBusy(1));
    EXPECT_TRUE(controller.IsLayerFree(0));
    EXPECT_TRUE(controller.IsLayerFree(2));
    for (int i = 0; i < 11; ++i) controller.Update();  // 1.1 s
    EXPECT_FALSE(controller.IsLayerFree(1));
    controller.Update();
    controller.Update();  // 1.3 s
    EXPECT_TRUE(controller.IsLayerFree(1));
    EXPECT_EQ(controller.GetLayerState(1)->action, CC_AC_RELOAD);
    // A transit whose fade comes out 0 never leaves its layer busy.
    TTransit fire{};
    fire.what = CC_TF_ACTION;
    fire.layer = 1;
    fire.next = {0, 0, CC_AC_FIRE};
    fire.fadeTime = 0.3f;
    controller.SetState(&fire);
    EXPECT_TRUE(controller.IsLayerFree(1));
    // A hit holds its layer 0.5 s; a whole-body action holds every layer,
    // and resetting layer 0 frees layer 3 as well.
    TTransit roll{};
    roll.what = CC_TF_ACTION;
    roll.layer = 3;
    roll.next = {0, 0, CC_AC_ROLL_RIGHT};
    controller.SetState(&roll);
    for (int32_t n : {0, 1, 2}) EXPECT_FALSE(controller.IsLayerFree(n)) << n;
    controller.ResetLayer(0);
    for (int32_t n : {0, 1, 2}) EXPECT_TRUE(controller.IsLayerFree(n)) << n;
    controller.Destroy();
}

TEST(StateController, RaisingAndLoweringSwitchTheHandsTypeAndADirectPlayGoesToTheCharacter) {
    StateRecorder owner;
    HeldWeapon pistol(2);
    CStateController controller;
    const TCharState state = {{0, 0, 0}, &owner};
    ASSERT_EQ(controller.Create(&state), 0);
    TTransit raise{};
    raise.what = CC_TF_MODIFIER;
    raise.layer = 1;
    raise.next = {0, CC_MD_AGRESSIVE, 0};
    // Without a weapon the hands are bare (0) whichever way.
    controller.SetState(&raise);
    owner.Hold(&pistol);
    TTransit lower = raise;
    lower.next = {0, 0, 0};
    controller.SetState(&lower);
    controller.SetState(&raise);
    controller.SetState(&lower);
    EXPECT_EQ(owner.types, std::vector<int32_t>({0, 2, 3, 2}));
    EXPECT_EQ(owner.events, std::vector<TransitEvent>({{19, 0, 0, 2}, {20, 0, 0, 2}, {19, 0, 0, 2}, {20, 0, 0, 2}}));
    TTransit play{};
    play.what = CC_TF_ACTION;
    play.layer = 3;
    play.next = {0, 0, CC_AC_PLAYANIM};
    play.animIndex = 14;
    controller.SetState(&play);
    EXPECT_EQ(owner.played, std::vector<int32_t>({14}));
    owner.Hold(nullptr);
    controller.Destroy();
}
