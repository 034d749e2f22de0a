// gnqres run as a program against the fixture query server (its three reservations), under
// the UTC time zone: the standard, long and raw listings, the selections and the option checks.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/QueryCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The column widths are 24, 10, 2, 11, 8 and 6. Each row constant below is laid out to them, and
// only the -W case has its own header.
const std::string kHead =
    "ID                       Owner      ST Start Time  Duration #Nodes\n"
    "------------------------ ---------- -- ----------- -------- ------\n";
// Starts at 10:00 and runs 90 minutes, so it ends at 11:30, the moment the -b cases turn on.
const std::string kOneTime = "fixture.1.r              alice      W   1/2  10:00       90      2\n";
// The table gives the base identifier with the start of the current occurrence. The long and raw
// listings name the same occurrence fixture.2.r.1.
const std::string kRecurring = "fixture.2.r              bob        A   1/9  08:30       60      1\n";
// The full identifier has 42 characters. The cut keeps ".3.r" and takes 19 characters of the host
// and a "-", which makes 24; the owner is simply cut at 10. The start shown here without its year
// lies in 2029, before the other two.
const std::string kLongId = "a-very-long-job-que-.3.r averylongo S   6/1  12:00       30      1\n";
const std::string kUsage =
    "Usage: gnqres { -? | -H | -v | -W | [ -l | -r ] [ -s ] [ [ -u userlist ] [ -g grouplist ] [ -h all | -h "
    "hostlist ] [ -B all | -B base_partition_list ] [ -b begin_time ] [ -e end_time ] | -R reservationlist ] }\n";
// An empty answer is not an error: the tests expect this message together with status 0.
const std::string kNoStatus = "gnqres: There is currently no reservation status to report.\n";

// A status of -1 stands for a program that did not start, did not end in time or was ended by a
// signal. No exit code is negative, so the tests' checks for 0 or 1 fail in those cases.
struct Outcome {
    int status = -1;
    std::string out;
};

// Each test starts its own server and then runs the real program, comparing exit status and
// output. The server's request log shows what the program asked for, which the output alone can't
// prove. The configuration has to be written before the program runs, since that is how it finds
// the server.
class GnqresProgramTest : public QueryClusterTest {
protected:
    // Has to follow the base SetUp. The loopback address is the default central manager; a test
    // that needs another configuration calls configure again before it starts the server.
    void SetUp() override {
        QueryClusterTest::SetUp();
        configure(dir_, "127.0.0.1");
    }
    // A failed ASSERT only returns from this function, not from the test that called it. The tests
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, without which they would go on against a
    // server that isn't there.
    void startServer(const std::vector<std::string>& extra = {"-H", "fixture"}) {
        ASSERT_TRUE(QueryClusterTest::startServer(server_, dir_, extra)) << server_.error();
    }
    Outcome gnqres(const std::vector<std::string>& args) {
        // A new file for each run, so that a run can't read what an earlier one left.
        const std::string output = dir_.file("gnqres.out." + std::to_string(runs_++));
        DaemonChild child;
        Outcome r;
        // TZ=UTC makes the listed times and the reading of -b and -e independent of the machine's
        // own zone.
        if (!child.start(DaemonChild::program("commands/gnqres"), args,
                         {dir_.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_->socket(), "TZ=UTC"}, output))
            return r;
        if (!child.wait(120000)) return r;
        // The exit code only has a meaning after a normal end, so WIFEXITED is asked first.
        r.status = WIFEXITED(child.status()) ? WEXITSTATUS(child.status()) : -1;
        r.out = DaemonChild::slurp(output);
        return r;
    }
    // The requests' log lines of the reservation query that carry its lists.
    std::vector<std::string> listLines() const {
        std::vector<std::string> lines;
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // The log's order is kept, which makes back() the newest query.
        for (const std::string& l : server_.requests())
            if (l.rfind("command=127 groups=", 0) == 0) lines.push_back(l);
        return lines;
    }

    QueryServerChild server_;
    int runs_ = 0;
};

}  // namespace

// The table: the columns' widths, an identifier and an owner cut to them unless -W widens the
// columns; -b drops the one-time reservation that ended before it and keeps the recurring one
// without expiration; -e drops the one whose current occurrence starts at or after it.
TEST_F(GnqresProgramTest, StandardListingAndTimeFilters) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    // A time may come as one argument or as two, date and clock apart. The third reservation
    // started in 2029, so every -b here drops it and every -e keeps it. The last -e is exactly the
    // recurring one's start, 08:30, and already excludes it.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, kHead + kOneTime + kRecurring + kLongId},
        {{"-W"},
         "ID                                         Owner              ST Start Time  Duration #Nodes\n"
         "------------------------------------------ ------------------ -- ----------- -------- ------\n"
         "fixture.1.r                                alice              W   1/2  10:00       90      2\n"
         "fixture.2.r                                bob                A   1/9  08:30       60      1\n"
         "a-very-long-job-queue-host.example.com.3.r averylongownername S   6/1  12:00       30      1\n"},
        {{"-b", "01/01/2030", "00:00"}, kHead + kOneTime + kRecurring},
        // The one-time reservation still runs at 11:00; at its end it is gone.
        {{"-b", "01/02/2030 11:00"}, kHead + kOneTime + kRecurring},
        {{"-b", "01/02/2030 11:30"}, kHead + kRecurring},
        {{"-e", "01/03/2030 00:00"}, kHead + kOneTime + kLongId},
        {{"-e", "01/09/2030 08:30"}, kHead + kOneTime + kLongId},
    };
    // Each case is a separate process, so no option or column width carries over from the one
    // before.
    for (const auto& c : cases) {
        const Outcome r = gnqres(c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    }
}

// Labels are set flush right in 17 columns, and further list entries start under the values, at
// column 19. Each list is led by its count. The -s check below edits a copy of this text, so a
// change here reaches both comparisons.
const char* const kOneTimeBlock =
    "=============== Reservation fixture.1.r ===============\n"
    "               ID: fixture.1.r\n"
    "    Creation Time: Thu Dec 20 09:00:00 2029\n"
    "            Owner: alice\n"
    "            Group: staff\n"
    "       Start Time: Wed Jan 02 10:00:00 2030\n"
    "         Duration: 90 minutes\n"
    "Expected End Time: Wed Jan 02 11:30:00 2030\n"
    "           SHARED: yes\n"
    "   REMOVE_ON_IDLE: no\n"
    "   Binding Method: soft\n"
    "           Status: WAITING\n"
    "      Modified By: alice\n"
    "Modification Time: Fri Dec 21 10:15:00 2029\n"
    "            Users: 2\n"
    "                   alice\n"
    "                   bob\n"
    "           Groups: 1\n"
    "                   staff\n"
    "            Nodes: 2\n"
    "                   fx-a.example.com\n"
    "                   fx-b.example.com\n"
    "        Job Steps: 1\n"
    "                   fx-a.example.com.12.0\n";

// The recurring reservation's block: its current occurrence's values, "CANCEL" because the first
// occurrence of the window (0) is cancelled, then the future occurrences of one week (0 to 2, the
// cancelled 0 passed over) with the cancelled numbers and every bound step in its short form.
const char* const kRecurringBlock =
    "=============== Reservation fixture.2.r.1 ===============\n"
    "               ID: fixture.2.r.1\n"
    "    Creation Time: Thu Dec 20 09:00:00 2029\n"
    "            Owner: bob\n"
    "            Group: dev\n"
    "       Start Time: Wed Jan 09 08:30:00 2030\n"
    "         Duration: 60 minutes\n"
    "Expected End Time: Wed Jan 09 09:30:00 2030\n"
    "           SHARED: no\n"
    "   REMOVE_ON_IDLE: yes\n"
    "   Binding Method: firm (by default)\n"
    "           Status: CANCEL\n"
    "      Modified By: carol\n"
    "Modification Time: Fri Dec 21 10:15:00 2029\n"
    "            Users: 1\n"
    "                   bob\n"
    "           Groups: 1\n"
    "                   dev\n"
    "            Nodes: 1\n"
    "                   fx-b.example.com\n"
    "        Job Steps: 1\n"
    "                   fx-a.example.com.20.0\n"
    "--------------------------- Future Occurrences ---------------------------\n"
    "       Expiration: none\n"
    "       Recurrence: 30 8 * * 1,3,5\n"
    "                   at 08:30\n"
    "                   Monday, Wednesday, Friday of each week\n"
    "                   Every month\n"
    "       Start Time: (1) (Wed Jan 09 08:30:00 2030)\n"
    "                   (2) (Fri Jan 11 08:30:00 2030)\n"
    "    Canceled OIDs: 0 4 \n"
    "         Duration: 60 minutes\n"
    "           SHARED: no\n"
    "   REMOVE_ON_IDLE: yes\n"
    "            Users: 1\n"
    "                   bob\n"
    "           Groups: 1\n"
    "                   dev\n"
    "        Job Steps: 2\n"
    "                   fx-a.20.0\n"
    "                   fx-b.21.0\n";

// The long listing cuts nothing: identifier and owner appear in full, where the table shortens
// both. An empty list is a count of 0 with no entries under it.
const char* const kLongIdBlock =
    "=============== Reservation a-very-long-job-queue-host.example.com.3.r ===============\n"
    "               ID: a-very-long-job-queue-host.example.com.3.r\n"
    "    Creation Time: Thu Dec 20 09:00:00 2029\n"
    "            Owner: averylongownername\n"
    "            Group: staff\n"
    "       Start Time: Fri Jun 01 12:00:00 2029\n"
    "         Duration: 30 minutes\n"
    "Expected End Time: Fri Jun 01 12:30:00 2029\n"
    "           SHARED: no\n"
    "   REMOVE_ON_IDLE: no\n"
    "   Binding Method: firm (by default)\n"
    "           Status: SETUP\n"
    "      Modified By: averylongownername\n"
    "Modification Time: Fri Dec 21 10:15:00 2029\n"
    "            Users: 1\n"
    "                   averylongownername\n"
    "           Groups: 1\n"
    "                   staff\n"
    "            Nodes: 1\n"
    "                   fx-b.example.com\n"
    "        Job Steps: 0\n";

TEST_F(GnqresProgramTest, LongListingWithFutureOccurrences) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    Outcome r = gnqres({"-l"});
    EXPECT_EQ(r.status, 0);
    // The first block is made a std::string because two character pointers can't be added.
    EXPECT_EQ(r.out, std::string(kOneTimeBlock) + kRecurringBlock + kLongIdBlock);

    // -s shortens node and step names only; the future section's steps are short anyway.
    r = gnqres({"-l", "-s", "-u", "alice"});
    EXPECT_EQ(r.status, 0);
    std::string shortened = kOneTimeBlock;
    // Each pair changes the first match only, which is enough as each text occurs once. The "\n"
    // in the node names keeps them from matching the step identifier, which goes on after the
    // host. A text that is not found would make replace throw.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"fx-a.example.com\n", "fx-a\n"}, {"fx-b.example.com\n", "fx-b\n"}, {"fx-a.example.com.12.0", "fx-a.12.0"}})
        shortened.replace(shortened.find(from), from.size(), to);
    EXPECT_EQ(r.out, shortened);

    // With an end the window runs from the current occurrence to the last start before it.
    r = gnqres({"-R", "fixture.2.r", "-e", "01/21/2030", "00:00"});
    EXPECT_EQ(r.status, 0);
    // ACTIVE and not CANCEL: with an end given, the window starts at the current occurrence 1 and
    // leaves the cancelled 0 out.
    EXPECT_TRUE(has(r.out, "           Status: ACTIVE\n")) << r.out;
    // Occurrences fall on Monday, Wednesday and Friday. From 1 on Wednesday the 9th, number 4 is
    // the 16th, cancelled and passed over, so the list goes from 3 to 5. Number 6 would start on
    // the 21st at 08:30, after the end at 00:00.
    EXPECT_TRUE(has(r.out,
                    "       Start Time: (1) (Wed Jan 09 08:30:00 2030)\n"
                    "                   (2) (Fri Jan 11 08:30:00 2030)\n"
                    "                   (3) (Mon Jan 14 08:30:00 2030)\n"
                    "                   (5) (Fri Jan 18 08:30:00 2030)\n"
                    "    Canceled OIDs: 0 4 \n"))
        << r.out;
}

// One line per reservation, 20 fields without torus support, remove-on-idle before shared.
TEST_F(GnqresProgramTest, RawLines) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const Outcome r = gnqres({"-r", "-s"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines;
    // Collects complete lines only; text after the last line end would be dropped.
    for (size_t from = 0, nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(r.out.substr(from, nl - from));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0],
              "fixture.1.r!Thu Dec 20 09:00:00 2029!alice!staff!Wed Jan 02 10:00:00 2030!90!Wed Jan 02 11:30:00 "
              "2030!no!yes!WAITING!alice!Fri Dec 21 10:15:00 2029!2!alice,bob!1!staff!2!fx-a,fx-b!1!fx-a.12.0");
    // The raw line mixes two views: start and end are those of occurrence 1, but the steps are
    // both bound ones, where the long listing shows only one for this occurrence. With -s their
    // hosts are short.
    EXPECT_EQ(lines[1],
              "fixture.2.r.1!Thu Dec 20 09:00:00 2029!bob!dev!Wed Jan 09 08:30:00 2030!60!Wed Jan 09 09:30:00 "
              "2030!yes!no!CANCEL!carol!Fri Dec 21 10:15:00 2029!1!bob!1!dev!1!fx-b!2!fx-a.20.0,fx-b.21.0");
    // 19 separators make 20 fields, and the count has to hold for empty values too, so that a
    // script can split by position.
    for (const std::string& l : lines) EXPECT_EQ(std::count(l.begin(), l.end(), '!'), 19) << l;
    // No steps: a count of 0, then an empty list as the last field, so the line ends in "!".
    EXPECT_TRUE(has(lines[2], "!1!fx-b!0!")) << lines[2];
}

// -R: each requested occurrence once, in the text order of the identifiers (10 before 2), with
// the reservation's values and the machines kept for that occurrence; the same identifier twice
// is sent twice and shown once; with -e the long listing also under -r.
TEST_F(GnqresProgramTest, RequestedOccurrences) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    // Three occurrences a week from number 1 on the 9th put number 10 nine later, three weeks on,
    // at the 30th. Sorted as text "10" comes before "2", the reverse of the order asked for.
    Outcome r = gnqres({"-R", "fixture.2.r.2", "fixture.2.r.10"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHead +
                         "fixture.2.r.10           bob        W   1/30 08:30       60      1\n"
                         "fixture.2.r.2            bob        W   1/11 08:30       60      1\n");

    r = gnqres({"-R", "fixture.2.r", "fixture.2.r"});
    EXPECT_EQ(r.out, kHead + kRecurring);
    // back() on an empty vector is undefined, so the test has to stop here if no query was logged.
    ASSERT_FALSE(listLines().empty());
    EXPECT_EQ(listLines().back(), "command=127 groups= reservations=fixture.2.r,fixture.2.r bps=");

    r = gnqres({"-l", "-R", "fixture.2.r.2"});
    EXPECT_TRUE(has(r.out, "               ID: fixture.2.r.2\n")) << r.out;
    EXPECT_TRUE(has(r.out, "       Start Time: Fri Jan 11 08:30:00 2030\n")) << r.out;
    EXPECT_TRUE(has(r.out, "           Status: WAITING\n"));
    // The node of occurrence 2 differs from that of occurrence 1, fx-b, which shows that the
    // machines belong to the occurrence and not to the reservation.
    EXPECT_TRUE(has(r.out, "            Nodes: 1\n                   fx-c.example.com\n"));
    EXPECT_TRUE(has(r.out, "        Job Steps: 1\n                   fx-a.example.com.20.0\n"));
    // Naming one occurrence gives that one alone; only the base identifier brings the future
    // section.
    EXPECT_FALSE(has(r.out, "Future Occurrences"));

    // The base identifier: the current occurrence with the future section.
    r = gnqres({"-l", "-R", "fixture.2.r"});
    EXPECT_TRUE(has(r.out, "               ID: fixture.2.r.1\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Future Occurrences"));

    r = gnqres({"-r", "-R", "fixture.2.r", "-e", "02/01/2030", "00:00"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "=============== Reservation fixture.2.r.1 ===============\n")) << r.out;
    // Number 10 is the last entry, as the cancelled list follows at once. The next start, on a
    // Friday at 08:30, comes after the end at 00:00 that day.
    EXPECT_TRUE(has(r.out, "                   (10) (Wed Jan 30 08:30:00 2030)\n    Canceled OIDs")) << r.out;
}

// The selections the query carries and an answer without reservations.
TEST_F(GnqresProgramTest, SelectionsAndEmptyAnswers) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    // This user is also on the user list of fixture.1.r, but only the reservation he owns comes
    // back.
    Outcome r = gnqres({"-u", "bob"});
    EXPECT_EQ(r.out, kHead + kRecurring);
    // The recurring reservation is in the answer too, although its current occurrence shows only
    // the node fx-b.
    r = gnqres({"-h", "fx-a.example.com"});
    EXPECT_EQ(r.out, kHead + kOneTime + kRecurring);
    r = gnqres({"-u", "nobody"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kNoStatus);
    // -B sends the base partitions alone, which no reservation here uses.
    r = gnqres({"-B", "all", "-u", "alice"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kNoStatus);
    // Read before the next run, because the checks count from the end of the log. The last line
    // carries the query's lists and the one before it the flags and users.
    const std::vector<std::string> log = server_.requests();
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(has(log[log.size() - 2], " flags=0x4000 ")) << log[log.size() - 2];
    // The user list is empty although -u was given: next to -B it is not sent.
    EXPECT_TRUE(has(log[log.size() - 2], " users= ")) << log[log.size() - 2];
    EXPECT_EQ(log.back(), "command=127 groups= reservations= bps=all");
    // -R naming no reservation of the answer: no row, the no-status message.
    r = gnqres({"-R", "fixture.9.r"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kNoStatus);
}

// Each option fault: its message, the usage where it belongs, status 1, and no query.
TEST_F(GnqresProgramTest, OptionFaults) {
    // The server runs although no case should reach it. Without it, the empty log at the end would
    // prove nothing, as no query could have arrived.
    ASSERT_NO_FATAL_FAILURE(startServer());
    // An empty message means the usage text is all that is printed. For -l with -r the message
    // names the later option first, so the two orders differ, while -B with -h reads the same
    // either way. Next to -R a time needs its date: "10:00" alone is refused. The two faults in
    // the reservation list itself come without the usage.
    const struct {
        std::vector<std::string> args;
        std::string message;
        bool usage;
    } cases[] = {
        {{"-r", "-l"}, "gnqres: 2512-038 The -l option and the -r option are not compatible.\n", true},
        {{"-l", "-r"}, "gnqres: 2512-038 The -r option and the -l option are not compatible.\n", true},
        {{"-B", "all", "-h", "m1"}, "gnqres: 2512-039 The -B option is not compatible with any of the following options: -h.\n", true},
        {{"-h", "m1", "-B", "all"}, "gnqres: 2512-039 The -B option is not compatible with any of the following options: -h.\n", true},
        {{"-u"}, "gnqres: 2512-251 No userlist was specified. A userlist is required with the -u option.\n", true},
        {{"-g"}, "gnqres: 2512-848 No grouplist was specified. grouplist is required with the -g option.\n", true},
        {{"-h"}, "gnqres: 2512-250 No hostlist was specified. A hostlist is required with the -h option.\n", true},
        {{"-B"}, "gnqres: 2512-877 A base_partition_list was not specified. A base_partition_list is required with the -B option.\n", true},
        {{"-R"}, "gnqres: 2512-848 No reservationlist was specified. A reservationlist is required with the -R option.\n", true},
        {{"-b", "99:99"}, "gnqres: 2512-891  The time must be specified using the format:  [mm/dd[/[cc]yy] ]HH:MM.\n", true},
        {{"-b", "01/01/2030", "00:00", "extra"}, "", true},
        {{"-R", "fixture.2.r", "-b", "10:00"}, "gnqres: 2512-891  The time must be specified using the format:  [mm/dd[/[cc]yy] ]HH:MM.\n", true},
        {{"-R", "fixture.2.r.1", "-b", "01/01/2030", "00:00", "-e", "01/05/2030", "00:00"},
         "gnqres: 2512-252 Encountered one or more errors while processing the list of reservation IDs.\n", false},
        {{"-R", "a", "-u", "b"}, "gnqres: 2512-039 The -R option is not compatible with any of the following options: -u, -g, -h, -B, -b, -e.\n", true},
        {{"-R", "a..b"}, "gnqres: 2512-870 Encountered one or more errors while processing the list of reservation IDs.\n", false},
        {{"-x"}, "", true},
        {{"word"}, "", true},
    };
    for (const auto& c : cases) {
        const Outcome r = gnqres(c.args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.message + (c.usage ? kUsage : "")) << ::testing::PrintToString(c.args);
    }
    EXPECT_TRUE(listLines().empty());
}

// No central manager listening: 2512-301 naming it, status 1.
TEST_F(GnqresProgramTest, CentralManagerDown) {
    // The server is left out on purpose. SetUp has already named the loopback address as the
    // central manager, and the message repeats the host from the configuration.
    const Outcome r = gnqres({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "gnqres: 2512-301 An error occurred while receiving data from the Gantr_negotiator daemon on host "
              "127.0.0.1.\n");
}

// -? and -H answer before the configuration is read, with status 0.
TEST_F(GnqresProgramTest, UsageAndHelp) {
    // With -? first, the -l and -r after it are not reported as a conflict, which on their own
    // they would be.
    Outcome r = gnqres({"-?", "-l", "-r"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
    r = gnqres({"-H"});
    EXPECT_EQ(r.status, 0);
    // The help starts with the same usage text. rfind gives 0 only if the whole expected beginning
    // matches, and npos otherwise.
    EXPECT_EQ(r.out.rfind(kUsage + "\nOptions:\n\n -?  Provides a short usage message.\n\n -H  Provides extended", 0), 0u)
        << r.out;
    EXPECT_TRUE(has(r.out, "\n\n -h all\n -h hostlist\n\n     Specifies a blank-delimited list of machines")) << r.out;
    EXPECT_TRUE(has(r.out, "\n\n -R reservationlist\n\n     Specifies a blank-delimited list of reservation IDs"));
    const std::string tail = "     r    - Indicates that this is a reservation ID. Optional.\n\n";
    // Guards the next line: with a shorter output the unsigned subtraction would wrap and substr
    // would throw.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// With this machine as the central manager the query goes over its Unix socket.
TEST_F(GnqresProgramTest, OverTheUnixSocket) {
    // Replaces the loopback address from SetUp. The command line stays the same; only the
    // configured central manager decides the way the query takes.
    configure(dir_, thisHost());
    ASSERT_NO_FATAL_FAILURE(startServer());
    const Outcome r = gnqres({"-u", "alice"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHead + kOneTime);
    const std::vector<std::string> log = server_.requests();
    ASSERT_FALSE(log.empty());
    // The first request already has to say via=unix. The output can't show this, since the rows
    // are the same over either connection.
    EXPECT_TRUE(has(log.front(), "command=127 via=unix ")) << log.front();
}

// With torus support the table has the compute-node column and the raw line 26 fields, the
// shape's empty at 0 compute nodes.
TEST_F(GnqresProgramTest, TorusColumnsAndFields) {
    // Replaces the configuration from SetUp before the server starts. The last argument adds the
    // one line that turns torus support on.
    configure(dir_, "127.0.0.1", "", "", "BACKFILL", "TORUS_SUPPORT = TRUE\n");
    ASSERT_NO_FATAL_FAILURE(startServer());
    Outcome r = gnqres({"-u", "alice"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "ID                       Owner      ST Start Time  Duration #Nodes #MH C-nodes\n"
              "------------------------ ---------- -- ----------- -------- ------ -----------\n"
              "fixture.1.r              alice      W   1/2  10:00       90      2           0\n");
    r = gnqres({"-r", "-u", "alice"});
    EXPECT_EQ(r.status, 0);
    // 25 separators make 26 fields, six more than without torus support.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '!'), 25) << r.out;
    // After the step come the six added fields: 0, two empty ones, 0 and two empty ones. The two
    // zeros are counts, which are written even when nothing is there.
    EXPECT_TRUE(has(r.out, "!fx-a.example.com.12.0!0!!!0!!\n")) << r.out;
    r = gnqres({"-l", "-u", "alice"});
    // The torus lines follow the job steps and stay in the block when they have no value: a label,
    // its colon and one blank.
    EXPECT_TRUE(has(r.out,
                    "                   fx-a.example.com.12.0\n"
                    "       MH C-nodes: 0\n"
                    "    MH Connection: \n"
                    "         MH Shape: \n"
                    "           MH BPs: 0\n"
                    "     MH Partition: \n"))
        << r.out;
}
