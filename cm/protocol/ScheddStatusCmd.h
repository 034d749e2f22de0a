#ifndef GANTREL_CM_SCHEDDSTATUSCMD_H
#define GANTREL_CM_SCHEDDSTATUSCMD_H

// The status requests with which a job-queue daemon tells the central manager about itself:
//   ScheddInfo (19)        its machine record as a counted byte block, applied later by
//                          cmMachine::scheddInfo on the machine's local-processing queue; a peer
//                          of version 130 or later is answered with the fair-share interval
//                          (0 with fair share off)
//   ScheddInfo (23)        the same record decoded in place; the status is the decode's
//   ScheddReset (22, 180)  the daemon restarted (180: relayed from another cluster, taken only
//                          from a daemon of a central manager of the main cluster): marked up
//                          (22: and connected) and asked again for its jobs
//                          (cmMachine::schedd_reset); a fenced daemon's reset is discarded
//   ScheddShutdown (24)    the daemon stops: on the local-processing queue, behind the records
//                          received before it, not connected, and down when it was up
//
// ScheddInfoInboundTransaction runs without the process-wide control and takes no lock; the
// others run under it. ScheddReset and the shutdown's local transaction take "Update Queues"
// and then the machine's lock, and give "Update Queues" back first.

#include "cm/protocol/CollectorCmd.h"
#include "cm/protocol/LocalStatusTransaction.h"

class ScheddInfoInboundTransaction : public InboundColTransAction {
public:
    ScheddInfoInboundTransaction(GnStream& s, Machine* m) : InboundColTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
};

// Keeps the default thread control: the record is applied under the process-wide control.
class ScheddInfoLocalTransaction : public LocalStatusTransaction {
public:
    ScheddInfoLocalTransaction(cmMachine* m, datum* b) : LocalStatusTransaction(19, m, b) {}
    void do_command() override;
};

class ScheddInfoCommand : public InboundColTransAction {
public:
    ScheddInfoCommand(GnStream& s, Machine* m) : InboundColTransAction(s, m) {}
    void do_command() override;
};

class ScheddResetCommand : public InboundColTransAction {
public:
    ScheddResetCommand(GnStream& s, Machine* m) : InboundColTransAction(s, m) {}
    void do_command() override;
};

class ScheddShutdownCommand : public InboundColTransAction {
public:
    ScheddShutdownCommand(GnStream& s, Machine* m) : InboundColTransAction(s, m) {}
    void do_command() override;
};

// The shutdown's effect, under the process-wide control.
class ScheddShutdownLocalTransaction : public LocalStatusTransaction {
public:
    explicit ScheddShutdownLocalTransaction(cmMachine* m) : LocalStatusTransaction(24, m, nullptr) {}
    void do_command() override;
};

#endif
