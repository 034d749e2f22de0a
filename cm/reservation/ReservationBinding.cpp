// The binding of queued steps to reservations: the hooks of the step queues, the binding
// members of cmReservation and the unbinding of single steps. Each lookup in
// global_reservation_path here gives its reference back before the operation returns.

#include <vector>

#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/reservation/JobBindOutboundTransaction.h"
#include "cm/reservation/ReservationScheduler.h"
#include "config/GnCluster.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "util/cstr.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
// The lines of the two step indexes of a reservation: queue membership too.
constexpr uint64_t kResQueue = D_RESERVATION | D_LIMITS;

const char* const kEnqueueSig = "void enqueue_step_reservation(cmStep*)";
const char* const kDequeueSig = "void dequeue_step_reservation(cmStep*)";
const char* const kUnbindSig = "void unbind_step(cmStep*)";

// The reservation of that id (an occurrence id finds its reservation), with a reference for the
// caller; null when there is none.
cmReservation* findReservation(const string& id) {
    // The lookup takes the address of a string and id is const, so a local copy is handed over.
    string key = id;
    return cmShared::thecm->global_reservation_path.find_r(&key);
}

// The time of consideration is stamped together with the text, so the two stay in step whichever
// case set the message.
void replaceMessages(cmStep* step, const string& text) {
    step->setMessages(text);
    step->consideredAt(Clock::time());
}

bool torusStep(cmStep* step) { return step->job_type == Step::TORUS_JOB; }

// The step waits on the orphan path with the message of the case; an Idle step counted as
// queued becomes Not Queued, which the core files it as. An ended step is never dequeued
// again, so it is not filed (and leaves the path if it was still there): filed, it would keep
// its reference, and with it its job and machines, for good, and the admission of its
// reservation would queue it once more.
void orphan(cmStep* step, const string& message, const string& line) {
    if (step->state_code == Step::TERMINATED) {
        cmShared::thecm->orphanPath().dequeue(step);
        replaceMessages(step, message);
        return;
    }
    cmShared::thecm->orphanPath().enqueue(step, step);
    dprintfx(kRes, "%s", line.c_str());
    replaceMessages(step, message);
    if (step->state_code == Step::IDLE && (step->cm_flags & cmStep::QUEUED)) {
        step->changeState(Step::NOTQUEUED);
        dprintfx(kRes, "RES: enqueue_step_reservation: step %s: step state has been changed to STATE_NOTQUEUED.\n",
                 step->id().c_str());
    }
}

// The formats used here hold one, two or three conversions. Arguments beyond those a format names
// are ignored, so a caller with one value passes null for b and leaves c out.
string formatted(const char* format, const char* a, const char* b, const char* c = nullptr) {
    string out;
    dprintfToBuf(out, D_ALWAYS, format, a, b, c);
    return out;
}

// The step's reservation_id without its occurrence part, and the occurrence (-1 when none);
// whether that is this reservation's id.
bool belongsTo(cmReservation* r, cmStep* step, int& occurrence) {
    // Both ids are cut before the comparison, so a step bound to a single occurrence matches its
    // reservation just as one bound to the whole does. The occurrence is handed back even when the
    // answer is false; -1 stands for a step that names none.
    occurrence = -1;
    const string base = cut_occurrence_id(step->reservation_id.get(), occurrence);
    int ignored = -1;
    return base == cut_occurrence_id(r->id, ignored);
}

// The steps of a reservation's step index in index order, each with a reference of its own,
// copied under the index's read lock.
std::vector<cmStep*> copySteps(BTreeManager<cmStep, cmStep>& index, const char* fn, const char* name) {
    // The references are taken before the read lock is given up, so a step that leaves the index
    // afterwards still exists for the caller, who has to give each one back. The walk uses a
    // position list of its own and leaves the index's shared one where it was.
    std::vector<cmStep*> out;
    gn_lock_read(index.lock, fn, name);
    SimpleVector<BT_Path::PList> walk(0, 5);
    for (auto* s = static_cast<cmStep*>(index.path.locate_first(walk)); s;
         s = static_cast<cmStep*>(index.path.locate_next(walk))) {
        s->get_ref(fn);
        out.push_back(s);
    }
    gn_lock_release(index.lock, fn, name);
    return out;
}

}  // namespace

// Backfill is asked first, so an API scheduler is reported only while backfill is not running.
// Whatever is neither of the two counts as the default scheduler, and enqueue_step_reservation
// turns down both of these.
Sched_Type runningSchedulerType() {
    cmShared* c = cmShared::thecm;
    if (c->backfillRunning()) return BACKFILL;
    return c->apiSchedulerInUse() ? API : GANTREL_DEFAULT;
}

// Sorts a queued step into one of three outcomes: bound for the first time through bind_step,
// filed again through cmReservation::enqueue_step when it already has a reservation_id, or parked
// by orphan() with a message that gives the cause.
void enqueue_step_reservation(cmStep* step) {
    // bind_step files a soft-bound step by calling cmReservation::enqueue_step itself, so a later
    // pass through this hook has nothing to add.
    if (step->reservation_flags == Reservation::RESERVATION_SOFT_BINDING) return;
    if (step->requested_reservation_id.empty() && step->reservation_id.empty()) return;
    const char* sid = step->id().c_str();
    const Sched_Type type = runningSchedulerType();
    // Both ids are wiped, not just ignored. The step then goes on as an ordinary one, and
    // dequeue_step_reservation later returns at its test for an empty reservation_id.
    if (type != BACKFILL) {
        step->reservation_id = string();
        step->requested_reservation_id = string();
        dprintfx(kRes,
                 "RES: enqueue_step_reservation: step %s: Advance Reservation does not support the %s scheduler.\n",
                 sid, enum_to_string(type));
        return;
    }
    // An ended step is reported but not turned away: cmReservation::enqueue_step below is what
    // takes its pair out of bound_steps.
    if (step->state_code == Step::TERMINATED)
        dprintfx(kRes, "RES: enqueue_step_reservation: Step %s is in TERMINATED state.\n", sid);

    // A request wins over an existing binding when the id to look up is chosen. The copy in id
    // also keeps rid valid below, after bind_step has emptied the step's own field.
    const bool requesting = !step->requested_reservation_id.empty();
    const string id = requesting ? step->requested_reservation_id.get() : step->reservation_id.get();
    dprintfx(kRes,
             requesting ? "RES: enqueue_step_reservation: step %s: requested_reservation_id = %s\n"
                        : "RES: enqueue_step_reservation: step %s: reservation_id = %s\n",
             sid, id.c_str());

    // The reference taken here is given back at the end of the function. A branch added below must
    // therefore fall through to that release and not return early.
    cmReservation* r = findReservation(id);
    const char* rid = id.c_str();
    if (!r) {
        orphan(step, formatted("Reservation %s does not exist.\n", rid, nullptr),
               formatted("RES: enqueue_step_reservation: Reservation %s doesn't exist. Step %s has been added to the "
                         "orphanpath.\n",
                         rid, sid));
        return;
    }
    // The kinds must agree before anything else is looked at, and this holds for bound steps as
    // well: one with a reservation_id whose reservation does not match is parked too and keeps
    // that id.
    if (torusStep(step) && !r->mh_partition) {
        orphan(step, formatted("This Meshara step cannot be bound to non-MH reservation %s.\n", rid, nullptr),
               formatted("RES: enqueue_step_reservation: A MH step can not be bound to non-MH Reservation %s. Step %s "
                         "has been added to the orphanpath.\n",
                         rid, sid));
    } else if (!torusStep(step) && r->mh_partition) {
        orphan(step, formatted("This non-MH step cannot be bound to Meshara reservation %s.\n", rid, nullptr),
               formatted("RES: enqueue_step_reservation: A non-MH step can not be bound to MH Reservation %s. Step %s "
                         "has been added to the orphanpath.\n",
                         rid, sid));
    } else if (step->reservation_id.empty()) {
        // An empty reservation_id means a request not yet granted, so this is the one place where
        // the owner's and the group's right to the reservation is tested. A bound step takes the
        // branch below and is not tested again when it is queued once more.
        const string owner = step->ownerName();
        if (!r->canUse(owner, step->stepVars()->group_name)) {
            orphan(step, formatted("The step owner %s has no permission to use reservation %s.\n", owner.c_str(), rid),
                   formatted("RES: enqueue_step_reservation: The step owner %s has no permission to use reservation "
                             "%s. Step %s has been added to the orphanpath.\n",
                             owner.c_str(), rid, sid));
        } else {
            setStepBindMessage(id, step, r);
            r->bind_step(step);
        }
    } else {
        setStepBindMessage(id, step, r);
        r->enqueue_step(step);
    }
    r->rel_ref(kEnqueueSig);
}

// The counterpart of enqueue_step_reservation. It looks for the step where that function may have
// left it, on the orphan path or in the reservation's indexes, and clears the messages set there.
// Neither id of the step is changed, so it can be queued again under the same binding.
void dequeue_step_reservation(cmStep* step) {
    const char* sid = step->id().c_str();
    BTreeManager<cmStep, cmStep>& orphans = cmShared::thecm->orphanPath();
    // bind_step empties the request, so a step that still carries one has not been bound, and the
    // orphan path is the one place to search.
    if (!step->requested_reservation_id.empty()) {
        const int rc = orphans.dequeue(step);
        dprintfx(kRes,
                 "RES: dequeue_step_reservation: Step %s(requested_reservation_id=%s) has been removed from the "
                 "orphanpath (rc=%d).\n",
                 sid, step->requested_reservation_id.c_str(), rc);
        step->clearMessages();
        return;
    }
    if (step->reservation_id.empty()) return;
    const string id = step->reservation_id.get();
    // A soft-bound step is filed in its reservation only at its binding; its later moves pass
    // here without a line.
    if (step->reservation_flags != Reservation::RESERVATION_SOFT_BINDING)
        dprintfx(kRes, "RES: dequeue_step_reservation: step %s: reservation_id = %s\n", sid, id.c_str());
    cmReservation* r = findReservation(id);
    // The reservation may have gone since the step was queued, or may never have existed. Such a
    // step was parked, so it is taken off the orphan path instead.
    if (!r) {
        const int rc = orphans.dequeue(step);
        dprintfx(kRes,
                 "RES: dequeue_step_reservation: Reservation %s doesn't exist. Step %s has been removed from the "
                 "orphanpath (rc=%d).\n",
                 id.c_str(), sid, rc);
        step->clearMessages();
        return;
    }
    // The member reads the step's reservation_id to check that it belongs, so a caller that means
    // to clear the id has to do so after this call.
    r->dequeue_step(step);
    r->rel_ref(kDequeueSig);
    step->clearMessages();
}

// Tells the owner why a bound step can't start yet. When the deciding record is active no text is
// set, and an earlier message stays as it is.
void setStepBindMessage(string id, cmStep* step, cmReservation* reservation) {
    if (!step || !reservation) return;
    if (reservation->schedule.crontabSet() && reservation->is_occurrence) return;
    int occurrence = -1;
    // An id without an occurrence part leaves -1 here. No current occurrence is below that, so
    // such a step is judged by the state of the current occurrence alone.
    cut_occurrence_id(id, occurrence);
    auto active = [](int state) { return state == Reservation::ACTIVE || state == Reservation::ACTIVE_SHARED; };
    const char* notActive =
        "The reservation ID of this job step is %s. The job step can not start since the reservation is not active "
        "yet.\n";
    const char* notArrived =
        "The reservation ID of this job step is %s. The job step can not start since the occurrence has not arrived "
        "yet.\n";
    const char* format = nullptr;
    if (!reservation->schedule.crontabSet()) {
        if (!active(reservation->state)) format = notActive;
    } else if (Reservation* current = reservation->first_occurrence) {
        // With occurrence 2 current, a step bound to occurrence 3 gets the text that it has not
        // arrived (2 < 3). One bound to 2, or to an earlier number, goes on to the state test.
        if (current->occurrence_id < occurrence)
            format = notArrived;
        else if (!active(current->state))
            format = notActive;
    } else if (!active(reservation->state)) {
        // A recurring reservation always has its current occurrence; without one the
        // reservation's own state is all there is to go by.
        format = notActive;
    }
    if (format) replaceMessages(step, formatted(format, id.c_str(), nullptr));
}

// Turns a request into a binding: settles the binding method, moves the id from
// requested_reservation_id to reservation_id, files the step and then announces the binding.
// Permission and kind are not tested here; enqueue_step_reservation does that before the call.
void cmReservation::bind_step(cmStep* step) {
    if (!step) {
        dprintfx(kRes, "RES: cmReservation::bind_step: reservation %s: cm_step==NULL\n", id.c_str());
        return;
    }
    dprintfx(kRes, "RES: cmReservation::bind_step: Bind step %s to reservation %s.\n", step->id().c_str(), id.c_str());
    // Zero means that no method has been chosen yet, so the reservation's mode supplies it. A
    // choice the step already carries is kept. The result matters later, since the queue hook
    // passes over soft-bound steps.
    if (step->reservation_flags == 0) {
        step->reservation_flags =
            (mode & RESERVATION_FIRM_BINDING) ? RESERVATION_FIRM_BINDING : RESERVATION_SOFT_BINDING;
        dprintfx(kRes, "cmReservation::bind_step: Set binding method for step to default of %s.\n",
                 reservation_mode(step->reservation_flags));
    }
    int occurrence = -1;
    const string requested = step->requested_reservation_id.get();
    const string base = cut_occurrence_id(requested, occurrence);
    int ignored = -1;
    // A request for one occurrence of this reservation keeps its full id, so the step waits for
    // that occurrence. A request without a number, or one whose base differs, gets the plain id of
    // the reservation.
    if (base == cut_occurrence_id(id, ignored) && occurrence != -1)
        step->reservation_id = requested;
    else
        step->reservation_id = id;
    step->requested_reservation_id = string();
    // reservation_id has to be set by now: enqueue_step compares it with this reservation and
    // would otherwise turn the step away. The bind information goes out last, when the step
    // carries its final ids.
    enqueue_step(step);
    sendJobBindInfo(step);
}

// Records the step in two places: a pair of step id and occurrence in bound_steps, which stands
// for the binding, and an index entry that follows the step's state. The pair outlasts moves
// between queues. It goes when the ended step comes through here, or when the step is unbound.
void cmReservation::enqueue_step(cmStep* step) {
    static const char* const fn = "void cmReservation::enqueue_step(cmStep*)";
    if (!step) {
        dprintfx(kRes, "RES: cmReservation::enqueue_step: reservation %s: cm_step==NULL\n", id.c_str());
        return;
    }
    const char* sid = step->id().c_str();
    int occurrence = -1;
    if (!belongsTo(this, step, occurrence)) {
        dprintfx(kRes,
                 "RES: cmReservation::enqueue_step: %s has reservation_id %s and does not belong to reservation %s.\n",
                 sid, step->reservation_id.c_str(), id.c_str());
        return;
    }
    // One write lock spans the search, the insertion and the index change. Otherwise two callers
    // could both miss the pair and insert it twice, or a position found could shift before it is
    // removed.
    writeLock(fn);
    const int at = locate_bound_step(bound_steps, step->id(), occurrence);
    bool file = true;
    if (at < 0 && step->state_code == Step::TERMINATED) {
        // An ended step that holds no pair is not recorded: nothing would take the pair out again.
        file = false;
    } else if (at < 0) {
        insert_bound_step(bound_steps, step->id(), occurrence);
        // A step filed for the first time goes on to the index below; one whose pair is already
        // there skips the insertion and goes straight to it.
        dprintfx(kRes, "RES: cmReservation::enqueue_step: %s has been added to bound_steps of reservation %s.\n", sid,
                 id.c_str());
    } else if (step->state_code == Step::TERMINATED) {
        bound_steps.remove(at);
        dprintfx(kRes, "RES: cmReservation::enqueue_step: %s has been removed from bound_steps of reservation %s.\n",
                 sid, id.c_str());
        file = false;
    }
    if (file) {
        // A state that is neither idle-like nor running-like keeps the pair but enters no index.
        // The step is still bound, though unbind_all_steps, which walks the two indexes, won't
        // meet it there.
        if (step->isIdleLike()) {
            if (reswaitpath.enqueue(step, step))
                dprintfx(kResQueue,
                         "RES: cmReservation::enqueue_step: %s has been enqueued to reswaitpath of reservation %s.\n",
                         sid, id.c_str());
        } else if (step->isRunningLike()) {
            if (resrunningstepspath.enqueue(step, step))
                dprintfx(kResQueue,
                         "RES: cmReservation::enqueue_step: %s has been enqueued to resrunningstepspath of reservation "
                         "%s.\n",
                         sid, id.c_str());
        } else {
            dprintfx(
                kResQueue,
                "RES: cmReservation::enqueue_step: %s (STATE:%s) has not been enqueued to any queue of reservation "
                "%s.\n",
                sid, step->stateName(), id.c_str());
        }
    }
    unLock(fn);
}

// Takes the step out of its index but leaves its pair in bound_steps, because leaving a queue
// doesn't end the binding.
void cmReservation::dequeue_step(cmStep* step) {
    static const char* const fn = "void cmReservation::dequeue_step(cmStep*)";
    if (!step) {
        dprintfx(kRes, "RES: cmReservation::dequeue_step: reservation %s: cm_step==NULL\n", id.c_str());
        return;
    }
    const char* sid = step->id().c_str();
    int occurrence = -1;
    if (!belongsTo(this, step, occurrence)) {
        dprintfx(kRes,
                 "RES: cmReservation::dequeue_step: %s has reservation_id %s and does not belong to reservation %s.\n",
                 sid, step->reservation_id.c_str(), id.c_str());
        return;
    }
    writeLock(fn);
    if (locate_bound_step(bound_steps, step->id(), occurrence) < 0) {
        dprintfx(kRes, "RES: cmReservation::dequeue_step: %s is not found in bound_steps of reservation %s.\n", sid,
                 id.c_str());
    } else if (step->isIdleLike()) {
        if (reswaitpath.dequeue(step))
            dprintfx(kResQueue,
                     "RES: cmReservation::dequeue_step: %s has been dequeued from reswaitpath of reservation %s.\n",
                     sid, id.c_str());
    } else if (resrunningstepspath.dequeue(step)) {
        dprintfx(kResQueue,
                 "RES: cmReservation::dequeue_step: %s has been dequeued from resrunningstepspath of reservation %s.\n",
                 sid, id.c_str());
    }
    unLock(fn);
}

// Drops the pair and nothing else: the indexes, the messages and the step's ids are left to the
// caller. The occurrence is part of the key, so reservation_id must still be set when this is
// called.
void cmReservation::unbind_step(cmStep* step) {
    static const char* const fn = "void cmReservation::unbind_step(cmStep*)";
    if (!step) return;
    int occurrence = -1;
    cut_occurrence_id(step->reservation_id.get(), occurrence);
    writeLock(fn);
    const int at = locate_bound_step(bound_steps, step->id(), occurrence);
    if (at >= 0) {
        bound_steps.remove(at);
        dprintfx(kRes, "RES: cmReservation::unbind_step: %s has been removed from bound_steps of reservation %s.\n",
                 step->id().c_str(), id.c_str());
    } else {
        dprintfx(kRes, "RES: cmReservation::unbind_step: %s is not found in bound_steps of reservation %s.\n",
                 step->id().c_str(), id.c_str());
    }
    unLock(fn);
}

void cmReservation::unbind_all_steps() {
    static const char* const fn = "void cmReservation::unbind_all_steps()";
    dprintfx(kRes,
             "RES: cmReservation::unbind_all_steps: Unbind all steps from reservation %s. reswaitpath.count()=%d, "
             "resrunningstepspath.count()=%d.\n",
             id.c_str(), reswaitpath.count(), resrunningstepspath.count());
    writeLock(fn);
    // Both lists are copied and the pairs cleared under one hold of the lock. It is then given up,
    // because the work on single steps can lead back to members here that take the same lock.
    std::vector<cmStep*> waiting = copySteps(reswaitpath, fn, "reswaitpath.lock");
    std::vector<cmStep*> running = copySteps(resrunningstepspath, fn, "resrunningstepspath.lock");
    bound_steps.clear();
    unLock(fn);

    cmShared* c = cmShared::thecm;
    for (cmStep* s : waiting) {
        s->writeLock(fn, __LINE__);
        dprintfx(kRes, "RES: cmReservation::unbind_all_steps: Step %s (STATE:%s) is in reswaitpath\n", s->id().c_str(),
                 s->stateName());
        // The order matters: the step leaves its queue while reservation_id still says where it
        // was filed, then loses the id, then is queued again. With both ids empty the reservation
        // hook passes it by, and it waits as an ordinary step.
        c->dequeue_step(s);
        s->reservation_id = string();
        s->clearMessages();
        c->enqueue_step(s);
        sendJobBindInfo(s);
        s->unLock(fn, __LINE__);
        // bound_steps is already empty, so cmReservation::dequeue_step finds no pair and leaves
        // the index alone. The entry is therefore removed directly here.
        reswaitpath.dequeue(s);
        s->rel_ref(fn);
    }
    for (cmStep* s : running) {
        s->writeLock(fn, __LINE__);
        dprintfx(kRes, "RES: cmReservation::unbind_all_steps: Step %s (STATE:%s) in resrunningstepspath\n",
                 s->id().c_str(), s->stateName());
        // A running step stays in its queue and runs on; it just loses the reservation's id and
        // its entry in this index.
        s->reservation_id = string();
        sendJobBindInfo(s);
        s->unLock(fn, __LINE__);
        resrunningstepspath.dequeue(s);
        // The reference from copySteps goes last, since the index entry removed just above may
        // have held another one.
        s->rel_ref(fn);
    }
}

// Unbinds a single step from whichever reservation it names. The messages and the request are
// cleared even when the step is not bound; the queues and the reservation's step indexes are not
// touched.
void unbind_step(cmStep* step) {
    if (!step) {
        dprintfx(kRes, "RES: unbind_step: cm_step==NULL\n");
        return;
    }
    step->clearMessages();
    step->requested_reservation_id = string();
    if (step->reservation_id.empty()) return;
    const string id = step->reservation_id.get();
    if (cmReservation* r = findReservation(id)) {
        dprintfx(kRes, "RES: unbind_step: Unbind step %s from reservation %s.\n", step->id().c_str(), id.c_str());
        r->unbind_step(step);
        r->rel_ref(kUnbindSig);
    } else {
        dprintfx(kRes, "RES: unbind_step: step %s: reservation %s does not exist.\n", step->id().c_str(), id.c_str());
    }
    // Cleared after the member call, which reads the occurrence from this field to find the pair.
    step->reservation_id = string();
}
