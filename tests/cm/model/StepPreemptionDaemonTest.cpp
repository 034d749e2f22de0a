// A step's preemption and removal in the central manager's own process, with the orders going to
// the stand-in job-queue daemon Gantr_schedd on a loopback address of its own, which suspends or
// ends the step's process on the stand-in execution daemon Gantr_startd and reports to the
// central manager, played here by a ScriptedPeer; the JobPreempted report's effect then runs in
// the process. The job-queue daemon holds the job from a delivery and runs its step from a
// JobStart the scripted peer sends, as it would from the central manager.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/DeliverJob.h"
#include "cm/protocol/JobStateReports.h"
#include "cm/sched/Scheduler.h"
#include "job/GnMachine.h"
#include "job/Job.h"
#include "log/GnError.h"
#include "support/DaemonChild.h"
#include "support/PeerChild.h"
#include "support/QueuedSteps.h"
#include "support/ScriptedPeer.h"
#include "support/SuiteMunge.h"
#include "support/TestScheduler.h"
#include "support/Waiting.h"
#include "trans/TransSettings.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr int kDispatch = 1700000500;
const std::string kScheddName = "gn-schedd";
const char kExec[] = "gn-exec-a";

class StepPreemptionDaemonTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        startd_port = ClusterDir::freePort();
        while (startd_port == schedd_child.port() || startd_port == schedd_child.cmPort())
            startd_port = ClusterDir::freePort();
        schedd_child.writeHosts("127.0.0.2 " + kScheddName + "\n127.0.0.3 " + kExec + "\n");
        schedd_child.configure("STARTD_STREAM_PORT = " + std::to_string(startd_port) +
                                   "\nSTARTD_LOG = $(LOG)/StartdLog\nSTARTD_END_GRACE = 1\n",
                               "    schedd_runs_here = FALSE\n    startd_runs_here = FALSE\n",
                               kScheddName + ": type = machine\n    schedd_runs_here = TRUE\n" + kExec +
                                   ": type = machine\n    startd_runs_here = TRUE\n");
        ASSERT_TRUE(schedd_child.useHere()) << schedd_child.error();
        central = std::make_unique<ScriptedPeer>();
        central->answerAsCentralManager();
        for (int id : {114, 9, 10, 11, 12, 8, 98, 99}) central->answer(id, ScriptedPeer::Answer::integer(1));
        ASSERT_TRUE(central->start(schedd_child.cmPort())) << central->error();
        ASSERT_TRUE(schedd_child.start({}, kScheddName)) << schedd_child.error();
        running.push_back(kScheddName);
        ASSERT_TRUE(central->waitFor(22, 1, kWaitMs));
        // As a central manager does after the reset: the daemon holds its job reports until then.
        ScriptedPeer::Reply enabled = ScriptedPeer::order("127.0.0.2", schedd_child.port(), 118, nullptr, true, kWaitMs);
        ASSERT_EQ(enabled.words, std::vector<uint32_t>{1});
        ASSERT_TRUE(schedd_child.startOther("Gantr_startd", "StartdLog", kExec)) << schedd_child.error();
        running.push_back(kExec);
    }
    void TearDown() override {
        schedd->scheddQueue()->purgeAll();
        schedd->scheddQueue()->waitIdle(kWaitMs);
        QueuedSteps::TearDown();
        for (const std::string& n : running) schedd_child.stop(SIGTERM, n);
        central.reset();
        EXPECT_EQ(schedd_child.output().find("Sanitizer"), std::string::npos) << schedd_child.output();
    }

    // Delivers a one-step job whose program writes its pid and sleeps; the job's number.
    int deliver() {
        Job* job = Job::allocate();
        job->get_ref(nullptr);
        job->command_file = "#!/bin/sh\necho $$ > " + files.file("pid") + "\nexec sleep 60\n";
        Step* s = Step::allocate();
        s->step_name = "step0";
        job->addStep(s);
        GnError* error = nullptr;
        const int rc = gn_deliver_job(job, kScheddName.c_str(), &error);
        delete error;
        const int number = rc == 0 ? job->number : 0;
        job->rel_ref(nullptr);
        return number;
    }
    // The scripted central manager's JobStart of the step on the execution machine.
    bool jobStart(const std::string& id) {
        Step* s = Step::allocate();
        s->get_ref(nullptr);
        s->id(string(id.c_str()));
        s->dispatch_time = kDispatch;
        s->state_code = Step::PENDING;
        auto* node = new Node;
        node->addTask(new Task);
        auto* m = new GnMachine;
        m->setName(string(kExec));
        Node::machine_cursor_t c = nullptr;
        node->addMachine(m, c)->count(1);
        s->addNode(node);
        ScriptedPeer::Reply r = ScriptedPeer::order("127.0.0.2", schedd_child.port(), 3, [&](GnStream& g) {
            string sid(id.c_str());
            g.setRouteFlag(0x32000003);
            int rc = g.route(sid) && s->route(g);
            g.setRouteFlag(0);
            return rc != 0;
        });
        s->rel_ref(nullptr);
        return r.words.size() == 1 && r.words[0] == 1;
    }
    // Whether the scripted central manager received the report `command` about the step.
    bool reported(int command, const std::string& id) {
        for (const ScriptedPeer::Request& r : central->received(command)) {
            std::unique_ptr<GnStream> s = r.bodyStream();
            string step;
            if (s->route(step) && step.str() == id) return true;
        }
        return false;
    }
    bool waitReport(int command, const std::string& id) {
        return waitUntil([&] { return reported(command, id); }, kWaitMs);
    }
    int pid() {
        int p = 0;
        waitUntil(
            [&] {
                std::ifstream in(files.file("pid"));
                return static_cast<bool>(in >> p);
            },
            kWaitMs);
        return p;
    }
    static char procState(int pid) {
        std::string stat = DaemonChild::slurp("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    }

    // The central manager's step of the same identifier, Running on a machine of its own, its
    // orders going to the stand-in job-queue daemon.
    cmStep* runningHere(int number) {
        configure("");
        TransSettings::current().munge_socket = daemon_munge;
        delete process.scheduler;
        process.scheduler = new TestScheduler(Scheduler::HOLD_AND_DEFER);
        process.Max_CM_cycle_delay = 10;
        schedd->scheddQueue()->setDestination("127.0.0.2", schedd_child.port());
        cmMachine* m = machine(kExec);
        cmStep* s = add(job((kScheddName + "." + std::to_string(number)).c_str()), "0");
        placeOn(s, m);
        change(s, [&] {
            s->changeState(Step::PENDING);
            s->dispatched(kDispatch);
        });
        moveTo(s, Step::RUNNING);
        m->get_runclass(s->class_rec);
        return s;
    }
    void locked(cmStep* s, const std::function<void()>& f) {
        underQueues([&] {
            s->writeLock("StepPreemptionDaemonTest", __LINE__);
            f();
            s->unLock("StepPreemptionDaemonTest", __LINE__);
        });
    }

    ScheddChild schedd_child;
    std::unique_ptr<ScriptedPeer> central;
    std::vector<std::string> running;
    TempDir files;
    int startd_port = 0;
    // The socket in force before the test, given back when it ends.
    MungeInForce munge_in_force;
    std::string daemon_munge;
};

}  // namespace

// preempt_nohold on a Running step: the job-queue daemon gets 95, the step's process is stopped
// and JobPreempted is reported; in the process the step is Preempt Pending until that report's
// effect makes it Preempted. Its removal (terminate, mode 0) then ends the process and JobRemoved
// is reported.
TEST_F(StepPreemptionDaemonTest, PreemptedStepIsSuspendedThenRemovedByItsDaemon) {
    const int number = deliver();
    ASSERT_GT(number, 0);
    const std::string id = kScheddName + "." + std::to_string(number) + ".0";
    ASSERT_TRUE(jobStart(id));
    ASSERT_TRUE(waitReport(9, id)) << schedd_child.logText(kScheddName);
    const int p = pid();
    ASSERT_GT(p, 0);

    daemon_munge = TransSettings::current().munge_socket;
    cmStep* s = runningHere(number);
    ASSERT_EQ(s->id().str(), id);
    s->preemptingStepId = "other.1.0";
    locked(s, [&] { s->preempt_nohold(); });
    EXPECT_EQ(s->state_code, Step::PREEMPT_PENDING);
    EXPECT_EQ(s->queued_state, Step::RUNNING);
    ASSERT_TRUE(waitReport(98, id)) << schedd_child.logText(kScheddName);
    EXPECT_TRUE(waitUntil([&] { return procState(p) == 'T'; }, kWaitMs)) << procState(p);
    EXPECT_TRUE(DaemonChild::waitForText(schedd_child.logFile(kScheddName), " (95) from ", 0, kWaitMs))
        << schedd_child.logText(kScheddName);

    s->get_ref(nullptr);
    process.pendingStatusUpdate(s, static_cast<AllCommands>(98));
    process.processPendingWork();
    EXPECT_EQ(s->state_code, Step::PREEMPTED);

    locked(s, [&] { s->terminate(string("ann"), 0); });
    EXPECT_EQ(s->state_code, Step::REMOVE_PENDING);
    ASSERT_TRUE(waitReport(8, id)) << schedd_child.logText(kScheddName);
    EXPECT_TRUE(waitUntil([&] { return kill(p, 0) != 0 || procState(p) == 'Z'; }, kWaitMs));
}
