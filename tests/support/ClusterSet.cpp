/*
 * Builds up to three clusters of daemon processes on loopback addresses, writes the files they
 * read, and starts, drives and stops them. The constructor only fixes names and addresses. start()
 * then brings up the signing daemon, writes the host table, picks ports and starts the central
 * managers, and after them each cluster's job-queue and execution daemons. Readiness is judged
 * from log text: a caller notes a log's size as a mark and accepts only lines written after it, so
 * output of an earlier run does not count. Commands run later get the same configuration and
 * signing socket as the daemons.
 */
#include "support/ClusterSet.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "support/Waiting.h"
#include "trans/MachineQueue.h"
#include "trans/OutboundTransAction.h"
#include "trans/TransSettings.h"

namespace {

// The order matters: a cluster's index also gives its network (index 1, "east", is 127.0.2.x), and
// configure() treats the first cluster as the main one.
constexpr const char* kNames[] = {"main", "east", "west"};
// Start-up may take long under the sanitizers; the bound only keeps a broken build from hanging.
constexpr int kStartMs = 60000;
// A port another test program took between the pick and the start: the set starts again on
// new ports, at most this many times.
constexpr int kPortTries = 3;

}  // namespace

std::string ClusterSet::Cluster::scheddLog() { return cm.dir().file("log/ScheddLog." + host); }

// start() sets own_startd and fills `machines`, so the path is settled only once it has done so.
std::string ClusterSet::Cluster::startdLog() {
    // A daemon named with -n writes a log of that name.
    return cm.dir().file(own_startd ? "log/StartdLog." + machines.front() : std::string("log/StartdLog"));
}

std::string ClusterSet::Cluster::machineList() { return cm.dir().file("machines"); }

// A count above 3 gives three clusters. For i = 1 the cluster is "east", its host "gn-east" and
// its address 127.0.2.1. The clusters are held by pointer, so references to them stay good while
// the vector grows. The hosts file is only named here; start() writes it.
ClusterSet::ClusterSet(int count) {
    for (int i = 0; i < count && i < 3; i++) {
        auto c = std::make_unique<Cluster>();
        c->name = kNames[i];
        c->host = "gn-" + c->name;
        c->address = "127.0." + std::to_string(i + 1) + ".1";
        clusters_.push_back(std::move(c));
    }
    hosts_ = files_.file("hosts");
}

// The signing socket is a setting of the whole process, so it is cleared here lest later code in
// this process use the socket of a daemon that ends with the set.
ClusterSet::~ClusterSet() {
    stop();
    TransSettings::current().munge_socket.clear();
}

ClusterSet::Cluster& ClusterSet::cluster(const std::string& name) {
    for (auto& c : clusters_)
        if (c->name == name) return *c;
    return *clusters_.front();
}

// The set drops a port that is offered twice, so the loop runs until all are different. Nothing
// holds the ports between this pick and the daemons' start, which is why start() can come back
// here for new ones.
void ClusterSet::pickPorts() {
    // Free on every address (ClusterDir::freePort binds the wildcard address to find out).
    std::set<int> ports;
    while (ports.size() < 4 + clusters_.size()) ports.insert(ClusterDir::freePort());
    std::vector<int> p(ports.begin(), ports.end());
    stream_port_ = p[0];
    collector_port_ = p[1];
    master_port_ = p[2];
    schedd_port_ = p[3];
    // With three clusters there are seven ports: p[0] to p[3] are shared, and p[4], p[5] and p[6]
    // go to main, east and west. With machine_daemons all three take p[4] and the other two stay
    // unused.
    for (size_t i = 0; i < clusters_.size(); i++) clusters_[i]->startd_port = p[machine_daemons ? 4 : 4 + i];
}

// Runs again on each attempt of start(), since the text holds the ports just picked. It needs the
// cluster's machine names, which start() fills in first.
void ClusterSet::configure(Cluster& c) {
    std::string g = "HOST_TABLE = " + hosts_ + "\nCENTRAL_MANAGER_LIST = " + c.host + "\nMACHINE_NAME = " + c.host +
                    "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd_port_) +
                    "\nSTARTD_STREAM_PORT = " + std::to_string(c.startd_port) +
                    "\nSCHEDD_LOG = $(LOG)/ScheddLog\nSCHEDD_DEBUG = D_FULLDEBUG\n"
                    "STARTD_LOG = $(LOG)/StartdLog\nSTARTD_DEBUG = D_FULLDEBUG\n"
                    "MULTICLUSTER = " +
                    multicluster + "\nSCALE_ACROSS_SCHEDULING = " + scale_across +
                    "\nSCALE_ACROSS_SCHEDULING_TIMEOUT = " + std::to_string(scale_across_timeout) +
                    "\nLOCAL_CM_POLLING_INTERVAL = " + std::to_string(polling_interval) +
                    "\nSCHEDULER_TYPE = " + scheduler +
                    "\nNEGOTIATOR_INTERVAL = 2\nNEGOTIATOR_CYCLE_DELAY = 1\n"
                    "DEFAULT_CLASS = small\nMACHPRIO = 0 - (LoadAvg)\n" +
                    globals;
    // The configuration's first stanza is this host's (NegotiatorChild writes its header).
    std::string s =
        "    submit_only = TRUE\n    schedd_runs_here = FALSE\n    startd_runs_here = FALSE\n" + c.host +
        ": type = machine\n    schedd_runs_here = TRUE\n    startd_runs_here = FALSE\n";
    for (const std::string& m : c.machines)
        s += m +
             ": type = machine\n    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n"
             "    START = (LoadAvg < 1000.0)\n    MAX_STARTERS = 2\n    class = small(2)\n";
    // The main cluster is left out because its own host already has this stanza above.
    if (machine_daemons && &c != clusters_.front().get())
        s += clusters_.front()->host + ": type = machine\n    schedd_runs_here = TRUE\n    startd_runs_here = FALSE\n";
    s += "small: type = class\n";
    // Every cluster gets a stanza for each member of the set, itself included; only `local`
    // differs between the configurations, while the main and allow keywords depend on the peer
    // alone.
    for (auto& peer : clusters_) {
        s += peer->name + ": type = cluster\n";
        if (peer.get() == &c) s += "    local = TRUE\n";
        s += peer.get() == clusters_.front().get() ? "    main_scale_across_cluster = TRUE\n"
                                                   : "    allow_scale_across_jobs = TRUE\n";
        s += "    central_managers = " + peer->host + "\n    inbound_schedd_list = " + peer->host + "\n";
        if (std::find(without_outbound.begin(), without_outbound.end(), peer->name) == without_outbound.end())
            s += "    outbound_schedd_list = " + peer->host + "\n";
    }
    s += stanzas;
    c.cm.usePorts(stream_port_, collector_port_, master_port_);
    c.cm.configure(g, s, cm_debug);
}

bool ClusterSet::start(std::string& why) {
    if (!munge_.start()) {
        why = "munged: " + munge_.error();
        return false;
    }
    // startdLog() and startStartd() use only the first machine in this mode, so a second one would
    // have no daemon to report it.
    if (machine_daemons && machines_per_cluster != 1) {
        why = "machine_daemons takes one machine per cluster";
        return false;
    }
    std::string table = "127.0.0.1 " + NegotiatorChild::loopbackName() + "\n";
    for (size_t i = 0; i < clusters_.size(); i++) {
        Cluster& c = *clusters_[i];
        const std::string net = "127.0." + std::to_string(i + 1) + ".";
        table += c.address + " " + c.host + "\n";
        // Cleared so that a second start() does not list the machines twice.
        c.machines.clear();
        std::ofstream list(c.machineList(), std::ios::trunc);
        // Machine m gets last octet m + 1, because 1 belongs to the cluster's host: "east-n2" is
        // 127.0.2.3.
        for (int m = 1; m <= machines_per_cluster; m++) {
            c.machines.push_back(c.name + "-n" + std::to_string(m));
            table += net + std::to_string(m + 1) + " " + c.machines.back() + "\n";
            list << c.machines.back() << "\n";
        }
        c.own_startd = machine_daemons;
        c.cm.shareMunge(munge_.socket());
        c.cm.listensAt(c.address);
    }
    // The temporary stream closes at the end of this statement, so the table is complete on disk
    // before the first daemon starts.
    std::ofstream(hosts_, std::ios::trunc) << table;

    // All central managers must come up on one set of ports. If one fails, those already running
    // are stopped too, since new ports mean new configurations for all. Only a taken port leads to
    // another attempt, and the third failure returns with the reason from startCm().
    for (int attempt = 1;; attempt++) {
        pickPorts();
        for (auto& c : clusters_) configure(*c);
        bool taken = false, ok = true;
        for (auto& c : clusters_) {
            if (!startCm(*c, why)) {
                taken = c->cm.portTaken();
                ok = false;
                break;
            }
        }
        if (ok) break;
        stop();
        if (!taken || attempt == kPortTries) return false;
    }
    for (auto& c : clusters_)
        if (!startSchedd(*c, why) || !startStartd(*c, why)) return false;
    return true;
}

bool ClusterSet::startCm(Cluster& c, std::string& why) {
    std::vector<std::string> args = c.cm.defaultArgs();
    args.insert(args.end(), {"-n", c.host});
    if (c.cm.start(args)) return true;
    why = c.name + ": " + c.cm.error();
    return false;
}

bool ClusterSet::startDaemon(Cluster& c, DaemonChild& d, const char* program, const std::string& log,
                             const std::vector<std::string>& args, std::string& why) {
    const size_t mark = DaemonChild::fileSize(log);
    const std::string ready = std::string(program) + " ready";
    auto ready_seen = [&] {
        const std::string text = DaemonChild::slurp(log);
        return text.size() > mark && text.find(ready, mark) != std::string::npos;
    };
    if (d.startUntilReady(DaemonChild::program(std::string("peers/") + program), args, commandEnv(c),
                          c.dir().file(std::string(program) + ".out"), ready_seen, kStartMs))
        return true;
    why = c.name + ": " + program + " did not get ready; its log:\n" + DaemonChild::slurp(log).substr(mark) +
          "its output:\n" + DaemonChild::slurp(c.dir().file(std::string(program) + ".out"));
    return false;
}

bool ClusterSet::startSchedd(Cluster& c, std::string& why) {
    // The mark is taken before the daemon starts, because the central manager may log the reset
    // before the daemon's own ready line is seen.
    const size_t mark = DaemonChild::fileSize(c.cm.logFile());
    if (!startDaemon(c, c.schedd, "Gantr_schedd", c.scheddLog(), {"-f", "-c", c.dir().comm(), "-n", c.host}, why))
        return false;
    if (c.cm.waitForLog("@@@ ScheddReset machine " + c.host + "\n", mark, kWaitMs)) return true;
    why = c.name + ": the central manager did not hear of its job-queue daemon; its log:\n" +
          c.cm.logText().substr(mark);
    return false;
}

bool ClusterSet::startStartd(Cluster& c, std::string& why) {
    const size_t mark = DaemonChild::fileSize(c.cm.logFile());
    const std::vector<std::string> serve = c.own_startd ? std::vector<std::string>{"-n", c.machines.front()}
                                                        : std::vector<std::string>{"--machine-list", c.machineList()};
    std::vector<std::string> args = {"-f", "-c", c.dir().comm()};
    args.insert(args.end(), serve.begin(), serve.end());
    if (!startDaemon(c, c.startd, "Gantr_startd", c.startdLog(), args, why))
        return false;
    // Each machine is searched for from the same mark, so the reports may come in any order, and
    // each has its own full wait. The blank after the name ends it, so "east-n1" does not match a
    // line for "east-n10".
    for (const std::string& m : c.machines) {
        if (!c.cm.waitForLog("set machine rescan in machine " + m + " \n", mark, kWaitMs)) {
            why = c.name + ": the central manager has no report of " + m + "; its log:\n" +
                  c.cm.logText().substr(mark);
            return false;
        }
    }
    return true;
}

// The assertions return from this function only, so a caller that depends on the order must check
// for a fatal failure itself.
void ClusterSet::orderSchedd(Cluster& to, Cluster& from, OutboundTransAction& order) {
    const std::string config = DaemonChild::slurp(to.dir().configFile());
    const std::string key = "SCHEDD_STREAM_PORT = ";
    const size_t at = config.find(key);
    ASSERT_NE(at, std::string::npos) << config;
    MachineQueue q(MachineQueue::SCHEDD_STREAM, nullptr);
    q.setDestination(to.address.c_str(), std::stoi(config.substr(at + key.size())));
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from.address.c_str(), &src.sin_addr);
    q.setSource(reinterpret_cast<sockaddr*>(&src), sizeof src);
    order.get_ref("ClusterSet::orderSchedd");
    ASSERT_EQ(q.enqueue(&order, nullptr), 1);
    q.waitIdle(kWaitMs);
}

// Also called after a failed attempt and from the destructor, so it meets daemons that never
// started. Within a cluster the central manager goes last.
void ClusterSet::stop() {
    for (auto& c : clusters_) {
        c->startd.stop(SIGTERM);
        c->schedd.stop(SIGTERM);
        c->cm.stop(SIGTERM);
    }
}

std::vector<std::string> ClusterSet::commandEnv(Cluster& c) const {
    return {c.dir().configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_.socket()};
}

CommandResult ClusterSet::command(Cluster& c, const std::string& name, const std::vector<std::string>& args) const {
    return CommandRun::run(CommandRun::program(name), args, commandEnv(c));
}

// The counter gives each job a file of its own: job0.cmd, job1.cmd and so on.
std::string ClusterSet::submit(Cluster& c, const std::string& script, const std::vector<std::string>& args,
                               std::string& why) {
    const std::string file = files_.file("job" + std::to_string(jobs_++) + ".cmd");
    std::ofstream(file) << script;
    std::vector<std::string> all = args;
    all.push_back(file);
    const CommandResult s = command(c, "gnsubmit", all);
    const std::string prefix = "gnsubmit: The job \"";
    const size_t at = s.out.find(prefix);
    if (at == std::string::npos) {
        why = s.out + s.err;
        return std::string();
    }
    // Takes the text between the quotes: from `gnsubmit: The job "a.1" ...` it returns a.1.
    // Without a closing quote it would return the rest of the output.
    const size_t from = at + prefix.size();
    return s.out.substr(from, s.out.find('"', from) - from);
}

// Lines are split at blanks and the fifth word of the first line that starts with exactly this
// step is returned, so "a.1.0 u v w R" gives "R". A change to gnq's columns before ST would shift
// the result.
std::string ClusterSet::stepState(Cluster& c, const std::string& step, const std::vector<std::string>& args) const {
    const CommandResult r = command(c, "gnq", args);
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() >= 5 && w[0] == step) return w[4];
    }
    return std::string();
}

// startForCase() calls this after start(), so munge_.start() must also answer true when its daemon
// already runs.
bool ClusterSet::useHere(std::string& why) {
    if (!munge_.start()) {
        why = "munged: " + munge_.error();
        return false;
    }
    TransSettings::current().munge_socket = munge_.socket();
    return true;
}

// The two Gantr_ names must match the "<program>.out" files that startDaemon() passes on.
std::string ClusterSet::output() {
    std::string out;
    for (auto& c : clusters_)
        for (const char* f : {"negotiator.out", "Gantr_schedd.out", "Gantr_startd.out"})
            out += DaemonChild::slurp(c->dir().file(f));
    return out;
}
