#include "cm/model/DumpFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "log/dprintf.h"
#include "util/string.h"

namespace {

constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kMode = 0644;

// A descriptor on a file created now at path, or -1.
int create_afresh(const char* path) {
    int fd = ::open(path, kFlags, kMode);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    if (lstat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        dprintfx(D_DUMP, "%s is not a regular file: the dump is not written.\n", path);
        return -1;
    }
    // Whatever appears at the path between the unlink and the open makes the open fail.
    if (unlink(path) != 0) return -1;
    return ::open(path, kFlags, kMode);
}

}  // namespace

DumpFile::DumpFile(const char* path) {
    if (!path || !*path) return;
    int fd = create_afresh(path);
    if (fd < 0) return;
    fp_ = fdopen(fd, "w");
    if (!fp_) ::close(fd);
}

DumpFile::~DumpFile() { close(); }

void DumpFile::write(const char* text, size_t len) {
    if (fp_ && len > 0) fwrite(text, 1, len, fp_);
}

void DumpFile::write(const string& text) { write(text.c_str(), text.size()); }

int DumpFile::close() {
    if (!fp_) return -1;
    int rc = fclose(fp_);
    fp_ = nullptr;
    return rc == 0 ? 0 : -1;
}
