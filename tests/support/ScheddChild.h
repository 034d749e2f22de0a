#ifndef GANTREL_TESTS_SCHEDDCHILD_H
#define GANTREL_TESTS_SCHEDDCHILD_H

// A Gantr_schedd for a test: a ClusterDir configured for it, a private munged and the daemon
// as a child process.
//
// The configuration: the central manager named as a TCP peer at 127.0.0.1 is named (the
// name ScriptedPeer records for a connection from there), at a free NEGOTIATOR_STREAM_PORT
// (cmPort(), where a test's ScriptedPeer listens); one machine stanza named as the daemon
// names itself (the same name), a free SCHEDD_STREAM_PORT, the log SCHEDD_LOG in log/ and the
// spool in spool/; extra global keywords and machine stanza lines may be given. useHere() puts
// the same configuration in force in the test process, so that the delivery call finds the
// daemon's socket and port and signs with the private munged (so does a ScriptedPeer's order).

#include <signal.h>

#include <string>
#include <vector>

#include "support/DaemonChild.h"
#include "support/MungeDaemon.h"

class ScheddChild {
public:
    ScheddChild();
    ~ScheddChild();

    // Writes the configuration; the default runs the daemon on its machine.
    void configure(const std::string& globals = "", const std::string& machine = "    schedd_runs_here = TRUE\n");
    // Starts the daemon with `args` (default: "-f", "-c", the communication directory) and
    // waits for its ready line. False (with the reason in error()) when munged did not start,
    // the daemon ended or did not get ready.
    bool start(const std::vector<std::string>& args = {});
    // Starts the daemon and waits for it to end on its own; its wait status, -1 when it did not.
    int runToEnd(const std::vector<std::string>& args);
    // Stops the daemon with sig; its wait status.
    int stop(int sig = SIGTERM) { return child_.stop(sig); }
    // Puts the daemon's configuration in force in this process (and its MUNGE socket).
    bool useHere();

    ClusterDir& dir() { return dir_; }
    DaemonChild& child() { return child_; }
    const std::string& error() const { return error_; }
    std::string logFile() const { return dir_.file("log/ScheddLog"); }
    std::string logText() const { return DaemonChild::slurp(logFile()); }
    // The daemon's standard output and error (sanitizer reports land there).
    std::string output() const { return DaemonChild::slurp(dir_.file("schedd.out")); }
    int port() const { return port_; }
    // The central manager's port in the configuration.
    int cmPort() const { return cm_port_; }
    std::vector<std::string> defaultArgs() const { return {"-f", "-c", dir_.comm()}; }

    // The daemon's program in the build tree.
    static std::string program();
    // The machine name the daemon gives itself with this configuration.
    static std::string machineName();

private:
    ClusterDir dir_;
    MungeDaemon munge_;
    DaemonChild child_;
    std::string error_;
    int port_;
    int cm_port_;
};

#endif
