/*
 * Checks machine groups and the instances they hold: which instances count as similar, how members
 * come and go, what survives a copy or a round trip, and who still holds a reference once
 * something leaves its container. Locking is read from the captured D_LOCK output, ownership from
 * display_ref() or from a flag set by a destructor. The last test works on the static table of
 * groups, so it removes its group again before it gives up its own reference.
 */
#include <gtest/gtest.h>

#include "job/GnMachineGroup.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/RoundTrip.h"

namespace {

// Members are kept by pointer only; distinct addresses stand for machines.
int slots[3];
// Good for comparing only: behind the pointer lies an int, so nothing may read a field or take a
// reference through it. The index runs from 0 to 2.
GnMachine* machine(int i) { return reinterpret_cast<GnMachine*>(&slots[i]); }

// The caller owns the result and gives it up with dropContext(). The memory, architecture and
// system are the same for all, so two instances differ just in name, cpus and features.
GnMachineGroupInstance* instance(const char* name, int cpus, std::initializer_list<const char*> features) {
    auto* i = new GnMachineGroupInstance;
    i->setName(name);
    i->cpus = cpus;
    i->realMemory = 4096;
    i->arch = "x86_64";
    i->opsys = "Linux";
    for (const char* f : features) i->features.insert(f);
    return i;
}

TEST(MachineGroupInstanceTest, SimilarityMembersAndTheirLock) {
    GnMachineGroupInstance* a = instance("g.1", 8, {"gpu", "ssd"});
    // Same features as the first in another order and under another name: neither may count
    // against similarity.
    GnMachineGroupInstance* b = instance("g.2", 8, {"ssd", "gpu"});
    GnMachineGroupInstance* c = instance("g.3", 8, {"ssd"});
    GnMachineGroupInstance* d = instance("g.4", 16, {"gpu", "ssd"});
    EXPECT_TRUE(a->similar_machine_group_instance(b));
    EXPECT_FALSE(a->similar_machine_group_instance(c));
    // Asked both ways because c's features are a subset of a's; a test for inclusion alone would
    // say yes in one direction.
    EXPECT_FALSE(c->similar_machine_group_instance(a));
    EXPECT_FALSE(a->similar_machine_group_instance(d));
    EXPECT_FALSE(a->similar_machine_group_instance(nullptr));

    a->add_machine(machine(0));
    a->add_machine(machine(1));
    // A repeated machine is not added again, so the size below is 2 and the single delete further
    // down removes it entirely.
    a->add_machine(machine(0));
    {
        // The capture has its own scope, so the three lines belong to the one size() call and not
        // to the adds before or the delete after it.
        ScopedCapture cap(D_LOCK);
        EXPECT_EQ(a->size(), 2);
        auto lines = cap->lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].rfind("LOCK: (int GnMachineGroupInstance::size()) Attempting to lock memberMachinesLock for read.", 0),
                  0u);
    }
    a->delete_machine(machine(0));
    EXPECT_FALSE(a->hasMachine(machine(0)));
    EXPECT_TRUE(a->hasMachine(machine(1)));

    GnMachineGroupInstance copy(*a);
    EXPECT_EQ(copy.name(), "g.1");
    EXPECT_TRUE(copy.similar_machine_group_instance(a));
    EXPECT_EQ(copy.size(), 0);  // a copy describes; it holds no machines

    auto* got = dynamic_cast<GnMachineGroupInstance*>(roundTrip(*a));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->name(), "g.1");
    EXPECT_EQ(got->realMemory, 4096);
    EXPECT_TRUE(got->similar_machine_group_instance(a));
    // The source still holds machine(1), so a size of 0 shows that members are left out of the
    // record.
    EXPECT_EQ(got->size(), 0);
    dropContext(got);
    for (GnMachineGroupInstance* i : {a, b, c, d}) dropContext(i);
}

TEST(MachineGroupTest, InstancesAreFoundNamedAndDropped) {
    GnMachineGroup group("rack1");
    bool gone = false;
    // Reports its own destruction through a flag that lives outside it, since the object cannot be
    // asked once it is gone.
    struct Watched : GnMachineGroupInstance {
        explicit Watched(bool* g) : gone(g) {}
        ~Watched() override { *gone = true; }
        bool* gone;
    };
    auto* first = new Watched(&gone);
    first->cpus = 8;
    string name;
    first->setName(group.generate_machine_group_instance_name(name));
    EXPECT_EQ(name, "rack1.1");
    group.add_machine_group_instance(first);
    group.add_machine_group_instance(first);
    EXPECT_EQ(group.instanceCount(), 1);
    // The number moves on because rack1.1 is now taken by a member.
    EXPECT_EQ(group.generate_machine_group_instance_name(name), "rack1.2");

    GnMachineGroupInstance probe;
    probe.cpus = 8;
    GnMachineGroupInstance* found = group.find_similar_machine_group_instance(&probe);
    EXPECT_EQ(found, first);
    // One reference is the group's and one came with the find; the repeated add took none.
    EXPECT_EQ(first->display_ref(), 2);
    probe.cpus = 4;
    EXPECT_EQ(group.find_similar_machine_group_instance(&probe), nullptr);

    // The group gives up its reference, 2 to 1, so the instance lives until rel_ref() below takes
    // the count to 0.
    group.delete_machine_group_instance("rack1.1");
    EXPECT_EQ(group.instanceCount(), 0);
    EXPECT_FALSE(gone);  // the caller's reference keeps it
    found->rel_ref("test");
    EXPECT_TRUE(gone);
}

TEST(MachineGroupTest, NameTravels) {
    GnMachineGroup g("rack4");
    auto* got = dynamic_cast<GnMachineGroup*>(roundTrip(g));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->name(), "rack4");
    dropContext(got);
}

TEST(MachineGroupTest, GroupsAreKeptByNameUnderTheirLock) {
    auto* g = new GnMachineGroup("rack2");
    // Our own reference keeps the group readable after its removal. The count goes 1, 2 when
    // added, still 2 when the second add is refused, 3 when found, 2 when the finder lets go, and
    // 1 when removed.
    g->get_ref("test");
    ScopedCapture cap(D_LOCK);
    EXPECT_EQ(GnMachineGroup::add_machine_group(g), 1);
    EXPECT_EQ(GnMachineGroup::add_machine_group(g), 0);
    GnMachineGroup* found = GnMachineGroup::find_machine_group("rack2");
    EXPECT_EQ(found, g);
    EXPECT_EQ(g->display_ref(), 3);  // ours, the tree's, the finder's
    found->rel_ref(nullptr);
    EXPECT_EQ(GnMachineGroup::find_machine_group("rack3"), nullptr);
    EXPECT_EQ(GnMachineGroup::remove_machine_group("rack2"), 1);
    EXPECT_EQ(g->display_ref(), 1);
    EXPECT_NE(cap->all().find("Got GnMachineGroupSync read lock"), std::string::npos);
    EXPECT_NE(cap->all().find("Got GnMachineGroupSync write lock"), std::string::npos);
    g->rel_ref("test");
}

}  // namespace
