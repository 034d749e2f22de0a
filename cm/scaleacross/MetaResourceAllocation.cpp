/*
 * Turns a scheduling attempt into an offer of node counts and later cuts that attempt down to what
 * an order names. createMap groups the attempt's machines by tasks per node and attaches the
 * resulting share to the attempt; routing sends the counts but not the machines. The order is
 * itself a share: its trim finds the offered groups by node set id, checks every count, and then
 * moves machines into a new attempt. createMap must have run on the same Accumulator first,
 * because trim asserts that it carries an offer.
 */
#include "cm/scaleacross/MetaResourceAllocation.h"

#include <map>
#include <vector>

#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"

namespace {

const char* const kCreateMap = "static MetaResourceAllocation* MetaResourceAllocation::createMap(cmStep*, Accumulator*)";
const char* const kTaskNodeRoute = "virtual int TaskNodeAllocation::routeFastPath(GnStream&)";
const char* const kShareRoute = "virtual int MetaResourceAllocation::routeFastPath(GnStream&)";
const char* const kTaskNodeDestroyed = "virtual TaskNodeAllocation::~TaskNodeAllocation()";

// The names the failure messages give the fields.
const bool kFieldNames = (register_specification_name(TaskNodeAllocation::SPEC_NODE_COUNT, "_node_count"),
                          register_specification_name(TaskNodeAllocation::SPEC_TASKS_PER_NODE, "_tasks_per_node"),
                          register_specification_name(TaskNodeAllocation::SPEC_NODE_SET_ID, "_node_set_id"),
                          register_specification_name(MetaResourceAllocation::SPEC_TASK_ALLOCATIONS, "_task_allocations"),
                          register_specification_name(MetaResourceAllocation::SPEC_START_TIME_DELTA, "_start_time_delta"),
                          register_specification_name(MetaResourceAllocation::SPEC_INDEX_START_TIME_DELTA,
                                                      "_index_start_time_delta"),
                          true);

// A share by node counts cannot describe a step placed by host list or task geometry.
bool placedByHostsOrGeometry(cmStep* step) {
    if (MetaResourceAllocation::namesHostsOrGeometry(step)) {
        dprintfx(D_ALWAYS, "SHOULD NOT COME HERE in R7X: phase 1 scale across support\n");
        return true;
    }
    return false;
}

// Decides where tasks per node come from in both createMap and trim: with blocking 0 from the
// step's node, otherwise from each machine's runs. A step without step variables counts as
// blocking 0.
bool blockingIsZero(cmStep* step) {
    StepVars* v = step->stepVars();
    return !v || v->blocking == 0;
}

// The step's total requested task count: the sum of its nodes' task totals, computed while the
// step holds 0 and then kept in the step.
int totalRequestedTasks(cmStep* step) {
    // Here 0 means not yet computed, so a step whose nodes total 0 is summed again on each call,
    // while a non-zero total is kept even if the nodes change afterwards.
    if (step->max_nodes == 0) {
        UiLink<Node>* c = nullptr;
        while (Node* n = step->nodes().next(c)) step->max_nodes += n->taskCount();
    }
    return step->max_nodes;
}

// Counts from 0 and returns null when the step has too few nodes: index 2 on a two-node step runs
// off the end.
Node* nodeAt(cmStep* step, int index) {
    UiLink<Node>* c = nullptr;
    Node* n = step->nodes().next(c);
    for (int i = 0; n && i < index; i++) n = step->nodes().next(c);
    return n;
}

// Gives an empty string for an allocation without machine, because the result goes straight into a
// %s and into string concatenation.
const char* machineName(Machine_Allocation* a) { return a->machine ? a->machine->name().c_str() : ""; }

// The first group of the share with that node set id, stopping at the first element that is
// not a group.
TaskNodeAllocation* groupWithNodeSet(ContextList<TaskAllocation>& groups, int node_set_id) {
    UiLink<TaskAllocation>* c = nullptr;
    while (TaskAllocation* t = groups._list.next(c)) {
        auto* g = dynamic_cast<TaskNodeAllocation*>(t);
        if (!g) return nullptr;
        // In an offer built by createMap the first match is the only one, since ids equal the
        // tasks per node and each distinct value has one group.
        if (g->_node_set_id == node_set_id) return g;
    }
    return nullptr;
}

// Copies the first node's consumable-resource requirement states onto the second node's (the
// node's own list, and its first task's from the first task of the first node that has any).
void copyRequirementStates(Node* first, Node* second) {
    if (first->resource_reqs.count() > 0) {
        // The first node's list is only the reference that Touch reads; the traversal visits and
        // changes the second node's requirements.
        MetaResourceAllocation::Touch touch(first->resource_reqs);
        second->resource_reqs.traverse(touch);
    }
    UiLink<Task>* c = nullptr;
    Task* from = nullptr;
    while (Task* t = first->tasks().next(c))
        if (t->resource_reqs.count() > 0) {
            from = t;
            break;
        }
    if (!from) return;
    UiLink<Task>* c2 = nullptr;
    Task* t2 = second->tasks().next(c2);
    // Reached only when a task of the first node has requirements; the second node must then have
    // a task to receive the states.
    GN_ASSERT_TEXT(t2 != nullptr, "t2!=__null");
    MetaResourceAllocation::Touch touch(from->resource_reqs);
    t2->resource_reqs.traverse(touch);
}

}  // namespace

// Hands rc back so that calls can be chained with &&: the first field that fails stops the chain,
// and only that one is logged as failed. The failure text takes its name from the id, so a new
// field also needs an entry in kFieldNames.
int routeLogged(int rc, const char* name, GN_Specification id, const char* fn) {
    if (rc)
        dprintfx(D_ROUTE, "%s: Routed %s (%ld) in %s\n", dprintf_command(), name, static_cast<long>(id), fn);
    else
        dprintfx(0x83, 31, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(),
                 specification_name(id), static_cast<long>(id), fn);
    return rc;
}

// ---------------------------------------------------------------------------------------------
// TaskAllocation, TaskNodeAllocation

TaskAllocation::~TaskAllocation() = default;

Element* TaskAllocation::key() { return Element::allocate_int(0); }

TaskNodeAllocation::~TaskNodeAllocation() {
    // Machines that trim moved out are no longer in this list, so their references are not
    // released here; the new attempt's list has them.
    for (int i = 0; i < _machine_allocations.size(); i++) _machine_allocations[i]->rel_ref(kTaskNodeDestroyed);
    _machine_allocations.clear();
}

int TaskNodeAllocation::routeFastPath(GnStream& s) {
    (void)kFieldNames;
    // The base goes first to keep the order of the stream, even though it routes nothing itself.
    if (!TaskAllocation::routeFastPath(s)) return 0;
    return routeLogged(s.route(_node_count), "_node_count", SPEC_NODE_COUNT, kTaskNodeRoute) &&
           routeLogged(s.route(_tasks_per_node), "_tasks_per_node", SPEC_TASKS_PER_NODE, kTaskNodeRoute) &&
           routeLogged(s.route(_node_set_id), "_node_set_id", SPEC_NODE_SET_ID, kTaskNodeRoute);
}

// ---------------------------------------------------------------------------------------------
// MetaResourceAllocation

MetaResourceAllocation::~MetaResourceAllocation() {
    UiLink<TaskAllocation>* c = nullptr;
    _task_allocations.destroy(c);
}

Element* MetaResourceAllocation::key() { return Element::allocate_int(0); }

int MetaResourceAllocation::routeFastPath(GnStream& s) {
    // Only a decode may empty the list; doing it while encoding would throw away the groups about
    // to be sent.
    if (s.decoding()) {
        UiLink<TaskAllocation>* c = nullptr;
        _task_allocations.destroy(c);
    }
    // The order of the chain is the order on the wire, so both sides must agree on it. A decode
    // that fails part way leaves the earlier fields already overwritten.
    return routeLogged(s.route(_start_time_delta), "_start_time_delta", SPEC_START_TIME_DELTA, kShareRoute) &&
           routeLogged(s.route(_index_start_time_delta), "_index_start_time_delta", SPEC_INDEX_START_TIME_DELTA,
                       kShareRoute) &&
           routeLogged(_task_allocations.routeFastPath(s), "_task_allocations", SPEC_TASK_ALLOCATIONS, kShareRoute);
}

MetaResourceAllocation* MetaResourceAllocation::createMap(cmStep* step, Accumulator* acc) {
    if (placedByHostsOrGeometry(step)) return nullptr;
    const bool blocking0 = blockingIsZero(step);

    auto* share = new MetaResourceAllocation;
    if (GnConfig::this_cluster)
        if (GnMCluster* own = GnConfig::this_cluster->getMCluster()) {
            share->_cluster_name = own->name();
            // The name is copied before the cluster is released, so the share does not depend on
            // the cluster staying alive.
            own->rel_ref(kCreateMap);
        }

    UiLink<Node>* nc = nullptr;
    Node* node = step->nodes().next(nc);
    // The index runs over the step's nodes and the attempt's runlist together, so the loop ends at
    // the shorter of the two.
    for (int i = 0; node && i < step->nodeCount() && i < acc->max_nodes; i++, node = step->nodes().next(nc)) {
        int tasks_per_node = blocking0 ? node->initiatorCount(0) : 0;
        UiLink<Machine_Allocation>* mc = nullptr;
        while (Machine_Allocation* a = acc->runlist[i].next(mc)) {
            // With blocking set, the value can differ between machines of one node, so a single
            // node may feed several groups.
            if (!blocking0) tasks_per_node = a->runs;
            dprintfx(D_FULLDEBUG, "%s: Node=%d, machine=\"%s\", numTasks=%d.\n", kCreateMap, i, machineName(a),
                     tasks_per_node);
            TaskNodeAllocation* group = nullptr;
            UiLink<TaskAllocation>* gc = nullptr;
            while (TaskAllocation* t = share->_task_allocations._list.next(gc)) {
                auto* g = dynamic_cast<TaskNodeAllocation*>(t);
                if (!g) break;
                if (g->_tasks_per_node == tasks_per_node) {
                    group = g;
                    break;
                }
            }
            // Appending keeps the groups in order of first appearance. With blocking 0, a first
            // node of 4 initiators on three machines and a second of 1 initiator on one machine
            // give two groups: 3 nodes of 4 tasks with id 4, then 1 node of 1 task with id 1.
            if (!group) {
                group = new TaskNodeAllocation;
                group->_tasks_per_node = tasks_per_node;
                group->_node_set_id = tasks_per_node;
                UiLink<TaskAllocation>* at = nullptr;
                share->_task_allocations.insert_last(group, at);
            }
            // The machine also stays in the attempt's runlist, so the group needs a reference of
            // its own.
            a->get_ref(kCreateMap);
            group->_machine_allocations.insert(a);
            group->_node_count++;
        }
    }
    // The attempt's reference is the only one taken here; the caller gets a plain pointer and must
    // take its own to keep the share beyond the attempt.
    acc->setMetaResourceAllocation(share);
    return share;
}

Accumulator* MetaResourceAllocation::trim(cmStep* step, Accumulator* acc) {
    if (placedByHostsOrGeometry(step)) return nullptr;
    MetaResourceAllocation* offer = acc->meta_allocation;
    GN_ASSERT_TEXT(offer != nullptr, "resAllocOrig!=__null");
    const bool blocking0 = blockingIsZero(step);
    Node* first = nodeAt(step, 0);
    const int first_initiators = first ? first->initiatorCount(0) : 0;

    // What each ordered group takes, checked against the offer before anything moves: two
    // ordered groups of one node set take successive machines of the same offered group.
    struct Take {
        TaskNodeAllocation* ordered;
        TaskNodeAllocation* offered;
        // Index into the new attempt's runlist: 0 or 1.
        int node;
    };
    std::vector<Take> takes;
    // Machines already promised from each offered group while the orders are being checked; a
    // group not seen before starts at 0.
    std::map<TaskNodeAllocation*, int> taken;
    int highest_node = 0;
    UiLink<TaskAllocation>* c = nullptr;
    while (TaskAllocation* t = _task_allocations._list.next(c)) {
        auto* ordered = dynamic_cast<TaskNodeAllocation*>(t);
        if (!ordered) break;
        TaskNodeAllocation* offered = groupWithNodeSet(offer->_task_allocations, ordered->_node_set_id);
        if (!offered) {
            dprintfx(D_FULLDEBUG, "SA: CONFUSED! We did not find required node_set_id!\n");
            return nullptr;
        }
        // A negative count is taken as 0, so it cannot lower the number already promised.
        const int want = ordered->_node_count > 0 ? ordered->_node_count : 0;
        int& before = taken[offered];
        // Measured on the machines still held, not on _node_count, which trim leaves unchanged
        // when it removes machines. With 5 machines, orders for 3 and then 2 see 5 and 2 left and
        // fit; a second order for 3 would find 2 and end in null with nothing moved.
        const int left = offered->_machine_allocations.size() - before;
        if (left < want) {
            dprintfx(D_FULLDEBUG, "SA: CONFUSED! We did not find sufficient machine for node set id[%d], req[%d], has[%d]!\n",
                     ordered->_node_set_id, ordered->_node_count, left);
            return nullptr;
        }
        before += want;
        // With blocking 0, a group belongs to the first node if its tasks per node equal that
        // node's initiators, otherwise to the second. If the first node has 1 initiator, groups of
        // 1 and 4 tasks go to 0 and 1. With blocking set, everything goes to 0.
        const int node = !blocking0 || ordered->_tasks_per_node == first_initiators ? 0 : 1;
        if (want > 0 && node > highest_node) highest_node = node;
        takes.push_back({ordered, offered, node});
    }

    int size = totalRequestedTasks(step);
    // The moves below index the runlist by node, so the size must exceed the highest index used: a
    // total of 1 with machines for index 1 gives 2.
    if (size <= highest_node) size = highest_node + 1;
    auto* cut = new Accumulator(size);
    // A new attempt holds no reference on itself; this one is for the caller to release.
    cut->get_ref("trim");
    cut->fabric = acc->fabric;
    cut->setTaskCount(0);

    for (const Take& take : takes) {
        for (int k = 0; k < take.ordered->_node_count; k++) {
            // Taking from the front each time lets a second order on the same group continue where
            // the first stopped.
            Machine_Allocation* a = take.offered->_machine_allocations[0];
            take.offered->_machine_allocations.remove(0);
            dprintfx(D_FULLDEBUG, "SA: pick up mach_alloc, %s, from tnAlloc with node set id [%d].\n", machineName(a),
                     take.ordered->_node_set_id);
            // Must come before the task count is raised, which has to add the ordered number and
            // not the one from the offer. With blocking 0 the machine keeps its runs.
            if (!blocking0) a->runs = take.ordered->_tasks_per_node;
            // The group's reference passes to the new attempt's list.
            cut->runlist[take.node].insert_last(a);
            cut->incrementTaskCount(a->runs);
        }
    }

    // A two-node step whose second node gets machines only now: its requirements take the
    // states of the first node's.
    if (blocking0 && step->nodeCount() == 2 && (acc->max_nodes < 2 || acc->runlist[1].count == 0) &&
        cut->runlist[1].count > 0)
        copyRequirementStates(first, nodeAt(step, 1));

    // The new attempt carries the order, while the old one keeps the offer, now short of the
    // machines that moved.
    cut->setMetaResourceAllocation(this);
    return cut;
}

string& MetaResourceAllocation::format(string& out, string& indent) {
    out = indent + ">>>>>>>>>>>>>> MetaResourceAllocation <<<<<<<<<<<<<<<\n";
    out += indent + "Cluster Name          = " + _cluster_name + "\n";
    out += indent + "Start time            = " + _start_time_delta + "\n";
    out += indent + "Index start time      = " + _index_start_time_delta + "\n";
    // This changes the caller's string, so a second call with the same indent starts its lines one
    // step deeper.
    indent += "\t>>>";
    UiLink<TaskAllocation>* c = nullptr;
    while (TaskAllocation* t = _task_allocations._list.next(c)) {
        auto* g = dynamic_cast<TaskNodeAllocation*>(t);
        if (!g) break;
        out += indent + "NodeSetId    = " + g->_node_set_id + "\n";
        out += indent + "TasksPerNode = " + g->_tasks_per_node + "\n";
        out += indent + "NodeCount    = " + g->_node_count + "\n";
        // A decoded share prints no machine lines, as its groups arrive without machines.
        for (int i = 0; i < g->_machine_allocations.size(); i++)
            out += string("\t") + indent + ">> [" + (i + 1) + "] \"" + machineName(g->_machine_allocations[i]) +
                   "\" <<\n";
        out += "\n";
    }
    return out;
}

// Adds the counts rather than the machines held, so it also works on a decoded share. Elements
// that are not groups are skipped, whereas format stops at the first one.
int MetaResourceAllocation::getNodeCount() {
    int n = 0;
    UiLink<TaskAllocation>* c = nullptr;
    while (TaskAllocation* t = _task_allocations._list.next(c))
        if (auto* g = dynamic_cast<TaskNodeAllocation*>(t)) n += g->_node_count;
    return n;
}

bool MetaResourceAllocation::namesHostsOrGeometry(cmStep* step) {
    return step->host_list.size() > 0 || step->task_geometry_count > 0 || !step->task_geometry.empty();
}

// Groups of 3 nodes with 4 tasks and 1 node with 1 task give 13.
int MetaResourceAllocation::computeTotalTasks() {
    int n = 0;
    UiLink<TaskAllocation>* c = nullptr;
    while (TaskAllocation* t = _task_allocations._list.next(c))
        if (auto* g = dynamic_cast<TaskNodeAllocation*>(t)) n += g->_node_count * g->_tasks_per_node;
    return n;
}

bool MetaResourceAllocation::Touch::operator()(GnResourceReq* req) {
    GnResourceReq* ref = _reference.getResourceReq(req->name(), 0);
    if (!ref) return true;
    GnResourceReq::_req_state result = GnResourceReq::REQ_NONE;
    SimpleVector<GnResourceReq::_req_state>& states = ref->states();
    // Bounded by both numbers so that no state beyond the end of the array is read; with no levels
    // the result stays REQ_NONE.
    const int n = ref->levels() < states.size() ? ref->levels() : states.size();
    for (int i = 0; i < n; i++) {
        // REQ_MACHINE ends the search, as nothing outranks it. For the others the order of levels
        // does not matter: REQ_NOT_ENOUGH then REQ_FLOATING, or the reverse, both give
        // REQ_FLOATING.
        if (states[i] == GnResourceReq::REQ_MACHINE) {
            result = GnResourceReq::REQ_MACHINE;
            break;
        }
        if (states[i] == GnResourceReq::REQ_FLOATING) result = GnResourceReq::REQ_FLOATING;
        else if (states[i] == GnResourceReq::REQ_NOT_ENOUGH && result != GnResourceReq::REQ_FLOATING)
            result = GnResourceReq::REQ_NOT_ENOUGH;
    }
    req->state(result);
    return true;
}
