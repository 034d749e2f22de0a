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

#include <cstdint>
#include <ctime>
#include <vector>

#include "job/GnAdapter.h"
#include "job/ResourceAmount.h"
#include "util/Vector.h"
#include "util/string.h"

class GnResourceList;
class Machine_Allocation;
class Node;
class cmJob;
class cmMachine;
class cmStep;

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
    // The processor-affinity and adapter fit of a node on an allocation's machine. Until the fit
    // checks are filled in, the affinity check finds room for every instance (tasks the largest
    // int, result 0) and the adapters serve every instance. Filled by the fit-check work.
    virtual int check_rset_usage(Node* node, Machine_Allocation* allocation, GnAdapter::_can_service_when when,
                                 int& tasks);
    virtual int check_adapter_usage(cmStep* step, Node* node, Machine_Allocation* allocation,
                                    GnAdapter::_can_service_when when, int level);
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
    time_t domain_changed = 1;  // the latest change reported through inform_changes
    int num_domains = 0;
    uint64_t fit_attempts = 0;  // counted by the backfill pass
    int NumberOfBits = 32;      // width of every machine bit map; grows in steps of 32
    // Machines none of whose regular initiators is in use, real and per virtual space.
    ResourceAmount<int> free_machines;

private:
    // The consumable lines of one resource list, under the header already written.
    static void consumableInventory(const GnResourceList& list, bool cluster);
};

// The distinct reason texts of the fit checks.
class SchedulingReasons {
public:
    // Two empty texts at start; a check appends its text once. Filled by the scheduler-base
    // work.
    static Vector<string> reasons;
};

#endif
