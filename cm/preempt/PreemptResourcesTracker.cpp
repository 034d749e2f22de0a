#include "cm/preempt/PreemptResourcesTracker.h"

#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/Node.h"

namespace {

void setMarks(cmStep* step, int value) {
    if (!step) return;
    UiLink<Node>* nc = nullptr;
    while (Node* n = step->nodes().next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        while (Node::MachineList::AttributedAssociation* a = n->machines()._list.next(mc)) {
            if (!a->object) break;
            if (cmMachine* m = dynamic_cast<cmMachine*>(a->object)) m->machine_marked = value;
        }
    }
}

}  // namespace

void PreemptResourcesTracker::markMachinesOf(cmStep* step) { setMarks(step, 1); }

void PreemptResourcesTracker::unmarkMachinesOf(cmStep* step) { setMarks(step, 0); }

// Filled by the preemption-tracker work.
void PreemptResourcesTracker::lockMachinesOf(cmStep*, MachineTable*, bool) {}
void PreemptResourcesTracker::unlockMachinesOf(cmStep*) {}
void PreemptResourcesTracker::initializeRequirementsOnResources(cmStep*, _backfill_preempt_method) {}
void PreemptResourcesTracker::increaseRequirementsOnResourcesBy(cmStep*, _backfill_preempt_method) {}
void PreemptResourcesTracker::decreaseRealResourcesBy(cmStep*, _backfill_preempt_method) {}
