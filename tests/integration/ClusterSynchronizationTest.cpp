// The synchronisation of the backfill passes over a ClusterSet (main, east, west) on the backfill
// scheduler: the main central manager's pass synchronises with the local clusters that hold a
// waiting scale-across step and releases them at its end; each local pass answers and waits at
// that step. A central manager paused with SIGSTOP holds nobody for longer than the time-out
// (7 s here: the main waits 3 s for answers, a local cluster 7 s for the main's next word).

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/ClusterSet.h"
#include "support/TempDir.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kCycle[] = "[dispatch cycle]";

std::string cycleState(const char* cluster, const char* from, const char* to) {
    return std::string("SA: ScaleAcrossStepCluster::state(") + kCycle + ", " + cluster + ") " + from + "->" + to + "\n";
}
std::string asked(const char* cluster) {
    return std::string("SA:     synchronizing with cluster ") + cluster + " on " + kCycle + "\n";
}
const char kSynchronize[] = "SA: Synchronize with locals on [dispatch cycle]\n";
const char kAllArrived[] = "SA: Synchronize: all synchronize responses arrived\n";

class ClusterSynchronizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_ = std::make_unique<ClusterSet>(3);
        set_->scheduler = "BACKFILL";
        set_->scale_across_timeout = 7;
        set_->cm_debug = "D_FULLDEBUG D_COMMAND D_SCALEACROSS D_SCHED";
        set_->polling_interval = 2;
        // No machine serves class big: a scale-across job of it waits on every cluster.
        set_->stanzas = "big: type = class\n";
        ASSERT_TRUE(set_->startForCase(true));
    }
    void TearDown() override {
        // A paused daemon is resumed, so that the set's stop reaches it.
        for (const char* name : {"main", "east", "west"}) ::kill(c(name).cm.child().pid(), SIGCONT);
        EXPECT_FALSE(has(set_->output(), "Sanitizer")) << set_->output();
    }
    ClusterSet::Cluster& c(const char* name) { return set_->cluster(name); }

    // Submits a job on the cluster (gnsubmit, with -S -X and the clusters for a scale-across
    // one); its job id, "" when gnsubmit did not name one.
    std::string submit(const char* cluster, const std::string& cls, const std::vector<std::string>& clusters = {}) {
        const std::string file = files_.file("job" + std::to_string(jobs_++) + ".cmd");
        // The backfill scheduler takes only steps with a wall-clock limit.
        std::ofstream(file) << "#!/bin/sh\n#GN class = " << cls << "\n#GN wall_clock_limit = 5:00\necho hi\n";
        std::vector<std::string> args;
        if (!clusters.empty()) {
            std::string list;
            for (const std::string& n : clusters) list += (list.empty() ? "" : " ") + n;
            args = {"-S", "-X", list};
        }
        args.push_back(file);
        const CommandResult s = set_->command(c(cluster), "gnsubmit", args);
        const std::string prefix = "gnsubmit: The job \"";
        const size_t at = s.out.find(prefix);
        EXPECT_NE(at, std::string::npos) << s.out << s.err;
        if (at == std::string::npos) return std::string();
        const size_t from = at + prefix.size();
        return s.out.substr(from, s.out.find('"', from) - from);
    }
    // A waiting scale-across step of the main cluster that has arrived on each of `clusters`.
    std::string waitingScaleAcrossStep(const std::vector<std::string>& clusters) {
        const size_t at = set_->cmMark("main");
        const std::string job = submit("main", "big", clusters);
        EXPECT_FALSE(job.empty());
        const std::string step = job + ".0";
        for (const std::string& n : clusters)
            EXPECT_TRUE(set_->cmLogs(
                "main", {"SA: ScaleAcrossStepCluster::state(" + step + ", " + n + ") SENT->RECEIVED\n"}, at))
                << n;
        return step;
    }
    // Sends the signal to the cluster's central manager by its pid.
    void signal(const char* cluster, int sig) { ASSERT_EQ(::kill(c(cluster).cm.child().pid(), sig), 0) << cluster; }

    std::unique_ptr<ClusterSet> set_;
    TempDir files_;
    int jobs_ = 0;
};

}  // namespace

// A main pass with a waiting scale-across step held by east and west synchronises both on the
// dispatch cycle; each local pass answers at that step and waits there; the main's decision on
// the step synchronises them on it, the main's pass end releases them in the order they were
// enrolled, and the local passes go on.
TEST_F(ClusterSynchronizationTest, AMainPassSynchronisesTheLocalPassesAndReleasesThem) {
    const std::string step = waitingScaleAcrossStep({"east", "west"});
    const size_t at = set_->cmMark("main");
    const size_t east = set_->cmMark("east"), west = set_->cmMark("west");
    ASSERT_TRUE(set_->cmLogs(
        "main",
        {kSynchronize, asked("east"), asked("west"), cycleState("east", "NOT_SENT", "SENT"),
         cycleState("west", "NOT_SENT", "SENT"), "SA: Timer started for [dispatch cycle]. Will timeout in 3 seconds\n",
         kAllArrived, "SA: Timer canceled for [dispatch cycle].\n", "SA: unsynchronize_cluster[0] = east\n",
         "SA: unsynchronize_cluster[1] = west\n"},
        at));
    for (auto [name, mark] : {std::pair<const char*, size_t>{"east", east}, {"west", west}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(set_->cmLogs(
            name,
            {"SA: synchronization requested on [dispatch cycle]\n",
             "SA: LOCAL queued MetaResponseSynchronize() to main.\n",
             "SA: LOCAL is synchronized, step " + step + " is scale-across. Will wait for orders from main.\n",
             "SA: synchronize requested on [dispatch cycle]\n", "SA: synchronization requested on step " + step + "\n",
             "SA: unsynchronize the step " + step + "\n", "GN: Do_hard_dispatching_time = "},
            mark));
    }
}

// Before any scale-across job the main pass has nobody to synchronise with and sends nothing;
// with a step held by east alone, west holds no idle scale-across step and is not enrolled.
TEST_F(ClusterSynchronizationTest, OnlyTheClustersThatHoldAWaitingStepAreEnrolled) {
    size_t at = set_->cmMark("main");
    const size_t west = set_->cmMark("west");
    ASSERT_TRUE(set_->cmLogs("main",
                             {"SA: No synchronization required in this dispatch cycle\n", "Cycle", "End.\n",
                              "SA: No synchronization required in this dispatch cycle\n"},
                             at));
    std::string text = c("main").cm.logText().substr(at);
    EXPECT_FALSE(has(text, "SA: Synchronize with locals")) << text;
    EXPECT_FALSE(has(text, "MetaOutboundTransaction: sent")) << text;

    waitingScaleAcrossStep({"east"});
    at = set_->cmMark("main");
    ASSERT_TRUE(
        set_->cmLogs("main", {kSynchronize, asked("east"), kAllArrived, "SA: unsynchronize_cluster[0] = east\n"}, at));
    // Up to the end of that pass.
    ASSERT_TRUE(set_->cmLogs("main", {"SA: unsynchronize_cluster[0] = east\n", "Cycle"}, at));
    text = c("main").cm.logText().substr(at);
    EXPECT_FALSE(has(text, "cluster west on")) << text;
    EXPECT_FALSE(has(text, "unsynchronize_cluster[1]")) << text;
    text = c("west").cm.logText().substr(west);
    EXPECT_FALSE(has(text, "SA: synchronization requested on")) << text;
}

// East paused: the main waits 3 s for its answer, times it out and reports it down, and its pass
// releases west alone. East resumed answers late: it is marked up again and asked again in the
// next exchange, which it answers.
TEST_F(ClusterSynchronizationTest, ALocalClusterThatDoesNotAnswerIsTimedOutAndAskedAgainOnceResumed) {
    waitingScaleAcrossStep({"east", "west"});
    size_t at = set_->cmMark("main");
    ASSERT_TRUE(set_->cmLogs("main", {kSynchronize, kAllArrived, "SA: unsynchronize_cluster[1] = west\n"}, at));

    at = set_->cmMark("main");
    const size_t east = set_->cmMark("east");
    signal("east", SIGSTOP);
    ASSERT_TRUE(set_->cmLogs(
        "main",
        {kSynchronize, asked("east"), "SA: Timer started for [dispatch cycle]. Will timeout in 3 seconds\n",
         "SA: Synchronize: not all synchronize responses arrived\n",
         "SA: Synchronize: timeout waiting for synchronize responses\n", cycleState("east", "SENT", "TIMEOUT")},
        at));
    // The pass goes on with west alone; east is resumed once it has been left out.
    ASSERT_TRUE(
        set_->cmLogs("main", {cycleState("east", "SENT", "TIMEOUT"), "SA: unsynchronize_cluster[0] = west\n"}, at));
    signal("east", SIGCONT);
    ASSERT_TRUE(set_->markedDown("east", at));
    // Its answer, late, marks it up again; its copy is reported again, and the next exchange
    // asks it and has its answer.
    ASSERT_TRUE(
        set_->cmLogs("main",
                     {"Cluster east is marked DOWN.\n", "Cluster east is marked UP.\n", kSynchronize, asked("east"),
                      cycleState("east", "SENT", "RECEIVED"), kAllArrived, "SA: unsynchronize_cluster[0] = east\n"},
                     at))
        << "east's log from its pause:\n"
        << c("east").cm.logText().substr(east);
}

// The main paused while east waits synchronised (west is paused too, so that the main's
// exchange is still waiting for west and has not released east): east releases itself once its
// 7 s have passed and schedules the ordinary step submitted meanwhile.
TEST_F(ClusterSynchronizationTest, ALocalClusterReleasesItselfWhenTheMainFallsSilent) {
    waitingScaleAcrossStep({"east", "west"});
    size_t at = set_->cmMark("main");
    ASSERT_TRUE(set_->cmLogs("main", {kSynchronize, kAllArrived, "Cycle"}, at));

    signal("west", SIGSTOP);
    // The main is stopped once east's answer to an exchange that also asked west has come. A
    // pass that began before west stopped may have had west's answer and released east: the
    // main then goes on to its next pass, which west cannot answer.
    bool held = false;
    for (int attempt = 0; attempt < 3 && !held; attempt++) {
        at = set_->cmMark("main");
        ASSERT_TRUE(set_->cmLogs("main", {kSynchronize, asked("west"), cycleState("east", "SENT", "RECEIVED")}, at));
        signal("main", SIGSTOP);
        const std::string text = c("main").cm.logText();
        const std::string last = text.substr(text.rfind(kSynchronize));
        held = has(last, asked("west")) && has(last, cycleState("east", "SENT", "RECEIVED")) &&
               !has(last, cycleState("west", "SENT", "RECEIVED")) && !has(last, "unsynchronize_cluster") &&
               !has(last, "timeout waiting for synchronize responses");
        if (!held) signal("main", SIGCONT);
    }
    ASSERT_TRUE(held) << c("main").cm.logText().substr(at);

    // From here east hears nothing more from the main.
    const size_t east = set_->cmMark("east");
    const std::string job = submit("east", "small");
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(set_->cmLogs(
        "east", {"SA: timed out waiting for synchronize order\n", "step " + job + ".0 dispatch time is "}, east));
    std::string text = c("east").cm.logText().substr(east);
    text = text.substr(0, text.find("SA: timed out waiting for synchronize order\n"));
    EXPECT_FALSE(has(text, "SA: unsynchronize the [dispatch cycle]")) << text;
    EXPECT_FALSE(has(text, "SA: synchronization requested on")) << text;
    EXPECT_FALSE(has(text, "step " + job + ".0 dispatch time is ")) << text;
}
