#include "util/BitArray.h"

#include "stream/GnStream.h"

int BitArray::route(GnStream& s) {
    if (s.encoding()) {
        int n = size();
        if (!s.route(n)) return 0;
        for (uint32_t w : words()) {
            unsigned u = w;
            if (!s.route(u)) return 0;
        }
        return 1;
    }
    if (!s.decoding()) return 1;
    int n = 0;
    if (!s.route(n) || n < 0) return 0;
    int64_t count = (static_cast<int64_t>(n) + 31) / 32;
    if (count * 4 > s.remaining()) return 0;  // the record cannot hold that many words
    // The words are kept as they arrive, so that memory follows the bytes received.
    std::vector<uint32_t> in;
    for (int64_t i = 0; i < count; ++i) {
        unsigned u = 0;
        if (!s.route(u)) return 0;
        in.push_back(u);
    }
    setSizeAndWords(n, std::move(in));
    return 1;
}
