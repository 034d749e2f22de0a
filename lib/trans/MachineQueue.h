#ifndef GANTREL_TRANS_MACHINEQUEUE_H
#define GANTREL_TRANS_MACHINEQUEUE_H

// MachineQueue: the outbound transactions waiting for one daemon of one machine, and the
// threads (lanes) that send them.
//
// A queue takes a reference on each transaction it is given (the creator keeps none), tells
// it enqueued(queue), and on a lane's thread, for each in turn: connects to the daemon (the
// local-processing queue makes no connection; a datagram queue sends one datagram), writes
// the connection's first record up to the route flag, runs the transaction's attempt, counts
// the connection and the attempt on the machine, and after a failure asks reInit whether to
// try again after the retry delay. When the transaction leaves the queue (done, given up or
// purged) it is told dequeued() and the queue's reference goes, which deletes it unless
// someone else holds it.
//
// Order: a transaction without an order key (OutboundTransAction::orderKey) is sent alone,
// after everything queued before it has left the queue and before anything queued after it
// starts; transactions of one key are sent one after the other in their queue order. Up to
// lanes() transactions of different keys are sent at once, each on its own connection; a
// lane's thread is started when a transaction could go and every lane that runs is busy. A
// transaction waiting for its retry keeps its key busy (its key's later ones wait behind it),
// while the other keys go on. With one lane everything goes one after the other.
//
// The local-processing queues have no thread of their own: a process keeps one per machine it
// hears from, and each would sit idle between that machine's reports. Their transactions run,
// one after the other for each queue, on a few worker threads the process's local queues share
// (kLocalWorkers): a queue with work waits its turn, runs one transaction, and queues again
// behind the others while it has more.
//
// Kept connections: a stream lane keeps its connection after a transaction whose command may
// share one (OutboundTransAction::keepsConnection) and that succeeded, and sends its next
// transaction on it, its first record carrying the connection's credential again (PeerIdentity):
// one MUNGE credential proves the lane's identity for as long as the connection lasts. A kept
// connection is closed once it has been idle for TransSettings::connectionIdleMs, when the
// queue's destination changes, and when the queue goes; one that the peer closed or wrote to
// between two transactions is closed before the next is sent, which then goes on a new
// connection with a new credential, so that no transaction is lost or sent twice for it.

#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "util/string.h"

class GnSocket;
class Machine;
class OutboundTransAction;

class MachineQueue {
public:
    enum Kind {
        LOCAL = 0,          // local processing: no connection
        SCHEDD_STREAM = 1,  // the machine's job-queue daemon
        STARTD_STREAM = 2,  // the machine's execution daemon
        MASTER_STREAM = 3,  // the machine's master daemon
        MASTER_DGRAM = 4,   // the machine's master daemon, by datagram
        CM_STREAM = 5,      // a central manager on the machine
        REGMGR_STREAM = 6,  // a region manager on the machine
        RESD_STREAM = 7,    // a resource manager on the machine
        KINDS = 8
    };

    // The queue of one kind towards machine (not referenced: the machine owns its queues).
    // The destination is the machine's name and the port of the kind's daemon.
    MachineQueue(Kind kind, Machine* machine);
    // Purges what is still queued and waits for the running attempt to end.
    virtual ~MachineQueue();
    MachineQueue(const MachineQueue&) = delete;
    MachineQueue& operator=(const MachineQueue&) = delete;

    // Queues t; 1 when queued, 0 when refused (null, or the queue is being deleted: t is then
    // released). machine names the peer when the queue serves no machine of its own.
    virtual int enqueue(OutboundTransAction* t, Machine* machine);
    // Takes t off the queue: a queued transaction leaves at once, the running one after its
    // attempt, without retry. 1 when t was found.
    int remove(OutboundTransAction* t);
    // Takes every queued transaction off; returns how many.
    int purge();
    // purge, and the transaction being attempted leaves after its attempt without a retry
    // (a wait for the retry ends at once): the queue is idle once that attempt ends.
    int purgeAll();
    // Queued and running transactions (one that is being released still counts).
    int pending();
    // Waits up to ms for the queue to have nothing queued or running, and the last transaction
    // released; true when it has not.
    bool waitIdle(int ms);

    // Where the queue connects: a Unix socket when unix_path is given, else host and port.
    void setDestination(const char* host, int port, const char* unix_path = nullptr);
    void setRetryDelay(int ms);
    // The most transactions sent at once (at least 1; kDefaultLanes for a stream queue, 1
    // for the local and datagram queues). Lanes already running stay until the queue goes.
    void setLanes(int n);
    int lanes();
    static constexpr int kDefaultLanes = 8;
    // The worker threads the local-processing queues of the process share.
    static constexpr int kLocalWorkers = 8;
    // The address the queue's connections and datagrams are sent from, in place of the
    // process's own address (GnSocket); set before the first transaction is queued.
    void setSource(const sockaddr* addr, socklen_t len);

    Kind kind() const { return kind_; }
    Machine* machine() const { return machine_; }
    const string& host() const { return host_; }
    int port() const { return port_; }
    static const char* kindName(Kind k);

private:
    // A transaction taken off the queue by a lane: while it is attempted (t set) and while it
    // is released (t null, its key still busy).
    struct Running {
        OutboundTransAction* t = nullptr;
        string key;
        bool removed = false;
    };

    // A lane's connection kept for its next transaction, with the credential that proved it and
    // where it leads.
    struct KeptConnection {
        GnSocket* sock = nullptr;
        string credential;
        string host;
        int port = 0;
        string unix_path;
        int64_t idle_since_ms = 0;
        // The last attempt went out on this connection, kept from before, and failed because the
        // peer reset it.
        bool reuse_failed = false;
        void close();
        ~KeptConnection() { close(); }
    };

    // purge (running_too false) and purgeAll (true) under one hold of the queue's lock.
    int purgeQueued(bool running_too);
    static void body(void* self);
    void run();
    // A local queue's turn on a shared worker: runs its next transaction, then queues it for
    // another turn while it has more.
    void runLocalTurn();
    // Attempts the transaction taken off the queue (retrying as its reInit says) and lets it go.
    void runTaken(Running& mine, KeptConnection* kept);
    // With m_ held: the first queued transaction that may start now, or q_.end().
    std::deque<OutboundTransAction*>::iterator nextToSend();
    // With m_ held: takes the queued transaction at `it` off the queue as `mine`, running.
    void take(std::deque<OutboundTransAction*>::iterator it, Running& mine);
    // With m_ held: starts a lane when none runs, or when a transaction could start and no
    // lane waits for one; false when the first lane cannot be started.
    bool growLanes();
    int attempt(OutboundTransAction* t, KeptConnection* kept);
    int sendDatagram(OutboundTransAction* t);
    // On the lane's kept connection when it may serve, else on a new one (kept may be null: a
    // connection for this transaction alone).
    int sendStream(OutboundTransAction* t, KeptConnection* kept);

    Kind kind_;
    Machine* machine_;
    string host_;
    int port_ = 0;
    string unix_path_;
    int retry_delay_ms_;
    sockaddr_storage source_{};
    socklen_t source_len_ = 0;

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<OutboundTransAction*> q_;
    std::vector<Running*> running_;  // each owned by its lane's stack
    int lanes_;
    int idle_ = 0;  // lanes waiting for a transaction
    bool stop_ = false;
    bool scheduled_ = false;  // a local queue waiting for, or having, a worker's turn
    std::vector<std::thread> threads_;

    friend struct LocalWorkers;
};

#endif
