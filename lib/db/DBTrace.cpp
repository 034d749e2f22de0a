/*
 * Formats trace lines and passes them to a registered function. dbtrace writes only when the level
 * is nonzero and a function is set; both are atomics, so they may change while other threads
 * trace.
 */
#include "db/DBTrace.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "log/dprintf.h"

namespace {

std::atomic<int> g_level{0};
std::atomic<DBTraceFunction> g_function{nullptr};

// Formats a va_list of any length.
std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    // The measuring pass uses up the list it is given, so it works on a copy and leaves ap for the
    // second pass.
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return fmt;
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, ap);
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Hands one finished line to the trace function, which takes a format and a va_list.
void call(DBTraceFunction fn, uint64_t mask, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fn(mask, fmt, ap);
    va_end(ap);
}

}  // namespace

void dbtrace_config(int level) { g_level.store(level, std::memory_order_relaxed); }

void dbtrace_register(DBTraceFunction fn) { g_function.store(fn, std::memory_order_release); }

void vvdprintf(uint64_t mask, const char* fmt, va_list ap) {
    if (!fmt || !dprintf_flag_is_set(mask)) return;
    const std::string text = vformat(fmt, ap);
    // Passed as an argument, not as the format, so a percent sign in the finished text is printed
    // as it is.
    dprintfx(mask, "%s", text.c_str());
}

void dbtrace(const char* fmt, ...) {
    if (g_level.load(std::memory_order_relaxed) == 0) return;
    DBTraceFunction fn = g_function.load(std::memory_order_acquire);
    if (!fn) return;
    va_list ap;
    va_start(ap, fmt);
    const std::string text = vformat(fmt, ap);
    va_end(ap);
    call(fn, D_DATABASE, "DB: %s\n", text.c_str());
}
