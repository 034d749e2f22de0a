// The backfill scheduler's fit at one instant: the range it leaves, the messages of a fit now
// and later, the idle-machine test of a not-shared step, the choice of placement, the walk over
// the network fabrics, the preempted step, steps bound to reservations and coscheduled sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/GnSwitchAdapter.h"
#include "job/Node.h"
#include "job/VirtualSpaces.h"
#include "support/BackfillPlacement.h"
#include "support/SpaceTable.h"

namespace {

class ScheduleStep : public BackfillPlacement, protected SpaceTable {
protected:
    void SetUp() override {
        BackfillPlacement::SetUp();
        fresh();
        identity(3, 0, 0);
        vs.setTime(0, 1000);
        vs.setTime(1, 5000);
        vs.setTime(2, 9000);
        hard->free_machines.setReal(6, 2);
        keptFabrics = GnConfig::this_cluster->networkid_list;
    }
    void TearDown() override {
        if (fit) fit->rel_ref("test");
        // The reservation occurrences a fit entered into the timeline (a pass's set-up clears
        // them at the start of the next pass).
        Hard::clearReservationVirtualSpace();
        GnConfig::this_cluster->networkid_list = keptFabrics;
        fresh();
        BackfillPlacement::TearDown();
    }
    // A waiting step of the shapes with a wall-clock limit of 100 seconds and its map built.
    cmStep* ready(const std::vector<PlacementShape>& shapes, const std::function<void(cmStep*)>& prepare = nullptr) {
        cmStep* s = waiting(shapes, [&](cmStep* st) {
            st->stepVars()->wall_clock_limit().hard(100);
            st->stepVars()->wall_clock_limit().soft(100);
            if (prepare) prepare(st);
        });
        map(s);
        s->class_rec->avail_machines.setReal(6, 2);
        s->class_rec->avail_initiators.setReal(48, 2);
        return s;
    }
    // One fit of the step as the pass asks for it; the result is kept in `fit`.
    Accumulator* fitStep(cmStep* s, int mode = 0) {
        static const char* const fn = "ScheduleStep::fitStep";
        if (fit) fit->rel_ref("test");
        log->clear();
        s->promotableReadLock(fn, __LINE__);
        fit = hard->schedule_step(s, mode);
        s->unLock(fn, __LINE__);
        text = log->all();
        return fit;
    }
    int allocations(Accumulator* a) {
        int n = 0;
        auto count = [&](Machine_Allocation*) { n++; };
        a->traverseMachineAllocations(count);
        return n;
    }
    bool logged(const std::string& line) const { return text.find(line) != std::string::npos; }

    Accumulator* fit = nullptr;
    cmStep* s_ = nullptr;
    Vector<unsigned long long> keptFabrics{0, 5};
};

// The machines of every node of one accumulator, in node and list order.
std::vector<std::string> machinesOf(Accumulator* a) {
    std::vector<std::string> out;
    for (int n = 0; n < a->max_nodes; n++) {
        UiLink<Machine_Allocation>* c = nullptr;
        while (Machine_Allocation* m = a->runlist[n].next(c)) out.push_back(m->machine->name().c_str());
    }
    return out;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST_F(ScheduleStep, TheRangeComesBackAndTheMessagesDependOnWhereTheFitBegins) {
    cmStep* s = ready({{2, 2}});
    s->messages(string("waiting for machines"));
    // The fit narrows the range to the spaces the step runs through, then puts the last back.
    vs.last = 2;
    ASSERT_NE(fitStep(s), nullptr) << text;
    EXPECT_EQ(vs.first, 0);
    EXPECT_EQ(vs.last, 2);
    EXPECT_TRUE(logged("last interfering virtual space for " + std::string(s->id().c_str()) + " end=1105 is V0..0"));
    EXPECT_EQ(allocations(fit), 2);
    EXPECT_TRUE(logged("Step " + std::string(s->id().c_str()) + " can start NOW, virtual space V0..0\n")) << text;
    string m;
    EXPECT_EQ(std::string(s->getMessages(m).c_str()), "");

    // From a later space the messages stay.
    s->messages(string("waiting for machines"));
    vs.first = 1;
    vs.last = 1;
    ASSERT_NE(fitStep(s), nullptr) << text;
    EXPECT_EQ(vs.last, 1);
    EXPECT_TRUE(logged("Step " + std::string(s->id().c_str()) + " can start in FUTURE, V1..1\n")) << text;
    EXPECT_EQ(std::string(s->getMessages(m).c_str()), "waiting for machines");
}

TEST_F(ScheduleStep, ANotSharedStepNeedsIdleMachinesUnlessItScalesAcross) {
    hard->free_machines.setReal(3, 2);
    cmStep* s = ready({{4, 4}}, [](cmStep* st) { st->node_usage = Step::NOT_SHARED_STEP; });
    EXPECT_EQ(fitStep(s), nullptr);
    const std::string id = s->id().c_str();
    ASSERT_NE(result.globalResult(), nullptr);
    EXPECT_EQ(result.globalResult()->number, 714);
    EXPECT_EQ(std::string(result.globalResult()->text.c_str()),
              "Not enough idle machines to start step " + id + ", available = 3, needed = 4\n");
    EXPECT_TRUE(reason("Not enough idle machines to start step " + id +
                       " which specified \"node_usage = not_shared\", available = 3, needed = 4\n"));
    EXPECT_FALSE(logged("globalResource_check::"));

    cmStep* across = ready({{4, 4}}, [](cmStep* st) {
        st->node_usage = Step::NOT_SHARED_STEP;
        st->stepVars()->flags |= StepVars::SCALE_ACROSS;
    });
    ASSERT_NE(fitStep(across), nullptr) << text;
    EXPECT_TRUE(logged("globalResource_check::"));
}

TEST_F(ScheduleStep, TheStepsShapeChoosesThePlacement) {
    struct Case {
        int blocking;
        bool hostlist;
        bool geometry;
        const char* strategy;
    };
    const Case cases[] = {
        {0, false, false, "schedule_by_nodes"},       {2, true, false, "schedule_by_blocking"},
        {1, true, false, "schedule_by_packing"},      {0, true, true, "schedule_by_hostlist"},
        {0, false, true, "schedule_by_task_geometry"},
    };
    for (const Case& c : cases) {
        cmStep* s = ready({{1, 1, 2}}, [&](cmStep* st) {
            st->stepVars()->blocking = c.blocking;
            st->stepVars()->blocking_factor = 2;
            if (c.hostlist) st->host_list.insert(string("m1"));
            if (c.geometry) {
                st->task_geometry = string("{(0,1)}");
                st->task_geometry_count = 1;
            }
        });
        fitStep(s);
        const std::string line = std::string(s->id().c_str()) + ": " + c.strategy + " returns ";
        EXPECT_TRUE(logged(line)) << c.strategy << "\n" << text;
    }
}

class FabricFit : public ScheduleStep {
protected:
    void SetUp() override {
        ScheduleStep::SetUp();
        Vector<unsigned long long> ids(0, 5);
        for (unsigned long long id : {11ULL, 22ULL, 33ULL}) ids.insert(id);
        GnConfig::this_cluster->networkid_list = ids;
    }
    // A step whose adapter requirement names `network`, added after its map was built.
    cmStep* networked(const std::vector<PlacementShape>& shapes, const char* network) {
        cmStep* s = ready(shapes);
        s->addAdapterReq(new AdapterReq(string(network), string("MPI"), 0, 0, AdapterReq::AVERAGE, 1));
        return s;
    }
    // The fabric of attempt `i` of the last fit, or 0 without that line.
    unsigned long long attempted(cmStep* s, int i) {
        const std::string tail = " [" + std::to_string(i) + "] for step " + std::string(s->id().c_str()) + ".\n";
        const size_t at = text.find(tail);
        if (at == std::string::npos) return 0;
        const size_t head = text.rfind("Attempting fabric number ", at);
        return std::stoull(text.substr(head + 25, at - head - 25));
    }
};

// A torus step on a cluster without a torus machine: every fabric's attempt places the nodes,
// but the partition fails and another fabric may help (1), so every fabric is tried, the reuse
// state handed on from one to the next.
TEST_F(FabricFit, ConsecutiveFitsStartAtConsecutiveFabricsAndHandTheReuseStateOn) {
    cmStep* s = networked({{2, 2}}, "sn_single");
    s->job_type = Step::TORUS_JOB;
    const uint64_t rotation = hard->fabricRotation;
    EXPECT_EQ(fitStep(s), nullptr);
    EXPECT_EQ(hard->fabricRotation, rotation + 1);
    EXPECT_TRUE(logged("schedule_step:: num_fabrics = 3.\n"));
    const std::string id = s->id().c_str();
    EXPECT_TRUE(logged(id + ": schedule_by_nodes returns 1.\n")) << text;
    const unsigned long long ids[] = {11, 22, 33};
    const unsigned long long first = attempted(s, 0);
    int pos = 0;
    while (ids[pos] != first && pos < 3) pos++;
    ASSERT_LT(pos, 3) << text;
    EXPECT_EQ(attempted(s, 1), ids[(pos + 1) % 3]);
    EXPECT_EQ(attempted(s, 2), ids[(pos + 2) % 3]);
    EXPECT_EQ(countOf(text, id + ": inherit machine resource check state for Node 0: checkHistory["), 2) << text;
    EXPECT_EQ(countOf(text, id + ": inherit machine resource check state: unusable["), 2);
    EXPECT_EQ(GnSwitchAdapter::_use_fabric_global, attempted(s, 2));

    EXPECT_EQ(fitStep(s), nullptr);
    EXPECT_EQ(attempted(s, 0), ids[(pos + 1) % 3]);
}

TEST_F(FabricFit, AnyOtherFailureEndsTheFitAtOnce) {
    cmStep* s = networked({{7, 7}}, "en0");
    s->class_rec->avail_machines.setReal(10, 2);
    EXPECT_EQ(fitStep(s), nullptr);
    EXPECT_EQ(countOf(text, "Attempting fabric number "), 1) << text;
    EXPECT_TRUE(logged(std::string(s->id().c_str()) + ": schedule_by_nodes returns -1.\n"));
    EXPECT_FALSE(logged("inherit machine resource check state"));
}

TEST_F(FabricFit, AStepThatUsesAllFabricsHasOneAttemptOnTheFirst) {
    cmStep* s = networked({{2, 2}}, "sn_all");
    for (int call = 0; call < 2; call++) {
        fitStep(s);
        EXPECT_EQ(countOf(text, "Attempting fabric number "), 1) << text;
        EXPECT_EQ(attempted(s, 0), 11u);
    }
}

TEST_F(FabricFit, AStepThatNeedsAFabricOnAClusterWithoutOneIsTold) {
    GnConfig::this_cluster->networkid_list = Vector<unsigned long long>(0, 5);
    cmStep* s = networked({{2, 2}}, "en0");
    EXPECT_EQ(fitStep(s), nullptr);
    EXPECT_FALSE(logged("Attempting fabric number "));
    EXPECT_TRUE(reason("Step " + std::string(s->id().c_str()) + " requires a network fabric, but the cluster has none.\n"));

    // Without a requirement the one attempt goes on fabric 0.
    cmStep* plain = ready({{2, 2}});
    ASSERT_NE(fitStep(plain), nullptr);
    EXPECT_EQ(fit->fabric, 0u);
    EXPECT_TRUE(logged("Attempting fabric number 0 [0] for step " + std::string(plain->id().c_str())));
}

TEST_F(ScheduleStep, AScaleAcrossStepGetsItsPartialFirstAttempt) {
    s_ = ready({{7, 7}}, [](cmStep* st) { st->stepVars()->flags |= StepVars::SCALE_ACROSS; });
    s_->class_rec->avail_machines.setReal(10, 2);
    ASSERT_NE(fitStep(s_), nullptr) << text;
    EXPECT_GT(fit->task_count, 0);
    EXPECT_LT(fit->task_count, 7);
    EXPECT_TRUE(logged("Get partial accumulator for step " + std::string(s_->id().c_str()) + " when cVS=0"));
    EXPECT_FALSE(logged("can start NOW"));
}

TEST_F(ScheduleStep, AStepBoundToAReservationThatEndsFirstIsRefused) {
    cmReservation* r = reservation("res.example.7", {1, 2, 3});
    r->start_time = 900;
    r->duration = 150;  // ends at 1050, the step at 1100
    // Bound after it was queued, so that it stays in the wait queue the fixture empties.
    cmStep* bound = ready({{2, 2}});
    bound->reservation_id = string("res.example.7");
    bound->reservation_flags = 4;
    EXPECT_EQ(fitStep(bound), nullptr);
    EXPECT_TRUE(reason("Step end time is beyond its reservation's end time.\n"));
    EXPECT_TRUE(logged("RES: Step " + std::string(bound->id().c_str()) + ": Step end time is beyond"));
    EXPECT_FALSE(logged("Attempting fabric number"));

    // Long enough: it fits; a soft binding inserts the window up to its hard limit.
    r->duration = 500;
    ASSERT_NE(fitStep(bound), nullptr) << text;
    bound->reservation_flags = 8;
    ASSERT_NE(fitStep(bound), nullptr) << text;
    EXPECT_TRUE(logged("soft bind to res.example.7"));
    EXPECT_TRUE(logged("insert_reservation_virtual_space(time_t, time_t, String*, int, int): insert reservations from 1000 to 1100\n")) << text;

    // An id that names no reservation: fitted as unbound.
    cmStep* lost = ready({{2, 2}});
    lost->reservation_id = string("res.example.404");
    lost->reservation_flags = 4;
    ASSERT_NE(fitStep(lost), nullptr) << text;
    EXPECT_TRUE(logged("insert_reservation_virtual_space(time_t, time_t, String*, int, int): insert reservations from 1000 to 1105\n")) << text;
    // Both were bound behind the queues' back: they leave the queues as they entered them.
    for (cmStep* s : {bound, lost}) {
        s->reservation_id = string();
        s->reservation_flags = 0;
    }
}

// Waiting reservations the fit enters on the timeline for the step's run from now (1000 to
// 1105): they hold their machines from their setup on.
class OccurrenceFit : public ScheduleStep {
protected:
    void TearDown() override {
        for (cmReservation* r : made)
            for (int i = 1; i <= 6; i++) r->resnodespath.dequeue(at(i));
        ScheduleStep::TearDown();
    }
    // A one-time reservation of the machines (1..6) in `state`, holding them from `setup` for
    // 100 s after a lead of 10 s.
    cmReservation* upcoming(const char* id, const std::vector<int>& members, int32_t setup,
                            int state = Reservation::WAITING) {
        cmReservation* r = reservation(id, members);
        r->state = state;
        r->setup_time = setup;
        r->lead_time = 10;
        r->start_time = setup + 10;
        r->duration = 100;
        for (int i : members) r->resnodespath.enqueue(at(i), at(i));
        made.push_back(r);
        return r;
    }
    // Takes the entered occurrences off the timeline between two fits. Each removal leaves the
    // range at the removed occurrence's space; the next fit stands at now again.
    void clearOccurrences() {
        Hard::clearReservationVirtualSpace();
        vs.first = 0;
        vs.last = 0;
    }
    std::vector<cmReservation*> made;
};

// A step narrowed to m1 and m2 meets a reservation of m1 within its run, or after it, or one of
// other machines; only the first keeps it off m1.
TEST_F(OccurrenceFit, AStepThatWouldReachAWaitingOccurrenceIsRefusedItsMachine) {
    struct Case {
        const char* name;
        std::vector<int> members;
        int32_t setup;
        int state;
        bool refused;
    } cases[] = {
        {"within the run", {1}, 1050, Reservation::WAITING, true},
        {"at its last second", {1}, 1104, Reservation::WAITING, true},
        {"after the run", {1}, 1200, Reservation::WAITING, false},
        {"other machines", {3, 4}, 1050, Reservation::WAITING, false},
        {"setting up (not entered)", {1}, 1050, Reservation::SETUP, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "res.occ." + std::to_string(++n) + ".r";
        cmReservation* r = upcoming(id.c_str(), c.members, c.setup, c.state);
        cmStep* s = ready({{2, 2}});
        map(s, {{1, 2}});
        SchedulingReasons::reasons = Vector<string>(0, 5);
        Accumulator* a = fitStep(s);
        const std::string why = "This step cannot run on machine m1 because it would overlap with reservation " + id + "\n";
        EXPECT_EQ(a == nullptr, c.refused) << text;
        EXPECT_EQ(reason(why), c.refused) << text;
        if (!c.refused) {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(machinesOf(a), (std::vector<std::string>{"m1", "m2"}));
        }
        // Entered only while waiting and within the run; the pass keeps it for its later fits.
        const bool entered = c.state == Reservation::WAITING && c.setup < 1105;
        ReservationAllocation* occ = Hard::reservation_in_resource_list(r);
        ASSERT_EQ(occ != nullptr, entered);
        if (entered) {
            EXPECT_EQ(vs.timeOf(occ->virtualSpace), c.setup);
            // The range the fit used is back.
            EXPECT_EQ(vs.first, 0);
        }
        clearOccurrences();
        r->state = Reservation::COMPLETE;
    }
}

// A firm-bound step looks for other reservations only from its own reservation's end up to the
// longest remaining run of the pass, and nowhere when that lies before the end.
TEST_F(OccurrenceFit, AFirmBoundStepEntersOccurrencesOnlyPastItsReservationsEnd) {
    cmReservation* own = reservation("res.own.r", {1, 2, 3});
    own->start_time = 900;
    own->duration = 500;  // ends at 1400
    cmReservation* later = upcoming("res.later.r", {4}, 1500);
    struct Case {
        int longest;
        bool inserted;
    } cases[] = {{200, false}, {400, false}, {700, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longest);
        process.longest_wall_clock_limit = c.longest;
        cmStep* bound = ready({{2, 2}});
        bound->reservation_id = string("res.own.r");
        bound->reservation_flags = 4;
        ASSERT_NE(fitStep(bound), nullptr) << text;
        const std::string window =
            "insert_reservation_virtual_space(time_t, time_t, String*, int, int): insert reservations from 1400 to " +
            std::to_string(1000 + c.longest) + "\n";
        EXPECT_EQ(logged(window), c.inserted) << text;
        EXPECT_EQ(logged("insert reservations from"), c.inserted) << text;
        EXPECT_EQ(Hard::reservation_in_resource_list(later) != nullptr, c.inserted);
        // Its own reservation is left out of the window.
        EXPECT_EQ(Hard::reservation_in_resource_list(own), nullptr);
        clearOccurrences();
        bound->reservation_id = string();
        bound->reservation_flags = 0;
    }
    process.longest_wall_clock_limit = 0;
}

// A step bound to a recurring reservation that has no current occurrence: the line is logged and
// the step is fitted as an unbound one, over the window of its own run.
TEST_F(OccurrenceFit, ASeriesWithoutItsCurrentOccurrenceBindsNothing) {
    cmReservation* series = reservation("res.series.r", {1, 2});
    series->reservation_type = Reservation::RESERVATION_RECURRING;
    cmReservation* near = upcoming("res.near.r", {3}, 1050);
    for (int binding : {4, 8}) {
        SCOPED_TRACE(binding);
        cmStep* bound = ready({{2, 2}});
        bound->reservation_id = string("res.series.r");
        bound->reservation_flags = binding;
        ASSERT_NE(fitStep(bound), nullptr) << text;
        EXPECT_TRUE(logged("Reservation res.series.r no first ocurrence.\n")) << text;
        EXPECT_TRUE(logged("insert_reservation_virtual_space(time_t, time_t, String*, int, int): insert reservations "
                           "from 1000 to 1105\n"))
            << text;
        EXPECT_FALSE(logged("soft bind to")) << text;
        EXPECT_FALSE(logged("is not in reservation")) << text;
        EXPECT_NE(Hard::reservation_in_resource_list(near), nullptr);
        clearOccurrences();
        bound->reservation_id = string();
        bound->reservation_flags = 0;
    }
}

TEST_F(ScheduleStep, APreemptedStepWithItsResourcesFreeResumesThere) {
    cmStep* s = waiting({{1, 1}}, [&](cmStep* st) { st->stepVars()->wall_clock_limit().hard(100); });
    Node::machine_cursor_t c = nullptr;
    UiLink<Node>* nc = nullptr;
    s->nodes().next(nc)->addMachine(at(1), c)->count(1);
    change(s, [&] { s->changeState(Step::PREEMPTED); });
    s->schedule_now = true;
    s->cm_flags &= ~cmStep::REAL_RESOURCES;
    // Its machine gone from the server path, it cannot resume.
    EXPECT_EQ(fitStep(s), nullptr);
    EXPECT_FALSE(s->preempted_windows_taken);
    at(1)->cm_flags |= cmMachine::ON_SERVERPATH;
    ASSERT_NE(fitStep(s), nullptr) << text;
    EXPECT_EQ(allocations(fit), 0);
    EXPECT_TRUE(s->preempted_windows_taken);
    EXPECT_FALSE(logged("Attempting fabric number"));

    // With its real resources charged the windows are not taken from the pool.
    s->preempted_windows_taken = false;
    s->cm_flags |= cmStep::REAL_RESOURCES;
    ASSERT_NE(fitStep(s), nullptr);
    EXPECT_FALSE(s->preempted_windows_taken);
}

class CoscheduledFit : public ScheduleStep {
protected:
    // A member of the set whose machines each run 8 tasks, all the machine's initiators.
    cmStep* member(int count) {
        return ready({{count, count, 8}}, [](cmStep* st) { st->stepVars()->flags |= StepVars::COSCHEDULE; });
    }
    // Every machine's amounts over V0 and the real ones, to compare before and after.
    std::vector<int> counters() {
        std::vector<int> out;
        for (cmMachine* m : servers) {
            out.push_back(m->steps_scheduled.getVirtual(0));
            out.push_back(m->tasks_running.getVirtual(0));
            out.push_back(m->exclusive_use.getVirtual(0));
            out.push_back(m->virtuallyPreemptedStepCount);
        }
        return out;
    }
};

TEST_F(CoscheduledFit, ASetThatFitsGivesAChainAndLeavesEverythingAsFound) {
    cmStep* a = member(2);
    cmStep* b = member(2);
    cmStep* c = member(2);
    const std::vector<int> before = counters();
    ASSERT_NE(fitStep(b), nullptr) << text;
    std::vector<std::string> used;
    int chain = 0;
    for (Accumulator* f = fit; f; f = f->coschedule_next, chain++) {
        EXPECT_EQ(allocations(f), 2);
        for (const std::string& m : machinesOf(f)) used.push_back(m);
    }
    EXPECT_EQ(chain, 3);
    // Each later member saw the earlier members' machines as used.
    std::sort(used.begin(), used.end());
    EXPECT_EQ(std::unique(used.begin(), used.end()), used.end()) << text;
    EXPECT_EQ(counters(), before);
    for (cmStep* s : {a, b, c}) EXPECT_EQ(s->run_mach_count, 0) << s->id().c_str();
    EXPECT_EQ(vs.last, 0);
    EXPECT_LT(text.find("looking at coschedule step " + std::string(a->id().c_str())),
              text.find("looking at coschedule step " + std::string(c->id().c_str())));
}

TEST_F(CoscheduledFit, ASetWhoseSecondMemberDoesNotFitGetsOnlyTheSetsReason) {
    cmStep* a = member(2);
    cmStep* b = member(7);  // more than the class has machines
    member(2);
    const std::vector<int> before = counters();
    EXPECT_EQ(fitStep(a), nullptr);
    EXPECT_TRUE(logged("schedule_step: coschedule step " + std::string(b->id().c_str()) + " can not be scheduled\n"));
    ASSERT_EQ(SchedulingReasons::reasons.size(), 1);
    EXPECT_EQ(std::string(SchedulingReasons::reasons[0].c_str()),
              "Not enough resources to start all job steps in the set of coscheduled job steps.\n");
    EXPECT_EQ(counters(), before);
    EXPECT_EQ(a->run_mach_count, 0);
    EXPECT_TRUE(logged("virtual_assign_single_step(" + std::string(a->id().c_str()) + ")")) << text;
}

TEST_F(CoscheduledFit, APreemptedSetResumesWithoutRecording) {
    std::vector<cmStep*> set;
    for (int i = 1; i <= 3; i++) {
        cmStep* s = waiting({{1, 1}}, [&](cmStep* st) {
            st->stepVars()->flags |= StepVars::COSCHEDULE;
            st->stepVars()->wall_clock_limit().hard(100);
        });
        Node::machine_cursor_t c = nullptr;
        UiLink<Node>* nc = nullptr;
        s->nodes().next(nc)->addMachine(at(i), c)->count(1);
        at(i)->cm_flags |= cmMachine::ON_SERVERPATH;
        change(s, [&] { s->changeState(Step::PREEMPTED); });
        set.push_back(s);
    }
    const std::vector<int> before = counters();
    ASSERT_NE(fitStep(set[0]), nullptr) << text;
    int chain = 0;
    for (Accumulator* f = fit; f; f = f->coschedule_next) chain++;
    EXPECT_EQ(chain, 3);
    EXPECT_FALSE(logged("virtual_assign_single_step("));
    EXPECT_EQ(counters(), before);
}

TEST_F(ScheduleStep, TheAvailabilitySpacesFitThroughTheScheduler) {
    ASSERT_NE(ClusterAvailabilitySpace::scheduleStep, nullptr);
    cmStep* s = ready({{2, 2}});
    static const char* const fn = "ScheduleStep.hook";
    s->promotableReadLock(fn, __LINE__);
    Accumulator* a = ClusterAvailabilitySpace::scheduleStep(hard, s);
    s->unLock(fn, __LINE__);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(allocations(a), 2);
    a->rel_ref("test");
}

}  // namespace
