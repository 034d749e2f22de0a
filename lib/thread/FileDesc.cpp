/*
 * Wraps one descriptor with reads and writes that retry after a signal, and closes it at most
 * once, through the stdio stream if one was made. After close, fd_ is -1 and reads and writes fail
 * at once.
 */
#include "thread/FileDesc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

FileDesc::~FileDesc() { close(); }

int FileDesc::pipe(FileDesc** fds) {
    fds[0] = fds[1] = nullptr;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    fds[0] = new FileDesc(p[0]);
    fds[1] = new FileDesc(p[1]);
    return 0;
}

int FileDesc::read(void* buf, int len) {
    if (fd_ < 0 || len < 0) return -1;
    for (;;) {
        ssize_t n = ::read(fd_, buf, static_cast<size_t>(len));
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

int FileDesc::write(const void* buf, int len) {
    if (fd_ < 0 || len < 0) return -1;
    const char* p = static_cast<const char*>(buf);
    int done = 0;
    while (done < len) {
        ssize_t n = ::write(fd_, p + done, static_cast<size_t>(len - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A pipe or socket may take only part: 4096 of 10000 bytes leaves 5904 for the next pass.
        done += static_cast<int>(n);
    }
    return len;
}

FILE* FileDesc::fdopen(const char* mode) {
    if (!fp_ && fd_ >= 0) fp_ = ::fdopen(fd_, mode);
    return fp_;
}

int FileDesc::close() {
    if (fd_ < 0) return -1;
    // fclose also closes the descriptor, so a second ::close could hit an unrelated, newly opened
    // one.
    int r = fp_ ? fclose(fp_) : ::close(fd_);
    fp_ = nullptr;
    fd_ = -1;
    return r == 0 ? 0 : -1;
}
