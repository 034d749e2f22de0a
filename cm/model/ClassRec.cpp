/*
 * Keeps the scheduling records of job classes and takes held-back steps into the queues as far as
 * limits allow. A class record copies its limits from a configuration stanza, then builds its
 * preemption and start rules, whose links to other classes come from the shared class tree;
 * building a preemption rule can create further records, so construction can nest. The class-user
 * and class-group records hold counters and two step trees, and the admission passes test those
 * counters, pick a step by priority and hand it to takeIn, which changes the counters before the
 * next round tests them again. Every lookup by name moves the class tree's shared search path.
 */
#include "cm/model/ClassRec.h"

#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#include "cm/model/GroupRec.h"
#include "cm/model/Queues.h"
#include "cm/model/ScanSteps.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "config/GnAccountStanza.h"
#include "config/GnClass.h"
#include "config/GnClassUser.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnPreemptClass.h"
#include "config/GnStartClass.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "util/cstr.h"

namespace {

// The class tree of the process object; none outside a central manager.
BTreeManager<ClassRec, char>* class_tree() { return cmShared::thecm ? &cmShared::thecm->classpath : nullptr; }

// The records whose construction is under way on this thread, innermost last. A PREEMPT_CLASS
// rule read during construction may name a class whose record is one of them: its own class,
// or a class whose construction made this one. Such a class is linked to the record being made
// instead of being made a second time, which would start its construction over and over.
thread_local std::vector<ClassRec*> classes_in_construction;

// Keeps a record on that list while its rules are read.
class InConstruction {
public:
    // Constructions nest strictly, so the entry that the destructor pops is this object's own: a
    // record made while another reads its rules leaves the list before the outer one does.
    explicit InConstruction(ClassRec* r) { classes_in_construction.push_back(r); }
    ~InConstruction() { classes_in_construction.pop_back(); }
    // A copy would pop a second entry on destruction and take an outer record off the list while
    // its rules are still being read.
    InConstruction(const InConstruction&) = delete;
    InConstruction& operator=(const InConstruction&) = delete;
};

ClassRec* class_in_construction(const char* name) {
    // At most one entry can match, because a name found here is linked and not constructed again.
    for (ClassRec* r : classes_in_construction)
        if (strcmpx(r->name, name) == 0) return r;
    return nullptr;
}

// A stanza with the values the reader gives a "default" stanza of the type that the file does
// not set, with one reference; null for other types.
GnConfig* builtin_stanza(GN_Type type) {
    GnConfig* s = nullptr;
    switch (type) {
    case GN_STANZA_CLASS: s = new GnClass; break;
    case GN_STANZA_USER: s = new GnUser; break;
    case GN_STANZA_GROUP: s = new GnGroup; break;
    case GN_STANZA_CLASS_USER: s = new GnClassUser; break;
    // A type without a built-in form gives null, which sends stanza_or_stop on to its message and
    // the abort.
    default: return nullptr;
    }
    s->init(string("default"));
    // The reference matches the one that comes with a found stanza, so callers release either kind
    // in the same way.
    s->get_ref(__PRETTY_FUNCTION__);
    return s;
}

// A found stanza of the type, or the built-in one before any configuration has been read;
// otherwise the process stops with `missing`.
GnConfig* stanza_or_stop(GnConfig* found, GN_Type type, const char* missing) {
    // The reference on the found stanza passes to the caller. The type is checked because callers
    // cast the result to the stanza class of that type without a further test.
    if (found && found->stanza_type() == type) return found;
    // A stanza of another type never reaches the caller, so its reference has to be given back
    // here.
    if (found) found->rel_ref(__PRETTY_FUNCTION__);
    // A null cluster record is the sign that no configuration is in force yet. Once there is one,
    // a missing stanza stops the process instead of being covered by built-in values.
    if (!GnConfig::this_cluster) {
        if (GnConfig* builtin = builtin_stanza(type)) return builtin;
    }
    dprintfx(D_ALWAYS, "%s", missing);
    abort();
}

// Deletes the owned texts of a list, emptying it from the head.
void delete_texts(UiList<string>& list) {
    while (string* s = list.delete_first()) delete s;
}

template <class T>
void empty_list(UiList<T>& list) {
    while (list.delete_first()) {
    }
}

}  // namespace

GnConfig* record_stanza(const char* name, GN_Type type, const char* missing) {
    return stanza_or_stop(GnConfig::get_stanza(string(name), type), type, missing);
}

GnConfig* record_substanza(GnConfig* stanza, const char* name, GN_Type type, const char* missing) {
    // A null parent counts as a sub-stanza that was not found, so it too ends in the built-in
    // stanza or in the stop.
    return stanza_or_stop(stanza ? stanza->get_substanza(string(name), type) : nullptr, type, missing);
}

// ---------------------------------------------------------------------------------------------
// Class rules

StartClassRec::~StartClassRec() {
    delete_texts(class_names);
    // The excluded names are owned texts as well: deleting them here keeps a rebuilt rule from
    // leaking the old rule's names.
    delete_texts(excluded_classes);
    limits.clear();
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
    GnClass* stanza = static_cast<GnClass*>(record_stanza(name, GN_STANZA_CLASS, "ClassRec: Class stanza is NULL.\n"));
    max_steps_running = stanza->max_steps_running;
    max_top_dogs = stanza->max_top_dogs;
    top_dogs = 0;
    if (stanza->master_node_requirement) flags |= CLASS_MASTER_NODE;
    max_total_tasks = stanza->max_total_tasks;
    dprintfx(D_FULLDEBUG, "Classrec %s, max_total_tasks = %d\n", name, max_total_tasks);
    // Everything needed from the stanza has been copied by now, so the reference can go before the
    // rules are read, which may construct other records.
    stanza->rel_ref(__PRETTY_FUNCTION__);
    // The class tree does not hold this record until its constructor returns, so the list is the
    // one place where a nested construction can find it. If class A names B and B names A, making
    // A makes B, and B's rule finds A here. Without the entry B would ask the tree for A, and a
    // second A would be started.
    InConstruction self(this);
    // The preemption rule comes first because it makes records for the classes it names. The start
    // rule only looks records up, so a class named in both rules has its record by the time the
    // start rule links it.
    readPreemptClass();
    readStartClass();
}

ClassRec::~ClassRec() {
    delete preempt_class;
    preempt_class = nullptr;
    delete start_class;
    start_class = nullptr;
    free(name);
    name = nullptr;
}

void ClassRec::readStartClass() {
    // No cluster record means no configured rule. The old rule is deleted before the test for a
    // new one, so a class whose rule was taken out of the configuration does not keep it.
    GnStartClass* rule = GnConfig::this_cluster ? GnConfig::this_cluster->getCMStartclass(string(name)) : nullptr;
    delete start_class;
    start_class = nullptr;
    if (!rule) return;
    BTreeManager<ClassRec, char>* tree = class_tree();
    StartClassRec* r = new StartClassRec;
    for (int i = 0; i < rule->count(); i++) {
        const string& entry = rule->names[i];
        // The text is copied because the list deletes its names with the rule, while the
        // configured rule keeps its own.
        r->class_names.insert_last(new string(entry));
        r->limits.insert(rule->limits[i]);
        ClassRec* linked = nullptr;
        if (tree && stricmp(entry.c_str(), "allclasses") != 0) linked = tree->do_find(const_cast<char*>(entry.c_str()));
        // A null link is inserted as well, so that entry i of the names, the limits and the
        // classes stays the same entry.
        r->classes.insert_last(linked);
    }
    for (int i = 0; i < rule->excluded.size(); i++) r->excluded_classes.insert_last(new string(rule->excluded[i]));
    // The result is not used; the call is made for its effect on the shared search path, which the
    // lookups in the loop have moved to other classes.
    if (tree) tree->do_find(name);
    if (r->class_names.count > 0) start_class = r;
    else delete r;
}

void ClassRec::readPreemptClass() {
    GnPreemptClass* rule = GnConfig::this_cluster ? GnConfig::this_cluster->getPreemptclass(string(name)) : nullptr;
    delete preempt_class;
    preempt_class = nullptr;
    if (!rule) return;
    BTreeManager<ClassRec, char>* tree = class_tree();
    PreemptClassRec* r = new PreemptClassRec;
    for (int i = 0; i < rule->count(); i++) {
        const string& entry = rule->names[i];
        // A dropped entry is left out of all the lists together, which keeps them aligned. The
        // position still counts it: a rule of A, data_stage, B gives the names A and B with the
        // positions 0 and 2.
        if (strcmpx(entry.c_str(), "data_stage") == 0) continue;
        r->class_names.insert_last(new string(entry));
        r->methods.insert(rule->methods[i]);
        r->types.insert(rule->extents[i]);
        r->positions.insert(i);
        ClassRec* linked = nullptr;
        if (strcmpx(entry.c_str(), "allclasses") != 0) {
            char* key = const_cast<char*>(entry.c_str());
            // The records under construction are asked before the tree, since do_get makes a
            // record for any name the tree lacks. On a reconfiguration the class is already in the
            // tree, so a rule that names its own class finds it there.
            linked = class_in_construction(key);
            if (!linked && tree) linked = tree->do_get(key);
        }
        r->classes.insert_last(linked);
    }
    // This has to follow the loop: each do_get moves the shared path, and a record made on the way
    // moves it again while reading its own rules. An insertion of this class that relies on the
    // path would otherwise land at another class's place.
    if (tree) tree->do_find(name);
    if (r->class_names.count > 0) preempt_class = r;
    else delete r;
}

void ClassRec::reconfig(ClassRec* cls, void* a, void* b) {
    if (!cls || a || b) {
        _gnexcept_File = "cm/ClassRec";
        _gnexcept_Line = 547;
        _gnexcept_Exit = 1;
        gnexcept("Invalid entry to ClassRec::reconfig (%p %p %p).", static_cast<void*>(cls), a, b);
    }
    GnClass* stanza =
        static_cast<GnClass*>(record_stanza(cls->name, GN_STANZA_CLASS, "ClassRec::reconfig: Class stanza is NULL.\n"));
    cls->max_steps_running = stanza->max_steps_running;
    dprintfx(D_FULLDEBUG, "ClassRec::reconfig:: class name = %s\n", cls->name);
    cls->max_top_dogs = stanza->max_top_dogs;
    cls->max_total_tasks = stanza->max_total_tasks;
    dprintfx(D_FULLDEBUG, "Classrec::reconfig %s, max_total_tasks = %d\n", cls->name, cls->max_total_tasks);
    cls->readPreemptClass();
    cls->readStartClass();
    const bool wanted = stanza->master_node_requirement != 0;
    const bool marked = (cls->flags & CLASS_MASTER_NODE) != 0;
    // Idle steps are stamped only when the setting really changes, so a reconfiguration that
    // leaves it alone causes no new look at them on its account. Just the one bit is then set or
    // cleared, which keeps the rescan flag that rescan_class has raised.
    if (wanted != marked) {
        cls->rescan_class();
        if (wanted) cls->flags |= CLASS_MASTER_NODE;
        else cls->flags &= ~static_cast<uint32_t>(CLASS_MASTER_NODE);
    }
    // The reference is held this long because the master-node setting is still read from the
    // stanza after both rules have been rebuilt.
    stanza->rel_ref(__PRETTY_FUNCTION__);
}

void ClassRec::scan(ClassRec* cls, void* list, void* visitor) {
    if (!cls || !list || !visitor) GN_EXCEPT("Invalid entry to ClassRec::scan (%p %p %p).", cls, list, visitor);
    StepTree* trees[2] = {&cls->idle_steps, &cls->not_queued_steps};
    for (StepTree* t : trees) {
        // The walk keeps its position in a list of its own, apart from the path list that the
        // tree's contains, insert and remove use. The same is done in the other walks over step
        // trees.
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* s = t->path.locate_first(own); s; s = t->path.locate_next(own))
            ScanSteps::update_step_list(static_cast<cmStep*>(s), list, visitor);
    }
}

void ClassRec::set_scan_off(ClassRec* cls, void* a, void* b) {
    if (!cls || a || b) GN_EXCEPT("Invalid entry to ClassRec::set_scan_off (%p %p %p).", cls, a, b);
    cls->flags &= ~static_cast<uint32_t>(CLASS_RESCAN);
}

void ClassRec::rescan_class() {
    // The class flag goes up even when no step is idle. Steps in the not queued tree get no stamp
    // here.
    flags |= CLASS_RESCAN;
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = idle_steps.path.locate_first(own); e; e = idle_steps.path.locate_next(own)) {
        cmStep* step = static_cast<cmStep*>(e);
        step->writeLock(__PRETTY_FUNCTION__, __LINE__);
        step->rescan_time = cmShared::thecm->rescan_stamp();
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

void AuxClassRec::initialize(UserRec* user) {
    // The owner is linked first because readLimits chooses the sub-stanza by the owner's name.
    owner = user;
    readLimits("Cannot find the class stanza in AuxClassRec::initialize.\n",
               "Cannot find the user substanza in AuxClassRec::initialize.\n");
}

void AuxClassRec::readLimits(const char* no_class, const char* no_substanza) {
    GnConfig* stanza = record_stanza(className(), GN_STANZA_CLASS, no_class);
    GnClassUser* sub = static_cast<GnClassUser*>(
        record_substanza(stanza, owner && owner->name ? owner->name : "", GN_STANZA_CLASS_USER, no_substanza));
    max_steps_queued = sub->max_steps_queued;
    max_steps_idle = sub->max_steps_idle;
    max_steps_running = sub->max_steps_running;
    max_total_tasks = sub->max_total_tasks;
    sub->rel_ref(__PRETTY_FUNCTION__);
    stanza->rel_ref(__PRETTY_FUNCTION__);
}

const char* AuxClassRec::className() const { return class_rec ? class_rec->name : "NULL"; }

const char* AuxClassRec::ownerName() const { return user_rec_name(owner); }

const char* user_rec_name(const UserRec* u) {
    // The log tells two cases apart: NULL for a record without an owner, as a class-group record
    // is, and an empty text for an owner that has no name.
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
    // A dependent step is counted in steps_queued too, as takeIn does it. The two counts have to
    // move together, because test_maxqueued subtracts this one from the other to get the steps
    // without a dependency.
    dependent_steps_queued++;
    dprintfx(D_LIMITS, "class-user %s-%s dependent_steps_queued incremented to %d.\n", className(), ownerName(),
             dependent_steps_queued);
}

void AuxClassRec::decrementDependentStepsQueued() {
    dependent_steps_queued--;
    dprintfx(D_LIMITS, "class-user %s-%s dependent_steps_queued decremented to %d.\n", className(), ownerName(),
             dependent_steps_queued);
}

int AuxClassRec::test_maxqueued(int with_dependent) {
    dprintfx(D_LIMITS, "test_maxqueued(%d): class %s user %s (%d): %d queued (%d max) %d dependent %d idle (%d max).\n",
             with_dependent, className(), ownerName(), limit_hit, steps_queued, max_steps_queued,
             dependent_steps_queued, steps_idle, max_steps_idle);
    // With 5 queued, 2 of them dependent, and a maximum of 5, the test without dependent steps
    // sees 3 and passes, while the test with them sees 5 and fails. So dependent steps can use up
    // the room for more of their kind and still leave room for independent ones. The idle count is
    // the same in both cases.
    int queued = with_dependent ? steps_queued : steps_queued - dependent_steps_queued;
    if (queue_limits_allow(queued, max_steps_queued, steps_idle, max_steps_idle)) return 1;
    limit_hit = 1;
    return 0;
}

void AuxClassRec::check_maxqueued() {
    for (;;) {
        // This return leaves the limit-hit mark set, since the failing test has just set it. The
        // mark can be cleared only after the loop ends for want of a candidate.
        if (!test_maxqueued(0)) return;
        cmStep* chosen = nullptr;
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = not_queued_steps.path.locate_first(own); e; e = not_queued_steps.path.locate_next(own)) {
            cmStep* s = static_cast<cmStep*>(e);
            // Steps without a reason bit are passed over. Among them are steps that takeIn has
            // already counted but that stay in this tree until their dependency can be evaluated;
            // choosing one again would count it twice.
            if (!(s->flags & cmStep::LIMIT_HOLDS)) continue;
            int c = (s->flags & Step::DEPENDENCY) ? 1 : 0;
            // A step has to pass all three records, and c makes each test count dependent steps
            // only if this step is one. A step that fails does not end the search: a later one
            // without a dependency may still fit.
            if (!test_maxqueued(c)) continue;
            if (!s->user_rec->test_maxqueued(c)) continue;
            if (!s->group_rec->test_maxqueued(c)) continue;
            chosen = s;
            break;
        }
        if (!chosen) break;
        // One step is taken per walk, and the next round starts from the head, because taking a
        // step in changes the counts and may change the tree being walked.
        takeIn(chosen, false);
    }
    // A test that failed for some candidate may have set the mark during the loop, so it is
    // cleared only if the stricter count, dependent steps included, leaves room now.
    if (test_maxqueued(1)) limit_hit = 0;
}

void AuxClassRec::takeIn(cmStep* step, bool traced) {
    if (step->dependencyCanBeEvaluated()) {
        // Nothing is counted on this path; the admission itself is left to addmax_step.
        cmShared::thecm->addmax_step(step);
        return;
    }
    dprintfx(D_FULLDEBUG, "Step %s dependency cannot be evaluated yet.\n", step->id().c_str());
    step->queued_time = static_cast<int32_t>(time(nullptr));
    // Clearing the reason bits keeps later passes from choosing the step again while it waits in
    // the not queued trees.
    step->flags &= ~cmStep::LIMIT_HOLDS;
    UserRec* u = step->user_rec;
    GroupRec* g = step->group_rec;
    // Both branches make the same four changes; they differ in the log lines for the user and the
    // group. The class-user counts below are logged either way, and the class-group record's
    // counts are not touched.
    if (traced) {
        u->stepsQueuedBy(1);
        u->dependentStepsQueuedBy(1);
        g->stepsQueuedBy(1);
        g->dependentStepsQueuedBy(1);
    } else {
        u->steps_queued++;
        u->dependent_steps_queued++;
        g->steps_queued++;
        g->dependent_steps_queued++;
    }
    step->uclass->incrementStepsQueued();
    step->uclass->incrementDependentStepsQueued();
}

cmStep* best_held_back_step(BTreePath<AuxClassRec, char>& records, const std::function<bool(cmStep*, int)>& qualifies) {
    cmStep* best = nullptr;
    SimpleVector<BT_Path::PList> walk(0, 5);
    for (void* r = records.locate_first(walk); r; r = records.locate_next(walk)) {
        StepTree& held = static_cast<AuxClassRec*>(r)->not_queued_steps;
        // The inner walk needs a separate position list, or it would overwrite the place of the
        // outer walk over the records.
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = held.path.locate_first(own); e; e = held.path.locate_next(own)) {
            cmStep* s = static_cast<cmStep*>(e);
            if (!(s->flags & cmStep::LIMIT_HOLDS)) continue;
            if (!qualifies(s, (s->flags & Step::DEPENDENCY) ? 1 : 0)) continue;
            dprintfx(D_FULLDEBUG, "\tFound max queued step %s\n", s->id().c_str());
            // A positive result means that s comes before the best so far. On a tie the condition
            // is false and the step of the earlier record stays.
            if (!best || step_prio_compare(best, s) > 0) best = s;
            // The tree is in queue order, so the first step that qualifies is this record's best,
            // and the rest need no look.
            break;
        }
    }
    return best;
}

int record_queue_test(bool user, int c, const char* name, uint32_t& flags, uint32_t mark, const QueueCounts& n) {
    int preempted = n.sys_preempted + n.user_preempted;
    dprintfx(D_LIMITS,
             user ? "test_maxqueued(%d): user %s (%d): %d queued (%d max), %d dependent, %d idle, (%d max).\n"
                  : "test_maxqueued(%d): group %s (%d): %d queued (%d max), %d dependent, %d idle (%d max).\n",
             c, name ? name : "", (flags & mark) ? 1 : 0, n.queued, n.max_queued, n.dependent,
             n.queued - n.running - preempted, n.max_idle);
    // With 10 queued, 3 dependent, 4 running and 1 preempted, c = 0 tests 7 queued and 7 - 4 - 1 =
    // 2 idle, and c = 1 tests 10 queued and 5 idle. The idle figure in the trace line is 5 in both
    // cases, as it is taken from the full queued count.
    int q = c ? n.queued : n.queued - n.dependent;
    if (queue_limits_allow(q, n.max_queued, q - n.running - preempted, n.max_idle)) return 1;
    flags |= mark;
    return 0;
}

void log_record_counts(bool user, const char* name, const QueueCounts& n) {
    dprintfx(D_FULLDEBUG,
             user ? "User %s queued %d & running %d steps, maximum %d queued & %d idle.\n"
                  : "Group %s queued %d & running %d steps, maximum %d queued & %d idle.\n",
             name ? name : "", n.queued, n.running, n.max_queued, n.max_idle);
    dprintfx(D_FULLDEBUG, "%d sys_preempted_steps_queued, %d user_preempted_steps_queued \n", n.sys_preempted,
             n.user_preempted);
}

void queued_count_by(int& count, int n, const char* kind, const char* name, const char* what) {
    // The sign of n chooses the word in the log line: a count of 3 with n = -1 is logged as
    // decremented to 2.
    count += n;
    dprintfx(D_LIMITS, "%s %s %s %s to %d.\n", kind, name ? name : "", what, n > 0 ? "incremented" : "decremented",
             count);
}

// ---------------------------------------------------------------------------------------------
// A step's queues of its class-user and class-group records

void leave_queued_queues(cmStep* step) {
    // The removal finds the step by the tree's order, so whatever that order compares must not
    // change while the step is in a tree. To change it, take the step out first and insert it
    // again afterwards; otherwise the search can miss the step and stop the process here.
    if (!step->uclass->idle_steps.remove(step)) GN_EXCEPT("Step %s not in user class queue.", step->id().c_str());
    if (!step->gclass->idle_steps.remove(step)) GN_EXCEPT("Step %s not in group class queue.", step->id().c_str());
}

void leave_not_queued_queues(cmStep* step) {
    if (!step->uclass->not_queued_steps.remove(step))
        GN_EXCEPT("Step %s not in user class not queued queue.", step->id().c_str());
    if (!step->gclass->not_queued_steps.remove(step))
        GN_EXCEPT("Step %s not in group class not queued queue.", step->id().c_str());
}

void leave_class_queues(cmStep* step) {
    // The queued mark must agree with the trees that hold the step, since it alone decides which
    // pair is searched. Change the mark only together with the move between the trees.
    if (step->cm_flags & cmStep::QUEUED) {
        leave_queued_queues(step);
    } else {
        leave_not_queued_queues(step);
        step->flags &= ~cmStep::LIMIT_HOLDS;
    }
}

void enter_not_queued_queues(cmStep* step) {
    // The step goes into both trees or the process stops, so code that runs later can rely on
    // finding it in the user's and the group's tree alike.
    if (!step->uclass->not_queued_steps.insert(step))
        GN_EXCEPT("Step %s already in user class not queued queue.", step->id().c_str());
    if (!step->gclass->not_queued_steps.insert(step))
        GN_EXCEPT("Step %s already in group class not queued queue.", step->id().c_str());
}

// ---------------------------------------------------------------------------------------------
// Tree orders

int class_name_compare(void* record, void* key) {
    // The arguments are not alike: the first is a stored record and the second a bare name, so
    // this cannot compare two records with each other.
    return strcmpx(static_cast<ClassRec*>(record)->name, static_cast<const char*>(key));
}

int auxclass_name_compare(void* record, void* key) {
    AuxClassRec* r = static_cast<AuxClassRec*>(record);
    // Only the class name is compared, not the owner, so records of the same class for two users
    // would be equal. A tree in this order therefore has to belong to a single user or group.
    return strcmpx(r->class_rec ? r->class_rec->name : nullptr, static_cast<const char*>(key));
}
