// The torus accounting as the central manager's other parts reach it, in process: a central
// manager on a configuration with torus support on the simulated control system (opened with
// dlopen as the bridge), its scheduling machine loaded from a description, steps queued as the
// intake queues them. The preemption tracker charges and gives back a torus step's partition,
// the backfill scheduler holds and cancels a torus reservation's partition, marks its
// components for the reservation's bound steps and counts the reusable partitions as in use at
// the end of a pass, and the inventory dump lists the torus machine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TorusCounts.h"
#include "TorusScheduling.h"
#include "cm/backfill/Hard.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmReservation.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/torus/cmMhManager.h"
#include "cm/torus/cmMhSwitch.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/FixedClock.h"
#include "support/LogText.h"
#include "thread/Clock.h"
#include "torus/MhPortConnection.h"

namespace {

typedef PreemptResourcesTracker Tracker;

const char kMachine[] = "SIZE = 2 x 1 x 1\nMACHINE_NAME = MH-pass\n";
const TorusPartitionNames kTwoCards{"S64", {"R000"}, {"N00", "N01"}, {}, {}, 64};
const TorusPartitionNames kWhole{"L", {"R000", "R100"}, {}, {}, {"WX-R000-R100"}, 1024, MH_TORUS};

class TorusPassAccountingTest : public TorusScheduling {
protected:
    void SetUp() override {
        TorusScheduling::SetUp();
        torusConfiguration(kMachine, "TORUS_PARTITION_REUSE = TRUE\n");
        torusObjects();
        ASSERT_TRUE(loadTorus());
        ASSERT_TRUE(GnConfig::this_cluster->torus_active);
        identity(5, 0, 4);
        Clock::set(&clock);
    }
    void TearDown() override {
        Clock::set(nullptr);
        TorusScheduling::TearDown();
    }
    // A partition of the table, booted and this system's (so reusable while no step holds it).
    cmMhPartition* held(const TorusPartitionNames& n) {
        cmMhPartition* p = parts().getPartition(string(n.id.c_str()));
        EXPECT_TRUE(linkPartition(*p, n));
        p->_owned = true;
        return p;
    }
    // A partition of no table, as a reservation's search makes it.
    cmMhPartition* loose(const TorusPartitionNames& n) { return handMade(n); }
    // An active reservation (set up at 1500, 1600 to 2600; now is 1700) holding the partition.
    cmReservation* reservation(const char* id, cmMhPartition* p) {
        cmReservation* r = new cmReservation;
        r->get_ref(nullptr);
        r->id = id;
        r->state = Reservation::ACTIVE;
        r->setup_time = 1500;
        r->start_time = 1600;
        r->duration = 1000;
        r->setReservationMhPartition(p);
        reservations.push_back(r);
        return r;
    }
    void range(int first, int last) {
        vs.first = first;
        vs.last = last;
    }
    TorusCounts counts(const std::vector<cmMhPartition*>& ps = {}) { return torusCounts(mh(), ps); }

    FixedClock clock{1700};
};

}  // namespace

// The tracker's entry points charge a torus step's partition over the range and give it back;
// a start charges it for real and the partition records its step; the references the machine
// took while staging are all given back.
TEST_F(TorusPassAccountingTest, ATorusStepsPartitionIsChargedAndGivenBackByTheTracker) {
    cmStep* s = step(job("schedd.example.1"), "0");
    s->job_type = Step::TORUS_JOB;
    add(s);
    cmMhPartition* p = held(kTwoCards);
    s->mhPartition(p);
    const int refs = p->display_ref();
    const TorusCounts before = counts({p});
    const std::vector<std::string> charged = {"R000-N00 ex", "R000-N00 ru", "R000-N01 ex", "R000-N01 ru",
                                              "R000 Q1 ru",  "R000 ru",     "S64 ex"};

    range(1, 3);
    {
        ScopedCapture cap(D_LOCK);
        Tracker::decreaseVirtualResourcesWithLockingBy(s, Tracker::ASSIGN_STEP);
        EXPECT_TRUE(inOrder(cap->all(), {"mh_machine.lock", "Releasing lock on mh_machine.lock"})) << cap->all();
    }
    EXPECT_EQ(counts({p}), countsOf(charged, {0, 0, 1, 1, 1, 0}));
    Tracker::increaseVirtualResourcesWithLockingBy(s, Tracker::ASSIGN_STEP);
    EXPECT_EQ(counts({p}), before);
    // The forms under the caller's locks, with the step's coscheduled set.
    gn_lock_write(mh().lock, "test", "mh_machine.lock");
    Tracker::decreaseVirtualResourcesBy(s, Tracker::TERMINATE, true);
    EXPECT_EQ(counts({p}), countsOf(charged, {0, 0, 1, 1, 1, 0}));
    Tracker::increaseVirtualResourcesBy(s, Tracker::TERMINATE, true);
    gn_lock_release(mh().lock, "test", "mh_machine.lock");
    EXPECT_EQ(counts({p}), before);
    EXPECT_EQ(p->display_ref(), refs + 1);  // the last staging's, until the next clearing
    mh().initializeRequirementsOnResources(nullptr);
    EXPECT_EQ(p->display_ref(), refs);

    range(0, 4);
    gn_lock_write(mh().lock, "test", "mh_machine.lock");
    Tracker::decreaseRealResourcesBy(s, Tracker::ASSIGN_STEP);
    gn_lock_release(mh().lock, "test", "mh_machine.lock");
    EXPECT_EQ(counts({p}), countsOf(charged, {1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(p->_step, s);
    EXPECT_EQ(p->display_ref(), refs);

    // The next refresh counts it once while its step holds it, and no more once the step let
    // it go and the control system freed it.
    auto refresh = [&] {
        mh().cleanPartitionData();
        p->_exclusive.setReal(0);
        gn_lock_write(mh().lock, "test", "mh_machine.lock");
        EXPECT_EQ(manager.setupPartitionData(&parts()), 0);
        gn_lock_release(mh().lock, "test", "mh_machine.lock");
    };
    refresh();
    EXPECT_EQ(counts({p}), countsOf(charged, {1, 1, 1, 1, 1, 1}));
    p->_step = nullptr;
    p->_state = MH_PARTITION_FREE;
    refresh();
    EXPECT_EQ(counts({p}), before);
    EXPECT_EQ(p->display_ref(), refs);
}

// An active torus reservation holds its partition's reserved counters for real, under the
// torus machine's lock; its cancellation gives every one of them back.
TEST_F(TorusPassAccountingTest, AnActiveTorusReservationIsHeldAndItsCancellationGivesItBack) {
    identity(3, 0, 0);
    vs.setTime(0, 1000);
    vs.setTime(1, 1500);
    vs.setTime(2, 2700);
    cmReservation* r = reservation("mh.1.r", loose(kWhole));
    const TorusCounts before = counts();
    {
        ScopedCapture cap(D_LOCK);
        Hard::change_reserved_machine_status(r, 1);
        EXPECT_TRUE(has(cap->all(), "mh_machine.lock")) << cap->all();
    }
    // V0 and V1 lie before the end of the reservation, V2 after it.
    EXPECT_EQ(counts(), countsOf({"R000 reservedWhole", "R100 reservedWhole", "WX-R000-R100 reserved"}, {1, 1, 1, 0}));
    Hard::cancel_reservation(r);
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(vs.first, 0);
    EXPECT_EQ(vs.last, 0);

    // Its status changed to shared gives it back too.
    Hard::change_reserved_machine_status(r, 1);
    Hard::change_reserved_machine_status(r, 0);
    EXPECT_EQ(counts(), before);
}

// A pass over the bound steps of a torus reservation finds only its partition's components
// marked, whatever an earlier reservation marked.
TEST_F(TorusPassAccountingTest, APassOverAReservationsBoundStepsFindsItsComponentsMarked) {
    cmReservation* earlier = reservation("mh.1.r", loose({"E", {"R100"}, {}, {}, {}, 512}));
    cmReservation* r = reservation("mh.2.r", loose({"S16", {"R000"}, {"N03"}, {"N03-J01"}, {}, 16}));
    ASSERT_EQ(mh().addReservationToIncludeResources(earlier), 0);
    ASSERT_FALSE(torusMarks(mh()).empty());

    Hard backfill;
    time_t deadline = 2000000000;
    ScopedCapture cap(D_RESERVATION | D_LOCK);
    backfill.do_dispatching(r->reswaitpath, deadline, r);
    EXPECT_TRUE(inOrder(cap->all(), {"RES: scheduling inside reservation mh.2.r\n", "mh_machine.lock"})) << cap->all();
    EXPECT_EQ(torusMarks(mh()),
              (std::vector<std::string>{"R000 partly", "R000-N03 partly", "R000-N03-J01 included"}));
}

// With partition reuse on, the pass's wrap-up counts the reusable partitions as in use again
// over the range that the refresh counted them free in; with reuse off it leaves them alone.
TEST_F(TorusPassAccountingTest, TheWrapUpCountsTheReusablePartitionsInUseAgain) {
    cmMhPartition* reusable = held(kTwoCards);
    cmMhPartition* running = held({"B", {"R100"}, {}, {}, {}, 512});
    cmStep* s = step(job("schedd.example.2"), "0");
    add(s);
    running->_step = s;
    // The wrap-up empties the timeline down to V0: what it leaves is read there.
    auto inV0 = [](TorusCounts c) {
        for (auto& [name, values] : c) values.resize(2);
        return c;
    };
    for (bool reuse : {true, false}) {
        SCOPED_TRACE(reuse ? "reuse on" : "reuse off");
        GnConfig::this_cluster->torus_partition_reuse = reuse ? 1 : 0;
        identity(5, 0, 4);
        mh().cleanPartitionData();
        for (cmMhPartition* p : {reusable, running}) p->_exclusive.setReal(0);
        ASSERT_EQ(manager.setupPartitionData(&parts()), 0);
        const TorusCounts held = counts({reusable, running});
        range(0, 3);
        parts().increaseVirtualByReusablePartitions();
        const TorusCounts free = counts({reusable, running});
        EXPECT_NE(free, held);
        EXPECT_EQ(free.at("R000-N00 ex"), (std::vector<int>{1, 0, 0, 0, 0, 1}));
        EXPECT_EQ(free.at("R100 ex"), held.at("R100 ex"));

        Hard backfill;
        ScopedCapture cap(D_LOCK | D_FULLDEBUG);
        underQueues([&] { backfill.do_dispatching_post_process(); });
        EXPECT_EQ(counts({reusable, running}), inV0(reuse ? held : free));
        EXPECT_EQ(has(cap->all(), "MH: -V(S64) (reusable)\n"), reuse) << cap->all();
        EXPECT_EQ(inOrder(cap->all(), {"mh_machine.lock", "mh_part_manager.lock", "MH: -V(S64)",
                                       "Releasing lock on mh_part_manager.lock", "Releasing lock on mh_machine.lock"}),
                  reuse)
            << cap->all();
        EXPECT_FALSE(has(cap->all(), "MH: -V(B)"));
    }
    running->_step = nullptr;
}

// The inventory dump lists the partitions, the base partitions with their quarters and node
// cards in use, the switches that are not up with their port connections, and the wires in
// use or not up.
TEST_F(TorusPassAccountingTest, TheInventoryDumpListsTheTorusMachine) {
    cmMhPartition* whole = held(kWhole);
    whole->_shape.x = 2;
    whole->_shape.y = whole->_shape.z = 1;
    cmMhPartition* small = held(kTwoCards);
    small->_owned = false;
    range(0, 0);
    // The small partition counted now, the whole one in V1.
    mh().initializeRequirementsOnResources(nullptr);
    mh().increaseRequirementsOnResourcesBy(small);
    mh().decreaseRealResourcesByRequirements(nullptr, nullptr);
    identity(2, 1, 1);
    mh().initializeRequirementsOnResources(whole);
    mh().increaseRequirementsOnResourcesBy(whole);
    mh().decreaseVirtualResourcesByRequirements(whole);
    mh().initializeRequirementsOnResources(nullptr);
    cmMhBP* r000 = *mh().bpHash.find("R000");
    r000->_sub_divided_busy = 1;
    (*r000->nodeCardsByName.find("N01"))->_sub_divided_busy = 1;
    (*mh().bpHash.find("R100"))->drained = true;
    cmMhSwitch* down = *mh().switchHash.find("SY-R100");
    down->_state = MH_SWITCH_DOWN;
    MhPortConnection* c = new MhPortConnection;
    c->_from_port = MH_PORT_S1;
    c->_to_port = MH_PORT_S2;
    c->_partition_id = "L";
    c->_partition_state = MH_PARTITION_READY;
    UiList<MhPortConnection>::cursor_t at = nullptr;
    down->_connection_list.insert_last(c, at);
    (*mh().wireHash.find("WX-R100-R000"))->_state = MH_WIRE_ERROR;

    ScopedCapture cap(D_ALWAYS | D_TORUS);
    Tracker::printMesharaInventory();
    // The counters: the real value, V0, V1. Node cards, I/O nodes, switches and wires with
    // nothing to show are left out, and so are the quarters and node cards of a base partition
    // that is drained or not busy with small partitions.
    EXPECT_EQ(cap->all(),
              "GN: MH: PT=S64(READY) ex=1,1,0 GN's=F reusable=F shape=0x0x0 sz=64 conn=MESH\n"
              "GN: MH: PT=L(READY) ex=0,0,1 GN's=T reusable=T shape=2x1x1 sz=1024 conn=TORUS\n"
              "GN: MH: BP=R000(UP) SDB=Y ex=0,0,1 ru=1,1,1 PT=(FREE)\n"
              "GN: MH: BP=R000 ru = 1,1,0(Q1) 0,0,0(Q2) 0,0,0(Q3) 0,0,0(Q4) \n"
              "GN: MH: NC=R000-N00(UP) SDB=N ex=1,1,0 ru=1,1,0 PT=S64(READY) io=2\n"
              "GN: MH: NC=R000-N01(UP) SDB=Y ex=1,1,0 ru=1,1,0 PT=S64(READY) io=2\n"
              "GN: MH: ION=R000-N01-J00 ex=0,0,0 PT=(FREE)\n"
              "GN: MH: ION=R000-N01-J01 ex=0,0,0 PT=(FREE)\n"
              "GN: MH: BP=R100(UP; drained) SDB=N ex=0,0,1 ru=0,0,1 PT=(FREE)\n"
              "GN: MH: Switch id=SY-R100 bp_id=R100 state=DOWN dim=Y\n"
              "MH: inventory,    conn fromPort=S1 toPort=S2 partId=L partState=READY\n"
              "MH: WIRE=WX-R100-R000(ERROR) ex=0,0,0 PT=(FREE)\n");

    // The inventory of the whole central manager lists them while torus support is active.
    ScopedCapture inventory(D_ALWAYS);
    Tracker::printInventory();
    EXPECT_TRUE(
        inOrder(inventory->all(), {"BF PR: inventory, START\n", "GN: MH: PT=S64(READY)", "GN: MH: BP=R100(UP; drained)",
                                   "BF PR: inventory, virtual space = V1..1\n"}))
        << inventory->all();
}
