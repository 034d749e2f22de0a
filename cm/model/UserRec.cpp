/*
 * Builds a user's record from its stanza and keeps the limits and counts that decide whether
 * another step of the user may be queued. The tests and count changes hand this record's own
 * fields to free helper functions, so the record supplies the state and they do the arithmetic and
 * tracing. The held-back pass joins the user's test with those of the step's group and class-user
 * record.
 */
#include "cm/model/UserRec.h"

#include <cstdlib>
#include <new>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/Queues.h"
#include "cm/model/cmStep.h"
#include "config/GnAccountStanza.h"
#include "job/FairShare.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "util/cstr.h"

UserRec::UserRec(const char* n)
    : name(strdupx(n)),
      steps_running(AMOUNT_USED),
      cur_total_tasks(AMOUNT_USED),
      uclasses(32, -1, 0, 16, 16, auxclass_name_compare),
      uclass_path(&uclasses) {
    const char* shown = name ? name : "";
    // The reference on the stanza is given back at the end of the constructor. The limits are
    // plain copies, so a later change to the stanza reaches this record only through another
    // takeLimits call.
    GnUser* stanza = static_cast<GnUser*>(record_stanza(shown, GN_STANZA_USER, "UserRec: User stanza is NULL.\n"));
    takeLimits(*stanza);
    dprintfx(D_FULLDEBUG, "UserRec::UserRec for user %s, max_total_tasks = %d\n", shown, max_total_tasks);
    dprintfx(D_RESERVATION,
             "RES: UserRec %s: max_reservations = %d, max_reservation_duration = %d, max_reservation_expiration = %d "
             "seconds\n",
             shown, max_reservations, max_reservation_duration, max_reservation_expiration);
    if (FairShare::isOn) dprintfx(D_FAIRSHARE, "FAIRSHARE: UserRec %s: fair_shares = %d\n", shown, fair_shares);
    stanza->rel_ref("UserRec::UserRec(char*)");
}

UserRec::~UserRec() {
    free(name);
    name = nullptr;
}

void UserRec::takeLimits(const GnAccountStanza& stanza) {
    maxjobs = stanza.max_steps_running;
    maxqueued = stanza.max_steps_queued;
    maxidle = stanza.max_steps_idle;
    max_total_tasks = stanza.max_total_tasks;
    max_reservations = stanza.max_reservations;
    max_reservation_duration = stanza.max_reservation_duration;
    max_reservation_expiration = stanza.max_reservation_expiration;
    fair_shares = stanza.fair_shares;
}

AuxClassRec* UserRec::get_uclass(ClassRec* cls) {
    char* key = cls->name;
    // The class name alone is the key, so two class records of the same name share one class-user
    // record.
    AuxClassRec* r = static_cast<AuxClassRec*>(uclass_path.locate_value(uclass_path.list, key));
    if (r) return r;
    r = new (std::nothrow) AuxClassRec(cls, step_uprio_compare);
    if (!r) GN_EXCEPT("No storage for a uclass.");
    // Initialized before the insert, so a record found in the tree already has its limits.
    r->initialize(this);
    if (!uclass_path.insert_element(uclass_path.list, r)) GN_EXCEPT("No storage for a uclass.");
    return r;
}

namespace {

QueueCounts queue_counts(const UserRec& r) {
    // The values are matched to the fields of QueueCounts by position. All seven sources are int,
    // so the types give little help against a swapped pair.
    return {r.steps_queued, r.dependent_steps_queued, r.running_count, r.sys_preempted_steps_queued,
            r.user_preempted_steps_queued, r.maxqueued, r.maxidle};
}

}  // namespace

int UserRec::test_maxqueued(int c) {
    return record_queue_test(true, c, name, flags, AT_MAX_QUEUED, queue_counts(*this));
}

void UserRec::check_maxqueued_user() {
    held_back_pass(*this, uclass_path, [this](cmStep* s, int c) {
        // The && stops at the first refusal: when the user's own limit turns a step away, the
        // group and class-user tests do not run and leave no marks. The step needs both its
        // group_rec and its uclass set.
        return test_maxqueued(c) && s->group_rec->test_maxqueued(c) && s->uclass->test_maxqueued(c);
    });
}

void UserRec::logCounts() const { log_record_counts(true, name, queue_counts(*this)); }

void UserRec::stepsQueuedBy(int n) { queued_count_by(steps_queued, n, "user", name, "steps_queued"); }

// Leaves steps_queued alone, so a dependent step that enters or leaves the queue needs a
// stepsQueuedBy call as well.
void UserRec::dependentStepsQueuedBy(int n) {
    queued_count_by(dependent_steps_queued, n, "user", name, "dependent_steps_queued");
}

int user_name_compare(void* record, void* key) {
    return strcmpx(static_cast<UserRec*>(record)->name, static_cast<const char*>(key));
}
