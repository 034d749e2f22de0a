// The scheduling-cycle benchmark's fixture: its workload reader, the refusal of a malformed
// workload by gantrel-cycle, and a small cell driven through the central manager's own cycle,
// start order acknowledgements and job-state reports until every step completed.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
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

// The program names the file and line and exits 1.
TEST(Workload, GantrelCycleRefusesAMalformedLineWithFileAndLine) {
    TempDir dir;
    const std::string path = dir.file("bad.txt");
    std::ofstream(path) << "1 10 1 5\n2 9 x 5\n";
    const std::string cmd = std::string("'") + GANTREL_CYCLE_PROGRAM + "' --workload '" + path +
                            "' --nodes 4 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "gantrel-cycle: " + path + ":2: bad node count: 2 9 x 5\n");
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

}  // namespace
