// The administrator's drain, resume, suspend and flush on the one-machine cluster with the real
// master (MasterCluster): gnctl as root reaches the master, which relays to the central manager
// and the stand-ins; gnstatus, gnq, gnsubmit and the daemons' logs tell what happened. The
// master runs as root: elsewhere these tests skip.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/MasterCluster.h"
#include "support/ScriptedPeer.h"
#include "support/SuiteMunge.h"
#include "trans/CtlParms.h"

namespace {

constexpr int kWaitMs = MasterCluster::kWaitMs;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DrainEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MasterCluster::isRoot()) {
            GTEST_SKIP() << "the master runs as root: run as root";
        }
        std::string why;
        // The default scheduler runs its jobs.
        ASSERT_TRUE(cluster.configure(
            "MACHINE_UPDATE_INTERVAL = 2\nNEGOTIATOR_INTERVAL = 1\nSCHEDULER_TYPE = GANTREL_DEFAULT\n", why))
            << why;
        // The machine serves a second class, big, beside the default class small (whose stanza
        // the sample configuration has).
        const std::string file = cluster.dir().configFile();
        std::string text = DaemonChild::slurp(file);
        const size_t at = text.find("class = small(1)");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 16, "class = small(1) big(1)");
        std::ofstream(file) << text << "\nbig: type = class\n";
        ASSERT_TRUE(cluster.startMaster(why)) << why;
        started_ = true;
    }
    void TearDown() override {
        if (started_) {
            EXPECT_EQ(cluster.output().find("Sanitizer"), std::string::npos) << cluster.output();
        }
    }

    // A job of one step (of `cls` when given) that notes its start in <name>.runs, waits (at
    // most two minutes) for <name>.go and then notes its end in <name>.ends.
    std::string submitWaiting(const std::string& name, const std::string& cls = "") {
        std::string why;
        const std::string id = cluster.submit(
            name,
            "#!/bin/sh\n#GN job_name = " + name + "\n" + (cls.empty() ? "" : "#GN class = " + cls + "\n") +
                "#GN initial_dir = " + cluster.work() + "\n#GN output = " + name + ".out\n#GN error = " + name +
                ".err\necho run >> " + name + ".runs\ni=0\nwhile [ ! -e " + name +
                ".go ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\necho end >> " + name + ".ends\n",
            why);
        EXPECT_FALSE(id.empty()) << why;
        return id;
    }
    bool exists(const std::string& name) { return !DaemonChild::slurp(cluster.work() + "/" + name).empty(); }
    bool waitFile(const std::string& name) { return waitUntil([&] { return exists(name); }, kWaitMs); }
    void touch(const std::string& name) { std::ofstream(cluster.work() + "/" + name) << "go\n"; }

    // The words of this machine's line in gnstatus: [1] the job-queue daemon's state, [4] the
    // execution daemon's.
    std::vector<std::string> statusLine() {
        const CommandResult r = cluster.command("gnstatus", {});
        last_status = r.out + r.err;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream w(line);
            std::vector<std::string> words;
            for (std::string x; w >> x;) words.push_back(x);
            if (words.size() > 4 && words[0] == cluster.host().substr(0, 25)) return words;
        }
        return {};
    }
    bool waitStatus(size_t column, const std::string& state) {
        const bool ok = waitUntil(
            [&] {
                const std::vector<std::string> w = statusLine();
                return w.size() > column && w[column] == state;
            },
            kWaitMs);
        if (!ok) ADD_FAILURE() << "gnstatus never showed " << state << ":\n" << last_status;
        return ok;
    }
    // The ST column of the job's step in gnq ("" when not listed).
    std::string stepState(const std::string& job) {
        const CommandResult r = cluster.command("gnq", {});
        const std::string number = job.substr(job.rfind('.')) + ".0";
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;) w.push_back(word);
            if (w.size() >= 5 && w[0].size() >= number.size() &&
                w[0].compare(w[0].size() - number.size(), number.size(), number) == 0)
                return w[4];
        }
        return std::string();
    }
    // Lets about `n` negotiation cycles go by (NEGOTIATOR_INTERVAL is 1): a step that could
    // start had that many chances.
    static void cycles(int n) { ::sleep(static_cast<unsigned>(n + 1)); }
    CommandResult gnctl(const std::vector<std::string>& args) {
        const CommandResult r = cluster.command("gnctl", args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r;
    }
    bool startdLogs(const std::string& text, size_t from) {
        return waitUntil([&] { return cluster.log("StartdLog").find(text, from) != std::string::npos; }, kWaitMs);
    }

    MasterCluster cluster;
    bool started_ = false;
    std::string last_status;
};

// Drained with a step running, the machine is Draining until the step ends and Drained after;
// a step submitted then stays idle; resumed (it was not suspended, so its execution daemon is
// not told), the machine is Idle again and the step starts.
TEST_F(DrainEndToEndTest, ADrainedMachineTakesNoStepUntilItIsResumed) {
    ASSERT_FALSE(submitWaiting("first").empty());
    ASSERT_TRUE(waitFile("first.runs"));
    gnctl({"drain", "startd"});
    EXPECT_TRUE(waitStatus(4, "Drning"));
    touch("first.go");
    ASSERT_TRUE(waitFile("first.ends"));
    EXPECT_TRUE(waitStatus(4, "Drned"));

    const std::string later = submitWaiting("later");
    ASSERT_FALSE(later.empty());
    EXPECT_TRUE(waitUntil([&] { return stepState(later) == "I"; }, kWaitMs)) << stepState(later);
    cycles(3);
    EXPECT_FALSE(exists("later.runs"));
    EXPECT_EQ(stepState(later), "I");
    EXPECT_EQ(statusLine().at(4), "Drned");

    const size_t mark = cluster.log("StartdLog").size();
    gnctl({"resume", "startd"});
    ASSERT_TRUE(waitFile("later.runs")) << cluster.log("NegotiatorLog");
    touch("later.go");
    ASSERT_TRUE(waitFile("later.ends"));
    EXPECT_TRUE(waitStatus(4, "Idle"));
    EXPECT_FALSE(has(cluster.log("StartdLog").substr(mark), ": resumed;")) << cluster.log("StartdLog").substr(mark);
}

// A class drained on the machine gets no new step while another class's does; resumed with
// "allclasses", its step starts.
TEST_F(DrainEndToEndTest, ADrainedClassWaitsWhileAnotherStarts) {
    gnctl({"drain", "startd", "small"});
    ASSERT_TRUE(waitUntil([&] { return has(cluster.log("NegotiatorLog"), "Got DRAIN_CLASS command.\n"); }, kWaitMs))
        << cluster.log("NegotiatorLog") << cluster.log("MasterLog");
    const std::string small = submitWaiting("small");
    const std::string big = submitWaiting("big", "big");
    ASSERT_TRUE(waitFile("big.runs")) << cluster.log("NegotiatorLog");
    cycles(3);
    EXPECT_FALSE(exists("small.runs"));
    EXPECT_EQ(stepState(small), "I");

    gnctl({"resume", "startd", "allclasses"});
    EXPECT_TRUE(waitFile("small.runs")) << cluster.log("NegotiatorLog");
    touch("small.go");
    touch("big.go");
    EXPECT_TRUE(waitFile("small.ends"));
    EXPECT_TRUE(waitFile("big.ends"));
}

// A suspended machine's step stops until the resume, which the central manager passes on to
// the execution daemon; a flush reaches the execution daemon too.
TEST_F(DrainEndToEndTest, SuspendThenResumeAndFlushReachTheExecutionDaemon) {
    submitWaiting("held");
    ASSERT_TRUE(waitFile("held.runs"));
    size_t mark = cluster.log("StartdLog").size();
    gnctl({"suspend"});
    ASSERT_TRUE(startdLogs("suspended; it takes no new steps", mark)) << cluster.log("StartdLog");
    ASSERT_TRUE(waitStatus(4, "Suspnd"));
    // The stopped step cannot see its file.
    touch("held.go");
    sleep(2);
    EXPECT_FALSE(exists("held.ends"));

    mark = cluster.log("StartdLog").size();
    gnctl({"resume", "startd"});
    EXPECT_TRUE(startdLogs(": resumed;", mark)) << cluster.log("StartdLog");
    EXPECT_TRUE(waitFile("held.ends"));

    mark = cluster.log("StartdLog").size();
    gnctl({"flush"});
    EXPECT_TRUE(startdLogs(": flushed;", mark)) << cluster.log("StartdLog");
}

// The master's control request with DRAINSCHEDD drains the job-queue daemon: it refuses new
// submissions and gnstatus shows it Drained; RESUMESCHEDD makes it available again.
TEST_F(DrainEndToEndTest, TheJobQueueDaemonDrainedAndResumedThroughTheMaster) {
    MungeInForce munge(cluster.mungeSocket());
    const int port = cluster.configPort("MASTER_STREAM_PORT");
    ASSERT_GT(port, 0);
    auto control = [&](int code) {
        ScriptedPeer::Reply r = ScriptedPeer::order("127.0.0.1", port, 71, [&](GnStream& s) {
            CtlParms p;
            p.get_ref(nullptr);
            p.control_code = code;
            return p.route(s) != 0;
        });
        EXPECT_TRUE(r.answered) << r.error;
        return r.answered ? static_cast<int>(r.words[0]) : -100;
    };
    EXPECT_EQ(control(CtlParms::CTL_DRAIN_SCHEDD), 0);
    EXPECT_TRUE(waitStatus(1, "Drned"));
    std::string why;
    EXPECT_TRUE(cluster.submit("refused", "#!/bin/sh\necho no\n", why).empty());
    EXPECT_TRUE(has(why, "is drained")) << why;

    EXPECT_EQ(control(CtlParms::CTL_RESUME_SCHEDD), 0);
    EXPECT_TRUE(waitStatus(1, "Avail"));
    const std::string id = cluster.submit("taken", "#!/bin/sh\necho yes\n", why);
    EXPECT_FALSE(id.empty()) << why;
}

}  // namespace
