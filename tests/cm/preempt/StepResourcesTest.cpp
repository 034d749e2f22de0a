/*
 * Checks the functor that walks a step's resource requirements and moves the staged amount of the
 * matching resources. ResourceReqList::traverse hands it one requirement at a time; it looks the
 * name up on the machine, in the cluster or in the first and then the second, according to its
 * scope, and adds or subtracts count times the per-task amount. Staged amounts add up over the
 * calls within a test, so later expectations build on earlier ones.
 */
#include <gtest/gtest.h>

#include "cm/preempt/StepResources.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "config/GnCluster.h"
#include "job/GnResource.h"
#include "job/GnResourceList.h"
#include "job/GnResourceReq.h"
#include "job/ResourceReqList.h"

namespace {

class StepResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reference taken here is given back in TearDown. The two resources are handed to the
        // machine's list and are not deleted by the test.
        machine = new cmMachine;
        machine->get_ref(nullptr);
        machine->setName("node1");
        memory = new GnResource("ConsumableMemory", 1000);
        // Only the memory is marked preemptable; this is what sets it apart from the licence when
        // allResources is off.
        memory->kind(GnResource::PREEMPTABLE);
        licence = new GnResource("Licence", 10);
        machine->resourceList().addResource(memory);
        machine->resourceList().addResource(licence);
    }
    void TearDown() override { machine->rel_ref(nullptr); }

    // A requirement that the scheduler has placed (state non-zero) unless told otherwise.
    GnResourceReq* require(const char* name, uint64_t perTask, bool placed = true) {
        GnResourceReq* r = reqs.add(name, perTask);
        r->state(placed ? GnResourceReq::REQ_MACHINE : GnResourceReq::REQ_NONE);
        return r;
    }
    // Leaves _cluster unset, so a test whose search reaches the cluster has to set it itself.
    StepResources functor(int scope, int count, bool increase, bool all = false) {
        StepResources f;
        f.scope = scope;
        f._machine = machine;
        f.count = count;
        f.increase = increase;
        f.allResources = all;
        return f;
    }
    // Read as a signed number, so that a requirement below zero compares as such.
    long long staged(GnResource* r) { return static_cast<long long>(r->amount().getAmountRequirement()); }

    cm process;
    cmMachine* machine = nullptr;
    GnResource* memory = nullptr;
    GnResource* licence = nullptr;
    ResourceReqList reqs;
};

}  // namespace

TEST_F(StepResourcesTest, StagesCountTimesThePerTaskAmountOnTheMachinesResource) {
    require("ConsumableMemory", 2);
    // Three tasks of 2 stage 6; the second walk takes one task of 2 off again and leaves 4.
    StepResources f = functor(StepResources::SCOPE_MACHINE_THEN_CLUSTER, 3, true);
    EXPECT_TRUE(reqs.traverse(f));
    EXPECT_EQ(staged(memory), 6);
    f.increase = false;
    f.count = 1;
    EXPECT_TRUE(reqs.traverse(f));
    EXPECT_EQ(staged(memory), 4);
    EXPECT_EQ(memory->amount().getReal(), 0u);  // only the staged requirement moves
}

TEST_F(StepResourcesTest, WithoutAllResourcesOnlyPreemptableResourcesCount) {
    require("Licence", 1);
    require("ConsumableMemory", 5);
    StepResources f = functor(StepResources::SCOPE_MACHINE, 2, true);
    EXPECT_TRUE(reqs.traverse(f));
    EXPECT_EQ(staged(licence), 0);
    EXPECT_EQ(staged(memory), 10);
    // The second walk adds to the first: the memory goes from 10 to 20, while the licence starts
    // from 0 and gets 2 * 1.
    f.allResources = true;
    EXPECT_TRUE(reqs.traverse(f));
    EXPECT_EQ(staged(licence), 2);
    EXPECT_EQ(staged(memory), 20);
}

TEST_F(StepResourcesTest, UnplacedAndUnknownRequirementsChangeNothingAndTheWalkGoesOn) {
    require("ConsumableMemory", 7, false);
    require("FloatingOnly", 3);
    require("Licence", 4);
    // The requirement that does count stands last, so a walk stopped by either of the first two
    // would leave the licence at 0.
    StepResources f = functor(StepResources::SCOPE_MACHINE, 1, true, true);
    EXPECT_TRUE(reqs.traverse(f));
    EXPECT_EQ(staged(memory), 0);
    EXPECT_EQ(staged(licence), 4);  // reached after the two that did nothing
}

TEST_F(StepResourcesTest, NegativeCountIsWidenedWithItsSign) {
    require("ConsumableMemory", 3);
    // The product is -2 * 3 = -6. Widening the count to 64 bits without its sign would give
    // 4294967294 * 3 instead.
    StepResources f = functor(StepResources::SCOPE_MACHINE, -2, true);
    reqs.traverse(f);
    EXPECT_EQ(staged(memory), -6);
}

TEST_F(StepResourcesTest, MissingRecordsForTheSearchedListsStopTheProcess) {
    require("ConsumableMemory", 1);
    StepResources onMachine;
    // EXPECT_DEATH runs its statement in a child process and matches the error text, so neither
    // walk changes the amounts seen here and the last check still counts from 0.
    onMachine.scope = StepResources::SCOPE_MACHINE;
    EXPECT_DEATH(reqs.traverse(onMachine), "_machine");
    StepResources onCluster;
    onCluster.scope = StepResources::SCOPE_CLUSTER;
    EXPECT_DEATH(reqs.traverse(onCluster), "_cluster");
    // Scope 1 searches the cluster only when the machine has no such resource.
    StepResources first = functor(StepResources::SCOPE_MACHINE_THEN_CLUSTER, 1, true);
    EXPECT_TRUE(reqs.traverse(first));
    EXPECT_EQ(staged(memory), 1);
}

TEST_F(StepResourcesTest, FloatingResourcesOfTheClusterServeWhatTheMachineLacks) {
    GnCluster cluster;
    auto* licences = new GnResource("FloatingOnly", 20);
    cluster.resourceList().addResource(licences);
    require("FloatingOnly", 3);
    require("ConsumableMemory", 1);
    // The floating resource gets 2 * 3 = 6 from the cluster and the memory 2 * 1 = 2 from the
    // machine, both in one walk.
    StepResources f = functor(StepResources::SCOPE_MACHINE_THEN_CLUSTER, 2, true, true);
    f._cluster = &cluster;
    EXPECT_TRUE(reqs.traverse(f));
    EXPECT_EQ(staged(licences), 6);
    EXPECT_EQ(staged(memory), 2);
    // One more task of 3 raises the cluster's resource from 6 to 9.
    StepResources onlyCluster = functor(StepResources::SCOPE_CLUSTER, 1, true, true);
    onlyCluster._cluster = &cluster;
    EXPECT_TRUE(reqs.traverse(onlyCluster));
    EXPECT_EQ(staged(licences), 9);
    EXPECT_EQ(staged(memory), 2) << "a machine resource is not looked for in the cluster scope";
}
