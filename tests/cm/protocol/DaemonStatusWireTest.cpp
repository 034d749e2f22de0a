// The daemons' status requests over the wire: the real Gantr_negotiator with the stand-in
// execution and job-queue daemons, each started under a name of the host table at a loopback
// address of its own, and test requests signed with the same MUNGE daemon from the addresses of
// a region manager, another machine and an execution machine.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/GnQueryMachines.h"
#include "config/GnConfig.h"
#include "job/GnMachine.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/LogText.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/RequestPair.h"
#include "support/Waiting.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

namespace {

constexpr int kWaitMs = 30000;

std::string me() {
    string name;
    PeerIdentity::userName(geteuid(), name);
    return name.str();
}

// The hosts of the test: an execution machine, a job-queue machine, the region manager of east
// and another machine of east.
const char kHosts[] =
    "127.0.0.2 gn-node-a\n"
    "127.0.0.3 gn-sched\n"
    "127.0.0.4 gn-rm\n"
    "127.0.0.5 gn-other\n";

const char kStartdStanza[] =
    "gn-node-a: type = machine\n"
    "    startd_runs_here = TRUE\n"
    "    region = east\n"
    "    class = small(2)\n";
const char kScheddStanza[] =
    "gn-sched: type = machine\n"
    "    schedd_runs_here = TRUE\n";

class DaemonStatusWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(cm.dir().file("hosts")) << kHosts;
        cm.configure("HOST_TABLE = " + cm.dir().file("hosts") + "\nGANTR_ADMIN = " + me() +
                         "\nSTARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                         "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) +
                         "\nREGION_MANAGER_LIST[east] = gn-rm\nMACHPRIO = 0 - (LoadAvg)\n",
                     std::string(kStartdStanza) + kScheddStanza +
                         "gn-rm: type = machine\n    region = east\n"
                         "gn-other: type = machine\n    region = east\n",
                     "D_FULLDEBUG D_COMMAND D_MACHREF");
        ASSERT_TRUE(cm.start()) << cm.error();
        ASSERT_TRUE(cm.useHere()) << cm.error();
        for (PeerChild* p : {static_cast<PeerChild*>(&startd), static_cast<PeerChild*>(&schedd)}) {
            p->shareMunge(cm.mungeSocket());
            p->writeHosts(kHosts);
        }
    }
    void TearDown() override {
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
    }
    // The stand-in's configuration: the central manager's port, its test controls, the stanzas.
    std::string globals(const char* keyword, const std::string& controls) const {
        return "NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) + "\n" + keyword + " = " + controls +
               "\n";
    }
    bool cmLogs(const std::string& text, size_t from = 0) { return cm.waitForLog(text, from, kWaitMs); }

    NegotiatorChild cm;
    StartdChild startd;
    ScheddChild schedd;
};

// A heartbeat block naming one machine with its record.
bool heartbeat(GnStream& s, const char* name) {
    return RequestPair::block(s, [&](GnStream& b) {
        int n = 1;
        string text(name);
        auto* m = new GnMachine;
        m->get_ref(nullptr);
        m->setName(text);
        m->setMachineHeartbeatStatusValue(HB_UP);
        bool ok = b.route(n) && b.route(text) && m->route(b);
        m->rel_ref(nullptr);
        return ok;
    });
}

}  // namespace

TEST_F(DaemonStatusWireTest, ExecutionDaemonReportsAreAppliedAndItsOrdersArriveEmpty) {
    startd.configure(globals("STARTD_TEST_CONTROLS", "version=91"), "", kStartdStanza);
    ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();

    EXPECT_TRUE(cmLogs("@@@ SendAllAdapters machine gn-node-a\n")) << cm.logText();
    EXPECT_TRUE(cmLogs("Marking startd available in machine object for gn-node-a\n")) << cm.logText();
    EXPECT_TRUE(cmLogs("Adding machine gn-node-a to server list with priority")) << cm.logText();
    EXPECT_TRUE(DaemonChild::waitForText(startd.logFile("gn-node-a"), "SendAllAdapters (120) sent to ", 0, kWaitMs));
    EXPECT_TRUE(DaemonChild::waitForText(startd.logFile("gn-node-a"), "; scheduler type 0, preemption setting 0.\n",
                                         0, kWaitMs))
        << startd.logText("gn-node-a");

    // An administrator's flush and resume from the machine reach its execution daemon.
    // The machine's reports follow: flushed, it leaves the server list; resumed, it is back.
    std::string error;
    size_t mark = cm.logText().size();
    ASSERT_TRUE(cm.request(NegotiatorChild::STREAM, 47, nullptr, nullptr, "127.0.0.2", &error)) << error;
    EXPECT_TRUE(DaemonChild::waitForText(startd.logFile("gn-node-a"), "flushed; 0 running steps are ended.\n", 0,
                                         kWaitMs))
        << startd.logText("gn-node-a") << cm.logText();
    EXPECT_TRUE(cmLogs("Deleting machine gn-node-a from server list \n", mark)) << cm.logText();
    mark = cm.logText().size();
    ASSERT_TRUE(cm.request(NegotiatorChild::STREAM, 46, nullptr, nullptr, "127.0.0.2", &error)) << error;
    EXPECT_TRUE(DaemonChild::waitForText(startd.logFile("gn-node-a"), "resumed; 0 steps running.\n", 0, kWaitMs))
        << startd.logText("gn-node-a");
    EXPECT_TRUE(cmLogs("Adding machine gn-node-a to server list with priority", mark)) << cm.logText();

    // A StartdInfo whose body is no counted block is dropped on the listener.
    mark = cm.logText().size();
    ASSERT_TRUE(cm.request(
        NegotiatorChild::STREAM, 20, [](GnStream& s) { int n = 1000; return s.route(n) != 0; }, nullptr, "127.0.0.2",
        &error))
        << error;
    EXPECT_TRUE(cmLogs("Cannot receive context buffer from startd at gn-node-a\n", mark)) << cm.logText();

    // Its stop takes the machine out of the server list.
    mark = cm.logText().size();
    EXPECT_EQ(startd.stop(SIGTERM, "gn-node-a"), 0);
    EXPECT_TRUE(cmLogs("@@@ StartdShutdown machine gn-node-a\n", mark)) << cm.logText();
    EXPECT_TRUE(cmLogs("Deleting machine gn-node-a from server list \n", mark)) << cm.logText();
}

// The machine query lists a configured machine only once its execution daemon has reported it.
TEST_F(DaemonStatusWireTest, MachineQueryListsAnExecutionMachineOnlyOnceItsDaemonReported) {
    GnConfig::setConfigFile(cm.dir().configFile().c_str());
    ApiProcess::create(1);
    struct Command {
        ~Command() {
            delete ApiProcess::theApiProcess;
            struct Uninstall : GnConfigApi {
                using GnConfig::install;
            };
            Uninstall::install(nullptr);
            ApiError::clearPending();
            TransSettings::current().munge_socket.clear();
        }
    } command;
    auto listed = [] {
        std::vector<std::string> names;
        GnQueryMachines q;
        EXPECT_EQ(q.setRequest(1, nullptr), 0);
        int count = -1, err = 1;
        for (GnMachine* m = q.getObjs(GN_CM, nullptr, &count, &err); m; m = q.nextObj())
            names.push_back(m->name().str());
        EXPECT_EQ(err, names.empty() ? GN_API_NONE : 0);
        return names;
    };
    EXPECT_EQ(listed(), std::vector<std::string>{});

    startd.configure(globals("STARTD_TEST_CONTROLS", "version=91"), "", kStartdStanza);
    ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
    ASSERT_TRUE(cmLogs("Adding machine gn-node-a to server list with priority")) << cm.logText();
    EXPECT_EQ(listed(), std::vector<std::string>{"gn-node-a"});
    EXPECT_EQ(startd.stop(SIGTERM, "gn-node-a"), 0);
}

TEST_F(DaemonStatusWireTest, RestartedJobQueueDaemonIsAskedForItsReservationsJobsAndQueueInThatOrder) {
    schedd.configure(globals("SCHEDD_TEST_CONTROLS", "version=133"), "", kScheddStanza);
    ASSERT_TRUE(schedd.start({}, "gn-sched")) << schedd.error();
    EXPECT_TRUE(cmLogs("@@@ ScheddReset machine gn-sched\n")) << cm.logText();
    EXPECT_TRUE(cmLogs("Schedd on machine gn-sched is up\n")) << cm.logText();
    // The central manager's queue sends them one after the other, in this order; the daemon
    // takes each (it serves connections side by side, so its log may list them otherwise).
    const std::string log = schedd.logFile("gn-sched");
    for (const char* order : {"SendAllReservations (131)", "SendAllJobs (25)", "EnableNegotiatorQueue (118)"})
        EXPECT_TRUE(DaemonChild::waitForText(log, std::string("Order ") + order + " from ", 0, kWaitMs))
            << order << "\n" << DaemonChild::slurp(log);
    std::string text = cm.logText();
    size_t reservations = text.find("Transaction SendAllReservations (131) started."),
           jobs = text.find("Transaction SendAllJobs (25) started."),
           queue = text.find("Transaction EnableNegotiatorQueue (118) started.");
    ASSERT_NE(queue, std::string::npos) << text;
    EXPECT_LT(reservations, jobs) << text;
    EXPECT_LT(jobs, queue) << text;
    // Its ScheddInfo is answered at 133 with the fair-share interval (fair share off: 0).
    EXPECT_TRUE(DaemonChild::waitForText(log, "; fair-share interval 0 kept.\n", 0, kWaitMs)) << DaemonChild::slurp(log);
    EXPECT_TRUE(cmLogs("@@@ ScheddInfo gn-sched\n")) << cm.logText();

    EXPECT_EQ(schedd.stop(SIGTERM, "gn-sched"), 0);
    EXPECT_TRUE(cmLogs("@@@ ScheddShutdown machine gn-sched\n")) << cm.logText();
    EXPECT_TRUE(cmLogs("Schedd on machine gn-sched is down\n")) << cm.logText();
}

TEST_F(DaemonStatusWireTest, HeartbeatsComeFromTheRegionManagerAndCleanMachFromAnAdministrator) {
    startd.configure(globals("STARTD_TEST_CONTROLS", "version=90"), "", kStartdStanza);
    ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
    ASSERT_TRUE(cmLogs("Marking startd available in machine object for gn-node-a\n")) << cm.logText();

    std::string error;
    std::vector<uint32_t> reply;
    ASSERT_TRUE(cm.request(
        NegotiatorChild::STREAM, 206, [](GnStream& s) { return heartbeat(s, "gn-node-a"); }, &reply, "127.0.0.4",
        &error))
        << error;
    EXPECT_EQ(reply, std::vector<uint32_t>{1});
    EXPECT_TRUE(cmLogs("HeartbeatStatusLocalTransaction: Routed machine context for gn-node-a.\n")) << cm.logText();

    size_t mark = cm.logText().size();
    ASSERT_TRUE(cm.request(
        NegotiatorChild::STREAM, 206, [](GnStream& s) { return heartbeat(s, "gn-node-a"); }, nullptr, "127.0.0.5",
        &error))
        << error;
    EXPECT_TRUE(cmLogs("Heartbeat status from gn-other refused: it is no region manager of its region.\n", mark))
        << cm.logText();

    mark = cm.logText().size();
    ASSERT_TRUE(cm.request(
        NegotiatorChild::STREAM, 21,
        [](GnStream& s) {
            Vector<string> names(0, 5);
            names.insert(string("gn-node-a"));
            Element* e = Element::allocate_array(GN_STRING, &names, 0);
            bool ok = e->route(s) != 0;
            e->deallocate();
            return ok;
        },
        nullptr, "127.0.0.5", &error))
        << error;
    EXPECT_TRUE(cmLogs("Startd on machine gn-node-a is down\n", mark)) << cm.logText();
    EXPECT_TRUE(cmLogs("Deleting machine gn-node-a from server list \n", mark)) << cm.logText();
}
