#ifndef GANTREL_CM_STEPLIMITINBOUNDTRANSACTION_H
#define GANTREL_CM_STEPLIMITINBOUNDTRANSACTION_H

// StepLimitInboundTransaction (StepLimit, command 90, "StepLimitCmd"): an execution daemon's
// notice that a step has passed one of its wall-clock limits. Body: the step identifier
// (string), the kind (int: 2 hard, any other soft). A body that cannot be read is logged with
// the error number and not answered.
//
// The notice is taken only from the step's first assigned machine (its name or one of its
// aliases), read under the step's read lock: the answer is 1 then, and the central manager's
// order goes back to that machine's execution daemon (kind 2 for a hard notice; kind 3 for any
// other, which also sets the step's soft-limit-reached mark under its write lock). An unknown
// step, a step without machines or a notice from another machine is logged and answered 0, and
// no order is made. Runs under the process-wide control; takes no "Update Queues".

#include "trans/InboundTransAction.h"
#include "util/string.h"

class StepLimitInboundTransaction : public InboundTransAction {
public:
    StepLimitInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    void do_command() override;

    int limit_type = 0;
    string step_id;
    string limit_text;
};

#endif
