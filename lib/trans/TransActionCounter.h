#ifndef GANTREL_TRANS_TRANSACTIONCOUNTER_H
#define GANTREL_TRANS_TRANSACTIONCOUNTER_H

// The transaction counts of one machine, by kind: 0 connections, 1 failed connections,
// 2 inbound transactions, 3 failed inbound, 4 outbound, 5 failed outbound. Counting is atomic,
// so any thread may count.

#include <atomic>

class TransActionCounter {
public:
    enum Kind {
        CONNECTIONS = 0,
        FAILED_CONNECTIONS = 1,
        INBOUND = 2,
        FAILED_INBOUND = 3,
        OUTBOUND = 4,
        FAILED_OUTBOUND = 5,
        KINDS = 6
    };

    TransActionCounter();
    TransActionCounter(const TransActionCounter& o);
    TransActionCounter& operator=(const TransActionCounter& o);

    // The count of a kind; 0 for a kind outside 0 to 5.
    int getCount(int kind) const;
    // Adds 1 to a kind; a kind outside 0 to 5 is ignored.
    void incrData(int kind);
    // Adds every count of other to this set.
    void accumData(const TransActionCounter& other);
    void clear();

private:
    std::atomic<int> counts_[KINDS];
};

#endif
