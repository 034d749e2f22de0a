#include <gtest/gtest.h>

#include <climits>

#include "config/GnCluster.h"
#include "job/GnMachine.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"

namespace {

// A step "h.1.0" with one node whose one task runs 2 instances per node instance, each
// instance needing 1 "ConsumableCpus" of the machine and 2 "Licenses" of the cluster's
// floating resources; the node itself needs 100 "ConsumableMemory" per node instance. One
// node instance so asks for 2 CPUs, 4 licenses and 100 of memory.
class GnClusterResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        step = new Step;
        step->get_ref(nullptr);
        step->id(string("h.1.0"));
        node = new Node;
        step->addNode(node);
        task = new Task;
        task->instances_per_node = 2;
        node->addTask(task);
        task->addResourceReq(string("ConsumableCpus"), 1);
        task->addResourceReq(string("Licenses"), 2);
        node->resource_reqs.add(string("ConsumableMemory"), 100);
    }
    void TearDown() override { step->rel_ref(nullptr); }

    // The machine offers cpus and memory, the cluster licenses; another step already uses
    // the given amounts.
    void offer(uint64_t cpus, uint64_t cpusUsed, uint64_t memory, uint64_t licenses, uint64_t licensesUsed,
               int levels = 1) {
        cpu = add(machine.resourceList(), "ConsumableCpus", cpus, cpusUsed, levels);
        mem = add(machine.resourceList(), "ConsumableMemory", memory, 0, levels);
        lic = add(cluster.floating_resource_list, "Licenses", licenses, licensesUsed, 1);
        machine.resourceList().initResolveResources();
        cluster.floating_resource_list.initResolveResources();
        cluster.initializeResourceReqState(node, 0);
    }
    static GnResource* add(GnResourceList& list, const char* name, uint64_t total, uint64_t used, int levels) {
        auto* r = new GnResource(string(name), total, levels);
        if (used) r->consume(used, string("other.1.0"));
        list.addResource(r);
        return r;
    }

    GnCluster cluster;
    GnMachine machine;
    Step* step = nullptr;
    Node* node = nullptr;
    Task* task = nullptr;
    GnResource* cpu = nullptr;
    GnResource* mem = nullptr;
    GnResource* lic = nullptr;
};

TEST_F(GnClusterResourcesTest, RequirementsAreMarkedFloatingByTheClusterList) {
    offer(8, 0, 1000, 10, 0);
    EXPECT_TRUE(task->resource_reqs.getResourceReq(string("licenses"), 0)->isFloatingResource());
    EXPECT_FALSE(task->resource_reqs.getResourceReq(string("ConsumableCpus"), 0)->isFloatingResource());
    EXPECT_FALSE(node->resource_reqs.getResourceReq(string("ConsumableMemory"), 0)->isFloatingResource());
    // A second addition of the same name changes the amount, not the count.
    task->addResourceReq(string("Licenses"), 3);
    EXPECT_EQ(task->resource_reqs.count(), 2);
    EXPECT_EQ(task->resource_reqs.getResourceReq(string("Licenses"), 0)->amount(), 3u);
}

TEST_F(GnClusterResourcesTest, ResolveFitsOrIsNegativeByTheAmounts) {
    struct Case {
        uint64_t cpus, cpusUsed, licenses, licensesUsed;
        int when;
        int machineRc, floatingRc;
    } cases[] = {
        {8, 0, 10, 0, GnCluster::RESOLVE_NOW, 0, 0},
        {8, 6, 10, 6, GnCluster::RESOLVE_NOW, 0, 0},     // exactly 2 CPUs and 4 licenses left
        {8, 7, 10, 7, GnCluster::RESOLVE_NOW, -1, -1},   // one short of each
        {8, 7, 10, 7, GnCluster::RESOLVE_AT_ALL, 0, 0},  // in use does not count at all
        {1, 0, 3, 0, GnCluster::RESOLVE_AT_ALL, -1, -1}, // the totals are too small
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cpus << "/" << c.cpusUsed << " " << c.licenses << "/" << c.licensesUsed
                                        << " when " << c.when);
        machine.resourceList().clearList();
        cluster.floating_resource_list.clearList();
        offer(c.cpus, c.cpusUsed, 1000, c.licenses, c.licensesUsed);
        EXPECT_EQ(cluster.resolveResources(node, c.when, &machine, 0, 0), c.machineRc);
        EXPECT_EQ(cluster.resolveResources(node, c.when, nullptr, 0, 0), c.floatingRc);
        EXPECT_EQ(cpu->resolved(), c.machineRc == 0 ? 2u : 0u);
        EXPECT_EQ(mem->resolved(), 100u);
        EXPECT_EQ(lic->resolved(), c.floatingRc == 0 ? 4u : 0u);
        GnResourceReq::_req_state want = c.machineRc == 0 ? GnResourceReq::REQ_MACHINE : GnResourceReq::REQ_NOT_ENOUGH;
        EXPECT_EQ(task->resource_reqs.getResourceReq(string("ConsumableCpus"), 0)->state(), want);
    }
}

TEST_F(GnClusterResourcesTest, StagedRequirementsAreNotSetAsideTwice) {
    offer(8, 0, 1000, 10, 0);
    ASSERT_EQ(cluster.resolveResources(node, GnCluster::RESOLVE_NOW, &machine, 0, 0), 0);
    ASSERT_EQ(cluster.resolveResources(node, GnCluster::RESOLVE_NOW, &machine, 0, 0), 0);
    EXPECT_EQ(cpu->resolved(), 2u);
    // After a fresh start a second node instance is set aside too.
    cluster.initializeResourceReqState(node, 0);
    ASSERT_EQ(cluster.resolveResources(node, GnCluster::RESOLVE_NOW, &machine, 0, 0), 0);
    EXPECT_EQ(cpu->resolved(), 4u);
    EXPECT_EQ(mem->resolved(), 200u);
}

TEST_F(GnClusterResourcesTest, HowManyCountsTheTaskInstancesThatFit) {
    struct Case {
        uint64_t cpus, cpusUsed, memory, licenses, licensesUsed;
        int when;
        int onMachine, floating;
    } cases[] = {
        {8, 0, 250, 10, 0, GnCluster::RESOLVE_NOW, 4, 5},     // memory: 2 node instances of 2 tasks
        {8, 5, 1000, 10, 6, GnCluster::RESOLVE_NOW, 3, 2},    // CPUs and licenses left decide
        {8, 5, 1000, 10, 6, GnCluster::RESOLVE_AT_ALL, 8, 5}, // the totals decide
        {8, 8, 1000, 10, 10, GnCluster::RESOLVE_NOW, 0, 0},   // nothing left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cpus << "/" << c.cpusUsed << " " << c.memory << " " << c.licenses << "/"
                                        << c.licensesUsed << " when " << c.when);
        machine.resourceList().clearList();
        cluster.floating_resource_list.clearList();
        offer(c.cpus, c.cpusUsed, c.memory, c.licenses, c.licensesUsed);
        EXPECT_EQ(cluster.resolveHowManyResources(node, c.when, &machine, 0, 0), c.onMachine);
        EXPECT_EQ(cluster.resolveHowManyResources(node, c.when, nullptr, 0, 0), c.floating);
        // Counting sets nothing aside.
        EXPECT_EQ(cpu->resolved() + mem->resolved() + lic->resolved(), 0u);
    }
}

TEST_F(GnClusterResourcesTest, MissingResourceFitsNothingAndNoRequirementLimitsNothing) {
    add(cluster.floating_resource_list, "Licenses", 10, 0, 1);
    cpu = add(machine.resourceList(), "ConsumableCpus", 8, 0, 1);  // no memory on this machine
    cluster.initializeResourceReqState(node, 0);
    EXPECT_EQ(cluster.resolveHowManyResources(node, GnCluster::RESOLVE_AT_ALL, &machine, 0, 0), 0);
    EXPECT_EQ(cluster.resolveResources(node, GnCluster::RESOLVE_AT_ALL, &machine, 0, 0), -1);

    Node bare;
    EXPECT_EQ(cluster.resolveHowManyResources(&bare, GnCluster::RESOLVE_NOW, &machine, 0, 0), INT_MAX);
    EXPECT_EQ(cluster.resolveResources(&bare, GnCluster::RESOLVE_NOW, nullptr, 0, 0), 0);
}

TEST_F(GnClusterResourcesTest, AKindTakesOnlyResourcesOfThatKind) {
    offer(1, 0, 1000, 10, 0);  // one CPU: too few for a node instance
    lic->kind(GnResource::PREEMPTABLE);
    const int kind = GnResource::PREEMPTABLE;
    EXPECT_EQ(cluster.resolveResources(node, GnCluster::RESOLVE_NOW, &machine, 0, kind), 0);
    EXPECT_EQ(cluster.resolveHowManyResources(node, GnCluster::RESOLVE_NOW, &machine, 0, kind), INT_MAX);
    EXPECT_EQ(cpu->resolved() + mem->resolved(), 0u);
    EXPECT_EQ(cluster.resolveResources(node, GnCluster::RESOLVE_NOW, nullptr, 0, kind), 0);
    EXPECT_EQ(lic->resolved(), 4u);
    cluster.useResources(node, 1, &machine, kind);
    EXPECT_EQ(lic->amountUsedByStep(step), 4u);
    EXPECT_EQ(cpu->amountUsedByStep(step) + mem->amountUsedByStep(step), 0u);
    // Every kind: the CPU is short.
    EXPECT_EQ(cluster.resolveResources(node, GnCluster::RESOLVE_NOW, &machine, 0, 0), -1);
}

TEST_F(GnClusterResourcesTest, UndoRestoresTheStateAndASecondUndoChangesNothing) {
    offer(8, 0, 150, 10, 0);
    cluster.initializeResourceReqState(node, 0);
    ASSERT_EQ(cluster.resolveResources(node, GnCluster::RESOLVE_NOW, &machine, 0, 0), 0);
    ASSERT_EQ(cluster.resolveResources(node, GnCluster::RESOLVE_NOW, nullptr, 0, 0), 0);
    EXPECT_EQ(cluster.resolveHowManyResources(node, GnCluster::RESOLVE_NOW, &machine, 0, 0), 0);  // 50 memory left
    EXPECT_EQ(cluster.resolveHowManyResources(node, GnCluster::RESOLVE_NOW, nullptr, 0, 0), 3);

    // Undoing the machine side leaves the floating side set aside.
    cluster.undoResolveResources(node, &machine, 0, 0);
    EXPECT_EQ(cpu->resolved() + mem->resolved(), 0u);
    EXPECT_EQ(lic->resolved(), 4u);
    EXPECT_EQ(cluster.resolveHowManyResources(node, GnCluster::RESOLVE_NOW, &machine, 0, 0), 2);
    cluster.undoResolveResources(node, nullptr, 0, 0);
    cluster.undoResolveResources(node, nullptr, 0, 0);
    EXPECT_EQ(lic->resolved(), 0u);
    EXPECT_EQ(cluster.resolveHowManyResources(node, GnCluster::RESOLVE_NOW, nullptr, 0, 0), 5);
    EXPECT_EQ(task->resource_reqs.getResourceReq(string("Licenses"), 0)->state(), GnResourceReq::REQ_NONE);

    // A resolution that fails half-way: the CPUs fit, memory does not. Undo takes back what
    // that resolution staged (its CPUs), not the instance before it, whose marks the fresh
    // start cleared.
    ASSERT_EQ(cluster.resolveResources(node, GnCluster::RESOLVE_NOW, &machine, 0, 0), 0);
    ASSERT_EQ(cluster.resolveResources(node, GnCluster::RESOLVE_NOW, &machine, 0, 0), 0);  // staged: no change
    cluster.initializeResourceReqState(node, 0);
    EXPECT_EQ(cluster.resolveResources(node, GnCluster::RESOLVE_NOW, &machine, 0, 0), -1);
    EXPECT_EQ(cpu->resolved(), 4u);
    cluster.undoResolveResources(node, &machine, 0, 0);
    EXPECT_EQ(cpu->resolved(), 2u);
    EXPECT_EQ(mem->resolved(), 100u);
}

TEST_F(GnClusterResourcesTest, UseConsumesAndReleaseGivesBackExactly) {
    offer(8, 3, 1000, 10, 1);
    cluster.useResources(node, 2, &machine, 0);
    EXPECT_EQ(cpu->amountUsedByStep(step), 4u);
    EXPECT_EQ(mem->amountUsedByStep(step), 200u);
    EXPECT_EQ(lic->amountUsedByStep(step), 8u);
    EXPECT_EQ(cpu->amount().getReal(), 7ull);
    EXPECT_EQ(lic->amount().getReal(), 9ull);
    EXPECT_EQ(cluster.resolveHowManyResources(node, GnCluster::RESOLVE_NOW, &machine, 0, 0), 1);

    cluster.releaseResources(node, &machine, 0);
    EXPECT_EQ(cpu->amountUsedByStep(step) + mem->amountUsedByStep(step) + lic->amountUsedByStep(step), 0u);
    EXPECT_EQ(cpu->amount().getReal(), 3ull);
    EXPECT_EQ(mem->amount().getReal(), 0ull);
    EXPECT_EQ(lic->amount().getReal(), 1ull);

    // Without a machine only the floating resources are consumed.
    cluster.useResources(node, 1, nullptr, 0);
    EXPECT_EQ(lic->amountUsedByStep(step), 4u);
    EXPECT_EQ(cpu->amountUsedByStep(step), 0u);
}

TEST_F(GnClusterResourcesTest, MustUseChargesEachTaskRequirementOnceWithoutCheckAndReleaseUndoesIt) {
    offer(1, 1, 1000, 2, 2);  // no CPU and no license left: charged all the same
    cluster.mustUseResources(task, 3, nullptr, 0);
    EXPECT_EQ(lic->amountUsedByStep(step), 6u);
    EXPECT_EQ(cpu->amountUsedByStep(step), 0u);
    cluster.mustUseResources(task, 3, &machine, 0);
    EXPECT_EQ(lic->amountUsedByStep(step), 6u);  // the floating requirement is not charged again
    EXPECT_EQ(cpu->amountUsedByStep(step), 3u);
    EXPECT_EQ(mem->amountUsedByStep(step), 0u);  // the node's own requirement is no task's
    EXPECT_EQ(cpu->amount().getReal(), 4ull);
    EXPECT_EQ(lic->amount().getReal(), 8ull);
    cluster.mustUseResources(task, 0, &machine, 0);
    cluster.mustUseResources(nullptr, 3, &machine, 0);
    EXPECT_EQ(cpu->amountUsedByStep(step), 3u);

    cluster.releaseResources(node, &machine, 0);
    EXPECT_EQ(cpu->amountUsedByStep(step) + lic->amountUsedByStep(step), 0u);
    EXPECT_EQ(cpu->amount().getReal(), 1ull);
    EXPECT_EQ(lic->amount().getReal(), 2ull);
    EXPECT_EQ(cpu->amountUsedByStep(string("other.1.0")), 1u);

    // A kind charges only the resources of that kind.
    lic->kind(GnResource::PREEMPTABLE);
    cluster.mustUseResources(task, 1, nullptr, GnResource::PREEMPTABLE);
    cluster.mustUseResources(task, 1, &machine, GnResource::PREEMPTABLE);
    EXPECT_EQ(lic->amountUsedByStep(step), 2u);
    EXPECT_EQ(cpu->amountUsedByStep(step), 0u);
}

TEST_F(GnClusterResourcesTest, AllLevelsTakeTheTightestAndLeaveTheLevelsAsTheyWere) {
    offer(8, 0, 1000, 10, 0, 2);
    cpu->amount(1).increaseReal(7);  // level 1 has one CPU left
    cpu->set_mpl_id(0);
    EXPECT_EQ(cluster.resolveResourcesAllMpls(node, GnCluster::RESOLVE_NOW, &machine), -1);
    EXPECT_EQ(cluster.resolveHowManyResourcesAllMpls(node, GnCluster::RESOLVE_NOW, &machine), 1);
    EXPECT_EQ(cpu->mplId(), 0);
    EXPECT_EQ(cpu->resolved() + mem->resolved(), 0u);
    EXPECT_EQ(cluster.resolveResourcesAllMpls(node, GnCluster::RESOLVE_AT_ALL, &machine), 0);
    EXPECT_EQ(cluster.resolveHowManyResourcesAllMpls(node, GnCluster::RESOLVE_AT_ALL, &machine), 8);
}

}  // namespace
