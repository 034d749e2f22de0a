#ifndef GANTREL_STREAM_NETRECORDSTREAM_H
#define GANTREL_STREAM_NETRECORDSTREAM_H

// The XDR record stream (libtirpc's xdrrec) over a socket or over memory.
//
// Over a socket the stream owns the socket and reads and writes records on it, in either
// direction (switch x_op). Over memory it decodes the records held in a byte block, or
// encodes records into one (taken with takeOutput). The stream also carries who the peer is:
// the user that the connection's identity names, whether that user is an administrator, the
// peer's protocol version; the transaction layer fills them before any handler runs.

#include <vector>

#include "stream/NetStream.h"

class NetRecordStream : public NetStream {
public:
    // Over a connected socket (owned); reads wait at most timeout_ms for each block of input
    // (negative: no limit).
    explicit NetRecordStream(GnSocket* sock, int timeout_ms = -1);
    // Over memory: decode=true reads the records in d (the bytes are copied); decode=false
    // starts empty and encodes.
    NetRecordStream(const datum* d, bool decode);
    ~NetRecordStream() override;

    // The bytes encoded so far over memory, handed over to d (d's old bytes are freed).
    void takeOutput(datum* d);
    const std::vector<char>& output() const { return out_; }

    void setReadTimeout(int ms) { timeout_ms_ = ms; }
    // Over a socket: hands the socket to the caller, who closes it; the stream then has none.
    GnSocket* releaseSocket();
    // Over a socket, once a transaction's records are read: skips what is left of the current
    // record and tells whether bytes of a next one came with it and wait in the stream (a peer
    // that sent its next transaction at once), where a wait for the socket would not see them.
    bool inputBuffered();
    // Over a socket: what the encoder writes from now on is kept in memory, not sent, until
    // sendHeldOutput sends it (1, or 0 when the socket refuses it) or dropHeldOutput drops it.
    // An encoder that must read shared records under their locks encodes with its output held,
    // so that no lock is held across a socket write that a slow peer may block.
    void holdOutput() { hold_output_ = true; }
    int sendHeldOutput();
    void dropHeldOutput();
    // The next record to begin (skiprecord) must arrive whole within ms from now, however the
    // peer paces its bytes: a read of it that the deadline passes fails. Later records are
    // not bound by it. ms <= 0 lifts the deadline.
    void setRecordDeadline(int ms);
    // The milliseconds left of a record deadline that still binds (0 once it has passed), -1
    // when none does.
    int recordTimeLeft() const;
    // Moves a deadline that still binds ms later: time the receiver spent, not the peer.
    void extendRecordDeadline(int ms);

    // Peer identity.
    const string& userName() const { return user_; }
    bool isGantrelAdministrator() const { return admin_; }
    const string& getIdentity() const { return identity_; }
    int remoteVersion() const { return version_; }
    void setIdentity(const string& user, bool admin, const string& identity) {
        user_ = user;
        admin_ = admin;
        identity_ = identity;
    }
    void setRemoteVersion(int v) { version_ = v; }

    // The memory stream never blocks; the socket stream's reads end at the socket's end. Over
    // a socket every wait, read and write gives up the process-wide control while it blocks
    // and takes it back after, so that a slow peer holds up its own thread only.
    static int readit(void* handle, void* buf, int len);
    static int writeit(void* handle, void* buf, int len);

private:
    void create(u_int send_size, u_int receive_size);
    // How long the next wait for input may take: the read time-out, cut to what is left of the
    // record deadline while it binds; -1 without limit, -2 when the deadline has passed.
    int waitLimit() const;
    bool memory_;
    int timeout_ms_ = -1;
    int64_t deadline_ms_ = -1;     // steady-clock milliseconds, or -1
    int64_t deadline_record_ = 0;  // the record (by records_begun_) that the deadline binds
    std::vector<char> in_;
    size_t in_pos_ = 0;
    std::vector<char> out_;
    bool hold_output_ = false;
    std::vector<char> held_out_;
    string user_;
    bool admin_ = false;
    string identity_;
    int version_ = 203;
};

#endif
