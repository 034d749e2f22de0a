#ifndef GANTREL_THREAD_FILEDESC_H
#define GANTREL_THREAD_FILEDESC_H

// An open descriptor, closed when the object goes. Descriptors made here are close-on-exec,
// so a child process receives only those handed to it on purpose.

#include <cstdio>

class FileDesc {
public:
    explicit FileDesc(int fd) : fd_(fd) {}
    ~FileDesc();
    FileDesc(const FileDesc&) = delete;
    FileDesc& operator=(const FileDesc&) = delete;

    // Makes a pipe: fds[0] reads what is written to fds[1]. 0 on success; otherwise -1
    // (errno tells why) and both entries are null.
    static int pipe(FileDesc** fds);

    int fd() const { return fd_; }
    // Bytes read (0 at the end of the data), or negative on failure.
    int read(void* buf, int len);
    // Writes all len bytes; len, or negative on failure.
    int write(const void* buf, int len);
    // A stdio stream on the descriptor, owned by this object (closing it closes the
    // descriptor); null on failure. A second call returns the same stream.
    FILE* fdopen(const char* mode);
    // Closes now; 0, or -1 when it was already closed or the close failed.
    int close();

private:
    int fd_;
    FILE* fp_ = nullptr;
};

#endif
