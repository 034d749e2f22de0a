// gnq's per-answer dispatch over the fixture query server's answer: header, separator, sorted
// rows and summary line; the extended rows; the long blocks; the chosen categories of -f and -r.

#include "commands/gnq/QueueJobInfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/GnQueryJobs.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnq/ColumnTable.h"
#include "commands/gnq/QueueListing.h"
#include "commands/gnq/queue.h"
#include "job/Job.h"
#include "job/Step.h"
#include "log/Printer.h"
#include "support/CapturePrinter.h"
#include "support/PlainUser.h"
#include "support/QueryCluster.h"
#include "trans/QueryParms.h"

namespace {

// Feeds the answer of a query server child through DisplayJobInfo and compares the printed text.
// The command keeps state in variables of the whole process, such as first_trip, query_all_jobs
// and the list query_status_lines. As GoogleTest can run all tests in one process, SetUp and
// TearDown put them back so that a test does not depend on those before it. Tests go through
// listing for plain output and through answered when they need the query itself.
class GnqJobInfoTest : public QueryClusterTest {
protected:
    void SetUp() override {
        QueryClusterTest::SetUp();
        configure(dir_, "127.0.0.1");
        init_default_disp_recs();
        // Done before the test as well as after it: rows that another test left in
        // query_status_lines would otherwise add to the counts checked here.
        FreeQueryStatusLines();
        // These two are saved and not set to a constant in TearDown, so whatever the process had
        // comes back. first_trip and the return code start from fixed values on both sides.
        saved_w_ = W_option;
        saved_all_ = query_all_jobs;
        first_trip = 1;
        set_rc(0);
        // The fixture's queue dates shown in one zone.
        const char* tz = std::getenv("TZ");
        // A separate flag is needed because an unset TZ and an empty one are different settings,
        // and an empty string could not tell them apart.
        had_tz_ = tz != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (had_tz_) saved_tz_ = tz;
        // The expected texts hold clock times such as 22:13 and a zero time shown as Thu Jan 01
        // 00:00:00 1970. In another zone both would shift, the latter even into 1969 west of
        // Greenwich.
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new zone at once; localtime_r is not required to look at
        // TZ again by itself.
        tzset();
    }
    // Undoes SetUp after a failed test too, since GoogleTest still calls it then. The zone is
    // restored or removed first, followed by tzset so that later tests in the process do not keep
    // UTC; the base class comes last, as it came first in SetUp.
    void TearDown() override {
        if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
        FreeQueryStatusLines();
        init_default_disp_recs();
        W_option = saved_w_;
        query_all_jobs = saved_all_;
        first_trip = 1;
        set_rc(0);
        QueryClusterTest::TearDown();
    }
    // What show(query, first job, count) makes of the fixture's answer.
    template <class Show>
    std::string answered(Show show) {
        // The order matters: the server must run before the query is made, show must finish before
        // freeObjs, because job belongs to the query's answer, and the server is stopped last. For
        // the same reason show returns a string and must not keep the job pointer.
        QueryServerChild server;
        // EXPECT is used throughout because ASSERT needs a function that returns void. A server
        // that fails to start therefore does not end the function, and later checks can fail as
        // well.
        EXPECT_TRUE(startServer(server, dir_)) << server.error();
        EXPECT_TRUE(becomeCommand(dir_));
        GnQueryJobs q;
        EXPECT_EQ(q.setRequest(QueryParms::QUERY_ALL, nullptr), 0);
        // err starts at a value other than 0, so the check after getObjs passes only if the call
        // itself reported success.
        int count = -1, err = 1;
        Job* job = q.getObjs(GN_CM, nullptr, &count, &err);
        EXPECT_EQ(err, 0) << errorText() << server.output();
        const std::string text = show(q, job, count);
        q.freeObjs();
        // The server's own exit status counts too, so a fault in the child fails the test even if
        // the text was right; its output is added to the message.
        EXPECT_EQ(server.stop(), 0) << server.output();
        return text;
    }
    // The fixture's answer listed with display_format and listing_kind (and the categories of
    // -f or -r).
    std::string listing(int display_format, int listing_kind, std::vector<int> categories = {}) {
        // Seen from the tests, format 1 is the long listing, 2 the standard one, 4 the chosen
        // columns and 8 the raw fields; kind 1 is the normal view and 2 the extended one. An empty
        // vector becomes a null pointer with count 0. The categories are passed by address, so the
        // vector must live through the call, which it does as a parameter of this method.
        return answered([&](GnQueryJobs& q, Job* job, int count) {
            // Catches what the command prints through its printer for as long as out lives, so the
            // text has to be copied out before the lambda ends.
            ScopedCapture out(Printer::D_ALWAYS_FLAG);
            DisplayJobInfo(&q, job, count, categories.empty() ? nullptr : categories.data(),
                           static_cast<int>(categories.size()), display_format, listing_kind);
            return out->all();
        });
    }
    int saved_w_ = 0;
    int saved_all_ = 1;
    bool had_tz_ = false;
    std::string saved_tz_;
};

TEST_F(GnqJobInfoTest, StandardListingOfTheAnswer) {
    // Selects the words "in queue" in the summary line; the next test shows the other form.
    query_all_jobs = 1;
    EXPECT_EQ(
        "Id                       Owner      Submitted   ST PRI Class        Running On \n"
        "------------------------ ---------- ----------- -- --- ------------ -----------\n"
        "fixture.1.0              alice      11/14 22:13 R  50  small        fx-a       \n"
        "fixture.1.1              alice      11/14 22:13 CK 0                fx-a       \n"
        "fixture.2.0              bob        11/14 22:13 I  0                           \n"
        "fixture.3.1              alice      11/14 22:13 S  0                           \n"
        "fixture.3.2              alice      11/14 22:13 I  0                           \n"
        "fixture.3.0              alice      11/14 22:13 H  0                           \n"
        "\n"
        "6 job step(s) in queue, 2 waiting, 0 pending, 2 running, 2 held, 0 preempted\n",
        listing(2, 1));
    // The rows stay in the list after printing, one for each step, until FreeQueryStatusLines
    // clears them.
    EXPECT_EQ(6, query_status_lines.size());
}

// With query_all_jobs at 0 the same six steps are summed up as "in query". The counts are those of
// the test above, so only the summary line is looked at.
TEST_F(GnqJobInfoTest, SelectionGivesTheQueryForm) {
    query_all_jobs = 0;
    const std::string text = listing(2, 1);
    EXPECT_NE(std::string::npos,
              text.find("\n6 job step(s) in query, 2 waiting, 0 pending, 2 running, 2 held, 0 preempted\n"));
}

// The extended form prints the steps as they arrive, fixture.3.0 before 3.1, without sorting or a
// summary. That query_status_lines stays empty shows that the rows did not pass through the list
// that the standard form fills.
TEST_F(GnqJobInfoTest, ExtendedRowsKeepTheAnswersOrderWithoutSummary) {
    const std::string text = listing(2, 2);
    std::string ids;
    // The line end in the search text ties each hit to the start of a line, so a name elsewhere in
    // a row is not collected. Eleven characters are the length of "fixture.1.0"; a longer
    // identifier would be cut.
    for (size_t at = text.find("\nfixture."); at != std::string::npos; at = text.find("\nfixture.", at + 1))
        ids += text.substr(at + 1, 11) + " ";
    EXPECT_EQ("fixture.1.0 fixture.1.1 fixture.2.0 fixture.3.0 fixture.3.1 fixture.3.2 ", ids);
    EXPECT_EQ(std::string::npos, text.find("job step(s)"));
    EXPECT_EQ(0, query_status_lines.size());
}

// -f: the header and separator once, then one row a step in the answer's order, and the
// summary; -r: the raw rows alone, without summary.
TEST_F(GnqJobInfoTest, ChosenCategoriesOfTheAnswer) {
    // Needed for "in queue" in the summary of the first listing; the raw form has no summary.
    query_all_jobs = 1;
    // The numbers are category bits, one for each column, and the columns come in the order of the
    // vector: 0x4 gives Step Id, 0x10 gives ST and 0x100000 gives Running On. Unlike in the
    // standard form the rows are not sorted, so fixture.3.0 stays before 3.1, but the steps are
    // counted all the same.
    EXPECT_EQ(listing(4, 1, {0x4, 0x10, 0x100000}),
              "Step Id                  ST Running On              \n"
              "------------------------ -- ------------------------\n"
              "fixture.1.0              R  fx-a                    \n"
              "fixture.1.1              CK fx-a                    \n"
              "fixture.2.0              I                          \n"
              "fixture.3.0              H                          \n"
              "fixture.3.1              S                          \n"
              "fixture.3.2              I                          \n"
              "\n"
              "6 job step(s) in queue, 2 waiting, 0 pending, 2 running, 2 held, 0 preempted\n");
    // The order of the vector decides, not the size of the bits: the status, 0x10, comes before
    // the owner, 0x8. Fields are joined with an exclamation mark without padding, and there is no
    // header.
    EXPECT_EQ(listing(8, 1, {0x4, 0x10, 0x8}),
              "fixture.1.0!R!alice\nfixture.1.1!CK!alice\nfixture.2.0!I!bob\nfixture.3.0!H!alice\n"
              "fixture.3.1!S!alice\nfixture.3.2!I!alice\n");
}

// The block of the long listing that starts with the banner of step `id`, up to the next banner.
std::string blockOf(const std::string& text, const std::string& id) {
    // The whole banner with its closing signs and line end is searched for, so fixture.1.1 cannot
    // be found as the beginning of a longer identifier.
    const std::string banner = "===== Job Step " + id + " =====\n";
    const size_t at = text.find(banner);
    // An empty text makes the comparison fail and show the block as missing, where substr with
    // npos would throw.
    if (at == std::string::npos) return "";
    // Starts behind the block's own banner, which would otherwise be found again and give an empty
    // block.
    const size_t end = text.find("===== Job Step ", at + banner.size());
    // The last block has no banner after it and takes the rest of the text.
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The long blocks of the fixture's serial running step, its parallel step, its torus step
// without step variables and its step on user hold, as the central manager answers them.
const char* const kSerialBlock =
    "===== Job Step fixture.1.0 =====\n"
    "        Job Step Id: fixture.1.0\n"
    "           Job Name: fixture.1\n"
    "          Step Name: serial\n"
    "  Structure Version: 10\n"
    "              Owner: alice\n"
    "         Queue Date: Tue Nov 14 22:13:21 2023\n"
    "             Status: Running\n"
    "     Reservation ID:  \n"
    "  Requested Res. ID:  \n"
    "          Recurring: False\n"
    " Scheduling Cluster: c1\n"
    " Submitting Cluster: c0\n"
    "    Sending Cluster: c0\n"
    "  Requested Cluster: c1\n"
    "     Schedd History: s1 s2\n"
    "   Outbound Schedds: o1 o2\n"
    "    Submitting User: alice\n"
    "      Dispatch Time: Tue Nov 14 22:15:00 2023\n"
    "    Completion Date: \n"
    "    Completion Code: \n"
    "        Favored Job: No\n"
    "      User Priority: 50\n"
    "       user_sysprio: 0\n"
    "      class_sysprio: 0\n"
    "      group_sysprio: 0\n"
    "    System Priority: 7\n"
    "          q_sysprio: 0\n"
    " Previous q_sysprio: 0\n"
    "      Notifications: Error\n"
    " Virtual Image Size: 0 bytes\n"
    "         Large Page: Y\n"
    "         Coschedule: no\n"
    "       SMT required: yes\n"
    "         Halvex Job: no\n"
    "     Checkpointable: yes\n"
    "    Ckpt Start Time: Thu Jan 01 00:00:00 1970\n"
    "Good Ckpt Time/Date: Thu Jan 01 00:00:00 1970\n"
    "   Ckpt Elapse Time: 0 seconds\n"
    "Fail Ckpt Time/Date: Thu Jan 01 00:00:00 1970\n"
    "    Ckpt Accum Time: 0 seconds\n"
    "    Checkpoint File: /job.ck\n"
    "   Ckpt Execute Dir: \n"
    "  Restart From Ckpt: no\n"
    " Restart Same Nodes: no\n"
    "            Restart: yes\n"
    "        Preemptable: no\n"
    " Preempt Wait Count: 0\n"
    "     Hold Job Until: Thu Jan 01 00:00:00 1970\n"
    "     User Hold Time: 0:00:00 (0 seconds)\n"
    "               RSet: RSET_NONE\n"
    "Mcm Affinity Option: MCM_NOT_GIVEN MCM_NOT_GIVEN MCM_NOT_GIVEN\n"
    "      Task Affinity: PCoreReq: kind=0 count=0 cpusPerCore=0 fallback=0 parallelThreads=0\n"
    "      Cpus Per Core:  0\n"
    "   Parallel Threads:  0\n"
    "                Cmd: /bin/fixture\n"
    "               Args: t\n"
    "                Env: \n"
    "                 In: /dev/null\n"
    "                Out: /tmp/out\n"
    "                Err: /tmp/err\n"
    "Initial Working Dir: /home/alice\n"
    "         Dependency: \n"
    "Data Stg Dependency: \n"
    "          Resources: ConsumableCpus(2) ConsumableMemory(512 mb)\n"
    "     Node Resources: Licenses(1)\n"
    "       Requirements: (Arch == \"x86_64\")\n"
    "        Preferences: (Memory > 1024)\n"
    "          Step Type: Serial\n"
    "     Min Processors: \n"
    "     Max Processors: \n"
    "     Allocated Host: fx-a\n"
    "         Node Usage: shared\n"
    "    Submitting Host: fixture\n"
    "        Schedd Host: fixture\n"
    "      Job Queue Key: \n"
    "        Notify User: alice\n"
    "              Shell: /bin/sh\n"
    "      Gantrel Group: staff\n"
    "              Class: small\n"
    "    Ckpt Hard Limit: 0:00:16 (16 seconds)\n"
    "    Ckpt Soft Limit: 0:00:08 (8 seconds)\n"
    "     Cpu Hard Limit: 0:01:40 (100 seconds)\n"
    "     Cpu Soft Limit: 0:01:40 (100 seconds)\n"
    "    Data Hard Limit: unlimited\n"
    "    Data Soft Limit: unlimited\n"
    "      As Hard Limit: 1 gb (1073741824 bytes)\n"
    "      As Soft Limit: 1 gb (1073741824 bytes)\n"
    "   Nproc Hard Limit: 128\n"
    "   Nproc Soft Limit: 64\n"
    " Memlock Hard Limit: unlimited\n"
    " Memlock Soft Limit: unlimited\n"
    "   Locks Hard Limit: unlimited\n"
    "   Locks Soft Limit: unlimited\n"
    "  Nofile Hard Limit: unlimited\n"
    "  Nofile Soft Limit: unlimited\n"
    "    Core Hard Limit: unlimited\n"
    "    Core Soft Limit: unlimited\n"
    "    File Hard Limit: unlimited\n"
    "    File Soft Limit: unlimited\n"
    "   Stack Hard Limit: unlimited\n"
    "   Stack Soft Limit: unlimited\n"
    "     Rss Hard Limit: unlimited\n"
    "     Rss Soft Limit: unlimited\n"
    "Step Cpu Hard Limit: unlimited\n"
    "Step Cpu Soft Limit: unlimited\n"
    "Wall Clk Hard Limit: 1:00:00 (3600 seconds)\n"
    "Wall Clk Soft Limit: 1:00:00 (3600 seconds)\n"
    "            Comment: serial step\n"
    "            Account: acct-1\n"
    "         Unix Group: staff\n"
    "Negotiator Messages: \n"
    "      Bulk Transfer: No\n"
    "Adapter Requirement: (sn_single,MPI,IP,shared,instances=1,Low)\n"
    "          Step Cpus: 2\n"
    "Step Virtual Memory: 0 b\n"
    "   Step Real Memory: 512 mb\n"
    "Step Large Page Mem: 0 b\n"
    "     Cluster Option: \n"
    "     Network Usages: \n"
    "Stripe Min Networks: False\n";

// A parallel step leaves out lines that a serial one has, among them Cmd, Requirements and
// Allocated Host, and shows such data in the node tree at the end. The workers node has its first
// host on the Allocated Hosts line and the others behind a plus sign. Its four task instances
// carry on the numbering of the master, 1 to 4 after 0, and run on fx-a and fx-b; fx-c is
// allocated without an instance. The empty field after a host name is where the extended view puts
// the state.
const char* const kParallelBlock =
    "===== Job Step fixture.1.1 =====\n"
    "        Job Step Id: fixture.1.1\n"
    "           Job Name: fixture.1\n"
    "          Step Name: parallel\n"
    "  Structure Version: 10\n"
    "              Owner: alice\n"
    "         Queue Date: Tue Nov 14 22:13:21 2023\n"
    "             Status: Checkpointing\n"
    "     Reservation ID: fixture.r.1 (soft)\n"
    "  Requested Res. ID:  \n"
    "          Recurring: True\n"
    " Scheduling Cluster: c1\n"
    " Submitting Cluster: c0\n"
    "    Sending Cluster: c0\n"
    "  Requested Cluster: c1\n"
    "     Schedd History: s1 s2\n"
    "   Outbound Schedds: o1 o2\n"
    "    Submitting User: alice\n"
    "      Dispatch Time: Thu Jan 01 00:00:00 1970\n"
    "Data Staging Script: /bin/fixture\n"
    "    Completion Date: \n"
    "    Completion Code: \n"
    "        Favored Job: Yes\n"
    "      User Priority: 0\n"
    "       user_sysprio: 0\n"
    "      class_sysprio: 0\n"
    "      group_sysprio: 0\n"
    "    System Priority: 0\n"
    "          q_sysprio: 0\n"
    " Previous q_sysprio: 0\n"
    "      Notifications: Never\n"
    " Virtual Image Size: 0 bytes\n"
    "         Large Page: N\n"
    "         Coschedule: yes\n"
    "       SMT required: no\n"
    "         Halvex Job: yes\n"
    "       Halvex JobID: 42\n"
    "     Checkpointable: interval\n"
    "    Ckpt Start Time: Thu Jan 01 00:00:00 1970\n"
    "Good Ckpt Time/Date: Tue Nov 14 22:16:40 2023\n"
    "   Ckpt Elapse Time: 0 seconds\n"
    "Fail Ckpt Time/Date: Thu Jan 01 00:00:00 1970\n"
    "    Ckpt Accum Time: 0 seconds\n"
    "  Checkpoint SubDir: /a/\n"
    "   Ckpt Execute Dir: \n"
    "  Restart From Ckpt: no\n"
    " Restart Same Nodes: no\n"
    "            Restart: no\n"
    "        Preemptable: no\n"
    " Preempt Wait Count: 1\n"
    "     Hold Job Until: Thu Jan 01 00:00:00 1970\n"
    "     User Hold Time: 0:00:00 (0 seconds)\n"
    "               RSet: myset\n"
    "Mcm Affinity Option: MCM_DISTRIBUTE MCM_MEM_REQ MCM_SNI_PREF\n"
    "      Task Affinity: PCoreReq: kind=1 count=2 cpusPerCore=2 fallback=0 parallelThreads=4\n"
    "      Cpus Per Core:  2\n"
    "   Parallel Threads:  4\n"
    "                Env: \n"
    "                 In: \n"
    "                Out: \n"
    "                Err: \n"
    "Initial Working Dir: \n"
    "         Dependency: \n"
    "Data Stg Dependency: \n"
    "          Resources: ConsumableCpus(1)\n"
    "     Node Resources: \n"
    "          Step Type: MPICH Parallel\n"
    "         Node Usage: not_shared\n"
    "    Submitting Host: fixture\n"
    "        Schedd Host: fixture\n"
    "      Job Queue Key: \n"
    "        Notify User: \n"
    "              Shell: \n"
    "      Gantrel Group: \n"
    "              Class: \n"
    "    Ckpt Hard Limit: unlimited\n"
    "    Ckpt Soft Limit: unlimited\n"
    "     Cpu Hard Limit: unlimited\n"
    "     Cpu Soft Limit: unlimited\n"
    "    Data Hard Limit: unlimited\n"
    "    Data Soft Limit: unlimited\n"
    "      As Hard Limit: unlimited\n"
    "      As Soft Limit: unlimited\n"
    "   Nproc Hard Limit: unlimited\n"
    "   Nproc Soft Limit: unlimited\n"
    " Memlock Hard Limit: unlimited\n"
    " Memlock Soft Limit: unlimited\n"
    "   Locks Hard Limit: unlimited\n"
    "   Locks Soft Limit: unlimited\n"
    "  Nofile Hard Limit: unlimited\n"
    "  Nofile Soft Limit: unlimited\n"
    "    Core Hard Limit: unlimited\n"
    "    Core Soft Limit: unlimited\n"
    "    File Hard Limit: unlimited\n"
    "    File Soft Limit: unlimited\n"
    "   Stack Hard Limit: unlimited\n"
    "   Stack Soft Limit: unlimited\n"
    "     Rss Hard Limit: unlimited\n"
    "     Rss Soft Limit: unlimited\n"
    "Step Cpu Hard Limit: unlimited\n"
    "Step Cpu Soft Limit: unlimited\n"
    "Wall Clk Hard Limit: unlimited\n"
    "Wall Clk Soft Limit: unlimited\n"
    "            Comment: \n"
    "            Account: \n"
    "         Unix Group: staff\n"
    "Negotiator Messages: \n"
    "      Bulk Transfer: Yes\n"
    "Adapter Requirement: (sn_all,MPI,US,not_shared,instances=2,High)\n"
    "          Step Cpus: 6\n"
    "Step Virtual Memory: 0 b\n"
    "   Step Real Memory: 0 b\n"
    "Step Large Page Mem: 0 b\n"
    "     Cluster Option: \n"
    "     Network Usages: \n"
    "Stripe Min Networks: True\n"
    "--------------------------------------------------------------------------------\n"
    "Node\n"
    "----\n"
    "\n"
    "   Name            : master\n"
    "   Requirements    : \n"
    "   Preferences     : \n"
    "   Blocking        : UNLIMITED\n"
    "   Total Tasks     : 1\n"
    "   Node actual     : 1\n"
    "   Allocated Hosts : fx-a::,CPUs(0) MCMs()\n"
    "\n"
    "   Master Task\n"
    "   -----------\n"
    "\n"
    "      Executable   : /bin/fixture\n"
    "      Exec Args    : m\n"
    "      Num Task Inst: 1\n"
    "      Task Instance: fx-a:0:,CPUs(0) MCMs()\n"
    "Node\n"
    "----\n"
    "\n"
    "   Name            : workers\n"
    "   Requirements    : (Arch == \"x86_64\")\n"
    "   Preferences     : \n"
    "   Blocking        : UNLIMITED\n"
    "   Total Tasks     : 2\n"
    "   Node actual     : 3\n"
    "   Allocated Hosts : fx-a::,CPUs(1) MCMs(),CPUs(2) MCMs()\n"
    "                   + fx-b::\n"
    "                   + fx-c::\n"
    "\n"
    "   Task\n"
    "   ----\n"
    "\n"
    "      Num Task Inst: 4\n"
    "      Task Instance: fx-a:1:,CPUs(1) MCMs()\n"
    "      Task Instance: fx-a:2:,CPUs(2) MCMs()\n"
    "      Task Instance: fx-b:3:,CPUs(0) MCMs()\n"
    "      Task Instance: fx-b:4:,CPUs(1) MCMs()\n"
    "--------------------------------------------------------------------------------\n";

// Where a serial step has processors and the allocated host, this kind has the lines from Size
// Requested to Error Text. The step has no step variables and its limit lines end after the label;
// the held step below prints "unlimited" there. A dispatch time of zero reads Thu Jan 01 00:00:00
// 1970, but the completion date stays blank.
const char* const kTorusBlock =
    "===== Job Step fixture.2.0 =====\n"
    "        Job Step Id: fixture.2.0\n"
    "           Job Name: fixture.2\n"
    "          Step Name: torus\n"
    "  Structure Version: 10\n"
    "              Owner: bob\n"
    "         Queue Date: Tue Nov 14 22:13:22 2023\n"
    "             Status: Idle\n"
    "     Reservation ID:  \n"
    "  Requested Res. ID:  \n"
    "          Recurring: False\n"
    " Scheduling Cluster: \n"
    " Submitting Cluster: \n"
    "    Sending Cluster: \n"
    "  Requested Cluster: \n"
    "     Schedd History: \n"
    "   Outbound Schedds: \n"
    "    Submitting User: \n"
    "      Dispatch Time: Thu Jan 01 00:00:00 1970\n"
    "    Completion Date: \n"
    "    Completion Code: \n"
    "        Favored Job: No\n"
    "      User Priority: 0\n"
    "       user_sysprio: 0\n"
    "      class_sysprio: 0\n"
    "      group_sysprio: 0\n"
    "    System Priority: 0\n"
    "          q_sysprio: 0\n"
    " Previous q_sysprio: 0\n"
    "      Notifications: Always\n"
    " Virtual Image Size: 0 bytes\n"
    "         Large Page: N\n"
    "         Coschedule: no\n"
    "       SMT required: no\n"
    "         Halvex Job: no\n"
    "     Checkpointable: no\n"
    "    Ckpt Start Time: Thu Jan 01 00:00:00 1970\n"
    "Good Ckpt Time/Date: Thu Jan 01 00:00:00 1970\n"
    "   Ckpt Elapse Time: 0 seconds\n"
    "Fail Ckpt Time/Date: Thu Jan 01 00:00:00 1970\n"
    "    Ckpt Accum Time: 0 seconds\n"
    "    Checkpoint File: \n"
    "   Ckpt Execute Dir: \n"
    "  Restart From Ckpt: no\n"
    " Restart Same Nodes: no\n"
    "            Restart: no\n"
    "        Preemptable: no\n"
    " Preempt Wait Count: 0\n"
    "     Hold Job Until: Thu Jan 01 00:00:00 1970\n"
    "     User Hold Time: 0:00:00 (0 seconds)\n"
    "               RSet: RSET_NONE\n"
    "Mcm Affinity Option: MCM_NOT_GIVEN MCM_NOT_GIVEN MCM_NOT_GIVEN\n"
    "      Task Affinity: PCoreReq: kind=0 count=0 cpusPerCore=0 fallback=0 parallelThreads=0\n"
    "      Cpus Per Core:  0\n"
    "   Parallel Threads:  0\n"
    "                Cmd: \n"
    "               Args: \n"
    "                Env: \n"
    "                 In: \n"
    "                Out: \n"
    "                Err: \n"
    "Initial Working Dir: \n"
    "         Dependency: \n"
    "Data Stg Dependency: \n"
    "          Resources: \n"
    "     Node Resources: \n"
    "       Requirements: \n"
    "        Preferences: \n"
    "          Step Type: Meshara\n"
    "     Size Requested: \n"
    "     Size Allocated: \n"
    "    Shape Requested: \n"
    "    Shape Allocated: \n"
    "   Wiring Requested: \n"
    "   Wiring Allocated: \n"
    "             Rotate: \n"
    "     Meshara Status: IDLE\n"
    "     Meshara Job Id: \n"
    "Partition Requested: \n"
    "Partition Allocated: \n"
    "  MH Partition Type: \n"
    " MH Partition State: \n"
    "Base Partition List: \n"
    "     IONodes Per BP: \n"
    "    MH Requirements: \n"
    "         Error Text: \n"
    "         Node Usage: shared\n"
    "    Submitting Host: fixture\n"
    "        Schedd Host: fixture\n"
    "      Job Queue Key: \n"
    "        Notify User: \n"
    "              Shell: \n"
    "      Gantrel Group: \n"
    "              Class: \n"
    "    Ckpt Hard Limit: \n"
    "    Ckpt Soft Limit: \n"
    "     Cpu Hard Limit: \n"
    "     Cpu Soft Limit: \n"
    "    Data Hard Limit: \n"
    "    Data Soft Limit: \n"
    "      As Hard Limit: \n"
    "      As Soft Limit: \n"
    "   Nproc Hard Limit: \n"
    "   Nproc Soft Limit: \n"
    " Memlock Hard Limit: \n"
    " Memlock Soft Limit: \n"
    "   Locks Hard Limit: \n"
    "   Locks Soft Limit: \n"
    "  Nofile Hard Limit: \n"
    "  Nofile Soft Limit: \n"
    "    Core Hard Limit: \n"
    "    Core Soft Limit: \n"
    "    File Hard Limit: \n"
    "    File Soft Limit: \n"
    "   Stack Hard Limit: \n"
    "   Stack Soft Limit: \n"
    "     Rss Hard Limit: \n"
    "     Rss Soft Limit: \n"
    "Step Cpu Hard Limit: \n"
    "Step Cpu Soft Limit: \n"
    "Wall Clk Hard Limit: \n"
    "Wall Clk Soft Limit: \n"
    "            Comment: \n"
    "            Account: \n"
    "         Unix Group: \n"
    "Negotiator Messages: \n"
    "      Bulk Transfer: No\n"
    "Adapter Requirement: \n"
    "          Step Cpus: 0\n"
    "Step Virtual Memory: 0 b\n"
    "   Step Real Memory: 0 b\n"
    "Step Large Page Mem: 0 b\n"
    "     Cluster Option: \n"
    "     Network Usages: \n"
    "Stripe Min Networks: False\n";

// The word HELD does not come from the listing: the test writes it over the counted hold time
// before comparing, since that time can differ between runs. The other lines must match as they
// stand, including the blank after a label without a value.
const char* const kHeldBlock =
    "===== Job Step fixture.3.0 =====\n"
    "        Job Step Id: fixture.3.0\n"
    "           Job Name: fixture.3\n"
    "          Step Name: held\n"
    "  Structure Version: 10\n"
    "              Owner: alice\n"
    "         Queue Date: Tue Nov 14 22:13:23 2023\n"
    "             Status: User Hold\n"
    "     Reservation ID:  \n"
    "  Requested Res. ID:  \n"
    "          Recurring: False\n"
    " Scheduling Cluster: \n"
    " Submitting Cluster: \n"
    "    Sending Cluster: \n"
    "  Requested Cluster: \n"
    "     Schedd History: \n"
    "   Outbound Schedds: \n"
    "    Submitting User: \n"
    "      Dispatch Time: Thu Jan 01 00:00:00 1970\n"
    "    Completion Date: \n"
    "    Completion Code: \n"
    "        Favored Job: No\n"
    "      User Priority: 0\n"
    "       user_sysprio: 0\n"
    "      class_sysprio: 0\n"
    "      group_sysprio: 0\n"
    "    System Priority: 0\n"
    "          q_sysprio: 0\n"
    " Previous q_sysprio: 0\n"
    "      Notifications: Never\n"
    " Virtual Image Size: 0 bytes\n"
    "         Large Page: N\n"
    "         Coschedule: no\n"
    "       SMT required: no\n"
    "         Halvex Job: no\n"
    "     Checkpointable: no\n"
    "    Ckpt Start Time: Thu Jan 01 00:00:00 1970\n"
    "Good Ckpt Time/Date: Thu Jan 01 00:00:00 1970\n"
    "   Ckpt Elapse Time: 0 seconds\n"
    "Fail Ckpt Time/Date: Thu Jan 01 00:00:00 1970\n"
    "    Ckpt Accum Time: 0 seconds\n"
    "    Checkpoint File: \n"
    "   Ckpt Execute Dir: \n"
    "  Restart From Ckpt: no\n"
    " Restart Same Nodes: no\n"
    "            Restart: no\n"
    "        Preemptable: no\n"
    " Preempt Wait Count: 0\n"
    "     Hold Job Until: Thu Jan 01 00:00:00 1970\n"
    "     User Hold Time: HELD\n"
    "               RSet: RSET_NONE\n"
    "Mcm Affinity Option: MCM_NOT_GIVEN MCM_NOT_GIVEN MCM_NOT_GIVEN\n"
    "      Task Affinity: PCoreReq: kind=0 count=0 cpusPerCore=0 fallback=0 parallelThreads=0\n"
    "      Cpus Per Core:  0\n"
    "   Parallel Threads:  0\n"
    "                Cmd: \n"
    "               Args: \n"
    "                Env: \n"
    "                 In: \n"
    "                Out: \n"
    "                Err: \n"
    "Initial Working Dir: \n"
    "         Dependency: \n"
    "Data Stg Dependency: \n"
    "          Resources: \n"
    "     Node Resources: \n"
    "       Requirements: \n"
    "        Preferences: \n"
    "          Step Type: Serial (Interactive)\n"
    "     Min Processors: \n"
    "     Max Processors: \n"
    "     Allocated Host: \n"
    "         Node Usage: shared\n"
    "    Submitting Host: fixture\n"
    "        Schedd Host: fixture\n"
    "      Job Queue Key: \n"
    "        Notify User: \n"
    "              Shell: \n"
    "      Gantrel Group: \n"
    "              Class: \n"
    "    Ckpt Hard Limit: unlimited\n"
    "    Ckpt Soft Limit: unlimited\n"
    "     Cpu Hard Limit: unlimited\n"
    "     Cpu Soft Limit: unlimited\n"
    "    Data Hard Limit: unlimited\n"
    "    Data Soft Limit: unlimited\n"
    "      As Hard Limit: unlimited\n"
    "      As Soft Limit: unlimited\n"
    "   Nproc Hard Limit: unlimited\n"
    "   Nproc Soft Limit: unlimited\n"
    " Memlock Hard Limit: unlimited\n"
    " Memlock Soft Limit: unlimited\n"
    "   Locks Hard Limit: unlimited\n"
    "   Locks Soft Limit: unlimited\n"
    "  Nofile Hard Limit: unlimited\n"
    "  Nofile Soft Limit: unlimited\n"
    "    Core Hard Limit: unlimited\n"
    "    Core Soft Limit: unlimited\n"
    "    File Hard Limit: unlimited\n"
    "    File Soft Limit: unlimited\n"
    "   Stack Hard Limit: unlimited\n"
    "   Stack Soft Limit: unlimited\n"
    "     Rss Hard Limit: unlimited\n"
    "     Rss Soft Limit: unlimited\n"
    "Step Cpu Hard Limit: unlimited\n"
    "Step Cpu Soft Limit: unlimited\n"
    "Wall Clk Hard Limit: unlimited\n"
    "Wall Clk Soft Limit: unlimited\n"
    "            Comment: \n"
    "            Account: \n"
    "         Unix Group: \n"
    "Negotiator Messages: \n"
    "      Bulk Transfer: No\n"
    "Adapter Requirement: \n"
    "          Step Cpus: 0\n"
    "Step Virtual Memory: 0 b\n"
    "   Step Real Memory: 0 b\n"
    "Step Large Page Mem: 0 b\n"
    "     Cluster Option: \n"
    "     Network Usages: \n"
    "Stripe Min Networks: False\n";

// Starts like kParallelBlock but drops the numbers of System Priority and both q_sysprio lines,
// and the first of them loses even its trailing blank. New are the job queue key, the User Space
// Windows line, the usage detail and the states behind the host names. The list at the end has one
// line for each host of each node, so fx-a appears twice: once for master and once for workers.
// The two blocks are separate texts, so a change to a shared line has to be made in both.
const char* const kParallelExtendedBlock =
    "===== Job Step fixture.1.1 =====\n"
    "        Job Step Id: fixture.1.1\n"
    "           Job Name: fixture.1\n"
    "          Step Name: parallel\n"
    "  Structure Version: 10\n"
    "              Owner: alice\n"
    "         Queue Date: Tue Nov 14 22:13:21 2023\n"
    "             Status: Checkpointing\n"
    "     Reservation ID: fixture.r.1 (soft)\n"
    "  Requested Res. ID:  \n"
    "          Recurring: True\n"
    " Scheduling Cluster: c1\n"
    " Submitting Cluster: c0\n"
    "    Sending Cluster: c0\n"
    "  Requested Cluster: c1\n"
    "     Schedd History: s1 s2\n"
    "   Outbound Schedds: o1 o2\n"
    "    Submitting User: alice\n"
    "      Dispatch Time: Thu Jan 01 00:00:00 1970\n"
    "Data Staging Script: /bin/fixture\n"
    "    Completion Date: \n"
    "    Completion Code: \n"
    "        Favored Job: Yes\n"
    "      User Priority: 0\n"
    "       user_sysprio: 0\n"
    "      class_sysprio: 0\n"
    "      group_sysprio: 0\n"
    "    System Priority:\n"
    "          q_sysprio: \n"
    " Previous q_sysprio: \n"
    "      Notifications: Never\n"
    " Virtual Image Size: 0 bytes\n"
    "         Large Page: N\n"
    "         Coschedule: yes\n"
    "       SMT required: no\n"
    "         Halvex Job: yes\n"
    "       Halvex JobID: 42\n"
    "     Checkpointable: interval\n"
    "    Ckpt Start Time: Thu Jan 01 00:00:00 1970\n"
    "Good Ckpt Time/Date: Tue Nov 14 22:16:40 2023\n"
    "   Ckpt Elapse Time: 0 seconds\n"
    "Fail Ckpt Time/Date: Thu Jan 01 00:00:00 1970\n"
    "    Ckpt Accum Time: 0 seconds\n"
    "  Checkpoint SubDir: /a/\n"
    "   Ckpt Execute Dir: \n"
    "  Restart From Ckpt: no\n"
    " Restart Same Nodes: no\n"
    "            Restart: no\n"
    "        Preemptable: no\n"
    " Preempt Wait Count: 1\n"
    "     Hold Job Until: Thu Jan 01 00:00:00 1970\n"
    "     User Hold Time: 0:00:00 (0 seconds)\n"
    "               RSet: myset\n"
    "Mcm Affinity Option: MCM_DISTRIBUTE MCM_MEM_REQ MCM_SNI_PREF\n"
    "      Task Affinity: PCoreReq: kind=1 count=2 cpusPerCore=2 fallback=0 parallelThreads=4\n"
    "      Cpus Per Core:  2\n"
    "   Parallel Threads:  4\n"
    "                Env: \n"
    "                 In: \n"
    "                Out: \n"
    "                Err: \n"
    "Initial Working Dir: \n"
    "         Dependency: \n"
    "Data Stg Dependency: \n"
    "          Resources: ConsumableCpus(1)\n"
    "     Node Resources: \n"
    "          Step Type: MPICH Parallel\n"
    "         Node Usage: not_shared\n"
    "    Submitting Host: fixture\n"
    "        Schedd Host: fixture\n"
    "      Job Queue Key: 000011\n"
    "        Notify User: \n"
    "              Shell: \n"
    "      Gantrel Group: \n"
    "              Class: \n"
    "    Ckpt Hard Limit: unlimited\n"
    "    Ckpt Soft Limit: unlimited\n"
    "     Cpu Hard Limit: unlimited\n"
    "     Cpu Soft Limit: unlimited\n"
    "    Data Hard Limit: unlimited\n"
    "    Data Soft Limit: unlimited\n"
    "      As Hard Limit: unlimited\n"
    "      As Soft Limit: unlimited\n"
    "   Nproc Hard Limit: unlimited\n"
    "   Nproc Soft Limit: unlimited\n"
    " Memlock Hard Limit: unlimited\n"
    " Memlock Soft Limit: unlimited\n"
    "   Locks Hard Limit: unlimited\n"
    "   Locks Soft Limit: unlimited\n"
    "  Nofile Hard Limit: unlimited\n"
    "  Nofile Soft Limit: unlimited\n"
    "    Core Hard Limit: unlimited\n"
    "    Core Soft Limit: unlimited\n"
    "    File Hard Limit: unlimited\n"
    "    File Soft Limit: unlimited\n"
    "   Stack Hard Limit: unlimited\n"
    "   Stack Soft Limit: unlimited\n"
    "     Rss Hard Limit: unlimited\n"
    "     Rss Soft Limit: unlimited\n"
    "Step Cpu Hard Limit: unlimited\n"
    "Step Cpu Soft Limit: unlimited\n"
    "Wall Clk Hard Limit: unlimited\n"
    "Wall Clk Soft Limit: unlimited\n"
    "            Comment: \n"
    "            Account: \n"
    "         Unix Group: staff\n"
    " User Space Windows: 0\n"
    "Negotiator Messages: \n"
    "      Bulk Transfer: Yes\n"
    "Adapter Requirement: (sn_all,MPI,US,not_shared,instances=2,High)\n"
    "          Step Cpus: 6\n"
    "Step Virtual Memory: 0 b\n"
    "   Step Real Memory: 0 b\n"
    "Step Large Page Mem: 0 b\n"
    "--------------- Detail for fixture.1.1 ---------------\n"
    "       Running Host: fx-a\n"
    "      Machine Speed: 1.500000\n"
    "  Starter User Time: 0:00:00.000000\n"
    "Starter System Time: 0:00:00.000000\n"
    " Starter Total Time: 0:00:00.000000\n"
    "     Starter maxrss: 0\n"
    "      Starter ixrss: 0\n"
    "      Starter idrss: 0\n"
    "      Starter isrss: 0\n"
    "     Starter minflt: 0\n"
    "     Starter majflt: 0\n"
    "      Starter nswap: 0\n"
    "    Starter inblock: 0\n"
    "    Starter oublock: 0\n"
    "     Starter msgsnd: 0\n"
    "     Starter msgrcv: 0\n"
    "   Starter nsignals: 0\n"
    "      Starter nvcsw: 0\n"
    "     Starter nivcsw: 0\n"
    "     Step User Time: 0:00:00.000000\n"
    "   Step System Time: 0:00:00.000000\n"
    "    Step Total Time: 0:00:00.000000\n"
    "        Step maxrss: 0\n"
    "         Step ixrss: 0\n"
    "         Step idrss: 0\n"
    "         Step isrss: 0\n"
    "        Step minflt: 0\n"
    "        Step majflt: 0\n"
    "         Step nswap: 0\n"
    "       Step inblock: 0\n"
    "       Step oublock: 0\n"
    "        Step msgsnd: 0\n"
    "        Step msgrcv: 0\n"
    "      Step nsignals: 0\n"
    "         Step nvcsw: 0\n"
    "        Step nivcsw: 0\n"
    "     Cluster Option: \n"
    "     Network Usages: \n"
    "Stripe Min Networks: True\n"
    "--------------------------------------------------------------------------------\n"
    "Node\n"
    "----\n"
    "\n"
    "   Name            : master\n"
    "   Requirements    : \n"
    "   Preferences     : \n"
    "   Blocking        : UNLIMITED\n"
    "   Total Tasks     : 1\n"
    "   Node actual     : 1\n"
    "   Allocated Hosts : fx-a(VIP=192.168.0.1):RUNNING:,CPUs(0) MCMs()\n"
    "\n"
    "   Master Task\n"
    "   -----------\n"
    "\n"
    "      Executable   : /bin/fixture\n"
    "      Exec Args    : m\n"
    "      Num Task Inst: 1\n"
    "      Task Instance: fx-a:0:,CPUs(0) MCMs()VIP=10.0.0.9,\n"
    "Node\n"
    "----\n"
    "\n"
    "   Name            : workers\n"
    "   Requirements    : (Arch == \"x86_64\")\n"
    "   Preferences     : \n"
    "   Blocking        : UNLIMITED\n"
    "   Total Tasks     : 2\n"
    "   Node actual     : 3\n"
    "   Allocated Hosts : fx-a:RUNNING:,CPUs(1) MCMs(),CPUs(2) MCMs()\n"
    "                   + fx-b:STARTING:\n"
    "                   + fx-c:IDLE:\n"
    "\n"
    "   Task\n"
    "   ----\n"
    "\n"
    "      Num Task Inst: 4\n"
    "      Task Instance: fx-a:1:,CPUs(1) MCMs()\n"
    "      Task Instance: fx-a:2:,CPUs(2) MCMs()\n"
    "      Task Instance: fx-b:3:,CPUs(0) MCMs()\n"
    "      Task Instance: fx-b:4:,CPUs(1) MCMs()\n"
    "--------------------------------------------------------------------------------\n"
    "Job Step Status on Allocated Hosts \n"
    "----------------------------------\n"
    "\n"
    "    fx-a:RUNNING\n"
    "    fx-a:RUNNING\n"
    "    fx-b:STARTING\n"
    "    fx-c:IDLE\n";

TEST_F(GnqJobInfoTest, LongBlocksOfTheFixturesSteps) {
    // One listing serves all four comparisons, so the server is started just once.
    const std::string text = listing(1, 1);
    EXPECT_EQ(blockOf(text, "fixture.1.0"), kSerialBlock);
    EXPECT_EQ(blockOf(text, "fixture.1.1"), kParallelBlock);
    EXPECT_EQ(blockOf(text, "fixture.2.0"), kTorusBlock);
    // The hold time counts on while the answer travels: 150 seconds when the fixture made it,
    // a second more when a second began on the way.
    std::string held = blockOf(text, "fixture.3.0");
    const std::string label = "User Hold Time: ";
    const size_t at = held.find(label);
    // Without the label the position would be npos and the arithmetic below would point to a wrong
    // place.
    ASSERT_NE(at, std::string::npos) << held;
    const size_t end = held.find('\n', at);
    // The value runs from behind the label to the line end, for example "0:02:30 (150 seconds)",
    // where 2 * 60 + 30 = 150.
    const std::string value = held.substr(at + label.size(), end - at - label.size());
    // Only these two texts are accepted, so a wrong format or a hold time that is off by more than
    // a second still fails.
    EXPECT_TRUE(value == "0:02:30 (150 seconds)" || value == "0:02:31 (151 seconds)") << value;
    // Takes the place of the checked value, so that the rest of the block can be compared in one
    // piece with kHeldBlock.
    held.replace(at + label.size(), value.size(), "HELD");
    EXPECT_EQ(held, kHeldBlock);
}

// A caller without a password entry (a child that takes a user id the system does not know) is
// refused the long listing before any block: 2512-122, status 1.
TEST_F(GnqJobInfoTest, ACallerWithoutAPasswordEntryGetsNoLongListing) {
    // Changing to a foreign user id needs root; for other users the test is skipped and not
    // failed.
    if (geteuid() != 0) GTEST_SKIP() << "only root can take a user id without a password entry";
    PlainUser unknown;
    std::string why;
    // ASSERT, because the child below would have no user id to take; why gives the reason.
    ASSERT_TRUE(PlainUser::withoutEntry(unknown, why)) << why;
    // The listing's file is opened before the child gives up root.
    const std::string out = dir_.file("long.out");
    // The child inherits the descriptor and needs no right to the directory or the file to write
    // through it. O_CLOEXEC does not hinder that: it acts on exec, not on fork, and the copy that
    // dup2 makes is without the flag.
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Stays -1 if the child is never run, which the check for 1 would then catch.
    int status = -1;
    // Goes through answered directly, because the call has to run in the child and its exit status
    // is wanted, not a captured text. The job is fetched before that, so only the display runs
    // under the unknown user id.
    answered([&](GnQueryJobs& q, Job* job, int count) {
        status = unknown.run([&] {
            // Standard output of the child becomes the file. The 3 marks a failure here and
            // differs from the 1 that the refusal gives.
            if (dup2(fd, 1) < 0) return 3;
            // Makes the messages go to standard output, now the file, instead of to whatever
            // printer the test process had set.
            Printer::setDefPrinter(new GnPrinter(1, new PrinterToStdout));
            DisplayJobInfo(&q, job, count, nullptr, 0, 1, 1);
            // Reached only if DisplayJobInfo returns, that is, if the long listing was not
            // refused; the test then sees 0 instead of 1.
            return 0;
        });
        // answered expects a text from its argument; here the result is in status and in the file.
        return std::string();
    });
    close(fd);
    EXPECT_EQ(status, 1);
    // The comparison covers the whole file, so it also shows that no banner or block came before
    // the refusal. The user id appears as a number in quotes, as it has no name.
    EXPECT_EQ(DaemonChild::slurp(out),
              "gnq: 2512-122 Unable to get passwd entry for uid \"" + std::to_string(unknown.uid) + "\"\n");
}

// The parallel step as the job-queue daemons show it (-x): the host states, the virtual
// addresses of a Halvex step, the usage detail and the host tree.
TEST_F(GnqJobInfoTest, LongBlockOfAParallelStepWithTheJobQueueDaemonsView) {
    // The fixture does not save schedd_query, so this test does it. The value goes back right
    // after the listing, before the comparison, and later tests see the old one even when the
    // texts differ.
    const int saved = schedd_query;
    schedd_query = 1;
    // Kind 2 together with schedd_query gives the fuller block; the same step with kind 1 gives
    // kParallelBlock.
    const std::string text = listing(1, 2);
    schedd_query = saved;
    EXPECT_EQ(blockOf(text, "fixture.1.1"), kParallelExtendedBlock);
}

}  // namespace

// A job made here: its steps in the given states, listed alone (one job, so no further object
// is asked of the query).
class GnqJobInfoLocalTest : public ::testing::Test {
protected:
    // Needs no server, zone or return code: nothing is queried, and the test compares no dates.
    // The rest is prepared as in GnqJobInfoTest.
    void SetUp() override {
        init_default_disp_recs();
        FreeQueryStatusLines();
        saved_all_ = query_all_jobs;
        // Gives the summary its "in queue" form, which the test expects.
        query_all_jobs = 1;
        first_trip = 1;
    }
    // The rows left by the listing are dropped here, so the next test starts to count at zero.
    void TearDown() override {
        FreeQueryStatusLines();
        query_all_jobs = saved_all_;
        first_trip = 1;
    }
    int saved_all_ = 1;
};

TEST_F(GnqJobInfoLocalTest, UnknownStatesAreNeitherShownNorCountedAndCompletedIsNotCounted) {
    Job* job = Job::allocate();
    // Paired with the rel_ref of the same label below, which comes after the listing because the
    // listing reads the job and its steps.
    job->get_ref("test");
    for (int state : {23, 8, 0}) {
        Step* s = Step::allocate();
        s->state_code = state;
        job->addStep(s);
    }
    std::string text;
    {
        // The inner block ends the capture before the job is released and the checks run; text is
        // declared outside because it must outlive the capture.
        ScopedCapture out(Printer::D_ALWAYS_FLAG);
        // No categories are passed, since format 2 brings its own columns.
        DisplayJobInfo(nullptr, job, 1, nullptr, 0, 2, 1);
        text = out->all();
    }
    job->rel_ref("test");
    EXPECT_EQ(2, query_status_lines.size());
    // A question mark in the state column would mean that the unknown state was shown after all.
    EXPECT_EQ(std::string::npos, text.find(" ?  "));
    // The idle step sorts before the completed one.
    EXPECT_LT(text.find(" I  "), text.find(" C  "));
    EXPECT_NE(std::string::npos,
              text.find("\n1 job step(s) in queue, 1 waiting, 0 pending, 0 running, 0 held, 0 preempted\n"));
}
