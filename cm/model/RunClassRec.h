#ifndef GANTREL_CM_RUNCLASSREC_H
#define GANTREL_CM_RUNCLASSREC_H

// `RunClassRec`, one class on one machine, in the machine's run-class tree. Like the class
// records it is not reference counted and has no lock of its own: callers change and test its
// counters under the central manager's queue locks.

#include <cstdint>
#include <vector>

#include "job/ResourceAmount.h"
#include "util/BTree.h"

class ClassRec;

// Whether the machine stanzas give a run class's machine its class, as the default cycle's
// count of the machines serving each class (ServingMachines) last read the stanzas: kept with
// the run class, so that a cycle asks the stanzas once a reading instead of once a visit.
struct StanzaAnswer {
    uint64_t reading = 0;  // the reading it was asked of; 0: never
    bool by_stanza = false;
};

// One class on one machine.
class RunClassRec {
public:
    // Bits of `flags`.
    enum { RUNCLASS_RESCAN = 0x2 };  // the default scheduler's per-cycle scan mark

    explicit RunClassRec(ClassRec* cls);
    RunClassRec(const RunClassRec&) = delete;
    RunClassRec& operator=(const RunClassRec&) = delete;

    const char* className() const;

    ClassRec* class_rec;
    int max;              // initiators of the class on the machine
    int avail;            // of those, still free (not below 0)
    int preempted_tasks;  // tasks of the class's preempted steps on the machine
    ResourceAmount<int> count;  // amount used: the class's tasks on the machine
    int flags;
    double run_stamp;     // microseconds since the central manager started; 0: none
    int defer_stamp;      // seconds since the epoch; 0: none
    StanzaAnswer serving;  // for the count of the machines serving the class

    // Run-class amounts by requirements.
    // Apply the staged requirement of `count` to its projected values of the current range, or
    // to its real value (and spaces 0 to the range's last), and move the class record's
    // avail_initiators by the change of the class's free initiators bounded by the machine's free
    // starters, and avail_machines by one where that bounded number goes from some to none (or,
    // for the increase, from none to some). `before` and `after` are the machine's free starters
    // of the class's kind before and after the machine's own counters changed: for the virtual
    // forms one entry per space of the current range; for the real form the real value, then
    // spaces 0 to the range's last. Positions beyond either vector are left alone.
    void increaseVirtualResourcesByRequirements(std::vector<int>& before, std::vector<int>& after);
    void decreaseVirtualResourcesByRequirements(std::vector<int>& before, std::vector<int>& after);
    void decreaseRealResourcesByRequirements(std::vector<int>& before, std::vector<int>& after);
};

// Tree order of the run-class tree: a stored record against a class-name text (strcmpx).
int runclass_name_compare(void* record, void* key);

// Forgets the scan memory of every run class of a machine's run-class tree (run_stamp and
// defer_stamp 0, the rescan mark cleared), so that the next cycle scans each class afresh. The
// caller holds the machine's lock.
void reset_runclass_scans(BTree& runclasses);

#endif
