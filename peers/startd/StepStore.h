#ifndef GANTREL_PEERS_STARTD_STEPSTORE_H
#define GANTREL_PEERS_STARTD_STEPSTORE_H

// StepStore: what the execution daemon keeps on disk of the steps it runs, so that a daemon
// started again after it was killed (or after its master went) finds them: the steps whose
// tasks still run are taken up again, and those that ended meanwhile are reported with the
// status their keepers wrote (StepKeeper).
//
// The store is a directory of the daemon's own, <EXECUTE>/steps ("steps.<name>" for a daemon
// started with -n), made mode 0700 and owned by the daemon's user; one that another user owns
// or may write is not used (a planted step would have the daemon signal another's processes).
// Each step has a directory "step.<16 hex digits>" of a random name, by which its keepers are
// known, holding:
//   step       the record (StepRecord), written by the daemon before any task instance starts
//   <i>.run    "<keeper pid> <program pid>" of task instance i, written by its keeper once the
//              program is forked; the program leads the instance's process group
//   <i>.end    "<wait status>\n<usage>\n<keeper usage>\n" of task instance i, written by its
//              keeper once the program ended: the program's usage, then the keeper's own (the
//              starter's), each the eighteen values of rusage64 in field order, blank-separated.
//              A file of a keeper before usage was kept holds the status line alone, one before
//              the keeper's own usage was kept the program's line alone; what is missing reads as
//              zero usage.
//   cause      "flushed" or "stopped" when the daemon ended the step for its machine's Flush or
//              its own stop, written before the step is signalled
// Every file is written to "<file>.tmp" and renamed into place, so that a reader sees all of
// it or nothing; nothing is flushed to disk: the files matter across the death of a daemon, not
// of the machine, whose end takes the steps with it (their instances are then found gone
// without a status). A step's directory goes once its job-queue daemon has taken its "ended"
// event.
//
// Without EXECUTE the store is a private directory of this run, removed when the daemon
// ends: steps are then not kept across a restart.
//
// Lock rule: none of its own. The store's descriptor is fixed once open; a step's directory is
// written by its StepRun and its keepers only, and removed once nothing uses it.

#include <cstdint>
#include <string>
#include <vector>

#include "peers/common/StepExchange.h"
#include "util/string.h"

// The record of one step: what its job-queue daemon sent and what the daemon made of it.
struct StepRecord {
    string machine;            // the machine the step runs on (the daemon's own or a served one)
    StepStart start;           // as its job-queue daemon sent it
    int64_t started_ms = 0;    // when it started (Clock::now_ms): its wall-clock limits count from it
    string program;            // the file executed: the start's program or the job command file
    std::vector<string> argv;  // argv[0] is the program
    std::vector<string> envp;  // "NAME=value"
    string command_dir;        // the job command file's directory; "" when there is none
    string script_shell;       // runs a job command file text that names no interpreter
    int as_root = 0;           // the daemon runs as root: the program takes the owner's ids
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;

    // The file form; decode is false with the reason on bytes that are not a record.
    std::vector<char> encode() const;
    bool decode(const std::vector<char>& bytes, string& why);
};

class StepStore {
public:
    StepStore() = default;
    ~StepStore();
    StepStore(const StepStore&) = delete;
    StepStore& operator=(const StepStore&) = delete;

    // Opens the store at `path`, made when missing; with an empty path a private one in
    // TMPDIR. False with the reason (the daemon then runs steps it cannot keep).
    bool open(const string& path, string& why);
    bool isOpen() const { return fd_ >= 0; }
    // Whether the store outlives this run of the daemon.
    bool kept() const { return kept_; }
    const string& path() const { return path_; }

    // A new step directory: its name and a descriptor of it (close-on-exec); false with the
    // reason.
    bool create(string& name, int& dir, string& why);
    // The names of the step directories there now.
    std::vector<string> steps() const;
    // A descriptor (close-on-exec) of the step directory of that name; -1 when there is none.
    int openStep(const string& name) const;
    // Removes the step directory of that name with its files.
    void remove(const string& name) const;

    // In a step directory (a descriptor of it): a file written whole or not at all, and a file
    // read (at most `max` bytes, never through a link). False with the reason.
    static bool writeFile(int dir, const std::string& name, const std::string& bytes, string& why);
    static bool readFile(int dir, const std::string& name, std::string& bytes, size_t max, string& why);
    static bool writeRecord(int dir, const StepRecord& record, string& why);
    static bool readRecord(int dir, StepRecord& record, string& why);
    // The files of task instance i and what they hold; false when one is missing or does not
    // hold what it should.
    static std::string runName(int index) { return std::to_string(index) + ".run"; }
    static std::string endName(int index) { return std::to_string(index) + ".end"; }
    static bool readRun(int dir, int index, int& keeper, int& program);
    static bool readEnd(int dir, int index, int& wait_status, rusage64* usage = nullptr, rusage64* starter = nullptr);
    // What <i>.end holds, and back: false for a text that is not one (a status out of 0 to
    // 0xffff, a usage line of another count or with a value no process could have).
    static std::string endText(int wait_status, const rusage64& usage, const rusage64& starter = rusage64());
    static bool parseEnd(const std::string& text, int& wait_status, rusage64& usage, rusage64* starter = nullptr);

    // The prefix of a step directory's name.
    static constexpr const char* kStepPrefix = "step.";

private:
    bool openStore(const string& path, string& why);

    int fd_ = -1;
    string error_;  // why open failed
    bool kept_ = false;
    string path_;
};

#endif
