#ifndef GANTREL_PEERS_SCHEDD_SCHEDDFAIRSHARE_H
#define GANTREL_PEERS_SCHEDD_SCHEDDFAIRSHARE_H

// The job-queue daemon's fair-share usage: the CPU seconds of the steps it ran, aged as the
// central manager ages them (FairShareData::update), under "USER_<owner>" and "GROUP_<group>".
//
// ScheddFairShare keeps the table in the file "fair_share" of the daemon's spool, one line a
// record: "<type> <cpu> <mhu> <stamp> <name>" (type 0 user, 1 group; usages with full
// precision), written to "fair_share.tmp" (mode 0600, no link followed), flushed and renamed
// over the file. At start a file that does not read whole is renamed "fair_share.bad" and the
// table starts empty. Its own lock guards the table; it is held while the file is written and
// never across a socket.
//
// sendFairShareData (153) to the central manager: the table's name (the daemon's machine), then
// its records in the table's stream form; end of record. The answer is one integer (the
// central manager's fair-share interval, 0 while fair share is off there, -1 refused); it is
// logged. Sent every machine-update interval while the table holds a record, one at a time: a
// failed one is not tried again (the next interval sends the table as it is then). A table that
// has taken a step's usage is sent at once, also behind one on its way: the central manager
// takes the later table. Changes that come while one waits in the queue go with that one: it
// carries the table as it was at the last change (FairShareOutbox), so that a burst of step
// ends costs the central manager one table, not one a machine. Nothing is sent while fair share
// is off in the configuration: the central manager would read the table and drop it.
//
// FairShareOrder (155) from the central manager only: the order code, and for a restore (1)
// the table's name and records. 0 empties the table, 1 replaces it with the one received; both
// are kept in the file and answered 0. Another code is answered -1 and changes nothing; a body
// that does not read is not answered and changes nothing (CmOrderInboundTransaction).

#include <atomic>
#include <memory>
#include <mutex>

#include "peers/common/CmOrderInboundTransaction.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class FairShareHashtable;

class ScheddFairShare {
public:
    static constexpr const char* FILE_NAME = "fair_share";

    // The table named `name`, kept in the directory `dir`.
    ScheddFairShare(const string& dir, const string& name);
    ~ScheddFairShare();
    ScheddFairShare(const ScheddFairShare&) = delete;
    ScheddFairShare& operator=(const ScheddFairShare&) = delete;

    // Reads the file back (none: an empty table). False with the reason when it did not read
    // whole; it is then set aside and the table is empty.
    bool load(string& why);
    // Adds a step's usage to its owner's and its group's records, aged to now; kept in the file.
    void addUsage(const string& owner, const string& group, double cpu, double mhu = 0.0);
    // Empties the table, or replaces it with a copy of `with`; kept in the file.
    void clear();
    void replace(FairShareHashtable& with);
    // A copy of the table for a 153; the caller owns it.
    FairShareHashtable* snapshot();
    int size();
    // "<name> <type> <cpu>" of every record, by key, blank-separated (the log's form).
    string describe();

private:
    // Writes the file from the table (with lock_ held); logs a failure.
    void save();

    string dir_;
    std::mutex lock_;
    std::unique_ptr<FairShareHashtable> table_;
};

// The table the next sendFairShareData carries, shared by the daemon and its transactions.
class FairShareOutbox {
public:
    ~FairShareOutbox();
    // Makes `table` (taken) the one to send, in place of one that waits; true when the caller
    // is to queue a transaction for it, false when one waits in the queue already.
    bool put(FairShareHashtable* table);
    // The table to send, for the waiting transaction that is being sent (the caller owns it);
    // null when there is none. From then on a change queues a new transaction.
    FairShareHashtable* take();
    // A waiting transaction that ends without sending: the next change queues another.
    void dropped();
    // The transactions that exist (waiting or on their way).
    std::atomic<int> existing{0};

private:
    std::mutex lock_;
    FairShareHashtable* waiting_ = nullptr;
    bool queued_ = false;
};

class SendFairShareDataOutboundTransaction : public OutboundTransAction {
public:
    // Sends the table of `name` that the outbox holds when the transaction goes.
    SendFairShareDataOutboundTransaction(const string& name, std::shared_ptr<FairShareOutbox> outbox);
    ~SendFairShareDataOutboundTransaction() override;
    void do_command() override;
    int reInit(int failures) override;

private:
    string name_;
    std::shared_ptr<FairShareOutbox> outbox_;
    FairShareHashtable* table_ = nullptr;
    bool took_ = false;
};

class ScheddFairShareOrderInboundTransaction : public CmOrderInboundTransaction {
public:
    ScheddFairShareOrderInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}
    ~ScheddFairShareOrderInboundTransaction() override;

protected:
    bool readBody(string& fields) override;
    void change() override;
    bool answer() override;

private:
    int order_ = -1;
    FairShareHashtable* table_ = nullptr;
};

#endif
