#include <gtest/gtest.h>

#include <climits>

#include "util/LimitFormat.h"

namespace {

// A negative value (not given) and one at or past the system's mark for no limit print as
// "unlimited" in every form; the values in between in the form of their kind.
TEST(LimitFormatTest, EachKindHasItsFormAndOneWordForNoLimit) {
    using Formatter = string& (*)(string&, int64_t);
    struct Case {
        Formatter format;
        int64_t value;
        const char* text;
    } cases[] = {
        {FormatTimeLimit, 0, "0:00:00 (0 seconds)"},
        {FormatTimeLimit, 1, "0:00:01 (1 second)"},
        {FormatTimeLimit, 3600, "1:00:00 (3600 seconds)"},
        {FormatTimeLimit, 2147483646, "596523:14:06 (2147483646 seconds)"},
        {FormatTimeLimit, 2147483647, "unlimited"},
        {FormatTimeLimit, -1, "unlimited"},
        {FormatByteLimit, 512, "512 b"},
        {FormatByteLimit, 1023, "1023 b"},
        {FormatByteLimit, 1536, "1.5 kb (1536 bytes)"},
        {FormatByteLimit, 1LL << 30, "1 gb (1073741824 bytes)"},
        {FormatByteLimit, INT64_MAX, "unlimited"},
        {FormatByteLimit, INT64_MIN, "unlimited"},
        {FormatUnitLimit, 0, "0"},
        {FormatUnitLimit, 64, "64"},
        {FormatUnitLimit, 2147483648LL, "unlimited"},
        {FormatUnitLimit, -5, "unlimited"},
    };
    for (const Case& c : cases) {
        string text("old");
        EXPECT_EQ(&c.format(text, c.value), &text);
        EXPECT_EQ(text, c.text) << c.value;
    }
}

// The pair forms put the hard limit first and each value through its single form; the short time
// shows days only from one day on.
TEST(LimitFormatTest, PairsAndTheShortTime) {
    using Pair = string& (*)(string&, int64_t, int64_t);
    struct Case {
        Pair format;
        int64_t hard, soft;
        const char* text;
    } pairs[] = {
        {FormatTimeLimits, 3600, 1800, "1:00:00 (3600 seconds), 0:30:00 (1800 seconds)"},
        {FormatTimeLimits, -1, 60, "unlimited, 0:01:00 (60 seconds)"},
        {FormatByteLimits, 1536, 512, "1.5 kb (1536 bytes), 512 b"},
        {FormatUnitLimits, 64, 2147483647, "64, unlimited"},
    };
    for (const Case& c : pairs) {
        string text("old");
        EXPECT_EQ(&c.format(text, c.hard, c.soft), &text);
        EXPECT_EQ(text, c.text) << c.hard << " " << c.soft;
    }
    struct Short {
        int64_t seconds;
        const char* text;
    } times[] = {{0, "00:00:00"},     {-7, "00:00:00"},      {5, "00:00:05"},        {9000, "02:30:00"},
                 {86399, "23:59:59"}, {86400, "1+00:00:00"}, {266400, "3+02:00:00"}, {2147483646, "24855+03:14:06"}};
    for (const Short& t : times) {
        string text("old");
        EXPECT_EQ(AbbreviatedTimeFormat(text, t.seconds), t.text) << t.seconds;
    }
}

}  // namespace
