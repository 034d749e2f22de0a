// The scheduling-cycle benchmark's fixture: its workload reader, the refusal of a malformed
// workload or an unknown scheduler by gantrel-cycle, and a small cell driven through the central
// manager's own cycle (the default one, then the backfill pass), start order acknowledgements and
// job-state reports until every step completed.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/SchedCycle.h"
#include "support/TempDir.h"

namespace {

struct BadLine {
    const char* name;
    const char* text;
    const char* error;  // what the error starts with
};

class MalformedWorkload : public ::testing::TestWithParam<BadLine> {};

TEST_P(MalformedWorkload, IsRefusedWithItsLine) {
    std::vector<SchedCycle::WorkStep> steps;
    std::string error;
    EXPECT_FALSE(SchedCycle::parseWorkload(GetParam().text, "w.txt", steps, error));
    EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
    EXPECT_TRUE(steps.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedWorkload,
    ::testing::Values(BadLine{"three_fields", "# h\n1 10 1 5\n2 9 1\n", "w.txt:3: expected"},
                      BadLine{"five_fields", "1 10 1 5 7\n", "w.txt:1: expected"},
                      BadLine{"word", "1 10 one 5\n", "w.txt:1: bad node count"},
                      BadLine{"zero_nodes", "1 10 0 5\n", "w.txt:1: bad node count"},
                      BadLine{"negative_limit", "1 10 1 -5\n", "w.txt:1: bad time limit"},
                      BadLine{"trailing_junk", "1 10x 1 5\n", "w.txt:1: bad priority"},
                      BadLine{"huge_id", "99999999999 1 1 5\n", "w.txt:1: bad id"},
                      BadLine{"only_comments", "# header\n\n", "w.txt: no step"}),
    [](const ::testing::TestParamInfo<BadLine>& i) { return std::string(i.param.name); });

TEST(Workload, CommentsAndBlankLinesAreSkippedAndFileOrderKept) {
    std::vector<SchedCycle::WorkStep> steps;
    std::string error;
    ASSERT_TRUE(SchedCycle::parseWorkload("# id priority nodes time_limit_min\n\n7 100 16 120\n3 99 1 5\n", "w",
                                          steps, error))
        << error;
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].id, 7);
    EXPECT_EQ(steps[0].priority, 100);
    EXPECT_EQ(steps[0].nodes, 16);
    EXPECT_EQ(steps[0].limit_min, 120);
    EXPECT_EQ(steps[1].id, 3);
}

// gantrel-cycle's output (both streams) and exit status with these arguments after the workload.
std::pair<std::string, int> gantrelCycle(const std::string& workload, const std::string& args) {
    const std::string cmd = std::string("'") + GANTREL_CYCLE_PROGRAM + "' --workload '" + workload + "' " + args +
                            " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {"popen failed", -1};
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The program names the file and line and exits 1.
TEST(Workload, GantrelCycleRefusesAMalformedLineWithFileAndLine) {
    TempDir dir;
    const std::string path = dir.file("bad.txt");
    std::ofstream(path) << "1 10 1 5\n2 9 x 5\n";
    auto [out, status] = gantrelCycle(path, "--nodes 4");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "gantrel-cycle: " + path + ":2: bad node count: 2 9 x 5\n");
}

// A scheduler other than builtin or backfill: the usage, exit 1, no run.
TEST(Workload, GantrelCycleRefusesAnUnknownSchedulerWithItsUsage) {
    TempDir dir;
    const std::string path = dir.file("w.txt");
    std::ofstream(path) << "1 10 1 5\n";
    auto [out, status] = gantrelCycle(path, "--nodes 4 --sched fifo");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "usage: gantrel-cycle --workload FILE --nodes N [--sched builtin|backfill]\n");
}

// Four machines; the queue in file order: one node, two nodes, four nodes, one node. The first
// cycle starts the first two and gives the last free machine to the four-node step, which holds
// it; nothing after it starts (strict order). The drain runs every step to completion through
// the acknowledgement, JobStarted and JobCompleted.
TEST(SmallCell, TheFirstCycleKeepsTheQueueOrderAndTheDrainCompletesEveryStep) {
    std::vector<SchedCycle::WorkStep> steps;
    std::string error;
    ASSERT_TRUE(SchedCycle::parseWorkload("1 4 1 5\n2 3 2 5\n3 2 4 30\n4 1 1 5\n", "w", steps, error)) << error;
    {
        SchedCycle s(4, steps);
        SchedCycle::Cycle first = s.cycle();
        EXPECT_EQ(first.started, 2);
        EXPECT_EQ(first.tested, 4);
        EXPECT_EQ(s.idle(), 2);
        EXPECT_EQ(s.nextDue(), s.now() + SchedCycle::run_s);
        // Every machine is busy or held: nothing starts until a step completes.
        SchedCycle::Cycle busy = s.cycle();
        EXPECT_EQ(busy.started, 0);
        EXPECT_EQ(busy.tested, 0);
        s.advance(SchedCycle::run_s);
        EXPECT_EQ(s.completeDue(), 2);
        EXPECT_EQ(s.completed(), 2);
    }
    SchedCycle::Run r = SchedCycle::measure(4, steps);
    EXPECT_EQ(r.first_started, 2);
    EXPECT_EQ(r.started, 4);
    EXPECT_EQ(r.completed, 4);
    // One second for the first two, one for the wide step, one for the last.
    EXPECT_EQ(r.all_started_s, 2);
    EXPECT_EQ(r.all_done_s, 3);
    const std::string line = SchedCycle::summary("gantrel-cycle", 4, steps, r);
    EXPECT_EQ(line.rfind("gantrel-cycle nodes=4 jobs=4 sched=builtin start_per_s=2.0 ", 0), 0u) << line;
    EXPECT_NE(line.find(" run=true submit_mode=inproc "), std::string::npos) << line;
}

// The backfill pass over four free machines and the queue one node (5 min), two nodes (5 min),
// four nodes (30 min), then one node with the case's limit. The first pass decides all four: it
// starts the first two, makes the four-node step the top dog (it waits for both to end, 5 min
// on), and starts the last step only when its limit ends by then. The drain runs every step to
// completion through the same reports.
struct BackfillCase {
    const char* name;
    int last_limit_min;
    int first_started;
    int first_waiting;
    double all_started_s;
};

class BackfillCell : public ::testing::TestWithParam<BackfillCase> {};

TEST_P(BackfillCell, TheFirstPassDecidesEveryStepAndBackfillsOnlyWhatEndsBeforeTheTopDog) {
    const BackfillCase& c = GetParam();
    std::vector<SchedCycle::WorkStep> steps;
    std::string error;
    const std::string text = "1 4 1 5\n2 3 2 5\n3 2 4 30\n4 1 1 " + std::to_string(c.last_limit_min) + "\n";
    ASSERT_TRUE(SchedCycle::parseWorkload(text, "w", steps, error)) << error;
    {
        SchedCycle s(4, steps, SchedCycle::Sched::Backfill);
        SchedCycle::Cycle first = s.cycle();
        EXPECT_EQ(first.decided, 4);
        EXPECT_EQ(first.started, c.first_started);
        EXPECT_EQ(first.top_dogs, 1);
        EXPECT_EQ(s.idle(), 4 - c.first_started);
        // The top dog's machines are taken: nothing more starts until a step completes.
        SchedCycle::Cycle busy = s.cycle();
        EXPECT_EQ(busy.started, 0);
        EXPECT_GE(busy.decided, 1);
    }
    SchedCycle::Run r = SchedCycle::measure(4, steps, SchedCycle::Sched::Backfill);
    EXPECT_EQ(r.bf_first_depth, 4);
    EXPECT_EQ(r.first_started, c.first_started);
    EXPECT_EQ(r.bf_first_top_dogs, 1);
    EXPECT_EQ(r.bf_first_waiting, c.first_waiting);
    EXPECT_EQ(r.started, 4);
    EXPECT_EQ(r.completed, 4);
    EXPECT_EQ(r.all_started_s, c.all_started_s);
    EXPECT_GE(r.bf_cycles, 2);
    EXPECT_EQ(r.bf_cycles, r.main_cycles);
    const std::string line = SchedCycle::summary("gantrel-cycle", 4, steps, r);
    EXPECT_EQ(line.rfind("gantrel-cycle nodes=4 jobs=4 sched=backfill ", 0), 0u) << line;
    for (const std::string key : {" bf_first_cycle_us=", " bf_cycle_us_mean=", " bf_cycles=", " main_cycle_us_mean=",
                                  " start_per_s_ceiling=", " all_started_s=", " ctld_rss_peak_mb="})
        EXPECT_NE(line.find(key), std::string::npos) << key << " in " << line;
    EXPECT_NE(line.find(" bf_first_depth=4 bf_first_started=" + std::to_string(c.first_started) +
                        " bf_first_top_dogs=1 bf_first_waiting=" + std::to_string(c.first_waiting) + " "),
              std::string::npos)
        << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackfillCell,
    ::testing::Values(
        // Ends with the first two: backfilled at once; the top dog starts a second later.
        BackfillCase{"EndsBeforeTheTopDog", 5, 3, 0, 1},
        // Would hold a machine past the top dog's start: it waits, and starts after the top dog.
        BackfillCase{"EndsAfterTheTopDog", 60, 2, 1, 2}),
    [](const ::testing::TestParamInfo<BackfillCase>& i) { return std::string(i.param.name); });

}  // namespace
