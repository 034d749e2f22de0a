#ifndef GANTREL_PEERS_STARTD_STEPLIMITNOTICEOUTBOUNDTRANSACTION_H
#define GANTREL_PEERS_STARTD_STEPLIMITNOTICEOUTBOUNDTRANSACTION_H

// StepLimit (90) to the central manager: a step has passed a wall-clock limit. Body: string
// step id, int kind (2 hard, 3 soft), end of record; the answer is one int (1 when the central
// manager knows the step, else 0). An attempt that fails, a notice without answer among them,
// is logged and sent again at most `retries` times, then given up: the execution daemon ends a
// step past its hard limit all the same once the grace period has passed.

#include "trans/OutboundTransAction.h"
#include "util/string.h"

class StepLimitNoticeOutboundTransaction : public OutboundTransAction {
public:
    StepLimitNoticeOutboundTransaction(const string& step_id, int kind, int retries);

    void do_command() override;
    int reInit(int failures) override;

private:
    const char* kindText() const;

    string step_id_;
    int kind_;
    int retries_;
};

#endif
