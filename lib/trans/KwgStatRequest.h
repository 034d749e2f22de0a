#ifndef GANTREL_TRANS_KWGSTATREQUEST_H
#define GANTREL_TRANS_KWGSTATREQUEST_H

// The workload statistics query of the commands to an execution daemon (gnq -w): the CPU and
// memory figures of the processes of one step that runs on the daemon's machine.
//
// Request: a QueryParms record (trans/QueryParms.h) under COMMAND whose step list names the step.
// Answer: one statistics record (api/KwgStat.h, object type GN_KWG_STAT) that carries the
// answer's code (ANSWER_...), then the ending integer of QueryParms::endListReply. A request
// that names no step, or one that cannot be read, gets no record, only the ending integer.

#include "model/TypeCodes.h"
#include "trans/PrivateCommands.h"

struct KwgStatRequest {
    static constexpr int COMMAND = PRIVATE_KWG_STAT;
    static constexpr GN_Type GN_KWG_STAT = 223;

    // The code that rides with the record.
    enum Answer : int {
        ANSWER_STATISTICS = 0,   // the figures follow
        ANSWER_NOT_RUNNING = 2,  // the step does not run on this machine
        ANSWER_NOT_ENFORCED = 3, // the machine does not enforce consumable resources
    };
};

#endif
