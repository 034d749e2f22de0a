/*
 * Ends the process on fatal errors and failed assertions, and writes records to the system error
 * log. Both fatal paths send their message to the log and to standard error before they stop.
 * Error records take a separate path that bypasses the printers: to the file set by
 * setErrorLogFile, else the environment's file, else syslog.
 */
#include "log/gnexcept.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "log/Printer.h"
#include "log/SecureEnv.h"
#include "log/dprintf.h"

const char* _gnexcept_File = nullptr;
int _gnexcept_Line = 0;
int _gnexcept_Exit = 0;

void gnexcept(const char* fmt, ...) {
    // Longer messages are cut to 2047 characters.
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    va_end(ap);
    dprintfx(D_ALWAYS, "%s: EXCEPTION at %s:%d: %s\n", dprintf_command(),
             _gnexcept_File ? _gnexcept_File : "?", _gnexcept_Line, buf);
    std::fprintf(stderr, "%s: EXCEPTION at %s:%d: %s\n", dprintf_command(),
                 _gnexcept_File ? _gnexcept_File : "?", _gnexcept_Line, buf);
    std::fflush(stderr);
    // exit runs the atexit handlers and static destructors; abort skips them and raises SIGABRT.
    if (_gnexcept_Exit) std::exit(1);
    std::abort();
}

void gn_assert_fail(const char* cond, const char* file, int line, const char* func) {
    dprintfx(D_ALWAYS, "%s: Assertion failed: %s, file %s, line %d, function %s\n", dprintf_command(), cond,
             file, line, func);
    std::fprintf(stderr, "%s: Assertion failed: %s, file %s, line %d, function %s\n", dprintf_command(), cond,
                 file, line, func);
    std::fflush(stderr);
    std::abort();
}

namespace {
std::mutex g_errlog_lock;
std::string g_errlog_file;
}  // namespace

void setErrorLogFile(const char* path) {
    std::lock_guard<std::mutex> g(g_errlog_lock);
    // An empty name stands for no file set, which lets the environment's choice or syslog apply
    // again.
    g_errlog_file = path ? path : "";
}

void OstrixErrorLog(unsigned identifier, const char* source, int line, const char* revision, const char* text) {
    // The environment may name a file in place of syslog (read once).
    static const std::string env_file = [] {
        const char* env = gn_secure_getenv("GANTREL_ERROR_LOG");
        return std::string(env ? env : "");
    }();
    // Held until the record is written: `file` may refer to g_errlog_file, which setErrorLogFile
    // changes under this lock.
    std::lock_guard<std::mutex> g(g_errlog_lock);
    const std::string& file = g_errlog_file.empty() ? env_file : g_errlog_file;
    if (!file.empty()) {
        // Opened and closed for each record, so a file renamed between two records is not written
        // on.
        if (FILE* f = openLogFile(file.c_str(), false)) {
            std::fprintf(f, "%08X %s:%d %s %s\n", identifier, source ? source : "", line, revision ? revision : "",
                         text ? text : "");
            std::fclose(f);
        }
        return;
    }
    syslog(LOG_ERR, "%08X %s:%d %s %s", identifier, source ? source : "", line, revision ? revision : "",
           text ? text : "");
}
