/*
 * Checks how containers that take virtual resources away and give them back choose the spaces they
 * act on, and what they print. Each test builds containers over a small table of spaces, calls
 * decreaseVirtualResources or increaseVirtualResources, and reads the chosen range from the
 * captured "BF PR: VR" line. The end of a container decides the last space, while a top dog or a
 * reservation occurrence also sets the first one through its virtualSpace. The fixture owns what
 * the tests make and takes it down in a fixed order, because containers point at top dogs, steps
 * and reservations. The later tests count references before and after, to see who holds what.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/ResourceUpdatingSchedWindowAllocationContainer.h"
#include "cm/backfill/SchedWindowAllocation.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmReservation.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"

namespace {

typedef PreemptResourcesTracker Tracker;

// Seven spaces V0..V6 at 1000, 2000, ..., 7000, the current range V0..V0; steps of one job.
class ContainerTest : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        identity(7, 0, 0);
        for (int i = 0; i < 7; i++) vs.setTime(i, 1000 * (i + 1));
        j = job("schedd.example.1");
    }
    // Containers go before the top dogs they read, and the base class comes last because the steps
    // and machines belong to it.
    void TearDown() override {
        containers.clear();
        topDogs.clear();
        // The collection is a single instance that outlives the test, so a starting record left in
        // it would still be there for the next one. Removing the front element until the list is
        // empty avoids walking a list that shrinks.
        JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
        while (!c->startingList.empty()) c->removeStartingCMStep(c->startingList.front(), c->startingList.begin());
        for (cmReservation* r : reservations) {
            // The machines are taken off the reservation's path first, while the reference from
            // reservation() still keeps it alive.
            for (cmMachine* m : machines) r->resnodespath.dequeue(m);
            r->rel_ref(nullptr);
        }
        fresh();
        QueuedSteps::TearDown();
    }

    // A step (Idle) whose expected run is `runs` seconds.
    cmStep* running(const char* name, int runs) {
        // Only the difference is added, so the remaining time becomes `runs` whatever limit the
        // step came with: with 3600 seconds remaining and runs = 10 the extension changes by
        // -3590.
        cmStep* s = add(step(j, name));
        s->wall_clock_extension += runs - s->expectedWallClockRemaining();
        return s;
    }
    // The fixture keeps ownership. The returned pointer stays good while the vector grows, since
    // the vector holds pointers and not the top dogs themselves.
    TopDog* topDog(cmStep* s, time_t start, int space) {
        topDogs.push_back(std::make_unique<TopDog>(s));
        topDogs.back()->startTime = start;
        topDogs.back()->virtualSpace = space;
        return topDogs.back().get();
    }
    // Takes ownership and returns the pointer with its own type, so that a test can still reach
    // members such as `method`. An object passed here must not be deleted by the test; clearing
    // `containers` ends it early.
    template <class C>
    C* keep(C* c) {
        containers.emplace_back(c);
        return c;
    }
    cmReservation* reservation(const char* id, int lead, int duration) {
        cmReservation* r = new cmReservation;
        // This reference is the fixture's own and is given back in TearDown; tests that count
        // references therefore compare with a value read beforehand.
        r->get_ref(nullptr);
        r->id = id;
        r->lead_time = lead;
        r->duration = duration;
        reservations.push_back(r);
        return r;
    }
    // The range of the tracker's first "BF PR: VR" line of the capture, as "from..to".
    static std::string rangeOf(const std::string& text) {
        // The searched text is 10 characters long, so the search for 'V' begins after it and steps
        // over the sign and an optional 'e': "BF PR: VR -eV0..2(x" gives "0..2".
        const size_t at = text.find("BF PR: VR ");
        if (at == std::string::npos) return "(none)";
        const size_t v = text.find('V', at + 10);
        const size_t open = text.find('(', v);
        return text.substr(v + 1, open - v - 1);
    }

    cmJob* j = nullptr;
    std::vector<std::unique_ptr<TopDog>> topDogs;
    std::vector<std::unique_ptr<ResourceUpdatingContainer>> containers;  // go before the top dogs
    std::vector<cmReservation*> reservations;
};

}  // namespace

// The own range runs from the kind's first space to the last one that begins strictly before
// the end; the ranged call leaves the table's range as it found it.
TEST_F(ContainerTest, TheOwnRangeEndsAtTheLastSpaceBeginningBeforeTheEnd) {
    struct Case {
        const char* what;
        int space;     // the top dog's space
        time_t start;  // the top dog's start
        int runs;      // its step's run time
        const char* range;
    };
    // The ends work out as 6500, 7000, 13000 and 5001. V6 begins at 7000, which is not strictly
    // before 7000, so the second case stops at V5 like the first. In the last case V4 begins at
    // 5000, one second before the end; a run of 2000 would stop at V3.
    const Case cases[] = {
        {"an end between V5 and V6", 3, 4000, 2500, "3..5"},
        {"an end at V6's time", 3, 4000, 3000, "3..5"},
        {"an end past every space", 3, 4000, 9000, "3..6"},
        {"an end just past V4's time", 2, 3000, 2001, "2..4"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TopDog* t = topDog(running(std::to_string(n++).c_str(), c.runs), c.start, c.space);
        ResourceUpdatingContainer* td = keep(t->createResourceUpdatingContainer());
        ASSERT_EQ(td->type(), ResourceUpdatingContainer::TOP_DOG);
        EXPECT_EQ(td->getExpectedEndTime(), c.start + c.runs);
        // The table's current range is set to V1..V1, which none of the cases expects, so a range
        // left behind by either call would show in the checks below.
        vs.first = 1;
        vs.last = 1;
        ScopedCapture cap(D_SCHED);
        td->decreaseVirtualResources();
        EXPECT_EQ(rangeOf(cap->all()), c.range);
        EXPECT_NE(cap->all().find("by TERMINATE)"), std::string::npos);
        td->increaseVirtualResources();
        // Both calls write into the same capture and rangeOf reads only the first line, so the
        // line of the increase is looked up by its own text.
        EXPECT_NE(cap->all().find("BF PR: VR +V" + std::string(c.range)), std::string::npos);
        EXPECT_EQ(vs.first, 1);
        EXPECT_EQ(vs.last, 1);
    }
}

// No space begins strictly before 1000, which is V0's own time, or before 500, yet the range still
// holds V0 instead of becoming empty.
TEST_F(ContainerTest, AStepContainerEndingAtV0sTimeCoversV0Only) {
    cmStep* s = running("0", 10);
    for (time_t end : {time_t{1000}, time_t{500}}) {
        ResourceUpdatingCMStepContainer* c = keep(new ResourceUpdatingCMStepContainer(s, 1000, end, Tracker::TERMINATE));
        ScopedCapture cap(D_SCHED);
        c->decreaseVirtualResources();
        EXPECT_EQ(rangeOf(cap->all()), "0..0") << end;
    }
    // The table's first space is the end's, however it was numbered.
    vs.count = 0;
    // With no spaces in the table the range comes out with its last space below its first, and so
    // covers nothing.
    ResourceUpdatingCMStepContainer* none = keep(new ResourceUpdatingCMStepContainer(s, 1000, 5000, Tracker::TERMINATE));
    ScopedCapture cap(D_SCHED);
    none->decreaseVirtualResources();
    EXPECT_EQ(rangeOf(cap->all()), "0..-1");
}

// A disabled container does nothing, the range included; a list skips its disabled member and
// a disabled list runs none.
TEST_F(ContainerTest, DisabledContainersAndListsDoNothing) {
    cmStep* a = running("a", 10);
    cmStep* b = running("b", 10);
    ResourceUpdatingContainerList* list = keep(new ResourceUpdatingContainerList);
    // A step container starts at V0. The end 2500 lies after V1 at 2000, giving 0..1, and 4500
    // lies after V3 at 4000, giving 0..3.
    list->members.push_back(new ResourceUpdatingCMStepContainer(a, 1000, 2500, Tracker::TERMINATE));
    list->members.push_back(new ResourceUpdatingCMStepContainer(b, 1000, 4500, Tracker::SUSPEND));
    EXPECT_EQ(list->type(), ResourceUpdatingContainer::LIST);
    EXPECT_STREQ(list->name(), "ResourceUpdatingContainerList");
    {
        // Each member its own range.
        ScopedCapture cap(D_SCHED);
        list->decreaseVirtualResources();
        EXPECT_EQ(cap->all(), "BF PR: VR -V0..1(schedd.example.1.a by TERMINATE)\n"
                              "BF PR: VR -V0..3(schedd.example.1.b by SUSPEND)\n");
    }
    // With its first member off, the list passes the given range 2..4 on to the second, which uses
    // it in place of its own 0..3.
    list->members.front()->enabled = false;
    {
        ScopedCapture cap(D_SCHED);
        list->increaseVirtualResources(2, 4);
        EXPECT_EQ(cap->all(), "BF PR: VR +V2..4(schedd.example.1.b by SUSPEND)\n");
        EXPECT_EQ(vs.first, 0);
        EXPECT_EQ(vs.last, 0);
    }
    list->enabled = false;
    // The member is switched on again so that the silence below can come only from the list's own
    // flag.
    list->members.front()->enabled = true;
    // Lock messages are captured too, so the empty text also shows that no step lock was
    // announced.
    ScopedCapture cap(D_SCHED | D_LOCK);
    list->decreaseVirtualResources();
    list->increaseVirtualResources(1, 2);
    ResourceUpdatingContainer* alone = list->members.front();
    alone->enabled = false;
    // The value differs from the range 1..2 asked for, so a disabled container that set the range
    // would be noticed.
    vs.first = 4;
    alone->decreaseVirtualResources(1, 2);
    EXPECT_EQ(cap->all(), "");
    EXPECT_EQ(vs.first, 4);
}

TEST_F(ContainerTest, EachKindWritesItsLine) {
    cmStep* s = running("s", 100);
    ResourceUpdatingCMStepContainer* step = keep(new ResourceUpdatingCMStepContainer(s, 1000, 1100, Tracker::TERMINATE));
    TopDog* t = topDog(running("t", 600), 3000, 2);
    ResourceUpdatingContainer* td = keep(t->createResourceUpdatingContainer());
    StartingCMStepContainer* record = new StartingCMStepContainer(running("w", 10));
    // The collection holds the record from here on, and TearDown takes it out again.
    JobStartPreemptCollection::theInstance()->insertStartingCMStepContainer(record);
    ResourceUpdatingStartingCMStepContainer* starting =
        keep(new ResourceUpdatingStartingCMStepContainer(record, 1000, 1900));
    cmReservation* r = reservation("h.1.r", 300, 3600);
    ReservationAllocation* a = new ReservationAllocation(r);
    a->startTime = 5000;
    a->virtualSpace = 4;
    // The last argument makes the container the owner of the allocation, so the test does not
    // delete `a` itself. The end is 5000 + 3600 = 8600.
    ResourceUpdatingCMReservationContainer* res =
        keep(new ResourceUpdatingCMReservationContainer(a, a->expectedEndTime(), true));
    SchedWindowAllocation window;
    ResourceUpdatingContainer* sw = keep(window.createResourceUpdatingContainer());
    ResourceUpdatingContainerList* list = keep(new ResourceUpdatingContainerList);
    list->members.push_back(new ResourceUpdatingCMStepContainer(s, 1000, 1200, Tracker::TERMINATE));

    // The kinds are compared as plain numbers, so renumbering the enumeration fails here.
    EXPECT_EQ(step->type(), 1);
    EXPECT_EQ(starting->type(), 2);
    EXPECT_EQ(td->type(), 3);
    EXPECT_EQ(res->type(), 4);
    EXPECT_EQ(sw->type(), 5);
    // The step is Idle and its record leads to TERMINATE; a preempted step leads to SUSPEND, as a
    // later test shows.
    EXPECT_EQ(starting->method, Tracker::TERMINATE);
    EXPECT_STREQ(starting->name(), "schedd.example.1.w");
    EXPECT_STREQ(res->name(), "h.1.r");
    // The reservation counts from its lead time on: 5000 - 300.
    EXPECT_EQ(res->getStartTime(), 4700);
    ScopedCapture cap(D_SCHED);
    // Read before anything is printed, since the window's line shows the current time, which can
    // move on during the loop.
    const time_t before = time(nullptr);
    for (ResourceUpdatingContainer* c : std::vector<ResourceUpdatingContainer*>{step, starting, td, res, sw, list})
        c->dprintfMe();
    const std::vector<std::string> lines = cap->lines();
    // Six containers give six lines because the list writes its member's line and none for itself.
    // The check stops the test on failure, as the lines are indexed below.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "BF PR: end time of schedd.example.1.s (r) is at 1100\n");
    EXPECT_EQ(lines[1], "BF PR: end time of schedd.example.1.w (s) is at 1900\n");
    EXPECT_EQ(lines[2], "BF PR: end time of schedd.example.1.t (td) is at 3600; start time is at 3000\n");
    EXPECT_EQ(lines[3], "BF PR: end time of h.1.r (res) is at 8600\n");
    // A window allocation without its window ends at 0 and starts now.
    const std::string prefix = "BF PR: end time of  (SW) is at 0; start time is at ";
    ASSERT_EQ(lines[4].substr(0, prefix.size()), prefix);
    EXPECT_GE(std::stol(lines[4].substr(prefix.size())), static_cast<long>(before));
    EXPECT_EQ(lines[5], "BF PR: end time of schedd.example.1.s (r) is at 1200\n");
}

// The top dog's start and end follow it; the end of another step is counted from its start.
TEST_F(ContainerTest, ATopDogContainerReadsItsTopDog) {
    TopDog* t = topDog(running("t", 600), 3000, 2);
    ResourceUpdatingTopDogContainer* td = keep(static_cast<ResourceUpdatingTopDogContainer*>(t->createResourceUpdatingContainer()));
    EXPECT_EQ(td->method, Tracker::TERMINATE);
    // The start is changed after the container was made, which shows that it is read from the top
    // dog at each call: 4000 + 600 = 4600, and 4000 + 50 for the other step.
    t->startTime = 4000;
    EXPECT_EQ(td->getStartTime(), 4000);
    EXPECT_EQ(td->getExpectedEndTime(), 4600);
    EXPECT_EQ(td->getExpectedEndTime(running("other", 50)), 4050);
}

// A preemptor's container charges its extra over V0..: its own lock, its victims' and its
// machines', through the record's method unless the maker set another.
TEST_F(ContainerTest, AStartingContainerChargesTheExtraOfItsRecord) {
    cmStep* p = step(j, "p", Step::PREEMPTED);
    StartingCMStepContainer* record = new StartingCMStepContainer(p);
    JobStartPreemptCollection::theInstance()->insertStartingCMStepContainer(record);
    ResourceUpdatingStartingCMStepContainer* c = keep(new ResourceUpdatingStartingCMStepContainer(record, 1000, 3500));
    EXPECT_EQ(c->method, Tracker::SUSPEND);
    ScopedCapture cap(D_SCHED | D_LOCK);
    // The end 3500 lies after V2 at 3000, hence 0..2, and the 'e' before the range marks the
    // extra. The lock line shows that the step is locked for write during the charge.
    c->decreaseVirtualResources();
    EXPECT_NE(cap->all().find("BF PR: VR -eV0..2(schedd.example.1.p by SUSPEND)\n"), std::string::npos);
    EXPECT_NE(cap->all().find("Attempting to lock Step schedd.example.1.p for write"), std::string::npos);
    // Setting the method after construction takes effect on the next call, and the ranged call
    // replaces the container's own range.
    c->method = Tracker::TERMINATE;
    cap->clear();
    c->increaseVirtualResources(1, 1);
    EXPECT_EQ(rangeOf(cap->all()), "1..1");
    EXPECT_NE(cap->all().find("by TERMINATE"), std::string::npos);
}

// The occurrence's times, and its references: one on the reservation and one on each machine,
// given back when it goes.
TEST_F(ContainerTest, AReservationOccurrenceHoldsItsReservationAndMachines) {
    cmReservation* r = reservation("o.1.r", 300, 3600);
    cmMachine* m1 = machine("m1");
    cmMachine* m2 = machine("m2");
    // Counted before the allocation exists, so that the checks see only the references it adds.
    const int resRefs = r->display_ref();
    const int m1Refs = m1->display_ref();
    auto* a = new ReservationAllocation(r);
    a->addMachine(m1);
    a->addMachine(m2);
    EXPECT_FALSE(a->ownMachines);
    EXPECT_EQ(r->display_ref(), resRefs + 1);
    EXPECT_EQ(m1->display_ref(), m1Refs + 1);

    a->setStartTime(36000);
    EXPECT_EQ(a->getStartTime(), 36000 - 300);
    EXPECT_EQ(a->expectedEndTime(), 36000 + 3600);
    // Adding 3600 seconds here would pass the largest int, so the end stays at INT_MAX instead of
    // wrapping to a negative time.
    a->setStartTime(INT_MAX - 100);
    EXPECT_EQ(a->expectedEndTime(), INT_MAX);

    // Its container over V1..V2: one reservation on each machine there, taken off again.
    a->setStartTime(2000);
    a->virtualSpace = 1;
    // With the start at 2000 the end is 3500: the range begins at the allocation's own V1 and
    // stops at V2, which begins at 3000. The lead time moves the start to 1700 but does not widen
    // the range.
    r->duration = 1500;
    ResourceUpdatingContainer* c = keep(a->createResourceUpdatingContainer());
    EXPECT_EQ(c->getExpectedEndTime(), 3500);
    EXPECT_EQ(c->getStartTime(), 1700);
    c->decreaseVirtualResources();
    for (cmMachine* m : {m1, m2}) {
        EXPECT_EQ(m->reservation_use.getVirtual(0), 0);
        EXPECT_EQ(m->reservation_use.getVirtual(1), 1);
        EXPECT_EQ(m->reservation_use.getVirtual(2), 1);
        EXPECT_EQ(m->reservation_use.getVirtual(3), 0);
    }
    c->increaseVirtualResources();
    for (cmMachine* m : {m1, m2})
        for (int space = 0; space < 7; space++) EXPECT_EQ(m->reservation_use.getVirtual(space), 0);

    // A container made by the allocation leaves it alive; one that owns it deletes it.
    containers.clear();
    EXPECT_EQ(r->display_ref(), resRefs + 1);
    // This container owns the allocation, so the clear below destroys it as well and `a` must not
    // be used afterwards.
    keep(new ResourceUpdatingCMReservationContainer(a, a->expectedEndTime(), true));
    containers.clear();
    EXPECT_EQ(r->display_ref(), resRefs);
    EXPECT_EQ(m1->display_ref(), m1Refs);
}

// A step container holds its step while it lives.
TEST_F(ContainerTest, AStepContainerHoldsAReferenceOnItsStep) {
    cmStep* s = running("s", 10);
    const int refs = s->display_ref();
    // Not passed to keep(), because the test deletes it itself to see the reference go.
    auto* c = new ResourceUpdatingCMStepContainer(s, 1000, 2000, Tracker::TERMINATE);
    EXPECT_EQ(s->display_ref(), refs + 1);
    delete c;
    EXPECT_EQ(s->display_ref(), refs);
}
