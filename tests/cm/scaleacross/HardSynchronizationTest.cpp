// A local cluster's stop before each examined step while the main cluster has it synchronised:
// the step the main cluster names against the step the pass stands at, in queue order, on the
// idle scale-across steps and queue positions of a real pass set-up.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/scaleacross/MetaTransaction.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "support/BackfillPlacement.h"
#include "support/CapturePrinter.h"
#include "support/FixedClock.h"
#include "support/SpaceTable.h"
#include "support/Waiting.h"
#include "thread/Thread.h"

namespace {

constexpr time_t kNow = 1700000500;

// Keeps the lines and runs a hook on each, on the thread that logs it.
class HookPrinter : public CapturePrinter {
public:
    explicit HookPrinter(uint64_t flags) : CapturePrinter(flags) {}
    std::function<void(const std::string&)> hook;

protected:
    int write(const char* text, size_t len) override {
        const int n = CapturePrinter::write(text, len);
        if (hook) hook(std::string(text, len));
        return n;
    }
};

class LocalSynchronization : public BackfillSetting, protected SpaceTable {
protected:
    std::string settings() override {
        return "SCALE_ACROSS_SCHEDULING = TRUE\nSCALE_ACROSS_SCHEDULING_TIMEOUT = 7\nMULTICLUSTER = 1\n"
               "main: type = cluster\n    main_scale_across_cluster = TRUE\n"
               "east: type = cluster\n    local = TRUE\n    allow_scale_across_jobs = TRUE\n";
    }
    void SetUp() override {
        BackfillSetting::SetUp();
        ASSERT_TRUE(GnConfig::this_cluster->isScaleAcrossLocal());
        fresh();
        clock = std::make_unique<FixedClock>(kNow);
        Clock::set(clock.get());
        printer = new HookPrinter(kPlacementLog | D_TRACE);
        printer->get_ref();
        Printer::setDefPrinter(printer);
        for (const char* name : {"a", "b", "c"}) {
            cmStep* s = step(j, name);
            s->stepVars()->flags |= StepVars::SCALE_ACROSS;
            add(s);
        }
        add(step(j, "plain"));
        // The pass's set-up numbers the queue and gathers the idle scale-across steps.
        setUpPassAt(kNow);
        for (cmStep* s : all)
            if (s->stepVars()->isSet(StepVars::SCALE_ACROSS)) queued.push_back(s);
        std::sort(queued.begin(), queued.end(),
                  [](cmStep* x, cmStep* y) { return x->queue_position < y->queue_position; });
        ASSERT_EQ(queued.size(), 3u);
        ASSERT_EQ(process.scale_across_idle_steps.size(), 3u);
        for (cmStep* s : queued) s->getScaleAcross()._previous_T_NOW = 5;
    }
    void TearDown() override {
        process.dispatch_cycle_sync_timer.cancel();
        ScaleAcrossSynchronization::instance() = ScaleAcrossSynchronization();
        Printer::setDefPrinter(&*log);
        printer->rel_ref();
        Clock::set(nullptr);
        fresh();
        BackfillSetting::TearDown();
    }

    // The main cluster has this cluster synchronised on the step of that id ("" the dispatch
    // cycle), its answer given; the dispatch-cycle timer runs, as the order armed it.
    void synchronizedOn(const std::string& id) {
        ScaleAcrossSynchronization& sync = ScaleAcrossSynchronization::instance();
        sync._synchronized = true;
        sync._synchronized_step_id = id.c_str();
        process.dispatch_cycle_sync_timer.enable(7000, &process.dispatch_cycle_sync_event);
    }
    // The stop before `at`, as the queue pass makes it: on the dispatch thread, which holds the
    // process-wide control and the pass's locks.
    void stopAt(cmStep* at) {
        static const char* const fn = "LocalSynchronization::stopAt";
        printer->clear();
        Thread::gainControl();
        gn_lock_write(process.serverpath.lock, fn, "serverpath");
        underQueues([&] {
            int rc = 0;
            time_t deadline = 0;
            hard->processScaleAcrossSynchronization(at, rc, deadline, nullptr);
        });
        gn_lock_release(process.serverpath.lock, fn, "serverpath");
        Thread::loseControl();
        text = printer->all();
    }
    bool inOrder(const std::vector<std::string>& lines) const {
        size_t from = 0;
        for (const std::string& l : lines) {
            from = text.find(l, from);
            if (from == std::string::npos) return false;
            from += l.size();
        }
        return true;
    }
    static std::string id(cmStep* s) { return s->id().c_str(); }
    static std::string position(cmStep* s) { return std::to_string(s->queue_position); }

    std::unique_ptr<FixedClock> clock;
    HookPrinter* printer = nullptr;
    std::vector<cmStep*> queued;  // the scale-across steps in queue order
};

}  // namespace

// Named step equal to the one the pass stands at: it is examined (the stop returns); named step
// further down: the pass goes on and the named step keeps its values until it is reached.
TEST_F(LocalSynchronization, TheNamedStepOrOneFurtherDownLetsThePassGoOn) {
    cmStep* x = queued[1];
    synchronizedOn(id(x));
    stopAt(x);
    EXPECT_TRUE(inOrder(
        {"SA: LOCAL is synchronized, step " + id(x) + " is scale-across. Will wait for orders from main.\n",
         "SA: synchronizing on step " + id(x) + " queue_position " + position(x) + " which is the current step\n",
         "processScaleAcrossSynchronization: Exiting("}))
        << text;
    EXPECT_EQ(x->wall_clock_extension, 120);
    EXPECT_EQ(x->getScaleAcross()._previous_T_NOW, 0);

    cmStep* below = queued[2];
    cmStep* at = queued[0];
    synchronizedOn(id(below));
    stopAt(at);
    EXPECT_TRUE(inOrder({"SA: synchronizing on step " + id(below) + " queue_position " + position(below) +
                         " which is below current step " + id(at) + " queue_position " + position(at) + "\n"}))
        << text;
    EXPECT_EQ(below->wall_clock_extension, 0);
    EXPECT_EQ(below->getScaleAcross()._previous_T_NOW, 5);
    EXPECT_EQ(at->wall_clock_extension, 0);
    EXPECT_FALSE(inOrder({"BF PR: do_dispatching considering "})) << text;
    EXPECT_STREQ(ScaleAcrossSynchronization::instance()._synchronized_step_id.c_str(), id(below).c_str());
}

// Named step further up: it is scheduled at once with its run-time extension of 120 s; when the
// main cluster moves on to the dispatch cycle the pass waits at X again, and it goes on once
// the main cluster names X.
TEST_F(LocalSynchronization, AStepFurtherUpIsScheduledAtOnceAndThePassWaitsAgain) {
    cmStep* above = queued[0];
    cmStep* x = queued[2];
    synchronizedOn(id(above));
    // The main cluster's next order, the dispatch cycle, arrives while the step is scheduled.
    std::atomic<bool> moved{false};
    printer->hook = [&](const std::string& line) {
        if (!moved && line.find("BF PR: do_dispatching considering " + id(above)) != std::string::npos) {
            ScaleAcrossSynchronization::instance()._synchronized_step_id = "";
            moved = true;
        }
    };
    // Then it names X, as the inbound side does: under the control and the negotiator's lock.
    std::thread main([&] {
        ASSERT_TRUE(waitUntil(
            [&] {
                return moved &&
                       printer->all().find("SA: synchronize requested on [dispatch cycle]\n") != std::string::npos;
            },
            20000));
        Thread::gainControl();
        gn_lock_write(process._scale_across_lock, "main", "_scale_across_lock");
        ScaleAcrossSynchronization::instance()._synchronized_step_id = id(x).c_str();
        process.dispatch_cycle_sync.post(nullptr);
        gn_lock_release(process._scale_across_lock, "main", "_scale_across_lock");
        Thread::loseControl();
    });
    stopAt(x);
    main.join();
    printer->hook = nullptr;
    EXPECT_TRUE(inOrder(
        {"SA: synchronizing on step " + id(above) + " queue_position " + position(above) +
             " which is above current step " + id(x) + " queue_position " + position(x) + "\n",
         "BF PR: do_dispatching considering " + id(above) + "\n", "SA: synchronize requested on [dispatch cycle]\n",
         "SA: synchronizing on step " + id(x) + " queue_position " + position(x) + " which is the current step\n"}))
        << text;
    EXPECT_EQ(above->wall_clock_extension, 120);
    EXPECT_EQ(above->getScaleAcross()._previous_T_NOW, 0);
    EXPECT_EQ(x->wall_clock_extension, 120);
    EXPECT_FALSE(inOrder({"timed out waiting for synchronize order"})) << text;
}

// A named step that is not among the pass's idle scale-across steps releases the
// synchronisation; the pass goes on without waiting.
TEST_F(LocalSynchronization, ANamedStepThatIsNotHeldReleasesTheSynchronisation) {
    synchronizedOn("schedd.example.9.0");
    stopAt(queued[1]);
    EXPECT_TRUE(
        inOrder({"SA: ERROR: can not proceed under synchronization: step schedd.example.9.0 not found. "
                 "Releasing synchronization.\n",
                 "SA: unsynchronize [dispatch cycle]\n", "processScaleAcrossSynchronization: Exiting("}))
        << text;
    EXPECT_FALSE(ScaleAcrossSynchronization::instance()._synchronized);
    EXPECT_TRUE(ScaleAcrossSynchronization::instance()._synchronized_step_id.empty());
    EXPECT_EQ(queued[1]->wall_clock_extension, 0);
}

// A main pass with nobody enrolled: nothing is sent and the pass's reference instant stays.
TEST_F(LocalSynchronization, NoClusterToAskLeavesTheReferenceInstant) {
    process.dispatch_cycle_sync.clear();
    process.scale_across_time_base = 1234;
    printer->clear();
    hard->synchronizeWithLocalClusters(nullptr);
    text = printer->all();
    EXPECT_TRUE(inOrder({"SA: No synchronization required in this dispatch cycle\n"})) << text;
    EXPECT_FALSE(inOrder({"SA: Synchronize with locals"})) << text;
    EXPECT_EQ(process.scale_across_time_base, 1234);
    EXPECT_FALSE(ScaleAcrossSynchronization::instance()._synchronized);
}
