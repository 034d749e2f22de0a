#ifndef GANTREL_CM_HARD_H
#define GANTREL_CM_HARD_H

// Hard: the backfill scheduler (kind 1). It adds no fields: its state lives in the process object
// and in the preemption coordinator (cm/preempt/JobStartPreemptCollection.h), which records it when it is
// made. It keeps the base's class domains, change stamps and wall-clock queues.

#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/sched/Scheduler.h"

class Accumulator;
class Machine_Allocation;
class cmMachine;
class cmStep;

class Hard : public Scheduler {
public:
    Hard();
    // The preemption coordinator forgets the scheduler when it still points to this one.
    ~Hard() override;

    // The backfill pass. Filled by the backfill work.
    void do_dispatching() override;
    // Regroups one machine after its execution daemon's report (cm/backfill/HardMachineGroup.cpp);
    // called with no lock held.
    void groupMachine(cmMachine* m);
    // The START_CLASS tests of the backfill scheduler are filled by the backfill work.

    // Node preference and machine reuse of the placements (HardPreference.cpp). Each works on
    // the attempt's accumulator and the step's rows (cmStep::node_order); rows naming a node
    // the step does not have are passed over. Every slot and list entry they make holds one
    // reference on its allocation.

    // Whether the machine was examined for the node before: -2 unusable for the step, -1
    // examined and not reusable, 1 examined and reusable, 0 first examination (now recorded).
    int reuse_check(cmStep* step, Accumulator* acc, int node, cmMachine* machine);
    // Offers the machine of `allocation`, accepted for `row` below the top row, as a key-0 slot
    // to that row and to the following rows whose node is already headed by a key-0 slot. 0.
    int process_secondary_nodes(cmStep* step, Accumulator* acc, Machine_Allocation* allocation, int prefer,
                                int row);
    // Turns the head slots of the rows from the top row on into run-list entries; a slot the
    // step does not prefer goes to the common reserve instead and stops the walk. 1 when the
    // master and every node are placed, else 0.
    int move_top_row_down(cmStep* step, Accumulator* acc, int& nodesToGo);
    // 0 when every node's run list holds its minimum, else -1.
    int minimum_nodes(cmStep* step, Accumulator* acc);
    // Fills each node's run list from its reserve up to its minimum, then up to its maximum
    // (with `placementArgument` 1 within the step's task bound). 0, or -1 when a node stays
    // short of its minimum.
    int preference_nodes(cmStep* step, Accumulator* acc, int placementArgument);
    // Fills the rows' run lists from their key-0 slots or from the common reserve. 0 when every
    // row's node reached its minimum, else -1.
    int preference_nodes_for_tg(cmStep* step, Accumulator* acc);

    // START_CLASS rules (HardStartClass.cpp): the step's class rule and the cluster's rule for
    // all classes on one machine, over the current range of virtual spaces and, with the flag,
    // the staged requirements. -1 after recording the reason of the first entry that forbids
    // the start, else 0. The whole-step form tests every machine of every node in order and
    // gives the first negative result, else 0.
    int checkStartClass(cmStep* step, bool withRequirements) override;
    int checkStartClass(cmStep* step, cmMachine* machine, bool withRequirements) override;

    // The fit test with staged requirements (HardStagedFit.cpp): whether the step still fits on
    // the machines its nodes hold when the staged requirements count as used, in the current
    // range of virtual spaces. The caller holds the write locks of the machines read. Reads
    // amounts only; a machine without a run class of the step's class gets one.
    // For a coscheduled step the whole set is tested in end-time order, each member's own
    // requirements staged before the next (they stay staged).
    bool test_schedule_with_requirements(cmStep* step, PreemptResourcesTracker::_backfill_preempt_method method);
    // One step; `preemptedRetest` (a Preempted step re-testing its own machines) starts the
    // flag handed to the switch adapters' service tests.
    bool do_test_schedule_with_requirements(cmStep* step, PreemptResourcesTracker::_backfill_preempt_method method,
                                            bool preemptedRetest);
};

// Orders steps by expected (hard-limit) end time, earliest first.
struct CmStepEndTimeLessThan {
    bool operator()(const cmStep* a, const cmStep* b) const;
};

#endif
