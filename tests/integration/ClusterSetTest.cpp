// Three clusters on this host (ClusterSet): main, east and west, each central manager under a
// host name of its own at its own loopback address, on the stream port they share; their job-queue
// and execution stand-ins; the commands run as programs over a cluster's configuration. Then the
// set as scripts/run-local --clusters starts it, with a master for each cluster.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ClusterSet.h"
#include "support/ShellRun.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ClusterSetTest : public ::testing::Test {
protected:
    static constexpr int kWaitMs = ClusterSet::kWaitMs;

    static void SetUpTestSuite() {
        set_ = new ClusterSet(3);
        // Root administers every cluster; the class big is offered by no machine, so that its
        // steps wait.
        set_->globals = "GANTR_ADMIN = root\n";
        set_->stanzas = "big: type = class\n";
        started_ = set_->start(why_);
    }
    static void TearDownTestSuite() {
        delete set_;
        set_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(set_, nullptr);
        ASSERT_TRUE(started_) << why_ << "\n" << set_->output();
        std::string why;
        ASSERT_TRUE(set_->useHere(why)) << why;
    }
    void TearDown() override {
        if (set_) {
            EXPECT_FALSE(has(set_->output(), "Sanitizer")) << set_->output();
        }
    }

    ClusterSet::Cluster& main() { return set_->cluster("main"); }
    ClusterSet::Cluster& east() { return set_->cluster("east"); }
    ClusterSet::Cluster& west() { return set_->cluster("west"); }
    // A command of the main cluster.
    CommandResult command(const std::string& name, const std::vector<std::string>& args) {
        return set_->command(main(), name, args);
    }
    // The ST column of the step in the main cluster's gnq listing, with -X `cluster` when given
    // ("" when it is not listed).
    std::string state(const std::string& step, const std::string& cluster = "") {
        std::vector<std::string> args;
        if (!cluster.empty()) args = {"-X", cluster};
        return set_->stepState(main(), step, args);
    }

    static ClusterSet* set_;
    static bool started_;
    static std::string why_;
    TempDir files;
};

ClusterSet* ClusterSetTest::set_ = nullptr;
bool ClusterSetTest::started_ = false;
std::string ClusterSetTest::why_;

}  // namespace

// The three central managers listen on the one stream port, each at its own address only.
TEST_F(ClusterSetTest, TheCentralManagersShareTheStreamPortEachAtItsAddress) {
    const int port = set_->streamPort();
    for (size_t i = 0; i < set_->size(); i++)
        EXPECT_TRUE(NegotiatorChild::tcpListening(port, (*set_)[i].address)) << (*set_)[i].name;
    EXPECT_FALSE(NegotiatorChild::tcpListening(port, "0.0.0.0"));
    EXPECT_FALSE(NegotiatorChild::tcpListening(port, "127.0.0.1"));
}

// The main central manager serves a peer cluster's central manager as that machine (a log dump
// request, whose driver names its machine); a machine of the peer cluster, which the main
// cluster's configuration does not name, and an address no configuration names are refused with
// the line of an unknown host.
TEST_F(ClusterSetTest, ThePeerClustersCentralManagerIsServedByItsName) {
    NegotiatorChild& cm = main().cm;
    const std::string on = " on port " + std::to_string(set_->streamPort());
    struct Case {
        const char* from;
        std::string line;
    } cases[] = {
        {"127.0.2.1", "@@@ Dumplogs machine gn-east\n"},
        {"127.0.2.2", "Connection from east-n1" + on + " refused: the host is not known to this daemon.\n"},
        {"127.0.0.9", "Connection from 127.0.0.9" + on + " refused: the host is not known to this daemon.\n"},
    };
    for (const Case& c : cases) {
        const size_t mark = DaemonChild::fileSize(cm.logFile());
        std::string error;
        ASSERT_TRUE(cm.request(NegotiatorChild::STREAM, 170, nullptr, nullptr, c.from, &error)) << error;
        EXPECT_TRUE(cm.waitForLog(c.line, mark, kWaitMs)) << c.from << "\n" << cm.logText().substr(mark);
    }
}

// The main cluster's commands (machine gn-main) reach every cluster's central manager: gnstatus
// -X all prints each cluster's banner with its machines, and gnq -X east is answered by east's
// central manager.
TEST_F(ClusterSetTest, TheMainClustersCommandsReachEveryCluster) {
    const CommandResult s = command("gnstatus", {"-X", "all"});
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    size_t at = 0;
    for (const char* name : {"main", "east", "west"}) {
        const size_t banner = s.out.find(std::string("=================== Cluster ") + name + " ", at);
        ASSERT_NE(banner, std::string::npos) << name << "\n" << s.out << s.err;
        const size_t next = s.out.find("=================== Cluster ", banner + 1);
        const std::string part = s.out.substr(banner, next == std::string::npos ? std::string::npos : next - banner);
        for (const std::string& m : set_->cluster(name).machines) EXPECT_TRUE(has(part, "\n" + m + " ")) << part;
        at = banner + 1;
    }
    const size_t mark = DaemonChild::fileSize(east().cm.logFile());
    const CommandResult q = command("gnq", {"-X", "east"});
    EXPECT_EQ(q.status, 0) << q.out << q.err;
    EXPECT_TRUE(east().cm.waitForLog("@@@ QueryJobs\n", mark, kWaitMs)) << east().cm.logText().substr(mark);
}

// East's central manager stopped by its pid: main and west go on serving and a query to east
// fails; started again, it listens on the same port at its address and answers.
TEST_F(ClusterSetTest, AStoppedCentralManagerLeavesTheOthersServingAndStartsAgain) {
    const int status = east().cm.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << east().cm.output();
    EXPECT_FALSE(NegotiatorChild::tcpListening(set_->streamPort(), east().address));
    EXPECT_NE(command("gnq", {"-X", "east"}).status, 0);
    for (const char* name : {"main", "west"}) {
        EXPECT_TRUE(NegotiatorChild::tcpListening(set_->streamPort(), set_->cluster(name).address)) << name;
        const CommandResult q = command("gnq", {"-X", name});
        EXPECT_EQ(q.status, 0) << name << "\n" << q.out << q.err;
    }
    std::string why;
    ASSERT_TRUE(set_->startCm(east(), why)) << why;
    EXPECT_TRUE(NegotiatorChild::tcpListening(set_->streamPort(), east().address));
    CommandResult q;
    EXPECT_TRUE(waitUntil(
        [&] {
            q = command("gnq", {"-X", "east"});
            return q.status == 0;
        },
        kWaitMs))
        << q.out << q.err;
    // The set is shared by the suite: east's execution stand-in is started again, so that the
    // new central manager has its machines at once, as before the stop.
    east().startd.stop(SIGTERM);
    ASSERT_TRUE(set_->startStartd(east(), why)) << why;
}

// An idle job of the main cluster moved to west: gnmovejob names the new job, which west's
// central manager then lists (gnq -X west) and main's no longer does.
TEST_F(ClusterSetTest, AJobMovedToWestIsListedByWestsCentralManager) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, the clusters' administrator";
    const std::string file = files.file("moves.cmd");
    std::ofstream(file) << "#!/bin/sh\n#GN step_name = moves\n#GN class = big\necho hi\n";
    const CommandResult s = command("gnsubmit", {file});
    const std::string prefix = "gnsubmit: The job \"";
    const size_t at = s.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << s.out << s.err;
    const size_t from = at + prefix.size();
    const std::string job = s.out.substr(from, s.out.find('"', from) - from);
    ASSERT_TRUE(waitUntil([&] { return state(job + ".0") == "I"; }, kWaitMs)) << command("gnq", {}).out;

    const CommandResult r = command("gnmovejob", {"-C", "west", "-j", job});
    EXPECT_EQ(r.status, 0) << r.out << r.err << DaemonChild::slurp(main().scheddLog());
    const std::string moved = "gnmovejob: Job " + job + " has been moved to cluster west as job ";
    const size_t named = r.out.find(moved + "gn-west.");
    ASSERT_NE(named, std::string::npos) << r.out << r.err;
    const size_t id = named + moved.size();
    const std::string new_job = r.out.substr(id, r.out.find(".\n", id) - id);
    std::string last;
    EXPECT_TRUE(waitUntil([&] { return (last = state(new_job + ".0", "west")) == "I"; }, kWaitMs))
        << new_job << " is \"" << last << "\"\n"
        << command("gnq", {"-X", "west"}).out;
    EXPECT_TRUE(waitUntil([&] { return state(job + ".0").empty(); }, kWaitMs)) << command("gnq", {}).out;
}

// Gantr_negotiator -n with a name the host table does not map to an address and back: one line
// and status 1.
TEST_F(ClusterSetTest, ANameTheHostTableDoesNotHoldRefusesTheCentralManager) {
    ClusterSet::Cluster& c = west();
    DaemonChild d;
    const std::string out = files.file("nowhere.out");
    ASSERT_TRUE(d.start(NegotiatorChild::program(), {"-f", "-c", c.dir().comm(), "-n", "gn-nowhere"},
                        set_->commandEnv(c), out));
    ASSERT_TRUE(d.wait(kWaitMs));
    EXPECT_TRUE(WIFEXITED(d.status()) && WEXITSTATUS(d.status()) == 1) << d.status();
    const std::string text = DaemonChild::slurp(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_TRUE(has(text, "-n gn-nowhere: the host table " + set_->hostTable() + " has no address for \"gn-nowhere\""))
        << text;
    EXPECT_TRUE(NegotiatorChild::tcpListening(set_->streamPort(), c.address));
}

// scripts/run-local --clusters 3: the three clusters pass the check, which stops them by their
// recorded pids: none is left. The sample job runs on east and west, and the main cluster's
// scale-across sample job runs one task on each of them, started by the main's job-queue daemon.
TEST(RunLocalClustersTest, ThreeClustersPassTheCheckAndLeaveNoProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "starts the clusters' masters as root";
    TempDir dir;
    const std::string script = "bash '" + std::string(GANTREL_SOURCE_DIR) + "/scripts/run-local' --no-build --build '" +
                               DaemonChild::buildDir() + "' ";
    const std::string run = dir.file("set");
    const ScriptRun r = runShell(script + "--clusters 3 --check --dir '" + run + "' 2>&1 </dev/null");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "check passed: the sample job ran and finished on east west; the scale-across job gn-main."))
        << r.output;
    EXPECT_TRUE(has(r.output, " of main ran one task on east and one on west; gnq -X east and gnstatus -X all")) << r.output;
    // The tasks' own lines, and the start of each by the main's job-queue daemon on its cluster's
    // machine.
    const std::string tasks = DaemonChild::slurp(run + "/main/output/sample-sa.tasks");
    EXPECT_EQ(std::count(tasks.begin(), tasks.end(), '\n'), 2) << tasks;
    for (const char* name : {"east", "west"}) {
        const std::string log = DaemonChild::slurp(run + "/" + name + "/log/StartdLog.gn-" + name);
        EXPECT_TRUE(has(log, ") from gn-main: its job command file, 1 task instances")) << name << ":\n" << log;
    }
    // The masters the script stopped and the daemons their logs name.
    std::vector<int> pids;
    std::istringstream out(r.output);
    for (std::string line; std::getline(out, line);) {
        const size_t at = line.find("(pid ");
        if (has(line, "stopping the master of ") && at != std::string::npos) pids.push_back(std::atoi(&line[at + 5]));
    }
    EXPECT_EQ(pids.size(), 3u) << r.output;
    for (const char* name : {"main", "east", "west"}) {
        std::istringstream log(DaemonChild::slurp(run + "/" + name + "/log/MasterLog"));
        for (std::string line; std::getline(log, line);) {
            const size_t at = line.find(" started, pid = ");
            if (has(line, "Gantr_") && at != std::string::npos) pids.push_back(std::atoi(&line[at + 16]));
        }
    }
    EXPECT_GE(pids.size(), 12u);
    for (int pid : pids) {
        const std::string cmd = DaemonChild::slurp("/proc/" + std::to_string(pid) + "/cmdline");
        EXPECT_FALSE(has(cmd, "Gantr_")) << pid << " " << cmd;
    }
}
