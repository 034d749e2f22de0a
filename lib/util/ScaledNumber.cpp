/*
 * Keeps the amount exact and rounds only in the printed text: format picks a scale, prints the
 * magnitude in it and adds the label.
 */
#include "util/ScaledNumber.h"

#include <cstdio>

void ScaledNumber::createUnitLabels(const string& unit) { unit_ = unit; }

string ScaledNumber::format(int decimals) const {
    static const char kScales[] = " KMGTPE";
    const bool negative = value_ < 0;
    // The magnitude as unsigned, so that the smallest value has one too.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value_) : static_cast<uint64_t>(value_);
    int scale = 0;
    uint64_t whole = magnitude;
    // Only picks the scale: 1536 stops at scale 1, and the fraction lost here returns in the
    // division of magnitude below, as 1.50.
    while (whole >= 1024 && scale < 6) {
        whole /= 1024;
        ++scale;
    }
    char text[64];
    if (scale == 0) {
        std::snprintf(text, sizeof text, "%s%llu", negative ? "-" : "", static_cast<unsigned long long>(magnitude));
    } else {
        const int places = decimals > 0 ? decimals : 2;
        const long double scaled = static_cast<long double>(magnitude) / static_cast<long double>(1ULL << (10 * scale));
        std::snprintf(text, sizeof text, "%s%.*Lf", negative ? "-" : "", places, scaled);
        if (decimals <= 0) {
            // Trailing zeros and a bare point go.
            string t(text);
            // Two places were printed, so the point stops the trimming: 1.50 becomes 1.5, and
            // 10.00 becomes 10, not 1.
            int end = t.length();
            while (end > 0 && t[end - 1] == '0') --end;
            if (end > 0 && t[end - 1] == '.') --end;
            std::snprintf(text, sizeof text, "%s", t.substr(0, end).c_str());
        }
    }
    string out(text);
    if (scale == 0 && unit_.empty()) return out;
    // Scale 0 has an empty label, so 512 with unit B reads "512 B".
    const char label[2] = {scale > 0 ? kScales[scale] : '\0', '\0'};
    out += " ";
    out += label;
    out += unit_;
    return out;
}
