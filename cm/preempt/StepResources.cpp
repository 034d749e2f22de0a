/*
 * Handles one requirement per call: it drops those in state 0, looks up the named resource,
 * filters by kind and then stages the change. With a count of 4 and an amount of 250, the staged
 * requirement moves by 1000.
 */
#include "cm/preempt/StepResources.h"

#include "cm/model/cmMachine.h"
#include "config/GnCluster.h"
#include "job/GnResource.h"
#include "job/GnResourceList.h"
#include "job/GnResourceReq.h"
#include "log/gnexcept.h"

bool StepResources::operator()(GnResourceReq* req) {
    req->set_mpl_id(0);
    if (req->state() == 0) return true;

    GnResource* res = nullptr;
    if (scope & (SCOPE_MACHINE_THEN_CLUSTER | SCOPE_MACHINE)) {
        GN_ASSERT(_machine != nullptr);
        res = _machine->resourceList().getResource(req->name(), 0);
    }
    // Under the first scope bit the cluster is tried only if the machine lacks the name. With the
    // machine-only bit alone, a miss stages nothing.
    if (!res && (scope & (SCOPE_MACHINE_THEN_CLUSTER | SCOPE_CLUSTER))) {
        GN_ASSERT(_cluster != nullptr);
        res = _cluster->resourceList().getResource(req->name(), 0);
    }
    if (!res) return true;

    if (allResources || res->kind() == GnResource::PREEMPTABLE) {
        // The count is widened with its sign; the product is taken as unsigned 64-bit.
        uint64_t amount = static_cast<uint64_t>(static_cast<int64_t>(count)) * req->amount();
        if (increase) res->amount().increaseRequirement(amount);
        else res->amount().decreaseRequirement(amount);
    }
    return true;
}
