// The simulator's controls, made in process and by the control program on the state file, and
// met through the bridge that the library loads from the built simulator: the bridge opened on
// one description after another, a reload, overrides and hidden components until they are
// cleared, failures of every operation of the table, and the controls that are refused.

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "support/LogText.h"
#include "support/TempDir.h"
#include "support/TorusControl.h"
#include "torus/MhMachine.h"
#include "torus/MhManager.h"

namespace {

// Takes over a text that the bridge allocated: it is copied and then released with free, so the
// pointer must not be used afterwards. A null pointer gives an empty string, and free accepts
// null, so a caller that must tell null from an empty text has to look at the pointer first.
std::string takeText(char* t) {
    std::string s = t ? t : "";
    std::free(t);
    return s;
}

// Points the process-wide cluster at one of the fixture's own for the length of a test and keeps
// the state that the helpers share: desc names the description last written, ops is the table of
// bridge calls, why and shown hold what control calls left. A test calls open before anything
// else, since ops is empty and desc unset until then.
class MhSimControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pointer is global to the process. It is kept here and put back in TearDown, because
        // cluster dies with the fixture and a later test would otherwise follow a dangling
        // pointer.
        saved = GnConfig::this_cluster;
        GnConfig::this_cluster = &cluster;
        cluster.torus_bridge_library = GANTREL_TORUS_SIM;
    }
    void TearDown() override { GnConfig::this_cluster = saved; }

    // Writes a description and opens the bridge on it: the library's answer.
    int open(const std::string& name, const std::string& text) {
        // desc moves to the new name even when the description is then refused, so ctl and program
        // work on the last description written, which need not be the one the bridge is serving.
        desc = dir.file(name);
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // whole text is in the file before the bridge reads it.
        std::ofstream(desc) << text;
        cluster.torus_bridge_config = desc;
        MhMachine m;
        // The manager and the machine live only for this call. The tests go on calling through ops
        // after both are gone, so the loaded bridge has to outlive the manager that opened it.
        MhManager manager;
        int rc = manager.initializeMh(&m);
        // Expected after a refused description too: the test that opens bad.desc second still gets
        // a table, and goes on reading the earlier machine through it.
        EXPECT_TRUE(MhManager::bridge(ops));
        return rc;
    }

    // A control call in process: its answer, with its reason and what it printed.
    int ctl(std::vector<std::string> args) { return torusControl(desc, args, why, &shown); }
    // Returns the text and leaves it in shown as well, which lets an assertion on show() stream
    // shown as its failure message.
    std::string show() {
        EXPECT_EQ(ctl({"show"}), 0) << why;
        return shown;
    }
    // What show lists but the machine's line, which carries the clock.
    std::string settings() {
        // Cuts up to and including the first newline: "a\nb\n" becomes "b\n". A text without a
        // newline is returned whole.
        std::string all = show();
        size_t eol = all.find('\n');
        return eol == std::string::npos ? all : all.substr(eol + 1);
    }
    // Does the control in another process, so its effect can reach the bridge loaded here only by
    // way of the files. The result is the program's status, with no reason in why.
    int program(std::vector<std::string> args) { return torusControlProgram(desc, args); }

    // The number of base partitions a copy lists, and the copy given back.
    int bpCount(rm_MH* mh) {
        // Starts at -1, which is no possible count, so a read that wrote nothing cannot pass for
        // an empty list.
        int n = -1;
        EXPECT_EQ(ops.rm_get_data(mh, RM_BPNum, &n), 0);
        return n;
    }
    // The record of the base partition, switch or wire of that id in the copy (by the list of
    // its count code), or null.
    rm_record* find(rm_MH* mh, int countCode, int idCode, const std::string& id) {
        // Stays 0 if the count cannot be read; the walk is then skipped and the answer is null.
        int n = 0;
        ops.rm_get_data(mh, countCode, &n);
        for (int i = 0; i < n; ++i) {
            rm_record* r = nullptr;
            // Relies on the codes of a list standing in a row: count, first, next. RM_BPNum is
            // 1002, so the first read uses 1003 and the later ones 1004. The walk keeps its place
            // inside the copy, so it has to begin with the code for first and take one step per
            // turn.
            if (ops.rm_get_data(mh, countCode + (i ? 2 : 1), &r) != 0) return nullptr;
            char* t = nullptr;
            ops.rm_get_data(r, idCode, &t);
            // The record is part of the copy, not a new one: the tests read it before they free
            // the copy and do not free it by itself.
            if (takeText(t) == id) return r;
        }
        return nullptr;
    }
    int intOf(rm_record* r, int code) {
        // As in bpCount, -1 marks a read that wrote nothing. The failure message gives the code,
        // as the same helper reads many fields.
        int v = -1;
        EXPECT_EQ(ops.rm_get_data(r, code, &v), 0) << code;
        return v;
    }

    TempDir dir;
    GnCluster cluster;
    GnCluster* saved = nullptr;
    std::string desc, why, shown;
    // Zeroed, so the calls are null until open has filled the table.
    rm_bridge_ops ops{};
};

// The two sizes give different counts, which is how the tests tell the machines apart: 2 x 2 x 4
// is 16 base partitions and 2 x 2 x 2 is 8.
const char kLarge[] = "SIZE = 2 x 2 x 4\nMACHINE_NAME = MH-large\n";
const char kSmall[] = "SIZE = 2 x 2 x 2\nMACHINE_NAME = MH-small\n";

TEST_F(MhSimControlTest, EachOpeningRunsOnItsDescriptionAndCopiesStayValid) {
    ASSERT_EQ(open("large.desc", kLarge), 0);
    rm_MH* large = nullptr;
    ASSERT_EQ(ops.rm_get_MH(&large), 0);
    // Opened while the copy of the large machine is still held, so what follows shows that a copy
    // does not depend on the description in use.
    ASSERT_EQ(open("small.desc", kSmall), 0);
    rm_MH* small = nullptr;
    ASSERT_EQ(ops.rm_get_MH(&small), 0);
    EXPECT_EQ(bpCount(small), 8);
    // The copy of the first machine reads on, whole.
    EXPECT_EQ(bpCount(large), 16);
    // The last digit of an id counts along Z, as the wire WZ-R000-R001 shows. R113 therefore
    // exists in the machine of depth 4 and not in the one of depth 2, so finding it proves that
    // the list, and not just the count, is still the old one.
    EXPECT_NE(find(large, RM_BPNum, RM_BPID, "R113"), nullptr);
    EXPECT_EQ(ops.rm_free_MH(large), 0);
    EXPECT_EQ(ops.rm_free_MH(small), 0);

    // A description that does not parse is refused; the one in use serves on.
    EXPECT_EQ(open("bad.desc", "SIZE = 2 x 2 x 2\nBP_CNODES = 0 8 8\n"), MhManager::BRIDGE_NOT_LOADED);
    ASSERT_EQ(ops.rm_get_MH(&small), 0);
    EXPECT_EQ(bpCount(small), 8);
    EXPECT_EQ(ops.rm_free_MH(small), 0);
}

TEST_F(MhSimControlTest, AReloadByTheControlProgramReachesTheBridge) {
    ASSERT_EQ(open("machine.desc", kLarge), 0);
    EXPECT_TRUE(has(show(), "generation 0\n")) << shown;
    // Writing the file is not enough: the bridge keeps serving 16 base partitions until a reload
    // is asked for.
    std::ofstream(desc) << kSmall;
    rm_MH* mh = nullptr;
    ASSERT_EQ(ops.rm_get_MH(&mh), 0);
    EXPECT_EQ(bpCount(mh), 16);  // no reload yet
    ops.rm_free_MH(mh);

    ASSERT_EQ(program({"reload"}), 0);
    // The reload was made by another process; a fresh copy is what shows it here. The generation
    // goes from 0 to 1 with it.
    ASSERT_EQ(ops.rm_get_MH(&mh), 0);
    EXPECT_EQ(bpCount(mh), 8);
    ops.rm_free_MH(mh);
    EXPECT_TRUE(has(show(), "generation 1\n")) << shown;

    // A description that does not parse is refused with its file and line; nothing changes.
    std::ofstream(desc) << "SIZE = 2 x 2 x 2\n\nCOLOUR = blue\n";
    EXPECT_NE(program({"reload"}), 0);
    EXPECT_NE(ctl({"reload"}), 0);
    EXPECT_EQ(why, desc + ":3: unknown keyword COLOUR");
    // The good text goes back without a reload. The generation is still 1, so neither refused
    // reload was counted, and the bridge still lists 8.
    std::ofstream(desc) << kSmall;
    EXPECT_TRUE(has(show(), "generation 1\n")) << shown;
    ASSERT_EQ(ops.rm_get_MH(&mh), 0);
    EXPECT_EQ(bpCount(mh), 8);
    ops.rm_free_MH(mh);
}

TEST_F(MhSimControlTest, OverridesAndHidesHoldUntilCleared) {
    ASSERT_EQ(open("machine.desc", kSmall), 0);
    // A small machine starts without a partition of this name, and the override of P1 below needs
    // one to refer to.
    ASSERT_EQ(ctl({"partition", "add", "P1", "theirs", "R000"}), 0) << why;
    // The rows are kind, id, code and then the value or values. The check further down reads the
    // same data by name: 2010 comes back as RM_BPNodeCardNum, 4004 as RM_NodeCardIONodes, 10001 as
    // RM_PartitionState. A new row needs a matching expectation there.
    const std::vector<std::vector<std::string>> given = {
        {"override", "machine", "MH-small", "1002", "7"},         // a count, whatever the list holds
        {"override", "machine", "MH-small", "1000", "0", "8", "8"},  // a location
        {"override", "bp", "R100", "2010", "15"},
        {"override", "bp", "R100", "2010", "14"},  // replaces the one before
        {"override", "bp", "R100", "2004", "P-other"},
        {"override", "wire", "WZ-R000-R001", "7000", "none"},
        {"override", "switch", "SX-R010", "6001", "R999"},
        {"override", "nodecard", "R000-N03", "4004", "0"},
        {"override", "partition", "P1", "10001", "3"},
        {"hide", "bp", "R110"},
        {"hide", "nodecard", "R000-N15"},
    };
    // Applied in the order given, which matters for the two rows on code 2010 of R100: the later
    // value, 14, must be the one that stays.
    for (const auto& c : given) ASSERT_EQ(ctl(c), 0) << c[1] << " " << why;
    const std::string state = show();
    for (const char* line : {"override machine MH-small 1002 7\n", "override machine MH-small 1000 0 8 8\n",
                             "override bp R100 2010 14\n", "override wire WZ-R000-R001 7000 none\n",
                             "hide bp R110\n", "hide nodecard R000-N15\n"})
        EXPECT_TRUE(has(state, line)) << line << state;
    // An override of the same component and code takes the place of the earlier one and does not
    // stand beside it.
    EXPECT_FALSE(has(state, "override bp R100 2010 15")) << state;

    // Runs twice, with the settings in force and after the clear, so the same reads prove both
    // that they act and that nothing of them is left. An ASSERT that fails leaves just this
    // lambda; the test goes on after the call.
    auto check = [&](bool overridden) {
        SCOPED_TRACE(overridden ? "overridden" : "cleared");
        rm_MH* mh = nullptr;
        ASSERT_EQ(ops.rm_get_MH(&mh), 0);
        // The overridden count of 7 agrees with the 8 base partitions less the hidden R110. This
        // keeps find, which steps as often as the count says, within the list.
        EXPECT_EQ(bpCount(mh), overridden ? 7 : 8);
        rm_location size{};
        ASSERT_EQ(ops.rm_get_data(mh, RM_BPSize, &size), 0);
        EXPECT_EQ(size.x, overridden ? 0 : 8);
        EXPECT_EQ(find(mh, RM_BPNum, RM_BPID, "R110") == nullptr, overridden);
        rm_BP* bp = find(mh, RM_BPNum, RM_BPID, "R100");
        ASSERT_NE(bp, nullptr);
        EXPECT_EQ(intOf(bp, RM_BPNodeCardNum), overridden ? 14 : 16);
        char* t = nullptr;
        ASSERT_EQ(ops.rm_get_data(bp, RM_BPPartID, &t), 0);
        // takeText turns null into an empty string, so this accepts either form for a base
        // partition that is in no partition.
        EXPECT_EQ(takeText(t), overridden ? "P-other" : "");
        rm_switch* sw = find(mh, RM_SwitchNum, RM_SwitchID, "SX-R010");
        ASSERT_NE(sw, nullptr);
        ASSERT_EQ(ops.rm_get_data(sw, RM_SwitchBPID, &t), 0);
        EXPECT_EQ(takeText(t), overridden ? "R999" : "R010");
        // A text of none reads as no text at all.
        int wires = 0, nulls = 0;
        ops.rm_get_data(mh, RM_WireNum, &wires);
        for (int i = 0; i < wires; ++i) {
            rm_wire* w = nullptr;
            ASSERT_EQ(ops.rm_get_data(mh, i ? RM_NextWire : RM_FirstWire, &w), 0);
            // Begins as a pointer that is not null, so a null found afterwards was written by the
            // read. If the read fails, the ASSERT leaves before takeText could free this made-up
            // value.
            char* id = reinterpret_cast<char*>(1);
            ASSERT_EQ(ops.rm_get_data(w, RM_WireID, &id), 0);
            nulls += id == nullptr;
            takeText(id);
        }
        EXPECT_EQ(nulls, overridden ? 1 : 0);
        ops.rm_free_MH(mh);

        rm_nodecard_list* list = nullptr;
        ASSERT_EQ(ops.rm_get_nodecards("R000", &list), 0);
        int n = 0;
        ops.rm_get_data(list, RM_NodeCardListSize, &n);
        EXPECT_EQ(n, overridden ? 15 : 16);
        rm_nodecard* nc = nullptr;
        // One read of the first card and three of the next end on the fourth card. The card
        // belongs to the list, so it is read before the list is freed.
        for (int i = 0; i < 4; ++i) ASSERT_EQ(ops.rm_get_data(list, i ? RM_NodeCardListNext : RM_NodeCardListFirst, &nc), 0);
        EXPECT_EQ(intOf(nc, RM_NodeCardIONodes), overridden ? 0 : 2);  // N03
        ops.rm_free_nodecard_list(list);

        rm_partition* p = nullptr;
        ASSERT_EQ(ops.rm_get_partition("P1", &p), 0);
        EXPECT_EQ(intOf(p, RM_PartitionState), overridden ? 3 : 0);
        ops.rm_free_partition(p);
    };
    check(true);
    ASSERT_EQ(ctl({"override", "clear"}), 0) << why;
    EXPECT_FALSE(has(show(), "override ")) << shown;
    // Looks at the text left by the show() in the line above, so the two lines must keep this
    // order. Clearing the overrides removes the hidden components as well.
    EXPECT_FALSE(has(shown, "hide ")) << shown;
    check(false);
}

TEST_F(MhSimControlTest, ControlsThatNameWhatIsNotThereChangeNothing) {
    ASSERT_EQ(open("machine.desc", kSmall), 0);
    const std::string before = settings();
    // A refused call and a piece of the reason expected for it; the piece is searched for inside
    // why and need not be the whole message.
    struct Case {
        std::vector<std::string> args;
        const char* why;
    };
    // The refusals go from the outside in: an unknown kind, an id that is not there, a code that
    // belongs to another kind or names a record, and then a value of the wrong form or range. Code
    // 4002, for example, is refused for a bp, and 300 is beyond the 0 to 255 allowed for code
    // 2007.
    const Case cases[] = {
        {{"override", "rack", "R000", "2001", "1"}, "no kind of component rack"},
        {{"override", "bp", "R999", "2001", "1"}, "no bp R999"},
        {{"override", "machine", "MH", "1002", "1"}, "no machine MH"},
        {{"override", "partition", "P9", "10001", "1"}, "no partition P9"},
        {{"override", "nodecard", "R000", "4002", "1"}, "no nodecard R000"},
        {{"override", "bp", "R000", "4002", "1"}, "code 4002 is no datum of a bp"},
        {{"override", "machine", "MH-small", "1003", "1"}, "code 1003 is no datum of a machine"},  // a record
        {{"override", "wire", "WZ-R000-R001", "7002", "1"}, "code 7002 is no datum of a wire"},
        {{"override", "bp", "R000", "2003", "1", "2"}, "code 2003 is a location: three numbers"},
        {{"override", "bp", "R000", "2001", "up"}, "up is not a number for code 2001"},
        {{"override", "bp", "R000", "2007", "300"}, "(0 to 255)"},
        {{"override", "bp", "R000", "2000", "a", "b"}, "code 2000 is a text"},
        {{"hide", "machine", "MH-small"}, "the machine is in no list"},
        {{"hide", "switch", "SQ-R000"}, "no switch SQ-R000"},
        {{"fail", "rm_get_machine", "1"}, "no operation rm_get_machine"},
        {{"fail", "setSayMessageParams", "1"}, "setSayMessageParams answers no code"},
        {{"fail", "rm_get_data:99999", "1"}, "rm_get_data reads no code 99999"},
        {{"fail", "rm_get_data:x", "1"}, "rm_get_data reads no code x"},
        {{"set", "bp", "R999", "3"}, "no bp R999"},
        {{"reboot"}, "unknown control command reboot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        EXPECT_NE(ctl(c.args), 0);
        EXPECT_TRUE(has(why, c.why)) << why;
    }
    // Compared through settings and not show, whose first line changes with the clock. There is
    // one comparison after all the cases, so a difference here does not tell which of them caused
    // it.
    EXPECT_EQ(settings(), before);
    EXPECT_NE(program({"override", "bp", "R999", "2001", "1"}), 0);
    EXPECT_EQ(settings(), before);
}

TEST_F(MhSimControlTest, EveryOperationOfTheTableCanFail) {
    ASSERT_EQ(open("machine.desc", kSmall), 0);
    ASSERT_EQ(ctl({"partition", "add", "P1", "theirs", "R000"}), 0) << why;
    ASSERT_EQ(ops.rm_add_part_user("P1", "alice"), 0);
    // Numbers the partitions made by the rows below. A row runs twice, once to fail and once to
    // succeed, and a fresh name keeps the second run from meeting what the first left: P-new-1 and
    // P-new-2, then P-gone-3 and P-gone-4.
    int added = 0;
    // One call of each operation, after what it needs was made by the others.
    auto record = [&](const std::function<int(rm_record**)>& make, int (*give)(rm_record*)) {
        rm_record* r = nullptr;
        int rc = make(&r);
        // A call that fails must leave the pointer null and one that succeeds must set it, so a
        // caller can go by either.
        EXPECT_EQ(r == nullptr, rc != 0);
        if (r) give(r);
        return rc;
    };
    // Builds a partition on R100, which P1 does not use, and hands it to the caller to free. The
    // count of base partitions is set before the first of them.
    auto newPartition = [&](const std::string& id) {
        rm_partition* p = nullptr;
        ops.rm_new_partition(&p);
        ops.rm_set_data(p, RM_PartitionID, const_cast<char*>(id.c_str()));
        int one = 1;
        rm_BP* b = nullptr;
        ops.rm_new_BP(&b);
        ops.rm_set_data(b, RM_BPID, const_cast<char*>("R100"));
        ops.rm_set_data(p, RM_PartitionBPNum, &one);
        ops.rm_set_data(p, RM_PartitionFirstBP, b);
        ops.rm_free_BP(b);
        return p;
    };
    // The names are those the fail control takes. A row calls its own operation once and returns
    // that answer; the answers of the helper calls around it are dropped. More than one call of
    // the same operation in a row would use up the armed failure before the call that is checked.
    const std::vector<std::pair<std::string, std::function<int()>>> calls = {
        {"rm_get_MH", [&] { return record(ops.rm_get_MH, ops.rm_free_MH); }},
        {"rm_free_MH",
         [&] {
             rm_MH* m = nullptr;
             ops.rm_get_MH(&m);
             return ops.rm_free_MH(m);
         }},
        {"rm_get_data",
         [&] {
             rm_MH* m = nullptr;
             ops.rm_get_MH(&m);
             int n = 0, rc = ops.rm_get_data(m, RM_BPNum, &n);
             ops.rm_free_MH(m);
             return rc;
         }},
        {"rm_set_data",
         [&] {
             rm_partition* p = nullptr;
             ops.rm_new_partition(&p);
             int rc = ops.rm_set_data(p, RM_PartitionID, const_cast<char*>("X"));
             ops.rm_free_partition(p);
             return rc;
         }},
        {"rm_get_jobs", [&] { return record([&](rm_record** r) { return ops.rm_get_jobs(0xfff, r); }, ops.rm_free_job_list); }},
        {"rm_free_job_list",
         [&] {
             rm_job_list* l = nullptr;
             ops.rm_get_jobs(0xfff, &l);
             return ops.rm_free_job_list(l);
         }},
        {"rm_get_partitions", [&] { return record([&](rm_record** r) { return ops.rm_get_partitions(0xff, r); }, ops.rm_free_partition_list); }},
        {"rm_free_partition_list",
         [&] {
             rm_partition_list* l = nullptr;
             ops.rm_get_partitions(0xff, &l);
             return ops.rm_free_partition_list(l);
         }},
        {"rm_get_partition", [&] { return record([&](rm_record** r) { return ops.rm_get_partition("P1", r); }, ops.rm_free_partition); }},
        {"rm_free_partition",
         [&] {
             rm_partition* p = nullptr;
             ops.rm_get_partition("P1", &p);
             return ops.rm_free_partition(p);
         }},
        {"rm_new_partition", [&] { return record(ops.rm_new_partition, ops.rm_free_partition); }},
        {"rm_add_partition",
         [&] {
             rm_partition* p = newPartition("P-new-" + std::to_string(++added));
             int rc = ops.rm_add_partition(p);
             ops.rm_free_partition(p);
             return rc;
         }},
        {"rm_remove_partition",
         [&] {
             std::string id = "P-gone-" + std::to_string(++added);
             ctl({"partition", "add", id, "theirs", "R010"});
             return ops.rm_remove_partition(id.c_str());
         }},
        {"rm_modify_partition", [&] { return ops.rm_modify_partition("P1", RM_MODIFY_Description, "changed"); }},
        {"rm_add_part_user", [&] { return ops.rm_add_part_user("P1", "bob"); }},
        {"rm_remove_part_user",
         [&] {
             // The answer is ignored, since carol may still be a user from the run in which the
             // removal was made to fail.
             ops.rm_add_part_user("P1", "carol");
             return ops.rm_remove_part_user("P1", "carol");
         }},
        {"pm_create_partition", [&] { return ops.pm_create_partition("P1"); }},
        {"pm_destroy_partition", [&] { return ops.pm_destroy_partition("P1"); }},
        {"rm_new_BP", [&] { return record(ops.rm_new_BP, ops.rm_free_BP); }},
        {"rm_free_BP", [&] {
             rm_BP* b = nullptr;
             ops.rm_new_BP(&b);
             return ops.rm_free_BP(b);
         }},
        {"rm_new_nodecard", [&] { return record(ops.rm_new_nodecard, ops.rm_free_nodecard); }},
        {"rm_free_nodecard", [&] {
             rm_nodecard* n = nullptr;
             ops.rm_new_nodecard(&n);
             return ops.rm_free_nodecard(n);
         }},
        {"rm_new_ionode", [&] { return record(ops.rm_new_ionode, ops.rm_free_ionode); }},
        {"rm_free_ionode", [&] {
             rm_ionode* i = nullptr;
             ops.rm_new_ionode(&i);
             return ops.rm_free_ionode(i);
         }},
        {"rm_new_switch", [&] { return record(ops.rm_new_switch, ops.rm_free_switch); }},
        {"rm_free_switch", [&] {
             rm_switch* s = nullptr;
             ops.rm_new_switch(&s);
             return ops.rm_free_switch(s);
         }},
        {"rm_get_nodecards", [&] { return record([&](rm_record** r) { return ops.rm_get_nodecards("R000", r); }, ops.rm_free_nodecard_list); }},
        {"rm_free_nodecard_list",
         [&] {
             rm_nodecard_list* l = nullptr;
             ops.rm_get_nodecards("R000", &l);
             return ops.rm_free_nodecard_list(l);
         }},
    };
    for (const auto& [op, call] : calls) {
        SCOPED_TRACE(op);
        // Arms one failure with code 7. The first call must answer 7 and use it up; the second
        // must answer 0, so a failure leaves nothing behind that blocks the next call.
        ASSERT_EQ(ctl({"fail", op, "1", "7"}), 0) << why;
        EXPECT_TRUE(has(show(), "fail " + op + " 1 7\n")) << shown;
        EXPECT_EQ(call(), 7);
        // The space after the name matters: without it, rm_get_partition would also match a line
        // for rm_get_partitions.
        EXPECT_FALSE(has(show(), "fail " + op + " ")) << shown;  // taken by that one call
        EXPECT_EQ(call(), 0);
    }

    // The reads of one code: the others read on.
    rm_MH* mh = nullptr;
    ASSERT_EQ(ops.rm_get_MH(&mh), 0);
    // Armed for two reads of code 1005, which is RM_SwitchNum. The read of RM_BPNum in between
    // neither fails nor uses up one of the two, so the answers are 0, 9, 9, 0.
    ASSERT_EQ(ctl({"fail", "rm_get_data:1005", "2", "9"}), 0) << why;
    int n = 0;
    EXPECT_EQ(ops.rm_get_data(mh, RM_BPNum, &n), 0);
    EXPECT_EQ(ops.rm_get_data(mh, RM_SwitchNum, &n), 9);
    EXPECT_EQ(ops.rm_get_data(mh, RM_SwitchNum, &n), 9);
    EXPECT_EQ(ops.rm_get_data(mh, RM_SwitchNum, &n), 0);
    // Three switches for each of the 8 base partitions: 8 x 3 = 24.
    EXPECT_EQ(n, 24);
    ops.rm_free_MH(mh);
    // A failure armed for no call is none.
    ASSERT_EQ(ctl({"fail", "rm_get_data:1002", "3"}), 0) << why;
    ASSERT_EQ(ctl({"fail", "rm_get_data:1002", "0"}), 0) << why;
    EXPECT_FALSE(has(show(), "fail rm_get_data:1002")) << shown;
    ASSERT_EQ(ops.rm_get_MH(&mh), 0);
    EXPECT_EQ(ops.rm_get_data(mh, RM_BPNum, &n), 0);
    ops.rm_free_MH(mh);
    // Armed by another process: taken from the next call of another operation on.
    ASSERT_EQ(program({"fail", "rm_get_data:1008", "1", "4"}), 0);
    // More than a way to get a copy: this is the call of another operation that picks up the
    // failure armed by the program, so the read of RM_WireNum after it can answer 4.
    ASSERT_EQ(ops.rm_get_MH(&mh), 0);
    EXPECT_EQ(ops.rm_get_data(mh, RM_WireNum, &n), 4);
    EXPECT_EQ(ops.rm_get_data(mh, RM_WireNum, &n), 0);
    ops.rm_free_MH(mh);
}

}  // namespace
