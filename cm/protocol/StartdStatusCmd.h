#ifndef GANTREL_CM_STARTDSTATUSCMD_H
#define GANTREL_CM_STARTDSTATUSCMD_H

// The status requests that keep the central manager's picture of the execution machines
// current, and their local transactions:
//   StartdInfo (20)          the execution daemon's machine report; buffered, applied by
//                            cmMachine::startdInfo on the machine's local-processing queue
//   SendAllAdapters (120)    the machine record with the daemon's complete adapter list;
//                            buffered; a peer above version 90 is answered with the cluster's
//                            scheduler type and preemption setting
//   SendHeartbeatStatus (206) the heartbeat status of many machines, from a region manager of
//                            the sender's region only; acknowledged (1), then buffered
//   StartdShutdown (27)      the execution daemon stops: on the local-processing queue, behind
//                            the reports received before it, the machine's daemon is "Down"
//
// The three buffered requests and their local transactions run without the process-wide
// control; the listener thread only reads, acknowledges and queues. The local transactions
// take "serverpath" for reading, then the machine's lock (then, for 120, the machine group's).
// StartdShutdown's local transaction runs under the control and takes only the machine's lock.

#include "cm/protocol/CollectorCmd.h"
#include "cm/protocol/LocalStatusTransaction.h"

class StartdInfoInboundTransaction : public InboundColTransAction {
public:
    StartdInfoInboundTransaction(GnStream& s, Machine* m) : InboundColTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
};

class StartdInfoLocalTransaction : public LocalStatusTransaction {
public:
    StartdInfoLocalTransaction(cmMachine* m, datum* b) : LocalStatusTransaction(20, m, b) {}
    void set_thread_control() override;
    // A report whose machine record names another machine is refused before anything of it
    // is applied; the others go to cmMachine::startdInfo.
    void do_command() override;
};

class SendAllAdaptersInboundTransaction : public InboundColTransAction {
public:
    SendAllAdaptersInboundTransaction(GnStream& s, Machine* m) : InboundColTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
};

// Every adapter of the machine is marked not current, then the machine record is decoded into
// the machine: the adapters the daemon still reports are current again, the others stay not
// current.
class SendAllAdaptersLocalTransaction : public LocalStatusTransaction {
public:
    SendAllAdaptersLocalTransaction(cmMachine* m, datum* b) : LocalStatusTransaction(120, m, b) {}
    void set_thread_control() override;
    void do_command() override;
};

class HeartbeatStatusInboundTransaction : public InboundColTransAction {
public:
    HeartbeatStatusInboundTransaction(GnStream& s, Machine* m) : InboundColTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
};

// The block: the machine count, then per machine its name and its machine record. Each named
// machine takes its record; the first failure (a name or record that cannot be read, a machine
// that is not known, a record naming another machine) ends the block there, and what was
// applied before stays applied.
class HeartbeatStatusLocalTransaction : public LocalStatusTransaction {
public:
    HeartbeatStatusLocalTransaction(cmMachine* m, datum* b) : LocalStatusTransaction(206, m, b) {}
    void set_thread_control() override;
    void do_command() override;
};

class StartdShutdownCommand : public InboundColTransAction {
public:
    StartdShutdownCommand(GnStream& s, Machine* m) : InboundColTransAction(s, m) {}
    void do_command() override;
};

class StartdShutdownLocalTransaction : public LocalStatusTransaction {
public:
    explicit StartdShutdownLocalTransaction(cmMachine* m) : LocalStatusTransaction(27, m, nullptr) {}
    void do_command() override;
};

// Whether the machine is a region manager of its configured region (the "region" of its
// machine stanza). The caller holds the configuration lock for reading.
bool isRegionManager(cmMachine* machine);

#endif
