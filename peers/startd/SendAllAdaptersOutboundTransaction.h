#ifndef GANTREL_PEERS_STARTD_SENDALLADAPTERSOUTBOUNDTRANSACTION_H
#define GANTREL_PEERS_STARTD_SENDALLADAPTERSOUTBOUNDTRANSACTION_H

// SendAllAdapters (120): the machine record with its adapters (MachineReport), built when the
// attempt begins, as one counted byte block; end of record. A daemon that announces a version
// above 90 then reads the central manager's answer: field id 17038 and an integer element (its
// scheduler type), field id 17080 and an integer element (its preemption setting), the integer
// 4001; the values are logged. A record that could not be sent is sent again; an answer that
// cannot be read is logged and the record is not sent again (it arrived).

#include "trans/OutboundTransAction.h"
#include "util/string.h"

class SendAllAdaptersOutboundTransaction : public OutboundTransAction {
public:
    explicit SendAllAdaptersOutboundTransaction(const string& machine_name)
        : OutboundTransAction(120, GN_STREAM_SOCKET),
          machine_name_(machine_name) {}

    // Sent without the process-wide control: what it reads has locks of its own, and a daemon
    // that speaks for many machines has one such report under way on each of their queues.
    void set_thread_control() override {}
    void do_command() override;
    int reInit(int failures) override;

    // Reads the central manager's answer from a decoding stream; false when it is not that.
    static bool readAnswer(GnStream& s, int& scheduler_type, int& preemption);

private:
    string machine_name_;
    bool delivered_ = false;  // the record went out (on the queue's thread only)
};

#endif
