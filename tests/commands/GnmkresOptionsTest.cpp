// gnmkres and gnbind run as programs over a cluster's configuration with no daemon running:
// every syntax fault ends the command, with its message and the usage where it prints one,
// before anything is sent (a request sent would end in a connection failure instead).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "support/QueryCluster.h"

namespace {

const std::string kMkUsage =
    "Usage: gnmkres { -? | -H | -v | [ -q ] -t start_time -d duration { -n number_of_nodes | -h free | -h hostlist "
    "| -j jobstep | -f job_command_file | -c number_of_mh_cnodes | -F host_file } [ -U userlist ] [ -G grouplist ] "
    "[ -s { yes | no } ] [ -i { yes | no } ] [ -g group ] [ -m binding_method ] [ -e expiration ] }\n";
const std::string kBindUsage =
    "Usage: gnbind { -? | -H | -v | [ -q ] [ -m binding_method ] { -r | -R reservation_id } jobsteplist }\n";
const std::string k846 =
    "gnmkres: 2512-846 Either the start time was not specified or the time format is not valid.\n"
    "     For a one-time reservation, the start time must be specified using the format:\n"
    "     [mm/dd[/[cc]yy] ]HH:MM.\n\n"
    "     For a recurring reservation, the start time must be specified\n"
    "     using the crontab format of 'minute hour day_of_month month day_of_week'.\n";

std::string incompatible(const std::string& option, const std::string& others) {
    return "gnmkres: 2512-039 The " + option + " option is not compatible with any of the following options: " +
           others + ".\n";
}

struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
};

class GnmkresOptionsTest : public QueryClusterTest {
protected:
    void SetUp() override {
        QueryClusterTest::SetUp();
        configure(dir_, "127.0.0.1");
    }
    void runTable(const char* program, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const CommandResult r = CommandRun::run(CommandRun::program(program), c.args, {dir_.configEnv()});
            EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << "\n" << r.out << r.err;
            EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
        }
    }
};

}  // namespace

TEST_F(GnmkresOptionsTest, MakeReservationSyntaxFaults) {
    const std::vector<std::string> base = {"-t", "10:00", "-d", "30"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = base;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    runTable("gnmkres", {
        {{"-?"}, 0, kMkUsage},
        // A second method option, the same letter included, with the list of the others.
        {with({"-n", "1", "-h", "a"}), 1, incompatible("-h", "-n, -j, -f, -c, -F") + kMkUsage},
        {with({"-h", "a", "-n", "1"}), 1, incompatible("-n", "-h, -j, -f -c, -F") + kMkUsage},
        {with({"-F", "f", "-F", "g"}), 1, incompatible("-F", "-n, -j, -f, -c, -h") + kMkUsage},
        // Start-time faults: a third time word, a schedule in two words, a first occurrence
        // without ":", a word that is neither.
        {{"-t", "12/24", "10:00", "11:00", "-d", "30", "-n", "1"}, 1, k846 + kMkUsage},
        {{"-t", "0 9 * * 1-5", "10:00", "-d", "30", "-n", "1"}, 1, k846 + kMkUsage},
        {{"-t", "0 9 * * 1-5 12/24/2030", "-d", "30", "-n", "1"}, 1, k846 + kMkUsage},
        {{"-t", "tomorrow", "-d", "30", "-n", "1"}, 1, k846 + kMkUsage},
        {{"-d", "30", "-n", "1"}, 1, k846 + kMkUsage},
        // A first occurrence off the schedule (09:00 every day, first at 10:00).
        {{"-t", "0 9 * * * 12/24/2030 10:00", "-d", "30", "-n", "1"}, 1,
         "gnmkres: 2512-778 The start time specified for the first occurrence of a reservation does not correspond "
         "to a time that the reservation is to occur.\n" + kMkUsage},
        // Durations and counts: below 1 without the usage, not a number with the usage alone.
        {{"-t", "10:00", "-d", "0", "-n", "1"}, 1, "gnmkres: 2512-847 Duration of at least 1 minutes must be specified.\n"},
        {{"-t", "10:00", "-d", "x", "-n", "1"}, 1, kMkUsage},
        {{"-t", "10:00", "-n", "1"}, 1, "gnmkres: 2512-847 Duration of at least 1 minutes must be specified.\n" + kMkUsage},
        {with({"-n", "0"}), 1, "gnmkres: 2512-852 The minimum number of nodes that may be reserved is 1.\n"},
        {with({"-c", "0"}), 1, "gnmkres: 2512-852 The minimum number of nodes that may be reserved is 1.\n"},
        {with({"-n", "1", "-s"}), 1,
         "gnmkres: 2512-872 The argument for the -s option is missing or missing a blank.\n" + kMkUsage},
        {with({"-n", "1", "-i", "maybe"}), 1, kMkUsage},
        {with({"-j"}), 1,
         "gnmkres: 2512-848 No jobstep was specified. A jobstep is required with the -j option.\n" + kMkUsage},
        {with({"-n", "1", "-G"}), 1,
         "gnmkres: 2512-848 No grouplist was specified. grouplist is required with the -G option.\n" + kMkUsage},
        {with({"-h"}), 1,
         "gnmkres: 2512-250 No hostlist was specified. A hostlist is required with the -h option.\n" + kMkUsage},
        {with({"-n", "1", "-U"}), 1,
         "gnmkres: 2512-848 No userlist was specified. A userlist is required with the -U option.\n" + kMkUsage},
        // A list none of whose words can be taken: its message without the usage.
        {with({"-h", "-"}), 1, "gnmkres: 2512-262 Encountered one or more errors while processing the list of host names.\n"},
        {with({"-n", "1", "-U", "-"}), 1,
         "gnmkres: 2512-263 Encountered one or more errors while processing the list of user names.\n"},
        {with({"-n", "1", "-G", "-"}), 1,
         "gnmkres: 2512-849 Encountered one or more errors while processing the list of group names.\n"},
        {with({"-n", "1", "-m", "other"}), 1, "gnmkres: 2512-895 The binding method must be soft or firm.\n" + kMkUsage},
        // -e of a one-time start, even well formed; -e of three words.
        {with({"-n", "1", "-e", "12/31/2030", "10:00"}), 1,
         "gnmkres: 2512-777 The expiration time cannot be set for a one-time reservation.\n" + kMkUsage},
        {{"-t", "0 9 * * *", "-d", "30", "-n", "1", "-e", "a", "b", "c"}, 1,
         "gnmkres: 2512-776 Either the expiration time was not specified or the time format is not valid.\n"
         "     The time should be specified using the format:  [mm/dd[/[cc]yy] ]HH:MM.\n" + kMkUsage},
        // No method, after the time checks passed; "SOFT" is taken on the way.
        {with({"-m", "SOFT", "-s", "YES"}), 1,
         "gnmkres: 2512-875 The method for reserving nodes and the associated data must be specified using one of "
         "the following options: -j, -n, -h, -f, -c, -F.\n" + kMkUsage},
        {with({"-n", "1", "-z"}), 1, kMkUsage},
        {with({"-n", "1", "caf\xc3\xa9"}), 1,
         "gnmkres: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
         "Exiting.\n"},
    });
}

TEST_F(GnmkresOptionsTest, BindSyntaxFaults) {
    const std::string k880 =
        "gnbind: 2512-880 A list of job steps must be specified when binding to or unbinding from a reservation.\n";
    runTable("gnbind", {
        {{"-?"}, 0, kBindUsage},
        // -r with -R, or neither: the usage alone.
        {{"-r", "-R", "h.1.r", "h.1.0"}, 1, kBindUsage},
        {{"h.1.0"}, 1, kBindUsage},
        {{"-R", "h.1.r"}, 1, k880 + kBindUsage},
        {{"-r"}, 1, k880 + kBindUsage},
        // An identifier that does not read, before the steps are looked at.
        {{"-R", "h..r", "h.1.0"}, 1,
         "gnbind: 2512-885 The ID of an existing reservation to which job steps are bound must be in the format "
         "[host.]rid[r[.oid]].\n" + kBindUsage},
        {{"-R"}, 1,
         "gnbind: 2512-881 The ID of an existing reservation must be provided when binding job steps to a "
         "reservation.\n" + kBindUsage},
        {{"-m", "hard", "-r", "h.1.0"}, 1, "gnbind: 2512-895 The binding method must be soft or firm.\n" + kBindUsage},
        {{"-x", "-r", "h.1.0"}, 1, kBindUsage},
    });
}

// The shared start-up: -v prints the banner and ends; without a configuration 2512-023.
TEST_F(GnmkresOptionsTest, StartUp) {
    for (const char* program : {"gnmkres", "gnbind"}) {
        CommandResult r = CommandRun::run(CommandRun::program(program), {"-v"}, {dir_.configEnv()});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(program, 0), 0u) << r.out;
        r = CommandRun::run(CommandRun::program(program), {"-r", "h.1.0"},
                            {"GANTR_CONFIG=" + dir_.file("no-such.cfg")});
        EXPECT_EQ(r.status, 1);
        const std::string last = std::string(program) + ": 2512-023 Could not obtain configuration data.\n";
        EXPECT_TRUE(r.out.size() >= last.size() && r.out.compare(r.out.size() - last.size(), last.size(), last) == 0)
            << r.out;
    }
}
