#ifndef GANTREL_CM_ADAPTERSERVICE_H
#define GANTREL_CM_ADAPTERSERVICE_H

// AdapterService: whether the adapters of a machine can serve the adapter requirements of a
// step's node, as the fit checks of every scheduler ask it.
//
// ask() clears the satisfied count of each of the step's requirements, then asks the machine's
// adapters in list order (GnAdapter::canService) with their records in the machine allocation,
// until every requirement is satisfied; an adapter that is no longer asked forgets the
// requirements its record counted. The GnError chains that the adapters hand back are gathered,
// the latest chain first. When every requirement is served the chain is dropped unwritten and
// the answer is the fewest task instances an adapter reported (2147483647 when none was asked);
// otherwise the answer is 0 and the caller, after its own log line, hands the chain to refuse(),
// which records the scheduling reason (once among SchedulingReasons::reasons), writes the chain
// in the scheduling category and frees it. With a `level` of 0 or more each question to an
// adapter is traced with that multiprogramming level.
//
// Every adapter of the machine has a record in the allocation (made on first use); a missing one
// is an internal fault and stops the process.
//
// The caller holds the step's and the machine's locks.

#include "job/GnAdapter.h"

class GnError;
class Machine_Allocation;
class Node;
class cmMachine;
class cmStep;

class AdapterService {
public:
    static int ask(cmStep* step, Node* node, Machine_Allocation& allocation, GnAdapter::_can_service_when when,
                   GnError*& errors, int level = -1);
    static void refuse(cmMachine* machine, GnError*& errors);
};

#endif
