/*
 * Carries a move order to the daemon holding the job and undoes the move when the order cannot be
 * delivered. do_command sends the record and waits for an acknowledgement, with status telling
 * whether that worked. After a failure reInit either asks for another attempt or calls giveUp,
 * which answers the command and puts the steps back in their queues. The references taken on the
 * steps at construction keep them alive through all attempts.
 */
#include "cm/protocol/MoveJobOutboundTransaction.h"

#include "cm/model/ClassRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/GnMoveJobParms.h"
#include "trans/GnNetProcess.h"

MoveJobOutboundTransaction::MoveJobOutboundTransaction(GnMoveJobParms* record, cmMachine* machine,
                                                       Vector<cmStep*>& list)
    : OutboundTransAction(143, GN_STREAM_SOCKET), parameters(record), target(machine) {
    static const char fn[] = "MoveJobOutboundTransaction::MoveJobOutboundTransaction(GnMoveJobParms*, cmMachine*, Vector<cmStep*>&)";
    if (parameters) parameters->get_ref(fn);
    for (int i = 0; i < list.size(); ++i) {
        // Each step gets its own reference before it is stored, matched by the release in the
        // destructor.
        list[i]->get_ref(fn);
        steps.insert(list[i]);
    }
}

MoveJobOutboundTransaction::~MoveJobOutboundTransaction() {
    static const char fn[] = "virtual MoveJobOutboundTransaction::~MoveJobOutboundTransaction()";
    if (parameters) parameters->rel_ref(fn);
    for (int i = 0; i < steps.size(); ++i) steps[i]->rel_ref(fn);
    steps.clear();
}

void MoveJobOutboundTransaction::do_command() {
    static const char fn[] = "virtual void MoveJobOutboundTransaction::do_command()";
    const char* to = target->name().c_str();
    dprintfx(D_SCALEACROSS, "%s: Sending MoveJob data to Schedd on %s.\n", fn, to);
    if (!stream) {
        status = 0;
        dprintfx(D_ALWAYS, "%s: Error routing move job data to %s.\n", fn, to);
        return;
    }
    GnStream& s = *stream;
    s.encode();
    status = parameters->route(s);
    if (!status) {
        dprintfx(D_ALWAYS, "%s: Error routing move job data to %s.\n", fn, to);
        return;
    }
    status = s.endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "%s: Failed to send endofrecord to %s.\n", fn, to);
    s.decode();
    int ack = 0;
    // The reply starts at a new record, so skiprecord comes first; if it fails, the integer is not
    // read.
    status = s.skiprecord() && s.route(ack);
    if (status) status = s.skiprecord();
    if (!status) dprintfx(D_ALWAYS, "%s: Failed to receive acknowledgement from %s.\n", fn, to);
}

int MoveJobOutboundTransaction::reInit(int) {
    static const char fn[] = "virtual OutboundTransAction::_reinit_rc MoveJobOutboundTransaction::reInit(int)";
    ++retry_count;
    bool up = false;
    // The machine lock covers just the flag test and is released before giveUp takes the queue and
    // step locks.
    target->writeLockMachine(fn);
    up = (target->cm_flags & cmMachine::SCHEDD_UP) != 0;
    target->releaseMachine(fn);
    // With a limit of 3, failures one to three give counts 1 to 3 and return 1 while the daemon is
    // marked up; the fourth gives 4 and ends in giveUp. A daemon not marked up ends it at the
    // first failure.
    if (retry_count <= retry_limit && up) {
        dprintfx(D_SCALEACROSS, "%s: Failed to send MoveJobCmd to Schedd on %s, will retry. Retry count = %d.\n", fn,
                 target->name().c_str(), retry_count);
        return 1;
    }
    giveUp();
    return 0;
}

void MoveJobOutboundTransaction::giveUp() {
    static const char fn[] = "void MoveJobOutboundTransaction::giveUp()";
    static const char where[] = "MoveJobOutboundTransaction::reInit";
    const char* host = target->name().c_str();
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 1, 15, "%1$s: 2512-021 Cannot connect to Gantr_schedd on host %2$s.\n",
                 dprintf_command(), host);
    dprintfx(D_ALWAYS, "%s: Job %s cannot be moved, cannot connect to the schedd on %s.\n", fn,
             parameters ? parameters->job_id.c_str() : "", host);
    if (parameters && parameters->remoteCmdParms())
        GnNetProcess::sendCmdReturnData(parameters->remoteCmdParms(), 2, 1, 143, -2, text);
    cmShared* c = cmShared::thecm;
    // The command has had its answer by now, so a missing cmShared skips only the queue work.
    if (!c) return;
    // The queue thread holds no other lock here: the queues' lock first, then each step's.
    lockUpdateQueues(where);
    for (int i = 0; i < steps.size(); ++i) {
        cmStep* s = steps[i];
        s->writeLock(fn, __LINE__);
        // The step is taken out before its flags change and put back by enqueue_step afterwards,
        // all under its write lock.
        c->dequeue_step(s);
        s->flags &= ~static_cast<uint32_t>(Step::MOVING);
        // An Idle step with none of these three holds leaves the not-queued queues, loses its
        // limit holds and goes through add_to_user again. A step under USER_HOLD, for example,
        // skips this and is just enqueued with the move mark gone.
        if (!(s->flags & (Step::USER_HOLD | Step::SYSTEM_HOLD | Step::MODIFY_HOLD)) && s->state_code == Step::IDLE) {
            leave_not_queued_queues(s);
            s->flags &= ~cmStep::LIMIT_HOLDS;
            c->add_to_user(s);
        }
        c->enqueue_step(s);
        s->unLock(fn, __LINE__);
    }
    // Set before the queues' lock is released, when every step is back in place.
    c->work_flag = 1;
    releaseUpdateQueues(where);
}
