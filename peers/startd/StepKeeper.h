#ifndef GANTREL_PEERS_STARTD_STEPKEEPER_H
#define GANTREL_PEERS_STARTD_STEPKEEPER_H

// StepKeeper: the keeper of one task instance of a step, the process between the execution
// daemon and the step's program. The daemon starts its own program again as the keeper:
//
//   Gantr_startd --keep-step <step directory name> <instance> <directory fd> <report fd>
//
// with a descriptor of the step's directory in the daemon's step store (StepStore). The keeper
// reads the step's record there and forks the program: in a process group of its own, with the
// step's process limits (hard and soft), the owner's groups and ids (when the daemon runs as
// root), the initial directory, the input file opened for reading and the output and error
// files for writing (created or truncated; /dev/null when not given) as the owner, every other
// descriptor closed, the step's arguments and environment; never through a shell of the
// daemon's. A job command file text that names no interpreter ("#!") is run by the record's
// script shell. It writes <i>.run, waits for the program, writes <i>.end with its wait status,
// the usage the kernel reports for it (wait4: the program's own and that of the children it
// waited for) and the keeper's own usage (getrusage of itself: the step's starter there), and
// exits with the program's exit code (128 + the signal for a program that was killed).
//
// A set-up that fails once the program's side has the owner's ids (a directory, a file or the
// program that cannot be used) writes one line naming what failed and why into the step's error
// file, or its output file when it has no error file or the error file is what failed; the
// line is written as the owner.
//
// The keeper takes none of the signals the daemon sends to a step (they go to the program's
// process group, which the keeper is not in) and ignores those that end or stop a process
// group or a session, so that it sees the program's end even when the daemon has gone: a
// daemon started again reads the status the keeper wrote. It runs as the daemon's user with
// the daemon's environment; the step's environment is the program's alone.
//
// The report descriptor, a pipe to the daemon, carries KeeperReport records: the program's
// process id once it is forked, or the stage that failed and its errno (the failing side then
// ends with status 127). It closes once the program was executed or the keeper gave up; only
// then does the daemon answer the start.

#include "util/string.h"

struct StepStart;

// One record on the report pipe.
struct KeeperReport {
    enum Kind : int { PROGRAM = 1, FAILURE = 2 };
    // The stages of an instance's set-up that can fail.
    enum Stage : int { GROUPS = 1, CREDENTIALS, DIRECTORY, INPUT, OUTPUT, ERROR, EXEC, KEEPER, RECORD, FORK, LIMITS };
    int kind = 0;
    int value = 0;  // PROGRAM: the program's process id; FAILURE: the stage
    int error = 0;  // FAILURE: errno
};

class StepKeeper {
public:
    // The option that makes the daemon's program a keeper.
    static constexpr const char* kOption = "--keep-step";
    // The keeper's main: argv as above. Ends the process.
    [[noreturn]] static void main(int argc, char** argv);
    // What failed at `stage` with `error` (an errno) for the step `start` whose program is
    // `program`: the line of the step's error file and of the daemon's log, without its line end.
    static string failureText(const StepStart& start, const string& program, int stage, int error);
};

#endif
