/*
 * Tries out whether a step can be placed on one switch fabric and leaves the findings as text
 * lines in the step's per-fabric message lists. The blocking path works out a task capacity for
 * each machine, then hands out whole blocks and a remainder against those numbers. The
 * non-blocking path first screens the machines, then marks in a bit vector per node type which
 * machines suit it, and finally serves the node types in order from those marks. Both paths check
 * that the message lists exist before writing, because the helper that adds a line does not.
 * Failure reasons and flags also stay in the shared machine records.
 */
#include "commands/gnq/analysis/AnalysisAssign.h"

#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "commands/gnq/analysis/AnalysisBlocking.h"
#include "commands/gnq/analysis/AnalysisChecks.h"
#include "commands/gnq/analysis/AnalysisReports.h"
#include "commands/gnq/analysis/AnalysisReservations.h"
#include "commands/gnq/analysis/AnalysisResources.h"
#include "commands/gnq/queue.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnMachine.h"
#include "job/GnRunpolicy.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "util/BitVector.h"
#include "util/cstr.h"

namespace {

// Messages name a fabric by its real network id rather than by its table index. The cast makes the
// argument match the %llu conversion whatever type uint64_t is on the platform.
unsigned long long realId(int fabric) { return static_cast<unsigned long long>(Real_NID(fabric)); }

// Whether each of the step's lists holds a vector for the fabric.
bool listsCover(GNQ_STEP* step, int fabric, std::initializer_list<Vector<char*>**> lists) {
    // The range test has to come first, since the lists are indexed by fabric right after it.
    if (fabric < 0 || fabric >= step->msg_fabrics) return false;
    for (Vector<char*>** list : lists)
        if (!list || !list[fabric]) return false;
    return true;
}

// Whether the node record's lists hold a vector for the fabric.
bool nodeListsCover(GNQ_NODE* node, int fabric) {
    // Both lists are required together: the misfit lines go into msg_node and the names of the
    // chosen machines into assigned, neither with a further test.
    return fabric >= 0 && fabric < node->msg_fabrics && node->msg_node && node->msg_node[fabric] && node->assigned &&
           node->assigned[fabric];
}

// Nothing is checked here, so a caller must have had listsCover confirm this list for this fabric.
// The list receives the pointer itself, so the line must not be freed afterwards.
void add(Vector<char*>** list, int fabric, char* line) { list[fabric]->insert(line); }

// The notice that the fabric has no candidate machine.
void noMachines(GNQ_STEP* step, int fabric) {
    if (Host_List)
        add(step->msg_zero, fabric,
            AnalysisLine(
                false, 737,
                "The number of machines in the specified host list connected to switch fabric number %1$llu is zero.\n",
                realId(fabric)));
    else
        add(step->msg_zero, fabric,
            AnalysisLine(false, 731, "The number of machines connected to switch fabric number %1$llu is zero.\n",
                         realId(fabric)));
}

const char* nameOf(GNQ_MACH_INFO* record) { return record->machine->name().c_str(); }

// The adapter-memory task count by the configured kind of adapter memory.
int memoryCount(GNQ_MACH_INFO* record, REQ_SW_ADAPTER* req, GNQ_STEP* step, int fabric) {
    return use_qseg_blocks_for_adapter_memory ? TaskCountUserSpaceMemory(record, req, step, fabric)
                                              : TaskCountUserSpaceMemoryPreTavril(record, req, step, fabric);
}

// A failed capacity check: the code goes into the machine's record.
int failWith(GNQ_BLOCKING_RECORD* b, int reason) {
    // The returned 0 is the capacity that taskCapacity passes on. With usable cleared, a later
    // call for the same record yields 0 at once and keeps this reason, unless the flag has been
    // set again in between.
    b->reason = reason;
    b->usable = 0;
    return 0;
}

// How many tasks of the step the machine can hold on the fabric; -1 when a check reports an error.
int taskCapacity(GNQ_MACH_INFO* record, GNQ_STEP* step, int fabric, SimpleVector<REQUIRED_RES*>* node_requirements,
                 SimpleVector<REQUIRED_RES*>* task_requirements, REQ_SW_ADAPTER* req, bool us, bool ip) {
    // The result is the smallest of several limits, starting from the free initiators. With 8 free
    // initiators, 6 by windows, 10 by adapter memory and 5 by consumable resources, capacity goes
    // 8, 6, 6 and the result is 5. The first check that fails decides the recorded reason, so
    // reordering the checks changes what the report says.
    GNQ_BLOCKING_RECORD* b = record->blocking;
    // A machine already marked unusable, or one without a free initiator, leaves here with its
    // reason field untouched.
    if (!b->usable || b->free_initiators < 1) return 0;
    int capacity = b->free_initiators;
    if (MachineOverEnforcedStepLimit(record)) return failWith(b, BLOCK_ENFORCED_STEP_LIMIT);
    if (us || ip) {
        const int connected = MachineIsConnectedToFabric(record, fabric);
        // A negative answer is an error and not a lack of capacity: -1 makes the caller give up on
        // the whole assignment, while 0 only rules out this machine.
        if (connected < 0) return -1;
        if (connected == 0) return failWith(b, BLOCK_NOT_CONNECTED);
    }
    if (ip) {
        const int met = MachineCanMeetNonUserSpaceSwitchRequirement(record, req, fabric);
        if (met < 0) return -1;
        if (met == 0) return failWith(b, BLOCK_SWITCH_REQUIREMENT);
    }
    if (us) {
        const int windows = TaskCountUserSpaceWindows(record, req, fabric);
        if (windows < 0) return -1;
        if (windows == 0) return failWith(b, BLOCK_WINDOWS);
        // An unlimited count arrives as 2147483647 and therefore never lowers the capacity.
        if (windows < capacity) capacity = windows;
        const int memory = memoryCount(record, req, step, fabric);
        if (memory < 0) return -1;
        if (memory == 0)
            return failWith(b, use_qseg_blocks_for_adapter_memory ? BLOCK_QSEG_BLOCKS : BLOCK_ADAPTER_MEMORY);
        if (memory < capacity) capacity = memory;
    }
    string failed;
    if (node_requirements && MachineNodeResRequirementCheck(record->machine, node_requirements, failed) == 1)
        return failWith(b, BLOCK_CONSUMABLES);
    // Without task requirements INT_MAX stands for no limit, so the final comparison returns the
    // capacity found so far.
    const int tasks = task_requirements
                          ? i64toi32(TaskCountMachineConsumRes(task_requirements, record->consumable_resources))
                          : INT_MAX;
    if (tasks < 1) return failWith(b, BLOCK_CONSUMABLES);
    return tasks < capacity ? tasks : capacity;
}

void reasonLine(GNQ_STEP* step, int fabric, GNQ_MACH_INFO* record) {
    // When BlockingReasonText has no text for the record, the machine gets no line at all.
    if (char* line = BlockingReasonText(record, step, fabric)) add(step->msg_none, fabric, line);
}

// The closing lines of a remainder that fits on no machine.
void remainderFails(GNQ_STEP* step, int fabric, int total, int factor, int remainder, bool switched) {
    // For 10 tasks in blocks of 4 this prints 10 = 4*2 + 2, the last 2 being the remainder that
    // found no place.
    add(step->msg_summary, fabric,
        AnalysisLine(false, 394, "This job step has (%1$d = %2$d*%3$d + %4$d) task(s).\n", total, factor,
                     total / factor, remainder));
    char* line;
    // The fabric is named only if the step has a switch requirement and the cluster has more than
    // one fabric; otherwise the wording speaks of the host list or the whole cluster.
    if (switched && cluster_swf_count > 1) {
        if (Host_List)
            line = AnalysisLine(
                false, 733,
                "The %1$d \"remainder\" task(s) can not be assigned to the machines in host list connected to "
                "switch fabric %2$llu.\n",
                remainder, realId(fabric));
        else
            line = AnalysisLine(
                false, 734,
                "The %1$d \"remainder\" task(s) can not be assigned to the machines connected to switch fabric "
                "%2$llu.\n",
                remainder, realId(fabric));
    } else if (Host_List) {
        line = AnalysisLine(
            false, 533,
            "The %1$d \"remainder\" task(s) can not be assigned to the machines in the specified host list.\n",
            remainder);
    } else {
        line = AnalysisLine(
            false, 534, "The %1$d \"remainder\" task(s) can not be assigned to the machines in the Gantrel cluster.\n",
            remainder);
    }
    add(step->msg_summary, fabric, line);
}

}  // namespace

// Runs in three stages: validate the input, compute every machine's capacity, then compare the
// total with what the machines hold. No message is written before all capacities are known, so an
// error in a check leaves the lists unchanged, although machines examined earlier may already
// carry a failure reason in their blocking records.
int PseudoAssignBlockingStep(GNQ_STEP* step, int fabric, SimpleVector<REQUIRED_RES*>* node_requirements,
                             SimpleVector<REQUIRED_RES*>* task_requirements, SimpleVector<GNQ_MACH_INFO*>* machines,
                             REQ_SW_ADAPTER* switch_requirement) {
    if (!step || !machines) return -1;
    if (!listsCover(step, fabric,
                    {step->msg_zero, step->msg_summary, step->msg_blocks, step->msg_some, step->msg_none}))
        return -1;
    const int n = machines->size();
    if (n == 0) {
        noMachines(step, fabric);
        return 0;
    }
    // Both flags are false for a null switch requirement, and it is then not handed to a check
    // that would read it.
    const bool us = switch_requirement && switch_requirement->us_total > 0;
    const bool ip = switch_requirement && switch_requirement->ip == 1;
    StepVars* vars = step->step ? step->step->stepVars() : nullptr;
    if (!vars || vars->blocking == StepVars::BLOCKING_NONE) return -1;
    const bool unlimited = vars->blocking == StepVars::BLOCKING_UNLIMITED;
    const int factor = unlimited ? -1 : vars->blocking_factor;
    if (!unlimited && factor < 1) return -1;
    // The task total is taken from the first node record alone; a missing record gives 0 and ends
    // in the -1 below.
    const int total = step->nodes && step->node_count > 0 && step->nodes[0] ? step->nodes[0]->max_instances : 0;
    if (total < 1) return -1;

    // The capacities live for this call only.
    std::vector<int> capacity(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        GNQ_MACH_INFO* record = (*machines)[i];
        // A single incomplete record stops the call here, unlike the non-blocking path, which
        // passes over such machines.
        if (!record || !record->blocking || !record->machine) return -1;
        const int c =
            taskCapacity(record, step, fabric, node_requirements, task_requirements, switch_requirement, us, ip);
        if (c < 0) return -1;
        capacity[static_cast<size_t>(i)] = c;
    }

    if (unlimited) {
        int sum = 0;
        // The sum stops at INT_MAX instead of overflowing. With sum at INT_MAX - 3 and a capacity
        // of 5, the test 5 > 3 holds and the sum becomes INT_MAX.
        for (int c : capacity) sum = c > INT_MAX - sum ? INT_MAX : sum + c;
        for (int i = 0; i < n; ++i)
            if (capacity[static_cast<size_t>(i)] > 0)
                add(step->msg_some, fabric,
                    AnalysisLine(false, 384, "%1$s : Number of task(s) = %2$d\n", nameOf((*machines)[i]),
                                 capacity[static_cast<size_t>(i)]));
        for (int i = 0; i < n; ++i)
            if (capacity[static_cast<size_t>(i)] == 0) reasonLine(step, fabric, (*machines)[i]);
        return total <= sum ? 1 : 0;
    }

    // The total is split into whole blocks and a rest smaller than one block: 10 tasks with factor
    // 4 give a remainder of 2 and 8 tasks in blocks. A total below the factor has no whole block
    // and is treated as bad input.
    const int remainder = total % factor;
    const int blocks = total - remainder;
    if (blocks == 0) return -1;
    // Whole blocks, one per machine and pass, while some machine can still take one.
    std::vector<int> left = capacity;
    int placed = 0;
    // Each pass gives a machine at most one block, which spreads the blocks. With factor 4, 8
    // tasks to place and capacities 7 and 5, one pass leaves 3 and 1 and places all 8. The loop
    // also ends after a pass in which no machine could take a block, so it cannot run forever.
    for (bool took = true; took && placed < blocks;) {
        took = false;
        for (int i = 0; i < n && placed < blocks; ++i) {
            int& l = left[static_cast<size_t>(i)];
            if (l < factor) continue;
            l -= factor;
            placed += factor;
            took = true;
        }
    }
    bool fits = placed >= blocks;
    // The remainder is tried only once all blocks are placed, and it must fit whole on one
    // machine. With 3 and 1 left, a remainder of 2 fits on the first machine; with 1 and 1 left it
    // would not, even though the sum is 2.
    if (fits && remainder > 0) {
        fits = false;
        for (int l : left)
            if (l >= remainder) fits = true;
        if (!fits) remainderFails(step, fabric, total, factor, remainder, us || ip);
    }
    // The lines show each machine's capacity before the hand-out.
    for (int i = 0; i < n; ++i) {
        // The original capacities are used here, not the reduced copy in left. With factor 4, a
        // capacity of 9 is listed in msg_blocks as 4*2 + 1, a capacity of 3 goes to msg_some as
        // 4*0 + 3, and a capacity of 0 gets its reason in msg_none, so a machine lands in just one
        // group.
        const int c = capacity[static_cast<size_t>(i)];
        if (c / factor >= 1)
            add(step->msg_blocks, fabric,
                AnalysisLine(false, 397, "%1$s : Number of tasks = %2$d*%3$d + %4$d\n", nameOf((*machines)[i]), factor,
                             c / factor, c % factor));
    }
    for (int i = 0; i < n; ++i) {
        const int c = capacity[static_cast<size_t>(i)];
        if (c >= 1 && c < factor)
            add(step->msg_some, fabric,
                AnalysisLine(false, 397, "%1$s : Number of tasks = %2$d*%3$d + %4$d\n", nameOf((*machines)[i]), factor,
                             0, c % factor));
    }
    for (int i = 0; i < n; ++i)
        if (capacity[static_cast<size_t>(i)] == 0) reasonLine(step, fabric, (*machines)[i]);
    return fits ? 1 : 0;
}

namespace {

// The line of the first basic requirement the machine fails, or null when it passes them all.
char* firstBasicFailure(GNQ_MACH_INFO* record, GNQ_STEP* step, int fabric,
                        SimpleVector<REQUIRED_RES*>* node_requirements, Expr* requirements, REQ_SW_ADAPTER* req,
                        bool us, bool ip) {
    // The checks run in a fixed order and the first failure returns, so a machine gets one line
    // even if it would fail several checks. Null is the only sign of a pass, which is why each
    // failing branch must return a line.
    GnMachine* m = record->machine;
    const char* name = nameOf(record);
    const char* cls = step->class_name ? step->class_name : "";
    if (MachineStateReason(m->startd_state()) != BLOCK_NONE)
        return AnalysisLine(true, 525, "%1$s : The state of the Gantr_startd daemon on this machine is \"%2$s\".", name,
                            m->startd_state().c_str());
    string failed;
    if (MachineNodeResRequirementCheck(m, node_requirements, failed) == 1)
        return AnalysisLine(false, 638, "%1$s : Machine does not meet the consumable resource requirement: %2$s\n",
                            name, failed.c_str());
    for (auto test : {MachinesReservationTest1, MachinesReservationTest2, MachinesReservationTest3}) {
        char* text = nullptr;
        // A test that fails without supplying a text still has to return something other than
        // null, or the caller would take the machine as passing. The empty line serves that
        // purpose.
        if (test(m, step, &text) == 0) return text ? text : AnalysisText("");
        // A test that passed may have left a text behind, which is released here; freeing null
        // does nothing.
        std::free(text);
    }
    const long long exec = step->step ? static_cast<long long>(step->step->execSize()) : 0;
    // Free space exactly equal to the size of the executable is enough. A step record without its
    // step counts as size 0.
    if (m->get_execute_space() < exec) {
        string free_space, size;
        dprintfToBuf(free_space, 0, "= %lld KB", m->get_execute_space());
        dprintfToBuf(size, 0, "= %lld KB", exec);
        return AnalysisLine(
            false, 590,
            "%1$s : The free disk space of Gantrel \"execute\" directory (%2$s) is less than the size of the "
            "executable of this job step (%3$s).\n",
            name, free_space.c_str(), size.c_str());
    }
    if (ImageSizeRequirementIsOK(m, step) == 0) {
        string size;
        dprintfToBuf(size, 0, "%lld KB", static_cast<long long>(step->image_size));
        return AnalysisLine(
            false, 601, "%1$s : This machine can not meet the \"image_size\" requirement (%2$s) of this job step.\n",
            name, size.c_str());
    }
    if (ConfiguredInitiatorsCount(step->class_name, record) == 0)
        return AnalysisLine(true, 277, "%1$s : class = %2$s is not supported by this machine.", name, cls);
    if (AvailableInitiatorsCount(step->class_name, record) == 0)
        return AnalysisLine(true, 518, "%1$s : No initiator of class \"%2$s\" is currently available on this machine.",
                            name, cls);
    if (MachineOverEnforcedStepLimit(record))
        return AnalysisLine(
            true, 454,
            "%1$s : The maximum number of steps (%2$d) that can be running when consumable resources are "
            "enforced has been exceeded.",
            name, kEnforcedRunningStepLimit);
    // A machine without a run policy gets the mode "unknown", which matches neither comparison
    // below, so its mode cannot rule it out.
    const string mode = m->runpolicy() ? m->runpolicy()->get_machine_mode() : string("unknown");
    if (step->job_mode != 0 && mode == "batch")
        return AnalysisLine(true, 279, "%1$s : Job step is not batch. However, machine_mode of machine is batch.",
                            name);
    if (step->job_mode == 0 && mode == "interactive")
        return AnalysisLine(true, 278, "%1$s : Job step is batch. However, machine_mode of machine is interactive.",
                            name);
    if (requirements && EvalMachineRequirements(requirements, m) == 0)
        return AnalysisLine(false, 390, "%1$s : The requirements expression of the job step evaluates to FALSE.\n",
                            name);
    if (EvalMachineStartExpr(step, m) == 0)
        return AnalysisLine(true, 391, "%1$s : The START expression of this machine evaluates to FALSE.", name);
    const GnCluster* cluster = GnConfig::this_cluster;
    // The START_CLASS expression counts only under the backfill scheduler and only if the cluster
    // has one for this class; the earlier conditions keep it from being evaluated otherwise.
    if (scheduler_is_backfill && cluster && cluster->getStartclass(step->class_name) &&
        EvalStartClassExpr(step->class_name, record) == 0)
        return AnalysisLine(true, 519, "%1$s : The START_CLASS[%2$s] expression evaluates to FALSE on this machine.",
                            name, cls);
    if (NetworkTypeNamesOK(record, step) == 0)
        return AnalysisLine(
            false, 603,
            "%1$s : This machine does not support one of the adapter specifications requested by this job "
            "step.\n",
            name);
    // Comparing with 1 makes an error answer count as not connected, so here it costs the step one
    // machine and not the whole assignment as in the blocking path.
    if ((us || ip) && MachineIsConnectedToFabric(record, fabric) != 1)
        return AnalysisLine(false, 738,
                            "%1$s : This machine is not connected to the switch using switch fabric number %2$llu.\n",
                            name, realId(fabric));
    if (ip && MachineCanMeetNonUserSpaceSwitchRequirement(record, req, fabric) == 0)
        return AnalysisLine(
            false, 739,
            "%1$s : This machine can not meet the switch adapter requirement(s) of job step using switch "
            "fabric number %2$llu.\n",
            name, realId(fabric));
    if ((step->node_usage == 2 || step->node_usage == 3) &&
        MachineHasActiveStepsAfterPreemption(step->class_name, record) == 1)
        return OtherStepsRunningLine(name);
    if (MachineHasNotSharedRunningTask(step->class_name, record) == 1) return NotSharedRunningLine(name);
    return nullptr;
}

// The first reason why the machine cannot serve one instance of node type k that the
// initiator and adapter tests find, or null.
char* nodeTypeMisfit(GNQ_MACH_INFO* record, GNQ_STEP* step, int fabric, int k, int need, REQ_SW_ADAPTER* req, bool us) {
    const char* name = nameOf(record);
    const char* cls = step->class_name ? step->class_name : "";
    // The run policy is used without a test; the caller has to skip machines that lack one.
    const int max_starters = record->machine->runpolicy()->get_max_tasks_per_machine();
    const int configured = ConfiguredInitiatorsCount(step->class_name, record);
    const int available = AvailableInitiatorsCount(step->class_name, record);
    // The three initiator limits are tested from the machine-wide one down to what is free now.
    // For a need of 4 with 8 starters, 4 configured and 2 available initiators, the first two
    // tests pass and the line about available initiators is returned.
    if (max_starters < need)
        return AnalysisLine(
            true, 522,
            "%1$s : Machine max_starters = %2$d. Node Type %3$d needs %4$d initiator(s) to support %5$d task(s).", name,
            max_starters, k, need, need);
    if (configured < need)
        return AnalysisLine(
            true, 523,
            "%1$s : Machine has %2$d configured initiator(s) of class \"%3$s\". Node Type %4$d needs %5$d "
            "initiator(s) of this class.",
            name, configured, cls, k, need);
    if (available < need)
        return AnalysisLine(
            true, 524,
            "%1$s : Machine has %2$d available initiator(s) of class \"%3$s\". Node Type %4$d needs %5$d "
            "initiator(s) of this class.",
            name, available, cls, k, need);
    if (!us) return nullptr;
    const int windows = TaskCountUserSpaceWindows(record, req, fabric);
    // A negative answer is an error and counts as 0 windows, so it rules the machine out for any
    // need of at least 1. The memory count below is handled the same way.
    if ((windows < 0 ? 0 : windows) < need)
        return AnalysisLine(
            false, 740,
            "%1$s : Can not meet the user space switch adapter requirement(s) using fabric number %2$llu for "
            "Node type %3$d. Insufficient adapter windows.\n",
            name, realId(fabric), k);
    const int memory = memoryCount(record, req, step, fabric);
    if ((memory < 0 ? 0 : memory) >= need) return nullptr;
    if (use_qseg_blocks_for_adapter_memory)
        return AnalysisLine(
            false, 746,
            "%1$s : Can not meet the user space switch adapter requirement(s) using fabric number %2$llu for "
            "Node type %3$d. Insufficient adapter qSeg blocks.\n",
            name, realId(fabric), k);
    return AnalysisLine(
        false, 741,
        "%1$s : Can not meet the user space switch adapter requirement(s) using fabric number %2$llu for "
        "Node type %3$d. Insufficient adapter memory.\n",
        name, realId(fabric), k);
}

// One initiator is counted per task of an instance. A record without its node needs 0, which no
// count of 0 or more falls short of.
int initiatorsPerInstance(GNQ_NODE* node) { return node && node->node ? node->node->initiatorCount(0) : 0; }

}  // namespace

void ScreenNonBlockingMachines(GNQ_STEP* step, int fabric, SimpleVector<REQUIRED_RES*>* node_requirements,
                               SimpleVector<GNQ_MACH_INFO*>* machines, REQ_SW_ADAPTER* switch_requirement) {
    // If the list is missing, the call returns before any basic_failed flag is reset, so the flags
    // keep their earlier values.
    if (!step || !machines || !listsCover(step, fabric, {step->msg_basic})) return;
    const bool us = switch_requirement && switch_requirement->us_total > 0;
    const bool ip = switch_requirement && switch_requirement->ip == 1;
    // The expression is built once and evaluated for each machine in turn, then released after the
    // loop. A null expression skips that check.
    Expr* requirements = CreateStepRequirementExpr(step);
    for (int i = 0; i < machines->size(); ++i) {
        GNQ_MACH_INFO* record = (*machines)[i];
        if (!record) continue;
        // The flag is cleared first so that a failure on another fabric does not carry over. A
        // record without its machine keeps the 0, so a clear flag alone does not prove that the
        // machine was screened.
        record->basic_failed = 0;
        if (!record->machine) continue;
        char* line =
            firstBasicFailure(record, step, fabric, node_requirements, requirements, switch_requirement, us, ip);
        if (!line) continue;
        add(step->msg_basic, fabric, line);
        record->basic_failed = 1;
    }
    if (requirements) free_expr(requirements);
}

// Works in phases that depend on each other: fresh candidate vectors, the basic screening, the
// marking of candidates per node type, and then the hand-out in node type order. The hand-out
// never goes back on an earlier choice, so the order of the node types can affect the result.
int PseudoAssignNonBlockingStep(GNQ_STEP* step, int fabric, SimpleVector<REQUIRED_RES*>* node_requirements,
                                SimpleVector<REQUIRED_RES*>* task_requirements, SimpleVector<GNQ_MACH_INFO*>* machines,
                                REQ_SW_ADAPTER* switch_requirement) {
    if (!step || !listsCover(step, fabric, {step->msg_zero, step->msg_summary, step->msg_basic})) return -1;
    // All node records are checked up front, so that a missing list is noticed before any line has
    // been written.
    for (int k = 0; step->nodes && k < step->node_count; ++k)
        if (step->nodes[k] && !nodeListsCover(step->nodes[k], fabric)) return -1;
    if (!machines || machines->size() == 0) {
        noMachines(step, fabric);
        return 0;
    }
    const int n = machines->size();
    const bool us = switch_requirement && switch_requirement->us_total > 0;
    // Bit i stands for the machine at position i; the size is the next multiple of 32 above n.
    const int bits = (n / 32 + 1) * 32;
    const int node_count = step->nodes ? step->node_count : 0;
    for (int k = 0; k < node_count; ++k) {
        GNQ_NODE* node = step->nodes[k];
        if (!node) continue;
        // The bits refer to positions in this call's machine list, so marks left from another
        // fabric or list would point at the wrong machines.
        delete NodeCandidates(node);
        node->candidates = new BitVector(bits, 0);
    }

    ScreenNonBlockingMachines(step, fabric, node_requirements, machines, switch_requirement);

    for (int i = 0; i < n; ++i) {
        GNQ_MACH_INFO* record = (*machines)[i];
        // The screening sets basic_failed, so it has to run before this loop. The tests for a null
        // machine and run policy belong here because nodeTypeMisfit uses both unchecked.
        if (!record || !record->machine || record->basic_failed || !record->machine->runpolicy()) continue;
        for (int k = 0; k < node_count; ++k) {
            GNQ_NODE* node = step->nodes[k];
            if (!node) continue;
            // A misfit concerns this node type only: its line goes into the node's own list, and
            // the machine is still tried for the next type.
            if (char* line =
                    nodeTypeMisfit(record, step, fabric, k, initiatorsPerInstance(node), switch_requirement, us)) {
                node->msg_node[fabric]->insert(line);
                continue;
            }
            // A result other than 0 means the machine meets the resource requirements, and only
            // then is its position marked. The check is also handed the node's message list.
            if (MachineResRequirementCheck(step, node, record->machine, task_requirements, record->consumable_resources,
                                           k, node->msg_node[fabric]) != 0)
                *NodeCandidates(node) += i;
        }
    }

    // A step without node types has nothing to match and succeeds as soon as there is a machine in
    // the list.
    if (node_count == 0) return 1;
    int taken = 0;
    for (int k = 0; k < node_count; ++k) {
        GNQ_NODE* node = step->nodes[k];
        if (!node) continue;
        const int available = count_available_machine(node);
        // Suppose two types need 2 machines each, and the first could use A, B and C but the
        // second only B and C. The first takes A and B, leaving C for the second: 1 is below 2 and
        // the step fails. Because machines are already taken, the message then speaks of the
        // unassigned machines.
        if (available < node->min_instances) {
            if (taken == 0)
                add(step->msg_summary, fabric,
                    AnalysisLine(
                        false, 528,
                        "The machine(s) available for assignment can not meet the requirements of Node Type %1$d.\n",
                        k));
            else
                add(step->msg_summary, fabric,
                    AnalysisLine(false, 527,
                                 "The unassigned machine(s) can not meet the requirements of Node Type %1$d.\n", k));
            add(step->msg_summary, fabric,
                AnalysisLine(
                    false, 414,
                    "Minimum machine instance(s) required: %1$d; Number of machine(s) meeting requirements: %2$d.\n",
                    node->min_instances, available));
            // Names already entered for earlier node types stay in their assigned lists, so those
            // lists alone do not show that the whole step fits.
            return 0;
        }
        BitVector* set = NodeCandidates(node);
        int count = 0;
        // The vector is longer than the machine list, 64 bits for 40 machines, so the second bound
        // keeps the index inside the list.
        for (int i = 0; i < set->size() && i < n; ++i) {
            if (!(*set == i)) continue;
            // No null tests are needed, because a bit is set only for a record that has a machine.
            string line = (*machines)[i]->machine->name();
            line += "\n";
            node->assigned[fabric]->insert(AnalysisText(line.c_str()));
            ++count;
            ++taken;
            if (count >= node->min_instances) break;
        }
        if (k == node_count - 1) return 1;
        // Later node types must not count the machines just given to this one, so their candidates
        // are reduced before their turn comes. The last type has no successor and returns before
        // this step.
        for (int j = k + 1; j < node_count; ++j)
            if (step->nodes[j]) remove_assigned_machines(node, step->nodes[j], node->min_instances);
    }
    // Reached when the last node record is null, since the loop then skips the return inside it.
    return 1;
}
