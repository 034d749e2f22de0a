// The one-machine cluster with the real master (MasterCluster): the central manager alone
// killed by its pid while a step runs. The master starts it again, the job-queue daemon hears
// of the new one and sends it its jobs, and the step, which ran on, is listed again and leaves
// the queue at its end, after which the machine takes the next job. The master runs as root:
// elsewhere the test skips.

#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/MasterCluster.h"

namespace {

constexpr int kWaitMs = MasterCluster::kWaitMs;

class CmRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MasterCluster::isRoot()) GTEST_SKIP() << "the master runs as root: run as root";
        std::string why;
        ASSERT_TRUE(cluster.configure(globals, why)) << why;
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

    // The cluster's further keywords. Its jobs name no wall-clock limit, which the sample
    // configuration's backfill scheduler requires: the default scheduler runs them.
    std::string globals =
        "MACHINE_UPDATE_INTERVAL = 2\nNEGOTIATOR_INTERVAL = 1\nSTARTD_END_GRACE = 2\nSCHEDULER_TYPE = GANTREL_DEFAULT\n";
    MasterCluster cluster;
    std::string last_gnq;

    // Kills the central manager by its pid and waits until the master has started a new one.
    void killCentralManager() {
        const int cm = cluster.daemonPid("Gantr_negotiator");
        ASSERT_GT(cm, 0) << cluster.log("MasterLog");
        const size_t starts = cluster.starts("Gantr_negotiator");
        ASSERT_EQ(kill(cm, SIGKILL), 0);
        ASSERT_TRUE(waitUntil(
            [&] {
                const int pid = cluster.daemonPid("Gantr_negotiator");
                return cluster.starts("Gantr_negotiator") > starts && pid != cm && MasterCluster::alive(pid);
            },
            kWaitMs))
            << cluster.log("MasterLog");
    }
};

// The same cluster under the backfill scheduler it ships with, and a user stanza (with its
// group's) that lets root make reservations; the reservations' setup begins ten seconds before
// their start.
class CmRestartReservationTest : public CmRestartTest {
protected:
    CmRestartReservationTest() {
        globals = "MACHINE_UPDATE_INTERVAL = 2\nNEGOTIATOR_INTERVAL = 1\nSTARTD_END_GRACE = 2\n"
                  "RESERVATION_MIN_ADVANCE_TIME = 0\nRESERVATION_SETUP_TIME = 10\n"
                  "root: type = user\n    max_reservations = 5\nroot: type = group\n    max_reservations = 5\n";
    }

    // gnqres's state word of the reservation ("W", "S", "A" ...); empty when it lists none.
    std::string listedState(const std::string& id) {
        const CommandResult r = cluster.command("gnqres", {});
        last_gnqres = r.out + r.err;
        std::istringstream lines(r.out);
        bool body = false;
        for (std::string line; std::getline(lines, line);) {
            if (!body) {
                body = line.rfind("------------------------ ", 0) == 0;
                continue;
            }
            std::istringstream fields(line);
            std::string listed, owner, state;
            if (fields >> listed >> owner >> state && listed == id) return state;
        }
        return std::string();
    }
    // Whether the job-queue daemon's log has the step of job `id` leave Idle.
    bool leftIdle(const std::string& id) {
        return cluster.log("ScheddLog").find(" Step " + id + ".0: Idle -> ") != std::string::npos;
    }
    // A job of one step that writes `name`.ran in the work directory and ends; within a minute.
    std::string submitShort(const std::string& name) {
        std::string why;
        const std::string id = cluster.submit(name,
                                              "#!/bin/sh\n#GN job_name = " + name + "\n#GN wall_clock_limit = 1:00\n"
                                              "#GN initial_dir = " + cluster.work() + "\n#GN output = " + name +
                                                  ".out\necho ran > " + name + ".ran\n",
                                              why);
        EXPECT_FALSE(id.empty()) << why;
        return id;
    }

    std::string last_gnqres;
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

// A reservation of the cluster's one machine, made with gnmkres, and the central manager killed
// twice: in the reservation's setup, with five steps bound to nothing submitted after the
// restart, and once it is active, with its bound step running. Each time the master starts the
// central manager again, gnqres shows the reservation in its state, and the machine is the
// reservation's again: the five steps stay Idle while the bound step runs, and after it has
// ended, until the reservation ends; then they run.
TEST_F(CmRestartReservationTest, AnActiveReservationKeepsItsMachineAcrossRestarts) {
    // The start word names a minute: the one 72 s ahead, between 12 and 72 s from now (the
    // setup ten seconds before it). Two minutes long: the job-queue daemon may take half a
    // minute to find the central manager started again.
    const time_t at = time(nullptr) + 72;
    const time_t start = at - at % 60;
    const time_t end = start + 120;
    tm local{};
    localtime_r(&at, &local);
    char date[32], clock[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    std::snprintf(clock, sizeof clock, "%02d:%02d", local.tm_hour, local.tm_min);
    CommandResult r = cluster.command("gnmkres", {"-t", date, clock, "-d", "2", "-n", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << cluster.log("NegotiatorLog");
    const std::string made = "gnmkres: The reservation ";
    ASSERT_EQ(r.out.rfind(made, 0), 0u) << r.out;
    const std::string id = r.out.substr(made.size(), r.out.find(' ', made.size()) - made.size());
    ASSERT_TRUE(waitUntil([&] { return listedState(id) == "S"; }, kWaitMs)) << last_gnqres;

    // In its setup: killed, the reservation comes back, and the steps bound to nothing wait.
    // (The job-queue daemon's copy says WAITING: its setup runs again at once.)
    ASSERT_NO_FATAL_FAILURE(killCentralManager());
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string state = listedState(id);
            return state == "S" || (state == "A" && time(nullptr) >= start);
        },
        kWaitMs))
        << last_gnqres;
    std::vector<std::string> unbound;
    for (int i = 0; i < 5; ++i) unbound.push_back(submitShort("u" + std::to_string(i)));

    // The bound step starts once the reservation is active.
    std::string why;
    const std::string bound = cluster.submit(
        "bound", "#!/bin/sh\n#GN job_name = bound\n#GN wall_clock_limit = 0:50\n#GN initial_dir = " + cluster.work() +
                     "\n#GN output = bound.out\necho run >> bound.runs\n"
                     "i=0\nwhile [ ! -e bound.go ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n",
        why);
    ASSERT_FALSE(bound.empty()) << why;
    r = cluster.command("gnbind", {"-R", id, bound + ".0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(waitStepState(bound, "Running")) << cluster.log("ScheddLog") << cluster.log("NegotiatorLog");
    EXPECT_GE(time(nullptr), start);
    for (const std::string& u : unbound) EXPECT_FALSE(leftIdle(u)) << u << "\n" << cluster.log("ScheddLog");

    // Active: killed again while its bound step runs.
    ASSERT_NO_FATAL_FAILURE(killCentralManager());
    ASSERT_TRUE(waitUntil([&] { return listedState(id) == "A"; }, kWaitMs)) << last_gnqres;
    ASSERT_TRUE(waitUntil([&] { return listed(bound); }, kWaitMs)) << last_gnq;
    std::ofstream(cluster.work() + "/bound.go") << "go\n";
    ASSERT_TRUE(waitStepState(bound, "Completed")) << cluster.log("ScheddLog");
    EXPECT_EQ(runs("bound"), 1u);

    // The machine free of the bound step and the reservation still active: nothing else runs
    // there until it ends.
    while (time(nullptr) < end - 1) {
        for (const std::string& u : unbound) ASSERT_FALSE(leftIdle(u)) << u << "\n" << cluster.log("ScheddLog");
        if (time(nullptr) < end - 3) {
            EXPECT_EQ(listedState(id), "A") << last_gnqres;
        }
        usleep(500000);
    }
    for (size_t i = 0; i < unbound.size(); ++i) {
        EXPECT_TRUE(waitStepState(unbound[i], "Completed")) << unbound[i] << "\n" << cluster.log("ScheddLog");
        EXPECT_EQ(file("u" + std::to_string(i) + ".ran"), "ran\n");
    }
}
