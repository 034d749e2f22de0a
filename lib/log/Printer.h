#ifndef GANTREL_LOG_PRINTER_H
#define GANTREL_LOG_PRINTER_H

// Printers: where log lines go. The default printer receives every dprintfx line whose mask
// it enables; daemons use a size-limited log file, commands stderr.

#include <nl_types.h>

#include "log/dprintf.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

#include "util/string.h"

class PrinterHandle;

// Reference rule: a printer is deleted by the rel_ref that brings its count to 0. The default
// printer holds one reference of its own; every user of the default holds another for as long
// as it uses it (a PrinterHandle), so replacing the default never deletes a printer in use.
class Printer {
public:
    explicit Printer(uint64_t flags = D_ALWAYS_FLAG);
    virtual ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    uint64_t flags() const { return flags_; }
    void set_flags(uint64_t f) { flags_ = f | D_ALWAYS_FLAG; }
    // True when the line of this mask is to be written (bit 0 always; 0x80 is not a category).
    bool enabled(uint64_t mask) const;

    int get_ref();
    int rel_ref();  // deletes the printer at 0

    // Writes the message, deletes it and returns what the write returned (negative on failure).
    virtual int dprintfx(string* msg);
    virtual int dcopy(const char*) { return -1; }
    virtual FILE* get_fp() { return nullptr; }

    // Stops and restarts printing (the central manager stops printing at shutdown).
    void disablePrint();
    void enablePrint(int on = 1);
    bool printingOn() const { return printing_; }

    // In-memory log buffer of the last `bytes` bytes written, dumped to the log on request.
    void setLogBufferSize(int bytes);
    // 0 when dumped, -3 when buffering is disabled, -4 when the buffer is empty.
    int dumpLogsToFile();

    // The default printer with a reference of the caller's, released with the handle; an
    // empty handle when there is none.
    static PrinterHandle defPrinter();
    static PrinterHandle getDefPrinter();
    // Replaces the default printer (null detaches). The new one gains the default's reference,
    // the previous one loses it: it goes once the last handle on it is gone.
    static void setDefPrinter(Printer* p);

    // The message catalogue "gantr.cat": texts come from catgets when it is installed.
    static void catalog(const char* name, const char* program, int flags);
    static const char* catgets(int set, int number, const char* deftext);
    static nl_catd catd;

    static constexpr uint64_t D_ALWAYS_FLAG = 0x1;

protected:
    virtual int write(const char* text, size_t len) = 0;
    std::mutex lock_;

private:
    uint64_t flags_;
    std::atomic<int> refs_{0};
    bool printing_ = true;
    size_t buffer_limit_ = 0;
    std::deque<string> buffer_;
    size_t buffered_ = 0;
};

// A counted hold on a printer: takes a reference when made, releases it when it goes.
class PrinterHandle {
public:
    PrinterHandle() = default;
    explicit PrinterHandle(Printer* p) : p_(p) {
        if (p_) p_->get_ref();
    }
    ~PrinterHandle() {
        if (p_) p_->rel_ref();
    }
    PrinterHandle(const PrinterHandle& o) : PrinterHandle(o.p_) {}
    PrinterHandle(PrinterHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    PrinterHandle& operator=(PrinterHandle o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    Printer* get() const { return p_; }
    Printer* operator->() const { return p_; }
    Printer& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    Printer* p_ = nullptr;
};

// Writes to an open stream; "/dev/null" opened "a" makes the null printer.
class PrinterToFile : public Printer {
public:
    PrinterToFile(FILE* fp, const char* name, int lock = 1, uint64_t flags = D_ALWAYS_FLAG);
    ~PrinterToFile() override;
    FILE* get_fp() override { return fp_; }
    const char* name() const { return name_.c_str(); }

protected:
    int write(const char* text, size_t len) override;
    FILE* fp_;
    string name_;
    bool owns_ = false;
    friend class PrinterToLog;
};

class PrinterToStdout : public PrinterToFile {
public:
    explicit PrinterToStdout(uint64_t flags = D_ALWAYS_FLAG) : PrinterToFile(stdout, "stdout", 1, flags) {}
};

class PrinterToStderr : public PrinterToFile {
public:
    explicit PrinterToStderr(uint64_t flags = D_ALWAYS_FLAG) : PrinterToFile(stderr, "stderr", 1, flags) {}
};

// The commands' printer: messages on stderr.
class GnPrinter : public PrinterToStderr {
public:
    explicit GnPrinter(uint64_t mask) : PrinterToStderr(mask) {}
};

// A daemon's log file: every line carries the date and time; when the file passes its size
// limit it is renamed to "<name>.old" and a new one is started.
class PrinterToLog : public Printer {
public:
    PrinterToLog(const char* path, long max_size, bool trunc_on_open, uint64_t flags = D_ALWAYS_FLAG);
    ~PrinterToLog() override;
    bool ok() const { return fp_ != nullptr; }
    const char* path() const { return path_.c_str(); }
    FILE* get_fp() override { return fp_; }

protected:
    int write(const char* text, size_t len) override;

private:
    void rotate();
    string path_;
    long max_size_;
    FILE* fp_ = nullptr;
};

// Logs a message for memory exhaustion and throws std::bad_alloc.
[[noreturn]] void gn_out_of_memory(const char* text);

#endif
