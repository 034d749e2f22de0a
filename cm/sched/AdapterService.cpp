/*
 * Adds up how many of a step's adapter requirements one machine can serve and turns a failure into
 * a scheduling reason. The counts are kept in the allocation's adapter records, so these reflect
 * the latest ask() only. After an answer of 0 the error chain belongs to the caller until refuse()
 * frees it.
 */
#include "cm/sched/AdapterService.h"

#include <climits>

#include "cm/sched/Machine_Allocation.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/AdapterReq.h"
#include "job/GnAdapter_Allocation.h"
#include "log/GnError.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"

int AdapterService::ask(cmStep* step, Node* node, Machine_Allocation& allocation, GnAdapter::_can_service_when when,
                        GnError*& errors, int level) {
    // The incoming pointer is overwritten, not freed, so the caller must not pass a chain it still
    // owns.
    errors = nullptr;
    UiLink<AdapterReq>* rc = nullptr;
    for (AdapterReq* r = step->adapterReqs().next(rc); r; r = step->adapterReqs().next(rc)) r->clearSatisfied();

    const int needed = step->adapterReqCount();
    int satisfied = 0;
    // With two requirements, a first adapter that serves one and returns 4 and a second that
    // serves the other and returns 3 give the answer 3.
    int fewest = INT_MAX;
    UiLink<GnAdapter>* ac = nullptr;
    for (GnAdapter* a = allocation.machine->adapterList().next(ac); a; a = allocation.machine->adapterList().next(ac)) {
        GnAdapter_Allocation* record = allocation.getAdapterAllocation(*a);
        GN_ASSERT_TEXT(record, "adpAlloc!=__null");
        if (satisfied < needed) {
            if (level >= 0)
                dprintfx(D_ADAPTER, "calling canService for step %s on  adapter %s  with mpl %d  \n",
                         step->id().c_str(), a->adapterName().c_str(), level);
            GnError* chain = nullptr;
            int t = a->canService(node, *record, when, chain);
            if (t > 0) {
                satisfied += record->satisfiedReqs();
                if (t <= fewest) fewest = t;
            }
            // The newest chain leads; what was gathered before hangs behind it.
            if (chain) errors = chain->append(errors);
        } else {
            record->clearSatisfiedReqs();
        }
    }
    if (satisfied < needed) return 0;
    // Complaints from adapters that could not serve no longer matter once others have covered
    // every requirement.
    delete errors;
    errors = nullptr;
    return fewest;
}

void AdapterService::refuse(cmMachine* machine, GnError*& errors) {
    string reason;
    dprintfToBuf(reason, D_ERROR, "Machine %s cannot be used: cannot meet the adapter requirement.\n",
                 machine->name().c_str());
    SchedulingReasons::add(reason);
    if (errors) errors->explain(D_SCHED);
    delete errors;
    errors = nullptr;
}
