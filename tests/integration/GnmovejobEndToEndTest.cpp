// gnmovejob end to end on the one-machine cluster: the real central manager, the stand-in
// job-queue daemon on this host and the stand-in execution daemon gn-node-a (class small). Root
// is the administrator. What the central manager finds after its answer reaches the command as
// return data over TCP. The class big is offered by no machine, so that its steps wait.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/JobControlCluster.h"
#include "support/OneMachineCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GnmovejobEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, the cluster's administrator";
        started_ = true;
        startCluster("GANTR_ADMIN = root\n", "big: type = class\n");
    }
    void TearDown() override {
        if (started_) OneMachineClusterTest::TearDown();
    }
    CommandResult gnmovejob(const std::string& job) { return command("gnmovejob", {"-C", "west", "-j", job}); }

    // The ST column of the step in the central manager's gnq listing ("" when it is not listed).
    std::string state(const std::string& step) {
        const CommandResult r = command("gnq", {step});
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;) w.push_back(word);
            if (w.size() >= 5 && step.find(w[0]) != std::string::npos && w[0].find('.') != std::string::npos)
                return w[4];
        }
        return std::string();
    }
    bool reaches(const std::string& step, const std::string& st) {
        std::string last;
        const bool ok = waitUntil([&] { return (last = state(step)) == st; }, kWaitMs);
        if (!ok) ADD_FAILURE() << step << " is " << last << ", not " << st;
        return ok;
    }

    bool started_ = false;
};

}  // namespace

// A job the central manager does not have: its refusal, status 1.
TEST_F(GnmovejobEndToEndTest, AnUnknownJobIsRefused) {
    const CommandResult r = gnmovejob(ScheddChild::machineName() + ".999");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "(code -2)")) << r.out << r.err << cm.logText();
}

// A running step: the central manager answers 0 and then sends 2512-383 naming the step and
// its state, which the command prints; status 1; the step runs on unmarked.
TEST_F(GnmovejobEndToEndTest, ARunningStepRefusesTheMoveAfterTheAnswer) {
    std::string why;
    const std::string step =
        submitScript("busy", "#!/bin/sh\n#GN step_name = busy\n#GN class = small\nsleep 60\n", why);
    ASSERT_FALSE(step.empty()) << why;
    const std::string job = step.substr(0, step.rfind('.'));
    ASSERT_TRUE(cmLogs("GN: Step " + job + ".0: Running from Schedd\n")) << cm.logText();
    const CommandResult r = gnmovejob(job);
    EXPECT_EQ(r.status, 1) << r.out << r.err << cm.logText();
    EXPECT_TRUE(has(r.out, "gnmovejob: 2512-383 Cannot move job " + job + " because step " + job +
                               ".0 is not in an idle state, current state is "))
        << r.out << r.err << cm.logText();
    EXPECT_TRUE(has(cm.logText(), "User root requested to move job " + job + " to cluster west\n")) << cm.logText();
}

// The job-queue daemon stopped (its shutdown notice marks it down): the order is tried once and
// given up; the command prints 2512-021 and ends with 1, and the step leaves the hold the move
// put it on.
TEST_F(GnmovejobEndToEndTest, AStoppedJobQueueDaemonGivesTheMoveUp) {
    const std::string job = submit("waits", "#GN class = big\n");
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(reaches(job + ".0", "I"));
    const size_t mark = cm.logText().size();
    EXPECT_EQ(schedd.stop(SIGTERM), 0);
    ASSERT_TRUE(cmLogs("@@@ ScheddShutdown", mark)) << cm.logText().substr(mark);
    const CommandResult r = gnmovejob(job);
    EXPECT_EQ(r.status, 1) << r.out << r.err << cm.logText().substr(mark);
    EXPECT_TRUE(has(r.out, "2512-021 Cannot connect to Gantr_schedd on host " + ScheddChild::machineName() + ".\n"))
        << r.out << r.err << cm.logText().substr(mark);
    const std::string log = cm.logText().substr(mark);
    EXPECT_FALSE(has(log, "will retry")) << log;
    EXPECT_NE(state(job + ".0"), "H") << log;
}

namespace {

// Two job-queue stand-ins under one central manager: this host's, on the outbound list of
// cluster east (this one), and "west-sd" at 127.0.0.9, the inbound job-queue daemon of cluster
// west. A move to west hands the job from the one to the other over their private transfer.
class GnmovejobTransferTest : public GnmovejobEndToEndTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, the cluster's administrator";
        started_ = true;
        // Both stand-ins listen on the stream port at their own addresses: this host's takes
        // its name with -n too.
        more_hosts = "127.0.0.1 " + ScheddChild::machineName() + "\n127.0.0.9 west-sd\n";
        const std::string clusters = "east: type = cluster\n    local = TRUE\n    outbound_schedd_list = " +
                                     outbound() +
                                     "\nwest: type = cluster\n    inbound_schedd_list = west-sd\n"
                                     "west-sd: type = machine\n    schedd_runs_here = TRUE\n    startd_runs_here = FALSE\n";
        startCluster("GANTR_ADMIN = root\nSCHEDD_TEST_CONTROLS = transfer=3000\n", "big: type = class\n" + clusters);
        if (HasFatalFailure()) return;
        const size_t mark = cm.logText().size();
        EXPECT_EQ(schedd.stop(SIGTERM), 0);
        ASSERT_TRUE(schedd.start({}, ScheddChild::machineName())) << schedd.error();
        ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n", mark)) << cm.logText();
        ASSERT_TRUE(schedd.start({}, "west-sd")) << schedd.error();
        ASSERT_TRUE(cmLogs("@@@ ScheddReset machine west-sd\n")) << cm.logText();
    }
    // East's outbound job-queue daemons.
    virtual std::string outbound() { return ScheddChild::machineName(); }
    // Submits a job of class big (with the further "#GN" lines) with gnsubmit; its identifier
    // once its step is Idle.
    std::string submitIdle(const std::string& name, const std::string& lines = "") {
        const CommandResult s = command("gnsubmit", {jobFile(name, "#GN class = big\n" + lines)});
        const std::string prefix = "gnsubmit: The job \"";
        const size_t at = s.out.find(prefix);
        if (at == std::string::npos) {
            ADD_FAILURE() << s.out << s.err;
            return std::string();
        }
        const std::string job = s.out.substr(at + prefix.size(), s.out.find('"', at + prefix.size()) - at - prefix.size());
        return reaches(job + ".0", "I") ? job : std::string();
    }
    void TearDown() override {
        if (started_) {
            schedd.stop(SIGTERM, "west-sd");
            schedd.stop(SIGTERM, ScheddChild::machineName());
        }
        GnmovejobEndToEndTest::TearDown();
    }
};

}  // namespace

// An idle job moves: status 0 and the line naming the new job; the central manager has the new
// job from west-sd and no longer the old one; the old daemon's spool has no file for it.
TEST_F(GnmovejobTransferTest, AnIdleJobMovesToTheOtherClustersDaemon) {
    const std::string job = submitIdle("moves", "#GN cluster_input_file = /home/u/in.dat, /scratch/in.dat\n");
    ASSERT_FALSE(job.empty());
    const CommandResult r = gnmovejob(job);
    EXPECT_EQ(r.status, 0) << r.out << r.err << schedd.logText(ScheddChild::machineName()) << schedd.logText("west-sd");
    EXPECT_TRUE(has(r.out, "gnmovejob: Job " + job + " has been moved to cluster west as job west-sd.1.\n"))
        << r.out << r.err;
    EXPECT_TRUE(cmLogs("@@@ JobNew jobid west-sd.1\n")) << cm.logText();
    EXPECT_TRUE(waitUntil([&] { return state(job + ".0").empty(); }, kWaitMs)) << state(job + ".0");
    EXPECT_TRUE(reaches("west-sd.1.0", "I"));
    EXPECT_TRUE(has(schedd.logText("west-sd"), "Job " + job + " of root moved here from ")) << schedd.logText("west-sd");
    // The job's cluster files went with it.
    const CommandResult l = command("gnq", {"-l", "west-sd.1"});
    EXPECT_TRUE(has(l.out, "\n Cluster Input File: /home/u/in.dat, /scratch/in.dat\n")) << l.out << l.err;
    // The old daemon's spool keeps no file of the job.
    EXPECT_TRUE(DaemonChild::waitForText(schedd.logFile(ScheddChild::machineName()),
                                         "Job " + job + ": every step has ended; it leaves the queue.", 0, kWaitMs));
}

// A second move of the job while the stand-in holds the first one's transfer: 2512-388, status
// 1; the first then moves the job.
TEST_F(GnmovejobTransferTest, ASecondMoveWhileTheFirstIsUnderWayIsRefused) {
    const std::string job = submitIdle("twice");
    ASSERT_FALSE(job.empty());
    CommandRun first;
    ASSERT_TRUE(first.start(CommandRun::program("gnmovejob"), {"-C", "west", "-j", job}, commandEnv()));
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(ScheddChild::machineName()),
                                         "The move of job " + job + " is held", 0, kWaitMs));
    const CommandResult second = gnmovejob(job);
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_TRUE(has(second.out, "gnmovejob: 2512-388 Cannot move job " + job +
                                    " because the job is already in the process of being moved.\n"))
        << second.out << second.err;
    const CommandResult r = first.finish();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, " has been moved to cluster west as job west-sd.")) << r.out;
}

namespace {

// West's daemon takes jobs only from east's outbound daemons, which here do not include this
// host's.
class GnmovejobRefusedTransferTest : public GnmovejobTransferTest {
protected:
    std::string outbound() override { return "gn-node-a"; }
};

}  // namespace

// West's daemon refuses the job: its reason from gnmovejob, status 1; the job stays on east
// and its step is queued again; east's daemon, which sent the release of the move mark, runs on
// and stops cleanly.
TEST_F(GnmovejobRefusedTransferTest, ARefusedJobStaysAndIsQueuedAgain) {
    const std::string job = submitIdle("stays");
    ASSERT_FALSE(job.empty());
    const CommandResult r = gnmovejob(job);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "gnmovejob: Job " + job + " cannot be moved to cluster west: west-sd refused it: jobs are "
                           "not taken from "))
        << r.out << r.err << schedd.logText("west-sd") << schedd.logText(ScheddChild::machineName());
    EXPECT_TRUE(reaches(job + ".0", "I"));
    EXPECT_TRUE(has(cm.logText(), "@@@ Hold")) << cm.logText();
    EXPECT_FALSE(has(cm.logText(), "it counts as 0")) << cm.logText();
    const std::string east = ScheddChild::machineName();
    EXPECT_TRUE(DaemonChild::waitForText(schedd.logFile(east), "The release of the move of job " + job + " was answered",
                                         0, kWaitMs))
        << schedd.logText(east);
    EXPECT_EQ(schedd.stop(SIGTERM, east), 0) << schedd.logText(east);
}

namespace {

// The administrator is "daemon", not the user the job-queue stand-in runs as (root): the
// stand-in's release of the move mark must be taken all the same.
class GnmovejobOtherAdministratorTest : public JobControlClusterTest {
protected:
    std::string globals() override { return "GANTR_ADMIN = daemon\n"; }
};

}  // namespace

// The stand-in refuses the move (no cluster stanza names west's inbound daemon) and releases
// the move mark of the job's steps: the step is queued again, not left on hold.
TEST_F(GnmovejobOtherAdministratorTest, ARefusedMoveLeavesNoStepHeld) {
    const std::string step = submitAs("nobody", "refused", "#GN class = big\n");
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(reaches(step, "I"));
    const std::string job = step.substr(0, step.rfind('.'));
    const size_t mark = cm.logText().size();
    const CommandResult r = as("daemon", "gnmovejob", {"-C", "west", "-j", job});
    EXPECT_EQ(r.status, 1) << r.out << r.err << cm.logText().substr(mark);
    EXPECT_TRUE(has(r.out, "gnmovejob: Job " + job + " cannot be moved to cluster west: the cluster west names no "
                           "inbound job-queue daemon.\n"))
        << r.out << r.err;
    ASSERT_TRUE(scheddLogs("The release of the move of job " + job + " was answered")) << schedd.logText();
    EXPECT_TRUE(reaches(step, "I")) << cm.logText().substr(mark);
    const std::string log = cm.logText().substr(mark);
    EXPECT_FALSE(has(log, "cannot release step " + step)) << log;
    EXPECT_FALSE(has(log, "it counts as 0")) << log;
}
