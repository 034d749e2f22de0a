// The one-machine cluster with the real master (MasterCluster): the central manager alone
// killed by its pid while a step runs. The master starts it again, the job-queue daemon hears
// of the new one and sends it its jobs, and the step, which ran on, is listed again and leaves
// the queue at its end, after which the machine takes the next job. The master runs as root:
// elsewhere the test skips.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "support/MasterCluster.h"

namespace {

constexpr int kWaitMs = MasterCluster::kWaitMs;

class CmRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MasterCluster::isRoot()) GTEST_SKIP() << "the master runs as root: run as root";
        std::string why;
        // Its jobs name no wall-clock limit, which the sample configuration's backfill scheduler
        // requires: the default scheduler runs them.
        ASSERT_TRUE(cluster.configure("MACHINE_UPDATE_INTERVAL = 2\nNEGOTIATOR_INTERVAL = 1\nSTARTD_END_GRACE = 2\n"
                                      "SCHEDULER_TYPE = GANTREL_DEFAULT\n",
                                      why))
            << why;
        ASSERT_TRUE(cluster.startMaster(why)) << why;
    }
    void TearDown() override {
        if (MasterCluster::isRoot()) {
            EXPECT_EQ(cluster.output().find("Sanitizer"), std::string::npos) << cluster.output();
        }
    }

    std::string file(const std::string& name) { return DaemonChild::slurp(cluster.work() + "/" + name); }
    size_t runs(const std::string& name) {
        const std::string text = file(name + ".runs");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // True once the job-queue daemon's log has the step of job `id` move to `state`.
    bool waitStepState(const std::string& id, const std::string& state) {
        const std::string line = " Step " + id + ".0: ";
        return waitUntil(
            [&] {
                const std::string log = cluster.log("ScheddLog");
                for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
                    const size_t end = log.find('\n', at);
                    if (end != std::string::npos && end > at + state.size() &&
                        log.compare(end - state.size() - 1, state.size() + 1, state + ".") == 0)
                        return true;
                }
                return false;
            },
            kWaitMs);
    }
    // Whether the central manager's gnq lists the step of job `id` ("<host>.<number>.0", the
    // host's name cut).
    bool listed(const std::string& id) {
        const std::string tail = id.substr(id.rfind('.')) + ".0";
        CommandResult r = cluster.command("gnq", {});
        last_gnq = r.out + r.err;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            const std::string first = line.substr(0, line.find(' '));
            if (first.size() > tail.size() && first.compare(first.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        }
        return false;
    }

    MasterCluster cluster;
    std::string last_gnq;
};

}  // namespace

TEST_F(CmRestartTest, KilledCentralManagerIsStartedAgainAndGetsTheRunningStepBack) {
    // A step that notes its run and waits (at most two minutes) for a.go.
    std::string why;
    const std::string a = cluster.submit(
        "a", "#!/bin/sh\n#GN job_name = a\n#GN initial_dir = " + cluster.work() +
                 "\n#GN output = a.out\n#GN error = a.err\necho run >> a.runs\n"
                 "i=0\nwhile [ ! -e a.go ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n",
        why);
    ASSERT_FALSE(a.empty()) << why;
    ASSERT_TRUE(waitStepState(a, "Running")) << cluster.log("ScheddLog");
    ASSERT_TRUE(waitUntil([&] { return listed(a); }, kWaitMs)) << last_gnq;

    // The master's forward of the first central manager's notice has reached the job-queue
    // daemon, or found it not yet listening and was dropped (the daemon read the name itself).
    const std::string notice = " is up; no JobNew until it enables the queue again.\n";
    const std::string dropped = "the daemon of this machine was not reached; it reads the central manager's name";
    ASSERT_TRUE(waitUntil(
        [&] {
            return cluster.log("ScheddLog").find(notice) != std::string::npos ||
                   cluster.log("MasterLog").find(dropped) != std::string::npos;
        },
        kWaitMs))
        << cluster.log("ScheddLog") << cluster.log("MasterLog");

    const int cm = cluster.daemonPid("Gantr_negotiator");
    const int schedd = cluster.daemonPid("Gantr_schedd");
    const int startd = cluster.daemonPid("Gantr_startd");
    ASSERT_GT(cm, 0) << cluster.log("MasterLog");
    const size_t starts = cluster.starts("Gantr_negotiator");
    // What the job-queue daemon logs from here on.
    const size_t before = cluster.log("ScheddLog").size();
    const auto logged = [&](const std::string& text) {
        const std::string log = cluster.log("ScheddLog");
        return log.size() > before && log.find(text, before) != std::string::npos;
    };
    ASSERT_EQ(kill(cm, SIGKILL), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            const int pid = cluster.daemonPid("Gantr_negotiator");
            return cluster.starts("Gantr_negotiator") > starts && pid != cm && MasterCluster::alive(pid);
        },
        kWaitMs))
        << cluster.log("MasterLog");
    // Only the central manager was started again; the stand-ins ran on.
    EXPECT_EQ(cluster.daemonPid("Gantr_schedd"), schedd);
    EXPECT_EQ(cluster.daemonPid("Gantr_startd"), startd);
    EXPECT_TRUE(MasterCluster::alive(schedd) && MasterCluster::alive(startd));

    // The new central manager's notice reaches the job-queue daemon, which sends it the job:
    // gnq lists the step again.
    EXPECT_TRUE(waitUntil([&] { return logged(notice); }, kWaitMs))
        << cluster.log("ScheddLog");
    EXPECT_TRUE(waitUntil([&] { return logged("SendAllJobs answered with 1 jobs: " + a + ".\n"); }, kWaitMs))
        << cluster.log("ScheddLog");
    EXPECT_TRUE(waitUntil([&] { return listed(a); }, kWaitMs)) << last_gnq << cluster.log("NegotiatorLog");
    EXPECT_EQ(runs("a"), 1u) << "the step ran on through the restart";

    std::ofstream(cluster.work() + "/a.go") << "go\n";
    ASSERT_TRUE(waitStepState(a, "Completed")) << cluster.log("ScheddLog") << cluster.log("StartdLog");
    EXPECT_TRUE(waitUntil([&] { return !listed(a); }, kWaitMs)) << last_gnq << cluster.log("NegotiatorLog");
    EXPECT_EQ(runs("a"), 1u);

    // The step the new central manager took back is counted once on the machine: its end frees
    // the machine's one initiator, and the next job runs there.
    const std::string b = cluster.submit(
        "b", "#!/bin/sh\n#GN job_name = b\n#GN initial_dir = " + cluster.work() + "\n#GN output = b.out\necho b\n", why);
    ASSERT_FALSE(b.empty()) << why;
    EXPECT_TRUE(waitStepState(b, "Completed")) << cluster.log("ScheddLog") << cluster.log("NegotiatorLog");
}
