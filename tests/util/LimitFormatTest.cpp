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

}  // namespace
