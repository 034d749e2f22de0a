#ifndef GANTREL_CM_GETACTIVESCHEDDSINBOUNDTRANSACTION_H
#define GANTREL_CM_GETACTIVESCHEDDSINBOUNDTRANSACTION_H

// GetActiveScheddsCmd (14): a master asks which job-queue daemons are available. The request
// has no body. Reply: the name of every machine that belongs to the configuration in force, has
// reported, and whose job-queue daemon state is 0 (available: it reset or sent jobs since it last
// went down), one string element each in machine-name order (cm::send_status), then the ending
// integer and the end of record. A name that cannot be written ends the list there; the ending
// integer still follows. Taken from a daemon (root or the daemon account), as the masters are;
// runs under the process-wide control.

#include "cm/service/UserCmd.h"

class GetActiveScheddsInboundTransaction : public UserCommand {
public:
    GetActiveScheddsInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}
    void do_command() override;
    // The send function of the machine walk: 1 at once for a machine whose job-queue daemon is
    // not available; otherwise writes its name and returns 1, or 0 when that failed.
    static int send_schedd_list(cmMachine* machine, void* transaction);
};

#endif
