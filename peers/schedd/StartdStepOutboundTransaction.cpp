/*
 * Sends one order about a step to an execution daemon and hands the outcome to the Schedd. A
 * negative action_ marks a start, which writeStart puts on the stream in full; otherwise the order
 * is a signal, with extra fields for a checkpoint or for limits. do_command writes the record,
 * reads the answer and calls startAnswered or signalAnswered. A failed exchange only leaves status
 * false; reInit reports to the Schedd once the attempts are used up.
 */
#include "peers/schedd/StartdStepOutboundTransaction.h"

#include "log/dprintf.h"
#include "peers/common/StepExchange.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"

StartdStepOutboundTransaction::StartdStepOutboundTransaction(const StepStart& start)
    : OutboundTransAction(StepExchange::START_STEP, GN_STREAM_SOCKET), start_(start) {}

StartdStepOutboundTransaction::StartdStepOutboundTransaction(const string& step_id, int dispatch_time, int action)
    : OutboundTransAction(StepExchange::STEP_SIGNAL, GN_STREAM_SOCKET), action_(action) {
    // A signal borrows start_ for its step and dispatch time. Only the step's identifier goes to
    // the peer; the time serves the report to signalAnswered.
    start_.step_id = step_id;
    start_.dispatch_time = dispatch_time;
}

StartdStepOutboundTransaction::StartdStepOutboundTransaction(const string& step_id, int dispatch_time,
                                                             const StepCheckpoint& checkpoint)
    : StartdStepOutboundTransaction(step_id, dispatch_time, StepExchange::CHECKPOINT) {
    checkpoint_ = checkpoint;
}

StartdStepOutboundTransaction::StartdStepOutboundTransaction(const string& step_id, int dispatch_time, int hard_limit,
                                                             int soft_limit)
    : StartdStepOutboundTransaction(step_id, dispatch_time, StepExchange::LIMITS) {
    // The limits reuse the start's fields, which do_command sends in the same order, hard before
    // soft.
    start_.hard_limit = hard_limit;
    start_.soft_limit = soft_limit;
}

string StartdStepOutboundTransaction::peer() { return queue() ? queue()->host() : string("?"); }

bool StartdStepOutboundTransaction::writeStart() {
    StepStart& s = start_;
    // A list travels as its length and then its entries: two arguments a and b go as 2, a, b, and
    // an empty list as 0 alone.
    auto list = [this](std::vector<string>& l) {
        int n = static_cast<int>(l.size());
        if (!stream->route(n)) return false;
        for (string& v : l)
            if (!stream->route(v)) return false;
        return true;
    };
    auto limits = [this](std::vector<StepStart::Limit>& l) {
        int n = static_cast<int>(l.size());
        if (!stream->route(n)) return false;
        for (StepStart::Limit& v : l)
            if (!stream->route(v.resource) || !stream->route(v.hard) || !stream->route(v.soft)) return false;
        return true;
    };
    // The order of the fields is the message's format, so a field moved or added here must be
    // matched by the reader. The chain stops at the first field that fails.
    return stream->route(s.step_id) && stream->route(s.dispatch_time) && stream->route(s.schedd_host) &&
           stream->route(s.owner) && stream->route(s.group) && stream->route(s.program) && list(s.args) &&
           list(s.env) && stream->route(s.iwd) && stream->route(s.input) && stream->route(s.output) &&
           stream->route(s.error) && stream->route(s.hard_limit) && stream->route(s.soft_limit) &&
           stream->route(s.instances) && stream->route(s.command_file) && limits(s.limits) && stream->route(s.shell) &&
           stream->route(s.job_class) && stream->route(s.mh_partition);
}

void StartdStepOutboundTransaction::do_command() {
    const bool start = action_ < 0;
    const char* what = start ? "StartStep" : "StepSignal";
    const string to = peer();
    Schedd* daemon = Schedd::theSchedd;
    if (start && daemon && !daemon->startWanted(start_.step_id, start_.dispatch_time, to)) {
        // Sent again after its dispatch ended: starting it now would run a step nothing wants.
        dprintfx(D_ALWAYS, "StartStep for step %s to %s: its dispatch of time %d no longer waits for it; not sent.\n",
                 start_.step_id.c_str(), to.c_str(), start_.dispatch_time);
        // Counted as done, so that the order is not tried again, although nothing was sent and
        // startAnswered is not called.
        status = 1;
        return;
    }
    stream->encode();
    if (start) {
        status = writeStart();
    } else {
        // route takes its argument by reference, for reading as well as writing; the copy keeps
        // action_ itself out of the exchange.
        int action = action_;
        status = stream->route(start_.step_id) && stream->route(action);
        // Signals other than these two consist of the identifier and the action alone.
        if (status && action == StepExchange::CHECKPOINT)
            status = stream->route(checkpoint_.kind) && stream->route(checkpoint_.halvex_job_id) &&
                     stream->route(checkpoint_.ckpt_dir);
        else if (status && action == StepExchange::LIMITS)
            status = stream->route(start_.hard_limit) && stream->route(start_.soft_limit);
    }
    status = status && stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "%s for step %s cannot be sent to %s.\n", what, start_.step_id.c_str(), to.c_str());
        return;
    }
    // The code starts as non-zero, so it does not look like the 0 of an accepted start before an
    // answer is read.
    int code = 1;
    string reason;
    stream->decode();
    status = stream->skiprecord() && stream->route(code);
    // Only a start answered with a non-zero code is followed by a reason. Reading one after code 0
    // or after a signal would wait for a field that these answers do not have.
    if (status && start && code != 0) status = stream->route(reason);
    // An answer that is lost after the order was sent is also a failure, so a repeated attempt can
    // deliver the same order twice.
    if (!status) {
        dprintfx(D_ALWAYS, "%s for step %s: no answer from %s.\n", what, start_.step_id.c_str(), to.c_str());
        return;
    }
    dprintfx(D_ALWAYS, "%s for step %s answered by %s: %d%s%s.\n", what, start_.step_id.c_str(), to.c_str(), code,
             reason.empty() ? "" : ", ", reason.c_str());
    if (!daemon) return;
    if (start)
        daemon->startAnswered(start_.step_id, start_.dispatch_time, to, code, reason);
    else
        daemon->signalAnswered(start_.step_id, start_.dispatch_time, to, action_, code);
}

int StartdStepOutboundTransaction::reInit(int failures) {
    const bool start = action_ < 0;
    const char* what = start ? "StartStep" : "StepSignal";
    const string to = peer();
    // Returning 1 asks for another attempt and 0 ends them. The failure that brings the count to
    // kAttempts is the one that gives up.
    if (failures < kAttempts) {
        dprintfx(D_ALWAYS, "%s for step %s to %s failed %d times; it is sent again.\n", what, start_.step_id.c_str(),
                 to.c_str(), failures);
        return 1;
    }
    dprintfx(D_ALWAYS, "%s for step %s to %s failed %d times; it is given up.\n", what, start_.step_id.c_str(),
             to.c_str(), failures);
    // The Schedd gets an outcome even without an answer: GAVE_UP with a reason for a start, -1 as
    // the code for a signal.
    if (Schedd* daemon = Schedd::theSchedd) {
        if (start)
            daemon->startAnswered(start_.step_id, start_.dispatch_time, to, GAVE_UP,
                                  "the execution daemon cannot be reached");
        else
            daemon->signalAnswered(start_.step_id, start_.dispatch_time, to, action_, -1);
    }
    return 0;
}
