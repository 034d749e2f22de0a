#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmReservation.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "cm/sched/Accumulator.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"

namespace {

typedef PreemptResourcesTracker Tracker;
typedef ClusterAvailabilitySpaceIter Iter;

// The fit the tests install: the step fits when machine m1 runs at most `limit` steps over the
// current range, read on the machine's projected counter. Counts its calls.
cmMachine* fitMachine = nullptr;
int fitLimit = 0;
int fitCalls = 0;
std::vector<Accumulator*> made;  // each with one reference of the test's own
Accumulator* countersFit(Hard*, cmStep*) {
    fitCalls++;
    if (!fitMachine || fitMachine->steps_running.getVirtual() > fitLimit) return nullptr;
    auto* a = new Accumulator(1);
    a->get_ref("test");
    a->get_ref("test: the caller's");
    made.push_back(a);
    return a;
}

// V0 at 1000, the probe V1 at 1000, a later space V2 at 2500; machine m1 runs the steps.
class SpaceTest : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        identity(3, 1, 1);
        vs.setTime(0, 1000);
        vs.setTime(1, 1000);
        vs.setTime(2, 2500);
        j = job("schedd.example.1");
        m1 = machine("m1");
        fitMachine = m1;
        fitCalls = 0;
        ClusterAvailabilitySpace::scheduleStep = countersFit;
    }
    void TearDown() override {
        ClusterAvailabilitySpace::scheduleStep = nullptr;
        fitMachine = nullptr;
        delete process.cluster_availability_vspace;
        process.cluster_availability_vspace = nullptr;
        space.reset();
        preempt.reset();
        for (Accumulator* a : made) a->rel_ref("test");
        made.clear();
        JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
        while (!c->startingList.empty()) c->removeStartingCMStep(c->startingList.front(), c->startingList.begin());
        for (cmReservation* r : reservations) {
            string key = r->id;
            process.global_reservation_path.dequeue(&key);
            r->rel_ref(nullptr);
        }
        process.resource_allocations.resize(0);
        fresh();
        QueuedSteps::TearDown();
    }

    cmStep* onM1(const char* name, int state = Step::IDLE) {
        cmStep* s = add(step(j, name));
        placeOn(s, m1);
        if (state != Step::IDLE) moveTo(s, state);
        return s;
    }
    // m1's counter: `n` steps in every live space.
    void counter(int n) {
        m1->steps_running.setReal(n, vs.count - 1);
    }
    int at(int p) { return m1->steps_running.getVirtual(p); }
    ResourceUpdatingCMStepContainer* container(cmStep* s, time_t start, time_t end) {
        return new ResourceUpdatingCMStepContainer(s, start, end, Tracker::TERMINATE);
    }
    cmReservation* reservation(const char* id, int state, int type = Reservation::RESERVATION_ONE_TIME) {
        cmReservation* r = new cmReservation;
        r->get_ref(nullptr);
        r->id = id;
        r->state = state;
        r->reservation_type = type;
        r->start_time = 900;
        r->duration = 3000;
        string key = r->id;
        EXPECT_EQ(process.global_reservation_path.enqueue(r, &key), 1);
        reservations.push_back(r);
        return r;
    }
    // Collects the timeline space as a pass does: under the coordinator's lock.
    ClusterAvailabilityVSpace* collect() {
        JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
        gn_lock_write(c->lock, "SpaceTest", "JobStartPreemptCollection");
        ClusterAvailabilityVSpace* s = process.getClusterAvailabilityVSpace();
        gn_lock_release(c->lock, "SpaceTest", "JobStartPreemptCollection");
        return s;
    }

    cmJob* j = nullptr;
    cmMachine* m1 = nullptr;
    std::unique_ptr<ClusterAvailabilityVSpace> space = std::make_unique<ClusterAvailabilityVSpace>();
    std::unique_ptr<ClusterAvailabilityPreemptSpace> preempt;
    std::vector<cmReservation*> reservations;
};

}  // namespace

// Containers added in one call stand where adding them one by one puts them: by end, after the
// ones of the same end already there and in the order given among themselves; those that start
// after V0 are future starts.
TEST_F(SpaceTest, ContainersAddedTogetherStandWhereOneByOneStand) {
    const std::pair<time_t, time_t> before[] = {{1000, 3000}, {1000, 5000}, {1000, 2000}};
    const std::pair<time_t, time_t> call[] = {{1000, 5000}, {2500, 3000}, {1000, 1500},
                                              {1200, 5000}, {1000, 9000}, {1000, 3000}};
    cmStep* s = onM1("1");
    ClusterAvailabilityVSpace together;
    for (auto [start, end] : before) {
        space->addResourceContainer(container(s, start, end));
        together.addResourceContainer(container(s, start, end));
    }
    std::vector<ResourceUpdatingContainer*> added;
    for (auto [start, end] : call) {
        space->addResourceContainer(container(s, start, end));
        added.push_back(container(s, start, end));
    }
    together.addResourceContainers(added);
    // The containers, each by its start and end, in the order they stand.
    auto places = [](ClusterAvailabilityVSpace& cas) {
        std::vector<std::pair<time_t, time_t>> out;
        for (int i = 0; i < cas.containerCount; i++) {
            auto* c = static_cast<ResourceUpdatingCMStepContainer*>(cas.at(i));
            out.push_back({c->startTime, c->expectedEndTime});
        }
        return out;
    };
    ASSERT_EQ(together.containerCount, 9);
    EXPECT_EQ(places(together), places(*space));
    const std::vector<std::pair<time_t, time_t>> expected = {{1000, 1500}, {1000, 2000}, {1000, 3000},
                                                             {2500, 3000}, {1000, 3000}, {1000, 5000},
                                                             {1000, 5000}, {1200, 5000}, {1000, 9000}};
    EXPECT_EQ(places(together), expected);
    ASSERT_EQ(together.futureStartContainers.size(), space->futureStartContainers.size());
    EXPECT_EQ(together.futureStartContainers.size(), 2u);
    EXPECT_EQ(together.futureStartContainers[0], added[1]);
}

// The probe's moves over s1 (end 2000), s2 and s3 (both 3000), s4 (5000) and f, which starts
// at V2's time 2500 and ends at 6000; m1 counts 4 running steps at the probe before any move.
TEST_F(SpaceTest, ProbeMovesGiveBackAndTakeAtTheProbeSpace) {
    cmStep* s1 = onM1("1");
    cmStep* s2 = onM1("2");
    cmStep* s3 = onM1("3");
    cmStep* s4 = onM1("4");
    cmStep* f = onM1("f");
    space->addResourceContainer(container(s4, 1000, 5000));
    space->addResourceContainer(container(s2, 1000, 3000));
    space->addResourceContainer(container(s1, 1000, 2000));
    space->addResourceContainer(container(s3, 1000, 3000));
    space->addResourceContainer(container(f, 2500, 6000));
    ASSERT_EQ(space->containerCount, 5);
    // Equal ends keep their insertion order.
    const std::vector<cmStep*> order = {s1, s2, s3, s4, f};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(static_cast<ResourceUpdatingCMStepContainer*>(space->at(i))->step, order[static_cast<size_t>(i)]) << i;
    ASSERT_EQ(space->futureStartContainers.size(), 1u);
    counter(4);
    // A top dog beginning in V2 follows the space when the probe passes it.
    TopDog td(nullptr);
    td.virtualSpace = 2;
    process.resource_allocations.insert(&td);

    struct Case {
        const char* what;
        int index;
        int probe;  // the probe's position after the move
        int time;   // its time
        int count;  // m1's counter at the probe
        int current;
    };
    const Case cases[] = {
        {"to the current time: nothing", -1, 1, 1000, 4, -1},
        {"past s1's end", 0, 1, 2000, 3, 0},
        {"into the group of equal ends: both go, f begins", 1, 2, 3000, 2, 1},
        {"within the group: the same time, nothing", 1, 2, 3000, 2, 1},
        {"past s4's end", 3, 2, 5000, 1, 3},
        {"back to s1's end: f not begun, s2 s3 s4 run again", 0, 1, 2000, 3, 0},
        {"back to V0's time", -1, 1, 1000, 4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        space->setCurrentIndex(Iter(c.index, space.get()));
        EXPECT_EQ(vs.first, c.probe);
        EXPECT_EQ(vs.last, c.probe);
        EXPECT_EQ(vs.timeOf(c.probe), c.time);
        EXPECT_EQ(at(c.probe), c.count);
        EXPECT_EQ(space->currentIndex, c.current);
        // The top dog's space is the other one of V1 and V2.
        EXPECT_EQ(td.virtualSpace, c.probe == 1 ? 2 : 1);
        EXPECT_EQ(vs.timeOf(td.virtualSpace), 2500);
    }
    process.resource_allocations.resize(0);
}

// A move to the current time leaves even the index as it was.
TEST_F(SpaceTest, AMoveToTheProbesOwnTimeChangesNothing) {
    cmStep* s1 = onM1("1");
    space->addResourceContainer(container(s1, 1000, 2000));
    counter(1);
    space->setCurrentIndex(Iter(0, space.get()), 1000);
    EXPECT_EQ(space->currentIndex, -1);
    EXPECT_EQ(at(1), 1);
    EXPECT_EQ(vs.first, 1);
}

// The probe stops at position 1 however early the time.
TEST_F(SpaceTest, TheProbeNeverGoesBelowPositionOne) {
    cmStep* s1 = onM1("1");
    space->addResourceContainer(container(s1, 1000, 2000));
    identity(3, 2, 2);
    vs.setTime(1, 1500);
    vs.setTime(2, 3000);
    space->setCurrentIndex(Iter(0, space.get()), 1200);
    EXPECT_EQ(vs.first, 1);
    EXPECT_EQ(vs.timeOf(1), 1200);
    EXPECT_EQ(vs.timeOf(2), 1500);
    // From position 1 it cannot go further down.
    space->setCurrentIndex(Iter(-1, space.get()), 500);
    EXPECT_EQ(vs.first, 1);
    EXPECT_EQ(vs.timeOf(1), 500);
}

// With n steps running on m1 and a step that fits once k + 1 have ended, the lower bound over the
// iterators lands on k after at most log2 n + 1 fit tests, and the space keeps that fit.
TEST_F(SpaceTest, TheLowerBoundFindsTheFirstIndexThatFits) {
    const int n = 9;
    for (int i = 0; i < n; i++)
        space->addResourceContainer(container(onM1(std::to_string(i).c_str()), 1000, 2000 + 100 * i));
    cmStep* waiting = add(step(j, "w"));
    space->setStep(waiting);
    for (int k : {0, 3, 8}) {
        SCOPED_TRACE(k);
        space->reset();
        counter(n);
        space->resetSchedulingState();
        fitCalls = 0;
        fitLimit = n - (k + 1);
        Iter found = std::lower_bound(space->begin(), space->end(), 1);
        EXPECT_EQ(found.index, k);
        EXPECT_EQ(space->bestIndex, k);
        EXPECT_EQ(space->bestTime, 2000 + 100 * k);
        EXPECT_NE(space->bestAccumulator, nullptr);
        EXPECT_LE(fitCalls, static_cast<int>(std::log2(n)) + 1);
    }
    space->reset();
    EXPECT_EQ(at(vs.first), n);
}

// Fits at 6, 4 and 5: 4 stays best with the space's one reference; the others are released.
TEST_F(SpaceTest, TheLowestFitIsKeptAndTheOthersReleased) {
    for (int i = 0; i < 8; i++) space->addResourceContainer(container(onM1(std::to_string(i).c_str()), 1000, 2000 + i));
    space->setStep(add(step(j, "w")));
    fitLimit = 1000;
    for (int i : {6, 4, 5}) {
        space->setCurrentIndexNoUpdate(Iter(i, space.get()));
        EXPECT_EQ(space->solutionExistsAtCurrentIndex(), 1);
    }
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(space->bestIndex, 4);
    EXPECT_EQ(space->bestAccumulator, made[1]);
    EXPECT_EQ(made[0]->display_ref(), 1);  // the test's own
    EXPECT_EQ(made[1]->display_ref(), 2);
    EXPECT_EQ(made[2]->display_ref(), 1);
    // The best index answers at once.
    space->setCurrentIndexNoUpdate(Iter(4, space.get()));
    EXPECT_EQ(space->solutionExistsAtCurrentIndex(), 1);
    EXPECT_EQ(made.size(), 3u);
    space->resetSchedulingState();
    EXPECT_EQ(made[1]->display_ref(), 1);
    EXPECT_EQ(space->bestIndex, ClusterAvailabilitySpace::NO_BEST);
}

// A pending fast-path arrival: no fit test and no probe move.
TEST_F(SpaceTest, APendingFastPathArrivalStopsTheSearch) {
    space->addResourceContainer(container(onM1("1"), 1000, 2000));
    space->setStep(add(step(j, "w")));
    fitLimit = 1000;
    process.fastpath_interrupt_enabled = true;
    process.fastpath_step_arrived = true;
    {
        ScopedCapture cap(D_SCHED);
        EXPECT_EQ(*Iter(0, space.get()), 0);
        EXPECT_NE(cap->all().find("interrupted in location 3 part I "), std::string::npos);
        EXPECT_NE(cap->all().find("interrupted in location 3 part II"), std::string::npos);
    }
    EXPECT_EQ(fitCalls, 0);
    EXPECT_EQ(space->currentIndex, -1);
    EXPECT_EQ(vs.timeOf(1), 1000);
    process.fastpath_interrupt_enabled = false;
    EXPECT_EQ(*Iter(0, space.get()), 1);
    process.fastpath_step_arrived = false;
}

// The preemption space's move gives back and takes its containers over their own ranges.
TEST_F(SpaceTest, ThePreemptionMoveWorksOverTheContainersOwnRanges) {
    identity(3, 0, 0);
    vs.setTime(1, 2000);
    vs.setTime(2, 3000);
    preempt = std::make_unique<ClusterAvailabilityPreemptSpace>();
    preempt->containers = new std::vector<ResourceUpdatingContainer*>{container(onM1("1"), 1000, 2500),
                                                                     container(onM1("2"), 1000, 9000)};
    preempt->containerCount = 2;
    counter(2);
    preempt->setCurrentIndex(Iter(0, preempt.get()));
    EXPECT_EQ(at(0), 1);
    EXPECT_EQ(at(1), 1);
    EXPECT_EQ(at(2), 2);  // the first ends before V2
    preempt->setCurrentIndex(Iter(1, preempt.get()));
    EXPECT_EQ(at(0), 0);
    EXPECT_EQ(at(2), 1);
    preempt->reset();
    for (int p = 0; p < 3; p++) EXPECT_EQ(at(p), 2) << p;
    EXPECT_EQ(vs.first, 0);
}

// An empty space: the abort flag set, moves and fit test do nothing, the horizon is the longest
// wall-clock limit alone; a removal outside the containers answers false.
TEST_F(SpaceTest, AnEmptySpaceDoesNothing) {
    process.longest_wall_clock_limit = 7200;
    ClusterAvailabilityVSpace* s = collect();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, process.getClusterAvailabilityVSpace());
    EXPECT_EQ(s->abortFlag, 1);
    EXPECT_EQ(s->containerCount, 0);
    EXPECT_EQ(s->uniqueEndTimes, 0);
    s->setStep(add(step(j, "w")));
    fitLimit = 1000;
    EXPECT_EQ(*Iter(0, s), 0);
    EXPECT_EQ(fitCalls, 0);
    ClusterAvailabilitySpace* base = s;
    base->ClusterAvailabilitySpace::setCurrentIndex(Iter(3, s));
    EXPECT_EQ(s->currentIndex, -1);
    Hard hard;
    EXPECT_EQ(hard.compute_top_dog_search_interval(*s), 7200);
    EXPECT_FALSE(s->removeResourceContainer(0));
    EXPECT_FALSE(s->removeResourceContainer(-1));
    EXPECT_EQ(s->nextInterference(s->end(), 0, 0).index, 0);
    EXPECT_EQ(s->computeIndexAtTime(5000).index, -1);
}

// The lookups find their kind only; removal keeps the order and the future-start list.
TEST_F(SpaceTest, LookupsMatchTheirKindAndRemovalClosesTheGap) {
    cmStep* s1 = onM1("1");
    cmStep* s2 = onM1("2");
    TopDog td(s2);
    td.startTime = 2500;
    td.virtualSpace = 2;
    cmReservation* r = reservation("r.1", Reservation::ACTIVE);
    auto* ra = new ReservationAllocation(r);
    ra->startTime = r->start_time;
    space->addResourceContainer(container(s1, 1000, 4000));
    space->addResourceContainer(td.createResourceUpdatingContainer());
    space->addResourceContainer(new ResourceUpdatingCMReservationContainer(ra, ra->expectedEndTime(), true));
    ASSERT_EQ(space->containerCount, 3);
    EXPECT_EQ(space->findCMStepContainer(s1), 2);      // ends at 4000: last
    EXPECT_EQ(space->findCMStepContainer(s2), -1);     // s2 is only in a top dog
    EXPECT_GE(space->findTopDogContainer(&td), 0);
    EXPECT_GE(space->findCMReservationContainer(ra), 0);
    EXPECT_EQ(space->findCMReservationContainer(r), space->findCMReservationContainer(ra));
    EXPECT_EQ(space->findStartingCMStepContainer(s1), -1);
    EXPECT_EQ(space->findSchedWindowAllocationContainer(nullptr), -1);
    // The top dog ends before the occurrence's 3900, the step last at 4000.
    ASSERT_EQ(space->findTopDogContainer(&td), 0);
    ASSERT_LT(space->at(0)->getExpectedEndTime(), 3850);
    EXPECT_EQ(space->computeIndexAtTime(3900).index, 1);
    EXPECT_EQ(space->computeIndexAtTime(3899).index, 0);
    EXPECT_EQ(space->nextInterference(space->begin(), 100, 3950).index, 1);
    EXPECT_EQ(space->nextInterference(space->begin(), 100, 4000).index, 2);
    // The top dog starts after V0: it is in the future-start list, and leaves it.
    ASSERT_EQ(space->futureStartContainers.size(), 1u);
    EXPECT_TRUE(space->removeResourceContainer(space->findTopDogContainer(&td)));
    EXPECT_TRUE(space->futureStartContainers.empty());
    EXPECT_EQ(space->containerCount, 2);
    EXPECT_EQ(space->findCMStepContainer(s1), 1);
    EXPECT_EQ(space->findTopDogContainer(&td), -1);
}

namespace {

// A running step's container end in the timeline space, from its expected end.
class RetrievalTest : public SpaceTest {
protected:
    cmStep* runningOnM1(const char* name, int expectedEnd) {
        cmStep* s = onM1(name, Step::RUNNING);
        s->expected_end_time = expectedEnd;
        return s;
    }
    ResourceUpdatingCMStepContainer* stepContainer(ClusterAvailabilityVSpace* s, cmStep* step) {
        const int i = s->findCMStepContainer(step);
        return i < 0 ? nullptr : static_cast<ResourceUpdatingCMStepContainer*>(s->at(i));
    }
    // A preemption space for the waiting step, collected under the coordinator's and the step's
    // locks as the preemption search holds them.
    ClusterAvailabilityPreemptSpace* collectFor(cmStep* waiting) {
        preempt = std::make_unique<ClusterAvailabilityPreemptSpace>();
        preempt->setStep(waiting);
        JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
        gn_lock_write(c->lock, "RetrievalTest", "JobStartPreemptCollection");
        waiting->promotableReadLock("RetrievalTest", __LINE__);
        preempt->initialize();
        waiting->unLock("RetrievalTest", __LINE__);
        gn_lock_release(c->lock, "RetrievalTest", "JobStartPreemptCollection");
        return preempt.get();
    }
    // A waiting step (outside the queues) of its own class, which may preempt every class by
    // vacating.
    cmStep* preemptor(const char* id) {
        auto* rule = new PreemptClassRec;
        rule->class_names.insert_last(new string("allclasses"));
        rule->classes.insert_last(nullptr);
        rule->methods.insert(1);
        rule->types.insert(0);
        high.preempt_class = rule;
        waiter = makeStep(id);
        waiter->class_rec = &high;
        return waiter;
    }
    void TearDown() override {
        if (waiter) {
            waiter->class_rec = nullptr;
            waiter->rel_ref(nullptr);
        }
        SpaceTest::TearDown();
    }
    static void coscheduled(cmStep* s) { s->stepVars()->flags |= StepVars::COSCHEDULE; }

    ClassRec high{"high"};
    cmStep* waiter = nullptr;
};

}  // namespace

// A running step's end is its expected end + its run-time extension + 5; one that has reached
// it holds until now + 1.
TEST_F(RetrievalTest, RunningStepsHoldUntilTheirEndOrOneSecondAfterNow) {
    struct Case {
        const char* name;
        int expectedEnd;
        int extension;
        long end;
        const char* line;  // "" for none
    };
    const Case cases[] = {
        {"later", 2995, 0, 3000, ""},
        {"extended", 2995, 120, 3120, ""},
        {"now", 995, 0, 1001, "BF PR: expected_end_time for terminating job step schedd.example.1.now, 1000, is equal to now, 1000.\n"},
        {"past", 990, 0, 1001, "BF PR: expected_end_time for terminating job step schedd.example.1.past, 995, is earlier than now, 1000.\n"},
        {"extendedsoon", 880, 120, 1005, ""},
    };
    std::vector<cmStep*> steps;
    for (const Case& c : cases) {
        steps.push_back(runningOnM1(c.name, c.expectedEnd));
        steps.back()->wall_clock_extension = c.extension;
    }
    ScopedCapture cap(D_ALWAYS);
    ClusterAvailabilityVSpace* s = collect();
    ASSERT_EQ(s->containerCount, 5);
    EXPECT_EQ(s->abortFlag, 0);
    EXPECT_EQ(s->uniqueEndTimes, 5);
    EXPECT_EQ(s->runningSteps, 5);
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        ResourceUpdatingCMStepContainer* c = stepContainer(s, steps[i]);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getExpectedEndTime(), cases[i].end);
        EXPECT_EQ(c->getStartTime(), 1000);
        EXPECT_EQ(c->method, Tracker::TERMINATE);
        if (*cases[i].line) {
            EXPECT_NE(cap->all().find(cases[i].line), std::string::npos);
            EXPECT_NE(cap->all().find("BF PR: expected_end_time for job step schedd.example.1." +
                                      std::string(cases[i].name) + " is adjusted to 1001.\n"),
                      std::string::npos);
        }
    }
    // Sorted by end; the two ending at 1001 keep the tree's order.
    for (int i = 1; i < s->containerCount; i++) EXPECT_LE(s->at(i - 1)->getExpectedEndTime(), s->at(i)->getExpectedEndTime());
}

// Left out: a step holding no machine (with its line), an idle step, a step whose resources
// preemption released, a Remove Pending starting preemptor; taken: a starting preemptor.
TEST_F(RetrievalTest, TheTimelineLeavesOutWhatHoldsNothing) {
    // Set by hand: the queues discard a running step without machines.
    cmStep* bare = add(step(j, "bare"));
    bare->state_code = Step::RUNNING;
    cmStep* idle = onM1("idle");
    cmStep* released = runningOnM1("released", 3000);
    released->preempted_resources_released = true;
    cmStep* removing = add(step(j, "removing"));
    cmStep* starting = add(step(j, "starting"));
    JobStartPreemptCollection* coord = JobStartPreemptCollection::theInstance();
    coord->insertStartingCMStepContainer(new StartingCMStepContainer(removing));
    coord->insertStartingCMStepContainer(new StartingCMStepContainer(starting));
    removing->state_code = Step::REMOVE_PENDING;
    ScopedCapture cap(D_FULLDEBUG);
    ClusterAvailabilityVSpace* s = collect();
    EXPECT_NE(cap->all().find("BF PR: CAS skip step schedd.example.1.bare in state Running that doesn't hold any resource.\n"),
              std::string::npos);
    EXPECT_EQ(s->findCMStepContainer(bare), -1);
    EXPECT_EQ(s->findCMStepContainer(idle), -1);
    EXPECT_EQ(s->findCMStepContainer(released), -1);
    EXPECT_EQ(s->findStartingCMStepContainer(removing), -1);
    ASSERT_EQ(s->containerCount, 1);
    EXPECT_EQ(s->findStartingCMStepContainer(starting), 0);
    auto* c = static_cast<ResourceUpdatingStartingCMStepContainer*>(s->at(0));
    EXPECT_EQ(c->method, Tracker::TERMINATE);
    EXPECT_EQ(c->getExpectedEndTime(), starting->expectedEndTime(1000));
    released->preempted_resources_released = false;
    removing->state_code = Step::IDLE;
    bare->state_code = Step::IDLE;
}

// Reservations in progress: an ACTIVE one holds its machines from V0; WAITING, recurring
// without an occurrence and left-out ones add nothing.
TEST_F(RetrievalTest, ReservationsInProgressHoldTheirMachines) {
    cmReservation* active = reservation("r.active", Reservation::ACTIVE);
    active->resnodespath.enqueue(m1, m1);
    m1->get_ref(nullptr);  // the index's reference
    reservation("r.waiting", Reservation::WAITING);
    reservation("r.recurring", Reservation::ACTIVE, Reservation::RESERVATION_RECURRING);
    reservation("r.left", Reservation::SETUP)->include_first_occurrence = false;
    ClusterAvailabilityVSpace* s = collect();
    ASSERT_EQ(s->containerCount, 1);
    auto* c = dynamic_cast<ResourceUpdatingCMReservationContainer*>(s->at(0));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->allocation->reservation, active);
    EXPECT_EQ(c->allocation->virtualSpace, 0);
    EXPECT_EQ(c->getExpectedEndTime(), 3900);
    EXPECT_TRUE(c->ownsAllocation);
    ASSERT_EQ(c->allocation->machines.size(), 1);
    EXPECT_EQ(c->allocation->machines[0], m1);
    EXPECT_EQ(s->findCMReservationContainer(active), 0);
    // The allocations are the containers' own: none entered the timeline's list.
    EXPECT_EQ(process.resource_allocations.size(), 0);
    delete process.cluster_availability_vspace;
    process.cluster_availability_vspace = nullptr;
    active->resnodespath.dequeue(m1);
    m1->rel_ref(nullptr);
}

// The collection gives up the coordinator's lock, takes the step tree for reading, then the
// coordinator's lock again; the step tree is released at the end of its walk.
TEST_F(RetrievalTest, TheStepTreeIsTakenBetweenTheCoordinatorsLocks) {
    runningOnM1("r", 3000);
    ScopedCapture cap(D_LOCK);
    collect();
    const std::string text = cap->all();
    const size_t release = text.find("Releasing lock on JobStartPreemptCollection");
    const size_t tree = text.find("Attempting to lock global_steppath for read");
    const size_t again = text.find("Attempting to lock JobStartPreemptCollection for write", tree);
    const size_t treeOut = text.find("Releasing lock on global_steppath", again);
    const size_t index = text.find("global_reservation_path.lock", treeOut);
    ASSERT_NE(release, std::string::npos) << text;
    EXPECT_LT(release, tree);
    EXPECT_NE(again, std::string::npos);
    EXPECT_NE(treeOut, std::string::npos);
    EXPECT_NE(index, std::string::npos);
}

// A starting record put in or taken out while a pass has its space moves its container.
TEST_F(RetrievalTest, AStartingRecordEntersAndLeavesThePassesSpace) {
    cmStep* p = add(step(j, "p"));
    ClusterAvailabilityVSpace* s = collect();
    JobStartPreemptCollection* coord = JobStartPreemptCollection::theInstance();
    auto at = coord->insertStartingCMStepContainer(new StartingCMStepContainer(p));
    ASSERT_EQ(s->findStartingCMStepContainer(p), 0);
    EXPECT_EQ(s->abortFlag, 0);
    {
        ScopedCapture cap(D_FULLDEBUG);
        coord->removeStartingCMStep(*at, at);
        EXPECT_NE(cap->all().find("BF PR: schedd.example.1.p (s) removed from CAS\n"), std::string::npos);
    }
    EXPECT_EQ(s->containerCount, 0);
    // A Remove Pending preemptor gets none, and its removal says so.
    p->state_code = Step::REMOVE_PENDING;
    at = coord->insertStartingCMStepContainer(new StartingCMStepContainer(p));
    EXPECT_EQ(s->containerCount, 0);
    ScopedCapture cap(D_ALWAYS);
    coord->removeStartingCMStep(*at, at);
    EXPECT_NE(cap->all().find("ERROR: removeStartingCMStep() did not find schedd.example.1.p in CAS\n"), std::string::npos);
    p->state_code = Step::IDLE;
}

// P_s: a Remove Pending preemptor is skipped with its line; a coscheduled set with one
// non-preemptable member adds nothing and is screened once; a set of which one member is
// eligible adds one list of that member; a plain running step is its own container.
TEST_F(RetrievalTest, ThePreemptionSpaceTakesWhatTheRulesAllow) {
    cmStep* waiting = preemptor("w.1.0");
    cmStep* removing = add(step(j, "removing"));
    JobStartPreemptCollection::theInstance()->insertStartingCMStepContainer(new StartingCMStepContainer(removing));
    removing->state_code = Step::REMOVE_PENDING;
    removing->preemptable = 1;

    cmJob* j2 = job("schedd.example.2");
    cmStep* a1 = add(step(j2, "a1"));
    cmStep* a2 = add(step(j2, "a2"));
    cmJob* j3 = job("schedd.example.3");
    cmStep* b1 = add(step(j3, "b1"));
    cmStep* b2 = add(step(j3, "b2"));
    cmStep* plain = runningOnM1("plain", 4000);
    for (cmStep* s : {a1, a2, b1, b2}) {
        coscheduled(s);
        placeOn(s, m1);
    }
    for (cmStep* s : {a1, a2, b1, plain}) {
        if (s != plain) moveTo(s, Step::RUNNING);
        s->preemptable = 1;
        s->expected_end_time = 5000;
    }
    // A candidate's end counts its run-time extension.
    plain->wall_clock_extension = 120;
    for (cmStep* s : {a1, a2, b1, b2, plain}) s->mplID(0);
    a2->preemptable = 0;  // the whole set stays
    b2->preemptable = 1;  // b2 is Idle: screened, not eligible
    ScopedCapture cap(D_FULLDEBUG | D_SCHED);
    ClusterAvailabilityPreemptSpace* ps = collectFor(waiting);
    const std::string text = cap->all();
    EXPECT_NE(text.find("BF PR: computing P_s for w.1.0:\n"), std::string::npos);
    EXPECT_NE(text.find("BF PR: retrieveResourceContainers() skip remove-pending step schedd.example.1.removing\n"),
              std::string::npos);
    removing->state_code = Step::IDLE;
    const std::string a2line = "BF PR: retrieveResourceContainers() skip non-preemptable step schedd.example.2.a2\n";
    const size_t first = text.find(a2line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(a2line, first + 1), std::string::npos);
    EXPECT_NE(text.find("BF PR: retrieveResourceContainers() skip Idle step schedd.example.3.b2\n"), std::string::npos);
    EXPECT_NE(text.find("BF PR: ClusterAvailabilityPreemptSpace - |P_s| = 2\n"), std::string::npos);
    ASSERT_EQ(ps->containerCount, 2);
    EXPECT_EQ(ps->abortFlag, 0);
    // In tree order: job 1's plain step, then job 3's set.
    auto* single = dynamic_cast<ResourceUpdatingCMStepContainer*>(ps->at(0));
    auto* list = dynamic_cast<ResourceUpdatingContainerList*>(ps->at(1));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(single, nullptr);
    ASSERT_EQ(list->members.size(), 1u);
    EXPECT_EQ(static_cast<ResourceUpdatingCMStepContainer*>(list->members.front())->step, b1);
    EXPECT_EQ(single->step, plain);
    EXPECT_EQ(single->getExpectedEndTime(), 5125);
    EXPECT_EQ(single->method, Tracker::TERMINATE);
    preempt.reset();
}

// The timeline's allocations enter through their own containers, into the future-start list.
TEST_F(RetrievalTest, AllocationsEnterAsFutureStarts) {
    cmStep* w = onM1("w");
    TopDog td(w);
    td.startTime = 2500;
    td.virtualSpace = 2;
    process.resource_allocations.insert(&td);
    ClusterAvailabilityVSpace* s = collect();
    ASSERT_EQ(s->containerCount, 1);
    EXPECT_EQ(s->findTopDogContainer(&td), 0);
    ASSERT_EQ(s->futureStartContainers.size(), 1u);
    EXPECT_EQ(s->futureStartContainers[0], s->at(0));
    delete process.cluster_availability_vspace;
    process.cluster_availability_vspace = nullptr;
    process.resource_allocations.resize(0);
}

// A removal leaves the index where it was; moving back from beyond the containers takes back
// only those still there.
TEST_F(SpaceTest, AMoveFromAnIndexPastARemovalTouchesOnlyTheContainersLeft) {
    for (int i = 0; i < 3; i++) space->addResourceContainer(container(onM1(std::to_string(i).c_str()), 1000, 2000 + 100 * i));
    counter(3);
    space->setCurrentIndex(Iter(2, space.get()));
    EXPECT_EQ(at(vs.first), 0);
    ASSERT_TRUE(space->removeResourceContainer(2));
    EXPECT_EQ(space->currentIndex, 2);
    space->reset();
    EXPECT_EQ(space->currentIndex, -1);
    EXPECT_EQ(at(vs.first), 2);
}
