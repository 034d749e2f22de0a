#ifndef GANTREL_CM_SCHEDULER_H
#define GANTREL_CM_SCHEDULER_H

// Scheduler: the base of the central manager's schedulers. The process object holds exactly one
// for its whole life (cm::scheduler, made by cm::createScheduler at the first reading of the
// configuration and never replaced): the default HoldandDefer (kind 0), the backfill Hard
// (kind 1) or API_scheduler (kind 2), whose steps an outside program starts. Code across the
// central manager asks for kind 1 (the backfill scheduler runs) and kind 2 (an external
// scheduler runs).
//
// The dispatch thread calls do_dispatching once per cycle; machine changes, the wall-clock
// queues and the intake of new jobs go through the scheduler as well.
//
// Locks: scheduler_init takes "classpath" for writing while it numbers the classes, then one
// machine's lock at a time; processNewJobs holds "new_jobs_list" for writing across the hand-over
// of the new jobs. inform_changes and manage_wallclockqueue take no lock: their callers hold the
// queue locks. The inventory listings take "classpath" for the class inventory only.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <vector>

#include "cm/sched/ServingMachines.h"
#include "job/GnAdapter.h"
#include "job/ResourceAmount.h"
#include "util/Vector.h"
#include "util/string.h"

class ClassRec;
class GnResourceList;
class Machine_Allocation;
class Node;
class RunClassRec;
class cmJob;
class cmMachine;
class cmStep;
class StartClassRec;

class Scheduler {
public:
    enum { HOLD_AND_DEFER = 0, BACKFILL_SCHEDULER = 1, API_SCHEDULER = 2 };

    explicit Scheduler(int k);
    virtual ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Numbers the class domains: the classes in class-tree order 1, 2, 3, ...; then every
    // machine of "serverpath" in key order gives all its classes one domain, the first of them
    // already known to an earlier machine or else the smallest of their numbers (99999999 for a
    // machine without classes), which becomes known. num_domains is the number of domains
    // known. The caller holds "serverpath" and "Update Queues".
    virtual void scheduler_init();
    // One dispatch cycle, on the dispatch thread.
    virtual void do_dispatching() = 0;
    // Stamps the scheduler and the machine with the time of a change to what the machine offers,
    // so that the machine maps are rebuilt.
    virtual void inform_changes(cmMachine* machine);
    // Puts the step into, or takes it out of, the hard and soft wall-clock queues of the process
    // object by its state: for each limit that is set (not -1), Pending or Running enters it,
    // Idle, Completed or Removed leaves it, any other state changes nothing. The hard queue is
    // dealt with first.
    virtual void manage_wallclockqueue(cmStep* step);
    // The processor-affinity fit of a node of a step on the allocation's machine: `tasks` the
    // instances the machine's resource-set check finds room for (the largest int when the step
    // does not ask for resource sets), result 0, -1 (none fits) or -2 (the request does not
    // match the machine). At service time 0 the CPU usages found are kept in the allocation.
    virtual int check_rset_usage(Node* node, Machine_Allocation* allocation, GnAdapter::_can_service_when when,
                                 int& tasks);
    // The instances of the node the machine's adapters can serve: the largest int when the step
    // holds its adapter resources already, 0 or less when they cannot serve it (the reason is
    // recorded). `level` appears in the log lines only. A null allocation is a fault of the
    // caller and stops the process.
    virtual int check_adapter_usage(cmStep* step, Node* node, Machine_Allocation* allocation,
                                    GnAdapter::_can_service_when when, int level);
    // The adapter answer for a step that has not started: the fewest instances over the adapters
    // that served a requirement, 0 when the requirements cannot all be served.
    int check_au_for_nonstarted_job(cmStep* step, Node* node, Machine_Allocation* allocation,
                                    GnAdapter::_can_service_when when, int level);
    // The adapter answer for a step that has started: the node's instances on the machine (at
    // least 1) when the machine is one of the node's machines, 0 on any other machine.
    int check_au_for_started_job(cmStep* step, Node* node, Machine_Allocation* allocation,
                                 GnAdapter::_can_service_when when, int level);
    // Whether the machine may take the step at all, in the current range of virtual spaces:
    // -1 no (one reason recorded for the first test that failed), 0 yes, 1 when only an
    // "sn_single" adapter requirement, the last failing one, found no usable adapter (callers
    // treat it as 0). `adaptersOnly` runs the adapter readiness test alone.
    int check_machine(cmStep* step, cmMachine* machine, bool adaptersOnly);
    // What other steps hold of the machine somewhere in the current range of virtual spaces, as
    // the machine fit refuses it: HELD_EXCLUSIVELY when a step uses it exclusively, HELD_RUNNING
    // when it runs steps while this step asks for unshared nodes or the machine runs in exclusive
    // mode, else HELD_NONE. The caller holds the machine's lock.
    enum MachineHold { HELD_NONE = 0, HELD_EXCLUSIVELY, HELD_RUNNING };
    static MachineHold heldFor(const cmStep* step, cmMachine* machine);
    // The step against the cluster-wide limits of the current range: class machines and
    // initiators, the global quotas, the max_total_tasks of user, group, class and (under the
    // backfill scheduler) class-user, and the floating resources. Sets maxNodes and maxTasks to
    // the step's maxima and only lowers them; true when the step must be bypassed.
    bool globalResource_check(cmStep* step, int& maxNodes, int& maxTasks);
    // The most tasks the step could ever have on this cluster by the floating resources and the
    // max_total_tasks and maxjobs limits; below the step's minimum when it can never run. The
    // limits that stand in the way are added to the step's messages.
    int getMaxTasksPossibleOnCluster(cmStep* step);
    // Why this cluster cannot run the step as it stands, for the step's messages, when `serving`
    // machines serve its class: a scale-across step on a cluster that takes no part in
    // scale-across scheduling, a class that no machine serves, a step that needs more machines
    // than serve its class. Empty when none of these stands in its way. The caller holds the
    // step's lock.
    static string cannotRunHere(cmStep* step, int serving);
    // One START_CLASS rule for the class: allLimit the limit of "allclasses", classLimit the
    // class's own (each 2147483647 when not named; a later entry wins). True when either is named.
    static bool getStartClassConstraints(StartClassRec* rule, ClassRec* cls, int& allLimit, int& classLimit);
    // Builds or refreshes the candidate-machine map of the step and, for a co-scheduled step, of
    // every step of its set. The caller holds the step's lock for reading, promotable to write;
    // the other steps of the set are locked for writing one at a time.
    void create_vector_map(cmStep* step);
    // The map of one step, under its write lock held by the caller, with "serverpath" held: per
    // node (one entry for a task-geometry step) the bit set of the machines that can serve it,
    // per machine its task count or reason code, the reason text and the task bounds. Only
    // machines changed since the last build, machines cached at 0 and all machines after a forced
    // rebuild are tested; a tested machine hands its result to the other members of its group.
    void do_create_vector_map(cmStep* step);
    // The test of one machine for the step's map, with `perMachine` initiators needed on each
    // machine: writes the machine's task count or reason code into the step's machine_reasons,
    // its bits into step_vector and, for a task-geometry step, the first task group it serves.
    // The caller holds the step's write lock and the machine's lock.
    void check_vector_machine(cmStep* step, cmMachine* machine, int perMachine);
    // Whether the allocation's machine takes the node's tasks now: 0 yes, 1 only the adapters
    // failed, -1 a count, START_CLASS, run-class or consumable limit failed (or the affinity
    // check's negative result), -2 the machine fit refused. Reasons are recorded.
    int check_resources(Node* node, Machine_Allocation* allocation, bool adaptersOnly);
    // How many more of the node's tasks the allocation's machine can take now, in freeSlots:
    // result 0 success, 1 the adapters failed, -1 a run-class, count or consumable failure (or
    // the affinity check's negative result), -2 the machine fit refused.
    int get_free_machine_slots(cmStep* step, Node* node, Machine_Allocation* allocation, int& freeSlots,
                               bool adaptersOnly);
    // The count limits on running steps: 0 when none stops the step, -1 when one does (reason
    // recorded, the limit's bit set in the step's flags word). A step without a wall-clock limit
    // is not scheduled. A step whose job-queue daemon is unavailable never gets here; meeting one
    // is fatal.
    int check_global_quotas(cmStep* step);
    // START_CLASS tests: negative forbids the start, 0 allows it. The base allows every start.
    virtual int checkStartClass(cmStep* step, bool record);
    virtual int checkStartClass(cmStep* step, cmMachine* machine, bool record);
    // Told of every known machine and its number each time the configuration is read. Every
    // scheduler keeps this empty hook.
    virtual void addMachine(int number, cmMachine& machine);

    // Takes the process object's new jobs into the model (cm::process_received_steps) under
    // "new_jobs_list" held for writing, then empties the list: each job's reference passes to
    // `out` when one is given, else it is released.
    void processNewJobs(std::vector<cmJob*>* out);

    // The consumable resources of the cluster or of one machine with their available and total
    // amounts; the full listings add the classes' free machines and initiators, or the
    // machine's adapters and running work. Each writes only while its categories are on, and
    // computes nothing otherwise.
    static void consumableResourceInventoryForCluster();
    static void printResourceInventoryForCluster();
    static void consumableResourceInventoryForMachine(cmMachine* machine);
    static void printResourceInventoryForMachine(cmMachine* machine);

    // Whether the process's scheduler is the backfill scheduler. A reconfiguration that changes
    // the configured type keeps the running scheduler, so this is what decides, not the type.
    static bool backfillRunning();

    int kind;
    // The latest change reported through inform_changes; machine reports of several threads
    // set it while the pass reads it.
    std::atomic<time_t> domain_changed{1};
    int num_domains = 0;
    uint64_t fit_attempts = 0;  // counted by the backfill pass
    int NumberOfBits = 32;      // width of every machine bit map; grows in steps of 32
    // Machines none of whose regular initiators is in use, real and per virtual space.
    ResourceAmount<int> free_machines;
    // The machines that serve each class, counted by the default dispatch cycle.
    ServingMachines serving_machines;

private:
    // The consumable lines of one resource list, under the header already written.
    static void consumableInventory(const GnResourceList& list, bool cluster);
    // The machine's run class of the step's class, found by a walk in key order; null when the
    // machine has none (never made here).
    static RunClassRec* runClassOf(cmMachine* machine, cmStep* step);
};

// The distinct reason texts of the fit checks.
class SchedulingReasons {
public:
    // Two empty texts at start; a check appends its text once. The backfill pass empties the list
    // before it examines a step. It is used under the queues' update lock: by the scheduling pass
    // and by the reservation requests that run the fit.
    static Vector<string> reasons;
    // Appends the text unless an equal one is listed; the text's place in the list.
    static int add(const string& reason);
};

#endif
