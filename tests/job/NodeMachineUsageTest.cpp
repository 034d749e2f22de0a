#include <gtest/gtest.h>

#include "job/CpuUsage.h"
#include "job/NodeMachineUsage.h"
#include "support/RoundTrip.h"

namespace {

TEST(NodeMachineUsageDeathTest, NegativeCountTakesTheAssertion) {
    NodeMachineUsage u;
    u.count(3);
    EXPECT_EQ(u.count(), 3);
    u.count(0);
    EXPECT_EQ(u.count(), 0);
    EXPECT_DEATH(u.count(-1), "Assertion failed: c>=0, file lib/job/NodeMachineUsage.cpp, line 77");
}

// A peer's negative count is refused, not asserted on.
TEST(NodeMachineUsageTest, DecodedNegativeCountIsRefused) {
    NodeMachineUsage u;
    u.count(2);
    EXPECT_EQ(u.insert(SPEC_NMU_COUNT, Element::allocate_int(-4)), 0);
    EXPECT_EQ(u.count(), 2);
    EXPECT_EQ(u.insert(SPEC_NMU_COUNT, Element::allocate_int(5)), 1);
    EXPECT_EQ(u.count(), 5);
}

// The usages travel with the record; decoding into a usage that has some gives the old ones
// back (the leak check sees it).
TEST(NodeMachineUsageTest, RoundTripWithCpuUsages) {
    NodeMachineUsage u;
    u.count(2);
    u.virtual_ip = "10.1.2.3";
    for (int cpu : {0, 5}) {
        auto* c = new CpuUsage;
        c->cpuBArray().resize(8);
        c->cpuBArray() += cpu;
        u.addCpuUsage(c);
    }
    NodeMachineUsage got;
    got.addCpuUsage(new CpuUsage);
    got.addCpuUsage(new CpuUsage);
    got.addCpuUsage(new CpuUsage);
    ASSERT_EQ(roundTrip(u, &got), &got);
    EXPECT_EQ(got.count(), 2);
    EXPECT_EQ(got.virtual_ip, "10.1.2.3");
    ASSERT_EQ(got.cpuUsages().size(), 2);
    EXPECT_TRUE(got.cpuUsages()[1]->cpuBArray() == 5);
    EXPECT_EQ(encodeRecord(got), encodeRecord(u));
}

}  // namespace
