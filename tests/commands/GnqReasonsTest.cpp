// The reason texts of the central manager's flag bits, for the two states that have them: the
// first bit set in the order of its state decides; any other state, or no bit, gives "\n".

#include "commands/gnq/QueueReasons.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"

namespace {

// Each test drives GetNegotiatorMessage through one step in a job owned by alice, with class small
// and group staff. The message helper overwrites the step's state and flag bits before each call,
// so a table of cases can run over the same objects. What a test changes in the shared StepVars
// stays for its later calls, while SetUp builds fresh objects for the next test.
const char* const kLabel = "GnqReasonsTest";

class GnqReasonsTest : public ::testing::Test {
protected:
    // The names set here reappear in the expected texts, so changing alice, small or staff means
    // changing those texts too.
    void SetUp() override {
        job_ = Job::allocate();
        job_->get_ref(kLabel);
        job_->uname = "alice";
        step_ = Step::allocate();
        step_->id("h.7.0");
        job_->addStep(step_);
        vars_ = new StepVars;
        vars_->class_name = "small";
        vars_->group_name = "staff";
        step_->stepVars(vars_);
    }
    // Gives back the one reference SetUp took, under the same label; the step and its StepVars get
    // no release of their own here.
    void TearDown() override { job_->rel_ref(kLabel); }

    // Both fields are assigned, not or-ed, so no bit of an earlier case carries over. The returned
    // text belongs to the caller, so it is copied before being freed. A null result becomes
    // "(null)", which matches no expected text and fails the comparison instead of building a
    // string from a null pointer.
    std::string message(int state, uint32_t flags) {
        step_->state_code = state;
        step_->flags = flags;
        char* text = GetNegotiatorMessage(step_);
        std::string out = text ? text : "(null)";
        std::free(text);
        return out;
    }

    // The job is held by a counted reference; the other two are plain pointers kept so that a test
    // can alter the objects after they are attached.
    Job* job_ = nullptr;
    Step* step_ = nullptr;
    StepVars* vars_ = nullptr;
};

const std::string kNothing = "\n";
const std::string kDaemonDown = "The Gantr_schedd daemon of the machine that schedules this job step is down.\n";
const std::string kUserQueued = "User = alice has reached the maximum number of job steps allowed in the queue.\n";
const std::string kUserTasks = "User = alice has reached the maximum number of total tasks allowed running.\n";

}  // namespace

TEST_F(GnqReasonsTest, TheFirstReasonOfTheStateDecides) {
    constexpr int NQ = Step::NOTQUEUED, IDLE = Step::IDLE;
    // Rows with two bits of the same state pin their order. For an idle step, MAXJOBS_CLASS with
    // MAXJOBS_USER gives the class text and MAXJOBS_USER with MAXJOBS_GROUP the user text, so
    // class comes before user and user before group.
    const struct {
        int state;
        uint32_t flags;
        std::string text;
    } cases[] = {
        {NQ, Step::SCHEDD_DOWN | Step::USER_LIMIT_HOLD, kDaemonDown},
        {NQ, Step::DEPENDENCY | Step::USER_LIMIT_HOLD, "This job step has a dependency which is not yet resolved.\n"},
        {NQ, Step::USER_LIMIT_HOLD | Step::GROUP_LIMIT_HOLD, kUserQueued},
        {NQ, Step::GROUP_LIMIT_HOLD | Step::CLASS_USER_LIMIT_HOLD,
         "Group = staff has reached the maximum number of job steps allowed in the queue.\n"},
        {NQ, Step::CLASS_USER_LIMIT_HOLD,
         "User = alice has reached the maximum number of job steps allowed in the queue for class small.\n"},
        {NQ, Step::QUERY_MARK_20000000,
         "User = alice or Group = staff has reached the maximum number jobs allowed in the queue.\n"},
        // Idle reasons mean nothing to a step that is not queued, and the reverse.
        {NQ, Step::MAXJOBS_USER | Step::MAX_TOTAL_TASKS_USER, kNothing},
        {NQ, 0, kNothing},
        {IDLE, Step::USER_LIMIT_HOLD | Step::SCHEDD_DOWN, kNothing},
        {IDLE, Step::MAX_JOBS_SCHEDULED | Step::MAXJOBS_CLASS,
         "The scheduling machine associated with this job step is at the max_jobs_scheduled limit.\n"},
        {IDLE, Step::MAXJOBS_CLASS | Step::MAXJOBS_USER,
         "Class = small has reached the maximum number jobs allowed running.\n"},
        {IDLE, Step::MAXJOBS_USER | Step::MAXJOBS_GROUP,
         "User = alice has reached the maximum number jobs allowed running.\n"},
        {IDLE, Step::MAXJOBS_GROUP | Step::MAXJOBS_CLASS_USER,
         "Group = staff has reached the maximum number jobs allowed running.\n"},
        {IDLE, Step::MAXJOBS_CLASS_USER | Step::MAX_TOTAL_TASKS_CLASS,
         "User = alice has reached the maximum number of job steps allowed running in class small.\n"},
        {IDLE, Step::MAX_TOTAL_TASKS_CLASS | Step::MAX_TOTAL_TASKS_USER,
         "Class = small has reached the maximum number of total tasks allowed running.\n"},
        {IDLE, Step::MAX_TOTAL_TASKS_CLASS_USER | Step::MAX_TOTAL_TASKS_USER, kUserTasks},
        {IDLE, Step::MAX_TOTAL_TASKS_GROUP | Step::MAX_TOTAL_TASKS_CLASS_USER,
         "Group = staff has reached the maximum number of total tasks allowed running.\n"},
        {IDLE, Step::MAX_TOTAL_TASKS_CLASS_USER,
         "User = alice has reached the maximum number of total tasks allowed running in class small.\n"},
        {IDLE, 0, kNothing},
        // Other states have no reasons.
        {Step::RUNNING, 0xffffffffu, kNothing},
        {Step::DEFERRED, Step::USER_LIMIT_HOLD | Step::MAXJOBS_USER, kNothing},
    };
    for (const auto& c : cases) {
        // Identifies a failing row by its state and flags, both in decimal.
        SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.flags));
        EXPECT_EQ(message(c.state, c.flags), c.text);
    }
}

// The data-staging dependency counts only with its flag and a text; a null step gives "\n".
TEST_F(GnqReasonsTest, DataStagingDependencyAndNullStep) {
    const std::string staging = "This job step has a data staging dependency which is not yet resolved.\n";
    // The flag is set while the dependency has no text yet, so the user limit still decides.
    vars_->flags |= StepVars::DSTG_APPLICATION;
    EXPECT_EQ(message(Step::NOTQUEUED, Step::USER_LIMIT_HOLD), kUserQueued);
    vars_->dstg_dependency = "(inbound == 0)";
    EXPECT_EQ(message(Step::NOTQUEUED, Step::USER_LIMIT_HOLD), staging);
    // Staging outranks the user limit above but yields to the daemon being down.
    EXPECT_EQ(message(Step::NOTQUEUED, Step::SCHEDD_DOWN), kDaemonDown);
    // Clears this bit alone and leaves the text in place, which shows that the text without the
    // flag gives no reason.
    vars_->flags &= ~static_cast<uint32_t>(StepVars::DSTG_APPLICATION);
    EXPECT_EQ(message(Step::NOTQUEUED, 0), kNothing);

    // Even without a step the result is an allocated string that the caller must free.
    char* text = GetNegotiatorMessage(nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "\n");
    std::free(text);
}
