#include "stream/NetStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/dprintf.h"
#include "stream/GnSocket.h"

namespace {
// Wire size of an XDR opaque of n bytes: rounded up to a multiple of four.
int64_t padded(int64_t n) { return (n + 3) & ~int64_t(3); }

// The bytes of an XDR opaque of len bytes (the length already read), read in pieces so that the
// buffer grows with the bytes that arrive, never to the length a peer merely announces. Every
// piece is a multiple of four; the last bytes come with their padding in a word of our own (the
// XDR library reads the padding of a short piece into one static buffer of its own, which
// threads decoding at the same time would share).
constexpr u_int kOpaquePiece = 64 * 1024;
bool readOpaque(XDR* xdrs, u_int len, std::string& out) {
    out.clear();
    const u_int whole = len & ~3u;
    while (out.size() < whole) {
        size_t have = out.size();
        u_int piece = static_cast<u_int>(std::min<size_t>(kOpaquePiece, whole - have));
        out.resize(have + piece);
        if (!xdr_opaque(xdrs, out.data() + have, piece)) return false;
    }
    if (u_int rest = len - whole) {
        char word[4];
        if (!xdr_opaque(xdrs, word, sizeof word)) return false;
        out.append(word, rest);
    }
    return true;
}

// The heap a text of len bytes takes beyond its holder: none for a text short enough to sit in
// the holder itself.
int64_t textHeap(u_int len) {
    static const size_t inside = std::string().capacity();
    return len > inside ? static_cast<int64_t>(len) + 1 + NetStream::kAllocationOverhead : 0;
}

// A malloc'd copy of the bytes with room for a terminating zero.
char* mallocCopy(const std::string& bytes) {
    char* buf = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!buf) return nullptr;
    if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
    buf[bytes.size()] = '\0';
    return buf;
}
}  // namespace

NetStream::NetStream() : xdrs(new XDR) { std::memset(xdrs, 0, sizeof *xdrs); }

NetStream::~NetStream() { delete xdrs; }

int NetStream::get_fd() { return sock_ ? sock_->fd() : -1; }

int NetStream::read(void* buf, unsigned n) { return sock_ ? sock_->read(buf, n, this) : -1; }

int NetStream::recvfrom(void* buf, unsigned n) {
    if (!sock_) return -1;
    peer_addr_len_ = sizeof peer_addr_;
    return sock_->recvfrom(buf, n, 0, reinterpret_cast<sockaddr*>(&peer_addr_), &peer_addr_len_);
}

int NetStream::write(void* buf, unsigned n) { return sock_ ? sock_->write(buf, n) : -1; }

int NetStream::send(void* buf, unsigned n) { return sock_ ? sock_->send(buf, n, 0) : -1; }

int NetStream::sendto(void* buf, unsigned n) {
    return sock_ ? sock_->sendto(buf, n, 0, reinterpret_cast<sockaddr*>(&peer_addr_), peer_addr_len_) : -1;
}

int64_t NetStream::remaining() const { return max_record_ - consumed_; }

bool NetStream::claim(int64_t n) {
    if (n < 0 || n > remaining()) return false;
    consumed_ += n;
    return true;
}

bool NetStream::charge(int64_t n) {
    if (!decoding()) return true;
    if (n < 0 || charged_ + n > decodeBudget()) {
        if (refusal_.empty())
            refuseDecode("the record would take more than " + string(static_cast<long long>(decodeBudget())) +
                         " bytes of memory for the " + string(static_cast<long long>(consumed_)) +
                         " bytes it has delivered");
        return false;
    }
    charged_ += n;
    return true;
}

void NetStream::refuseDecode(const string& why) {
    if (!refusal_.empty()) return;
    refusal_ = why;
    dprintfx(D_ALWAYS, "%s: decode refused: %s.\n", dprintf_command(), why.c_str());
}

int NetStream::route(int& v) {
    if (decoding() && !claim(4)) return 0;
    return xdr_int(xdrs, &v);
}

int NetStream::route(unsigned& v) {
    if (decoding() && !claim(4)) return 0;
    return xdr_u_int(xdrs, &v);
}

int NetStream::route(int64_t& v) {
    if (decoding() && !claim(8)) return 0;
    return xdr_int64_t(xdrs, &v);
}

int NetStream::route(uint64_t& v) {
    if (decoding() && !claim(8)) return 0;
    return xdr_uint64_t(xdrs, &v);
}

int NetStream::route(double& v) {
    if (decoding() && !claim(8)) return 0;
    return xdr_double(xdrs, &v);
}

int NetStream::route(float& v) {
    if (decoding() && !claim(4)) return 0;
    return xdr_float(xdrs, &v);
}

int NetStream::route(string& s) {
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        u_int len = static_cast<u_int>(s.size());
        return xdr_u_int(xdrs, &len) && xdr_opaque(xdrs, const_cast<char*>(s.c_str()), len);
    }
    case XDR_DECODE: {
        u_int len = 0;
        if (!claim(4) || !xdr_u_int(xdrs, &len) || !claim(padded(len)) || !charge(textHeap(len))) return 0;
        std::string buf;
        if (!readOpaque(xdrs, len, buf)) return 0;
        s = string(std::move(buf));
        return 1;
    }
    default:
        return 1;
    }
}

int NetStream::route(char*& s) {
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        u_int len = s ? static_cast<u_int>(std::strlen(s)) : 0;
        return xdr_u_int(xdrs, &len) && xdr_opaque(xdrs, s ? s : const_cast<char*>(""), len);
    }
    case XDR_DECODE: {
        u_int len = 0;
        if (!claim(4) || !xdr_u_int(xdrs, &len) || !claim(padded(len)) || !chargeBlock(len + 1)) return 0;
        std::string bytes;
        if (!readOpaque(xdrs, len, bytes)) return 0;
        char* buf = mallocCopy(bytes);
        if (!buf) return 0;
        std::free(s);
        s = buf;
        return 1;
    }
    default:
        std::free(s);
        s = nullptr;
        return 1;
    }
}

int NetStream::route(datum* d) {
    if (!d) return 0;
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        u_int len = d->len > 0 ? static_cast<u_int>(d->len) : 0;
        return xdr_u_int(xdrs, &len) && xdr_opaque(xdrs, d->data ? d->data : const_cast<char*>(""), len);
    }
    case XDR_DECODE: {
        u_int len = 0;
        if (!claim(4) || !xdr_u_int(xdrs, &len) || len > 0x7fffffffu || !claim(padded(len)) || !chargeBlock(len + 1))
            return 0;
        std::string bytes;
        if (!readOpaque(xdrs, len, bytes)) return 0;
        char* buf = mallocCopy(bytes);
        if (!buf) return 0;
        std::free(d->data);
        d->data = buf;
        d->len = static_cast<int>(len);
        return 1;
    }
    default:
        std::free(d->data);
        d->data = nullptr;
        d->len = 0;
        return 1;
    }
}

bool_t NetStream::endofrecord(bool_t now) {
    bool_t rc = xdrs->x_ops ? xdrrec_endofrecord(xdrs, now) : FALSE;
    dprintfx(D_XDR, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", get_fd());
    return rc;
}

bool_t NetStream::skiprecord() {
    dprintfx(D_XDR, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", get_fd());
    newRecord();
    return xdrs->x_ops ? xdrrec_skiprecord(xdrs) : FALSE;
}
