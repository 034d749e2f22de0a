#include "peers/schedd/StepStatusInboundTransaction.h"

#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "log/dprintf.h"
#include "peers/common/StepExchange.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"

int StepStatusInboundTransaction::commandFilter() {
    Schedd* daemon = Schedd::theSchedd;
    string why = "the daemon is not running";
    bool ok = false;
    if (daemon && !machine) {
        why = "the connection has no peer machine";
    } else if (daemon) {
        GnConfig* stanza = GnConfig::find_stanza(machine->name(), GN_STANZA_MACHINE);
        auto* m = dynamic_cast<GnMachineConfig*>(stanza);
        const bool runs = m && m->startd_runs_here != 0;
        if (stanza) stanza->rel_ref(__PRETTY_FUNCTION__);
        // A peer cluster's machine is taken while it runs a share of a step held here.
        if (!runs && !daemon->runsShareOn(machine->name()))
            why = "the machine " + machine->name() + " runs no execution daemon";
        else
            ok = daemon->fromDaemonUser(stream->userName(), why);
    }
    if (ok) return 0;
    dprintfx(D_ALWAYS, "StepStatus from %s (%s) refused and closed: %s.\n", machine ? machine->name().c_str() : "?",
             stream->getIdentity().c_str(), why.c_str());
    return 1;
}

void StepStatusInboundTransaction::do_command() {
    Schedd* daemon = Schedd::theSchedd;
    status = 0;
    if (!daemon || !machine) return;
    const string from = machine->name();
    StepStatusBody body;
    stream->decode();
    if (!body.route(*stream)) {
        dprintfx(D_ALWAYS, "StepStatus from %s cannot be read; closed.\n", from.c_str());
        return;
    }
    int taken = 0;
    if (Machine::nameCompare(body.machine, from) != 0)
        dprintfx(D_ALWAYS, "StepStatus from %s for step %s names machine %s; it is not taken.\n", from.c_str(),
                 body.step_id.c_str(), body.machine.c_str());
    else
        taken = daemon->stepStatus(from, body);
    stream->encode();
    status = stream->route(taken) && stream->endofrecord(TRUE);
}
