#ifndef GANTREL_TRANS_GNUSERCOMMAND_H
#define GANTREL_TRANS_GNUSERCOMMAND_H

// GnUserCommand: the base of the requests that users' commands send to a daemon. It carries the
// requester's name, which the handler copies from its decoded parameter record after putting
// the stream's authenticated user in its place (InboundTransAction::replaceRequesterName).
//
// initialize_for_usercommand is the check a daemon runs when the local cluster asks for it
// (USER_COMMAND_INITIALIZATION): a request whose stream names no authenticated user, or whose
// record names nobody, is refused.
//
// check_permission is the owner test of the requests that act on steps: whether `user` may
// act on what `owner` owns. 0: no (also for an empty user); 2: the user is an administrator
// (GANTR_ADMIN, asked first); 1: the user is the owner. The caller names the owner (the owner
// of a step's job) because the job classes lie above this layer.

#include "trans/InboundTransAction.h"

class CmdParms;

class GnUserCommand : public InboundTransAction {
public:
    GnUserCommand(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    ~GnUserCommand() override = default;

    // Non-zero: the request may go on. 0 (logged): the stream carries no identity, or the
    // record is missing.
    virtual int initialize_for_usercommand(CmdParms* parms);
    static int check_permission(const string& user, const string& owner);

    string user_name;  // the requester, empty until the handler sets it
};

#endif
