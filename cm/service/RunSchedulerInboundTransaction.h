#ifndef GANTREL_CM_RUNSCHEDULERINBOUNDTRANSACTION_H
#define GANTREL_CM_RUNSCHEDULERINBOUNDTRANSACTION_H

// RunScheduler (134): an administrator asks for a dispatch cycle now, where the negotiator
// interval of the local cluster is 0 and the dispatch thread runs a cycle only when its event is
// posted. The body is a plain CmdParms, read only for the initialisation for user commands,
// whose failure is logged and changes nothing: who asks is the stream's authenticated peer.
// Answer, one integer: -7 the peer is not a Gantrel administrator (tested first), -4 the
// interval is not 0, else 0 and then the dispatch event is posted (once: an event already
// posted stays posted, so several requests before the next cycle start one cycle). The result
// of writing the answer is not kept in the status word, so an answer that cannot be written
// does not count as a failed request. Any user may send it; the destructor asks for no cycle.

#include "cm/service/UserCmd.h"

class RunSchedulerInboundTransaction : public UserCommand {
public:
    RunSchedulerInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}
    void do_command() override;
};

#endif
