#ifndef GANTREL_PEERS_SCHEDD_STARTDSTEPOUTBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_STARTDSTEPOUTBOUNDTRANSACTION_H

// The job-queue daemon's orders to an execution daemon about a step (StepExchange.h): StartStep
// with the step's program, files, limits and the task instances the machine runs, and
// StepSignal with an action. The answer (StartStep: 0, or a negative code and a reason;
// StepSignal: 0, or -1 for a step the machine does not run) goes to the daemon
// (Schedd::startAnswered, Schedd::signalAnswered). An attempt that fails is tried again, at
// most kAttempts times in all; then the machine counts as one that refused the start
// (GAVE_UP), or, for a signal, as one that runs nothing of the step.

#include <vector>

#include "peers/common/StepExchange.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class StartdStepOutboundTransaction : public OutboundTransAction {
public:
    static constexpr int kAttempts = 10;
    // The code a StartStep that could not be delivered is given.
    static constexpr int GAVE_UP = -100;

    // A StartStep.
    explicit StartdStepOutboundTransaction(const StepStart& start);
    // A StepSignal of `action` for the dispatch of `dispatch_time`.
    StartdStepOutboundTransaction(const string& step_id, int dispatch_time, int action);
    // A StepSignal of CHECKPOINT.
    StartdStepOutboundTransaction(const string& step_id, int dispatch_time, const StepCheckpoint& checkpoint);
    // A StepSignal of LIMITS: the step's wall-clock limits in seconds (0: none).
    StartdStepOutboundTransaction(const string& step_id, int dispatch_time, int hard_limit, int soft_limit);

    // Sent without the process-wide control: the answer goes to the daemon's state under its
    // queue lock, and one start would otherwise hold up every other machine's start and every
    // report while its execution daemon spawns the tasks.
    void set_thread_control() override {}
    void do_command() override;
    int reInit(int failures) override;

private:
    bool writeStart();
    // The peer machine's name.
    string peer();

    StepStart start_;
    int action_ = -1;  // -1 for a StartStep
    StepCheckpoint checkpoint_;
};

#endif
