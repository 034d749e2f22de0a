#ifndef GANTREL_UTIL_LIMITFORMAT_H
#define GANTREL_UTIL_LIMITFORMAT_H

// Texts of one resource-limit value, for the listings of steps and classes.
//
// A limit value is signed 64-bit. A negative value (no limit given) and a value at or above
// 2147483647 (the mark for no limit) both print as the one word "unlimited"; any other value
// prints in the form of its kind.

#include <cstdint>

#include "util/string.h"

// Seconds as elapsed time with the count: "1:00:00 (3600 seconds)", "0:00:01 (1 second)".
string& FormatTimeLimit(string& text, int64_t seconds);
// A byte count, abbreviated, with the exact count from 1024 on: "512 b", "1.5 kb (1536 bytes)".
string& FormatByteLimit(string& text, int64_t bytes);
// A plain count: "64".
string& FormatUnitLimit(string& text, int64_t count);

// A hard and a soft limit, each in the form above, joined by ", ":
// "1:00:00 (3600 seconds), 0:30:00 (1800 seconds)", "unlimited, 64".
string& FormatTimeLimits(string& text, int64_t hard, int64_t soft);
string& FormatByteLimits(string& text, int64_t hard, int64_t soft);
string& FormatUnitLimits(string& text, int64_t hard, int64_t soft);

// Seconds as the short time of the column listings, "d+hh:mm:ss" with the days only from one day
// on: "00:00:05", "02:30:00", "3+01:00:00". A negative value counts as 0.
string& AbbreviatedTimeFormat(string& text, int64_t seconds);

#endif
