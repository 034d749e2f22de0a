// The central manager's torus partition read from the built simulator (opened with dlopen as
// the control system's bridge) on a machine loaded from its description: partitions defined and
// booted through the bridge, their records changed with the simulator's controls and their reads
// failed with "fail rm_get_data:CODE"; the reference trace, the defaults of a new partition and
// the build of a partition from another one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/model/cmMhBP.h"
#include "cm/model/cmMhPartition.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhNodeCard.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/TorusSimulator.h"

namespace {

// Reads partitions from the simulated control system and checks the values taken and the links
// made to the machine's own base partitions, switches, wires, node cards and I/O nodes. The
// fixture's `read` sets the id, runs `loadResources` and leaves the log in `log`, where the next
// read replaces it. Most cases rest on two partitions: L1, over both base partitions, and S1, made
// of two node cards of one. They have to be defined and booted before they are read, and can then
// serve as the source for building another partition. Lists are turned into standard strings here
// so that they can be compared whole and in order.
std::vector<std::string> texts(const Vector<string>& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); ++i) out.push_back(v[i].c_str());
    return out;
}

// Two base partitions along X, 512 compute nodes each, eight I/O sets per base partition.
const char kMachine[] =
    "SIZE = 2 x 1 x 1\nMACHINE_NAME = MH-pt\nMLOADER_IMAGE = ml.img\nMHRTS_IMAGE = rts.img\nLINUX_IMAGE = lx.img\n"
    "RAMDISK_IMAGE = rd.img\nCN_LOAD_IMAGE = cn.img\nIO_LOAD_IMAGE = io.img\nLINUX_MODE_MLOADER_IMAGE = lml.img\n"
    "LINUX_MODE_CN_LOAD_IMAGE = lcn.img\nLINUX_MODE_IO_LOAD_IMAGE = lio.img\n";

// The whole machine: its X switches joined by WX-R000-R100 (from port 4 of SX-R000 to port 3 of
// SX-R100), which the connections below pass from both ends.
const TorusPartition kLarge{"L1", {"R000", "R100"}, {}, {{"SX-R000", {{4, 0}}}, {"SX-R100", {{0, 3}}}}};
// Two node cards of R000, each listing one of its I/O nodes.
const TorusPartition kSmall{"S1", {"R000"}, {{"N00", {"J00"}}, {"N01", {"J00"}}}};

// The machine belongs to the fixture and is shared by the partitions of a test, so links can be
// checked by comparing pointers. A test that changes the machine has to put it back before it
// reads another partition that relies on it.
class TorusPartitionTest : public TorusSimulator {
protected:
    void SetUp() override {
        TorusSimulator::SetUp();
        describe(kMachine);
        ASSERT_TRUE(build(machine));
    }
    // The partition of that id read from the control system onto the machine, its log in `log`.
    int read(cmMhPartition& p, const char* id) {
        // The id goes in first because `loadResources` asks the control system for the partition
        // by it.
        p._id = id;
        // The wiring level is needed as well as the general ones: the tests count the lines
        // written for wires and look for the summary of the parts in use.
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_TORUS | D_WIRING);
        int rc = p.loadResources();
        log = cap->all();
        return rc;
    }
    // The result of `find` is dereferenced at once, so the id must be one the described machine
    // has. The same holds for both ids in `nodeCard`.
    cmMhBP* bp(const char* id) { return *machine.bpHash.find(id); }
    cmMhNodeCard* nodeCard(const char* bpId, const char* id) { return *bp(bpId)->nodeCardsByName.find(id); }

    cmMhMachine machine;
    std::string log;
};

}  // namespace

TEST_F(TorusPartitionTest, ALargeAndASmallPartitionAreReadAndLinked) {
    ASSERT_EQ(defineAndBoot(kLarge), 0);
    ASSERT_EQ(defineAndBoot(kSmall), 0);
    // Gives S1 32 I/O sets per base partition, so 512 / 32 = 16 compute nodes go with each I/O
    // node; its two I/O nodes then make the size of 32 expected below.
    ASSERT_EQ(ctl({"override", "partition", "S1", "10006", "32"}), 0) << why;

    cmMhPartition large(&machine);
    ASSERT_EQ(read(large, "L1"), 0) << log;
    EXPECT_TRUE(large._loaded);
    EXPECT_TRUE(large._in_control_system);
    EXPECT_TRUE(large._owned);
    EXPECT_EQ(large._state, MH_PARTITION_READY);
    EXPECT_EQ(large._small, 0);
    // Two base partitions of 512 compute nodes.
    EXPECT_EQ(large._size, 1024);
    // Packs the three extents into one number to compare them at once: 2 x 1 x 1 gives 200 + 10 +
    // 1 = 211.
    EXPECT_EQ(large._shape.x * 100 + large._shape.y * 10 + large._shape.z, 211);
    // Eight I/O sets on each of two base partitions. This count is reckoned, and so differs from
    // the names listed next, of which there are eight.
    EXPECT_EQ(large._ionode_count, 16);
    EXPECT_EQ(texts(large._ionode_names), (std::vector<std::string>{"N00-J00", "N02-J00", "N04-J00", "N06-J00",
                                                                      "N08-J00", "N10-J00", "N12-J00", "N14-J00"}));
    EXPECT_EQ(texts(large._bp_ids), (std::vector<std::string>{"R000", "R100"}));
    EXPECT_EQ(large._bps, (std::vector<cmMhBP*>{bp("R000"), bp("R100")}));
    EXPECT_EQ(large._switches._list.count, 2);
    // Reached from both of its switches, the wire is listed once.
    EXPECT_EQ(texts(large._wire_ids), std::vector<std::string>{"WX-R000-R100"});
    // An ASSERT, because the next line indexes the first wire.
    ASSERT_EQ(large._wires.size(), 1u);
    EXPECT_EQ(large._wires[0], *machine.wireHash.find("WX-R000-R100"));
    EXPECT_TRUE(has(log, "GN: MH: PT=L1 small=F GN's=T ST=")) << log;
    EXPECT_TRUE(has(log, "psets/bp=8 BPNum=2 SwitchNum=2 NcNum=0 Use: R000 R100 \n")) << log;
    EXPECT_EQ(count(log, "MH: PT: wire_id=WX-R000-R100\n"), 1) << log;

    cmMhPartition small(&machine);
    ASSERT_EQ(read(small, "S1"), 0) << log;
    EXPECT_EQ(small._small, 1);
    EXPECT_EQ(small._size, 32);
    // A small partition takes up no whole base partition, so it is given no shape.
    EXPECT_EQ(small._shape.x + small._shape.y + small._shape.z, 0);
    EXPECT_EQ(small._ionode_count, 2);
    EXPECT_EQ(texts(small._ionode_names), (std::vector<std::string>{"N00-J00", "N01-J00"}));
    // The links follow the order of the ids and lead to the machine's own node cards, not to
    // copies.
    EXPECT_EQ(small._node_cards, (std::vector<cmMhNodeCard*>{nodeCard("R000", "N00"), nodeCard("R000", "N01")}));
    EXPECT_EQ(small._ionodes,
              (std::vector<cmMhIONode*>{nodeCard("R000", "N00")->ioNodes[0], nodeCard("R000", "N01")->ioNodes[0]}));
    EXPECT_TRUE(has(log, "MH: PT: ION: R000-N01-J00 added to partition S1\n")) << log;
    // The parts in use are written nested: the base partition, then each node card followed by its
    // I/O node.
    EXPECT_TRUE(has(log, "NcNum=2 Use: R000 R000-N00 R000-N00-J00 R000-N01 R000-N01-J00 \n")) << log;

    // A second read leaves one copy of every id, user and link.
    ASSERT_EQ(ops().rm_add_part_user("L1", "ann"), 0);
    // The same two objects are read again twice, so a list that was added to and not started
    // afresh would grow. The user joined after the first read of L1, so the first round must pick
    // her up and the second must not list her twice.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(read(large, "L1"), 0) << log;
        EXPECT_EQ(large._bp_ids.size(), 2);
        EXPECT_EQ(large._bps.size(), 2u);
        EXPECT_EQ(large._switches._list.count, 2);
        EXPECT_EQ(large._wire_ids.size(), 1);
        EXPECT_EQ(large._wires.size(), 1u);
        EXPECT_EQ(large._ionode_names.size(), 8);
        EXPECT_EQ(texts(large._users), std::vector<std::string>{"ann"});
        ASSERT_EQ(read(small, "S1"), 0) << log;
        EXPECT_EQ(small._node_card_ids.size(), 2);
        EXPECT_EQ(small._node_cards.size(), 2u);
        EXPECT_EQ(small._ionodes.size(), 2u);
        EXPECT_EQ(small._ionode_names.size(), 2);
    }
}

// Without a machine the read takes the names and values only.
TEST_F(TorusPartitionTest, WithoutAMachineOnlyNamesAndValuesAreRead) {
    ASSERT_EQ(defineAndBoot(kLarge), 0);
    cmMhPartition p;
    ASSERT_EQ(read(p, "L1"), 0) << log;
    EXPECT_TRUE(p._loaded);
    EXPECT_EQ(p._bp_ids.size(), 2);
    // Names are kept, but with no machine there is nothing to link them to. The size and the I/O
    // node count stay 0, as they are reckoned with the machine's base partition size, and the read
    // succeeds all the same.
    EXPECT_TRUE(p._bps.empty());
    EXPECT_TRUE(p._wires.empty());
    EXPECT_EQ(p._size, 0);
    EXPECT_EQ(p._ionode_count, 0);
}

TEST_F(TorusPartitionTest, TheOptionsGiveTheHighThroughputType) {
    ASSERT_EQ(defineAndBoot(kLarge), 0);
    // The options must be exactly one of the four letters. "ls" gives 0 although it starts with a
    // letter that alone gives 4, and an unknown letter also gives 0.
    const std::pair<const char*, int> cases[] = {{"", 0}, {"s", 1}, {"d", 2}, {"v", 3}, {"l", 4}, {"x", 0}, {"ls", 0}};
    for (auto [options, type] : cases) {
        SCOPED_TRACE(options);
        ASSERT_EQ(ops().rm_modify_partition("L1", RM_MODIFY_Options, options), 0);
        // A new partition for each row, so that no type can be left over from the row before.
        cmMhPartition p(&machine);
        ASSERT_EQ(read(p, "L1"), 0) << log;
        EXPECT_EQ(p._partition_type, type);
    }
}

// A read that fails part-way leaves the partition neither loaded nor in the control system,
// with its line. The last rows are what the count of I/O nodes and the size cannot be reckoned
// with: no I/O sets, or base partitions of no compute nodes.
TEST_F(TorusPartitionTest, AReadThatFailsLeavesThePartitionUnloaded) {
    ASSERT_EQ(defineAndBoot(kLarge), 0);
    ASSERT_EQ(defineAndBoot(kSmall), 0);
    // Two users are needed so that there is a second one whose read can fail.
    ASSERT_EQ(ops().rm_add_part_user("L1", "ann"), 0);
    ASSERT_EQ(ops().rm_add_part_user("L1", "bob"), 0);
    const char* const fn = "int cmMhPartition::initResources(rm_partition_t*)";
    // `control` is the simulator command that spoils the read; an empty one marks the row that
    // changes the machine instead. `line` is an extra line to expect beside the common failure
    // line, and is empty when there is none.
    struct Case {
        const char* what;
        const char* id;
        std::vector<std::string> control;
        std::string line;
        bool summary;  // the summary line is written
    };
    // The first two rows fail before the summary line is reached. In the others a component or a
    // user fails, or the values do not agree, and the summary is still written. A partition with
    // node cards has to lie in one base partition, so S1 with its count changed to 2 is refused.
    const Case cases[] = {
        {"its id", "L1", {"fail", "rm_get_data:10000", "1"}, "", false},
        {"its user count", "L1", {"fail", "rm_get_data:10022", "1"}, "", false},
        {"its second base partition", "L1", {"fail", "rm_get_data:10015", "1"}, "", true},
        {"a switch", "L1", {"fail", "rm_get_data:6005", "1"}, "", true},
        {"a node card's id", "S1", {"fail", "rm_get_data:4000", "1"}, "", true},
        {"a node card's I/O nodes", "S1", {"fail", "rm_get_data:4009", "1"}, "", true},
        {"an I/O node's id", "S1", {"fail", "rm_get_data:5000", "1"}, "", true},
        {"its second user", "L1", {"fail", "rm_get_data:10024", "1"}, "", true},
        {"node cards of two base partitions",
         "S1",
         {"override", "partition", "S1", "10013", "2"},
         "MH: ERROR in " + std::string(fn) + ": Partition S1 has BPNum=2 and NodeCardNum=2\n",
         true},
        {"no I/O sets",
         "L1",
         {"override", "partition", "L1", "10006", "0"},
         "MH: ERROR in " + std::string(fn) + ": Partition L1 has psets/bp=0 on BPs of 512 c-nodes\n",
         true},
        {"no compute nodes", "L1", {}, "Partition L1 has psets/bp=8 on BPs of 0 c-nodes\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes back the override of the row before; otherwise S1 or L1 would still fail for the
        // earlier reason.
        ASSERT_EQ(ctl({"override", "clear"}), 0) << why;
        if (!c.control.empty()) {
            ASSERT_EQ(ctl(c.control), 0) << why;
        }
        const int cnodes = machine._bp_size.x;
        // Only the row without a control command gets here: its base partitions are given no
        // compute nodes, so the size and the I/O node count cannot be reckoned.
        if (c.control.empty()) machine._bp_size.x = 0;
        cmMhPartition p(&machine);
        // An EXPECT, so that a wrong result does not leave the test before the machine's size is
        // put back on the next line.
        EXPECT_NE(read(p, c.id), 0) << log;
        machine._bp_size.x = cnodes;
        EXPECT_FALSE(p._loaded);
        EXPECT_FALSE(p._in_control_system);
        EXPECT_TRUE(has(log, "MH: ERROR in " + std::string(fn) + ": failure reading partition data\n")) << log;
        // Compares both ways: the summary must be there in the rows that say so and absent in the
        // others.
        EXPECT_EQ(has(log, "GN: MH: PT="), c.summary) << log;
        if (!c.line.empty()) {
            EXPECT_TRUE(has(log, c.line)) << log;
        }
    }
    cmMhPartition unknown(&machine);
    // The read returns 1 for an unknown id, while the control system's own code, 2, appears only
    // in the log line.
    EXPECT_EQ(read(unknown, "NOPE"), 1);
    EXPECT_TRUE(has(log,
                    "MH: ERROR in int cmMhPartition::loadResources(): Unable to read partition data from database "
                    "(rm_get_partition(NOPE) rmrc=2)\n"))
        << log;
}

TEST_F(TorusPartitionTest, ReferencesAreTracedWithTheId) {
    ScopedCapture cap(D_REFCOUNT);
    // Made with `new` because the partition deletes itself when its last reference is given up;
    // one on the stack must never be counted down to 0.
    cmMhPartition* p = new cmMhPartition(&machine);
    // The id is set before the first reference is taken, since each trace line carries it.
    p->_id = "P7";
    EXPECT_EQ(p->sub_type(), 135);
    EXPECT_EQ(p->type(), 17);
    EXPECT_STREQ(p->type_name(), "MhPartition");
    EXPECT_EQ(p->matches(nullptr), 0);
    EXPECT_EQ(p->get_ref("holder"), 1);
    EXPECT_EQ(p->get_ref(nullptr), 2);
    EXPECT_EQ(p->rel_ref(nullptr), 1);
    // The count reaches 0 and the object is gone, so `p` is not touched again; only the captured
    // log is looked at.
    EXPECT_EQ(p->rel_ref("holder"), 0);  // deleted
    // The whole log is compared, so an extra line would fail the test too. A null label is written
    // as NULL.
    EXPECT_EQ(cap->all(),
              "+REF(MhPartition): P7: count incremented to 1, label holder.\n"
              "+REF(MhPartition): P7: count incremented to 2, label NULL.\n"
              "-REF(MhPartition): P7: count decremented to 1, label NULL.\n"
              "-REF(MhPartition): P7: count decremented to 0, label holder.\n");
}

TEST_F(TorusPartitionTest, ANewPartitionTakesTheMachinesDefaults) {
    cmMhPartition p(&machine);
    // A new partition starts reusable but not owned; `setDefaultParameters` is what makes it
    // owned.
    EXPECT_TRUE(p._reusable);
    EXPECT_FALSE(p._owned);
    // State and type are moved off their defaults first, so that the checks below show they are
    // really reset.
    p._state = MH_PARTITION_BUSY;
    p._partition_type = 3;
    p.setDefaultParameters();
    EXPECT_EQ(p._owner, "root");
    EXPECT_EQ(p._state, MH_PARTITION_FREE);
    EXPECT_EQ(p._description, "Gantrel Partition");
    EXPECT_EQ(p._partition_type, 0);
    EXPECT_TRUE(p._owned);
    const std::vector<std::string> images = {p._mloader_image.c_str(),       p._blrts_image.c_str(),
                                             p._linux_image.c_str(),         p._ramdisk_image.c_str(),
                                             p._cnload_image.c_str(),        p._ioload_image.c_str(),
                                             p._linux_mloader_image.c_str(), p._linux_cnload_image.c_str(),
                                             p._linux_ioload_image.c_str()};
    EXPECT_EQ(images, (std::vector<std::string>{"ml.img", "rts.img", "lx.img", "rd.img", "cn.img", "io.img", "lml.img",
                                                "lcn.img", "lio.img"}));
    // A machine without Linux-mode images gives none.
    machine._linux_mode_mloader_image = machine._linux_mode_cn_load_image = machine._linux_mode_io_load_image = "";
    cmMhPartition q(&machine);
    q.setDefaultParameters();
    // Joining the three lets one comparison cover them all.
    EXPECT_EQ(q._linux_mloader_image + q._linux_cnload_image + q._linux_ioload_image, "");
    // The ordinary images do not depend on the Linux-mode ones and are still taken from the
    // machine.
    EXPECT_EQ(q._mloader_image, "ml.img");
}

TEST_F(TorusPartitionTest, APartitionIsBuiltFromAnotherOnItsMachine) {
    ASSERT_EQ(defineAndBoot(kLarge), 0);
    ASSERT_EQ(defineAndBoot(kSmall), 0);
    cmMhPartition large(&machine), small(&machine);
    ASSERT_EQ(read(large, "L1"), 0) << log;
    ASSERT_EQ(read(small, "S1"), 0) << log;

    cmMhPartition fromLarge(&machine);
    // This call returns 1 for success and 0 for failure, the reverse of `loadResources`, which
    // returns 0 for success.
    ASSERT_EQ(fromLarge.initializeFromMhPartition(&large), 1);
    EXPECT_TRUE(fromLarge._loaded);
    EXPECT_EQ(fromLarge._id, "L1");
    EXPECT_EQ(fromLarge._size, 1024);
    // Both partitions are on the same machine, so looking up the same ids must lead to the very
    // same objects.
    EXPECT_EQ(fromLarge._bps, large._bps);
    EXPECT_EQ(fromLarge._wires, large._wires);
    EXPECT_TRUE(fromLarge._ionodes.empty());
    EXPECT_EQ(fromLarge._switches._list.count, 0);  // not taken from the source
    // The source has 16 I/O nodes, but the count is not carried over, although the size is.
    EXPECT_EQ(fromLarge._ionode_count, 0);

    cmMhPartition fromSmall(&machine);
    ASSERT_EQ(fromSmall.initializeFromMhPartition(&small), 1);
    // From a small source the node cards and I/O nodes are linked as well.
    EXPECT_EQ(fromSmall._node_cards, small._node_cards);
    EXPECT_EQ(fromSmall._ionodes, small._ionodes);
    EXPECT_EQ(texts(fromSmall._ionode_names), texts(small._ionode_names));
    EXPECT_EQ(fromSmall._small, 1);

    // A source that names what the machine lacks: the line of the first missing component.
    struct Case {
        const char* what;
        cmMhPartition* from;
        // Spoils one id in the source; the lambdas in the table capture nothing, so they convert
        // to this plain function pointer.
        void (*change)(cmMhPartition&);
        std::string line;
        // How many base partitions were linked before the build stopped, which shows how far it
        // got.
        size_t linkedBPs;
    };
    // Wires are looked up before base partitions, so the unknown wire stops the build with none
    // linked. With the second base partition replaced by R777, R000 is already linked, giving 1.
    // The node card and I/O node rows fail inside R000, which is linked by then, so they also give
    // 1.
    const Case cases[] = {
        {"a wire the machine lacks", &large, [](cmMhPartition& s) { s._wire_ids.insert(string("WZ-none")); },
         "ERROR: wire \"WZ-none\" not found in mh_mach\n", 0},
        {"a base partition the machine lacks", &large, [](cmMhPartition& s) { s._bp_ids[1] = "R777"; },
         "ERROR: bp \"R777\" not found in mh_mach\n", 1},
        {"a node card the base partition lacks", &small, [](cmMhPartition& s) { s._node_card_ids[1] = "N99"; },
         "ERROR: nc \"N99\" not found in bp \"R000\" of mh_mach\n", 1},
        {"an I/O node the node card lacks", &small, [](cmMhPartition& s) { s._ionode_names[1] = "N01-J07"; },
         "ERROR: IONode \"N01-J07\" not found in NC \"N01\" of mh_mach\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The change is made to a copy, which leaves `large` and `small` intact for the rows that
        // follow.
        cmMhPartition source(&machine);
        ASSERT_EQ(source.initializeFromMhPartition(c.from), 1);
        c.change(source);
        cmMhPartition built(&machine);
        ScopedCapture cap(D_ALWAYS);
        EXPECT_EQ(built.initializeFromMhPartition(&source), 0);
        EXPECT_TRUE(has(cap->all(), "cmMhPartition::initializeFromMhPartition() " + c.line)) << cap->all();
        // A build that stops part-way keeps the links made so far but is not marked as loaded.
        EXPECT_FALSE(built._loaded);
        EXPECT_EQ(built._bps.size(), c.linkedBPs);
    }
    // Without a machine there is nothing to look the ids up in, so the build is refused even
    // though the source itself is complete.
    cmMhPartition alone;
    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(alone.initializeFromMhPartition(&large), 0);
    EXPECT_TRUE(has(cap->all(), "cmMhPartition::initializeFromMhPartition() ERROR: mh_mach == NULL\n"));
}
