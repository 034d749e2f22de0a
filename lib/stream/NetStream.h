#ifndef GANTREL_STREAM_NETSTREAM_H
#define GANTREL_STREAM_NETSTREAM_H

// The XDR stream every value travels on. The first member is the XDR handle; its x_op gives
// the direction (XDR_ENCODE 0, XDR_DECODE 1, XDR_FREE 2) and callers switch it. Every route
// returns non-zero on success and 0 on failure; a decoder checks every count and length
// against what the record can still hold before it allocates.

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <sys/socket.h>

#include <cstdint>

#include "util/string.h"

class GnSocket;

// A counted block of bytes, zero-filled at construction. Routing one in free mode frees the
// bytes; the holder owns them otherwise.
struct datum {
    int len = 0;
    char* data = nullptr;
};

class NetStream {
public:
    XDR* xdrs;

    NetStream();
    virtual ~NetStream();
    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;

    virtual void post_ready() {}
    // Socket operations: -1 when no socket is attached.
    virtual int get_fd();
    virtual int read(void* buf, unsigned n);
    virtual int recvfrom(void* buf, unsigned n);
    virtual int write(void* buf, unsigned n);
    virtual int send(void* buf, unsigned n);
    virtual int sendto(void* buf, unsigned n);

    bool encoding() const { return xdrs->x_op == XDR_ENCODE; }
    bool decoding() const { return xdrs->x_op == XDR_DECODE; }
    bool freeing() const { return xdrs->x_op == XDR_FREE; }
    void encode() { xdrs->x_op = XDR_ENCODE; }
    void decode() { xdrs->x_op = XDR_DECODE; }

    // Values. The text forms are XDR strings (length, bytes, padding).
    int route(int& v);
    int route(unsigned& v);
    int route(int64_t& v);
    int route(uint64_t& v);
    int route(double& v);
    int route(float& v);
    int route(string& s);
    // A malloc'd C text; decoding replaces *s (the old text is freed), free mode frees it.
    int route(char*& s);
    // A counted byte block (XDR variable-length opaque).
    int route(datum* d);

    bool_t endofrecord(bool_t now);
    bool_t skiprecord();

    // Bytes the current record can still hold while decoding: the record size limit (or the
    // memory buffer's size) less what has been decoded since the record began.
    int64_t remaining() const;
    // Lets a decoder claim n bytes it is about to read; false (and nothing claimed) when the
    // record cannot hold them.
    bool claim(int64_t n);
    void setMaxRecord(int64_t bytes) { max_record_ = bytes; }
    int64_t maxRecord() const { return max_record_; }

    GnSocket* socket() const { return sock_; }
    sockaddr_storage* peerAddress() { return &peer_addr_; }
    socklen_t& peerAddressLength() { return peer_addr_len_; }

    static constexpr int64_t kDefaultMaxRecord = 64LL * 1024 * 1024;

protected:
    void newRecord() {
        consumed_ = 0;
        ++records_begun_;
    }
    GnSocket* sock_ = nullptr;
    sockaddr_storage peer_addr_{};
    socklen_t peer_addr_len_ = 0;
    int64_t max_record_ = kDefaultMaxRecord;
    int64_t consumed_ = 0;
    int64_t records_begun_ = 0;  // skiprecord calls so far
};

#endif
