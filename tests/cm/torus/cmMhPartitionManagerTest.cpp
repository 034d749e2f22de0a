// The central manager's torus partition manager over the built simulator (opened with dlopen as
// the control system's bridge): the table loaded from the partitions the control system lists,
// the query's read onto another machine, the lookups, the list of partitions being freed, and
// the collector that removes this system's leftovers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/LogText.h"
#include "support/TorusSimulator.h"

namespace {

// Checks the partition manager against a simulated control system: the tests arrange partitions,
// call the manager and compare its table, its lists, its reference counts and its log. The fixture
// owns one machine and a manager bound to it, so what a load puts in the table is linked to that
// machine, while the query links to a machine passed in. `ctl` changes the simulator's records or
// makes its calls fail, and `ops` reaches the bridge's entry points. The simulator has to be
// arranged before the manager is called, as a load or a collector run works on the list it is
// given at that moment.
const char kMachine[] = "SIZE = 2 x 2 x 1\nMACHINE_NAME = MH-pm\n";

// `machine` is declared before `parts` because the manager is constructed with its address; the
// reverse order of destruction also keeps the machine alive until the manager is gone.
class TorusPartitionManagerTest : public TorusSimulator {
protected:
    void SetUp() override {
        // The base fixture comes up first, then the description is set, and only then is the
        // machine built from it. The ASSERT ends the set-up if the build fails, and gtest then
        // skips the test body.
        TorusSimulator::SetUp();
        describe(kMachine);
        ASSERT_TRUE(build(machine));
    }
    // The ids in the table, sorted.
    std::vector<std::string> table() {
        std::vector<std::string> ids;
        for (auto it = parts.partitions.begin(); it != parts.partitions.end(); ++it) ids.push_back((*it)->_id.c_str());
        // Sorting lets the tests compare whole tables without relying on the order in which the
        // manager keeps its entries.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The ids of a machine's partition list, in its order.
    static std::vector<std::string> listed(MhMachine& m) {
        std::vector<std::string> ids;
        // A null cursor starts the walk at the head of the list; `next` moves it on and gives null
        // after the last entry, which ends the loop.
        UiList<MhPartition>::cursor_t c = nullptr;
        for (MhPartition* p = m._partition_list._list.next(c); p; p = m._partition_list._list.next(c))
            ids.push_back(p->_id.c_str());
        return ids;
    }
    // A partition of the description's kind in the control system, booted or in ERROR when
    // asked: "partition add" makes it free.
    void add(const char* id, const char* description, int state) {
        ASSERT_EQ(ctl({"partition", "add", id, description, "R000"}), 0) << why;
        // The boot error has to be armed before the create call below, since it is that boot which
        // must end in ERROR. READY takes the same path without it, and FREE needs no boot.
        if (state == RM_PARTITION_ERROR) {
            ASSERT_EQ(ctl({"booterror"}), 0) << why;
        }
        if (state != RM_PARTITION_FREE) {
            ASSERT_EQ(ops().pm_create_partition(id), 0);
        }
        // Confirms that the wanted state was reached. An ASSERT here leaves only this helper, so
        // the caller's loop goes on, with the failure recorded.
        ASSERT_EQ(stateOf(id), state) << id;
    }
    // A run of the collector: the partitions it removed, its log in `log`.
    int collect() {
        // D_LOCK is among the levels because a test looks for the line naming the lock file.
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_LOCK);
        parts.garbageCollector();
        log = cap->all();
        // Only the line of a single removal ends in " removed" and a newline. The closing summary
        // has a full stop there, as in "2 partitions removed.", so it is not counted.
        return count(log, " removed\n");
    }

    cmMhMachine machine;
    cmMhPartitionManager parts{&machine};
    std::string log;
};

}  // namespace

TEST_F(TorusPartitionManagerTest, ALoadReplacesTheTableWithTheListedPartitionsThatRead) {
    ASSERT_EQ(defineAndBoot({"L1", {"R000", "R100"}}), 0);
    ASSERT_EQ(defineAndBoot({"S1", {"R010"}, {{"N03", {"J01"}}}}), 0);
    ASSERT_EQ(define({"F1", {"R110"}}), 0);  // free: not listed
    // B1 takes the same base partition as F1, which is possible here because F1 is never booted.
    // The override below makes its record one that cannot be read, so B1 is listed and yet must
    // stay out of the table.
    ASSERT_EQ(defineAndBoot({"B1", {"R110"}}), 0);
    ASSERT_EQ(ctl({"override", "partition", "B1", "10006", "0"}), 0) << why;

    // A partition a step still holds, which the control system no longer lists.
    cmStep* step = makeStep("schedd.example.1.0");
    // `getPartition` makes the entry OLD in the table and the step then holds it too, so dropping
    // it from the table must not delete it.
    step->mhPartition(parts.getPartition("OLD"));
    {
        ScopedCapture cap(D_ALWAYS | D_SCHED);
        // The load still returns 0 although B1 fails: a partition that cannot be read is logged
        // and skipped, and does not fail the whole load.
        EXPECT_EQ(parts.loadPartitions(), 0);
        log = cap->all();
    }
    EXPECT_EQ(table(), (std::vector<std::string>{"L1", "S1"}));
    ASSERT_NE(step->mh_partition, nullptr);
    // The table has let go of OLD, so the one reference left is the step's.
    EXPECT_EQ(step->mh_partition->display_ref(), 1);
    EXPECT_EQ(step->mh_partition->_id, "OLD");
    step->mhPartition(nullptr);
    step->rel_ref(nullptr);
    const char* fn = "MhManager::return_codes cmMhPartitionManager::loadPartitions()";
    EXPECT_TRUE(inOrder(log, {std::string("MH: ") + fn + " begin\n", "GN: MH: PT=L1",
                              std::string("MH: ERROR in ") + fn + ": Failed to initialize partition. Skipping current "
                                                                  "partition.\n",
                              std::string("MH: ") + fn + " end successfully\n"}))
        << log;
    cmMhPartition* l1 = parts.findPartition("L1");
    ASSERT_NE(l1, nullptr);
    EXPECT_TRUE(l1->_loaded && l1->_in_control_system);
    // Two base partitions of 512 compute nodes make 1024.
    EXPECT_EQ(l1->_size, 1024);
    EXPECT_EQ(l1->_machine, &machine);
    // The single reference is the table's; `findPartition` hands out the pointer without adding
    // one.
    EXPECT_EQ(l1->display_ref(), 1);
    EXPECT_EQ(parts.findPartition("S1")->_ionode_names.size(), 1);

    // A list that cannot be had leaves the table as it was.
    ASSERT_EQ(ctl({"fail", "rm_get_partitions", "1"}), 0) << why;
    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(parts.loadPartitions(), 1);
    EXPECT_TRUE(has(cap->all(), "MH: ERROR - failed to read partition list (rm_get_partitions) from bridge (rc=1)\n"));
    // Finding the very same object shows that the table is not emptied and filled again when the
    // list fails.
    EXPECT_EQ(parts.findPartition("L1"), l1);
}

TEST_F(TorusPartitionManagerTest, TheQueryReadsOntoItsOwnMachine) {
    ASSERT_EQ(defineAndBoot({"L1", {"R000", "R100"}}), 0);
    ASSERT_EQ(define({"F1", {"R110"}}), 0);
    cmMhMachine query;
    ASSERT_TRUE(build(query));
    ScopedCapture cap(D_ALWAYS);
    Vector<string> all;
    all.insert(string("ALL"));
    EXPECT_EQ(parts.loadPartitions(&query, all), 0);
    // "ALL" also brings in the free F1, which the load of the manager's own table leaves out.
    EXPECT_EQ(listed(query), (std::vector<std::string>{"L1", "F1"}));
    Vector<string> some;
    some.insert(string("F1"));
    some.insert(string("NOPE"));
    EXPECT_EQ(parts.loadPartitions(&query, some), 0);
    // Reading by name adds to the list and does not replace it, so F1 now stands there twice. The
    // unknown NOPE adds nothing and does not turn the result into a failure.
    EXPECT_EQ(listed(query), (std::vector<std::string>{"L1", "F1", "F1"}));
    // Each is read onto the query machine and referenced by its list alone.
    UiList<MhPartition>::cursor_t c = nullptr;
    cmMhPartition* first = static_cast<cmMhPartition*>(query._partition_list._list.next(c));
    EXPECT_EQ(first->_machine, &query);
    // The link must lead to the query machine's own base partition, not to the one of the same id
    // on the manager's machine.
    EXPECT_EQ(first->_bps[0], *query.bpHash.find("R000"));
    EXPECT_EQ(first->display_ref(), 1);
    // The query leaves the manager's own table untouched.
    EXPECT_TRUE(table().empty());

    ASSERT_EQ(ctl({"fail", "rm_get_partitions", "1"}), 0) << why;
    EXPECT_EQ(parts.loadPartitions(&query, all), 1);
    EXPECT_TRUE(has(cap->all(),
                    "MH: ERROR in MhManager::return_codes cmMhPartitionManager::loadPartitions(MhMachine*, "
                    "Vector<string>&) const: failed to read partition list (rm_get_partitions) from bridge (rc=1)\n"));
}

TEST_F(TorusPartitionManagerTest, APartitionIsMadeOnceAndRemovedOnce) {
    EXPECT_EQ(parts.findPartition("P1"), nullptr);
    cmMhPartition* p = parts.getPartition("P1");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(parts.getPartition("P1"), p);
    EXPECT_EQ(parts.findPartition("P1"), p);
    EXPECT_EQ(p->_id, "P1");
    EXPECT_EQ(p->_machine, &machine);
    // An entry made by `getPartition` carries its id and machine, but nothing has been read for it
    // yet.
    EXPECT_FALSE(p->_loaded);
    EXPECT_EQ(p->display_ref(), 1);
    // The result is the number of entries removed: 0 for an id the table does not hold, 1 for one
    // it does.
    EXPECT_EQ(parts.removePartition("P2"), 0);
    // The argument is a string inside the partition being removed, so the removal must not need it
    // once the partition is released. The table held the only reference, so `p` must not be used
    // after this line.
    EXPECT_EQ(parts.removePartition(p->_id), 1);  // its own id: the entry goes first
    EXPECT_EQ(parts.findPartition("P1"), nullptr);
    EXPECT_EQ(parts.removePartition("P1"), 0);
}

TEST_F(TorusPartitionManagerTest, TheListOfPartitionsBeingFreedIsKeptAndPruned) {
    ScopedCapture cap(D_FULLDEBUG);
    // An empty id is refused with a log line and takes no place in the list, as the size checked
    // further down confirms.
    parts.addTerminatingAndAvailablePartition("");
    EXPECT_TRUE(has(cap->all(), "MH: partition w/empty id \"\" not added to terminatingAndAvailablePartitions list\n"));
    // `inTable` says whether the manager knows the id at all; when it is false the next three
    // fields are not used. `kept` is whether the id survives the pruning.
    struct Case {
        const char* id;
        bool inTable;
        int state;
        bool step, owned;
        bool kept;
    };
    cmStep* aStep = makeStep("schedd.example.1.0");
    // Pruning drops an id that is unknown to the table, whose partition is free, or whose
    // partition is ready, owned and without a step. The busy one with a step stays, and so does
    // the ready one that is not owned: it differs from "reusable" only in `owned`.
    const Case cases[] = {
        {"busy-with-step", true, MH_PARTITION_BUSY, true, true, true},
        {"free", true, MH_PARTITION_FREE, false, true, false},
        {"unknown", false, 0, false, false, false},
        {"reusable", true, MH_PARTITION_READY, false, true, false},
        {"ready-of-another", true, MH_PARTITION_READY, false, false, true},
    };
    for (const Case& c : cases) {
        if (c.inTable) {
            cmMhPartition* p = parts.getPartition(c.id);
            p->_state = static_cast<mh_partition_state_t>(c.state);
            p->_step = c.step ? aStep : nullptr;
            p->_owned = c.owned;
        }
        parts.addTerminatingAndAvailablePartition(c.id);
        // The second add must only log that the id is already there.
        parts.addTerminatingAndAvailablePartition(c.id);
        EXPECT_TRUE(has(cap->all(), std::string("MH: partition \"") + c.id +
                                        "\" is already on terminatingAndAvailablePartitions list\n"));
        EXPECT_TRUE(parts.isOnTerminatingAndAvailablePartitions(c.id));
    }
    // Ten adds of five ids, plus the refused empty one, leave five entries.
    EXPECT_EQ(parts.terminatingAndAvailablePartitions.size(), std::size(cases));
    parts.reinitTerminatingAndAvailablePartitions();
    std::vector<string> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        if (c.kept) kept.push_back(string(c.id));
        EXPECT_EQ(parts.isOnTerminatingAndAvailablePartitions(c.id), c.kept);
        EXPECT_EQ(has(cap->all(), std::string("MH: partition \"") + c.id +
                                      "\" removed from terminatingAndAvailablePartitions list\n"),
                  !c.kept);
    }
    // Comparing the whole list also shows that the ids kept stay in the order they were added.
    EXPECT_EQ(parts.terminatingAndAvailablePartitions, kept);
    // `_step` was set directly on the partition, so it is cleared before the step's reference is
    // given up; the partition stays in the fixture's table and would otherwise point to a step
    // that may be gone.
    parts.findPartition("busy-with-step")->_step = nullptr;
    aStep->rel_ref(nullptr);
}

// The collector removes the partitions described as this system's, free or in state 5, that the
// table does not hold, and nothing else; one whose id or description the control system does
// not give is not taken as this system's.
TEST_F(TorusPartitionManagerTest, TheCollectorRemovesOnlyThisSystemsLeftovers) {
    struct Case {
        const char* id;
        const char* description;
        int state;
        bool inTable;
        const char* missing;  // the datum the control system does not give
        bool removed;
    };
    // Each row that must survive departs from the removed ones in one respect: held in the table,
    // ready, a description in other case, another description, or a datum withheld. "G-lower"
    // shows that the description is compared with regard to case.
    const Case cases[] = {
        {"G-error", "Gantrel Partition", RM_PARTITION_ERROR, false, nullptr, true},
        {"G-free", "Gantrel Partition", RM_PARTITION_FREE, false, nullptr, true},
        {"G-error-held", "Gantrel Partition", RM_PARTITION_ERROR, true, nullptr, false},
        {"G-ready", "Gantrel Partition", RM_PARTITION_READY, false, nullptr, false},
        {"G-lower", "gantrel partition", RM_PARTITION_FREE, false, nullptr, false},
        {"other", "Other Partition", RM_PARTITION_FREE, false, nullptr, false},
        {"G-no-description", "Gantrel Partition", RM_PARTITION_FREE, false, "10004", false},
        {"G-no-id", "Gantrel Partition", RM_PARTITION_ERROR, false, "10000", false},
    };
    for (const Case& c : cases) {
        add(c.id, c.description, c.state);
        // The returned pointer is not needed; the call is made for the table entry it creates,
        // which protects the partition from the collector.
        if (c.inTable) parts.getPartition(c.id);
        if (c.missing) {
            ASSERT_EQ(ctl({"override", "partition", c.id, c.missing, "none"}), 0) << why;
        }
    }
    // The two are G-error and G-free.
    EXPECT_EQ(collect(), 2) << log;
    EXPECT_FALSE(has(log, "failed to remove")) << log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A negative state means that the control system no longer has the partition.
        EXPECT_EQ(stateOf(c.id) < 0, c.removed);
        EXPECT_EQ(has(log, std::string("MH: partition ") + c.id + " removed\n"), c.removed);
    }
    // The lock's lines have to fall between the start and the summary.
    EXPECT_TRUE(inOrder(log, {"MH: Starting meshara partition cleanup\n",
                              "void cmMhPartitionManager::garbageCollector()", "mh_part_manager.lock",
                              "MH: Partition cleanup completed, 2 partitions removed.\n"}))
        << log;

    // A removal the control system refuses is logged and made at the next run.
    ASSERT_EQ(parts.removePartition("G-error-held"), 1);
    // Dropping G-error-held from the table has made it a leftover. Its removal is set to fail once
    // with code 4, so the following run can succeed.
    ASSERT_EQ(ctl({"fail", "rm_remove_partition", "1", "4"}), 0) << why;
    EXPECT_EQ(collect(), 0) << log;
    EXPECT_TRUE(has(log, "MH: ERROR - failed to remove partition G-error-held (rc=4)\n")) << log;
    EXPECT_TRUE(has(log, "MH: Partition cleanup completed, 0 partitions removed.\n")) << log;
    EXPECT_EQ(collect(), 1) << log;
    EXPECT_TRUE(has(log, "MH: partition G-error-held removed\n")) << log;
    EXPECT_EQ(stateOf("G-error-held"), -1);

    ASSERT_EQ(ctl({"fail", "rm_get_partitions", "1"}), 0) << why;
    EXPECT_EQ(collect(), 0);
    EXPECT_TRUE(has(log, "MH: ERROR - failed to read partition list (rm_get_partitions) from bridge (rc=1)\n"))
        << log;
    // Without a list the collector stops before its summary, so not even "0 partitions removed" is
    // written.
    EXPECT_FALSE(has(log, "cleanup completed")) << log;
}
