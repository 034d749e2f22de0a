/*
 * Binds job steps to a reservation, or unbinds them, at a user's request. do_command decodes the
 * request, has checkBind look up and test the reservation for a bind, answers, and only then
 * gathers the steps from the job and step lists and works on them under the Update Queues lock.
 * check_step decides whether a step qualifies, and process_step changes its binding. The
 * reservation found by checkBind is shared by these methods and stays null for an unbind, so code
 * that uses it has to stay on the bind path.
 */
#include "cm/reservation/JobBindInboundTransaction.h"

#include "cm/model/ClassRec.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/reservation/JobBindOutboundTransaction.h"
#include "cm/reservation/ReservationScheduler.h"
#include "job/Reservation.h"
#include "job/ReservationParms.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"

namespace {

const char kDestructor[] = "virtual JobBindInboundTransaction::~JobBindInboundTransaction()";
const char kDoCommand[] = "virtual void JobBindInboundTransaction::do_command()";
const char kProcessStep[] = "virtual void JobBindInboundTransaction::process_step(cmStep*)";
const char kWhere[] = "RES: JobBindInboundTransaction::do_command";

bool scaleAcross(const cmStep* s) {
    const StepVars* v = s->stepVars();
    return v && v->isSet(StepVars::SCALE_ACROSS);
}

bool torusStep(const cmStep* s) { return s->job_type == Step::TORUS_JOB; }

bool endedOrLeaving(int state) {
    return state == Step::REMOVE_PENDING || state == Step::COMPLETED || state == Step::REMOVED ||
           state == Step::CANCELED || state == Step::NOTRUN;
}

// The step's Gantrel group.
string stepGroup(const cmStep* s) {
    const StepVars* v = s->stepVars();
    return v ? v->group_name : string();
}

bool closed(const cmReservation* r) { return r->state == Reservation::CANCEL || r->state == Reservation::COMPLETE; }

// The number of the reservation's current occurrence. The record of a recurring reservation
// keeps no number of its own: its current occurrence is the occurrence object it holds, which
// the timers replace as occurrences end.
int currentOccurrence(cmReservation* r) {
    static const char* const fn = "int currentOccurrence(cmReservation*)";
    // One hold of the lock covers both the test of first_occurrence and the read through it, so no
    // writer can replace the occurrence in between.
    r->readLock(fn);
    const int n = r->first_occurrence ? r->first_occurrence->occurrence_id : r->occurrence_id;
    r->unLock(fn);
    return n;
}

}  // namespace

JobBindInboundTransaction::~JobBindInboundTransaction() {
    if (reservation) reservation->rel_ref(kDestructor);
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
}

// Returns 0 when the bind may go on, otherwise the code to answer with. On a refusal after the
// lookup the reservation stays set, and the destructor still gives its reference back.
int JobBindInboundTransaction::checkBind() {
    int occurrence = -1;
    cut_occurrence_id(reservation_id, occurrence);
    dprintfx(D_RESERVATION, "RES: JobBindCmd: Bind Request to Reservation %s\n", reservation_id.c_str());
    if (reservation_id.empty()) return RESERVATION_NOT_EXIST;

    cmShared* c = cmShared::thecm;
    // The lookup uses the id without its occurrence number, while reservation_id itself is what
    // process_step later stores in the step.
    const string base = cut_occurrence_id(reservation_id);
    BTreeManager<cmReservation, string>::PathList own(0, 5);
    gn_lock_read(c->global_reservation_path.lock, kDoCommand, "global_reservation_path.lock");
    // The find hands over the one reference the destructor gives back.
    reservation = c->global_reservation_path.do_find(own, const_cast<string*>(&base));
    gn_lock_release(c->global_reservation_path.lock, kDoCommand, "global_reservation_path.lock");
    const char* notExist = reservation_rc(RESERVATION_NOT_EXIST);
    if (!reservation) {
        dprintfx(D_RESERVATION, "RES: JobBindCmd: %s: Reservation %s does not exist.\n", notExist,
                 reservation_id.c_str());
        return RESERVATION_NOT_EXIST;
    }
    const int current = currentOccurrence(reservation);
    // With current occurrence 5, a request for occurrence 3 is refused here, while 5 or a later 6
    // goes on to the next test. An id without an occurrence leaves -1 and skips this.
    if (occurrence >= 0 && occurrence < current) {
        dprintfx(D_RESERVATION, "RES: JobBindCmd: %s: Reservation %s has passed, current occurrence is %d \n", notExist,
                 reservation_id.c_str(), current);
        return RESERVATION_NOT_EXIST;
    }
    if (!reservation->schedule.crontabSet() && occurrence >= 0) {
        dprintfx(D_RESERVATION, "RES: JobBindCmd: %s: Reservation %s is not recurring reservation. \n", notExist,
                 reservation->id.c_str());
        return RESERVATION_NOT_EXIST;
    }
    if (closed(reservation)) {
        dprintfx(D_RESERVATION, "RES: JobBindCmd: %s: reservation %s is in the %s state.\n",
                 reservation_rc(RESERVATION_STATE_NOT_CHANGEABLE), reservation_id.c_str(),
                 reservation_state(reservation->state));
        return RESERVATION_STATE_NOT_CHANGEABLE;
    }
    // A reservation that lists groups may serve the requester through the group of his step:
    // check_step tests that step by step.
    if (!isGNadmin && !reservation->canUse(requestor) && reservation->groups.size() == 0) {
        dprintfx(D_ALWAYS, "RES: JobBindCmd: %s: %s has no permission to bind steps to reservation %s.\n",
                 reservation_rc(RESERVATION_NO_PERMISSION), requestor.c_str(), reservation_id.c_str());
        return RESERVATION_NO_PERMISSION;
    }
    // 0 means the request chose no method, so the reservation's mode decides: firm when its firm
    // bit is set, soft otherwise. check_step and process_step rely on this being settled, since
    // they compare and store binding_method.
    if (binding_method == 0)
        binding_method = (reservation->mode & Reservation::RESERVATION_FIRM_BINDING) ? Reservation::RESERVATION_FIRM_BINDING
                                                                                    : Reservation::RESERVATION_SOFT_BINDING;
    return 0;
}

void JobBindInboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG | D_RESERVATION, "RES: Got JobBindCmd from API\n");
    dprintfx(D_COMMAND, "@@@ JobBind\n");

    const Sched_Type type = runningSchedulerType();
    if (type != BACKFILL) {
        dprintfx(D_ALWAYS, "RES: JobBindCmd: %s: Advance Reservation does not support the %s scheduler.\n",
                 reservation_rc(RESERVATION_SCHEDULER_NOT_SUPPORTED), enum_to_string(type));
        sendReply(RESERVATION_SCHEDULER_NOT_SUPPORTED);
        return;
    }

    auto* parms = new GnBindParms(0);
    // Each path below gives this reference back. The lists, the id, the unbind flag and the
    // binding method are copied into members first, because parms must not be used after the
    // release.
    parms->get_ref(kDoCommand);
    // A body that does not decode names nothing to act on; so does one the user-command
    // preparation refuses.
    if (!decodeRequest(parms) || !initializeRequest(parms)) {
        dprintfx(D_ALWAYS, "RES: %s: Error found processing JobBindCmd command.\n",
                 reservation_rc(RESERVATION_REQUEST_NOT_RECEIVED));
        parms->rel_ref(kDoCommand);
        sendReply(RESERVATION_REQUEST_NOT_RECEIVED);
        return;
    }
    job_list = parms->job_list;
    step_list = parms->step_list;
    parms->printData();
    requestor = stream->userName();
    isGNadmin = stream->isGantrelAdministrator() ? 1 : 0;
    securityId = stream->getIdentity();
    dprintfx(D_RESERVATION, "RES: JobBindCmd: requestor=%s, isGNadmin=%d, securityId=%s\n", requestor.c_str(),
             isGNadmin, securityId.c_str());
    reservation_id = parms->reservation_id;
    unbind = parms->unbind;
    binding_method = parms->binding_method;
    parms->rel_ref(kDoCommand);

    // An unbind skips checkBind, so no reservation is looked up for it; process_step hands
    // unbind_step the step alone.
    if (unbind) {
        dprintfx(D_RESERVATION, "RES: JobBindCmd: Unbind Request\n");
    } else if (const int refused = checkBind()) {
        sendReply(refused);
        return;
    }
    // The answer goes out before the steps are looked at. 0 therefore means that the request was
    // accepted, not that a step was bound: the refusals in check_step only reach the log.
    sendReply(0);

    Vector<cmStep*> steps(0, 5);
    if (job_list.size() > 0) scan_cmdjoblist(&steps);
    if (step_list.size() > 0) scan_cmdsteplist(&steps);

    lockUpdateQueues(kWhere);
    // checkBind tested this too, but the state can change between that test and the taking of the
    // lock, so it is tested again here. The answer has already gone out, so this refusal is only
    // logged.
    if (!unbind && closed(reservation)) {
        dprintfx(D_RESERVATION,
                 "RES: JobBindInboundTransaction::do_command: Reservation %s is in %s state. The bind request is "
                 "ignored.\n",
                 reservation->id.c_str(), reservation_state(reservation->state));
        release_refs(&steps);
    } else {
        check_for_coschedule_steps(&steps);
        check_for_recurring_steps(&steps);
        process_step_list(&steps);
    }
    releaseUpdateQueues(kWhere);
}

// Returns 1 when the step may be processed and 0 when it is to be skipped. step_found is set
// before the first test, so a step that is refused still counts as found.
int JobBindInboundTransaction::check_step(cmStep* step) {
    step_found = 1;
    const char* id = step->id().c_str();
    if (!isGNadmin && !step->isOwner(requestor.c_str())) {
        dprintfx(D_ALWAYS, "RES: JobBindCmd: %s has no permission to bind or unbind step %s.\n", requestor.c_str(), id);
        return 0;
    }
    if (!unbind) {
        // Binding needs an idle-like step, but unbinding does not: there, only the ended or
        // leaving states tested further down rule a step out.
        if (!step->isIdleLike()) {
            dprintfx(D_ALWAYS, "RES: JobBindCmd: step %s(STATE:%s) is not in an idle-like state. Bind request is ignored.\n",
                     id, step->stateName());
            return 0;
        }
        // Both must match for the request to be pointless. A step bound softly to this same
        // reservation passes when the request now asks for firm binding, and is bound anew.
        if (step->reservation_id == reservation_id && step->reservation_flags == binding_method) {
            dprintfx(D_ALWAYS, "RES: JobBindCmd: step %s is already bound to reservation %s. Bind request is ignored.\n",
                     id, reservation_id.c_str());
            return 0;
        }
        if (step->reservation_recurring && binding_method == Reservation::RESERVATION_SOFT_BINDING) {
            dprintfx(D_ALWAYS,
                     "RES: JobBindCmd: step %s is recurring step, can NOT soft binding to reservation %s. Bind request "
                     "is ignored.\n",
                     id, reservation_id.c_str());
            return 0;
        }
        // A reservation open to the requester through his groups only: the step's own group
        // must be listed.
        if (!isGNadmin && !reservation->canUse(requestor) && !reservation->canUse(requestor, stepGroup(step))) {
            dprintfx(D_ALWAYS, "RES: JobBindCmd: %s has no permission to bind step %s to reservation %s.\n",
                     requestor.c_str(), id, reservation_id.c_str());
            return 0;
        }
    } else if (step->requested_reservation_id.empty() && step->reservation_id.empty()) {
        dprintfx(D_ALWAYS, "RES: JobBindCmd: step %s is not bound to any reservation. Unbind request is ignored.\n", id);
        return 0;
    }
    if (scaleAcross(step)) {
        dprintfx(D_ALWAYS, "RES: JobBindCmd: Reservation binding is not supported for scale-across step %s.\n", id);
        return 0;
    }
    // An unbind must return inside this block, because the torus tests after it use the
    // reservation, which is null for an unbind.
    if (unbind) {
        if (endedOrLeaving(step->state_code)) {
            dprintfx(D_ALWAYS, "RES: JobBindCmd: step %s is completed or removed\n", id);
            return 0;
        }
        return 1;
    }
    // Together with the next test this lets only like pairs through: a torus step with a
    // reservation that has an mh_partition, or another step with a reservation that has none.
    if (torusStep(step) && !reservation->mh_partition) {
        dprintfx(D_RESERVATION, "RES: JobBindCmd: Not binding MH step %s to non-MH reservation %s. Bind request is ignored.\n",
                 id, reservation->id.c_str());
        return 0;
    }
    if (!torusStep(step) && reservation->mh_partition) {
        dprintfx(D_RESERVATION, "RES: JobBindCmd: Not binding non-MH step %s to MH reservation %s. Bind request is ignored.\n",
                 id, reservation->id.c_str());
        return 0;
    }
    return 1;
}

// Takes the step off the queues, changes its binding and puts it back, all under the step's write
// lock. The binding fields must not change while the step is still queued under the old ones.
void JobBindInboundTransaction::process_step(cmStep* step) {
    cmShared* c = cmShared::thecm;
    dprintfx(D_RESERVATION, "RES: JobBindCmd: step %s\n", step->id().c_str());
    step->writeLock(kProcessStep, __LINE__);
    c->dequeue_step(step);
    leave_class_queues(step);
    step->clearMessages();
    // Runs for a bind as well, so that an earlier binding is undone before the new one is written.
    // In the other order it would act on the new binding.
    unbind_step(step);
    if (!unbind) {
        step->reservation_id = reservation_id;
        if (binding_method == Reservation::RESERVATION_FIRM_BINDING ||
            binding_method == Reservation::RESERVATION_SOFT_BINDING)
            step->reservation_flags = binding_method;
    }
    c->add_to_user(step);
    c->enqueue_step(step);
    if (dprintf_flag_is_set(D_LIMITS) || dprintf_flag_is_set(D_RESERVATION)) {
        dprintfx(D_LIMITS | D_RESERVATION, "RES: Queues after JobBindInboundTransaction::do_command:\n");
        c->show_queues(step);
    }
    c->work_flag = 1;
    // Comes after the binding fields are final and before the lock is given up, so it works from
    // the binding just made or removed.
    sendJobBindInfo(step);
    step->unLock(kProcessStep, __LINE__);
}
