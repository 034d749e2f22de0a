#include "util/DateTime.h"

#include <ctime>
#include <initializer_list>

namespace {

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// Reads 1 to `most` decimal digits from *p; false when there are none or more.
bool digits(const char*& p, int most, int& value) {
    int n = 0;
    value = 0;
    while (*p >= '0' && *p <= '9') {
        if (++n > most) return false;
        value = value * 10 + (*p++ - '0');
    }
    return n > 0;
}

// The instant mktime gives for the fields under one daylight-saving guess, when its local time
// really has those fields.
bool instantUnder(int isdst, int year, int month, int day, int hour, int minute, int second, int64_t& out) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = isdst;
    const time_t when = mktime(&t);
    if (when == static_cast<time_t>(-1)) return false;
    struct tm back {};
    if (!localtime_r(&when, &back)) return false;
    if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day || back.tm_hour != hour ||
        back.tm_min != minute || back.tm_sec != second)
        return false;
    out = static_cast<int64_t>(when);
    return true;
}

}  // namespace

int64_t localInstant(int year, int month, int day, int hour, int minute, int second) {
    if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return -1;
    // A repeated local time has one instant under each guess; a skipped one has none. Both
    // guesses are asked so that the earlier instant is the answer whatever mktime prefers.
    int64_t best = -1;
    for (int isdst : {0, 1}) {
        int64_t t = 0;
        if (instantUnder(isdst, year, month, day, hour, minute, second, t) && (best < 0 || t < best)) best = t;
    }
    return best;
}

bool parseDateWord(const char* word, int& year, int& month, int& day) {
    if (!word) return false;
    const char* p = word;
    int m = 0, d = 0;
    if (!digits(p, 2, m) || *p++ != '/' || !digits(p, 2, d)) return false;
    int y = year;
    if (*p == '/') {
        ++p;
        const char* start = p;
        int v = 0;
        if (!digits(p, 4, v)) return false;
        const long n = p - start;
        if (n == 2) y = v >= 69 ? 1900 + v : 2000 + v;
        else if (n == 4) y = v;
        else return false;
    }
    if (*p != '\0') return false;
    year = y;
    month = m;
    day = d;
    return true;
}

bool parseClockWord(const char* word, int& hour, int& minute) {
    if (!word) return false;
    const char* p = word;
    int h = 0, m = 0;
    if (!digits(p, 2, h) || *p++ != ':' || !digits(p, 2, m) || *p != '\0') return false;
    hour = h;
    minute = m;
    return true;
}
