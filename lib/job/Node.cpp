/*
 * Implements a step's node: its field table, its task list, its assigned machines and its text
 * report. Plain fields travel through the table, while tasks and machines have ids of their own
 * that encode, decode and insert handle by hand before passing other ids to FieldContext. The
 * machine list is changed through a cursor that the caller supplies, and taking a machine away
 * also clears the task instances placed on it.
 */
#include "job/Node.h"

#include "job/Step.h"
#include "job/Task.h"

const FieldTable<Node>& Node::fields() {
    static const FieldTable<Node> t{
        {SPEC_NODE_NAME, "NodeName", &Node::name},
        {SPEC_NODE_NUMBER, "NodeNumber", &Node::number},
        {SPEC_NODE_MIN_INSTANCES, "NodeMinInstances", &Node::min_instances},
        {SPEC_NODE_MAX_INSTANCES, "NodeMaxInstances", &Node::max_instances},
        {SPEC_NODE_REQUIREMENTS, "NodeRequirements", &Node::requirements},
        {SPEC_NODE_PREFERENCES, "NodePreferences", &Node::preferences},
        {SPEC_NODE_PREFERENCE_COUNT, "NodePreferenceCount", &Node::preference_count},
        {SPEC_NODE_HOSTLIST_INDEX, "NodeHostListIndex", &Node::hostlist_index},
        {SPEC_NODE_RESOURCE_REQS, "NodeResourceReqs",
         FieldRow<Node>::object_t([](Node& n) -> Context& { return n.resource_reqs; })},
    };
    return t;
}

namespace {
// These ids have no row in the field table, so their names are registered here. The result serves
// only to let the call stand in a static initializer.
bool registerNodeNames() {
    register_specification_name(SPEC_NODE_TASK_COUNT, "NodeTaskCount");
    register_specification_name(SPEC_NODE_TASK, "NodeTask");
    register_specification_name(SPEC_NODE_MACHINES, "NodeMachines");
    return true;
}
}  // namespace
// The comma operator builds the table first and then registers the extra names, both during static
// initialization.
const bool Node::_registered = (Node::fields(), registerNodeNames());

// The callback lets the list set a task's owning node.
Node::Node() : _tasks(this, [](Task& t, Node* n) { t.node(n); }) {}

Node::~Node() = default;

void Node::addTask(Task* e) { _tasks.append(e); }

int Node::removeTask(Task* e) { return _tasks.remove(e); }

int Node::initiatorCount(int) const {
    // The mode argument is ignored. Two tasks with 2 and 3 instances per node give 5, and a node
    // without tasks gives 0.
    int n = 0;
    UiLink<Task>* c = nullptr;
    while (Task* t = _tasks.list().next(c)) n += t->instances_per_node;
    return n;
}

int Node::encode(GnStream& s) {
    // The order is table fields, task count and tasks, then the machine list. The first part that
    // fails ends the encoding with 0.
    if (!FieldContext::encode(s) || !_tasks.encode(s, SPEC_NODE_TASK_COUNT, SPEC_NODE_TASK)) return 0;
    int id = SPEC_NODE_MACHINES;
    return s.route(id) && _machines.route(s);
}

int Node::decode(GN_Specification id, GnStream& s) {
    if (id == SPEC_NODE_MACHINES) {
        // The list decodes into the node's own list, merging by its update mode.
        Element* e = &_machines;
        return Element::route_decode(s, e);
    }
    if (id != SPEC_NODE_TASK) return FieldContext::decode(id, s);
    return _tasks.decodeElement(s, new Task);
}

NodeMachineUsage* Node::addMachine(GnMachine* m, machine_cursor_t& c) {
    if (!m) return nullptr;
    // Both find and insert_last set the cursor, which is why the return below can read the record
    // through it in either case.
    if (!_machines.find(*m, c)) _machines._list.insert_last(new MachineList::AttributedAssociation(*m), c);
    return c->elem->attribute;
}

int Node::removeMachine(GnMachine* m, machine_cursor_t& c) {
    if (!m || !_machines.find(*m, c)) return 0;
    // Kept in a local because the association must still be reachable for deletion once it is
    // unlinked from the list.
    MachineList::AttributedAssociation* a = c->elem;
    _machines._list.delete_elem(a, c);
    delete a;
    // The task instances placed there go with the assignment.
    UiLink<Task>* tc = nullptr;
    while (Task* t = _tasks.list().next(tc)) t->removeInstancesOn(m);
    return 1;
}

void Node::compactMachines() {
    machine_cursor_t c = nullptr;
    while (MachineList::AttributedAssociation* a = _machines._list.next(c)) {
        // The inner walk looks for an earlier entry of the same machine and stops at a itself.
        // With entries A, B, A counting 1, 2, 3, the third merges into the first, leaving A with 4
        // and B with 2. An entry without a machine skips the walk and is removed.
        MachineList::AttributedAssociation* first = nullptr;
        machine_cursor_t k = nullptr;
        for (MachineList::AttributedAssociation* b = _machines._list.next(k); a->object && b != a;
             b = _machines._list.next(k))
            if (b->object == a->object) {
                first = b;
                break;
            }
        if (a->object && !first) continue;
        // Must come before the deletion: mergeFrom reads a's record and takes its own references
        // on the CPU usages.
        if (first && first->attribute && a->attribute) first->attribute->mergeFrom(*a->attribute);
        _machines._list.delete_next(c);  // the cursor steps back: the walk goes on after a
        delete a;
    }
}

int Node::insert(GN_Specification id, Element* e) {
    if (id == SPEC_NODE_TASK_COUNT) return _tasks.takeCount(e);
    return FieldContext::insert(id, e);
}

string& Node::format(string& out, Step& step, string& indent) {
    out = indent + "Node " + number + " \"" + name + "\" of step " + step.id() + ": instances " + min_instances + ".." +
          max_instances + ", tasks " + taskCount() + ", task instances per node " + initiatorCount(0) + "\n";
    if (requirements.length() > 0) out += indent + "\trequirements = " + requirements + "\n";
    if (preferences.length() > 0) out += indent + "\tpreferences = " + preferences + "\n";
    string inner = indent + "\t";
    machine_cursor_t c = nullptr;
    while (MachineList::AttributedAssociation* a = _machines._list.next(c)) {
        if (!a->attribute) continue;
        // Fresh for each machine, because the usage record's format appends; a line kept between
        // rounds would repeat the earlier machines.
        string line;
        out += a->attribute->format(line, a->object, inner);
    }
    return out;
}
