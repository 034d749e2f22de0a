/*
 * Keeps a group's limits and step counts and feeds them to the queue-limit code shared with users
 * and classes. The constructor copies the limits out of the group's stanza once; later calls
 * change the counts, and queue_counts gathers counts and limits for each test or log line. The
 * group pass asks the group, then the step's user, then its class record. Nothing here takes a
 * lock for the counts, so the caller must already hold the one that guards them.
 */
#include "cm/model/GroupRec.h"

#include <cstdlib>
#include <new>

#include "cm/model/ClassRec.h"
#include "cm/model/Queues.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmStep.h"
#include "config/GnAccountStanza.h"
#include "job/FairShare.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "util/cstr.h"

// group_classes must stay declared ahead of gclass_path, since members are built in declaration
// order and the path takes the tree's address.
GroupRec::GroupRec(const char* n)
    : name(strdupx(n)),
      steps_running(AMOUNT_USED),
      cur_total_tasks(AMOUNT_USED),
      group_classes(32, -1, 0, 16, 16, auxclass_name_compare),
      gclass_path(&group_classes) {
    const char* shown = name ? name : "";
    GnGroup* stanza = static_cast<GnGroup*>(record_stanza(shown, GN_STANZA_GROUP, "GroupRec: Group stanza is NULL.\n"));
    takeLimits(*stanza);
    dprintfx(D_FULLDEBUG, "GroupRec::GroupRec for group %s, max_total_tasks = %d\n", shown, max_total_tasks);
    dprintfx(D_RESERVATION,
             "RES: GroupRec %s: max_reservations = %d, max_reservation_duration = %d, max_reservation_expiration = %d "
             "seconds\n",
             shown, max_reservations, max_reservation_duration, max_reservation_expiration);
    if (FairShare::isOn) dprintfx(D_FAIRSHARE, "FAIRSHARE: GroupRec %s, fair_shares = %d\n", shown, fair_shares);
    // The stanza's reference is given back last, once takeLimits has copied the values; the record
    // keeps no pointer to the stanza.
    stanza->rel_ref(__PRETTY_FUNCTION__);
}

GroupRec::~GroupRec() {
    free(name);
    name = nullptr;
}

void GroupRec::takeLimits(const GnAccountStanza& stanza) {
    max_steps_running = stanza.max_steps_running;
    max_steps_queued = stanza.max_steps_queued;
    max_steps_idle = stanza.max_steps_idle;
    max_total_tasks = stanza.max_total_tasks;
    max_reservations = stanza.max_reservations;
    max_reservation_duration = stanza.max_reservation_duration;
    max_reservation_expiration = stanza.max_reservation_expiration;
    fair_shares = stanza.fair_shares;
}

AuxClassRec* GroupRec::get_gclass(ClassRec* cls) {
    // The class name is the key, so two ClassRec objects of one name share the record made for the
    // first.
    char* key = cls->name;
    AuxClassRec* r = static_cast<AuxClassRec*>(gclass_path.locate_value(gclass_path.list, key));
    if (r) return r;
    r = new (std::nothrow) AuxClassRec(cls, step_prio_compare);
    if (!r || !gclass_path.insert_element(gclass_path.list, r)) GN_EXCEPT("No storage for creation of gclass.");
    return r;
}

namespace {

// Values go in by position and all are ints, so a swapped pair would still compile.
QueueCounts queue_counts(const GroupRec& r) {
    return {r.steps_queued, r.dependent_steps_queued, r.running_steps, r.sys_preempted_steps_queued,
            r.user_preempted_steps_queued, r.max_steps_queued, r.max_steps_idle};
}

}  // namespace

int GroupRec::test_maxqueued(int c) {
    return record_queue_test(false, c, name, flags, AT_MAX_QUEUED, queue_counts(*this));
}

void GroupRec::check_maxqueued_group() {
    held_back_pass(*this, gclass_path, [this](cmStep* s, int c) {
        // The && stops at the first zero, so a step the group holds back never reaches the user or
        // class test.
        return test_maxqueued(c) && s->user_rec->test_maxqueued(c) && s->uclass->test_maxqueued(c);
    });
}

void GroupRec::logCounts() const { log_record_counts(false, name, queue_counts(*this)); }

void GroupRec::stepsQueuedBy(int n) { queued_count_by(steps_queued, n, "group", name, "steps_queued"); }

void GroupRec::dependentStepsQueuedBy(int n) {
    queued_count_by(dependent_steps_queued, n, "group", name, "dependent_steps_queued");
}

int group_name_compare(void* record, void* key) {
    return strcmpx(static_cast<GroupRec*>(record)->name, static_cast<const char*>(key));
}
