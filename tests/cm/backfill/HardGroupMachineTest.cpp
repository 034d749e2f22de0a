// The backfill scheduler's regrouping of machines after their execution daemons' reports, in
// process: each machine's report is the stand-in execution daemon's record of it under the
// configuration in force, taken in by cmMachine::startdInfo, which marks the machine pending
// in its group and hands it to Hard::groupMachine; the real process object holds the table of
// groups and its lock. The concurrent cases regroup two machines from two threads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMachineGroup.h"
#include "cm/sched/HoldandDefer.h"
#include "config/GnConfig.h"
#include "job/GnMachineGroup.h"
#include "log/dprintf.h"
#include "peers/startd/MachineReport.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/CmRecords.h"
#include "support/CmSteps.h"
#include "support/ConfigFile.h"
#include "support/LogText.h"
#include "support/RoundTrip.h"
#include "support/TempDir.h"

namespace {

// The stanza the machines share; a case gives some of them lines of their own.
const char* const kDefaultStanza =
    "default: type = machine\n"
    "  resources = ConsumableCpus(8) ConsumableMemory(1024)\n"
    "  feature = a b\n"
    "  class = small(4)\n"
    "  MAX_STARTERS = 4\n"
    "  machine_mode = batch\n"
    "  cpus = 8\n"
    "  memory = 4096\n"
    "  swap = 1000\n"
    "  disk = 1000\n";

const char* const kNames[] = {"node1", "node2", "node3"};

// The machine's own stanza with other memory.
std::string memory(const char* machine, int mb) {
    return std::string(machine) + ": type = machine\n  memory = " + std::to_string(mb) + "\n";
}

class HardGroupMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        process.scheduler = hard = new Hard;
        for (const char* name : kNames) machines[name] = makeMachine(name);
    }
    void TearDown() override {
        dissolveGroups();
        for (auto& [name, m] : machines) releaseReportedMachine(m);
        GnMachineGroup::remove_machine_group(string(GnMachineGroup::kDefaultName));
        forgetClassRecords(process);
        GnConfig::this_cluster = nullptr;
    }

    // Puts the configuration in force: the shared stanza, then the machines' own.
    void configure(const std::string& stanzas = "") {
        ASSERT_EQ(config.load(std::string("CENTRAL_MANAGER_LIST = node0\n") + kDefaultStanza + stanzas), 1);
    }

    // The execution daemon's report of the machine under the configuration in force, taken in
    // as the central manager takes it in. The machines report "Flush": out of service, they
    // stay off the server path, whose changes are applied on a thread of their own that would
    // outlive the test's process object.
    void report(cmMachine* m) {
        Startd::State state;
        state.flushed = true;
        state.execute_dir = dir.path();
        state.config_time = ++config_time;
        GnStream out(nullptr, false);
        ASSERT_TRUE(MachineReport::routeReport(out, m->name(), state));
        out.endofrecord(TRUE);
        auto in = decodingStream(out.output());
        ASSERT_EQ(m->startdInfo(*in), 1);
    }
    // The report without the regrouping: taken in while no scheduler is in use.
    void reportOnly(cmMachine* m) {
        process.scheduler = nullptr;
        report(m);
        process.scheduler = hard;
    }

    cmMachine* at(const char* name) { return machines.at(name); }
    cmMachineGroup* groupOf(const char* name) { return at(name)->machine_group; }
    cmMachineGroup* listed(int number) {
        cmMachineGroup** g = process.globalMachineGroup.find(number);
        return g ? *g : nullptr;
    }
    std::vector<cmMachineGroup*> groups() {
        std::vector<cmMachineGroup*> all;
        for (auto it = process.globalMachineGroup.begin(); !it.atEnd(); ++it) all.push_back(*it);
        return all;
    }
    int highestNumber() {
        int n = 0;
        for (cmMachineGroup* g : groups()) n = std::max(n, g->number);
        return n;
    }

    // Every grouped machine is in exactly one group, the one its link names, which is listed
    // under its number; every listed group holds its members' references and the table's (and
    // the test's on `held`).
    void expectConsistent(const cmMachineGroup* held = nullptr) {
        for (cmMachineGroup* g : groups()) {
            SCOPED_TRACE(g->name.c_str());
            EXPECT_EQ(listed(g->number), g);
            EXPECT_GT(g->countAll, 0);
            EXPECT_EQ(g->display_ref(), g->countAll + 1 + (g == held ? 1 : 0));
            EXPECT_EQ(static_cast<int>(g->machines.size()), g->countAll.load());
        }
        for (auto& [name, m] : machines) {
            SCOPED_TRACE(name);
            int in = 0;
            for (cmMachineGroup* g : groups()) in += g->isGrouped(m) ? 1 : 0;
            if (!m->machine_group) {
                EXPECT_EQ(in, 0);
                continue;
            }
            EXPECT_EQ(in, 1);
            EXPECT_TRUE(m->machine_group->isGrouped(m));
            EXPECT_EQ(listed(m->machine_group->number), m->machine_group);
        }
    }

    // Takes every group out of the table and every member out of its group.
    void dissolveGroups() {
        for (cmMachineGroup* g : groups()) {
            process.globalMachineGroup.remove(g->number);
            cmMachineGroup::MachineTable::iterator it;
            std::vector<cmMachine*> members;
            for (cmMachine* m = g->getFirstMachine(it); m; m = g->getNextMachine(it)) members.push_back(m);
            g->get_ref("test");
            for (cmMachine* m : members) g->delMachine(m);
            g->rel_ref(nullptr);  // the table's
            g->rel_ref("test");
        }
    }

    cm process;
    Hard* hard = nullptr;
    TempDir dir;
    ConfigFile config;
    std::map<std::string, cmMachine*> machines;
    int32_t config_time = 100;
};

// ---------------------------------------------------------------------------------------------
// One machine's report after the three machines' first reports

enum class Outcome { Stays, JoinsOther, NewGroup, ReusesFormer };

struct RegroupCase {
    const char* name;
    std::string before;      // the machines' own stanzas at their first reports
    std::string after;       // and at node1's next report
    Outcome outcome;
    bool former_goes;        // node1's former group leaves the table and is deleted
    const char* joins;       // for JoinsOther: the machine whose group node1 joins
};

void PrintTo(const RegroupCase& c, std::ostream* os) { *os << c.name; }

class RegroupTable : public HardGroupMachineTest, public ::testing::WithParamInterface<RegroupCase> {};

TEST_P(RegroupTable, TheNextReportKeepsMovesOrFoundsTheMachinesGroup) {
    const RegroupCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(configure(c.before));
    for (const char* name : kNames) ASSERT_NO_FATAL_FAILURE(report(at(name)));
    expectConsistent();
    cmMachineGroup* former = groupOf("node1");
    ASSERT_NE(former, nullptr);
    cmMachineGroup* other = c.joins ? groupOf(c.joins) : nullptr;
    const int former_number = former->number;
    const int former_members = former->countAll;
    const int highest = highestNumber();
    const std::string former_name = former->name.c_str();
    const size_t groups_before = groups().size();

    ASSERT_NO_FATAL_FAILURE(configure(c.after));
    ScopedCapture cap(D_FULLDEBUG | D_LOCK | D_REFCOUNT | D_COMMAND);
    ASSERT_NO_FATAL_FAILURE(report(at("node1")));
    const std::string log = cap->all();
    cmMachineGroup* now = groupOf("node1");
    ASSERT_NE(now, nullptr);
    expectConsistent();
    EXPECT_FALSE(now->isPending(at("node1")));
    // The report marked the machine pending before the regrouping looked at it.
    EXPECT_TRUE(inOrder(log, {"set machine, [\"node1\":S], pending in group, [\"" + former_name,
                              "grouping machine node1 entered \n", "grouping machine node1 exiting.\n"}))
        << log;
    // The machine's summaries that the comparisons built are freed.
    EXPECT_EQ(at("node1")->summaries.p_rlSummary, nullptr);
    EXPECT_EQ(at("node1")->summaries.p_runclassSummary, nullptr);

    const std::string fn = "void Hard::groupMachine(cmMachine*)";
    switch (c.outcome) {
        case Outcome::Stays:
            EXPECT_EQ(now, former);
            EXPECT_EQ(now->number, former_number);
            EXPECT_TRUE(has(log, "unset machine, [\"node1\":S], pending in group, [\"" + former_name)) << log;
            EXPECT_FALSE(has(log, "globalMachineGroup_lock")) << log;
            EXPECT_FALSE(has(log, "Hard::groupMachine, ")) << log;
            break;
        case Outcome::JoinsOther:
            EXPECT_EQ(now, other);
            EXPECT_TRUE(inOrder(log, {"LOCK: (" + fn + ") Attempting to lock globalMachineGroup_lock, canGroup others? for read.",
                                      "add machine, [\"node1\":S] to   group, [\"" + std::string(other->name.c_str()),
                                      "LOCK: (" + fn + ") Releasing lock on globalMachineGroup_lock, canGroup others?",
                                      "label Hard::groupMachine, 2_group, end of mg reuse protection."}))
                << log;
            // Joining in the search leaves nothing to found.
            EXPECT_FALSE(has(log, "globalMachineGroup_lock, try reuse/new.")) << log;
            break;
        case Outcome::NewGroup:
            EXPECT_NE(now, former);
            EXPECT_EQ(listed(former_number), former);
            EXPECT_EQ(former->countAll, former_members - 1);
            EXPECT_EQ(groups().size(), groups_before + 1);
            break;
        case Outcome::ReusesFormer: {
            EXPECT_EQ(now, former);
            char want[80];
            snprintf(want, sizeof want, "machGroup_%d[%p]", now->number, static_cast<void*>(now));
            EXPECT_EQ(std::string(now->name.c_str()), want);
            EXPECT_EQ(listed(former_number), nullptr);
            EXPECT_TRUE(inOrder(log, {"label Hard::groupMachine, 1_isIn, begin of mg reuse protection..",
                                      "label Hard::groupMachine, 2.2_regroup, remove from global machine group path.",
                                      "LOCK: (" + fn + ") Attempting to lock globalMachineGroup_lock, try reuse/new. for write.",
                                      "initialize cmMachineGroup " + std::string(want) + ", initial machine node1\n",
                                      "label Hard::groupMachine, 2.2_regroup, new/reuse a mg, add it to/back global "
                                      "machine group path.",
                                      "label Hard::groupMachine, 2_group, end of mg reuse protection."}))
                << log;
            EXPECT_FALSE(has(log, "new cmMachineGroup ")) << log;
            break;
        }
    }
    // A founded group takes a number above every earlier one.
    if (c.outcome == Outcome::NewGroup || c.outcome == Outcome::ReusesFormer) {
        EXPECT_GT(now->number, highest);
        EXPECT_EQ(now->number, highestNumber());
    }
    if (c.outcome != Outcome::Stays) {
        EXPECT_EQ(has(log, "destroy cmMachineGroup " + former_name + "\n"), c.former_goes) << log;
        if (c.former_goes) {
            EXPECT_EQ(listed(former_number), nullptr);
        }
    }
    // The locks in their order: the machine's before the table's, the table's before a group's
    // inside each phase.
    EXPECT_TRUE(inOrder(log, {fn + ": Requesting lock for machine node1.", fn + ": Acquired lock for machine node1.",
                              fn + ": Released lock for machine node1."}))
        << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegroupTable,
    ::testing::Values(
        RegroupCase{"Unchanged", "", "", Outcome::Stays, false, nullptr},
        // node1 and node2 share a group; node3 has its own.
        RegroupCase{"JoinsAnotherGroupWhileTheFormerKeepsMembers", memory("node3", 8192),
                    memory("node1", 8192) + memory("node3", 8192), Outcome::JoinsOther, false, "node3"},
        // node1 alone; node2 and node3 share a group.
        RegroupCase{"JoinsAnotherGroupAndTheEmptiedFormerGoes", memory("node2", 8192) + memory("node3", 8192),
                    memory("node1", 8192) + memory("node2", 8192) + memory("node3", 8192), Outcome::JoinsOther,
                    true, "node2"},
        RegroupCase{"MatchesNoneAndReusesTheEmptiedFormer", memory("node2", 8192) + memory("node3", 8192),
                    memory("node1", 2048) + memory("node2", 8192) + memory("node3", 8192), Outcome::ReusesFormer,
                    false, nullptr},
        RegroupCase{"MatchesNoneWhileTheFormerKeepsMembers", "", memory("node1", 2048), Outcome::NewGroup, false,
                    nullptr}),
    [](const ::testing::TestParamInfo<RegroupCase>& p) { return std::string(p.param.name); });

// The three identical machines' first reports found one group and join it.
TEST_F(HardGroupMachineTest, IdenticalMachinesFirstReportsShareOneGroup) {
    ASSERT_NO_FATAL_FAILURE(configure());
    const int before = highestNumber();
    for (const char* name : kNames) ASSERT_NO_FATAL_FAILURE(report(at(name)));
    expectConsistent();
    ASSERT_EQ(groups().size(), 1u);
    cmMachineGroup* g = groups()[0];
    EXPECT_GT(g->number, before);
    EXPECT_EQ(g->countAll, 3);
    for (const char* name : kNames) EXPECT_EQ(groupOf(name), g);
}

// Under the default scheduler the reports group nothing.
TEST_F(HardGroupMachineTest, ReportsUnderTheDefaultSchedulerGroupNothing) {
    ASSERT_NO_FATAL_FAILURE(configure());
    HoldandDefer other;
    process.scheduler = &other;
    for (const char* name : kNames) ASSERT_NO_FATAL_FAILURE(report(at(name)));
    process.scheduler = hard;
    EXPECT_TRUE(groups().empty());
    for (const char* name : kNames) EXPECT_EQ(groupOf(name), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Regrouping at once

constexpr int kRounds = 200;

// Runs the two regroupings from two threads released together.
void atOnce(Hard* hard, cmMachine* a, cmMachine* b) {
    std::barrier start(2);
    std::thread other([&] {
        start.arrive_and_wait();
        hard->groupMachine(b);
    });
    start.arrive_and_wait();
    hard->groupMachine(a);
    other.join();
}

// Each thread's search finds no group; the one that founds second finds the other's group
// among those that entered the table after its search.
TEST_F(HardGroupMachineTest, TwoIdenticalUngroupedMachinesRegroupedAtOnceEndInOneGroup) {
    ASSERT_NO_FATAL_FAILURE(configure());
    cmMachine* a = at("node1");
    cmMachine* b = at("node2");
    for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(reportOnly(a));
        ASSERT_NO_FATAL_FAILURE(reportOnly(b));
        ASSERT_TRUE(groups().empty());
        atOnce(hard, a, b);
        expectConsistent();
        ASSERT_EQ(groups().size(), 1u);
        ASSERT_NE(groupOf("node1"), nullptr);
        ASSERT_EQ(groupOf("node1"), groupOf("node2"));
        ASSERT_EQ(groupOf("node1")->countAll, 2);
        dissolveGroups();
    }
}

struct LeavingCase {
    const char* name;
    int memory_a, memory_b;  // the two members' new memory
    size_t groups;           // the groups at the end
};

void PrintTo(const LeavingCase& c, std::ostream* os) { *os << c.name; }

class LeavingAtOnce : public HardGroupMachineTest, public ::testing::WithParamInterface<LeavingCase> {};

// Both members of one group changed; they leave it at the same time. The former group is kept
// alive by the test's reference: at the end it is listed with the references of its members and
// the table, or unlisted with the test's reference alone (lost neither ways).
TEST_P(LeavingAtOnce, NoGroupIsLostOrShared) {
    const LeavingCase& c = GetParam();
    cmMachine* a = at("node1");
    cmMachine* b = at("node2");
    int highest = 0;
    for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(configure());
        ASSERT_NO_FATAL_FAILURE(report(a));
        ASSERT_NO_FATAL_FAILURE(report(b));
        cmMachineGroup* former = groupOf("node1");
        ASSERT_NE(former, nullptr);
        ASSERT_EQ(groupOf("node2"), former);
        EXPECT_GT(former->number, highest);
        former->get_ref("test");

        ASSERT_NO_FATAL_FAILURE(configure(memory("node1", c.memory_a) + memory("node2", c.memory_b)));
        ASSERT_NO_FATAL_FAILURE(reportOnly(a));
        ASSERT_NO_FATAL_FAILURE(reportOnly(b));
        ASSERT_TRUE(former->isPending(a));
        atOnce(hard, a, b);

        expectConsistent(former);
        ASSERT_EQ(groups().size(), c.groups);
        ASSERT_NE(groupOf("node1"), nullptr);
        ASSERT_NE(groupOf("node2"), nullptr);
        EXPECT_EQ(groupOf("node1") == groupOf("node2"), c.groups == 1);
        std::set<int> numbers;
        for (cmMachineGroup* g : groups()) {
            EXPECT_GT(g->number, highest);
            numbers.insert(g->number);
        }
        EXPECT_EQ(numbers.size(), c.groups);
        const std::vector<cmMachineGroup*> listed_now = groups();
        const bool kept = std::find(listed_now.begin(), listed_now.end(), former) != listed_now.end();
        if (kept) {
            EXPECT_EQ(former->display_ref(), former->countAll + 2);
        } else {
            EXPECT_EQ(former->display_ref(), 1);
        }
        highest = std::max(highest, highestNumber());
        dissolveGroups();
        former->rel_ref("test");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LeavingAtOnce,
                         ::testing::Values(LeavingCase{"ChangedAlike", 8192, 8192, 1},
                                           LeavingCase{"ChangedApart", 2048, 8192, 2}),
                         [](const ::testing::TestParamInfo<LeavingCase>& p) { return std::string(p.param.name); });

}  // namespace
