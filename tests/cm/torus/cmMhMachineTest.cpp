// The central manager's torus machine model loaded from the built simulator, opened with dlopen
// as the control system's bridge on descriptions in a temporary directory: the first build of
// the scheduling and the query machine, the refresh, the rebuild of a changed machine, the
// failures of the bridge and of single reads, the wipe and the clearing of partition data, the
// tables, and the set-up's bridge that a later load loads again. The simulator's controls are
// made in process between loads, and by its control program.

#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmMhBP.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhManager.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhQuarter.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/TempDir.h"
#include "support/TorusControl.h"
#include "cm/torus/TorusMachine.h"

namespace {

// Gives 2 * 2 * 4 = 16 base partitions. R001 alone gets one I/O node per node card where the
// others get two, so a test can tell a per-partition value from a machine-wide one.
const char k224[] = "SIZE = 2 x 2 x 4\nSEED = 3\nIO_NODES_R001 = 1\nMACHINE_NAME = MH-test\n";
// The plain machine of 8 base partitions. It sets no seed, and the tests on it count on ids
// matching places: R100 sits at 1x0x0, which the location cases below need.
const char k222[] = "SIZE = 2 x 2 x 2\nMACHINE_NAME = MH\n";

TEST_F(TorusMachineTest, AFirstLoadBuildsTheGridWithItsComponents) {
    describe(k224);
    cmMhMachine m;
    // The second argument picks the kind of machine: 1 builds the scheduling machine with its
    // tables, 2 the query machine without them.
    ASSERT_EQ(load(m, 1), 0) << log;
    EXPECT_EQ(m._name, "MH-test");
    expectGrid(m, 2, 2, 4);
    // Three switches for each of the 16 base partitions, one per dimension.
    EXPECT_EQ(m._switch_list._list.count, 48);
    // Each line of base partitions closes into a ring, so it has as many wires as members: 2 * 4 =
    // 8 lines of 2 in X, 8 lines of 2 in Y and 2 * 2 = 4 lines of 4 in Z, 48 in all.
    EXPECT_EQ(m._wire_list._list.count, 8 * 2 + 8 * 2 + 4 * 4);
    EXPECT_EQ(m._bp_size.x * m._bp_size.y * m._bp_size.z, 512);
    EXPECT_EQ(m._cell_size.x + m._cell_size.y + m._cell_size.z, 24);
    EXPECT_EQ(m._bps_per_cell.x + m._bps_per_cell.y + m._bps_per_cell.z, 3);
    // With one base partition per cell in each dimension, the size in cells equals the size in
    // base partitions, here 4 in Z.
    EXPECT_EQ(m._size_in_cells.z, 4);
    // The shuffled locations are not the places the ids name.
    int moved = 0;
    // Counts the base partitions whose id differs from the one their location would spell. If none
    // differed, code that mixed up ids and locations would still pass the grid checks.
    for (cmMhBP* b : m.BPs) {
        char place[8];
        std::snprintf(place, sizeof place, "R%d%d%d", b->_bridge_location.x, b->_bridge_location.y,
                      b->_bridge_location.z);
        moved += b->_id != place;
    }
    EXPECT_GT(moved, 0);

    for (cmMhBP* b : m.BPs) {
        SCOPED_TRACE(b->_id.c_str());
        const int perCard = b->_id == "R001" ? 1 : 2;
        EXPECT_EQ(b->_node_card_list._list.count, 16);
        EXPECT_EQ(b->nodeCardsByName.size(), 16u);
        EXPECT_EQ(b->_io_node_count, 16 * perCard);
        // The smallest partition is the base partition's 512 c-nodes divided by its I/O nodes: 512
        // / 16 = 32 for R001 and 512 / 32 = 16 for the others.
        EXPECT_EQ(b->_min_partition_size, perCard == 1 ? 32 : 16);
        for (int q = 0; q < 4; ++q) EXPECT_EQ(b->quarters[q]->nodeCards.size(), 4u);
        // A null cursor starts the walk at the head of the list, and next() gives null after the
        // last entry. The list is typed on the base class, hence the cast to reach the central
        // manager's own fields.
        UiList<MhNodeCard>::cursor_t c = nullptr;
        for (MhNodeCard* e = b->_node_card_list._list.next(c); e; e = b->_node_card_list._list.next(c)) {
            cmMhNodeCard* nc = static_cast<cmMhNodeCard*>(e);
            EXPECT_EQ(nodeCard(b, nc->_id.c_str()), nc);
            EXPECT_EQ(nc->_full_name, b->_id + "-" + nc->_id);
            // An assertion that stops the test, because the next lines go through quarterOf. The
            // link must hold both ways: the card names its quarter, and that quarter's vector
            // contains the card.
            ASSERT_EQ(nc->quarterOf, b->quarters[nc->_quarter]);
            const auto& inQuarter = nc->quarterOf->nodeCards;
            EXPECT_NE(std::find(inQuarter.begin(), inQuarter.end(), nc), inQuarter.end());
            // The vector and the inherited list must agree on the count. This check also guards
            // the ioNodes[0] reads that follow.
            ASSERT_EQ(nc->ioNodes.size(), static_cast<size_t>(perCard));
            EXPECT_EQ(nc->_io_node_list._list.count, perCard);
            EXPECT_EQ(nc->ioNodes[0]->_full_name, nc->_full_name + "-J00");
            EXPECT_FALSE(nc->ioNodes[0]->_ip_address.empty());
        }
    }
    // The machine takes the smallest value among its base partitions, so R001's 32 does not show
    // here.
    EXPECT_EQ(m._min_partition_size, 16);
    for (const char* line :
         {"MH: Mach size from bridge  = 2x2x4 BPs\n", "MH: BP size from bridge    = 8x8x8 c-nodes\n",
          "MH: BP count from bridge   = 16 BPs\n", "MH: SW count from bridge   = 48 Switches\n",
          "MH: Wire count from bridge = 48 Wires\n",
          "nodecard_count = 16 ionode_count = 16 min_partition_size = 32\n",
          "GN: MH: cmMhMachine::setupDataStructures() of MH machine start\n",
          "MH: cmMhManager::initResources() - initialization of MH resources completed successfully\n",
          "MH: cmMhManager::loadResources() - end successfully\n"})
        EXPECT_TRUE(has(log, line)) << line;
    // The order matters: the sizes must be read before the tables can be allocated, and the tables
    // must exist before base partitions and node cards are filled in.
    EXPECT_TRUE(inOrder(log, {"resources not initialized; invoking initResources()", "Mach size from bridge",
                              "allocDataStructures() of MH machine end", "GN: MH: BP=", "GN: MH: NC=",
                              "setupDataStructures() of MH machine end", "update of MH Machine resources ended"}));
    // The scheduling tables.
    EXPECT_EQ(m.sizeToShapes.size(), 17u);
    // One entry for each base partition along the dimension, so Z gives 4.
    EXPECT_EQ(m.sizeToWirings[MH_TORUS][MH_DIM_Z].size(), 4u);
    EXPECT_EQ(m.wireIndexToWire[MH_DIM_X].size(), 2u);

    // A second load refreshes what it built.
    ASSERT_EQ(load(m, 1), 0) << log;
    // An initialized machine goes the refresh way and must not be built a second time, which would
    // run into the tables it already holds.
    EXPECT_FALSE(has(log, "initResources")) << log;
    EXPECT_TRUE(has(log, "MH: cmMhManager::updateResources() - end successfully\n")) << log;
    expectGrid(m, 2, 2, 4);
}

TEST_F(TorusMachineTest, TheQueryMachineHoldsTheGridOnlyAndItsWipeFreesIt) {
    describe(k224);
    cmMhMachine query;
    ASSERT_EQ(load(query, 2), 0) << log;
    expectGrid(query, 2, 2, 4);
    // The tables are filled by setupDataStructures(), so its missing log line and the empty tables
    // below are two views of the same rule.
    EXPECT_FALSE(has(log, "setupDataStructures")) << log;
    EXPECT_TRUE(query.sizeToShapes.empty());
    for (auto& byConnection : query.sizeToWirings)
        for (auto& byDimension : byConnection) EXPECT_TRUE(byDimension.empty());
    for (auto& table : query.wireIndexToWire) EXPECT_TRUE(table.empty());

    // Both kinds of machine must wipe clean, the one without scheduling tables as well as the one
    // with them. Each pass takes a new machine, so nothing carries over from the pass before.
    for (int mode : {2, 1}) {
        SCOPED_TRACE(mode);
        cmMhMachine m;
        ASSERT_EQ(load(m, mode), 0) << log;
        // Opened after the load, so that only the lines of the wipe are captured.
        ScopedCapture cap(D_ALWAYS);
        EXPECT_EQ(manager.wipeResources(&m), 0);
        EXPECT_TRUE(inOrder(cap->all(), {"MH: MhManager::return_codes cmMhManager::wipeResources(cmMhMachine*): "
                                         "wipeResources() start\n",
                                         "GN: MH: cmMhMachine::wipeResources() of MH machine end\n",
                                         "wipeResources() end\n"}));
        // Both answers count for a later load: _initialized chooses between build and refresh, and
        // holdsResources() tells whether leftovers must be wiped before a build.
        EXPECT_FALSE(m._initialized);
        EXPECT_FALSE(m.holdsResources());
        EXPECT_TRUE(m.BPs.empty() && m.rmToGNloc.empty() && m.sizeToShapes.empty());
        // Summing works as a check for all three lists because a count is not negative: the sum is
        // 0 only if each count is 0.
        EXPECT_EQ(m._bp_list._list.count + m._switch_list._list.count + m._wire_list._list.count, 0);
        EXPECT_EQ(m.bpHash.size() + m.switchHash.size() + m.wireHash.size(), 0u);
        EXPECT_TRUE(m.wireIndexToWire[MH_DIM_Y].empty() && m.sizeToWirings[MH_MESH][MH_DIM_X].empty());
        // What stays: the sizes.
        EXPECT_EQ(m._size.z, 4);
    }
}

TEST_F(TorusMachineTest, ARefreshStoresWhatTheControlSystemReports) {
    describe(k222);
    cmMhMachine m, query;
    ASSERT_EQ(load(m, 1), 0) << log;
    ASSERT_EQ(load(query, 2), 0) << log;
    // Two kinds of control are mixed on purpose. A "set" changes the component until it is set
    // again, while an "override" replaces one reported value until the overrides are cleared.
    for (const std::vector<std::string>& c :
         std::vector<std::vector<std::string>>{{"set", "bp", "R011", "3"},
                                               {"override", "bp", "R010", "2010", "15"},
                                               {"set", "nodecard", "R000-N05", "1"},
                                               {"set", "nodecard", "R011-N02", "1"},
                                               {"override", "bp", "R100", "2009", "3"}})
        ASSERT_EQ(ctl(c), 0) << why;
    ASSERT_EQ(load(m, 1), 0) << log;
    EXPECT_EQ(bp(m, "R011")->_state, MH_BP_ERROR);
    EXPECT_EQ(bp(m, "R010")->_state, MH_BP_ERROR);  // up, but 15 node cards
    EXPECT_EQ(bp(m, "R000")->_state, MH_BP_UP);
    EXPECT_EQ(bp(m, "R100")->get_real_memory(), 2048);
    // Node cards are read again only where the base partition is or was not up.
    EXPECT_EQ(nodeCard(bp(m, "R000"), "N05")->_state, MH_NODE_CARD_UP);
    // R011 went to error in this load, so its cards were read and N02 shows down. R000 was up
    // before and after, so the change to its N05 goes unseen by this machine.
    EXPECT_EQ(nodeCard(bp(m, "R011"), "N02")->_state, MH_NODE_CARD_DOWN);
    // The query machine reads every node card at every load.
    ASSERT_EQ(load(query, 2), 0) << log;
    // The same card that the scheduling machine still holds as up, so the two machines can differ
    // after loads of the same bridge data.
    EXPECT_EQ(nodeCard(bp(query, "R000"), "N05")->_state, MH_NODE_CARD_DOWN);

    // Once the overrides end, the description's values are reported again.
    ASSERT_EQ(ctl({"override", "clear"}), 0) << why;
    // Clearing the overrides does not undo a "set", so R011 has to be put back by its own control.
    ASSERT_EQ(ctl({"set", "bp", "R011", "0"}), 0) << why;
    ASSERT_EQ(load(m, 1), 0) << log;
    EXPECT_EQ(bp(m, "R010")->_state, MH_BP_UP);
    EXPECT_EQ(bp(m, "R011")->_state, MH_BP_UP);
    EXPECT_EQ(bp(m, "R100")->get_real_memory(), 512);
}

TEST_F(TorusMachineTest, AChangedMachineIsWipedAndBuiltAgainInTheSameLoad) {
    describe(k224);
    cmMhMachine m;
    ASSERT_EQ(load(m, 1), 0) << log;
    expectGrid(m, 2, 2, 4);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the simulator is told to read it again.
    std::ofstream(desc) << k222;
    ASSERT_EQ(program({"reload"}), 0);
    // One call does all of it: the refresh finds the size changed, the old model is wiped, and the
    // new one is built. The caller sees only success.
    ASSERT_EQ(load(m, 1), 0) << log;
    EXPECT_TRUE(inOrder(log, {"MH: orig mach size 2x2x4 BPs doesn't match 2x2x2 from bridge. Will re-init!\n",
                              "MH: cmMhManager::loadResources() - resources have changed. Must wipe old info and "
                              "re-init!\n",
                              "wipeResources() end\n", "MH: Mach size from bridge  = 2x2x2 BPs\n",
                              "initialization of MH resources completed successfully"}))
        << log;
    expectGrid(m, 2, 2, 2);

    // A failed switch read fails the load; the base partitions read before it keep their state.
    ASSERT_EQ(ctl({"set", "bp", "R100", "3"}), 0) << why;
    ASSERT_EQ(ctl({"fail", "rm_get_data:6002", "1"}), 0) << why;
    // A failed read gives 1 and leaves the model standing. Only a mismatch leads to a wipe and a
    // new build.
    EXPECT_EQ(load(m, 1), 1) << log;
    EXPECT_TRUE(inOrder(log, {"MH: ERROR - could not get switch state from the Bridge API.\n",
                              "MH: ERROR - Failed to update Switch\n", "MH: ERROR updating MH Machine resources (rc=1)\n"}))
        << log;
    EXPECT_EQ(bp(m, "R100")->_state, MH_BP_ERROR);
    expectGrid(m, 2, 2, 2);

    // A wire id the model lacks: the machine must be read again.
    ASSERT_EQ(ctl({"override", "wire", "WZ-R000-R001", "7000", "WZ-nowhere"}), 0) << why;
    // The refresh alone hands back its 5, which a full load would answer by wiping and building
    // again. The model therefore stays as it was for the next case.
    EXPECT_EQ(refresh(m), 5);
    EXPECT_TRUE(has(log, "MH: ERROR - Failed to locate wire WZ-nowhere. Must re-init!\n")) << log;
    // The override "none" makes the bridge report no id at all. The lookup must treat that as a
    // component not found and print NULL in its place.
    ASSERT_EQ(ctl({"override", "wire", "WZ-R000-R001", "7000", "none"}), 0) << why;
    EXPECT_EQ(refresh(m), 5);
    EXPECT_TRUE(has(log, "MH: ERROR - Failed to locate wire NULL. Must re-init!\n")) << log;
}

// Each mismatch and failed read of a refresh, with its line: 5 when the machine is not the one
// modelled, 1 when a read or a component's refresh failed.
TEST_F(TorusMachineTest, EveryMismatchAndFailedReadOfARefreshHasItsLine) {
    describe(k222);
    cmMhMachine m;
    ASSERT_EQ(load(m, 1), 0) << log;
    // One refresh to provoke: the controls are made in order before it, then its return code and a
    // line its log must contain are checked.
    struct Case {
        std::vector<std::vector<std::string>> controls;
        int rc;
        const char* line;
    };
    // The cases on locations use 7 and -1 on a machine of 2x2x2, one too high and one negative:
    // both must be refused before they serve as an index. The N99 case first takes R010 out of the
    // up state, since node cards of a base partition that stays up are not read and the wrong id
    // would go unnoticed.
    const Case cases[] = {
        {{{"override", "machine", "MH", "1001", "2", "2", "4"}},
         5,
         "MH: orig mach size 2x2x2 BPs doesn't match 2x2x4 from bridge. Will re-init!\n"},
        {{{"override", "machine", "MH", "1000", "8", "8", "4"}},
         5,
         "MH: orig BP size 8x8x8 c-nodes doesn't match 8x8x4 from bridge. Must re-init!\n"},
        {{{"override", "machine", "MH", "1002", "7"}}, 5, "MH: orig BP count 8 doesn't match 7 from bridge. Must re-init!\n"},
        {{{"override", "machine", "MH", "1005", "23"}},
         5,
         "MH: orig switch count 24 doesn't match 23 from bridge. Must re-init!\n"},
        {{{"override", "machine", "MH", "1008", "1"}}, 5, "MH: orig wire count 24 doesn't match 1 from bridge. Must re-init!\n"},
        {{{"fail", "rm_get_data:1001", "1"}}, 1, "MH: ERROR - failed to read machine size from bridge (rc=1)\n"},
        {{{"fail", "rm_get_data:1000", "1"}}, 1, "MH: ERROR - failed to read BP size from bridge (rc=1)\n"},
        {{{"fail", "rm_get_data:1002", "1"}}, 1, "MH: ERROR - failed to read BPCount from bridge (rc=1)\n"},
        {{{"fail", "rm_get_data:1005", "1"}}, 1, "MH: ERROR - failed to read SwitchCount from bridge (rc=1)\n"},
        {{{"fail", "rm_get_data:1008", "1"}}, 1, "MH: ERROR - failed to read WireCount from bridge (rc=1)\n"},
        {{{"fail", "rm_get_data:1004", "1"}}, 1, "MH: ERROR - Failed to get the next BP from DB\n"},
        {{{"fail", "rm_get_data:2001", "1"}}, 1, "MH: ERROR - Failed to update BP\n"},
        {{{"override", "bp", "R110", "2003", "1", "1", "7"}}, 5, "MH: ERROR - Failed to locate BP at 1x1x7. Must re-init!\n"},
        {{{"override", "bp", "R110", "2003", "-1", "0", "0"}}, 5, "MH: ERROR - Failed to locate BP at -1x0x0. Must re-init!\n"},
        {{{"set", "bp", "R010", "1"}, {"override", "nodecard", "R010-N07", "4000", "N99"}},
         5,
         "ERROR in int cmMhBP::updateResources(rm_BP_t*, int): failed to locate nodecard N99! Must re-init.\n"},
        {{{"override", "switch", "SY-R000", "6000", "SY-nowhere"}}, 5, "MH: ERROR - Failed to locate Switch SY-nowhere. Must re-init!\n"},
        {{{"override", "switch", "SY-R000", "6000", "none"}}, 5, "MH: ERROR - Failed to locate Switch NULL. Must re-init!\n"},
        {{{"fail", "rm_get_data:1007", "1"}}, 1, "MH: ERROR - Failed to get the next switch from DB\n"},
        {{{"fail", "rm_get_data:6005", "1"}}, 1, "MH: ERROR - Failed to update Switch\n"},
        {{{"fail", "rm_get_data:7000", "1"}}, 1, "MH: ERROR - Failed to get the next Wire from DB\n"},
        {{{"fail", "rm_get_data:7005", "1"}}, 1, "MH: ERROR - Failed to get wire state from the Bridge API.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const auto& control : c.controls) ASSERT_EQ(ctl(control), 0) << why;
        EXPECT_EQ(refresh(m), c.rc) << log;
        EXPECT_TRUE(has(log, c.line)) << log;
        ASSERT_EQ(ctl({"override", "clear"}), 0) << why;
        // Needed for the N99 case, whose "set" outlives the clearing of the overrides. For the
        // other cases it changes nothing.
        ASSERT_EQ(ctl({"set", "bp", "R010", "0"}), 0) << why;
        // A clean refresh on the same model also shows that neither a 5 nor a 1 damaged it, so
        // each case starts from a good state.
        ASSERT_EQ(refresh(m), 0) << log;  // every armed failure was taken
    }
    // After all the cases the model is still the one built by the first load, as refresh() did not
    // wipe it.
    expectGrid(m, 2, 2, 2);
}

TEST_F(TorusMachineTest, BridgeFailuresAndADescriptionThatDoesNotParse) {
    describe(k222);
    cmMhMachine m;
    ASSERT_EQ(load(m, 1), 0) << log;
    EXPECT_EQ(cluster.torus_active, 1);

    // A failed read of the machine marks the bridge inactive; the next load loads it again.
    ASSERT_EQ(ctl({"fail", "rm_get_MH", "1"}), 0) << why;
    EXPECT_EQ(load(m, 1), 1) << log;
    EXPECT_TRUE(has(log, "MH: ERROR - rm_get_MH failed (rc=1)\n")) << log;
    EXPECT_EQ(cluster.torus_active, 0);
    ASSERT_EQ(load(m, 1), 0) << log;
    // The bridge is loaded again, but the machine is refreshed and not built anew: the model does
    // not depend on the bridge staying loaded.
    EXPECT_TRUE(inOrder(log, {"MH: cmMhManager::loadResources() - Meshara is not active\n",
                              "MH: cmMhManager::loadResources() - successfully loaded Meshara libraries\n",
                              "MH: cmMhManager::updateResources() - end successfully\n"}))
        << log;
    EXPECT_EQ(cluster.torus_active, 1);

    // A copy that cannot be given back fails a load that went well.
    ASSERT_EQ(ctl({"fail", "rm_free_MH", "1"}), 0) << why;
    // The return code covers the giving back as well as the refresh, so 1 does not mean that the
    // model is out of date: the log shows that the update itself ended well.
    EXPECT_EQ(load(m, 1), 1) << log;
    EXPECT_TRUE(has(log, "MH: ERROR - rm_free_MH failed (rc=1)\n")) << log;
    EXPECT_TRUE(has(log, "MH: cmMhManager::updateResources() - end successfully\n")) << log;

    // A description that does not parse: the bridge does not load (3) and torus support stays
    // inactive until the file is fixed.
    ASSERT_EQ(ctl({"fail", "rm_get_MH", "1"}), 0) << why;
    EXPECT_EQ(load(m, 1), 1) << log;
    // Only two of the three dimensions are given, which the simulator refuses.
    std::ofstream(desc) << "SIZE = 2 x 2\n";
    cmMhMachine fresh;
    EXPECT_EQ(load(fresh, 1), 3) << log;
    EXPECT_EQ(cluster.torus_active, 0);
    // The load stops at the bridge, before anything is built, so there is nothing for a later load
    // to wipe.
    EXPECT_FALSE(fresh.holdsResources());
    std::ofstream(desc) << k224;
    // No reload command is needed here, unlike for an active bridge: loading the bridge reads the
    // description afresh.
    ASSERT_EQ(load(fresh, 1), 0) << log;
    expectGrid(fresh, 2, 2, 4);
    EXPECT_EQ(cluster.torus_active, 1);

    // Without torus support nothing is read.
    cluster.torus_support = 0;
    EXPECT_EQ(load(fresh, 1), 2) << log;
    EXPECT_TRUE(has(log, "exiting since mhSupported() returns false")) << log;
}

TEST_F(TorusMachineTest, TwoDescriptionsOneAfterTheOtherGiveTheirOwnMachines) {
    describe(k224, "first.desc");
    cmMhMachine first;
    ASSERT_EQ(load(first, 1), 0) << log;
    describe("SIZE = 2 x 1 x 1\nMACHINE_NAME = MH-second\n", "second.desc");
    cmMhMachine second;
    ASSERT_EQ(load(second, 1), 0) << log;
    expectGrid(second, 2, 1, 1);
    EXPECT_EQ(second._name, "MH-second");
    // Checked after the second load, to show that the first model keeps its own data and does not
    // look into what the bridge now holds.
    expectGrid(first, 2, 2, 4);
    EXPECT_EQ(first._name, "MH-test");
}

TEST_F(TorusMachineTest, CleaningZeroesEveryCounterAndKeepsTheMarks) {
    describe("SIZE = 2 x 1 x 1\n");
    cmMhMachine m;
    ASSERT_EQ(load(m, 1), 0) << log;
    // Pointers to the fields themselves are gathered, so that one loop can fill them and another
    // check them. They stay valid because the machine is neither wiped nor loaded again in this
    // test.
    std::vector<ResourceAmount<int>*> counters;
    std::vector<bool*> marks;
    std::vector<int*> weights;
    std::vector<MhSwitch*> switches;
    for (cmMhBP* b : m.BPs) {
        counters.insert(counters.end(), {&b->exclusive, &b->stepsRunning, &b->reservedWhole, &b->reservedPartly});
        marks.insert(marks.end(), {&b->includedInReservation, &b->partlyIncludedInReservation, &b->drained});
        weights.push_back(&b->reuseWeight);
        // Not a counter to be cleaned: this flag must still be 1 afterwards, on base partitions
        // and node cards alike.
        b->_sub_divided_busy = 1;
        b->_partition_id = "P1";
        b->_partition_state = MH_PARTITION_READY;
        for (cmMhQuarter* q : b->quarters) counters.insert(counters.end(), {&q->stepsRunning, &q->reserved});
        UiList<MhNodeCard>::cursor_t c = nullptr;
        for (MhNodeCard* e = b->_node_card_list._list.next(c); e; e = b->_node_card_list._list.next(c)) {
            cmMhNodeCard* nc = static_cast<cmMhNodeCard*>(e);
            counters.insert(counters.end(), {&nc->exclusive, &nc->stepsRunning, &nc->reservedWhole, &nc->reservedPartly});
            marks.insert(marks.end(), {&nc->includedInReservation, &nc->partlyIncludedInReservation});
            weights.push_back(&nc->reuseWeight);
            nc->_sub_divided_busy = 1;
            nc->_partition_id = "P1";
            for (cmMhIONode* io : nc->ioNodes) {
                counters.insert(counters.end(), {&io->exclusive, &io->reserved});
                marks.push_back(&io->includedInReservation);
                io->_partition_id = "P1";
            }
        }
    }
    UiList<MhWire>::cursor_t wc = nullptr;
    for (MhWire* e = m._wire_list._list.next(wc); e; e = m._wire_list._list.next(wc)) {
        cmMhWire* w = static_cast<cmMhWire*>(e);
        counters.insert(counters.end(), {&w->exclusive, &w->reserved});
        marks.push_back(&w->includedInReservation);
        weights.push_back(&w->reuseWeight);
        w->_partition_id = "P1";
    }
    UiList<MhSwitch>::cursor_t sc = nullptr;
    for (MhSwitch* s = m._switch_list._list.next(sc); s; s = m._switch_list._list.next(sc)) {
        UiList<MhPortConnection>::cursor_t pc = nullptr;
        // Gives each switch one connection, without which the check for empty lists after the
        // cleaning would prove nothing.
        s->_connection_list.insert_last(new MhPortConnection, pc);
        switches.push_back(s);
    }
    // Values other than zero everywhere, so a field the cleaning skips shows up by its old value.
    for (ResourceAmount<int>* r : counters) r->setReal(2);
    for (bool* b : marks) *b = true;
    for (int* w : weights) *w = 3;
    // Per base partition its 4, 2 for each quarter, 4 for each node card and 2 for each I/O node;
    // 2 for each of the 2 wires.
    ASSERT_EQ(counters.size(), 2u * (4 + 4 * 2 + 16 * 4 + 32 * 2) + 2u * 2);

    EXPECT_EQ(manager.cleanPartitionData(&m), 0);
    for (ResourceAmount<int>* r : counters) {
        EXPECT_EQ(r->getReal(), 0);
        // The virtual amount is checked apart from the real one, as both have to be zero for the
        // resource to count as unused.
        EXPECT_EQ(r->getVirtual(0), 0);
    }
    // The marks for reservations and draining must survive, unlike the counters beside them in the
    // same objects.
    for (bool* b : marks) EXPECT_TRUE(*b);
    for (int* w : weights) EXPECT_EQ(*w, 0);
    for (MhSwitch* s : switches) EXPECT_EQ(s->_connection_list._list.count, 0);
    for (cmMhBP* b : m.BPs) {
        EXPECT_EQ(b->_sub_divided_busy, 1);
        EXPECT_EQ(b->_partition_id, "");
        EXPECT_EQ(b->_partition_state, MH_PARTITION_FREE);
        // The cleaning frees the partition but leaves the hardware state that the refresh stored.
        EXPECT_EQ(b->_state, MH_BP_UP);
        cmMhNodeCard* nc = nodeCard(b, "N09");
        EXPECT_EQ(nc->_sub_divided_busy, 1);
        EXPECT_EQ(nc->_partition_id, "");
        EXPECT_EQ(nc->ioNodes[1]->_partition_id, "");
    }
}

// Works without a bridge: the sizes are set by hand and the tables allocated directly. The three
// sizes differ, so a table that took the wrong dimension would have the wrong length.
TEST_F(TorusMachineTest, TheTablesFollowTheMachineSize) {
    cmMhMachine m;
    m._size.x = 2;
    m._size.y = 3;
    m._size.z = 4;
    ScopedCapture cap(D_ALWAYS);
    ASSERT_EQ(m.allocDataStructures(1), 0);
    EXPECT_EQ(m.BPs, std::vector<cmMhBP*>(24, nullptr));
    std::vector<int> identity(24);
    std::iota(identity.begin(), identity.end(), 0);
    // Before any base partition is read, each of the 24 entries maps to its own index.
    EXPECT_EQ(m.rmToGNloc, identity);
    EXPECT_EQ(m.sizeToShapes.size(), 25u);
    for (auto& byConnection : m.sizeToWirings) {
        EXPECT_EQ(byConnection[MH_DIM_X].size(), 2u);
        EXPECT_EQ(byConnection[MH_DIM_Y].size(), 3u);
        EXPECT_EQ(byConnection[MH_DIM_Z].size(), 4u);
    }
    // A table for one dimension is laid out over the other two, in the order X, Y, Z: with 2x3x4,
    // the X wires have 3 rows (Y) of 4 (Z), the Y wires 2 rows (X) of 4 (Z), and the Z wires 2
    // rows (X) of 3 (Y).
    const size_t rows[3] = {3, 2, 2}, lines[3] = {4, 4, 3};
    for (int d = 0; d < 3; ++d) {
        ASSERT_EQ(m.wireIndexToWire[d].size(), rows[d]) << d;
        for (const auto& row : m.wireIndexToWire[d]) EXPECT_EQ(row.size(), lines[d]) << d;
    }
    // A second allocation without a wipe is refused and changes nothing.
    EXPECT_EQ(m.allocDataStructures(1), 1);
    EXPECT_TRUE(has(cap->all(),
                    "MH: ERROR - BPs or rmToGNloc or sizeToShapes not NULL. Perhaps wipeResources() not invoked?\n"));
    EXPECT_EQ(m.sizeToShapes.size(), 25u);
    // The wipe empties the tables but keeps the sizes, so the next allocation again gives 24 slots
    // without setting them anew.
    m.wipeResources();
    // In mode 2 the slots for base partitions are allocated, while the tables for shapes, wirings
    // and wires stay empty.
    ASSERT_EQ(m.allocDataStructures(2), 0);
    EXPECT_EQ(m.BPs.size(), 24u);
    EXPECT_TRUE(m.sizeToShapes.empty());
    EXPECT_TRUE(m.wireIndexToWire[MH_DIM_Z].empty());
    EXPECT_TRUE(m.sizeToWirings[MH_TORUS][MH_DIM_Z].empty());
}

// A build that fails part-way leaves what it made; without a wipe no later build could pass the
// emptiness check. The next load wipes it first.
TEST_F(TorusMachineTest, ABuildThatFailedAtItsWiresIsWipedByTheNextLoad) {
    describe(k222);
    // Armed before the first load, so that it strikes in the build itself: switches are made
    // before wires, and the 3 * 8 = 24 of them are left behind.
    ASSERT_EQ(ctl({"fail", "rm_get_data:7002", "1"}), 0) << why;
    cmMhMachine m;
    EXPECT_EQ(load(m, 1), 1) << log;
    EXPECT_TRUE(inOrder(log, {"MH: ERROR - Failed to get Wire info from DB\n", "MH: ERROR - Failed to initialize Wire\n",
                              "MH: ERROR initializing MH Machine resources (rc=1)\n"}))
        << log;
    EXPECT_FALSE(m._initialized);
    // Not initialized and yet holding resources is the state that tells the next load to wipe
    // before it builds.
    EXPECT_TRUE(m.holdsResources());
    EXPECT_EQ(m._switch_list._list.count, 24);
    ASSERT_EQ(load(m, 1), 0) << log;
    EXPECT_TRUE(inOrder(log, {"a failed initialization left resources behind; wiping them first\n",
                              "wipeResources() end\n", "initialization of MH resources completed successfully"}))
        << log;
    expectGrid(m, 2, 2, 2);
}

TEST_F(TorusMachineTest, AnImpossibleBasePartitionSizeOrLocationIsRefused) {
    describe(k222);
    struct Case {
        std::vector<std::string> control;
        const char* line;
        bool fresh;  // on a machine never built; otherwise on a built one, which is wiped first
    };
    // The cases sit at the edges of the range: 0 and 9 around 1 to 8 c-nodes, and -1 for a
    // location. The size -2x-2x2 multiplies to 8, the right number of base partitions, so a check
    // on the product alone would let it pass.
    const Case cases[] = {
        {{"override", "machine", "MH", "1000", "0", "8", "8"},
         "MH: ERROR - BP size 0x8x8 c-nodes from bridge: 0 is not 1 to 8 c-nodes\n", true},
        {{"override", "machine", "MH", "1000", "8", "8", "9"},
         "MH: ERROR - BP size 8x8x9 c-nodes from bridge: 9 is not 1 to 8 c-nodes\n", false},
        {{"override", "machine", "MH", "1001", "-2", "-2", "2"},
         "MH: ERROR - machine size -2x-2x2 BPs from bridge: -2 is below 1 BP\n", true},
        {{"override", "bp", "R110", "2003", "5", "0", "0"},
         "MH: ERROR - BP R110 at 5x0x0 lies outside the machine of 2x2x2 BPs\n", true},
        {{"override", "bp", "R110", "2003", "0", "0", "-1"},
         "MH: ERROR - BP R110 at 0x0x-1 lies outside the machine of 2x2x2 BPs\n", false},
        // Two base partitions at one location: a slot stays empty.
        {{"override", "bp", "R100", "2003", "0", "0", "0"},
         "MH: ERROR - inconsistent rm locations. Missing BP at 1x0x0.\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        cmMhMachine m;
        if (!c.fresh) {
            // On a built machine the refresh first finds the mismatch and has the model wiped. The
            // refusal then comes from the new build.
            ASSERT_EQ(load(m, 1), 0) << log;
        }
        ASSERT_EQ(ctl(c.control), 0) << why;
        // Gives 1 on both paths. The 5 of the refresh is used up inside the load, and the failed
        // build decides the result.
        EXPECT_EQ(load(m, 1), 1) << log;
        EXPECT_TRUE(has(log, c.line)) << log;
        EXPECT_TRUE(has(log, "MH: ERROR initializing MH Machine resources (rc=1)\n")) << log;
        EXPECT_FALSE(m._initialized);
        ASSERT_EQ(ctl({"override", "clear"}), 0) << why;
        // The same object must recover once the bridge reports possible values, whatever the
        // refused build left in it.
        ASSERT_EQ(load(m, 1), 0) << log;
        expectGrid(m, 2, 2, 2);
    }
}

// The torus set-up of the central manager's configuration: a bridge that did not load there is
// loaded by the next load of the machine.
TEST(TorusSetUpTest, ABridgeThatFailedAtTheSetUpIsLoadedByTheNextLoad) {
    TempDir dir;
    const std::string desc = dir.file("machine.desc");
    // A base partition of 9 c-nodes in one dimension is more than the simulator accepts, so the
    // bridge fails to load with rc=3.
    std::ofstream(desc) << "SIZE = 2 x 1 x 2\nBP_CNODES = 9 8 8\n";
    ASSERT_EQ(loadTorusConfiguration(dir, desc), 1);
    cm process;
    {
        ScopedCapture cap(D_ALWAYS);
        process.init_params();
        EXPECT_TRUE(has(cap->all(), "the control system's bridge is not loaded (rc=3)")) << cap->all();
    }
    // The manager must exist even though its bridge failed, since the later loads go through it.
    ASSERT_NE(process.mh_manager, nullptr);
    EXPECT_EQ(GnConfig::this_cluster->torus_active, 0);
    // Each load tries the bridge again. The description is still the bad one, so this attempt
    // fails too.
    EXPECT_EQ(process.mh_manager->loadResources(process.mh_machine, 1), MhManager::BRIDGE_NOT_LOADED);

    std::ofstream(desc) << "SIZE = 2 x 1 x 2\nMACHINE_NAME = MH-late\n";
    ASSERT_EQ(process.mh_manager->loadResources(process.mh_machine, 1), MhManager::SUCCESS);
    EXPECT_EQ(GnConfig::this_cluster->torus_active, 1);
    EXPECT_TRUE(process.mh_machine->_initialized);
    // 2 * 1 * 2 base partitions.
    EXPECT_EQ(process.mh_machine->BPs.size(), 4u);
    EXPECT_EQ(process.mh_machine->_name, "MH-late");
    // The query machine is a separate model. The load of the scheduling machine did not fill it,
    // so it needs its own load in mode 2.
    ASSERT_EQ(process.mh_manager->loadResources(process.mh_query_machine, 2), MhManager::SUCCESS);
    EXPECT_EQ(process.mh_query_machine->_bp_list._list.count, 4);
}

}  // namespace
