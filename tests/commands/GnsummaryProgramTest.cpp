// gnsummary run as a program over history files the test writes: the options and their
// refusals, the tables worked out by hand from five records, the long form, lines that do not
// read and files that cannot be opened.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "api/AccountingSummary.h"
#include "api/HistoryRecord.h"
#include "commands/CommandRun.h"
#include "job/Step.h"
#include "support/TempDir.h"
#include "util/DateTime.h"

namespace {

// Runs the real gnsummary as a child process on a history file and compares what it prints with
// results worked out by hand. The fixture writes the same five records for each test and keeps
// them in memory, so that tests can append damaged or extended copies and look up job ids.
// Expected tables are put together by row helpers that repeat the report's column layout, which
// means a change of layout has to be made there as well. Changing a fixture record shifts the
// sums, averages and selections expected in several tests.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Compared as the whole output in the refusal cases, so it must match to the byte. The -H check
// uses only the part up to the first newline, so the usage proper has to stay on one line.
const char* const kUsage =
    "gnsummary: Usage: gnsummary [-?] [-H] [-v] [-x] [-l] [-s <MM/DD/YYYY> to <MM/DD/YYYY>] [-e <MM/DD/YYYY> to "
    "<MM/DD/YYYY>] [-g <group>] [-G <unixgroup>] [-a <allocated>] [-r <report>] [-j <jobname>] [-d <section>] [-c "
    "<class>] [-u <user>] [<filelist>]\nDate can be specified as MM/DD/YYYY or as MM/DD/YY.\n";

// A table row as the report lays it out: the key in 24 places, then right-aligned columns.
std::string resourceRow(const std::string& key, const std::string& steps, const std::string& not_run,
                        const std::string& cpu) {
    char buf[256];
    // A key longer than 24 characters is not cut; it pushes the columns after it to the right. The
    // last column ends the line without trailing blanks.
    std::snprintf(buf, sizeof buf, "%-24s %8s %8s %12s\n", key.c_str(), steps.c_str(), not_run.c_str(), cpu.c_str());
    return buf;
}
// Serves the average, maximum and minimum tables alike, which differ only in their headings and
// values. Times are passed as text, already rounded the way the report does it.
std::string throughputRow(const std::string& key, const std::string& steps, const std::string& q,
                          const std::string& r, const std::string& c) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%-24s %8s %12s %12s %12s\n", key.c_str(), steps.c_str(), q.c_str(), r.c_str(),
                  c.c_str());
    return buf;
}

HistoryRecord record(const char* step, const char* owner, const char* job_class, int64_t queued, int64_t dispatch,
                     int64_t end, int64_t user_usec, int64_t sys_usec, int state, std::vector<string> machines) {
    HistoryRecord r;
    r.step_id = step;
    // The job id is the step id without its last part: "c1.4.0" gives "c1.4", and the next line
    // makes "job4" of it. The -j selections rely on both forms.
    r.job_id = std::string(step).substr(0, std::string(step).rfind('.'));
    r.job_name = "job" + r.job_id.substr(r.job_id.rfind('.') + 1);
    r.owner = owner;
    r.unix_group = "users";
    // The group follows from the owner, so the group selections can be foretold from the owners:
    // grpA is alice, anyone else grpB.
    r.group = std::string(owner) == "alice" ? "grpA" : "grpB";
    r.job_class = job_class;
    r.account = "acct1";
    // Callers add offsets in 64 bits while the record holds 32-bit times, hence the casts. A
    // dispatch time of 0 stands for a step that never ran.
    r.queue_date = static_cast<int32_t>(queued);
    r.dispatch_time = static_cast<int32_t>(dispatch);
    r.end_time = static_cast<int32_t>(end);
    r.user_cpu_usec = user_usec;
    r.system_cpu_usec = sys_usec;
    r.state = state;
    r.allocated = std::move(machines);
    return r;
}

// Gives each test its own directory and a freshly written history, so a test may append to the
// file without touching the others.
class GnsummaryProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Built from local time, because the day and week keys and the date options are checked as
        // calendar dates. The first four records are queued on Tuesday 5 January, the last on
        // Thursday 7 January, both in the week that begins on Sunday the 3rd.
        const int64_t t0 = localInstant(2010, 1, 5, 10, 0), t1 = localInstant(2010, 1, 7, 9, 0);
        records = {
            // queue 60, run 600, CPU 120.5
            record("c1.1.0", "alice", "small", t0, t0 + 60, t0 + 660, 100000000, 20500000, Step::COMPLETED, {"node1.x"}),
            // queue 300, run 1200, CPU 300
            record("c1.2.0", "alice", "small", t0 + 100, t0 + 400, t0 + 1600, 300000000, 0, Step::COMPLETED,
                   {"node2.x"}),
            // removed while it waited
            record("c1.3.0", "alice", "big", t0 + 200, 0, t0 + 500, 0, 0, Step::REMOVED, {}),
            // queue 100, run 3600, CPU 3600
            record("c1.4.0", "bob", "big", t0 + 50, t0 + 150, t0 + 3750, 3000000000LL, 600000000, Step::COMPLETED,
                   {"node1.x", "node2.x"}),
            // queue 30, run 60, CPU 15
            record("c1.5.0", "bob", "small", t1, t1 + 30, t1 + 90, 10000000, 5000000, Step::COMPLETED, {"node2.x"}),
        };
        history = files.file("history");
        std::ofstream out(history);
        for (const HistoryRecord& r : records) out << r.toLine().str();
    }

    CommandResult run(const std::vector<std::string>& args) {
        // none.cfg is never created, so the program runs without a configuration and sees only the
        // history files named in its arguments.
        return CommandRun::run(CommandRun::program("gnsummary"), args, {"GANTR_CONFIG=" + files.file("none.cfg")});
    }

    TempDir files;
    std::string history;
    std::vector<HistoryRecord> records;
};

TEST_F(GnsummaryProgramTest, TablesOfUsersAndClassesAndTheirThroughput) {
    CommandResult r = run({"-d", "user", "-d", "class", history});
    EXPECT_EQ(r.status, 0) << r.out;
    // alice used 120.5 + 300 + 0 = 420.5 s, shown as 0:07:00 because the fraction is dropped, and
    // bob 3600 + 15 = 3615 s. The removed step counts under Steps and again under Not Run. By
    // class, small has 120.5 + 300 + 15 = 435.5 s, or 0:07:15.
    EXPECT_EQ(r.out, resourceRow("User", "Steps", "Not Run", "CPU Time") + resourceRow("alice", "3", "1", "0:07:00") +
                         resourceRow("bob", "2", "0", "1:00:15") + resourceRow("TOTAL", "5", "1", "1:07:15") + "\n" +
                         resourceRow("Class", "Steps", "Not Run", "CPU Time") +
                         resourceRow("big", "2", "1", "1:00:00") + resourceRow("small", "3", "0", "0:07:15") +
                         resourceRow("TOTAL", "5", "1", "1:07:15"));

    r = run({"-r", "throughput", "-d", "user", history});
    EXPECT_EQ(r.status, 0) << r.out;
    // Only steps that ran count here, so alice has 2 and not 3. Her average queue time is (60 +
    // 300) / 2 = 180 s and her average CPU time 420.5 / 2 = 210.25 s, shown as 0:03:30. For all
    // four steps the queue times add up to 490 s, and 490 / 4 = 122.5 s is shown as 0:02:02. The
    // one report name gives three tables, in the order average, maximum, minimum.
    EXPECT_EQ(r.out,
              throughputRow("User", "Steps", "Avg Queue", "Avg Run", "Avg CPU") +
                  throughputRow("alice", "2", "0:03:00", "0:15:00", "0:03:30") +
                  throughputRow("bob", "2", "0:01:05", "0:30:30", "0:30:07") +
                  throughputRow("TOTAL", "4", "0:02:02", "0:22:45", "0:16:48") + "\n" +
                  throughputRow("User", "Steps", "Max Queue", "Max Run", "Max CPU") +
                  throughputRow("alice", "2", "0:05:00", "0:20:00", "0:05:00") +
                  throughputRow("bob", "2", "0:01:40", "1:00:00", "1:00:00") +
                  throughputRow("TOTAL", "4", "0:05:00", "1:00:00", "1:00:00") + "\n" +
                  throughputRow("User", "Steps", "Min Queue", "Min Run", "Min CPU") +
                  throughputRow("alice", "2", "0:01:00", "0:10:00", "0:02:00") +
                  throughputRow("bob", "2", "0:00:30", "0:01:00", "0:00:15") +
                  throughputRow("TOTAL", "4", "0:00:30", "0:01:00", "0:00:15"));

    // Seconds in place of hours, minutes and seconds.
    r = run({"-r", "numeric", "-r", "resource", "-d", "user", history});
    // numeric changes only how times are written, so it needs a report beside it. The fraction is
    // dropped here too: 420.5 becomes 420 and 4035.5 becomes 4035.
    EXPECT_EQ(r.out, resourceRow("User", "Steps", "Not Run", "CPU Time") + resourceRow("alice", "3", "1", "420") +
                         resourceRow("bob", "2", "0", "3615") + resourceRow("TOTAL", "5", "1", "4035"));
}

TEST_F(GnsummaryProgramTest, SectionAndReportMasks) {
    // Reduces the output to one entry per table, taken from its heading row: the first word, a
    // slash and the 13 characters after "Steps". Those 13 tell the reports apart, for example "
    // Not Run    " from "    Avg Queue".
    auto tables = [](const std::string& out) {
        std::vector<std::string> heads;
        size_t at = 0;
        while (at < out.size()) {
            const size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end - at);
            if (has(line, "Steps")) heads.push_back(line.substr(0, line.find(' ')) + "/" +
                                                    line.substr(line.find("Steps") + 5, 13));
            // A last line without a newline ends the loop; otherwise the search goes on behind the
            // newline.
            at = end == std::string::npos ? out.size() : end + 1;
        }
        return heads;
    };
    const std::string res = "/  Not Run    ", avg = "/    Avg Queue", max = "/    Max Queue", min = "/    Min Queue";
    // The numbers beside the cases are option masks with one bit per choice. All eleven sections
    // give 2047, which is 2^11 - 1, and the three throughput tables give 0x1c = 4 + 8 + 16.
    // Without -d four sections are shown, and without -r the resource report. "ALL" shows that the
    // case of a value does not matter there.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> heads;
    } cases[] = {
        {{}, {"User" + res, "Group" + res, "Class" + res, "Account" + res}},  // masks 2 and 15
        {{"-d", "user", "-d", "class"}, {"User" + res, "Class" + res}},       // 5
        {{"-d", "ALL", "-r", "minthroughput"},
         {"User" + min, "Group" + min, "Class" + min, "Account" + min, "UnixGroup" + min, "Day" + min, "Week" + min,
          "Month" + min, "JobID" + min, "JobName" + min, "Allocated" + min}},  // 2047
        {{"-r", "throughput", "-d", "month"}, {"Month" + avg, "Month" + max, "Month" + min}},  // 0x1c
        {{"-r", "all", "-d", "day"}, {"Day" + res, "Day" + avg, "Day" + max, "Day" + min}},
        {{"-r", "numeric"}, {}},  // 1: no report asked for
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(history);
        const CommandResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.out;
        // Compares the full list in order, so a table too many, a missing one or a swapped pair
        // fails.
        EXPECT_EQ(tables(r.out), c.heads) << r.out;
    }
    // The day, week and month keys and the machines.
    CommandResult r = run({"-d", "day", "-d", "week", "-d", "month", "-d", "allocated", history});
    // The newline before and the blank after make the whole key match: "2010-01 " is found only in
    // the month row, not in 2010-01-05. Both days fall under the one week key 2010-01-03.
    for (const char* key : {"\n2010-01-05 ", "\n2010-01-07 ", "\n2010-01-03 ", "\n2010-01 "})
        EXPECT_TRUE(has(r.out, key)) << key << "\n" << r.out;
    // A step on two machines counts in full for each. node1.x gets 120.5 + 3600 = 3720.5 s, or
    // 1:02:00, and node2.x gets 300 + 3600 + 15 = 3915 s, or 1:05:15.
    EXPECT_TRUE(has(r.out, resourceRow("node1.x", "2", "0", "1:02:00"))) << r.out;
    EXPECT_TRUE(has(r.out, resourceRow("node2.x", "3", "0", "1:05:15"))) << r.out;
}

TEST_F(GnsummaryProgramTest, SelectionsAndDateRanges) {
    // Runs the selection with one table row per job and returns the ids that have a row. They come
    // back in the order of the records, not of the output, so the expected lists do not depend on
    // how the table is sorted.
    auto steps = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-d", "jobid"});
        args.push_back(history);
        const CommandResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<std::string> ids;
        for (const HistoryRecord& rec : records)
            if (has(r.out, "\n" + rec.job_id.str() + " ")) ids.push_back(rec.job_id.str());
        return ids;
    };
    typedef std::vector<std::string> Ids;
    EXPECT_EQ(steps({"-u", "bob"}), (Ids{"c1.4", "c1.5"}));
    EXPECT_EQ(steps({"-c", "big"}), (Ids{"c1.3", "c1.4"}));
    EXPECT_EQ(steps({"-g", "grpA", "-c", "small"}), (Ids{"c1.1", "c1.2"}));
    // The records all have the Unix group "users". Selecting nothing is no error: the status is
    // still 0.
    EXPECT_EQ(steps({"-G", "staff"}), (Ids{}));
    // -j takes a job id as well as a job name, as this line and the next show.
    EXPECT_EQ(steps({"-j", "c1.2"}), (Ids{"c1.2"}));
    EXPECT_EQ(steps({"-j", "job5"}), (Ids{"c1.5"}));
    EXPECT_EQ(steps({"-a", "node1.x"}), (Ids{"c1.1", "c1.4"}));
    EXPECT_EQ(steps({"-a", "node1"}), (Ids{"c1.1", "c1.4"}));  // the short name
    // Queued on 5 January; ended on 7 January; the whole range in two-digit years.
    EXPECT_EQ(steps({"-s", "01/05/2010", "to", "01/05/2010"}), (Ids{"c1.1", "c1.2", "c1.3", "c1.4"}));
    // "all" leaves the range open on that side. c1.4 ended on 5 January at 11:02:30, so only c1.5
    // is late enough.
    EXPECT_EQ(steps({"-e", "01/06/10", "to", "all"}), (Ids{"c1.5"}));
    EXPECT_EQ(steps({"-s", "all", "to", "all"}), (Ids{"c1.1", "c1.2", "c1.3", "c1.4", "c1.5"}));
    // Without "to" the range has no end: c1.5 is queued on the 7th, a day after the date given.
    EXPECT_EQ(steps({"-s", "01/06/2010"}), (Ids{"c1.5"}));
}

TEST_F(GnsummaryProgramTest, LongFormPrintsEachRecordAndNoTables) {
    // A copy of the first record with the detail fields filled in, so c1.1.0 stands in the file
    // twice, once in each form.
    HistoryRecord extended = records[0];
    extended.detail = true;
    extended.submit_host = "s1.x";
    extended.completion_code = 256;
    extended.priority = 60;
    extended.max_rss = 2048;
    // The temporary stream is closed at the end of this statement, so the line is in the file
    // before the program starts.
    std::ofstream(history, std::ios::app) << extended.toLine().str();
    CommandResult r = run({"-l", history});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, "TOTAL")) << r.out;
    size_t blocks = 0;
    for (size_t at = 0; (at = r.out.find("          Job ID: ", at)) != std::string::npos; ++at) ++blocks;
    // One block for each fixture record and one for the appended copy, six in all.
    EXPECT_EQ(blocks, records.size() + 1);
    for (const char* line : {"         Step ID: c1.3.0\n", "           State: Removed\n", "   Dispatch Time: (none)\n",
                             "       Allocated: node1.x node2.x\n", "        User CPU: 3000.000000\n",
                             "      System CPU: 20.500000\n"})
        EXPECT_TRUE(has(r.out, line)) << line << r.out;
    // The appended record does have a submitting host; without -x the long form leaves it out.
    EXPECT_FALSE(has(r.out, "Submit Host")) << r.out;
    // -x shows the extended fields where the record has them.
    r = run({"-l", "-x", "-u", "alice", history});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "     Submit Host: s1.x\n Completion Code: 256\n        Priority: 60\n"
                           "         Max RSS: 2048 kilobytes\n"))
        << r.out;
}

TEST_F(GnsummaryProgramTest, LinesThatDoNotReadAreSkippedAndNamed) {
    {
        // The inner block closes the stream, and so writes it out, before the program reads the
        // file.
        std::ofstream out(history, std::ios::app);
        out << "2|c1.9|c1.9.0\n";                                                      // line 6
        // 30 characters reach just to the end of "users", so the line stops after the Unix group.
        out << records[0].toLine().str().substr(0, 30) << "\n";                        // line 7: cut
        out << "1|" << std::string(HistoryRecord::kMaxText + 1, 'a') << "|x|x|x|x|x|x|x|0|0|0|8|0.000000|0.000000|0|0\n";
        out << "1|c1.8|c1.8.0|n|o|g|g|c|a|0|0|0|8|0.000000|0.000000|99999|0\n";        // line 9: machines
        out << "1|c1.7|c1.7.0|n|o|g|g|c|a|0|0|0|8|0.000000|0.000000|0|0|extra\n";       // line 10
        out << "1|c1.6|c1.6.0|n%G1|o|g|g|c|a|0|0|0|8|0.000000|0.000000|0|0\n";          // line 11: escape
        // A readable line among the broken ones shows that reading goes on after a refusal.
        out << records[4].toLine().str();                                               // line 12
        out << records[4].toLine().str().substr(0, 20);                                 // line 13: no end
    }
    const CommandResult r = run({"-d", "user", history});
    // Skipped lines do not change the exit status.
    EXPECT_EQ(r.status, 0) << r.out;
    for (int line = 6; line <= 13; ++line) {
        if (line == 12) continue;
        EXPECT_TRUE(has(r.out, "gnsummary: " + history + ", line " + std::to_string(line) + ": skipped: "))
            << line << "\n" << r.out;
    }
    EXPECT_FALSE(has(r.out, ", line 12:")) << r.out;
    EXPECT_TRUE(has(r.out, "version \"2\" is not one this reader knows")) << r.out;
    EXPECT_TRUE(has(r.out, "the machine count is out of range")) << r.out;
    // The lines that read count: bob's third step.
    EXPECT_TRUE(has(r.out, resourceRow("bob", "3", "0", "1:00:30"))) << r.out;
}

TEST_F(GnsummaryProgramTest, OptionsRefusalsAndExitStatuses) {
    // Usage that was asked for ends with status 0, and a refusal with 1. An unknown value for -d
    // or -r is answered with the list of valid ones in place of the usage.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // the whole output
    } cases[] = {
        {{"-?"}, 0, kUsage},
        {{"-u", "-?x", history}, 0, kUsage},  // "-?" as an option's value
        {{history, "-?"}, 0, kUsage},
        {{"-q"}, 1, kUsage},
        {{"-u"}, 1, kUsage},
        {{"-d", "foo", history}, 1,
         "gnsummary: 2512-318 foo is not a valid option for the -d flag.\nValid options are: all, user, group, class, "
         "account, unixgroup, day, week,\n month, jobid, jobname, allocated.\n"},
        {{"-r", "speed", history}, 1,
         "gnsummary: 2512-311 speed is not a valid option for the -r flag.\nValid options are: all, resource, "
         "throughput, avgthroughput,\n minthroughput, maxthroughput, numeric.\n"},
        {{"-s", "01/02/2010", "to", "01/01/2010", history}, 1,
         std::string("gnsummary: 2512-313 The date range specified is not valid.\n") + kUsage},
        {{"-e", "01/01/2010", "to"}, 1, std::string("gnsummary: 2512-312 Missing date for -s or -e flag\n") + kUsage},
        {{"-s", "01/01/2010", "to", ""}, 1, std::string("gnsummary: 2512-312 Missing date for -s or -e flag\n") + kUsage},
        {{"-s", "yesterday", history}, 1, kUsage},
        {{"-s", "01/01/2100", history}, 1, kUsage},
        {{"-e", "02/30/2010", history}, 1,
         std::string("gnsummary: 2512-125 Unable to convert \"date = 023010000000\" to a valid date/time format.\n") +
             kUsage},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        // Adds the arguments to a failure's message, since the loop alone would not tell which
        // case failed.
        SCOPED_TRACE(what);
        const CommandResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out, c.out);
    }
    // A file that does not exist ends the command with status 1; the files before it were read.
    const CommandResult r = run({history, files.file("missing")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "gnsummary: The history file " + files.file("missing") + " cannot be opened: ")) << r.out;
    // No table is printed, not even for the readable file named first.
    EXPECT_FALSE(has(r.out, "TOTAL")) << r.out;
    // Without a configuration there is no local history file.
    const CommandResult local = run({});
    EXPECT_EQ(local.status, 1) << local.out;
    // -H: the usage, the option help and the date line.
    const CommandResult help = run({"-H"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 matches only at the very start, so this checks how the help begins and
    // leaves the option texts after it free to change.
    EXPECT_EQ(help.out.rfind(std::string(kUsage).substr(0, std::string(kUsage).find('\n') + 1) + "\nOptions:\n", 0),
              0u)
        << help.out;
    EXPECT_TRUE(has(help.out, "ACCT = A_ON A_DETAIL")) << help.out;
    const CommandResult version = run({"-v"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("gnsummary ", 0), 0u) << version.out;
}

}  // namespace
