#ifndef GANTREL_PEERS_SCHEDD_REMOVEDUPLICATEREMOTEJOBINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_REMOVEDUPLICATEREMOTEJOBINBOUNDTRANSACTION_H

// RemoveDuplicateRemoteJob (148): the central manager holds another copy of a remote job that
// this daemon sent, so this daemon's copy goes (Schedd::removeDuplicateJob). Body: the job id
// (string). Answer: int 1 when the copy was removed, 0 when the daemon holds no such job; end of
// record.

#include "peers/common/CmOrderInboundTransaction.h"
#include "util/string.h"

class RemoveDuplicateRemoteJobInboundTransaction : public CmOrderInboundTransaction {
public:
    RemoveDuplicateRemoteJobInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}

protected:
    bool readBody(string& fields) override;
    void change() override;
    bool answer() override { return answerInteger(removed ? 1 : 0); }

    string job_id;
    bool removed = false;
};

#endif
