// gnhold end to end on the one-machine cluster: the real central manager, the stand-in job-queue
// daemon on this host and the stand-in execution daemon gn-node-a (class small), all with the
// central manager's private munged. Root is the administrator; the jobs are "nobody"'s and
// "daemon"'s, submitted and held by those users with copies of the commands they can run. The
// class big is offered by no machine, so that its steps wait. The tests run as root; elsewhere
// they skip.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/GnQueryJobs.h"
#include "job/Job.h"
#include "support/JobControlCluster.h"
#include "support/OneMachineCluster.h"
#include "support/PlainUser.h"
#include "support/QueryServerChild.h"
#include "trans/GnHoldParms.h"
#include "trans/QueryParms.h"
#include "trans/TransSettings.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kSent = "gnhold: Hold command has been sent to the central manager.\n";

class GnholdEndToEndTest : public JobControlClusterTest {
protected:
    CommandResult gnhold(const std::string& user, const std::vector<std::string>& args) {
        return as(user, "gnhold", args);
    }
};

}  // namespace

// nobody holds his idle step and releases it: the job-queue stand-in keeps the flags in its
// spool, and a step it takes up again after a restart is still held.
TEST_F(GnholdEndToEndTest, TheOwnerHoldsHisStepAndTheHoldOutlivesTheJobQueueDaemon) {
    const std::string step = submitAs("nobody", "idle", "#GN class = big\n");
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(reaches(step, "I"));
    size_t mark = schedd.logText().size();
    CommandResult r = gnhold("nobody", {step});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, kSent);
    ASSERT_TRUE(reaches(step, "H"));
    ASSERT_TRUE(scheddLogs("Step " + step + ": flags 0x", mark)) << schedd.logText();
    {
        const std::string log = schedd.logText().substr(mark);
        const size_t at = log.find("Step " + step + ": flags 0x");
        const unsigned long flags = std::stoul(log.substr(log.find("0x", at)), nullptr, 16);
        EXPECT_TRUE(flags & 0x10) << log;
    }

    // The stand-in stopped and started again reads the step from its spool, held.
    mark = cm.logText().size();
    EXPECT_EQ(schedd.stop(SIGTERM), 0);
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n", mark)) << cm.logText();
    CommandResult x = commandUntil("gnq", {"-x"}, " H ");
    EXPECT_TRUE(x.out.find(" H ") != std::string::npos) << x.out << x.err;
    EXPECT_TRUE(reaches(step, "H"));

    r = gnhold("nobody", {"-r", step});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(reaches(step, "I"));
}

// A step submitted on hold starts in the cycle after its release.
TEST_F(GnholdEndToEndTest, AReleasedStepStarts) {
    const std::string step = submitAs("nobody", "later", "#GN hold = user\n");
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(reaches(step, "H"));
    const size_t mark = cm.logText().size();
    const CommandResult r = gnhold("nobody", {"-r", step});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(cmLogs("GN: Step " + step + ": Running from Schedd\n", mark)) << cm.logText().substr(mark);
}

// Releases by the owner (nobody) and the administrator (root) of steps on user hold, on system
// hold and on both: the administrator lifts the system hold first, the owner the user hold
// only. A step that runs is held when next idle and runs on.
TEST_F(GnholdEndToEndTest, ReleasesByOwnerAndAdministrator) {
    struct Case {
        const char* name;
        bool user, system;
        const char* by;
        const char* after;
    } cases[] = {
        {"user_owner", true, false, "nobody", "I"},  {"user_root", true, false, "root", "I"},
        {"system_owner", false, true, "nobody", "S"}, {"system_root", false, true, "root", "I"},
        {"both_owner", true, true, "nobody", "S"},   {"both_root", true, true, "root", "H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string step = submitAs("nobody", c.name, "#GN class = big\n");
        ASSERT_FALSE(step.empty());
        if (c.user) {
            EXPECT_EQ(gnhold("nobody", {step}).status, 0);
        }
        if (c.system) {
            EXPECT_EQ(gnhold("root", {"-s", step}).status, 0);
        }
        ASSERT_TRUE(reaches(step, c.user && c.system ? "HS" : c.user ? "H" : "S"));
        const size_t mark = cm.logText().size();
        const CommandResult r = gnhold(c.by, {"-r", step});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(cmLogs("@@@ Hold\n", mark));
        EXPECT_TRUE(reaches(step, c.after)) << cm.logText().substr(mark);
        if (std::string(c.name) == "system_owner") {
            EXPECT_TRUE(cmLogs("User nobody cannot release step " + step + " from system hold\n", mark));
        }
    }

    const std::string go = jobs_ + "/go";
    const std::string running =
        submitAs("daemon", "running", "", "while [ ! -e " + go + " ]; do sleep 0.1; done\n");
    ASSERT_TRUE(cmLogs("GN: Step " + running + ": Running from Schedd\n")) << cm.logText();
    const size_t mark = cm.logText().size();
    EXPECT_EQ(gnhold("daemon", {running}).status, 0);
    EXPECT_TRUE(cmLogs("Step " + running + " will be held when next idle\n", mark)) << cm.logText().substr(mark);
    EXPECT_EQ(state(running), "R");
    std::ofstream(go) << "go\n";
    EXPECT_TRUE(cmLogs("GN: Step " + running + ": Completed from Schedd\n", mark)) << cm.logText().substr(mark);
}

// Refusals: -s from nobody is refused by the command; the same request written by hand reaches
// the central manager and gets no answer; another user's step, and steps the host filter leaves
// out, are not held. One step of a co-scheduled job holds them all.
TEST_F(GnholdEndToEndTest, RefusedRequestsAndSelections) {
    const std::string mine = submitAs("nobody", "mine", "#GN class = big\n");
    const std::string theirs = submitAs("daemon", "theirs", "#GN class = big\n");
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(theirs.empty());
    ASSERT_TRUE(reaches(mine, "I"));
    size_t mark = cm.logText().size();
    CommandResult r = gnhold("nobody", {"-s", mine});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "gnhold: 2512-229 Only a Gantrel administrator is permitted to use the -s option of this command.\n");

    // The system hold written by hand: no answer, nothing held.
    const int status = nobody_.run([&] {
        TransSettings::current().munge_socket = cm.mungeSocket().c_str();
        std::vector<uint32_t> reply;
        std::string error;
        const bool answered = cm.request(
            NegotiatorChild::STREAM, 40,
            [&](GnStream& s) {
                GnHoldParms p;
                p.get_ref(nullptr);
                p.hold_type = GN_HOLD_SYSTEM;
                p.stepList.insert(string(mine.c_str()));
                return p.route(s) != 0;
            },
            &reply, nullptr, &error);
        return answered ? 1 : error == "no answer" ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(cmLogs("User nobody cannot place steps in system hold\n", mark)) << cm.logText().substr(mark);
    EXPECT_EQ(state(mine), "I");

    // Another user's step; a user list with a machine the jobs were not submitted to; a job
    // list filtered out by the machines.
    mark = cm.logText().size();
    EXPECT_EQ(gnhold("nobody", {theirs}).status, 0);
    EXPECT_TRUE(cmLogs("User nobody cannot hold or release step " + theirs + "\n", mark));
    EXPECT_EQ(gnhold("root", {"-u", "nobody", "daemon", "-h", "elsewhere.example"}).status, 0);
    const std::string job = mine.substr(0, mine.rfind('.'));
    EXPECT_EQ(gnhold("root", {job, "-h", "elsewhere.example"}).status, 0);
    EXPECT_TRUE(cmLogs("Job " + job + " does not exist\n", mark)) << cm.logText().substr(mark);
    EXPECT_EQ(state(mine), "I");
    EXPECT_EQ(state(theirs), "I");

    // A co-scheduled job of two steps: holding one holds both.
    const std::string file = jobs_ + "/co.cmd";
    std::ofstream(file) << "#!/bin/sh\n#GN class = big\n#GN coschedule = yes\n#GN step_name = a\n#GN end_step\n"
                           "#GN step_name = b\n#GN end_step\necho hi\n";
    chmod(file.c_str(), 0755);
    r = as("nobody", "gnsubmit", {file});
    const size_t q = r.out.find('"');
    ASSERT_NE(q, std::string::npos) << r.out << r.err;
    const std::string co = r.out.substr(q + 1, r.out.find('"', q + 1) - q - 1);
    ASSERT_TRUE(cmLogs("@@@ JobNew jobid " + co + "\n")) << cm.logText();
    EXPECT_EQ(gnhold("nobody", {co + ".1"}).status, 0);
    EXPECT_TRUE(reaches(co + ".0", "H"));
    EXPECT_TRUE(reaches(co + ".1", "H"));
}

// The job-queue stand-in answers daemon's job query without the text of nobody's job command
// file, and with daemon's own.
TEST_F(GnholdEndToEndTest, TheJobQueueDaemonKeepsAnotherUsersCommandFile) {
    const std::string hers = submitAs("nobody", "hers", "#GN class = big\n");
    const std::string own = submitAs("daemon", "own", "#GN class = big\n");
    ASSERT_FALSE(hers.empty());
    ASSERT_FALSE(own.empty());
    const std::string host = ScheddChild::machineName();
    // The cluster's configuration is in force here (startCluster); the child signs with the
    // cluster's munged, which daemon may reach.
    const std::string munge = cm.mungeSocket();
    // The child's status: 0 nobody's job came without its text and daemon's with it; 1 nobody's
    // came with it; 2 daemon's without; 3 a job missing; 126 the child could not become daemon.
    const int status = daemon_.run([&] {
        TransSettings::current().munge_socket = munge.c_str();
        GnQueryJobs query;
        if (query.setRequest(QueryParms::QUERY_ALL, nullptr) != 0) return 3;
        int count = -1, err = 1, seen = 0;
        for (Job* j = query.getObjs(GN_SCHEDD, host.c_str(), &count, &err); j; j = query.nextObj()) {
            if (j->owner() == "nobody") {
                ++seen;
                if (!j->command_file.empty()) return 1;
            }
            if (j->owner() == "daemon") {
                ++seen;
                if (j->command_file.str().find("#GN step_name = own") == std::string::npos) return 2;
            }
        }
        if (seen != 2) std::fprintf(stderr, "seen %d, count %d, error %d\n", seen, count, err);
        return seen == 2 ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << schedd.logText();
}

// -X: the other cluster's central manager (the fixture query server, listening where that
// cluster's stanza says) is sent the record; "all" and "any" are refused.
TEST_F(GnholdEndToEndTest, AnotherClusterIsSentTheRecord) {
    const std::string step = submitAs("nobody", "remote", "#GN class = big\n");
    ASSERT_FALSE(step.empty());
    // The other cluster's central manager listens on its own port at 127.0.0.3; the commands'
    // configuration names both clusters and that port.
    ClusterDir other;
    const int port = ClusterDir::freePort();
    other.writeConfig("COMM = @DIR@/comm\nLOG = @DIR@/log\nSPOOL = @DIR@/spool\nEXECUTE = @DIR@/execute\n"
                      "GANTR_ADMIN = root\nCENTRAL_MANAGER_LIST = 127.0.0.3\nNEGOTIATOR_STREAM_PORT = " +
                      std::to_string(port) + "\n");
    QueryServerChild server;
    ASSERT_TRUE(server.start(other, cm.mungeSocket(), {}, "127.0.0.3")) << server.error();
    std::ifstream in(schedd.dir().configFile());
    std::stringstream text;
    for (std::string line; std::getline(in, line);)
        text << (line.rfind("NEGOTIATOR_STREAM_PORT", 0) == 0 ? "NEGOTIATOR_STREAM_PORT = " + std::to_string(port)
                                                               : line)
             << "\n";
    text << "here: type = cluster\n    local = TRUE\n    central_managers = " << ScheddChild::machineName()
         << "\nother: type = cluster\n    central_managers = 127.0.0.3\n";
    const std::string config = jobs_ + "/clusters.cfg";
    std::ofstream(config) << text.str();
    chmod(config.c_str(), 0644);
    const std::vector<std::string> env = {"GANTR_CONFIG=" + config, "GANTREL_MUNGE_SOCKET=" + cm.mungeSocket()};

    CommandResult r = as("nobody", "gnhold", {"-X", "other", "-r", step}, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err << server.output();
    EXPECT_EQ(r.out, kSent);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(has(server.requests()[0], "command=40 via=tcp user=nobody origin=0 type=2 jobs= steps=" + step))
        << server.requests()[0];
    for (const char* word : {"all", "any"}) {
        r = as("nobody", "gnhold", {"-X", word, step}, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, std::string("gnhold: The reserved word \"") + word +
                                   "\" is not a valid value for -X for this command.\n"))
            << r.out;
    }
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(state(step), "I");
    EXPECT_EQ(server.stop(), 0) << server.output();
}

namespace {

// The cluster under VKSEC, its security group one that root is not in.
class GnholdVksecEndToEndTest : public GnholdEndToEndTest {
protected:
    std::string globals() override {
        return "GANTR_ADMIN = root\nSEC_ENABLEMENT = VKSEC\nSEC_ADMIN_GROUP = gntest-no-such-group\n";
    }
};

}  // namespace

// An administrator outside the security group: the central manager answers -1 to his system
// hold and gnhold names the group; his user hold is taken.
TEST_F(GnholdVksecEndToEndTest, AnAdministratorOutsideTheGroupIsRefusedTheSystemHold) {
    const std::string step = submitAs("nobody", "vk", "#GN class = big\n");
    ASSERT_FALSE(step.empty());
    const size_t mark = cm.logText().size();
    CommandResult r = gnhold("root", {"-s", step});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "gnhold: 2512-193 VKSEC is enabled for this Gantrel cluster. Only members of the UNIX group "
              "gntest-no-such-group are permitted to issue this command.\n"
              "gnhold: 2512-231 Hold command has not been sent to the central manager.\n");
    EXPECT_TRUE(cmLogs("User with VKSEC identity root cannot place steps in system hold\n", mark));
    r = gnhold("root", {step});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(reaches(step, "H"));
}
