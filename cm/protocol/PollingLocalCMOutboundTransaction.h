#ifndef GANTREL_CM_POLLINGLOCALCMOUTBOUNDTRANSACTION_H
#define GANTREL_CM_POLLINGLOCALCMOUTBOUNDTRANSACTION_H

// PollingLocalCMOutboundTransaction (184, "PollingLocalCMCmd"): the main cluster asks a local
// cluster's central manager that it holds down whether it takes scale-across jobs. Empty body,
// end of record; the answer is one integer (1: it does), end of record. An answer of 1 for a
// cluster still marked down is an up request for it. A poll is never retried: the next polling
// period asks again. Force-queued to the polled cluster's central manager.

#include "trans/OutboundTransAction.h"

class GnMCluster;

class PollingLocalCMOutboundTransaction : public OutboundTransAction {
public:
    // Takes a reference on the polled cluster's record; the destructor releases it.
    explicit PollingLocalCMOutboundTransaction(GnMCluster* polled);
    ~PollingLocalCMOutboundTransaction() override;

    void do_command() override;
    int reInit(int) override { return 0; }

    GnMCluster* cluster;
};

#endif
