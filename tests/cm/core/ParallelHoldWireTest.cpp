// Parallel steps that gather their machines over several cycles, end to end: the real
// Gantr_negotiator, started and configured as a daemon, with two stand-in execution machines of
// one initiator each and the stand-in job-queue daemon. A step below its minimum holds the
// machines it gathered only for the parallel-hold interval (NEGOTIATOR_PARALLEL_HOLD), so two
// steps that each need every machine cannot keep each other waiting.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/OneMachineCluster.h"
#include "support/Waiting.h"

namespace {

class ParallelHoldWireTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        cm_debug = "D_FULLDEBUG D_COMMAND D_SCHED D_MACHINE";
        nodes = {"gn-node-a", "gn-node-b"};
        node_lines =
            "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n    START = TRUE\n"
            "    MAX_STARTERS = 1\n    max_dstg_starters = 0\n    class = small(1)\n";
        // gn-node-b comes up while the test runs.
        nodes_at_start = 1;
        // A step submitted later ranks first.
        startCluster("SYSPRIO = QDate\nNEGOTIATOR_PARALLEL_HOLD = 5\n");
    }

    static constexpr const char* kWide = "#GN job_type = parallel\n#GN node_min = 2\n#GN node_max = 2\n";
};

}  // namespace

// The first step gathers gn-node-a and waits for a second machine. The second step, which ranks
// first, cannot have gn-node-a (its one initiator is held) and takes gn-node-b when that comes
// up: each holds the machine the other needs. When the first step's hold passes it lets
// gn-node-a go, the second step takes it and runs, and then the first one has both machines.
TEST_F(ParallelHoldWireTest, TwoStepsThatEachNeedEveryMachineBothComplete) {
    const std::string first = submit("first", kWide);
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(cmLogs("Machine gn-node-a assigned to step " + first + ".0 as processor 1.\n")) << cm.logText();

    // The queue dates are seconds: the second step is queued in a later one.
    const time_t held = time(nullptr);
    ASSERT_TRUE(waitUntil([&] { return time(nullptr) > held; }, kWaitMs));
    const std::string second = submit("second", kWide);
    ASSERT_FALSE(second.empty());
    startNode("gn-node-b");
    if (HasFatalFailure()) return;

    ASSERT_TRUE(cmLogs("Released processors held by step " + first + ".0\n")) << cm.logText();
    for (const std::string& step : {second + ".0", first + ".0"}) {
        EXPECT_TRUE(cmLogs("Machine gn-node-a assigned to step " + step + " as processor ")) << cm.logText();
        EXPECT_TRUE(cmLogs("Machine gn-node-b assigned to step " + step + " as processor ")) << cm.logText();
        EXPECT_TRUE(cmLogs("Step " + step + " enqueued COMPLETED; completion code ")) << cm.logText()
                                                                                      << schedd.logText();
    }
    // The second step ran first: it had both machines while the first one waited.
    const std::string log = cm.logText();
    EXPECT_LT(log.find("Step " + second + ".0 enqueued COMPLETED"), log.find("Step " + first + ".0 enqueued COMPLETED"))
        << log;
}
