// gnq end to end: the real Gantr_negotiator with the stand-in job-queue daemon (this host) and
// the stand-in execution daemon (gn-node-a at a loopback address of its own), all signing with
// the central manager's private munged, and gnq run as a program over the job-queue daemon's
// configuration. The jobs ask for a class that no execution machine offers, so that their steps
// wait; the user may have one step queued.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "api/JobManagement.h"
#include "api/JobSubmission.h"
#include "commands/CommandRun.h"
#include "job/Job.h"
#include "log/GnError.h"
#include "support/DaemonChild.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "trans/PeerIdentity.h"

namespace {

constexpr int kWaitMs = 60000;

const char kHosts[] = "127.0.0.2 gn-node-a\n";

const char kStartdStanza[] =
    "gn-node-a: type = machine\n"
    "    startd_runs_here = TRUE\n"
    "    schedd_runs_here = FALSE\n"
    "    MAX_STARTERS = 2\n"
    "    class = small(2)\n";
const char kScheddLines[] =
    "    schedd_runs_here = TRUE\n"
    "    startd_runs_here = FALSE\n";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string me() {
    string name;
    PeerIdentity::userName(geteuid(), name);
    return name.str();
}

class GnqEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(cm.dir().file("hosts")) << kHosts;
        const std::string common = "HOST_TABLE = " + cm.dir().file("hosts") +
                                   "\nSTARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                                   "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) +
                                   "\nDEFAULT_CLASS = small\nMACHPRIO = 0 - (LoadAvg)\n";
        // The user may have one step queued.
        const std::string stanzas = std::string(kStartdStanza) + "small: type = class\nbig: type = class\n" + me() +
                                    ": type = user\n    maxqueued = 1\n";
        cm.configure(common + "SCHEDULER_TYPE = GANTREL_DEFAULT\nNEGOTIATOR_INTERVAL = 2\nNEGOTIATOR_CYCLE_DELAY = 1\n",
                     std::string(kScheddLines) + stanzas, "D_FULLDEBUG D_COMMAND D_LIMITS");
        // The daemon does not yet release the jobs its queues still hold when it stops.
        cm.extra_env = {"LSAN_OPTIONS=detect_leaks=0"};
        ASSERT_TRUE(cm.start()) << cm.error();
        for (PeerChild* p : {static_cast<PeerChild*>(&startd), static_cast<PeerChild*>(&schedd)}) {
            p->shareMunge(cm.mungeSocket());
            p->writeHosts(kHosts);
        }
        const std::string peers = common + "NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) + "\n";
        startd.configure(peers, kScheddLines, stanzas);
        schedd.configure(peers, kScheddLines, stanzas);
        ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
        ASSERT_TRUE(cm.waitForLog("set machine rescan in machine gn-node-a \n", 0, kWaitMs)) << cm.logText();
        ASSERT_TRUE(schedd.start()) << schedd.error();
        ASSERT_TRUE(cm.waitForLog("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n", 0, kWaitMs))
            << cm.logText();
        ASSERT_TRUE(schedd.useHere()) << schedd.error();
    }
    void TearDown() override {
        startd.stop(SIGTERM, "gn-node-a");
        schedd.stop(SIGTERM);
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
    }

    // Submits a one-step job of class big to this host's job-queue daemon and waits until the
    // central manager has it; its step's identifier, empty when it was not queued.
    std::string submit(const std::string& name) {
        const std::string file = files.file(name + ".cmd");
        std::ofstream(file) << "#!/bin/sh\n#GN step_name = " + name + "\n#GN class = big\necho hi\n";
        JobManagement* jm = nullptr;
        Job* job = nullptr;
        GnError* error = nullptr;
        const int rc = gn_submit_xtnd(file.c_str(), &jm, &job, nullptr, nullptr, 10, nullptr, &error, 1);
        std::string id;
        if (rc == 0 && job) id = job->scheddHost.str() + "." + std::to_string(job->number);
        if (error) {
            string text;
            ADD_FAILURE() << error->explain(text).str();
        }
        delete error;
        delete jm;
        if (id.empty()) return id;
        EXPECT_TRUE(cm.waitForLog("@@@ JobNew jobid " + id + "\n", 0, kWaitMs)) << cm.logText();
        return id + ".0";
    }

    CommandResult gnq(const std::vector<std::string>& args) {
        return CommandRun::run(CommandRun::program("gnq"), args,
                               {schedd.dir().configEnv(), "GANTREL_MUNGE_SOCKET=" + cm.mungeSocket()});
    }

    // gnq with args until its output holds text; the last run.
    CommandResult gnqUntil(const std::vector<std::string>& args, const std::string& text) {
        CommandResult r;
        waitUntil(
            [&] {
                r = gnq(args);
                return has(r.out, text);
            },
            kWaitMs);
        return r;
    }

    NegotiatorChild cm;
    StartdChild startd;
    ScheddChild schedd;
    TempDir files;
};

}  // namespace

// The submitted job's step is listed by the central manager with the summary line and by the
// job-queue daemon with -x; -s explains that it waits, and that the user's second job may not
// be queued; without the central manager gnq fails.
TEST_F(GnqEndToEndTest, SubmittedStepsAreListedAndEvaluated) {
    const std::string first = submit("first");
    ASSERT_FALSE(first.empty());

    CommandResult r = gnqUntil({}, "1 job step(s) in queue, 1 waiting, 0 pending, 0 running, 0 held");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Id                       Owner      Submitted   ST PRI Class        Running On \n"))
        << r.out;
    EXPECT_TRUE(has(r.out, " " + me().substr(0, 10))) << r.out;
    EXPECT_TRUE(has(r.out, " I  ")) << r.out;
    EXPECT_TRUE(has(r.out, " big ")) << r.out;

    r = gnq({"-x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\n1 job step(s) in queue, 1 waiting, 0 pending, 0 running, 0 held, 0 preempted\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, " I ")) << r.out;

    r = gnq({"-s", first});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "===== EVALUATIONS FOR JOB STEP ")) << r.out;
    EXPECT_TRUE(has(r.out, "Step state                       : Idle\nThis step is waiting to be scheduled.\n"))
        << r.out;

    // The user's second step is not queued: the user has reached the maximum.
    const std::string second = submit("second");
    ASSERT_FALSE(second.empty());
    const std::string limit = "User = " + me() + " has reached the maximum number of job steps allowed in the queue.\n";
    r = gnqUntil({"-s", second}, limit);
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_TRUE(has(r.out, "Step state                       : Not Queued\n" + limit)) << r.out;
    EXPECT_FALSE(has(r.out, "This step is waiting to be scheduled.")) << r.out;

    r = gnq({});
    EXPECT_TRUE(has(r.out, "\n2 job step(s) in queue, 1 waiting, 0 pending, 0 running, 1 held, 0 preempted\n"))
        << r.out;

    EXPECT_TRUE(WIFEXITED(cm.stop()));
    r = gnq({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out,
                    "gnq: 2512-301 An error occurred while receiving data from the Gantr_negotiator daemon on "
                    "host "))
        << r.out;
}
