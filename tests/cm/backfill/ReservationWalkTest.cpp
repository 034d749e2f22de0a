// The reservation walk of the backfill pass, through the whole pass: idle REMOVE_ON_IDLE
// reservations cancelled and removed (a recurring one losing its active occurrence only), idle
// SHARED ones opened to other steps, the others left; the orders the owning job-queue daemon (a
// scripted one on loopback) receives; the second walk of the preempted steps once reserved
// resources were freed; the deadline; and readers of the active reservations meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/LogText.h"
#include "support/ReservationFixture.h"
#include "support/ScheddPeerSteps.h"
#include "support/SpaceTable.h"
#include "support/Waiting.h"
#include "thread/Clock.h"

namespace {

constexpr int64_t kStartMs = 1700000000000LL;
constexpr int32_t kStart = 1700000000;
constexpr int kWaitMs = 20000;
constexpr uint64_t kLines = D_ALWAYS | D_RESERVATION | D_SCHED | D_COMMAND | D_LIMITS | D_LOCK;
constexpr int kShared = Reservation::RESERVATION_SHARED;
constexpr int kIdle = Reservation::RESERVATION_REMOVE_ON_IDLE;

const char* const kRemoved =
    "RES: REMOVE_ON_IDLE: Reservation %s has been removed from the reservationendqueue and "
    "active_reservation_path.\n";

std::string line(const char* format, const std::string& id) {
    std::string out = format;
    out.replace(out.find("%s"), 2, id);
    return out;
}

// The backfill scheduler of BackfillPeerSteps, its job-queue daemon scripted on loopback, a
// manual clock at kStart (the reservations' times are absolute) and a remove-completed interval
// of 60 s. Reservations are made by hand, counted, and admitted.
class ReservationWalk : public BackfillPeerSteps {
protected:
    ReservationWalk() : BackfillPeerSteps({3, 124, 125, 126}) {}

    void SetUp() override {
        BackfillPeerSteps::SetUp();
        Clock::set(&clock);
        process.InactiveQueue.delay = 60;
    }
    void TearDown() override {
        emptyReservationTimers(process, true);
        deactivateReservations(process, made);
        // The bound steps leave their reservations while these are still known.
        BackfillPeerSteps::TearDown();
        for (cmReservation* r : made) dropReservation(process, r);
        Clock::set(nullptr);
    }

    // An active reservation of ann from a minute before now for 30 minutes, holding `hosts`,
    // admitted.
    cmReservation* active(const std::string& id, int mode, int state = Reservation::ACTIVE,
                          const std::vector<cmMachine*>& hosts = {}) {
        cmReservation* r = handMadeReservation(process, kSchedd,
                                               {.id = id.c_str(),
                                                .start = kStart - 60,
                                                .lead = 60,
                                                .state = state,
                                                .mode = mode | Reservation::RESERVATION_FIRM_BINDING});
        made.push_back(r);
        for (cmMachine* m : hosts) r->addMachine(m);
        EXPECT_FALSE(admitReservation(process, r));
        return r;
    }
    // A step of the job, idle, entered into the queues; `reservation`: the one it asks for;
    // `ownMachine`: its one node on a machine of its own that can run one step of its class.
    cmStep* idle(const std::string& name, cmReservation* reservation, bool ownMachine) {
        cmStep* s = step(j, name.c_str());
        if (reservation) s->requested_reservation_id = reservation->id;
        cmMachine* m = nullptr;
        if (ownMachine) {
            m = machine(("exec" + name + ".example").c_str());
            placeOn(s, m);
        }
        add(s);
        if (m) {
            m->writeLockMachine("ReservationWalk::idle");
            m->max_starters = 1;
            m->get_runclass(s->class_rec)->max = 1;
            m->releaseMachine("ReservationWalk::idle");
        }
        return s;
    }
    // A step bound to the reservation, waiting; `running`: moved to Running.
    cmStep* bound(cmReservation* r, const std::string& name, bool running) {
        cmStep* s = idle(name, r, running);
        EXPECT_EQ(s->reservation_id.get(), r->id);
        if (running) moveTo(s, Step::RUNNING);
        return s;
    }

    // One whole backfill pass, as the dispatch thread runs it.
    void pass() { hard->do_dispatching(); }

    bool inActive(cmReservation* r) { return isActiveReservation(process, r); }
    static bool on(TimeDelayQueue& q, const std::string& id) { return queuesReservation(q, id); }
    using QueuedSteps::stateOf;
    static int stateOf(Reservation* r) {
        r->readLock("ReservationWalk::stateOf");
        const int s = r->state;
        r->unLock("ReservationWalk::stateOf");
        return s;
    }
    static int updatesOf(Reservation* r) {
        r->readLock("ReservationWalk::updatesOf");
        const int n = r->update_count;
        r->unLock("ReservationWalk::updatesOf");
        return n;
    }
    bool quiet() { return schedd->scheddQueue()->waitIdle(kWaitMs); }
    // The reservations the daemon received whole (124), decoded.
    std::vector<std::pair<std::string, int>> changeOrders() {
        std::vector<std::pair<std::string, int>> out;
        for (const ScriptedPeer::Request& q : daemon.received(124)) {
            Reservation got;
            EXPECT_TRUE(got.route(*q.bodyStream()));
            out.emplace_back(got.id.c_str(), got.state);
        }
        return out;
    }

    ManualClock clock{kStartMs};
    std::vector<cmReservation*> made;
};

}  // namespace

// Each reservation by its modes, its state and its bound steps after the walk: removed
// (cancelled, off the active path and the start and end timers, on the remove timer, its
// daemon told with a remove order), shared (ACTIVE_SHARED once, one update more, its daemon
// sent the whole reservation) or left; the pass's walk answers whether it freed anything.
TEST_F(ReservationWalk, EachReservationIsRemovedSharedOrLeftByItsModesAndSteps) {
    enum Outcome { LEFT, REMOVED, SHARED };
    struct Case {
        const char* name;
        int mode;
        int state;
        bool waiting;  // a bound step that waits (and cannot start: no machine)
        bool running;  // a bound step that runs
        Outcome outcome;
    } cases[] = {
        {"idleNoSteps", kIdle, Reservation::ACTIVE, false, false, REMOVED},
        {"idleRunning", kIdle, Reservation::ACTIVE, false, true, LEFT},
        {"idleWaiting", kIdle, Reservation::ACTIVE, true, false, LEFT},
        {"sharedNoSteps", kShared, Reservation::ACTIVE, false, false, SHARED},
        {"sharedRunningOnly", kShared, Reservation::ACTIVE, false, true, SHARED},
        {"sharedWaiting", kShared, Reservation::ACTIVE, true, true, LEFT},
        {"alreadyShared", kShared, Reservation::ACTIVE_SHARED, false, false, LEFT},
        {"bothNoSteps", kShared | kIdle, Reservation::ACTIVE, false, false, REMOVED},
        {"bothRunning", kShared | kIdle, Reservation::ACTIVE, false, true, SHARED},
        {"neither", 0, Reservation::ACTIVE, false, false, LEFT},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "schedd.example." + std::to_string(100 + n++) + ".r";
        cmReservation* r = active(id, c.mode, c.state);
        if (c.waiting) bound(r, "w" + std::to_string(n), false);
        if (c.running) bound(r, "r" + std::to_string(n), true);
        ASSERT_TRUE(quiet());
        const size_t changes = daemon.received(124).size();
        const size_t removes = daemon.received(125).size();
        const int updates = updatesOf(r);
        ASSERT_TRUE(inActive(r));

        ScopedCapture cap(kLines);
        pass();
        const std::string text = cap->all();
        ASSERT_TRUE(quiet());

        EXPECT_TRUE(has(text, std::string("do_dispatching_reservation: Exiting(") + (c.outcome == LEFT ? "0" : "1") +
                                  ")\n"))
            << text;
        EXPECT_EQ(has(text, "RES: Calling do_dispatching for reservation " + id + " with 1 steps\n"), c.waiting)
            << text;
        EXPECT_EQ(has(text, line("RES: Reservation %s with REMOVE_ON_IDLE mode set is now idle and will be removed.\n",
                                 id)),
                  c.outcome == REMOVED)
            << text;
        EXPECT_EQ(has(text, line("RES: Reservation %s with SHARED mode set has no more schedulable steps and will be "
                                 "shared.\n",
                                 id)),
                  c.outcome == SHARED)
            << text;
        switch (c.outcome) {
        case REMOVED:
            EXPECT_FALSE(inActive(r));
            EXPECT_EQ(stateOf(r), Reservation::CANCEL);
            EXPECT_FALSE(on(process.ReservationStartQueue, id));
            EXPECT_FALSE(on(process.ReservationEndQueue, id));
            EXPECT_TRUE(on(process.ReservationRemoveQueue, id));
            EXPECT_EQ(updatesOf(r), updates + 1);
            EXPECT_TRUE(inOrder(text, {line(kRemoved, id),
                                       line("RES: REMOVE_ON_IDLE: the state of Reservation %s has been changed to "
                                            "CANCEL.\n",
                                            id)}))
                << text;
            ASSERT_TRUE(daemon.waitFor(125, removes + 1, kWaitMs));
            EXPECT_EQ(orderedSteps(125).back(), id);
            EXPECT_EQ(daemon.received(124).size(), changes);
            break;
        case SHARED: {
            EXPECT_TRUE(inActive(r));
            EXPECT_EQ(stateOf(r), Reservation::ACTIVE_SHARED);
            EXPECT_EQ(updatesOf(r), updates + 1);
            EXPECT_TRUE(has(text, "RES: void Reservation::incrementReservationUpdateCount(): Attempting to lock "
                                  "Reservation " +
                                      id + " for write"))
                << text;
            ASSERT_TRUE(daemon.waitFor(124, changes + 1, kWaitMs));
            const auto sent = changeOrders().back();
            EXPECT_EQ(sent.first, id);
            EXPECT_EQ(sent.second, Reservation::ACTIVE_SHARED);
            EXPECT_EQ(daemon.received(125).size(), removes);
            break;
        }
        case LEFT:
            EXPECT_TRUE(inActive(r));
            EXPECT_EQ(stateOf(r), c.state);
            EXPECT_EQ(updatesOf(r), updates);
            EXPECT_EQ(daemon.received(124).size(), changes);
            EXPECT_EQ(daemon.received(125).size(), removes);
            break;
        }

        // A second pass finds nothing more to free in it.
        ScopedCapture again(kLines);
        pass();
        EXPECT_FALSE(has(again->all(), id + " with REMOVE_ON_IDLE")) << again->all();
        EXPECT_FALSE(has(again->all(), id + " with SHARED")) << again->all();
        EXPECT_EQ(updatesOf(r), updates + (c.outcome == LEFT ? 0 : 1));
    }
}

// Freed reservations make the pass walk the preempted steps again, after its line; without a
// preempted step, or with nothing freed, the second walk is not made.
TEST_F(ReservationWalk, FreedResourcesSendThePassBackToThePreemptedSteps) {
    const std::string again = "BF PR: reserved resources have been freed - reconsidering preempted steps.\n";
    {
        active("schedd.example.1.r", kIdle);
        ScopedCapture cap(kLines);
        pass();
        EXPECT_TRUE(has(cap->all(), "do_dispatching_reservation: Exiting(1)\n")) << cap->all();
        EXPECT_FALSE(has(cap->all(), again)) << "no preempted step";
    }
    // Preempted by a step: it waits in the system-preempted queue, on its machine.
    cmStep* preempted = idle("p", nullptr, true);
    moveTo(preempted, Step::RUNNING);
    preempted->preemptingStepId = "schedd.example.1.q";
    moveTo(preempted, Step::PREEMPTED);
    ASSERT_EQ(inTree(process.systempreemptedpath), std::vector<cmStep*>{preempted});
    {
        ScopedCapture cap(kLines);
        pass();
        EXPECT_TRUE(has(cap->all(), "do_dispatching_reservation: Exiting(0)\n")) << cap->all();
        EXPECT_FALSE(has(cap->all(), again)) << "nothing freed";
    }
    active("schedd.example.2.r", kIdle);
    ScopedCapture cap(kLines);
    pass();
    const std::string text = cap->all();
    EXPECT_TRUE(inOrder(text, {"BF PR: total preempted job steps = 1\n", "do_dispatching(BTreeManager): Exiting(1)\n",
                               line(kRemoved, "schedd.example.2.r"), "do_dispatching_reservation: Exiting(1)\n", again,
                               "BF PR: total preempted job steps = 1\n",
                               "do_dispatching(BTreeManager): Entered\n", "Calling do_dispatching for globalwaitpath.\n"}))
        << text;
}

// A recurring REMOVE_ON_IDLE reservation whose active occurrence has no bound step loses that
// occurrence only: its number is recorded as cancelled in both records, the occurrence is
// cancelled and removed with the remove order reporting it, and the next one is set up.
TEST_F(ReservationWalk, ARecurringReservationLosesOnlyItsActiveOccurrence) {
    const std::string id = "schedd.example.7.r";
    RecurringSchedule every(string("0 * * * *"), kStart);
    // Hourly REMOVE_ON_IDLE reservations, occurrence 0 the first full hour after kStart.
    auto hourly = [&](const std::string& name) {
        cmReservation* h = handMadeReservation(process, kSchedd,
                                               {.id = name.c_str(),
                                                .start = static_cast<int32_t>(every.timeAtIndex(0)),
                                                .lead = 60,
                                                .mode = kIdle | Reservation::RESERVATION_FIRM_BINDING});
        made.push_back(h);
        h->reservation_type = Reservation::RESERVATION_RECURRING;
        h->schedule = every;
        admitReservation(process, h);
        return h;
    };
    cmReservation* r = hourly(id);
    // Its occurrence will be active while the reservation itself has left the index.
    cmReservation* lost = hourly("schedd.example.8.r");
    auto current = [&](cmReservation* of) {
        cmReservation* occ = nullptr;
        underQueues([&] { occ = dynamic_cast<cmReservation*>(of->first_occurrence); });
        return occ;
    };
    cmReservation* orphan = current(lost);
    ASSERT_NE(orphan, nullptr);
    cmReservation* occ = current(r);
    ASSERT_NE(occ, nullptr);
    occ->get_ref(nullptr);
    ASSERT_EQ(occ->occurrence_id, 0);

    // The timers take the occurrence to ACTIVE at its start.
    for (TimeDelayQueue* q : reservationTimers(process)) q->update_interval(1000);
    const int32_t start = static_cast<int32_t>(every.timeAtIndex(0));
    for (int32_t t : {start - 60, start}) {
        for (TimeDelayQueue* q : reservationTimers(process)) q->wait_till_inactive();
        ASSERT_TRUE(advance_and_settle(clock, static_cast<int>((t - static_cast<int32_t>(Clock::time())) * 1000)));
    }
    ASSERT_TRUE(waitUntil([&] { return stateOf(occ) == Reservation::ACTIVE && inActive(occ) && inActive(orphan); },
                          kWaitMs));
    for (TimeDelayQueue* q : reservationTimers(process)) {
        q->update_interval(0);
        q->wait_till_inactive();
    }
    ASSERT_TRUE(quiet());
    const size_t removes = daemon.received(125).size();
    string lostKey = lost->id;
    ASSERT_EQ(process.global_reservation_path.dequeue(&lostKey), 1);

    ScopedCapture cap(kLines);
    pass();
    const std::string text = cap->all();
    EXPECT_TRUE(has(text, line("RES: Reservation %s with REMOVE_ON_IDLE mode set is now idle and will be removed.\n",
                               id)))
        << text;
    EXPECT_TRUE(has(text, line(kRemoved, id + ".0"))) << text;
    EXPECT_TRUE(has(text, "do_dispatching_reservation: Exiting(1)\n")) << text;
    EXPECT_FALSE(inActive(occ));
    EXPECT_EQ(stateOf(occ), Reservation::CANCEL);
    EXPECT_TRUE(on(process.ReservationRemoveQueue, id + ".0"));
    ASSERT_EQ(r->canceled_occurrences.size(), 1);
    EXPECT_EQ(r->canceled_occurrences[0], 0);
    ASSERT_EQ(occ->canceled_occurrences.size(), 1);
    EXPECT_EQ(occ->canceled_occurrences[0], 0);
    ASSERT_EQ(occ->HistoryPendingOccurrences.size(), 1);
    EXPECT_EQ(occ->HistoryPendingOccurrences[0], 0);
    ASSERT_TRUE(daemon.waitFor(125, removes + 1, kWaitMs));
    EXPECT_EQ(orderedSteps(125).back(), id + ".0");

    cmReservation* next = current(r);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->occurrence_id, 1);
    EXPECT_EQ(next->start_time, every.timeAtIndex(1));
    EXPECT_TRUE(on(process.ReservationSetupQueue, id + ".1"));
    EXPECT_EQ(stateOf(r), Reservation::WAITING);
    EXPECT_NE(stateOf(r), Reservation::CANCEL) << "the reservation itself stays";
    occ->rel_ref(nullptr);

    // Without its reservation in the index an active occurrence is passed over without a line.
    EXPECT_FALSE(has(text, "schedd.example.8.r with ")) << text;
    EXPECT_FALSE(has(text, "schedd.example.8.r.0 with ")) << text;
    EXPECT_TRUE(inActive(orphan));
    EXPECT_EQ(stateOf(orphan), Reservation::ACTIVE);
}

// A deadline already passed: the one line for "reservation steps", no reservation examined,
// false; the pass's own deadline line for the walk's queues.
TEST_F(ReservationWalk, APassedDeadlineExaminesNoReservation) {
    cmReservation* r = active("schedd.example.1.r", kIdle);
    active("schedd.example.2.r", kIdle);
    GnConfig::this_cluster->negotiator_cycle_time_limit = 5;
    time_t deadline = kStart - 1;
    bool freed = true;
    ScopedCapture cap(kLines);
    underQueues([&] {
        gn_lock_write(process.serverpath.lock, "test", "serverpath");
        freed = hard->do_dispatching_reservation(deadline);
        gn_lock_release(process.serverpath.lock, "test", "serverpath");
    });
    GnConfig::this_cluster->negotiator_cycle_time_limit = 0;
    EXPECT_FALSE(freed);
    EXPECT_EQ(count(cap->all(), "Exceeded NEGOTIATOR_CYCLE_TIME_LIMIT of 5, ending this dispatching cycle without "
                                "examining steps in the reservation steps queue.\n"),
              1)
        << cap->all();
    EXPECT_FALSE(has(cap->all(), "REMOVE_ON_IDLE")) << cap->all();
    EXPECT_TRUE(inActive(r));
    EXPECT_EQ(stateOf(r), Reservation::ACTIVE);
}

// Readers of the active reservations (a machine's overlap query, a reservation request) walk
// the path under its read lock while the pass removes idle reservations from it: each walk
// sees a whole tree of known reservations, and the removals end with the path empty.
TEST_F(ReservationWalk, ReadersOfTheActivePathMeetAWholeTreeWhileReservationsAreRemoved) {
    std::set<std::string> ids;
    for (int k = 0; k < 12; k++) {
        const std::string id = "schedd.example." + std::to_string(200 + k) + ".r";
        active(id, kIdle);
        ids.insert(id);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> walks{0};
    std::atomic<int> strangers{0};
    std::thread reader([&] {
        static const char* const fn = "ReservationWalk::reader";
        BTreeManager<cmReservation, cmReservation>& path = process.active_reservation_path;
        while (!stop.load()) {
            gn_lock_read(path.lock, fn, "active_reservation_path.lock");
            SimpleVector<BT_Path::PList> own(0, 5);
            int seen = 0;
            for (void* e = path.path.locate_first(own); e; e = path.path.locate_next(own)) {
                if (!ids.count(static_cast<cmReservation*>(e)->id.c_str())) strangers++;
                if (++seen > 12) break;
            }
            if (seen > 12) strangers++;
            gn_lock_release(path.lock, fn, "active_reservation_path.lock");
            walks++;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return walks.load() > 0; }, kWaitMs));
    pass();
    const int during = walks.load();
    ASSERT_TRUE(waitUntil([&] { return walks.load() > during; }, kWaitMs));
    stop = true;
    reader.join();
    EXPECT_EQ(strangers.load(), 0);
    EXPECT_EQ(process.active_reservation_path.count(), 0);
    for (cmReservation* r : made) EXPECT_EQ(stateOf(r), Reservation::CANCEL) << r->id.c_str();
}

// Through whole passes: a step bound to a REMOVE_ON_IDLE reservation is started inside it on
// the reserved machine (its daemon receives the start order) while the reservation stays; once
// the step has ended the next pass removes the reservation.
TEST_F(ReservationWalk, AReservationIsRemovedByThePassAfterItsLastStepEnded) {
    cmMachine* reserved = onPath("node1.example");
    onPath("node2.example");
    cmReservation* r = active("schedd.example.9.r", kIdle, Reservation::ACTIVE, {reserved});
    cmStep* s = timed("0");
    s->requested_reservation_id = r->id;
    addNode(s, 1, 1);
    add(s);
    ASSERT_EQ(s->reservation_id.get(), r->id);
    ASSERT_EQ(r->reswaitpath.count(), 1);

    {
        ScopedCapture cap(kLines);
        pass();
        const std::string text = cap->all();
        EXPECT_TRUE(inOrder(text, {"RES: Calling do_dispatching for reservation schedd.example.9.r with 1 steps\n",
                                   "RES: scheduling inside reservation schedd.example.9.r\n",
                                   "do_dispatching_reservation: Exiting(0)\n"}))
            << text;
        EXPECT_FALSE(has(text, "REMOVE_ON_IDLE mode set is now idle")) << text;
        ASSERT_TRUE(daemon.waitFor(3, 1, kWaitMs)) << text;
    }
    EXPECT_EQ(orderedSteps(3), std::vector<std::string>{"schedd.example.1.0"});
    EXPECT_EQ(r->reswaitpath.count(), 0);
    EXPECT_EQ(r->resrunningstepspath.count(), 1);
    EXPECT_TRUE(s->usesMachine(reserved));
    EXPECT_EQ(s->first_machine, reserved);
    EXPECT_TRUE(inActive(r));
    EXPECT_EQ(stateOf(r), Reservation::ACTIVE);

    // The daemon's acknowledgement moves the step to Starting on the queue's thread.
    ASSERT_TRUE(waitUntil([&] { return stateOf(s) == Step::STARTING; }, kWaitMs));
    ASSERT_TRUE(quiet());
    terminate(s);
    EXPECT_EQ(r->resrunningstepspath.count(), 0);
    ScopedCapture cap(kLines);
    pass();
    EXPECT_TRUE(has(cap->all(), line(kRemoved, "schedd.example.9.r"))) << cap->all();
    EXPECT_FALSE(inActive(r));
    EXPECT_EQ(stateOf(r), Reservation::CANCEL);
    ASSERT_TRUE(daemon.waitFor(125, 1, kWaitMs));
    EXPECT_EQ(orderedSteps(125), std::vector<std::string>{"schedd.example.9.r"});
}

// With a negotiator interval of 0 a dispatch request runs the pending work at once, which takes
// "Update Queues": the request of a reservation entering the remove queue inside the pass waits
// until the pass has given that lock up, and then runs the work (here a received job).
TEST_F(ReservationWalk, TheRemovalsDispatchRequestRunsOnceThePassHasGivenTheQueuesUp) {
    ASSERT_EQ(process.Max_CM_cycle_delay.load(), 0);
    active("schedd.example.1.r", kIdle);
    // Held by the list alone.
    process.new_jobs_list.insert(makeJob("schedd.example.50"));
    ScopedCapture cap(kLines);
    pass();
    const std::string text = cap->all();
    EXPECT_EQ(process.new_jobs_list.size(), 0);
    EXPECT_TRUE(inOrder(text, {line(kRemoved, "schedd.example.1.r"), " LOCK: Queues lock was released for do_dispatching\n",
                               "cm::tapNegotiatorThread requests NEGOTIATOR CYCLE\n",
                               " LOCK: Update Queues lock was acquired for void cm::processPendingWork()\n"}))
        << text;
}
