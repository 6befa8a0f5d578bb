// Behaviour patterns: reading "pattern.c", a player's timing of its events
// and actions, start and stop events, looping, enabling, reloading and
// broadcast events, with a brain that records what it is told.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/ai/patterns/ai_pattern.h"
#include "core/parser/parser.h"
#include "core/util/utils.h"
#include "win32/filesystem.h"
#include "../parser/test_fs.h"
#include "support/sample_data.h"

namespace {

struct RecordingBrain : IAI_PatternBrain {
    void PatternSetMove(uint32_t ms, uint32_t mod) override { calls.push_back("move " + N(ms) + " " + N(mod)); }
    void PatternQueueAction(uint32_t a) override { calls.push_back("act " + N(a)); }
    void AimAtEnemy() override { calls.push_back("aim"); }
    void FaceLastKnownPos() override { calls.push_back("lkp"); }
    void FaceEnemy() override { calls.push_back("face"); }
    void Event(const char* name) override {
        calls.push_back(std::string("event ") + name);
        for (CAI_Pattern* p : patterns) p->Event(name);
    }
    void TurnBy(float deg, float t) override { calls.push_back("rot " + N(deg) + " " + N(t)); }
    void EnablePattern(const char* group, int32_t on) override {
        calls.push_back(std::string(on ? "enable " : "disable ") + group);
        for (CAI_Pattern* p : patterns)
            if (p->GetGroupName() == group) p->Enable(on);
    }
    void SetPatternControl(int32_t on) override { control.push_back(on); }
    int32_t IsAwake() override { return awake; }

    static std::string N(float v) {
        char b[32];
        snprintf(b, sizeof(b), "%g", double(v));
        return b;
    }
    int Count(const std::string& call) const {
        int n = 0;
        for (const std::string& c : calls) n += c == call;
        return n;
    }
    std::vector<std::string> calls;
    std::vector<int32_t> control;
    std::vector<CAI_Pattern*> patterns;
    int32_t awake = 1;
};

const char* kPatterns =
    "// a dodge and a taunt\n"
    "pattern dodge { move(1 0) 0.5 0 act(128) 0.25 0 }\n"
    "pattern spin { rot(90 0.5) 0.25 0 }\n"
    "pattern swerve { rot(-5 1) 1 0 con(hello) 0 0 }\n"
    "stray words here\n"
    "group bumped { event_start { ON_BUMP ON_DAMAGE } event_stop { ON_SEE_ENEMY } dodge }\n"
    "group circle { event_start { GO } looped spin }\n"
    "group default_watch { event_start { WATCH } swerve spin }\n";

class PatternTest : public testing::Test {
protected:
    void SetUp() override {
        previous = g_pPatternManager;
        g_pPatternManager = &manager;
        CParser parser;
        parser.LoadFromMemory(kPatterns);
        manager.Parse(&parser);
        SetRandomState(11);
    }
    void TearDown() override {
        for (CAI_Pattern* p : brain.patterns) delete p;
        g_pPatternManager = previous;
    }
    CAI_Pattern* Player(const char* group) {
        brain.patterns.push_back(new CAI_Pattern(&brain, group));
        return brain.patterns.back();
    }

    CPatternManager manager;
    CPatternManager* previous = nullptr;
    RecordingBrain brain;
};

}  // namespace

TEST_F(PatternTest, TheFileGivesPatternsGroupsAndTheirArguments) {
    ASSERT_EQ(manager.GetPatternCount(), 3);
    const CAI_Pattern* dodge = manager.FindPattern("dodge");
    ASSERT_NE(dodge, nullptr);
    ASSERT_EQ(dodge->EventCount(), 2);
    EXPECT_EQ(dodge->GetEvent(0)->action, "move");
    EXPECT_EQ(dodge->GetEvent(0)->numbers, (std::vector<float>{1, 0}));
    EXPECT_FLOAT_EQ(dodge->GetEvent(0)->time, 0.5f);
    EXPECT_EQ(dodge->GetEvent(1)->numbers, std::vector<float>{128});
    // "-5" is a text argument: rot has one number.
    const CAI_Pattern* swerve = manager.FindPattern("swerve");
    EXPECT_EQ(swerve->GetEvent(0)->strings, std::vector<std::string>{"-5"});
    EXPECT_EQ(swerve->GetEvent(0)->numbers, std::vector<float>{1});
    EXPECT_EQ(swerve->GetEvent(1)->strings, std::vector<std::string>{"hello"});

    ASSERT_EQ(manager.GetGroupCount(), 3);
    const TPatternGroup* bumped = manager.FindGroup("bumped");
    ASSERT_NE(bumped, nullptr);
    EXPECT_EQ(bumped->startEvents, (std::vector<std::string>{"ON_BUMP", "ON_DAMAGE"}));
    EXPECT_EQ(bumped->stopEvents, std::vector<std::string>{"ON_SEE_ENEMY"});
    EXPECT_EQ(bumped->members, std::vector<std::string>{"dodge"});
    EXPECT_EQ(bumped->looped, 0);
    EXPECT_EQ(manager.FindGroup("circle")->looped, 1);
    EXPECT_EQ(manager.GetGroup(2)->members, (std::vector<std::string>{"swerve", "spin"}));
    EXPECT_EQ(manager.GetGroup(3), nullptr);
    EXPECT_EQ(manager.GetGroup(-1), nullptr);
    EXPECT_EQ(manager.FindGroup("Bumped"), nullptr);
    EXPECT_EQ(manager.FindAction("rot")->moves, 0);
    EXPECT_EQ(manager.FindAction("act")->moves, 1);
    EXPECT_EQ(manager.FindAction("walk"), nullptr);
}

// A group whose last item is "looped" takes the "}" after it for a member
// name and reads the next block's words as members, up to a "}" that comes
// right after one of them.
TEST(PatternFile, ALoopedGroupEndingTheListSwallowsTheBrace) {
    CPatternManager manager;
    CParser parser;
    parser.LoadFromMemory("group g { spin looped } pattern p { act(1) 1 0 }\n");
    manager.Parse(&parser);
    ASSERT_EQ(manager.GetGroupCount(), 1);
    EXPECT_EQ(manager.GetGroup(0)->members,
              (std::vector<std::string>{"spin", "}", "pattern", "p", "{", "act", "(", "1", ")", "1", "0"}));
    EXPECT_EQ(manager.GetPatternCount(), 0);
}

// A file cut inside a block keeps what was read of it and says where the
// cut block starts; words outside a block (garbage, a flipped keyword) are
// skipped and said, the first with its line; a whole file says nothing.
TEST(PatternFile, AFileCutInsideABlockIsSaid) {
    const struct {
        const char* text;
        const char* said;  // null: nothing
        int32_t patterns, groups;
    } cases[] = {
        {"pattern p { act(1) 1 0 }\npattern q { act(2) 0.5 0\n",
         "WARNING: pattern.c, line 2: the file ends inside this pattern block (a cut file?)", 2, 0},
        {"pattern p { act(1) 1 0 }\npattern q { act(2) 0.5 0 fac", "line 2: the file ends inside this pattern block", 2,
         0},
        {"pattern p { act(1) 1 0 }\n\ngroup g { event_start { E } p\n",
         "WARNING: pattern.c, line 3: the file ends inside this group block (a cut file?)", 1, 1},
        {"pattern p { act(1) 1 0 }\ngroup g { event_start { E } p }\n", nullptr, 1, 1},
        {"pattern p { act(1) 1 0 }\n\npaxtern q { act(2) 1 0 }\n",
         "WARNING: pattern.c, line 3: 'paxtern' starts no pattern or group block: skipped\n"
         "WARNING: pattern.c: 9 more words outside a pattern or group block skipped\n",
         1, 0},
        {"x\n", "WARNING: pattern.c, line 1: 'x' starts no pattern or group block: skipped\n", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CPatternManager manager;
        CParser parser;
        parser.LoadFromMemory(c.text, "pattern.c");
        testing::internal::CaptureStderr();
        manager.Parse(&parser);
        const std::string said = testing::internal::GetCapturedStderr();
        if (!c.said)
            EXPECT_EQ(said, "");
        else if (c.said[std::strlen(c.said) - 1] == '\n')  // all that is said
            EXPECT_EQ(said, c.said);
        else
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(manager.GetPatternCount(), c.patterns);
        EXPECT_EQ(manager.GetGroupCount(), c.groups);
    }
    // What was read of a cut pattern is kept.
    CPatternManager manager;
    CParser parser;
    parser.LoadFromMemory("pattern q { act(2) 0.5 0 act(4) 1", "pattern.c");
    testing::internal::CaptureStderr();
    manager.Parse(&parser);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(manager.FindPattern("q"), nullptr);
    EXPECT_EQ(manager.FindPattern("q")->EventCount(), 1);
}

// dodge: move for 0.5 s (applied again every frame while it lasts), then
// act for 0.25 s (applied once: the last event), then the pattern ends.
// Frames of 0.25 s.
TEST_F(PatternTest, EventsRunInTimeOrder) {
    CAI_Pattern* p = Player("bumped");
    p->Update(0.25f);
    EXPECT_TRUE(brain.calls.empty());  // not started
    brain.Event("ON_DAMAGE");
    EXPECT_EQ(p->IsPlaying(), 1);
    const std::vector<std::vector<std::string>> frames = {
        {"move 1 0"},             // event 0 begins: timer 0.5
        {"move 1 0"},             // 0.25 left
        {"move 1 0"},             // 0 left
        {"move 1 0", "act 128"},  // ran out: event 1 begins, timer 0.25
        {},                       // 0 left; the last event is not applied again
        {},                       // ran out, nothing left: stop
    };
    for (size_t f = 0; f < frames.size(); ++f) {
        brain.calls.clear();
        p->Update(0.25f);
        EXPECT_EQ(brain.calls, frames[f]) << "frame " << f;
    }
    EXPECT_EQ(p->IsPlaying(), 0);
    EXPECT_EQ(brain.control, (std::vector<int32_t>{1, 1, 1, 0}));
}

TEST_F(PatternTest, StopEventsLoopsAndEnabling) {
    CAI_Pattern* bumped = Player("bumped");
    CAI_Pattern* circle = Player("circle");
    brain.Event("ON_BUMP");
    bumped->Update(0.1f);
    brain.Event("ON_BUMP");  // already playing: a start event does nothing
    EXPECT_EQ(bumped->EventIndex(), 1);
    brain.Event("ON_SEE_ENEMY");
    EXPECT_EQ(bumped->IsPlaying(), 0);
    EXPECT_EQ(brain.control.back(), 0);

    // Looped: its one event (0.25 s) begins, runs out, the pattern starts
    // again: one turn every three frames of 0.25 s.
    brain.Event("GO");
    for (int i = 0; i < 9; ++i) circle->Update(0.25f);
    EXPECT_EQ(circle->IsPlaying(), 1);
    EXPECT_EQ(brain.Count("rot 90 0.5"), 3);

    // Disabled: it keeps playing but does nothing and hears nothing; the
    // brain is told to let go; enabled again it starts from the top.
    brain.calls.clear();
    circle->Enable(0);
    EXPECT_EQ(brain.control.back(), 0);
    circle->Update(0.25f);
    brain.Event("GO");
    EXPECT_EQ(brain.calls, std::vector<std::string>{"event GO"});
    EXPECT_EQ(circle->IsPlaying(), 1);
    circle->Enable(1);
    EXPECT_EQ(circle->EventIndex(), 0);
    EXPECT_EQ(brain.control.back(), 1);
    // A group that does not exist hears nothing.
    CAI_Pattern* ghost = Player("ghost");
    ghost->Event("GO");
    ghost->Start();
    EXPECT_EQ(ghost->IsPlaying(), 0);
}

// "rot" with one number and "con" without a text, and "move" and "act"
// with numbers too large to be bits: said when the file is read, with the
// file and line, and the events do nothing when they run (the largest bits
// still pass).
TEST_F(PatternTest, ActionsMissingArgumentsAreSaidAndDoNothing) {
    CPatternManager other;
    g_pPatternManager = &other;
    CParser parser;
    parser.LoadFromMemory(
        "pattern p { rot(-5 1) 0.25 0 con 0.25 0 act(8) 0.25 0 }\n"
        "pattern q { move(6111111111 6) 0 0 act(99999999999999999999999999999999999999999999) 0 0\n"
        " move(3000000000 1) 0 0 }\ngroup g { event_start { E } p }\ngroup h { event_start { H } q }\n",
        "pattern.c");
    testing::internal::CaptureStderr();
    other.Parse(&parser);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("pattern.c, line 1: pattern p: action \"rot\" needs 0 text and 2 number"), std::string::npos)
        << said;
    EXPECT_NE(said.find("\"con\" needs 1 text and 0 number"), std::string::npos) << said;
    EXPECT_NE(said.find("pattern.c, line 2: pattern q: action \"move\" takes whole numbers below 4294967296 (bits); "
                        "the event does nothing"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("pattern.c, line 2: pattern q: action \"act\" takes whole numbers"), std::string::npos) << said;
    EXPECT_EQ(said.find("line 3"), std::string::npos) << said;
    CAI_Pattern* p = Player("g");
    p->Event("E");
    for (int i = 0; i < 6; ++i) p->Update(0.25f);
    EXPECT_EQ(brain.calls, std::vector<std::string>{"act 8"});
    // Bits up to 2^32 still pass.
    brain.calls.clear();
    CAI_Pattern* q = Player("h");
    q->Event("H");
    for (int i = 0; i < 8; ++i) q->Update(0.25f);
    ASSERT_FALSE(brain.calls.empty());
    for (const std::string& call : brain.calls) EXPECT_EQ(call, "move 3e+09 1");
    g_pPatternManager = &manager;
}

// An event whose time or spread is no time the game can wait ("nan", an
// hour and more, a time below 0) is said and left out (a spread below 0 is
// none, as one below 0.01), so the pattern still ends and
// gives the brain back; a turn by more than ten turns or over more than an
// hour is said and does nothing, as bits too large do.
TEST_F(PatternTest, TimesAndTurnsOutOfRangeAreSaidAndThePatternStillEnds) {
    CPatternManager other;
    g_pPatternManager = &other;
    CParser parser;
    parser.LoadFromMemory(
        "pattern p {\n act(1) nan 0\n act(2) 1e40 0\n act(3) 0.25 inf\n act(4) -1 0\n act(6) 3601 0\n"
        " act(5) 0.25 -1\n rot(99999999 1) 0.25 0\n rot(90 100000) 0.25 0\n"
        " rot(99999999999999999999999999999999999999999 1) 0.25 0\n rot(3600 3600) 0 0 }\n"
        "group g { event_start { E } p }\n",
        "pattern.c");
    testing::internal::CaptureStderr();
    other.Parse(&parser);
    const std::string said = testing::internal::GetCapturedStderr();
    const char* const expected[] = {
        "WARNING: pattern.c, line 2: pattern p: action \"act\" time nan spread 0 is out of range (time 0 to 3600, "
        "spread -3600 to 3600 seconds); the event is left out",
        "pattern.c, line 3: pattern p: action \"act\" time 1e40 spread 0 is out of range",
        "pattern.c, line 4: pattern p: action \"act\" time 0.25 spread inf is out of range",
        "pattern.c, line 5: pattern p: action \"act\" time -1 spread 0 is out of range",
        "pattern.c, line 6: pattern p: action \"act\" time 3601 spread 0 is out of range",
        "pattern.c, line 8: pattern p: action \"rot\" takes degrees and seconds, each 0 to 3600; the event does "
        "nothing",
        "pattern.c, line 9: pattern p: action \"rot\" takes degrees",
        "pattern.c, line 10: pattern p: action \"rot\" takes degrees",
    };
    for (const char* line : expected) EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    EXPECT_EQ(said.find("line 7"), std::string::npos) << said;
    EXPECT_EQ(said.find("line 11"), std::string::npos) << said;
    ASSERT_EQ(other.FindPattern("p")->EventCount(), 5);
    CAI_Pattern* player = Player("g");
    player->Event("E");
    // Waits for the pattern to end: it must, within the time its kept events name.
    for (int i = 0; i < 40 && player->IsPlaying(); ++i) player->Update(0.25f);
    EXPECT_EQ(player->IsPlaying(), 0);
    // The kept "act" is applied when it starts and again at each update its
    // time lasts (two of 0.25 s); the turns out of range do nothing.
    EXPECT_EQ(brain.calls, (std::vector<std::string>{"act 5", "act 5", "act 5", "rot 3600 3600"}));
    EXPECT_EQ(brain.control.back(), 0);
    g_pPatternManager = &manager;
}

TEST_F(PatternTest, ActionsCallTheBrain) {
    CPatternManager other;
    g_pPatternManager = &other;
    CParser parser;
    parser.LoadFromMemory(
        "pattern all { aim_enemy 0 0 aim_enemy_lkp 0 0 face_enemy 0 0 event(PING) 0 0 rot(45 0.5) 0 0 "
        "disable(g) 0 0 }\n"
        "group g { event_start { GO } all }\n");
    other.Parse(&parser);
    CAI_Pattern* p = Player("g");
    p->Event("GO");
    // Each event of time 0 is applied when it begins and once more on the
    // next frame, as its time runs out; the last (which disables the
    // pattern) only once, and so is a turn (it takes its own time).
    for (int i = 0; i < 8; ++i) p->Update(0.1f);
    EXPECT_EQ(brain.calls, (std::vector<std::string>{"aim", "aim", "lkp", "lkp", "face", "face", "event PING",
                                                     "event PING", "rot 45 0.5", "disable g"}));
    EXPECT_EQ(p->IsEnabled(), 0);
    g_pPatternManager = &manager;
}

// A reload forgets the old groups as well as the old patterns; broadcast
// events reach the brains that are awake.
TEST_F(PatternTest, ReloadAndBroadcast) {
    ks_test::ScopedDataRoot root;
    root.Write("pattern.c", "pattern spin { act(2) 1 0 }\ngroup bumped { event_start { X } spin }\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.Load("pattern.c"), 0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("parsing pattern.c ...."), std::string::npos) << said;
    EXPECT_EQ(manager.GetGroupCount(), 1);
    EXPECT_EQ(manager.FindGroup("bumped")->startEvents, std::vector<std::string>{"X"});
    EXPECT_EQ(manager.FindPattern("dodge"), nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.Load("nothing.c"), 1);
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("WARNING: couldn't open nothing.c"), std::string::npos) << said;

    RecordingBrain asleep;
    asleep.awake = 0;
    manager.RegisterBrain(&brain);
    manager.RegisterBrain(&asleep);
    manager.RegisterBrain(&brain);
    manager.BroadcastEvent("ALARM");
    EXPECT_EQ(brain.calls, std::vector<std::string>{"event ALARM"});
    EXPECT_TRUE(asleep.calls.empty());
    manager.UnregisterBrain(&brain);
    manager.BroadcastEvent("ALARM");
    EXPECT_EQ(brain.calls.size(), 1u);
}

// The shipped file: read without a word of warning, every member of every
// group is a pattern, and the default groups answer their events.
TEST(PatternFile, TheSampleFileReadsWhole) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    CFileSystem fs;
    fs.Create(nullptr);
    fs.SetBasePath((std::string(cwd) + "/data/").c_str());
    fs.Init();
    IFileSystem* previous = g_pFileSystem;
    g_pFileSystem = &fs;
    CPatternManager manager;
    testing::internal::CaptureStderr();
    const int32_t loaded = manager.Load();
    const std::string said = testing::internal::GetCapturedStderr();
    g_pFileSystem = previous;
    fs.Destroy();
    ASSERT_EQ(loaded, 0) << said;
    EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
    ASSERT_GE(manager.GetGroupCount(), 2);
    for (int32_t g = 0; g < manager.GetGroupCount(); ++g) {
        const TPatternGroup* group = manager.GetGroup(g);
        EXPECT_FALSE(group->members.empty()) << group->name;
        EXPECT_FALSE(group->startEvents.empty()) << group->name;
        for (const std::string& m : group->members) EXPECT_NE(manager.FindPattern(m.c_str()), nullptr) << m;
    }
    EXPECT_NE(manager.FindGroup("default"), nullptr);
    const TPatternGroup* flinch = manager.FindGroup("default_flinch");
    ASSERT_NE(flinch, nullptr);
    EXPECT_NE(manager.FindPattern("default_flinch"), nullptr);
    EXPECT_EQ(flinch->startEvents, std::vector<std::string>{"ON_DAMAGE"});
}
