#ifndef GANTREL_PEERS_SCHEDD_STEPPROGRESS_H
#define GANTREL_PEERS_SCHEDD_STEPPROGRESS_H

// StepProgress: what the job-queue daemon knows of one dispatch of a step: the dispatch time the
// central manager gave it, its machines with the task instances each runs and how far each has
// got, the reports already sent and the end the dispatch is heading for. It is kept in the spool
// with the step, so that a daemon started again goes on where it stopped.
//
// A machine is QUEUED until its execution daemon answers the start, then ACCEPTED, STARTED once
// its tasks run and ENDED once they ended; REFUSED when it refused the start or could not be
// reached. A started or ended machine has accepted; an ended or refused one runs nothing.

#include <map>
#include <string>
#include <vector>

#include "util/string.h"

class GnStream;
class Step;

struct StepMachine {
    enum State : int { QUEUED = 0, ACCEPTED = 1, STARTED = 2, ENDED = 3, REFUSED = 4 };
    string name;
    int tasks = 1;  // task instances it runs
    int state = QUEUED;

    // Its tasks may run: it accepted the start and has not ended.
    bool active() const { return state == ACCEPTED || state == STARTED; }
    bool done() const { return state == ENDED || state == REFUSED; }
};

class StepProgress {
public:
    // What is reported once every machine is done: the step ran to its end (JobCompleted), was
    // removed (JobRemoved), vacated (JobVacated) or refused by a machine (JobRejected).
    enum End : int { RUN = 0, REMOVE = 1, VACATE = 2, REJECT = 3 };
    // The most machines a dispatch may name (a spool file or an order with more is refused).
    static constexpr int kMaxMachines = 4096;

    int dispatch_time = 0;
    std::vector<StepMachine> machines;
    int end = RUN;
    string rejecting;            // REJECT: the machine that refused the start
    bool starting_sent = false;  // JobStarting went out
    bool started_sent = false;   // JobStarted went out
    int code = 0;                // the first non-zero wait status of an ended machine
    int signal_action = -1;      // the suspend or resume under way (StepExchange::SignalAction)
    int signals_waiting = 0;     // its answers still due
    // The vacate that ends the dispatch puts the step on user hold, and its JobVacated tells the
    // central manager so (a checkpoint with hold). Not kept in the spool.
    bool hold_and_vacate = false;
    // Preempted before every task started: each task is suspended as it starts, and the start
    // is not reported, until the step is resumed. Not kept in the spool.
    bool suspend_on_start = false;

    StepMachine* find(const string& name);
    // Every machine accepted (started and ended ones did); every machine started or ended;
    // every machine done.
    bool allAccepted() const;
    bool allStarted() const;
    bool allDone() const;
    // The machines whose tasks may run.
    std::vector<string> activeMachines() const;

    // The machines a start order gives the step, in order, each with its task instances: every
    // machine of its nodes (usage count times the node's task instances per node instance, at
    // least one), a machine of several nodes once with their sum; without any, one machine per
    // host-list entry, an entry of a machine named before adding one instance to it. Empty
    // names are passed over.
    static std::vector<StepMachine> machinesOf(Step& sent);

    // The spool form (encode or decode by the stream's direction); 0 on a failed route or on a
    // decoded count out of range.
    int route(GnStream& s);
};

typedef std::map<std::string, StepProgress> ProgressMap;  // by step identifier

#endif
