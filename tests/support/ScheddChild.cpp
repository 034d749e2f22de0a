/*
 * Writes the configuration of one job-queue daemon, runs the daemon as a child process and can put
 * the same configuration in force in the calling process. The constructor picks the ports and
 * writes a default configuration, so a test calls configure() again only to change it, before
 * start() or runToEnd() hands its location to the child through the environment.
 */
#include "stream/GnSocket.h"
#include "support/ScheddChild.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <cstdlib>

#include "config/GnConfig.h"
#include "support/Waiting.h"
#include "trans/NetProcess.h"
#include "trans/TransSettings.h"

namespace {
// Start-up may take long under the sanitizers; the bound only keeps a broken build from hanging.
constexpr int kStartMs = 60000;
}  // namespace

// Two requests for a free port may yield the same number, so the second is drawn again until the
// daemon and the test's peer have different ports.
ScheddChild::ScheddChild() : port_(ClusterDir::freePort()), cm_port_(ClusterDir::freePort()) {
    while (cm_port_ == port_) cm_port_ = ClusterDir::freePort();
    configure();
}

ScheddChild::~ScheddChild() {
    child_.stop(SIGKILL, 10000);
    TransSettings::current().munge_socket.clear();
}

std::string ScheddChild::program() { return DaemonChild::program("peers/Gantr_schedd"); }

std::string ScheddChild::machineName() { return ClusterDir::loopbackName(); }

void ScheddChild::configure(const std::string& globals, const std::string& machine) {
    dir_.writeConfig(
        "COMM = @DIR@/comm\n"
        "LOG = @DIR@/log\n"
        "SPOOL = @DIR@/spool\n"
        "EXECUTE = @DIR@/execute\n"
        "SCHEDD_LOG = $(LOG)/ScheddLog\n"
        "SCHEDD_DEBUG = D_FULLDEBUG\n"
        "SCHEDD_STREAM_PORT = " +
        std::to_string(port_) + "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(cm_port_) + "\nCENTRAL_MANAGER_LIST = " +
        machineName() + "\n" + globals + "\n" + machineName() + ": type = machine\n" + machine);
}

bool ScheddChild::start(const std::vector<std::string>& args) {
    if (!munge_.start()) {
        error_ = munge_.error();
        return false;
    }
    // The log may still hold the ready line of an earlier start. With 500 bytes there now, the
    // search begins at offset 500, so only a line this child writes counts.
    size_t mark = DaemonChild::fileSize(logFile());
    std::vector<std::string> env = {dir_.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_.socket()};
    auto ready = [&] {
        std::string log = logText();
        return log.size() > mark && log.find("Gantr_schedd ready", mark) != std::string::npos;
    };
    if (child_.startUntilReady(program(), args.empty() ? defaultArgs() : args, env, dir_.file("schedd.out"), ready,
                               kStartMs))
        return true;
    error_ = "Gantr_schedd did not get ready; its log:\n" + logText() + "its output:\n" + output();
    return false;
}

// Unlike start(), this neither starts munged nor names its socket to the child. A child that
// outlasts kStartMs is killed and gives -1, as does one that could not be started.
int ScheddChild::runToEnd(const std::vector<std::string>& args) {
    std::vector<std::string> env = {dir_.configEnv()};
    if (!child_.start(program(), args, env, dir_.file("schedd.out"))) return -1;
    if (!child_.wait(kStartMs)) {
        child_.stop(SIGKILL);
        return -1;
    }
    return child_.status();
}

bool ScheddChild::useHere() {
    if (!munge_.start()) {
        error_ = munge_.error();
        return false;
    }
    TransSettings::current().munge_socket = munge_.socket();
    GnConfig::setConfigFile(dir_.configFile().c_str());
    GnConfigApi config;
    return config.read() == 1;
}
