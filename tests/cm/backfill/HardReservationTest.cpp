#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/cmReservation.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "cm/torus/cmMhMachine.h"
#include "support/CapturePrinter.h"
#include "support/FixedClock.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"
#include "thread/Clock.h"

namespace {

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

namespace {

// The occurrences entered on the timeline of the fixture (V0 1000, V1 1500, V2 2500), the
// availability space built as a pass builds it.
class ReservationTimelineTest : public ReservationStatusTest {
protected:
    void SetUp() override {
        ReservationStatusTest::SetUp();
        process.getClusterAvailabilityVSpace();
    }
    void TearDown() override {
        for (cmReservation* r : masters) r->setFirstOccurrence(nullptr);
        ReservationStatusTest::TearDown();
    }
    // The listed allocations of r, by start.
    std::vector<ReservationAllocation*> entered(cmReservation* r) {
        std::vector<ReservationAllocation*> out;
        for (int i = 0; i < process.resource_allocations.size(); i++) {
            auto* a = dynamic_cast<ReservationAllocation*>(process.resource_allocations[i]);
            if (a && a->reservation == r) out.push_back(a);
        }
        std::sort(out.begin(), out.end(), [](auto* x, auto* y) { return x->startTime < y->startTime; });
        return out;
    }
    std::vector<time_t> starts(cmReservation* r) {
        std::vector<time_t> out;
        for (ReservationAllocation* a : entered(r)) out.push_back(a->startTime);
        return out;
    }
    // A recurring reservation (every hour, 600 s each, 100 s lead) whose current occurrence
    // `cur` is in `curState`.
    cmReservation* recurring(const char* id, int cur, int curState) {
        cmReservation* r = reservation(id, Reservation::ACTIVE);
        r->reservation_type = Reservation::RESERVATION_RECURRING;
        r->schedule = RecurringSchedule(string("0 * * * *"), 0);
        r->duration = 600;
        r->lead_time = 100;
        std::string oid = std::string(id) + "." + std::to_string(cur);
        cmReservation* o = reservation(oid.c_str(), curState, false);
        o->is_occurrence = true;
        o->reservation_type = Reservation::RESERVATION_RECURRING;
        o->occurrence_id = cur;
        o->state = curState;
        o->start_time = static_cast<int32_t>(r->schedule.timeAtIndex(cur));
        o->setup_time = o->start_time - 100;
        o->duration = 600;
        r->setFirstOccurrence(o);
        masters.push_back(r);
        return r;
    }
    std::vector<cmReservation*> masters;
};

}  // namespace

// One-time reservations: only WAITING ones whose hold meets the window are entered, once.
TEST_F(ReservationTimelineTest, OneTimeReservationsEnterWhileWaitingAndOnce) {
    struct Case {
        int state;
        int32_t setup;
        bool entered;
    } cases[] = {
        {Reservation::SETUP, 1500, false},         {Reservation::ACTIVE, 1500, false},
        {Reservation::ACTIVE_SHARED, 1500, false}, {Reservation::CANCEL, 1500, false},
        {Reservation::COMPLETE, 1500, false},      {Reservation::WAITING, 3000, false},
        {Reservation::WAITING, 2000, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        std::string id = "s." + std::to_string(++n) + ".r";
        cmReservation* r = reservation(id.c_str(), c.state);
        r->setup_time = c.setup;
        r->start_time = c.setup + 100;
        const int before = vs.count;
        // Reservations are made between passes: each case walks as the first pass after its make.
        Hard::forgetEnteredOccurrences();
        for (int twice = 0; twice < 2; twice++) Hard::insert_reservation_virtual_space(1000, 3000, nullptr, -1, 0);
        ASSERT_EQ(entered(r).size(), c.entered ? 1u : 0u);
        EXPECT_EQ(vs.count, before + (c.entered ? 1 : 0));
        if (!c.entered) continue;
        ReservationAllocation* a = entered(r)[0];
        EXPECT_EQ(vs.timeOf(a->virtualSpace), 2000);
        EXPECT_EQ(m1->reservation_use.getVirtual(a->virtualSpace), 1);
        EXPECT_EQ(m1->reservation_use.getVirtual(0), 0);
        EXPECT_GE(process.cluster_availability_vspace->findCMReservationContainer(a), 0);
    }
}

// The scheduling walk from now that leaves nothing out is not made again within what an earlier
// one reached: it would add nothing. Once an occurrence leaves the timeline it is made again and
// enters the occurrence anew; a request's walk, one that leaves a reservation out and one that
// does not start at now are always made.
TEST_F(ReservationTimelineTest, AWalkFromNowIsNotRepeatedWithinItsReachUntilAnOccurrenceLeaves) {
    cmReservation* r = reservation("s.1.r", Reservation::WAITING);
    r->setup_time = 2000;
    r->start_time = 2100;
    recurring("s.2.r", 0, Reservation::COMPLETE);
    string other("s.9.r");
    auto walked = [&](time_t from, time_t to, string* leftOut = nullptr, int mode = 0) {
        ScopedCapture cap(D_RESERVATION);
        Hard::insert_reservation_virtual_space(from, to, leftOut, -1, mode);
        return cap->all().find("Recurring reservation:s.2.r") != std::string::npos;
    };
    EXPECT_TRUE(walked(1000, 3000));
    ASSERT_EQ(entered(r).size(), 1u);
    EXPECT_FALSE(walked(1000, 2500));
    EXPECT_FALSE(walked(1000, 3000));
    EXPECT_TRUE(walked(1500, 2500));
    EXPECT_TRUE(walked(1000, 2500, &other));
    EXPECT_TRUE(walked(1000, 2500, nullptr, 1));
    EXPECT_TRUE(walked(1000, 4000));
    EXPECT_FALSE(walked(1000, 4000));
    EXPECT_EQ(entered(r).size(), 1u);

    ReservationAllocation* a = entered(r)[0];
    Hard::removeReservationAllocation(a);
    delete a;
    ASSERT_TRUE(entered(r).empty());
    EXPECT_TRUE(walked(1000, 2500));
    ASSERT_EQ(entered(r).size(), 1u);
    EXPECT_EQ(vs.timeOf(entered(r)[0]->virtualSpace), 2000);
}

// A WAITING reservation whose setup is overdue makes the call delayed: it and every other
// allocation of the call whose hold began before V0 get a space at V0, also one walked before it;
// a hold that begins later keeps its own time. Without the overdue one such an early hold is
// not entered.
TEST_F(ReservationTimelineTest, AnOverdueSetupGivesTheCallsEarlyHoldsAFakeStartAtV0) {
    // Occurrence 1 of the series has held its machines for 50 s when the window opens; its
    // current occurrence is still 0, so the series itself does not delay the call.
    cmReservation* series = recurring("s.0.r", 0, Reservation::COMPLETE);
    const time_t t1 = series->schedule.timeAtIndex(1);
    const time_t from = t1 - 50;
    vs.setTime(0, static_cast<int32_t>(from));
    vs.setTime(1, static_cast<int32_t>(from + 1));
    vs.setTime(2, static_cast<int32_t>(from + 2));
    cmReservation* overdue = reservation("s.1.r", Reservation::WAITING);
    overdue->setup_time = static_cast<int32_t>(from - 100);
    overdue->start_time = static_cast<int32_t>(from);
    for (bool withOverdue : {true, false}) {
        SCOPED_TRACE(withOverdue);
        overdue->state = withOverdue ? Reservation::WAITING : Reservation::COMPLETE;
        ScopedCapture cap(D_RESERVATION | D_ALWAYS);
        Hard::insert_reservation_virtual_space(from, from + 3600, nullptr, -1, 0);
        const std::string text = cap->all();
        if (withOverdue) {
            ASSERT_EQ(entered(overdue).size(), 1u);
            ReservationAllocation* a = entered(overdue)[0];
            EXPECT_GT(a->virtualSpace, 0);
            EXPECT_EQ(vs.timeOf(a->virtualSpace), from);
            EXPECT_EQ(a->startTime, from);
            const std::string fake = "with fake start time, orig start time:" + std::to_string(from - 100) +
                                     ", insert start time:" + std::to_string(from) + ", reservation id:s.1.r\n";
            EXPECT_NE(text.find(fake), std::string::npos) << text;
            ASSERT_EQ(entered(series).size(), 2u);
            ReservationAllocation* early = entered(series)[0];
            EXPECT_EQ(early->startTime, t1);
            EXPECT_EQ(vs.timeOf(early->virtualSpace), from);
            EXPECT_NE(text.find("orig start time:" + std::to_string(t1 - 100) + ", insert start time:" +
                                std::to_string(from) + ", reservation id:s.0.r\n"),
                      std::string::npos)
                << text;
            EXPECT_EQ(m1->reservation_use.getVirtual(early->virtualSpace), 1);
            EXPECT_EQ(vs.timeOf(entered(series)[1]->virtualSpace), t1 + 3600 - 100);
        } else {
            EXPECT_EQ(entered(overdue).size(), 0u);
            EXPECT_EQ(starts(series), std::vector<time_t>{t1 + 3600});
            EXPECT_NE(text.find("reservation s.0.r holds from " + std::to_string(t1 - 100)), std::string::npos)
                << text;
            EXPECT_EQ(text.find("with fake start time"), std::string::npos) << text;
        }
        Hard::clearReservationVirtualSpace();
        process.getClusterAvailabilityVSpace();
    }
}

// Undelayed, an allocation whose hold began before V0 gets no space: it is logged and
// destroyed, never listed with -1.
TEST_F(ReservationTimelineTest, AnUndelayedHoldBeforeV0IsNotEntered) {
    cmReservation* r = reservation("s.1.r", Reservation::WAITING);
    auto* a = new ReservationAllocation(r);
    a->startTime = 900;
    a->addMachine(m1);
    SimpleVector<ResourceAllocation*> list(0, 5);
    list.insert(a);
    ScopedCapture cap(D_ALWAYS);
    Hard::addReservationVirtualSpace(list, false);
    EXPECT_EQ(process.resource_allocations.size(), 0);
    EXPECT_EQ(vs.count, 3);
    EXPECT_EQ(process.cluster_availability_vspace->containerCount, 0);
    EXPECT_NE(cap->all().find("reservation s.1.r holds from 800, before now (1000): not entered."), std::string::npos);
}

// Recurring reservations: the current occurrence that already holds its machines is passed
// over; removed occurrences and the left-out part of a reservation are never entered.
TEST_F(ReservationTimelineTest, RecurringOccurrencesEnterFromTheNextOneStillToCome) {
    cmReservation* probe = recurring("s.0.r", 0, Reservation::WAITING);
    const time_t t0 = probe->schedule.timeAtIndex(0);
    const int base = probe->schedule.indexAtTime(t0);
    ASSERT_EQ(base, 0);
    const time_t hour = probe->schedule.timeAtIndex(1) - t0;
    ASSERT_EQ(hour, 3600);
    probe->state = Reservation::CANCEL;
    // The window covers occurrences 0 .. 6 from the start of occurrence 0.
    const time_t from = t0 - 100;
    const time_t to = t0 + 6 * 3600 + 1;
    vs.setTime(0, static_cast<int32_t>(from));
    vs.setTime(1, static_cast<int32_t>(from + 1));
    vs.setTime(2, static_cast<int32_t>(from + 2));

    cmReservation* active = recurring("s.1.r", 0, Reservation::ACTIVE);
    cmReservation* settingUp = recurring("s.5.r", 0, Reservation::SETUP);
    cmReservation* removedSome = recurring("s.2.r", 0, Reservation::WAITING);
    removedSome->HistoryPendingOccurrences.insert(2);
    cmReservation* leftOut = recurring("s.3.r", 0, Reservation::WAITING);
    cmReservation* leftOutAll = recurring("s.4.r", 0, Reservation::WAITING);
    string left = "s.3.r";
    Hard::insert_reservation_virtual_space(from, to, &left, 5, 0);

    auto at = [&](std::vector<int> ids) {
        std::vector<time_t> out;
        for (int id : ids) out.push_back(t0 + id * 3600);
        return out;
    };
    EXPECT_EQ(starts(probe), std::vector<time_t>{});
    EXPECT_EQ(starts(active), at({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(starts(settingUp), at({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(starts(removedSome), at({0, 1, 3, 4, 5, 6}));
    EXPECT_EQ(starts(leftOut), at({0, 1, 2, 3, 4}));
    EXPECT_EQ(starts(leftOutAll), at({0, 1, 2, 3, 4, 5, 6}));
    for (cmReservation* r : {active, settingUp, removedSome, leftOut, leftOutAll})
        for (ReservationAllocation* a : entered(r)) EXPECT_EQ(vs.timeOf(a->virtualSpace), a->startTime - 100);

    Hard::clearReservationVirtualSpace();
    string whole = "s.4.r";
    Hard::insert_reservation_virtual_space(from, to, &whole, -1, 0);
    EXPECT_EQ(starts(leftOutAll), std::vector<time_t>{});
    EXPECT_EQ(starts(leftOut), at({0, 1, 2, 3, 4, 5, 6}));
}

// A call that looks up many occurrences enters each one not yet on the timeline, once: a second,
// wider window over an hourly series enters only the hours the first left out, and a third
// enters nothing.
TEST_F(ReservationTimelineTest, AWiderWindowEntersOnlyTheOccurrencesNotYetEntered) {
    cmReservation* r = recurring("s.1.r", 0, Reservation::WAITING);
    const time_t t0 = r->schedule.timeAtIndex(0);
    vs.setTime(0, static_cast<int32_t>(t0 - 100));
    vs.setTime(1, static_cast<int32_t>(t0 - 99));
    vs.setTime(2, static_cast<int32_t>(t0 - 98));
    auto hours = [&](int from, int to) {
        std::vector<time_t> out;
        for (int h = from; h <= to; h++) out.push_back(t0 + h * 3600);
        return out;
    };
    Hard::insert_reservation_virtual_space(t0 - 100, t0 + 19 * 3600 + 1, nullptr, -1, 0);
    ASSERT_EQ(starts(r), hours(0, 19));
    Hard::insert_reservation_virtual_space(t0 - 100, t0 + 59 * 3600 + 1, nullptr, -1, 0);
    EXPECT_EQ(starts(r), hours(0, 59));
    const int count = vs.count;
    Hard::insert_reservation_virtual_space(t0 - 100, t0 + 59 * 3600 + 1, nullptr, -1, 0);
    EXPECT_EQ(starts(r), hours(0, 59));
    EXPECT_EQ(vs.count, count);
    for (ReservationAllocation* a : entered(r)) EXPECT_EQ(vs.timeOf(a->virtualSpace), a->startTime - 100);
}

// Clearing keeps the allocations with alternate resources and their spaces; recovering enters
// them again, setting aside those of the reservation in request.
TEST_F(ReservationTimelineTest, ClearingKeepsAlternatesAndRecoveryEntersThemAgain) {
    cmReservation* plain = reservation("s.1.r", Reservation::WAITING);
    plain->setup_time = 2000;
    plain->start_time = 2100;
    Hard::insert_reservation_virtual_space(1000, 3000, nullptr, -1, 0);
    cmReservation* alt = reservation("s.2.r", Reservation::WAITING);
    cmReservation* inRequest = reservation("s.3.r", Reservation::WAITING);
    SimpleVector<ResourceAllocation*> own(0, 5);
    for (auto [r, start] : {std::pair{alt, 2700}, std::pair{inRequest, 2800}}) {
        auto* a = new ReservationAllocation(r);
        a->startTime = start;
        a->ownMachines = true;
        a->addMachine(m2);
        own.insert(a);
    }
    Hard::addReservationVirtualSpace(own, false);
    ASSERT_EQ(process.resource_allocations.size(), 3);
    ReservationAllocation* kept = entered(alt)[0];
    const int32_t keptTime = vs.timeOf(kept->virtualSpace);

    Hard::clearReservationVirtualSpace();
    EXPECT_EQ(entered(plain).size(), 0u);
    EXPECT_EQ(process.resource_allocations.size(), 2);
    EXPECT_EQ(vs.timeOf(kept->virtualSpace), keptTime);
    EXPECT_EQ(process.currentClusterAvailabilityVSpace(), nullptr);

    // A fresh table, as a pass starts one.
    identity(3, 0, 0);
    vs.setTime(0, 1000);
    vs.setTime(1, 1500);
    vs.setTime(2, 2500);
    string id = "s.3.r";
    Hard::recover_alt_resource_reservation_occurrence(&id);
    ASSERT_EQ(process.resource_allocations.size(), 1);
    EXPECT_EQ(process.resource_allocations[0], kept);
    EXPECT_EQ(vs.timeOf(kept->virtualSpace), 2600);
    ASSERT_EQ(process.alt_resource_allocations.size(), 1);
    EXPECT_EQ(static_cast<ReservationAllocation*>(process.alt_resource_allocations[0])->reservation, inRequest);
    delete process.alt_resource_allocations[0];
    process.alt_resource_allocations.resize(0);
}

// Setting aside a later occurrence of a recurring reservation: from its time on, no active one.
TEST_F(ReservationTimelineTest, SettingALaterOccurrenceAsideRemovesFromItsTimeOn) {
    cmReservation* r = recurring("s.1.r", 0, Reservation::ACTIVE);
    const time_t t0 = r->schedule.timeAtIndex(0);
    vs.setTime(0, static_cast<int32_t>(t0));
    vs.setTime(1, static_cast<int32_t>(t0 + 1));
    vs.setTime(2, static_cast<int32_t>(t0 + 2));
    Hard::insert_reservation_virtual_space(t0, t0 + 4 * 3600 + 1, nullptr, -1, 0);
    ASSERT_EQ(entered(r).size(), 4u);
    const int count = vs.count;

    SimpleVector<ResourceAllocation*> removed(0, 5);
    cmReservation* active = r;
    Hard::removeReservationVirtualSpace(r, 3, removed, active);
    EXPECT_EQ(active, nullptr);
    EXPECT_EQ(starts(r), (std::vector<time_t>{t0 + 3600, t0 + 2 * 3600}));
    ASSERT_EQ(removed.size(), 2);
    EXPECT_EQ(vs.count, count - 2);
    for (int i = 0; i < removed.size(); i++) {
        EXPECT_GE(removed[i]->startTime, t0 + 3 * 3600);
        delete removed[i];
    }

    // From the current occurrence on, the running one is reported and left out of later spaces.
    Hard::removeReservationVirtualSpace(r, -1, removed, active);
    EXPECT_EQ(active, r->first_occurrence);
    EXPECT_EQ(process.resource_allocations.size(), 0);
    for (int i = 2; i < removed.size(); i++) delete removed[i];
}

// A torus reservation that has lost its partition is entered without one after the ERROR line
// (its machines are not taken instead); a container missing from the availability space is
// logged and the removal goes on.
TEST_F(ReservationTimelineTest, ALostPartitionAndAMissingContainerAreLoggedAndTheWorkGoesOn) {
    process.mh_machine = new cmMhMachine;
    cmReservation* once = reservation("s.1.r", Reservation::WAITING);
    cmReservation* series = recurring("s.2.r", 0, Reservation::WAITING);
    const time_t t0 = series->schedule.timeAtIndex(0);
    vs.setTime(0, static_cast<int32_t>(t0 - 100));
    vs.setTime(1, static_cast<int32_t>(t0 - 99));
    vs.setTime(2, static_cast<int32_t>(t0 - 98));
    once->setup_time = static_cast<int32_t>(t0 + 1000);
    once->start_time = static_cast<int32_t>(t0 + 1100);
    {
        ScopedCapture cap(D_ALWAYS);
        Hard::insert_reservation_virtual_space(t0 - 100, t0 + 3600 + 1, nullptr, -1, 0);
        const std::string text = cap->all();
        EXPECT_NE(text.find("ONE TIME: ERROR! MhPartition is NULL\n"), std::string::npos) << text;
        // The series' line, without the one-time prefix.
        EXPECT_NE(text.find("int, int): ERROR! MhPartition is NULL\n"), std::string::npos) << text;
    }
    delete process.mh_machine;
    process.mh_machine = nullptr;
    ASSERT_EQ(entered(once).size(), 1u);
    EXPECT_EQ(starts(series), (std::vector<time_t>{t0, t0 + 3600}));
    for (cmReservation* r : {once, series})
        for (ReservationAllocation* a : entered(r)) {
            EXPECT_EQ(a->partition, nullptr);
            EXPECT_EQ(m1->reservation_use.getVirtual(a->virtualSpace), 0);
            EXPECT_GE(process.cluster_availability_vspace->findCMReservationContainer(a), 0);
        }

    // The one-time occurrence's container goes behind the timeline's back: its cancellation
    // says so and still takes the allocation and its space away.
    ReservationAllocation* a = entered(once)[0];
    ClusterAvailabilityVSpace* space = process.cluster_availability_vspace;
    space->removeResourceContainer(space->findCMReservationContainer(a));
    const int count = vs.count;
    ScopedCapture cap(D_ALWAYS);
    Hard::cancel_reservation(once);
    EXPECT_NE(cap->all().find("ERROR: removeReservationAllocation() did not find s.1.r in CAS.\n"), std::string::npos)
        << cap->all();
    EXPECT_EQ(entered(once).size(), 0u);
    EXPECT_EQ(vs.count, count - 1);
    EXPECT_EQ(entered(series).size(), 2u);
}

namespace {

// What the timeline holds: each space's time with the reservation use of m1 and m2 there, then
// each allocation's reservation, hold and space.
struct TimelineShot {
    std::vector<std::vector<long>> spaces;
    std::vector<std::vector<long>> allocations;
    bool operator==(const TimelineShot& o) const { return spaces == o.spaces && allocations == o.allocations; }
};

std::string text(const TimelineShot& shot) {
    std::string out;
    for (const auto* rows : {&shot.spaces, &shot.allocations}) {
        for (const std::vector<long>& row : *rows) {
            out += "(";
            for (long v : row) out += std::to_string(v) + " ";
            out += ")";
        }
        out += "\n";
    }
    return out;
}

// The fixture's machines on "serverpath", where a new space's copy finds them.
class ReservationBatchTest : public ReservationTimelineTest {
protected:
    void SetUp() override {
        ReservationTimelineTest::SetUp();
        for (cmMachine* m : {m1, m2}) ASSERT_EQ(process.serverpath.enqueue(m, nullptr), 1);
    }
    void TearDown() override {
        emptyServerpath();
        ReservationTimelineTest::TearDown();
    }
    struct Hold {
        int32_t start;  // the occurrence's start; its hold begins 100 s before
        int duration;
        bool onM1, onM2;
    };
    ReservationAllocation* allocation(const Hold& h) {
        std::string id = "b." + std::to_string(++made) + ".r";
        cmReservation* r = reservation(id.c_str(), Reservation::WAITING, false);
        r->start_time = h.start;
        r->setup_time = h.start - 100;
        r->duration = h.duration;
        auto* a = new ReservationAllocation(r);
        a->startTime = h.start;
        if (h.onM1) a->addMachine(m1);
        if (h.onM2) a->addMachine(m2);
        return a;
    }
    // Two occurrences already on the timeline (each entered alone), then the batch, all at once
    // or one call per occurrence.
    TimelineShot enter(bool together) {
        for (Hold h : {Hold{1300, 800, true, false}, Hold{1900, 700, false, true}}) {
            SimpleVector<ResourceAllocation*> one(0, 5);
            one.insert(allocation(h));
            Hard::addReservationVirtualSpace(one, false);
        }
        const Hold batch[] = {{2600, 100, true, true},  {1900, 400, true, false}, {1000, 500, true, true},
                              {2800, 300, true, true},  {1900, 1000, false, true}, {1700, 1000, true, false},
                              {2200, 450, true, false}, {2600, 50, false, true},  {2300, 100, true, false}};
        SimpleVector<ResourceAllocation*> call(0, 5);
        for (const Hold& h : batch) call.insert(allocation(h));
        if (together) {
            Hard::addReservationVirtualSpace(call, false);
        } else {
            for (int i = 0; i < call.size(); i++) {
                SimpleVector<ResourceAllocation*> one(0, 5);
                one.insert(call[i]);
                Hard::addReservationVirtualSpace(one, false);

            }
        }
        TimelineShot shot;
        for (int p = 0; p < vs.count; p++)
            shot.spaces.push_back({vs.timeOf(p), m1->reservation_use.getVirtual(p), m2->reservation_use.getVirtual(p)});
        for (int i = 0; i < process.resource_allocations.size(); i++) {
            auto* a = dynamic_cast<ReservationAllocation*>(process.resource_allocations[i]);
            if (!a) continue;
            shot.allocations.push_back({atol(a->reservation->id.c_str() + 2), a->getStartTime(), a->virtualSpace});
        }
        return shot;
    }
    // The fixture's timeline again, empty: no allocation, no use of m1 or m2.
    void again() {
        delete process.cluster_availability_vspace;
        process.cluster_availability_vspace = nullptr;
        for (int i = 0; i < process.resource_allocations.size(); i++) delete process.resource_allocations[i];
        process.resource_allocations.resize(0);
        for (cmMachine* m : {m1, m2}) m->reservation_use = ResourceAmount<int>(AMOUNT_USED);
        fresh();
        identity(3, 0, 0);
        vs.setTime(0, 1000);
        vs.setTime(1, 1500);
        vs.setTime(2, 2500);
        process.getClusterAvailabilityVSpace();
        made = 0;
    }
    int made = 0;
};

}  // namespace

// Occurrences entered in one call get the spaces, numbers and machine use that entering them one
// call each gives: an occurrence ends where its end time lies, also between spaces added in the
// same call, equal times keep the order given, and a hold before V0 is not entered.
TEST_F(ReservationBatchTest, OccurrencesEnteredTogetherHoldWhatEnteredOneByOneHold) {
    const TimelineShot together = enter(true);
    again();
    const TimelineShot apart = enter(false);
    EXPECT_TRUE(together == apart) << text(together) << "\n" << text(apart);
    // V0..V2 of the fixture, two spaces before the call and eight of the nine in it.
    ASSERT_EQ(together.spaces.size(), 13u);
    EXPECT_EQ(together.allocations.size(), 10u);
    for (const std::vector<long>& a : together.allocations) {
        ASSERT_GE(a[2], 0);
        EXPECT_EQ(together.spaces[static_cast<size_t>(a[2])][0], a[1]) << "allocation " << a[0];
    }
    // At 2100 (the hold of the one of 2200): m1 is held by it and those of 1900 and 1700, no
    // longer by the first one (1200 to 2100); m2 by both of 1900. The space at 2200 that follows
    // it in the call adds the one of 2300.
    std::vector<std::vector<long>> later;
    for (const std::vector<long>& s : together.spaces)
        if (s[0] == 2100 || s[0] == 2200) later.push_back(s);
    EXPECT_EQ(later, (std::vector<std::vector<long>>{{2100, 3, 2}, {2200, 4, 2}}));

    // With a fast-path arrival pending the spaces come one by one in both forms, and each keeps
    // the number of its space.
    again();
    process.fastpath_interrupt_enabled = true;
    process.fastpath_step_arrived = true;
    const TimelineShot pendingTogether = enter(true);
    again();
    process.fastpath_interrupt_enabled = true;
    process.fastpath_step_arrived = true;
    const TimelineShot pendingApart = enter(false);
    process.fastpath_interrupt_enabled = false;
    process.fastpath_step_arrived = false;
    EXPECT_TRUE(pendingTogether == pendingApart) << text(pendingTogether) << "\n" << text(pendingApart);
    EXPECT_EQ(pendingTogether.allocations.size(), 10u);
}
