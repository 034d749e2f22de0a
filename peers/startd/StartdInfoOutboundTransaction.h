#ifndef GANTREL_PEERS_STARTD_STARTDINFOOUTBOUNDTRANSACTION_H
#define GANTREL_PEERS_STARTD_STARTDINFOOUTBOUNDTRANSACTION_H

// StartdInfo (20): the execution daemon's report of its machine to the central manager: one
// counted byte block holding the machine's instance record, then its machine record
// (MachineReport), built when the attempt begins, so that a report that waited tells what is
// the case when it goes; end of record. No answer is read. A failed attempt is tried again.
// waiting() counts the reports queued whose attempt has not begun yet; a report of a served
// machine (Startd --machines) counts in that machine's own counter instead.

#include <atomic>

#include "trans/OutboundTransAction.h"
#include "util/string.h"

class StartdInfoOutboundTransaction : public OutboundTransAction {
public:
    explicit StartdInfoOutboundTransaction(const string& machine_name, std::atomic<int>* waiting = nullptr);
    ~StartdInfoOutboundTransaction() override;

    void start() override;
    // Sent without the process-wide control: what it reads has locks of its own, and a daemon
    // that speaks for many machines has one such report under way on each of their queues.
    void set_thread_control() override {}
    void do_command() override;
    int reInit(int failures) override;

    static int waiting() { return waiting_.load(); }

private:
    string machine_name_;
    bool begun_ = false;  // on the queue's thread only
    std::atomic<int>& counter_;
    static std::atomic<int> waiting_;
};

#endif
