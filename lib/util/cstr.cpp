/*
 * Wraps the C string functions so that a null pointer has a defined result, and adds strict number
 * parsing and small formatting helpers. The parsers build on one another: atoi32x calls atoi64,
 * which lets isint judge the whole text before strtoll converts it, and i64toi32 does the
 * saturating. Errors come back through the return value or an optional err pointer, while strdupx
 * throws when memory runs out.
 */
#include "util/cstr.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "util/SimpleVector.h"
#include "util/string.h"

int strcmpx(const char* a, const char* b) {
    // The identity test also settles the case of two nulls, so past it at most one of the pointers
    // is null.
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return std::strcmp(a, b);
}

int stricmp(const char* a, const char* b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return strcasecmp(a, b);
}

int strnicmp(const char* a, const char* b, int n) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    // The null tests come before the look at n, so a null text differs from a non-null one even
    // when n is 0.
    return n <= 0 ? 0 : strncasecmp(a, b, static_cast<size_t>(n));
}

char* strdupx(const char* s) {
    if (!s) return nullptr;
    char* r = ::strdup(s);
    if (!r) throw std::bad_alloc();
    return r;
}

int strlenx(const char* s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

char* strcpyx(char* to, const char* from) {
    if (!to) return to;
    // A null source counts as an empty text, so the target is still a terminated string
    // afterwards.
    if (!from) { *to = '\0'; return to; }
    return std::strcpy(to, from);
}

char* strcatx(char* to, const char* from) {
    if (!to || !from) return to;
    return std::strcat(to, from);
}

const char* strchrx(const char* s, int c) { return s ? std::strchr(s, c) : nullptr; }

const char* strstrx(const char* s, const char* part) {
    return (s && part) ? std::strstr(s, part) : nullptr;
}

char* strtokx(char* s, const char* sep, char** save) { return strtok_rx(s, sep, save); }

char* strtok_rx(char* s, const char* sep, char** save) {
    if (!save || !sep) return nullptr;
    return ::strtok_r(s, sep, save);
}

void free_strings(char** list) {
    if (!list) return;
    for (char** p = list; *p; ++p) std::free(*p);
    std::free(list);
}

char* lower_case(char* s) {
    // The cast to unsigned char is required: tolower is undefined for negative values other than
    // EOF, which a signed char above 127 would give.
    if (s)
        for (char* p = s; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return s;
}

int atoix(const char* s) { return s ? std::atoi(s) : 0; }

int64_t atoi64(const char* s, int* err) {
    if (err) *err = 0;
    // isint has already checked the text to its end, so strtoll needs no end pointer. " -12 " is
    // accepted, while "12x" gives 0 with *err = 1.
    if (!s || !isint(s)) {
        if (err) *err = 1;
        return 0;
    }
    // strtoll leaves errno alone on success, so an ERANGE left by an earlier call would otherwise
    // be taken for an overflow here.
    errno = 0;
    long long v = std::strtoll(s, nullptr, 10);
    if (errno == ERANGE && err) *err = 2;
    return v;
}

int32_t atoi32x(const char* s, int* err) {
    int e = 0;
    int64_t v = atoi64(s, &e);
    // Code 2 covers both overflows: atoi64 has already set it when the text exceeds 64 bits, and
    // this test adds values that fit 64 bits but not 32. For "3000000000" the result is 2147483647
    // with *err = 2.
    if (e == 0 && (v > INT32_MAX || v < INT32_MIN)) e = 2;
    if (err) *err = e;
    return e == 1 ? 0 : i64toi32(v);
}

int isint(const char* s) {
    if (!s) return 0;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    // One sign at most, and a digit must follow it directly, so "+ 5" and "-" are both refused.
    if (*s == '+' || *s == '-') ++s;
    if (!std::isdigit(static_cast<unsigned char>(*s))) return 0;
    while (std::isdigit(static_cast<unsigned char>(*s))) ++s;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    return *s == '\0';
}

int IsStringOfDigits(const char* s) {
    if (!s || !*s) return 0;
    for (; *s; ++s)
        if (!std::isdigit(static_cast<unsigned char>(*s))) return 0;
    return 1;
}

int parseDimension(const char* text, int out[3]) {
    if (!text || !*text) return 0;
    int count = 0;
    for (const char* p = text;;) {
        int64_t n = 0;
        const char* start = p;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            n = n * 10 + (*p - '0');
            // Testing after each digit keeps n within 32 bits before the next multiplication, so
            // the 64-bit n cannot overflow however long the digit run is.
            if (n > INT32_MAX) return 0;
        }
        if (p == start) return 0;
        // Numbers past the third are parsed and counted but not stored: "4x4x8x2" returns 4 with
        // out holding 4, 4, 8. A caller that needs exactly three must compare the result with 3.
        if (count < 3) out[count] = static_cast<int>(n);
        ++count;
        if (*p == '\0') return count;
        if (*p != 'x' && *p != 'X') return 0;
        ++p;
    }
}

string itoa(int v) { return string(v); }

int32_t i64toi32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

char* trim_domain(char* name, int /*how*/) {
    if (name == nullptr) return nullptr;
    char* dot = std::strchr(name, '.');
    if (dot != nullptr) *dot = '\0';
    return name;
}

string format_time(double seconds) {
    // The comparison is also false for a NaN, which therefore counts as 0. With 3725.9 the whole
    // part is 3725 and the text "1:02:05".
    long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return string(buf);
}

char* NLS_Time_r(char* buf, time_t t) {
    struct tm tmv;
    localtime_r(&t, &tmv);
    std::strftime(buf, 64, "%a %b %d %H:%M:%S %Y", &tmv);
    return buf;
}

string preemptLogTime(time_t t) {
    struct tm tmv;
    localtime_r(&t, &tmv);
    char buf[32];
    std::strftime(buf, sizeof buf, "%m/%d %H:%M:%S", &tmv);
    return string(buf);
}

char* VectorStringToChar4(const SimpleVector<string>& list, const char* sep, int max) {
    std::string out;
    for (int i = 0; i < list.size(); i++) {
        if (i > 0 && sep) out += sep;
        out += list[i].str();
        // Stops joining once the limit is reached; the last item may overshoot it, which the
        // resize after the loop cuts off.
        if (max > 0 && out.size() >= static_cast<size_t>(max)) break;
    }
    if (max > 0 && out.size() > static_cast<size_t>(max)) out.resize(static_cast<size_t>(max));
    return strdupx(out.c_str());
}

namespace {
template <class T>
void adjustSoftLimit(T* hard, T* soft) {
    if (!hard || !soft || *hard < 0) return;
    // With hard = 100, a soft limit of -1 or 500 becomes 100 and one of 50 stays.
    if (*soft < 0 || *soft > *hard) *soft = *hard;
}
}  // namespace

void AdjustSoftLimit64(long long* hard, long long* soft) { adjustSoftLimit(hard, soft); }
void AdjustSoftLimit32(int* hard, int* soft) { adjustSoftLimit(hard, soft); }

string trunc_reservation_id(const char* id, int n) {
    if (id == nullptr) return string();
    const std::string whole(id);
    if (n <= 0 || whole.size() <= static_cast<size_t>(n)) return string(whole);
    const size_t limit = static_cast<size_t>(n);
    // The number part: from the second "." from the end (".r.N").
    const size_t last = whole.rfind('.');
    // The test for last == 0 keeps last - 1 from wrapping round to a huge position, which would
    // make rfind search the whole text again.
    const size_t mark = last == std::string::npos || last == 0 ? std::string::npos : whole.rfind('.', last - 1);
    if (mark != std::string::npos && mark > 0) {
        const std::string tail = whole.substr(mark);
        std::string host = whole.substr(0, mark);
        host = host.substr(0, host.find('.'));
        if (host.size() + tail.size() <= limit) return string(host + tail);
        // The 2 stands for one host character and the "-". For "node12.example.com.r.45" the tail
        // is ".r.45": n = 12 gives "node12.r.45", n = 9 gives "nod-.r.45", and n = 6 falls through
        // to "node1-".
        if (tail.size() + 2 <= limit) return string(host.substr(0, limit - tail.size() - 1) + "-" + tail);
    }
    return string(whole.substr(0, limit - 1) + "-");
}
