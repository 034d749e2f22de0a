// The main node of a scale-across step on the main cluster: the machine of the main central
// manager, the step's one machine here.

#include "cm/model/cmStep.h"
#include "cm/scaleacross/MetaScheduler.h"
#include "job/GnMachine.h"
#include "job/Node.h"
#include "trans/GnNetProcess.h"

void MetaScheduler::reassign_step_main_node(cmStep* step) {
    UiLink<Node>* cursor = nullptr;
    Node* first = step->nodes().next(cursor);
    GnNetProcess* process = GnNetProcess::theGnNetProcess;
    GnMachine* self = process ? dynamic_cast<GnMachine*>(process->localMachine()) : nullptr;
    if (first && self) {
        Node::machine_cursor_t at = nullptr;
        first->addMachine(self, at);
    }
    step->refreshMachineList();
}
