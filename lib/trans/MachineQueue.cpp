#include "trans/MachineQueue.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "thread/Clock.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "trans/OutboundTransAction.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"
#include "trans/TransactionName.h"

namespace {

int defaultPort(MachineQueue::Kind k) {
    const TransSettings& s = TransSettings::current();
    switch (k) {
    case MachineQueue::SCHEDD_STREAM: return s.scheddStreamPort();
    case MachineQueue::STARTD_STREAM: return s.startdStreamPort();
    case MachineQueue::MASTER_STREAM: return s.masterStreamPort();
    case MachineQueue::MASTER_DGRAM: return s.masterDgramPort();
    case MachineQueue::CM_STREAM: return s.streamPort();
    case MachineQueue::REGMGR_STREAM: return s.regmgrStreamPort();
    case MachineQueue::RESD_STREAM: return s.resdStreamPort();
    default: return 0;
    }
}

const char* txName(OutboundTransAction* t) { return transaction_name(static_cast<AllCommands>(t->command())); }

}  // namespace

// The workers the local-processing queues share, and the queues waiting for a turn. Made once
// and never deleted: its workers wait on it for as long as the process runs.
struct LocalWorkers {
    std::mutex m;
    std::condition_variable cv;
    std::deque<MachineQueue*> ready;
    int workers = 0;
    int idle = 0;

    static LocalWorkers& get() {
        static LocalWorkers* w = new LocalWorkers;
        return *w;
    }

    // Queues q for a turn, starting a worker when none is free and there may be more; false
    // when no worker runs and none could be started.
    bool schedule(MachineQueue* q) {
        std::lock_guard<std::mutex> g(m);
        ready.push_back(q);
        if (idle < static_cast<int>(ready.size()) && workers < MachineQueue::kLocalWorkers) {
            std::thread th = Thread::start_library_thread("local queues", &LocalWorkers::body, this);
            if (th.joinable()) {
                th.detach();
                workers++;
            }
        }
        if (workers == 0) {
            ready.pop_back();
            return false;
        }
        cv.notify_one();
        return true;
    }

    static void body(void* self) { static_cast<LocalWorkers*>(self)->loop(); }
    void loop() {
        for (;;) {
            MachineQueue* q;
            {
                std::unique_lock<std::mutex> g(m);
                ++idle;
                cv.wait(g, [this] { return !ready.empty(); });
                --idle;
                q = ready.front();
                ready.pop_front();
            }
            q->runLocalTurn();
        }
    }
};

namespace {
// The local queue whose turn this worker runs.
thread_local MachineQueue* t_local_turn = nullptr;
}  // namespace

MachineQueue::MachineQueue(Kind kind, Machine* machine)
    : kind_(kind), machine_(machine), port_(defaultPort(kind)),
      retry_delay_ms_(TransSettings::current().retry_delay_ms),
      lanes_(kind == LOCAL || kind == MASTER_DGRAM ? 1 : kDefaultLanes) {
    if (machine_) host_ = machine_->name();
}

MachineQueue::~MachineQueue() {
    std::deque<OutboundTransAction*> left;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
        left.swap(q_);
        threads.swap(threads_);
    }
    cv_.notify_all();
    for (OutboundTransAction* t : left) {
        t->dequeued();
        t->rel_ref("MachineQueue");
    }
    // A turn waiting for a worker or under way ends before the queue goes (the worker finds
    // the queue stopped); one the destructor runs in itself cannot be waited for.
    if (t_local_turn != this) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return !scheduled_; });
    }
    for (std::thread& th : threads) {
        if (th.get_id() == std::this_thread::get_id())
            th.detach();
        else
            th.join();
    }
}

const char* MachineQueue::kindName(Kind k) {
    switch (k) {
    case LOCAL: return "local";
    case SCHEDD_STREAM: return "schedd stream";
    case STARTD_STREAM: return "startd stream";
    case MASTER_STREAM: return "master stream";
    case MASTER_DGRAM: return "master datagram";
    case CM_STREAM: return "central manager stream";
    case REGMGR_STREAM: return "region manager stream";
    case RESD_STREAM: return "resource manager stream";
    default: return "unknown";
    }
}

void MachineQueue::setDestination(const char* host, int port, const char* unix_path) {
    std::lock_guard<std::mutex> g(m_);
    host_ = host ? host : "";
    port_ = port;
    unix_path_ = unix_path ? unix_path : "";
}

void MachineQueue::setRetryDelay(int ms) {
    std::lock_guard<std::mutex> g(m_);
    retry_delay_ms_ = ms < 0 ? 0 : ms;
}

void MachineQueue::setLanes(int n) {
    std::lock_guard<std::mutex> g(m_);
    lanes_ = n < 1 ? 1 : n;
}

int MachineQueue::lanes() {
    std::lock_guard<std::mutex> g(m_);
    return lanes_;
}

void MachineQueue::setSource(const sockaddr* addr, socklen_t len) {
    std::lock_guard<std::mutex> g(m_);
    source_len_ = addr && len > 0 && len <= sizeof source_ ? len : 0;
    source_ = sockaddr_storage{};
    if (source_len_) std::memcpy(&source_, addr, len);
}

std::deque<OutboundTransAction*>::iterator MachineQueue::nextToSend() {
    if (stop_) return q_.end();
    // Nothing starts beside a transaction without a key, nor beyond the lanes there are.
    if (static_cast<int>(running_.size()) >= lanes_) return q_.end();
    for (const Running* r : running_)
        if (r->key.empty()) return q_.end();
    for (auto it = q_.begin(); it != q_.end(); ++it) {
        const string& key = (*it)->orderKey();
        // One without a key waits for everything before it and holds back everything after it.
        if (key.empty()) return it == q_.begin() && running_.empty() ? it : q_.end();
        // The first queued one of its key: the ones after it of that key wait behind it.
        bool busy = false;
        for (const Running* r : running_) busy = busy || r->key == key;
        if (!busy) return it;
    }
    return q_.end();
}

void MachineQueue::take(std::deque<OutboundTransAction*>::iterator it, Running& mine) {
    mine.t = *it;
    mine.key = mine.t->orderKey();
    q_.erase(it);
    running_.push_back(&mine);
}

bool MachineQueue::growLanes() {
    if (stop_) return false;
    if (kind_ == LOCAL) {
        // A turn on the shared workers; the turn under way or already waiting takes what follows.
        if (scheduled_) return true;
        scheduled_ = LocalWorkers::get().schedule(this);
        return scheduled_;
    }
    if (!threads_.empty() && (idle_ > 0 || static_cast<int>(threads_.size()) >= lanes_ || nextToSend() == q_.end()))
        return true;
    std::thread th = Thread::start_library_thread("MachineQueue", &MachineQueue::body, this);
    if (!th.joinable()) return !threads_.empty();
    threads_.push_back(std::move(th));
    return true;
}

int MachineQueue::enqueue(OutboundTransAction* t, Machine* machine) {
    if (!t) return 0;
    {
        std::lock_guard<std::mutex> g(m_);
        // Already waiting here: one place in the queue is enough.
        if (!stop_ && std::find(q_.begin(), q_.end(), t) != q_.end()) return 1;
        if (!machine_ && machine) {
            machine_ = machine;
            if (host_.empty()) host_ = machine->name();
        }
    }
    t->get_ref("MachineQueue");
    t->enqueued(this);
    {
        std::lock_guard<std::mutex> g(m_);
        if (!stop_) {
            q_.push_back(t);
            if (growLanes()) {
                cv_.notify_all();
                return 1;
            }
            q_.pop_back();
            dprintfx(D_ALWAYS, "%s: cannot start the %s queue thread for %s.\n",
                     "virtual int MachineQueue::enqueue(OutboundTransAction*, Machine*)", kindName(kind_),
                     host_.c_str());
        }
    }
    t->dequeued();
    t->rel_ref("MachineQueue");
    return 0;
}

int MachineQueue::remove(OutboundTransAction* t) {
    {
        std::lock_guard<std::mutex> g(m_);
        for (Running* r : running_) {
            if (r->t == t) {
                r->removed = true;
                cv_.notify_all();
                return 1;
            }
        }
        auto it = std::find(q_.begin(), q_.end(), t);
        if (it == q_.end()) return 0;
        q_.erase(it);
    }
    cv_.notify_all();
    t->dequeued();
    t->rel_ref("MachineQueue");
    return 1;
}

int MachineQueue::purge() { return purgeQueued(false); }

int MachineQueue::purgeAll() { return purgeQueued(true); }

int MachineQueue::purgeQueued(bool running_too) {
    std::deque<OutboundTransAction*> gone;
    {
        // One hold of the lock for both: a thread that took a queued transaction between the
        // marking and the emptying would attempt it, unmarked, for as long as it fails.
        std::lock_guard<std::mutex> g(m_);
        if (running_too)
            for (Running* r : running_)
                if (r->t) r->removed = true;
        gone.swap(q_);
    }
    cv_.notify_all();
    for (OutboundTransAction* t : gone) {
        t->dequeued();
        t->rel_ref("MachineQueue");
    }
    return static_cast<int>(gone.size());
}

int MachineQueue::pending() {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(q_.size() + running_.size());
}

bool MachineQueue::waitIdle(int ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return q_.empty() && running_.empty(); });
}

void MachineQueue::body(void* self) { static_cast<MachineQueue*>(self)->run(); }

void MachineQueue::run() {
    Thread::running()->set_machine(machine_);
    {
        std::lock_guard<std::mutex> g(m_);
        if (source_len_) GnSocket::setThreadOwnAddress(reinterpret_cast<const sockaddr*>(&source_), source_len_);
    }
    KeptConnection kept;
    for (;;) {
        Running mine;
        bool idle_close = false;
        {
            std::unique_lock<std::mutex> g(m_);
            ++idle_;
            auto work = [this] { return stop_ || nextToSend() != q_.end(); };
            if (!kept.sock) {
                cv_.wait(g, work);
            } else {
                // The kept connection is closed once it has been idle its time.
                const int idle_ms = TransSettings::current().connectionIdleMs();
                const auto left = std::chrono::milliseconds(kept.idle_since_ms + idle_ms - Clock::steady_ms());
                idle_close = !cv_.wait_for(g, left, work);
            }
            --idle_;
            if (stop_) return;
            if (!idle_close) {
                take(nextToSend(), mine);
                // What can go beside this one gets a lane of its own.
                growLanes();
            }
        }
        if (idle_close) {
            kept.close();
            continue;
        }
        runTaken(mine, &kept);
    }
}

void MachineQueue::KeptConnection::close() {
    delete sock;
    sock = nullptr;
    credential.clear();
}

void MachineQueue::runLocalTurn() {
    Running mine;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = nextToSend();
        if (it == q_.end()) {
            scheduled_ = false;
            cv_.notify_all();  // under the lock: the queue may be deleted once it is released
            return;
        }
        take(it, mine);
    }
    t_local_turn = this;
    Thread::running()->set_machine(machine_);
    runTaken(mine, nullptr);
    t_local_turn = nullptr;
    std::lock_guard<std::mutex> g(m_);
    // Another turn while there is more, behind the other queues' turns.
    if (!stop_ && nextToSend() != q_.end() && LocalWorkers::get().schedule(this)) return;
    scheduled_ = false;
    cv_.notify_all();  // under the lock: the queue may be deleted once it is released
}

void MachineQueue::runTaken(Running& mine, KeptConnection* kept) {
    OutboundTransAction* t = mine.t;
    for (int failures = 0;;) {
        t->start();
        if (attempt(t, kept)) break;
        {
            std::lock_guard<std::mutex> g(m_);
            if (mine.removed || stop_) break;
        }
        // A kept connection that the peer reset between two transactions (closed with our bytes
        // unread) fails the first one sent on it; that says nothing of the peer, so the
        // transaction goes again at once on a new connection, as a first attempt.
        if (kept && kept->reuse_failed) {
            dprintfx(D_FULLDEBUG, "Transaction %s to %s failed on a kept connection; sent again on a new one.\n",
                     txName(t), host_.c_str());
            continue;
        }
        ++failures;
        if (!t->reInit(failures)) {
            dprintfx(D_FULLDEBUG, "Transaction %s to %s given up after %d failed attempts.\n", txName(t),
                     host_.c_str(), failures);
            break;
        }
        std::unique_lock<std::mutex> g(m_);
        if (cv_.wait_for(g, std::chrono::milliseconds(retry_delay_ms_), [&] { return mine.removed || stop_; })) break;
    }
    // The transaction is no longer the one attempted (remove finds it no more), but it has
    // left only once it is told so and the queue's reference is gone: until then pending and
    // waitIdle still count it, and the next one of its key waits.
    {
        std::lock_guard<std::mutex> g(m_);
        mine.t = nullptr;
    }
    t->dequeued();
    t->rel_ref("MachineQueue");
    std::lock_guard<std::mutex> g(m_);
    running_.erase(std::find(running_.begin(), running_.end(), &mine));
    cv_.notify_all();
}

int MachineQueue::attempt(OutboundTransAction* t, KeptConnection* kept) {
    t->status = 1;
    if (kept) kept->reuse_failed = false;
    if (kind_ == LOCAL) {
        t->stream = nullptr;
        t->executeCommand();
    } else if (kind_ == MASTER_DGRAM || t->socketType() == GN_DGRAM_SOCKET) {
        sendDatagram(t);
    } else {
        sendStream(t, kept);
    }
    if (machine_) {
        machine_->transactionCounter().incrData(TransActionCounter::OUTBOUND);
        if (t->status == 0) machine_->transactionCounter().incrData(TransActionCounter::FAILED_OUTBOUND);
    }
    return t->status != 0;
}

int MachineQueue::sendStream(OutboundTransAction* t, KeptConnection* kept) {
    string host, unix_path, error;
    int port;
    {
        std::lock_guard<std::mutex> g(m_);
        host = host_;
        port = port_;
        unix_path = unix_path_;
    }
    const TransSettings& cfg = TransSettings::current();
    bool unix_socket = !unix_path.empty();
    const int idle_ms = kept ? cfg.connectionIdleMs() : 0;
    GnSocket* sock = nullptr;
    string credential;
    if (kept && kept->sock) {
        // The kept connection serves while it leads where the queue does, has not been idle too
        // long, and the peer has neither closed it nor written to it since the last answer (an
        // unread byte would be taken for the next answer).
        if (idle_ms > 0 && kept->host == host && kept->port == port && kept->unix_path == unix_path &&
            Clock::steady_ms() - kept->idle_since_ms < idle_ms && kept->sock->waitReadable(0) == 0) {
            sock = kept->sock;
            kept->sock = nullptr;
            credential = kept->credential;
        } else {
            kept->close();
        }
    }
    const bool reused = sock != nullptr;
    if (!sock)
        sock = unix_socket ? GnSocket::connectUnix(unix_path.c_str(), &error)
                           : GnSocket::connectTcp(host.c_str(), port, cfg.connect_timeout_ms, &error);
    if (!sock) {
        if (machine_) machine_->transactionCounter().incrData(TransActionCounter::FAILED_CONNECTIONS);
        dprintfx(D_ALWAYS, "Cannot connect to %s %s for transaction %s: %s\n", host.c_str(),
                 unix_socket ? unix_path.c_str() : string(port).c_str(), txName(t), error.c_str());
        t->status = 0;
        return 0;
    }
    if (machine_ && !reused) machine_->transactionCounter().incrData(TransActionCounter::CONNECTIONS);
    GnStream s(sock, cfg.read_timeout_ms);
    // The order's body may depend on what the peer speaks: the version it last announced.
    if (machine_) s.setRemoteVersion(machine_->getLastKnownVersion());
    const bool header_sent = PeerIdentity::writeHeader(s, unix_socket, t->routeFlag(), credential, error);
    if (!header_sent) {
        dprintfx(D_ALWAYS, "Cannot send transaction %s to %s: %s\n", txName(t), host.c_str(), error.c_str());
        t->status = 0;
    } else {
        t->stream = &s;
        t->executeCommand();
        t->stream = nullptr;
    }
    // A failure on a kept connection that the peer reset is the connection's: the peer closed it
    // with the transaction's bytes unread. A clean close after reading them (a peer that took the
    // order and did not answer) or a refusal over a sound connection is the transaction's own.
    if (reused && !t->status) kept->reuse_failed = s.socket() && s.socket()->resetByPeer();
    if (!header_sent) return 0;
    // The connection is kept for the lane's next transaction when this one's command may share it
    // and the exchange ended well: both ends are then between two transactions.
    if (idle_ms > 0 && t->status && t->keepsConnection() && s.socket() && s.get_fd() >= 0 &&
        !s.socket()->writeTimedOut()) {
        kept->sock = s.releaseSocket();
        kept->credential = credential;
        kept->host = host;
        kept->port = port;
        kept->unix_path = unix_path;
        kept->idle_since_ms = Clock::steady_ms();
    }
    return t->status;
}

int MachineQueue::sendDatagram(OutboundTransAction* t) {
    string host, error;
    int port;
    {
        std::lock_guard<std::mutex> g(m_);
        host = host_;
        port = port_;
    }
    datum none;
    GnStream s(&none, false);
    if (!PeerIdentity::writeHeader(s, false, t->routeFlag(), error)) {
        dprintfx(D_ALWAYS, "Cannot send transaction %s to %s: %s\n", txName(t), host.c_str(), error.c_str());
        t->status = 0;
        return 0;
    }
    t->stream = &s;
    t->executeCommand();
    t->stream = nullptr;
    if (!t->status) return 0;
    const std::vector<char>& bytes = s.output();
    if (!GnSocket::sendDatagram(host.c_str(), port, bytes.data(), bytes.size(), &error)) {
        dprintfx(D_ALWAYS, "Cannot send transaction %s to %s by datagram: %s\n", txName(t), host.c_str(),
                 error.c_str());
        t->status = 0;
    }
    return t->status;
}
