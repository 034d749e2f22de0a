#include <gtest/gtest.h>

#include <list>
#include <memory>

#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/AdapterReq.h"
#include "job/GnAggregateAdapter.h"
#include "support/SpaceTable.h"
#include "support/TestScheduler.h"

namespace {

// Four spaces in their own slots, the current range all of them; a machine with four regular and
// two data-staging initiators, a regular and a data-staging class.
struct MachineRequirementsTest : SpaceTableTest {
    void SetUp() override {
        SpaceTableTest::SetUp();
        identity(4, 0, 3);
        process.scheduler = &scheduler;
        machine = std::make_unique<cmMachine>();
        machine->setName(string("node1"));
        machine->max_starters = 4;
        machine->dstg_max_starters = 2;
        step.class_rec = &batch;
        stager.class_rec = &dstg;
    }
    void TearDown() override {
        machine.reset();
        process.scheduler = nullptr;
        SpaceTableTest::TearDown();
    }
    cm process;
    TestScheduler scheduler;
    std::unique_ptr<cmMachine> machine;
    ClassRec batch{"batch"};
    ClassRec dstg{"data_stage"};
    cmStep step, stager;
};

}  // namespace

TEST_F(MachineRequirementsTest, StagingTheExecutionRoleTouchesTheStepsCountersAndItsRunClass) {
    cmMachine& m = *machine;
    m.exclusive_use.increaseRequirement(2);
    m.decreaseRequirementsOnResources(CM_EXECUTION_MACHINE, &step, 3, 1, &step, 0);
    EXPECT_EQ(m.steps_running.getAmountRequirement(), -1);
    EXPECT_EQ(m.tasks_running.getAmountRequirement(), -3);
    EXPECT_EQ(m.dstg_tasks_running.getAmountRequirement(), 0);
    EXPECT_EQ(m.exclusive_use.getAmountRequirement(), 1);
    EXPECT_EQ(m.get_runclass(&batch)->count.getAmountRequirement(), -3);

    // An exclusive step stages nothing on an exclusive-use requirement of 0.
    m.exclusive_use.resetRequirement();
    m.decreaseRequirementsOnResources(CM_EXECUTION_MACHINE, &step, 1, 1, &step, 0);
    EXPECT_EQ(m.exclusive_use.getAmountRequirement(), 0);

    // A data-staging class's run class takes the data-staging tasks.
    m.decreaseRequirementsOnResources(CM_EXECUTION_MACHINE, &stager, 5, 0, &stager, 2);
    EXPECT_EQ(m.get_runclass(&dstg)->count.getAmountRequirement(), -2);
    EXPECT_EQ(m.dstg_tasks_running.getAmountRequirement(), -2);

    // Steps of different classes decide no run class.
    RunClassRec* rc = m.get_runclass(&batch);
    rc->count.resetRequirement();
    m.decreaseRequirementsOnResources(CM_EXECUTION_MACHINE, &step, 1, 0, &stager, 0);
    EXPECT_EQ(rc->count.getAmountRequirement(), 0);
}

TEST_F(MachineRequirementsTest, StagingTheOtherRolesTouchesOneCounterEach) {
    cmMachine& m = *machine;
    m.decreaseRequirementsOnResources(CM_SCHEDD_MACHINE, &step, 3, 1, &step, 0);
    EXPECT_EQ(m.steps_scheduled.getAmountRequirement(), -1);
    EXPECT_EQ(m.tasks_running.getAmountRequirement(), 0);

    m.decreaseRequirementsOnResources(CM_RESERVED_MACHINE, &step, 3, 1, &step, 0);
    EXPECT_EQ(m.reservation_use.getAmountRequirement(), 0);  // nothing staged: nothing to take
    m.reservation_use.increaseRequirement(1);
    m.decreaseRequirementsOnResources(CM_RESERVED_MACHINE, &step, 3, 1, &step, 0);
    EXPECT_EQ(m.reservation_use.getAmountRequirement(), 0);

    m.decreaseRequirementsOnResources(static_cast<_cm_machine_type>(7), &step, 3, 1, &step, 0);
    EXPECT_EQ(m.steps_running.getAmountRequirement(), 0);
    EXPECT_EQ(m.steps_scheduled.getAmountRequirement(), -1);
}

TEST_F(MachineRequirementsTest, ProjectedChangesKeepTheFreeMachineCountPerSpace) {
    cmMachine& m = *machine;
    // Busy in space 3 only.
    m.tasks_running.increaseVirtual(4, 3, 3);
    m.tasks_running.increaseRequirement(4);
    m.increaseVirtualResourcesByRequirements(CM_EXECUTION_MACHINE);
    EXPECT_EQ(m.tasks_running.getVirtual(3), 0);
    for (int s = 0; s < 4; s++) EXPECT_EQ(scheduler.free_machines.getVirtual(s), s == 3 ? 1 : 0) << s;

    // One task more in every space ends the machine's being free where it was free.
    m.tasks_running.setReal(0);
    m.tasks_running.increaseVirtual(1, 2, 2);
    scheduler.free_machines.setReal(1);
    m.tasks_running.resetRequirement();
    m.tasks_running.increaseRequirement(1);
    m.decreaseVirtualResourcesByRequirements(CM_EXECUTION_MACHINE);
    for (int s = 0; s < 4; s++) EXPECT_EQ(scheduler.free_machines.getVirtual(s), s == 2 ? 1 : 0) << s;

    // A change that leaves some initiator busy moves nothing.
    m.tasks_running.setReal(3);
    scheduler.free_machines.setReal(0);
    m.tasks_running.resetRequirement();
    m.tasks_running.increaseRequirement(2);
    m.increaseVirtualResourcesByRequirements(CM_EXECUTION_MACHINE);
    for (int s = 0; s < 4; s++) EXPECT_EQ(scheduler.free_machines.getVirtual(s), 0) << s;
}

TEST_F(MachineRequirementsTest, RealChangeLowersTheFreeMachineCountWhereTheMachineWasFree) {
    cmMachine& m = *machine;
    // Free now and in spaces 0 to 2; one task in space 3 already.
    m.tasks_running.increaseVirtual(1, 3, 3);
    m.tasks_running.increaseRequirement(2);
    m.decreaseRealResourcesByRequirements(CM_EXECUTION_MACHINE);
    EXPECT_EQ(m.tasks_running.getReal(), 2);
    EXPECT_EQ(scheduler.free_machines.getReal(), -1);
    for (int s = 0; s < 4; s++) EXPECT_EQ(scheduler.free_machines.getVirtual(s), s == 3 ? 0 : -1) << s;
}

namespace {

// An aggregate adapter that finds a fixed number of usages and counts the questions.
class CountingAdapter : public GnAggregateAdapter {
public:
    explicit CountingAdapter(int usages) : found(usages) {}
    int check_affinity_usage(AdapterReq*, int, int, GnAggregateAdapter*, int) override {
        asked++;
        return found;
    }
    int found;
    int asked = 0;
};

}  // namespace

TEST_F(MachineRequirementsTest, AffinityUsageStopsOnceEnoughIsFound) {
    CountingAdapter a(1), b(1), c(1);
    std::list<GnAggregateAdapter*> adapters{&a, &b, &c};
    AdapterReq req;
    EXPECT_EQ(machine->checkAffinityAdapterUsage(&req, 2, adapters, 0, 0), 2);
    EXPECT_EQ(a.asked + b.asked + c.asked, 2);
    EXPECT_EQ(c.asked, 0);
    EXPECT_EQ(machine->checkAffinityAdapterUsage(nullptr, 2, adapters, 0, 0), 0);
    EXPECT_EQ(a.asked, 1);  // no requirement: no adapter is asked
}
