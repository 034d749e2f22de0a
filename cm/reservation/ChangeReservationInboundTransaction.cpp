#include "cm/reservation/ChangeReservationInboundTransaction.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <thread>

#include "cm/backfill/Hard.h"
#include "cm/model/GroupRec.h"
#include "cm/model/PreemptRules.h"
#include "cm/model/ResourceAllocation.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/reservation/ReservationQueues.h"
#include "cm/reservation/ReservationScheduler.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Reservation.h"
#include "job/ReservationParms.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "stream/GnStream.h"
#include "thread/Clock.h"
#include "thread/Thread.h"
#include "trans/Machine.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
const char kDo[] = "virtual void ChangeReservationInboundTransaction::do_command()";
const char kCheck[] = "int ChangeReservationInboundTransaction::checkRequest()";
const char kCoordinator[] = "JobStartPreemptCollection";
const char* const kPfx = "RES: ChangeReservationInboundTransaction::checkRequest: ";
const char* const kStatePfx = "RES: ChangeReservationInboundTransaction:checkRequest: ";
// The receipt's wait for a named job step: this many lookups, one a second.
constexpr int kStepLookups = 10;
// Consecutive occurrences compared for the self-overlap of a recurring reservation.
constexpr int kOverlapPairs = 60;

GnCluster* cluster() { return GnConfig::this_cluster; }

string ctimeText(time_t t) {
    char buf[64] = {0};
    ctime_r(&t, buf);
    return string(buf);
}

bool same(const string& a, const string& b) { return a == b; }

bool listed(const Vector<string>& v, const string& name) {
    for (int i = 0; i < v.size(); i++)
        if (v[i] == name) return true;
    return false;
}

// The expiration limit of a pair of records: the smaller of the non-negative ones, -1 (no
// limit) only when neither sets one.
int expirationLimit(int user_limit, int group_limit) {
    if (user_limit < 0) return group_limit < 0 ? -1 : group_limit;
    if (group_limit < 0) return user_limit;
    return user_limit < group_limit ? user_limit : group_limit;
}

bool scaleAcross(cmStep* s) { return s->stepVars() && s->stepVars()->isSet(StepVars::SCALE_ACROSS); }

}  // namespace

ChangeReservationInboundTransaction::ChangeReservationInboundTransaction(GnStream& s, Machine* m)
    : UserCommand(s, m) {}

ChangeReservationInboundTransaction::~ChangeReservationInboundTransaction() {
    static const char fn[] = "virtual ChangeReservationInboundTransaction::~ChangeReservationInboundTransaction()";
    user_list.clear();
    group_list.clear();
    hosts_to_select.clear();
    if (cmReservation* r = found()) r->rel_ref(fn);
    if (step) step->rel_ref(fn);
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
}

bool ChangeReservationInboundTransaction::wholeRecurring() const {
    return reservation && reservation->schedule.crontabSet() && !first_occurrence_only;
}

int ChangeReservationInboundTransaction::refuse(int code) { return return_code = code; }

void ChangeReservationInboundTransaction::reply(int value) {
    stream->encode();
    if (stream->route(value)) stream->endofrecord(TRUE);
}

void ChangeReservationInboundTransaction::do_command() {
    cmShared* c = cmShared::thecm;
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    dprintfx(D_ALWAYS, "RES: Got ChangeReservationCmd from API\n");
    dprintfx(D_COMMAND, "@@@ ChangeReservation\n");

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
    gn_lock_read(c->serverpath.lock, kDo, "serverpath");
    lockUpdateQueues(where);
    gn_lock_write(coordinator->lock, kDo, kCoordinator);
    c->setFastpathInterruptEnabled(false);

    if (checkRequest() == 0 && checkLimits() == 0 && prepareResourceSpaceForSelectResources() == 0 &&
        selectMachines() == 0 && selectMesharaResources() == 0)
        changeReservation();
    Hard::clearReservationVirtualSpace();
    if (return_code != 0) {
        if (first_occurrence_only && recurring_parent) {
            reservation = recurring_parent;
            recurring_parent = nullptr;
        }
        // The allocations set aside for the selection go back on the timeline.
        for (int i = 0; i < c->change_resource_allocations.size(); i++)
            c->resource_allocations.insert(c->change_resource_allocations[i]);
        c->change_resource_allocations.clear();
        dprintfx(D_ALWAYS, "RES: ChangeReservationCmd: Failed to change reservation %s: reason code = %d(%s).\n",
                 reservation_id.c_str(), return_code, reservation_rc(return_code));
    }

    c->setFastpathInterruptEnabled(true);
    gn_lock_release(coordinator->lock, kDo, kCoordinator);
    gn_lock_release(c->serverpath.lock, kDo, "serverpath");
    releaseUpdateQueues(where);
    // The answer, then the changed copy for the daemon, once the locks are given up: writing
    // to the socket gives the process-wide control away.
    reply(return_code);
    if (changed && reservation) sendReservationData(reservation);
}

int ChangeReservationInboundTransaction::receiveRequestfromAPI() {
    static const char fn[] = "int ChangeReservationInboundTransaction::receiveRequestfromAPI()";
    auto* parms = new GnChangeReservationParms;
    parms->get_ref(fn);
    Element* e = parms;
    stream->decode();
    if (!Element::route_decode(*stream, e) || e != parms) {
        dprintfx(D_ALWAYS,
                 "RES: ChangeReservationInboundTransaction::receiveRequestfromAPI: Cannot receive reservation "
                 "request.\n");
        if (e && e != parms) e->deallocate();
        parms->rel_ref(fn);
        return -1;
    }
    parms->printData();
    if (parms->node_change == RESERVATION_BY_JOBSTEP) {
        // The command may have submitted the step just before: look for it once a second, with
        // the process-wide control given up so that the daemon serves others meanwhile.
        cmShared* c = cmShared::thecm;
        for (int count = 1; count <= kStepLookups; count++) {
            {
                ControlReleased released;
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            }
            if (cmStep* s = c->find_step(parms->job_step, fn)) {
                dprintfx(D_ALWAYS, "RES: %s: Step %s is found at count %d.\n", fn, parms->job_step.c_str(), count);
                s->rel_ref(fn);
                break;
            }
        }
    }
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
    if (parms->schedule) new_schedule = *parms->schedule;
    parms->rel_ref(fn);
    dprintfx(kRes,
             "RES: ChangeReservationCmd: ChangeReservationInboundTransaction::receiveRequestfromAPI: Received request "
             "to change reservation %s\n",
             reservation_id.c_str());
    return 0;
}

int ChangeReservationInboundTransaction::checkRequest() {
    cmShared* c = cmShared::thecm;
    return_code = RESERVATION_REQUEST_DATA_NOT_VALID;
    string key = reservation_id;
    reservation = c->global_reservation_path.find_r(&key);
    if (!reservation) {
        dprintfx(D_ALWAYS, "%sRESERVATION_NOT_EXIST: reservation %s doesn't exist.\n", kPfx, reservation_id.c_str());
        return refuse(RESERVATION_NOT_EXIST);
    }
    auto stateRefusal = [&](const char* what) {
        dprintfx(D_ALWAYS, "%s%s: Reservation %s is in the %s state. %s\n", kStatePfx,
                 reservation_rc(RESERVATION_STATE_NOT_CHANGEABLE), reservation_id.c_str(),
                 reservation_state(reservation->state), what);
        return refuse(RESERVATION_STATE_NOT_CHANGEABLE);
    };
    auto ended = [](int state) { return state == Reservation::CANCEL || state == Reservation::COMPLETE; };
    if (ended(reservation->state)) return stateRefusal("Reservation can't be changed.");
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
    if (start_time_change >= 0 && state != Reservation::WAITING) return stateRefusal("Can't change start_time.");
    if (wholeRecurring() && start_time_change == 0) {
        dprintfx(D_ALWAYS, "%s%s: Reservation %s is recurring reservation. Could not change time as one time reservation.\n",
                 kStatePfx, reservation_rc(RESERVATION_REQUEST_DATA_NOT_VALID), reservation_id.c_str());
        return return_code;
    }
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
    if (!isGNadmin && !same(requestor, reservation->owner)) {
        dprintfx(D_ALWAYS, "%sRESERVATION_NO_PERMISSION: %s has no permission to change reservation %s.\n", kPfx,
                 requestor.c_str(), reservation_id.c_str());
        return refuse(RESERVATION_NO_PERMISSION);
    }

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
    if (first_occurrence_only && new_schedule.crontabSet()) {
        dprintfx(D_ALWAYS,
                 "%sCan NOT use crontab format to change recurring reservation's first occurrence's start time.\n",
                 kPfx);
        return return_code;
    }
    start_time = reservation->start_time;
    if (start_time_change == 0) {
        start_time = start_time_value;
        changes++;
    } else if (start_time_change == 1) {
        start_time = reservation->start_time + start_time_value;
        changes++;
    }
    duration = reservation->duration;
    if (duration_change == 2) {
        duration = duration_value;
        changes++;
    } else if (duration_change == 3) {
        duration = reservation->duration + duration_value;
        changes++;
    }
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
    const bool timeChange = start_time_change >= 0 || duration_change >= 0 ||
                            (recurring && (new_schedule.crontabSet() || expiration != 0));
    change_time_period = timeChange ? 1 : 0;
    change_machine_resources = (change_time_period || node_change > 0) ? 1 : 0;
    dprintfx(kRes, "%schange_time_period=%d, change_machine_resources=%d, start_time = %d, duration = %d\n", kPfx,
             change_time_period, change_machine_resources, start_time, duration);
    setup_lead = change_machine_resources ? (cluster() ? cluster()->reservation_setup_time : 0)
                                          : reservation->lead_time;

    const int now = static_cast<int>(Clock::time());
    const long advance = static_cast<long>(cluster() ? cluster()->reservation_min_advance_time : 0) * 60;
    if (checkWindow(now, advance) != 0) return return_code;

    if (node_change > 0) {
        changes++;
        const int nodeRc = checkNodeChange();
        if (nodeRc != 0) return refuse(nodeRc);
        if (node_change < 0) changes--;
    }
    if (change_time_period && reservation->mh_partition) mh_request = true;
    if (changes == 0) dprintfx(D_ALWAYS, "%snumber_of_requested_changes == 0\n", kPfx);
    return return_code = 0;
}

int ChangeReservationInboundTransaction::checkWindow(int now, long advance) {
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
        begin_time = start_time_change >= 0 ? start_time - setup_lead : reservation->setup_time;
        end_time = static_cast<int>(std::min<long>(static_cast<long>(start_time) + duration, INT_MAX));
        if (change_time_period && overflow) return overflowRefusal();
        if (start_time_change >= 0 && now > begin_time) return pastRefusal();
        if (now > end_time) {
            dprintfx(D_ALWAYS,
                     "%sRESERVATION_TOO_CLOSE: Reservation end_time can't be in the past: current_time = %d, end_time "
                     "= %d\n",
                     kPfx, now, end_time);
            return refuse(RESERVATION_TOO_CLOSE);
        }
        if (advanceRefusal() != 0) return return_code;
        if (first_occurrence_only) {
            const time_t next = recurring_parent->schedule.timeAtIndex(reservation->occurrence_id + 1);
            if (next > 0 && end_time > next) return selfOverlap();
        }
        return 0;
    }

    if (change_time_period && overflow) return overflowRefusal();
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
    auto* first = dynamic_cast<cmReservation*>(reservation->first_occurrence);
    const int k = first ? first->occurrence_id : 0;
    const bool firstWaiting = !first || first->state == Reservation::WAITING;
    const time_t afterFirst = reservation->schedule.timeAtIndex(k + 1);
    time_t reference = afterFirst;
    if (!firstWaiting) {
        start_time = static_cast<int>(afterFirst);
    } else {
        start_time = first ? first->start_time : reservation->start_time;
        if (duration_change >= 0 && afterFirst > 0 && static_cast<long>(start_time) + duration > afterFirst)
            return selfOverlap();
    }
    begin_time = start_time - setup_lead;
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
        new_schedule.rebase(t, firstWaiting ? k : k + 1);
    }
    end_time = static_cast<int>(std::min<long>(static_cast<long>(start_time) + duration, INT_MAX));
    if (expiration > 0 && expiration < start_time) {
        dprintfx(D_ALWAYS, "%sCan not modified in a way that would cause the reservation to immediately expire.\n",
                 kPfx);
        return return_code;
    }
    if (now > begin_time) return pastRefusal();
    if (advanceRefusal() != 0) return return_code;
    if (!new_schedule.crontabSet()) new_schedule = reservation->schedule;
    if (change_time_period) {
        // Consecutive occurrences from the reference one, up to kOverlapPairs pairs or the
        // expiration, each gap less the setup must hold the duration.
        time_t t = reference;
        for (int pair = 0; pair < kOverlapPairs && t > 0; pair++) {
            const time_t t2 = new_schedule.nextOccurrence(t + 60);
            if (t2 <= 0 || (expiration != -1 && expiration > 0 && t2 > expiration)) break;
            if (t2 - t - setup_lead < duration) return selfOverlap();
            t = t2;
        }
    }
    return 0;
}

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
        if (number_of_nodes == 0) {
            dprintfx(kRes, "%snumber of nodes to add/delete is 0. Reserved nodes will not be changed.\n", kPfx);
            node_change = -1;
            if (!change_time_period) change_machine_resources = 0;
        }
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
            if (reserved <= given) {
                dprintfx(D_ALWAYS,
                         "%sRESERVATION_REQUEST_DATA_NOT_VALID: node_list_input.size() = %d, number of nodes to be "
                         "deleted is not less than the total number of reserved nodes(%d)\n",
                         kPfx, given, reserved);
                return RESERVATION_REQUEST_DATA_NOT_VALID;
            }
            hosts_to_select = reservation->reserved_nodes;
            for (int i = 0; i < given; i++) {
                const string& host = node_list_input[i];
                bool ok = listed(reservation->reserved_nodes, host);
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
                for (int a = 0; !taken && wholeRecurring() && a < alternates.size(); a++)
                    taken = listed(alternates[a], node_list_input[i]);
                if (taken) {
                    dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: Nodes to be added can't be a reserved node already.\n",
                             kPfx);
                    return RESERVATION_REQUEST_DATA_NOT_VALID;
                }
            }
            hosts_to_select = node_list_input;
            for (int i = 0; i < reserved; i++) hosts_to_select.insert(reservation->reserved_nodes[i]);
            nodes_to_add = given;
        } else {
            hosts_to_select = node_list_input;
            for (int i = 0; i < given; i++)
                if (!listed(reservation->reserved_nodes, node_list_input[i])) {
                    dprintfx(kRes, "%sRESERVATION_BY_HOSTLIST: %s is not yet a reserved node of reservation %s.\n",
                             kPfx, node_list_input[i].c_str(), reservation_id.c_str());
                    nodes_to_add++;
                }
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

int ChangeReservationInboundTransaction::checkJobStep() {
    cmShared* c = cmShared::thecm;
    step = c->find_step(job_step, kCheck);
    if (!step) return RESERVATION_JOBSTEP_NOT_EXIST;
    int out = 0;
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

int ChangeReservationInboundTransaction::checkLimits() {
    static const char* const pfx = "RES: ChangeReservationInboundTransaction::checkLimits: ";
    cmReservation* records = recurring_parent && reservation->is_occurrence ? recurring_parent : reservation;
    if (owner_change > 0) {
        owner_record = cmShared::do_get_user(const_cast<char*>(new_owner.c_str()));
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
    if ((owner_change > 0 || duration_change >= 0) && owner_record && owner_record->max_reservation_duration >= 0 &&
        owner_record->max_reservation_duration < duration) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_TOO_LONG: The requested duration (%d seconds) exceeds the max_reservation_duration (%d "
                 "seconds) allowed for user %s\n",
                 pfx, duration, owner_record->max_reservation_duration, ownerName.c_str());
        return refuse(RESERVATION_TOO_LONG);
    }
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
    if ((owner_change > 0 || group_change > 0) && owner_record && group_record && owner_record->max_reservations < 0 &&
        group_record->max_reservations < 0) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_NO_PERMISSION: The new user/group combination can not own a reservation: UserRec %s, "
                 "max_reservations = %d; GroupRec %s, max_reservations = %d\n",
                 pfx, ownerName.c_str(), owner_record->max_reservations, groupName.c_str(),
                 group_record->max_reservations);
        return refuse(RESERVATION_NO_PERMISSION);
    }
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

// The selection of machines and torus partitions for a change of times or resources is not
// built: such a change finds no resources.
int ChangeReservationInboundTransaction::prepareResourceSpaceForSelectResources() {
    return return_code = change_machine_resources ? RESERVATION_NO_RESOURCES : 0;
}

int ChangeReservationInboundTransaction::selectMachines() {
    return return_code = change_machine_resources ? RESERVATION_NO_RESOURCES : 0;
}

int ChangeReservationInboundTransaction::selectMesharaResources() {
    return return_code = change_machine_resources ? RESERVATION_NO_RESOURCES : 0;
}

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

int ChangeReservationInboundTransaction::changeReservation() {
    static const char fn[] = "int ChangeReservationInboundTransaction::changeReservation()";
    cmShared* c = cmShared::thecm;
    const time_t now = Clock::time();
    if (owner_change > 0 || group_change > 0)
        reservation->changeReservationOwnerGroup(owner_change > 0 ? new_owner : string(), owner_record,
                                                 group_change > 0 ? new_group : string(), group_record);
    if (user_list_change > 0) reservation->changeUsers(user_list_change, user_list);
    if (group_list_change > 0) reservation->changeGroups(group_list_change, group_list);
    applyModes(reservation, true);
    if (binding_method > 0 && !first_occurrence_only) {
        const int current = (reservation->mode & Reservation::RESERVATION_FIRM_BINDING)
                                ? Reservation::RESERVATION_FIRM_BINDING
                                : Reservation::RESERVATION_SOFT_BINDING;
        if (!(binding_method & current)) {
            reservation->writeLock(fn);
            reservation->mode = (reservation->mode & ~current) | binding_method;
            reservation->unLock(fn);
        }
    }
    if (wholeRecurring()) {
        auto* first = dynamic_cast<cmReservation*>(reservation->first_occurrence);
        if (!first) GN_EXCEPT("Reservation %s no first occurrence.", reservation_id.c_str());
        if (first->state == Reservation::WAITING) applyModes(first, false);
    }
    if (first_occurrence_only && recurring_parent) {
        reservation = recurring_parent;
        recurring_parent = nullptr;
    }
    dprintfx(kRes, "RES: reservation %s last modified by %s.\n", reservation_id.c_str(), requestor.c_str());
    reservation->reservationLastModifiedBy(requestor);
    reservation->setReservationModificationTime(now);
    changed = true;
    c->work_flag = 1;
    string text;
    reservation->to_string(text);
    dprintfx(kRes, "%s\n", text.c_str());
    return return_code = 0;
}
