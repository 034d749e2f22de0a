#ifndef GANTREL_MASTER_SENDCMDAEMONSRUNSHEREOUTBOUNDTRANSACTION_H
#define GANTREL_MASTER_SENDCMDAEMONSRUNSHEREOUTBOUNDTRANSACTION_H

// SendCMDaemonsRunsHereOutboundTransaction (command 169, stream): tells the central manager
// whether an execution daemon and a job-queue daemon run on the master's machine. The body is
// the two flags as XDR ints, execution daemon first, then the end of the record; the central
// manager sends no answer. A failed attempt is tried again (the framework's reInit).

#include "trans/OutboundTransAction.h"

class SendCMDaemonsRunsHereOutboundTransaction : public OutboundTransAction {
public:
    static constexpr int kCommand = 169;

    SendCMDaemonsRunsHereOutboundTransaction(int startd, int schedd)
        : OutboundTransAction(kCommand, GN_STREAM_SOCKET),
          startd_runs_here(startd),
          schedd_runs_here(schedd) {}

    void do_command() override;

    int startd_runs_here;
    int schedd_runs_here;
};

#endif
