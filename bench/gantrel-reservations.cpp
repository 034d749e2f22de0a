// gantrel-reservations: advance reservation requests and the setup timer on a full cluster, in
// process, printed as one summary line that ../shared/bench/ratio pairs with the peer's lines of
// the same cell.
//
//   gantrel-reservations --workload FILE --nodes N
//
// Two states of bench/SchedCycle.h under the backfill scheduler (reservations exist only under
// it), each with N machines and the workload's steps queued, the reservation settings of
// bench/ReservationLoad.h in force:
// - without reservations: the first backfill pass and the drain as gantrel-cycle --sched backfill
//   runs them;
// - with the 202 reservations of ReservationLoad's standard set, made by the make request's driver
//   before the first pass (the resident memory they add is rss_per_reservation_bytes; the make
//   requests of its recurring ones given alternates are make_alternates_us). Before the
//   first pass, seven times: a 16-machine reservation by count whose setup begins 2 s later, the
//   clock moved to it and the setup timer fired (setup_us, over the whole queue of idle steps),
//   then removed. After the first pass (every machine busy), seven times each: a make request of
//   16 machines by count, of 16 by host list, of a daily reservation of 4 machines expiring after
//   365 days (each removed again after), a duration change of one of the set (+/-600 s by turns),
//   a change adding 8 machines to a fresh 8-machine reservation (made and removed around it), and
//   a query of every reservation (query_bytes: its answer). Then the drain; at the end, seven
//   removals of every reservation (remove_all_us), the standard set made again before each but
//   the first.
//
// Each figure is the driver's wall time (the firing's for the setup), median and largest of
// seven. The goals are printed as ratios: every make, change and setup median over the peer's
// main_cycle_us_mean of the cell sched=builtin (below 1: no request holds dispatch longer than
// the peer's whole cycle); the main cycle with the reservations over the one without (at most
// 1.1); the first pass with them over the peer's bf_first_cycle_us (below 1).

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ReservationLoad.h"
#include "bench/SchedCycle.h"
#include "log/LocalMailer.h"

namespace {

// The peer's figures the goals are measured against (../shared/bench/peer-baseline.txt, the
// first line of the cell nodes=1024 jobs=10000 for each scheduler).
constexpr double kPeerBuiltinCycleUs = 24468;
constexpr double kPeerBackfillFirstUs = 1974738;
constexpr int kRepeats = 7;
constexpr int kDay = 86400;

double wallS() { return SchedCycle::wallUs() / 1e6; }

int usage() {
    std::fprintf(stderr, "usage: gantrel-reservations --workload FILE --nodes N [--cycles K]\n");
    return 1;
}

struct Figure {
    std::vector<double> us;
    double median() const {
        if (us.empty()) return 0;
        std::vector<double> v = us;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double largest() const { return us.empty() ? 0 : *std::max_element(us.begin(), us.end()); }
};

// A line on the standard error as each stage ends: the stages of the run take minutes.
void stage(const char* what, double since) {
    std::fprintf(stderr, "gantrel-reservations: %s (%.1f s)\n", what, (wallS() - since));
}

void need(const ReservationLoad::Result& r, const std::string& what) {
    if (r.rc != 0) throw std::runtime_error(what + " was answered " + std::to_string(r.rc));
}

double heapBytes() { return static_cast<double>(mallinfo2().uordblks); }

struct Figures {
    Figure make_count, make_hostlist, make_recurring, change_duration, change_add_nodes, setup, remove_all, query_all;
    size_t query_bytes = 0;
    int queried = 0;
    ReservationLoad::Set set;
    double rss_per_reservation = 0;
    double heap_per_reservation = 0;
    int removed_left = 0;  // reservations still in the index after the last removal of all
    int cycles_limit = 0;  // the drains' cycles when bounded (--cycles), else 0
};

// The timed requests on the busy cluster after the first pass; each leaves the set as it was.
void busyRequests(SchedCycle& s, ReservationLoad& load, Figures& f) {
    const int later = static_cast<int>(s.now()) + 5 * 3600;
    for (int k = 0; k < kRepeats; k++) {
        ReservationLoad::Result r = load.makeByCount(later + k * 600, 3600, 16);
        need(r, "a make request of 16 machines by count");
        f.make_count.us.push_back(r.us);
        need(load.remove({r.id}), "the removal of " + r.id);

        std::vector<int> hosts;
        for (int n = 201; n <= 216; n++) hosts.push_back(n);
        r = load.makeByHosts(later + k * 600, 3600, hosts);
        need(r, "a make request of 16 machines by host list");
        f.make_hostlist.us.push_back(r.us);
        need(load.remove({r.id}), "the removal of " + r.id);

        r = load.makeRecurring("30 2 * * *", s.now() + 4 * 3600, 3600, 4, static_cast<int>(s.now()) + 365 * kDay);
        need(r, "a daily make request of 4 machines");
        f.make_recurring.us.push_back(r.us);
        need(load.remove({r.id}), "the removal of " + r.id);

        r = load.changeDuration(f.set.ids[15], k % 2 == 0 ? 600 : -600);
        need(r, "a duration change of " + f.set.ids[15]);
        f.change_duration.us.push_back(r.us);

        ReservationLoad::Result fresh = load.makeByCount(later + 3600 + k * 600, 3600, 8);
        need(fresh, "a make request of 8 machines by count");
        r = load.addNodes(fresh.id, 8);
        need(r, "a change adding 8 machines to " + fresh.id);
        f.change_add_nodes.us.push_back(r.us);
        need(load.remove({fresh.id}), "the removal of " + fresh.id);

        r = load.queryAll();
        f.query_all.us.push_back(r.us);
        f.query_bytes = r.bytes;
        f.queried = r.rc;
    }
    // Seven changes by turns leave the duration 600 s longer: put it back.
    need(load.changeDuration(f.set.ids[15], -600), "the duration change back of " + f.set.ids[15]);
}

std::string line(int nodes, size_t jobs, const SchedCycle::Run& with, const SchedCycle::Run& without,
                 const Figures& f) {
    auto rate = [](int n, double s) { return s > 0 ? n / s : static_cast<double>(n); };
    char out[4096];
    int n = std::snprintf(
        out, sizeof out,
        "gantrel-reservations nodes=%d jobs=%zu sched=backfill start_per_s=%.1f complete_per_s=%.1f "
        "main_cycle_us_mean=%.0f bf_cycle_us_last=%.0f main_cycle_us_max=%.0f main_cycles=%d bf_cycles=%d "
        "bf_cycle_us_mean=%.0f bf_first_cycle_us=%.0f bf_first_depth=%lld bf_first_started=%d all_started_s=%.0f "
        "all_done_s=%.0f started=%d completed=%d run=true submit_mode=inproc cpus=16 ctld_rss_peak_mb=%.0f "
        "main_cycle_us_mean_without=%.0f bf_first_cycle_us_without=%.0f bf_first_started_without=%d "
        "start_per_s_without=%.1f main_cycles_without=%d cycles_limit=%d reservations=%d one_time=%d recurring=%d "
        "with_alternates=%d",
        nodes, jobs, rate(with.started, with.all_started_s), rate(with.completed, with.all_done_s),
        with.main_cycle_us_mean, with.bf_cycle_us_last, with.main_cycle_us_max, with.main_cycles, with.bf_cycles,
        with.bf_cycle_us_mean, with.bf_first_cycle_us, static_cast<long long>(with.bf_first_depth), with.first_started,
        with.all_started_s, with.all_done_s, with.started, with.completed, with.rss_peak_mb, without.main_cycle_us_mean,
        without.bf_first_cycle_us, without.first_started, rate(without.started, without.all_started_s),
        without.main_cycles, f.cycles_limit, f.set.one_time + f.set.recurring, f.set.one_time, f.set.recurring,
        f.set.with_alternates);
    std::string s(out, static_cast<size_t>(n));
    auto add = [&s](const char* key, const Figure& fig) {
        char b[160];
        std::snprintf(b, sizeof b, " %s=%.0f %s_max=%.0f", key, fig.median(), key, fig.largest());
        s += b;
    };
    add("make_count_us", f.make_count);
    add("make_hostlist_us", f.make_hostlist);
    add("make_recurring_us", f.make_recurring);
    add("change_duration_us", f.change_duration);
    add("change_add_nodes_us", f.change_add_nodes);
    add("setup_us", f.setup);
    add("remove_all_us", f.remove_all);
    add("query_all_us", f.query_all);
    Figure alternates;
    alternates.us = f.set.alternates_us;
    add("make_alternates_us", alternates);
    char b[1024];
    // The goals as ratios (see above).
    auto bar = [](const Figure& fig) { return fig.median() / kPeerBuiltinCycleUs; };
    const double worst = std::max({bar(f.make_count), bar(f.make_hostlist), bar(f.make_recurring),
                                   bar(f.change_duration), bar(f.change_add_nodes), bar(f.setup)});
    std::snprintf(b, sizeof b,
                  " query_bytes=%zu queried=%d rss_per_reservation_bytes=%.0f heap_per_reservation_bytes=%.0f "
                  "removed_left=%d bar_cycle_us=%.0f bar_bf_first_us=%.0f goal_make_count=%.3f goal_make_hostlist=%.3f "
                  "goal_make_recurring=%.3f goal_change_duration=%.3f goal_change_add_nodes=%.3f goal_setup=%.3f "
                  "goal_requests_worst=%.3f goal_cycle_with_without=%.3f goal_bf_first=%.3f",
                  f.query_bytes, f.queried, f.rss_per_reservation, f.heap_per_reservation, f.removed_left,
                  kPeerBuiltinCycleUs, kPeerBackfillFirstUs, bar(f.make_count), bar(f.make_hostlist),
                  bar(f.make_recurring), bar(f.change_duration), bar(f.change_add_nodes), bar(f.setup), worst,
                  without.main_cycle_us_mean > 0 ? with.main_cycle_us_mean / without.main_cycle_us_mean : 0,
                  with.bf_first_cycle_us / kPeerBackfillFirstUs);
    s += b;
    return s;
}

int run(int nodes, const std::vector<SchedCycle::WorkStep>& steps, int cycles) {
    const SchedCycle::Sched backfill = SchedCycle::Sched::Backfill;
    SchedCycle::Run without;
    double t = wallS();
    {
        SchedCycle s(nodes, steps, backfill, ReservationLoad::keywords(), ReservationLoad::stanzas());
        stage("the state without reservations built", t);
        t = wallS();
        without = s.measureRun({}, cycles);
        stage("its run", t);
    }

    Figures f;
    f.cycles_limit = cycles;
    t = wallS();
    SchedCycle s(nodes, steps, backfill, ReservationLoad::keywords(), ReservationLoad::stanzas());
    ReservationLoad load(s);
    stage("the state for the reservations built", t);
    t = wallS();
    const long rss0 = SchedCycle::statusKb("VmRSS");
    const double heap0 = heapBytes();
    f.set = load.makeStandardSet(s.now());
    const int made = f.set.one_time + f.set.recurring;
    f.rss_per_reservation = 1024.0 * static_cast<double>(SchedCycle::statusKb("VmRSS") - rss0) / made;
    f.heap_per_reservation = (heapBytes() - heap0) / made;
    stage("the standard set made", t);
    t = wallS();

    // The setup firing over the whole idle queue: the reservation's setup begins 2 s from now.
    for (int k = 0; k < kRepeats; k++) {
        const ReservationLoad::Result r = load.makeByCount(static_cast<int>(s.now()) + 62, 600, 16);
        need(r, "a make request of 16 machines by count starting in 62 s");
        s.advance(2);
        f.setup.us.push_back(load.fireSetup());
        need(load.remove({r.id}), "the removal of " + r.id);
    }

    stage("the setup firings", t);
    t = wallS();
    const SchedCycle::Run with = s.measureRun(
        [&] {
            stage("the first pass", t);
            const double r0 = wallS();
            busyRequests(s, load, f);
            stage("the requests on the busy cluster", r0);
        },
        cycles);
    stage("the run with the reservations", t);
    t = wallS();

    for (int k = 0; k < kRepeats; k++) {
        if (k > 0) load.makeStandardSet(s.now());
        const ReservationLoad::Result r = load.remove({"all"});
        need(r, "the removal of every reservation");
        f.remove_all.us.push_back(r.us);
    }
    f.removed_left = load.count();
    stage("the removals of all", t);
    std::printf("%s\n", line(nodes, steps.size(), with, without, f).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string workload;
    long nodes = 0, cycles = 0;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (i + 1 >= argc) return usage();
        if (std::strcmp(a, "--workload") == 0) {
            workload = argv[++i];
        } else if (std::strcmp(a, "--nodes") == 0 || std::strcmp(a, "--cycles") == 0) {
            const bool machines = a[2] == 'n';
            if (!SchedCycle::countOption(argv[++i], 1, machines ? 99999 : 1000000, machines ? nodes : cycles)) {
                std::fprintf(stderr, "gantrel-reservations: bad %s count %s\n", machines ? "node" : "cycle", argv[i]);
                return 1;
            }
        } else {
            return usage();
        }
    }
    if (workload.empty() || nodes == 0) return usage();
    std::vector<SchedCycle::WorkStep> steps;
    std::string error;
    if (!SchedCycle::readWorkload(workload, steps, error)) {
        std::fprintf(stderr, "gantrel-reservations: %s\n", error.c_str());
        return 1;
    }
    for (const SchedCycle::WorkStep& w : steps)
        if (w.nodes > nodes) {
            std::fprintf(stderr, "gantrel-reservations: step %lld needs %d machines of the %ld\n",
                         static_cast<long long>(w.id), w.nodes, nodes);
            return 1;
        }
    // Mails of the reservation setup go to files in a directory of our own, never to a mailer.
    char dir[] = "/tmp/gantrel-reservations-XXXXXX";
    if (!mkdtemp(dir)) {
        std::fprintf(stderr, "gantrel-reservations: no temporary directory\n");
        return 1;
    }
    LocalMailer::setSpoolDirectory(dir);
    int rc = 1;
    try {
        rc = run(static_cast<int>(nodes), steps, static_cast<int>(cycles));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gantrel-reservations: %s\n", e.what());
        rc = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
