#ifndef GANTREL_MASTER_CONTROLCOMMAND_H
#define GANTREL_MASTER_CONTROLCOMMAND_H

// ControlCommand: the administrator's control request (command 71, from gnctl). Only an
// administrator reaches it: the master's command table refuses any other sender before the
// body is read and answers it -1 (Master::senderIsAdministrator, MasterCommands). The body is
// one CtlParms record; the master answers the integer 0 and ends the record. The request
// is logged with its receipt line and carried out: shutdown (1), recycle (2) and
// reconfiguration (3) are the master's own; drain, resume, flush, suspend, class drain and
// resume, capture and log dump are relayed to the central manager or the local daemons
// (Master::send...Command). Any other code is only logged as unknown. Parameters that do not
// decode are logged and get no answer.
//
// The requester is the user the connection's identity names (its MUNGE credential; the
// master listens on TCP only), never the user name the record states.

#include "trans/InboundTransAction.h"

class CtlParms;

class ControlCommand : public InboundTransAction {
public:
    ControlCommand(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override;

    // The receipt line's name of a control code, or null for a code without an action.
    static const char* codeName(int code);

private:
    void carryOut(CtlParms* parms);
};

#endif
