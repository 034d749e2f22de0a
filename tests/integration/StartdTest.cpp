// Gantr_startd run for real: started as a child with its configuration, communication
// directory and host table in a temporary directory and a private munged; the central manager
// played by a ScriptedPeer in the test process on loopback. The daemon reports its machine,
// takes the central manager's orders about it, and several run on one host under names of the
// host table, each at an address of its own.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "job/GnAdapter.h"
#include "job/GnMachine.h"
#include "job/GnMachineGroupInstance.h"
#include "job/GnMcm.h"
#include "job/GnResource.h"
#include "job/GnRunclass.h"
#include "job/GnRunpolicy.h"
#include "job/McmManager.h"
#include "job/PCoreManager.h"
#include "job/RSetReq.h"
#include "model/Element.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/DaemonChild.h"
#include "support/PeerChild.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "trans/PeerIdentity.h"
#include "trans/ProcessNames.h"

namespace {

// Waits on another process: long enough for a loaded machine, only a bound for a broken build.
constexpr int kWaitMs = 30000;

// The machine stanza's lines and the adapter stanza it names.
const char* const kMachine =
    "    startd_runs_here = TRUE\n"
    "    class = small(2) large(1)\n"
    "    adapter_stanzas = lo0\n";
const char* const kAdapter =
    "lo0: type = adapter\n"
    "    adapter_name = lo\n"
    "    network_type = ethernet\n";

// The three hosts of the host table, each at an address of its own.
struct Named {
    const char* name;
    const char* address;
};
const Named kNamed[] = {{"gn-node-a", "127.0.0.2"}, {"gn-node-b", "127.0.0.3"}, {"gn-node-c", "127.0.0.4"}};

std::string hostTable() {
    std::string text = "# the test's hosts\n";
    for (const Named& n : kNamed) text += std::string(n.address) + " " + n.name + "\n";
    // An alias: its address maps back to the line's first name.
    return text + "127.0.0.5 gn-node-e gn-alias-e\n";
}

// What a StartdInfo (20) or SendAllAdapters (120) carries, decoded: the instance record (20)
// and the machine record, each with a reference.
struct Report {
    bool ok = false;
    GnMachine* machine = nullptr;
    GnMachineGroupInstance* instance = nullptr;
    std::string from;  // the peer machine of the connection
    Report() = default;
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    ~Report() {
        if (machine) machine->rel_ref(nullptr);
        if (instance) instance->rel_ref(nullptr);
    }
    std::string state() const { return machine ? machine->startd_state().str() : std::string(); }
    int initiators(const char* cls) const {
        GnRunclass* c = machine ? machine->get_runclass(string(cls)) : nullptr;
        return c ? c->initiators : -1;
    }
};

std::unique_ptr<Report> decode(const ScriptedPeer::Request& r) {
    auto out = std::make_unique<Report>();
    out->from = r.machine;
    std::unique_ptr<GnStream> block = r.blockStream();
    if (!block) return out;
    if (r.command == 20) {
        out->instance = new GnMachineGroupInstance;
        out->instance->get_ref(nullptr);
        Element* e = out->instance;
        if (!Element::route_decode(*block, e) || e != out->instance) return out;
    }
    out->machine = new GnMachine;
    out->machine->get_ref(nullptr);
    Element* e = out->machine;
    out->ok = Element::route_decode(*block, e) != 0 && e == out->machine;
    return out;
}

class StartdTest : public ::testing::Test {
protected:
    void SetUp() override {
        startd.writeHosts(hostTable());
        configure();
    }
    // Writes the daemon's configuration with its test controls, extra global keywords and
    // machine stanza lines; the three named hosts have stanzas of their own.
    void configure(const std::string& controls = "", const std::string& globals = "",
                   const std::string& machine = kMachine) {
        std::string text = globals;
        if (!controls.empty()) text += "STARTD_TEST_CONTROLS = " + controls + "\n";
        std::string stanzas = kAdapter;
        for (const Named& n : kNamed) stanzas += std::string(n.name) + ": type = machine\n" + kMachine;
        startd.configure(text, machine, stanzas);
    }
    // Puts the daemon's configuration, host table and MUNGE socket in force here, once: a
    // scripted peer's connections read them, so they are not written again while one may run.
    void here() {
        if (here_) return;
        ASSERT_TRUE(startd.useHere()) << startd.error();
        here_ = true;
    }
    // A central manager on the daemon's configured port, answering as one.
    void startCm(const ScriptedPeer::Answer& send_all_adapters = ScriptedPeer::Answer::sendAllAdapters(1, 3)) {
        ASSERT_NO_FATAL_FAILURE(here());
        cm = std::make_unique<ScriptedPeer>();
        cm->answerAsCentralManager();
        cm->answer(120, send_all_adapters);
        ASSERT_TRUE(cm->start(startd.cmPort())) << cm->error();
    }
    // Starts the daemon (and the central manager first when there is none) and waits for its
    // first StartdInfo.
    void start(const std::vector<std::string>& args = {}, const std::string& name = "") {
        if (!cm) {
            ASSERT_NO_FATAL_FAILURE(startCm());
        }
        const std::string machine = name.empty() ? PeerChild::machineName() : name;
        const size_t before = reports(machine).size();
        ASSERT_TRUE(startd.start(args, name)) << startd.error();
        ASSERT_TRUE(waitForReports(machine, before + 1)) << startd.logText(name);
    }
    // The StartdInfo requests from that machine, in order of arrival.
    std::vector<ScriptedPeer::Request> reports(const std::string& machine) {
        std::vector<ScriptedPeer::Request> out;
        for (const ScriptedPeer::Request& r : cm->received(20))
            if (r.machine == machine) out.push_back(r);
        return out;
    }
    bool waitForReports(const std::string& machine, size_t n) {
        return cm->waitUntil(
            [&](const std::vector<ScriptedPeer::Request>& all) {
                return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const ScriptedPeer::Request& r) {
                           return r.command == 20 && r.machine == machine;
                       })) >= n;
            },
            kWaitMs);
    }
    // Waits for the next StartdInfo from the machine after the `seen` it sent so far; null
    // when none comes.
    std::unique_ptr<Report> nextReport(const std::string& machine, size_t seen) {
        if (!waitForReports(machine, seen + 1)) return nullptr;
        return decode(reports(machine).at(seen));
    }
    // An order of the central manager (at 127.0.0.1) to the daemon at `host`.
    ScriptedPeer::Reply order(int command, const std::string& host = "127.0.0.1",
                              const std::function<bool(GnStream&)>& body = nullptr) {
        return ScriptedPeer::order(host, startd.port(), static_cast<uint32_t>(command), body, true, kWaitMs);
    }
    bool logHas(const std::string& text, const std::string& name = "") {
        return startd.logText(name).find(text) != std::string::npos;
    }
    bool waitForLog(const std::string& text, size_t from = 0, const std::string& name = "") {
        return DaemonChild::waitForText(startd.logFile(name), text, from, kWaitMs);
    }
    // Flushes the second of kNamed only: its next report says so; the others answer VerifyJobs
    // still Idle. `log` gives the log text of a machine's daemon, shown when a report is missing.
    void flushTheSecondOnly(const std::function<std::string(const std::string&)>& log) {
        const Named& b = kNamed[1];
        const size_t seen_b = reports(b.name).size();
        EXPECT_TRUE(order(47, b.address).sent);
        std::unique_ptr<Report> flushed = nextReport(b.name, seen_b);
        ASSERT_NE(flushed, nullptr) << log(b.name);
        EXPECT_EQ(flushed->state(), "Flush");
        for (const Named* other : {&kNamed[0], &kNamed[2]}) {
            SCOPED_TRACE(other->name);
            const size_t seen = reports(other->name).size();
            EXPECT_TRUE(order(50, other->address).sent);
            std::unique_ptr<Report> report = nextReport(other->name, seen);
            ASSERT_NE(report, nullptr) << log(other->name);
            EXPECT_EQ(report->state(), "Idle");
        }
    }

    StartdChild startd;
    bool here_ = false;
    std::unique_ptr<ScriptedPeer> cm;
};

}  // namespace

// Started by hand and with the master's vector, the daemon sends SendAllAdapters, reads the
// central manager's answer, then sends StartdInfo: the machine of the stanza's classes and
// counts and adapter, of the host's CPUs, memory, swap, load and system, "Idle", heartbeat status
// 0; the instance record tells the same machine. SIGTERM sends StartdShutdown, exit 0.
TEST_F(StartdTest, ReportsItsMachineAtStartByHandAndWithTheMastersVector) {
    const std::string name = PeerChild::machineName();
    const std::vector<std::vector<std::string>> vectors = {
        {"-f", "-c", startd.dir().comm()},
        {"-f", "-d", "-C", "/tmp", "-c", startd.dir().comm()},
    };
    for (const std::vector<std::string>& args : vectors) {
        SCOPED_TRACE(args.size());
        if (cm) cm->clear();
        ASSERT_NO_FATAL_FAILURE(start(args));
        // The central manager recorded 120 before it answered, and the daemon waits for the
        // answer before it sends 20: the order of arrival is the order of sending.
        std::vector<ScriptedPeer::Request> all = cm->received();
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[0].command, 120);
        EXPECT_EQ(all[1].command, 20);
        for (const ScriptedPeer::Request& r : all) EXPECT_EQ(r.machine, name);
        EXPECT_TRUE(waitForLog("SendAllAdapters (120) sent to " + name + "; scheduler type 1, preemption setting 3."))
            << startd.logText();
        EXPECT_EQ(logHas("started with -d"), args.size() == 6u);

        std::unique_ptr<Report> adapters = decode(cm->received(120).at(0));
        ASSERT_TRUE(adapters->ok);
        ASSERT_EQ(adapters->machine->adapterList().count, 1);
        UiLink<GnAdapter>* at = nullptr;
        EXPECT_EQ(adapters->machine->adapterList().next(at)->adapterName(), "lo");

        std::unique_ptr<Report> report = decode(cm->received(20).at(0));
        ASSERT_TRUE(report->ok);
        GnMachine& m = *report->machine;
        EXPECT_EQ(m.name(), name);
        EXPECT_EQ(report->state(), "Idle");
        EXPECT_EQ(m.machineHeartbeatStatusValue(), HB_UNKNOWN);
        EXPECT_EQ(m.startd_running(), 0);
        EXPECT_EQ(report->initiators("small"), 2);
        EXPECT_EQ(report->initiators("large"), 1);
        ASSERT_NE(m.runpolicy(), nullptr);
        EXPECT_EQ(m.runpolicy()->runclasses().size(), 2);
        for (int i = 0; i < m.runpolicy()->runclasses().size(); ++i)
            EXPECT_EQ(m.runpolicy()->runclasses()[i]->inUse, 0);
        EXPECT_EQ(m.adapterList().count, 1);
        EXPECT_EQ(m.get_cpus(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
        struct sysinfo si {};
        ASSERT_EQ(sysinfo(&si), 0);
        EXPECT_EQ(m.get_real_memory(), static_cast<long long>(static_cast<uint64_t>(si.totalram) * si.mem_unit >> 20));
        EXPECT_EQ(m.get_swap_space(), static_cast<long long>(static_cast<uint64_t>(si.totalswap) * si.mem_unit >> 10));
        EXPECT_GT(m.get_disk(), 0);
        EXPECT_EQ(m.get_execute_space(), m.get_disk());
        double load = 0;
        ASSERT_EQ(getloadavg(&load, 1), 1);
        EXPECT_NEAR(m.get_load_average(), load, std::max(1.5, load * 0.3));
        struct utsname u {};
        ASSERT_EQ(uname(&u), 0);
        EXPECT_EQ(m.get_architecture(), u.machine);
        EXPECT_EQ(m.get_opsys(), string(u.sysname) + " " + u.release);
        EXPECT_GT(m.get_startd_configtime(), 0);
        EXPECT_LE(m.get_startd_configtime(), static_cast<int>(time(nullptr)));
        ASSERT_NE(report->instance, nullptr);
        EXPECT_EQ(report->instance->cpus, m.get_cpus());
        EXPECT_EQ(report->instance->realMemory, m.get_real_memory());
        EXPECT_EQ(report->instance->arch, m.get_architecture());

        const size_t shutdowns = cm->count(27);
        int status = startd.stop(SIGTERM);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << startd.output();
        EXPECT_TRUE(cm->waitFor(27, shutdowns + 1, kWaitMs)) << startd.logText();
        EXPECT_TRUE(cm->received(27).back().body.empty());
    }
}

// What the machine stanza gives goes in the record in place of the host's values: CPUs,
// memory, swap and disk (for tests), MAX_STARTERS, the data-staging maximum, the machine mode,
// START, the consumable resources and the features, which the instance record tells too.
TEST_F(StartdTest, StanzaValuesGoInTheRecord) {
    configure("", "STARTD_RSET_SUPPORT = rset_consumable_cpus\nSTARTD_CONSUMABLE_CPUS = yes\n",
              std::string(kMachine) +
                  "    cpus = 6\n    mcm_count = 2\n    smt_threads = 2\n    memory = 4096\n    swap = 2048\n"
                  "    disk = 8192\n"
                  "    MAX_STARTERS = 3\n    max_dstg_starters = 1\n    machine_mode = batch\n"
                  "    START = (LoadAvg < 9.0)\n    resources = ConsumableCpus(6) ConsumableMemory(4096)\n"
                  "    feature = gpu\n");
    ASSERT_NO_FATAL_FAILURE(start());
    std::unique_ptr<Report> report = decode(cm->received(20).at(0));
    ASSERT_TRUE(report->ok);
    GnMachine& m = *report->machine;
    EXPECT_EQ(m.get_cpus(), 6);
    EXPECT_EQ(m.get_real_memory(), 4096);
    EXPECT_EQ(m.get_swap_space(), 2048);
    EXPECT_EQ(m.get_disk(), 8192);
    EXPECT_EQ(m.get_execute_space(), 8192);
    ASSERT_NE(m.runpolicy(), nullptr);
    EXPECT_EQ(m.runpolicy()->get_max_tasks_per_machine(), 3);
    EXPECT_EQ(m.runpolicy()->get_dstg_max_tasks_per_machine(), 1);
    EXPECT_EQ(m.runpolicy()->get_machine_mode(), "batch");
    EXPECT_NE(m.runpolicy()->startExpr.find("LoadAvg"), -1) << m.runpolicy()->startExpr.c_str();
    GnResource* cpus = m.resourceList().getResource(string("ConsumableCpus"), 0);
    ASSERT_NE(cpus, nullptr);
    EXPECT_EQ(cpus->initialTotal(), 6u);
    ASSERT_EQ(m.get_feature_list().size(), 1);
    EXPECT_EQ(m.get_feature_list()[0], "gpu");
    ASSERT_NE(m.mcmManager(), nullptr);
    ASSERT_EQ(m.mcmManager()->count(), 2);
    EXPECT_EQ(string(m.mcmManager()->getMCM(1)->cpus()).str(), "3-5");
    ASSERT_NE(m.pcoreManager(), nullptr);
    ASSERT_EQ(m.pcoreManager()->cores().size(), 3);
    EXPECT_EQ(string(m.pcoreManager()->cores()[2]->cpus).str(), "4-5");
    EXPECT_EQ(m.get_smt_state(), SMT_ENABLED);
    EXPECT_EQ(m.get_rset_support_type(), RSET_CONSUMABLE_CPUS);
    EXPECT_TRUE(m.isConsumableCpusEnabled());
    EXPECT_EQ(report->instance->cpus, 6);
    EXPECT_EQ(report->instance->realMemory, 4096);
    ASSERT_EQ(report->instance->features.size(), 1);
    EXPECT_EQ(startd.stop(SIGTERM), 0) << startd.output();
}

// Without the keywords, or with values that are none, the machine reports no resource-set
// support and CPUs that are not consumable; the host's CPUs form one module of single-thread
// cores with SMT disabled.
TEST_F(StartdTest, AffinityKeywordsThatAreNoneOfTheirKindTakeTheDefaults) {
    configure("", "STARTD_RSET_SUPPORT = RSET_SOMETHING\nSTARTD_CONSUMABLE_CPUS = maybe\n");
    ASSERT_NO_FATAL_FAILURE(start());
    std::unique_ptr<Report> report = decode(cm->received(20).at(0));
    ASSERT_TRUE(report->ok);
    GnMachine& m = *report->machine;
    EXPECT_EQ(m.get_rset_support_type(), RSET_NONE);
    EXPECT_FALSE(m.isConsumableCpusEnabled());
    EXPECT_EQ(m.get_smt_state(), SMT_DISABLED);
    ASSERT_NE(m.pcoreManager(), nullptr);
    EXPECT_EQ(m.pcoreManager()->cores().size(), m.get_cpus());
    EXPECT_TRUE(logHas("STARTD_RSET_SUPPORT = \"RSET_SOMETHING\" is not a resource-set support type; RSET_NONE is "
                       "taken.\n"))
        << startd.logText();
    EXPECT_TRUE(logHas("STARTD_CONSUMABLE_CPUS = \"maybe\" is not TRUE or FALSE; FALSE is taken.\n"));
    EXPECT_EQ(startd.stop(SIGTERM), 0) << startd.output();
}

// Reports repeat every machine-update interval with the same configuration time; after a
// reconfiguration that changes a class count, SendAllAdapters and StartdInfo come again, the
// report with the new count and a newer configuration time.
TEST_F(StartdTest, ReportsRepeatAndAReconfigurationSendsANewTimeStamp) {
    const std::string name = PeerChild::machineName();
    configure("", "MACHINE_UPDATE_INTERVAL = 1\n");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForReports(name, 3)) << startd.logText();
    std::unique_ptr<Report> first = decode(reports(name).at(0));
    std::unique_ptr<Report> third = decode(reports(name).at(2));
    ASSERT_TRUE(first->ok && third->ok);
    EXPECT_EQ(third->machine->get_startd_configtime(), first->machine->get_startd_configtime());
    EXPECT_EQ(third->machine->get_startd_microsec_time(), first->machine->get_startd_microsec_time());
    EXPECT_EQ(cm->count(120), 1u);

    configure("", "MACHINE_UPDATE_INTERVAL = 1\n",
              "    startd_runs_here = TRUE\n    class = small(5) large(1)\n    adapter_stanzas = lo0\n");
    size_t mark = DaemonChild::fileSize(startd.logFile());
    ASSERT_EQ(kill(startd.child().pid(), SIGHUP), 0);
    ASSERT_TRUE(waitForLog("configuration read again", mark)) << startd.logText();
    ASSERT_TRUE(cm->waitFor(120, 2, kWaitMs)) << startd.logText();
    // The reports that come from now on tell the new reading.
    bool renewed = waitUntil(
        [&] {
            std::unique_ptr<Report> last = decode(reports(name).back());
            if (!last->ok || last->initiators("small") != 5) return false;
            const GnMachine& a = *first->machine;
            const GnMachine& b = *last->machine;
            return b.get_startd_configtime() > a.get_startd_configtime() ||
                   (b.get_startd_configtime() == a.get_startd_configtime() &&
                    b.get_startd_microsec_time() > a.get_startd_microsec_time());
        },
        kWaitMs);
    EXPECT_TRUE(renewed) << startd.logText();
    EXPECT_EQ(startd.stop(SIGTERM), 0) << startd.output();
}

// The answer to SendAllAdapters is read by a daemon announcing 91 and not waited for at 90
// (the central manager here holds the connection open after its answer, or without one); an
// answer that cannot be read is logged, the record is not sent again and StartdInfo goes out as
// usual.
TEST_F(StartdTest, SendAllAdaptersAnswerIsReadAbove90) {
    const std::string name = PeerChild::machineName();
    struct Case {
        int version;
        bool readable;
        const char* logged;
    } cases[] = {
        {90, true, "SendAllAdapters (120) sent to @; no answer is read at version 90."},
        {91, true, "SendAllAdapters (120) sent to @; scheduler type 2, preemption setting 1."},
        {91, false, "SendAllAdapters (120) sent to @; its answer cannot be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + (c.readable ? " readable" : " unreadable"));
        startd.stop(SIGKILL);
        configure("version=" + std::to_string(c.version));
        ScriptedPeer::Answer answer =
            c.readable ? ScriptedPeer::Answer::sendAllAdapters(2, 1) : ScriptedPeer::Answer::integer(17038);
        answer.hold_ms = -1;
        ASSERT_NO_FATAL_FAILURE(startCm(answer));
        ASSERT_NO_FATAL_FAILURE(start());
        // Each request comes on a connection of its own: one not waited for may be read later.
        ASSERT_TRUE(cm->waitFor(120, 1, kWaitMs));
        EXPECT_EQ(cm->received(120).at(0).version, c.version);
        EXPECT_EQ(cm->received(20).at(0).version, c.version);
        EXPECT_TRUE(waitUntil([&] { return cm->held() == 1; }, kWaitMs));
        std::string logged = c.logged;
        logged.replace(logged.find('@'), 1, name);
        EXPECT_TRUE(logHas(logged)) << startd.logText();
        if (!c.readable) {
            EXPECT_TRUE(logHas("SendAllAdapters (120) arrived; it is not sent again for its answer."))
                << startd.logText();
        }
        cm->release();
        EXPECT_EQ(startd.stop(SIGTERM), 0) << startd.output();
        EXPECT_EQ(cm->count(120), 1u);
    }
}

// Flush makes the next report say "Flush", Resume "Idle" again; VerifyJobs asks for a fresh
// report. An order from another connection than the central manager's, or whose body cannot be
// read, changes nothing. None is answered.
TEST_F(StartdTest, FlushThenResumeAndOrdersOnlyFromTheCentralManager) {
    const std::string name = PeerChild::machineName();
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        const char* what;
        std::function<ScriptedPeer::Reply()> send;
        const char* state;
        const char* logged;
    } cases[] = {
        {"Flush", [&] { return order(47); }, "Flush", "Order Flush (47) from @: no body fields."},
        {"VerifyJobs", [&] { return order(50); }, "Flush", "Order VerifyJobs (50) from @: no body fields."},
        {"Resume", [&] { return order(46); }, "Idle", "Order Resume (46) from @: no body fields."},
        {"Flush with a body",
         [&] {
             return order(47, "127.0.0.1", [](GnStream& s) {
                 int junk = 7;
                 return s.route(junk) != 0;
             });
         },
         nullptr, "Order Flush (47) from @: its body cannot be read; it is not answered and has no effect."},
        {"Flush from another address",
         [&] {
             // From 127.0.0.2, which the host table names gn-node-a.
             sockaddr_in from{};
             from.sin_family = AF_INET;
             from.sin_addr.s_addr = htonl(0x7f000002);
             GnSocket::setOwnAddress(reinterpret_cast<sockaddr*>(&from), sizeof from);
             ScriptedPeer::Reply r = order(47);
             GnSocket::clearOwnAddress();
             return r;
         },
         nullptr, "refused: the peer machine gn-node-a is not the central manager @."},
        {"VerifyJobs after them", [&] { return order(50); }, "Idle", nullptr},
    };
    for (const Case& step : cases) {
        SCOPED_TRACE(step.what);
        const size_t seen = reports(name).size();
        size_t mark = DaemonChild::fileSize(startd.logFile());
        ScriptedPeer::Reply r = step.send();
        EXPECT_TRUE(r.sent) << r.error;
        EXPECT_FALSE(r.answered);
        if (step.logged) {
            std::string logged = step.logged;
            logged.replace(logged.find('@'), 1, name);
            EXPECT_TRUE(waitForLog(logged, mark)) << startd.logText();
        }
        if (!step.state) continue;
        std::unique_ptr<Report> report = nextReport(name, seen);
        ASSERT_NE(report, nullptr) << startd.logText();
        ASSERT_TRUE(report->ok);
        EXPECT_EQ(report->state(), step.state);
    }
    EXPECT_EQ(startd.stop(SIGTERM), 0) << startd.output();
}

// The test controls: an order answered with an integer or not at all, and followed by the
// request a control names (120, 27) while the daemon keeps running; a request that is none of
// this daemon's is logged and not sent.
TEST_F(StartdTest, TestControlsAnswerOrdersAndFollowThemWithRequests) {
    const std::string name = PeerChild::machineName();
    configure("answer[50]=int:9 after[50]=120 answer[47]=none after[47]=19 after[46]=27");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(cm->waitFor(120, 1, kWaitMs));

    const size_t seen = reports(name).size();
    ScriptedPeer::Reply verified = order(50);
    EXPECT_EQ(verified.words, std::vector<uint32_t>{9});
    ASSERT_TRUE(cm->waitFor(120, 2, kWaitMs)) << startd.logText();
    ASSERT_NE(nextReport(name, seen), nullptr) << startd.logText();

    size_t mark = DaemonChild::fileSize(startd.logFile());
    EXPECT_FALSE(order(47).answered);
    EXPECT_TRUE(waitForLog("request 19 is no request of this daemon; it is not sent.", mark)) << startd.logText();
    EXPECT_TRUE(logHas("Order Flush (47) is not answered (test control)."));

    EXPECT_FALSE(order(46).answered);
    ASSERT_TRUE(cm->waitFor(27, 1, kWaitMs)) << startd.logText();
    EXPECT_TRUE(startd.child().running());
    // Still serving: a VerifyJobs after it is answered as before.
    EXPECT_EQ(order(50).words, std::vector<uint32_t>{9});

    EXPECT_EQ(startd.stop(SIGTERM), 0) << startd.output();
    EXPECT_TRUE(cm->waitFor(27, 2, kWaitMs)) << startd.logText();
    EXPECT_EQ(cm->count(19), 0u);
}

// Three daemons started with -n on 127.0.0.2 to 127.0.0.4 report as three machines of those
// names, each from its address, with a log and a socket of its own; an order to one address
// reaches that daemon only; SIGTERM sends each one's StartdShutdown and ends it with status 0.
TEST_F(StartdTest, ThreeNamedDaemonsOnOneHostAreThreeMachines) {
    ASSERT_NO_FATAL_FAILURE(startCm());
    for (const Named& n : kNamed) ASSERT_NO_FATAL_FAILURE(start({}, n.name));
    for (const Named& n : kNamed) {
        SCOPED_TRACE(n.name);
        std::unique_ptr<Report> report = decode(reports(n.name).at(0));
        ASSERT_TRUE(report->ok);
        EXPECT_EQ(report->machine->name(), n.name);
        EXPECT_EQ(report->state(), "Idle");
        EXPECT_TRUE(logHas("is machine " + std::string(n.name) + " at " + n.address + " (-n)", n.name))
            << startd.logText(n.name);
        struct stat st {};
        EXPECT_EQ(lstat((startd.dir().comm() + "/" + StartdUnixStreamFileName + "." + n.name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
    }
    EXPECT_EQ(DaemonChild::fileSize(startd.logFile()), 0u);

    // Flush the second only: its next report says so, the others' do not, nor do their logs.
    ASSERT_NO_FATAL_FAILURE(flushTheSecondOnly([&](const std::string& name) { return startd.logText(name); }));
    for (const Named* other : {&kNamed[0], &kNamed[2]}) EXPECT_FALSE(logHas("flushed", other->name)) << other->name;

    for (const Named& n : kNamed) {
        SCOPED_TRACE(n.name);
        int status = startd.stop(SIGTERM, n.name);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << startd.output();
        EXPECT_TRUE(cm->waitUntil(
            [&](const std::vector<ScriptedPeer::Request>& all) {
                return std::any_of(all.begin(), all.end(), [&](const ScriptedPeer::Request& r) {
                    return r.command == 27 && r.machine == n.name;
                });
            },
            kWaitMs))
            << startd.logText(n.name);
    }
}

// The daemon refuses to start, with the reason and exit status 1: an argument it does not take,
// -n without a name, a name the host table does not map to an address and back (one line on
// standard error), a machine whose stanza does not run it.
TEST(StartdStartTest, RefusesToStartWithTheReason) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* machine;
        const char* text;  // in the log or the output
        bool one_line;     // the output is that one line
    } cases[] = {
        {"unknown argument", {"-f", "-x"}, nullptr, "Usage: Gantr_startd [-f] [-d] [-n name]", false},
        {"-n without its name", {"-f", "-n"}, nullptr, "Usage: Gantr_startd", false},
        {"a name the table does not hold",
         {"-f", "-n", "gn-nowhere"},
         nullptr,
         "-n gn-nowhere: the host table @/hosts has no address for \"gn-nowhere\"; exiting.",
         true},
        {"an alias",
         {"-f", "-n", "gn-alias-e"},
         nullptr,
         "-n gn-alias-e: the host table @/hosts gives \"gn-alias-e\" the address 127.0.0.5 and that address the name "
         "\"gn-node-e\"; exiting.",
         true},
        {"not its machine",
         {"-f"},
         "    startd_runs_here = FALSE\n",
         "does not run it (startd_runs_here = FALSE)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartdChild startd;
        startd.writeHosts(hostTable());
        startd.configure("", c.machine ? c.machine : "");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-c", startd.dir().comm()});
        int status = startd.runToEnd(args);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        std::string text = c.text;
        if (text.find('@') != std::string::npos) text.replace(text.find('@'), 1, startd.dir().path());
        const std::string said = startd.logText() + startd.output();
        EXPECT_NE(said.find(text), std::string::npos) << said;
        if (c.one_line) {
            const std::string output = startd.output();
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        }
    }
}

// One daemon speaks for the three named hosts (--machine-list): each reports from its own
// address under its own name, an order sent to one address is that machine's only, and at the
// end each tells the central manager that it stops.
TEST_F(StartdTest, OneDaemonWithAMachineListIsThreeMachines) {
    ASSERT_NO_FATAL_FAILURE(startCm());
    const std::string list = startd.dir().file("machines");
    {
        std::ofstream out(list);
        out << "# the machines this daemon serves\n";
        for (const Named& n : kNamed) out << n.name << "\n";
    }
    std::vector<std::string> args = startd.defaultArgs();
    args.insert(args.end(), {"--machine-list", list});
    ASSERT_TRUE(startd.start(args)) << startd.error() << startd.output();
    for (const Named& n : kNamed) {
        SCOPED_TRACE(n.name);
        ASSERT_TRUE(waitForReports(n.name, 1)) << startd.logText();
        std::unique_ptr<Report> report = decode(reports(n.name).at(0));
        ASSERT_TRUE(report->ok);
        EXPECT_EQ(report->from, n.name);
        EXPECT_EQ(report->machine->name(), n.name);
        EXPECT_EQ(report->state(), "Idle");
        EXPECT_EQ(report->initiators("small"), 2);
    }
    // The host itself is not one of the machines served.
    EXPECT_TRUE(reports(PeerChild::machineName()).empty());
    EXPECT_TRUE(logHas("serves 3 machines, gn-node-a to gn-node-c")) << startd.logText();

    // Flush the second only (one daemon, one log for the three).
    ASSERT_NO_FATAL_FAILURE(flushTheSecondOnly([&](const std::string&) { return startd.logText(); }));
    // An address that no served machine has is no machine's: its order is not taken.
    EXPECT_TRUE(order(50, "127.0.0.1").sent);
    EXPECT_TRUE(waitForLog("Order 50 is not taken: no machine served here has the address it was sent to."))
        << startd.logText();

    int status = startd.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << startd.output();
    for (const Named& n : kNamed)
        EXPECT_TRUE(cm->waitUntil(
            [&](const std::vector<ScriptedPeer::Request>& all) {
                return std::any_of(all.begin(), all.end(), [&](const ScriptedPeer::Request& r) {
                    return r.command == 27 && r.machine == n.name;
                });
            },
            kWaitMs))
            << n.name << startd.logText();
}
