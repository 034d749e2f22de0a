#ifndef GANTREL_UTIL_DATETIME_H
#define GANTREL_UTIL_DATETIME_H

// Local calendar times as the commands and the reservation records take them.

#include <cstdint>

// The earliest instant whose local time (in the process's time zone) is the given date and
// time, or -1 when there is none: a field out of range (month 1-12, day within its month,
// hour 0-23, minute and second 0-59), or a local time that a daylight-saving change skips.
// A local time that a change repeats gives its first instant.
int64_t localInstant(int year, int month, int day, int hour, int minute, int second = 0);

// A date word "mm/dd", "mm/dd/yy" or "mm/dd/ccyy": true with its parts, the year left as it was
// when the word has none. Two-digit years 69-99 are 1969-1999, 00-68 2000-2068. Numbers are
// decimal digits only, one or two of them for the month and the day.
bool parseDateWord(const char* word, int& year, int& month, int& day);
// A clock word "HH:MM" (24-hour clock, one or two digits each side).
bool parseClockWord(const char* word, int& hour, int& minute);

#endif
