// Two machines of one cluster on this host, m1 and m2, each on its own loopback address of the
// host table and each with a master of its own (its own configuration naming its machine,
// MACHINE_NAME): both are central-manager candidates, m1 the primary. Each master starts the
// real central manager when it holds the role; m2's master also runs the job-queue and the
// execution stand-ins. The masters run as root with a private munged; the commands run over
// m2's configuration. Elsewhere than as root the test skips.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/CmFile.h"
#include "commands/CommandRun.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/DaemonChild.h"
#include "support/MungeDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "trans/TransSettings.h"

namespace {

constexpr int kWaitMs = 120000;

class Machine {
public:
    explicit Machine(std::string name) : name_(std::move(name)) {
        ::chmod(dir_.comm().c_str(), 01777);
        for (const char* sub : {"home", "work", "spool", "execute"}) ::mkdir(dir_.file(sub).c_str(), 0755);
    }
    ~Machine() { stop(); }

    const std::string& name() const { return name_; }
    ClusterDir& dir() { return dir_; }
    std::string log(const std::string& name) const { return DaemonChild::slurp(dir_.file("log/" + name)); }
    std::string work() const { return dir_.file("work"); }

    bool start(const std::string& munge_socket) {
        master_ = std::make_unique<DaemonChild>();
        return master_->start(DaemonChild::program("master/Gantr_master"), {"-f"},
                              {dir_.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_socket,
                               "GANTREL_ERROR_LOG=" + dir_.file("log/ErrorLog")},
                              dir_.file("master.out"));
    }
    DaemonChild* master() { return master_.get(); }
    // The pid the master's log last reported for the daemon `name`; 0 when none.
    int daemonPid(const std::string& name) const {
        const std::string text = log("MasterLog"), mark = " " + name + " started, pid = ";
        const size_t at = text.rfind(mark);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + mark.size());
    }
    bool waitLog(const std::string& file, const std::string& text, size_t from = 0) {
        return DaemonChild::waitForText(dir_.file("log/" + file), text, from, kWaitMs);
    }
    size_t logSize(const std::string& file) const { return log(file).size(); }
    // Stops the master and every process left whose environment names this configuration.
    void stop() {
        if (master_ && master_->running()) master_->stop(SIGTERM, 60000);
        for (pid_t p : processes()) ::kill(p, SIGKILL);
    }
    std::vector<pid_t> processes() const {
        std::vector<pid_t> out;
        const std::string entry = dir_.configEnv();
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            const pid_t p = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
            if (p <= 0 || p == ::getpid()) continue;
            const std::string env = DaemonChild::slurp(e.path().string() + "/environ");
            for (size_t at = 0; at < env.size();) {
                const size_t end = env.find('\0', at);
                if (env.compare(at, end == std::string::npos ? std::string::npos : end - at, entry) == 0) {
                    out.push_back(p);
                    break;
                }
                if (end == std::string::npos) break;
                at = end + 1;
            }
        }
        return out;
    }

private:
    std::string name_;
    ClusterDir dir_;
    std::unique_ptr<DaemonChild> master_;
};

class CmTakeoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the masters run as root: run as root";
        ASSERT_TRUE(munge_.start()) << munge_.error();
        hosts_ = m2_.dir().file("hosts");
        std::ofstream(hosts_) << "127.0.0.2 m1\n127.0.0.3 m2\n";
        // Both machines' daemons use the same ports, each on its own address.
        for (int type : {SOCK_STREAM, SOCK_STREAM, SOCK_STREAM, SOCK_STREAM, SOCK_DGRAM, SOCK_DGRAM})
            ports_.push_back(ClusterDir::freePort(type));
        for (Machine* m : {&m1_, &m2_}) std::ofstream(m->dir().configFile()) << config(*m);
    }
    void TearDown() override {
        for (Machine* m : {&m1_, &m2_})
            EXPECT_EQ(DaemonChild::slurp(m->dir().file("master.out")).find("Sanitizer"), std::string::npos)
                << DaemonChild::slurp(m->dir().file("master.out"));
    }

    std::string config(Machine& m) {
        const std::string dir = m.dir().path(), build = DaemonChild::buildDir();
        std::ostringstream c;
        c << "COMM = " << dir << "/comm\nLOG = " << dir << "/log\nSPOOL = " << dir << "/spool\nEXECUTE = " << dir
          << "/execute\nGantrHome = " << dir << "/home\nGANTR_ADMIN = root\nGantrUserid = root\n"
          << "CENTRAL_MANAGER_LIST = m1 m2\nHOST_TABLE = " << hosts_ << "\nMACHINE_NAME = " << m.name() << "\n"
          << "FAILOVER_HEARTBEAT_INTERVAL = 1\nFAILOVER_HEARTBEAT_RETRIES = 3\nMASTER_DEBUG = D_FULLDEBUG\n"
          << "NEGOTIATOR_STREAM_PORT = " << ports_[0] << "\nSCHEDD_STREAM_PORT = " << ports_[1]
          << "\nSTARTD_STREAM_PORT = " << ports_[2] << "\nMASTER_STREAM_PORT = " << ports_[3]
          << "\nMASTER_DGRAM_PORT = " << ports_[4] << "\nCOLLECTOR_DGRAM_PORT = " << ports_[5] << "\n"
          << "BIN = " << build << "/commands\nMASTER = " << build << "/master/Gantr_master\n"
          << "MASTER_LOG = $(LOG)/MasterLog\nNEGOTIATOR = " << build << "/cm/Gantr_negotiator\n"
          << "NEGOTIATOR_LOG = $(LOG)/NegotiatorLog\nSCHEDD = " << build << "/peers/Gantr_schedd\n"
          << "SCHEDD_LOG = $(LOG)/ScheddLog\nSTARTD = " << build << "/peers/Gantr_startd\n"
          << "STARTD_LOG = $(LOG)/StartdLog\nSTEP_NOTIFIER_DIR = " << build << "/peers\n"
          << "STARTER = $(STARTD)\nSTARTER_LOG = $(LOG)/StarterLog\n"
          << "SCHEDULER_TYPE = GANTREL_DEFAULT\nNEGOTIATOR_INTERVAL = 1\nMACHINE_UPDATE_INTERVAL = 2\n"
          << "DEFAULT_CLASS = small\n"

          << "m1: type = machine\n    schedd_runs_here = FALSE\n    startd_runs_here = FALSE\n"
          << "m2: type = machine\n    schedd_runs_here = TRUE\n    startd_runs_here = TRUE\n    START = TRUE\n"
          << "    class = small(1)\n"
          << "local: type = cluster\n    local = TRUE\n    central_managers = m1 m2\n";
        return c.str();
    }

    CommandResult command(const std::string& name, const std::vector<std::string>& args) {
        return CommandRun::run(CommandRun::program(name), args,
                               {m2_.dir().configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_.socket()});
    }
    // Submits a job of one step that waits (at most two minutes) for <name>.go; its identifier.
    std::string submit(const std::string& name, std::string& why) {
        const std::string file = m2_.work() + "/" + name + ".cmd";
        std::ofstream(file) << "#!/bin/sh\n#GN job_name = " << name << "\n#GN initial_dir = " << m2_.work()
                            << "\n#GN output = " << name << ".out\n#GN error = " << name << ".err\necho run >> " << name
                            << ".runs\ni=0\nwhile [ ! -e " << name
                            << ".go ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n";
        ::chmod(file.c_str(), 0755);
        CommandResult r = command("gnsubmit", {file});
        const std::string prefix = "gnsubmit: The job \"";
        const size_t at = r.out.find(prefix);
        const size_t end = at == std::string::npos ? at : r.out.find('"', at + prefix.size());
        if (r.status != 0 || end == std::string::npos) {
            why = r.out + r.err;
            return std::string();
        }
        return r.out.substr(at + prefix.size(), end - at - prefix.size());
    }
    // Whether gnq over m2's configuration lists the step of job `id`.
    bool listed(const std::string& id) {
        const std::string tail = id.substr(id.rfind('.')) + ".0";
        CommandResult r = command("gnq", {});
        last_gnq_ = r.out + r.err;
        gnq_status_ = r.status;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            const std::string first = line.substr(0, line.find(' '));
            if (first.size() > tail.size() && first.compare(first.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        }
        return false;
    }
    // Whether gnq answers without listing it.
    bool gone(const std::string& id) { return !listed(id) && gnq_status_ == 0; }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    std::string holder() { return std::string(trustedCmHost(m2_.dir().comm().c_str()).c_str()); }

    MungeDaemon munge_;
    Machine m1_{"m1"}, m2_{"m2"};
    std::string hosts_;
    std::vector<int> ports_;
    std::string last_gnq_;
    int gnq_status_ = -1;
};

}  // namespace

// m1 serves; m1's master and central manager are killed: m2 takes the role over once m1 has
// been silent for the time-out, its daemons follow it and the job runs to its end. m1 started
// again takes the role back as the primary: m2 steps back and its daemons follow m1. A daemon's
// time-out report on m1 makes the waiting m2 ask the candidates, and m1's answer reaches m2's
// daemons.
TEST_F(CmTakeoverTest, AlternateTakesOverAndThePrimaryTakesTheRoleBack) {
    ASSERT_TRUE(m1_.start(munge_.socket()));
    ASSERT_TRUE(m1_.waitLog("NegotiatorLog", "Gantr_negotiator is machine m1 (-n).\n")) << m1_.log("MasterLog");
    ASSERT_TRUE(m2_.start(munge_.socket()));
    ASSERT_TRUE(m2_.waitLog("ScheddLog.m2", "is machine m2 at 127.0.0.3 (-n)")) << m2_.log("MasterLog");
    ASSERT_TRUE(m2_.waitLog("StartdLog.m2", "is machine m2 at 127.0.0.3 (-n)")) << m2_.log("MasterLog");
    EXPECT_EQ(m2_.daemonPid("Gantr_negotiator"), 0) << "the alternate waits";

    std::string why;
    std::string id;
    ASSERT_TRUE(waitUntil([&] { return !(id = submit("a", why)).empty(); }, kWaitMs)) << why;
    ASSERT_TRUE(waitUntil([&] { return listed(id); }, kWaitMs)) << last_gnq_;
    // m1's central manager starts the step on m2.
    ASSERT_TRUE(waitUntil([&] { return !DaemonChild::slurp(m2_.work() + "/a.runs").empty(); }, kWaitMs))
        << m1_.log("NegotiatorLog") << m2_.log("ScheddLog.m2");

    // m1 dies.
    const int cm1 = m1_.daemonPid("Gantr_negotiator");
    ASSERT_GT(cm1, 0);
    const size_t m2_log = m2_.logSize("MasterLog");
    m1_.master()->stop(SIGKILL);
    ::kill(cm1, SIGKILL);
    ASSERT_TRUE(
        m2_.waitLog("MasterLog", "Alternate central manager m2 will become an active central manager\n", m2_log))
        << m2_.log("MasterLog");
    const std::string after = m2_.log("MasterLog").substr(m2_log);
    EXPECT_NE(after.find("NOT receiving heartbeat from central manager m1"), std::string::npos) << after;
    ASSERT_TRUE(m2_.waitLog("NegotiatorLog", "Gantr_negotiator is machine m2 (-n).\n")) << m2_.log("MasterLog");
    EXPECT_TRUE(waitUntil([&] { return holder() == "m2"; }, kWaitMs)) << holder();
    EXPECT_TRUE(m2_.waitLog("ScheddLog.m2", "the central manager is now m2")) << m2_.log("ScheddLog.m2");
    EXPECT_TRUE(m2_.waitLog("StartdLog.m2", "the central manager is now m2")) << m2_.log("StartdLog.m2");
    // gnq asks m2, which lists the job; it runs to its end, and leaves the queue.
    EXPECT_TRUE(waitUntil([&] { return listed(id); }, kWaitMs)) << last_gnq_;
    std::ofstream(m2_.work() + "/a.go") << "go\n";
    EXPECT_TRUE(waitUntil([&] { return gone(id); }, kWaitMs)) << last_gnq_;
    EXPECT_EQ(DaemonChild::slurp(m2_.work() + "/a.runs"), "run\n");

    // m1 comes back as the primary.
    const size_t m2_back = m2_.logSize("MasterLog");
    for (pid_t p : m1_.processes()) ::kill(p, SIGKILL);
    ASSERT_TRUE(m1_.start(munge_.socket()));
    ASSERT_TRUE(m2_.waitLog("MasterLog", "Switching central manager to m1\n", m2_back)) << m2_.log("MasterLog");
    EXPECT_TRUE(m1_.waitLog("MasterLog", "Received CMretiring from machine = m2")) << m1_.log("MasterLog");
    const int cm2 = m2_.daemonPid("Gantr_negotiator");
    EXPECT_TRUE(waitUntil([&] { return cm2 > 0 && ::kill(cm2, 0) != 0; }, kWaitMs)) << m2_.log("MasterLog");
    EXPECT_TRUE(waitUntil([&] { return holder() == "m1"; }, kWaitMs)) << holder();
    EXPECT_TRUE(m2_.waitLog("ScheddLog.m2", "the central manager is now m1")) << m2_.log("ScheddLog.m2");
    // The job-queue daemon sends a new job to m1, and gnq reaches m1.
    std::string b;
    ASSERT_TRUE(waitUntil([&] { return !(b = submit("b", why)).empty(); }, kWaitMs)) << why;
    EXPECT_TRUE(waitUntil([&] { return listed(b); }, kWaitMs)) << last_gnq_;
    EXPECT_TRUE(waitUntil([&] { return !DaemonChild::slurp(m2_.work() + "/b.runs").empty(); }, kWaitMs))
        << m1_.log("NegotiatorLog") << m2_.log("ScheddLog.m2");
    std::ofstream(m2_.work() + "/b.go") << "go\n";

    // A daemon of m2 reports that it cannot reach m1 (66, from m2's address): the waiting master
    // asks every candidate, m1 answers with its notice, and m2's master tells its daemons again.
    const size_t m1_log = m1_.logSize("MasterLog"), m2_log2 = m2_.logSize("MasterLog");
    const size_t notices = count(m2_.log("ScheddLog.m2"), "Order CMnotify (67) from m2");
    TransSettings::current().munge_socket = munge_.socket();
    sockaddr_in m2_address{};
    m2_address.sin_family = AF_INET;
    m2_address.sin_addr.s_addr = htonl(0x7f000003);
    GnSocket::setThreadOwnAddress(reinterpret_cast<sockaddr*>(&m2_address), sizeof m2_address);
    const ScriptedPeer::Reply sent = ScriptedPeer::order(
        "127.0.0.3", ports_[3], 66,
        [](GnStream& out) {
            string name("m1");
            return out.route(name) != 0;
        },
        false);
    GnSocket::setThreadOwnAddress(nullptr, 0);
    TransSettings::current().munge_socket.clear();
    ASSERT_TRUE(sent.sent) << sent.error;
    EXPECT_TRUE(m2_.waitLog("MasterLog", "CM_TIMEOUT: Received timeout on central manager \"m1\"", m2_log2))
        << m2_.log("MasterLog").substr(m2_log2);
    EXPECT_TRUE(m2_.waitLog("MasterLog", "Sending CM_REQUEST to 2 potential central managers\n", m2_log2));
    EXPECT_TRUE(m1_.waitLog("MasterLog", "Received CM_request from machine = m2\n", m1_log))
        << m1_.log("MasterLog").substr(m1_log);
    EXPECT_TRUE(m2_.waitLog("MasterLog", "CM_NOTIFY: Received new central manager: m1\n", m2_log2));
    EXPECT_TRUE(
        waitUntil([&] { return count(m2_.log("ScheddLog.m2"), "Order CMnotify (67) from m2") > notices; }, kWaitMs))
        << m2_.log("ScheddLog.m2") << m2_.log("MasterLog").substr(m2_log2);
}
