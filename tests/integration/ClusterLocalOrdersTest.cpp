// A local cluster serving the main cluster's orders for a scale-across step, on the backfill
// scheduler of a ClusterSet (main, east; east serves class small on east-n1 and east-n2, two
// initiators each). The real main central manager distributes the job to east and is then
// stopped; the test peer (tests/support/metapeer), as the main's central-manager host gn-main,
// takes its place: it listens at gn-main's address on the central managers' port, synchronises
// east on the step, sends the orders with the real classes and prints the answers it receives.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/ClusterSet.h"
#include "support/LogText.h"
#include "util/cstr.h"

namespace {

const char kNoFuture[] = " attempted for TopDog but no future resources from this cluster are required.\n";

class ClusterLocalOrdersTest : public ::testing::Test {
protected:
    void startSet(const std::string& globals = "", const std::string& stanzas = "", int timeout = 60) {
        set_ = std::make_unique<ClusterSet>(2);
        set_->scheduler = "BACKFILL";
        set_->machines_per_cluster = 2;
        set_->scale_across_timeout = timeout;
        set_->cm_debug = "D_FULLDEBUG D_COMMAND D_SCALEACROSS D_SCHED";
        set_->globals = globals;
        // No machine serves class big.
        set_->stanzas = "big: type = class\n" + stanzas;
        ASSERT_TRUE(set_->startForCase(true));
    }
    void TearDown() override {
        if (set_) {
            EXPECT_FALSE(has(set_->output(), "Sanitizer")) << set_->output();
        }
        EXPECT_FALSE(has(peer_output_, "Sanitizer")) << peer_output_;
    }
    ClusterSet::Cluster& c(const char* name) { return set_->cluster(name); }

    // Submits a job on the cluster (a scale-across one for east when `scale_across`); its first
    // step's id.
    std::string submit(const char* cluster, const std::string& keywords, bool scale_across) {
        const std::string file = files_.file("job" + std::to_string(jobs_++) + ".cmd");
        std::ofstream(file) << "#!/bin/sh\n" << keywords << "sleep 600\n";
        std::vector<std::string> args;
        if (scale_across) args = {"-S", "-X", "east"};
        args.push_back(file);
        const CommandResult s = set_->command(c(cluster), "gnsubmit", args);
        const std::string prefix = "gnsubmit: The job \"";
        const size_t at = s.out.find(prefix);
        EXPECT_NE(at, std::string::npos) << s.out << s.err;
        if (at == std::string::npos) return std::string();
        const size_t from = at + prefix.size();
        return s.out.substr(from, s.out.find('"', from) - from) + ".0";
    }

    // A scale-across step of two nodes of one task each (the class given), arrived on east; then
    // the main central manager is stopped, so that the peer can be gn-main.
    std::string distributedStep(const std::string& cls = "small") {
        const size_t at = set_->cmMark("main");
        const std::string step = submit(
            "main", "#GN class = " + cls + "\n#GN node_min = 2\n#GN tasks_per_node = 1\n#GN wall_clock_limit = 5:00\n",
            true);
        EXPECT_TRUE(set_->cmLogs("main", {"SA: ScaleAcrossStepCluster::state(" + step + ", east) SENT->RECEIVED\n"}, at));
        c("main").cm.child().stop(SIGTERM);
        return step;
    }

    // The peer as gn-main, sending to east and listening at gn-main's address: east synchronised
    // on the dispatch cycle, then on the step, then the arguments, then released. Its output.
    // East takes the orders once it holds the synchronisation on the step, which it does as
    // soon as that order is in; its answers may come late: one it owed the stopped main is
    // retried first, after the queue's retry delay (30 s), which the time-out must outlast.
    std::string mainPeer(const std::string& step, const std::vector<std::string>& orders, bool release = true) {
        std::vector<std::string> args = {"-n", "gn-main", "-t", "east", "-L",
                                         c("main").address + ":" + std::to_string(set_->streamPort()),
                                         "OrderSynchronize", "send", "OrderSynchronize:" + step, "send"};
        args.insert(args.end(), orders.begin(), orders.end());
        if (release) args.push_back("OrderUnSynchronize");
        const CommandResult r =
            CommandRun::run(DaemonChild::program("tests/test_meta_peer"), args, set_->commandEnv(c("main")));
        peer_output_ += r.out + r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.out;
    }
    static std::string order(const std::string& step, const std::string& what) {
        return "OrderForScheduling:" + step + "/" + what;
    }
    static std::string maxSubStep(const std::string& step, const std::string& deltas) {
        return order(step, "MaxSubStep=" + deltas);
    }
    std::string eastLog(size_t from) { return c("east").cm.logText().substr(from); }

    std::unique_ptr<ClusterSet> set_;
    TempDir files_;
    std::string peer_output_;
    int jobs_ = 0;
};

}  // namespace

// Idle machines: a start now ([0], and [0, 300], which asks for now as well) is one share of
// deltas 0 with one group of the two nodes; future starts [120, 300] fit at both, on one probe
// space that a second such order moves again rather than adding another. An unassign order in
// the envelope only draws the warning; an assignment for a start no attempt was kept for logs
// the error with its start time and assigns nothing, so the start order that follows starts
// nothing and the step stays idle. The main cluster's synchronisation on the dispatch cycle
// ends the run, with the probe space given back unused, and holds east on the cycle.
TEST_F(ClusterLocalOrdersTest, AnIdleClusterOffersItsMachinesNowAndAtFutureStarts) {
    startSet();
    const std::string step = distributedStep();
    const size_t east = set_->cmMark("east");
    const std::string out =
        mainPeer(step, {maxSubStep(step, "0"), "wait:MaxSubStep", maxSubStep(step, "0,300"), "wait:MaxSubStep",
                        maxSubStep(step, "120,300"), "wait:MaxSubStep", maxSubStep(step, "120,300"), "wait:MaxSubStep",
                        order(step, "UnassignResources"), order(step, "AssignResources=50"),
                        order(step, "StartStep=1000"), "send", "OrderSynchronize"},
                 false);
    const std::string now = "received MaxSubStep for " + step + ": 1 allocations\n  allocation 0/0: 1 groups, 2 nodes, 2 tasks\n";
    const std::string future = "received MaxSubStep for " + step +
                               ": 2 allocations\n  allocation 120/120: 1 groups, 2 nodes, 2 tasks\n"
                               "  allocation 300/300: 1 groups, 2 nodes, 2 tasks\n";
    EXPECT_TRUE(inOrder(out, {now, now, future, future, "finished\n"})) << out;

    ASSERT_TRUE(set_->cmLogs("east",
                             {"SA: This cluster is a LOCAL cluster.\n", "SA: START_TIME_DELTA[0] = 120 maps to START_TIME = ",
                              "SA: START_TIME_DELTA[1] = 300 maps to START_TIME = ",
                              "SA: WARNING in void Hard::schedule_scale_across_step_local(cmStep*): Received unhandled "
                              "order UnassignResources for step " + step + ".\n",
                              "SA: ERROR: MetaOrderAssignStep expected acc at T=",
                              "SA: MetaOrderStartStep(" + step + ") ERROR - no share of the step was assigned; it is not "
                              "started.\n",
                              "SA: TD step " + step + kNoFuture, "SA: Hard::schedule_scale_across_step_local() DONE.\n",
                              "SA: LOCAL queued MetaResponseSynchronize() to main.\n"},
                             east));
    const std::string log = eastLog(east);
    // The main cluster moving on to the dispatch cycle ends the run, and east stays synchronised
    // on the cycle: it answers that order at its next stop.
    EXPECT_FALSE(has(log, "SA: timeout waiting for orders")) << log;
    // One probe space for the run's two future orders, moved to each start.
    const size_t from = log.find("SA: processing ScheduleMaxSubStep for " + step);
    const std::string run = log.substr(from, log.find("SA: Hard::schedule_scale_across_step_local() DONE.\n") - from);
    EXPECT_EQ(count(run, "BF PR: VR add  V"), 1) << run;
    EXPECT_GE(count(run, "BF PR: VR move V"), 4) << run;
    // [0, 300] asks for now: 300 maps to no start time outside the future orders.
    EXPECT_EQ(count(log, "SA: START_TIME_DELTA[1] = 300"), 2) << log;
    EXPECT_FALSE(has(log, "BF PR: addStartingCMStep(" + step + ")")) << log;
    EXPECT_FALSE(has(log, "SA: MetaOrderAssignResources(" + step + ")")) << log;
    // The error names the absolute start, 50 seconds after the reference instant.
    const std::string error = "SA: ERROR: MetaOrderAssignStep expected acc at T=";
    const size_t at = log.find(error) + error.size();
    EXPECT_GT(std::stol(log.substr(at)), 1000000000L) << log.substr(at, 40);
}

// A start now in one run: the share is assigned ("NOW"), the start order hands the step to the
// coordinator with the ordered dispatch time, and the main's job-queue daemon, which forwarded
// the job to east, gets the local cluster's start order (109) naming both machines.
TEST_F(ClusterLocalOrdersTest, AShareAssignedNowStartsOnTheStartOrder) {
    startSet();
    const std::string step = distributedStep();
    const size_t east = set_->cmMark("east");
    const size_t schedd = set_->scheddMark("main");
    const int dispatch = 1900000000;
    const std::string out = mainPeer(step, {maxSubStep(step, "0"), "wait:MaxSubStep", order(step, "AssignResources=0"),
                                            order(step, "StartStep=" + std::to_string(dispatch)), "send"});
    EXPECT_TRUE(has(out, "received MaxSubStep for " + step + ": 1 allocations\n")) << out;
    char when[64];
    ASSERT_TRUE(set_->cmLogs(
        "east",
        {"SA: MetaOrderAssignResources(" + step + ") NOW\n",
         "SA: MetaOrderStartStep(" + step + ") dispatch_time = " + std::to_string(dispatch) + "\n",
         "BF PR: addStartingCMStep(" + step + ")\n",
         std::string("SA: requested time is \"") + NLS_Time_r(when, dispatch) + "\".\n"},
        east));
    ASSERT_TRUE(set_->scheddLogs("main",
                                 {"ScaleAcrossJobStart for step " + step + " from cluster east, dispatch time " +
                                  std::to_string(dispatch) + ", on machines "},
                                 schedd));
    const std::string log = DaemonChild::slurp(c("main").scheddLog()).substr(schedd);
    const std::string line = log.substr(log.find("ScaleAcrossJobStart for step " + step));
    const std::string first = line.substr(0, line.find('\n'));
    EXPECT_TRUE(has(first, " east-n1") && has(first, " east-n2")) << first;
}

// East's machines busy until about 200 seconds from now: [120, 300] fits only at 300. The
// assignment at 300 holds the share there as a persistent top dog, which the next pass keeps;
// the next run's aid measures from the reference instant of the run that made the hold.
TEST_F(ClusterLocalOrdersTest, AFutureShareIsHeldAsAPersistentTopDog) {
    startSet();
    size_t east = set_->cmMark("east");
    const std::string busy =
        submit("east", "#GN node_min = 2\n#GN tasks_per_node = 2\n#GN wall_clock_limit = 3:20\n", false);
    ASSERT_TRUE(set_->cmLogs("east", {"step " + busy + " dispatch time is "}, east));
    const std::string step = distributedStep();
    east = set_->cmMark("east");
    std::string out = mainPeer(step, {order(step, "SchedulingAid=-1"), "wait:SchedulingAid", maxSubStep(step, "120,300"),
                                      "wait:MaxSubStep", order(step, "AssignResources=300"), "send"});
    EXPECT_TRUE(inOrder(out, {"received SchedulingAid for " + step + ": consumes [] releases [",
                              "received MaxSubStep for " + step +
                                  ": 1 allocations\n  allocation 300/300: 1 groups, 2 nodes, 2 tasks\n"}))
        << out;
    ASSERT_TRUE(set_->cmLogs("east",
                             {"SA: TD T_NOW = ", "SA: MetaOrderAssignResources(" + step + ") SCALE_ACROSS_TOP_DOG in V",
                              "SA: Hard::schedule_scale_across_step_local() DONE.\n",
                              "TD: Restore persistent top-dog " + step + "\n"},
                             east));
    std::string log = eastLog(east);
    EXPECT_FALSE(has(log, kNoFuture)) << log;
    const std::string aid = "SA: TD T_NOW = ";
    const std::string first_now = log.substr(log.find(aid) + aid.size(), 10);

    // The next run: the hold is given back at the synchronisation on the step, and the aid
    // takes the main's delta from the previous reference instant.
    east = set_->cmMark("east");
    out = mainPeer(step, {order(step, "SchedulingAid=5"), "wait:SchedulingAid"});
    ASSERT_TRUE(set_->cmLogs("east", {aid + std::to_string(std::stol(first_now) + 5) + ", previous T_NOW = " + first_now +
                                          ", delta = 5, NOW = "},
                             east));
}

// The share held for a start 3 seconds on, with the main central manager stopped and the peer
// in its place: the synchronisation on the step gave it 120 s of run-time extension, by which
// east's passes, once the hold's start has passed, move it to the next second (the extension
// shrinking by the delay) instead of giving it up.
TEST_F(ClusterLocalOrdersTest, APassedPersistentTopDogMovesToTheNextSecond) {
    startSet();
    const std::string step = distributedStep();
    const size_t east = set_->cmMark("east");
    const std::string out =
        mainPeer(step, {maxSubStep(step, "3"), "wait:MaxSubStep", order(step, "AssignResources=3"), "send"});
    EXPECT_TRUE(has(out, "received MaxSubStep for " + step + ": 1 allocations\n  allocation 3/3:")) << out;
    ASSERT_TRUE(set_->cmLogs("east",
                             {"SA: MetaOrderAssignResources(" + step + ") SCALE_ACROSS_TOP_DOG in V",
                              "TD: TopDog " + step + " will persist across dispatch cycles\n",
                              "TD: adjust persistent top-dog fudge for step " + step + " from 120s to ",
                              "TD: start_time for persistent top-dog " + step + " is adjusted to "},
                             east))
        << eastLog(east);
    const std::string log = eastLog(east);
    EXPECT_FALSE(has(log, "TD: top-dog " + step + " can not be restored.")) << log;
    EXPECT_FALSE(has(log, "TD: remaining persistent fudge of 0s")) << log;
}

// Future starts while this cluster may hold no further top dog, by the global limit or by the
// class's: an empty answer and the limit's line, and no start time is tried; the aid is empty
// with its flag set.
TEST_F(ClusterLocalOrdersTest, AtTheTopDogLimitFutureStartsGetAnEmptyAnswer) {
    struct Case {
        const char* globals;
        const char* stanzas;
        const char* line;
        const char* aid;
    } cases[] = {
        {"MAX_TOP_DOGS = 0\n", "", "SA: TD This step can not become a top-dog. Global MAX_TOP_DOGS limit of 0 reached.\n",
         "SA: SchedulingAid will be empty: Global MAX_TOP_DOGS limit of 0 reached.\n"},
        {"", "default: type = class\n    max_top_dogs = 0\n",
         "SA: TD This step can not become a top-dog. MAX_TOP_DOGS limit of 0 reached for class \"small\".\n",
         "SA: SchedulingAid will be empty: MAX_TOP_DOGS limit of 0 reached for class \"small\".\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        startSet(k.globals, k.stanzas);
        const std::string step = distributedStep();
        const size_t east = set_->cmMark("east");
        const std::string out = mainPeer(step, {maxSubStep(step, "120,300"), "wait:MaxSubStep",
                                                order(step, "SchedulingAid=-1"), "wait:SchedulingAid"});
        EXPECT_TRUE(inOrder(out, {"received MaxSubStep for " + step + ": 0 allocations\n",
                                  "received SchedulingAid for " + step + ": consumes [] releases [] flags 1\n"}))
            << out;
        ASSERT_TRUE(
            set_->cmLogs("east", {k.line, k.aid, "SA: Hard::schedule_scale_across_step_local() DONE.\n"}, east));
        const std::string log = eastLog(east);
        EXPECT_FALSE(has(log, "SA: START_TIME_DELTA[")) << log;
        set_.reset();
    }
}

// A step the pass passes over (no machine of east serves class big) while east is synchronised
// on it: its maximal sub-step and aid orders are answered empty until the step's time-out
// (8 s) ends the synchronisation.
TEST_F(ClusterLocalOrdersTest, OrdersForAStepThePassSkippedAreAnsweredEmptyUntilTheTimeOut) {
    startSet("", "", 8);
    const std::string step = distributedStep("big");
    const size_t east = set_->cmMark("east");
    const std::string out = mainPeer(
        step, {maxSubStep(step, "0"), order(step, "SchedulingAid=-1"), "wait:MaxSubStep", "wait:SchedulingAid"}, false);
    EXPECT_TRUE(inOrder(out, {"received MaxSubStep for " + step + ": 0 allocations\n",
                              "received SchedulingAid for " + step + ": consumes [] releases [] flags 0\n"}))
        << out;
    ASSERT_TRUE(set_->cmLogs("east", {"SA: timeout waiting for orders for step " + step + "\n"}, east));
    const std::string log = eastLog(east);
    EXPECT_FALSE(has(log, "SA: This cluster is a LOCAL cluster.\n")) << log;
}
