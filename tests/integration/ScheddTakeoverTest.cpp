// The takeover of a job-queue daemon's spool on the one-machine cluster (support/
// OneMachineCluster.h): two job-queue stand-ins on this host, its own (the old one) and sd-new at
// 127.0.0.9, started with --take-spool naming the old one's machine and spool once the old one
// has stopped. The execution machine gn-node-a starts only after the takeover, so that the job
// waits until then.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/OneMachineCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ScheddTakeoverTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        more_hosts = "127.0.0.9 sd-new\n";
        nodes_at_start = 0;
        startCluster("", "sd-new: type = machine\n    schedd_runs_here = TRUE\n    startd_runs_here = FALSE\n");
    }
    void TearDown() override {
        if (started_new_) schedd.stop(SIGTERM, "sd-new");
        OneMachineClusterTest::TearDown();
        EXPECT_EQ(schedd.output().find("Sanitizer"), std::string::npos) << schedd.output();
    }

    // Starts sd-new with --take-spool for this host's daemon and its spool, and waits until the
    // central manager has its reset; false when it did not start.
    bool startNew() {
        const size_t mark = cm.logText().size();
        std::vector<std::string> args = schedd.defaultArgs("sd-new");
        args.insert(args.end(), {"--take-spool", old(), schedd.dir().spool()});
        if (!schedd.start(args, "sd-new")) {
            ADD_FAILURE() << schedd.error();
            return false;
        }
        started_new_ = true;
        return cmLogs("@@@ ScheddReset machine sd-new\n", mark);
    }
    // What sd-new has logged, waited for.
    bool newLogs(const std::string& text) {
        return DaemonChild::waitForText(schedd.logFile("sd-new"), text, 0, kWaitMs);
    }
    static std::string old() { return ScheddChild::machineName(); }
    bool inOldSpool(int number) { return access(schedd.dir().file("spool/job." + std::to_string(number)).c_str(), F_OK) == 0; }

    bool started_new_ = false;
};

}  // namespace

// While the old daemon is not fenced the central manager refuses the move and the job stays in
// the old spool; once the administrator has fenced it, sd-new takes the job over: gnq lists it
// under sd-new, it leaves the old spool, and it runs and completes through sd-new.
TEST_F(ScheddTakeoverTest, AJobOfAFencedDaemonIsTakenOverAndRuns) {
    const std::string job = submit("taken", "");
    ASSERT_FALSE(job.empty());
    const int number = std::stoi(job.substr(job.rfind('.') + 1));
    ASSERT_TRUE(inOldSpool(number));
    size_t mark = cm.logText().size();
    ASSERT_EQ(schedd.stop(SIGTERM), 0);
    ASSERT_TRUE(cmLogs("@@@ ScheddShutdown", mark)) << cm.logText().substr(mark);

    // Not fenced: refused with 4, nothing moves.
    ASSERT_TRUE(startNew()) << cm.logText();
    ASSERT_TRUE(newLogs("MoveSpoolJobs of job " + job + " from " + old() + " to sd-new was answered 4.\n"))
        << schedd.logText("sd-new");
    EXPECT_TRUE(newLogs("Job " + job + " stays in the spool of " + old() + ": the central manager refused it (4"))
        << schedd.logText("sd-new");
    EXPECT_TRUE(cmLogs("(MOVE_SPOOL_JOBS) virtual void MoveSpoolJobsInboundTransaction::do_command(): Schedd " +
                       old() + " is not currently fenced.\n"))
        << cm.logText();
    EXPECT_TRUE(inOldSpool(number));
    ASSERT_EQ(schedd.stop(SIGTERM, "sd-new"), 0);
    started_new_ = false;

    // The administrator fences the old daemon.
    mark = cm.logText().size();
    cm_host_lines = "    schedd_fenced = TRUE\n";
    configureCm("");
    ASSERT_EQ(kill(cm.child().pid(), SIGHUP), 0);
    ASSERT_TRUE(cmLogs("Re reading config file\n", mark)) << cm.logText().substr(mark);

    ASSERT_TRUE(startNew()) << cm.logText();
    ASSERT_TRUE(newLogs("Job " + job + " is taken over from " + old() + " as job number "))
        << schedd.logText("sd-new") << cm.logText().substr(mark);
    EXPECT_TRUE(waitUntil([&] { return !inOldSpool(number); }, kWaitMs));
    const CommandResult l = commandUntil("gnq", {"-l", job}, "        Schedd Host: sd-new\n");
    EXPECT_TRUE(has(l.out, "===== Job Step " + job + ".0 =====\n")) << l.out << l.err;
    EXPECT_TRUE(has(l.out, "        Schedd Host: sd-new\n")) << l.out << l.err;
    const CommandResult x = commandUntil("gnq", {"-x", job}, " I ");
    EXPECT_TRUE(has(x.out, "1 job step(s) in query")) << x.out << x.err;

    mark = cm.logText().size();
    startNode("gn-node-a");
    EXPECT_TRUE(cmLogs("GN: Step " + job + ".0: Running from Schedd\n", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(cmLogs("GN: Step " + job + ".0: Completed from Schedd\n", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(newLogs("Job " + job + ": every step has ended; it leaves the queue.")) << schedd.logText("sd-new");
}
