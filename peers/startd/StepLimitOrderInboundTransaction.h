#ifndef GANTREL_PEERS_STARTD_STEPLIMITORDERINBOUNDTRANSACTION_H
#define GANTREL_PEERS_STARTD_STEPLIMITORDERINBOUNDTRANSACTION_H

// StepLimit (90) from the central manager: act on a step's wall-clock limit. Body: string step
// id, int kind (2 hard, any other soft), end of record. Answer: int 1 when the step runs here,
// else 0, and the end of the record. Taken only from the central manager
// (CmOrderInboundTransaction); the effect is Startd::stepLimit (kind 2 ends the step, another
// kind sends it SIGXCPU once).

#include "peers/common/CmOrderInboundTransaction.h"
#include "util/string.h"

class StepLimitOrderInboundTransaction : public CmOrderInboundTransaction {
public:
    StepLimitOrderInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}

protected:
    bool readBody(string& fields) override;
    bool answer() override;
    void taken() override;

private:
    string step_id_;
    int kind_ = 0;
    string machine_name_;  // the machine the order is for
};

#endif
