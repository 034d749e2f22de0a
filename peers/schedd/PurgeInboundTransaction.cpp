/*
 * Decodes a control request, decides whether it amounts to a purge, sends that verdict and only
 * then starts the purge. The answer therefore says that the request was taken, not how many steps
 * were vacated; that number goes to the log alone.
 */
#include "peers/schedd/PurgeInboundTransaction.h"

#include <vector>

#include "log/dprintf.h"
#include "model/Element.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/CtlParms.h"
#include "trans/Machine.h"

void PurgeInboundTransaction::do_command() {
    const char* from = machine ? machine->name().c_str() : "?";
    auto* parms = new CtlParms(0);
    parms->get_ref(__PRETTY_FUNCTION__);
    stream->decode();
    Element* e = parms;
    if (!Element::route_decode(*stream, e)) {
        dprintfx(D_ALWAYS, "Control from %s: its parameters cannot be read; it is not answered.\n", from);
        parms->rel_ref(__PRETTY_FUNCTION__);
        status = 0;
        return;
    }
    std::vector<string> machines;
    // Empty names are dropped, so a list of nothing but empty strings counts as a purge without
    // machines and gets -1.
    for (int i = 0; i < parms->machineList.size(); ++i)
        if (!parms->machineList[i].empty()) machines.push_back(parms->machineList[i]);
    const bool purge = parms->control_code == CtlParms::CTL_PURGE && !machines.empty();
    string list;
    for (const string& m : machines) list += (list.empty() ? "" : " ") + m;
    if (purge)
        dprintfx(D_ALWAYS, "Control from %s (%s): purge of %s.\n", from, stream->userName().c_str(), list.c_str());
    else
        dprintfx(D_ALWAYS, "Control from %s (%s): code %d%s is no purge of machines; it is refused.\n", from,
                 stream->userName().c_str(), parms->control_code, machines.empty() ? " without machines" : "");
    // The names now live in machines and list, so the parameters can go before the answer; nothing
    // below may use parms.
    parms->rel_ref(__PRETTY_FUNCTION__);
    int answer = purge ? 0 : -1;
    stream->encode();
    status = stream->route(answer) && stream->endofrecord(TRUE);
    Schedd* daemon = Schedd::theSchedd;
    // Only the verdict and the daemon decide here: status is not consulted, so an accepted purge
    // runs even when its answer could not be sent.
    if (!purge || !daemon) return;
    const int n = daemon->purgeMachines(machines);
    dprintfx(D_ALWAYS, "Purge of %s: %d steps vacated.\n", list.c_str(), n);
}
