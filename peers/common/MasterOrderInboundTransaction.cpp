#include "peers/common/MasterOrderInboundTransaction.h"

#include "log/dprintf.h"
#include "peers/common/PeerDaemon.h"
#include "stream/GnStream.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"
#include "trans/TransactionName.h"

string MasterOrderInboundTransaction::orderName() {
    const int id = commandId();
    return string(transaction_name(static_cast<AllCommands>(id))) + " (" + string(id) + ")";
}

int MasterOrderInboundTransaction::commandFilter() {
    PeerDaemon* daemon = PeerDaemon::thePeerDaemon;
    string why = "the daemon is not running";
    if (daemon) {
        if (administratorMay() && stream->isGantrelAdministrator()) return 0;
        // The master of this machine: on the daemon's own machine, or on the host it runs on.
        if (CommandSenders::daemonOf(machine, stream->userName(), daemon->machineName(), why, "this machine") ||
            CommandSenders::daemonOf(machine, stream->userName(), daemon->localMachine(), why))
            return 0;
        if (administratorMay()) why += ", nor is it an administrator's";
    }
    dprintfx(D_ALWAYS, "Order %s from %s (%s) refused: %s.\n", orderName().c_str(),
             machine ? machine->name().c_str() : "?", stream->getIdentity().c_str(), why.c_str());
    return 1;
}

bool MasterOrderInboundTransaction::readBody(string& fields) {
    stream->decode();
    int word = 0;
    if (stream->route(word)) return false;
    fields = "no body fields";
    return true;
}

void MasterOrderInboundTransaction::do_command() {
    const string name = orderName();
    const char* from = machine ? machine->name().c_str() : "?";
    string fields;
    if (!PeerDaemon::thePeerDaemon || !readBody(fields)) {
        dprintfx(D_ALWAYS, "Order %s from %s: its body cannot be read; it has no effect.\n", name.c_str(), from);
        status = 0;
        return;
    }
    dprintfx(D_ALWAYS, "Order %s from %s (%s): %s.\n", name.c_str(), from, stream->userName().c_str(), fields.c_str());
    taken();
}
