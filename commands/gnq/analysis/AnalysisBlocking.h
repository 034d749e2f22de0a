#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISBLOCKING_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISBLOCKING_H

// The records the trial assignment of a step starts from and fills: each machine's blocking
// record (the verdict of the basic per-machine checks for the step, GNQ_BLOCKING_RECORD in
// AnalysisTables.h), the line a machine that can run no task gets for its reason, and the
// per-fabric message lists of the step and of its node types. Single-threaded.

#include "commands/gnq/analysis/AnalysisTables.h"
#include "log/dprintf.h"

// Why a machine cannot run the step.
enum BlockingReason : int {
    BLOCK_NONE = 0,
    BLOCK_DOWN = 1,
    BLOCK_DRAIN = 2,
    BLOCK_BUSY = 3,
    BLOCK_SUSPEND = 4,
    BLOCK_FLUSH = 5,
    BLOCK_NO_INITIATOR = 6,
    BLOCK_WINDOWS = 7,
    BLOCK_CONSUMABLES = 8,
    BLOCK_REQUIREMENTS = 9,
    BLOCK_START = 10,
    BLOCK_INTERACTIVE_ONLY = 11,
    BLOCK_BATCH_ONLY = 12,
    BLOCK_ENFORCED_STEP_LIMIT = 13,
    BLOCK_START_CLASS = 14,
    BLOCK_NOT_SHARED_RUNNING = 15,
    BLOCK_NOT_CONNECTED = 16,
    BLOCK_EXECUTE_SPACE = 17,
    BLOCK_IMAGE_SIZE = 18,
    BLOCK_ADAPTER_TYPES = 19,
    BLOCK_SWITCH_REQUIREMENT = 20,
    BLOCK_OTHER_STEPS_RUNNING = 21,
    BLOCK_ADAPTER_MEMORY = 22,
    BLOCK_RESERVATION_TEST1 = 23,
    BLOCK_RESERVATION_TEST2 = 24,
    BLOCK_RESERVATION_TEST3 = 25,
    BLOCK_QSEG_BLOCKS = 26,
};

// The reason code of an execution daemon's state: Down, Drain, Suspend and Flush always, Busy
// when the local cluster says a busy machine is unavailable; 0 when the state lets it run.
int MachineStateReason(const string& state);

// A catalogue line of set 14 (mask 0x83) as a heap text; `newline` appends the "\n" the
// catalogue text lacks.
template <class... Args>
char* AnalysisLine(bool newline, int number, const char* deftext, Args... args) {
    string out;
    dprintfToBuf(out, 0x83, 14, number, deftext, args...);
    if (newline) out += "\n";
    return AnalysisText(out.c_str());
}

// The machine lines of a not_shared conflict, written by the blocking checks and the trial
// assignment alike: another step runs where this not_shared step would go (610); a not_shared
// step runs on the machine (521).
char* OtherStepsRunningLine(const char* name);
char* NotSharedRunningLine(const char* name);

// The number of vectors of every per-fabric message list: cluster_swf_count, 1 without fabrics.
int MessageListFabrics();

// Whether the step asks for blocking: its blocking text is present and not "UNSPECIFIED".
bool StepIsBlocking(const GNQ_STEP* step);

// Makes the step's message lists anew, empty (those of its kind: msg_all, msg_zero, msg_summary
// always; msg_blocks, msg_some, msg_none for a blocking step; msg_basic and msg_nb_extra for
// another), and msg_node and assigned of each of its node records; lists made before are
// released with their texts. Nothing for a null step.
void Set_GNQDS_MessageBuffers(GNQ_STEP* step);

// Gives every machine of cluster_all_machines a new blocking record for the step (the old ones
// released): usable with the free initiators of its class, or the first failing check's
// reason; host-list machines share their cluster machine's record. 0; -1 for a null step, a
// step without a class, a record without its machine, or a host-list machine missing from the
// cluster list (the records made so far stay).
int CreateBlockingRecords(GNQ_STEP* step);

// The line (a heap text ending in "\n") for a machine that can run no task of the step, by its
// blocking record's reason; `fabric` is the fabric index that code 20 names. For the
// reservation codes the machine's test runs again: its own text when it still fails, the fixed
// line otherwise. Null for a null record, step or machine.
char* BlockingReasonText(GNQ_MACH_INFO* record, GNQ_STEP* step, int fabric);

#endif
