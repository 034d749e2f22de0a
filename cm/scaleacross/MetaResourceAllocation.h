#ifndef GANTREL_CM_METARESOURCEALLOCATION_H
#define GANTREL_CM_METARESOURCEALLOCATION_H

// The share of a scale-across step that one cluster runs, as the central managers exchange it:
// which cluster, when the share starts (seconds after the pass's reference instant) and its
// groups of nodes. A group (TaskNodeAllocation) is a number of machines that each run the same
// number of tasks; on the cluster that built the share it also keeps the machine allocations of
// the scheduling attempt it counts, so that the attempt can later be cut down to what the main
// cluster ordered. Those never travel.
//
// Each class answers its own type id and makes a new object through createNew, which the
// process object registers with the context factory under that id. The records have no tagged
// stream form (encode fails): they travel only in the fast form, positional XDR ints:
//   TaskAllocation          nothing
//   TaskNodeAllocation      _node_count, _tasks_per_node, _node_set_id
//   MetaResourceAllocation  _start_time_delta, _index_start_time_delta, then the groups as a
//                           context list in its fast form (each element by its type id, 157)
// Every element of a list has the key integer 0 and matches nothing, so a decoded list always
// holds new objects, in the order sent.
//
// Ownership: the records are reference counted; a new one holds no reference on itself. A
// share's list of groups holds one reference per group; a group holds one reference on each
// machine allocation it keeps. An attempt (Accumulator) holds one on the share attached to it.

#include "job/ResourceReqList.h"
#include "model/Context.h"
#include "model/ContextList.h"
#include "model/FieldIds.h"
#include "model/TypeCodes.h"
#include "util/SimpleVector.h"
#include "util/string.h"

class Accumulator;
class Machine_Allocation;
class cmStep;

// The routing line of one field of the scale-across records: on success "<program>: Routed
// <name> (<id>) in <fn>" under the routing category, otherwise the numbered failure message
// (always written). Returns rc.
int routeLogged(int rc, const char* name, GN_Specification id, const char* fn);

// The base of one cluster's task allocations; its fast form is empty.
class TaskAllocation : public Context {
public:
    TaskAllocation() = default;
    ~TaskAllocation() override;
    GN_Type sub_type() const override { return GN_TASK_ALLOCATION; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream&) override { return 1; }
    // A new integer element 0 (the caller deallocates it).
    virtual Element* key();
    virtual int matches(Element*) { return 0; }
    virtual int enableRoute() { return 1; }
    static Context* createNew() { return new TaskAllocation; }
};

// A group of nodes of one cluster that each run the same number of tasks.
class TaskNodeAllocation : public TaskAllocation {
public:
    enum : GN_Specification { SPEC_NODE_COUNT = 118001, SPEC_TASKS_PER_NODE = 118002, SPEC_NODE_SET_ID = 118003 };

    TaskNodeAllocation() = default;
    // Releases every machine allocation it keeps.
    ~TaskNodeAllocation() override;
    GN_Type sub_type() const override { return GN_TASK_NODE_ALLOCATION; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new TaskNodeAllocation; }

    int _node_count = 0;      // nodes of this group that the share takes
    int _tasks_per_node = 0;  // tasks on each of them
    int _node_set_id = 0;     // how an order names the group of an offer
    // On the cluster that built the share: the attempt's machine allocations that _node_count
    // counts, in the order they were added, one reference each. Never on the wire.
    SimpleVector<Machine_Allocation*> _machine_allocations{0, 5};
};

// One cluster's share of a scale-across step.
class MetaResourceAllocation : public Context {
public:
    enum : GN_Specification {
        SPEC_TASK_ALLOCATIONS = 119001,
        SPEC_START_TIME_DELTA = 119002,
        SPEC_INDEX_START_TIME_DELTA = 119003,
    };

    MetaResourceAllocation() = default;
    // Empties the list of groups (one release each).
    ~MetaResourceAllocation() override;
    GN_Type sub_type() const override { return GN_META_RESOURCE_ALLOCATION; }
    int encode(GnStream&) override { return 0; }
    // A decode first empties the groups, so a decoded share holds only what arrived.
    int routeFastPath(GnStream& s) override;
    virtual Element* key();
    virtual int matches(Element*) { return 0; }
    virtual int enableRoute() { return 1; }
    static Context* createNew() { return new MetaResourceAllocation; }

    // The share that one scheduling attempt of this cluster offers, attached to the attempt
    // (which takes a reference on it): one group per distinct tasks-per-node value, in order of
    // first appearance over the step's nodes and their machines, each machine one node of its
    // group; the group's node set id is its tasks per node. Null (nothing offered) for a step
    // with a host list or a task geometry, which a share by node counts cannot describe.
    static MetaResourceAllocation* createMap(cmStep* step, Accumulator* acc);
    // A new attempt (one reference, label "trim", for the caller) holding exactly the share this
    // record orders, its machines moved out of the groups of the offer that `acc` carries. Every
    // ordered group is checked against the offer first: when the offer lacks a node set or
    // holds too few machines the order cannot be met, and trim returns null with the offer
    // untouched. Null as well for a step with a host list or a task geometry.
    Accumulator* trim(cmStep* step, Accumulator* acc);
    // Whether the step names a host list or has a task geometry (its count, or only its text:
    // the count does not travel with the step). Logs nothing.
    static bool namesHostsOrGeometry(cmStep* step);
    // Replaces `out` with the share's text, each line begun by `indent`; appends "\t>>>" to
    // `indent`. Returns `out`.
    string& format(string& out, string& indent);
    // The sum of the groups' node counts.
    int getNodeCount();
    // The sum over the groups of node count times tasks per node.
    int computeTotalTasks();

    // Gives each requirement it visits the combined state of the requirement of the same name in
    // the reference list (a requirement without namesake there is left alone): the first state
    // 1 decides; else 2 where any state is 2; else 3 where any is 3; else 0.
    class Touch : public ResourceReqFunctor {
    public:
        explicit Touch(ResourceReqList& reference) : _reference(reference) {}
        bool operator()(GnResourceReq* req) override;

    private:
        ResourceReqList& _reference;
    };

    int _start_time_delta = 0;        // seconds after the pass's reference instant; 0 = now
    int _index_start_time_delta = 0;  // the start delta at which the local cluster made the offer
    string _cluster_name;             // not on the wire
    ContextList<TaskAllocation> _task_allocations;  // counts references, owns none
};

#endif
