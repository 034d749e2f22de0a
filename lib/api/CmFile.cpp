#include "api/CmFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/dprintf.h"
#include "trans/TransSettings.h"
#include "util/OsAccess.h"
#include "util/cstr.h"

namespace {

constexpr size_t kCmRecordBytes = 256;

const char kCmRecord[] = "Gantr_CM";
const char kResdRecord[] = "Gantr_RESD";
const char kRegMgrRecord[] = "Gantr_RegMgr";

string cmPath(const char* dir) { return string(dir) + "/" + kCmRecord; }

// Writes the whole text to fd; false on any failure.
bool write_all(int fd, const char* text, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, text, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

int write_record(const char* dir, const char* file, const char* name) {
    if (!dir || !*dir || !name || !*name) return -1;
    const string path = string(dir) + "/" + file;
    std::string temp = std::string(path.c_str()) + ".XXXXXX";
    // mkstemp makes a new file of its own (never an existing name, never through a link).
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        dprintfx(D_ALWAYS, "Cannot create a new holder record in %s: %s\n", dir, std::strerror(errno));
        return -1;
    }
    const string text = string(name) + "\n";
    bool ok = ::fchmod(fd, 0644) == 0 && write_all(fd, text.c_str(), static_cast<size_t>(text.length()));
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return 0;
    dprintfx(D_ALWAYS, "Cannot write the holder record %s: %s\n", path.c_str(), std::strerror(errno));
    ::unlink(temp.c_str());
    return -1;
}

int remove_record(const char* dir, const char* file) {
    if (!dir || !*dir) return -1;
    const string path = string(dir) + "/" + file;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    dprintfx(D_ALWAYS, "Cannot remove the holder record %s: %s\n", path.c_str(), std::strerror(errno));
    return -1;
}

// The record of an open file: one read of at most 256 bytes, as a heap copy; null when the read
// fails (a directory opens but cannot be read).
char* readRecord(FILE* f) {
    char buf[kCmRecordBytes + 1] = {};
    const size_t n = std::fread(buf, 1, kCmRecordBytes, f);
    if (std::ferror(f)) return nullptr;
    buf[n] = '\0';
    return strdupx(buf);
}

// A file that only root or the installation's account could have written.
bool trustworthy(const struct stat& st) {
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWOTH)) return false;
    if (st.st_uid == 0) return true;
    uid_t account = 0;
    return gn_getUserID(TransSettings::current().uidName().c_str(), &account, nullptr) == 0 && st.st_uid == account;
}

}  // namespace

FILE* OpenCmFile(const char* dir, const char* mode) {
    if (!dir) return nullptr;
    const mode_t before = umask(022);
    FILE* f = std::fopen(cmPath(dir).c_str(), mode);
    umask(before);
    return f;
}

char* ReadCmRec(const char* dir) {
    FILE* f = OpenCmFile(dir, "rb");
    if (!f) return nullptr;
    char* text = readRecord(f);
    std::fclose(f);
    return text;
}

string trustedCmHost(const char* dir) {
    // No directory names no file (an empty one would name the root's).
    if (!dir || !*dir) return string();
    // Looked at before it is opened, so that a planted link or FIFO is never opened at all;
    // the open file is checked again, so that a file swapped in between does not count.
    struct stat named {};
    if (::lstat(cmPath(dir).c_str(), &named) != 0 || !trustworthy(named)) return string();
    FILE* f = OpenCmFile(dir, "rb");
    if (!f) return string();
    struct stat opened {};
    char* text = nullptr;
    if (::fstat(fileno(f), &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
        trustworthy(opened))
        text = readRecord(f);
    std::fclose(f);
    string host(text);
    std::free(text);
    host.strtrunc('\n');
    return host.strip();
}

int write_cm_rec(const char* dir, const char* name) { return write_record(dir, kCmRecord, name); }
int write_resd_rec(const char* dir, const char* name) { return write_record(dir, kResdRecord, name); }
int write_regmgr_rec(const char* dir, const char* name) { return write_record(dir, kRegMgrRecord, name); }
int remove_cm_rec(const char* dir) { return remove_record(dir, kCmRecord); }
int remove_resd_rec(const char* dir) { return remove_record(dir, kResdRecord); }
int remove_regmgr_rec(const char* dir) { return remove_record(dir, kRegMgrRecord); }
