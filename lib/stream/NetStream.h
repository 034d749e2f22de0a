#ifndef GANTREL_STREAM_NETSTREAM_H
#define GANTREL_STREAM_NETSTREAM_H

// The XDR stream every value travels on. The first member is the XDR handle; its x_op gives
// the direction (XDR_ENCODE 0, XDR_DECODE 1, XDR_FREE 2) and callers switch it. Every route
// returns non-zero on success and 0 on failure; a decoder checks every count and length
// against what the record can still hold before it allocates, and charges the memory it makes
// against the record's decode budget (charge).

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

    // The decode budget: memory follows the bytes received. Every decoder charges the memory it
    // makes for what it reads (a text's bytes, a vector's slots, a list's links, an element or
    // context object, a step) before it keeps it, and a record may hold no more than
    // decodeFactor() bytes for every byte it has delivered so far, plus kDecodeAllowance, so a
    // record of N bytes makes at most decodeFactor() * N + kDecodeAllowance bytes however its
    // values are nested. Charges add up over the record; only a value element that merely
    // carried a value to its field is given back (refund) once it is freed. charge is false
    // past the budget (nothing charged; the first refusal of a record is logged and kept in
    // decodeRefusal()), and the decoder fails. Nothing is charged while encoding.
    bool charge(int64_t bytes);
    // One block from the allocator: its bytes and the allocator's own bookkeeping of it.
    bool chargeBlock(int64_t bytes) { return charge(bytes + kAllocationOverhead); }
    void refund(int64_t bytes) { charged_ -= bytes < charged_ ? bytes : charged_; }
    int64_t charged() const { return charged_; }
    int64_t decodeBudget() const { return decode_factor_ * consumed_ + kDecodeAllowance; }
    // A factor below 1 puts the default back.
    void setDecodeFactor(int64_t k) { decode_factor_ = k > 0 ? k : kDefaultDecodeFactor; }
    int64_t decodeFactor() const { return decode_factor_; }

    // Why the decode of the current record was refused by a limit rather than for malformed
    // bytes: the decode budget, or a count that a decoder's limit refuses (refuseDecode, which
    // logs it). Empty when no limit refused anything; cleared as each record begins.
    const string& decodeRefusal() const { return refusal_; }
    void refuseDecode(const string& why);

    GnSocket* socket() const { return sock_; }
    sockaddr_storage* peerAddress() { return &peer_addr_; }
    socklen_t& peerAddressLength() { return peer_addr_len_; }

    static constexpr int64_t kDefaultMaxRecord = 64LL * 1024 * 1024;
    // The records the daemons write make about their own size in memory (a job's step of 4 KB on
    // the wire holds some 3.3 KB, a machine of 1.1 KB some 1.3 KB), while an empty text in a list
    // makes 32 bytes of 4 and an empty context in a list a whole object of some 12 bytes: twice
    // the bytes takes the first with room to spare and refuses the others once the allowance is
    // spent, and keeps what a record of the largest size may cost to twice that size.
    static constexpr int64_t kDefaultDecodeFactor = 2;
    // What any record may make besides: a small record of a few large objects (one step of a few
    // fields) decodes whatever its bytes.
    static constexpr int64_t kDecodeAllowance = 1LL << 20;
    // The allocator's bookkeeping of one block (a header and the rounding up).
    static constexpr int64_t kAllocationOverhead = 16;

protected:
    void newRecord() {
        consumed_ = 0;
        charged_ = 0;
        refusal_.clear();
        ++records_begun_;
    }
    GnSocket* sock_ = nullptr;
    sockaddr_storage peer_addr_{};
    socklen_t peer_addr_len_ = 0;
    int64_t max_record_ = kDefaultMaxRecord;
    int64_t consumed_ = 0;
    int64_t charged_ = 0;  // memory the record's decoders made
    int64_t decode_factor_ = kDefaultDecodeFactor;
    string refusal_;
    int64_t records_begun_ = 0;  // skiprecord calls so far
};

#endif
