// The scaled number's texts: the amount kept exactly, printed in the largest binary scale that
// keeps it at least 1.

#include <gtest/gtest.h>

#include <cstdint>

#include "util/ScaledNumber.h"

TEST(ScaledNumberTest, FormatsInTheLargestScaleAndKeepsTheValue) {
    const struct {
        int64_t value;
        const char* unit;
        int decimals;
        const char* text;
    } cases[] = {
        {0, "B", 0, "0 B"},
        {1023, "B", 0, "1023 B"},
        {1024, "B", 0, "1 KB"},
        {1536, "B", 0, "1.5 KB"},
        {10LL << 20, "B", 0, "10 MB"},
        {(5LL << 30) + (1LL << 28), "B", 0, "5.25 GB"},
        {(1LL << 30) + 1, "B", 0, "1 GB"},
        {1536, "B", 3, "1.500 KB"},
        {INT64_MAX, "B", 0, "8 EB"},
        {-2048, "B", 0, "-2 KB"},
        {INT64_MIN, "B", 0, "-8 EB"},
        {900, "", 0, "900"},
        {2048, "", 0, "2 K"},
        {1310720, "", 0, "1.25 M"},
        {-1, "", 0, "-1"},
    };
    // With 0 decimals trailing zeros are dropped, while 3 keeps them: 1536 gives "1.5 KB" or
    // "1.500 KB". 1310720 is 1.25 * 1048576, hence "1.25 M" with an empty unit.
    for (const auto& c : cases) {
        ScaledNumber n;
        n.createUnitLabels(string(c.unit));
        n = c.value;
        EXPECT_EQ(std::string(n.format(c.decimals).c_str()), c.text) << c.value;
        // The text may round, the stored amount may not: (1LL << 30) + 1 prints as "1 GB" yet
        // converts back to 1073741825.
        EXPECT_EQ(static_cast<long long>(n), c.value);
    }
}
