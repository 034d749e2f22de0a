/*
 * Drives the record a scale-across step keeps of the other clusters, with a real configuration of
 * four clusters but no network. Clusters get their states by hand, and posts, time-outs or waits
 * then move them on. The tests read back the states, the log text, the record's event and the
 * clusters reported down. Later tests cover the list of received messages, what the record gives
 * back when deleted, and the allocations kept for each cluster by start time delta. State changes
 * and posts are made with the states' lock held, while waits and time-outs are called without it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmStep.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/sched/Accumulator.h"
#include "config/GnCluster.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/ConfigFile.h"
#include "support/Waiting.h"

namespace {

// A process object that records the clusters reported down instead of marking them.
class DownRecorder : public cm {
public:
    // Stores a copy of the name rather than the pointer, so a test can compare the reports as
    // plain strings in the order they came.
    void startClusterDownThread(GnMCluster* c) override {
        std::lock_guard<std::mutex> g(m);
        downs.push_back(c->name().c_str());
    }
    // Returns a copy made under the mutex, so the caller can walk it without holding the lock.
    std::vector<std::string> down() {
        std::lock_guard<std::mutex> g(m);
        return downs;
    }

private:
    // Guards downs, because a report may come from a thread other than the test's.
    std::mutex m;
    std::vector<std::string> downs;
};

// A main scale-across cluster with three local clusters, and a scale-across step with its record.
class ScaleAcrossStepDataTest : public ::testing::Test {
protected:
    // The peers are the three clusters other than main, in the order of the configuration text.
    // The indexes below depend on that order, so a cluster added or moved in the text shifts them.
    // A failed assertion returns early and leaves step null.
    void SetUp() override {
        ASSERT_EQ(config.load("MULTICLUSTER = 1\n"
                              "main: type = cluster\n"
                              "    local = TRUE\n"
                              "    allow_scale_across_jobs = TRUE\n"
                              "    main_scale_across_cluster = TRUE\n"
                              "east: type = cluster\n"
                              "    allow_scale_across_jobs = TRUE\n"
                              "west: type = cluster\n"
                              "    allow_scale_across_jobs = TRUE\n"
                              "north: type = cluster\n"
                              "    allow_scale_across_jobs = TRUE\n"),
                  1);
        GnMCluster* own = GnConfig::this_cluster->getMCluster();
        ASSERT_NE(own, nullptr);
        ASSERT_EQ(own->peers().size(), 3u);
        east = own->peers()[0];
        west = own->peers()[1];
        north = own->peers()[2];
        // Gives back the reference on the own cluster. The three peer pointers are kept without
        // references of their own, so they are good only as long as the configuration is loaded.
        own->rel_ref(nullptr);
        // The id m.1.0 appears in the log lines the tests expect, so changing it here means
        // changing them too.
        step = makeStep("m.1.0", nullptr, Step::IDLE, StepVars::SCALE_ACROSS);
        // Makes the record only if makeStep has not already attached one; replacing it blindly
        // would leak the first.
        if (!step->_scale_across_step_data) step->_scale_across_step_data = new ScaleAcrossStepData(step);
    }
    void TearDown() override {
        // step is null when SetUp stopped at an assertion. A test that deletes the record itself
        // must also null the step's pointer, or the step would be left with a dangling one.
        if (step) step->rel_ref(nullptr);
    }

    // Looked up afresh at each call, so neither helper may be used once a test has deleted the
    // record.
    ScaleAcrossStepData& record() { return step->getScaleAcross(); }
    ScaleAcrossClusterStates& arrival() { return record()._arrival_states; }
    // Gives the clusters their states as the dispatch thread does, under the record's lock.
    void give(ScaleAcrossClusterStates& st, std::vector<std::pair<GnMCluster*, ScaleAcross::ArrivalState>> states) {
        SemaphoreHold hold(st.lock, true);
        for (auto& [c, s] : states) st.state(c, s);
    }
    // Moves on by one character after each hit, so overlapping matches would count too.
    static int countOf(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }

    // Members are destroyed in reverse order, so process goes before config, and TearDown has
    // released the step before either.
    ConfigFile config;
    // No test passes this object to the code under test; existing as the process object is enough
    // for the time-outs to report to it.
    DownRecorder process;
    GnMCluster* east = nullptr;
    GnMCluster* west = nullptr;
    GnMCluster* north = nullptr;
    cmStep* step = nullptr;
};

TEST_F(ScaleAcrossStepDataTest, ThePostsBeforeTheWaitWakeItOnce) {
    ScaleAcrossClusterStates& st = arrival();
    give(st, {{east, ScaleAcross::SENT}, {west, ScaleAcross::SENT}, {north, ScaleAcross::SENT}});
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    // Started after the capture, since the timer's own line is among those expected below.
    st.startTimer(60);
    std::thread answers([&] {
        for (GnMCluster* c : {east, west, north}) {
            SemaphoreHold hold(st.lock, true);
            st.post(c);
        }
    });
    // Joining before the wait makes sure all three posts are already in, so the test does not
    // depend on thread timing.
    answers.join();
    // The three posts were one: the first wait returns and leaves nothing for a second one.
    st.wait();
    EXPECT_FALSE(st.event.isPosted());
    EXPECT_FALSE(st.isPending());
    // Nothing is SENT any more, so this returns false, meaning no time-out, without blocking. The
    // count of one "woke up" line below confirms that it did not wait a second time.
    EXPECT_FALSE(st.waitForAnswers());
    st.stopTimer();
    // Three posts are logged but one wake-up: the event remembers that it was posted, not how
    // often.
    EXPECT_EQ(countOf(cap->all(), "SA: wait(), woke up m.1.0\n"), 1);
    EXPECT_EQ(countOf(cap->all(), "SA: post(), wake up m.1.0\n"), 3);
    EXPECT_NE(cap->all().find("SA: Timer started for m.1.0. Will timeout in 60 seconds\n"), std::string::npos);
    EXPECT_NE(cap->all().find("SA: ScaleAcrossStepCluster::state(m.1.0, west) SENT->RECEIVED\n"), std::string::npos);
    for (GnMCluster* c : {east, west, north}) EXPECT_EQ(st.stateOf(c), ScaleAcross::RECEIVED);
    EXPECT_FALSE(st.timer.is_running());
    // Stopping the timer must not post the event, or the next exchange would start with a stale
    // wake-up.
    EXPECT_FALSE(st.event.isPosted());
    EXPECT_TRUE(process.down().empty());
}

// The answers come on listener threads while the dispatch thread waits; a post to the order
// states wakes a waiter on the arrival states, as both share the record's event.
TEST_F(ScaleAcrossStepDataTest, AnswersOnOtherThreadsEndTheWait) {
    // Both sets of states belong to one record. north gets no state here, so the wait depends on
    // two answers.
    ScaleAcrossClusterStates& st = arrival();
    ScaleAcrossClusterStates& orders = record()._order_states;
    give(st, {{east, ScaleAcross::SENT}, {west, ScaleAcross::SENT}});
    st.startTimer(60);
    std::vector<std::thread> answers;
    for (GnMCluster* c : {east, west})
        answers.emplace_back([&st, &orders, c] {
            {
                // The inner block ends this hold before the order states' lock is taken, so a
                // thread holds one of them at a time.
                SemaphoreHold hold(st.lock, true);
                st.post(c);
            }
            SemaphoreHold hold(orders.lock, true);
            orders.post(nullptr);
        });
    // A post to the order states can wake the wait while a cluster is still SENT. The wait must
    // then go on until both have answered, and false shows it did not end by time-out.
    EXPECT_FALSE(st.waitForAnswers());
    st.stopTimer();
    // The threads use st and orders by reference, and destroying a thread that was not joined
    // would end the program.
    for (auto& t : answers) t.join();
    EXPECT_EQ(st.stateOf(east), ScaleAcross::RECEIVED);
    EXPECT_EQ(st.stateOf(west), ScaleAcross::RECEIVED);
}

// Each row starts one cluster in a state, applies one operation and checks the result. SENT is
// changed by all four operations, while TIMEOUT is changed by a late answer but not by a retry.
// Where the state does not fit, a post leaves it alone but still logs and still wakes the waiter.
TEST_F(ScaleAcrossStepDataTest, TransitionTable) {
    enum Op { POST, RETRY, FAILURE, TIMEOUT_ALL };
    struct Case {
        int from;  // NOT_FOUND: no entry
        Op op;
        int to;
        // Text that must appear in the log; nullptr means no line is looked for.
        const char* line;
    };
    const Case cases[] = {
        {ScaleAcross::SENT, POST, ScaleAcross::RECEIVED, "SA: post(), wake up m.1.0\n"},
        {ScaleAcross::TIMEOUT, POST, ScaleAcross::RECEIVED, "SA: post(), wake up m.1.0 after timeout\n"},
        {ScaleAcross::SENT, RETRY, ScaleAcross::NOT_SENT, "SA: postRetry(), wake up m.1.0\n"},
        {ScaleAcross::SENT, FAILURE, ScaleAcross::TIMEOUT, "SA: postFailure(), wake up m.1.0\n"},
        {ScaleAcross::SENT, TIMEOUT_ALL, ScaleAcross::TIMEOUT, "SA: ScaleAcrossStepCluster::state(m.1.0, east) SENT->TIMEOUT\n"},
        {ScaleAcross::RECEIVED, POST, ScaleAcross::RECEIVED,
         "SA: post(), wake up m.1.0, cluster state RECEIVED is not STATE_SENT or STATE_TIMEOUT.\n"},
        {ScaleAcross::NOT_SENT, POST, ScaleAcross::NOT_SENT,
         "SA: post(), wake up m.1.0, cluster state NOT_SENT is not STATE_SENT or STATE_TIMEOUT.\n"},
        {ScaleAcross::NOT_FOUND, POST, ScaleAcross::NOT_FOUND,
         "SA: post(), wake up m.1.0, cluster state NOT_FOUND is not STATE_SENT or STATE_TIMEOUT.\n"},
        {ScaleAcross::TIMEOUT, RETRY, ScaleAcross::TIMEOUT,
         "SA: postRetry(), wake up m.1.0, cluster state TIMEOUT is not STATE_SENT or STATE_TIMEOUT.\n"},
        {ScaleAcross::RECEIVED, FAILURE, ScaleAcross::RECEIVED,
         "SA: postFailure(), wake up m.1.0, cluster state RECEIVED is not STATE_SENT or STATE_TIMEOUT.\n"},
        {ScaleAcross::NOT_FOUND, FAILURE, ScaleAcross::NOT_FOUND,
         "SA: postFailure(), wake up m.1.0, cluster state NOT_FOUND is not STATE_SENT or STATE_TIMEOUT.\n"},
        {ScaleAcross::RECEIVED, TIMEOUT_ALL, ScaleAcross::RECEIVED, nullptr},
        {ScaleAcross::NOT_SENT, TIMEOUT_ALL, ScaleAcross::NOT_SENT, nullptr},
    };
    ScaleAcrossClusterStates& st = arrival();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ScaleAcross::stateName(c.from)) + " op " + std::to_string(c.op));
        {
            SemaphoreHold hold(st.lock, true);
            // Drops the previous row's entry; for NOT_FOUND the list then stays empty.
            st.clear();
            if (c.from != ScaleAcross::NOT_FOUND) st.state(east, static_cast<ScaleAcross::ArrivalState>(c.from));
        }
        // The previous row may have left the event posted, which would spoil the check that a
        // time-out posts nothing.
        st.event.reset();
        // The recorder is never emptied, so each row compares the growth of its list instead of
        // its length.
        size_t downs = process.down().size();
        // Begins after the starting state is set, because that change logs an arrow of its own and
        // would upset the check for "->" below.
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
        if (c.op == TIMEOUT_ALL) {
            // Called without the lock, unlike the posts below, which expect their caller to hold
            // it.
            st.timeout();
        } else {
            SemaphoreHold hold(st.lock, true);
            if (c.op == POST) st.post(east);
            if (c.op == RETRY) st.postRetry(east);
            if (c.op == FAILURE) st.postFailure(east);
        }
        EXPECT_EQ(st.stateOf(east), c.to);
        if (c.line) {
            EXPECT_NE(cap->all().find(c.line), std::string::npos) << cap->all();
        }
        bool changed = c.from != c.to;
        EXPECT_EQ(cap->all().find("->") != std::string::npos, changed) << cap->all();
        // Every post wakes the waiter; a time-out posts nothing and reports the SENT cluster down.
        EXPECT_EQ(st.event.isPosted() != 0, c.op != TIMEOUT_ALL);
        // SENT with TIMEOUT_ALL gives 1 and RECEIVED with TIMEOUT_ALL gives 0. SENT with FAILURE
        // also ends in TIMEOUT but gives 0: a failed send does not report the cluster down.
        EXPECT_EQ(process.down().size() - downs, c.op == TIMEOUT_ALL && changed ? 1u : 0u);
        EXPECT_LE(st.clusters.size(), 1u);  // a post never makes an entry
    }
}

// Five calls give four lines: the repeated NOT_SENT is silent, while the repeated SENT is logged
// as SENT->SENT.
TEST_F(ScaleAcrossStepDataTest, StateLogsEveryChangeButNotSentAgain) {
    ScaleAcrossClusterStates& st = arrival();
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    SemaphoreHold hold(st.lock, true);
    st.state(east, ScaleAcross::NOT_SENT);
    st.state(east, ScaleAcross::NOT_SENT);
    st.state(west, ScaleAcross::SENT);
    st.state(west, ScaleAcross::SENT);
    st.state(east, ScaleAcross::SENT);
    std::vector<std::string> expected = {
        "SA: ScaleAcrossStepCluster::state(m.1.0, east) NOT_FOUND->NOT_SENT\n",
        "SA: ScaleAcrossStepCluster::state(m.1.0, west) NOT_FOUND->SENT\n",
        "SA: ScaleAcrossStepCluster::state(m.1.0, west) SENT->SENT\n",
        "SA: ScaleAcrossStepCluster::state(m.1.0, east) NOT_SENT->SENT\n",
    };
    // Compares the whole log, so an extra line fails the test as well as a missing one.
    EXPECT_EQ(cap->lines(), expected);
    ASSERT_EQ(st.clusters.size(), 2u);  // one entry per cluster, in first-given order
    EXPECT_EQ(st.clusters[0]->cluster, east);
    EXPECT_EQ(st.clusters[1]->cluster, west);
    // Setting a state does not wake a waiter; that is left to the posts.
    EXPECT_FALSE(st.event.isPosted());
}

// The timer ran out before the exchange began (its post consumed by an earlier wait): the wait
// does not block but times the states out at once, reporting each SENT cluster down once; a
// late answer still counts.
TEST_F(ScaleAcrossStepDataTest, AnExchangeBegunAfterTheTimerRanOutEndsAtOnce) {
    ScaleAcrossClusterStates& st = arrival();
    st.startTimer(0);  // nothing to wait for: never running
    // Enables the timer directly on the shared event, so that it really runs out within the test.
    st.timer.enable(10, &st.event);
    ASSERT_TRUE(waitUntil([&] { return !st.timer.is_running(); }, 60000));
    // Without this the timer's post would still be pending, and the exchange below could end on
    // that left-over post rather than on the timer no longer running.
    st.wait();  // the earlier exchange took the timer's post
    give(st, {{east, ScaleAcross::SENT}, {west, ScaleAcross::RECEIVED}, {north, ScaleAcross::SENT}});
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    // True means the exchange timed out. The argument is a format whose %s becomes the step's id.
    EXPECT_TRUE(st.waitForAnswers("SA: gave up on %s\n"));
    // The line logged before blocking is absent, which shows that the wait was skipped.
    EXPECT_EQ(cap->all().find("SA: wait(), waiting"), std::string::npos);
    EXPECT_NE(cap->all().find("SA: gave up on m.1.0\n"), std::string::npos);
    EXPECT_EQ(st.stateOf(east), ScaleAcross::TIMEOUT);
    EXPECT_EQ(st.stateOf(west), ScaleAcross::RECEIVED);
    EXPECT_EQ(st.stateOf(north), ScaleAcross::TIMEOUT);
    // west had answered and is not reported; the other two come in the order of their entries.
    EXPECT_EQ(process.down(), (std::vector<std::string>{"east", "north"}));

    // Empties the log so that the next search sees the late post alone.
    cap->clear();
    {
        SemaphoreHold hold(st.lock, true);
        st.post(north);
    }
    EXPECT_EQ(st.stateOf(north), ScaleAcross::RECEIVED);
    EXPECT_NE(cap->all().find("SA: post(), wake up m.1.0 after timeout\n"), std::string::npos);
    st.timeout();  // nothing SENT any more
    // east is still in TIMEOUT, and a second time-out does not report it again.
    EXPECT_EQ(process.down().size(), 2u);
}

// The distribution wait of a step whose timer is not running does not wait either.
TEST_F(ScaleAcrossStepDataTest, DistributionWaitWithoutTimerTimesOutAtOnce) {
    // No timer is started here, so the SENT entry cannot be answered and must be timed out.
    give(arrival(), {{east, ScaleAcross::SENT}});
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    step->waitForDistribute();
    EXPECT_EQ(arrival().stateOf(east), ScaleAcross::TIMEOUT);
    EXPECT_NE(cap->all().find("SA: Distribute: step m.1.0 timeout waiting for StepArrived\n"), std::string::npos);
    // The time-out does not hold the step back: it is still declared ready after the time-out
    // line.
    EXPECT_NE(cap->all().find("SA: Distribute: step m.1.0 is ready\n"), std::string::npos);
    EXPECT_EQ(process.down(), (std::vector<std::string>{"east"}));
}

// A response that records its destruction.
class Counted : public MetaResponseStepArrived {
public:
    // Keeps a pointer to the test's counter, so the counter must outlive every object made with
    // it.
    explicit Counted(std::atomic<int>* deleted_count) : deleted(deleted_count) {}
    ~Counted() override { ++*deleted; }
    std::atomic<int>* deleted;
};

TEST_F(ScaleAcrossStepDataTest, ReceivedListIsFirstInFirstOutAndLockTraced) {
    std::atomic<int> deleted{0};
    ScaleAcrossStepData& r = record();
    // An empty list gives nullptr, without blocking for a message to arrive.
    EXPECT_EQ(r.popMetaData(r._order_states), nullptr);
    Counted* a = new Counted(&deleted);
    Counted* b = new Counted(&deleted);
    Counted* c = new Counted(&deleted);
    for (Counted* m : {a, b, c}) {
        // The list stores plain pointers, so the reference for each entry is taken by hand before
        // it is pushed.
        m->get_ref(nullptr);
        SemaphoreHold hold(r._order_states.lock, true);
        r._received_meta_data.push_back(m);
    }
    // D_LOCK brings the lock trace into the capture. It names the holding function by its full
    // signature, so changing popMetaData's signature changes the text expected below.
    ScopedCapture cap(D_ALWAYS | D_LOCK);
    MetaData* first = r.popMetaData(r._order_states);
    EXPECT_EQ(first, a);
    EXPECT_NE(cap->all().find("MetaData* ScaleAcrossStepData::popMetaData(ScaleAcrossClusterStates&)"),
              std::string::npos);
    EXPECT_NE(cap->all().find("_scale_across_lock"), std::string::npos);
    EXPECT_EQ(r.popMetaData(r._order_states), b);
    EXPECT_EQ(r._received_meta_data.size(), 1u);
    // The popped references are the caller's; the record's end releases the one still listed.
    first->rel_ref(nullptr);
    b->rel_ref(nullptr);
    // The two popped objects are gone and c lives on, held by the list alone.
    EXPECT_EQ(deleted.load(), 2);
    // Deleted here rather than left to TearDown, because c counts its end in a local variable that
    // is gone by then.
    delete step->_scale_across_step_data;
    step->_scale_across_step_data = nullptr;
    EXPECT_EQ(deleted.load(), 3);
}

TEST_F(ScaleAcrossStepDataTest, DeletingTheRecordWakesItsWaiterWithMinusOne) {
    ScaleAcrossStepData* r = step->_scale_across_step_data;
    {
        // Held in a block of its own, so the lock is free again before the record is deleted.
        SemaphoreHold hold(r->_arrival_states.lock, true);
        r->_arrival_states.state(east, ScaleAcross::SENT);
    }
    r->_run_clusters.push_back("east");
    // An attempt of this cluster: its reference goes back with the record.
    Accumulator* acc = new Accumulator(2);
    acc->get_ref(nullptr);
    auto* attempt = new ScaleAcrossLocalAccumulator;
    attempt->setAccumulator(acc);
    attempt->setAccumulator(acc);  // the same one again takes no second reference
    // The record now owns the attempt; the test does not delete it.
    r->_local_accumulators.push_back(attempt);
    // The test's reference, the attempt's and the one just taken make 3. Had the repeated
    // setAccumulator taken another, this would be 4.
    EXPECT_EQ(acc->get_ref(nullptr), 3);
    acc->rel_ref(nullptr);
    // Left running on purpose, so the record is deleted with a timer still pending.
    r->_arrival_states.startTimer(60);

    // Starts at a value other than -1, so the check below proves that the wait returned it.
    std::atomic<int> code{1};
    Event& ev = r->event;
    std::thread waiter([&] { code = ev.wait(); });
    // The thread must be blocked in the wait before the record goes; if it were late, it would
    // call wait on an event already destroyed.
    ASSERT_TRUE(waitUntil([&] { return ev.waiters() == 1; }, 60000));
    delete r;
    // Keeps TearDown's release of the step from meeting the deleted record.
    step->_scale_across_step_data = nullptr;
    waiter.join();
    EXPECT_EQ(code.load(), -1);
    // Two references were left before the deletion, the test's and the attempt's. A result of 0
    // shows the attempt's went back with the record.
    EXPECT_EQ(acc->rel_ref(nullptr), 0);  // the last reference was the test's
}

TEST_F(ScaleAcrossStepDataTest, ActiveSynchronizedClustersAnsweredAndHoldTheStep) {
    // A cluster must be RECEIVED both in the process's synchronisation states and in the step's
    // arrival states. east fails the second test at first and west the first, which leaves north.
    give(process.dispatch_cycle_sync, {{north, ScaleAcross::RECEIVED},   // answered, holds the step
                                       {east, ScaleAcross::RECEIVED},    // answered, lacks the step
                                       {west, ScaleAcross::TIMEOUT}});   // holds the step, no answer
    give(arrival(), {{west, ScaleAcross::RECEIVED}, {north, ScaleAcross::RECEIVED}});
    std::vector<GnMCluster*> out = {nullptr};
    step->getScaleAcrossActiveSynchronizedClusters(out);
    // The nullptr put in beforehand is still there: the call appends and does not clear the list.
    EXPECT_EQ(out, (std::vector<GnMCluster*>{nullptr, north}));

    // Adds to the arrival states given above, so north is still RECEIVED there.
    give(arrival(), {{east, ScaleAcross::RECEIVED}});
    out.clear();
    step->getScaleAcrossActiveSynchronizedClusters(out);
    EXPECT_EQ(out, (std::vector<GnMCluster*>{north, east}));  // in the synchronisation's order
    SemaphoreHold hold(process._scale_across_lock, true);
    // These states belong to the process, so releasing the step would not empty them.
    process.dispatch_cycle_sync.clear();
}

// ---------------------------------------------------------------------------------------------
// The local clusters' offers

MetaResourceAllocation* allocationAt(int delta) {
    // Comes back with one reference that the caller must release, so the reference counts checked
    // below start from 1.
    auto* a = new MetaResourceAllocation;
    a->_start_time_delta = delta;
    a->get_ref(nullptr);  // the test's
    return a;
}

// An answer for delta t also holds for delta d if no release lies between them and the ends d +
// wall_clock and t + wall_clock fall between the same consumes. In the fourth case t is 100 and
// the end 400: 129 ends at 429 and is filled, 130 ends at 430, where a consume lies, and is not.
// 99 falls before the release at 100.
TEST_F(ScaleAcrossStepDataTest, ProjectionFillsTheSlotsWhereTheClusterStaysTheSame) {
    struct Case {
        const char* name;
        // False leaves the cluster without a scheduling aid, which must act like an empty one: no
        // bounds, so every slot is filled.
        bool aid;
        std::vector<int> release, consume;
        long wall_clock;
        int t;
        std::vector<int> deltas;
        // Slots pair with deltas by index. With 2 slots for 4 deltas the last two deltas are
        // ignored and the list does not grow.
        size_t slots;
        std::vector<int> filled;  // the deltas whose slot holds the answer
    };
    const Case cases[] = {
        {"release 100 200, consume 500", true, {100, 200}, {500}, 300, 100, {0, 50, 100, 150, 199, 200, 250}, 7,
         {100, 150, 199}},
        {"no aid", false, {}, {}, 300, 50, {0, 50, 100, 400}, 4, {0, 50, 100, 400}},
        {"empty aid", true, {}, {}, 300, 50, {0, 50, 100, 400}, 4, {0, 50, 100, 400}},
        {"lower bounds in, upper out", true, {100, 300}, {400, 430}, 300, 100, {0, 99, 100, 129, 130, 150, 300}, 7,
         {100, 129}},
        {"fewer slots than deltas", false, {}, {}, 300, 50, {0, 50, 100, 400}, 2, {0, 50}},
    };
    ScaleAcrossClusterResources& res = record()._cluster_resources;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Releases what the previous case left in its slots, so each case starts without a record
        // for east.
        res.clearClusterAllocations();
        ClusterMetaResourceAllocations* r = res.clusterAllocations(east);
        r->_allocations_by_delta.assign(c.slots, nullptr);
        if (c.aid) {
            auto* aid = new MetaResponseSchedulingAid;
            for (int d : c.release) aid->_resource_release_time_deltas.insert(d);
            for (int d : c.consume) aid->_resource_consume_time_deltas.insert(d);
            r->setSchedulingAid(aid);
        }
        // A placeholder in every slot first: the answer replaces it where it holds.
        MetaResourceAllocation* placeholder = allocationAt(-1);
        std::fill(r->_allocations_by_delta.begin(), r->_allocations_by_delta.end(), placeholder);
        // std::fill copies bare pointers, so one reference per slot is added by hand for the
        // projection to give back.
        for (size_t i = 0; i < c.slots; i++) placeholder->get_ref(nullptr);
        MetaResourceAllocation* answer = allocationAt(c.t);
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
        res.projectMetaResourceAllocation(east, answer, c.deltas, c.wall_clock);
        EXPECT_EQ(r->_allocations_by_delta.size(), c.slots);
        std::vector<int> filled;
        for (size_t j = 0; j < r->_allocations_by_delta.size(); j++)
            if (r->_allocations_by_delta[j] == answer) filled.push_back(c.deltas[j]);
        EXPECT_EQ(filled, c.filled);
        // The delta is right-aligned in five columns, so 50 takes one more space than 100.
        EXPECT_NE(cap->all().find("SA: projecting MetaResourceAllocation at " + std::string(c.t < 100 ? "   " : "  ") +
                                  std::to_string(c.t) + " for cluster east\n"),
                  std::string::npos);
        // Relies on " to " appearing once for each slot filled and nowhere else in the log.
        EXPECT_EQ(countOf(cap->all(), " to "), static_cast<int>(c.filled.size()));
        // One reference per slot held, the placeholder's given back where replaced.
        EXPECT_EQ(answer->display_ref(), 1 + static_cast<int>(c.filled.size()));
        // In the first case 3 of 7 slots are filled, so the answer ends at 4 references and the
        // placeholder at 1 + 4 = 5.
        EXPECT_EQ(placeholder->display_ref(), 1 + static_cast<int>(c.slots - c.filled.size()));
        EXPECT_EQ(res._cluster_allocations.size(), 1u);
        answer->rel_ref(nullptr);
        placeholder->rel_ref(nullptr);
    }
}

TEST_F(ScaleAcrossStepDataTest, SavedAllocationsStayAscendingOnePerDelta) {
    ScaleAcrossClusterResources& res = record()._cluster_resources;
    // Set so that the end of the test can show that clearing the allocations leaves both delta
    // lists alone.
    res._start_time_deltas = {0, 10, 20, 30};
    res._consume_time_deltas = {40};
    std::vector<MetaResourceAllocation*> made;
    // Saved out of order on purpose; the list must sort them as they come.
    for (int d : {30, 10, 20}) {
        made.push_back(allocationAt(d));
        res.saveMetaResourceAllocation(west, made.back());
    }
    ClusterMetaResourceAllocations* r = res.clusterAllocations(west);
    std::vector<int> order;
    for (MetaResourceAllocation* a : r->_saved_allocations) order.push_back(a->_start_time_delta);
    EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));

    // Has the same delta as made[2], the third one saved, which sits at index 1 of the sorted
    // list.
    MetaResourceAllocation* again = allocationAt(20);
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    res.saveMetaResourceAllocation(west, again);
    // The capture starts after the first three saves, and the replacement must log exactly this
    // one line.
    EXPECT_EQ(cap->lines(), std::vector<std::string>{"SA: saveMetaResourceAllocation(): replace mra at start_time_delta = 20\n"});
    ASSERT_EQ(r->_saved_allocations.size(), 3u);
    EXPECT_EQ(r->_saved_allocations[1], again);
    EXPECT_EQ(made[2]->display_ref(), 1);  // only the test's left on the replaced one
    EXPECT_EQ(res._cluster_allocations.size(), 1u);  // one record per cluster

    res.clearClusterAllocations();
    // A second clearing finds nothing and must not release any reference twice, which the count of
    // 1 below confirms.
    res.clearClusterAllocations();
    EXPECT_TRUE(res._cluster_allocations.empty());
    EXPECT_EQ(res._start_time_deltas, (std::vector<int>{0, 10, 20, 30}));
    EXPECT_EQ(res._consume_time_deltas, std::vector<int>{40});
    EXPECT_EQ(again->display_ref(), 1);
    for (MetaResourceAllocation* a : made) a->rel_ref(nullptr);
    again->rel_ref(nullptr);
}

}  // namespace
