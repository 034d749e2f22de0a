#include "log/Printer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "log/dprintf.h"

nl_catd Printer::catd = reinterpret_cast<nl_catd>(-1);

namespace {
std::mutex g_default_lock;
Printer* g_default = nullptr;
// The flags of g_default (without one: D_ALWAYS only), set with it.
std::atomic<uint64_t> g_default_flags{Printer::D_ALWAYS_FLAG};
}  // namespace

Printer::Printer(uint64_t flags) : flags_(flags | D_ALWAYS_FLAG) {}
Printer::Printer(PrinterObj* sink, uint64_t flags) : sink_(sink), flags_(flags | D_ALWAYS_FLAG) {}
Printer::~Printer() { delete sink_; }

int Printer::write(const char* text, size_t len) { return sink_ ? sink_->dprintfx(new string(text, len)) : -1; }

int Printer::dcopy(const char* to) { return sink_ ? sink_->dcopy(to) : -1; }

FILE* Printer::get_fp() { return sink_ ? sink_->get_fp() : nullptr; }

void Printer::set_flags(uint64_t f) {
    std::lock_guard<std::mutex> g(g_default_lock);
    flags_ = f | D_ALWAYS_FLAG;
    if (g_default == this) g_default_flags = flags_;
}

bool Printer::defaultMayWrite(uint64_t mask) {
    if (mask & D_ALWAYS_FLAG) return true;
    return (mask & ~D_CATALOG & g_default_flags.load(std::memory_order_relaxed)) != 0;
}

bool Printer::enabled(uint64_t mask) const {
    if (mask & D_ALWAYS_FLAG) return true;
    return (mask & ~D_CATALOG & flags_) != 0;
}

int Printer::get_ref() { return ++refs_; }

int Printer::rel_ref() {
    int n = --refs_;
    if (n == 0) delete this;
    return n;
}

int Printer::dprintfx(string* msg) {
    if (!msg) return -1;
    int rc = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (printing_) rc = write(msg->c_str(), msg->size());
        if (buffer_limit_ > 0) {
            buffered_ += msg->size();
            buffer_.push_back(std::move(*msg));
            while (buffered_ > buffer_limit_ && !buffer_.empty()) {
                buffered_ -= buffer_.front().size();
                buffer_.pop_front();
            }
        }
    }
    delete msg;
    return rc;
}

void Printer::disablePrint() {
    std::lock_guard<std::mutex> g(lock_);
    printing_ = false;
}

void Printer::enablePrint(int on) {
    std::lock_guard<std::mutex> g(lock_);
    printing_ = on != 0;
}

void Printer::setLogBufferSize(int bytes) {
    std::lock_guard<std::mutex> g(lock_);
    buffer_limit_ = bytes > 0 ? static_cast<size_t>(bytes) : 0;
    if (buffer_limit_ == 0) {
        buffer_.clear();
        buffered_ = 0;
    }
}

int Printer::dumpLogsToFile() {
    std::lock_guard<std::mutex> g(lock_);
    if (buffer_limit_ == 0) return -3;
    if (buffer_.empty()) return -4;
    static const char head[] = "=== Start of buffered log lines ===\n";
    static const char tail[] = "=== End of buffered log lines ===\n";
    write(head, sizeof head - 1);
    for (const string& s : buffer_) write(s.c_str(), s.size());
    write(tail, sizeof tail - 1);
    buffer_.clear();
    buffered_ = 0;
    return 0;
}

void Printer::dumpDefaultLogs(const char* fn) {
    PrinterHandle p = defPrinter();
    if (!p) return;
    const int rc = p->dumpLogsToFile();
    if (rc == -3)
        ::dprintfx(D_ALWAYS, "%s: The logging buffer is disabled.\n", fn);
    else if (rc == -4)
        ::dprintfx(D_ALWAYS, "%s: The logging buffer is empty.\n", fn);
    else if (rc != 0)
        ::dprintfx(D_ALWAYS, "%s: Failed to dump logs in buffer to file.\n", fn);
}

// The reference is taken under the lock that setDefPrinter replaces the default under: the
// printer cannot lose the default's reference (and go) before the handle holds its own.
PrinterHandle Printer::defPrinter() {
    std::lock_guard<std::mutex> g(g_default_lock);
    return PrinterHandle(g_default);
}

PrinterHandle Printer::getDefPrinter() { return defPrinter(); }

void Printer::setDefPrinter(Printer* p) {
    Printer* old;
    if (p) p->get_ref();
    {
        std::lock_guard<std::mutex> g(g_default_lock);
        old = g_default;
        g_default = p;
        g_default_flags = p ? p->flags() : D_ALWAYS_FLAG;
    }
    if (old) old->rel_ref();
}

void Printer::catalog(const char* name, const char* program, int) {
    if (program) set_dprintf_command(program);
    if (catd != reinterpret_cast<nl_catd>(-1)) return;
    catd = catopen(name ? name : "gantr.cat", NL_CAT_LOCALE);
}

const char* Printer::catgets(int set, int number, const char* deftext) {
    if (catd == reinterpret_cast<nl_catd>(-1)) return deftext;
    return ::catgets(catd, set, number, deftext);
}

PrinterToFile::PrinterToFile(FILE* fp, const char* name, int lock)
    : name_(name),
      fp_(fp),
      owns_(false),
      lock_(lock ? new std::mutex : nullptr) {}

PrinterToFile::PrinterToFile(const char* path, const char* mode, int lock)
    : name_(path),
      mode_(mode),
      fp_(path && mode ? std::fopen(path, mode) : nullptr),
      owns_(fp_ != nullptr),
      lock_(lock ? new std::mutex : nullptr) {}

PrinterToFile::~PrinterToFile() {
    if (owns_) std::fclose(fp_);
    delete lock_;
}

int PrinterToFile::open(const char* name) {
    FILE* fp = name ? std::fopen(name, "a") : nullptr;
    if (!fp) return -1;
    if (lock_) lock_->lock();
    FILE* old = owns_ ? fp_ : nullptr;
    fp_ = fp;
    owns_ = true;
    name_ = name;
    mode_ = "a";
    if (lock_) lock_->unlock();
    if (old) std::fclose(old);
    return 0;
}

int PrinterToFile::dprintfx(string* msg) {
    if (!msg) return -1;
    int rc = 0;
    if (!disabled_) {
        if (lock_) lock_->lock();
        if (fp_) {
            rc = std::fprintf(fp_, "%s", msg->c_str());
            std::fflush(fp_);
        } else {
            rc = -1;
        }
        if (lock_) lock_->unlock();
    }
    delete msg;
    return rc;
}

FILE* openLogFile(const char* path, bool truncate) {
    if (!path) return nullptr;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0640);
    if (fd < 0) return nullptr;
    // The creation mode is cut by the umask, and a file that was there keeps its own: set it.
    // A file of another owner that the caller may only write keeps its mode.
    (void)::fchmod(fd, 0640);
    FILE* fp = ::fdopen(fd, truncate ? "w" : "a");
    if (!fp) ::close(fd);
    return fp;
}

PrinterToLog::PrinterToLog(const char* path, long max_size, bool trunc_on_open, uint64_t flags)
    : Printer(flags), path_(path), max_size_(max_size) {
    fp_ = openLogFile(path, trunc_on_open);
}

PrinterToLog::~PrinterToLog() {
    if (fp_) std::fclose(fp_);
}

void PrinterToLog::rotate() {
    string old = path_ + ".old";
    if (::rename(path_.c_str(), old.c_str()) != 0) return;
    FILE* fresh = openLogFile(path_.c_str(), true);
    if (!fresh) {
        // No new file can be made: the log goes on in the one it has.
        ::rename(old.c_str(), path_.c_str());
        return;
    }
    std::fclose(fp_);
    fp_ = fresh;
}

bool PrinterToLog::append(const char* data, size_t len) {
    // The lines go to the descriptor, never into the stream's buffer: what the write could not
    // take is known at once and cut off again, so that no part of a line stays in the file.
    const int fd = fileno(fp_);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, data + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int err = n < 0 ? errno : ENOSPC;
        // The offset stands at the end of what was written (the file is the daemon's alone):
        // the part goes, and the next line is written where it began.
        const off_t end = done > 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
        if (end >= static_cast<off_t>(done) && ::ftruncate(fd, end - static_cast<off_t>(done)) == 0)
            ::lseek(fd, end - static_cast<off_t>(done), SEEK_SET);
        errno = err;
        return false;
    }
    return true;
}

int PrinterToLog::write(const char* text, size_t len) {
    if (!fp_) return -1;
    char stamp[32];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    std::strftime(stamp, sizeof stamp, "%m/%d %H:%M:%S ", &tmv);
    if (lost_ > 0) {
        char note[160];
        const int n = std::snprintf(note, sizeof note, "%s%ld log line(s) could not be written: %s.\n", stamp, lost_,
                                    std::strerror(lost_errno_));
        if (n > 0 && append(note, std::min(static_cast<size_t>(n), sizeof note - 1)))
            lost_ = 0;
        else
            lost_errno_ = errno;
    }
    std::string line(stamp);
    line.append(text, len);
    if (lost_ > 0 || !append(line.data(), line.size())) {
        if (lost_ == 0) lost_errno_ = errno;
        ++lost_;
        return -1;
    }
    if (max_size_ > 0 && ::lseek(fileno(fp_), 0, SEEK_CUR) >= max_size_) rotate();
    return static_cast<int>(line.size());
}

void gn_out_of_memory(const char* text) {
    // Written straight to stderr as well: the printer may itself need memory.
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    throw std::bad_alloc();
}
