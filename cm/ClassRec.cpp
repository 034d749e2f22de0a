/*
 * Builds and tears down class records and their start and preempt rules, walks a class's steps,
 * and keeps the counts for one user within one class. A ClassRec holds its steps in two ordered
 * trees, idle and not queued, and owns its two rule objects. Rescanning is a flag on the class
 * plus a time stamped on each idle step; the flag stays up until set_scan_off clears it. An
 * AuxClassRec pairs a class with a user: callers move its counters up and down, and test_maxqueued
 * compares them with the limits. The comparison functions at the end look records up by class
 * name.
 */
#include "cm/ClassRec.h"

#include <sys/time.h>

#include <cstdlib>
#include <new>

#include "cm/ScanSteps.h"
#include "cm/Queues.h"
#include "cm/UserRec.h"
#include "cm/cm.h"
#include "cm/cmStep.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "util/cstr.h"

namespace {

// Deletes the owned texts of a list, emptying it from the head.
void delete_texts(UiList<string>& list) {
    while (string* s = list.delete_first()) delete s;
}

// Unlinks the entries without deleting them, for lists whose elements the rule doesn't own;
// delete_texts is the counterpart for owned strings. A null entry would end the loop early.
template <class T>
void empty_list(UiList<T>& list) {
    while (list.delete_first()) {
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Class rules

StartClassRec::~StartClassRec() {
    delete_texts(class_names);
    // The excluded names are owned texts as well: deleting them here keeps a rebuilt rule from
    // leaking the old rule's names.
    delete_texts(excluded_classes);
    limits.clear();
    // Only the links go: the class records listed here outlive the rule.
    empty_list(classes);
}

PreemptClassRec::~PreemptClassRec() {
    delete_texts(class_names);
    methods.clear();
    types.clear();
    positions.clear();
    empty_list(classes);
}

// ---------------------------------------------------------------------------------------------
// ClassRec

ClassRec::ClassRec(const char* n)
    : name(strdupx(n)),
      flags(0),
      data_stage(stricmp(n, "data_stage") == 0 ? 1 : 0),
      steps_running(AMOUNT_USED),
      avail_machines(AMOUNT_AVAILABLE),
      avail_initiators(AMOUNT_AVAILABLE),
      cur_total_tasks(AMOUNT_USED),
      preempt_dependency_seq(0),
      max_steps_running(-1),
      max_top_dogs(-1),
      top_dogs(0),
      max_total_tasks(-1),
      preempt_class(nullptr),
      start_class(nullptr),
      idle_steps(step_prio_compare),
      not_queued_steps(step_prio_compare),
      domain(0) {
    // The class stanza's limits and master-node setting and the two rules are read here by
    // the class-record work (filled by the class records work).
}

// Frees both rules, either of which may still be null, and the name, which came from strdupx and
// so needs free rather than delete. The steps in the two trees are not deleted here.
ClassRec::~ClassRec() {
    delete preempt_class;
    preempt_class = nullptr;
    delete start_class;
    start_class = nullptr;
    free(name);
    name = nullptr;
}

// Hands each step to ScanSteps::update_step_list, idle steps first, then those not queued. Any
// null argument raises an exception before a tree is touched.
void ClassRec::scan(ClassRec* cls, void* list, void* visitor) {
    if (!cls || !list || !visitor) GN_EXCEPT("Invalid entry to ClassRec::scan (%p %p %p).", cls, list, visitor);
    StepTree* trees[2] = {&cls->idle_steps, &cls->not_queued_steps};
    for (StepTree* t : trees) {
        // The position of the walk lives in this list, so locate_first and locate_next must get
        // the same one; each tree starts with a fresh one.
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* s = t->path.locate_first(own); s; s = t->path.locate_next(own))
            ScanSteps::update_step_list(static_cast<cmStep*>(s), list, visitor);
    }
}

// The two extra pointers must be null; anything else raises an exception.
void ClassRec::set_scan_off(ClassRec* cls, void* a, void* b) {
    if (!cls || a || b) GN_EXCEPT("Invalid entry to ClassRec::set_scan_off (%p %p %p).", cls, a, b);
    cls->flags &= ~static_cast<uint32_t>(CLASS_RESCAN);
}

// Raises the flag first, then stamps the idle steps; steps not queued keep their old rescan_time.
// Each step is write-locked only while its own stamp is set.
void ClassRec::rescan_class() {
    flags |= CLASS_RESCAN;
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = idle_steps.path.locate_first(own); e; e = idle_steps.path.locate_next(own)) {
        cmStep* step = static_cast<cmStep*>(e);
        step->writeLock(__PRETTY_FUNCTION__, __LINE__);
        struct timeval now;
        gettimeofday(&now, nullptr);
        // Microseconds since start_time: with a start at second 1000, a clock of 1002 s and 250000
        // us gives 2250000.
        step->rescan_time = static_cast<double>(now.tv_sec - cm::thecm->start_time) * 1000000.0 +
                           static_cast<double>(now.tv_usec);
        step->unLock(__PRETTY_FUNCTION__, __LINE__);
    }
}

void BTreeScanLine<ClassRec, char>::print(ClassRec* cls) { dprintfx(D_ALWAYS, "\t\tClass %s\n", cls->name); }

// ---------------------------------------------------------------------------------------------
// AuxClassRec

AuxClassRec::AuxClassRec(ClassRec* cls, int (*order)(void*, void*))
    : limit_hit(0),
      max_steps_queued(-1),
      max_steps_idle(-1),
      max_steps_running(-1),
      max_total_tasks(-1),
      steps_running(AMOUNT_USED),
      cur_total_tasks(AMOUNT_USED),
      steps_idle(0),
      steps_queued(0),
      dependent_steps_queued(0),
      class_rec(cls),
      owner(nullptr),
      idle_steps(order),
      not_queued_steps(order) {}

const char* AuxClassRec::className() const { return class_rec ? class_rec->name : "NULL"; }

const char* AuxClassRec::ownerName() const { return user_rec_name(owner); }

// A missing record reads "NULL" and a record without a name reads as empty text, so the log tells
// the two apart.
const char* user_rec_name(const UserRec* u) {
    if (!u) return "NULL";
    return u->name ? u->name : "";
}

void AuxClassRec::incrementStepsIdle() {
    steps_idle++;
    dprintfx(D_LIMITS, "class-user %s-%s steps_idle incremented to %d.\n", className(), ownerName(), steps_idle);
}

void AuxClassRec::decrementStepsIdle() {
    steps_idle--;
    dprintfx(D_LIMITS, "class-user %s-%s steps_idle decremented to %d.\n", className(), ownerName(), steps_idle);
}

void AuxClassRec::incrementStepsQueued() {
    steps_queued++;
    dprintfx(D_LIMITS, "class-user %s-%s steps_queued incremented to %d.\n", className(), ownerName(),
             steps_queued);
}

void AuxClassRec::decrementStepsQueued() {
    steps_queued--;
    dprintfx(D_LIMITS, "class-user %s-%s steps_queued decremented to %d.\n", className(), ownerName(),
             steps_queued);
}

void AuxClassRec::incrementDependentStepsQueued() {
    dependent_steps_queued++;
    dprintfx(D_LIMITS, "class-user %s-%s dependent_steps_queued incremented to %d.\n", className(), ownerName(),
             dependent_steps_queued);
}

void AuxClassRec::decrementDependentStepsQueued() {
    dependent_steps_queued--;
    dprintfx(D_LIMITS, "class-user %s-%s dependent_steps_queued decremented to %d.\n", className(), ownerName(),
             dependent_steps_queued);
}

// Returns 1 if one more step fits and 0 if not, setting limit_hit on refusal. Passing leaves
// limit_hit as it was.
int AuxClassRec::test_maxqueued(int with_dependent) {
    dprintfx(D_LIMITS, "test_maxqueued(%d): class %s user %s (%d): %d queued (%d max) %d dependent %d idle (%d max).\n",
             with_dependent, className(), ownerName(), limit_hit, steps_queued, max_steps_queued,
             dependent_steps_queued, steps_idle, max_steps_idle);
    // With 5 queued, 2 of them dependent, and a maximum of 4, the count is 5 and refused when
    // with_dependent is set, else 3 and accepted.
    int queued = with_dependent ? steps_queued : steps_queued - dependent_steps_queued;
    // A negative maximum means no limit, while 0 refuses even the first step.
    if (max_steps_queued >= 0 && queued >= max_steps_queued) {
        limit_hit = 1;
        return 0;
    }
    if (max_steps_idle >= 0 && steps_idle >= max_steps_idle) {
        limit_hit = 1;
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Tree orders

int class_name_compare(void* record, void* key) {
    return strcmpx(static_cast<ClassRec*>(record)->name, static_cast<const char*>(key));
}

// The key is a bare class name, not a record, and the user plays no part in the order.
int auxclass_name_compare(void* record, void* key) {
    AuxClassRec* r = static_cast<AuxClassRec*>(record);
    return strcmpx(r->class_rec ? r->class_rec->name : nullptr, static_cast<const char*>(key));
}
