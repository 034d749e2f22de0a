#ifndef GANTREL_UTIL_FDREAD_H
#define GANTREL_UTIL_FDREAD_H

// Reading a descriptor to its end in blocks, for the readers of whole files and streams.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

// Reads fd until its end or until limit bytes were read, handing each block read to
// sink(const char*, size_t); a sink that returns false stops the read. Returns 0 at the end or
// the limit, the errno of a failed read, or EIO when the sink stopped it. An interrupted read
// is read again.
template <class Sink>
int gn_read_blocks(int fd, size_t limit, Sink&& sink) {
    char buf[65536];
    for (size_t total = 0; total < limit;) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (!sink(static_cast<const char*>(buf), static_cast<size_t>(n))) return EIO;
        total += static_cast<size_t>(n);
    }
    return 0;
}

// Appends what fd holds, up to limit bytes, to text; as gn_read_blocks.
inline int gn_read_all(int fd, std::string& text, size_t limit = SIZE_MAX) {
    return gn_read_blocks(fd, limit, [&text](const char* b, size_t n) {
        text.append(b, n);
        return true;
    });
}

#endif
