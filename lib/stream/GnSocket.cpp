/*
 * Makes sockets and does their input and output. The static makers resolve an address, create a
 * descriptor, connect or bind it, and return a heap object that the caller must delete, or null
 * with the reason in `error`. Outbound TCP and datagram sockets are bound to the own address
 * before they connect or send, and listeners use it when no host is named, so it must be set
 * before the sockets it should affect are made. The input and output calls retry when a signal
 * interrupts them. A peer gets a name only if a forward lookup of that name leads back to its
 * address.
 */
#include "stream/GnSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "stream/HostTable.h"
#include "thread/Thread.h"

GnSocket::~GnSocket() { close(); }

// May be called more than once: fd_ becomes -1 after the first close, so the destructor's later
// call does nothing and cannot close a descriptor number the system has since given to something
// else.
void GnSocket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void GnSocket::shutdown() {
    // The descriptor stays open and still belongs to the object, so a thread blocked in a read
    // returns while the number cannot yet be reused. close() must still follow.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// One system call, so fewer than n bytes may arrive, and 0 means the peer ended its side. The
// stream argument is not used here.
int GnSocket::read(void* buf, unsigned n, NetStream*) {
    ssize_t r;
    do r = ::read(fd_, buf, n);
    while (r < 0 && errno == EINTR);
    if (r < 0 && errno == ECONNRESET) reset_by_peer_ = true;
    return static_cast<int>(r);
}

int GnSocket::write(const void* buf, unsigned n) {
    // MSG_NOSIGNAL: a peer that went away gives EPIPE, not a process-ending signal. With a
    // time-out the send does not block; a full socket is waited on with poll instead.
    const int flags = MSG_NOSIGNAL | (write_timeout_ms_ >= 0 ? MSG_DONTWAIT : 0);
    const char* p = static_cast<const char*>(buf);
    unsigned left = n;
    // Loops until the kernel has taken all n bytes. With n = 10 and a first send that takes 4, p
    // moves on by 4 and left becomes 6 for the next round. With n = 0 nothing is sent and the
    // result is 0.
    while (left > 0) {
        ssize_t r = ::send(fd_, p, left, flags);
        // A descriptor that is not a socket, such as a pipe or a file, refuses send, so the same
        // bytes go through plain write.
        if (r < 0 && errno == ENOTSOCK) r = ::write(fd_, p, left);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && write_timeout_ms_ >= 0) {
            // Each wait gets the full time-out again, so the limit counts from the last bytes the
            // peer took, not from the start of the call. After a time-out part of the buffer may
            // already be sent, and the caller cannot tell how much.
            pollfd w{fd_, POLLOUT, 0};
            int ready;
            do ready = ::poll(&w, 1, write_timeout_ms_);
            while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                write_timed_out_ = true;
                errno = ETIMEDOUT;
                return -1;
            }
            if (ready < 0) return -1;
            // Any event reported by poll leads back to send, which either makes progress or
            // returns the socket's actual error.
            continue;
        }
        if (r < 0 && (errno == ECONNRESET || errno == EPIPE)) reset_by_peer_ = true;
        if (r <= 0) return -1;
        p += r;
        left -= static_cast<unsigned>(r);
    }
    return static_cast<int>(n);
}

// Unlike write(), this is a single call: it may take only part of the buffer, and it touches
// neither the time-out flag nor the reset flag.
int GnSocket::send(const void* buf, unsigned n, int flags) {
    ssize_t r;
    do r = ::send(fd_, buf, n, flags | MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

int GnSocket::recvfrom(void* buf, unsigned n, int flags, sockaddr* addr, socklen_t* len) {
    ssize_t r;
    do r = ::recvfrom(fd_, buf, n, flags, addr, len);
    while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

int GnSocket::sendto(const void* buf, unsigned n, int flags, const sockaddr* addr, socklen_t len) {
    ssize_t r;
    do r = ::sendto(fd_, buf, n, flags | MSG_NOSIGNAL, addr, len);
    while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

int GnSocket::waitReadable(int ms) {
    pollfd p{fd_, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    // A hang-up or socket error also makes poll return a positive count, so 1 means that a read
    // will not block, not that there are bytes to read.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

namespace {

// The own address, made on first use and never destroyed (threads that outlive static
// destruction may still connect).
struct OwnAddress {
    std::mutex lock;
    bool set = false;
    sockaddr_storage addr{};
    socklen_t len = 0;
};
OwnAddress& own() {
    static OwnAddress* o = new OwnAddress;
    return *o;
}

// The calling thread's own address, which takes the place of the process's while it is set.
struct ThreadAddress {
    bool set = false;
    sockaddr_storage addr{};
    socklen_t len = 0;
};
// Only its own thread reads or writes this copy, so it needs no lock.
thread_local ThreadAddress thread_own;

// Changes the port only, and leaves an address of another family as it is.
void setPort(sockaddr_storage& addr, int port) {
    if (addr.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(addr).sin_port = htons(static_cast<uint16_t>(port));
    else if (addr.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(addr).sin6_port = htons(static_cast<uint16_t>(port));
}

// The address of host (a name or a numeric address; null: every interface, or the loopback
// for a connection) at port: the host table's, else the system resolver's.
bool resolve(const char* host, int port, int socktype, sockaddr_storage* out, socklen_t* len, string* error) {
    // A name found in the table never reaches the system resolver. The table holds no ports, so
    // the port is put in here; a negative one becomes 0.
    if (host && HostTable::address(host, AF_UNSPEC, out, len)) {
        setPort(*out, port < 0 ? 0 : port);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socktype;
    hints.ai_flags = host ? 0 : AI_PASSIVE;
    addrinfo* res = nullptr;
    string svc(port < 0 ? 0 : port);
    int rc = getaddrinfo(host, svc.c_str(), &hints, &res);
    if (rc != 0 || !res) {
        if (error) *error = string("cannot resolve ") + (host ? host : "*") + ": " + gai_strerror(rc);
        return false;
    }
    // Prefer IPv4 so that loopback aliases 127.0.0.x work as configured.
    addrinfo* pick = res;
    for (addrinfo* a = res; a; a = a->ai_next)
        if (a->ai_family == AF_INET) {
            pick = a;
            break;
        }
    // The chosen entry lives inside the resolver's list, so it has to be copied out before the
    // list is freed.
    std::memcpy(out, pick->ai_addr, pick->ai_addrlen);
    *len = pick->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

// Where a socket of no named address binds: the own address at port when there is one.
bool ownAt(int port, sockaddr_storage* addr, socklen_t* len) {
    if (!GnSocket::ownAddress(addr, len)) return false;
    setPort(*addr, port < 0 ? 0 : port);
    return true;
}

// Binds an outbound socket of that family to the own address; true when there is none (or it
// is of another family: the kernel then chooses, as without one).
bool bindOwn(int fd, int family, string* error) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    // Port 0 lets the kernel pick a free source port, so that many connections can leave from the
    // one address.
    if (!ownAt(0, &addr, &len) || addr.ss_family != family) return true;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return true;
    if (error)
        *error = string("cannot send from ") + GnSocket::numericHost(reinterpret_cast<sockaddr*>(&addr), len) + ": " +
                 std::strerror(errno);
    return false;
}

// Reads errno, so it has to run before any cleanup call that could change it.
void setError(string* error, const char* what) {
    if (error) *error = string(what) + ": " + std::strerror(errno);
}
// The address of a Unix socket at path; false with the reason when the path does not fit.
bool unixAddress(const char* path, sockaddr_un& addr, string* error) {
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, so a length equal to the size of sun_path
    // is already too long. This check is what makes the strcpy below fit.
    if (!path || std::strlen(path) >= sizeof addr.sun_path) {
        if (error) *error = "socket path too long";
        return false;
    }
    std::strcpy(addr.sun_path, path);
    return true;
}

}  // namespace

GnSocket* GnSocket::connectTcp(const char* host, int port, int timeout_ms, string* error) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!resolve(host ? host : "127.0.0.1", port, SOCK_STREAM, &addr, &len, error)) return nullptr;
    // The socket starts out non-blocking so that connect returns at once and the poll below can
    // enforce timeout_ms.
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        setError(error, "socket");
        return nullptr;
    }
    if (!bindOwn(fd, addr.ss_family, error)) {
        ::close(fd);
        return nullptr;
    }
    // The connection's wait blocks on the peer: the control is given up for it.
    ControlReleased released;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    if (rc < 0 && errno == EINPROGRESS) {
        // A socket becomes writable both when the connection is made and when it has failed.
        pollfd p{fd, POLLOUT, 0};
        int pr;
        do pr = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
        while (pr < 0 && errno == EINTR);
        int soerr = 0;
        socklen_t sl = sizeof soerr;
        // SO_ERROR tells the two outcomes apart: 0 means connected, anything else is the error
        // number of the failed attempt.
        if (pr == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
        if (pr != 1 || soerr != 0) {
            // Picks the cause to report: ETIMEDOUT when poll saw nothing in time, else the
            // socket's own error, else the errno of a poll that failed.
            errno = pr == 0 ? ETIMEDOUT : (soerr ? soerr : errno);
            setError(error, "connect");
            ::close(fd);
            return nullptr;
        }
    } else if (rc < 0) {
        setError(error, "connect");
        ::close(fd);
        return nullptr;
    }
    // Back to blocking mode, because read() and a write() without a time-out expect the kernel to
    // wait for them.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    // Small writes go out at once instead of being held back while earlier data awaits its
    // acknowledgement.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return new GnSocket(fd);
}

GnSocket* GnSocket::connectUnix(const char* path, string* error) {
    sockaddr_un addr{};
    if (!unixAddress(path, addr, error)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, "socket");
        return nullptr;
    }
    int rc;
    {
        // The inner block limits the release to the connect call, so it has ended before the
        // result is handled.
        ControlReleased released;
        do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        while (rc < 0 && errno == EINTR);
    }
    if (rc < 0) {
        setError(error, "connect");
        ::close(fd);
        return nullptr;
    }
    return new GnSocket(fd);
}

GnSocket* GnSocket::listenTcp(const char* host, int port, int backlog, string* error) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    // No address named: the own address, when there is one.
    const bool own_address = !host && ownAt(port, &addr, &len);
    // With neither a host nor an own address, resolve gets null and gives the wildcard address.
    if (!own_address && !resolve(host, port, SOCK_STREAM, &addr, &len, error)) return nullptr;
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, "socket");
        return nullptr;
    }
    int one = 1;
    // Lets a restarted process bind its port again while old connections from it still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // With port 0 the kernel chooses a free port, which localPort() then tells.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) < 0 || ::listen(fd, backlog) < 0) {
        setError(error, "bind/listen");
        ::close(fd);
        return nullptr;
    }
    return new GnSocket(fd);
}

GnSocket* GnSocket::listenUnix(const char* path, int backlog, string* error) {
    sockaddr_un addr{};
    if (!unixAddress(path, addr, error)) return nullptr;
    // The private directory: beside the socket's name when that fits the address, else a
    // shorter one in the same directory.
    std::string dir = std::string(path) + ".XXXXXX";
    // The 2 stands for "/s", and >= keeps a byte for the terminating zero. If sun_path has 108
    // bytes, a 98-character path gives a dir of 105 and a name of 107, which fits; a 99-character
    // path gives 108 and takes the shorter form.
    if (dir.size() + 2 >= sizeof addr.sun_path) {
        const char* slash = std::strrchr(path, '/');
        dir = (slash ? std::string(path, static_cast<size_t>(slash - path) + 1) : std::string()) + ".XXXXXX";
    }
    sockaddr_un temp{};
    // Checks the length before anything is made on disk. mkdtemp replaces the X characters without
    // changing the length, so the real name fits as well.
    if (!unixAddress((dir + "/s").c_str(), temp, error)) return nullptr;
    if (!::mkdtemp(dir.data())) {
        setError(error, "mkdtemp");
        return nullptr;
    }
    const std::string bound = dir + "/s";
    // mkdtemp has written the final directory name into dir, so the address is filled in again
    // from it.
    std::strcpy(temp.sun_path, bound.c_str());
    // The reason is recorded first because unlink and rmdir may overwrite errno. When no socket
    // has been made yet, the unlink simply fails and the directory is still removed.
    auto fail = [&](const char* what) -> GnSocket* {
        setError(error, what);
        ::unlink(bound.c_str());
        ::rmdir(dir.c_str());
        return nullptr;
    };
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket");
    // Any local user may connect; who they are comes from the kernel on every connection. The
    // directory is this process's alone: the mode is set on the socket made there.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&temp), sizeof temp) < 0 || ::listen(fd, backlog) < 0 ||
        ::chmod(bound.c_str(), 0666) != 0) {
        // close may change errno, so the cause of the failure is kept across it for the message.
        const int err = errno;
        ::close(fd);
        errno = err;
        return fail("bind/listen");
    }
    // The rename replaces a file or link of the same name at once, with no moment in which
    // the name is free for someone else to take.
    if (::rename(bound.c_str(), path) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return fail("rename into place");
    }
    ::rmdir(dir.c_str());
    // The rename has moved the socket out of the private directory, leaving it empty for rmdir.
    // The descriptor goes on listening under the new name.
    return new GnSocket(fd);
}

GnSocket* GnSocket::udp(const char* host, int port, string* error) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    // No address named: the own address, when there is one.
    const bool own_address = !host && ownAt(port, &addr, &len);
    // The address is worked out even for a negative port, since its family decides what kind of
    // socket is made.
    if (!own_address && !resolve(host, port, SOCK_DGRAM, &addr, &len, error)) return nullptr;
    int fd = ::socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, "socket");
        return nullptr;
    }
    // Port 0 is bound and gets a free port from the kernel; only a negative port skips the bind.
    if (port >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) < 0) {
        setError(error, "bind");
        ::close(fd);
        return nullptr;
    }
    return new GnSocket(fd);
}

bool GnSocket::sendDatagram(const char* host, int port, const void* bytes, size_t n, string* error) {
    sockaddr_storage to{};
    socklen_t tolen = 0;
    if (!resolve(host ? host : "127.0.0.1", port, SOCK_DGRAM, &to, &tolen, error)) return false;
    int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, "socket");
        return false;
    }
    bool ok = bindOwn(fd, to.ss_family, error);
    if (ok) {
        ssize_t sent;
        do sent = ::sendto(fd, bytes, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), tolen);
        while (sent < 0 && errno == EINTR);
        // A datagram that was not taken whole counts as a failure.
        ok = sent == static_cast<ssize_t>(n);
        if (!ok) setError(error, "sendto");
    }
    ::close(fd);
    return ok;
}

GnSocket* GnSocket::accept() {
    int fd;
    do fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    int one = 1;
    // Options of the connecting side are not shared with this side, so it is set here too. On a
    // Unix connection the call fails and the result is ignored.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return new GnSocket(fd);
}

int GnSocket::localPort() const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) < 0) return -1;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    // A Unix socket has no port and gives -1, as a failed query does.
    return -1;
}

bool GnSocket::nameHasAddress(const char* name, const sockaddr* addr) {
    if (!name || !*name || !addr || (addr->sa_family != AF_INET && addr->sa_family != AF_INET6)) return false;
    bool has = false;
    // When the table knows the name its answer is final, even if that answer is no; the system
    // resolver is asked only about names the table does not list.
    if (HostTable::holds(name, addr, has)) return has;
    addrinfo hints{};
    hints.ai_family = addr->sa_family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
    bool found = false;
    for (addrinfo* a = res; a && !found; a = a->ai_next) {
        if (a->ai_family != addr->sa_family) continue;
        // Only the address bytes are compared. Ports play no part, as the lookup was made without
        // one.
        if (addr->sa_family == AF_INET)
            found = std::memcmp(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr,
                                &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, sizeof(in_addr)) == 0;
        else
            found = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr,
                                &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, sizeof(in6_addr)) == 0;
    }
    freeaddrinfo(res);
    return found;
}

string GnSocket::peerName(const sockaddr* addr, socklen_t len) {
    char numeric[NI_MAXHOST] = {};
    // The numeric form is made first, as it is the fallback when no name passes the check below.
    if (getnameinfo(addr, len, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0) return string("unknown");
    string listed;
    if (HostTable::nameOf(addr, listed) && nameHasAddress(listed.c_str(), addr)) return listed;
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes the lookup fail when there is no name, instead of returning the number as
    // if it were one. The name found must then resolve forward to the same address.
    if (getnameinfo(addr, len, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0 && nameHasAddress(host, addr))
        return string(host);
    return string(numeric);
}

bool GnSocket::localAddressTowards(const char* host, int port, sockaddr_storage* addr, socklen_t* len,
                                   string* error) {
    sockaddr_storage to{};
    socklen_t tolen = 0;
    if (!resolve(host ? host : "127.0.0.1", port, SOCK_DGRAM, &to, &tolen, error)) return false;
    int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, "socket");
        return false;
    }
    if (!bindOwn(fd, to.ss_family, error)) {
        ::close(fd);
        return false;
    }
    *len = sizeof *addr;
    // Connecting a datagram socket only fixes its route and local address, which getsockname then
    // reads back.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), tolen) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(addr), len) == 0;
    if (!ok) setError(error, "connect");
    ::close(fd);
    return ok;
}

void GnSocket::setOwnAddress(const sockaddr* addr, socklen_t len) {
    OwnAddress& o = own();
    std::lock_guard<std::mutex> hold(o.lock);
    // A null address, an empty one or one too long for the storage means that no own address is
    // set; clearOwnAddress relies on this.
    o.set = addr && len > 0 && len <= sizeof o.addr;
    o.addr = sockaddr_storage{};
    o.len = o.set ? len : 0;
    if (o.set) std::memcpy(&o.addr, addr, len);
}

void GnSocket::clearOwnAddress() { setOwnAddress(nullptr, 0); }

void GnSocket::setThreadOwnAddress(const sockaddr* addr, socklen_t len) {
    ThreadAddress& t = thread_own;
    t.set = addr && len > 0 && len <= sizeof t.addr;
    t.addr = sockaddr_storage{};
    t.len = t.set ? len : 0;
    if (t.set) std::memcpy(&t.addr, addr, len);
}

bool GnSocket::ownAddress(sockaddr_storage* addr, socklen_t* len) {
    // The thread's address wins and is read without the lock. The process's address and length are
    // copied under one lock, so they belong together.
    if (thread_own.set) {
        *addr = thread_own.addr;
        *len = thread_own.len;
        return true;
    }
    OwnAddress& o = own();
    std::lock_guard<std::mutex> hold(o.lock);
    if (!o.set) return false;
    *addr = o.addr;
    *len = o.len;
    return true;
}

string GnSocket::numericHost(const sockaddr* addr, socklen_t len) {
    char numeric[NI_MAXHOST] = {};
    if (!addr || getnameinfo(addr, len, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0) return string();
    return string(numeric);
}
