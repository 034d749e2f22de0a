#ifndef GANTREL_MASTER_FAILOVERTRANSACTIONS_H
#define GANTREL_MASTER_FAILOVERTRANSACTIONS_H

// The master's outbound failover transactions, one-way (no answer is written or read):
//   heartbeats (68, 194, 198): a datagram; one that fails is repeated once on a stream, and a
//     stream heartbeat that fails is dropped;
//   requests (69, 195, 199): never repeated;
//   retiring notices (70, 196, 200): the queue's default retry;
//   holder notices (67, 193, 189): the holder's name; tried twice at most and not again once
//     the master shuts down; sent without the process-wide control.

#include "master/Failover.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class HeartbeatCommandOut : public OutboundTransAction {
public:
    HeartbeatCommandOut(int command, SocketType type) : OutboundTransAction(command, type) {}
    void do_command() override;
    int reInit(int) override;
};

class CMheartbeatCommandOut : public HeartbeatCommandOut {
public:
    explicit CMheartbeatCommandOut(SocketType type = GN_DGRAM_SOCKET) : HeartbeatCommandOut(68, type) {}
};
class RESDheartbeatCommandOut : public HeartbeatCommandOut {
public:
    explicit RESDheartbeatCommandOut(SocketType type = GN_DGRAM_SOCKET) : HeartbeatCommandOut(194, type) {}
};
class RegMgrheartbeatCommandOut : public HeartbeatCommandOut {
public:
    explicit RegMgrheartbeatCommandOut(SocketType type = GN_DGRAM_SOCKET) : HeartbeatCommandOut(198, type) {}
};

class RequestCommandOut : public OutboundTransAction {
public:
    explicit RequestCommandOut(int command) : OutboundTransAction(command, GN_STREAM_SOCKET) {}
    void do_command() override;
    int reInit(int) override { return 0; }
};

class CMrequestCommandOut : public RequestCommandOut {
public:
    CMrequestCommandOut() : RequestCommandOut(69) {}
};
class RESDrequestCommandOut : public RequestCommandOut {
public:
    RESDrequestCommandOut() : RequestCommandOut(195) {}
};
class RegMgrrequestCommandOut : public RequestCommandOut {
public:
    RegMgrrequestCommandOut() : RequestCommandOut(199) {}
};

class RetiringCommandOut : public OutboundTransAction {
public:
    explicit RetiringCommandOut(int command) : OutboundTransAction(command, GN_STREAM_SOCKET) {}
    void do_command() override;
};

class CMretiringCommandOut : public RetiringCommandOut {
public:
    CMretiringCommandOut() : RetiringCommandOut(70) {}
};
class RESDretiringCommandOut : public RetiringCommandOut {
public:
    RESDretiringCommandOut() : RetiringCommandOut(196) {}
};
class RegMgrretiringCommandOut : public RetiringCommandOut {
public:
    RegMgrretiringCommandOut() : RetiringCommandOut(200) {}
};

class NotifyStreamCommandOut : public OutboundTransAction {
public:
    NotifyStreamCommandOut(int command, const string& holder, const char* write_failure, const char* reinit_name)
        : OutboundTransAction(command, GN_STREAM_SOCKET),
          holder_name(holder),
          write_failure_(write_failure),
          reinit_name_(reinit_name) {}
    void do_command() override;
    int reInit(int) override;
    void set_thread_control() override;

    int retries_left = 1;
    string holder_name;
    // A central manager's notice to a daemon of this machine: when that daemon was not reached
    // (it is not serving yet, or no longer), it is not tried again, since the daemon reads the
    // holder record when it starts; sent again later, it would make a daemon that started
    // meanwhile take the holder for a new one and start over with it.
    bool to_local_daemon = false;

private:
    const char* write_failure_;
    const char* reinit_name_;
    bool reached_ = false;
};

class CMnotifyStreamCommandOut : public NotifyStreamCommandOut {
public:
    explicit CMnotifyStreamCommandOut(const string& holder)
        : NotifyStreamCommandOut(67, holder, "MasterCmnotifyStreamCommandOut: Cannot send Central Manager Name.\n",
                                 "virtual int CMnotifyStreamCommandOut::reInit(int)") {}
};
class RESDnotifyStreamCommandOut : public NotifyStreamCommandOut {
public:
    explicit RESDnotifyStreamCommandOut(const string& holder)
        : NotifyStreamCommandOut(193, holder, "MasterResdnotifyStreamCommandOut: Cannot send Resource Manager Name.\n",
                                 "virtual int RESDnotifyStreamCommandOut::reInit(int)") {}
};
class RegMgrnotifyStreamCommandOut : public NotifyStreamCommandOut {
public:
    explicit RegMgrnotifyStreamCommandOut(const string& holder)
        : NotifyStreamCommandOut(189, holder, "MasterRegMgrnotifyStreamCommandOut: Cannot send Region Manager Name.\n",
                                 "virtual int RegMgrnotifyStreamCommandOut::reInit(int)") {}
};

// The transaction of that command and kind (the holder for a notice); null for a command that
// is no failover transaction of the kind.
OutboundTransAction* makeFailoverTransaction(int command, FailoverQueue::Kind kind, const string& holder);

#endif
