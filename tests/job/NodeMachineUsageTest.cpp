#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "job/CpuUsage.h"
#include "job/GnMachine.h"
#include "job/Node.h"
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
    ASSERT_EQ(got.cpuUsages().size(), 2u);
    EXPECT_TRUE(got.cpuUsages()[1]->cpuBArray() == 5);
    EXPECT_EQ(encodeRecord(got), encodeRecord(u));
}

// The container lends its usages: the record takes one reference on each it is given, and
// gives them all back when unassigned.
TEST(NodeMachineUsageTest, AffinityUsagesAssignedFromOffsetAndGivenBack) {
    CpuUsageList lent;
    for (int i = 0; i < 4; ++i) {
        auto* c = new CpuUsage;
        c->get_ref("test");
        lent.push_back(c);
    }
    auto refs = [&] {
        std::vector<int> out;
        for (CpuUsage* c : lent) out.push_back(c->display_ref());
        return out;
    };
    NodeMachineUsage u;
    EXPECT_EQ(u.assignAffinityUsages(lent, 2, 1), 2);
    ASSERT_EQ(u.cpuUsages().size(), 2u);
    EXPECT_EQ(u.cpuUsages()[0], lent[1]);
    EXPECT_EQ(u.cpuUsages()[1], lent[2]);
    EXPECT_EQ(u.assignAffinityUsages(lent, 5, 3), 1);  // the container ends first
    EXPECT_EQ(u.assignAffinityUsages(lent, -1, 0), 0);
    EXPECT_EQ(u.assignAffinityUsages(lent, 1, -1), 0);
    EXPECT_EQ(u.cpuUsages().size(), 3u);
    EXPECT_EQ(refs(), (std::vector<int>{1, 2, 2, 2}));
    u.unassignAffinityUsages();
    EXPECT_EQ(u.cpuUsages().size(), 0u);
    EXPECT_EQ(refs(), (std::vector<int>{1, 1, 1, 1}));
    for (CpuUsage* c : lent) c->rel_ref("test");
}

// Entries without a machine go; a repeated machine's counts and usages join its first entry.
TEST(NodeMachineUsageTest, CompactedNodeListsEachMachineOnce) {
    Node n;
    GnMachine* m[3];
    for (auto*& x : m) {
        x = new GnMachine;
        x->get_ref("test");
    }
    auto* cpu = new CpuUsage;
    cpu->get_ref("test");
    auto add = [&](GnMachine* x, int count) {
        auto* a = new Node::MachineList::AttributedAssociation(*x);
        a->attribute->count(count);
        n.machines()._list.insert_last(a);
        return a;
    };
    add(m[0], 1);
    add(m[1], 2);
    add(m[0], 3)->attribute->addCpuUsage(cpu);
    auto* empty = add(m[2], 1);
    empty->object->rel_ref("test");  // an entry whose machine is gone
    empty->object = nullptr;
    add(m[1], 4);
    n.compactMachines();
    std::vector<std::pair<GnMachine*, int>> got;
    Node::machine_cursor_t c = nullptr;
    while (auto* a = n.machines()._list.next(c)) got.emplace_back(a->object, a->attribute->count());
    EXPECT_EQ(got, (std::vector<std::pair<GnMachine*, int>>{{m[0], 4}, {m[1], 6}}));
    c = nullptr;
    ASSERT_EQ(n.machines()._list.next(c)->attribute->cpuUsages().size(), 1u);
    EXPECT_EQ(cpu->display_ref(), 2);
    EXPECT_EQ(m[0]->display_ref(), 2);
    EXPECT_EQ(m[1]->display_ref(), 2);
    n.compactMachines();  // nothing more to do
    EXPECT_EQ(n.machineCount(), 2);
    cpu->rel_ref("test");
    for (auto* x : m) x->rel_ref("test");
}

}  // namespace
