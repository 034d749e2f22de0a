#ifndef GANTREL_PEERS_STARTD_STARTSTEPINBOUNDTRANSACTION_H
#define GANTREL_PEERS_STARTD_STARTSTEPINBOUNDTRANSACTION_H

// StartStep (StepExchange::START_STEP) from a job-queue daemon: taken only from a machine whose
// stanza runs a job-queue daemon, over a connection that authenticated as a daemon (this
// daemon's own user or root); any other connection is logged and closed unanswered. The body
// (StepExchange.h) is read whole; a missing field or a negative limit is refused with its code
// and reason and runs nothing; otherwise Startd::startStep decides. A refused start that was
// read whole is also reported with the "refused" event (Startd::startRefused).

#include "trans/InboundTransAction.h"

struct StepStart;

class StartStepInboundTransaction : public InboundTransAction {
public:
    StartStepInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    // Served without the process-wide control: the daemon's state has locks of its own.
    void set_thread_control() override {}
    int commandFilter() override;
    void do_command() override;

private:
    // Reads the body; false with the missing field named in why.
    bool readStart(StepStart& s, string& why);
    bool answer(int code, const string& reason);

    string machine_name_;  // the machine the start is for
};

#endif
