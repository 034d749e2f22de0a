// The central manager's CPU manager: the binding test of a step's CPU request, the staging of CPU
// usages and their application to the virtual spaces and the real state.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/model/cmPCoreManager.h"
#include "job/CpuUsage.h"
#include "job/StepScheduleResult.h"
#include "support/CmSteps.h"
#include "support/HeldCpuUsage.h"
#include "support/SpaceTable.h"

namespace {

// With the default width of 0 the array starts empty and relies on set() to grow it, so {5, 6}
// works without a width. Passing 4 gives the set the size of a four-CPU machine even when no CPU
// is in it.
BitArray cpuSet(const std::vector<int>& cpus, int width = 0) {
    BitArray b(width, 0);
    for (int c : cpus) b.set(c);
    return b;
}

// Gives the printed form the expectations compare: runs joined by a dash and single CPUs by
// commas, such as "0-2" or "1,9", and "" for a set without CPUs whatever its width.
std::string text(const BitArray& b) { return string(b).str(); }

using Usage = HeldCpuUsage;

class CpuManagerTest : public SpaceTableTest {
protected:
    void SetUp() override {
        SpaceTableTest::SetUp();
    }
    void TearDown() override {
        // Gives back one reference for each machine that manager() recorded. This happens in
        // TearDown, while the member `process` still exists, and before the base fixture takes its
        // own state down.
        for (cmMachine* m : machines) m->rel_ref(nullptr);
        SpaceTableTest::TearDown();
    }
    // A machine of `cpus` CPUs in one module, one thread per core; its CPU manager.
    cmCpuManager* manager(int cpus, bool consumable) {
        cmMachine* m = makeMachine("node1");
        // Recorded at once, so that TearDown releases the machine even when a later check in the
        // test fails.
        machines.push_back(m);
        m->buildTopology(cpus, 1, 1);
        m->setConsumableCpus(consumable ? 1 : 0, cpus, 0);
        auto* mgr = dynamic_cast<cmCpuManager*>(m->cpuManager());
        // EXPECT is used because ASSERT can only return from a function without a result. On a
        // failed cast the null goes back to the caller.
        EXPECT_NE(mgr, nullptr);
        return mgr;
    }
    // The set of the space at position p.
    static std::string at(const cmCpuManager& mgr, int p) {
        const VirtualSpaces& vs = mgr.usedCpus.vspaces;
        // Translates the position in time order to the slot that stores it; the two differ as soon
        // as the table is not laid out in order. A position without a slot gives "", the same
        // answer as a slot with no CPU in use, so "" alone does not prove that the slot exists.
        const int slot = vs.slot(p);
        if (slot < 0 || slot >= mgr.usedCpus.virtualAmounts.size()) return "";
        return text(mgr.usedCpus.virtualAmounts[slot]);
    }

    cm process;  // registers the central manager's managers, modules and cores
    std::vector<cmMachine*> machines;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The binding test

TEST_F(CpuManagerTest, BindingTestCountsTasksAndBuildsTheirUsages) {
    struct Case {
        const char* name;
        bool consumable;
        std::vector<int> used;  // in use at position 1, inside the range [1, 2]
        // The CPU remembered from the latest give-back, -1 while nothing has been given back.
        int last_freed;
        std::vector<int> mask;  // none when empty
        bool disjoint_mask;
        // CPUs per task, the fewest tasks that will do, the most tasks wanted, and the time asked
        // about: 0 respects the CPUs in use, 1 ignores them, and 2 is a time that gets no tasks
        // here.
        int c, lo, hi, when;
        int tasks;
        std::vector<std::string> usages;
        // Whether the test must leave a reason in the step's schedule result.
        bool reason;
    };
    // With 4 CPUs and 2 per task, a consumable machine holds 4 / 2 = 2 tasks even when 4 are
    // wanted. With CPU 1 in use, CPUs 0, 2 and 3 remain, so one task gets "0,2" and CPU 3 is left
    // over; that is enough when lo is 1 but becomes 0 with a reason when lo is 2. A machine
    // without consumable CPUs hands the same CPUs out again, so 3 tasks get 0-1, 2-3 and 0-1. With
    // a mask, a shortfall returns the count of 1 itself, with neither usages nor a reason.
    const Case cases[] = {
        {"consumable, all free", true, {}, -1, {}, false, 2, 1, 4, 0, 2, {"0-1", "2-3"}, false},
        {"consumable, CPU 1 used in one space", true, {1}, -1, {}, false, 2, 1, 4, 0, 1, {"0,2"}, false},
        {"consumable, CPU 1 used, two needed", true, {1}, -1, {}, false, 2, 2, 4, 0, 0, {}, true},
        {"not consumable, all used, wraps", false, {0, 1, 2, 3}, -1, {}, false, 2, 1, 3, 0, 3, {"0-1", "2-3", "0-1"},
         false},
        {"not consumable, rotation after CPU 2", false, {0, 1, 2, 3}, 2, {}, false, 1, 1, 4, 0, 4,
         {"0", "1", "3", "0"}, false},
        {"disjoint mask", true, {}, -1, {}, true, 2, 1, 4, 0, 0, {}, false},
        {"short with a mask", true, {1}, -1, {0, 1, 2, 3}, false, 2, 2, 4, 0, 1, {}, false},
        {"no CPUs per task", true, {1}, -1, {}, false, 0, 1, 3, 0, 3, {"0-3", "0-3", "0-3"}, false},
        {"regardless of use, not consumable", false, {0, 1, 2, 3}, -1, {}, false, 2, 1, 5, 1, 5,
         {"0-1", "2-3", "0-1", "2-3", "0-1"}, false},
        {"regardless of use, consumable", true, {0, 1, 2, 3}, -1, {}, false, 2, 1, 5, 1, 2, {"0-1", "2-3"}, false},
        {"another service time", true, {}, -1, {}, false, 2, 1, 4, 2, 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Positions equal slots in this layout, so writing slot 1 below is the same as using CPUs
        // at position 1, the first space of the range.
        identity(3, 1, 2);
        cmCpuManager* mgr = manager(4, c.consumable);
        mgr->usedCpus.virtualAmounts[1] = cpuSet(c.used, 4);
        mgr->lastFreedCpu = c.last_freed;
        // CPUs 5 and 6 lie beyond the machine's four, so this mask shares none with it. An empty
        // mask in a row means that no mask is passed at all, which is a different case from a mask
        // without CPUs.
        BitArray mask = c.disjoint_mask ? cpuSet({5, 6}) : cpuSet(c.mask);
        const bool with_mask = c.disjoint_mask || !c.mask.empty();

        StepScheduleResult result;
        // The schedule result is reached through a global pointer, which has to be set before the
        // call for a reason to be recorded. It is cleared again right after the call because
        // `result` is a local of this loop round.
        StepScheduleResult::setCurrent(&result);
        StepScheduleResult::setupMachineScheduleResult("node1");
        Vector<CpuUsage*> usages(0, 5);
        const int t = mgr->check_usage(c.c, c.lo, c.hi, usages, with_mask ? &mask : nullptr, c.when);
        StepScheduleResult::setCurrent(nullptr);

        EXPECT_EQ(t, c.tasks);
        std::vector<std::string> got;
        for (int i = 0; i < usages.size(); i++) {
            got.push_back(text(usages[i]->cpuBArray()));
            // A usage arrives with exactly one reference, and that one belongs to the caller, who
            // must give it back.
            EXPECT_EQ(usages[i]->display_ref(), 1);
            usages[i]->rel_ref(nullptr);
        }
        EXPECT_EQ(got, c.usages);
        const std::vector<StepScheduleResult::MachineResult>* r = result.machineResult("node1");
        // The machine has its entry from the setup call, so a test without a reason shows as an
        // empty list and not as a missing one.
        ASSERT_NE(r, nullptr);
        if (c.reason) {
            ASSERT_EQ(r->size(), 1u);
            EXPECT_EQ((*r)[0].number, 815);
        } else {
            EXPECT_TRUE(r->empty());
        }
        // The test changes nothing in the manager.
        EXPECT_EQ(text(mgr->usedCpus.realAmount), "");
        EXPECT_EQ(mgr->lastFreedCpu, c.last_freed);
    }
}

// The shortfall text carries the count the machine could meet, before it is answered as 0.
TEST_F(CpuManagerTest, ShortfallReasonTellsTheTasksMetAndNeeded) {
    identity(2, 0, 1);
    cmCpuManager* mgr = manager(4, true);
    // CPU 3 is in use in one of the two spaces, which is enough to rule it out. CPUs 0 to 2
    // remain, so 3 one-CPU tasks fit where 4 are needed; the call answers 0 while the text still
    // says 3.
    mgr->usedCpus.virtualAmounts[1] = cpuSet({3}, 4);
    StepScheduleResult result;
    StepScheduleResult::setCurrent(&result);
    StepScheduleResult::setupMachineScheduleResult("node1");
    Vector<CpuUsage*> usages(0, 5);
    EXPECT_EQ(mgr->check_usage(1, 4, 4, usages, nullptr, 0), 0);
    StepScheduleResult::setCurrent(nullptr);
    EXPECT_EQ(usages.size(), 0);
    const std::vector<StepScheduleResult::MachineResult>* r = result.machineResult("node1");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].text.str(),
              "This machine cannot not meet the RSet/CPU request of this step. The number of tasks meeting the "
              "requirement = 3, needed = 4.");
}

// ---------------------------------------------------------------------------------------------
// Staging and applying

TEST_F(CpuManagerTest, RealAndVirtualApplicationReachTheirPositions) {
    // Five positions with the range [2, 3]. Applying to the real state marks positions 0 to 3,
    // from the start up to the end of the range, while the virtual application marks 2 and 3 only.
    // Position 4 stays untouched in both.
    identity(5, 2, 3);
    cmCpuManager* mgr = manager(4, true);
    Usage u({1, 2}, 4);
    mgr->initializeRequirementsOnResources();
    mgr->increaseRequirementsOnResources(u.u);
    // Staging a null usage is allowed and leaves the staged set as it was.
    mgr->increaseRequirementsOnResources(nullptr);
    // Decreasing the resources means taking CPUs, so bits are set in the used sets; increasing
    // them clears the bits again.
    mgr->decreaseRealResourcesByRequirements();
    EXPECT_EQ(text(mgr->usedCpus.realAmount), "1-2");
    for (int p = 0; p < 5; p++) EXPECT_EQ(at(*mgr, p), p <= 3 ? "1-2" : "") << p;
    // The staged set stays after it is applied; giving it back clears the same positions.
    EXPECT_EQ(text(mgr->usedCpus.requirement), "1-2");
    mgr->increaseRealResourcesByRequirements();
    EXPECT_EQ(text(mgr->usedCpus.realAmount), "");
    for (int p = 0; p < 5; p++) EXPECT_EQ(at(*mgr, p), "") << p;

    // Nothing is staged anew here: the set {1, 2} from the start of the test is still in place and
    // is applied a second time.
    mgr->decreaseVirtualResourcesByRequirements();
    EXPECT_EQ(text(mgr->usedCpus.realAmount), "");
    for (int p = 0; p < 5; p++) EXPECT_EQ(at(*mgr, p), p == 2 || p == 3 ? "1-2" : "") << p;
    mgr->increaseVirtualResourcesByRequirements();
    for (int p = 0; p < 5; p++) EXPECT_EQ(at(*mgr, p), "") << p;
}

TEST_F(CpuManagerTest, PositionsOutOfTheTimeOrderKeepTheirSlots) {
    // Positions 0, 1, 2 in slots 2, 0, 1: position 1 is slot 0.
    layout({2, 0, 1}, 3, 1, 1);
    cmCpuManager* mgr = manager(4, true);
    Usage u({3}, 4);
    mgr->increaseRequirementsOnResources(u.u);
    mgr->decreaseVirtualResourcesByRequirements();
    // The range holds position 1 alone, so only slot 0 may change. Code that used the position as
    // an index would mark slot 1 instead.
    EXPECT_EQ(text(mgr->usedCpus.virtualAmounts[0]), "3");
    EXPECT_EQ(text(mgr->usedCpus.virtualAmounts[1]), "");
    EXPECT_EQ(text(mgr->usedCpus.virtualAmounts[2]), "");
}

TEST_F(CpuManagerTest, WideUsageGrowsTheRealPerSlotAndStagedSets) {
    identity(3, 0, 2);
    cmCpuManager* mgr = manager(4, true);
    // Made without a width, this usage is 10 bits wide because of CPU 9, on a machine of four
    // CPUs.
    Usage wide({1, 9});
    mgr->decreaseRealResources(wide.u);
    EXPECT_EQ(mgr->usedCpus.realAmount.size(), 10);
    // The staged set grows along with the others although nothing is staged; its bits stay clear,
    // as the check on its text shows below.
    EXPECT_EQ(mgr->usedCpus.requirement.size(), 10);
    for (int s = 0; s < 3; s++) {
        EXPECT_EQ(mgr->usedCpus.virtualAmounts[s].size(), 10) << s;
        EXPECT_EQ(text(mgr->usedCpus.virtualAmounts[s]), "1,9") << s;
    }
    EXPECT_EQ(text(mgr->usedCpus.realAmount), "1,9");
    EXPECT_EQ(text(mgr->usedCpus.requirement), "");
    mgr->increaseRealResources(wide.u);
    EXPECT_EQ(text(mgr->usedCpus.realAmount), "");
    for (int s = 0; s < 3; s++) EXPECT_EQ(text(mgr->usedCpus.virtualAmounts[s]), "") << s;
    EXPECT_EQ(mgr->lastFreedCpu, 9);
}

TEST_F(CpuManagerTest, TakingAStagedUsageOutClearsTheCpusItSharesWithAnother) {
    cmCpuManager* mgr = manager(4, true);
    // CPU 1 is in both usages. The staged set is a plain set of bits without a count per CPU, so
    // taking the first usage out clears 0 and 1, and only CPU 2 of the second remains.
    Usage a({0, 1}, 4), b({1, 2}, 4);
    mgr->increaseRequirementsOnResources(a.u);
    mgr->increaseRequirementsOnResources(b.u);
    EXPECT_EQ(text(mgr->usedCpus.requirement), "0-2");
    mgr->decreaseRequirementsOnResources(a.u);
    EXPECT_EQ(text(mgr->usedCpus.requirement), "2");
    mgr->initializeRequirementsOnResources();
    EXPECT_TRUE(mgr->usedCpus.requirement.isEmpty());
}

TEST_F(CpuManagerTest, GiveBackRemembersItsHighestCpuUnlessItHasNone) {
    cmCpuManager* mgr = manager(4, false);
    EXPECT_EQ(mgr->lastFreedCpu, -1);
    // Taking CPUs leaves the remembered CPU at -1, and giving {0, 2} back sets it to 2, the
    // highest. An empty or null usage has no highest CPU, so it must not overwrite the 2.
    Usage u({0, 2}, 4), empty({}, 4);
    mgr->decreaseRealResources(u.u);
    EXPECT_EQ(mgr->lastFreedCpu, -1);
    mgr->increaseRealResources(u.u);
    EXPECT_EQ(mgr->lastFreedCpu, 2);
    mgr->increaseRealResources(empty.u);
    mgr->increaseRealResources(nullptr);
    mgr->decreaseRealResources(nullptr);
    EXPECT_EQ(mgr->lastFreedCpu, 2);
    EXPECT_TRUE(mgr->usedCpus.realAmount.isEmpty());
}

TEST_F(CpuManagerTest, NewSpaceStartsFromItsPredecessor) {
    identity(4, 0, 3);
    cmCpuManager* mgr = manager(4, true);
    // Each source gets its own set, so the result tells which one was copied: position 3 takes {1,
    // 2} from position 2 and loses its own {3}, while position 0 has no predecessor and takes the
    // real {0}.
    mgr->usedCpus.realAmount = cpuSet({0}, 4);
    mgr->usedCpus.virtualAmounts[2] = cpuSet({1, 2}, 4);
    mgr->usedCpus.virtualAmounts[3] = cpuSet({3}, 4);
    mgr->initializeVirtualResources(3);
    EXPECT_EQ(at(*mgr, 3), "1-2");
    mgr->initializeVirtualResources(0);
    EXPECT_EQ(at(*mgr, 0), "0");
}

TEST_F(CpuManagerTest, StagedConflictTest) {
    identity(3, 1, 2);
    cmCpuManager* mgr = manager(4, true);
    // The staged CPU is 2, so {2, 3} conflicts through CPU 2 although CPU 3 is free. The usage {1}
    // becomes a conflict only once CPU 1 is marked in slot 1, which lies inside the range.
    Usage staged({2}, 4), free_usage({0}, 4), over_staged({2, 3}, 4), over_used({1}, 4);
    mgr->increaseRequirementsOnResources(staged.u);
    EXPECT_TRUE(mgr->test_schedule_with_requirements(free_usage.u));
    EXPECT_FALSE(mgr->test_schedule_with_requirements(over_staged.u));
    mgr->usedCpus.virtualAmounts[1] = cpuSet({1}, 4);
    EXPECT_FALSE(mgr->test_schedule_with_requirements(over_used.u));
    EXPECT_TRUE(mgr->test_schedule_with_requirements(free_usage.u));
    // A staged CPU in use in one space of the range: false even for a free usage.
    mgr->usedCpus.virtualAmounts[2] = cpuSet({2}, 4);
    EXPECT_FALSE(mgr->test_schedule_with_requirements(free_usage.u));
    // Outside the range it does not count.
    vs.first = vs.last = 1;
    EXPECT_TRUE(mgr->test_schedule_with_requirements(free_usage.u));
}
