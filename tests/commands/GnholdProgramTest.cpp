// gnhold run as a program against fixture query servers standing in for the central managers
// of two clusters: east (this one, 127.0.0.1) and west (127.0.0.2). Each server records the
// hold record it was sent; what the command printed and its status tell the rest.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/CommandServices.h"
#include "commands/CommandRun.h"
#include "support/QueryCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kUsage =
    "gnhold: Usage: gnhold { -? | -H | -v | [-q] [-s] [-r] [-X <cluster_name>] [-u <userlist>] [-h <hostlist>] "
    "[<joblist>] }\n";
const std::string kSent = "gnhold: Hold command has been sent to the central manager.\n";
const std::string kNotSent = "gnhold: 2512-231 Hold command has not been sent to the central manager.\n";

class GnholdProgramTest : public QueryClusterTest {
protected:
    void SetUp() override {
        QueryClusterTest::SetUp();
        west_dir_ = std::make_unique<ClusterDir>();
    }
    // This cluster (east) and west, each with its own central manager, and this user the
    // administrator unless `admin` names another; `globals` are east's further keywords.
    void startClusters(const std::string& admin = "", const std::string& globals = "",
                       const std::vector<std::string>& east_options = {}) {
        configure(dir_, "127.0.0.1",
                  "east: type = cluster\n    local = TRUE\n    central_managers = 127.0.0.1\n"
                  "west: type = cluster\n    central_managers = 127.0.0.2\n",
                  admin, "BACKFILL", globals);
        configure(*west_dir_, "127.0.0.2");
        ASSERT_TRUE(startServer(east, dir_, east_options)) << east.error();
        ASSERT_TRUE(startServer(west, *west_dir_, {}, "127.0.0.2")) << west.error();
    }
    void TearDown() override {
        EXPECT_EQ(east.stop(), 0) << east.output();
        EXPECT_EQ(west.stop(), 0) << west.output();
        QueryClusterTest::TearDown();
    }
    CommandResult gnhold(const std::vector<std::string>& args) {
        return CommandRun::run(CommandRun::program("gnhold"), args,
                               {dir_.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_->socket()});
    }
    // The part of a request's log line that begins with key=.
    static std::string field(const std::string& line, const std::string& key) {
        const size_t at = (" " + line).find(" " + key + "=");
        if (at == std::string::npos) return "?";
        const size_t from = at + key.size() + 1;
        const size_t end = line.find(' ', from);
        return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }

    std::unique_ptr<ClusterDir> west_dir_;
    QueryServerChild east, west;
};

}  // namespace

// What the command line makes of the record: the hold type (-s and -r, the later wins), the
// job words as steps and jobs, -u and -h (with a user list and no host list this machine
// alone; with a host list alone no user list), and -X to the other cluster's central manager.
TEST_F(GnholdProgramTest, TheCommandLineBecomesTheRecord) {
    ASSERT_NO_FATAL_FAILURE(startClusters());
    const std::string here = thisHostName().str();
    struct Case {
        std::vector<std::string> args;
        bool west;
        std::string type, steps, jobs, users, hosts;
        bool quiet = false;
    } cases[] = {
        {{"h.12.0", "h.13"}, false, "0", "h.12.0", "h.13", "", ""},
        {{"-r", "h.12.0"}, false, "2", "h.12.0", "", "", ""},
        {{"-s", "-r", "h.12.0"}, false, "2", "h.12.0", "", "", ""},
        {{"-r", "-s", "h.12.0"}, false, "1", "h.12.0", "", "", ""},
        {{"-h", "m1", "m3"}, false, "0", "", "", "", "m1,m3"},
        {{"-u", "alice"}, false, "0", "", "", "alice", here},
        // A list runs up to the next option word: the job word is a user name here.
        {{"-u", "bob", "h.12.0"}, false, "0", "", "", "bob,h.12.0", here},
        // -u after the job words is taken with them; the job words keep the hosts out.
        {{"h.12.0", "-u", "bob"}, false, "0", "h.12.0", "", "bob", ""},
        {{"-q", "h.12.0"}, false, "0", "h.12.0", "", "", "", true},
        {{"-X", "west", "-r", "h.12.0"}, true, "2", "h.12.0", "", "", ""},
        // The local cluster's own name is this cluster; a user list then needs no host list.
        {{"-X", "east", "-u", "alice"}, false, "0", "", "", "alice", here},
    };
    size_t east_seen = 0, west_seen = 0;
    for (const Case& c : cases) {
        std::string line = "gnhold";
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const CommandResult r = gnhold(c.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, c.quiet ? "" : kSent);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> east_log = east.requests(), west_log = west.requests();
        ASSERT_EQ(east_log.size(), east_seen + (c.west ? 0 : 1));
        ASSERT_EQ(west_log.size(), west_seen + (c.west ? 1 : 0));
        const std::string& request = c.west ? west_log[west_seen++] : east_log[east_seen++];
        EXPECT_EQ(field(request, "command"), "40");
        EXPECT_EQ(field(request, "user"), me());
        EXPECT_EQ(field(request, "origin"), "0");
        EXPECT_EQ(field(request, "type"), c.type);
        EXPECT_EQ(field(request, "steps"), c.steps);
        EXPECT_EQ(field(request, "jobs"), c.jobs);
        EXPECT_EQ(field(request, "users"), c.users);
        EXPECT_EQ(field(request, "hosts"), c.hosts);
    }
}

// Command lines that send nothing: each message, the usage where it goes with it, status 1;
// -?, -H and -v answer with status 0.
TEST_F(GnholdProgramTest, RefusedCommandLinesSendNothing) {
    ASSERT_NO_FATAL_FAILURE(startClusters());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{}, 1, kUsage},
        {{"-?"}, 0, kUsage},
        {{"-q"}, 1, "gnhold: 2512-282 A userlist, hostlist or joblist must be specified.\n" + kUsage},
        {{"-u", "bob", "-q", "h.12.0"}, 1,
         "gnhold: 2512-019 Job ids must not be specified when host or user names are also specified.\n"},
        {{"-h", "m1", "-r", "h.12.0"}, 1,
         "gnhold: 2512-019 Job ids must not be specified when host or user names are also specified.\n"},
        {{"h.x.y.z"}, 1,
         "gnhold: 2512-232 The format of character string specified \"h.x.y.z\" is not valid for a Gantrel job or "
         "job step.\n"},
        {{"-X"}, 1, "gnhold: 2512-284 The cluster must be provided for -X for this command.\n" + kUsage},
        {{"-X", "all", "h.12.0"}, 1,
         "gnhold: The reserved word \"all\" is not a valid value for -X for this command.\n" + kUsage},
        {{"-X", "any", "h.12.0"}, 1,
         "gnhold: The reserved word \"any\" is not a valid value for -X for this command.\n" + kUsage},
        {{"-X", "west", "-u", "alice"}, 1,
         "gnhold: The hostlist is not specified when the cluster name and the userlist are specified.\n" + kUsage},
        {{"-X", "north", "h.12.0"}, 1, kNotSent},
        {{"-q", "-X", "north", "h.12.0"}, 1, ""},
        {{"-o", "value", "h.12.0"}, 1, kUsage},
        {{"-z", "h.12.0"}, 1, kUsage},
    };
    for (const Case& c : cases) {
        std::string line = "gnhold";
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const CommandResult r = gnhold(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(east.requests().empty());
    EXPECT_TRUE(west.requests().empty());

    CommandResult r = gnhold({"-H"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "\t-r means \"release the job steps from hold\"\n")) << r.out;
    r = gnhold({"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("gnhold ", 0), 0u) << r.out;
}

// -s is an administrator's: anyone else is told so, and nothing is sent.
TEST_F(GnholdProgramTest, SystemHoldIsForAdministrators) {
    ASSERT_NO_FATAL_FAILURE(startClusters("someone-else"));
    CommandResult r = gnhold({"-s", "h.12.0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "gnhold: 2512-229 Only a Gantrel administrator is permitted to use the -s option of this command.\n");
    r = gnhold({"-r", "h.12.0"});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(east.requests().size(), 1u);
    EXPECT_EQ(field(east.requests()[0], "type"), "2");
}

// Under VKSEC the security group must be configured; a refusal for rights (-1) names it, and
// says the request was not sent unless quiet.
TEST_F(GnholdProgramTest, UnderVksecTheGroupIsNamedInTheRefusal) {
    ASSERT_NO_FATAL_FAILURE(startClusters("", "SEC_ENABLEMENT = VKSEC\nSEC_ADMIN_GROUP = holders\n", {"-R", "-1"}));
    const std::string refused =
        "gnhold: 2512-193 VKSEC is enabled for this Gantrel cluster. Only members of the UNIX group holders are "
        "permitted to issue this command.\n";
    CommandResult r = gnhold({"-s", "h.12.0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, refused + kNotSent);
    r = gnhold({"-q", "-s", "h.12.0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, refused);
    EXPECT_EQ(east.requests().size(), 2u);

    ClusterDir unset;
    configure(unset, "127.0.0.1", "", "", "BACKFILL", "SEC_ENABLEMENT = vksec\n");
    r = CommandRun::run(CommandRun::program("gnhold"), {"h.12.0"},
                        {unset.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_->socket()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "gnhold: 2512-191 VKSEC is enabled for this Gantrel cluster. The SEC_ADMIN_GROUP keyword of the "
              "configuration file must be assigned a value.\n");
    EXPECT_EQ(east.requests().size(), 2u);
}
