// A step bound to a reservation around its fit: the check that its occurrence has come, the
// reservation's holds set aside before the fit and put back after it, with reservations admitted
// as the central manager admits them and steps bound as it binds them.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cm/model/ReservationAllocation.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "cm/reservation/ReservationAdmission.h"
#include "cm/reservation/ReservationQueues.h"
#include "job/VirtualSpaces.h"
#include "support/BackfillPlacement.h"
#include "support/ReservationFixture.h"
#include "support/SpaceTable.h"

namespace {

constexpr int32_t kNow = 1700000000;

// Machines m1 .. m6 on "serverpath" under the backfill scheduler; V0 at kNow, V1 and V2 an hour
// and two hours on. Reservations are made as the make request makes them and admitted; each is
// in "global_reservation_path" until the end.
class BoundStep : public BackfillPlacement, protected SpaceTable {
protected:
    void SetUp() override {
        BackfillPlacement::SetUp();
        fresh();
        identity(3, 0, 0);
        vs.setTime(0, kNow);
        vs.setTime(1, kNow + 3600);
        vs.setTime(2, kNow + 7200);
        hard->free_machines.setReal(6, 2);
        log->set_flags(kPlacementLog | D_TRACE);
    }
    void TearDown() override {
        if (fit) fit->rel_ref("test");
        emptyReservationTimers(process);
        Hard::clearReservationVirtualSpace();
        for (cmStep* s : all) terminate(s);
        for (cmReservation* r : reservations) unreserve(r);
        fresh();
        BackfillPlacement::TearDown();
    }

    // A firm reservation of m1 and m2 from `start` for `duration` seconds with a lead of 60 s,
    // admitted; the fixture keeps a reference.
    cmReservation* admitted(const char* id, int32_t start, int32_t duration, bool recurring = false) {
        cmReservation* r = handMadeReservation(process, kSchedd,
                                               {.id = id,
                                                .start = start,
                                                .duration = duration,
                                                .lead = 60,
                                                .mode = Reservation::RESERVATION_FIRM_BINDING,
                                                .counted = false});
        if (recurring) {
            r->reservation_type = Reservation::RESERVATION_RECURRING;
            r->schedule = RecurringSchedule(string("0 * * * *"), start - 1);
            r->start_time = static_cast<int32_t>(r->schedule.timeAtIndex(0));
            r->setup_time = r->start_time - 60;
        }
        underQueues([&] { r->initializeCM(nullptr, nullptr); });
        r->addMachine(at(1));
        r->addMachine(at(2));
        underQueues([&] { enqueue_reservation(r, false); });
        string key = r->id;
        cmReservation* found = process.global_reservation_path.find_r(&key);
        EXPECT_EQ(found, r);
        if (found) found->rel_ref(nullptr);
        reservations.push_back(r);
        return r;
    }
    // The reservation gives its machines up (m1 and m2 are not in the machine registry, by which
    // removeAllMachines finds them).
    void unreserve(cmReservation* r) {
        for (cmMachine* m : {at(1), at(2)}) r->removeMachine(m, 1);
    }
    // A waiting step of one node on `count` machines with a wall-clock limit of 100 s, its
    // map built. With a reservation it arrives asking for `rid` (the reservation's id when
    // null) and the intake binds it, firmly or (`soft`) softly as the reservation's mode says
    // at that moment.
    cmStep* bound(int count, cmReservation* r = nullptr, const char* rid = nullptr, bool soft = false,
                  bool recurringJob = false) {
        const int mode = r ? r->mode : 0;
        if (r && soft) r->mode &= ~Reservation::RESERVATION_FIRM_BINDING;
        cmStep* s = waiting({{count, count}}, [&](cmStep* st) {
            st->stepVars()->wall_clock_limit().hard(100);
            st->stepVars()->wall_clock_limit().soft(100);
            st->recurring_mark = recurringJob;
            if (r) st->requested_reservation_id = string(rid ? rid : r->id.c_str());
        });
        if (r) r->mode = mode;
        EXPECT_TRUE(!r || s->reservation_flags == (soft ? 8 : 4));
        map(s);
        s->class_rec->avail_machines.setReal(6, 2);
        s->class_rec->avail_initiators.setReal(48, 2);
        return s;
    }
    // One fit as the pass asks for it; its machines in node order, empty when it does not fit.
    std::vector<std::string> fitted(cmStep* s) {
        static const char* const fn = "BoundStep::fitted";
        if (fit) fit->rel_ref("test");
        s->promotableReadLock(fn, __LINE__);
        fit = hard->schedule_step(s, 0);
        s->unLock(fn, __LINE__);
        std::vector<std::string> out;
        if (!fit) return out;
        UiLink<Machine_Allocation>* c = nullptr;
        while (Machine_Allocation* a = fit->runlist[0].next(c)) out.push_back(a->machine->name().c_str());
        return out;
    }
    void prepare(cmStep* s, cmReservation* r) { Hard::reservation_prepare_schedule_step(s, r, setAside, active); }
    void post() { Hard::reservation_post_schedule_step(setAside, active); }
    ClusterAvailabilityVSpace* space() { return process.currentClusterAvailabilityVSpace(); }
    std::vector<ReservationAllocation*> listed() {
        std::vector<ReservationAllocation*> out;
        for (int i = 0; i < process.resource_allocations.size(); i++)
            if (auto* a = dynamic_cast<ReservationAllocation*>(process.resource_allocations[i])) out.push_back(a);
        return out;
    }
    int realUse(int machine) { return at(machine)->reservation_use.realAmount; }

    Accumulator* fit = nullptr;
    SimpleVector<ResourceAllocation*> setAside{0, 5};
    cmReservation* active = nullptr;
};

}  // namespace

TEST_F(BoundStep, TheOccurrenceCheckStopsOnlyAStepWhoseOccurrenceLiesAhead) {
    cmReservation* once = admitted("schedd.example.1.r", kNow + 600, 1800);
    cmReservation* series = admitted("schedd.example.2.r", kNow + 600, 1800, true);
    const std::string ahead = "BF PR: do_dispatching does not arrival at correct occurrence(schedd.example.2.r). ";
    struct Case {
        const char* name;
        cmReservation* reservation;
        int current;  // the series' current occurrence
        const char* rid;
        bool soft;
        bool recurringJob;
        bool arrived;
        const char* line;  // logged when not null, else no line of the check
    } cases[] = {
        {"null reservation", nullptr, 0, nullptr, false, false, true, nullptr},
        {"one-time", once, 0, "schedd.example.1.r", false, false, true, ""},
        {"recurring job, 7 of 5", series, 5, "schedd.example.2.r.7", false, true, false,
         "Expected 7 and follow, but now is 5.\n"},
        {"recurring job, 5 of 6", series, 6, "schedd.example.2.r.5", false, true, true, ""},
        {"firm ordinary job, 7 of 5", series, 5, "schedd.example.2.r.7", false, false, false,
         "Expected 7, but now is 5.\n"},
        {"soft ordinary job, 7 of 5", series, 5, "schedd.example.2.r.7", true, false, true, ""},
        {"no occurrence asked", series, 5, "schedd.example.2.r", false, true, true, ""},
        {"current -1", series, -1, "schedd.example.2.r.7", false, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        underQueues([&] { ASSERT_EQ(series->createFirstOccurrence(c.current), 0); });
        if (c.current == -1) series->first_occurrence->occurrence_id = -1;
        cmStep* s = bound(1, c.reservation ? c.reservation : series, c.rid, c.soft, c.recurringJob);
        log->clear();
        EXPECT_EQ(Hard::arrivedOccurrenceDispatchingTime(s, c.reservation), c.arrived);
        text = log->all();
        if (c.arrived) {
            EXPECT_EQ(text.find("does not arrival"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(ahead + c.line), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("arrivedOccurrenceDispatchingTime(cmStep*, cmReservation*): Entered") != std::string::npos,
                  c.line != nullptr)
            << text;
    }
}

// An ACTIVE one-time reservation holds m1 and m2: a step of its own fits there only between
// prepare and post, and after post the occurrence stands in the availability space as a V0
// container owning a fresh allocation.
TEST_F(BoundStep, TheActiveOccurrenceGivesItsMachinesToTheBoundStepUntilPost) {
    cmReservation* r = admitted("schedd.example.3.r", kNow - 600, 7200);
    r->setReservationStatus(Reservation::ACTIVE);
    ASSERT_EQ(realUse(1), 1);
    ASSERT_EQ(realUse(2), 1);
    cmStep* own = bound(2, r);
    cmStep* other = bound(6);
    EXPECT_TRUE(fitted(own).empty());
    EXPECT_TRUE(fitted(other).empty());

    ClusterAvailabilityVSpace* cas = process.getClusterAvailabilityVSpace();
    ASSERT_GE(cas->findCMReservationContainer(r), 0);
    const int containers = cas->containerCount;
    const int refs = r->display_ref();
    const int machineRefs = at(1)->display_ref();

    prepare(own, nullptr);  // firm-bound with no reservation given: nothing happens
    EXPECT_EQ(active, nullptr);
    EXPECT_EQ(realUse(1), 1);
    prepare(own, r);
    ASSERT_EQ(active, r);
    EXPECT_EQ(setAside.size(), 0);
    EXPECT_EQ(cas->findCMReservationContainer(r), -1);
    EXPECT_EQ(cas->containerCount, containers - 1);
    EXPECT_EQ(realUse(1), 0);
    EXPECT_EQ(realUse(2), 0);
    EXPECT_FALSE(r->include_first_occurrence);
    EXPECT_EQ(fitted(own), (std::vector<std::string>{"m1", "m2"}));

    post();
    EXPECT_EQ(active, nullptr);
    EXPECT_EQ(realUse(1), 1);
    EXPECT_EQ(realUse(2), 1);
    EXPECT_TRUE(r->include_first_occurrence);
    const int index = cas->findCMReservationContainer(r);
    ASSERT_GE(index, 0);
    auto* held = dynamic_cast<ResourceUpdatingCMReservationContainer*>(cas->at(index));
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->ownsAllocation);
    ASSERT_NE(held->allocation, nullptr);
    EXPECT_EQ(held->allocation->virtualSpace, 0);
    EXPECT_EQ(held->allocation->startTime, r->start_time);
    ASSERT_EQ(held->allocation->machines.size(), 2);
    EXPECT_EQ(held->allocation->reservation, r);
    EXPECT_EQ(listed().size(), 0u);  // it lives with its container, not in the list
    EXPECT_TRUE(fitted(own).empty());
    EXPECT_TRUE(fitted(other).empty());
    // The new allocation holds the reservation and each machine once, as the one the space was
    // built with did; prepare's hold went with post.
    EXPECT_EQ(r->display_ref(), refs);
    EXPECT_EQ(at(1)->display_ref(), machineRefs);

    process.discardClusterAvailabilityVSpace();
    EXPECT_EQ(r->display_ref(), refs - 1);
    EXPECT_EQ(at(1)->display_ref(), machineRefs - 1);
}

// A WAITING series with occurrences 0 .. 3 on the timeline: a step of occurrence 2 sets 2 and 3
// aside, and post gives each a fresh space at its own hold.
TEST_F(BoundStep, AWaitingSeriesSetsAsideFromTheWantedOccurrenceOn) {
    cmReservation* r = admitted("schedd.example.4.r", kNow + 600, 1800, true);
    const time_t t0 = r->schedule.timeAtIndex(0);
    Hard::insert_reservation_virtual_space(kNow, t0 + 3 * 3600 + 1, nullptr, -1, 0);
    process.getClusterAvailabilityVSpace();
    ASSERT_EQ(listed().size(), 4u);
    cmStep* s = bound(1, r, "schedd.example.4.r.2", false, true);
    ASSERT_EQ(std::string(s->reservation_id.get().c_str()), "schedd.example.4.r.2");
    const int count = vs.count;

    prepare(s, r);
    EXPECT_EQ(active, nullptr);
    ASSERT_EQ(setAside.size(), 2);
    std::vector<time_t> starts;
    for (ReservationAllocation* a : listed()) starts.push_back(a->startTime);
    EXPECT_EQ(starts.size(), 2u);
    for (time_t t : starts) EXPECT_LT(t, t0 + 2 * 3600);
    for (int i = 0; i < setAside.size(); i++) EXPECT_GE(setAside[i]->startTime, t0 + 2 * 3600);
    EXPECT_EQ(vs.count, count - 2);

    post();
    EXPECT_EQ(listed().size(), 4u);
    EXPECT_EQ(vs.count, count);
    for (int i = 0; i < setAside.size(); i++) {
        auto* a = static_cast<ReservationAllocation*>(setAside[i]);
        EXPECT_EQ(vs.timeOf(a->virtualSpace), a->getStartTime());
        EXPECT_GE(space()->findCMReservationContainer(a), 0);
        EXPECT_EQ(at(1)->reservation_use.getVirtual(a->virtualSpace), 1);
    }
    setAside.resize(0);
}

// Nothing set aside and no active occurrence: the timeline, the list and every machine's
// amounts are as they were.
TEST_F(BoundStep, NothingSetAsideLeavesEverythingAsItWas) {
    cmReservation* r = admitted("schedd.example.5.r", kNow + 600, 1800, true);
    const time_t t0 = r->schedule.timeAtIndex(0);
    Hard::insert_reservation_virtual_space(kNow, t0 + 2 * 3600 + 1, nullptr, -1, 0);
    process.getClusterAvailabilityVSpace();
    auto snapshot = [&] {
        std::vector<long> out{vs.count, vs.first, vs.last, space()->containerCount};
        for (int v = 0; v < vs.count; v++) out.push_back(vs.timeOf(v));
        for (ReservationAllocation* a : listed()) out.insert(out.end(), {a->startTime, a->virtualSpace});
        for (cmMachine* m : servers) {
            out.push_back(m->reservation_use.realAmount);
            for (int v = 0; v < vs.count; v++) out.push_back(m->reservation_use.getVirtual(v));
        }
        return out;
    };
    const std::vector<long> before = snapshot();
    ASSERT_GT(listed().size(), 0u);
    struct Case {
        const char* name;
        cmReservation* bindTo;
        const char* rid;
        cmReservation* given;
    } cases[] = {
        {"soft-bound, no such reservation", nullptr, "schedd.example.404.r", nullptr},
        {"firm-bound, none given", r, nullptr, nullptr},
        {"an occurrence past the timeline", r, "schedd.example.5.r.9", r},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = bound(1, c.bindTo, c.rid);
        if (!c.bindTo) {
            // Soft-bound to a reservation that has gone: set behind the queues' back.
            s->reservation_id = string(c.rid);
            s->reservation_flags = 8;
        }
        prepare(s, c.given);
        EXPECT_EQ(setAside.size(), 0);
        EXPECT_EQ(active, nullptr);
        post();
        EXPECT_EQ(snapshot(), before);
        if (!c.bindTo) {
            s->reservation_id = string();
            s->reservation_flags = 0;
        }
    }
}

// A soft-bound step dispatched outside a reservation: the reservation prepare looked up is
// removed from the index by another thread before post, and the test gives up its own
// reference. Post still reads the occurrence, which lives until the availability space goes.
TEST_F(BoundStep, TheActiveOccurrenceOutlivesItsRemovalFromTheIndexUntilPost) {
    cmReservation* r = admitted("schedd.example.6.r", kNow - 600, 7200);
    r->setReservationStatus(Reservation::ACTIVE);
    // Soft-bound behind the queues' back: filed in no index of the reservation, the step leaves
    // nothing behind in it once the reservation is gone.
    cmStep* s = bound(2);
    s->reservation_id = string("schedd.example.6.r");
    s->reservation_flags = 8;
    process.getClusterAvailabilityVSpace();

    prepare(s, nullptr);
    ASSERT_EQ(active, r);
    EXPECT_EQ(realUse(1), 0);
    // The reservation ends and leaves: off its timer, its machines and the index.
    std::thread removal([&] {
        underQueues([&] {
            for (TimeDelayQueue* q : reservationTimers(process)) q->dequeue(r);
            unreserve(r);
            removeReservationFromQueue(r);
        });
    });
    removal.join();
    reservations.clear();
    r->rel_ref(nullptr);
    EXPECT_EQ(r->display_ref(), 1);  // prepare's hold

    log->clear();
    post();
    EXPECT_EQ(active, nullptr);
    EXPECT_NE(log->all().find("BF PR: VR -R..V1(schedd.example.6.r)"), std::string::npos) << log->all();
    EXPECT_GE(space()->findCMReservationContainer(r), 0);
    EXPECT_EQ(log->all().find("cmReservation destructor entered for schedd.example.6.r"), std::string::npos);
    log->clear();
    process.discardClusterAvailabilityVSpace();
    EXPECT_NE(log->all().find("RES: cmReservation destructor entered for schedd.example.6.r."), std::string::npos);
    s->reservation_id = string();
    s->reservation_flags = 0;
}
