// The pass set-up end to end: the real Gantr_negotiator with SCHEDULER_TYPE = BACKFILL, the
// stand-in job-queue daemon and one stand-in execution daemon serving three idle machines
// (--machines 3). Once the three have reported, every cycle counts them idle, real and V0, and
// with a free initiator, and logs the number of domains the scheduler counted.

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/LogText.h"
#include "support/OneMachineCluster.h"

namespace {

const char* const kMachines[] = {"node0001", "node0002", "node0003"};

class PassSetUpWireTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        nodes = {kMachines[0], kMachines[1], kMachines[2]};
        nodes_at_start = 0;
        scheduler_type = "BACKFILL";
        cm_debug = "D_FULLDEBUG D_COMMAND D_SCHED";
        startCluster();
        if (HasFatalFailure()) return;
        std::vector<std::string> args = startd.defaultArgs();
        args.insert(args.end(), {"--machines", "3"});
        ASSERT_TRUE(startd.start(args)) << startd.error() << startd.output();
        serving = true;
    }
    void TearDown() override {
        if (serving) {
            const int status = startd.stop(SIGTERM);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << startd.output();
        }
        OneMachineClusterTest::TearDown();
    }

    bool serving = false;
};

}  // namespace

TEST_F(PassSetUpWireTest, EveryCycleCountsTheThreeIdleMachines) {
    const std::string idle = "\t\t# of idle machines available (R, V0): (3, 3) \n";
    ASSERT_TRUE(cmLogs(idle)) << cm.logText();
    // Two more cycles after the first full count, each with the whole inventory.
    const size_t first = cm.logText().find(idle);
    ASSERT_TRUE(cmLogs(idle, first + idle.size())) << cm.logText().substr(first);
    const size_t second = cm.logText().find(idle, first + idle.size());
    ASSERT_TRUE(cmLogs("num_domains is", second)) << cm.logText().substr(second);

    const std::string log = cm.logText();
    for (size_t at : {first, second}) {
        const std::string cycle = log.substr(at);
        EXPECT_TRUE(inOrder(cycle, {idle, "\t\t# of machines which have free initiators: 3 \n",
                                    "GN: Resource inventory completed\n", "num_domains is "}))
            << cycle;
    }
    // The number of domains the scheduler counted when it was made, over the machines it knew
    // then.
    // The number after `prefix` in `text` when the line goes on with `suffix`; empty when absent.
    auto numberAfter = [](const std::string& text, const std::string& prefix, const std::string& suffix) {
        const size_t at = text.find(prefix);
        if (at == std::string::npos) return std::string();
        size_t end = at + prefix.size();
        while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) end++;
        if (end == at + prefix.size() || text.compare(end, suffix.size(), suffix) != 0) return std::string();
        return text.substr(at + prefix.size(), end - at - prefix.size());
    };
    const std::string numbered = numberAfter(log, "Number of domains is ", "\n");
    ASSERT_FALSE(numbered.empty()) << log;
    const std::string tail = log.substr(second);
    const std::string logged = numberAfter(tail, "num_domains is ", ", NumberOfBits 32\n");
    ASSERT_FALSE(logged.empty()) << tail;
    EXPECT_EQ(logged, numbered);
}
