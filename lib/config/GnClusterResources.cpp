// GnCluster: giving back the consumable resources a step consumed. A resource keeps what each
// step consumes, by step id, so giving back is taking the step's entry off: a second give-back
// of the same step finds nothing and changes nothing.

#include "config/GnCluster.h"
#include "job/GnMachine.h"
#include "job/Node.h"
#include "job/Step.h"

namespace {

void giveBack(GnResourceList& list, const string& stepId, int type) {
    UiLink<GnResource>* c = nullptr;
    for (GnResource* r = list.getFirstResource(c); r; r = list.getNextResource(c)) {
        if (type == 0 || r->kind() == type) r->deleteUsage(stepId);
    }
}

}  // namespace

void GnCluster::releaseResources(Node* node, GnMachine* machine, int type) {
    if (!node || !node->step()) return;
    const string& id = node->step()->id();
    if (machine) giveBack(machine->resourceList(), id, type);
    giveBack(floating_resource_list, id, type);
}

void GnCluster::releaseResources(Step* step, int type) {
    if (!step) return;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
        UiList<Node::MachineList::AttributedAssociation>::cursor_t mc = nullptr;
        for (auto* a = node->machines()._list.next(mc); a; a = node->machines()._list.next(mc))
            if (a->object) giveBack(a->object->resourceList(), step->id(), type);
    }
    giveBack(floating_resource_list, step->id(), type);
}
