// The per-machine table of a step's vector map: what is written reads back, what is not (or was
// erased) is absent, and the first value too wide for the one-byte form keeps every entry and
// mark written before it.

#include <gtest/gtest.h>

#include <climits>

#include "cm/model/cmStep.h"

namespace {

constexpr int kAbsent = INT_MIN;

TEST(MachineReasonsTest, WrittenEntriesReadBackAndOthersAreAbsent) {
    MachineReasons r;
    r.cover(8);
    EXPECT_EQ(r.find(3, kAbsent), kAbsent);
    r[2] = -9;
    r[5] = 127;
    r[7] = -127;
    EXPECT_EQ(r.find(2, kAbsent), -9);
    EXPECT_EQ(r.find(5, kAbsent), 127);
    EXPECT_EQ(r.find(7, kAbsent), -127);
    // Read through the index operator, an entry never written is written as 0.
    EXPECT_EQ(static_cast<int>(r[4]), 0);
    EXPECT_EQ(r.find(4, kAbsent), 0);
    r.erase(2);
    EXPECT_EQ(r.find(2, kAbsent), kAbsent);
    // Past the covered range the table grows.
    r[20] = 3;
    EXPECT_EQ(r.find(20, kAbsent), 3);
    EXPECT_EQ(r.find(19, kAbsent), kAbsent);
    r.clear();
    EXPECT_EQ(r.find(5, kAbsent), kAbsent);
}

TEST(MachineReasonsTest, AValueTooWideForOneByteKeepsTheEntriesWrittenBefore) {
    for (int wide : {128, -128, INT_MAX, INT_MIN + 1, 100000}) {
        SCOPED_TRACE(wide);
        MachineReasons r;
        r.cover(6);
        r[0] = -3;
        r[1] = 0;
        r[4] = 17;
        MachineReasons::Entry held = r[5];
        held = wide;
        EXPECT_EQ(r.find(0, kAbsent), -3);
        EXPECT_EQ(r.find(1, kAbsent), 0);
        EXPECT_EQ(r.find(2, kAbsent), kAbsent);
        EXPECT_EQ(r.find(4, kAbsent), 17);
        EXPECT_EQ(r.find(5, kAbsent), wide);
        EXPECT_EQ(static_cast<int>(held), wide);
        r.erase(4);
        EXPECT_EQ(r.find(4, kAbsent), kAbsent);
        r[3] = -1;
        EXPECT_EQ(r.find(3, kAbsent), -1);
    }
}

}  // namespace
