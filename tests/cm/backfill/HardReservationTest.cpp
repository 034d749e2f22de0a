#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/cmReservation.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"
#include "thread/Clock.h"

namespace {

// A clock that stands where the test puts it.
class FixedClock : public Clock {
public:
    explicit FixedClock(time_t t) : t_(t) {}
    void gettimeofday(struct timeval* tv) override {
        tv->tv_sec = t_;
        tv->tv_usec = 0;
    }
    bool manual() const override { return true; }

private:
    time_t t_;
};

// V0 at 1000, V1 at 1500 (the hold of an occurrence that starts at 1600), V2 at 2500; machines
// m1 and m2 are reserved.
class ReservationStatusTest : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        identity(3, 0, 0);
        vs.setTime(0, 1000);
        vs.setTime(1, 1500);
        vs.setTime(2, 2500);
        m1 = machine("m1");
        m2 = machine("m2");
        Clock::set(&clock);
    }
    void TearDown() override {
        Clock::set(nullptr);
        delete process.cluster_availability_vspace;
        process.cluster_availability_vspace = nullptr;
        for (int i = 0; i < process.resource_allocations.size(); i++)
            if (dynamic_cast<ReservationAllocation*>(process.resource_allocations[i]))
                delete process.resource_allocations[i];
        process.resource_allocations.resize(0);
        for (cmReservation* r : reservations) {
            for (cmMachine* m : {m1, m2}) r->resnodespath.dequeue(m);
            string key = r->id;
            if (!r->is_occurrence) process.global_reservation_path.dequeue(&key);
            r->rel_ref(nullptr);
        }
        fresh();
        QueuedSteps::TearDown();
    }

    cmReservation* reservation(const char* id, int state, bool listed = true) {
        auto* r = new cmReservation;
        r->get_ref(nullptr);
        r->id = id;
        r->state = state;
        r->start_time = 1600;
        r->setup_time = 1500;
        r->lead_time = 100;
        r->duration = 1000;
        r->resnodespath.enqueue(m1, m1);
        r->resnodespath.enqueue(m2, m2);
        string key = r->id;
        if (listed) {
            EXPECT_EQ(process.global_reservation_path.enqueue(r, &key), 1);
        }
        reservations.push_back(r);
        return r;
    }
    // An occurrence of r starting at `start` in space `v`, on m1 and m2, listed.
    ReservationAllocation* occurrence(cmReservation* r, time_t start, int v) {
        auto* a = new ReservationAllocation(r);
        a->startTime = start;
        a->virtualSpace = v;
        a->addMachine(m1);
        a->addMachine(m2);
        process.resource_allocations.insert(a);
        return a;
    }
    int realUse(cmMachine* m) { return m->reservation_use.realAmount; }

    FixedClock clock{1700};
    cmMachine* m1 = nullptr;
    cmMachine* m2 = nullptr;
    std::vector<cmReservation*> reservations;
};

}  // namespace

// Statuses that are not 0 or 1, a null reservation and a recurring master change nothing.
TEST_F(ReservationStatusTest, IgnoredCallsChangeNothing) {
    cmReservation* one = reservation("s.1.r", Reservation::SETUP);
    cmReservation* master = reservation("s.2.r", Reservation::ACTIVE);
    master->reservation_type = Reservation::RESERVATION_RECURRING;
    occurrence(one, 1600, 1);
    occurrence(master, 1600, 1);
    struct Case {
        cmReservation* r;
        int status;
    } cases[] = {{one, 2}, {one, -1}, {nullptr, 1}, {master, 1}, {master, 0}};
    for (const Case& c : cases) {
        Hard::change_reserved_machine_status(c.r, c.status);
        EXPECT_EQ(realUse(m1), 0);
        EXPECT_EQ(process.resource_allocations.size(), 2);
        EXPECT_EQ(vs.count, 3);
    }
}

// The first SETUP takes the occurrence off the timeline during a pass with the availability
// space built; the second call finds none and sets the reservation's machines again.
TEST_F(ReservationStatusTest, SetupHoldsTheMachinesAndTakesTheOccurrenceOffTheTimeline) {
    cmReservation* r = reservation("s.1.r", Reservation::SETUP);
    ReservationAllocation* a = occurrence(r, 1600, 1);
    cmReservation* other = reservation("s.9.r", Reservation::WAITING);
    ReservationAllocation* later = occurrence(other, 2600, 2);
    process.cluster_availability_vspace = new ClusterAvailabilityVSpace;
    process.cluster_availability_vspace->addResourceContainer(a->createResourceUpdatingContainer());

    Hard::change_reserved_machine_status(r, 1);
    EXPECT_EQ(realUse(m1), 1);
    EXPECT_EQ(realUse(m2), 1);
    EXPECT_EQ(Hard::reservation_in_resource_list(r), nullptr);
    ASSERT_EQ(process.resource_allocations.size(), 1);
    EXPECT_EQ(vs.count, 2);
    EXPECT_EQ(later->virtualSpace, 1);
    EXPECT_EQ(vs.timeOf(1), 2500);
    // Its container went with it: a lookup reads no freed allocation.
    EXPECT_EQ(process.cluster_availability_vspace->findCMReservationContainer(r), -1);
    EXPECT_EQ(process.cluster_availability_vspace->containerCount, 0);

    m1->reservation_use.setReal(0);
    m2->reservation_use.setReal(0);
    r->state = Reservation::ACTIVE;
    Hard::change_reserved_machine_status(r, 1);
    EXPECT_EQ(realUse(m1), 1);
    EXPECT_EQ(realUse(m2), 1);
    EXPECT_EQ(vs.count, 2);
    Hard::change_reserved_machine_status(r, 0);
    EXPECT_EQ(realUse(m1), 0);
    EXPECT_EQ(m1->reservation_use.getVirtual(0), 0);
}

// Cancelling a waiting reservation takes its allocations away and leaves the machines alone;
// cancelling a held one frees them.
TEST_F(ReservationStatusTest, CancellationFreesOnlyWhatIsHeldNow) {
    cmReservation* waiting = reservation("s.1.r", Reservation::WAITING);
    waiting->setup_time = 5000;
    waiting->start_time = 5100;
    m1->reservation_use.setReal(1);
    occurrence(waiting, 5100, 1);
    Hard::cancel_reservation(waiting);
    EXPECT_EQ(process.resource_allocations.size(), 0);
    EXPECT_EQ(vs.count, 2);
    EXPECT_EQ(realUse(m1), 1);

    cmReservation* held = reservation("s.2.r", Reservation::ACTIVE);
    Hard::cancel_reservation(held);
    EXPECT_EQ(realUse(m1), 0);
    EXPECT_EQ(realUse(m2), 0);
}

// An occurrence that shares its space with another allocation leaves the space in place; the
// last holder's removal takes it away and renumbers what follows.
TEST_F(ReservationStatusTest, ASharedSpaceStaysUntilItsLastHolderLeaves) {
    cmReservation* first = reservation("s.1.r", Reservation::WAITING);
    cmReservation* second = reservation("s.2.r", Reservation::WAITING);
    cmReservation* later = reservation("s.3.r", Reservation::WAITING);
    for (cmReservation* r : {first, second, later}) r->setup_time = 5000;
    occurrence(first, 1600, 1);
    ReservationAllocation* b = occurrence(second, 1600, 1);
    ReservationAllocation* c = occurrence(later, 2600, 2);

    ScopedCapture cap(D_ALWAYS);
    Hard::cancel_reservation(first);
    EXPECT_EQ(vs.count, 3);
    EXPECT_EQ(b->virtualSpace, 1);
    EXPECT_EQ(c->virtualSpace, 2);
    EXPECT_EQ(cap->all().find("remove V1 failed"), std::string::npos);

    Hard::cancel_reservation(second);
    EXPECT_EQ(vs.count, 2);
    EXPECT_EQ(vs.timeOf(1), 2500);
    EXPECT_EQ(c->virtualSpace, 1);
    ASSERT_EQ(process.resource_allocations.size(), 1);
}

// Occurrences 3 and 4 cancelled while occurrence 2 runs: 3 and 4 leave the timeline, 2 keeps
// its machines. Without a current occurrence the cancellation is logged and goes on.
TEST_F(ReservationStatusTest, CancelledOccurrencesLeaveAndTheRunningOneKeepsItsMachines) {
    cmReservation* master = reservation("s.3.r", Reservation::ACTIVE);
    master->reservation_type = Reservation::RESERVATION_RECURRING;
    master->schedule = RecurringSchedule(string("0 * * * *"), 0);
    cmReservation* current = reservation("s.3.r.2", Reservation::ACTIVE, false);
    current->reservation_type = Reservation::RESERVATION_RECURRING;
    current->is_occurrence = true;
    current->occurrence_id = 2;
    const time_t t2 = master->schedule.timeAtIndex(2);
    current->start_time = static_cast<int32_t>(t2);
    current->setup_time = static_cast<int32_t>(t2 - 100);
    master->setFirstOccurrence(current);
    master->canceled_occurrences.insert(3);
    master->canceled_occurrences.insert(4);
    ASSERT_EQ(master->schedule.indexAtTime(master->schedule.timeAtIndex(3)), 3);
    identity(4, 0, 0);
    for (int n : {3, 4, 5}) {
        vs.setTime(n - 2, static_cast<int32_t>(master->schedule.timeAtIndex(n) - 100));
        occurrence(master, master->schedule.timeAtIndex(n), n - 2);
    }
    m1->reservation_use.setReal(1);
    Clock::set(nullptr);
    FixedClock during(t2 + 10);
    Clock::set(&during);
    Hard::cancel_reservation(master);
    ASSERT_EQ(process.resource_allocations.size(), 1);
    EXPECT_EQ(static_cast<ReservationAllocation*>(process.resource_allocations[0])->startTime,
              master->schedule.timeAtIndex(5));
    EXPECT_EQ(realUse(m1), 1);

    // The running occurrence is among the cancelled ones: it frees its machines.
    master->canceled_occurrences.insert(2);
    Hard::cancel_reservation(master);
    EXPECT_EQ(realUse(m1), 0);

    master->setFirstOccurrence(nullptr);
    m1->reservation_use.setReal(1);
    ScopedCapture log(D_ALWAYS);
    Hard::cancel_reservation(master);
    EXPECT_NE(log->all().find("Reservation s.3.r no first occurrence."), std::string::npos);
    EXPECT_EQ(realUse(m1), 1);
    Clock::set(&clock);
}

TEST_F(ReservationStatusTest, IncludeFirstOccurrenceIsSetByIdAndAnOccurrenceIdNamesItsReservation) {
    cmReservation* r = reservation("s.4.r", Reservation::ACTIVE);
    Hard::setIncludeFirstOccurrence(string("s.4.r.7"), false);
    EXPECT_FALSE(r->include_first_occurrence);
    Hard::setIncludeFirstOccurrence(string("s.4.r"), true);
    EXPECT_TRUE(r->include_first_occurrence);
    Hard::setIncludeFirstOccurrence(string("none.r"), false);
    EXPECT_TRUE(r->include_first_occurrence);
}
