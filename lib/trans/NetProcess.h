#ifndef GANTREL_TRANS_NETPROCESS_H
#define GANTREL_TRANS_NETPROCESS_H

// NetProcess: the process framework every daemon and command is built on.
//
// `main` runs the start-up hooks once, in this order: initialize, config (holding the
// configuration lock for reading), set_sigs, startThreads; then it serves until shutdown.
// The listeners (the stream port, other ports such as the collector's, the Unix socket and the
// datagram port) accept connections and hand each to a connection thread: the connection's
// first record establishes the peer's identity and carries the command word; the command
// table's driver for the command id then serves the request. A connection from a host the
// process does not serve (peerHostKnown), one whose identity cannot be established, one
// whose id has no driver, or one from a sender the id's entry does not take, reaches no
// driver and is logged (by its source: SourceRefusals).
//
// Connection threads: a connection is served on one of them from its first record to the end
// of its transaction (a slow peer holds up that thread only). Between two transactions a kept
// connection (CommandTable::keepConnection) has no thread: its socket is watched in the
// process's epoll set, in which the connection threads without work wait, and the thread that
// its peer's next record wakes serves it (a connection whose peer closed it, or whose wait,
// TransSettings::keptConnectionWaitMs, ran out, is closed). While it waits it keeps its socket
// and the identity it proved, not its stream's buffers. A thread that takes a connection starts
// another when none is left waiting, so that one always waits while there is work; one that
// has had nothing to serve for a while ends.
//
// Connection bounds (TransSettings): all connections served at once; of those, the ones whose
// peer is not yet known (bounded also by the first-record deadline); and, once the peer has
// proved who it is, the connections of that one peer (its user on its machine). A connection
// past the first two is closed when it is accepted; one past its peer's bound waits its turn
// behind the peer's earlier ones and is closed only when its deadline passes first. A peer that
// takes none of an answer for the write time-out is dropped.
// Registered signals reach the signal hooks on the signal thread.

#include <sys/socket.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "thread/SemaphoreConfig.h"
#include "trans/CommandTable.h"
#include "trans/ListenInfo.h"
#include "trans/SourceRefusals.h"
#include "util/string.h"

class GnSocket;
class GnStream;
class Machine;

class NetProcess {
public:
    NetProcess();
    virtual ~NetProcess();
    NetProcess(const NetProcess&) = delete;
    NetProcess& operator=(const NetProcess&) = delete;

    // Runs the start-up hooks and serves until shutdown; returns 0 then.
    virtual int main(int argc, char** argv);

    // Start-up hooks.
    virtual void initialize(int argc, char** argv);
    virtual void config() {}
    virtual void set_sigs();
    // The default starts the listeners the naming hooks ask for.
    virtual void startThreads();
    virtual void listen() {}
    // Told the result of each listener's opening: 0 listening, -1 failed.
    virtual void handleOpenReturn(int) {}
    // Whether requests from the host (the name the listener gives the peer: this host's
    // official name on the Unix socket) are served at all. A connection from a host the
    // process does not serve reaches no driver: it is closed with a log line. The default
    // serves every host. Called before a connection's (or a datagram's) first record is read.
    virtual bool peerHostKnown(const string&) { return true; }

    // What and where the process serves.
    virtual const char* netprocessService() { return nullptr; }
    virtual int netprocessStreamPort() { return 0; }
    virtual int netprocessDgramPort() { return 0; }
    virtual const char* netprocessUnixPath() { return nullptr; }
    virtual const char* netprocessUnixDgramPath() { return nullptr; }

    // Signal hooks, called on the signal thread for the registered signals.
    virtual void handleSigint() {}
    virtual void handleSigterm() {}
    virtual void handleSighup() {}
    virtual void handleSigquit() {}
    virtual void handleSigtstp() {}
    virtual void handleSigusr1() {}
    virtual void handleSigusr2() {}
    virtual void handleSigcont() {}
    virtual void handleSigpipe() {}
    // From now on sig reaches its hook. 0 on success.
    int registerSignal(int sig);

    // Listeners. Each opens its socket at once (the port is listening when the call
    // returns) and serves it on a thread of its own.
    void startStreamConnectionThread();
    void startStreamConnectionThread(InetListenInfo* info);
    void startStreamConnectionThread(InetListenInfo& info) { startStreamConnectionThread(&info); }
    void startUnixConnectionThread();
    void startDgramConnectionThread();
    InetListenInfo& streamListenInfo() { return stream_listen_; }
    UnixListenInfo& unixListenInfo() { return unix_listen_; }
    InetListenInfo& dgramListenInfo() { return dgram_listen_; }

    // Stops every listener, waits for the connections being served and lets main return.
    // Returns; a caller that is to end the process exits afterwards.
    virtual void shutdown();
    bool shuttingDown();

    // Serves one request already read up to its command word: the driver of its command id,
    // or none (logged). A sender the id's entry does not take (CommandSenders, with the
    // stream's authenticated user) reaches no driver either: the refusal is logged with the
    // command, the peer machine and the sender's identity, and the requester gets the entry's
    // refusal answer when it has one; nothing of the body is read. Returns the driver's result,
    // 0 without one.
    int dispatch(GnStream& stream, Machine* machine, void* context);
    // Whether the stream's user is an administrator for that check. The default takes the
    // identity's own flag (GANTR_ADMIN).
    virtual bool senderIsAdministrator(const GnStream& stream);

    // The command table; the process owns it (a new one replaces and deletes the old).
    CommandTable* commandTable() const { return command_table_; }
    void setCommandTable(CommandTable* t);

    static int setEuid(uid_t uid);
    static int unsetEuid();

    // The process configuration lock "Configuration".
    SemaphoreConfig config_lock;

    static NetProcess* theNetProcess;
    // The local host's name.
    static string OfficialHostname;
    // The name the process gives an accepted TCP peer of that address (and that a peer gives
    // this host when it connects from that address).

protected:
    struct Connection;
    class RefusalLog;
    static void workerBody(void* arg);
    static void workerEnded(void* arg);
    static void streamListenBody(void* arg);
    static void unixListenBody(void* arg);
    static void dgramListenBody(void* arg);
    static void signalHook(int sig);
    // A connection thread's life: waits in the epoll set for a connection handed over or a
    // parked one whose peer wrote, and serves it; ends once it has waited its time without one
    // (unless it is one of the last few) or the process shuts down.
    void workLoop();
    // Serves the connection from its next first record (its first, or the next of a kept one)
    // until it ends or waits for its peer's next transaction (then it is parked).
    void serveConnection(Connection* c);
    // Reads the connection's first record's header and gives it its place among its peer's
    // connections; false (logged) when the connection is to end.
    bool openTransaction(Connection* c);
    // Closes the connection and lets it go; slotted: it still holds a place among its peer's.
    void endConnection(Connection* c, bool slotted);
    // With m_ held: the epoll set and its event descriptor, made at the first use; false when
    // they cannot be made.
    bool ensurePollSet();
    // With m_ held: hands the connection to a connection thread. False when no thread serves and
    // none could be started.
    bool handOver(Connection* c);
    // With m_ held: starts a connection thread when none waits for work; false when none could be
    // started.
    bool keepThreadWaiting();
    // Between two transactions of a kept connection: the connection waits in the epoll set until
    // its peer writes, closes it or its wait runs out. Ends it when that cannot be.
    void park(Connection* c);
    // With m_ held: the parked connection waits no more (its descriptor stays in the set,
    // disarmed, until it is closed).
    void unpark(Connection* c);
    void acceptLoop(ListenInfo* info, bool unix_socket);
    void dgramLoop(InetListenInfo* info);
    // Hands the connection to a connection thread, or closes it at once when it is past the
    // connection limits (the reason is returned then; null otherwise).
    const char* spawnConnection(GnSocket* sock, ListenInfo* info, bool unix_socket);
    // Before the next accept: while serve_at_once connections are served, waits for one of
    // them to end, so that a burst of peers waits in the listen backlog and not in threads of
    // its own. When none ends within serve_wait_ms the bound is lifted until the count falls
    // below it again: served connections that wait on one still in the backlog cannot hold it
    // off.
    void awaitServiceRoom();
    // A place among the connections the identified peer has served at once: at once when it
    // has fewer than its bound and none waits, else in turn after those that wait, for at most
    // what is left of the first record's deadline (which the wait then does not use up). False
    // when the wait ended without a place (the deadline, a shutdown).
    bool takePeerSlot(const std::string& peer, GnStream& s);
    // One served connection of the peer has ended (under m_).
    void leftPeer(const std::string& peer);
    // The refusal log of the listener, made on first use.
    RefusalLog* refusalLog(ListenInfo* info);
    // Starts the listener's thread and registers the listener for shutdown: 1 done, 0 not
    // started because a shutdown has begun (its socket is closed), -1 the thread did not start.
    int launchListener(ListenInfo* info, const char* name, void (*body)(void*));

    InetListenInfo stream_listen_;
    UnixListenInfo unix_listen_;
    InetListenInfo dgram_listen_;

private:
    CommandTable* command_table_ = nullptr;
    // Lock rule: m_ guards everything below; it is held only to read or change them, never
    // across a socket wait, and cv_ waits give it up. Waiters on cv_ are woken under it. The
    // refusal logs have locks of their own, taken after m_ when both are held.
    std::mutex m_;
    std::condition_variable cv_;
    // main's own wait for the end of the shutdown: cv_ is woken at every transaction's end on a
    // kept connection, which must not wake the main thread each time.
    std::condition_variable stopped_cv_;
    std::vector<ListenInfo*> listeners_;
    std::set<GnSocket*> connections_;
    // The identified peers with connections served or waiting, by their user and machine.
    struct PeerSlots {
        int served = 0;
        std::deque<uint64_t> waiting;  // the tickets of the connections waiting, oldest first
    };
    std::map<std::string, PeerSlots> peers_;
    uint64_t next_ticket_ = 0;
    std::map<ListenInfo*, std::unique_ptr<RefusalLog>> refusals_;
    // The refused connections and datagrams whose peer did not prove who it is, by source; it
    // has a lock of its own, taken alone.
    SourceRefusals unidentified_;
    int pending_ = 0;  // connections whose first record's header has not been read
    int active_ = 0;   // connections served, waiting for a thread or parked
    // Connections handed over and waiting for a connection thread, oldest first; the event
    // descriptor counts one for each.
    std::deque<Connection*> ready_;
    // The connection threads: running (until their exit hook), and of those the ones waiting for
    // work and the ones that have decided to end.
    int workers_ = 0;
    int idle_workers_ = 0;
    int leaving_workers_ = 0;
    // The parked connections (kept ones waiting for their peer's next transaction), by the key
    // their epoll events carry, and by when their wait runs out. The oldest is closed to make
    // room when a new connection finds the total at its bound.
    std::map<uint64_t, Connection*> parked_;
    std::multimap<int64_t, uint64_t> park_deadlines_;
    uint64_t next_park_key_ = 1;
    // The epoll set the waiting connection threads share, and the event descriptor in it (key
    // 0) that counts the connections handed over.
    int epoll_fd_ = -1;
    int wake_fd_ = -1;
    bool serve_bound_lifted_ = false;
    int room_waiters_ = 0;  // listeners waiting in awaitServiceRoom
    bool shutting_down_ = false;
    bool stopped_ = false;
};

#endif
