/*
 * Implements the text class as a thin layer over one std::string member, s_. Positions are ints
 * with -1 for "not found", and null C texts are accepted as arguments. The editing methods change
 * s_ in place and return *this, so calls can be chained; replace returns its count instead.
 */
#include "util/string.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <strings.h>

string::string(int v) : s_(std::to_string(v)) {}
string::string(long v) : s_(std::to_string(v)) {}
string::string(long long v) : s_(std::to_string(v)) {}
string::string(unsigned v) : s_(std::to_string(v)) {}
string::string(unsigned long v) : s_(std::to_string(v)) {}
string::string(unsigned long long v) : s_(std::to_string(v)) {}

string::string(double v) {
    // Shortest form that reads back: "%g" is what the system's messages show.
    char buf[64];
    // "%g" keeps six significant digits, so 1234567.0 becomes "1.23457e+06" and 2.50 becomes
    // "2.5".
    std::snprintf(buf, sizeof buf, "%g", v);
    s_ = buf;
}

int string::compareNoCase(const char* o) const { return strcasecmp(s_.c_str(), o ? o : ""); }

string& string::strip() {
    size_t b = 0, e = s_.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s_[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s_[e - 1]))) --e;
    // The tail goes first because erasing the front would shift the text and make e point to the
    // wrong place. For an all-blank text b equals the size, and the second erase empties it.
    s_.erase(e);
    s_.erase(0, b);
    return *this;
}

string& string::strtrunc(char c) {
    size_t p = s_.find(c);
    if (p != std::string::npos) s_.resize(p);
    return *this;
}

int string::replace(const char* old, const char* with) {
    // An empty pattern would match at every position without advancing, so it is refused.
    if (!old || !*old) return 0;
    const size_t n = std::strlen(old);
    const std::string w = with ? with : "";
    int count = 0;
    size_t pos = 0;
    while ((pos = s_.find(old, pos, n)) != std::string::npos) {
        s_.replace(pos, n, w);
        // Stepping over the inserted text keeps it from being searched again. Replacing "a" with
        // "aa" in "aba" therefore ends, with "aabaa" and a count of 2.
        pos += w.size();
        ++count;
    }
    return count;
}

bool string::contains(const char* part) const { return part && s_.find(part) != std::string::npos; }

int string::find(const char* part, int from) const {
    if (!part || from < 0) return -1;
    size_t p = s_.find(part, static_cast<size_t>(from));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int string::find(char c, int from) const {
    if (from < 0) return -1;
    size_t p = s_.find(c, static_cast<size_t>(from));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int string::rfind(char c) const {
    size_t p = s_.rfind(c);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

string string::substr(int pos, int n) const {
    // std::string::substr throws when pos lies beyond the end; here such a start gives an empty
    // text.
    if (pos < 0 || static_cast<size_t>(pos) >= s_.size()) return string();
    return string(s_.substr(static_cast<size_t>(pos), n < 0 ? std::string::npos : static_cast<size_t>(n)));
}

// Giving rfind position 0 restricts the match to the start, so the rest of the text is not
// searched.
bool string::startsWith(const char* p) const { return p && s_.rfind(p, 0) == 0; }

bool string::endsWith(const char* p) const {
    if (!p) return false;
    size_t n = std::strlen(p);
    // The size test must come first, as s_.size() - n would wrap round for a longer suffix.
    return s_.size() >= n && s_.compare(s_.size() - n, n, p) == 0;
}

string& string::plus(int offset) {
    // Bytes wrap modulo 256 (250 plus 10 gives 4), so plus(-k) undoes plus(k).
    for (char& c : s_) c = static_cast<char>(static_cast<unsigned char>(c) + offset);
    return *this;
}

string& string::toLower() {
    for (char& c : s_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

string& string::toUpper() {
    for (char& c : s_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

string& string::margin(int n) {
    if (n > 0 && s_.size() < static_cast<size_t>(n)) s_.insert(0, static_cast<size_t>(n) - s_.size(), ' ');
    return *this;
}

string& string::marginLines(int n) {
    if (n <= 0) return *this;
    const std::string pad(static_cast<size_t>(n), ' ');
    std::string out = pad;
    for (char c : s_) {
        out += c;
        // The pad follows each newline, including a final one: "a\n" with n = 2 becomes "  a\n  ".
        if (c == '\n') out += pad;
    }
    s_.swap(out);
    return *this;
}

std::ostream& operator<<(std::ostream& os, const string& s) { return os << s.str(); }
