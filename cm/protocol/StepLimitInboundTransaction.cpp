/*
 * Receives a notice that a step has passed a limit, checks that the sender may speak for the step,
 * and passes an order on to the step's machine. The body is read first, then the step is looked up
 * and the sender compared with its first machine. The variable target carries the verdict: it is
 * set only for an accepted notice, and both the answer and the order depend on it.
 */
#include "cm/protocol/StepLimitInboundTransaction.h"

#include <cerrno>

#include "cm/protocol/StepLimitOutboundTransaction.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/CommandSenders.h"

void StepLimitInboundTransaction::do_command() {
    static const char fn[] = "virtual void StepLimitInboundTransaction::do_command()";
    stream->decode();
    status = stream->route(step_id);
    if (!status) {
        dprintfx(D_ALWAYS, "StepLimit: Cannot read Step id. errno = %d\n", errno);
        return;
    }
    const char* id = step_id.c_str();
    dprintfx(D_COMMAND, "@@@ StepLimit step %s\n", id);
    status = stream->route(limit_type);
    if (!status) {
        dprintfx(D_ALWAYS, "StepLimit: Cannot read limit_type. errno = %d\n", errno);
        return;
    }
    limit_text = StepLimitOutboundTransaction::kindText(limit_type);
    dprintfx(D_FULLDEBUG, "StepLimit: received StepLimit transaction of type \"%s\" from startd for step %s.\n",
             limit_text.c_str(), id);

    // The step found is counted. The reference is held to the end of the method, because the step
    // is locked again after the answer has been sent.
    cmStep* step = cmShared::thecm ? cmShared::thecm->find_step(step_id, fn) : nullptr;
    const char* peer = machine ? machine->name().c_str() : "";
    cmMachine* target = nullptr;
    if (!step) {
        dprintfx(D_ALWAYS, "Step %s not found by StepLimit command.\n", id);
    } else {
        // Only a daemon of the machine that runs the step may have it ended or warned; a step
        // without machines runs nowhere.
        step->readLock(fn, __LINE__);
        cmMachine* first = step->first_machine;
        string why;
        if (!first) {
            dprintfx(D_ALWAYS, "StepLimit: step %s has no assigned machine; the notice from %s is refused.\n", id,
                     peer);
        } else if (!CommandSenders::daemonOf(machine, stream->userName(), first, why)) {
            dprintfx(D_ALWAYS, "StepLimit: step %s runs on %s; the notice from %s is refused: %s.\n", id,
                     first->name().c_str(), peer, why.c_str());
        } else {
            target = first;
            // Counted while the read lock is still held, so the machine stays valid after the
            // unlock even if the step's machines change meanwhile.
            target->get_ref(fn);
        }
        step->unLock(fn, __LINE__);
    }

    stream->encode();
    int answer = target ? 1 : 0;
    status = stream->route(answer);
    if (status) status = stream->endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "StepLimit: Can't send ack. errno = %d\n", errno);

    // Tests the verdict, not status: the order is queued even when the answer could not be sent.
    if (target) {
        dprintfx(D_ALWAYS, "Step %s exceeded the %s limit\n", id, limit_text.c_str());
        // Reduces the received kind to the two that are sent on: 2 stays HARD, while 3, 0 or 7
        // become SOFT and set the mark on the step.
        int kind = StepLimitOutboundTransaction::HARD;
        if (limit_type != StepLimitOutboundTransaction::HARD) {
            kind = StepLimitOutboundTransaction::SOFT;
            step->writeLock(fn, __LINE__);
            step->soft_limit_reached = 1;
            step->unLock(fn, __LINE__);
        }
        StepLimitOutboundTransaction::queueTo(target, kind, step_id);
        dprintfx(D_FULLDEBUG, "StepLimit: the StepLimit order for step %s was sent to the Startd on %s.\n", id,
                 target->name().c_str());
        target->rel_ref(fn);
    }
    if (step) step->rel_ref(fn);
}
