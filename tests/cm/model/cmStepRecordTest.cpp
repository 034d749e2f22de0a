/*
 * Checks how entries inserted into a step by field number end up in its members, and how a step
 * leaves its job. Totals for scale-across go to a separate record made on demand, while a dispatch
 * time is kept both in the step and in its library part. Each test releases the steps and jobs it
 * makes.
 */
#include <gtest/gtest.h>

#include <string>

#include "cm/model/ScaleAcrossStepData.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "model/FieldIds.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"

namespace {

class CmStepRecordTest : public ::testing::Test {
protected:
    cm process;
};

}  // namespace

TEST_F(CmStepRecordTest, ScaleAcrossTotalsMakeTheRecordOnceAndReuseIt) {
    cmStep* s = makeStep("r.1.0");
    ASSERT_EQ(s->_scale_across_step_data, nullptr);
    // The first total creates the record and links it back to the step; later totals fill or
    // overwrite fields in that same record, as 50 replaces 48.
    EXPECT_EQ(s->insert(SPEC_STEP_SA_ASSIGNED_TASKS, Element::allocate_int(48)), 1);
    ScaleAcrossStepData* record = s->_scale_across_step_data;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->step, s);
    EXPECT_EQ(record->_assigned_task_count, 48);
    EXPECT_EQ(s->insert(SPEC_STEP_SA_ASSIGNED_NODES, Element::allocate_int(6)), 1);
    EXPECT_EQ(s->insert(SPEC_STEP_SA_ASSIGNED_TASKS, Element::allocate_int(50)), 1);
    EXPECT_EQ(s->_scale_across_step_data, record);
    EXPECT_EQ(record->_assigned_node_count, 6);
    EXPECT_EQ(record->_assigned_task_count, 50);
    s->rel_ref(nullptr);
}

TEST_F(CmStepRecordTest, DispatchTimeEntryKeepsTheLastNonZeroTimeAndAlwaysReachesTheLibraryStep) {
    cmStep* s = makeStep("r.2.0");
    EXPECT_EQ(s->insert(SPEC_STEP_LAST_DISPATCH_TIME, Element::allocate_int(1500)), 1);
    EXPECT_EQ(s->last_dispatch_time, 1500);
    EXPECT_EQ(s->dispatch_time, 1500);
    // Zero reaches dispatch_time, but last_dispatch_time keeps 1500, so the last real dispatch
    // stays known.
    EXPECT_EQ(s->insert(SPEC_STEP_LAST_DISPATCH_TIME, Element::allocate_int(0)), 1);
    EXPECT_EQ(s->last_dispatch_time, 1500);
    EXPECT_EQ(s->dispatch_time, 0);
    // Entries of the library step are the library step's.
    s->insert(SPEC_STEP_PRIO, Element::allocate_int(17));
    EXPECT_EQ(s->prio, 17);
    s->rel_ref(nullptr);
}

TEST_F(CmStepRecordTest, StepDestroyedBeforeArrivalReleasesNoRecordAndLeavesItsJob) {
    cmJob* job = makeJob("r.3");
    cmStep* a = makeStep("r.3.0", job);
    cmStep* b = makeStep("r.3.1", job);
    // This drops only the test's reference. The job still holds the step, so it stays alive until
    // removeStep.
    a->rel_ref(nullptr);
    EXPECT_EQ(job->display_ref(), 1);
    ScopedCapture cap(D_STEP);
    // The job gives the step up, which destroys it: it holds no record to give back.
    EXPECT_EQ(job->removeStep(a), 1);
    EXPECT_NE(cap->all().find("Entering cmStep destructor for Step"), std::string::npos);
    EXPECT_EQ(job->stepCount(), 1);
    // The job's own count is 1 before and after, so removing a step neither takes nor gives back a
    // reference to the job.
    EXPECT_EQ(job->display_ref(), 1);
    b->rel_ref(nullptr);
    job->rel_ref(nullptr);
}
