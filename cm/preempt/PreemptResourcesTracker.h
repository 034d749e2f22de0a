#ifndef GANTREL_CM_PREEMPTRESOURCESTRACKER_H
#define GANTREL_CM_PREEMPTRESOURCESTRACKER_H

// The preemption tracker: raises and lowers real and per-space resource amounts of the machines
// of steps being preempted and started (their counters and run classes, the steps' records and
// job-queue machines, the CPU, module and core managers, adapter windows and consumable
// resources) in two steps: the step's amounts are staged as requirements, then applied.
//
// Staging walks every resource object the step touches and sets, raises or lowers the staged
// requirement of its counters; it is cumulative, so a caller clears each step once and then
// stages several. The method tells how much of a step's usage counts: a suspended step keeps
// some resources, a terminated or started one gives up or takes all of them. Applying to the
// real amounts visits each machine and each adapter once, however many nodes name it.
//
// Locks. The caller of a staging or an application holds the write locks of the step's machines
// (lockMachinesOf) and, on a torus system, the torus machine's lock; nothing here takes a lock
// but the locking forms. A machine's lock is not recursive, so the step form locks each machine
// of the step once, in node order, however many nodes name it, and the release gives back
// exactly those.
//
// A step lacks none of its record links once it has arrived; one that does (a user, group,
// class, class-user record or its job-queue machine missing) is logged once and staged for the
// links it has.

#include <functional>
#include <vector>

#include "cm/torus/TorusRequirements.h"
#include "thread/Semaphore.h"
#include "util/Hashtable.h"
#include "util/SimpleVector.h"
#include "util/string.h"

template <class T>
class ResourceAmount;
class ReservationAllocation;
class StartingCMStepContainer;
class cmMachine;
class cmReservation;
class cmStep;

class PreemptResourcesTracker {
public:
    enum _backfill_preempt_method { SUSPEND = 0, TERMINATE = 1, ASSIGN_STEP = 2, ASSIGN_SUSPENDED_STEP = 3 };
    typedef Hashtable<string, cmMachine*, hashfunction<string>, std::equal_to<string> > MachineTable;

    // "SUSPEND", "TERMINATE", "ASSIGN_STEP", "ASSIGN_SUSPENDED_STEP"; "UNDEFINED" otherwise.
    static const char* toString(_backfill_preempt_method how);

    // Write-locks the machines of the step, each once, in node order then list order. With
    // `coscheduled` the machines of every step of the step's coscheduled set are locked, which
    // needs a table (without one nothing is locked). With a table a machine whose name is in it
    // already is passed over, and each machine locked is entered under its name: several steps
    // locked into one table lock a shared machine once. The table stays the caller's.
    static void lockMachinesOf(cmStep* step, MachineTable* table, bool coscheduled);
    // Write-locks each machine of the list, in list order.
    static void lockMachinesOf(SimpleVector<cmMachine*>& machines);
    // Releases what lockMachinesOf(step, null, false) took, in the same order.
    static void unlockMachinesOf(cmStep* step);
    // Releases every machine of the table in its bucket order; the entries stay.
    static void unlockMachinesOf(MachineTable* table);
    // Releases each machine of the list, in list order.
    static void unlockMachinesOf(SimpleVector<cmMachine*>& machines);
    // The torus machine when torus support is enabled on the local cluster; null otherwise.
    static TorusRequirements* enabledTorusMachine();

    // Clears the staged requirement of every resource the step touches (the method is unused).
    static void initializeRequirementsOnResources(cmStep* step, _backfill_preempt_method how);
    // Adds the step's requirements to, or takes them off, the staged requirements.
    static void increaseRequirementsOnResourcesBy(cmStep* step, _backfill_preempt_method how);
    static void decreaseRequirementsOnResourcesBy(cmStep* step, _backfill_preempt_method how);
    // Stages the step afresh and takes it off the real amounts (and the projected amounts of
    // spaces 0 to the table's last): the machines it runs on get the assigned mark for
    // ASSIGN_STEP, the step the counted and adapter-held marks.
    static void decreaseRealResourcesBy(cmStep* step, _backfill_preempt_method how);
    // Applies what is staged to the real amounts; called by decreaseRealResourcesBy only.
    static void decreaseRealResourcesByRequirements(cmStep* step, _backfill_preempt_method how);

    // What is staged, applied to the projected amounts of every space of the table's current
    // range: occupied by the step (decrease) or given back (increase). Each machine, adapter and
    // record is applied once per call however many nodes, usages or coscheduled steps reach it;
    // a machine that also is the step's job-queue machine is applied in both roles. Each
    // execution machine's virtuallyPreemptedStepCount moves by `count` (down for a decrease).
    // Adapters are applied when they are released at preemption or for TERMINATE. With
    // `coschedule`, a step of a coscheduled set stands for the set's members that have not
    // finished; the cluster's floating resources are applied once per call.
    static void decreaseVirtualResourcesByRequirements(cmStep* step, _backfill_preempt_method how, int count,
                                                       bool coschedule);
    static void increaseVirtualResourcesByRequirements(cmStep* step, _backfill_preempt_method how, int count,
                                                       bool coschedule);
    // A new space i starts as a copy of space i - 1 (V0 of the real values) in every amount of
    // the central manager, whatever the current range: users with their class-user records,
    // groups, classes, machines (each under its lock), the count of free machines, floating
    // resources, the torus machine and the top dogs on the timeline. The user and group trees
    // are walked under their path's lock for reading, since arriving steps insert records there.
    static void initializeVirtualResourcesFromVirtualSpace(const int& i);
    // The same for several new spaces, given in ascending order, in one walk of the records:
    // each space copies its predecessor, which may be one made just before it in the list.
    static void initializeVirtualResourcesFromVirtualSpaces(const std::vector<int>& spaces);

    // ----- Entry points. Each works on the current range of the virtual-space table (first to
    // last), which its caller sets and which none of them changes; an empty range (first above
    // last) changes nothing. A decrease occupies resources, an increase gives them back. The
    // forms without "WithLocking" take no lock: their callers hold the machines' locks (and
    // the torus machine's). The locking forms take step locks, then machine write locks, then
    // "mh_machine.lock", and release them in the reverse order.

    // Stages the step (with `coschedule`, its coscheduled set's unfinished members) for the
    // method and applies it to the range; on a range from V0 each of the step's machines'
    // virtuallyPreemptedStepCount moves by one.
    static void decreaseVirtualResourcesBy(cmStep* step, _backfill_preempt_method how, bool coschedule);
    static void increaseVirtualResourcesBy(cmStep* step, _backfill_preempt_method how, bool coschedule);
    // The same without the coscheduled set, under the step's read lock and its machines' locks.
    // A null step writes the null-step lock lines and changes nothing.
    static void decreaseVirtualResourcesWithLockingBy(cmStep* step, _backfill_preempt_method how);
    static void increaseVirtualResourcesWithLockingBy(cmStep* step, _backfill_preempt_method how);

    // What a waiting preemptor needs beyond what its direct victims free (its indirect ones are
    // not counted): the preemptor with its whole coscheduled set when it belongs to one, less
    // each direct victim by the victim's method. No virtuallyPreemptedStepCount moves. Without
    // a method, the container's own.
    static void decreaseVirtualResourcesByExtra(StartingCMStepContainer* c, _backfill_preempt_method how);
    static void increaseVirtualResourcesByExtra(StartingCMStepContainer* c, _backfill_preempt_method how);
    static void decreaseVirtualResourcesByExtra(StartingCMStepContainer* c);
    static void increaseVirtualResourcesByExtra(StartingCMStepContainer* c);
    // The same under the preemptor's and its direct victims' write locks (but for `locked`, a
    // step whose lock the caller holds already, or null) and the preemptor's machines' locks.
    // A null preemptor or victim writes the null-step lock lines and changes nothing.
    static void decreaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer* c, _backfill_preempt_method how,
                                                           cmStep* locked);
    static void increaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer* c, _backfill_preempt_method how,
                                                           cmStep* locked);
    static void decreaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer* c, cmStep* locked);
    static void increaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer* c, cmStep* locked);

    // One reservation more (decrease) or less (increase) on each machine's reservation_use.
    static void decreaseVirtualResourcesBy(SimpleVector<cmMachine*>& machines);
    static void increaseVirtualResourcesBy(SimpleVector<cmMachine*>& machines);
    // A reservation's machines ("resnodespath", in key order), or its torus partition, occupied
    // over the range, under the machines' locks. A null reservation changes nothing.
    static void decreaseVirtualResourcesWithLockingBy(cmReservation* r);
    // The same on the real amounts and spaces 0 to the table's last (nothing when it is below
    // 0), occupied or given back.
    static void decreaseRealResourcesWithLockingBy(cmReservation* r);
    static void increaseRealResourcesWithLockingBy(cmReservation* r);
    // A reservation occurrence's own machines, or its torus partition, occupied or given back
    // over the range, under the machines' locks.
    static void decreaseVirtualResourcesWithLockingBy(ReservationAllocation* a);
    static void increaseVirtualResourcesWithLockingBy(ReservationAllocation* a);

    // What a step that ends gives back, under its machines' locks: its requirements cleared and
    // staged again for TERMINATE and, when `real`, taken off the real and projected amounts.
    static void stageTermination(cmStep* step, bool real);

    // ----- Printers of the resource bookkeeping, for debugging (cm/backfill/
    // PreemptResourcesTrackerPrint.cpp, beside the scheduling windows they read). They change
    // no amount. Each takes the locks of what it walks itself, in the lock order, and its caller
    // holds none of them: "serverpath", "Update Queues" and "global_steppath" for reading (the
    // queues change steps and record counters under "Update Queues"), the coordinator's lock
    // for reading after them, then each machine's lock for reading while that machine is
    // printed; the class, group and user trees under their own locks. The torus dump and the
    // machine list take none (the torus dump runs inside a pass, which holds "serverpath" and
    // "Update Queues" for writing). The timeline (the virtual-space table, resource_allocations)
    // is the dispatch thread's, read under the process-wide control that the callers hold.
    // Lines go to category 0 unless said.

    // The real value, then the value of each live space: "%2d" and ", %2d" with width 1, "%d"
    // and ",%d" otherwise; the 64-bit form as the width-1 form.
    static string resourceAmountToString(ResourceAmount<int>& amount, int width);
    static string resourceAmountToString(ResourceAmount<unsigned long long>& amount);
    // Every counter of the classes, groups, users, machines (with their run classes,
    // consumables, adapters, top dogs and window allocations), the cluster's floating
    // resources, the torus machine when it is active, the spaces and the timeline's allocations.
    static void printInventory();
    // The torus machine's partitions and components; without a torus machine one error line.
    static void printMesharaInventory();
    static void printMesharaPartitionInventory();
    // Each machine's running steps, tasks and data-staging tasks recounted from the step tree
    // beside the real values of its counters, with an error line for each that differs.
    static void printAnalysis();
    // Every step of the step tree: "s" a waiting preemptor, "p" a victim being preempted, "r"
    // any other, its state and its machines.
    static void printGlobalStepPath();
    // The step's machines with their task counts, under category 20 only. The caller keeps the
    // step's nodes from changing.
    static void printMachineList(cmStep* step);
    // Each machine's virtuallyPreemptedStepCount.
    static void printVirtuallyPreemptedStepCounts();
};

#endif
