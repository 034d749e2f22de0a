#include "support/PeerChild.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "config/GnConfig.h"
#include "stream/GnSocket.h"
#include "stream/HostTable.h"
#include "support/Waiting.h"
#include "trans/TransSettings.h"

namespace {
// Start-up may take long under the sanitizers; the bound only keeps a broken build from hanging.
constexpr int kStartMs = 60000;
}  // namespace

PeerChild::PeerChild(const char* program, const char* keyword, const char* log_name, const char* runs_here)
    : program_(program),
      keyword_(keyword),
      log_name_(log_name),
      runs_here_(runs_here),
      port_(ClusterDir::freePort()),
      cm_port_(ClusterDir::freePort()) {
    while (cm_port_ == port_) cm_port_ = ClusterDir::freePort();
    writeHosts("");
    configure();
}

PeerChild::~PeerChild() {
    for (auto& [name, c] : children_) c->stop(SIGKILL, 10000);
    // useHere sets this for the whole test process; left alone, it would still name this fixture's
    // socket in the next test.
    TransSettings::current().munge_socket.clear();
    // The names of this test's table are not the next test's.
    string ignored;
    HostTable::install(string(), ignored);
}

std::string PeerChild::program() const { return DaemonChild::program(std::string("peers/") + program_); }

std::string PeerChild::machineName() { return ClusterDir::loopbackName(); }

// The entry is made at the first ask and kept, so a restart under the same name goes through the
// same DaemonChild.
DaemonChild& PeerChild::child(const std::string& name) {
    std::unique_ptr<DaemonChild>& c = children_[name];
    if (!c) c = std::make_unique<DaemonChild>();
    return *c;
}

// Names given to startOther are looked up first, since their logs have another base name.
// Otherwise a ScheddChild yields log/ScheddLog for the empty name and log/ScheddLog.a for "a".
std::string PeerChild::logFile(const std::string& name) const {
    auto other = other_logs_.find(name);
    if (other != other_logs_.end()) return other->second;
    return dir_.file("log/" + std::string(log_name_) + (name.empty() ? "" : "." + name));
}

std::string PeerChild::outputFile() const {
    std::string name = keyword_;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return dir_.file(name + ".out");
}

std::vector<std::string> PeerChild::defaultArgs(const std::string& name) const {
    std::vector<std::string> args = {"-f", "-c", dir_.comm()};
    if (!name.empty()) args.insert(args.end(), {"-n", name});
    return args;
}

void PeerChild::writeHosts(const std::string& text) const {
    std::ofstream(dir_.file("hosts"), std::ios::trunc) << text;
}

// Rewrites the whole file, so what an earlier call gave is gone unless given again. Non-empty
// machine lines replace the default TRUE line and need their own final newline, because the
// stanzas follow them directly.
void PeerChild::configure(const std::string& globals, const std::string& machine, const std::string& stanzas) {
    const std::string k = keyword_;
    dir_.writeConfig(
        "COMM = @DIR@/comm\n"
        "LOG = @DIR@/log\n"
        "SPOOL = @DIR@/spool\n"
        "EXECUTE = @DIR@/execute\n"
        "HOST_TABLE = @DIR@/hosts\n" +
        k + "_LOG = $(LOG)/" + log_name_ + "\n" + k + "_DEBUG = D_FULLDEBUG\n" + k +
        "_STREAM_PORT = " + std::to_string(port_) + "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(cm_port_) +
        "\nCENTRAL_MANAGER_LIST = " + machineName() + "\n" + globals + "\n" + machineName() + ": type = machine\n" +
        (machine.empty() ? "    " + std::string(runs_here_) + " = TRUE\n" : machine) + stanzas);
}

// Given args replace the defaults entirely; name then only picks the child and the log, so a
// caller passing both puts -n into args itself.
bool PeerChild::start(const std::vector<std::string>& args, const std::string& name) {
    return startProgram(program_, logFile(name), args.empty() ? defaultArgs(name) : args, name);
}

bool PeerChild::startOther(const char* program, const char* log_name, const std::string& name) {
    other_logs_[name] = dir_.file("log/" + std::string(log_name) + "." + name);
    return startProgram(program, other_logs_[name], defaultArgs(name), name);
}

bool PeerChild::startProgram(const char* program, const std::string& log, const std::vector<std::string>& args,
                             const std::string& name) {
    if (shared_munge_.empty() && !munge_.start()) {
        error_ = munge_.error();
        return false;
    }
    DaemonChild& c = child(name);
    // A restarted daemon may append to its old log. With 800 bytes there already, the search
    // begins at 800, so the ready line of the earlier run does not count.
    size_t mark = DaemonChild::fileSize(log);
    std::vector<std::string> env = {dir_.configEnv(),
                                    "GANTREL_MUNGE_SOCKET=" + (shared_munge_.empty() ? munge_.socket() : shared_munge_)};
    const std::string ready = std::string(program) + " ready";
    auto ready_seen = [&] {
        std::string text = DaemonChild::slurp(log);
        return text.size() > mark && text.find(ready, mark) != std::string::npos;
    };
    if (c.startUntilReady(DaemonChild::program(std::string("peers/") + program), args, env, outputFile(), ready_seen,
                          kStartMs))
        return true;
    error_ =
        std::string(program) + " did not get ready; its log:\n" + DaemonChild::slurp(log) + "its output:\n" + output();
    return false;
}

// For a daemon expected to end by itself: no munged is started, no socket is passed, and args are
// used as they are, without defaults.
int PeerChild::runToEnd(const std::vector<std::string>& args) {
    std::vector<std::string> env = {dir_.configEnv()};
    DaemonChild& c = child();
    if (!c.start(program(), args, env, outputFile())) return -1;
    if (!c.wait(kStartMs)) {
        c.stop(SIGKILL);
        return -1;
    }
    return c.status();
}

bool PeerChild::useHere() {
    if (!munge_.start()) {
        error_ = munge_.error();
        return false;
    }
    TransSettings::current().munge_socket = munge_.socket();
    GnConfig::setConfigFile(dir_.configFile().c_str());
    GnConfigApi config;
    return config.read() == 1;
}
