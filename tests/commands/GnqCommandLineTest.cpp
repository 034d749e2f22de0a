// gnq run as a real program on a configuration in a temporary directory: every refusal of its
// command line with its message, stream and exit status, the help answers, and the command
// lines that pass every check (they end with the query, which no central manager answers: its
// port is one that nothing listens on).

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/Version.h"
#include "commands/CommandRun.h"
#include "support/DaemonChild.h"

namespace {

// The usage line ends in one newline. It follows many refusals on standard error, while -? prints
// it alone on standard output. A missing user or reservation list brings it, a malformed entry in
// such a list does not.
const std::string U =
    "Usage: gnq [ -? ] [ -H ] [ -v ] [ -W ] [ -x [ -d ] ] [ -s ] [ -p ] [ -l ] [ -w ] [ -X {cluster_list | all} ] "
    "[ -j joblist | joblist ] [ -u userlist ] [ -h hostlist ] [ -c classlist ] [ -R reservationlist ] "
    "[ -f category_list ] [ -r category_list ] [ -b ]\n";

// What a command line that passes every check ends with: no central manager answers.
const std::string cmDown =
    "gnq: 2512-301 An error occurred while receiving data from the Gantr_negotiator daemon on host localhost.\n";
// A command line of -w that passes every check, on a cluster that does not enforce consumable
// resources: nothing is asked.
const std::string notEnforced = "gnq: Consumable resources are not being enforced for this cluster.\n";

// The option being read comes first and the one already seen second, so the order of the arguments
// shows in the message: "-l -r %o" gives "The -r option and the -l option". For -X the second text
// is the fixed phrase "-x or -w", on whichever side of -X that option stood.
std::string incompatible(const std::string& current, const std::string& earlier) {
    return "gnq: 2512-038 The " + current + " option and the " + earlier + " option are not compatible.\n";
}
std::string withJobList(const std::string& option) {
    return "gnq: 2512-254 The " + option + " option can not be used when a job list is also specified.\n";
}
// One text for whatever stood before -d, except -b, which gets the pair message. When -d comes
// first, the rows expect the pair message of the later option instead.
const std::string notWithD =
    "gnq: 2512-039 The -d option is not compatible with any of the following options: -l, -s, -f, -c, -u, -w, -r, "
    "-p, -R or -b.\n";
// Closes a refused category list once, after the messages for its single words, and no usage line
// follows. It stands alone when the list has no category word, as in "-f" or "-r 12".
const std::string categoryError =
    "gnq: 2512-271 An error was detected while processing the parameters of the -r or -f option.\n";
const std::string invalidCategory =
    "gnq: 2512-296 An invalid category associated with -f or -r option has been specified.\n";
// Given once for each repetition, so a category written ten times yields nine of these.
const std::string duplicateCategory =
    "gnq: 2512-293 A duplicate category associated with -f or -r option has been specified.\n";
const std::string badJobs = "gnq: 2512-275 An error was detected while processing the list of job names.\n";
const std::string noPreemptJobs =
    "gnq: 2512-276 A list of job names or step names must be specified when the -p option is specified.\n";
const std::string noSteps = "gnq: 2512-278 A step id must be specified when the -w and -h options are specified.\n";
// One text for four earlier options. An earlier -w gets the pair message, and so does a later -s,
// -p, -r or -f when -x comes first.
const std::string noXWithSXRF = "gnq: 2512-267 The -x option is not compatible with the -s, -p, -r, or -f options.\n";
const std::string internalErrors = "gnq: 2512-176 Internal errors detected. Exiting.\n";

// One command line and its complete expected result. The rows are brace initializers, so a field
// put in the middle would shift the values after it. Standard output comes last with a default
// because a refusal prints nothing there; rows that reach the query fill it with cmDown, which
// arrives on standard output although the status is 1.
struct Case {
    std::vector<std::string> args;
    std::string err;  // what standard error holds
    int status;
    std::string out = "";  // what standard output holds
};

std::string me() {
    const passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "root";
}

// Gives each test its own configuration directory and port and runs gnq against them. A test is
// mainly a table of cases passed to check; one that needs another configuration calls write again
// before its next run.
class GnqCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { write("", ""); }

    // The configuration: this user the administrator, a central manager, the `globals`, one
    // machine and the `stanzas`.
    void write(const std::string& globals, const std::string& stanzas) {
        // The pieces are joined as they are, so globals and stanzas must bring their own line
        // ends: without one, the last global setting would run into "m1: type = machine". Globals
        // stand before that line because the stanzas begin there.
        dir_.writeConfig("COMM = @DIR@/comm\nLOG = @DIR@/log\nSPOOL = @DIR@/spool\nGANTR_ADMIN = " + me() +
                         "\nCENTRAL_MANAGER_LIST = localhost\nNEGOTIATOR_STREAM_PORT = " + std::to_string(port_) +
                         "\n" + globals + "m1: type = machine\n" + stanzas);
    }
    // A multicluster installation with this cluster's record c1 and its peer c2.
    void writeMultiCluster() {
        // The cluster c1 is marked local and uses the localhost of the general settings. The peer
        // c2 names another loopback address, which keeps the attempt on this machine and lets the
        // expected text tell the two passes apart.
        write("MULTICLUSTER = 1\n",
              "c1: type = cluster\n  local = TRUE\n"
              "c2: type = cluster\n  central_managers = 127.0.0.9\n"
              "  inbound_schedd_list = in.c2\n  outbound_schedd_list = out.c2\n");
    }

    CommandResult gnq(const std::vector<std::string>& args) {
        return CommandRun::run(CommandRun::program("gnq"), args, {dir_.configEnv()});
    }

    // Compares both streams in full, so an extra line fails as surely as a wrong one. EXPECT lets
    // the remaining rows run after a failure, and the joined command line in the trace tells which
    // row it was.
    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            std::string line = "gnq";
            for (const std::string& a : c.args) line += " " + a;
            SCOPED_TRACE(line);
            const CommandResult r = gnq(c.args);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.status, c.status);
        }
    }

    ClusterDir dir_;
    // Picked once per test, so the configuration and the port in the expected connection messages
    // agree even after a second write.
    int port_ = ClusterDir::freePort();
};

}  // namespace

// The refusal is for the option that comes second, so many pairs appear twice, once in each order,
// with different texts. Pairs are judged before the rule that -d needs -x: "-d -f %o" names -f and
// -d, not the missing -x.
TEST_F(GnqCommandLineTest, ListingFormatsAndKindsRefuseEachOther) {
    // Where several earlier options conflict, the row shows which is looked at first. After "-x
    // -d", -b names -d although "-x -b" alone is an internal error, while -f names -x before -d. A
    // repeated -b is no conflict.
    check({
        {{"-l", "-r", "%o"}, incompatible("-r", "-l") + U, 1},
        {{"-r", "%o", "-l"}, incompatible("-l", "-r") + U, 1},
        {{"-l", "-b"}, incompatible("-b", "-l") + U, 1},
        {{"-b", "-l"}, incompatible("-l", "-b") + U, 1},
        {{"-b", "-b"}, "", 1, cmDown},
        {{"-x", "-b"}, internalErrors, 1},
        {{"-b", "-x"}, internalErrors, 1},
        // -b after -s, -p, -r, -f, -w, -d
        {{"-s", "12", "-b"}, incompatible("-b", "-s") + U, 1},
        {{"-p", "12", "-b"}, incompatible("-b", "-p") + U, 1},
        {{"-r", "%o", "-b"}, incompatible("-b", "-r") + U, 1},
        {{"-f", "%o", "-b"}, incompatible("-b", "-f") + U, 1},
        {{"-w", "-b"}, incompatible("-b", "-w") + U, 1},
        {{"-x", "-d", "-b"}, incompatible("-b", "-d") + U, 1},
        // -l after -f, -w, -d
        {{"-f", "%o", "-l"}, incompatible("-l", "-f") + U, 1},
        {{"-w", "-l"}, incompatible("-l", "-w") + U, 1},
        {{"-x", "-d", "-l"}, incompatible("-l", "-d") + U, 1},
        // -f after -l, -s, -p, -x, -r, -w, -d; the first of them in that order is named
        {{"-l", "-f", "%o"}, incompatible("-f", "-l") + U, 1},
        {{"-s", "12", "-f", "%o"}, incompatible("-f", "-s") + U, 1},
        {{"-p", "12", "-f", "%o"}, incompatible("-f", "-p") + U, 1},
        {{"-x", "-f", "%o"}, incompatible("-f", "-x") + U, 1},
        {{"-r", "%o", "-f", "%o"}, incompatible("-f", "-r") + U, 1},
        {{"-w", "-f", "%o"}, incompatible("-f", "-w") + U, 1},
        {{"-d", "-f", "%o"}, incompatible("-f", "-d") + U, 1},
        {{"-x", "-d", "-f", "%o"}, incompatible("-f", "-x") + U, 1},
        // -r after -s, -p, -x, -f, -w, -d, -b
        {{"-s", "12", "-r", "%o"}, incompatible("-r", "-s") + U, 1},
        {{"-p", "12", "-r", "%o"}, incompatible("-r", "-p") + U, 1},
        {{"-x", "-r", "%o"}, incompatible("-r", "-x") + U, 1},
        {{"-f", "%o", "-r", "%o"}, incompatible("-r", "-f") + U, 1},
        {{"-w", "-r", "%o"}, incompatible("-r", "-w") + U, 1},
        {{"-d", "-r", "%o"}, incompatible("-r", "-d") + U, 1},
        {{"-b", "-r", "%o"}, incompatible("-r", "-b") + U, 1},
        // -d after -b, then after any of the others
        {{"-b", "-d"}, incompatible("-d", "-b") + U, 1},
        {{"-w", "-d"}, notWithD + U, 1},
        {{"-l", "-d"}, notWithD + U, 1},
        {{"-f", "%o", "-d"}, notWithD + U, 1},
        {{"-s", "12", "-d"}, notWithD + U, 1},
        {{"-r", "%o", "-d"}, notWithD + U, 1},
        {{"-u", "alice", "-d"}, notWithD + U, 1},
        {{"-c", "small", "-d"}, notWithD + U, 1},
        {{"-R", "1", "-d"}, notWithD + U, 1},
        {{"-p", "12", "-d"}, notWithD + U, 1},
    });
}

// The last option often stands without its job list, as in "-b -s", which shows that the pair
// check comes before the check that -s or -p has a list. An earlier -h is refused for -p but has
// no row for -s, since -s and -h can be combined, as StepsAfterTheOptions shows.
TEST_F(GnqCommandLineTest, EvaluationPreemptionWorkloadAndExtendedRefuseEachOther) {
    check({
        // -s after -b, -u, -x, -r, -f, -c, -w, -d, -R, -p
        {{"-b", "-s"}, incompatible("-s", "-b") + U, 1},
        {{"-u", "alice", "-s"}, incompatible("-s", "-u") + U, 1},
        {{"-x", "-s"}, incompatible("-s", "-x") + U, 1},
        {{"-r", "%o", "-s"}, incompatible("-s", "-r") + U, 1},
        {{"-f", "%o", "-s"}, incompatible("-s", "-f") + U, 1},
        {{"-c", "small", "-s"}, incompatible("-s", "-c") + U, 1},
        {{"-w", "-s"}, incompatible("-s", "-w") + U, 1},
        {{"-d", "-s"}, incompatible("-s", "-d") + U, 1},
        {{"-R", "1", "-s"}, incompatible("-s", "-R") + U, 1},
        {{"-p", "12", "-s"}, incompatible("-s", "-p") + U, 1},
        // -p after -b, -u, -x, -r, -f, -c, -w, -d, -R, -h, -s
        {{"-b", "-p"}, incompatible("-p", "-b") + U, 1},
        {{"-u", "alice", "-p"}, incompatible("-p", "-u") + U, 1},
        {{"-x", "-p"}, incompatible("-p", "-x") + U, 1},
        {{"-r", "%o", "-p"}, incompatible("-p", "-r") + U, 1},
        {{"-f", "%o", "-p"}, incompatible("-p", "-f") + U, 1},
        {{"-c", "small", "-p"}, incompatible("-p", "-c") + U, 1},
        {{"-w", "-p"}, incompatible("-p", "-w") + U, 1},
        {{"-d", "-p"}, incompatible("-p", "-d") + U, 1},
        {{"-R", "1", "-p"}, incompatible("-p", "-R") + U, 1},
        {{"-h", "localhost", "-p"}, incompatible("-p", "-h") + U, 1},
        {{"-s", "12", "-p"}, incompatible("-p", "-s") + U, 1},
        // -w after -l, -f, -s, -p, -x, -r, -c, -R, -d, -b
        {{"-l", "-w"}, incompatible("-w", "-l") + U, 1},
        {{"-f", "%o", "-w"}, incompatible("-w", "-f") + U, 1},
        {{"-s", "12", "-w"}, incompatible("-w", "-s") + U, 1},
        {{"-p", "12", "-w"}, incompatible("-w", "-p") + U, 1},
        {{"-x", "-w"}, incompatible("-w", "-x") + U, 1},
        {{"-r", "%o", "-w"}, incompatible("-w", "-r") + U, 1},
        {{"-c", "small", "-w"}, incompatible("-w", "-c") + U, 1},
        {{"-R", "1", "-w"}, incompatible("-w", "-R") + U, 1},
        {{"-d", "-w"}, incompatible("-w", "-d") + U, 1},
        {{"-b", "-w"}, incompatible("-w", "-b") + U, 1},
        // -x after -s, -r, -f, -p, then after -w
        {{"-s", "12", "-x"}, noXWithSXRF + U, 1},
        {{"-r", "%o", "-x"}, noXWithSXRF + U, 1},
        {{"-f", "%o", "-x"}, noXWithSXRF + U, 1},
        {{"-p", "12", "-x"}, noXWithSXRF + U, 1},
        {{"-w", "-x"}, incompatible("-x", "-w") + U, 1},
    });
}

// An empty list of -R, -c, -u or -h gives its own message and the usage line; an invalid entry
// gives a message without it. The word "-" is an invalid entry for all four.
TEST_F(GnqCommandLineTest, SelectionListsAreCheckedAndRequired) {
    // A reservation may be a bare number or host.number.r, while "host.x" spoils the list even
    // after a valid 1. A list stretches over the following words, so "-j 12 13" is one job list,
    // but "12 -j 13" counts as a second one.
    check({
        // -R
        {{"-b", "-R", "1"}, incompatible("-R", "-b") + U, 1},
        {{"-s", "12", "-R", "1"}, incompatible("-R", "-s") + U, 1},
        {{"-p", "12", "-R", "1"}, incompatible("-R", "-p") + U, 1},
        {{"-w", "-R", "1"}, incompatible("-R", "-w") + U, 1},
        {{"-x", "-d", "-R", "1"}, incompatible("-R", "-d") + U, 1},
        {{"12", "-R", "1"}, withJobList("-R") + U, 1},
        {{"-R"},
         "gnq: 2512-249 No reservation list was specified. A reservation list is required with the -R option.\n" + U,
         1},
        {{"-R", "abc"},
         "gnq: 2512-252 Encountered one or more errors while processing the list of reservation IDs.\n",
         1},
        {{"-R", "1", "host.x"},
         "gnq: 2512-252 Encountered one or more errors while processing the list of reservation IDs.\n",
         1},
        {{"-R", "-"},
         "gnq: 2512-252 Encountered one or more errors while processing the list of reservation IDs.\n",
         1},
        {{"-R", "1", "host.2.r"}, "", 1, cmDown},
        // -c
        {{"-s", "12", "-c", "small"}, "gnq: 2512-264 The -c option and the -s option are incompatible.\n" + U, 1},
        {{"-p", "12", "-c", "small"}, incompatible("-c", "-p") + U, 1},
        {{"-w", "-c", "small"}, incompatible("-c", "-w") + U, 1},
        {{"-x", "-d", "-c", "small"}, incompatible("-c", "-d") + U, 1},
        {{"12", "-c", "small"}, withJobList("-c") + U, 1},
        {{"-c"}, "gnq: 2512-265 No class list was specified. A class list is required with the -c option.\n" + U, 1},
        {{"-c", "-"}, "gnq: 2512-266 Encountered one or more errors while processing the list of class names.\n", 1},
        {{"-c", "small", "large"}, "", 1, cmDown},
        // -u
        {{"-s", "12", "-u", "alice"}, "gnq: 2512-253 The -u option and the -s option are incompatible.\n" + U, 1},
        {{"-p", "12", "-u", "alice"}, incompatible("-u", "-p") + U, 1},
        {{"-w", "-u", "alice"}, incompatible("-u", "-w") + U, 1},
        {{"12", "-u", "alice"},
         "gnq: 2512-261 The -u option can not be used when a job list has already been specified.\n" + U,
         1},
        {{"-u"}, "gnq: 2512-251 No userlist was specified. A userlist is required with the -u option.\n" + U, 1},
        {{"-u", "-"}, "gnq: 2512-263 Encountered one or more errors while processing the list of user names.\n", 1},
        {{"-u", "alice", "bob"}, "", 1, cmDown},
        // -h
        {{"-h"}, "gnq: 2512-250 No hostlist was specified. A hostlist is required with the -h option.\n" + U, 1},
        {{"-h", "-"}, "gnq: 2512-262 Encountered one or more errors while processing the list of host names.\n", 1},
        {{"-h", "localhost"}, "", 1, cmDown},
        // -j and bare identifiers
        {{"12", "-j", "13"}, "gnq: 2512-273 A job list can be specified only once.\n" + U, 1},
        {{"-j", "12", "13"}, "", 1, cmDown},
        {{"-u", "alice", "-j", "12"},
         "gnq: 2512-274 A job list can not be specified when a user list has also been specified.\n",
         1},
        {{"-c", "small", "-j", "12"}, withJobList("-c") + U, 1},
        {{"-R", "1", "-j", "12"}, withJobList("-R") + U, 1},
        {{"-j"}, badJobs, 1},
        {{"-j", "abc"},
         "gnq: 2512-232 The format of character string specified \"abc\" is not valid for a Gantrel job or job "
         "step.\n" +
             badJobs,
         1},
        {{"host.12.0@elsewhere", "13"}, "", 1, cmDown},
        // -W and -D take nothing; letters gnq does not know give the usage line
        {{"-W", "-D", "12"}, "", 1, cmDown},
        {{"-y"}, U, 1},
        {{"-lz"}, U, 1},
    });
}

TEST_F(GnqCommandLineTest, CategoryWordsOfFAndR) {
    std::vector<std::string> forty = {"-f"};
    // The 31 names are distinct and leave out the percent sign, which the loop puts in front. A
    // name added here changes the total of forty unless the padding shrinks with it.
    const char* names[] = {"jn", "sn", "id", "o", "st", "dq", "dd", "dc", "dh", "cc", "p",  "is", "jt", "nh", "nw", "c",
                           "gl", "gu", "a",  "h", "R",  "X",  "Xs", "Xk", "Xu", "Xf", "fj", "MH", "PT", "MB", "MS"};
    for (const char* n : names) forty.push_back(std::string("%") + n);
    // Copied before the padding, while each category still appears once; after the next loop the
    // list would be refused for duplicates.
    std::vector<std::string> all = forty;
    // 31 + 9 = 40 words. The word %jn already opens the table, so each of the nine is a duplicate.
    for (int i = 0; i < 9; ++i) forty.push_back("%jn");
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += duplicateCategory;
    // Reading goes on after a bad word: "%zz %o %o %JN" gives invalid, duplicate, invalid and then
    // one closing message. Case counts, so %JN is unknown although %jn is a category.
    check({
        {{"-f", "%jn", "%o", "%st"}, "", 1, cmDown},
        {{"-r", "%jn", "%o", "%st"}, "", 1, cmDown},
        {all, "", 1, cmDown},
        {{"-f", "%o", "-u", "alice"}, "", 1, cmDown},
        {{"-f", "%jn", "%jn"}, duplicateCategory + categoryError, 1},
        {{"-f", "%zz"}, invalidCategory + categoryError, 1},
        {{"-r", "%JN"}, invalidCategory + categoryError, 1},
        {{"-f", "%zz", "%o", "%o", "%JN"}, invalidCategory + duplicateCategory + invalidCategory + categoryError, 1},
        {{"-f"}, categoryError, 1},
        {{"-r", "12"}, categoryError, 1},
        // Forty words: every one is read and reported, none is stored past the caller's array.
        {forty, nine + categoryError, 1},
    });
}

// These refusals depend on the command line as a whole. With -w and -h the number of hosts is
// checked before the steps: "-w -h a b" has no step either, yet the message is about the single
// host name. A job such as 12 does not count as a step; 12.1 does.
TEST_F(GnqCommandLineTest, StepsAfterTheOptions) {
    // An accepted -w ends with status 0, as no query is sent. A missing multicluster environment
    // is also status 0, but the reserved word "any" is refused with status 1 even without such an
    // environment.
    check({
        {{"-d"}, "gnq: 2512-416 The -d option must be specified with the -x option.\n", 1},
        {{"-x", "-d"}, "", 1, cmDown},
        {{"-x", "-l"}, "", 1, cmDown},
        {{"-x"}, "", 1, cmDown},
        {{"-s"}, "gnq: 2512-255 A job list must be specified if the -s option is used.\n" + U, 1},
        {{"-s", "12"}, "", 1, cmDown},
        {{"-s", "12.1", "-h", "localhost"}, "", 1, cmDown},
        {{"-p"}, noPreemptJobs + U, 1},
        {{"-p", "12.0"}, "", 1, cmDown},
        {{"12", "-h", "localhost"},
         "gnq: 2512-277 The -h option is compatible with a job list only when the -s option is also specified.\n" + U,
         1},
        {{"-w"}, "", 0, notEnforced},
        {{"-w", "-h", "a", "b"}, "gnq: 2512-279 The -w option only supports a single hostname.\n" + U, 1},
        {{"-w", "-h", "a"}, noSteps + U, 1},
        {{"-w", "12", "-h", "a"}, noSteps + U, 1},
        {{"-w", "12.1", "12.2", "-h", "a"},
         "gnq: 2512-280 The combination of -w and -h only supports a single step id.\n" + U,
         1},
        {{"-w", "12.1", "-h", "a"}, "", 0, notEnforced},
        {{"-w", "12.1", "12.2"}, "", 0, notEnforced},
        {{"-X", "c1"}, "gnq: No multicluster environment found.\n", 0},
        {{"-X", "any"}, "The reserved word \"any\" is not a valid value for -X for this command.\n", 1},
    });
}

// An accepted -X runs one pass per chosen cluster, and the failure in c1 does not keep c2 from
// being tried. The passes print to standard output and the command ends with status 1.
TEST_F(GnqCommandLineTest, MultiClusterCommandLines) {
    writeMultiCluster();
    // Each cluster's pass: its banner, what the library says of the failed query, then 2512-301
    // for this cluster or 2512-304 for another, without blank lines.
    const std::string c1 =
        "===== Cluster c1 =====\n\ngnq: Cannot connect to Gantr_negotiator on host localhost (port " +
        std::to_string(port_) + "): connect: Connection refused.\n" + cmDown;
    const std::string c2 =
        "===== Cluster c2 =====\n\ngnq: Cannot connect to Gantr_negotiator on host 127.0.0.9 (port " +
        std::to_string(port_) +
        "): connect: Connection refused.\n"
        "gnq: 2512-304 An error occurred while receiving data from the Gantr_negotiator daemon in "
        "cluster c2.\n";
    // The conflict of -X with -x or -w reads the same in both orders and has no usage line. For
    // "all" the expected order is c1 and then c2, that of the stanzas.
    check({
        {{"-X", "all", "-x"}, incompatible("-X", "-x or -w"), 1},
        {{"-X", "c2", "-w"}, incompatible("-X", "-x or -w"), 1},
        {{"-x", "-X", "all"}, incompatible("-X", "-x or -w"), 1},
        {{"-X", "all"}, "", 1, c1 + c2},
        {{"-s", "12", "-X", "c1", "c2"}, "", 1, c1 + c2},
        {{"-h", "a", "-X", "c1"}, "", 1, c1},
    });
    // The setting without a record of this cluster is no multicluster environment either.
    write("MULTICLUSTER = 1\n", "");
    check({{{"-X", "c1"}, "gnq: No multicluster environment found.\n", 0}});
}

// The answers of -? and -v are found before the options are judged: "-x -b -v" prints the banner
// although -x with -b is refused elsewhere. Whichever of the two comes first decides. After -u,
// the word -? is still the help option and not a user name.
TEST_F(GnqCommandLineTest, HelpVersionAndUsageComeFirst) {
    // Built from the library's own functions, so the expected banner follows the build; only the
    // spacing and the order of the fields are fixed here.
    const std::string banner = std::string("gnq              ") + gantrel_release() + "  " + gantrel_service_level() +
                               "  " + gantrel_build_date() + "  " + gantrel_build_platform() + "  " +
                               std::to_string(gantrel_build_number()) + "\n";
    check({
        {{"-?"}, "", 0, U},
        {{"-v"}, "", 0, banner},
        {{"-v", "-?"}, "", 0, banner},
        {{"-?", "-v"}, "", 0, U},
        {{"-x", "-b", "-v"}, "", 0, banner},
        {{"-l", "-r", "%o", "-?"}, "", 0, U},
        {{"-u", "-?"}, "", 0, U},
    });
}

// The -H stands before -v and wins over it. The long text is checked by its start, by fragments
// that must follow one another, and by its exact end.
TEST_F(GnqCommandLineTest, ExtendedHelpListsTheOptionsInOrder) {
    const CommandResult r = gnq({"-l", "-H", "-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.substr(0, U.size() + 1), U + "\n");
    // Neighbouring literals without a comma between them form one fragment, so a forgotten comma
    // would join two pieces into a text that must appear without a gap.
    const char* in_order[] = {
        "Options:\n\n -?  Provides a short usage message.\n\n -H  Provides extended help information.\n\n",
        " -v  Outputs the name of the command, release number, service level,\n     service level date,",
        " -W  Specifies that the width of columns",
        " -x  Provides extended information about a selected job.\n\n",
        " -d  Displays the user-specified unfiltered job command\n",
        " -s  Provides information on why a selected list of jobs remain in\n",
        " -p  Provides information on the step's preemption history\n\n\n",
        " -l  Specifies that a long listing be generated",
        " -w  Provides Ostrix KWG CPU and memory statistics",
        " -X {cluster_list | all}\n\n     List of clusters (or all) where gnq is to be executed.\n"
        "     This option must come after the joblist if both are to be used.\n\n -j joblist | joblist\n\n",
        "     Is a blank-delimited list of job steps of the form \n     host.jobid.stepid where:\n\n",
        " -u userlist\n\n     Is a blank-delimited list of users.",
        " -h hostlist\n\n     Is a blank-delimited list of machines.",
        " -c classlist\n\n     Is a blank-delimited list of classes.",
        " -R reservationlist\n\n     Specifies a blank-delimited list of reservation IDs.\n",
        "     r    - Indicates that this is a reservation ID. Optional.\n\n -f category_list\n\n",
        "following categories:\n\n     %jn    Job Name\n     %sn    Step Name\n",
        "     %h     Host (First hostname if more than one host allocated to job)\n     %R     Reservation ID\n"
        "     %X     Scheduling Cluster\n     %Xs    Submitting Cluster\n",
        "     %MS    Number of MH Compute Nodes\n\n -r category_list\n\n     Specifies that a raw listing",
        "     NOTE: -f, -r, -l options are mutually exclusive.\n -b\n\n     Displays a summary listing of jobs",
    };
    size_t at = U.size() + 1;
    for (const char* part : in_order) {
        SCOPED_TRACE(part);
        // Searching from the end of the previous fragment is what enforces the order: a piece that
        // exists only earlier in the text counts as missing.
        const size_t found = r.out.find(part, at);
        ASSERT_NE(found, std::string::npos);
        at = found + std::string(part).size();
    }
    const std::string end = "     NOTE: -f, -r, -w, -d and -l options are mutually exclusive with -b.\n\n";
    // The subtraction cannot wrap, because the fragments found above already make the output
    // longer than this ending.
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    // Category names such as %jn carry one percent sign; a doubled one would be a printf-style
    // escape printed as written.
    EXPECT_EQ(r.out.find("%%"), std::string::npos);
}

TEST_F(GnqCommandLineTest, ArgumentsConfigurationAndReservationsAreRefused) {
    // A byte outside ASCII anywhere, even after an answer of the first pass.
    check({
        {{"-u", "al\xc3\xa9"},
         "gnq: 2512-297 The arguments of this command contain characters not in the ASCII character set. Exiting.\n",
         1},
        {{"-?", "\xff"},
         "gnq: 2512-297 The arguments of this command contain characters not in the ASCII character set. Exiting.\n",
         1},
    });

    // Calls CommandRun directly, because the helper would hand over the fixture's configuration.
    // The file named here is not created.
    const CommandResult none =
        CommandRun::run(CommandRun::program("gnq"), {"-l"}, {"GANTR_CONFIG=" + dir_.file("missing.cfg")});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("gnq: 2512-023 Could not obtain configuration data.\n"), std::string::npos) << none.err;

    // With -D each reservation identifier is shown before and after it takes its full form.
    const CommandResult debug = gnq({"-D", "-R", "7", "host.8"});
    EXPECT_EQ(debug.status, 1);
    // What goes in front of ".7.r" is left open, so only the text on both sides of it is checked.
    // The second identifier brings its host and gains just the suffix: host.8 becomes host.8.r.
    EXPECT_NE(debug.err.find("relist[0]=7 "), std::string::npos) << debug.err;
    EXPECT_NE(debug.err.find(".7.r\nrelist[1]=host.8 host.8.r\n"), std::string::npos) << debug.err;
}
