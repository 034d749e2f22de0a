#ifndef GANTREL_PEERS_SCHEDD_JOBNEWOUTBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_JOBNEWOUTBOUNDTRANSACTION_H

// JobNew (7): a newly submitted job told to the central manager. Body: the job element (type
// 17, sub-type 30) with its steps, then the end element (an integer element, type 29); end of
// record. Answer: one integer (the central manager's acknowledgement). An attempt whose
// answer does not come or cannot be read is tried again; the job stays queued either way.

#include "trans/OutboundTransAction.h"

class Job;

class JobNewOutboundTransaction : public OutboundTransAction {
public:
    // Holds a reference on the job while it exists.
    explicit JobNewOutboundTransaction(Job* job);
    ~JobNewOutboundTransaction() override;

    void do_command() override;
    int reInit(int failures) override;

private:
    Job* job_;
};

#endif
