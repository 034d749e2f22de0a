#include "api/CmFile.h"

#include <sys/stat.h>

#include <cstdlib>

#include "trans/TransSettings.h"
#include "util/OsAccess.h"
#include "util/cstr.h"

namespace {

constexpr size_t kCmRecordBytes = 256;

string cmPath(const char* dir) { return string(dir) + "/Gantr_CM"; }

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
