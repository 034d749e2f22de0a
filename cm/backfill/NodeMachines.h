#ifndef GANTREL_CM_NODEMACHINES_H
#define GANTREL_CM_NODEMACHINES_H

// The walk over the machines a step's nodes name, shared by the timeline's allocations that
// list themselves on those machines (top dogs, scheduling windows).

#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/Node.h"

// Calls fn(machine) for every node-machine association of the step, in node order, up to the
// first association of a node without a machine.
template <class F>
void forEachNodeMachine(cmStep* step, F fn) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (auto* a = node->machines()._list.next(mc); a; a = node->machines()._list.next(mc)) {
            auto* m = static_cast<cmMachine*>(a->object);
            if (!m) break;
            fn(m);
        }
    }
}

#endif
