#ifndef GANTREL_TESTS_ONEMACHINECLUSTER_H
#define GANTREL_TESTS_ONEMACHINECLUSTER_H

// The end-to-end runs of the central manager and the commands: the real Gantr_negotiator with
// the stand-in job-queue daemon (this host) and the stand-in execution daemon (gn-node-a at
// 127.0.0.2, class small), all signing with the central manager's private munged, and the
// commands run as programs over the job-queue daemon's configuration. A test may name more
// execution machines (`nodes`, each at the next loopback address, each served by a stand-in of
// its own name) and start some of them later (startNode). A test starts the cluster in its SetUp
// with its own keywords and stanzas; TearDown stops the daemons by their pids and finds no
// sanitizer report in the central manager's output.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "support/DaemonChild.h"
#include "support/HeldConfiguration.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/SubmitJob.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "trans/PeerIdentity.h"

class OneMachineClusterTest : public ::testing::Test {
protected:
    static constexpr int kWaitMs = 60000;

    // The central manager's log categories; a test may set others before startCluster.
    std::string cm_debug = "D_FULLDEBUG D_COMMAND D_LIMITS";
    // The execution machines and the lines of each one's machine stanza; startCluster starts
    // the stand-ins of the first `nodes_at_start` (every one when negative). A test may set
    // these before startCluster.
    std::vector<std::string> nodes = {"gn-node-a"};
    std::string node_lines =
        "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n"
        "    START = (LoadAvg < 1000.0)\n    MAX_STARTERS = 2\n    max_dstg_starters = 1\n    class = small(2)\n";
    int nodes_at_start = -1;
    // The central manager's SCHEDULER_TYPE. A test may set it before startCluster.
    std::string scheduler_type = "GANTREL_DEFAULT";
    // Further lines of the host table ("address name\n"), for the daemons a test starts under
    // names of their own besides the execution machines. A test may set it before startCluster.
    std::string more_hosts;
    // Further lines of this host's machine stanza in the central manager's configuration, which
    // configureCm writes (for instance "    schedd_fenced = TRUE\n").
    std::string cm_host_lines;
    // The daemons and the commands read their configuration from the database: each daemon's
    // file is loaded into a SQLite data source of its own, which its master configuration file
    // names (runs as root only; the test skips otherwise). A test may set it before startCluster.
    bool config_in_database = false;

    // Starts the three daemons with the further global keywords and stanzas (in every daemon's
    // configuration; `cm_stanzas` in the central manager's alone) and waits until the central
    // manager knows both stand-ins. The central manager negotiates every `interval` seconds
    // besides the cycles that new work starts.
    void startCluster(const std::string& globals = "", const std::string& stanzas = "", int interval = 2,
                      const std::string& cm_stanzas = "") {
        std::string hosts;
        stanzas_.clear();
        for (size_t i = 0; i < nodes.size(); i++) {
            hosts += "127.0.0." + std::to_string(i + 2) + " " + nodes[i] + "\n";
            stanzas_ += nodes[i] + ": type = machine\n" + node_lines;
        }
        hosts += more_hosts;
        stanzas_ += "small: type = class\n" + stanzas;
        std::ofstream(cm.dir().file("hosts")) << hosts;
        common_ = "HOST_TABLE = " + cm.dir().file("hosts") + "\nSTARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                  "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) +
                  "\nDEFAULT_CLASS = small\nMACHPRIO = 0 - (LoadAvg)\n" + globals;
        interval_ = interval;
        configureCm(cm_stanzas);
        if (config_in_database) {
            std::string why;
            if (!held_.set(why)) GTEST_SKIP() << why;
            holdInDatabase(cm.dir(), "cm");
            if (HasFatalFailure()) return;
        }
        ASSERT_TRUE(cm.start()) << cm.error();
        for (PeerChild* p : {static_cast<PeerChild*>(&startd), static_cast<PeerChild*>(&schedd)}) {
            p->shareMunge(cm.mungeSocket());
            p->writeHosts(hosts);
        }
        const std::string peers = common_ + "NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) + "\n";
        startd.configure(peers, kScheddLines, stanzas_);
        schedd.configure(peers, kScheddLines, stanzas_);
        if (config_in_database) {
            holdInDatabase(startd.dir(), "startd");
            holdInDatabase(schedd.dir(), "schedd");
            if (HasFatalFailure()) return;
        }
        const size_t first = nodes_at_start < 0 ? nodes.size() : static_cast<size_t>(nodes_at_start);
        for (size_t i = 0; i < first && i < nodes.size(); i++) {
            startNode(nodes[i]);
            if (HasFatalFailure()) return;
        }
        ASSERT_TRUE(schedd.start()) << schedd.error();
        ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n")) << cm.logText();
        ASSERT_TRUE(schedd.useHere()) << schedd.error();
    }
    // Starts the stand-in execution daemon of machine `name` (one of `nodes`) and waits until
    // the central manager has its first report.
    void startNode(const std::string& name) {
        ASSERT_TRUE(startd.start({}, name)) << startd.error();
        started_nodes_.push_back(name);
        ASSERT_TRUE(cmLogs("set machine rescan in machine " + name + " \n")) << cm.logText();
    }
    // Writes the central manager's configuration file again (same ports, keywords and shared
    // stanzas) with `cm_stanzas` as its own stanzas; a running daemon reads it on SIGHUP.
    void configureCm(const std::string& cm_stanzas) {
        cm.configure(common_ + "SCHEDULER_TYPE = " + scheduler_type + "\nNEGOTIATOR_INTERVAL = " + std::to_string(interval_) +
                         "\nNEGOTIATOR_CYCLE_DELAY = 1\n",
                     kScheddLines + cm_host_lines + stanzas_ + cm_stanzas, cm_debug);
    }

    void TearDown() override {
        if (IsSkipped()) return;
        for (const std::string& name : started_nodes_) startd.stop(SIGTERM, name);
        schedd.stop(SIGTERM);
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
        EXPECT_EQ(schedd.output().find("Sanitizer"), std::string::npos) << schedd.output();
    }

    // Waits until the central manager's log holds `text` at or after byte `from`.
    bool cmLogs(const std::string& text, size_t from = 0) { return cm.waitForLog(text, from, kWaitMs); }

    // The job command file `name`.cmd of one step with the further "#GN" lines and the commands
    // `body`.
    std::string jobFile(const std::string& name, const std::string& lines, const std::string& body = "echo hi\n") {
        const std::string file = files.file(name + ".cmd");
        std::ofstream(file) << jobScript(name, lines, body);
        return file;
    }
    static std::string jobScript(const std::string& name, const std::string& lines,
                                 const std::string& body = "echo hi\n") {
        return "#!/bin/sh\n#GN step_name = " + name + "\n" + lines + body;
    }
    // Submits with gnsubmit the job `name` of one step (of class `cls` when given, with the
    // further "#GN" lines `lines`) within a wall-clock limit of ten minutes (or `limit`), in
    // `files` with its output and error in `name`.out and `name`.err: it writes its process id to
    // `name`.pid and runs until the file `name`.go appears (at most two minutes). Its identifier
    // (host.N).
    std::string submitWaiting(const std::string& name, const std::string& cls = "", const std::string& lines = "",
                              const std::string& limit = "10:00") {
        return gnsubmit(jobFile(name,
                                (cls.empty() ? "" : "#GN class = " + cls + "\n") + lines +
                                    "#GN wall_clock_limit = " + limit + "\n#GN initial_dir = " + files.path() +
                                    "\n#GN output = " + name + ".out\n#GN error = " + name + ".err\n",
                                "echo $$ > " + name + ".pid\ni=0\nwhile [ ! -e " + name +
                                    ".go ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n"));
    }

    // Submits the job command file `name`.cmd holding `script` to this host's job-queue daemon
    // as a command does; the identifier of its first step, empty (with the reason in `why`)
    // when it was not queued.
    std::string submitScript(const std::string& name, const std::string& script, std::string& why) {
        return submitJob(files.file(name + ".cmd"), script, why);
    }
    // Submits the job of one step with the further "#GN" lines and waits until the central
    // manager has it; the job's identifier (host.N), empty when it was not queued.
    std::string submit(const std::string& name, const std::string& lines) {
        std::string why;
        const std::string step = submitScript(name, jobScript(name, lines), why);
        if (!why.empty()) ADD_FAILURE() << why;
        if (step.empty()) return step;
        const std::string id = step.substr(0, step.rfind('.'));
        EXPECT_TRUE(cmLogs("@@@ JobNew jobid " + id + "\n")) << cm.logText();
        return id;
    }

    // The environment of a command of the cluster.
    std::vector<std::string> commandEnv() {
        return {schedd.dir().configEnv(), "GANTREL_MUNGE_SOCKET=" + cm.mungeSocket()};
    }
    // The command (commands/<name>) run with args to its end.
    CommandResult command(const std::string& name, const std::vector<std::string>& args) {
        return CommandRun::run(CommandRun::program(name), args, commandEnv());
    }
    // Submits the job command file with gnsubmit run as a program; the job's identifier (host.N)
    // that gnsubmit reports, empty when it reports none.
    std::string gnsubmit(const std::string& file) {
        const CommandResult r = command("gnsubmit", {file});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string prefix = "gnsubmit: The job \"";
        const size_t at = r.out.find(prefix);
        if (at == std::string::npos) return "";
        const size_t end = r.out.find('"', at + prefix.size());
        return r.out.substr(at + prefix.size(), end - at - prefix.size());
    }
    // The command run until its standard output holds text; the last run.
    CommandResult commandUntil(const std::string& name, const std::vector<std::string>& args, const std::string& text) {
        CommandResult r;
        waitUntil(
            [&] {
                r = command(name, args);
                return r.out.find(text) != std::string::npos;
            },
            kWaitMs);
        return r;
    }

    static std::string me() {
        string name;
        PeerIdentity::userName(geteuid(), name);
        return name.str();
    }

    NegotiatorChild cm;
    StartdChild startd;
    ScheddChild schedd;
    TempDir files;

private:
    // Loads the directory's configuration file into a data source of its own and has the
    // programs of the directory read it from there.
    void holdInDatabase(ClusterDir& dir, const std::string& name) {
        std::string why;
        const std::string dsn = held_.addSource(name, why);
        ASSERT_FALSE(dsn.empty()) << why;
        ASSERT_TRUE(HeldConfiguration::load(dsn, {dir.configFile()}, why)) << why;
        HeldConfiguration::writeMaster(dir.file("Gantr.cfg"), dsn);
        dir.holdInDatabase(dir.file("Gantr.cfg"));
    }

    HeldConfiguration held_;
    // This host runs the job-queue daemon only.
    static constexpr const char* kScheddLines = "    schedd_runs_here = TRUE\n    startd_runs_here = FALSE\n";
    std::string common_, stanzas_;
    std::vector<std::string> started_nodes_;
    int interval_ = 2;
};

#endif
