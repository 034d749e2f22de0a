/*
 * Builds, reports and tears down the record of one attempt to place a step. The constructor sizes
 * every per-node array by the same max_nodes, which the destructor and the report use as their
 * bound. Lifetime runs through get_ref and rel_ref, the last release deleting the object, while
 * the setters exchange counted references to the share and the partition. The report walks the
 * step's nodes and the lists side by side, matching them by position.
 */
#include "cm/sched/Accumulator.h"

#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/sched/RecordRef.h"
#include "cm/sched/Slot.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmStep.h"
#include "job/Node.h"
#include "log/dprintf.h"

namespace {

constexpr const char* DESTROYED = "Accumulator::~Accumulator()";

// The step's node total: the sum of its nodes' task counts, computed while the step holds 0 and
// then kept in the step.
int node_total(cmStep& step) {
    // 0 means not computed yet: nodes with 4 and 2 tasks make it 6, and later calls return that
    // without walking the nodes.
    if (step.max_nodes == 0) {
        UiLink<Node>* c = nullptr;
        while (Node* n = step.nodes().next(c)) step.max_nodes += n->taskCount();
    }
    return step.max_nodes;
}

// Gives back the references but leaves the links in place, so the list must not be read for its
// allocations afterwards.
void release_entries(UiList<Machine_Allocation>& list) {
    UiLink<Machine_Allocation>* c = nullptr;
    while (Machine_Allocation* a = list.next(c)) a->rel_ref(DESTROYED);
}

// One section of the report: the lists of `lists` that hold entries, at the node indexes below
// `last`, under the header "<indent>\t>>>>> <name>[i] <<<<<".
void format_lists(string& out, cmStep& step, UiList<Machine_Allocation>* lists, int last, const char* name,
                  string& indent) {
    string node_indent = indent + "\t\t";
    string allocation_indent = indent + "\t\t\t";
    // An allocation's text does not depend on the node; past the node list it gets a blank one.
    Node none;
    UiLink<Node>* nodes = nullptr;
    Node* node = step.nodes().next(nodes);
    for (int i = 0; i < last; i++) {
        // The node advances before empty lists are skipped, so that it stays paired with lists[i].
        // Once the nodes have run out, next is not called again.
        if (i > 0 && node) node = step.nodes().next(nodes);
        UiList<Machine_Allocation>& list = lists[i];
        if (list.count < 1) continue;
        out += indent + "\t>>>>> " + name + "[" + i + "] <<<<<\n";
        out += indent + "\t\tsize = " + list.count + "\n";
        string text;
        if (node) out += node->format(text, step, node_indent);
        Node& of = node ? *node : none;
        UiLink<Machine_Allocation>* c = nullptr;
        while (Machine_Allocation* a = list.next(c)) out += a->format(text, of, allocation_indent);
    }
}

// Turns a negative count into 0, so that the array allocations get a valid size.
int bounded(int n) { return n > 0 ? n : 0; }

}  // namespace

// The count starts at 0, so whoever creates an attempt has to take the first reference. The empty
// parentheses after the slot and count arrays set their elements to null and 0.
Accumulator::Accumulator(int nodes)
    : runlist(new UiList<Machine_Allocation>[bounded(nodes)]),
      non_pref_list(new UiList<Machine_Allocation>[bounded(nodes)]),
      slots(new Slot*[bounded(nodes)]()),
      num_slot(new int32_t[bounded(nodes)]()),
      non_pref_seq(0, 5),
      checkHistory(bounded(nodes), 5),
      reusable(bounded(nodes), 5),
      max_nodes(bounded(nodes)),
      lock(1, 0, Semaphore::DEFAULT) {
    if (max_nodes > 0) {
        checkHistory.resize(max_nodes);
        reusable.resize(max_nodes);
    }
    dprintfx(D_FULLDEBUG, "max_nodes from totalTasks requested %d \n", max_nodes);
}

Accumulator::~Accumulator() {
    setMetaResourceAllocation(nullptr);
    for (int n = 0; n < max_nodes; n++) {
        // References go back while the lists still exist; deleting the arrays first would lose the
        // pointers needed for it.
        release_entries(runlist[n]);
        release_entries(non_pref_list[n]);
        if (slots[n]) slots[n]->delete_list();
        slots[n] = nullptr;
        delete checkHistory[n];
        checkHistory[n] = nullptr;
        delete reusable[n];
        reusable[n] = nullptr;
    }
    // Freeing the list arrays frees their links; the allocations' references went above.
    delete[] runlist;
    delete[] non_pref_list;
    delete[] slots;
    delete[] num_slot;
    delete unusable;
    unusable = nullptr;
    setPartition(nullptr);
    // The next attempt's destructor deletes the one after it in turn, so the whole chain goes,
    // without regard to the later members' own counts.
    delete coschedule_next;
    coschedule_next = nullptr;
}

int Accumulator::get_ref(const char* label) { return change_record_ref(lock, ref_count, 1, this, "Accumulator", label); }

int Accumulator::rel_ref(const char* label) {
    // The new count is kept in a local because the object may be gone by the time it is returned.
    int n = change_record_ref(lock, ref_count, -1, this, "Accumulator", label);
    if (n == 0) delete this;
    return n;
}

// Read without taking the lock, so it is a momentary value.
int Accumulator::display_ref() { return ref_count; }

void Accumulator::setMetaResourceAllocation(MetaResourceAllocation* m) {
    // Storing the share already held at a count of 1 takes it to 2 and back to 1; releasing first
    // would bring it to 0.
    if (m) m->get_ref(nullptr);
    if (meta_allocation) meta_allocation->rel_ref(nullptr);
    meta_allocation = m;
}

void Accumulator::setPartition(cmMhPartition* p) {
    if (p) p->get_ref(nullptr);
    if (partition) partition->rel_ref(nullptr);
    partition = p;
}

cmMhPartition* Accumulator::takePartition() {
    // The count is not touched, as the reference moves to the caller. The destructor then finds a
    // null slot and gives nothing back.
    cmMhPartition* p = partition;
    partition = nullptr;
    return p;
}

string& Accumulator::format(string& out, cmStep& step, string& indent) {
    // Overwrites out while indent is still needed below, so the two must be different strings.
    out = indent + ">>>>>>>>>> Acc for cm_step \"" + step.id() + "\" <<<<<<<<<<\n";
    out += indent + "\ttask_count     = " + task_count + "\n";
    // May store the total in the step as a side effect. With a total of 6 and max_nodes of 4,
    // indexes 0 to 3 are reported.
    int total = node_total(step);
    int last = total < max_nodes ? total : max_nodes;
    format_lists(out, step, runlist, last, "runlist", indent);
    out += "\n";
    format_lists(out, step, non_pref_list, last, "non_pref_list", indent);
    return out;
}

// ---------------------------------------------------------------------------------------------
// cmStep's question about an attempt's machines (cm/model/cmStep.h), defined here with the
// attempt whose lists it walks.

bool cmStep::AnyStartExprSteps(Accumulator* attempt, int nodes) {
    // The result is true when no machine in the run lists has a nonzero startExprSteps, and so
    // also without an attempt. The first such machine ends the walk with false; the reserve lists
    // are not consulted.
    if (!attempt) return true;
    const int lists = nodes < attempt->max_nodes ? nodes : attempt->max_nodes;
    for (int n = 0; n < lists; n++) {
        UiList<Machine_Allocation>& list = attempt->runlist[n];
        // This walk uses the list's own cursor, which has to be reset to start at the head. It
        // must therefore not run inside another walk that relies on the same cursor.
        list.get_cur() = nullptr;
        while (Machine_Allocation* a = list.next())
            if (a->machine && a->machine->startExprSteps() != 0) return false;
    }
    return true;
}
