#include <gtest/gtest.h>

#include <vector>

#include "support/SpaceTable.h"
#include "job/VirtualSpaces.h"

namespace {

std::vector<int> used(const SimpleVector<int32_t>& v) {
    std::vector<int> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i]);
    return out;
}

class VirtualSpacesTest : public SpaceTableTest {};

TEST_F(VirtualSpacesTest, PassResetLeavesV0AloneWithTheEndOfTimeParkedAfterIt) {
    // A table left behind by a busy pass: spaces in shuffled slots, spare slots, a wide range.
    layout({0, 3, 1, 4, 2}, 5, 2, 4, {6, 5});
    for (int s = 0; s < 7; s++) vs.times[s] = 100 + s;

    vs.reset(1000);
    EXPECT_EQ(vs.count, 1);
    EXPECT_EQ(vs.first, 0);
    EXPECT_EQ(vs.last, 0);
    EXPECT_EQ(used(vs.vsMap), (std::vector<int>{0, 1}));
    EXPECT_EQ(vs.spareSlots.size(), 0);
    EXPECT_EQ(vs.timeOf(0), 1000);
    EXPECT_EQ(vs.times[1], VirtualSpaces::END_OF_TIME);
    EXPECT_EQ(vs.timeOf(1), 2147483647);
}

TEST_F(VirtualSpacesTest, NewEntriesTakeSpareSlotsFromTheEndThenFreshOnes) {
    layout({0, 2, 1}, 3, 0, 0, {7, 3});
    vs.reserveSpaces(6);
    // 3 and 7 from the spares, last first; then the slots numbered by the map's length.
    EXPECT_EQ(used(vs.vsMap), (std::vector<int>{0, 2, 1, 3, 7, 5}));
    EXPECT_EQ(vs.spareSlots.size(), 0);
    EXPECT_EQ(vs.count, 3);

    vs.reserveSpaces(2);  // already long enough
    EXPECT_EQ(vs.vsMap.size(), 6);
}

TEST_F(VirtualSpacesTest, LastSpaceBeforeATime) {
    // Spaces at 100, 200, 200, 300 in slots 0, 3, 1, 2; slot 4 is parked at 50.
    layout({0, 3, 1, 2, 4}, 4, 0, 0);
    const int times[] = {100, 200, 300, 200, 50};
    for (int s = 0; s < 5; s++) vs.times[s] = times[s];
    struct Case {
        int t, expected;
    };
    for (Case k : {Case{50, 0}, Case{100, 0}, Case{101, 0}, Case{200, 0}, Case{201, 2}, Case{300, 2},
                   Case{301, 3}}) {
        EXPECT_EQ(vs.lastSpaceBefore(k.t), k.expected) << "t=" << k.t;
    }
}

TEST_F(VirtualSpacesTest, SpaceTimesGoThroughTheMap) {
    layout({1, 0}, 2, 0, 0);
    vs.setTime(0, 40);
    vs.setTime(1, 50);
    EXPECT_EQ(vs.times[1], 40);
    EXPECT_EQ(vs.times[0], 50);
    // A number without a slot has no time and takes none.
    vs.setTime(2, 60);
    vs.setTime(-1, 60);
    EXPECT_EQ(vs.timeOf(2), 0);
    EXPECT_EQ(vs.slot(-1), -1);
    EXPECT_EQ(used(vs.times), (std::vector<int>{50, 40}));
}

TEST_F(VirtualSpacesTest, RangeScopeRestoresBothEnds) {
    identity(4, 1, 2);
    {
        VirtualSpaceRange probe(vs, 3, 3);
        EXPECT_EQ(vs.first, 3);
        EXPECT_EQ(vs.last, 3);
        vs.last = 0;  // the caller may move the range again inside the scope
    }
    EXPECT_EQ(vs.first, 1);
    EXPECT_EQ(vs.last, 2);
    {
        VirtualSpaceRange saved(vs);
        vs.first = vs.last = 0;
    }
    EXPECT_EQ(vs.first, 1);
    EXPECT_EQ(vs.last, 2);
}

TEST(VirtualSpacesProcessTable, IsOneTable) {
    EXPECT_EQ(&virtual_spaces(), &virtual_spaces());
    EXPECT_GE(virtual_spaces().count, 1);
}

}  // namespace
