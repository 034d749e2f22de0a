// The one-machine cluster with the real master (MasterCluster): the master, the central manager
// and the stand-ins killed and stopped by their pids while steps run, and the cluster's state
// afterwards as the commands and the daemons tell it. The master runs as root: elsewhere these
// tests skip.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/MasterCluster.h"

namespace {

#define NEED_ROOT()                                                                         \
    do {                                                                                    \
        if (!MasterCluster::isRoot()) GTEST_SKIP() << "the master runs as root: run as root"; \
    } while (0)

constexpr int kWaitMs = MasterCluster::kWaitMs;

class ClusterDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MasterCluster::isRoot()) return;
        std::string why;
        // Its jobs name no wall-clock limit, which the sample configuration's backfill scheduler
        // requires: the default scheduler runs them.
        ASSERT_TRUE(cluster.configure("MACHINE_UPDATE_INTERVAL = 2\nNEGOTIATOR_INTERVAL = 1\nSTARTD_END_GRACE = 2\n"
                                      "SCHEDULER_TYPE = GANTREL_DEFAULT\n",
                                      why))
            << why;
        ASSERT_TRUE(cluster.startMaster(why)) << why;
    }
    void TearDown() override { EXPECT_EQ(cluster.output().find("Sanitizer"), std::string::npos) << cluster.output(); }

    // A job of one step that notes each run in <name>.runs and then waits (at most two
    // minutes) for <name>.go.
    std::string submitWaiting(const std::string& name) {
        std::string why;
        const std::string id = cluster.submit(
            name, "#!/bin/sh\n#GN job_name = " + name + "\n#GN initial_dir = " + cluster.work() + "\n#GN output = " +
                      name + ".out\n#GN error = " + name + ".err\necho run >> " + name +
                      ".runs\ni=0\nwhile [ ! -e " + name + ".go ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n",
            why);
        EXPECT_FALSE(id.empty()) << why;
        return id;
    }
    std::string file(const std::string& name) { return DaemonChild::slurp(cluster.work() + "/" + name); }
    void touch(const std::string& name) { std::ofstream(cluster.work() + "/" + name) << "go\n"; }
    size_t runs(const std::string& name) {
        const std::string text = file(name + ".runs");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    bool waitRuns(const std::string& name, size_t n) {
        return waitUntil([&] { return runs(name) >= n; }, kWaitMs);
    }
    // True once the job-queue daemon's log has the step of job `id` move to `state`.
    bool waitStepState(const std::string& id, const std::string& state) {
        const std::string line = " Step " + id + ".0: ";
        return waitUntil(
            [&] {
                const std::string log = cluster.log("ScheddLog");
                for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
                    const size_t end = log.find('\n', at);
                    if (log.compare(end - state.size() - 1, state.size() + 1, state + ".") == 0) return true;
                }
                return false;
            },
            kWaitMs);
    }
    // Whether gnq lists the step of job `id` ("<host>.<number>.0", the host's name cut).
    bool listed(const std::string& id) {
        const std::string number = id.substr(id.rfind('.'));
        CommandResult r = cluster.command("gnq", {});
        last_gnq = r.out + r.err;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            const std::string first = line.substr(0, line.find(' '));
            const std::string tail = number + ".0";
            if (first.size() > tail.size() && first.compare(first.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        }
        return false;
    }
    static int mode(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    MasterCluster cluster;
    std::string last_gnq;
};

}  // namespace

// A master killed with SIGKILL takes its daemons with it (only the keeper of the step that
// runs is left), and a master started again on the same configuration starts the cluster on
// the same ports and sockets; the step runs on and its end is reported. Every log of the
// cluster is mode 0640.
TEST_F(ClusterDeathTest, KilledMasterTakesItsDaemonsAndANewOneStartsOnTheSamePorts) {
    NEED_ROOT();
    const std::string a = submitWaiting("a");
    ASSERT_FALSE(a.empty());
    ASSERT_TRUE(waitStepState(a, "Running")) << cluster.log("ScheddLog");
    const char* const names[] = {"Gantr_negotiator", "Gantr_schedd", "Gantr_startd"};
    std::vector<int> first;
    for (const char* name : names) {
        first.push_back(cluster.daemonPid(name));
        ASSERT_GT(first.back(), 0) << name << cluster.log("MasterLog");
    }
    cluster.master().stop(SIGKILL);
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_TRUE(waitUntil([&] { return !MasterCluster::alive(first[i]); }, kWaitMs)) << names[i] << " runs on";
    const auto keepers = [&] {
        for (pid_t p : cluster.processes())
            if (DaemonChild::slurp("/proc/" + std::to_string(p) + "/cmdline").find("--keep-step") == std::string::npos)
                return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(keepers, kWaitMs));
    EXPECT_EQ(runs("a"), 1u);

    std::string why;
    ASSERT_TRUE(cluster.startMaster(why)) << why;
    // Each daemon runs under a new pid. A daemon that died at its start (the master starts it
    // again) is not what this test is about: it is reported with the logs that tell why.
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_TRUE(waitUntil(
            [&] {
                const int pid = cluster.daemonPid(names[i]);
                return pid != first[i] && MasterCluster::alive(pid);
            },
            kWaitMs))
            << names[i] << cluster.log("MasterLog");
        if (cluster.starts(names[i]) > 2)
            std::cerr << names[i] << " was started again after the master's start:\n"
                      << cluster.log("MasterLog") << cluster.log("NegotiatorLog") << cluster.output();
    }
    // The new daemons listen on the ports and sockets the killed ones had.
    for (const char* log : {"NegotiatorLog", "ScheddLog", "StartdLog", "MasterLog"})
        EXPECT_EQ(cluster.log(log).find("Cannot listen on"), std::string::npos) << log << ":\n" << cluster.log(log);
    for (const char* log : {"MasterLog", "NegotiatorLog", "ScheddLog", "StartdLog", "ErrorLog"})
        EXPECT_EQ(mode(cluster.logFile(log)), 0640) << log;
    EXPECT_TRUE(waitUntil([&] { return listed(a); }, kWaitMs)) << last_gnq << cluster.log("NegotiatorLog") << cluster.log("ScheddLog");
    touch("a.go");
    ASSERT_TRUE(waitStepState(a, "Completed")) << cluster.log("ScheddLog") << cluster.log("StartdLog");
    EXPECT_EQ(runs("a"), 1u);
    EXPECT_TRUE(waitUntil([&] { return !listed(a); }, kWaitMs)) << last_gnq;

    const int status = cluster.master().stop(SIGTERM, kWaitMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(waitUntil([&] { return cluster.processes().empty(); }, kWaitMs));
}

// The execution daemon killed with SIGKILL while a step runs: the master starts it again, the
// step runs on and its end is reported once it comes, and the queue moves: the next job,
// which waited for the machine's one initiator, runs. Both leave the queue.
TEST_F(ClusterDeathTest, KilledExecutionDaemonLosesNoStepAndTheQueueMoves) {
    NEED_ROOT();
    const std::string a = submitWaiting("a");
    const std::string b = submitWaiting("b");
    ASSERT_FALSE(a.empty() || b.empty());
    ASSERT_TRUE(waitRuns("a", 1)) << cluster.log("ScheddLog");
    const int startd = cluster.daemonPid("Gantr_startd");
    ASSERT_GT(startd, 0);
    ASSERT_EQ(kill(startd, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return cluster.starts("Gantr_startd") >= 2; }, kWaitMs)) << cluster.log("MasterLog");
    ASSERT_TRUE(cluster.waitUp()) << cluster.log("StartdLog");
    EXPECT_EQ(runs("b"), 0u) << "b waits for the initiator a holds";

    touch("a.go");
    ASSERT_TRUE(waitStepState(a, "Completed")) << cluster.log("ScheddLog") << cluster.log("StartdLog");
    ASSERT_TRUE(waitRuns("b", 1)) << cluster.log("ScheddLog") << cluster.log("NegotiatorLog");
    touch("b.go");
    ASSERT_TRUE(waitStepState(b, "Completed")) << cluster.log("ScheddLog");
    EXPECT_TRUE(waitUntil([&] { return !listed(a) && !listed(b); }, kWaitMs)) << last_gnq;
}

// The whole cluster stopped (SIGTERM to the master) and started again while a step runs: the
// execution daemon's stop ends the step and has it vacated, gnq lists it after the start, and
// it runs again to its end.
TEST_F(ClusterDeathTest, StoppedAndStartedClusterRunsTheStepToItsEnd) {
    NEED_ROOT();
    const std::string a = submitWaiting("a");
    ASSERT_FALSE(a.empty());
    ASSERT_TRUE(waitRuns("a", 1)) << cluster.log("ScheddLog");
    const int status = cluster.master().stop(SIGTERM, kWaitMs);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(waitUntil([&] { return cluster.processes().empty(); }, kWaitMs));

    std::string why;
    ASSERT_TRUE(cluster.startMaster(why)) << why;
    EXPECT_TRUE(waitUntil([&] { return listed(a); }, kWaitMs)) << last_gnq;
    ASSERT_TRUE(waitRuns("a", 2)) << cluster.log("NegotiatorLog") << cluster.log("ScheddLog") << cluster.log("StartdLog");
    touch("a.go");
    ASSERT_TRUE(waitStepState(a, "Completed")) << cluster.log("ScheddLog");
    EXPECT_TRUE(waitUntil([&] { return !listed(a); }, kWaitMs)) << last_gnq;
}
