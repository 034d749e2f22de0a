#ifndef GANTREL_LOG_PRINTER_H
#define GANTREL_LOG_PRINTER_H

// Printers: where log lines go. The default printer receives every dprintfx line whose mask
// it enables; daemons use a size-limited log file, commands standard output and standard error.
// A Printer decides which lines it takes (its category mask) and writes them either itself (a
// subclass's write) or through the sink it owns (a PrinterObj: a file, standard output...).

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
class PrinterObj;
template <class T>
class UiList;

// Reference rule: a printer is deleted by the rel_ref that brings its count to 0. The default
// printer holds one reference of its own; every user of the default holds another for as long
// as it uses it (a PrinterHandle), so replacing the default never deletes a printer in use.
class Printer {
public:
    explicit Printer(uint64_t flags = D_ALWAYS_FLAG);
    // Writes through `sink`, which the printer owns and deletes.
    Printer(PrinterObj* sink, uint64_t flags);
    virtual ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    uint64_t flags() const { return flags_; }
    void set_flags(uint64_t f);
    // True when the line of this mask is to be written (bit 0 always; 0x80 is not a category).
    bool enabled(uint64_t mask) const;
    // False when the default printer (or, without one, standard error) surely writes no line of
    // this mask: a look at its flags without the default's lock or a reference, so that a
    // category that is off costs a load on the hot paths that log.
    static bool defaultMayWrite(uint64_t mask);

    int get_ref();
    int rel_ref();  // deletes the printer at 0

    // Writes the message, deletes it and returns what the write returned (negative on failure).
    virtual int dprintfx(string* msg);
    // The sink's: -1 and null without one.
    virtual int dcopy(const char* to);
    virtual FILE* get_fp();
    PrinterObj* sink() const { return sink_; }

    // Stops and restarts printing (the central manager stops printing at shutdown).
    void disablePrint();
    void enablePrint(int on = 1);
    bool printingOn() const { return printing_; }

    // In-memory log buffer of the last `bytes` bytes written, dumped to the log on request.
    void setLogBufferSize(int bytes);
    // 0 when dumped, -3 when buffering is disabled, -4 when the buffer is empty.
    int dumpLogsToFile();
    // A daemon's answer to a log dump request: the default printer's buffer goes into its log;
    // when it cannot, the log says why, under the name of the function `fn` that was asked.
    static void dumpDefaultLogs(const char* fn);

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
    // Writes one message; the default hands it to the sink (-1 without one).
    virtual int write(const char* text, size_t len);
    std::mutex lock_;

private:
    PrinterObj* sink_ = nullptr;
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

// The sink a Printer writes its messages to. A sink takes one message at a time: it writes it
// whole and deletes it. The operations a sink has no use for do nothing.
class PrinterObj {
public:
    PrinterObj() = default;
    virtual ~PrinterObj() = default;
    PrinterObj(const PrinterObj&) = delete;
    PrinterObj& operator=(const PrinterObj&) = delete;

    // Makes the sink write to the file of that name; 0 on success, -1 on failure.
    virtual int open(const char* name) = 0;
    // Writes the message, deletes it and returns what the write returned (negative on failure).
    virtual int dprintfx(string* msg) = 0;
    // Copies what the sink has written to the file `to`; -1 when the sink cannot.
    virtual int dcopy(const char* to) = 0;
    virtual const char* getName() = 0;
    virtual FILE* get_fp() { return nullptr; }
    // Drops every later message.
    virtual void disablePrint() {}
    virtual void flushPrint() {}
    // Queued messages: a sink that writes at once queues none.
    virtual void dequeueMsgList(UiList<string>&) {}
    virtual void printQueues(UiList<string>&) {}
};

// A sink on a stdio stream. Each message is written with one fprintf and flushed at once, so
// that it reaches a terminal or a pipe as soon as it is printed; with a lock, every write is
// bracketed by it, so that threads sharing the sink write whole messages.
//
// Lock rule: `lock_` guards the writes to the stream; nothing else is taken under it.
class PrinterToFile : public PrinterObj {
public:
    // Over a stream the caller opened; it stays open when the sink goes. lock non-zero gives
    // the sink its lock. `name` may be null (setName names it later).
    PrinterToFile(FILE* fp, const char* name, int lock);
    // Opens the file `path` with `mode` ("/dev/null" with "a" is the quiet sink of the commands);
    // the sink closes it when it goes. get_fp() is null when the file could not be opened.
    PrinterToFile(const char* path, const char* mode, int lock);
    ~PrinterToFile() override;

    // Opens `name` for appending in place of the file the sink opened; a stream the caller gave
    // is left open. 0 on success, -1 (nothing changed) on failure.
    int open(const char* name) override;
    int dprintfx(string* msg) override;
    int dcopy(const char*) override { return -1; }
    const char* getName() override { return name_.c_str(); }
    FILE* get_fp() override { return fp_; }
    void disablePrint() override { disabled_ = true; }
    void setName(const char* name) { name_ = name; }

private:
    string name_;
    string mode_;  // the mode the sink opened its file with; empty for a stream it was given
    FILE* fp_;
    bool owns_;  // the sink opened fp_ and closes it
    std::mutex* lock_;
    std::atomic<bool> disabled_{false};
};

// The sinks on standard output and standard error, named "stdout" and "stderr". Their streams
// stay open when they go, and open() leaves them where they are.
class PrinterToStdout : public PrinterToFile {
public:
    PrinterToStdout() : PrinterToFile(stdout, nullptr, 1) { setName("stdout"); }
    int open(const char*) override { return 0; }
};

class PrinterToStderr : public PrinterToFile {
public:
    PrinterToStderr() : PrinterToFile(stderr, nullptr, 1) { setName("stderr"); }
    int open(const char*) override { return 0; }
};

// The commands' printer: over the sink given, standard error by default.
class GnPrinter : public Printer {
public:
    explicit GnPrinter(uint64_t mask, PrinterObj* sink = nullptr) : Printer(sink ? sink : new PrinterToStderr, mask) {}
};

// A daemon's log file: every line carries the date and time; when the file passes its size
// limit it is renamed to "<name>.old" and a new one is started (the old one written on when no
// new one can be made). Both are mode 0640 (openLogFile). A line is written whole or not at all:
// one the file system has no room for (a full disk) is taken back and counted, and the first
// line written again is preceded by one that gives the count and the reason.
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
    // Appends the bytes whole; false (errno set) when they could not be, the file then as it was.
    bool append(const char* data, size_t len);
    string path_;
    long max_size_;
    FILE* fp_ = nullptr;
    // The lines not written since the last one that was, and the reason of the last failure.
    long lost_ = 0;
    int lost_errno_ = 0;
};

// Opens a log file for appending, or truncated, and made mode 0640 whatever the umask and
// whatever mode an earlier run left it in (when the caller may change it): a log names users'
// jobs and hosts, so the daemons' account and the administrators read it, no one else. The
// descriptor is close-on-exec, so that no program a daemon runs inherits it. Null when the file
// cannot be opened.
FILE* openLogFile(const char* path, bool truncate);

// Logs a message for memory exhaustion and throws std::bad_alloc.
[[noreturn]] void gn_out_of_memory(const char* text);

#endif
