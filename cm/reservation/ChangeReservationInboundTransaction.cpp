/*
 * Serves an API request to change an existing advance reservation. The request is copied into
 * members, then a chain of stages validates it, works out the new time window, checks owner and
 * group limits, prepares the scheduler's timeline and selects machines or a torus partition; the
 * reservation's own fields are written in the last stage. The stages share return_code, where 0
 * lets the next one run and any other value ends the chain. What the preparation sets aside is put
 * back when a stage refuses. Throughout, the work splits between a single window (a one-time
 * reservation or one occurrence) and a whole recurring reservation with alternates for later
 * occurrences.
 */
#include "cm/reservation/ChangeReservationInboundTransaction.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <algorithm>

#include "cm/backfill/Hard.h"
#include "cm/model/GroupRec.h"
#include "cm/model/PreemptRules.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/ResourceAllocation.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/reservation/ReservationMachines.h"
#include "cm/reservation/ReservationMeshara.h"
#include "cm/reservation/ReservationQueues.h"
#include "cm/reservation/ReservationStepBinding.h"
#include "cm/reservation/ReservationScheduler.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Reservation.h"
#include "job/ReservationParms.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "stream/GnStream.h"
#include "torus/MhPartition.h"
#include "thread/Clock.h"
#include "thread/Thread.h"
#include "trans/Machine.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
const char kDo[] = "virtual void ChangeReservationInboundTransaction::do_command()";
const char kCheck[] = "int ChangeReservationInboundTransaction::checkRequest()";
const char kCoordinator[] = "JobStartPreemptCollection";
const char kSelectAlt[] = "int ChangeReservationInboundTransaction::selectAltResourceForRecurringReservation(RESPrio)";
const char* const kPfx = "RES: ChangeReservationInboundTransaction::checkRequest: ";
const char* const kStatePfx = "RES: ChangeReservationInboundTransaction:checkRequest: ";
// Consecutive occurrences compared for the self-overlap of a recurring reservation.
constexpr int kOverlapPairs = 60;

// May be null. Each use tests the pointer before reading a setting: the times then count as 0, and
// a torus request is refused for want of torus support.
GnCluster* cluster() { return GnConfig::this_cluster; }

// ctime_r ends its text with a newline, which is why the log line that prints the start time with
// this helper has no newline of its own. The text needs 26 bytes including the terminator, so the
// buffer is ample.
string ctimeText(time_t t) {
    char buf[64] = {0};
    ctime_r(&t, buf);
    return string(buf);
}

bool same(const string& a, const string& b) { return a == b; }

// Exact comparison against each entry, stopping at the first match; an empty list gives false.
bool listed(const Vector<string>& v, const string& name) {
    for (int i = 0; i < v.size(); i++)
        if (v[i] == name) return true;
    return false;
}

// The expiration limit of a pair of records: the smaller of the non-negative ones, -1 (no
// limit) only when neither sets one.
int expirationLimit(int user_limit, int group_limit) {
    // A limit of 0 is a real limit, not "none". For example, (-1, 30) gives 30, (10, 30) gives 10,
    // (0, 30) gives 0 and (-1, -1) gives -1.
    if (user_limit < 0) return group_limit < 0 ? -1 : group_limit;
    if (group_limit < 0) return user_limit;
    return user_limit < group_limit ? user_limit : group_limit;
}

// A step without step variables counts as not scale-across.
bool scaleAcross(cmStep* s) { return s->stepVars() && s->stepVars()->isSet(StepVars::SCALE_ACROSS); }

}  // namespace

ChangeReservationInboundTransaction::ChangeReservationInboundTransaction(GnStream& s, Machine* m)
    : UserCommand(s, m) {}

// Gives up what the request still holds, whichever stage it ended in. The machine arrays passed to
// addMachines and replaceMachines are deleted here as well, so they stay the request's own and a
// callee must not keep the array. Paths that give up a selection earlier set its pointer to null,
// which keeps it from being released twice.
ChangeReservationInboundTransaction::~ChangeReservationInboundTransaction() {
    static const char fn[] = "virtual ChangeReservationInboundTransaction::~ChangeReservationInboundTransaction()";
    user_list.clear();
    group_list.clear();
    hosts_to_select.clear();
    delete selected_machines;
    delete machines_to_add;
    if (selected_partition) selected_partition->rel_ref(nullptr);
    releaseAlternatePartitions(new_alternate_partitions, fn);
    // One reference is dropped through found(), although the request can have pointers to both a
    // recurring reservation and its occurrence.
    if (cmReservation* r = found()) r->rel_ref(fn);
    if (step) step->rel_ref(fn);
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
}

// Chooses between the two paths in every later stage. It is false until checkRequest has found the
// reservation, and false for a request on the first occurrence alone even though its parent is
// recurring; such a request is handled like a one-time reservation.
bool ChangeReservationInboundTransaction::wholeRecurring() const {
    return reservation && reservation->schedule.crontabSet() && !first_occurrence_only;
}

// Stores and returns the code in one expression, so a stage can end with it and do_command still
// finds it in return_code.
int ChangeReservationInboundTransaction::refuse(int code) { return return_code = code; }

// Turns the stream round to writing and sends a single integer as the whole answer. The record is
// ended only if the integer went out; a failed write is not reported to the caller.
void ChangeReservationInboundTransaction::reply(int value) {
    stream->encode();
    if (stream->route(value)) stream->endofrecord(TRUE);
}

// Runs the request from reading to answer. The first two refusals reply and return before a lock
// is taken; from the locks on there is one path to the end, so that each lock, the fastpath
// interrupt and the reservation work begun here are given back whatever the stages decide.
void ChangeReservationInboundTransaction::do_command() {
    cmShared* c = cmShared::thecm;
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    dprintfx(D_ALWAYS, "RES: Got ChangeReservationCmd from API\n");
    dprintfx(D_COMMAND, "@@@ ChangeReservation\n");

    // Both tests are needed: the configured type must be BACKFILL, and the scheduler object must
    // really be a Hard, because the preparation and the apply stage use that class. This refusal
    // is sent without reading the request body.
    const Sched_Type type = runningSchedulerType();
    if (type != BACKFILL || !dynamic_cast<Hard*>(c->scheduler)) {
        dprintfx(D_ALWAYS, "RES: ChangeReservationCmd: %s: Advance Reservation does not support the %s scheduler.\n",
                 reservation_rc(RESERVATION_SCHEDULER_NOT_SUPPORTED), enum_to_string(type));
        reply(RESERVATION_SCHEDULER_NOT_SUPPORTED);
        return;
    }
    if (receiveRequestfromAPI() != 0) {
        dprintfx(kRes, "RES: ChangeReservationCmd: receiveRequestfromAPI failed.\n");
        reply(RESERVATION_REQUEST_NOT_RECEIVED);
        return;
    }

    static const char where[] = "RES: ChangeReservationInboundTransaction::do_command";
    // Taking order: serverpath for reading, the update queues, then the coordinator for writing. A
    // change to this order has to be checked against the other users of these locks, since two
    // orders for the same locks can deadlock.
    gn_lock_read(c->serverpath.lock, kDo, "serverpath");
    lockUpdateQueues(where);
    // The change puts the reservation back on its life-cycle queues, and a recurring one whose
    // current occurrence is made again could complete and enter the remove queue, whose dispatch
    // request takes "Update Queues": what that defers comes once the lock is given up.
    beginReservationWork();
    // This lock is not held without a break: prepareResourceSpaceForSelectResources gives it up
    // around the timeline set-up and takes it again, so it is held on return and the release
    // further down matches.
    gn_lock_write(coordinator->lock, kDo, kCoordinator);
    c->setFastpathInterruptEnabled(false);

    // Each stage returns 0 to let the next one run, so the order is a chain of preconditions: the
    // limits need the computed duration, the preparation needs the window, the selection needs the
    // prepared timeline. The result of changeReservation is not looked at here, because it too is
    // left in return_code, which is tested next.
    if (checkRequest() == 0 && checkLimits() == 0 && prepareResourceSpaceForSelectResources() == 0 &&
        selectMachines() == 0 && selectMesharaResources() == 0)
        changeReservation();
    // The reservations entered on the timeline for this selection are taken out on success and on
    // refusal alike, so that they do not linger for later scheduling.
    Hard::clearReservationVirtualSpace();
    if (return_code != 0) {
        // For a request on the first occurrence, checkRequest moved the reservation pointer to
        // that occurrence, or to null when there was none. It is set back to the recurring
        // reservation. After a success changeReservation has already done the same.
        if (first_occurrence_only && recurring_parent) {
            reservation = recurring_parent;
            recurring_parent = nullptr;
        }
        // Both calls do nothing when the request was refused before the preparation: the change
        // list is then empty as far as this request goes, and released_reservation is null.
        restoreKeptAllocations();
        holdReleasedAgain();
        dprintfx(D_ALWAYS, "RES: ChangeReservationCmd: Failed to change reservation %s: reason code = %d(%s).\n",
                 reservation_id.c_str(), return_code, reservation_rc(return_code));
    }

    c->setFastpathInterruptEnabled(true);
    gn_lock_release(coordinator->lock, kDo, kCoordinator);
    gn_lock_release(c->serverpath.lock, kDo, "serverpath");
    releaseUpdateQueues(where);
    endReservationWork();
    // The answer, then the changed copy for the daemon, once the locks are given up: writing
    // to the socket gives the process-wide control away.
    reply(return_code);
    // The changed flag is set near the end of changeReservation, so a refused request sends no
    // copy. By then reservation points at the recurring reservation again if an occurrence was
    // changed, and the copy sent is the recurring one.
    if (changed && reservation) sendReservationData(reservation);
}

// Decodes the request record and copies its fields into members, because the record is released
// before the stages run. It returns 0 or -1 and leaves return_code alone; do_command answers for a
// failure itself.
int ChangeReservationInboundTransaction::receiveRequestfromAPI() {
    static const char fn[] = "int ChangeReservationInboundTransaction::receiveRequestfromAPI()";
    auto* parms = new GnChangeReservationParms;
    // This reference keeps the record alive while it is decoded and read; both exits drop it
    // through rel_ref.
    parms->get_ref(fn);
    Element* e = parms;
    stream->decode();
    // The decoder is handed an existing object to fill and must leave the pointer on it. Had it
    // put another element there, the peer sent something other than a change request: that element
    // is freed and the request counts as not received.
    if (!Element::route_decode(*stream, e) || e != parms) {
        dprintfx(D_ALWAYS,
                 "RES: ChangeReservationInboundTransaction::receiveRequestfromAPI: Cannot receive reservation "
                 "request.\n");
        if (e && e != parms) e->deallocate();
        parms->rel_ref(fn);
        return -1;
    }
    parms->printData();
    // Done here, while do_command holds none of its locks yet; waiting for a step under them would
    // hold up everything else that needs them.
    if (parms->node_change == RESERVATION_BY_JOBSTEP) waitForRequestStep(parms->job_step, fn);
    reservation_id = parms->reservation_id;
    node_list_input = parms->node_list;
    user_list = parms->user_list;
    group_list = parms->group_list;
    start_time_value = parms->start_time;
    duration_value = parms->duration;
    number_of_nodes = parms->number_of_nodes;
    number_of_mh_cnodes = parms->number_of_mh_cnodes;
    job_step = parms->job_step;
    new_group = parms->new_group;
    new_owner = parms->new_owner;
    start_time_change = parms->start_time_change;
    duration_change = parms->duration_change;
    node_change = parms->node_change;
    shared_mode = parms->shared_mode;
    remove_on_idle_mode = parms->remove_on_idle_mode;
    user_list_change = parms->user_list_change;
    group_list_change = parms->group_list_change;
    group_change = parms->group_change;
    owner_change = parms->owner_change;
    binding_method = parms->binding_method;
    expiration = parms->expiration;
    first_occurrence_only = parms->first_occurrence_only != 0;
    // Without a schedule in the request new_schedule stays as constructed, and checkRequest and
    // checkWindow take its crontabSet() as the sign that a new schedule was given.
    if (parms->schedule) new_schedule = *parms->schedule;
    parms->rel_ref(fn);
    dprintfx(kRes,
             "RES: ChangeReservationCmd: ChangeReservationInboundTransaction::receiveRequestfromAPI: Received request "
             "to change reservation %s\n",
             reservation_id.c_str());
    return 0;
}

// Finds the reservation, checks its state, the requester and each field, and computes the new
// start, duration, lead and window without altering the reservation. Negative change codes and
// modes mean "leave as is". For the start, code 0 sets and 1 shifts the time; for the duration,
// code 2 sets and 3 shifts it.
int ChangeReservationInboundTransaction::checkRequest() {
    cmShared* c = cmShared::thecm;
    // Preset so that a bare "return return_code" further down refuses the request as invalid data.
    // Other reasons go through refuse(). A new check placed below must not reset the code before
    // the end, or those bare returns would report success.
    return_code = RESERVATION_REQUEST_DATA_NOT_VALID;
    string key = reservation_id;
    reservation = c->global_reservation_path.find_r(&key);
    if (!reservation) {
        dprintfx(D_ALWAYS, "%sRESERVATION_NOT_EXIST: reservation %s doesn't exist.\n", kPfx, reservation_id.c_str());
        return refuse(RESERVATION_NOT_EXIST);
    }
    // Reads the reservation pointer when it is called, so after the switch to the first occurrence
    // the logged state is that of the occurrence, while the logged identifier remains the one the
    // request named.
    auto stateRefusal = [&](const char* what) {
        dprintfx(D_ALWAYS, "%s%s: Reservation %s is in the %s state. %s\n", kStatePfx,
                 reservation_rc(RESERVATION_STATE_NOT_CHANGEABLE), reservation_id.c_str(),
                 reservation_state(reservation->state), what);
        return refuse(RESERVATION_STATE_NOT_CHANGEABLE);
    };
    auto ended = [](int state) { return state == Reservation::CANCEL || state == Reservation::COMPLETE; };
    if (ended(reservation->state)) return stateRefusal("Reservation can't be changed.");
    // From here on reservation means the occurrence. The parent is remembered before the cast, so
    // that the refusal path can restore it. A reservation with no first occurrence yields null
    // from the cast and is refused as not existing.
    if (first_occurrence_only) {
        recurring_parent = reservation;
        reservation = dynamic_cast<cmReservation*>(recurring_parent->first_occurrence);
        if (!reservation) {
            dprintfx(D_ALWAYS, "%sRESERVATION_NOT_EXIST: reservation %s first ocurrence doesn't exist.\n", kPfx,
                     reservation_id.c_str());
            return refuse(RESERVATION_NOT_EXIST);
        }
        if (ended(reservation->state)) return stateRefusal("Reservation can't be changed.");
    }
    const int state = reservation->state;
    // A start can move only before setup begins. The state tested is the occurrence's when the
    // first occurrence alone is changed.
    if (start_time_change >= 0 && state != Reservation::WAITING) return stateRefusal("Can't change start_time.");
    // The start of a whole recurring reservation follows its schedule, so a plain new start time
    // is refused here and a relative one further down; a new schedule is the way to move it.
    if (wholeRecurring() && start_time_change == 0) {
        dprintfx(D_ALWAYS, "%s%s: Reservation %s is recurring reservation. Could not change time as one time reservation.\n",
                 kStatePfx, reservation_rc(RESERVATION_REQUEST_DATA_NOT_VALID), reservation_id.c_str());
        return return_code;
    }
    // Once past WAITING, the reservation can only gain or lose named hosts or gain a number of
    // nodes. For instance, ADD_NUM_NODE with 2 is accepted while it is active, but with -2 it is
    // refused, and so is any full replacement of the machines.
    if (state != Reservation::WAITING && node_change > 0 && node_change != RESERVATION_ADD_HOSTS &&
        node_change != RESERVATION_DEL_HOSTS && !(node_change == RESERVATION_ADD_NUM_NODE && number_of_nodes > 0))
        return stateRefusal(
            "Can't change reserved nodes except to add/delete specified nodes or to add a number of nodes.");
    dprintfx(kRes, "%sFound reservation %s: state=%s, owner=%s, start_time=%s", kPfx, reservation_id.c_str(),
             reservation_state(state), reservation->owner.c_str(), ctimeText(reservation->start_time).c_str());

    // The requester is the connection's authenticated user, whatever the record names.
    user_name = stream->userName();
    requestor = user_name;
    isGNadmin = isAdministrator() ? 1 : 0;
    dprintfx(kRes, "RES: ChangeReservationCmd: requestor=%s, isGNadmin=%d, securityId=%s\n", requestor.c_str(),
             isGNadmin, requesterText().c_str());
    // Administrators may change any reservation, others only one they own.
    if (!isGNadmin && !same(requestor, reservation->owner)) {
        dprintfx(D_ALWAYS, "%sRESERVATION_NO_PERMISSION: %s has no permission to change reservation %s.\n", kPfx,
                 requestor.c_str(), reservation_id.c_str());
        return refuse(RESERVATION_NO_PERMISSION);
    }

    // Counts the requested changes for the log line at the end. A request that asks for nothing is
    // not refused by this count.
    int changes = 0;
    if (owner_change > 0) {
        if (first_occurrence_only) {
            dprintfx(D_ALWAYS, "%sCan not change recurring reservation's first occurrence owner.\n", kPfx);
            return return_code;
        }
        if (new_owner.empty()) {
            dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: new owner string is empty.\n", kPfx);
            return return_code;
        }
        // Compared before the administrator test, so an owner who names himself again is not
        // refused. Setting the code to -1 makes checkLimits and changeReservation treat the owner
        // as unchanged, which keeps him from being measured against the count limit for a
        // reservation he already has.
        if (same(new_owner, reservation->owner)) {
            dprintfx(kRes, "%snew owner is the same as the original owner. Owner will not be changed.\n", kPfx);
            owner_change = -1;
        } else if (!isGNadmin) {
            dprintfx(D_ALWAYS,
                     "%sRESERVATION_NO_PERMISSION: %s has no permission to change owner of reservation %s. Only a GN "
                     "admin is allowed to do that.\n",
                     kPfx, requestor.c_str(), reservation_id.c_str());
            return refuse(RESERVATION_NO_PERMISSION);
        } else {
            changes++;
        }
    }
    if (group_change > 0) {
        if (first_occurrence_only) {
            dprintfx(D_ALWAYS, "%sCan not change recurring reservation's first occurrence group.\n", kPfx);
            return return_code;
        }
        if (new_group.empty()) {
            dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: new group owner string is empty.\n", kPfx);
            return return_code;
        }
        // As with the owner, an unchanged name switches the change off. Unlike a change of owner,
        // a new group needs no administrator: the owner of the reservation may set it.
        if (same(new_group, reservation->group)) {
            dprintfx(kRes,
                     "%snew group owner is the same as the original group owner. Group owner will not be changed.\n",
                     kPfx);
            group_change = -1;
        } else {
            changes++;
        }
    }
    if (shared_mode >= 0) {
        // Sharing cannot be switched in either direction while the reservation is in the
        // ACTIVE_SHARED state.
        if (state == Reservation::ACTIVE_SHARED) return stateRefusal("Can't change shared mode.");
        changes++;
    }
    if (remove_on_idle_mode >= 0) changes++;
    if (user_list_change > 0) {
        if (user_list.size() == 0) {
            dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: user_list.size() = %d\n", kPfx, user_list.size());
            return return_code;
        }
        changes++;
    }
    if (group_list_change > 0) {
        if (group_list.size() == 0) {
            dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: group_list.size() = %d\n", kPfx,
                     group_list.size());
            return return_code;
        }
        changes++;
    }
    if (wholeRecurring() && start_time_change > 0) {
        dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: Can not use +/-%d to change Recurring reservation start time.\n",
                 kPfx, std::abs(start_time_value));
        return return_code;
    }
    // The schedule belongs to the recurring reservation as a whole, so one occurrence can be moved
    // by a start time only.
    if (first_occurrence_only && new_schedule.crontabSet()) {
        dprintfx(D_ALWAYS,
                 "%sCan NOT use crontab format to change recurring reservation's first occurrence's start time.\n",
                 kPfx);
        return return_code;
    }
    // With code 0 the given value is the new start itself; with code 1 it is added and may be
    // negative. A start of 1000000 and a value of -600 give 999400.
    start_time = reservation->start_time;
    if (start_time_change == 0) {
        start_time = start_time_value;
        changes++;
    } else if (start_time_change == 1) {
        start_time = reservation->start_time + start_time_value;
        changes++;
    }
    // A present duration of 3600 with value 1800 becomes 1800 under code 2 and 5400 under code 3.
    duration = reservation->duration;
    if (duration_change == 2) {
        duration = duration_value;
        changes++;
    } else if (duration_change == 3) {
        duration = reservation->duration + duration_value;
        changes++;
    }
    // Tested after the arithmetic, so a relative change that shrinks the duration to nothing is
    // caught too. An expiration of 0 means the request gave none; checkWindow then puts the
    // reservation's own value in its place when the whole recurring reservation is changed.
    if (start_time <= 0 || duration <= 0 || expiration < 0) {
        dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: start_time = %d, duration = %d, expiration = %d\n",
                 kPfx, start_time, duration, expiration);
        return return_code;
    }
    if (first_occurrence_only && expiration != 0) {
        dprintfx(D_ALWAYS, "%sCan not change recurring reservation's first occurrence's expiration.\n", kPfx);
        return return_code;
    }
    if (first_occurrence_only && binding_method > 0) {
        dprintfx(D_ALWAYS, "%sCan not change recurring reservation's first occurrence's binding method.\n", kPfx);
        return return_code;
    }
    const bool recurring = reservation->schedule.crontabSet();
    // A new schedule or expiration counts as a change of the time period only for a recurring
    // reservation, since it alters which occurrences exist and therefore when machines are needed.
    const bool timeChange = start_time_change >= 0 || duration_change >= 0 ||
                            (recurring && (new_schedule.crontabSet() || expiration != 0));
    change_time_period = timeChange ? 1 : 0;
    // A new period forces a new selection even if no node change was asked for: machines that were
    // free in the old window may be taken in the new one.
    change_machine_resources = (change_time_period || node_change > 0) ? 1 : 0;
    dprintfx(kRes, "%schange_time_period=%d, change_machine_resources=%d, start_time = %d, duration = %d\n", kPfx,
             change_time_period, change_machine_resources, start_time, duration);
    // When the resources are selected again, the cluster's current setup time applies; otherwise
    // the lead with which the reservation was made is kept, so that an unrelated change does not
    // shift its setup.
    setup_lead = change_machine_resources ? (cluster() ? cluster()->reservation_setup_time : 0)
                                          : reservation->lead_time;

    const int now = static_cast<int>(Clock::time());
    // Scaled by 60 to compare with times in seconds: a setting of 15 gives 900. The product is
    // formed as a long, which checkWindow needs for its overflow test.
    const long advance = static_cast<long>(cluster() ? cluster()->reservation_min_advance_time : 0) * 60;
    if (checkWindow(now, advance) != 0) return return_code;

    if (node_change > 0) {
        changes++;
        const int nodeRc = checkNodeChange();
        if (nodeRc != 0) return refuse(nodeRc);
        // checkNodeChange turns a request to add 0 nodes into no node change by setting the code
        // to -1, so it is taken off the count again.
        if (node_change < 0) changes--;
    }
    // A torus reservation whose time alone changes also needs a partition for the new window. This
    // must come after checkNodeChange, which refuses a non-torus node change on a torus
    // reservation by finding mh_request unset; set earlier, it would let such a change through.
    if (change_time_period && reservation->mh_partition) mh_request = true;
    if (changes == 0) dprintfx(D_ALWAYS, "%snumber_of_requested_changes == 0\n", kPfx);
    return return_code = 0;
}

// Computes begin_time (setup included) and end_time and checks them against the clock, the minimum
// advance time and neighbouring occurrences. For a whole recurring reservation it also settles
// start_time, expiration and new_schedule, on which the later stages rely. It returns 0 or the
// refusal code, which is in return_code as well.
int ChangeReservationInboundTransaction::checkWindow(int now, long advance) {
    // The sum is taken in long because the reservation times are ints: a minimum start beyond
    // INT_MAX could be met by no start time. The result is used only when the time period changes.
    const bool overflow = advance > static_cast<long>(now) + advance || static_cast<long>(now) + advance > INT_MAX;
    auto overflowRefusal = [&] {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_REQUEST_DATA_NOT_VALID: RESERVATION_MIN_ADVANCE_TIME = %d, current_time = %d, "
                 "start_time = %d\n",
                 kPfx, static_cast<int>(advance), now, start_time);
        return return_code;
    };
    auto pastRefusal = [&] {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_TOO_CLOSE: New reservation start_time can't be in the past: current_time = %d, "
                 "begin_time = %d\n",
                 kPfx, now, begin_time);
        return refuse(RESERVATION_TOO_CLOSE);
    };
    // Holds for requesters who are not administrators and only when resources are selected again.
    // With now 10000 and an advance of 900, a start of 10900 passes and 10899 is refused.
    auto advanceRefusal = [&]() -> int {
        if (isGNadmin || !change_machine_resources || static_cast<long>(now) + advance <= start_time) return 0;
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_TOO_CLOSE: RESERVATION_MIN_ADVANCE_TIME = %d, RESERVATION_SETUP_TIME = %d, "
                 "current_time = %d, start_time = %d\n",
                 kPfx, static_cast<int>(advance), setup_lead, now, start_time);
        return refuse(RESERVATION_TOO_CLOSE);
    };
    auto selfOverlap = [&] {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_OCCURRENCE_OVERLAP: The request duration let recurring reservation occurrence overlap "
                 "with itself.\n",
                 kPfx);
        return refuse(RESERVATION_OCCURRENCE_OVERLAP);
    };

    if (!wholeRecurring()) {
        // With a new start the setup begins setup_lead seconds before it: start 5000 and lead 300
        // give 4700. Without one the recorded setup time stands, since the reservation may already
        // be set up.
        begin_time = start_time_change >= 0 ? start_time - setup_lead : reservation->setup_time;
        // Added in long and capped at INT_MAX, so a very long duration gives the latest time an
        // int can hold rather than a negative end.
        end_time = static_cast<int>(std::min<long>(static_cast<long>(start_time) + duration, INT_MAX));
        if (change_time_period && overflow) return overflowRefusal();
        // Tested only for a new start, because a running reservation whose duration or nodes
        // change has begun in the past quite rightly. The end is tested in each case: shortening a
        // reservation to before now is refused.
        if (start_time_change >= 0 && now > begin_time) return pastRefusal();
        if (now > end_time) {
            dprintfx(D_ALWAYS,
                     "%sRESERVATION_TOO_CLOSE: Reservation end_time can't be in the past: current_time = %d, end_time "
                     "= %d\n",
                     kPfx, now, end_time);
            return refuse(RESERVATION_TOO_CLOSE);
        }
        if (advanceRefusal() != 0) return return_code;
        // An occurrence changed alone may not run into the next one of its schedule. Ending
        // exactly when the next one starts is allowed, and a time of 0 or less means there is no
        // next occurrence to meet.
        if (first_occurrence_only) {
            const time_t next = recurring_parent->schedule.timeAtIndex(reservation->occurrence_id + 1);
            if (next > 0 && end_time > next) return selfOverlap();
        }
        return 0;
    }

    if (change_time_period && overflow) return overflowRefusal();
    // A given expiration must lie in the future and is marked as changed. With none given the
    // reservation's own value is taken, which may be -1 for no expiration; the tests below
    // therefore look for values above 0.
    if (expiration > 0) {
        expiration_changed = true;
        if (expiration <= now) {
            dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: expiration = %d, current_time = %d\n", kPfx,
                     expiration, now);
            return return_code;
        }
    } else if (expiration == 0) {
        expiration = reservation->expiration;
    }
    // k is the number of the current occurrence, or 0 when there is none, and afterFirst is the
    // start of the one that follows it. A reservation without a current occurrence is treated as
    // if that occurrence were still waiting.
    auto* first = dynamic_cast<cmReservation*>(reservation->first_occurrence);
    const int k = first ? first->occurrence_id : 0;
    const bool firstWaiting = !first || first->state == Reservation::WAITING;
    const time_t afterFirst = reservation->schedule.timeAtIndex(k + 1);
    time_t reference = afterFirst;
    // If the current occurrence is under way it is left as it is, and the first one to change is
    // its successor. If it is still waiting it changes too, and a new duration must let it end by
    // the start of the next: start 1000 with duration 600 overlaps a next start of 1500.
    if (!firstWaiting) {
        start_time = static_cast<int>(afterFirst);
    } else {
        start_time = first ? first->start_time : reservation->start_time;
        if (duration_change >= 0 && afterFirst > 0 && static_cast<long>(start_time) + duration > afterFirst)
            return selfOverlap();
    }
    begin_time = start_time - setup_lead;
    // With a new schedule the first changed occurrence is that schedule's next one after now, so
    // start_time and begin_time are computed again. An occurrence under way must end no later than
    // the setup of that new one begins.
    if (new_schedule.crontabSet()) {
        const time_t t = new_schedule.nextOccurrence(now);
        start_time = static_cast<int>(t);
        begin_time = start_time - setup_lead;
        schedule_changed = true;
        reference = t;
        if (!firstWaiting && first && static_cast<long>(first->start_time) + first->duration > begin_time) {
            dprintfx(D_ALWAYS,
                     "%sRESERVATION_OCCURRENCE_OVERLAP: The request duration let recurring reservati      on "
                     "occurrence overlap with pre-occurrence.\n",
                     kPfx);
            return refuse(RESERVATION_OCCURRENCE_OVERLAP);
        }
        // Numbering goes on across the change: with k = 4, a waiting occurrence is replaced and
        // the new first one takes 4, while an occurrence under way keeps 4 and the new one takes
        // 5.
        new_schedule.rebase(t, firstWaiting ? k : k + 1);
    }
    end_time = static_cast<int>(std::min<long>(static_cast<long>(start_time) + duration, INT_MAX));
    // An expiration before the first changed start would leave no occurrence to run. Values of 0
    // or less do not count here.
    if (expiration > 0 && expiration < start_time) {
        dprintfx(D_ALWAYS, "%sCan not modified in a way that would cause the reservation to immediately expire.\n",
                 kPfx);
        return return_code;
    }
    // Unlike the single window, this is tested even if the start was not changed, because
    // begin_time here belongs to an occurrence that has yet to begin.
    if (now > begin_time) return pastRefusal();
    if (advanceRefusal() != 0) return return_code;
    // From here on new_schedule is the schedule in force, whether given or old, and
    // recurringWindow hands it to the sweep and the walk. crontabSet() on it no longer tells
    // whether the request brought one; schedule_changed does.
    if (!new_schedule.crontabSet()) new_schedule = reservation->schedule;
    if (change_time_period) {
        // Consecutive occurrences from the reference one, up to kOverlapPairs pairs or the
        // expiration, each gap less the setup must hold the duration.
        time_t t = reference;
        for (int pair = 0; pair < kOverlapPairs && t > 0; pair++) {
            // Searching from a minute after t steps past the occurrence at t itself; otherwise the
            // same one could be found again.
            const time_t t2 = new_schedule.nextOccurrence(t + 60);
            if (t2 <= 0 || (expiration != -1 && expiration > 0 && t2 > expiration)) break;
            // The gap has to hold the duration and the setup of the next occurrence. With daily
            // starts the gap is 86400; a lead of 600 leaves 85800, so a duration of 86000 is
            // refused and one of 85800 passes.
            if (t2 - t - setup_lead < duration) return selfOverlap();
            t = t2;
        }
    }
    return 0;
}

// Validates the node change by its kind and derives the counts and host list that the selection
// works from. It returns the code instead of setting return_code; checkRequest stores it through
// refuse(). The tests for torus requests after the switch apply to every kind.
int ChangeReservationInboundTransaction::checkNodeChange() {
    const int reserved = reservation->reserved_nodes.size();
    target_number_of_nodes = reserved;
    switch (node_change) {
    case RESERVATION_BY_NODE:
        target_number_of_nodes = number_of_nodes;
        if (number_of_nodes <= 0) {
            dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: RESERVATION_BY_NODE: number_of_nodes = %d\n",
                     kPfx, number_of_nodes);
            return RESERVATION_REQUEST_DATA_NOT_VALID;
        }
        break;
    case RESERVATION_ADD_NUM_NODE:
        // Adding 0 nodes is not an error: the node change is dropped, and with an unchanged time
        // period there is nothing left to select.
        if (number_of_nodes == 0) {
            dprintfx(kRes, "%snumber of nodes to add/delete is 0. Reserved nodes will not be changed.\n", kPfx);
            node_change = -1;
            if (!change_time_period) change_machine_resources = 0;
        }
        // The number may be negative. With 8 reserved nodes, -3 gives a target of 5 and 3 nodes to
        // delete, while -8 gives a target of 0 and is refused, since a reservation must keep at
        // least one node.
        target_number_of_nodes += number_of_nodes;
        nodes_to_delete = -number_of_nodes;
        if (target_number_of_nodes <= 0) {
            dprintfx(D_ALWAYS,
                     "%sRESERVATION_REQUEST_DATA_NOT_VALID: RESERVATION_ADD_NUM_NODE: number_of_nodes = %d, number "
                     "changed = %d\n",
                     kPfx, target_number_of_nodes, number_of_nodes);
            return RESERVATION_REQUEST_DATA_NOT_VALID;
        }
        break;
    case RESERVATION_BY_HOSTLIST:
    case RESERVATION_ADD_HOSTS:
    case RESERVATION_DEL_HOSTS: {
        const int given = node_list_input.size();
        if (given == 0) {
            dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: node_list_input.size() = %d\n", kPfx, given);
            return RESERVATION_REQUEST_DATA_NOT_VALID;
        }
        const Vector<Vector<string>>& alternates = reservation->alternate_hosts;
        if (node_change == RESERVATION_DEL_HOSTS) {
            // At least one node must remain: with 4 reserved nodes, a list of 4 or more is
            // refused.
            if (reserved <= given) {
                dprintfx(D_ALWAYS,
                         "%sRESERVATION_REQUEST_DATA_NOT_VALID: node_list_input.size() = %d, number of nodes to be "
                         "deleted is not less than the total number of reserved nodes(%d)\n",
                         kPfx, given, reserved);
                return RESERVATION_REQUEST_DATA_NOT_VALID;
            }
            // Starts from all reserved nodes and takes out the named ones; what is left is the set
            // that must hold if the time period changes as well.
            hosts_to_select = reservation->reserved_nodes;
            for (int i = 0; i < given; i++) {
                const string& host = node_list_input[i];
                bool ok = listed(reservation->reserved_nodes, host);
                // The change of a whole recurring reservation touches later occurrences too, so
                // the host must be in each alternate host list as well as among the reserved
                // nodes.
                for (int a = 0; ok && wholeRecurring() && a < alternates.size(); a++) ok = listed(alternates[a], host);
                if (!ok) {
                    dprintfx(D_ALWAYS,
                             "%sRESERVATION_REQUEST_DATA_NOT_VALID: Node to be deleted(%s) must be a reserved node of "
                             "reservation %s already.\n",
                             kPfx, host.c_str(), reservation_id.c_str());
                    return RESERVATION_REQUEST_DATA_NOT_VALID;
                }
                for (int j = 0; j < hosts_to_select.size(); j++)
                    if (hosts_to_select[j] == host) {
                        hosts_to_select.fast_remove(j);
                        break;
                    }
            }
            nodes_to_delete = given;
        } else if (node_change == RESERVATION_ADD_HOSTS) {
            for (int i = 0; i < given; i++) {
                bool taken = listed(reservation->reserved_nodes, node_list_input[i]);
                // For the same reason a host is refused as already reserved if any alternate list
                // of a whole recurring reservation has it.
                for (int a = 0; !taken && wholeRecurring() && a < alternates.size(); a++)
                    taken = listed(alternates[a], node_list_input[i]);
                if (taken) {
                    dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: Nodes to be added can't be a reserved node already.\n",
                             kPfx);
                    return RESERVATION_REQUEST_DATA_NOT_VALID;
                }
            }
            // The complete future set, the new hosts followed by the present ones; node_list_input
            // still holds the new ones alone for the selection.
            hosts_to_select = node_list_input;
            for (int i = 0; i < reserved; i++) hosts_to_select.insert(reservation->reserved_nodes[i]);
            nodes_to_add = given;
        } else {
            // The list replaces the present nodes, so hosts not yet reserved are allowed and
            // merely counted as additions.
            hosts_to_select = node_list_input;
            for (int i = 0; i < given; i++)
                if (!listed(reservation->reserved_nodes, node_list_input[i])) {
                    dprintfx(kRes, "%sRESERVATION_BY_HOSTLIST: %s is not yet a reserved node of reservation %s.\n",
                             kPfx, node_list_input[i].c_str(), reservation_id.c_str());
                    nodes_to_add++;
                }
            // Present nodes that are not in the list: with 5 reserved and 4 given, 1 of them new,
            // 3 stay and 5 + 1 - 4 = 2 go.
            nodes_to_delete = reserved + nodes_to_add - given;
        }
        nodes_to_select = hosts_to_select.size();
        dprintfx(kRes, "%sChange reservation %s: %d to be added; %d to be deleted; %d to be selected.\n", kPfx,
                 reservation_id.c_str(), nodes_to_add, nodes_to_delete, nodes_to_select);
        break;
    }
    case RESERVATION_BY_JOBSTEP: {
        if (job_step.empty()) {
            dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: RESERVATION_BY_JOBSTEP: job_step.length() = %d\n",
                     kPfx, job_step.length());
            return RESERVATION_REQUEST_DATA_NOT_VALID;
        }
        const int stepRc = checkJobStep();
        if (stepRc != 0) return stepRc;
        break;
    }
    // The requester must name a positive number. A value of 0 has a meaning of its own later,
    // where selectMesharaResources sets it for a change of time alone.
    case RESERVATION_BY_MH_CNODE:
        if (number_of_mh_cnodes <= 0) {
            dprintfx(D_ALWAYS,
                     "%sRESERVATION_REQUEST_DATA_NOT_VALID: RESERVATION_BY_MH_CNODE: number_of_mh_cnodes = %d\n", kPfx,
                     number_of_mh_cnodes);
            return RESERVATION_REQUEST_DATA_NOT_VALID;
        }
        mh_request = true;
        break;
    default: break;
    }
    if (mh_request && !(cluster() && cluster()->torus_support)) {
        dprintfx(D_ALWAYS, "%sMeshara is absent for a Meshara reservation request.\n", kPfx);
        return RESERVATION_NO_RESOURCES;
    }
    // A reservation keeps its kind. This test and the next refuse a change in either direction
    // between ordinary machines and torus partitions. mh_request can have been set by the compute
    // node count or by a torus job step.
    if (mh_request && !reservation->mh_partition) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_REQUEST_DATA_NOT_VALID: A non-MH reservation cannot be changed to reserve MH "
                 "resources.\n",
                 kPfx);
        return RESERVATION_REQUEST_DATA_NOT_VALID;
    }
    if (node_change > 0 && !mh_request && reservation->mh_partition) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_REQUEST_DATA_NOT_VALID: A MH reservation cannot be changed to reserve non-MH "
                 "resources.\n",
                 kPfx);
        return RESERVATION_REQUEST_DATA_NOT_VALID;
    }
    return 0;
}

// Finds the step that is to serve as the pattern for the selection and checks that it may be used.
// The step stays in the member, with its reference, for the selection and the binding; the
// destructor gives it up.
int ChangeReservationInboundTransaction::checkJobStep() {
    cmShared* c = cmShared::thecm;
    step = c->find_step(job_step, kCheck);
    if (!step) return RESERVATION_JOBSTEP_NOT_EXIST;
    int out = 0;
    // The tests read the step under its lock and leave their result in out, so that there is one
    // way out and the lock is released on each outcome. The torus test comes last in the chain and
    // thus sets mh_request only for a step that was not refused.
    step->writeLock(kCheck, __LINE__);
    if (!isGNadmin && !step->isOwner(requestor.c_str()))
        out = RESERVATION_NO_PERMISSION;
    else if (isCoscheduled(step))
        out = RESERVATION_JOBSTEP_COSCHEDULED;
    else if (scaleAcross(step))
        out = RESERVATION_JOBSTEP_SCALE_ACROSS;
    else if (step->reservation_recurring != 0 && (binding_method & Reservation::RESERVATION_SOFT_BINDING))
        out = RESERVATION_SOFT_BINDING_RECURRING;
    else if (step->job_type == Step::TORUS_JOB) {
        mh_request = true;
        dprintfx(kRes, "%s%s is a meshara job step.\n", kPfx, step->id().c_str());
    }
    step->unLock(kCheck, __LINE__);
    return out;
}

// Checks the limits of the owner and group the reservation will have after the change. A record
// that does not exist sets no limit, and neither does a negative value, except that two negative
// reservation counts together refuse a new combination. The records found are kept for
// changeReservation.
int ChangeReservationInboundTransaction::checkLimits() {
    static const char* const pfx = "RES: ChangeReservationInboundTransaction::checkLimits: ";
    // An occurrence changed alone is measured against the owner and group of the recurring
    // reservation it belongs to.
    cmReservation* records = recurring_parent && reservation->is_occurrence ? recurring_parent : reservation;
    if (owner_change > 0) {
        owner_record = cmShared::do_get_user(const_cast<char*>(new_owner.c_str()));
        // The count matters only for a new owner, who would get one reservation more: with a
        // maximum of 3 and 3 present he is refused, and a maximum of 0 allows none.
        if (owner_record && owner_record->max_reservations >= 0 &&
            owner_record->max_reservations <= owner_record->cur_total_reservations) {
            dprintfx(D_ALWAYS,
                     "%sRESERVATION_USER_LIMIT_EXCEEDED: UserRec %s, max_reservations = %d, cur_total_reservations = "
                     "%d\n",
                     pfx, new_owner.c_str(), owner_record->max_reservations, owner_record->cur_total_reservations);
            return refuse(RESERVATION_USER_LIMIT_EXCEEDED);
        }
    } else {
        owner_record = records->user_rec;
    }
    const string& ownerName = owner_change > 0 ? new_owner : records->owner;
    // A new owner is tested even if the duration stays the same, because his limit may be lower
    // than that of the previous one. A duration equal to the limit passes.
    if ((owner_change > 0 || duration_change >= 0) && owner_record && owner_record->max_reservation_duration >= 0 &&
        owner_record->max_reservation_duration < duration) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_TOO_LONG: The requested duration (%d seconds) exceeds the max_reservation_duration (%d "
                 "seconds) allowed for user %s\n",
                 pfx, duration, owner_record->max_reservation_duration, ownerName.c_str());
        return refuse(RESERVATION_TOO_LONG);
    }
    // The same rules as for the owner, with the group's record. Both records must accept the
    // duration, so the smaller limit decides.
    if (group_change > 0) {
        group_record = cmShared::do_get_group(const_cast<char*>(new_group.c_str()));
        if (group_record && group_record->max_reservations >= 0 &&
            group_record->max_reservations <= group_record->cur_total_reservations) {
            dprintfx(D_ALWAYS,
                     "%sRESERVATION_GROUP_LIMIT_EXCEEDED: GroupRec %s, max_reservations = %d, cur_total_reservations = "
                     "%d\n",
                     pfx, new_group.c_str(), group_record->max_reservations, group_record->cur_total_reservations);
            return refuse(RESERVATION_GROUP_LIMIT_EXCEEDED);
        }
    } else {
        group_record = records->group_rec;
    }
    const string& groupName = group_change > 0 ? new_group : records->group;
    if ((group_change > 0 || duration_change >= 0) && group_record && group_record->max_reservation_duration >= 0 &&
        group_record->max_reservation_duration < duration) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_TOO_LONG: The requested duration (%d seconds) exceeds the max_reservation_duration (%d "
                 "seconds) allowed for group %s\n",
                 pfx, duration, group_record->max_reservation_duration, groupName.c_str());
        return refuse(RESERVATION_TOO_LONG);
    }
    // One negative count by itself passed the tests above, but at least one of the two records has
    // to grant reservations with a value of 0 or more. This is asked only when the owner or the
    // group changes.
    if ((owner_change > 0 || group_change > 0) && owner_record && group_record && owner_record->max_reservations < 0 &&
        group_record->max_reservations < 0) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_NO_PERMISSION: The new user/group combination can not own a reservation: UserRec %s, "
                 "max_reservations = %d; GroupRec %s, max_reservations = %d\n",
                 pfx, ownerName.c_str(), owner_record->max_reservations, groupName.c_str(),
                 group_record->max_reservations);
        return refuse(RESERVATION_NO_PERMISSION);
    }
    // By now expiration may be the reservation's own value taken over in checkWindow, so a whole
    // recurring reservation is measured here even if the request left its expiration alone. The
    // limit is in seconds; the message divides it by 86400 to show days.
    if (expiration > 0 && reservation->schedule.crontabSet() && owner_record && group_record) {
        const int limit =
            expirationLimit(owner_record->max_reservation_expiration, group_record->max_reservation_expiration);
        // Measured from the reservation's start, as the make request measures it: a
        // reservation made with the longest expiration its records allow keeps it.
        if (limit >= 0 && static_cast<long>(expiration) - reservation->start_time > limit) {
            dprintfx(D_ALWAYS,
                     "%sRESERVATION_EXPIRE_TOO_LONG: The requested expiration exceeds the max_reservation_expiration "
                     "(%d days) allowed\n",
                     pfx, limit / 86400);
            return refuse(RESERVATION_EXPIRE_TOO_LONG);
        }
    }
    return return_code = 0;
}

// Builds the timeline on which the selection looks for free machines, with this reservation's own
// holdings taken off it, and sets the range of virtual spaces to search. Without a change of
// resources it does nothing, and the stages that follow skip their selection too.
int ChangeReservationInboundTransaction::prepareResourceSpaceForSelectResources() {
    static const char fn[] = "int ChangeReservationInboundTransaction::prepareResourceSpaceForSelectResources()";
    return_code = 0;
    if (!change_machine_resources) return 0;
    cmShared* c = cmShared::thecm;
    auto* scheduler = dynamic_cast<Hard*>(c->scheduler);
    if (!scheduler) return refuse(RESERVATION_SCHEDULER_NOT_SUPPORTED);
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();

    // Machines held now by the reservation (or by a recurring one's current occurrence) count as
    // free for its own selection.
    cmReservation* holder = wholeRecurring() ? dynamic_cast<cmReservation*>(reservation->first_occurrence) : reservation;
    const int state = holder ? holder->state : Reservation::WAITING;
    // Only in these states does the reservation hold machines. What is released is remembered
    // first, so that holdReleasedAgain can mark the machines as reserved again after a refusal or
    // once the change is applied.
    if (state == Reservation::SETUP || state == Reservation::ACTIVE || state == Reservation::ACTIVE_SHARED) {
        released_reservation = holder;
        Hard::change_reserved_machine_status(holder, 0);
        Hard::setIncludeFirstOccurrence(holder->id, false);
    }

    // initializeResources runs without the coordinator lock. It must be taken again before any
    // return below, because do_command releases it at the end.
    gn_lock_release(coordinator->lock, fn, kCoordinator);
    time_t now = Clock::time();
    int freeMachines = 0, freeDstg = 0, domains = 0;
    string id = reservation->id;
    scheduler->initializeResources(now, freeMachines, freeDstg, domains, true, &id);
    gn_lock_write(coordinator->lock, fn, kCoordinator);
    // The set-up sets the reservation's own kept holds aside; the request keeps them in its
    // change list, whence they return to the timeline unless the change replaces them.
    for (int i = 0; i < c->alt_resource_allocations.size(); i++)
        c->change_resource_allocations.insert(c->alt_resource_allocations[i]);
    // Cleared once its pointers have moved, so that each allocation is in one list at a time and
    // is neither restored nor deleted twice.
    c->alt_resource_allocations.clear();

    VirtualSpaces& vs = virtual_spaces();
    // The timeline starts at its space 0; an earlier begin is moved up to it. A window from 900 on
    // a timeline that starts at 1000 is searched from 1000, which happens when the setup of a
    // running reservation lies in the past.
    if (begin_time < vs.timeOf(0)) begin_time = vs.timeOf(0);
    if (wholeRecurring()) {
        prepareRecurring();
        return 0;
    }
    Hard::insert_reservation_virtual_space(begin_time, end_time, &id, -1, 1);
    // The search is limited to the spaces from begin_time up to the last one before end_time. A
    // negative index falls back to space 0, and last is raised to first if need be, so at least
    // one space is searched.
    occurrence_space = Hard::addVirtualSpace(begin_time);
    vs.first = occurrence_space < 0 ? 0 : occurrence_space;
    vs.last = vs.lastSpaceBefore(end_time);
    if (vs.last < vs.first) vs.last = vs.first;
    return 0;
}

// Collects the values that checkWindow settled, for the conflict sweep and the alternate walks. It
// holds pointers to this request's schedule and to the reservation's identifier, so it must not
// outlive the request or be built before checkWindow has run.
RecurringWindow ChangeReservationInboundTransaction::recurringWindow() {
    RecurringWindow w;
    w.schedule = &new_schedule;
    w.first_start = start_time;
    w.duration = duration;
    w.setup = setup_lead;
    w.expiration = expiration;
    w.own_id = &reservation->id;
    return w;
}

// The whole recurring reservation's first changed occurrence and everything after it: the
// other reservations its occurrences meet are entered, the recurring ones among them as holding
// their machines from that occurrence to the end of the timeline, where the selection looks.
void ChangeReservationInboundTransaction::prepareRecurring() {
    // The sweep sorts the conflicting reservations into one-time, overlapping and mismatching
    // ones. The latter two go into members; the horizon only ever grows and later bounds the walk
    // over the alternates.
    RecurringConflicts found;
    sweepRecurringConflicts(recurringWindow(), found, "RES: ChangeReservationCmd:  prepareResourceSpaceForSelectResources: ",
                            false, true);
    mismatching_reservations = found.mismatching;
    overlapping_reservations = found.overlapping;
    if (found.horizon > conflict_horizon) conflict_horizon = found.horizon;
    Hard::addReservationVirtualSpace(found.one_time, false);
    VirtualSpaces& vs = virtual_spaces();
    occurrence_space = Hard::addVirtualSpace(begin_time);
    // First and last both name the occurrence's space while the machines of the recurring
    // conflicts are taken off; last is then moved to the end of the timeline, so that a set
    // selected next holds for all later occurrences.
    vs.first = vs.last = occurrence_space < 0 ? 0 : occurrence_space;
    for (cmReservation* r : mismatching_reservations) PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(r);
    for (cmReservation* r : overlapping_reservations) PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(r);
    vs.last = vs.count - 1;
}

// Asks whether the named hosts can serve in the window. The result belongs to the caller; an empty
// array is turned into null, and return_code then gets the search's own code or, if it gave none,
// RESERVATION_NO_RESOURCES. On success return_code is left alone. removeByCount passes a non-zero
// allowance, and its result may hold fewer machines than were named.
SimpleVector<cmMachine*>* ChangeReservationInboundTransaction::selectHosts(const Vector<string>& names,
                                                                          cmReservation* existing, int allowed) {
    SimpleVector<string> hosts(0, 5);
    for (int i = 0; i < names.size(); i++) hosts.insert(names[i]);
    int rc = 0;
    SimpleVector<cmMachine*>* got =
        selectMachinesForReservation(hosts, rc, begin_time, end_time, existing, requesterLevel(), allowed);
    if (got && got->size() == 0) {
        delete got;
        got = nullptr;
    }
    if (!got) return_code = rc != 0 ? rc : RESERVATION_NO_RESOURCES;
    return got;
}

int ChangeReservationInboundTransaction::selectMachines() {
    static const char* const pfx = "RES: ChangeReservationCmd: selectMachines: ";
    return_code = 0;
    if (!change_machine_resources) {
        dprintfx(kRes,
                 "%sMachine resources are not requested to be changed for reservation %s: return code = %d(%s).\n",
                 pfx, reservation_id.c_str(), 0, reservation_rc(0));
        return 0;
    }
    // A torus request leaves selected_machines null here; selectMesharaResources, the next stage,
    // makes the choice.
    if (mh_request) return 0;
    return wholeRecurring() ? selectRecurring() : selectOneTime();
}

// A whole recurring reservation: one machine set for every occurrence from the first changed
// one on, or else the first occurrence's machines and the alternates of the later ones.
int ChangeReservationInboundTransaction::selectRecurring() {
    static const char* const pfx = "RES: ChangeReservationCmd: selectMachines: ";
    static const char fn[] = "int ChangeReservationInboundTransaction::selectMachines()";
    const char* const id = reservation_id.c_str();
    const RESPrio level = requesterLevel();
    int gathered = 0;
    // The attempt at one set for all occurrences may fail without ending the request. This call
    // returns at once if that set exists and otherwise tries machines per occurrence. A code of 0
    // with still no machines becomes RESERVATION_NO_RESOURCES.
    auto alternates = [&] {
        return_code = selectAltResourceForRecurringReservation(level);
        if (return_code == 0 && !selected_machines) return_code = RESERVATION_NO_RESOURCES;
    };
    switch (node_change) {
    case RESERVATION_BY_JOBSTEP:
        // Held from the idle test to the end of the selection, alternates included, because
        // selectOccurrence reads the step for each window and the step must not start in between.
        step->writeLock(fn, __LINE__);
        if (!step->isIdleLike()) {
            return_code = RESERVATION_JOBSTEP_NOT_IDLE;
        } else {
            selected_machines = selectOccurrence(begin_time, end_time, false, &gathered);
            dprintfx(kRes,
                     "RES: ChangeReservationInboundTransaction::selectMachines: gatherMachinesAvailableForReservation "
                     "returned %d\n",
                     gathered);
            alternates();
        }
        step->unLock(fn, __LINE__);
        dprintfx(kRes, "%sUse step %s to select new reserved nodes for reservation %s: return code = %d(%s).\n", pfx,
                 job_step.c_str(), id, return_code, reservation_rc(return_code));
        break;
    case RESERVATION_BY_HOSTLIST: return selectByHostList();
    case RESERVATION_DEL_HOSTS:
    case RESERVATION_ADD_HOSTS:
    case RESERVATION_BY_NODE:
    case RESERVATION_ADD_NUM_NODE:
        selected_machines = selectOccurrence(begin_time, end_time, false);
        alternates();
        if (node_change == RESERVATION_DEL_HOSTS)
            dprintfx(kRes,
                     "%sDelete %d specified hosts from reserved nodes for reservation %s: Check remaining nodes with "
                     "new time period: return code = %d(%s).\n",
                     pfx, node_list_input.size(), id, return_code, reservation_rc(return_code));
        else if (node_change == RESERVATION_ADD_HOSTS)
            dprintfx(kRes, "%sAdd %d specified hosts as reserved nodes for reservation %s: return code = %d(%s).\n",
                     pfx, node_list_input.size(), id, return_code, reservation_rc(return_code));
        else
            dprintfx(kRes, "%sSelect %d new reserved nodes for reservation %s: return code = %d(%s).\n", pfx,
                     target_number_of_nodes, id, return_code, reservation_rc(return_code));
        break;
    default:
        if (node_change >= 0) break;
        dprintfx(kRes, "%sCheck existing reserved nodes of reservation %s with time period change.\n", pfx, id);
        // With no node change the present hosts are tried first for the whole timeline. A code set
        // by a failure here does not stand: the alternates call begins by resetting it.
        selected_machines = selectHosts(reservation->reserved_nodes, reservation, 0);
        alternates();
        if (return_code != 0)
            dprintfx(D_ALWAYS, "%sUnable to change time period of reservation %s: return code = %d(%s).\n", pfx, id,
                     return_code, reservation_rc(return_code));
        else
            dprintfx(kRes, "%sOkay to change time period of reservation %s: return code = %d(%s).\n", pfx, id, 0,
                     reservation_rc(0));
        break;
    }
    return return_code;
}

// The named hosts as the new machine set, for every occurrence alike.
int ChangeReservationInboundTransaction::selectByHostList() {
    selected_machines = selectHosts(hosts_to_select, reservation, 0);
    dprintfx(kRes,
             "RES: ChangeReservationCmd: selectMachines: Select %d specified hosts as reserved nodes for reservation "
             "%s: return code = %d(%s).\n",
             node_list_input.size(), reservation_id.c_str(), return_code, reservation_rc(return_code));
    return return_code;
}

// Selects machines for one window by the kind of node change. The result is the caller's, null
// stands for none, and return_code is not touched. The first flag matters only without a node
// change: it asks for the present hosts themselves, whereas later occurrences may take any
// machines of the same number.
SimpleVector<cmMachine*>* ChangeReservationInboundTransaction::selectOccurrence(int begin, int end, bool first,
                                                                              int* gathered) {
    const RESPrio level = requesterLevel();
    auto names = [](const Vector<string>& v) {
        SimpleVector<string> out(0, 5);
        for (int i = 0; i < v.size(); i++) out.insert(v[i]);
        return out;
    };
    SimpleVector<cmMachine*>* got = nullptr;
    if (node_change < 0 && first) {
        SimpleVector<string> hosts = names(reservation->reserved_nodes);
        int rc = 0;
        got = selectMachinesForReservation(hosts, rc, begin, end, reservation, level, 0);
    } else {
        // The selecting calls below are given no window, so they depend on this call having
        // gathered the machines for the one wanted. It has to be repeated for each occurrence.
        const int available = gatherMachinesAvailableForReservation(begin, end, reservation, level);
        if (gathered) *gathered = available;
        switch (node_change) {
        case RESERVATION_BY_JOBSTEP: got = selectMachinesForReservation(step); break;
        case RESERVATION_DEL_HOSTS: {
            SimpleVector<string> out = names(node_list_input);
            // Both cases state the size of the whole set. With 6 reserved nodes, deleting 2 asks
            // for 4 machines without the named ones (flag 0), and adding 2 asks for 8 that include
            // them (flag 1).
            got = selectMachinesForReservation(target_number_of_nodes - nodes_to_delete, out, 0);
            break;
        }
        case RESERVATION_ADD_HOSTS: {
            SimpleVector<string> in = names(node_list_input);
            got = selectMachinesForReservation(target_number_of_nodes + nodes_to_add, in, 1);
            break;
        }
        case RESERVATION_BY_NODE:
        case RESERVATION_ADD_NUM_NODE: got = selectMachinesForReservation(target_number_of_nodes); break;
        default: got = selectMachinesForReservation(reservation->reserved_nodes.size()); break;
        }
    }
    if (got && got->size() == 0) {
        delete got;
        got = nullptr;
    }
    return got;
}

// When no one machine set (or partition) holds for every occurrence: the first occurrence's
// choice over its own window, then the later occurrences up to the conflict horizon: each that
// needs machines other than those recorded with its start and host list, or every one with its
// partition.
int ChangeReservationInboundTransaction::selectAltResourceForRecurringReservation(RESPrio level) {
    return_code = 0;
    if (!reservation->schedule.crontabSet() || first_occurrence_only) return 0;
    // A set or partition that already covers every occurrence makes alternates needless. Returning
    // 0 here lets callers invoke this without testing first.
    if (mh_request ? selected_partition != nullptr : selected_machines != nullptr) return 0;
    VirtualSpaces& vs = virtual_spaces();
    // The preparation left the search range open to the end of the timeline. It is narrowed to the
    // first occurrence's own window, so that conflicts of later occurrences no longer rule
    // machines out for this one.
    vs.first = occurrence_space < 0 ? 0 : occurrence_space;
    vs.last = vs.lastSpaceBefore(end_time);
    if (vs.last < vs.first) vs.last = vs.first;
    const char* const prefix = "RES: ChangeReservationInboundTransaction: selectAltResourceForRecurringReservation: ";
    int space = vs.first;
    if (mh_request) {
        selected_partition = selectPartition(begin_time, end_time, level);
        if (!selected_partition) return return_code = RESERVATION_NO_RESOURCES;
        return_code = walkAlternatePartitions(
            recurringWindow(), conflict_horizon, space, [&](int b, int e) { return selectPartition(b, e, level); },
            new_alternate_times, new_alternate_partitions, prefix, kSelectAlt);
        occurrence_space = space;
        if (return_code != 0) {
            // A first choice without its alternates is of no use. The reference is dropped and the
            // pointer set to null, so the destructor does not drop it again; partitions already
            // gathered for other occurrences are released there.
            selected_partition->rel_ref(kSelectAlt);
            selected_partition = nullptr;
        }
        return return_code;
    }
    // The flag asks for the present hosts when no node change was requested. The machines found
    // are then what the walk compares the later occurrences with.
    selected_machines = selectOccurrence(begin_time, end_time, true);
    if (!selected_machines) return return_code = RESERVATION_NO_RESOURCES;
    return_code = walkAlternateOccurrences(
        recurringWindow(), conflict_horizon, space, [&](int b, int e) { return selectOccurrence(b, e, false); },
        *selected_machines, new_alternate_times, new_alternate_hosts, prefix);
    occurrence_space = space;
    if (return_code != 0) {
        delete selected_machines;
        selected_machines = nullptr;
    }
    return return_code;
}

// A reservation of one window: the one-time reservation, or the occurrence changed alone.
int ChangeReservationInboundTransaction::selectOneTime() {
    static const char* const pfx = "RES: ChangeReservationCmd: selectMachines: ";
    const char* const id = reservation_id.c_str();
    const RESPrio level = requesterLevel();
    const bool adding = node_change == RESERVATION_ADD_HOSTS ||
                        (node_change == RESERVATION_ADD_NUM_NODE && number_of_nodes > 0);
    // When nodes are added and the window changes too, the nodes already reserved must also be
    // free in the new window. They end up in selected_machines and the additional ones in
    // machines_to_add; applyMachines adds both.
    if (node_change < 0 || (change_time_period && adding)) {
        dprintfx(kRes, "%sCheck existing reserved nodes of reservation %s with time period change.\n", pfx, id);
        selected_machines = selectHosts(reservation->reserved_nodes, reservation, 0);
        if (return_code != 0) {
            dprintfx(D_ALWAYS, "%sUnable to change time period of reservation %s: return code = %d(%s).\n", pfx, id,
                     return_code, reservation_rc(return_code));
            return return_code;
        }
        if (node_change < 0) {
            dprintfx(kRes, "%sOkay to change time period of reservation %s: return code = %d(%s).\n", pfx, id, 0,
                     reservation_rc(0));
            return 0;
        }
        dprintfx(kRes, "%sChange time period of reservation %s and adding new nodes: Existing nodes are still good.\n",
                 pfx, id);
    }
    if (node_change == RESERVATION_ADD_NUM_NODE && number_of_nodes < 0) return removeByCount();

    switch (node_change) {
    case RESERVATION_ADD_NUM_NODE: {
        // No reservation is passed here, unlike the other cases, and the nodes already held are
        // listed below to be kept out, so that the number asked for consists of additional
        // machines.
        const int available = gatherMachinesAvailableForReservation(begin_time, end_time, nullptr, level);
        dprintfx(kRes,
                 "RES: ChangeReservationInboundTransaction::selectMachines: RESERVATION_ADD_NUM_NODE: "
                 "gatherMachinesAvailableForReservation returned %d nodes, %d requested.\n",
                 available, number_of_nodes);
        SimpleVector<string> held(0, 5);
        for (int i = 0; i < reservation->reserved_nodes.size(); i++) held.insert(reservation->reserved_nodes[i]);
        machines_to_add = selectMachinesForReservation(number_of_nodes, held, 0);
        if (!machines_to_add) {
            return_code = RESERVATION_NO_RESOURCES;
            dprintfx(D_ALWAYS,
                     "%sFailed to select %d new reserved nodes to add to reservation %s: return code = %d(%s).\n", pfx,
                     number_of_nodes, id, return_code, reservation_rc(return_code));
        }
        break;
    }
    case RESERVATION_BY_JOBSTEP: {
        static const char fn[] = "int ChangeReservationInboundTransaction::selectMachines()";
        // The lock spans the idle test and the selection, so the step cannot change between them.
        step->promotableReadLock(fn, __LINE__);
        if (!step->isIdleLike()) {
            return_code = RESERVATION_JOBSTEP_NOT_IDLE;
        } else {
            const int available = gatherMachinesAvailableForReservation(begin_time, end_time, reservation, level);
            dprintfx(kRes,
                     "RES: ChangeReservationInboundTransaction::selectMachines: gatherMachinesAvailableForReservation "
                     "returned %d\n",
                     available);
            selected_machines = selectMachinesForReservation(step);
            // An empty array is refused like null. It stays in the member and is freed by the
            // destructor.
            if (!selected_machines || selected_machines->size() == 0) return_code = RESERVATION_NO_RESOURCES;
        }
        step->unLock(fn, __LINE__);
        dprintfx(kRes, "%sUse step %s to select new reserved nodes for reservation %s: return code = %d(%s).\n", pfx,
                 job_step.c_str(), id, return_code, reservation_rc(return_code));
        break;
    }
    case RESERVATION_BY_NODE: {
        const int available = gatherMachinesAvailableForReservation(begin_time, end_time, reservation, level);
        dprintfx(kRes,
                 "RES: ChangeReservationInboundTransaction::selectMachines: RESERVATION_BY_NODE: "
                 "gatherMachinesAvailableForReservation returned %d nodes, %d requested.\n",
                 available, target_number_of_nodes);
        selected_machines = selectMachinesForReservation(target_number_of_nodes);
        if (!selected_machines || selected_machines->size() == 0) return_code = RESERVATION_NO_RESOURCES;
        dprintfx(kRes, "%sSelect %d new reserved nodes for reservation %s: return code = %d(%s).\n", pfx,
                 target_number_of_nodes, id, return_code, reservation_rc(return_code));
        break;
    }
    case RESERVATION_BY_HOSTLIST: return selectByHostList();
    case RESERVATION_DEL_HOSTS: return removeNamedHosts();
    case RESERVATION_ADD_HOSTS:
        // Only the new hosts are looked for, with no reservation given as their present holder.
        // The nodes already held were checked above if the window changed.
        machines_to_add = selectHosts(node_list_input, nullptr, 0);
        dprintfx(kRes, "%sAdd %d specified hosts as reserved nodes for reservation %s: return code = %d(%s).\n", pfx,
                 node_list_input.size(), id, return_code, reservation_rc(return_code));
        break;
    default: break;
    }
    return return_code;
}

// Nodes removed by count: machines that run steps bound to the reservation stay, the others go
// from the last reserved one backwards; with a new window the machines still available in it
// are the set the removal works on.
int ChangeReservationInboundTransaction::removeByCount() {
    static const char* const pfx = "RES: ChangeReservationCmd: selectMachines: RESERVATION_ADD_NUM_NODE: ";
    const char* const id = reservation_id.c_str();
    dprintfx(kRes, "%sDelete %d nodes from reserved nodes of reservation %s\n", pfx, nodes_to_delete, id);
    int remaining = nodes_to_delete;
    if (change_time_period) {
        // Up to nodes_to_delete of the present hosts may be unavailable in the new window, since
        // that many are to go anyway.
        selected_machines = selectHosts(reservation->reserved_nodes, reservation, nodes_to_delete);
        if (!selected_machines) {
            dprintfx(D_ALWAYS,
                     "%sNot enough existing nodes of reservation %s are available during the requested time period: "
                     "return code = %d(%s).\n",
                     pfx, id, return_code, reservation_rc(return_code));
            return return_code;
        }
        // Hosts already lost to the new window count towards the removal. With 8 reserved and 3 to
        // delete the target is 5; if 6 are still available, only 1 remains to be removed.
        remaining = selected_machines->size() - target_number_of_nodes;
        dprintfx(kRes, "%s%d reserved nodes of reservation %s are still available, %d remain to be deleted.\n", pfx,
                 selected_machines->size(), id, remaining);
        // Running backwards keeps the indexes still to be visited valid when an entry is removed.
        for (int i = selected_machines->size() - 1; i >= 0 && remaining > 0; i--) {
            cmMachine* m = (*selected_machines)[i];
            if (m->runningBoundSteps(reservation->id)) continue;
            selected_machines->remove(i);
            remaining--;
            dprintfx(kRes, "%sNo bound steps running: %s can be deleted, %d remain to be deleted.\n", pfx,
                     m->name().c_str(), remaining);
        }
    } else {
        dprintfx(kRes, "%sThere are %d reserved nodes in reservation %s, %d need to be deleted.\n", pfx,
                 reservation->reserved_nodes.size(), id, nodes_to_delete);
        // With the window unchanged nothing is altered here: candidates are only collected, and
        // applyMachines removes them once the whole request has been accepted. A name with no
        // cmMachine behind it can run no bound step and is collected by name.
        for (int i = reservation->reserved_nodes.size() - 1; i >= 0 && remaining > 0; i--) {
            const string& name = reservation->reserved_nodes[i];
            Machine* found = Machine::find_machine(name.c_str(), 1);
            auto* m = dynamic_cast<cmMachine*>(found);
            if (!m) {
                names_to_delete.insert(name);
                remaining--;
                dprintfx(kRes, "%sNo cmMachine object: \"%s\" can be deleted, %d remain to be deleted.\n", pfx,
                         name.c_str(), remaining);
            } else if (!m->runningBoundSteps(reservation->id)) {
                machines_to_delete.insert(m);
                remaining--;
                dprintfx(kRes, "%sNo bound steps running: %s can be deleted, %d remain to be deleted.\n", pfx,
                         name.c_str(), remaining);
            }
            if (found) found->rel_ref(nullptr);
        }
    }
    // Too many of the machines are busy with bound steps. The request is refused as a whole rather
    // than removing fewer nodes than asked for.
    if (remaining > 0) {
        return_code = RESERVATION_NO_PERMISSION;
        dprintfx(kRes,
                 "%sDelete %d nodes from reserved nodes for reservation %s: Can't find enough nodes with no bound steps "
                 "running: return code = %d(%s).\n",
                 pfx, nodes_to_delete, id, return_code, reservation_rc(return_code));
    } else {
        dprintfx(kRes, "%sOk to delete %d reserved nodes from reservation %s: return code = %d(%s).\n", pfx,
                 nodes_to_delete, id, 0, reservation_rc(0));
    }
    return return_code;
}

// Named hosts removed: with a new window the remaining hosts must hold in it; a host running a
// step bound to the reservation is refused, one without a machine object leaves by name.
int ChangeReservationInboundTransaction::removeNamedHosts() {
    static const char* const pfx = "RES: ChangeReservationCmd: selectMachines: ";
    const char* const id = reservation_id.c_str();
    const int given = node_list_input.size();
    if (change_time_period) {
        // The hosts that stay become the new set. In this case applyMachines replaces the machines
        // with it, and the loop below serves to refuse hosts that run bound steps.
        selected_machines = selectHosts(hosts_to_select, reservation, 0);
        dprintfx(kRes,
                 "%sDelete %d specified hosts from reserved nodes for reservation %s: Check remaining nodes with new "
                 "time period: return code = %d(%s).\n",
                 pfx, given, id, return_code, reservation_rc(return_code));
        if (return_code != 0) return return_code;
    }
    // Ends at the first host that is refused, since return_code is part of the condition. Each
    // machine found is released again at the end of its round.
    for (int i = 0; i < given && return_code == 0; i++) {
        const string& name = node_list_input[i];
        Machine* found = Machine::find_machine(name.c_str(), 1);
        auto* m = dynamic_cast<cmMachine*>(found);
        if (!m) {
            names_to_delete.insert(name);
            dprintfx(kRes,
                     "%sDelete %d specified hosts from reserved nodes for reservation %s: %s has no cmMachine object "
                     "in the CM.\n",
                     pfx, given, id, name.c_str());
        } else if (m->runningBoundSteps(reservation->id)) {
            return_code = RESERVATION_NO_PERMISSION;
            dprintfx(kRes,
                     "%sDelete %d specified hosts from reserved nodes for reservation %s: %s is running bound steps: "
                     "return code = %d(%s).\n",
                     pfx, given, id, name.c_str(), return_code, reservation_rc(return_code));
        } else {
            machines_to_delete.insert(m);
        }
        if (found) found->rel_ref(nullptr);
    }
    dprintfx(kRes, "%sDelete %d specified hosts from reserved nodes for reservation %s: return code = %d(%s).\n", pfx,
             given, id, return_code, reservation_rc(return_code));
    return return_code;
}

// Null means that no partition was found or that the node change is of a kind that selects none. A
// partition returned is held by reference and must be given up with rel_ref.
MhPartition* ChangeReservationInboundTransaction::selectPartition(int begin, int end, RESPrio level) {
    if (node_change == RESERVATION_BY_JOBSTEP)
        return selectMesharaResourcesForReservation(step, begin, end, reservation, level);
    if (node_change == RESERVATION_BY_MH_CNODE)
        return selectMesharaResourcesForReservation(number_of_mh_cnodes, begin, end, reservation, level);
    return nullptr;
}

// The torus partition of the changed window. A change of the window alone asks for a partition
// of the reservation's present one: 0 compute nodes, which the search takes as that partition.
int ChangeReservationInboundTransaction::selectMesharaResources() {
    return_code = 0;
    if (!mh_request) return 0;
    if (!change_machine_resources) {
        dprintfx(kRes,
                 "RES: ChangeReservationCmd: selectMesharaResources: MH resources are not requested to be changed for "
                 "reservation %s: return code = %d(%s).\n",
                 reservation_id.c_str(), 0, reservation_rc(0));
        return 0;
    }
    const RESPrio level = requesterLevel();
    // Rewriting the request this way lets selectPartition handle a change of time like any other.
    // It runs after checkNodeChange, which would refuse a count of 0 coming from the requester,
    // and the new node_change stays in force for the apply stage.
    if (change_time_period && node_change <= 0) {
        node_change = RESERVATION_BY_MH_CNODE;
        number_of_mh_cnodes = 0;
    }
    selected_partition = selectPartition(begin_time, end_time, level);
    // Returns 0 at once if a partition was found or if only one window is changed. So a null
    // partition can arrive below with a walk result of 0, and the final code is made from both
    // values.
    const int walk = selectAltResourceForRecurringReservation(level);
    return return_code =
               mesharaSelectionCode(walk, selected_partition, "RES: ChangeReservationCmd: selectMesharaResources: ");
}

// The allocations set aside for the selection go back on the timeline.
void ChangeReservationInboundTransaction::restoreKeptAllocations() {
    cmShared* c = cmShared::thecm;
    for (int i = 0; i < c->change_resource_allocations.size(); i++)
        c->resource_allocations.insert(c->change_resource_allocations[i]);
    // The pointers now belong to the timeline's list. Clearing this one makes a second call
    // harmless and keeps the allocations from being deleted through it later.
    c->change_resource_allocations.clear();
}

// Undoes the release made in the preparation. The pointer is cleared at the end, so calling it on
// several paths marks the machines only once, and without a release it does nothing.
void ChangeReservationInboundTransaction::holdReleasedAgain() {
    if (!released_reservation) return;
    Hard::change_reserved_machine_status(released_reservation, 1);
    Hard::setIncludeFirstOccurrence(released_reservation->id, true);
    released_reservation = nullptr;
}

// Negative leaves a mode alone, 0 turns it off and a positive value turns it on. The log flag is
// off for the second call on a waiting occurrence, which would otherwise repeat the lines.
void ChangeReservationInboundTransaction::applyModes(cmReservation* r, bool log) {
    static const char* const pfx = "RES:ChangeReservationInboundTransaction::checkRequest: ";
    if (shared_mode >= 0) {
        if (log)
            dprintfx(kRes, "%sTurn %s shared mode of reservation %s.\n", pfx, shared_mode > 0 ? "on" : "off",
                     reservation_id.c_str());
        r->setModeShared(shared_mode > 0);
    }
    if (remove_on_idle_mode >= 0) {
        if (log)
            dprintfx(kRes, "%sTurn %s remove on idle mode of reservation %s.\n", pfx,
                     remove_on_idle_mode > 0 ? "on" : "off", reservation_id.c_str());
        r->setModeRemoveOnIdle(remove_on_idle_mode > 0);
    }
}

// Applies the change; the stages before it have made all the decisions, and it returns 0. The
// order matters: the old alternate is looked up by the old start time, times are changed with the
// reservation off its queue, and machines follow once the new times are set.
int ChangeReservationInboundTransaction::changeReservation() {
    static const char fn[] = "int ChangeReservationInboundTransaction::changeReservation()";
    cmShared* c = cmShared::thecm;
    const time_t now = Clock::time();
    // An empty name stands for the part that does not change; the records of both are passed in
    // either case, as checkLimits left them.
    if (owner_change > 0 || group_change > 0)
        reservation->changeReservationOwnerGroup(owner_change > 0 ? new_owner : string(), owner_record,
                                                 group_change > 0 ? new_group : string(), group_record);
    if (change_machine_resources && first_occurrence_only && recurring_parent) {
        // The occurrence's old alternate goes; its new resources are recorded below.
        auto* scheduler = dynamic_cast<Hard*>(c->scheduler);
        // Looked up by the occurrence's present start, so it must happen before
        // setReservationStartTime below. Only an allocation with machines of its own is an
        // alternate to be dropped.
        ReservationAllocation* kept =
            scheduler ? scheduler->reservation_in_change_resource_list(reservation, reservation->start_time) : nullptr;
        if (kept && kept->ownMachines) {
            // Taken off the list before it is deleted, or restoreKeptAllocations would put a freed
            // pointer back on the timeline.
            SimpleVector<ResourceAllocation*>& list = c->change_resource_allocations;
            for (int i = 0; i < list.size(); i++)
                if (list[i] == kept) {
                    list.remove(i);
                    break;
                }
            delete kept;
            recurring_parent->writeLock(fn);
            // The times run parallel to the host lists or to the partitions, whichever the
            // reservation uses. The entry has to leave both lists at the same index, or every
            // later time would be paired with another occurrence's resources.
            Vector<int>& times = recurring_parent->alternate_times;
            for (int i = 0; i < times.size(); i++) {
                if (times[i] != reservation->start_time) continue;
                times.remove(i);
                if (i < recurring_parent->alternate_hosts.size()) {
                    recurring_parent->alternate_hosts.remove(i);
                } else if (i < recurring_parent->alternate_partitions.size()) {
                    if (Context* p = recurring_parent->alternate_partitions[i]) p->rel_ref(fn);
                    recurring_parent->alternate_partitions.remove(i);
                }
                break;
            }
            recurring_parent->unLock(fn);
        }
        restoreKeptAllocations();
    }
    // The start changes while the reservation is off the setup queue, and it is queued again with
    // the new time. Its machines are dropped because they belonged to the old window; without a
    // node change the ones checked for the new window are added at once, otherwise applyMachines
    // supplies them.
    if (start_time_change >= 0) {
        c->reservationSetupQueue().dequeue(reservation);
        reservation->removeAllMachines();
        reservation->writeLock(fn);
        reservation->reserved_nodes.clear();
        reservation->unLock(fn);
        reservation->setReservationStartTime(start_time, 1);
        if (node_change < 0) reservation->addMachines(selected_machines);
        c->reservationSetupQueue().enqueue(reservation);
    }
    if (duration_change > 0) {
        // The result of dequeue tells whether the reservation was on the end queue. It is put back
        // only then, so one that had not been queued for its end is not queued early by a change
        // of duration.
        const bool ending = c->reservationEndQueue().dequeue(reservation) != 0;
        reservation->setReservationDuration(duration);
        if (ending) c->reservationEndQueue().enqueue(reservation);
    }
    if (user_list_change > 0) reservation->changeUsers(user_list_change, user_list);
    if (group_list_change > 0) reservation->changeGroups(group_list_change, group_list);
    applyModes(reservation, true);
    if (binding_method > 0 && !first_occurrence_only) {
        const int current = (reservation->mode & Reservation::RESERVATION_FIRM_BINDING)
                                ? Reservation::RESERVATION_FIRM_BINDING
                                : Reservation::RESERVATION_SOFT_BINDING;
        // Nothing is done if the method asked for is already in force. Otherwise the present bit
        // is replaced: a firm reservation asked to be soft loses the firm bit and gains the soft
        // one, while the other mode bits stay.
        if (!(binding_method & current)) {
            reservation->writeLock(fn);
            reservation->mode = (reservation->mode & ~current) | binding_method;
            reservation->unLock(fn);
        }
    }
    if (wholeRecurring()) {
        applyRecurring();
    } else {
        // Machines and partition come first, because the alternate recorded next is made from the
        // occurrence's new nodes. Marking the machines as reserved again comes last, so that it
        // covers the new set.
        applyMachines();
        if (selected_partition) reservation->setReservationMhPartition(selected_partition);
        recordOccurrenceAlternate();
        holdReleasedAgain();
    }
    // The rest concerns the recurring reservation: the modification stamp, the binding of steps
    // and the copy that do_command sends. The step above needs both pointers, so the switch must
    // not come earlier.
    if (first_occurrence_only && recurring_parent) {
        reservation = recurring_parent;
        recurring_parent = nullptr;
    }
    dprintfx(kRes, "RES: reservation %s last modified by %s.\n", reservation_id.c_str(), requestor.c_str());
    reservation->reservationLastModifiedBy(requestor);
    reservation->setReservationModificationTime(now);
    changed = true;
    c->work_flag = 1;
    // A step is present only when the nodes were chosen by a job step; its steps are then bound to
    // the changed reservation.
    if (step) bindRequestSteps(reservation, step, "ChangeReservationCmd");
    string text;
    reservation->to_string(text);
    dprintfx(kRes, "%s\n", text.c_str());
    return return_code = 0;
}

// A whole recurring reservation: its schedule, expiration and machines, its alternates replaced
// by the ones selected (each held on the timeline), and its waiting current occurrence made
// again from it under the same number.
void ChangeReservationInboundTransaction::applyRecurring() {
    static const char fn[] = "void ChangeReservationInboundTransaction::applyRecurring()";
    cmShared* c = cmShared::thecm;
    auto* first = dynamic_cast<cmReservation*>(reservation->first_occurrence);
    // The code below reads the current occurrence without further tests, so a whole recurring
    // reservation must have one at this point.
    if (!first) GN_EXCEPT("Reservation %s no first occurrence.", reservation_id.c_str());
    const bool waiting = first->state == Reservation::WAITING;
    // A waiting occurrence takes the new modes along with its parent. One that is under way keeps
    // those it started with.
    if (waiting) applyModes(first, false);
    if (schedule_changed) {
        reservation->writeLock(fn);
        reservation->schedule = new_schedule;
        reservation->unLock(fn);
        // The selection's first start: the new schedule's next one after now, or the current
        // occurrence's while that one is under way.
        if (start_time_change == -1) reservation->setReservationStartTime(waiting ? start_time : first->start_time, 1);
    }
    if (expiration_changed) reservation->setReservationExpiration(expiration);
    if (selected_partition) reservation->setReservationMhPartition(selected_partition);
    // No new selection means the old alternates still hold: they go back on the timeline and the
    // lists of the reservation stay as they are.
    if (!selected_machines && !selected_partition) {
        restoreKeptAllocations();
        holdReleasedAgain();
        return;
    }
    if (selected_machines) reservation->replaceMachines(selected_machines);

    SimpleVector<ResourceAllocation*>& kept = c->change_resource_allocations;
    // A new selection replaces the old alternates, so the allocations set aside are deleted here
    // instead of being restored.
    for (int i = 0; i < kept.size(); i++) delete kept[i];
    kept.clear();
    reservation->writeLock(fn);
    // Times, hosts and partitions are emptied together under one lock, since they are read by
    // common index, and each partition's reference is dropped first. The new alternates are
    // allocated afterwards, so old and new entries never mix.
    reservation->alternate_times.clear();
    reservation->alternate_hosts.clear();
    for (int i = 0; i < reservation->alternate_partitions.size(); i++)
        if (Context* p = reservation->alternate_partitions[i]) p->rel_ref(fn);
    reservation->alternate_partitions.clear();
    reservation->unLock(fn);
    allocateSelectedAlternates(reservation, new_alternate_times, new_alternate_hosts, new_alternate_partitions);

    if (waiting) {
        // The identifier is copied because the occurrence is about to be made again, and the
        // argument must not refer into the object being replaced. No machines need to be marked
        // again on this path: a waiting occurrence had none released.
        const string occurrence = first->id;
        c->reservationSetupQueue().dequeue(first);
        processRecurringReservation(occurrence, true);
    } else {
        // The occurrence under way keeps running on its machines, so the ones released for the
        // selection are marked as reserved again.
        holdReleasedAgain();
    }
}

// The reserved machines of a one-time reservation or an occurrence, by the kind of node change.
void ChangeReservationInboundTransaction::applyMachines() {
    const bool adding = node_change == RESERVATION_ADD_HOSTS ||
                        (node_change == RESERVATION_ADD_NUM_NODE && number_of_nodes > 0);
    const bool removing = node_change == RESERVATION_DEL_HOSTS ||
                          (node_change == RESERVATION_ADD_NUM_NODE && number_of_nodes < 0);
    if (adding) {
        // Present only if the window changed as well: these are the reserved nodes found good for
        // the new window, which a change of the start has removed before.
        if (selected_machines) reservation->addMachines(selected_machines);
        if (machines_to_add) reservation->addMachines(machines_to_add);
    } else if (removing && !change_time_period) {
        // Used only while the window is unchanged. Together with a new window a removal goes
        // through the replacement below, since the selected machines are then already the reduced
        // set.
        if (machines_to_delete.size() > 0) reservation->removeMachines(&machines_to_delete);
        if (names_to_delete.size() > 0) reservation->removeReservedNodes(names_to_delete);
    } else if (node_change >= 1) {
        reservation->replaceMachines(selected_machines);
    }
}

// A single occurrence changed ahead of its setup: its new machines are held on the timeline as
// a kept allocation and recorded among the recurring reservation's alternates when it has any.
void ChangeReservationInboundTransaction::recordOccurrenceAlternate() {
    // Applies to one changed occurrence whose resources were selected again. From its setup time
    // on, the occurrence holds its machines itself and needs no entry on the timeline.
    if (!change_machine_resources || !first_occurrence_only || !recurring_parent) return;
    if (Clock::time() >= reservation->setup_time) return;
    cmShared* c = cmShared::thecm;
    // Held under the recurring reservation, as its other alternates are: the pass set-up of
    // a later change of it sets the hold aside by that id, and the lookup by occurrence finds it.
    // It holds the occurrence's own resources, on a torus its partition, not the reservation's.
    auto* a = new ReservationAllocation(recurring_parent);
    a->setStartTime(reservation->start_time);
    // Marks the allocation as one with resources of its own. changeReservation looks for this flag
    // when the same occurrence is changed again and the old hold has to go.
    a->ownMachines = true;
    addNamedMachines(a, reservation->reserved_nodes);
    holdAlternatePartition(a, dynamic_cast<MhPartition*>(reservation->mh_partition));
    // A reservation without alternates gets no entry in its lists, only the hold on the timeline.
    // Where there are some, the new entry goes to the kind already in use, partitions or hosts, so
    // that the times stay parallel to a single list.
    if (recurring_parent->alternate_times.size() > 0) {
        if (recurring_parent->alternate_hosts.size() == 0 && recurring_parent->alternate_partitions.size() > 0)
            recurring_parent->addAlternate(reservation->start_time, reservation->mh_partition);
        else if (recurring_parent->alternate_hosts.size() > 0)
            recurring_parent->addAlternate(reservation->start_time, Vector<string>(reservation->reserved_nodes));
    }
    // From here on the list holds the allocation; a later change of the reservation moves it to
    // the change list, where it is either restored or deleted.
    c->resource_allocations.insert(a);
}
