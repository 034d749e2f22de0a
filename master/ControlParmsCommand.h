#ifndef GANTREL_MASTER_CONTROLPARMSCOMMAND_H
#define GANTREL_MASTER_CONTROLPARMSCOMMAND_H

// ControlParmsCommand: the base of the master's relays that carry an administrator's control
// parameters on, whole (AcctEventCommand, DrainClassCommand, ResumeClassCommand). The order
// holds one reference on the record from its making to its destruction, as the request that
// made it and the queue thread that sends it hold the record at the same time. The body is the
// record in its stream form, then the end of the record; no answer is read, and a failed
// attempt is tried again.

#include "trans/OutboundTransAction.h"

class CtlParms;

class ControlParmsCommand : public OutboundTransAction {
public:
    ControlParmsCommand(int command, CtlParms* parms);
    ~ControlParmsCommand() override;
    void do_command() override;

    CtlParms* parms;
};

// The accounting-event capture (command 61) to the master's execution daemon: the record's
// event name names the event.
class AcctEventCommand : public ControlParmsCommand {
public:
    explicit AcctEventCommand(CtlParms* p) : ControlParmsCommand(61, p) {}
};

// The class drain (command 85) and resume (command 86) to the central manager, which applies
// them to the classes of the record's class list on the master's execution daemon.
class DrainClassCommand : public ControlParmsCommand {
public:
    explicit DrainClassCommand(CtlParms* p) : ControlParmsCommand(85, p) {}
};

class ResumeClassCommand : public ControlParmsCommand {
public:
    explicit ResumeClassCommand(CtlParms* p) : ControlParmsCommand(86, p) {}
};

#endif
