// Advance reservation requests on the thousand-machine cell: the 10,000 steps of the shared
// workload w1024x10000.txt queued on 1,024 machines under the backfill scheduler (bench/SchedCycle.h)
// with the 202 reservations of bench/ReservationLoad.h's standard set, none of the steps started.
// Each case builds its state once (not timed) and times, per iteration, the driver of one
// request or the setup timer's firing:
// - kind:0, a make request of 16 machines by count five hours ahead (removed again, untimed);
// - kind:1, a query of every reservation (`query_bytes`: the answer's size);
// - kind:2, the setup firing of a 16-machine reservation made 62 s ahead once the clock has
//   been moved to its setup (the reservation removed again, untimed).
// gantrel-reservations prints the same figures, and the others, as one summary line.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ReservationLoad.h"
#include "bench/SchedCycle.h"
#include "log/LocalMailer.h"

namespace {

const std::vector<SchedCycle::WorkStep>& workload() {
    static const std::vector<SchedCycle::WorkStep> steps =
        SchedCycle::sharedWorkload(GANTREL_BENCH_INPUTS, "w1024x10000.txt");
    return steps;
}

void BM_Reservations(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    // Mails of the setup go to files in a directory of our own, never to a mailer.
    char dir[] = "/tmp/gantrel-reservation-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    LocalMailer::setSpoolDirectory(dir);
    double bytes = 0;
    {
        SchedCycle s(1024, workload(), SchedCycle::Sched::Backfill, ReservationLoad::keywords(),
                     ReservationLoad::stanzas());
        ReservationLoad load(s);
        const ReservationLoad::Set set = load.makeStandardSet(s.now());
        state.counters["alternates"] = set.with_alternates;
        for (auto _ : state) {
            ReservationLoad::Result r;
            double us = 0;
            if (kind == 1) {
                r = load.queryAll();
                us = r.us;
                bytes = static_cast<double>(r.bytes);
                if (r.rc < set.one_time + set.recurring) state.SkipWithError("a reservation was not listed");
            } else {
                const int ahead = kind == 0 ? 5 * 3600 : 62;
                r = load.makeByCount(static_cast<int>(s.now()) + ahead, 3600, 16);
                if (r.rc != 0) state.SkipWithError("the make request was refused");
                us = r.us;
                if (kind == 2) {
                    s.advance(2);
                    us = load.fireSetup();
                }
                if (load.remove({r.id}).rc != 0) state.SkipWithError("the removal was refused");
            }
            state.SetIterationTime(us / 1e6);
        }
    }
    LocalMailer::setSpoolDirectory(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (kind == 1) state.counters["query_bytes"] = bytes;
}

}  // namespace

BENCHMARK(BM_Reservations)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("kind")
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMicrosecond);
