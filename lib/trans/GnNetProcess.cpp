#include "trans/GnNetProcess.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "log/Printer.h"
#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/HostTable.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/OutboundTransAction.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"
#include "trans/TransactionName.h"

GnNetProcess* GnNetProcess::theGnNetProcess = nullptr;
GnConfig* GnNetProcess::theConfig = nullptr;

GnNetProcess::GnNetProcess(int arg) : arg_(arg) {
    theGnNetProcess = this;
    string name;
    if (PeerIdentity::userName(geteuid(), name)) process_uid_name_ = name;
}

GnNetProcess::~GnNetProcess() {
    // The connections and listeners end before the object they call goes.
    shutdown();
    SemaphoreConfig* mine = &config_lock;
    Thread::config_lock.compare_exchange_strong(mine, nullptr);
    if (local_machine_) local_machine_->rel_ref("virtual GnNetProcess::~GnNetProcess()");
    local_machine_ = nullptr;
    if (theGnNetProcess == this) theGnNetProcess = nullptr;
}

void GnNetProcess::initialize(int argc, char** argv) {
    NetProcess::initialize(argc, argv);
    theGnNetProcess = this;
    if (argc > 0 && argv && argv[0]) {
        program_path = argv[0];
        int slash = program_path.rfind('/');
        program_name = slash >= 0 ? program_path.substr(slash + 1) : program_path;
        set_dprintf_command(program_name.c_str());
    }
    init_printer(0);
    // Every daemon takes the same command line; a word it does not know ends it at once.
    string bad;
    const int options = daemonOptions();
    if (process_kind == 3 && !parseDaemonArguments(argc, argv, bad, options)) {
        dprintfx(D_ALWAYS, "%s: \"%s\" is not an argument of this daemon.\n", program_name.c_str(), bad.c_str());
        dprintfx(D_ALWAYS, "Usage: %s [-f]%s%s [-c directory] [-C value]\n", program_name.c_str(),
                 (options & DAEMON_OPTION_D) ? " [-d]" : "", (options & DAEMON_OPTION_N) ? " [-n name]" : "");
        exit(1);
    }
    if (!theConfig) theConfig = allocateConfig();
    initCommandTable();
    if (!local_machine_) local_machine_ = Machine::get_machine(OfficialHostname.c_str());
    // Threads the process starts hold the configuration lock for reading while they run.
    Thread::config_lock = &config_lock;
}

int GnNetProcess::parseDaemonArguments(int argc, char** argv, string& bad, int options) {
    for (int i = 1; i < argc && argv[i]; ++i) {
        string word(argv[i]);
        if (word == "-f") {
            ++f_count;
            continue;
        }
        if (word == "-d" && (options & DAEMON_OPTION_D)) {
            ++d_count;
            continue;
        }
        const bool named = word == "-n" && (options & DAEMON_OPTION_N);
        if ((word == "-c" || word == "-C" || named) && i + 1 < argc && argv[i + 1]) {
            if (word == "-c")
                comm_directory_ = argv[++i];
            else if (named)
                option_n = argv[++i];
            else
                option_C = argv[++i];
            continue;
        }
        bad = word;
        return 0;
    }
    return 1;
}

bool GnNetProcess::useHostName(const string& name, string& error) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!hostTableAddress(name, &addr, &len, error)) return false;
    GnSocket::setOwnAddress(reinterpret_cast<sockaddr*>(&addr), len);
    return true;
}

bool GnNetProcess::takeMachineName(const string& name, string& error) {
    if (!useHostName(name, error)) return false;
    OfficialHostname = name;
    Machine* record = Machine::get_machine(name.c_str());
    if (local_machine_) local_machine_->rel_ref("bool GnNetProcess::takeMachineName()");
    local_machine_ = record;
    return true;
}

bool GnNetProcess::hostTableAddress(const string& name, sockaddr_storage* addr, socklen_t* len, string& error) {
    string table = HostTable::path();
    if (table.empty()) table = "(none is configured)";
    if (name.empty() || !HostTable::address(name.c_str(), AF_UNSPEC, addr, len)) {
        error = "the host table " + table + " has no address for \"" + name + "\"";
        return false;
    }
    string back;
    const string numeric = GnSocket::numericHost(reinterpret_cast<sockaddr*>(addr), *len);
    if (!HostTable::nameOf(reinterpret_cast<sockaddr*>(addr), back) || Machine::nameCompare(back, name) != 0) {
        error = "the host table " + table + " gives \"" + name + "\" the address " + numeric +
                " and that address the name \"" + back + "\"";
        return false;
    }
    return true;
}

void GnNetProcess::initCommandTable() {
    if (!commandTable()) setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
}

void GnNetProcess::init_printer(int) {
    if (Printer::defPrinter()) return;
    uint64_t flags = parse_debug_flags(get_debugflags().c_str());
    string file;
    form_logfilename(file);
    Printer* p = nullptr;
    if (!file.empty()) {
        auto* log = new PrinterToLog(file.c_str(), get_max_log_size(), get_trunc_on_open() != 0, flags);
        if (log->ok())
            p = log;
        else
            delete log;
    }
    if (!p) p = new GnPrinter(flags);
    p->setLogBufferSize(get_max_logbuffer_size());
    Printer::setDefPrinter(p);
}

void GnNetProcess::exit(int status) { ::exit(status); }

void GnNetProcess::drainNegotiator() {
    if (drain_handler) drain_handler->drain();
}

string& GnNetProcess::commDirectory() {
    if (comm_directory_.empty()) comm_directory_ = TransSettings::current().commDirectory();
    return comm_directory_;
}

int GnNetProcess::check_orphan() { return getppid() == 1 ? 1 : 0; }

int GnNetProcess::daemon_running(int port) {
    string error;
    // At the process's own address when it has one (a machine of several on this host).
    string host = "127.0.0.1";
    sockaddr_storage own{};
    socklen_t len = 0;
    if (GnSocket::ownAddress(&own, &len)) host = GnSocket::numericHost(reinterpret_cast<sockaddr*>(&own), len);
    GnSocket* s = GnSocket::connectTcp(host.c_str(), port, 1000, &error);
    if (!s) return 0;
    delete s;
    return 1;
}

void GnNetProcess::set_daemon_port_numbers() {
    const TransSettings& s = TransSettings::current();
    startd_port = s.startdStreamPort();
    negotiator_port = s.streamPort();
    schedd_port = s.scheddStreamPort();
    master_port = s.masterStreamPort();
}

void GnNetProcess::cmChange(const string& host) { cm_host_ = host; }

int GnNetProcess::queueNegotiator(OutboundTransAction* t) {
    if (!t) return 0;
    // Until cmChange names one, the central manager is the first the configuration lists.
    string host = cm_host_.empty() ? TransSettings::current().centralManager() : cm_host_;
    Machine* m = host.empty() ? nullptr : Machine::get_machine(host.c_str());
    if (!m) {
        dprintfx(D_ALWAYS, "No central manager is known: transaction %s is not sent.\n",
                 transaction_name(static_cast<AllCommands>(t->command())));
        t->get_ref(nullptr);
        t->rel_ref(nullptr);
        return 0;
    }
    int rc = m->cmQueue()->enqueue(t, m);
    m->rel_ref("int GnNetProcess::queueNegotiator(OutboundTransAction*)");
    return rc;
}

void GnNetProcess::resdChange(const string& host) {
    std::lock_guard<std::mutex> hold(manager_hosts_lock_);
    resd_host_ = host;
}

void GnNetProcess::regmgrChange(const string& host) {
    std::lock_guard<std::mutex> hold(manager_hosts_lock_);
    regmgr_host_ = host;
}

namespace {

int queue_local_manager(Machine* local, int kind, OutboundTransAction* t) {
    if (!t) return 0;
    if (!local) {
        dprintfx(D_ALWAYS, "This machine has no machine record: transaction %s is not sent.\n",
                 transaction_name(static_cast<AllCommands>(t->command())));
        t->get_ref(nullptr);
        t->rel_ref(nullptr);
        return 0;
    }
    return local->queue(kind)->enqueue(t, local);
}

}  // namespace

int GnNetProcess::queueRegionalManager(OutboundTransAction* t) {
    return queue_local_manager(local_machine_, MachineQueue::REGMGR_STREAM, t);
}

int GnNetProcess::queueResourceManager(OutboundTransAction* t) {
    return queue_local_manager(local_machine_, MachineQueue::RESD_STREAM, t);
}

void GnNetProcess::init_regional_manager_queues() {
    if (!local_machine_) return;
    const TransSettings& s = TransSettings::current();
    const string host = local_machine_->name();
    local_machine_->queue(MachineQueue::REGMGR_STREAM)->setDestination(host.c_str(), s.regmgrStreamPort());
    local_machine_->queue(MachineQueue::RESD_STREAM)->setDestination(host.c_str(), s.resdStreamPort());
}

void GnNetProcess::init_regional_manager() {
    std::lock_guard<std::mutex> hold(manager_hosts_lock_);
    regmgr_host_.clear();
}

bool GnNetProcess::user_is_gn_administrator(const string& user) const {
    return TransSettings::current().isAdministrator(user);
}
