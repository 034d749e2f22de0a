/*
 * Reads one signal order from the stream, hands it to the daemon object and sends back the int the
 * daemon returns. commandFilter has to accept the connection first: machine_name_ is given to
 * acceptJobQueueOrder there, and do_command passes it on with each order. An early return in
 * do_command leaves status at 0 and writes no reply.
 */
#include "peers/startd/StepSignalInboundTransaction.h"

#include "log/dprintf.h"
#include "peers/common/StepExchange.h"
#include "peers/startd/Startd.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"

int StepSignalInboundTransaction::commandFilter() {
    Startd* daemon = Startd::theStartd;
    return daemon && daemon->acceptJobQueueOrder("StepSignal", machine, *stream, machine_name_) ? 0 : 1;
}

void StepSignalInboundTransaction::do_command() {
    Startd* daemon = Startd::theStartd;
    status = 0;
    if (!daemon) return;
    const char* from = machine ? machine->name().c_str() : "?";
    string step_id;
    int action = -1;
    stream->decode();
    if (!stream->route(step_id) || !stream->route(action)) {
        dprintfx(D_ALWAYS, "StepSignal from %s cannot be read; closed.\n", from);
        return;
    }
    StepCheckpoint checkpoint;
    // The checkpoint fields and the two limits follow the action only for their own kind of order,
    // so reading them for another action would wait for data that was not announced.
    if (action == StepExchange::CHECKPOINT &&
        (!stream->route(checkpoint.kind) || !stream->route(checkpoint.halvex_job_id) ||
         !stream->route(checkpoint.ckpt_dir))) {
        dprintfx(D_ALWAYS, "StepSignal from %s for step %s: its checkpoint cannot be read; closed.\n", from,
                 step_id.c_str());
        return;
    }
    int hard = 0, soft = 0;
    if (action == StepExchange::LIMITS && (!stream->route(hard) || !stream->route(soft))) {
        dprintfx(D_ALWAYS, "StepSignal from %s for step %s: its limits cannot be read; closed.\n", from,
                 step_id.c_str());
        return;
    }
    // The test leans on REMOVE being the lowest action and LIMITS the highest; an action added
    // outside these two is refused here until the bounds move.
    if (action < StepExchange::REMOVE || action > StepExchange::LIMITS) {
        dprintfx(D_ALWAYS, "StepSignal from %s for step %s: no action %d; closed.\n", from, step_id.c_str(), action);
        return;
    }
    int code = action == StepExchange::CHECKPOINT ? daemon->checkpointStep(machine_name_, step_id, checkpoint)
               : action == StepExchange::LIMITS   ? daemon->limitStep(machine_name_, step_id, hard, soft)
                                                  : daemon->signalStep(machine_name_, step_id, action);
    stream->encode();
    // status becomes true only when both the answer and the end of the record went out.
    status = stream->route(code) && stream->endofrecord(TRUE);
}
