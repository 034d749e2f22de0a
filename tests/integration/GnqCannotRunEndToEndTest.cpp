// Steps the one-machine cluster cannot run, end to end: the real central manager with the
// stand-in daemons (gn-node-a serves class small on its one machine). A step of a class no
// machine serves, one that needs more machines than serve its class and a scale-across step
// on a cluster outside scale-across scheduling wait with their reason, which gnq -s prints;
// no start order goes out for them and the steps behind them run. On a cluster of a
// scale-across setup, the job-queue daemon (which serves only the start of a job it forwarded to
// another cluster) refuses the start, the start is not sent again, and the step waits with that
// refusal.

#include <gtest/gtest.h>

#include <string>

#include "support/OneMachineCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GnqCannotRunTest : public OneMachineClusterTest {
protected:
    // gnq -s of the job's step once it names `reason`: the evaluation of a waiting step with the
    // central manager's messages in place of the waiting line.
    void expectReason(const std::string& job, const std::string& reason) {
        const std::string step = job + ".0";
        CommandResult r = commandUntil("gnq", {"-s", step}, reason);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "===== EVALUATIONS FOR JOB STEP " + step + " =====\n")) << r.out;
        EXPECT_TRUE(has(r.out, "Step state                       : Idle\nConsidered for scheduling at     : "))
            << r.out << cm.logText();
        EXPECT_TRUE(has(r.out, "\n" + reason + "\n")) << r.out;
        EXPECT_FALSE(has(r.out, "This step is waiting to be scheduled.")) << r.out;
    }
    // Waits until the job-queue daemon has taken the central manager's start order of the job's
    // step (the only order whose line gives a dispatch time).
    bool started(const std::string& job) {
        return waitUntil([&] { return has(schedd.logText(), ": step " + job + ".0, dispatched at "); }, kWaitMs);
    }
};

class PlainClusterTest : public GnqCannotRunTest {
protected:
    void SetUp() override { startCluster("", "big: type = class\n"); }
};

}  // namespace

TEST_F(PlainClusterTest, StepsTheClusterCannotRunSayWhyAndTheQueueBehindThemRuns) {
    const std::string big = submit("big", "#GN class = big\n");
    const std::string wide = submit("wide", "#GN node_min = 2\n");
    const std::string across = submit("across", "#GN cluster_option = scale_across\n");
    ASSERT_FALSE(big.empty() || wide.empty() || across.empty());

    expectReason(big, "No machine in the cluster supports job class big.");
    expectReason(wide, "Not enough machines in the cluster to start step " + wide +
                           ".0: 1 machine(s) support job class small, 2 needed.");
    expectReason(across, "Step " + across +
                             ".0 is a scale-across step, and this cluster takes no part in scale-across scheduling.");

    // A step submitted after them runs on the machine they left free.
    const std::string runs = submit("runs", "");
    ASSERT_FALSE(runs.empty());
    EXPECT_TRUE(started(runs)) << schedd.logText() << cm.logText();
    const std::string orders = schedd.logText();
    EXPECT_FALSE(has(orders, "ScaleAcross")) << orders;
    for (const std::string& job : {big, wide, across})
        EXPECT_FALSE(has(orders, ": step " + job + ".0, dispatched at ")) << job << "\n" << orders;
    EXPECT_FALSE(has(cm.logText(), "ScaleAcrossJobStart")) << cm.logText();
}

namespace {

// This cluster is a local cluster of a scale-across setup whose main cluster is elsewhere.
class ScaleAcrossClusterTest : public GnqCannotRunTest {
protected:
    void SetUp() override {
        startCluster("MULTICLUSTER = 1\nSCALE_ACROSS_SCHEDULING = TRUE\n",
                     "here: type = cluster\n    local = TRUE\n    allow_scale_across_jobs = TRUE\n"
                     "main: type = cluster\n    central_managers = gn-main\n    main_scale_across_cluster = TRUE\n");
    }
};

}  // namespace

TEST_F(ScaleAcrossClusterTest, AScaleAcrossStartTheJobQueueDaemonRefusedIsNotSentAgainAndTheStepSaysWhy) {
    const std::string across = submit("across", "#GN cluster_option = scale_across\n");
    ASSERT_FALSE(across.empty());
    expectReason(across, "The job-queue daemon on " + ScheddChild::machineName() +
                             " refused the scale-across start of step " + across + ".0.");

    // Later cycles leave it waiting: the next step starts, and no start order of the step
    // follows the refusal. (An order whose connection failed before its answer may go again;
    // a refused one may not.)
    const std::string runs = submit("runs", "");
    ASSERT_FALSE(runs.empty());
    EXPECT_TRUE(started(runs)) << schedd.logText() << cm.logText();
    const std::string orders = schedd.logText();
    const size_t refused =
        orders.find("ScaleAcrossJobStart for step " + across + ".0: job " + across + " was not forwarded to cluster here; refused.\n");
    ASSERT_NE(refused, std::string::npos) << orders;
    EXPECT_FALSE(has(orders.substr(refused), "Order ScaleAcrossJobStart (109) from ")) << orders << cm.logText();
}
