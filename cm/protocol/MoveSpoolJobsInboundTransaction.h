#ifndef GANTREL_CM_MOVESPOOLJOBSINBOUNDTRANSACTION_H
#define GANTREL_CM_MOVESPOOLJOBSINBOUNDTRANSACTION_H

// MoveSpoolJobsInboundTransaction (156, "MoveSpoolJobs"): a job-queue daemon that took over the
// spool of a fenced daemon reports one job it took. Body: string job id, string old daemon's
// host, string new daemon's host. Answer: one integer, end of record:
//   1 the job's steps now belong to the new daemon
//   2 no job of that id
//   3 no machine record for the new daemon's host, or the request does not come from it
//   4 the old daemon's machine exists and is not fenced, or the job is not the old daemon's
//   5 the new daemon's machine is fenced
// A request whose fields cannot be read is not answered. Under "Update Queues", the job's lock
// and each step's write lock the job's host and each step's job-queue machine change; the steps
// keep their states and are admitted again.

#include "cm/protocol/NegotiatorCmd.h"

class cmMachine;

class MoveSpoolJobsInboundTransaction : public InboundScheddTransAction {
public:
    static constexpr int COMMAND = 156;

    MoveSpoolJobsInboundTransaction(GnStream& s, Machine* m) : InboundScheddTransAction(s, m) {}
    void do_command() override;

private:
    // The reply for the job, the steps moved when it is 1. The caller holds "Update Queues".
    int moveJob(const string& job_id, const string& old_host, cmMachine* to);
};

#endif
