/*
 * Checks how the backfill scheduler adds, removes and moves the virtual spaces of its timeline,
 * and how top dogs enter and leave the records built on it. The tests lay out a small table of
 * times in `vs`, put top dogs on it, call Hard or TopDog, and compare positions, times and log
 * lines. A position shifts when a space before it comes or goes, so the top dogs' space numbers
 * are checked together with the table. The allocation lists and the availability space hang off
 * `process` and outlive a single test, so they have to be emptied before the objects they point to
 * are deleted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/ClassRec.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"

namespace {

// Wide enough for both the "BF PR" lines and the Entered/Exiting lines. The test that compares the
// whole output of a refused removal captures D_ALWAYS alone instead.
const uint64_t TIMELINE_LINES = D_ALWAYS | D_FULLDEBUG | D_TRACE;

// A table of live spaces in slots 0 .. n-1 at the given times, the pass's availability space
// collected on first use, top dogs of waiting steps as the allocations on the timeline.
class TimelineTest : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        j = job("schedd.example.1");
        // The timeline is changed under the coordinator's lock, as the pass holds it.
        gn_lock_write(JobStartPreemptCollection::theInstance()->lock, "TimelineTest", "JobStartPreemptCollection");
    }
    // The list is emptied before the top dogs are deleted, so that it is not left with pointers to
    // freed objects. Deleting the availability space is harmless when a test collected none, since
    // the pointer is then null. The fast-path flags are reset here because one test ends with the
    // arrival flag still set.
    void TearDown() override {
        gn_lock_release(JobStartPreemptCollection::theInstance()->lock, "TimelineTest", "JobStartPreemptCollection");
        delete process.cluster_availability_vspace;
        process.cluster_availability_vspace = nullptr;
        process.resource_allocations.resize(0);
        for (TopDog* t : dogs) delete t;
        process.fastpath_interrupt_enabled = false;
        process.fastpath_step_arrived = false;
        emptyServerpath();
        fresh();
        QueuedSteps::TearDown();
    }

    // Position p sits on slot p at first, and `first` and `last` give the current range. A test
    // may call this again to start over, but the allocation list is not touched, so the caller has
    // to empty that itself. The callers pass the times in ascending order.
    void spaces(const std::vector<int32_t>& times, int first, int last) {
        identity(static_cast<int>(times.size()), first, last);
        for (size_t p = 0; p < times.size(); p++) vs.setTime(static_cast<int>(p), times[p]);
    }
    // A top dog of a new waiting step that begins in space p.
    TopDog* dogAt(int p) {
        // The number in the name comes from `dogs`, which only grows during a test, so names stay
        // distinct even after the allocation list was emptied. The top dog is put straight into
        // the list without recordUsage(), which is enough for tests that look at space numbers.
        auto* t = new TopDog(add(step(j, ("td" + std::to_string(dogs.size())).c_str())));
        t->virtualSpace = p;
        t->startTime = vs.timeOf(p);
        dogs.push_back(t);
        process.resource_allocations.insert(t);
        return t;
    }
    std::vector<int32_t> times() const {
        std::vector<int32_t> out;
        for (int p = 0; p < vs.count; p++) out.push_back(vs.timeOf(p));
        return out;
    }
    // Runs over the map's own size, not vs.count, so an entry left behind beyond the live spaces
    // would show in the comparison.
    std::vector<int32_t> map() const {
        std::vector<int32_t> out;
        for (int p = 0; p < vs.vsMap.size(); p++) out.push_back(vs.vsMap[p]);
        return out;
    }
    static bool has(ScopedCapture& cap, const std::string& line) {
        return cap->all().find(line) != std::string::npos;
    }

    Hard hard;
    cmJob* j = nullptr;
    // Owns the top dogs made by the helpers until TearDown; the allocation list holds plain
    // pointers to them.
    std::vector<TopDog*> dogs;
};

}  // namespace

// V0 1000, V1 2000 (top dog a), V2 3000 (top dog b); current range [1, 2].
TEST_F(TimelineTest, AnAdditionGoesAfterEverySpaceAtOrBeforeItsTime) {
    struct Case {
        long t;
        int position;
        std::vector<int32_t> times;
        int a, b;  // the top dogs' spaces afterwards
    };
    // A time equal to an existing one goes behind it. At 1000 the new space ties with V0 and
    // becomes V1, so a moves from 1 to 2 and b from 2 to 3. At 2000 it ties with V1 and becomes
    // V2, so b alone moves. At 5000 it is appended and neither moves. 999 lies before V0 and is
    // refused with -1.
    const Case cases[] = {
        {1000, 1, {1000, 1000, 2000, 3000}, 2, 3},
        {2000, 2, {1000, 2000, 2000, 3000}, 1, 3},
        {2500, 2, {1000, 2000, 2500, 3000}, 1, 3},
        {5000, 3, {1000, 2000, 3000, 5000}, 1, 2},
        {999, -1, {1000, 2000, 3000}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        spaces({1000, 2000, 3000}, 1, 2);
        // The top dogs of the previous case stay allocated in `dogs` but must leave the list, so
        // that this case has just its own two on the timeline.
        process.resource_allocations.resize(0);
        TopDog* a = dogAt(1);
        TopDog* b = dogAt(2);
        ScopedCapture cap(TIMELINE_LINES);
        EXPECT_EQ(hard.addVirtualSpace(c.t), c.position);
        EXPECT_EQ(times(), c.times);
        EXPECT_EQ(a->virtualSpace, c.a);
        EXPECT_EQ(b->virtualSpace, c.b);
        if (c.position < 0) {
            EXPECT_EQ(vs.first, 1);
            EXPECT_EQ(vs.last, 2);
            EXPECT_EQ(cap->all(), "");
        } else {
            // The range was [1, 2] and is [1, 1] after a successful addition, wherever the new
            // space landed. Code that still needs the old range has to keep it before the call; a
            // refusal leaves it alone.
            EXPECT_EQ(vs.first, 1);
            EXPECT_EQ(vs.last, 1);
            EXPECT_TRUE(has(cap, "BF PR: VR add  V" + std::to_string(c.position) + " at time " + std::to_string(c.t) + "\n"));
            EXPECT_TRUE(has(cap, "addVirtualSpace: Entered\n"));
            EXPECT_TRUE(has(cap, "addVirtualSpace: Exiting(1)\n"));
        }
    }
}

// m1 counts two running steps in V0 and none in V1 (4000); r1 ends at 2000, r2 at 3000. A space
// at 2500 starts from V0's count and gives back only r1.
TEST_F(TimelineTest, AnAdditionCopiesItsPredecessorAndGivesBackWhatEndsBetween) {
    spaces({1000, 4000}, 0, 0);
    cmMachine* m1 = machine("m1");
    ASSERT_EQ(process.serverpath.enqueue(m1, nullptr), 1);
    // The stored ends are five seconds below the 2000 and 3000 named above. The choice of 2500
    // does not depend on that margin: 1995 and 2000 both fall before it, 2995 and 3000 both after
    // it.
    for (auto [name, end] : {std::pair{"r1", 1995}, std::pair{"r2", 2995}}) {
        cmStep* s = add(step(j, name));
        placeOn(s, m1);
        moveTo(s, Step::RUNNING);
        s->expected_end_time = end;
    }
    // Two steps are counted for real, then both are taken off again in spaces 1 to 1, which leaves
    // 2 in V0 and 0 in V1. The assertions confirm this start before the addition is tried.
    m1->steps_running.setReal(2, 1);
    m1->steps_running.decreaseVirtual(2, 1, 1);
    ASSERT_EQ(m1->steps_running.getVirtual(0), 2);
    ASSERT_EQ(m1->steps_running.getVirtual(1), 0);

    // The new V1 takes over V0's count of 2 and loses r1, giving 1. The old V1 at 4000 becomes V2
    // and keeps its 0, so the later space is shifted but not recalculated.
    EXPECT_EQ(hard.addVirtualSpace(2500), 1);
    EXPECT_EQ(times(), (std::vector<int32_t>{1000, 2500, 4000}));
    EXPECT_EQ(m1->steps_running.getVirtual(0), 2);
    EXPECT_EQ(m1->steps_running.getVirtual(1), 1);
    EXPECT_EQ(m1->steps_running.getVirtual(2), 0);
}

// V0 1000, V1 2000 (held), V2 3000, V3 4000 (held).
TEST_F(TimelineTest, RefusedRemovalsLeaveTheTableAndAnswerOne) {
    struct Case {
        int v;
        const char* line;
    };
    const Case cases[] = {
        {-1, "BF PR: VR ERROR: remove V-1 failed - virtual space is outside currently allocated range [V0, V3]\n"},
        {4, "BF PR: VR ERROR: remove V4 failed - virtual space is outside currently allocated range [V0, V3]\n"},
        {0, "BF PR: VR ERROR: remove V0 failed - virtual space V0 is not allowed to be removed\n"},
        {1, "BF PR: VR ERROR: remove V1 failed - ResourceAllocation present at this virtual space\n"},
    };
    spaces({1000, 2000, 3000, 4000}, 0, 0);
    TopDog* a = dogAt(1);
    TopDog* b = dogAt(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        ScopedCapture cap(D_ALWAYS);
        // The answer is 1 here and also for the successful removal below, so the return value does
        // not tell a caller whether the space went. The log line and the table do.
        EXPECT_EQ(hard.removeVirtualSpace(c.v), 1);
        EXPECT_EQ(cap->all(), c.line);
        EXPECT_EQ(vs.count, 4);
        EXPECT_EQ(map(), (std::vector<int32_t>{0, 1, 2, 3}));
        EXPECT_EQ(a->virtualSpace, 1);
        EXPECT_EQ(b->virtualSpace, 3);
    }
    // The free V2 goes; the top dog above it follows its space down.
    ScopedCapture cap(TIMELINE_LINES);
    // With V2 gone, the space at 4000 drops from position 3 to 2, and b must drop with it. If b
    // kept 3, it would point past the last live space.
    EXPECT_EQ(hard.removeVirtualSpace(2), 1);
    EXPECT_TRUE(has(cap, "BF PR: VR remove V2\n"));
    EXPECT_EQ(times(), (std::vector<int32_t>{1000, 2000, 4000}));
    EXPECT_EQ(a->virtualSpace, 1);
    EXPECT_EQ(b->virtualSpace, 2);
    EXPECT_EQ(vs.timeOf(b->virtualSpace), 4000);
}

TEST_F(TimelineTest, RemovedSlotsAreReusedLastRemovedFirst) {
    spaces({1000, 2000, 3000, 4000}, 0, 0);
    // Slot 7 is put in by hand as the oldest spare. The two removals add slot 3 and then slot 1,
    // so the spares are 7, 3, 1 with the newest at the end. Removing position 3 first leaves
    // position 1 on slot 1.
    vs.spareSlots.insert(7);
    hard.removeVirtualSpace(3);  // slot 3
    hard.removeVirtualSpace(1);  // slot 1
    EXPECT_EQ(vs.count, 2);
    EXPECT_EQ(times(), (std::vector<int32_t>{1000, 3000}));
    // Positions and slots part company from here: position 2 gets slot 1, the newest spare, and
    // position 3 gets slot 3. Slot 7 is left over, which shows that the spares are taken from the
    // end.
    EXPECT_EQ(hard.addVirtualSpace(5000), 2);
    EXPECT_EQ(vs.slot(2), 1);
    EXPECT_EQ(hard.addVirtualSpace(6000), 3);
    EXPECT_EQ(vs.slot(3), 3);
    EXPECT_EQ(times(), (std::vector<int32_t>{1000, 3000, 5000, 6000}));
    ASSERT_EQ(vs.spareSlots.size(), 1);
    EXPECT_EQ(vs.spareSlots[0], 7);
}

// V0 1000, V1 2000 (held), V2 3000, V3 4000, current range [0, 3].
TEST_F(TimelineTest, AMoveSortsTheSpaceInOrIsRefused) {
    struct Case {
        int v;
        long t;
        int position;
        std::vector<int32_t> times;
        const char* line;  // the refusal, "" for a move
    };
    // Moving V2 to its own time leaves it in place. To 4500 it passes the space at 4000 and
    // becomes V3. To 1500 it slips in before the held space, which goes from V1 to V2. Moving V3
    // to 1000 ties with V0 and lands behind it, as an addition would. The last refusal measures
    // "now" by V0's time, 1000.
    const Case cases[] = {
        {2, 3000, 2, {1000, 2000, 3000, 4000}, ""},
        {2, 4500, 3, {1000, 2000, 4000, 4500}, ""},
        {2, 1500, 1, {1000, 1500, 2000, 4000}, ""},
        {3, 1000, 1, {1000, 1000, 2000, 3000}, ""},
        {4, 5000, -1, {1000, 2000, 3000, 4000},
         "BF PR: VR ERROR: move V4 to 5000 failed - virtual space is outside currently allocated range [V0, V3]\n"},
        {0, 5000, -1, {1000, 2000, 3000, 4000},
         "BF PR: VR ERROR: move V0 to time 5000 failed - virtual space V0 is not allowed to be moved\n"},
        {1, 5000, -1, {1000, 2000, 3000, 4000},
         "BF PR: VR ERROR: move V1 to time 5000 failed - ResourceAllocation present at this virtual space\n"},
        {2, 500, -1, {1000, 2000, 3000, 4000},
         "BF PR: VR ERROR: move V2 to time 500 failed - requested time is before now, 1000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + " to " + std::to_string(c.t));
        spaces({1000, 2000, 3000, 4000}, 0, 3);
        process.resource_allocations.resize(0);
        TopDog* a = dogAt(1);
        ScopedCapture cap(TIMELINE_LINES);
        EXPECT_EQ(hard.moveVirtualSpace(c.v, c.t), c.position);
        EXPECT_EQ(times(), c.times);
        // Unlike an addition, a move leaves the current range at [0, 3], whether it succeeds or is
        // refused.
        EXPECT_EQ(vs.first, 0);
        EXPECT_EQ(vs.last, 3);
        // The held space keeps its own time wherever it went.
        EXPECT_EQ(vs.timeOf(a->virtualSpace), 2000);
        if (*c.line) {
            EXPECT_TRUE(has(cap, c.line));
            // A refused move is turned away before the Entered line is written, so that line marks
            // a move that passed the checks.
            EXPECT_FALSE(has(cap, "moveVirtualSpace: Entered\n"));
        } else {
            EXPECT_TRUE(has(cap, "moveVirtualSpace: Exiting(1)\n"));
        }
    }
}

// A pending fast-path arrival: the availability space makes no move, and the space keeps its
// place and its time.
TEST_F(TimelineTest, APendingFastPathArrivalLeavesTheTableAsItWas) {
    spaces({1000, 2000, 3000, 4000}, 0, 0);
    process.fastpath_interrupt_enabled = true;
    process.fastpath_step_arrived = true;
    // The answer is the space's own position, 2, and not the -1 of a refusal. A caller that needs
    // the new time must look at the space's time, since a valid position does not prove that the
    // move took place.
    EXPECT_EQ(hard.moveVirtualSpace(2, 4500), 2);
    EXPECT_EQ(times(), (std::vector<int32_t>{1000, 2000, 3000, 4000}));
    EXPECT_EQ(map(), (std::vector<int32_t>{0, 1, 2, 3}));
    // The arrival flag stays set on purpose: with the interrupt disabled, a pending arrival alone
    // does not stop the move.
    process.fastpath_interrupt_enabled = false;
    EXPECT_EQ(hard.moveVirtualSpace(2, 4500), 3);
    EXPECT_EQ(times(), (std::vector<int32_t>{1000, 2000, 4000, 4500}));
}

TEST_F(TimelineTest, OnlyAFreeLiveSpaceAfterV0IsEmpty) {
    spaces({1000, 2000, 3000}, 0, 0);
    dogAt(1);
    // V0 is free of top dogs here and still does not count as empty. V1 is held, V2 is free, and
    // -1 and 3 lie outside the table of three spaces and answer false.
    const std::pair<int, bool> cases[] = {{-1, false}, {0, false}, {1, false}, {2, true}, {3, false}};
    for (auto [v, empty] : cases) EXPECT_EQ(hard.isEmptyVirtualSpace(v), empty) << v;
}

// The list of a reservation being changed: a hole, a top dog, r1's occurrence at 5000, r2's and
// r1's at 3000.
TEST_F(TimelineTest, TheChangeListLookupMatchesReservationAndStart) {
    // The reference taken here keeps the reservation alive until the matching rel_ref at the end
    // of the test.
    auto reservation = [](const char* id) {
        auto* r = new cmReservation;
        r->get_ref(nullptr);
        r->id = id;
        return r;
    };
    cmReservation* r1 = reservation("c1.example.1.r");
    cmReservation* r2 = reservation("c1.example.2.r");
    std::vector<ReservationAllocation*> occurrences;
    auto occurrence = [&](cmReservation* r, long start) {
        auto* a = new ReservationAllocation(r);
        a->startTime = start;
        occurrences.push_back(a);
        return a;
    };
    spaces({1000}, 0, 0);
    TopDog* dog = dogAt(0);
    // dogAt() also listed the top dog among the regular allocations. It is taken out there, so
    // that it appears in the change list alone.
    process.resource_allocations.resize(0);
    SimpleVector<ResourceAllocation*>& list = process.change_resource_allocations;
    list.insert(nullptr);
    list.insert(dog);
    ReservationAllocation* later = occurrence(r1, 5000);
    list.insert(later);
    list.insert(occurrence(r2, 3000));
    ReservationAllocation* first = occurrence(r1, 3000);
    list.insert(first);

    // The lookup has to pass over the null entry and the top dog before it reaches the
    // occurrences. Both keys count: r1 at 3000 must skip r1's entry at 5000 and r2's at 3000,
    // although both come earlier in the list.
    EXPECT_EQ(hard.reservation_in_change_resource_list(r1, 3000), first);
    EXPECT_EQ(hard.reservation_in_change_resource_list(r1, 5000), later);
    EXPECT_EQ(hard.reservation_in_change_resource_list(r2, 3000), occurrences[1]);
    EXPECT_EQ(hard.reservation_in_change_resource_list(r2, 5000), nullptr);
    // A null reservation gives null and does not match the hole at the front of the list.
    EXPECT_EQ(hard.reservation_in_change_resource_list(nullptr, 3000), nullptr);

    // TearDown does not empty this list, so the test has to do it before deleting the occurrences.
    // The reservations are released last, after the occurrences that were built from them.
    list.resize(0);
    for (ReservationAllocation* a : occurrences) delete a;
    r1->rel_ref(nullptr);
    r2->rel_ref(nullptr);
}

// The top dog's data in its step: set, printed against the previous estimate and cleared, each
// under the step's lock.
TEST_F(TimelineTest, TopDogDataGoesIntoTheStepUnderItsLock) {
    spaces({1000, 5000}, 0, 0);
    TopDog* t = dogAt(1);
    cmStep* s = t->step;
    // The link is already there before the first call, so the null found below shows that
    // setTopDogData() removes it for a top dog that is not persistent.
    ASSERT_EQ(s->top_dog, t);
    {
        ScopedCapture cap(D_LOCK);
        hard.setTopDogData(t);
        EXPECT_TRUE(has(cap, "Attempting to lock Step " + std::string(s->id().c_str()) + " for write"));
        EXPECT_TRUE(has(cap, "Releasing lock on Step " + std::string(s->id().c_str())));
    }
    EXPECT_EQ(s->is_top_dog, 1);
    EXPECT_EQ(s->estimatedStartTime(), 5000);
    EXPECT_EQ(s->top_dog, nullptr);  // not persistent: no link
    t->persistent = true;
    hard.setTopDogData(t);
    EXPECT_EQ(s->top_dog, t);

    struct Case {
        long previous;
        const char* words;
    };
    // The step's stored estimate is the earlier value and the top dog's start, 5000, the new one.
    // From 5030 to 5000 is a decrease of 30 seconds, from 4990 to 5000 an increase of 10.
    const Case cases[] = {{5000, "remains a top dog, no change in start time."},
                          {5030, "remains a top dog, start time decreased by 30 seconds."},
                          {4990, "remains a top dog, start time increased by 10 seconds."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.previous);
        // The earlier estimate is read from the step, and setTopDogData() overwrites it with the
        // new start. Printing therefore has to come before setting, or the line would report no
        // change.
        s->estimatedStartTime(c.previous);
        ScopedCapture cap(D_SCHED | D_LOCK);
        hard.printTopDogData(t);
        EXPECT_TRUE(has(cap, c.words));
        EXPECT_TRUE(has(cap, "for read"));
    }

    hard.clearTopDogData(t);
    EXPECT_EQ(s->is_top_dog, 0);
    EXPECT_EQ(s->top_dog, nullptr);
    EXPECT_EQ(s->estimatedStartTime(), 0);
    // D_LOCK is left out of this capture, so that the output can be compared as a whole.
    ScopedCapture cap(D_SCHED);
    hard.formerTopDog(t);
    EXPECT_EQ(cap->all(), "TD: Step " + std::string(s->id().c_str()) + " is no longer a top dog.\n");
}

TEST_F(TimelineTest, ATopDogWithoutAStepOnlyLogsTheNullStepLines) {
    TopDog t;
    t.startTime = 5000;
    ScopedCapture cap(D_ALWAYS | D_LOCK | D_SCHED);
    hard.setTopDogData(&t);
    hard.printTopDogData(&t);
    hard.clearTopDogData(&t);
    const std::string text = cap->all();
    // The texts stop at "at line " because the number that follows changes whenever the source is
    // edited.
    EXPECT_TRUE(has(cap, "void Hard::setTopDogData(TopDog*): Attempt to lock null Step exclusive at line "));
    EXPECT_TRUE(has(cap, "void Hard::printTopDogData(TopDog*): Attempt to lock null Step shared at line "));
    EXPECT_TRUE(has(cap, "void Hard::clearTopDogData(TopDog*): Attempt to release lock on null Step at line "));
    EXPECT_EQ(text.find("TD:"), std::string::npos);
    // Six lines: a lock and a release for each call.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
}

namespace {

// Top dogs entering and leaving the timeline's records: V0 1000, V1 2000, V2 3000, with the
// pass's availability space collected on first use.
class TopDogRecordTest : public TimelineTest {
protected:
    void SetUp() override {
        TimelineTest::SetUp();
        // Replaces whatever table the base left with three spaces and the range [0, 0], so the top
        // dogs in V1 and V2 begin after the current space.
        spaces({1000, 2000, 3000}, 0, 0);
        m1 = machine("m1");
        m2 = machine("m2");
    }
    // An unlisted top dog of a new waiting step with one node on each machine of `on`, starting
    // in space p.
    TopDog* dogOn(std::vector<cmMachine*> on, int p, bool secondary = false) {
        cmStep* s = add(step(j, ("td" + std::to_string(dogs.size())).c_str()));
        if (secondary) {
            s->stepVars()->flags |= StepVars::COSCHEDULE;
            s->coschedule_secondary = true;
        }
        // A machine may be named twice in `on`; the step then gets two nodes there, which shows up
        // as two associations on that machine.
        for (cmMachine* m : on) placeOn(s, m);
        auto* t = new TopDog(s);
        t->virtualSpace = p;
        t->startTime = vs.timeOf(p);
        dogs.push_back(t);
        return t;
    }
    // Counts the associations rather than looking for one, since a top dog is entered once per
    // node and a removal must take out all of them.
    static int entries(cmMachine* m, TopDog* t) {
        int n = 0;
        UiLink<TopDog>* c = nullptr;
        for (TopDog* x = m->top_dogs.next(c); x; x = m->top_dogs.next(c)) n += x == t;
        return n;
    }
    bool listed(TopDog* t) const {
        for (int k = 0; k < process.resource_allocations.size(); k++)
            if (process.resource_allocations[k] == t) return true;
        return false;
    }
    // Gives the index in the availability space, or -1 when the top dog has no container there.
    // The first call may itself collect that space.
    int container(TopDog* t) { return process.getClusterAvailabilityVSpace()->findTopDogContainer(t); }

    cmMachine* m1 = nullptr;
    cmMachine* m2 = nullptr;
};

}  // namespace

// Recording enters the list, every machine association, the class count (not for a coscheduled
// secondary) and the availability space; removal takes all of it out again.
TEST_F(TopDogRecordTest, RecordingAndRemovalFollowEveryRecord) {
    struct Case {
        const char* name;
        bool twoNodesOnM1;
        bool secondary;
        int m1Entries;
        int classStep;
    } cases[] = {
        {"one node each on m1 and m2", false, false, 1, 1},
        {"two nodes on m1", true, false, 2, 1},
        {"coscheduled secondary", false, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TopDog* t = c.twoNodesOnM1 ? dogOn({m1, m1}, 1, c.secondary) : dogOn({m1, m2}, 1, c.secondary);
        // The class record is shared by the cases, so its count is compared with the value read
        // just before recording and not with a fixed number.
        ClassRec* cls = t->step->class_rec;
        ASSERT_NE(cls, nullptr);
        const int before = cls->top_dogs;
        // Creating the top dog already linked it to the step. The link is cleared so that finding
        // it again below proves that recordUsage() sets it.
        t->step->top_dog = nullptr;

        t->recordUsage();
        EXPECT_TRUE(listed(t));
        EXPECT_EQ(entries(m1, t), c.m1Entries);
        EXPECT_EQ(entries(m2, t), c.twoNodesOnM1 ? 0 : 1);
        EXPECT_EQ(cls->top_dogs, before + c.classStep);
        EXPECT_GE(container(t), 0);
        EXPECT_EQ(t->step->top_dog, t);
        EXPECT_EQ(t->usage.getVirtual(2), 0);

        t->removeUsage();
        EXPECT_FALSE(listed(t));
        EXPECT_EQ(entries(m1, t), 0);
        EXPECT_EQ(entries(m2, t), 0);
        EXPECT_EQ(cls->top_dogs, before);
        EXPECT_EQ(container(t), -1);
        EXPECT_EQ(t->step->top_dog, nullptr);
    }
}

// The list order is not kept on removal: the last top dog takes the removed one's place.
TEST_F(TopDogRecordTest, RemovalMovesTheLastListedIntoThePlace) {
    TopDog* a = dogOn({m1}, 1);
    TopDog* b = dogOn({m1}, 1);
    TopDog* c = dogOn({m2}, 2);
    for (TopDog* t : {a, b, c}) t->recordUsage();
    // The list goes from a, b, c to c, b. An index kept across a removal may thus name another top
    // dog, and a loop that removes while walking forward has to look at the same index again.
    a->removeUsage();
    ASSERT_EQ(process.resource_allocations.size(), 2);
    EXPECT_EQ(process.resource_allocations[0], c);
    EXPECT_EQ(process.resource_allocations[1], b);
    EXPECT_EQ(entries(m1, b), 1);
}

// A second removal, or a preemption after a removal, finds the top dog unlisted: the class
// count stays where the first removal left it, the missing container is reported and the link
// is still cleared.
TEST_F(TopDogRecordTest, AnUnlistedTopDogLeavesTheClassCountAlone) {
    struct Case {
        const char* name;
        bool preemptSecond;
    } cases[] = {{"removal twice", false}, {"preempt after removal", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TopDog* t = dogOn({m1}, 1);
        ClassRec* cls = t->step->class_rec;
        const int before = cls->top_dogs;
        t->recordUsage();
        t->removeUsage();
        ASSERT_EQ(cls->top_dogs, before);
        // The first removal cleared the link. It is set again by hand so that the check at the end
        // shows the second call clearing it, even though the top dog is on no list.
        t->step->top_dog = t;
        ScopedCapture cap(D_ALWAYS);
        // Both ways end in the same ERROR line, which names removeUsage(), so preempt() goes
        // through the removal as well.
        if (c.preemptSecond) t->preempt();
        else t->removeUsage();
        EXPECT_EQ(cls->top_dogs, before);
        EXPECT_TRUE(has(cap, "ERROR: TopDog::removeUsage() did not find " + std::string(t->step->id().c_str()) +
                                 " in CAS\n"));
        EXPECT_EQ(t->step->top_dog, nullptr);
    }
}

// A container taken out before the removal: the ERROR line, and the rest of the removal.
TEST_F(TopDogRecordTest, AMissingContainerIsReportedAndTheRemovalGoesOn) {
    TopDog* t = dogOn({m1}, 1);
    t->recordUsage();
    ClusterAvailabilityVSpace* space = process.getClusterAvailabilityVSpace();
    // Takes out the container alone. The list entry, the machine association and the step's link
    // are still in place, and the removal must clear them despite the error.
    ASSERT_TRUE(space->removeResourceContainer(space->findTopDogContainer(t)));
    ScopedCapture cap(D_ALWAYS);
    t->removeUsage();
    EXPECT_TRUE(has(cap, "ERROR: TopDog::removeUsage() did not find " + std::string(t->step->id().c_str()) +
                             " in CAS\n"));
    EXPECT_FALSE(listed(t));
    EXPECT_EQ(entries(m1, t), 0);
    EXPECT_EQ(t->step->top_dog, nullptr);
}

// Preempting the only holder of a space takes the space away; another holder (a reservation
// occurrence, another top dog) keeps it. The top dog's own space number stays.
TEST_F(TopDogRecordTest, PreemptionDropsTheSpaceOnlyWhenNothingElseHoldsIt) {
    auto* r = new cmReservation;
    r->get_ref(nullptr);
    r->id = "s.1.r";
    struct Case {
        const char* name;
        bool occurrence;
        bool otherDog;
        std::vector<int32_t> after;
    } cases[] = {
        {"only holder", false, false, {1000, 3000}},
        {"reservation occurrence shares it", true, false, {1000, 2000, 3000}},
        {"another top dog shares it", false, true, {1000, 2000, 3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spaces({1000, 2000, 3000}, 0, 0);
        TopDog* t = dogOn({m1}, 1);
        // Begins one space after the preempted top dog, so its number shows whether the table
        // closed up: 1 when V1 was dropped, 2 when it stayed.
        TopDog* later = dogOn({m2}, 2);
        TopDog* other = c.otherDog ? dogOn({m2}, 1) : nullptr;
        for (TopDog* d : {t, later, other})
            if (d) d->recordUsage();
        ReservationAllocation* a = nullptr;
        if (c.occurrence) {
            a = new ReservationAllocation(r);
            a->startTime = 2000;
            a->virtualSpace = 1;
            // The occurrence is listed directly, without any recording. Its entry with space 1 is
            // what keeps V1 in the table.
            process.resource_allocations.insert(a);
        }
        t->preempt();
        EXPECT_EQ(times(), c.after);
        // In the first case position 1 now belongs to the space at 3000, so the number left in the
        // preempted top dog no longer leads to its own start time. It must not be used to look up
        // a time after preempt().
        EXPECT_EQ(t->virtualSpace, 1);
        EXPECT_EQ(later->virtualSpace, static_cast<int>(c.after.size()) - 1);
        EXPECT_FALSE(listed(t));
        for (TopDog* d : {later, other})
            if (d) d->removeUsage();
        if (a) {
            // The top dogs were removed just above, so the occurrence is the one entry left. It
            // leaves the list before it is deleted.
            process.resource_allocations.resize(0);
            delete a;
        }
        // The availability space was collected from this case's table. Dropping it makes the next
        // case collect a new one from the table it lays out.
        delete process.cluster_availability_vspace;
        process.cluster_availability_vspace = nullptr;
    }
    r->rel_ref(nullptr);
}
