// The command channel: input words to a wanted state, transits per layer,
// queued actions, the damage record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/cmdchan/statecontroller.h"
#include "core/entities/items.h"
#include "../game/game_fixture.h"
#include "physics/charphys.h"
#include "support/sample_data.h"

namespace {

using ks_test::GameTest;

// The player's channel as the engine makes it, bound to a spawned player
// that holds a rifle (slot 1, ammunition type 0).
class ChannelTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so this one has to
        // check for it before it uses the game.
        if (HasFatalFailure()) return;
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        UseWorld({ks_test::FloorQuad(-50, -50, 50, 50, 0)});
        player = static_cast<CEPlayer*>(
            Spawn("player { name p origin { 4 0 4 } entity weapon { name rifle itm.id 2 itm.slot 1 itm.clipsize 30 "
                  "itm.ammotype 0 itm.cooldowntime 0 } }"));
        ASSERT_NE(player, nullptr);
        // Spawning the player is what sets g_pPlayer. It has to happen before the controller is
        // set up, because the channel finds its character there.
        ASSERT_EQ(g_pPlayer, player);
        rifle = player->GetWeapon(1);
        ASSERT_NE(rifle, nullptr);
        // A weapon is ready once its cool-down has passed since its last use (0).
        g_GameTime = 1.0f;
        // A null owner makes this the player's channel, which takes up g_pPlayer later. A channel
        // created with a character sets up its controller in Init.
        channel.Create(nullptr);
        ASSERT_EQ(channel.Init(), 0);
        // The player's channel binds g_pPlayer at its first frame (or here).
        ASSERT_EQ(channel.SetUpController(), 0);
        ASSERT_NE(channel.Controller(), nullptr);
        // The action words live in the global command manager, so they are cleared to start each
        // test with nothing pressed.
        ClearWords();
    }
    void TearDown() override {
        // The channel refers to the player, which belongs to the game, so it is destroyed before
        // the game is.
        channel.Destroy();
        GameTest::TearDown();
    }
    static void ClearWords() {
        for (int32_t i = 0; i < kActionCount; ++i) g_pCmdManager->ClearAction(i);
    }
    // Raises the action words of the named commands for the next frames.
    static void Press(const std::vector<const char*>& commands) {
        // The new list replaces the old one, so Press({}) releases everything. Frames does not run
        // the command manager's own frame, so the words stay raised until the next Press.
        ClearWords();
        for (const char* name : commands) g_pCmdManager->OnAction(g_pCmdManager->FindCmd(name));
    }
    // Runs n channel frames (with the clocks).
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            // The clocks move before the channel runs, so it sees the time of the current frame.
            // One step is 0.02 s, which turns a 0.2 s fade into 10 frames.
            g_TotalTime += g_FrameTime;
            g_GameTime += g_FrameTime;
            channel.Frame();
        }
    }
    const TCharCmd& Played() { return *channel.Controller()->GetCurState(); }

    CEPlayer* player = nullptr;
    CEBaseItem* rifle = nullptr;
    CCmdChannel channel;
};

// Fills a plain array for CalcFinalState without going through the command manager. Every word is
// cleared first, so the array may be reused, and the returned 0 carries no result.
int32_t Words(std::initializer_list<int32_t> on, int32_t* words) {
    for (int32_t i = 0; i < kActionCount; ++i) words[i] = 0;
    for (int32_t w : on) words[w] = 1;
    return 0;
}

// One row of input and expected result for CalcFinalState. The words, the played modifier, the
// rifle's ammunition and the earlier firing flag go in; the three parts of the wanted state and
// the flag checks come out.
struct MapCase {
    std::initializer_list<int32_t> words;
    uint32_t curModifier;
    int32_t clip, spare;
    bool firingBefore;
    uint32_t movestate, modifier, action;
    // Bits in flagsOn must all be set afterwards and bits in flagsOff must all be clear. A 0 in
    // either checks nothing.
    uint32_t flagsOn, flagsOff;
    const char* what;
};

TEST_F(ChannelTest, ActionWordsAndThePlayedStateGiveTheWantedState) {
    // Firing depends on the ammunition. With 30 in the clip the weapon is raised and fires, with 0
    // and no spare it still fires but is not raised, and with 0 and 5 spare it reloads instead and
    // the firing flag stays off. A jump adds a roll only when the movement is purely sideways.
    const MapCase cases[] = {
        {{kActForward}, 0, 30, 0, false, CC_MS_FORWARD, 0, 0, 0, 0, "forward"},
        {{kActForward, kActBack}, 0, 30, 0, false, CC_MS_FORWARD, 0, 0, 0, 0, "forward wins over back"},
        {{kActBack, kActMoveLeft, kActMoveRight},
         0,
         30,
         0,
         false,
         CC_MS_BACK | CC_MS_LEFT,
         0,
         0,
         0,
         0,
         "left wins over right"},
        {{kActForward, kActRun}, 0, 30, 0, false, CC_MS_FORWARD, CC_MD_RUN, 0, 0, 0, "run while moving"},
        {{kActRun}, 0, 30, 0, false, 0, 0, 0, 0, 0, "no run standing"},
        {{kActForward, kActRun, kActCrouch},
         0,
         30,
         0,
         false,
         CC_MS_FORWARD,
         CC_MD_CROUCH,
         0,
         0,
         0,
         "crouch replaces run"},
        {{kActAction1}, 0, 30, 0, false, 0, CC_MD_AGRESSIVE, CC_AC_FIRE, CC_FL_FIRING, 0, "fire raises and fires"},
        {{}, 0, 30, 0, true, 0, 0, 0, 0, CC_FL_FIRING, "the first action released ends the firing"},
        {{kActAction1}, 0, 0, 0, false, 0, 0, CC_AC_FIRE, CC_FL_FIRING, 0, "empty clip, no spare: still fires"},
        {{kActAction1}, 0, 0, 5, false, 0, 0, CC_AC_RELOAD, 0, CC_FL_FIRING, "empty clip, spare: reloads"},
        {{kActAction2}, 0, 30, 0, false, 0, CC_MD_AGRESSIVE, 0, 0, CC_FL_AIMING, "second action raises"},
        {{kActAction2}, CC_MD_AGRESSIVE, 30, 0, false, 0, CC_MD_AIM, 0, CC_FL_AIMING, 0, "raised: aims"},
        {{}, CC_MD_AIM, 30, 0, false, 0, CC_MD_AGRESSIVE, 0, 0, CC_FL_AIMING, "aiming keeps raised"},
        {{kActJump, kActReloadWeapon}, 0, 30, 0, false, 0, 0, CC_AC_JUMP, 0, 0, "jump first"},
        {{kActReloadWeapon, kActUse}, 0, 30, 0, false, 0, 0, CC_AC_RELOAD, 0, 0, "reload before use"},
        {{kActUse, kActWeapon2}, 0, 30, 0, false, 0, 0, CC_AC_USE, 0, 0, "use before weapon 2"},
        {{kActWeapon3}, 0, 30, 0, false, 0, 0, CC_AC_WEAPON3, 0, 0, "weapon 3"},
        {{kActSwitchWeapon}, 0, 30, 0, false, 0, 0, 0, 0, 0, "switch: slot 1, nothing in slot 2"},
        {{kActJump, kActMoveLeft},
         0,
         30,
         0,
         false,
         CC_MS_LEFT,
         0,
         CC_AC_JUMP | CC_AC_ROLL_LEFT,
         0,
         0,
         "jump sideways rolls"},
        {{kActJump, kActMoveRight, kActForward},
         0,
         30,
         0,
         false,
         CC_MS_FORWARD | CC_MS_RIGHT,
         0,
         CC_AC_JUMP,
         0,
         0,
         "jump diagonally does not roll"},
    };
    for (const MapCase& c : cases) {
        rifle->SetClip(c.clip);
        player->SetAmmo(0, c.spare);
        // The flags are written anew for each row, so firing or aiming from the row before cannot
        // carry over.
        channel.SetFlags(CC_FL_INITIAL | (c.firingBefore ? static_cast<uint32_t>(CC_FL_FIRING) : 0u));
        int32_t words[kActionCount];
        Words(c.words, words);
        TCharCmd final = {0, 0, 0};
        // Only the played modifier matters to these rows, so the played movestate and action stay
        // 0.
        const TCharCmd cur = {0, c.curModifier, 0};
        ASSERT_EQ(channel.CalcFinalState(words, &final, &cur), 0) << c.what;
        EXPECT_EQ(final.movestate, c.movestate) << c.what;
        EXPECT_EQ(final.modifier, c.modifier) << c.what;
        EXPECT_EQ(final.action, c.action) << c.what;
        EXPECT_EQ(channel.Flags() & c.flagsOn, c.flagsOn) << c.what;
        EXPECT_EQ(channel.Flags() & c.flagsOff, 0u) << c.what;
    }
}

TEST_F(ChannelTest, AlwaysRunTurnsTheRunKeyAround) {
    // With this set, forward alone runs and forward with the run key walks.
    channel.SetAlwaysRun(1);
    int32_t words[kActionCount];
    const TCharCmd cur = {0, 0, 0};
    TCharCmd final = {0, 0, 0};
    Words({kActForward}, words);
    channel.CalcFinalState(words, &final, &cur);
    EXPECT_EQ(final.modifier, CC_MD_RUN);
    // The result is cleared so that the run bit from the first call cannot be mistaken for one
    // from the second.
    final = {0, 0, 0};
    Words({kActForward, kActRun}, words);
    channel.CalcFinalState(words, &final, &cur);
    EXPECT_EQ(final.modifier, 0u);
}

// The move graph: the next movestate from the played towards the wanted one.
TEST(MoveGraph, DirectChangesAndTheirDetours) {
    // Here 0x1 is forward, 0x20 is right and 0x0 is standing. A change between opposed or
    // unrelated directions takes a detour, and crouching alters it: 0x1 to 0x20 stops at 0x0 when
    // upright but is direct when crouched. From 0x11 to 0x21 the side bit is dropped first, which
    // gives 0x1.
    const struct {
        uint32_t from, to;
        bool crouched;
        uint32_t next;
    } cases[] = {
        {0x0, 0x21, false, 0x21}, {0x1, 0x21, false, 0x21}, {0x1, 0x20, false, 0x0},   {0x1, 0x20, true, 0x20},
        {0x2, 0x22, false, 0x22}, {0x2, 0x1, false, 0x0},   {0x10, 0x20, false, 0x0},  {0x10, 0x20, true, 0x1},
        {0x20, 0x10, true, 0x1},  {0x11, 0x21, false, 0x1}, {0x21, 0x20, false, 0x20}, {0x12, 0x22, false, 0x2},
        {0x22, 0x12, false, 0x2}, {0x22, 0x1, false, 0x0},  {0x11, 0x0, false, 0x0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NextMovestate(c.from, c.to, c.crouched), c.next) << std::hex << c.from << " -> " << c.to;
    uint32_t next = 0;
    // The result is 0 while a step remains and 1 when the played modifier already equals the
    // wanted one. Each call gives one step, so going from run to crouch passes through 0.
    EXPECT_EQ(CmdChan_CalcModifier(CC_MD_RUN, CC_MD_CROUCH, &next), 0);
    EXPECT_EQ(next, 0u) << "the run ends before the crouch starts";
    // Only the in-air bit goes in this step. The run bit stays for a later one.
    EXPECT_EQ(CmdChan_CalcModifier(CC_MD_INAIR | CC_MD_RUN, CC_MD_AGRESSIVE, &next), 0);
    EXPECT_EQ(next, CC_MD_RUN) << "in the air goes first";
    EXPECT_EQ(CmdChan_CalcModifier(CC_MD_AIM, CC_MD_AIM, &next), 1);
}

TEST_F(ChannelTest, EachLayerTakesOneTransitAFrameInTheOrderZeroThreeOneTwo) {
    // Forward: one move transit on the legs (0.2 s), played when the fade ends.
    Press({"forward"});
    Frames(1);
    const TTransit* legs = channel.Controller()->GetLayerTransit(2);
    EXPECT_EQ(legs->what, static_cast<int32_t>(CC_TF_MOVESTATE));
    EXPECT_EQ(legs->next.movestate, CC_MS_FORWARD);
    EXPECT_FLOAT_EQ(legs->fadeTime, 0.2f);
    EXPECT_TRUE(channel.Controller()->IsLayerBusy(2));
    EXPECT_EQ(channel.Flags() & CC_FL_STANDING, 0u);
    // The first frame started the transit and these ten cover its 0.2 s. The movestate counts as
    // played only when the fade is over.
    Frames(10);
    EXPECT_EQ(Played().movestate, CC_MS_FORWARD);
    // Forward and right together: forward-right in one transit.
    Press({"forward", "moveright"});
    Frames(11);
    EXPECT_EQ(Played().movestate, CC_MS_FORWARD | CC_MS_RIGHT);
    // Right alone from forward-right stops first (upright), then goes right.
    Press({"moveright"});
    Frames(1);
    // Dropping the forward bit is a single transit, with no stop in between.
    EXPECT_EQ(channel.Controller()->GetLayerTransit(2)->next.movestate, CC_MS_RIGHT) << "0x21 -> 0x20 is direct";
    Frames(10);
    Press({"forward"});
    Frames(1);
    EXPECT_EQ(channel.Controller()->GetLayerTransit(2)->next.movestate, 0u) << "0x20 -> 0x1 goes through standing";
    Frames(11);
    EXPECT_EQ(Played().movestate, CC_MS_FORWARD);
    // Fire with the weapon lowered raises it first (layer 1), the shot comes in a later frame.
    Press({"forward", "action1"});
    Frames(1);
    const TTransit* upper = channel.Controller()->GetLayerTransit(1);
    EXPECT_EQ(upper->what, static_cast<int32_t>(CC_TF_MODIFIER));
    EXPECT_EQ(upper->next.modifier, CC_MD_AGRESSIVE);
    EXPECT_FLOAT_EQ(upper->fadeTime, 0.3f);
    // The 0.3 s fade takes 15 frames of 0.02 s. The sixteenth leaves room for the shot's transit
    // to start on the same layer.
    Frames(16);
    EXPECT_NE(Played().modifier & CC_MD_AGRESSIVE, 0u);
    EXPECT_EQ(channel.Controller()->GetLayerTransit(1)->next.action, CC_AC_FIRE) << "then the shot";
}

TEST_F(ChannelTest, CrouchAfterRunFollowsTheRunsEndAndAJumpWhileCrouchedDoesNothing) {
    Press({"forward"});
    // Twelve frames are the one that starts the transit, the ten of its 0.2 s fade and one to
    // spare.
    Frames(12);
    Press({"forward", "mod_run"});
    Frames(12);
    // The rest of the test means something only if the run is really being played at this point.
    ASSERT_EQ(Played().modifier, CC_MD_RUN);
    Press({"forward", "mod_crouch"});
    Frames(1);
    EXPECT_EQ(channel.Controller()->GetLayerTransit(2)->next.modifier, 0u) << "the run ends first";
    Frames(12);
    EXPECT_EQ(Played().modifier, CC_MD_CROUCH);
    EXPECT_TRUE(channel.IsCrouched());
    // The crouch word is repeated because Press drops whatever it is not given, and standing up
    // would allow the jump.
    Press({"forward", "mod_crouch", "jump"});
    Frames(2);
    EXPECT_EQ(Played().action & CC_AC_JUMP, 0u);
    // The jump is missing from the wanted state as well as the played one, so it is dropped and
    // not merely put off.
    EXPECT_EQ(channel.FinalState().action & CC_AC_JUMP, 0u);
}

TEST_F(ChannelTest, AJumpWhileStrafingLeftRollsAndDoesNotJump) {
    Press({"moveleft"});
    Frames(12);
    Press({"moveleft", "jump"});
    Frames(1);
    // The wanted state holds both the jump and the left roll. Layer 3 is served before layer 2, so
    // the roll is taken there and the legs do not start a jump.
    const TTransit* whole = channel.Controller()->GetLayerTransit(3);
    EXPECT_EQ(whole->next.action, CC_AC_ROLL_LEFT);
    EXPECT_NE(channel.Flags() & CC_FL_ROLLING, 0u);
    EXPECT_NE(channel.Controller()->GetLayerTransit(2)->next.action, CC_AC_JUMP);
}

TEST_F(ChannelTest, AfterAShotTheWeaponStaysRaisedForTheHoldOfNonReloadingTime) {
    Press({"action1"});
    Frames(1);
    ASSERT_TRUE(channel.HoldRunning());
    // The hold has to outlast the key, so the trigger is released before the time is counted.
    Press({});
    Frames(69);  // 1.38 s after the shot's frame
    EXPECT_TRUE(channel.HoldRunning());
    // The hold still runs after 69 frames (1.38 s) and is over after 72 (1.44 s), so its length
    // lies between the two.
    Frames(3);
    EXPECT_FALSE(channel.HoldRunning());
}

TEST_F(ChannelTest, QueuedActionsDeathStaysAndAHitReactionPlays) {
    // A hit reaction from the damage handler reaches its transit on layer 1.
    channel.OnAnimEvent(3);
    // The event only queues the reaction. It becomes a transit in the next channel frame, which
    // also empties the queue.
    EXPECT_EQ(channel.PendingActions(), CC_AC_HIT);
    Press({});
    Frames(1);
    const TTransit* upper = channel.Controller()->GetLayerTransit(1);
    EXPECT_EQ(upper->next.action, CC_AC_HIT);
    EXPECT_FLOAT_EQ(upper->fadeTime, 0.5f);
    EXPECT_EQ(channel.PendingActions(), 0u);
    // Death cannot be replaced by a later queued action.
    channel.QueueAction(CC_AC_DIE);
    channel.QueueAction(CC_AC_RELOAD);
    // A reload queued after the death is discarded and does not wait behind it.
    EXPECT_EQ(channel.PendingActions(), CC_AC_DIE);
    // These 0.6 s give the queued death time to be played, since the channel is disabled then and
    // not when the death is queued.
    Frames(30);
    EXPECT_EQ(channel.IsEnabled(), 0) << "a played death disables the channel";
    EXPECT_EQ(channel.CharPhys()->IsEnabled(), 0);
}

TEST_F(ChannelTest, DirectionsAreHorizontalUnitVectorsAndAVerticalOneIsRefused) {
    // The height is dropped and the rest scaled to length 1, so (0, 5, 2) becomes (0, 0, 2) and
    // then (0, 0, 1).
    const float north[3] = {0, 5, 2};
    EXPECT_EQ(channel.SetCharDirection(north), 0);
    EXPECT_FLOAT_EQ(channel.CharDirection()[2], 1.0f);
    EXPECT_FLOAT_EQ(channel.CharDirection()[1], 0.0f);
    testing::internal::CaptureStderr();
    // Without its height this vector has length 0 and cannot be scaled to a unit vector, so the
    // call returns 1 and changes nothing.
    const float up[3] = {0, 1, 0};
    EXPECT_EQ(channel.SetCharDirection(up), 1);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ERROR VecNorm(m_char_direction) > FLT_EPSILON"), std::string::npos) << out;
    EXPECT_FLOAT_EQ(channel.CharDirection()[2], 1.0f) << "the old direction stays";
    // An externally driven channel turns its owner to the direction.
    const TCharCmd standing = {0, 0, 0};
    // Passing a state makes the channel follow it instead of the action words and clears
    // CC_FL_INPUT. Passing null, as below, gives control back to the input and leaves the
    // on-ground flag set too.
    channel.SetCharState(&standing);
    const float east[3] = {1, 0, 0};
    channel.SetCharDirection(east);
    Frames(1);
    float angles[3];
    player->GetAngles(angles);
    // Facing along +x is a first angle of -90 degrees.
    EXPECT_NEAR(angles[0], -90.0f, 1e-3f);
    EXPECT_EQ(channel.TestFlag(CC_FL_INPUT), 0u);
    channel.SetCharState(nullptr);
    EXPECT_EQ(channel.TestFlag(CC_FL_INPUT | CC_FL_ONGROUND), CC_FL_INPUT | CC_FL_ONGROUND);
}

// A character the state controller refuses (neither an NPC nor the player).
class COtherCharacter : public CEBaseCharacter {
public:
    int32_t GetTypeId() override { return 4200; }
};

TEST_F(ChannelTest, ASetUpThatFailsKeepsTheChannelDisabledWithNothingHalfMade) {
    COtherCharacter other;
    CCmdChannel refused;
    // With an owner given, Init tries to make the controller at once, so the refusal shows in its
    // result.
    refused.Create(&other);
    testing::internal::CaptureStderr();
    EXPECT_EQ(refused.Init(), 1);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ERROR m_controller->Create(&state)"), std::string::npos) << out;
    EXPECT_EQ(refused.IsEnabled(), 0);
    EXPECT_EQ(refused.Controller(), nullptr);
    EXPECT_EQ(refused.CharPhys(), nullptr);
    // A disabled channel can still be given frames: it returns 0 without needing the controller it
    // lacks.
    EXPECT_EQ(refused.Frame(), 0);
    EXPECT_EQ(refused.GetCharState(), nullptr);
    // Destroy has to cope with a channel that has neither a controller nor character physics.
    refused.Destroy();
}

TEST(DamageRecord, InitClearsAllButThePoseAndKillTakesAThousand) {
    TDamageInfo info;
    // The value 7 is a marker that Init would have to overwrite if it cleared the pose.
    for (float& p : info.pose) p = 7.0f;
    info.damage = 5.0f;
    info.hitPart = 3;
    info.impulse[1] = 2.0f;
    info.Init();
    EXPECT_EQ(info.attacker, nullptr);
    // No hit part is recorded as -1, not 0.
    EXPECT_EQ(info.hitPart, -1);
    EXPECT_FLOAT_EQ(info.damage, 0.0f);
    EXPECT_FLOAT_EQ(info.impulse[1], 0.0f);
    EXPECT_FLOAT_EQ(info.pose[5], 7.0f) << "the pose is not touched";
    // No character is needed for the fixed part of the record: damage 1000, direction straight up
    // and an upward impulse of 10.
    MakeKillDamage(nullptr, &info);
    EXPECT_FLOAT_EQ(info.damage, 1000.0f);
    EXPECT_FLOAT_EQ(info.direction[1], 1.0f);
    EXPECT_FLOAT_EQ(info.impulse[1], 10.0f);
}

TEST_F(ChannelTest, KillingDamageQueuesTheDeathAndFillsTheChannelsRecord) {
    TDamageInfo info;
    MakeKillDamage(player, &info);
    // The hit position comes from the character, which was spawned at x = 4.
    EXPECT_FLOAT_EQ(info.hitPos[0], 4.0f);
    ASSERT_EQ(DeliverDamage(player, &info), 0);
    EXPECT_EQ(player->IsDead(), 1);
    EXPECT_EQ(player->GetTraceClass(), 4096);
    // No channel frame has run since the damage, so the death is still waiting in the queue
    // although the player already counts as dead.
    EXPECT_EQ(channel.PendingActions(), CC_AC_DIE);
    ASSERT_NE(channel.GetDamageInfo(), nullptr);
    EXPECT_FLOAT_EQ(channel.GetDamageInfo()->hitPos[0], 4.0f);
    EXPECT_FLOAT_EQ(channel.GetDamageInfo()->pose[0], 4.0f);
    // Damage without a target is refused with 1, where a delivery that worked gave 0.
    EXPECT_EQ(DeliverDamage(nullptr, &info), 1);
}

}  // namespace

// The channel drives the player it took up; when that player leaves the
// game (a level unloads, the game ends) the channel lets go of it at once,
// so nothing later reaches a deleted character, and takes up the next
// player at its next frame.
TEST_F(ChannelTest, APlayerLeavingTheGameIsLetGoAndTheNextPlayerIsTakenUp) {
    // The game reaches the channel through this global, so the test's channel stands in for it
    // during the removal. The old one is put back at the end for whatever runs later.
    CCmdChannel* const saved = g_pCmdChannel;
    g_pCmdChannel = &channel;
    g_pGame->RemoveEntity(player);
    // The entity is gone after its removal, so the fixture's pointer is cleared as well.
    player = nullptr;
    // This is checked before any frame runs, because the channel must let go during the removal
    // itself.
    EXPECT_EQ(channel.GetBaseChar(), nullptr);
    EXPECT_EQ(channel.Controller(), nullptr);
    CEBase* next = Spawn("player { name q origin { 8 0 8 } }");
    ASSERT_NE(next, nullptr);
    // One frame is enough for the channel to find the new player and make a controller for it.
    Frames(1);
    EXPECT_EQ(static_cast<CEBase*>(channel.GetBaseChar()), next);
    EXPECT_NE(channel.Controller(), nullptr);
    g_pCmdChannel = saved;
}
