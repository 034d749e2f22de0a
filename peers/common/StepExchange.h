#ifndef GANTREL_PEERS_STEPEXCHANGE_H
#define GANTREL_PEERS_STEPEXCHANGE_H

// The exchange between a job-queue daemon and an execution daemon about the steps the
// execution daemon runs. Its command ids lie above every id the system's peers use and above
// the submission's (SubmitJobRequest::COMMAND), within the command table (GN_MAX_COMMAND).
//
// StartStep, job-queue daemon to execution daemon. Body: string step id, int dispatch time,
// string job-queue host, string owner, string group, string program, int argument count and
// the arguments (strings), int environment count and the "NAME=value" entries (strings),
// string initial directory, strings input, output and error file ("": /dev/null), int hard and
// int soft wall-clock limit in seconds (0: none), int task instances, string job command file
// text (run as the program when the program is ""), int process limit count and each limit's
// int resource, 64-bit hard and soft value, string shell, and two fields a start may leave out,
// the last first: string class, string torus partition. End of record. Answer: int 0, or a
// negative StartCode and a string reason. End of record.
//
// StepSignal, job-queue daemon to execution daemon. Body: string step id, int SignalAction;
// for CHECKPOINT then int the checkpoint order's kind (CkptParms: 1 checkpoint, 2 checkpoint
// and end), string the step's Halvex job id and string its checkpoint directory
// (StepCheckpoint); for LIMITS then int hard and int soft wall-clock limit in seconds from the
// step's start (0: none), as an extension of the step's limits sets them. End of record. Answer: int 0, or -1 for a step the daemon does not run (or,
// for CHECKPOINT, whose checkpoint cannot be ordered). End of record. A CHECKPOINT answered 0
// has been ordered from the machine's master; its outcome follows as the master's CkptUpdate
// reports, which the execution daemon passes on to the job-queue daemon of the step.
//
// A StartStep for the dispatch that runs here already (same step id and dispatch time, as a
// job-queue daemon sends it again when the answer was lost) is answered 0 and starts nothing.
//
// StepStatus, execution daemon to the job-queue daemon, queued with retries. Body: string step
// id, int dispatch time, string machine, int StatusEvent, int wait status, string text; for an
// "ended" event then the usage of the step's task instances there and that of their keepers,
// the step's starters there (StepStatusBody). End of record. Answer: int (the job-queue daemon's: 1 taken, 0 no such dispatch wants that machine).
// By event:
//   started   once the step's programs were executed, and again when an execution daemon that
//             was started again takes up a step whose tasks still run; wait status 0. Answered
//             0, the execution daemon ends the step: nothing wants it to run there.
//   ended     once its last task instance has ended; the raw wait status of the first instance
//             that did not end with 0 (0 when all did). Its usage is what the kernel reported
//             for the instances' programs as their keepers waited for them (wait4), summed
//             (addUsage, StepUsage.h): the eighteen 64-bit values in rusage64's field order,
//             zeros for an instance gone without a status; then the keepers' own usage, summed
//             the same way and in the same form. The text tells why: "ended" when the
//             step ended of itself or at the job-queue daemon's or the central manager's order;
//             otherwise the machine ended it, and the job-queue daemon reports it vacated:
//             "flushed" (the machine's Flush), "stopped" (the execution daemon stopped) or "lost"
//             (an execution daemon started again found a task instance gone without a status)
//   refused   a start that was read whole and not run (not sent for a step id that runs here
//             already); wait status the StartCode, text the reason
//   verify    after the central manager's VerifyJobs, and once when the execution daemon starts,
//             one to each job-queue daemon: step id "", dispatch time 0, wait status the number
//             of steps and text their ids, blank-separated, that the machine runs for that daemon.
//             A step the job-queue daemon holds as started there and that is not listed has
//             lost its tasks there.

#include <cstdint>
#include <vector>

#include "job/Status.h"
#include "trans/PrivateCommands.h"
#include "util/string.h"

class GnStream;

// What a StartStep carries, in its order on the wire.
struct StepStart {
    string step_id;
    int dispatch_time = 0;
    string schedd_host;
    string owner;
    string group;
    string program;
    std::vector<string> args;
    std::vector<string> env;  // "NAME=value"
    string iwd;
    string input;
    string output;
    string error;
    int hard_limit = 0;  // seconds; 0: none
    int soft_limit = 0;
    int instances = 1;
    string command_file;  // run when program is empty
    // A limit each process of the step gets, hard and soft.
    struct Limit {
        int resource = 0;   // the kernel's resource-limit number
        int64_t hard = -1;  // -1: unlimited
        int64_t soft = -1;
    };
    std::vector<Limit> limits;
    string shell;  // "": the owner's login shell
    // The step's class, whose initiator it holds on the machine; a start may end before it
    // (it then holds none of a class the machine reports).
    string job_class;
    // The torus partition allocated to the step ("": none); the last field, which a start may
    // leave out. The execution daemon enters the step as a job of the control system there.
    string mh_partition;
};

// What a StepSignal of CHECKPOINT carries after the action.
struct StepCheckpoint {
    int kind = 1;
    string halvex_job_id;
    string ckpt_dir;
};

// A StepStatus body, in its order on the wire.
struct StepStatusBody {
    string step_id;
    int dispatch_time = 0;
    string machine;
    int event = -1;
    int wait_status = 0;
    string text;
    rusage64 usage;    // an "ended" event's only: the task instances' programs'
    rusage64 starter;  // and their keepers'

    // Encodes or decodes the body by the stream's direction, without the end of record. A
    // decoded usage that no process could have (a negative value, a time word out of range,
    // microseconds of a second or more) fails the route, as a body cut off does.
    bool route(GnStream& s);
};

struct StepExchange {
    static constexpr int START_STEP = PRIVATE_START_STEP;
    static constexpr int STEP_SIGNAL = PRIVATE_STEP_SIGNAL;
    static constexpr int STEP_STATUS = PRIVATE_STEP_STATUS;

    enum StartCode : int {
        STARTED = 0,
        BAD_START = -1,      // a field is missing or cannot be read
        BAD_LIMIT = -2,      // a negative wall-clock limit, a count out of range or a bad process limit
        FLUSHED = -3,        // the machine is in state "Flush"
        UNKNOWN_OWNER = -4,  // no local user has the owner's name
        WRONG_OWNER = -5,    // not running as root, the daemon runs steps of its own user only
        NOT_RUN = -6,        // the step could not be started here (no child made, the daemon stops)
        RUNS_ALREADY = -7,   // a step of that id runs here already
        SUSPENDED = -8,      // the machine is in state "Suspend"
    };

    enum SignalAction : int { REMOVE = 0, VACATE = 1, SUSPEND = 2, RESUME = 3, CHECKPOINT = 4, LIMITS = 5 };

    enum StatusEvent : int { EVENT_STARTED = 0, EVENT_ENDED = 1, EVENT_REFUSED = 2, EVENT_VERIFY = 3 };
};

#endif
