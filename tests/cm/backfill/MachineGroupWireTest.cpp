// The machine groups of the backfill scheduler end to end: the real Gantr_negotiator with
// SCHEDULER_TYPE = BACKFILL, the stand-in job-queue daemon, and one stand-in execution daemon
// serving three machines of identical stanzas (--machines 3: node0001 to node0003, each at a
// loopback address of its own). Their first reports put them in one group; after one machine's
// stanza is given other memory and the execution daemon reads its configuration again (SIGHUP),
// that machine's next report moves it to a new group while the others stay.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/LogText.h"
#include "support/OneMachineCluster.h"

namespace {

const char* const kMachines[] = {"node0001", "node0002", "node0003"};

class MachineGroupWireTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        nodes = {kMachines[0], kMachines[1], kMachines[2]};
        nodes_at_start = 0;
        scheduler_type = "BACKFILL";
        cm_debug = "D_FULLDEBUG D_COMMAND";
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

    // The group named by the first "add machine" line of the machine at or after `from`; empty
    // when there is none.
    static std::string joinedGroup(const std::string& log, const std::string& machine, size_t from = 0) {
        const std::string head = "add machine, [\"" + machine + "\":S] to   group, [\"";
        const size_t at = log.find(head, from);
        if (at == std::string::npos) return "";
        const size_t start = at + head.size();
        return log.substr(start, log.find("\":", start) - start);
    }
    // The number of a group name "machGroup_<number>[<address>]".
    static int numberOf(const std::string& group) {
        const std::string prefix = "machGroup_";
        if (group.compare(0, prefix.size(), prefix) != 0) return -1;
        return std::stoi(group.substr(prefix.size()));
    }

    bool serving = false;
};

}  // namespace

TEST_F(MachineGroupWireTest, IdenticalMachinesShareAGroupAndAChangedOneMovesToANewGroup) {
    for (const char* m : kMachines)
        ASSERT_TRUE(cmLogs("grouping machine " + std::string(m) + " exiting.\n")) << m << "\n" << cm.logText();
    const std::string first = cm.logText();
    const std::string group = joinedGroup(first, kMachines[0]);
    // The first group of the negotiator is number 1, named with its address.
    ASSERT_EQ(group.rfind("machGroup_1[0x", 0), 0u) << first;
    ASSERT_EQ(group.back(), ']') << group;
    for (const char* m : kMachines) EXPECT_EQ(joinedGroup(first, m), group) << m << "\n" << first;
    EXPECT_EQ(count(first, "initialize cmMachineGroup "), 1) << first;

    // node0002 is given other memory; the execution daemon reads its configuration again and
    // reports each of its machines.
    const std::string file = startd.dir().configFile();
    std::string text;
    {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    const std::string stanza = std::string(kMachines[1]) + ": type = machine\n";
    const size_t at = text.find(stanza);
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + stanza.size(), "    memory = 12345\n");
    std::ofstream(file) << text;
    const size_t before = cm.logText().size();
    ASSERT_EQ(kill(startd.child().pid(), SIGHUP), 0);

    const std::string moved = "del machine, [\"" + std::string(kMachines[1]) + "\":S] from group, [\"" + group;
    ASSERT_TRUE(cmLogs(moved, before)) << cm.logText().substr(before) << startd.logText();
    ASSERT_TRUE(cmLogs("grouping machine " + std::string(kMachines[1]) + " exiting.\n", before))
        << cm.logText().substr(before);
    // The others report again and stay where they are.
    for (const char* m : {kMachines[0], kMachines[2]})
        EXPECT_TRUE(cmLogs("unset machine, [\"" + std::string(m) + "\":S], pending in group, [\"" + group, before))
            << m << "\n" << cm.logText().substr(before);

    const std::string after = cm.logText().substr(before);
    const std::string fresh = joinedGroup(after, kMachines[1]);
    EXPECT_GT(numberOf(fresh), numberOf(group)) << after;
    EXPECT_NE(fresh.find("[0x"), std::string::npos) << fresh;
    EXPECT_TRUE(inOrder(after, {"set machine, [\"" + std::string(kMachines[1]) + "\":S], pending in group, [\"" + group,
                                "grouping machine " + std::string(kMachines[1]) + " entered \n", moved,
                                "add machine, [\"" + std::string(kMachines[1]) + "\":S] to   group, [\"" + fresh}))
        << after;
    for (const char* m : {kMachines[0], kMachines[2]}) {
        EXPECT_FALSE(has(after, "del machine, [\"" + std::string(m) + "\"")) << m << "\n" << after;
        EXPECT_EQ(joinedGroup(after, m), "") << m << "\n" << after;
    }
}
