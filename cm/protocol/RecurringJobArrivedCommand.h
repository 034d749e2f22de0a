#ifndef GANTREL_CM_RECURRINGJOBARRIVEDCOMMAND_H
#define GANTREL_CM_RECURRINGJOBARRIVEDCOMMAND_H

// RecurringJobArrivedCommand (171): the next occurrence of a job bound to a recurring
// reservation. The body is that of JobNew; the answer, from a daemon that is up, begins with the
// occurrence id the job's steps were bound to (-1 when the reservation is unknown). A copy of a
// held job is not marked as one here: the pending work decides by the earlier occurrence. Runs
// without the process-wide control.

#include "cm/protocol/NegotiatorCmd.h"

class RecurringJobArrivedCommand : public InboundScheddTransAction {
public:
    RecurringJobArrivedCommand(GnStream& s, Machine* m) : InboundScheddTransAction(s, m) {}

    void set_thread_control() override;
    void do_command() override;
};

#endif
