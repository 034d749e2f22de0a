#include "util/ByteFormat.h"

#include <cstdio>
#include <string>
#include <utility>

string& AbbreviatedByteFormat3(string& text, int64_t bytes) {
    static const char* const units[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
    // The magnitude in unsigned arithmetic, so that the most negative count has one too.
    const uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    int u = 0;
    double v = static_cast<double>(magnitude);
    while (v >= 1024.0 && u < 6) {
        v /= 1024.0;
        ++u;
    }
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
