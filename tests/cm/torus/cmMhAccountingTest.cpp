// The torus accounting of the machine model built from the simulated control system (opened
// with dlopen as the bridge): partitions made by hand on it, staged on their components and
// applied to the real and projected counters of a five-space timeline laid out as a pass lays
// it out; the staged partitions and their references; the copy into new spaces; the
// reservation-include marks and the reserved counters of a reservation's partition.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "TorusCounts.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "cm/torus/cmMhSwitch.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/LogText.h"
#include "torus/MhPortConnection.h"

namespace {

const TorusPartitionNames kWhole{"L", {"R000", "R100"}, {}, {}, {"WX-R000-R100"}, 1024};
const TorusPartitionNames kOneCard{"S32", {"R000"}, {"N00"}, {}, {}, 32};
const TorusPartitionNames kTwoCards{"S64", {"R000"}, {"N00", "N01"}, {}, {}, 64};
const TorusPartitionNames kEightCards{"S256", {"R000"}, {"N00", "N01", "N02", "N03", "N04", "N05", "N06", "N07"},
                                      {},     {},       256};
const TorusPartitionNames kOneIONode{"S16", {"R000"}, {"N00"}, {"N00-J00"}, {}, 16};

// Counter values: the real value, then V0 .. V4.
const std::vector<int> kReal{1, 1, 1, 1, 1, 1};
const std::vector<int> kV1toV3{0, 0, 1, 1, 1, 0};

class TorusAccountingTest : public TorusTimelineTest {
protected:
    void TearDown() override {
        for (cmMhPartition* p : made) p->rel_ref(nullptr);
        TorusTimelineTest::TearDown();
    }
    // A partition with those names linked to the machine; the test holds a reference.
    cmMhPartition* partition(const TorusPartitionNames& n) {
        cmMhPartition* p = new cmMhPartition(&machine);
        p->get_ref(nullptr);
        made.push_back(p);
        EXPECT_TRUE(linkPartition(*p, n));
        return p;
    }
    void range(int first, int last) {
        vs.first = first;
        vs.last = last;
    }
    // Every counter of the machine back to 0 and every requirement cleared.
    void clean() {
        range(0, 4);
        machine.cleanPartitionData();
        eachTorusCounter(machine, {}, [](const std::string&, ResourceAmount<int>& a) { a.resetRequirement(); });
    }
    // The partition staged alone.
    void stageAlone(cmMhPartition* p) {
        machine.initializeRequirementsOnResources(p);
        machine.increaseRequirementsOnResourcesBy(p);
    }
    cmMhBP* bp(const char* id) { return *machine.bpHash.find(id); }
    cmMhNodeCard* nodeCard(const char* bpId, const char* id) { return *bp(bpId)->nodeCardsByName.find(id); }

    std::vector<cmMhPartition*> made;
};

}  // namespace

// Each kind of partition counts on its own components, once each: in the real value and V0 to
// the range's last for the real use, in V1 to V3 only for the virtual use over [1, 3]; the
// release gives all of it back.
TEST_F(TorusAccountingTest, EachKindOfPartitionCountsOnItsOwnComponents) {
    struct Case {
        const TorusPartitionNames& names;
        std::vector<std::string> counted;
    };
    const std::vector<std::string> eight = {"R000-N00 ex", "R000-N00 ru", "R000-N01 ex", "R000-N01 ru", "R000-N02 ex",
                                            "R000-N02 ru", "R000-N03 ex", "R000-N03 ru", "R000-N04 ex", "R000-N04 ru",
                                            "R000-N05 ex", "R000-N05 ru", "R000-N06 ex", "R000-N06 ru", "R000-N07 ex",
                                            "R000-N07 ru", "R000 Q1 ru",  "R000 Q2 ru",  "R000 ru",     "S256 ex"};
    const Case cases[] = {
        // Whole base partitions: exclusive and steps running of each, the wire, the partition.
        {kWhole, {"R000 ex", "R000 ru", "R100 ex", "R100 ru", "WX-R000-R100 ex", "L ex"}},
        // One node card of 32: the card whole, its quarter, the base partition's steps running.
        {kOneCard, {"R000-N00 ex", "R000-N00 ru", "R000 Q1 ru", "R000 ru", "S32 ex"}},
        // Two node cards of one quarter: the quarter and the base partition once, no exclusive
        // of the base partition.
        {kTwoCards, {"R000-N00 ex", "R000-N00 ru", "R000-N01 ex", "R000-N01 ru", "R000 Q1 ru", "R000 ru", "S64 ex"}},
        // Eight node cards: the quarters of the first and of the fifth.
        {kEightCards, eight},
        // 16 compute nodes on one I/O node: its exclusive, the card's steps running only.
        {kOneIONode, {"R000-N00-J00 ex", "R000-N00 ru", "R000 Q1 ru", "R000 ru", "S16 ex"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.id);
        cmMhPartition* p = partition(c.names);
        clean();
        stageAlone(p);
        EXPECT_EQ(machine.decreaseRealResourcesByRequirements(nullptr, p), 0);
        EXPECT_EQ(torusCounts(machine, {p}), countsOf(c.counted, kReal));
        stageAlone(p);
        EXPECT_EQ(machine.increaseRealResourcesByRequirements(p), 0);
        EXPECT_EQ(torusCounts(machine, {p}), TorusCounts{});

        range(1, 3);
        stageAlone(p);
        EXPECT_EQ(machine.decreaseVirtualResourcesByRequirements(p), 0);
        EXPECT_EQ(torusCounts(machine, {p}), countsOf(c.counted, kV1toV3));
        // The form without a partition applies what is staged on the whole machine.
        EXPECT_EQ(machine.increaseVirtualResourcesByRequirements(nullptr), 0);
        EXPECT_EQ(torusCounts(machine, {p}), TorusCounts{});
        EXPECT_EQ(machine.stagedPartitions, std::vector<cmMhPartition*>{p});
        EXPECT_EQ(machine.decreaseVirtualResourcesByRequirements(nullptr), 0);
        EXPECT_EQ(torusCounts(machine, {p}), countsOf(c.counted, kV1toV3));
    }
}

// Every component member writes its counters under the torus category, with the full
// signature of the member.
TEST_F(TorusAccountingTest, TheComponentsLogTheirCountsUnderTheTorusCategory) {
    cmMhPartition* p = partition(kOneIONode);
    clean();
    stageAlone(p);
    ScopedCapture cap(D_TORUS);
    machine.decreaseRealResourcesByRequirements(nullptr, p);
    const std::string log = cap->all();
    cmMhNodeCard* nc = nodeCard("R000", "N00");
    auto line = [](const char* head, ResourceAmount<int>& a, const char* fn) {
        return std::string(head) + string(a).c_str() + " in " + fn + "\n";
    };
    EXPECT_TRUE(inOrder(log, {line("MH: ION=R000-N00-J00: ", nc->ioNodes[0]->exclusive,
                                   "void cmMhIONode::decreaseRealResourcesByRequirements()"),
                              line("MH: NC=R000-N00: ex: ", nc->exclusive,
                                   "void cmMhNodeCard::decreaseRealResourcesByRequirements(cmMhPartition*)"),
                              line("MH: NC=R000-N00: ru: ", nc->stepsRunning,
                                   "void cmMhNodeCard::decreaseRealResourcesByRequirements(cmMhPartition*)"),
                              line("MH: BP=R000: ex: ", bp("R000")->exclusive,
                                   "void cmMhBP::decreaseRealResourcesByRequirements(cmMhPartition*)"),
                              line("MH: BP=R000: ru: ", bp("R000")->stepsRunning,
                                   "void cmMhBP::decreaseRealResourcesByRequirements(cmMhPartition*)")}))
        << log;
    EXPECT_TRUE(has(string(nc->stepsRunning).c_str(), "Real:1 Req:1")) << log;
    // The other node cards of the base partition apply nothing and say so.
    EXPECT_EQ(count(log, "MH: NC="), 2 * 16) << log;
    ScopedCapture quiet(D_ALWAYS);
    machine.initializeVirtualResourcesFromVirtualSpace(1);
    EXPECT_EQ(quiet->all(), "");
}

// The staged partitions hold one reference per stage; an unstage takes the requirements back
// and leaves the list; the real use applies each listed partition's own count once per entry
// and lets the list go; a requirement made negative is applied as 0.
TEST_F(TorusAccountingTest, StagedPartitionsAreListedOncePerStageWithAReferenceEach) {
    cmMhPartition* p = partition(kWhole);
    const int refs = p->display_ref();
    machine.initializeRequirementsOnResources(nullptr);
    machine.increaseRequirementsOnResourcesBy(p);
    machine.increaseRequirementsOnResourcesBy(p);
    EXPECT_EQ(machine.stagedPartitions, (std::vector<cmMhPartition*>{p, p}));
    EXPECT_EQ(p->display_ref(), refs + 2);
    const TorusCounts twice = countsOf({"R000 ex", "R000 ru", "R100 ex", "R100 ru", "WX-R000-R100 ex", "L ex"}, {2});
    EXPECT_EQ(torusRequirements(machine, {p}), twice);

    machine.decreaseRequirementsOnResourcesBy(p);
    EXPECT_EQ(torusRequirements(machine, {p}),
              countsOf({"R000 ex", "R000 ru", "R100 ex", "R100 ru", "WX-R000-R100 ex", "L ex"}, {1}));
    machine.decreaseRequirementsOnResourcesBy(p);
    EXPECT_EQ(torusRequirements(machine, {p}), TorusCounts{});
    EXPECT_EQ(machine.stagedPartitions.size(), 2u);
    EXPECT_EQ(p->display_ref(), refs + 2);

    // Below 0: applied as nothing, on the components and on each listed entry.
    machine.decreaseRequirementsOnResourcesBy(p);
    EXPECT_EQ(torusRequirements(machine, {p}).at("R000 ex"), std::vector<int>{-1});
    EXPECT_EQ(machine.decreaseRealResourcesByRequirements(nullptr, nullptr), 0);
    EXPECT_EQ(torusCounts(machine, {p}), TorusCounts{});
    EXPECT_TRUE(machine.stagedPartitions.empty());
    EXPECT_EQ(p->display_ref(), refs);

    // Staged twice and used: the components by their requirement of 2, the partition's own
    // count once per entry. (A clearing of the whole machine clears the partitions of its
    // partition manager, which has none here.)
    machine.initializeRequirementsOnResources(p);
    machine.increaseRequirementsOnResourcesBy(p);
    machine.increaseRequirementsOnResourcesBy(p);
    machine.decreaseRealResourcesByRequirements(nullptr, nullptr);
    TorusCounts used = countsOf({"R000 ex", "R000 ru", "R100 ex", "R100 ru", "WX-R000-R100 ex"}, {2, 2, 2, 2, 2, 2});
    used["L ex"] = {4, 4, 4, 4, 4, 4};
    EXPECT_EQ(torusCounts(machine, {p}), used);
    EXPECT_EQ(p->display_ref(), refs);

    // A clearing lets the list go too; with nothing staged a virtual use changes nothing.
    machine.increaseRequirementsOnResourcesBy(p);
    machine.initializeRequirementsOnResources(nullptr);
    EXPECT_TRUE(machine.stagedPartitions.empty());
    EXPECT_EQ(p->display_ref(), refs);
    machine.decreaseVirtualResourcesByRequirements(nullptr);
    EXPECT_EQ(torusCounts(machine, {p}), used);
    // The machine gives back the references it still holds when it goes.
    {
        cmMhMachine other;
        other.increaseRequirementsOnResourcesBy(p);
        EXPECT_EQ(p->display_ref(), refs + 1);
    }
    EXPECT_EQ(p->display_ref(), refs);
}

// A new space copies its predecessor in every counter of the machine (reserved ones too) and
// of the partition manager's partitions; V0 copies the real values.
TEST_F(TorusAccountingTest, ANewSpaceCopiesItsPredecessorAndV0TheRealValues) {
    cmMhPartitionManager parts(&machine);
    cmMhPartition* small = parts.getPartition("S16");
    ASSERT_TRUE(linkPartition(*small, kOneIONode));
    cmMhPartition* large = parts.getPartition("L1");
    ASSERT_TRUE(linkPartition(*large, {"L1", {"R100"}, {}, {}, {"WX-R100-R000"}, 512}));
    std::vector<cmMhPartition*> both{small, large};

    clean();
    for (cmMhPartition* p : both) machine.increaseRequirementsOnResourcesBy(p);
    machine.decreaseRealResourcesByRequirements(nullptr, nullptr);
    for (cmMhPartition* p : both) EXPECT_EQ(machine.decreaseRealResourcesByReservedPartition(p), 0);
    // V0 and V2 one more than the rest.
    for (int space : {0, 2}) {
        range(space, space);
        for (cmMhPartition* p : both) {
            machine.decreaseVirtualResourcesByRequirements(p);
            machine.decreaseVirtualResourcesByReservedPartition(p);
        }
    }
    const std::vector<std::string> counted = {"R000-N00-J00 ex",
                                              "R000-N00-J00 reserved",
                                              "R000-N00 ru",
                                              "R000-N00 reservedPartly",
                                              "R000 Q1 ru",
                                              "R000 ru",
                                              "R000 reservedPartly",
                                              "S16 ex",
                                              "R100 ex",
                                              "R100 ru",
                                              "R100 reservedWhole",
                                              "WX-R100-R000 ex",
                                              "WX-R100-R000 reserved",
                                              "L1 ex"};
    EXPECT_EQ(torusCounts(machine, both), countsOf(counted, {1, 2, 1, 2, 1, 1}));

    range(0, 4);
    machine.initializeVirtualResourcesFromVirtualSpace(0);
    machine.initializeVirtualResourcesFromVirtualSpace(3);
    EXPECT_EQ(torusCounts(machine, both), countsOf(counted, {1, 1, 1, 2, 2, 1}));
    // A partition the manager does not hold is not copied.
    cmMhPartition* loose = partition(kOneCard);
    loose->_exclusive.increaseVirtual(5, 4, 4);
    machine.initializeVirtualResourcesFromVirtualSpace(4);
    EXPECT_EQ(torusCounts(machine, {loose}).at("S32 ex"), (std::vector<int>{0, 0, 0, 0, 0, 5}));
}

// The real use marks each staged partition's components with it and copies its switches'
// port connections into the machine's switches; a switch the machine lacks is logged and
// passed over. The partition given records the step.
TEST_F(TorusAccountingTest, TheRealUseMarksTheComponentsAndCopiesThePortConnections) {
    cmMhPartition* large = partition(kWhole);
    cmMhPartition* small = partition(kTwoCards);
    auto record = [](cmMhPartition* p, const char* id, std::vector<std::pair<mh_port_t, mh_port_t>> ports) {
        cmMhSwitch* sw = new cmMhSwitch;
        sw->_id = id;
        for (auto [from, to] : ports) {
            MhPortConnection* c = new MhPortConnection;
            c->_from_port = from;
            c->_to_port = to;
            c->_partition_id = p->_id;
            c->_partition_state = MH_PARTITION_READY;
            UiList<MhPortConnection>::cursor_t at = nullptr;
            sw->_connection_list.insert_last(c, at);
        }
        UiList<MhSwitch>::cursor_t at = nullptr;
        p->_switches.insert_last(sw, at);
    };
    record(large, "SX-R000", {{MH_PORT_S4, MH_PORT_S0}, {MH_PORT_S2, MH_PORT_S1}});
    record(large, "SX-R777", {{MH_PORT_S0, MH_PORT_S1}});
    clean();
    cmMhSwitch* machineSwitch = *machine.switchHash.find("SX-R000");
    MhPortConnection* held = new MhPortConnection;
    held->_from_port = MH_PORT_S4;
    held->_to_port = MH_PORT_S0;
    held->_partition_id = "OLD";
    UiList<MhPortConnection>::cursor_t at = nullptr;
    machineSwitch->_connection_list.insert_last(held, at);

    cmStep* step = makeStep("schedd.example.7.0");
    machine.increaseRequirementsOnResourcesBy(large);
    machine.increaseRequirementsOnResourcesBy(small);
    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(machine.decreaseRealResourcesByRequirements(step, large), 0);
    EXPECT_EQ(cap->all(),
              "MH: ERROR in MhManager::return_codes cmMhMachine::decreaseRealResourcesByRequirements(cmStep*, "
              "cmMhPartition*): switch \"SX-R777\" of partition \"L\" not found in hash\n");
    EXPECT_EQ(large->_step, step);
    EXPECT_EQ(small->_step, nullptr);

    // The connection of the same ports takes the partition; the other is added.
    ASSERT_EQ(machineSwitch->_connection_list._list.count, 2);
    EXPECT_EQ(held->_partition_id, "L");
    EXPECT_EQ(held->_partition_state, MH_PARTITION_READY);
    UiList<MhPortConnection>::cursor_t c = nullptr;
    machineSwitch->_connection_list._list.next(c);
    MhPortConnection* added = machineSwitch->_connection_list._list.next(c);
    EXPECT_EQ(added->_from_port, MH_PORT_S2);
    EXPECT_EQ(added->_to_port, MH_PORT_S1);
    EXPECT_EQ(added->_partition_id, "L");

    // A large partition marks its base partitions, a small one its node cards; both their
    // wires.
    EXPECT_EQ(bp("R100")->_partition_id, "L");
    EXPECT_EQ(bp("R100")->_partition_state, MH_PARTITION_READY);
    EXPECT_EQ(bp("R000")->_partition_id, "L");
    EXPECT_EQ(nodeCard("R000", "N01")->_partition_id, "S64");
    EXPECT_EQ(nodeCard("R000", "N02")->_partition_id, "");
    EXPECT_EQ((*machine.wireHash.find("WX-R000-R100"))->_partition_id, "L");

    // With no partition staged the real use with one applies what its components hold
    // staged, records the step and marks nothing.
    clean();
    for (cmMhBP* b : large->_bps) b->increaseRequirementsOnResources(large);
    for (cmMhWire* w : large->_wires) w->increaseRequirementsOnResources();
    large->_step = nullptr;
    EXPECT_EQ(machine.decreaseRealResourcesByRequirements(step, large), 0);
    EXPECT_EQ(large->_step, step);
    EXPECT_EQ(torusCounts(machine), countsOf({"R000 ex", "R000 ru", "R100 ex", "R100 ru", "WX-R000-R100 ex"}, kReal));
    EXPECT_EQ(large->_exclusive.getReal(), 1);  // the first use's, not again
    EXPECT_EQ(bp("R000")->_partition_id, "");
    EXPECT_EQ((*machine.wireHash.find("WX-R000-R100"))->_partition_id, "");
    large->_step = nullptr;
    step->rel_ref(nullptr);
}

// Each reservation member moves each reserved counter of the partition's components by
// exactly one, in its spaces, and leaves its requirement at 1; applied twice it counts two.
TEST_F(TorusAccountingTest, EachReservationMemberMovesEachReservedCounterByOne) {
    struct Case {
        const TorusPartitionNames& names;
        std::vector<std::string> reserved;
    };
    const Case cases[] = {
        {kWhole, {"R000 reservedWhole", "R100 reservedWhole", "WX-R000-R100 reserved"}},
        {kOneCard, {"R000 reservedPartly", "R000-N00 reservedWhole"}},
        {kTwoCards, {"R000 reservedPartly", "R000-N00 reservedWhole", "R000-N01 reservedWhole"}},
        {kOneIONode, {"R000 reservedPartly", "R000-N00 reservedPartly", "R000-N00-J00 reserved"}},
    };
    typedef int (cmMhMachine::*Member)(MhPartition*);
    struct Form {
        const char* name;
        Member take, giveBack;
        int first, last;
        std::vector<int> once;
    };
    const Form forms[] = {
        {"virtual", &cmMhMachine::decreaseVirtualResourcesByReservedPartition,
         &cmMhMachine::increaseVirtualResourcesByReservedPartition, 1, 3, kV1toV3},
        {"real",
         &cmMhMachine::decreaseRealResourcesByReservedPartition,
         &cmMhMachine::increaseRealResourcesByReservedPartition,
         0,
         2,
         {1, 1, 1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        cmMhPartition* p = partition(c.names);
        for (const Form& f : forms) {
            SCOPED_TRACE(c.names.id + " " + f.name);
            clean();
            range(f.first, f.last);
            EXPECT_EQ((machine.*f.take)(p), 0);
            EXPECT_EQ(torusCounts(machine), countsOf(c.reserved, f.once));
            EXPECT_EQ(torusRequirements(machine), countsOf(c.reserved, {1}));
            EXPECT_EQ((machine.*f.take)(p), 0);
            std::vector<int> twice;
            for (int v : f.once) twice.push_back(2 * v);
            EXPECT_EQ(torusCounts(machine), countsOf(c.reserved, twice));
            EXPECT_EQ((machine.*f.giveBack)(p), 0);
            EXPECT_EQ(torusCounts(machine), countsOf(c.reserved, f.once));
            EXPECT_EQ((machine.*f.giveBack)(p), 0);
            EXPECT_EQ(torusCounts(machine), TorusCounts{});
            EXPECT_EQ(torusRequirements(machine), countsOf(c.reserved, {1}));
        }
    }
}

// A name the machine lacks ends the member with 1 and its line, what it moved before staying
// moved; no partition, or one that is not the central manager's, answers 1 without a line.
TEST_F(TorusAccountingTest, AReservedPartitionNamingWhatTheMachineLacksStopsAtIt) {
    typedef int (cmMhMachine::*Member)(MhPartition*);
    struct Case {
        const char* what;
        Member member;
        TorusPartitionNames names;
        std::string line;
        std::vector<std::string> moved;
    };
    const Case cases[] = {
        {"a wire",
         &cmMhMachine::decreaseVirtualResourcesByReservedPartition,
         {"B1", {"R000"}, {}, {}, {"WX-R000-R100", "WZ-none"}, 512},
         "RES: decreaseVirtualResourcesByReservedPartition() ERROR: wire \"WZ-none\" not found in mh machine\n",
         {"WX-R000-R100 reserved"}},
        {"a base partition",
         &cmMhMachine::increaseVirtualResourcesByReservedPartition,
         {"B2", {"R000", "R777"}, {}, {}, {}, 1024},
         "RES: increaseVirtualResourcesByReservedPartition() ERROR: bp \"R777\" not found in mh machine\n",
         {"R000 reservedWhole"}},
        {"a node card",
         &cmMhMachine::decreaseRealResourcesByReservedPartition,
         {"B3", {"R000"}, {"N00", "N99"}, {}, {}, 64},
         "RES: decreaseRealResourcesByReservedPartition() ERROR: nc \"N99\" not found in bp \"R000\" of mh machine\n",
         {"R000 reservedPartly", "R000-N00 reservedWhole"}},
        {"an I/O node",
         &cmMhMachine::increaseRealResourcesByReservedPartition,
         {"B4", {"R000"}, {"N00"}, {"N00-J00", "N00-J07"}, {}, 16},
         "RES: increaseRealResourcesByReservedPartition() ERROR: IONode \"N00-J07\" not found in NC \"N00\" of mh "
         "machine\n",
         {"R000 reservedPartly", "R000-N00 reservedPartly", "R000-N00-J00 reserved"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clean();
        // The names as the reservation's partition lists them.
        cmMhPartition* p = new cmMhPartition(&machine);
        p->get_ref(nullptr);
        made.push_back(p);
        for (const std::string& s : c.names.bps) p->_bp_ids.insert(string(s.c_str()));
        for (const std::string& s : c.names.nodeCards) p->_node_card_ids.insert(string(s.c_str()));
        for (const std::string& s : c.names.ioNodes) p->_ionode_names.insert(string(s.c_str()));
        for (const std::string& s : c.names.wires) p->_wire_ids.insert(string(s.c_str()));
        p->_size = c.names.size;
        ScopedCapture cap(D_ALWAYS);
        EXPECT_EQ((machine.*c.member)(p), 1);
        EXPECT_EQ(cap->all(), c.line);
        TorusCounts counts = torusCounts(machine);
        std::vector<std::string> names;
        for (const auto& [name, values] : counts) names.push_back(name);
        std::vector<std::string> expected = c.moved;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
    MhPartition plain;
    plain._bp_ids.insert(string("R000"));
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_TORUS);
    for (MhPartition* p : {static_cast<MhPartition*>(nullptr), &plain}) {
        EXPECT_EQ(machine.decreaseVirtualResourcesByReservedPartition(p), 1);
        EXPECT_EQ(machine.increaseVirtualResourcesByReservedPartition(p), 1);
        EXPECT_EQ(machine.decreaseRealResourcesByReservedPartition(p), 1);
        EXPECT_EQ(machine.increaseRealResourcesByReservedPartition(p), 1);
    }
    EXPECT_EQ(cap->all(), "");
    EXPECT_EQ(torusRequirements(machine).count("R000 reservedWhole"), 0u);
}

// The components of a reservation's partition are marked included: whole base partitions with
// every node card and I/O node, node cards with their I/O nodes, or the I/O nodes of one small
// node card; the clearing takes every mark off.
TEST_F(TorusAccountingTest, AReservationMarksItsPartitionsComponents) {
    cmReservation* r = new cmReservation;
    r->get_ref(nullptr);
    r->id = "mh.1.r";
    {
        ScopedCapture cap(D_ALWAYS);
        EXPECT_EQ(machine.addReservationToIncludeResources(r), 1);
        EXPECT_EQ(cap->all(),
                  "RES: addReservationToIncludeResources() ERROR: invoked with reservation mh.1.r which "
                  "has NULL partition object\n");
    }
    struct Case {
        const TorusPartitionNames& names;
        std::vector<std::string> marks;
    };
    std::vector<std::string> whole;
    for (const char* b : {"R000", "R100"}) {
        whole.push_back(std::string(b) + " included");
        for (int n = 0; n < 16; ++n) {
            char nc[16];
            std::snprintf(nc, sizeof nc, "%s-N%02d", b, n);
            whole.push_back(std::string(nc) + " included");
            whole.push_back(std::string(nc) + "-J00 included");
            whole.push_back(std::string(nc) + "-J01 included");
        }
    }
    whole.push_back("WX-R000-R100 included");
    const Case cases[] = {
        {kWhole, whole},
        {kTwoCards,
         {"R000 partly", "R000-N00 included", "R000-N00-J00 included", "R000-N00-J01 included", "R000-N01 included",
          "R000-N01-J00 included", "R000-N01-J01 included"}},
        {kOneIONode, {"R000 partly", "R000-N00 partly", "R000-N00-J00 included"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.id);
        cmMhPartition* p = partition(c.names);
        r->setReservationMhPartition(p);
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_TORUS);
        EXPECT_EQ(machine.initializeReservationIncludeResources(), 0);
        EXPECT_EQ(machine.addReservationToIncludeResources(r), 0);
        std::vector<std::string> expected = c.marks;
        std::vector<std::string> marks = torusMarks(machine);
        std::sort(expected.begin(), expected.end());
        std::sort(marks.begin(), marks.end());
        EXPECT_EQ(marks, expected);
        EXPECT_TRUE(has(cap->all(), "RES: addReservationToIncludeResources(mh.1.r)\n")) << cap->all();
        EXPECT_EQ(has(cap->all(),
                      "RES: ION: addReservationToIncludeResources(): IONode \"N00-J00\" of NC \"N00\" in "
                      "reservation mh.1.r is included.\n"),
                  &c.names == &kOneIONode)
            << cap->all();
    }

    // Off, a base partition keeps its partial mark (its node cards lose theirs); its clearing
    // takes it off too.
    cmMhBP* r000 = bp("R000");
    r000->reservationInclude(false);
    EXPECT_EQ(torusMarks(machine), std::vector<std::string>{"R000 partly"});
    r000->initializeReservationIncludeResources();
    EXPECT_EQ(torusMarks(machine), std::vector<std::string>{});

    // A wire the machine lacks: 1 with its line; the marks made before stay.
    cmMhPartition* lacking = partition({"W1", {"R000"}, {}, {}, {"WX-R000-R100"}, 512});
    lacking->_wire_ids.insert(string("WZ-none"));
    r->setReservationMhPartition(lacking);
    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(machine.addReservationToIncludeResources(r), 1);
    EXPECT_EQ(cap->all(), "RES: addReservationToIncludeResources() ERROR: wire \"WZ-none\" not found in mh machine\n");
    EXPECT_EQ(torusMarks(machine), std::vector<std::string>{"WX-R000-R100 included"});
    machine.initializeReservationIncludeResources();
    EXPECT_EQ(torusMarks(machine), std::vector<std::string>{});
    r->rel_ref(nullptr);
}
