// The external scheduler's start request end to end: the real Gantr_negotiator under
// SCHEDULER_TYPE = API with root in GANTR_ADMIN, the stand-in job-queue daemon, and one stand-in
// execution daemon serving two machines (--machines 2: node0001 and node0002). The test plays
// the scheduling program: it sends request 84 with a StartParms through the library's request
// call, from this process (root) or from a child process that runs as nobody.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <string>

#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/ApiRequest.h"
#include "config/GnConfig.h"
#include "support/OneMachineCluster.h"
#include "support/PlainUser.h"
#include "trans/GnNetProcess.h"
#include "trans/StartParms.h"
#include "trans/TransSettings.h"

namespace {

constexpr int kStart = 84;
constexpr int kCentralManager = 2;

class StartRequestWireTest : public OneMachineClusterTest {
protected:
    // The machines' stanzas get the further lines `machine_lines`; `stanzas` are added to the
    // configuration.
    void serve(const std::string& scheduler, const std::string& machine_lines = "", const std::string& stanzas = "") {
        nodes = {"node0001", "node0002"};
        nodes_at_start = 0;
        node_lines =
            "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n    START = TRUE\n"
            "    MAX_STARTERS = 1\n    max_dstg_starters = 0\n    class = small(1)\n" +
            machine_lines;
        scheduler_type = scheduler;
        startCluster("GANTR_ADMIN = root\n", stanzas, 30);
        if (HasFatalFailure()) return;
        std::vector<std::string> args = startd.defaultArgs();
        args.insert(args.end(), {"--machines", "2"});
        ASSERT_TRUE(startd.start(args)) << startd.error() << startd.output();
        serving = true;
        for (const char* m : {"node0001", "node0002"})
            ASSERT_TRUE(cmLogs("set machine rescan in machine " + std::string(m) + " \n")) << cm.logText();
        // The requests go out as a command of the cluster does.
        // nobody's requests reach the MUNGE daemon too.
        const std::string munge = cm.mungeSocket();
        ASSERT_EQ(chmod(munge.substr(0, munge.rfind('/')).c_str(), 0755), 0);
        TransSettings::current().munge_socket = munge.c_str();
        GnConfig::setConfigFile(schedd.dir().configFile().c_str());
        ApiProcess::create(1);
        ASSERT_NE(GnNetProcess::theConfig, nullptr);
    }
    void TearDown() override {
        delete ApiProcess::theApiProcess;
        ApiProcess::theApiProcess = nullptr;
        TransSettings::current().munge_socket.clear();
        if (serving) {
            const int status = startd.stop(SIGTERM);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << startd.output();
        }
        OneMachineClusterTest::TearDown();
    }

    static StartParms* record(const std::string& step, std::initializer_list<const char*> machines) {
        auto* p = new StartParms(0);
        p->get_ref(nullptr);
        p->stepId = step.c_str();
        for (const char* m : machines) p->machines.insert(string(m));
        return p;
    }
    // The central manager's answer to the record, sent by this process.
    static int send(StartParms* p) {
        GnError* error = nullptr;
        const int rc = gn_request_call(410, &error, kCentralManager, nullptr, kStart, *p);
        gn_error(&error, 0);
        p->rel_ref(nullptr);
        return rc;
    }
    // The same from a child process that runs as nobody; its record names `named` as the
    // requester. 1 when there is no such user or the child did not end.
    static int sendAsNobody(StartParms* p, const char* named) {
        p->user_name = named;
        PlainUser nobody;
        std::string why;
        const bool found = PlainUser::named("nobody", nobody, why);
        EXPECT_TRUE(found) << why;
        // The child's status: the answer negated, 100 + a positive one, 126 when it could not
        // become nobody.
        const int code = !found ? -1 : nobody.run([&] {
            GnError* error = nullptr;
            const int rc = gn_request_call(410, &error, kCentralManager, nullptr, kStart, *p);
            return rc < 0 ? -rc : 100 + rc;
        });
        p->rel_ref(nullptr);
        if (code < 0) return 1;
        return code >= 100 ? code - 100 : -code;
    }

    bool serving = false;
    static constexpr const char* kWide = "#GN job_type = parallel\n#GN node_min = 2\n#GN node_max = 2\n";
};

}  // namespace

TEST_F(StartRequestWireTest, RefusalsInTheirOrderThenTheStepStartsRunsAndCompletes) {
    serve("API");
    if (HasFatalFailure()) return;
    const std::string job = submit("wide", kWide);
    ASSERT_FALSE(job.empty());
    const std::string step = job + ".0";
    ASSERT_TRUE(cmLogs("Step " + step + " enqueued")) << cm.logText();

    // A record that names root does not make nobody an administrator, even for a step that does
    // not exist.
    EXPECT_EQ(sendAsNobody(record("nohost.1.0", {"node0001"}), "root"), -7);
    EXPECT_TRUE(cmLogs("nobody not an adminstrator, job start command rejected.\n")) << cm.logText();
    EXPECT_EQ(send(record("nohost.1.0", {"node0001"})), -5);
    EXPECT_TRUE(cmLogs("Step nohost.1.0 not found by Start command.\n")) << cm.logText();
    // The first unknown name refuses the request before the known one after it is checked.
    EXPECT_EQ(send(record(step, {"nosuch", "node0001"})), -10);
    EXPECT_TRUE(cmLogs("Cannot find machine nosuch.\n")) << cm.logText();
    // Usages whose parallel lists do not agree, then an unknown network type and subsystem.
    StartParms* uneven = record(step, {"node0001", "node0002"});
    uneven->networkIds.insert(7);
    uneven->networkTypes.insert(string("switch"));
    EXPECT_EQ(send(uneven), -22);
    for (auto [type, subsystem, expected] : {std::tuple{"ETHERNET", "tcp", -26}, std::tuple{"token-ring", "IP", -48}}) {
        StartParms* p = record(step, {"node0001", "node0002"});
        for (const char* t : {"SWITCH", type}) {
            p->networkIds.insert(7);
            p->networkTypes.insert(string(t));
            p->protocols.insert(string("MPI"));
            p->subsystems.insert(string(t == std::string("SWITCH") ? "US" : subsystem));
            p->windowsPerInstance.insert(1);
            p->instancesPerTask.insert(1);
            p->exclusive.insert(0);
        }
        EXPECT_EQ(send(p), expected) << type;
    }
    // A held step is not started.
    const std::string held = submit("held", "#GN hold = user\n");
    ASSERT_FALSE(held.empty());
    ASSERT_TRUE(cmLogs("Step " + held + ".0 enqueued HOLD\n")) << cm.logText();
    EXPECT_EQ(send(record(held + ".0", {"node0001"})), -9);
    EXPECT_TRUE(cmLogs("Step " + held + ".0 is not in a valid state to be started.\n")) << cm.logText();
    EXPECT_EQ(cm.logText().find("Step " + step + ": state change Idle(old)->Idle(cur)->Pending(new)"),
              std::string::npos);

    EXPECT_EQ(send(record(step, {"node0001", "node0002"})), 0) << cm.logText();
    EXPECT_TRUE(cmLogs("Step " + step + ": state change Idle(old)->Idle(cur)->Pending(new)")) << cm.logText();
    EXPECT_TRUE(DaemonChild::waitForText(schedd.logFile(), "Order JobStart (3) from ", 0, kWaitMs)) << schedd.logText();
    EXPECT_TRUE(cmLogs("Step " + step + " enqueued COMPLETED; completion code ")) << cm.logText() << schedd.logText();
}

TEST_F(StartRequestWireTest, TheDefaultSchedulerRefusesBeforeTheRequesterIsLookedAt) {
    serve("GANTREL_DEFAULT");
    if (HasFatalFailure()) return;
    EXPECT_EQ(sendAsNobody(record("nohost.1.0", {"node0001"}), "nobody"), -14);
    EXPECT_TRUE(cmLogs("Internal scheduler on, can't start job.\n")) << cm.logText();
    EXPECT_EQ(cm.logText().find("not an adminstrator"), std::string::npos) << cm.logText();
}

// A step suspended by its user and then resumed by the request waits Preempted on the
// system-preempted queue; the start request resumes it on the machine it ran on, whatever the
// request names, and its job-queue daemon is sent the resume order.
TEST_F(StartRequestWireTest, APreemptedStepResumesOnItsOwnMachinesWhateverTheRequestNames) {
    serve("API");
    if (HasFatalFailure()) return;
    const std::string go = files.file("sleeper.go");
    std::string why;
    const std::string step = submitScript(
        "sleeper", "#!/bin/sh\n#GN step_name = sleeper\nwhile [ ! -e " + go + " ]; do sleep 0.1; done\n", why);
    ASSERT_FALSE(step.empty()) << why;
    ASSERT_TRUE(cmLogs("Step " + step + " enqueued")) << cm.logText();
    // Under an external scheduler only a step marked preemptable is suspended.
    CommandResult r = command("gnmodify", {"-p", "preempt", step});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(send(record(step, {"node0001"})), 0) << cm.logText();
    ASSERT_TRUE(cmLogs("GN: Step " + step + ": Running from Schedd\n")) << cm.logText() << schedd.logText();

    r = command("gnpreempt", {"-m", "su", step});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(cmLogs("GN: Step " + step + ": Preempted from Schedd\n")) << cm.logText();
    r = command("gnpreempt", {"-r", step});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(cmLogs("Step " + step + " resumed by user root\n")) << cm.logText();

    const size_t mark = cm.logText().size();
    EXPECT_EQ(send(record(step, {"nosuch"})), 0) << cm.logText().substr(mark);
    const std::string after = cm.logText().substr(mark);
    EXPECT_EQ(after.find("Cannot find machine nosuch.\n"), std::string::npos) << after;
    EXPECT_NE(after.find("machine:node0001 class: small starter_inuse="), std::string::npos) << after;
    EXPECT_TRUE(cmLogs("->Resume Pending(new)", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(DaemonChild::waitForText(schedd.logFile(), "Order ResumeJob", 0, kWaitMs)) << schedd.logText();
    std::ofstream(go) << "go\n";
}

// A step with an "sn_single" network statement, started on node0001 on the network the search
// finds there (each machine has one switch adapter of network 7), suspended by its user and
// resumed: the start request resumes it on its machine, whose adapter it ran on.
TEST_F(StartRequestWireTest, APreemptedStepWithANetworkStatementResumes) {
    serve("API", "    adapter_stanzas = sn0\n",
          "sn0: type = adapter\n    adapter_name = sn0\n    network_type = switch\n    network_id = 7\n"
          "    windows = 4\n");
    if (HasFatalFailure()) return;
    const std::string go = files.file("net.go");
    std::string why;
    const std::string step = submitScript(
        "net", "#!/bin/sh\n#GN step_name = net\n#GN adapter = sn_single,MPI,shared,US\nwhile [ ! -e " + go +
                   " ]; do sleep 0.1; done\n",
        why);
    ASSERT_FALSE(step.empty()) << why;
    ASSERT_TRUE(cmLogs("Step " + step + " enqueued")) << cm.logText();
    CommandResult r = command("gnmodify", {"-p", "preempt", step});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(send(record(step, {"node0001"})), 0) << cm.logText();
    EXPECT_TRUE(cmLogs(": network 7 could satisfy.\n")) << cm.logText();
    ASSERT_TRUE(cmLogs("GN: Step " + step + ": Running from Schedd\n")) << cm.logText() << schedd.logText();

    r = command("gnpreempt", {"-m", "su", step});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(cmLogs("GN: Step " + step + ": Preempted from Schedd\n")) << cm.logText();
    r = command("gnpreempt", {"-r", step});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(cmLogs("Step " + step + " resumed by user root\n")) << cm.logText();

    const size_t mark = cm.logText().size();
    EXPECT_EQ(send(record(step, {"node0001"})), 0) << cm.logText().substr(mark);
    const std::string after = cm.logText().substr(mark);
    EXPECT_EQ(after.find("No adapter resources need to be assigned"), std::string::npos) << after;
    EXPECT_TRUE(cmLogs("->Resume Pending(new)", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(DaemonChild::waitForText(schedd.logFile(), "Order ResumeJob", 0, kWaitMs)) << schedd.logText();
    std::ofstream(go) << "go\n";
}
