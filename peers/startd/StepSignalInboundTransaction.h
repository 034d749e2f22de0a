#ifndef GANTREL_PEERS_STARTD_STEPSIGNALINBOUNDTRANSACTION_H
#define GANTREL_PEERS_STARTD_STEPSIGNALINBOUNDTRANSACTION_H

// StepSignal (StepExchange::STEP_SIGNAL) from a job-queue daemon: taken from the connections a
// StartStep is taken from, any other is logged and closed unanswered. The body (StepExchange.h)
// is the step id and the action; Startd::signalStep acts on it. A body that cannot be read, or
// an action out of range, is logged and closed unanswered.

#include "trans/InboundTransAction.h"

class StepSignalInboundTransaction : public InboundTransAction {
public:
    StepSignalInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    // Served without the process-wide control: the daemon's state has locks of its own.
    void set_thread_control() override {}
    int commandFilter() override;
    void do_command() override;

private:
    string machine_name_;  // the machine the signal is for
};

#endif
