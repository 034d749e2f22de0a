#ifndef GANTREL_MASTER_MASTERCKPTORDERINBOUNDTRANSACTION_H
#define GANTREL_MASTER_MASTERCKPTORDERINBOUNDTRANSACTION_H

// MasterCkptOrderInboundTransaction (CkptOrder, 94): this machine's execution daemon asks the
// master to run the checkpoint program "gn_brennoc-checkpoint" for a step, as the step's owner.
//
// Only this machine's execution daemon gives the order: a peer of this machine authenticated as
// root, whose order names it as the requesting host. Any other sender is refused with a log
// line before the order's body is read, and the reports go to the sender's execution daemon
// only.
//
// An order is checked (its parameters read whole, a step id, a requesting machine, a Halvex job
// id); a bad one is answered with a failure report (CkptUpdate event 4) carrying the 2512-753
// message when its step is known, else only logged. An abort (kind 6) sends SIGINT to the
// checkpoint program that runs for the step, if any. Any other kind is answered at once with a
// start report (event 1), and a thread of its own runs the program
// (<directory of STARTER>/gn_brennoc-checkpoint <Halvex job id> <checkpoint file> [-k]; each
// argument exactly as the order gives it, no shell), waits for it and sends the outcome report
// (event 3) with the program's exit code and standard-error text, 2512-841 when a signal ended
// it, the soft-limit message after an abort for a limit, 2512-905 when no child could be made.
// When no thread can be started the outcome report carries that failure at once, so that the
// execution daemon never waits for a report that does not come.
//
// The checkpoint file is <checkpoint directory>/ckpt_<n>: n is 1 when the directory's tag
// (getHalvexCkptTag) names ckpt_0, else 0, so a new checkpoint never overwrites the one the tag
// names. While the program runs it is in the master's user-process list.

#include "job/CkptOrderInboundTransaction.h"
#include <vector>

#include "job/CkptParms.h"
#include "util/string.h"

class CkptUpdateData;
class Machine;

// The tag of the checkpoint the directory holds: the file "<directory>/ckpt.tag", whose first
// line names the file of the last complete checkpoint. 0 when it names ckpt_0, 1 when it names
// ckpt_1, -1 when there is no readable tag.
int getHalvexCkptTag(const string& directory);

class MasterCkptOrderInboundTransaction : public CkptOrderInboundTransaction {
public:
    MasterCkptOrderInboundTransaction(GnStream& s, Machine* m);
    ~MasterCkptOrderInboundTransaction() override;

    int commandFilter() override;
    void do_command() override;
    static void ckptProcessThread(void* transaction);
    void runCkptProcess();

    // The checkpoint file and the program's arguments for the order (after the program name).
    static string checkpointFile(const string& directory);
    static std::vector<string> programArguments(const HalvexCkptParms& parms, const string& file);

    string text;
    int order_time = 0;
    Machine* requesting_machine = nullptr;  // one reference
    HalvexCkptParms parms;

protected:
    // Queues the report toward the requesting machine's execution daemon.
    virtual void queueReport(CkptUpdateData* record);
    // The log line of a queued report.
    void logReport(CkptUpdateData* record);

private:
    // The 2512-753 handling of a bad order.
    void internalError(CkptUpdateData* record, const char* reason, int line, const char* step);
    void abort();
    void start(CkptUpdateData* record);
};

#endif
