#ifndef GANTREL_PEERS_SCHEDD_SCHEDDINFOOUTBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_SCHEDDINFOOUTBOUNDTRANSACTION_H

// ScheddInfo: the job-queue daemon's machine record (its name, its job-queue daemon state:
// available, draining or drained, and the counts of its queued steps by state) told to the central manager.
//   19: the record as one counted byte block (a memory record of the element); end of record.
//       A daemon that announces version 130 or later then reads one integer, the central
//       manager's fair-share interval, which is kept; an earlier one reads nothing.
//   23: the record element itself; end of record; nothing is read.
// A failed attempt is tried again. While one is on its way, the daemon queues no other.

#include <array>
#include <atomic>

#include "job/GnMachine.h"

#include "trans/OutboundTransAction.h"
#include "util/string.h"

class GnStream;

class ScheddInfoOutboundTransaction : public OutboundTransAction {
public:
    // The queued steps' counts, by GnMachine::JobCount.
    using JobCounts = std::array<int, GnMachine::JOB_COUNTS>;

    ScheddInfoOutboundTransaction(int command, const string& machine_name, const JobCounts& counts,
                                  int state = SCHEDD_AVAIL);
    ~ScheddInfoOutboundTransaction() override;

    void do_command() override;
    int reInit(int failures) override;

    // Writes the machine record element of `machine_name` with `counts` on an encoding stream.
    static int routeMachineRecord(GnStream& s, const string& machine_name, const JobCounts& counts,
                                  int state = SCHEDD_AVAIL);
    // How many ScheddInfo transactions exist.
    static int outstanding() { return outstanding_.load(); }
    // The fair-share interval last read from the central manager; -1 before any.
    static int fairShareInterval() { return fair_share_interval_.load(); }

private:
    string machine_name_;
    JobCounts counts_;
    int state_;
    static std::atomic<int> outstanding_;
    static std::atomic<int> fair_share_interval_;
};

#endif
