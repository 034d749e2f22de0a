#include "util/ByteFormat.h"

#include <cstdio>
#include <string>
#include <utility>

namespace {

// The magnitude of bytes in the largest of the seven units that keeps it at least 1: the value
// and the unit's index (0 bytes). The magnitude is taken in unsigned arithmetic, so that the
// most negative count has one too.
double scaled(int64_t bytes, int& unit) {
    const uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    unit = 0;
    double v = static_cast<double>(magnitude);
    while (v >= 1024.0 && unit < 6) {
        v /= 1024.0;
        ++unit;
    }
    return v;
}

}  // namespace

string& AbbreviatedByteFormat3(string& text, int64_t bytes) {
    static const char* const units[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
    int u = 0;
    const double v = scaled(bytes, u);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    // Trailing zeros of the fraction, and a bare point, say nothing.
    std::string digits(buf);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (!digits.empty() && digits.back() == '.') digits.pop_back();
    if (bytes < 0) digits.insert(digits.begin(), '-');
    digits += ' ';
    digits += units[u];
    text = string(std::move(digits));
    return text;
}

string& AbbreviatedByteFormat2(string& text, int64_t bytes) {
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    int u = 0;
    const double v = scaled(bytes, u);
    char buf[64];
    std::snprintf(buf, sizeof buf, u == 0 ? "%s%.0f %s" : "%s%.2f %s", bytes < 0 ? "-" : "", v, units[u]);
    text = string(buf);
    return text;
}
