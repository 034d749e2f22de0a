#ifndef GANTREL_PEERS_STARTD_CKPTORDEROUTBOUNDTRANSACTION_H
#define GANTREL_PEERS_STARTD_CKPTORDEROUTBOUNDTRANSACTION_H

// The execution daemon's checkpoint order (CkptOrder, 94) to its machine's master: the order's
// parameters (HalvexCkptParms: the step, this machine, the kind, the step's Halvex job id and
// checkpoint directory, the owner) in their stream form, then the end of the record; the
// master answers with CkptUpdate reports of its own. A failed attempt is tried again, at most
// kAttempts times in all; then `gave_up` is called.

#include <functional>
#include <memory>

#include "trans/OutboundTransAction.h"

class HalvexCkptParms;

class CkptOrderOutboundTransaction : public OutboundTransAction {
public:
    static constexpr int COMMAND = 94;
    static constexpr int kAttempts = 3;

    CkptOrderOutboundTransaction(std::unique_ptr<HalvexCkptParms> parms, std::function<void()> gave_up);
    ~CkptOrderOutboundTransaction() override;

    void do_command() override;
    int reInit(int failures) override;

private:
    std::unique_ptr<HalvexCkptParms> parms_;
    std::function<void()> gave_up_;
};

#endif
