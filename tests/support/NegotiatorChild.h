#ifndef GANTREL_TESTS_NEGOTIATORCHILD_H
#define GANTREL_TESTS_NEGOTIATORCHILD_H

// A Gantr_negotiator for a test: a ClusterDir configured for it, a private munged and the
// daemon as a child process, started with "-f -c <communication directory>" and stopped by its
// pid.
//
// The configuration: free loopback ports for the daemon's stream port (NEGOTIATOR_STREAM_PORT),
// its collector port (COLLECTOR_DGRAM_PORT) and this host's master (MASTER_STREAM_PORT, where a
// test's ScriptedPeer may stand in for the master); this host's official name as the
// central-manager list; a machine stanza named as a TCP peer from 127.0.0.1 is named
// (loopbackName()), so that the test's requests over TCP come from a known host; the log
// NegotiatorLog in log/ with the given debug flags; extra global keywords and stanzas may be
// given. The daemon's Unix socket is in comm/.
//
// start() returns once the daemon has logged its start-up banner and its two ports and its
// Unix socket listen (as the kernel's socket tables show: no connection is made to find out).
// request() sends one request as a client does: the first record with the MUNGE credential of
// this process (over TCP, from a chosen local address if need be) or none (Unix socket), the
// command word and a body; useHere() makes this process sign with the daemon's munged.

#include <signal.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/DaemonChild.h"
#include "support/MungeDaemon.h"

class GnStream;

class NegotiatorChild {
public:
    // Where a request goes.
    enum Listener { STREAM, COLLECTOR, UNIX };

    NegotiatorChild();
    ~NegotiatorChild();

    // Writes the configuration: NEGOTIATOR_DEBUG `debug`, then `globals`, then the machine
    // stanza of the loopback name and `stanzas`.
    void configure(const std::string& globals = "", const std::string& stanzas = "",
                   const std::string& debug = "D_FULLDEBUG D_COMMAND");
    // Starts the daemon with `args` (default: "-f", "-c", the communication directory) and
    // waits until it listens. Its ports are picked free but another test program may take one
    // first: the daemon is then started again, at most twice, on new ports (peers configured
    // after the start read them from streamPort()). False (with the reason in error()) when munged did not start,
    // the daemon ended or did not get ready.
    bool start(const std::vector<std::string>& args = {});
    // More "NAME=value" entries for the daemon's environment.
    std::vector<std::string> extra_env;
    // Stops the daemon with sig; its wait status.
    int stop(int sig = SIGTERM) { return child_.stop(sig); }
    // Signs this process's requests (and checks its peers) with the daemon's munged.
    bool useHere();
    // The socket of the daemon's munged (once start or useHere has started it).
    const std::string& mungeSocket() const { return shared_munge_.empty() ? munge_.socket() : shared_munge_; }
    // The daemon signs with the MUNGE daemon at `socket` (another fixture's, shared by several
    // daemons) instead of a private one.
    void shareMunge(const std::string& socket) { shared_munge_ = socket; }
    // The ports of a set of daemons in place of the ones picked here, for the next configure:
    // start() then does not move the daemon to other ports when one was taken, but fails with
    // portTaken() true, so that the set can pick new ones for all of its daemons.
    void usePorts(int stream, int collector, int master);
    bool portTaken() const { return port_taken_; }
    // The address the daemon listens at (that of its -n name), where request() connects;
    // 127.0.0.1 by default.
    void listensAt(const std::string& address) { address_ = address; }
    const std::string& address() const { return address_; }

    // Sends one request to a listener of the daemon: the first record (identity, version,
    // `word`, what `body` writes). With `reply`, the answer record is read into it as words
    // (an answer must then come). `from` binds the TCP connection to that local address. False
    // with the reason in *error when the request could not be sent (or answered).
    bool request(Listener where, uint32_t word, const std::function<bool(GnStream&)>& body = nullptr,
                 std::vector<uint32_t>* reply = nullptr, const char* from = nullptr, std::string* error = nullptr);

    ClusterDir& dir() { return dir_; }
    DaemonChild& child() { return child_; }
    const std::string& error() const { return error_; }
    std::string logFile() const { return dir_.file("log/NegotiatorLog"); }
    std::string logText() const { return DaemonChild::slurp(logFile()); }
    // Waits up to ms until the log holds `text` at or after byte `from`.
    bool waitForLog(const std::string& text, size_t from = 0, int ms = 30000) const;
    // Waits up to ms until the intake has queued the step `stepId` (its "enqueue_step" line, a
    // detail line): a JobNew is answered as soon as it is read, before the dispatch thread enters
    // its steps. Jobs are taken in in the order they arrived, so the last step sent stands for all
    // before it.
    bool waitForQueued(const std::string& stepId, int ms = 30000) const {
        return waitForLog("enqueue_step " + stepId + ".\n", 0, ms);
    }
    // The daemon's standard output and error (sanitizer reports land there).
    std::string output() const { return DaemonChild::slurp(dir_.file("negotiator.out")); }
    int streamPort() const { return stream_port_; }
    int collectorPort() const { return collector_port_; }
    int masterPort() const { return master_port_; }
    std::string unixPath() const;
    std::vector<std::string> defaultArgs() const { return {"-f", "-c", dir_.comm()}; }

    // The daemon's program in the build tree.
    static std::string program();
    // The name the daemon gives a TCP peer from 127.0.0.1, and this host's official name.
    static std::string loopbackName();
    static std::string officialName();
    // Whether something listens on the TCP port (at the IPv4 address when one is given), or on
    // the Unix socket at path.
    static bool tcpListening(int port, const std::string& address = std::string());
    static bool unixListening(const std::string& path);

private:
    ClusterDir dir_;
    MungeDaemon munge_;
    DaemonChild child_;
    std::string error_;
    // Whether the daemon's log since `mark` says it could not listen on one of its ports.
    bool bindFailed(size_t mark) const;

    int stream_port_;
    int collector_port_;
    int master_port_;
    bool fixed_ports_ = false;
    bool port_taken_ = false;
    std::string shared_munge_;
    std::string address_ = "127.0.0.1";
    // The last configure's words, written again with new ports when a port was taken.
    std::string globals_, stanzas_, debug_ = "D_FULLDEBUG D_COMMAND";
};

#endif
