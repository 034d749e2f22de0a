#ifndef GANTREL_PEERS_STARTD_STEPKEEPER_H
#define GANTREL_PEERS_STARTD_STEPKEEPER_H

// StepKeeper: the keeper of one task instance of a step, the process between the execution
// daemon and the step's program. The daemon starts its own program again as the keeper:
//
//   Gantr_startd --keep-step <step directory name> <instance> <directory fd> <report fd>
//
// with a descriptor of the step's directory in the daemon's step store (StepStore). The keeper
// reads the step's record there and forks the program: in a process group of its own, with the
// owner's groups and ids (when the daemon runs as root), the initial directory, the input file
// opened for reading and the output and error files for writing (created or truncated;
// /dev/null when not given) as the owner, every other descriptor closed, the step's arguments
// and environment; never through a shell. It writes <i>.run, waits for the program, writes
// <i>.end with its wait status and exits with the program's exit code (128 + the signal for a
// program that was killed).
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

// One record on the report pipe.
struct KeeperReport {
    enum Kind : int { PROGRAM = 1, FAILURE = 2 };
    // The stages of an instance's set-up that can fail.
    enum Stage : int { GROUPS = 1, CREDENTIALS, DIRECTORY, INPUT, OUTPUT, ERROR, EXEC, KEEPER, RECORD, FORK };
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
    // The text of a failed stage.
    static const char* stageText(int stage);
};

#endif
