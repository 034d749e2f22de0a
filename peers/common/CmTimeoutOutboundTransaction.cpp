#include "peers/common/CmTimeoutOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"

void CmTimeoutOutboundTransaction::do_command() {
    const char* master = queue() ? queue()->host().c_str() : "?";
    stream->encode();
    string name = manager_;
    status = stream->route(name) && stream->endofrecord(TRUE);
    if (status)
        dprintfx(D_ALWAYS, "CMtimeout (66) naming the central manager %s sent to the master of %s.\n",
                 manager_.c_str(), master);
    else
        dprintfx(D_ALWAYS, "CMtimeout (66) naming the central manager %s cannot be sent to the master of %s.\n",
                 manager_.c_str(), master);
}

int CmTimeoutOutboundTransaction::reInit(int) {
    dprintfx(D_ALWAYS, "CMtimeout (66) naming the central manager %s is given up.\n", manager_.c_str());
    return 0;
}
