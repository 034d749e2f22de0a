/*
 * Serves one control request on the master: do_command decodes a CtlParms record from the stream,
 * answers 0, and hands the record to carryOut, which logs it and calls the matching Master method.
 * codeName decides which codes are known, and carryOut stops at a code it has no name for. The
 * record is held by a reference from its creation until the action has returned.
 */
#include "master/ControlCommand.h"

#include "log/dprintf.h"
#include "master/Master.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/CtlParms.h"
#include "trans/Machine.h"

// The names are string literals, so the caller frees nothing. A new code needs an entry here as
// well as a case in carryOut: without a name it is logged as "unknown" and dropped before the
// second switch.
const char* ControlCommand::codeName(int code) {
    switch (code) {
    case CtlParms::CTL_STOP: return "SHUTDOWN";
    case CtlParms::CTL_RECYCLE: return "RECYCLE";
    case CtlParms::CTL_RECONFIG: return "RECONFIG";
    case CtlParms::CTL_DRAIN: return "DRAIN";
    case CtlParms::CTL_DRAIN_STARTD: return "DRAINSTARTD";
    case CtlParms::CTL_DRAIN_SCHEDD: return "DRAINSCHEDD";
    case CtlParms::CTL_DRAIN_CLASS: return "DRAINCLASS";
    case CtlParms::CTL_FLUSH: return "FLUSH";
    case CtlParms::CTL_SUSPEND: return "SUSPEND";
    case CtlParms::CTL_RESUME: return "RESUME";
    case CtlParms::CTL_RESUME_STARTD: return "RESUMESTARTD";
    case CtlParms::CTL_RESUME_SCHEDD: return "RESUMESCHEDD";
    case CtlParms::CTL_RESUME_CLASS: return "RESUMECLASS";
    case CtlParms::CTL_CAPTURE: return "CAPTURE";
    case CtlParms::CTL_DUMPLOGS: return "DUMPLOGS";
    default: return nullptr;
    }
}

void ControlCommand::do_command() {
    static const char fn[] = "virtual void ControlCommand::do_command()";
    auto* parms = new CtlParms(0);
    // Every way out of this method must give this reference back with rel_ref under the same
    // label.
    parms->get_ref(fn);
    dprintfx(D_COMMAND, "@@@ Control\n");
    stream->decode();
    Element* e = parms;
    status = Element::route_decode(*stream, e);
    if (!status) {
        dprintfx(D_ALWAYS, "Master: Cannot receive command parameters, command not executed.\n");
        parms->rel_ref(fn);
        return;
    }
    dprintfx(D_FULLDEBUG, "Received Control command \n");

    // The command table let only an administrator's request come this far.
    int reply = 0;
    // The stream turns from reading to writing here. The 0 goes out before the action runs, so it
    // confirms that the request was received and says nothing of its outcome; status likewise
    // reflects the reply alone.
    stream->encode();
    status = stream->route(reply);
    if (status) status = stream->endofrecord(TRUE);
    // A reply that could not be written still leaves the request to be carried out.
    carryOut(parms);
    parms->rel_ref(fn);
}

void ControlCommand::carryOut(CtlParms* parms) {
    const int code = parms->control_code;
    const char* name = codeName(code);
    // The record's requester is the authenticated user (CmdParms takes it from the stream).
    dprintfx(D_ALWAYS, "Got %s command from \"%s\" with uid = %d on machine \"%s\"\n", name ? name : "unknown",
             parms->user_name.c_str(), parms->user_id, machine ? machine->name().c_str() : "");
    Master* m = Master::theMaster;
    // The receipt line above is written first, so a request that cannot be acted on still leaves a
    // trace in the log.
    if (!m || !name) return;
    switch (code) {
    case CtlParms::CTL_STOP: m->shutdownCmd(); break;
    case CtlParms::CTL_RECYCLE: {
        // The recycle and the reconfiguration wait for daemons and for the configuration lock:
        // other requests in service must be able to finish meanwhile.
        ControlReleased released;
        // The braces of this case bound the lifetime of the released object, which has to cover
        // the whole call.
        m->restart_master();
        break;
    }
    case CtlParms::CTL_RECONFIG: {
        ControlReleased released;
        m->requestReconfig();
        break;
    }
    case CtlParms::CTL_DRAIN:
    // A plain drain means the same as a startd drain; the schedd is drained only by its own code.
    // Resume follows the same pattern below.
    case CtlParms::CTL_DRAIN_STARTD: m->sendDrainCommand(Master::TO_STARTD); break;
    case CtlParms::CTL_DRAIN_SCHEDD: m->sendDrainCommand(Master::TO_SCHEDD); break;
    // The class commands pass the record on, because the class list is in it. A
    // ControlParmsCommand made from it takes its own reference, so it can outlive this request.
    case CtlParms::CTL_DRAIN_CLASS: m->sendDrainClassCommand(Master::TO_STARTD, parms); break;
    case CtlParms::CTL_FLUSH: m->sendFlushCommand(); break;
    case CtlParms::CTL_SUSPEND: m->sendSuspendCommand(); break;
    case CtlParms::CTL_RESUME:
    case CtlParms::CTL_RESUME_STARTD: m->sendResumeCommand(Master::TO_STARTD); break;
    case CtlParms::CTL_RESUME_SCHEDD: m->sendResumeCommand(Master::TO_SCHEDD); break;
    case CtlParms::CTL_RESUME_CLASS: m->sendResumeClassCommand(Master::TO_STARTD, parms); break;
    case CtlParms::CTL_CAPTURE: m->sendAcctEventCommand(parms); break;
    case CtlParms::CTL_DUMPLOGS: m->sendDumplogsCommand(); break;
    default: break;
    }
}
