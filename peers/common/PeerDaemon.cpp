#include "peers/common/PeerDaemon.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "api/CmFile.h"
#include "config/ConfigReader.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "peers/common/CmNoticeOutboundTransaction.h"
#include "peers/common/CmTimeoutOutboundTransaction.h"
#include "peers/common/PeerDumplogsInboundTransaction.h"
#include "peers/common/PeerTimer.h"
#include "stream/GnSocket.h"
#include "trans/CommandDriver.h"
#include "trans/CommandSenders.h"
#include "trans/CommandTable.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/NetProcess.h"
#include "trans/ProtocolResetCommand.h"
#include "trans/TransSettings.h"
#include "util/PeerVersion.h"

namespace {

// The daemons' configuration object: a reconfiguration reads the file again.
class PeerConfig : public GnConfig {
public:
    int reInit() override { return read(); }
};

}  // namespace

string PeerDaemon::absolutePath(const string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path.c_str(), ec);
    return ec ? path : string(p.lexically_normal().string());
}

PeerDaemon* PeerDaemon::thePeerDaemon = nullptr;

PeerDaemon::PeerDaemon() : GnNetProcess(1), report_timer_(std::make_unique<PeerTimer>([this] { periodicReport(); })) {
    process_kind = 3;
    thePeerDaemon = this;
}

PeerDaemon::~PeerDaemon() {
    // The listeners and connections stop before the configuration they read goes.
    shutdown();
    report_timer_.reset();
    if (theConfig) {
        delete theConfig;
        theConfig = nullptr;
    }
    if (thePeerDaemon == this) thePeerDaemon = nullptr;
}

GnConfig* PeerDaemon::allocateConfig() { return new PeerConfig; }

int PeerDaemon::run(int argc, char** argv) {
    int rc = main(argc, argv);
    return rc != 0 || failed_ ? 1 : 0;
}

void PeerDaemon::refuse(const string& why) {
    dprintfx(D_ALWAYS, "%s: %s; exiting.\n", program_name.c_str(), why.c_str());
    exit(1);
    std::abort();  // exit() does not return; this tells the compiler so
}

void PeerDaemon::fail(const char* why) {
    dprintfx(D_ALWAYS, "%s: %s; exiting.\n", program_name.c_str(), why);
    failed_ = true;
}

string PeerDaemon::centralManagerOf(const string& comm_dir, const Vector<string>& cms) {
    string cm = trustedCmHost(comm_dir.c_str());
    if (cm.empty() && cms.size() > 0) cm = cms[0];
    return cm;
}

bool PeerDaemon::findMachineName(const string& comm_dir, const Vector<string>& cms, string& name, string& cm,
                                 string& error) {
    cm = centralManagerOf(comm_dir, cms);
    if (cm.empty()) {
        error = "no central manager is named (CENTRAL_MANAGER_LIST, or the Gantr_CM file in " + comm_dir + ")";
        return false;
    }
    sockaddr_storage addr{};
    socklen_t len = 0;
    string why;
    if (!GnSocket::localAddressTowards(cm.c_str(), TransSettings::current().streamPort(), &addr, &len, &why)) {
        error = "no local address reaches the central manager " + cm + ": " + why;
        return false;
    }
    name = GnSocket::peerName(reinterpret_cast<sockaddr*>(&addr), len);
    return true;
}

void PeerDaemon::initialize(int argc, char** argv) {
    GnNetProcess::initialize(argc, argv);
    registerCommands(*commandTable());
    // This machine's master relays the administrator's log dump and tells of the central
    // manager's start.
    commandTable()->set(170, "Dumplogs", CommandSenders::ADMINISTRATOR_OR_DAEMON,
                        CommandDriver<PeerDumplogsInboundTransaction>::run);
    commandTable()->set(67, "CMnotify", CommandSenders::DAEMON, CommandDriver<CmNotifyInboundTransaction>::run);
    // The master relays protocol resets.
    commandTable()->set(InProtocolResetCommand::kCommand, "ProtocolReset", CommandSenders::DAEMON,
                        CommandDriver<InProtocolResetCommand>::run);

    // The configuration; the reasons a file cannot be read are logged by the reading.
    string file = absolutePath(GnConfig::configFile());
    GnConfig::setConfigFile(file.c_str());
    if (!theConfig || !theConfig->read() || !GnConfig::this_cluster)
        refuse("cannot read the configuration file " + file);
    GnCluster& cluster = *GnConfig::this_cluster;

    // A name of the host table, now that the table is read; refused before the log opens, so
    // that the one line goes to whoever started the daemon.
    string why;
    if (!option_n.empty()) {
        if (!useHostName(option_n, why)) refuse(string("-n ") + option_n + ": " + why);
        machine_name_ = option_n;
    }

    // The log, now that its keywords are known.
    GnDaemonSettings& mine = daemonSettings(cluster);
    log_file_ = mine.log.empty() ? mine.log : absolutePath(ownFileName(mine.log));
    debug_text_ = mine.debug;
    max_log_size_ = mine.max_log_size;
    max_log_buffer_ = mine.max_log_buffer_size;
    trunc_on_open_ = mine.trunc_on_open;
    Printer::setDefPrinter(nullptr);
    init_printer(0);
    if (!log_file_.empty() && !dynamic_cast<PrinterToLog*>(Printer::defPrinter().get()))
        dprintfx(D_ALWAYS, "%s: cannot open the log file %s; logging to standard error.\n", program_name.c_str(),
                 log_file_.c_str());
    dprintfx(D_ALWAYS, "%s starting, pid %d, configuration %s.\n", program_name.c_str(), static_cast<int>(getpid()),
             file.c_str());

    string& comm = commDirectory();
    if (comm.empty()) refuse("no communication directory (COMM, or -c)");
    comm = absolutePath(comm);
    unix_path_ = comm + "/" + ownFileName(unixSocketName());

    if (!option_n.empty()) {
        central_manager_ = centralManagerOf(comm, cluster.central_managers);
        if (central_manager_.empty())
            refuse("no central manager is named (CENTRAL_MANAGER_LIST, or the Gantr_CM file in " + comm + ")");
        sockaddr_storage own{};
        socklen_t len = 0;
        GnSocket::ownAddress(&own, &len);
        dprintfx(D_ALWAYS, "%s is machine %s at %s (-n); the central manager is %s.\n", program_name.c_str(),
                 machine_name_.c_str(), GnSocket::numericHost(reinterpret_cast<sockaddr*>(&own), len).c_str(),
                 central_manager_.c_str());
    } else {
        if (!findMachineName(comm, cluster.central_managers, machine_name_, central_manager_, why)) refuse(why);
        dprintfx(D_ALWAYS, "%s is machine %s (the address that reaches the central manager %s).\n",
                 program_name.c_str(), machine_name_.c_str(), central_manager_.c_str());
    }
    cmChange(central_manager_);
    if (servesOwnMachine()) {
        GnConfig* stanza = GnConfig::find_stanza(machine_name_, GN_STANZA_MACHINE);
        auto* machine = dynamic_cast<GnMachineConfig*>(stanza);
        bool runs = machine && runsHere(*machine);
        if (stanza) stanza->rel_ref(__PRETTY_FUNCTION__);
        if (!machine) refuse("the configuration has no machine stanza \"" + machine_name_ + "\"");
        if (!runs) refuse(string("machine ") + machine_name_ + " does not run it (" + runsHereKeyword() + " = FALSE)");
    }
    default_retry_ms_ = TransSettings::current().retry_delay_ms;
    takeControls();
    takeReportInterval();
}

string PeerDaemon::ownFileName(const string& base) const { return option_n.empty() ? base : base + "." + option_n; }

void PeerDaemon::takeReportInterval() {
    const GnCluster* c = GnConfig::this_cluster;
    if (!c) return;
    int64_t every = static_cast<int64_t>(c->machine_update_interval) * 1000;
    report_interval_ms_ = every > 0 && every <= 2147483647 ? static_cast<int>(every) : 0;
}

void PeerDaemon::startPeriodicReports() {
    reporting_ = true;
    report_timer_->update_interval(report_interval_ms_);
}

void PeerDaemon::stopPeriodicReports() {
    reporting_ = false;
    if (report_timer_) report_timer_->stop();
}

void PeerDaemon::sendShutdownNotice(int command) {
    stopPeriodicReports();
    // What waits for the central manager is dropped (it is told again after a restart), so
    // that the shutdown notice goes at once.
    Machine* cm = Machine::get_machine(cmHost().c_str());
    if (!cm) return;
    int dropped = cm->cmQueue()->purgeAll();
    if (dropped) dprintfx(D_ALWAYS, "%s: %d requests to the central manager are dropped.\n", myName(), dropped);
    queueNegotiator(new CmNoticeOutboundTransaction(command, false));
    // The notice itself takes a connection and one write; an attempt already under way may
    // hold it up, but not for longer than a connection's wait.
    if (!cm->cmQueue()->waitIdle(TransSettings::current().connect_timeout_ms + 5000))
        dprintfx(D_ALWAYS, "%s: the queue to the central manager did not end in time.\n", myName());
    cm->rel_ref(__PRETTY_FUNCTION__);
}

void PeerDaemon::takeControls() {
    ConfigFileText text;
    string error, value, bad;
    if (ConfigReader::read_file(GnConfig::configFile(), text, error)) {
        if (const ConfigEntry* e = text.global(testControlsKeyword())) value = e->value;
        ownKeywords(text);
    } else {
        dprintfx(D_ALWAYS, "%s: cannot read %s for its test controls: %s\n", program_name.c_str(),
                 testControlsKeyword(), error.c_str());
    }
    PeerControls c = PeerControls::parse(value, ownControls(), bad);
    if (!bad.empty())
        dprintfx(D_ALWAYS, "%s: %s: \"%s\" are no test controls; they are ignored.\n", program_name.c_str(),
                 testControlsKeyword(), bad.c_str());
    if (c.empty())
        dprintfx(D_ALWAYS, "%s: no test controls in force.\n", program_name.c_str());
    else
        dprintfx(D_ALWAYS, "%s: test controls in force: %s\n", program_name.c_str(), c.text().c_str());

    TransSettings::current().protocol_version = c.version() > 0 ? c.version() : kAssumedPeerVersion;
    {
        std::lock_guard<std::mutex> hold(controls_lock_);
        controls_ = c;
    }
    Machine* cm = Machine::get_machine(cmHost().c_str());
    if (cm) {
        cm->cmQueue()->setRetryDelay(cmRetryMs());
        cm->rel_ref(__PRETTY_FUNCTION__);
    }
}

int PeerDaemon::cmRetryMs() {
    const int control = controls().retryMs();
    return control >= 0 ? control : default_retry_ms_;
}

void PeerDaemon::firstContactFailed(MachineQueue* queue, int failures) {
    if (!queue) return;
    const int most = cmRetryMs();
    int64_t ms = kFirstRetryMs;
    for (int i = 1; i < failures && ms < most; ++i) ms *= 2;
    queue->setRetryDelay(static_cast<int>(std::min<int64_t>(ms, most)));
}

void PeerDaemon::firstContactMade(MachineQueue* queue) {
    if (queue) queue->setRetryDelay(cmRetryMs());
}

void PeerDaemon::centralManagerFailed(MachineQueue* queue) {
    const string manager = queue && !queue->host().empty() ? queue->host() : cmHost();
    if (manager.empty()) return;
    {
        std::lock_guard<std::mutex> hold(outage_lock_);
        if (outage_manager_ != manager) {
            outage_reported_ = false;
            outage_manager_ = manager;
            outage_since_ = {};
        }
        if (outage_reported_) return;
        // An outage is told once it has lasted kOutageGraceMs: the central manager that is
        // still starting beside this daemon (a cluster's start) is not reported.
        const auto now = std::chrono::steady_clock::now();
        if (outage_since_ == std::chrono::steady_clock::time_point{}) outage_since_ = now;
        if (now - outage_since_ < std::chrono::milliseconds(kOutageGraceMs)) return;
        outage_reported_ = true;
    }
    dprintfx(D_ALWAYS, "%s: the central manager %s cannot be reached; the master of %s is told (CMtimeout).\n",
             myName(), manager.c_str(), machine_name_.c_str());
    Machine* self = Machine::get_machine(machine_name_.c_str());
    if (!self) return;
    self->queueStreamMaster(new CmTimeoutOutboundTransaction(manager));
    self->rel_ref(__PRETTY_FUNCTION__);
}

void PeerDaemon::centralManagerReached() {
    string manager;
    {
        std::lock_guard<std::mutex> hold(outage_lock_);
        outage_since_ = {};
        if (!outage_reported_) return;
        outage_reported_ = false;
        manager = outage_manager_;
        outage_manager_ = string();
    }
    dprintfx(D_ALWAYS, "%s: the central manager %s is reached again.\n", myName(), manager.c_str());
}

PeerControls PeerDaemon::controls() {
    std::lock_guard<std::mutex> hold(controls_lock_);
    return controls_;
}

bool PeerDaemon::fromCentralManager(Machine* peer, const string& user, string& why) {
    return CommandSenders::daemonOf(peer, user, cmHost(), why, "the central manager");
}

bool PeerDaemon::fromDaemonUser(const string& user, string& why) { return CommandSenders::daemonUser(user, why); }

void PeerDaemon::config() {
    if (!start()) fail("cannot start");
    // Work in the -C directory from now on, so that a core dump lands there.
    if (!option_C.empty() && chdir(option_C.c_str()) != 0)
        dprintfx(D_ALWAYS, "%s: cannot work in %s: %s.\n", program_name.c_str(), option_C.c_str(),
                 std::strerror(errno));
}

void PeerDaemon::set_sigs() {
    registerSignal(SIGTERM);
    registerSignal(SIGINT);
    registerSignal(SIGHUP);
    GnNetProcess::set_sigs();
}

void PeerDaemon::startThreads() {
    if (failed_) {
        shutdown();
        return;
    }
    startStreamConnectionThread();
    if (!streamListenInfo().socket) {
        fail("cannot listen on its stream port");
        shutdown();
        return;
    }
    startUnixConnectionThread();
    if (!unixListenInfo().socket) {
        fail("cannot listen on its Unix socket");
        shutdown();
        return;
    }
    dprintfx(D_ALWAYS, "%s ready: machine %s, port %d, socket %s.\n", program_name.c_str(), machine_name_.c_str(),
             streamListenInfo().port, unix_path_.c_str());
    serving();
}

void PeerDaemon::stop(const char* signal_name) {
    dprintfx(D_ALWAYS, "%s: %s received; stopping.\n", program_name.c_str(), signal_name);
    stopping();
    shutdown();
}

void PeerDaemon::handleSigterm() { stop("SIGTERM"); }

void PeerDaemon::handleSigint() { stop("SIGINT"); }

void PeerDaemon::handleSighup() {
    dprintfx(D_ALWAYS, "%s: SIGHUP received; reading the configuration %s again.\n", program_name.c_str(),
             GnConfig::configFile());
    // The configuration is replaced under "Configuration" held for writing: the connections'
    // threads hold it for reading while they serve (an idle kept connection gives it up), so
    // none reads the records while they are swapped and freed. A file that does not read leaves
    // the configuration in force (the reading says why).
    const int before = report_interval_ms_;
    bool read = false;
    {
        CONFIG_WRITE_LOCK(config_lock);
        read = theConfig && theConfig->read() && GnConfig::this_cluster;
        if (read) {
            takeControls();
            takeReportInterval();
        }
        CONFIG_UNLOCK(config_lock);
    }
    if (!read) return;
    if (reporting_ && report_interval_ms_ != before) report_timer_->update_interval(report_interval_ms_);
    reconfigured();
}
