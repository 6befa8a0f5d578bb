// The editors in the built game, run headless as a developer uses them: keys
// bound to their console commands, the dialogs' fields and buttons worked by
// the headless dialog input. Nodes placed and saved in one run are in the
// map's network file that the next run loads (and edits again); NPCs placed
// in one run are written to the NPC script, and a later run whose mission
// reads that script spawns the same NPCs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../win32/program_copy.h"
#include "core/ai/nav/ai_nodenetwork.h"
#include "win32/engine.h"
#include "win32/filesystem.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

// Keys pressed in a run: held from frame `first` through `last`.
struct Press {
    long first, last;
    std::string key;
};

// The input script of the presses, ending before frame `end`. Scripts count
// the game's own frames, as the dialog input does: loading and a dialog
// that pauses the game take none of them.
std::string InputScript(const std::vector<Press>& presses, long end) {
    std::vector<std::pair<long, std::string>> events;
    for (const Press& p : presses) {
        events.push_back({p.first, "down " + p.key});
        events.push_back({p.last + 1, "up " + p.key});
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text = "kestrane input script\nversion 1\nbuild " + std::to_string(kGameBuild) + "\nmission none\n";
    for (const auto& e : events) text += std::to_string(e.first) + " " + e.second + "\n";
    return text + std::to_string(end) + " end\n";
}

// A developer run of the sample level with keys and dialog input.
int RunLevel(const ProgramCopy& game, const std::string& config, const std::vector<Press>& keys,
             const std::string& input, const std::vector<std::string>& args, std::string* err, long frames) {
    std::ofstream(game.Dir() / "data" / "default.cfg") << "com_developer 1\n" << config;
    std::ofstream(game.Dir() / "keys.ksi") << InputScript(keys, frames);
    // What the editors did is read from their files and lines, never from a
    // picture: the draws leave their primitives out.
    std::vector<std::string> env = {"KS_INPUT_SCRIPT=" + (game.Dir() / "keys.ksi").string(), "KS_HEADLESS_NODRAW=1"};
    if (!input.empty()) env.push_back("KS_HEADLESS_DIALOG_INPUT=" + input);
    std::vector<std::string> all = args;
    all.push_back("-frametime");
    all.push_back("0.02");
    const pid_t run = game.Start(env, "run.err", all);
    const int code = ProgramCopy::Wait(run, kLevelRunSeconds);
    *err = game.Err("run.err");
    return code;
}

// The sample level's node network as the copied game has it.
struct Network {
    int32_t nodes = -1, hints = -1, lastHintNode = -2;
};
Network ReadNetwork(const ProgramCopy& game) {
    CFileSystem files;
    IFileSystem* saved = g_pFileSystem;
    files.Create(nullptr);
    files.SetBasePath(((game.Dir() / "data").string() + "/").c_str());
    files.Init();
    g_pFileSystem = &files;
    Network out;
    CAI_NodeNetwork net;
    net.SetFileName("worlds/yard.nodes");
    if (net.Load() == 0) {
        out.nodes = net.NodeCount();
        out.hints = net.HintCount();
        if (out.hints > 0) out.lastHintNode = net.GetHint(out.hints - 1)->nodeid;
    }
    files.Destroy();
    g_pFileSystem = saved;
    return out;
}

}  // namespace

TEST(EditorsProgram, NodesSavedInOneRunAreLoadedByTheNext) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    const Network before = ReadNetwork(game);
    ASSERT_GT(before.nodes, 0);

    // Run 1: open the node editor (f6), place a node (f5), turn left a
    // little and place another and a hint (f7), show the links (f3), then
    // "Save" (control 1025 of dialog 109). The keys run the editor's console
    // commands by name. The dialog does not take the focus: the level runs
    // on under it. (The links are shown for the last frames only: each frame
    // that shows them costs the game about a second of CPU.)
    std::string err;
    ASSERT_EQ(
        RunLevel(game,
                 "bind f6 ai_nodeedit\nbind f5 ai_placenode\nbind f7 ai_placehint\nbind f3 ai_togglelinks\n"
                 "bind left turnleft\n",
                 {{20, 20, "f6"}, {30, 30, "f5"}, {35, 44, "left"}, {50, 50, "f5"}, {52, 52, "f7"}, {58, 58, "f3"}},
                 "60=109:1025", {"-map", "maps/sample.map"}, &err, 61),
        0)
        << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    const Network saved = ReadNetwork(game);
    ASSERT_EQ(saved.nodes, before.nodes + 2) << err;
    EXPECT_EQ(saved.hints, before.hints + 1) << err;

    // Run 2 loads the network the first saved: it finds the last new node
    // (its id typed into 1009, "Find"), gives it a hint ("Create hint") and
    // saves again; the hint names that node.
    const std::string last = std::to_string(saved.nodes - 1);
    ASSERT_EQ(
        RunLevel(game, "bind f6 ai_nodeedit\n", {{20, 20, "f6"}},
                 "30=109:1009:" + last + ",31=109:1008,32=109:1010,40=109:1025", {"-map", "maps/sample.map"}, &err, 41),
        0)
        << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    const Network again = ReadNetwork(game);
    EXPECT_EQ(again.nodes, saved.nodes);
    EXPECT_EQ(again.hints, saved.hints + 1);
    EXPECT_EQ(again.lastHintNode, saved.nodes - 1);
}

TEST(EditorsProgram, NpcsPlacedInOneRunAreSpawnedByALaterOne) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));

    // Run 1: the game editor (f8), then for each of three NPCs Enter opens
    // the NPC Editor (dialog 111). It takes the focus, which pauses the game
    // until its "Ok" hides it again: its fields are filled and "Ok" clicked
    // at the next frame. The player turns between them. Numpad "*" shows
    // the Game Editor (dialog 110, focused too): its "Save" (1001) writes
    // the script and "Close all" (2) hides it.
    const struct {
        const char *name, *look, *weapon, *brain, *health;
    } npcs[3] = {{"Anna", "enemy1", "rifle", "guard", "120"},
                 {"Bert", "enemy1", "- None -", "hunter", "80"},
                 {"Cleo", "enemy2", "pistol", "guard", "100"}};
    // The camera turns left 7.6 degrees a frame: the cursor lies on open
    // ground of the yard ahead of it at 0, 268 and 222 degrees.
    const long turns[3] = {12, 6, 0};
    std::vector<Press> keys = {{20, 20, "f8"}};
    std::string input;
    long frame = 30;
    for (int i = 0; i < 3; ++i) {
        const auto& n = npcs[i];
        keys.push_back({frame, frame, "enter"});
        const std::string f = std::to_string(frame + 1) + "=111:";
        input += (input.empty() ? "" : ",") + f + "1020:" + n.name + "," + f + "1019:" + n.look + "," + f +
                 "1021:" + n.weapon + "," + f + "1022:" + n.brain + "," + f + "1023:" + n.health + "," + f + "1";
        if (turns[i] > 0) keys.push_back({frame + 5, frame + 4 + turns[i], "left"});
        frame += 25;
    }
    keys.push_back({frame, frame, "106"});
    input += "," + std::to_string(frame + 1) + "=110:1001," + std::to_string(frame + 1) + "=110:2";
    std::string err;
    ASSERT_EQ(RunLevel(game, "bind f8 com_toggleeditor\nbind left turnleft\n", keys, input, {"-map", "maps/sample.map"},
                       &err, frame + 10),
              0)
        << err;
    EXPECT_NE(err.find("Game editor: 3 NPCs written to !_dump"), std::string::npos) << err;
    const std::string script = ReadFile(game.Dir() / "data" / "!_dump");
    for (const auto& n : npcs) EXPECT_NE(script.find(std::string("\tname \"") + n.name + "\"\n"), std::string::npos);

    // Run 2: a mission whose entity file is that script; the editor, opened
    // there, writes what it read back: the same three NPCs, placed the same.
    std::ofstream(game.Dir() / "data" / "npcs.mission") << "trigger init { flags 4 if { map_init } do {\n"
                                                           "    set_currentmission 1\n"
                                                           "    load_map maps/sample.map !_dump } }\n";
    ASSERT_EQ(RunLevel(game, "bind f8 com_toggleeditor\n", {{20, 20, "f8"}, {25, 25, "106"}}, "26=110:1001,26=110:2",
                       {"-mission", "npcs.mission"}, &err, 40),
              0)
        << err;
    EXPECT_EQ(err.find("couldn't spawn"), std::string::npos) << err;
    EXPECT_NE(err.find("Game editor: 3 NPCs written to !_dump"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(game.Dir() / "data" / "!_dump"), script);
}

TEST(EditorsProgram, TheEditorsHealAndWinCommandsActOnTheRunningMission) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    // The mission hurts the player as it starts; a trigger says when he is
    // whole again. "cge_heal" (h) heals him, "cge_win" (v) wins the mission.
    std::ofstream(game.Dir() / "data" / "heal.mission")
        << "trigger init { flags 4 if { map_init } do {\n"
           "    set_currentmission 1\n"
           "    load_map maps/sample.map scripts/missions/mission01_ents.c } }\n"
           "trigger hurt { if { map_loaded } do { npc_damage _player 60 condump \"hurt\" } }\n"
           "trigger healed { if { triggerstate hurt EQ done npc_health_01 _player GE const ( 1 ) } do {\n"
           "    condump \"whole again\" } }\n";
    const fs::path save = game.Dir() / "data" / "campaign.sav";
    std::string err;
    // Before the mission runs (the first frames of the level) neither acts.
    ASSERT_EQ(RunLevel(game, "bind h cge_heal\nbind v cge_win\n", {{1, 1, "v"}, {30, 30, "h"}, {40, 40, "v"}}, "",
                       {"-mission", "heal.mission"}, &err, 60),
              0)
        << err;
    EXPECT_NE(err.find("hurt"), std::string::npos) << err;
    const size_t healed = err.find("Game editor: player healed");
    ASSERT_NE(healed, std::string::npos) << err;
    const size_t whole = err.find("whole again");
    ASSERT_NE(whole, std::string::npos) << err;
    EXPECT_GT(whole, healed) << "the health comes back with the command";
    EXPECT_NE(err.find("Game editor: no mission is running"), std::string::npos) << err;
    EXPECT_NE(err.find("Game editor: mission won"), std::string::npos) << err;
    // Mission 1 done and saved (as a scripted victory saves it).
    EXPECT_EQ(ReadFile(save), "16777217") << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
}
