#ifndef GANTREL_MASTER_FAILOVERCOMMANDS_H
#define GANTREL_MASTER_FAILOVERCOMMANDS_H

// The failover transactions the master serves, one-way (no answer is written): heartbeats
// (68, 194, 198), holder notices (67, 193, 189), requests (69, 195, 199), time-out reports
// (66, 192, 197) and retiring notices (70, 196, 200). Each logs its receipt, then hands the
// sender's name (or the name the body carries) to the role logic of Master.
//
// Who may send them: the command table takes only a daemon identity (root or the daemon
// account, over MUNGE for streams and datagrams alike). Besides, heartbeats, requests, notices
// from other machines and retiring notices come only from machines of the cluster's machine
// list, heartbeats and retiring notices only from candidates of the role; time-out reports and
// the local manager's up-notice only from this machine. Anything else is logged and changes
// nothing.

#include "trans/InboundTransAction.h"
#include "util/string.h"

class FailoverCommandIn : public InboundTransAction {
public:
    enum Kind { TIMEOUT, NOTICE, HEARTBEAT, REQUEST, RETIRING };
    FailoverCommandIn(GnStream& s, Machine* m, int role, Kind kind)
        : InboundTransAction(s, m),
          role_(role),
          kind_(kind) {}
    void do_command() override;

    string holder_name;

private:
    // True when the sender may send this kind; else the refusal is logged.
    bool senderAllowed(const string& sender, bool local);
    // Reads the name the body carries; false (with its line logged) when it cannot be read.
    bool readName(const char* failure_line);
    int role_;
    Kind kind_;
};

#define GANTREL_FAILOVER_IN(Name, Role, Kind)                                  \
    class Name : public FailoverCommandIn {                                    \
    public:                                                                    \
        Name(GnStream& s, Machine* m) : FailoverCommandIn(s, m, Role, Kind) {} \
    }

GANTREL_FAILOVER_IN(CMtimeoutCommand, 0, TIMEOUT);
GANTREL_FAILOVER_IN(CMnotifyCommandIn, 0, NOTICE);
GANTREL_FAILOVER_IN(CMheartbeatCommandIn, 0, HEARTBEAT);
GANTREL_FAILOVER_IN(CMrequestCommandIn, 0, REQUEST);
GANTREL_FAILOVER_IN(CMretiringCommandIn, 0, RETIRING);
GANTREL_FAILOVER_IN(RESDtimeoutCommand, 1, TIMEOUT);
GANTREL_FAILOVER_IN(RESDnotifyCommandIn, 1, NOTICE);
GANTREL_FAILOVER_IN(RESDheartbeatCommandIn, 1, HEARTBEAT);
GANTREL_FAILOVER_IN(RESDrequestCommandIn, 1, REQUEST);
GANTREL_FAILOVER_IN(RESDretiringCommandIn, 1, RETIRING);
GANTREL_FAILOVER_IN(RegMgrtimeoutCommand, 2, TIMEOUT);
GANTREL_FAILOVER_IN(RegMgrnotifyCommandIn, 2, NOTICE);
GANTREL_FAILOVER_IN(RegMgrheartbeatCommandIn, 2, HEARTBEAT);
GANTREL_FAILOVER_IN(RegMgrrequestCommandIn, 2, REQUEST);
GANTREL_FAILOVER_IN(RegMgrretiringCommandIn, 2, RETIRING);

#undef GANTREL_FAILOVER_IN

#endif
