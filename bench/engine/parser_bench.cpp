// The script tokenizer over a generated 10 MB script of entity and brain
// blocks with includes and defines, beside the C lexer of stb over the same
// bytes. Reported in bytes per second of the main script.
//   BM_ParserLoadAndRead: load through the file system (includes and defines
//                         expanded), then read every token.
//   BM_ParserReadOnly:    read every token of the already expanded text.
//   BM_ParserPreprocess:  loading alone.
//   BM_StbCLexer:         stb_c_lexer over the main script's bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/parser/parser.h"
#include "win32/filesystem.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_C_LEXER_IMPLEMENTATION
#include <stb/stb_c_lexer.h>
#pragma GCC diagnostic pop

namespace {

const size_t kScriptBytes = 10u * 1024u * 1024u;
const int kIncludeFiles = 8;

void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The sample: defines at the top, then entity and brain blocks with an
// include every 64 blocks.
std::string MakeScript() {
    std::string s;
    s.reserve(kScriptBytes + 4096);
    s += "// generated benchmark script\n";
    const char* defines[] = {"HEALTH_MAX 100", "ARMOR_LIGHT 25", "SPEED_WALK 1.5", "SPEED_RUN 4.0",
                             "VIEW_DIST 30.0", "AIM_TIME 0.35",  "TEAM_RED 1",     "TEAM_BLUE 2"};
    for (const char* d : defines) s += std::string("#define ") + d + "\n";
    char buf[1024];
    for (int i = 0; s.size() < kScriptBytes; ++i) {
        snprintf(buf, sizeof(buf),
                 "entity npc_%d\n{\n\tclass \"npc\"\n\tdef \"soldier_%d\"\n\tpos { %d.25 0.0 -%d.5 }\n"
                 "\tangles { 0 %d 0 }\n\thealth HEALTH_MAX\n\tarmor ARMOR_LIGHT\n\tteam TEAM_RED\n"
                 "\tspeed SPEED_WALK // walking pace\n\tbrain \"brain_%d\"\n}\n",
                 i, i % 7, i % 500, i % 300, (i * 37) % 360, i % 11);
        s += buf;
        snprintf(buf, sizeof(buf),
                 "brain brain_%d\n{\n\tstate idle { task \"wait\" time 2.5 next patrol }\n"
                 "\tstate patrol { task \"walk_path\" path \"path_%d\" speed SPEED_WALK next alert }\n"
                 "\tstate alert { task \"aim\" time AIM_TIME view VIEW_DIST next attack }\n"
                 "\tstate attack { task \"shoot\" burst 3 spread 0.05 speed SPEED_RUN }\n}\n",
                 i, i % 13);
        s += buf;
        if (i % 64 == 63) {
            snprintf(buf, sizeof(buf), "#include \"inc/common_%d.h\"\n", (i / 64) % kIncludeFiles);
            s += buf;
        }
    }
    return s;
}

std::string MakeInclude(int n) {
    std::string s = "// shared block " + std::to_string(n) + "\n";
    for (int k = 0; k < 4; ++k)
        s += "sound snd_" + std::to_string(n) + "_" + std::to_string(k) + " { file \"sounds/s" + std::to_string(k) +
             ".wav\" volume 0.8 radius VIEW_DIST }\n";
    return s;
}

struct TSample {
    std::string root;
    std::string script;
    std::string expanded;
    size_t tokens = 0;  // tokens of the expanded text
    CFileSystem fs;

    TSample() {
        char templ[] = "/tmp/ks-bench-XXXXXX";
        if (!mkdtemp(templ)) abort();
        root = std::string(templ) + "/";
        std::string inc = root + "inc";
        if (mkdir(inc.c_str(), 0755) != 0) abort();
        script = MakeScript();
        WriteFile(root + "main.c", script);
        for (int n = 0; n < kIncludeFiles; ++n) WriteFile(inc + "/common_" + std::to_string(n) + ".h", MakeInclude(n));
        fs.Create(nullptr);
        fs.SetBasePath(root.c_str());
        IFileSystem* saved = g_pFileSystem;
        g_pFileSystem = &fs;
        CParser p;
        if (p.LoadFromFile("main.c") != 0) abort();
        expanded.assign(p.GetText(), p.GetTextLength());
        while (p.ReadToken()) ++tokens;
        g_pFileSystem = saved;
        if (tokens == 0) abort();
    }
    ~TSample() {
        fs.Destroy();
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0) {}
    }
};

TSample& Sample() {
    static TSample sample;
    return sample;
}

// Serves the sample's folder as the global file system for one benchmark and
// puts back whatever was there (another benchmark may have installed or
// removed its own).
class CUseSampleFileSystem {
public:
    CUseSampleFileSystem() : m_Saved(g_pFileSystem) { g_pFileSystem = &Sample().fs; }
    ~CUseSampleFileSystem() { g_pFileSystem = m_Saved; }

private:
    IFileSystem* m_Saved;
};

void BM_ParserLoadAndRead(benchmark::State& state) {
    TSample& s = Sample();
    CUseSampleFileSystem use;
    for (auto _ : state) {
        CParser p;
        if (p.LoadFromFile("main.c") != 0) {
            state.SkipWithError("the script did not load");
            return;
        }
        size_t tokens = 0;
        while (p.ReadToken()) ++tokens;
        if (tokens != s.tokens) {
            state.SkipWithError("a different number of tokens was read");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.script.size()));
}
// Goal: at least half BM_StbCLexer's MB/s (file read, includes and defines, then every token).
BENCHMARK(BM_ParserLoadAndRead)->Unit(benchmark::kMillisecond);

void BM_ParserPreprocess(benchmark::State& state) {
    TSample& s = Sample();
    CUseSampleFileSystem use;
    for (auto _ : state) {
        CParser p;
        if (p.LoadFromFile("main.c") != 0 || size_t(p.GetTextLength()) != s.expanded.size()) {
            state.SkipWithError("the script did not load whole");
            return;
        }
        benchmark::DoNotOptimize(p.GetTextLength());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.script.size()));
}
// Reported, no goal: the preprocessing share of BM_ParserLoadAndRead.
BENCHMARK(BM_ParserPreprocess)->Unit(benchmark::kMillisecond);

void BM_ParserReadOnly(benchmark::State& state) {
    TSample& s = Sample();
    CParser p;
    for (auto _ : state) {
        state.PauseTiming();
        p.LoadFromMemory(s.expanded.c_str());
        state.ResumeTiming();
        size_t tokens = 0;
        while (p.ReadToken()) ++tokens;
        if (tokens != s.tokens) {
            state.SkipWithError("a different number of tokens was read");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.expanded.size()));
}
// Goal: at least half BM_StbCLexer's MB/s (tokens of the expanded text).
BENCHMARK(BM_ParserReadOnly)->Unit(benchmark::kMillisecond);

void BM_StbCLexer(benchmark::State& state) {
    TSample& s = Sample();
    static char store[0x10000];
    for (auto _ : state) {
        stb_lexer lex;
        stb_c_lexer_init(&lex, s.script.data(), s.script.data() + s.script.size(), store, sizeof(store));
        size_t tokens = 0;
        while (stb_c_lexer_get_token(&lex)) {
            if (lex.token == CLEX_parse_error) {
                state.SkipWithError("the peer lexer stopped at a parse error");
                return;
            }
            ++tokens;
        }
        // The peer has no preprocessor, but it must at least have read as
        // many tokens as the script has without its includes.
        if (tokens < s.tokens / 2) {
            state.SkipWithError("the peer lexer read too few tokens");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.script.size()));
}
// The peer: stb's C lexer over the same bytes.
BENCHMARK(BM_StbCLexer)->Unit(benchmark::kMillisecond);

}  // namespace
