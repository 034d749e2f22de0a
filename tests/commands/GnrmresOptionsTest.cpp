// gnrmres runs as a program over a cluster's configuration with no daemon running: every syntax
// fault ends the command, with its message and the usage where it prints one, before anything
// is sent (a request sent would end in a connection failure instead). Then against a scripted
// central manager: the record each command line's request carries, and the command's report of
// the answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "job/Reservation.h"
#include "support/QueryCluster.h"
#include "support/RecordingCentralManager.h"

namespace {

const std::string kUsage =
    "Usage: gnrmres { -? | -H | -v | [ -q ] [ -b begin_time ] [ -e end_time  ] { [ -u userlist ] [ -g grouplist ] "
    "[ -h all | -h hostlist ] [ -B all | -B base_partition_list ] | -R { all | reservationlist ] } }\n";
const std::string k891 =
    "gnrmres: 2512-891  The time must be specified using the format:  [mm/dd[/[cc]yy] ]HH:MM.\n" + kUsage;
const std::string k885 =
    "gnrmres: 2512-885 The ID of an existing reservation to which job steps are bound must be in the format "
    "[host.]rid[r[.oid]].\n" + kUsage;
const std::string k039 =
    "gnrmres: 2512-039 The -B option is not compatible with any of the following options: -h.\n" + kUsage;

std::string missing(const std::string& what, const std::string& option) {
    return "gnrmres: 2512-848 No " + what + " was specified. " + what + " is required with the " + option +
           " option.\n" + kUsage;
}

struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
};

class GnrmresOptionsTest : public QueryClusterTest {
protected:
    void SetUp() override {
        QueryClusterTest::SetUp();
        configure(dir_, "127.0.0.1");
    }
};

class GnrmresRequestTest : public RecordingCentralManagerTest {};

}  // namespace

TEST_F(GnrmresOptionsTest, SyntaxFaults) {
    const std::vector<Case> cases = {
        {{"-?"}, 0, kUsage},
        // Nothing chosen, -q alone included; a bare word; a letter not taken.
        {{"-q"}, 1, kUsage},
        {{"h.1.r"}, 1, kUsage},
        {{"-x", "-R", "h.1.r"}, 1, kUsage},
        // -R all with another identifier, two -R, an identifier that does not read.
        {{"-R", "all", "h.1.r"}, 1, kUsage},
        {{"-R", "h.1.r", "-R", "h.2.r"}, 1, kUsage},
        {{"-R", "h..r"}, 1, k885},
        // An occurrence after a time window; -R before the window passes the syntax checks
        // (the run on the cluster shows it sent).
        {{"-b", "08:00", "-e", "17:00", "-R", "h.1.r.2"}, 1, k885},
        {{"-e", "17:00", "-R", "h.1.r.2"}, 1, k885},
        // The window: -b without -e, a begin not before the end, a word without ":", three
        // words, a date that does not read.
        {{"-b", "08:00", "-R", "h.1.r"}, 1, k891},
        {{"-b", "10:00", "-e", "09:00", "-u", "me"}, 1, k891},
        {{"-b", "10:00", "-e", "10:00", "-u", "me"}, 1, k891},
        {{"-e", "1700", "-u", "me"}, 1, k891},
        {{"-e", "12/24/2030", "10:00", "11:00", "-u", "me"}, 1, k891},
        {{"-e", "13/45/2030", "10:00", "-u", "me"}, 1, k891},
        {{"-b"}, 1, k891},
        // Lists with no words, and lists whose first word stops the copy ("-" alone).
        {{"-R"}, 1, missing("reservationlist", "-R")},
        {{"-R", "-"}, 1, missing("reservationlist", "-R")},
        {{"-u"}, 1, missing("userlist", "-u")},
        {{"-g"}, 1, missing("grouplist", "-g")},
        {{"-u", "-"}, 1,
         "gnrmres: 2512-263 Encountered one or more errors while processing the list of user names.\n" + kUsage},
        {{"-g", "-"}, 1,
         "gnrmres: 2512-849 Encountered one or more errors while processing the list of group names.\n" + kUsage},
        {{"-h"}, 1, "gnrmres: 2512-250 No hostlist was specified. A hostlist is required with the -h option.\n" + kUsage},
        {{"-h", "-"}, 1,
         "gnrmres: 2512-262 Encountered one or more errors while processing the list of host names.\n" + kUsage},
        {{"-B"}, 1,
         "gnrmres: 2512-877 A base_partition_list was not specified. A base_partition_list is required with the -B "
         "option.\n" + kUsage},
        {{"-B", "-"}, 1,
         "gnrmres: 2512-878 Encountered one or more errors while processing the list of base partition names.\n"},
        // Hosts and base partitions exclude each other, in either order.
        {{"-h", "all", "-B", "R00-M0"}, 1, k039},
        {{"-B", "all", "-h", "node1"}, 1, k039},
    };
    for (const Case& c : cases) {
        const CommandResult r = CommandRun::run(CommandRun::program("gnrmres"), c.args, {dir_.configEnv()});
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    }
}

// The extended help: the usage, then the groups; the two -h lines and the two -B lines stand
// together, without the empty line between groups.
TEST_F(GnrmresOptionsTest, ExtendedHelp) {
    const CommandResult r = CommandRun::run(CommandRun::program("gnrmres"), {"-H"}, {dir_.configEnv()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(kUsage + "\nOptions:\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n\n -h all\n -h hostlist\n\n     Specifies a blank-delimited list of machines"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\n -B all\n -B base_partition_list\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\n -e end_time\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\n -R reservationlist | all\n"), std::string::npos) << r.out;
}

// Each command line's request reaches the central manager as one remove record (the window in
// seconds, a later list of a kind in place of an earlier one); the answer decides the report: 0
// the sent line (nothing under -q), a refusal the library's line and 2512-867 with its text,
// status 1.
TEST_F(GnrmresRequestTest, RecordsOfTheCommandLines) {
    const std::string sent = "gnrmres: The request to remove reservations has been sent to the central manager.\n";
    const int refusal = RESERVATION_SCHEDULER_NOT_SUPPORTED;
    const std::string begin = utcSeconds(2030, 12, 24, 8, 0), end = utcSeconds(2030, 12, 24, 17, 0);
    const struct {
        std::vector<std::string> args;
        std::string record;
        int answer;
        int status;
        std::string out;
    } cases[] = {
        {{"-R", "h.1.r", "h.2.r.3"}, "ids=h.1.r,h.2.r.3", 0, 0, sent},
        {{"-R", "all"}, "ids=all", 0, 0, sent},
        // An occurrence named before the window passes.
        {{"-R", "h.1.r.2", "-b", "12/24/2030", "08:00", "-e", "12/24/2030", "17:00"},
         "ids=h.1.r.2 begin=" + begin + " end=" + end,
         0,
         0,
         sent},
        {{"-e", "12/24/2030", "17:00", "-u", "me", "you"}, "users=me,you end=" + end, 0, 0, sent},
        {{"-u", "a", "-u", "b", "-g", "staff", "-h", "all"}, "users=b groups=staff hosts=all", 0, 0, sent},
        {{"-h", "node1", "node2"}, "hosts=node1,node2", 0, 0, sent},
        {{"-B", "R00-M0", "R00-M1"}, "bps=R00-M0,R00-M1", 0, 0, sent},
        {{"-q", "-R", "h.1.r"}, "ids=h.1.r", 0, 0, ""},
        {{"-R", "h.1.r"},
         "ids=h.1.r",
         refusal,
         1,
         refusedLine("gnrmres", refusal) +
             "gnrmres: 2512-867 Unable to complete the request. gn_remove_reservation() returns " +
             reservation_rc(refusal) + ".\n"},
    };
    for (const auto& c : cases) {
        CommandResult res;
        EXPECT_EQ(request<GnRemoveReservationParms>("gnrmres", c.args, 125, c.answer, res), c.record)
            << ::testing::PrintToString(c.args);
        EXPECT_EQ(res.status, c.status) << ::testing::PrintToString(c.args) << "\n" << res.out << res.err;
        EXPECT_EQ(res.out, c.out) << ::testing::PrintToString(c.args);
    }
}
