// The dispatch loop's pacing on a manual clock with a scheduler that counts its cycles, the
// requests for a cycle, the report buffers and the pending-work pass, and the hand-over of a
// SIGHUP reconfiguration.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cm/sched/Scheduler.h"
#include "cm/core/cm.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/LogText.h"
#include "support/Waiting.h"
#include "thread/Clock.h"

namespace {

struct StopLoop {};

// Records the (manual) time at which each cycle starts; ends the loop with an exception once
// told to.
class CountingScheduler : public Scheduler {
public:
    explicit CountingScheduler(int k = HOLD_AND_DEFER) : Scheduler(k) {}
    void do_dispatching() override {
        std::lock_guard<std::mutex> g(m_);
        if (stop_) throw StopLoop{};
        starts_.push_back(Clock::time());
    }
    std::vector<time_t> starts() {
        std::lock_guard<std::mutex> g(m_);
        return starts_;
    }
    size_t cycles() { return starts().size(); }
    void stop() {
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
    }

private:
    std::mutex m_;
    std::vector<time_t> starts_;
    bool stop_ = false;
};

class DispatchThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::set(&clock);
        process.scheduler = scheduler = new CountingScheduler;
    }
    void TearDown() override {
        stopLoop();
        Clock::set(nullptr);
    }

    // Runs the loop on a thread of its own that holds the configuration lock for reading, as
    // the framework's threads do.
    void startLoop(int min, int max) {
        process.Min_CM_cycle_delay = min;
        process.Max_CM_cycle_delay = max;
        loop = std::thread([this] {
            process.config_lock.read_lock("test loop");
            try {
                process.startNegotiations();
            } catch (const StopLoop&) {
            }
            process.config_lock.unlock("test loop");
            std::lock_guard<std::mutex> g(m);
            ended = true;
        });
    }
    void stopLoop() {
        if (!loop.joinable()) return;
        scheduler->stop();
        // Whatever the loop waits for, a post and the time running out bring it to a cycle.
        for (int i = 0; i < 5000 && !loopEnded(); ++i) {
            process.postDispatchEvent();
            clock.advance(1000000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loop.join();
    }
    bool loopEnded() {
        std::lock_guard<std::mutex> g(m);
        return ended;
    }
    // The loop waits on the dispatch event.
    bool waiting() {
        return eventually([&] { return process.dispatch_event.waiters() == 1; });
    }
    bool cycles(size_t n) {
        return eventually([&] { return scheduler->cycles() >= n; });
    }

    ManualClock clock;
    ScopedCapture log{D_ALWAYS | D_FULLDEBUG | D_SCHED};
    cm process;
    CountingScheduler* scheduler = nullptr;
    std::thread loop;
    std::mutex m;
    bool ended = false;
};

}  // namespace

TEST_F(DispatchThreadTest, CyclesStartTheMaximumDelayApart) {
    startLoop(2, 10);
    ASSERT_TRUE(cycles(1) && waiting());
    time_t t0 = scheduler->starts()[0];
    for (size_t n = 2; n <= 3; ++n) {
        ASSERT_TRUE(advance_and_settle(clock, 10000));
        ASSERT_TRUE(cycles(n) && waiting());
        EXPECT_EQ(scheduler->starts()[n - 1], t0 + 10 * static_cast<time_t>(n - 1));
    }
    EXPECT_EQ(count(log->all(), "Enabling dispatching timer for 10 seconds.\n"), 3);
    EXPECT_EQ(count(log->all(), "Dispatching event wait timed out.\n"), 2);
}

TEST_F(DispatchThreadTest, RequestDuringAWaitRunsThePendingWorkAtOnceAndTheNextCycleAfterTheMinimum) {
    startLoop(3, 10);
    ASSERT_TRUE(cycles(1) && waiting());
    time_t t0 = scheduler->starts()[0];
    ASSERT_TRUE(advance_and_settle(clock, 1000));

    cmStep* step = makeStep("h.1.0");
    step->get_ref(nullptr);  // the reference a report's handler holds
    process.pendingStatusUpdate(step, static_cast<AllCommands>(56));
    process.tapNegotiatorThread();
    EXPECT_TRUE(eventually([&] { return has(log->all(), "command 56 for step h.1.0\n"); }));
    EXPECT_TRUE(eventually([&] { return step->display_ref() == 1; }));
    EXPECT_EQ(process.work_flag, 0);

    // The rest of the minimum delay after the end of the first cycle.
    ASSERT_TRUE(eventually([&] { return has(log->all(), "Enabling dispatching timer for 2 seconds.\n"); }));
    ASSERT_TRUE(waiting());
    EXPECT_EQ(scheduler->cycles(), 1u);
    ASSERT_TRUE(advance_and_settle(clock, 2000));
    ASSERT_TRUE(cycles(2));
    EXPECT_EQ(scheduler->starts()[1], t0 + 3);
    EXPECT_TRUE(has(log->all(), "Dispatching event wait was interrupted.\n"));
    step->rel_ref(nullptr);
}

TEST_F(DispatchThreadTest, ArrivedFastPathStepStartsTheNextCycleAtOnce) {
    startLoop(5, 10);
    ASSERT_TRUE(cycles(1) && waiting());
    process.fastpath_step_arrived = true;
    process.postDispatchEvent();
    ASSERT_TRUE(cycles(2));
    EXPECT_EQ(scheduler->starts()[1], scheduler->starts()[0]);
    EXPECT_FALSE(process.fastpath_step_arrived);
}

TEST_F(DispatchThreadTest, IntervalZeroWaitsForPostsOnlyAndTapWorksInItsCaller) {
    startLoop(0, 0);
    ASSERT_TRUE(waiting());
    ASSERT_TRUE(advance_and_settle(clock, 100000));
    EXPECT_EQ(scheduler->cycles(), 0u);

    cmStep* step = makeStep("z.1.0");
    step->get_ref(nullptr);
    process.pendingStatusUpdate(step, static_cast<AllCommands>(57));
    process.tapNegotiatorThread();
    // Done before the call returned, and no cycle asked for.
    EXPECT_TRUE(has(log->all(), "command 57 for step z.1.0\n"));
    EXPECT_EQ(step->display_ref(), 1);
    EXPECT_FALSE(process.dispatch_event.isPosted());
    EXPECT_EQ(scheduler->cycles(), 0u);

    process.postDispatchEvent();
    ASSERT_TRUE(cycles(1) && waiting());
    process.postDispatchEvent();
    ASSERT_TRUE(cycles(2));
    EXPECT_FALSE(has(log->all(), "Enabling dispatching timer"));
    step->rel_ref(nullptr);
}

// Reports are run fast-path ones first, each buffer in arrival order, never merged; an id
// without an effect logs its line; every step gets its reference back.
TEST_F(DispatchThreadTest, ReportsRunFastPathFirstInArrivalOrder) {
    cmStep* regular = makeStep("r.1.0");
    cmStep* fast = makeStep("f.1.0");
    fast->fastpath = true;
    struct Report {
        cmStep* step;
        int id;
    } reports[] = {{regular, 57}, {fast, 56}, {regular, 56}, {fast, 55}};
    for (const Report& r : reports) {
        r.step->get_ref(nullptr);
        process.pendingStatusUpdate(r.step, static_cast<AllCommands>(r.id));
    }
    EXPECT_EQ(process.work_flag, 1);
    EXPECT_EQ(process.processPendingStatusUpdates(), 4);
    EXPECT_TRUE(inOrder(log->all(), {"ERROR: This function does not process command 56 for step f.1.0\n",
                                     "ERROR: This function does not process command 55 for step f.1.0\n",
                                     "ERROR: This function does not process command 57 for step r.1.0\n",
                                     "ERROR: This function does not process command 56 for step r.1.0\n"}));
    EXPECT_EQ(regular->display_ref(), 1);
    EXPECT_EQ(fast->display_ref(), 1);
    EXPECT_EQ(process.processPendingStatusUpdates(), 0);
    regular->rel_ref(nullptr);
    fast->rel_ref(nullptr);
}

TEST_F(DispatchThreadTest, PendingWorkTakesTheQueuesOnlyForWork) {
    ScopedCapture locks(D_LOCK | D_TRACE | D_ALWAYS);
    process.processPendingWork();
    EXPECT_TRUE(has(locks->all(), "new_jobs_list"));
    EXPECT_TRUE(has(locks->all(), "pending_status_update_lock"));
    EXPECT_FALSE(has(locks->all(), "write")) << locks->all();
    EXPECT_FALSE(has(locks->all(), "Update Queues"));
    EXPECT_FALSE(has(locks->all(), "processNewJobs"));

    // A job and no report: the queues are taken and only the new jobs are handed over.
    locks->clear();
    cmJob* job = makeJob("j.1");
    job->get_ref(nullptr);  // the new-jobs list's reference
    process.new_jobs_list.insert(job);
    process.processPendingWork();
    EXPECT_TRUE(inOrder(locks->all(), {" LOCK: Update Queues lock was acquired for void cm::processPendingWork()\n",
                                       "processNewJobs: Entered\n", " LOCK: Queues lock was released for"}));
    EXPECT_FALSE(has(locks->all(), "ERROR"));
    EXPECT_EQ(process.new_jobs_list.size(), 0);
    EXPECT_EQ(job->display_ref(), 1);
    job->rel_ref(nullptr);

    // With the backfill scheduler the reports run under the preemption coordinator's lock.
    locks->clear();
    scheduler->kind = Scheduler::BACKFILL_SCHEDULER;
    cmStep* step = makeStep("b.1.0");
    step->get_ref(nullptr);
    process.pendingStatusUpdate(step, static_cast<AllCommands>(56));
    process.processPendingWork();
    EXPECT_TRUE(inOrder(locks->all(), {"Update Queues lock was acquired", "Got JobStartPreemptCollection write lock",
                                       "command 56 for step b.1.0", "Releasing lock on JobStartPreemptCollection",
                                       "Queues lock was released"}))
        << locks->all();
    EXPECT_FALSE(has(locks->all(), "processNewJobs"));
    scheduler->kind = Scheduler::HOLD_AND_DEFER;
    step->rel_ref(nullptr);
}

// With a positive interval SIGHUP leaves the reconfiguration to the loop, which runs it once
// however many came before it looked; with interval 0 it runs in the signal's thread at once,
// even while the loop waits.
TEST_F(DispatchThreadTest, SighupReconfiguresOnceAtTheNextPassOrAtOnceWithIntervalZero) {
    const char reread[] = "Re reading config file\n";
    process.Max_CM_cycle_delay = 10;
    process.handleSighup();
    process.handleSighup();
    EXPECT_TRUE(process.needsReconfig());
    EXPECT_TRUE(process.dispatch_event.isPosted());
    EXPECT_EQ(count(log->all(), reread), 0);
    startLoop(2, 10);
    ASSERT_TRUE(cycles(1) && waiting());
    EXPECT_EQ(count(log->all(), reread), 1);
    EXPECT_FALSE(process.needsReconfig());

    // One during a wait: the early wake-up step reconfigures.
    process.handleSighup();
    EXPECT_TRUE(eventually([&] { return count(log->all(), reread) == 2; }));
    EXPECT_TRUE(eventually([&] { return !process.needsReconfig(); }));
    stopLoop();

    log->clear();
    ended = false;
    loop = std::thread();
    scheduler = new CountingScheduler;
    delete process.scheduler;
    process.scheduler = scheduler;
    startLoop(0, 0);
    ASSERT_TRUE(waiting());
    process.handleSighup();
    EXPECT_EQ(count(log->all(), reread), 1);
    EXPECT_FALSE(process.needsReconfig());
    EXPECT_FALSE(process.dispatch_event.isPosted());
}
