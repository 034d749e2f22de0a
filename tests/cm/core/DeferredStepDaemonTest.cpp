// A step whose start date lies ahead, end to end: the real Gantr_negotiator and the stand-in
// job-queue daemon, each under a name of the host table at a loopback address of its own; the
// job comes through the delivery call. The central manager keeps the step Deferred until its
// date, then releases it Idle; with a negotiator interval of 0 its cycle request is the log
// line alone.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

#include "api/DeliverJob.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/GnError.h"
#include "support/LogText.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"

namespace {

constexpr int kWaitMs = 30000;

const char kHosts[] = "127.0.0.3 gn-sched\n";
const char kScheddStanza[] =
    "gn-sched: type = machine\n"
    "    schedd_runs_here = TRUE\n";

class DeferredStepDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(cm.dir().file("hosts")) << kHosts;
        cm.configure("HOST_TABLE = " + cm.dir().file("hosts") + "\nNEGOTIATOR_INTERVAL = 0\nSCHEDD_STREAM_PORT = " +
                         std::to_string(schedd.port()) + "\n",
                     kScheddStanza, "D_FULLDEBUG D_COMMAND D_SCHED");
        ASSERT_TRUE(cm.start()) << cm.error();
        schedd.shareMunge(cm.mungeSocket());
        schedd.writeHosts(kHosts);
        schedd.configure("NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) + "\n", "", kScheddStanza);
        ASSERT_TRUE(schedd.start({}, "gn-sched")) << schedd.error();
        // The job-queue daemon's configuration names its host and port; the central manager's munged signs.
        ASSERT_TRUE(schedd.useHere()) << schedd.error();
        ASSERT_TRUE(cm.useHere()) << cm.error();
        ASSERT_TRUE(cm.waitForLog("Schedd on machine gn-sched is up\n", 0, kWaitMs)) << cm.logText();
    }
    void TearDown() override {
        EXPECT_EQ(schedd.stop(SIGTERM, "gn-sched"), 0);
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
    }

    NegotiatorChild cm;
    ScheddChild schedd;
};

}  // namespace

TEST_F(DeferredStepDaemonTest, AStepWithAStartDateAheadIsReleasedWhenItComes) {
    Job* job = Job::allocate();
    job->get_ref(nullptr);
    job->command_file = "# @ queue\n";
    Step* s = Step::allocate();
    s->step_name = "0";
    auto* vars = new StepVars;
    vars->class_name = "batch";
    // Far enough ahead that the job is still early when it reaches the central manager on a
    // loaded host under a sanitizer.
    vars->start_date = static_cast<int32_t>(time(nullptr)) + 5;
    s->stepVars(vars);
    auto* n = new Node;
    n->addTask(new Task);
    s->addNode(n);
    job->addStep(s);
    GnError* error = nullptr;
    ASSERT_EQ(gn_deliver_job(job, "gn-sched", &error), 0)
        << (error ? error->text().c_str() : "") << schedd.logText("gn-sched");
    delete error;
    const std::string id = "gn-sched." + std::to_string(job->number) + ".0";
    job->rel_ref(nullptr);

    ASSERT_TRUE(cm.waitForLog("Step " + id + " enqueued DEFERRED,start time ", 0, kWaitMs)) << cm.logText();
    ASSERT_TRUE(cm.waitForLog("Released step " + id + "\n", 0, kWaitMs)) << cm.logText();
    // The release logs its step first and asks for a cycle last; the log is read once it has.
    ASSERT_TRUE(cm.waitForLog("DeferredQueue:process requests NEGOTIATOR CYCLE\n", 0, kWaitMs)) << cm.logText();
    const std::string log = cm.logText();
    EXPECT_TRUE(inOrder(log, {"Step " + id + " enqueued DEFERRED", "GN: Step " + id + ": state change ",
                              "Released step " + id + "\n", "GN: Step " + id + ": state change ",
                              "DeferredQueue:process requests NEGOTIATOR CYCLE\n"}));
    EXPECT_TRUE(has(log, "(Deferred)->Idle(new)") || has(log, "Deferred(cur)->Idle(new)")) << log;
}
