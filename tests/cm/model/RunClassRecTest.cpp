#include <gtest/gtest.h>

#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "support/SpaceTable.h"

namespace {

// A run class of the class "batch"; the class's cluster-wide amounts start at 0, so after an
// operation they read as its changes.
struct RunClassAmounts : SpaceTableTest {
    ClassRec cls{"batch"};
    RunClassRec rc{&cls};
};

// One change of the real value with no virtual space in the table.
struct RealCase {
    const char* what;
    int max, used, requirement;
    int free_before, free_after;
    int machines, initiators;  // changes of avail_machines and avail_initiators
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.what; }

struct RealChange : RunClassAmounts, testing::WithParamInterface<RealCase> {};

}  // namespace

TEST_P(RealChange, ClassAmountsFollowTheBoundedFreeInitiators) {
    const RealCase& c = GetParam();
    layout({}, 0, 0, -1);
    rc.max = c.max;
    rc.count.setReal(c.used, -1);
    rc.count.increaseRequirement(c.requirement);
    std::vector<int> before{c.free_before}, after{c.free_after};
    rc.decreaseRealResourcesByRequirements(before, after);
    EXPECT_EQ(rc.count.getReal(), c.used + (c.requirement > 0 ? c.requirement : 0));
    EXPECT_EQ(cls.avail_machines.getReal(), c.machines);
    EXPECT_EQ(cls.avail_initiators.getReal(), c.initiators);
    EXPECT_EQ(rc.count.getAmountRequirement(), c.requirement);  // the caller resets it
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealChange,
    testing::Values(
        RealCase{"4 usable, 2 used, 1 free starter: the last bounded initiator goes", 4, 2, 1, 1, 0, -1, -1},
        RealCase{"room left on both sides: only the bounded loss", 4, 1, 1, 3, 2, 0, -1},
        RealCase{"two taken of plenty: the bounded loss is two", 6, 0, 2, 5, 3, 0, -2},
        RealCase{"another class's step, 1 own free, starters 5 to 4: nothing", 4, 3, 0, 5, 4, 0, 0},
        RealCase{"another class's step, 5 own free, starters 3 to 2: one initiator", 7, 2, 0, 3, 2, 0, -1},
        RealCase{"the machine bound was already 0: nothing", 4, 0, 1, 0, 0, 0, 0},
        RealCase{"a negative requirement takes nothing", 4, 2, -3, 2, 2, 0, 0}));

TEST_F(RunClassAmounts, RealChangeReachesEverySpaceUpToTheRangesLast) {
    // Spaces 0..3; the current range is [2, 2], so the real change covers spaces 0 to 2.
    identity(4, 2, 2);
    rc.max = 3;
    rc.count.setReal(1, 3);
    rc.count.increaseVirtual(1, 2, 2);  // space 2: 2 used, 1 own free
    rc.count.increaseRequirement(1);
    // Real value, then spaces 0, 1, 2: the machine bounds the class at 2, 2, 1 and 1.
    std::vector<int> before{2, 2, 1, 1}, after{1, 1, 0, 0};
    rc.decreaseRealResourcesByRequirements(before, after);
    EXPECT_EQ(rc.count.getReal(), 2);
    EXPECT_EQ(cls.avail_initiators.getReal(), -1);
    EXPECT_EQ(cls.avail_machines.getReal(), 0);
    const int machines[] = {0, -1, -1, 0}, initiators[] = {-1, -1, -1, 0};
    for (int s = 0; s < 4; s++) {
        EXPECT_EQ(cls.avail_machines.getVirtual(s), machines[s]) << s;
        EXPECT_EQ(cls.avail_initiators.getVirtual(s), initiators[s]) << s;
    }
    EXPECT_EQ(rc.count.getVirtual(3), 1);  // beyond the range: untouched
}

TEST_F(RunClassAmounts, VirtualChangesTouchOnlyTheCurrentRange) {
    identity(4, 1, 2);
    rc.max = 3;
    rc.count.setReal(1, 3);             // 1 used now and in every space
    rc.count.increaseVirtual(1, 2, 2);  // space 2: 2 used, 1 own free
    rc.count.increaseRequirement(1);
    // Spaces 1 and 2: the machine has starters to spare.
    std::vector<int> before{4, 4}, after{3, 3};
    rc.decreaseVirtualResourcesByRequirements(before, after);
    // Space 1: 2 own free -> 1; space 2: 1 -> 0, the class has no initiator left there.
    EXPECT_EQ(cls.avail_machines.getVirtual(1), 0);
    EXPECT_EQ(cls.avail_initiators.getVirtual(1), -1);
    EXPECT_EQ(cls.avail_machines.getVirtual(2), -1);
    EXPECT_EQ(cls.avail_initiators.getVirtual(2), -1);
    EXPECT_EQ(rc.count.getVirtual(1), 2);
    EXPECT_EQ(rc.count.getVirtual(2), 3);
    auto outside_untouched = [&] {
        for (int s : {0, 3}) {
            EXPECT_EQ(cls.avail_machines.getVirtual(s), 0) << s;
            EXPECT_EQ(cls.avail_initiators.getVirtual(s), 0) << s;
            EXPECT_EQ(rc.count.getVirtual(s), 1) << s;
        }
        EXPECT_EQ(rc.count.getReal(), 1);
        EXPECT_EQ(cls.avail_machines.getReal(), 0);
        EXPECT_EQ(cls.avail_initiators.getReal(), 0);
    };
    outside_untouched();

    // Giving the requirement back, with the machine's starters: space 1 gains one bounded
    // initiator, space 2 goes from none to one and counts its machine again.
    std::vector<int> back_before{3, 0}, back_after{4, 1};
    rc.increaseVirtualResourcesByRequirements(back_before, back_after);
    for (int s : {1, 2}) {
        EXPECT_EQ(cls.avail_machines.getVirtual(s), 0) << s;
        EXPECT_EQ(cls.avail_initiators.getVirtual(s), 0) << s;
    }
    EXPECT_EQ(rc.count.getVirtual(1), 1);
    EXPECT_EQ(rc.count.getVirtual(2), 2);
    outside_untouched();
}

TEST_F(RunClassAmounts, IncreaseCountsAMachineOnlyWhereTheClassHadNoBoundedInitiator) {
    identity(3, 0, 2);
    rc.max = 4;
    rc.count.setReal(2, 2);
    rc.count.increaseVirtual(2, 0, 0);  // space 0: full
    rc.count.increaseRequirement(1);
    // Space 0: own 0 -> 1, starters 0 -> 1: a machine more. Space 1: own 2 -> 3, starters 1 -> 2:
    // one initiator more. Space 2: own 2 -> 3 but starters 0 -> 0: nothing.
    std::vector<int> before{0, 1, 0}, after{1, 2, 0};
    rc.increaseVirtualResourcesByRequirements(before, after);
    const int machines[] = {1, 0, 0}, initiators[] = {1, 1, 0};
    for (int s = 0; s < 3; s++) {
        EXPECT_EQ(cls.avail_machines.getVirtual(s), machines[s]) << s;
        EXPECT_EQ(cls.avail_initiators.getVirtual(s), initiators[s]) << s;
        EXPECT_EQ(rc.count.getVirtual(s), s == 0 ? 3 : 1) << s;
    }
    EXPECT_EQ(cls.avail_machines.getReal(), 0);
    EXPECT_EQ(rc.count.getReal(), 2);
}
