// The growth of the default scheduling cycle with machines and with queued steps: for N in
// {256, 1024, 4096} machines and M in {2,000, 10,000, 50,000} steps (the standard cells from
// the shared inputs, the others made by their gen-workload), the first cycle over a free cell
// and a full idle queue, and a cycle with every machine busy. Each reports its time per cycle,
// the steps it tested and the time per tested step (first cycle) or per 10,000 queued steps
// (busy cycle). The state is built outside the timing; see bench/SchedCycle.h. BM_NewVirtualSpace
// times the copy of every amount of the central manager into a new virtual space over the state
// of a cell whose machines all run steps; BM_BackfillSetUp the set-up of a backfill pass over
// a cell of free machines; BM_BackfillFirstPass the first backfill pass (Hard::do_dispatching)
// over the same cells as the first cycle, every machine free and the whole queue waiting.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench/SchedCycle.h"
#include "cm/backfill/Hard.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "job/VirtualSpaces.h"

namespace {

std::string inputsDir() {
    const char* env = std::getenv("GANTREL_BENCH_INPUTS");
    return env && *env ? env : GANTREL_BENCH_INPUTS;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The workload of the cell: the shared file when there is one, else one made once by the
// shared generator (same settings as the standard cells: seed 1) in the build tree.
const std::vector<SchedCycle::WorkStep>& workload(int nodes, int jobs) {
    static std::vector<std::pair<std::string, std::vector<SchedCycle::WorkStep>>> cache;
    const std::string name = "w" + std::to_string(nodes) + "x" + std::to_string(jobs) + ".txt";
    for (auto& c : cache)
        if (c.first == name) return c.second;
    std::string path = inputsDir() + "/" + name;
    if (!exists(path)) {
        mkdir(GANTREL_BENCH_WORK, 0755);
        path = std::string(GANTREL_BENCH_WORK) + "/" + name;
        if (!exists(path)) {
            const std::string cmd = "'" + inputsDir() + "/gen-workload' --nodes " + std::to_string(nodes) +
                                    " --jobs " + std::to_string(jobs) + " > '" + path + ".part' && mv '" + path +
                                    ".part' '" + path + "'";
            if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make " + path);
        }
    }
    std::vector<SchedCycle::WorkStep> steps;
    std::string error;
    if (!SchedCycle::readWorkload(path, steps, error)) throw std::runtime_error(error);
    cache.emplace_back(name, std::move(steps));
    return cache.back().second;
}

void counters(benchmark::State& state, int64_t tested, int started, int jobs) {
    state.counters["tested"] = static_cast<double>(tested);
    state.counters["started"] = started;
    state.counters["jobs"] = jobs;
}

// The first cycle: every machine free, the whole queue idle. A fresh state for each iteration.
void BM_FirstCycle(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const int jobs = static_cast<int>(state.range(1));
    const auto& steps = workload(nodes, jobs);
    int64_t tested = 0;
    int started = 0;
    double us = 0;
    for (auto _ : state) {
        SchedCycle s(nodes, steps);
        SchedCycle::Cycle c = s.cycle();
        state.SetIterationTime(c.us / 1e6);
        tested += c.tested;
        started += c.started;
        us += c.us;
    }
    const double n = static_cast<double>(state.iterations());
    counters(state, static_cast<int64_t>(tested / n), static_cast<int>(started / n), jobs);
    state.counters["us_per_tested"] = tested > 0 ? us / static_cast<double>(tested) : 0;
}

// The first backfill pass: every machine free, the whole queue waiting, the state built with the
// backfill scheduler (its machines grouped as they arrive). A fresh state for each iteration.
void BM_BackfillFirstPass(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const int jobs = static_cast<int>(state.range(1));
    const auto& steps = workload(nodes, jobs);
    int64_t decided = 0;
    int started = 0, dogs = 0;
    double us = 0;
    for (auto _ : state) {
        SchedCycle s(nodes, steps, SchedCycle::Sched::Backfill);
        SchedCycle::Cycle c = s.cycle();
        state.SetIterationTime(c.us / 1e6);
        decided += c.decided;
        started += c.started;
        dogs += c.top_dogs;
        us += c.us;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["decided"] = static_cast<double>(decided) / n;
    state.counters["started"] = started / n;
    state.counters["top_dogs"] = dogs / n;
    state.counters["jobs"] = jobs;
    state.counters["us_per_decided"] = decided > 0 ? us / static_cast<double>(decided) : 0;
}

// Every machine busy and nothing fits: the same state cycle after cycle.
void BM_BusyCycle(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const int jobs = static_cast<int>(state.range(1));
    SchedCycle s(nodes, workload(nodes, jobs));
    for (SchedCycle::Cycle c = s.cycle(); c.started > 0; c = s.cycle()) {
    }
    int64_t tested = 0;
    double us = 0;
    for (auto _ : state) {
        SchedCycle::Cycle c = s.cycle();
        if (c.started > 0) state.SkipWithError("a busy cycle started a step");
        state.SetIterationTime(c.us / 1e6);
        tested += c.tested;
        us += c.us;
    }
    const double n = static_cast<double>(state.iterations());
    counters(state, static_cast<int64_t>(tested / n), 0, jobs);
    state.counters["idle"] = s.idle();
    state.counters["us_per_10k_queued"] = s.idle() > 0 ? (us / n) * 10000.0 / s.idle() : 0;
}

// A new space V1 after V0 copied from it, as the backfill scheduler adds one, with every machine
// running a step (the cycles have started all that fit). The same copy each iteration.
void BM_NewVirtualSpace(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const int jobs = static_cast<int>(state.range(1));
    SchedCycle s(nodes, workload(nodes, jobs));
    for (SchedCycle::Cycle c = s.cycle(); c.started > 0; c = s.cycle()) {
    }
    VirtualSpaces& vs = virtual_spaces();
    const int32_t now = static_cast<int32_t>(s.now());
    vs.reset(now);
    vs.reserveSpaces(2);
    vs.count = 2;
    vs.setTime(1, now + 3600);
    const int space = 1;
    for (auto _ : state) PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(space);
    vs.reset(0);
    state.counters["machines"] = nodes;
    state.counters["running"] = s.started() - s.completed();
}

// The set-up of a backfill pass over the cell's machines, free and idle: the timeline back to
// V0, the class and machine counts from every machine, the waiting steps' pass data. The same
// set-up each iteration.
void BM_BackfillSetUp(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const int jobs = static_cast<int>(state.range(1));
    SchedCycle s(nodes, workload(nodes, jobs));
    Hard hard;
    time_t now = static_cast<time_t>(s.now());
    int freeMachines = 0, dstgMachines = 0, domains = 0;
    for (auto _ : state) hard.initializeResources(now, freeMachines, dstgMachines, domains, false, nullptr);
    virtual_spaces().reset(0);
    if (freeMachines != nodes) state.SkipWithError("the set-up did not count every machine free");
    state.counters["machines"] = nodes;
    state.counters["free"] = freeMachines;
}

void cells(benchmark::internal::Benchmark* b) {
    for (int nodes : {256, 1024, 4096})
        for (int jobs : {2000, 10000, 50000}) b->Args({nodes, jobs});
    b->ArgNames({"nodes", "jobs"});
}

}  // namespace

BENCHMARK(BM_FirstCycle)->Apply(cells)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackfillFirstPass)->Apply(cells)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusyCycle)->Apply(cells)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackfillSetUp)
    ->Args({1024, 10000})
    ->Args({4096, 10000})
    ->ArgNames({"nodes", "jobs"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewVirtualSpace)
    ->Args({1024, 10000})
    ->Args({4096, 10000})
    ->ArgNames({"nodes", "jobs"})
    ->Unit(benchmark::kMicrosecond);
