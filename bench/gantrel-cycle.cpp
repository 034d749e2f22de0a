// gantrel-cycle: one run of the scheduling cycle over a workload, in process, printed as one
// summary line that ../shared/bench/ratio pairs with the peer's lines of the same cell.
//
//   gantrel-cycle --workload FILE --nodes N [--sched builtin|backfill]
//
// The figures: the first cycle with every machine free and the whole queue idle (its time, the
// steps it started, the steps it tested), a cycle with every machine busy, then the drain: cycles
// as the dispatch loop runs them, each started step completing after its run time of the manual
// clock, until every step completed; the start and completion rates in the manual clock's
// seconds, the capacity ceiling of the cell beside them, and the process's peak memory. With
// --sched backfill each cycle is the backfill pass: the first pass's time, the steps it decided,
// started, made top dogs and left waiting, and the passes' mean time are printed as well.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bench/SchedCycle.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: gantrel-cycle --workload FILE --nodes N [--sched builtin|backfill]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string workload, sched = "builtin";
    long nodes = 0;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (i + 1 >= argc) return usage();
        if (std::strcmp(a, "--workload") == 0) {
            workload = argv[++i];
        } else if (std::strcmp(a, "--nodes") == 0) {
            if (!SchedCycle::countOption(argv[++i], 1, 99999, nodes)) {
                std::fprintf(stderr, "gantrel-cycle: bad node count %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(a, "--sched") == 0) {
            sched = argv[++i];
        } else {
            return usage();
        }
    }
    if (workload.empty() || nodes == 0) return usage();
    SchedCycle::Sched which = SchedCycle::Sched::Builtin;
    if (sched == "backfill") {
        which = SchedCycle::Sched::Backfill;
    } else if (sched != "builtin") {
        usage();
        return 1;
    }

    std::vector<SchedCycle::WorkStep> steps;
    std::string error;
    if (!SchedCycle::readWorkload(workload, steps, error)) {
        std::fprintf(stderr, "gantrel-cycle: %s\n", error.c_str());
        return 1;
    }
    try {
        SchedCycle::Run run = SchedCycle::measure(static_cast<int>(nodes), steps, which);
        std::printf("%s\n", SchedCycle::summary("gantrel-cycle", static_cast<int>(nodes), steps, run).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gantrel-cycle: %s\n", e.what());
        return 1;
    }
    return 0;
}
