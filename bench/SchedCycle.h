#ifndef GANTREL_BENCH_SCHEDCYCLE_H
#define GANTREL_BENCH_SCHEDCYCLE_H

// SchedCycle: a central manager's state built in one process, without sockets, for the
// benchmarks of the default scheduling cycle. N machines of 16 CPUs ("node0001"...) serve one
// class "batch" with one initiator each (MAX_STARTERS 1: whole-machine use); one job-queue
// machine holds M one-step jobs read from a workload file, each step one node of `nodes`
// instances, one task per node, its wall-clock limit from the file, queued in file order.
//
// Everything goes through the central manager's own code as the daemon runs it: the steps are
// initialised and queued as the intake queues them, the machines enter "serverpath" through
// the server-path update, each cycle is cm::do_negotiations under the default scheduler. The
// start orders reach an in-process queue in place of the job-queue daemon's stream queue; each
// is run by its own do_command over a memory stream that carries the daemon's acknowledgement
// 1. The JobStarted and JobCompleted reports are run through the drivers of the command table
// on memory streams from the job-queue machine, buffered (cm::pendingStatusUpdate) and applied
// by the pending-work pass. Time is a ManualClock that the caller moves on.
//
// In the backfill mode the configuration names the backfill scheduler (Hard): each machine, once
// in "serverpath", is grouped by Hard::groupMachine as its execution daemon's report groups it
// (identical machines share a group), and each cycle is the pending work, then the backfill pass
// (Hard::do_dispatching). Starts and ends go through the same drivers.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "thread/Clock.h"
#include "trans/CommandTable.h"
#include "trans/MachineQueue.h"

class Element;
class cm;
class cmJob;
class cmMachine;
class cmStep;
class ClassRec;

class SchedCycle {
public:
    // The scheduler of the state: the default one (cm::do_negotiations) or the backfill one.
    enum class Sched { Builtin, Backfill };
    static const char* schedName(Sched s) { return s == Sched::Backfill ? "backfill" : "builtin"; }

    // One line of a workload: "id priority nodes time_limit_min".
    struct WorkStep {
        int64_t id = 0;
        int64_t priority = 0;
        int nodes = 1;
        int limit_min = 0;
    };
    // Reads a workload file (a "#" line is a comment); false with "FILE:LINE: reason" in
    // `error` at the first malformed line, or when the file cannot be read or holds no step.
    static bool readWorkload(const std::string& path, std::vector<WorkStep>& steps, std::string& error);
    // A whole decimal number from lo to hi, as the programs' options take their counts.
    static bool countOption(const char* text, long lo, long hi, long& out);
    // A shared benchmark input read from the directory that GANTREL_BENCH_INPUTS names at run
    // time, else `compiled_dir`; throws with the reason when it cannot be read.
    static std::vector<WorkStep> sharedWorkload(const char* compiled_dir, const char* name);
    // The same over text, `name` naming it in the error.
    static bool parseWorkload(const std::string& text, const std::string& name, std::vector<WorkStep>& steps,
                              std::string& error);

    // The figures of one run over a fresh state: the first cycle, a busy cycle (the median of
    // a few), then the drain.
    struct Run {
        Sched sched = Sched::Builtin;
        double first_cycle_us = 0;
        int first_started = 0;
        int64_t depth = 0;
        double busy_cycle_us = 0;
        double main_cycle_us_mean = 0;
        double main_cycle_us_max = 0;
        int main_cycles = 0;
        int cycle_delay_s = 0;
        double all_started_s = 0;  // manual-clock seconds from the first cycle
        double all_done_s = 0;
        int started = 0;
        int completed = 0;
        double rss_peak_mb = 0;
        double bytes_per_machine = 0;
        double bytes_per_step = 0;
        // The backfill mode: the first pass (every machine free, the whole queue waiting), the
        // steps it decided, started, made top dogs and left waiting; then every pass of the run
        // (the first included, the repeated busy passes aside), the pass alone. The main cycle
        // figures above are then the whole cycle: the pending work and the pass.
        double bf_first_cycle_us = 0;
        int64_t bf_first_depth = 0;
        int bf_first_top_dogs = 0;
        int bf_first_waiting = 0;
        int bf_cycles = 0;
        double bf_cycle_us_mean = 0;
        double bf_cycle_us_max = 0;
        double bf_cycle_us_last = 0;
    };
    static Run measure(int machines, const std::vector<WorkStep>& steps, Sched sched = Sched::Builtin);
    // The same run over this state as it stands; `after_first`, when given, runs right after the
    // first cycle (every machine then busy), before the busy cycles and the drain. With
    // `max_cycles` above 0 the busy cycles are left out and the drain ends after that many
    // cycles (the first included), the steps not yet completed left as they are.
    Run measureRun(const std::function<void()>& after_first = {}, int max_cycles = 0);
    // The summary line of a run: "<system> nodes=N jobs=M sched=builtin|backfill ... key=value ...".
    static std::string summary(const char* system, int machines, const std::vector<WorkStep>& steps, const Run& r);
    // A line of /proc/self/status in kB ("VmHWM", "VmRSS"); 0 when absent.
    static long statusKb(const char* key);
    // The host's steady clock in microseconds, whatever clock is in force.
    static double wallUs();

    // Puts the configuration in force, builds the machines and queues the steps.
    // `extra_keywords` follow the configuration file's own keywords, `extra_stanzas` its stanzas.
    SchedCycle(int machines, const std::vector<WorkStep>& steps, Sched sched = Sched::Builtin,
               const std::string& extra_keywords = "", const std::string& extra_stanzas = "");
    ~SchedCycle();
    SchedCycle(const SchedCycle&) = delete;
    SchedCycle& operator=(const SchedCycle&) = delete;

    struct Cycle {
        double us = 0;          // wall time of the scheduler's dispatching (cm::do_negotiations
                                // or the backfill pass)
        double pending_us = 0;  // wall time of the pending work before it
        int started = 0;        // steps whose start order went out in the cycle
        int64_t tested = 0;     // steps the machines tested (the default scheduler)
        int64_t decided = 0;    // steps the pass decided (the backfill scheduler)
        int top_dogs = 0;       // top dogs the pass made
        bool asked = false;     // the cycle asked for the next one at once
    };
    // One dispatch cycle at the clock's time: the pending work (buffered reports), then the
    // timed dispatching of the scheduler; afterwards each start order is acknowledged and its
    // step reported started, due to complete run_s seconds later.
    Cycle cycle();
    // Reports completed every started step whose run time has passed; how many.
    int completeDue();
    // A user's request (a hold, say) run through the command table's driver of `id` on a
    // memory stream from the job-queue machine, sent by `user` with `body` as its record; the
    // answer's integer (-999 when nothing was answered) and the wall time of the driver. The
    // orders the request queued for the job-queue daemon are dropped afterwards.
    struct Request {
        int answer = -999;
        double us = 0;
        size_t bytes = 0;  // what the driver wrote back
    };
    Request request(int id, Element& body, const char* user);
    // The job-queue machine's name, the daemon account's name, and the central manager.
    static const char* scheddName();
    static std::string daemonUser();
    cm& process() { return *process_; }
    // The steps, in queue order of arrival.
    const std::vector<cmStep*>& steps() const { return steps_; }
    // The earliest time (clock seconds) a started step is due to complete; -1 when none runs.
    int64_t nextDue() const;
    // Idle steps in the class's queue, and steps not yet completed.
    int idle() const;
    int left() const { return static_cast<int>(steps_.size()) - completed_; }
    int completed() const { return completed_; }
    int started() const { return started_; }

    // The delays of the dispatch loop as configured: the least time between the end of a
    // cycle and the next one, and the longest wait without an event.
    int minCycleDelay() const;
    int maxCycleDelay() const;
    void advance(int seconds) { clock_.advance(int64_t(seconds) * 1000); }
    int64_t now() const { return Clock::time(); }

    static constexpr int run_s = 1;

private:
    // The job-queue daemon's orders, kept in the order they were queued.
    class OrderQueue : public MachineQueue {
    public:
        explicit OrderQueue(Machine* m) : MachineQueue(SCHEDD_STREAM, m) {}
        int enqueue(OutboundTransAction* t, Machine* machine) override;
        std::deque<OutboundTransAction*> orders;
    };
    struct Running {
        int64_t due;
        cmStep* step;
        int32_t dispatched;
    };

    void configure(const std::string& keywords, const std::string& stanzas);
    void addMachine(int n);
    void addStep(const WorkStep& w);
    // Runs the orders queued so far; a start order acknowledged 1 is followed by JobStarted.
    int deliverOrders();
    // Runs a report of the job-queue daemon through its driver; true when answered 1.
    bool report(int id, cmStep* step, int32_t dispatched, bool with_code);
    void teardown();
    // The backfill mode: every machine group out of the table and its members out of it, and
    // the future allocations (top dogs) off the timeline.
    void dissolveBackfillState();

    class DiscardPrinter;
    DiscardPrinter* log_ = nullptr;
    ManualClock clock_;
    std::string config_dir_;
    std::unique_ptr<cm> process_;
    CommandTable table_;
    cmMachine* schedd_ = nullptr;
    std::unique_ptr<OrderQueue> orders_;
    Sched sched_ = Sched::Builtin;
    ClassRec* class_ = nullptr;
    std::vector<cmMachine*> machines_;
    std::vector<cmJob*> jobs_;
    std::vector<cmStep*> steps_;
    std::deque<Running> running_;
    int started_ = 0;
    int completed_ = 0;
    long machines_kb_ = 0;  // resident memory the machines added
    long steps_kb_ = 0;     // and the steps
};

#endif
