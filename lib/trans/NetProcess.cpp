#include "trans/NetProcess.h"

#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "thread/Clock.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"
#include "trans/TransactionName.h"

NetProcess* NetProcess::theNetProcess = nullptr;
string NetProcess::OfficialHostname;

namespace {

// True on a thread that serves a connection of this process.
thread_local bool t_connection_thread = false;

// Peers that connect while the connections served at once are at their bound wait in the
// listen backlog; the kernel clamps this to its own maximum. A short backlog drops a burst's
// connection requests, and each dropped one waits a second or more for the peer's retry.
constexpr int kListenBacklog = 4096;

string localHostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return string("localhost");
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    string name(buf);
    if (getaddrinfo(buf, nullptr, &hints, &res) == 0 && res) {
        if (res->ai_canonname && *res->ai_canonname) name = res->ai_canonname;
        freeaddrinfo(res);
    }
    return name;
}

// Makes the directory of a Unix socket when it is missing, and refuses one in which others
// could put something in the socket's place: one that others than its owner may write, unless
// it has the sticky bit and root or this process's user owns it.
bool checkSocketDirectory(const char* path, string& error) {
    std::string dir(path);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : dir.substr(0, slash);
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // Every local user reaches the socket through it, whatever the umask.
        ::chmod(dir.c_str(), 0755);
    } else if (errno != EEXIST) {
        error = string("cannot make the directory ") + dir.c_str() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = string(dir.c_str()) + " is not a directory";
        return false;
    }
    bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    bool sticky = (st.st_mode & S_ISVTX) != 0 && (st.st_uid == 0 || st.st_uid == ::geteuid());
    if (othersWrite && !sticky) {
        error = string("the directory ") + dir.c_str() + " may be written by others";
        return false;
    }
    return true;
}

}  // namespace

// Refused connections of one listener, logged at most once a second with their count and the
// last one's reason. The listener and its connection threads note refusals; the lock guards the
// count and is held to write its line.
class NetProcess::RefusalLog {
public:
    explicit RefusalLog(const std::string& listener) : listener_(listener) {}
    void note(const std::string& why) {
        std::lock_guard<std::mutex> hold(lock_);
        ++count_;
        why_ = why;
        flushHeld(false);
    }
    // Writes the count when there is one and a second has passed since the last line (or
    // always, with force).
    void flush(bool force) {
        std::lock_guard<std::mutex> hold(lock_);
        flushHeld(force);
    }

private:
    void flushHeld(bool force) {
        if (count_ == 0) return;
        int64_t now = Clock::steady_ms();
        if (!force && last_ms_ >= 0 && now - last_ms_ < 1000) return;
        dprintfx(D_ALWAYS, "Refused %d connection(s) on %s: %s.\n", count_, listener_.c_str(), why_.c_str());
        last_ms_ = now;
        count_ = 0;
    }

    const std::string listener_;
    std::mutex lock_;
    int count_ = 0;
    std::string why_;
    int64_t last_ms_ = -1;
};

// One accepted connection, from its acceptance to its end. Its socket is its stream's while the
// stream exists; a parked connection has given its stream up and keeps the socket and the
// identity the stream had.
struct NetProcess::Connection {
    Connection(GnSocket* s, ListenInfo* l, bool unix) : sock(s), info(l), unix_socket(unix) {}
    GnSocket* sock;
    ListenInfo* info;
    bool unix_socket;
    std::unique_ptr<GnStream> stream;
    // Once the first record's header is read: the peer's host, the credential that proved the
    // connection, the peer (its user on its host) and its machine (referenced).
    bool identified = false;
    string host;
    string credential;
    std::string peer;
    Machine* machine = nullptr;
    string user;
    bool admin = false;
    string identity;
    // Its descriptor is in the epoll set; while parked, its key there and when its wait runs out.
    bool registered = false;
    uint64_t park_key = 0;
    std::multimap<int64_t, uint64_t>::iterator deadline;
};

struct ListenStart {
    NetProcess* process;
    ListenInfo* info;
};

NetProcess::NetProcess() {
    if (OfficialHostname.empty()) OfficialHostname = localHostName();
}

NetProcess::~NetProcess() {
    shutdown();
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    setCommandTable(nullptr);
    if (theNetProcess == this) theNetProcess = nullptr;
}

void NetProcess::setCommandTable(CommandTable* t) {
    if (t == command_table_) return;
    delete command_table_;
    command_table_ = t;
}

int NetProcess::main(int argc, char** argv) {
    theNetProcess = this;
    initialize(argc, argv);
    CONFIG_READ_LOCK(config_lock);
    config();
    set_sigs();
    startThreads();
    CONFIG_UNLOCK(config_lock);
    std::unique_lock<std::mutex> g(m_);
    stopped_cv_.wait(g, [this] { return stopped_; });
    return 0;
}

void NetProcess::initialize(int, char**) { theNetProcess = this; }

void NetProcess::set_sigs() { Thread::origin_thread->set_signal_disposition(SIGPIPE); }

void NetProcess::startThreads() {
    if (netprocessStreamPort() > 0) startStreamConnectionThread();
    if (netprocessUnixPath()) startUnixConnectionThread();
    if (netprocessDgramPort() > 0) startDgramConnectionThread();
}

int NetProcess::registerSignal(int sig) { return Thread::register_signal_handler(sig, &NetProcess::signalHook); }

void NetProcess::signalHook(int sig) {
    NetProcess* p = theNetProcess;
    if (!p) return;
    switch (sig) {
    case SIGINT: p->handleSigint(); break;
    case SIGTERM: p->handleSigterm(); break;
    case SIGHUP: p->handleSighup(); break;
    case SIGQUIT: p->handleSigquit(); break;
    case SIGTSTP: p->handleSigtstp(); break;
    case SIGUSR1: p->handleSigusr1(); break;
    case SIGUSR2: p->handleSigusr2(); break;
    case SIGCONT: p->handleSigcont(); break;
    case SIGPIPE: p->handleSigpipe(); break;
    default: break;
    }
}

int NetProcess::launchListener(ListenInfo* info, const char* name, void (*body)(void*)) {
    auto* b = new ListenStart{this, info};
    // One step under m_: a shutdown on another thread finds the listener with its thread, or
    // finds it not started.
    std::lock_guard<std::mutex> g(m_);
    if (shutting_down_) {
        delete b;
        info->close();
        return 0;
    }
    info->state = 0;
    info->thread = Thread::start_library_thread(name, body, b);
    if (!info->thread.joinable()) {
        delete b;
        return -1;
    }
    if (std::find(listeners_.begin(), listeners_.end(), info) == listeners_.end()) listeners_.push_back(info);
    return 1;
}

void NetProcess::startStreamConnectionThread() {
    stream_listen_.port = netprocessStreamPort();
    stream_listen_.setServiceName(netprocessService());
    startStreamConnectionThread(&stream_listen_);
}

void NetProcess::startStreamConnectionThread(InetListenInfo* info) {
    if (!info || info->socket || shuttingDown()) return;
    const TransSettings& cfg = TransSettings::current();
    string error;
    const char* addr = cfg.listen_address.empty() ? nullptr : cfg.listen_address.c_str();
    info->socket = info->datagram ? GnSocket::udp(addr, info->port, &error)
                                  : GnSocket::listenTcp(addr, info->port, kListenBacklog, &error);
    if (!info->socket) {
        dprintfx(D_ALWAYS, "Cannot listen on %s: %s\n", info->identity().c_str(), error.c_str());
        handleOpenReturn(-1);
        return;
    }
    if (info->port == 0) info->port = info->socket->localPort();
    // The identity text is made once, here: the connection threads read it from the start.
    info->identity();
    int launched = launchListener(info, info->datagram ? "dgram listener" : "stream listener",
                                  info->datagram ? &NetProcess::dgramListenBody : &NetProcess::streamListenBody);
    if (launched == 0) return;
    if (launched < 0) {
        dprintfx(D_ALWAYS, "Cannot start the listener thread of %s.\n", info->identity().c_str());
        handleOpenReturn(-1);
        return;
    }
    dprintfx(D_FULLDEBUG, "Listening on %s.\n", info->identity().c_str());
    handleOpenReturn(0);
}

void NetProcess::startUnixConnectionThread() {
    UnixListenInfo* info = &unix_listen_;
    const char* path = netprocessUnixPath();
    if (!path || !*path || info->socket || shuttingDown()) return;
    info->setPath(path);
    info->name = path;
    if (info->identity_text.empty()) info->identity_text = string("unix socket ") + path;
    string error;
    if (checkSocketDirectory(path, error)) info->socket = GnSocket::listenUnix(path, kListenBacklog, &error);
    if (!info->socket) {
        dprintfx(D_ALWAYS, "Cannot listen on %s: %s\n", info->identity().c_str(), error.c_str());
        handleOpenReturn(-1);
        return;
    }
    int launched = launchListener(info, "unix listener", &NetProcess::unixListenBody);
    if (launched == 0) return;
    if (launched < 0) {
        handleOpenReturn(-1);
        return;
    }
    handleOpenReturn(0);
}

void NetProcess::startDgramConnectionThread() {
    dgram_listen_.port = netprocessDgramPort();
    dgram_listen_.datagram = true;
    startStreamConnectionThread(&dgram_listen_);
}

void NetProcess::streamListenBody(void* arg) {
    auto* b = static_cast<ListenStart*>(arg);
    b->process->acceptLoop(b->info, false);
    delete b;
}

void NetProcess::unixListenBody(void* arg) {
    auto* b = static_cast<ListenStart*>(arg);
    b->process->acceptLoop(b->info, true);
    delete b;
}

void NetProcess::dgramListenBody(void* arg) {
    auto* b = static_cast<ListenStart*>(arg);
    b->process->dgramLoop(static_cast<InetListenInfo*>(b->info));
    delete b;
}

void NetProcess::acceptLoop(ListenInfo* info, bool unix_socket) {
    // One descriptor held in reserve: when the process has no other, it is given up for a
    // moment to take the waiting connection and close it, so that a full descriptor table
    // turns peers away at once instead of leaving them in the backlog.
    int reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    RefusalLog& refused = *refusalLog(info);
    while (info->running()) {
        // A reserve that another thread's open took in the moment it was given up is made again
        // as soon as a descriptor is free.
        if (reserve < 0) reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        awaitServiceRoom();
        // The wait is bounded so that a count of refusals is written even when no more come.
        int ready = info->socket->waitReadable(1000);
        if (ready != 1) {
            refused.flush(false);
            unidentified_.flush(Clock::steady_ms());
            if (ready < 0) usleep(100000);
            continue;
        }
        GnSocket* c = info->socket->accept();
        if (!info->running()) {
            delete c;
            break;
        }
        if (!c) {
            int err = errno;
            if (err == EINTR || err == ECONNABORTED || err == EAGAIN) continue;
            if ((err == EMFILE || err == ENFILE) && reserve >= 0) {
                ::close(reserve);
                delete info->socket->accept();
                reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                refused.note(std::strerror(err));
                continue;
            }
            refused.note(std::strerror(err));
            // Out of memory or descriptors without a reserve: give the connections in service
            // time to end.
            usleep(100000);
            continue;
        }
        const char* why = spawnConnection(c, info, unix_socket);
        if (why) refused.note(why);
    }
    refused.flush(true);
    unidentified_.flush(Clock::steady_ms(), true);
    if (reserve >= 0) ::close(reserve);
}

void NetProcess::awaitServiceRoom() {
    const TransSettings& cfg = TransSettings::current();
    if (cfg.serve_at_once <= 0) return;
    std::unique_lock<std::mutex> g(m_);
    // A kept connection waiting for its next transaction is not being served.
    auto room = [&] { return active_ - static_cast<int>(parked_.size()) < cfg.serve_at_once; };
    if (room()) {
        serve_bound_lifted_ = false;
        return;
    }
    if (serve_bound_lifted_) return;
    ++room_waiters_;
    const bool placed =
        cv_.wait_for(g, std::chrono::milliseconds(cfg.serve_wait_ms), [&] { return room() || shutting_down_; });
    --room_waiters_;
    if (placed) return;
    serve_bound_lifted_ = true;
    dprintfx(D_ALWAYS, "%d connections are served and none ended within %d ms; the next are served as well.\n",
             active_, cfg.serve_wait_ms);
}

NetProcess::RefusalLog* NetProcess::refusalLog(ListenInfo* info) {
    std::lock_guard<std::mutex> g(m_);
    std::unique_ptr<RefusalLog>& log = refusals_[info];
    if (!log) log = std::make_unique<RefusalLog>(info->identity().c_str());
    return log.get();
}

const char* NetProcess::spawnConnection(GnSocket* sock, ListenInfo* info, bool unix_socket) {
    const TransSettings& cfg = TransSettings::current();
    Connection* room = nullptr;
    {
        std::lock_guard<std::mutex> g(m_);
        if (shutting_down_) {
            delete sock;
            return nullptr;
        }
        if (active_ >= cfg.max_connections) {
            if (park_deadlines_.empty()) {
                delete sock;
                return "too many connections";
            }
            // The kept connection idle the longest makes room: its sender sees it closed before
            // its next transaction and opens a new one.
            room = parked_[park_deadlines_.begin()->second];
            unpark(room);
        }
        // Who the peer is is not known yet: such connections are bounded together, never by an
        // address that a stranger could fill in another's name.
        const int pending_bound = cfg.pendingConnectionsBound();
        if (pending_bound > 0 && pending_ >= pending_bound) {
            delete sock;
            sock = nullptr;
        } else {
            ++pending_;
            ++active_;
            connections_.insert(sock);
            auto* c = new Connection(sock, info, unix_socket);
            if (!handOver(c)) {
                connections_.erase(sock);
                --pending_;
                --active_;
                delete sock;
                delete c;
            }
        }
    }
    if (room) endConnection(room, false);
    return sock ? nullptr : "too many connections whose peer has not yet said who it is";
}

bool NetProcess::ensurePollSet() {
    if (epoll_fd_ >= 0) return true;
    // One count a connection handed over: each thread that takes one takes one count.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (wake_fd_ < 0) return false;
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = 0;
    if (epoll_fd_ >= 0 && ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake) == 0) return true;
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    ::close(wake_fd_);
    epoll_fd_ = wake_fd_ = -1;
    return false;
}

bool NetProcess::handOver(Connection* c) {
    const uint64_t one = 1;
    if (!ensurePollSet() || ::write(wake_fd_, &one, sizeof one) != sizeof one) return false;
    ready_.push_back(c);
    if (keepThreadWaiting()) return true;
    // No thread will take it: its count goes with it.
    ready_.pop_back();
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
    return false;
}

bool NetProcess::keepThreadWaiting() {
    if (idle_workers_ > 0) return true;
    if (Thread::start(Thread::default_attrs, &NetProcess::workerBody, this, 0, "connection") >= 0) {
        ++workers_;
        // Counted as waiting from its start: the next hand-over does not start another.
        ++idle_workers_;
        return true;
    }
    return workers_ - leaving_workers_ > 0;
}

bool NetProcess::takePeerSlot(const std::string& peer, GnStream& s) {
    const TransSettings& cfg = TransSettings::current();
    const int bound = cfg.max_connections_per_peer;
    int limit_ms = s.recordTimeLeft();
    if (limit_ms < 0) limit_ms = cfg.read_timeout_ms;
    const int64_t began = Clock::steady_ms();
    bool placed = false;
    {
        // The wait is for other connections to end: the control is not held over it.
        ControlReleased released;
        std::unique_lock<std::mutex> g(m_);
        PeerSlots& slots = peers_[peer];
        if (bound <= 0 || (slots.waiting.empty() && slots.served < bound)) {
            ++slots.served;
            return true;
        }
        const uint64_t ticket = next_ticket_++;
        slots.waiting.push_back(ticket);
        // The entry stays while the ticket is in it.
        auto turn = [&] { return shutting_down_ || (slots.waiting.front() == ticket && slots.served < bound); };
        if (limit_ms < 0)
            cv_.wait(g, turn);
        else
            cv_.wait_for(g, std::chrono::milliseconds(limit_ms), turn);
        placed = !shutting_down_ && slots.waiting.front() == ticket && slots.served < bound;
        slots.waiting.erase(std::find(slots.waiting.begin(), slots.waiting.end(), ticket));
        if (placed) ++slots.served;
        if (slots.served == 0 && slots.waiting.empty()) peers_.erase(peer);
        // The next in turn may go now, or may be the front now.
        cv_.notify_all();
    }
    if (placed) s.extendRecordDeadline(static_cast<int>(Clock::steady_ms() - began));
    return placed;
}

void NetProcess::leftPeer(const std::string& peer) {
    auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    --it->second.served;
    // Only the peer's own connections wait for one of its slots.
    if (!it->second.waiting.empty())
        cv_.notify_all();
    else if (it->second.served <= 0)
        peers_.erase(it);
}

void NetProcess::workerBody(void* arg) {
    auto* p = static_cast<NetProcess*>(arg);
    t_connection_thread = true;
    p->workLoop();
    t_connection_thread = false;
    // The thread counts as running until it has given back the configuration lock and the
    // control: the process may go as soon as the count falls.
    Thread::running()->set_exit_hook(&NetProcess::workerEnded, p);
}

void NetProcess::workerEnded(void* arg) {
    auto* p = static_cast<NetProcess*>(arg);
    std::lock_guard<std::mutex> g(p->m_);
    --p->workers_;
    --p->leaving_workers_;
    p->cv_.notify_all();  // under the lock: the process may be deleted once it is released
}

namespace {

const char kServeLabel[] = "void NetProcess::serveConnection(Connection*)";

// A connection thread with nothing to serve ends after this, unless it is one of the last few.
constexpr int kWorkerLingerMs = 30000;
constexpr int kWorkersKept = 2;

}  // namespace

void NetProcess::workLoop() {
    int64_t idle_since = Clock::steady_ms();
    // Counted as waiting by the thread that started this one.
    bool counted = true;
    for (;;) {
        std::vector<Connection*> expired;
        int timeout_ms = 1000;
        {
            std::lock_guard<std::mutex> g(m_);
            if (!counted) ++idle_workers_;
            counted = false;
            if (shutting_down_) {
                --idle_workers_;
                ++leaving_workers_;
                return;
            }
            // A parked connection whose wait ran out ends.
            const int64_t now = Clock::steady_ms();
            while (!park_deadlines_.empty() && park_deadlines_.begin()->first <= now) {
                Connection* c = parked_[park_deadlines_.begin()->second];
                unpark(c);
                expired.push_back(c);
            }
            if (!park_deadlines_.empty())
                timeout_ms = static_cast<int>(std::min<int64_t>(park_deadlines_.begin()->first - now, timeout_ms));
        }
        for (Connection* c : expired) endConnection(c, false);
        epoll_event ev{};
        int n;
        {
            // A thread waiting for work uses no configuration: a reconfiguration need not wait for
            // the next request.
            ConfigReadReleased idle(Thread::config_lock, kServeLabel);
            n = ::epoll_wait(epoll_fd_, &ev, 1, timeout_ms);
        }
        Connection* c = nullptr;
        bool fresh = false;
        {
            std::lock_guard<std::mutex> g(m_);
            --idle_workers_;
            if (shutting_down_) {
                ++leaving_workers_;
                return;
            }
            if (n == 1 && ev.data.u64 == 0) {
                uint64_t count = 0;
                if (::read(wake_fd_, &count, sizeof count) == sizeof count && !ready_.empty()) {
                    c = ready_.front();
                    ready_.pop_front();
                    fresh = true;
                }
            } else if (n == 1) {
                auto it = parked_.find(ev.data.u64);
                // Not found: it made room for another meanwhile.
                if (it != parked_.end()) {
                    c = it->second;
                    unpark(c);
                }
            }
            if (!c) {
                if (n == 0 && Clock::steady_ms() - idle_since >= kWorkerLingerMs &&
                    workers_ - leaving_workers_ > kWorkersKept) {
                    ++leaving_workers_;
                    return;
                }
                continue;
            }
            // Another thread waits while this one serves.
            keepThreadWaiting();
        }
        if (!fresh && (ev.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
            // Readable at the end of the stream: the peer closed the connection between
            // transactions, unless its next record came before the end.
            char byte = 0;
            ssize_t got;
            do got = ::recv(c->sock->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            while (got < 0 && errno == EINTR);
            if (got <= 0) {
                endConnection(c, false);
                idle_since = Clock::steady_ms();
                continue;
            }
        }
        serveConnection(c);
        idle_since = Clock::steady_ms();
    }
}

bool NetProcess::openTransaction(Connection* c) {
    const TransSettings& cfg = TransSettings::current();
    if (!c->stream) {
        c->stream = std::make_unique<GnStream>(c->sock, cfg.read_timeout_ms);
        if (c->identified) c->stream->setIdentity(c->user, c->admin, c->identity);
    }
    GnStream& s = *c->stream;
    s.setRecordDeadline(cfg.first_record_timeout_ms);
    string error;
    if (c->identified) {
        if (!PeerIdentity::readHeader(s, c->unix_socket, c->host.c_str(), c->credential, error)) {
            dprintfx(D_ALWAYS, "Connection of %s on %s closed: %s.\n", s.getIdentity().c_str(),
                     c->info->identity().c_str(), error.c_str());
            return false;
        }
    } else {
        if (c->unix_socket) {
            c->host = OfficialHostname;
        } else {
            sockaddr_storage addr{};
            socklen_t len = sizeof addr;
            c->host = getpeername(c->sock->fd(), reinterpret_cast<sockaddr*>(&addr), &len) == 0
                          ? GnSocket::peerName(reinterpret_cast<sockaddr*>(&addr), len)
                          : string("unknown");
        }
        c->sock->setWriteTimeout(cfg.writeTimeoutMs());
        if (!peerHostKnown(c->host)) error = "the host is not known to this daemon";
        const bool identified =
            error.empty() && PeerIdentity::readHeader(s, c->unix_socket, c->host.c_str(), c->credential, error);
        {
            std::lock_guard<std::mutex> g(m_);
            --pending_;
        }
        if (!identified) {
            unidentified_.refused("Connection", c->host.str(), c->info->identity().str(), error.str(),
                                  Clock::steady_ms());
            return false;
        }
        // From here the connection counts against its peer: the user it proved on its machine.
        c->identified = true;
        c->peer = std::string(s.userName().c_str()) + " on " + c->host.c_str();
    }
    if (!takePeerSlot(c->peer, s)) {
        if (!shuttingDown()) refusalLog(c->info)->note("too many connections of " + c->peer);
        return false;
    }
    if (!c->machine) {
        c->machine = Machine::get_machine(c->host.c_str());
        c->machine->transactionCounter().incrData(TransActionCounter::CONNECTIONS);
    }
    return true;
}

void NetProcess::serveConnection(Connection* c) {
    // The connection's transactions, one after the other: after a command that keeps the
    // connection (CommandTable::keepConnection) the next first record is read from it, each
    // holding a place among its peer's connections only while it is served.
    if (!openTransaction(c)) {
        endConnection(c, false);
        return;
    }
    Thread* self = Thread::running();
    for (;;) {
        GnStream& s = *c->stream;
        Machine* m = c->machine;
        m->setLastKnownVersion(s.remoteVersion());
        const int id = s.commandId();
        self->set_machine(m);
        const int served = dispatch(s, m, c->info);
        self->set_machine(nullptr);
        if (c->sock->writeTimedOut()) {
            dprintfx(D_ALWAYS, "Connection of %s on %s dropped: it took none of the answer for %d ms.\n",
                     s.getIdentity().c_str(), c->info->identity().c_str(), TransSettings::current().writeTimeoutMs());
            endConnection(c, true);
            return;
        }
        if (!command_table_ || !command_table_->keepsConnection(id, served != 0) || !s.socket()) {
            endConnection(c, true);
            return;
        }
        {
            std::lock_guard<std::mutex> g(m_);
            leftPeer(c->peer);
        }
        // The peer may have sent its next transaction with the last: it waits in the stream.
        if (!s.inputBuffered() || shuttingDown()) {
            park(c);
            return;
        }
        if (!openTransaction(c)) {
            endConnection(c, false);
            return;
        }
    }
}

void NetProcess::endConnection(Connection* c, bool slotted) {
    {
        std::lock_guard<std::mutex> g(m_);
        // Out of the list of live ones before the stream, and its socket, goes.
        connections_.erase(c->sock);
        if (slotted) leftPeer(c->peer);
        if (c->registered) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->sock->fd(), nullptr);
    }
    if (c->stream)
        c->stream.reset();
    else
        delete c->sock;
    c->sock = nullptr;
    if (c->machine) c->machine->rel_ref(kServeLabel);
    delete c;
    std::lock_guard<std::mutex> g(m_);
    --active_;
    cv_.notify_all();  // under the lock: the process may be deleted once it is released
}

void NetProcess::park(Connection* c) {
    // Only the socket and the identity wait: the stream's buffers hold nothing between two
    // transactions, and its next one gets a new stream.
    GnStream& s = *c->stream;
    c->user = s.userName();
    c->admin = s.isGantrelAdministrator();
    c->identity = s.getIdentity();
    c->sock = s.releaseSocket();
    c->stream.reset();
    if (c->sock) {
        const int64_t until = Clock::steady_ms() + TransSettings::current().keptConnectionWaitMs();
        std::lock_guard<std::mutex> g(m_);
        if (!shutting_down_ && ensurePollSet()) {
            const uint64_t key = next_park_key_++;
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
            ev.data.u64 = key;
            if (::epoll_ctl(epoll_fd_, c->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->sock->fd(), &ev) == 0) {
                c->registered = true;
                c->park_key = key;
                parked_[key] = c;
                c->deadline = park_deadlines_.emplace(until, key);
                // A parked connection is not being served: a listener waiting for room may go.
                if (room_waiters_ > 0) cv_.notify_all();
                return;
            }
        }
    }
    endConnection(c, false);
}

void NetProcess::unpark(Connection* c) {
    parked_.erase(c->park_key);
    park_deadlines_.erase(c->deadline);
    c->park_key = 0;
}

void NetProcess::dgramLoop(InetListenInfo* info) {
    std::vector<char> buf(65536);
    while (info->running()) {
        if (info->socket->waitReadable(200) != 1) continue;
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        int n = info->socket->recvfrom(buf.data(), static_cast<unsigned>(buf.size()), 0,
                                       reinterpret_cast<sockaddr*>(&addr), &len);
        if (n <= 0 || !info->running()) continue;
        string host = GnSocket::peerName(reinterpret_cast<sockaddr*>(&addr), len);
        datum d;
        d.len = n;
        d.data = buf.data();
        GnStream s(&d, true);
        d.data = nullptr;
        string error;
        if (!peerHostKnown(host)) error = "the host is not known to this daemon";
        if (!error.empty() || !PeerIdentity::readHeader(s, false, host.c_str(), error)) {
            unidentified_.refused("Datagram", host.str(), info->identity().str(), error.str(), Clock::steady_ms());
            continue;
        }
        Machine* m = Machine::get_machine(host.c_str());
        m->setLastKnownVersion(s.remoteVersion());
        Thread::running()->set_machine(m);
        dispatch(s, m, info);
        Thread::running()->set_machine(nullptr);
        m->rel_ref("void NetProcess::dgramLoop(InetListenInfo*)");
    }
}

int NetProcess::dispatch(GnStream& stream, Machine* machine, void* context) {
    int id = stream.commandId();
    CommandTable::Driver d = command_table_ ? command_table_->driver(id) : nullptr;
    const char* peer = machine ? machine->name().c_str() : "?";
    if (!d) {
        dprintfx(D_ALWAYS, "Command %d (%s) from %s has no handler; the request is refused.\n", id,
                 transaction_name(static_cast<AllCommands>(id)), peer);
        return 0;
    }
    const CommandSenders::Class senders = command_table_->senders(id);
    const bool admin = senders == CommandSenders::ADMINISTRATOR || senders == CommandSenders::ADMINISTRATOR_OR_DAEMON
                           ? senderIsAdministrator(stream)
                           : false;
    string why;
    if (!CommandSenders::admits(senders, stream.userName(), admin, why)) {
        dprintfx(D_ALWAYS, "Command %d (%s) from %s refused: %s; the sender is %s.\n", id,
                 command_table_->name(id).c_str(), peer, why.c_str(), stream.getIdentity().c_str());
        int answer = 0;
        if (command_table_->refusalAnswer(id, answer)) {
            stream.encode();
            if (stream.route(answer)) stream.endofrecord(TRUE);
        }
        return 0;
    }
    return d(stream, machine, context);
}

bool NetProcess::senderIsAdministrator(const GnStream& stream) { return stream.isGantrelAdministrator(); }

bool NetProcess::shuttingDown() {
    std::lock_guard<std::mutex> g(m_);
    return shutting_down_;
}

void NetProcess::shutdown() {
    std::vector<ListenInfo*> listeners;
    {
        std::lock_guard<std::mutex> g(m_);
        if (shutting_down_) return;
        shutting_down_ = true;
        listeners = listeners_;
    }
    // A listener waiting for room to serve its next connection stops waiting.
    cv_.notify_all();
    for (ListenInfo* l : listeners) l->stop();
    if (unix_listen_.path) ::unlink(unix_listen_.path);
    std::unique_lock<std::mutex> g(m_);
    // Wake the connections blocked on their peers and the threads waiting for work, end the
    // connections that wait (handed over, or parked), then wait for the others and the
    // threads. A connection that asked for the shutdown itself, and its thread, are not waited
    // for.
    for (GnSocket* s : connections_) s->shutdown();
    if (wake_fd_ >= 0) {
        // Enough counts for every thread: each finds the shutdown and ends.
        const uint64_t many = uint64_t{1} << 40;
        [[maybe_unused]] ssize_t n = ::write(wake_fd_, &many, sizeof many);
    }
    std::vector<Connection*> waiting(ready_.begin(), ready_.end());
    ready_.clear();
    pending_ -= static_cast<int>(waiting.size());
    while (!parked_.empty()) {
        Connection* c = parked_.begin()->second;
        unpark(c);
        waiting.push_back(c);
    }
    g.unlock();
    for (Connection* c : waiting) endConnection(c, false);
    g.lock();
    int self = t_connection_thread ? 1 : 0;
    cv_.wait(g, [&] { return active_ <= self && workers_ <= self; });
    for (auto& [listener, refused] : refusals_) refused->flush(true);
    // A daemon (a process that listened) tells what its identities cost its MUNGE daemon.
    if (!listeners.empty())
        dprintfx(D_ALWAYS, "MUNGE credentials of this process: %llu made, %llu decoded.\n",
                 static_cast<unsigned long long>(PeerIdentity::credentialsEncoded()),
                 static_cast<unsigned long long>(PeerIdentity::credentialsDecoded()));
    stopped_ = true;
    // Under the lock: main returns once it has the lock again, and its owner may then delete
    // the process.
    stopped_cv_.notify_all();
}

int NetProcess::setEuid(uid_t uid) { return seteuid(uid); }

int NetProcess::unsetEuid() { return seteuid(getuid()); }
