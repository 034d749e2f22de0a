#include "peers/startd/StartdCkptUpdateInboundTransaction.h"

#include "job/CkptUpdateData.h"
#include "log/dprintf.h"
#include "peers/startd/Startd.h"
#include "stream/GnStream.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"
#include "trans/NetProcess.h"

int StartdCkptUpdateInboundTransaction::commandFilter() {
    // The master that runs the checkpoint program is this machine's, and runs as root.
    string why;
    if (stream->userName() == "root" && CommandSenders::sameMachine(machine, NetProcess::OfficialHostname)) return 0;
    dprintfx(D_ALWAYS, "CkptUpdate from %s (%s) refused and closed: only this machine's master sends it.\n",
             machine ? machine->name().c_str() : "?", stream->getIdentity().c_str());
    return 1;
}

void StartdCkptUpdateInboundTransaction::do_command() {
    auto* record = new CkptUpdateData;
    record->get_ref(__PRETTY_FUNCTION__);
    if (receiveData(record) != 0) {
        dprintfx(D_ALWAYS, "CkptUpdate from %s cannot be read.\n", machine ? machine->name().c_str() : "?");
    } else if (Startd* daemon = Startd::theStartd) {
        daemon->checkpointReported(record);
    }
    record->rel_ref(__PRETTY_FUNCTION__);
    status = 1;
}
