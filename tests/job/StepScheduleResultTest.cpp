#include <gtest/gtest.h>

#include <thread>

#include "job/Step.h"
#include "job/StepScheduleResult.h"

namespace {

// Makes a result current for the test and takes it away again.
struct CurrentResult : ::testing::Test {
    CurrentResult() { StepScheduleResult::setCurrent(&result); }
    ~CurrentResult() override { StepScheduleResult::setCurrent(nullptr); }
    StepScheduleResult result;
};

TEST_F(CurrentResult, ResultsGoToTheMachineLastOpenedInTheOrderStored) {
    StepScheduleResult::storeMachineResult(1, "before any machine %d\n", 1);
    EXPECT_TRUE(result.machineResults().empty());

    StepScheduleResult::setupMachineScheduleResult("node1");
    StepScheduleResult::storeMachineResult(720, "type %s does not match %s\n", "RSET_NONE", "RSET_MCM_AFFINITY");
    StepScheduleResult::setupMachineScheduleResult("node2");
    StepScheduleResult::storeMachineResult(815, "tasks = %d, needed = %d .\n", 0, 4);
    StepScheduleResult::setupMachineScheduleResult("node3");
    StepScheduleResult::setupMachineScheduleResult("node1");
    StepScheduleResult::storeMachineResult(796, "plain text\n");

    ASSERT_EQ(result.machineResults().size(), 3u);
    const std::vector<StepScheduleResult::MachineResult>* one = result.machineResult("node1");
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->size(), 2u);
    EXPECT_EQ((*one)[0].number, 720);
    EXPECT_EQ((*one)[0].text, string("type RSET_NONE does not match RSET_MCM_AFFINITY\n"));
    EXPECT_EQ((*one)[1].number, 796);
    EXPECT_EQ((*one)[1].text, string("plain text\n"));
    ASSERT_NE(result.machineResult("node2"), nullptr);
    EXPECT_EQ((*result.machineResult("node2"))[0].text, string("tasks = 0, needed = 4 .\n"));
    ASSERT_NE(result.machineResult("node3"), nullptr);
    EXPECT_TRUE(result.machineResult("node3")->empty());
    EXPECT_EQ(result.machineResult("node4"), nullptr);
}

TEST_F(CurrentResult, AnotherThreadsChecksDoNotRecordIntoThisThreadsResult) {
    StepScheduleResult::setupMachineScheduleResult("node1");
    std::thread([] {
        StepScheduleResult::setupMachineScheduleResult("node9");
        StepScheduleResult::storeMachineResult(720, "elsewhere %d\n", 9);
    }).join();
    ASSERT_EQ(result.machineResults().size(), 1u);
    EXPECT_TRUE(result.machineResult("node1")->empty());
}

// The global result keeps the latest one stored; the tasks met belong to the open machine; the
// transfer hands the global text to the step's messages and leaves the result empty.
TEST_F(CurrentResult, TheGlobalResultAndTheTasksMetTravelToTheStep) {
    StepScheduleResult::storeMachineTasksMet(3);  // no machine open yet
    StepScheduleResult::storeGlobalScheduleResult(714, "Not enough %s to start step %s, available = %d, needed = %d\n",
                                                  "machines", "h.1.0", 1, 2);
    StepScheduleResult::storeGlobalScheduleResult(714, "Not enough %s to start step %s, available = %d, needed = %d\n",
                                                  "idle machines", "h.1.0", 0, 2);
    StepScheduleResult::setupMachineScheduleResult("node1");
    StepScheduleResult::storeMachineTasksMet(4);
    StepScheduleResult::setupMachineScheduleResult("node2");
    ASSERT_NE(result.globalResult(), nullptr);
    EXPECT_EQ(result.globalResult()->number, 714);
    EXPECT_EQ(result.machineTasksMet("node1"), 4);
    EXPECT_EQ(result.machineTasksMet("node2"), -1);
    // A later store replaces the open machine's figure; opened again, a machine takes its own.
    StepScheduleResult::storeMachineTasksMet(5);
    StepScheduleResult::storeMachineTasksMet(6);
    StepScheduleResult::setupMachineScheduleResult("node1");
    StepScheduleResult::storeMachineTasksMet(9);
    EXPECT_EQ(result.machineTasksMet("node1"), 9);
    EXPECT_EQ(result.machineTasksMet("node2"), 6);

    Step* step = new Step;
    step->get_ref(nullptr);
    step->messages(string("earlier\n"));
    StepScheduleResult::transferScheduleResult(step);
    string text;
    EXPECT_EQ(step->getMessages(text),
              string("earlier\nNot enough idle machines to start step h.1.0, available = 0, needed = 2\n"));
    EXPECT_EQ(result.globalResult(), nullptr);
    EXPECT_TRUE(result.machineResults().empty());
    EXPECT_EQ(result.machineTasksMet("node1"), -1);
    // Nothing is open any more: a machine result has nowhere to go.
    StepScheduleResult::storeMachineResult(720, "late\n");
    EXPECT_TRUE(result.machineResults().empty());
    StepScheduleResult::transferScheduleResult(step);
    EXPECT_EQ(step->getMessages(text),
              string("earlier\nNot enough idle machines to start step h.1.0, available = 0, needed = 2\n"));
    step->rel_ref(nullptr);
}

// The calls that follow would write into the freed result if it were still current.
TEST(StepScheduleResult, ADestroyedResultIsNoLongerCurrent) {
    {
        StepScheduleResult gone;
        StepScheduleResult::setCurrent(&gone);
    }
    EXPECT_EQ(StepScheduleResult::current(), nullptr);
    StepScheduleResult::setupMachineScheduleResult("node1");
    StepScheduleResult::storeMachineResult(720, "after %d\n", 1);
}

}  // namespace
