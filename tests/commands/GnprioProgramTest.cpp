// gnprio, gnfavorjob and gnfavoruser run as programs against the fixture central managers
// (support/JobControlServers.h).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/JobControlServers.h"

namespace {

// The tests compare standard output with this for equality, so the program prefix, the spacing and
// the final newline all count. Rows with a message of their own append it to that message.
const std::string kUsage =
    "gnprio: Usage: gnprio { -? | -H | -v | [-q] [-X <cluster_name>] [+<integer> | -<integer> | -p <priority>] "
    "<joblist> }\n";
// Expected after a request that was sent without -q; the quiet row expects empty output instead.
const std::string kSent = "gnprio: Priority command has been sent to the central manager.\n";

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class GnprioProgramTest : public JobControlServersTest {};

}  // namespace

// The arguments, read left to right, make the record: -p sets, +n and -n adjust (the value is
// not bounded by the command), -q and -X come before the job words.
TEST_F(GnprioProgramTest, TheArgumentsBecomeTheRecord) {
    // A fatal assertion inside a helper ends just that helper, so the wrapper is what stops the
    // test before a command runs against servers that did not start.
    ASSERT_NO_FATAL_FAILURE(startClusters());
    struct Case {
        std::vector<std::string> args;
        // True when the request must arrive at west; otherwise east must get it.
        bool west;
        // The expected fields of the logged request. The job words are split by form: in the
        // second row h.12.0 lands in steps and h.13 in jobs.
        std::string type, value, steps, jobs;
        // The default lets rows leave it out; the -q row alone sets it.
        bool quiet = false;
    } cases[] = {
        {{"-p", "150", "h.12.0"}, false, "0", "150", "h.12.0", ""},
        {{"+30", "h.12.0", "h.13"}, false, "1", "30", "h.12.0", "h.13"},
        {{"-5", "h.13"}, false, "1", "-5", "", "h.13"},
        {{"-q", "-p", "0", "h.13"}, false, "0", "0", "", "h.13", true},
        {{"-X", "west", "+2147483647", "h.13"}, true, "1", "2147483647", "", "h.13"},
    };
    // The servers run through the whole loop and their logs keep growing, so these count the
    // requests that earlier rows have accounted for.
    size_t east_seen = 0, west_seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(line("gnprio", c.args));
        const CommandResult r = run("gnprio", c.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, c.quiet ? "" : kSent);
        // Both logs are read on each pass, so a request that went to the wrong cluster fails as
        // well as a missing one: for the -X west row east must keep its size while west grows by
        // one.
        const std::vector<std::string> east_log = east.requests(), west_log = west.requests();
        ASSERT_EQ(east_log.size(), east_seen + (c.west ? 0 : 1));
        ASSERT_EQ(west_log.size(), west_seen + (c.west ? 1 : 0));
        // The index is that of the newest entry, which the size assertions above have proved to
        // exist; the increment moves the count on for the next row.
        const std::string& request = c.west ? west_log[west_seen++] : east_log[east_seen++];
        EXPECT_EQ(field(request, "command"), "38");
        EXPECT_EQ(field(request, "type"), c.type);
        EXPECT_EQ(field(request, "value"), c.value);
        EXPECT_EQ(field(request, "steps"), c.steps);
        EXPECT_EQ(field(request, "jobs"), c.jobs);
    }
}

// Argument lines that send nothing: each message, the usage where it goes with it, status 1;
// -?, -H and -v answer with status 0.
TEST_F(GnprioProgramTest, RefusedArgumentsSendNothing) {
    ASSERT_NO_FATAL_FAILURE(startClusters());
    const std::string blank =
        "gnprio: 2512-244 Blank space is not allowed between + or - sign and priority adjustment value.\n";
    // The out member is the whole standard output. In the row with h.12.0 before +5 the options
    // have ended at the first job word, so +5 is judged as a job name and no usage follows.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{}, 1, kUsage},
        {{"-?"}, 0, kUsage},
        {{"+", "5", "h.12.0"}, 1, blank + kUsage},
        {{"-", "h.12.0"}, 1, blank + kUsage},
        {{"+5x", "h.12.0"}, 1, kUsage},
        {{"-p", "+5", "h.12.0"}, 1, kUsage},
        {{"-p", "-5", "h.12.0"}, 1, kUsage},
        {{"+5", "-p", "5", "h.12.0"}, 1, kUsage},
        {{"-z", "h.12.0"}, 1, kUsage},
        {{"h.12.0", "+5"}, 1,
         "gnprio: 2512-232 The format of character string specified \"+5\" is not valid for a Gantrel job or job "
         "step.\n"},
        {{"+5"}, 1, kUsage},
        {{"h.12.0"}, 1, kUsage},
        {{"-X", "any", "+5", "h.12.0"}, 1,
         "gnprio: The reserved word \"any\" is not a valid value for -X for this command.\n" + kUsage},
        {{"-X", "-q", "+5", "h.12.0"}, 1,
         "gnprio: 2512-284 The cluster must be provided for -X for this command.\n" + kUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(line("gnprio", c.args));
        const CommandResult r = run("gnprio", c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // The refusals are expected on standard output, so nothing may appear here.
        EXPECT_EQ(r.err, "");
    }
    // One check after the loop covers the rows above, because a request sent by one of them would
    // still be in a log.
    EXPECT_TRUE(east.requests().empty());
    EXPECT_TRUE(west.requests().empty());
    // Tested apart from the table because only the start of the version line is fixed here.
    CommandResult r = run("gnprio", {"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("gnprio ", 0), 0u) << r.out;
}

// The favour commands: an administrator's requests become their records (-u unfavours); anyone
// else is refused by the command, and nothing is sent.
TEST_F(GnprioProgramTest, TheFavourCommandsAreForAdministrators) {
    ASSERT_NO_FATAL_FAILURE(startClusters());
    CommandResult r = run("gnfavorjob", {"h.12.0", "h.13"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "gnfavorjob: Favorjob command has been sent to the central manager.\n");
    r = run("gnfavorjob", {"-u", "h.12.0"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = run("gnfavoruser", {"alice", "bob"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "gnfavoruser: Favoruser command has been sent to the central manager.\n");
    r = run("gnfavoruser", {"-q", "-u", "alice"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> log = east.requests();
    // Fatal on a mismatch, since the lines below index the entries 0 to 3, which stand in the
    // order of the runs.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(field(log[0], "command"), "42");
    EXPECT_EQ(field(log[0], "type"), "0");
    EXPECT_EQ(field(log[0], "steps"), "h.12.0");
    EXPECT_EQ(field(log[0], "jobs"), "h.13");
    EXPECT_EQ(field(log[1], "type"), "1");
    // The command field tells the two programs apart, 42 for jobs and 41 for users, and the user
    // words arrive joined by commas in one field.
    EXPECT_EQ(field(log[2], "command"), "41");
    EXPECT_EQ(field(log[2], "users"), "alice,bob");
    EXPECT_EQ(field(log[3], "type"), "1");
    // With -u but no user the usage is printed, and the log must still hold the four earlier
    // requests.
    r = run("gnfavoruser", {"-u"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "gnfavoruser: Usage: gnfavoruser [-?] [-H] [-v] [-q] [-u] <userlist>\n");
    EXPECT_EQ(east.requests().size(), 4u);
}

namespace {
class GnprioNotAdministratorTest : public GnprioProgramTest {};
}  // namespace

TEST_F(GnprioNotAdministratorTest, TheFavourCommandsRefuseOthers) {
    // The name given here makes the caller of the commands someone other than the administrator,
    // unlike the plain startClusters() of the other tests.
    ASSERT_NO_FATAL_FAILURE(startClusters("someone-else"));
    for (const char* program : {"gnfavorjob", "gnfavoruser"}) {
        SCOPED_TRACE(program);
        // An argument is supplied so that the outcome is the refusal and not the usage line for an
        // empty list.
        const CommandResult r = run(program, {"h.12.0"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string(program) +
                             ": 2512-025 Only the Gantrel administrator is permitted to issue this command.\n");
    }
    EXPECT_TRUE(east.requests().empty());
}
