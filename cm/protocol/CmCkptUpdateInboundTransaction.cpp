/*
 * Receives a checkpoint report and applies it to the step it names. log_trans_start checks the
 * peer machine and may mark its daemon up; do_command reads the record, finds the step, takes the
 * locks, checks that the sender may speak for the step and hands it to processData. Every path
 * gives back the references it took.
 */
#include "cm/protocol/CmCkptUpdateInboundTransaction.h"

#include "cm/protocol/CmCkptUpdateData.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "config/JobQueueStanza.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "stream/GnStream.h"
#include "trans/CommandSenders.h"

void CmCkptUpdateInboundTransaction::log_trans_start() {
    TransAction::log_trans_start();
    cmMachine* m = dynamic_cast<cmMachine*>(machine);
    if (!m) GN_EXCEPT("CmCkptUpdateInboundTransaction created with gnmachine NULL.");
    // Any host may send the request; only a job-queue machine's daemon is marked up by it.
    if (!m->fenced() && stanzaRunsJobQueueDaemon(m->name())) m->schedd_up();
}

void CmCkptUpdateInboundTransaction::do_command() {
    static const char fn[] = "virtual void CmCkptUpdateInboundTransaction::do_command()";
    static const char* const where = "CmCkptUpdate::do_command";
    cmShared* process = cmShared::thecm;
    CmCkptUpdateData* record = new CmCkptUpdateData;
    record->get_ref(fn);
    // The record is read before the null test, so it is taken off the stream even when there is no
    // shared state to apply it to.
    if (receiveData(record) != 0 || !process) {
        record->rel_ref(fn);
        return;
    }
    cmStep* step = process->find_step(record->step_id, fn);
    dprintfx(D_COMMAND, "@@@ CkptUpdate machine %s\n", record->step_id.c_str());
    if (step) {
        // The queue lock is taken before the step's lock and released after it; the step reference
        // from find_step is dropped last, so the step outlives its own unlock.
        lockUpdateQueues(where);
        step->writeLock(fn, __LINE__);
        // Only a daemon of the machine that keeps the step's job may move its limits.
        cmMachine* owner = step->schedd_machine;
        string why = "the step has no job-queue machine";
        if (owner && CommandSenders::daemonOf(machine, stream->userName(), owner, why)) {
            record->processData(step);
        } else {
            dprintfx(D_ALWAYS, "CkptUpdate (%s) for step %s from %s is refused: %s.\n", record->eventName(),
                     step->id().c_str(), machine ? machine->name().c_str() : "", why.c_str());
        }
        step->unLock(fn, __LINE__);
        process->update_queues_lock.v();
        dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", where);
        step->rel_ref(fn);
    }
    record->rel_ref(fn);
}
