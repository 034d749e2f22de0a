// The main cluster starting a scale-across step across its local clusters, on the backfill
// scheduler of a ClusterSet (main, east, west; east and west each serve class small on one
// machine of two initiators). A job submitted on main with -S -X "east west" is distributed,
// the main pass synchronises both clusters on the step, asks each for its largest part now,
// splits the step over the offers and orders each chosen cluster to take and start its share.
// A cancel that reaches a local cluster's copy of the step is passed on to the main cluster.
// Each decision on the step ends with its statistics line: its round trips and its time.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "stream/GnStream.h"
#include "support/ClusterSet.h"
#include "support/LogText.h"
#include "support/Waiting.h"
#include "trans/OutboundTransAction.h"

namespace {

// A master's word to its job-queue daemon that the central manager is up (67): the central
// manager's name; no answer.
class CmNotify : public OutboundTransAction {
public:
    explicit CmNotify(const std::string& holder) : OutboundTransAction(67, GN_STREAM_SOCKET), holder_(holder.c_str()) {}
    void do_command() override {
        stream->encode();
        status = stream->route(holder_) && stream->endofrecord(TRUE);
    }
    int reInit(int) override { return 0; }

private:
    string holder_;
};

class ClusterMainStartTest : public ::testing::Test {
protected:
    void startSet(const std::string& globals = "", const std::string& stanzas = "") {
        set_ = std::make_unique<ClusterSet>(3);
        set_->scheduler = "BACKFILL";
        // The main's job-queue daemon runs the shares on the local clusters' machines.
        set_->machine_daemons = true;
        set_->scale_across_timeout = 30;
        set_->cm_debug = "D_FULLDEBUG D_COMMAND D_SCALEACROSS D_SCHED D_NEGOTIATE";
        set_->globals = globals;
        set_->stanzas = stanzas;
        ASSERT_TRUE(set_->startForCase(true));
    }
    void TearDown() override {
        if (!set_) return;
        // A paused central manager goes on, so that it can stop; a stopped one has no pid.
        for (const char* name : {"main", "east", "west"})
            if (const pid_t pid = c(name).cm.child().pid(); pid > 0) ::kill(pid, SIGCONT);
        EXPECT_FALSE(has(set_->output(), "Sanitizer")) << set_->output();
    }
    ClusterSet::Cluster& c(const char* name) { return set_->cluster(name); }

    // Submits on main a scale-across job for east and west of `nodes` nodes, `tasks` tasks each;
    // the step's id.
    std::string submitStep(int nodes, const std::string& body = "sleep 2\n", int tasks = 1,
                           const std::string& clusters = "east west") {
        std::string why;
        const std::string job = set_->submit(c("main"),
                                             "#!/bin/sh\n#GN class = small\n#GN node_min = " + std::to_string(nodes) +
                                                 "\n#GN tasks_per_node = " + std::to_string(tasks) +
                                                 "\n#GN wall_clock_limit = 5:00\n" + body,
                                             {"-S", "-X", clusters}, why);
        EXPECT_FALSE(job.empty()) << why;
        return job.empty() ? job : job + ".0";
    }
    std::string mainLog(size_t from) { return c("main").cm.logText().substr(from); }
    // What the statistics line of the decision on the step that logged `mark` (in the main log
    // from `from`) tells: the fields read (6 when both the now decision and the search were
    // made, 4 when the search was not), its times and its round trips.
    struct Decision {
        int fields = 0;
        long long total_us = -1, waited_us = -1;
        int sync = -1, now = -1, aid = -1, search = -1;
        std::string line;
    };
    Decision decision(size_t from, const std::string& step, const std::string& mark) {
        const std::string log = mainLog(from);
        const std::string head = "SA: Step " + step + " decided in ";
        Decision d;
        const size_t at = log.find(head, log.find(mark));
        if (at == std::string::npos) return d;
        d.line = log.substr(at, log.find('\n', at) - at);
        d.fields = std::sscanf(d.line.c_str() + head.size(),
                               "%lld us, %lld us of it waiting on the local clusters; round trips: synchronisation %d, "
                               "now decision %d, scheduling aid %d, top-dog search %d.",
                               &d.total_us, &d.waited_us, &d.sync, &d.now, &d.aid, &d.search);
        return d;
    }
    // A release directory whose bin/ holds the built `command`, for RELEASEDIR.
    std::string releaseWith(const std::string& command) {
        std::filesystem::create_directory(release_.file("bin"));
        std::filesystem::create_symlink(CommandRun::program(command), release_.file("bin/" + command));
        return release_.path();
    }
    // The ST column of the step in the main cluster's gnq listing ("" when it is not listed).
    std::string state(const std::string& step) { return set_->stepState(c("main"), step); }

    TempDir release_;
    std::unique_ptr<ClusterSet> set_;
};

}  // namespace

// One idle machine on each local cluster: the step of two nodes is split one node to east and
// one to west; each gets its assignment and the start order and starts its share, and the main
// step's start order names exactly those two run clusters. The main's job-queue daemon starts
// each share on its cluster's machine and reports it there; the main cluster hears the step
// started once both shares run, and completed once both have ended. While it runs it holds the
// main's class initiators, so a second such step waits; once it has gone the second starts,
// which the main's limits of two tasks for the class, the user and the group allow only when
// the first gave its tasks back.
TEST_F(ClusterMainStartTest, ATwoNodeStepRunsOnEastAndWestToItsEnd) {
    startSet("", "default: type = class\n    max_total_tasks = 2\ndefault: type = user\n    max_total_tasks = 2\n"
                 "default: type = group\n    max_total_tasks = 2\n");
    ASSERT_FALSE(HasFatalFailure());
    const size_t schedd = set_->scheddMark("main");
    const size_t east = set_->cmMark("east"), west = set_->cmMark("west"), main = set_->cmMark("main");
    // Each task notes that it ran, then waits for the test's word (bounded, so that a failed
    // case leaves no task behind).
    const std::string ran = c("main").dir().file("ran"), go = c("main").dir().file("go");
    const std::string body = "echo task >> " + ran + "\ni=0\nwhile [ ! -f " + go +
                             " ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n";
    const std::string step = submitStep(2, body);
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(set_->cmLogs("main",
                             {"SA: This cluster is the MAIN cluster.\n", "SA: Scheduling " + step + " on following local clusters:\n",
                              "SA: everything arrived for " + step + "\n", "SA: Solution found for step " + step + "\n",
                              "SA: MetaScheduler::assign_step_main() queue MetaOrderAssignResources to cluster ",
                              "BF PR: addStartingCMStep(" + step + ")\n", "SA: start_step() add cluster ",
                              "SA: Timer canceled for " + step + ".\n", "SA: Hard::schedule_scale_across_step_main() DONE.\n",
                              "SA: Step " + step + " decided in "},
                             main));
    // The start took the synchronisation and the one order for now; no search was made.
    const Decision d = decision(main, step, "SA: Solution found for step " + step + "\n");
    EXPECT_EQ(d.fields, 4) << d.line;
    EXPECT_EQ(d.sync, 1) << d.line;
    EXPECT_EQ(d.now, 1) << d.line;
    EXPECT_TRUE(has(d.line, ", scheduling aid not made, top-dog search not made.")) << d.line;
    EXPECT_GE(d.waited_us, 0) << d.line;
    EXPECT_LE(d.waited_us, d.total_us) << d.line;
    // The decision that started the step (a later pass may decide it again).
    std::string log = mainLog(main);
    log = log.substr(0, log.find("SA: Hard::schedule_scale_across_step_main() DONE.\n",
                                 log.find("SA: Solution found for step " + step + "\n")));
    EXPECT_EQ(count(log, "SA: start_step() add cluster "), 2) << log;
    EXPECT_TRUE(has(log, "SA: start_step() add cluster east to run clusters\n")) << log;
    EXPECT_TRUE(has(log, "SA: start_step() add cluster west to run clusters\n")) << log;
    EXPECT_TRUE(has(log, "queue MetaOrderAssignResources to cluster east, tasks/nodes [1/1], start_time_delta 0\n")) << log;
    EXPECT_TRUE(has(log, "queue MetaOrderAssignResources to cluster west, tasks/nodes [1/1], start_time_delta 0\n")) << log;

    EXPECT_TRUE(waitUntil([&] { return state(step) == "R"; }, ClusterSet::kWaitMs)) << state(step);
    for (const char* local : {"east", "west"}) {
        SCOPED_TRACE(local);
        EXPECT_TRUE(set_->cmLogs(local,
                                 {"SA: MetaOrderAssignResources(" + step + ") NOW\n",
                                  "SA: MetaOrderStartStep(" + step + ") dispatch_time = ",
                                  "BF PR: addStartingCMStep(" + step + ")\n"},
                                 local == std::string("east") ? east : west));
        // Its execution daemon runs the share's task for the main's job-queue daemon.
        EXPECT_TRUE(ClusterSet::logs(
            c(local).startdLog(),
            {"Step " + step + " of ", " from " + c("main").host + ": its job command file, 1 task instances"}, 0));
        EXPECT_TRUE(set_->scheddLogs("main",
                                     {"ScaleAcrossJobStart for step " + step + " from cluster " + local,
                                      std::string("on machines ") + local + "-n1.\n"},
                                     schedd));
        EXPECT_TRUE(set_->scheddLogs(
            "main", {"JobStarted (9) for step " + step + " queued to cluster " + local + ".\n"}, schedd));
        EXPECT_TRUE(set_->cmLogs(local, {"GN: Step " + step + ": Running from Schedd\n"},
                                 local == std::string("east") ? east : west));
    }
    EXPECT_EQ(count(DaemonChild::slurp(ran), "task\n"), 2) << DaemonChild::slurp(ran);
    EXPECT_TRUE(set_->cmLogs("main", {"GN: Step " + step + ": Running from Schedd\n"}, main));
    // While it runs, its two tasks hold the class's initiators.
    const size_t during = set_->cmMark("main");
    const std::string next = submitStep(2, body);
    ASSERT_FALSE(next.empty());
    EXPECT_TRUE(set_->cmLogs("main", {"SA: global resources check did not pass for step " + next + "."}, during));
    // The step's message is set at the end of its decision, after the check's line.
    CommandResult q;
    EXPECT_TRUE(waitUntil(
        [&] {
            q = set_->command(c("main"), "gnq", {"-s", next});
            return has(q.out, "Not enough class initiators to start step " + next + ", initiators available = 0");
        },
        ClusterSet::kWaitMs))
        << q.out << q.err;

    const size_t after = set_->cmMark("main");
    std::ofstream(go) << "go\n";
    EXPECT_TRUE(waitUntil([&] { return state(step).empty(); }, ClusterSet::kWaitMs)) << state(step);
    for (const char* local : {"east", "west"}) {
        SCOPED_TRACE(local);
        EXPECT_TRUE(set_->scheddLogs(
            "main", {"JobCompleted (10) for step " + step + " queued to cluster " + local + ".\n"}, schedd));
        EXPECT_TRUE(set_->cmLogs(local, {"GN: Step " + step + ": Completed from Schedd\n"},
                                 local == std::string("east") ? east : west));
    }
    // Once it has gone, the waiting step gets the tasks back and starts.
    EXPECT_TRUE(set_->cmLogs(
        "main", {"GN: Step " + step + ": Completed from Schedd\n", "SA: Solution found for step " + next + "\n"}, after));
    EXPECT_TRUE(waitUntil([&] { return state(next).empty(); }, ClusterSet::kWaitMs)) << state(next);
}

// East stops while the started step is still Pending on main (the main's job-queue daemon holds
// back its starting, started and completed reports): east is marked down, west's arrival state goes back
// to SENT, as west must confirm the step again, and the step's job-queue daemon hears that east
// went down with the step.
TEST_F(ClusterMainStartTest, EastStoppedWhileTheStepIsPendingSendsTheClusterDownNotice) {
    startSet("SCHEDD_TEST_CONTROLS = hold_reports=114,9,10\n");
    ASSERT_FALSE(HasFatalFailure());
    const size_t main = set_->cmMark("main"), schedd = set_->scheddMark("main");
    const std::string step = submitStep(2);
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(set_->scheddLogs("main",
                                 {"ScaleAcrossMainJobStart for step " + step,
                                  "JobStarted (9) for step " + step + " held back (test control).\n"},
                                 schedd));
    EXPECT_EQ(state(step), "P");
    const size_t down = set_->cmMark("main");
    c("east").cm.stop(SIGTERM);
    ASSERT_TRUE(set_->markedDown("east", down));
    EXPECT_TRUE(set_->cmLogs("main", {"SA: ScaleAcrossStepCluster::state(" + step + ", west) RECEIVED->SENT\n"}, down));
    EXPECT_TRUE(set_->scheddLogs("main", {"Order ClusterDown (187) from ", ": cluster east, steps " + step + ".\n"},
                                 schedd));
    EXPECT_TRUE(has(mainLog(main), "SA: Solution found for step " + step + "\n"));
}

// The main's job-queue daemon holds back the shares' starting and started reports; once the
// control is lifted (its configuration read again), each goes to the central manager of the
// share's cluster, where it was bound, and the step runs on both clusters.
TEST_F(ClusterMainStartTest, HeldShareReportsGoToTheirOwnClustersOnceReleased) {
    const std::string controls = "SCHEDD_TEST_CONTROLS = hold_reports=114,9\n";
    startSet(controls);
    ASSERT_FALSE(HasFatalFailure());
    const size_t schedd = set_->scheddMark("main"), east = set_->cmMark("east"), west = set_->cmMark("west");
    const std::string step = submitStep(2, "sleep 5\n");
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(set_->scheddLogs("main", {"JobStarted (9) for step " + step + " held back (test control).\n"}, schedd));
    EXPECT_EQ(state(step), "P");

    const std::string file = c("main").dir().configFile();
    std::string config = DaemonChild::slurp(file);
    const size_t at = config.find(controls);
    ASSERT_NE(at, std::string::npos) << config;
    config.replace(at, controls.size(), "SCHEDD_TEST_CONTROLS =\n");
    std::ofstream(file) << config;
    const size_t released = set_->scheddMark("main");
    ASSERT_EQ(::kill(c("main").schedd.pid(), SIGHUP), 0);
    for (const char* local : {"east", "west"}) {
        SCOPED_TRACE(local);
        EXPECT_TRUE(set_->scheddLogs(
            "main", {"JobStarted (9) for step " + step + " queued to cluster " + local + ".\n"}, released));
        EXPECT_TRUE(set_->cmLogs(local, {"GN: Step " + step + ": Running from Schedd\n"},
                                 local == std::string("east") ? east : west));
    }
    EXPECT_TRUE(waitUntil([&] { return state(step) == "R"; }, ClusterSet::kWaitMs)) << state(step);
}

// gncancel of east's copy of a running step: east's central manager leaves its copy alone and
// runs the installation's gncancel towards the main cluster, which removes the step; the main's
// job-queue daemon ends the shares' tasks on both machines and tells each cluster, and the step
// leaves main, east and west.
TEST_F(ClusterMainStartTest, ACancelOfEastsCopyIsForwardedToMainAndTheStepLeavesEveryCluster) {
    startSet("RELEASEDIR = " + releaseWith("gncancel") + "\n");
    ASSERT_FALSE(HasFatalFailure());
    const std::string ran = c("main").dir().file("ran");
    const std::string step = submitStep(2, "echo task >> " + ran + "\nsleep 60\n");
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(waitUntil([&] { return state(step) == "R"; }, ClusterSet::kWaitMs)) << state(step);
    ASSERT_TRUE(waitUntil([&] { return count(DaemonChild::slurp(ran), "task\n") == 2; }, ClusterSet::kWaitMs))
        << DaemonChild::slurp(ran);
    for (const char* local : {"east", "west"})
        ASSERT_TRUE(set_->cmLogs(local, {"GN: Step " + step + ": Running from Schedd\n"}, 0)) << local;

    const size_t main = set_->cmMark("main"), schedd = set_->scheddMark("main");
    const size_t marks[] = {set_->cmMark("east"), set_->cmMark("west")};
    const size_t startd_marks[] = {DaemonChild::fileSize(c("east").startdLog()),
                                   DaemonChild::fileSize(c("west").startdLog())};
    const CommandResult r = set_->command(c("east"), "gncancel", {step});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The request's transaction ends once the forwarded command has ended.
    const std::string generated = "SA: Generated cmd is " + release_.file("bin/gncancel") + " -X main " + step + "\n";
    ASSERT_TRUE(set_->cmLogs("east",
                             {"Got Remove command.\n", "SA: gncancel scale across step " + step + ".\n",
                              "SA: This is not the main cluster. will forward this command for scale across step " +
                                  step + " to the main cluster main. \n",
                              generated, "Transaction Remove (39) ended"},
                             marks[0]));
    std::string forwarding = c("east").cm.logText().substr(marks[0]);
    forwarding = forwarding.substr(0, forwarding.find("Transaction Remove (39) ended"));
    EXPECT_FALSE(has(forwarding, "SA: gncancel command has not been sent to the main central manager.\n"))
        << forwarding;
    EXPECT_FALSE(has(forwarding, "SA: popen() error!")) << forwarding;
    EXPECT_FALSE(has(forwarding, "Removed step " + step)) << forwarding;
    EXPECT_TRUE(set_->cmLogs("main",
                             {"Got Remove command.\n", "Removed step " + step + ", by user ",
                              "GN: Step " + step + ": Removed from Schedd\n"},
                             main));
    // The main's job-queue daemon ends the task on each cluster's machine and tells the cluster,
    // whose copy is removed then.
    const char* locals[] = {"east", "west"};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(locals[i]);
        EXPECT_TRUE(ClusterSet::logs(c(locals[i]).startdLog(),
                                     {"Step " + step + " removed: ", "Step " + step + " ended with wait status "},
                                     startd_marks[i]));
        EXPECT_TRUE(set_->scheddLogs(
            "main", {"JobRemoved (8) for step " + step + " queued to cluster " + locals[i] + ".\n"}, schedd));
        EXPECT_TRUE(set_->cmLogs(locals[i], {"GN: Step " + step + ": Removed from Schedd\n"}, marks[i]));
    }
    for (const char* name : {"main", "east", "west"})
        EXPECT_TRUE(waitUntil([&] { return set_->stepState(c(name), step).empty(); }, ClusterSet::kWaitMs))
            << name << ": " << set_->stepState(c(name), step);
}

// Three nodes where east and west have one machine each: the query shows what each cluster
// offers and why the step does not start, and no assignment leaves the main cluster.
TEST_F(ClusterMainStartTest, AStepTheClustersCannotHoldShowsTheSplitAndSendsNoOrder) {
    startSet();
    const size_t main = set_->cmMark("main");
    const std::string step = submitStep(3);
    ASSERT_TRUE(set_->cmLogs("main",
                             {"SA: everything arrived for " + step + "\n", "SA: NO SOLUTION IN V0 :-(\n",
                              "SA: NO SOLUTION after NOW and TOP-DOG for step " + step + "\n",
                              "SA: Timer canceled for " + step + ".\n", "SA: Hard::schedule_scale_across_step_main() DONE.\n"},
                             main));
    const CommandResult q = set_->command(c("main"), "gnq", {"-s", step});
    EXPECT_TRUE(inOrder(q.out, {"Cluster east: can provide 1 nodes with 1 tasks per node",
                                "Not enough resources to start now."}))
        << q.out << q.err;
    EXPECT_TRUE(has(q.out, "Cluster west: can provide 1 nodes with 1 tasks per node")) << q.out;
    const std::string log = mainLog(main);
    EXPECT_FALSE(has(log, "MetaOrderAssignResources to cluster")) << log;
    EXPECT_FALSE(has(log, "SA: Solution found for step")) << log;
}

// A requested cluster that the distribution left out is named in the step's query with the
// reason, before what the clusters the step went to offer.
TEST_F(ClusterMainStartTest, TheQueryNamesAClusterTheDistributionLeftOut) {
    startSet();
    const size_t main = set_->cmMark("main");
    const std::string step = submitStep(3, "sleep 2\n", 1, "east nosuch west");
    ASSERT_TRUE(set_->cmLogs("main",
                             {"SA: Distribute: Cluster nosuch: unknown cluster\n", "SA: everything arrived for " + step + "\n",
                              "SA: Hard::schedule_scale_across_step_main() DONE.\n"},
                             main));
    const CommandResult q = set_->command(c("main"), "gnq", {"-s", step});
    EXPECT_TRUE(inOrder(q.out, {"Cluster nosuch: unknown cluster", "Cluster east: can provide 1 nodes with 1 tasks per node",
                                "Not enough resources to start now."}))
        << q.out << q.err;
}

// The user's task limit on the main cluster stops the step while no top dog may be made (MAX_TOP_DOGS 0):
// nothing is exchanged with the local clusters for it, and its message says why.
TEST_F(ClusterMainStartTest, AFailedGlobalCheckAtTheTopDogLimitAsksNoCluster) {
    startSet("MAX_TOP_DOGS = 0\n", "default: type = user\n    max_total_tasks = 1\n");
    ASSERT_FALSE(HasFatalFailure());
    const size_t main = set_->cmMark("main");
    const std::string step = submitStep(2);
    ASSERT_TRUE(set_->cmLogs("main",
                             {"SA: global resources check did not pass for step " + step + ".",
                              "SA: TD This step can not become a top-dog. Global MAX_TOP_DOGS limit of 0 reached.\n",
                              "SA: NO SOLUTION after NOW and TOP-DOG for step " + step + "\n",
                              "SA: Timer canceled for " + step + ".\n", "SA: Hard::schedule_scale_across_step_main() DONE.\n"},
                             main));
    // The step's decision, from the check to its end: no timer, synchronisation or order.
    std::string log = mainLog(main);
    const size_t from = log.find("SA: global resources check did not pass for step " + step);
    log = log.substr(from, log.find("SA: Hard::schedule_scale_across_step_main() DONE.\n", from) - from);
    EXPECT_FALSE(has(log, "SA: Timer started for " + step)) << log;
    EXPECT_FALSE(has(log, "SA: Synchronize with locals on " + step + "\n")) << log;
    EXPECT_FALSE(has(log, "SA: Scheduling " + step + " on following local clusters:\n")) << log;
    EXPECT_FALSE(has(log, "SA: MetaOutboundTransaction: sent ForScheduling for step " + step)) << log;
    const CommandResult q = set_->command(c("main"), "gnq", {"-s", step});
    EXPECT_TRUE(inOrder(q.out, {"max_total_tasks(1) exceeded for user ", "Not enough resources to start now.",
                                "This step can not become a top-dog. Global MAX_TOP_DOGS limit of 0 reached."}))
        << q.out << q.err;
}

// East and west are busy until their own steps end, each holding one of its machine's two
// initiators: a step of two nodes of two tasks on main cannot start now, so the main cluster
// searches the starts the local clusters' releases name, finds the one at which both have their
// machine back, orders each cluster to hold its share there (each books a persistent top dog)
// and holds a top dog itself; the step's query says so with both times. A short step submitted
// on east meanwhile is backfilled into the free initiator and the top dog stays. Once the local
// steps have ended, the step starts on both and runs to its end.
TEST_F(ClusterMainStartTest, AStepTooWideForNowHoldsTheCommonStartAndStartsThere) {
    startSet();
    ASSERT_FALSE(HasFatalFailure());
    const std::string go = c("main").dir().file("go");
    const std::string wait = "i=0\nwhile [ ! -f " + go + " ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n";
    auto submitLocal = [&](const char* local, const std::string& limit, const std::string& body) {
        std::string why;
        const std::string job = set_->submit(c(local),
                                             "#!/bin/sh\n#GN class = small\n#GN node_min = 1\n#GN tasks_per_node = 1\n"
                                             "#GN wall_clock_limit = " + limit + "\n" + body,
                                             {}, why);
        EXPECT_FALSE(job.empty()) << why;
        return job.empty() ? job : job + ".0";
    };
    for (const char* local : {"east", "west"}) {
        const std::string busy = submitLocal(local, "5:00", wait);
        ASSERT_FALSE(busy.empty());
        EXPECT_TRUE(waitUntil([&] { return set_->stepState(c(local), busy) == "R"; }, ClusterSet::kWaitMs)) << local;
    }
    const size_t east = set_->cmMark("east"), west = set_->cmMark("west"), main = set_->cmMark("main");
    const std::string step = submitStep(2, "sleep 2\n", 2);
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(set_->cmLogs("main",
                             {"SA: Scheduling " + step + " on following local clusters:\n", "SA: NO SOLUTION IN V0 :-(\n",
                              "SA: Request ScaleAcrossSchedulingAid for " + step + " from the following local clusters:\n",
                              "SA: Aggregate: ", "SA: TD n_search(begin=",
                              "SA: schedule_scale_across_top_dog_main(" + step + "): Solution found for top-dog.\n",
                              "SA: MetaScheduler::assign_step_main() queue MetaOrderAssignResources to cluster ",
                              "SA: Hard::schedule_scale_across_step_main() DONE.\n", "SA: Step " + step + " decided in "},
                             main));
    // The search's exchanges: the aid, then at least one order for future starts, no more
    // than one a call of the scan and the n-ary search could make over the candidates.
    const Decision d = decision(main, step, "Solution found for top-dog.\n");
    EXPECT_EQ(d.fields, 6) << d.line;
    EXPECT_EQ(d.sync, 1) << d.line;
    EXPECT_EQ(d.now, 1) << d.line;
    EXPECT_EQ(d.aid, 1) << d.line;
    EXPECT_GE(d.search, 1) << d.line;
    EXPECT_LE(d.waited_us, d.total_us) << d.line;
    int regions = 0, interval = 0;
    const std::string searched = mainLog(main);
    // The line of the search that found the start, logged before it tells so.
    const size_t over = searched.rfind("SA: Top-dog search over ", searched.find("Solution found for top-dog.\n"));
    ASSERT_NE(over, std::string::npos) << searched;
    ASSERT_EQ(std::sscanf(searched.c_str() + over, "SA: Top-dog search over %d regions, its n-ary search over %d candidates.",
                          &regions, &interval),
              2);
    EXPECT_GE(regions, 1);
    EXPECT_GE(interval, 1);
    EXPECT_LE(d.search, regions + interval) << d.line;
    std::string log = mainLog(main);
    log = log.substr(0, log.find("SA: Hard::schedule_scale_across_step_main() DONE.\n",
                                 log.find("Solution found for top-dog.\n")));
    EXPECT_FALSE(has(log, "SA: Solution found for step " + step + "\n")) << log;
    EXPECT_FALSE(has(log, "SA: start_step() add cluster ")) << log;
    for (const char* local : {"east", "west"}) {
        SCOPED_TRACE(local);
        EXPECT_TRUE(has(log, std::string("queue MetaOrderAssignResources to cluster ") + local + ", tasks/nodes [2/1]"))
            << log;
        EXPECT_TRUE(set_->cmLogs(local,
                                 {"SA: TD T_NOW = ", "SA: MetaOrderAssignResources(" + step + ") SCALE_ACROSS_TOP_DOG in V"},
                                 local == std::string("east") ? east : west));
    }
    CommandResult q;
    auto topDog = [&] {
        q = set_->command(c("main"), "gnq", {"-s", step});
        return has(q.out, "This step is top-dog.");
    };
    EXPECT_TRUE(waitUntil(topDog, ClusterSet::kWaitMs)) << q.out << q.err;
    EXPECT_TRUE(inOrder(q.out, {"This step is top-dog.", "Considered at: ", "Will start by: "})) << q.out;
    EXPECT_EQ(state(step), "I");
    // The start held: the later of the two busy steps' expected ends, the same in every pass.
    auto startBy = [&] {
        const size_t at = q.out.find("Will start by: ");
        return at == std::string::npos ? std::string() : q.out.substr(at, q.out.find('\n', at) - at);
    };
    const std::string held = startBy();

    // A short step on east runs in the initiator the busy step leaves, ahead of the top dog.
    const size_t small = set_->cmMark("east");
    const std::string filler = submitLocal("east", "1:00", "sleep 1\n");
    ASSERT_FALSE(filler.empty());
    EXPECT_TRUE(set_->cmLogs("east", {"GN: Step " + filler + ": Running from Schedd\n"}, small));
    EXPECT_TRUE(waitUntil([&] { return set_->stepState(c("east"), filler).empty(); }, ClusterSet::kWaitMs));
    EXPECT_TRUE(topDog()) << q.out;
    EXPECT_EQ(startBy(), held) << q.out;
    EXPECT_EQ(state(step), "I");

    // The local steps end: the step starts on both clusters.
    const size_t freed = set_->cmMark("main");
    std::ofstream(go) << "go\n";
    EXPECT_TRUE(set_->cmLogs("main", {"SA: Solution found for step " + step + "\n", "SA: start_step() add cluster "},
                             freed));
    EXPECT_TRUE(waitUntil([&] { return state(step).empty(); }, ClusterSet::kWaitMs)) << state(step);
}

// East comes back while the main's job-queue daemon, told by its master that the central manager
// is up, is sending all its jobs again (its SendAllJobs answer held back 15 s by its test
// control): the SendAllJobs waits for the queues' lock the pass holds, so a distribution to east
// queued behind it could not go out before the pass's wait timed out. The pass leaves the job
// for the next one; once the exchange has ended the step is distributed to east and arrives
// there, with no time-out.
TEST_F(ClusterMainStartTest, AClusterBackDuringTheJobQueueDaemonsSendAllIsServedAfterIt) {
    startSet();
    ASSERT_FALSE(HasFatalFailure());
    std::string why;
    size_t main = set_->cmMark("main");
    ASSERT_EQ(c("east").cm.child().stop(SIGTERM, ClusterSet::kWaitMs) & 0x7f, 0);
    ASSERT_TRUE(set_->markedDown("east", main));
    main = set_->cmMark("main");
    const std::string step = submitStep(2);
    ASSERT_FALSE(step.empty());
    const std::string job = step.substr(0, step.rfind('.'));
    ASSERT_TRUE(set_->cmLogs("main",
                             {"SA: Distribute: Cluster east: cluster is down\n",
                              "SA: ScaleAcrossStepCluster::state(" + step + ", west) SENT->RECEIVED\n"},
                             main));

    // The job-queue daemon takes the control from its configuration read again.
    const std::string file = c("main").dir().configFile();
    const std::string config = DaemonChild::slurp(file);
    std::ofstream(file) << "SCHEDD_TEST_CONTROLS = answer[25]=late:15000\n" << config;
    size_t schedd = set_->scheddMark("main");
    ASSERT_EQ(::kill(c("main").schedd.pid(), SIGHUP), 0);
    ASSERT_TRUE(set_->scheddLogs("main", {"test controls in force: answer[25]=late:15000\n"}, schedd));

    // Its master's word that the central manager is up, from the main's machine.
    const size_t reset = set_->cmMark("main");
    schedd = set_->scheddMark("main");
    CmNotify notice(c("main").host);
    set_->orderSchedd(c("main"), c("main"), notice);
    ASSERT_TRUE(set_->scheddLogs("main", {"Order CMnotify (67) from ", "ScheddReset (22) sent to "}, schedd));
    ASSERT_TRUE(set_->cmLogs("main", {"@@@ ScheddReset machine " + c("main").host + "\n",
                                      "Transaction SendAllJobs (25) started.\n"},
                             reset));

    const size_t back = set_->cmMark("main");
    ASSERT_TRUE(set_->startCm(c("east"), why)) << why;
    ASSERT_TRUE(set_->cmLogs("main",
                             {"Cluster east is marked UP.\n",
                              "SA: Distribute: job " + job + " waits for the next pass: the schedd on " + c("main").host +
                                  " is sending all its jobs again.\n",
                              "Transaction SendAllJobs (25) ended, status 1.\n",
                              "SA: ScaleAcrossStepCluster::state(" + step + ", east) SENT->RECEIVED\n",
                              "SA: Distribute: step " + step + " all StepArrived responses received\n"},
                             back));
    EXPECT_FALSE(has(mainLog(main), "timeout waiting for StepArrived")) << mainLog(main);
    // East's machine is not reported to its new central manager yet, so the step waits; gone, it
    // holds no pass of the clusters in a synchronisation while they stop.
    const CommandResult r = set_->command(c("main"), "gncancel", {job});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(waitUntil([&] { return state(step).empty(); }, ClusterSet::kWaitMs)) << state(step);
}
