// Side-by-side benchmark of our rigid-body library and two established
// peers on the same three scenes with the same time step, in one run. Each
// benchmark builds its scene (untimed), then times exactly the scene's number
// of steps; the final states are summarised in a table after the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "worlds.h"

namespace peers {
namespace {

struct Outcome {
    double meanHeight = 0.0;
    double minClearance = 0.0;  // lowest body centre above the ground below it
    double energy = 0.0;
    bool towerStands = false;
    int belowGround = 0;  // bodies whose centre ended under the terrain
    int asleep = 0;       // bodies the library no longer simulates
};

std::map<std::string, std::map<std::string, Outcome>> g_results;
const char* const kLibraries[] = {"ours", "peer-A (ode)", "peer-B (bullet)"};

std::unique_ptr<World> Make(int library) {
    if (library == 0) return MakeOurWorld();
    if (library == 1) return MakeOdeWorld();
    return MakeBulletWorld();
}

Scene MakeScene(int scene) {
    if (scene == 0) return HeapScene();
    if (scene == 1) return TowerScene();
    return ChainScene();
}

void Summarise(const Scene& s, const std::vector<BodyState>& st, Outcome& o) {
    double sum = 0.0;
    o.minClearance = 1e9;
    for (size_t i = 0; i < st.size(); ++i) {
        const Vec3& p = st[i].position;
        sum += p.y;
        double clear = p.y - s.terrain.HeightAt(p.x, p.z);
        if (s.plane) clear = p.y;
        if (clear < o.minClearance) o.minClearance = clear;
        if (clear < 0.0 || !std::isfinite(p.y)) ++o.belowGround;
        if (st[i].asleep) ++o.asleep;
    }
    o.meanHeight = st.empty() ? 0.0 : sum / double(st.size());
    o.energy = Energy(s, st);
    if (s.name.find("tower") != std::string::npos && !st.empty()) {
        const Vec3& top = st.back().position;
        o.towerStands = top.y > 9.0f && std::fabs(top.x) < 0.5f && std::fabs(top.z) < 0.5f;
        for (size_t i = 0; i < st.size(); ++i)
            if (std::fabs(st[i].position.y - (0.5f + float(i))) > 0.1f) o.towerStands = false;
    }
}

void RunScene(benchmark::State& state, int scene, int library) {
    Scene s = MakeScene(scene);
    std::unique_ptr<World> world = Make(library);
    world->Build(s);
    for (auto _ : state) world->Step();
    Outcome o;
    Summarise(s, world->State(), o);
    g_results[s.name][kLibraries[library]] = o;
    state.counters["mean_y"] = o.meanHeight;
    state.counters["min_clearance"] = o.minClearance;
    state.counters["energy"] = o.energy;
    state.counters["below_ground"] = o.belowGround;
}

// Collects the measured time per step of every run: with
// --benchmark_repetitions each repetition is one more figure, and the
// aggregates the library adds (mean, median, deviation) are left out, since
// the table makes its own from the figures.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            double ms = r.GetAdjustedRealTime();  // per iteration, in the run's unit
            if (r.time_unit == benchmark::kMicrosecond) ms /= 1e3;
            if (r.time_unit == benchmark::kNanosecond) ms /= 1e6;
            if (r.time_unit == benchmark::kSecond) ms *= 1e3;
            times[r.run_name.function_name].push_back(ms);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> times;
};

// The median of a run's figures and their range; zeros when there are none.
struct Spread {
    double median = 0.0, low = 0.0, high = 0.0;
    size_t runs = 0;
};
Spread SpreadOf(std::vector<double> v) {
    Spread s;
    s.runs = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    s.low = v.front();
    s.high = v.back();
    return s;
}

std::string BenchName(int scene, int library) {
    return std::string("scene") + char('1' + scene) + "/" + kLibraries[library];
}

void PrintTable(const TableReporter& rep) {
    std::printf(
        "\n| scene | library | step (ms): median [range], runs | ratio of medians to fastest peer | mean height | "
        "min clearance | below ground | tower stands | energy (J) | asleep |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (int scene = 0; scene < 3; ++scene) {
        std::string sceneName = MakeScene(scene).name;
        Spread ms[3];
        for (int lib = 0; lib < 3; ++lib) {
            auto it = rep.times.find(BenchName(scene, lib));
            if (it != rep.times.end()) ms[lib] = SpreadOf(it->second);
        }
        double fastestPeer = std::fmin(ms[1].median, ms[2].median);
        for (int lib = 0; lib < 3; ++lib) {
            const Outcome& o = g_results[sceneName][kLibraries[lib]];
            char ratio[32] = "-";
            if (lib == 0 && fastestPeer > 0.0) std::snprintf(ratio, sizeof ratio, "%.2f", ms[0].median / fastestPeer);
            std::printf("| %s | %s | %.3f [%.3f-%.3f], %zu | %s | %.3f | %.3f | %d | %s | %.1f | %d/%zu |\n",
                        sceneName.c_str(), kLibraries[lib], ms[lib].median, ms[lib].low, ms[lib].high, ms[lib].runs,
                        ratio, o.meanHeight, o.minClearance, o.belowGround,
                        sceneName.find("tower") != std::string::npos ? (o.towerStands ? "yes" : "no") : "-", o.energy,
                        o.asleep, MakeScene(scene).bodies.size());
        }
    }
}

}  // namespace
}  // namespace peers

int main(int argc, char** argv) {
    using namespace peers;
    for (int scene = 0; scene < 3; ++scene)
        for (int lib = 0; lib < 3; ++lib)
            benchmark::RegisterBenchmark(BenchName(scene, lib).c_str(),
                                         [scene, lib](benchmark::State& st) { RunScene(st, scene, lib); })
                ->Iterations(MakeScene(scene).steps)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter);
    benchmark::Shutdown();
    return 0;
}
