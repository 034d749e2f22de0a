#ifndef GANTREL_CM_QUERYCLASSESINBOUNDTRANSACTION_H
#define GANTREL_CM_QUERYCLASSESINBOUNDTRANSACTION_H

// QueryClasses (119): for each job class, how many more of its tasks the cluster could start now
// (free slots), how many it could run at most (maximum slots) and which limits hold those down.
// The request is a QueryParms: QUERY_CLASS_LIST names the classes (every class otherwise). One
// that does not decode is logged and answered as a request without flags (every class).
//
// The figures come from each machine that belongs to the configuration in force and has
// reported, summed per class over the run classes of its run policy (machine-name order, then
// run-class order); on the main cluster of a scale-across set from the class records instead.
// Reply, under route code 119 | 0x8 << 24 | 0x3 << 28: four parallel tables in the vector stream
// form (count, increment, entries), class_names, maximum_slots, free_slots and constraints, then
// the ending integer and the end of record. A table that cannot be written is logged and the
// rest is still sent. Constraint bits: 0x1 free slots held down by a starters limit
// (MAX_STARTERS), 0x2 maximum slots held down by one, 0x4 free slots held down by the class's
// maxjobs.
//
// Any user may send it; it runs under the process-wide control. Locks, outermost first:
// "MachineSync" for reading over the machine walk, one machine's lock shared, then "classpath"
// for reading around each class-record look-up; on the scale-across main cluster "classpath"
// alone, for reading, over the walk of the class tree.

#include "cm/service/UserCmd.h"

class GnMachine;

class QueryClassesInboundTransaction : public UserCommand {
public:
    QueryClassesInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}
    ~QueryClassesInboundTransaction() override;

    void do_command() override;
    // Sets each class's entries from its class record (the scale-across main cluster): free
    // slots max_total_tasks less the tasks in use (0 and 0x4 when maxjobs is 0 or reached),
    // maximum slots max_total_tasks.
    void AddClusterClasses();
    // Adds one machine's run classes to the tables; nothing for a machine whose execution daemon
    // is "Down" or that has no run policy. The caller holds the machine's lock shared.
    void AddMachineClasses(GnMachine* target);

    Vector<string> class_names{0, 5};
    Vector<int> free_slots{0, 5};
    Vector<int> maximum_slots{0, 5};
    Vector<int> constraints{0, 5};

private:
    // Whether the class list lets the class through.
    bool selected(const string& name);
    // The class's row, appended with zeros when it is new (logged with `prefix`).
    int rowOf(const string& name, const char* prefix);
};

#endif
