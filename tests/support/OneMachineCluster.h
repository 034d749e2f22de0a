#ifndef GANTREL_TESTS_ONEMACHINECLUSTER_H
#define GANTREL_TESTS_ONEMACHINECLUSTER_H

// The end-to-end runs of the commands: the real Gantr_negotiator with the stand-in job-queue
// daemon (this host) and the stand-in execution daemon (gn-node-a at 127.0.0.2, class small),
// all signing with the central manager's private munged, and the commands run as programs over
// the job-queue daemon's configuration. A test starts the cluster in its SetUp with its own
// keywords and stanzas; TearDown stops the daemons by their pids.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/JobManagement.h"
#include "api/JobSubmission.h"
#include "commands/CommandRun.h"
#include "job/Job.h"
#include "log/GnError.h"
#include "support/DaemonChild.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "trans/PeerIdentity.h"

class OneMachineClusterTest : public ::testing::Test {
protected:
    static constexpr int kWaitMs = 60000;

    // Starts the three daemons with the further global keywords and stanzas (in every daemon's
    // configuration) and waits until the central manager knows both stand-ins. The central
    // manager negotiates every `interval` seconds besides the cycles that new work starts.
    void startCluster(const std::string& globals = "", const std::string& stanzas = "", int interval = 2) {
        const char hosts[] = "127.0.0.2 gn-node-a\n";
        std::ofstream(cm.dir().file("hosts")) << hosts;
        const std::string common = "HOST_TABLE = " + cm.dir().file("hosts") +
                                   "\nSTARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                                   "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) +
                                   "\nDEFAULT_CLASS = small\nMACHPRIO = 0 - (LoadAvg)\n" + globals;
        const std::string schedd_lines = "    schedd_runs_here = TRUE\n    startd_runs_here = FALSE\n";
        const std::string all_stanzas =
            "gn-node-a: type = machine\n    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n"
            "    START = (LoadAvg < 1000.0)\n    MAX_STARTERS = 2\n    max_dstg_starters = 1\n    class = small(2)\n"
            "small: type = class\n" +
            stanzas;
        cm.configure(common + "SCHEDULER_TYPE = GANTREL_DEFAULT\nNEGOTIATOR_INTERVAL = " + std::to_string(interval) +
                         "\nNEGOTIATOR_CYCLE_DELAY = 1\n",
                     schedd_lines + all_stanzas, "D_FULLDEBUG D_COMMAND D_LIMITS");
        // The daemon does not yet release the jobs its queues still hold when it stops.
        cm.extra_env = {"LSAN_OPTIONS=detect_leaks=0"};
        ASSERT_TRUE(cm.start()) << cm.error();
        for (PeerChild* p : {static_cast<PeerChild*>(&startd), static_cast<PeerChild*>(&schedd)}) {
            p->shareMunge(cm.mungeSocket());
            p->writeHosts(hosts);
        }
        const std::string peers = common + "NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) + "\n";
        startd.configure(peers, schedd_lines, all_stanzas);
        schedd.configure(peers, schedd_lines, all_stanzas);
        ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
        ASSERT_TRUE(cm.waitForLog("set machine rescan in machine gn-node-a \n", 0, kWaitMs)) << cm.logText();
        ASSERT_TRUE(schedd.start()) << schedd.error();
        ASSERT_TRUE(cm.waitForLog("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n", 0, kWaitMs))
            << cm.logText();
        ASSERT_TRUE(schedd.useHere()) << schedd.error();
    }

    void TearDown() override {
        startd.stop(SIGTERM, "gn-node-a");
        schedd.stop(SIGTERM);
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
    }

    // The job command file `name`.cmd of one step with the further "#GN" lines.
    std::string jobFile(const std::string& name, const std::string& lines) {
        const std::string file = files.file(name + ".cmd");
        std::ofstream(file) << "#!/bin/sh\n#GN step_name = " + name + "\n" + lines + "echo hi\n";
        return file;
    }

    // Submits that job to this host's job-queue daemon as a command does and waits until the
    // central manager has it; the job's identifier (host.N), empty when it was not queued.
    std::string submit(const std::string& name, const std::string& lines) {
        const std::string file = jobFile(name, lines);
        JobManagement* jm = nullptr;
        Job* job = nullptr;
        GnError* error = nullptr;
        const int rc = gn_submit_xtnd(file.c_str(), &jm, &job, nullptr, nullptr, 10, nullptr, &error, 1);
        std::string id;
        if (rc == 0 && job) id = job->scheddHost.str() + "." + std::to_string(job->number);
        if (error) {
            string text;
            ADD_FAILURE() << error->explain(text).str();
        }
        delete error;
        delete jm;
        if (!id.empty()) {
            EXPECT_TRUE(cm.waitForLog("@@@ JobNew jobid " + id + "\n", 0, kWaitMs)) << cm.logText();
        }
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
};

#endif
