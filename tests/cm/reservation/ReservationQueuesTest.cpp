// The four reservation queues: a reservation's life on the timers, the state guard, the end of
// the work under a negotiator interval of 0, occurrence copies and recurring masters, the order
// of each queue by its own due time, and the queues started by the central manager's own start.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "cm/model/GroupRec.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmReservation.h"
#include "cm/reservation/ReservationQueues.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/ConfigFile.h"
#include "support/DaemonChild.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/ReservationFixture.h"
#include "support/TempDir.h"
#include "support/TestScheduler.h"
#include "support/Waiting.h"
#include "thread/Clock.h"
#include "trans/Machine.h"

namespace {

constexpr int64_t kStartMs = 1700000000000LL;
constexpr int32_t kStart = 1700000000;
constexpr int kWaitMs = 20000;
constexpr uint64_t kLines = D_ALWAYS | D_RESERVATION | D_LIMITS | D_SCHED;

// The central manager of QueuedSteps with registered machines node1 to node3 (START true, one
// starter, one initiator of class "batch") in "serverpath", the default scheduler, a manual
// clock at kStart and a remove-completed interval of 60 s. Reservations are made by hand, as the
// make request makes them: counted (initializeCM) and in global_reservation_path.
class ReservationLife : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure(
            "node1: type = machine\n    START = TRUE\nnode2: type = machine\n    START = TRUE\n"
            "node3: type = machine\n    START = TRUE\n");
        Clock::set(&clock);
        process.scheduler = new TestScheduler;
        process.rescan_queue_interval = 60;
        process.Max_CM_cycle_delay = 30;
        process.InactiveQueue.delay = 60;
        schedd->writeLockMachine("ReservationLife::SetUp");
        schedd->cm_flags |= cmMachine::SCHEDD_UP;
        schedd->releaseMachine("ReservationLife::SetUp");
        j = job("schedd.example.1");
    }
    void TearDown() override {
        emptyReservationTimers(process);
        for (cmReservation* r : kept) {
            deactivateReservation(process, r);
            // An occurrence is in no index, and its id would find its reservation there.
            if (r->is_occurrence)
                r->rel_ref(nullptr);
            else
                dropReservation(process, r);
        }
        schedd->scheddQueue()->purgeAll();
        schedd->scheddQueue()->waitIdle(20000);
        emptyServerpath();
        for (cmMachine* m : registered) Machine::remove_machine(m);
        Clock::set(nullptr);
        QueuedSteps::TearDown();
    }

    std::vector<TimeDelayQueue*> queues() { return reservationTimers(process); }
    static Context* first(TimeDelayQueue& q) { return firstQueued(q); }
    static std::vector<std::string> ids(TimeDelayQueue& q) { return queuedIds(q); }
    // The counts of a queue and of global_reservation_path, under the locks their changes hold.
    static int queued(TimeDelayQueue& q) { return static_cast<int>(ids(q).size()); }
    int indexed() {
        int n = 0;
        underQueues([&] { n = process.global_reservation_path.count(); });
        return n;
    }
    void arm() {
        for (TimeDelayQueue* q : queues()) q->update_interval(1000);
    }

    // An idle step of one node on one machine.
    cmStep* idle(const char* name) {
        cmStep* s = step(j, name);
        addNode(s, 1);
        return add(s);
    }
    // A registered machine in "serverpath" that can run the step's class.
    cmMachine* node(const char* name, cmStep* s) {
        cmMachine* m = dynamic_cast<cmMachine*>(Machine::get_machine(name));
        EXPECT_NE(m, nullptr);
        machines.push_back(m);
        registered.push_back(m);
        m->writeLockMachine("ReservationLife::node");
        m->max_starters = 1;
        m->get_runclass(s->class_rec)->max = 1;
        EXPECT_EQ(process.serverpath.do_enqueue(m, nullptr), 1);
        m->cm_flags |= cmMachine::ON_SERVERPATH;
        m->releaseMachine("ReservationLife::node");
        return m;
    }

    // A one-time reservation of ann/grp from kStart + start for `duration` s, set up `lead` s
    // before, counted and in global_reservation_path. With `keep` the test holds a reference
    // until its end; otherwise only the central manager's holders do.
    cmReservation* reservation(const char* id, int start, int duration, int lead = 20, bool keep = true) {
        cmReservation* r = handMadeReservation(process, kSchedd,
                                               {.id = id, .start = kStart + start, .duration = duration, .lead = lead});
        indexReservation(process, r);
        if (keep)
            kept.push_back(r);
        else
            r->rel_ref(nullptr);
        return r;
    }
    // An occurrence copy, as the recurrence makes it: not counted, in no index.
    cmReservation* occurrenceOf(cmReservation* parent, int n) {
        auto* o = new cmReservation;
        o->get_ref(nullptr);
        o->setData(parent);
        o->is_occurrence = true;
        o->occurrence_id = n;
        o->id = string((std::string(parent->id.c_str()) + "." + std::to_string(n)).c_str());
        kept.push_back(o);
        return o;
    }

    int resState(cmReservation* r) {
        r->readLock("ReservationLife::resState");
        int s = r->state;
        r->unLock("ReservationLife::resState");
        return s;
    }
    static int reservedUse(cmMachine* m) {
        m->writeLockMachine("ReservationLife::reservedUse");
        int v = m->reservation_use.getReal();
        m->releaseMachine("ReservationLife::reservedUse");
        return v;
    }
    // Moves the clock to kStart + t and waits until cond holds. A queue's action under way
    // ends first: it arms its next period from the clock it ends at, which must be the one
    // before the move.
    bool at(int t, const std::function<bool()>& cond) {
        for (TimeDelayQueue* q : queues()) q->wait_till_inactive();
        const int64_t target = kStartMs + static_cast<int64_t>(t) * 1000;
        const int64_t now = static_cast<int64_t>(Clock::time()) * 1000;
        if (target > now && !advance_and_settle(clock, static_cast<int>(target - now))) return false;
        return waitUntil(cond, kWaitMs);
    }
    bool inActive(cmReservation* r) { return isActiveReservation(process, r); }

    ManualClock clock{kStartMs};
    cmJob* j = nullptr;
    std::vector<cmMachine*> registered;
    std::vector<cmReservation*> kept;
};

}  // namespace

// Two of three machines reserved from kStart + 80 (setup) to kStart + 300; of two steps the
// default scheduler runs one on the free machine and the other only once the reservation is
// over; a remove interval after its end the reservation is gone.
TEST_F(ReservationLife, AOneTimeReservationRunsItsLifeOnTheTimers) {
    cmStep* a = idle("0");
    cmStep* b = idle("1");
    cmMachine* n1 = node("node1", a);
    cmMachine* n2 = node("node2", a);
    cmMachine* n3 = node("node3", a);
    const int cluster_before = cmReservation::cur_total_reservations;
    cmReservation* r = reservation("schedd.example.1.r", 100, 200, 20, false);
    UserRec* user = r->user_rec;
    GroupRec* group = r->group_rec;
    ASSERT_NE(user, nullptr);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(cmReservation::cur_total_reservations, cluster_before + 1);
    EXPECT_EQ(user->cur_total_reservations, 1);
    EXPECT_EQ(group->cur_total_reservations, 1);
    r->addMachine(n1);
    r->addMachine(n2);
    const int updates = r->update_count;
    ASSERT_EQ(process.ReservationSetupQueue.enqueue(r), 1);

    ScopedCapture cap(kLines);
    arm();
    ASSERT_TRUE(at(79, [] { return true; }));
    EXPECT_EQ(resState(r), Reservation::WAITING);

    // SETUP: the reserved machines are held, the free one takes a step.
    ASSERT_TRUE(at(80, [&] { return resState(r) == Reservation::SETUP; })) << cap->all();
    ASSERT_TRUE(waitUntil([&] { return queued(process.ReservationStartQueue) == 1; }, kWaitMs));
    EXPECT_EQ(reservedUse(n1), 1);
    EXPECT_EQ(reservedUse(n2), 1);
    EXPECT_EQ(reservedUse(n3), 0);
    process.do_negotiations();
    EXPECT_TRUE(has(cap->all(), "Machine node1 is reserved by reservation schedd.example.1.r.\n")) << cap->all();
    EXPECT_TRUE(has(cap->all(), "Machine node2 is reserved by reservation schedd.example.1.r.\n"));
    EXPECT_EQ(stateOf(a), Step::PENDING);
    EXPECT_EQ(stateOf(b), Step::IDLE);
    EXPECT_EQ(a->first_machine, n3);
    posted();

    // ACTIVE: one update more, the actual start, the active index, a cycle asked for.
    ASSERT_TRUE(at(100, [&] { return queued(process.ReservationEndQueue) == 1 && inActive(r); })) << cap->all();
    EXPECT_EQ(resState(r), Reservation::ACTIVE);
    EXPECT_EQ(r->update_count, updates + 1);
    EXPECT_EQ(r->actual_start_time, kStart + 100);
    ASSERT_TRUE(waitUntil([&] { return has(cap->all(), "ReservationStartQueue:process requests NEGOTIATOR CYCLE\n"); },
                          kWaitMs));
    EXPECT_TRUE(waitUntil([&] { return posted(); }, kWaitMs));
    process.do_negotiations();
    EXPECT_EQ(stateOf(b), Step::IDLE);

    // COMPLETE: the counts back, the machines out of the reservation with their names kept.
    ASSERT_TRUE(at(300, [&] { return queued(process.ReservationRemoveQueue) == 1; })) << cap->all();
    underQueues([&] {
        EXPECT_EQ(resState(r), Reservation::COMPLETE);
        EXPECT_EQ(r->update_count, updates + 2);
        EXPECT_EQ(r->actual_end_time, kStart + 300);
        EXPECT_EQ(cmReservation::cur_total_reservations, cluster_before);
        EXPECT_EQ(user->cur_total_reservations, 0);
        EXPECT_EQ(group->cur_total_reservations, 0);
        EXPECT_EQ(r->resnodespath.count(), 0);
        EXPECT_TRUE(r->reservation_bitmap.isEmpty());
        EXPECT_EQ(r->reserved_nodes.size(), 2);
        EXPECT_EQ(n1->reservation_path.count(), 0);
    });
    EXPECT_FALSE(inActive(r));
    EXPECT_EQ(reservedUse(n1), 0);
    EXPECT_EQ(reservedUse(n2), 0);
    process.do_negotiations();
    EXPECT_EQ(stateOf(b), Step::PENDING);
    EXPECT_TRUE(b->first_machine == n1 || b->first_machine == n2);

    // The updates to the owning daemon, which is not there, hold the reservation until they go:
    // once the daemon is marked down they are dropped.
    schedd->writeLockMachine("ReservationLife");
    schedd->cm_flags &= ~cmMachine::SCHEDD_UP;
    schedd->releaseMachine("ReservationLife");
    EXPECT_TRUE(schedd->scheddQueue()->waitIdle(kWaitMs));

    // One remove interval after the actual end it leaves the index, and the last reference goes.
    ASSERT_TRUE(at(359, [] { return true; }));
    EXPECT_EQ(indexed(), 1);
    ASSERT_TRUE(at(360, [&] {
        return has(cap->all(), "RES: cmReservation destructor entered for schedd.example.1.r.\n");
    })) << cap->all();
    EXPECT_EQ(indexed(), 0);
    EXPECT_TRUE(inOrder(
        cap->all(),
        {"has reached its setup begin time", "has been changed to SETUP", "enqueued to reservationstartqueue(OK)",
         "has reached its start time", "has been changed to ACTIVE", "enqueued to reservationendqueue(OK)",
         "enqueued to active_reservation_path(OK). Actual start time=1700000100.", "has reached its end time",
         "has been changed to COMPLETE", "removed from active_reservation_path(OK)",
         "enqueued to reservationremovequeue. Actual end time = 1700000300.", "enqueued to reservationremovequeue(OK)",
         "has reached its remove time", "has been removed from global_reservation_path. ref_count=",
         "RES: cmReservation destructor entered for schedd.example.1.r."}));
}

// The state guard: a cancelled or completed reservation is only taken off the queue that
// fires; an active one whose setup time comes is set up again.
TEST_F(ReservationLife, TheGuardLeavesCancelledAndCompletedReservationsWhereTheyAre) {
    struct Case {
        const char* id;
        int state;
        TimeDelayQueue* queue;
        int lead, duration;    // the queue fires at start - lead (setup), start or start + duration
        int after;             // state after the firing
        TimeDelayQueue* next;  // where it goes, or null
    } cases[] = {
        {"s.1.r", Reservation::CANCEL, &process.ReservationSetupQueue, 5, 100, Reservation::CANCEL, nullptr},
        {"s.2.r", Reservation::CANCEL, &process.ReservationStartQueue, 5, 100, Reservation::CANCEL, nullptr},
        {"s.3.r", Reservation::CANCEL, &process.ReservationEndQueue, 5, 0, Reservation::CANCEL, nullptr},
        {"s.4.r", Reservation::COMPLETE, &process.ReservationStartQueue, 5, 100, Reservation::COMPLETE, nullptr},
        {"s.5.r", Reservation::ACTIVE, &process.ReservationSetupQueue, 5, 100, Reservation::SETUP,
         &process.ReservationStartQueue},
    };
    ScopedCapture cap(kLines);
    arm();
    int t = 0;
    for (const Case& c : cases) {
        t += 10;
        SCOPED_TRACE(c.id);
        // Due at kStart + t for the queue of the case.
        const int start = c.queue == &process.ReservationSetupQueue ? t + c.lead : t;
        cmReservation* r = reservation(c.id, start, c.duration, c.lead);
        r->state = c.state;
        posted();
        ASSERT_EQ(c.queue->enqueue(r), 1);
        ASSERT_TRUE(at(t, [&] { return queued(*c.queue) == 0; })) << cap->all();
        underQueues([] {});
        EXPECT_EQ(resState(r), c.after);
        EXPECT_EQ(c.next ? queued(*c.next) : 0, c.next ? 1 : 0);
        if (c.next) c.next->dequeue(r);
        EXPECT_FALSE(inActive(r));
        EXPECT_EQ(queued(process.ReservationEndQueue), 0);
        EXPECT_EQ(queued(process.ReservationRemoveQueue), 0);
        if (c.queue == &process.ReservationStartQueue) {
            EXPECT_TRUE(waitUntil([&] { return posted(); }, kWaitMs));  // a cycle asked for all the same
        }
    }
    EXPECT_EQ(count(cap->all(), "is in CANCEL state."), 3) << cap->all();
    EXPECT_TRUE(has(cap->all(), "Reservation s.2.r is in CANCEL state. The reservation will not become active.\n"));
    EXPECT_TRUE(has(cap->all(), "Reservation s.4.r is in COMPLETE state. The reservation will not become active.\n"));
}

// With a negotiator interval of 0 the start queue posts nothing, while entering the remove
// queue runs the pending work at once in the caller's thread.
TEST_F(ReservationLife, WithoutANegotiatorIntervalTheRemoveQueueRunsThePendingWork) {
    process.Max_CM_cycle_delay = 0;
    cmReservation* started = reservation("s.1.r", 10, 1000, 0);
    ScopedCapture cap(kLines | D_LOCK);
    posted();
    arm();
    ASSERT_EQ(process.ReservationStartQueue.enqueue(started), 1);
    ASSERT_TRUE(at(10, [&] { return has(cap->all(), "ReservationStartQueue:process requests NEGOTIATOR CYCLE\n"); }));
    underQueues([] {});
    EXPECT_FALSE(posted());
    for (TimeDelayQueue* q : queues()) q->update_interval(0);

    // A buffered report is applied by the request that entering the remove queue makes.
    cmStep* s = idle("0");
    const std::string applied = "does not process command 0 for step schedd.example.1.0\n";
    s->get_ref(nullptr);
    process.pendingStatusUpdate(s, AllCommands(0));
    cmReservation* ended = reservation("s.2.r", 20, 10, 0);
    ASSERT_EQ(process.ReservationRemoveQueue.enqueue(ended), 1);
    EXPECT_EQ(count(cap->all(), applied), 1);
    EXPECT_TRUE(has(cap->all(), "cm::tapNegotiatorThread requests NEGOTIATOR CYCLE\n"));
    EXPECT_EQ(process.pending_status_steps.size(), 0);
    EXPECT_EQ(process.work_flag, 0);
    EXPECT_FALSE(posted());

    // The end queue, which holds "Update Queues", has the same request made once it has let
    // the lock go: the report is applied after the firing.
    s->get_ref(nullptr);
    process.pendingStatusUpdate(s, AllCommands(0));
    cmReservation* ending = reservation("s.3.r", 30, 10, 0);
    ASSERT_EQ(process.ReservationEndQueue.enqueue(ending), 1);
    arm();
    ASSERT_TRUE(at(40, [&] { return count(cap->all(), applied) == 2; })) << cap->all();
    EXPECT_TRUE(inOrder(cap->all(), {"Reservation s.3.r has been enqueued to reservationremovequeue(OK)",
                                     " LOCK: Queues lock was released for ReservationEndQueue::process", applied}));
    EXPECT_EQ(process.work_flag, 0);
    EXPECT_FALSE(posted());
}

// An occurrence copy reaching its remove time leaves global_reservation_path and every count
// as they are; a recurring master with pending occurrence ids keeps its machines, its actual end
// and its place, and only has the ids cleared.
TEST_F(ReservationLife, OccurrenceCopiesAndPendingMastersStayInTheIndex) {
    cmStep* s = idle("0");
    cmMachine* n1 = node("node1", s);
    cmReservation* master = reservation("s.1.r", 10, 100, 0);
    master->reservation_type = Reservation::RESERVATION_RECURRING;
    master->addMachine(n1);
    master->actual_end_time = kStart - 500;
    master->HistoryPendingOccurrences.insert(3);
    cmReservation* copy = occurrenceOf(master, 4);
    copy->addMachine(n1);
    const int cluster = cmReservation::cur_total_reservations;
    UserRec* user = master->user_rec;

    ScopedCapture cap(kLines);
    // The copy ends: it records its own occurrence as pending, the next occurrence is asked for,
    // and on the remove queue it loses its machines.
    copy->state = Reservation::ACTIVE;
    arm();
    ASSERT_EQ(process.ReservationEndQueue.enqueue(copy), 1);
    ASSERT_TRUE(at(110, [&] { return queued(process.ReservationRemoveQueue) == 1; })) << cap->all();
    underQueues([&] {
        EXPECT_EQ(copy->state, Reservation::COMPLETE);
        ASSERT_EQ(copy->HistoryPendingOccurrences.size(), 1);
        EXPECT_EQ(copy->HistoryPendingOccurrences[0], 4);
        EXPECT_EQ(copy->resnodespath.count(), 0);
        EXPECT_EQ(copy->actual_end_time, kStart + 110);
        EXPECT_EQ(cmReservation::cur_total_reservations, cluster);
        EXPECT_EQ(user->cur_total_reservations, 1);
    });
    // The copy names a master without a schedule: no occurrence follows.
    EXPECT_FALSE(has(cap->all(), "Create a new occurrence"));
    EXPECT_EQ(master->first_occurrence, nullptr);
    EXPECT_EQ(indexed(), 1);

    // The master enters the remove queue with a pending id: nothing of it is undone.
    ASSERT_EQ(process.ReservationRemoveQueue.enqueue(master), 1);
    underQueues([&] {
        EXPECT_EQ(master->actual_end_time, kStart - 500);
        EXPECT_EQ(master->resnodespath.count(), 1);
    });
    // Both are due (the master since its old end, the copy 60 s after its own).
    ASSERT_TRUE(at(170, [&] { return queued(process.ReservationRemoveQueue) == 0; })) << cap->all();
    underQueues([&] {
        EXPECT_EQ(master->HistoryPendingOccurrences.size(), 0);
        EXPECT_EQ(copy->HistoryPendingOccurrences.size(), 1);
    });
    EXPECT_EQ(indexed(), 1);
    EXPECT_EQ(count(cap->all(), "has removed some occurrence."), 1);
    EXPECT_FALSE(has(cap->all(), "removed from global_reservation_path"));
}

// Each queue is walked in the order of its own due time: a reservation whose lead puts its
// setup before an earlier start's is set up first, and a reservation cancelled early leaves at
// its own remove time while one that ends earlier but is removed later waits.
TEST_F(ReservationLife, EachQueueFiresInTheOrderOfItsOwnDueTime) {
    ScopedCapture cap(kLines);
    arm();
    // Starts at +100 with a lead of 10 (setup +90); starts at +200 with a lead of 150 (setup +50).
    cmReservation* soon = reservation("s.1.r", 100, 50, 10);
    cmReservation* longLead = reservation("s.2.r", 200, 50, 150);
    ASSERT_EQ(process.ReservationSetupQueue.enqueue(soon), 1);
    ASSERT_EQ(process.ReservationSetupQueue.enqueue(longLead), 1);
    EXPECT_EQ(ids(process.ReservationSetupQueue), (std::vector<std::string>{"s.2.r", "s.1.r"}));
    ASSERT_TRUE(at(50, [&] { return resState(longLead) == Reservation::SETUP; })) << cap->all();
    EXPECT_EQ(resState(soon), Reservation::WAITING);
    for (TimeDelayQueue* q : queues()) q->update_interval(0);
    for (TimeDelayQueue* q : queues()) q->wait_till_inactive();
    process.ReservationStartQueue.dequeue(longLead);
    process.ReservationSetupQueue.dequeue(soon);

    // One that ends at +60 but enters the remove queue at +100 (removed at +160), and one
    // until +5000 cancelled at +70 (removed at +130): by start and duration the first comes
    // first, by remove time the second.
    cmReservation* ended = reservation("s.3.r", 0, 60, 0);
    cmReservation* cancelled = reservation("s.4.r", 1000, 4000, 0);
    ASSERT_TRUE(at(70, [] { return true; }));
    underQueues([&] { cancelled->setReservationStatus(Reservation::CANCEL); });
    ASSERT_EQ(process.ReservationRemoveQueue.enqueue(cancelled), 1);
    ASSERT_TRUE(at(100, [] { return true; }));
    ASSERT_EQ(process.ReservationRemoveQueue.enqueue(ended), 1);
    EXPECT_EQ(process.ReservationRemoveQueue.get_timestamp(cancelled), kStart + 130);
    EXPECT_EQ(process.ReservationRemoveQueue.get_timestamp(ended), kStart + 160);
    arm();
    ASSERT_TRUE(at(130, [&] { return queued(process.ReservationRemoveQueue) == 1; })) << cap->all();
    EXPECT_EQ(ids(process.ReservationRemoveQueue), std::vector<std::string>{"s.3.r"});
    EXPECT_TRUE(at(160, [&] { return queued(process.ReservationRemoveQueue) == 0; })) << cap->all();
}

// The due times are 32-bit seconds: a sum past 2147483647 is held there, never wrapped.
TEST_F(ReservationLife, DueTimesPastTheLastSecondAreHeldThere) {
    struct Case {
        int32_t start, duration, actual_end, interval;
        int end_key, remove_key;
    } cases[] = {
        {1000, 500, 2000, 60, 1500, 2060},
        {INT32_MAX - 10, 100, INT32_MAX - 10, 60, INT32_MAX, INT32_MAX},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MAX - 100, 100, INT32_MAX - 60, 60, INT32_MAX, INT32_MAX},
    };
    auto* r = new cmReservation;
    r->get_ref(nullptr);
    for (const Case& c : cases) {
        r->start_time = c.start;
        r->duration = c.duration;
        r->actual_end_time = c.actual_end;
        process.InactiveQueue.delay = c.interval;
        EXPECT_EQ(process.ReservationEndQueue.get_timestamp(r), c.end_key) << c.start;
        EXPECT_EQ(process.ReservationRemoveQueue.get_timestamp(r), c.remove_key) << c.actual_end;
    }
    r->rel_ref(nullptr);
}

namespace {

// One check of the started daemon's run: on failure the reason goes to stderr and the run ends
// with status 2.
void must(bool ok, const char* what, CapturePrinter& log) {
    if (ok) return;
    fprintf(stderr, "FAILED: %s\n%s\n", what, log.all().c_str());
    fflush(stderr);
    _exit(2);
}

// The queues as the central manager's own start runs them: read from its configuration (the
// remove-completed interval among it) and started by cm::startThreads beside the listeners and
// the dispatch thread, they take a reservation made by hand through its life on the manual
// clock; the daemon's stop ends the run with status 0.
void runStartedDaemon() {
    ManualClock clock{kStartMs};
    Clock::set(&clock);
    TempDir dir;
    ConfigFile config;
    const std::string cfg = "NEGOTIATOR_STREAM_PORT = " + std::to_string(ClusterDir::freePort()) +
                            "\nCOLLECTOR_DGRAM_PORT = " + std::to_string(ClusterDir::freePort(SOCK_DGRAM)) +
                            "\nMASTER_STREAM_PORT = " + std::to_string(ClusterDir::freePort()) +
                            "\nNEGOTIATOR_INTERVAL = 0\nNEGOTIATOR_REMOVE_COMPLETED = 60\n"
                            "node1: type = machine\n";
    if (config.load(cfg) != 1) _exit(3);
    ScopedCapture cap(D_ALWAYS | D_RESERVATION | D_LIMITS);
    cm process;
    process.unix_socket_path = string(dir.file("negotiator").c_str());
    process.config_lock.read_lock("test");
    process.config();
    process.config_lock.unlock("test");
    process.startThreads();

    auto* r = new cmReservation;
    r->get_ref(nullptr);
    r->id = "here.1.r";
    r->schedd_host = "here";
    r->owner = "ann";
    r->group = "grp";
    r->start_time = kStart + 100;
    r->setup_time = kStart + 90;
    r->duration = 100;
    auto* node = dynamic_cast<cmMachine*>(Machine::get_machine("node1"));
    must(node != nullptr, "a machine", *cap);
    lockUpdateQueues("test");
    r->initializeCM(nullptr, nullptr);
    releaseUpdateQueues("test");
    r->addMachine(node);
    string key = r->id;
    must(process.global_reservation_path.enqueue(r, &key) == 1, "in the index", *cap);
    must(process.ReservationSetupQueue.enqueue(r) == 1, "on the setup queue", *cap);
    r->rel_ref(nullptr);

    auto step = [&](int t, const char* line) {
        std::vector<TimeDelayQueue*> queues = {&process.ReservationSetupQueue, &process.ReservationStartQueue,
                                               &process.ReservationEndQueue, &process.ReservationRemoveQueue};
        for (TimeDelayQueue* q : queues) q->wait_till_inactive();
        const int64_t now = static_cast<int64_t>(Clock::time()) * 1000;
        must(advance_and_settle(clock, static_cast<int>(kStartMs + int64_t(t) * 1000 - now)), "the clock", *cap);
        must(waitUntil([&] { return has(cap->all(), line); }, kWaitMs), line, *cap);
    };
    step(90, "Reservation here.1.r has been changed to SETUP.\n");
    step(100, "Reservation here.1.r has been enqueued to active_reservation_path(OK)");
    step(200, "Reservation here.1.r has been enqueued to reservationremovequeue(OK)\n");
    must(has(cap->all(), "Actual end time = 1700000200.\n"), "the actual end", *cap);
    step(259, "RES: ReservationEndQueue::process: Reservation here.1.r has been removed from the queue(OK)");
    lockUpdateQueues("test");
    const int kept = process.global_reservation_path.count();
    releaseUpdateQueues("test");
    must(kept == 1, "kept until its remove time", *cap);
    step(260, "RES: cmReservation destructor entered for here.1.r.\n");
    lockUpdateQueues("test");
    const int left = process.global_reservation_path.count();
    releaseUpdateQueues("test");
    must(left == 0, "out of the index", *cap);
    node->rel_ref(nullptr);
    process.shutdown();
}

}  // namespace

TEST(ReservationQueuesStartTest, TheCentralManagersStartRunsTheQueues) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runStartedDaemon(), ::testing::ExitedWithCode(0), "");
}
