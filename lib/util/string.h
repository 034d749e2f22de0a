#ifndef GANTREL_UTIL_STRING_H
#define GANTREL_UTIL_STRING_H

// The system's text type. Every program passes texts as `string`; it converts to a C text
// where a C interface wants one and is built from ints, longs and doubles for messages.

#include <compare>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

class string {
public:
    string() = default;
    string(const char* s) : s_(s ? s : "") {}
    string(const char* s, size_t n) : s_(s ? s : "", s ? n : 0) {}
    string(const std::string& s) : s_(s) {}
    string(std::string&& s) : s_(std::move(s)) {}
    string(std::string_view s) : s_(s) {}
    explicit string(int v);
    explicit string(long v);
    explicit string(long long v);
    explicit string(unsigned v);
    explicit string(unsigned long v);
    explicit string(unsigned long long v);
    explicit string(double v);
    string(const string&) = default;
    string(string&&) noexcept = default;
    string& operator=(const string&) = default;
    string& operator=(string&&) noexcept = default;
    string& operator=(const char* s) { s_ = s ? s : ""; return *this; }

    const char* c_str() const { return s_.c_str(); }
    const char* data() const { return s_.c_str(); }
    operator const char*() const { return s_.c_str(); }
    const std::string& str() const { return s_; }
    std::string& str() { return s_; }

    int length() const { return static_cast<int>(s_.size()); }
    size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    void clear() { s_.clear(); }
    char operator[](int i) const { return s_[static_cast<size_t>(i)]; }
    char& operator[](int i) { return s_[static_cast<size_t>(i)]; }

    string& operator+=(const string& o) { s_ += o.s_; return *this; }
    string& operator+=(const char* o) { if (o) s_ += o; return *this; }
    string& operator+=(char c) { s_ += c; return *this; }
    string& operator+=(int v) { return *this += string(v); }
    string& operator+=(long v) { return *this += string(v); }
    string& operator+=(long long v) { return *this += string(v); }
    string& operator+=(unsigned v) { return *this += string(v); }
    string& operator+=(unsigned long v) { return *this += string(v); }
    string& operator+=(unsigned long long v) { return *this += string(v); }
    string& operator+=(double v) { return *this += string(v); }

    // Comparisons. `compare` is byte-wise; `compareNoCase` ignores ASCII case.
    int compare(const string& o) const { return s_.compare(o.s_); }
    int compareNoCase(const char* o) const;
    bool equalsNoCase(const char* o) const { return compareNoCase(o) == 0; }

    // Removes leading and trailing white space.
    string& strip();
    // Cuts the text at the first occurrence of c (c itself goes too).
    string& strtrunc(char c);
    // Replaces every occurrence of `old` with `with`; returns how many were replaced.
    int replace(const char* old, const char* with);
    bool contains(const char* part) const;
    bool contains(char c) const { return s_.find(c) != std::string::npos; }
    int find(const char* part, int from = 0) const;
    int find(char c, int from = 0) const;
    int rfind(char c) const;
    string substr(int pos, int n = -1) const;
    bool startsWith(const char* p) const;
    bool endsWith(const char* p) const;
    // Adds `offset` to every byte of the text (used to scramble saved fair-share names).
    string& plus(int offset);
    string& toLower();
    string& toUpper();
    // Pads on the left with blanks to a width of n (text longer than n is kept).
    string& margin(int n);
    // Puts n blanks in front of every line of the text (the first included); nothing for n <= 0.
    string& marginLines(int n);

private:
    std::string s_;
};

inline bool operator==(const string& a, const string& b) { return a.str() == b.str(); }
inline bool operator==(const string& a, const char* b) { return a.str() == (b ? b : ""); }
inline bool operator==(const char* a, const string& b) { return b == a; }
inline bool operator!=(const string& a, const string& b) { return !(a == b); }
inline bool operator!=(const string& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const string& b) { return !(b == a); }
// Texts order by their bytes. The three-way form matters: without it, comparisons synthesised
// from <=> (std::pair, std::tuple, ranges) would take the conversion to const char* and compare
// addresses.
inline std::strong_ordering operator<=>(const string& a, const string& b) { return a.str() <=> b.str(); }
inline bool operator<(const string& a, const string& b) { return a.str() < b.str(); }
inline bool operator>(const string& a, const string& b) { return a.str() > b.str(); }
inline bool operator<=(const string& a, const string& b) { return a.str() <= b.str(); }
inline bool operator>=(const string& a, const string& b) { return a.str() >= b.str(); }

inline string operator+(const string& a, const string& b) { string r(a); r += b; return r; }
inline string operator+(const string& a, const char* b) { string r(a); r += b; return r; }
inline string operator+(const char* a, const string& b) { string r(a); r += b; return r; }
inline string operator+(const string& a, char b) { string r(a); r += b; return r; }
inline string operator+(const string& a, int b) { string r(a); r += b; return r; }
inline string operator+(const string& a, long b) { string r(a); r += b; return r; }
inline string operator+(const string& a, long long b) { string r(a); r += b; return r; }
inline string operator+(const string& a, unsigned b) { string r(a); r += b; return r; }
inline string operator+(const string& a, unsigned long b) { string r(a); r += b; return r; }
inline string operator+(const string& a, double b) { string r(a); r += b; return r; }

std::ostream& operator<<(std::ostream& os, const string& s);

namespace std {
template <> struct hash<::string> {
    size_t operator()(const ::string& s) const noexcept { return hash<std::string>()(s.str()); }
};
}  // namespace std

#endif
