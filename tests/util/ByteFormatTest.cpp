/*
 * Tables of byte counts go through the two abbreviating formatters and the whole text is compared.
 * Each string starts as "old", so a formatter that appended would fail, and the returned reference
 * must be the caller's own string.
 */
#include <gtest/gtest.h>

#include <climits>

#include "util/ByteFormat.h"

namespace {

TEST(ByteFormatTest, LargestUnitKeepingAtLeastOneWithoutTrailingZeros) {
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 b"},
        {1023, "1023 b"},
        {1024, "1 kb"},
        {1536, "1.5 kb"},
        {(3LL << 20) + (1LL << 18), "3.25 mb"},
        {1LL << 30, "1 gb"},
        {(1LL << 40) / 3, "341.333 gb"},
        {5LL << 50, "5 pb"},
        {1LL << 60, "1 eb"},
        {INT64_MAX, "8 eb"},
        {-2048, "-2 kb"},
        {INT64_MIN, "-8 eb"},
    };
    // (1LL << 40) / 3 is 1024 / 3 gb, hence 341.333. INT64_MAX is one byte short of 8 * 2^60 and
    // rounds to 8 eb; INT64_MIN has no positive int64_t counterpart.
    for (const Case& c : cases) {
        string text("old");
        EXPECT_EQ(&AbbreviatedByteFormat3(text, c.bytes), &text);
        EXPECT_EQ(text, c.text) << c.bytes;
    }
}

TEST(ByteFormatTest, TwoDecimalFormKeepsWholeBytesBelowOneKilobyte) {
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.00 KB"},
        {2048, "2.00 KB"},
        {1536, "1.50 KB"},
        {(1LL << 40) / 3, "341.33 GB"},
        {INT64_MAX, "8.00 EB"},
        {-512, "-512 bytes"},
        {INT64_MIN, "-8.00 EB"},
    };
    for (const Case& c : cases) {
        string text("old");
        EXPECT_EQ(&AbbreviatedByteFormat2(text, c.bytes), &text);
        EXPECT_EQ(text, c.text) << c.bytes;
    }
}

}  // namespace
