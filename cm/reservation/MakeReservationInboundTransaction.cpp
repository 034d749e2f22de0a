/*
 * Creates an advance reservation for a job-queue daemon and answers with one integer code.
 * do_command checks the sender, decodes the request and then, under its locks, runs a chain of
 * stages that share rc and stop at the first refusal: request data, limits, virtual spaces,
 * selection of machines or of a partition, creation. The selection works on the range first..last
 * of the shared virtual spaces, so the preparing stage must come before it. A recurring request
 * that finds no one choice for its whole range is tried again occurrence by occurrence. The answer
 * goes out only after the locks are given up.
 */
#include "cm/reservation/MakeReservationInboundTransaction.h"

#include <climits>
#include <ctime>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/PreemptRules.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/reservation/JobBindOutboundTransaction.h"
#include "cm/reservation/RecurringSelection.h"
#include "cm/reservation/ReservationAdmission.h"
#include "cm/reservation/ReservationMachines.h"
#include "cm/reservation/ReservationMeshara.h"
#include "cm/reservation/ReservationQueues.h"
#include "cm/reservation/ReservationScheduler.h"
#include "cm/reservation/ReservationStepBinding.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/ReservationParms.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "torus/MhPartition.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"
#include "trans/RequestReply.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
const char kDo[] = "virtual void MakeReservationInboundTransaction::do_command()";
const char kCheck[] = "int MakeReservationInboundTransaction::checkRequest()";
const char kSelect[] = "int MakeReservationInboundTransaction::selectMachines()";
const char kMake[] = "int MakeReservationInboundTransaction::makeReservation()";
const char kPrepare[] = "int MakeReservationInboundTransaction::prepareResourceSpaceForSelectResources()";
const char kSelectAlt[] = "int MakeReservationInboundTransaction::selectAltResourceForRecurringReservation(RESPrio)";
const char kCoordinator[] = "JobStartPreemptCollection";
// Consecutive occurrences compared for the self-overlap of a new schedule.
constexpr int kOverlapPairs = 60;

GnCluster* cluster() { return GnConfig::this_cluster; }
int setupTime() { return cluster() ? cluster()->reservation_setup_time : 0; }

bool scaleAcross(cmStep* s) { return s->stepVars() && s->stepVars()->isSet(StepVars::SCALE_ACROSS); }
bool torusStep(cmStep* s) { return s->job_type == Step::TORUS_JOB; }
bool recurringStep(cmStep* s) { return s->reservation_recurring != 0; }

// ctime_r ends its text with a newline, so a log format that closes with this string needs no
// newline of its own.
string ctimeText(time_t t) {
    char buf[64] = {0};
    ctime_r(&t, buf);
    return string(buf);
}

// The limit a missing expiration takes from the two records: the smaller non-negative one,
// -1 (never) only when neither sets one.
int defaultExpirationLimit(int user_limit, int group_limit) {
    // Zero counts as a set limit. (-1, 3600) gives 3600, (7200, 3600) gives 3600, (0, 3600) gives
    // 0 and (-1, -1) gives -1.
    if (user_limit < 0) return group_limit < 0 ? -1 : group_limit;
    if (group_limit < 0) return user_limit;
    return user_limit < group_limit ? user_limit : group_limit;
}

// The first space of a range that begins at the space added for a window: V0 when the window
// began before V0 (the setup begins now, and the pass set-up came a moment later).
int rangeStart(int added) { return added < 0 ? 0 : added; }

}  // namespace

MakeReservationInboundTransaction::MakeReservationInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}

// Gives back what the stages acquired, however far they came: the machine list is owned outright,
// while the partitions, the step and the reservation are held by reference. do_command sets made
// to null when it releases it, so that reference is not given back twice. The negotiator is tapped
// after refused requests too.
MakeReservationInboundTransaction::~MakeReservationInboundTransaction() {
    static const char fn[] = "virtual MakeReservationInboundTransaction::~MakeReservationInboundTransaction()";
    node_list.clear();
    user_list.clear();
    group_list.clear();
    mismatching_recurring.clear();
    overlapping_recurring.clear();
    delete selected_machines;
    if (mh_partition) mh_partition->rel_ref(nullptr);
    releaseAlternatePartitions(alternate_partitions, fn);
    if (step) step->rel_ref(fn);
    if (made) made->rel_ref(fn);
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
}

// The machines are needed from the setup onwards, not from the start: with a start of 10000 and a
// setup time of 300 the window begins at 9700.
int MakeReservationInboundTransaction::windowBegin() const { return start_time - setupTime(); }
int MakeReservationInboundTransaction::windowEnd() const {
    // Summed as long and then capped, so that a late start with a long duration does not wrap to a
    // negative end: 2147480000 + 7200 is 2147487200, which becomes INT_MAX (2147483647).
    const long end = static_cast<long>(start_time) + duration;
    return end > INT_MAX ? INT_MAX : static_cast<int>(end);
}

void MakeReservationInboundTransaction::reply(int value) {
    stream->encode();
    if (stream->route(value)) stream->endofrecord(TRUE);
}

bool MakeReservationInboundTransaction::fromJobQueueDaemonHost() {
    string why;
    if (fromJobQueueDaemon(why)) return true;
    dprintfx(D_ALWAYS, "RES: MakeReservationCmd: request from %s (%s) refused: %s.\n",
             machine ? machine->name().c_str() : "?", stream->userName().c_str(), why.c_str());
    return false;
}

// Can be asked only after the body is decoded, because schedd_host comes from it: the daemon the
// request names must be the machine that sent it. A request without a machine is refused as well.
bool MakeReservationInboundTransaction::fromRequestsDaemon() {
    if (machine && machine->nameCompare(schedd_host) == 0) return true;
    dprintfx(D_ALWAYS, "RES: MakeReservationCmd: request from %s refused: it names the job-queue daemon of %s.\n",
             machine ? machine->name().c_str() : "?", schedd_host.c_str());
    return false;
}

// Refusals before the locks are taken answer and return at once, with nothing to undo. From the
// first lock on there is a single way out: the stages leave their result in rc, and the code below
// them releases everything and answers.
void MakeReservationInboundTransaction::do_command() {
    cmShared* c = cmShared::thecm;
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    dprintfx(D_ALWAYS, "RES: Got MakeReservationCmd from Schedd\n");
    dprintfx(D_COMMAND, "@@@ MakeReservation\n");

    const Sched_Type type = runningSchedulerType();
    // Stays null for another scheduler type and also when the scheduler object is not a Hard. Both
    // are refused here, because prepareResourceSpaceForSelectResources uses the pointer without a
    // test.
    scheduler = type == BACKFILL ? dynamic_cast<Hard*>(c->scheduler) : nullptr;
    if (!scheduler) {
        dprintfx(D_ALWAYS, "RES: MakeReservationCmd: %s: Advance Reservation does not support the %s scheduler.\n",
                 reservation_rc(RESERVATION_SCHEDULER_NOT_SUPPORTED), enum_to_string(type));
        reply(RESERVATION_SCHEDULER_NOT_SUPPORTED);
        return;
    }
    if (!fromJobQueueDaemonHost()) {
        reply(RESERVATION_NO_PERMISSION);
        return;
    }
    if (receiveRequestfromSchedd() != 0) {
        dprintfx(D_ALWAYS, "RES: MakeReservationCmd: receiveRequestfromSchedd failed.\n");
        reply(RESERVATION_REQUEST_NOT_RECEIVED);
        return;
    }
    if (!fromRequestsDaemon()) {
        reply(RESERVATION_NO_PERMISSION);
        return;
    }
    // gnmkres -f asks by the first step of the job it has just submitted: the job-queue daemon
    // sends the request behind the job, but the step enters the step index only once the
    // central manager has taken the new job in.
    if (data_type == RESERVATION_BY_JOBSTEP && !job_step.empty()) {
        // Only the step's presence matters here, so the reference is given back at once. The wait
        // happens before the locks below are taken and its outcome is not tested: checkJobStep
        // looks the step up again and refuses with RESERVATION_JOBSTEP_NOT_EXIST if it is still
        // missing.
        if (cmStep* s = c->find_step(job_step, kDo))
            s->rel_ref(kDo);
        else
            waitForRequestStep(job_step, kDo);
    }

    static const char where[] = "RES: MakeReservationInboundTransaction::do_command";
    // The order of acquisition is "serverpath", "Update Queues", then the coordinator's lock. The
    // last is given up and taken again inside prepareResourceSpaceForSelectResources, which keeps
    // to this order because it is the innermost.
    gn_lock_read(c->serverpath.lock, kDo, "serverpath");
    lockUpdateQueues(where);
    // The admission puts the reservation on its life-cycle queue: what that defers (a dispatch
    // request, composed mail) comes once "Update Queues" is given up.
    beginReservationWork();
    gn_lock_write(coordinator->lock, kDo, kCoordinator);
    // Undone after the stages, as are the locks and beginReservationWork, so no return may be
    // placed in between.
    c->setFastpathInterruptEnabled(false);

    // A stage returns 0 to let the next one run. For a torus request selectMachines returns 0
    // without selecting, and for the others selectMesharaResources does, so just one of the two
    // makes the choice.
    if (checkRequest() == 0 && checkLimits() == 0 && prepareResourceSpaceForSelectResources() == 0 &&
        selectMachines() == 0 && selectMesharaResources() == 0)
        makeReservation();
    // Reached on success and on refusal alike, so the spaces prepared for this request do not stay
    // behind for the next user of the shared list.
    Hard::clearReservationVirtualSpace();
    if (rc != 0) {
        // A repeated request is answered with 0 like the first one. The identifier alone decides
        // this; the other fields are not compared. made stays null, so the reservation's data is
        // not sent again.
        if (duplicate) {
            rc = 0;
            dprintfx(D_ALWAYS, "RES: MakeReservationCmd: reservation %s is already created.\n", reservation_id.c_str());
        } else {
            dprintfx(D_ALWAYS, "RES: MakeReservationCmd: failed to create reservation %s: reason code = %d(%s).\n",
                     reservation_id.c_str(), rc, reservation_rc(rc));
        }
    }

    c->setFastpathInterruptEnabled(true);
    gn_lock_release(coordinator->lock, kDo, kCoordinator);
    gn_lock_release(c->serverpath.lock, kDo, "serverpath");
    releaseUpdateQueues(where);
    endReservationWork();
    // The answer, and after it the new reservation's data for its daemon, once the locks are
    // given up: writing to the socket gives the process-wide control away, and a pass that
    // takes it meanwhile would wait for "serverpath" or "Update Queues" with it.
    reply(rc);
    // The reference taken in makeReservation keeps the reservation alive through the reply, when
    // none of the locks taken above is held any more.
    if (made) {
        sendReservationData(made);
        made->rel_ref(kDo);
        made = nullptr;
    }
}

int MakeReservationInboundTransaction::receiveRequestfromSchedd() {
    static const char fn[] = "int MakeReservationInboundTransaction::receiveRequestfromSchedd()";
    auto* parms = new GnMakeReservationParms;
    parms->get_ref(fn);
    Element* e = parms;
    stream->decode();
    // The decoder gets a pointer it may replace, so success also requires that it still points to
    // parms. A different element is deallocated on its own, while parms is given back through its
    // reference in both outcomes.
    if (!Element::route_decode(*stream, e) || e != parms) {
        dprintfx(D_ALWAYS,
                 "RES: MakeReservationInboundTransaction::receiveRequestfromSchedd: Cannot receive reservation "
                 "request.\n");
        if (e && e != parms) e->deallocate();
        parms->rel_ref(fn);
        return -1;
    }
    parms->printData();
    start_time = parms->start_time;
    duration = parms->duration;
    data_type = parms->data_type;
    number_of_nodes = parms->number_of_nodes;
    number_of_mh_cnodes = parms->number_of_mh_cnodes;
    node_list = parms->node_list;
    job_step = parms->job_step;
    // As an unsigned value a negative mode becomes very large (-1 turns into 4294967295), so the
    // single upper bound in checkRequest refuses it too.
    mode = static_cast<unsigned int>(parms->mode);
    user_list = parms->user_list;
    group_list = parms->group_list;
    gn_group = parms->group;
    owner = parms->owner;
    is_administrator = parms->is_administrator;
    schedd_host = parms->schedd_host;
    submit_host = parms->submit_host;
    reservation_number = parms->reservation_number;
    // Only a request with a schedule carries its expiration over. Its start_time is replaced by
    // the schedule's first occurrence, whatever the request held, so that the later window and
    // limit checks work on the first occurrence just as they do on a one-time start.
    if (parms->schedule && parms->schedule->crontabSet()) {
        expiration = parms->expiration;
        schedule = *parms->schedule;
        const time_t first = schedule.timeAtIndex(schedule.firstIndex());
        start_time = first > INT_MAX ? INT_MAX : static_cast<int>(first);
    }
    // Host, number and the suffix ".r": host "c1" with number 12 gives "c1.12.r". It is built
    // before any field is checked because the duplicate test and the failure messages need it.
    reservation_id = schedd_host + "." + string(std::to_string(reservation_number).c_str()) + ".r";
    parms->rel_ref(fn);
    dprintfx(
        kRes,
        "RES: MakeReservationCmd: MakeReservationInboundTransaction::receiveRequestfromSchedd: Received request to "
        "make reservation %s\n",
        reservation_id.c_str());
    return 0;
}

int MakeReservationInboundTransaction::checkRequest() {
    static const char* const pfx = "RES: MakeReservationInboundTransaction::checkRequest: ";
    cmShared* c = cmShared::thecm;
    // Preset, so that a plain "return rc" below refuses with this code. Other refusals assign
    // their own code where they return, and only the last line sets 0.
    rc = RESERVATION_REQUEST_DATA_NOT_VALID;
    string key = reservation_id;
    if (cmReservation* existing = c->global_reservation_path.find_r(&key)) {
        dprintfx(D_ALWAYS,
                 "%sThe requested reservation ID is duplicate of existing reservation %s: owner=%s, start_time=%s", pfx,
                 existing->id.c_str(), existing->owner.c_str(), ctimeText(existing->start_time).c_str());
        existing->rel_ref(kCheck);
        duplicate = true;
        return rc;
    }
    // The start of a recurring request was derived from its schedule, so it is exempt from this
    // test, but it still has to pass the advance check at the end.
    if ((!recurring() && start_time <= 0) || duration <= 0) {
        dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: start_time = %d, duration = %d\n", pfx, start_time,
                 duration);
        return rc;
    }
    // An expiration of 0 is accepted: it means that none was given, and checkLimits fills it in.
    // Negative values are refused from outside because -1 later stands for "never expires".
    if (recurring() && expiration < 0) {
        dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: expiration = %d\n", pfx, expiration);
        return rc;
    }
    if (mode > static_cast<unsigned int>(Reservation::RESERVATION_MODE_BITS)) {
        dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: mode = %d\n", pfx, static_cast<int>(mode));
        return rc;
    }
    if (owner.empty() || gn_group.empty() || schedd_host.empty() || submit_host.empty()) {
        dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: owner:%s gn_group:%s schedd_host:%s submit_host:%s\n",
                 pfx, owner.c_str(), gn_group.c_str(), schedd_host.c_str(), submit_host.c_str());
        return rc;
    }
    switch (data_type) {
    case RESERVATION_BY_HOSTLIST:
        if (node_list.size() == 0) {
            dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: node_list.size() = %d\n", pfx, node_list.size());
            return rc;
        }
        break;
    case RESERVATION_BY_NODE:
        if (number_of_nodes <= 0) {
            dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: number_of_nodes = %d\n", pfx, number_of_nodes);
            return rc;
        }
        break;
    case RESERVATION_BY_MH_CNODE:
        if (number_of_mh_cnodes <= 0) {
            dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: number_of_mh_cnodes = %d\n", pfx,
                     number_of_mh_cnodes);
            return rc;
        }
        torus = true;
        break;
    case RESERVATION_BY_JOBSTEP: {
        if (job_step.empty()) {
            dprintfx(D_ALWAYS, "%sRESERVATION_REQUEST_DATA_NOT_VALID: job_step.length() = %d\n", pfx,
                     job_step.length());
            return rc;
        }
        // Besides giving a code, the call may set torus, which is why the test for Meshara support
        // comes after the switch: both ways of asking for a partition are known by then.
        const int stepRc = checkJobStep();
        if (stepRc != 0) return rc = stepRc;
        break;
    }
    // Any other data type passes here and is refused later: selectMachines selects nothing for it
    // and answers RESERVATION_NO_RESOURCES.
    default: break;
    }
    if (torus && !(cluster() && cluster()->torus_support)) {
        dprintfx(D_ALWAYS, "%sMeshara is absent for a Meshara reservation request.\n", pfx);
        return rc = RESERVATION_NO_RESOURCES;
    }
    const int now = static_cast<int>(Clock::time());
    const int advanceMinutes = cluster() ? cluster()->reservation_min_advance_time : 0;
    const long advance = static_cast<long>(advanceMinutes) * 60;
    const long setup = setupTime();
    // The earliest permitted start must itself fit an int time. If the configured advance pushes
    // it past INT_MAX, the request is refused before start_time is compared with it.
    if (advance > static_cast<long>(now) + advance || static_cast<long>(now) + advance > INT_MAX) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_REQUEST_DATA_NOT_VALID: RESERVATION_MIN_ADVANCE_TIME = %d, current_time = %d, "
                 "start_time = %d\n",
                 pfx, advanceMinutes, now, start_time);
        return rc;
    }
    // Both conditions must hold, so the larger of advance and setup decides. With now = 1000000,
    // an advance of 600 and a setup of 900, a start of 1000700 passes the first test but its setup
    // would begin at 999800; the earliest accepted start is 1000900.
    if (start_time < now + advance || start_time - setup < now) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_TOO_CLOSE: RESERVATION_MIN_ADVANCE_TIME = %d, RESERVATION_SETUP_TIME = %d, "
                 "current_time = %d, start_time = %d\n",
                 pfx, static_cast<int>(advance), static_cast<int>(setup), now, start_time);
        return rc = RESERVATION_TOO_CLOSE;
    }
    return rc = 0;
}

int MakeReservationInboundTransaction::checkJobStep() {
    cmShared* c = cmShared::thecm;
    // The reference is kept in the member until the destructor, since selectMachines and
    // makeReservation use the step again. The write lock covers only the tests here; whether the
    // step is idle is tested later, under a lock of its own.
    step = c->find_step(job_step, kCheck);
    if (!step) return RESERVATION_JOBSTEP_NOT_EXIST;
    int out = 0;
    step->writeLock(kCheck, __LINE__);
    // The first match decides the code, with permission tested before any property of the step.
    // The test of a recurring step looks for the soft bit only: a mode with neither binding bit
    // passes, as makeReservation turns it into firm binding. torus is set only for a step that
    // passed all the tests before it.
    if (!is_administrator && !step->isOwner(owner.c_str()))
        out = RESERVATION_NO_PERMISSION;
    else if (isCoscheduled(step))
        out = RESERVATION_JOBSTEP_COSCHEDULED;
    else if (scaleAcross(step))
        out = RESERVATION_JOBSTEP_SCALE_ACROSS;
    else if (recurringStep(step) && (mode & Reservation::RESERVATION_SOFT_BINDING))
        out = RESERVATION_SOFT_BINDING_RECURRING;
    else if (torusStep(step)) {
        torus = true;
        dprintfx(kRes, "RES: MakeReservationInboundTransaction::checkRequest: %s is a meshara job step.\n",
                 step->id().c_str());
    }
    step->unLock(kCheck, __LINE__);
    return out;
}

int MakeReservationInboundTransaction::checkLimits() {
    static const char* const pfx = "RES: MakeReservationInboundTransaction::checkLimits: ";
    GnCluster* cl = cluster();
    const int maxTotal = cl ? cl->max_reservations : -1;
    // A negative maximum means no limit, and the count is of reservations already there: a maximum
    // of 10 refuses the eleventh, and a maximum of 0 refuses the first. The user and group limits
    // below follow the same rule.
    if (maxTotal >= 0 && maxTotal <= cmReservation::cur_total_reservations) {
        dprintfx(D_ALWAYS, "%sRESERVATION_LIMIT_EXCEEDED: MAX_RESERVATIONS = %d, cur_total_reservations = %d\n", pfx,
                 maxTotal, cmReservation::cur_total_reservations);
        return rc = RESERVATION_LIMIT_EXCEEDED;
    }
    // Both records are kept in members, because makeReservation passes them to initializeCM. A
    // requester whose user or group has no record is refused.
    user_rec = cmShared::do_get_user(const_cast<char*>(owner.c_str()));
    group_rec = cmShared::do_get_group(const_cast<char*>(gn_group.c_str()));
    if (!user_rec || !group_rec) return rc = RESERVATION_NO_PERMISSION;
    const char* uname = user_rec_name(user_rec);
    const char* gname = group_rec->name ? group_rec->name : "";
    if (user_rec->max_reservations >= 0 && user_rec->max_reservations <= user_rec->cur_total_reservations) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_USER_LIMIT_EXCEEDED: UserRec %s, max_reservations = %d, cur_total_reservations = %d\n",
                 pfx, uname, user_rec->max_reservations, user_rec->cur_total_reservations);
        return rc = RESERVATION_USER_LIMIT_EXCEEDED;
    }
    if (group_rec->max_reservations >= 0 && group_rec->max_reservations <= group_rec->cur_total_reservations) {
        dprintfx(
            D_ALWAYS,
            "%sRESERVATION_GROUP_LIMIT_EXCEEDED: GroupRec %s, max_reservations = %d, cur_total_reservations = %d\n",
            pfx, gname, group_rec->max_reservations, group_rec->cur_total_reservations);
        return rc = RESERVATION_GROUP_LIMIT_EXCEEDED;
    }
    // The limits are inclusive: with 3600 allowed, a duration of 3600 passes and 3601 is refused.
    // The setup time is not counted.
    if (user_rec->max_reservation_duration >= 0 && user_rec->max_reservation_duration < duration) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_TOO_LONG: The requested duration (%d seconds) exceeds the max_reservation_duration (%d "
                 "seconds) allowed for user %s\n",
                 pfx, duration, user_rec->max_reservation_duration, uname);
        return rc = RESERVATION_TOO_LONG;
    }
    if (group_rec->max_reservation_duration >= 0 && group_rec->max_reservation_duration < duration) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_TOO_LONG: The requested duration (%d seconds) exceeds the max_reservation_duration (%d "
                 "seconds) allowed for group %s\n",
                 pfx, duration, group_rec->max_reservation_duration, gname);
        return rc = RESERVATION_TOO_LONG;
    }
    if (recurring()) {
        const int userLimit = user_rec->max_reservation_expiration;
        const int groupLimit = group_rec->max_reservation_expiration;
        // The limits are lengths counted from the first occurrence, while expiration is a point in
        // time. With a start of 1000000 and limits of 86400 and -1, a missing expiration becomes
        // 1086400; with no limit set it becomes -1. A given one is turned into a length below and
        // must satisfy both limits.
        if (expiration == 0) {
            const int limit = defaultExpirationLimit(userLimit, groupLimit);
            const long end = static_cast<long>(start_time) + limit;
            expiration = limit < 0 ? -1 : end > INT_MAX ? INT_MAX : static_cast<int>(end);
        } else {
            const long span = static_cast<long>(expiration) - start_time;
            if (userLimit >= 0 && userLimit < span) {
                dprintfx(D_ALWAYS,
                         "%sRESERVATION_EXPIRE_TOO_LONG: The requested expiration exceeds the "
                         "max_reservation_expiration (%d seconds) allowed for user %s\n",
                         pfx, userLimit, uname);
                return rc = RESERVATION_EXPIRE_TOO_LONG;
            }
            if (groupLimit >= 0 && groupLimit < span) {
                dprintfx(D_ALWAYS,
                         "%sRESERVATION_EXPIRE_TOO_LONG: The requested expiration exceeds the "
                         "max_reservation_expiration (%d seconds) allowed for group %s\n",
                         pfx, groupLimit, gname);
                return rc = RESERVATION_EXPIRE_TOO_LONG;
            }
        }
        // Consecutive occurrences, from the first, must each leave room for the duration and
        // the setup of the one before; the walk ends at a set expiration.
        const long gap = static_cast<long>(duration) + setupTime();
        time_t previous = start_time;
        for (int pair = 0; pair < kOverlapPairs; pair++) {
            // The search resumes one minute after the previous occurrence so that it does not find
            // the same one again. With a duration of 3600 and a setup of 600 the gap is 4200: an
            // hourly schedule (3600 apart) is refused, one every two hours (7200) passes. A
            // negative result means there is no further occurrence, and an expiration of -1 never
            // ends the walk.
            const time_t next = schedule.nextOccurrence(previous + 60);
            if (next < 0 || (expiration > 0 && next > expiration)) break;
            if (next - previous < gap) {
                dprintfx(D_ALWAYS, "%sRESERVATION_OCCURRENCE_OVERLAP: The requested occurrence overlap with itself.\n",
                         pfx);
                return rc = RESERVATION_OCCURRENCE_OVERLAP;
            }
            previous = next;
        }
    }
    // One record without a maximum is merely unlimited, but a negative maximum in both means that
    // nobody granted the requester reservations, and that is a refusal. A set maximum in either
    // record is enough.
    if (user_rec->max_reservations < 0 && group_rec->max_reservations < 0) {
        dprintfx(D_ALWAYS,
                 "%sRESERVATION_NO_PERMISSION: UserRec %s, max_reservations = %d; GroupRec %s, max_reservations = %d\n",
                 pfx, uname, user_rec->max_reservations, gname, group_rec->max_reservations);
        return rc = RESERVATION_NO_PERMISSION;
    }
    return 0;
}

int MakeReservationInboundTransaction::prepareResourceSpaceForSelectResources() {
    rc = 0;
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    // do_command holds this lock, and it is given up for the length of initializeResources.
    // Nothing read under it before this point may be relied on after it is taken again.
    gn_lock_release(coordinator->lock, kPrepare, kCoordinator);
    time_t now = Clock::time();
    int freeMachines = 0, freeDstg = 0, domains = 0;
    scheduler->initializeResources(now, freeMachines, freeDstg, domains, true, nullptr);
    gn_lock_write(coordinator->lock, kPrepare, kCoordinator);

    VirtualSpaces& vs = virtual_spaces();
    const int begin = windowBegin(), end = windowEnd();
    if (!recurring()) {
        // For a one-time request the range covers just its own window, from the space added at its
        // beginning to the last space before its end. The selection then has to hold only there.
        Hard::insert_reservation_virtual_space(begin, end, nullptr, -1, 1);
        window_space = Hard::addVirtualSpace(begin);
        vs.first = rangeStart(window_space);
        vs.last = vs.lastSpaceBefore(end);
        dprintfx(kRes,
                 "RES: MakeReservationCmd: prepareResourceSpaceForSelectResources: Try to make ONE_TIME reservation, "
                 "newVS:%d  liVS:%d\n",
                 vs.first, vs.last);
        return rc;
    }

    RecurringConflicts found;
    // Existing reservations are sorted into groups that are handled differently: the one-time ones
    // enter the virtual spaces together, while the mismatching and overlapping recurring ones are
    // subtracted one by one below. The horizon is kept as the point up to which a later walk over
    // the occurrences has to look.
    sweepRecurringConflicts(recurringWindow(), found, "RES: MakeReservationCmd: prepareResourceSpaceForSelectResources: ",
                            true, false);
    mismatching_recurring = found.mismatching;
    overlapping_recurring = found.overlapping;
    search_end = found.horizon;
    Hard::addReservationVirtualSpace(found.one_time, false);
    // Added after the one-time reservations, so that the index belongs to the list with their
    // spaces already in it.
    window_space = Hard::addVirtualSpace(begin);
    dprintfx(kRes,
             "RES: MakeReservationCmd: prepareResourceSpaceForSelectResources: Try to make RECURRING reservation, "
             "newVS:%d\n",
             window_space);
    // The subtraction runs with the range set to the window's space alone, and the range is set
    // anew after the loops. It then reaches from the first window to the very last space, so a
    // choice made on it holds for all occurrences at once.
    vs.first = vs.last = rangeStart(window_space);
    for (cmReservation* r : mismatching_recurring) PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(r);
    for (cmReservation* r : overlapping_recurring) PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(r);
    vs.first = rangeStart(window_space);
    vs.last = vs.count - 1;
    return rc;
}

// The gathering comes first because the selection is given only a count or the step, not the
// window. Null means too few machines, or a data type that is not selected this way. It serves
// both the first choice and, through a callback, the walk over the occurrences.
SimpleVector<cmMachine*>* MakeReservationInboundTransaction::selectForWindow(int begin, int end, RESPrio level) {
    const int available = gatherMachinesAvailableForReservation(begin, end, nullptr, level);
    dprintfx(kRes,
             "RES: MakeReservationInboundTransaction::selectMachines: gatherMachinesAvailableForReservation "
             "returned %d\n",
             available);
    if (data_type == RESERVATION_BY_NODE)
        return available >= number_of_nodes ? selectMachinesForReservation(number_of_nodes) : nullptr;
    if (data_type == RESERVATION_BY_JOBSTEP && step) return selectMachinesForReservation(step);
    return nullptr;
}

int MakeReservationInboundTransaction::selectMachines() {
    if (torus) return 0;
    rc = 0;
    const RESPrio level = requesterLevel();
    const int begin = windowBegin(), end = windowEnd();
    switch (data_type) {
    case RESERVATION_BY_HOSTLIST: {
        SimpleVector<string> hosts(0, 5);
        for (int i = 0; i < node_list.size(); i++) hosts.insert(node_list[i]);
        // Listed hosts leave no room for another choice, so no alternates are tried for this type;
        // the refusal code comes back through rc.
        selected_machines = selectMachinesForReservation(hosts, rc, begin, end, nullptr, level, 0);
        break;
    }
    case RESERVATION_BY_NODE:
        selected_machines = selectForWindow(begin, end, level);
        rc = selectAltResourceForRecurringReservation(level);
        break;
    case RESERVATION_BY_JOBSTEP:
        // The lock spans the idle test and the selection, so both look at the same state of the
        // step. Every path through this case reaches the unlock at its end.
        step->promotableReadLock(kSelect, __LINE__);
        if (!step->isIdleLike()) {
            rc = RESERVATION_JOBSTEP_NOT_IDLE;
        } else {
            selected_machines = selectForWindow(begin, end, level);
            rc = selectAltResourceForRecurringReservation(level);
            if (rc != 0) {
                const string text = "Not enough resources to make a reservation to run this step.\n";
                dprintfx(D_SCHED, "MakeReservationInboundTransaction::selectMachines: %s", text.c_str());
                step->messages(text);
                step->consideredAt(Clock::time());
            }
        }
        step->unLock(kSelect, __LINE__);
        break;
    default: break;
    }
    // The space is removed whether or not machines were found. After a walk over the occurrences,
    // window_space may name a different space from the one the preparation added.
    if (window_space >= 0) {
        Hard::removeVirtualSpace(window_space);
        window_space = -1;
    }
    // A more exact code set above is kept. This test catches the one-time shortage, for which the
    // alternate selection returns 0 without looking at the machines.
    if ((!selected_machines || selected_machines->size() == 0) && rc == 0) rc = RESERVATION_NO_RESOURCES;
    dprintfx(D_ALWAYS, "RES: MakeReservationCmd: selectMachines: return code = %d(%s).\n", rc, reservation_rc(rc));
    return rc;
}

MhPartition* MakeReservationInboundTransaction::selectPartitionForWindow(int begin, int end, RESPrio level) {
    if (data_type == RESERVATION_BY_JOBSTEP)
        return selectMesharaResourcesForReservation(step, begin, end, nullptr, level);
    if (data_type == RESERVATION_BY_MH_CNODE)
        return selectMesharaResourcesForReservation(number_of_mh_cnodes, begin, end, nullptr, level);
    return nullptr;
}

int MakeReservationInboundTransaction::selectMesharaResources() {
    if (!torus) return 0;
    const RESPrio level = requesterLevel();
    mh_partition = selectPartitionForWindow(windowBegin(), windowEnd(), level);
    // The walk may fill in mh_partition when the first choice was null, so it has to finish before
    // the pointer is read for the final code.
    const int walk = selectAltResourceForRecurringReservation(level);
    return rc = mesharaSelectionCode(walk, mh_partition, "RES: MakeReservationCmd: selectMesharaResources: ");
}

// Drops the first occurrence's choice along with the alternates, so that a failed walk leaves no
// partial result. The pointers are set to null because the destructor releases them again and
// selectMachines tests the list.
void MakeReservationInboundTransaction::dropAlternates() {
    alternate_start_times.clear();
    alternate_host_lists.clear();
    releaseAlternatePartitions(alternate_partitions, kSelectAlt);
    delete selected_machines;
    selected_machines = nullptr;
    if (mh_partition) mh_partition->rel_ref(kSelectAlt);
    mh_partition = nullptr;
}

// A recurring request whose first choice does not hold over the whole range: the first
// occurrence's choice over its own window, then each later occurrence up to the conflict
// horizon. Machines are recorded for an occurrence that needs others than the first's; a torus
// request records every occurrence's partition.
int MakeReservationInboundTransaction::selectAltResourceForRecurringReservation(RESPrio level) {
    if (!recurring()) return 0;
    // Zero here means that no walk is needed or possible, not that resources were found. The
    // callers test the selected machines or the partition themselves.
    if (torus ? mh_partition != nullptr : (selected_machines && selected_machines->size() > 0)) return 0;
    const bool byCount = data_type == RESERVATION_BY_NODE && !torus;
    const bool byStep = data_type == RESERVATION_BY_JOBSTEP;
    if (!byCount && !byStep && !(torus && data_type == RESERVATION_BY_MH_CNODE)) return 0;
    // The list can be empty without being null, so it has to be freed before a new one is stored.
    delete selected_machines;
    selected_machines = nullptr;
    VirtualSpaces& vs = virtual_spaces();
    // The first occurrence alone.
    vs.first = rangeStart(window_space);
    vs.last = vs.lastSpaceBefore(windowEnd());
    // Keeps at least one space in the range when no space begins between the window's start and
    // its end.
    if (vs.last < vs.first) vs.last = vs.first;
    const char* const prefix = "RES: MakeReservationCmd: selectAltResourceForRecurringReservation: ";
    int space = vs.first;
    int code = 0;
    if (torus) {
        mh_partition = selectPartitionForWindow(windowBegin(), windowEnd(), level);
        if (!mh_partition) return RESERVATION_NO_RESOURCES;
        // The first occurrence's partition is already in mh_partition. The walk calls back for
        // each window it examines and fills the two lists that makeReservation later hands to
        // allocateSelectedAlternates.
        code = walkAlternatePartitions(
            recurringWindow(), search_end, space, [&](int b, int e) { return selectPartitionForWindow(b, e, level); },
            alternate_start_times, alternate_partitions, prefix, kSelectAlt);
    } else {
        selected_machines = selectForWindow(windowBegin(), windowEnd(), level);
        if (!selected_machines || selected_machines->size() == 0) {
            dropAlternates();
            return RESERVATION_NO_RESOURCES;
        }
        code = walkAlternateOccurrences(
            recurringWindow(), search_end, space, [&](int b, int e) { return selectForWindow(b, e, level); },
            *selected_machines, alternate_start_times, alternate_host_lists, prefix);
    }
    // The walk may have moved on to the space of a later occurrence; storing it lets
    // selectMachines remove the right one.
    window_space = space;
    // One occurrence without resources refuses the whole request, so everything chosen for the
    // others is given up as well.
    if (code != 0) dropAlternates();
    return code;
}

// The window points to the member schedule rather than owning a copy, so it must not outlive the
// transaction. It is meant to be built after checkLimits, which settles the expiration.
RecurringWindow MakeReservationInboundTransaction::recurringWindow() {
    RecurringWindow w;
    w.schedule = &schedule;
    w.first_start = start_time;
    w.duration = duration;
    w.setup = setupTime();
    w.expiration = expiration;
    return w;
}

int MakeReservationInboundTransaction::makeReservation() {
    cmShared* c = cmShared::thecm;
    auto* r = new cmReservation;
    r->get_ref(kMake);
    // Neither binding bit set means firm binding. It has to be settled before the attributes are
    // stored, as they take the finished mode.
    if (!(mode & (Reservation::RESERVATION_FIRM_BINDING | Reservation::RESERVATION_SOFT_BINDING)))
        mode |= Reservation::RESERVATION_FIRM_BINDING;
    r->setReservationAttributes(schedd_host, reservation_number, submit_host, owner, gn_group, start_time, duration,
                                static_cast<int>(mode), user_list, group_list, Reservation::WAITING, expiration,
                                schedule,
                                recurring() ? Reservation::RESERVATION_RECURRING : Reservation::RESERVATION_ONE_TIME);
    r->reservationLastModifiedBy(owner);
    // Only one kind of resource is present: a torus request has a partition and no machine list,
    // the other types the reverse. All of it is attached before the reservation is queued.
    r->addMachines(selected_machines);
    allocateSelectedAlternates(r, alternate_start_times, alternate_host_lists, alternate_partitions);
    r->setReservationMhPartition(mh_partition);
    r->initializeCM(user_rec, group_rec);
    enqueue_reservation(r, false);
    c->work_flag = 1;
    // Done once the reservation is on its queue, so that the steps are bound to one that is
    // already in place. Only a request by job step binds anything here.
    if (data_type == RESERVATION_BY_JOBSTEP && step) bindRequestSteps(r, step, "MakeReservationCmd");
    string text;
    r->to_string(text);
    dprintfx(kRes, "%s\n", text.c_str());
    // do_command answers and then sends the reservation's data, and gives this reference back.
    made = r;
    return rc = 0;
}
