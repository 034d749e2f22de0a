#ifndef GANTREL_PEERS_SCHEDD_REFETCHJOBSINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_REFETCHJOBSINBOUNDTRANSACTION_H

// RefetchJobs (116): the central manager asks for the jobs of the named peer clusters again. Body:
// int 1 and the cluster names (vector of strings), or int 0 and no list. Answer: int 0, end of
// record. The stand-in logs the names, and sends the relayed reset (180) to the central manager
// of each named cluster it forwarded a job to (of each such cluster when none is named): that
// central manager then fetches the jobs again (181) and enables the queue (182).

#include "peers/common/CmOrderInboundTransaction.h"
#include "util/Vector.h"
#include "util/string.h"

class RefetchJobsInboundTransaction : public CmOrderInboundTransaction {
public:
    RefetchJobsInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m), names(0, 5) {}

protected:
    bool readBody(string& fields) override;
    bool answer() override { return answerInteger(0); }
    void taken() override;

    string cluster;
    Vector<string> names;
};

#endif
