#ifndef GANTREL_STREAM_GNSTREAM_H
#define GANTREL_STREAM_GNSTREAM_H

// The record stream the transactions read and write. Besides the record stream it carries the
// route-flag word of the transaction it serves, the command word last read, the list header
// fields that context lists read and write, and the peer machine the stream serves.

#include "stream/NetRecordStream.h"

class GenericVector;
class Element;
class Machine;

class GnStream : public NetRecordStream {
public:
    explicit GnStream(GnSocket* sock, int timeout_ms = -1) : NetRecordStream(sock, timeout_ms) {}
    GnStream(const datum* d, bool decode) : NetRecordStream(d, decode) {}
    ~GnStream() override = default;

    using NetStream::route;
    // A vector in its own stream form.
    int route(GenericVector& v);

    // Route-flag word: command id in bits 0-23, two library fields above. Local code sets it
    // with setRouteFlag; the word a peer sent in its first record is set with setPeerRouteFlag
    // and marked as the peer's, so that a flag meant for local code only (a step routed
    // without its locks) is never taken from the wire.
    uint32_t routeFlag() const { return route_flag_; }
    void setRouteFlag(uint32_t f) {
        route_flag_ = f;
        peer_route_flag_ = false;
    }
    void setPeerRouteFlag(uint32_t f) {
        route_flag_ = f;
        peer_route_flag_ = true;
    }
    bool routeFlagFromPeer() const { return peer_route_flag_; }
    static uint32_t makeRouteFlag(int command, int lower, int upper) {
        return (static_cast<uint32_t>(command) & 0xFFFFFFu) | (static_cast<uint32_t>(lower & 0xF) << 24) |
               (static_cast<uint32_t>(upper & 0xF) << 28);
    }
    // The command word last read from the peer; the command id is its low 24 bits.
    uint32_t commandWord() const { return command_word_; }
    int commandId() const { return static_cast<int>(command_word_ & 0xFFFFFFu); }
    void setCommandWord(uint32_t w) { command_word_ = w; }

    // The peer machine this stream serves, or null.
    Machine* peerMachine() const { return peer_machine_; }
    void setPeerMachine(Machine* m) { peer_machine_ = m; }

    // List header fields: the update mode (0 replace, 1 update and append, 2 update only) and
    // the locate and owns overrides (2: a sent list gives its own flag; any other value v:
    // 1 when v is non-zero, else 0).
    int _list_update_mode = 0;
    int _locate_override = 2;
    int _owns_override = 2;
    // Decoding gives a list's entries objects of their own (an object's `detached(key)`) in
    // place of the receiver's registered ones, which a decode would write into: for a reader
    // that decodes without the lock that guards the registered objects, beside other threads
    // that read or decode them.
    bool _decode_detached = false;

    // An element header (type code and sub-type) that a decoder has already read for the
    // element about to decode itself; taken once.
    void setPendingHeader(int type, int sub) {
        pending_ = true;
        pending_type_ = type;
        pending_sub_ = sub;
    }
    bool takePendingHeader(int& type, int& sub) {
        if (!pending_) return false;
        pending_ = false;
        type = pending_type_;
        sub = pending_sub_;
        return true;
    }

    // How many element decodes are under way on this stream, one inside the other.
    int& decodeDepth() { return decode_depth_; }

private:
    int decode_depth_ = 0;
    bool pending_ = false;
    int pending_type_ = 0;
    int pending_sub_ = 0;
    uint32_t route_flag_ = 0;
    bool peer_route_flag_ = false;
    uint32_t command_word_ = 0;
    Machine* peer_machine_ = nullptr;
};

#endif
