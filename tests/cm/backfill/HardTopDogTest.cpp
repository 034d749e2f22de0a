// Top dogs: the earliest future start of a waiting step over the ends of the running steps, the
// hold of its resources from there, the START_CLASS limits it puts on other steps' fits, and the
// top dogs that the pass set-up carries from one pass into the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/cmReservation.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/TopDog.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Node.h"
#include "job/VirtualSpaces.h"
#include "support/BackfillPlacement.h"
#include "support/FixedClock.h"
#include "support/SpaceTable.h"

namespace {

typedef PreemptResourcesTracker Tracker;

const time_t kNow = 1000;

// The fit of a torus step with the fit of its machines alone: the cases have no torus machine.
Accumulator* fitMachinesOnly(Hard* h, cmStep* s) {
    s->job_type = Step::PARALLEL;
    Accumulator* a = h->schedule_step(s, 0);
    s->job_type = Step::TORUS_JOB;
    return a;
}

// The fit that sees a fast-path step arrive right after it found a fit.
cm* arrivalProcess = nullptr;
Accumulator* fitThenArrival(Hard* h, cmStep* s) {
    Accumulator* a = h->schedule_step(s, 0);
    if (a && arrivalProcess) arrivalProcess->fastpath_step_arrived = true;
    return a;
}

// Six machines of eight initiators; the pass stands at kNow with one space, V0.
class TopDogTest : public BackfillPlacement, protected SpaceTable {
protected:
    void SetUp() override {
        BackfillPlacement::SetUp();
        fresh();
        vs.reset(static_cast<int32_t>(kNow));
        hard->free_machines.setReal(6, 0);
        process.longest_wall_clock_limit = 200;
        process.fastpath_interrupt_enabled = true;
        gn_lock_write(JobStartPreemptCollection::theInstance()->lock, "TopDogTest", "JobStartPreemptCollection");
    }
    void TearDown() override {
        gn_lock_release(JobStartPreemptCollection::theInstance()->lock, "TopDogTest", "JobStartPreemptCollection");
        ClusterAvailabilitySpace::scheduleStep = kept;
        arrivalProcess = nullptr;
        process.fastpath_step_arrived = false;
        process.fastpath_interrupted = false;
        // The occurrences a search entered stay for the pass; the next set-up would clear them.
        Hard::clearReservationVirtualSpace();
        delete process.cluster_availability_vspace;
        process.cluster_availability_vspace = nullptr;
        std::vector<TopDog*> dogs = made;
        for (int k = 0; k < process.resource_allocations.size(); k++)
            if (auto* d = dynamic_cast<TopDog*>(process.resource_allocations[k]))
                if (std::find(dogs.begin(), dogs.end(), d) == dogs.end()) dogs.push_back(d);
        process.resource_allocations.resize(0);
        process.persistent_top_dogs.resize(0);
        for (cmMachine* m : servers) m->top_dogs.destroy();
        for (TopDog* d : dogs) delete d;
        Clock::set(nullptr);
        // The reservations' machine indexes hold their machines.
        for (auto& [r, m] : held) r->resnodespath.dequeue(m);
        fresh();
        BackfillPlacement::TearDown();
    }

    // A step of eight tasks running on the machine until `end` (its entry into Running counts
    // them on the machine).
    cmStep* running(cmMachine* m, time_t end) {
        cmStep* s = add(step(j, ("r" + std::to_string(++runs)).c_str()));
        placeOn(s, m, 8);
        moveTo(s, Step::RUNNING);
        s->expected_end_time = static_cast<int32_t>(end);
        EXPECT_EQ(m->tasks_running.getVirtual(0), 8);
        return s;
    }
    // m1 .. m6 busy until kNow + 100 * i (their containers end 5 s later).
    void busyMachines() {
        for (int i = 1; i <= 6; i++) running(at(i), kNow + 100 * i);
    }
    // A waiting step of `machines` nodes of eight tasks, 100 s of wall-clock limit.
    cmStep* wide(int count, const std::function<void(cmStep*)>& prepare = nullptr) {
        cmStep* s = waiting({{count, count, 8}}, [&](cmStep* st) {
            st->stepVars()->wall_clock_limit().hard(100);
            st->stepVars()->wall_clock_limit().soft(100);
            if (prepare) prepare(st);
        });
        map(s);
        s->class_rec->avail_machines.setReal(6, 0);
        s->class_rec->avail_initiators.setReal(48, 0);
        return s;
    }
    // The search as the pass runs it, under the step's promotable read lock.
    TopDog* search(cmStep* s) {
        static const char* const fn = "TopDogTest::search";
        log->clear();
        s->promotableReadLock(fn, __LINE__);
        TopDog* t = hard->compute_top_dog_start_time(s);
        s->unLock(fn, __LINE__);
        text = log->all();
        return t;
    }
    bool logged(const std::string& line) const { return text.find(line) != std::string::npos; }
    static std::string id(cmStep* s) { return s->id().c_str(); }
    static bool listedOn(cmMachine* m, TopDog* t) {
        UiList<TopDog>::cursor_t c = nullptr;
        for (TopDog* d = m->top_dogs.next(c); d; d = m->top_dogs.next(c))
            if (d == t) return true;
        return false;
    }
    int listed() const { return process.resource_allocations.size(); }
    // A waiting one-time reservation of machine i that holds it from `setup` to `end`; by
    // default m6 from 1150 to 1350, within every search window here.
    cmReservation* waitingReservation(int i = 6, time_t setup = 1150, time_t end = 1350) {
        cmReservation* r = reserve(("schedd.example.9.r" + std::to_string(i)).c_str(), {at(i)});
        r->state = Reservation::WAITING;
        r->setup_time = static_cast<int32_t>(setup);
        r->start_time = static_cast<int32_t>(std::min(setup + 100, end));
        r->lead_time = static_cast<int32_t>(r->start_time - setup);
        r->duration = static_cast<int32_t>(end - r->start_time);
        r->resnodespath.enqueue(at(i), at(i));
        held.emplace_back(r, at(i));
        return r;
    }

    ClusterAvailabilitySpace::FitTest kept = ClusterAvailabilitySpace::scheduleStep;
    std::vector<TopDog*> made;  // top dogs the test keeps off the timeline
    std::vector<std::pair<cmReservation*, cmMachine*>> held;
    int runs = 0;
};

TEST_F(TopDogTest, WithoutContainersNothingIsSearched) {
    waitingReservation();
    cmStep* s = wide(1);
    s->top_dog_start_computed = true;
    EXPECT_EQ(search(s), nullptr);
    EXPECT_EQ(vs.count, 1);
    EXPECT_EQ(listed(), 0);
    EXPECT_TRUE(s->top_dog_start_computed);
    EXPECT_FALSE(logged("BF PR: compute_top_dog_start_time("));
    EXPECT_FALSE(logged("TopDog = "));
    EXPECT_FALSE(logged("RES: "));
}

TEST_F(TopDogTest, TheFirstFitHoldsTheStepAndTheNextStepAvoidsIt) {
    busyMachines();
    cmStep* a = wide(1);
    TopDog* first = search(a);
    ASSERT_NE(first, nullptr) << text;
    EXPECT_TRUE(logged("BF PR: TopDog = " + id(a) + ", now = 1000, future = 1105, VS = 1\n")) << text;
    // The probe space was moved to the first container's end and stays as the top dog's.
    EXPECT_EQ(vs.count, 2);
    EXPECT_EQ(vs.timeOf(1), 1105);
    EXPECT_EQ(first->virtualSpace, 1);
    EXPECT_EQ(first->computedAt, kNow);
    EXPECT_EQ(a->top_dog, first);
    EXPECT_FALSE(a->top_dog_start_computed);
    EXPECT_EQ(vs.first, 0);
    EXPECT_EQ(vs.last, 0);
    ASSERT_EQ(a->run_mach_count, 1);
    EXPECT_EQ(a->run_mach[0], at(1));
    EXPECT_TRUE(listedOn(at(1), first));
    EXPECT_TRUE(logged("BF PR: VR -V1..1(" + id(a) + " by TERMINATE)\n")) << text;
    EXPECT_EQ(at(1)->tasks_running.getVirtual(1), 8);
    EXPECT_EQ(at(1)->tasks_running.getVirtual(0), 8);

    // m1 is free at 1105 but held for a until 1210: b waits for m2.
    cmStep* b = wide(1);
    TopDog* second = search(b);
    ASSERT_NE(second, nullptr) << text;
    EXPECT_TRUE(logged("BF PR: TopDog = " + id(b) + ", now = 1000, future = 1205, VS = 2\n")) << text;
    ASSERT_EQ(b->run_mach_count, 1);
    EXPECT_EQ(b->run_mach[0], at(2));
    EXPECT_FALSE(listedOn(at(1), second));
    EXPECT_EQ(listed(), 2);
}

// The reservation's occurrence, entered for the window, stays; the probe space goes.
TEST_F(TopDogTest, NoFitWithinTheHorizonLeavesNoProbeSpace) {
    busyMachines();
    waitingReservation();
    cmStep* s = wide(7);
    EXPECT_EQ(search(s), nullptr);
    EXPECT_TRUE(logged("BF PR: TopDog = " + id(s) + ", now = 1000, NO SOLUTION :-(\n")) << text;
    EXPECT_EQ(vs.count, 2);
    EXPECT_EQ(vs.timeOf(1), 1150);
    ASSERT_EQ(listed(), 1);
    EXPECT_NE(dynamic_cast<ReservationAllocation*>(process.resource_allocations[0]), nullptr);
    EXPECT_EQ(s->top_dog, nullptr);
    EXPECT_FALSE(s->top_dog_start_computed);
}

// m6 frees at 1105 and its reservation holds it from 1150 to 1350. A step of 100 s there would
// run across the occurrence: its top dog comes after it. A step short enough to end before the
// setup gets m6 at 1105.
TEST_F(TopDogTest, AStepThatWouldRunAcrossAnOccurrenceGetsItsTopDogAfterIt) {
    for (int i = 1; i <= 5; i++) running(at(i), kNow + 5000);
    running(at(6), kNow + 100);
    cmReservation* r = waitingReservation();
    struct Case {
        int limit;
        long future;
    } cases[] = {{100, 1350}, {30, 1105}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        cmStep* s = wide(1, [&](cmStep* st) {
            st->stepVars()->wall_clock_limit().hard(c.limit);
            st->stepVars()->wall_clock_limit().soft(c.limit);
        });
        map(s, {{6}});
        s->class_rec->avail_machines.setReal(6, 0);
        s->class_rec->avail_initiators.setReal(48, 0);
        TopDog* t = search(s);
        ASSERT_NE(t, nullptr) << text;
        EXPECT_EQ(static_cast<long>(t->getStartTime()), c.future) << text;
        EXPECT_TRUE(logged("BF PR: TopDog = " + id(s) + ", now = 1000, future = " + std::to_string(c.future))) << text;
        ASSERT_EQ(s->run_mach_count, 1);
        EXPECT_EQ(s->run_mach[0], at(6));
        // The occurrence was entered once for the search window and stays for the pass.
        ReservationAllocation* occ = Hard::reservation_in_resource_list(r);
        ASSERT_NE(occ, nullptr);
        EXPECT_EQ(vs.timeOf(occ->virtualSpace), 1150);
    }
    int occurrences = 0;
    for (int k = 0; k < listed(); k++)
        if (dynamic_cast<ReservationAllocation*>(process.resource_allocations[k])) occurrences++;
    EXPECT_EQ(occurrences, 1);
}

// The search enters the occurrences only as far as its candidates' runs reach (first the
// longest limit and the step's own run past now: 1305 here), then twice as far. A whole-cluster
// step is free of the running steps at 1605, but its run to 1710 would cross m6's hold from 1650
// to 1700, which lies beyond the first two reaches: it must be in place before 1605 is tried.
TEST_F(TopDogTest, AnOccurrenceBeyondTheFirstReachIsEnteredBeforeACandidateItBlocks) {
    busyMachines();
    waitingReservation(6, 1650, 1700);
    cmStep* s = wide(6);
    TopDog* t = search(s);
    ASSERT_NE(t, nullptr) << text;
    EXPECT_EQ(static_cast<long>(t->getStartTime()), 1700) << text;
    EXPECT_TRUE(logged("insert reservations from 1000 to 1305\n")) << text;
    EXPECT_TRUE(logged("insert reservations from 1000 to 1610\n")) << text;
    EXPECT_TRUE(logged("insert reservations from 1000 to 1910\n")) << text;
    EXPECT_EQ(s->run_mach_count, 6);
    // One probe space stays, as the top dog's; the occurrence has its own.
    int occurrences = 0;
    for (int k = 0; k < listed(); k++)
        if (auto* a = dynamic_cast<ReservationAllocation*>(process.resource_allocations[k])) {
            occurrences++;
            EXPECT_EQ(vs.timeOf(a->virtualSpace), 1650);
        }
    EXPECT_EQ(occurrences, 1);
    EXPECT_EQ(vs.count, 3);
}

// The bisection is exact only over candidates among which no hold begins within a run: a
// candidate whose run would end beyond the reach is not tried until the next reach is entered.
// A step that can only use m2 fits there at 1205, before m2's hold from 1315 to 1700; every
// later candidate up to 1605 would run across that hold. The hold begins beyond the first
// reach (1305), and bisecting 1105 .. 1605 without it would try 1405 first and miss 1205.
TEST_F(TopDogTest, NoCandidateIsBisectedBeyondTheOccurrencesEnteredForIt) {
    busyMachines();
    waitingReservation(2, 1315, 1700);
    cmStep* s = wide(1);
    map(s, {{2}});
    s->class_rec->avail_machines.setReal(6, 0);
    s->class_rec->avail_initiators.setReal(48, 0);
    TopDog* t = search(s);
    ASSERT_NE(t, nullptr) << text;
    EXPECT_EQ(static_cast<long>(t->getStartTime()), 1205) << text;
    ASSERT_EQ(s->run_mach_count, 1);
    EXPECT_EQ(s->run_mach[0], at(2));
}

// A search that finds its start early leaves the rest of its window's occurrences out; the next
// search of the pass enters them before it takes its horizon from the containers. Here a's
// window (to 1910) covers m1's hold from 1700 to 3000 and m2's from 1800 to 2100. b needs every
// machine: 1605 would run across m1's hold, and 2100, the next candidate after m2's hold
// begins, lies beyond a horizon of 1805 but within the 3200 that m1's hold gives.
TEST_F(TopDogTest, TheNextSearchOfThePassCountsWhatAnEarlierOneLeftOut) {
    busyMachines();
    waitingReservation(1, 1700, 3000);
    waitingReservation(2, 1800, 2100);
    cmStep* a = wide(1);
    TopDog* first = search(a);
    ASSERT_NE(first, nullptr) << text;
    EXPECT_EQ(static_cast<long>(first->getStartTime()), 1105) << text;
    EXPECT_FALSE(logged("insert reservations from 1000 to 1610\n")) << text;
    for (int k = 0; k < listed(); k++)
        EXPECT_EQ(dynamic_cast<ReservationAllocation*>(process.resource_allocations[k]), nullptr);

    cmStep* b = wide(6);
    TopDog* second = search(b);
    ASSERT_NE(second, nullptr) << text;
    EXPECT_EQ(static_cast<long>(second->getStartTime()), 3000) << text;
    EXPECT_TRUE(logged("insert reservations from 1000 to 1910\n")) << text;
}

TEST_F(TopDogTest, APreemptedStepIsHeldBySuspensionWithoutAnAssignment) {
    running(at(1), kNow + 100);
    for (int i = 2; i <= 6; i++) running(at(i), kNow + 5000);
    cmStep* s = waiting({{1, 1, 8}}, [&](cmStep* st) { st->stepVars()->wall_clock_limit().hard(100); });
    Node::machine_cursor_t c = nullptr;
    UiLink<Node>* nc = nullptr;
    s->nodes().next(nc)->addMachine(at(1), c)->count(1);
    at(1)->cm_flags |= cmMachine::ON_SERVERPATH;
    change(s, [&] { s->changeState(Step::PREEMPTED); });
    s->preemptStart = static_cast<int32_t>(kNow - 50);
    s->expected_end_time = static_cast<int32_t>(kNow + 50);
    const int machinesBefore = s->run_mach_count;
    TopDog* t = search(s);
    ASSERT_NE(t, nullptr) << text;
    EXPECT_EQ(t->getStartTime(), 1105);
    EXPECT_FALSE(logged("virtual_assign_single_step(")) << text;
    EXPECT_EQ(s->run_mach_count, machinesBefore);
    EXPECT_TRUE(logged("BF PR: VR -V1..1(" + id(s) + " by SUSPEND)\n")) << text;
}

TEST_F(TopDogTest, ACoscheduledSetGetsOneTopDogPerMemberAtOneTime) {
    busyMachines();
    std::vector<cmStep*> set;
    for (int limit : {100, 300, 200})
        set.push_back(wide(1, [&](cmStep* st) {
            st->stepVars()->flags |= StepVars::COSCHEDULE;
            st->stepVars()->wall_clock_limit().hard(limit);
        }));
    // A later hold at 1450 lies within the runs of the two longer members only.
    cmStep* later = add(step(j, "later"));
    placeOn(later, at(6));
    auto* hold = new TopDog(later);
    hold->virtualSpace = Hard::addVirtualSpace(1450);
    hold->setStartTime(1450);
    hold->recordUsage();
    TopDog* last = search(set[0]);
    ASSERT_NE(last, nullptr) << text;
    EXPECT_EQ(last, set[2]->top_dog);
    for (cmStep* s : set) {
        ASSERT_NE(s->top_dog, nullptr) << id(s);
        EXPECT_EQ(s->top_dog->getStartTime(), 1305);
        EXPECT_EQ(s->top_dog->virtualSpace, 1);
    }
    EXPECT_TRUE(logged("BF PR: VR -V1..1(" + id(set[0]) + " by TERMINATE)\n")) << text;
    EXPECT_TRUE(logged("BF PR: VR -V1..2(" + id(set[1]) + " by TERMINATE)\n")) << text;
    EXPECT_TRUE(logged("BF PR: VR -V1..2(" + id(set[2]) + " by TERMINATE)\n")) << text;
    EXPECT_EQ(listed(), 4);
}

TEST_F(TopDogTest, AFastPathArrivalDuringTheSearchGivesNoTopDog) {
    busyMachines();
    cmStep* s = wide(1);
    arrivalProcess = &process;
    ClusterAvailabilitySpace::scheduleStep = fitThenArrival;
    EXPECT_EQ(search(s), nullptr);
    EXPECT_TRUE(logged("FASTPATH: do_dispatching() interrupted in location 3 part III (in top-dog, after "
                       "schedule_step, before virtual_assign)\n"))
        << text;
    EXPECT_TRUE(logged("FASTPATH: do_dispatching() was interrupted in location 3 (in top-dog)\n"));
    EXPECT_FALSE(logged("TopDog = "));
    EXPECT_TRUE(process.fastpath_interrupted);
    EXPECT_EQ(vs.count, 1);
    EXPECT_EQ(listed(), 0);
    EXPECT_EQ(s->run_mach_count, 0);
    EXPECT_FALSE(s->top_dog_start_computed);
}

// A torus step's top dog marks, of the partition manager's table, the partitions its step must
// free and clears the others' marks, under the manager's lock for writing: the accounting reads
// the marks under that lock for reading.
TEST_F(TopDogTest, ATorusTopDogMarksItsPartitionsToFreeUnderThePartitionLockForWriting) {
    busyMachines();
    cmMhPartitionManager table(nullptr);
    cmMhPartition* q = table.getPartition(string("Q"));
    cmMhPartition* r = table.getPartition(string("R"));
    r->_top_dog_interference = true;
    GnConfig::this_cluster->torus_support = 1;
    process.mh_partition_manager = &table;
    cmStep* s = wide(1, [](cmStep* st) {
        st->job_type = Step::TORUS_JOB;
        st->partitions_to_free.insert(string("Q"));
    });
    ClusterAvailabilitySpace::scheduleStep = fitMachinesOnly;
    TopDog* t = search(s);
    process.mh_partition_manager = nullptr;
    GnConfig::this_cluster->torus_support = 0;
    ASSERT_NE(t, nullptr) << text;
    EXPECT_TRUE(q->_top_dog_interference);
    EXPECT_FALSE(r->_top_dog_interference);
    const std::string fn = "TopDog* Hard::compute_top_dog_start_time(cmStep*)";
    EXPECT_TRUE(logged("LOCK: (" + fn + ") Attempting to lock mh_part_manager.lock for write.")) << text;
    EXPECT_FALSE(logged("LOCK: (" + fn + ") Attempting to lock mh_part_manager.lock for read.")) << text;
}

// A top dog of two tasks on m1 whose class's START_CLASS rule limits what may start beside it:
// all classes together (counted on m1's starters, which hold the top dog's two) or the other
// step's class (counted on that class's tasks on m1, none).
TEST_F(TopDogTest, ATopDogsStartClassLimitStopsAStepThatWouldReachIt) {
    running(at(1), kNow + 100);
    for (int i = 2; i <= 6; i++) running(at(i), kNow + 5000);
    cmStep* t = waiting({{1, 1, 2}}, [&](cmStep* st) { st->stepVars()->wall_clock_limit().hard(100); });
    map(t);
    t->class_rec->avail_machines.setReal(6, 0);
    t->class_rec->avail_initiators.setReal(48, 0);
    ASSERT_NE(search(t), nullptr) << text;
    ASSERT_EQ(t->top_dog->virtualSpace, 1);
    RunClassRec* other = at(1)->get_runclass(process.classpath.do_get(const_cast<char*>("other")));
    other->max = other->avail = 8;
    StartClassRec* keptRule = t->class_rec->start_class;

    struct Case {
        const char* entry;
        int limit;
        int tasks;
        int expected;
        const char* reason;
        const char* line;
    };
    const Case cases[] = {
        {"allclasses", 4, 2, -1, "Machine m1 cannot be used due to START_CLASS allclasses constraints.\n",
         "START_CLASS allclasses: 2 (current_tasks) + 2 (step inits) >= 4 (constraint)\n"},
        {"allclasses", 4, 1, 0, nullptr, nullptr},
        {"other", 1, 1, -1, "Machine m1 cannot be used due to START_CLASS constraints.\n",
         "START_CLASS: 0 (current_tasks) + 1 (step inits) >= 1 (constraint)\n"},
        {"other", 2, 1, 0, nullptr, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.tasks));
        StartClassRec rule;
        rule.class_names.insert_last(new string(c.entry));
        rule.limits.insert(c.limit);
        t->class_rec->start_class = &rule;
        cmStep* s = add(step(j, ("o" + std::to_string(++n)).c_str(), Step::IDLE, "grp", "other"));
        Node* node = addNode(s, 1, c.tasks);
        Machine_Allocation* a = Hard::newAllocation(at(1), "test");
        SchedulingReasons::reasons = Vector<string>(0, 5);
        log->clear();
        vs.first = vs.last = 1;
        const int rc = hard->check_resources(node, a, false);
        vs.first = vs.last = 0;
        t->class_rec->start_class = keptRule;
        a->rel_ref("test");
        EXPECT_EQ(rc, c.expected) << log->all();
        if (c.reason) {
            EXPECT_TRUE(reason(c.reason));
            EXPECT_NE(log->all().find(c.line), std::string::npos) << log->all();
        } else {
            EXPECT_EQ(log->all().find("delays top_dog"), std::string::npos);
        }
    }
}

// The top dog of a scale-across step as the last pass's wrap-up kept it, restored by this pass's
// set-up at `now`.
class PersistentTopDogs : public TopDogTest {
protected:
    // A waiting step's top dog found now, taken off the timeline as the wrap-up keeps a
    // persistent one; persist() gives it its start and its step's fudge and lists it.
    TopDog* kept() {
        cmStep* s = wide(1);
        TopDog* t = search(s);
        EXPECT_NE(t, nullptr) << text;
        if (!t) return nullptr;
        t->persistent = true;
        t->removeUsage();
        t->virtualSpace = -1;
        made.push_back(t);
        return t;
    }
    static void persist(cm& process, TopDog* t, long start, int fudge) {
        t->setStartTime(start);
        t->step->wall_clock_extension = fudge;
        process.persistent_top_dogs.insert(t);
    }
    // The set-up of the pass at `now`, with the coordinator's lock free as the pass has it.
    void setUp(time_t now, bool skipPersistent = false) {
        gn_lock_release(JobStartPreemptCollection::theInstance()->lock, "PersistentTopDogs", "JobStartPreemptCollection");
        clock = std::make_unique<FixedClock>(now);
        Clock::set(clock.get());
        int free = 0, dstg = 0, domains = 0;
        log->clear();
        static const char* const fn = "PersistentTopDogs::setUp";
        gn_lock_write(process.serverpath.lock, fn, "serverpath");
        underQueues([&] { hard->initializeResources(now, free, dstg, domains, skipPersistent, nullptr); });
        gn_lock_release(process.serverpath.lock, fn, "serverpath");
        text = log->all();
        gn_lock_write(JobStartPreemptCollection::theInstance()->lock, "PersistentTopDogs", "JobStartPreemptCollection");
    }

    std::unique_ptr<FixedClock> clock;
};

TEST_F(PersistentTopDogs, AnEmptyListChangesAndLogsNothing) {
    setUp(2000);
    EXPECT_FALSE(logged("TD: ")) << text;
    EXPECT_FALSE(logged("initializePersistentTopDogs")) << text;
    EXPECT_EQ(vs.count, 1);
}

// Four top dogs of the last pass, restored in list order at 2000.
TEST_F(PersistentTopDogs, EachTopDogIsEnteredAgainMovedOrReleased) {
    const time_t now = 2000;
    struct Case {
        const char* name;
        long start;
        bool restored;
        long startAfter;
        int fudgeAfter;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"later", now + 300, true, now + 300, 120, {}},
        {"now", now, true, now + 1, 119,
         {"from 120s to 119s\n", ", 2000, is equal to now, 2000.\n", " is adjusted to 2001.\n"}},
        {"100 s ago", now - 100, true, now + 1, 19,
         {"from 120s to 19s\n", ", 1900, is earlier than now, 2000.\n", " is adjusted to 2001.\n"}},
        {"200 s ago", now - 200, false, now - 200, 0,
         {"TD: remaining persistent fudge of 120s is not enough to account for 201s of increase in start time for "
          "step ",
          " can not be moved to a new time.\n", " can not be restored. releasing its resources.\n"}},
    };
    busyMachines();
    std::vector<TopDog*> dogs;
    for (size_t i = 0; i < std::size(cases); i++) dogs.push_back(kept());
    for (size_t i = 0; i < std::size(cases); i++) {
        ASSERT_NE(dogs[i], nullptr);
        persist(process, dogs[i], cases[i].start, 120);
    }
    setUp(now);
    EXPECT_TRUE(logged("TD: Restore 4 persistent top-dog step(s).\n")) << text;
    EXPECT_EQ(process.persistent_top_dogs.size(), 0);
    int restored = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        TopDog* t = dogs[i];
        cmStep* s = t->step;
        EXPECT_TRUE(logged("TD: Restore persistent top-dog " + id(s) + "\n"));
        for (const std::string& line : c.lines) EXPECT_TRUE(logged(line)) << line;
        EXPECT_EQ(static_cast<long>(t->getStartTime()), c.startAfter);
        EXPECT_EQ(s->wall_clock_extension, c.fudgeAfter);
        EXPECT_EQ(t->persistent, c.restored);
        EXPECT_EQ(logged("(" + id(s) + " by TERMINATE)\n"), c.restored) << text;
        if (c.restored) {
            restored++;
            ASSERT_GE(t->virtualSpace, 1);
            EXPECT_EQ(vs.timeOf(t->virtualSpace), c.startAfter);
            EXPECT_EQ(s->top_dog, t);
            ASSERT_EQ(s->run_mach_count, 1);
            EXPECT_TRUE(listedOn(s->run_mach[0], t));
        } else {
            EXPECT_EQ(t->virtualSpace, -1);
            EXPECT_EQ(s->run_mach_count, 0);
            EXPECT_TRUE(logged("BF PR: virtual_unassign_step(" + id(s) + ")\n"));
        }
    }
    // Of the two scan lines only the one without a later top dog to meet.
    EXPECT_FALSE(logged("interferes with top-dog"));
    EXPECT_EQ(listed(), restored);
    EXPECT_EQ(vs.count, 4);
    EXPECT_EQ(vs.first, 0);
    EXPECT_EQ(vs.last, 0);
}

// Asked to skip them (as the reservation requests ask), the set-up leaves the list as the last
// pass kept it: a top dog that would be entered again and one that would be released both stay
// listed, off the timeline, with their starts, fudges and steps' machines.
TEST_F(PersistentTopDogs, SkippedTopDogsStayListedNeitherRestoredNorReleased) {
    const time_t now = 2000;
    busyMachines();
    struct Kept {
        TopDog* dog;
        long start;
        int machines;
    } kept_dogs[] = {{kept(), now + 300, 0}, {kept(), now - 200, 0}};
    for (Kept& k : kept_dogs) {
        ASSERT_NE(k.dog, nullptr);
        persist(process, k.dog, k.start, 120);
        k.machines = k.dog->step->run_mach_count;
    }
    const int listedBefore = listed();

    setUp(now, true);

    EXPECT_FALSE(logged("TD: ")) << text;
    ASSERT_EQ(process.persistent_top_dogs.size(), 2);
    for (size_t i = 0; i < std::size(kept_dogs); i++) {
        const Kept& k = kept_dogs[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(process.persistent_top_dogs[static_cast<int>(i)], k.dog);
        EXPECT_TRUE(k.dog->persistent);
        EXPECT_EQ(k.dog->virtualSpace, -1);
        EXPECT_EQ(static_cast<long>(k.dog->getStartTime()), k.start);
        EXPECT_EQ(k.dog->step->wall_clock_extension, 120);
        EXPECT_EQ(k.dog->step->run_mach_count, k.machines);
        EXPECT_FALSE(logged("BF PR: virtual_unassign_step(" + id(k.dog->step) + ")\n")) << text;
    }
    EXPECT_EQ(listed(), listedBefore);
    EXPECT_EQ(vs.count, 1);

    // The same list without the skip: the first comes back, the second goes.
    setUp(now);
    EXPECT_TRUE(logged("TD: Restore 2 persistent top-dog step(s).\n")) << text;
    EXPECT_EQ(process.persistent_top_dogs.size(), 0);
    EXPECT_TRUE(kept_dogs[0].dog->persistent);
    EXPECT_FALSE(kept_dogs[1].dog->persistent);
}

// A Starting step's top dog (neither Idle nor Preempted) gives its resources back by termination,
// as they were taken.
TEST_F(PersistentTopDogs, AGivenBackTopDogReturnsItsResourcesAndItsStart) {
    running(at(1), kNow + 100);
    for (int i = 2; i <= 6; i++) running(at(i), kNow + 5000);
    TopDog* t = kept();
    ASSERT_NE(t, nullptr);
    persist(process, t, kNow + 500, 120);
    cmStep* s = t->step;
    setUp(kNow);
    ASSERT_EQ(t->virtualSpace, 1);
    ASSERT_EQ(at(1)->tasks_running.getVirtual(1), 8);
    s->_scale_across_step_data = new ScaleAcrossStepData(s);
    s->state_code = Step::STARTING;
    log->clear();
    static const char* const fn = "PersistentTopDogs.give back";
    s->writeLock(fn, __LINE__);
    hard->removeTopDogConsumer(t);
    s->unLock(fn, __LINE__);
    text = log->all();
    s->state_code = Step::IDLE;
    EXPECT_TRUE(logged("TD: removeTopDogConsumer(" + id(s) + ") removing step from V1\n")) << text;
    EXPECT_TRUE(logged("BF PR: VR +V1..1(" + id(s) + " by TERMINATE)\n")) << text;
    EXPECT_EQ(s->_scale_across_step_data->_previous_top_dog_start, kNow + 500);
    EXPECT_EQ(at(1)->tasks_running.getVirtual(1), 0);
    EXPECT_FALSE(t->persistent);
    EXPECT_EQ(s->top_dog, nullptr);
    EXPECT_EQ(s->run_mach_count, 0);
    EXPECT_EQ(listed(), 0);
    EXPECT_FALSE(listedOn(at(1), t));
    // Its space went with it.
    EXPECT_EQ(vs.count, 1);
}

}  // namespace
