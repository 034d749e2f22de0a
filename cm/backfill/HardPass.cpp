// The backfill pass: the inventory, the walk of the waiting-step queues in their fixed order,
// the fast-path interrupt between two decisions, and the end of the pass.

#include <sys/time.h>

#include "cm/backfill/Hard.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmReservation.h"
#include "cm/model/Queues.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/torus/cmMhMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"

namespace {

typedef BTreeManager<cmStep, cmStep> StepQueue;

double wallClockSeconds() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) * 1000000.0 + static_cast<double>(tv.tv_usec);
}

bool scaleAcrossStep(cmStep* s) {
    StepVars* v = s->stepVars();
    return v && v->isSet(StepVars::SCALE_ACROSS);
}

// The element after `s` in the queue, found again with the walker's own search path; `found`
// tells whether `s` is still in the queue. The caller holds the queue's lock.
cmStep* nextAfter(StepQueue& queue, SimpleVector<BT_Path::PList>& own, cmStep* s, bool& found) {
    void* first = queue.path.locate_first(own);
    if (first != s && queue.path.locate_value(own, s) != s) {
        found = false;
        return nullptr;
    }
    found = true;
    return static_cast<cmStep*>(queue.path.locate_next(own));
}

}  // namespace

void Hard::do_dispatching() {
    cmShared* c = cmShared::thecm;
    if (!c) return;
    JobStartPreemptCollection::theInstance();
    dprintfx(D_COMMAND, "do_dispatching: Entered\n");

    // The machine reports hold "serverpath" while they take "Update Queues": the same order here.
    dprintfx(D_LOCK, " LOCK: Requested lock for serverpath in Hard::do_dispatching\n");
    c->serverpath.lock.p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for serverpath in Hard::do_dispatching\n");
    lockUpdateQueues("do_dispatching");
    // The reservations the pass ends enter the remove queue, whose dispatch request would run
    // the pending work in this thread, which takes "Update Queues": it waits for the end.
    c->beginReservationWork();

    // The scheduling result the decisions record into; the step's messages get its text after
    // each decision.
    StepScheduleResult result;
    StepScheduleResult::setCurrent(&result);

    time_t now = Clock::time();
    const double started = wallClockSeconds();
    dprintfx(D_ALWAYS, "GN: Enter Hard::do_dispatching(). NOW = %d. Cycle %d Start.\n", static_cast<int>(now),
             c->dispatch_cycle_count);

    GnCluster* cluster = GnConfig::this_cluster;
    const int limit = cluster ? cluster->negotiator_cycle_time_limit : 0;
    // A limit of 0 or below is no deadline.
    time_t deadline = 0;
    if (limit > 0) {
        dprintfx(D_ALWAYS, "NEGOTIATOR_CYCLE_TIME_LIMIT is set to %d seconds\n", limit);
        deadline = now + limit;
    }

    c->fastpath_interrupt_enabled = false;
    initializeResources(now, freeInitiatorMachines, freeDstgInitiatorMachines, num_domains, false, nullptr);
    c->fastpath_interrupt_enabled = true;
    // The main cluster of a scale-across configuration synchronises the whole cycle with the
    // local clusters that hold a waiting scale-across step.
    const bool saOn = cluster && cluster->scale_across;
    const bool saMain = saOn && cluster->isScaleAcrossMain();
    const bool saLocal = saOn && !saMain && cluster->isScaleAcrossLocal();
    if (saMain) synchronizeWithLocalClusters(nullptr);

    dprintfx(D_SCHED, "BF PR: total fastpath job steps = %d\n", c->fastpath.count());
    if (!do_dispatching_time_is_up(deadline, "fastpath steps")) {
        c->fastpath_interrupt_enabled = false;
        do_dispatching(c->fastpath, deadline, nullptr);
        c->fastpath_interrupt_enabled = true;
    }

    dprintfx(D_SCHED, "BF PR: total preempted job steps = %d\n", c->systempreemptedpath.count());
    if (!do_dispatching_time_is_up(deadline, "preempted steps")) do_dispatching(c->systempreemptedpath, deadline, nullptr);

    const bool freed = do_dispatching_reservation(deadline);
    if (freed && c->systempreemptedpath.count() > 0 && !do_dispatching_time_is_up(deadline, "preempted steps (2)")) {
        dprintfx(D_SCHED, "BF PR: reserved resources have been freed - reconsidering preempted steps.\n");
        dprintfx(D_SCHED, "BF PR: total preempted job steps = %d\n", c->systempreemptedpath.count());
        do_dispatching(c->systempreemptedpath, deadline, nullptr);
    }

    if (!do_dispatching_time_is_up(deadline, "global wait")) {
        dprintfx(D_SCHED, "Calling do_dispatching for globalwaitpath.\n");
        do_dispatching(c->globalwaitpath, deadline, nullptr);
    }

    c->fastpath_interrupt_enabled = false;
    // The main cluster releases the local clusters; a synchronised local cluster keeps serving
    // the main cluster's word: a step it names is walked alone in a queue of its own, else the
    // pass waits for the next order, the release or the time-out.
    if (saMain) unsynchronizeWithLocalClusters();
    if (saLocal) {
        while (scaleAcrossSynchronized()) {
            respondToMainWithSynchronization();
            if (cmStep* s = getScaleAcrossSynchronizeStep()) {
                BTreeManager<cmStep, cmStep> alone(step_prio_compare);
                alone.do_enqueue(s, nullptr);
                do_dispatching(alone, deadline, nullptr);
                alone.do_dequeue(s);
            } else {
                waitNextScaleAcrossSynchronizeStep();
            }
        }
    }
    c->fastpath_interrupt_enabled = true;
    do_dispatching_post_process();

    // "serverpath" is released with the control kept: "Update Queues" is still held, and a thread
    // given the control now (a reservation timer's firing) waits for "Update Queues" with it, so
    // the pass would never get the control back.
    c->serverpath.lock.v();
    dprintfx(D_LOCK, " LOCK: Released lock for serverpath in Hard::do_dispatching\n");

    StepScheduleResult::setCurrent(nullptr);
    interactive_steps_post_process();
    releaseUpdateQueues("do_dispatching");
    c->endReservationWork();

    const double elapsed = (wallClockSeconds() - started) / 1000000.0;
    c->dispatchTimeTotal += elapsed;
    dprintfx(D_ALWAYS, "GN: Do_hard_dispatching_time = %f seconds, cumulative = %f Cycle %d End.\n", elapsed,
             c->dispatchTimeTotal, c->dispatch_cycle_count);
    c->dispatch_cycle_count = c->dispatch_cycle_count == 2147483647 ? 0 : c->dispatch_cycle_count + 1;
    dprintfx(D_COMMAND, "do_dispatching: Exiting(%d)\n", 1);
}

void Hard::do_dispatching(BTreeManager<cmStep, cmStep>& queue, time_t& deadline, cmReservation* reservation) {
    static const char fn[] = "void Hard::do_dispatching(BTreeManager<cmStep, cmStep>&, time_t&, cmReservation*)";
    JobStartPreemptCollection* collection = JobStartPreemptCollection::theInstance();
    dprintfx(D_COMMAND, "do_dispatching(BTreeManager): Entered\n");

    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = queue.path.locate_first(own); e; e = queue.path.locate_next(own)) {
        cmStep* s = static_cast<cmStep*>(e);
        s->writeLock(fn, __LINE__);
        s->coschedule_secondary = false;
        s->unLock(fn, __LINE__);
    }

    if (reservation) {
        dprintfx(D_RESERVATION, "RES: scheduling inside reservation %s\n", reservation->id.c_str());
        // The fit checks of the reservation's bound torus steps take only its partition's
        // components. The marks are made under the machine's lock: the refresh of a reservation
        // request may rebuild the machine meanwhile.
        cmShared* c = cmShared::thecm;
        cmMhMachine* torus =
            c && reservation->mh_partition ? dynamic_cast<cmMhMachine*>(c->torusRequirements()) : nullptr;
        if (torus) {
            gn_lock_write(torus->lock, fn, "mh_machine.lock");
            torus->initializeReservationIncludeResources();
            torus->addReservationToIncludeResources(reservation);
            gn_lock_release(torus->lock, fn, "mh_machine.lock");
        }
    } else {
        dprintfx(D_RESERVATION, "RES: scheduling outside reservation.\n");
    }

    GnCluster* cluster = GnConfig::this_cluster;
    const bool saLocal = cluster && cluster->scale_across && cluster->isScaleAcrossLocal();
    time_t timeRef = 0;
    int position = 0;
    cmStep* s = static_cast<cmStep*>(queue.path.locate_first(own));
    while (s) {
        gn_lock_read(queue.lock, fn, "idle_queue.lock");
        bool found = false;
        cmStep* next = nextAfter(queue, own, s, found);
        gn_lock_release(queue.lock, fn, "idle_queue.lock");
        if (!found) break;

        StepVars* vars = s->stepVars();
        if (vars && vars->isSet(StepVars::COSCHEDULE) && !isStepPrimaryCoSchedule(s, queue)) {
            position++;
            s = next;
            continue;
        }
        // A local cluster of a scale-across configuration stops here while the main cluster
        // has it synchronised.
        if (saLocal) processScaleAcrossSynchronization(s, position, timeRef, reservation);

        const bool scaleAcross = scaleAcrossStep(s);
        // The decision changes the coordinator's records and the timeline: the lock is held for
        // writing.
        gn_lock_write(collection->lock, fn, "JobStartPreemptCollection");
        s->promotableReadLock(fn, __LINE__);
        cmShared* c = cmShared::thecm;
        if (scaleAcross) c->fastpath_interrupt_enabled = false;
        do_dispatching_schedule_step(s, position, timeRef, reservation);
        do_dispatching_post_schedule_step(s);
        if (scaleAcross) c->fastpath_interrupt_enabled = true;
        s->unLock(fn, __LINE__);
        do_dispatching_process_interrupt(s, position, timeRef, reservation);
        gn_lock_release(collection->lock, fn, "JobStartPreemptCollection");

        if (do_dispatching_time_is_up(deadline, "")) break;
        position++;
        s = next;
    }
    dprintfx(D_COMMAND, "do_dispatching(BTreeManager): Exiting(%d)\n", 1);
}

void Hard::do_dispatching_process_interrupt(cmStep* step, int& position, time_t& timeRef, cmReservation* reservation) {
    static const char fn[] = "void Hard::do_dispatching_process_interrupt(cmStep*, int&, time_t&, cmReservation*)";
    cmShared* c = cmShared::thecm;
    dprintfx(D_COMMAND, "do_dispatching_process_interrupt: Entered\n");
    int served = 0;
    for (;;) {
        processNewJobs(nullptr);
        if (!c->fastpath_interrupt_enabled || !c->fastpath_step_arrived.load()) break;

        c->fastpath_step_arrived = false;
        served++;
        dprintfx(D_SCHED, "FASTPATH: do_dispatching processing fastpath interrupt\n");
        c->fastpath_interrupt_enabled = false;
        SimpleVector<BT_Path::PList> own(0, 5);
        cmStep* f = static_cast<cmStep*>(c->fastpath.path.locate_first(own));
        while (f) {
            gn_lock_read(c->fastpath.lock, fn, "idle_queue.lock");
            bool found = false;
            cmStep* next = nextAfter(c->fastpath, own, f, found);
            gn_lock_release(c->fastpath.lock, fn, "idle_queue.lock");
            if (!found) break;
            if (f->cm_flags & cmStep::JUST_ARRIVED) {
                f->promotableReadLock(fn, __LINE__);
                f->promoteLock(fn, __LINE__);
                f->clearJustArrived();
                f->demoteLock(fn, __LINE__);
                do_dispatching_schedule_step(f, position, timeRef, reservation);
                do_dispatching_post_schedule_step(f);
                f->unLock(fn, __LINE__);
            }
            f = next;
        }

        c->fastpath_interrupt_enabled = true;
        if (c->fastpath_interrupted) {
            c->fastpath_interrupted = false;
            // After the second service the rerun runs to its end.
            if (served > 1) c->fastpath_interrupt_enabled = false;
            step->promotableReadLock(fn, __LINE__);
            do_dispatching_schedule_step(step, position, timeRef, reservation);
            do_dispatching_post_schedule_step(step);
            step->unLock(fn, __LINE__);
            c->fastpath_interrupt_enabled = true;
        }
        if (!c->fastpath_step_arrived.load() || served > 1) break;
    }
    dprintfx(D_COMMAND, "do_dispatching_process_interrupt: Exiting(%d)\n", 1);
}
