#ifndef GANTREL_CM_DAEMONINFOINBOUNDTRANSACTION_H
#define GANTREL_CM_DAEMONINFOINBOUNDTRANSACTION_H

// DaemonInfo (82): a diagnostic request that makes the central manager write the state of its
// preemption coordination and resource bookkeeping into its own log. Nothing is ever answered.
//
// The body is a DaemonInfoParms (trans/DaemonInfoParms.h); its data-type mask is read from that
// record alone: a body that does not decode, or any other element, is logged ("DAEMON_INFO:
// Cannot receive command parameters.") and nothing is written. A mask with 0x80 writes the
// bookkeeping; any other is logged as unknown.
//
// Who may send it: an administrator, or a daemon (root or the daemon account) on a machine of
// the configuration (a machine stanza of its own). The command table refuses other users
// before the body is read; a daemon's request from a machine without a stanza is refused here,
// with one line. Runs under the process-wide control and takes no lock of its own.

#include "cm/service/UserCmd.h"

class DaemonInfoParms;

class DaemonInfoInboundTransaction : public UserCommand {
public:
    DaemonInfoInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}
    ~DaemonInfoInboundTransaction() override;
    void do_command() override;

    // The request's record, kept until the command goes.
    DaemonInfoParms* parms = nullptr;

private:
    // Whether the sender may ask; false with the reason.
    bool mayAsk(string& why);
};

#endif
