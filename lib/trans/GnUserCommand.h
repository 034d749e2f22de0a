#ifndef GANTREL_TRANS_GNUSERCOMMAND_H
#define GANTREL_TRANS_GNUSERCOMMAND_H

// GnUserCommand: the base of the requests that users' commands send to a daemon. It carries the
// requester's name, which the handler copies from its decoded parameter record after putting
// the stream's authenticated user in its place (InboundTransAction::replaceRequesterName).
//
// initialize_for_usercommand is the check a daemon runs when the local cluster asks for it
// (USER_COMMAND_INITIALIZATION): a request whose stream names no authenticated user, or whose
// record names nobody, is refused.

#include "trans/InboundTransAction.h"

class CmdParms;

class GnUserCommand : public InboundTransAction {
public:
    GnUserCommand(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    ~GnUserCommand() override = default;

    // Non-zero: the request may go on. 0 (logged): the stream carries no identity, or the
    // record is missing.
    virtual int initialize_for_usercommand(CmdParms* parms);

    string user_name;  // the requester, empty until the handler sets it
};

#endif
