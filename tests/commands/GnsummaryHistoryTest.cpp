// The history record: its line, the lines it refuses, the record of an ended step and the
// appending of lines by writers side by side.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/HistoryRecord.h"
#include "job/GnMachine.h"
#include "support/TempDir.h"
#include "support/WireJob.h"

namespace {

// Builds records by hand and puts them through the three ways a record is used: to a line and back
// with toLine and fromLine, out of a live job step with ofStep, and into a shared file with
// appendHistoryLine. sample() supplies the base record that the tests change as they need, and
// expectSame() judges a round trip. The refusal test works the other way, from raw text that
// fromLine has to reject with a reason. The writer test joins the parts, since it reads back with
// fromLine what two threads appended.
HistoryRecord sample() {
    HistoryRecord r;
    r.job_id = "c1.example.12";
    r.step_id = "c1.example.12.0";
    r.job_name = "a|b%c\nd";  // every byte the form escapes
    r.owner = "alice";
    r.unix_group = "users";
    r.group = "grpA";
    r.job_class = "small";
    // An empty text still takes its place in the line, so the expected line shows two bars in a
    // row between the class and the queue date.
    r.account = "";
    r.queue_date = 1262682000;
    r.dispatch_time = 1262682060;
    r.end_time = 1262682660;
    r.state = 8;
    r.allocated = {"node1.x", "node2.x"};
    // One microsecond over 100 seconds shows that the fraction keeps its leading zeros: the line
    // must read 100.000001, not 100.1.
    r.user_cpu_usec = 100000001;
    r.system_cpu_usec = 20500000;
    return r;
}

// Compares field by field, so a failure names the field that was lost. A field added to the record
// needs a line here too, or the round trip passes without it.
void expectSame(const HistoryRecord& a, const HistoryRecord& b) {
    EXPECT_EQ(a.job_id, b.job_id);
    EXPECT_EQ(a.step_id, b.step_id);
    EXPECT_EQ(a.job_name, b.job_name);
    EXPECT_EQ(a.owner, b.owner);
    EXPECT_EQ(a.unix_group, b.unix_group);
    EXPECT_EQ(a.group, b.group);
    EXPECT_EQ(a.job_class, b.job_class);
    EXPECT_EQ(a.account, b.account);
    EXPECT_EQ(a.queue_date, b.queue_date);
    EXPECT_EQ(a.dispatch_time, b.dispatch_time);
    EXPECT_EQ(a.end_time, b.end_time);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.allocated, b.allocated);
    EXPECT_EQ(a.user_cpu_usec, b.user_cpu_usec);
    EXPECT_EQ(a.system_cpu_usec, b.system_cpu_usec);
    EXPECT_EQ(a.detail, b.detail);
    EXPECT_EQ(a.submit_host, b.submit_host);
    EXPECT_EQ(a.completion_code, b.completion_code);
    EXPECT_EQ(a.priority, b.priority);
    EXPECT_EQ(a.max_rss, b.max_rss);
}

TEST(GnsummaryHistoryTest, RecordsSurviveTheirLine) {
    HistoryRecord plain = sample();
    HistoryRecord detailed = sample();
    // The flag is what puts the four fields below into the line. In the plain record they keep
    // their defaults, and the record read back must hold those same defaults.
    detailed.detail = true;
    detailed.submit_host = "s1";
    detailed.completion_code = -3;
    detailed.priority = 50;
    // Larger than 32 bits can hold, so a narrower type on the way out or back would show.
    detailed.max_rss = 123456789012LL;
    HistoryRecord bare;  // no machines, never ran
    for (const HistoryRecord* r : {&plain, &detailed, &bare}) {
        const string line = r->toLine();
        ASSERT_GT(line.length(), 0);
        EXPECT_EQ(line[line.length() - 1], '\n');
        // The closing newline must be the only one, because the file is split into records at
        // newlines. The raw newline in the sample's job name would otherwise break its record in
        // two.
        EXPECT_EQ(std::string(line.c_str(), line.length() - 1).find('\n'), std::string::npos);
        HistoryRecord got;
        string why;
        ASSERT_TRUE(got.fromLine(line.c_str(), line.length(), why)) << why << "\n" << line;
        expectSame(*r, got);
    }
    // A text longer than a reader takes is cut to that length.
    HistoryRecord named = sample();
    named.job_name = std::string(HistoryRecord::kMaxText + 500, 'n');
    HistoryRecord got;
    string why;
    const string line = named.toLine();
    ASSERT_TRUE(got.fromLine(line.c_str(), line.length(), why)) << why;
    // The cut is made by toLine: fromLine refuses a text of kMaxText + 1 bytes, as the refusal
    // test shows, so an uncut name would make the whole record unreadable.
    EXPECT_EQ(got.job_name, std::string(HistoryRecord::kMaxText, 'n'));
    // Pins the format byte for byte: the version first, then the fields in order with | as %7C, %
    // as %25 and newline as %0A, the machine count 2 before the two names, and the detail flag 0
    // last.
    EXPECT_EQ(plain.toLine(), "1|c1.example.12|c1.example.12.0|a%7Cb%25c%0Ad|alice|users|grpA|small||1262682000|"
                              "1262682060|1262682660|8|100.000001|20.500000|2|node1.x|node2.x|0\n");
}

TEST(GnsummaryHistoryTest, LinesThatDoNotReadAreRefused) {
    // The good line is read first, so that a refusal below comes from the damage done to it and
    // not from the base line. It has no newline at its end, which fromLine accepts.
    const std::string ok = "1|j|j.0|n|o|u|g|c|a|10|20|30|8|1.000000|2.000000|1|m|0";
    HistoryRecord r;
    string why;
    ASSERT_TRUE(r.fromLine(ok.c_str(), ok.size(), why)) << why;
    // Several cases are cut from the good line: substr(1) drops the version, size() - 4 drops
    // "|m|0" so that the machine count 1 has no name after it, and substr(3) drops "1|j" so that a
    // longer first text can take its place. 2147483648 is one more than a signed 32-bit time can
    // hold.
    struct Bad {
        const char* what;
        std::string line;
    } bad[] = {
        {"unknown version", "2" + ok.substr(1)},
        {"no version", ok.substr(1)},
        {"cut short", ok.substr(0, ok.size() - 4)},
        {"cut in the fixed fields", "1|j|j.0|n"},
        {"a field past its end", ok + "|x"},
        {"a text too long", "1|" + std::string(HistoryRecord::kMaxText + 1, 'j') + ok.substr(3)},
        {"an escape too long", "1|" + std::string(HistoryRecord::kMaxText / 3 + 1, 'x') + "%41%41%41" +
                                   std::string(2 * HistoryRecord::kMaxText / 3, 'y') + ok.substr(3)},
        {"a broken escape", "1|j%4|j.0|n|o|u|g|c|a|10|20|30|8|1.000000|2.000000|1|m|0"},
        {"a machine count past the fields", "1|j|j.0|n|o|u|g|c|a|10|20|30|8|1.000000|2.000000|5|m|0"},
        {"a machine count out of range", "1|j|j.0|n|o|u|g|c|a|10|20|30|8|1.000000|2.000000|4097|m|0"},
        {"a negative machine count", "1|j|j.0|n|o|u|g|c|a|10|20|30|8|1.000000|2.000000|-1|m|0"},
        {"a time that is no number", "1|j|j.0|n|o|u|g|c|a|1x|20|30|8|1.000000|2.000000|1|m|0"},
        {"a time past 32 bits", "1|j|j.0|n|o|u|g|c|a|2147483648|20|30|8|1.000000|2.000000|1|m|0"},
        {"a CPU time without its microseconds", "1|j|j.0|n|o|u|g|c|a|10|20|30|8|1|2.000000|1|m|0"},
        {"a detail flag other than 0 or 1", "1|j|j.0|n|o|u|g|c|a|10|20|30|8|1.000000|2.000000|1|m|2"},
        {"detail fields missing", "1|j|j.0|n|o|u|g|c|a|10|20|30|8|1.000000|2.000000|1|m|1|s|0"},
        {"a line past its limit", ok + std::string(HistoryRecord::kMaxLine, ' ')},
        {"an empty line", ""},
    };
    for (const Bad& b : bad) {
        HistoryRecord x;
        string reason;
        EXPECT_FALSE(x.fromLine(b.line.c_str(), b.line.size(), reason)) << b.what;
        EXPECT_FALSE(reason.empty()) << b.what;
    }
}

TEST(GnsummaryHistoryTest, RecordOfAnEndedStep) {
    Job* job = makeWireJob("c1.example.12", "c1.example", "alice", "small");
    // Two groups meet in the record: the job's group becomes unix_group, and the step's group_name
    // becomes group. Different values here would reveal a swap.
    job->group = "users";
    job->queued = 1262682000;
    job->submitHost = "s1.example";
    UiLink<JobStep>* cursor = nullptr;
    Step* step = static_cast<Step*>(job->steps().getFirstJobStep(cursor));
    ASSERT_NE(step, nullptr);
    step->stepVars()->group_name = "grpA";
    step->stepVars()->account = "acct1";
    step->stepVars()->priority = 70;
    step->dispatch_time = 1262682060;
    step->completion_date = 1262682660;
    step->completion_code = 256;
    step->state_code = Step::COMPLETED;
    rusage64 u;
    // Seconds and microseconds are joined into one count: 100 s and 5 us give 100000005, and 20 s
    // and 500000 us give 20500000.
    u.ru_utime_sec = 100;
    u.ru_utime_usec = 5;
    u.ru_stime_sec = 20;
    u.ru_stime_usec = 500000;
    u.ru_maxrss = 4096;
    step->step_rusage = u;
    std::vector<GnMachine*> machines;
    for (const char* name : {"node2.x", "node1.x"}) {
        auto* m = new GnMachine;
        // The test takes its own reference before the node sees the machine and gives it back only
        // after the job is released.
        m->get_ref("test");
        m->setName(name);
        machines.push_back(m);
    }
    UiLink<Node>* nc = nullptr;
    Node* node = step->nodes().next(nc);
    ASSERT_NE(node, nullptr);
    Node::machine_cursor_t mc = nullptr;
    for (GnMachine* m : machines) node->addMachine(m, mc);
    node->addMachine(machines[0], mc);  // a machine listed once however often it is assigned

    const HistoryRecord r = HistoryRecord::ofStep(*step, false);
    EXPECT_EQ(r.job_id, "c1.example.12");
    EXPECT_EQ(r.step_id, "c1.example.12.0");
    EXPECT_EQ(r.job_name, "c1.example.12");
    EXPECT_EQ(r.owner, "alice");
    EXPECT_EQ(r.unix_group, "users");
    EXPECT_EQ(r.group, "grpA");
    EXPECT_EQ(r.job_class, "small");
    EXPECT_EQ(r.account, "acct1");
    EXPECT_EQ(r.queue_date, 1262682000);
    EXPECT_EQ(r.dispatch_time, 1262682060);
    EXPECT_EQ(r.end_time, 1262682660);
    EXPECT_EQ(r.state, Step::COMPLETED);
    // The names stand in the order of assignment, not sorted: node2.x was added first. Its second
    // assignment adds nothing.
    EXPECT_EQ(r.allocated, (std::vector<string>{"node2.x", "node1.x"}));
    EXPECT_EQ(r.user_cpu_usec, 100000005);
    EXPECT_EQ(r.system_cpu_usec, 20500000);
    EXPECT_FALSE(r.detail);
    // The same step once more with the detail flag set; only now are the submitting host,
    // completion code, priority and peak memory checked.
    const HistoryRecord d = HistoryRecord::ofStep(*step, true);
    EXPECT_TRUE(d.detail);
    EXPECT_EQ(d.submit_host, "s1.example");
    EXPECT_EQ(d.completion_code, 256);
    EXPECT_EQ(d.priority, 70);
    EXPECT_EQ(d.max_rss, 4096);
    job->rel_ref(nullptr);
    for (GnMachine* m : machines) m->rel_ref("test");
}

TEST(GnsummaryHistoryTest, WritersSideBySideNeverMixTheirLines) {
    TempDir dir;
    const string path = dir.file("history");
    const mode_t old = umask(077);  // the file's mode is its own, whatever the writer's mask
    constexpr int kLines = 300;
    auto writer = [&](const char* owner) {
        HistoryRecord r = sample();
        r.owner = owner;
        // Lines of several kilobytes.
        r.allocated.clear();
        for (int m = 0; m < 300; ++m) r.allocated.push_back("node-" + std::to_string(m) + ".example");
        for (int i = 0; i < kLines; ++i) {
            // The queue date serves as a sequence number, so the reader can tell a lost, repeated
            // or reordered line of each owner.
            r.queue_date = i;
            string why;
            EXPECT_EQ(appendHistoryLine(path, r.toLine(), why), 0) << why;
        }
    };
    std::thread a(writer, "alice"), b(writer, "bob");
    a.join();
    b.join();
    // The mask belongs to the whole process, so it is set before the threads start and put back
    // only when both have ended.
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // With the mask 077, a file merely created with 0644 would end up as 0600, so this fails
    // unless the mode is set regardless of the mask.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::ifstream in(path.str());
    // An owner not yet seen starts at 0, and each line read moves that owner's count on by one:
    // the third line of bob must carry queue date 2, however many lines of alice lie between.
    std::map<std::string, int> next;
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        HistoryRecord r;
        string why;
        ASSERT_TRUE(r.fromLine(line.c_str(), line.size(), why)) << why;
        EXPECT_EQ(r.queue_date, next[r.owner.str()]++);  // each writer's lines whole and in order
    }
    EXPECT_EQ(lines, 2 * kLines);

    // A link in the file's place is not followed.
    const string link = dir.file("link");
    // The target does not exist, so a writer that followed the link would create it. The access
    // check below proves that it did not.
    ASSERT_EQ(symlink(dir.file("target").c_str(), link.c_str()), 0);
    string why;
    EXPECT_EQ(appendHistoryLine(link, sample().toLine(), why), -1);
    EXPECT_FALSE(why.empty());
    EXPECT_NE(access(dir.file("target").c_str(), F_OK), 0);
    // Nor is anything but a plain file written.
    EXPECT_EQ(appendHistoryLine(dir.path(), sample().toLine(), why), -1);
}

}  // namespace
