// gnchres runs as a program over a cluster's configuration with no daemon running: every syntax
// fault ends the command, with its message and the usage where it prints one, before anything
// is sent (a request sent would end in a connection failure instead). Then against a scripted
// central manager: the command's report of its answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "job/Reservation.h"
#include "support/QueryCluster.h"
#include "support/RecordingCentralManager.h"

namespace {

const std::string kUsage =
    "Usage: gnchres { -? | -H | -v | [ -q ] [ -t [ + | - ] start_time ] [ -d [ + | - ] duration ] [ -n [ + | - ] "
    "number_of_nodes | -h free | -h [ + | - ] hostlist | -j jobstep | -f job_command_file | -c number_of_mh_cnodes "
    "| -F host_file ] [ -U [ + | - ] userlist ] [ -G [ + | - ] grouplist ] [ -s { yes | no } ] [ -i { yes | no } ] "
    "[ -u user ] [ -g group ] [ -m binding_method ] [ -o ] [ -e expiration ] -R reservation }\n";
const std::string k868 = "gnchres: 2512-868 Incompatible options specified.\n" + kUsage;

struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
};

class GnchresOptionsTest : public QueryClusterTest {
protected:
    void SetUp() override {
        QueryClusterTest::SetUp();
        configure(dir_, "127.0.0.1");
    }
};

class GnchresRequestTest : public RecordingCentralManagerTest {};

}  // namespace

TEST_F(GnchresOptionsTest, SyntaxFaults) {
    const std::string r = "h.1.r";
    const std::vector<Case> cases = {
        {{"-?"}, 0, kUsage},
        // -R alone changes nothing: the usage with status 0. No -R at all.
        {{"-R", r}, 0, kUsage},
        {{"-d", "30"}, 1, "gnchres: 2512-869 2512-869 Reservation ID is required.\n" + kUsage},
        {{"-R"}, 1, "gnchres: 2512-848 No reservation was specified. reservation is required with the -R option.\n" +
                        kUsage},
        // -o with the options that cannot change one occurrence; with -d it passes (below, on
        // the cluster).
        {{"-o", "-m", "soft", "-R", r}, 1, k868},
        {{"-o", "-e", "10:00", "-R", r}, 1, k868},
        {{"-o", "-U", "a", "-R", r}, 1, k868},
        {{"-o", "-u", "a", "-R", r}, 1, k868},
        {{"-G", "a", "-o", "-R", r}, 1, k868},
        {{"-o", "-g", "a", "-R", r}, 1, k868},
        // The method options exclude each other.
        {{"-n", "1", "-c", "2", "-R", r}, 1,
         "gnchres: 2512-039 The -c option is not compatible with any of the following options: -n, -h, -j, -f, -F.\n" +
             kUsage},
        {{"-h", "a", "-h", "b", "-R", r}, 1,
         "gnchres: 2512-039 The -h option is not compatible with any of the following options: -n, -j, -f, -c, -F.\n" +
             kUsage},
        // This command's list for -n has the comma that gnmkres's lacks.
        {{"-h", "a", "-n", "1", "-R", r}, 1,
         "gnchres: 2512-039 The -n option is not compatible with any of the following options: -h, -j, -f, -c, -F.\n" +
             kUsage},
        // Values missing or not read.
        {{"-R", r, "-i"}, 1, "gnchres: 2512-872 The argument for the -i option is missing or missing a blank.\n" + kUsage},
        {{"-R", r, "-s", "maybe"}, 1, kUsage},
        {{"-R", r, "-d", "+"}, 1, kUsage},
        {{"-R", r, "-d", "+", "x"}, 1, kUsage},
        {{"-R", r, "-d", "30", "40"}, 1, kUsage},
        {{"-R", r, "-c", "x"}, 1, kUsage},
        {{"-R", r, "-m", "other"}, 1, "gnchres: 2512-895 The binding method must be soft or firm..\n" + kUsage},
        {{"-R", r, "-m"}, 1, "gnchres: 2512-895 The binding method must be soft or firm.\n" + kUsage},
        {{"-R", r, "-t", "tomorrow", "10:00", "11:00"}, 1,
         "gnchres: 2512-846 Either the start time was not specified or the time format is not valid.\n"
         "     For a one-time reservation, the start time must be specified using the format:\n"
         "     [mm/dd[/[cc]yy] ]HH:MM.\n\n"
         "     For a recurring reservation, the start time must be specified\n"
         "     using the crontab format of 'minute hour day_of_month month day_of_week'.\n" + kUsage},
        {{"-R", r, "-e"}, 1,
         "gnchres: 2512-776 Either the expiration time was not specified or the time format is not valid.\n"
         "     The time should be specified using the format:  [mm/dd[/[cc]yy] ]HH:MM.\n" + kUsage},
        {{"-R", r, "-e", "a", "b", "c"}, 1, kUsage},
        {{"-R", r, "-j"}, 1, "gnchres: 2512-848 No jobstep was specified. jobstep is required with the -j option.\n" +
                                 kUsage},
        {{"-R", r, "-F"}, 1,
         "gnchres: 2512-848 No host_file was specified. A host_file is required with the -F option.\n" + kUsage},
        // A sign with no name after it.
        {{"-R", r, "-h", "+"}, 1,
         "gnchres: 2512-262 Encountered one or more errors while processing the list of host names.\n"},
        {{"-R", r, "-U", "-"}, 1,
         "gnchres: 2512-263 Encountered one or more errors while processing the list of user names.\n"},
        {{"-R", r, "-G", "+", "-x"}, 1,
         "gnchres: 2512-849 Encountered one or more errors while processing the list of group names.\n"},
        {{"-R", r, "stray"}, 1, kUsage},
    };
    for (const Case& c : cases) {
        const CommandResult res = CommandRun::run(CommandRun::program("gnchres"), c.args, {dir_.configEnv()});
        EXPECT_EQ(res.status, c.status) << ::testing::PrintToString(c.args) << "\n" << res.out << res.err;
        EXPECT_EQ(res.out, c.out) << ::testing::PrintToString(c.args);
    }
}

// More changes than the list holds: the usage and status 1, nothing sent.
TEST_F(GnchresOptionsTest, TooManyChanges) {
    std::vector<std::string> args = {"-R", "h.1.r"};
    for (int i = 0; i < 256; i++) args.insert(args.end(), {"-s", "yes"});
    CommandResult res = CommandRun::run(CommandRun::program("gnchres"), args, {dir_.configEnv()});
    // 256 entries fit: the request goes out and fails to connect.
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.out.find("2512-867"), std::string::npos) << res.out;
    args.insert(args.end(), {"-i", "no"});
    res = CommandRun::run(CommandRun::program("gnchres"), args, {dir_.configEnv()});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, kUsage);
}

// The extended help: the usage, then the groups; "-h free" and the host list line stand
// together, and "-j jobstep" follows the host text (which ends in a blank line of its own)
// without a further gap.
TEST_F(GnchresOptionsTest, ExtendedHelp) {
    const CommandResult res = CommandRun::run(CommandRun::program("gnchres"), {"-H"}, {dir_.configEnv()});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out.rfind(kUsage + "\nOptions:\n", 0), 0u) << res.out;
    EXPECT_NE(res.out.find("\n\n -h free\n -h [ + | - ] hostlist\n\n"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("be included in the reservation.\n     \n -j jobstep\n\n"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("was submitted.\n              The stepid is required.\n"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("\n\n -R reservation\n\n"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("Optional.\n\nNote that it is possible"), std::string::npos) << res.out;
}

// The answer decides the report: under -q a taken change prints nothing; a change refused as not
// valid prints the usage, the library's line naming the refusal and 2512-867, with status 1. The
// record goes out either way (the records of the options: GnchresChangesTest).
TEST_F(GnchresRequestTest, AnswerReported) {
    const std::string r = "h.1.r";
    const int refusal = RESERVATION_REQUEST_DATA_NOT_VALID;
    const struct {
        std::vector<std::string> args;
        int answer;
        std::string record;
        int status;
        std::string out;
    } cases[] = {
        {{"-q", "-R", r, "-n", "3"}, 0, "node_change=4 nodes=3", 0, ""},
        {{"-R", r, "-d", "-", "60"},
         refusal,
         "duration_change=3 duration=-3600",
         1,
         kUsage + refusedLine("gnchres", refusal) +
             "gnchres: 2512-867 Unable to complete the request. gn_change_reservation() returns " +
             reservation_rc(refusal) + ".\n"},
    };
    for (const auto& c : cases) {
        CommandResult res;
        EXPECT_EQ(request<GnChangeReservationParms>("gnchres", c.args, 124, c.answer, res), "id=" + r + " " + c.record)
            << ::testing::PrintToString(c.args);
        EXPECT_EQ(res.status, c.status) << ::testing::PrintToString(c.args) << "\n" << res.out << res.err;
        EXPECT_EQ(res.out, c.out) << ::testing::PrintToString(c.args);
    }
}
