#ifndef GANTREL_CM_ACCUMULATOR_H
#define GANTREL_CM_ACCUMULATOR_H

// Accumulator: the record of one scheduling attempt of one job step. Per node index of the step
// (the node's position in its node list) it keeps the machines chosen for the node (its run
// list), the machines that fit but are held in reserve because the step prefers others (its
// reserve list), the node-preference slots and their count, and the bit maps of the machines
// already examined and of those that may be used again; besides, the rows of the reserve by
// machine number, the tasks placed so far, the network fabric, the torus partition and this
// cluster's share of a scale-across step. The accumulators of a coscheduled set form a chain
// owned by the first one.
//
// Ownership: every run-list and reserve-list entry holds one counted reference on its
// allocation; the accumulator owns its slot lists, its bit vectors and the rest of its chain,
// and holds one reference on `partition` and on `meta_allocation`. It is reference counted with
// labels: the release of the last reference destroys it (and with it the rest of its chain); a
// release below zero aborts the process. A step keeps the attempt it is to start with as a
// CountedRecord (cm/model/CountedRecord.h).
//
// `lock` guards `ref_count` only. The lists, arrays, bit maps and counts are changed only by the
// code that places or assigns the step, which holds the step's lock.

#include <cstdint>

#include "cm/model/CountedRecord.h"
#include "cm/sched/Machine_Allocation.h"
#include "thread/Semaphore.h"
#include "util/BitVector.h"
#include "util/SimpleVector.h"
#include "util/UiList.h"
#include "util/Vector.h"
#include "util/string.h"

class MetaResourceAllocation;
class Slot;
class cmMhPartition;
class cmStep;

class Accumulator final : public CountedRecord {
public:
    // Every per-node array gets `max_nodes` entries, all empty, null or 0.
    explicit Accumulator(int max_nodes);
    Accumulator(const Accumulator&) = delete;
    Accumulator& operator=(const Accumulator&) = delete;

    // The count after the change, traced under the reference category.
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;
    int display_ref() override;

    void incrementTaskCount(int n) { task_count += n; }
    int taskCount() const { return task_count; }
    void setTaskCount(int n) { task_count = n; }

    // Takes a reference on the new share (null label) before it gives back the one on the share
    // held, so storing the share already held changes nothing.
    void setMetaResourceAllocation(MetaResourceAllocation* m);

    // The torus partition slot, written only through these two. Setting takes a reference on the
    // new partition (null label) before it gives back the one on the partition held, so storing
    // the partition already held changes nothing; null empties the slot. Taking hands the slot's
    // reference to the caller, who gives it back, and leaves the slot null.
    void setPartition(cmMhPartition* p);
    cmMhPartition* takePartition();

    // Applies `f` to every allocation of the attempt: per node index, the run list then the
    // reserve list, each in list order. The walk has its own cursors; `f` must not add or remove
    // list entries. Returns 0.
    template <class F>
    int traverseMachineAllocations(F& f) {
        for (int n = 0; n < max_nodes; n++) {
            UiLink<Machine_Allocation>* c = nullptr;
            while (Machine_Allocation* a = runlist[n].next(c)) f(a);
            c = nullptr;
            while (Machine_Allocation* a = non_pref_list[n].next(c)) f(a);
        }
        return 0;
    }

    // The attempt's report, replacing what `out` held, every line starting with `indent`: the
    // step, the task count, then per node index below both the step's node total and max_nodes
    // the run lists that hold entries (with the node's own text when the step has that node and
    // each allocation's text), an empty line, and the reserve lists the same way.
    string& format(string& out, cmStep& step, string& indent);

    UiList<Machine_Allocation>* runlist;        // [max_nodes], one reference per entry
    UiList<Machine_Allocation>* non_pref_list;  // [max_nodes], one reference per entry
    Slot** slots;                               // [max_nodes] list heads, owned
    int32_t* num_slot;                          // [max_nodes]
    Vector<int> non_pref_seq;                   // by machine number: the row it went into the reserve
    int32_t master = 0;    // 1 while the master node is still to be placed
    int32_t workers = 0;   // node instances (tasks, for packing and blocking) still to place
    int32_t top_row = 0;   // the row from which the placement of the remaining rows continues
    uint64_t fabric = 0;   // the network fabric of the attempt; 0 when the step needs none
    SimpleVector<BitVector*> checkHistory;  // [max_nodes], owned: machines examined for the node
    SimpleVector<BitVector*> reusable;      // [max_nodes], owned: examined and usable again
    BitVector* unusable = nullptr;          // owned: machines that cannot run the step at all
    int32_t task_count = 0;
    int32_t max_nodes;
    Accumulator* coschedule_next = nullptr;  // owned with the rest of its chain
    cmMhPartition* partition = nullptr;       // one reference (null label); see setPartition
    MetaResourceAllocation* meta_allocation = nullptr;  // one reference (null label)
    Semaphore lock;
    int32_t ref_count = 0;

private:
    // Gives back what the attempt holds and destroys the rest of its chain. Run by the last
    // rel_ref, or by the predecessor's destructor inside a chain.
    ~Accumulator();
};

#endif
