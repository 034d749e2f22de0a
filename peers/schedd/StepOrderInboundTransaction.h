#ifndef GANTREL_PEERS_SCHEDD_STEPORDERINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_STEPORDERINBOUNDTRANSACTION_H

// The central manager's orders about one step (CmOrderInboundTransaction: taken only from the
// central manager). Strings routed, integers XDR, the body ending the record:
//   3   JobStart       step id; the step in its stream form (route flag 0x32000003): its
//                      machines with their tasks, and its dispatch time
//   4   JobFlags       step id; flags (the bits of Step::SCHEDD_FLAGS_MASK); from version 160
//                      on the user hold time and the user hold start, from 161 on the system
//                      hold start, by the version this daemon announces
//   5   JobPrio        step id; user priority
//   65  JobNotRun      step id; messages
//   2   MachineDown    a string element (step id); an array element of strings (machine names)
//   95  PreemptJob     step id; preempted-by text; preempt code
//   96  ResumeJob      step id
//   133 JobTerminate   step id; requester; kind (0 remove, 1 vacate, 2 and 3 vacate and hold)
//   109 ScaleAcrossJobStart, 110 ScaleAcrossMainJobStart
//                      step id, then fields this daemon skips: it serves no scale-across step
// The daemon makes the change (Schedd, in the spool) before the answer: int 1, and for a
// JobStart of a step it does not hold 0; an order for a step it does not hold changes nothing.
// A scale-across start is refused with 0 and changes nothing.

#include "peers/common/CmOrderInboundTransaction.h"
#include <vector>

class Step;

class StepOrderInboundTransaction : public CmOrderInboundTransaction {
public:
    StepOrderInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}
    ~StepOrderInboundTransaction() override;

protected:
    bool readBody(string& fields) override;
    void change() override;
    bool answer() override { return answerInteger(answer_); }

private:
    string step_id_;
    string text_;  // the messages, the preempted-by text or the requester
    std::vector<int> numbers_;
    std::vector<string> machines_;
    Step* sent_ = nullptr;  // JobStart: the step as sent, one reference
    int answer_ = 1;
};

#endif
