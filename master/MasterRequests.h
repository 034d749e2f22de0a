#ifndef GANTREL_MASTER_MASTERREQUESTS_H
#define GANTREL_MASTER_MASTERREQUESTS_H

// The master's smaller requests.
//
// MasterProtocolResetCommand (36): a protocol reset from a machine of the cluster's machine
// list is read (InProtocolResetCommand) and relayed to the daemons of this machine
// (Master::reset_protocol). One from elsewhere is logged and changes nothing.

#include "trans/ProtocolResetCommand.h"

class MasterProtocolResetCommand : public InProtocolResetCommand {
public:
    MasterProtocolResetCommand(GnStream& s, Machine* m) : InProtocolResetCommand(s, m) {}
    void do_command() override;
};

#endif
