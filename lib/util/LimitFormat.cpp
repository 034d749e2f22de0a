/*
 * Turns limit values into listing text, which replaces the caller's string and is returned by
 * reference. Each single-value formatter first lets unlimited settle the values without a limit,
 * then formats the number; the hard and soft forms run one such formatter twice through pairOf.
 * AbbreviatedTimeFormat stands apart and has no unlimited case.
 */
#include "util/LimitFormat.h"

#include <cstdio>

#include "util/ByteFormat.h"
#include "util/cstr.h"

namespace {

constexpr int64_t kNoLimit = 2147483647;

// True when the value sets no limit; text then holds the word for it.
bool unlimited(string& text, int64_t value) {
    // Zero counts as a real limit and prints as a number, as does 2147483646, the largest that
    // can.
    if (value >= 0 && value < kNoLimit) return false;
    text = string("unlimited");
    return true;
}

}  // namespace

string& FormatTimeLimit(string& text, int64_t seconds) {
    if (unlimited(text, seconds)) return text;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s (%lld second%s)", format_time(static_cast<double>(seconds)).c_str(),
                  static_cast<long long>(seconds), seconds == 1 ? "" : "s");
    text = string(buf);
    return text;
}

string& FormatByteLimit(string& text, int64_t bytes) {
    if (unlimited(text, bytes)) return text;
    AbbreviatedByteFormat3(text, bytes);
    // Below 1024 the abbreviated text already shows the exact count.
    if (bytes >= 1024) {
        char buf[48];
        std::snprintf(buf, sizeof buf, " (%lld bytes)", static_cast<long long>(bytes));
        text += buf;
    }
    return text;
}

string& FormatUnitLimit(string& text, int64_t count) {
    if (unlimited(text, count)) return text;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(count));
    text = string(buf);
    return text;
}

namespace {

// The two values, each through the single-value form, joined by ", ".
string& pairOf(string& text, int64_t hard, int64_t soft, string& (*single)(string&, int64_t)) {
    // The soft value needs its own string, since the formatter replaces whatever its target holds.
    string second;
    single(text, hard);
    single(second, soft);
    text += ", ";
    text += second;
    return text;
}

}  // namespace

string& FormatTimeLimits(string& text, int64_t hard, int64_t soft) { return pairOf(text, hard, soft, FormatTimeLimit); }

string& FormatByteLimits(string& text, int64_t hard, int64_t soft) { return pairOf(text, hard, soft, FormatByteLimit); }

string& FormatUnitLimits(string& text, int64_t hard, int64_t soft) { return pairOf(text, hard, soft, FormatUnitLimit); }

string& AbbreviatedTimeFormat(string& text, int64_t seconds) {
    const long long s = seconds > 0 ? static_cast<long long>(seconds) : 0;
    // 262800 seconds are 3 days; 262800 / 3600 = 73 hours, and 73 % 24 leaves 1, giving
    // 3+01:00:00.
    const long long days = s / 86400;
    char buf[48];
    if (days > 0)
        std::snprintf(buf, sizeof buf, "%lld+%02lld:%02lld:%02lld", days, s / 3600 % 24, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    text = string(buf);
    return text;
}
