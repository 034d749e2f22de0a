#ifndef GANTREL_TESTS_UTIL_XDRRECORDS_H
#define GANTREL_TESTS_UTIL_XDRRECORDS_H

// One XDR record in memory, for the stream-form tests of the containers: built by encoding
// through a GnStream or from raw words, read back as raw words, cut short, and decoded.

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stream/GnStream.h"

class XdrRecord {
public:
    XdrRecord() = default;
    XdrRecord(const XdrRecord&) = delete;
    XdrRecord(XdrRecord&& o) noexcept : d_(o.d_) { o.d_ = datum(); }
    ~XdrRecord() { std::free(d_.data); }

    // Encodes one record with fill(GnStream&); fill's result (non-zero = success) is kept.
    template <class F>
    static XdrRecord encode(F fill, int* result = nullptr) {
        GnStream out(nullptr, false);
        int rc = fill(out);
        if (result) *result = rc;
        out.endofrecord(TRUE);
        XdrRecord r;
        out.takeOutput(&r.d_);
        return r;
    }

    // A record holding exactly these XDR words.
    static XdrRecord ofWords(const std::vector<uint32_t>& words) {
        return encode([&](GnStream& s) {
            for (uint32_t w : words) {
                unsigned u = w;
                if (!s.route(u)) return 0;
            }
            return 1;
        });
    }

    // The record's words after its fragment header.
    std::vector<uint32_t> words() const {
        std::vector<uint32_t> w;
        for (int i = 4; i + 4 <= d_.len; i += 4) {
            uint32_t v;
            std::memcpy(&v, d_.data + i, 4);
            w.push_back(ntohl(v));
        }
        return w;
    }

    // The same bytes with the last n cut off: the header still announces the full record.
    XdrRecord cut(int n) const {
        XdrRecord r;
        r.d_.len = d_.len > n ? d_.len - n : 0;
        r.d_.data = static_cast<char*>(std::malloc(static_cast<size_t>(r.d_.len) + 1));
        std::memcpy(r.d_.data, d_.data, static_cast<size_t>(r.d_.len));
        return r;
    }

    const datum* data() const { return &d_; }

private:
    datum d_;
};

#endif
