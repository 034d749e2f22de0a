/*
 * Replaces a file by writing a temporary one beside it and renaming that into place.
 */
#include "peers/schedd/SpoolFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool replaceSpoolFile(const std::string& path, const char* data, size_t size) {
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    size_t done = 0;
    while (ok && done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write may be partial; the loop continues from done.
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // A failed close also prevents the rename.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (ok) return true;
    // The cleanup's unlink could overwrite the errno the caller needs.
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
}
