#ifndef GANTREL_STREAM_GNSOCKET_H
#define GANTREL_STREAM_GNSOCKET_H

// A connected or listening socket descriptor, owned: closed with the object.
//
// Names. Every host name is looked up in the host table (HostTable) before the system
// resolver, forward and reverse.
//
// Own address. A process may have an address of its own (one of the host's): its listeners
// that name no address bind it, and every outbound connection and datagram is sent from it, so
// that its peers see it at that address whatever the kernel would have chosen. Several
// processes on one host can so be told apart by their peers. Without one the kernel chooses.
// A thread may have an own address of its own, which takes the place of the process's on that
// thread (one process that speaks for several machines sends each machine's from its address).
// The own address is guarded by a lock of its own, held only to copy or replace it.

#include <sys/socket.h>

#include "util/string.h"

class NetStream;

class GnSocket {
public:
    explicit GnSocket(int fd) : fd_(fd) {}
    virtual ~GnSocket();
    GnSocket(const GnSocket&) = delete;
    GnSocket& operator=(const GnSocket&) = delete;

    int fd() const { return fd_; }
    // Each returns what the system call returned (-1 with errno on failure), retrying EINTR.
    virtual int read(void* buf, unsigned n, NetStream* stream);
    // Writes all n bytes. With a write time-out, a peer that takes none of them for that long
    // fails the write (errno ETIMEDOUT) and writeTimedOut() tells so from then on.
    virtual int write(const void* buf, unsigned n);
    // ms < 0: writes wait for the peer without limit (the default).
    void setWriteTimeout(int ms) { write_timeout_ms_ = ms; }
    bool writeTimedOut() const { return write_timed_out_; }
    // Whether a read or write met the peer's reset (ECONNRESET, or EPIPE on a write): the peer
    // closed the connection with bytes of ours it had not read.
    bool resetByPeer() const { return reset_by_peer_; }
    virtual int send(const void* buf, unsigned n, int flags);
    virtual int recvfrom(void* buf, unsigned n, int flags, sockaddr* addr, socklen_t* len);
    virtual int sendto(const void* buf, unsigned n, int flags, const sockaddr* addr, socklen_t len);
    // Waits up to ms milliseconds for input; 1 ready, 0 timed out, -1 error. ms < 0 waits forever.
    int waitReadable(int ms);
    void close();
    // Shuts the connection down in both directions, waking a thread blocked on it.
    void shutdown();

    // Connections.
    static GnSocket* connectTcp(const char* host, int port, int timeout_ms, string* error);
    static GnSocket* connectUnix(const char* path, string* error);
    static GnSocket* listenTcp(const char* host, int port, int backlog, string* error);
    // A Unix socket that any local user may connect to (mode 0666). It is bound under a private
    // name, "<path>.XXXXXX/s" in a directory of its own that only this process's user may
    // write (or "<directory of path>/.XXXXXX/s" when that name is too long), and then renamed
    // to path, replacing whatever another user put there: nothing put at path while the
    // socket is made can make it fail. A directory at path does.
    static GnSocket* listenUnix(const char* path, int backlog, string* error);
    // A datagram socket bound to host (null: the own address, else every interface) at port; a
    // negative port leaves it unbound.
    static GnSocket* udp(const char* host, int port, string* error);
    // Sends one datagram to host at port from the own address; false with the reason.
    static bool sendDatagram(const char* host, int port, const void* bytes, size_t n, string* error);
    // Accepts one connection; null on failure (errno tells why).
    GnSocket* accept();
    // The port a bound TCP or UDP socket has (useful after binding port 0).
    int localPort() const;
    // The local address this host sends from to reach host (at port): the own address when
    // there is one, else as the routing table chooses it: a datagram socket is connected there
    // and asked its name; nothing is sent.
    static bool localAddressTowards(const char* host, int port, sockaddr_storage* addr, socklen_t* len,
                                    string* error);

    // The process's own address (its port is not used); clearOwnAddress goes back to none.
    static void setOwnAddress(const sockaddr* addr, socklen_t len);
    static void clearOwnAddress();
    // The calling thread's own address (null: none, the process's applies again).
    static void setThreadOwnAddress(const sockaddr* addr, socklen_t len);
    // The own address; false when there is none.
    static bool ownAddress(sockaddr_storage* addr, socklen_t* len);
    // The numeric form of an address ("127.0.0.2"); empty when it has none.
    static string numericHost(const sockaddr* addr, socklen_t len);

    // The name of a peer address: the name the host table or else reverse lookup gives, when
    // that name resolves forward to the same address; the numeric address otherwise (a reverse
    // entry alone proves nothing, its owner writes it). "unknown" when the address has no form.
    static string peerName(const sockaddr* addr, socklen_t len);
    // True when a forward lookup of name gives the address of addr. A name the host table holds
    // has only the table's addresses.
    static bool nameHasAddress(const char* name, const sockaddr* addr);

private:
    int fd_;
    int write_timeout_ms_ = -1;
    bool write_timed_out_ = false;
    bool reset_by_peer_ = false;
};

#endif
