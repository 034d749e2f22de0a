#ifndef GANTREL_TESTS_PEERCHILD_H
#define GANTREL_TESTS_PEERCHILD_H

// A stand-in daemon for a test (ScheddChild, StartdChild): a ClusterDir configured for it, a
// private munged and the daemon as child processes, one for each name it is started with (the
// empty name: the daemon started without -n).
//
// The configuration: the central manager named as a TCP peer at 127.0.0.1 is named (the
// name ScriptedPeer records for a connection from there), at a free NEGOTIATOR_STREAM_PORT
// (cmPort(), where a test's ScriptedPeer listens); one machine stanza named as the daemon
// names itself (the same name) with the given lines, then any further stanzas; a free
// <D>_STREAM_PORT, the log <D>_LOG in log/, the spool in spool/ and the host table "hosts" of
// the directory (empty until writeHosts); extra global keywords may be given. useHere() puts the
// same configuration in force in the test process, so that the delivery call finds the daemon's
// socket and port and signs with the private munged (so does a ScriptedPeer's order), and the
// test process names hosts by the same table.

#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/DaemonChild.h"
#include "support/MungeDaemon.h"

class PeerChild {
public:
    // The daemon's program ("Gantr_schedd"), the <D> of its keywords ("SCHEDD"), its log file's
    // name in log/ and the keyword of its machine stanza that lets it run.
    PeerChild(const char* program, const char* keyword, const char* log_name, const char* runs_here);
    virtual ~PeerChild();
    PeerChild(const PeerChild&) = delete;
    PeerChild& operator=(const PeerChild&) = delete;

    // Writes the configuration; the default machine lines run the daemon on its machine.
    void configure(const std::string& globals = "", const std::string& machine = "", const std::string& stanzas = "");
    // Writes the host table.
    void writeHosts(const std::string& text) const;
    // Starts the daemon with `args` (default: defaultArgs(name)) and waits for its ready line in
    // the log of that name. False (with the reason in error()) when munged did not start, the
    // daemon ended or did not get ready.
    bool start(const std::vector<std::string>& args = {}, const std::string& name = "");
    // Starts a stand-in of another kind in this configuration, with the same munged, as the
    // daemon of `name` (started with -n): its program ("Gantr_startd") and its log file's name in
    // log/, which the configuration gives it (its <D>_LOG among the global keywords). Waits for
    // its ready line as start() does; stop(), child() and logText() take the name.
    bool startOther(const char* program, const char* log_name, const std::string& name);
    // Starts the daemon and waits for it to end on its own; its wait status, -1 when it did not.
    int runToEnd(const std::vector<std::string>& args);
    // Stops the daemon of that name with sig; its wait status.
    int stop(int sig = SIGTERM, const std::string& name = "") { return child(name).stop(sig); }
    // Puts the daemon's configuration in force in this process (and its MUNGE socket).
    bool useHere();
    // The daemons sign with the MUNGE daemon at `socket` (another fixture's, so that a real
    // central manager checks their credentials) instead of a private one.
    void shareMunge(const std::string& socket) { shared_munge_ = socket; }

    ClusterDir& dir() { return dir_; }
    DaemonChild& child(const std::string& name = "");
    const std::string& error() const { return error_; }
    // The log of the daemon of that name, "<log>.<name>" for a daemon started with -n.
    std::string logFile(const std::string& name = "") const;
    std::string logText(const std::string& name = "") const { return DaemonChild::slurp(logFile(name)); }
    // The daemons' standard output and error (sanitizer reports land there).
    std::string output() const { return DaemonChild::slurp(outputFile()); }
    // "schedd.out", "startd.out".
    std::string outputFile() const;
    int port() const { return port_; }
    // The central manager's port in the configuration.
    int cmPort() const { return cm_port_; }
    // "-f", "-c", the communication directory, and "-n", name for a name.
    std::vector<std::string> defaultArgs(const std::string& name = "") const;

    // The daemon's program in the build tree.
    std::string program() const;
    // The machine name the daemon gives itself without -n.
    static std::string machineName();

private:
    bool startProgram(const char* program, const std::string& log, const std::vector<std::string>& args,
                      const std::string& name);

    const char* program_;
    const char* keyword_;
    const char* log_name_;
    const char* runs_here_;
    ClusterDir dir_;
    MungeDaemon munge_;
    std::map<std::string, std::unique_ptr<DaemonChild>> children_;
    std::map<std::string, std::string> other_logs_;  // the logs of startOther's daemons, by name
    std::string error_;
    int port_;
    int cm_port_;
    std::string shared_munge_;
};

// Gantr_schedd.
class ScheddChild : public PeerChild {
public:
    ScheddChild() : PeerChild("Gantr_schedd", "SCHEDD", "ScheddLog", "schedd_runs_here") {}
};

// Gantr_startd.
class StartdChild : public PeerChild {
public:
    StartdChild() : PeerChild("Gantr_startd", "STARTD", "StartdLog", "startd_runs_here") {}
};

#endif
