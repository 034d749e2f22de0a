#ifndef GANTREL_CM_MOVEJOBINBOUNDTRANSACTION_H
#define GANTREL_CM_MOVEJOBINBOUNDTRANSACTION_H

// MoveJobInboundTransaction (143, "MoveJob"): an administrator's request to move a job that
// has not started to another cluster. Body: a GnMoveJobParms; answer: one integer
// (RequestReply): -1 the requester is not an administrator, -2 no step of the job was found,
// 0 taken. What is found after the answer goes back to the command as return data (command
// 143, return type 2, data type 1) when the record names a return address:
//   -1   2512-385 an interactive job, 2512-390 a scale-across job of the main cluster
//   -32  2512-383 a step that is not Idle, Hold or Not Queued, 2512-388 a job being moved
// The move itself is the job-queue daemon's: every step gets the move mark (and so waits on
// hold), and the record goes to the daemon of the job's first step as the move order
// (MoveJobOutboundTransaction), which from then on owns it.
//
// The return address is taken only as the requesting connection's own host: over TCP the
// record's host must be the peer's address (it is replaced by the numeric form), over the Unix
// socket it becomes this host; any other address is dropped with a line, and nothing is sent.
//
// The destructor releases the kept steps and taps the dispatch thread.

#include "cm/model/cmStep.h"
#include "cm/service/UserCmd.h"

class GnMoveJobParms;

class MoveJobInboundTransaction : public UserCommand {
public:
    static constexpr int COMMAND = 143;

    MoveJobInboundTransaction(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    ~MoveJobInboundTransaction() override;

    void do_command() override;
    // Takes every step of the job (and marks the job found).
    int check_step(cmStep* step) override;
    // The checks of the job's steps in list order, the first refusal refusing the job (its text
    // kept in refusal_text, which do_command sends as return data once the queues' lock is
    // given up); when all pass every step is marked being moved under its write
    // lock. 0, or the first refusal's code. The caller holds "Update Queues".
    int process_step_list(Vector<cmStep*>* list, GnMoveJobParms* record);

    Vector<cmStep*> steps{0, 5};  // one reference each
    string refusal_text;

private:
    // Keeps the record's return address only when it is the requester's own host.
    void checkReturnAddress(GnMoveJobParms* record);
};

#endif
