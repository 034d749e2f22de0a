// gncancel run as a program against the fixture central managers (support/JobControlServers.h).

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/CommandServices.h"
#include "support/JobControlServers.h"

namespace {

const std::string kUsage =
    "gncancel: Usage: gncancel { -? | -H | -v | -f <hostlist> | [-q] [-X <cluster_name>] [-u <userlist>] "
    "[-h <hostlist>] [<joblist>] }\n";
const std::string kSent = "gncancel: Cancel command has been sent to the central manager.\n";
const std::string kNotSent = "gncancel: 2512-283 Cancel command has not been sent to the central manager.\n";

class GncancelProgramTest : public JobControlServersTest {};

}  // namespace

// What the command line makes of the record: the job words as steps and jobs; -u alone with
// this machine as the host list; -h alone with the invoking user as the user list; job words
// with a -u after them send both lists; -X to the other cluster's central manager.
TEST_F(GncancelProgramTest, TheCommandLineBecomesTheRecord) {
    ASSERT_NO_FATAL_FAILURE(startClusters());
    const std::string here = thisHostName().str();
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const std::string self = pw->pw_name;
    struct Case {
        std::vector<std::string> args;
        bool west;
        std::string steps, jobs, users, hosts;
    } cases[] = {
        {{"h.12.0", "h.13"}, false, "h.12.0", "h.13", "", ""},
        {{"-u", "alice"}, false, "", "", "alice", here},
        {{"-h", "m1", "m3"}, false, "", "", self, "m1,m3"},
        {{"h.12.0", "-u", "bob"}, false, "h.12.0", "", "bob", ""},
        {{"-X", "west", "h.12.0"}, true, "h.12.0", "", "", ""},
        {{"-X", "west", "-u", "alice", "-h", "m1"}, true, "", "", "alice", "m1"},
    };
    size_t east_seen = 0, west_seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(line("gncancel", c.args));
        const CommandResult r = run("gncancel", c.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, kSent);
        const std::vector<std::string> east_log = east.requests(), west_log = west.requests();
        ASSERT_EQ(east_log.size(), east_seen + (c.west ? 0 : 1));
        ASSERT_EQ(west_log.size(), west_seen + (c.west ? 1 : 0));
        const std::string& request = c.west ? west_log[west_seen++] : east_log[east_seen++];
        EXPECT_EQ(field(request, "command"), "39");
        EXPECT_EQ(field(request, "user"), me());
        EXPECT_EQ(field(request, "steps"), c.steps);
        EXPECT_EQ(field(request, "jobs"), c.jobs);
        EXPECT_EQ(field(request, "users"), c.users);
        EXPECT_EQ(field(request, "hosts"), c.hosts);
    }
}

// Command lines that send nothing, and the results of a refused and of an unsent request.
TEST_F(GncancelProgramTest, RefusedCommandLinesAndResults) {
    ASSERT_NO_FATAL_FAILURE(startClusters("", "", {"-R", "-1"}));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{}, 1, kUsage},
        {{"-?"}, 0, kUsage},
        {{"-q"}, 1, "gncancel: 2512-282 A userlist, hostlist or joblist must be specified.\n" + kUsage},
        {{"-u", "bob", "-q", "h.12.0"}, 1,
         "gncancel: 2512-019 Job ids must not be specified when host or user names are also specified.\n"},
        {{"-X", "all", "h.12.0"}, 1,
         "gncancel: The reserved word \"all\" is not a valid value for -X for this command.\n" + kUsage},
        {{"-X", "west", "-u", "alice"}, 1,
         "gncancel: The hostlist must be specified when the cluster name and the userlist are specified.\n" +
             kUsage},
        {{"-o", "value", "h.12.0"}, 1, kUsage},
        {{"h.12.0"}, 1,
         "gncancel: You are not authorized to issue this command. Only the owner of the job or the Gantrel "
         "administrator may issue the gncancel command.\n" +
             kNotSent},
        {{"-q", "h.12.0"}, 1,
         "gncancel: You are not authorized to issue this command. Only the owner of the job or the Gantrel "
         "administrator may issue the gncancel command.\n"},
        {{"-X", "north", "h.12.0"}, 1, kNotSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(line("gncancel", c.args));
        const CommandResult r = run("gncancel", c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(east.requests().size(), 2u);
    EXPECT_TRUE(west.requests().empty());
}

// -f is an administrator's: anyone else is told so under the name "gncancel -f".
TEST_F(GncancelProgramTest, ForcedVacateIsForAdministrators) {
    ASSERT_NO_FATAL_FAILURE(startClusters("someone-else"));
    const CommandResult r = run("gncancel", {"-f", "m1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "gncancel -f: 2512-025 Only the Gantrel administrator is permitted to issue this command.\n");
    EXPECT_TRUE(east.requests().empty());
}
