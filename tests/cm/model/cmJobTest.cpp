/*
 * Exercises the step counts of a cmJob, its moves in and out of the inactive queue and the jobpath
 * tree, the walk over its co-scheduled steps and its encoding into a buffer. The fixture holds a
 * cm for each test, and both queue and tree are reached through it. A test makes jobs and steps
 * with the support helpers, calls the count methods as steps arrive, complete and terminate, and
 * then checks counts, membership and captured log text. A job has to be in jobpath before its last
 * termination, because job_terminated stops the process otherwise.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/RoundTrip.h"
#include "trans/TransactionName.h"

namespace {

class CmJobTest : public ::testing::Test {
protected:
    cm process;
    InactiveQueue& inactive() { return process.InactiveQueue; }

    // Puts the job in "jobpath" under its identifier, as the receipt of jobs does.
    void enterJobpath(cmJob* j) {
        string key = j->id();
        // The assertion returns from this helper only, so after a failure here the calling test
        // still runs on.
        ASSERT_EQ(process.jobpath.enqueue(j, &key), 1);
    }
    bool inJobpath(cmJob* j) {
        string key = j->id();
        cmJob* found = process.jobpath.find(&key);
        // find hands out a reference, which goes back at once; the comparison below needs the
        // address alone.
        if (found) found->rel_ref(nullptr);
        return found == j;
    }
};

// The low byte 0x69 is 6 * 16 + 9 = 105, the same number that the failed-encoding test casts to
// AllCommands to get the name in the log.
constexpr RouteFlag_t JOB_MAP = 0x3a000069;  // command 105

// A step one of whose library entries has no value, so that its stream form breaks off.
class UnencodableStep : public cmStep {
public:
    using cmStep::fetch;
    // The null for this one specification makes encoding fail. The using declaration keeps the
    // other fetch overloads visible, which this override would hide.
    Element* fetch(GN_Specification id) override { return id == SPEC_STEP_PRIO ? nullptr : cmStep::fetch(id); }
};

// Copies the bytes, so that two records compare by length and content and not by address.
std::vector<char> bytesOf(datum* d) { return std::vector<char>(d->data, d->data + d->len); }

// The caller owns what prepareMap returns: the data goes back with free, the datum itself with
// delete.
void freeMap(datum* d) {
    std::free(d->data);
    delete d;
}

}  // namespace

TEST_F(CmJobTest, StepsLeaveAndReenterTheInactiveQueueAndTheLastTerminationLeavesJobpath) {
    cmJob* job = makeJob("host.1");
    cmStep* a = makeStep("host.1.0", job);
    cmStep* b = makeStep("host.1.1", job);
    addNode(a, 2, 3);
    enterJobpath(job);

    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    // One call for each arriving step. Only a was given a node here, with 2 and 3, and those are
    // the figures in the message.
    job->job_new();
    job->job_new();
    EXPECT_EQ(job->step_count, 2);
    EXPECT_EQ(job->active_steps, 2);
    EXPECT_NE(cap->all().find("Job host.1 has 2 active steps, min_instance 2, tasks # is 3\n"), std::string::npos);

    // job_completed returns the steps still active, 2 - 1 = 1 and then 0. Reaching 0 is what puts
    // the job into the inactive queue.
    EXPECT_EQ(job->job_completed(), 1);
    EXPECT_EQ(inactive().count(), 0);
    EXPECT_EQ(job->job_completed(), 0);
    EXPECT_EQ(inactive().count(), 1);
    EXPECT_NE(cap->all().find("Job host.1 enqueued inactive\n"), std::string::npos);

    // A step that arrives again takes the job out of the inactive queue and counts.
    job->job_new();
    EXPECT_EQ(inactive().count(), 0);
    EXPECT_EQ(job->active_steps, 1);
    EXPECT_EQ(job->step_count, 3);
    EXPECT_EQ(job->job_completed(), 0);
    EXPECT_EQ(inactive().count(), 1);

    // Three steps were counted: the job stays until the third termination.
    job->job_terminated();
    job->job_terminated();
    EXPECT_TRUE(inJobpath(job));
    EXPECT_EQ(inactive().count(), 1);
    // Dropping the earlier log leaves only the messages of the third termination for the search
    // below.
    cap->clear();
    job->job_terminated();
    EXPECT_FALSE(inJobpath(job));
    EXPECT_EQ(inactive().count(), 0);
    EXPECT_EQ(job->step_count, 0);
    std::string all = cap->all();
    EXPECT_NE(all.find("Job host.1 terminated\n"), std::string::npos);
    // The first and the last match at the same position mean that the message was written exactly
    // once.
    EXPECT_EQ(all.find("terminated\n"), all.rfind("terminated\n"));

    // The job outlived its removal from jobpath because the test still held a reference.
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
    job->rel_ref(nullptr);
}

TEST_F(CmJobTest, CountsAreLoggedUnderTheJobLock) {
    cmJob* job = makeJob("host.2");
    cmStep* a = makeStep("host.2.0", job);
    ScopedCapture cap(D_ALWAYS | D_LOCK);
    job->job_new();
    job->job_completed();
    std::vector<std::string> lines;
    for (auto& l : cap->lines())
        if (l.find("cmJob for job host.2") != std::string::npos) lines.push_back(l);
    // Three messages for job_new and three for job_completed; the filter drops locks that do not
    // name this job.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], " LOCK: Requested lock for cmJob for job host.2 in cmJob::job_new\n");
    EXPECT_EQ(lines[1], " LOCK: Acquired lock for cmJob for job host.2 in cmJob::job_new\n");
    EXPECT_EQ(lines[2], " LOCK: Released lock for cmJob for job host.2 in cmJob::job_new\n\n");
    EXPECT_EQ(lines[5], " LOCK: Released lock for cmJob for job host.2 in cmJob::job_completed\n\n");
    // The job's lock is free again.
    EXPECT_EQ(job->jobLock().value(), 1);
    // Completing the only active step queued the job, so it is taken out again before the test
    // lets go of it.
    EXPECT_EQ(inactive().dequeue(job), 1);
    a->rel_ref(nullptr);
    job->rel_ref(nullptr);
}

TEST_F(CmJobTest, CoscheduleWalkPassesOverFinishedSteps) {
    struct Case {
        std::vector<int> states;
        std::vector<int> yielded;  // indexes of the steps the walk gives
    };
    const Case cases[] = {
        {{Step::RUNNING, Step::COMPLETED, Step::IDLE}, {0, 2}},
        {{Step::COMPLETED, Step::REMOVED, Step::CANCELED, Step::NOTRUN}, {}},
        {{Step::NOTRUN, Step::PREEMPTED, Step::VACATED}, {1, 2}},
    };
    for (const Case& c : cases) {
        cmJob* job = makeJob("host.3");
        std::vector<cmStep*> steps;
        for (size_t i = 0; i < c.states.size(); i++) {
            std::string id = "host.3." + std::to_string(i);
            steps.push_back(makeStep(id.c_str(), job, c.states[i], StepVars::COSCHEDULE));
        }
        // A step outside the co-scheduled set is never given.
        cmStep* plain = makeStep("host.3.x", job, Step::IDLE);
        std::vector<int> got;
        // The walk keeps its place in the cursor between calls: it starts from null, and a null
        // step ends it. In the first case, step 1 is COMPLETED, so the walk gives 0 and 2.
        UiLink<JobStep>* cursor = nullptr;
        for (JobStep* s = job->getFirstCoscheduleStep(cursor); s; s = job->getNextCoscheduleStep(cursor))
            for (size_t i = 0; i < steps.size(); i++)
                if (s == steps[i]) got.push_back(static_cast<int>(i));
        EXPECT_EQ(got, c.yielded);
        for (cmStep* s : steps) s->rel_ref(nullptr);
        plain->rel_ref(nullptr);
        job->rel_ref(nullptr);
    }
}

using CmJobDeathTest = CmJobTest;

TEST_F(CmJobDeathTest, ImpossibleCountsStopTheProcess) {
    // The threadsafe style starts the test binary afresh for each death statement instead of only
    // forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cmJob* job = makeJob("host.4");
    // No step was counted, so the count goes from 0 to -1. That happens in the child process; the
    // parent's job is unchanged.
    EXPECT_EXIT(job->job_completed(), ::testing::ExitedWithCode(1), "Invalid active job count of -1 for Job host.4\\.");
    // A job that the inactive queue holds already cannot enter it again.
    job->active_steps = 1;
    // With one active step, the next completion reaches 0 and tries to queue a job that is queued
    // already.
    ASSERT_EQ(inactive().enqueue(job), 1);
    EXPECT_EXIT(job->job_completed(), ::testing::ExitedWithCode(1), "Job host.4 already in inactive queue\\.");
    inactive().dequeue(job);
    job->rel_ref(nullptr);
}

TEST_F(CmJobDeathTest, JobpathGivesOutOnlyJobsItHolds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cmJob* job = makeJob("host.5");
    enterJobpath(job);
    string present("host.5");
    cmJob* got = process.jobpath.do_get(&present);
    EXPECT_EQ(got, job);
    EXPECT_EQ(job->display_ref(), 3);  // the test's, the tree's and the one do_get handed out
    got->rel_ref(nullptr);
    string absent("host.6");
    // With the default action restored, SIGBUS itself ends the child. An inherited handler could
    // end it in another way, and KilledBySignal would not match.
    EXPECT_EXIT(
        {
            signal(SIGBUS, SIG_DFL);
            process.jobpath.do_get(&absent);
        },
        ::testing::KilledBySignal(SIGBUS), "Invalid use of get function for cmJob host\\.6\\.");
    process.jobpath.dequeue(&present);
    job->rel_ref(nullptr);
}

TEST_F(CmJobDeathTest, TerminatingAJobThatJobpathDoesNotHoldStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cmJob* job = makeJob("host.7");
    // One counted step makes the next termination the last, the point where the job is looked up
    // in jobpath.
    job->step_count = 1;
    EXPECT_EXIT(
        {
            signal(SIGBUS, SIG_DFL);
            job->job_terminated();
        },
        ::testing::KilledBySignal(SIGBUS), "Job host.7, at location [0-9a-f]+, not in jobpath queue\\.");
    job->rel_ref(nullptr);
}

TEST_F(CmJobTest, MapBufferDecodesBackIntoAnEqualJob) {
    cmJob* job = makeJob("host.8", "bob");
    job->scheddHost = "schedd.example";
    job->queued = 1700000000;
    job->command_file = "# @ queue\n";
    cmStep* a = makeStep("host.8.0", job, Step::IDLE);
    addNode(a, 2, 3);
    cmStep* b = makeStep("host.8.1", job, Step::RUNNING);
    ScopedCapture cap(D_ALWAYS | D_LOCK);
    datum* d = job->prepareMap(JOB_MAP);
    ASSERT_NE(d, nullptr);
    ASSERT_GT(d->len, 0);
    EXPECT_EQ(job->jobLock().value(), 1);
    std::string log = cap->all();
    // "SA:" appears in the message for a failed encoding, so its absence means that the job was
    // written completely.
    EXPECT_EQ(log.find("SA:"), std::string::npos);
    EXPECT_NE(log.find("datum* cmJob::prepareMap(RouteFlag_t): Attempting to lock Job host.8 for read"),
              std::string::npos);
    EXPECT_NE(log.find("datum* cmJob::prepareMap(RouteFlag_t): Releasing lock on Job host.8 , value = "),
              std::string::npos);

    cmJob* back = dynamic_cast<cmJob*>(decodeRecord(bytesOf(d)));
    ASSERT_NE(back, nullptr);
    // The test takes its own reference on the decoded job and gives it back at the end.
    back->get_ref(nullptr);
    EXPECT_STREQ(back->id().c_str(), "host.8");
    EXPECT_STREQ(back->owner().c_str(), "bob");
    EXPECT_STREQ(back->scheddHost.c_str(), "schedd.example");
    EXPECT_EQ(back->queued, 1700000000);
    ASSERT_EQ(back->stepCount(), 2);
    UiLink<JobStep>* c = nullptr;
    cmStep* back_a = dynamic_cast<cmStep*>(back->steps().getFirstJobStep(c));
    cmStep* back_b = dynamic_cast<cmStep*>(back->steps().getNextJobStep(c));
    ASSERT_TRUE(back_a && back_b);
    EXPECT_STREQ(back_a->id().c_str(), "host.8.0");
    EXPECT_EQ(back_a->nodeCount(), 1);
    EXPECT_EQ(back_b->state_code, Step::RUNNING);
    // Equal to the last byte: the decoded job encodes into the same record.
    datum* again = back->prepareMap(JOB_MAP);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(bytesOf(again), bytesOf(d));
    freeMap(again);
    freeMap(d);
    back->rel_ref(nullptr);
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
    job->rel_ref(nullptr);
}

TEST_F(CmJobTest, JobThatDoesNotEncodeGivesNoBuffer) {
    cmJob* job = makeJob("host.9");
    // The job keeps the step, so the test's reference can go at once. This step encodes; the
    // failure comes from the second one.
    makeStep("host.9.0", job)->rel_ref(nullptr);
    UnencodableStep* bad = new UnencodableStep;
    bad->id("host.9.1");
    job->addStep(bad);
    ScopedCapture cap(D_ALWAYS);
    // A failure part of the way through gives null, not a partial buffer, and the lock is free
    // afterwards as it is on success.
    EXPECT_EQ(job->prepareMap(JOB_MAP), nullptr);
    EXPECT_EQ(job->jobLock().value(), 1);
    std::string expected = std::string("datum* cmJob::prepareMap(RouteFlag_t): SA: Routing of ") +
                           transaction_name(static_cast<AllCommands>(105)) + " data to buffer failed for job host.9.\n";
    EXPECT_EQ(cap->lines(), std::vector<std::string>{expected});
    job->rel_ref(nullptr);
}
