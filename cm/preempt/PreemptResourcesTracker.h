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

#include "util/Hashtable.h"
#include "util/SimpleVector.h"
#include "util/string.h"

class cmMachine;
class cmMhPartition;
class cmStep;

// What the torus machine stages and applies for a step's partition (cm/torus/cmMhMachine.h);
// the tracker reaches it through the central manager's shared state when torus support is
// configured. Each returns 0.
class TorusRequirements {
public:
    virtual ~TorusRequirements() = default;
    virtual int initializeRequirementsOnResources(cmMhPartition* partition) = 0;
    virtual int increaseRequirementsOnResourcesBy(cmMhPartition* partition) = 0;
    virtual int decreaseRequirementsOnResourcesBy(cmMhPartition* partition) = 0;
    virtual int decreaseRealResourcesByRequirements(cmStep* step, cmMhPartition* partition) = 0;
    // What is staged for the partition, applied over the current range of spaces: occupied
    // (decrease) or given back (increase).
    virtual int decreaseVirtualResourcesByRequirements(cmMhPartition* partition) = 0;
    virtual int increaseVirtualResourcesByRequirements(cmMhPartition* partition) = 0;
    // Space i of every torus component and held partition starts from space i - 1 (V0 from the
    // real values).
    virtual void initializeVirtualResourcesFromVirtualSpace(const int& i) = 0;
};

class PreemptResourcesTracker {
public:
    enum _backfill_preempt_method { SUSPEND = 0, TERMINATE = 1, ASSIGN_STEP = 2, ASSIGN_SUSPENDED_STEP = 3 };
    typedef Hashtable<string, cmMachine*, hashfunction<string>, std::equal_to<string> > MachineTable;

    // "SUSPEND", "TERMINATE", "ASSIGN_STEP", "ASSIGN_SUSPENDED_STEP"; "UNDEFINED" otherwise.
    static const char* toString(_backfill_preempt_method how);

    // Sets machine_marked to 1, or back to 0, on every machine of every node of the step.
    static void markMachinesOf(cmStep* step);
    static void unmarkMachinesOf(cmStep* step);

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

    // What a step that ends gives back, under its machines' locks: its requirements cleared and
    // staged again for TERMINATE and, when `real`, taken off the real and projected amounts.
    static void stageTermination(cmStep* step, bool real);
};

#endif
