#ifndef GANTREL_PEERS_STARTD_KWGSTATINBOUNDTRANSACTION_H
#define GANTREL_PEERS_STARTD_KWGSTATINBOUNDTRANSACTION_H

// The workload statistics query of gnq -w (trans/KwgStatRequest.h), from any user: the CPU and
// memory figures of the processes of the step that the request's step list names, read from
// /proc over the step's process groups, in the units of doc/workload-statistics.md. A machine
// that enforces no consumable resource answers code 3, a step that does not run on the machine
// code 2. A request that cannot be read, or names no step, is answered with no record.

#include "trans/InboundTransAction.h"

class KwgStat;

class KwgStatInboundTransaction : public InboundTransAction {
public:
    KwgStatInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    // Served without the process-wide control: the daemon's state has locks of its own.
    void set_thread_control() override {}
    void do_command() override;

    // The figures of the processes in the process groups; false when none of them runs.
    static bool readFigures(const std::vector<int>& groups, KwgStat& stat);
};

#endif
