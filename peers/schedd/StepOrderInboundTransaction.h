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
//   109 ScaleAcrossJobStart
//                      step id; the starting local cluster's name; the dispatch time the main
//                      cluster ordered; the step in its stream form (route flag 0x3200006d)
//   110 ScaleAcrossMainJobStart
//                      step id; the run clusters (the clusters that took a share); the step
//                      in its stream form (route flag 0x3200006e)
// The daemon makes the change (Schedd, in the spool) before the answer: int 1, and for a
// JobStart of a step it does not hold 0; an order for a step it does not hold changes nothing.
// A local cluster's start (109) is taken when this daemon forwarded the step's job to that
// cluster: the share's tasks start on that cluster's machines (Schedd::scaleAcrossJobStart),
// otherwise it is refused with 0. The main cluster's start (110) makes the step wait for the
// run clusters' shares (Schedd::scaleAcrossMainStart); 0 for a step not held here.

#include "peers/common/CmOrderInboundTransaction.h"
#include <cstdint>
#include <vector>

class Step;

class StepOrderInboundTransaction : public CmOrderInboundTransaction {
public:
    StepOrderInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}
    ~StepOrderInboundTransaction() override;
    // A local cluster's start (109) of a forwarded job comes from that cluster's central
    // manager: it is taken from the central manager, or from the daemon of the central-manager
    // machine of a peer cluster this daemon forwarded a job to; every other order only from the
    // central manager.
    int commandFilter() override;

protected:
    bool readBody(string& fields) override;
    void change() override;
    bool answer() override { return answerInteger(answer_); }

private:
    // The step in its stream form under the route flag `form`, into sent_; false when it cannot
    // be read.
    bool readStep(uint32_t form);

    string step_id_;
    string text_;  // the messages, the preempted-by text, the requester or the cluster
    std::vector<int> numbers_;
    std::vector<string> machines_;  // MachineDown's machines, ScaleAcrossMainJobStart's run clusters
    Step* sent_ = nullptr;  // JobStart, ScaleAcrossJobStart: the step as sent, one reference
    int answer_ = 1;
};

#endif
