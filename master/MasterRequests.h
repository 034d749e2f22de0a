#ifndef GANTREL_MASTER_MASTERREQUESTS_H
#define GANTREL_MASTER_MASTERREQUESTS_H

// The master's smaller requests.
//
// MasterProtocolResetCommand (36): a protocol reset from a machine of the cluster's machine
// list is read (InProtocolResetCommand) and relayed to the daemons of this machine
// (Master::reset_protocol). One from elsewhere is logged and changes nothing.

//
// The requests about a configuration held in the database, each taken from an administrator or
// from a daemon (root or the daemon account) of a machine of the cluster's machine list only:
//   GnConfigStatsInboundTx (13): the configuration's statistics record; when the database holds
//     a newer configuration (or the master configuration file changed), the master
//     reconfigures first. Answer: status 0 (then the record), -1 when the configuration is not
//     held in a database, -2 when the database's times or the record cannot be had.
//   InboundRawConfiguratorTransAction (79): the rows of the configuration as raw buffers.
//     Answer: 0, the count and the buffers, or -1 when not held in a database. The sender is
//     registered in the database's hosts (a configuration change reaches it) unless the count
//     could not be written.
//   DeregisterHostCommandIn (224): the sender leaves the registered hosts. No answer.
//
// DisableSavelogCommandIn (121): a daemon of this machine cannot write the save-log directory;
// the administrators are mailed once per configuration. No answer.
//
// HierarchicalMessageIn (103) and HierarchicalFailureIn (102), the library's, are registered
// as they are.
//
// A sender a request does not take is logged and nothing else happens.

#include "trans/InboundTransAction.h"
#include "trans/ProtocolResetCommand.h"

class MasterProtocolResetCommand : public InProtocolResetCommand {
public:
    MasterProtocolResetCommand(GnStream& s, Machine* m) : InProtocolResetCommand(s, m) {}
    void do_command() override;
};

class GnConfigStatsInboundTx : public InboundTransAction {
public:
    GnConfigStatsInboundTx(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override;
};

class InboundRawConfiguratorTransAction : public InboundTransAction {
public:
    InboundRawConfiguratorTransAction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override;
};

class DeregisterHostCommandIn : public InboundTransAction {
public:
    DeregisterHostCommandIn(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override;
};

class DisableSavelogCommandIn : public InboundTransAction {
public:
    DisableSavelogCommandIn(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override;
};

#endif
