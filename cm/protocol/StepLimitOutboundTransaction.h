#ifndef GANTREL_CM_STEPLIMITOUTBOUNDTRANSACTION_H
#define GANTREL_CM_STEPLIMITOUTBOUNDTRANSACTION_H

// StepLimitOutboundTransaction (StepLimit, command 90): the order to the execution daemon that
// runs a step to act on one of its wall-clock limits: kind 2 the hard limit has passed (the
// daemon ends the step), kind 3 the soft limit has been reached (the daemon warns it). It is
// queued on the execution stream queue of the step's first assigned machine.
//
// Body: the step identifier (string), the kind (int), end of record; the daemon's answer is one
// integer, whose value is not used, and the rest of its record is skipped. Every attempt first
// logs "Sent STEP_LIMIT"; an attempt that cannot send the body or read the answer logs which
// of the two failed and leaves the status at 0, and the queue tries it again (the base's
// reInit).

#include "trans/OutboundTransAction.h"
#include "util/string.h"

class StepLimitOutboundTransaction : public OutboundTransAction {
public:
    enum Kind { HARD = 2, SOFT = 3 };

    StepLimitOutboundTransaction(int kind, const string& id)
        : OutboundTransAction(90, GN_STREAM_SOCKET), limit_type(kind), step_id(id) {}

    void do_command() override;

    // The kind in log lines: "Hard Wall Clock" for 2, "Soft Wall Clock" for any other.
    static const char* kindText(int kind);
    // Queues the order of that kind about the step on the machine's execution stream queue.
    static void queueTo(Machine* target, int kind, const string& id);

    int limit_type;
    string step_id;
};

#endif
