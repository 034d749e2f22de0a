/*
 * Works out, machine by machine, whether one job step could run there, and turns the answer into a
 * message line. Set_GNQDS_MessageBuffers prepares the step's empty message lists.
 * CreateBlockingRecords parses the step's requirements once and gives every cluster machine a
 * record, whose reason comes from firstFailure or, when that finds nothing, from the free
 * initiators of the step's class. BlockingReasonText later reads that reason back and words it.
 * The shared state is cluster_all_machines, hostlist_machines and the lists held by the step, so
 * the records must exist before their reasons are asked for.
 */
#include "commands/gnq/analysis/AnalysisBlocking.h"

#include <cstdlib>
#include <cstring>

#include "commands/gnq/analysis/AnalysisAdapters.h"
#include "commands/gnq/analysis/AnalysisChecks.h"
#include "commands/gnq/analysis/AnalysisReservations.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnMachine.h"
#include "job/GnRunpolicy.h"
#include "job/Step.h"
#include "log/dprintf.h"

namespace {

// Replaces a per-fabric list with a new empty one of n vectors.
void renewList(Vector<char*>**& list, int old_n, int n) {
    // old_n must be the count the list was made with, not the new one, because the release walks
    // that many vectors.
    FreeVecVecCharPtr(list, old_n);
    list = CreateVecVecCharPtrs(n);
}

}  // namespace

// Busy blocks a machine only when the local cluster is loaded and has busy_state_unavailable set
// to 1. A state not named here gives BLOCK_NONE, so the later checks decide.
int MachineStateReason(const string& state) {
    if (state == "Down") return BLOCK_DOWN;
    if (state == "Drain") return BLOCK_DRAIN;
    if (state == "Suspend") return BLOCK_SUSPEND;
    if (state == "Flush") return BLOCK_FLUSH;
    const GnCluster* cluster = GnConfig::this_cluster;
    if (state == "Busy" && cluster && cluster->busy_state_unavailable == 1) return BLOCK_BUSY;
    return BLOCK_NONE;
}

// The newline flag is false because text 610 already ends in one. NotSharedRunningLine passes true
// because text 521 does not, so both lines end alike.
char* OtherStepsRunningLine(const char* name) {
    return AnalysisLine(false, 610,
                        "%1$s : This job step asks for \"node_usage = not_shared\". However, there is another job step "
                        "running on this machine.\n",
                        name);
}

char* NotSharedRunningLine(const char* name) {
    return AnalysisLine(
        true, 521, "%1$s : A job step that asks for \"node_usage = not_shared\" is running on this machine.", name);
}

namespace {

// Whether the reservation test fails (answers 0); its text is not kept here.
bool reservationFails(int (*test)(GnMachine*, GNQ_STEP*, char**), GnMachine* machine, GNQ_STEP* step) {
    // The test may hand back a heap text even though just the verdict is wanted here, so it is
    // released whatever the result. reservationLine runs the test again when the text is needed.
    char* text = nullptr;
    const int rc = test(machine, step, &text);
    std::free(text);
    return rc == 0;
}

// The first failing check's reason for the machine, 0 when it passes every one.
int firstFailure(GNQ_MACH_INFO* record, GNQ_STEP* step, Expr* requirements) {
    // The order of the checks is part of the result, since the first failure is the reason the
    // user sees. A machine that is Down and also short of execute space is reported as Down.
    // Moving a check changes the message, not whether the machine is blocked.
    GnMachine* m = record->machine;
    if (int state = MachineStateReason(m->startd_state())) return state;
    if (reservationFails(MachinesReservationTest1, m, step)) return BLOCK_RESERVATION_TEST1;
    if (reservationFails(MachinesReservationTest2, m, step)) return BLOCK_RESERVATION_TEST2;
    if (reservationFails(MachinesReservationTest3, m, step)) return BLOCK_RESERVATION_TEST3;
    // Comparing with 0 means that any other answer passes. The same holds for the image size,
    // requirements and START checks below, where -1 stands for a check that could not be made.
    if (NetworkTypeNamesOK(record, step) == 0) return BLOCK_ADAPTER_TYPES;
    // Without a step object the size counts as 0, so a machine reporting no free space still
    // passes this check.
    const int64_t exec = step->step ? step->step->execSize() : 0;
    if (exec > static_cast<int64_t>(m->get_execute_space())) return BLOCK_EXECUTE_SPACE;
    if (ImageSizeRequirementIsOK(m, step) == 0) return BLOCK_IMAGE_SIZE;
    // Requirements or a START that cannot be evaluated fail nothing.
    if (requirements && EvalMachineRequirements(requirements, m) == 0) return BLOCK_REQUIREMENTS;
    if (EvalMachineStartExpr(step, m) == 0) return BLOCK_START;
    // START_CLASS is evaluated only under the backfill scheduler and for a class that has such an
    // entry. EvalStartClassExpr would answer -1 without backfill, which also blocks nothing.
    const GnCluster* cluster = GnConfig::this_cluster;
    if (scheduler_is_backfill && cluster && cluster->getStartclass(step->class_name) &&
        EvalStartClassExpr(step->class_name, record) == 0)
        return BLOCK_START_CLASS;
    // Both checks on running steps answer -1 for a missing class name or record, so the comparison
    // with 1 keeps that from blocking the machine. This one looks at what the running steps
    // demand, the next at what this step demands.
    if (MachineHasNotSharedRunningTask(step->class_name, record) == 1) return BLOCK_NOT_SHARED_RUNNING;
    if ((step->node_usage == 2 || step->node_usage == 3) &&
        MachineHasActiveStepsAfterPreemption(step->class_name, record) == 1)
        return BLOCK_OTHER_STEPS_RUNNING;
    // A machine without a run policy gets the mode "unknown", which matches neither "batch" nor
    // "interactive" and so accepts both kinds of step.
    const string mode = m->runpolicy() ? m->runpolicy()->get_machine_mode() : string("unknown");
    if (step->job_mode != 0 && mode == "batch") return BLOCK_BATCH_ONLY;
    if (step->job_mode == 0 && mode == "interactive") return BLOCK_INTERACTIVE_ONLY;
    return BLOCK_NONE;
}

// The caller owns the returned record. The class is searched for only after the machine has passed
// firstFailure, so BLOCK_NO_INITIATOR means that nothing else was wrong.
GNQ_BLOCKING_RECORD* blockingRecord(GNQ_MACH_INFO* record, GNQ_STEP* step, Expr* requirements) {
    auto* b = AnalysisBlock<GNQ_BLOCKING_RECORD>();
    b->class_name = AnalysisText(step->class_name);
    b->reason = firstFailure(record, step, requirements);
    if (b->reason != BLOCK_NONE) return b;
    // A class missing from the machine and a class with no free initiator give the same reason.
    // With 3 available, usable becomes 1 and free_initiators 3.
    GNQ_MACH_CLASS* c = find_gnq_mach_class(step->class_name, record->classes);
    if (c && c->available > 0) {
        b->usable = 1;
        b->free_initiators = c->available;
    } else {
        b->reason = BLOCK_NO_INITIATOR;
    }
    return b;
}

// A reservation code's line: the test's own text when it fails again, else the fixed line.
char* reservationLine(int (*test)(GnMachine*, GNQ_STEP*, char**), GnMachine* m, GNQ_STEP* step, bool waiting) {
    char* text = nullptr;
    if (test(m, step, &text) == 0 && text) return text;
    std::free(text);
    if (waiting)
        return AnalysisLine(false, 644, "%1$s : Machine has a waiting reservation that is not compatible with this job step.\n",
                          m->name().c_str());
    return AnalysisLine(false, 643, "%1$s : Machine has an active reservation that is not compatible with this job step.\n",
                      m->name().c_str());
}

}  // namespace

// At least one vector is needed, so that code indexing by fabric has a slot 0 on a cluster without
// switch fabrics.
int MessageListFabrics() { return cluster_swf_count > 0 ? cluster_swf_count : 1; }

bool StepIsBlocking(const GNQ_STEP* step) {
    return step && step->blocking && std::strcmp(step->blocking, "UNSPECIFIED") != 0;
}

void Set_GNQDS_MessageBuffers(GNQ_STEP* step) {
    if (!step) return;
    const int n = MessageListFabrics();
    // The old count is read before msg_fabrics changes, because every release below depends on it.
    // If the fabrics grew from 2 to 4, the old lists are released as 2 vectors and the new ones
    // made with 4.
    const int old = step->msg_fabrics;
    renewList(step->msg_all, old, n);
    renewList(step->msg_zero, old, n);
    renewList(step->msg_summary, old, n);
    // The other kind's lists, left from a run when the step was of that kind, go.
    if (StepIsBlocking(step)) {
        renewList(step->msg_blocks, old, n);
        renewList(step->msg_some, old, n);
        renewList(step->msg_none, old, n);
        // The pointers are set to null after the release, so that the next call does not release
        // the same lists twice.
        for (Vector<char*>*** other : {&step->msg_basic, &step->msg_nb_extra}) {
            FreeVecVecCharPtr(*other, old);
            *other = nullptr;
        }
    } else {
        renewList(step->msg_basic, old, n);
        renewList(step->msg_nb_extra, old, n);
        for (Vector<char*>*** other : {&step->msg_blocks, &step->msg_some, &step->msg_none}) {
            FreeVecVecCharPtr(*other, old);
            *other = nullptr;
        }
    }
    // The new count is stored only once all the step's lists have been replaced, which keeps the
    // count and the lists in agreement.
    step->msg_fabrics = n;
    for (int i = 0; step->nodes && i < step->node_count; ++i) {
        GNQ_NODE* node = step->nodes[i];
        if (!node) continue;
        // Each node keeps its own count, which may differ from the step's old one, so its lists
        // are released by that count before it is updated.
        renewList(node->msg_node, node->msg_fabrics, n);
        renewList(node->assigned, node->msg_fabrics, n);
        node->msg_fabrics = n;
    }
}

int CreateBlockingRecords(GNQ_STEP* step) {
    if (!step || !step->class_name) return -1;
    // All old records go before any new one is made, so after a failure further down no cluster
    // machine still carries a verdict for an earlier step.
    for (int i = 0; i < cluster_all_machines.size(); ++i) {
        GNQ_MACH_INFO* record = cluster_all_machines[i];
        if (!record) continue;
        FreeBlockingRecord(record->blocking);
        record->blocking = nullptr;
    }
    // The expression is built once and shared by all machines. It may be null when it does not
    // parse, and firstFailure then skips the requirements check.
    Expr* requirements = CreateStepRequirementExpr(step);
    int rc = 0;
    for (int i = 0; rc == 0 && i < cluster_all_machines.size(); ++i) {
        // The first record that is null or has no machine ends the loop through rc, so the
        // machines after it stay without a blocking record.
        GNQ_MACH_INFO* record = cluster_all_machines[i];
        if (!record || !record->machine) rc = -1;
        else record->blocking = blockingRecord(record, step, requirements);
    }
    // The expression is released before rc is tested, so the failing path frees it too.
    if (requirements) free_expr(requirements);
    if (rc != 0) return rc;
    // When the host list is the cluster list itself, its records are already filled and there is
    // nothing to share.
    if (!hostlist_machines || hostlist_machines == &cluster_all_machines) return 0;
    for (int i = 0; i < hostlist_machines->size(); ++i) {
        GNQ_MACH_INFO* host = (*hostlist_machines)[i];
        GNQ_MACH_INFO* own = host && host->machine ? find_gnq_mach_info(host->machine->name().c_str(), &cluster_all_machines)
                                                   : nullptr;
        if (!own) return -1;
        // The pointer is shared, not copied: a change made through one list shows in the other,
        // and the record must be released through one of them only.
        host->blocking = own->blocking;
    }
    return 0;
}

char* BlockingReasonText(GNQ_MACH_INFO* record, GNQ_STEP* step, int fabric) {
    if (!record || !step || !record->machine) return nullptr;
    GnMachine* m = record->machine;
    const char* name = m->name().c_str();
    // A machine without a blocking record is treated as BLOCK_NONE and falls through to the
    // default line about initiators.
    const int reason = record->blocking ? record->blocking->reason : BLOCK_NONE;
    // The five state codes share message 386, so they are first mapped back to the state names
    // that MachineStateReason tested.
    const char* state = nullptr;
    switch (reason) {
    case BLOCK_DOWN: state = "Down"; break;
    case BLOCK_DRAIN: state = "Drain"; break;
    case BLOCK_BUSY: state = "Busy"; break;
    case BLOCK_SUSPEND: state = "Suspend"; break;
    case BLOCK_FLUSH: state = "Flush"; break;
    default: break;
    }
    if (state) return AnalysisLine(false, 386, "%1$s : The state of Gantr_startd daemon is \"%2$s\".\n", name, state);
    switch (reason) {
    // This code and several below, such as BLOCK_CONSUMABLES and BLOCK_NOT_CONNECTED, are not
    // produced by firstFailure. They have to be stored in the record after it was made.
    case BLOCK_WINDOWS:
        return AnalysisLine(false, 388, "%1$s : The number of available user space adapter windows is insufficient.\n", name);
    case BLOCK_CONSUMABLES:
        return AnalysisLine(false, 389, "%1$s : The amount of available consumable resources is insufficient.\n", name);
    case BLOCK_REQUIREMENTS:
        return AnalysisLine(false, 390, "%1$s : The requirements expression of the job step evaluates to FALSE.\n", name);
    case BLOCK_START:
        return AnalysisLine(true, 391, "%1$s : The START expression of this machine evaluates to FALSE.", name);
    case BLOCK_INTERACTIVE_ONLY:
        return AnalysisLine(false, 392,
                          "%1$s : Machine is configured to run only interactive jobs and can not run a batch job step.\n",
                          name);
    case BLOCK_BATCH_ONLY:
        return AnalysisLine(false, 393,
                          "%1$s : Machine is configured to run only batch jobs and can not run a non-batch job step.\n", name);
    case BLOCK_ENFORCED_STEP_LIMIT:
        return AnalysisLine(true, 454,
                          "%1$s : The maximum number of steps (%2$d) that can be running when consumable resources are "
                          "enforced has been exceeded.",
                          name, kEnforcedRunningStepLimit);
    case BLOCK_START_CLASS:
        return AnalysisLine(true, 519, "%1$s : The START_CLASS[%2$s] expression evaluates to FALSE on this machine.", name,
                          step->class_name ? step->class_name : "");
    case BLOCK_NOT_SHARED_RUNNING:
        return NotSharedRunningLine(name);
    case BLOCK_NOT_CONNECTED:
        return AnalysisLine(false, 563,
                          "%1$s : Machine has no adapter connected to the switch. Job step has switch adapter requirements.\n",
                          name);
    case BLOCK_EXECUTE_SPACE: {
        string free_space, exec;
        dprintfToBuf(free_space, 0, "= %lld KB", static_cast<long long>(m->get_execute_space()));
        dprintfToBuf(exec, 0, "= %lld KB", static_cast<long long>(step->step ? step->step->execSize() : 0));
        return AnalysisLine(false, 590,
                          "%1$s : The free disk space of Gantrel \"execute\" directory (%2$s) is less than the size of the "
                          "executable of this job step (%3$s).\n",
                          name, free_space.c_str(), exec.c_str());
    }
    case BLOCK_IMAGE_SIZE: {
        string size;
        dprintfToBuf(size, 0, "%lld KB", static_cast<long long>(step->image_size));
        return AnalysisLine(false, 601, "%1$s : This machine can not meet the \"image_size\" requirement (%2$s) of this job step.\n",
                          name, size.c_str());
    }
    case BLOCK_ADAPTER_TYPES:
        return AnalysisLine(false, 607, "%1$s : This machine can not meet one or more adapter requirement(s) of this job step.\n",
                          name);
    // The fabric argument is an index, and Real_NID turns it into the number shown to the user.
    // The other cases ignore it.
    case BLOCK_SWITCH_REQUIREMENT:
        return AnalysisLine(false, 739,
                          "%1$s : This machine can not meet the switch adapter requirement(s) of job step using switch "
                          "fabric number %2$llu.\n",
                          name, static_cast<unsigned long long>(Real_NID(fabric)));
    case BLOCK_OTHER_STEPS_RUNNING:
        return OtherStepsRunningLine(name);
    case BLOCK_ADAPTER_MEMORY:
        return AnalysisLine(false, 613, "%1$s : The amount of available user space adapter memory is insufficient.\n", name);
    case BLOCK_RESERVATION_TEST1: return reservationLine(MachinesReservationTest1, m, step, false);
    case BLOCK_RESERVATION_TEST2: return reservationLine(MachinesReservationTest2, m, step, false);
    case BLOCK_RESERVATION_TEST3: return reservationLine(MachinesReservationTest3, m, step, true);
    case BLOCK_QSEG_BLOCKS:
        return AnalysisLine(false, 692, "%1$s : The number of available user space adapter qSeg blocks is insufficient.\n", name);
    // Covers BLOCK_NO_INITIATOR, BLOCK_NONE and a missing record. The class name comes from the
    // blocking record and not from the step, and is empty when there is no record.
    default: {
        const char* cls = record->blocking && record->blocking->class_name ? record->blocking->class_name : "";
        return AnalysisLine(false, 387, "%1$s : No initiator of job class \"%2$s\" is available.\n", name, cls);
    }
    }
}
