#ifndef GANTREL_TESTS_CLUSTERSET_H
#define GANTREL_TESTS_CLUSTERSET_H

// Several clusters side by side on this host, for the tests of the work between clusters: the
// main cluster "main" and one or two local ones, "east" and "west". Each cluster has one
// directory (its central manager's ClusterDir) with one configuration that its daemons and its
// commands read, and runs under host names of its own, each a name of the set's host table at a
// loopback address of the cluster (127.0.1.x main, 127.0.2.x east, 127.0.3.x west):
//   - its central manager, a NegotiatorChild started with "-n gn-<cluster>" (x = 1);
//   - the stand-in job-queue daemon, also "-n gn-<cluster>";
//   - the stand-in execution daemon, serving the cluster's machines with --machine-list:
//     <cluster>-n1 (x = 2), and <cluster>-n2, ... (x = 3, ...) when a test asks for more.
// One private munged signs for the whole set, and this host (the name the framework gives
// 127.0.0.1) is a submit-only machine of every cluster. The central managers' stream and
// collector ports, the masters' port and the job-queue daemons' port are the same on every
// cluster, picked free on every address (a peer reaches a cluster's daemon at its host and the
// port its own configuration names). An execution stand-in that serves several machines listens
// on every address, so each cluster's has a stream port of its own. With `machine_daemons` each
// cluster's one machine has an execution stand-in of its own ("-n <cluster>-n1"), listening
// only at that machine's address, and every cluster's execution daemons share one stream port,
// as the hosts of an installation do: a job-queue daemon then reaches the machines of every
// cluster. Each local cluster's configuration then also names the main cluster's job-queue
// machine (schedd_runs_here), so that its execution daemons take that daemon's starts of the
// cluster's share of a step run across the clusters.
//
// Each configuration holds MACHINE_NAME gn-<cluster> (a command of the cluster is that machine),
// MULTICLUSTER, SCALE_ACROSS_SCHEDULING, SCALE_ACROSS_SCHEDULING_TIMEOUT,
// LOCAL_CM_POLLING_INTERVAL and SCHEDULER_TYPE as the test sets them, one cluster stanza for each
// cluster of the set (local = TRUE on its own; main_scale_across_cluster on main,
// allow_scale_across_jobs on the others; its gn- name as central_managers, inbound_schedd_list
// and, unless the test lists the cluster in without_outbound, outbound_schedd_list), the class
// "small" that the machines serve, then the test's own keywords and stanzas.
//
// start() starts every daemon and returns once each central manager knows its job-queue daemon
// and every machine of its cluster. A test stops and starts a cluster's daemon by its pid; the
// destructor stops whatever still runs. A test waits for the lines the daemons log from a mark,
// the size a log had before the step under test.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "support/DaemonChild.h"
#include "support/MungeDaemon.h"
#include "support/NegotiatorChild.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

class OutboundTransAction;

class ClusterSet {
public:
    static constexpr int kWaitMs = 120000;

    struct Cluster {
        std::string name;     // "east"
        std::string host;     // "gn-east", its central manager's and job-queue daemon's machine
        std::string address;  // "127.0.2.1", the host's address
        std::vector<std::string> machines;  // "east-n1", ... served by the execution stand-in
        int startd_port = 0;
        bool own_startd = false;  // its execution stand-in is its machine's own (machine_daemons)
        NegotiatorChild cm;
        DaemonChild schedd;
        DaemonChild startd;

        ClusterDir& dir() { return cm.dir(); }
        std::string scheddLog();
        std::string startdLog();
        std::string machineList();
    };

    // The first `count` of main, east and west (2 or 3).
    explicit ClusterSet(int count = 3);
    ~ClusterSet();
    ClusterSet(const ClusterSet&) = delete;
    ClusterSet& operator=(const ClusterSet&) = delete;

    // What every cluster's configuration takes; a test may set these before start().
    std::string multicluster = "1";
    std::string scale_across = "TRUE";
    int scale_across_timeout = 60;
    int polling_interval = 5;
    // The scheduler that works today; a test of the backfill pass names BACKFILL.
    std::string scheduler = "GANTREL_DEFAULT";
    // The machines each execution stand-in serves (<cluster>-n1, ...).
    int machines_per_cluster = 1;
    // One execution stand-in per machine on the set's one execution port (see above); takes
    // one machine per cluster.
    bool machine_daemons = false;
    std::string cm_debug = "D_FULLDEBUG D_COMMAND";
    // Further global keywords and stanzas of every cluster.
    std::string globals;
    std::string stanzas;
    // The clusters whose stanza names no outbound job-queue daemon (in every configuration).
    std::vector<std::string> without_outbound;

    // Writes the host table and the configurations and starts every daemon. False with the
    // reason.
    bool start(std::string& why);
    // Stops every daemon still running, by its pid.
    void stop();

    size_t size() const { return clusters_.size(); }
    Cluster& operator[](size_t i) { return *clusters_[i]; }
    // The cluster of that name; the first one when no cluster has it.
    Cluster& cluster(const std::string& name);

    // Starts a cluster's central manager (again) on the set's ports and waits until it listens
    // at its address; false with the reason.
    bool startCm(Cluster& c, std::string& why);
    // Starts the cluster's job-queue or execution stand-in and waits until its central manager
    // knows it; false with the reason.
    bool startSchedd(Cluster& c, std::string& why);
    bool startStartd(Cluster& c, std::string& why);

    // The environment of a command of the cluster, and the command (commands/<name>) run to its
    // end.
    std::vector<std::string> commandEnv(Cluster& c) const;
    CommandResult command(Cluster& c, const std::string& name, const std::vector<std::string>& args) const;
    // Writes `script` to a job file of the set and submits it on the cluster with gnsubmit,
    // `args` before the file; the job id gnsubmit names, "" (with the output in `why`) when it
    // names none.
    std::string submit(Cluster& c, const std::string& script, const std::vector<std::string>& args, std::string& why);
    // The ST column of the step in the cluster's gnq listing, gnq run with `args` ("" when it
    // is not listed).
    std::string stepState(Cluster& c, const std::string& step, const std::vector<std::string>& args = {}) const;
    // Signs this process's requests with the set's munged.
    bool useHere(std::string& why);
    // Sends `order` (the caller's reference kept) to the job-queue stand-in of `to` from the
    // address of `from`, as that cluster's daemons send, and waits until it is done.
    void orderSchedd(Cluster& to, Cluster& from, OutboundTransAction& order);
    // A case's start: start() (a failure shows the daemons' output), useHere() and, when
    // `resets`, startResetsDone().
    ::testing::AssertionResult startForCase(bool resets) {
        std::string why;
        if (!start(why)) return ::testing::AssertionFailure() << why << "\n" << output();
        if (!useHere(why)) return ::testing::AssertionFailure() << why;
        return resets ? startResetsDone() : ::testing::AssertionSuccess();
    }

    // Waits for each of `lines` in order in the file from byte `from`, each up to kWaitMs; the
    // failure names the line that did not come and shows the file from `from`.
    static ::testing::AssertionResult logs(const std::string& file, const std::vector<std::string>& lines,
                                           size_t from) {
        for (const std::string& line : lines) {
            size_t at = std::string::npos;
            waitUntil(
                [&] {
                    at = DaemonChild::slurp(file).find(line, from);
                    return at != std::string::npos;
                },
                kWaitMs);
            if (at == std::string::npos)
                return ::testing::AssertionFailure() << "no \"" << line << "\" in " << file << ":\n"
                                                     << DaemonChild::slurp(file).substr(from);
            from = at + line.size();
        }
        return ::testing::AssertionSuccess();
    }
    // The same in the log of the named cluster's central manager or job-queue daemon.
    ::testing::AssertionResult cmLogs(const std::string& name, const std::vector<std::string>& lines, size_t from) {
        return logs(cluster(name).cm.logFile(), lines, from);
    }
    ::testing::AssertionResult scheddLogs(const std::string& name, const std::vector<std::string>& lines, size_t from) {
        return logs(cluster(name).scheddLog(), lines, from);
    }
    // Each local central manager's reset at its start ends with its cluster marked up on the
    // main cluster; a poll may mark it up before the reset arrives, and the reset then marks it
    // down and up again. Waits for every local cluster's reset and the up line that follows it,
    // so that a case's own down or up line is not one of the reset's.
    ::testing::AssertionResult startResetsDone() {
        for (size_t i = 1; i < clusters_.size(); i++) {
            const std::string& name = clusters_[i]->name;
            ::testing::AssertionResult r = cmLogs(
                "main", {"SA: Starting thread to reset cluster " + name + " state.\n", "Cluster " + name + " is marked UP.\n"},
                0);
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    // Waits for the main central manager's down thread for the named cluster and its down line,
    // from byte `from`, the mark taken before the step that stops the cluster.
    ::testing::AssertionResult markedDown(const std::string& name, size_t from) {
        return cmLogs("main",
                      {"SA: Starting thread to mark cluster " + name + " to DOWN state.\n",
                       "Cluster " + name + " is marked DOWN.\n"},
                      from);
    }
    // The marks: the sizes of the named cluster's central manager's and job-queue daemon's logs.
    size_t cmMark(const std::string& name) { return DaemonChild::fileSize(cluster(name).cm.logFile()); }
    size_t scheddMark(const std::string& name) { return DaemonChild::fileSize(cluster(name).scheddLog()); }

    int streamPort() const { return stream_port_; }
    const std::string& hostTable() const { return hosts_; }
    const std::string& mungeSocket() const { return munge_.socket(); }
    // The text every daemon of the set wrote on its standard output and error (sanitizer
    // reports land there).
    std::string output();

private:
    void pickPorts();
    void configure(Cluster& c);
    bool startDaemon(Cluster& c, DaemonChild& d, const char* program, const std::string& log,
                     const std::vector<std::string>& args, std::string& why);

    std::vector<std::unique_ptr<Cluster>> clusters_;
    TempDir files_;
    MungeDaemon munge_;
    std::string hosts_;
    int stream_port_ = 0, collector_port_ = 0, master_port_ = 0, schedd_port_ = 0;
    int jobs_ = 0;
};

#endif
