/*
 * Checks how alike machines are gathered into a cmMachineGroup, how the group counts and releases
 * them, and which difference keeps a machine out. A case loads a configuration, builds a machine's
 * record from it and sends that record through an encode and decode round trip; the first machine
 * founds a group, and others are compared with the summaries the group took over from it. Many
 * checks read the captured debug log, because the lines there show which comparison failed and
 * which summaries were built or freed. Groups are emptied before the machines are released, and a
 * group must be empty before it is initialized again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cm/sched/Machine_Allocation.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMachineGroup.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnAdapter.h"
#include "job/GnMachine.h"
#include "job/GnRunpolicy.h"
#include "log/dprintf.h"
#include "peers/startd/MachineReport.h"
#include "support/CapturePrinter.h"
#include "support/ConfigFile.h"
#include "support/RoundTrip.h"
#include "support/TempDir.h"

namespace {

// The stanza every machine of these tests shares; a case gives one machine its own lines.
const char* const kDefaultStanza =
    "default: type = machine\n"
    "  resources = ConsumableCpus(8) ConsumableMemory(1024)\n"
    "  feature = a b\n"
    "  pool_list = 1\n"
    "  class = small(4) large(1)\n"
    "  MAX_STARTERS = 4\n"
    "  machine_mode = batch\n"
    "  START = (LoadAvg < 2.0)\n"
    "  cpus = 8\n"
    "  smt_threads = 2\n"
    "  memory = 4096\n"
    "  swap = 1000\n"
    "  disk = 1000\n";

using RecordEdit = std::function<void(GnMachine&)>;

// Keeps the order and any repeats, so the size of the result counts how often a line was written.
std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
}

class MachineGroupTest : public ::testing::Test {
protected:
    // A death test runs the case again in a new process, which ends there.
    void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
    void TearDown() override {
        // Groups go first because emptying one calls delMachine on machines that must still be
        // alive. The cluster pointer is static, so it is cleared to keep this case's configuration
        // out of the next.
        for (cmMachineGroup* g : groups) dissolve(g);
        for (cmMachine* m : machines) m->rel_ref(nullptr);
        GnConfig::this_cluster = nullptr;
    }

    // Puts the configuration in force: the shared stanza, then each machine's own.
    void configure(const std::string& machineStanzas = "", bool kwg = false) {
        std::string text = "CENTRAL_MANAGER_LIST = node0\n";
        if (kwg) text += "KWG_ENABLEMENT = TRUE\n";
        // The shared stanza comes before the machine's own, so a line such as "cpus = 4" for node2
        // replaces the default of 8 for that machine alone.
        ASSERT_EQ(config.load(text + kDefaultStanza + machineStanzas), 1);
        ASSERT_NE(GnConfig::this_cluster, nullptr);
        // Confirms that the switch arrived in the cluster, since the enforcement tests would mean
        // nothing otherwise.
        ASSERT_EQ(GnConfig::this_cluster->kwg_enablement != 0, kwg);
    }

    // The machine as the central manager decodes the execution daemon's record of it; `edit`
    // changes the record before it is sent.
    cmMachine* report(const char* name, const RecordEdit& edit = {}) {
        Startd::State state;
        state.execute_dir = dir.path();
        GnMachine* record = MachineReport::machine(string(name), state);
        // The edit is made on the record before it is encoded, so the changed value takes the same
        // way through the decoder as the others.
        if (edit) edit(*record);
        cmMachine* m = dynamic_cast<cmMachine*>(roundTrip(*record));
        record->rel_ref(nullptr);
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        // Takes the test's own reference, which TearDown gives back. Each report adds one
        // reference and one list entry, so the two stay matched when a name is reported again.
        m->get_ref(nullptr);
        machines.push_back(m);
        return m;
    }

    // A group founded by the machine, with the test's reference on it.
    cmMachineGroup* found(cmMachine* m) {
        cmMachineGroup* g = new cmMachineGroup;
        // A new group has a count of 0, so the test's reference is taken before any member adds
        // and drops its own.
        g->get_ref("test");
        groups.push_back(g);
        // init() must come before addMachine(), because it insists on a group without members; it
        // takes the name and the summaries from this machine without making it a member.
        g->init(*m);
        g->addMachine(m);
        return g;
    }

    // Takes every member out, then gives up the test's reference.
    static void dissolve(cmMachineGroup* g) {
        cmMachineGroup::MachineTable::iterator it;
        // The members are collected first, since delMachine() changes the table that the iterator
        // walks. The test's reference goes last and keeps the group alive while its members drop
        // theirs.
        std::vector<cmMachine*> members;
        for (cmMachine* m = g->getFirstMachine(it); m; m = g->getNextMachine(it)) members.push_back(m);
        for (cmMachine* m : members) g->delMachine(m);
        g->rel_ref("test");
    }
    // A death test's process ends without its destructors: it removes its own directories first.
    void leaveNoDirectories() {
        std::filesystem::remove_all(dir.path());
        // The configuration file sits in a directory of its own, so its parent directory is
        // removed and not just the file.
        std::filesystem::remove_all(std::filesystem::path(config.path()).parent_path());
    }
    // For a group the test has already dissolved; TearDown would otherwise release it a second
    // time. The group must be in the list, as erase() needs a valid position.
    void forget(cmMachineGroup* g) { groups.erase(std::find(groups.begin(), groups.end(), g)); }

    cm process;
    TempDir dir;
    ConfigFile config;
    std::vector<cmMachine*> machines;
    std::vector<cmMachineGroup*> groups;
};

// ---------------------------------------------------------------------------------------------
// Naming and membership

// The first init runs in a fresh process of its own, so that no group of an earlier case took
// the first number.
TEST_F(MachineGroupTest, FirstGroupIsNumberOneAndEveryInitTakesANewNumberAndName) {
    configure();
    cmMachine* m = report("node1");
    // The child process runs the case from its start up to this statement, and nothing before it
    // initializes a group, so number 1 is still to be had. The child reports through its exit
    // code: 0 when both number and name are right, 1 otherwise.
    EXPECT_EXIT(
        {
            cmMachineGroup* g = new cmMachineGroup;
            g->get_ref(nullptr);
            g->init(*m);
            char want[80];
            snprintf(want, sizeof want, "machGroup_1[%p]", static_cast<void*>(g));
            bool ok = g->number == 1 && g->name == want;
            leaveNoDirectories();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    ScopedCapture cap(D_FULLDEBUG);
    cmMachineGroup* g = found(m);
    const int first = g->number;
    const string firstName = g->name;
    EXPECT_EQ(linesWith(cap->lines(), "name cmMachineGroup ").size(), 1u);
    EXPECT_EQ(linesWith(cap->lines(), "initialize cmMachineGroup " + std::string(g->name.c_str()) +
                                          ", initial machine node1\n")
                  .size(),
              1u);
    // The founding machine gave its summaries to the group and builds its own anew.
    EXPECT_EQ(m->summaries.p_rlSummary, nullptr);
    EXPECT_EQ(g->getResourceListSummary().count("ConsumableCpus"), 1u);

    // The founder has to leave first, because init() requires countAll to be 0; the death test at
    // the end shows the refusal.
    g->delMachine(m);
    g->init(*m);
    // The group keeps its address, so the new name can differ only through the number in it.
    EXPECT_GT(g->number, first);
    EXPECT_NE(g->name, firstName);
    char want[80];
    snprintf(want, sizeof want, "machGroup_%d[%p]", g->number, static_cast<void*>(g));
    EXPECT_EQ(g->name, string(want));

    g->addMachine(m);
    // The comma expression clears the directories before the call that aborts. The pattern is the
    // text of the condition that fails.
    EXPECT_DEATH((leaveNoDirectories(), g->init(*m)), "countAll == 0");
}

TEST_F(MachineGroupTest, MembershipChangesOnceAndDelMachineClearsThePendingMark) {
    // node2 alone is exclusive, so the group of two shows both letters in the log: S for node1 and
    // E for node2.
    configure("node2: type = machine\n  run_policy = exclusive\n");
    cmMachine* a = report("node1");
    cmMachine* b = report("node2");
    cmMachine* stranger = report("node3");
    cmMachineGroup* g = found(a);
    ASSERT_TRUE(b->isExclusive());

    ScopedCapture cap(D_FULLDEBUG);
    g->addMachine(b);
    // The two numbers after the group's name are all members and the exclusive ones, counted after
    // the change: "2:1" here, and "1:1" once node1 has left.
    EXPECT_EQ(cap->lines(), (std::vector<std::string>{"add machine, [\"node2\":E] to   group, [\"" +
                                                       std::string(g->name.c_str()) + "\":2:1]\n"}));
    EXPECT_EQ(b->machine_group, g);
    EXPECT_EQ(g->machines.find(b->machineIndex())[0], b);

    cap->clear();
    // Adding a member again and removing a machine that never joined are both without effect: no
    // line is logged and the counts stay at 2 and 1.
    g->addMachine(b);
    g->delMachine(stranger);
    EXPECT_TRUE(cap->lines().empty());
    EXPECT_EQ(g->countAll, 2);
    EXPECT_EQ(g->countExclusive, 1);

    g->setPending(a);
    EXPECT_TRUE(g->isPending(a));
    EXPECT_FALSE(g->isPending(b));
    cap->clear();
    g->delMachine(a);
    EXPECT_EQ(cap->lines(), (std::vector<std::string>{"del machine, [\"node1\":S] from group, [\"" +
                                                       std::string(g->name.c_str()) + "\":1:1]\n"}));
    EXPECT_EQ(a->machine_group, nullptr);
    EXPECT_EQ(g->machines.find(a->machineIndex()), nullptr);
    EXPECT_FALSE(g->isGrouped(a));
    // The machine comes back without its old mark, so leaving must have cleared it; a mark kept in
    // the group would show up again here.
    g->addMachine(a);
    EXPECT_FALSE(g->isPending(a));

    // Each call has its own precondition: setPending() needs a member of this group, isIn() a
    // machine that has some group, and canGroup() a machine that has none.
    EXPECT_DEATH((leaveNoDirectories(), g->setPending(stranger)), "isGrouped");
    EXPECT_DEATH((leaveNoDirectories(), g->isIn(stranger)), "cm_machine->getMachineGroup\\(\\)!=__null");
    EXPECT_DEATH((leaveNoDirectories(), g->canGroup(a)), "cm_machine->getMachineGroup\\(\\)==__null");
}

// A member counted S that turns exclusive before it leaves takes back only what it added, and
// one counted E takes back its count although it is no longer exclusive.
TEST_F(MachineGroupTest, LeavingMemberTakesBackWhatItAddedToTheExclusiveCount) {
    configure("node2: type = machine\n  run_policy = exclusive\n");
    cmMachine* a = report("node1");
    cmMachine* b = report("node2");
    cmMachineGroup* g = found(a);
    g->addMachine(b);
    ASSERT_EQ(g->countExclusive, 1);

    // The next configuration swaps their run policies.
    a->runpolicy()->policyName = "exclusive";
    b->runpolicy()->policyName = "";
    ASSERT_TRUE(a->isExclusive());
    ASSERT_FALSE(b->isExclusive());
    g->delMachine(a);
    // This check between the two departures is the telling one. If the present policy decided,
    // node1 would take 1 away and leave 0 here; by what it added it takes nothing and the count
    // stays at 1. node2 then takes back its 1.
    EXPECT_EQ(g->countExclusive, 1);
    g->delMachine(b);
    EXPECT_EQ(g->countExclusive, 0);
    EXPECT_EQ(g->countAll, 0);
}

// A machine that reported no run policy is shown S and counted so.
TEST_F(MachineGroupTest, MachineWithoutRunPolicyIsCountedShared) {
    configure();
    cmMachine* m = report("node1", [](GnMachine& r) { r.setCurrentRunpolicy(nullptr); });
    ASSERT_EQ(m->runpolicy(), nullptr);
    ScopedCapture cap(D_FULLDEBUG);
    cmMachineGroup* g = found(m);
    // Without a policy there is no mode to copy, so the group shows "UNKNOWN" in its place.
    EXPECT_EQ(g->machine_mode, string("UNKNOWN"));
    EXPECT_EQ(g->countExclusive, 0);
    EXPECT_EQ(linesWith(cap->lines(), "add machine, [\"node1\":S]").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// References, summaries and the samples

TEST_F(MachineGroupTest, MembersAndTableHoldReferencesAndTheLastReleaseFreesTheSamples) {
    configure();
    cmMachine* a = report("node1");
    cmMachine* b = report("node2");
    cmMachine* c = report("node3");
    // This group is not entered in the fixture's list, because the test itself gives up the last
    // reference and TearDown must not touch it again.
    cmMachineGroup* g = new cmMachineGroup;
    EXPECT_EQ(g->display_ref(), 0);
    g->get_ref("table");
    g->init(*a);
    // Read after init() but before addMachine(), so that the difference of 1 checked below comes
    // from membership alone.
    const int machineRefs = a->display_ref();
    for (cmMachine* m : {a, b, c}) g->addMachine(m);
    // One reference from the table and one for each of the three members make 4.
    EXPECT_EQ(g->display_ref(), 4);
    EXPECT_EQ(a->display_ref(), machineRefs + 1);

    std::vector<Machine_Allocation*> samples = {new Machine_Allocation, new Machine_Allocation};
    for (size_t i = 0; i < samples.size(); i++) {
        // Two references are taken on each sample. The group's is handed over by storing the
        // pointer and is given back when the group is destroyed, which leaves 1 for the test to
        // check and release.
        samples[i]->get_ref(nullptr);  // the test's own
        samples[i]->get_ref(nullptr);  // the group's
        g->sampleMachAllocs[i] = samples[i];
        g->sampleRcs[i] = 0;
    }
    const std::string name = g->name.c_str();

    ScopedCapture cap(D_FULLDEBUG);
    // Without this second reference the group would end with the table's release. With it, 2
    // remain after the members have left, the table's release destroys nothing, and the last one
    // destroys the group.
    g->get_ref("regrouping");
    for (cmMachine* m : {a, b, c}) g->delMachine(m);
    EXPECT_EQ(g->display_ref(), 2);
    g->rel_ref("table");
    EXPECT_TRUE(linesWith(cap->lines(), "destroy cmMachineGroup").empty());
    g->rel_ref("regrouping");
    EXPECT_EQ(linesWith(cap->lines(), "destroy cmMachineGroup " + name + "\n").size(), 1u);
    // Six kinds of summary are cleaned when the group ends, each with one line that carries the
    // group's name; the name was copied beforehand because the group is gone by now.
    EXPECT_EQ(linesWith(cap->lines(), " on machineGroup " + name + "\n").size(), 6u);
    EXPECT_EQ(a->display_ref(), machineRefs);
    for (Machine_Allocation* s : samples) {
        EXPECT_EQ(s->display_ref(), 1);
        s->rel_ref(nullptr);
    }
}

TEST_F(MachineGroupTest, CleanAllSummaryLogsEachPresentSummaryAndResetsTheStartText) {
    // Two modules give the module summary two entries, which accounts for the two delete lines
    // expected below.
    configure("node1: type = machine\n  mcm_count = 2\n");
    cmMachine* m = report("node1");
    cmMachineGroup* g = found(m);
    ASSERT_EQ(g->getMcmMgrSummary().size(), 2u);
    EXPECT_EQ(g->start_expr, m->getSTARTExpr());
    EXPECT_FALSE(g->start_expr.empty());
    const std::string name = g->name.c_str();

    ScopedCapture cap(D_FULLDEBUG);
    g->cleanAllSummary();
    std::vector<std::string> kinds;
    // The search for a space starts at index 6, just behind "clean ", so the cut falls after the
    // kind: "clean AdapterSummary on machineGroup ..." becomes "clean AdapterSummary".
    for (const std::string& l : linesWith(cap->lines(), " on machineGroup " + name + "\n"))
        kinds.push_back(l.substr(0, l.find(' ', 6)));
    EXPECT_EQ(kinds, (std::vector<std::string>{"clean ResourceListSummary", "clean AdapterSummary",
                                               "clean McmMgrSummary", "clean FeatureListSummary",
                                               "clean PoolListSummary", "clean RunclassSummary"}));
    EXPECT_EQ(linesWith(cap->lines(), "delete GnMcmSummary ").size(), 2u);
    EXPECT_EQ(g->pcore_sibling_count, -1);
    EXPECT_EQ(g->start_expr, string(""));

    cap->clear();
    // With all summaries gone a second cleaning has nothing to log, yet it must still reset these
    // two plain values, the count to -1 and the text to "".
    g->pcore_sibling_count = 3;
    g->start_expr = "left over";
    g->cleanAllSummary();
    EXPECT_TRUE(cap->lines().empty());
    EXPECT_EQ(g->pcore_sibling_count, -1);
    EXPECT_EQ(g->start_expr, string(""));
    // After cleaning, the getters stop the process instead of answering with an empty summary, so
    // a group has to be initialized again before these are asked for.
    EXPECT_DEATH((leaveNoDirectories(), g->getResourceListSummary()), "p_rlSummary != __null");
    EXPECT_DEATH((leaveNoDirectories(), g->getAdapterSummary()), "p_adpSummary != __null");
    EXPECT_DEATH((leaveNoDirectories(), g->getRunclassSummary()), "p_runclassSummary != __null");
}

// ---------------------------------------------------------------------------------------------
// The grouping tests

struct GroupingCase {
    // Also becomes the last part of the test's name, so it must be unique among the rows and made
    // of letters and digits only.
    const char* name;
    std::string stanza;    // the machine's own stanza lines
    RecordEdit edit;       // the change of its record
    const char* failing;   // "static", "dynamic" or null: it matches
    const char* label;     // the one comparison line the failing test writes
};

// Found by the test library when it prints a parameter, so a failure shows the row's name and not
// the bytes of the struct.
void PrintTo(const GroupingCase& c, std::ostream* os) { *os << c.name; }

class GroupingTable : public MachineGroupTest, public ::testing::WithParamInterface<GroupingCase> {};

TEST_P(GroupingTable, EachDifferenceFailsItsOwnTestOnItsOwnLabel) {
    const GroupingCase& c = GetParam();
    // A row without lines of its own writes no node2 stanza, so node2 takes the shared defaults
    // and can differ from node1 only through the edit of its record.
    configure(c.stanza.empty() ? "" : "node2: type = machine\n" + c.stanza);
    cmMachine* founder = report("node1");
    cmMachineGroup* g = found(founder);
    cmMachine* m = report("node2", c.edit);

    ScopedCapture cap(D_FULLDEBUG);
    // Both tests are called separately, since a row has to fail exactly one of them and pass the
    // other.
    const bool dynamicOk = g->isGroupable_dynamic(m);
    const bool staticOk = g->isGroupable_static(m);
    EXPECT_EQ(dynamicOk, c.failing == nullptr || std::string(c.failing) != "dynamic");
    EXPECT_EQ(staticOk, c.failing == nullptr || std::string(c.failing) != "static");
    // The configuration test passes in every row because these cases run without KWG enforcement.
    EXPECT_TRUE(g->isGroupable_config(m));
    std::vector<std::string> compared = linesWith(cap->lines(), "CMP_MACH_");
    if (c.failing) {
        // One line even when several attributes differ: a test stops at its first difference, so
        // the row that changes both CPUs and operating system logs get_cpus() only.
        ASSERT_EQ(compared.size(), 1u) << testing::PrintToString(cap->lines());
        EXPECT_NE(compared[0].find("(\"" + std::string(c.label) + "\")"), std::string::npos) << compared[0];
    } else {
        EXPECT_TRUE(compared.empty()) << testing::PrintToString(compared);
    }
    // Joining needs all the tests to pass, so one failure of either kind is enough to refuse the
    // machine.
    EXPECT_EQ(g->canGroup(m), c.failing == nullptr);
    if (!c.failing) g->addMachine(m);
}

// Fixes the "static" outcome, so a row cannot pair its label with the wrong test.
GroupingCase staticCase(const char* name, std::string stanza, RecordEdit edit, const char* label) {
    return {name, std::move(stanza), std::move(edit), "static", label};
}
GroupingCase dynamicCase(const char* name, std::string stanza, RecordEdit edit, const char* label) {
    return {name, std::move(stanza), std::move(edit), "dynamic", label};
}

// The first three rows must match: a custom metric is not compared at all, and features count as a
// set, so "b a" equals "a b". The speed row moves the value by the smallest step a double allows,
// which shows that the comparison is exact and has no tolerance. Each of the other rows names the
// first attribute that is expected to differ.
INSTANTIATE_TEST_SUITE_P(
    Rows, GroupingTable,
    ::testing::Values(
        GroupingCase{"Identical", "", {}, nullptr, nullptr},
        GroupingCase{"CustomMetricAlone", "", [](GnMachine& r) { r.set_custom_metric(42); }, nullptr, nullptr},
        GroupingCase{"FeaturesInAnotherOrder", "  feature = b a\n", {}, nullptr, nullptr},
        staticCase("ResourceAmount", "  resources = ConsumableCpus(8) ConsumableMemory(2048)\n", {},
                   "getResourceListSummary()"),
        staticCase("ResourceMore", "  resources = ConsumableCpus(8) ConsumableMemory(1024) Licenses(2)\n", {},
                   "getResourceListSummary()"),
        staticCase("SmtState", "", [](GnMachine& r) { r.set_smt_state(SMT_DISABLED); }, "get_smt_state()"),
        staticCase("CpusAndOpsys", "  cpus = 4\n", [](GnMachine& r) { r.set_opsys("OtherOS"); }, "get_cpus()"),
        staticCase("Modules", "  mcm_count = 2\n", {}, "getMcmMgrSummary()"),
        staticCase("SiblingCount", "  smt_threads = 4\n", {}, "getPCoreMgrSiblingCnt()"),
        staticCase("RealMemory", "  memory = 8192\n", {}, "get_real_memory()"),
        staticCase("LargePageSize", "", [](GnMachine& r) { r.set_large_page_size(1LL << 24); },
                   "get_large_page_size()"),
        staticCase("LargePageCount", "", [](GnMachine& r) { r.set_large_page_count(16); }, "get_large_page_count()"),
        staticCase("TotalRealMemory", "", [](GnMachine& r) { r.set_total_real_memory(5000); },
                   "get_total_real_memory()"),
        staticCase("StateAvail", "", [](GnMachine& r) { r.set_startd_state("Drained"); }, "check_state_avail()"),
        staticCase("Features", "  feature = a c\n", {}, "getFeatureListSummary()"),
        staticCase("Pools", "  pool_list = 1 2\n", {}, "getPoolListSummary()"),
        staticCase("RSetSupport", "", [](GnMachine& r) { r.set_rset_support_type(RSET_USER_DEFINED); },
                   "get_rset_support_type()"),
        staticCase("SpeedLastBit", "",
                   [](GnMachine& r) { r.set_machine_speed(std::nextafter(r.get_machine_speed(), 2.0)); },
                   "get_machine_speed()"),
        staticCase("MasterNodeExclusive", "  master_node_exclusive = TRUE\n", {}, "get_master_node_exclusive()"),
        staticCase("Opsys", "", [](GnMachine& r) { r.set_opsys("OtherOS"); }, "get_opsys()"),
        staticCase("Architecture", "", [](GnMachine& r) { r.set_architecture("other"); }, "get_architecture()"),
        staticCase("Level", "", [](GnMachine& r) { r.level(3); }, "level()"),
        staticCase("MachineMode", "  machine_mode = interactive\n", {}, "get_machine_mode()"),
        staticCase("StartOnly", "  START = (LoadAvg < 3.0)\n", {}, "getSTARTExpr()"),
        dynamicCase("MaxStarters", "  MAX_STARTERS = 2\n", {}, "get_max_tasks_per_machine()"),
        dynamicCase("DstgStarters", "  max_dstg_starters = 1\n", {}, "get_dstg_max_tasks_per_machine()"),
        dynamicCase("RunClasses", "  class = small(4) large(2)\n", {}, "getRunclassSummary()"),
        dynamicCase("Adapters", "",
                    [](GnMachine& r) {
                        // Only node2's record gets this adapter, so the adapter summaries differ
                        // while everything the static test compares stays alike.
                        GnAdapter* a = new GnAdapter;
                        a->adapterName("en1");
                        r.addAdapter(a);
                    },
                    "getAdapterSummary()")),
    [](const ::testing::TestParamInfo<GroupingCase>& row) { return std::string(row.param.name); });

// A machine that reported no run policy fails the dynamic test at once and the static test after
// its attribute rows, neither with a comparison line.
TEST_F(MachineGroupTest, MachineWithoutRunPolicyFailsWithoutAComparisonLine) {
    configure();
    cmMachineGroup* g = found(report("node1"));
    cmMachine* m = report("node2", [](GnMachine& r) { r.setCurrentRunpolicy(nullptr); });
    ASSERT_EQ(m->runpolicy(), nullptr);
    // Started after both reports and the founding, so the summary lines found below come from the
    // grouping tests alone.
    ScopedCapture cap(D_FULLDEBUG);
    EXPECT_FALSE(g->isGroupable_dynamic(m));
    // The order of the two calls matters: a summary built by the static test would stay in the log
    // and spoil this check if it ran first.
    EXPECT_TRUE(linesWith(cap->lines(), "Summary ").empty()) << "nothing is built after the policy row";
    EXPECT_FALSE(g->isGroupable_static(m));
    EXPECT_TRUE(linesWith(cap->lines(), "CMP_MACH_").empty());
    EXPECT_EQ(linesWith(cap->lines(), "Summary FeatureList on machine node2.\n").size(), 1u)
        << "the attribute rows ran before the policy row";
    EXPECT_FALSE(g->canGroup(m));
}

// With the category off a difference is still an answer, without a line.
TEST_F(MachineGroupTest, DifferenceWithTheCategoryOffWritesNothing) {
    configure("node2: type = machine\n  cpus = 4\n");
    cmMachineGroup* g = found(report("node1"));
    cmMachine* m = report("node2");
    // Captures without D_FULLDEBUG, the category under which the comparison lines appear in the
    // other cases.
    ScopedCapture cap(D_ALWAYS);
    EXPECT_FALSE(g->isGroupable_static(m));
    EXPECT_TRUE(cap->lines().empty());
}

// The enforcement flags count only while the cluster enforces consumables through KWG; then a
// newcomer that differs in one is refused, while a member whose flag changes stays in.
TEST_F(MachineGroupTest, EnforcementFlagsSeparateNewcomersOnlyUnderKwg) {
    // The same machines are judged twice. Without KWG the raised flags make no difference and both
    // newcomers are accepted; with it both are refused.
    for (bool kwg : {false, true}) {
        SCOPED_TRACE(kwg ? "KWG on" : "KWG off");
        configure("", kwg);
        cmMachine* founder = report("node1");
        cmMachineGroup* g = found(founder);
        cmMachine* other = report("node2", [](GnMachine& r) { r.setEnforcement(1, 1, 1, 1, 1); });
        // Raises the fifth flag alone, so this newcomer can be refused only for that one.
        cmMachine* oneFlag = report("node3", [](GnMachine& r) { r.setEnforcement(0, 0, 0, 0, 1); });
        ScopedCapture cap(D_FULLDEBUG);
        EXPECT_EQ(g->isGroupable_config(other), !kwg);
        EXPECT_EQ(g->canGroup(oneFlag), !kwg);
        const std::string line = "CMP_MACH_ATTR(\"enforceLargePageMemory()\"),\t[1] vs. [0],\trc = 1.\n";
        // The one line under KWG belongs to node3, with its own 1 against the group's 0. node2 has
        // the same flag raised but adds no second line.
        EXPECT_EQ(linesWith(cap->lines(), line).size(), kwg ? 1u : 0u);

        cmMachine* member = report("node4");
        ASSERT_TRUE(g->canGroup(member));
        g->addMachine(member);
        // The flags change after the machine has joined. isIn() leaves them out of its comparison,
        // so the member stays even under KWG, where canGroup() would refuse it.
        member->setEnforcement(1, 1, 0, 0, 0);
        g->setPending(member);
        EXPECT_TRUE(g->isIn(member));
        g->unsetPending(member);
        EXPECT_FALSE(g->isPending(member));
        // The next round loads another configuration and founds its own group, so this one ends
        // here and is taken off the list that TearDown walks.
        dissolve(g);
        forget(g);
    }
}

// The regrouping after a report: a member still alike is confirmed, one that changed leaves.
TEST_F(MachineGroupTest, ReportedMemberIsConfirmedOrLeavesItsGroup) {
    configure();
    cmMachine* a = report("node1");
    cmMachineGroup* g = found(a);
    cmMachine* b = report("node2");
    cmMachine* c = report("node3");
    for (cmMachine* m : {b, c}) {
        ASSERT_TRUE(g->canGroup(m));
        g->addMachine(m);
    }

    // The next reports: b as before, c with fewer CPUs.
    for (cmMachine* m : {b, c}) m->setPendingInGroup("test");
    EXPECT_TRUE(g->isPending(b) && g->isPending(c));
    // Changing the count on the decoded machine stands for a later report with 4 CPUs instead of
    // 8.
    c->set_cpus(4);
    ScopedCapture cap(D_FULLDEBUG);
    // The question and its consequence are separate steps: on true the caller lifts the pending
    // mark, on false it takes the machine out, which clears the mark as well.
    ASSERT_TRUE(g->isIn(b));
    g->unsetPending(b);
    ASSERT_FALSE(g->isIn(c));
    g->delMachine(c);
    EXPECT_FALSE(g->isPending(b));
    EXPECT_FALSE(g->isPending(c));
    EXPECT_EQ(g->countAll, 2);
    EXPECT_EQ(linesWith(cap->lines(), "cmMachineGroup::is [\"node2\":S] in [\"").size(), 1u);
    // The counts in this line are those at the moment of asking: node3 is still one of 3 members,
    // none of them exclusive, and leaves only after the answer.
    EXPECT_EQ(linesWith(cap->lines(), ":3:0]? rc = false\n").size(), 1u);
}

}  // namespace
