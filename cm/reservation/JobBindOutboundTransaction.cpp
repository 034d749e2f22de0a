/*
 * Carries a step's current binding to the job-queue daemon that holds the step. sendJobBindInfo
 * builds the order and hands it to the daemon's machine; do_command later writes the copied values
 * in a fixed order, closes the record and waits for the answer. Failures are only logged, and the
 * step itself is not touched again.
 */
#include "cm/reservation/JobBindOutboundTransaction.h"

#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"

JobBindOutboundTransaction::JobBindOutboundTransaction(cmStep* step)
    : ReservationUpdateTransaction(126),
      step_id(step->id()),
      reservation_id(step->reservation_id.get()),
      binding_method(step->reservation_flags) {}

void JobBindOutboundTransaction::do_command() {
    dprintfx(D_RESERVATION,
             "RES: JobBindOutboundTransaction::do_command: step %s: Update Schedd with reservation_id=%s.\n",
             step_id.c_str(), reservation_id.c_str());
    stream->encode();
    const char* failed = nullptr;
    // The chain stops at the first failed value and leaves the result in status; after a partial
    // body neither the end of record nor the wait for an answer is reached.
    if (!(status = stream->route(step_id)))
        failed = "RES: JobBindOutboundTransaction::do_command: Error routing stepid.\n";
    else if (!(status = stream->route(reservation_id)))
        failed = "RES: JobBindOutboundTransaction::do_command: Error routing reservation_id.\n";
    else if (!(status = stream->route(binding_method)))
        failed = "RES: JobBindOutboundTransaction::do_command: Error routing step reservation_binding_method.\n";
    if (failed) {
        dprintfx(D_ALWAYS, "%s", failed);
        return;
    }
    // Preset so that the ACK_FAILED message has a defined number to print.
    int ack = -1;
    switch (endAndReadAck(ack)) {
    case EOR_FAILED:
        dprintfx(D_ALWAYS, "RES: JobBindOutboundTransaction::do_command: Error routing endofrecord.\n");
        break;
    case ACK_FAILED:
        dprintfx(D_ALWAYS, "RES: JobBindOutboundTransaction::do_command: Error receiving ack from Schedd. ack=%d.\n",
                 ack);
        break;
    case ACKNOWLEDGED: break;
    }
}

void sendJobBindInfo(cmStep* step) {
    if (!step) return;
    JobBindOutboundTransaction* t = new JobBindOutboundTransaction(step);
    if (step->schedd_machine) {
        step->schedd_machine->queueToSchedd(t);
        return;
    }
    dprintfx(D_ALWAYS, "RES: sendJobBindInfo: step %s has no job-queue daemon machine.\n", step->id().c_str());
    // The order was queued nowhere, so nobody else holds it: taking one reference and giving it
    // back lets the count dispose of it.
    t->get_ref(nullptr);
    t->rel_ref(nullptr);
}
