// The whole mission language in the built game: a mission on the sample
// level (language/language.cms, with its people and their calm brain beside
// it) uses every condition, every action and every comparison, and says
// "ok <what>" wherever the game shows the effect: people hurt, healed,
// killed and counted, teams filled and emptied, people sent along the road
// into the yard by each move, follow and join action (the moves two at a
// time, the others one at a time), the AI switched off and on,
// states timed out, timers, variables and triggers. Its victory is saved.
// A second mission is lost.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../../win32/program_pack.h"
#include "support/picture.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

const fs::path kLanguage = fs::path(ks_test::TestSourcePath("engine/core/cms/language"));

// The language's words: the conditions, the actions and the comparisons.
const char* const kConditions[] = {
    "map_init",     "map_loaded",    "triggerstate",    "trigger_enabled",   "timer_elapsed",     "floatvar",
    "random",       "npc_in_region", "npc_dead",        "npc_health_01",     "npc_enters_region", "npc_quits_region",
    "npc_alive",    "npc_injured",   "npc_state_ended", "any_npc_in_region", "no_npcs_in_region", "team_wiped",
    "team_injured",
};
const char* const kActions[] = {
    "victory",
    "defeat",
    "set_hudportrait",
    "playmovie",
    "condump",
    "run_trigger",
    "spawn_entity",
    "destroy_entity",
    "load_map",
    "enable_map",
    "set_currentmission",
    "camera_mode",
    "player_selectweapon",
    "enable_trigger",
    "npc_stop_anim",
    "npc_lookabout",
    "spawn_npc",
    "npc_play_anim",
    "npc_set_anim",
    "npc_killer",
    "npc_invulnerable",
    "npc_enable_ai",
    "npc_set_taunt",
    "npc_set_move_mode",
    "npc_no_rage",
    "play_sound",
    "npc_sethealth",
    "npc_damage",
    "npc_sethealth_01",
    "npc_move",
    "npc_attackmove",
    "place_npc",
    "npc_follow",
    "npc_joinfriend",
    "npc_set_enemy",
    "npc_setbehaviour",
    "npc_movetohint",
    "npc_attackmovetohint",
    "team_clear",
    "spawn_team",
    "team_add",
    "team_del",
    "team_follow",
    "team_joinfriend",
    "team_enable_ai",
    "team_set_taunt",
    "team_killer",
    "team_invulnerable",
    "team_move",
    "team_attackmove",
    "team_setbehaviour",
    "r_move",
    "r_attackmove",
    "r_follow",
    "r_joinfriend",
    "r_setbehaviour",
    "tr_move",
    "tr_attackmove",
    "tr_follow",
    "tr_joinfriend",
    "place_entity",
    "set_floatvar",
    "floatvar_add",
    "set_npcvar",
    "set_npcvar_find1r",
    "set_npcvar_find1r_unborn",
    "progressbar_enable",
    "progressbar_to_01",
    "progressbar_topos",
    "progressbar_show",
    "timer_start",
    "timer_start_rand",
    "timer_finish",
    "timer_abort",
};
const char* const kComparisons[] = {"EQ", "LE", "GE", "NE", "GT", "LT"};

// The mission that is lost at once (the language mission ends in a victory).
const char* const kLoseScript =
    "trigger init { flags 4 if { map_init } do {\n"
    "    set_currentmission 1\n"
    "    load_map maps/sample.map scripts/missions/mission01_ents.c } }\n"
    "trigger lose { if { map_loaded } do { condump \"lost\" defeat } }\n";

// Whether the script holds the word as a word of its own (outside comments).
bool Uses(const std::string& script, const std::string& word, bool anyCase = false) {
    const std::regex comment("//[^\n]*");
    const std::string code = std::regex_replace(script, comment, "");
    auto flags = std::regex::ECMAScript;
    if (anyCase) flags |= std::regex::icase;
    return std::regex_search(code, std::regex("(^|[\\s{(])" + word + "($|[\\s}(])", flags));
}

// The lines of a text that contain a piece.
std::vector<std::string> LinesWith(const std::string& text, const std::string& piece) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(piece) != std::string::npos) out.push_back(line);
    return out;
}

// Runs the copied game on a mission script of its pack at 0.05 s a frame for
// at most that many frames; the run is ended once the mission is won or
// lost (what follows only shows the menus). The language mission's course
// takes about a minute of game time, and its frames cost the run more than
// anything else: at 0.05 s, as several missions' demos play, it takes 40 %
// of the frames of 0.02 s, and its checks hold at either.
int RunLanguage(const ProgramCopy& game, const std::string& mission, long frames, std::string* err) {
    std::ofstream(game.Dir() / "data" / "default.cfg") << "com_developer 1\n";
    // What the language does is read from the console; no picture is looked
    // at, so the frames are small ones and their draws leave the primitives out.
    const pid_t run = game.Start({"KS_HEADLESS_FRAMES=" + std::to_string(frames),
                                  std::string("KS_HEADLESS_WINDOW=") + kSmallFrame, "KS_HEADLESS_NODRAW=1"},
                                 "run.err", {"-mission", mission, "-frametime", "0.05"});
    const int code = game.WaitUntilSaid(run, "run.err", {"mission 1 won; play time", "mission 1 lost; play time"});
    *err = game.Err("run.err");
    return code;
}

TEST(MissionLanguage, EveryConditionActionAndComparisonActsInTheGame) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    const std::string script = ReadFile(kLanguage / "language.cms");
    ASSERT_FALSE(script.empty()) << kLanguage;
    // The two missions together speak the whole language.
    const std::string both = script + kLoseScript;
    for (const char* word : kConditions) EXPECT_TRUE(Uses(both, word)) << "condition " << word;
    for (const char* word : kActions) EXPECT_TRUE(Uses(both, word)) << "action " << word;
    for (const char* word : kComparisons) EXPECT_TRUE(Uses(both, word, true)) << "comparison " << word;
    const std::string brains = BuiltPackEntry("scripts/ai/brains.c");
    ASSERT_FALSE(brains.empty());
    ASSERT_NO_FATAL_FAILURE(RepackWith(game,
                                       {{"scripts/missions/language.cms", script},
                                        {"scripts/missions/language_ents.c", ReadFile(kLanguage / "language_ents.txt")},
                                        {"scripts/ai/brains.c", brains + ReadFile(kLanguage / "calm_brain.txt")}},
                                       {"scripts/ai/brains.c"}));
    std::string err;
    ASSERT_EQ(RunLanguage(game, "scripts/missions/language.cms", 3000, &err), 0) << err;

    // Every check the script makes held, in the game.
    std::set<std::string> expected;
    const std::regex ok("condump \"(ok [^\"]*)\"");
    for (auto it = std::sregex_iterator(script.begin(), script.end(), ok); it != std::sregex_iterator(); ++it)
        expected.insert((*it)[1]);
    ASSERT_GT(expected.size(), 60u) << "the script's checks are read";
    for (const std::string& line : expected) EXPECT_NE(err.find(line + "\n"), std::string::npos) << line;
    EXPECT_TRUE(LinesWith(err, "BAD ").empty()) << err;
    EXPECT_EQ(err.find("some moves did not arrive"), std::string::npos) << err;
    // What the script asks and cannot be done is said, and nothing else.
    const std::set<std::string> said = {
        "WARNING: 'enable_map' has no effect (scripts/missions/language.cms, line",
        "WARNING: 'npc_lookabout' has no effect (scripts/missions/language.cms, line",
        "WARNING start: function ID 257 not supported",
        "WARNING ea_in: 'marker' not found",
    };
    for (const std::string& s : said) EXPECT_NE(err.find(s), std::string::npos) << s;
    for (const char* kind : {"WARNING", "ERROR", "EVIL"})
        for (const std::string& line : LinesWith(err, kind)) {
            bool known = false;
            for (const std::string& s : said) known = known || line.find(s) != std::string::npos;
            EXPECT_TRUE(known) << line;
        }
    // The victory completed mission 1 (set_currentmission 11 left it so).
    EXPECT_EQ(ReadFile(game.Dir() / "data" / "campaign.sav"), "16777217") << err;
}

TEST(MissionLanguage, ADefeatShowsTheLostScreenAndSavesNothing) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    ASSERT_NO_FATAL_FAILURE(RepackWith(game, {{"scripts/missions/lose.cms", kLoseScript}}));
    std::string err;
    ASSERT_EQ(RunLanguage(game, "scripts/missions/lose.cms", 40, &err), 0) << err;
    EXPECT_NE(err.find("lost\n"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(game.Dir() / "data" / "campaign.sav"));
}

}  // namespace
