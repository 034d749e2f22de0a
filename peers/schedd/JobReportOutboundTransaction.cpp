/*
 * Writes one job-state report whose body depends on the command id, then reads an integer
 * acknowledgement. The values are copied at construction, so a repeated attempt does not depend on
 * what has happened to the step since. Throughout the exchange, status is both the guard for the
 * next field and the final result.
 */
#include "peers/schedd/JobReportOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"
#include "trans/TransSettings.h"

namespace {
// The first version whose JobVacated carries the hold-and-vacate flag.
constexpr int kHoldFlagAbove = 201;
}  // namespace

JobReportOutboundTransaction::JobReportOutboundTransaction(int command, const string& step_id, int dispatch_time,
                                                           int code, const string& machine)
    : OutboundTransAction(command, GN_STREAM_SOCKET),
      step_id_(step_id),
      dispatch_time_(dispatch_time),
      code_(code),
      machine_(machine) {
    // One step's reports reach the central manager in the order of its changes; other steps'
    // reports go beside them.
    setOrderKey(step_id);
}

const char* JobReportOutboundTransaction::reportName(int command) {
    switch (command) {
    case 114: return "JobStarting";
    case 9: return "JobStarted";
    case 10: return "JobCompleted";
    case 11: return "JobRejected";
    case 12: return "JobVacated";
    case 8: return "JobRemoved";
    case 98: return "JobPreempted";
    case 99: return "JobResumed";
    default: return "?";
    }
}

// Relies on the question mark beginning only the default name, so a report added to the switch is
// recognised here too.
bool JobReportOutboundTransaction::isReport(int command) { return reportName(command)[0] != '?'; }

void JobReportOutboundTransaction::do_command() {
    const int id = command();
    const char* name = reportName(id);
    const char* cm = queue() ? queue()->host().c_str() : "?";
    stream->encode();
    status = stream->route(step_id_);
    // The order of these lines is the order on the wire. With dispatch time 500 and code 3, id 10
    // sends the step id, 500, 3; id 98 sends the step id alone.
    if (status && id != 114 && id != 98 && id != 99) status = stream->route(dispatch_time_);
    if (status && id == 10) status = stream->route(code_);
    if (status && id == 11) status = stream->route(machine_);
    // The comparison is strict: at version 201 the flag is left out, at 202 it is sent. A code of
    // 7 goes out as 1.
    if (status && id == 12 && TransSettings::current().protocol_version > kHoldFlagAbove) {
        int hold_and_vacate = code_ ? 1 : 0;
        status = stream->route(hold_and_vacate);
    }
    status = status && stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "%s (%d) for step %s cannot be sent to %s.\n", name, id, step_id_.c_str(), cm);
        return;
    }
    // The acknowledgement's value is only logged; whichever integer arrives, the report counts as
    // delivered.
    int ack = -1;
    stream->decode();
    status = stream->skiprecord() && stream->route(ack);
    if (!status) {
        dprintfx(D_ALWAYS, "%s (%d) for step %s: no answer from %s.\n", name, id, step_id_.c_str(), cm);
        return;
    }
    dprintfx(D_ALWAYS, "%s (%d) for step %s sent to %s (dispatch time %d); answer %d.\n", name, id, step_id_.c_str(),
             cm, dispatch_time_, ack);
}

// The failure count is only logged and sets no limit on attempts here.
int JobReportOutboundTransaction::reInit(int failures) {
    dprintfx(D_ALWAYS, "%s (%d) for step %s failed %d times; it is sent again.\n", reportName(command()), command(),
             step_id_.c_str(), failures);
    return 1;
}
