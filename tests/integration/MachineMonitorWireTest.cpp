// The machine monitor of the real Gantr_negotiator (machine update interval 4 s) with the
// stand-in execution and job-queue daemons on loopback addresses of their own, all signing with
// one private munged. The stand-ins report every second (their own MACHINE_UPDATE_INTERVAL), so
// that a report a little late is never taken for silence. A step runs on the execution machine:
// the job-queue daemon's machine tells it as running there (a JobNew from its address, as after
// a restart of the central manager). The execution daemon is killed with SIGKILL and started
// again by its pid.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "job/GnMachine.h"
#include "trans/PeerIdentity.h"

namespace {

// The execution machine and the job-queue machine, each at a loopback address of its own.
const char kHosts[] = "127.0.0.2 gn-node-a\n127.0.0.3 gn-sched\n";
const char kStartdStanza[] = "gn-node-a: type = machine\n    startd_runs_here = TRUE\n    class = small(2)\n";
const char kScheddStanza[] = "gn-sched: type = machine\n    schedd_runs_here = TRUE\n";

class MachineMonitorWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        PeerIdentity::userName(geteuid(), user);
        std::ofstream(cm.dir().file("hosts")) << kHosts;
        cm.configure("HOST_TABLE = " + cm.dir().file("hosts") + "\nGANTR_ADMIN = " + user.c_str() +
                         "\nMACHINE_UPDATE_INTERVAL = 4\nSTARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                         "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) + "\nMACHPRIO = 0 - (LoadAvg)\n",
                     std::string(kStartdStanza) + kScheddStanza, "D_FULLDEBUG D_COMMAND D_MACHREF");
        ASSERT_TRUE(cm.start()) << cm.error();
        ASSERT_TRUE(cm.useHere()) << cm.error();
        for (PeerChild* p : {static_cast<PeerChild*>(&startd), static_cast<PeerChild*>(&schedd)}) {
            p->shareMunge(cm.mungeSocket());
            p->writeHosts(kHosts);
        }
        const std::string globals = "NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) +
                                    "\nMACHINE_UPDATE_INTERVAL = 1\nSTARTD_STREAM_PORT = " +
                                    std::to_string(startd.port()) + "\nSCHEDD_STREAM_PORT = " +
                                    std::to_string(schedd.port()) + "\n";
        schedd.configure(globals, "", kScheddStanza);
        startd.configure(globals, "", kStartdStanza);
    }
    void TearDown() override {
        startd.stop(SIGTERM, "gn-node-a");
        schedd.stop(SIGTERM, "gn-sched");
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
    }
    bool cmLogs(const std::string& text, size_t from = 0) { return cm.waitForLog(text, from, 30000); }
    size_t mark() const { return cm.logText().size(); }

    // The job-queue daemon's machine tells the central manager of job gn-sched.1, whose step 0
    // runs on gn-node-a.
    bool tellRunningStep(std::string& error) {
        Job* j = Job::allocate();
        j->get_ref(nullptr);
        j->job_id = "gn-sched.1";
        j->job_name = "gn-sched.1";
        j->uname = user;
        j->scheddHost = "gn-sched";
        Step* s = Step::allocate();
        s->id(string("gn-sched.1.0"));
        s->step_name = "0";
        s->state_code = Step::RUNNING;
        auto* v = new StepVars;
        v->class_name = "small";
        s->stepVars(v);
        auto* n = new Node;
        n->addTask(new Task);
        auto* node = new GnMachine;
        node->setName(string("gn-node-a"));
        Node::machine_cursor_t c = nullptr;
        n->addMachine(node, c)->count(1);
        s->addNode(n);
        j->addStep(s);
        std::vector<uint32_t> reply;
        bool sent = cm.request(
            NegotiatorChild::STREAM, 7,
            [&](GnStream& st) {
                ElementInt end(-1);
                return j->route(st) && end.route(st);
            },
            &reply, "127.0.0.3", &error);
        j->rel_ref(nullptr);
        return sent && reply == std::vector<uint32_t>{1};
    }

    string user;  // the test's user, an administrator of the cluster
    NegotiatorChild cm;
    StartdChild startd;
    ScheddChild schedd;
};

}  // namespace

TEST_F(MachineMonitorWireTest, KilledExecutionDaemonGoesDownAndItsStepsJobQueueDaemonHearsOfIt) {
    ASSERT_TRUE(schedd.start({}, "gn-sched")) << schedd.error();
    ASSERT_TRUE(cmLogs("Schedd on machine gn-sched is up\n")) << cm.logText();
    ASSERT_TRUE(cmLogs("Transaction EnableNegotiatorQueue (118) started.")) << cm.logText();
    ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
    ASSERT_TRUE(cmLogs("Marking startd available in machine object for gn-node-a\n")) << cm.logText();
    ASSERT_TRUE(cmLogs("Adding machine gn-node-a to server list with priority")) << cm.logText();
    // Decoding the step's machine takes the sender's record of it into the machine, time stamp
    // included: the step is told just after a pass, and the execution daemon's next report
    // comes long before the next pass.
    ASSERT_TRUE(cmLogs("MonitorMachines::IntervalAction: Exiting\n", mark())) << cm.logText();
    std::string error;
    ASSERT_TRUE(tellRunningStep(error)) << error << cm.logText();
    ASSERT_TRUE(cmLogs("Step gn-sched.1.0 enqueued RUNNING\n")) << cm.logText();

    // Live and reporting: passes go by without a stale machine.
    size_t from = mark();
    ASSERT_TRUE(cmLogs("Entering Monitor Machines interval - 4 secs \n", from)) << cm.logText();
    ASSERT_TRUE(cmLogs("Entering Monitor Machines interval - 4 secs \n", mark())) << cm.logText();
    EXPECT_EQ(cm.logText().find("cm_machine gn-node-a down\n", from), std::string::npos) << cm.logText();

    // Killed, and started again before the next pass: it leaves the list, nothing is reported.
    from = mark();
    startd.stop(SIGKILL, "gn-node-a");
    ASSERT_TRUE(cmLogs("cm_machine gn-node-a added to machine-down-candidate list\n", from)) << cm.logText();
    EXPECT_TRUE(cmLogs("cm_machine gn-node-a down\n", from));
    EXPECT_TRUE(cmLogs("Deleting machine gn-node-a from server list \n", from)) << cm.logText();
    size_t down = mark();
    ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
    ASSERT_TRUE(cmLogs("Marking startd available in machine object for gn-node-a\n", down)) << cm.logText();
    size_t back = mark();
    ASSERT_TRUE(cmLogs("Entering Monitor Machines interval - 4 secs \n", back)) << cm.logText();
    ASSERT_TRUE(cmLogs("Entering Monitor Machines interval - 4 secs \n", mark())) << cm.logText();
    std::string text = cm.logText().substr(down);
    EXPECT_EQ(text.find("down count"), std::string::npos) << text;
    EXPECT_EQ(text.find("Queued command MachineMayBeDown"), std::string::npos) << text;

    // Killed for good: marked down at the first pass that finds it silent, its step's job-queue
    // daemon told at the next.
    from = mark();
    startd.stop(SIGKILL, "gn-node-a");
    ASSERT_TRUE(cmLogs("cm_machine gn-node-a added to machine-down-candidate list\n", from)) << cm.logText();
    EXPECT_TRUE(cmLogs("cm_machine gn-node-a down\n", from));
    EXPECT_TRUE(cmLogs("Deleting machine gn-node-a from server list \n", from)) << cm.logText();
    EXPECT_TRUE(cmLogs("cm_machine gn-node-a down count is now 1\n", from)) << cm.logText();
    EXPECT_TRUE(cmLogs("Queued command MachineMayBeDown for step gn-sched.1.0 to gn-sched\n", from)) << cm.logText();
    // The order goes at the pass after the one that marked the machine down.
    text = cm.logText();
    const size_t marked = text.find("cm_machine gn-node-a down\n", from);
    const size_t next = text.find("Entering Monitor Machines interval", marked);
    EXPECT_LT(next, text.find("Queued command MachineMayBeDown", marked)) << text.substr(from);
    // The stand-in takes the order (2) naming the step and the machine; it runs no such step.
    EXPECT_TRUE(DaemonChild::waitForText(schedd.logFile("gn-sched"), "MachineDown for step gn-sched.1.0", 0, 30000))
        << schedd.logText("gn-sched");
    const std::string order = schedd.logText("gn-sched");
    const size_t at = order.find(" (2) from ");
    ASSERT_NE(at, std::string::npos) << order;
    EXPECT_EQ(order.substr(at, order.find('\n', at) - at), " (2) from localhost: step gn-sched.1.0, machines gn-node-a.");
}
