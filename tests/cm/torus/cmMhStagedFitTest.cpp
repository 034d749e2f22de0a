// The torus check of the backfill scheduler's fit test with staged requirements, in process: a
// central manager on a configuration with torus support on the simulated control system (opened
// with dlopen as the bridge), its scheduling machine loaded from a description, partitions booted
// there and read into the partition manager, steps queued as the intake queues them. A Preempted
// torus step that tests whether it can resume on its own partition is held back by what another
// step stages on that partition's components, under the torus machine's lock.

#include <gtest/gtest.h>

#include <string>

#include "TorusScheduling.h"
#include "cm/backfill/Hard.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/TorusSimulator.h"

namespace {

typedef PreemptResourcesTracker Tracker;

const char kMachine[] = "SIZE = 2 x 1 x 1\nMACHINE_NAME = MH-staged\n";
const char kFn[] =
    "bool Hard::do_test_schedule_with_requirements(cmStep*, PreemptResourcesTracker::_backfill_preempt_method, bool)";

class TorusStagedFitTest : public TorusScheduling {
protected:
    void SetUp() override {
        TorusScheduling::SetUp();
        schedulingMachine(kMachine);
        if (HasFatalFailure()) return;
        identity(1, 0, 0);
        SchedulingReasons::reasons = Vector<string>(0, 5);
    }

    // A queued torus step of class batch on the partition, which the control system holds as
    // booted (or free) and the partition manager's table reads.
    cmStep* torusStep(const char* name, const TorusPartition& part, bool boot) {
        EXPECT_EQ(boot ? TorusSimulator::defineAndBoot(part) : TorusSimulator::define(part), 0) << part.id;
        cmMhPartition* p = process.mh_partition_manager->getPartition(string(part.id.c_str()));
        EXPECT_EQ(p->loadResources(), 0);
        cmStep* s = step(j, name);
        s->job_type = Step::TORUS_JOB;
        s->jobClass(batch);
        add(s);
        s->mhPartition(p);
        return s;
    }
    // The fit test of a Preempted step on its own machines and partition, its own staged
    // requirements cleared first, then those of `staged` (when given) staged; its log in `log`.
    bool retest(cmStep* s, cmStep* staged) {
        Tracker::initializeRequirementsOnResources(s, Tracker::SUSPEND);
        if (staged) Tracker::increaseRequirementsOnResourcesBy(staged, Tracker::SUSPEND);
        ScopedCapture cap(D_SCHED | D_FULLDEBUG | D_LOCK);
        const bool fits = hard->do_test_schedule_with_requirements(s, Tracker::SUSPEND, true);
        log = cap->all();
        return fits;
    }
};

}  // namespace

TEST_F(TorusStagedFitTest, APreemptedTorusStepIsHeldBackByWhatIsStagedOnItsPartition) {
    j = job("schedd.example.1");
    // Its own booted partition, two node cards of R000; the other step's, the whole machine.
    cmStep* s = torusStep("0", {"S1", {"R000"}, {{"N00", {"J00"}}, {"N01", {"J00"}}}}, true);
    s->mh_partition->_step = s;
    cmStep* other = torusStep("1", {"L1", {"R000", "R100"}, {}, {{"SX-R000", {{4, 0}}}, {"SX-R100", {{0, 3}}}}}, false);
    moveTo(s, Step::PREEMPTED);

    // The other step's partition staged: its base partitions count as taken.
    EXPECT_FALSE(retest(s, other));
    EXPECT_TRUE(inOrder(log, {std::string("(") + kFn + ") Attempting to lock mh_machine.lock for write",
                              "cmMhBP::exclusive overbooked (BP=\"R000\" have_this_resource=1 exclusive_req=1",
                              "MH: test_schedule_with_requirements() - BP \"R000\" of Partition \"S1\" is not "
                              "available.\n",
                              std::string("(") + kFn + ") Releasing lock on mh_machine.lock",
                              "PMPT LOG MH: test_schedule_with_requirements() - Meshara resources overbooked\n"}))
        << log;
    EXPECT_FALSE(has(log, "There is solution")) << log;
    ASSERT_EQ(SchedulingReasons::reasons.size(), 2);
    EXPECT_EQ(SchedulingReasons::reasons[0], "BP \"R000\" is busy.\n");
    EXPECT_EQ(SchedulingReasons::reasons[1], "BP \"R000\" of Partition \"S1\" is not available.\n");

    // With nothing staged on its components it can resume.
    EXPECT_TRUE(retest(s, nullptr));
    EXPECT_TRUE(inOrder(
        log, {"Releasing lock on mh_machine.lock", "PMPT LOG: test_schedule_with_requirements(" +
                                                       std::string(s->id().c_str()) + ") - There is solution.\n"}))
        << log;
    EXPECT_FALSE(has(log, "Meshara resources overbooked")) << log;
    s->mh_partition->_step = nullptr;
}
