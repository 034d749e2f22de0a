#include "stream/NetRecordStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stream/GnSocket.h"
#include "thread/Clock.h"
#include "thread/Thread.h"

namespace {
constexpr u_int kBufferSize = 8192;
// The side of a memory stream that its direction never uses gets the record library's least
// buffer, and a memory record read no larger a buffer than it needs: the central manager reads
// every machine report from a memory copy, and two full buffers a copy were most of what the
// read cost the allocator.
constexpr u_int kUnusedSide = 100;
// The record library rounds a size up to whole XDR units itself.
u_int readBufferFor(size_t bytes) { return static_cast<u_int>(std::clamp<size_t>(bytes, kUnusedSide, kBufferSize)); }
}  // namespace

NetRecordStream::NetRecordStream(GnSocket* sock, int timeout_ms) : memory_(false), timeout_ms_(timeout_ms) {
    sock_ = sock;
    create(kBufferSize, kBufferSize);
    xdrs->x_op = XDR_DECODE;
}

NetRecordStream::NetRecordStream(const datum* d, bool decode) : memory_(true) {
    if (decode && d && d->data && d->len > 0) in_.assign(d->data, d->data + d->len);
    // A memory record can hold no more than the block itself.
    max_record_ = decode ? static_cast<int64_t>(in_.size()) : kDefaultMaxRecord;
    if (decode)
        create(kUnusedSide, readBufferFor(in_.size()));
    else
        create(kBufferSize, kUnusedSide);
    xdrs->x_op = decode ? XDR_DECODE : XDR_ENCODE;
    // Position on the first record so that decoding can start at once.
    if (decode) xdrrec_skiprecord(xdrs);
}

NetRecordStream::~NetRecordStream() {
    if (xdrs->x_ops) xdr_destroy(xdrs);
    xdrs->x_ops = nullptr;
    delete sock_;
    sock_ = nullptr;
}

GnSocket* NetRecordStream::releaseSocket() {
    GnSocket* s = sock_;
    sock_ = nullptr;
    return s;
}

bool NetRecordStream::inputBuffered() { return sock_ && xdrs->x_ops && !xdrrec_eof(xdrs); }

void NetRecordStream::create(u_int send_size, u_int receive_size) {
    xdrrec_create(xdrs, send_size, receive_size, this, &NetRecordStream::readit, &NetRecordStream::writeit);
}

int NetRecordStream::readit(void* handle, void* buf, int len) {
    auto* s = static_cast<NetRecordStream*>(handle);
    if (len <= 0) return -1;
    if (s->memory_) {
        size_t left = s->in_.size() - s->in_pos_;
        if (left == 0) return -1;  // end of the block: the record is truncated
        size_t n = std::min(left, static_cast<size_t>(len));
        std::memcpy(buf, s->in_.data() + s->in_pos_, n);
        s->in_pos_ += n;
        return static_cast<int>(n);
    }
    if (!s->sock_) return -1;
    int ms = s->waitLimit();
    if (ms == -2) return -1;
    ControlReleased released;
    if (ms >= 0 && s->sock_->waitReadable(ms) != 1) return -1;
    int n = s->sock_->read(buf, static_cast<unsigned>(len), s);
    return n > 0 ? n : -1;  // 0 is the peer's end: xdrrec wants -1 for it
}

void NetRecordStream::setRecordDeadline(int ms) {
    deadline_ms_ = ms <= 0 ? -1 : Clock::steady_ms() + ms;
    deadline_record_ = records_begun_ + 1;
}

int NetRecordStream::recordTimeLeft() const {
    if (deadline_ms_ < 0 || records_begun_ > deadline_record_) return -1;
    const int64_t left = deadline_ms_ - Clock::steady_ms();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

void NetRecordStream::extendRecordDeadline(int ms) {
    if (ms > 0 && deadline_ms_ >= 0 && records_begun_ <= deadline_record_) deadline_ms_ += ms;
}

int NetRecordStream::waitLimit() const {
    if (deadline_ms_ < 0 || records_begun_ > deadline_record_) return timeout_ms_;
    int64_t left = deadline_ms_ - Clock::steady_ms();
    if (left <= 0) return -2;
    return static_cast<int>(timeout_ms_ < 0 ? left : std::min<int64_t>(left, timeout_ms_));
}

int NetRecordStream::writeit(void* handle, void* buf, int len) {
    auto* s = static_cast<NetRecordStream*>(handle);
    if (len < 0) return -1;
    if (s->memory_) {
        const char* p = static_cast<const char*>(buf);
        s->out_.insert(s->out_.end(), p, p + len);
        return len;
    }
    if (!s->sock_) return -1;
    if (s->hold_output_) {
        const char* p = static_cast<const char*>(buf);
        s->held_out_.insert(s->held_out_.end(), p, p + len);
        return len;
    }
    ControlReleased released;
    return s->sock_->write(buf, static_cast<unsigned>(len));
}

int NetRecordStream::sendHeldOutput() {
    hold_output_ = false;
    std::vector<char> bytes;
    bytes.swap(held_out_);
    if (bytes.empty()) return 1;
    if (!sock_) return 0;
    ControlReleased released;
    return sock_->write(bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size());
}

void NetRecordStream::dropHeldOutput() {
    hold_output_ = false;
    std::vector<char>().swap(held_out_);
}

void NetRecordStream::takeOutput(datum* d) {
    if (!d) return;
    std::free(d->data);
    d->len = static_cast<int>(out_.size());
    d->data = static_cast<char*>(std::malloc(out_.empty() ? 1 : out_.size()));
    if (!d->data) throw std::bad_alloc();
    if (!out_.empty()) std::memcpy(d->data, out_.data(), out_.size());
    out_.clear();
}
