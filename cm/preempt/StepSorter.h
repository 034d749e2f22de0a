#ifndef GANTREL_CM_STEPSORTER_H
#define GANTREL_CM_STEPSORTER_H

// Step sorters: orders of the preemption candidates of a waiting step (the preempting step), one
// order per constraint that blocks it. A candidate (StepPosition) stands for one container of the
// caller's list: a running step, a preemptor waiting to start, a top dog, or a coscheduled set
// led by a running or starting step. Every sorter holds its own list of pointers to the same
// candidates, so a candidate's placed mark, set once by the merge of JobSortHeuristic, is seen by
// every sorter.
//
// Orders:
// - best fit (greater_than_heuristic): weights that reach the target come first, the smallest
//   first; then the weights that fall short, the largest first;
// - ties (greater_than_heuristic_2): fewer preemptions first, then the earlier latest
//   preemption, then the step id in byte order;
// - predicate sorters: the candidates for which the predicate holds first, each group in the
//   tie order;
// - a candidate without a step (a container of a kind that stands for no step) comes after every
//   other in every sorter, those among themselves in list order.
//
// Nothing here takes a lock: the backfill pass holds the locks under which the steps and the
// records read stay as they are.

#include <cstdint>
#include <vector>

#include "util/string.h"

class ResourceUpdatingContainer;
class cmStep;

// One candidate. `container` is the caller's container (for a coscheduled set the list itself);
// `step` the step it stands for, null for an unsupported kind; `containerKind` the kind code the
// step was taken from (1 running step, 2 starting preemptor, 3 top dog; a list gives its first
// member's); `index` its place in the caller's list, by which every sorter's weights are indexed.
class StepPosition {
public:
    StepPosition(ResourceUpdatingContainer* container, int index);

    ResourceUpdatingContainer* container;
    cmStep* step = nullptr;
    int containerKind = 0;
    int index;
    bool placed = false;
};

// The step measures the sorters and the heuristic weigh, each summed over the step's nodes:
// tasks (maximum instances x task instances per node), nodes (maximum instances) and the
// machines the step holds now. Sums that would pass the largest int stay there; a null step
// measures 0.
int stepTaskCount(cmStep* s);
int stepNodeCount(cmStep* s);
int stepMachineCount(cmStep* s);

// Best fit against `target`: true when weight a is to come before weight b.
bool greater_than_heuristic(int target, int a, int b);
bool greater_than_heuristic(uint64_t target, uint64_t a, uint64_t b);
// The tie order of two steps: true when a is to come before b.
bool greater_than_heuristic_2(cmStep* a, cmStep* b);

class StepSorter {
public:
    typedef std::vector<StepPosition*>::iterator iterator;

    StepSorter(cmStep* s, const std::vector<StepPosition*>& p) : step(s), positions(p) {}
    virtual ~StepSorter() = default;
    StepSorter(const StepSorter&) = delete;
    StepSorter& operator=(const StepSorter&) = delete;

    virtual void sort() = 0;
    virtual int size() { return static_cast<int>(positions.size()); }
    virtual iterator begin() { return positions.begin(); }
    virtual iterator end() { return positions.end(); }
    // Logs the current order with every broken triple of the comparison; changes nothing.
    virtual void analyze() {}
    virtual string sorterName() { return "StepSorter"; }

    cmStep* step;  // the preempting step
    std::vector<StepPosition*> positions;
};

class StepSorterImpl;

// The comparison the sort routine is given: forwards to the sorter's own pair comparison, so one
// sort routine serves every sorter.
template <class S>
class binary_function_wrapper {
public:
    explicit binary_function_wrapper(S* s) : sorter(s) {}
    bool operator()(StepPosition* a, StepPosition* b) const { return (*sorter)(a, b); }

private:
    S* sorter;
};

class StepSorterImpl : public StepSorter {
public:
    // With computeWeights every candidate weighs its step's task count; otherwise the weights
    // are 0 until the builder sets them.
    StepSorterImpl(cmStep* s, const std::vector<StepPosition*>& p, int target, bool computeWeights);

    void sort() override;
    void analyze() override;
    string sorterName() override { return string("StepSorterImpl req_inits=") + target; }
    // True when a is to come before b.
    virtual bool operator()(StepPosition* a, StepPosition* b) = 0;
    virtual string getWeightString(StepPosition* p) { return string(weights[static_cast<size_t>(p->index)]); }

    int target;
    std::vector<int> weights;  // by candidate index

protected:
    // The order of candidates without a step: true with `before` set when a or b has none.
    static bool stepless(StepPosition* a, StepPosition* b, bool& before);
};

// Best fit on the int weights, ties in the tie order.
class Global_initiators_Sorter : public StepSorterImpl {
public:
    using StepSorterImpl::StepSorterImpl;
    bool operator()(StepPosition* a, StepPosition* b) override;
    string sorterName() override { return string("Global_initiators_Sorter req_inits=") + target; }
};

// Weight 1 where the predicate holds, 0 elsewhere, set at each sort; target 1.
class Global_partition_Sorter : public Global_initiators_Sorter {
public:
    Global_partition_Sorter(cmStep* s, const std::vector<StepPosition*>& p, int t)
        : Global_initiators_Sorter(s, p, t, false) {}
    using Global_initiators_Sorter::operator();
    void sort() override;
    string getWeightString(StepPosition* p) override { return (*this)(p) ? "1" : "0"; }
    string sorterName() override { return string("Global_partition_Sorter req=") + target; }
    // The predicate; never holds for a candidate without a step.
    virtual bool operator()(StepPosition* p) = 0;
};

// The candidate runs under the preempting step's user record.
class UserRec_stepsRunning_Sorter : public Global_partition_Sorter {
public:
    using Global_partition_Sorter::Global_partition_Sorter;
    using Global_partition_Sorter::operator();
    bool operator()(StepPosition* p) override;
    string sorterName() override { return string("UserRec_stepsRunning_Sorter req=") + target; }
};

// The candidate runs under the preempting step's group record.
class GroupRec_stepsRunning_Sorter : public Global_partition_Sorter {
public:
    using Global_partition_Sorter::Global_partition_Sorter;
    using Global_partition_Sorter::operator();
    bool operator()(StepPosition* p) override;
    string sorterName() override { return string("GroupRec_stepsRunning_Sorter req=") + target; }
};

// The candidate came through the preempting step's job-queue machine.
class Machine_stepsScheduled_Sorter : public Global_partition_Sorter {
public:
    using Global_partition_Sorter::Global_partition_Sorter;
    using Global_partition_Sorter::operator();
    bool operator()(StepPosition* p) override;
    string sorterName() override { return string("Machine_stepsScheduled_Sorter req=") + target; }
};

// The preempting step's preempt rule takes the candidate with extent ALL.
class ALL_ENOUGH_Sorter : public Global_partition_Sorter {
public:
    using Global_partition_Sorter::Global_partition_Sorter;
    using Global_partition_Sorter::operator();
    bool operator()(StepPosition* p) override;
    string sorterName() override { return string("ALL_ENOUGH_Sorter req=") + target; }
};

// The preempting step's user's candidates first, every group in best fit on the task counts.
class UserRec_tasksRunning_Sorter : public Global_initiators_Sorter {
public:
    using Global_initiators_Sorter::Global_initiators_Sorter;
    bool operator()(StepPosition* a, StepPosition* b) override;
    string sorterName() override { return string("UserRec_tasksRunning_Sorter req_inits=") + target; }
};

// The same with the group record.
class GroupRec_tasksRunning_Sorter : public Global_initiators_Sorter {
public:
    using Global_initiators_Sorter::Global_initiators_Sorter;
    bool operator()(StepPosition* a, StepPosition* b) override;
    string sorterName() override { return string("GroupRec_tasksRunning_Sorter req_inits=") + target; }
};

// Best fit on the machines each candidate holds against the nodes the preempting step needs.
class NumberNodes_Sorter : public Global_initiators_Sorter {
public:
    using Global_initiators_Sorter::Global_initiators_Sorter;
    string sorterName() override { return string("NumberNodes_Sorter req_nodes=") + target; }
};

// Best fit on each candidate's amount of one floating resource against the shortfall. The int
// weights are the candidates' task counts; the builder sets the amounts.
class GnResource_floating_Sorter : public StepSorterImpl {
public:
    GnResource_floating_Sorter(cmStep* s, const std::vector<StepPosition*>& p, int target, const string& name,
                               uint64_t shortfall);
    bool operator()(StepPosition* a, StepPosition* b) override;
    string getWeightString(StepPosition* p) override {
        return string(static_cast<unsigned long long>(resourceWeights[static_cast<size_t>(p->index)]));
    }
    string sorterName() override {
        return string("GnResource_floating_Sorter name=") + resourceName + " req=" +
               string(static_cast<unsigned long long>(resourceTarget));
    }

    string resourceName;
    uint64_t resourceTarget;
    std::vector<uint64_t> resourceWeights;  // by candidate index
};

#endif
