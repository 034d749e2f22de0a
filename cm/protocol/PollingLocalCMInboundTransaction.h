#ifndef GANTREL_CM_POLLINGLOCALCMINBOUNDTRANSACTION_H
#define GANTREL_CM_POLLINGLOCALCMINBOUNDTRANSACTION_H

// PollingLocalCMInboundTransaction (184, "PollingLocalCMCmd"), on a local cluster: the main
// cluster's poll. Answered with one integer, 1 when this cluster is a scale-across local cluster
// and 0 otherwise, and an end of record. Then, on a scale-across local cluster whose main
// cluster is marked down, an up request for the main cluster; only when the poll came from a
// central-manager host of the main cluster (any host may connect and be answered).

#include "trans/InboundTransAction.h"

class PollingLocalCMInboundTransaction : public InboundTransAction {
public:
    PollingLocalCMInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    void do_command() override;
};

#endif
