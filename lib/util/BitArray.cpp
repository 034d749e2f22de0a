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
    // The words are read into the thread's buffer as they arrive, so that memory follows the
    // bytes received and a record cut short leaves the array as it was; then they are copied
    // into the array's own storage, which a record read again into the same array (a machine's
    // report, every few seconds) reuses instead of freeing it for a new one.
    thread_local std::vector<uint32_t> in;
    in.clear();
    bool ok = true;
    for (int64_t i = 0; ok && i < count; ++i) {
        unsigned u = 0;
        ok = s.route(u) != 0;
        if (ok) in.push_back(u);
    }
    if (ok) setSizeAndWords(n, in);
    // A thread keeps no more than a small array's buffer between records.
    constexpr size_t kKeptWords = 1024;
    if (in.capacity() > kKeptWords) std::vector<uint32_t>().swap(in);
    return ok ? 1 : 0;
}
