#ifndef GANTREL_PEERS_STARTD_STEPSTATUSOUTBOUNDTRANSACTION_H
#define GANTREL_PEERS_STARTD_STEPSTATUSOUTBOUNDTRANSACTION_H

// StepStatus (StepExchange::STEP_STATUS) to the job-queue daemon that started the step: step
// id, dispatch time, this machine's name, event, wait status and text, and the usage of an
// "ended" event (StepStatusBody); the answer is one int. Tried again until it goes through;
// once it has, `answered` (when given) gets the answer.

#include <functional>

#include "peers/common/StepExchange.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class StepStatusOutboundTransaction : public OutboundTransAction {
public:
    StepStatusOutboundTransaction(const string& step_id, int dispatch_time, const string& machine, int event,
                                  int wait_status, const string& text,
                                  std::function<void(int)> answered = nullptr);
    StepStatusOutboundTransaction(const StepStatusBody& body, std::function<void(int)> answered);

    // Sent without the process-wide control: what it reads has locks of its own, and a daemon
    // that speaks for many machines has one such report under way on each of their queues.
    void set_thread_control() override {}
    void do_command() override;
    int reInit(int failures) override;

    // "started", "ended", "refused", "verify".
    static const char* eventName(int event);

private:
    StepStatusBody body_;
    std::function<void(int)> answered_;
};

#endif
