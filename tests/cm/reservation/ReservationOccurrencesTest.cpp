// Recurring reservations and the admission of reservations: occurrences made one after the
// other on the life-cycle timers, cancelled numbers skipped, the expiration and the end of the
// schedule, the resources of a new occurrence, the admission by state, mode and resync, and the
// orphaned steps bound at admission (their bind reports sent to a scripted job-queue daemon).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cm/model/ReservationAllocation.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmReservation.h"
#include "cm/reservation/ReservationAdmission.h"
#include "cm/reservation/ReservationQueues.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/ReservationFixture.h"
#include "support/ScheddPeerSteps.h"
#include "support/Waiting.h"
#include "thread/Clock.h"

namespace {

constexpr int64_t kStartMs = 1700000000000LL;
constexpr int32_t kStart = 1700000000;
constexpr int kWaitMs = 20000;
constexpr uint64_t kLines = D_ALWAYS | D_RESERVATION;
const char* const kRid = "schedd.example.1.r";
const int kBoth = Reservation::RESERVATION_SHARED | Reservation::RESERVATION_REMOVE_ON_IDLE;

// The central manager of ScheddPeerSteps under the backfill scheduler, a manual clock at kStart,
// a remove-completed interval of 60 s and registered machines node1 and node2. Reservations
// are made by hand as the make request makes them (counted), and admitted by the test.
class Occurrences : public ScheddPeerSteps {
protected:
    Occurrences() : ScheddPeerSteps({124, 125, 126}) {}

    void SetUp() override {
        ScheddPeerSteps::SetUp();
        useScheduler(Scheduler::BACKFILL_SCHEDULER);
        Clock::set(&clock);
        process.InactiveQueue.delay = 60;
        for (const char* name : {"node1", "node2"}) {
            cmMachine* m = dynamic_cast<cmMachine*>(Machine::get_machine(name));
            ASSERT_NE(m, nullptr);
            machines.push_back(m);
            nodes.push_back(m);
        }
        j = job("schedd.example.1");
    }
    void TearDown() override {
        emptyReservationTimers(process, true);
        deactivateReservations(process, made);
        // The bound steps leave their reservations while these are still known.
        ScheddPeerSteps::TearDown();
        for (cmReservation* r : made) dropReservation(process, r);
        for (cmMachine* m : nodes) Machine::remove_machine(m);
        Clock::set(nullptr);
    }

    std::vector<TimeDelayQueue*> queues() { return reservationTimers(process); }
    static Context* first(TimeDelayQueue& q) { return firstQueued(q); }
    static std::vector<std::string> ids(TimeDelayQueue& q) { return queuedIds(q); }
    static bool on(TimeDelayQueue& q, const std::string& id) { return queuesReservation(q, id); }
    bool indexed(const char* id) {
        string key = id;
        cmReservation* r = process.global_reservation_path.find_r(&key);
        if (r) r->rel_ref(nullptr);
        return r != nullptr;
    }
    bool inActive(cmReservation* r) { return isActiveReservation(process, r); }
    bool inIndex(BTreeManager<cmStep, cmStep>& index, cmStep* s) {
        bool in = false;
        underQueues([&] {
            SimpleVector<BT_Path::PList> own(0, 5);
            in = index.path.locate_value(own, s) == s;
        });
        return in;
    }

    // A reservation of ann/grp from `start` (absolute) for `duration` s with a lead of 60 s,
    // counted; the test keeps a reference. Not admitted.
    cmReservation* reservation(const char* id, int32_t start, int state = Reservation::WAITING, int mode = 0) {
        cmReservation* r = handMadeReservation(process, kSchedd,
                                               {.id = id,
                                                .start = start,
                                                .lead = 60,
                                                .state = state,
                                                .mode = mode | Reservation::RESERVATION_FIRM_BINDING});
        made.push_back(r);
        return r;
    }
    // An hourly recurring reservation of 30 minutes on node1, its occurrence 0 the first full
    // hour after kStart.
    cmReservation* hourly(const char* id) {
        RecurringSchedule every(string("0 * * * *"), kStart);
        cmReservation* r = reservation(id, static_cast<int32_t>(every.timeAtIndex(0)));
        r->reservation_type = Reservation::RESERVATION_RECURRING;
        r->schedule = every;
        r->addMachine(nodes[0]);
        return r;
    }
    int32_t at_index(cmReservation* r, int n) { return static_cast<int32_t>(r->schedule.timeAtIndex(n)); }
    bool admit(cmReservation* r, bool resync) {
        bool out = false;
        underQueues([&] { out = enqueue_reservation(r, resync); });
        return out;
    }
    void next(const std::string& id, bool same = false) {
        underQueues([&] { processRecurringReservation(string(id.c_str()), same); });
    }
    // The current occurrence, read under "Update Queues".
    cmReservation* current(cmReservation* r) {
        cmReservation* occ = nullptr;
        underQueues([&] { occ = dynamic_cast<cmReservation*>(r->first_occurrence); });
        return occ;
    }
    static int stateOf(Reservation* r) {
        r->readLock("Occurrences::stateOf");
        const int s = r->state;
        r->unLock("Occurrences::stateOf");
        return s;
    }
    static std::vector<std::string> names(Reservation* r) {
        std::vector<std::string> out;
        for (int i = 0; i < r->reserved_nodes.size(); i++) out.push_back(r->reserved_nodes[i].c_str());
        return out;
    }
    // Moves the clock to the absolute time t once the queues are idle, then waits for cond.
    bool when(int32_t t, const std::function<bool()>& cond) { return timersAt(process, clock, t, cond, kWaitMs); }
    void arm() {
        for (TimeDelayQueue* q : queues()) q->update_interval(1000);
    }

    ManualClock clock{kStartMs};
    cmJob* j = nullptr;
    std::vector<cmMachine*> nodes;
    std::vector<cmReservation*> made;
};

}  // namespace

// Admitted new, an hourly reservation starts with occurrence 0; each occurrence runs setup,
// start and end on the timers and is followed by the next, a copy named "<id>.<n>" on the
// reservation's own machine, the reservation back in WAITING with one update more each time.
TEST_F(Occurrences, AnHourlyReservationRunsOneOccurrenceAfterTheOther) {
    cmReservation* r = hourly(kRid);
    const int updates = r->update_count;
    ScopedCapture cap(kLines);
    EXPECT_FALSE(admit(r, false));
    EXPECT_TRUE(indexed(kRid));
    cmReservation* occ = current(r);
    ASSERT_NE(occ, nullptr);
    EXPECT_TRUE(occ->is_occurrence);
    EXPECT_EQ(occ->id, string("schedd.example.1.r.0"));
    EXPECT_EQ(occ->start_time, at_index(r, 0));
    EXPECT_EQ(ids(process.ReservationSetupQueue), std::vector<std::string>{"schedd.example.1.r.0"});
    EXPECT_EQ(r->update_count, updates + 1);

    arm();
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        const std::string name = std::string(kRid) + "." + std::to_string(k);
        occ = current(r);
        ASSERT_EQ(occ->id, string(name.c_str()));
        EXPECT_EQ(occ->occurrence_id, k);
        EXPECT_EQ(names(occ), std::vector<std::string>{"node1"});
        EXPECT_EQ(occ->resnodespath.count(), 1);
        // One queue's firing at a time: a queue armed during a move waits for the next one.
        ASSERT_TRUE(when(at_index(r, k) - 60, [&] {
            return stateOf(occ) == Reservation::SETUP && on(process.ReservationStartQueue, name);
        })) << cap->all();
        ASSERT_TRUE(when(at_index(r, k), [&] { return stateOf(occ) == Reservation::ACTIVE; })) << cap->all();
        ASSERT_TRUE(when(at_index(r, k) + 1800, [&] {
            cmReservation* now = current(r);
            return now && now->occurrence_id == k + 1;
        })) << cap->all();
        EXPECT_EQ(stateOf(occ), Reservation::COMPLETE);
        EXPECT_EQ(stateOf(r), Reservation::WAITING);
        EXPECT_EQ(r->update_count, updates + 2 + k);
        cmReservation* following = current(r);
        EXPECT_EQ(following->start_time, at_index(r, k + 1));
        EXPECT_EQ(stateOf(following), Reservation::WAITING);
        EXPECT_TRUE(has(cap->all(), "RES: processRecurringReservation: Create a new occurrence schedd.example.1.r." +
                                        std::to_string(k + 1) + " .\n"));
        EXPECT_TRUE(waitUntil([&] { return on(process.ReservationSetupQueue, std::string(following->id.c_str())); },
                              kWaitMs));
    }
    EXPECT_TRUE(indexed(kRid));
    EXPECT_EQ(count(cap->all(), "enqueue to cm::thecm->reservationsetupqueue Successful."), 3);
}

// The next occurrence from "<id>.4": cancelled numbers skipped, the expiration, a schedule with
// no further start, the same number again, and the ids that make nothing.
TEST_F(Occurrences, TheNextOccurrenceSkipsCancelledNumbersAndStopsAtTheEnd) {
    struct Case {
        const char* name;
        std::vector<int> cancelled;
        int expiration;   // -1 none, else the start of that occurrence plus 10 s (-2: exactly occurrence 5)
        bool same;
        int made;         // the occurrence made, -1 none: the reservation finished
    } cases[] = {
        {"next", {}, -1, false, 5},
        {"skip5and6", {5, 6}, -1, false, 7},
        {"expiresAfter4", {}, 4, false, -1},
        {"expiresAt5", {}, -2, false, 5},
        {"same", {}, -1, true, 4},
    };
    ScopedCapture cap(kLines);
    int n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "schedd.example." + std::to_string(n++) + ".r";
        cmReservation* r = hourly(id.c_str());
        for (int x : c.cancelled) r->canceled_occurrences.insert(x);
        if (c.expiration >= 0) r->expiration = at_index(r, c.expiration) + 10;
        if (c.expiration == -2) r->expiration = at_index(r, 5);
        UserRec* user = r->user_rec;
        const int counted = user->cur_total_reservations;
        ASSERT_FALSE(admit(r, false));
        const int updates = r->update_count;
        next(id + ".4", c.same);
        cmReservation* occ = current(r);
        if (c.made >= 0) {
            EXPECT_EQ(occ->id, string((id + "." + std::to_string(c.made)).c_str()));
            EXPECT_EQ(occ->start_time, at_index(r, c.made));
            EXPECT_TRUE(on(process.ReservationSetupQueue, id + "." + std::to_string(c.made)));
            EXPECT_EQ(stateOf(r), Reservation::WAITING);
            EXPECT_EQ(r->update_count, updates + 1);
            EXPECT_EQ(user->cur_total_reservations, counted);
            continue;
        }
        EXPECT_EQ(occ->id, string((id + ".0").c_str())) << "no occurrence made";
        EXPECT_EQ(stateOf(r), Reservation::COMPLETE);
        EXPECT_EQ(r->update_count, updates + 1);
        EXPECT_EQ(r->HistoryPendingOccurrences.size(), 0);
        EXPECT_TRUE(on(process.ReservationRemoveQueue, id));
        EXPECT_EQ(user->cur_total_reservations, counted - 1);
        // One remove interval later it leaves the index, its counts lowered only once.
        arm();
        ASSERT_TRUE(when(kStart + 60, [&] { return !indexed(id.c_str()); })) << cap->all();
        EXPECT_EQ(user->cur_total_reservations, counted - 1);
        for (TimeDelayQueue* q : queues()) q->update_interval(0);
    }

    // The same number made again while the old copy still waits on the setup queue: the new
    // copy compares equal to it there and is not entered.
    cmReservation* twice = hourly("schedd.example.30.r");
    ASSERT_FALSE(admit(twice, false));
    next("schedd.example.30.r.0", true);
    cmReservation* zero = current(twice);
    EXPECT_TRUE(has(cap->all(),
                    "RES: processRecurringReservation: New occurrence schedd.example.30.r.0 enqueue to "
                    "cm::thecm->reservationsetupqueu Failed!\n"));
    const std::vector<std::string> waiting = ids(process.ReservationSetupQueue);
    EXPECT_EQ(std::count(waiting.begin(), waiting.end(), "schedd.example.30.r.0"), 1);

    // Nothing for an id without a number, an unknown id, or a reservation without a schedule.
    cmReservation* plain = reservation("schedd.example.31.r", kStart + 600);
    ASSERT_FALSE(admit(plain, false));
    const std::string before = cap->all();
    next("schedd.example.30.r");
    next("nobody.example.1.r.2");
    next("schedd.example.31.r.2");
    EXPECT_EQ(current(twice), zero);
    EXPECT_EQ(plain->first_occurrence, nullptr);
    EXPECT_EQ(stateOf(twice), Reservation::WAITING);
    EXPECT_EQ(stateOf(plain), Reservation::WAITING);
    EXPECT_FALSE(has(cap->all().substr(before.size()), "Create a new occurrence"));
}

// The end of the schedule: an occurrence whose schedule has no start after it finishes the
// reservation as its expiration would, rather than leaving it WAITING with nothing to run.
TEST_F(Occurrences, AScheduleWithoutAFurtherStartFinishesTheReservation) {
    cmReservation* r = hourly(kRid);
    UserRec* user = r->user_rec;
    const int counted = user->cur_total_reservations;
    ASSERT_FALSE(admit(r, false));
    // The 30th of February: a schedule that reads but never starts again.
    ASSERT_EQ(r->schedule.setCrontab(string("0 0 30 2 *")), 0);
    ASSERT_EQ(r->schedule.timeAtIndex(1), -1);
    next(std::string(kRid) + ".0");
    EXPECT_EQ(stateOf(r), Reservation::COMPLETE);
    EXPECT_TRUE(on(process.ReservationRemoveQueue, kRid));
    EXPECT_EQ(r->HistoryPendingOccurrences.size(), 0);
    EXPECT_EQ(user->cur_total_reservations, counted - 1);
    EXPECT_EQ(current(r)->occurrence_id, 0);
}

// A new occurrence takes the machines the backfill timeline holds for its start (an alternate),
// else the reservation's own.
TEST_F(Occurrences, ANewOccurrenceTakesTheMachinesOfItsAllocation) {
    cmReservation* r = hourly(kRid);
    ASSERT_FALSE(admit(r, false));
    auto* held = new ReservationAllocation(r);
    held->startTime = at_index(r, 5);
    held->addMachine(nodes[1]);
    underQueues([&] { process.resource_allocations.insert(held); });
    next(std::string(kRid) + ".4");
    cmReservation* occ = current(r);
    EXPECT_EQ(occ->occurrence_id, 5);
    EXPECT_EQ(names(occ), std::vector<std::string>{"node2"});
    EXPECT_EQ(occ->resnodespath.count(), 1);
    next(std::string(kRid) + ".5");
    EXPECT_EQ(names(current(r)), std::vector<std::string>{"node1"});
    underQueues([&] {
        process.resource_allocations.clear();
        delete held;
    });
}

// The admission by the state of the current occurrence, its modes and resync: the timer and
// index it enters, the modes it keeps, the result and the mode mails.
TEST_F(Occurrences, AdmissionPutsTheOccurrenceOnTheTimerOfItsStateAndClearsModes) {
    struct Case {
        int state;
        int mode;
        bool resync;
        int setup;  // setup time relative to now
        TimeDelayQueue* queue;
        bool active;
        int mode_after;
        bool result;
    } cases[] = {
        {Reservation::WAITING, Reservation::RESERVATION_SHARED, false, -100, &process.ReservationSetupQueue, false,
         Reservation::RESERVATION_SHARED, false},
        {Reservation::WAITING, Reservation::RESERVATION_SHARED, true, 100, &process.ReservationSetupQueue, false,
         Reservation::RESERVATION_SHARED, false},
        {Reservation::WAITING, kBoth, true, -100, &process.ReservationSetupQueue, false, 0, true},
        {Reservation::SETUP, kBoth, true, 100, &process.ReservationStartQueue, false, 0, true},
        {Reservation::ACTIVE, kBoth, true, -100, &process.ReservationEndQueue, true, 0, true},
        {Reservation::ACTIVE_SHARED, kBoth, true, -100, &process.ReservationEndQueue, true,
         Reservation::RESERVATION_SHARED, true},
        {Reservation::CANCEL, kBoth, true, -100, nullptr, false, kBoth, false},
        {Reservation::COMPLETE, kBoth, true, -100, nullptr, false, kBoth, false},
    };
    int n = 40;
    for (const Case& c : cases) {
        const std::string id = "schedd.example." + std::to_string(n++) + ".r";
        SCOPED_TRACE(id + " " + reservation_state(c.state));
        cmReservation* r = reservation(id.c_str(), kStart + c.setup + 60, c.state, c.mode);
        ScopedCapture cap(kLines);
        EXPECT_EQ(admit(r, c.resync), c.result) << cap->all();
        EXPECT_TRUE(indexed(id.c_str()));
        for (TimeDelayQueue* q : queues()) EXPECT_EQ(on(*q, id), q == c.queue);
        EXPECT_EQ(inActive(r), c.active);
        EXPECT_EQ(r->mode & kBoth, c.mode_after);
        EXPECT_EQ(count(cap->all(), "void cmReservation::modeResetMail(int)"), c.result ? 1 : 0);
        if (c.result) {
            EXPECT_TRUE(has(cap->all(), "reservation " + id + ", mode " + std::to_string(c.mode | 4) + ".\n"));
        }
        EXPECT_EQ(has(cap->all(), "String cmReservation::preemptInvadingSteps()"), c.active);
        if (c.active) {
            EXPECT_TRUE(inOrder(cap->all(), {"preemptInvadingSteps", "has been added to active_reservation_path",
                                             "has been added to reservationendqueue"}));
        }
        if (c.state == Reservation::ACTIVE) {
            EXPECT_TRUE(inOrder(cap->all(), {"Disabling REMOVE_ON_IDLE mode for reservation " + id + " in ACTIVE",
                                             "Disabling SHARED mode for reservation " + id + " in ACTIVE"}));
        }
    }

    // Already in the index: the duplicate line, and the timer all the same.
    cmReservation* again = reservation("schedd.example.60.r", kStart + 600);
    string key = again->id;
    ASSERT_EQ(process.global_reservation_path.enqueue(again, &key), 1);
    ScopedCapture cap(kLines);
    EXPECT_FALSE(admit(again, false));
    EXPECT_TRUE(has(cap->all(),
                    "RES:bool enqueue_reservation(cmReservation*, bool): Reservation schedd.example.60.r is already on "
                    "global_reservation_path.\n"));
    EXPECT_TRUE(on(process.ReservationSetupQueue, "schedd.example.60.r"));
}

// A recurring copy re-created from its daemon: a cancelled current number moves on to the next
// uncancelled one, on the alternate's machines at an alternate time; an uncancelled one keeps
// its occurrence object; one whose next number starts after the expiration is admitted nowhere.
TEST_F(Occurrences, ARecreatedRecurringReservationKeepsOrMovesItsOccurrence) {
    cmReservation* moved = hourly("schedd.example.70.r");
    ASSERT_EQ(moved->createFirstOccurrence(2), 0);
    moved->canceled_occurrences.insert(2);
    Vector<string> alternate(0, 5);
    alternate.insert(string("node2"));
    moved->addAlternate(at_index(moved, 3), alternate);
    EXPECT_FALSE(admit(moved, true));
    cmReservation* occ = current(moved);
    EXPECT_EQ(occ->id, string("schedd.example.70.r.3"));
    EXPECT_EQ(occ->start_time, at_index(moved, 3));
    EXPECT_EQ(names(occ), std::vector<std::string>{"node2"});
    EXPECT_TRUE(on(process.ReservationSetupQueue, "schedd.example.70.r.3"));

    cmReservation* kept = hourly("schedd.example.71.r");
    ASSERT_EQ(kept->createFirstOccurrence(2), 0);
    Reservation* same = kept->first_occurrence;
    const int updates = kept->update_count;
    EXPECT_FALSE(admit(kept, true));
    EXPECT_EQ(kept->first_occurrence, same);
    EXPECT_EQ(kept->update_count, updates);
    EXPECT_TRUE(on(process.ReservationSetupQueue, "schedd.example.71.r.2"));

    cmReservation* expired = hourly("schedd.example.72.r");
    ASSERT_EQ(expired->createFirstOccurrence(2), 0);
    expired->canceled_occurrences.insert(2);
    expired->expiration = at_index(expired, 2) + 10;
    ScopedCapture cap(kLines);
    EXPECT_FALSE(admit(expired, true));
    EXPECT_TRUE(has(cap->all(),
                    "RES:bool enqueue_reservation(cmReservation*, bool): Error in create Reservation "
                    "schedd.example.72.r first occurrence.\n"));
    EXPECT_FALSE(indexed("schedd.example.72.r"));
    for (TimeDelayQueue* q : queues()) EXPECT_FALSE(on(*q, "schedd.example.72.r.2"));
}

// Steps orphaned because their reservation was unknown are bound when it is admitted, one
// asking for the reservation and one for its occurrence 3, each reported once; the queue dumps
// around the binding appear only with the queue category on.
TEST_F(Occurrences, OrphanedStepsAreBoundWhenTheirReservationIsAdmitted) {
    for (bool dumps : {false, true}) {
        SCOPED_TRACE(dumps);
        const std::string id = dumps ? "schedd.example.81.r" : "schedd.example.80.r";
        cmStep* whole = step(j, dumps ? "2" : "0");
        whole->requested_reservation_id = id.c_str();
        add(whole);
        cmStep* third = step(j, dumps ? "3" : "1");
        third->requested_reservation_id = (id + ".3").c_str();
        add(third);
        ASSERT_TRUE(inIndex(process.orphanPath(), whole));
        ASSERT_TRUE(inIndex(process.orphanPath(), third));
        const size_t reported = daemon.received(126).size();

        cmReservation* r = hourly(id.c_str());
        ScopedCapture cap(kLines | (dumps ? D_LIMITS : 0));
        EXPECT_FALSE(admit(r, false));
        for (cmStep* s : {whole, third}) {
            EXPECT_FALSE(inIndex(process.orphanPath(), s));
            EXPECT_TRUE(inIndex(r->reswaitpath, s));
            EXPECT_TRUE(s->requested_reservation_id.empty());
            EXPECT_TRUE(has(cap->all(), "RES:bool enqueue_reservation(cmReservation*, bool): Step " +
                                            std::string(s->id().c_str()) + " has been removed from the orphanpath.\n"));
        }
        EXPECT_EQ(whole->reservation_id.get(), string(id.c_str()));
        EXPECT_EQ(third->reservation_id.get(), string((id + ".3").c_str()));
        ASSERT_TRUE(daemon.waitFor(126, reported + 2, kWaitMs));
        EXPECT_EQ(count(cap->all(), "Binding step"), dumps ? 4 : 0);
        EXPECT_EQ(has(cap->all(), "\tQueues before dequeue step:\n"), dumps);
        EXPECT_EQ(has(cap->all(), "\tQueues after enqueue step:\n"), dumps);
    }
}
