// One hold, then one release, of every idle step of one user: M in {1,000, 10,000} steps (the
// first M of the shared workload w1024x10000.txt, all of the user "bench", none started) on
// the set-up of the default cycle's benchmark (bench/SchedCycle.h, 16 machines). Each request
// is the central manager's HoldCommand run through its command-table driver on a memory
// stream, selecting by the user list; the time is the driver's, reported per step. A fresh
// state for each of three iterations; building it is not timed.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/SchedCycle.h"
#include "cm/model/cmStep.h"
#include "trans/GnHoldParms.h"

namespace {

const std::vector<SchedCycle::WorkStep>& workload() {
    static const std::vector<SchedCycle::WorkStep> steps =
        SchedCycle::sharedWorkload(GANTREL_BENCH_INPUTS, "w1024x10000.txt");
    return steps;
}

SchedCycle::Request holdAll(SchedCycle& s, GnHoldType type) {
    GnHoldParms p;
    p.get_ref(nullptr);
    p.hold_type = type;
    p.userList.insert(string("bench"));
    return s.request(40, p, "bench");
}

void BM_HoldRelease(benchmark::State& state) {
    const size_t jobs = static_cast<size_t>(state.range(0));
    const std::vector<SchedCycle::WorkStep>& all = workload();
    if (all.size() < jobs) {
        state.SkipWithError("the workload has fewer steps");
        return;
    }
    const std::vector<SchedCycle::WorkStep> steps(all.begin(), all.begin() + static_cast<long>(jobs));
    double hold_us = 0, release_us = 0;
    for (auto _ : state) {
        SchedCycle s(16, steps);
        const SchedCycle::Request hold = holdAll(s, GN_HOLD_USER);
        for (cmStep* st : s.steps())
            if (st->state_code != Step::HOLD) state.SkipWithError("a step was not held");
        const SchedCycle::Request release = holdAll(s, GN_HOLD_RELEASE);
        if (hold.answer != 0 || release.answer != 0) state.SkipWithError("a request was refused");
        if (s.idle() != static_cast<int>(jobs)) state.SkipWithError("a released step is not idle");
        state.SetIterationTime((hold.us + release.us) / 1e6);
        hold_us += hold.us;
        release_us += release.us;
    }
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(jobs);
    state.counters["jobs"] = static_cast<double>(jobs);
    state.counters["hold_us_per_step"] = hold_us / n;
    state.counters["release_us_per_step"] = release_us / n;
}

}  // namespace

BENCHMARK(BM_HoldRelease)->Arg(1000)->Arg(10000)->ArgName("jobs")->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);
